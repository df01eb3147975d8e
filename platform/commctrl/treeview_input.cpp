// The tree view's mouse and keyboard input.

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

void TreeView::ToggleStateImage(TvItem* item) {
    const UINT count = StateImageCount();
    // This steps to the next state image and wraps to 1, since index 0 means no image. With three
    // images, 1 goes to 2, and 2 goes to 3, which is not below the count and so wraps to 1. With
    // fewer than two images the index is always 1.
    UINT index = STATEIMAGEMASKTOINDEX(item->state) + 1;
    if (count < 2 || index >= count)
        index = 1;
    item->state = (item->state & ~TVIS_STATEIMAGEMASK) | INDEXTOSTATEIMAGEMASK(index);
    Invalidate();
}

void TreeView::ButtonDown(LPARAM lParam, bool right, bool doubleClick) {
    SetFocus(hwnd);
    TVHITTESTINFO hit{};
    hit.pt = PointFromLParam(lParam);
    HitTest(&hit);
    TvItem* item = Find(hit.hItem);
    if (right) {
        // A nonzero NM_RCLICK answer means the parent handled the click. Otherwise WM_CONTEXTMENU
        // goes to the tree itself, with the point in screen coordinates.
        if (NotifySimple(hwnd, NM_RCLICK) == 0) {
            POINT screen = hit.pt;
            ClientToScreen(hwnd, &screen);
            SendMessageW(hwnd, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(hwnd), MAKELPARAM(screen.x, screen.y));
        }
        return;
    }
    if (doubleClick) {
        if (NotifySimple(hwnd, NM_DBLCLK) == 0 && item && (hit.flags & (TVHT_ONITEMLABEL | TVHT_ONITEMICON)))
            Expand(item, TVE_TOGGLE, true);
        return;
    }
    if (item && (hit.flags & TVHT_ONITEMBUTTON)) {
        Expand(item, TVE_TOGGLE, true);
        return;
    }
    if (item && (hit.flags & TVHT_ONITEMSTATEICON)) {
        // The NM_CLICK handler may delete the item. The check box toggles only if the handle still
        // names the same record and the parent answered 0.
        if (NotifySimple(hwnd, NM_CLICK) == 0 && (Style() & TVS_CHECKBOXES) && Find(hit.hItem) == item)
            ToggleStateImage(item);
        return;
    }
    const bool fullRow = (Style() & TVS_FULLROWSELECT) && (hit.flags & TVHT_ONITEMRIGHT);
    if (item && ((hit.flags & (TVHT_ONITEMLABEL | TVHT_ONITEMICON)) || fullRow))
        Select(item, TVC_BYMOUSE);
    // Every click that reaches here, even one on empty space, sends NM_CLICK after any selection
    // change.
    NotifySimple(hwnd, NM_CLICK);
}

void TreeView::KeyDown(WPARAM key) {
    NMTVKEYDOWN nm{};
    nm.wVKey = static_cast<WORD>(key);
    // The caret is read after TVN_KEYDOWN, whose answer is not used, so a handler's selection
    // change is taken into account.
    Notify(hwnd, nm.hdr, TVN_KEYDOWN);
    auto vis = VisibleItems();
    if (vis.empty())
        return;
    TvItem* cur = caret;
    auto it = cur ? std::find(vis.begin(), vis.end(), cur) : vis.end();
    // row is -1 when there is no caret or the caret is not visible. In that case Down and Up both
    // select the first row.
    const int row = it == vis.end() ? -1 : static_cast<int>(it - vis.begin());
    auto selectRow = [&](int r) {
        // Moves stop at either end. With five rows and the caret on the last, Down asks for row 5
        // and gets row 4, which is the caret, and Select accepts it at once.
        r = std::clamp(r, 0, static_cast<int>(vis.size()) - 1);
        Select(vis[static_cast<size_t>(r)], TVC_BYKEYBOARD);
    };
    switch (static_cast<int>(key)) {
    case VK_DOWN:
        selectRow(row + 1);
        break;
    case VK_UP:
        selectRow(row < 0 ? 0 : row - 1);
        break;
    case VK_HOME:
        selectRow(0);
        break;
    case VK_END:
        selectRow(static_cast<int>(vis.size()) - 1);
        break;
    case VK_LEFT:
        if (cur && (cur->state & TVIS_EXPANDED))
            Expand(cur, TVE_COLLAPSE, true);
        else if (cur && cur->parent != &root)
            Select(cur->parent, TVC_BYKEYBOARD);
        break;
    case VK_RIGHT:
        if (cur && !(cur->state & TVIS_EXPANDED))
            Expand(cur, TVE_EXPAND, true);
        else if (cur && !cur->children.empty())
            Select(cur->children.front(), TVC_BYKEYBOARD);
        break;
    case kVkAdd:
        if (cur)
            Expand(cur, TVE_EXPAND, true);
        break;
    case kVkSubtract:
        if (cur)
            Expand(cur, TVE_COLLAPSE, true);
        break;
    case VK_SPACE:
        if (cur && (Style() & TVS_CHECKBOXES))
            ToggleStateImage(cur);
        break;
    case VK_RETURN:
        NotifySimple(hwnd, NM_RETURN);
        break;
    default:
        break;
    }
}

} // namespace platform::ui::controls
