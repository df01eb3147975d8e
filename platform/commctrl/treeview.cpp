// The tree-view control: its window procedure, which hands each message to the control's state.

#include "platform/commctrl/treeview_internal.h"

#include "platform/base/errors.h"
#include "platform/base/strings.h"
#include "platform/commctrl/imagelist.h"
#include "platform/gdi/wingdi.h"
#include "platform/ui/scrollbar.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace platform::ui::controls {

namespace {

// A colour as TVM_SETBKCOLOR and TVM_GETBKCOLOR answer it: -1 for the default.
LRESULT ColorAnswer(COLORREF color) {
    // CLR_DEFAULT is answered as -1 and any other colour as itself, so a set message hands back
    // the previous colour the same way the matching get message reports it.
    return static_cast<LRESULT>(color == CLR_DEFAULT ? static_cast<COLORREF>(-1) : color);
}

} // namespace

void TreeView::Destroying() {
    // This runs at WM_DESTROY, while the window still exists, so each TVN_DELETEITEM still reaches
    // the parent. The flag is raised first: while it is set, Delete of a single item (for example,
    // from a handler) does not choose a neighbour to take the selection.
    destroying = true;
    Delete(TVI_ROOT);
}

void TreeView::DropOwnImages() {
    // The state list is destroyed only when ownStateList is set. The normal list is never
    // destroyed here.
    if (ownStateList && stateList)
        ImageList_Destroy(stateList);
}

void TreeView::SetRedraw(bool on) {
    redraw = on;
    // changedWhileHeld records that something changed while drawing was held. Letting go repaints
    // the whole client area once, and only if something changed.
    if (redraw && changedWhileHeld) {
        changedWhileHeld = false;
        InvalidateRect(hwnd, nullptr, TRUE);
    }
}

LRESULT TreeView::ItemState(HTREEITEM h, UINT mask) {
    TvItem* item = Find(h);
    // An unknown handle answers 0, the same as an item that has none of the masked bits set.
    return item ? static_cast<LRESULT>(item->state & mask) : 0;
}

BOOL TreeView::SelectAs(UINT code, HTREEITEM h) {
    TvItem* item = Find(h);
    // A null handle passes this check: for the caret it clears the selection, and for the drop
    // target it clears the highlight. A non-null handle that names no item fails.
    if (h && !item)
        return FALSE;
    switch (code) {
    case TVGN_CARET:
        return Select(item, TVC_UNKNOWN);
    case TVGN_DROPHILITE:
        // At most one item carries TVIS_DROPHILITED: the old target loses the bit before the new
        // one gets it.
        if (dropHilite)
            dropHilite->state &= ~TVIS_DROPHILITED;
        dropHilite = item;
        if (item)
            item->state |= TVIS_DROPHILITED;
        Invalidate();
        return TRUE;
    case TVGN_FIRSTVISIBLE: {
        if (!item)
            return FALSE;
        // EnsureVisible runs first. If RowOf then still finds no row for the item, the request
        // fails and topIndex is left alone.
        EnsureVisible(item);
        const int row = RowOf(item);
        if (row < 0)
            return FALSE;
        topIndex = row;
        ClampTop();
        Invalidate();
        return TRUE;
    }
    default:
        return FALSE;
    }
}

BOOL TreeView::EnsureVisible(HTREEITEM h) {
    TvItem* item = Find(h);
    return item ? EnsureVisible(item) : FALSE;
}

BOOL TreeView::SortChildren(HTREEITEM h, bool recurse) {
    TvItem* parent = FindOrRoot(h);
    if (!parent)
        return FALSE;
    // This compares texts ignoring case. TextOf asks the parent for any text given on request, so
    // each comparison involving such an item sends TVN_GETDISPINFOW.
    SortLevel(parent, recurse,
              [this](TvItem* a, TvItem* b) { return lstrcmpiW(TextOf(a).c_str(), TextOf(b).c_str()); });
    return TRUE;
}

BOOL TreeView::SortChildren(const TVSORTCB* sort, bool recurse) {
    if (!sort || !sort->lpfnCompare)
        return FALSE;
    TvItem* parent = FindOrRoot(sort->hParent);
    if (!parent)
        return FALSE;
    // The record is copied so that the comparison never reads the caller's structure after this
    // call. The callback receives both items' lParam values and the caller's lParam.
    const TVSORTCB cb = *sort;
    SortLevel(parent, recurse, [cb](TvItem* a, TvItem* b) { return cb.lpfnCompare(a->param, b->param, cb.lParam); });
    return TRUE;
}

HIMAGELIST TreeView::ImageList(WPARAM which) const {
    // Any value other than TVSIL_NORMAL and TVSIL_STATE answers null.
    return which == TVSIL_NORMAL ? normal : which == TVSIL_STATE ? stateList : nullptr;
}

void TreeView::SetIndent(int value) {
    // A negative indent is stored as 0.
    indent = std::max(value, 0);
    Invalidate();
}

int TreeView::SetItemHeight(WPARAM height) {
    // RowHeight is read before itemHeight changes, so the message answers with the height that was
    // in effect before the change.
    const int old = RowHeight();
    // The low word is read as signed, so 0xFFFF gives -1, which keeps the height coming from the
    // image lists. Any other value below 1 becomes 1: 20 stays 20, while 0 and -5 both give 1.
    const int h = static_cast<int>(static_cast<SHORT>(LOWORD(height)));
    itemHeight = h == -1 ? -1 : std::max(1, h);
    Invalidate();
    return old;
}

LRESULT CALLBACK TreeViewProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // The state is made on WM_NCCREATE. Before that, and after WM_NCDESTROY frees it, StateOf
    // finds none and every message goes to DefWindowProcW.
    if (msg == WM_NCCREATE) {
        TreeView* tv = CreateState<TreeView>(hwnd);
        tv->hwnd = hwnd;
        // The scroll-bar hook looks the state up by window each time it runs, so it does nothing
        // once the state is gone.
        SetScrollSync(hwnd, [](HWND h) {
            if (TreeView* t = StateOf<TreeView>(h))
                t->SyncScrollBars();
        });
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
    TreeView* tv = StateOf<TreeView>(hwnd);
    if (!tv)
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    // Most tree messages carry an item handle in lParam, so it is read once here. Messages that
    // use lParam for something else cast it themselves.
    const auto handle = reinterpret_cast<HTREEITEM>(lParam);
    switch (msg) {
    case WM_CREATE:
    case WM_STYLECHANGED:
        // The check-box images are checked again on every style change, since TVS_CHECKBOXES can
        // be turned on after creation.
        tv->EnsureCheckBoxImages();
        return 0;
    case WM_DESTROY:
        tv->Destroying();
        return 0;
    case WM_NCDESTROY:
        tv->DropOwnImages();
        // The images are released first, while the state that records who owns them still exists.
        DestroyState<TreeView>(hwnd);
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    case WM_GETDLGCODE:
        // Arrow keys and characters reach the tree instead of being taken by the dialog for moving
        // focus.
        return kDlgcWantArrows | kDlgcWantChars;
    case WM_PAINT:
    case WM_PRINTCLIENT:
        tv->Paint(wParam);
        return 0;
    case WM_ERASEBKGND:
        return 1; // painting fills the background
    case WM_SETREDRAW:
        tv->SetRedraw(wParam != 0);
        // DefWindowProcW still sees WM_SETREDRAW after the control has noted the new setting.
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    case WM_SETFONT:
        tv->font = reinterpret_cast<HFONT>(wParam);
        return 0;
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(tv->font);
    case WM_SIZE:
        tv->Resized();
        return 0;
    case WM_HSCROLL:
        tv->ScrollHorizontally(wParam);
        return 0;
    case WM_VSCROLL:
        tv->ScrollVertically(wParam);
        return 0;
    case WM_MOUSEWHEEL:
        // DefWindowProcW passes an unused wheel message on to the parent window.
        if (!tv->Wheel(wParam))
            return DefWindowProcW(hwnd, msg, wParam, lParam);
        return 0;
    case WM_LBUTTONDOWN:
        tv->ButtonDown(lParam, false, false);
        return 0;
    case WM_LBUTTONDBLCLK:
        tv->ButtonDown(lParam, false, true);
        return 0;
    case WM_RBUTTONDOWN:
        tv->ButtonDown(lParam, true, false);
        return 0;
    case WM_KEYDOWN:
        tv->KeyDown(wParam);
        return 0;
    case WM_SETFOCUS:
        NotifySimple(hwnd, NM_SETFOCUS);
        return 0;
    case WM_KILLFOCUS:
        NotifySimple(hwnd, NM_KILLFOCUS);
        return 0;

    case TVM_INSERTITEMW:
        return reinterpret_cast<LRESULT>(tv->Insert(reinterpret_cast<const TVINSERTSTRUCTW*>(lParam)));
    case TVM_DELETEITEM:
        return tv->Delete(handle);
    case TVM_GETITEMW:
        return tv->GetItem(reinterpret_cast<TVITEMW*>(lParam));
    case TVM_SETITEMW:
        return tv->SetItem(reinterpret_cast<const TVITEMW*>(lParam));
    case TVM_GETITEMSTATE:
        // This message carries the item in wParam and the mask in lParam, the reverse of most tree
        // messages.
        return tv->ItemState(reinterpret_cast<HTREEITEM>(wParam), static_cast<UINT>(lParam));
    case TVM_GETNEXTITEM:
        return reinterpret_cast<LRESULT>(tv->Next(static_cast<UINT>(wParam), handle));
    case TVM_GETCOUNT:
        // The hidden root is not in the table, so this counts every item the owner inserted.
        return static_cast<LRESULT>(tv->items.size());
    case TVM_EXPAND:
        // This uses Find, not FindOrRoot, so null and TVI_ROOT fail in Expand. A request by
        // message passes user as false, so expanding a branch that was expanded before sends no
        // notices.
        return tv->Expand(tv->Find(handle), static_cast<UINT>(wParam), false);
    case TVM_SELECTITEM:
        // Only the low byte selects which kind of selection is made.
        return tv->SelectAs(static_cast<UINT>(wParam & 0xFF), handle);
    case TVM_ENSUREVISIBLE:
        return tv->EnsureVisible(handle);
    case TVM_GETITEMRECT:
        return tv->ItemRect(static_cast<BOOL>(wParam), reinterpret_cast<RECT*>(lParam));
    case TVM_HITTEST:
        return reinterpret_cast<LRESULT>(tv->HitTest(reinterpret_cast<TVHITTESTINFO*>(lParam)));
    case TVM_SORTCHILDREN:
        return tv->SortChildren(handle, wParam != 0);
    case TVM_SORTCHILDRENCB:
        return tv->SortChildren(reinterpret_cast<const TVSORTCB*>(lParam), wParam != 0);
    case TVM_SETIMAGELIST:
        return reinterpret_cast<LRESULT>(tv->SetImageList(wParam, reinterpret_cast<HIMAGELIST>(lParam)));
    case TVM_GETIMAGELIST:
        return reinterpret_cast<LRESULT>(tv->ImageList(wParam));
    case TVM_GETINDENT:
        return tv->indent;
    case TVM_SETINDENT:
        tv->SetIndent(static_cast<int>(wParam));
        return 0;
    case TVM_GETVISIBLECOUNT:
        return tv->VisibleCount();
    case TVM_SETITEMHEIGHT:
        return tv->SetItemHeight(wParam);
    case TVM_GETITEMHEIGHT:
        return tv->RowHeight();
    case TVM_SETBKCOLOR:
        // std::exchange stores the new colour and returns the old one as the answer.
        return ColorAnswer(std::exchange(tv->bk, static_cast<COLORREF>(lParam)));
    case TVM_GETBKCOLOR:
        return ColorAnswer(tv->bk);
    case TVM_SETTEXTCOLOR:
        return ColorAnswer(std::exchange(tv->textColor, static_cast<COLORREF>(lParam)));
    case TVM_GETTEXTCOLOR:
        return ColorAnswer(tv->textColor);
    case TVM_SETLINECOLOR:
        // The line colour is answered exactly as stored, CLR_DEFAULT included, without the -1
        // mapping.
        return static_cast<LRESULT>(std::exchange(tv->lineColor, static_cast<COLORREF>(lParam)));
    case TVM_GETLINECOLOR:
        return static_cast<LRESULT>(tv->lineColor);
    case TVM_GETEDITCONTROL:
    case TVM_EDITLABELW:
        return 0;
    case TVM_ENDEDITLABELNOW:
        return FALSE;
    default:
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}

void RegisterTreeView() {
    // CS_DBLCLKS is what lets WM_LBUTTONDBLCLK reach the window procedure.
    RegisterControlClass(WC_TREEVIEWW, TreeViewProc, CS_DBLCLKS);
}

} // namespace platform::ui::controls
