/*
 * Shared operations for agents that copy one folder into a set's data folder. The tree side covers
 * reading a special folder's path, icons and name, inserting its item, listing children with a
 * load count that ends in a sort, and finding the set's data folder in a restore tree. The path
 * side maps backup sources to "<destination>\KovraData\<set>\<data folder>..." and maps restore
 * sources back. Every mapped result is written with the "\\?\" prefix through agents::MapToBuffer.
 */
#include "agents/FolderAgentOps.h"

#include "engine/BackManager.h"
#include "engine/DesktopFolder.h"
#include "engine/EnumIDListPtr.h"
#include "engine/ShellItemData.h"
#include "engine/ShellTreeCtrl.h"
#include "engine/StrRet.h"

#include "platform/base/strings.h"
#include "platform/fs/files.h"
#include "platform/shell/specialfolders.h"

#include <memory>

namespace folderagent {

using agents::SetDataPath;
using agents::WithoutLongPrefix;

namespace {

// Prefix put in front of every path WriteResult writes.
constexpr LPCTSTR kLongPrefix = _T("\\\\?\\");

// Writes "\\?\" and the path to the buffer (cbBuffer bytes); a path that does not fit fails its entry
// (kPathTooLong), with the debug entry.
int WriteResult(const CString& path, LPTSTR lpszDest, int cbBuffer) {
    // A too-long result fails through MapToBuffer, and its log entry names this source.
    return agents::MapToBuffer(CString(kLongPrefix) + path, lpszDest, cbBuffer, _T("FolderAgentOps"), __LINE__);
}

// Where the data folder's own part of a path in a set begins: after the drive's colon the path runs
// "\KovraData\<set>\<data folder>..."; -1 when the path is not laid out so.
int DataFolderStart(const CString& path, const CString& dataFolder) {
    // Example: in "E:\KovraData\Set1\Desktop\a.txt" the colon is at 1 and the third backslash
    // after it is at 17, so the result is 18, where "Desktop" begins. The following character must
    // be a backslash or the end of the text, which keeps a name such as "DesktopOld" from
    // matching.
    const int colon = path.Find(_T(':'));
    if (colon < 0)
        return -1;
    int slash = colon;
    for (int i = 0; i < 3; ++i) {
        slash = path.Find(_T('\\'), slash + 1);
        if (slash < 0)
            return -1;
    }
    const int start = slash + 1;
    if (path.Mid(start, dataFolder.GetLength()).CompareNoCase(dataFolder) != 0)
        return -1;
    const int end = start + dataFolder.GetLength();
    if (end < path.GetLength() && path[end] != _T('\\'))
        return -1;
    return start;
}

} // namespace

// Fails on an invalid list, an empty path or an empty display name, and may leave info partly
// filled when it does.
bool InitSpecialFolder(int nCsidl, FolderInfo& info) {
    CItemIDList list(nCsidl, nullptr);
    if (!list.IsValid())
        return false;
    const CString path = WithoutTrailingBackslash(list.GetPath());
    if (path.IsEmpty())
        return false;
    info.rootPath = path;
    // Icons are read only when either one is still -1, so images set beforehand are kept.
    if (info.image == -1 || info.selectedImage == -1) {
        info.image = list.GetIconIndex(SHGFI_SMALLICON);
        info.selectedImage = list.GetIconIndex(SHGFI_SMALLICON | SHGFI_OPENICON);
    }
    CDesktopFolder desktop;
    CStrRet name;
    if (!desktop.Get() || FAILED(desktop.Get()->GetDisplayNameOf(list.Get(), SHGDN_INFOLDER | SHGDN_INCLUDE_NONFILESYS,
                                                                 name.Prepare(list.Get(), STRRET_WSTR))))
        return false;
    info.displayName = name.GetString();
    return !info.displayName.IsEmpty();
}

// The item is inserted under hRoot through its parent folder and last ID. The parent copy is freed
// when the function returns.
HTREEITEM InsertFolderItem(CShellTreeCtrl* pTree, HTREEITEM hRoot, LPCITEMIDLIST pidl, CBackAgent* pAgent,
                           DWORD dwFlags, int nImage, int nSelectedImage, LPCTSTR lpszText) {
    if (!pTree || !pidl)
        return nullptr;
    const CItemIDList list(pidl);
    std::unique_ptr<ITEMIDLIST, void (*)(LPITEMIDLIST)> parent(list.GetParentCopy(), CItemIDList::Free);
    CDesktopFolder desktop;
    CShellFolderPtr folder(desktop.Get(), parent.get());
    if (!folder.IsValid())
        return nullptr;
    // A non-negative image chooses the insert with explicit images; otherwise the shell's own
    // icons are used.
    HTREEITEM hItem =
        nImage >= 0 ? CBackAgent::InsertShellItemWithImages(pTree, hRoot, folder, parent.get(), list.GetLastItem(),
                                                            pAgent, dwFlags, nImage, nSelectedImage)
                    : CBackAgent::InsertShellItem(pTree, hRoot, TVI_LAST, folder, parent.get(), list.GetLastItem(),
                                                  pAgent, dwFlags);
    if (!hItem)
        return nullptr;
    const int callbacks = pTree->GetCallbackFlags();
    // The text is set only when the tree's callback flags lack bit 0x01.
    if (lpszText && !(callbacks & 0x01))
        pTree->SetItemText(hItem, lpszText);
    return hItem;
}

namespace {

// Sorts the children when the tree reports a positive load count, then sets the count to 1, 1. It
// always returns 1.
int EndListing(CShellTreeCtrl* pTree, HTREEITEM hItem) {
    int expected = 0;
    if (pTree->GetLoadCount(&expected) > 0)
        CBackManager::SortChildren(pTree, hItem);
    pTree->SetLoadCount(1, 1);
    return 1;
}

} // namespace

// Refuses TVI_ROOT, the tree's top root and items without agent data. The load count is reset
// before the folder is opened, so a failure after that point leaves it at 0.
bool VisitChildren(CShellTreeCtrl* pTree, HTREEITEM hItem, const std::function<void(const ListedChild&)>& visit) {
    if (!pTree || !hItem || hItem == TVI_ROOT || hItem == pTree->GetRootItem())
        return false;
    CShellItemData* pData = DataOf(pTree, hItem);
    if (!pData || !pData->HasAgent())
        return false;
    pTree->SetLoadCount(0, 0);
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
    // Each child inherits the parent's low four flag bits; bit 0x01 adds files and 0x02 hidden
    // items to the enumeration.
    const DWORD childFlags = pData->m_dwFlags & 0x0F;
    CItemIDList child;
    while (list->Next(1, child.GetAddressForOutput(), nullptr) == S_OK) {
        CItemIDList full;
        full.Combine(parentList, child);
        LPCITEMIDLIST one = child.Get();
        // The folder bit is asked for alone; it decides whether the filter is skipped for the
        // child.
        SFGAOF attributes = SFGAO_FOLDER;
        folder->GetAttributesOf(1, &one, &attributes);
        visit(ListedChild{folder, parentList, child, full, childFlags, (attributes & SFGAO_FOLDER) != 0});
    }
    return true;
}

// Only children that are actually inserted add to the load count. Files rejected by the tree's
// filter are left out, while folders never pass through the filter.
int ListChildren(CShellTreeCtrl* pTree, HTREEITEM hItem, bool bSkipDesktopIni) {
    const bool listed = VisitChildren(pTree, hItem, [&](const ListedChild& item) {
        if (bSkipDesktopIni) {
            CString upper = item.full.GetPath();
            upper.MakeUpper();
            // The check looks at the last 11 characters of the upper-cased full path.
            if (upper.GetLength() >= 11 && upper.Right(11) == _T("DESKTOP.INI"))
                return;
        }
        if (!item.isFolder && pTree->IsFilteredItem(item.full))
            return;
        if (CBackAgent::InsertShellItem(pTree, hItem, TVI_LAST, item.folder, item.parentList, item.child, nullptr,
                                        item.flags))
            pTree->AddLoadCount(1);
    });
    return listed ? EndListing(pTree, hItem) : 0;
}

// The base expansion does the listing; this adds the sort and load-count ending.
int ListChildrenBase(CShellTreeCtrl* pTree, HTREEITEM hItem) {
    if (!CBackAgent::ExpandItem(pTree, hItem))
        return 0;
    return EndListing(pTree, hItem);
}

// pbBound is true only once the set root's folder has been opened and enumerated. The first child
// folder whose name contains lpszDataFolder (case-sensitive) is inserted with the root's flags and
// made visible.
HTREEITEM InsertSetFolder(CShellTreeCtrl* pTree, HTREEITEM hSetRoot, LPCTSTR lpszDataFolder, CBackAgent* pAgent,
                          int nImage, int nSelectedImage, LPCTSTR lpszText, bool* pbBound) {
    if (pbBound)
        *pbBound = false;
    CShellItemData* pRoot = DataOf(pTree, hSetRoot);
    if (!pRoot)
        return nullptr;
    CDesktopFolder desktop;
    CShellFolderPtr folder(desktop.Get(), pRoot->m_list.Get());
    if (!folder.IsValid())
        return nullptr;
    CEnumIDListPtr list(folder.Get(), pTree->GetSafeHwnd(), SHCONTF_FOLDERS | SHCONTF_INCLUDEHIDDEN);
    if (!list.IsValid())
        return nullptr;
    if (pbBound)
        *pbBound = true;
    const CItemIDList rootList(pRoot->m_list);
    const CString wanted(lpszDataFolder);
    CItemIDList child;
    while (list->Next(1, child.GetAddressForOutput(), nullptr) == S_OK) {
        CItemIDList full;
        full.Combine(rootList, child);
        const CString path = WithoutTrailingBackslash(full.GetPath());
        const CString name = path.Mid(path.ReverseFind(_T('\\')) + 1);
        if (name.Find(wanted) < 0)
            continue;
        HTREEITEM hItem = CBackAgent::InsertShellItemEx(pTree, hSetRoot, folder, rootList, child, pAgent,
                                                        pRoot->m_dwFlags, nImage, lpszText);
        if (hItem) {
            // The images are set only when neither bit of the callback mask 0x22 is present.
            if (!(pTree->GetCallbackFlags() & 0x22))
                pTree->SetItemImage(hItem, nImage, nSelectedImage);
            pTree->EnsureVisible(hItem);
        }
        return hItem;
    }
    return nullptr;
}

int GetItemLabel(CShellTreeCtrl* pTree, HTREEITEM hItem, LPCTSTR lpszDataFolder, CString& strLabel) {
    strLabel.Empty();
    CShellItemData* pData = DataOf(pTree, hItem);
    if (!pData || !pData->HasAgent())
        return 0;
    if (IsAgentItem(pTree, hItem))
        strLabel.Format(_T("%s:"), lpszDataFolder);
    else
        strLabel = pTree->GetItemText(hItem);
    return 1;
}

// bTreeText chooses the shown text over the last path component. Below the agent's root item the
// type comes from the list: 'D' for a folder, 'F' otherwise.
int GetItemName(CShellTreeCtrl* pTree, HTREEITEM hItem, LPCTSTR lpszDataFolder, bool bTreeText, CString& strName,
                TCHAR& chType) {
    strName.Empty();
    chType = 0;
    CShellItemData* pData = DataOf(pTree, hItem);
    if (!pData || !pData->HasAgent())
        return 0;
    if (IsAgentItem(pTree, hItem)) {
        strName.Format(_T("%s:"), lpszDataFolder);
        chType = _T('D');
        return 1;
    }
    if (bTreeText) {
        strName = pTree->GetItemText(hItem);
    } else {
        const CString path = WithoutTrailingBackslash(pData->m_list.GetPath());
        strName = path.Mid(path.ReverseFind(_T('\\')) + 1);
    }
    chType = pData->m_list.IsFolder() ? _T('D') : _T('F');
    return 1;
}

// lpszDest holds the destination on entry and receives the result. Example: root
// "C:\Data\Desktop", source "C:\Data\Desktop\a.txt", destination "E:", set "Set1", data folder
// "Desktop" gives "\\?\E:\KovraData\Set1\Desktop\a.txt". A source outside the root, or without a
// drive when bNeedDrive is set, is skipped.
int MapBackupPath(const CString& strRoot, LPCTSTR lpszDataFolder, bool bNeedDrive, LPCTSTR lpszSetName,
                  LPCTSTR lpszSource, LPTSTR lpszDest, int cbBuffer) {
    if (!lpszSource || !lpszDest)
        return kPathSkip;
    const CString source = WithoutTrailingBackslash(WithoutLongPrefix(lpszSource));
    if (bNeedDrive && source.Find(_T(':')) < 0)
        return kPathSkip;
    const CString root = WithoutTrailingBackslash(strRoot);
    if (!CBackAgent::IsAtOrBelowFolder(source, root))
        return kPathSkip;
    const CString result =
        SetDataPath(WithoutLongPrefix(lpszDest), lpszSetName, lpszDataFolder) + source.Mid(root.GetLength());
    return WriteResult(result, lpszDest, cbBuffer);
}

// Option 2 puts an existing file directly in the chosen folder, and anything else maps to the
// folder itself. Option 1 puts back "...\Desktop\a.txt" as strRoot + "\a.txt". Option 3 keeps the
// data folder: with "D:\Out" it gives "D:\Out\Desktop\a.txt". Options 1 and 3 skip paths that are
// not laid out as a set's data folder.
int MapRestorePath(const CString& strRoot, LPCTSTR lpszDataFolder, int nPathOption, LPCTSTR lpszDestFolder,
                   LPCTSTR lpszSource, LPTSTR lpszDest, int cbBuffer) {
    if (nPathOption < 1 || nPathOption > 3 || !lpszSource)
        return kPathSkip;
    const CString destFolder(lpszDestFolder ? lpszDestFolder : _T(""));
    if (nPathOption != 1 && destFolder.IsEmpty())
        return kPathSkip;
    const CString path = WithoutTrailingBackslash(WithoutLongPrefix(lpszSource));
    const CString dataFolder(lpszDataFolder);
    CString result;
    if (nPathOption == 2) {
        const CString folder = WithoutTrailingBackslash(destFolder);
        const DWORD attributes = GetFileAttributesW(path);
        if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY))
            result.Format(_T("%s\\%s"), folder.GetString(), path.Mid(path.ReverseFind(_T('\\')) + 1).GetString());
        else
            result = folder;
        return WriteResult(result, lpszDest, cbBuffer);
    }
    const int start = DataFolderStart(path, dataFolder);
    if (start < 0)
        return kPathSkip;
    if (nPathOption == 1) {
        if (strRoot.IsEmpty())
            return kPathSkip;
        result.Format(_T("%s%s"), WithoutTrailingBackslash(strRoot).GetString(),
                      path.Mid(start + dataFolder.GetLength()).GetString());
    } else {
        CString folder = destFolder;
        if (folder.Right(1) != _T("\\"))
            folder += _T("\\");
        result.Format(_T("%s%s"), folder.GetString(), path.Mid(start).GetString());
    }
    return WriteResult(result, lpszDest, cbBuffer);
}

} // namespace folderagent
