/*
 * Maps a log view mask onto two radio buttons and back. OnInitDialog selects "all" when the mask
 * holds the information bit, and OnOK rebuilds the mask from the chosen radio, always with
 * warnings and errors. The debug bit is added only when the app services exist and report debug
 * mode.
 */
#include "app/LogFilterDlg.h"

#include "app/AppServices.h"
#include "app/XMLLog.h"

#include "resources/KovraIds.h"

IMPLEMENT_DYNAMIC(CLogFilterDlg, CDialog)

namespace {
} // namespace

CLogFilterDlg::CLogFilterDlg(CWnd* pParentWnd) : CDialog(IDD, pParentWnd) {}

BOOL CLogFilterDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    CheckRadioButton(IDC_LOG_FILTER_VIEW_ALL, IDC_LOG_FILTER_VIEW_WARNINGS,
                     (m_nViewMask & CXMLLog::typeInformation) ? IDC_LOG_FILTER_VIEW_ALL : IDC_LOG_FILTER_VIEW_WARNINGS);
    return TRUE;
}

void CLogFilterDlg::OnOK() {
    m_nViewMask = IsDlgButtonChecked(IDC_LOG_FILTER_VIEW_ALL)
                      ? CXMLLog::typeInformation | CXMLLog::typeWarning | CXMLLog::typeError
                      : CXMLLog::typeWarning | CXMLLog::typeError;
    const CAppServices* pApp = AppServices();
    if (pApp && pApp->IsDebugMode())
        m_nViewMask |= CXMLLog::typeDebug;
    CDialog::OnOK();
}
