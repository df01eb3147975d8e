/*
 * Shows a backup or restore job while CBackManager runs it, logs each file it handles and sums up
 * the run. OnInitDialog posts WM_COPY_START, and OnCopyStart then sets up the log and the
 * selection tree, may ask for size estimates and check free space, and creates the job. The job
 * reports back through WM_JOB_EVENT and WM_JOB_ERROR. Per-file events update labels and counters
 * through LogFile, and KOVRA_JOB_END runs EndOfJob, which adds up those counters with
 * LogNotReached. Cancel, end of session and window destruction all stop a running job through the
 * manager before the dialog goes.
 */
#include "engine/CopyProDlg.h"

#include "app/AppServices.h"
#include "app/LogFilterDlg.h"
#include "app/LogViewDlg.h"
#include "app/Utility.h"
#include "engine/ActivityNotice.h"
#include "engine/BackJob.h"
#include "engine/BackManager.h"
#include "engine/EstimateSizeDlg.h"
#include "engine/FileErrorDlg.h"

#include "resources/KovraIds.h"

#include "platform/afx/FileDialog.h"
#include "platform/afx/ModuleState.h"
#include "platform/afx/Rect.h"
#include "platform/afx/WinApp.h"
#include "platform/base/errors.h"
#include "platform/base/formatmessage.h"
#include "platform/base/handle.h"
#include "platform/base/thread.h"
#include "platform/base/unique_handle.h"
#include "platform/registry/registry.h"
#include "platform/system/power.h"
#include "platform/system/security.h"
#include "platform/ui/message.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/window.h"

#include <algorithm>

// Job reports arrive as WM_JOB_EVENT, with the event in wParam and a JOB_STATUS pointer in lParam,
// and as WM_JOB_ERROR, with the error code in wParam and the job in lParam.
IMPLEMENT_DYNAMIC(CCopyProDlg, CDialog)

BEGIN_MESSAGE_MAP(CCopyProDlg, CDialog)
ON_MESSAGE(WM_COPY_START, OnCopyStart)
ON_MESSAGE(WM_COPY_END, OnCopyEnd)
ON_MESSAGE(WM_JOB_EVENT, OnJobEvent)
ON_MESSAGE(WM_JOB_ERROR, OnJobError)
ON_MESSAGE(WM_KICKIDLE, OnKickIdle)
ON_WM_SYSCOMMAND()
ON_WM_ENDSESSION()
ON_BN_CLICKED(IDC_PROGRESS_DETAILS, OnDetails)
ON_BN_CLICKED(IDC_PROGRESS_SAVE_AS, OnSaveAs)
ON_BN_CLICKED(IDC_PROGRESS_OPTIONS, OnOptions)
ON_CBN_SELCHANGE(IDC_PROGRESS_ERROR_CHOICE, OnErrorHandlingChange)
END_MESSAGE_MAP()

namespace {
// What a run says of the entries it did not copy and why, besides failures.

constexpr LPCTSTR kSourceName = _T("CopyProDlg.cpp");
// The dialog's settings under the settings root: the log's filter, the details shown, the handling of errors.
constexpr LPCTSTR kSettingsKey = _T("CopyProgress");
// wParam values for WM_SETICON, used when OnInitDialog sets the dialog's icons.
constexpr WPARAM ICON_SMALL = 0;
constexpr WPARAM ICON_BIG = 1;

// A null path gives an empty string, so callers can pass job paths that may be missing.
CString WithoutPrefix(LPCTSTR lpszPath) {
    CString path(lpszPath ? lpszPath : _T(""));
    RemoveLongPathPrefix(path);
    return path;
}

// The system's message text for an error code, without its line break.
CString SystemText(DWORD dwCode) {
    // Language id 0 lets the system choose its usual language order. Text longer than the buffer
    // makes the call fail, so the numbered fallback is used.
    WCHAR buffer[1024] = {};
    if (!FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, dwCode, 0, buffer, 1024,
                        nullptr)) {
        CString format, text;
        // If the system has no text for the code, the number is shown in the IDS_ERROR_NUMBER
        // format.
        format.LoadString(IDS_ERROR_NUMBER);
        text.Format(format, static_cast<int>(dwCode));
        return text;
    }
    CString text(buffer);
    // System messages end in a line break, which would split the one-line log entry.
    text.TrimRight();
    return text;
}

// Integer percent, truncated: 1,234 done of 5,000 gives 24. A size of zero or less gives 0 instead
// of dividing by zero.
int Percent(LONGLONG llDone, LONGLONG llSize) {
    return llSize > 0 ? static_cast<int>(llDone * 100 / llSize) : 0;
}

CString GroupedText(LONGLONG llCount) {
    CString text;
    FormatThousands(text, llCount);
    return text;
}

// The default is returned for a missing key, a missing value, a value of another type, or data
// larger than a DWORD, which fails with ERROR_MORE_DATA.
DWORD ReadDword(HKEY hKey, LPCTSTR lpszName, DWORD dwDefault) {
    DWORD value = 0;
    DWORD size = sizeof(value);
    DWORD type = 0;
    if (!hKey ||
        RegQueryValueExW(hKey, lpszName, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
        type != REG_DWORD)
        return dwDefault;
    return value;
}

} // namespace

CCopyProDlg::CCopyProDlg(CWnd* pParentWnd) : CDialog(IDD, pParentWnd) {
    m_hIcon = ::LoadIconW(AfxGetResourceHandle(), MAKEINTRESOURCEW(100));
}

// Covers a dialog that is deleted without DestroyWindow running while its job is still alive.
// EndRunningJob does nothing when no job is held.
CCopyProDlg::~CCopyProDlg() {
    EndRunningJob();
}

void CCopyProDlg::EndRunningJob() {
    if (!m_pJob)
        return;
    // The job reads this dialog's tree and reports to its log, so it ends before they go (the program may be
    // ending, after a Cancel or without one): its end still names in the run's log what it did not reach. Nobody
    // is left to answer a question meanwhile.
    SetActivity(FALSE);
    // The same state a confirmed Cancel sets, so the job's end event, if it still comes, takes the
    // cancelled path in EndOfJob.
    m_bCancelled = TRUE;
    m_nResult = 2;
    if (CBackManager* pManager = CBackManager::Get()) {
        // Mode 2 is the value the combo pairs with the stop choice, so a file error after this
        // point ends the job instead of waiting for an answer.
        pManager->SetJobErrorMode(m_pJob, 2);
        pManager->EndJob(m_pJob);
    }
    // The pointer is dropped at once, so a second call, from the destructor after DestroyWindow,
    // does nothing.
    m_pJob = nullptr;
}

CString CCopyProDlg::ShortenPath(const CString& strPath) {
    // Shown as the user knows it, without the long-path prefix.
    const CString path = WithoutPrefix(strPath);
    // Paths of 47 characters or fewer are shown whole. Longer ones keep the first three
    // characters, which are usually the drive root, then "..." and the last 47 characters. A
    // 60-character path becomes 53 characters.
    if (path.GetLength() < 48)
        return path;
    CString text;
    text.Format(_T("%c%c%c...%s"), path[0], path[1], path[2], path.Right(47).GetString());
    return text;
}

int CCopyProDlg::SelectedErrorMode() const {
    // With no combo window yet, or no selection, mode 1 is used, the value paired with the ignore
    // choice.
    const int nSel = m_combo.GetSafeHwnd() ? m_combo.GetCurSel() : -1;
    return nSel < 0 ? 1 : static_cast<int>(m_combo.GetItemData(nSel));
}

// Caches loaded strings by id, so per-file events, which format the same texts again and again,
// load each one only once.
const CString& CCopyProDlg::Text(UINT nId) {
    auto found = m_texts.find(nId);
    if (found == m_texts.end())
        found = m_texts.emplace(nId, LoadText(nId)).first;
    return found->second;
}

// Each 64-bit total is kept as two DWORDs, low half first. With pTotals[4] = 5 and pTotals[5] = 1,
// TotalValue(4) gives 0x100000005, which is 4,294,967,301. Totals a caller provides in m_pTotals
// take precedence over the dialog's own array.
LONGLONG CCopyProDlg::TotalValue(int nLow) const {
    const DWORD* pTotals = m_pTotals ? m_pTotals : m_dwTotals;
    return static_cast<LONGLONG>(static_cast<ULONGLONG>(pTotals[nLow]) |
                                 (static_cast<ULONGLONG>(pTotals[nLow + 1]) << 32));
}

BOOL CCopyProDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    // Mode 2 is restore throughout this dialog; any other mode runs a backup.
    const BOOL bRestore = m_nMode == 2;
    SetDlgItemText(IDC_PROGRESS_DETAILS, LoadText(IDS_PROGRESS_SHOW_DETAILS));
    SetDlgItemText(IDC_PROGRESS_ON_ERROR,
                   LoadText(bRestore ? IDS_PROGRESS_ON_RESTORE_ERROR : IDS_PROGRESS_ON_BACKUP_ERROR));
    if (m_strCaption.IsEmpty())
        m_strCaption = LoadText(bRestore ? IDS_RESTORE_PROGRESS : IDS_BACKUP_PROGRESS);
    SetWindowText(m_strCaption);
    SetDlgItemText(IDC_PROGRESS_SHUT_DOWN,
                   LoadText(bRestore ? IDS_PROGRESS_SHUT_DOWN_AFTER_RESTORE : IDS_PROGRESS_SHUT_DOWN_AFTER_BACKUP));
    if (m_hIcon) {
        SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
        SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));
    }
    // Registers with the manager before the job exists, so the manager can find this dialog.
    if (CBackManager* pManager = CBackManager::Get())
        pManager->AttachProgressDlg(this);
    if (CAppServices* pApp = AppServices())
        pApp->SetCurrentDialog(this);

    m_list.SubclassDlgItem(IDC_PROGRESS_LOG, this);
    m_combo.SubclassDlgItem(IDC_PROGRESS_ERROR_CHOICE, this);
    const struct {
        UINT nText;
        int nValue;
    } choices[] = {{IDS_PROGRESS_ERROR_STOP, 2}, {IDS_PROGRESS_ERROR_WARN, 0}, {IDS_PROGRESS_ERROR_IGNORE, 1}};
    platform::OwnedKey key;
    OpenAppSettingsKey(kSettingsKey, KEY_READ, FALSE, key.put());
    // A stored error mode is found by its value, not its list position. Without a stored value the
    // default is 1.
    const int nHandling = static_cast<int>(ReadDword(key.get(), _T("ErrorHandling"), 1));
    for (const auto& choice : choices) {
        const int nIndex = m_combo.AddString(LoadText(choice.nText));
        m_combo.SetItemData(nIndex, static_cast<DWORD_PTR>(choice.nValue));
        if (choice.nValue == nHandling)
            m_combo.SetCurSel(nIndex);
    }
    // A stored value that matches no choice leaves no selection, so index 2 is selected instead.
    if (m_combo.GetCurSel() < 0)
        m_combo.SetCurSel(2);

    // Collapses the dialog now. The first call also records the full template size for later
    // expansion.
    ShowDetails(FALSE);
    SendDlgItemMessage(IDC_PROGRESS_BAR, PBM_SETRANGE32, 0, 100);
    if (CWnd* pTree = GetDlgItem(IDC_PROGRESS_TREE))
        pTree->ShowWindow(SW_HIDE);
    if (m_nFlags & flagNoPowerOff)
        if (CWnd* pCheck = GetDlgItem(IDC_PROGRESS_SHUT_DOWN))
            pCheck->EnableWindow(FALSE);
    // Posted rather than called, so the job starts only once the dialog is up and its message loop
    // runs.
    PostMessage(WM_COPY_START);
    return TRUE;
}

void CCopyProDlg::AddLog(LPCTSTR lpszText, int nType) {
    GetLog().AddItem(lpszText, _T("CopyProDlg"), 809, nType);
}

BOOL CCopyProDlg::OnIdle() {
    // With an external log the owner of that log saves it. FALSE lets the log decide whether a
    // write is due.
    if (!m_pExternalLog)
        m_log.Save(FALSE);
    return 1;
}

LRESULT CCopyProDlg::OnKickIdle(WPARAM, LPARAM lParam) {
    // While a job runs this dialog's loop is the program's loop: its idle time is the application's, when every
    // event log reaches its file, so that what was logged survives a kill of the program in the middle of the job.
    if (CWinApp* pApp = AfxGetApp())
        return pApp->OnIdle(static_cast<LONG>(lParam));
    // Without an application object, only this dialog's own log is saved.
    return OnIdle();
}

void CCopyProDlg::SetActivity(BOOL bOn) {
    // Turning activity off when it is already off sends nothing, so every FALSE told to
    // TellActivity follows a TRUE.
    if (!bOn && !m_bActivity)
        return;
    m_bActivity = bOn;
    TellActivity(kActivityBackup, bOn);
}

LRESULT CCopyProDlg::OnCopyStart(WPARAM, LPARAM) {
    CAppServices* pApp = AppServices();
    CString folder;
    if (pApp)
        pApp->GetConfigPath(folder);
    // "D:\Cfg" becomes "D:\Cfg\", so the log lands in "D:\Cfg\CopyProgress.log". An empty folder
    // stays empty and the names are used as they are.
    if (!folder.IsEmpty() && folder[folder.GetLength() - 1] != _T('\\'))
        folder += _T('\\');
    platform::OwnedKey key;
    OpenAppSettingsKey(kSettingsKey, KEY_READ, FALSE, key.put());
    // An external log is shown elsewhere, so the details area is hidden.
    if (m_pExternalLog) {
        if (CWnd* pDetails = GetDlgItem(IDC_PROGRESS_DETAILS))
            pDetails->ShowWindow(SW_HIDE);
    } else {
        m_log.Init(folder + _T("CopyProgress.log"), folder + _T("~CopyProgress.log"), 4096, FALSE);
        const BOOL bDebug = pApp && pApp->IsDebugMode();
        // A stored filter wins. Otherwise the default filter depends on whether the application is
        // in debug mode.
        m_log.SetTypeMask(static_cast<int>(ReadDword(key.get(), _T("LogListMask"), bDebug ? 15 : 7)), FALSE);
        m_log.AttachStandardListCtrl(&m_list);
        m_list.EnableLogTips(ShowLogTipsCallback, this);
    }

    // A tree the caller provides replaces the dialog's own tree, which is then never set up or
    // filled.
    CShellTreeCtrl* pTree = m_pExternalTree;
    if (!pTree) {
        m_tree.SubclassDlgItem(IDC_PROGRESS_TREE, this);
        m_tree.InitTree(603, 130, 700, IDD_COPY_PROGRESS, m_nMode, FALSE);
        // The tree only carries the selection to the job: setting it up shows it, so it is hidden again.
        m_tree.ShowWindow(SW_HIDE);
        if (CBackManager* pManager = CBackManager::Get()) {
            if (m_nMode == 2)
                pManager->FillRestoreTree(&m_tree, m_strRestoreSetPath);
            else
                pManager->FillSourceTree(&m_tree);
        }
        const CString selection = pApp ? pApp->GetCurrentSelectionFile() : CString();
        // The tree is filled before the saved selection is applied, since the selection names
        // entries within that content.
        if (!m_tree.LoadSelection(selection)) {
            // The run must not stand for a selection it could not read: it says so in its log.
            CString format, text;
            format.LoadString(IDS_SELECTION_NOT_READ);
            text.Format(format, selection.GetString());
            GetLog().AddItem(text, kSourceName, __LINE__, CXMLLog::typeError);
        }
        SetForegroundWindow();
        pTree = &m_tree;
    }
    // What was selected and is not there (yet) is in no job: each such path is named as failed before the job
    // starts, and one that is back by now is checked and taken along.
    pTree->FindMissingSelection();
    for (const CString& path : pTree->GetMissingSelection())
        LogMissing(path);

    JOB_ESTIMATES estimates{};
    const JOB_ESTIMATES* pEstimates = nullptr;
    // The estimate is made only on request. If the estimate dialog does not return 1, totals a
    // caller gave through m_pTotals still apply below.
    if (m_nFlags & flagEstimate) {
        CEstimateSizeDlg estimate(this);
        estimate.m_pTree = pTree;
        estimate.m_strDestPath = m_strDestPath;
        if (estimate.DoModal() == 1) {
            m_dwTotals[0] = estimate.dwEstimatedDirs;
            m_dwTotals[1] = estimate.dwTotalDirs;
            m_dwTotals[2] = estimate.dwEstimatedFiles;
            m_dwTotals[3] = estimate.dwTotalFiles;
            // Each 64-bit estimate is split into its low and high DWORD, the layout TotalValue
            // reads back.
            m_dwTotals[4] = static_cast<DWORD>(static_cast<ULONGLONG>(estimate.llEstimatedSize) & 0xFFFFFFFFu);
            m_dwTotals[5] = static_cast<DWORD>(static_cast<ULONGLONG>(estimate.llEstimatedSize) >> 32);
            m_dwTotals[6] = static_cast<DWORD>(static_cast<ULONGLONG>(estimate.llTotalFileSize) & 0xFFFFFFFFu);
            m_dwTotals[7] = static_cast<DWORD>(static_cast<ULONGLONG>(estimate.llTotalFileSize) >> 32);
            m_pTotals = m_dwTotals;
            if (!CheckFreeSpace()) {
                // Result 3 ends the dialog when the user aborts at the free-space question; no job
                // was created.
                EndDialog(3);
                return 0;
            }
        }
    }
    // Totals from the estimate, or from the caller, go to the job as JOB_ESTIMATES. Without
    // totals, pEstimates stays null.
    if (m_pTotals) {
        estimates.dwEstimatedDirs = m_pTotals[0];
        estimates.dwTotalDirs = m_pTotals[1];
        estimates.dwEstimatedFiles = m_pTotals[2];
        estimates.dwTotalFiles = m_pTotals[3];
        estimates.llEstimatedSize = TotalValue(4);
        estimates.llTotalFileSize = TotalValue(6);
        pEstimates = &estimates;
    }

    // With totals given the job only copies; otherwise it counts before it copies.
    DWORD dwFlags = KOVRA_JOB_TREE | KOVRA_JOB_COPY | (pEstimates ? 0 : KOVRA_JOB_CALC);
    // The user's setting for hidden files also decides whether the job skips them.
    if (!IsShowHiddenFiles())
        dwFlags |= KOVRA_JOB_SKIP_HIDDEN;
    CBackManager* pManager = CBackManager::Get();
    if (!pManager ||
        !pManager->CreateJob(&m_pJob, m_hWnd, dwFlags, SelectedErrorMode(), pEstimates, pTree, m_strDestPath)) {
        // No job runs, so no end event will come: the failure is told and the dialog is finished.
        m_pJob = nullptr;
        m_bFinished = TRUE;
        m_nResult = 2;
        CString format, text;
        format.LoadString(IDS_JOB_NOT_STARTED);
        text.Format(format, m_strDestPath.GetString());
        GetLog().AddItem(text, kSourceName, __LINE__, CXMLLog::typeError);
        GetLog().Save(TRUE);
        SetDlgItemText(IDCANCEL, LoadText(IDS_PROGRESS_FINISH));
        // With close-at-end set, no message box waits for a user; the dialog ends with result 2.
        if (m_nFlags & flagCloseAtEnd)
            PostMessage(WM_COPY_END, 2);
        else
            ::MessageBoxW(m_hWnd, text, m_strCaption, MB_OK | MB_ICONERROR);
        return 0;
    }
    // Marked active only after the job exists, so a failed start never tells TellActivity
    // anything.
    SetActivity(TRUE);
    return 0;
}

BOOL CCopyProDlg::CheckFreeSpace() {
    CString root;
    // Uses the drive letter of the destination's first character. An empty destination is checked
    // against C:.
    root.Format(_T("%c:\\"), m_strDestPath.IsEmpty() ? _T('C') : m_strDestPath[0]);
    const LONGLONG llNeeded = TotalValue(4);
    for (;;) {
        const ULONGLONG free = GetDriveFreeSpace(root);
        // The estimated size, not the total file size, is compared with the drive's free space.
        if (static_cast<ULONGLONG>(llNeeded) <= free)
            return TRUE;
        CString freeNumber, freeUnit, neededNumber, neededUnit;
        FormatSizeText(freeNumber, freeUnit, free);
        FormatSizeText(neededNumber, neededUnit, static_cast<ULONGLONG>(llNeeded));
        CString text;
        text.Format(LoadText(IDS_DESTINATION_TOO_SMALL), (freeNumber + _T(" ") + freeUnit).GetString(),
                    (neededNumber + _T(" ") + neededUnit).GetString());
        // Retry repeats the check after the user makes room. Abort returns FALSE, which ends the
        // dialog with 3, and Ignore starts the copy anyway.
        const int nAnswer = ::MessageBoxW(m_hWnd, text, m_strCaption, MB_ABORTRETRYIGNORE | MB_ICONINFORMATION);
        if (nAnswer == IDABORT)
            return FALSE;
        if (nAnswer == IDIGNORE)
            return TRUE;
    }
}

void CCopyProDlg::ShowFolderCounts(const JOB_STATUS& status) {
    CString text;
    // The file counts add nPrepareCount1 to both the copied and the total number, so those files
    // show as done within the total.
    text.Format(Text(IDS_PROGRESS_COUNTS_DONE), static_cast<int>(status.dwTotalDirsCopied),
                static_cast<int>(status.dwTotalDirs),
                static_cast<int>(status.dwTotalFilesCopied) + status.nPrepareCount1,
                static_cast<int>(status.dwTotalFiles) + status.nPrepareCount1);
    SetDlgItemText(IDC_PROGRESS_COUNTS, text);
}

void CCopyProDlg::ShowProgress(const JOB_STATUS& status, BOOL bCapped) {
    CString text;
    // bCapped is set only by EndOfJob. It leaves out the per-file line and keeps the total at no
    // more than 100 percent.
    if (!bCapped && status.llSingleFileSize > 0) {
        text.Format(Text(IDS_PROGRESS_BYTES_DONE), GroupedText(status.llSingleBytesTransferred).GetString(),
                    GroupedText(status.llSingleFileSize).GetString(),
                    Percent(status.llSingleBytesTransferred, status.llSingleFileSize));
        SetDlgItemText(IDC_PROGRESS_FILE_BYTES, text);
    }
    if (status.llTotalFileSize > 0) {
        int nPercent = Percent(status.llTotalBytesTransferred, status.llTotalFileSize);
        if (bCapped && nPercent > 100)
            nPercent = 100;
        text.Format(Text(IDS_PROGRESS_BYTES_DONE), GroupedText(status.llTotalBytesTransferred).GetString(),
                    GroupedText(status.llTotalFileSize).GetString(), nPercent);
        SetDlgItemText(IDC_PROGRESS_TOTAL_BYTES, text);
        // While running, the label may show more than 100 percent, but the bar is clamped. With
        // 150 of 100 bytes done, the text says 150 and the bar stays at 100.
        if (!bCapped)
            SendDlgItemMessage(IDC_PROGRESS_BAR, PBM_SETPOS, static_cast<WPARAM>(nPercent > 100 ? 100 : nPercent), 0);
    }
}

void CCopyProDlg::LogMissing(const CString& strPath) {
    CString entry;
    entry.Format(Text(IDS_PROGRESS_FILE_ENTRY), Text(IDS_PROGRESS_WORD_IGNORE).GetString(),
                 Text(m_nMode == 2 ? IDS_PROGRESS_OP_RESTORE : IDS_PROGRESS_OP_BACKUP).GetString(),
                 WithoutPrefix(strPath).GetString());
    // Counted apart from m_nFailed. EndOfJob adds it after LogNotReached, so these paths are not
    // matched against the job's own file count.
    ++m_nMissing;
    GetLog().AddItem(SystemText(ERROR_PATH_NOT_FOUND) + _T(" ") + entry, kSourceName, __LINE__, CXMLLog::typeError);
}

void CCopyProDlg::LogFile(DWORD dwEvent, const JOB_STATUS& status) {
    const BOOL bRestore = m_nMode == 2;
    // The calculating pass logs under its own operation word. Every other event, including
    // KOVRA_JOB_END from EndOfJob, uses restore or backup.
    const CString& operation =
        Text(dwEvent == KOVRA_CALC_FILE_END ? IDS_PROGRESS_OP_CALCULATE
                                            : (bRestore ? IDS_PROGRESS_OP_RESTORE : IDS_PROGRESS_OP_BACKUP));
    const CString path = WithoutPrefix(status.tszSrcPath);
    const DWORD dwCode = static_cast<DWORD>(status.nCode);
    CString entry;
    if (dwEvent == KOVRA_FILE_COPY_COMPLETE) {
        // Entries the copy did not copy for a reason of their own: each named, none counted as failed.
        UINT nText = 0;
        int* pCounter = nullptr;
        switch (dwCode) {
        case ERROR_REQUEST_ABORTED: // cancelled in its copy, or never reached once the job ended early
            nText = bRestore ? IDS_NOT_RESTORED_ENDED : IDS_NOT_BACKED_UP_ENDED;
            pCounter = &m_nUnreached;
            break;
        case KOVRA_ERROR_VANISHED:
            nText = IDS_GONE_MEANWHILE;
            pCounter = &m_nGone;
            break;
        case KOVRA_ERROR_SPECIAL_FILE:
            nText = IDS_LEFT_OUT_SPECIAL;
            pCounter = &m_nLeftOut;
            break;
        case KOVRA_ERROR_LINK_NOT_HELD:
            nText = IDS_LEFT_OUT_LINK;
            pCounter = &m_nLeftOut;
            break;
        default:
            break;
        }
        // A matched code counts once under its own counter and returns, so that entry never
        // reaches the failure handling below.
        if (nText) {
            ++*pCounter;
            entry.Format(Text(nText), path.GetString());
            GetLog().AddItem(entry, kSourceName, __LINE__, CXMLLog::typeWarning);
            return;
        }
    }
    // A real error that the user was asked about: nAnswer is non-zero. Skip and Abort count one
    // failure, except in the calculating pass. Abort also marks the run as ended early. Any other
    // answer is logged with the retry word and counts nothing.
    if (dwCode != 0 && dwCode != ERROR_REQUEST_ABORTED && dwCode != KOVRA_ERROR_SKIPPED && status.nAnswer != 0) {
        UINT nWord = IDS_PROGRESS_WORD_RETRY;
        if (status.nAnswer == KOVRA_PROGRESS_SKIP) {
            nWord = IDS_PROGRESS_WORD_IGNORE;
            if (dwEvent != KOVRA_CALC_FILE_END)
                ++m_nFailed;
        } else if (status.nAnswer == KOVRA_PROGRESS_ABORT) {
            nWord = IDS_PROGRESS_WORD_ABORT;
            if (dwEvent != KOVRA_CALC_FILE_END)
                ++m_nFailed;
            m_bEndedEarly = TRUE;
        }
        entry.Format(Text(IDS_PROGRESS_FILE_ENTRY), Text(nWord).GetString(), operation.GetString(), path.GetString());
        GetLog().AddItem(SystemText(dwCode) + _T(" ") + entry, kSourceName, 392, CXMLLog::typeError);
        return;
    }
    // Past this point only finished copies are counted. Calculating events and KOVRA_JOB_END log
    // only through the answered-error branch above.
    if (dwEvent != KOVRA_FILE_COPY_COMPLETE)
        return;
    if (dwCode == KOVRA_ERROR_SKIPPED) {
        entry.Format(Text(bRestore ? IDS_PROGRESS_SKIPPED_RESTORE : IDS_PROGRESS_SKIPPED_BACKUP), path.GetString());
        ++m_nSkipped;
        GetLog().AddItem(entry, kSourceName, 425, CXMLLog::typeInformation);
    } else if (dwCode != 0) {
        entry.Format(Text(IDS_PROGRESS_FILE_ENTRY), Text(IDS_PROGRESS_WORD_IGNORE).GetString(), operation.GetString(),
                     path.GetString());
        ++m_nFailed;
        GetLog().AddItem(SystemText(dwCode) + _T(" ") + entry, kSourceName, 425, CXMLLog::typeWarning);
    } else {
        entry.Format(Text(IDS_PROGRESS_FILE_ENTRY), Text(IDS_PROGRESS_WORD_SUCCEEDED).GetString(),
                     operation.GetString(), path.GetString());
        ++m_nBackedUp;
        GetLog().AddItem(entry, kSourceName, 425, CXMLLog::typeInformation);
    }
}

LRESULT CCopyProDlg::OnJobEvent(WPARAM wParam, LPARAM lParam) {
    const auto* pStatus = reinterpret_cast<const JOB_STATUS*>(lParam);
    const DWORD dwEvent = static_cast<DWORD>(wParam);
    // Handled before the null check, because EndOfJob also handles a missing status.
    if (dwEvent == KOVRA_JOB_END) {
        EndOfJob(pStatus);
        return 0;
    }
    if (!pStatus)
        return 0;
    switch (dwEvent) {
    case KOVRA_CALC_ENTER_DIR:
    case KOVRA_COPY_ENTER_DIR:
        ShowFolderCounts(*pStatus);
        break;
    case KOVRA_CALC_FILE_BEGIN:
    case KOVRA_FILE_COPY_BEGIN:
        SetDlgItemText(IDC_PROGRESS_SOURCE, ShortenPath(pStatus->tszSrcPath));
        SetDlgItemText(IDC_PROGRESS_DESTINATION, ShortenPath(pStatus->tszDestPath));
        break;
    case KOVRA_CALC_FILE_END:
        // Totals from the counting pass are kept unless totals were given, so LogNotReached has
        // the job's file count at the end.
        if (!m_pTotals) {
            m_dwTotals[0] = pStatus->dwEstimatedDirs;
            m_dwTotals[1] = pStatus->dwTotalDirs;
            m_dwTotals[2] = pStatus->dwEstimatedFiles;
            m_dwTotals[3] = pStatus->dwTotalFiles;
            m_dwTotals[4] = static_cast<DWORD>(static_cast<ULONGLONG>(pStatus->llEstimatedSize) & 0xFFFFFFFFu);
            m_dwTotals[5] = static_cast<DWORD>(static_cast<ULONGLONG>(pStatus->llEstimatedSize) >> 32);
            m_dwTotals[6] = static_cast<DWORD>(static_cast<ULONGLONG>(pStatus->llTotalFileSize) & 0xFFFFFFFFu);
            m_dwTotals[7] = static_cast<DWORD>(static_cast<ULONGLONG>(pStatus->llTotalFileSize) >> 32);
        }
        ShowFolderCounts(*pStatus);
        LogFile(dwEvent, *pStatus);
        ShowProgress(*pStatus, FALSE);
        break;
    case KOVRA_FILE_COPY_COMPLETE:
        ShowFolderCounts(*pStatus);
        LogFile(dwEvent, *pStatus);
        ShowProgress(*pStatus, FALSE);
        break;
    case KOVRA_FILE_COPY_PROGRESS:
        ShowProgress(*pStatus, FALSE);
        break;
    default:
        break;
    }
    return 0;
}

void CCopyProDlg::EndOfJob(const JOB_STATUS* pStatus) {
    // Cleared first, so OnCancel, OnEndSession and EndRunningJob from here on treat the job as
    // gone.
    m_pJob = nullptr;
    m_bFinished = TRUE;
    SetActivity(FALSE);
    // After a backup, the expert window, if it is open, is told to refresh its restore source.
    if (m_nMode != 2)
        if (CAppServices* pApp = AppServices())
            if (CWnd* pExpert = pApp->GetExpertWnd(); pExpert && pExpert->GetSafeHwnd())
                pExpert->PostMessage(WM_REFRESH_RESTORE_SOURCE, 0, 1);
    if (m_bCancelled) {
        // What the cancel left uncopied is told, though no summary is shown.
        LogNotReached(TRUE);
        GetLog().Save(TRUE);
        // A cancelled run ends with result 2 and no summary box.
        PostMessage(WM_COPY_END, 2);
        return;
    }
    SetDlgItemText(IDCANCEL, LoadText(IDS_PROGRESS_FINISH));

    if (pStatus) {
        // Files counted by nPrepareCount1 count as backed up. m_nPrepared is kept so LogNotReached
        // can leave them out of its comparison with the job's total.
        m_nPrepared = pStatus->nPrepareCount1;
        m_nBackedUp += m_nPrepared;
        ShowProgress(*pStatus, TRUE);
        SendDlgItemMessage(IDC_PROGRESS_BAR, PBM_SETPOS, 100, 0);
        ShowFolderCounts(*pStatus);
        LogFile(KOVRA_JOB_END, *pStatus);
    } else {
        SetDlgItemText(IDC_PROGRESS_DESTINATION, LoadText(IDS_PROGRESS_NO_FILE_UPDATED));
    }

    const BOOL bRestore = m_nMode == 2;
    // Every file counted is backed up, skipped as identical, failed, gone meanwhile, left out or not reached, each
    // named in the log; what the counts leave over is said in the summary, not taken for failures.
    if (m_nUnreached > 0)
        m_bEndedEarly = TRUE;
    const int nNotReached = LogNotReached(m_bEndedEarly);
    // The same leftover count means two things. In a run that ended early, it is files never
    // reached and counted as failed. In a run that did not, it is files counted but not found and
    // reported on their own.
    const int nNotFound = m_bEndedEarly ? 0 : nNotReached;
    const int nUnreached = m_bEndedEarly ? nNotReached : 0;
    // A file not reached was not backed up: the failed count takes it in.
    m_nFailed += nUnreached;
    // So is a selected path that was not found: it was named when the run began.
    m_nFailed += m_nMissing;
    CString summary, sentence;
    summary.Format(LoadText(bRestore ? IDS_RESTORE_COMPLETED : IDS_BACKUP_COMPLETED), m_nBackedUp, m_nSkipped,
                   m_nFailed);
    if (nUnreached > 0) {
        sentence.Format(LoadText(IDS_SUMMARY_ENDED_EARLY), nUnreached);
        summary += sentence;
    }
    if (m_nGone > 0) {
        sentence.Format(LoadText(IDS_SUMMARY_GONE), m_nGone);
        summary += sentence;
    }
    if (nNotFound > 0) {
        sentence.Format(LoadText(IDS_SUMMARY_NOT_FOUND), nNotFound);
        summary += sentence;
    }
    if (m_nLeftOut > 0) {
        sentence.Format(LoadText(IDS_SUMMARY_LEFT_OUT), m_nLeftOut);
        summary += sentence;
    }
    GetLog().AddItem(summary, kSourceName, 555, CXMLLog::typeInformation);
    // The run's log is on disk before anything else may end the program.
    GetLog().Save(TRUE);

    if (IsDlgButtonChecked(IDC_PROGRESS_SHUT_DOWN) == BST_CHECKED) {
        // Power-off is attempted only when nothing failed. Result 1 closes the dialog either way.
        if (m_nFailed == 0) {
            // Asked for and refused: the refusal joins the log, and the dialog closes as it would have.
            if (!PowerOff()) {
                GetLog().AddItemId(IDS_PROGRESS_SHUT_DOWN_FAILED, kSourceName, __LINE__, CXMLLog::typeError);
                GetLog().Save(TRUE);
            }
            PostMessage(WM_COPY_END, 1);
            return;
        }
        // Files failed: the user is to see why before the computer goes off, so the summary stays up.
        GetLog().AddItemId(IDS_PROGRESS_SHUT_DOWN_FAILED, kSourceName, __LINE__, CXMLLog::typeWarning);
        GetLog().Save(TRUE);
    }
    // Close-at-end skips the summary box and ends with result 1. Otherwise the box is shown, and
    // the dialog stays open until Finish.
    if (m_nFlags & flagCloseAtEnd) {
        PostMessage(WM_COPY_END, 1);
        return;
    }
    ::MessageBoxW(m_hWnd, summary, m_strCaption, MB_OK | MB_ICONINFORMATION);
}

int CCopyProDlg::LogNotReached(BOOL bEndedEarly) {
    // The files the job counted and never came to: those named one by one (up to the library's bound) are in
    // m_nUnreached already; the rest are only counted.
    // The files the agents handled outside the job are not in the job's count.
    const DWORD dwTotalFiles = m_pTotals ? m_pTotals[3] : m_dwTotals[3];
    const LONGLONG llAccounted =
        static_cast<LONGLONG>(m_nBackedUp - m_nPrepared) + m_nSkipped + m_nFailed + m_nGone + m_nLeftOut + m_nUnreached;
    // Clamped at zero, so extra entries never make the rest negative.
    const LONGLONG llRest = std::max<LONGLONG>(0, static_cast<LONGLONG>(dwTotalFiles) - llAccounted);
    if (llRest > 0 && bEndedEarly) {
        CString entry;
        entry.Format(LoadText(IDS_MORE_NOT_REACHED), static_cast<int>(llRest));
        GetLog().AddItem(entry, kSourceName, __LINE__, CXMLLog::typeWarning);
    }
    if (!bEndedEarly)
        return static_cast<int>(llRest);
    return m_nUnreached + static_cast<int>(llRest);
}

BOOL CCopyProDlg::PowerOff() {
    CAppServices* pApp = AppServices();
    CString text;
    platform::OwnedHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, token.put())) {
        text.Format(_T("%s, %d: Unable to open process token."), kSourceName, __LINE__);
        if (pApp)
            pApp->Log(text, KOVRA_SOURCE_FILE, __LINE__, CXMLLog::typeDebug);
    } else {
        TOKEN_PRIVILEGES privileges{};
        privileges.PrivilegeCount = 1;
        privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
        // ExitWindowsEx needs the shutdown privilege. AdjustTokenPrivileges reports success even
        // when it assigns nothing and then sets ERROR_NOT_ALL_ASSIGNED, hence the GetLastError
        // check. Failures are only logged at debug level, and the shutdown is still requested.
        if (!LookupPrivilegeValueW(nullptr, SE_SHUTDOWN_NAME, &privileges.Privileges[0].Luid) ||
            !AdjustTokenPrivileges(token.get(), FALSE, &privileges, 0, nullptr, nullptr) ||
            GetLastError() != ERROR_SUCCESS) {
            text.Format(_T("%s, %d: Uanble to adjust token privileges."), kSourceName, __LINE__);
            if (pApp)
                pApp->Log(text, KOVRA_SOURCE_FILE, __LINE__, CXMLLog::typeDebug);
        }
    }
    // Asked of the desktop, never forced: programs holding unsaved work get their say, and the user's session
    // ends as it would from the desktop's own menu.
    return ExitWindowsEx(EWX_SHUTDOWN, SHTDN_REASON_MAJOR_APPLICATION | SHTDN_REASON_FLAG_PLANNED);
}

// The file error dialog's result is returned as the message result, which is the answer the sender
// of WM_JOB_ERROR receives.
LRESULT CCopyProDlg::OnJobError(WPARAM wParam, LPARAM lParam) {
    auto* pJob = reinterpret_cast<CBackJob*>(lParam);
    const DWORD dwCode = static_cast<DWORD>(wParam);
    CString reason;
    if (dwCode == ERROR_ACCESS_DENIED)
        reason = LoadText(IDS_ACCESS_DENIED);
    else if (dwCode == ERROR_SHARING_VIOLATION)
        reason = LoadText(IDS_FILE_IN_USE);
    else
        reason = SystemText(dwCode);
    CFileErrorDlg dlg(this);
    dlg.m_strMessage.Format(LoadText(IDS_PROGRESS_COPY_FAILED),
                            WithoutPrefix(pJob ? pJob->GetSrcPath() : nullptr).GetString(), reason.GetString());
    dlg.m_nErrorCode = static_cast<int>(dwCode);
    // A minimize hides this dialog (see OnSysCommand), so it is restored and shown before the
    // question appears.
    if (IsIconic())
        ShowWindow(SW_RESTORE);
    ShowWindow(SW_SHOW);
    return dlg.DoModal();
}

LRESULT CCopyProDlg::OnCopyEnd(WPARAM wParam, LPARAM) {
    EndDialog(static_cast<int>(wParam));
    return 0;
}

// Enter goes through the same confirmation as Cancel, so it cannot end the dialog while a job
// runs.
void CCopyProDlg::OnOK() {
    OnCancel();
}

void CCopyProDlg::OnCancel() {
    if (!m_pJob) {
        // With no job, the button reads Finish, and the dialog ends with the result recorded so
        // far.
        EndDialog(m_nResult);
        return;
    }
    const int nAnswer = ::MessageBoxW(m_hWnd, LoadText(m_nMode == 2 ? IDS_CANCEL_RESTORE : IDS_CANCEL_BACKUP),
                                      m_strCaption, MB_YESNO | MB_ICONQUESTION);
    // Checked again because the job may end while the question is open: the box's loop still
    // delivers KOVRA_JOB_END, which clears m_pJob.
    if (nAnswer != IDYES || !m_pJob)
        return;
    SetActivity(FALSE);
    m_bCancelled = TRUE;
    m_nResult = 2;
    // Cancelling does not end the dialog. The job's end event, with m_bCancelled set, posts
    // WM_COPY_END with 2.
    if (CBackManager* pManager = CBackManager::Get())
        pManager->CancelJob(m_pJob);
}

void CCopyProDlg::OnEndSession(BOOL bEnding) {
    CDialog::OnEndSession(bEnding);
    if (!bEnding)
        return;
    // No job runs (a finished run's summary waits for Finish): the dialog closes as Finish would close it, its
    // summary box with it, so that its loop no longer holds the program's main loop.
    if (!m_pJob) {
        Close(m_nResult);
        return;
    }
    SetActivity(FALSE);
    m_bCancelled = TRUE;
    m_nResult = 2;
    if (CBackManager* pManager = CBackManager::Get())
        pManager->CancelJob(m_pJob);
    // A question the job waits on is answered with Abort; the job's end then ends the dialog.
    for (HWND hWnd = ::FindWindowW(_T("#32770"), nullptr); hWnd;
         hWnd = ::FindWindowExW(nullptr, hWnd, _T("#32770"), nullptr))
        if (hWnd != m_hWnd && ::GetWindow(hWnd, GW_OWNER) == m_hWnd && ::GetDlgItem(hWnd, IDC_FILE_ERROR_ABORT))
            ::PostMessageW(hWnd, WM_COMMAND, IDC_FILE_ERROR_ABORT, 0);
}

void CCopyProDlg::Close(int nResult) {
    // Only a message box this dialog owns is closed, never the dialog itself: a running job would take that for
    // a cancel question.
    for (HWND hWnd = ::FindWindowW(_T("#32770"), m_strCaption); hWnd;
         hWnd = ::FindWindowExW(nullptr, hWnd, _T("#32770"), m_strCaption)) {
        if (hWnd != m_hWnd && ::GetWindow(hWnd, GW_OWNER) == m_hWnd) {
            ::SendMessageW(hWnd, WM_CLOSE, 0, 0);
            break;
        }
    }
    EndDialog(nResult);
}

void CCopyProDlg::OnSysCommand(UINT nID, LPARAM lParam) {
    // The low four bits of nID are used by the system, so they are masked off before the compare.
    if ((nID & 0xFFF0) == SC_MINIMIZE) {
        // Minimize hides the parent and this dialog instead of making it an icon. The dialog stays
        // registered as the current one, so the application can show it again.
        if (CWnd* pParent = GetParent())
            pParent->ShowWindow(SW_HIDE);
        ShowWindow(SW_HIDE);
        if (CAppServices* pApp = AppServices())
            pApp->SetCurrentDialog(this);
        return;
    }
    CDialog::OnSysCommand(nID, lParam);
}

void CCopyProDlg::ShowDetails(BOOL bShow) {
    CWnd* pFrame = GetDlgItem(IDC_COMPACT_FRAME);
    if (!pFrame)
        return;
    CRect window;
    GetWindowRect(&window);
    // The size is taken once, on the first call from OnInitDialog, while the window still has its
    // template size. Later calls expand back to that size.
    if (!m_bFullSizeKept) {
        m_fullSize = CSize(window.Width(), window.Height());
        m_bFullSizeKept = TRUE;
    }
    CRect frame;
    pFrame->GetWindowRect(&frame);
    if (bShow) {
        SetWindowPos(nullptr, 0, 0, m_fullSize.cx, m_fullSize.cy, SWP_NOMOVE | SWP_NOZORDER);
        SendMessage(DM_REPOSITION);
    } else {
        pFrame->ShowWindow(SW_HIDE);
        // The collapsed height stops at the frame's top. With the window top at 200 and the frame
        // top at 420, the height is 220.
        SetWindowPos(nullptr, 0, 0, m_fullSize.cx, frame.top - window.top, SWP_NOMOVE | SWP_NOZORDER);
    }
    // The controls below the frame work only while they are shown.
    for (CWnd* pChild = GetWindow(GW_CHILD); pChild; pChild = pChild->GetWindow(GW_HWNDNEXT)) {
        CRect child;
        pChild->GetWindowRect(&child);
        if (child.top >= frame.bottom && pChild != pFrame)
            pChild->EnableWindow(bShow);
    }
    m_bDetails = bShow;
}

// m_bDetails holds the current state, so the button text and the layout flip together.
void CCopyProDlg::OnDetails() {
    const BOOL bShow = !m_bDetails;
    SetDlgItemText(IDC_PROGRESS_DETAILS, LoadText(bShow ? IDS_PROGRESS_HIDE_DETAILS : IDS_PROGRESS_SHOW_DETAILS));
    ShowDetails(bShow);
}

void CCopyProDlg::OnSaveAs() {
    CFileDialog dlg(FALSE, _T("log"), nullptr, OFN_HIDEREADONLY, _T("Log Files(*.log)|*.log||"), this);
    if (dlg.DoModal() != IDOK)
        return;
    const CString path = dlg.GetPathName();
    // A successful export returns quietly. A failure is logged through the application with the
    // system's text for the last error, not shown to the user.
    if (GetLog().Export(path))
        return;
    CString text;
    text.Format(LoadText(IDS_PROGRESS_COPY_FAILED), path.GetString(), SystemText(GetLastError()).GetString());
    if (CAppServices* pApp = AppServices())
        pApp->Log(text, KOVRA_SOURCE_FILE, __LINE__, CXMLLog::typeError);
}

void CCopyProDlg::OnOptions() {
    CLogFilterDlg dlg(this);
    dlg.SetViewMask(GetLog().GetTypeMask());
    // The new filter applies at once, and DestroyWindow stores it under LogListMask for the next
    // run.
    if (dlg.DoModal() == IDOK)
        GetLog().SetTypeMask(dlg.GetViewMask(), TRUE);
}

void CCopyProDlg::OnErrorHandlingChange() {
    // Without a job, the choice only matters when DestroyWindow stores it for the next run.
    if (!m_pJob)
        return;
    if (CBackManager* pManager = CBackManager::Get())
        pManager->SetJobErrorMode(m_pJob, SelectedErrorMode());
}

BOOL CCopyProDlg::DestroyWindow() {
    // The job is ended before anything it reads or reports to goes away.
    EndRunningJob();
    if (CWnd* pParent = GetParent()) {
        pParent->ShowWindow(SW_SHOW);
        if (CAppServices* pApp = AppServices())
            pApp->SetCurrentDialog(pParent);
    }
    platform::OwnedKey key;
    // The key is created if missing. The log filter, the details state and the error mode are
    // written under the names the dialog reads back.
    if (OpenAppSettingsKey(kSettingsKey, KEY_WRITE, TRUE, key.put())) {
        const DWORD values[] = {static_cast<DWORD>(GetLog().GetTypeMask()), static_cast<DWORD>(m_bDetails),
                                static_cast<DWORD>(SelectedErrorMode())};
        const LPCTSTR names[] = {_T("LogListMask"), _T("Expand"), _T("ErrorHandling")};
        for (int i = 0; i < 3; ++i)
            RegSetValueExW(key.get(), names[i], 0, REG_DWORD, reinterpret_cast<const BYTE*>(&values[i]), sizeof(DWORD));
    }
    if (!m_pExternalLog) {
        m_log.Save(TRUE);
        // Detached after the final save, so the log no longer writes into a list control that is
        // being destroyed.
        m_log.DetachListCtrl();
    }
    // Cleared only if the manager still points at this dialog, so a newer progress dialog stays
    // registered.
    if (CBackManager* pManager = CBackManager::Get())
        if (pManager->GetProgressDlg() == this)
            pManager->AttachProgressDlg(nullptr);
    return CDialog::DestroyWindow();
}
