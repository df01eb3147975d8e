/*
 * Keeps the secure-disk settings under the current user's registry key: the automatic-open flag,
 * the remembered password and the password question. A password is enciphered with a key made from
 * the Windows user name, or from a fixed text when that name is unusable, and is stored as one
 * wide character per cipher byte; reading reverses both steps. SetSecureSetting and
 * GetSecureSetting pair on the values "AutoMount" and "Password", and SetSecureQuestion and
 * GetSecureQuestion on "Question", all under the path GetKeyPath builds from the application's
 * root key.
 */
#include "storage/SecureSetting.h"

#include "app/AppServices.h"
#include "app/Utility.h"

#include "resources/KovraIds.h"

#include "platform/afx/ComboBox.h"
#include "platform/base/codepage.h"
#include "platform/registry/registry.h"
#include "platform/system/sysinfo.h"

#include <cstring>
#include <string>

namespace {

// The key text when the Windows user name cannot be read.
constexpr const char16_t* kFallbackKey = u"Tarn4Vesk";
// The longest user name and converted text, in characters and bytes.
constexpr DWORD kNameChars = 260;
constexpr size_t kAnsiBytes = 260;
// What a stored password may take: "Password" is read into 520 bytes.
constexpr DWORD kPasswordBytes = 520;
// Read limit of "Question": 260 bytes, at most 130 characters, so a longer value fails to read and
// leaves the question empty.
constexpr DWORD kQuestionBytes = 260;

// Converts wide text to the ANSI code page; false when a character has no byte there or the text would not fit.
bool ToAnsi(LPCTSTR lpszText, std::string& bytes) {
    // A null buffer only asks for the byte count without the terminator; (size_t)-1 means a
    // character with no byte in the current C locale.
    const size_t needed = wcstombs(nullptr, lpszText, 0);
    if (needed == static_cast<size_t>(-1) || needed > kAnsiBytes)
        return false;
    // The extra byte lets wcstombs write its terminator, which the resize then drops.
    bytes.assign(needed + 1, '\0');
    wcstombs(bytes.data(), lpszText, needed + 1);
    bytes.resize(needed);
    return true;
}

// The key text: the Windows user name in the ANSI code page, or the fixed text.
bool KeyText(std::string& key) {
    WCHAR name[kNameChars + 1] = {};
    DWORD size = kNameChars + 1;
    // size counts characters including the terminator; an empty or unconvertible name falls back
    // to the fixed key text.
    if (GetUserNameW(name, &size) && name[0] && ToAnsi(name, key))
        return true;
    return ToAnsi(kFallbackKey, key);
}

// Wipes a string that held a password.
void Burn(std::string& bytes) {
    std::memset(bytes.data(), 0, bytes.size());
    bytes.clear();
}

} // namespace

// Replaces strText with its cipher text only on success; on any failure it keeps the plain text
// and returns FALSE. It fails when the text has a character outside the ANSI code page, exceeds
// 260 bytes, or enciphers to 260 bytes or more.
BOOL EncryptPassword(CString& strText) {
    std::string key;
    std::string plain;
    if (!KeyText(key) || !ToAnsi(strText, plain)) {
        Burn(plain);
        return FALSE;
    }
    std::string cipher(2 * kCipherWorkSize + 2, '\0');
    const BOOL bDone = EncryptString(plain.c_str(), cipher.data(), static_cast<DWORD>(cipher.size()), key.c_str());
    Burn(plain);
    if (!bDone)
        return FALSE;
    // The cipher is kept up to its first zero byte; at most 259 bytes then pass, since 259
    // characters plus the terminator make the 520 bytes GetSecureSetting reads.
    cipher.resize(std::strlen(cipher.c_str()));
    // One wide character per cipher byte, which the ANSI code page turns back into the same byte.
    if (cipher.size() >= kPasswordBytes / 2)
        return FALSE;
    strText = CString(platform::Windows1252ToUtf16(cipher).c_str());
    return TRUE;
}

// Reverses EncryptPassword: each character must map to one Windows-1252 byte, and the key is
// rebuilt from the current user name, so the same key comes back only for the same user. Empty
// text fails, and on any failure strText is left unchanged.
BOOL DecryptPassword(CString& strText) {
    std::string key;
    std::string cipher;
    if (strText.IsEmpty() || !KeyText(key) || !platform::Utf16ToWindows1252(std::u16string_view(strText), cipher))
        return FALSE;
    std::string plain(kCipherWorkSize + 1, '\0');
    if (!DecryptString(cipher.data(), static_cast<DWORD>(cipher.size()), plain.data(), static_cast<DWORD>(plain.size()),
                       key.c_str())) {
        Burn(plain);
        return FALSE;
    }
    // The plain text ends at its first zero byte in the work buffer.
    plain.resize(std::strlen(plain.c_str()));
    strText = CString(platform::Windows1252ToUtf16(plain).c_str());
    Burn(plain);
    return TRUE;
}

// With a root key "Software\A" the result is "Software\A\Expert\Secure"; a root that already ends
// in a backslash gets none added.
CString CSecureSetting::GetKeyPath() {
    CString strKey;
    if (const CAppServices* pApp = AppServices())
        pApp->GetRootKey(strKey);
    if (strKey.IsEmpty())
        strKey = u"Software\\VEVUVUV\\Kovra";
    // strKey is never empty here, so the index of its last character is valid.
    if (strKey[strKey.GetLength() - 1] != u'\\')
        strKey += u'\\';
    return strKey + u"Expert\\Secure";
}

// AutoMount is written on every call. Turning it off deletes "Password", and turning it on with a
// null or empty password keeps any stored one. Returns FALSE when either write or the encipher
// fails, even if AutoMount was written.
BOOL CSecureSetting::SetSecureSetting(BOOL bAutoMount, LPCTSTR lpszPassword) {
    platform::OwnedKey key;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, GetKeyPath(), 0, nullptr, 0, KEY_WRITE, nullptr, key.put(), nullptr) !=
        ERROR_SUCCESS)
        return FALSE;
    const DWORD dwAutoMount = bAutoMount ? 1 : 0;
    BOOL bResult = RegSetValueExW(key.get(), u"AutoMount", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dwAutoMount),
                                  sizeof dwAutoMount) == ERROR_SUCCESS;
    if (!bAutoMount) {
        RegDeleteValueW(key.get(), u"Password");
    } else if (lpszPassword && *lpszPassword) {
        CString strCipher(lpszPassword);
        if (EncryptPassword(strCipher)) {
            // The byte count includes the terminating zero: 10 characters give 22 bytes.
            const DWORD cbData = static_cast<DWORD>((strCipher.GetLength() + 1) * sizeof(WCHAR));
            bResult = RegSetValueExW(key.get(), u"Password", 0, REG_SZ,
                                     reinterpret_cast<const BYTE*>(static_cast<LPCTSTR>(strCipher)),
                                     cbData) == ERROR_SUCCESS &&
                      bResult;
        } else {
            bResult = FALSE;
        }
    }
    return bResult;
}

// Returns TRUE only when AutoMount is nonzero and, if a password is asked for, "Password" is a
// REG_SZ that fits 520 bytes and deciphers. The output is emptied first, so any FALSE leaves it
// empty; with pPassword null the stored password is not checked.
BOOL CSecureSetting::GetSecureSetting(CString* pPassword) {
    if (pPassword)
        pPassword->Empty();
    platform::OwnedKey key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, GetKeyPath(), 0, KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS)
        return FALSE;
    DWORD dwAutoMount = 0;
    DWORD dwType = 0;
    DWORD cbData = sizeof dwAutoMount;
    BOOL bResult = RegQueryValueExW(key.get(), u"AutoMount", nullptr, &dwType, reinterpret_cast<BYTE*>(&dwAutoMount),
                                    &cbData) == ERROR_SUCCESS &&
                   dwAutoMount != 0;
    if (bResult && pPassword) {
        // The extra zero character terminates a 520-byte value that was stored without its own
        // terminator.
        WCHAR buffer[kPasswordBytes / sizeof(WCHAR) + 1] = {};
        cbData = kPasswordBytes;
        CString strText;
        if (RegQueryValueExW(key.get(), u"Password", nullptr, &dwType, reinterpret_cast<BYTE*>(buffer), &cbData) ==
                ERROR_SUCCESS &&
            dwType == REG_SZ) {
            strText = buffer;
            bResult = DecryptPassword(strText);
        } else {
            bResult = FALSE;
        }
        if (bResult)
            *pPassword = strText;
        // Wipes the cipher text from the stack buffer.
        std::memset(buffer, 0, sizeof buffer);
    }
    return bResult;
}

BOOL CSecureSetting::SetSecureQuestion(LPCTSTR lpszQuestion) {
    platform::OwnedKey key;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, GetKeyPath(), 0, nullptr, 0, KEY_WRITE, nullptr, key.put(), nullptr) !=
        ERROR_SUCCESS)
        return FALSE;
    // A null question is stored as an empty string.
    const CString strQuestion(lpszQuestion ? lpszQuestion : u"");
    const BOOL bResult =
        RegSetValueExW(key.get(), u"Question", 0, REG_SZ,
                       reinterpret_cast<const BYTE*>(static_cast<LPCTSTR>(strQuestion)),
                       static_cast<DWORD>((strQuestion.GetLength() + 1) * sizeof(WCHAR))) == ERROR_SUCCESS;
    return bResult;
}

// Reads the stored question. With a combo, it then appends every nonempty stock question with its
// string id as item data and selects the stored question by exact text, appending and selecting it
// when it is not among the items. Items are added to whatever the combo already holds, and an
// empty question selects nothing.
void CSecureSetting::GetSecureQuestion(CString& strQuestion, CComboBox* pCombo) {
    strQuestion.Empty();
    platform::OwnedKey key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, GetKeyPath(), 0, KEY_QUERY_VALUE, key.put()) == ERROR_SUCCESS) {
        WCHAR buffer[kQuestionBytes / sizeof(WCHAR) + 1] = {};
        DWORD cbData = kQuestionBytes;
        DWORD dwType = 0;
        if (RegQueryValueExW(key.get(), u"Question", nullptr, &dwType, reinterpret_cast<BYTE*>(buffer), &cbData) ==
                ERROR_SUCCESS &&
            dwType == REG_SZ)
            strQuestion = buffer;
    }
    if (!pCombo)
        return;
    for (UINT nId = IDS_QUESTION_FIRST; nId <= IDS_QUESTION_LAST; ++nId) {
        CString strStock;
        if (!strStock.LoadString(nId) || strStock.IsEmpty())
            continue;
        const int nItem = pCombo->AddString(strStock);
        if (nItem >= 0)
            pCombo->SetItemData(nItem, nId);
    }
    if (strQuestion.IsEmpty())
        return;
    int nFound = -1;
    for (int i = 0; i < pCombo->GetCount() && nFound < 0; ++i) {
        CString strItem;
        pCombo->GetLBText(i, strItem);
        if (strItem == strQuestion)
            nFound = i;
    }
    // An appended custom question gets no item data.
    if (nFound < 0)
        nFound = pCombo->AddString(strQuestion);
    pCombo->SetCurSel(nFound);
}
