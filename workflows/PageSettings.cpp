/*
 * Reads and writes values of one page's key below the application's settings root. Each call opens
 * the key afresh through OpenAppSettingsKey with just the access it needs. Reads, Exists and
 * DeleteValue open without creating, so they never make a missing key; only the two writes create
 * it. A value of the wrong type counts as absent, and callers keep their own defaults.
 */
#include "workflows/PageSettings.h"

#include "app/AppServices.h"

#include "platform/registry/registry.h"

#include <algorithm>
#include <vector>

CPageSettings::CPageSettings(LPCTSTR lpszSubKey) : m_strSubKey(lpszSubKey) {}

CString CPageSettings::GetKeyPath() const {
    CString strKey;
    AppSettingsKey(m_strSubKey, strKey);
    return strKey;
}

BOOL CPageSettings::Exists() const {
    platform::OwnedKey key;
    return OpenAppSettingsKey(m_strSubKey, KEY_READ, FALSE, key.put());
}

BOOL CPageSettings::ReadString(LPCTSTR lpszName, CString& strValue, DWORD nMaxBytes) const {
    platform::OwnedKey key;
    if (!OpenAppSettingsKey(m_strSubKey, KEY_READ, FALSE, key.put()))
        return FALSE;
    // The extra WCHAR past nMaxBytes holds a terminator the stored data may lack; 2048 bytes give
    // 1025 WCHARs. A longer value makes the query fail, so it reads as missing.
    std::vector<WCHAR> buffer(nMaxBytes / sizeof(WCHAR) + 1, 0);
    DWORD dwType = 0;
    DWORD dwSize = nMaxBytes;
    if (RegQueryValueExW(key.get(), lpszName, nullptr, &dwType, reinterpret_cast<BYTE*>(buffer.data()), &dwSize) !=
            ERROR_SUCCESS ||
        dwType != REG_SZ)
        return FALSE;
    // dwSize counts the bytes written, so "C:\" stored with its zero is 8 bytes and buffer[4] is
    // zeroed. The min keeps an odd or full-size count inside the buffer.
    buffer[std::min<size_t>(dwSize / sizeof(WCHAR), buffer.size() - 1)] = 0;
    strValue = buffer.data();
    return TRUE;
}

BOOL CPageSettings::ReadDword(LPCTSTR lpszName, DWORD& dwValue) const {
    platform::OwnedKey key;
    if (!OpenAppSettingsKey(m_strSubKey, KEY_READ, FALSE, key.put()))
        return FALSE;
    DWORD dwType = 0;
    DWORD dwRead = 0;
    DWORD dwSize = sizeof dwRead;
    if (RegQueryValueExW(key.get(), lpszName, nullptr, &dwType, reinterpret_cast<BYTE*>(&dwRead), &dwSize) !=
            ERROR_SUCCESS ||
        dwType != REG_DWORD)
        return FALSE;
    dwValue = dwRead;
    return TRUE;
}

BOOL CPageSettings::WriteString(LPCTSTR lpszName, const CString& strValue) const {
    platform::OwnedKey key;
    if (!OpenAppSettingsKey(m_strSubKey, KEY_WRITE, TRUE, key.put()))
        return FALSE;
    // The size includes the terminating zero, so "abc" is written as 8 bytes.
    return RegSetValueExW(key.get(), lpszName, 0, REG_SZ, reinterpret_cast<const BYTE*>(strValue.GetString()),
                          static_cast<DWORD>((strValue.GetLength() + 1) * sizeof(WCHAR))) == ERROR_SUCCESS;
}

BOOL CPageSettings::WriteDword(LPCTSTR lpszName, DWORD dwValue) const {
    platform::OwnedKey key;
    if (!OpenAppSettingsKey(m_strSubKey, KEY_WRITE, TRUE, key.put()))
        return FALSE;
    return RegSetValueExW(key.get(), lpszName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dwValue),
                          sizeof dwValue) == ERROR_SUCCESS;
}

BOOL CPageSettings::DeleteValue(LPCTSTR lpszName) const {
    platform::OwnedKey key;
    if (!OpenAppSettingsKey(m_strSubKey, KEY_WRITE, FALSE, key.put()))
        return FALSE;
    const LONG result = RegDeleteValueW(key.get(), lpszName);
    // A value that is already gone counts as deleted, so deleting it twice still returns TRUE.
    return result == ERROR_SUCCESS || result == ERROR_FILE_NOT_FOUND;
}

BOOL CPageSettings::RemoveKey() const {
    const CString strKey = GetKeyPath();
    // An empty path means there is no settings root, and nothing is deleted.
    return !strKey.IsEmpty() && RegDeleteKeyW(HKEY_CURRENT_USER, strKey) == ERROR_SUCCESS;
}
