/*
 * Shows shell items in a tree with tri-state checkboxes so the user can build a selection of
 * drives, folders and files. Filling, expanding, naming and double-click handling of items are all
 * left to the CBackManager singleton. Shell change notifications arrive as WM_SHELL_NOTIFY and are
 * passed to the manager. Around each reload or notification, the checked entries are captured
 * before and after: entries whose items vanish are kept in m_missing and checked again when
 * matching items reappear. Selections are saved to and loaded from UTF-16 text files, and loading
 * walks each path down the tree with ApplySelectionPath. Right-click menus offer import, export
 * and unselect, plus the item's shell commands and Refresh, which come back through OnCommand.
 */
#include "engine/ShellTreeCtrl.h"

#include "app/Utility.h"
#include "engine/BackAgent.h"
#include "engine/BackManager.h"
#include "engine/ShellItemData.h"

#include "resources/KovraIds.h"

#include "platform/afx/FileDialog.h"
#include "platform/afx/Menu.h"
#include "platform/afx/ModuleState.h"
#include "platform/base/clock.h"
#include "platform/base/module.h"
#include "platform/base/strings.h"
#include "platform/fs/files.h"
#include "platform/fs/wholefile.h"
#include "platform/gdi/wingdi.h"
#include "platform/shell/changenotify.h"
#include "platform/ui/message.h"
#include "platform/ui/window.h"
#include "platform/ui/winuser_constants.h"

#include <algorithm>
#include <memory>
#include <vector>

IMPLEMENT_DYNAMIC(CShellTreeCtrl, CLoadAnimTreeCtrl)

BEGIN_MESSAGE_MAP(CShellTreeCtrl, CLoadAnimTreeCtrl)
ON_MESSAGE(WM_SHELL_NOTIFY, OnShellNotifyMsg)
ON_MESSAGE(WM_TREE_EXPAND_ROOT, OnExpandRootMsg)
ON_MESSAGE(WM_RBUTTONDOWN, OnRButtonDownMsg)
ON_MESSAGE(WM_RBUTTONUP, OnRButtonUpMsg)
ON_MESSAGE(WM_CONTEXTMENU, OnContextMenuMsg)
ON_MESSAGE(WM_LBUTTONDBLCLK, OnLButtonDblClkMsg)
ON_MESSAGE(WM_KEYDOWN, OnKeyDownMsg)
ON_NOTIFY_REFLECT(TVN_DELETEITEMW, OnDeleteItem)
END_MESSAGE_MAP()

namespace {

// The refresh id sits just below the range kShellFirst..kShellLast, which is reserved for commands
// the shell context menu adds, so OnCommand can dispatch by range without collision.
constexpr UINT kRefreshCommand = 19999;
constexpr UINT kShellFirst = 20000;
constexpr UINT kShellLast = 21000;
// Filter pairs are separated by '|' and the list ends with "||", the form CFileDialog expects.
constexpr LPCTSTR kSelectionFilter = _T("Kovra selection files (*.rpr)|*.rpr|All files (*.*)|*.*||");

// Item data is a heap CShellItemData owned by the tree item and freed in OnDeleteItem. TVI_ROOT
// and null have no data, so they give null.
CShellItemData* DataOf(const CShellTreeCtrl* pTree, HTREEITEM hItem) {
    if (!hItem || hItem == TVI_ROOT)
        return nullptr;
    return reinterpret_cast<CShellItemData*>(pTree->GetItemData(hItem));
}

// Strips every trailing backslash, so "D:\\" gives "D:" and a string made only of backslashes
// becomes empty. The argument is taken by value, so the caller's string is untouched.
CString WithoutTrailingBackslash(CString path) {
    while (path.GetLength() > 0 && path[path.GetLength() - 1] == _T('\\'))
        path = path.Left(path.GetLength() - 1);
    return path;
}

// The first entry named `name` of a menu and its submenus: the menu holding it and its position.
bool FindMenuEntry(HMENU hMenu, LPCTSTR name, HMENU& holder, int& position) {
    const int count = GetMenuItemCount(hMenu);
    for (int i = 0; i < count; ++i) {
        WCHAR text[256] = {};
        GetMenuStringW(hMenu, static_cast<UINT>(i), text, 256, MF_BYPOSITION);
        // GetMenuString returns the raw text with its ampersand, so a name such as "&Shell" must
        // include it. Text longer than 255 characters is cut off and never matches.
        if (CString(text) == name) {
            holder = hMenu;
            position = i;
            return true;
        }
        // The search is depth-first, so an earlier entry's submenu is searched before any later
        // sibling at the outer level.
        if (HMENU sub = GetSubMenu(hMenu, i); sub && FindMenuEntry(sub, name, holder, position))
            return true;
    }
    return false;
}

} // namespace

CShellTreeCtrl::CShellTreeCtrl() = default;

// DestroyWindow normally clears m_nNotifyId through RegisterShellNotify(FALSE), so this only
// deregisters when the window went away by another path.
CShellTreeCtrl::~CShellTreeCtrl() {
    if (m_nNotifyId)
        SHChangeNotifyDeregister(m_nNotifyId);
}

// Fails unless the window already exists. The system small-icon list is obtained by asking for a
// directory's icon with SHGFI_USEFILEATTRIBUTES, so the path does not need to exist. The menu id,
// owner dialog and tree type stored at the end are read later by the context menu and by Reload.
BOOL CShellTreeCtrl::InitTree(UINT nStateBitmapId, UINT nMenuId, UINT nCursorId, int nOwnerDialogId, int nTreeType,
                              BOOL bRegisterNotify) {
    if (!m_hWnd)
        return FALSE;
    ModifyStyle(0, WS_CHILD | WS_VISIBLE | TVS_CHECKBOXES | TVS_SHOWSELALWAYS | TVS_HASLINES | TVS_HASBUTTONS);
    SHFILEINFOW info{};
    auto systemList =
        reinterpret_cast<HIMAGELIST>(SHGetFileInfoW(_T("C:\\"), FILE_ATTRIBUTE_DIRECTORY, &info, sizeof info,
                                                    SHGFI_SYSICONINDEX | SHGFI_SMALLICON | SHGFI_USEFILEATTRIBUTES));
    if (systemList)
        TreeView_SetImageList(m_hWnd, systemList, TVSIL_NORMAL);
    SetStateImages(nStateBitmapId);
    if (bRegisterNotify) {
        WCHAR desktop[2048] = {};
        // The desktop's whole namespace: the registration takes the desktop's own list.
        RegisterShellNotify(TRUE, nullptr);
        (void)desktop;
    }
    SetAnimCursor(LoadCursorW(AfxGetResourceHandle(), MAKEINTRESOURCEW(nCursorId)));
    m_nMenuId = nMenuId;
    m_nOwnerDialogId = nOwnerDialogId;
    m_nTreeType = nTreeType;
    return TRUE;
}

int CShellTreeCtrl::SetFilter(LPCTSTR lpszText) {
    return m_filter.SetPatterns(lpszText);
}

// Appends the text to the current patterns and makes the combined text end in a TAB before storing
// it again. A null argument appends nothing but still adds the TAB when missing.
int CShellTreeCtrl::AddFilter(LPCTSTR lpszText) {
    CString text;
    m_filter.GetPatterns(text);
    text += lpszText ? lpszText : _T("");
    if (!text.IsEmpty() && text[text.GetLength() - 1] != _T('\t'))
        text += _T('\t');
    return m_filter.SetPatterns(text);
}

// Returns the pattern count, and the text through the reference.
int CShellTreeCtrl::GetFilterText(CString& strText) const {
    m_filter.GetPatterns(strText);
    return m_filter.GetCount();
}

// Reads only the root's state, so it depends on the root being partial or checked whenever
// anything below it is.
BOOL CShellTreeCtrl::HasCheckedItems() const {
    HTREEITEM hRoot = GetRootItem();
    return hRoot && GetCheckState(hRoot) != kStateUnchecked;
}

// Only top-level items whose agent reports the data folder name "RegularFile" are examined. Such
// an item must be checked or partial and on the destination's drive letter. For destination
// "E:\Backup\", the trailing backslash is removed and the store path is "E:\Backup\" followed by
// the store folder name.
BOOL CShellTreeCtrl::IsBackupStoreSelected(LPCTSTR lpszDestination) const {
    if (!lpszDestination || !*lpszDestination)
        return FALSE;
    const CString destination = WithoutTrailingBackslash(lpszDestination);
    CString store;
    store.Format(_T("%s\\%s"), destination.GetString(), _T("KovraData"));
    HTREEITEM hRoot = GetRootItem();
    for (HTREEITEM hItem = hRoot ? GetChildItem(hRoot) : nullptr; hItem; hItem = GetNextSiblingItem(hItem)) {
        CShellItemData* pData = DataOf(this, hItem);
        if (!pData || !pData->m_pAgent || pData->m_pAgent->GetDataFolderName() != _T("RegularFile"))
            continue;
        const UINT state = GetCheckState(hItem);
        if (state == kStateUnchecked || state == kStateFixed)
            continue;
        const CString path = pData->m_list.GetPath();
        // Drives are compared by their first character, case-insensitively, so "e:\" matches
        // destination "E:\Backup".
        if (path.IsEmpty() || towupper_w(path[0]) != towupper_w(destination[0]))
            continue;
        // A drive taken whole takes its store too, whether its items were ever loaded or not.
        if (state == kStateChecked)
            return TRUE;
        // For a partial drive, only its direct children are compared with the store path, after
        // their trailing backslashes are removed and ignoring case.
        for (HTREEITEM hChild = GetChildItem(hItem); hChild; hChild = GetNextSiblingItem(hChild)) {
            CShellItemData* pChild = DataOf(this, hChild);
            if (pChild && GetCheckState(hChild) != kStateUnchecked &&
                WithoutTrailingBackslash(pChild->m_list.GetPath()).CompareNoCase(store) == 0)
                return TRUE;
        }
    }
    return FALSE;
}

// TVI_ROOT reports 1 without asking the manager. Any other item is expanded by the manager, and
// the result is 0 when there is no manager.
int CShellTreeCtrl::LoadChildren(HTREEITEM hItem) {
    if (hItem == TVI_ROOT)
        return 1;
    CBackManager* pManager = CBackManager::Get();
    return pManager ? pManager->ExpandItem(this, hItem) : 0;
}

BOOL CShellTreeCtrl::CanLoadChildren(HTREEITEM hItem) {
    if (!CCheckTreeCtrl::CanLoadChildren(hItem))
        return FALSE;
    CBackManager* pManager = CBackManager::Get();
    return pManager && pManager->CanExpand(this, hItem);
}

// Notification is switched off before the window is destroyed, and the shell library loaded for
// the ordinal lookups is then released.
BOOL CShellTreeCtrl::DestroyWindow() {
    RegisterShellNotify(FALSE, nullptr);
    if (m_hShell32) {
        FreeLibrary(m_hShell32);
        m_hShell32 = nullptr;
    }
    return CLoadAnimTreeCtrl::DestroyWindow();
}

void CShellTreeCtrl::OnDeleteItem(NMHDR* pNMHDR, LRESULT* pResult) {
    auto* nm = reinterpret_cast<NMTREEVIEWW*>(pNMHDR);
    // Every item's lParam is a CShellItemData owned by the tree. It is deleted here when the tree
    // deletes the item, so pointers from DataOf must not be kept across deletions.
    delete reinterpret_cast<CShellItemData*>(nm->itemOld.lParam);
    *pResult = 0;
}

// The checked entries are captured before the refill so that ones lost by it can be checked again
// or kept. TakeSnapshot and RestoreSnapshot bracket the manager's refill, which depends on
// m_nTreeType.
void CShellTreeCtrl::Reload(BOOL bOnlyIfPartial) {
    HTREEITEM hRoot = GetRootItem();
    if (!hRoot)
        return;
    const std::vector<SelectionEntry> before = CheckedEntries();
    TakeSnapshot(hRoot, bOnlyIfPartial, 1);
    CShellItemData* pRoot = DataOf(this, hRoot);
    // The restore tree's root path is read from the old root before the refill and handed to
    // FillRestoreTree.
    const CString rootPath = pRoot ? pRoot->m_list.GetPath() : CString();
    CBackManager* pManager = CBackManager::Get();
    if (!pManager)
        return;
    switch (m_nTreeType) {
    case kTreeRestore:
        pManager->FillRestoreTree(this, rootPath);
        break;
    case kTreeMonitor:
        pManager->FillMonitorTree(this);
        break;
    default:
        pManager->FillSourceTree(this);
        break;
    }
    // The root is fetched again because the refill may have replaced it.
    hRoot = GetRootItem();
    if (hRoot) {
        RestoreSnapshot(hRoot);
        SelectItem(hRoot);
        EnsureVisible(hRoot);
    }
    // Entries checked before but not now are checked again where their items still exist;
    // otherwise they are stored in m_missing.
    KeepVanishedEntries(before);
    NotifyCheckChanged();
}

// Loads the shell library once and looks up its register and deregister entries by ordinal.
// Switching off forgets both the id and m_rootList. Switching on builds an ID list for lpszPath,
// or the desktop when it is null, and drops any earlier registration. It then registers for every
// event, delivered to this window as WM_SHELL_NOTIFY. The result tells whether a nonzero id came
// back.
BOOL CShellTreeCtrl::RegisterShellNotify(BOOL bOn, LPCTSTR lpszPath) {
    using RegisterFn = ULONG (*)(HWND, int, LONG, UINT, int, const SHChangeNotifyEntry*);
    using DeregisterFn = BOOL (*)(ULONG);
    if (!m_hShell32)
        m_hShell32 = LoadLibraryW(_T("SHELL32.DLL"));
    if (!m_hShell32)
        return FALSE;
    auto deregister = reinterpret_cast<DeregisterFn>(GetProcAddress(m_hShell32, reinterpret_cast<LPCSTR>(4)));
    if (!bOn) {
        if (m_nNotifyId && deregister)
            deregister(m_nNotifyId);
        m_nNotifyId = 0;
        m_rootList = CItemIDList();
        return TRUE;
    }
    auto registerFn = reinterpret_cast<RegisterFn>(GetProcAddress(m_hShell32, reinterpret_cast<LPCSTR>(2)));
    if (!registerFn)
        return FALSE;
    CItemIDList list = lpszPath ? CItemIDList(lpszPath) : CItemIDList(0x0000 /* CSIDL_DESKTOP */, nullptr);
    if (!list.IsValid())
        return FALSE;
    if (m_nNotifyId && deregister)
        deregister(m_nNotifyId);
    // The second member, TRUE, asks for the whole subtree under the list to be watched.
    SHChangeNotifyEntry entry{list.Get(), TRUE};
    m_nNotifyId = registerFn(m_hWnd, SHCNRF_InterruptLevel | SHCNRF_ShellLevel | SHCNRF_RecursiveInterrupt,
                             SHCNE_ALLEVENTS, WM_SHELL_NOTIFY, 1, &entry);
    m_rootList = list;
    return m_nNotifyId != 0;
}

LRESULT CShellTreeCtrl::OnShellNotifyMsg(WPARAM wParam, LPARAM lParam) {
    // wParam points at a pair of ID lists and lParam holds the event code. A notification whose
    // first list yields an empty path is dropped.
    auto* pair = reinterpret_cast<LPITEMIDLIST*>(wParam);
    if (!pair)
        return 0;
    CItemIDList one(pair[0]), two(pair[1]);
    if (one.GetPath().IsEmpty())
        return 0;
    return ProcessShellNotify(static_cast<LONG>(lParam), pair[0], pair[1]);
}

// A restore tree without a root path handles nothing. The checked entries are collected beforehand
// only for events that can remove items, since walking the checks costs time. After the manager
// has updated the tree, m_hWnd is tested again before the tree is touched.
int CShellTreeCtrl::ProcessShellNotify(LONG lEvent, LPCITEMIDLIST pidl1, LPCITEMIDLIST pidl2) {
    CBackManager* pManager = CBackManager::Get();
    if (!pManager || !m_hWnd)
        return 0;
    CString rootPath;
    if (m_nTreeType == kTreeRestore) {
        CShellItemData* pRoot = DataOf(this, GetRootItem());
        rootPath = pRoot ? pRoot->m_list.GetPath() : CString();
        if (rootPath.IsEmpty())
            return 0;
    }
    // The tree follows the file system: a checked item it takes away stays selected, and a kept path that comes
    // back is checked again. Only the events that can take items away pay for the look at the checked items.
    constexpr LONG kRemovals = SHCNE_DELETE | SHCNE_RMDIR | SHCNE_RENAMEITEM | SHCNE_RENAMEFOLDER | SHCNE_UPDATEDIR |
                               SHCNE_MEDIAREMOVED | SHCNE_DRIVEREMOVED | SHCNE_NETUNSHARE | SHCNE_SERVERDISCONNECT;
    const std::vector<SelectionEntry> before = (lEvent & kRemovals) ? CheckedEntries() : std::vector<SelectionEntry>();
    const int result =
        pManager->ProcessShellNotify(this, lEvent, rootPath.IsEmpty() ? nullptr : rootPath.GetString(), pidl1, pidl2);
    if (!m_hWnd)
        return result;
    KeepVanishedEntries(before);
    // Renames sit in both sets because they take away the old path and bring a new one.
    constexpr LONG kArrivals =
        SHCNE_CREATE | SHCNE_MKDIR | SHCNE_RENAMEITEM | SHCNE_RENAMEFOLDER | SHCNE_MEDIAINSERTED | SHCNE_DRIVEADD;
    // For example, with 3 kept entries, a created folder that brings back one of them makes
    // FindMissingSelection return 2. Since 2 is less than 3, listeners are told.
    if (const size_t kept = m_missing.size(); kept > 0 && (lEvent & kArrivals))
        if (static_cast<size_t>(FindMissingSelection()) < kept)
            NotifyCheckChanged();
    return result;
}

LRESULT CShellTreeCtrl::OnExpandRootMsg(WPARAM, LPARAM) {
    // Scrolls fully left and repaints before expanding the root.
    SetScrollPos(SB_HORZ, 0, TRUE);
    Invalidate();
    if (HTREEITEM hRoot = GetRootItem())
        Expand(hRoot, TVE_EXPAND);
    return 0;
}

LRESULT CShellTreeCtrl::OnRButtonDownMsg(WPARAM wParam, LPARAM lParam) {
    UINT flags = 0;
    // Mouse coordinates go through SHORT so that negative client coordinates keep their sign.
    const POINT pt{static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam))};
    HTREEITEM hItem = HitTest(pt, &flags);
    // The item under the cursor is selected, so that later menu commands and the F5 key act on it.
    if (hItem)
        SelectItem(hItem);
    if (hItem && (flags & TVHT_ONITEMLABEL)) {
        // On a label, default processing runs first. WM_CONTEXTMENU is then sent with
        // GetMessagePos, which packs the screen coordinates the way that message expects.
        DefWindowProc(WM_RBUTTONDOWN, wParam, lParam);
        const DWORD pos = GetMessagePos();
        SendMessage(WM_CONTEXTMENU, reinterpret_cast<WPARAM>(m_hWnd), static_cast<LPARAM>(pos));
    }
    return 0;
}

LRESULT CShellTreeCtrl::OnRButtonUpMsg(WPARAM wParam, LPARAM lParam) {
    UINT flags = 0;
    const POINT pt{static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam))};
    HTREEITEM hItem = HitTest(pt, &flags);
    // Label clicks get default handling. A click right of an item's text opens the selection menu
    // at screen coordinates, and any other click is swallowed.
    if (hItem && (flags & TVHT_ONITEMLABEL))
        return DefWindowProc(WM_RBUTTONUP, wParam, lParam);
    if (hItem && (flags & TVHT_ONITEMRIGHT)) {
        POINT screen = pt;
        ClientToScreen(&screen);
        RunSelectionMenu(screen);
    }
    return 0;
}

void CShellTreeCtrl::RunSelectionMenu(POINT ptScreen) {
    CMenu menu;
    menu.CreatePopupMenu();
    menu.AppendMenu(MF_STRING, 1, LoadText(IDS_TREE_UNSELECT_ALL, _T("Unselect All")));
    menu.AppendMenu(MF_SEPARATOR);
    menu.AppendMenu(MF_STRING, 2, LoadText(IDS_TREE_IMPORT_SELECTION, _T("Import Selection")));
    menu.AppendMenu(MF_STRING, 3, LoadText(IDS_TREE_EXPORT_SELECTION, _T("Export Selection")));
    // TPM_RETURNCMD makes TrackPopupMenu return the chosen id, or 0 when dismissed, instead of
    // posting WM_COMMAND. So ids 1 to 3 never reach OnCommand.
    const UINT command = static_cast<UINT>(
        ::TrackPopupMenu(menu, TPM_CENTERALIGN | TPM_RETURNCMD, ptScreen.x, ptScreen.y, 0, m_hWnd, nullptr));
    switch (command) {
    case 1:
        if (HTREEITEM hRoot = GetRootItem())
            CheckBranch(hRoot, kStateUnchecked);
        // Unselect All also forgets the kept entries, so they leave the selection as well.
        m_missing.clear();
        NotifyCheckChanged();
        break;
    case 2: {
        CFileDialog dialog(TRUE, _T("rpr"), _T("*.rpr"), OFN_FILEMUSTEXIST | OFN_HIDEREADONLY, kSelectionFilter, this);
        if (dialog.DoModal() == IDOK)
            LoadSelection(dialog.GetPathName());
        break;
    }
    case 3: {
        CFileDialog dialog(FALSE, _T("rpr"), _T(""), OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY | OFN_NOREADONLYRETURN,
                           kSelectionFilter, this);
        // A null start item exports the whole selection, including the kept entries the tree
        // cannot show.
        if (dialog.DoModal() == IDOK)
            SaveSelecton(dialog.GetPathName(), nullptr);
        break;
    }
    default:
        break;
    }
}

LRESULT CShellTreeCtrl::OnContextMenuMsg(WPARAM wParam, LPARAM lParam) {
    // WM_CONTEXTMENU from a child or other window gets default handling.
    if (reinterpret_cast<HWND>(wParam) != m_hWnd)
        return Default();
    POINT screen{static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam))};
    POINT client = screen;
    ScreenToClient(&client);
    UINT flags = 0;
    HTREEITEM hItem = HitTest(client, &flags);
    // The menu opens only over an item's icon, label or state icon.
    if (!hItem || !(flags & (TVHT_ONITEMICON | TVHT_ONITEMLABEL | TVHT_ONITEMSTATEICON)))
        return 0;
    CMenu menu;
    // If the configured menu fails to load, an empty popup is used instead. Its first submenu is
    // preferred when there is one.
    if (!menu.LoadMenu(m_nMenuId))
        menu.CreatePopupMenu();
    HMENU popup = GetSubMenu(menu, 0);
    if (!popup)
        popup = menu;
    HMENU holder = popup;
    int position = 0;
    // The "&Shell" entry marks where the shell's own commands go. It is removed, and those
    // commands are inserted at its position. Without that entry they go at position 0 of the
    // popup.
    if (FindMenuEntry(popup, _T("&Shell"), holder, position))
        DeleteMenu(holder, static_cast<UINT>(position), MF_BYPOSITION);
    else
        holder = popup;
    CBackManager* pManager = CBackManager::Get();
    if (pManager && pManager->HasShellContextMenu(this, hItem)) {
        CShellFolderPtr folder = pManager->GetRootFolder(this, hItem);
        CItemIDList list(pManager->GetItemIDList(this, hItem));
        if (folder.IsValid() && list.IsValid() && m_contextMenu.Attach(folder.Get(), list.GetLastItem()))
            m_contextMenu.AddCommands(holder, static_cast<UINT>(position), kShellFirst, kShellLast,
                                      CMF_EXPLORE | CMF_NODEFAULT);
    }
    // Refresh is offered at the top only for an expanded item that can load children. The item is
    // stored for OnCommand, which runs after TrackPopupMenu posts the command.
    if (ItemHasChildren(hItem) && (GetItemState(hItem, TVIS_EXPANDED) & TVIS_EXPANDED) && CanLoadChildren(hItem)) {
        if (GetMenuItemCount(popup) > 0)
            InsertMenuW(popup, 0, MF_BYPOSITION | MF_SEPARATOR, 0, nullptr);
        InsertMenuW(popup, 0, MF_BYPOSITION | MF_STRING, kRefreshCommand, LoadText(IDS_TREE_REFRESH, _T("Refresh")));
        m_hRefreshItem = hItem;
    }
    if (GetMenuItemCount(popup) > 0) {
        // The context menu object is given this window only while the popup is tracked, and
        // cleared again afterwards.
        m_contextMenu.RouteWindow(m_hWnd);
        ::TrackPopupMenu(popup, TPM_RIGHTBUTTON, screen.x, screen.y, 0, m_hWnd, nullptr);
        m_contextMenu.RouteWindow(nullptr);
    }
    return 0;
}

BOOL CShellTreeCtrl::OnCommand(WPARAM wParam, LPARAM lParam) {
    const UINT id = LOWORD(wParam);
    // Ids 20000 to 21000 belong to the shell context menu, and 19999 to Refresh. Anything else
    // goes to the base class.
    if (id >= kShellFirst && id <= kShellLast) {
        m_contextMenu.InvokeCommand(id);
        return TRUE;
    }
    if (id == kRefreshCommand) {
        RefreshCommand(m_hRefreshItem);
        return TRUE;
    }
    return CLoadAnimTreeCtrl::OnCommand(wParam, lParam);
}

void CShellTreeCtrl::RefreshCommand(HTREEITEM hItem) {
    if (!hItem)
        return;
    // Scroll positions are saved and put back so the view does not jump after the children are
    // rebuilt.
    const int hScroll = GetScrollPos(SB_HORZ);
    const int vScroll = GetScrollPos(SB_VERT);
    if (hItem == TVI_ROOT || hItem == GetRootItem()) {
        // The root goes through a full Reload, limited by TRUE to the partial case. Any other item
        // has its children rebuilt by a BeginExpand and EndExpand pair.
        Reload(TRUE);
    } else {
        BeginExpand(hItem);
        EndExpand(hItem);
    }
    SetScrollPos(SB_HORZ, hScroll, TRUE);
    SetScrollPos(SB_VERT, vScroll, TRUE);
}

LRESULT CShellTreeCtrl::OnKeyDownMsg(WPARAM wParam, LPARAM lParam) {
    // F5 refreshes only an expanded, loadable selected item. Otherwise it is swallowed, while
    // every other key gets default handling.
    if (wParam == static_cast<WPARAM>(VK_F5)) {
        HTREEITEM hItem = GetSelectedItem();
        if (hItem && (GetItemState(hItem, TVIS_EXPANDED) & TVIS_EXPANDED) && CanLoadChildren(hItem))
            RefreshCommand(hItem);
        return 0;
    }
    return DefWindowProc(WM_KEYDOWN, wParam, lParam);
}

LRESULT CShellTreeCtrl::OnLButtonDblClkMsg(WPARAM wParam, LPARAM lParam) {
    UINT flags = 0;
    const POINT pt{static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam))};
    HTREEITEM hItem = HitTest(pt, &flags);
    // A double-click on a label goes to the manager first. Default processing still runs
    // afterwards for every double-click.
    if (hItem && (flags & TVHT_ONITEMLABEL))
        if (CBackManager* pManager = CBackManager::Get())
            pManager->OnLButtonDblClk(this, hItem);
    return DefWindowProc(WM_LBUTTONDBLCLK, wParam, lParam);
}

// ---- Selection files ----

CString CShellTreeCtrl::EncodeName(const CString& strName) {
    // Escapes '|' as "||", LF as "|n" and CR as "|r", so a name always fits on one line of a
    // selection file. For example, "a|b" followed by LF and "c" becomes "a||b|nc".
    CString out;
    for (int i = 0; i < strName.GetLength(); ++i) {
        const TCHAR c = strName[i];
        if (c == _T('|'))
            out += _T("||");
        else if (c == _T('\n'))
            out += _T("|n");
        else if (c == _T('\r'))
            out += _T("|r");
        else
            out += c;
    }
    return out;
}

CString CShellTreeCtrl::DecodeName(const CString& strText) {
    CString out;
    // Inverse of EncodeName. A '|' followed by 'n' or 'r' gives LF or CR, and any other following
    // character is taken as it is, so "||" gives "|". A lone '|' at the end is kept.
    for (int i = 0; i < strText.GetLength(); ++i) {
        const TCHAR c = strText[i];
        if (c != _T('|') || i + 1 == strText.GetLength()) {
            out += c;
            continue;
        }
        const TCHAR next = strText[++i];
        out += next == _T('n') ? _T('\n') : next == _T('r') ? _T('\r') : next;
    }
    return out;
}

CString CShellTreeCtrl::SelectionEntry::GetPath() const {
    // A 'D' entry holds its whole path in strName. An 'F' entry joins folder and name with exactly
    // one backslash: folder "C:\Docs" with "a.txt" gives "C:\Docs\a.txt", and folder "C:\" gives
    // "C:\a.txt".
    if (chType != _T('F'))
        return strName;
    if (!strFolder.IsEmpty() && strFolder[strFolder.GetLength() - 1] == _T('\\'))
        return strFolder + strName;
    return strFolder + _T("\\") + strName;
}

// Recursive. A fully checked item writes one entry and does not descend, since its whole branch is
// implied. A partial item adds its label to the prefix and descends into its checked or partial
// children. Unchecked and fixed items write nothing. For a partial item labelled "C:" holding a
// checked folder "Docs", a 'D' entry with path "C:\Docs" is written.
void CShellTreeCtrl::WriteSelectionItem(std::vector<SelectionEntry>& entries, HTREEITEM hItem,
                                        const CString& strPrefix) {
    CBackManager* pManager = CBackManager::Get();
    if (!pManager)
        return;
    const UINT state = GetCheckState(hItem);
    if (state == kStateChecked) {
        CString name;
        TCHAR type = 0;
        if (!pManager->GetItemName(this, hItem, name, type))
            return;
        // Folders carry their full path in strName with an empty folder. Files keep the prefix as
        // their folder, so saving can group them under one folder line.
        if (type == _T('D'))
            entries.push_back({_T('D'), CString(), strPrefix.IsEmpty() ? name : strPrefix + _T("\\") + name});
        else if (type == _T('F'))
            entries.push_back({_T('F'), strPrefix, name});
        return;
    }
    if (state != kStatePartial)
        return;
    CString label;
    if (!pManager->GetItemLabel(this, hItem, label))
        return;
    CString path;
    if (strPrefix.IsEmpty())
        path = label;
    else
        path.Format(_T("%s\\%s"), strPrefix.GetString(), label.GetString());
    for (HTREEITEM hChild = GetChildItem(hItem); hChild; hChild = GetNextSiblingItem(hChild))
        if (GetCheckState(hChild) != kStateUnchecked)
            WriteSelectionItem(entries, hChild, path);
}

std::vector<CShellTreeCtrl::SelectionEntry> CShellTreeCtrl::CheckedEntries() {
    std::vector<SelectionEntry> entries;
    HTREEITEM hRoot = GetRootItem();
    // Starts from the root's children because the root itself is never written.
    for (HTREEITEM hItem = hRoot ? GetChildItem(hRoot) : nullptr; hItem; hItem = GetNextSiblingItem(hItem))
        if (GetCheckState(hItem) != kStateUnchecked)
            WriteSelectionItem(entries, hItem, CString());
    return entries;
}

// before must be collected by CheckedEntries ahead of the change. Entries still checked
// afterwards, or already kept, are skipped, so m_missing never holds duplicates.
void CShellTreeCtrl::KeepVanishedEntries(const std::vector<SelectionEntry>& before) {
    if (before.empty())
        return;
    const std::vector<SelectionEntry> after = CheckedEntries();
    for (const SelectionEntry& entry : before) {
        if (std::find(after.begin(), after.end(), entry) != after.end() ||
            std::find(m_missing.begin(), m_missing.end(), entry) != m_missing.end())
            continue;
        // An entry whose item is still there (its mark lost in a refresh) is checked again; only one the tree has
        // no item for any more is kept.
        if (!ApplySelectionPath(entry.GetPath()))
            m_missing.push_back(entry);
    }
}

// m_missing itself is left unchanged here. Only the returned list drops the filtered paths.
std::vector<CString> CShellTreeCtrl::GetMissingSelection() const {
    std::vector<CString> paths;
    // A file the filter hides is not shown, yet it is there: the job leaves such files out on the user's word, and
    // this one is left out the same way (it stays in the selection for a filter without it).
    for (const SelectionEntry& entry : m_missing)
        if (!m_filter.IsFilteredPath(entry.GetPath()))
            paths.push_back(entry.GetPath());
    return paths;
}

// Tries every kept entry again. Those found are checked in the tree and dropped, and the count of
// the rest is returned. An entry whose path has no colon counts as found.
int CShellTreeCtrl::FindMissingSelection() {
    std::vector<SelectionEntry> still;
    for (const SelectionEntry& entry : m_missing)
        if (!ApplySelectionPath(entry.GetPath()))
            still.push_back(entry);
    m_missing = std::move(still);
    return static_cast<int>(m_missing.size());
}

// The header lines start with '#', which LoadSelection skips. A non-null hStart writes only that
// item and its later siblings, without the kept entries.
BOOL CShellTreeCtrl::SaveSelecton(LPCTSTR lpszPath, HTREEITEM hStart) {
    if (!lpszPath || !*lpszPath)
        return FALSE;
    CString text;
    text += _T("#Version : 1.0.0\r\n");
    SYSTEMTIME now{};
    GetLocalTime(&now);
    CString date;
    date.Format(_T("#Date : %04d/%02d/%02d\r\n"), now.wYear, now.wMonth, now.wDay);
    text += date;
    std::vector<SelectionEntry> entries;
    if (!hStart) {
        HTREEITEM hRoot = GetRootItem();
        hStart = hRoot ? GetChildItem(hRoot) : nullptr;
        // The whole selection is written: the paths the tree cannot show stay in it.
        entries = m_missing;
    }
    for (HTREEITEM hItem = hStart; hItem; hItem = GetNextSiblingItem(hItem))
        if (GetCheckState(hItem) != kStateUnchecked)
            WriteSelectionItem(entries, hItem, CString());
    // Cleared on each save, so the first file entry always gets its folder line.
    m_strLastFolder.Empty();
    for (const SelectionEntry& entry : entries) {
        CString line;
        // File entries are grouped under a depth-2 'D' line naming their folder, written only when
        // the folder changes. For example, two files in "C:\Docs" give one "D 2 C:\Docs" line,
        // then two TAB-indented "F 1" lines. Fields are separated by TABs.
        if (entry.chType == _T('F') && entry.strFolder != m_strLastFolder) {
            m_strLastFolder = entry.strFolder;
            line.Format(_T("%c\t%d\t%s\r\n"), _T('D'), 2, EncodeName(entry.strFolder).GetString());
            text += line;
        }
        if (entry.chType == _T('F'))
            line.Format(_T("\t%c\t%d\t%s\r\n"), _T('F'), 1, EncodeName(entry.strName).GetString());
        else
            line.Format(_T("%c\t%d\t%s\r\n"), _T('D'), 1, EncodeName(entry.strName).GetString());
        text += line;
    }
    // The text is written as UTF-16 little-endian after the FF FE byte order mark, low byte first.
    // This depends on TCHAR being 16 bits.
    std::vector<BYTE> bytes{0xFF, 0xFE};
    for (int i = 0; i < text.GetLength(); ++i) {
        const TCHAR c = text[i];
        bytes.push_back(static_cast<BYTE>(c & 0xFF));
        bytes.push_back(static_cast<BYTE>(c >> 8));
    }
    platform::fs::WholeFile file;
    DWORD error = file.Begin(lpszPath);
    if (error == ERROR_SUCCESS)
        error = file.Write(bytes.data(), bytes.size());
    if (error == ERROR_SUCCESS)
        error = file.Commit();
    // On failure the error code is left in the thread's last error for the caller.
    if (error != ERROR_SUCCESS) {
        CBackManager::LogDebug(_T("%s, %d: Save selection %s failed."), u"" __FILE__, __LINE__, lpszPath);
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

// Skips leading TABs, blanks and byte order marks, reads the type character, then TABs and blanks,
// and then a single-digit depth. strFolder persists between calls: a depth-2 'D' line sets it, and
// later 'F' lines join onto it. For example, a TAB-indented "F 1 a.txt" line with strFolder
// "C:\Docs" leaves "C:\Docs\a.txt" in strLine. Types other than 'D' and 'F' return 0.
int CShellTreeCtrl::ParseSelectionLine(CString& strLine, CString& strFolder, TCHAR& chType, int& nDepth) {
    int i = 0;
    while (i < strLine.GetLength() && (strLine[i] == _T('\t') || strLine[i] == _T(' ') || strLine[i] == 0xFEFF))
        ++i;
    if (i >= strLine.GetLength())
        return 0;
    chType = strLine[i++];
    while (i < strLine.GetLength() && strLine[i] == _T('\t'))
        ++i;
    while (i < strLine.GetLength() && strLine[i] == _T(' '))
        ++i;
    if (i >= strLine.GetLength())
        return 0;
    nDepth = strLine[i++] - _T('0');
    // One TAB separates the depth from the path; what follows is the path as written, blanks and TABs included.
    if (i < strLine.GetLength() && strLine[i] == _T('\t'))
        ++i;
    const CString rest = DecodeName(strLine.Mid(i));
    if (chType == _T('D')) {
        if (nDepth == 2)
            strFolder = rest;
        strLine = rest;
        return 1;
    }
    if (chType == _T('F')) {
        if (!strFolder.IsEmpty() && strFolder[strFolder.GetLength() - 1] == _T('\\'))
            strLine = strFolder + rest;
        else
            strLine = strFolder + _T("\\") + rest;
        return 1;
    }
    return 0;
}

BOOL CShellTreeCtrl::LoadSelection(LPCTSTR lpszPath) {
    HANDLE file = CreateFileW(lpszPath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return FALSE;
    std::vector<BYTE> bytes;
    // The file is read in 64 KB pieces into one growing buffer.
    BYTE chunk[65536];
    DWORD got = 0;
    bool ok = true;
    while ((ok = ReadFile(file, chunk, sizeof chunk, &got, nullptr) != FALSE) && got > 0)
        bytes.insert(bytes.end(), chunk, chunk + got);
    CloseHandle(file);
    // On a read error the tree and the kept entries are left untouched.
    if (!ok) {
        CBackManager::LogDebug(_T("%s, %d: Read selection %s failed."), u"" __FILE__, __LINE__, lpszPath);
        return FALSE;
    }
    // Loading replaces the selection: every check and every kept entry is cleared first.
    SetAllStates(kStateUnchecked);
    m_missing.clear();
    CString folder;
    CString line;
    auto flush = [&]() {
        if (line.IsEmpty())
            return;
        int first = 0;
        // Byte order marks at the start of a line are dropped. Empty lines, which appear between
        // CR and LF, and '#' lines are skipped.
        while (first < line.GetLength() && line[first] == 0xFEFF)
            ++first;
        CString text = line.Mid(first);
        line.Empty();
        if (text.IsEmpty() || text[0] == _T('#'))
            return;
        TCHAR type = 0;
        int depth = 0;
        // Only depth-1 lines name selected items. Depth-2 'D' lines only set the folder used by
        // the file lines that follow.
        if (ParseSelectionLine(text, folder, type, depth) && depth == 1 && !ApplySelectionPath(text)) {
            // Kept as it was written, so that writing the selection again gives the same lines.
            SelectionEntry entry{type, CString(), text};
            if (type == _T('F')) {
                const bool joined = folder.IsEmpty() || folder[folder.GetLength() - 1] != _T('\\');
                entry.strFolder = folder;
                // For folder "C:\Docs" and text "C:\Docs\a.txt", the name starts after the 7
                // folder characters plus one for the backslash, giving "a.txt". A folder ending in
                // a backslash adds nothing for the separator.
                entry.strName = text.Mid(folder.GetLength() + (joined ? 1 : 0));
            }
            if (std::find(m_missing.begin(), m_missing.end(), entry) == m_missing.end())
                m_missing.push_back(entry);
        }
    };
    // Bytes are paired low byte first. A lone trailing byte is ignored, and either CR or LF ends a
    // line.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const TCHAR c = static_cast<TCHAR>(bytes[i] | (bytes[i + 1] << 8));
        if (c == _T('\r') || c == _T('\n'))
            flush();
        else
            line += c;
    }
    flush();
    // Returns TRUE even when no line could be applied, since those lines are kept in m_missing.
    if (HTREEITEM hRoot = GetRootItem()) {
        SelectItem(hRoot);
        EnsureVisible(hRoot);
    }
    NotifyCheckChanged();
    return TRUE;
}

void CShellTreeCtrl::ExpandForSelection(HTREEITEM hItem) {
    // Children are loaded only for an item that has none yet, so a branch already loaded is
    // neither rebuilt nor loses its checks.
    if (GetChildItem(hItem))
        return;
    BeginExpand(hItem);
    EndExpand(hItem);
}

// One trailing backslash is removed first. The part up to the first colon picks the top-level
// item. A drive path such as "C:\..." must match both the label and the ID list's path. A path
// starting with "Disk " matches by label prefix, and any other path matches the agent's data
// folder name.
BOOL CShellTreeCtrl::ApplySelectionPath(CString strPath) {
    CBackManager* pManager = CBackManager::Get();
    HTREEITEM hRoot = GetRootItem();
    if (!pManager || !hRoot)
        return FALSE;
    if (!strPath.IsEmpty() && strPath[strPath.GetLength() - 1] == _T('\\'))
        strPath = strPath.Left(strPath.GetLength() - 1);
    const int colon = strPath.Find(_T(':'));
    // Not a path any tree writes: there is nothing to find or to keep.
    if (colon < 0)
        return TRUE;
    HTREEITEM hMatch = nullptr;
    for (HTREEITEM h = GetChildItem(hRoot); h && !hMatch; h = GetNextSiblingItem(h)) {
        if (strPath.GetLength() > 1 && strPath[1] == _T(':')) {
            // Such a path was written under the drive's own item, whose label is the drive. Another agent's item
            // may stand for the same folder (the profile, where C: is the user's home), but it writes its paths
            // under its own label, so a check made under the drive comes back under the drive.
            CString label;
            if (!pManager->HasShellContextMenu(this, h) || !pManager->GetItemLabel(this, h, label) ||
                label.CompareNoCase(strPath.Left(colon + 1)) != 0)
                continue;
            CItemIDList list(pManager->GetItemIDList(this, h));
            if (WithoutTrailingBackslash(list.GetPath()).CompareNoCase(strPath.Left(colon + 1)) == 0)
                hMatch = h;
        } else if (strPath.Left(5) != _T("Disk ")) {
            if (pManager->GetDataFolderName(this, h) == strPath.Left(colon))
                hMatch = h;
        } else {
            CString label;
            if (pManager->GetItemLabel(this, h, label) && label.Left(colon) == strPath.Left(colon))
                hMatch = h;
        }
    }
    if (!hMatch)
        return FALSE;
    // A fixed item counts as applied and is left as it is.
    if (GetCheckState(hMatch) == kStateFixed)
        return TRUE;
    // For example, "C:\" trims to "C:", whose colon is the last character, so the whole drive is
    // checked.
    if (colon == strPath.GetLength() - 1) {
        CheckBranch(hMatch, kStateChecked);
        return TRUE;
    }
    // The rest after the drive (or the agent's label) and its backslash, one component at a time.
    CString rest = strPath.Mid(colon + 1);
    if (!rest.IsEmpty() && rest[0] == _T('\\'))
        rest = rest.Mid(1);
    std::vector<CString> parts;
    int start = 0;
    for (int slash = rest.Find(_T('\\')); slash >= 0; slash = rest.Find(_T('\\'), start)) {
        parts.push_back(rest.Mid(start, slash - start));
        start = slash + 1;
    }
    parts.push_back(rest.Mid(start));
    HTREEITEM hCurrent = hMatch;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        ExpandForSelection(hCurrent);
        HTREEITEM hNext = nullptr;
        for (HTREEITEM h = GetChildItem(hCurrent); h; h = GetNextSiblingItem(h))
            if (GetItemText(h) == parts[i]) {
                hNext = h;
                break;
            }
        if (!hNext)
            return FALSE;
        hCurrent = hNext;
    }
    ExpandForSelection(hCurrent);
    for (HTREEITEM h = GetChildItem(hCurrent); h; h = GetNextSiblingItem(h)) {
        CString name;
        TCHAR type = 0;
        // The last part is matched by the manager's item name, falling back to the display text
        // when no name is given.
        if (!pManager->GetItemName(this, h, name, type) || name.IsEmpty())
            name = GetItemText(h);
        if (name == parts.back()) {
            if (GetCheckState(h) != kStateFixed)
                CheckBranch(h, kStateChecked);
            return TRUE;
        }
    }
    return FALSE;
}
