// CAppCore: the services of the application object that need nothing of the subsystems.
//
// It keeps what the start-up reads from "Main.ini" in the folder "Config" beside the program (the settings root,
// debug mode, whether any drive may serve as the backup destination), owns the system event log, records the dialog
// in front of the user and the selection file written last, reads and writes the file-name filter, and fills the
// destination-drive combos. Whether a drive is a volume of an enclosure disk, which physical drive holds it and
// whether it holds backups are questions for the secure-disk and backup managers, which the application object
// answers (CBrannicApp); so do the test programs of the subsystems, with objects of their own.
//
// GUI thread only.
#pragma once

#include "app/AppServices.h"
#include "app/XMLLog.h"

#include "platform/afx/String.h"

class CAppCore : public CAppServices {
public:
    int Log(LPCTSTR lpszText, LPCTSTR lpszSourcePath, int nLine, int nType) override;
    int LogId(UINT nStringId, LPCTSTR lpszSourcePath, int nLine, int nType) override;
    CXMLLog& GetSystemLog() override { return m_systemLog; }
    BOOL ExportLog(const CString& strPath) override;

    void GetConfigPath(CString& strPath) const override { strPath = m_strConfigPath; }
    void GetRootKey(CString& strKey) const override { strKey = m_strRootKey; }
    const CString& GetMainIniPath() const { return m_strMainIniPath; }
    BOOL IsDebugMode() const override { return m_bDebugMode; }
    BOOL IsAnyDriveType() const { return m_bAnyDriveType; }

    // The current dialog is recorded by its window: once that window is destroyed (a progress dialog's parent
    // page, say, whose object goes with it) the record reads as none, never as the freed object.
    void SetCurrentDialog(CWnd* pWnd) override;
    CWnd* GetCurrentDialog() const override;
    void ShowMainMenu() override;
    // Stores "RunMode" under the settings root (REG_SZ holding the four bytes of the integer). FALSE when it cannot
    // be written.
    BOOL WriteRunMode(int nMode) override;

    CString GetCurrentSelectionFile() const override { return m_strCurrentSelectionFile; }
    void SetCurrentSelectionFile(const CString& strPath) override { m_strCurrentSelectionFile = strPath; }

    // The value "Filter" under the settings root: file-name patterns, each followed by a TAB. A missing value (or
    // key) is created empty. A value that exists but cannot be read (longer than 2048 characters, or not a text)
    // is reported in the system log and left as it is; the result is then FALSE with an empty text.
    BOOL GetFilter(CString& strFilter) override;
    // Writes "Filter" (REG_SZ); FALSE when the key cannot be created or the value not written.
    BOOL SetFilter(const CString& strFilter);

    // CreateDirectory; on failure logs the error (debug) and returns 0.
    BOOL CreateFolder(LPCTSTR lpszPath);
    // strPath = folder + "\" (when missing) + name; whether that is an existing folder.
    static BOOL GetSubFolder(LPCTSTR lpszFolder, LPCTSTR lpszSubFolder, CString& strPath);

    BOOL AddDriveToCombo(CComboBox* pCombo, LPCTSTR lpszDrive, BOOL bSelect) override;
    void SelectDriveInCombo(CComboBox* pCombo, LPCTSTR lpszDrive) override;
    BOOL RemoveDriveFromCombo(CComboBox* pCombo, LPCTSTR lpszDrive) override;
    int GetSelectedDrive(CComboBox* pCombo, CString& strDrive, CPhysicalDrive** ppPhysical, BOOL bBackslash) override;
    // The physical drive that holds the drive ("X:" or "X:\"), or null.
    virtual CPhysicalDrive* GetPhysicalDriveOf(LPCTSTR lpszDrive) = 0;
    // Whether the letter may serve as a backup destination: any fixed or network drive with "DriveType" 1, else
    // only a volume of an enclosure disk.
    BOOL IsEligibleDrive(int nLetterIndex) const;

protected:
    CAppCore() = default;
    ~CAppCore() = default;

    // The steps of the start-up that need nothing of the subsystems, in their order: the folder "Config" beside
    // the program (found or created; a message box and FALSE when it cannot be), "Main.ini" in it, the system log,
    // "DriveType".
    BOOL InitConfigFolder(const CString& strProgramFolder);
    void ReadMainIni();
    BOOL OpenSystemLog();
    void ReadDriveType();

    BOOL m_bAnyDriveType = FALSE;
    CString m_strConfigPath;
    CString m_strMainIniPath;
    CString m_strRootKey;
    CXMLLog m_systemLog;
    HWND m_hCurrentDialog = nullptr;
    BOOL m_bDebugMode = FALSE;

private:
    // The path of the selection file that a wizard or page wrote last before it opened the copy-progress dialog
    // without a tree of its own.
    CString m_strCurrentSelectionFile;
};
