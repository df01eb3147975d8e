// CExpertSystemSetting: the "System" page of the Expert Mode dialog (1400).
//
// It shows the system event log ("Activity History") with Save As, Clear Logs and the choice of the shown entries;
// it opens the one-touch, filter and Manage Secure Disk dialogs and the Quick Configure Wizard; it carries out a
// press of the enclosure's one-touch button as "OneTouch" under "Expert\SystemSetting" says (3001 back up now,
// 3003 do nothing); it is the drive manager's owner window, so it refuses the removal of the enclosure's disk and
// volumes; and it switches the enclosure's secure-disk LED as secure disks open and close.
//
// A press while an earlier one is still being handled (its question, dialog or wizard open) is dropped. The reply
// a press asks for is posted once the action has ended, also when the backup could not start, so that a start
// waiting for it goes on. The companion program's request for the Quick Configure Wizard comes here too. GUI thread
// only.
#pragma once

#include "app/TipListCtrl.h"
#include "workflows/ExpertPage.h"

#include "resources/KovraIds.h"

#include "platform/afx/Button.h"

class CBackupWizard;

// What the page needs of the main menu dialog, which stands above the workflows; the program hands it over at start.
// An empty entry answers that the main menu runs no wizard.
struct MAIN_MENU_HOOKS {
    CBackupWizard* (*pfnBackupWizard)() = nullptr; // the Instant Backup wizard the main menu runs, or null
    BOOL (*pfnWizardRunning)() = nullptr;          // whether the main menu runs a wizard of either kind
};

class CExpertSystemSetting : public CExpertPage {
    DECLARE_DYNAMIC(CExpertSystemSetting)
public:
    enum { IDD = IDD_EXPERT_SYSTEM };
    // The one-touch actions.
    enum { kOneTouchBackup = 3001, kOneTouchNothing = 3003 };

    CExpertSystemSetting();
    ~CExpertSystemSetting() override;

    static void SetMainMenuHooks(const MAIN_MENU_HOOKS& hooks);

    BOOL OnInitDialog() override;
    BOOL DestroyWindow() override;
    BOOL PreTranslateMessage(MSG* pMsg) override;
    BOOL IsBusy() const override { return m_bBusy; }
    // The end of the program's start-up: from now on the one-touch presses come here.
    void OnLastStartupStep(BOOL bNormalStart) override;

    // Runs the Manage Secure Disk dialog (2900) with the page busy meanwhile.
    void OnManageSecureDisk();
    // Gives the enclosure client window the page's one-touch dispatcher.
    void RegisterOneTouchHandler();
    // The dispatcher: what a press of the one-touch button does. The reply (0, 0) goes to hReply when both it and
    // nReplyMsg are given.
    void OnOneTouch(HWND hReply, UINT nReplyMsg);
    DWORD GetOneTouchAction() const { return m_dwOneTouch; }
    // The companion program's request for the Quick Configure Wizard: it opens over this page as Initialize Disk
    // Drive opens it, unless the user is held by another dialog, a wizard or a copy; the program then only comes
    // forward.
    void OnConfigDiskRequest();

    CTipListCtrl m_list;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    void OnSaveAs();
    void OnClearLogs();
    void OnOptions();
    void OnOneTouchSetting();
    void OnFilterSetting();
    void OnInitializeDisk();
    LRESULT OnDriveNotify(WPARAM wParam, LPARAM lParam);
    LRESULT OnOneTouchMessage(WPARAM wParam, LPARAM lParam);

    DECLARE_MESSAGE_MAP()

private:
    static void OneTouchHandler(void* pUserData, WPARAM wParam, LPARAM lParam);
    static void ConfigDiskHandler(void* pUserData);
    static BOOL ShowLogTipsCallback(LPVOID lpParam);
    void ReadOneTouchAction();
    void BackupNow(HWND hReply, UINT nReplyMsg);
    static void Reply(HWND hReply, UINT nReplyMsg);

    BOOL m_bBusy = FALSE;
    BOOL m_bOneTouchGuard = FALSE;
    DWORD m_dwOneTouch = kOneTouchBackup;
    BOOL m_bRegistered = FALSE;
};
