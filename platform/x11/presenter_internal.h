// The presenter's own parts, shared by its files: the thread that talks to the X server, the X window that shows
// each top-level window, and what it remembers of the input.
//
// Everything here but the public calls' bookkeeping (guarded by m_lock) belongs to the presenter's thread.
#pragma once

#include "platform/ui/display.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_keyboard.h"
#include "platform/x11/x11_tray.h"

#include <cairo/cairo.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace platform::x11 {

using ui::DisplayWindow;

inline constexpr uint32_t kIconicState = 3;
inline constexpr uint32_t kNormalState = 1;

// The X window that shows a top-level window.
struct Shown {
    xcb_window_t xid = XCB_NONE;
    cairo_surface_t* surface = nullptr;
    cairo_surface_t* picture = nullptr; // the composed picture, kept for the next frame
    RECT xrect{};                       // where the X window is, in screen coordinates
    bool decorated = false;
    bool overrideRedirect = false;
    bool menu = false;
    bool grabs = false; // a pop-up that holds the mouse while it is shown: a menu, a combo box's dropped list
    bool mapped = false;
    // Shown by the program but not yet painted: mapped once it has painted, or after a short wait for a thread
    // that does not paint, so that no empty window shows before its picture.
    bool awaitingPaint = false;
    std::chrono::steady_clock::time_point mapDue{};
    // The places asked of the window manager whose answers have not come yet, oldest first.
    std::deque<RECT> requested;
    bool iconic = false;
    bool shaped = false;
    std::vector<xcb_rectangle_t> shape; // the region last set as the window's shape (not with a key colour)
    BYTE opacity = 255;
    std::u16string title;
    HICON icon = nullptr;
    DWORD threadId = 0;
};

// The last press of a mouse button, for double-clicks.
struct LastPress {
    HWND hwnd = nullptr;
    uint8_t button = 0;
    xcb_timestamp_t time = 0;
    POINT at{};
};

// The top-level window of the enabled, visible box that keeps a disabled window disabled (its last active pop-up);
// null when the window is enabled or has none.
HWND ModalBoxOf(HWND root);

template <typename T> struct FreeReply {
    void operator()(T* p) const { std::free(p); }
};

class Presenter final : public ui::DisplayDriver {
public:
    explicit Presenter(std::unique_ptr<XConnection> x);
    void Stop();

    void WindowChanged(HWND hwnd) override;
    void TrayChanged() override;
    bool Flush(DWORD timeoutMs) override;
    uint32_t XOf(HWND hwnd);
    uint32_t TrayXOf(HWND hwnd, UINT id);

private:
    // presenter.cpp: the thread.
    void Wake();
    void Run();
    void Cycle(bool& flushWanted);
    // presenter_windows.cpp: one X window per shown top-level window.
    void Sync(HWND hwnd);
    void Create(HWND hwnd, Shown& shown, const DisplayWindow& s, const RECT& xrect);
    void Destroy(HWND hwnd);
    // WM_NORMAL_HINTS: where and how large the program wants the window, set again whenever the program sizes it.
    void SetSizeHints(xcb_window_t xid, DWORD style, uint32_t width, uint32_t height);
    // Whether a shown window still waits for its first paint to be mapped; the windows that do are looked at again.
    bool MapPending() const;
    void FollowForeground();
    // Gives the pointer and keyboard grab to the shown pop-up that holds the mouse, if any. The grab fails while
    // another client holds one (a window manager's, for the click that opened the pop-up): GrabPending is then
    // true, and the presenter tries again shortly.
    void Regrab();
    bool GrabPending() const;
    void Configured(HWND root, Shown& shown, const xcb_configure_notify_event_t& e);
    void WmState(HWND root, Shown& shown);
    HWND RootOf(xcb_window_t xid);
    RECT XRectOf(const DisplayWindow& s, bool decorated) const;
    // presenter_pictures.cpp: what the X windows show.
    void Present(HWND hwnd, Shown& shown, const DisplayWindow& s);
    // Cuts the X window to the window's region and, with `keyed`, to the pixels of the picture that are not the key
    // colour.
    void Shape(Shown& shown, cairo_surface_t* picture, const DisplayWindow& s, bool keyed,
               const std::vector<RECT>* region, POINT origin);
    void SetIcon(Shown& shown, HICON icon);
    // presenter_input.cpp: X events become the layer's input.
    void HandleEvent(const xcb_generic_event_t* event);
    void Mouse(HWND root, Shown& shown, int16_t x, int16_t y, uint16_t state, uint8_t button, bool press,
               xcb_timestamp_t time);
    void Key(HWND root, Shown& shown, const xcb_key_press_event_t& e, bool press);
    // presenter_screen.cpp: the screen's size and work area, for the window core.
    void ReadScreen();
    bool HandleScreenEvent(const xcb_generic_event_t* event);
    // presenter_tray.cpp: the notification-area icons.
    void SyncTray();
    bool HandleTrayEvent(const xcb_generic_event_t* event);

    std::unique_ptr<XConnection> m_x;
    XKeyboard m_keyboard;
    std::unique_ptr<XTrayIcons> m_tray;
    bool m_hasWm = false;
    int m_wake = -1;
    std::thread m_thread;

    std::mutex m_lock;
    std::condition_variable m_done;
    std::unordered_set<HWND> m_dirty;
    bool m_trayDirty = false;
    bool m_stop = false;
    bool m_failed = false;
    uint64_t m_requested = 0;
    uint64_t m_completed = 0;
    std::unordered_map<HWND, uint32_t> m_xids;
    std::map<std::pair<HWND, UINT>, uint32_t> m_trayXids;

    // The presenter thread's own.
    std::unordered_map<HWND, Shown> m_shown;
    std::unordered_map<xcb_window_t, HWND> m_byX;
    HWND m_foreground = nullptr;
    HWND m_grabHolder = nullptr;
    std::unordered_set<HWND> m_toPresent;
    LastPress m_lastPress;
    std::set<xcb_keycode_t> m_keysDown;
    std::string m_program;
};

} // namespace platform::x11
