// Showing the window system on an X display: the window core's display back end.
//
// Stands in for the screen. When a display is there ($DISPLAY, or the layer setting WINLAYER_DISPLAY naming
// another; WINLAYER_DISPLAY=none keeps a process headless), every visible top-level window of the process gets an X
// window at its place, with its title, icon and show state, showing what the window painted; a window with a caption
// is framed by the desktop's window manager around its client area, other windows show whole and undecorated, and
// owned pop-ups (menus, tooltips, drop-down lists) float above the desktop; a window region or a layered window's key
// colour cuts the X window to its shape. X input becomes the layer's input:
// mouse messages to the window under the pointer or with the capture (in its client area as WM_LBUTTONDOWN and the
// like, on its frame, such as a control's scroll bars, as WM_NCLBUTTONDOWN and the like), double-clicks within the
// double-click time for classes with CS_DBLCLKS, the wheel to the window under the pointer or with the capture (as
// Windows 10 sends it by default; a window that does not scroll passes it on to its parent), keys through the
// keyboard's real layout to the window with the focus, the mouse leaving for another program's window (for
// TrackMouseEvent), activation when the desktop gives a window the focus, WM_SYSCOMMAND SC_CLOSE for the window
// manager's close button and SC_MINIMIZE / SC_RESTORE for minimising and restoring there. While a pop-up menu or a
// combo box's dropped list is shown it holds the pointer and the keyboard, so that a click anywhere closes it. Tray
// icons dock in the desktop's notification area (the XEmbed system-tray protocol), and dock again when a
// notification area appears later. The screen's size and the work area the desktop leaves to windows (_NET_WORKAREA)
// go to the window core, which places windows inside them. Under a window manager a window's size hints follow
// every size the program gives it and its position is its own, whatever frame the manager adds; a window is mapped
// once it has painted (or a moment later when its thread does not paint), and not while it lies wholly off the
// screen; the keyboard the desktop gives to a window that a modal box keeps disabled goes to the box.
//
// Where it differs: one thread of the presenter does all the talking to the X server; windows keep painting into
// their own surfaces on their own threads, and the presenter shows the surfaces after each paint. The window core
// reaches the presenter only through its display interface (platform/ui/display.h): a program installs the presenter
// with UseX11Display before it makes its first window. Without a display the window system runs headless as before
// and says so once on standard error.
#pragma once

#include "platform/base/types.h"

#include <cstdint>
#include <string>

namespace platform::x11 {

// Makes the presenter the window core's display back end: the first use of the display connects to the display
// the environment names.
void UseX11Display();
// Shows the windows on the named display from now on, when no display was chosen yet (a process that started
// headless, such as a test with a display of its own). True when windows are shown on a display afterwards.
bool ConnectDisplay(const std::string& name);
// The X window that shows a top-level window, or a tray icon (0 when none).
uint32_t XWindowOf(HWND hwnd);
uint32_t XWindowOfTrayIcon(HWND hwnd, UINT id);

} // namespace platform::x11
