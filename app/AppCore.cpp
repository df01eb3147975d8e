/*
 * Keeps the start-up configuration, the system log, the current-dialog record, the stored filter
 * and the destination-drive combos for the application object. The start-up steps share state and
 * must run in order: InitConfigFolder sets the paths that the later steps read, and ReadMainIni
 * sets the settings root under which every registry access below opens. All the combo methods
 * share one encoding: an item's data is its letter's index from A, so 0 is A: and 4 is E:.
 */
#include "app/AppCore.h"

#include "platform/afx/ComboBox.h"
#include "platform/afx/Dialog.h"
#include "platform/afx/WinApp.h"
#include "platform/afx/Wnd.h"
#include "platform/base/machine_files.h"
#include "platform/base/strings.h"
#include "platform/fs/files.h"
#include "platform/fs/paths.h"
#include "platform/fs/volumes.h"
#include "platform/registry/ini.h"
#include "platform/registry/registry.h"

#include <algorithm>
#include <vector>

namespace {

constexpr DWORD kFilterChars = 2048;

CString WithBackslash(const CString& strPath) {
    if (!strPath.IsEmpty() && strPath[strPath.GetLength() - 1] == u'\\')
        return strPath;
    return strPath + u'\\';
}

} // namespace

int CAppCore::Log(LPCTSTR lpszText, LPCTSTR lpszSourcePath, int nLine, int nType) {
    return m_systemLog.AddItem(lpszText, lpszSourcePath, nLine, nType);
}

int CAppCore::LogId(UINT nStringId, LPCTSTR lpszSourcePath, int nLine, int nType) {
    return m_systemLog.AddItemId(nStringId, lpszSourcePath, nLine, nType);
}

BOOL CAppCore::ExportLog(const CString& strPath) {
    return m_systemLog.Export(strPath);
}

BOOL CAppCore::InitConfigFolder(const CString& strProgramFolder) {
    CString strConfig;
    const BOOL bThere = GetSubFolder(strProgramFolder, u"Config", strConfig);
    // The settings, the logs and the selections name the user's files and folders: like the machine folder, the
    // folder is its user's alone whatever the umask, from the moment it is made, and is narrowed where an older
    // version left it open to others.
    const auto host = platform::fs::ToHost(strConfig);
    const bool bPrivate = host && platform::machine::MakePrivateFolder(host->path);
    // CreateDirectory is tried only when the folder was not there and could not be made private.
    // The start-up fails only when that attempt fails too.
    if (!bThere && !bPrivate && !CreateFolder(strConfig)) {
        CString strText;
        strText.Format(u"%s, %d: Create %s failed.", KOVRA_SOURCE_FILE, __LINE__, static_cast<LPCTSTR>(strConfig));
        AfxMessageBox(strText);
        return FALSE;
    }
    m_strConfigPath = strConfig;
    // For a program folder "C:\Prog" this gives "C:\Prog\Config" and "C:\Prog\Config\Main.ini"; on
    // FALSE both paths keep their old values.
    m_strMainIniPath = WithBackslash(m_strConfigPath) + u"Main.ini";
    return TRUE;
}

void CAppCore::ReadMainIni() {
    // The zeroed buffer always ends in a terminator, and a longer value is cut to 2047 characters.
    // A missing file or key yields the default root.
    std::vector<WCHAR> buffer(kFilterChars, 0);
    ::GetPrivateProfileStringW(u"Main", u"RootPath", u"Software\\VEVUVUV\\Kovra", buffer.data(),
                               static_cast<DWORD>(buffer.size()), m_strMainIniPath);
    m_strRootKey = buffer.data();
    std::fill(buffer.begin(), buffer.end(), 0);
    ::GetPrivateProfileStringW(u"Main", u"DebugMode", u"False", buffer.data(), static_cast<DWORD>(buffer.size()),
                               m_strMainIniPath);
    m_bDebugMode = CString(buffer.data()).CompareNoCase(u"TRUE") == 0;
}

BOOL CAppCore::OpenSystemLog() {
    const CString strFolder = WithBackslash(m_strConfigPath);
    m_systemLog.Init(strFolder + u"KovraSystem.log", strFolder + u"~KovraSystem.log", 4096, TRUE);
    return TRUE;
}

void CAppCore::ReadDriveType() {
    WCHAR buffer[MAX_PATH] = {};
    ::GetPrivateProfileStringW(u"Main", u"DriveType", u"", buffer, MAX_PATH, m_strMainIniPath);
    // Only a value whose first character is 1 allows any drive. A missing key reads as empty and
    // leaves the enclosure check in force.
    m_bAnyDriveType = buffer[0] == u'1';
}

void CAppCore::SetCurrentDialog(CWnd* pWnd) {
    // Storing the handle rather than the object lets GetCurrentDialog check that the window still
    // exists. A null object, or one without a window, records none.
    m_hCurrentDialog = pWnd ? pWnd->GetSafeHwnd() : nullptr;
}

CWnd* CAppCore::GetCurrentDialog() const {
    if (!m_hCurrentDialog || !::IsWindow(m_hCurrentDialog))
        return nullptr;
    // The dialog's own object, or (for a window that has none) a temporary one that lasts until the next idle time.
    if (CWnd* pWnd = CWnd::FromHandlePermanent(m_hCurrentDialog))
        return pWnd;
    return CWnd::FromHandle(m_hCurrentDialog);
}

void CAppCore::ShowMainMenu() {
    if (CWnd* pExpert = GetExpertWnd(); pExpert && pExpert->GetSafeHwnd())
        pExpert->ShowWindow(SW_HIDE);
    if (CWnd* pMain = GetMainDlg(); pMain && pMain->GetSafeHwnd()) {
        pMain->ShowWindow(SW_SHOWNORMAL);
        pMain->SetForegroundWindow();
    }
}

BOOL CAppCore::WriteRunMode(int nMode) {
    platform::OwnedKey key;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, m_strRootKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                        key.put(), nullptr) != ERROR_SUCCESS)
        return FALSE;
    const DWORD value = static_cast<DWORD>(nMode);
    return RegSetValueExW(key.get(), u"RunMode", 0, REG_SZ, reinterpret_cast<const BYTE*>(&value), sizeof value) ==
           ERROR_SUCCESS;
}

// A readable text value is returned with TRUE. A value that is present but too long or not text is
// logged and left alone. A missing key or value is written empty and returns TRUE, and any other
// error is logged and returns FALSE.
BOOL CAppCore::GetFilter(CString& strFilter) {
    strFilter.Empty();
    HKEY hKey = nullptr;
    LONG result = RegOpenKeyExW(HKEY_CURRENT_USER, m_strRootKey, 0, KEY_QUERY_VALUE, &hKey);
    DWORD dwType = 0;
    DWORD dwSize = 0;
    if (result == ERROR_SUCCESS) {
        const platform::OwnedKey key(hKey);
        // Room for the longest list, its terminator, and one more character, so that a value stored without a
        // terminator still ends in one.
        std::vector<WCHAR> buffer(kFilterChars + 2, 0);
        // The byte count allows 2049 of the 2050 allocated characters, 4098 bytes, so the last
        // character always stays zero.
        dwSize = (kFilterChars + 1) * sizeof(WCHAR);
        result = RegQueryValueExW(hKey, u"Filter", nullptr, &dwType, reinterpret_cast<BYTE*>(buffer.data()), &dwSize);
        // A value of 2049 characters without a terminator fills that room exactly and is rejected
        // here, as is any value that is neither REG_SZ nor REG_EXPAND_SZ.
        if (result == ERROR_SUCCESS && (dwType == REG_SZ || dwType == REG_EXPAND_SZ) &&
            lstrlenW(buffer.data()) <= static_cast<int>(kFilterChars)) {
            strFilter = buffer.data();
            return TRUE;
        }
        // ERROR_MORE_DATA means the value exceeds 4098 bytes. A key that opened but lacks the
        // value gets ERROR_FILE_NOT_FOUND from the query and falls through, so the value is
        // created.
        if (result == ERROR_SUCCESS || result == ERROR_MORE_DATA) {
            // The user's list is there but cannot be taken: it stays as it is.
            CString strText;
            strText.Format(u"%s, %d: The file filter (\"Filter\") cannot be read (type %d, %d bytes); it is left as "
                           u"it is.",
                           KOVRA_SOURCE_FILE, __LINE__, dwType, dwSize);
            Log(strText, KOVRA_SOURCE_FILE, __LINE__, CXMLLog::typeWarning);
            return FALSE;
        }
    }
    if (result != ERROR_FILE_NOT_FOUND) {
        CString strText;
        strText.Format(u"%s, %d: The file filter (\"Filter\") cannot be read (error %d).", KOVRA_SOURCE_FILE, __LINE__,
                       result);
        Log(strText, KOVRA_SOURCE_FILE, __LINE__, CXMLLog::typeWarning);
        return FALSE;
    }
    // There is no list yet: it starts empty.
    SetFilter(CString());
    return TRUE;
}

BOOL CAppCore::SetFilter(const CString& strFilter) {
    HKEY hKey = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, m_strRootKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &hKey,
                        nullptr) != ERROR_SUCCESS)
        return FALSE;
    const platform::OwnedKey key(hKey);
    // The size counts the terminator: a filter of three characters is stored as eight bytes.
    return RegSetValueExW(hKey, u"Filter", 0, REG_SZ, reinterpret_cast<const BYTE*>(strFilter.GetString()),
                          static_cast<DWORD>((strFilter.GetLength() + 1) * sizeof(WCHAR))) == ERROR_SUCCESS;
}

BOOL CAppCore::CreateFolder(LPCTSTR lpszPath) {
    if (::CreateDirectoryW(lpszPath, nullptr))
        return TRUE;
    const DWORD dwError = ::GetLastError();
    CString strText;
    strText.Format(u"%s, %d: CreateFolder(%s) fail with code %d!", KOVRA_SOURCE_FILE, __LINE__, lpszPath, dwError);
    Log(strText, KOVRA_SOURCE_FILE, __LINE__, CXMLLog::typeDebug);
    return FALSE;
}

BOOL CAppCore::GetSubFolder(LPCTSTR lpszFolder, LPCTSTR lpszSubFolder, CString& strPath) {
    // For "C:\Prog" and "Config" the path becomes "C:\Prog\Config". The result is FALSE both for a
    // missing folder and for a file of that name.
    strPath = WithBackslash(CString(lpszFolder)) + lpszSubFolder;
    return DirectoryExists(strPath);
}

BOOL CAppCore::IsEligibleDrive(int nLetterIndex) const {
    if (nLetterIndex < 0 || nLetterIndex > 25)
        return FALSE;
    if (m_bAnyDriveType)
        return TRUE;
    return IsEnclosureVolume(nLetterIndex);
}

BOOL CAppCore::AddDriveToCombo(CComboBox* pCombo, LPCTSTR lpszDrive, BOOL bSelect) {
    if (!pCombo || !lpszDrive || !*lpszDrive)
        return FALSE;
    // The index comes from the first character as given: "E:" yields 4, while a lower-case "e:"
    // yields 36 and is refused by IsEligibleDrive.
    const int nIndex = lpszDrive[0] - u'A';
    if (!IsEligibleDrive(nIndex))
        return FALSE;
    const UINT nType = ::GetDriveTypeW(WithBackslash(CString(lpszDrive)));
    // Even an eligible letter is listed only for a fixed or network drive; removable and optical
    // drives are left out.
    if (nType != DRIVE_FIXED && nType != DRIVE_REMOTE)
        return FALSE;
    WCHAR label[MAX_PATH] = {};
    CString strLabel;
    if (::GetVolumeInformationW(WithBackslash(CString(lpszDrive)), label, MAX_PATH, nullptr, nullptr, nullptr, nullptr,
                                0))
        strLabel = label;
    else
        strLabel = u"Unformated";
    CString strItem;
    // A volume labelled Data on E: appears as "Data (E:)".
    strItem.Format(u"%s (%s)", static_cast<LPCTSTR>(strLabel), lpszDrive);
    // A drive is never listed twice: an item of the same letter makes room for the fresh one.
    for (int i = 0; i < pCombo->GetCount(); ++i) {
        if (static_cast<int>(pCombo->GetItemData(i)) == nIndex) {
            pCombo->DeleteString(static_cast<UINT>(i));
            break;
        }
    }
    // The index that AddString returns is used, because a sorted list places the item by its text
    // rather than at the end.
    const int nItem = pCombo->AddString(strItem);
    if (nItem < 0) {
        CString strText;
        strText.Format(u"%s, %d: The drive %s could not be added to the list.", KOVRA_SOURCE_FILE, __LINE__, lpszDrive);
        Log(strText, KOVRA_SOURCE_FILE, __LINE__, CXMLLog::typeError);
        return FALSE;
    }
    pCombo->SetItemData(nItem, static_cast<DWORD_PTR>(nIndex));
    if (bSelect)
        pCombo->SetCurSel(nItem);
    return TRUE;
}

void CAppCore::SelectDriveInCombo(CComboBox* pCombo, LPCTSTR lpszDrive) {
    if (!pCombo || !lpszDrive || !*lpszDrive)
        return;
    for (int i = 0; i < pCombo->GetCount(); ++i) {
        // The first character is matched exactly, so "e:" finds no item for E:. When nothing
        // matches, the selection stays as it was.
        if (static_cast<TCHAR>(pCombo->GetItemData(i) + u'A') == lpszDrive[0]) {
            pCombo->SetCurSel(i);
            return;
        }
    }
}

BOOL CAppCore::RemoveDriveFromCombo(CComboBox* pCombo, LPCTSTR lpszDrive) {
    if (!pCombo || !lpszDrive || !*lpszDrive)
        return FALSE;
    const int nIndex = lpszDrive[0] - u'A';
    BOOL bDeleted = FALSE;
    for (int i = 0; i < pCombo->GetCount(); ++i) {
        if (static_cast<int>(pCombo->GetItemData(i)) == nIndex) {
            // DeleteString answers the remaining count or CB_ERR, so only a failed delete reads as
            // FALSE. A letter that is not listed also gives FALSE.
            bDeleted = pCombo->DeleteString(static_cast<UINT>(i)) != CB_ERR;
            break;
        }
    }
    // The last item is selected whether or not anything was removed; on an empty list this clears
    // the selection.
    pCombo->SetCurSel(pCombo->GetCount() - 1);
    return bDeleted;
}

int CAppCore::GetSelectedDrive(CComboBox* pCombo, CString& strDrive, CPhysicalDrive** ppPhysical, BOOL bBackslash) {
    if (!pCombo)
        return 0;
    // With items but no selection, the last item is taken and stays selected; an empty list
    // answers 0.
    if (pCombo->GetCount() > 0 && pCombo->GetCurSel() == CB_ERR)
        pCombo->SetCurSel(pCombo->GetCount() - 1);
    const int nSel = pCombo->GetCurSel();
    if (nSel == CB_ERR)
        return 0;
    // Item data 4 gives "E:", or "E:\" when bBackslash is set, and that same form is passed to
    // GetPhysicalDriveOf.
    strDrive.Format(u"%c:", static_cast<TCHAR>(u'A' + pCombo->GetItemData(nSel)));
    if (bBackslash)
        strDrive += u'\\';
    if (ppPhysical)
        *ppPhysical = GetPhysicalDriveOf(strDrive);
    return 1;
}
