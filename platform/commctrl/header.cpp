// The header control: column captions of the list view, also usable on its own.
#include "platform/commctrl/commctrl_internal.h"
#include "platform/commctrl/listview.h"

#include "platform/base/strings.h"
#include "platform/gdi/wingdi.h"
#include "platform/ui/menu.h"

#include <algorithm>
#include <numeric>
#include <vector>

namespace platform::ui::controls {
namespace {

// The fixed pixel height of the header row; painting, item rectangles and HDM_LAYOUT all use this
// same value.
constexpr int kHeaderHeight = 20;

// One column's stored attributes. cxy is its width in pixels, which Apply keeps at zero or more.
// fmt starts as left-aligned text, so an item inserted without HDI_FORMAT still paints its
// caption.
struct HdItem {
    int cxy = 0;
    std::u16string text;
    // Set when the caller passed LPSTR_TEXTCALLBACKW; the stored text then stays empty.
    bool textCallback = false;
    HBITMAP bitmap = nullptr;
    int fmt = HDF_LEFT | HDF_STRING;
    LPARAM param = 0;
    int image = 0;
};

// Per-window state created on WM_NCCREATE. items is kept in index order and order holds each index
// once, so Insert, Delete and Set must update both together. Item rectangles are not stored; they
// are found by summing widths along order.
struct Header {
    HWND hwnd = nullptr;
    std::vector<HdItem> items;
    std::vector<int> order; // display position -> index
    HIMAGELIST images = nullptr;
    HFONT font = nullptr;
    // Index of the item that has been under the left button since WM_LBUTTONDOWN, or -1. Painting
    // shows this item sunken, and WM_LBUTTONUP compares against it.
    int pressed = -1;

    int Count() const { return static_cast<int>(items.size()); }

    // Left edge of every item in display order.
    RECT ItemRect(int index) const {
        // Walks order, summing widths. With widths 50 and 80 and order [1,0], item 0 spans 80 to
        // 130. An index that is not in order yields an empty rectangle.
        int x = 0;
        for (int idx : order) {
            if (idx == index)
                return RECT{x, 0, x + items[static_cast<size_t>(idx)].cxy, kHeaderHeight};
            x += items[static_cast<size_t>(idx)].cxy;
        }
        return RECT{};
    }

    // Returns the item index under pt and sets flags. Points left of zero are HHT_TOLEFT. The last
    // three pixels of an item count as its divider, so an item at 0 with width 100 has its divider
    // at 97 to 99. Points past the last item are HHT_TORIGHT at or beyond the client's right edge,
    // and HHT_NOWHERE otherwise.
    int HitTest(POINT pt, UINT& flags) const {
        RECT client{};
        GetClientRect(hwnd, &client);
        if (pt.x < 0) {
            flags = HHT_TOLEFT;
            return -1;
        }
        int x = 0;
        for (int idx : order) {
            const int w = items[static_cast<size_t>(idx)].cxy;
            if (pt.x >= x && pt.x < x + w) {
                flags = (pt.x >= x + w - 3) ? HHT_ONDIVIDER : HHT_ONHEADER;
                return idx;
            }
            x += w;
        }
        flags = pt.x >= client.right ? HHT_TORIGHT : HHT_NOWHERE;
        return -1;
    }

    // Builds an NMHEADERW for one item and sends it with the given code through Notify. The result
    // is passed back, so Set can treat a nonzero answer as a veto.
    LRESULT NotifyItem(UINT code, int index, HDITEMW* item, int button = 0) {
        NMHEADERW nm{};
        nm.iItem = index;
        nm.iButton = button;
        nm.pitem = item;
        return Notify(hwnd, nm.hdr, code);
    }

    // Inserts at a clamped index, then raises every order entry at or above it so existing entries
    // still name the same items. Example: items A,B with order [1,0]; inserting X at 1 gives items
    // A,X,B and order [2,0], then X goes last, giving [2,0,1]. A valid HDI_ORDER places X at that
    // display position instead. Returns the index used, or -1 for a null item.
    int Insert(int index, const HDITEMW* in) {
        if (!in)
            return -1;
        HdItem item;
        Apply(item, *in);
        index = std::clamp(index, 0, Count());
        items.insert(items.begin() + index, std::move(item));
        for (int& o : order)
            if (o >= index)
                ++o;
        int pos = Count() - 1;
        if ((in->mask & HDI_ORDER) && in->iOrder >= 0 && in->iOrder < Count())
            pos = in->iOrder;
        order.insert(order.begin() + std::min(pos, static_cast<int>(order.size())), index);
        InvalidateRect(hwnd, nullptr, TRUE);
        return index;
    }

    // Copies only the fields selected in mask, so other fields keep their earlier or default
    // values. Negative widths become zero.
    static void Apply(HdItem& item, const HDITEMW& in) {
        if (in.mask & HDI_WIDTH)
            item.cxy = std::max(0, in.cxy);
        if (in.mask & HDI_TEXT) {
            item.textCallback = in.pszText == LPSTR_TEXTCALLBACKW;
            item.text = item.textCallback ? std::u16string() : controls::TextOf(in.pszText);
        }
        if (in.mask & HDI_FORMAT)
            item.fmt = in.fmt;
        if (in.mask & HDI_LPARAM)
            item.param = in.lParam;
        if (in.mask & HDI_BITMAP)
            item.bitmap = in.hbm;
        if (in.mask & HDI_IMAGE)
            item.image = in.iImage;
    }

    // Fills only the fields the caller asked for in mask. HDI_ORDER reports the item's display
    // position, found by searching order.
    BOOL Get(int index, HDITEMW* out) {
        if (!out || index < 0 || index >= Count())
            return FALSE;
        const HdItem& item = items[static_cast<size_t>(index)];
        if (out->mask & HDI_WIDTH)
            out->cxy = item.cxy;
        if (out->mask & HDI_TEXT)
            CopyOut(item.text, out->pszText, out->cchTextMax);
        if (out->mask & HDI_FORMAT)
            out->fmt = item.fmt;
        if (out->mask & HDI_LPARAM)
            out->lParam = item.param;
        if (out->mask & HDI_BITMAP)
            out->hbm = item.bitmap;
        if (out->mask & HDI_IMAGE)
            out->iImage = item.image;
        if (out->mask & HDI_ORDER)
            out->iOrder = static_cast<int>(std::find(order.begin(), order.end(), index) - order.begin());
        return TRUE;
    }

    // Sends HDN_ITEMCHANGINGW first and gives up if the parent answers nonzero.
    BOOL Set(int index, const HDITEMW* in) {
        if (!in || index < 0 || index >= Count())
            return FALSE;
        HDITEMW copy = *in;
        if (NotifyItem(HDN_ITEMCHANGINGW, index, &copy))
            return FALSE;
        // Checked again in case the item list shrank while the notification was being handled.
        if (index >= Count())
            return FALSE;
        Apply(items[static_cast<size_t>(index)], *in);
        // A valid HDI_ORDER first removes the index from order and then reinserts it at the
        // requested position. That position stays in range because the removal leaves Count()
        // minus one entries.
        if ((in->mask & HDI_ORDER) && in->iOrder >= 0 && in->iOrder < Count()) {
            order.erase(std::find(order.begin(), order.end(), index));
            order.insert(order.begin() + in->iOrder, index);
        }
        // The changed notification carries the same copy of the caller's item as the changing one.
        NotifyItem(HDN_ITEMCHANGEDW, index, &copy);
        InvalidateRect(hwnd, nullptr, TRUE);
        return TRUE;
    }

    // Removes the item and its order entry, then lowers every larger index by one. Deleting index
    // 0 from order [2,0,1] gives [2,1] and then [1,0].
    BOOL Delete(int index) {
        if (index < 0 || index >= Count())
            return FALSE;
        items.erase(items.begin() + index);
        order.erase(std::find(order.begin(), order.end(), index));
        for (int& o : order)
            if (o > index)
                --o;
        InvalidateRect(hwnd, nullptr, TRUE);
        return TRUE;
    }
};

// Items as raised buttons with their captions; owner-drawn items are drawn by the parent (WM_DRAWITEM).
void PaintHeader(Header* hd, WPARAM wParam) {
    ControlPaint paint(hd->hwnd, wParam);
    HDC dc = paint.dc();
    if (!dc)
        return;
    paint.UseFont(hd->font);
    RECT client{};
    GetClientRect(hd->hwnd, &client);
    FillColor(dc, client, GetSysColor(COLOR_BTNFACE));
    // Iterates over a copy of order and copies each item, so a parent that changes the header
    // while handling WM_DRAWITEM cannot break the loop. Indices that no longer exist are skipped.
    for (int index : std::vector<int>(hd->order)) {
        if (index >= hd->Count())
            continue;
        RECT rc = hd->ItemRect(index);
        const HdItem item = hd->items[static_cast<size_t>(index)];
        if (item.fmt & HDF_OWNERDRAW) {
            DRAWITEMSTRUCT dis{};
            dis.CtlType = 100; // ODT_HEADER
            dis.CtlID = static_cast<UINT>(GetDlgCtrlID(hd->hwnd));
            dis.itemID = static_cast<UINT>(index);
            dis.itemAction = ODA_DRAWENTIRE;
            dis.itemState = index == hd->pressed ? ODS_SELECTED : 0;
            dis.hwndItem = hd->hwnd;
            dis.hDC = dc;
            dis.rcItem = rc;
            dis.itemData = static_cast<ULONG_PTR>(item.param);
            SendMessageW(GetParent(hd->hwnd), WM_DRAWITEM, dis.CtlID, reinterpret_cast<LPARAM>(&dis));
            continue;
        }
        // Pressed items draw sunken. Only the centre and right justifications change alignment;
        // anything else draws left-aligned.
        DrawEdge(dc, &rc, index == hd->pressed ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);
        const UINT align = (item.fmt & HDF_JUSTIFYMASK) == HDF_CENTER  ? DT_CENTER
                           : (item.fmt & HDF_JUSTIFYMASK) == HDF_RIGHT ? DT_RIGHT
                                                                       : 0;
        // The caption is inset four pixels on each side so that it clears the drawn edge.
        rc.left += 4;
        rc.right -= 4;
        DrawLabel(dc, item.text, rc, GetSysColor(COLOR_BTNTEXT), align);
    }
}

// State is attached on WM_NCCREATE and released on WM_NCDESTROY. Any message that arrives without
// state goes to DefWindowProcW.
LRESULT CALLBACK HeaderProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_NCCREATE) {
        CreateState<Header>(hwnd)->hwnd = hwnd;
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
    Header* hd = StateOf<Header>(hwnd);
    if (!hd)
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    switch (msg) {
    case WM_NCDESTROY:
        DestroyState<Header>(hwnd);
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    case WM_PAINT:
    case WM_PRINTCLIENT:
        PaintHeader(hd, wParam);
        return 0;
    case WM_ERASEBKGND:
        // Skipping the erase works because PaintHeader fills the whole client area itself.
        return 1;
    case WM_SETFONT:
        // The font is only stored here; it is selected into the DC when painting, and no repaint
        // is requested.
        hd->font = reinterpret_cast<HFONT>(wParam);
        return 0;
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(hd->font);
    case WM_LBUTTONDOWN: {
        UINT flags = 0;
        hd->pressed = hd->HitTest(PointFromLParam(lParam), flags);
        // A press on a divider does not count as pressing the item.
        if (flags & HHT_ONDIVIDER)
            hd->pressed = -1;
        return 0;
    }
    case WM_LBUTTONUP: {
        UINT flags = 0;
        const int index = hd->HitTest(PointFromLParam(lParam), flags);
        const int pressed = hd->pressed;
        hd->pressed = -1;
        // A click is reported only when the button goes up over the same item it went down on and
        // the control has HDS_BUTTONS. The pressed state is cleared in every case.
        if (index >= 0 && index == pressed && (GetWindowLongW(hwnd, GWL_STYLE) & HDS_BUTTONS))
            hd->NotifyItem(HDN_ITEMCLICKW, index, nullptr, 0);
        return 0;
    }
    case WM_LBUTTONDBLCLK: {
        UINT flags = 0;
        const int index = hd->HitTest(PointFromLParam(lParam), flags);
        if (index >= 0)
            hd->NotifyItem((flags & HHT_ONDIVIDER) ? HDN_DIVIDERDBLCLICKW : HDN_ITEMDBLCLICKW, index, nullptr);
        return 0;
    }
    case WM_RBUTTONUP:
        NotifySimple(hwnd, NM_RCLICK);
        return 0;
    case HDM_GETITEMCOUNT:
        return hd->Count();
    case HDM_INSERTITEMW:
        return hd->Insert(static_cast<int>(wParam), reinterpret_cast<const HDITEMW*>(lParam));
    case HDM_DELETEITEM:
        return hd->Delete(static_cast<int>(wParam));
    case HDM_GETITEMW:
        return hd->Get(static_cast<int>(wParam), reinterpret_cast<HDITEMW*>(lParam));
    case HDM_SETITEMW:
        return hd->Set(static_cast<int>(wParam), reinterpret_cast<const HDITEMW*>(lParam));
    case HDM_GETITEMRECT: {
        auto* rc = reinterpret_cast<RECT*>(lParam);
        const int index = static_cast<int>(wParam);
        if (!rc || index < 0 || index >= hd->Count())
            return FALSE;
        *rc = hd->ItemRect(index);
        return TRUE;
    }
    case HDM_LAYOUT: {
        auto* layout = reinterpret_cast<HDLAYOUT*>(lParam);
        // Places the header at the top of the given rectangle with its full width and a height of
        // kHeaderHeight, or zero under HDS_HIDDEN. It then moves the rectangle's top down by that
        // height so the caller lays out the rest below; a top of 0 becomes 20.
        if (!layout || !layout->prc || !layout->pwpos)
            return FALSE;
        const bool hidden = GetWindowLongW(hwnd, GWL_STYLE) & HDS_HIDDEN;
        const int h = hidden ? 0 : kHeaderHeight;
        *layout->pwpos =
            WINDOWPOS{hwnd, nullptr, layout->prc->left, layout->prc->top, layout->prc->right - layout->prc->left, h, 0};
        layout->prc->top += h;
        return TRUE;
    }
    case HDM_HITTEST: {
        auto* info = reinterpret_cast<HDHITTESTINFO*>(lParam);
        if (!info)
            return -1;
        info->iItem = hd->HitTest(info->pt, info->flags);
        return info->iItem;
    }
    case HDM_SETIMAGELIST: {
        HIMAGELIST old = hd->images;
        hd->images = reinterpret_cast<HIMAGELIST>(lParam);
        return reinterpret_cast<LRESULT>(old);
    }
    case HDM_GETIMAGELIST:
        return reinterpret_cast<LRESULT>(hd->images);
    case HDM_ORDERTOINDEX: {
        const int pos = static_cast<int>(wParam);
        // Maps a display position to an item index. Positions out of range are returned unchanged.
        return pos >= 0 && pos < hd->Count() ? hd->order[static_cast<size_t>(pos)] : pos;
    }
    case HDM_GETORDERARRAY: {
        auto* out = reinterpret_cast<int*>(lParam);
        // The buffer size in wParam must hold at least Count() entries.
        if (!out || static_cast<int>(wParam) < hd->Count())
            return FALSE;
        std::copy(hd->order.begin(), hd->order.end(), out);
        return TRUE;
    }
    case HDM_SETORDERARRAY: {
        auto* in = reinterpret_cast<const int*>(lParam);
        if (!in || static_cast<int>(wParam) != hd->Count())
            return FALSE;
        // Accepts the array only if it is a permutation of 0 to Count()-1, checked by sorting a
        // copy and comparing it with iota. [2,0,1] passes, while [0,0,2] fails and leaves order
        // unchanged.
        std::vector<int> order(in, in + hd->Count());
        std::vector<int> sorted = order;
        std::sort(sorted.begin(), sorted.end());
        std::vector<int> expected(static_cast<size_t>(hd->Count()));
        std::iota(expected.begin(), expected.end(), 0);
        if (sorted != expected)
            return FALSE;
        hd->order = order;
        InvalidateRect(hwnd, nullptr, TRUE);
        return TRUE;
    }
    default:
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}

} // namespace

void RegisterHeader() {
    // CS_DBLCLKS is needed for the window to receive WM_LBUTTONDBLCLK.
    RegisterControlClass(WC_HEADERW, HeaderProc, CS_DBLCLKS);
}

// Exposes the fixed height that both layout and painting use.
int HeaderHeight() {
    return kHeaderHeight;
}

} // namespace platform::ui::controls
