/*
 * Keeps the numbers of each window's standard scroll bars and of scroll bar controls in the shared
 * window state, reading and writing them under the state mutex. SetScrollInfo, SetScrollPos and
 * SetScrollRange all go through Apply, which merges the new values, clamps them and may decide to
 * show or hide a standard bar. Reads all end in GetScrollInfo. Before either, Sync asks a control
 * that registered a ScrollSync to bring its bars up to date, on the window's own thread and with
 * the lock released. ScrollBarProc serves the "ScrollBar" class, turning keys and clicks into
 * WM_HSCROLL or WM_VSCROLL to the parent and SBM_* messages into the functions below.
 */
#include "platform/ui/scrollbar.h"

#include "platform/base/errors.h"
#include "platform/base/thread.h"
#include "platform/gdi/wingdi.h"
#include "platform/ui/control_paint.h"
#include "platform/ui/controls.h"
#include "platform/ui/controls_internal.h"
#include "platform/ui/scrollbar_internal.h"
#include "platform/ui/ui_internal.h"

#include <algorithm>
#include <cstdint>
#include <mutex>

namespace platform::ui {

namespace {

// SB_BOTH is not one bar, so it is refused for reading or setting numbers; only ShowScrollBar and
// EnableScrollBar accept it.
bool ValidBar(int bar) {
    return bar == SB_HORZ || bar == SB_VERT || bar == SB_CTL;
}

// Callers pass only SB_HORZ or SB_VERT here; anything but SB_HORZ maps to WS_VSCROLL.
DWORD StyleFlag(int bar) {
    return bar == SB_HORZ ? WS_HSCROLL : WS_VSCROLL;
}

// Compares the class name ignoring the case of ASCII letters only, so "SCROLLBAR" matches; a
// window without a class is never a control.
bool IsScrollBarControl(const Window& w) {
    if (!w.cls)
        return false;
    const std::u16string& name = w.cls->name;
    const std::u16string expected = WC_SCROLLBARW;
    return name.size() == expected.size() &&
           std::equal(name.begin(), name.end(), expected.begin(), [](char16_t a, char16_t b) {
               auto lower = [](char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; };
               return lower(a) == lower(b);
           });
}

// Keeps the numbers consistent: the range is never inverted, the page never larger than the range, and the position
// stays where a thumb of that page fits.
void Clamp(ScrollBarState& b) {
    if (b.max < b.min)
        b.max = b.min;
    // 64-bit arithmetic, since max - min + 1 overflows int for a range spanning all ints. Example:
    // min 0, max 99, page 10 gives range 100 and top 90, so pos 95 becomes 90; page 150 becomes
    // 100 and top 0; page 0 lets pos reach 99.
    const int64_t range = static_cast<int64_t>(b.max) - b.min + 1;
    b.page = static_cast<int>(std::clamp<int64_t>(b.page, 0, range));
    const int64_t top = b.page > 0 ? static_cast<int64_t>(b.max) - b.page + 1 : b.max;
    b.pos = static_cast<int>(std::clamp<int64_t>(b.pos, b.min, std::max<int64_t>(b.min, top)));
    // Any set or clamp drops a stale track position back to the position.
    b.trackPos = b.pos;
}

// With a page the range must exceed it: 0..9 with page 10 cannot scroll, 0..10 can. Without a page
// any span above a single value scrolls.
bool CanScroll(const ScrollBarState& b) {
    if (b.page > 0)
        return static_cast<int64_t>(b.max) - b.min + 1 > b.page;
    return b.max > b.min;
}

// The window whose scroll bars are being brought up to date on this thread; its own updates must not ask again.
thread_local HWND t_syncing = nullptr;

// Only a control's callback that sets its own bars would re-enter here; t_syncing stops that
// recursion for the window being synced. The callback and thread are read under the lock but the
// callback runs after it is released, as it calls back into functions here that take it.
void Sync(HWND hwnd, int bar) {
    if (bar == SB_CTL || t_syncing == hwnd)
        return;
    ScrollSync sync = nullptr;
    DWORD threadId = 0;
    {
        State& s = GetState();
        std::lock_guard lock(s.mutex);
        WindowPtr w = FindWindowLocked(hwnd);
        if (!w)
            return;
        sync = w->scrollSync;
        threadId = w->threadId;
    }
    if (!sync)
        return;
    auto run = [hwnd, sync]() -> LRESULT {
        // Saving and restoring the previous value lets a sync of one window nest inside the sync
        // of another.
        HWND const previous = t_syncing;
        t_syncing = hwnd;
        sync(hwnd);
        t_syncing = previous;
        return 0;
    };
    // On the window's own thread the callback runs at once; otherwise it is handed to that thread.
    if (threadId == GetCurrentThreadId()) {
        run();
        return;
    }
    bool ok = false;
    RunOnWindowThread(hwnd, run, ok);
}

// A bar drawn afresh: the control's client area, or the window's frame with its standard bars.
void Redraw(HWND hwnd, int bar) {
    // A control's client area is the bar itself, so it is erased and redrawn whole.
    if (bar == SB_CTL) {
        InvalidateRect(hwnd, nullptr, TRUE);
        return;
    }
    // The frame is drawn again when the window paints.
    InvalidateRect(hwnd, nullptr, FALSE);
}

// Applies a SCROLLINFO; gives the previous and the new position. Returns false (with the error set) when the window
// or the bar is not there.
bool Apply(HWND hwnd, int bar, const SCROLLINFO& si, int& previous, int& now) {
    if (!ValidBar(bar)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // Syncing first means the control's current numbers are in place before this call's fields
    // land on top of them.
    Sync(hwnd, bar);
    int show = -1;
    {
        State& s = GetState();
        std::lock_guard lock(s.mutex);
        WindowPtr w = FindWindowLocked(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return false;
        }
        if (bar == SB_CTL && !IsScrollBarControl(*w)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return false;
        }
        ScrollBarState& b = w->scroll[bar];
        previous = b.pos;
        // Marks the bar as set, so GetScrollInfo answers for a standard bar even when its style
        // flag is off.
        b.used = true;
        if (si.fMask & SIF_RANGE) {
            b.min = si.nMin;
            b.max = si.nMax;
        }
        if (si.fMask & SIF_PAGE)
            b.page = static_cast<int>(std::min<UINT>(si.nPage, INT32_MAX));
        if (si.fMask & SIF_POS)
            b.pos = si.nPos;
        Clamp(b);
        now = b.pos;
        // Only range or page changes decide visibility; a position-only call never shows or hides
        // a bar. Example: WS_VSCROLL set and range 0..9 with page 10 gives can false, so show
        // becomes 0 and the bar is hidden.
        if (si.fMask & (SIF_RANGE | SIF_PAGE)) {
            const bool can = CanScroll(b);
            if (si.fMask & SIF_DISABLENOSCROLL)
                b.disabled = can ? ESB_ENABLE_BOTH : ESB_DISABLE_BOTH;
            else if (bar != SB_CTL && can != ((w->style & StyleFlag(bar)) != 0))
                show = can ? 1 : 0;
        }
    }
    // ShowScrollBar is called after the lock is dropped, since it takes the lock itself and lays
    // out the frame again.
    if (show >= 0)
        ShowScrollBar(hwnd, bar, show);
    return true;
}

void Paint(HWND hwnd, WPARAM wParam) {
    ControlPaint paint(hwnd, wParam);
    HDC dc = paint.dc();
    if (!dc)
        return;
    RECT rc{};
    GetClientRect(hwnd, &rc);
    // The bar is drawn over the whole client rectangle.
    DrawScrollBar(dc, hwnd, SB_CTL, rc);
}

void Notify(HWND control, WORD code) {
    HWND parent = GetParent(control);
    if (!parent)
        return;
    // SBS_VERT picks WM_VSCROLL; the code goes in the low word, the high word is 0 and lParam is
    // the control.
    const UINT msg = (GetWindowLongW(control, GWL_STYLE) & SBS_VERT) ? WM_VSCROLL : WM_HSCROLL;
    SendMessageW(parent, msg, MAKEWPARAM(code, 0), reinterpret_cast<LPARAM>(control));
}

LRESULT CALLBACK ScrollBarProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_PAINT:
    case WM_PRINTCLIENT:
        Paint(hwnd, wParam);
        return 0;
    case WM_ERASEBKGND:
        // Reports the background as erased without drawing, since Paint covers the whole client
        // area.
        return 1;
    case WM_ENABLE:
        InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    case WM_GETDLGCODE:
        // Asks a dialog to leave the arrow keys to the control instead of using them to move the
        // focus.
        return DLGC_WANTARROWS;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
        // Client coordinates are sign-extended through SHORT, then turned into screen ones for
        // TrackScrollBar, which runs its own loop until the button is released.
        POINT at{static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam))};
        ClientToScreen(hwnd, &at);
        TrackScrollBar(hwnd, SB_CTL, at);
        return 0;
    }
    case WM_KEYDOWN: {
        WORD code = 0;
        switch (wParam) {
        case VK_UP:
        case VK_LEFT:
            code = SB_LINEUP;
            break;
        case VK_DOWN:
        case VK_RIGHT:
            code = SB_LINEDOWN;
            break;
        case VK_PRIOR:
            code = SB_PAGEUP;
            break;
        case VK_NEXT:
            code = SB_PAGEDOWN;
            break;
        case VK_HOME:
            code = SB_TOP;
            break;
        case VK_END:
            code = SB_BOTTOM;
            break;
        default:
            // Other keys are dropped with 0, not passed to DefWindowProcW.
            return 0;
        }
        // Each key is one complete use: its scroll code and then SB_ENDSCROLL, as a mouse use
        // ends.
        Notify(hwnd, code);
        Notify(hwnd, SB_ENDSCROLL);
        return 0;
    }
    case SBM_SETPOS:
        return SetScrollPos(hwnd, SB_CTL, static_cast<int>(wParam), static_cast<BOOL>(lParam));
    case SBM_GETPOS:
        return GetScrollPos(hwnd, SB_CTL);
    case SBM_SETRANGE:
    case SBM_SETRANGEREDRAW: {
        // The previous position is read before the new range can clamp it; only SBM_SETRANGEREDRAW
        // repaints.
        const int previous = GetScrollPos(hwnd, SB_CTL);
        SetScrollRange(hwnd, SB_CTL, static_cast<int>(wParam), static_cast<int>(lParam), msg == SBM_SETRANGEREDRAW);
        return previous;
    }
    case SBM_GETRANGE:
        // wParam and lParam point at ints; GetScrollRange refuses null ones.
        GetScrollRange(hwnd, SB_CTL, reinterpret_cast<int*>(wParam), reinterpret_cast<int*>(lParam));
        return 0;
    case SBM_ENABLE_ARROWS:
        return EnableScrollBar(hwnd, SB_CTL, static_cast<UINT>(wParam));
    case SBM_SETSCROLLINFO:
        return SetScrollInfo(hwnd, SB_CTL, reinterpret_cast<LPCSCROLLINFO>(lParam), static_cast<BOOL>(wParam));
    case SBM_GETSCROLLINFO:
        return GetScrollInfo(hwnd, SB_CTL, reinterpret_cast<LPSCROLLINFO>(lParam));
    default:
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}

} // namespace

void SyncScrollBars(HWND hwnd) {
    // Sync looks at the bar only to skip SB_CTL, so this one call refreshes both standard bars.
    Sync(hwnd, SB_VERT);
}

ScrollBarState ReadScrollBar(HWND hwnd, int bar) {
    // An invalid bar or vanished window gives a default ScrollBarState; otherwise a copy taken
    // under the lock.
    if (!ValidBar(bar))
        return ScrollBarState{};
    Sync(hwnd, bar);
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    WindowPtr w = FindWindowLocked(hwnd);
    return w ? w->scroll[bar] : ScrollBarState{};
}

void RegisterScrollBar() {
    static std::once_flag once;
    std::call_once(once, [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        // CS_DBLCLKS delivers fast second clicks as WM_LBUTTONDBLCLK, which ScrollBarProc handles
        // as another press.
        wc.style = CS_DBLCLKS | CS_PARENTDC;
        wc.lpfnWndProc = ScrollBarProc;
        wc.lpszClassName = WC_SCROLLBARW;
        RegisterSystemClass(wc);
    });
}

int ThumbPosition(HWND hwnd, int bar, WPARAM command) {
    SCROLLINFO si{sizeof si, SIF_TRACKPOS, 0, 0, 0, 0, 0};
    // The message holds only 16 bits; the track position is used when its low word matches them.
    // Example: track 70000 has low word 4464, so a message carrying 4464 yields 70000. If
    // GetScrollInfo fails, the 16-bit value is returned as an unsigned number.
    const bool whole = GetScrollInfo(hwnd, bar, &si) && static_cast<WORD>(si.nTrackPos) == HIWORD(command);
    return whole ? si.nTrackPos : static_cast<int>(HIWORD(command));
}

int WheelRows(WPARAM wParam, int page, int& remainder) {
    // 3 stays when SystemParametersInfoW leaves the value alone; notches are capped at 1000 rows,
    // and page scrolling uses at least one row.
    UINT lines = 3;
    SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &lines, 0);
    const int perNotch = lines == WHEEL_PAGESCROLL ? std::max(1, page) : static_cast<int>(std::min<UINT>(lines, 1000));
    // Turning the wheel away from the user (a positive delta) scrolls towards the start.
    const int64_t turned = static_cast<int64_t>(remainder) - static_cast<SHORT>(HIWORD(wParam)) * int64_t{perNotch};
    // Division truncates towards zero, so the remainder keeps the sign of the turn. Example: three
    // lines and delta +20 turns -60, giving 0 rows and remainder -60; another +20 reaches -120,
    // giving -1 row (towards the start) and remainder 0.
    const int64_t rows = turned / WHEEL_DELTA;
    remainder = static_cast<int>(turned - rows * WHEEL_DELTA);
    return static_cast<int>(rows);
}

void SetScrollSync(HWND hwnd, ScrollSync sync) {
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    // Does nothing for a vanished window; a null sync stops syncing.
    if (WindowPtr w = FindWindowLocked(hwnd))
        w->scrollSync = sync;
}

} // namespace platform::ui

using namespace platform::ui;

int SetScrollInfo(HWND hwnd, int bar, LPCSCROLLINFO info, BOOL redraw) {
    // cbSize must match exactly. A failure returns 0, which only the last error tells apart from a
    // new position of 0.
    if (!info || info->cbSize != sizeof(SCROLLINFO)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    int previous = 0, now = 0;
    if (!Apply(hwnd, bar, *info, previous, now))
        return 0;
    if (redraw)
        Redraw(hwnd, bar);
    return now;
}

BOOL GetScrollInfo(HWND hwnd, int bar, LPSCROLLINFO info) {
    // A mask with none of the SIF_ALL bits, such as SIF_DISABLENOSCROLL alone, is refused.
    if (!info || !ValidBar(bar) || !(info->fMask & SIF_ALL)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Sync(hwnd, bar);
    // While the mouse drags the thumb, the track position is where it is dragged to.
    const std::optional<int> dragged = DraggedThumb(hwnd, bar);
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    WindowPtr w = FindWindowLocked(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (bar == SB_CTL && !IsScrollBarControl(*w)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const ScrollBarState& b = w->scroll[bar];
    // A standard bar counts once any function here has set it or while its style flag is on; a
    // control always answers.
    if (bar != SB_CTL && !b.used && !(w->style & StyleFlag(bar))) {
        SetLastError(ERROR_NO_SCROLLBARS);
        return FALSE;
    }
    if (info->fMask & SIF_RANGE) {
        info->nMin = b.min;
        info->nMax = b.max;
    }
    if (info->fMask & SIF_PAGE)
        info->nPage = static_cast<UINT>(b.page);
    if (info->fMask & SIF_POS)
        info->nPos = b.pos;
    if (info->fMask & SIF_TRACKPOS)
        info->nTrackPos = dragged.value_or(b.trackPos);
    return TRUE;
}

int SetScrollPos(HWND hwnd, int bar, int pos, BOOL redraw) {
    SCROLLINFO si{sizeof si, SIF_POS, 0, 0, 0, pos, 0};
    int previous = 0, now = 0;
    if (!Apply(hwnd, bar, si, previous, now))
        return 0;
    if (redraw)
        Redraw(hwnd, bar);
    // The position before this call, before clamping moved it.
    return previous;
}

int GetScrollPos(HWND hwnd, int bar) {
    SCROLLINFO si{sizeof si, SIF_POS, 0, 0, 0, 0, 0};
    // 0 both on failure and at position 0.
    return GetScrollInfo(hwnd, bar, &si) ? si.nPos : 0;
}

BOOL SetScrollRange(HWND hwnd, int bar, int minPos, int maxPos, BOOL redraw) {
    // A span wider than INT32_MAX is refused, e.g. min -1 with max INT32_MAX.
    if (static_cast<int64_t>(maxPos) - minPos > INT32_MAX) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    SCROLLINFO si{sizeof si, SIF_RANGE, minPos, maxPos, 0, 0, 0};
    int previous = 0, now = 0;
    if (!Apply(hwnd, bar, si, previous, now))
        return FALSE;
    if (redraw)
        Redraw(hwnd, bar);
    return TRUE;
}

BOOL GetScrollRange(HWND hwnd, int bar, int* minPos, int* maxPos) {
    if (!minPos || !maxPos) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    SCROLLINFO si{sizeof si, SIF_RANGE, 0, 0, 0, 0, 0};
    if (!GetScrollInfo(hwnd, bar, &si)) {
        *minPos = *maxPos = 0;
        return FALSE;
    }
    *minPos = si.nMin;
    *maxPos = si.nMax;
    return TRUE;
}

BOOL ShowScrollBar(HWND hwnd, int bar, BOOL show) {
    if (bar == SB_CTL) {
        if (!ValidWindow(hwnd))
            return FALSE;
        // A control is shown or hidden as a whole window.
        ShowWindow(hwnd, show ? SW_SHOW : SW_HIDE);
        return TRUE;
    }
    if (bar != SB_HORZ && bar != SB_VERT && bar != SB_BOTH) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const DWORD flags = bar == SB_BOTH ? (WS_HSCROLL | WS_VSCROLL) : StyleFlag(bar);
    bool changed = false;
    {
        State& s = GetState();
        std::lock_guard lock(s.mutex);
        WindowPtr w = FindWindowLocked(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        const DWORD style = show ? (w->style | flags) : (w->style & ~flags);
        changed = style != w->style;
        w->style = style;
        // Marks the bars as set, so GetScrollInfo keeps answering even after they are hidden.
        if (flags & WS_HSCROLL)
            w->scroll[SB_HORZ].used = true;
        if (flags & WS_VSCROLL)
            w->scroll[SB_VERT].used = true;
    }
    // The frame is laid out again only when the style really changed, after the lock is released.
    if (changed)
        SetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
                     SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    return TRUE;
}

BOOL EnableScrollBar(HWND hwnd, int bar, UINT arrows) {
    if (!ValidBar(bar) && bar != SB_BOTH) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Only the two arrow bits are kept; SB_BOTH sets both standard bars but never the control.
    arrows &= ESB_DISABLE_BOTH;
    bool changed = false;
    {
        State& s = GetState();
        std::lock_guard lock(s.mutex);
        WindowPtr w = FindWindowLocked(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        if (bar == SB_CTL && !IsScrollBarControl(*w)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        for (int b : {SB_HORZ, SB_VERT, SB_CTL}) {
            if (bar != b && !(bar == SB_BOTH && b != SB_CTL))
                continue;
            changed = changed || w->scroll[b].disabled != arrows;
            w->scroll[b].disabled = arrows;
        }
    }
    // Only a control is repainted here; standard bars show their state when the window next
    // paints.
    if (bar == SB_CTL && changed)
        InvalidateRect(hwnd, nullptr, TRUE);
    return changed ? TRUE : FALSE;
}
