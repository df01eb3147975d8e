// The list view's mouse and keyboard input.

#include "platform/commctrl/listview_internal.h"

#include "platform/base/strings.h"
#include "platform/commctrl/imagelist.h"
#include "platform/gdi/wingdi.h"
#include "platform/ui/scrollbar.h"

#include <algorithm>
#include <numeric>
#include <optional>
#include <utility>

namespace platform::ui::controls {

// Flips the check box between state image 2 (checked) and 1; any other state image, including
// none, becomes 2. It goes through ChangeState, so the parent can refuse the change. The index is
// not bounds-checked.
void ListView::ToggleCheck(int index) {
    const UINT s = items[static_cast<size_t>(index)].state & LVIS_STATEIMAGEMASK;
    ChangeState(index, INDEXTOSTATEIMAGEMASK(s == INDEXTOSTATEIMAGEMASK(2) ? 1 : 2), LVIS_STATEIMAGEMASK);
}

// Clears every other selected row one by one through ChangeState, so each row sends its own change
// notifications. It then selects and focuses the given row; -1, or any invalid index, only clears
// the selection and leaves the focus where it was.
void ListView::SelectOnly(int index) {
    for (int i = 0; i < Count(); ++i)
        if (i != index && (items[static_cast<size_t>(i)].state & LVIS_SELECTED))
            ChangeState(i, 0, LVIS_SELECTED);
    if (Valid(index))
        ChangeState(index, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
}

void ListView::Button(LPARAM lParam, WPARAM keys, bool right, bool doubleClick) {
    SetFocus(hwnd);
    LVHITTESTINFO hit{};
    hit.pt = PointFromLParam(lParam);
    // Passing true makes the hit test fill iSubItem with the sub-item that the clicked column
    // shows.
    const int index = HitTest(&hit, true);
    if (right) {
        // A right click on a row that is already selected keeps a multiple selection intact; only
        // an unselected row replaces it.
        if (index >= 0 && !(items[static_cast<size_t>(index)].state & LVIS_SELECTED))
            SelectOnly(index);
        // When the parent returns 0 for NM_RCLICK, the list raises its own WM_CONTEXTMENU at the
        // click point, given in screen coordinates.
        if (NotifyActivate(NM_RCLICK, index, hit.iSubItem, hit.pt) == 0) {
            POINT screen = hit.pt;
            ClientToScreen(hwnd, &screen);
            SendMessageW(hwnd, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(hwnd), MAKELPARAM(screen.x, screen.y));
        }
        return;
    }
    if (doubleClick) {
        NotifyActivate(NM_DBLCLK, index, hit.iSubItem, hit.pt);
        if (index >= 0)
            NotifyActivate(LVN_ITEMACTIVATE, index, hit.iSubItem, hit.pt);
        return;
    }
    // A click on a check box toggles it and leaves the selection unchanged.
    if (index >= 0 && (hit.flags & LVHT_ONITEMSTATEICON) && (exStyle & LVS_EX_CHECKBOXES)) {
        ToggleCheck(index);
    } else if (index >= 0) {
        // Control-click flips this row's selected bit and focuses it. Single-selection lists fall
        // through to SelectOnly instead.
        if ((keys & MK_CONTROL) && !(Style() & LVS_SINGLESEL))
            ChangeState(index, (items[static_cast<size_t>(index)].state ^ LVIS_SELECTED) | LVIS_FOCUSED,
                        LVIS_SELECTED | LVIS_FOCUSED);
        else
            SelectOnly(index);
    } else {
        // A click below the rows or outside any column deselects everything.
        SelectOnly(-1);
    }
    NotifyActivate(NM_CLICK, index, hit.iSubItem, hit.pt);
}

void ListView::Key(WPARAM key) {
    NMLVKEYDOWN nm{};
    nm.wVKey = static_cast<WORD>(key);
    // LVN_KEYDOWN goes out for every key, even on an empty list; its answer is ignored.
    Notify(hwnd, nm.hdr, LVN_KEYDOWN);
    if (items.empty())
        return;
    // With no focused row, focus is -1: Down gives min(0, Count-1) = 0, and Up gives max(-2, 0) =
    // 0.
    const int focus = NextItem(-1, LVNI_FOCUSED);
    int target = -1;
    switch (static_cast<int>(key)) {
    case VK_DOWN:
        target = std::min(focus + 1, Count() - 1);
        break;
    case VK_UP:
        target = std::max(focus - 1, 0);
        break;
    case VK_HOME:
        target = 0;
        break;
    case VK_END:
        target = Count() - 1;
        break;
    case VK_NEXT:
        // With focus 3, a page of 10 rows and 8 rows, Page Down lands on min(13, 7) = 7, the last
        // row.
        target = std::min(std::max(focus, 0) + PerPage(), Count() - 1);
        break;
    case VK_PRIOR:
        target = std::max(focus - PerPage(), 0);
        break;
    case VK_SPACE:
        if (focus >= 0 && (exStyle & LVS_EX_CHECKBOXES))
            ToggleCheck(focus);
        return;
    case VK_RETURN:
        NotifySimple(hwnd, NM_RETURN);
        if (focus >= 0)
            NotifyActivate(LVN_ITEMACTIVATE, focus, 0, POINT{});
        return;
    default:
        return;
    }
    // The target becomes the only selected row and the focused one, and is scrolled into view.
    SelectOnly(target);
    EnsureVisible(target);
}

} // namespace platform::ui::controls
