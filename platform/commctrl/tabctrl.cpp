// The tab control: one row of tabs, a current selection that only the user's clicks and keys change with
// notifications (TCM_SETCURSEL changes it silently, as on Windows).
#include "platform/commctrl/commctrl_internal.h"
#include "platform/commctrl/imagelist.h"

#include "platform/gdi/wingdi.h"

#include <algorithm>
#include <vector>

namespace platform::ui::controls {
namespace {

// Row height used while TCM_SETITEMSIZE has set no height; fixedHeight 0 falls back to it through
// TabHeight.
constexpr int kTabHeight = 20;
// Layout takes a tab's padding down from this toward kMinPadding when the row is too wide, and
// PaintTabs splits it, the odd pixel going to the right.
constexpr int kTabPadding = 12; // beside a tab's label, both sides together
constexpr int kMinPadding = 4;  // what is left of it in a row too wide for its control
constexpr int kRowMargin = 2;   // before the first tab and after the last

// One tab as stored. An image of -1 draws no picture. The state bits change only through the mask
// that Apply applies.
struct TcItem {
    std::u16string text;
    int image = -1;
    LPARAM param = 0;
    DWORD state = 0;
};

// Per-window state, created on WM_NCCREATE and destroyed on WM_NCDESTROY. A current of -1 means no
// tab is selected. A focus of -1 makes TCM_GETCURFOCUS report current instead.
struct TabControl {
    HWND hwnd = nullptr;
    std::vector<TcItem> items;
    int current = -1;
    int focus = -1;
    HIMAGELIST images = nullptr;
    // fixedWidth counts only together with the TCS_FIXEDWIDTH style. A fixedHeight of 0 means
    // kTabHeight.
    int fixedWidth = 0, fixedHeight = 0;
    HFONT font = nullptr;

    int Count() const { return static_cast<int>(items.size()); }
    bool Valid(int i) const { return i >= 0 && i < Count(); }
    int TabHeight() const { return fixedHeight > 0 ? fixedHeight : kTabHeight; }

    // A tab as wide as its measured label (and picture) with the padding on both sides. A row wider than the
    // control gives up padding first, the same from every tab, down to kMinPadding; a row still too wide shares the
    // rest of the shortage out by the tabs' widths, and the labels that no longer fit end in an ellipsis.
    struct Tab {
        RECT rect;
        int padding;
    };
    // Recomputed on every call from the items, font, style and client size, so ItemRect, HitTest
    // and PaintTabs always agree and nothing goes stale after a change.
    std::vector<Tab> Layout() const {
        std::vector<Tab> tabs(items.size());
        // In fixed mode every tab has the same width, no picture width is added, and the shrinking
        // below never runs.
        const bool fixed = (GetWindowLongW(hwnd, GWL_STYLE) & TCS_FIXEDWIDTH) && fixedWidth > 0;
        std::vector<int> widths(items.size());
        int total = 0;
        for (size_t i = 0; i < items.size(); ++i) {
            int w = fixed ? fixedWidth : MeasureLabel(font, items[i].text) + kTabPadding;
            int cx = 0, cy = 0;
            if (!fixed && items[i].image >= 0 && images && ImageList_GetIconSize(images, &cx, &cy))
                w += cx + 3;
            widths[i] = w;
            tabs[i].padding = kTabPadding;
            total += w;
        }
        RECT client{};
        GetClientRect(hwnd, &client);
        // Example: three tabs 60 wide in a control 150 wide leave 146 for the row, so the shortage
        // is 34. Padding drops by min(8, ceil(34/3)) = 8, giving widths of 52 and a shortage of
        // 10. Each tab then loses ceil(10*52/156) = 4, so the row ends up 144 wide.
        int shortage = total - (client.right - client.left - 2 * kRowMargin);
        if (!fixed && shortage > 0 && !items.empty()) {
            const int count = static_cast<int>(items.size());
            // Every tab gives up the same amount, the shortage divided and rounded up, but never
            // more than brings the padding to kMinPadding.
            const int each = std::min(kTabPadding - kMinPadding, (shortage + count - 1) / count);
            for (size_t i = 0; i < items.size(); ++i) {
                widths[i] -= each;
                tabs[i].padding -= each;
            }
            shortage -= each * count;
            total -= each * count;
            // shortage is not reduced inside this loop, so each cut is the tab's rounded-up share
            // of the same remaining shortage.
            for (size_t i = 0; i < items.size() && shortage > 0 && total > 0; ++i) {
                // The product is taken in long long so that it cannot overflow int. The cap at
                // widths[i] - 1 leaves every tab at least one pixel wide.
                const int cut =
                    std::min(widths[i] - 1,
                             static_cast<int>((static_cast<long long>(shortage) * widths[i] + total - 1) / total));
                widths[i] -= cut;
            }
        }
        int x = kRowMargin;
        for (size_t i = 0; i < items.size(); ++i) {
            // The row starts 2 pixels down. PaintTabs' frame and TCM_ADJUSTRECT both use the same
            // 2 + TabHeight() for the row's bottom.
            tabs[i].rect = RECT{x, 2, x + widths[i], 2 + TabHeight()};
            x += widths[i];
        }
        return tabs;
    }
    // The caller must pass a valid index; TCM_GETITEMRECT checks it with Valid first.
    RECT ItemRect(int i) const { return Layout()[static_cast<size_t>(i)].rect; }
    // Rectangles are half-open, so a point on the boundary between two tabs hits the right-hand
    // one. Returns -1 off the row.
    int HitTest(POINT pt) const {
        const std::vector<Tab> tabs = Layout();
        for (int i = 0; i < Count(); ++i) {
            const RECT& r = tabs[static_cast<size_t>(i)].rect;
            if (pt.x >= r.left && pt.x < r.right && pt.y >= r.top && pt.y < r.bottom)
                return i;
        }
        return -1;
    }

    // A change of tab by the user: TCN_SELCHANGING (TRUE keeps the current tab), then TCN_SELCHANGE.
    void UserSelect(int index) {
        // Out-of-range indexes are ignored, so VK_LEFT on tab 0 (index -1) or VK_RIGHT on the last
        // tab does nothing. Reselecting the current tab sends nothing.
        if (!Valid(index) || index == current)
            return;
        // A nonzero answer from the parent cancels the change.
        if (NotifySimple(hwnd, TCN_SELCHANGING))
            return;
        // Checked again because the parent's TCN_SELCHANGING handler may have removed tabs.
        if (!Valid(index))
            return;
        // A user selection moves focus together with the selection.
        current = focus = index;
        InvalidateRect(hwnd, nullptr, TRUE);
        NotifySimple(hwnd, TCN_SELCHANGE);
    }

    // Copies only the fields named in mask. LPSTR_TEXTCALLBACKW is never stored; TextOf receives
    // nullptr instead.
    static void Apply(TcItem& item, const TCITEMW& in) {
        if (in.mask & TCIF_TEXT)
            item.text = controls::TextOf(in.pszText == LPSTR_TEXTCALLBACKW ? nullptr : in.pszText);
        if (in.mask & TCIF_IMAGE)
            item.image = in.iImage;
        if (in.mask & TCIF_PARAM)
            item.param = in.lParam;
        if (in.mask & TCIF_STATE)
            item.state = (item.state & ~in.dwStateMask) | (in.dwState & in.dwStateMask);
    }
};

// Tabs as raised buttons over a raised display frame; the current tab is drawn a little taller and joined to it.
void PaintTabs(TabControl* tc, WPARAM wParam) {
    ControlPaint paint(tc->hwnd, wParam);
    HDC dc = paint.dc();
    // No device context means nothing is drawn.
    if (!dc)
        return;
    paint.UseFont(tc->font);
    RECT client{};
    GetClientRect(tc->hwnd, &client);
    FillColor(dc, client, GetSysColor(COLOR_BTNFACE));
    // The frame starts at the bottom of the tab row, the same value as the top that TCM_ADJUSTRECT
    // uses.
    RECT frame{client.left, 2 + tc->TabHeight(), client.right, client.bottom};
    DrawEdge(dc, &frame, EDGE_RAISED, BF_RECT);
    int cx = 0, cy = 0;
    const std::vector<TabControl::Tab> tabs = tc->Layout();
    for (int i = 0; i < tc->Count(); ++i) {
        RECT rc = tabs[static_cast<size_t>(i)].rect;
        // The current tab rises 2 pixels and reaches 1 pixel into the frame's top edge. Its edge
        // is drawn without a bottom, so it looks joined to the frame.
        if (i == tc->current) {
            rc.top -= 2;
            rc.bottom += 1;
        }
        RECT edge = rc;
        DrawEdge(dc, &edge, EDGE_RAISED, BF_LEFT | BF_TOP | BF_RIGHT);
        const TcItem& item = tc->items[static_cast<size_t>(i)];
        RECT label = rc;
        // The label sits inside the tab's padding. For example, a padding of 5 leaves 2 pixels on
        // the left and 3 on the right.
        label.left += tabs[static_cast<size_t>(i)].padding / 2;
        label.right -= tabs[static_cast<size_t>(i)].padding - tabs[static_cast<size_t>(i)].padding / 2;
        // The image is centred vertically, and the label moves right by the icon width plus 3, the
        // same width Layout added.
        if (item.image >= 0 && tc->images && ImageList_GetIconSize(tc->images, &cx, &cy)) {
            ImageList_Draw(tc->images, item.image, dc, label.left, rc.top + (rc.bottom - rc.top - cy) / 2,
                           ILD_TRANSPARENT);
            label.left += cx + 3;
        }
        DrawLabel(dc, item.text, label, GetSysColor(COLOR_BTNTEXT));
    }
}

// A state is created on WM_NCCREATE. Messages that arrive before it exists, or after WM_NCDESTROY,
// go to DefWindowProcW.
LRESULT CALLBACK TabProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_NCCREATE) {
        CreateState<TabControl>(hwnd)->hwnd = hwnd;
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
    TabControl* tc = StateOf<TabControl>(hwnd);
    if (!tc)
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    switch (msg) {
    case WM_NCDESTROY:
        DestroyState<TabControl>(hwnd);
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    case WM_GETDLGCODE:
        // Asking for arrows keeps VK_LEFT, VK_RIGHT, VK_HOME and VK_END for this control inside a
        // dialog.
        return kDlgcWantArrows | kDlgcWantChars;
    case WM_PAINT:
    case WM_PRINTCLIENT:
        PaintTabs(tc, wParam);
        return 0;
    case WM_ERASEBKGND:
        // Background erasing is skipped because PaintTabs fills the whole client area itself.
        return 1;
    case WM_SETFONT:
        // The font is only stored. It affects the next Layout and paint.
        tc->font = reinterpret_cast<HFONT>(wParam);
        return 0;
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(tc->font);
    case WM_LBUTTONDOWN: {
        // A click on a tab focuses the control unless TCS_FOCUSNEVER is set, then selects the tab.
        // NM_CLICK is sent for every click, even one off the tabs.
        const int index = tc->HitTest(PointFromLParam(lParam));
        if (index >= 0) {
            if (!(GetWindowLongW(hwnd, GWL_STYLE) & TCS_FOCUSNEVER))
                SetFocus(hwnd);
            tc->UserSelect(index);
        }
        NotifySimple(hwnd, NM_CLICK);
        return 0;
    }
    case WM_RBUTTONUP:
        NotifySimple(hwnd, NM_RCLICK);
        return 0;
    case WM_KEYDOWN: {
        NMHDR hdr{};
        // TCN_KEYDOWN goes out before the key is acted on, and its result is ignored.
        Notify(hwnd, hdr, TCN_KEYDOWN);
        // With no selection (current -1), VK_RIGHT selects tab 0, and VK_LEFT asks for -2, which
        // is ignored.
        if (wParam == VK_LEFT)
            tc->UserSelect(tc->current - 1);
        else if (wParam == VK_RIGHT)
            tc->UserSelect(tc->current + 1);
        else if (wParam == VK_HOME)
            tc->UserSelect(0);
        else if (wParam == VK_END)
            tc->UserSelect(tc->Count() - 1);
        return 0;
    }
    case TCM_INSERTITEMW: {
        auto* in = reinterpret_cast<const TCITEMW*>(lParam);
        // A negative index fails with -1. An index past the end appends, and the actual position
        // is returned.
        if (!in || static_cast<int>(wParam) < 0)
            return -1;
        const int index = std::min(static_cast<int>(wParam), tc->Count());
        TcItem item;
        TabControl::Apply(item, *in);
        tc->items.insert(tc->items.begin() + index, std::move(item));
        // Keeps the same tab selected. Inserting at 1 while tab 2 is current makes it 3.
        if (tc->current >= index)
            ++tc->current;
        if (tc->current < 0)
            tc->current = 0; // the first tab becomes the selection
        InvalidateRect(hwnd, nullptr, TRUE);
        return index;
    }
    case TCM_DELETEITEM: {
        const int index = static_cast<int>(wParam);
        if (!tc->Valid(index))
            return FALSE;
        tc->items.erase(tc->items.begin() + index);
        // Deleting the selected tab leaves no selection and sends no notification; the next insert
        // selects tab 0.
        if (tc->current == index)
            tc->current = -1;
        else if (tc->current > index)
            --tc->current;
        // focus is only cleared when it falls past the end. It is not shifted the way current is.
        if (tc->focus >= tc->Count())
            tc->focus = -1;
        InvalidateRect(hwnd, nullptr, TRUE);
        return TRUE;
    }
    // Removes every tab and clears both the selection and the focus, with no notification, then
    // repaints.
    case TCM_DELETEALLITEMS:
        tc->items.clear();
        tc->current = tc->focus = -1;
        InvalidateRect(hwnd, nullptr, TRUE);
        return TRUE;
    case TCM_GETITEMCOUNT:
        return tc->Count();
    case TCM_GETCURSEL:
        return tc->current;
    // Sends no notification. Returns the previous selection, or -1 with nothing changed when the
    // index is invalid.
    case TCM_SETCURSEL: {
        const int index = static_cast<int>(wParam);
        if (!tc->Valid(index))
            return -1;
        const int old = tc->current;
        tc->current = tc->focus = index;
        InvalidateRect(hwnd, nullptr, TRUE);
        return old;
    }
    case TCM_GETCURFOCUS:
        return tc->focus >= 0 ? tc->focus : tc->current;
    case TCM_SETCURFOCUS:
        // Unlike TCM_SETCURSEL, this goes through UserSelect and so sends TCN_SELCHANGING and
        // TCN_SELCHANGE.
        if (tc->Valid(static_cast<int>(wParam)))
            tc->UserSelect(static_cast<int>(wParam));
        return 0;
    case TCM_GETITEMW: {
        auto* out = reinterpret_cast<TCITEMW*>(lParam);
        const int index = static_cast<int>(wParam);
        if (!out || !tc->Valid(index))
            return FALSE;
        const TcItem& item = tc->items[static_cast<size_t>(index)];
        if (out->mask & TCIF_TEXT)
            CopyOut(item.text, out->pszText, out->cchTextMax);
        if (out->mask & TCIF_IMAGE)
            out->iImage = item.image;
        if (out->mask & TCIF_PARAM)
            out->lParam = item.param;
        if (out->mask & TCIF_STATE)
            out->dwState = item.state & out->dwStateMask;
        return TRUE;
    }
    case TCM_SETITEMW: {
        auto* in = reinterpret_cast<const TCITEMW*>(lParam);
        const int index = static_cast<int>(wParam);
        if (!in || !tc->Valid(index))
            return FALSE;
        TabControl::Apply(tc->items[static_cast<size_t>(index)], *in);
        InvalidateRect(hwnd, nullptr, TRUE);
        return TRUE;
    }
    case TCM_SETIMAGELIST: {
        // The image list is only referenced and is never destroyed here. The previous one is
        // returned, and nothing is repainted.
        HIMAGELIST old = tc->images;
        tc->images = reinterpret_cast<HIMAGELIST>(lParam);
        return reinterpret_cast<LRESULT>(old);
    }
    case TCM_GETIMAGELIST:
        return reinterpret_cast<LRESULT>(tc->images);
    case TCM_GETITEMRECT: {
        auto* rc = reinterpret_cast<RECT*>(lParam);
        if (!rc || !tc->Valid(static_cast<int>(wParam)))
            return FALSE;
        *rc = tc->ItemRect(static_cast<int>(wParam));
        return TRUE;
    }
    case TCM_HITTEST: {
        auto* info = reinterpret_cast<TCHITTESTINFO*>(lParam);
        if (!info)
            return -1;
        const int index = tc->HitTest(info->pt);
        // Only two results are possible: on a tab's label or nowhere.
        info->flags = index >= 0 ? TCHT_ONITEMLABEL : TCHT_NOWHERE;
        return index;
    }
    case TCM_ADJUSTRECT: {
        // The display area lies below the row of tabs, inside a 2-pixel border.
        auto* rc = reinterpret_cast<RECT*>(lParam);
        if (!rc)
            return 0;
        const int top = 2 + tc->TabHeight();
        // Nonzero wParam turns a display rectangle into a window rectangle; zero does the reverse.
        // With TabHeight 20, {10,30,110,130} and wParam 0 gives {12,52,108,128}.
        if (wParam) {
            rc->left -= 2;
            rc->right += 2;
            rc->top -= top;
            rc->bottom += 2;
        } else {
            rc->left += 2;
            rc->right -= 2;
            rc->top += top;
            rc->bottom -= 2;
        }
        return 0;
    }
    case TCM_SETITEMSIZE: {
        // Returns the previous width and the effective height (kTabHeight if none was set). A
        // height of 0 in lParam restores the default. Nothing is repainted.
        const LRESULT old = MAKELONG(tc->fixedWidth, tc->TabHeight());
        tc->fixedWidth = LOWORD(lParam);
        tc->fixedHeight = HIWORD(lParam);
        return old;
    }
    case TCM_GETROWCOUNT:
        // Tabs are always laid out in a single row.
        return tc->Count() ? 1 : 0;
    case TCM_SETITEMEXTRA:
        // Succeeds only while there are no tabs; no extra bytes are kept per tab.
        return tc->Count() == 0;
    default:
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}

} // namespace

void RegisterTabControl() {
    // The class asks for double-click messages; TabProc passes them to DefWindowProcW.
    RegisterControlClass(WC_TABCONTROLW, TabProc, CS_DBLCLKS);
}

} // namespace platform::ui::controls
