/*
 * Runs the Auto-Backup page. OnInitDialog builds the source tree, the log list and a
 * CFileActionHandler whose hooks turn the action thread's log lines, activity and space changes
 * into queued data and posted messages for the page's thread. A start runs a CDirectoryMonitor
 * over the drive letters of the checked top-level tree items, then records the outcome in the log
 * and in the "Running" setting. FilterCallback sends the parser thread's queries to the page's
 * thread, and ActionCallback passes records to the handler, counting itself in m_nInCallback.
 * Every stop goes through StopMonitorAndWait, which waits for that count to reach zero before
 * freeing the monitor.
 */
#include "workflows/ExpertMonitor.h"

#include "app/AppServices.h"
#include "app/LogFilterDlg.h"
#include "app/LogViewDlg.h"
#include "app/Utility.h"
#include "engine/BackManager.h"
#include "engine/CheckTreeCtrl.h"
#include "engine/CopyProDlg.h"
#include "engine/ShellItemData.h"
#include "storage/ZentraManager.h"
#include "workflows/DestinationBox.h"
#include "workflows/ExpertModeDlg.h"
#include "workflows/PageSettings.h"

#include "resources/KovraIds.h"

#include "platform/afx/FileDialog.h"
#include "platform/afx/ModuleState.h"
#include "platform/base/clock.h"
#include "platform/system/sysinfo.h"
#include "platform/ui/message.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/winuser_constants.h"

IMPLEMENT_DYNAMIC(CExpertMonitor, CExpertPage)

namespace {

// Sent to the main window by SetActivity with wParam 1 and lParam 1 when an activity starts, 0
// when it ends.
constexpr UINT WM_ACTIVITY = WM_USER + 1000;
// The page's own messages from the action thread.
constexpr UINT WM_MONITOR_LOG_LINES = WM_USER + 1504;
// Posted by the activity hook, with the hook's nStart as wParam.
constexpr UINT WM_MONITOR_ACTIVITY = WM_USER + 1505;
// Posted at most once per run of space changes; the letter itself travels in m_nSpaceLetter.
constexpr UINT WM_MONITOR_SPACE = WM_USER + 1506;
// Only OnActivityMsg and OnTimer use this id; OnTimer passes any other id to Default.
constexpr UINT_PTR kIdleTimer = 1200;
// The activity shows as ended once no change has come for this long.
constexpr UINT kIdleDelayMs = 300;
// The most entries the Auto-Backup log keeps (some 20 MB of file at most).
constexpr DWORD kLogEntries = 50000;


// Key for every setting of the page: "Running", the three column widths and "LogListMask".
constexpr LPCTSTR kSubKey = _T("Expert\\Monitor");

// Without an application object the folder stays empty and the bare name comes back. With folder
// "C:\Cfg" and "ExpertMonitor.log" the result is "C:\Cfg\ExpertMonitor.log"; with "C:\Cfg\" no
// second backslash is added.
CString ConfigFile(LPCTSTR lpszName) {
    CString folder;
    if (CAppServices* pApp = AppServices())
        pApp->GetConfigPath(folder);
    // IsEmpty is tested first because indexing the last character of an empty string would be out
    // of range.
    if (!folder.IsEmpty() && folder[folder.GetLength() - 1] != _T('\\'))
        folder += _T('\\');
    return folder + lpszName;
}

} // namespace

BEGIN_MESSAGE_MAP(CExpertMonitor, CExpertPage)
ON_BN_CLICKED(IDC_AUTO_BACKUP_START, OnMStart)
ON_BN_CLICKED(IDC_AUTO_BACKUP_CLEAR, OnClearLogs)
ON_BN_CLICKED(IDC_AUTO_BACKUP_SAVE_AS, OnSaveAs)
ON_BN_CLICKED(IDC_AUTO_BACKUP_OPTIONS, OnOptions)
ON_CBN_SELCHANGE(IDC_AUTO_BACKUP_DEST, OnSelChangeDest)
ON_WM_TIMER()
ON_MESSAGE(WM_DRIVE_NOTIFY, OnDestinationNotice)
ON_MESSAGE(WM_TREE_CHECK_CHANGED, OnCheckChanged)
ON_MESSAGE(WM_FILE_ACTION_QUERY, OnFileActionQuery)
ON_MESSAGE(WM_MONITOR_PROMPT, OnPromptDialog)
ON_MESSAGE(WM_MONITOR_SYNCHRONISE, OnSynchronise)
ON_MESSAGE(WM_MONITOR_ENABLE, OnMonitorEnable)
ON_MESSAGE(WM_DEST_SPACE_CHANGED, OnDestSpaceChanged)
ON_MESSAGE(WM_MONITOR_LOG_LINES, OnLogLines)
ON_MESSAGE(WM_MONITOR_ACTIVITY, OnActivityMsg)
ON_MESSAGE(WM_MONITOR_SPACE, OnSpaceMsg)
END_MESSAGE_MAP()

CExpertMonitor::CExpertMonitor(CWnd* pParentWnd) : CExpertPage(IDD, pParentWnd) {
    WCHAR user[256] = {};
    WCHAR computer[256] = {};
    DWORD dwUser = 256;
    DWORD dwComputer = 256;
    ::GetUserNameW(user, &dwUser);
    ::GetComputerNameW(computer, &dwComputer);
    // The "user@computer" text is handed to the CFileActionHandler that OnInitDialog creates.
    m_strUserComputer.Format(_T("%s@%s"), user, computer);
}

// Stops a monitor that is still present before the members its action thread uses are destroyed,
// then frees the drive icon.
CExpertMonitor::~CExpertMonitor() {
    if (m_pMonitor)
        StopMonitorAndWait();
    if (m_hDriveIcon)
        ::DestroyIcon(m_hDriveIcon);
}

void CExpertMonitor::RemoveRegistry() {
    // Deletes the page's settings key together with all its values.
    CPageSettings(kSubKey).RemoveKey();
}

CString CExpertMonitor::SelectionPath() const {
    // The tree's checked selection is saved here on each start and loaded again in OnInitDialog.
    return ConfigFile(_T("ExpertMonitorBackup.rpr"));
}

BOOL CExpertMonitor::OnInitDialog() {
    CExpertPage::OnInitDialog();
    // While this is TRUE, a start (such as the WM_MONITOR_ENABLE posted below) skips
    // SynchroniseAll; PostStartup clears it and decides on the synchronisation then.
    m_bStartupPending = TRUE;
    const CPageSettings settings(kSubKey);

    m_tree.SubclassDlgItem(IDC_AUTO_BACKUP_TREE, this);
    m_tree.InitTree(603, 130, 700, IDD, kTreeMonitor, FALSE);
    if (CBackManager* pManager = CBackManager::Get())
        pManager->FillMonitorTree(&m_tree);
    if (CAppServices* pApp = AppServices()) {
        CString filter;
        pApp->GetFilter(filter);
        m_tree.SetFilter(filter);
    }
    // Posted, so the root expands from the message queue after the tree has been filled.
    m_tree.PostMessage(WM_TREE_EXPAND_ROOT);

    // Each start of the program begins an empty Auto-Backup log. It keeps the newest entries of a run of days within
    // a bound, on disk as in memory (errors and warnings outlast the information entries), and the list shows the
    // newest of them.
    m_log.Init(ConfigFile(_T("ExpertMonitor.log")), ConfigFile(_T("~ExpertMonitor.log")), kLogEntries, FALSE);
    m_list.SubclassDlgItem(IDC_AUTO_BACKUP_LOG, this);
    m_log.AttachStandardListCtrl(&m_list);
    m_list.EnableLogTips(ShowLogTipsCallback, this);
    const struct {
        LPCTSTR name;
        DWORD dwDefault;
    } columns[] = {{_T("Column1Width"), 60}, {_T("Column2Width"), 97}, {_T("Column3Width"), 110}};
    // Each width starts at its default and is replaced only when ReadDword finds a stored value;
    // with nothing stored the widths are 60, 97 and 110.
    for (int i = 0; i < 3; ++i) {
        DWORD dwWidth = columns[i].dwDefault;
        settings.ReadDword(columns[i].name, dwWidth);
        m_list.SetColumnWidth(i, static_cast<int>(dwWidth));
    }

    SetDlgItemText(IDC_AUTO_BACKUP_START, LoadText(IDS_AUTO_BACKUP_START));
    SetStatus(IDS_SERVICE_STOP);

    // The log, activity and space hooks touch no window directly; they queue data or post messages
    // to the page's thread.
    CFileActionHandler::Hooks hooks;
    hooks.destinationDrive = [this] {
        CString drive;
        if (CAppServices* pApp = AppServices(); pApp && m_combo.GetCurSel() != CB_ERR)
            pApp->GetSelectedDrive(&m_combo, drive, nullptr, FALSE);
        return drive;
    };
    hooks.log = [this](int nType, const CString& strText, LPCTSTR lpszFile, int nLine) {
        QueueLogLine(nType, strText, lpszFile, nLine);
    };
    hooks.activity = [this](int nStart) {
        ::PostMessageW(m_hWnd, WM_MONITOR_ACTIVITY, static_cast<WPARAM>(nStart), 0);
    };
    // For example, changes on letters 3 and then 4 before a refresh: the exchange on 3 returns -1
    // and posts, the exchange on 4 only overwrites, and OnSpaceMsg then refreshes letter 4 and
    // puts back -1.
    hooks.destSpaceChanged = [this](int nLetter) {
        // One refresh for a run of changes: only the first change since the last refresh posts.
        if (m_nSpaceLetter.exchange(nLetter) == -1)
            ::PostMessageW(m_hWnd, WM_MONITOR_SPACE, 0, 0);
    };
    m_pHandler = std::make_unique<CFileActionHandler>(&m_tree, m_strUserComputer, std::move(hooks));
    m_pHandler->SetWindow(m_hWnd);

    // Registration happens only when an application object exists; m_bRegistered limits the
    // unregistration in DestroyWindow to this case.
    if (CAppServices* pApp = AppServices()) {
        if (CZentraManager* pManager = pApp->GetZentraManager())
            m_bRegistered = pManager->RegisterWindow(this, 0);
    }
    DWORD dwRunning = 0;
    settings.ReadDword(_T("Running"), dwRunning);
    // Any nonzero stored value counts as 1.
    m_nRunningSetting = dwRunning ? 1 : 0;
    m_combo.SubclassDlgItem(IDC_AUTO_BACKUP_DEST, this);
    // The destination must be loaded before RefreshDestination shows it. The start is posted only
    // if "Running" was set, something is checked and the stored destination was found, so it runs
    // after OnInitDialog returns.
    const BOOL bFound = LoadDestination(settings);
    m_tree.LoadSelection(SelectionPath());
    RefreshDestination();
    if (m_nRunningSetting && m_tree.HasCheckedItems() && bFound)
        PostMessage(WM_MONITOR_ENABLE, 1, 0);
    return TRUE;
}

BOOL CExpertMonitor::PreTranslateMessage(MSG* pMsg) {
    // Enter and Escape key presses are swallowed, so the dialog's default handling of these keys
    // never sees them.
    if (pMsg->message == WM_KEYDOWN && (pMsg->wParam == VK_RETURN || pMsg->wParam == VK_ESCAPE))
        return TRUE;
    return CExpertPage::PreTranslateMessage(pMsg);
}

void CExpertMonitor::SetStatus(UINT nStringId) {
    SetDlgItemText(IDC_AUTO_BACKUP_STATUS, LoadText(nStringId));
}

int CExpertMonitor::MessageBoxId(UINT nTextId, UINT nType, LPCTSTR lpszArg1, LPCTSTR lpszArg2) {
    return CDestinationBox::MessageBoxId(this, IDS_TAB_AUTO_BACKUP, nTextId, nType, lpszArg1, lpszArg2);
}

void CExpertMonitor::RefreshDestination() {
    CDestinationBox::Refresh(this, &m_combo, IDC_AUTO_BACKUP_DRIVE_ICON, IDC_AUTO_BACKUP_USED_BYTES, m_hDriveIcon);
}

void CExpertMonitor::OnSelChangeDest() {
    RefreshDestination();
}

LRESULT CExpertMonitor::OnDestSpaceChanged(WPARAM wParam, LPARAM) {
    CDestinationBox::OnSpaceChanged(this, &m_combo, static_cast<int>(wParam), IDC_AUTO_BACKUP_USED_BYTES);
    return 0;
}

LRESULT CExpertMonitor::OnSpaceMsg(WPARAM, LPARAM) {
    // Takes the latest letter and puts back -1, so the next space change posts again.
    NotifyDestSpaceChanged(m_nSpaceLetter.exchange(-1));
    return 0;
}

LRESULT CExpertMonitor::OnCheckChanged(WPARAM, LPARAM) {
    return 0;
}

LRESULT CExpertMonitor::OnFileActionQuery(WPARAM wParam, LPARAM lParam) {
    // With no handler the answer is 0, which FilterCallback turns into false.
    return m_pHandler ? m_pHandler->OnQuery(wParam, lParam) : 0;
}

// ---- Start and stop -----------------------------------------------------------------------------------------------

void CExpertMonitor::OnMStart() {
    OnMStartAction(TRUE);
}

void CExpertMonitor::OnMStartAction(BOOL bWrite) {
    // A running service is stopped. StopAutoBackup always returns TRUE, so the final status is
    // IDS_SERVICE_STOP. Killing the idle timer and calling SetActivity(0) makes the main window
    // hear the end of any open activity.
    if (m_bRunning) {
        SetStatus(IDS_SERVICE_STOPPING);
        SetStatus(StopAutoBackup(bWrite) ? IDS_SERVICE_STOP : IDS_SERVICE_START);
        KillTimer(kIdleTimer);
        SetActivity(0);
        return;
    }
    CString drive;
    // CheckStart validates the source and destination and returns the drive; on failure nothing
    // changes.
    if (!CDestinationBox::CheckStart(this, IDS_TAB_AUTO_BACKUP, IDS_AUTO_BACKUP_SOURCE, m_tree, &m_combo,
                                     m_strDestDrive, IDC_AUTO_BACKUP_DRIVE_ICON, IDC_AUTO_BACKUP_USED_BYTES,
                                     m_hDriveIcon, drive))
        return;
    SetStatus(IDS_SERVICE_STARTING);
    // The selection and destination are stored before the start, so a restart of the program can
    // resume with them.
    m_tree.SaveSelecton(SelectionPath(), nullptr);
    StoreDestination(CPageSettings(kSubKey), drive);
    SetStatus(StartAutoBackup(drive) ? IDS_SERVICE_START : IDS_SERVICE_STOP);
}

void CExpertMonitor::UpdateButtonAndControls() {
    // Re-enables the button that StartAutoBackup and StopAutoBackup disable; the tree and combo
    // stay locked while the service runs.
    GetDlgItem(IDC_AUTO_BACKUP_START)->EnableWindow(TRUE);
    SetDlgItemText(IDC_AUTO_BACKUP_START, LoadText(m_bRunning ? IDS_AUTO_BACKUP_STOP : IDS_AUTO_BACKUP_START));
    m_tree.EnableWindow(!m_bRunning);
    m_combo.EnableWindow(!m_bRunning);
}

BOOL CExpertMonitor::StartAutoBackup(LPCTSTR) {
    // The parameter is unused: the drives come from the tree.
    GetDlgItem(IDC_AUTO_BACKUP_START)->EnableWindow(FALSE);
    // The main window is looked up once and cached for SetActivity's notices.
    if (!m_hMainWnd) {
        if (CAppServices* pApp = AppServices(); pApp && pApp->GetMainDlg())
            m_hMainWnd = pApp->GetMainDlg()->GetSafeHwnd();
    }
    // One bit per drive letter, bit 0 for A, taken only from the root's checked or partial
    // children. For example, "d:\Data" gives 'd' & ~0x20 = 'D', which is bit 3, so dwDrives
    // becomes 0x8.
    DWORD dwDrives = 0;
    if (HTREEITEM hRoot = m_tree.GetRootItem()) {
        for (HTREEITEM h = m_tree.GetChildItem(hRoot); h; h = m_tree.GetNextSiblingItem(h)) {
            const UINT state = m_tree.GetCheckState(h);
            if (state != kStateChecked && state != kStatePartial)
                continue;
            auto* pData = reinterpret_cast<CShellItemData*>(m_tree.GetItemData(h));
            const CString path = pData ? pData->m_list.GetPath() : CString();
            if (path.GetLength() >= 2 && path[1] == _T(':')) {
                // Clearing 0x20 upper-cases an ASCII letter; the range test drops paths that start
                // with anything else.
                const TCHAR letter = static_cast<TCHAR>(path[0] & ~0x20);
                if (letter >= _T('A') && letter <= _T('Z'))
                    dwDrives |= 1u << (letter - _T('A'));
            }
        }
    }
    m_pMonitor = std::make_unique<CDirectoryMonitor>();
    m_pMonitor->SetDrives(dwDrives);
    const DWORD dwResult = m_pMonitor->StartMonitor(&FilterCallback, &ActionCallback, this);
    // A result of 0 is success; on failure the monitor is freed at once.
    const BOOL bStarted = dwResult == 0;
    if (!bStarted)
        m_pMonitor.reset();
    m_log.AddItemId(bStarted ? IDS_AUTO_BACKUP_STARTED : IDS_AUTO_BACKUP_START_FAILED, KOVRA_SOURCE_FILE, __LINE__,
                    bStarted ? CXMLLog::typeInformation : CXMLLog::typeError);
    // "Running" follows the outcome, so a failed start is not resumed at the next program start.
    m_nRunningSetting = bStarted ? 1 : 0;
    CPageSettings(kSubKey).WriteDword(_T("Running"), static_cast<DWORD>(m_nRunningSetting));
    m_bRunning = bStarted;
    UpdateButtonAndControls();
    // During start-up the synchronisation waits for PostStartup.
    if (m_bRunning && !m_bStartupPending)
        SynchroniseAll();
    return m_bRunning;
}

void CExpertMonitor::StopMonitorAndWait() {
    // A stop asked for while one is under way (by a message served during its wait) has nothing left to do: the
    // first one ends the monitor, and nothing may be freed under it.
    if (m_bStopping)
        return;
    m_bStopping = TRUE;
    if (m_pMonitor)
        m_pMonitor->StopMonitor();
    // A change the action thread is still mirroring ends first; it may still send to this thread meanwhile.
    while (m_nInCallback.load() != 0) {
        // PeekMessage lets messages sent by other threads be served while the queue is left
        // untouched, so the action thread is not left blocked on this thread; the 5 ms sleep keeps
        // the loop from spinning.
        MSG msg;
        ::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
        ::Sleep(5);
    }
    // The monitor is freed only once no callback is running.
    m_pMonitor.reset();
    // A change kept back for pairing is applied and a pending failure written, rather than lost.
    if (m_pHandler)
        m_pHandler->Finish();
    // Lines queued by the last callbacks reach the log before the stop completes.
    DrainLogLines();
    // Cleared so that a later stop can run again.
    m_bStopping = FALSE;
}

BOOL CExpertMonitor::StopAutoBackup(BOOL bWrite) {
    GetDlgItem(IDC_AUTO_BACKUP_START)->EnableWindow(FALSE);
    StopMonitorAndWait();
    m_bRunning = FALSE;
    m_log.AddItemId(IDS_AUTO_BACKUP_STOPPED, KOVRA_SOURCE_FILE, __LINE__, CXMLLog::typeInformation);
    // With bWrite FALSE "Running" keeps its value; EndService relies on this.
    if (bWrite) {
        m_nRunningSetting = 0;
        CPageSettings(kSubKey).WriteDword(_T("Running"), 0);
    }
    UpdateButtonAndControls();
    return TRUE;
}

// Returns 0 only when there is no application or no selected drive. Otherwise it returns 1, even
// when another progress dialog is already open and nothing runs.
int CExpertMonitor::SynchroniseAll() {
    CAppServices* pApp = AppServices();
    CString drive;
    if (!pApp || !pApp->GetSelectedDrive(&m_combo, drive, nullptr, FALSE))
        return 0;
    // The parent is the visible main dialog, else the expert window, else this page's topmost
    // non-child ancestor.
    CWnd* pParent = nullptr;
    if (CWnd* pMain = pApp->GetMainDlg(); pMain && ::IsWindow(pMain->GetSafeHwnd()) && pMain->IsWindowVisible())
        pParent = pMain;
    else if (CWnd* pExpert = pApp->GetExpertWnd(); pExpert && ::IsWindow(pExpert->GetSafeHwnd()))
        pParent = pExpert;
    if (!pParent) {
        pParent = this;
        while (pParent->GetParent() && (pParent->GetStyle() & WS_CHILD))
            pParent = pParent->GetParent();
    }
    // The parent's visibility is recorded before the modal dialog, so a parent that was hidden is
    // hidden again afterwards, unless it is this page.
    const BOOL bWasVisible = pParent->IsWindowVisible();
    const HWND hParent = pParent->GetSafeHwnd();
    CBackManager* pManager = CBackManager::Get();
    if (pManager && !pManager->HasProgressDlg()) {
        // Pending lines go into m_log first, so they come before the entries the progress dialog
        // writes there.
        DrainLogLines();
        INT_PTR nResult = 0;
        {
            CCopyProDlg progress(pParent);
            progress.m_pExternalTree = &m_tree;
            // For example, drive "E:" gives the destination "E:\".
            progress.m_strDestPath = drive + _T("\\");
            progress.m_nMode = 1;
            progress.m_strCaption = LoadText(IDS_AUTO_BACKUP_SYNCHRONIZING);
            progress.m_nFlags = CCopyProDlg::flagNoPowerOff | CCopyProDlg::flagCloseAtEnd | CCopyProDlg::flagEstimate;
            progress.m_pExternalLog = &m_log;
            nResult = progress.DoModal();
        }
        if (!bWasVisible && hParent != m_hWnd && ::IsWindow(hParent))
            ::ShowWindow(hParent, SW_HIDE);
        // A result of 2 or 3 stops the service and clears "Running".
        if (nResult == 2 || nResult == 3) {
            StopAutoBackup(TRUE);
            SetStatus(IDS_SERVICE_STOP);
        }
        // The drive's letter as an index: "E:" gives 'E' - 'A' = 4.
        NotifyDestSpaceChanged(static_cast<int>((drive[0] & ~0x20) - _T('A')));
    }
    return 1;
}

void CExpertMonitor::PostStartup(BOOL bAsk) {
    m_bStartupPending = FALSE;
    // There is nothing to resume when the service is not running or not wanted.
    if (!m_bRunning || !m_nRunningSetting)
        return;
    int nAnswer = IDYES;
    if (bAsk) {
        CString caption = LoadText(IDS_KOVRA);
        nAnswer =
            ::MessageBoxW(m_hWnd, LoadText(IDS_AUTO_BACKUP_RUN_CONFIGURED), caption, MB_YESNO | MB_ICONINFORMATION);
    }
    // Yes, or no question at all, posts the synchronisation; No stops the service and clears
    // "Running".
    if (nAnswer == IDYES)
        PostMessage(WM_MONITOR_SYNCHRONISE);
    else
        OnMStartAction(TRUE);
}

void CExpertMonitor::OnLastStartupStep(BOOL bNormalStart) {
    // After a normal start no question is asked.
    PostStartup(!bNormalStart);
}

LRESULT CExpertMonitor::OnSynchronise(WPARAM, LPARAM) {
    // Checked again because the setting may have changed between the post and this message.
    if (m_nRunningSetting)
        SynchroniseAll();
    return 0;
}

LRESULT CExpertMonitor::OnMonitorEnable(WPARAM wParam, LPARAM) {
    // wParam is the wanted state; the call toggles only on a mismatch, so wParam 1 while the
    // service runs does nothing.
    if ((wParam != 0) != (m_bRunning != FALSE))
        OnMStartAction(TRUE);
    return 0;
}

void CExpertMonitor::StopRunningJobs() {
    // The program is ending: the stop writes no log line and leaves "Running" as it is for the
    // next start.
    if (m_bRunning) {
        // The program ends: no log line, and "Running" stays for the next start.
        StopMonitorAndWait();
        m_bRunning = FALSE;
    }
}

// ---- The action thread's side -------------------------------------------------------------------------------------

int CExpertMonitor::FilterCallback(LPVOID lpUserData, FILE_ACTION_RECORD* pRecord) {
    // The parser thread waits for the page's thread to answer.
    auto* self = static_cast<CExpertMonitor*>(lpUserData);
    // SendMessage blocks the parser thread until the page answers; any nonzero answer becomes 1.
    return ::SendMessageW(self->m_hWnd, WM_FILE_ACTION_QUERY, kQueryFilter, reinterpret_cast<LPARAM>(pRecord)) != 0;
}

void CExpertMonitor::ActionCallback(LPVOID lpUserData, FILE_ACTION_RECORD* pRecord) {
    auto* self = static_cast<CExpertMonitor*>(lpUserData);
    // The count brackets the handler call, so StopMonitorAndWait waits for it. Without a handler
    // the record is destroyed here.
    ++self->m_nInCallback;
    if (self->m_pHandler)
        self->m_pHandler->OnFileAction(pRecord);
    else
        DestroyFileActionRecord(pRecord);
    --self->m_nInCallback;
}

void CExpertMonitor::QueueLogLine(int nType, const CString& strText, LPCTSTR lpszFile, int nLine) {
    bool bPost = false;
    {
        std::lock_guard lock(m_lineLock);
        // The file name is copied, so the queued line holds its own text.
        m_lines.push_back(LogLine{nType, strText, lpszFile ? CString(lpszFile) : CString(), nLine});
        // Only the first line since the last drain posts. DrainLogLines resets the flag under the
        // same lock, so a line queued after the swap posts again.
        if (!m_bLinesPosted)
            bPost = m_bLinesPosted = true;
    }
    if (bPost)
        ::PostMessageW(m_hWnd, WM_MONITOR_LOG_LINES, 0, 0);
}

void CExpertMonitor::DrainLogLines() {
    std::deque<LogLine> lines;
    {
        std::lock_guard lock(m_lineLock);
        // The swap happens under the lock, and AddItem runs outside it, so the action thread is
        // not held up while lines enter the log.
        lines.swap(m_lines);
        m_bLinesPosted = false;
    }
    for (const LogLine& line : lines)
        m_log.AddItem(line.strText, line.strFile, line.nLine, line.nType);
}

LRESULT CExpertMonitor::OnLogLines(WPARAM, LPARAM) {
    DrainLogLines();
    return 0;
}

LRESULT CExpertMonitor::OnActivityMsg(WPARAM wParam, LPARAM) {
    // A start kills the idle timer, which cancels an end that is still pending; SetActivity runs
    // only on a change of state.
    if (wParam) {
        KillTimer(kIdleTimer);
        if (!m_bActive)
            SetActivity(1);
    } else if (m_bActive) {
        // A run of changes shows as one activity: it ends once the next change is some time in coming.
        SetTimer(kIdleTimer, kIdleDelayMs, nullptr);
    }
    return 0;
}

void CExpertMonitor::OnTimer(UINT_PTR nIDEvent) {
    // Timers other than the idle one go to Default.
    if (nIDEvent != kIdleTimer) {
        Default();
        return;
    }
    KillTimer(kIdleTimer);
    SetActivity(0);
}

void CExpertMonitor::SetActivity(int nStart) {
    // The earlier state is kept so the main window is told only when the state actually changes.
    const BOOL bWasActive = m_bActive;
    m_bActive = nStart != 0;
    if (nStart)
        SetStatus(IDS_AUTO_BACKUP_SYNCHRONIZING);
    else
        SetStatus(m_bRunning ? IDS_SERVICE_START : IDS_SERVICE_STOP);
    // The main menu counts activities: it hears each start once and its end once.
    if (bWasActive != m_bActive && m_hMainWnd && ::IsWindow(m_hMainWnd))
        ::SendMessageW(m_hMainWnd, WM_ACTIVITY, 1, nStart ? 1 : 0);
}

int CExpertMonitor::FlushLog() {
    // Returns whatever SaveInBackground returns.
    DrainLogLines();
    // The log's own writer saves it: this thread answers the monitor's questions meanwhile, however long the file
    // takes.
    return m_log.SaveInBackground();
}

// ---- Drives ---------------------------------------------------------------------------------------------------------

const CExpertPage::ServicePrompts* CExpertMonitor::GetServicePrompts() const {
    // Static, so the returned pointer stays valid after the call.
    static constexpr ServicePrompts prompts{WM_MONITOR_PROMPT, IDS_AUTO_BACKUP_DEST_FOUND, IDS_AUTO_BACKUP_DEST_GONE};
    return &prompts;
}

void CExpertMonitor::ResumeService() {
    // Posted; OnMonitorEnable ignores it if the service is already running.
    PostMessage(WM_MONITOR_ENABLE, 1, 0);
}

void CExpertMonitor::EndService() {
    // The stop does not write "Running"; m_nRunningSetting is then set back to 1, so the service
    // still counts as wanted.
    OnMStartAction(FALSE);
    m_nRunningSetting = 1;
}

LRESULT CExpertMonitor::OnPromptDialog(WPARAM wParam, LPARAM) {
    // wParam selects the prompt; any other value is ignored.
    if (wParam == IDS_AUTO_BACKUP_DEST_FOUND) {
        if (MessageBoxId(IDS_AUTO_BACKUP_DEST_FOUND, MB_YESNO | MB_ICONINFORMATION) == IDYES)
            OnMStartAction(TRUE);
    } else if (wParam == IDS_AUTO_BACKUP_DEST_GONE) {
        MessageBoxId(IDS_AUTO_BACKUP_DEST_GONE, MB_OK | MB_ICONEXCLAMATION);
        if (CAppServices* pApp = AppServices())
            pApp->Log(LoadText(IDS_AUTO_BACKUP_DEST_GONE), KOVRA_SOURCE_FILE, __LINE__, CXMLLog::typeWarning);
    }
    return 0;
}

// ---- The log's buttons ----------------------------------------------------------------------------------------------

void CExpertMonitor::OnClearLogs() {
    if (MessageBoxId(IDS_CONFIRM_CLEAR_LOGS, MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    // Pending lines are drained first, so Clear removes them too and they cannot reappear
    // afterwards.
    DrainLogLines();
    m_log.Clear();
}

void CExpertMonitor::OnSaveAs() {
    // While TRUE, IsBusy reports the page as busy.
    m_bModalOpen = TRUE;
    CFileDialog dlg(FALSE, _T("log"), nullptr, OFN_HIDEREADONLY, _T("Log Files(*.log)|*.log||"), this);
    if (dlg.DoModal() == IDOK) {
        // Drained first, so the export holds every line queued so far.
        DrainLogLines();
        m_log.Export(dlg.GetPathName());
    }
    m_bModalOpen = FALSE;
}

void CExpertMonitor::OnOptions() {
    m_bModalOpen = TRUE;
    CLogFilterDlg dlg(this);
    dlg.SetViewMask(m_log.GetTypeMask());
    if (dlg.DoModal() == IDOK) {
        DrainLogLines();
        // The mask is stored at once; DestroyWindow stores it again.
        m_log.SetTypeMask(dlg.GetViewMask(), TRUE);
        CPageSettings(kSubKey).WriteDword(_T("LogListMask"), static_cast<DWORD>(dlg.GetViewMask()));
    }
    m_bModalOpen = FALSE;
}

BOOL CExpertMonitor::DestroyWindow() {
    const CPageSettings settings(kSubKey);
    // Widths and mask are saved only while the list exists.
    if (m_list.m_hWnd) {
        const LPCTSTR names[] = {_T("Column1Width"), _T("Column2Width"), _T("Column3Width")};
        for (int i = 0; i < 3; ++i)
            settings.WriteDword(names[i], static_cast<DWORD>(m_list.GetColumnWidth(i)));
        settings.WriteDword(_T("LogListMask"), static_cast<DWORD>(m_log.GetTypeMask()));
    }
    // A running service stops here without a log line and without touching "Running", so the next
    // program start resumes it.
    if (m_bRunning) {
        // No log line and "Running" untouched, so that the next program start resumes.
        StopMonitorAndWait();
        m_bRunning = FALSE;
    }
    // The handler finishes even when the service was not running, so a change kept back for
    // pairing or a pending failure is not lost.
    if (m_pHandler)
        m_pHandler->Finish();
    DrainLogLines();
    // The log is saved before the list is detached and before the window is destroyed.
    m_log.Save(0);
    m_log.DetachListCtrl();
    if (m_bRegistered) {
        if (CAppServices* pApp = AppServices(); pApp && pApp->GetZentraManager())
            pApp->GetZentraManager()->UnregisterWindow(this);
        m_bRegistered = FALSE;
    }
    return CExpertPage::DestroyWindow();
}
