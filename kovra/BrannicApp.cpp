#include "kovra/BrannicApp.h"

#include "app/Utility.h"
#include "kovra/VyxMainDlg.h"

#include "agents/DesktopAgent.h"
#include "agents/FavoritesAgent.h"
#include "agents/FontsAgent.h"
#include "agents/MyDocumentsAgent.h"
#include "agents/OutlookAgent.h"
#include "agents/OutlookEAgent.h"
#include "agents/RegularFileAgent.h"
#include "agents/VistaProfileAgent.h"
#include "agents/WindowsMailAgent.h"
#include "engine/BackManager.h"
#include "engine/CopyProDlg.h"
#include "shared/CommandLineHelp.h"
#include "shared/LogicalDrive.h"
#include "shared/TrayDialog.h"
#include "storage/ConfigWizardDlg.h"
#include "storage/EnclosureWnd.h"
#include "storage/ZentraManager.h"
#include "workflows/ExpertModeDlg.h"
#include "workflows/ExpertMonitor.h"
#include "workflows/ExpertSchedule.h"
#include "workflows/ExpertSystemSetting.h"

#include "resources/KovraIds.h"

#include "platform/afx/ComboBox.h"
#include "platform/afx/ModuleState.h"
#include "platform/afx/OleInit.h"
#include "platform/base/clock.h"
#include "platform/base/handle.h"
#include "platform/base/module.h"
#include "platform/base/strings.h"
#include "platform/base/sync.h"
#include "platform/fs/files.h"
#include "platform/fs/find.h"
#include "platform/fs/volumes.h"
#include "platform/registry/ini.h"
#include "platform/registry/registry.h"
#include "platform/system/sysinfo.h"

#include <vector>

IMPLEMENT_DYNAMIC(CBrannicApp, CWinApp)

BEGIN_MESSAGE_MAP(CBrannicApp, CWinApp)
ON_COMMAND(ID_HELP, OnHelp)
END_MESSAGE_MAP()

namespace {

constexpr DWORD kDriveMonitorFlags = 0x1A;
constexpr COLORREF kSplashTransparentColor = 0x808080;
constexpr DWORD kFilterChars = 2048;
// How long a second start waits for the running instance's main window while that one is still starting.
constexpr int kHandOverAttempts = 300;
constexpr DWORD kHandOverPollMs = 100;

constexpr LPCTSTR kDriveIconsKey = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\DriveIcons";

// The settings root with a trailing backslash.
CString WithBackslash(const CString& strPath) {
    if (!strPath.IsEmpty() && strPath[strPath.GetLength() - 1] == u'\\')
        return strPath;
    return strPath + u'\\';
}

// The first top-level window that carries the instance property, or null.
HWND FindInstanceWindow() {
    for (HWND hWnd = ::GetWindow(::GetDesktopWindow(), GW_CHILD); hWnd && ::IsWindow(hWnd);
         hWnd = ::GetWindow(hWnd, GW_HWNDNEXT)) {
        if (::GetPropW(hWnd, KOVRA_INSTANCE_NAME))
            return hWnd;
    }
    return nullptr;
}

// The default value of a key, or an empty text. The buffer takes the value's own size.
CString ReadDefaultValue(HKEY hRoot, const CString& strKey) {
    HKEY hKey = nullptr;
    if (RegOpenKeyExW(hRoot, strKey, 0, KEY_QUERY_VALUE, &hKey) != ERROR_SUCCESS)
        return CString();
    DWORD dwType = 0;
    DWORD dwSize = 0;
    CString strValue;
    if (RegQueryValueExW(hKey, nullptr, nullptr, &dwType, nullptr, &dwSize) == ERROR_SUCCESS &&
        (dwType == REG_SZ || dwType == REG_EXPAND_SZ) && dwSize > 0) {
        std::vector<WCHAR> buffer(dwSize / sizeof(WCHAR) + 1, 0);
        if (RegQueryValueExW(hKey, nullptr, nullptr, &dwType, reinterpret_cast<BYTE*>(buffer.data()), &dwSize) ==
            ERROR_SUCCESS)
            strValue = buffer.data();
    }
    RegCloseKey(hKey);
    return strValue;
}

} // namespace

CBrannicApp::CBrannicApp() : CWinApp(nullptr) {
    InstallMainMenuHooks();
    // The embedded objects in the order of the data model: the enclosure client window, the backup manager, the
    // secure-disk manager.
    m_pEnclosureWnd = std::make_unique<CEnclosureWnd>();
    m_pBackManager = std::make_unique<CBackManager>();
    m_pZentraManager = std::make_unique<CZentraManager>();
}

CBrannicApp::~CBrannicApp() {
    // The opposite order: the splash bitmap, then the secure-disk manager, the backup manager and the enclosure
    // client window; the log and the texts go with the members.
    m_splash.Hide();
    m_splash.DeleteBitmap();
    m_pZentraManager.reset();
    m_pBackManager.reset();
    m_pEnclosureWnd.reset();
    if (m_hInstanceSemaphore)
        ::CloseHandle(m_hInstanceSemaphore);
}

CBrannicApp* CBrannicApp::Get() {
    return dynamic_cast<CBrannicApp*>(AfxGetApp());
}

BOOL CBrannicApp::InitInstance() {
    // Asked for its switches, the program says them and ends before it changes anything or looks for a copy.
    if (IsHelpRequested(m_lpCmdLine)) {
        PrintCommandLineHelp();
        return FALSE;
    }
    // The program's windows must be able to come to the foreground.
    ::SystemParametersInfoW(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, nullptr, SPIF_UPDATEINIFILE | SPIF_SENDCHANGE);

    if (!HandOverToRunningInstance())
        return FALSE;

    if (!AfxOleInit()) {
        AfxMessageBox(u"Fail to init OLE");
        return FALSE;
    }

    CString strProgramFolder;
    if (GetExeFolder(strProgramFolder))
        strProgramFolder = strProgramFolder.Left(strProgramFolder.GetLength() - 1);
    if (!InitConfigFolder(strProgramFolder))
        return FALSE;
    ReadMainIni();
    m_pZentraManager->Init(kDriveMonitorFlags);
    LoadLanguageLibrary(strProgramFolder);
    OpenSystemLog();
    InstallConfigDiskHooks();
    if (ProcessCommandLine()) {
        // A start for one command ends here. What the command left open (the secure disk a prepared disk got) is
        // closed and the log written while the program is whole, not by the exit's teardown of the static objects.
        m_systemLog.Save(FALSE);
        m_pZentraManager->DestroyWindow();
        return FALSE;
    }
    if (!(m_nStartFlags & kStartMinimized))
        ShowSplash(strProgramFolder);
    ReadDriveType();
    Enable3dControlsStatic();
    m_pEnclosureWnd->Create();
    ReadRunMode();
    RunMainLoop();
    return FALSE;
}

void CBrannicApp::PrintCommandLineHelp() {
    // In the language the program would show, from its language library where one is chosen; nothing is created or
    // logged on the way.
    CString strFolder;
    GetExeFolder(strFolder);
    std::vector<WCHAR> buffer(kFilterChars, 0);
    ::GetPrivateProfileStringW(u"Main", u"LangFile", u"", buffer.data(), static_cast<DWORD>(buffer.size()),
                               strFolder + u"Config\\Main.ini");
    CString strLangFile = buffer.data();
    if (!IsValidLangFileName(strLangFile))
        strLangFile.Format(u"0x%04x.dll", DetectUILanguage());
    HMODULE hLibrary =
        strLangFile.CompareNoCase(u"0x0409.dll") == 0 ? nullptr : ::LoadLibraryW(strFolder + u"Lang\\" + strLangFile);
    const HINSTANCE hPrevious = AfxGetResourceHandle();
    if (hLibrary)
        AfxSetResourceHandle(hLibrary);
    PrintHelpText(IDS_KOVRA_USAGE);
    AfxSetResourceHandle(hPrevious);
    if (hLibrary)
        ::FreeLibrary(hLibrary);
}

BOOL CBrannicApp::HandOverToRunningInstance() {
    m_hInstanceSemaphore = ::CreateSemaphoreW(nullptr, 1, 1, KOVRA_INSTANCE_NAME);
    if (::GetLastError() != ERROR_ALREADY_EXISTS)
        return TRUE;
    // Another instance runs. It publishes its main window only once its start-up has come that far, so a start
    // during its start-up waits for the window; when that instance ends meanwhile, this one carries on instead.
    for (int attempt = 0;; ++attempt) {
        if (m_hInstanceSemaphore) {
            ::CloseHandle(m_hInstanceSemaphore);
            m_hInstanceSemaphore = nullptr;
        }
        if (HWND hWnd = FindInstanceWindow()) {
            ::SendMessageW(hWnd, WM_TRAY_NOTIFY, 1, WM_LBUTTONDBLCLK);
            if (::IsIconic(hWnd))
                ::ShowWindow(hWnd, SW_RESTORE);
            ::SetForegroundWindow(hWnd);
            if (HWND hPopup = ::GetLastActivePopup(hWnd))
                ::SetForegroundWindow(hPopup);
            return FALSE;
        }
        if (attempt >= kHandOverAttempts)
            return FALSE;
        ::Sleep(kHandOverPollMs);
        m_hInstanceSemaphore = ::CreateSemaphoreW(nullptr, 1, 1, KOVRA_INSTANCE_NAME);
        if (::GetLastError() != ERROR_ALREADY_EXISTS)
            return TRUE;
    }
}

BOOL CBrannicApp::IsValidLangFileName(const CString& strName) {
    return strName.GetLength() == 10 && strName.Left(2).CompareNoCase(u"0x") == 0 &&
           strName.Right(4).CompareNoCase(u".dll") == 0;
}

LANGID CBrannicApp::DetectUILanguage() {
    using GetUILanguageProc = LANGID (*)();
    if (HMODULE hKernel = ::GetModuleHandleW(u"kernel32.dll")) {
        if (auto pfn = reinterpret_cast<GetUILanguageProc>(::GetProcAddress(hKernel, "GetUserDefaultUILanguage")))
            return pfn();
    }
    if (::GetVersion() & 0x80000000u) {
        // The Windows 9x family keeps the language as the desktop's resource locale.
        LANGID language = 1033;
        HKEY hKey = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, u"Control Panel\\Desktop\\ResourceLocale", 0, KEY_QUERY_VALUE, &hKey) ==
            ERROR_SUCCESS) {
            WCHAR text[16] = {};
            DWORD dwType = 0;
            DWORD dwSize = 32;
            if (RegQueryValueExW(hKey, nullptr, nullptr, &dwType, reinterpret_cast<BYTE*>(text), &dwSize) ==
                    ERROR_SUCCESS &&
                dwType == REG_SZ) {
                text[15] = 0;
                // The value is hexadecimal ("00000409").
                unsigned value = 0;
                int digits = 0;
                for (const WCHAR* p = text; *p; ++p, ++digits) {
                    const WCHAR ch = *p;
                    const int nibble = ch >= u'0' && ch <= u'9'   ? ch - u'0'
                                       : ch >= u'a' && ch <= u'f' ? ch - u'a' + 10
                                       : ch >= u'A' && ch <= u'F' ? ch - u'A' + 10
                                                                  : -1;
                    if (nibble < 0)
                        break;
                    value = value << 4 | static_cast<unsigned>(nibble);
                }
                if (digits > 0)
                    language = static_cast<LANGID>(value);
            }
            RegCloseKey(hKey);
        }
        return language;
    }
    // Windows NT 4 has neither: the language of the system's own version resource counts (the last one the
    // enumeration gives).
    LANGID language = 1033;
    if (HMODULE hNtDll = ::GetModuleHandleW(u"ntdll.dll")) {
        ::EnumResourceLanguagesW(
            hNtDll, RT_VERSION, MAKEINTRESOURCEW(1),
            [](HMODULE, LPCWSTR, LPCWSTR, WORD wLanguage, LONG_PTR lParam) -> BOOL {
                *reinterpret_cast<LANGID*>(lParam) = wLanguage;
                return TRUE;
            },
            reinterpret_cast<LONG_PTR>(&language));
    }
    return language;
}

void CBrannicApp::LoadLanguageLibrary(const CString& strProgramFolder) {
    const CString strFolder = WithBackslash(strProgramFolder) + u"Lang\\";
    std::vector<WCHAR> buffer(kFilterChars, 0);
    ::GetPrivateProfileStringW(u"Main", u"LangFile", u"", buffer.data(), static_cast<DWORD>(buffer.size()),
                               m_strMainIniPath);
    CString strLangFile = buffer.data();
    if (!strLangFile.IsEmpty() && !IsValidLangFileName(strLangFile)) {
        CString strText;
        strText.Format(u"User uses main.ini to define language library(%s) but the string seems like an invalid "
                       u"language file string.",
                       static_cast<LPCTSTR>(strLangFile));
        Log(strText, KOVRA_SOURCE_FILE, __LINE__, CXMLLog::typeWarning);
        strLangFile.Empty();
    }
    const BOOL bFromIni = !strLangFile.IsEmpty();
    LANGID language = 1033;
    if (!bFromIni) {
        language = DetectUILanguage();
        strLangFile.Format(u"0x%04x.dll", language);
    }
    // "0x0409.dll" stands for the built-in English resources.
    if (strLangFile.CompareNoCase(u"0x0409.dll") == 0)
        return;
    const CString strPath = strFolder + strLangFile;
    HMODULE hLibrary = ::LoadLibraryW(strPath);
    if (hLibrary) {
        m_hLanguageLibrary = hLibrary;
        AfxSetResourceHandle(hLibrary);
        return;
    }
    const DWORD dwError = ::GetLastError();
    CString strText;
    if (bFromIni)
        strText.Format(u"User uses main.ini to define lang(%s) but load failed(strLangFileName = %s, GetLastError = "
                       u"%d).",
                       static_cast<LPCTSTR>(strLangFile), static_cast<LPCTSTR>(strPath), dwError);
    else if (language != 1033)
        strText.Format(u"User uses system define lang(%s) but load failed(strLangFileName = %s, GetLastError = %d).",
                       static_cast<LPCTSTR>(strLangFile), static_cast<LPCTSTR>(strPath), dwError);
    if (!strText.IsEmpty())
        Log(strText, KOVRA_SOURCE_FILE, __LINE__, CXMLLog::typeDebug);
}

BOOL CBrannicApp::ProcessCommandLine() {
    CString strCommand = m_lpCmdLine ? m_lpCmdLine : u"";
    strCommand.MakeLower();
    if (strCommand.IsEmpty() || strCommand[0] != u'/')
        return FALSE;
    // A word counts only as the whole command line: the slash and the word, in any letter case.
    auto isWord = [&strCommand](LPCTSTR lpszWord) {
        return strCommand.GetLength() == lstrlenW(lpszWord) + 1 && strCommand.Find(lpszWord) >= 0;
    };
    if (isWord(u"configdisk")) {
        RunConfigDiskWizard();
        return TRUE;
    }
    if (isWord(u"removeexplorerzentraicon")) {
        RemoveExplorerDriveIcons();
        return TRUE;
    }
    if (isWord(u"min"))
        m_nStartFlags |= kStartMinimized;
    return FALSE;
}

void CBrannicApp::InstallConfigDiskHooks() {
    // The disk configuration stands below the Expert Mode dialog and its pages: it reaches them through these.
    CONFIG_DISK_HOOKS hooks;
    hooks.pfnDestroyPages = [] {
        CBrannicApp* pApp = Get();
        if (pApp && pApp->GetExpertDlg() && pApp->GetExpertDlg()->GetSafeHwnd())
            pApp->GetExpertDlg()->DestroyPages();
    };
    hooks.pfnInitPages = [] {
        CBrannicApp* pApp = Get();
        if (pApp && pApp->GetExpertDlg() && pApp->GetExpertDlg()->GetSafeHwnd())
            pApp->GetExpertDlg()->InitPages();
    };
    hooks.pfnRemoveBackupSettings = [] {
        CExpertMonitor::RemoveRegistry();
        CExpertSchedule::RemoveRegistry();
    };
    CConfigDisk5::SetHooks(hooks);
}

void CBrannicApp::InstallMainMenuHooks() {
    // The System page stands below the main menu dialog: it asks after the main menu's wizards through these.
    MAIN_MENU_HOOKS hooks;
    hooks.pfnBackupWizard = []() -> CBackupWizard* {
        CBrannicApp* pApp = Get();
        auto* pMain = pApp ? dynamic_cast<VyxMainDlg*>(pApp->m_pMainWnd) : nullptr;
        return pMain ? pMain->GetBackupWizard() : nullptr;
    };
    hooks.pfnWizardRunning = []() -> BOOL {
        CBrannicApp* pApp = Get();
        auto* pMain = pApp ? dynamic_cast<VyxMainDlg*>(pApp->m_pMainWnd) : nullptr;
        return pMain && pMain->IsWizardRunning();
    };
    CExpertSystemSetting::SetMainMenuHooks(hooks);
}

void CBrannicApp::RunConfigDiskWizard() {
    while (!m_pZentraManager->HasDiskOnEnclosureBridge()) {
        if (AfxMessageBox(IDS_ENCLOSURE_NOT_FOUND, MB_OKCANCEL | MB_ICONINFORMATION) == IDCANCEL)
            return;
    }
    CConfigWizardDlg wizard;
    wizard.DoModal();
}

void CBrannicApp::ShowSplash(const CString&) {
    CString strFolder;
    GetExeFolder(strFolder);
    if (!m_splash.SetBitmap(strFolder + u"Splash.bmp"))
        return;
    m_splash.SetTransparentColor(kSplashTransparentColor);
    m_splash.Show();
}

void CBrannicApp::CloseSplash() {
    m_splash.Hide();
    m_splash.DeleteBitmap();
}

void CBrannicApp::ReadRunMode() {
    HKEY hKey = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, m_strRootKey, 0, KEY_QUERY_VALUE, &hKey) != ERROR_SUCCESS)
        return;
    BYTE data[16] = {};
    DWORD dwType = 0;
    DWORD dwSize = sizeof data;
    const LONG result = RegQueryValueExW(hKey, u"RunMode", nullptr, &dwType, data, &dwSize);
    RegCloseKey(hKey);
    if (result != ERROR_SUCCESS)
        return;
    // The program stores the four bytes of the integer as REG_SZ data; a REG_DWORD holds the number itself, and
    // a text holds it in digits. Whatever the value says, it only ever chooses the Expert Mode dialog: it must
    // not start the program minimised or hide every dialog.
    LONG nMode = -1;
    if (dwType == REG_DWORD && dwSize == 4) {
        nMode = static_cast<LONG>(data[0] | data[1] << 8 | data[2] << 16 | static_cast<DWORD>(data[3]) << 24);
    } else if (dwType == REG_SZ || dwType == REG_EXPAND_SZ || dwType == REG_BINARY) {
        const DWORD raw =
            dwSize >= 4 ? (data[0] | data[1] << 8 | data[2] << 16 | static_cast<DWORD>(data[3]) << 24) : 0xFFFFFFFFu;
        if (dwSize == 4 && raw <= 1) {
            nMode = static_cast<LONG>(raw);
        } else if (dwType != REG_BINARY) {
            const CString strText(reinterpret_cast<LPCTSTR>(data), static_cast<int>(dwSize / sizeof(WCHAR)));
            const CString strDigits = CString(strText.GetString()).Trim();
            if (strDigits == u"0" || strDigits == u"1")
                nMode = strDigits == u"1" ? 1 : 0;
        }
    }
    if (nMode == 1)
        m_nStartFlags |= kStartExpertMode;
}

int CBrannicApp::RunMainLoop() {
    // The nine agents live exactly as long as the main loop.
    COutlookEAgent outlookExpress;
    CMyDocumentsAgent myDocuments;
    CRegularFileAgent regularFiles;
    CFontsAgent fonts;
    CFavoritesAgent favorites;
    CDesktopAgent desktop;
    COutlookAgent outlook;
    CVistaProfileAgent vistaProfile;
    CWindowsMailAgent windowsMail;

    m_pBackManager->Create();
    // The order of registration is the order of the agents' roots in every source tree.
    CBackAgent* const agents[] = {&fonts,       &favorites,      &desktop,      &myDocuments, &outlook,
                                  &windowsMail, &outlookExpress, &vistaProfile, &regularFiles};
    for (CBackAgent* pAgent : agents)
        m_pBackManager->AddAgent(pAgent);

    LogId(IDS_KOVRA_STARTED, KOVRA_SOURCE_FILE, __LINE__, CXMLLog::typeInformation);

    CExpertModeDlg expertDlg;
    m_pExpertDlg = &expertDlg;
    VyxMainDlg mainDlg;
    m_pMainWnd = &mainDlg;
    expertDlg.Create();
    SetCurrentDialog(&expertDlg);
    m_nCmdShow = SW_HIDE;

    mainDlg.DoModal();

    // Whatever ended the main loop (Exit, or the end of the user's session), what runs is stopped before the
    // windows and agents it uses are destroyed.
    expertDlg.StopRunningJobs();
    m_pBackManager->CancelAllJobs();
    expertDlg.DestroyWindow();
    m_pEnclosureWnd->DestroyWindow();
    RemoveExplorerDriveIcons();
    LogId(IDS_KOVRA_SHUT_DOWN, KOVRA_SOURCE_FILE, __LINE__, CXMLLog::typeInformation);
    // No idle time follows: the log reaches its file now.
    m_systemLog.Save(FALSE);

    SetCurrentDialog(nullptr);
    m_pMainWnd = nullptr;
    m_pExpertDlg = nullptr;
    m_pBackManager->RemoveAllAgents();
    // The hidden windows of the backup manager and the drive monitor go with the loop too: the objects stay the
    // application's, but nothing may be left for the program's exit to tear down.
    m_pBackManager->DestroyWindow();
    m_pZentraManager->DestroyWindow();
    CloseSplash();
    return 0;
}

CWnd* CBrannicApp::GetExpertWnd() const {
    return m_pExpertDlg;
}

BOOL CBrannicApp::ShowLogTips() {
    return m_pExpertDlg ? m_pExpertDlg->ShowLogTips() : 0;
}

void CBrannicApp::OnTrayDialogMinimized(CTrayDialog* pDialog) {
    SetCurrentDialog(pDialog);
}

BOOL CBrannicApp::OnIdle(LONG lCount) {
    if (m_pExpertDlg)
        m_pExpertDlg->OnIdle(lCount);
    if (m_pBackManager)
        if (auto* pProgress = dynamic_cast<CCopyProDlg*>(m_pBackManager->GetProgressDlg()))
            pProgress->OnIdle();
    m_systemLog.Save(FALSE);
    return CWinApp::OnIdle(lCount);
}

int CBrannicApp::ExitInstance() {
    // What the managers hold (a secure disk still open, their windows) goes here, in the destructor's order, while
    // the layer they use is whole: the application object itself goes among the static objects at the process's
    // exit, after parts of the layer have gone.
    m_pZentraManager.reset();
    m_pBackManager.reset();
    m_pEnclosureWnd.reset();
    return CWinApp::ExitInstance();
}

void CBrannicApp::WinHelp(DWORD_PTR, UINT) {
    ShowHelpTopic(0);
}

void CBrannicApp::ShowExpertMode(BOOL bSelectSystemPage) {
    if (m_pMainWnd && m_pMainWnd->GetSafeHwnd())
        m_pMainWnd->ShowWindow(SW_HIDE);
    if (!m_pExpertDlg || !m_pExpertDlg->GetSafeHwnd())
        return;
    m_pExpertDlg->ShowWindow(SW_SHOWNORMAL);
    m_pExpertDlg->SetForegroundWindow();
    if (bSelectSystemPage)
        m_pExpertDlg->ShowPage(4);
}

BOOL CBrannicApp::IsEnclosureVolume(int nLetterIndex) const {
    if (nLetterIndex < 0 || nLetterIndex > 25 || !m_pZentraManager)
        return FALSE;
    return m_pZentraManager->IsPublicZentra(nLetterIndex) || m_pZentraManager->IsSecureVolume(nLetterIndex, TRUE);
}

CPhysicalDrive* CBrannicApp::GetPhysicalDriveOf(LPCTSTR lpszDrive) {
    CLogicalDrive* pLogical = m_pZentraManager->GetLogicalDriveByName(lpszDrive);
    if (!pLogical)
        return nullptr;
    return pLogical->GetParent();
}

BOOL CBrannicApp::HasBackupData(int nLetterIndex) {
    if (!IsEligibleDrive(nLetterIndex))
        return FALSE;
    return m_pBackManager->HasBackupData(static_cast<TCHAR>(u'A' + nLetterIndex));
}

void CBrannicApp::RemoveExplorerDriveIcons() {
    if (RemoveAllZentraIconReg() != 3)
        return;
    CString strText;
    strText.Format(u"%s, %d: Explorer's drive icons of the Kovra disks could not all be removed.", KOVRA_SOURCE_FILE,
                   __LINE__);
    Log(strText, KOVRA_SOURCE_FILE, __LINE__, CXMLLog::typeWarning);
}

int CBrannicApp::RemoveAllZentraIconReg() {
    HKEY hIcons = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kDriveIconsKey, 0, KEY_READ, &hIcons) != ERROR_SUCCESS)
        return 1;
    DWORD dwSubKeys = 0;
    DWORD dwMaxSubKey = 0;
    if (RegQueryInfoKeyW(hIcons, nullptr, nullptr, nullptr, &dwSubKeys, &dwMaxSubKey, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
        RegCloseKey(hIcons);
        return 2;
    }
    WCHAR modulePath[2048] = {};
    ::GetModuleFileNameW(nullptr, modulePath, 2048);
    CString strPublic;
    CString strSecure;
    strPublic.LoadString(IDS_DRIVE_LABEL_PUBLIC);
    strSecure.LoadString(IDS_DRIVE_LABEL_SECURE);

    // Deleting under HKEY_LOCAL_MACHINE needs rights the user may lack: a failure keeps the entry and is reported.
    int nResult = 0;
    auto deleteKey = [&nResult](const CString& strKey) {
        if (RegDeleteKeyW(HKEY_LOCAL_MACHINE, strKey) != ERROR_SUCCESS)
            nResult = 3;
    };
    std::vector<WCHAR> name(dwMaxSubKey + 1, 0);
    for (DWORD index = dwSubKeys; index-- > 0;) {
        DWORD dwName = dwMaxSubKey + 1;
        if (RegEnumKeyExW(hIcons, index, name.data(), &dwName, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            continue;
        const CString strLetterKey = CString(kDriveIconsKey) + u'\\' + name.data();
        const CString strLabelKey = strLetterKey + u"\\DefaultLabel";
        const CString strLabel = ReadDefaultValue(HKEY_LOCAL_MACHINE, strLabelKey);
        if (!strLabel.IsEmpty() && ((!strPublic.IsEmpty() && strLabel.Find(strPublic) >= 0) ||
                                    (!strSecure.IsEmpty() && strLabel.Find(strSecure) >= 0))) {
            deleteKey(strLabelKey);
            RegDeleteKeyW(HKEY_LOCAL_MACHINE, strLetterKey);
        }
        const CString strIconKey = strLetterKey + u"\\DefaultIcon";
        const CString strIcon = ReadDefaultValue(HKEY_LOCAL_MACHINE, strIconKey);
        if (!strIcon.IsEmpty() && modulePath[0] && strIcon.Find(modulePath) >= 0) {
            deleteKey(strIconKey);
            RegDeleteKeyW(HKEY_LOCAL_MACHINE, strLetterKey);
        }
    }
    RegCloseKey(hIcons);
    return nResult;
}
