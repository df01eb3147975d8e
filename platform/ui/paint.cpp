/*
 * Draws the standard controls and window frames onto an offscreen surface kept for each window,
 * and composes those surfaces into pictures. GetDC and GetWindowDC hand out contexts on the
 * window's surface from a store guarded by one mutex, which also holds the fonts set with
 * WM_SETFONT. BeginPaint brings scroll bars up to date, paints the non-client area, fills the
 * class brush and sends WM_ERASEBKGND before returning the client context; EndPaint and ReleaseDC
 * delete the context and report the change. PaintControl picks a painter by class name. Collect
 * walks a window tree into surface layers, which DrawPainted composes onto a cairo surface and
 * SaveWindowPngToHost writes as a PNG after repainting.
 */
#include "platform/ui/paint.h"

#include "platform/base/errors.h"
#include "platform/fs/paths.h"
#include "platform/gdi/surface.h"
#include "platform/gdi/wingdi.h"
#include "platform/ui/combobox_internal.h"
#include "platform/ui/controls_internal.h"
#include "platform/ui/dialog.h"
#include "platform/ui/display.h"
#include "platform/ui/menu.h"
#include "platform/ui/paint_internal.h"
#include "platform/ui/scrollbar_internal.h"
#include "platform/ui/ui_internal.h"
#include "platform/ui/window.h"

#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace platform::ui::paint {

namespace {

// State shared by every paint function in the process: `lock` guards both maps and the counter,
// `fonts` keeps the font each control was given, `surfaces` the backing bitmap of each window, and
// `insertsSincePrune` counts new surfaces since the last sweep for dead windows.
struct Store {
    std::mutex lock;
    std::unordered_map<HWND, HFONT> fonts;
    std::unordered_map<HWND, std::shared_ptr<gdi::WindowSurface>> surfaces;
    size_t insertsSincePrune = 0;
};

// A function-local static, built on first use, so the store exists before any caller reaches it.
Store& GetStore() {
    static Store store;
    return store;
}

RECT WindowBox(HWND hwnd) {
    RECT r{};
    GetWindowRect(hwnd, &r);
    return r;
}

// The client area inside the window's own rectangle.
RECT ClientInWindow(HWND hwnd) {
    const RECT w = WindowBox(hwnd);
    RECT c{};
    GetClientRect(hwnd, &c);
    POINT origin{0, 0};
    ClientToScreen(hwnd, &origin);
    // Example: window at screen (100,50) whose client origin is at (104,80) with a 200x100 client
    // gives x=4, y=30 and {4,30,204,130}.
    const int x = origin.x - w.left, y = origin.y - w.top;
    return RECT{x, y, x + c.right, y + c.bottom};
}

// The window's surface, made or resized to its current size.
std::shared_ptr<gdi::WindowSurface> SurfaceOf(HWND hwnd) {
    const RECT w = WindowBox(hwnd);
    // At least 1 pixel each way, so an empty or inverted rectangle (a zero-sized or hidden window)
    // still gets a usable surface.
    const int width = std::max<int>(1, w.right - w.left), height = std::max<int>(1, w.bottom - w.top);
    auto& s = GetStore();
    std::lock_guard guard(s.lock);
    // operator[] inserts an empty pointer for an unseen window, so a null slot marks a first
    // sighting.
    auto& slot = s.surfaces[hwnd];
    if (!slot) {
        slot = std::make_shared<gdi::WindowSurface>(width, height, GetSysColor(COLOR_BTNFACE));
        // Surfaces of windows that are gone are dropped now and then.
        if (++s.insertsSincePrune > 64) {
            s.insertsSincePrune = 0;
            for (auto it = s.surfaces.begin(); it != s.surfaces.end();)
                it = IsWindow(it->first) ? std::next(it) : s.surfaces.erase(it);
        }
    } else if (slot->Width() != width || slot->Height() != height) {
        // Resizing in place keeps the same object, so holders of the shared pointer see the new
        // size.
        slot->Resize(width, height, GetSysColor(COLOR_BTNFACE));
    }
    // Looked up again rather than returning `slot`, and copied under the lock, so the caller keeps
    // the surface alive even if ForgetControl or a later sweep drops the entry.
    return s.surfaces[hwnd];
}

// Reads the background brush registered with the window's class, found by its module instance;
// null when the class cannot be found, and BeginPaint then skips the fill.
HBRUSH ClassBrush(HWND hwnd) {
    char16_t name[128] = {};
    GetClassNameW(hwnd, name, 128);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    if (!GetClassInfoExW(reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(hwnd, GWLP_HINSTANCE)), name, &wc))
        return nullptr;
    return wc.hbrBackground;
}

// A window that answers WM_GETFONT with null (no font set) is drawn in the stock GUI font.
HFONT FontOf(HWND hwnd) {
    HFONT font = reinterpret_cast<HFONT>(SendMessageW(hwnd, WM_GETFONT, 0, 0));
    return font ? font : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

std::u16string Text(HWND hwnd) {
    return stdctl::WindowText(hwnd);
}

DWORD StyleOf(HWND hwnd) {
    return static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE));
}

// Compares class names ignoring case; names longer than 63 characters are cut by the buffer.
bool IsClass(HWND hwnd, const char16_t* name) {
    char16_t cls[64] = {};
    GetClassNameW(hwnd, cls, 64);
    return stdctl::CompareNoCase(cls, name) == 0;
}

// `colour` is a COLOR_* system colour index, not an RGB value.
void Fill(HDC dc, const RECT& r, int colour) {
    FillRect(dc, &r, GetSysColorBrush(colour));
}

// Only the font is restored afterwards; the transparent background mode and text colour stay set
// on the context.
void DrawTextIn(HDC dc, HWND hwnd, const std::u16string& text, RECT r, UINT format, bool enabled) {
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
    HGDIOBJ old = SelectObject(dc, FontOf(hwnd));
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, format);
    SelectObject(dc, old);
}

// The background a control paints under itself: what its parent answers WM_CTLCOLOR* with, else the face colour.
void FillControlBackground(HDC dc, HWND hwnd, const RECT& r, UINT ctlColor, int fallback) {
    HBRUSH brush = nullptr;
    if (HWND parent = GetParent(hwnd))
        brush = reinterpret_cast<HBRUSH>(
            SendMessageW(parent, ctlColor, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(hwnd)));
    // A null answer, from a missing parent or one that ignores the message, falls back to the
    // system colour.
    if (brush)
        FillRect(dc, &r, brush);
    else
        Fill(dc, r, fallback);
}

// Paints a button by its BS_ type: owner-draw ones are handed to the parent, then group boxes,
// check boxes and radio buttons, and anything else as a push button. Pushed, focus and check bits
// come from BM_GETSTATE.
void PaintButton(HDC dc, HWND hwnd, const RECT& rc) {
    const DWORD style = StyleOf(hwnd);
    const DWORD type = style & BS_TYPEMASK;
    const bool enabled = !(style & WS_DISABLED);
    const LRESULT state = SendMessageW(hwnd, BM_GETSTATE, 0, 0);
    if (type == BS_OWNERDRAW) {
        // The parent draws the whole button.
        DRAWITEMSTRUCT dis{};
        dis.CtlType = ODT_BUTTON;
        dis.CtlID = static_cast<UINT>(GetWindowLongPtrW(hwnd, GWLP_ID));
        dis.itemAction = ODA_DRAWENTIRE;
        // Button state bits become owner-draw state flags: pushed to selected, focus to focus, and
        // a disabled style to disabled.
        dis.itemState = ((state & BST_PUSHED) ? ODS_SELECTED : 0u) | ((state & BST_FOCUS) ? ODS_FOCUS : 0u) |
                        (enabled ? 0u : ODS_DISABLED);
        dis.hwndItem = hwnd;
        dis.hDC = dc;
        dis.rcItem = rc;
        // The owner draws in the button's font (WM_SETFONT), as the button itself would; a button never given one
        // leaves the context's own.
        HGDIOBJ oldFont = nullptr;
        if (HFONT font = reinterpret_cast<HFONT>(SendMessageW(hwnd, WM_GETFONT, 0, 0)))
            oldFont = SelectObject(dc, font);
        SendMessageW(GetParent(hwnd), WM_DRAWITEM, dis.CtlID, reinterpret_cast<LPARAM>(&dis));
        if (oldFont)
            SelectObject(dc, oldFont);
        return;
    }
    const std::u16string text = Text(hwnd);
    FillControlBackground(dc, hwnd, rc, WM_CTLCOLORBTN, COLOR_BTNFACE);
    if (type == BS_GROUPBOX) {
        RECT frame = rc;
        // The frame starts 6 pixels down so its etched line crosses the middle of the 14-pixel
        // label band, e.g. rc.top 0 puts the line at y 6 within a label from 0 to 14.
        frame.top += 6;
        DrawEdge(dc, &frame, EDGE_ETCHED, BF_RECT);
        if (!text.empty()) {
            RECT label{rc.left + 8, rc.top, rc.right - 8, rc.top + 14};
            HGDIOBJ old = SelectObject(dc, FontOf(hwnd));
            SIZE size{};
            GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
            SelectObject(dc, old);
            // The label shrinks to the text width plus 4, e.g. text 50 wide from left 8 ends at
            // 62, so only the frame behind the text is erased.
            label.right = std::min<LONG>(label.right, label.left + size.cx + 4);
            Fill(dc, label, COLOR_BTNFACE);
            DrawTextIn(dc, hwnd, text, label, DT_CENTER | DT_SINGLELINE | DT_VCENTER, enabled);
        }
        return;
    }
    const bool check = type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_3STATE || type == BS_AUTO3STATE;
    const bool radio = type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON;
    if (check || radio) {
        const int box = 13;
        // Centres the 13-pixel box: a 20-pixel control gives top = rc.top + 3.
        const int top = rc.top + (rc.bottom - rc.top - box) / 2;
        RECT b{rc.left, top, rc.left + box, top + box};
        // The low two bits: 0 unchecked, BST_CHECKED, or BST_INDETERMINATE.
        const LRESULT value = state & 3;
        HGDIOBJ oldPen = SelectObject(dc, GetStockObject(BLACK_PEN));
        HGDIOBJ oldBrush =
            SelectObject(dc, GetSysColorBrush(value == BST_INDETERMINATE ? COLOR_BTNFACE : COLOR_WINDOW));
        if (radio)
            Ellipse(dc, b.left, b.top, b.right, b.bottom);
        else
            Rectangle(dc, b.left, b.top, b.right, b.bottom);
        if (value) {
            SelectObject(dc, GetStockObject(BLACK_BRUSH));
            if (radio) {
                // The dot is the box inset 4 pixels on each side, a 5x5 circle.
                Ellipse(dc, b.left + 4, b.top + 4, b.right - 4, b.bottom - 4);
            } else {
                // A tick.
                const POINT tick[] = {{b.left + 3, b.top + 6},  {b.left + 5, b.top + 9},  {b.left + 10, b.top + 3},
                                      {b.left + 10, b.top + 5}, {b.left + 5, b.top + 11}, {b.left + 3, b.top + 8}};
                // An indeterminate box shows the same tick in grey.
                if (value == BST_INDETERMINATE)
                    SelectObject(dc, GetSysColorBrush(COLOR_GRAYTEXT));
                Polygon(dc, tick, 6);
            }
        }
        SelectObject(dc, oldBrush);
        SelectObject(dc, oldPen);
        RECT label{b.right + 4, rc.top, rc.right, rc.bottom};
        DrawTextIn(dc, hwnd, text, label, DT_LEFT | DT_SINGLELINE | DT_VCENTER, enabled);
        if (state & BST_FOCUS) {
            // The focus rectangle starts one pixel left of the label and ends one pixel inside the
            // control's right and bottom.
            RECT focus{label.left - 1, rc.top + 1, rc.right - 1, rc.bottom - 1};
            DrawFocusRect(dc, &focus);
        }
        return;
    }
    // Push buttons.
    RECT face = rc;
    if (type == BS_DEFPUSHBUTTON) {
        // The default button gets an extra black outline, and its face shrinks by one pixel on
        // each side to make room.
        FrameRect(dc, &face, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        InflateRect(&face, -1, -1);
    }
    Fill(dc, face, COLOR_BTNFACE);
    RECT edge = face;
    DrawEdge(dc, &edge, (state & BST_PUSHED) ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);
    RECT label = face;
    if (state & BST_PUSHED)
        OffsetRect(&label, 1, 1);
    // An icon set with BM_SETIMAGE replaces the text and is drawn 16x16 in the centre of the face.
    HANDLE image = reinterpret_cast<HANDLE>(SendMessageW(hwnd, BM_GETIMAGE, IMAGE_ICON, 0));
    if (image) {
        DrawIconEx(dc, (face.left + face.right - 16) / 2, (face.top + face.bottom - 16) / 2,
                   reinterpret_cast<HICON>(image), 16, 16, 0, nullptr, DI_NORMAL);
    } else {
        DrawTextIn(dc, hwnd, text, label, DT_CENTER | DT_SINGLELINE | DT_VCENTER, enabled);
    }
    if (state & BST_FOCUS) {
        RECT focus = face;
        InflateRect(&focus, -4, -4);
        DrawFocusRect(dc, &focus);
    }
}

// An image static's picture: at the corner, centred (SS_CENTERIMAGE) or stretched to the control
// (SS_REALSIZECONTROL).
void DrawImage(HDC dc, HANDLE image, WPARAM kind, const RECT& rc, DWORD style) {
    // A static without an image draws nothing over its background.
    if (!image)
        return;
    int width = 0, height = 0;
    const bool icon = kind == IMAGE_ICON || kind == IMAGE_CURSOR;
    if (icon) {
        ICONINFO info{};
        if (!GetIconInfo(reinterpret_cast<HICON>(image), &info))
            return;
        BITMAP bm{};
        if (GetObjectW(info.hbmMask, sizeof bm, &bm)) {
            width = bm.bmWidth;
            // An icon with no colour bitmap keeps both masks stacked in one bitmap, so its height
            // is half the mask's: a 32x64 mask means a 32x32 icon.
            height = info.hbmColor ? bm.bmHeight : bm.bmHeight / 2;
        }
        // GetIconInfo hands out bitmaps the caller must delete.
        DeleteObject(info.hbmMask);
        if (info.hbmColor)
            DeleteObject(info.hbmColor);
    } else {
        BITMAP bm{};
        if (!GetObjectW(image, sizeof bm, &bm))
            return;
        width = bm.bmWidth;
        height = bm.bmHeight;
    }
    int x = rc.left, y = rc.top, cx = width, cy = height;
    // Stretching takes priority when both SS_REALSIZECONTROL and SS_CENTERIMAGE are set.
    if (style & SS_REALSIZECONTROL) {
        cx = rc.right - rc.left;
        cy = rc.bottom - rc.top;
    } else if (style & SS_CENTERIMAGE) {
        // Example: a 100-wide control and 32-wide image give x = left + 34; an image larger than
        // the control gets a negative offset and is cut evenly on both sides.
        x = rc.left + (rc.right - rc.left - width) / 2;
        y = rc.top + (rc.bottom - rc.top - height) / 2;
    }
    if (icon) {
        DrawIconEx(dc, x, y, reinterpret_cast<HICON>(image), cx, cy, 0, nullptr, DI_NORMAL);
        return;
    }
    HDC mem = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(mem, image);
    // At its own size the bitmap is copied as is; otherwise the whole bitmap is scaled to cx by
    // cy.
    if (cx == width && cy == height)
        BitBlt(dc, x, y, width, height, mem, 0, 0, SRCCOPY);
    else
        StretchBlt(dc, x, y, cx, cy, mem, 0, 0, width, height, SRCCOPY);
    SelectObject(mem, old);
    DeleteDC(mem);
}

// Frame, etched and rectangle styles draw only their shape and return before any background fill;
// the other styles fill the background, then draw an image or text.
void PaintStatic(HDC dc, HWND hwnd, const RECT& rc) {
    const DWORD style = StyleOf(hwnd);
    const DWORD type = style & SS_TYPEMASK;
    RECT r = rc;
    switch (type) {
    case SS_ETCHEDFRAME:
        DrawEdge(dc, &r, EDGE_ETCHED, BF_RECT);
        return;
    case SS_ETCHEDHORZ:
        DrawEdge(dc, &r, EDGE_ETCHED, BF_TOP);
        return;
    case SS_ETCHEDVERT:
        DrawEdge(dc, &r, EDGE_ETCHED, BF_LEFT);
        return;
    case SS_BLACKRECT:
    case SS_GRAYRECT:
    case SS_WHITERECT:
        // BLACK maps to the window text colour, GRAY to the button shadow and WHITE to the window
        // colour.
        Fill(dc, r, type == SS_BLACKRECT ? COLOR_WINDOWTEXT : type == SS_GRAYRECT ? COLOR_BTNSHADOW : COLOR_WINDOW);
        return;
    case SS_BLACKFRAME:
    case SS_GRAYFRAME:
    case SS_WHITEFRAME:
        FrameRect(dc, &r,
                  GetSysColorBrush(type == SS_BLACKFRAME  ? COLOR_WINDOWTEXT
                                   : type == SS_GRAYFRAME ? COLOR_BTNSHADOW
                                                          : COLOR_WINDOW));
        return;
    default:
        break;
    }
    FillControlBackground(dc, hwnd, rc, WM_CTLCOLORSTATIC, COLOR_BTNFACE);
    if (type == SS_ICON || type == SS_BITMAP) {
        WPARAM kind = IMAGE_BITMAP;
        HANDLE image = stdctl::StaticImage(hwnd, &kind);
        DrawImage(dc, image, kind, rc, style);
        return;
    }
    // By default the text wraps at words and is left-aligned.
    UINT format = DT_WORDBREAK;
    if (type == SS_CENTER)
        format |= DT_CENTER;
    else if (type == SS_RIGHT)
        format |= DT_RIGHT;
    // These styles replace the whole format with a single line that never wraps.
    if (type == SS_SIMPLE || type == SS_LEFTNOWORDWRAP)
        format = DT_SINGLELINE;
    if (style & SS_NOPREFIX)
        format |= DT_NOPREFIX;
    if (style & SS_ENDELLIPSIS)
        format |= DT_END_ELLIPSIS;
    if (style & SS_PATHELLIPSIS)
        format |= DT_PATH_ELLIPSIS;
    DrawTextIn(dc, hwnd, Text(hwnd), r, format, !(style & WS_DISABLED));
}

// Where an edit control's text goes: its client area, a little inside.
RECT EditTextBox(HWND hwnd) {
    RECT inner{};
    GetClientRect(hwnd, &inner);
    // The text sits 2 pixels in from the sides and 1 pixel in from the top and bottom.
    InflateRect(&inner, -2, -1);
    return inner;
}

UINT EditFormat(DWORD style) {
    // Prefix characters are never underlined; single-line text is centred vertically, and
    // multiline text wraps at words.
    UINT format = DT_NOPREFIX | ((style & ES_MULTILINE) ? DT_WORDBREAK : DT_SINGLELINE | DT_VCENTER);
    if (style & ES_CENTER)
        format |= DT_CENTER;
    else if (style & ES_RIGHT)
        format |= DT_RIGHT;
    return format;
}

// The height of one line of an edit control's text, as DrawTextW lays it out.
int EditLineHeight(HDC dc) {
    // Measures one "X" in a box wide enough for it; the result is at least 1 so callers can divide
    // by it.
    RECT one{0, 0, 1000, 0};
    DrawTextW(dc, u"X", 1, &one, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
    return std::max<int>(1, one.bottom - one.top);
}

void PaintEdit(HDC dc, HWND hwnd, const RECT& rc) {
    const DWORD style = StyleOf(hwnd);
    // Read-only or disabled edits take their colour as static text would, with the face colour as
    // the fallback.
    const bool grey = (style & (ES_READONLY | WS_DISABLED)) != 0;
    FillControlBackground(dc, hwnd, rc, grey ? WM_CTLCOLORSTATIC : WM_CTLCOLOREDIT,
                          grey ? COLOR_BTNFACE : COLOR_WINDOW);
    RECT inner = EditTextBox(hwnd);
    if (style & ES_MULTILINE) {
        // The lines above the first one shown lie above the box, cut away.
        IntersectClipRect(dc, inner.left, inner.top, inner.right, inner.bottom);
        HGDIOBJ old = SelectObject(dc, FontOf(hwnd));
        const int first = static_cast<int>(SendMessageW(hwnd, EM_GETFIRSTVISIBLELINE, 0, 0));
        inner.top -= first * EditLineHeight(dc);
        SelectObject(dc, old);
        // The bottom is opened up so long text is not cut short by the rectangle; the clip alone
        // bounds what shows.
        inner.bottom = 32767;
    }
    DrawTextIn(dc, hwnd, stdctl::EditDisplayText(hwnd), inner, EditFormat(style), !(style & WS_DISABLED));
}

void PaintCombo(HDC dc, HWND hwnd, const RECT& rc) {
    const bool dropped = SendMessageW(hwnd, CB_GETDROPPEDSTATE, 0, 0) != 0;
    RECT box = rc;
    // Only the top 21 pixels are drawn as the field; the rest of the client area is filled with
    // the face colour.
    box.bottom = std::min<LONG>(box.bottom, box.top + 21);
    Fill(dc, rc, COLOR_BTNFACE);
    Fill(dc, box, COLOR_WINDOW);
    RECT inner = box;
    DrawEdge(dc, &inner, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
    // The arrow button is 16 pixels wide at the right, inside the sunken border that BF_ADJUST
    // took off `inner`.
    RECT arrow{inner.right - 16, inner.top, inner.right, inner.bottom};
    Fill(dc, arrow, COLOR_BTNFACE);
    RECT arrowEdge = arrow;
    // The arrow button shows pushed in while the list is dropped.
    DrawEdge(dc, &arrowEdge, dropped ? BDR_SUNKENOUTER : EDGE_RAISED, BF_RECT | (dropped ? BF_FLAT : 0));
    // The downward triangle is 8 wide and 4 tall and moves one pixel right while dropped.
    const int cx = (arrow.left + arrow.right) / 2 + (dropped ? 1 : 0), cy = (arrow.top + arrow.bottom) / 2;
    const POINT tri[] = {{cx - 4, cy - 2}, {cx + 4, cy - 2}, {cx, cy + 2}};
    HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(BLACK_BRUSH));
    Polygon(dc, tri, 3);
    SelectObject(dc, oldBrush);
    RECT text{inner.left + 2, inner.top, arrow.left - 2, inner.bottom};
    DrawTextIn(dc, hwnd, Text(hwnd), text, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX, !(StyleOf(hwnd) & WS_DISABLED));
}

// Draws the items from the top index down until one starts at or below the bottom; all rows share
// the height from LB_GETITEMHEIGHT.
void PaintList(HDC dc, HWND hwnd, const RECT& rc) {
    FillControlBackground(dc, hwnd, rc, WM_CTLCOLORLISTBOX, COLOR_WINDOW);
    const RECT inner = rc;
    const int count = static_cast<int>(SendMessageW(hwnd, LB_GETCOUNT, 0, 0));
    const int top = static_cast<int>(SendMessageW(hwnd, LB_GETTOPINDEX, 0, 0));
    const int height = static_cast<int>(SendMessageW(hwnd, LB_GETITEMHEIGHT, 0, 0));
    for (int i = top; i < count; ++i) {
        // Example: top index 5 and 16-pixel rows place item 7 from inner.top + 32 to inner.top +
        // 48.
        RECT item{inner.left, inner.top + (i - top) * height, inner.right, inner.top + (i - top + 1) * height};
        if (item.top >= inner.bottom)
            break;
        const LRESULT length = SendMessageW(hwnd, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0);
        // One extra character for the terminating null LB_GETTEXT writes; a negative length
        // (LB_ERR) gives empty text.
        std::u16string text(static_cast<size_t>(std::max<LRESULT>(length, 0)) + 1, u'\0');
        SendMessageW(hwnd, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text.data()));
        text.resize(static_cast<size_t>(std::max<LRESULT>(length, 0)));
        // Only a positive answer means selected, so LB_ERR counts as not selected.
        const bool selected = SendMessageW(hwnd, LB_GETSEL, static_cast<WPARAM>(i), 0) > 0;
        if (selected)
            Fill(dc, item, COLOR_HIGHLIGHT);
        RECT label = item;
        label.left += 2;
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
        HGDIOBJ old = SelectObject(dc, FontOf(hwnd));
        DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &label, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
        SelectObject(dc, old);
    }
}

// True only for a top-level window carrying both bits of WS_CAPTION; a child window never counts.
bool Decorated(DWORD style) {
    return (style & WS_CAPTION) == WS_CAPTION && !(style & WS_CHILD);
}

// Any gap between the client area and the window rectangle means there is a frame to draw.
bool HasNonClient(HWND hwnd) {
    const RECT client = ClientInWindow(hwnd);
    const RECT whole = WindowBox(hwnd);
    return client.left != 0 || client.top != 0 || client.right != whole.right - whole.left ||
           client.bottom != whole.bottom - whole.top;
}

// What lies around a window's client area, drawn on its surface: for a window with a caption its frame and caption
// (which a desktop's window manager draws in its own way), for any other its border and edges; and the standard
// scroll bars.
void PaintNonClient(HWND hwnd) {
    if (!HasNonClient(hwnd))
        return;
    const DWORD style = StyleOf(hwnd);
    const DWORD exStyle = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_EXSTYLE));
    const RECT client = ClientInWindow(hwnd);
    const RECT whole = WindowBox(hwnd);
    HDC dc = GetWindowDC(hwnd);
    if (!dc)
        return;
    RECT r{0, 0, whole.right - whole.left, whole.bottom - whole.top};
    if (Decorated(style)) {
        Fill(dc, r, COLOR_BTNFACE);
        RECT edge = r;
        DrawEdge(dc, &edge, EDGE_RAISED, BF_RECT);
        // A caption band is drawn only when the client starts more than 4 pixels down; it runs
        // from y 3 to one pixel above the client.
        if (client.top > 4) {
            RECT caption{client.left, 3, client.right, client.top - 1};
            Fill(dc, caption, COLOR_ACTIVECAPTION);
            RECT title = caption;
            title.left += 4;
            SetBkMode(dc, TRANSPARENT);
            SetTextColor(dc, GetSysColor(COLOR_CAPTIONTEXT));
            HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
            const std::u16string text = Text(hwnd);
            DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &title,
                      DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
            SelectObject(dc, old);
        }
    } else {
        // Thick, dialog or modal frames get a raised edge on the face colour; a plain WS_BORDER
        // gets a one-pixel line.
        if ((style & WS_THICKFRAME) || (style & WS_DLGFRAME) || (exStyle & WS_EX_DLGMODALFRAME)) {
            Fill(dc, r, COLOR_BTNFACE);
            DrawEdge(dc, &r, EDGE_RAISED, BF_RECT);
        } else if (style & WS_BORDER) {
            FrameRect(dc, &r, GetSysColorBrush(COLOR_WINDOWFRAME));
        }
        RECT inner{client.left, client.top, client.right, client.bottom};
        // The scroll bar widths are added so the edges enclose the bars as well as the client
        // area.
        if (style & WS_VSCROLL)
            inner.right += GetSystemMetrics(SM_CXVSCROLL);
        if (style & WS_HSCROLL)
            inner.bottom += GetSystemMetrics(SM_CYHSCROLL);
        // The edges lie just outside the client area and its scroll bars: the static edge inside the client edge.
        if (exStyle & WS_EX_STATICEDGE) {
            RECT edge{inner.left - 1, inner.top - 1, inner.right + 1, inner.bottom + 1};
            DrawEdge(dc, &edge, BDR_SUNKENOUTER, BF_RECT);
            // Growing `inner` makes the client edge below land one pixel further out, around the
            // static edge.
            InflateRect(&inner, 1, 1);
        }
        if (exStyle & WS_EX_CLIENTEDGE) {
            RECT edge{inner.left - 2, inner.top - 2, inner.right + 2, inner.bottom + 2};
            DrawEdge(dc, &edge, EDGE_SUNKEN, BF_RECT);
        }
    }
    // The scroll bars come after the frame and edges, so they lie on top.
    DrawStandardBars(dc, hwnd);
    ReleaseDC(hwnd, dc);
}

} // namespace

// A null font removes the entry, so GetControlFont answers null and painting falls back to the
// stock GUI font.
void SetControlFont(HWND hwnd, HFONT font) {
    auto& s = GetStore();
    std::lock_guard guard(s.lock);
    if (font)
        s.fonts[hwnd] = font;
    else
        s.fonts.erase(hwnd);
}

HFONT GetControlFont(HWND hwnd) {
    auto& s = GetStore();
    std::lock_guard guard(s.lock);
    auto it = s.fonts.find(hwnd);
    return it == s.fonts.end() ? nullptr : it->second;
}

// Drops both entries when a window goes away; the surface itself lives on while any caller still
// holds its shared pointer.
void ForgetControl(HWND hwnd) {
    auto& s = GetStore();
    std::lock_guard guard(s.lock);
    s.fonts.erase(hwnd);
    s.surfaces.erase(hwnd);
}

HFONT DialogFont(WORD pointSize, const std::u16string& faceName) {
    // One font per size and face for the whole process, as the dialogs share them.
    static std::mutex lock;
    static std::unordered_map<std::u16string, HFONT> fonts;
    // The key joins the face name with the point size stored as one character, e.g. "Tahoma", "/"
    // and the character 8. Fonts made here are kept for the life of the process and never deleted.
    const std::u16string key = faceName + u"/" + std::u16string(1, static_cast<char16_t>(pointSize));
    std::lock_guard guard(lock);
    auto it = fonts.find(key);
    if (it != fonts.end())
        return it->second;
    // Points become pixels at 96 DPI, rounding half up: 8 points gives (768 + 36) / 72 = 11, and
    // the negative height asks for a character height of 11.
    const int height = -static_cast<int>((pointSize * 96 + 36) / 72);
    HFONT font = CreateFontW(height, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, faceName.c_str());
    fonts.emplace(key, font);
    return font;
}

// Edit and list backgrounds default to the window colour; every other control gets the face
// colour.
HBRUSH DefaultControlBrush(UINT ctlColorMessage) {
    return GetSysColorBrush(
        ctlColorMessage == WM_CTLCOLOREDIT || ctlColorMessage == WM_CTLCOLORLISTBOX ? COLOR_WINDOW : COLOR_BTNFACE);
}

// Returns true when it has handled the message and set `result`, false to let the caller handle
// it; a nonzero lParam on WM_SETFONT asks for a redraw.
bool HandleFontAndPaint(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    switch (msg) {
    case WM_SETFONT:
        SetControlFont(hwnd, reinterpret_cast<HFONT>(wParam));
        if (lParam)
            InvalidateRect(hwnd, nullptr, TRUE);
        result = 0;
        return true;
    case WM_GETFONT:
        result = reinterpret_cast<LRESULT>(GetControlFont(hwnd));
        return true;
    case WM_PAINT:
        result = PaintControl(hwnd);
        return true;
    default:
        return false;
    }
}

// Counts the lines the edit's text wraps to at its current width, measured in a memory context
// with its font, and sets `perPage` to the whole lines that fit the text box, at least 1: a
// 50-pixel box with 16-pixel lines gives 3.
int EditLines(HWND hwnd, int& perPage) {
    perPage = 1;
    HDC dc = CreateCompatibleDC(nullptr);
    if (!dc)
        return 1;
    HGDIOBJ old = SelectObject(dc, FontOf(hwnd));
    const int line = EditLineHeight(dc);
    RECT box = EditTextBox(hwnd);
    perPage = std::max(1, static_cast<int>(box.bottom - box.top) / line);
    const std::u16string text = stdctl::EditDisplayText(hwnd);
    int lines = 1;
    // Empty text or a box with no width counts as one line.
    if (!text.empty() && box.right > box.left) {
        box.bottom = box.top;
        DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &box,
                  DT_CALCRECT | EditFormat(StyleOf(hwnd) | ES_MULTILINE));
        // Rounds to the nearest line: 40 pixels of 16-pixel lines gives (40 + 8) / 16 = 3.
        lines = std::max(1, static_cast<int>((box.bottom - box.top + line / 2) / line));
    }
    SelectObject(dc, old);
    DeleteDC(dc);
    return lines;
}

// Paints by class name; the combo box's drop-down list shares the list painter, and any other
// class gets a plain face fill.
LRESULT PaintControl(HWND hwnd) {
    PAINTSTRUCT ps{};
    HDC dc = BeginPaint(hwnd, &ps);
    if (!dc)
        return 0;
    RECT rc{};
    GetClientRect(hwnd, &rc);
    if (IsClass(hwnd, WC_BUTTONW))
        PaintButton(dc, hwnd, rc);
    else if (IsClass(hwnd, WC_STATICW))
        PaintStatic(dc, hwnd, rc);
    else if (IsClass(hwnd, WC_EDITW))
        PaintEdit(dc, hwnd, rc);
    else if (IsClass(hwnd, WC_COMBOBOXW))
        PaintCombo(dc, hwnd, rc);
    else if (IsClass(hwnd, WC_LISTBOXW) || IsClass(hwnd, stdctl::kComboListClass))
        PaintList(dc, hwnd, rc);
    else
        Fill(dc, rc, COLOR_BTNFACE); // a dialog: its face
    EndPaint(hwnd, &ps);
    return 0;
}

} // namespace platform::ui::paint

using namespace platform::ui::paint;

// Stands in for the system call: it validates its arguments, updates scroll bars and the frame,
// then returns a client context on the window's surface.
HDC BeginPaint(HWND hwnd, LPPAINTSTRUCT paint) {
    if (!paint || !IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    // A control that scrolls brings its scroll bars up to date first: showing or hiding one changes the client
    // area. Then what lies around the client area, unless a window manager draws it (a window with a caption).
    platform::ui::SyncScrollBars(hwnd);
    if (!Decorated(StyleOf(hwnd)))
        PaintNonClient(hwnd);
    RECT update{};
    const BOOL pending = GetUpdateRect(hwnd, &update, FALSE);
    HDC dc = GetDC(hwnd);
    if (!dc)
        return nullptr;
    *paint = PAINTSTRUCT{};
    paint->hdc = dc;
    // The whole client area is reported as the paint area, not just the update region, so painters
    // redraw everything.
    GetClientRect(hwnd, &paint->rcPaint);
    // The class brush first, then the window's own erasing.
    if (HBRUSH brush = ClassBrush(hwnd))
        FillRect(dc, &paint->rcPaint, brush);
    // fErase is TRUE when WM_ERASEBKGND returned zero, i.e. the window did not erase its own
    // background.
    paint->fErase = SendMessageW(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) ? FALSE : TRUE;
    (void)pending;
    // The whole window is validated, so no repaint stays pending after this call.
    ValidateRect(hwnd, nullptr);
    return dc;
}

// Deletes the context BeginPaint returned and always reports success.
BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* paint) {
    if (paint && paint->hdc)
        DeleteDC(paint->hdc);
    // What the window painted goes to the display.
    platform::ui::NoteWindowChange(hwnd);
    return TRUE;
}

// A client context: its origin is the client area's offset within the surface and it is clipped to
// the client area.
HDC GetDC(HWND hwnd) {
    if (!hwnd || !IsWindow(hwnd))
        return nullptr;
    auto surface = SurfaceOf(hwnd);
    const RECT client = ClientInWindow(hwnd);
    // A shaped window draws only inside its shape.
    HRGN shape = platform::ui::CopyWindowShape(hwnd);
    HDC dc = surface->CreateDC(POINT{client.left, client.top}, client, shape);
    if (shape)
        DeleteObject(shape);
    return dc;
}

HDC GetWindowDC(HWND hwnd) {
    if (!hwnd || !IsWindow(hwnd))
        return nullptr;
    auto surface = SurfaceOf(hwnd);
    HRGN shape = platform::ui::CopyWindowShape(hwnd);
    // A context over the whole window from the surface's corner; 32767 is large enough to cover
    // any window.
    HDC dc = surface->CreateDC(POINT{0, 0}, RECT{0, 0, 32767, 32767}, shape);
    if (shape)
        DeleteObject(shape);
    return dc;
}

int ReleaseDC(HWND hwnd, HDC dc) {
    // Returns 1 only when the context was deleted, and only then reports the window as changed.
    const int released = dc && DeleteDC(dc) ? 1 : 0;
    if (released && hwnd)
        platform::ui::NoteWindowChange(hwnd);
    return released;
}

namespace platform::ui {

namespace {

// The shapes of the windows of one picture, freed with it.
struct Shapes {
    // Owns the region copies that layers point to until composition ends; it cannot be copied, so
    // each region is deleted exactly once.
    std::vector<HRGN> list;
    Shapes() = default;
    Shapes(const Shapes&) = delete;
    Shapes& operator=(const Shapes&) = delete;
    ~Shapes() {
        for (HRGN shape : list)
            DeleteObject(shape);
    }
    // Returns null and stores nothing for a window without a shape.
    HRGN Of(HWND hwnd) {
        HRGN shape = platform::ui::CopyWindowShape(hwnd);
        if (shape)
            list.push_back(shape);
        return shape;
    }
};

// Gathers the surfaces of a window and its visible descendants; with `repaint`, each paints itself afresh first.
void Collect(HWND hwnd, const RECT& rootBox, const RECT& clip, std::vector<gdi::SurfaceLayer>& layers,
             std::vector<std::shared_ptr<gdi::WindowSurface>>& keep, Shapes& shapes, bool repaint) {
    if (repaint) {
        // Paint afresh: the frame, then the window's own WM_PAINT.
        PaintNonClient(hwnd);
        InvalidateRect(hwnd, nullptr, TRUE);
        SendMessageW(hwnd, WM_PAINT, 0, 0);
    }
    auto surface = SurfaceOf(hwnd);
    keep.push_back(surface);
    const RECT box = WindowBox(hwnd);
    layers.push_back(
        gdi::SurfaceLayer{surface.get(), POINT{box.left - rootBox.left, box.top - rootBox.top}, clip, shapes.Of(hwnd)});
    // Children land inside this window's client area; the bottom of the Z order first.
    const RECT client = ClientInWindow(hwnd);
    // Example: root at (100,100) and window at (110,130) with client offset (4,30) and a 200x100
    // client give {14,60,214,160}, then cut to the parent's clip.
    RECT childClip{box.left - rootBox.left + client.left, box.top - rootBox.top + client.top,
                   box.left - rootBox.left + client.right, box.top - rootBox.top + client.bottom};
    IntersectRect(&childClip, &childClip, &clip);
    std::vector<HWND> children;
    // GW_CHILD starts at the top of the Z order and GW_HWNDNEXT walks down, so walking the list
    // backwards visits the bottom first and later layers cover earlier ones.
    for (HWND c = GetWindow(hwnd, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
        children.push_back(c);
    // Group boxes surround other controls without covering them: they go under everything else.
    auto isGroupBox = [](HWND h) { return IsClass(h, WC_BUTTONW) && (StyleOf(h) & BS_TYPEMASK) == BS_GROUPBOX; };
    // Two passes: group boxes first, then the rest, each from bottom to top; hidden children and
    // everything beneath them are skipped.
    for (bool groupBoxes : {true, false})
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            if ((GetWindowLongW(*it, GWL_STYLE) & WS_VISIBLE) && isGroupBox(*it) == groupBoxes)
                Collect(*it, rootBox, childClip, layers, keep, shapes, repaint);
}

} // namespace

bool paint::DrawPainted(HWND hwnd, POINT origin, int width, int height, cairo_surface_t* target) {
    if (!IsWindow(hwnd))
        return false;
    const RECT box = WindowBox(hwnd);
    std::vector<gdi::SurfaceLayer> layers;
    std::vector<std::shared_ptr<gdi::WindowSurface>> keep;
    Shapes shapes;
    // Uses the surfaces as they stand, without repainting; the root's clip is its whole window.
    Collect(hwnd, box, RECT{0, 0, box.right - box.left, box.bottom - box.top}, layers, keep, shapes, false);
    return gdi::ComposeOnto(target, width, height, origin, layers, GetSysColor(COLOR_BTNFACE));
}

BOOL SaveWindowPng(HWND hwnd, const std::u16string& path) {
    if (!IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // A path that cannot be translated to the host, or that names something other than a file,
    // fails without setting an error.
    auto host = fs::ToHost(path.c_str());
    if (!host || host->kind != fs::PathKind::File)
        return FALSE;
    return SaveWindowPngToHost(hwnd, host->path);
}

BOOL SaveWindowPngToHost(HWND hwnd, const std::string& hostPath) {
    if (!IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    const RECT box = WindowBox(hwnd);
    const int width = box.right - box.left, height = box.bottom - box.top;
    std::vector<gdi::SurfaceLayer> layers;
    std::vector<std::shared_ptr<gdi::WindowSurface>> keep;
    Shapes shapes;
    // Each window repaints itself before capture, so the picture shows its current state.
    Collect(hwnd, box, RECT{0, 0, width, height}, layers, keep, shapes, true);
    // A layered window shows through where its key colour is and by its alpha.
    COLORREF key = 0;
    BYTE alpha = 255;
    DWORD flags = 0;
    gdi::LayeredLook look;
    // GetLayeredWindowAttributes fails for a window that is not layered; saving and restoring the
    // error keeps that from leaking to the caller.
    const DWORD error = GetLastError();
    const bool layered = GetLayeredWindowAttributes(hwnd, &key, &alpha, &flags) != FALSE;
    SetLastError(error); // a window that is not layered is no failure here
    if (layered) {
        look.keyed = (flags & LWA_COLORKEY) != 0;
        look.key = key;
        // The alpha applies only when LWA_ALPHA is set; otherwise the window stays opaque.
        look.alpha = (flags & LWA_ALPHA) ? alpha : 255;
    }
    // A shaped window shows nothing outside its shape.
    look.shape = layers.empty() ? nullptr : layers.front().shape;
    // The layered look is passed only for a layered or shaped window; otherwise the picture is
    // composed opaque on the face colour.
    const bool seeThrough = layered || look.shape;
    return gdi::ComposePng(width, height, layers, hostPath, GetSysColor(COLOR_BTNFACE), seeThrough ? &look : nullptr)
               ? TRUE
               : FALSE;
}

} // namespace platform::ui
