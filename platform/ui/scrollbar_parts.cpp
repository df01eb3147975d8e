// The parts of a scroll bar: where they lie, how they are drawn, and the mouse working them.
#include "platform/ui/scrollbar_internal.h"

#include "platform/gdi/wingdi.h"
#include "platform/ui/control_paint.h"
#include "platform/ui/controls.h"
#include "platform/ui/input.h"
#include "platform/ui/scrollbar.h"
#include "platform/ui/window_internal.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <vector>

namespace platform::ui {

namespace {

// The length of an arrow box, the same as the system's scroll bar metric, and the shortest thumb.
constexpr int kArrow = kScroll;
constexpr int kMinThumb = 8;
// The layer's own timer of the tracking loop, and the message it makes when it falls due.
constexpr UINT_PTR kRepeatTimer = 0x5C;
constexpr UINT kRepeatDue = 0x03F1;

enum class Part { None, LineUp, PageUp, Thumb, PageDown, LineDown };

// Where the parts of a bar lie along its length, from its start.
struct Layout {
    bool vertical = true;
    RECT box{};
    int length = 0;
    int arrow = 0;
    bool thumb = false;
    int thumbStart = 0;
    int thumbLength = 0;
};

// The positions the thumb can take lie from nMin to this.
int64_t LastPos(const ScrollBarState& b) {
    return b.page > 0 ? static_cast<int64_t>(b.max) - b.page + 1 : b.max;
}

bool CanScroll(const ScrollBarState& b) {
    return LastPos(b) > b.min;
}

Layout LayoutOf(const RECT& box, bool vertical, const ScrollBarState& b, int pos) {
    Layout l;
    l.vertical = vertical;
    l.box = box;
    l.length = vertical ? box.bottom - box.top : box.right - box.left;
    l.arrow = std::min(kArrow, l.length / 2);
    const int track = l.length - 2 * l.arrow;
    if (!CanScroll(b) || track < kMinThumb || b.disabled == ESB_DISABLE_BOTH)
        return l;
    const int64_t range = static_cast<int64_t>(b.max) - b.min + 1;
    l.thumbLength =
        b.page > 0 ? static_cast<int>(std::max<int64_t>(kMinThumb, track * b.page / range)) : std::min(kArrow, track);
    l.thumbLength = std::min(l.thumbLength, track);
    const int64_t span = LastPos(b) - b.min;
    const int64_t at = std::clamp<int64_t>(pos, b.min, LastPos(b)) - b.min;
    l.thumbStart = l.arrow + static_cast<int>((track - l.thumbLength) * at / span);
    l.thumb = true;
    return l;
}

// How far along the bar a point is.
int Along(const Layout& l, POINT p) {
    return l.vertical ? p.y - l.box.top : p.x - l.box.left;
}

Part PartAt(const Layout& l, POINT p) {
    if (!PtInRect(&l.box, p))
        return Part::None;
    const int at = Along(l, p);
    if (at < l.arrow)
        return Part::LineUp;
    if (at >= l.length - l.arrow)
        return Part::LineDown;
    if (!l.thumb)
        return Part::None;
    if (at < l.thumbStart)
        return Part::PageUp;
    if (at >= l.thumbStart + l.thumbLength)
        return Part::PageDown;
    return Part::Thumb;
}

// The position of a thumb whose start is dragged to `thumbStart`.
int PositionAt(const Layout& l, const ScrollBarState& b, int thumbStart) {
    const int room = l.length - 2 * l.arrow - l.thumbLength;
    const int64_t span = LastPos(b) - b.min;
    if (room <= 0 || span <= 0)
        return b.min;
    const int64_t offset = std::clamp(thumbStart - l.arrow, 0, room);
    return static_cast<int>(b.min + (offset * span + room / 2) / room);
}

// The track's colour: the scroll bar colour lightened half way to the highlight, as the classic look dithers them,
// so that the thumb in the face colour stands out.
COLORREF TrackColor() {
    const COLORREF bar = GetSysColor(COLOR_SCROLLBAR), light = GetSysColor(COLOR_BTNHIGHLIGHT);
    return RGB((GetRValue(bar) + GetRValue(light)) / 2, (GetGValue(bar) + GetGValue(light)) / 2,
               (GetBValue(bar) + GetBValue(light)) / 2);
}

bool IsVertical(HWND hwnd, int bar) {
    if (bar == SB_CTL)
        return (GetWindowLongW(hwnd, GWL_STYLE) & SBS_VERT) != 0;
    return bar == SB_VERT;
}

// The bars the mouse is working now, one at most per thread.
struct Tracking {
    HWND hwnd = nullptr;
    int bar = 0;
    Part part = Part::None;
    bool pressed = false; // the mouse is still on the part it pressed
    int dragged = 0;      // the thumb's position while it is dragged
};

struct Tracks {
    std::mutex lock;
    std::vector<Tracking> list;
};

Tracks& GetTracks() {
    static Tracks* tracks = new Tracks; // outlives the threads that may still track at exit
    return *tracks;
}

std::optional<Tracking> TrackingOf(HWND hwnd, int bar) {
    Tracks& t = GetTracks();
    std::lock_guard guard(t.lock);
    for (const Tracking& k : t.list)
        if (k.hwnd == hwnd && k.bar == bar)
            return k;
    return std::nullopt;
}

void UpdateTracking(const Tracking& now) {
    Tracks& t = GetTracks();
    std::lock_guard guard(t.lock);
    for (Tracking& k : t.list)
        if (k.hwnd == now.hwnd && k.bar == now.bar) {
            k = now;
            return;
        }
    t.list.push_back(now);
}

void EndTracking(HWND hwnd, int bar) {
    Tracks& t = GetTracks();
    std::lock_guard guard(t.lock);
    std::erase_if(t.list, [&](const Tracking& k) { return k.hwnd == hwnd && k.bar == bar; });
}

void Chevron(HDC dc, const RECT& box, bool vertical, bool towardsStart, bool enabled) {
    HPEN pen = CreatePen(PS_SOLID, 1, GetSysColor(enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
    HGDIOBJ old = SelectObject(dc, pen);
    const int cx = (box.left + box.right) / 2;
    const int cy = (box.top + box.bottom) / 2;
    const int d = towardsStart ? -1 : 1;
    for (int i = 0; i < 4; ++i) {
        if (vertical) {
            MoveToEx(dc, cx - 3 + i, cy + d * (i - 1), nullptr);
            LineTo(dc, cx + 4 - i, cy + d * (i - 1));
        } else {
            MoveToEx(dc, cx + d * (i - 1), cy - 3 + i, nullptr);
            LineTo(dc, cx + d * (i - 1), cy + 4 - i);
        }
    }
    SelectObject(dc, old);
    DeleteObject(pen);
}

// The bar's rectangle on the screen: the control's client area, or the standard bar in the window's frame.
bool ScreenBox(HWND hwnd, int bar, RECT& box) {
    if (bar == SB_CTL) {
        if (!GetClientRect(hwnd, &box))
            return false;
        MapWindowPoints(hwnd, nullptr, reinterpret_cast<POINT*>(&box), 2);
        return true;
    }
    RECT window{};
    if (!StandardBarRect(hwnd, bar, box) || !GetWindowRect(hwnd, &window))
        return false;
    OffsetRect(&box, window.left, window.top);
    return true;
}

// Shows the bar as it is now: the control's client area, or the window's frame.
void Redraw(HWND hwnd, int bar) {
    if (bar == SB_CTL) {
        InvalidateRect(hwnd, nullptr, FALSE);
        UpdateWindow(hwnd);
        return;
    }
    HDC dc = GetWindowDC(hwnd);
    if (!dc)
        return;
    DrawStandardBars(dc, hwnd);
    ReleaseDC(hwnd, dc);
}

bool IsMouseMessage(UINT m) {
    return (m >= WM_MOUSEFIRST && m <= WM_MOUSELAST) || (m >= WM_NCMOUSEMOVE && m <= WM_NCMBUTTONDBLCLK);
}

// Where a mouse message of the tracking loop puts the mouse on the screen.
POINT ScreenPointOf(const MSG& m) {
    POINT p{static_cast<SHORT>(LOWORD(m.lParam)), static_cast<SHORT>(HIWORD(m.lParam))};
    if (m.message >= WM_MOUSEFIRST && m.message <= WM_MOUSELAST && m.message != WM_MOUSEWHEEL)
        ClientToScreen(m.hwnd, &p);
    return p;
}

} // namespace

bool StandardBarRect(HWND hwnd, int bar, RECT& rect) {
    if (bar != SB_HORZ && bar != SB_VERT)
        return false;
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    WindowPtr w = FindWindowLocked(hwnd);
    if (!w || (w->style & WS_MINIMIZE))
        return false;
    const RECT& c = w->client;
    if (bar == SB_VERT && (w->style & WS_VSCROLL)) {
        rect = RECT{c.right, c.top, c.right + kScroll, c.bottom};
        return true;
    }
    if (bar == SB_HORZ && (w->style & WS_HSCROLL)) {
        rect = RECT{c.left, c.bottom, c.right, c.bottom + kScroll};
        return true;
    }
    return false;
}

LRESULT StandardBarHit(HWND hwnd, POINT screen) {
    RECT window{};
    if (!GetWindowRect(hwnd, &window))
        return HTNOWHERE;
    const POINT p{screen.x - window.left, screen.y - window.top};
    for (int bar : {SB_VERT, SB_HORZ}) {
        RECT r{};
        if (StandardBarRect(hwnd, bar, r) && PtInRect(&r, p))
            return bar == SB_VERT ? HTVSCROLL : HTHSCROLL;
    }
    return HTNOWHERE;
}

std::optional<int> DraggedThumb(HWND hwnd, int bar) {
    const std::optional<Tracking> t = TrackingOf(hwnd, bar);
    if (!t || t->part != Part::Thumb)
        return std::nullopt;
    return t->dragged;
}

void DrawScrollBar(HDC dc, HWND hwnd, int bar, const RECT& box) {
    const ScrollBarState b = ReadScrollBar(hwnd, bar);
    const std::optional<Tracking> tracking = TrackingOf(hwnd, bar);
    const bool vertical = IsVertical(hwnd, bar);
    const bool dragging = tracking && tracking->part == Part::Thumb;
    const Layout l = LayoutOf(box, vertical, b, dragging ? tracking->dragged : b.pos);
    const bool enabled = IsWindowEnabled(hwnd) && b.disabled != ESB_DISABLE_BOTH && (bar == SB_CTL || CanScroll(b));
    const Part pressed = tracking && tracking->pressed ? tracking->part : Part::None;
    FillColor(dc, box, TrackColor());
    auto part = [&](int start, int length) {
        return vertical ? RECT{box.left, box.top + start, box.right, box.top + start + length}
                        : RECT{box.left + start, box.top, box.left + start + length, box.bottom};
    };
    // The track beside the thumb shows darker while it is held down.
    if (l.thumb && (pressed == Part::PageUp || pressed == Part::PageDown)) {
        const RECT held = pressed == Part::PageUp
                              ? part(l.arrow, l.thumbStart - l.arrow)
                              : part(l.thumbStart + l.thumbLength, l.length - l.arrow - l.thumbStart - l.thumbLength);
        FillColor(dc, held, GetSysColor(COLOR_3DDKSHADOW));
    }
    for (const Part end : {Part::LineUp, Part::LineDown}) {
        RECT arrow = part(end == Part::LineUp ? 0 : l.length - l.arrow, l.arrow);
        FillColor(dc, arrow, GetSysColor(COLOR_BTNFACE));
        RECT edge = arrow;
        if (pressed == end) {
            DrawEdge(dc, &edge, BDR_SUNKENOUTER, BF_RECT | BF_FLAT);
            OffsetRect(&arrow, 1, 1);
        } else {
            DrawEdge(dc, &edge, EDGE_RAISED, BF_RECT);
        }
        const UINT side = end == Part::LineUp ? ESB_DISABLE_LTUP : ESB_DISABLE_RTDN;
        Chevron(dc, arrow, vertical, end == Part::LineUp, enabled && !(b.disabled & side));
    }
    if (l.thumb) {
        RECT thumb = part(l.thumbStart, l.thumbLength);
        FillColor(dc, thumb, GetSysColor(COLOR_BTNFACE));
        DrawEdge(dc, &thumb, EDGE_RAISED, BF_RECT);
    }
}

void DrawStandardBars(HDC windowDc, HWND hwnd) {
    RECT vertical{}, horizontal{};
    const bool v = StandardBarRect(hwnd, SB_VERT, vertical);
    const bool h = StandardBarRect(hwnd, SB_HORZ, horizontal);
    if (v)
        DrawScrollBar(windowDc, hwnd, SB_VERT, vertical);
    if (h)
        DrawScrollBar(windowDc, hwnd, SB_HORZ, horizontal);
    if (v && h)
        FillColor(windowDc, RECT{vertical.left, horizontal.top, vertical.right, horizontal.bottom},
                  GetSysColor(COLOR_BTNFACE));
}

void TrackScrollBar(HWND hwnd, int bar, POINT screen) {
    RECT box{};
    if (!ScreenBox(hwnd, bar, box))
        return;
    ScrollBarState b = ReadScrollBar(hwnd, bar);
    if (!IsWindowEnabled(hwnd) || b.disabled == ESB_DISABLE_BOTH)
        return;
    const bool vertical = IsVertical(hwnd, bar);
    Layout l = LayoutOf(box, vertical, b, b.pos);
    Tracking t{hwnd, bar, PartAt(l, screen), true, b.pos};
    if (t.part == Part::None)
        return;
    HWND const owner = bar == SB_CTL ? GetParent(hwnd) : hwnd;
    const UINT message = vertical ? WM_VSCROLL : WM_HSCROLL;
    const LPARAM from = bar == SB_CTL ? reinterpret_cast<LPARAM>(hwnd) : 0;
    auto notify = [&](WORD code, int pos) {
        if (owner)
            SendMessageW(owner, message, MAKEWPARAM(code, static_cast<WORD>(pos)), from);
    };
    // A press on an arrow the owner turned off scrolls nothing; the use still ends.
    const bool off = (t.part == Part::LineUp && (b.disabled & ESB_DISABLE_LTUP)) ||
                     (t.part == Part::LineDown && (b.disabled & ESB_DISABLE_RTDN));
    auto step = [&] {
        switch (t.part) {
        case Part::LineUp:
            notify(SB_LINEUP, 0);
            break;
        case Part::LineDown:
            notify(SB_LINEDOWN, 0);
            break;
        case Part::PageUp:
            notify(SB_PAGEUP, 0);
            break;
        case Part::PageDown:
            notify(SB_PAGEDOWN, 0);
            break;
        default:
            break;
        }
    };
    auto arm = [&](UINT ms) { SetSystemTimer(hwnd, kRepeatTimer, ms, kRepeatDue, [](MSG&) { return true; }); };
    // Where the mouse holds the thumb, from the thumb's start.
    const int grip = Along(l, screen) - l.thumbStart;
    POINT mouse = screen;
    UpdateTracking(t);
    SetCapture(hwnd);
    Redraw(hwnd, bar);
    // The repeat is armed before the step is told, so the time an owner sees pass after the first step counts.
    if (t.part != Part::Thumb && !off) {
        arm(kScrollFirstRepeatMs);
        step();
    }
    while (IsWindow(hwnd) && GetCapture() == hwnd) {
        MSG m{};
        const BOOL got = GetMessageW(&m, nullptr, 0, 0);
        if (got <= 0) {
            if (got == 0)
                PostQuitMessage(static_cast<int>(m.wParam)); // for the loop outside
            break;
        }
        if (m.message == kRepeatDue && m.hwnd == hwnd) {
            // Again while the mouse stays on the part it pressed: the track stops once the thumb reaches the mouse.
            if (off || t.part == Part::Thumb || !ScreenBox(hwnd, bar, box))
                continue;
            b = ReadScrollBar(hwnd, bar);
            t.pressed = PartAt(LayoutOf(box, vertical, b, b.pos), mouse) == t.part;
            UpdateTracking(t);
            arm(kScrollRepeatMs);
            if (t.pressed)
                step();
            continue;
        }
        if (m.message == WM_LBUTTONUP || m.message == WM_NCLBUTTONUP)
            break;
        if (m.message == WM_MOUSEMOVE || m.message == WM_NCMOUSEMOVE) {
            mouse = ScreenPointOf(m);
            if (!ScreenBox(hwnd, bar, box))
                break;
            b = ReadScrollBar(hwnd, bar);
            if (t.part == Part::Thumb) {
                l = LayoutOf(box, vertical, b, t.dragged);
                const int pos = PositionAt(l, b, Along(l, mouse) - grip);
                if (pos != t.dragged) {
                    t.dragged = pos;
                    UpdateTracking(t);
                    notify(SB_THUMBTRACK, pos);
                    Redraw(hwnd, bar);
                }
            } else {
                const bool on = PartAt(LayoutOf(box, vertical, b, b.pos), mouse) == t.part;
                if (on != t.pressed) {
                    t.pressed = on;
                    UpdateTracking(t);
                    Redraw(hwnd, bar);
                }
            }
            continue;
        }
        if (IsMouseMessage(m.message))
            continue; // the bar has the mouse until the button comes up
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    SetSystemTimer(hwnd, kRepeatTimer, 0, 0, nullptr);
    if (IsWindow(hwnd) && GetCapture() == hwnd)
        ReleaseCapture();
    if (t.part == Part::Thumb)
        notify(SB_THUMBPOSITION, t.dragged);
    EndTracking(hwnd, bar);
    notify(SB_ENDSCROLL, 0);
    if (IsWindow(hwnd))
        Redraw(hwnd, bar);
}

} // namespace platform::ui
