// The presenter's side of the notification area: the layer's tray icons follow onto the display, and the X windows
// that show them are known to the tests.
#include "platform/x11/presenter_internal.h"

#include "platform/ui/tray.h"

namespace platform::x11 {

namespace {

std::map<std::pair<HWND, UINT>, uint32_t> TrayWindows(const XTrayIcons& tray) {
    std::map<std::pair<HWND, UINT>, uint32_t> xids;
    for (const auto& icon : ui::TrayIcons())
        if (xcb_window_t w = tray.WindowOf(icon.hwnd, icon.id))
            xids[{icon.hwnd, icon.id}] = w;
    return xids;
}

} // namespace

void Presenter::SyncTray() {
    m_tray->Sync();
    auto xids = TrayWindows(*m_tray);
    std::lock_guard guard(m_lock);
    m_trayXids.swap(xids);
}

bool Presenter::HandleTrayEvent(const xcb_generic_event_t* event) {
    if (!m_tray->HandleEvent(event))
        return false;
    auto xids = TrayWindows(*m_tray);
    std::lock_guard guard(m_lock);
    m_trayXids.swap(xids);
    return true;
}

} // namespace platform::x11
