/*
 * Finds the current user's profile folder among the desktop's shell children and shows it as one
 * tree item, with its display name, icons and root path kept in m_info by Init. On systems other
 * than Vista, Init only sets a "cannot take" icon and a fixed name and returns FALSE.
 * FillRestoreRoots then still inserts the set's folder but gives it the fixed state. In restore
 * trees the agent's item is expanded by ExpandProfileItem, which pairs each backed-up sub-folder
 * with the same-named folder of the current profile through FindProfileFolder. Deeper items use
 * the base listing.
 */
#include "agents/VistaProfileAgent.h"

#include "app/Utility.h"
#include "engine/BackManager.h"
#include "engine/DesktopFolder.h"
#include "engine/EnumIDListPtr.h"
#include "engine/ShellItemData.h"
#include "engine/ShellTreeCtrl.h"
#include "engine/StrRet.h"

#include "platform/base/module.h"
#include "platform/fs/files.h"
#include "platform/shell/specialfolders.h"

IMPLEMENT_DYNAMIC(CVistaProfileAgent, CSingleFolderAgent)

using folderagent::DataOf;

namespace {

constexpr LPCTSTR kDataFolder = _T("VistaProfileData");

} // namespace

// Traits: data goes to VistaProfileData, sources without a drive are never backed up, and items
// below the agent's item are named by their tree texts.
CVistaProfileAgent::CVistaProfileAgent() : CSingleFolderAgent({kDataFolder, true, true}) {}

BOOL CVistaProfileAgent::Init(CShellTreeCtrl* pTree, HTREEITEM hItem) {
    if (!IsWindowsVista()) {
        // Data of a Vista profile that this system cannot take: its own icon, else the program's.
        TCHAR program[MAX_PATH] = {};
        GetModuleFileNameW(nullptr, program, MAX_PATH);
        CString folder(program);
        // The program path is cut at its last backslash to get its folder. Res\IDI_VistaCant.ico
        // there is used if it exists, otherwise the executable itself.
        folder = folder.Left(folder.ReverseFind(_T('\\')));
        CString icon;
        icon.Format(_T("%s\\Res\\%s"), folder.GetString(), _T("IDI_VistaCant.ico"));
        if (GetFileAttributesW(icon) == INVALID_FILE_ATTRIBUTES)
            icon = program;
        const CItemIDList iconList(icon.GetString());
        // If the icon path gives no valid item list, both image fields keep their previous values.
        if (iconList.IsValid()) {
            m_info.image = iconList.GetIconIndex(SHGFI_SMALLICON);
            m_info.selectedImage = iconList.GetIconIndex(SHGFI_SMALLICON | SHGFI_OPENICON);
        }
        m_info.displayName = kDataFolder;
        // FALSE is returned although the display fields are set. Callers that need a live profile
        // stop here, while FillRestoreRoots can still show the set's item with these icons.
        return FALSE;
    }
    const CItemIDList profile(CSIDL_PROFILE, nullptr);
    const CString profilePath = profile.IsValid() ? profile.GetPath() : CString();
    if (profilePath.IsEmpty())
        return FALSE;
    CDesktopFolder desktop;
    if (!desktop.Get())
        return FALSE;
    CEnumIDListPtr list(desktop.Get(), nullptr, SHCONTF_FOLDERS | SHCONTF_NONFOLDERS | SHCONTF_INCLUDEHIDDEN);
    if (!list.IsValid())
        return FALSE;
    CItemIDList child;
    bool found = false;
    // Every direct child of the desktop, hidden ones too, is compared by path with the profile
    // path, and the first match is kept in child.
    while (list->Next(1, child.GetAddressForOutput(), nullptr) == S_OK) {
        if (child.GetPath() == profilePath) {
            found = true;
            break;
        }
    }
    if (!found)
        return FALSE;
    // A root that is empty after trimming fails Init before m_info is touched.
    const CString root = folderagent::WithoutTrailingBackslash(child.GetPath());
    if (root.IsEmpty())
        return FALSE;
    m_info.rootPath = root;
    m_profileItem = child;
    // If either image is still unset (-1), both are read from the profile item; images set by an
    // earlier call are kept.
    if (m_info.image == -1 || m_info.selectedImage == -1) {
        m_info.image = child.GetIconIndex(SHGFI_SMALLICON);
        m_info.selectedImage = child.GetIconIndex(SHGFI_SMALLICON | SHGFI_OPENICON);
    }
    if (pTree && pTree->GetTreeType() == kTreeRestore && hItem) {
        // The set root's text is "user@computer": the profile shows under the user who made the set.
        const CString text = pTree->GetItemText(hItem);
        const int at = text.Find(_T('@'));
        // With no '@' the whole text is the name; for example "u1@pc" gives "u1".
        m_info.displayName = at < 0 ? text : text.Left(at);
    } else {
        CStrRet name;
        // Outside a restore tree, the name is the desktop folder's in-folder display name of the
        // profile item.
        if (FAILED(desktop.Get()->GetDisplayNameOf(child.Get(), SHGDN_INFOLDER | SHGDN_INCLUDE_NONFILESYS,
                                                   name.Prepare(child.Get(), STRRET_WSTR))))
            return FALSE;
        m_info.displayName = name.GetString();
    }
    // The agent is marked initialised only on this full success path.
    m_bInitialized = 1;
    return TRUE;
}

// Only the profile's direct sub-folders, hidden ones included, are enumerated. The last component
// of each full path is compared with lpszName without regard to case. The first match is returned
// as the absolute list made by combining the profile and the child.
BOOL CVistaProfileAgent::FindProfileFolder(LPCTSTR lpszName, CItemIDList& list) {
    const CItemIDList profile(CSIDL_PROFILE, nullptr);
    if (!profile.IsValid() || !lpszName)
        return FALSE;
    CDesktopFolder desktop;
    CShellFolderPtr folder(desktop.Get(), profile.Get());
    if (!folder.IsValid())
        return FALSE;
    CEnumIDListPtr children(folder.Get(), nullptr, SHCONTF_FOLDERS | SHCONTF_INCLUDEHIDDEN);
    if (!children.IsValid())
        return FALSE;
    CItemIDList child;
    while (children->Next(1, child.GetAddressForOutput(), nullptr) == S_OK) {
        CItemIDList full;
        full.Combine(profile, child);
        const CString path = folderagent::WithoutTrailingBackslash(full.GetPath());
        if (path.Mid(path.ReverseFind(_T('\\')) + 1).CompareNoCase(lpszName) == 0) {
            list = full;
            return TRUE;
        }
    }
    return FALSE;
}

int CVistaProfileAgent::FillBackupRoots(CShellTreeCtrl* pTree, HTREEITEM hTop) {
    if (!Init(pTree, hTop) || !IsWindowsVista())
        return 0;
    const CItemIDList profile(CSIDL_PROFILE, nullptr);
    if (!profile.IsValid())
        return 0;
    // The flags passed to InsertFolderItem differ only by whether hidden files are shown.
    const DWORD flags = IsShowHiddenFiles() ? 3 : 1;
    // The item is built from the profile's CSIDL list, with the name and icons that Init stored.
    HTREEITEM hItem = folderagent::InsertFolderItem(pTree, hTop, profile.Get(), this, flags, m_info.image,
                                                    m_info.selectedImage, m_info.displayName);
    if (!hItem)
        return 0;
    pTree->EnsureVisible(hItem);
    return 1;
}

int CVistaProfileAgent::ExpandRestoreItem(CShellTreeCtrl* pTree, HTREEITEM hItem, LPCTSTR) {
    // On Vista the tree's root item needs no listing from this agent and is reported as done.
    if (IsWindowsVista() && pTree && hItem == pTree->GetRootItem())
        return 1;
    // The agent's own item gets the profile mapping. Children are sorted only when GetLoadCount
    // reports a positive count, which the AddLoadCount calls in ExpandProfileItem raise.
    if (IsWindowsVista() && folderagent::IsAgentItem(pTree, hItem)) {
        if (!ExpandProfileItem(pTree, hItem))
            return 0;
        int expected = 0;
        if (pTree->GetLoadCount(&expected) > 0)
            CBackManager::SortChildren(pTree, hItem);
        pTree->SetLoadCount(1, 1);
        return 1;
    }
    // Items deeper than the agent's item, and every item on other systems, are listed as plain
    // shell children.
    return folderagent::ListChildrenBase(pTree, hItem);
}

int CVistaProfileAgent::ExpandProfileItem(CShellTreeCtrl* pTree, HTREEITEM hItem) {
    CDesktopFolder desktop;
    // VisitChildren calls the lambda for the children of hItem. Its result, not the number of
    // items inserted, decides the return value.
    const bool listed = folderagent::VisitChildren(pTree, hItem, [&](const folderagent::ListedChild& item) {
        HTREEITEM hNew = nullptr;
        if (item.isFolder) {
            const CString path = folderagent::WithoutTrailingBackslash(item.full.GetPath());
            CItemIDList own;
            // A backed-up folder with no same-named folder in the current profile is left out of
            // the tree. For example, the set's "Music" appears only if this profile has a Music
            // folder.
            if (!FindProfileFolder(path.Mid(path.ReverseFind(_T('\\')) + 1), own))
                return;
            CStrRet name;
            if (FAILED(desktop.Get()->GetDisplayNameOf(own.Get(), SHGDN_INFOLDER | SHGDN_INCLUDE_NONFILESYS,
                                                       name.Prepare(own.Get(), STRRET_WSTR))))
                return;
            // The folder keeps the set's shell data but takes the current profile folder's icon
            // and display name.
            hNew = InsertShellItemEx(pTree, hItem, item.folder, item.parentList, item.child, this, item.flags,
                                     own.GetIconIndex(SHGFI_SMALLICON), name.GetString());
            // Unless the tree's callback flags have a bit of 0x22 set, the profile folder's closed
            // and open icons are also set on the new item explicitly.
            if (hNew && !(pTree->GetCallbackFlags() & 0x22))
                pTree->SetItemImage(hNew, own.GetIconIndex(SHGFI_SMALLICON),
                                    own.GetIconIndex(SHGFI_SMALLICON | SHGFI_OPENICON));
        } else {
            // Files that the tree filters out are not inserted.
            if (pTree->IsFilteredItem(item.full))
                return;
            hNew =
                InsertShellItem(pTree, hItem, TVI_LAST, item.folder, item.parentList, item.child, nullptr, item.flags);
        }
        // Only items actually inserted raise the load count.
        if (hNew)
            pTree->AddLoadCount(1);
    });
    return listed ? 1 : 0;
}

int CVistaProfileAgent::FillRestoreRoots(CShellTreeCtrl* pTree, HTREEITEM hTop, LPCTSTR) {
    // The set's folder is inserted whatever Init returns. On failure it gets the fixed state
    // image, with the icons and name that the failed Init left in m_info.
    const BOOL ready = Init(pTree, hTop);
    bool bound = false;
    HTREEITEM hItem = folderagent::InsertSetFolder(pTree, hTop, kDataFolder, this, m_info.image, m_info.selectedImage,
                                                   m_info.displayName, &bound);
    if (hItem && !ready)
        pTree->SetItemState(hItem, kStateFixed, TVIS_STATEIMAGEMASK);
    // As in the base class, the result reports the binding, not the insertion.
    return bound ? 1 : 0;
}
