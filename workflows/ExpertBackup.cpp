/*
 * Runs the Expert Mode backup page: a source tree, a destination drive combo with its figures and
 * chart, a live count of the checked sources, and the start of a backup through the copy-progress
 * dialog. Checking sources starts a count job from the back manager, whose events arrive as
 * WM_JOB_EVENT. The totals at its end are kept in m_dwTotals and m_bTotalsValid, so StartBackup
 * can check free space against them and hand them to the dialog. m_pCountJob, m_bRestart and
 * m_bStopping keep at most one count alive: a change during a count cancels it and restarts it
 * when its end arrives. Both the source selection and the destination drive are stored for the
 * next time the page opens.
 */
#include "workflows/ExpertBackup.h"
#include "workflows/DestinationBox.h"

#include "app/AppServices.h"
#include "app/Utility.h"
#include "engine/BackAgent.h"
#include "engine/BackJob.h"
#include "engine/BackManager.h"
#include "engine/CopyProDlg.h"
#include "engine/ItemIDList.h"
#include "storage/ZentraManager.h"
#include "workflows/ExpertModeDlg.h"
#include "workflows/PageSettings.h"

#include "copylib/Brannic.h"

#include "resources/KovraIds.h"

#include "platform/afx/DataExchange.h"
#include "platform/afx/ModuleState.h"
#include "platform/fs/volumes.h"
#include "platform/shell/fileinfo.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/winuser_constants.h"

#include <algorithm>
#include <chrono>
#include <iterator>

IMPLEMENT_DYNAMIC(CExpertBackup, CExpertPage)

namespace {

// Sent to the Expert Mode dialog with the page's IDD each time a count ends.
constexpr UINT WM_PAGE_JOB_ENDED = WM_USER + 3112;
constexpr UINT IDI_NO_DRIVE = 553;
// The page's settings key, read for the stored destination when the page opens and written when a
// backup starts.
constexpr LPCTSTR kSettingsKey = u"Expert\\Backup";
// The figures that are emptied together when no drive is shown.
constexpr int kFigureIds[] = {IDC_EXPERT_BACKUP_TOTAL_BYTES, IDC_EXPERT_BACKUP_USED_BYTES, IDC_EXPERT_BACKUP_FREE_BYTES,
                              IDC_EXPERT_BACKUP_TOTAL_SIZE,  IDC_EXPERT_BACKUP_USED_SIZE,  IDC_EXPERT_BACKUP_FREE_SIZE,
                              IDC_EXPERT_BACKUP_TOTAL_UNIT,  IDC_EXPERT_BACKUP_USED_UNIT,  IDC_EXPERT_BACKUP_FREE_UNIT};

// Builds the config folder, adding a backslash if it lacks one, followed by the file name. Without
// app services the result is the bare file name.
CString SelectionPath() {
    CString folder;
    if (CAppServices* pApp = AppServices())
        pApp->GetConfigPath(folder);
    if (!folder.IsEmpty() && folder[folder.GetLength() - 1] != u'\\')
        folder += u'\\';
    return folder + u"ManualBackup.rpr";
}

// For example, low 0x00000010 and high 0x1 give 0x100000010, which is 4,294,967,312.
ULONGLONG Join(DWORD dwLow, DWORD dwHigh) {
    return static_cast<ULONGLONG>(dwHigh) << 32 | dwLow;
}

} // namespace

BEGIN_MESSAGE_MAP(CExpertBackup, CExpertPage)
ON_BN_CLICKED(IDC_EXPERT_BACKUP_START, OnStartButton)
ON_CBN_SELCHANGE(IDC_EXPERT_BACKUP_DEST, OnSelChange)
ON_MESSAGE(WM_START_EXPERT_BACKUP, OnStartRequest)
ON_MESSAGE(WM_JOB_EVENT, OnJobEvent)
ON_MESSAGE(WM_TREE_CHECK_CHANGED, OnCheckChanged)
ON_MESSAGE(WM_DRIVE_NOTIFY, OnDestinationNotice)
ON_MESSAGE(WM_DEST_SPACE_CHANGED, OnDestSpaceChanged)
ON_MESSAGE(WM_HELP, OnHelpMsg)
END_MESSAGE_MAP()

CExpertBackup::CExpertBackup() : CExpertPage(IDD) {}

CExpertBackup::~CExpertBackup() {
    // Only an icon the page owns is kept here. The no-drive icon is never stored in m_hDriveIcon.
    if (m_hDriveIcon)
        ::DestroyIcon(m_hDriveIcon);
}

void CExpertBackup::DoDataExchange(CDataExchange* pDX) {
    CExpertPage::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_EXPERT_BACKUP_START, m_btnStart);
    DDX_Control(pDX, IDC_EXPERT_BACKUP_TREE, m_tree);
    DDX_Control(pDX, IDC_EXPERT_BACKUP_DEST, m_combo);
}

BOOL CExpertBackup::OnInitDialog() {
    CExpertPage::OnInitDialog();
    // Runs before UpdateDestination, which reads the combo's selection to show the drive figures
    // and icon.
    LoadDestination(CPageSettings(kSettingsKey));

    // Unlike the wizard's destination page, the page leaves the chart on the dialog's own background.
    m_chart.SubclassDlgItem(IDC_EXPERT_BACKUP_CHART, this);
    m_chart.SetChartType(CChartCtrl::kDiskUsage);
    m_chart.SetPalette(3);
    UpdateDestination();

    m_tree.InitTree(603, 130, 700, IDD, kTreeBackup, FALSE);
    if (CBackManager* pManager = CBackManager::Get())
        pManager->FillSourceTree(&m_tree);
    if (CAppServices* pApp = AppServices())
        if (CZentraManager* pZentra = pApp->GetZentraManager())
            pZentra->RegisterWindow(this, 0);
    // Runs after FillSourceTree, so the saved checks land on items that already exist.
    ReloadSelection();
    // Posted so that the root expands after initialization has finished.
    m_tree.PostMessage(WM_TREE_EXPAND_ROOT);
    return TRUE;
}

BOOL CExpertBackup::DestroyWindow() {
    if (CAppServices* pApp = AppServices())
        if (CZentraManager* pZentra = pApp->GetZentraManager())
            pZentra->UnregisterWindow(this);
    // Runs before the base class destroys the window, so the count's end event still reaches a
    // live window.
    StopRunningJobs();
    return CExpertPage::DestroyWindow();
}

void CExpertBackup::StopRunningJobs() {
    // A count still running when the page goes must not report to a window that is gone.
    if (!m_pCountJob)
        return;
    // A restart is cleared so the awaited end event does not start a new count.
    m_bRestart = FALSE;
    m_bStopping = TRUE;
    if (CBackManager* pManager = CBackManager::Get()) {
        pManager->CancelJob(m_pCountJob);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Pumps messages in 20 ms waits until OnJobEvent's end event clears m_pCountJob, for at
        // most 60 seconds. After that the pointer is dropped anyway.
        while (m_pCountJob && std::chrono::steady_clock::now() < deadline) {
            MSG msg;
            ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
            while (m_pCountJob && ::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
                ::DispatchMessageW(&msg);
        }
    }
    m_pCountJob = nullptr;
}

BOOL CExpertBackup::PreTranslateMessage(MSG* pMsg) {
    // Enter and Escape are swallowed, so the dialog's default and cancel handling never sees them.
    if (pMsg->message == WM_KEYDOWN && (pMsg->wParam == VK_RETURN || pMsg->wParam == VK_ESCAPE))
        return TRUE;
    return CExpertPage::PreTranslateMessage(pMsg);
}

void CExpertBackup::ReloadSelection() {
    m_tree.LoadSelection(SelectionPath());
}

void CExpertBackup::SetDriveIcon(HICON hIcon, BOOL bOwned) {
    SendDlgItemMessage(IDC_EXPERT_BACKUP_DRIVE_ICON, STM_SETICON, reinterpret_cast<WPARAM>(hIcon), 0);
    // Same order as CDestinationBox::Refresh: the new icon is set first, and the old one is
    // destroyed only when it differs.
    if (m_hDriveIcon && m_hDriveIcon != hIcon)
        ::DestroyIcon(m_hDriveIcon);
    m_hDriveIcon = bOwned ? hIcon : nullptr;
}

void CExpertBackup::UpdateDestination() {
    // ShowDriveFigures appends values to the chart, so the chart is cleared before every redraw.
    m_chart.RemoveAll();
    CString root;
    CAppServices* pApp = AppServices();
    if (pApp && pApp->GetSelectedDrive(&m_combo, root, nullptr, TRUE)) {
        ShowDriveInfo(root, TRUE);
        auto iconOf = [](LPCTSTR lpszRoot) -> HICON {
            const CItemIDList item(lpszRoot);
            SHFILEINFOW info{};
            if (item.IsValid() &&
                SHGetFileInfoW(reinterpret_cast<LPCWSTR>(item.Get()), 0, &info, sizeof info, SHGFI_ICON | SHGFI_PIDL))
                return info.hIcon;
            return nullptr;
        };
        HICON hIcon = iconOf(root);
        if (!hIcon)
            hIcon = iconOf(u"C:\\");
        // A null icon from both lookups just leaves m_hDriveIcon null.
        SetDriveIcon(hIcon, TRUE);
        return;
    }
    for (int nId : kFigureIds)
        SetDlgItemText(nId, u"");
    SetDlgItemText(IDC_EXPERT_BACKUP_FILE_SYSTEM, u"");
    // Loaded once and reused. It is passed as not owned, so it is never destroyed.
    if (!m_hNoDriveIcon)
        m_hNoDriveIcon = ::LoadIconW(AfxGetResourceHandle(), MAKEINTRESOURCEW(IDI_NO_DRIVE));
    SetDriveIcon(m_hNoDriveIcon, FALSE);
    // No drive means no free space to report.
    m_ullFreeBytes = 0;
}

void CExpertBackup::ShowDriveInfo(LPCTSTR lpszRoot, BOOL bRedraw) {
    static constexpr int kRows[3][3] = {
        {IDC_EXPERT_BACKUP_TOTAL_BYTES, IDC_EXPERT_BACKUP_TOTAL_SIZE, IDC_EXPERT_BACKUP_TOTAL_UNIT},
        {IDC_EXPERT_BACKUP_USED_BYTES, IDC_EXPERT_BACKUP_USED_SIZE, IDC_EXPERT_BACKUP_USED_UNIT},
        {IDC_EXPERT_BACKUP_FREE_BYTES, IDC_EXPERT_BACKUP_FREE_SIZE, IDC_EXPERT_BACKUP_FREE_UNIT}};
    m_ullFreeBytes = CDestinationBox::ShowDriveFigures(this, m_chart, lpszRoot, IDC_EXPERT_BACKUP_FILE_SYSTEM, kRows);
    // With bRedraw the page repaints at once instead of waiting for the next paint.
    if (bRedraw) {
        Invalidate();
        UpdateWindow();
    }
}

void CExpertBackup::OnSelChange() {
    // The estimate was made against the drive shown before.
    m_bTotalsValid = FALSE;
    UpdateDestination();
}

LRESULT CExpertBackup::OnDestSpaceChanged(WPARAM wParam, LPARAM) {
    CString root;
    CAppServices* pApp = AppServices();
    if (!pApp || !pApp->GetSelectedDrive(&m_combo, root, nullptr, TRUE))
        return 0;
    // wParam is a letter index: 4 matches a selected "E:\".
    if (root[0] == static_cast<TCHAR>(u'A' + wParam)) {
        m_chart.RemoveAll();
        ShowDriveInfo(root, FALSE);
    }
    return 0;
}

LRESULT CExpertBackup::OnHelpMsg(WPARAM, LPARAM) {
    ShowHelpTopic(IDD);
    return TRUE;
}

// ---- The count -------------------------------------------------------------------------------------------------

void CExpertBackup::ShowCounts(ULONGLONG ullFolders, ULONGLONG ullFiles, ULONGLONG ullBytes) {
    CString text;
    // Folders and files show as plain numbers, and bytes with thousands separators.
    text.Format(u"%d", static_cast<int>(ullFolders));
    SetDlgItemText(IDC_ESTIMATE_FOLDERS, text);
    text.Format(u"%d", static_cast<int>(ullFiles));
    SetDlgItemText(IDC_ESTIMATE_FILES, text);
    FormatThousands(text, static_cast<LONGLONG>(ullBytes));
    SetDlgItemText(IDC_ESTIMATE_BYTES, text);
}

void CExpertBackup::ShowZeroCounts() {
    for (int nId : {IDC_ESTIMATE_FOLDERS, IDC_ESTIMATE_FILES, IDC_ESTIMATE_BYTES})
        SetDlgItemText(nId, u"0");
}

void CExpertBackup::StopCount(BOOL bRestart) {
    // Only cancels the job. m_pCountJob stays set until the end event, which then restarts the
    // count when bRestart was given.
    if (!m_pCountJob)
        return;
    m_bRestart = bRestart;
    m_bStopping = TRUE;
    if (CBackManager* pManager = CBackManager::Get())
        pManager->CancelJob(m_pCountJob);
}

void CExpertBackup::StartCount() {
    m_bRestart = FALSE;
    CString root;
    CAppServices* pApp = AppServices();
    CBackManager* pManager = CBackManager::Get();
    if (!pApp || !pManager || !pApp->GetSelectedDrive(&m_combo, root, nullptr, TRUE))
        return;
    // Skipping hidden files keeps the count in step with what the tree shows.
    DWORD dwFlags = KOVRA_JOB_CALC | KOVRA_JOB_TREE;
    if (!IsShowHiddenFiles())
        dwFlags |= KOVRA_JOB_SKIP_HIDDEN;
    CBackJob* pJob = nullptr;
    // m_pCountJob is set only when the manager created the job. Its events are sent to this
    // window.
    if (pManager->CreateJob(&pJob, m_hWnd, dwFlags, 3, &m_tree, root))
        m_pCountJob = pJob;
}

LRESULT CExpertBackup::OnCheckChanged(WPARAM, LPARAM) {
    // Whatever was counted before no longer stands for the selection.
    m_bTotalsValid = FALSE;
    // With nothing checked, any count stops for good and the figures show zero.
    if (!m_tree.HasCheckedItems()) {
        StopCount(FALSE);
        ShowZeroCounts();
        m_ullFolders = m_ullFiles = m_ullBytes = 0;
        return 0;
    }
    // A running count is cancelled and restarted when its end event arrives, so only one count is
    // ever in flight.
    if (m_pCountJob) {
        StopCount(TRUE);
        return 0;
    }
    CBackManager* pManager = CBackManager::Get();
    // While a copy-progress dialog is open, no count starts.
    if (pManager && pManager->HasProgressDlg())
        return 0;
    StartCount();
    return 0;
}

LRESULT CExpertBackup::OnJobEvent(WPARAM wParam, LPARAM lParam) {
    const auto* pStatus = reinterpret_cast<const JOB_STATUS*>(lParam);
    switch (wParam) {
    case KOVRA_JOB_BEGIN:
        SetDlgItemText(IDC_ESTIMATE_STATUS, LoadText(IDS_BACKUP_CALCULATING));
        ShowZeroCounts();
        break;
    case KOVRA_CALC_FILE_BEGIN:
    case KOVRA_CALC_FILE_END:
        // Running counts add the prepare counts to the files and to the bytes.
        if (pStatus)
            ShowCounts(pStatus->dwTotalDirs, static_cast<ULONGLONG>(pStatus->dwTotalFiles) + pStatus->nPrepareCount1,
                       static_cast<ULONGLONG>(pStatus->llTotalFileSize + pStatus->nPrepareCount2));
        break;
    case KOVRA_JOB_END: {
        // The manager deletes the job after this event.
        m_pCountJob = nullptr;
        if (m_bRestart) {
            m_bRestart = FALSE;
            m_bStopping = FALSE;
            ShowZeroCounts();
            StartCount();
            break;
        }
        // A null status shows the nothing-updated text instead of the calculated one.
        SetDlgItemText(IDC_ESTIMATE_STATUS, LoadText(pStatus ? IDS_BACKUP_CALCULATED : IDS_BACKUP_NOTHING_UPDATED));
        if (CExpertModeDlg* pExpert = AppExpertDlg(); pExpert && pExpert->GetSafeHwnd())
            pExpert->SendMessage(WM_PAGE_JOB_ENDED, IDD, 0);
        // A cancelled count, or one without status, leaves no usable totals.
        if (m_bStopping || !pStatus) {
            m_ullFolders = m_ullFiles = m_ullBytes = 0;
            m_bTotalsValid = FALSE;
        } else {
            m_ullFolders = pStatus->dwTotalDirs;
            m_ullFiles = static_cast<ULONGLONG>(pStatus->dwTotalFiles) + pStatus->nPrepareCount1;
            m_ullBytes = static_cast<ULONGLONG>(pStatus->llTotalFileSize + pStatus->nPrepareCount2);
            // The eight slots are estimated dirs, total dirs, estimated files, total files,
            // estimated size low and high, then total size low and high. For example, an estimated
            // size of 5,000,000,000 (0x12A05F200) gives slot 4 = 0x2A05F200 and slot 5 = 1.
            m_dwTotals[0] = pStatus->dwEstimatedDirs;
            m_dwTotals[1] = pStatus->dwTotalDirs;
            m_dwTotals[2] = pStatus->dwEstimatedFiles;
            m_dwTotals[3] = pStatus->dwTotalFiles;
            m_dwTotals[4] = static_cast<DWORD>(static_cast<ULONGLONG>(pStatus->llEstimatedSize) & 0xFFFFFFFFu);
            m_dwTotals[5] = static_cast<DWORD>(static_cast<ULONGLONG>(pStatus->llEstimatedSize) >> 32);
            m_dwTotals[6] = static_cast<DWORD>(static_cast<ULONGLONG>(pStatus->llTotalFileSize) & 0xFFFFFFFFu);
            m_dwTotals[7] = static_cast<DWORD>(static_cast<ULONGLONG>(pStatus->llTotalFileSize) >> 32);
            m_bTotalsValid = TRUE;
        }
        // Cleared here, after deciding about the totals, so the next count's end is judged afresh.
        m_bStopping = FALSE;
        ShowCounts(m_ullFolders, m_ullFiles, m_ullBytes);
        break;
    }
    default:
        break;
    }
    return 0;
}

// ---- Drives ----------------------------------------------------------------------------------------------------

void CExpertBackup::OnDriveArrived(LPCTSTR lpszDrive) {
    BOOL bDestination = FALSE;
    // OfferDrive reports through bDestination whether the arriving drive is the stored
    // destination. A drive it does not offer leaves the page unchanged.
    if (!OfferDrive(lpszDrive, bDestination))
        return;
    // The count is made again against the destination that came back.
    if (bDestination)
        PostMessage(WM_TREE_CHECK_CHANGED);
    UpdateDestination();
}

// ---- The backup ------------------------------------------------------------------------------------------------

void CExpertBackup::OnStartButton() {
    // A click has no one to reply to.
    StartBackup(nullptr, 0);
}

LRESULT CExpertBackup::OnStartRequest(WPARAM wParam, LPARAM lParam) {
    // wParam carries the window to tell and lParam the message to post to it.
    StartBackup(reinterpret_cast<HWND>(wParam), static_cast<UINT>(lParam));
    return 0;
}

void CExpertBackup::StartBackup(HWND hReply, UINT nReplyMsg) {
    // The one who asked hears of the end, whichever way the request ends.
    struct Reply {
        HWND hWnd;
        UINT nMsg;
        // The reply is posted, not sent, and only to a window that still exists. Without a window
        // nothing is posted.
        ~Reply() {
            if (hWnd && ::IsWindow(hWnd))
                ::PostMessageW(hWnd, nMsg, 0, 0);
        }
    } reply{hReply, nReplyMsg};

    const CString strTitle = LoadText(IDS_TAB_INSTANT_BACKUP);
    CAppServices* pApp = AppServices();
    CBackManager* pManager = CBackManager::Get();
    if (!pApp || !pManager)
        return;
    if (!m_tree.HasCheckedItems()) {
        CString text;
        text.Format(LoadText(IDS_SELECT_NAMED), LoadText(IDS_BACKUP_SOURCE_TITLE).GetString());
        ::MessageBoxW(m_hWnd, text, strTitle, MB_OK | MB_ICONQUESTION);
        return;
    }
    if (m_combo.GetCount() == 0) {
        ::MessageBoxW(m_hWnd, LoadText(IDS_EXTERNAL_DRIVE_MISSING), strTitle, MB_OK | MB_ICONQUESTION);
        return;
    }
    CString drive;
    if (!pApp->GetSelectedDrive(&m_combo, drive, nullptr, FALSE))
        return;
    // Upper case keeps drive[0] - 'A', sent after the backup, a letter index from 0 to 25.
    drive.MakeUpper();
    // A drive other than the stored one needs a Yes. Any other answer selects the stored one again
    // and refreshes the figures.
    if (!m_strDestDrive.IsEmpty() && m_strDestDrive.CompareNoCase(drive) != 0) {
        CString text;
        text.Format(LoadText(IDS_CONFIRM_DESTINATION_CHANGE), m_strDestDrive.GetString(), drive.GetString());
        if (::MessageBoxW(m_hWnd, text, strTitle, MB_YESNO | MB_ICONINFORMATION) != IDYES) {
            pApp->SelectDriveInCombo(&m_combo, m_strDestDrive);
            UpdateDestination();
            return;
        }
    }
    const CString root = drive + u'\\';
    // The free space against the estimate of a count that finished for this selection. Without one the
    // copy-progress dialog estimates and asks itself.
    const BOOL bHaveTotals = m_bTotalsValid && !m_pCountJob;
    if (bHaveTotals) {
        const ULONGLONG ullNeeded = Join(m_dwTotals[4], m_dwTotals[5]);
        // Retry queries the free space again, Ignore goes ahead, and Abort ends the request. For
        // example, 3 GB free against 5 GB needed asks again, and once space is freed the loop
        // breaks by itself.
        for (;;) {
            const ULONGLONG ullFree = GetDriveFreeSpace(root);
            if (ullNeeded <= ullFree)
                break;
            CString freeNumber, freeUnit, neededNumber, neededUnit;
            FormatSizeText(freeNumber, freeUnit, ullFree);
            FormatSizeText(neededNumber, neededUnit, ullNeeded);
            CString text;
            text.Format(LoadText(IDS_DESTINATION_TOO_SMALL), (freeNumber + u" " + freeUnit).GetString(),
                        (neededNumber + u" " + neededUnit).GetString());
            const int nAnswer = ::MessageBoxW(m_hWnd, text, strTitle, MB_ABORTRETRYIGNORE | MB_ICONINFORMATION);
            if (nAnswer == IDABORT)
                return;
            if (nAnswer == IDIGNORE)
                break;
        }
    }
    // The backup may not go onto the drive that holds the selection's backup store.
    if (m_tree.IsBackupStoreSelected(root)) {
        ::MessageBoxW(m_hWnd, LoadText(IDS_DESTINATION_IN_SOURCE), strTitle, MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    // An agent item of that name in the tree can refuse to start, which ends the request.
    if (CBackAgent* pOutlook = pManager->FindAgentItem(&m_tree, u"Outlook");
        pOutlook && !pOutlook->CanStartJob(m_hWnd, 1))
        return;
    const CString selection = SelectionPath();
    // A failed save is only logged. The backup still goes ahead.
    if (!m_tree.SaveSelecton(selection, nullptr)) {
        CString text;
        text.Format(u"%s, %d: The selection could not be saved to %s.", KOVRA_SOURCE_FILE, __LINE__,
                    selection.GetString());
        pApp->Log(text, KOVRA_SOURCE_FILE, __LINE__, CXMLLog::typeWarning);
    }

    // The destination is stored before the copy, so it is kept even if the copy fails.
    StoreDestination(CPageSettings(kSettingsKey), drive);

    // Taken before StopCount cancels the job. m_pCountJob is only cleared later, by the end event.
    const BOOL bWasCounting = m_pCountJob != nullptr;
    StopCount(FALSE);
    for (int nId : {IDC_ESTIMATE_FOLDERS, IDC_ESTIMATE_FILES, IDC_ESTIMATE_BYTES})
        SetDlgItemText(nId, u"");

    CWnd* pMain = pApp->GetMainDlg();
    // The main dialog owns the progress dialog while it is shown. Otherwise the Expert Mode dialog
    // does.
    CWnd* pOwner = pMain && pMain->GetSafeHwnd() && pMain->IsWindowVisible() ? pMain : AppExpertDlg();
    const BOOL bOwnerVisible = pOwner && pOwner->GetSafeHwnd() && pOwner->IsWindowVisible();
    // With another copy-progress dialog open, nothing starts, though the selection and destination
    // were already saved.
    if (pManager->HasProgressDlg())
        return;

    CCopyProDlg progress(pOwner);
    progress.m_nMode = 1;
    progress.m_pExternalTree = &m_tree;
    progress.m_strDestPath = drive;
    progress.m_strCaption = strTitle;
    // The dialog gets a local copy of the totals, which outlives DoModal and leaves m_dwTotals
    // untouched.
    DWORD dwTotals[8] = {};
    if (bHaveTotals) {
        std::copy(std::begin(m_dwTotals), std::end(m_dwTotals), dwTotals);
        progress.m_pTotals = dwTotals;
    } else {
        // Without usable totals, the dialog counts and checks the space itself.
        progress.m_nFlags |= CCopyProDlg::flagEstimate;
    }
    const INT_PTR nResult = progress.DoModal();
    // What was counted before is backed up now: the next backup estimates again.
    m_bTotalsValid = FALSE;

    // The owner is hidden again if it was hidden before the dialog.
    if (pOwner && pOwner->GetSafeHwnd() && !bOwnerVisible)
        pOwner->ShowWindow(SW_HIDE);
    if (CExpertModeDlg* pExpert = AppExpertDlg())
        pExpert->NotifyDestSpaceChanged(drive[0] - u'A');
    if (bWasCounting || !bHaveTotals) {
        // A copy that did not return 1 makes the page count again. After a success, the dialog's
        // own totals fill the figures, from slots 1, 3, 6 and 7.
        if (nResult != 1) {
            PostMessage(WM_TREE_CHECK_CHANGED);
        } else if (const DWORD* pCounted = progress.GetTotals()) {
            m_ullFolders = pCounted[1];
            m_ullFiles = pCounted[3];
            m_ullBytes = Join(pCounted[6], pCounted[7]);
            ShowCounts(m_ullFolders, m_ullFiles, m_ullBytes);
        }
    } else {
        // Restores the counts shown before the estimate figures were blanked.
        ShowCounts(m_ullFolders, m_ullFiles, m_ullBytes);
    }
}
