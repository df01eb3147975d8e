// The list view's layout and scrolling: the header, where rows and cells lie, and what the scroll bar is told.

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

// Rows start at the top unless the list is in report view without LVS_NOCOLUMNHEADER.
int ListView::HeaderBottom() const {
    return (Style() & LVS_NOCOLUMNHEADER) || (Style() & LVS_TYPEMASK) != LVS_REPORT ? 0 : HeaderHeight();
}

// At least kRowHeight, raised to the height of the small or state images when they are taller.
int ListView::RowHeight() const {
    int h = kRowHeight, cx = 0, cy = 0;
    if (small && ImageList_GetIconSize(small, &cx, &cy))
        h = std::max(h, cy);
    if (stateList && ImageList_GetIconSize(stateList, &cx, &cy))
        h = std::max(h, cy);
    return h;
}

int ListView::PerPage() const {
    RECT rc{};
    GetClientRect(hwnd, &rc);
    // Counts whole rows below the header, never fewer than 1. For example, a 100-pixel client with
    // a 20-pixel header and 16-pixel rows gives 80 / 16 = 5.
    return std::max(1, (static_cast<int>(rc.bottom) - HeaderBottom()) / RowHeight());
}

int ListView::ClientWidth() const {
    RECT rc{};
    GetClientRect(hwnd, &rc);
    return static_cast<int>(rc.right);
}

int ListView::StateWidth() const {
    int cx = 0, cy = 0;
    return stateList && ImageList_GetIconSize(stateList, &cx, &cy) ? cx : 0;
}

int ListView::IconsWidth() const {
    int cx = 0, cy = 0;
    return StateWidth() + (small && ImageList_GetIconSize(small, &cx, &cy) ? cx : 0);
}

// Sums the header's widths for the columns before the index, asking the header once per column.
int ListView::ColumnLeft(int index) {
    int x = 0;
    for (int i = 0; i < index; ++i)
        x += ColumnWidth(i);
    return x;
}

BOOL ListView::ItemRect(int index, RECT* rc) {
    if (!rc || !Valid(index))
        return FALSE;
    // The caller chooses which part to measure through rc->left, as an LVIR_ code.
    const int code = rc->left;
    // Rows above topIndex get tops above the header. With a 20-pixel header, 16-pixel rows and
    // topIndex 3, row 5 starts at 52.
    const int top = HeaderBottom() + (index - topIndex) * RowHeight();
    const int bottom = top + RowHeight();
    const int firstRight = ColumnCount() ? ColumnWidth(0) : TotalWidth();
    int cx = 0, cy = 0;
    const int iconLeft = StateWidth();
    const int iconRight = iconLeft + (small && ImageList_GetIconSize(small, &cx, &cy) ? cx : 0);
    switch (code) {
    case LVIR_BOUNDS:
        *rc = RECT{0, top, std::max(TotalWidth(), firstRight), bottom};
        break;
    case LVIR_ICON:
        *rc = RECT{iconLeft, top, iconRight, bottom};
        break;
    case LVIR_LABEL:
        *rc = RECT{iconRight, top, firstRight, bottom};
        break;
    case LVIR_SELECTBOUNDS:
        *rc = RECT{iconLeft, top, (exStyle & LVS_EX_FULLROWSELECT) ? TotalWidth() : firstRight, bottom};
        break;
    default:
        return FALSE;
    }
    // In the client area: left of the columns scrolled out of view.
    OffsetRect(rc, -xOffset, 0);
    return TRUE;
}

// A point outside the rows area only sets the direction flags and returns -1.
int ListView::HitTest(LVHITTESTINFO* info, bool subItems) {
    if (!info)
        return -1;
    RECT client{};
    GetClientRect(hwnd, &client);
    const POINT pt = info->pt;
    info->flags = 0;
    info->iItem = -1;
    info->iSubItem = 0;
    if (pt.y < HeaderBottom())
        info->flags |= LVHT_ABOVE;
    else if (pt.y >= client.bottom)
        info->flags |= LVHT_BELOW;
    if (pt.x < 0)
        info->flags |= LVHT_TOLEFT;
    else if (pt.x >= client.right)
        info->flags |= LVHT_TORIGHT;
    if (info->flags)
        return -1;
    // With a 20-pixel header, 16-pixel rows and topIndex 3, y = 45 gives 3 + 25 / 16 = 4.
    const int row = topIndex + (pt.y - HeaderBottom()) / RowHeight();
    if (!Valid(row)) {
        info->flags = LVHT_NOWHERE;
        return -1;
    }
    // Across the columns, as far as they are scrolled.
    const int across = pt.x + xOffset;
    int column = -1;
    for (int c = 0, x = 0; c < ColumnCount(); ++c) {
        const int w = ColumnWidth(c);
        if (across >= x && across < x + w) {
            column = c;
            break;
        }
        x += w;
    }
    int cx = 0, cy = 0;
    const int stateRight = StateWidth();
    const int iconRight = stateRight + (small && ImageList_GetIconSize(small, &cx, &cy) ? cx : 0);
    // The state icon counts only when the row has a state image; otherwise the point falls through
    // to the icon or the label.
    if (column == 0 || ColumnCount() == 0) {
        if (across < stateRight && (items[static_cast<size_t>(row)].state & LVIS_STATEIMAGEMASK))
            info->flags = LVHT_ONITEMSTATEICON;
        else if (across < iconRight)
            info->flags = LVHT_ONITEMICON;
        else
            info->flags = LVHT_ONITEMLABEL;
    } else if (column > 0 && (subItems || (exStyle & LVS_EX_FULLROWSELECT))) {
        info->flags = LVHT_ONITEMLABEL;
    } else {
        info->flags = LVHT_NOWHERE;
        return subItems ? (info->iItem = -1) : -1;
    }
    info->iItem = row;
    // iSubItem is filled only when sub-items are asked for.
    if (subItems && column >= 0)
        info->iSubItem = columns[static_cast<size_t>(column)].subItem;
    return row;
}

void ListView::SyncScrollBars() {
    if (Style() & LVS_NOSCROLL)
        return;
    const bool report = (Style() & LVS_TYPEMASK) == LVS_REPORT;
    // The second pass catches a page or client width changed because a scroll bar appeared or
    // vanished; when nothing changed, the loop returns early.
    for (int pass = 0; pass < 2; ++pass) {
        const std::array<int, 6> now{Count(), PerPage(), topIndex, report ? TotalWidth() : 0, ClientWidth(), xOffset};
        if (now == scrollShown)
            return;
        scrollShown = now;
        ShowScrollNumbers(hwnd, SB_VERT, now[0], now[1], now[2]);
        if (report)
            ShowScrollNumbers(hwnd, SB_HORZ, now[3], now[4], now[5]);
        // Showing or hiding a scroll bar changes the client area, and so the page.
        ClampTop();
        ClampOffset();
        LayoutHeader();
    }
}

// Scrolls by the least amount needed: row 12, with topIndex 0 and a page of 10, sets topIndex to
// 3.
BOOL ListView::EnsureVisible(int index) {
    if (!Valid(index))
        return FALSE;
    if (index < topIndex)
        topIndex = index;
    else if (index >= topIndex + PerPage())
        topIndex = index - PerPage() + 1;
    InvalidateRect(hwnd, nullptr, TRUE);
    return TRUE;
}

void ListView::Scroll(WPARAM wParam) {
    // An empty result means the scroll message left the position unchanged.
    const std::optional<int> to = ScrollTarget(hwnd, SB_VERT, wParam, topIndex, 1, PerPage(), Count());
    if (!to)
        return;
    topIndex = *to;
    ClampTop();
    InvalidateRect(hwnd, nullptr, TRUE);
}

bool ListView::Wheel(WPARAM wParam) {
    // Returns false so that the parent can scroll instead.
    if (Count() <= PerPage())
        return false;
    const int before = topIndex;
    // Partial wheel steps carry over in wheelRemainder until they add up to whole rows.
    topIndex += WheelRows(wParam, PerPage(), wheelRemainder);
    ClampTop();
    if (topIndex != before)
        InvalidateRect(hwnd, nullptr, TRUE);
    return true;
}

void ListView::LayoutHeader() {
    if (!header)
        return;
    RECT rc{};
    GetClientRect(hwnd, &rc);
    const bool shown = HeaderBottom() > 0;
    // The header moves with the columns when they are scrolled sideways.
    SetWindowPos(header, nullptr, -xOffset, 0, rc.right + xOffset, HeaderHeight(),
                 SWP_NOZORDER | SWP_NOACTIVATE | (shown ? SWP_SHOWWINDOW : SWP_HIDEWINDOW));
}

void ListView::ScrollHorizontally(WPARAM wParam) {
    const std::optional<int> to =
        ScrollTarget(hwnd, SB_HORZ, wParam, xOffset, kCharWidth, std::max(1, ClientWidth()), TotalWidth());
    if (!to)
        return;
    xOffset = *to;
    ClampOffset();
    LayoutHeader();
    InvalidateRect(hwnd, nullptr, TRUE);
}

BOOL ListView::SubItemRect(int index, RECT* rc) {
    // The column to measure arrives in rc->top. With no columns, column 0 is still allowed.
    if (!rc || !Valid(index) || rc->top < 0 || rc->top >= std::max(ColumnCount(), 1))
        return FALSE;
    const int column = rc->top;
    RECT row{};
    row.left = LVIR_BOUNDS;
    ItemRect(index, &row);
    const int left = ColumnLeft(column) - xOffset;
    *rc = RECT{left, row.top, column == 0 ? TotalWidth() - xOffset : left + ColumnWidth(column), row.bottom};
    return TRUE;
}

void ListView::Resized() {
    ClampTop();
    ClampOffset();
    LayoutHeader();
}

void ListView::ScrollBy(int dy) {
    // Division truncates toward zero: 40 pixels with 16-pixel rows scroll 2 rows, and -40 scroll
    // back 2.
    topIndex += dy / RowHeight();
    ClampTop();
}

} // namespace platform::ui::controls
