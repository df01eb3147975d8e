/*
 * Path, text, logging, icon and tree helpers shared by the agents, most of them free functions
 * over CString and the shell tree. The path helpers trim, add or strip backslashes and the "\\?\"
 * prefix and build the "<destination>\KovraData\<set>\<data folder>" layout. The buffer helpers
 * turn a copy into a path or node answer and log through Log, which LogFormat and LogResult reach.
 * The data-folder helpers serve agents that keep their files in one folder of a backup set: they
 * make that folder, insert it into a restore tree, list the entries its ini file names, and search
 * drives for such entries.
 */
#include "agents/AgentHelpers.h"

#include "app/AppServices.h"
#include "app/Utility.h"
#include "engine/BackManager.h"
#include "engine/CopyProDlg.h"
#include "engine/DesktopFolder.h"
#include "engine/EnumIDListPtr.h"

#include "platform/afx/WinApp.h"
#include "platform/base/module.h"
#include "platform/base/strings.h"
#include "platform/base/unique_handle.h"
#include "platform/fs/files.h"
#include "platform/fs/find.h"
#include "platform/registry/ini.h"
#include "platform/shell/fileinfo.h"
#include "platform/system/environment.h"

namespace agents {

// Empty both for an item without data and for one whose list is not valid, so callers need no
// separate check.
CString PathOf(CShellTreeCtrl* pTree, HTREEITEM hItem) {
    CShellItemData* pData = DataOf(pTree, hItem);
    return pData && pData->m_list.IsValid() ? pData->m_list.GetPath() : CString();
}

// Removes every trailing backslash, not just one: "C:\\" becomes "C:", and a text of backslashes
// only becomes empty.
CString WithoutTrailingBackslash(CString strPath) {
    while (strPath.GetLength() > 0 && strPath[strPath.GetLength() - 1] == _T('\\'))
        strPath = strPath.Left(strPath.GetLength() - 1);
    return strPath;
}

// An empty text becomes "\"; a text that already ends in a backslash is returned unchanged.
CString WithTrailingBackslash(CString strPath) {
    if (strPath.IsEmpty() || strPath[strPath.GetLength() - 1] != _T('\\'))
        strPath += _T("\\");
    return strPath;
}

CString LastComponent(const CString& strPath) {
    const int slash = strPath.ReverseFind(_T('\\'));
    return slash < 0 ? strPath : strPath.Mid(slash + 1);
}

// A path that begins with a backslash, such as a UNC path or one that already has the prefix, is
// left as it is, so the prefix is never doubled.
CString PrefixedPath(const CString& strPath) {
    if (strPath.IsEmpty() || strPath[0] == _T('\\'))
        return strPath;
    return _T("\\\\?\\") + strPath;
}

// The fixed buffer holds 2048 characters; a zero return from ExpandEnvironmentStringsW gives back
// the original text.
CString ExpandedText(const CString& strText) {
    WCHAR expanded[2048] = {};
    if (!ExpandEnvironmentStringsW(strText, expanded, 2048))
        return strText;
    return CString(expanded);
}

// Only an exact leading "\\?\" of four characters is removed; any other text is returned whole.
CString WithoutLongPrefix(const CString& strPath) {
    return strPath.Left(4) == _T("\\\\?\\") ? strPath.Mid(4) : strPath;
}

// Unlike WithoutLongPrefix this strips any run of leading backslashes and question marks, so
// "\\server\share" also loses its leading backslashes.
CString WithoutLeadingMarks(const CString& strPath) {
    int start = 0;
    while (start < strPath.GetLength() && (strPath[start] == _T('\\') || strPath[start] == _T('?')))
        ++start;
    return strPath.Mid(start);
}

// Example: destination "E:\", set "Set1", data folder "Desktop" gives "E:\KovraData\Set1\Desktop".
// A null set name leaves an empty component, as in "E:\KovraData\\Desktop".
CString SetDataPath(const CString& strDestination, LPCTSTR lpszSetName, LPCTSTR lpszDataFolder) {
    CString path;
    path.Format(_T("%s\\%s\\%s\\%s"), WithoutTrailingBackslash(strDestination).GetString(), _T("KovraData"),
                lpszSetName ? lpszSetName : _T(""), lpszDataFolder);
    return path;
}

// Called with the default counts, it sets both outputs to 0.
void ReportCounts(int* pnCount1, int* pnCount2, const PartCounts& counts) {
    if (pnCount1)
        *pnCount1 = counts.count;
    if (pnCount2)
        *pnCount2 = static_cast<int>(counts.size);
}

// The extension runs from the last dot, so "a.tar.gz" matches ".gz" but not ".tar.gz"; a text
// without a dot never matches.
bool HasExtension(const CString& strPath, LPCTSTR lpszExtension) {
    const int dot = strPath.ReverseFind(_T('.'));
    return dot >= 0 && strPath.Mid(dot).CompareNoCase(lpszExtension) == 0;
}

// cbBuffer counts bytes, and half of it is the number of wide characters. With 520 bytes (260
// characters) a path of 259 characters fits with its terminator, while one of 260 fails. A null
// buffer always fails and writes nothing.
BOOL CopyToBuffer(const CString& strPath, LPTSTR lpszBuffer, int cbBuffer, LPCTSTR lpszSource, int nLine) {
    if (!lpszBuffer || strPath.GetLength() + 1 > cbBuffer / 2) {
        LogFormat(_T("%s, %d: %s is too long to over buffer."), lpszSource, nLine, 8, strPath);
        if (lpszBuffer && cbBuffer / 2 > 0)
            lstrcpynW(lpszBuffer, CBackAgent::FittedPath(strPath, cbBuffer / 2), cbBuffer / 2);
        return FALSE;
    }
    lstrcpynW(lpszBuffer, strPath, cbBuffer / 2);
    return TRUE;
}

// Both the too-long answer and the log entry come from CopyToBuffer.
int MapToBuffer(const CString& strPath, LPTSTR lpszBuffer, int cbBuffer, LPCTSTR lpszSource, int nLine) {
    return CopyToBuffer(strPath, lpszBuffer, cbBuffer, lpszSource, nLine) ? kPathMapped : kPathTooLong;
}

// A node that was already to be skipped stays skipped when its path does not fit, and so does any
// node when the buffer is null. Only other answers turn into kNodeTooLong.
int NodeToBuffer(int nAnswer, const CString& strPath, LPTSTR lpszBuffer, int cbBuffer, LPCTSTR lpszSource, int nLine) {
    if (CopyToBuffer(strPath, lpszBuffer, cbBuffer, lpszSource, nLine))
        return nAnswer;
    return nAnswer == kNodeSkip || !lpszBuffer ? kNodeSkip : kNodeTooLong;
}

// Without the application's services the entry is dropped silently.
void Log(LPCTSTR lpszText, LPCTSTR lpszSource, int nLine, int nType) {
    if (CAppServices* pApp = AppServices())
        pApp->Log(lpszText, lpszSource, nLine, nType);
}

// The format gets three arguments, in this order: source, line, then the text (empty when null).
// It must therefore start with "%s, %d: " and take one more %s.
void LogFormat(LPCTSTR lpszFormat, LPCTSTR lpszSource, int nLine, int nType, LPCTSTR lpszText) {
    CString text;
    text.Format(lpszFormat, lpszSource, nLine, lpszText ? lpszText : _T(""));
    Log(text, lpszSource, nLine, nType);
}

// The progress dialog is used only when the back manager's progress window is a CCopyProDlg; any
// other window, or none, sends the text to the system log.
void LogResult(const CString& strText, LPCTSTR lpszSource, int nLine, int nType) {
    CBackManager* pManager = CBackManager::Get();
    CWnd* pDialog = pManager ? pManager->GetProgressDlg() : nullptr;
    if (pDialog && pDialog->IsKindOf(RUNTIME_CLASS(CCopyProDlg))) {
        static_cast<CCopyProDlg*>(pDialog)->AddLog(strText, nType);
        return;
    }
    Log(strText, lpszSource, nLine, nType);
}

// A null path returns -1 without calling the shell, as does a failed SHGetFileInfoW.
int FileIconIndex(LPCTSTR lpszPath, bool bOpen) {
    SHFILEINFOW info{};
    const UINT flags = SHGFI_SYSICONINDEX | SHGFI_SMALLICON | (bOpen ? SHGFI_OPENICON : 0);
    if (!lpszPath || !SHGetFileInfoW(lpszPath, 0, &info, sizeof info, flags))
        return -1;
    return info.iIcon;
}

// A directory named like the icon file does not count as the file, so the program's own icon is
// used instead.
int ResIconIndex(LPCTSTR lpszFileName, bool bOpen) {
    CString folder;
    GetExeFolder(folder);
    CString icon;
    icon.Format(_T("%s\\Res\\%s"), WithoutTrailingBackslash(folder).GetString(), lpszFileName);
    const DWORD attributes = GetFileAttributesW(icon);
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return FileIconIndex(icon, bOpen);
    WCHAR program[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, program, MAX_PATH);
    return FileIconIndex(program, bOpen);
}

// The tree's top root is refused even when it carries agent data, which GetItemLabel in the folder
// agent operations does not do.
int DataFolderItemLabel(CShellTreeCtrl* pTree, HTREEITEM hItem, LPCTSTR lpszDataFolder, CString& strLabel) {
    strLabel.Empty();
    CShellItemData* pData = DataOf(pTree, hItem);
    if (!pData || !pData->HasAgent() || hItem == pTree->GetRootItem())
        return 0;
    if (IsAgentItem(pTree, hItem))
        strLabel.Format(_T("%s:"), lpszDataFolder);
    else
        strLabel = pTree->GetItemText(hItem);
    return 1;
}

// The type follows the item's place in the tree: 'D' for the agent's root item, 'F' for everything
// below it, whatever the item is on disk.
int DataFolderItemName(CShellTreeCtrl* pTree, HTREEITEM hItem, LPCTSTR lpszDataFolder, CString& strName,
                       TCHAR& chType) {
    chType = 0;
    if (!DataFolderItemLabel(pTree, hItem, lpszDataFolder, strName))
        return 0;
    chType = IsAgentItem(pTree, hItem) ? _T('D') : _T('F');
    return 1;
}

// A checked item that reports children but has no child items yet is expanded and then collapsed
// again, so that its children are inserted into the tree before the job walks it.
int DataFolderNodeAnswer(CShellTreeCtrl* pTree, HTREEITEM hItem, bool bRootItem) {
    const UINT state = pTree->GetCheckState(hItem);
    if (state == kStateChecked && pTree->ItemHasChildren(hItem) && !pTree->GetChildItem(hItem)) {
        pTree->Expand(hItem, TVE_EXPAND);
        pTree->Expand(hItem, TVE_COLLAPSE);
    }
    if (state == kStateChecked)
        return bRootItem ? kNodeDescend : kNodeWhole;
    return state == kStatePartial ? kNodeDescend : kNodeSkip;
}

// The counts are zeroed before any check, so callers see 0 even when nothing is prepared.
CString PrepareSetDataFolder(CShellTreeCtrl* pTree, HTREEITEM hRoot, LPCTSTR lpszSetPath, DWORD dwFlags,
                             LPCTSTR lpszDataFolder, int* pnCount1, int* pnCount2) {
    ReportCounts(pnCount1, pnCount2);
    if (!(dwFlags & 0x20) || !pTree || !hRoot || !lpszSetPath)
        return CString();
    const CString folder = WithTrailingBackslash(lpszSetPath) + lpszDataFolder;
    return CBackAgent::MakeDirectoryPath(folder) ? folder : CString();
}

// Folders are enumerated with hidden ones included, and only an exact, case-insensitive name match
// that accept approves is inserted. Enumeration stops at the first such folder, whether or not the
// insert succeeds.
HTREEITEM InsertSetDataFolder(CShellTreeCtrl* pTree, HTREEITEM hTop, LPCTSTR lpszSetPath, LPCTSTR lpszDataFolder,
                              CBackAgent* pAgent, LPCTSTR lpszText, const std::function<bool(const CString&)>& accept,
                              const std::function<std::pair<int, int>()>& images) {
    CShellItemData* pTop = DataOf(pTree, hTop);
    CItemIDList setList(lpszSetPath);
    if (!setList.IsValid())
        return nullptr;
    CDesktopFolder desktop;
    CShellFolderPtr set(desktop.Get(), setList.Get());
    if (!set.IsValid())
        return nullptr;
    CEnumIDListPtr list(set.Get(), pTree->GetSafeHwnd(), SHCONTF_FOLDERS | SHCONTF_INCLUDEHIDDEN);
    CItemIDList child;
    while (list.IsValid() && list->Next(1, child.GetAddressForOutput(), nullptr) == S_OK) {
        CItemIDList full;
        full.Combine(setList, child);
        // The set's own data folder; another folder whose name merely holds the word is not it.
        const CString path = WithoutTrailingBackslash(full.GetPath());
        if (LastComponent(path).CompareNoCase(lpszDataFolder) != 0 || !accept(path))
            continue;
        const auto [image, openImage] = images();
        // Only the low four bits of the top item's flags carry over; 3 enables files and hidden
        // items, the same bits ForEachListedEntry reads.
        const DWORD flags = pTop ? (pTop->m_dwFlags & 0x0F) : 3;
        HTREEITEM hItem = CBackAgent::InsertShellItemEx(pTree, hTop, set, setList, child, pAgent, flags, image, lpszText);
        if (hItem)
            pTree->SetItemImage(hItem, image, openImage);
        return hItem;
    }
    return nullptr;
}

// The ini file is looked up in the folder being listed, and each entry's last path component is
// the key in the section. Entries with no value, or an empty one, are passed over.
bool ForEachListedEntry(CShellTreeCtrl* pTree, CShellItemData* pData, LPCTSTR lpszIniName, LPCTSTR lpszSection,
                        const std::function<void(const CShellFolderPtr& folder, const CItemIDList& parent,
                                                 const CItemIDList& child, const CString& strPath,
                                                 const CString& strValue)>& each) {
    CDesktopFolder desktop;
    CShellFolderPtr folder(desktop.Get(), pData->m_list.Get());
    if (!folder.IsValid())
        return false;
    DWORD flags = SHCONTF_FOLDERS;
    if (pData->m_dwFlags & 0x01)
        flags |= SHCONTF_NONFOLDERS;
    if (pData->m_dwFlags & 0x02)
        flags |= SHCONTF_INCLUDEHIDDEN;
    CEnumIDListPtr list(folder.Get(), pTree->GetSafeHwnd(), flags);
    if (!list.IsValid())
        return false;
    const CItemIDList parentList(pData->m_list);
    const CString ini = WithoutTrailingBackslash(parentList.GetPath()) + _T("\\") + lpszIniName;
    CItemIDList child;
    while (list->Next(1, child.GetAddressForOutput(), nullptr) == S_OK) {
        CItemIDList full;
        full.Combine(parentList, child);
        const CString path = WithoutTrailingBackslash(full.GetPath());
        WCHAR value[2048] = {};
        // Values longer than 2047 characters are cut to fit the buffer.
        GetPrivateProfileStringW(lpszSection, LastComponent(path), _T(""), value, 2048, ini);
        if (value[0])
            each(folder, parentList, child, path, CString(value));
    }
    return true;
}

// Option 1 needs no folder; options 2 and 3 need a non-empty one, and any option outside 1 to 3 is
// refused.
bool IsRestoreOptionUsable(int nPathOption, LPCTSTR lpszDestFolder, LPCTSTR lpszSource, LPCTSTR lpszDest) {
    if (nPathOption < 1 || nPathOption > 3 || !lpszSource || !lpszDest)
        return false;
    return nPathOption == 1 || (lpszDestFolder && *lpszDestFolder);
}

// A path that does not resolve to a list is treated like a folder and maps to the chosen folder
// itself.
CString FlatRestorePath(const CString& strPlainSource, const CString& strDestFolder) {
    CItemIDList list(strPlainSource.GetString());
    if (!list.IsValid() || list.IsFolder())
        return strDestFolder;
    return WithTrailingBackslash(strDestFolder) + LastComponent(strPlainSource);
}

// Outside a restore tree, or without a set root, every output that was passed is set as if nothing
// were found, and the result is kPathNotInTree.
int FindInSetDataFolder(CShellTreeCtrl* pTree, HTREEITEM hStart, LPCTSTR lpszSetRoot, LPCTSTR lpszDataFolder,
                        LPCTSTR lpszPath, HTREEITEM* phItem, UINT* pnState, HTREEITEM* phChild, UINT* pnChildState) {
    if (!pTree || pTree->GetTreeType() != kTreeRestore || !lpszSetRoot) {
        if (phItem)
            *phItem = hStart;
        if (pnState)
            *pnState = 0;
        if (phChild)
            *phChild = nullptr;
        if (pnChildState)
            *pnChildState = 0;
        return kPathNotInTree;
    }
    return CBackAgent::FindTreeItemByPath(pTree, hStart, lpszSetRoot, lpszDataFolder, lpszPath, nullptr, phItem,
                                          pnState, phChild, pnChildState);
}

// Each directory under "<drive>:\KovraData" is taken as a set. In its data folder, every file
// other than the ini file is checked for a non-empty value in the ini section. Both searches stop
// at the first hit, and UniqueHandle closes each find handle on leaving its scope.
bool HasListedSetFile(TCHAR chDrive, LPCTSTR lpszDataFolder, LPCTSTR lpszIniName, LPCTSTR lpszSection) {
    CString pattern;
    pattern.Format(_T("%c:\\%s\\*.*"), chDrive, _T("KovraData"));
    WIN32_FIND_DATAW set{};
    const platform::UniqueHandle<HANDLE, &FindClose> sets(FindFirstFileW(pattern, &set));
    if (!sets)
        return false;
    bool found = false;
    do {
        const CString setName(set.cFileName);
        if (setName == _T(".") || setName == _T("..") || !(set.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            continue;
        CString folder;
        folder.Format(_T("%c:\\%s\\%s\\%s"), chDrive, _T("KovraData"), setName.GetString(), lpszDataFolder);
        const CString ini = folder + _T("\\") + lpszIniName;
        WIN32_FIND_DATAW file{};
        const platform::UniqueHandle<HANDLE, &FindClose> each(FindFirstFileW(folder + _T("\\*.*"), &file));
        if (!each)
            continue;
        do {
            const CString name(file.cFileName);
            if (name == _T(".") || name == _T("..") || name.CompareNoCase(lpszIniName) == 0)
                continue;
            WCHAR value[260] = {};
            GetPrivateProfileStringW(lpszSection, name, _T(""), value, 260, ini);
            if (value[0])
                found = true;
        } while (!found && FindNextFileW(each.get(), &file));
    } while (!found && FindNextFileW(sets.get(), &set));
    return found;
}

} // namespace agents
