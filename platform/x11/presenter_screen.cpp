// The screen the windows are placed on: its size and the work area the desktop leaves to windows (_NET_WORKAREA of
// the current desktop, set by the window manager), reported to the window core at the start and on every change.
#include "platform/x11/presenter_internal.h"

#include "platform/ui/window.h"

namespace platform::x11 {

void Presenter::ReadScreen() {
    xcb_connection_t* c = m_x->Conn();
    std::unique_ptr<xcb_get_geometry_reply_t, FreeReply<xcb_get_geometry_reply_t>> root(
        xcb_get_geometry_reply(c, xcb_get_geometry(c, m_x->Root()), nullptr));
    if (!root)
        return;
    const SIZE size{root->width, root->height};
    RECT work{0, 0, size.cx, size.cy};
    // One x, y, width, height for each desktop.
    const std::vector<uint32_t> areas = m_x->Cardinals(m_x->Root(), m_x->Atom(AtomId::NetWorkarea));
    const std::vector<uint32_t> current = m_x->Cardinals(m_x->Root(), m_x->Atom(AtomId::NetCurrentDesktop));
    size_t desktop = current.empty() ? 0 : current[0];
    if ((desktop + 1) * 4 > areas.size())
        desktop = 0;
    if (areas.size() >= 4) {
        const uint32_t* a = &areas[desktop * 4];
        work = RECT{static_cast<LONG>(a[0]), static_cast<LONG>(a[1]), static_cast<LONG>(a[0] + a[2]),
                    static_cast<LONG>(a[1] + a[3])};
    }
    ui::SetScreenArea(size, work);
}

bool Presenter::HandleScreenEvent(const xcb_generic_event_t* event) {
    switch (event->response_type & 0x7F) {
    case XCB_PROPERTY_NOTIFY: {
        const auto* e = reinterpret_cast<const xcb_property_notify_event_t*>(event);
        if (e->window != m_x->Root())
            return false;
        if (e->atom == m_x->Atom(AtomId::NetWorkarea) || e->atom == m_x->Atom(AtomId::NetCurrentDesktop))
            ReadScreen();
        return true;
    }
    case XCB_CONFIGURE_NOTIFY: {
        // The screen changed its size.
        const auto* e = reinterpret_cast<const xcb_configure_notify_event_t*>(event);
        if (e->window != m_x->Root())
            return false;
        ReadScreen();
        return true;
    }
    default:
        return false;
    }
}

} // namespace platform::x11
