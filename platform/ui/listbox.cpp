// The "ListBox" class: a list of texts with item data, single or multiple selection.
#include "platform/ui/controls_internal.h"
#include "platform/ui/input.h"
#include "platform/ui/scrollbar.h"

#include <algorithm>

namespace platform::ui::stdctl {

namespace {

// State of one list box, made at WM_NCCREATE and freed at WM_NCDESTROY. current, caret and anchor
// are item indices or -1 and move with inserts and deletes: current is the single-selection item,
// caret the focus item, anchor the fixed end of an extended range.
struct ListData {
    ItemList list;
    int current = -1; // single selection
    int caret = -1;   // focus item (multiple selection)
    int anchor = -1;
    // First row shown, kept within 0..LastTop by ScrollTo, SyncBar and WM_SIZE.
    int top = 0;
    // Pixels per row; LB_SETITEMHEIGHT accepts 1 to 255.
    int itemHeight = 16;
    bool focused = false;
    bool scrollBar = false;       // made with WS_VSCROLL: the bar shows while the rows do not all fit
    bool disableNoScroll = false; // LBS_DISABLENOSCROLL: it stays, disabled, when they do
    // Wheel delta left over between WM_MOUSEWHEEL messages, handed to WheelRows each time.
    int wheelRemainder = 0;
};

bool Multi(HWND hwnd) {
    return (Style(hwnd) & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL)) != 0;
}

// Through INT_PTR a wParam of (WPARAM)-1 becomes -1 rather than a large value.
int Index(WPARAM wParam) {
    return static_cast<int>(static_cast<INT_PTR>(wParam));
}

// Parent notifications go only to lists made with LBS_NOTIFY.
void Notify(HWND hwnd, WORD code) {
    if (Style(hwnd) & LBS_NOTIFY)
        NotifyParent(hwnd, code);
}

void Redraw(HWND hwnd) {
    InvalidateRect(hwnd, nullptr, TRUE);
}

// The rows the client area shows whole (at least one).
int PageRows(HWND hwnd, const ListData& d) {
    RECT rc;
    GetClientRect(hwnd, &rc);
    // Partial rows do not count: a 100-pixel client area with 16-pixel rows shows 6.
    return std::max(1, static_cast<int>(rc.bottom) / d.itemHeight);
}

// The largest top that still fills the page: 10 items and 6 rows give 4; fewer items than rows
// give 0.
int LastTop(HWND hwnd, const ListData& d) {
    return std::max(0, static_cast<int>(d.list.items.size()) - PageRows(hwnd, d));
}

// Scrolls so that `top` is the first row shown, as far as the rows go.
void ScrollTo(HWND hwnd, ListData& d, int top) {
    top = std::clamp(top, 0, LastTop(hwnd, d));
    if (top == d.top)
        return;
    d.top = top;
    Redraw(hwnd);
}

// Scrolls as little as needed: with 6 rows, top 0 and index 8, top becomes 3 so rows 3 to 8 show.
// An invalid index such as -1 leaves it.
void EnsureVisible(HWND hwnd, ListData& d, int index) {
    if (!d.list.Valid(index))
        return;
    if (index < d.top)
        ScrollTo(hwnd, d, index);
    else if (index >= d.top + PageRows(hwnd, d))
        ScrollTo(hwnd, d, index - PageRows(hwnd, d) + 1);
}

// Tells the scroll bar what the list shows: the rows, the page and the first row. Showing or hiding the bar changes
// the client area, and so the page.
void SyncBar(HWND hwnd) {
    ListData* d = GetData<ListData>(hwnd);
    if (!d || !d->scrollBar)
        return;
    // The first SetScrollInfo may show or hide the bar; the second pass sets the range again with
    // the page and top of the new client area.
    for (int pass = 0; pass < 2; ++pass) {
        d->top = std::clamp(d->top, 0, LastTop(hwnd, *d));
        // Range 0..count-1 (0 for an empty list) with the page in rows, so the thumb position is
        // the top row.
        SCROLLINFO si{sizeof si,
                      SIF_RANGE | SIF_PAGE | SIF_POS | (d->disableNoScroll ? SIF_DISABLENOSCROLL : 0u),
                      0,
                      std::max(0, static_cast<int>(d->list.items.size()) - 1),
                      static_cast<UINT>(PageRows(hwnd, *d)),
                      d->top,
                      0};
        SetScrollInfo(hwnd, SB_VERT, &si, FALSE);
    }
}

// Every command ends in ScrollTo, which clamps; others such as SB_ENDSCROLL do nothing.
void Scroll(HWND hwnd, ListData& d, WPARAM command) {
    const int page = PageRows(hwnd, d);
    switch (LOWORD(command)) {
    case SB_LINEUP:
        ScrollTo(hwnd, d, d.top - 1);
        break;
    case SB_LINEDOWN:
        ScrollTo(hwnd, d, d.top + 1);
        break;
    case SB_PAGEUP:
        ScrollTo(hwnd, d, d.top - page);
        break;
    case SB_PAGEDOWN:
        ScrollTo(hwnd, d, d.top + page);
        break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION:
        ScrollTo(hwnd, d, ThumbPosition(hwnd, SB_VERT, command));
        break;
    case SB_TOP:
        ScrollTo(hwnd, d, 0);
        break;
    case SB_BOTTOM:
        ScrollTo(hwnd, d, LastTop(hwnd, d));
        break;
    default:
        break;
    }
}

// The item under a client point, from the signed y in the high word; -1 above or below the client
// area or below the last item.
int ItemAt(HWND hwnd, const ListData& d, LPARAM lParam) {
    const int y = static_cast<SHORT>(HIWORD(lParam));
    RECT rc;
    GetClientRect(hwnd, &rc);
    if (y < 0 || y >= rc.bottom)
        return -1;
    const int index = d.top + y / d.itemHeight;
    return d.list.Valid(index) ? index : -1;
}

int SelectedCount(const ListData& d) {
    int n = 0;
    for (const auto& item : d.list.items)
        n += item.selected ? 1 : 0;
    return n;
}

// The user clicked or moved to `index`.
void UserSelect(HWND hwnd, ListData& d, int index, bool toggle, bool range) {
    // LBS_NOSEL lists ignore user selection.
    if (!d.list.Valid(index) || (Style(hwnd) & LBS_NOSEL))
        return;
    if (!Multi(hwnd)) {
        // Selecting the current item again neither redraws nor notifies.
        if (index == d.current)
            return;
        d.current = d.caret = index;
        Redraw(hwnd);
        Notify(hwnd, LBN_SELCHANGE);
        return;
    }
    const bool extended = (Style(hwnd) & LBS_EXTENDEDSEL) != 0;
    auto& items = d.list.items;
    // LBS_MULTIPLESEL toggles on every click; extended lists toggle only with toggle (Ctrl). Shift
    // with an anchor selects the span between them and keeps the anchor: anchor 2 and index 5
    // select 2 to 5 and clear the rest. A plain click selects only index and makes it the anchor.
    if (!extended || toggle) {
        items[static_cast<size_t>(index)].selected = !items[static_cast<size_t>(index)].selected;
        d.anchor = index;
    } else if (range && d.anchor >= 0) {
        for (size_t i = 0; i < items.size(); ++i) {
            const int n = static_cast<int>(i);
            items[i].selected = n >= std::min(d.anchor, index) && n <= std::max(d.anchor, index);
        }
    } else {
        for (auto& item : items)
            item.selected = false;
        items[static_cast<size_t>(index)].selected = true;
        d.anchor = index;
    }
    d.caret = index;
    Redraw(hwnd);
    Notify(hwnd, LBN_SELCHANGE);
}

} // namespace

LRESULT CALLBACK ListBoxProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_NCCREATE) {
        // The scroll-bar flags come from the create style, and SetScrollSync registers SyncBar for
        // this window.
        ListData* d = CreateData<ListData>(hwnd);
        const auto style = static_cast<DWORD>(reinterpret_cast<const CREATESTRUCTW*>(lParam)->style);
        d->scrollBar = (style & WS_VSCROLL) != 0;
        d->disableNoScroll = (style & LBS_DISABLENOSCROLL) != 0;
        SetScrollSync(hwnd, SyncBar);
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
    ListData* d = GetData<ListData>(hwnd);
    if (msg == WM_NCDESTROY) {
        DestroyData<ListData>(hwnd);
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
    // Messages without data, such as those before WM_NCCREATE, go to DefWindowProcW.
    if (!d)
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    const DWORD style = Style(hwnd);
    ItemList& list = d->list;
    auto& items = list.items;
    const int count = static_cast<int>(items.size());
    LRESULT common = 0;
    // Font and paint messages go to the common handler first.
    if (paint::HandleFontAndPaint(hwnd, msg, wParam, lParam, common))
        return common;
    switch (msg) {
    case WM_GETDLGCODE:
        return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case LB_ADDSTRING:
    case LB_INSERTSTRING: {
        const auto* text = reinterpret_cast<LPCWSTR>(lParam);
        const int at = msg == LB_ADDSTRING ? -1 : Index(wParam);
        // LB_INSERTSTRING never sorts, even with LBS_SORT; a null text inserts an empty item, and
        // a negative index from Insert is LB_ERR.
        const int index = list.Insert(text ? text : u"", at, msg == LB_ADDSTRING && (style & LBS_SORT));
        if (index < 0)
            return LB_ERR;
        // Indices at or after the new item shift up: current 3 with an insert at 1 becomes 4.
        for (int* p : {&d->current, &d->caret, &d->anchor})
            if (*p >= index)
                ++*p;
        Redraw(hwnd);
        return index;
    }
    case LB_DELETESTRING: {
        const int index = Index(wParam);
        if (!list.Valid(index))
            return LB_ERR;
        items.erase(items.begin() + index);
        // Indices on the deleted item become -1 and later ones shift down; the count left is
        // returned.
        for (int* p : {&d->current, &d->caret, &d->anchor}) {
            if (*p == index)
                *p = -1;
            else if (*p > index)
                --*p;
        }
        Redraw(hwnd);
        return static_cast<LRESULT>(items.size());
    }
    case LB_RESETCONTENT:
        items.clear();
        d->current = d->caret = d->anchor = -1;
        d->top = 0;
        Redraw(hwnd);
        return 0;
    case LB_GETCOUNT:
        return count;
    case LB_GETTEXT: {
        const int index = Index(wParam);
        if (!list.Valid(index) || !lParam)
            return LB_ERR;
        return CopyOut(items[static_cast<size_t>(index)].text, lParam);
    }
    case LB_GETTEXTLEN: {
        const int index = Index(wParam);
        return list.Valid(index) ? static_cast<LRESULT>(items[static_cast<size_t>(index)].text.size()) : LB_ERR;
    }
    case LB_GETITEMDATA: {
        const int index = Index(wParam);
        return list.Valid(index) ? items[static_cast<size_t>(index)].data : LB_ERR;
    }
    case LB_SETITEMDATA: {
        const int index = Index(wParam);
        if (!list.Valid(index))
            return LB_ERR;
        items[static_cast<size_t>(index)].data = lParam;
        return LB_OKAY;
    }
    case LB_FINDSTRING:
    case LB_FINDSTRINGEXACT: {
        const auto* text = reinterpret_cast<LPCWSTR>(lParam);
        const int found = list.Find(Index(wParam), text ? text : u"", msg == LB_FINDSTRINGEXACT);
        return found < 0 ? LB_ERR : found;
    }
    // Single selection only: a non-exact Find from wParam sets current and caret, without
    // scrolling or notifying.
    case LB_SELECTSTRING: {
        if (Multi(hwnd))
            return LB_ERR;
        const auto* text = reinterpret_cast<LPCWSTR>(lParam);
        const int found = list.Find(Index(wParam), text ? text : u"", false);
        if (found < 0)
            return LB_ERR;
        d->current = d->caret = found;
        Redraw(hwnd);
        return found;
    }
    case LB_SETCURSEL: {
        if (Multi(hwnd))
            return LB_ERR;
        const int index = Index(wParam);
        // An invalid index such as -1 clears the selection but keeps the caret, and answers
        // LB_ERR.
        d->current = list.Valid(index) ? index : -1;
        if (d->current >= 0)
            d->caret = d->current;
        EnsureVisible(hwnd, *d, d->current);
        Redraw(hwnd);
        return list.Valid(index) ? index : LB_ERR;
    }
    case LB_GETCURSEL:
        // In multiple-selection lists the caret stands in for the current item.
        return Multi(hwnd) ? d->caret : d->current;
    case LB_SETSEL: {
        if (!Multi(hwnd))
            return LB_ERR;
        const int index = static_cast<int>(lParam);
        // lParam -1 sets or clears every item and leaves caret and anchor; a single item also
        // becomes caret and anchor.
        if (index == -1) {
            for (auto& item : items)
                item.selected = wParam != 0;
        } else if (list.Valid(index)) {
            items[static_cast<size_t>(index)].selected = wParam != 0;
            d->caret = d->anchor = index;
        } else {
            return LB_ERR;
        }
        Redraw(hwnd);
        return 0;
    }
    case LB_SELITEMRANGE: {
        if (!Multi(hwnd))
            return LB_ERR;
        // First and last come from the low and high words in either order; the span is cut at the
        // last item.
        const int first = LOWORD(lParam), last = HIWORD(lParam);
        for (int i = std::min(first, last); i <= std::max(first, last) && i < count; ++i)
            items[static_cast<size_t>(i)].selected = wParam != 0;
        Redraw(hwnd);
        return 0;
    }
    case LB_GETSEL: {
        const int index = Index(wParam);
        if (!list.Valid(index))
            return LB_ERR;
        return Multi(hwnd) ? (items[static_cast<size_t>(index)].selected ? 1 : 0) : (index == d->current ? 1 : 0);
    }
    case LB_GETSELCOUNT:
        return Multi(hwnd) ? SelectedCount(*d) : LB_ERR;
    case LB_GETSELITEMS: {
        if (!Multi(hwnd))
            return LB_ERR;
        auto* out = reinterpret_cast<int*>(lParam);
        int n = 0;
        // Writes at most wParam indices, in ascending order, into the caller's array.
        for (int i = 0; i < count && n < static_cast<int>(wParam); ++i)
            if (items[static_cast<size_t>(i)].selected)
                out[n++] = i;
        return n;
    }
    case LB_GETCARETINDEX:
        // With no caret the first item counts as the caret; an empty list gives LB_ERR.
        return d->caret >= 0 ? d->caret : (count ? 0 : LB_ERR);
    case LB_SETCARETINDEX: {
        const int index = Index(wParam);
        if (!list.Valid(index))
            return LB_ERR;
        d->caret = index;
        return LB_OKAY;
    }
    case LB_GETTOPINDEX:
        return d->top;
    case LB_SETTOPINDEX: {
        const int index = Index(wParam);
        // Index 0 is allowed on an empty list too; ScrollTo then clamps to the last full page.
        if (!list.Valid(index) && !(index == 0 && count == 0))
            return LB_ERR;
        ScrollTo(hwnd, *d, index);
        return LB_OKAY;
    }
    case LB_GETITEMHEIGHT:
        return d->itemHeight;
    case LB_SETITEMHEIGHT:
        if (lParam <= 0 || lParam > 255)
            return LB_ERR;
        d->itemHeight = static_cast<int>(lParam);
        Redraw(hwnd);
        return LB_OKAY;
    case LB_GETITEMRECT: {
        const int index = Index(wParam);
        if (!list.Valid(index) || !lParam)
            return LB_ERR;
        RECT rc;
        GetClientRect(hwnd, &rc);
        auto* out = reinterpret_cast<RECT*>(lParam);
        out->left = 0;
        out->right = rc.right;
        // Relative to the first row shown, so rows above it get negative coordinates: index 2 with
        // top 5 and 16-pixel rows gives top -48.
        out->top = (index - d->top) * d->itemHeight;
        out->bottom = out->top + d->itemHeight;
        return LB_OKAY;
    }
    case LB_ITEMFROMPOINT: {
        const int y = static_cast<SHORT>(HIWORD(lParam));
        RECT rc;
        GetClientRect(hwnd, &rc);
        // High word 1 marks a point outside the client area or below the last item, and the index
        // is then clamped to the last item (0 when empty): 3 items, 16-pixel rows, top 0 and y 100
        // give 6, clamped to 2, outside.
        int index = d->top + (y < 0 ? 0 : y / d->itemHeight);
        const bool outside = y < 0 || y >= rc.bottom || index >= count;
        if (index >= count)
            index = count ? count - 1 : 0;
        return MAKELONG(static_cast<WORD>(index), outside ? 1 : 0);
    }
    case WM_LBUTTONDOWN: {
        // A click takes the focus before selecting; Ctrl and Shift in wParam become toggle and
        // range.
        if (GetFocus() != hwnd)
            SetFocus(hwnd);
        const int index = ItemAt(hwnd, *d, lParam);
        if (index >= 0)
            UserSelect(hwnd, *d, index, (wParam & MK_CONTROL) != 0, (wParam & MK_SHIFT) != 0);
        return 0;
    }
    case WM_LBUTTONDBLCLK:
        // LBN_DBLCLK is sent only over an item, and only with LBS_NOTIFY.
        if (ItemAt(hwnd, *d, lParam) >= 0)
            Notify(hwnd, LBN_DBLCLK);
        return 0;
    case WM_KEYDOWN:
    case WM_KEYUP: {
        // Noted on both press and release so GetKeyState stays current; only key-downs in a
        // non-empty list move.
        NoteKeyMessage(msg, wParam);
        if (msg == WM_KEYUP || count == 0)
            return 0;
        const int at = Multi(hwnd) ? d->caret : d->current;
        int to = -1;
        switch (wParam) {
        case VK_DOWN:
            // With no item yet (at -1), Down and Up both go to item 0.
            to = std::min(at + 1, count - 1);
            break;
        case VK_UP:
            to = std::max(at - 1, 0);
            break;
        case VK_HOME:
            to = 0;
            break;
        case VK_END:
            to = count - 1;
            break;
        case VK_SPACE:
            if (Multi(hwnd) && d->caret >= 0)
                UserSelect(hwnd, *d, d->caret, true, false);
            return 0;
        default:
            return 0;
        }
        // LBS_MULTIPLESEL lists move only the caret, and Space toggles its item; single and
        // extended lists select, Shift extending from the anchor.
        if (Multi(hwnd) && !(style & LBS_EXTENDEDSEL)) {
            d->caret = to;
            Redraw(hwnd);
        } else {
            UserSelect(hwnd, *d, to, false, GetKeyState(VK_SHIFT) < 0);
        }
        EnsureVisible(hwnd, *d, to);
        return 0;
    }
    case WM_CHAR: {
        NoteKeyMessage(msg, wParam);
        const auto c = static_cast<char16_t>(wParam);
        if (c > 0x20) {
            // Printable characters run a non-exact Find for the one-character text from the
            // current item (the caret in multiple-selection lists).
            const int found = list.Find(Multi(hwnd) ? d->caret : d->current, std::u16string(1, c), false);
            if (found >= 0) {
                UserSelect(hwnd, *d, found, false, false);
                EnsureVisible(hwnd, *d, found);
            }
        }
        return 0;
    }
    case WM_VSCROLL:
        Scroll(hwnd, *d, wParam);
        return 0;
    case WM_MOUSEWHEEL:
        // The wheel scrolls the rows when they do not all fit; otherwise the parent may scroll.
        if (LastTop(hwnd, *d) == 0)
            break;
        // The rows come from WheelRows given the wParam, the page and the carried remainder;
        // ScrollTo clamps them.
        ScrollTo(hwnd, *d, d->top + WheelRows(wParam, PageRows(hwnd, *d), d->wheelRemainder));
        return 0;
    case WM_SIZE:
        // A resize can change the page, so top is clamped again.
        d->top = std::clamp(d->top, 0, LastTop(hwnd, *d));
        Redraw(hwnd);
        return 0;
    case WM_SETFOCUS:
        d->focused = true;
        Redraw(hwnd);
        // Focus changes redraw for the focus mark and notify the parent.
        Notify(hwnd, LBN_SETFOCUS);
        return 0;
    case WM_KILLFOCUS:
        d->focused = false;
        Redraw(hwnd);
        Notify(hwnd, LBN_KILLFOCUS);
        return 0;
    case WM_ENABLE:
        Redraw(hwnd);
        return 0;
    default:
        break;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

} // namespace platform::ui::stdctl
