// The toolbar: buttons with images of one bitmap strip, separators, states, and the click that sends the command.
// Also CreateMappedBitmap, which toolbars' bitmaps are loaded with.
#include "platform/commctrl/commctrl_internal.h"

#include "platform/base/errors.h"
#include "platform/gdi/wingdi.h"
#include "platform/res/resources.h"
#include "platform/ui/controls.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace platform::ui {
namespace {

// A separator's own iBitmap, when positive, gives its width; otherwise it is this wide.
constexpr int kSeparatorWidth = 8;
// Gap to the left of the first button and above every button.
constexpr int kBorder = 2;

// An RGBQUAD is stored blue, green, red, and this turns it into a COLORREF.
COLORREF FromQuad(const RGBQUAD& q) {
    return RGB(q.rgbRed, q.rgbGreen, q.rgbBlue);
}

// The first entry whose from equals the colour wins, and the colour is replaced in place. A count
// of 0 or less maps nothing.
bool MapColor(COLORREF& color, const COLORMAP* map, int count) {
    for (int i = 0; i < count; ++i)
        if (map[i].from == color) {
            color = map[i].to;
            return true;
        }
    return false;
}

} // namespace

// Reads a packed DIB (header, colour table or masks, then pixels), recolours it through the map,
// and copies the result into a new DIB section. Returns nullptr for a short, malformed or
// unsupported DIB, or if creation fails.
HBITMAP CreateMappedBitmapFromDib(const void* dib, size_t size, const COLORMAP* colorMap, int mapSize) {
    if (!dib || size < sizeof(BITMAPINFOHEADER))
        return nullptr;
    BITMAPINFOHEADER header;
    std::memcpy(&header, dib, sizeof header);
    // Only uncompressed (0) and bitfield (3) DIBs are accepted. A negative height means the rows
    // are stored top-down.
    if (header.biSize < sizeof(BITMAPINFOHEADER) || header.biWidth <= 0 || header.biHeight == 0 ||
        header.biPlanes != 1 || header.biCompression > 3 || (header.biCompression != 0 && header.biCompression != 3))
        return nullptr;
    const int bits = header.biBitCount;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return nullptr;
    // For 8 bits or fewer, an unset biClrUsed means a full palette, and a larger value is capped
    // at it. For example, a 4-bit DIB with biClrUsed 0 has 16 entries, or 64 bytes.
    size_t colors = header.biClrUsed ? header.biClrUsed : (bits <= 8 ? (size_t{1} << bits) : 0);
    if (bits <= 8)
        colors = std::min(colors, size_t{1} << bits);
    const size_t masks = header.biCompression == 3 ? 3 : 0;
    // Pixels start after the header, the palette, and the 3 masks that a bitfield DIB carries.
    const size_t table = header.biSize + (colors + masks) * sizeof(RGBQUAD);
    const size_t height =
        static_cast<size_t>(header.biHeight < 0 ? -static_cast<long long>(header.biHeight) : header.biHeight);
    // Rows are padded to 4 bytes. For example, 10 pixels at 24 bits are 240 bits, which becomes
    // (240+31)/32*4 = 32 bytes.
    const size_t stride = ((static_cast<size_t>(header.biWidth) * static_cast<size_t>(bits) + 31) / 32) * 4;
    // The pixel size is compared with what remains after the table, so no sum is formed that could
    // wrap.
    if (table > size || stride * height > size - table)
        return nullptr;

    std::vector<BYTE> info(table);
    std::memcpy(info.data(), dib, table);
    std::vector<BYTE> pixels(static_cast<const BYTE*>(dib) + table,
                             static_cast<const BYTE*>(dib) + table + stride * height);
    // Palette images are recoloured by editing the colour table, so every pixel using an entry
    // changes at once. 16-bit and bitfield DIBs are copied unchanged.
    if (bits <= 8) {
        auto* quads = reinterpret_cast<RGBQUAD*>(info.data() + header.biSize);
        for (size_t i = 0; i < colors; ++i) {
            COLORREF c = FromQuad(quads[i]);
            if (MapColor(c, colorMap, mapSize))
                quads[i] = RGBQUAD{GetBValue(c), GetGValue(c), GetRValue(c), 0};
        }
    } else if ((bits == 24 || bits == 32) && header.biCompression == 0) {
        // Pixels are blue, green, red in memory. The fourth byte of a 32-bit pixel is left as it
        // was.
        const size_t step = static_cast<size_t>(bits / 8);
        for (size_t y = 0; y < height; ++y)
            for (size_t x = 0; x < static_cast<size_t>(header.biWidth); ++x) {
                BYTE* p = pixels.data() + y * stride + x * step;
                COLORREF c = RGB(p[2], p[1], p[0]);
                if (MapColor(c, colorMap, mapSize)) {
                    p[0] = GetBValue(c);
                    p[1] = GetGValue(c);
                    p[2] = GetRValue(c);
                }
            }
    }
    void* target = nullptr;
    // The DIB section takes the edited header and table from info. The pixels are copied into its
    // memory afterwards.
    HBITMAP bitmap = CreateDIBSection(nullptr, reinterpret_cast<const BITMAPINFO*>(info.data()), DIB_RGB_COLORS,
                                      &target, nullptr, 0);
    if (!bitmap || !target) {
        if (bitmap)
            DeleteObject(bitmap);
        return nullptr;
    }
    std::memcpy(target, pixels.data(), pixels.size());
    return bitmap;
}

namespace controls {
namespace {

// Per-window state. buttons holds copies of the caller's TBBUTTONs; 16x15 images on 23x22 buttons
// until changed.
struct Toolbar {
    std::vector<TBBUTTON> buttons;
    SIZE bitmapSize{16, 15};
    SIZE buttonSize{23, 22};
    HBITMAP bitmap = nullptr; // the caller's: the toolbar never deletes it
    // Number of images in the strip. A button whose iBitmap falls outside 0..images-1 is drawn
    // without an image.
    int images = 0;
    int pressed = -1; // the button the mouse went down on
    // True while the mouse is still over the pressed button. It sinks only while both pressed and
    // inside hold.
    bool inside = false;
};

// Positions are recomputed by summing the widths of every visible button before this one. For
// example, with a 23-pixel button, a default separator, then a button, the third starts at 2+23+8
// = 33.
RECT ButtonRect(const Toolbar& tb, int index) {
    int x = kBorder;
    for (int i = 0; i < index; ++i) {
        const TBBUTTON& b = tb.buttons[static_cast<size_t>(i)];
        if (b.fsState & TBSTATE_HIDDEN)
            continue;
        x += (b.fsStyle & TBSTYLE_SEP) ? (b.iBitmap > 0 ? b.iBitmap : kSeparatorWidth) : tb.buttonSize.cx;
    }
    const TBBUTTON& b = tb.buttons[static_cast<size_t>(index)];
    // A hidden button gets an empty rectangle at the place where it would start.
    const int width = (b.fsState & TBSTATE_HIDDEN) ? 0
                      : (b.fsStyle & TBSTYLE_SEP)  ? (b.iBitmap > 0 ? b.iBitmap : kSeparatorWidth)
                                                   : tb.buttonSize.cx;
    return RECT{x, kBorder, x + width, kBorder + tb.buttonSize.cy};
}

// Separators and hidden buttons never hit. Returns -1 off every button.
int HitButton(const Toolbar& tb, POINT pt) {
    for (size_t i = 0; i < tb.buttons.size(); ++i) {
        const TBBUTTON& b = tb.buttons[i];
        if ((b.fsStyle & TBSTYLE_SEP) || (b.fsState & TBSTATE_HIDDEN))
            continue;
        const RECT rc = ButtonRect(tb, static_cast<int>(i));
        if (PtInRect(&rc, pt))
            return static_cast<int>(i);
    }
    return -1;
}

// Separators are skipped even when their idCommand matches. The first match wins.
int IndexOfCommand(const Toolbar& tb, int id) {
    for (size_t i = 0; i < tb.buttons.size(); ++i)
        if (!(tb.buttons[i].fsStyle & TBSTYLE_SEP) && tb.buttons[i].idCommand == id)
            return static_cast<int>(i);
    return -1;
}

// The strip is selected once into a memory DC. Image n is taken from column n*bitmapSize.cx of its
// top row.
void Paint(HWND hwnd, const Toolbar& tb, HDC dc) {
    RECT client{};
    GetClientRect(hwnd, &client);
    FillColor(dc, client, GetSysColor(COLOR_BTNFACE));
    HDC source = tb.bitmap ? CreateCompatibleDC(dc) : nullptr;
    HGDIOBJ old = source ? SelectObject(source, tb.bitmap) : nullptr;
    const bool flat = (GetWindowLongW(hwnd, GWL_STYLE) & TBSTYLE_FLAT) != 0;
    for (size_t i = 0; i < tb.buttons.size(); ++i) {
        const TBBUTTON& b = tb.buttons[i];
        if (b.fsState & TBSTATE_HIDDEN)
            continue;
        RECT rc = ButtonRect(tb, static_cast<int>(i));
        if (b.fsStyle & TBSTYLE_SEP) {
            // Only flat toolbars draw a separator, as an etched line down its middle; otherwise it
            // is just a gap.
            if (flat) {
                RECT line{(rc.left + rc.right) / 2 - 1, rc.top, (rc.left + rc.right) / 2 + 1, rc.bottom};
                DrawEdge(dc, &line, EDGE_ETCHED, BF_LEFT);
            }
            continue;
        }
        // A button looks down when its state is pressed or checked, or while the mouse that went
        // down on it is still over it.
        const bool down =
            (b.fsState & (TBSTATE_PRESSED | TBSTATE_CHECKED)) || (static_cast<int>(i) == tb.pressed && tb.inside);
        if (b.fsState & TBSTATE_CHECKED)
            FillColor(dc, rc, RGB(224, 224, 224));
        // Flat buttons get a border only while down; others are always raised or sunk.
        if (down || !flat) {
            RECT edge = rc;
            DrawEdge(dc, &edge, down ? BDR_SUNKENOUTER : BDR_RAISEDINNER, BF_RECT);
        }
        if (!source || b.iBitmap < 0 || b.iBitmap >= tb.images)
            continue;
        // The image is centred and shifted one pixel down-right when down. A 16x15 image on a
        // 23x22 button sits at 3,3, or 4,4 when down.
        const int x = rc.left + (tb.buttonSize.cx - tb.bitmapSize.cx) / 2 + (down ? 1 : 0);
        const int y = rc.top + (tb.buttonSize.cy - tb.bitmapSize.cy) / 2 + (down ? 1 : 0);
        const int sx = b.iBitmap * tb.bitmapSize.cx;
        if (b.fsState & TBSTATE_ENABLED) {
            BitBlt(dc, x, y, tb.bitmapSize.cx, tb.bitmapSize.cy, source, sx, 0, SRCCOPY);
            continue;
        }
        // A disabled button's image is embossed from its shape.
        HBITMAP cell = CreateCompatibleBitmap(dc, tb.bitmapSize.cx, tb.bitmapSize.cy);
        HDC cellDc = CreateCompatibleDC(dc);
        HGDIOBJ oldCell = SelectObject(cellDc, cell);
        BitBlt(cellDc, 0, 0, tb.bitmapSize.cx, tb.bitmapSize.cy, source, sx, 0, SRCCOPY);
        SelectObject(cellDc, oldCell);
        DeleteDC(cellDc);
        DrawStateW(dc, nullptr, nullptr, reinterpret_cast<LPARAM>(cell), 0, x, y, tb.bitmapSize.cx, tb.bitmapSize.cy,
                   DST_BITMAP | DSS_DISABLED);
        DeleteObject(cell);
    }
    if (source) {
        // The original bitmap is selected back before the DC is deleted, so the caller's strip
        // comes out of it.
        SelectObject(source, old);
        DeleteDC(source);
    }
}

// Finds the button by command id, then sets or clears the mask bits. Returns FALSE for an unknown
// id.
LRESULT SetState(HWND hwnd, Toolbar& tb, int id, BYTE mask, bool on) {
    const int index = IndexOfCommand(tb, id);
    if (index < 0)
        return FALSE;
    BYTE& state = tb.buttons[static_cast<size_t>(index)].fsState;
    state = static_cast<BYTE>(on ? (state | mask) : (state & ~mask));
    InvalidateRect(hwnd, nullptr, FALSE);
    return TRUE;
}

LRESULT CALLBACK ToolbarProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_NCCREATE) {
        CreateState<Toolbar>(hwnd);
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
    Toolbar* tb = StateOf<Toolbar>(hwnd);
    if (!tb)
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    switch (msg) {
    case WM_NCDESTROY:
        DestroyState<Toolbar>(hwnd);
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    case WM_PAINT:
    case WM_PRINTCLIENT: {
        ControlPaint paint(hwnd, wParam);
        if (HDC dc = paint.dc())
            Paint(hwnd, *tb, dc);
        return 0;
    }
    case WM_ERASEBKGND:
        return 1;
    case WM_LBUTTONDOWN: {
        // Only an enabled, visible, non-separator button can be pressed. The capture keeps the
        // button-up coming even if it is released outside the window.
        tb->pressed = HitButton(*tb, PointFromLParam(lParam));
        if (tb->pressed >= 0 && !(tb->buttons[static_cast<size_t>(tb->pressed)].fsState & TBSTATE_ENABLED))
            tb->pressed = -1;
        tb->inside = tb->pressed >= 0;
        if (tb->pressed >= 0) {
            SetCapture(hwnd);
            InvalidateRect(hwnd, nullptr, FALSE);
        }
        return 0;
    }
    case WM_MOUSEMOVE:
        if (tb->pressed >= 0) {
            // Repaints only when the mouse crosses the pressed button's edge.
            const bool inside = HitButton(*tb, PointFromLParam(lParam)) == tb->pressed;
            if (inside != tb->inside) {
                tb->inside = inside;
                InvalidateRect(hwnd, nullptr, FALSE);
            }
        }
        return 0;
    case WM_LBUTTONUP: {
        // The tracking state is cleared before WM_COMMAND goes out, so the toolbar is idle while
        // the parent handles the command.
        const int pressed = tb->pressed;
        const bool inside = pressed >= 0 && HitButton(*tb, PointFromLParam(lParam)) == pressed;
        tb->pressed = -1;
        tb->inside = false;
        if (GetCapture() == hwnd)
            ReleaseCapture();
        if (pressed < 0)
            return 0;
        InvalidateRect(hwnd, nullptr, FALSE);
        // Releasing outside the pressed button cancels the click; it was repainted up above.
        if (!inside)
            return 0;
        TBBUTTON& b = tb->buttons[static_cast<size_t>(pressed)];
        if (b.fsStyle & TBSTYLE_CHECK) {
            if (b.fsStyle & TBSTYLE_GROUP) {
                // One checked button per group: the neighbours of the same group are released.
                for (int i = pressed - 1; i >= 0 && (tb->buttons[static_cast<size_t>(i)].fsStyle & TBSTYLE_GROUP); --i)
                    tb->buttons[static_cast<size_t>(i)].fsState &= static_cast<BYTE>(~TBSTATE_CHECKED);
                for (size_t i = static_cast<size_t>(pressed) + 1;
                     i < tb->buttons.size() && (tb->buttons[i].fsStyle & TBSTYLE_GROUP); ++i)
                    tb->buttons[i].fsState &= static_cast<BYTE>(~TBSTATE_CHECKED);
                b.fsState |= TBSTATE_CHECKED;
            } else {
                // A check button outside a group toggles.
                b.fsState ^= TBSTATE_CHECKED;
            }
        }
        // The low word carries idCommand, cut to 16 bits, and the high word carries BN_CLICKED;
        // lParam is the toolbar.
        if (HWND parent = GetParent(hwnd))
            SendMessageW(parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(b.idCommand), BN_CLICKED),
                         reinterpret_cast<LPARAM>(hwnd));
        return 0;
    }
    // Both are accepted and ignored; button positions are always computed on demand.
    case TB_BUTTONSTRUCTSIZE:
    case TB_AUTOSIZE:
        return 0;
    case TB_ADDBUTTONSW:
    case TB_INSERTBUTTONW: {
        const auto* add = reinterpret_cast<const TBBUTTON*>(lParam);
        if (!add)
            return FALSE;
        if (msg == TB_ADDBUTTONSW) {
            // wParam is the count of buttons copied from the caller's array.
            tb->buttons.insert(tb->buttons.end(), add, add + wParam);
        } else {
            // A negative index, or one past the end, appends.
            const size_t at = std::min(static_cast<size_t>(static_cast<int>(wParam) < 0 ? tb->buttons.size() : wParam),
                                       tb->buttons.size());
            tb->buttons.insert(tb->buttons.begin() + static_cast<std::ptrdiff_t>(at), *add);
        }
        InvalidateRect(hwnd, nullptr, FALSE);
        return TRUE;
    }
    case TB_DELETEBUTTON:
        // wParam is unsigned, so a negative index fails here too.
        if (wParam >= tb->buttons.size())
            return FALSE;
        tb->buttons.erase(tb->buttons.begin() + static_cast<std::ptrdiff_t>(wParam));
        InvalidateRect(hwnd, nullptr, FALSE);
        return TRUE;
    case TB_BUTTONCOUNT:
        return static_cast<LRESULT>(tb->buttons.size());
    case TB_GETBUTTON:
        if (wParam >= tb->buttons.size() || !lParam)
            return FALSE;
        *reinterpret_cast<TBBUTTON*>(lParam) = tb->buttons[wParam];
        return TRUE;
    case TB_COMMANDTOINDEX:
        return IndexOfCommand(*tb, static_cast<int>(wParam));
    case TB_GETITEMRECT:
        if (wParam >= tb->buttons.size() || !lParam)
            return FALSE;
        *reinterpret_cast<RECT*>(lParam) = ButtonRect(*tb, static_cast<int>(wParam));
        return TRUE;
    case TB_SETBUTTONSIZE:
        // Both sides are kept at 1 or more. Positions follow at once, since ButtonRect computes
        // them on demand.
        tb->buttonSize = SIZE{std::max<LONG>(1, LOWORD(lParam)), std::max<LONG>(1, HIWORD(lParam))};
        InvalidateRect(hwnd, nullptr, FALSE);
        return TRUE;
    case TB_GETBUTTONSIZE:
        return MAKELONG(tb->buttonSize.cx, tb->buttonSize.cy);
    case TB_SETBITMAPSIZE:
        tb->bitmapSize = SIZE{std::max<LONG>(1, LOWORD(lParam)), std::max<LONG>(1, HIWORD(lParam))};
        InvalidateRect(hwnd, nullptr, FALSE);
        return TRUE;
    case TB_ADDBITMAP: {
        // One strip of images: a second bitmap replaces the first (the images then count from 0 again).
        const auto* add = reinterpret_cast<const TBADDBITMAP*>(lParam);
        // Only a bitmap handle in nID is taken; a nonzero hInst is refused. The toolbar does not
        // own the handle.
        if (!add || add->hInst)
            return -1;
        tb->bitmap = reinterpret_cast<HBITMAP>(add->nID);
        // wParam gives how many images the strip holds. The result 0 is the index of its first
        // image.
        tb->images = static_cast<int>(wParam);
        InvalidateRect(hwnd, nullptr, FALSE);
        return 0;
    }
    case TB_REPLACEBITMAP: {
        const auto* replace = reinterpret_cast<const TBREPLACEBITMAP*>(lParam);
        // As with TB_ADDBITMAP, only a handle in nIDNew is accepted, and nButtons becomes the
        // image count.
        if (!replace || replace->hInstNew)
            return FALSE;
        tb->bitmap = reinterpret_cast<HBITMAP>(replace->nIDNew);
        tb->images = replace->nButtons;
        InvalidateRect(hwnd, nullptr, FALSE);
        return TRUE;
    }
    case TB_GETBITMAP: {
        const int index = IndexOfCommand(*tb, static_cast<int>(wParam));
        // Returns the image index of the button with that command id, or -1 if there is none.
        return index < 0 ? -1 : tb->buttons[static_cast<size_t>(index)].iBitmap;
    }
    case TB_CHANGEBITMAP: {
        const int index = IndexOfCommand(*tb, static_cast<int>(wParam));
        if (index < 0)
            return FALSE;
        // Only the low word is taken, so the index is between 0 and 65535.
        tb->buttons[static_cast<size_t>(index)].iBitmap = static_cast<int>(LOWORD(lParam));
        InvalidateRect(hwnd, nullptr, FALSE);
        return TRUE;
    }
    case TB_SETCMDID:
        if (wParam >= tb->buttons.size())
            return FALSE;
        // wParam is a button index here, not a command id. Nothing is repainted.
        tb->buttons[wParam].idCommand = static_cast<int>(lParam);
        return TRUE;
    case TB_ENABLEBUTTON:
        return SetState(hwnd, *tb, static_cast<int>(wParam), TBSTATE_ENABLED, LOWORD(lParam) != 0);
    case TB_CHECKBUTTON:
        return SetState(hwnd, *tb, static_cast<int>(wParam), TBSTATE_CHECKED, LOWORD(lParam) != 0);
    case TB_PRESSBUTTON:
        return SetState(hwnd, *tb, static_cast<int>(wParam), TBSTATE_PRESSED, LOWORD(lParam) != 0);
    case TB_HIDEBUTTON:
        return SetState(hwnd, *tb, static_cast<int>(wParam), TBSTATE_HIDDEN, LOWORD(lParam) != 0);
    case TB_ISBUTTONENABLED:
    case TB_ISBUTTONCHECKED:
    case TB_ISBUTTONPRESSED:
    case TB_ISBUTTONHIDDEN: {
        const int index = IndexOfCommand(*tb, static_cast<int>(wParam));
        if (index < 0)
            return 0;
        // All four queries share one lookup and differ only in the state bit they test.
        const BYTE mask = msg == TB_ISBUTTONENABLED   ? TBSTATE_ENABLED
                          : msg == TB_ISBUTTONCHECKED ? TBSTATE_CHECKED
                          : msg == TB_ISBUTTONPRESSED ? TBSTATE_PRESSED
                                                      : TBSTATE_HIDDEN;
        return (tb->buttons[static_cast<size_t>(index)].fsState & mask) ? TRUE : FALSE;
    }
    case TB_SETSTATE: {
        const int index = IndexOfCommand(*tb, static_cast<int>(wParam));
        if (index < 0)
            return FALSE;
        // Replaces the whole state byte, not just chosen bits.
        tb->buttons[static_cast<size_t>(index)].fsState = static_cast<BYTE>(LOWORD(lParam));
        InvalidateRect(hwnd, nullptr, FALSE);
        return TRUE;
    }
    case TB_GETSTATE: {
        const int index = IndexOfCommand(*tb, static_cast<int>(wParam));
        // -1 when no button has that command id.
        return index < 0 ? -1 : tb->buttons[static_cast<size_t>(index)].fsState;
    }
    default:
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}

} // namespace

void RegisterToolbar() {
    // Registered without CS_DBLCLKS, so quick clicks arrive as separate button-down messages.
    RegisterControlClass(TOOLBARCLASSNAMEW, ToolbarProc);
}

} // namespace controls
} // namespace platform::ui

// Loads a bitmap resource and recolours it; flags is not used. Fails with
// ERROR_RESOURCE_NAME_NOT_FOUND when the resource cannot be found, loaded or locked.
HBITMAP CreateMappedBitmap(HINSTANCE instance, INT_PTR idBitmap, UINT flags, LPCOLORMAP colorMap, int mapSize) {
    (void)flags;
    HRSRC resource = FindResourceW(instance, MAKEINTRESOURCEW(idBitmap), RT_BITMAP);
    HGLOBAL data = resource ? LoadResource(instance, resource) : nullptr;
    const void* bytes = data ? LockResource(data) : nullptr;
    if (!bytes) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    // Black, dark grey, light grey and white in the bitmap become the current button text, shadow,
    // face and highlight colours.
    COLORMAP buttonColors[] = {
        {RGB(0, 0, 0), GetSysColor(COLOR_BTNTEXT)},
        {RGB(128, 128, 128), GetSysColor(COLOR_BTNSHADOW)},
        {RGB(192, 192, 192), GetSysColor(COLOR_BTNFACE)},
        {RGB(255, 255, 255), GetSysColor(COLOR_BTNHIGHLIGHT)},
    };
    // The default map is used only when the caller passes none, and then mapSize is ignored.
    if (!colorMap) {
        colorMap = buttonColors;
        mapSize = 4;
    }
    // The resource size bounds every read the parser makes.
    return platform::ui::CreateMappedBitmapFromDib(bytes, SizeofResource(instance, resource), colorMap, mapSize);
}
