/*
 * Reaches the running application's services from any code through the global application object,
 * and supplies static helpers for files, volumes and command-line switches. Every App accessor
 * answers null, FALSE or nothing when there is no application object or it is not a CAppServices,
 * so callers need no object of their own. Settings keys are composed from the root the application
 * reports and opened under HKEY_CURRENT_USER.
 */
#include "app/AppServices.h"

#include "platform/afx/WinApp.h"
#include "platform/base/strings.h"
#include "platform/base/unique_handle.h"
#include "platform/fs/files.h"
#include "platform/fs/find.h"
#include "platform/fs/volumes.h"
#include "platform/registry/registry.h"

CAppServices* AppServices() {
    return dynamic_cast<CAppServices*>(AfxGetApp());
}

namespace {

// What `get` answers of the running application, or null without one.
template <class T> T* OfApp(T* (CAppServices::*get)() const) {
    const CAppServices* pApp = AppServices();
    return pApp ? (pApp->*get)() : nullptr;
}

} // namespace

CZentraManager* AppZentraManager() {
    return OfApp(&CAppServices::GetZentraManager);
}

CExpertModeDlg* AppExpertDlg() {
    return OfApp(&CAppServices::GetExpertDlg);
}

CEnclosureWnd* AppEnclosureWnd() {
    return OfApp(&CAppServices::GetEnclosureWnd);
}

CWnd* AppMainDlg() {
    return OfApp(&CAppServices::GetMainDlg);
}

CWnd* AppCurrentDialog() {
    return OfApp(&CAppServices::GetCurrentDialog);
}

void AppSetCurrentDialog(CWnd* pWnd) {
    if (CAppServices* pApp = AppServices())
        pApp->SetCurrentDialog(pWnd);
}

// With a root of "Root" and a subkey "Wnd" the key is "Root\Wnd". A null or empty subkey leaves
// the root alone, and an empty root gives FALSE with an empty key.
BOOL AppSettingsKey(LPCTSTR lpszSubKey, CString& strKey) {
    strKey.Empty();
    if (const CAppServices* pApp = AppServices())
        pApp->GetRootKey(strKey);
    if (strKey.IsEmpty())
        return FALSE;
    if (lpszSubKey && *lpszSubKey) {
        if (strKey[strKey.GetLength() - 1] != u'\\')
            strKey += u'\\';
        strKey += lpszSubKey;
    }
    return TRUE;
}

BOOL OpenAppSettingsKey(LPCTSTR lpszSubKey, REGSAM samDesired, BOOL bCreate, HKEY* phKey) {
    CString strKey;
    if (!phKey || !AppSettingsKey(lpszSubKey, strKey))
        return FALSE;
    // With bCreate a missing key is created. On success the caller owns *phKey and must close it.
    const LONG result =
        bCreate ? RegCreateKeyExW(HKEY_CURRENT_USER, strKey, 0, nullptr, 0, samDesired, nullptr, phKey, nullptr)
                : RegOpenKeyExW(HKEY_CURRENT_USER, strKey, 0, samDesired, phKey);
    return result == ERROR_SUCCESS;
}

namespace {

// The find data of a path, or FALSE when nothing is there.
BOOL FindPath(LPCTSTR lpszPath, WIN32_FIND_DATAW& data) {
    // The search handle is closed when find leaves scope. Only the first match's data is kept, so
    // a wildcard path answers for its first entry.
    const platform::UniqueHandle<HANDLE, &FindClose> find(::FindFirstFileW(lpszPath, &data));
    return find.valid();
}

} // namespace

BOOL CAppServices::FileExists(LPCTSTR lpszPath) {
    WIN32_FIND_DATAW data{};
    return FindPath(lpszPath, data) && !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

BOOL CAppServices::DirectoryExists(LPCTSTR lpszPath) {
    WIN32_FIND_DATAW data{};
    return FindPath(lpszPath, data) && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

DWORD CAppServices::GetVolumeSerialNo(LPCTSTR lpszDrive) {
    if (!lpszDrive || !*lpszDrive)
        return 0;
    CString strRoot(lpszDrive);
    if (strRoot[strRoot.GetLength() - 1] != u'\\')
        strRoot += u'\\';
    DWORD dwSerial = 0;
    // 0 stands both for a failure and for a volume whose serial number is 0.
    if (!::GetVolumeInformationW(strRoot, nullptr, 0, &dwSerial, nullptr, nullptr, nullptr, 0))
        return 0;
    return dwSerial;
}

// Removes the first standalone occurrence of the switch, introduced by - or /, from the command
// line in place. Matching is case-sensitive and the word must end the argument: for "silent", "app
// /silent -x" becomes "app  -x", while "/silently" is passed over.
BOOL CAppServices::ConsumeSwitch(LPTSTR lpszCommandLine, LPCTSTR lpszSwitch) {
    if (!lpszCommandLine || !lpszSwitch || !*lpszSwitch)
        return FALSE;
    const int nWord = lstrlenW(lpszSwitch);
    auto isBlank = [](TCHAR ch) { return ch == u' ' || ch == u'\t'; };
    for (LPTSTR p = lpszCommandLine; *p; ++p) {
        if (*p != u'-' && *p != u'/')
            continue;
        // A switch begins an argument and the word ends it (or the next switch follows at once).
        if (p != lpszCommandLine && !isBlank(p[-1]))
            continue;
        LPTSTR pWord = p + 1;
        int i = 0;
        while (i < nWord && pWord[i] && pWord[i] == lpszSwitch[i])
            ++i;
        if (i < nWord)
            continue;
        const TCHAR after = pWord[nWord];
        if (after != 0 && !isBlank(after) && after != u'-' && after != u'/')
            continue;
        LPTSTR pRest = pWord + nWord;
        LPTSTR pOut = p;
        while ((*pOut++ = *pRest++) != 0) {
        }
        return TRUE;
    }
    return FALSE;
}
