/*
 * Opens a physical disk's secure partition with a given password on a worker thread while this
 * modal progress dialog runs. The first progress-timer tick fills m_context and starts MountThread
 * suspended. It clears auto-delete so the destructor can wait on and delete the thread object,
 * then resumes the thread. The worker asks the dialog for the partition name and, after a
 * successful open, for the new volume, using blocking SendMessage so both lookups run on the
 * window's thread. It ends by posting WM_MOUNT_DONE, whose handler logs, reports any error and
 * ends the dialog with the result code; Cancel does nothing until that message arrives.
 */
#include "storage/AutoMountSecureDlg.h"

#include "app/AppServices.h"
#include "app/Utility.h"
#include "shared/PhysicalDrive.h"
#include "storage/SecureDiskUi.h"
#include "storage/ZentraManager.h"

#include "resources/KovraIds.h"

#include "platform/afx/DataExchange.h"
#include "platform/afx/WinThread.h"
#include "platform/afx/afx.h"
#include "platform/base/clock.h"
#include "platform/base/sync.h"
#include "platform/base/thread.h"

#include <algorithm>

IMPLEMENT_DYNAMIC(CAutoMountSecureDlg, CDialog)

namespace {

// One id serves SetTimer in OnInitDialog, the filter in OnTimer and KillTimer in OnMountDone.
constexpr UINT_PTR kProgressTimer = 260;
// Posted, never sent, by the worker as its last act; wParam carries the DWORD result.
constexpr UINT WM_MOUNT_DONE = WM_USER + 1500;
// Sent by the worker to the dialog: the disk's secure partition (lParam a CString to fill; 0 when there is no such
// disk), and whether the monitor tracks a volume for the drive text (lParam the text).
constexpr UINT WM_QUERY_PARTITION = WM_USER + 1501;
constexpr UINT WM_QUERY_VOLUME = WM_USER + 1502;
// The open loop sleeps before tries 1 to 9, so it waits at most 9 × 300 ms = 2.7 s; the volume
// loop sleeps after each miss, at most 10 × 300 ms = 3 s.
constexpr int kTries = 10;
constexpr DWORD kRetryMilliseconds = 300;
constexpr const char16_t* kSource = u"AutoMountSecureDlg";

} // namespace

UINT MountThread(LPVOID pParam) {
    // The context and everything it points to live in the dialog; the dialog stays open until it
    // handles WM_MOUNT_DONE.
    auto* pContext = static_cast<MOUNT_CONTEXT*>(pParam);
    // Starts as ERROR_NOT_READY, so a missing manager or a disk number the dialog cannot find is
    // reported with that code.
    DWORD dwResult = ERROR_NOT_READY;
    CString strPartition;
    CZentraManager* pManager = AppZentraManager();
    // Blocks until the dialog's thread has answered; 0 means no disk with that number, and the
    // worker goes straight to reporting.
    if (pManager && ::SendMessageW(pContext->hDialog, WM_QUERY_PARTITION, pContext->dwDiskNumber,
                                   reinterpret_cast<LPARAM>(&strPartition))) {
        CString strDrive;
        // A free letter is picked once; every retry uses that same letter. It is stored in the
        // dialog's m_strDrive before the first try so the success log can name it.
        CZentraManager::GetFreeSecureLetter(strDrive);
        *pContext->pDrive = strDrive;
        for (int nTry = 0; nTry < kTries; ++nTry) {
            if (nTry > 0) {
                TRACE(u"MountThread: retry drive %s %d times.\n", static_cast<LPCTSTR>(strDrive), nTry);
                ::Sleep(kRetryMilliseconds);
            }
            // The drive, partition and password all come from the dialog side, and the letter goes
            // in as text.
            dwResult = pManager->OpenSecureDisk(strDrive, strPartition, *pContext->pPassword, 2);
            // Only these two codes are retried. Any other result, success or a wrong password for
            // example, ends the loop at once.
            if (dwResult != ERROR_PATH_NOT_FOUND && dwResult != ERROR_FILE_NOT_FOUND)
                break;
        }
        if (dwResult == ERROR_SUCCESS) {
            // The caller wants the letter's volume known to the program; it goes on after the tries either way.
            for (int nTry = 0; nTry < kTries; ++nTry) {
                // Passes a pointer into strDrive's own buffer; this works because SendMessage
                // returns only after the handler has read it.
                if (::SendMessageW(pContext->hDialog, WM_QUERY_VOLUME, 0,
                                   reinterpret_cast<LPARAM>(static_cast<LPCTSTR>(strDrive))))
                    break;
                ::Sleep(kRetryMilliseconds);
            }
        }
    }
    // The outcome is logged by the dialog: the event log belongs to the window's thread.
    ::PostMessageW(pContext->hDialog, WM_MOUNT_DONE, dwResult, 0);
    // This is the thread's exit code; the dialog acts only on the copy posted in wParam.
    return dwResult;
}

BEGIN_MESSAGE_MAP(CAutoMountSecureDlg, CDialog)
ON_WM_TIMER()
ON_MESSAGE(WM_MOUNT_DONE, OnMountDone)
ON_MESSAGE(WM_QUERY_PARTITION, OnQueryPartition)
ON_MESSAGE(WM_QUERY_VOLUME, OnQueryVolume)
END_MESSAGE_MAP()

CAutoMountSecureDlg::CAutoMountSecureDlg(CWnd* pParent) : CDialog(IDD, pParent) {}

// m_bAutoDelete was cleared, so the CWinThread object outlives the thread. Waiting on its handle
// first means it is deleted only after the thread has ended.
CAutoMountSecureDlg::~CAutoMountSecureDlg() {
    if (m_pThread) {
        ::WaitForSingleObject(m_pThread->m_hThread, INFINITE);
        delete m_pThread;
    }
}

void CAutoMountSecureDlg::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_AUTO_MOUNT_PROGRESS, m_progress);
}

BOOL CAutoMountSecureDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    // With the range 1..100 and a start at 10, each tick adds 10: the bar is full after nine ticks
    // and then stays at 100.
    m_progress.SetRange(1, 100);
    m_progress.SetPos(10);
    // The tick arrives only once the modal loop runs, so the worker starts after the dialog is up.
    SetTimer(kProgressTimer, 10, nullptr);
    return TRUE;
}

void CAutoMountSecureDlg::OnCancel() {
    // The worker reports into this dialog: it stays until the worker is done.
    if (m_bDone)
        CDialog::OnCancel();
}

void CAutoMountSecureDlg::OnTimer(UINT_PTR nIDEvent) {
    // Timers this dialog did not set get the default handling.
    if (nIDEvent != kProgressTimer) {
        Default();
        return;
    }
    // This starts the worker only once. If AfxBeginThread fails, m_pThread stays null, so later
    // ticks try again while m_dwThreadFailed reads 1.
    if (!m_pThread && !m_bDone) {
        m_context.dwDiskNumber = m_dwDiskNumber;
        m_context.pPassword = &m_strPassword;
        m_context.pDrive = &m_strDrive;
        m_context.hDialog = m_hWnd;
        m_context.pThreadFailed = &m_dwThreadFailed;
        // Suspended so that m_bAutoDelete is cleared before the thread can run to its end.
        m_pThread = AfxBeginThread(MountThread, &m_context, 0, 0, CREATE_SUSPENDED);
        if (m_pThread) {
            m_pThread->m_bAutoDelete = FALSE;
            m_pThread->ResumeThread();
            m_dwThreadFailed = 0;
        } else {
            m_dwThreadFailed = 1;
        }
    }
    // For example, 40 becomes 50; 100 stays 100.
    m_progress.SetPos(std::min(m_progress.GetPos() + 10, 100));
}

// Runs on the dialog's thread for the worker's blocking query. lParam is the worker's CString,
// left untouched when 0 is returned.
LRESULT CAutoMountSecureDlg::OnQueryPartition(WPARAM wParam, LPARAM lParam) {
    CZentraManager* pManager = AppZentraManager();
    CPhysicalDrive* pDisk = pManager ? pManager->GetPhysicalDrive(static_cast<int>(wParam)) : nullptr;
    if (!pDisk)
        return 0;
    *reinterpret_cast<CString*>(lParam) = pDisk->GetSecurePartitionName();
    return 1;
}

LRESULT CAutoMountSecureDlg::OnQueryVolume(WPARAM, LPARAM lParam) {
    CZentraManager* pManager = AppZentraManager();
    // Answers 1 once the manager knows a logical drive by the letter text; the worker polls this.
    return pManager && pManager->GetLogicalDriveByName(reinterpret_cast<LPCTSTR>(lParam)) ? 1 : 0;
}

LRESULT CAutoMountSecureDlg::OnMountDone(WPARAM wParam, LPARAM) {
    const DWORD dwResult = static_cast<DWORD>(wParam);
    // Set first: from here on OnCancel may close the dialog.
    m_bDone = TRUE;
    if (dwResult == ERROR_SUCCESS)
        securedisk::Log(securedisk::FormatText(IDS_SECURE_DISK_OPENED, m_strDrive), kSource, __LINE__, 1);
    else
        securedisk::Log(LoadText(IDS_SECURE_DISK_OPEN_FAILED), kSource, __LINE__, 4);
    // A wrong password gets its own message; every other failure shows the system's text for its
    // code.
    if (dwResult == ERROR_INVALID_PASSWORD)
        securedisk::Message(m_hWnd, LoadText(IDS_PASSWORD_ERROR), MB_OK | MB_ICONSTOP);
    else if (dwResult != ERROR_SUCCESS)
        securedisk::Message(m_hWnd, securedisk::SystemErrorText(dwResult), MB_OK | MB_ICONSTOP);
    KillTimer(kProgressTimer);
    m_progress.SetPos(100);
    // DoModal returns 0 or the Win32 error, cast from DWORD to int.
    EndDialog(static_cast<int>(dwResult));
    return 0;
}
