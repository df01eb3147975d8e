/*
 * Base behaviour for agents that fill a checkable shell tree of files and folders. Here most
 * selection, lookup and path-mapping operations give neutral answers (skip, zero, not in tree),
 * which each agent replaces with its own. The shared helpers insert items whose data is a heap
 * CShellItemData holding a combined ID list, its shell folder, flags and an owning agent. They
 * fill text, icons and the children marker from the shell and expand a folder by enumerating it.
 * Shell change notifications are applied by locating the item for a path and then deleting,
 * inserting or refreshing it, with check states carried over from the parent. Path helpers create
 * folders level by level, match a path to its tree item and shorten paths to fit fixed buffers.
 */
#include "engine/BackAgent.h"

#include "engine/BackManager.h"
#include "engine/DesktopFolder.h"
#include "engine/EnumIDListPtr.h"
#include "engine/ShellItemData.h"
#include "engine/ShellTreeCtrl.h"
#include "engine/StrRet.h"

#include "platform/base/strings.h"
#include "platform/base/unique_handle.h"
#include "platform/fs/files.h"
#include "platform/fs/find.h"
#include "platform/shell/changenotify.h"
#include "platform/shell/shellexecute.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

IMPLEMENT_DYNAMIC(CBackAgent, CObject)

namespace {

// Returns null for a missing tree, a missing item or TVI_ROOT, which has no data of its own.
// Otherwise the item's lParam is read as its CShellItemData.
CShellItemData* DataOf(CShellTreeCtrl* pTree, HTREEITEM hItem) {
    if (!pTree || !hItem || hItem == TVI_ROOT)
        return nullptr;
    return reinterpret_cast<CShellItemData*>(pTree->GetItemData(hItem));
}

// The folder that holds an absolute list's last item.
CShellFolderPtr ParentFolderOf(LPCITEMIDLIST pidl) {
    CDesktopFolder desktop;
    // The list without its last item is released by CItemIDList::Free on return, after the folder
    // has been bound from the desktop to it.
    std::unique_ptr<ITEMIDLIST, void (*)(LPITEMIDLIST)> parent(CItemIDList::CopyWithoutLast(pidl), CItemIDList::Free);
    return CShellFolderPtr(desktop.Get(), parent.get());
}

CString PathOfList(LPCITEMIDLIST pidl) {
    return CItemIDList(pidl).GetPath();
}

// Every trailing backslash is stripped, so "C:\a\\" becomes "C:\a" and "C:\" becomes "C:".
CString WithoutTrailingBackslash(CString path) {
    while (path.GetLength() > 0 && path[path.GetLength() - 1] == _T('\\'))
        path = path.Left(path.GetLength() - 1);
    return path;
}

} // namespace

// ---- Operations every agent gives a meaning of its own ----

int CBackAgent::ExpandBackupItem(CShellTreeCtrl*, HTREEITEM) {
    // The base has no items of its own, so the expand and fill operations add nothing and return
    // 0.
    return 0;
}
int CBackAgent::FillBackupRoots(CShellTreeCtrl*, HTREEITEM) {
    return 0;
}
int CBackAgent::ExpandRestoreItem(CShellTreeCtrl*, HTREEITEM, LPCTSTR) {
    return 0;
}
int CBackAgent::FillRestoreRoots(CShellTreeCtrl*, HTREEITEM, LPCTSTR) {
    return 0;
}
int CBackAgent::GetItemLabel(CShellTreeCtrl*, HTREEITEM, CString& strLabel) {
    strLabel.Empty();
    return 0;
}
int CBackAgent::GetItemName(CShellTreeCtrl*, HTREEITEM, CString& strName, TCHAR& chType) {
    strName.Empty();
    chType = 0;
    return 0;
}
int CBackAgent::GetBackupNodeAnswer(CShellTreeCtrl*, HTREEITEM, LPTSTR, int) {
    // kNodeSkip is also the answer NodeAnswerByState gives an unchecked node, so an agent that
    // does not override these methods contributes no nodes.
    return kNodeSkip;
}
int CBackAgent::GetRestoreNodeAnswer(CShellTreeCtrl*, HTREEITEM, LPTSTR, int) {
    return kNodeSkip;
}
int CBackAgent::MapBackupPath(CShellTreeCtrl*, HTREEITEM, LPCTSTR, LPTSTR, LPTSTR, int) {
    // No path is mapped unless an agent overrides these methods.
    return kPathSkip;
}
int CBackAgent::MapRestorePath(CShellTreeCtrl*, HTREEITEM, int, LPCTSTR, LPTSTR, LPTSTR, int) {
    return kPathSkip;
}

// ---- Operations with the base's behaviour ----

int CBackAgent::FillMonitorRoots(CShellTreeCtrl*, HTREEITEM) {
    return 1;
}

int CBackAgent::PrepareBackup(CShellTreeCtrl*, HTREEITEM, LPCTSTR, DWORD, int* pnCount1, int* pnCount2) {
    // Both counters are optional, and each one given is zeroed, so a caller that sums them gets
    // nothing from the base.
    if (pnCount1)
        *pnCount1 = 0;
    if (pnCount2)
        *pnCount2 = 0;
    return 0;
}

int CBackAgent::AfterBackup(int, CShellTreeCtrl*, HTREEITEM) {
    return 0;
}

int CBackAgent::PrepareRestore(CShellTreeCtrl*, HTREEITEM, DWORD, int* pnCount1, int* pnCount2) {
    if (pnCount1)
        *pnCount1 = 0;
    if (pnCount2)
        *pnCount2 = 0;
    return 0;
}

int CBackAgent::AfterRestore(int, CShellTreeCtrl*, HTREEITEM) {
    return 0;
}

void CBackAgent::OnLButtonDblClk(CShellItemData* pData) {
    // Only an item that has an agent and a valid, non-folder list is opened, using the shell's
    // default verb. Folders are left to the tree.
    if (!pData || !pData->HasAgent() || !pData->m_list.IsValid() || pData->m_list.IsFolder())
        return;
    const CString path = pData->m_list.GetPath();
    if (!path.IsEmpty())
        ShellExecuteW(nullptr, nullptr, path, nullptr, nullptr, SW_SHOWDEFAULT);
}

int CBackAgent::HasShellContextMenu(CShellTreeCtrl*, HTREEITEM) {
    return 0;
}

int CBackAgent::CanExpand() {
    return 1;
}

CShellFolderPtr CBackAgent::GetRootFolder(CShellTreeCtrl*, HTREEITEM) {
    return CShellFolderPtr();
}

LPITEMIDLIST CBackAgent::GetItemIDList(CShellTreeCtrl*, HTREEITEM) {
    return nullptr;
}

int CBackAgent::UpdateDriveItems(CShellTreeCtrl*, LONG, LPCITEMIDLIST, LPCITEMIDLIST) {
    return 0;
}

CString CBackAgent::GetMatchName() const {
    return CString();
}

int CBackAgent::SetIdentityPairs(CStringList&, CStringList&) {
    return 0;
}

int CBackAgent::CanStartJob(HWND, int) {
    return 1;
}

int CBackAgent::FindTreeItemForPath(CShellTreeCtrl*, HTREEITEM, LPCTSTR, LPCTSTR, HTREEITEM*, UINT*, HTREEITEM*,
                                    UINT*) {
    // Because this returns kPathNotInTree, ApplyCreate, ApplyDelete and ApplyUpdate do nothing
    // unless an agent overrides the lookup.
    return kPathNotInTree;
}

// Finds the item whose check covers lpszPath. A checked item at or above the path is returned. A
// partly checked one passes the search to each child, through the child's own agent when it has
// one, and the first hit wins. An unchecked item, or a path outside the item, gives null.
HTREEITEM CBackAgent::FindCoveringItem(CShellTreeCtrl* pTree, HTREEITEM hItem, LPCTSTR lpszPath) {
    CShellItemData* pData = DataOf(pTree, hItem);
    if (!pData || !lpszPath)
        return nullptr;
    // With trailing backslashes removed, a drive item "C:\" compares as "C:", and "C:\x" then
    // counts as below it.
    const CString itemPath = WithoutTrailingBackslash(pData->m_list.GetPath());
    if (itemPath.IsEmpty())
        return nullptr;
    // The item's own path, or a path below it at a component boundary.
    if (!IsAtOrBelowFolder(lpszPath, itemPath))
        return nullptr;
    const UINT state = pTree->GetCheckState(hItem);
    if (state == kStateChecked)
        return hItem;
    if (state != kStatePartial)
        return nullptr;
    for (HTREEITEM hChild = pTree->GetChildItem(hItem); hChild; hChild = pTree->GetNextSiblingItem(hChild)) {
        CShellItemData* pChild = DataOf(pTree, hChild);
        // A child without data or without an agent is searched with this agent.
        CBackAgent* pAgent = pChild && pChild->m_pAgent ? pChild->m_pAgent : this;
        if (HTREEITEM found = pAgent->FindCoveringItem(pTree, hChild, lpszPath))
            return found;
    }
    return nullptr;
}

int CBackAgent::HasBackupData(TCHAR chDrive) {
    CString pattern;
    // The pattern lists everything in the KovraData folder at the drive's root, for example
    // "D:\KovraData\*.*" for drive D.
    pattern.Format(_T("%c:\\%s\\*.*"), chDrive, _T("KovraData"));
    WIN32_FIND_DATAW data{};
    HANDLE find = FindFirstFileW(pattern, &data);
    if (find == INVALID_HANDLE_VALUE)
        return 0;
    int found = 0;
    do {
        const CString name(data.cFileName);
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || name.IsEmpty() || name == _T(".") ||
            name == _T(".."))
            continue;
        CString set;
        // A subfolder counts when it contains this agent's data folder, as in
        // "D:\KovraData\<name>\<data folder>". The loop stops at the first match.
        set.Format(_T("%c:\\%s\\%s\\%s"), chDrive, _T("KovraData"), name.GetString(), GetDataFolderName().GetString());
        const DWORD attributes = GetFileAttributesW(set);
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            found = 1;
    } while (!found && FindNextFileW(find, &data));
    FindClose(find);
    return found;
}

// ---- Shell changes ----

int CBackAgent::ApplyCreate(CShellTreeCtrl* pTree, HTREEITEM hRoot, LONG lEvent, LPCITEMIDLIST pidl,
                            LPCTSTR lpszSetRoot, bool bRestore) {
    CItemIDList list(pidl);
    const CString path = list.GetPath();
    if (path.IsEmpty())
        return 0;
    HTREEITEM hParent = nullptr, hChild = nullptr;
    UINT parentState = 0, childState = 0;
    // The new item is shown only when its parent folder is already in the tree, that is, when the
    // lookup gives kPathFolderFound together with a parent item.
    if (FindTreeItemForPath(pTree, hRoot, lpszSetRoot, path, &hParent, &parentState, &hChild, &childState) !=
            kPathFolderFound ||
        !hParent)
        return 0;
    // Outside restore, a collapsed parent gets no new child here.
    if (!bRestore && !(pTree->GetItemState(hParent, TVIS_EXPANDED) & TVIS_EXPANDED))
        return 0;
    // A new folder is looked up again, so that its list is the shell's own.
    if (lEvent == SHCNE_MKDIR) {
        CItemIDList parsed(path);
        if (parsed.IsValid())
            list = parsed;
    }
    // parentList keeps the parent ID list alive for InsertShellItem and frees it on return.
    std::unique_ptr<ITEMIDLIST, void (*)(LPITEMIDLIST)> parentList(list.GetParentCopy(), CItemIDList::Free);
    CShellFolderPtr folder = ParentFolderOf(list);
    if (!folder.IsValid())
        return 0;
    HTREEITEM hNew =
        InsertShellItem(pTree, hParent, TVI_LAST, folder, parentList.get(), list.GetLastItem(), this, 0x0F);
    if (!hNew)
        return 0;
    // A child of a checked parent is checked as well; under a partly checked or unchecked parent
    // it keeps the default state.
    const UINT state = pTree->GetCheckState(hParent);
    if (state == kStateChecked)
        pTree->SetCheckState(hNew, kStateChecked);
    CBackManager::SortChildren(pTree, hParent);
    return 1;
}

int CBackAgent::ApplyDelete(CShellTreeCtrl* pTree, HTREEITEM hRoot, LPCITEMIDLIST pidl, LPCTSTR lpszSetRoot) {
    const CString path = PathOfList(pidl);
    HTREEITEM hParent = nullptr, hChild = nullptr;
    UINT parentState = 0, childState = 0;
    // Only an exact match (kPathItemFound together with a child item) is removed; a path whose
    // item is not in the tree changes nothing.
    if (path.IsEmpty() ||
        FindTreeItemForPath(pTree, hRoot, lpszSetRoot, path, &hParent, &parentState, &hChild, &childState) !=
            kPathItemFound ||
        !hChild)
        return 0;
    pTree->DeleteChildren(hChild);
    pTree->DeleteItem(hChild);
    const HTREEITEM hFirst = pTree->GetChildItem(hParent);
    // A parent with no children left loses its expanded state.
    if (!hFirst)
        pTree->SetItemState(hParent, 0, TVIS_EXPANDED);
    // Only a partly checked parent is touched. With children left, its state is recomputed from
    // the first remaining child; with none left, it becomes unchecked unless the deleted child was
    // itself unchecked.
    if (parentState == kStatePartial) {
        if (hFirst)
            pTree->UpdateParentStates(hFirst, childState == kStateUnchecked ? kStateChecked : kStateUnchecked,
                                      TVIS_STATEIMAGEMASK);
        else if (childState != kStateUnchecked)
            pTree->SetCheckState(hParent, kStateUnchecked);
    }
    return 1;
}

int CBackAgent::ApplyUpdate(CShellTreeCtrl* pTree, HTREEITEM hRoot, LPCITEMIDLIST pidl, LPCTSTR lpszSetRoot) {
    const CString path = PathOfList(pidl);
    HTREEITEM hParent = nullptr, hChild = nullptr;
    UINT parentState = 0, childState = 0;
    // An update redraws the matched item; a match on the folder alone changes nothing.
    if (path.IsEmpty() || FindTreeItemForPath(pTree, hRoot, lpszSetRoot, path, &hParent, &parentState, &hChild,
                                              &childState) != kPathItemFound)
        return 0;
    pTree->RefreshItem(hChild);
    return 1;
}

// Applies a change to the live tree, with no set root: each event becomes a delete, an insert or a
// refresh, and IsWatchedPath decides whether a new path may appear.
int CBackAgent::OnShellChange(CShellTreeCtrl* pTree, HTREEITEM hRoot, LONG lEvent, LPCITEMIDLIST pidl1,
                              LPCITEMIDLIST pidl2) {
    if (!pTree || !pidl1)
        return 0;
    switch (lEvent) {
    case SHCNE_RENAMEITEM:
        // The old path is always removed first, whatever becomes of the new one.
        ApplyDelete(pTree, hRoot, pidl1, nullptr);
        // The new name is what decides whether the item belongs to the tree now.
        if (pidl2 && IsWatchedPath(pTree, pidl2))
            return ApplyCreate(pTree, hRoot, SHCNE_CREATE, pidl2, nullptr, false);
        return 0;
    case SHCNE_CREATE:
    case SHCNE_MKDIR:
        if (!IsWatchedPath(pTree, pidl1))
            return 0;
        return ApplyCreate(pTree, hRoot, lEvent, pidl1, nullptr, false);
    case SHCNE_DELETE:
    case SHCNE_RMDIR:
        return ApplyDelete(pTree, hRoot, pidl1, nullptr);
    case SHCNE_UPDATEDIR:
    case SHCNE_UPDATEITEM:
        return ApplyUpdate(pTree, hRoot, pidl1, nullptr);
    case SHCNE_RENAMEFOLDER: {
        if (!pidl2)
            return 0;
        const CString path1 = PathOfList(pidl1), path2 = PathOfList(pidl2);
        // A folder renamed to a different path is moved. When the two paths match without regard
        // to case, only the root's text changes, and only when the root is that very folder.
        if (path1.CompareNoCase(path2) != 0) {
            ApplyDelete(pTree, hRoot, pidl1, nullptr);
            if (!IsWatchedPath(pTree, pidl2))
                return 0;
            return ApplyCreate(pTree, hRoot, SHCNE_MKDIR, pidl2, nullptr, false);
        }
        if (!IsWatchedPath(pTree, pidl1))
            return 0;
        CShellItemData* pRoot = DataOf(pTree, hRoot);
        if (!pRoot || path1.CompareNoCase(pRoot->m_list.GetPath()) != 0 || !pRoot->m_folder.IsValid())
            return 0;
        CStrRet name;
        CItemIDList list(pidl1);
        // The new text is the in-folder display name that the root's shell folder gives for the
        // list's last item.
        if (FAILED(pRoot->m_folder->GetDisplayNameOf(list.GetLastItem(), SHGDN_INFOLDER | SHGDN_INCLUDE_NONFILESYS,
                                                     name.Prepare(list.GetLastItem(), STRRET_WSTR))))
            return 0;
        pTree->SetItemText(hRoot, name.GetString());
        return 1;
    }
    default:
        return 0;
    }
}

// Applies a change to a tree showing a stored set below lpszSetRoot. Items are found by the set
// root, a parent need not be expanded (ApplyCreate runs with bRestore true), and only the tree's
// filter can keep a new path out.
int CBackAgent::OnSetShellChange(CShellTreeCtrl* pTree, HTREEITEM hTop, LPCTSTR lpszSetRoot, LONG lEvent,
                                 LPCITEMIDLIST pidl1, LPCITEMIDLIST pidl2) {
    if (!pTree || !pidl1)
        return 0;
    auto filtered = [&](LPCITEMIDLIST pidl) { return pTree->IsFilteredItem(pidl) != 0; };
    switch (lEvent) {
    case SHCNE_RENAMEITEM:
    case SHCNE_RENAMEFOLDER:
        ApplyDelete(pTree, hTop, pidl1, lpszSetRoot);
        if (!pidl2 || filtered(pidl2))
            return 0;
        // A renamed folder is recreated as SHCNE_MKDIR, so ApplyCreate looks its list up again.
        return ApplyCreate(pTree, hTop, lEvent == SHCNE_RENAMEFOLDER ? SHCNE_MKDIR : SHCNE_CREATE, pidl2, lpszSetRoot,
                           true);
    case SHCNE_CREATE:
    case SHCNE_MKDIR:
        if (filtered(pidl1))
            return 0;
        return ApplyCreate(pTree, hTop, lEvent, pidl1, lpszSetRoot, true);
    case SHCNE_DELETE:
    case SHCNE_RMDIR:
        return ApplyDelete(pTree, hTop, pidl1, lpszSetRoot);
    case SHCNE_UPDATEDIR:
        return ApplyUpdate(pTree, hTop, pidl1, lpszSetRoot);
    default:
        return 0;
    }
}

// Returns 1 unless the tree filters the list or the path, once its drive part is dropped, starts
// with the KovraData or RECYCLER folder, compared without regard to case. For example
// "C:\KovraData\x" gives 0, while "C:\KovraDataX" gives 1 because no backslash follows the name.
int CBackAgent::IsWatchedPath(CShellTreeCtrl* pTree, LPCITEMIDLIST pidl) {
    if (pTree && pTree->IsFilteredItem(pidl))
        return 0;
    CString path = WithoutTrailingBackslash(PathOfList(pidl));
    // Everything up to the first colon, and the backslashes after it, is dropped; a path with no
    // colon is compared as a whole.
    const int colon = path.Find(_T(':'));
    if (colon >= 0) {
        int start = colon + 1;
        while (start < path.GetLength() && path[start] == _T('\\'))
            ++start;
        path = path.Mid(start);
    }
    for (LPCTSTR name : {_T("KovraData"), _T("RECYCLER")}) {
        const int length = lstrlenW(name);
        if (path.GetLength() >= length && path.Left(length).CompareNoCase(name) == 0 &&
            (path.GetLength() == length || path[length] == _T('\\')))
            return 0;
    }
    return 1;
}

// ---- Inserting items ----

BOOL CBackAgent::FillItemFromShell(CShellTreeCtrl* pTree, TVITEMW& item, CShellItemData* pData) {
    // Fills only the fields named in item.mask. It returns FALSE, with "Error" as the text, only
    // when text was asked for and the shell cannot name the item.
    LPCITEMIDLIST last = pData->m_list.GetLastItem();
    if (item.mask & TVIF_TEXT) {
        CString text;
        // With flag 0x20 the text comes from the file path: the whole path when 0x10 is also set,
        // otherwise its last component, so "C:\a\b\" gives "b".
        if (pData->m_dwFlags & 0x20) {
            text = pData->m_list.GetPath();
            if (!(pData->m_dwFlags & 0x10)) {
                const int slash = WithoutTrailingBackslash(text).ReverseFind(_T('\\'));
                if (slash >= 0)
                    text = WithoutTrailingBackslash(text).Mid(slash + 1);
            }
        }
        // An item with no file path, or without flag 0x20, takes the shell's display name: the
        // full name under 0x10, the in-folder name otherwise.
        if (text.IsEmpty()) {
            CStrRet name;
            const DWORD flags = SHGDN_INCLUDE_NONFILESYS | ((pData->m_dwFlags & 0x10) ? 0 : SHGDN_INFOLDER);
            IShellFolder* folder = pData->m_folder.Get();
            if (!folder || FAILED(folder->GetDisplayNameOf(last, flags, name.Prepare(last, STRRET_WSTR)))) {
                lstrcpynW(item.pszText, _T("Error"), item.cchTextMax);
                return FALSE;
            }
            text = name.GetString();
        }
        lstrcpynW(item.pszText, text, item.cchTextMax);
    }
    SFGAOF attributes = 0;
    const bool wantImages = (item.mask & (TVIF_IMAGE | TVIF_SELECTEDIMAGE)) != 0;
    if (wantImages || (item.mask & TVIF_CHILDREN)) {
        // These bits are the question put to the shell. When the folder is invalid they are not
        // cleared, and are read back as if all were set.
        attributes = SFGAO_FOLDER | SFGAO_GHOSTED | SFGAO_LINK | SFGAO_SHARE | SFGAO_REMOVABLE;
        if (pData->m_folder.IsValid())
            pData->m_folder->GetAttributesOf(1, &last, &attributes);
    }
    if (wantImages) {
        if (attributes & SFGAO_GHOSTED) {
            item.mask |= TVIF_STATE;
            item.state |= TVIS_CUT;
            item.stateMask |= TVIS_CUT;
        }
        if (attributes & (SFGAO_SHARE | SFGAO_LINK)) {
            item.mask |= TVIF_STATE;
            // A link gets overlay 2 and a shared item overlay 1; an item that is both shows
            // overlay 2.
            item.state |= INDEXTOOVERLAYMASK((attributes & SFGAO_LINK) ? 2 : 1);
            item.stateMask |= TVIS_OVERLAYMASK;
        }
        item.iImage = pData->m_list.GetIconIndex(SHGFI_SMALLICON);
        // A folder shows its open icon when selected; any other item reuses its normal icon.
        item.iSelectedImage =
            (attributes & SFGAO_FOLDER) ? pData->m_list.GetIconIndex(SHGFI_SMALLICON | SHGFI_OPENICON) : item.iImage;
    }
    if (item.mask & TVIF_CHILDREN) {
        item.cChildren = 0;
        if (attributes & SFGAO_FOLDER) {
            CString upper = pData->m_list.GetPath();
            upper.MakeUpper();
            // A folder whose path ends in ".ZIP", in any case, gets an expand button only when
            // that path is a real directory on disk.
            if (upper.GetLength() >= 4 && upper.Right(4) == _T(".ZIP")) {
                const DWORD a = GetFileAttributesW(pData->m_list.GetPath());
                item.cChildren = a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) ? 1 : 0;
            } else if ((pData->m_dwFlags & 0x01) || (attributes & SFGAO_REMOVABLE)) {
                item.cChildren = 1;
            } else {
                SFGAOF sub = SFGAO_HASSUBFOLDER;
                if (pData->m_folder.IsValid())
                    pData->m_folder->GetAttributesOf(1, &last, &sub);
                item.cChildren = (sub & SFGAO_HASSUBFOLDER) ? 1 : 0;
            }
        }
    }
    (void)pTree;
    return TRUE;
}

namespace {

// Inserts the record as the last (or given) child; frees the data when the insert fails.
HTREEITEM InsertRecord(CShellTreeCtrl* pTree, HTREEITEM hParent, HTREEITEM hAfter, TVINSERTSTRUCTW& insert,
                       std::unique_ptr<CShellItemData>& data) {
    // Each callback bit makes the tree ask for a field later instead of storing it: 0x01 for text,
    // 0x02 for the image, 0x20 for the selected image and 0x40 for children. WantedMask clears the
    // same bits from what is filled up front.
    const UINT callbacks = static_cast<UINT>(pTree->GetCallbackFlags());
    if (callbacks & 0x01)
        insert.item.pszText = LPSTR_TEXTCALLBACKW;
    if (callbacks & 0x02)
        insert.item.iImage = I_IMAGECALLBACK;
    if (callbacks & 0x20)
        insert.item.iSelectedImage = I_IMAGECALLBACK;
    if (callbacks & 0x40)
        insert.item.cChildren = I_CHILDRENCALLBACK;
    insert.hParent = hParent;
    insert.hInsertAfter = hAfter ? hAfter : TVI_LAST;
    insert.item.mask |= TVIF_PARAM;
    insert.item.lParam = reinterpret_cast<LPARAM>(data.get());
    HTREEITEM hItem = pTree->InsertItem(&insert);
    // Ownership of the data passes to the tree item only when the insert succeeds; on failure the
    // unique_ptr still frees it.
    if (hItem)
        data.release();
    return hItem;
}

UINT WantedMask(CShellTreeCtrl* pTree) {
    const UINT callbacks = static_cast<UINT>(pTree->GetCallbackFlags());
    UINT mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_CHILDREN;
    if (callbacks & 0x01)
        mask &= ~TVIF_TEXT;
    if (callbacks & 0x02)
        mask &= ~TVIF_IMAGE;
    if (callbacks & 0x20)
        mask &= ~TVIF_SELECTEDIMAGE;
    if (callbacks & 0x40)
        mask &= ~TVIF_CHILDREN;
    return mask;
}

std::unique_ptr<CShellItemData> NewShellData(CShellTreeCtrl* pTree, HTREEITEM hParent, const CShellFolderPtr& folder,
                                             LPCITEMIDLIST pidlParent, LPCITEMIDLIST pidlChild, CBackAgent* pAgent,
                                             DWORD dwFlags, bool topIsRoot) {
    auto data = std::make_unique<CShellItemData>();
    data->m_list.Combine(pidlParent, pidlChild);
    data->m_dwFlags = dwFlags;
    // A top-level item with no folder of its own gets the desktop folder.
    const bool atVirtualRoot = !hParent || hParent == TVI_ROOT;
    const bool atTop = topIsRoot && hParent == pTree->GetRootItem();
    if (folder.IsValid()) {
        data->SetFolder(folder);
    } else if (atVirtualRoot) {
        CDesktopFolder desktop;
        data->SetFolder(CShellFolderPtr(desktop.Get()));
    }
    // A top-level item, a child of the tree's root when topIsRoot is set, or any call with an
    // agent given takes pAgent as it is, even null. Other items inherit their parent's agent.
    if (atVirtualRoot || atTop || pAgent) {
        data->m_pAgent = pAgent;
    } else if (auto* parent = reinterpret_cast<CShellItemData*>(pTree->GetItemData(hParent))) {
        data->m_pAgent = parent->m_pAgent;
    }
    return data;
}

// Inserts the item of a shell object after `hAfter`, its text and wanted attributes from the shell; `images`, when
// given, replace the shell's icons. Null when the object or its item cannot be made.
HTREEITEM InsertFromShell(CShellTreeCtrl* pTree, HTREEITEM hParent, HTREEITEM hAfter, const CShellFolderPtr& folder,
                          LPCITEMIDLIST pidlParent, LPCITEMIDLIST pidlChild, CBackAgent* pAgent, DWORD dwFlags,
                          std::optional<std::pair<int, int>> images) {
    if (!pTree)
        return nullptr;
    auto data = NewShellData(pTree, hParent, folder, pidlParent, pidlChild, pAgent, dwFlags, false);
    if (!data->m_list.IsValid())
        return nullptr;
    // Text longer than 2047 characters is cut to fit the buffer.
    WCHAR text[2048] = {};
    TVINSERTSTRUCTW insert{};
    insert.item.mask = WantedMask(pTree);
    insert.item.pszText = text;
    insert.item.cchTextMax = 2048;
    // An item the shell cannot name is not inserted, and its data is freed on return.
    if (!CBackAgent::FillItemFromShell(pTree, insert.item, data.get()))
        return nullptr;
    if (images) {
        insert.item.iImage = images->first;
        insert.item.iSelectedImage = images->second;
    }
    return InsertRecord(pTree, hParent, hAfter, insert, data);
}

} // namespace

HTREEITEM CBackAgent::InsertShellItem(CShellTreeCtrl* pTree, HTREEITEM hParent, HTREEITEM hAfter,
                                      const CShellFolderPtr& folder, LPCITEMIDLIST pidlParent, LPCITEMIDLIST pidlChild,
                                      CBackAgent* pAgent, DWORD dwFlags) {
    return InsertFromShell(pTree, hParent, hAfter, folder, pidlParent, pidlChild, pAgent, dwFlags, std::nullopt);
}

HTREEITEM CBackAgent::InsertShellItemWithImages(CShellTreeCtrl* pTree, HTREEITEM hParent, const CShellFolderPtr& folder,
                                                LPCITEMIDLIST pidlParent, LPCITEMIDLIST pidlChild, CBackAgent* pAgent,
                                                DWORD dwFlags, int nImage, int nSelectedImage) {
    return InsertFromShell(pTree, hParent, TVI_LAST, folder, pidlParent, pidlChild, pAgent, dwFlags,
                           std::pair(nImage, nSelectedImage));
}

HTREEITEM CBackAgent::InsertShellItemEx(CShellTreeCtrl* pTree, HTREEITEM hParent, const CShellFolderPtr& folder,
                                        LPCITEMIDLIST pidlParent, LPCITEMIDLIST pidlChild, CBackAgent* pAgent,
                                        DWORD dwFlags, int nImage, LPCTSTR lpszText) {
    if (!pTree)
        return nullptr;
    auto data = NewShellData(pTree, hParent, folder, pidlParent, pidlChild, pAgent, dwFlags, true);
    if (!data->m_list.IsValid())
        return nullptr;
    WCHAR text[2048] = {};
    TVINSERTSTRUCTW insert{};
    // Only the children marker is taken from the shell here; the text and image come from the
    // caller, so the shell is never asked for a name.
    insert.item.mask = WantedMask(pTree) & TVIF_CHILDREN;
    FillItemFromShell(pTree, insert.item, data.get());
    // The full mask is restored so that the caller's text and image are stored, except for the
    // fields InsertRecord switches to callbacks.
    insert.item.mask = WantedMask(pTree);
    lstrcpynW(text, lpszText ? lpszText : _T(""), 2048);
    insert.item.pszText = text;
    insert.item.iImage = nImage;
    insert.item.iSelectedImage = nImage;
    return InsertRecord(pTree, hParent, TVI_LAST, insert, data);
}

HTREEITEM CBackAgent::InsertTextItem(CShellTreeCtrl* pTree, HTREEITEM hParent, CBackAgent* pAgent, int nChildren,
                                     int nImage, LPCTSTR lpszText) {
    if (!pTree)
        return nullptr;
    // A text item has an empty ID list and no folder, and nChildren sets its expand button
    // directly.
    auto data = NewShellData(pTree, hParent, CShellFolderPtr(), nullptr, nullptr, pAgent, 0, true);
    WCHAR text[2048] = {};
    lstrcpynW(text, lpszText ? lpszText : _T(""), 2048);
    TVINSERTSTRUCTW insert{};
    insert.item.mask = WantedMask(pTree);
    insert.item.pszText = text;
    insert.item.iImage = nImage;
    insert.item.iSelectedImage = nImage;
    insert.item.cChildren = nChildren;
    return InsertRecord(pTree, hParent, TVI_LAST, insert, data);
}

HTREEITEM CBackAgent::InsertPathItem(CShellTreeCtrl* pTree, HTREEITEM hParent, LPCITEMIDLIST pidl, CBackAgent* pAgent,
                                     int nChildren, int nImage, LPCTSTR lpszText) {
    if (!pTree)
        return nullptr;
    auto data = NewShellData(pTree, hParent, CShellFolderPtr(), pidl, nullptr, pAgent, 0, true);
    WCHAR text[2048] = {};
    lstrcpynW(text, lpszText ? lpszText : _T(""), 2048);
    TVINSERTSTRUCTW insert{};
    insert.item.mask = WantedMask(pTree);
    insert.item.pszText = text;
    insert.item.iImage = nImage;
    insert.item.iSelectedImage = nImage;
    insert.item.cChildren = nChildren;
    return InsertRecord(pTree, hParent, TVI_LAST, insert, data);
}

int CBackAgent::ExpandItem(CShellTreeCtrl* pTree, HTREEITEM hItem) {
    // TVI_ROOT and the tree's own root are never expanded here, and neither is an item without an
    // agent.
    if (!pTree || !hItem || hItem == TVI_ROOT || hItem == pTree->GetRootItem())
        return 0;
    CShellItemData* pData = DataOf(pTree, hItem);
    if (!pData || !pData->HasAgent())
        return 0;
    CDesktopFolder desktop;
    // The folder is bound from the desktop with the item's full list, so the enumeration lists the
    // item's own contents.
    CShellFolderPtr folder(desktop.Get(), pData->m_list.Get());
    if (!folder.IsValid())
        return 0;
    // The load count starts again at zero and grows by one for each child inserted.
    pTree->SetLoadCount(0, 0);
    DWORD flags = SHCONTF_FOLDERS;
    // Folders are always listed; flag 0x01 adds non-folders and 0x02 adds hidden items.
    if (pData->m_dwFlags & 0x01)
        flags |= SHCONTF_NONFOLDERS;
    if (pData->m_dwFlags & 0x02)
        flags |= SHCONTF_INCLUDEHIDDEN;
    CEnumIDListPtr list(folder.Get(), pTree->GetSafeHwnd(), flags);
    if (!list.IsValid())
        return 0;
    // The parent's list and flags outlive the insertions (which may reallocate nothing of it, but keep it steady).
    const CItemIDList parentList(pData->m_list);
    // Children inherit only the low four flag bits, so the 0x10 and 0x20 text choices end at this
    // level.
    const DWORD childFlags = pData->m_dwFlags & 0x0F;
    CItemIDList child;
    while (list->Next(1, child.GetAddressForOutput(), nullptr) == S_OK) {
        LPCITEMIDLIST one = child.Get();
        SFGAOF attributes = SFGAO_FOLDER;
        folder->GetAttributesOf(1, &one, &attributes);
        // Only non-folders go through the tree's filter; folders are inserted whatever the filter
        // says.
        if (!(attributes & SFGAO_FOLDER)) {
            CItemIDList full;
            full.Combine(parentList, child);
            if (pTree->IsFilteredItem(full))
                continue;
        }
        // Children are given no agent, so NewShellData makes them inherit this item's agent.
        if (InsertShellItem(pTree, hItem, TVI_LAST, folder, parentList, child, nullptr, childFlags))
            pTree->AddLoadCount(1);
    }
    return 1;
}

int CBackAgent::MakeDirectoryPath(LPCTSTR lpszPath) {
    if (!lpszPath || !*lpszPath)
        return 0;
    const CString path(lpszPath);
    // Levels start after the first backslash, so "C:\a\b" creates "C:\a" and then "C:\a\b". A path
    // with no backslash is refused.
    int start = path.Find(_T('\\'));
    if (start < 0)
        return 0;
    // The folder "KovraData" holds the sets of every user of the drive: it and the levels above it are made as any
    // folder, and tell no more than which sets there are. A set and everything in it are its user's alone.
    int shared = 0;
    for (int at = start; at >= 0;) {
        const int end = path.Find(_T('\\'), at + 1);
        const int stop = end < 0 ? path.GetLength() : end;
        if (path.Mid(at + 1, stop - at - 1).CompareNoCase(_T("KovraData")) == 0)
            shared = stop;
        at = end;
    }
    for (int next = path.Find(_T('\\'), start + 1);; next = path.Find(_T('\\'), start + 1)) {
        const CString level = next < 0 ? path : path.Left(next);
        // A level is only checked when it is longer than the text up to its starting backslash,
        // which skips the empty level of a doubled or trailing backslash.
        if (level.GetLength() > start + 1) {
            const DWORD attributes = GetFileAttributesW(level);
            if (attributes == INVALID_FILE_ATTRIBUTES) {
                const BOOL made = level.GetLength() <= shared ? CreateDirectoryW(level, nullptr)
                                                              : platform::fs::CreatePrivateDirectory(level);
                // A level that appears between the check and the create still counts as made.
                if (!made && GetLastError() != ERROR_ALREADY_EXISTS)
                    return 0;
            } else if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
                return 0;
            }
        }
        if (next < 0)
            break;
        start = next;
    }
    return 1;
}

// Finds the tree item for lpszPath. phItem receives the deepest folder item matched and phChild
// the exact item, each with its check state. The result is kPathOutsideAgent, kPathNotInTree,
// kPathFolderFound or kPathItemFound.
int CBackAgent::FindTreeItemByPath(CShellTreeCtrl* pTree, HTREEITEM hStart, LPCTSTR lpszSetRoot,
                                   LPCTSTR lpszAgentFolder, LPCTSTR lpszPath, LPCTSTR lpszAgentRoot, HTREEITEM* phItem,
                                   UINT* pnState, HTREEITEM* phChild, UINT* pnChildState) {
    auto out = [&](HTREEITEM h, HTREEITEM* where, UINT* state) {
        if (where)
            *where = h;
        if (state)
            *state = h ? pTree->GetCheckState(h) : 0;
    };
    // Both outputs are set before any check, so even an early return leaves them defined.
    out(hStart, phItem, pnState);
    out(nullptr, phChild, pnChildState);
    if (!pTree || !hStart || !lpszPath)
        return kPathNotInTree;
    const CString path = WithoutTrailingBackslash(lpszPath);
    auto below = [](const CString& p, const CString& folder) {
        return p.GetLength() > folder.GetLength() && p.Left(folder.GetLength()).CompareNoCase(folder) == 0 &&
               p[folder.GetLength()] == _T('\\');
    };
    // With a set root, the path must be the agent folder under the set root or lie below it. The
    // search then follows stored item paths, without regard to case.
    if (lpszSetRoot) {
        CString agentFolder;
        agentFolder.Format(_T("%s\\%s"), WithoutTrailingBackslash(lpszSetRoot).GetString(),
                           lpszAgentFolder ? lpszAgentFolder : _T(""));
        if (path.CompareNoCase(agentFolder) != 0 && !below(path, agentFolder))
            return kPathOutsideAgent;
        const int slash = path.ReverseFind(_T('\\'));
        const CString parent = slash < 0 ? CString() : path.Left(slash);
        int result = kPathNotInTree;
        CString search = parent;
        // Take set root "E:\S", agent folder "A" and path "E:\S\A\f". The parent "E:\S\A" is not
        // the set root, so the walk first looks for "E:\S\A". Once found, that item becomes phItem
        // and the walk looks below it for "E:\S\A\f", which gives kPathItemFound.
        if (parent.CompareNoCase(WithoutTrailingBackslash(lpszSetRoot)) == 0) {
            result = kPathFolderFound;
            search = path;
        }
        HTREEITEM hChild = pTree->GetChildItem(hStart);
        while (hChild) {
            CShellItemData* pData = DataOf(pTree, hChild);
            const CString childPath = pData ? WithoutTrailingBackslash(pData->m_list.GetPath()) : CString();
            if (!childPath.IsEmpty() && childPath.CompareNoCase(search) == 0) {
                if (result == kPathFolderFound) {
                    out(hChild, phChild, pnChildState);
                    return kPathItemFound;
                }
                result = kPathFolderFound;
                out(hChild, phItem, pnState);
                search = path;
                hChild = pTree->GetChildItem(hChild);
                continue;
            }
            // A child whose path lies above the searched path becomes the parent candidate, and
            // the walk continues into it.
            if (!childPath.IsEmpty() && below(search, childPath)) {
                out(hChild, phItem, pnState);
                hChild = pTree->GetChildItem(hChild);
                continue;
            }
            hChild = pTree->GetNextSiblingItem(hChild);
        }
        return result;
    }
    // Without a set root, the path must lie below lpszAgentRoot. Each folder level is matched by
    // exact item text, and the last component by the child's stored path without regard to case.
    // For example, root "C:\R" and path "C:\R\a\b" look for item "a", then a child whose path ends
    // in "b".
    const CString root = WithoutTrailingBackslash(lpszAgentRoot ? lpszAgentRoot : _T(""));
    if (root.IsEmpty() || !below(path, root) || !pTree->GetChildItem(hStart))
        return kPathNotInTree;
    const CString rest = path.Mid(root.GetLength() + 1);
    HTREEITEM hCurrent = hStart;
    int start = 0;
    for (int slash = rest.Find(_T('\\')); slash >= 0; slash = rest.Find(_T('\\'), start)) {
        const CString part = rest.Mid(start, slash - start);
        HTREEITEM hFound = nullptr;
        for (HTREEITEM h = pTree->GetChildItem(hCurrent); h; h = pTree->GetNextSiblingItem(h))
            if (pTree->GetItemText(h) == part) {
                hFound = h;
                break;
            }
        if (!hFound) {
            // A missing folder level reports the deepest item reached.
            out(hCurrent, phItem, pnState);
            return kPathNotInTree;
        }
        hCurrent = hFound;
        start = slash + 1;
    }
    out(hCurrent, phItem, pnState);
    const CString last = rest.Mid(start);
    for (HTREEITEM h = pTree->GetChildItem(hCurrent); h; h = pTree->GetNextSiblingItem(h)) {
        CShellItemData* pData = DataOf(pTree, h);
        const CString childPath = pData ? WithoutTrailingBackslash(pData->m_list.GetPath()) : CString();
        const int slash = childPath.ReverseFind(_T('\\'));
        if (slash >= 0 && childPath.Mid(slash + 1).CompareNoCase(last) == 0) {
            out(h, phChild, pnChildState);
            return kPathItemFound;
        }
    }
    return kPathFolderFound;
}

int CBackAgent::NodeAnswerByState(CShellTreeCtrl* pTree, HTREEITEM hItem, const CString& strPath, LPTSTR lpszPath,
                                  int cbBuffer) {
    // Unchecked gives kNodeSkip, checked gives kNodeWhole, and any other state, including a null
    // tree, gives kNodeDescend.
    int answer = kNodeDescend;
    switch (pTree ? pTree->GetCheckState(hItem) : 0) {
    case kStateUnchecked:
        answer = kNodeSkip;
        break;
    case kStateChecked:
        answer = kNodeWhole;
        break;
    default:
        answer = kNodeDescend;
        break;
    }
    // The path gets the "\\?\" prefix. cbBuffer counts bytes, so the buffer holds cbBuffer / 2
    // characters with the terminator; 520 bytes fit a prefixed path of up to 259 characters.
    const CString prefixed = CString(_T("\\\\?\\")) + strPath;
    if (!lpszPath || prefixed.GetLength() + 1 > cbBuffer / 2) {
        CBackManager::LogDebug(_T("%s, %d: %s is too long to over buffer."), u"" __FILE__, __LINE__, prefixed);
        // A node the user selected fails by its name; one left out stays out.
        if (!lpszPath || answer == kNodeSkip || cbBuffer / 2 < 1)
            return kNodeSkip;
        // A selected path that is too long is shortened with FittedPath and reported as
        // kNodeTooLong.
        lstrcpynW(lpszPath, FittedPath(prefixed, cbBuffer / 2), cbBuffer / 2);
        return kNodeTooLong;
    }
    lstrcpynW(lpszPath, prefixed, cbBuffer / 2);
    return answer;
}

// Returns true when strPath equals strFolder, or continues it after a backslash, ignoring case:
// "C:\A\b" is below "c:\a" but "C:\Ab" is not. An empty folder never matches.
bool CBackAgent::IsAtOrBelowFolder(const CString& strPath, const CString& strFolder) {
    const int length = strFolder.GetLength();
    if (length == 0 || strPath.GetLength() < length || strPath.Left(length).CompareNoCase(strFolder) != 0 ||
        (strPath.GetLength() > length && strPath[length] != _T('\\')))
        return false;
    for (int start = 0; start < length;) {
        int end = strPath.Find(_T('\\'), start);
        if (end < 0 || end > length)
            end = length;
        const CString name = strPath.Mid(start, end - start);
        // A drive or a name the find cannot look up by itself ("\\?\" and wildcards) is taken as it is found.
        const bool spelledOtherwise = name != strFolder.Mid(start, end - start) && name.FindOneOf(_T(":*?")) < 0;
        start = end + 1;
        if (!spelledOtherwise)
            continue;
        WIN32_FIND_DATAW data{};
        const platform::UniqueHandle<HANDLE, &FindClose> find(FindFirstFileW(strPath.Left(end), &data));
        if (find.valid() && name == CString(data.cFileName))
            return false;
    }
    return true;
}

// Shortens a path to at most nChars - 1 characters: the root, then "...", then as much of the end
// as fits, starting at a backslash when one follows the cut. For example "C:\aaaa\bbbb\file.txt"
// with nChars 16 gives "C:\...\file.txt".
CString CBackAgent::FittedPath(const CString& strPath, int nChars) {
    const int most = nChars - 1;
    if (strPath.GetLength() <= most)
        return strPath;
    // The root: "X:\" (also after "\\?\"), or the server and share of a network path.
    const int start = strPath.Left(4) == _T("\\\\?\\") ? 4 : 0;
    int root = 0;
    if (strPath.GetLength() > start + 2 && strPath[start + 1] == _T(':'))
        root = start + 3;
    else if (strPath.Left(2) == _T("\\\\"))
        root = strPath.Find(_T('\\'), strPath.Find(_T('\\'), start + 2) + 1) + 1;
    const CString mark(_T("..."));
    // The root is capped at half the room, so a long server and share name still leaves space for
    // the end.
    root = std::min(std::max(root, 0), most / 2);
    const int kept = most - root - mark.GetLength();
    // When there is no room for the mark, the path is simply cut to most characters, or to nothing
    // when nChars is below 1.
    if (kept < 1)
        return strPath.Left(std::max(most, 0));
    int tail = strPath.GetLength() - kept;
    const int slash = strPath.Find(_T('\\'), tail);
    if (slash >= 0 && slash < strPath.GetLength() - 1)
        tail = slash;
    return strPath.Left(root) + mark + strPath.Mid(tail);
}
