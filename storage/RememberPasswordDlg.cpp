/*
 * Ties the confirmation dialog to its template and its runtime class information.
 */
#include "storage/RememberPasswordDlg.h"

#include "resources/KovraIds.h"

IMPLEMENT_DYNAMIC(CRememberPasswordDlg, CDialog)

CRememberPasswordDlg::CRememberPasswordDlg(CWnd* pParent) : CDialog(IDD, pParent) {}
