/*
 * Hosts the expert-mode hub: a tab control whose five pages are built from kTabs on a zero-delay
 * timer after OnInitDialog, with each tab's item data pointing at the page that m_apPages owns.
 * Drive events from the Zentra manager and shell change notifications arrive as window messages.
 * They are passed on to the pages, to Explorer's per-letter drive entries under
 * HKEY_LOCAL_MACHINE, and to the secure-disk dialogs. Start-up is a chain of posted messages:
 * ScanSecureDrives marks each enclosure disk pending, each WM_OPEN_SECURE_DISK answers with
 * WM_DISK_STEP_DONE, and the last answer leads to WM_LAST_STARTUP_STEP for the System and
 * Auto-Backup pages. Closing only hides the window; ConfirmExit stops the pages' counts, and
 * OnPageJobEnded ends the main dialog once both have reported.
 */
#include "workflows/ExpertModeDlg.h"

#include "app/AboutDlg.h"
#include "app/AppServices.h"
#include "app/LogTipsDlg.h"
#include "app/LogViewDlg.h"
#include "app/Utility.h"
#include "engine/BackManager.h"
#include "engine/CopyProDlg.h"
#include "engine/ItemIDList.h"
#include "engine/ShellTreeCtrl.h"
#include "storage/AutoMountSecureDlg.h"
#include "storage/SecureSetting.h"
#include "storage/SelectNasDlg.h"
#include "storage/SysManMountDlg.h"
#include "storage/ZentraManager.h"
#include "storage/ZentraObj.h"
#include "workflows/BackupWizard.h"
#include "workflows/ExpertBackup.h"
#include "workflows/ExpertMonitor.h"
#include "workflows/ExpertRestore.h"
#include "workflows/ExpertSchedule.h"
#include "workflows/ExpertSystemSetting.h"

#include "resources/KovraIds.h"

#include "platform/afx/DataExchange.h"
#include "platform/afx/FileDialog.h"
#include "platform/afx/ModuleState.h"
#include "platform/afx/WinApp.h"
#include "platform/base/module.h"
#include "platform/base/thread.h"
#include "platform/gdi/wingdi.h"
#include "platform/registry/registry.h"
#include "platform/shell/changenotify.h"
#include "platform/system/sysinfo.h"
#include "platform/ui/menu.h"
#include "platform/ui/message.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/window.h"

#include <vector>

IMPLEMENT_DYNAMIC(CExpertModeDlg, CDialog)

namespace {

// Set with a zero interval in OnInitDialog; OnTimer kills it on its first tick, so the start-up it
// triggers runs a single time.
constexpr UINT_PTR kStartupTimer = 900;
// Private messages of this window; drive and shell events become these, and the start-up steps
// post them to this window so each step runs after the previous handler has returned.
constexpr UINT WM_SHELL_CHANGE = WM_USER + 317;
constexpr UINT WM_SHOW_CURRENT_DIALOG = WM_USER + 318;
constexpr UINT WM_DISK_STEP_DONE = WM_USER + 319;
constexpr UINT WM_LAST_STARTUP_STEP = WM_USER + 320;
// Handled by OnPageJobEnded, which reads the reporting page's template id (IDD_EXPERT_BACKUP or
// IDD_EXPERT_RESTORE) from wParam.
constexpr UINT WM_PAGE_JOB_ENDED = WM_USER + 3112;
constexpr UINT WM_OPEN_SECURE_DISK = WM_USER + 3113;
constexpr UINT WM_REFRESH_RESTORE_SOURCES = WM_USER + 3114;
constexpr UINT WM_QUERY_ENCLOSURE = WM_USER + 3116;
constexpr UINT IDI_KOVRA = 100;
constexpr UINT IDB_BACKGROUND = 608;
// System-menu command id: 16 is 0x10, whose low four bits are clear, so it survives the nID &
// 0xFFF0 mask in OnSysCommand and stays apart from the SC_ values, which lie at 0xF000 and above.
constexpr UINT IDM_ABOUTBOX = 16;
// SetExplorerDriveIcon writes <key>\<letter>\DefaultIcon and <key>\<letter>\DefaultLabel under
// HKEY_LOCAL_MACHINE, where Explorer reads a per-letter picture and label.
constexpr LPCTSTR kDriveIconsKey = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\DriveIcons";
constexpr LPCTSTR kLogFilter = u"Kovra selection files (*.log)|*.log|All files (*.*)|*.*||";
constexpr const char16_t* kBackgroundFile = u"bg_expert.bmp";
// wParam values for the two WM_SETICON calls in OnInitDialog.
constexpr WPARAM ICON_SMALL = 0;
constexpr WPARAM ICON_BIG = 1;
// Where a page stands in the dialog, in pixels: below the tabs.
constexpr int kPageLeft = 1;
constexpr int kPageTop = 98;

// Factory stored in ExpertTab::pfnNewPage; the page comes back as its base type, and the caller
// (m_apPages) owns it.
template <class TPage> std::unique_ptr<CExpertPage> NewPage() {
    return std::make_unique<TPage>();
}

// A tab of the dialog: its text, its page's template, its image and how its page is made.
struct ExpertTab {
    UINT nTextId;
    UINT nDialogId;
    UINT nIconId;
    // Null leaves the tab without a page: NewPage returns null, and the tab is inserted with null
    // item data.
    std::unique_ptr<CExpertPage> (*pfnNewPage)();
};

// The page list, in the tabs' visible order. A page joins by naming its class here (NewPage<CExpertFoo>); a tab
// without one stays empty.
const ExpertTab kTabs[CExpertModeDlg::kPageCount] = {
    {IDS_TAB_AUTO_BACKUP, IDD_EXPERT_AUTO_BACKUP, IDI_TAB_AUTO_BACKUP, NewPage<CExpertMonitor>}, // "Auto-Backup"
    {IDS_TAB_SCHEDULE, IDD_EXPERT_SCHEDULE, IDI_TAB_SCHEDULE, NewPage<CExpertSchedule>},         // "Schedule Backup"
    {IDS_TAB_INSTANT_BACKUP, IDD_EXPERT_BACKUP, IDI_TAB_INSTANT_BACKUP, NewPage<CExpertBackup>}, // "Instant Backup"
    {IDS_TAB_INSTANT_RESTORE, IDD_EXPERT_RESTORE, IDI_TAB_INSTANT_RESTORE,
     NewPage<CExpertRestore>},                                                          // "Instant Restore"
    {IDS_TAB_SYSTEM, IDD_EXPERT_SYSTEM, IDI_TAB_SYSTEM, NewPage<CExpertSystemSetting>}, // "System"
};

// The order in which the pages are built; each tab goes in front of those before it.
constexpr int kBuildOrder[] = {CExpertModeDlg::kSystemTab, CExpertModeDlg::kInstantRestoreTab,
                               CExpertModeDlg::kInstantBackupTab, CExpertModeDlg::kScheduleTab,
                               CExpertModeDlg::kAutoBackupTab};
// The dialog's own settings under the settings root: the page shown last, the log tips' reminder.
constexpr LPCTSTR kExpertKey = u"Expert";
// The order in which they are destroyed.
constexpr int kDestroyOrder[] = {CExpertModeDlg::kInstantRestoreTab, CExpertModeDlg::kInstantBackupTab,
                                 CExpertModeDlg::kAutoBackupTab, CExpertModeDlg::kScheduleTab,
                                 CExpertModeDlg::kSystemTab};

// The system event log; without the application object there is nothing to log, and the call does nothing.
void LogText(const CString& strText, int nType, int nLine = 0) {
    if (CAppServices* pApp = AppServices())
        pApp->Log(strText, KOVRA_SOURCE_FILE, nLine, nType);
}

// The default value of a key under HKEY_LOCAL_MACHINE; empty when there is none.
CString ReadDefaultValue(const CString& strKey) {
    HKEY hKey = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, strKey, 0, KEY_QUERY_VALUE, &hKey) != ERROR_SUCCESS)
        return CString();
    // The buffer is zeroed and the size passed leaves out its last WCHAR, so a value stored
    // without a terminator still ends in one: 2064 WCHARs are 4128 bytes, of which at most 4126
    // are filled.
    WCHAR value[2048 + 16] = {};
    DWORD dwType = 0;
    DWORD dwSize = sizeof value - sizeof(WCHAR);
    const LONG result = RegQueryValueExW(hKey, nullptr, nullptr, &dwType, reinterpret_cast<BYTE*>(value), &dwSize);
    RegCloseKey(hKey);
    // A missing value, one too long for the buffer (ERROR_MORE_DATA), or one of a non-string type
    // all read as empty, which callers treat as no entry of theirs.
    if (result != ERROR_SUCCESS || (dwType != REG_SZ && dwType != REG_EXPAND_SZ))
        return CString();
    return CString(value);
}

// Writes a key's default value under HKEY_LOCAL_MACHINE, the key created when missing; the registry's answer.
LONG WriteDefaultValue(const CString& strKey, const CString& strValue) {
    HKEY hKey = nullptr;
    LONG result =
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, strKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &hKey,
                        nullptr);
    // When the key cannot be opened or created, the registry's error goes back unchanged so the
    // caller can log it.
    if (result != ERROR_SUCCESS)
        return result;
    // The size counts the terminating null: a 10-character value is written as (10 + 1) * 2 = 22
    // bytes.
    result = RegSetValueExW(hKey, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(strValue.GetString()),
                            static_cast<DWORD>((strValue.GetLength() + 1) * sizeof(WCHAR)));
    RegCloseKey(hKey);
    return result;
}

} // namespace

BEGIN_MESSAGE_MAP(CExpertModeDlg, CDialog)
ON_WM_TIMER()
ON_WM_SYSCOMMAND()
ON_WM_SHOWWINDOW()
ON_WM_ENDSESSION()
ON_WM_DESTROY()
ON_WM_HELPINFO()
ON_BN_CLICKED(IDC_EXPERT_CLOSE, OnClose)
ON_BN_CLICKED(IDC_EXPERT_MAIN_MENU, OnMainMenu)
ON_BN_CLICKED(IDC_EXPERT_LOAD_LOG, OnLoadLog)
ON_BN_CLICKED(IDC_EXPERT_MOUNT_NAS, OnMountNasShare)
ON_NOTIFY(TCN_SELCHANGING, IDC_EXPERT_TAB, OnTabChanging)
ON_NOTIFY(TCN_SELCHANGE, IDC_EXPERT_TAB, OnTabChange)
ON_MESSAGE(WM_SHOW_CURRENT_DIALOG, OnShowCurrentDialog)
ON_MESSAGE(WM_DISK_STEP_DONE, OnDiskStepDone)
ON_MESSAGE(WM_LAST_STARTUP_STEP, OnLastStartupStep)
ON_MESSAGE(WM_PAGE_JOB_ENDED, OnPageJobEnded)
ON_MESSAGE(WM_REFRESH_RESTORE_SOURCES, OnRefreshRestoreSources)
ON_MESSAGE(WM_QUERY_ENCLOSURE, OnQueryEnclosure)
ON_MESSAGE(WM_OPEN_SECURE_DISK, OnOpenSecureDisk)
ON_MESSAGE(WM_DRIVE_NOTIFY, OnDriveNotify)
ON_MESSAGE(WM_SHELL_CHANGE, OnShellNotify)
END_MESSAGE_MAP()

CExpertModeDlg::CExpertModeDlg() : CDialog(IDD, nullptr) {
    // A missing icon leaves m_hIcon null, and OnInitDialog then sets no window icon.
    m_hIcon = ::LoadIconW(AfxGetResourceHandle(), MAKEINTRESOURCEW(IDI_KOVRA));
}

CExpertModeDlg::~CExpertModeDlg() {
    // The pages are child windows; a dialog destroyed without its WM_DESTROY still must not leave them behind.
    for (auto& pPage : m_apPages)
        if (pPage && pPage->GetSafeHwnd())
            pPage->DestroyWindow();
    // The module loaded by RegisterShellNotify stays loaded for the dialog's whole life and is
    // released only here.
    if (m_hShell32)
        ::FreeLibrary(m_hShell32);
}

BOOL CExpertModeDlg::Create() {
    return CDialog::Create(IDD, nullptr);
}

void CExpertModeDlg::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    // Subclasses the tab control, so m_tab is usable by the time the start-up timer fires.
    DDX_Control(pDX, IDC_EXPERT_TAB, m_tab);
}

BOOL CExpertModeDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    CString strAbout;
    strAbout.LoadString(IDS_ABOUT_MENU_ITEM);
    // An empty string resource adds neither the separator nor the menu item.
    if (!strAbout.IsEmpty()) {
        if (HMENU hSysMenu = ::GetSystemMenu(m_hWnd, FALSE)) {
            ::AppendMenuW(hSysMenu, MF_SEPARATOR, 0, nullptr);
            ::AppendMenuW(hSysMenu, MF_STRING, IDM_ABOUTBOX, strAbout);
        }
    }
    if (m_hIcon) {
        SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
        SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));
    }
    // The banner comes from the program's folder, never from wherever the program was started.
    if (m_picture.ReplaceStatic(GetDlgItem(IDC_EXPERT_BACKGROUND))) {
        CString strFolder;
        BOOL bLoaded = FALSE;
        // The folder is used as a prefix for the file name; the resource bitmap is the fallback
        // when the folder is unknown or the file does not load.
        if (GetExeFolder(strFolder))
            bLoaded = m_picture.LoadBitmapFile(strFolder + kBackgroundFile);
        if (!bLoaded)
            m_picture.LoadBitmap(IDB_BACKGROUND);
    }
    // The template keeps "Mount NAS Share" hidden; a network share can only become a backup destination through
    // it, so it is shown.
    if (CWnd* pMountNas = GetDlgItem(IDC_EXPERT_MOUNT_NAS))
        pMountNas->ShowWindow(SW_SHOW);
    // GetVersion keeps the major version in the low byte and the minor in the next one: a low word
    // of 0x0005 gives major 5 and minor 0, the case for which InitPages inserts tabs without
    // images.
    m_dwVersion = ::GetVersion();
    m_dwMajorVersion = LOBYTE(LOWORD(m_dwVersion));
    m_dwMinorVersion = HIBYTE(LOWORD(m_dwVersion));
    // Building the pages is left to OnTimer, so OnInitDialog returns first and the pages are made
    // once the message loop gets to the timer.
    SetTimer(kStartupTimer, 0, nullptr);
    return TRUE;
}

void CExpertModeDlg::OnTimer(UINT_PTR nIDEvent) {
    // Any other timer id gets the default handling.
    if (nIDEvent != kStartupTimer) {
        Default();
        return;
    }
    // Killed before anything else, so the one-shot start-up cannot run again on a later tick.
    KillTimer(kStartupTimer);
    InitPages();
    CString strFilter;
    if (CAppServices* pApp = AppServices())
        pApp->GetFilter(strFilter);
    // Every source tree gets the application's saved filter and is reloaded; without the
    // application object the filter is empty.
    ApplyFilter(strFilter, TRUE);
    // Set only after InitPages returns, so this first InitPages skips ScanSecureDrives; later
    // calls see it set and keep the existing image list.
    m_bInitialized = TRUE;
}

void CExpertModeDlg::InitPages() {
    // Registered with the Zentra manager here and unregistered in DestroyPages.
    if (CZentraManager* pManager = AppZentraManager())
        pManager->RegisterWindow(this, 0);
    // Start-up is under way until OnDiskStepDone finds no disk pending; meanwhile OnOpenSecureDisk
    // reports each disk back.
    m_bStartup = TRUE;
    if (!m_bInitialized && !m_imageList.GetSafeHandle()) {
        // Images are added in kTabs order, so image n belongs to kTabs[n], and InsertItem can pass
        // the tab index as the image index.
        m_imageList.Create(16, 16, ILC_COLOR32, 0, 1);
        for (const ExpertTab& tab : kTabs)
            m_imageList.Add(::LoadIconW(AfxGetResourceHandle(), MAKEINTRESOURCEW(tab.nIconId)));
        m_tab.SetImageList(&m_imageList);
    }
    // Windows 2000 showed no pictures on the tabs.
    const BOOL bImages = !(m_dwMajorVersion == 5 && m_dwMinorVersion == 0);
    // Items are inserted only into an empty control; DestroyPages empties it, so a rebuild after
    // it inserts them afresh with the new page pointers.
    const BOOL bNewTabs = m_tab.GetItemCount() == 0;
    // Each item goes in at position 0, so building in reverse leaves the tabs in kTabs order:
    // System, inserted first, ends last, and Auto-Backup, inserted last, ends at position 0.
    // PageOfTab (by position) and GetPage (by kTabs index) therefore find the same page for the
    // same number.
    for (int nTab : kBuildOrder) {
        const ExpertTab& tab = kTabs[nTab];
        std::unique_ptr<CExpertPage>& pPage = m_apPages[nTab];
        // A page already made is reused; a tab without a factory stays null.
        if (!pPage)
            pPage = NewPage(nTab);
        if (pPage && !pPage->GetSafeHwnd()) {
            // A page that fails to create is dropped, but its tab is still inserted with null item
            // data, so PageOfTab returns null for it.
            if (pPage->CreatePage(this)) {
                // Moved below the tabs at its template size, stripped of its border and hidden
                // until a tab shows it.
                pPage->SetWindowPos(nullptr, kPageLeft, kPageTop, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
                pPage->ModifyStyle(WS_BORDER, 0);
                pPage->ShowWindow(SW_HIDE);
            } else {
                pPage.reset();
            }
        }
        if (bNewTabs) {
            CString strText;
            strText.LoadString(tab.nTextId);
            m_tab.InsertItem(TCIF_TEXT | TCIF_PARAM | (bImages ? TCIF_IMAGE : 0), 0, strText, nTab,
                             reinterpret_cast<LPARAM>(pPage.get()));
        }
    }
    // The shell's changes below My Computer reach the pages.
    {
        const CItemIDList drives(0x0011 /* CSIDL_DRIVES */, nullptr);
        // An invalid item list passes null, which RegisterShellNotify logs as a failure after
        // dropping any earlier registration.
        RegisterShellNotify(TRUE, drives.IsValid() ? drives.Get() : nullptr);
    }
    // The System page first; then the tab the user had last.
    m_tab.SetCurSel(kSystemTab);
    for (int nTab = 0; nTab < kPageCount; ++nTab)
        if (CExpertPage* pPage = PageOfTab(nTab))
            pPage->ShowWindow(nTab == kSystemTab ? SW_SHOW : SW_HIDE);
    m_nPreviousTab = kSystemTab;

    HKEY hKey = nullptr;
    DWORD dwPage = 0;
    // CurPage counts as 0 when the key or the value is missing, or when the value is not a DWORD.
    if (OpenAppSettingsKey(kExpertKey, KEY_QUERY_VALUE, TRUE, &hKey)) {
        DWORD dwType = 0;
        DWORD dwSize = sizeof dwPage;
        if (RegQueryValueExW(hKey, u"CurPage", nullptr, &dwType, reinterpret_cast<BYTE*>(&dwPage), &dwSize) !=
                ERROR_SUCCESS ||
            dwType != REG_DWORD)
            dwPage = 0;
        RegCloseKey(hKey);
    }
    // The stored tab replaces System only when it is a valid position. DestroyPages saves
    // GetCurSel, so a saved -1 (no selection) comes back as 0xFFFFFFFF, casts to -1 and is
    // ignored.
    const int nStored = static_cast<int>(dwPage);
    const int nCurrent = m_tab.GetCurSel();
    if (nStored != nCurrent && nStored >= 0 && nStored < m_tab.GetItemCount() && nCurrent >= 0) {
        if (CExpertPage* pPage = PageOfTab(nCurrent))
            pPage->ShowWindow(SW_HIDE);
        m_tab.SetCurSel(nStored);
        if (CExpertPage* pPage = PageOfTab(nStored))
            pPage->ShowWindow(SW_SHOW);
        m_nPreviousTab = nStored;
    }
    // Only a rebuild after the first start-up scans the secure drives here, and not quietly.
    if (m_bInitialized)
        ScanSecureDrives(FALSE);
}

void CExpertModeDlg::DestroyPages() {
    // Shell notifications are dropped first, so OnShellNotify gets no new events while the pages
    // are freed.
    RegisterShellNotify(FALSE, nullptr);
    if (m_tab.GetSafeHwnd()) {
        HKEY hKey = nullptr;
        // The selected tab is saved while the control still exists, for InitPages to restore next
        // time.
        if (OpenAppSettingsKey(kExpertKey, KEY_SET_VALUE, TRUE, &hKey)) {
            const DWORD dwPage = static_cast<DWORD>(m_tab.GetCurSel());
            RegSetValueExW(hKey, u"CurPage", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dwPage), sizeof dwPage);
            RegCloseKey(hKey);
        }
    }
    // Each window is destroyed before its object is freed; the entry becomes null, so GetPage
    // returns null from here on.
    for (int nTab : kDestroyOrder) {
        std::unique_ptr<CExpertPage>& pPage = m_apPages[nTab];
        if (pPage && pPage->GetSafeHwnd())
            pPage->DestroyWindow();
        pPage.reset();
    }
    // The items' data point at the pages just freed, so the items go as well.
    if (m_tab.GetSafeHwnd())
        m_tab.DeleteAllItems();
    if (CZentraManager* pManager = AppZentraManager())
        pManager->UnregisterWindow(this);
}

std::unique_ptr<CExpertPage> CExpertModeDlg::NewPage(int nTab) {
    // Out-of-range indices and tabs without a factory give null.
    if (nTab < 0 || nTab >= kPageCount || !kTabs[nTab].pfnNewPage)
        return nullptr;
    return kTabs[nTab].pfnNewPage();
}

CExpertPage* CExpertModeDlg::PageOfTab(int nTab) const {
    // Reads the page pointer kept as the item data of the tab at this position. The result is null
    // before the control exists, for a negative or missing position, and for a tab whose page
    // failed.
    if (!m_tab.GetSafeHwnd() || nTab < 0)
        return nullptr;
    TCITEMW item{};
    item.mask = TCIF_PARAM;
    if (!m_tab.GetItem(nTab, &item))
        return nullptr;
    return reinterpret_cast<CExpertPage*>(item.lParam);
}

CExpertPage* CExpertModeDlg::GetPage(int nTab) const {
    // Looks the page up by kTabs index in the owning array, without the tab control.
    if (nTab < 0 || nTab >= kPageCount)
        return nullptr;
    return m_apPages[static_cast<size_t>(nTab)].get();
}

int CExpertModeDlg::GetCurrentTab() const {
    // -1 before the control exists or while nothing is selected.
    return m_tab.GetSafeHwnd() ? m_tab.GetCurSel() : -1;
}

void CExpertModeDlg::OnTabChanging(NMHDR*, LRESULT* pResult) {
    // Remembers the tab being left, so OnTabChange can hide that tab's page after the switch.
    m_nPreviousTab = m_tab.GetCurSel();
    *pResult = 0;
}

void CExpertModeDlg::OnTabChange(NMHDR*, LRESULT* pResult) {
    *pResult = 0;
    const int nTab = m_tab.GetCurSel();
    // A change that leaves no valid selection goes back to the previous tab.
    if (nTab < 0 || nTab >= m_tab.GetItemCount()) {
        m_tab.SetCurSel(m_nPreviousTab);
        return;
    }
    if (CExpertPage* pPage = PageOfTab(m_nPreviousTab))
        pPage->ShowWindow(SW_HIDE);
    if (CExpertPage* pPage = PageOfTab(nTab))
        pPage->ShowWindow(SW_SHOW);
}

void CExpertModeDlg::ShowPage(int nTab) {
    // Unlike OnTabChange, this hides every page, not just the previous tab's, so a stale
    // m_nPreviousTab cannot leave two pages shown.
    if (!m_tab.GetSafeHwnd() || nTab < 0 || nTab >= m_tab.GetItemCount())
        return;
    m_tab.SetCurSel(nTab);
    for (const auto& pPage : m_apPages)
        if (pPage && pPage->GetSafeHwnd())
            pPage->ShowWindow(SW_HIDE);
    if (CExpertPage* pPage = PageOfTab(nTab))
        pPage->ShowWindow(SW_SHOW);
    m_nPreviousTab = nTab;
}

void CExpertModeDlg::ScanSecureDrives(BOOL bQuiet) {
    // The quiet flag is restored on return; OnDriveNotify reads it when it posts
    // WM_SHOW_CURRENT_DIALOG, so the value in force at posting time counts.
    const BOOL bPreviousQuiet = m_bQuiet;
    m_bQuiet = bQuiet;
    // Every enclosure disk present gets its start-up step (the secure disk on it is opened); the start-up goes on
    // once each has reported.
    CZentraManager* pManager = AppZentraManager();
    // One bit per physical disk still to report. Example: enclosure disks 1 and 3 give 0b1010 =
    // 10; disk 1's WM_DISK_STEP_DONE leaves 8, and disk 3's leaves 0, which ends the start-up.
    m_dwPendingDisks = 0;
    if (pManager) {
        const DWORD dwDisks = pManager->GetPhysicalDrivesBitmap();
        for (int nDisk = 0; nDisk < 32; ++nDisk) {
            if (!(dwDisks & (1u << nDisk)) || !pManager->IsEnclosureDisk(nDisk))
                continue;
            m_dwPendingDisks |= 1u << nDisk;
            OnDriveNotify(DRIVE_NOTIFY_DISK_ADDED, nDisk);
        }
    }
    // With nothing pending, one step-done message is still posted with lParam 0; clearing bit 0 of
    // an empty mask leaves 0, so the start-up ends the same way.
    if (m_dwPendingDisks == 0)
        PostMessage(WM_DISK_STEP_DONE, 0, 0);
    // Explorer's pictures for the secure and public disks present.
    if (pManager) {
        const DWORD dwLetters = pManager->GetLogicalDrivesBitmap();
        // Bit n of the logical-drive map is letter 'A' + n; each present letter gets its Explorer
        // entries as if it had just arrived.
        for (int nLetter = 0; nLetter < DRIVE_MONITOR_LETTERS; ++nLetter)
            if (dwLetters & (1u << nLetter))
                OnDriveNotify(DRIVE_NOTIFY_VOLUME_ADDED, nLetter);
    }
    m_bQuiet = bPreviousQuiet;
}

LRESULT CExpertModeDlg::OnOpenSecureDisk(WPARAM, LPARAM lParam) {
    // lParam carries the physical disk number posted by OnDriveNotify.
    const int nDisk = static_cast<int>(lParam);
    CZentraManager* pManager = AppZentraManager();
    if (pManager && pManager->CanOpenSecurePartition(nDisk)) {
        CString strPassword;
        if (GetSecureSetting(&strPassword)) {
            // The remembered password opens it without a question.
            CAutoMountSecureDlg dlg(this);
            dlg.m_dwDiskNumber = static_cast<DWORD>(nDisk);
            dlg.m_strPassword = strPassword;
            dlg.DoModal();
        } else {
            CWnd* pMain = AppMainDlg();
            // The question is owned by the main menu dialog when that is the current dialog, and
            // by this hub otherwise.
            CWnd* pOwner = pMain && AppCurrentDialog() == pMain ? pMain : this;
            CString strText, strCaption;
            strText.LoadString(IDS_SECURE_DISK_FOUND);
            strCaption.LoadString(IDS_FIND_SECURE_DISK);
            if (::MessageBoxW(pOwner->GetSafeHwnd(), strText, strCaption, MB_YESNO | MB_ICONQUESTION) == IDYES) {
                CSysManMountDlg dlg(pOwner);
                dlg.DoModal();
            }
        }
    }
    // Reported whether the disk was opened, declined or unopenable, so each pending disk is
    // cleared whatever happened to it.
    if (m_bStartup)
        PostMessage(WM_DISK_STEP_DONE, 0, lParam);
    return 0;
}

LRESULT CExpertModeDlg::OnDriveNotify(WPARAM wParam, LPARAM lParam) {
    CZentraManager* pManager = AppZentraManager();
    if (!pManager)
        return 0;
    const int nIndex = static_cast<int>(lParam);
    // Volume events carry a letter index (0 for A); disk events carry a physical disk number, for
    // which the letter goes unused.
    const TCHAR cLetter = static_cast<TCHAR>(u'A' + nIndex);
    switch (wParam) {
    case DRIVE_NOTIFY_DISK_ADDED:
        if (pManager->IsEnclosureDisk(nIndex)) {
            // Posted, not sent: the secure disk is opened after this handler returns, and then the
            // current dialog is shown, or hidden during a quiet scan.
            PostMessage(WM_OPEN_SECURE_DISK, 0, lParam);
            PostMessage(WM_SHOW_CURRENT_DIALOG, m_bQuiet ? 0 : 1, 0);
        }
        break;
    case DRIVE_NOTIFY_VOLUME_ADDED:
        if (nIndex < 0 || nIndex >= DRIVE_MONITOR_LETTERS)
            break;
        // Secure volumes get icon index 1 and the secure label, public ones icon index 2 and the
        // public label; other volumes are left alone.
        if (pManager->IsSecureVolume(nIndex, TRUE))
            SetExplorerDriveIcon(cLetter, TRUE, FALSE);
        else if (pManager->IsPublicZentra(nIndex))
            SetExplorerDriveIcon(cLetter, TRUE, TRUE);
        break;
    case DRIVE_NOTIFY_DISK_REMOVED: {
        // Every secure disk opened on the medium that went is closed, not only the first.
        for (int nLetter = 0; nLetter < DRIVE_MONITOR_LETTERS; ++nLetter) {
            // Every letter is walked, since one physical disk may hold several opened secure
            // disks.
            CZentraObj* pObject = pManager->GetZentraObj(nLetter);
            if (pObject && pObject->IsOnPhysicalDisk(static_cast<DWORD>(nIndex)))
                pManager->CloseSecureDiskByIndex(nLetter);
        }
        CAppServices* pApp = AppServices();
        CBackManager* pBackManager = pApp ? pApp->GetBackManager() : nullptr;
        // The current dialog is hidden when an enclosure disk goes, except while the backup
        // manager has a progress dialog.
        if (pManager->IsEnclosureDisk(nIndex) && !(pBackManager && pBackManager->HasProgressDlg()))
            PostMessage(WM_SHOW_CURRENT_DIALOG, 0, 0);
        break;
    }
    case DRIVE_NOTIFY_VOLUME_REMOVED:
        if (nIndex >= 0 && nIndex < DRIVE_MONITOR_LETTERS)
            SetExplorerDriveIcon(cLetter, FALSE, FALSE);
        break;
    default:
        break;
    }
    return 0;
}

BOOL CExpertModeDlg::SetExplorerDriveIcon(TCHAR cLetter, BOOL bSet, BOOL bPublic) {
    // Example for letter E: the key is <DriveIcons>\E, with DefaultIcon and DefaultLabel below it,
    // each holding only a default value.
    const CString strLetterKey = CString(kDriveIconsKey) + u'\\' + cLetter;
    const CString strIconKey = strLetterKey + u"\\DefaultIcon";
    const CString strLabelKey = strLetterKey + u"\\DefaultLabel";
    WCHAR modulePath[2048 + 1] = {};
    ::GetModuleFileNameW(nullptr, modulePath, 2048);
    CString strPublic, strSecure;
    strPublic.LoadString(IDS_DRIVE_LABEL_PUBLIC);
    strSecure.LoadString(IDS_DRIVE_LABEL_SECURE);
    // Logs which entry could not be written or deleted, together with the registry's error, and
    // yields FALSE for the caller to return.
    auto refused = [cLetter](LPCTSTR lpszWhat, LONG result) {
        CString strText;
        strText.Format(u"%s, %d: Explorer's %s of drive %c: cannot be changed (error %d).", KOVRA_SOURCE_FILE,
                       __LINE__, lpszWhat, cLetter, static_cast<int>(result));
        LogText(strText, CXMLLog::typeWarning);
        return FALSE;
    };
    if (bSet) {
        // The value has the "path,index" form Explorer reads, with the program's path and index 2
        // for a public volume or 1 for a secure one.
        const CString strIcon = CString(modulePath) + (bPublic ? u",2" : u",1");
        if (const LONG result = WriteDefaultValue(strIconKey, strIcon); result != ERROR_SUCCESS)
            return refused(u"icon", result);
        // The label is written only after the icon, so a failed icon write leaves the label
        // untouched.
        if (const LONG result = WriteDefaultValue(strLabelKey, bPublic ? strPublic : strSecure);
            result != ERROR_SUCCESS)
            return refused(u"label", result);
        return TRUE;
    }
    // Only the program's own entries go: another program's picture for the letter stays.
    BOOL bDone = TRUE;
    // An icon counts as the program's only when its value begins with the program's path; an empty
    // path matches nothing.
    const CString strIcon = ReadDefaultValue(strIconKey);
    if (!strIcon.IsEmpty() && modulePath[0] && strIcon.Find(modulePath) == 0)
        if (const LONG result = RegDeleteKeyW(HKEY_LOCAL_MACHINE, strIconKey);
            result != ERROR_SUCCESS && result != ERROR_FILE_NOT_FOUND)
            bDone = refused(u"icon", result);
    const CString strLabel = ReadDefaultValue(strLabelKey);
    // A label counts as the program's only when it equals one of its two label strings exactly.
    if (!strLabel.IsEmpty() && (strLabel == strPublic || strLabel == strSecure))
        if (const LONG result = RegDeleteKeyW(HKEY_LOCAL_MACHINE, strLabelKey);
            result != ERROR_SUCCESS && result != ERROR_FILE_NOT_FOUND)
            bDone = refused(u"label", result);
    // The letter's key goes with its last entry (a key that still holds another's is refused and stays).
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, strLetterKey);
    // FALSE when an entry's delete failed; the letter key's own delete is not counted.
    return bDone;
}

BOOL CExpertModeDlg::RegisterShellNotify(BOOL bRegister, LPCITEMIDLIST pidl) {
    using RegisterFn = ULONG (*)(HWND, int, LONG, UINT, int, const SHChangeNotifyEntry*);
    using DeregisterFn = BOOL (*)(ULONG);
    auto failed = [](int nLine, LPCTSTR lpszFormat) {
        CString strText;
        strText.Format(lpszFormat, KOVRA_SOURCE_FILE, nLine);
        LogText(strText, CXMLLog::typeDebug, nLine);
        return FALSE;
    };
    // The shell module is loaded on first use and kept in m_hShell32 until the destructor frees
    // it.
    if (!m_hShell32)
        m_hShell32 = ::LoadLibraryW(u"SHELL32.DLL");
    if (!m_hShell32)
        return failed(__LINE__, u"%s, %d: Load shell32.dll failed.");
    // An earlier registration is always dropped first, so registering again replaces it, and a
    // FALSE call only unregisters.
    if (m_nShellNotifyId) {
        // Fetched by ordinal: GetProcAddress takes the ordinal in place of a name pointer.
        auto deregister = reinterpret_cast<DeregisterFn>(::GetProcAddress(m_hShell32, reinterpret_cast<LPCSTR>(4)));
        if (!deregister)
            return failed(__LINE__, u"%s, %d: Find SHChangeNotifyDeregister failed.");
        // The id is cleared before the call, so a failed deregistration is never tried again.
        const ULONG nId = m_nShellNotifyId;
        m_nShellNotifyId = 0;
        if (!deregister(nId))
            return failed(__LINE__, u"%s, %d: Run SHChangeNotifyDeregister failed.");
    }
    if (!bRegister)
        return TRUE;
    auto registerFn = reinterpret_cast<RegisterFn>(::GetProcAddress(m_hShell32, reinterpret_cast<LPCSTR>(2)));
    if (!registerFn)
        return failed(__LINE__, u"%s, %d: Find SHChangeNotifyRegister failed.");
    // Checked only after deregistration, so a null item list still removes the old registration
    // before failing.
    if (!pidl)
        return failed(__LINE__, u"%s, %d: Get desktop pidl failed.");
    // One entry, watched recursively (TRUE), for all events. Notifications arrive as
    // WM_SHELL_CHANGE, with wParam pointing at the item-list pair and lParam holding the event.
    const SHChangeNotifyEntry entry{pidl, TRUE};
    m_nShellNotifyId = registerFn(m_hWnd, SHCNRF_InterruptLevel | SHCNRF_ShellLevel | SHCNRF_RecursiveInterrupt,
                                  SHCNE_ALLEVENTS, WM_SHELL_CHANGE, 1, &entry);
    if (!m_nShellNotifyId)
        return failed(__LINE__, u"%s, %d: Run SHChangeNotifyRegister failed.");
    return TRUE;
}

LRESULT CExpertModeDlg::OnShellNotify(WPARAM wParam, LPARAM lParam) {
    // wParam points at the notification's two item lists; null means there is nothing to pass on.
    auto* pair = reinterpret_cast<LPITEMIDLIST*>(wParam);
    if (!pair)
        return 0;
    const CItemIDList first(pair[0]);
    // Events whose first item has no file-system path are ignored.
    if (first.GetPath().IsEmpty())
        return 0;
    const LONG lEvent = static_cast<LONG>(lParam);
    // The source trees first, then their pages; the restore page and an open wizard look for themselves.
    for (int nTab : {kInstantBackupTab, kScheduleTab, kAutoBackupTab}) {
        // The tree is updated before the page's own handler runs, so the page sees the tree
        // already changed.
        if (CExpertPage* pPage = GetPage(nTab)) {
            if (CShellTreeCtrl* pTree = pPage->GetSourceTree())
                pTree->ProcessShellNotify(lEvent, pair[0], pair[1]);
            pPage->OnShellNotify(lEvent, pair[0], pair[1]);
        }
    }
    if (CExpertPage* pRestore = GetPage(kInstantRestoreTab))
        pRestore->OnShellNotify(lEvent, pair[0], pair[1]);
    // m_pActiveWizard is passed the event only when it is a CBackupWizard.
    if (auto* pWizard = dynamic_cast<CBackupWizard*>(m_pActiveWizard))
        pWizard->OnShellNotify(lEvent, pair[0], pair[1]);
    return 0;
}

void CExpertModeDlg::OnMountNasShare() {
    // The connected drive letter is the whole result: nothing is read back.
    CSelectNasDlg dlg(this);
    dlg.DoModal();
}

void CExpertModeDlg::OnLoadLog() {
    // Only an existing file can be chosen, with .log as the default extension; cancelling ends
    // here.
    CFileDialog dlg(TRUE, u"log", u"*.log", OFN_FILEMUSTEXIST | OFN_HIDEREADONLY, kLogFilter, this);
    if (dlg.DoModal() != IDOK)
        return;
    CLogViewDlg viewer(this);
    viewer.SetLogPath(dlg.GetPathName());
    viewer.DoModal();
}

LRESULT CExpertModeDlg::OnDiskStepDone(WPARAM, LPARAM lParam) {
    // lParam is the disk number, masked to 0..31 so the shift stays in range: disk 3 clears 1 << 3
    // = 8 from the mask.
    m_dwPendingDisks &= ~(1u << (static_cast<DWORD>(lParam) & 31));
    // Other disks are still being opened; the start-up waits for their messages.
    if (m_dwPendingDisks)
        return 0;
    m_bStartup = FALSE;
    // An "otb" start runs the one-touch action once, through the System page, which answers with the last step;
    // without it the start-up ends here.
    LPTSTR lpszCommandLine = AfxGetApp() ? AfxGetApp()->m_lpCmdLine : nullptr;
    CExpertPage* pSystem = GetPage(kSystemTab);
    if (lpszCommandLine && pSystem && CAppServices::ConsumeSwitch(lpszCommandLine, u"otb")) {
        // The System page receives this window and the message it is to answer with,
        // WM_LAST_STARTUP_STEP, in wParam and lParam.
        pSystem->SendMessage(WM_USER + 1499, reinterpret_cast<WPARAM>(m_hWnd), WM_LAST_STARTUP_STEP);
        return 0;
    }
    // Sent synchronously with wParam 1, which both pages receive as true.
    SendMessage(WM_LAST_STARTUP_STEP, 1, 0);
    return 0;
}

LRESULT CExpertModeDlg::OnLastStartupStep(WPARAM wParam, LPARAM) {
    // The System page takes the later one-touch presses; Auto-Backup starts again.
    if (CExpertPage* pSystem = GetPage(kSystemTab))
        pSystem->OnLastStartupStep(wParam != 0);
    if (CExpertPage* pMonitor = GetPage(kAutoBackupTab))
        pMonitor->OnLastStartupStep(wParam != 0);
    return 0;
}

BOOL CExpertModeDlg::IsBusy() const {
    // TRUE as soon as one page is busy; pages never created count as idle.
    for (int nTab : {kInstantBackupTab, kInstantRestoreTab, kAutoBackupTab, kScheduleTab, kSystemTab})
        if (CExpertPage* pPage = GetPage(nTab); pPage && pPage->IsBusy())
            return TRUE;
    return FALSE;
}

BOOL CExpertModeDlg::EndProgressDialog() {
    // A copy-progress dialog still open (a run's summary waiting for Finish, or a run still copying) ends with the
    // program: the main loop cannot end while that dialog's own loop runs, and no one may be there to close it. A
    // finished run's dialog closes as Finish would; a running job is cancelled as at the end of the session, and its
    // dialog closes once the job has ended.
    CBackManager* pManager = CBackManager::Get();
    auto* pProgress = pManager ? dynamic_cast<CCopyProDlg*>(pManager->GetProgressDlg()) : nullptr;
    // FALSE when there is no live progress dialog, which lets OnEndSession go on to its other
    // checks.
    if (!pProgress || !::IsWindow(pProgress->GetSafeHwnd()))
        return FALSE;
    if (pProgress->IsFinished())
        pProgress->Close(IDOK);
    else
        pProgress->SendMessage(WM_ENDSESSION, TRUE, 0);
    return TRUE;
}

BOOL CExpertModeDlg::ConfirmExit() {
    CExpertPage* pSchedule = GetPage(kScheduleTab);
    CExpertPage* pMonitor = GetPage(kAutoBackupTab);
    // The question is asked only while a scheduled or automatic backup runs; Cancel returns FALSE
    // before anything is stopped.
    if ((pSchedule && pSchedule->IsRunning()) || (pMonitor && pMonitor->IsRunning())) {
        CString strText, strCaption;
        strText.LoadString(IDS_CONFIRM_EXIT);
        strCaption.LoadString(IDS_KOVRA);
        if (::MessageBoxW(m_hWnd, strText, strCaption, MB_OKCANCEL | MB_ICONINFORMATION) != IDOK)
            return FALSE;
    }
    EndProgressDialog();
    // The counts stop; each reports its end (WM_USER+3112).
    m_dwPendingStops = 0;
    if (CExpertPage* pBackup = GetPage(kInstantBackupTab); pBackup && pBackup->IsCounting()) {
        pBackup->StopCount(FALSE);
        m_dwPendingStops |= 1;
    }
    if (CExpertPage* pRestore = GetPage(kInstantRestoreTab); pRestore && pRestore->IsCounting()) {
        pRestore->StopCount(FALSE);
        m_dwPendingStops |= 2;
    }
    return TRUE;
}

LRESULT CExpertModeDlg::OnPageJobEnded(WPARAM wParam, LPARAM) {
    if (m_dwPendingStops == 0)
        return 0;
    // Any other template id clears nothing.
    if (wParam == IDD_EXPERT_BACKUP)
        m_dwPendingStops &= ~1u;
    else if (wParam == IDD_EXPERT_RESTORE)
        m_dwPendingStops &= ~2u;
    // The last count has stopped: the exit the user asked for goes on (once the main menu dialog exists).
    if (m_dwPendingStops == 0)
        if (CDialog* pMain = dynamic_cast<CDialog*>(AppMainDlg()); pMain && pMain->GetSafeHwnd())
            pMain->EndDialog(1);
    return 0;
}

void CExpertModeDlg::StopRunningJobs() {
    // Pages are stopped in the same order DestroyPages destroys them.
    for (int nTab : kDestroyOrder)
        if (CExpertPage* pPage = GetPage(nTab))
            pPage->StopRunningJobs();
}

int CExpertModeDlg::OnIdle(LONG) {
    // Idle time goes to the Auto-Backup page only; the return value is always 1.
    if (CExpertPage* pMonitor = GetPage(kAutoBackupTab))
        pMonitor->OnIdle();
    return 1;
}

void CExpertModeDlg::ReloadBackupSelection() {
    if (CExpertBackup* pBackup = GetBackupPage())
        pBackup->ReloadSelection();
}

void CExpertModeDlg::NotifyDestSpaceChanged(int nLetterIndex) {
    // Posted, so each live page handles the change after this call returns; the letter index
    // travels in wParam.
    for (int nTab : {kInstantBackupTab, kAutoBackupTab, kScheduleTab})
        if (CExpertPage* pPage = GetPage(nTab); pPage && pPage->GetSafeHwnd())
            pPage->PostMessage(WM_DEST_SPACE_CHANGED, static_cast<WPARAM>(nLetterIndex), 0);
}

void CExpertModeDlg::ApplyFilter(LPCTSTR lpszFilter, BOOL bReload) {
    // Every tree gets the filter before any reload starts, so no tree reloads while another still
    // holds the old filter.
    for (int nTab : {kInstantBackupTab, kAutoBackupTab, kScheduleTab, kInstantRestoreTab})
        if (CExpertPage* pPage = GetPage(nTab))
            if (CShellTreeCtrl* pTree = pPage->GetSourceTree())
                pTree->SetFilter(lpszFilter);
    if (!bReload)
        return;
    for (int nTab : {kInstantBackupTab, kAutoBackupTab, kScheduleTab, kInstantRestoreTab})
        if (CExpertPage* pPage = GetPage(nTab))
            if (CShellTreeCtrl* pTree = pPage->GetSourceTree())
                pTree->Reload(TRUE);
}

LRESULT CExpertModeDlg::OnRefreshRestoreSources(WPARAM, LPARAM lParam) {
    // lParam passes to the restore page unchanged.
    if (CExpertPage* pRestore = GetPage(kInstantRestoreTab))
        pRestore->OnRefreshSources(lParam);
    return 0;
}

int CExpertModeDlg::ShowLogTips() {
    HKEY hKey = nullptr;
    // Returns 1 without showing the tips when the settings key cannot be opened; otherwise it
    // returns the reminder state left by this call.
    if (!OpenAppSettingsKey(kExpertKey, KEY_QUERY_VALUE | KEY_SET_VALUE, FALSE, &hKey))
        return 1;
    DWORD dwRemind = 1;
    DWORD dwType = 0;
    DWORD dwSize = sizeof dwRemind;
    // A missing or non-DWORD TipsRemind counts as 1, so the tips show until the user turns them
    // off.
    if (RegQueryValueExW(hKey, u"TipsRemind", nullptr, &dwType, reinterpret_cast<BYTE*>(&dwRemind), &dwSize) !=
            ERROR_SUCCESS ||
        dwType != REG_DWORD)
        dwRemind = 1;
    if (dwRemind != 0) {
        CLogTipsDlg dlg;
        dlg.DoModal();
        // Ticking the don't-remind box stores 0; later calls then skip the dialog and return 0.
        dwRemind = dlg.m_bDontRemind ? 0 : 1;
        RegSetValueExW(hKey, u"TipsRemind", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dwRemind), sizeof dwRemind);
    }
    RegCloseKey(hKey);
    return static_cast<int>(dwRemind);
}

BOOL CExpertModeDlg::PreTranslateMessage(MSG* pMsg) {
    // Enter never ends the hub; Escape hides it as Close does, so that the program goes on in the tray.
    if (pMsg->message == WM_KEYDOWN && pMsg->wParam == VK_RETURN)
        return TRUE;
    if (pMsg->message == WM_KEYDOWN && pMsg->wParam == VK_ESCAPE) {
        SendMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
        return TRUE;
    }
    return CDialog::PreTranslateMessage(pMsg);
}

// A button or key that would end the dialog with IDOK does nothing.
void CExpertModeDlg::OnOK() {}

void CExpertModeDlg::OnCancel() {
    // Closing the window hides it; the program goes on in the tray.
    SendMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
}

void CExpertModeDlg::OnSysCommand(UINT nID, LPARAM) {
    // The system uses the low four bits of a command, so they are masked off before comparing.
    switch (nID & 0xFFF0) {
    case IDM_ABOUTBOX: {
        CAboutDlg about(this);
        about.DoModal();
        return;
    }
    case SC_MINIMIZE:
        // Recorded as the current dialog before it is minimized or hidden, so
        // WM_SHOW_CURRENT_DIALOG can bring this window back.
        AppSetCurrentDialog(this);
        ShowWindow(SW_MINIMIZE);
        return;
    case SC_CLOSE:
        AppSetCurrentDialog(this);
        ShowWindow(SW_HIDE);
        return;
    default:
        Default();
        return;
    }
}

BOOL CExpertModeDlg::OnHelpInfo(HELPINFO*) {
    // With no page, or a page whose template matches no tab, the topic is 0.
    CExpertPage* pPage = PageOfTab(GetCurrentTab());
    UINT nTopic = 0;
    for (const ExpertTab& tab : kTabs)
        if (pPage && pPage->m_nIDTemplate == tab.nDialogId)
            nTopic = tab.nDialogId;
    ShowHelpTopic(nTopic);
    return TRUE;
}

void CExpertModeDlg::OnDestroy() {
    // Pages go while this window and its tab control still exist, so the current tab can still be
    // saved.
    DestroyPages();
    Default();
}

void CExpertModeDlg::OnShowWindow(BOOL bShow, UINT) {
    if (bShow) {
        // The window being shown becomes the one that WM_SHOW_CURRENT_DIALOG acts on.
        AppSetCurrentDialog(this);
        SetFocus();
    }
    Default();
}

void CExpertModeDlg::OnEndSession(BOOL bEnding) {
    // A cancelled shutdown changes nothing.
    if (!bEnding) {
        Default();
        return;
    }
    // A copy-progress dialog's loop runs inside a handler of one of the pages: that dialog is ended, and this one
    // with its pages is destroyed by the program's shut-down once that loop has returned, never under it.
    if (EndProgressDialog())
        return;
    // The same for every other dialog whose loop runs inside a handler (a wizard, a message box, a page's own
    // dialogs), and for a page that waits for its work to end.
    if (EndNestedDialogs())
        return;
    // A page still waiting for its work keeps this window alive too.
    for (int nTab : kDestroyOrder)
        if (CExpertPage* pPage = GetPage(nTab); pPage && pPage->IsWaiting())
            return;
    // The main loop has already ended: the shut-down under way stops what runs and destroys this window itself
    // (its waits serve this message; destroying the pages here would free them under it).
    CWnd* pMain = AppMainDlg();
    // The window is destroyed here only while the main menu dialog still exists.
    if (!pMain || !::IsWindow(pMain->GetSafeHwnd()))
        return;
    DestroyWindow();
}

BOOL CExpertModeDlg::EndNestedDialogs() {
    // Windows are collected first and ended afterwards, so no modal loop is ended while the
    // enumeration still runs.
    struct Search {
        HWND hMain;
        DWORD dwThread;
        std::vector<HWND> found;
    } search{nullptr, ::GetCurrentThreadId(), {}};
    if (CWnd* pMain = AppMainDlg())
        search.hMain = pMain->GetSafeHwnd();
    ::EnumWindows(
        [](HWND hWnd, LPARAM lParam) -> BOOL {
            auto* s = reinterpret_cast<Search*>(lParam);
            DWORD dwProcess = 0;
            // Only top-level windows of this thread and process that sit in a modal loop are kept,
            // the main menu dialog excepted; GetWindowThreadProcessId returns the thread id and
            // fills in the process id.
            if (hWnd != s->hMain && ::GetWindowThreadProcessId(hWnd, &dwProcess) == s->dwThread &&
                dwProcess == ::GetCurrentProcessId() && platform::ui::IsInModalLoop(hWnd))
                s->found.push_back(hWnd);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    // Each loop ends with IDCANCEL, as if cancelled; a non-empty result tells OnEndSession to
    // leave destruction for later.
    for (HWND hWnd : search.found)
        platform::ui::EndModalLoop(hWnd, IDCANCEL);
    return !search.found.empty();
}

void CExpertModeDlg::OnClose() {
    // The Close button hides the window, as the caption's close box does.
    SendMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
}

void CExpertModeDlg::OnMainMenu() {
    if (CAppServices* pApp = AppServices()) {
        // The run mode is reset to 0 before the main menu is shown.
        pApp->WriteRunMode(0);
        pApp->ShowMainMenu();
    }
}

LRESULT CExpertModeDlg::OnShowCurrentDialog(WPARAM wParam, LPARAM) {
    // Acts on whichever dialog was recorded last, which may be this hub or the main menu.
    CWnd* pCurrent = AppCurrentDialog();
    if (!pCurrent || !::IsWindow(pCurrent->GetSafeHwnd()))
        return 0;
    // Only wParam 1 shows; any other value hides. SW_SHOW followed by SW_SHOWNORMAL also restores
    // a minimized window before it is brought to the front.
    if (wParam == 1) {
        pCurrent->ShowWindow(SW_SHOW);
        pCurrent->ShowWindow(SW_SHOWNORMAL);
        pCurrent->SetForegroundWindow();
    } else {
        pCurrent->ShowWindow(SW_HIDE);
    }
    return 0;
}

LRESULT CExpertModeDlg::OnQueryEnclosure(WPARAM, LPARAM) {
    if (CZentraManager* pManager = AppZentraManager())
        pManager->HasEnclosureDisk();
    return 0;
}

// The secure-disk settings live in CSecureSetting, and these members only forward to it;
// OnOpenSecureDisk uses GetSecureSetting to choose between opening with the remembered password
// and asking.
BOOL CExpertModeDlg::SetSecureSetting(BOOL bAutoMount, LPCTSTR lpszPassword) {
    return CSecureSetting::SetSecureSetting(bAutoMount, lpszPassword);
}

BOOL CExpertModeDlg::GetSecureSetting(CString* pPassword) {
    return CSecureSetting::GetSecureSetting(pPassword);
}

BOOL CExpertModeDlg::SetSecureQuestion(LPCTSTR lpszQuestion) {
    return CSecureSetting::SetSecureQuestion(lpszQuestion);
}

void CExpertModeDlg::GetSecureQuestion(CString& strQuestion, CComboBox* pCombo) {
    CSecureSetting::GetSecureQuestion(strQuestion, pCombo);
}
