// Painting the list view, with its extended styles and the image lists it draws from.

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

// Fills the whole client area first, then draws the rows from topIndex downward and stops at the
// first row whose top is at or below the client bottom. For each row it draws the state image,
// then the small image, then one cell per column. Gridlines come last so they lie over any
// highlight.
void ListView::Paint(WPARAM wParam) {
    ControlPaint paint(hwnd, wParam);
    HDC dc = paint.dc();
    if (!dc)
        return;
    paint.UseFont(font);
    RECT client{};
    GetClientRect(hwnd, &client);
    FillColor(dc, client, ColorOr(bk, COLOR_WINDOW));
    const int h = RowHeight();
    const int headerBottom = HeaderBottom();
    // The rows are drawn across the columns, as far as they are scrolled sideways.
    OffsetViewportOrgEx(dc, -xOffset, 0, nullptr);
    // A selected row is shown as selected only while the list has the focus, unless
    // LVS_SHOWSELALWAYS is set.
    const bool showSelection = (Style() & LVS_SHOWSELALWAYS) || GetFocus() == hwnd;
    const int columnCount = std::max(ColumnCount(), 1);
    std::vector<int> lefts, widths;
    for (int c = 0; c < ColumnCount(); ++c) {
        lefts.push_back(ColumnLeft(c));
        widths.push_back(ColumnWidth(c));
    }
    if (lefts.empty()) {
        lefts.push_back(0);
        widths.push_back(client.right);
    }
    // cx and cy are shared by both image lists and hold whatever size the last query returned.
    int cx = 0, cy = 0;
    for (int row = topIndex; row < Count(); ++row) {
        // Rows sit directly below the header, one RowHeight apart. For example, with headerBottom
        // 20, h 16 and topIndex 2, row 4 starts at 20 + 2 * 16 = 52.
        const int top = headerBottom + (row - topIndex) * h;
        if (top >= client.bottom)
            break;
        const LvItem& item = items[static_cast<size_t>(row)];
        const bool selected = (item.state & LVIS_SELECTED) && showSelection;
        int x = 0;
        // The state image index sits in the four bits from bit 12, so INDEXTOSTATEIMAGEMASK(1)
        // reads back as 1.
        const UINT stateIndex = (item.state & LVIS_STATEIMAGEMASK) >> 12;
        // The state image's width is reserved even when the index is 0 and nothing is drawn, so
        // labels line up across checked, unchecked and image-less rows.
        if (stateList && ImageList_GetIconSize(stateList, &cx, &cy)) {
            if (stateIndex)
                ImageList_Draw(stateList, static_cast<int>(stateIndex), dc, x, top + (h - cy) / 2, ILD_TRANSPARENT);
            x += cx;
        }
        if (small && ImageList_GetIconSize(small, &cx, &cy)) {
            ImageList_Draw(small, item.image, dc, x, top + (h - cy) / 2, ILD_TRANSPARENT);
            x += cx;
        }
        for (int c = 0; c < columnCount; ++c) {
            // Only the first cell starts after the images. Every cell ends at its own column's
            // right edge.
            const int left = c == 0 ? x : lefts[static_cast<size_t>(c)];
            const RECT cell{left, top, lefts[static_cast<size_t>(c)] + widths[static_cast<size_t>(c)], top + h};
            // Without LVS_EX_FULLROWSELECT only the first column of a selected row is highlighted.
            const bool highlight = selected && (c == 0 || (exStyle & LVS_EX_FULLROWSELECT));
            if (highlight)
                FillColor(dc, cell, GetSysColor(COLOR_HIGHLIGHT));
            const int sub = c < ColumnCount() ? columns[static_cast<size_t>(c)].subItem : 0;
            HDITEMW hd{};
            hd.mask = HDI_FORMAT;
            SendMessageW(header, HDM_GETITEMW, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(&hd));
            const UINT align = (hd.fmt & HDF_JUSTIFYMASK) == HDF_CENTER  ? DT_CENTER
                               : (hd.fmt & HDF_JUSTIFYMASK) == HDF_RIGHT ? DT_RIGHT
                                                                         : 0;
            // The first column is always drawn left-aligned. The other columns take their
            // alignment from the header item's justify bits.
            DrawLabel(dc, Text(row, sub), cell,
                      highlight ? GetSysColor(COLOR_HIGHLIGHTTEXT) : ColorOr(textColor, COLOR_WINDOWTEXT),
                      c == 0 ? 0 : align);
        }
        // The horizontal gridline is the last pixel row of each row and spans the total column
        // width.
        if (exStyle & LVS_EX_GRIDLINES)
            FillColor(dc, RECT{0, top + h - 1, TotalWidth(), top + h}, GetSysColor(COLOR_3DLIGHT));
    }
    // Vertical gridlines are drawn only for real columns, on the last pixel of each one, from the
    // header bottom to the client bottom.
    if (exStyle & LVS_EX_GRIDLINES)
        for (int c = 0; c < ColumnCount(); ++c) {
            const int right = lefts[static_cast<size_t>(c)] + widths[static_cast<size_t>(c)] - 1;
            FillColor(dc, RECT{right, headerBottom, right + 1, client.bottom}, GetSysColor(COLOR_3DLIGHT));
        }
}

// Returns the previous extended style. Turning LVS_EX_CHECKBOXES on or off also manages the state
// image list and every item's state image bits.
DWORD ListView::SetExStyle(DWORD mask, DWORD style) {
    const DWORD old = exStyle;
    // A mask of 0 means that every bit is taken from style.
    if (mask == 0)
        mask = 0xFFFFFFFFu;
    // Bits outside the mask are kept. For example, old 0x5 with mask 0x4 and style 0 gives 0x1.
    exStyle = (exStyle & ~mask) | (style & mask);
    const bool had = old & LVS_EX_CHECKBOXES, has = exStyle & LVS_EX_CHECKBOXES;
    // When check boxes turn on, a state list is made only if none was set. Items that already
    // carry a state image keep it, and the others get image 1, which is read as unchecked.
    if (has && !had) {
        if (!stateList) {
            stateList = CreateCheckBoxImages();
            // Marks the list as created here, so that turning check boxes off or replacing it
            // through SetImageList destroys it.
            ownStateList = true;
        }
        for (LvItem& item : items)
            if (!(item.state & LVIS_STATEIMAGEMASK))
                item.state |= INDEXTOSTATEIMAGEMASK(1);
    } else if (had && !has) {
        if (ownStateList && stateList)
            ImageList_Destroy(stateList);
        // The slot is emptied even when the list was set by the caller. Such a list is not
        // destroyed here, so the caller still owns it.
        stateList = nullptr;
        ownStateList = false;
        for (LvItem& item : items)
            item.state &= ~LVIS_STATEIMAGEMASK;
    }
    InvalidateRect(hwnd, nullptr, TRUE);
    return old;
}

// Returns the list that was previously in the slot. An unknown slot returns nullptr and causes no
// repaint.
HIMAGELIST ListView::SetImageList(int which, HIMAGELIST list) {
    HIMAGELIST old = nullptr;
    switch (which) {
    case LVSIL_NORMAL:
        old = normal;
        normal = list;
        break;
    case LVSIL_SMALL:
        old = small;
        small = list;
        break;
    case LVSIL_STATE:
        old = stateList;
        // A list this control created is destroyed when it is replaced by a different list, and
        // nullptr is returned in its place. Passing the same list again keeps it alive.
        if (ownStateList && old && old != list) {
            ImageList_Destroy(old);
            old = nullptr;
        }
        // Whatever list is now in the slot belongs to the caller.
        ownStateList = false;
        stateList = list;
        break;
    default:
        return nullptr;
    }
    InvalidateRect(hwnd, nullptr, TRUE);
    return old;
}

// An unknown slot yields nullptr.
HIMAGELIST ListView::ImageList(WPARAM which) const {
    return which == LVSIL_NORMAL ? normal : which == LVSIL_SMALL ? small : which == LVSIL_STATE ? stateList : nullptr;
}

} // namespace platform::ui::controls
