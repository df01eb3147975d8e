/*
 * Runs the program's main menu window: it starts off screen, and a start-up timer waits for the
 * Expert Mode dialog before deciding from the start flags which dialog is shown and which is
 * recorded with the application as the current dialog. After that it answers the tray icon, the
 * tray menu and the four buttons. It also handles custom messages for activity, for showing or
 * hiding the current dialog and for enclosure checks. The instant wizards run inside button
 * handlers guarded by m_bWizardRunning, and m_pOpenWizard is the shared pointer through which the
 * tray and drive notices reach an open wizard.
 */
#include "kovra/VyxMainDlg.h"

#include "app/AboutDlg.h"
#include "app/Utility.h"
#include "engine/BackManager.h"
#include "kovra/BrannicApp.h"
#include "storage/ManageSecureDiskDlg.h"
#include "storage/ZentraManager.h"
#include "workflows/BackupWizard.h"
#include "workflows/ExpertModeDlg.h"

#include "resources/KovraIds.h"

#include "platform/afx/DC.h"
#include "platform/afx/ModuleState.h"
#include "platform/afx/PaintDC.h"
#include "platform/gdi/wingdi.h"
#include "platform/ui/msgbox.h"

#include <algorithm>
#include <iterator>

IMPLEMENT_DYNAMIC(VyxMainDlg, CTrayDialog)

namespace {

// Timer id of the start-up check, set with a zero delay in OnInitDialog and re-armed every 100 ms
// until the Expert Mode dialog is ready.
constexpr UINT_PTR kStartupTimer = 2300;
// Sent to report activity: wParam is the kind (1 backup, 2 restore) and a non-zero lParam means
// started; see SetActivity.
constexpr UINT WM_ACTIVITY = WM_USER + 1000;
// Its low four bits are zero, so OnSysCommand's mask of 0xFFF0 leaves it unchanged.
constexpr UINT IDM_ABOUTBOX = 0x0010;
constexpr UINT IDB_BACKGROUND = 604;
constexpr const char16_t* kBackgroundFile = u"bg_main.bmp";
// The buttons' pictures leave this colour out.
constexpr COLORREF kImageKey = RGB(255, 0, 255);
// wParam 1 shows the current dialog (or the open wizard), 0 hides it; posted by OnDriveNotify.
constexpr UINT WM_SHOW_CURRENT_DIALOG = WM_USER + 318;
constexpr UINT WM_QUERY_ENCLOSURE = WM_USER + 3116;
constexpr WPARAM ICON_SMALL = 0;
constexpr WPARAM ICON_BIG = 1;

constexpr UINT IDI_KOVRA = 100;
constexpr UINT IDR_TRAY_MENU = 32000;

constexpr UINT ID_TRAY_INSTANT_BACKUP = 32771;
constexpr UINT ID_TRAY_INSTANT_RESTORE = 32772;
constexpr UINT ID_TRAY_EXPERT_MODE = 32773;
constexpr UINT ID_TRAY_EXIT = 32774;
constexpr UINT ID_TRAY_MANAGE_SECURE_DISK = 32775;
constexpr UINT ID_TRAY_OPEN_KOVRA = 32776;

// The buttons, the string of their captions and their pictures.
constexpr struct {
    // Control id, string id of the caption, and bitmap id passed to SetBitmaps.
    int nButton;
    UINT nCaption;
    int nBitmap;
} kButtons[] = {
    {IDC_MAIN_INSTANT_BACKUP, IDS_MAIN_INSTANT_BACKUP, 548},
    {IDC_MAIN_INSTANT_RESTORE, IDS_MAIN_INSTANT_RESTORE, 549},
    {IDC_MAIN_EXPERT_MODE, IDS_MAIN_EXPERT_MODE, 550},
    {IDC_MAIN_SYSTEM_SETTINGS, IDS_MAIN_SYSTEM_SETTINGS, 555},
};

// The tray animation's icons while restores run, and while backups run.
constexpr UINT kRestoreIcons[] = {530, 531, 532, 529};
// Each array is added in order as the animation's frames.
constexpr UINT kBackupIcons[] = {527, 528, 525, 526};

// The tray menu's commands that wait while something runs.
constexpr UINT kBusyCommands[] = {ID_TRAY_INSTANT_BACKUP, ID_TRAY_INSTANT_RESTORE, ID_TRAY_EXPERT_MODE,
                                  ID_TRAY_MANAGE_SECURE_DISK, ID_TRAY_EXIT};

} // namespace

// The tray commands and the buttons share handlers; OnExpertMode answers both the tray item and
// its button.
BEGIN_MESSAGE_MAP(VyxMainDlg, CTrayDialog)
ON_WM_DESTROY()
ON_WM_TIMER()
ON_WM_SYSCOMMAND()
ON_WM_PAINT()
ON_WM_QUERYDRAGICON()
ON_WM_HELPINFO()
ON_MESSAGE(WM_ACTIVITY, OnActivity)
ON_WM_SHOWWINDOW()
ON_WM_QUERYENDSESSION()
ON_COMMAND(ID_TRAY_OPEN_KOVRA, OnOpenKovra)
ON_COMMAND(ID_TRAY_EXPERT_MODE, OnExpertMode)
ON_COMMAND(ID_TRAY_INSTANT_BACKUP, OnTrayInstantBackup)
ON_BN_CLICKED(IDC_MAIN_INSTANT_BACKUP, OnInstantBackupButton)
ON_COMMAND(ID_TRAY_INSTANT_RESTORE, OnTrayInstantRestore)
ON_BN_CLICKED(IDC_MAIN_INSTANT_RESTORE, OnInstantRestoreButton)
ON_COMMAND(ID_TRAY_EXIT, OnExit)
ON_COMMAND(ID_TRAY_MANAGE_SECURE_DISK, OnManageSecureDisk)
ON_BN_CLICKED(IDC_MAIN_EXPERT_MODE, OnExpertMode)
ON_BN_CLICKED(IDC_MAIN_SYSTEM_SETTINGS, OnSystemSettings)
ON_MESSAGE(WM_SHOW_CURRENT_DIALOG, OnShowCurrentDialog)
ON_MESSAGE(WM_QUERY_ENCLOSURE, OnQueryEnclosure)
ON_MESSAGE(WM_DRIVE_NOTIFY, OnDriveNotify)
ON_MESSAGE(WM_KICKIDLE, OnKickIdle)
END_MESSAGE_MAP()

VyxMainDlg::VyxMainDlg(CWnd* pParentWnd) : CTrayDialog(IDD, pParentWnd) {
    // Null if the resource is missing; every later use of m_hIcon checks for that.
    m_hIcon = ::LoadIconW(AfxGetResourceHandle(), MAKEINTRESOURCEW(IDI_KOVRA));
}

VyxMainDlg::~VyxMainDlg() = default;

BOOL VyxMainDlg::OnInitDialog() {
    // Off screen, so that nothing flashes before the start-up timer decides what the user sees. The window counts
    // as shown there: a dialog that is hidden when its modal loop starts is shown by the loop's first idle time,
    // which may come after the timer hid it for a start in the tray.
    SetWindowPos(nullptr, -1000, -1000, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
    // The base sets up the dialog and its tray support before the icons, menu and tip below are
    // applied.
    CTrayDialog::OnInitDialog();

    if (m_hIcon) {
        SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
        SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));
    }
    CString strAbout;
    strAbout.LoadString(IDS_ABOUT_MENU_ITEM);
    if (!strAbout.IsEmpty()) {
        // The About item is added only when its string loads, so an empty resource leaves the
        // system menu unchanged.
        if (HMENU hSysMenu = ::GetSystemMenu(m_hWnd, FALSE)) {
            ::AppendMenuW(hSysMenu, MF_SEPARATOR, 0, nullptr);
            ::AppendMenuW(hSysMenu, MF_STRING, IDM_ABOUTBOX, strAbout);
        }
    }
    InitPictureAndButtons();

    CString strTip;
    strTip.LoadString(IDS_KOVRA);
    // Tip, tray menu and icon are given before ModifyTrayIcon so the tray shows them at once.
    SetTip(strTip);
    SetTrayMenu(IDR_TRAY_MENU);
    if (m_hIcon)
        SetIcon(m_hIcon);
    ModifyTrayIcon();

    if (CZentraManager* pManager = CBrannicApp::Get()->GetZentraManager())
        pManager->RegisterWindow(this, 0);
    // A zero delay makes the start-up check run as soon as the modal loop handles timers, after
    // initialisation has returned.
    SetTimer(kStartupTimer, 0, nullptr);
    return TRUE;
}

CRoundButton* VyxMainDlg::GetButton(int nID) {
    switch (nID) {
    case IDC_MAIN_INSTANT_BACKUP:
        return &m_btnInstantBackup;
    case IDC_MAIN_INSTANT_RESTORE:
        return &m_btnInstantRestore;
    case IDC_MAIN_EXPERT_MODE:
        return &m_btnExpertMode;
    case IDC_MAIN_SYSTEM_SETTINGS:
        return &m_btnSystemSettings;
    default:
        return nullptr;
    }
}

void VyxMainDlg::InitPictureAndButtons() {
    // The banner comes from the program's folder, never from wherever the program was started.
    if (m_picture.ReplaceStatic(GetDlgItem(IDC_MAIN_BACKGROUND))) {
        CString strFolder;
        BOOL bLoaded = FALSE;
        if (GetExeFolder(strFolder))
            bLoaded = m_picture.LoadBitmapFile(strFolder + kBackgroundFile);
        if (!bLoaded)
            m_picture.LoadBitmap(IDB_BACKGROUND);
        // The picture is the window's to delete.
        m_picture.ReleaseBitmap(FALSE);
    }
    for (const auto& button : kButtons) {
        CRoundButton* pButton = GetButton(button.nButton);
        // A control missing from the template is skipped rather than styled.
        if (!pButton->SubclassDlgItem(button.nButton, this))
            continue;
        CString strCaption;
        strCaption.LoadString(button.nCaption);
        pButton->SetWindowText(strCaption);
        // Pixels of kImageKey are left transparent in the button picture.
        pButton->SetBitmaps(button.nBitmap, kImageKey, 0, 0);
        pButton->SetRounded(TRUE, FALSE);
        pButton->SetStateColor(CPictureButton::BTNST_COLOR_BK_OUT, RGB(255, 255, 255), FALSE);
        pButton->SetStateColor(CPictureButton::BTNST_COLOR_FG_OUT, RGB(128, 128, 128), FALSE);
        pButton->SetStateColor(CPictureButton::BTNST_COLOR_BK_FOCUS, RGB(255, 255, 255), FALSE);
        pButton->SetStateColor(CPictureButton::BTNST_COLOR_FG_FOCUS, RGB(128, 128, 128), FALSE);
        pButton->ShiftStateColor(CPictureButton::BTNST_COLOR_BK_IN, -1, FALSE);
    }
}

void VyxMainDlg::OnDestroy() {
    CTrayDialog::OnDestroy();
    ::RemovePropW(m_hWnd, KOVRA_INSTANCE_NAME);
}

void VyxMainDlg::OnTimer(UINT_PTR nIDEvent) {
    // The timer is killed first so that a zero-delay timer does not fire again while this pass
    // decides.
    if (nIDEvent == kStartupTimer) {
        KillTimer(kStartupTimer);
        ShowWindow(SW_HIDE);
        CenterWindowOnScreen();
        CExpertModeDlg* pExpert = CBrannicApp::Get()->GetExpertDlg();
        // Not ready yet: the window stays hidden and the check repeats in 100 ms.
        if (!pExpert || !pExpert->IsInitialized()) {
            SetTimer(kStartupTimer, 100, nullptr);
        } else {
            const unsigned nFlags = CBrannicApp::Get()->GetStartFlags();
            // Example: kStartMinimized | kStartExpertMode shows nothing and records the Expert
            // Mode dialog, so a later tray double-click brings that one back. Flag values matching
            // no case change nothing here but still scan drives and close the splash.
            switch (nFlags) {
            case 0:
                ShowWindow(SW_SHOW);
                SetForegroundWindow();
                SetFocus();
                PostMessage(WM_QUERY_ENCLOSURE);
                CBrannicApp::Get()->SetCurrentDialog(this);
                break;
            case kStartExpertMode:
                pExpert->ShowWindow(SW_SHOW);
                pExpert->ShowWindow(SW_SHOWNORMAL);
                pExpert->SetForegroundWindow();
                pExpert->SetFocus();
                pExpert->PostMessage(WM_QUERY_ENCLOSURE);
                CBrannicApp::Get()->SetCurrentDialog(pExpert);
                break;
            case kStartMinimized:
                CBrannicApp::Get()->SetCurrentDialog(this);
                break;
            case kStartMinimized | kStartExpertMode:
                CBrannicApp::Get()->SetCurrentDialog(pExpert);
                break;
            default:
                break;
            }
            // The scan is told whether the start is minimised.
            pExpert->ScanSecureDrives((nFlags & kStartMinimized) != 0);
            CBrannicApp::Get()->CloseSplash();
            m_bStartupDone = TRUE;
            // A second start of the program finds this window by the property and hands over to it. It is set only
            // now, so that a start during this one's start-up waits until there is something to bring forward that
            // the start-up will not hide again.
            ::SetPropW(m_hWnd, KOVRA_INSTANCE_NAME, reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(1)));
        }
    }
    CTrayDialog::OnTimer(nIDEvent);
}

void VyxMainDlg::CenterWindowOnScreen() {
    // Example: a 1920 by 1040 work area and a 400 by 300 window give x = (1920 - 400) / 2 = 760
    // and y = (1040 - 300) / 2 = 370.
    RECT rcWindow{};
    GetWindowRect(&rcWindow);
    const int cx = rcWindow.right - rcWindow.left;
    const int cy = rcWindow.bottom - rcWindow.top;
    RECT rcWork{};
    // If the work area can't be read, the whole primary screen is used.
    if (!::SystemParametersInfoW(SPI_GETWORKAREA, 0, &rcWork, 0))
        rcWork = RECT{0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
    SetWindowPos(nullptr, rcWork.left + (rcWork.right - rcWork.left - cx) / 2,
                 rcWork.top + (rcWork.bottom - rcWork.top - cy) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

BOOL VyxMainDlg::PreTranslateMessage(MSG* pMsg) {
    // Only when the banner window exists; the click may land on the banner or on the dialog
    // itself.
    if (pMsg->message == WM_RBUTTONUP && m_picture.GetSafeHwnd() &&
        (pMsg->hwnd == m_picture.GetSafeHwnd() || pMsg->hwnd == m_hWnd)) {
        // SC_KEYMENU with a space opens the system menu as Alt+Space does; returning TRUE keeps
        // the click from going further.
        SendMessage(WM_SYSCOMMAND, SC_KEYMENU, ' ');
        return TRUE;
    }
    return CTrayDialog::PreTranslateMessage(pMsg);
}

void VyxMainDlg::OnSysCommand(UINT nID, LPARAM lParam) {
    // The system uses the low four bits of the command, so they are masked off before comparing.
    switch (nID & 0xFFF0) {
    case IDM_ABOUTBOX: {
        CAboutDlg about(this);
        about.DoModal();
        return;
    }
    case SC_CLOSE:
        // Closing the main menu hides it; the program goes on in the tray.
        CBrannicApp::Get()->SetCurrentDialog(this);
        ShowWindow(SW_HIDE);
        return;
    case SC_MINIMIZE:
        // Recorded before minimising so that the tray brings this dialog back; the base then takes
        // it to the tray.
        CBrannicApp::Get()->SetCurrentDialog(this);
        ShowWindow(SW_MINIMIZE);
        CTrayDialog::OnSysCommand(nID, lParam);
        return;
    default:
        CTrayDialog::OnSysCommand(nID, lParam);
        return;
    }
}

void VyxMainDlg::OnPaint() {
    // Only the minimised window is drawn here; otherwise the default painting runs.
    if (!IsIconic()) {
        Default();
        return;
    }
    CPaintDC dc(this);
    SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);
    CRect rect;
    GetClientRect(&rect);
    // Centres the icon; with a 37 pixel client width and a 32 pixel icon, x = (37 - 32 + 1) / 2 =
    // 3.
    const int x = (rect.Width() - ::GetSystemMetrics(SM_CXICON) + 1) / 2;
    const int y = (rect.Height() - ::GetSystemMetrics(SM_CYICON) + 1) / 2;
    if (m_hIcon)
        ::DrawIcon(dc.GetSafeHdc(), x, y, m_hIcon);
}

HCURSOR VyxMainDlg::OnQueryDragIcon() {
    // The dialog icon serves as the cursor while the minimised window is dragged.
    return static_cast<HCURSOR>(m_hIcon);
}

BOOL VyxMainDlg::OnHelpInfo(HELPINFO*) {
    ShowHelpTopic(IDD);
    return TRUE;
}

LRESULT VyxMainDlg::OnActivity(WPARAM wParam, LPARAM lParam) {
    return SetActivity(static_cast<int>(wParam), lParam != 0);
}

LRESULT VyxMainDlg::SetActivity(int nType, BOOL bStarted) {
    // Any kind other than 1 or 2 changes no count but still rebuilds the icon below.
    int* pCount = nType == 1 ? &m_nRunningBackups : nType == 2 ? &m_nRunningRestores : nullptr;
    if (pCount)
        *pCount = bStarted ? *pCount + 1 : std::max(0, *pCount - 1);
    // The animation is stopped and its icon list cleared each time so frames don't pile up across
    // calls.
    StopAnimation();
    ClearAnimationIcons();
    // Restores win: with two backups and one restore running, the restore frames play; when the
    // restore ends the backup frames take over, and with none left the static icon returns.
    if (m_nRunningRestores > 0) {
        for (UINT nIcon : kRestoreIcons)
            AddAnimationIcon(nIcon);
        StartAnimation();
    } else if (m_nRunningBackups > 0) {
        for (UINT nIcon : kBackupIcons)
            AddAnimationIcon(nIcon);
        StartAnimation();
    } else {
        if (m_hIcon)
            SetIcon(m_hIcon);
        ModifyTrayIcon();
    }
    return 1;
}

void VyxMainDlg::OnShowWindow(BOOL bShow, UINT) {
    // Any showing records this dialog as the one the tray brings back.
    if (bShow)
        CBrannicApp::Get()->SetCurrentDialog(this);
    Default();
}

BOOL VyxMainDlg::OnQueryEndSession() {
    // The session ends: the main loop ends without asking; the shut-down stops what runs before it tears down.
    if (!static_cast<BOOL>(Default()))
        return FALSE;
    // Ending the modal loop ends the program's main loop.
    EndDialog(1);
    return TRUE;
}

// Empty so that Enter does not close the main menu.
void VyxMainDlg::OnOK() {}

void VyxMainDlg::OnCancel() {
    // Escape hides the main menu like its close button; only Exit ends the program.
    SendMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
}

CBackupWizard* VyxMainDlg::GetBackupWizard() const {
    // Mode 1 is the one OnInstantBackup passes to RunInstantBackup.
    return m_pOpenWizard && m_pOpenWizard->GetMode() == 1 ? m_pOpenWizard : nullptr;
}

void VyxMainDlg::OnTrayLButtonDblClk(CPoint pt) {
    BringBackCurrentDialog();
    CTrayDialog::OnTrayLButtonDblClk(pt);
}

void VyxMainDlg::OnOpenKovra() {
    BringBackCurrentDialog();
}

void VyxMainDlg::BringBackCurrentDialog() {
    // Nothing is shown when the tray icon can't be removed.
    if (!RemoveTrayIcon())
        return;
    CWnd* pCurrent = CBrannicApp::Get()->GetCurrentDialog();
    // With no recorded dialog a debug line is logged and nothing is shown.
    if (!pCurrent) {
        CString strText;
        strText.Format(u"%s, %d: Current dialog pointer is NULL.", KOVRA_SOURCE_FILE, __LINE__);
        CBrannicApp::Get()->Log(strText, KOVRA_SOURCE_FILE, __LINE__, CXMLLog::typeDebug);
        return;
    }
    // A wizard open from the main menu comes forward with it.
    if (pCurrent == this && m_pOpenWizard && ::IsWindow(m_pOpenWizard->GetSafeHwnd())) {
        m_pOpenWizard->ShowWindow(SW_SHOW);
        m_pOpenWizard->SetForegroundWindow();
    }
    pCurrent->ShowWindow(SW_SHOW);
    // SW_SHOWNORMAL after SW_SHOW also restores a minimised dialog.
    pCurrent->ShowWindow(SW_SHOWNORMAL);
    pCurrent->SetForegroundWindow();
    // Posted, so the enclosure check runs after the dialog is shown.
    pCurrent->PostMessage(WM_QUERY_ENCLOSURE);
}

void VyxMainDlg::OnTrayRButtonDown(CPoint pt) {
    CMenu& menu = GetTrayMenu();
    CBackManager* pBackManager = CBrannicApp::Get()->GetBackManager();
    CExpertModeDlg* pExpert = CBrannicApp::Get()->GetExpertDlg();
    // Busy if a copy-progress dialog exists, a wizard runs from here, or the Expert Mode dialog
    // reports work.
    const BOOL bBusy =
        (pBackManager && pBackManager->HasProgressDlg()) || m_bWizardRunning || (pExpert && pExpert->IsBusy());
    for (UINT nID : kBusyCommands) {
        menu.EnableMenuItem(nID, MF_BYCOMMAND | (bBusy ? MF_GRAYED | MF_DISABLED : MF_ENABLED));
    }
    // The items are set before the base opens the menu, so the user sees their current state.
    CTrayDialog::OnTrayRButtonDown(pt);
}

void VyxMainDlg::OnTrayInstantBackup() {
    // The main menu is shown first so the wizard has it behind it.
    CBrannicApp::Get()->ShowMainMenu();
    OnInstantBackupButton();
}

void VyxMainDlg::OnInstantBackupButton() {
    // The tray menu's actions wait while the wizard and its copy run.
    if (m_bWizardRunning)
        return;
    // The flag stays set for as long as the wizard runs, because OnInstantBackup returns only when
    // it ends.
    m_bWizardRunning = TRUE;
    OnInstantBackup();
    m_bWizardRunning = FALSE;
    SetForegroundWindow();
}

void VyxMainDlg::OnInstantBackup() {
    CZentraManager* pZentra = CBrannicApp::Get()->GetZentraManager();
    // A backup needs some drive type known to the application or at least one enclosure drive;
    // otherwise the user is warned and nothing runs.
    if (!CBrannicApp::Get()->IsAnyDriveType() && (!pZentra || pZentra->GetEnclosureDrives() == 0)) {
        CString text, caption;
        text.LoadString(IDS_EXTERNAL_DRIVE_MISSING);
        caption.LoadString(IDS_KOVRA);
        ::MessageBoxW(m_hWnd, text, caption, MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    // The wizard reports itself through m_pOpenWizard while it is open.
    CBackupWizard::RunInstantBackup(this, 1, &m_pOpenWizard);
    if (CExpertModeDlg* pExpert = CBrannicApp::Get()->GetExpertDlg()) {
        // After the wizard, the Expert Mode dialog drops its link to it and rereads the backup
        // selection that the wizard may have changed.
        pExpert->SetActiveWizard(nullptr);
        pExpert->ReloadBackupSelection();
    }
}

void VyxMainDlg::OnTrayInstantRestore() {
    CBrannicApp::Get()->ShowMainMenu();
    OnInstantRestoreButton();
}

void VyxMainDlg::OnInstantRestoreButton() {
    // The tray menu's actions wait while the wizard and its copy run.
    if (m_bWizardRunning)
        return;
    // Same guard as the backup button, so the two wizards never run at once from here.
    m_bWizardRunning = TRUE;
    OnInstantRestore();
    m_bWizardRunning = FALSE;
    SetForegroundWindow();
}

void VyxMainDlg::OnInstantRestore() {
    // The wizard reports itself through m_pOpenWizard while it is open.
    CBackupWizard::RunInstantRestore(this, &m_pOpenWizard);
    if (CExpertModeDlg* pExpert = CBrannicApp::Get()->GetExpertDlg())
        pExpert->SetActiveWizard(nullptr);
}

void VyxMainDlg::OnExpertMode() {
    // Both expert entries write the same run mode; they differ only in the argument ShowExpertMode
    // gets.
    CBrannicApp::Get()->WriteRunMode(1);
    CBrannicApp::Get()->ShowExpertMode(FALSE);
}

void VyxMainDlg::OnSystemSettings() {
    CBrannicApp::Get()->WriteRunMode(1);
    CBrannicApp::Get()->ShowExpertMode(TRUE);
}

void VyxMainDlg::OnManageSecureDisk() {
    CExpertModeDlg* pExpert = CBrannicApp::Get()->GetExpertDlg();
    CBrannicApp::Get()->ShowExpertMode(FALSE);
    // The Expert Mode dialog is asked to show even when it doesn't exist; only then does the
    // handler stop.
    if (!pExpert)
        return;
    pExpert->ShowPage(4);
    // The Manage Secure Disk dialog, over the Expert Mode dialog showing its System page.
    CManageSecureDiskDlg dlg(pExpert);
    dlg.DoModal();
}

void VyxMainDlg::OnExit() {
    CExpertModeDlg* pExpert = CBrannicApp::Get()->GetExpertDlg();
    // The Expert Mode dialog may veto the exit; without it the program ends at once.
    if (pExpert && !pExpert->ConfirmExit())
        return;
    EndDialog(1);
}

LRESULT VyxMainDlg::OnShowCurrentDialog(WPARAM wParam, LPARAM) {
    CWnd* pCurrent = CBrannicApp::Get()->GetCurrentDialog();
    // Nothing happens if the recorded dialog is missing or already destroyed.
    if (!pCurrent || !::IsWindow(pCurrent->GetSafeHwnd()))
        return 0;
    CWnd* pWizard = m_pOpenWizard && ::IsWindow(m_pOpenWizard->GetSafeHwnd()) ? m_pOpenWizard : nullptr;
    // Any wParam other than 0 or 1 leaves both windows as they are.
    if (wParam == 1) {
        // An open wizard is shown instead of the current dialog.
        CWnd* pShown = pWizard ? pWizard : pCurrent;
        pShown->ShowWindow(SW_SHOW);
        pShown->ShowWindow(SW_SHOWNORMAL);
        pShown->SetForegroundWindow();
    } else if (wParam == 0) {
        if (pWizard)
            pWizard->ShowWindow(SW_HIDE);
        pCurrent->ShowWindow(SW_HIDE);
    }
    return 0;
}

LRESULT VyxMainDlg::OnKickIdle(WPARAM, LPARAM lParam) {
    // This dialog's modal loop is the program's main loop: its idle time is the application's.
    return CBrannicApp::Get()->OnIdle(static_cast<LONG>(lParam));
}

LRESULT VyxMainDlg::OnQueryEnclosure(WPARAM, LPARAM) {
    if (CZentraManager* pManager = CBrannicApp::Get()->GetZentraManager())
        pManager->HasEnclosureDisk();
    return 0;
}

LRESULT VyxMainDlg::OnDriveNotify(WPARAM wParam, LPARAM lParam) {
    CZentraManager* pManager = CBrannicApp::Get()->GetZentraManager();
    if (!pManager)
        return 0;
    // The disk number arrives in lParam.
    const int nDisk = static_cast<int>(lParam);
    // wParam 0 on an enclosure disk brings the dialogs back; wParam 2 hides them unless a
    // copy-progress dialog is open. Posting lets the show or hide run after this notice has been
    // handled.
    if (wParam == 0 && pManager->IsEnclosureDisk(nDisk)) {
        PostMessage(WM_SHOW_CURRENT_DIALOG, 1, 0);
    } else if (wParam == 2 && pManager->IsEnclosureDisk(nDisk)) {
        CBackManager* pBackManager = CBrannicApp::Get()->GetBackManager();
        if (!pBackManager || !pBackManager->HasProgressDlg())
            PostMessage(WM_SHOW_CURRENT_DIALOG, 0, 0);
    }
    return 0;
}
