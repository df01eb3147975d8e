/*
 * Shows plain drives, folders and files in the shell trees used for backup, restore and
 * monitoring, and maps paths between a drive and a backup set's "Disk X" folders. The Fill methods
 * put drive items, or a set's "Disk " folders, under the top item. InsertChildren enumerates a
 * folder through the shell when an item expands. The naming, lookup and mapping methods all read
 * the CShellItemData stored as each item's data. PrepareBackup can write an item's text into
 * RegularFile.ini in the set folder, which FillRestoreRoots reads back as labels. UpdateDriveItems
 * keeps the top-level drives in step with shell change notifications.
 */
#include "agents/RegularFileAgent.h"

#include "agents/AgentHelpers.h"

#include "app/AppServices.h"
#include "app/Utility.h"
#include "engine/BackManager.h"
#include "engine/DesktopFolder.h"
#include "engine/EnumIDListPtr.h"
#include "engine/ShellItemData.h"
#include "engine/ShellTreeCtrl.h"

#include "platform/afx/WinApp.h"
#include "platform/base/strings.h"
#include "platform/fs/files.h"
#include "platform/fs/find.h"
#include "platform/fs/volumes.h"
#include "platform/registry/ini.h"
#include "platform/shell/changenotify.h"

#include <memory>

// Registers the class with MFC's runtime class information as a CBackAgent, so IsKindOf checks
// against either class succeed.
IMPLEMENT_DYNAMIC(CRegularFileAgent, CBackAgent)

namespace {

// Passed with the line number to agents::MapToBuffer by both path mappers.
constexpr LPCTSTR kSource = _T("RegularFileAgent");

// TVI_ROOT carries no item data, so it gets null like a missing tree or item. Any other item's
// data word is read as the CShellItemData each inserted shell item holds.
CShellItemData* DataOf(CShellTreeCtrl* pTree, HTREEITEM hItem) {
    if (!pTree || !hItem || hItem == TVI_ROOT)
        return nullptr;
    return reinterpret_cast<CShellItemData*>(pTree->GetItemData(hItem));
}

// Strips every trailing backslash: "C:\" becomes "C:" and "C:\a\\" becomes "C:\a", while "\\"
// becomes empty. Callers then take the text after the last backslash as a name, which would
// otherwise be empty.
CString WithoutTrailingBackslash(CString path) {
    while (path.GetLength() > 0 && path[path.GetLength() - 1] == _T('\\'))
        path = path.Left(path.GetLength() - 1);
    return path;
}

// An empty result means the item has no data, which callers treat as nothing to match or write.
CString PathOf(CShellTreeCtrl* pTree, HTREEITEM hItem) {
    CShellItemData* pData = DataOf(pTree, hItem);
    return pData ? pData->m_list.GetPath() : CString();
}

// The drive's root and My Computer's folder and list, for inserting a drive item under the top root.
struct DriveItem {
    CItemIDList list;
    CItemIDList computer;
    CShellFolderPtr folder;
};

// Builds "X:\" from the letter and resolves its ID list. Its parent, the folder the drive lives
// in, is kept both as a list and as a folder bound from the desktop. Returns false when the root
// does not resolve or the parent cannot be bound.
bool MakeDriveItem(WCHAR letter, DriveItem& out) {
    CString root;
    root.Format(_T("%c:\\"), letter);
    out.list = CItemIDList(root.GetString());
    if (!out.list.IsValid())
        return false;
    // The parent copy is freed by CItemIDList::Free on return, after both uses below.
    std::unique_ptr<ITEMIDLIST, void (*)(LPITEMIDLIST)> parent(out.list.GetParentCopy(), CItemIDList::Free);
    out.computer = CItemIDList(parent.get());
    CDesktopFolder desktop;
    out.folder = CShellFolderPtr(desktop.Get(), parent.get());
    return out.folder.IsValid();
}

// The child whose name (as `nameOf` gives it) is the one sought: the one spelled the same, else the first of another
// case. A folder may hold two names that differ only in case, each its own item; a name spelled otherwise finds the
// item it stands for when it is there alone.
template <typename NameOf>
HTREEITEM ChildNamed(CShellTreeCtrl* pTree, HTREEITEM hParent, const CString& name, NameOf nameOf) {
    // Only the first case-insensitive match is remembered, and an exact match later still wins.
    // With children "Temp" and "TEMP", seeking "TEMP" gives the second and seeking "temp" gives
    // the first.
    HTREEITEM hOtherCase = nullptr;
    for (HTREEITEM h = pTree->GetChildItem(hParent); h; h = pTree->GetNextSiblingItem(h)) {
        const CString childName = nameOf(h);
        if (childName == name)
            return h;
        if (!hOtherCase && childName.CompareNoCase(name) == 0)
            hOtherCase = h;
    }
    return hOtherCase;
}

} // namespace

int CRegularFileAgent::OnRegister() {
    // The plain-file agent is ready as soon as it is registered.
    m_bInitialized = 1;
    return 1;
}

// Matches the stem of the RegularFile.ini file that WriteDriveName and FillRestoreRoots use.
CString CRegularFileAgent::GetDataFolderName() {
    return CString(u"RegularFile");
}

// Index 0 is A, so index 2 checks "C:\". Enclosure volumes are hidden in every tree. Network and
// CD-ROM drives are hidden only when monitoring. Everything else is shown, including when
// AppServices gives null.
BOOL CRegularFileAgent::IsDriveShown(int nLetterIndex, BOOL bMonitor) const {
    if (const CAppServices* pApp = AppServices(); pApp && pApp->IsEnclosureVolume(nLetterIndex))
        return FALSE;
    if (bMonitor) {
        CString root;
        root.Format(_T("%c:\\"), static_cast<TCHAR>(_T('A') + nLetterIndex));
        const UINT type = GetDriveTypeW(root);
        if (type == DRIVE_REMOTE || type == DRIVE_CDROM)
            return FALSE;
    }
    return TRUE;
}

// Binds the top item's folder, then walks the 26 bits of GetLogicalDrives (bit 0 is A) in letter
// order, inserting one item per shown drive whose root resolves. It returns 0 only when the top
// item has no data or its folder cannot be bound. Otherwise it returns 1, even if no drive went
// in.
int CRegularFileAgent::FillDrives(CShellTreeCtrl* pTree, HTREEITEM hTop, BOOL bMonitor) {
    CShellItemData* pTop = DataOf(pTree, hTop);
    if (!pTop)
        return 0;
    CDesktopFolder desktop;
    CShellFolderPtr computer(desktop.Get(), pTop->m_list.Get());
    if (!computer.IsValid())
        return 0;
    // Becomes the drive item's flags. In InsertChildren, bit 0x01 of an item's m_dwFlags adds
    // non-folders and bit 0x02 adds hidden items, so hidden files appear only when the setting is
    // on.
    const DWORD flags = IsShowHiddenFiles() ? 3 : 1;
    const DWORD mask = GetLogicalDrives();
    for (int i = 0; i < 26; ++i) {
        if (!(mask & (1u << i)) || !IsDriveShown(i, bMonitor))
            continue;
        DriveItem drive;
        // A drive whose root cannot be reached (no medium) is left out until the shell reports it.
        if (!MakeDriveItem(static_cast<WCHAR>(u'A' + i), drive))
            continue;
        HTREEITEM hItem =
            InsertShellItem(pTree, hTop, TVI_LAST, computer, pTop->m_list, drive.list.GetLastItem(), this, flags);
        if (hItem)
            pTree->EnsureVisible(hItem);
    }
    // Children are sorted only when the tree reports a positive load count. The count then ends at
    // 1, 1, as InsertChildren also leaves it.
    int expected = 0;
    if (pTree->GetLoadCount(&expected) > 0)
        CBackManager::SortChildren(pTree, hTop);
    pTree->SetLoadCount(1, 1);
    return 1;
}

int CRegularFileAgent::FillBackupRoots(CShellTreeCtrl* pTree, HTREEITEM hTop) {
    // Backup trees list every shown drive. Monitor trees, through IsDriveShown, also drop network
    // and CD-ROM drives.
    return FillDrives(pTree, hTop, FALSE);
}

int CRegularFileAgent::FillMonitorRoots(CShellTreeCtrl* pTree, HTREEITEM hTop) {
    return FillDrives(pTree, hTop, TRUE);
}

int CRegularFileAgent::ExpandBackupItem(CShellTreeCtrl* pTree, HTREEITEM hItem) {
    return InsertChildren(pTree, hItem, FALSE);
}

int CRegularFileAgent::ExpandRestoreItem(CShellTreeCtrl* pTree, HTREEITEM hItem, LPCTSTR) {
    return InsertChildren(pTree, hItem, TRUE);
}

// Lists the folders directly under the set folder item, hidden ones included, and inserts only
// names containing "Disk ". Each is labelled from the "Fonts" section of the set's
// RegularFile.ini, keyed by folder name, and falls back to the name itself. A null set path counts
// as empty.
int CRegularFileAgent::FillRestoreRoots(CShellTreeCtrl* pTree, HTREEITEM hTop, LPCTSTR lpszSetPath) {
    CShellItemData* pRoot = DataOf(pTree, hTop);
    if (!pRoot)
        return 0;
    CDesktopFolder desktop;
    CShellFolderPtr folder(desktop.Get(), pRoot->m_list.Get());
    if (!folder.IsValid())
        return 0;
    const CString setPath(lpszSetPath ? lpszSetPath : _T(""));
    CString ini;
    // Joins with exactly one backslash: "D:\Sets\One" and "D:\Sets\One\" both give
    // "D:\Sets\One\RegularFile.ini".
    ini.Format(setPath.Right(1) == _T("\\") ? _T("%s%s") : _T("%s\\%s"), setPath.GetString(), _T("RegularFile.ini"));
    CEnumIDListPtr list(folder.Get(), pTree->GetSafeHwnd(), SHCONTF_FOLDERS | SHCONTF_INCLUDEHIDDEN);
    if (!list.IsValid())
        return 0;
    const CItemIDList rootList(pRoot->m_list);
    int inserted = 0;
    CItemIDList child;
    while (list->Next(1, child.GetAddressForOutput(), nullptr) == S_OK) {
        CItemIDList full;
        full.Combine(rootList, child);
        const CString path = WithoutTrailingBackslash(full.GetPath());
        const CString name = path.Mid(path.ReverseFind(_T('\\')) + 1);
        // The other agents' folders of the set are theirs.
        if (name.Find(_T("Disk ")) < 0)
            continue;
        // The drive's own icons while it is there, else those of C:.
        CString driveRoot;
        // The folder name's last character is taken as the drive letter, so "Disk E" gives "E:\".
        // A letter with no drive there falls back to C: for the icons.
        driveRoot.Format(_T("%s:\\"), name.Right(1).GetString());
        CItemIDList drive(driveRoot.GetString());
        if (!drive.IsValid())
            drive = CItemIDList(_T("C:\\"));
        const int image = drive.GetIconIndex(SHGFI_SMALLICON);
        const int openImage = drive.GetIconIndex(SHGFI_SMALLICON | SHGFI_OPENICON);
        WCHAR value[2048] = {};
        // A missing key or an empty value leaves the buffer empty, and the folder name is used.
        // Longer values are cut at the 2048-character buffer.
        GetPrivateProfileStringW(_T("Fonts"), name, _T(""), value, 2048, ini);
        CString text(value);
        if (text.IsEmpty())
            text.Format(_T("%s"), name.GetString());
        HTREEITEM hItem =
            InsertShellItemEx(pTree, hTop, folder, rootList, child, this, pRoot->m_dwFlags, image, text);
        if (!hItem)
            continue;
        // Icons are set here only when neither of the tree's 0x22 callback bits is on.
        if (!(pTree->GetCallbackFlags() & 0x22))
            pTree->SetItemImage(hItem, image, openImage);
        pTree->EnsureVisible(hItem);
        ++inserted;
    }
    // Returns 1 even when no "Disk " folder was found.
    if (inserted)
        CBackManager::SortChildren(pTree, hTop);
    pTree->SetLoadCount(1, 1);
    return 1;
}

// For the root item nothing is inserted: restore trees get 1 and other trees 0. Any other item is
// enumerated with flags from its m_dwFlags. RECYCLER folders directly under a drive are skipped,
// and so are files the tree filters. Each remaining child is inserted with the parent's agent and
// the low four flag bits.
int CRegularFileAgent::InsertChildren(CShellTreeCtrl* pTree, HTREEITEM hItem, BOOL bRestore) {
    if (!pTree || !hItem || hItem == TVI_ROOT || hItem == pTree->GetRootItem())
        return bRestore && hItem == pTree->GetRootItem() ? 1 : 0;
    CShellItemData* pData = DataOf(pTree, hItem);
    if (!pData || !pData->HasAgent())
        return 0;
    // The load count starts at 0, 0, rises by one per inserted child, and ends at 1, 1. The early
    // returns below leave it at 0, 0.
    pTree->SetLoadCount(0, 0);
    CDesktopFolder desktop;
    CShellFolderPtr folder(desktop.Get(), pData->m_list.Get());
    if (!folder.IsValid())
        return 0;
    DWORD flags = SHCONTF_FOLDERS;
    if (pData->m_dwFlags & 0x01)
        flags |= SHCONTF_NONFOLDERS;
    if (pData->m_dwFlags & 0x02)
        flags |= SHCONTF_INCLUDEHIDDEN;
    CEnumIDListPtr list(folder.Get(), pTree->GetSafeHwnd(), flags);
    if (!list.IsValid())
        return 0;
    const CItemIDList parentList(pData->m_list);
    const CString parentPath = pData->m_list.GetPath();
    const DWORD childFlags = pData->m_dwFlags & 0x0F;
    CBackAgent* const agent = pData->m_pAgent;
    // A distance of 1 from the root means the item is a drive under the top item, so its children
    // are that drive's top-level entries.
    const bool belowDrive = pTree->GetDistance(pTree->GetRootItem(), hItem) == 1;
    int inserted = 0;
    CItemIDList child;
    while (list->Next(1, child.GetAddressForOutput(), nullptr) == S_OK) {
        LPCITEMIDLIST one = child.Get();
        // Only SFGAO_FOLDER is asked for. The bits that come back decide whether the child is a
        // folder or a file.
        SFGAOF attributes = SFGAO_FOLDER;
        folder->GetAttributesOf(1, &one, &attributes);
        const bool isFolder = (attributes & SFGAO_FOLDER) != 0;
        CItemIDList full;
        full.Combine(parentList, child);
        if (isFolder && belowDrive) {
            CString name = WithoutTrailingBackslash(full.GetPath());
            name = name.Mid(name.ReverseFind(_T('\\')) + 1);
            if (name.CompareNoCase(_T("RECYCLER")) == 0)
                continue;
        }
        if (!isFolder && pTree->IsFilteredItem(full))
            continue;
        // The children belong to the parent's agent: naming it spares each child a look at the parent's data.
        if (InsertShellItem(pTree, hItem, TVI_LAST, folder, parentList, child, agent, childFlags)) {
            pTree->AddLoadCount(1);
            ++inserted;
        }
    }
    int result = 1;
    // With nothing inserted, a path of three characters or fewer returns 0, and deeper folders
    // return 1. For example, "C:\" gives 0 and "C:\Data" gives 1.
    if (inserted == 0)
        result = parentPath.GetLength() <= 3 ? 0 : 1;
    else
        CBackManager::SortChildren(pTree, hItem);
    pTree->SetLoadCount(1, 1);
    return result;
}

// Both counters are zeroed. The item's text is written only when flag 0x20 is set, and the result
// is always 0.
int CRegularFileAgent::PrepareBackup(CShellTreeCtrl* pTree, HTREEITEM hRoot, LPCTSTR lpszSetPath, DWORD dwFlags,
                                     int* pnCount1, int* pnCount2) {
    if (pnCount1)
        *pnCount1 = 0;
    if (pnCount2)
        *pnCount2 = 0;
    if (dwFlags & 0x20)
        WriteDriveName(pTree, hRoot, lpszSetPath);
    return 0;
}

// For an item path "E:\" the key is "Disk E", the value is the item's tree text, and the file is
// RegularFile.ini in the set folder, whose path is created first. FillRestoreRoots reads it back
// by folder name, so the key must match the "Disk X" folders that MapBackupPath builds.
int CRegularFileAgent::WriteDriveName(CShellTreeCtrl* pTree, HTREEITEM hItem, LPCTSTR lpszSetPath) {
    const CString setFolder = WithoutTrailingBackslash(lpszSetPath ? lpszSetPath : _T(""));
    const CString path = PathOf(pTree, hItem);
    if (setFolder.IsEmpty() || path.IsEmpty() || !MakeDirectoryPath(setFolder))
        return 0;
    CString key, ini;
    key.Format(_T("%s%c"), _T("Disk "), path[0]);
    ini.Format(_T("%s\\%s"), setFolder.GetString(), _T("RegularFile.ini"));
    if (!WritePrivateProfileStringW(_T("Fonts"), key, pTree->GetItemText(hItem), ini)) {
        CBackManager::LogDebug(_T("%s, %d: WritePrivateProfileString failed.%s"), u"" __FILE__, __LINE__, _T(""));
        return 0;
    }
    return 1;
}

// Same as GetItemName with the type discarded.
int CRegularFileAgent::GetItemLabel(CShellTreeCtrl* pTree, HTREEITEM hItem, CString& strLabel) {
    TCHAR type = 0;
    return GetItemName(pTree, hItem, strLabel, type);
}

// The name is the last path part. A drive root "C:\" strips to "C:", which has no backslash, so
// "C:" is the whole name. In a restore tree, items directly under the root get a colon, so "Disk
// E" becomes "Disk E:". The type is 'D' for a folder, else 'F'.
int CRegularFileAgent::GetItemName(CShellTreeCtrl* pTree, HTREEITEM hItem, CString& strName, TCHAR& chType) {
    strName.Empty();
    chType = 0;
    CShellItemData* pData = DataOf(pTree, hItem);
    if (!pData || !pData->HasAgent())
        return 0;
    const CString path = WithoutTrailingBackslash(pData->m_list.GetPath());
    const int slash = path.ReverseFind(_T('\\'));
    strName = slash < 0 ? path : path.Mid(slash + 1);
    if (pTree->GetTreeType() == kTreeRestore && pTree->GetParentItem(hItem) == pTree->GetRootItem())
        strName += _T(":");
    chType = pData->m_list.IsFolder() ? _T('D') : _T('F');
    return 1;
}

int CRegularFileAgent::HasShellContextMenu(CShellTreeCtrl*, HTREEITEM) {
    return 1;
}

// Unlike GetItemIDList, this gives an empty folder for an item without an agent.
CShellFolderPtr CRegularFileAgent::GetRootFolder(CShellTreeCtrl* pTree, HTREEITEM hItem) {
    CShellItemData* pData = DataOf(pTree, hItem);
    return pData && pData->HasAgent() ? pData->m_folder : CShellFolderPtr();
}

LPITEMIDLIST CRegularFileAgent::GetItemIDList(CShellTreeCtrl* pTree, HTREEITEM hItem) {
    CShellItemData* pData = DataOf(pTree, hItem);
    return pData ? pData->m_list.Get() : nullptr;
}

// The item's file system path is handed to NodeAnswerByState. Restore trees answer the same way.
int CRegularFileAgent::GetBackupNodeAnswer(CShellTreeCtrl* pTree, HTREEITEM hItem, LPTSTR lpszPath, int cbBuffer) {
    return NodeAnswerByState(pTree, hItem, PathOf(pTree, hItem), lpszPath, cbBuffer);
}

int CRegularFileAgent::GetRestoreNodeAnswer(CShellTreeCtrl* pTree, HTREEITEM hItem, LPTSTR lpszPath, int cbBuffer) {
    return GetBackupNodeAnswer(pTree, hItem, lpszPath, cbBuffer);
}

// For source "c:\Users\a.txt", destination "\\?\D:\Backup\" and set "Set1", the colon sits at 1
// and the letter becomes 'C'. The destination loses its prefix and trailing backslash. The result
// is "\\?\D:\Backup\", the fixed data folder name, then "\Set1\Disk C\Users\a.txt". A colon at
// index 0 or no colon returns kPathSkip.
int CRegularFileAgent::MapBackupPath(CShellTreeCtrl*, HTREEITEM, LPCTSTR lpszSetName, LPTSTR lpszSource,
                                     LPTSTR lpszDest, int cbBuffer) {
    if (!lpszSource || !lpszDest)
        return kPathSkip;
    const CString source(lpszSource);
    const int colon = source.Find(_T(':'));
    // A network path has no drive: its node is left out.
    if (colon < 1)
        return kPathSkip;
    const TCHAR letter = towupper_w(source[colon - 1]);
    CString destination(lpszDest);
    // A prefix already present is dropped so it is not doubled when the format adds it again.
    if (destination.Left(4) == _T("\\\\?\\"))
        destination = destination.Mid(4);
    destination = WithoutTrailingBackslash(destination);
    CString result;
    result.Format(_T("\\\\?\\%s\\%s\\%s\\%s%c%s"), destination.GetString(), _T("KovraData"),
                  lpszSetName ? lpszSetName : _T(""), _T("Disk "), letter, source.Mid(colon + 1).GetString());
    // A path that does not fit fails its entry rather than leaving it out unnamed.
    return agents::MapToBuffer(result, lpszDest, cbBuffer, kSource, __LINE__);
}

// Option 1 rebuilds the drive path from the "Disk X" folder. Option 2 puts the file under the
// destination folder by name alone. Option 3 keeps the "Disk X\..." tail under the destination
// folder. Options 2 and 3 need a destination folder, and any other option is skipped.
int CRegularFileAgent::MapRestorePath(CShellTreeCtrl*, HTREEITEM, int nPathOption, LPCTSTR lpszDestFolder,
                                      LPTSTR lpszSource, LPTSTR lpszDest, int cbBuffer) {
    if (nPathOption < 1 || nPathOption > 3 || !lpszSource || !lpszDest)
        return kPathSkip;
    const CString destFolder(lpszDestFolder ? lpszDestFolder : _T(""));
    if (nPathOption != 1 && destFolder.IsEmpty())
        return kPathSkip;
    CString path(lpszSource);
    if (path.Right(1) == _T("\\"))
        path = path.Left(path.GetLength() - 1);
    // The drive folder of the set: the first "Disk " behind the backslash that ends the set folder, so that a user
    // or computer name holding "Disk " itself does not mislead the search.
    auto driveFolder = [&]() -> int {
        // For "\\?\D:\Backup\<data>\Set1\Disk C\Users\a.txt", the three backslashes after the
        // colon are the ones before "Backup", the data folder and "Set1". The search for "Disk "
        // starts at the last of these.
        const int colon = path.Find(_T(':'));
        if (colon < 0)
            return -1;
        int slash = colon;
        for (int i = 0; i < 3 && slash >= 0; ++i)
            slash = path.Find(_T('\\'), slash + 1);
        return slash < 0 ? -1 : path.Find(_T("Disk "), slash);
    };
    CString result;
    if (nPathOption == 1) {
        const int disk = driveFolder();
        // The index disk + 5 must fall inside the path, so the letter exists. From the example
        // above, "C:" plus "\Users\a.txt" gives "C:\Users\a.txt".
        if (disk < 0 || disk + 5 >= path.GetLength())
            return kPathSkip;
        const TCHAR letter = towupper_w(path[disk + 5]);
        // Only a drive letter leads back to a drive.
        if (letter < _T('A') || letter > _T('Z'))
            return kPathSkip;
        result.Format(_T("%c:%s"), letter, path.Mid(disk + 6).GetString());
    } else if (nPathOption == 2) {
        CString plain = path;
        // The prefix is stripped before resolving. A source that is a folder or does not resolve
        // maps to the destination folder itself. A file under "E:\Out" maps to "E:\Out\a.txt".
        const int prefix = plain.Find(_T("\\\\?\\"));
        if (prefix >= 0)
            plain = plain.Mid(prefix + 4);
        const CItemIDList item(plain.GetString());
        if (!item.IsValid() || item.IsFolder())
            result = destFolder;
        else
            result.Format(destFolder.Right(1) == _T("\\") ? _T("%s%s") : _T("%s\\%s"), destFolder.GetString(),
                          plain.Mid(plain.ReverseFind(_T('\\')) + 1).GetString());
    } else {
        // "E:\Out" with the example source gives "E:\Out\Disk C\Users\a.txt".
        CString folder = destFolder;
        if (folder.Right(1) != _T("\\"))
            folder += _T("\\");
        const int disk = driveFolder();
        if (disk < 0)
            return kPathSkip;
        result.Format(_T("%s%s"), folder.GetString(), path.Mid(disk).GetString());
    }
    // Any leading prefix is dropped and exactly one added, since options 2 and 3 may carry one in
    // from the destination folder.
    if (result.Left(4) == _T("\\\\?\\"))
        result = result.Mid(4);
    result = _T("\\\\?\\") + result;
    // A path that does not fit fails its entry rather than leaving it out unnamed.
    return agents::MapToBuffer(result, lpszDest, cbBuffer, kSource, __LINE__);
}

// Looks in each subfolder (other than "." and "..") of the data folder on the drive for a folder
// whose name starts with "Disk ". It returns 1 at the first one found, and 0 when there is none or
// the data folder is missing. Both searches stop once something is found, and each handle is
// closed.
int CRegularFileAgent::HasBackupData(TCHAR chDrive) {
    CString pattern;
    pattern.Format(_T("%c:\\%s\\*.*"), chDrive, _T("KovraData"));
    WIN32_FIND_DATAW set{};
    HANDLE sets = FindFirstFileW(pattern, &set);
    if (sets == INVALID_HANDLE_VALUE)
        return 0;
    int found = 0;
    do {
        const CString name(set.cFileName);
        if (!(set.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || name == _T(".") || name == _T(".."))
            continue;
        CString disks;
        disks.Format(_T("%c:\\%s\\%s\\%s*"), chDrive, _T("KovraData"), name.GetString(), _T("Disk "));
        WIN32_FIND_DATAW disk{};
        HANDLE each = FindFirstFileW(disks, &disk);
        if (each == INVALID_HANDLE_VALUE)
            continue;
        // Every "Disk *" name counts, not only the first: a file of that name does not hide the folders.
        do {
            if (disk.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                found = 1;
        } while (!found && FindNextFileW(each, &disk));
        FindClose(each);
    } while (!found && FindNextFileW(sets, &set));
    FindClose(sets);
    return found;
}

int CRegularFileAgent::FindTreeItemForPath(CShellTreeCtrl* pTree, HTREEITEM hStart, LPCTSTR lpszSetRoot,
                                           LPCTSTR lpszPath, HTREEITEM* phItem, UINT* pnState, HTREEITEM* phChild,
                                           UINT* pnChildState) {
    // Each output pointer may be null. The state is 0 when there is no item.
    auto out = [&](HTREEITEM h, HTREEITEM* where, UINT* state) {
        if (where)
            *where = h;
        if (state)
            *state = h ? pTree->GetCheckState(h) : 0;
    };
    // Before any check, the item output is hStart and the child output is empty. The early returns
    // keep these.
    out(hStart, phItem, pnState);
    out(nullptr, phChild, pnChildState);
    if (!pTree || !hStart || !lpszPath)
        return kPathNotInTree;
    const CString path = WithoutTrailingBackslash(lpszPath);
    const CString root = WithoutTrailingBackslash(PathOf(pTree, hStart));
    // Only the first letters are compared, case-insensitively, so a path on another drive is not
    // in this tree.
    if (path.IsEmpty() || root.IsEmpty() || towupper_w(path[0]) != towupper_w(root[0]))
        return kPathNotInTree;
    if (lpszSetRoot) {
        // In a restore tree only the set's "Disk " folders and what lies below them are this agent's.
        const CString setRoot = WithoutTrailingBackslash(lpszSetRoot);
        CString marker;
        marker.Format(_T("%s\\%s"), setRoot.GetString(), _T("Disk "));
        // The path must be strictly longer than "<setRoot>\Disk ", compared case-insensitively, so
        // the bare marker is rejected.
        if (path.GetLength() <= marker.GetLength() || path.Left(marker.GetLength()).CompareNoCase(marker) != 0)
            return kPathOutsideAgent;
        // For set root "D:\B\Set1", both "D:\B\Set1\Disk C\Users" and "D:\B\Set1\Disk C" give the
        // folder "Disk C".
        const int end = path.Find(_T('\\'), setRoot.GetLength() + 1);
        const CString folder = end < 0 ? path.Mid(setRoot.GetLength() + 1)
                                       : path.Mid(setRoot.GetLength() + 1, end - setRoot.GetLength() - 1);
        return FindTreeItemByPath(pTree, hStart, setRoot, folder, path, nullptr, phItem, pnState, phChild,
                                  pnChildState);
    }
    const int drive = path.Find(_T(":\\"));
    // A drive root such as "C:\" strips to "C:", which has no ":\". It reports hStart's parent as
    // the item and hStart as the child.
    if (drive < 0) {
        out(pTree->GetParentItem(hStart), phItem, pnState);
        out(hStart, phChild, pnChildState);
        return kPathItemFound;
    }
    const CString rest = path.Mid(drive + 2);
    HTREEITEM hCurrent = hStart;
    int start = 0;
    // For "C:\Users\a\b.txt", "Users" and "a" are matched against item texts one level at a time.
    // A missing part returns kPathNotInTree with the deepest match as the item.
    for (int slash = rest.Find(_T('\\')); slash >= 0; slash = rest.Find(_T('\\'), start)) {
        HTREEITEM hFound = ChildNamed(pTree, hCurrent, rest.Mid(start, slash - start),
                                      [&](HTREEITEM h) { return pTree->GetItemText(h); });
        if (!hFound) {
            out(hCurrent, phItem, pnState);
            return kPathNotInTree;
        }
        hCurrent = hFound;
        start = slash + 1;
    }
    out(hCurrent, phItem, pnState);
    // The last part is matched against the last component of each child's path, not its text. A
    // missing last part returns kPathFolderFound with its folder as the item.
    HTREEITEM hLast = ChildNamed(pTree, hCurrent, rest.Mid(start), [&](HTREEITEM h) {
        const CString childPath = WithoutTrailingBackslash(PathOf(pTree, h));
        const int slash = childPath.ReverseFind(_T('\\'));
        return slash >= 0 ? childPath.Mid(slash + 1) : CString();
    });
    if (!hLast)
        return kPathFolderFound;
    out(hLast, phChild, pnChildState);
    return kPathItemFound;
}

int CRegularFileAgent::UpdateDriveItems(CShellTreeCtrl* pTree, LONG lEvent, LPCITEMIDLIST pidl1, LPCITEMIDLIST) {
    // Only events whose first path starts with "X:" are handled. The letter selects this agent's
    // drive item among the top children, and letterOf gives 0 for items of other agents. The
    // result is 1 only when the tree changed.
    const CString path = CItemIDList(pidl1).GetPath();
    if (!pTree || path.GetLength() < 2 || path[1] != _T(':'))
        return 0;
    const TCHAR letter = towupper_w(path[0]);
    HTREEITEM hTop = pTree->GetRootItem();
    if (!hTop)
        return 0;
    auto letterOf = [&](HTREEITEM h) -> TCHAR {
        CShellItemData* pData = DataOf(pTree, h);
        const CString p = pData && pData->m_pAgent == this ? pData->m_list.GetPath() : CString();
        return p.GetLength() >= 2 && p[1] == _T(':') ? towupper_w(p[0]) : 0;
    };
    switch (lEvent) {
    case SHCNE_MEDIAINSERTED:
    case SHCNE_DRIVEADD:
    case SHCNE_NETSHARE: {
        if (!IsDriveShown(letter - _T('A'), pTree->GetTreeType() == kTreeMonitor))
            return 0;
        // The scan stops at the first child that is not this agent's drive or has a later letter.
        // With C and E present, adding D places it after C, and with none earlier it goes first. A
        // letter already present returns 0.
        HTREEITEM hAfter = TVI_FIRST;
        for (HTREEITEM h = pTree->GetChildItem(hTop); h; h = pTree->GetNextSiblingItem(h)) {
            const TCHAR other = letterOf(h);
            if (other == letter)
                return 0;
            if (!other || other > letter)
                break;
            hAfter = h;
        }
        DriveItem drive;
        CShellItemData* pTop = DataOf(pTree, hTop);
        if (!pTop || !MakeDriveItem(letter, drive))
            return 0;
        CDesktopFolder desktop;
        CShellFolderPtr computer(desktop.Get(), pTop->m_list.Get());
        // Drives added here get flags 15, whereas FillDrives uses 1 or 3.
        HTREEITEM hNew =
            InsertShellItem(pTree, hTop, hAfter, computer, pTop->m_list, drive.list.GetLastItem(), this, 15);
        if (!hNew)
            return 0;
        // A fully checked top item passes its check to the new drive.
        if (pTree->GetCheckState(hTop) == kStateChecked)
            pTree->SetCheckState(hNew, kStateChecked);
        return 1;
    }
    case SHCNE_MEDIAREMOVED:
    case SHCNE_DRIVEREMOVED:
    case SHCNE_NETUNSHARE: {
        for (HTREEITEM h = pTree->GetChildItem(hTop); h; h = pTree->GetNextSiblingItem(h)) {
            if (letterOf(h) != letter)
                continue;
            // Both states are read before the item goes. When the top was partial, the first
            // remaining child's parents are updated with checked if the removed drive was
            // unchecked, else with unchecked.
            const UINT topState = pTree->GetCheckState(hTop);
            const UINT state = pTree->GetCheckState(h);
            pTree->DeleteChildren(h);
            pTree->DeleteItem(h);
            if (topState == kStatePartial)
                if (HTREEITEM hFirst = pTree->GetChildItem(hTop))
                    pTree->UpdateParentStates(hFirst, state == kStateUnchecked ? kStateChecked : kStateUnchecked);
            return 1;
        }
        return 0;
    }
    case SHCNE_SERVERDISCONNECT:
        // The drive item stays, but its branch is unchecked, collapsed and emptied.
        for (HTREEITEM h = pTree->GetChildItem(hTop); h; h = pTree->GetNextSiblingItem(h)) {
            if (letterOf(h) != letter)
                continue;
            pTree->CheckBranch(h, kStateUnchecked);
            pTree->ExpandAll(h, TVE_COLLAPSE);
            pTree->DeleteChildren(h);
            return 1;
        }
        return 0;
    default:
        return 0;
    }
}
