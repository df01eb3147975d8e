// The window core's side of a display: what it tells a display back end, and what a back end may read of it.
//
// The window system keeps a headless core: every window keeps its full state and paints into a surface of its own.
// A display back end (the X11 presenter in platform/x11) plugs in below the core through the DisplayDriver
// interface and shows the top-level windows on a real screen. The core never names a back end: a program that wants
// its windows shown installs one (SetDisplayStarter) before it makes its first window, and the core starts it on
// first use. Without one, or when the back end finds no display, the window system runs headless.
//
// The back end turns the display's input into the core's input through the calls below, which read a window in one
// look under the window layer's lock and run work on a window's own thread.
#pragma once

#include "platform/base/types.h"
#include "platform/ui/message.h"
#include "platform/ui/window.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

using cairo_surface_t = struct _cairo_surface;

namespace platform::ui {

// A back end that shows the windows. The core calls it from any thread, with or without the window layer's lock:
// its calls must be cheap and must not call back into the core on the calling thread.
class DisplayDriver {
public:
    virtual ~DisplayDriver() = default;
    // A window changed: geometry, show state, text, icon, pixels, focus.
    virtual void WindowChanged(HWND hwnd) = 0;
    // The notification-area icons changed.
    virtual void TrayChanged() = 0;
    // Waits until every change noted before the call is on the display. False after `timeoutMs` of real time.
    virtual bool Flush(DWORD timeoutMs) = 0;
};

// Starts the back end from the process's environment: a driver, or null to stay headless. Called once, on the first
// use of the display, unless a driver was set before.
using DisplayStarter = DisplayDriver* (*)();
void SetDisplayStarter(DisplayStarter start);
// The driver the core reports to from now on (a back end that connected on its own). Never unset: a driver lives
// as long as the process.
void SetDisplayDriver(DisplayDriver* driver);

// The core's calls. Whether windows are shown on a display (starts the back end on first use).
bool DisplayShown();
// Cheap and lock-free for the window layer; any thread, with or without the window layer's lock.
void NoteWindowChange(HWND hwnd);
void NoteTrayChange();
// Waits until every change noted before the call is on the display. False after `timeoutMs`, or without a display.
bool FlushDisplay(DWORD timeoutMs);

// ---- What a back end reads and does ----

// Makes the drawing layer's own state, so that it outlives a back end's thread at exit: call before the back end
// registers its exit handler.
void PrepareDisplay();

// A window as the display shows it, read in one look.
struct DisplayWindow {
    bool alive = false;
    bool topLevel = false;
    DWORD style = 0;
    DWORD exStyle = 0;
    RECT rect{};   // screen coordinates for a top-level window
    RECT client{}; // relative to the window's top-left corner
    HWND owner = nullptr;
    DWORD threadId = 0;
    std::u16string text;
    std::u16string className;
    HICON icon = nullptr; // the big icon, else the small one, else the class's
    // SetLayeredWindowAttributes.
    bool layered = false;
    COLORREF layeredKey = 0;
    BYTE layeredAlpha = 255;
    DWORD layeredFlags = 0;
};
DisplayWindow DescribeWindow(HWND hwnd);

// The window's shape (SetWindowRgn) as rectangles relative to its top-left corner; nothing when it has none.
std::optional<std::vector<RECT>> WindowShapeRects(HWND hwnd);
// Whether a visible window of the tree still waits for its WM_PAINT.
bool PaintPending(HWND root);
// Draws the window and its visible descendants as they last painted themselves onto a cairo surface of width x
// height, with the window pixel `origin` at the surface's corner. Any thread.
bool DrawWindowPicture(HWND hwnd, POINT origin, int width, int height, cairo_surface_t* target);

// The windows of a thread that take the mouse and the keys.
struct ThreadInput {
    HWND capture = nullptr;
    HWND focus = nullptr;
};
ThreadInput ThreadInputOf(DWORD threadId);
// The deepest window of a top-level window's tree under a screen point; null when the top-level window is hidden or
// does not hold the point.
HWND WindowUnderPoint(HWND top, POINT screen);
// The part of a window a screen point is on, as DefWindowProcW answers WM_NCHITTEST: HTCLIENT, HTVSCROLL and
// HTHSCROLL on its standard scroll bars, HTCAPTION, HTBORDER elsewhere in its frame, HTNOWHERE outside it. The mouse
// goes to the client area as WM_LBUTTONDOWN and the like, elsewhere as WM_NCLBUTTONDOWN and the like with this part.
LRESULT HitTestAt(HWND hwnd, POINT screen);
// Runs `task` on the thread the next time it looks at its messages, without waiting for it. False when the thread
// has no queue or it has ended.
bool RunOnThread(DWORD threadId, std::function<void()> task);
// Posts a key typed on the display to the top-level window it was typed in: the thread gives it to the window that
// has its focus when it takes the message, and TranslateMessage makes `text` of it.
void PostDisplayKey(HWND root, UINT message, WPARAM virtualKey, LPARAM keyData, std::u16string text);

} // namespace platform::ui
