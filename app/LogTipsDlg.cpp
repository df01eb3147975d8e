/*
 * Binds the dialog's one check box to m_bDontRemind through data exchange, so the member takes the
 * box's state when OK runs the exchange.
 */
#include "app/LogTipsDlg.h"

#include "resources/KovraIds.h"

#include "platform/afx/DataExchange.h"

IMPLEMENT_DYNAMIC(CLogTipsDlg, CDialog)

namespace {
} // namespace

CLogTipsDlg::CLogTipsDlg(CWnd* pParentWnd) : CDialog(IDD, pParentWnd) {}

void CLogTipsDlg::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Check(pDX, IDC_LOG_TIPS_DONT_REMIND, m_bDontRemind);
}
