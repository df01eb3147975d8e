// What the presenter's X windows show: the window's painted picture, cut to its shape, at its opacity, and its icon.
#include "platform/x11/presenter_internal.h"

#include "platform/gdi/wingdi.h"
#include "platform/x11/x11_icon.h"

#include <cairo/cairo-xcb.h>
#include <xcb/shape.h>

#include <algorithm>

namespace platform::x11 {

void Presenter::Present(HWND hwnd, Shown& shown, const DisplayWindow& s) {
    if (!shown.xid || !shown.mapped || !s.alive)
        return;
    // At least one pixel each way, so the image always has a size even when the X window's
    // rectangle is empty or inverted.
    const int width = std::max<int>(1, shown.xrect.right - shown.xrect.left);
    const int height = std::max<int>(1, shown.xrect.bottom - shown.xrect.top);
    // A decorated window's X window covers only the client area (see XRectOf), so the picture
    // starts at the client area's offset in the window: a client area at 8, 31 is drawn from that
    // point.
    const POINT origin = shown.decorated ? POINT{s.client.left, s.client.top} : POINT{0, 0};
    // The picture is composed in memory and goes to the server in one piece.
    if (!shown.picture || cairo_image_surface_get_width(shown.picture) != width ||
        cairo_image_surface_get_height(shown.picture) != height) {
        // The picture is reused from frame to frame and made again only when the X window's size
        // changes.
        if (shown.picture)
            cairo_surface_destroy(shown.picture);
        shown.picture = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    }
    ui::DrawWindowPicture(hwnd, origin, width, height, shown.picture);
    const bool keyed = s.layered && (s.layeredFlags & LWA_COLORKEY);
    const std::optional<std::vector<RECT>> region = ui::WindowShapeRects(hwnd);
    // Shaping needs the server's shape extension; with neither a key colour nor a region, a shape
    // set earlier is taken off.
    if ((keyed || region) && m_x->HasShape()) {
        Shape(shown, shown.picture, s, keyed, region ? &*region : nullptr, origin);
    } else if (shown.shaped) {
        // A mask of none removes the bounding shape, and the X window is a plain rectangle again.
        xcb_shape_mask(m_x->Conn(), XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, shown.xid, 0, 0, XCB_NONE);
        shown.shaped = false;
        shown.shape.clear();
    }
    cairo_t* cr = cairo_create(shown.surface);
    // SOURCE replaces the surface's pixels with the picture's instead of blending them over what
    // is there.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, shown.picture, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(shown.surface);
    // The opacity is sent only when it changes, and Shown starts at 255, so a fully opaque window
    // never gets the property.
    const BYTE alpha = s.layered && (s.layeredFlags & LWA_ALPHA) ? s.layeredAlpha : 255;
    if (alpha != shown.opacity) {
        shown.opacity = alpha;
        if (alpha == 255)
            xcb_delete_property(m_x->Conn(), shown.xid, m_x->Atom(AtomId::NetWmWindowOpacity));
        else
            m_x->SetCardinals(shown.xid, m_x->Atom(AtomId::NetWmWindowOpacity), XCB_ATOM_CARDINAL,
                              {static_cast<uint32_t>(alpha) * 0x01010101u});
    }
}

void Presenter::Shape(Shown& shown, cairo_surface_t* picture, const DisplayWindow& s, bool keyed,
                      const std::vector<RECT>* region, POINT origin) {
    // The picture has the X window's size, so these bound both the region and the key-colour scan.
    const int width = cairo_image_surface_get_width(picture), height = cairo_image_surface_get_height(picture);
    std::vector<xcb_rectangle_t> shape;
    if (region) {
        // The window region, moved to the X window's corner (the client area's when the desktop frames the window).
        const RECT whole{0, 0, width, height};
        for (const RECT& r : *region) {
            // The region is in window coordinates; it is shifted by the origin and clipped to the
            // picture, and any rectangle wholly outside it is dropped.
            RECT part{r.left - origin.x, r.top - origin.y, r.right - origin.x, r.bottom - origin.y};
            if (IntersectRect(&part, &part, &whole))
                shape.push_back(xcb_rectangle_t{static_cast<int16_t>(part.left), static_cast<int16_t>(part.top),
                                                static_cast<uint16_t>(part.right - part.left),
                                                static_cast<uint16_t>(part.bottom - part.top)});
        }
    }
    std::vector<xcb_rectangle_t> runs;
    if (keyed) {
        cairo_surface_flush(picture);
        const unsigned char* data = cairo_image_surface_get_data(picture);
        const int stride = cairo_image_surface_get_stride(picture);
        // The key is packed as 0x00RRGGBB, the layout of an RGB24 pixel, whose top byte the
        // 0xFFFFFF mask ignores.
        const uint32_t key = (static_cast<uint32_t>(GetRValue(s.layeredKey)) << 16) |
                             (static_cast<uint32_t>(GetGValue(s.layeredKey)) << 8) | GetBValue(s.layeredKey);
        // Runs of pixels that are not the key colour, row by row.
        for (int y = 0; y < height; ++y) {
            const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
            int x = 0;
            while (x < width) {
                // Key pixels are skipped, then the next non-key stretch is one run: a row of key,
                // A, A, key, B gives runs at x 1 (width 2) and x 4 (width 1).
                while (x < width && (row[x] & 0xFFFFFF) == key)
                    ++x;
                const int start = x;
                while (x < width && (row[x] & 0xFFFFFF) != key)
                    ++x;
                if (x > start)
                    runs.push_back(xcb_rectangle_t{static_cast<int16_t>(start), static_cast<int16_t>(y),
                                                   static_cast<uint16_t>(x - start), 1});
            }
        }
    }
    xcb_connection_t* c = m_x->Conn();
    if (!keyed) {
        // A region alone goes to the server only when it changed.
        if (shown.shaped && shape.size() == shown.shape.size() &&
            std::equal(shape.begin(), shape.end(), shown.shape.begin(), [](const auto& a, const auto& b) {
                return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
            }))
            return;
        xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_UNSORTED, shown.xid, 0, 0,
                             static_cast<uint32_t>(shape.size()), shape.data());
        shown.shape = std::move(shape);
        shown.shaped = true;
        return;
    }
    // Key colour and region: the pixels that are in both.
    xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_YX_BANDED, shown.xid, 0, 0,
                         static_cast<uint32_t>(runs.size()), runs.data());
    // The runs are set first and the region then intersected with them, so only pixels in both
    // stay.
    if (region)
        xcb_shape_rectangles(c, XCB_SHAPE_SO_INTERSECT, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_UNSORTED, shown.xid, 0,
                             0, static_cast<uint32_t>(shape.size()), shape.data());
    // The stored shape no longer describes the window, so a later region-only call always sends
    // its rectangles.
    shown.shape.clear();
    shown.shaped = true;
}

void Presenter::SetIcon(Shown& shown, HICON icon) {
    shown.icon = icon;
    xcb_connection_t* c = m_x->Conn();
    if (!icon) {
        xcb_delete_property(c, shown.xid, m_x->Atom(AtomId::NetWmIcon));
        return;
    }
    std::vector<uint32_t> data;
    // _NET_WM_ICON holds, for each size, its width, its height, then its ARGB pixels; a size that
    // gives no pixels is left out.
    for (int size : {16, 32, 48}) {
        const std::vector<uint32_t> argb = IconArgb(icon, size);
        if (argb.empty())
            continue;
        data.push_back(static_cast<uint32_t>(size));
        data.push_back(static_cast<uint32_t>(size));
        data.insert(data.end(), argb.begin(), argb.end());
    }
    if (!data.empty())
        m_x->SetCardinals(shown.xid, m_x->Atom(AtomId::NetWmIcon), XCB_ATOM_CARDINAL, data);
}

} // namespace platform::x11
