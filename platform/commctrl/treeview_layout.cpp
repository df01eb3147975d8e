// The tree view's layout and scrolling: which rows show, where each part of a row lies, and what the scroll bars
// are told.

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

// Works out which rows the tree shows and where each part of a row lies. The shown rows are the
// items reached from the root through expanded parents, in tree order, and they scroll by
// `topIndex` (a row number) and `xOffset` (pixels). Each row's parts are laid out left to right
// from its depth. A label's width is measured exactly, or estimated from cached character widths
// when only the scroll range needs it. `SyncScrollBars` passes the counts to the scroll bars and
// clamps both positions again, and hit tests, item rectangles and `EnsureVisible` turn rows into
// pixels with the same layout.
void TreeView::Invalidate() {
    if (redraw)
        InvalidateRect(hwnd, nullptr, TRUE);
    else
        changedWhileHeld = true;
}

// An explicit `itemHeight` wins; otherwise 16 pixels, raised to the tallest icon of either list,
// so 24-pixel normal icons give 24-pixel rows.
int TreeView::RowHeight() const {
    if (itemHeight > 0)
        return itemHeight;
    int h = 16;
    int cx = 0, cy = 0;
    if (normal && ImageList_GetIconSize(normal, &cx, &cy))
        h = std::max(h, cy);
    if (stateList && ImageList_GetIconSize(stateList, &cx, &cy))
        h = std::max(h, cy);
    return h;
}

// Depth-first, each child before its descendants, which are entered only when the child is
// expanded, so an item's index in the output is its row number.
void TreeView::Visible(std::vector<TvItem*>& out, TvItem* from) const {
    for (TvItem* c : from->children) {
        out.push_back(c);
        if (c->state & TVIS_EXPANDED)
            Visible(out, c);
    }
}

std::vector<TvItem*> TreeView::VisibleItems() {
    std::vector<TvItem*> out;
    Visible(out, &root);
    return out;
}

// Only ancestors below the root are checked, so a top-level item is always shown.
bool TreeView::IsShown(const TvItem* item) const {
    for (const TvItem* p = item->parent; p && p != &root; p = p->parent)
        if (!(p->state & TVIS_EXPANDED))
            return false;
    return true;
}

// Counts whole rows only: 160 pixels of 16-pixel rows give 10, and a partly visible row at the
// bottom is not counted.
int TreeView::VisibleCount() const {
    RECT rc{};
    GetClientRect(hwnd, &rc);
    return std::max(0, static_cast<int>(rc.bottom - rc.top) / RowHeight());
}

// Keeps the last page full when there are enough rows: 20 rows and a page of 10 allow a top of 0
// to 10. With fewer rows than a page the top is 0.
void TreeView::ClampTop(int count) {
    const int page = std::max(1, VisibleCount());
    topIndex = std::clamp(topIndex, 0, std::max(0, count - page));
}

// Returns the widest label's right edge in unscrolled pixels: `Layout` subtracts `xOffset`, and
// adding it back undoes that. Labels are estimated, not measured, to keep long lists cheap.
int TreeView::ContentWidth(const std::vector<TvItem*>& visible) {
    int width = 0;
    const RowMetrics metrics = Metrics();
    // The labels not measured yet (a folder's thousands of new rows) are measured with one device context.
    LabelMeasure measure(font);
    // The previous measure is put back afterwards, so a call nested inside another keeps the outer
    // one.
    LabelMeasure* const outer = std::exchange(measuring, &measure);
    for (TvItem* item : visible)
        width = std::max(width, Layout(item, metrics, true).labelRight + xOffset);
    measuring = outer;
    return width;
}

// Content narrower than the window forces the offset to 0.
void TreeView::ClampOffset(int contentWidth) {
    RECT client{};
    GetClientRect(hwnd, &client);
    xOffset = std::clamp(xOffset, 0, std::max(0, contentWidth - static_cast<int>(client.right)));
}

// Nothing is sent when the six numbers match those last shown. A second pass follows because the
// first pass's bars can change the client area.
void TreeView::SyncScrollBars() {
    if (Style() & TVS_NOSCROLL)
        return;
    for (int pass = 0; pass < 2; ++pass) {
        RECT client{};
        GetClientRect(hwnd, &client);
        // The rows and the widest of them, looked at once for the pass (a folder may show thousands).
        const std::vector<TvItem*> visible = VisibleItems();
        // The first three numbers go to the vertical bar and the last three to the horizontal one,
        // as range, page and position.
        const std::array<int, 6> now{static_cast<int>(visible.size()), VisibleCount(), topIndex, ContentWidth(visible),
                                     static_cast<int>(client.right),   xOffset};
        if (now == scrollShown)
            return;
        scrollShown = now;
        ShowScrollNumbers(hwnd, SB_VERT, now[0], now[1], now[2]);
        if (!(Style() & TVS_NOHSCROLL))
            ShowScrollNumbers(hwnd, SB_HORZ, now[3], now[4], now[5]);
        // Showing or hiding a scroll bar changes the client area, and so the page.
        ClampTop(now[0]);
        ClampOffset(now[3]);
    }
}

// Expands each collapsed ancestor, then scrolls as little as brings the item into the page.
// Returns TRUE only when it scrolled without expanding anything, and FALSE when an ancestor or the
// item went away during expansion.
BOOL TreeView::EnsureVisible(TvItem* item) {
    bool expanded = false;
    // The owner may delete items while a parent expands: the chain and the item are looked up by handle.
    const HTREEITEM handle = item->handle;
    // Collected from the item upward and walked in reverse, so outer parents expand before inner
    // ones.
    std::vector<HTREEITEM> chain;
    for (TvItem* p = item->parent; p && p != &root; p = p->parent)
        chain.push_back(p->handle);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        TvItem* parent = Find(*it);
        if (!parent)
            return FALSE;
        if (!(parent->state & TVIS_EXPANDED)) {
            Expand(parent, TVE_EXPAND, false);
            expanded = true;
        }
    }
    item = Find(handle);
    if (!item)
        return FALSE;
    auto vis = VisibleItems();
    auto it = std::find(vis.begin(), vis.end(), item);
    if (it == vis.end())
        return FALSE;
    const int row = static_cast<int>(it - vis.begin());
    const int page = std::max(1, VisibleCount());
    bool scrolled = false;
    if (row < topIndex) {
        topIndex = row;
        scrolled = true;
    } else if (row >= topIndex + page) {
        // With a page of 10, row 19 gives a top of 10, putting the item on the last whole row.
        topIndex = row - page + 1;
        scrolled = true;
    }
    return scrolled && !expanded;
}

// The width is cached on the item for its font. An own text is measured when `measuredWidth` is
// negative, while a callback text is also measured again whenever the parent's answer differs from
// the one last measured.
int TreeView::LabelWidth(TvItem* item) {
    if (!item->textCallback) {
        // A text of the item's own is measured again whenever it is set.
        if (item->measuredWidth < 0 || item->measuredFont != font) {
            item->measuredWidth = Measure(item->text);
            item->measuredFont = font;
            // Own texts never compare against `measuredText`, so it is left empty.
            item->measuredText.clear();
        }
        return item->measuredWidth;
    }
    std::u16string text = TextOf(item);
    if (item->measuredWidth < 0 || item->measuredFont != font || item->measuredText != text) {
        item->measuredWidth = Measure(text);
        item->measuredFont = font;
        item->measuredText = std::move(text);
    }
    return item->measuredWidth;
}

namespace {

// Characters whose text a font lays out one after the other, each as wide as alone but for kerning: the printable
// ASCII and Latin-1 ones and Latin Extended-A (not the soft hyphen, which takes no room).
constexpr char16_t kFirstSimple = 0x20;
constexpr char16_t kLastSimple = 0x17F;

// Leaves out DEL, the C1 controls (0x7F to 0xA0) and the soft hyphen.
bool Simple(char16_t c) {
    return c >= kFirstSimple && c <= kLastSimple && (c < 0x7F || c > 0xA0) && c != 0xAD;
}

} // namespace

// Sums cached single-character widths: "AV" counts `2 * kTextPadding` plus the width of A and the
// width of V, each being that character's measure less `2 * kTextPadding`. A text with any
// character outside the simple range is measured exactly instead.
int TreeView::EstimatedLabelWidth(TvItem* item) {
    // A callback item skips this shortcut because its cached width is only valid for the text last
    // answered.
    if (item->measuredWidth >= 0 && item->measuredFont == font && !item->textCallback)
        return item->measuredWidth;
    const std::u16string callbackText = item->textCallback ? TextOf(item) : std::u16string();
    const std::u16string& text = item->textCallback ? callbackText : item->text;
    if (item->measuredWidth >= 0 && item->measuredFont == font && item->measuredText == text)
        return item->measuredWidth;
    if (!std::all_of(text.begin(), text.end(), Simple))
        return LabelWidth(item);
    // The table is rebuilt on a font change; -1 marks a character not yet measured.
    if (advancesFont != font || advances.empty()) {
        advances.assign(kLastSimple - kFirstSimple + 1, -1);
        advancesFont = font;
    }
    // A label's measure holds its padding once; a character's, without it.
    int width = 2 * kTextPadding;
    for (char16_t c : text) {
        int& advance = advances[c - kFirstSimple];
        if (advance < 0)
            advance = std::max(0, Measure(std::u16string(1, c)) - 2 * kTextPadding);
        width += advance;
    }
    return width;
}

// Reads the style and both icon widths once, so a loop over many rows does not query the image
// lists for each row.
TreeView::RowMetrics TreeView::Metrics() {
    RowMetrics m;
    m.style = Style();
    int cx = 0, cy = 0;
    if (stateList && ImageList_GetIconSize(stateList, &cx, &cy)) {
        m.haveState = true;
        m.stateWidth = cx;
    }
    if (normal && ImageList_GetIconSize(normal, &cx, &cy)) {
        m.haveImage = true;
        m.imageWidth = cx;
    }
    return m;
}

// The state image, icon and label follow one another from `stateLeft`, and the button sits one
// indent to its left. For example, level 1 with an indent of 19 and no images puts state, icon and
// label at 19 and the button at 0.
TreeView::Parts TreeView::Layout(TvItem* item, const RowMetrics& m, bool estimate) {
    Parts p;
    const DWORD style = m.style;
    int level = Depth(item);
    if ((style & TVS_LINESATROOT) && (style & (TVS_HASLINES | TVS_HASBUTTONS)))
        ++level;
    p.stateLeft = level * indent;
    p.buttonLeft = p.stateLeft - indent;
    // A negative button edge means no room, so without `TVS_LINESATROOT` top-level items get no
    // button.
    p.hasButton = (style & TVS_HASBUTTONS) && p.buttonLeft >= 0;
    int x = p.stateLeft;
    if (m.haveState && (item->state & TVIS_STATEIMAGEMASK))
        x += m.stateWidth;
    p.iconLeft = x;
    // The icon is followed by a 3-pixel gap.
    if (m.haveImage)
        x += m.imageWidth + 3;
    p.labelLeft = x;
    p.labelRight = x + (estimate ? EstimatedLabelWidth(item) : LabelWidth(item));
    // Every edge moves to client coordinates, which is what hit tests and painting compare
    // against.
    for (int* edge : {&p.buttonLeft, &p.stateLeft, &p.iconLeft, &p.labelLeft, &p.labelRight})
        *edge -= xOffset;
    return p;
}

// -1 when the item lies under a collapsed ancestor.
int TreeView::RowOf(TvItem* item) {
    auto vis = VisibleItems();
    auto it = std::find(vis.begin(), vis.end(), item);
    return it == vis.end() ? -1 : static_cast<int>(it - vis.begin());
}

// The top follows from the row and `topIndex`, so an item scrolled out of view still gets TRUE
// with a rectangle outside the client area. Only `textOnly` uses the exact label width.
BOOL TreeView::ItemRect(BOOL textOnly, RECT* rc) {
    if (!rc)
        return FALSE;
    // The rectangle's storage carries the item on the way in.
    HTREEITEM handle;
    memcpy(&handle, rc, sizeof(handle));
    TvItem* item = Find(handle);
    if (!item)
        return FALSE;
    const int row = RowOf(item);
    if (row < 0)
        return FALSE;
    RECT client{};
    GetClientRect(hwnd, &client);
    const int h = RowHeight();
    // Row 2 with a top of 0 and 16-pixel rows gives 32.
    const int top = (row - topIndex) * h;
    if (textOnly) {
        const Parts p = Layout(item);
        *rc = RECT{p.labelLeft, top, p.labelRight, top + h};
    } else {
        *rc = RECT{0, top, client.right, top + h};
    }
    return TRUE;
}

// Points outside the client area only get the side flags and no item. Inside, the parts are tried
// right to left, and the icon and state image count only when they take width.
HTREEITEM TreeView::HitTest(TVHITTESTINFO* info) {
    if (!info)
        return nullptr;
    RECT client{};
    GetClientRect(hwnd, &client);
    const POINT pt = info->pt;
    info->hItem = nullptr;
    info->flags = 0;
    if (pt.x < 0)
        info->flags |= TVHT_TOLEFT;
    else if (pt.x >= client.right)
        info->flags |= TVHT_TORIGHT;
    if (pt.y < 0)
        info->flags |= TVHT_ABOVE;
    else if (pt.y >= client.bottom)
        info->flags |= TVHT_BELOW;
    if (info->flags)
        return nullptr;
    auto vis = VisibleItems();
    // `pt.y` is not negative here, so the division rounds down to the row under the point.
    const int row = topIndex + pt.y / RowHeight();
    if (row >= static_cast<int>(vis.size())) {
        info->flags = TVHT_NOWHERE;
        return nullptr;
    }
    TvItem* item = vis[static_cast<size_t>(row)];
    const Parts p = Layout(item);
    info->hItem = item->handle;
    if (pt.x >= p.labelRight)
        info->flags = TVHT_ONITEMRIGHT;
    else if (pt.x >= p.labelLeft)
        info->flags = TVHT_ONITEMLABEL;
    else if (pt.x >= p.iconLeft && p.labelLeft > p.iconLeft)
        info->flags = TVHT_ONITEMICON;
    else if (pt.x >= p.stateLeft && p.iconLeft > p.stateLeft)
        info->flags = TVHT_ONITEMSTATEICON;
    else if (p.hasButton && pt.x >= p.buttonLeft && pt.x < p.stateLeft && HasButton(item))
        info->flags = TVHT_ONITEMBUTTON;
    else
        info->flags = TVHT_ONITEMINDENT;
    return item->handle;
}

// With `cChildren` unset, the actual children decide; otherwise any nonzero value shows a button.
bool TreeView::HasButton(TvItem* item) {
    return item->cChildren == kChildrenUnset ? !item->children.empty() : item->cChildren != 0;
}

// A new size can leave either position past its new end.
void TreeView::Resized() {
    ClampTop();
    ClampOffset();
}

// A line is `kCharWidth` pixels and a page is the client width; when `ScrollTarget` gives no
// position, nothing changes.
void TreeView::ScrollHorizontally(WPARAM command) {
    RECT client{};
    GetClientRect(hwnd, &client);
    const int page = std::max(1, static_cast<int>(client.right));
    const std::optional<int> to = ScrollTarget(hwnd, SB_HORZ, command, xOffset, kCharWidth, page, ContentWidth());
    if (!to)
        return;
    xOffset = *to;
    ClampOffset();
    Invalidate();
}

// Returns false, scrolling nothing, when every row fits in the page. Otherwise it returns true
// even if clamping leaves the top where it was, and repaints only when the top moved.
bool TreeView::Wheel(WPARAM wParam) {
    const int count = static_cast<int>(VisibleItems().size());
    const int page = std::max(1, VisibleCount());
    if (count <= page)
        return false;
    const int before = topIndex;
    topIndex += WheelRows(wParam, page, wheelRemainder);
    ClampTop(count);
    if (topIndex != before)
        Invalidate();
    return true;
}

// A line is one row and a page is `VisibleCount`, at least 1; `ClampTop` then bounds the result.
void TreeView::ScrollVertically(WPARAM command) {
    const int page = std::max(1, VisibleCount());
    const std::optional<int> to =
        ScrollTarget(hwnd, SB_VERT, command, topIndex, 1, page, static_cast<int>(items.size()));
    if (!to)
        return;
    topIndex = *to;
    ClampTop();
    Invalidate();
}

} // namespace platform::ui::controls
