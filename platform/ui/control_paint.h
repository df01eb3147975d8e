// How a control paints itself: the device context of its WM_PAINT or WM_PRINTCLIENT, and a plain fill.
#pragma once

#include "platform/base/types.h"
#include "platform/ui/paint.h"

namespace platform::ui {

// The device context a control paints into for WM_PAINT and WM_PRINTCLIENT: the one given in wParam (saved and
// restored around the painting), else the window's own from BeginPaint. dc() is null when there is nothing to
// paint into.
class ControlPaint {
public:
    ControlPaint(HWND hwnd, WPARAM wParam);
    ~ControlPaint();
    ControlPaint(const ControlPaint&) = delete;
    ControlPaint& operator=(const ControlPaint&) = delete;
    HDC dc() const { return m_dc; }
    // The control's font (WM_SETFONT) or the default GUI font, selected into the context.
    void UseFont(HFONT font);

private:
    HWND m_hwnd;
    HDC m_dc = nullptr;
    int m_saved = 0;
    bool m_began = false;
    PAINTSTRUCT m_paint{};
};

// Fills a rectangle with a colour.
void FillColor(HDC dc, const RECT& rect, COLORREF color);

} // namespace platform::ui
