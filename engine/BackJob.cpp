/*
 * Runs one copy-library job and carries its events from the worker thread to the owner window.
 * Start and StartPath create the library job, Cancel and the destructor end it, and FixEstimates
 * can freeze the totals beforehand. On the worker, UpdateStatus refreshes m_status and Notify
 * either sends it to the owner at once or copies it into a mutex-guarded queue whose paths share
 * one u16string. The GUI thread drains that queue with DeliverQueuedEvents, and
 * EndDeliveryWhenIdle re-arms the next request. RememberFolderAnswer and FindFolderAnswer let one
 * answer cover a failed folder's contents by path prefix.
 */
#include "engine/BackJob.h"

#include "engine/ShellTreeCtrl.h"

#include "platform/base/strings.h"
#include "platform/ui/message.h"
#include "platform/ui/window.h"

#include <cstring>
#include <memory>

namespace {

// lstrcpynW keeps at most 2047 characters plus the terminator, matching the JOB_STATUS arrays; a
// null path leaves the previous path in place.
void CopyPath(WCHAR* pBuffer, LPCWSTR lpszPath) {
    if (lpszPath)
        lstrcpynW(pBuffer, lpszPath, 2048);
}

// Events a worker may queue before it waits for the GUI thread to take them.
constexpr size_t kMaxQueuedEvents = 2048;

} // namespace

CBackJob::CBackJob(HWND hManagerWnd) : m_hManagerWnd(hManagerWnd) {
    std::memset(&m_status, 0, sizeof(m_status));
}

// Unlike Cancel, the handle is dropped whatever KovraCancelJob returns.
CBackJob::~CBackJob() {
    if (m_hJob) {
        KovraCancelJob(m_hJob);
        m_hJob = nullptr;
    }
}

BOOL CBackJob::Start(HWND hOwnerWnd, CShellTreeCtrl* pTree, LPCTSTR lpszDest, DWORD dwFlags,
                     KOVRA_PROGRESS_ROUTINE pfnCallback, LPVOID pUserData, int nCount1, int nCount2, LPCTSTR lpszName) {
    // The old settings are saved because the new ones must be in the members before KovraCreateJob
    // reads them; they are put back on a non-zero result.
    const HWND hOldOwner = m_hOwnerWnd;
    CShellTreeCtrl* const pOldTree = m_pTree;
    const CString strOldDest = m_strDest;
    const KOVRA_PROGRESS_ROUTINE pfnOldCallback = m_pfnCallback;
    const LPVOID pOldUserData = m_pUserData;
    const CString strOldName = m_strName;
    const DWORD dwOldFlags = m_dwFlags;

    m_hOwnerWnd = hOwnerWnd;
    m_pTree = pTree;
    m_strDest = lpszDest ? lpszDest : _T("");
    m_pfnCallback = pfnCallback;
    m_pUserData = pUserData;
    m_strName = lpszName ? lpszName : _T("");
    m_dwFlags = dwFlags;
    m_status.nPrepareCount1 = nCount1;
    m_status.nPrepareCount2 = nCount2;

    // A tree job passes the tree's window and an empty source path; a null tree gives the library
    // no window.
    HWND hTree = pTree ? pTree->GetSafeHwnd() : nullptr;
    HANDLE hJob = nullptr;
    if (KovraCreateJob(&hJob, m_strName, hTree, _T(""), m_strDest, m_dwFlags, m_pfnCallback, m_pUserData) == 0) {
        m_hJob = hJob;
        return TRUE;
    }
    m_hOwnerWnd = hOldOwner;
    m_pTree = pOldTree;
    m_strDest = strOldDest;
    m_pfnCallback = pfnOldCallback;
    m_pUserData = pOldUserData;
    m_strName = strOldName;
    m_dwFlags = dwOldFlags;
    return FALSE;
}

BOOL CBackJob::StartPath(HWND hOwnerWnd, LPCTSTR lpszSource, LPCTSTR lpszDest, DWORD dwFlags,
                         KOVRA_PROGRESS_ROUTINE pfnCallback, LPVOID pUserData, int nCount1, int nCount2,
                         LPCTSTR lpszName) {
    // The counts are written before the create call, so they stay even when it fails; everything
    // else is written only after success.
    m_status.nPrepareCount1 = nCount1;
    m_status.nPrepareCount2 = nCount2;
    HANDLE hJob = nullptr;
    if (KovraCreateJob(&hJob, lpszName, nullptr, lpszSource, lpszDest, dwFlags, pfnCallback, pUserData) != 0)
        return FALSE;
    m_hJob = hJob;
    m_hOwnerWnd = hOwnerWnd;
    m_strSource = lpszSource ? lpszSource : _T("");
    m_strDest = lpszDest ? lpszDest : _T("");
    m_dwFlags = dwFlags;
    m_pfnCallback = pfnCallback;
    m_pUserData = pUserData;
    m_strName = lpszName ? lpszName : _T("");
    return TRUE;
}

// No job counts as cancelled; when the library refuses, the handle is kept so a later Cancel or
// the destructor can try again.
BOOL CBackJob::Cancel() {
    if (!m_hJob)
        return TRUE;
    if (KovraCancelJob(m_hJob) != 0)
        return FALSE;
    m_hJob = nullptr;
    return TRUE;
}

int CBackJob::Notify(DWORD dwEvent, int nAnswer, int nCode) {
    m_status.nAnswer = nAnswer;
    m_status.nCode = nCode;
    if (!::IsWindow(m_hOwnerWnd))
        return 0;
    // IsWindow is false for a null manager handle, so a job without a manager window takes this
    // path for every event.
    if (dwEvent == KOVRA_JOB_END || !::IsWindow(m_hManagerWnd)) {
        if (m_hManagerWnd && HasQueuedEvents())
            ::SendMessageW(m_hManagerWnd, WM_JOB_QUEUED_EVENTS, 0, reinterpret_cast<LPARAM>(this));
        ::SendMessageW(m_hOwnerWnd, WM_JOB_EVENT, dwEvent, reinterpret_cast<LPARAM>(&m_status));
        return 0;
    }
    bool bAsk = false;
    bool bFull = false;
    // bAsk is true only for the first event since the last EndDeliveryWhenIdle; later events ride
    // on the manager's timer. When the post fails, or 2048 events are pending, SendMessageW blocks
    // the worker until the GUI thread has handled the delivery.
    Enqueue(dwEvent, bAsk, bFull);
    if (bFull || (bAsk && !::PostMessageW(m_hManagerWnd, WM_JOB_QUEUED_EVENTS, 0, reinterpret_cast<LPARAM>(this))))
        ::SendMessageW(m_hManagerWnd, WM_JOB_QUEUED_EVENTS, 0, reinterpret_cast<LPARAM>(this));
    return 0;
}

void CBackJob::Enqueue(DWORD dwEvent, bool& bAsk, bool& bFull) {
    const JOB_STATUS& s = m_status;
    // Both lengths are measured before the lock is taken.
    const size_t nSrcLength = std::char_traits<char16_t>::length(s.tszSrcPath);
    const size_t nDestLength = std::char_traits<char16_t>::length(s.tszDestPath);
    std::lock_guard lock(m_queueLock);
    // The reset runs under the lock because DeliverQueuedEvents reads m_queuedPaths by offset;
    // without it the buffers would grow for the whole job.
    if (m_nNextQueued == m_queue.size()) {
        // Everything queued before was delivered: the buffers start again from their beginning.
        m_queue.clear();
        m_queuedPaths.clear();
        m_nNextQueued = 0;
    }
    bAsk = !m_bDeliveryAsked;
    m_bDeliveryAsked = true;
    QueuedStatus& q = m_queue.emplace_back();
    q.dwEvent = dwEvent;
    q.nAnswer = s.nAnswer;
    q.nCode = s.nCode;
    q.dwEstimatedDirs = s.dwEstimatedDirs;
    q.dwTotalDirs = s.dwTotalDirs;
    q.dwTotalDirsCopied = s.dwTotalDirsCopied;
    q.dwEstimatedFiles = s.dwEstimatedFiles;
    q.dwTotalFiles = s.dwTotalFiles;
    q.dwTotalFilesCopied = s.dwTotalFilesCopied;
    q.llSingleFileSize = s.llSingleFileSize;
    q.llSingleBytesTransferred = s.llSingleBytesTransferred;
    q.llEstimatedSize = s.llEstimatedSize;
    q.llTotalFileSize = s.llTotalFileSize;
    q.llTotalBytesTransferred = s.llTotalBytesTransferred;
    q.pTreeItem = s.pTreeItem;
    // Paths are stored back to back without terminators. For example, source "C:\a" and
    // destination "D:\b\a" on an empty buffer give offset 0 length 4, then offset 4 length 6.
    q.nSrcOffset = m_queuedPaths.size();
    q.nSrcLength = nSrcLength;
    m_queuedPaths.append(s.tszSrcPath, nSrcLength);
    q.nDestOffset = m_queuedPaths.size();
    q.nDestLength = nDestLength;
    m_queuedPaths.append(s.tszDestPath, nDestLength);
    // Pending events are counted from m_nNextQueued, because delivered entries stay in the vector
    // until the next reset.
    bFull = m_queue.size() - m_nNextQueued >= kMaxQueuedEvents;
}

bool CBackJob::HasQueuedEvents() {
    std::lock_guard lock(m_queueLock);
    return m_nNextQueued < m_queue.size();
}

void CBackJob::DeliverQueuedEvents() {
    size_t nCount = 0;
    {
        std::lock_guard lock(m_queueLock);
        // The count is taken once, so events queued during this delivery wait for the next call.
        nCount = m_queue.size() - m_nNextQueued;
    }
    if (nCount == 0)
        return;
    // A record of its own for this delivery: an owner that runs a message loop while it handles an event may see
    // the next events delivered meanwhile, and still reads its own record afterwards.
    auto pStatus = std::make_unique<JOB_STATUS>();
    // Only the preparation counts are set once here; every other field is overwritten for each
    // event.
    pStatus->nPrepareCount1 = m_status.nPrepareCount1;
    pStatus->nPrepareCount2 = m_status.nPrepareCount2;
    for (size_t i = 0; i < nCount; ++i) {
        DWORD dwEvent = 0;
        {
            std::lock_guard lock(m_queueLock);
            // A delivery nested in the owner's message loop may already have taken the remaining
            // events.
            if (m_nNextQueued == m_queue.size())
                break;
            const QueuedStatus& q = m_queue[m_nNextQueued++];
            dwEvent = q.dwEvent;
            pStatus->nAnswer = q.nAnswer;
            pStatus->nCode = q.nCode;
            pStatus->dwEstimatedDirs = q.dwEstimatedDirs;
            pStatus->dwTotalDirs = q.dwTotalDirs;
            pStatus->dwTotalDirsCopied = q.dwTotalDirsCopied;
            pStatus->dwEstimatedFiles = q.dwEstimatedFiles;
            pStatus->dwTotalFiles = q.dwTotalFiles;
            pStatus->dwTotalFilesCopied = q.dwTotalFilesCopied;
            pStatus->llSingleFileSize = q.llSingleFileSize;
            pStatus->llSingleBytesTransferred = q.llSingleBytesTransferred;
            pStatus->llEstimatedSize = q.llEstimatedSize;
            pStatus->llTotalFileSize = q.llTotalFileSize;
            pStatus->llTotalBytesTransferred = q.llTotalBytesTransferred;
            pStatus->pTreeItem = q.pTreeItem;
            // The copy happens under the lock because Enqueue may clear or reallocate the buffer.
            // The terminator is added because the buffer holds none, and each length was measured
            // in an array of the same size.
            m_queuedPaths.copy(pStatus->tszSrcPath, q.nSrcLength, q.nSrcOffset);
            pStatus->tszSrcPath[q.nSrcLength] = 0;
            m_queuedPaths.copy(pStatus->tszDestPath, q.nDestLength, q.nDestOffset);
            pStatus->tszDestPath[q.nDestLength] = 0;
        }
        // The owner is checked before each event because it may close mid-delivery; its events are
        // still consumed.
        if (::IsWindow(m_hOwnerWnd))
            ::SendMessageW(m_hOwnerWnd, WM_JOB_EVENT, dwEvent, reinterpret_cast<LPARAM>(pStatus.get()));
    }
}

BOOL CBackJob::EndDeliveryWhenIdle() {
    std::lock_guard lock(m_queueLock);
    if (m_nNextQueued < m_queue.size())
        return FALSE;
    // Clearing the flag under the lock Enqueue uses means the next event finds bAsk true and posts
    // again, so no event waits without a request.
    m_bDeliveryAsked = false;
    return TRUE;
}

void CBackJob::UpdateStatus(const KOVRA_PROGRESS* pProgress, TVITEMW* pTreeItem, LPCWSTR lpszSource, LPCWSTR lpszDest) {
    if (pProgress) {
        // Once FixEstimates has run, the library's own counting no longer replaces the totals
        // taken over; the copied counters still follow the library.
        if (!m_bEstimatesFixed) {
            m_status.dwEstimatedDirs = pProgress->dwEstimatedDirs;
            m_status.dwTotalDirs = pProgress->dwTotalDirs;
            m_status.dwEstimatedFiles = pProgress->dwEstimatedFiles;
            m_status.dwTotalFiles = pProgress->dwTotalFiles;
            m_status.llEstimatedSize = pProgress->llEstimatedSize;
            m_status.llTotalFileSize = pProgress->llTotalFileSize;
        }
        m_status.dwTotalDirsCopied = pProgress->dwTotalDirsCopied;
        m_status.dwTotalFilesCopied = pProgress->dwTotalFilesCopied;
        m_status.llSingleFileSize = pProgress->llSingleFileSize;
        m_status.llSingleBytesTransferred = pProgress->llSingleBytesTransferred;
        m_status.llTotalBytesTransferred = pProgress->llTotalBytesTransferred;
    }
    m_status.pTreeItem = pTreeItem;
    CopyPath(m_status.tszSrcPath, lpszSource);
    CopyPath(m_status.tszDestPath, lpszDest);
}

void CBackJob::FixEstimates(const JOB_ESTIMATES& estimates) {
    m_bEstimatesFixed = TRUE;
    m_status.dwEstimatedDirs = estimates.dwEstimatedDirs;
    m_status.dwTotalDirs = estimates.dwTotalDirs;
    m_status.dwEstimatedFiles = estimates.dwEstimatedFiles;
    m_status.dwTotalFiles = estimates.dwTotalFiles;
    m_status.llEstimatedSize = estimates.llEstimatedSize;
    m_status.llTotalFileSize = estimates.llTotalFileSize;
}

// Only one folder is remembered, and each call replaces it.
void CBackJob::RememberFolderAnswer(LPCTSTR lpszFolder, DWORD dwCode, int nAnswer) {
    m_strAnsweredFolder = lpszFolder ? lpszFolder : _T("");
    // The trailing backslash makes the prefix match whole components: "C:\Data" becomes
    // "C:\Data\", which does not cover "C:\Database\x".
    if (!m_strAnsweredFolder.IsEmpty() && m_strAnsweredFolder[m_strAnsweredFolder.GetLength() - 1] != _T('\\'))
        m_strAnsweredFolder += _T('\\');
    m_dwAnsweredFolderCode = dwCode;
    m_nAnsweredFolderAnswer = nAnswer;
}

BOOL CBackJob::FindFolderAnswer(LPCTSTR lpszPath, DWORD dwCode, int& nAnswer) const {
    if (m_strAnsweredFolder.IsEmpty() || !lpszPath || dwCode != m_dwAnsweredFolderCode)
        return FALSE;
    const int nLength = m_strAnsweredFolder.GetLength();
    // The path must be longer than the folder, so the folder itself is not covered. The comparison
    // is case-sensitive, and the code must match exactly: with folder "C:\Data\" and code 5,
    // "C:\Data\a.txt" with code 5 gets the stored answer, but the same path with code 32 does not.
    if (lstrlenW(lpszPath) <= nLength || CString(lpszPath).Left(nLength) != m_strAnsweredFolder)
        return FALSE;
    nAnswer = m_nAnsweredFolderAnswer;
    return TRUE;
}
