/*
 * Asks the user what to do about one failed file copy, and ends with the copy library's answer.
 * DoDataExchange puts m_strMessage into the message control. OnInitDialog relabels the retry
 * button for an existing target, registers the dialog with the app services and announces the
 * file-error activity. OnDestroy undoes both and shows the parent again, whichever button closed
 * the dialog.
 */
#include "engine/FileErrorDlg.h"

#include "engine/ActivityNotice.h"

#include "app/AppServices.h"
#include "copylib/Brannic.h"

#include "resources/KovraIds.h"

#include "platform/afx/DataExchange.h"
#include "platform/base/errors.h"
#include "platform/ui/window.h"

IMPLEMENT_DYNAMIC(CFileErrorDlg, CDialog)

BEGIN_MESSAGE_MAP(CFileErrorDlg, CDialog)
ON_BN_CLICKED(IDC_FILE_ERROR_SKIP, OnSkip)
ON_BN_CLICKED(IDC_FILE_ERROR_RETRY, OnRetry)
ON_BN_CLICKED(IDC_FILE_ERROR_ABORT, OnAbort)
ON_WM_DESTROY()
END_MESSAGE_MAP()

CFileErrorDlg::CFileErrorDlg(CWnd* pParentWnd) : CDialog(IDD, pParentWnd) {}

void CFileErrorDlg::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Text(pDX, IDC_FILE_ERROR_MESSAGE, m_strMessage);
}

BOOL CFileErrorDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    CString text;
    // ERROR_FILE_EXISTS gets the Replace label; the result stays KOVRA_PROGRESS_RETRY either way.
    text.LoadString(m_nErrorCode == ERROR_FILE_EXISTS ? IDS_FILE_ERROR_REPLACE : IDS_FILE_ERROR_RETRY);
    SetDlgItemText(IDC_FILE_ERROR_RETRY, text);
    if (CAppServices* pApp = AppServices())
        pApp->SetCurrentDialog(this);
    TellActivity(kActivityFileError, TRUE);
    return TRUE;
}

void CFileErrorDlg::OnSkip() {
    EndDialog(KOVRA_PROGRESS_SKIP);
}

void CFileErrorDlg::OnRetry() {
    EndDialog(KOVRA_PROGRESS_RETRY);
}

void CFileErrorDlg::OnAbort() {
    EndDialog(KOVRA_PROGRESS_ABORT);
}

// Esc or the close box: the copy stops, as with Abort; a dismissed question never lets the job run on unasked.
void CFileErrorDlg::OnCancel() {
    EndDialog(KOVRA_PROGRESS_ABORT);
}

void CFileErrorDlg::OnDestroy() {
    CWnd* pParent = GetParent();
    // The parent becomes the current dialog again only while its window still exists.
    if (pParent && pParent->GetSafeHwnd()) {
        pParent->ShowWindow(SW_SHOW);
        if (CAppServices* pApp = AppServices())
            pApp->SetCurrentDialog(pParent);
    }
    TellActivity(kActivityFileError, FALSE);
    CDialog::OnDestroy();
}
