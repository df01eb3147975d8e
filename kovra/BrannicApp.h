// CBrannicApp: the application object of the main program Kovra.
//
// It runs the whole start-up sequence (InitInstance), owns the backup manager window, the secure-disk manager, the
// enclosure client window, the Expert Mode dialog while the main loop runs, and the splash window, and offers every
// other part of the program the application's services (CAppServices): what needs nothing of the subsystems comes
// from the application core (CAppCore: settings, the system event log, the destination-drive combos), and the
// answers that need the subsystems' objects come from here. The code of the subsystems reaches it only through
// AppServices(); only the program's own files include this header.
//
// The start-up routine never returns into the framework's message loop: it runs the main menu dialog modally, and
// that modal loop is the program's main loop; when it ends, the routine tears everything down and returns FALSE.
//
// GUI thread only.
#pragma once

#include "app/AppCore.h"
#include "app/Splash.h"
#include "shared/TrayDialogApp.h"

#include "platform/afx/String.h"
#include "platform/afx/WinApp.h"

#include <memory>

// Bits of the start flags.
constexpr unsigned kStartExpertMode = 1; // "RunMode" is 1
constexpr unsigned kStartMinimized = 2;  // started with "/min"

// The window property by which a second start finds the running main menu dialog, and the name of the
// single-instance semaphore.
#define KOVRA_INSTANCE_NAME u"AFX_BRANNIC_H__D36F5573_9879_4ED3_8B5D_97A194EFF61D__INCLUDED_"

class CBrannicApp : public CWinApp, public CTrayDialogApp, public CAppCore {
    DECLARE_DYNAMIC(CBrannicApp)
public:
    CBrannicApp();
    ~CBrannicApp() override;
    CBrannicApp(const CBrannicApp&) = delete;
    CBrannicApp& operator=(const CBrannicApp&) = delete;

    // The running program's application object, or null where the running application is another (a test's).
    static CBrannicApp* Get();

    BOOL InitInstance() override;
    BOOL OnIdle(LONG lCount) override;
    int ExitInstance() override;
    void WinHelp(DWORD_PTR dwData, UINT nCmd = 0x0001) override;

    unsigned GetStartFlags() const { return m_nStartFlags; }
    CWnd* GetMainDlg() const override { return m_pMainWnd; }
    CWnd* GetExpertWnd() const override;
    CExpertModeDlg* GetExpertDlg() const override { return m_pExpertDlg; }
    CZentraManager* GetZentraManager() const override { return m_pZentraManager.get(); }
    CBackManager* GetBackManager() const override { return m_pBackManager.get(); }
    CEnclosureWnd* GetEnclosureWnd() const override { return m_pEnclosureWnd.get(); }
    BOOL ShowLogTips() override;

    // A dialog minimised to the tray becomes the current dialog.
    void OnTrayDialogMinimized(CTrayDialog* pDialog) override;

    void ShowExpertMode(BOOL bSelectSystemPage) override;

    CPhysicalDrive* GetPhysicalDriveOf(LPCTSTR lpszDrive) override;
    BOOL HasBackupData(int nLetterIndex) override;
    BOOL IsEnclosureVolume(int nLetterIndex) const override;

    // Removes the Explorer drive-icon entries the program set: 0 done, 1 the DriveIcons key cannot be opened, 2
    // it cannot be queried, 3 an entry of the program could not be deleted (it is left as it was).
    static int RemoveAllZentraIconReg();

    // Destroys the splash window and frees its bitmap.
    void CloseSplash();

protected:
    // What "--help" prints: the switches the program takes.
    static void PrintCommandLineHelp();
    // The steps of the start-up sequence, in their order.
    BOOL HandOverToRunningInstance();
    void LoadLanguageLibrary(const CString& strProgramFolder);
    BOOL ProcessCommandLine();
    void ShowSplash(const CString& strProgramFolder);
    void ReadRunMode();
    // Hands the disk configuration what it needs of the Expert Mode dialog and its pages.
    void InstallConfigDiskHooks();
    // Hands the System page what it needs of the main menu dialog.
    static void InstallMainMenuHooks();
    void RunConfigDiskWizard();
    int RunMainLoop();

    // RemoveAllZentraIconReg, with an entry that could not be deleted reported in the system log.
    void RemoveExplorerDriveIcons();

    static BOOL IsValidLangFileName(const CString& strName);
    static LANGID DetectUILanguage();
    // The language library loaded from "Lang", or null while the built-in English resources serve.
    HMODULE GetLanguageLibrary() const { return m_hLanguageLibrary; }

    // Members in the order of the application's data model (the settings, the system log and the current dialog are
    // the core's).
    CExpertModeDlg* m_pExpertDlg = nullptr;
    unsigned m_nStartFlags = 0;
    std::unique_ptr<CEnclosureWnd> m_pEnclosureWnd;
    std::unique_ptr<CBackManager> m_pBackManager;
    std::unique_ptr<CZentraManager> m_pZentraManager;
    CSplash m_splash;

    HANDLE m_hInstanceSemaphore = nullptr;
    HMODULE m_hLanguageLibrary = nullptr;

    DECLARE_MESSAGE_MAP()
};
