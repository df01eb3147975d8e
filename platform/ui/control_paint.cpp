/*
 * Takes a control's device context from wParam, or from BeginPaint when wParam is null, and saves
 * its state; the destructor restores that state, then ends the paint or validates the window. Also
 * fills rectangles with a solid colour.
 */
#include "platform/ui/control_paint.h"

#include "platform/gdi/wingdi.h"
#include "platform/ui/window.h"

namespace platform::ui {

ControlPaint::ControlPaint(HWND hwnd, WPARAM wParam) : m_hwnd(hwnd), m_dc(reinterpret_cast<HDC>(wParam)) {
    if (!m_dc) {
        m_dc = BeginPaint(hwnd, &m_paint);
        m_began = true;
    }
    if (m_dc)
        m_saved = SaveDC(m_dc);
}

ControlPaint::~ControlPaint() {
    if (m_dc && m_saved)
        RestoreDC(m_dc, m_saved);
    // Without BeginPaint the window is still validated, so its update region is cleared and the
    // same WM_PAINT is not sent again.
    if (m_began)
        EndPaint(m_hwnd, &m_paint);
    else
        ValidateRect(m_hwnd, nullptr);
}

void ControlPaint::UseFont(HFONT font) {
    if (m_dc)
        SelectObject(m_dc, font ? static_cast<HGDIOBJ>(font) : GetStockObject(DEFAULT_GUI_FONT));
}

void FillColor(HDC dc, const RECT& rect, COLORREF color) {
    HBRUSH brush = CreateSolidBrush(color);
    FillRect(dc, &rect, brush);
    DeleteObject(brush);
}

} // namespace platform::ui
