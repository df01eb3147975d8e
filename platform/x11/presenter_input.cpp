// X events become the layer's input: the mouse to the window under the pointer or with the capture, keys through the
// keyboard's real layout to the focus, and the window manager's focus, close and exposure.
#include "platform/x11/presenter_internal.h"

#include "platform/gdi/rect.h"
#include "platform/ui/input.h"
#include "platform/ui/message.h"
#include "platform/ui/window.h"

#include <cstdlib>

namespace platform::x11 {

namespace {

constexpr UINT kWmMouseHWheel = 0x020E;
constexpr int kVkPacket = 0xE7;
constexpr int kVkF10 = 0x79;

} // namespace

HWND ModalBoxOf(HWND root) {
    if (IsWindowEnabled(root))
        return nullptr;
    const HWND popup = GetLastActivePopup(root);
    if (!popup || popup == root || !IsWindowEnabled(popup) || !IsWindowVisible(popup))
        return nullptr;
    const HWND box = GetAncestor(popup, GA_ROOT);
    return box && box != root ? box : nullptr;
}

void Presenter::HandleEvent(const xcb_generic_event_t* event) {
    if (HandleTrayEvent(event) || HandleScreenEvent(event))
        return;
    const uint8_t type = event->response_type & 0x7F;
    auto shownOf = [this](xcb_window_t xid, HWND& root) -> Shown* {
        root = RootOf(xid);
        if (!root)
            return nullptr;
        auto it = m_shown.find(root);
        return it == m_shown.end() ? nullptr : &it->second;
    };
    HWND root = nullptr;
    switch (type) {
    case XCB_EXPOSE: {
        const auto* e = reinterpret_cast<const xcb_expose_event_t*>(event);
        if (Shown* shown = shownOf(e->window, root); shown && e->count == 0)
            Present(root, *shown, ui::DescribeWindow(root));
        break;
    }
    case XCB_CONFIGURE_NOTIFY: {
        const auto* e = reinterpret_cast<const xcb_configure_notify_event_t*>(event);
        if (Shown* shown = shownOf(e->window, root))
            Configured(root, *shown, *e);
        break;
    }
    case XCB_PROPERTY_NOTIFY: {
        const auto* e = reinterpret_cast<const xcb_property_notify_event_t*>(event);
        if (Shown* shown = shownOf(e->window, root); shown && e->atom == m_x->Atom(AtomId::WmState))
            WmState(root, *shown);
        break;
    }
    case XCB_CLIENT_MESSAGE: {
        const auto* e = reinterpret_cast<const xcb_client_message_event_t*>(event);
        if (!shownOf(e->window, root))
            break;
        if (e->type == m_x->Atom(AtomId::WmProtocols) && e->data.data32[0] == m_x->Atom(AtomId::WmDeleteWindow)) {
            // The window manager's close button, as the caption's close button on Windows.
            if (IsWindowEnabled(root))
                PostMessageW(root, WM_SYSCOMMAND, SC_CLOSE, 0);
        }
        break;
    }
    case XCB_BUTTON_PRESS:
    case XCB_BUTTON_RELEASE: {
        const auto* e = reinterpret_cast<const xcb_button_press_event_t*>(event);
        if (Shown* shown = shownOf(e->event, root))
            Mouse(root, *shown, e->event_x, e->event_y, e->state, e->detail, type == XCB_BUTTON_PRESS, e->time);
        break;
    }
    case XCB_MOTION_NOTIFY: {
        const auto* e = reinterpret_cast<const xcb_motion_notify_event_t*>(event);
        if (Shown* shown = shownOf(e->event, root))
            Mouse(root, *shown, e->event_x, e->event_y, e->state, 0, false, e->time);
        break;
    }
    case XCB_LEAVE_NOTIFY: {
        // The pointer left for another program's window or the desktop: the layer's mouse goes there too, so that a
        // window that tracks the mouse hears that it was left.
        const auto* e = reinterpret_cast<const xcb_leave_notify_event_t*>(event);
        if (shownOf(e->event, root) && e->mode == XCB_NOTIFY_MODE_NORMAL && e->detail != XCB_NOTIFY_DETAIL_INFERIOR)
            SetCursorPos(e->root_x, e->root_y);
        break;
    }
    case XCB_KEY_PRESS:
    case XCB_KEY_RELEASE: {
        const auto* e = reinterpret_cast<const xcb_key_press_event_t*>(event);
        if (Shown* shown = shownOf(e->event, root))
            Key(root, *shown, *e, type == XCB_KEY_PRESS);
        break;
    }
    case XCB_FOCUS_IN: {
        const auto* e = reinterpret_cast<const xcb_focus_in_event_t*>(event);
        Shown* shown = shownOf(e->event, root);
        if (!shown || shown->overrideRedirect || e->detail == XCB_NOTIFY_DETAIL_INFERIOR ||
            e->detail == XCB_NOTIFY_DETAIL_POINTER || e->mode == XCB_NOTIFY_MODE_GRAB ||
            e->mode == XCB_NOTIFY_MODE_UNGRAB)
            break;
        // The desktop gave the window the keyboard: it becomes the active window, as a click on it would make it.
        m_foreground = root;
        if (!IsWindowEnabled(root)) {
            // A window that a modal box it owns keeps disabled passes the keyboard on to the box: the box comes
            // forward and the desktop is asked to give it the focus.
            if (ModalBoxOf(root)) {
                m_foreground = nullptr;
                FollowForeground();
            }
            break;
        }
        if (GetForegroundWindow() != root)
            ui::RunOnThread(shown->threadId, [root] {
                if (IsWindow(root) && IsWindowEnabled(root))
                    SetForegroundWindow(root);
            });
        break;
    }
    case XCB_MAPPING_NOTIFY:
        m_keyboard.Reload(m_x->Conn());
        break;
    default:
        break;
    }
}

void Presenter::Mouse(HWND root, Shown& shown, int16_t x, int16_t y, uint16_t state, uint8_t button, bool press,
                      xcb_timestamp_t time) {
    const POINT screen{shown.xrect.left + x, shown.xrect.top + y};
    SetCursorPos(screen.x, screen.y);
    // The mouse goes to the window with the capture on the thread of the window under it, else to that window:
    // its client area takes WM_LBUTTONDOWN and the like, the rest of it (the scroll bars in a control's frame)
    // WM_NCLBUTTONDOWN and the like with the part of the window and screen coordinates.
    const HWND capture = ui::ThreadInputOf(shown.threadId).capture;
    HWND target = capture && IsWindow(capture) ? capture : nullptr;
    LRESULT hit = HTCLIENT;
    if (!target) {
        if (!IsWindowEnabled(root))
            return;
        target = ui::WindowUnderPoint(root, screen);
        if (!target || !IsWindowEnabled(target))
            return;
        hit = ui::HitTestAt(target, screen);
        if (hit == HTNOWHERE)
            return;
    }
    POINT client = screen;
    ScreenToClient(target, &client);
    const UINT classStyle = static_cast<UINT>(GetClassLongPtrW(target, GCL_STYLE));
    WPARAM keys = 0;
    if (state & XCB_BUTTON_MASK_1)
        keys |= MK_LBUTTON;
    if (state & XCB_BUTTON_MASK_2)
        keys |= MK_MBUTTON;
    if (state & XCB_BUTTON_MASK_3)
        keys |= MK_RBUTTON;
    if (state & XCB_MOD_MASK_SHIFT)
        keys |= MK_SHIFT;
    if (state & XCB_MOD_MASK_CONTROL)
        keys |= MK_CONTROL;
    const LPARAM at = MAKELPARAM(static_cast<WORD>(client.x), static_cast<WORD>(client.y));
    const LPARAM onScreen = MAKELPARAM(static_cast<WORD>(screen.x), static_cast<WORD>(screen.y));
    const bool inFrame = hit != HTCLIENT;
    if (button == 0) {
        if (inFrame)
            PostMessageW(target, WM_NCMOUSEMOVE, static_cast<WPARAM>(hit), onScreen);
        else
            PostMessageW(target, WM_MOUSEMOVE, keys, at);
        return;
    }
    if (button >= 4 && button <= 7) {
        if (!press)
            return;
        // The wheel turns the window under the mouse (or the one that holds the mouse), as Windows 10 does by
        // default; a window that does not scroll passes it to its parent.
        const short delta = (button == 4 || button == 7) ? 120 : -120;
        const UINT message = button <= 5 ? WM_MOUSEWHEEL : kWmMouseHWheel;
        PostMessageW(target, message, MAKEWPARAM(static_cast<WORD>(keys), static_cast<WORD>(delta)), onScreen);
        return;
    }
    static constexpr UINT kDown[] = {WM_LBUTTONDOWN, WM_MBUTTONDOWN, WM_RBUTTONDOWN};
    static constexpr UINT kUp[] = {WM_LBUTTONUP, WM_MBUTTONUP, WM_RBUTTONUP};
    static constexpr UINT kDouble[] = {WM_LBUTTONDBLCLK, WM_MBUTTONDBLCLK, WM_RBUTTONDBLCLK};
    static constexpr WPARAM kMask[] = {MK_LBUTTON, MK_MBUTTON, MK_RBUTTON};
    static constexpr UINT kFrameDown[] = {WM_NCLBUTTONDOWN, WM_NCMBUTTONDOWN, WM_NCRBUTTONDOWN};
    static constexpr UINT kFrameUp[] = {WM_NCLBUTTONUP, WM_NCMBUTTONUP, WM_NCRBUTTONUP};
    if (button > 3)
        return;
    const size_t b = button - 1u;
    if (!press) {
        if (inFrame)
            PostMessageW(target, kFrameUp[b], static_cast<WPARAM>(hit), onScreen);
        else
            PostMessageW(target, kUp[b], keys & ~kMask[b], at);
        return;
    }
    keys |= kMask[b];
    // A click activates the window it lands in.
    if (!shown.overrideRedirect && GetForegroundWindow() != root)
        ui::RunOnThread(shown.threadId, [root] {
            if (IsWindow(root) && IsWindowEnabled(root))
                SetForegroundWindow(root);
        });
    if (inFrame) {
        m_lastPress = LastPress{};
        PostMessageW(target, kFrameDown[b], static_cast<WPARAM>(hit), onScreen);
        return;
    }
    const int slopX = GetSystemMetrics(SM_CXDOUBLECLK) / 2, slopY = GetSystemMetrics(SM_CYDOUBLECLK) / 2;
    const bool twice = (classStyle & CS_DBLCLKS) && m_lastPress.hwnd == target && m_lastPress.button == button &&
                       time - m_lastPress.time <= GetDoubleClickTime() &&
                       std::abs(screen.x - m_lastPress.at.x) <= slopX && std::abs(screen.y - m_lastPress.at.y) <= slopY;
    if (twice) {
        // A third click starts a new pair.
        m_lastPress = LastPress{};
        PostMessageW(target, kDouble[b], keys, at);
        return;
    }
    m_lastPress = LastPress{target, button, time, screen};
    PostMessageW(target, kDown[b], keys, at);
}

void Presenter::Key(HWND root, Shown&, const xcb_key_press_event_t& e, bool press) {
    KeyPress key = m_keyboard.Translate(e.detail, e.state);
    if (!key.virtualKey && key.text.empty())
        return;
    if (!key.virtualKey)
        key.virtualKey = kVkPacket;
    // The key goes to the window its thread has the focus on when it takes the key from its queue, which may be
    // another one than now: a click just before it may still be on its way. Typed into a window that a modal box
    // keeps disabled (the desktop gave the window behind the box the keyboard), it goes to the box, which may run
    // on another thread.
    HWND target = root;
    if (HWND box = ModalBoxOf(root))
        target = box;
    const bool control = (e.state & XCB_MOD_MASK_CONTROL) != 0;
    const bool system = key.alt || (key.virtualKey == VK_MENU && !control) || key.virtualKey == kVkF10;
    LPARAM data = key.keyData;
    if (press) {
        if (!m_keysDown.insert(e.detail).second)
            data |= static_cast<LPARAM>(1) << 30; // held: a repeat
        ui::PostDisplayKey(target, system ? WM_SYSKEYDOWN : WM_KEYDOWN, static_cast<WPARAM>(key.virtualKey), data,
                           std::move(key.text));
        return;
    }
    m_keysDown.erase(e.detail);
    data |= static_cast<LPARAM>(0xC0000000u);
    ui::PostDisplayKey(target, system ? WM_SYSKEYUP : WM_KEYUP, static_cast<WPARAM>(key.virtualKey), data, {});
}

} // namespace platform::x11
