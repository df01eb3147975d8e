// Painting the tree view, and the image lists it draws from.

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

// Paints the rows from `topIndex` down until the client area is full, with the same `Layout` that
// hit tests use, so clicks land on what is drawn. Each row draws its expand box, state image,
// normal or selected image and label. The caret's highlight shows only with focus or
// `TVS_SHOWSELALWAYS`, while the drop target's highlight always shows. The rest keeps the state
// image list, either the check box list the control makes itself or one the caller gives, and
// frees the control's own list when it is replaced.
void TreeView::Paint(WPARAM wParam) {
    ControlPaint paint(hwnd, wParam);
    HDC dc = paint.dc();
    if (!dc)
        return;
    paint.UseFont(font);
    RECT client{};
    GetClientRect(hwnd, &client);
    FillColor(dc, client, ColorOr(bk, COLOR_WINDOW));
    const auto vis = VisibleItems();
    const int h = RowHeight();
    const bool showSelection = (Style() & TVS_SHOWSELALWAYS) || GetFocus() == hwnd;
    for (int row = topIndex; row < static_cast<int>(vis.size()); ++row) {
        const int top = (row - topIndex) * h;
        if (top >= client.bottom)
            break;
        TvItem* item = vis[static_cast<size_t>(row)];
        const Parts p = Layout(item);
        if (p.hasButton && HasButton(item)) {
            // A 9 x 9 box with a minus, and a plus when collapsed.
            const int cx = p.buttonLeft + indent / 2, cy = top + h / 2;
            // A pen is made for each row and deleted only after the old pen and brush are selected
            // back, since the pen is still selected until then.
            HPEN pen = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNSHADOW));
            HGDIOBJ oldPen = SelectObject(dc, pen);
            HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
            // The right and bottom edges are exclusive, so cx - 4 to cx + 5 draws a 9-pixel box.
            Rectangle(dc, cx - 4, cy - 4, cx + 5, cy + 5);
            SelectObject(dc, GetStockObject(BLACK_PEN));
            MoveToEx(dc, cx - 2, cy, nullptr);
            LineTo(dc, cx + 3, cy);
            // The vertical stroke, drawn only when collapsed, turns the minus into a plus.
            if (!(item->state & TVIS_EXPANDED)) {
                MoveToEx(dc, cx, cy - 2, nullptr);
                LineTo(dc, cx, cy + 3);
            }
            SelectObject(dc, oldBrush);
            SelectObject(dc, oldPen);
            DeleteObject(pen);
        }
        int cx = 0, cy = 0;
        const UINT stateIndex = STATEIMAGEMASKTOINDEX(item->state);
        // State index 0 means no state image, so nothing is drawn.
        if (stateList && stateIndex && ImageList_GetIconSize(stateList, &cx, &cy))
            ImageList_Draw(stateList, static_cast<int>(stateIndex), dc, p.stateLeft, top + (h - cy) / 2,
                           ILD_TRANSPARENT);
        if (normal && ImageList_GetIconSize(normal, &cx, &cy)) {
            TVITEMW tv{};
            tv.mask = TVIF_IMAGE | TVIF_SELECTEDIMAGE;
            tv.hItem = item->handle;
            // The images are read through `GetItem`, as an outside caller would read them, rather
            // than from the item's fields.
            GetItem(&tv);
            const int image = (item->state & TVIS_SELECTED) ? tv.iSelectedImage : tv.iImage;
            // A negative image index draws nothing.
            if (image >= 0)
                ImageList_Draw(normal, image, dc, p.iconLeft, top + (h - cy) / 2, ILD_TRANSPARENT);
        }
        const RECT label{p.labelLeft, top, p.labelRight, top + h};
        const bool selected = (item == caret && showSelection) || item == dropHilite;
        if (selected)
            FillColor(dc, label, GetSysColor(COLOR_HIGHLIGHT));
        DrawLabel(dc, TextOf(item), label,
                  selected ? GetSysColor(COLOR_HIGHLIGHTTEXT) : ColorOr(textColor, COLOR_WINDOWTEXT));
    }
}

// `ownStateList` marks the list as the control's to destroy.
void TreeView::EnsureCheckBoxImages() {
    if ((Style() & TVS_CHECKBOXES) && !stateList) {
        stateList = CreateCheckBoxImages();
        ownStateList = true;
    }
}

HIMAGELIST TreeView::SetImageList(WPARAM which, HIMAGELIST list) {
    HIMAGELIST old = nullptr;
    if (which == TVSIL_NORMAL) {
        old = normal;
        normal = list;
    } else if (which == TVSIL_STATE) {
        old = stateList;
        // The control's own list is destroyed when another takes its place, and NULL is returned,
        // so the caller never gets a freed list. Passing the same list again keeps it.
        if (ownStateList && old && old != list) {
            ImageList_Destroy(old);
            old = nullptr;
        }
        ownStateList = false;
        stateList = list;
    }
    Invalidate();
    return old;
}

} // namespace platform::ui::controls
