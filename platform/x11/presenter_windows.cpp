// The presenter's X windows: one for each shown top-level window, created, moved, mapped, stacked and destroyed as
// the window changes, and following what the window manager does with it.
#include "platform/x11/presenter_internal.h"

#include "platform/base/strings.h"
#include "platform/gdi/rect.h"
#include "platform/gdi/wingdi.h"
#include "platform/ui/window.h"

#include <cairo/cairo-xcb.h>

#include <algorithm>
#include <unistd.h>

namespace platform::x11 {

namespace {

// A window with a button of its own in the task bar: one without an owner, or one that asks for a button.
bool HasTaskBarButton(const DisplayWindow& s) {
    return !s.owner || (s.exStyle & WS_EX_APPWINDOW);
}

} // namespace

RECT Presenter::XRectOf(const DisplayWindow& s, bool decorated) const {
    if (!decorated)
        return s.rect;
    return RECT{s.rect.left + s.client.left, s.rect.top + s.client.top, s.rect.left + s.client.right,
                s.rect.top + s.client.bottom};
}

HWND Presenter::RootOf(xcb_window_t xid) {
    auto it = m_byX.find(xid);
    return it == m_byX.end() ? nullptr : it->second;
}

void Presenter::Sync(HWND hwnd) {
    const DisplayWindow s = ui::DescribeWindow(hwnd);
    auto it = m_shown.find(hwnd);
    if (!s.alive) {
        // The icons of a window that went away leave the notification area.
        m_tray->Sync();
        if (it != m_shown.end()) {
            Destroy(hwnd);
            return;
        }
        // A child that went away: its top-level window shows without it. Which one is no longer known.
        std::vector<HWND> roots;
        for (const auto& [root, shown] : m_shown)
            roots.push_back(root);
        m_toPresent.insert(roots.begin(), roots.end());
        return;
    }
    if (!s.topLevel) {
        HWND root = GetAncestor(hwnd, GA_ROOT);
        if (root && root != hwnd)
            m_toPresent.insert(root);
        return;
    }
    bool visible = (s.style & WS_VISIBLE) != 0;
    if (it == m_shown.end()) {
        if (!visible)
            return;
        it = m_shown.emplace(hwnd, Shown{}).first;
    }
    Shown& shown = it->second;
    xcb_connection_t* c = m_x->Conn();
    const bool decorated = (s.style & WS_CAPTION) == WS_CAPTION;
    const bool iconic = (s.style & WS_MINIMIZE) != 0;
    const RECT xrect = XRectOf(s, decorated);
    if (!shown.xid)
        Create(hwnd, shown, s, xrect);
    // A minimised window keeps its place on the desktop: the place far off the screen where the window system
    // parks it is nothing the desktop should see. Sent on, a window manager would move the icon's window there (or
    // pull it back onto the screen somewhere), and a restore would come back to that place rather than the old one.
    if (!iconic && !EqualRect(&xrect, &shown.xrect)) {
        const uint32_t values[] = {static_cast<uint32_t>(xrect.left), static_cast<uint32_t>(xrect.top),
                                   static_cast<uint32_t>(std::max<LONG>(1, xrect.right - xrect.left)),
                                   static_cast<uint32_t>(std::max<LONG>(1, xrect.bottom - xrect.top))};
        // A window manager keeps a window within the sizes its hints allow: a window without a sizing frame that
        // the program makes larger or smaller (a dialog that shows more of itself) says so first.
        if (values[2] != static_cast<uint32_t>(shown.xrect.right - shown.xrect.left) ||
            values[3] != static_cast<uint32_t>(shown.xrect.bottom - shown.xrect.top))
            SetSizeHints(shown.xid, s.style, values[2], values[3]);
        if (m_hasWm && !shown.overrideRedirect) {
            constexpr size_t kKeptRequests = 8;
            if (shown.requested.size() == kKeptRequests)
                shown.requested.pop_front();
            shown.requested.push_back(xrect);
        }
        xcb_configure_window(
            c, shown.xid,
            XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
        cairo_xcb_surface_set_size(shown.surface, static_cast<int>(values[2]), static_cast<int>(values[3]));
        shown.xrect = xrect;
    }
    if (shown.title != s.text) {
        shown.title = s.text;
        m_x->SetText(shown.xid, Utf16ToUtf8(s.text));
    }
    // A window with a task-bar button but no icon of its own shows the generic application icon in the button, as on
    // Windows; the manager would leave the button blank.
    HICON icon = s.icon;
    if (!icon && !shown.overrideRedirect && HasTaskBarButton(s))
        icon = LoadIconW(nullptr, IDI_APPLICATION);
    if (shown.icon != icon)
        SetIcon(shown, icon);
    // A window placed wholly off the screen shows nothing, as on Windows, where a window manager would pull it into
    // sight.
    const SIZE screen = ui::CurrentScreen().size;
    const RECT whole{0, 0, screen.cx, screen.cy};
    RECT seen{};
    if (!iconic && !IntersectRect(&seen, &xrect, &whole))
        visible = false;
    if (!visible) {
        shown.awaitingPaint = false;
        if (shown.mapped) {
            xcb_unmap_window(c, shown.xid);
            shown.mapped = false;
            if (m_grabHolder == hwnd)
                Regrab();
        }
        return;
    }
    const bool wasIconic = shown.iconic;
    if (iconic != shown.iconic) {
        shown.iconic = iconic;
        if (iconic && shown.mapped) {
            if (m_hasWm) {
                m_x->SendClientMessage(m_x->Root(), shown.xid, m_x->Atom(AtomId::WmChangeState), {kIconicState},
                                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY);
            } else {
                xcb_unmap_window(c, shown.xid);
                shown.mapped = false;
            }
        }
    }
    if (!shown.mapped && (!iconic || m_hasWm)) {
        // A thread that never paints still gets its window on the screen, a little later.
        constexpr auto kPaintWait = std::chrono::milliseconds(300);
        const auto now = std::chrono::steady_clock::now();
        if (!iconic && ui::PaintPending(hwnd)) {
            if (!shown.awaitingPaint) {
                shown.awaitingPaint = true;
                shown.mapDue = now + kPaintWait;
            }
            if (now < shown.mapDue)
                return;
        }
        shown.awaitingPaint = false;
        xcb_map_window(c, shown.xid);
        shown.mapped = true;
        if (shown.grabs && !m_grabHolder)
            Regrab();
    } else if (shown.mapped && wasIconic && !iconic && m_hasWm) {
        // Mapping a minimised window restores it.
        xcb_map_window(c, shown.xid);
    }
    if (shown.mapped && !iconic)
        m_toPresent.insert(hwnd);
}

void Presenter::Create(HWND hwnd, Shown& shown, const DisplayWindow& s, const RECT& xrect) {
    xcb_connection_t* c = m_x->Conn();
    shown.decorated = (s.style & WS_CAPTION) == WS_CAPTION;
    shown.menu = EqualsNoCase(s.className, u"#32768");
    shown.grabs = shown.menu || EqualsNoCase(s.className, u"ComboLBox");
    shown.overrideRedirect = !shown.decorated && (s.style & WS_POPUP) &&
                             (s.owner || (s.exStyle & (WS_EX_TOOLWINDOW | WS_EX_TOPMOST)) || shown.menu);
    shown.threadId = s.threadId;
    shown.xid = xcb_generate_id(c);
    const uint32_t width = static_cast<uint32_t>(std::max<LONG>(1, xrect.right - xrect.left));
    const uint32_t height = static_cast<uint32_t>(std::max<LONG>(1, xrect.bottom - xrect.top));
    const uint32_t events = XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_KEY_PRESS |
                            XCB_EVENT_MASK_KEY_RELEASE | XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                            XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_LEAVE_WINDOW | XCB_EVENT_MASK_FOCUS_CHANGE |
                            XCB_EVENT_MASK_PROPERTY_CHANGE;
    // No background: the window's own picture covers it, so nothing flickers.
    const uint32_t values[] = {XCB_BACK_PIXMAP_NONE, shown.overrideRedirect ? 1u : 0u, events};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, shown.xid, m_x->Root(), static_cast<int16_t>(xrect.left),
                      static_cast<int16_t>(xrect.top), static_cast<uint16_t>(width), static_cast<uint16_t>(height), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, m_x->Screen()->root_visual,
                      XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    shown.xrect = xrect;
    shown.surface =
        cairo_xcb_surface_create(c, shown.xid, m_x->Visual(), static_cast<int>(width), static_cast<int>(height));
    m_byX[shown.xid] = hwnd;
    {
        std::lock_guard guard(m_lock);
        m_xids[hwnd] = shown.xid;
    }
    m_x->SetAtoms(shown.xid, AtomId::WmProtocols, {m_x->Atom(AtomId::WmDeleteWindow)});
    m_x->SetCardinals(shown.xid, m_x->Atom(AtomId::NetWmPid), XCB_ATOM_CARDINAL, {static_cast<uint32_t>(getpid())});
    // WM_CLASS: instance and class name, each ending in a zero byte.
    std::string wmClass = m_program + '\0' + m_program + '\0';
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, shown.xid, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        static_cast<uint32_t>(wmClass.size()), wmClass.data());
    // WM_HINTS: the window takes the keyboard focus, and starts in the normal state.
    m_x->SetCardinals(shown.xid, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, {1 | 2, 1, kNormalState, 0, 0, 0, 0, 0, 0});
    SetSizeHints(shown.xid, s.style, width, height);
    if (s.owner) {
        HWND ownerRoot = GetAncestor(s.owner, GA_ROOT);
        auto o = m_shown.find(ownerRoot ? ownerRoot : s.owner);
        if (o != m_shown.end() && o->second.xid)
            m_x->SetCardinals(shown.xid, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, {o->second.xid});
    }
    AtomId type = AtomId::NetWmWindowTypeNormal;
    if (shown.menu)
        type = AtomId::NetWmWindowTypePopupMenu;
    else if (EqualsNoCase(s.className, u"tooltips_class32"))
        type = AtomId::NetWmWindowTypeTooltip;
    else if (!shown.decorated && !s.owner)
        type = AtomId::NetWmWindowTypeSplash;
    else if (s.owner || EqualsNoCase(s.className, u"#32770"))
        type = AtomId::NetWmWindowTypeDialog;
    m_x->SetAtoms(shown.xid, AtomId::NetWmWindowType, {m_x->Atom(type)});
    if (!shown.decorated && !shown.overrideRedirect) {
        // Undecorated: the window draws its own frame, if any.
        m_x->SetCardinals(shown.xid, m_x->Atom(AtomId::MotifWmHints), m_x->Atom(AtomId::MotifWmHints), {2, 0, 0, 0, 0});
    }
    std::vector<xcb_atom_t> states;
    if (s.exStyle & WS_EX_TOPMOST)
        states.push_back(m_x->Atom(AtomId::NetWmStateAbove));
    // An owned window has no button of its own in the task bar, even when its owner is hidden and so has no X
    // window to be transient for (a dialog whose owner lives in the notification area).
    if (!HasTaskBarButton(s))
        states.push_back(m_x->Atom(AtomId::NetWmStateSkipTaskbar));
    if (!states.empty())
        m_x->SetAtoms(shown.xid, AtomId::NetWmState, states);
}

void Presenter::SetSizeHints(xcb_window_t xid, DWORD style, uint32_t width, uint32_t height) {
    constexpr uint32_t kUsPosition = 1, kPPosition = 4, kPMinSize = 16, kPMaxSize = 32, kPWinGravity = 512;
    constexpr uint32_t kStaticGravity = 10;
    // The position is the program's, and it is where the window itself goes, whatever frame the manager puts around
    // it: the program has already left room for a frame of its own size. A window without a sizing frame keeps the
    // size the program gives it.
    std::vector<uint32_t> hints(18, 0);
    hints[0] = kUsPosition | kPPosition | kPWinGravity;
    if (!(style & WS_THICKFRAME)) {
        hints[0] |= kPMinSize | kPMaxSize;
        hints[5] = hints[7] = width;
        hints[6] = hints[8] = height;
    }
    hints[17] = kStaticGravity;
    m_x->SetCardinals(xid, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, hints);
}

bool Presenter::MapPending() const {
    for (const auto& [hwnd, shown] : m_shown)
        if (shown.awaitingPaint)
            return true;
    return false;
}

void Presenter::Destroy(HWND hwnd) {
    auto it = m_shown.find(hwnd);
    if (it == m_shown.end())
        return;
    Shown& shown = it->second;
    xcb_connection_t* c = m_x->Conn();
    const bool holder = m_grabHolder == hwnd;
    if (shown.surface)
        cairo_surface_destroy(shown.surface);
    if (shown.picture)
        cairo_surface_destroy(shown.picture);
    xcb_destroy_window(c, shown.xid);
    m_byX.erase(shown.xid);
    if (m_foreground == hwnd)
        m_foreground = nullptr;
    if (m_lastPress.hwnd == hwnd)
        m_lastPress = LastPress{};
    m_shown.erase(it);
    if (holder)
        Regrab();
    std::lock_guard guard(m_lock);
    m_xids.erase(hwnd);
}

void Presenter::Regrab() {
    xcb_connection_t* c = m_x->Conn();
    if (m_grabHolder) {
        xcb_ungrab_pointer(c, XCB_CURRENT_TIME);
        xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
        m_grabHolder = nullptr;
    }
    // While a pop-up menu or a combo box's dropped list is open it takes the pointer and the keyboard, so that a
    // click anywhere else closes it.
    for (auto& [hwnd, shown] : m_shown) {
        if (!shown.grabs || !shown.mapped)
            continue;
        const uint16_t events =
            XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION;
        auto* pointer =
            xcb_grab_pointer_reply(c,
                                   xcb_grab_pointer(c, 1, shown.xid, events, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC,
                                                    XCB_NONE, XCB_NONE, XCB_CURRENT_TIME),
                                   nullptr);
        const bool grabbed = pointer && pointer->status == XCB_GRAB_STATUS_SUCCESS;
        std::free(pointer);
        if (!grabbed)
            return; // tried again while GrabPending
        std::free(xcb_grab_keyboard_reply(
            c, xcb_grab_keyboard(c, 1, shown.xid, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
            nullptr));
        m_grabHolder = hwnd;
        return;
    }
}

bool Presenter::GrabPending() const {
    if (m_grabHolder)
        return false;
    for (const auto& [hwnd, shown] : m_shown)
        if (shown.grabs && shown.mapped)
            return true;
    return false;
}

void Presenter::FollowForeground() {
    HWND foreground = GetForegroundWindow();
    if (foreground == m_foreground)
        return;
    auto it = m_shown.find(foreground);
    if (it == m_shown.end() || !it->second.mapped || it->second.overrideRedirect)
        return;
    m_foreground = foreground;
    xcb_connection_t* c = m_x->Conn();
    const uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(c, it->second.xid, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    // The shown windows it owns stay above it, each above its own owner, as the window system keeps them. Without a
    // window manager nobody else does: a window brought forward while its modal box runs would cover the box.
    std::vector<std::pair<int, HWND>> owned;
    for (const auto& [hwnd, shown] : m_shown) {
        if (m_hasWm || hwnd == foreground || !shown.mapped || shown.overrideRedirect)
            continue;
        int depth = 0;
        HWND owner = hwnd;
        for (int step = 0; step < 16 && owner && owner != foreground; ++step) {
            const HWND next = ui::DescribeWindow(owner).owner;
            owner = next ? GetAncestor(next, GA_ROOT) : nullptr;
            ++depth;
        }
        if (owner == foreground)
            owned.emplace_back(depth, hwnd);
    }
    std::stable_sort(owned.begin(), owned.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& entry : owned)
        xcb_configure_window(c, m_shown[entry.second].xid, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    // The keyboard goes to the box that keeps the window disabled, when one does.
    xcb_window_t focus = it->second.xid;
    if (HWND box = ModalBoxOf(foreground)) {
        auto b = m_shown.find(box);
        if (b != m_shown.end() && b->second.mapped && !b->second.overrideRedirect)
            focus = b->second.xid;
    }
    if (m_hasWm)
        m_x->SendClientMessage(m_x->Root(), focus, m_x->Atom(AtomId::NetActiveWindow), {1, XCB_CURRENT_TIME, 0},
                               XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY);
    else
        xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, focus, XCB_CURRENT_TIME);
}

void Presenter::Configured(HWND root, Shown& shown, const xcb_configure_notify_event_t& e) {
    // Without a window manager only the presenter moves the windows: the event answers a request of its own, and
    // an answer to an earlier request must not move the window back.
    if (!m_hasWm)
        return;
    RECT now{e.x, e.y, e.x + e.width, e.y + e.height};
    const bool synthetic = (e.response_type & 0x80) != 0;
    if (!synthetic && !shown.overrideRedirect) {
        // Inside the window manager's frame: where the window is on the screen needs asking.
        xcb_connection_t* c = m_x->Conn();
        std::unique_ptr<xcb_translate_coordinates_reply_t, FreeReply<xcb_translate_coordinates_reply_t>> r(
            xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, shown.xid, m_x->Root(), 0, 0), nullptr));
        if (!r)
            return;
        now = RECT{r->dst_x, r->dst_y, r->dst_x + e.width, r->dst_y + e.height};
    }
    // The answer to a place the program asked for: the window is already there, or a later request is on its way.
    // A place none of them asked for: the manager changed the oldest request (kept the window on the screen); the
    // window follows once no later request remains.
    auto asked = std::find_if(shown.requested.begin(), shown.requested.end(),
                              [&](const RECT& r) { return EqualRect(&r, &now); });
    if (asked != shown.requested.end()) {
        shown.requested.erase(shown.requested.begin(), asked + 1);
        return;
    }
    if (!shown.requested.empty()) {
        shown.requested.pop_front();
        if (!shown.requested.empty())
            return;
    }
    if (EqualRect(&now, &shown.xrect))
        return;
    // The user moved or sized the window on the desktop: the window follows.
    shown.xrect = now;
    cairo_xcb_surface_set_size(shown.surface, e.width, e.height);
    const DisplayWindow s = ui::DescribeWindow(root);
    if (!s.alive)
        return;
    RECT target = now;
    if (shown.decorated) {
        target.left -= s.client.left;
        target.top -= s.client.top;
        target.right += (s.rect.right - s.rect.left) - s.client.right;
        target.bottom += (s.rect.bottom - s.rect.top) - s.client.bottom;
    }
    ui::RunOnThread(shown.threadId, [root, target] {
        RECT current{};
        if (!GetWindowRect(root, &current) || EqualRect(&current, &target))
            return;
        SetWindowPos(root, nullptr, target.left, target.top, target.right - target.left, target.bottom - target.top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
    });
}

void Presenter::WmState(HWND root, Shown& shown) {
    xcb_connection_t* c = m_x->Conn();
    const xcb_atom_t state = m_x->Atom(AtomId::WmState);
    std::unique_ptr<xcb_get_property_reply_t, FreeReply<xcb_get_property_reply_t>> r(
        xcb_get_property_reply(c, xcb_get_property(c, 0, shown.xid, state, state, 0, 1), nullptr));
    if (!r || xcb_get_property_value_length(r.get()) < 4)
        return;
    const uint32_t value = *static_cast<const uint32_t*>(xcb_get_property_value(r.get()));
    if (value == kIconicState && !shown.iconic) {
        shown.iconic = true;
        PostMessageW(root, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    } else if (value == kNormalState && shown.iconic) {
        shown.iconic = false;
        PostMessageW(root, WM_SYSCOMMAND, SC_RESTORE, 0);
    }
}

} // namespace platform::x11
