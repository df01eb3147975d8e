/*
 * Runs a counting job for the estimate through CBackManager as soon as the dialog opens, and shows
 * its progress. The manager reports by WM_JOB_EVENT messages to this window. The begin event
 * zeroes the four status fields and the per-file events refresh them. The end event copies the
 * final totals into the public fields and posts WM_ESTIMATE_END. While a job runs, only that
 * posted message ends the dialog; Cancel asks the manager to stop and keeps waiting for the end
 * event.
 */
#include "engine/EstimateSizeDlg.h"

#include "app/AppServices.h"
#include "app/Utility.h"
#include "engine/BackManager.h"

#include "resources/KovraIds.h"

#include "platform/base/errors.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/window.h"

IMPLEMENT_DYNAMIC(CEstimateSizeDlg, CDialog)

namespace {

// A private message in the WM_USER range. It is posted, never sent, so EndDialog runs after the
// current handler has returned.
constexpr UINT WM_ESTIMATE_END = 0x0400 + 2000;

} // namespace

BEGIN_MESSAGE_MAP(CEstimateSizeDlg, CDialog)
ON_MESSAGE(WM_JOB_EVENT, OnJobEvent)
ON_MESSAGE(WM_ESTIMATE_END, OnEnd)
END_MESSAGE_MAP()

CEstimateSizeDlg::CEstimateSizeDlg(CWnd* pParentWnd) : CDialog(IDD, pParentWnd) {}

BOOL CEstimateSizeDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    // The two flag sets are chosen by the hidden-files setting.
    const DWORD dwFlags = IsShowHiddenFiles() ? 0x11 : 0x1011;
    CBackManager* pManager = CBackManager::Get();
    // m_pTree and m_strDestPath are read here, so the caller sets them before DoModal.
    if (!pManager || !pManager->CreateJob(&m_pJob, m_hWnd, dwFlags, 3, m_pTree, m_strDestPath)) {
        // Without a job no end event will come: the user is told, and the dialog ends now.
        const DWORD dwError = GetLastError();
        // The error code was taken before these calls, which may change the last error.
        CString format, text;
        format.LoadString(IDS_SIZE_NOT_CALCULATED);
        text.Format(format, static_cast<int>(dwError));
        CString caption;
        GetWindowText(caption);
        ::MessageBoxW(m_hWnd, text, caption, MB_OK | MB_ICONERROR);
        // Posted, so the dialog ends with 3 only after OnInitDialog has returned.
        PostMessage(WM_ESTIMATE_END, 3);
    }
    return TRUE;
}

LRESULT CEstimateSizeDlg::OnJobEvent(WPARAM wParam, LPARAM lParam) {
    CWnd* pStatus = GetDlgItem(IDC_ESTIMATE_STATUS);
    CWnd* pFolders = GetDlgItem(IDC_ESTIMATE_FOLDERS);
    CWnd* pFiles = GetDlgItem(IDC_ESTIMATE_FILES);
    CWnd* pBytes = GetDlgItem(IDC_ESTIMATE_BYTES);
    // A missing control drops the event without touching any field.
    if (!pStatus || !pFolders || !pFiles || !pBytes)
        return ERROR_INVALID_WINDOW_HANDLE;
    const auto* pStatusRecord = reinterpret_cast<const JOB_STATUS*>(lParam);
    CString text;
    switch (wParam) {
    case KOVRA_JOB_BEGIN:
        text.LoadString(IDS_BACKUP_CALCULATING);
        pStatus->SetWindowText(text);
        pFolders->SetWindowText(_T("0"));
        pFiles->SetWindowText(_T("0"));
        pBytes->SetWindowText(_T("0"));
        break;
    case KOVRA_CALC_FILE_BEGIN:
    case KOVRA_CALC_FILE_END:
        // lParam may be null; the counts then stay as they were.
        if (!pStatusRecord)
            break;
        text.Format(_T("%d"), static_cast<int>(pStatusRecord->dwTotalDirs));
        pFolders->SetWindowText(text);
        // The shown file and byte counts include the two prepare counts; the totals stored at the
        // end do not.
        text.Format(_T("%d"), static_cast<int>(pStatusRecord->dwTotalFiles) + pStatusRecord->nPrepareCount1);
        pFiles->SetWindowText(text);
        FormatThousands(text, pStatusRecord->llTotalFileSize + pStatusRecord->nPrepareCount2);
        pBytes->SetWindowText(text);
        break;
    case KOVRA_JOB_END:
        m_pJob = nullptr; // the manager deletes the job after this event
        text.LoadString(IDS_BACKUP_CALCULATED);
        pStatus->SetWindowText(text);
        if (pStatusRecord) {
            dwEstimatedDirs = pStatusRecord->dwEstimatedDirs;
            dwTotalDirs = pStatusRecord->dwTotalDirs;
            dwEstimatedFiles = pStatusRecord->dwEstimatedFiles;
            dwTotalFiles = pStatusRecord->dwTotalFiles;
            llEstimatedSize = pStatusRecord->llEstimatedSize;
            llTotalFileSize = pStatusRecord->llTotalFileSize;
        }
        // The result is 2 when OnCancel ran during the job, else 1.
        PostMessage(WM_ESTIMATE_END, m_bCancelled ? 2 : 1);
        break;
    default:
        break;
    }
    return 0;
}

LRESULT CEstimateSizeDlg::OnEnd(WPARAM wParam, LPARAM) {
    EndDialog(static_cast<int>(wParam));
    return 0;
}

void CEstimateSizeDlg::OnCancel() {
    // With no job to stop, because it ended or was never created, the dialog ends at once with 2.
    if (!m_pJob) {
        EndDialog(2);
        return;
    }
    // This is set before CancelJob so that the end event reports 2; the dialog stays open until
    // that event arrives.
    m_bCancelled = TRUE;
    if (CBackManager* pManager = CBackManager::Get())
        pManager->CancelJob(m_pJob);
}
