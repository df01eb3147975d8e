// The folder browser's tree dialog: the namespace from the caller's root (or My Computer) down, each folder's
// subfolders listed when it is first opened, the caller's callback told of each selection.
#include "platform/shell/browse_tree.h"

#include "platform/base/ui_language.h"
#include "platform/commctrl/treeview.h"
#include "platform/fs/files.h"
#include "platform/shell/fileinfo.h"
#include "platform/shell/shell_internal.h"
#include "platform/shell/shellfolder.h"
#include "platform/shell/specialfolders.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog_internal.h"

#include <memory>
#include <string>

namespace platform::shell {

namespace {

using platform::LayerString;
using platform::LayerText;

// The ids Windows gives the folder browser's title and status texts, which callers look for.
constexpr int kTitleId = 0x3742, kStatusId = 0x3743, kTreeId = 0x3741;

// Lets std::unique_ptr release an item id list with ILFree, so the root and the lists made from
// paths are freed on every return path.
struct ListDeleter {
    void operator()(ITEMIDLIST* p) const { ILFree(p); }
};
using List = std::unique_ptr<ITEMIDLIST, ListDeleter>;

// State shared by ChooseFolderInTree and TreeProc. The dialog gets its address as the
// WM_INITDIALOG parameter and keeps it in DWLP_USER, so it must live until the modal loop ends; it
// does, as a local of ChooseFolderInTree.
struct FolderTree {
    const platform::ui::PromptInfo* info = nullptr;
    const BROWSEINFOW* bi = nullptr;
    // Owned by this struct. Build gives the tree a clone of it, and the tree frees that clone on
    // TVN_DELETEITEM, so the two are freed separately.
    List root;
    HWND dialog = nullptr;
    HWND tree = nullptr;
    // Filled only when OK finds a file-system path for the selection; left empty,
    // ChooseFolderInTree answers IDCANCEL.
    std::u16string chosen;
};

// Virtual folders such as My Computer have no file-system path and give an empty string, which is
// what keeps OK disabled for them.
std::u16string PathOf(PCIDLIST_ABSOLUTE list) {
    WCHAR path[MAX_PATH * 4] = {};
    if (!list || !SHGetPathFromIDListEx(list, path, MAX_PATH * 4, 0))
        return {};
    return path;
}

// The new absolute list belongs to the caller (SelectPath and BFFM_SETEXPANDED wrap it in List);
// null when the path cannot be turned into items.
PIDLIST_ABSOLUTE ListOfPath(const std::u16string& path) {
    if (auto items = ItemsOfPath(path, nullptr))
        return MakeList(*items);
    return nullptr;
}

// The list still belongs to the tree, so the pointer stays valid only until that item is deleted;
// null for a null item or a failed read.
PCIDLIST_ABSOLUTE ListOfItem(HWND tree, HTREEITEM item) {
    TVITEMW tv{};
    tv.mask = TVIF_HANDLE | TVIF_PARAM;
    tv.hItem = item;
    if (!item || !TreeView_GetItem(tree, &tv))
        return nullptr;
    return reinterpret_cast<PCIDLIST_ABSOLUTE>(tv.lParam);
}

// The shell folder of an absolute list (the desktop for the empty one); null when it cannot be bound.
IShellFolder* FolderOf(PCIDLIST_ABSOLUTE list) {
    // For the empty list the desktop reference itself is returned, so the caller's one Release
    // balances it; otherwise it is released here after binding.
    IShellFolder* desktop = nullptr;
    if (FAILED(SHGetDesktopFolder(&desktop)))
        return nullptr;
    if (ILIsEmpty(list))
        return desktop;
    IShellFolder* folder = nullptr;
    if (FAILED(desktop->BindToObject(list, nullptr, IID_IShellFolder, reinterpret_cast<void**>(&folder))))
        folder = nullptr;
    desktop->Release();
    return folder;
}

// SHGDN_INFOLDER gives the name relative to the parent, not a full path. The child is passed to
// StrRetToBufW so a STRRET that points into the id can be read. Empty on failure.
std::u16string NameIn(IShellFolder* folder, PCUITEMID_CHILD child) {
    STRRET name{};
    WCHAR text[MAX_PATH] = {};
    if (FAILED(folder->GetDisplayNameOf(child, SHGDN_INFOLDER, &name)) ||
        FAILED(StrRetToBufW(&name, child, text, MAX_PATH)))
        return {};
    return text;
}

// Adds an item for a folder; the tree owns the list from then on (TVN_DELETEITEM frees it).
HTREEITEM Insert(FolderTree& t, HTREEITEM parent, PIDLIST_ABSOLUTE list, const std::u16string& name, bool children) {
    // SHGFI_PIDL makes SHGetFileInfoW read the list itself in place of a path. If the call fails,
    // file stays zeroed and the item shows image 0.
    SHFILEINFOW file{};
    SHGetFileInfoW(reinterpret_cast<LPCWSTR>(list), 0, &file, sizeof file,
                   SHGFI_PIDL | SHGFI_SYSICONINDEX | SHGFI_SMALLICON);
    TVINSERTSTRUCTW insert{};
    insert.hParent = parent;
    insert.hInsertAfter = TVI_LAST;
    insert.item.mask = TVIF_TEXT | TVIF_PARAM | TVIF_CHILDREN | TVIF_IMAGE | TVIF_SELECTEDIMAGE;
    insert.item.pszText = const_cast<LPWSTR>(name.c_str());
    // A value of 1 draws an expand button before the subfolders are known; Fill clears it when
    // none turn up.
    insert.item.cChildren = children ? 1 : 0;
    insert.item.iImage = insert.item.iSelectedImage = file.iIcon;
    insert.item.lParam = reinterpret_cast<LPARAM>(list);
    // No TVN_DELETEITEM will come for an item that was never inserted, so the list is freed here.
    // Either way the caller must not use the list after this call.
    HTREEITEM item = TreeView_InsertItem(t.tree, &insert);
    if (!item)
        ILFree(list);
    return item;
}

// Lists a folder's subfolders under its item, once: the file-system ones and those that lead to some (the drives
// of My Computer), in the folder's own order. An item with none loses its button.
void Fill(FolderTree& t, HTREEITEM item) {
    // Any child means the item was filled already. This lets Fill run on every expand and on each
    // step of SelectList without adding duplicates.
    if (TreeView_GetChild(t.tree, item))
        return;
    const PCIDLIST_ABSOLUTE list = ListOfItem(t.tree, item);
    // With no list or no bound folder the enumeration is skipped, and the item loses its button
    // below.
    IShellFolder* folder = list ? FolderOf(list) : nullptr;
    IEnumIDList* children = nullptr;
    if (folder && SUCCEEDED(folder->EnumObjects(t.dialog, SHCONTF_FOLDERS, &children)) && children) {
        PITEMID_CHILD child = nullptr;
        while (children->Next(1, &child, nullptr) == S_OK) {
            // GetAttributesOf reads this mask as the bits asked for and writes back the ones that
            // hold, so it is reset for each child.
            SFGAOF attributes = SFGAO_FOLDER | SFGAO_HASSUBFOLDER | SFGAO_FILESYSTEM | SFGAO_FILESYSANCESTOR;
            PCUITEMID_CHILD one[] = {child};
            // A drive under My Computer counts as a file-system ancestor and is kept; a virtual
            // folder that has neither bit is skipped.
            if (SUCCEEDED(folder->GetAttributesOf(1, one, &attributes)) && (attributes & SFGAO_FOLDER) &&
                (attributes & (SFGAO_FILESYSTEM | SFGAO_FILESYSANCESTOR)))
                Insert(t, item, ILCombine(list, child), NameIn(folder, child), attributes & SFGAO_HASSUBFOLDER);
            ILFree(child);
        }
        children->Release();
    }
    if (folder)
        folder->Release();
    // Nothing was inserted (empty, unreadable or only virtual subfolders), so cChildren is cleared
    // and the button goes away.
    if (!TreeView_GetChild(t.tree, item)) {
        TVITEMW tv{};
        tv.mask = TVIF_HANDLE | TVIF_CHILDREN;
        tv.hItem = item;
        tv.cChildren = 0;
        TreeView_SetItem(t.tree, &tv);
    }
}

// Opens the tree down to a folder and selects it; false when it does not lie below the root.
bool SelectList(FolderTree& t, PCIDLIST_ABSOLUTE target) {
    // Walks down one level at a time. At each item it fills and expands only when that item lies
    // above the target, so only the branches on the way are listed.
    HTREEITEM item = TreeView_GetRoot(t.tree);
    while (item) {
        const PCIDLIST_ABSOLUTE list = ListOfItem(t.tree, item);
        if (ILIsEqual(list, target)) {
            TreeView_SelectItem(t.tree, item);
            TreeView_EnsureVisible(t.tree, item);
            return true;
        }
        HTREEITEM next = nullptr;
        // With FALSE, ILIsParent accepts any ancestor, not only the immediate parent.
        if (ILIsParent(list, target, FALSE)) {
            Fill(t, item);
            TreeView_Expand(t.tree, item, TVE_EXPAND);
            next = TreeView_GetChild(t.tree, item);
            // Looks among the children for the target or an ancestor of it. If none matches, next
            // stays null and the walk ends false; this happens for a file, or for a folder Fill
            // skipped.
            while (next && !ILIsEqual(ListOfItem(t.tree, next), target) &&
                   !ILIsParent(ListOfItem(t.tree, next), target, FALSE))
                next = TreeView_GetNextSibling(t.tree, next);
        }
        item = next;
    }
    return false;
}

bool SelectPath(FolderTree& t, const std::u16string& path) {
    // An empty path gives no list and false, so Build falls back to selecting the root.
    List target(path.empty() ? nullptr : ListOfPath(path));
    return target && SelectList(t, target.get());
}

// Passes the caller's own lParam along, and does nothing when no callback was given.
void Callback(FolderTree& t, UINT message, LPARAM lParam) {
    if (t.bi->lpfn)
        t.bi->lpfn(t.dialog, message, lParam, t.bi->lParam);
}

void Build(FolderTree& t) {
    // Dialog units. With BIF_STATUSTEXT the status line sits at y 32, so the tree starts at 46
    // rather than 34 and is 214-46 = 168 units tall. MapDialogRect turns the units into pixels.
    RECT area{8, (t.bi->ulFlags & BIF_STATUSTEXT) ? 46 : 34, 232, 214};
    MapDialogRect(t.dialog, &area);
    t.tree = CreateWindowExW(0, WC_TREEVIEWW, u"",
                             WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP | TVS_HASBUTTONS | TVS_HASLINES |
                                 TVS_LINESATROOT | TVS_SHOWSELALWAYS | TVS_DISABLEDRAGDROP,
                             area.left, area.top, area.right - area.left, area.bottom - area.top, t.dialog,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(kTreeId)), nullptr, nullptr);
    // Gives the tree the dialog's font, so it matches the template's 8-point face.
    SendMessageW(t.tree, WM_SETFONT, SendMessageW(t.dialog, WM_GETFONT, 0, 0), FALSE);
    // Below the title, before the buttons in the tab order.
    SetWindowPos(t.tree, GetDlgItem(t.dialog, (t.bi->ulFlags & BIF_STATUSTEXT) ? kStatusId : kTitleId), 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    SHFILEINFOW file{};
    // Asking by attributes for a directory's small icon returns the handle of the small system
    // image list, which holds the indexes Insert stores.
    auto images =
        reinterpret_cast<HIMAGELIST>(SHGetFileInfoW(u"C:\\", FILE_ATTRIBUTE_DIRECTORY, &file, sizeof file,
                                                    SHGFI_SYSICONINDEX | SHGFI_SMALLICON | SHGFI_USEFILEATTRIBUTES));
    if (images)
        TreeView_SetImageList(t.tree, images, TVSIL_NORMAL);

    // The root: its name in the folder that holds it.
    std::u16string name;
    IShellFolder* parent = nullptr;
    PCUITEMID_CHILD last = nullptr;
    // last points inside t.root and is not freed; only the parent folder is released.
    if (SUCCEEDED(SHBindToParent(t.root.get(), IID_IShellFolder, reinterpret_cast<void**>(&parent), &last))) {
        name = NameIn(parent, last);
        parent->Release();
    }
    // The tree gets a clone because it frees its lists itself. It is marked with children before
    // Fill runs, so the button stays only if Fill finds some.
    HTREEITEM root = Insert(t, TVI_ROOT, ILClone(t.root.get()), name, true);
    Fill(t, root);
    TreeView_Expand(t.tree, root, TVE_EXPAND);
    // The caller's starting folder is opened and selected when it lies below the root; otherwise
    // the root is selected.
    if (!SelectPath(t, t.info->selection))
        TreeView_SelectItem(t.tree, root);
    SetFocus(t.tree);
}

INT_PTR CALLBACK TreeProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    // DWLP_USER stays zero until WM_INITDIALOG stores the state, so any earlier message is turned
    // away by the check below.
    auto* t = reinterpret_cast<FolderTree*>(GetWindowLongPtrW(dialog, DWLP_USER));
    if (msg == WM_INITDIALOG) {
        SetWindowLongPtrW(dialog, DWLP_USER, lParam);
        t = reinterpret_cast<FolderTree*>(lParam);
        t->dialog = dialog;
        Build(*t);
        Callback(*t, BFFM_INITIALIZED, 0);
        // FALSE keeps the focus Build put on the tree, instead of letting the dialog move it to
        // the first control.
        return FALSE; // the focus is on the tree
    }
    if (!t)
        return FALSE;
    switch (msg) {
    case BFFM_SETSELECTIONW:
        // A nonzero wParam means lParam is a path string; zero means it is an absolute list. A
        // null path becomes empty, which selects nothing.
        if (wParam)
            SelectPath(*t, lParam ? reinterpret_cast<LPCWSTR>(lParam) : u"");
        else if (lParam)
            SelectList(*t, reinterpret_cast<PCIDLIST_ABSOLUTE>(lParam));
        return TRUE;
    case BFFM_SETEXPANDED: {
        // Same wParam rule. Both forms end up as a list owned by target, so the caller's list is
        // cloned and target is freed when the case ends.
        List target(wParam ? (lParam ? ListOfPath(reinterpret_cast<LPCWSTR>(lParam)) : nullptr)
                           : ILClone(reinterpret_cast<PCIDLIST_ABSOLUTE>(lParam)));
        // SelectList has just selected the target, so the current selection is the item that gets
        // filled and expanded.
        if (target && SelectList(*t, target.get())) {
            HTREEITEM item = TreeView_GetSelection(t->tree);
            Fill(*t, item);
            TreeView_Expand(t->tree, item, TVE_EXPAND);
        }
        return TRUE;
    }
    case BFFM_SETSTATUSTEXTW:
        SetDlgItemTextW(dialog, kStatusId, lParam ? reinterpret_cast<LPCWSTR>(lParam) : u"");
        return TRUE;
    case BFFM_ENABLEOK:
        EnableWindow(GetDlgItem(dialog, IDOK), lParam ? TRUE : FALSE);
        return TRUE;
    case BFFM_SETOKTEXT:
        SetDlgItemTextW(dialog, IDOK, lParam ? reinterpret_cast<LPCWSTR>(lParam) : u"");
        return TRUE;
    case WM_NOTIFY: {
        const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
        // Notifications from other controls are left to the default handling.
        if (!hdr || hdr->hwndFrom != t->tree)
            return FALSE;
        const auto* nm = reinterpret_cast<const NMTREEVIEWW*>(lParam);
        // The action is masked to its low bits so flags such as TVE_EXPANDPARTIAL do not hide a
        // collapse; every other action fills the item first.
        if (hdr->code == TVN_ITEMEXPANDINGW && (nm->action & 0x3) != TVE_COLLAPSE) {
            Fill(*t, nm->itemNew.hItem);
        } else if (hdr->code == TVN_DELETEITEMW) {
            // Each item's lParam is the list Insert handed over. Freeing it on deletion, including
            // when the dialog is destroyed, balances Insert.
            ILFree(reinterpret_cast<PIDLIST_ABSOLUTE>(nm->itemOld.lParam));
        } else if (hdr->code == TVN_SELCHANGEDW) {
            // Only a folder of the file system can be chosen.
            const PCIDLIST_ABSOLUTE list = ListOfItem(t->tree, nm->itemNew.hItem);
            // Enabled only when the new selection has a file-system path.
            EnableWindow(GetDlgItem(dialog, IDOK), PathOf(list).empty() ? FALSE : TRUE);
            // The callback gets the tree's own list, valid only while that item exists.
            Callback(*t, BFFM_SELCHANGED, reinterpret_cast<LPARAM>(list));
        }
        return TRUE;
    }
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK) {
            // The path is read again rather than trusting the button state, because BFFM_ENABLEOK
            // can enable OK on a virtual folder; with an empty path the dialog stays open.
            t->chosen = PathOf(ListOfItem(t->tree, TreeView_GetSelection(t->tree)));
            if (!t->chosen.empty())
                EndDialog(dialog, IDOK);
        } else if (LOWORD(wParam) == IDCANCEL) {
            EndDialog(dialog, IDCANCEL);
        }
        return TRUE;
    default:
        return FALSE;
    }
}

// Lays out, in dialog units, a centered 240x240 box: the prompt text at the top, a status line
// only with BIF_STATUSTEXT, and OK and Cancel at the bottom. Build adds the tree itself at run
// time.
platform::res::DialogTemplate TreeTemplate(const platform::ui::PromptInfo& info, UINT flags) {
    using platform::ui::AddTemplateItem;
    platform::res::DialogTemplate t;
    t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_CENTER;
    t.caption = LayerString(LayerText::BrowseForFolder);
    t.pointSize = 8;
    t.fontName = u"MS Shell Dlg";
    t.cx = 240;
    t.cy = 240;
    AddTemplateItem(t, 0x82, info.text, kTitleId, SS_LEFT | SS_NOPREFIX, 8, 6, 224, 24);
    if (flags & BIF_STATUSTEXT)
        AddTemplateItem(t, 0x82, info.status, kStatusId, SS_LEFT | SS_NOPREFIX | SS_PATHELLIPSIS, 8, 32, 224, 10);
    AddTemplateItem(t, 0x80, LayerString(LayerText::Ok), IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP, 120, 220, 54,
                    14);
    AddTemplateItem(t, 0x80, LayerString(LayerText::Cancel), IDCANCEL, BS_PUSHBUTTON | WS_TABSTOP, 178, 220, 54, 14);
    return t;
}

} // namespace

platform::ui::PromptReply ChooseFolderInTree(const platform::ui::PromptInfo& info, const BROWSEINFOW& bi) {
    // Makes the tree view class available before Build creates WC_TREEVIEWW.
    InitCommonControls();
    FolderTree t;
    t.info = &info;
    t.bi = &bi;
    // The caller's root is cloned so t.root can own it; with no root, My Computer is used. If
    // neither gives a list, the answer is IDCANCEL and no dialog is shown.
    PIDLIST_ABSOLUTE root = bi.pidlRoot ? ILClone(bi.pidlRoot) : nullptr;
    if (!root && FAILED(SHGetSpecialFolderLocation(nullptr, CSIDL_DRIVES, &root)))
        root = nullptr;
    if (!root)
        return platform::ui::PromptReply(IDCANCEL);
    t.root.reset(root);
    // The dialog is owned by the top-level window of the caller's owner, and that same window is
    // passed to the modal loop.
    HWND owner = info.owner ? GetAncestor(info.owner, GA_ROOT) : nullptr;
    HWND dialog = platform::ui::CreateDialogFromTemplate(nullptr, TreeTemplate(info, bi.ulFlags), owner, TreeProc,
                                                         reinterpret_cast<LPARAM>(&t));
    if (!dialog)
        return platform::ui::PromptReply(IDCANCEL);
    ShowWindow(dialog, SW_SHOWNORMAL);
    // Any ending but IDOK, and IDOK without a path, is reported as a cancel.
    if (platform::ui::RunDialogModal(dialog, owner) != IDOK || t.chosen.empty())
        return platform::ui::PromptReply(IDCANCEL);
    return platform::ui::PromptReply::Path(t.chosen);
}

} // namespace platform::shell
