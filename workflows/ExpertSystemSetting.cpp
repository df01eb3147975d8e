/*
 * Runs the System page of the expert dialog. It binds the system log list, restores its column
 * widths, gives four buttons their icons, and opens the log, one-touch, filter, secure-disk and
 * disk-initialization dialogs. While each of these dialogs runs, a CBusy guard holds m_bBusy;
 * IsBusy reports that flag, and OnConfigDiskRequest checks it before it opens the configuration
 * wizard. A one-touch press arrives either through the enclosure window's handler, installed by
 * OnLastStartupStep, or as a posted message. OnOneTouch filters the press through m_bOneTouchGuard
 * and the stored action, then BackupNow finishes a main-menu wizard, starts the expert backup
 * page, or falls back to an instant-backup wizard. OnInitDialog registers the page with the Zentra
 * manager, and DestroyWindow undoes that registration, saves widths and mask, and clears the
 * enclosure handlers.
 */
#include "workflows/ExpertSystemSetting.h"

#include "workflows/BackupWizard.h"
#include "workflows/ExpertBackup.h"
#include "workflows/ExpertModeDlg.h"
#include "workflows/OneTouchSettingDlg.h"
#include "workflows/PageSettings.h"
#include "workflows/SysFilterSettingDlg.h"

#include "app/AppServices.h"
#include "app/LogFilterDlg.h"
#include "app/Utility.h"
#include "engine/BackManager.h"
#include "engine/CopyProDlg.h"
#include "engine/ShellTreeCtrl.h"
#include "shared/LogicalDrive.h"
#include "storage/ConfigWizardDlg.h"
#include "storage/EnclosureWnd.h"
#include "storage/ManageSecureDiskDlg.h"
#include "storage/ZentraManager.h"

#include "resources/KovraIds.h"

#include "platform/afx/DataExchange.h"
#include "platform/afx/FileDialog.h"
#include "platform/afx/ModuleState.h"

IMPLEMENT_DYNAMIC(CExpertSystemSetting, CExpertPage)

BEGIN_MESSAGE_MAP(CExpertSystemSetting, CExpertPage)
ON_BN_CLICKED(IDC_SYSTEM_SAVE_AS, OnSaveAs)
ON_BN_CLICKED(IDC_SYSTEM_CLEAR_LOGS, OnClearLogs)
ON_BN_CLICKED(IDC_SYSTEM_OPTIONS, OnOptions)
ON_BN_CLICKED(IDC_SYSTEM_ONE_TOUCH, OnOneTouchSetting)
ON_BN_CLICKED(IDC_SYSTEM_SECURE_DISK, OnManageSecureDisk)
ON_BN_CLICKED(IDC_SYSTEM_FILTER, OnFilterSetting)
ON_BN_CLICKED(IDC_SYSTEM_INITIALIZE, OnInitializeDisk)
ON_MESSAGE(WM_DRIVE_NOTIFY, OnDriveNotify)
ON_MESSAGE(WM_USER + 1499, OnOneTouchMessage)
END_MESSAGE_MAP()

namespace {
// Pairs each button's control ID with the icon resource that OnInitDialog loads onto it.
constexpr UINT kButtonIcons[][2] = {
    {IDC_SYSTEM_ONE_TOUCH, 505}, {IDC_SYSTEM_SECURE_DISK, 534}, {IDC_SYSTEM_FILTER, 535}, {IDC_SYSTEM_INITIALIZE, 533}};
// Starting widths of the log list's three columns; entry i is the value handed to ReadDword for
// the name kWidthValues[i].
constexpr int kDefaultWidths[] = {60, 97, 110};
// Value names under kSettingsKey. OnInitDialog reads them and DestroyWindow writes them, so column
// widths carry over from one page instance to the next.
const LPCTSTR kWidthValues[] = {u"Column1Width", u"Column2Width", u"Column3Width"};

constexpr LPCTSTR kSettingsKey = u"Expert\\SystemSetting";

// One copy is shared by every page instance. Both pointers stay null until SetMainMenuHooks is
// called, and each use tests a pointer before calling it.
MAIN_MENU_HOOKS g_mainMenuHooks;

// Sets the flag for the lifetime of the object.
class CBusy {
public:
    // Holds a reference, so the flag must outlive the guard; the destructor writes FALSE rather
    // than the value the flag had before.
    explicit CBusy(BOOL& bFlag) : m_bFlag(bFlag) { m_bFlag = TRUE; }
    ~CBusy() { m_bFlag = FALSE; }
    // Copying is removed so that only one destructor resets the flag.
    CBusy(const CBusy&) = delete;
    CBusy& operator=(const CBusy&) = delete;

private:
    BOOL& m_bFlag;
};
} // namespace

// Copies into the namespace-level g_mainMenuHooks, so the hooks apply to every page, including
// pages created before this call.
void CExpertSystemSetting::SetMainMenuHooks(const MAIN_MENU_HOOKS& hooks) {
    g_mainMenuHooks = hooks;
}

CExpertSystemSetting::CExpertSystemSetting() : CExpertPage(IDD) {}

CExpertSystemSetting::~CExpertSystemSetting() = default;

void CExpertSystemSetting::DoDataExchange(CDataExchange* pDX) {
    CExpertPage::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_SYSTEM_LOG_LIST, m_list);
}

// Static so it can be passed as a plain callback. It ignores its argument, looks the expert dialog
// up afresh, does nothing if none exists, and returns TRUE in every case.
BOOL CExpertSystemSetting::ShowLogTipsCallback(LPVOID) {
    if (CExpertModeDlg* pExpert = AppExpertDlg())
        pExpert->ShowLogTips();
    return TRUE;
}

BOOL CExpertSystemSetting::OnInitDialog() {
    CExpertPage::OnInitDialog();
    // A button that is missing or an icon that fails to load leaves that button unchanged.
    for (const auto& [nButton, nIcon] : kButtonIcons) {
        CWnd* pButton = GetDlgItem(static_cast<int>(nButton));
        HICON hIcon = ::LoadIconW(AfxGetResourceHandle(), MAKEINTRESOURCEW(nIcon));
        if (pButton && hIcon)
            pButton->SendMessage(BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(hIcon));
    }
    m_list.EnableLogTips(ShowLogTipsCallback, this);
    CAppServices* pApp = AppServices();
    // Without application services the list is not attached to the system log, and no entries
    // reach it.
    if (pApp)
        pApp->GetSystemLog().AttachStandardListCtrl(&m_list);
    // Each column starts at its default and takes whatever ReadDword puts into dwWidth; for
    // example, column 1 starts at 97.
    const CPageSettings settings(kSettingsKey);
    for (int i = 0; i < 3; ++i) {
        DWORD dwWidth = static_cast<DWORD>(kDefaultWidths[i]);
        settings.ReadDword(kWidthValues[i], dwWidth);
        m_list.SetColumnWidth(i, static_cast<int>(dwWidth));
    }
    ReadOneTouchAction();
    // m_bRegistered records the registration so that DestroyWindow unregisters only a page that
    // did register.
    if (CZentraManager* pManager = AppZentraManager()) {
        pManager->RegisterWindow(this, 0);
        pManager->SetOwnerWindow(this);
        m_bRegistered = TRUE;
        // Bit n of the mask stands for index n, and the loop tests bits 0 to 25; for example, a
        // mask of 0x5 covers indexes 0 and 2. Each opened index that has a public index turns that
        // LED on.
        const DWORD dwOpened = pManager->GetOpenedSecureDisks();
        for (int nIndex = 0; nIndex < 26; ++nIndex) {
            int nPublic = 0;
            if ((dwOpened & (1u << nIndex)) && pManager->GetPublicZentraIndex(nIndex, nPublic))
                if (CEnclosureWnd* pEnclosure = AppEnclosureWnd())
                    pEnclosure->TurnOnSecureLed(nPublic, TRUE);
        }
    }
    return TRUE;
}

BOOL CExpertSystemSetting::DestroyWindow() {
    CAppServices* pApp = AppServices();
    // Column widths can only be read while the list window exists, so the widths and the log mask
    // are saved only in that case.
    if (m_list.GetSafeHwnd()) {
        const CPageSettings settings(kSettingsKey);
        for (int i = 0; i < 3; ++i)
            settings.WriteDword(kWidthValues[i], static_cast<DWORD>(m_list.GetColumnWidth(i)));
        if (pApp) {
            settings.WriteDword(u"LogListMask", static_cast<DWORD>(pApp->GetSystemLog().GetTypeMask()));
            pApp->GetSystemLog().DetachListCtrl();
        }
    }
    if (CEnclosureWnd* pEnclosure = AppEnclosureWnd()) {
        // Passes index 0 with FALSE, then removes both handlers so the enclosure window stops
        // calling into a page that is going away.
        pEnclosure->TurnOnSecureLed(0, FALSE);
        pEnclosure->SetHandler(nullptr, nullptr);
        pEnclosure->SetConfigDiskHandler(nullptr, nullptr);
    }
    if (m_bRegistered) {
        if (CZentraManager* pManager = AppZentraManager()) {
            pManager->UnregisterWindow(this);
            pManager->ClearOwnerWindow();
        }
        m_bRegistered = FALSE;
    }
    return CExpertPage::DestroyWindow();
}

// Swallows Enter and Escape key-downs before the base class sees them, so they do not act as the
// dialog's OK or Cancel and close the page.
BOOL CExpertSystemSetting::PreTranslateMessage(MSG* pMsg) {
    if (pMsg->message == WM_KEYDOWN && (pMsg->wParam == VK_RETURN || pMsg->wParam == VK_ESCAPE))
        return TRUE;
    return CExpertPage::PreTranslateMessage(pMsg);
}

// Any stored value other than the two known actions is read as back up now; for example, 3002 or
// 77 becomes 3001, as the test checks.
void CExpertSystemSetting::ReadOneTouchAction() {
    m_dwOneTouch = COneTouchSettingDlg::ReadOneTouch();
    if (m_dwOneTouch != kOneTouchBackup && m_dwOneTouch != kOneTouchNothing)
        m_dwOneTouch = kOneTouchBackup;
}

void CExpertSystemSetting::OnSaveAs() {
    CBusy busy(m_bBusy);
    CFileDialog dialog(FALSE, u"log", nullptr, OFN_HIDEREADONLY, u"Log Files(*.log)|*.log||", this);
    // Thanks to short-circuiting, the file dialog is shown only when application services exist.
    // The "log" default extension is appended when the user types none.
    if (CAppServices* pApp = AppServices(); pApp && dialog.DoModal() == IDOK)
        pApp->ExportLog(dialog.GetPathName());
}

void CExpertSystemSetting::OnClearLogs() {
    if (CAppServices* pApp = AppServices();
        pApp && AfxMessageBox(IDS_CONFIRM_CLEAR_LOGS, MB_YESNO | MB_ICONQUESTION) == IDYES)
        pApp->GetSystemLog().Clear();
}

// The result of DoModal is not checked, so the dialog's view mask is applied and written to
// LogListMask whichever button closed it.
void CExpertSystemSetting::OnOptions() {
    CAppServices* pApp = AppServices();
    if (!pApp)
        return;
    CBusy busy(m_bBusy);
    CLogFilterDlg dialog(this);
    dialog.SetViewMask(pApp->GetSystemLog().GetTypeMask());
    dialog.DoModal();
    pApp->GetSystemLog().SetTypeMask(dialog.GetViewMask(), TRUE);
    CPageSettings(kSettingsKey).WriteDword(u"LogListMask", static_cast<DWORD>(dialog.GetViewMask()));
}

void CExpertSystemSetting::OnOneTouchSetting() {
    CBusy busy(m_bBusy);
    COneTouchSettingDlg dialog(this);
    // Rereads only after OK, so m_dwOneTouch follows whatever the setting dialog stored.
    if (dialog.DoModal() == IDOK)
        ReadOneTouchAction();
}

void CExpertSystemSetting::OnFilterSetting() {
    CBusy busy(m_bBusy);
    CSysFilterSettingDlg dialog(this);
    dialog.DoModal();
}

void CExpertSystemSetting::OnManageSecureDisk() {
    CBusy busy(m_bBusy);
    CManageSecureDiskDlg dialog(this);
    dialog.DoModal();
}

// With no manager, or no disk on the enclosure bridge, the user only sees a notice and m_bBusy
// stays untouched. Otherwise the expert dialog is hidden and the wizard runs modally under the
// guard.
void CExpertSystemSetting::OnInitializeDisk() {
    CZentraManager* pManager = AppZentraManager();
    if (!pManager || !pManager->HasDiskOnEnclosureBridge()) {
        AfxMessageBox(IDS_ENCLOSURE_NOT_FOUND, MB_OK | MB_ICONINFORMATION);
        return;
    }
    CConfigWizardDlg wizard(this, TRUE);
    CBusy busy(m_bBusy);
    if (CExpertModeDlg* pExpert = AppExpertDlg())
        pExpert->ShowWindow(SW_HIDE);
    wizard.DoModal();
}

// Returns 1 to refuse a removal and 0 to allow it. Without a manager every query returns 0, so
// nothing is refused.
LRESULT CExpertSystemSetting::OnDriveNotify(WPARAM wParam, LPARAM lParam) {
    CZentraManager* pManager = AppZentraManager();
    if (!pManager)
        return 0;
    switch (wParam) {
    case DRIVE_NOTIFY_QUERY_REMOVE_DISK:
        return pManager->IsEnclosureDisk(static_cast<int>(lParam)) ? 1 : 0;
    case DRIVE_NOTIFY_QUERY_REMOVE_VOLUME: {
        const int nIndex = static_cast<int>(lParam);
        return pManager->IsPublicZentra(nIndex) || pManager->IsSecureVolume(nIndex, TRUE) ? 1 : 0;
    }
    case DRIVE_NOTIFY_SECURE_OPENED:
    case DRIVE_NOTIFY_SECURE_CLOSED:
        // A disk whose public partition has no letter has no LED the companion program could find.
        if (CEnclosureWnd* pEnclosure = AppEnclosureWnd(); pEnclosure && lParam >= 0)
            pEnclosure->TurnOnSecureLed(static_cast<int>(lParam), wParam == DRIVE_NOTIFY_SECURE_OPENED);
        return 0;
    default:
        return 0;
    }
}

// bNormalStart is ignored; every start installs the handlers.
void CExpertSystemSetting::OnLastStartupStep(BOOL) {
    RegisterOneTouchHandler();
}

void CExpertSystemSetting::RegisterOneTouchHandler() {
    if (CEnclosureWnd* pEnclosure = AppEnclosureWnd()) {
        // Both handlers get this page as their user data, and DestroyWindow clears them again.
        pEnclosure->SetHandler(OneTouchHandler, this);
        pEnclosure->SetConfigDiskHandler(ConfigDiskHandler, this);
    }
}

// A null user-data pointer is ignored, as in OneTouchHandler.
void CExpertSystemSetting::ConfigDiskHandler(void* pUserData) {
    if (auto* pPage = static_cast<CExpertSystemSetting*>(pUserData))
        pPage->OnConfigDiskRequest();
}

void CExpertSystemSetting::OnConfigDiskRequest() {
    CAppServices* pApp = AppServices();
    if (!pApp)
        return;
    const BOOL bMainMenuWizard = g_mainMenuHooks.pfnWizardRunning && g_mainMenuHooks.pfnWizardRunning();
    CExpertModeDlg* pExpert = AppExpertDlg();
    CBackManager* pManager = pApp->GetBackManager();
    // For example, while OnOptions has its filter dialog open m_bBusy is TRUE, so the request only
    // posts to the main dialog and returns.
    const BOOL bHeld = m_bBusy || m_bOneTouchGuard || bMainMenuWizard || (pExpert && pExpert->IsBusy()) ||
                       (pManager && pManager->HasProgressDlg());
    if (bHeld) {
        // What holds the user comes forward; the wizard would open behind it, or over a disk in use.
        if (CWnd* pMain = pApp->GetMainDlg(); pMain && pMain->GetSafeHwnd())
            pMain->PostMessage(WM_USER + 318, 1, 0);
        return;
    }
    // OnInitializeDisk makes its own guard on m_bBusy, which writes FALSE when that call returns,
    // just before this guard does the same.
    CBusy busy(m_bBusy);
    pApp->ShowExpertMode(TRUE);
    OnInitializeDisk();
}

// wParam carries the reply window and lParam the reply message, the same packing as
// OnOneTouchMessage and as the test's WM_ONE_TOUCH.
void CExpertSystemSetting::OneTouchHandler(void* pUserData, WPARAM wParam, LPARAM lParam) {
    if (auto* pPage = static_cast<CExpertSystemSetting*>(pUserData))
        pPage->OnOneTouch(reinterpret_cast<HWND>(wParam), static_cast<UINT>(lParam));
}

LRESULT CExpertSystemSetting::OnOneTouchMessage(WPARAM wParam, LPARAM lParam) {
    OnOneTouch(reinterpret_cast<HWND>(wParam), static_cast<UINT>(lParam));
    return 0;
}

void CExpertSystemSetting::Reply(HWND hReply, UINT nReplyMsg) {
    // Posted rather than sent, so the reply window handles it only once its queue is pumped.
    // Nothing is posted if either part is zero.
    if (hReply && nReplyMsg)
        ::PostMessageW(hReply, nReplyMsg, 0, 0);
}

void CExpertSystemSetting::OnOneTouch(HWND hReply, UINT nReplyMsg) {
    if (m_bOneTouchGuard) {
        // A press while the last one is still being handled is dropped; a start that waits for it goes on.
        Reply(hReply, nReplyMsg);
        return;
    }
    // The guard covers the question and the setting dialog. If the user switches to backup there,
    // ReadOneTouchAction has already updated m_dwOneTouch, so the press goes on to BackupNow;
    // otherwise the press is answered and ends.
    if (m_dwOneTouch == kOneTouchNothing) {
        {
            CBusy guard(m_bOneTouchGuard);
            if (AfxMessageBox(IDS_ONE_TOUCH_NOT_ENABLED, MB_OKCANCEL | MB_ICONQUESTION) == IDOK)
                OnOneTouchSetting();
        }
        if (m_dwOneTouch == kOneTouchNothing) {
            Reply(hReply, nReplyMsg);
            return;
        }
    }
    // The guard is released before this point and taken again here, so only BackupNow runs under
    // this guard.
    CBusy guard(m_bOneTouchGuard);
    BackupNow(hReply, nReplyMsg);
}

void CExpertSystemSetting::BackupNow(HWND hReply, UINT nReplyMsg) {
    CAppServices* pApp = AppServices();
    if (!pApp) {
        // Without the application there is no backup to start: the one-touch action is answered all the same.
        Reply(hReply, nReplyMsg);
        return;
    }
    // A running main-menu wizard takes priority over the expert backup page.
    if (CBackupWizard* pWizard = g_mainMenuHooks.pfnBackupWizard ? g_mainMenuHooks.pfnBackupWizard() : nullptr) {
        pWizard->FinishNow();
        // Only a wizard that went on to its copy is a backup that started.
        const BOOL bStarted = !pWizard->GetSafeHwnd() || !pWizard->IsWindowVisible();
        pApp->LogId(bStarted ? IDS_ONE_TOUCH_BACKUP_STARTED : IDS_ONE_TOUCH_SETTINGS_WRONG, KOVRA_SOURCE_FILE, __LINE__,
                    bStarted ? CXMLLog::typeInformation : CXMLLog::typeWarning);
        Reply(hReply, nReplyMsg);
        return;
    }
    CExpertModeDlg* pExpert = AppExpertDlg();
    CExpertBackup* pBackup = pExpert ? pExpert->GetBackupPage() : nullptr;
    // The expert backup page is used only if its tree has checked items and its combo has a
    // selection.
    if (pBackup && pBackup->GetTree().HasCheckedItems() && pBackup->GetCombo().GetCurSel() != CB_ERR) {
        CBackManager* pManager = pApp->GetBackManager();
        // An unfinished copy turns the press away with a warning. A finished progress dialog is
        // ended with 1 before the new backup starts.
        if (auto* pProgress = dynamic_cast<CCopyProDlg*>(pManager ? pManager->GetProgressDlg() : nullptr)) {
            if (!pProgress->IsFinished()) {
                pApp->LogId(IDS_ONE_TOUCH_COPY_BUSY, KOVRA_SOURCE_FILE, __LINE__, CXMLLog::typeWarning);
                Reply(hReply, nReplyMsg);
                return;
            }
            pProgress->EndDialog(1);
        }
        pApp->LogId(IDS_ONE_TOUCH_BACKUP_STARTED, KOVRA_SOURCE_FILE, __LINE__, CXMLLog::typeInformation);
        // The reply is not posted here; it travels with the message, so the backup page answers
        // it.
        pBackup->PostMessage(WM_START_EXPERT_BACKUP, reinterpret_cast<WPARAM>(hReply), static_cast<LPARAM>(nReplyMsg));
        return;
    }
    // With no usable source, the user is told to pick one, the instant-backup wizard runs, the
    // selection is reloaded, and then the reply is posted.
    pApp->LogId(IDS_ONE_TOUCH_SETTINGS_WRONG, KOVRA_SOURCE_FILE, __LINE__, CXMLLog::typeWarning);
    CString strMessage;
    strMessage.Format(LoadText(IDS_SELECT_NAMED), static_cast<LPCTSTR>(LoadText(IDS_BACKUP_SOURCE_TITLE)));
    ::MessageBoxW(GetSafeHwnd(), strMessage, LoadText(IDS_TAB_INSTANT_BACKUP), MB_OK | MB_ICONQUESTION);
    // The wizard of a press starts with nothing selected: what was chosen before is not what the press backs up.
    CBackupWizard::RunInstantBackup(this, 0, nullptr);
    if (pExpert)
        pExpert->ReloadBackupSelection();
    Reply(hReply, nReplyMsg);
}
