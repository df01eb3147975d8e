/*
 * Helpers for the mail agent's registry, folder and tree work. They read text and DWORD values
 * under a registry root, save and load current-user keys to and from files, size those keys, and
 * make folders. Saving, loading and folder making each log a "Succeeded" or "Ignore" line, or a
 * failure line, at the caller's source and line. The part counters grow only for keys that were
 * actually saved or sized. Tree checks become skip, whole or descend answers, and folder scans
 * look for an entry with a given extension.
 */
#include "agents/MailAgentOps.h"

#include "app/Utility.h"
#include "engine/BackAgent.h"
#include "resources/KovraIds.h"

#include "platform/base/unique_handle.h"
#include "platform/fs/files.h"
#include "platform/fs/find.h"
#include "platform/registry/registry.h"

namespace mailagent {

using namespace agents;

namespace {

// An open key of the root, for reading; holds nothing when it does not open.
platform::OwnedKey OpenForReading(HKEY hRoot, LPCTSTR lpszKey) {
    // The key is closed when the returned OwnedKey goes out of scope, so callers only test it and
    // use get().
    HKEY key = nullptr;
    if (RegOpenKeyExW(hRoot, lpszKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return platform::OwnedKey();
    return platform::OwnedKey(key);
}

// "<Succeeded|Ignore> to <backup|restore> file <name>", the line each registry part's result leaves.
CString PartMessage(bool bDone, bool bRestore, LPCTSTR lpszName) {
    CString text;
    text.Format(LoadText(IDS_PROGRESS_FILE_ENTRY, _T("%s to %s file %s")),
                bDone ? LoadText(IDS_PROGRESS_WORD_SUCCEEDED, _T("Succeeded")).GetString()
                      : LoadText(IDS_PROGRESS_WORD_IGNORE, _T("Ignore")).GetString(),
                bRestore ? LoadText(IDS_PROGRESS_OP_RESTORE, _T("restore")).GetString()
                         : LoadText(IDS_PROGRESS_OP_BACKUP, _T("backup")).GetString(),
                lpszName);
    return text;
}

} // namespace

// The value is read as text whatever its registry type; false if the key or value cannot be read.
bool ReadRegText(HKEY hRoot, LPCTSTR lpszKey, LPCTSTR lpszName, CString& strValue) {
    const platform::OwnedKey key = OpenForReading(hRoot, lpszKey);
    if (!key)
        return false;
    // size allows 4096 bytes, which is 2048 characters, so the extra zeroed WCHAR stays a
    // terminator even when the stored data has none.
    WCHAR data[2048 + 1] = {};
    DWORD size = 4096, type = 0;
    if (RegQueryValueExW(key.get(), lpszName, nullptr, &type, reinterpret_cast<BYTE*>(data), &size) != ERROR_SUCCESS)
        return false;
    strValue = data;
    return true;
}

bool ReadRegDword(HKEY hRoot, LPCTSTR lpszKey, LPCTSTR lpszName, DWORD& dwValue) {
    const platform::OwnedKey key = OpenForReading(hRoot, lpszKey);
    DWORD size = sizeof dwValue, type = 0;
    // The && tests the key first, so no query is made on a key that did not open.
    return key && RegQueryValueExW(key.get(), lpszName, nullptr, &type, reinterpret_cast<BYTE*>(&dwValue), &size) ==
                      ERROR_SUCCESS;
}

bool UserKeyOpens(LPCTSTR lpszKey) {
    return static_cast<bool>(OpenForReading(HKEY_CURRENT_USER, lpszKey));
}

CString RecordedProgramPath(LPCTSTR lpszProgramFile) {
    CString path;
    // A null value name reads the key's default value; path stays empty when the entry is absent.
    ReadRegText(HKEY_LOCAL_MACHINE,
                CString(_T("Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\")) + lpszProgramFile, nullptr,
                path);
    return path;
}

bool SaveRegPart(MyReg& reg, LPCTSTR lpszKey, const CString& strFile, LPCTSTR lpszName, bool bRestoreTree,
                 PartCounts& counts, LPCTSTR lpszSource, int nLine) {
    // Counters change only on success, so a failed part adds nothing to count or size.
    const bool saved = reg.SaveKeyToFile(HKEY_CURRENT_USER, lpszKey, strFile);
    if (saved) {
        ++counts.count;
        counts.size += GetFileLength(strFile);
    }
    // bRestoreTree only picks the word "restore" or "backup" for the line; level 1 marks success
    // and level 4 failure.
    LogResult(PartMessage(saved, bRestoreTree, lpszName), lpszSource, nLine, saved ? 1 : 4);
    return saved;
}

bool LoadRegPart(MyReg& reg, const CString& strFile, LPCTSTR lpszKey, LPCTSTR lpszName, LPCTSTR lpszSource, int nLine) {
    // LoadKeyFromFile reports success as 0.
    const bool loaded = reg.LoadKeyFromFile(strFile, HKEY_CURRENT_USER, lpszKey) == 0;
    LogResult(PartMessage(loaded, true, lpszName), lpszSource, nLine, loaded ? 1 : 4);
    return loaded;
}

bool CountRegPart(MyReg& reg, LPCTSTR lpszKey, PartCounts& counts) {
    ULONGLONG characters = 0;
    if (!reg.CalKeyByName(HKEY_CURRENT_USER, lpszKey, characters))
        return false;
    ++counts.count;
    // The size is taken as two bytes a character, so a key of 300 characters adds 600.
    counts.size += characters * 2;
    return true;
}

bool MakeFolderLogged(const CString& strFolder, LPCTSTR lpszFailureFormat, LPCTSTR lpszName, LPCTSTR lpszSource,
                      int nLine) {
    if (CBackAgent::MakeDirectoryPath(strFolder))
        return true;
    CString text;
    // The failure format receives the item's name as its one argument.
    text.Format(lpszFailureFormat, lpszName);
    LogResult(text, lpszSource, nLine, 4);
    return false;
}

int MailNodeAnswer(CShellTreeCtrl* pTree, HTREEITEM hItem) {
    const UINT state = pTree->GetCheckState(hItem);
    // A fixed node is skipped like an unchecked one.
    if (state == kStateUnchecked || state == kStateFixed)
        return kNodeSkip;
    // Only a fully checked node with a shell list is taken whole; partly checked nodes, and
    // checked ones without a list, are descended into.
    if (state == kStateChecked && HasShellList(pTree, hItem))
        return kNodeWhole;
    return kNodeDescend;
}

int MailBackupNodeAnswer(CShellTreeCtrl* pTree, HTREEITEM hItem, LPTSTR lpszPath, int cbBuffer, LPCTSTR lpszSource,
                         int nLine) {
    if (!pTree || !hItem)
        return kNodeSkip;
    return NodeToBuffer(MailNodeAnswer(pTree, hItem), PrefixedPath(PathOf(pTree, hItem)), lpszPath, cbBuffer,
                        lpszSource, nLine);
}

bool MappedMailSource(LPCTSTR lpszSource, LPCTSTR lpszDest, CString& strSource) {
    if (!lpszSource || !*lpszSource || !lpszDest)
        return false;
    strSource = lpszSource;
    // Leading marks are stripped only from a path holding a '?'.
    if (strSource.Find(_T('?')) >= 0)
        strSource = WithoutLeadingMarks(strSource);
    // The destination is only required to be non-null; success depends on the source forming a
    // valid item ID list.
    return CItemIDList(strSource.GetString()).IsValid();
}

bool HoldsEntryWithExtension(const CString& strFolder, LPCTSTR lpszExtension, bool bFilesOnly) {
    WIN32_FIND_DATAW data{};
    // The trailing backslash is dropped first, so "C:\x" and "C:\x\" both search "C:\x\*";
    // FindClose runs when find leaves scope.
    const platform::UniqueHandle<HANDLE, &FindClose> find(
        FindFirstFileW(WithoutTrailingBackslash(strFolder) + _T("\\*"), &data));
    if (!find)
        return false;
    do {
        // With bFilesOnly, folders are passed over even when their names end in the extension.
        if ((!bFilesOnly || !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) &&
            HasExtension(CString(data.cFileName), lpszExtension))
            return true;
    } while (FindNextFileW(find.get(), &data));
    return false;
}

} // namespace mailagent
