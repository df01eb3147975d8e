// CAppServices: what the application object offers the code of the subsystems below it.
//
// The application object (CBrannicApp) ties every subsystem together, so it stands above all of them; the code of
// the subsystems reaches it through this interface alone, never through the program's own headers. It offers the
// system event log, the configuration folder and the settings root, the file-name filter, debug mode, the dialog
// in front of the user, the destination-drive combos and drive tests, and the selection file that a wizard or page
// wrote last. It also names the objects of the subsystems that the application object owns (the backup manager,
// the secure-disk manager, the enclosure client window, the Expert Mode dialog): their classes are only declared
// here, so only code that may use those classes by the folder table can do anything with them.
//
// AppServices() is the one way to the running application's services: null where the running application is not
// the program (a tool, or a test that made none), so callers check it before use; the few accessors below it do
// that check once for the services that many callers ask for. GUI thread only.
#pragma once

#include "app/XMLLog.h"

#include "platform/afx/String.h"
#include "platform/base/types.h"

class CBackManager;
class CComboBox;
class CEnclosureWnd;
class CExpertModeDlg;
class CPhysicalDrive;
class CWnd;
class CZentraManager;

// The source file of a log call, as wide text.
#define KOVRA_SOURCE_FILE (u"" __FILE__)

class CAppServices {
public:
    // The system event log. The source path may be a whole path; only its file name is stored. The type is one of
    // CXMLLog's (information, warning, error, debug; debug entries show only in debug mode).
    virtual int Log(LPCTSTR lpszText, LPCTSTR lpszSourcePath, int nLine, int nType) = 0;
    virtual int LogId(UINT nStringId, LPCTSTR lpszSourcePath, int nLine, int nType) = 0;
    virtual CXMLLog& GetSystemLog() = 0;
    // Saves the system log and copies it to the path.
    virtual BOOL ExportLog(const CString& strPath) = 0;

    // The folder "Config" beside the program, which holds the selection files.
    virtual void GetConfigPath(CString& strPath) const = 0;
    // The per-user settings key (relative to HKEY_CURRENT_USER); callers add "\" when it lacks one, then their key.
    virtual void GetRootKey(CString& strKey) const = 0;
    // The value "Filter" under the settings root (file-name patterns, each followed by a TAB). FALSE with an empty
    // text when a value is there but cannot be read.
    virtual BOOL GetFilter(CString& strFilter) = 0;
    virtual BOOL IsDebugMode() const = 0;

    // The dialog in front of the user, which the tray brings back.
    virtual void SetCurrentDialog(CWnd* pWnd) = 0;
    virtual CWnd* GetCurrentDialog() const = 0;
    // The main menu dialog (the program's main window) and the Expert Mode dialog, as windows.
    virtual CWnd* GetMainDlg() const = 0;
    virtual CWnd* GetExpertWnd() const = 0;
    // Hides the Expert Mode dialog and shows the main menu dialog in front.
    virtual void ShowMainMenu() = 0;
    // Hides the main menu dialog and shows the Expert Mode dialog in front (with its System page when asked).
    virtual void ShowExpertMode(BOOL bSelectSystemPage) = 0;
    // Stores "RunMode" under the settings root: 1 opens the Expert Mode dialog at the next start, 0 the main menu.
    virtual BOOL WriteRunMode(int nMode) = 0;
    // Whether the event log's tips reminder is still wanted: the Expert Mode dialog's answer, or 0 without one.
    virtual BOOL ShowLogTips() = 0;

    // Destination-drive combos: items are drives "%s (%s)" (label, drive text) whose item data is the letter
    // index 0 to 25. AddDriveToCombo offers only drives that may serve as a backup destination.
    virtual BOOL AddDriveToCombo(CComboBox* pCombo, LPCTSTR lpszDrive, BOOL bSelect) = 0;
    virtual void SelectDriveInCombo(CComboBox* pCombo, LPCTSTR lpszDrive) = 0;
    virtual BOOL RemoveDriveFromCombo(CComboBox* pCombo, LPCTSTR lpszDrive) = 0;
    // 0 when the combo is empty; otherwise the selected drive ("X:", "X:\" with the flag) and, when asked for, the
    // physical drive that holds it (or null).
    virtual int GetSelectedDrive(CComboBox* pCombo, CString& strDrive, CPhysicalDrive** ppPhysical,
                                 BOOL bBackslash) = 0;
    // Whether the letter may hold backups and the backup manager finds backup data of some agent on it.
    virtual BOOL HasBackupData(int nLetterIndex) = 0;
    // Whether the letter is a volume of an enclosure disk (its public partition or its secure disk).
    virtual BOOL IsEnclosureVolume(int nLetterIndex) const = 0;

    // The path of the selection file that a wizard or page wrote last before it opened the copy-progress dialog
    // without a tree of its own.
    virtual CString GetCurrentSelectionFile() const = 0;
    virtual void SetCurrentSelectionFile(const CString& strPath) = 0;

    // The objects of the subsystems that the application object owns.
    virtual CBackManager* GetBackManager() const = 0;
    virtual CZentraManager* GetZentraManager() const = 0;
    virtual CEnclosureWnd* GetEnclosureWnd() const = 0;
    virtual CExpertModeDlg* GetExpertDlg() const = 0;

    // The path exists and is a file / a folder.
    static BOOL FileExists(LPCTSTR lpszPath);
    static BOOL DirectoryExists(LPCTSTR lpszPath);
    // The volume serial number of a drive ("X:" or "X:\"); 0 when it cannot be read.
    static DWORD GetVolumeSerialNo(LPCTSTR lpszDrive);
    // Finds the word as a whole command-line switch ('-' or '/' right before it, and the word ending there: at the
    // end of the text, a blank, or the next switch), removes the switch from the buffer in place and returns TRUE;
    // FALSE when absent. The word compares case-sensitively.
    static BOOL ConsumeSwitch(LPTSTR lpszCommandLine, LPCTSTR lpszSwitch);

protected:
    CAppServices() = default;
    ~CAppServices() = default;
    CAppServices(const CAppServices&) = delete;
    CAppServices& operator=(const CAppServices&) = delete;
};

// The running application's services, or null when the running application offers none.
CAppServices* AppServices();

// The services that dialogs and pages ask for most, each answering as the running application does, and without
// the application as though it had nothing to offer: null for an object or window, nothing done for a change.
CZentraManager* AppZentraManager();
CExpertModeDlg* AppExpertDlg();
CEnclosureWnd* AppEnclosureWnd();
CWnd* AppMainDlg();
CWnd* AppCurrentDialog();
void AppSetCurrentDialog(CWnd* pWnd);

// The key "<root>\<subkey>" (relative to HKEY_CURRENT_USER) under the running application's settings root, one
// backslash between them; the root itself for an empty or null subkey. FALSE, with the key empty, without the
// application or with an empty root: the caller then reads its defaults and writes nothing, never a key of its own
// at the top of the user's hive.
BOOL AppSettingsKey(LPCTSTR lpszSubKey, CString& strKey);
// Opens that key with the access asked for, creating it with bCreate, into an owner of the caller's
// (platform::OwnedKey's put()); FALSE, the handle untouched, without the settings root or when the key cannot be
// opened.
BOOL OpenAppSettingsKey(LPCTSTR lpszSubKey, REGSAM samDesired, BOOL bCreate, HKEY* phKey);
