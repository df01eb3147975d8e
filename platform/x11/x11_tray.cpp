/*
 * Keeps one small X window per notification-area icon of the layer and docks each one with the
 * current owner of the system-tray selection. Sync carries changes from the layer's side: it
 * drops, creates, renames and repaints icons, then asks for docking. HandleEvent carries X events:
 * exposes and resizes go to Draw, button events to Click, pointer crossings to ShowTip or HideTip,
 * and the manager's arrival or loss re-docks or parks every icon. The icon list, the manager
 * window and the single tip window are the state these paths share, and ShowTip hides any earlier
 * tip before it makes a new one.
 */
#include "platform/x11/x11_tray.h"

#include "platform/base/strings.h"
#include "platform/gdi/wingdi.h"
#include "platform/ui/input.h"
#include "platform/ui/message.h"
#include "platform/ui/tray.h"
#include "platform/ui/window.h"
#include "platform/x11/x11_icon.h"

#include <cairo/cairo-xcb.h>

#include <algorithm>
#include <unistd.h>

namespace platform::x11 {

using ui::FindTrayIcon;
using ui::TrayIcon;
using ui::TrayIcons;

namespace {

// The opcode of the system-tray message that asks the manager to embed a window.
constexpr uint32_t kRequestDock = 0;
// The XEmbed flag that asks the embedder to show the window once it is embedded.
constexpr uint32_t kXembedMapped = 1;
// Width and height of a new icon window until the notification area resizes it.
constexpr int kDefaultSize = 22;

// Premultiplies the pixels in place and wraps the same buffer without copying it, so `argb` must
// outlive the surface. For example, 0x80FF0000 (alpha 128, red 255) becomes 0x80800000, because
// 255 * 128 / 255 = 128.
cairo_surface_t* ArgbImage(std::vector<uint32_t>& argb, int size) {
    // cairo wants premultiplied colours.
    for (uint32_t& p : argb) {
        const uint32_t a = p >> 24;
        p = a << 24 | (((p >> 16) & 0xFF) * a / 255) << 16 | (((p >> 8) & 0xFF) * a / 255) << 8 | (p & 0xFF) * a / 255;
    }
    return cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(argb.data()), CAIRO_FORMAT_ARGB32, size,
                                               size, size * 4);
}

} // namespace

// Looks for a notification area right away, so icons made by the first Sync can dock at once.
XTrayIcons::XTrayIcons(XConnection& x) : m_x(x) {
    FindManager();
}

XTrayIcons::~XTrayIcons() {
    // The tip is a window of its own and does not belong to any icon, so it is destroyed
    // separately.
    HideTip();
    for (const auto& icon : m_icons)
        if (icon.window)
            xcb_destroy_window(m_x.Conn(), icon.window);
    // The flush sends the destroy requests now, because no later flush is certain once this object
    // is gone.
    xcb_flush(m_x.Conn());
}

void XTrayIcons::FindManager() {
    // No owner of the tray selection gives XCB_NONE, and the icons then stay undocked until a
    // MANAGER message arrives.
    m_manager = m_x.SelectionOwner(m_x.Atom(AtomId::SystemTray));
    if (m_manager) {
        // To learn when the notification area goes away.
        const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_x.Conn(), m_manager, XCB_CW_EVENT_MASK, &mask);
    }
}

// Matches the icon's own window only; events for any other window give null.
XTrayIcons::Icon* XTrayIcons::Find(xcb_window_t window) {
    for (auto& icon : m_icons)
        if (icon.window == window)
            return &icon;
    return nullptr;
}

// Reports the window only while the icon is docked, so callers get XCB_NONE for a hidden or
// waiting icon.
xcb_window_t XTrayIcons::WindowOf(HWND hwnd, UINT id) const {
    for (const auto& icon : m_icons)
        if (icon.hwnd == hwnd && icon.id == id)
            return icon.docked ? icon.window : XCB_NONE;
    return XCB_NONE;
}

void XTrayIcons::Create(Icon& icon) {
    xcb_connection_t* c = m_x.Conn();
    // The window starts as a child of the root and is moved into the notification area only by the
    // manager, after Dock.
    icon.window = xcb_generate_id(c);
    icon.width = icon.height = kDefaultSize;
    // The background is taken from the parent, so the notification area shows through where the
    // picture is transparent. Button, crossing, expose and structure events are what HandleEvent
    // handles for icon windows.
    const uint32_t values[] = {XCB_BACK_PIXMAP_PARENT_RELATIVE,
                               XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_BUTTON_PRESS |
                                   XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_ENTER_WINDOW |
                                   XCB_EVENT_MASK_LEAVE_WINDOW};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, icon.window, m_x.Root(), 0, 0, kDefaultSize, kDefaultSize, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, m_x.Screen()->root_visual, XCB_CW_BACK_PIXMAP | XCB_CW_EVENT_MASK,
                      values);
    // _XEMBED_INFO carries the protocol version (0) and the mapped flag.
    m_x.SetCardinals(icon.window, m_x.Atom(AtomId::XembedInfo), m_x.Atom(AtomId::XembedInfo), {0, kXembedMapped});
    m_x.SetCardinals(icon.window, m_x.Atom(AtomId::NetWmPid), XCB_ATOM_CARDINAL, {static_cast<uint32_t>(getpid())});
    // The size the icon wants: a notification area that does not fix its icons' sizes takes it from here, and
    // would otherwise leave the icon a pixel wide.
    constexpr uint32_t kPSize = 8, kPMinSize = 16, kPBaseSize = 256;
    // The 18 words of WM_SIZE_HINTS as ICCCM lays them out: the flags at 0, then width and height
    // at 3 and 4, minimum size at 5 and 6, and base size at 15 and 16, each set to 22.
    std::vector<uint32_t> hints(18, 0);
    hints[0] = kPSize | kPMinSize | kPBaseSize;
    hints[3] = hints[5] = hints[15] = kDefaultSize;
    hints[4] = hints[6] = hints[16] = kDefaultSize;
    m_x.SetCardinals(icon.window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, hints);
    // Create reads the tip from `icon`, so Sync sets the tip before calling it.
    m_x.SetText(icon.window, Utf16ToUtf8(icon.tip));
    // A new window is undocked until Dock sends the request.
    icon.docked = false;
}

void XTrayIcons::Dock(Icon& icon) {
    // Dock does nothing without a manager, for an icon that is already docked, or for a hidden
    // icon that has no window.
    if (!m_manager || icon.docked || !icon.window)
        return;
    m_x.SendClientMessage(m_manager, m_manager, m_x.Atom(AtomId::SystemTrayOpcode),
                          {XCB_CURRENT_TIME, kRequestDock, icon.window, 0, 0}, XCB_EVENT_MASK_NO_EVENT);
    // The icon counts as docked as soon as the request is sent, without any reply from the
    // manager.
    icon.docked = true;
}

void XTrayIcons::Sync() {
    // Works on a snapshot of the layer's icons, so this pass sees one consistent list.
    const std::vector<TrayIcon> layer = TrayIcons();
    xcb_connection_t* c = m_x.Conn();
    // Icons that were deleted, or whose windows went away.
    for (auto it = m_icons.begin(); it != m_icons.end();) {
        // Icons are matched by owner window and id, the same pair the layer uses.
        const bool kept = std::any_of(layer.begin(), layer.end(),
                                      [&](const TrayIcon& t) { return t.hwnd == it->hwnd && t.id == it->id; });
        if (kept) {
            ++it;
            continue;
        }
        if (it->window)
            xcb_destroy_window(c, it->window);
        // erase returns the next element, so the loop never advances past a removed entry.
        it = m_icons.erase(it);
    }
    for (const TrayIcon& t : layer) {
        auto it = std::find_if(m_icons.begin(), m_icons.end(),
                               [&](const Icon& i) { return i.hwnd == t.hwnd && i.id == t.id; });
        if (it == m_icons.end()) {
            // push_back may reallocate, so `it` is taken again from the end and not kept from
            // before.
            m_icons.push_back(Icon{});
            it = std::prev(m_icons.end());
            it->hwnd = t.hwnd;
            it->id = t.id;
        }
        Icon& icon = *it;
        const bool hidden = (t.state & NIS_HIDDEN) != 0;
        if (hidden) {
            // A hidden icon leaves the notification area; it docks again when shown.
            if (icon.window)
                xcb_destroy_window(c, icon.window);
            icon.window = XCB_NONE;
            icon.docked = false;
            icon.hidden = true;
            continue;
        }
        // A visible icon without a window is either new or shown again after being hidden, and it
        // gets a fresh window either way.
        const bool fresh = !icon.window;
        if (fresh) {
            icon.tip = t.tip;
            Create(icon);
        }
        // After Create this test is false for a fresh icon, because its tip was just copied in.
        if (icon.tip != t.tip) {
            icon.tip = t.tip;
            m_x.SetText(icon.window, Utf16ToUtf8(icon.tip));
        }
        if (fresh || icon.picture != t.icon) {
            icon.picture = t.icon;
            // A fresh window is not docked yet, so its first picture comes from the Expose that
            // follows docking and mapping.
            if (icon.docked)
                Draw(icon);
        }
        // Also docks icons that were created earlier while no manager was present.
        Dock(icon);
    }
}

void XTrayIcons::Draw(Icon& icon) {
    if (!icon.window)
        return;
    xcb_connection_t* c = m_x.Conn();
    // Clears to the parent-relative background first, so no earlier picture or size remains below
    // the new one.
    xcb_clear_area(c, 0, icon.window, 0, 0, 0, 0);
    // The square picture has the shorter side of the window. For example, 24 x 22 gives size 22,
    // drawn at offset (1, 0).
    const int size = std::max(1, std::min(icon.width, icon.height));
    std::vector<uint32_t> argb = IconArgb(icon.picture, size);
    // An icon that yields no pixels keeps only the cleared background.
    if (argb.empty())
        return;
    cairo_surface_t* target = cairo_xcb_surface_create(c, icon.window, m_x.Visual(), icon.width, icon.height);
    cairo_surface_t* image = ArgbImage(argb, size);
    cairo_t* cr = cairo_create(target);
    cairo_set_source_surface(cr, image, (icon.width - size) / 2, (icon.height - size) / 2);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(image);
    // The flush sends the painting before the surface that targets the window is destroyed.
    cairo_surface_flush(target);
    cairo_surface_destroy(target);
}

void XTrayIcons::Click(Icon& icon, const xcb_button_press_event_t& event, bool press) {
    // X buttons 1, 2 and 3 map to left, middle and right. Wheel and other buttons return before
    // the owner is told anything.
    UINT down = 0, up = 0, dbl = 0;
    switch (event.detail) {
    case 1:
        down = WM_LBUTTONDOWN, up = WM_LBUTTONUP, dbl = WM_LBUTTONDBLCLK;
        break;
    case 2:
        down = WM_MBUTTONDOWN, up = WM_MBUTTONUP, dbl = WM_MBUTTONDBLCLK;
        break;
    case 3:
        down = WM_RBUTTONDOWN, up = WM_RBUTTONUP, dbl = WM_RBUTTONDBLCLK;
        break;
    default:
        return;
    }
    TrayIcon t;
    // The layer is asked again, because the icon may have lost its callback message since the last
    // Sync.
    if (!FindTrayIcon(icon.hwnd, icon.id, &t) || !t.callbackMessage)
        return;
    // The owner reads the cursor position to place its menu at the icon.
    SetCursorPos(event.root_x, event.root_y);
    // A release always posts the plain up message, whether the press before it was a double click
    // or not.
    UINT message = up;
    if (press) {
        HideTip();
        // Compares against the previous press of the same button. Presses at 1000 and 1300 ms with
        // a 500 ms double-click time post a double click, and the second press clears lastButton,
        // so a third press at 1500 ms posts a down again.
        const bool twice = icon.lastButton == event.detail && event.time - icon.lastTime <= GetDoubleClickTime();
        message = twice ? dbl : down;
        // A third press starts a new pair.
        icon.lastButton = twice ? 0 : event.detail;
        icon.lastTime = event.time;
    }
    // The message number goes in lParam and the icon id in wParam, which is what the callback
    // message of a tray icon carries.
    PostMessageW(icon.hwnd, t.callbackMessage, icon.id, static_cast<LPARAM>(message));
}

// Only one tip exists at a time. It is drawn off screen by the drawing layer and then copied into
// an override-redirect window at the pointer.
void XTrayIcons::ShowTip(const Icon& icon, int16_t rootX, int16_t rootY) {
    HideTip();
    if (icon.tip.empty())
        return;
    // The tip is drawn by the drawing layer, in its own fonts, and put into a small window below the pointer.
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ oldFont = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    SIZE extent{};
    GetTextExtentPoint32W(dc, icon.tip.c_str(), static_cast<int>(icon.tip.size()), &extent);
    // Adds 10 pixels of width and 6 of height around the text for the frame and margins, with at
    // least 1 x 1.
    const int width = std::max<int>(1, extent.cx + 10), height = std::max<int>(1, extent.cy + 6);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    // A negative height makes the DIB top-down, so its rows match cairo's row order.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    // Without the bitmap nothing can be drawn, so only the font is deselected and the DC freed.
    if (!bitmap || !bits) {
        SelectObject(dc, oldFont);
        DeleteDC(dc);
        return;
    }
    HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
    RECT all{0, 0, width, height};
    FillRect(dc, &all, GetSysColorBrush(COLOR_INFOBK));
    FrameRect(dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_INFOTEXT));
    DrawTextW(dc, icon.tip.c_str(), static_cast<int>(icon.tip.size()), &all,
              DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);

    // Below and right of the pointer, but whole on the screen: above the pointer where the notification area lies
    // along the bottom edge, left of it at the right edge.
    const SIZE screen = ui::CurrentScreen().size;
    // On a 1920 x 1080 screen, a pointer at (1900, 1070) and a 120 x 20 tip give y = 1086, which
    // overflows, so y becomes 1046 and x is clamped from 1908 to 1800.
    int x = rootX + 8, y = rootY + 16;
    if (y + height > screen.cy)
        y = rootY - 4 - height;
    x = std::clamp<int>(x, 0, std::max<int>(0, screen.cx - width));
    y = std::clamp<int>(y, 0, std::max<int>(0, screen.cy - height));

    xcb_connection_t* c = m_x.Conn();
    m_tip = xcb_generate_id(c);
    // The one value is override-redirect, so the window manager neither frames nor moves the tip.
    const uint32_t values[] = {1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, m_tip, m_x.Root(), static_cast<int16_t>(x), static_cast<int16_t>(y),
                      static_cast<uint16_t>(width), static_cast<uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      m_x.Screen()->root_visual, XCB_CW_OVERRIDE_REDIRECT, values);
    m_x.SetAtoms(m_tip, AtomId::NetWmWindowType, {m_x.Atom(AtomId::NetWmWindowTypeTooltip)});
    xcb_map_window(c, m_tip);
    // A 32-bit top-down DIB has cairo's RGB24 layout.
    cairo_surface_t* picture = cairo_image_surface_create_for_data(static_cast<unsigned char*>(bits),
                                                                   CAIRO_FORMAT_RGB24, width, height, width * 4);
    cairo_surface_t* target = cairo_xcb_surface_create(c, m_tip, m_x.Visual(), width, height);
    cairo_t* cr = cairo_create(target);
    // SOURCE copies the pixels as they are, ignoring the unused alpha byte of the DIB.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, picture, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(target);
    cairo_surface_destroy(target);
    cairo_surface_destroy(picture);
    // The old objects are selected back before the bitmap and DC are deleted, because GDI does not
    // delete an object that is still selected.
    SelectObject(dc, oldBitmap);
    SelectObject(dc, oldFont);
    DeleteObject(bitmap);
    DeleteDC(dc);
}

void XTrayIcons::HideTip() {
    if (!m_tip)
        return;
    // Destroying the window also unmaps it. The ID is cleared so a second HideTip does nothing.
    xcb_destroy_window(m_x.Conn(), m_tip);
    m_tip = XCB_NONE;
}

bool XTrayIcons::HandleEvent(const xcb_generic_event_t* event) {
    // The 0x80 bit only marks events sent with SendEvent, so it is masked off before the type is
    // compared.
    switch (event->response_type & 0x7F) {
    case XCB_CLIENT_MESSAGE: {
        const auto* e = reinterpret_cast<const xcb_client_message_event_t*>(event);
        // A MANAGER client message carries the newly owned selection atom in data32[1]. Other
        // selections are not ours.
        if (e->type != m_x.Atom(AtomId::Manager) || e->data.data32[1] != m_x.Atom(AtomId::SystemTray))
            return false;
        // A notification area appeared (or the desktop restarted its panel): every icon docks in it.
        FindManager();
        for (auto& icon : m_icons) {
            // Clearing docked first makes Dock send the request again, this time to the new
            // manager.
            icon.docked = false;
            Dock(icon);
        }
        return true;
    }
    case XCB_DESTROY_NOTIFY: {
        const auto* e = reinterpret_cast<const xcb_destroy_notify_event_t*>(event);
        if (!m_manager || e->window != m_manager)
            return Find(e->window) != nullptr;
        // The notification area went away; the icons wait for the next one, out of sight.
        m_manager = XCB_NONE;
        HideTip();
        for (auto& icon : m_icons) {
            icon.docked = false;
            if (icon.window)
                xcb_unmap_window(m_x.Conn(), icon.window);
        }
        return true;
    }
    case XCB_EXPOSE: {
        const auto* e = reinterpret_cast<const xcb_expose_event_t*>(event);
        Icon* icon = Find(e->window);
        if (!icon)
            return false;
        // Draws only on the last expose of a series (count 0), so the picture is painted once for
        // all damaged rectangles.
        if (e->count == 0)
            Draw(*icon);
        return true;
    }
    case XCB_CONFIGURE_NOTIFY: {
        const auto* e = reinterpret_cast<const xcb_configure_notify_event_t*>(event);
        Icon* icon = Find(e->window);
        if (!icon)
            return false;
        // Only a real size change redraws. Moves alone pass through here too.
        if (icon->width != e->width || icon->height != e->height) {
            icon->width = e->width;
            icon->height = e->height;
            Draw(*icon);
        }
        return true;
    }
    case XCB_BUTTON_PRESS:
    case XCB_BUTTON_RELEASE: {
        const auto* e = reinterpret_cast<const xcb_button_press_event_t*>(event);
        // `event` is the window that receives the button event, which is the icon window.
        Icon* icon = Find(e->event);
        if (!icon)
            return false;
        Click(*icon, *e, (event->response_type & 0x7F) == XCB_BUTTON_PRESS);
        return true;
    }
    case XCB_ENTER_NOTIFY:
    case XCB_LEAVE_NOTIFY: {
        const auto* e = reinterpret_cast<const xcb_enter_notify_event_t*>(event);
        Icon* icon = Find(e->event);
        if (!icon)
            return false;
        if ((event->response_type & 0x7F) == XCB_ENTER_NOTIFY)
            ShowTip(*icon, e->root_x, e->root_y);
        else
            HideTip();
        return true;
    }
    case XCB_MAP_NOTIFY:
    case XCB_UNMAP_NOTIFY:
    case XCB_REPARENT_NOTIFY: {
        const auto* e = reinterpret_cast<const xcb_map_notify_event_t*>(event);
        // Map, unmap and reparent share the layout of these fields, so one cast reads the window
        // of all three. They are claimed for icon windows only.
        return Find(e->window) != nullptr;
    }
    default:
        return false;
    }
}

} // namespace platform::x11
