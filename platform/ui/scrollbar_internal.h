// The parts of a scroll bar, shared by the scroll bar control and the standard scroll bars in a window's frame:
// where the arrows, the track and the thumb lie, how they are drawn, and how the mouse works them.
#pragma once

#include "platform/base/types.h"
#include "platform/ui/ui_internal.h"

#include <optional>

namespace platform::ui {

// A bar's numbers as its owner last set them (a control that scrolls is asked to bring them up to date first).
ScrollBarState ReadScrollBar(HWND hwnd, int bar);
// Asks a control that scrolls to bring its standard bars up to date (SetScrollSync), on the calling thread.
void SyncScrollBars(HWND hwnd);

// Where a standard scroll bar (SB_HORZ, SB_VERT) of a window lies, relative to the window's top-left corner; false
// when the window does not show it. The corner between two bars is neither's.
bool StandardBarRect(HWND hwnd, int bar, RECT& rect);

// The standard bar under a screen point: HTVSCROLL, HTHSCROLL, or HTNOWHERE.
LRESULT StandardBarHit(HWND hwnd, POINT screen);

// Draws a bar: SB_CTL fills `box` of the control's client area, SB_HORZ and SB_VERT `box` of the window's frame (dc
// on the whole window). While the mouse works the bar, the pressed arrow shows pushed in and the thumb follows it.
void DrawScrollBar(HDC dc, HWND hwnd, int bar, const RECT& box);

// Draws the standard scroll bars a window shows, and the corner between two of them, with a context on the whole
// window.
void DrawStandardBars(HDC windowDc, HWND hwnd);

// Works a scroll bar with the left button pressed at a screen point, until it is released (a loop of its own that
// takes the mouse): an arrow or the track beside the thumb scrolls a line or a page at once and again every
// kScrollRepeatMs after kScrollFirstRepeatMs while the button stays down on it, the thumb follows the mouse with
// SB_THUMBTRACK and ends with SB_THUMBPOSITION, and SB_ENDSCROLL closes every use. The owner hears WM_VSCROLL or
// WM_HSCROLL: the window itself for a standard bar (lParam 0), the control's parent for a control (lParam the
// control).
void TrackScrollBar(HWND hwnd, int bar, POINT screen);
inline constexpr UINT kScrollFirstRepeatMs = 200;
inline constexpr UINT kScrollRepeatMs = 50;

// The position the thumb of a bar is dragged to, while the mouse drags it.
std::optional<int> DraggedThumb(HWND hwnd, int bar);

} // namespace platform::ui
