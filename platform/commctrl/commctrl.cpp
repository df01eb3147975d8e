/*
 * Provides the shared helpers of the controls: class registration with window extra bytes for
 * state, colour defaults, drawing and measuring labels, scroll arithmetic, and the one-time
 * registration of every control class. RegisterAll runs during static initialisation and again
 * from InitCommonControls(Ex); a function-local static makes the registration happen only once.
 */
#include "platform/commctrl/commctrl_internal.h"

#include "platform/base/errors.h"
#include "platform/gdi/wingdi.h"
#include "platform/ui/scrollbar.h"

#include <algorithm>

namespace platform::ui::controls {

void RegisterControlClass(LPCWSTR name, WNDPROC proc, UINT style) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    // CS_GLOBALCLASS is always added; kStateBytes of window extra bytes are reserved for each
    // control window.
    wc.style = style | CS_GLOBALCLASS;
    wc.lpfnWndProc = proc;
    wc.cbWndExtra = kStateBytes;
    wc.lpszClassName = name;
    RegisterSystemClass(wc);
}

COLORREF ColorOr(COLORREF color, int sysColor) {
    // Both CLR_DEFAULT and CLR_NONE fall back to the system colour.
    return (color == CLR_DEFAULT || color == CLR_NONE) ? GetSysColor(sysColor) : color;
}

void DrawLabel(HDC dc, const std::u16string& text, RECT rect, COLORREF color, UINT align) {
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, color);
    // The text is inset by kTextPadding on each side; when no width is left, nothing is drawn.
    rect.left += kTextPadding;
    rect.right -= kTextPadding;
    if (rect.right > rect.left)
        DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rect,
                  DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS | align);
}

// Returns the position the command asks for, not clamped to 0 to end here; for example, pos 3 with
// page 8 and SB_PAGEUP gives -5. Codes not listed, such as SB_ENDSCROLL, give nullopt.
std::optional<int> ScrollTarget(HWND hwnd, int bar, WPARAM command, int pos, int line, int page, int end) {
    switch (LOWORD(command)) {
    case SB_LINEUP:
        return pos - line;
    case SB_LINEDOWN:
        return pos + line;
    case SB_PAGEUP:
        return pos - page;
    case SB_PAGEDOWN:
        return pos + page;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK:
        return ThumbPosition(hwnd, bar, command);
    case SB_TOP:
        return 0;
    case SB_BOTTOM:
        return end;
    default:
        return std::nullopt;
    }
}

void ShowScrollNumbers(HWND hwnd, int bar, int count, int page, int pos) {
    // The maximum never goes below 0, so count 0 gives a range of 0 to 0; the bar is not redrawn.
    SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS, 0, std::max(0, count - 1), static_cast<UINT>(page), pos,
                  0};
    SetScrollInfo(hwnd, bar, &si, FALSE);
}

LabelMeasure::LabelMeasure(HFONT font) : m_dc(CreateCompatibleDC(nullptr)) {
    // A null font selects DEFAULT_GUI_FONT.
    if (m_dc)
        SelectObject(m_dc, font ? static_cast<HGDIOBJ>(font) : GetStockObject(DEFAULT_GUI_FONT));
}

LabelMeasure::~LabelMeasure() {
    if (m_dc)
        DeleteDC(m_dc);
}

int LabelMeasure::Width(const std::u16string& text) const {
    // TextWidth is the fallback when there is no DC or the measurement fails.
    if (!m_dc)
        return TextWidth(text);
    SIZE size{};
    const BOOL ok = GetTextExtentPoint32W(m_dc, text.c_str(), static_cast<int>(text.size()), &size);
    // Padding is added on both sides to match DrawLabel's inset.
    return ok ? static_cast<int>(size.cx) + 2 * kTextPadding : TextWidth(text);
}

int MeasureLabel(HFONT font, const std::u16string& text) {
    // Creates and frees a DC on each call; one LabelMeasure serves repeated measuring.
    return LabelMeasure(font).Width(text);
}

namespace {

void RegisterAll() {
    // The lambda runs only once, and C++ makes the initialisation of a function-local static
    // thread-safe.
    static const bool done = [] {
        RegisterTreeView();
        RegisterListView();
        RegisterHeader();
        RegisterTabControl();
        RegisterProgress();
        RegisterTrackbar();
        RegisterTooltip();
        RegisterIpAddress();
        RegisterDateTimePicker();
        RegisterUpDown();
        RegisterAnimate();
        RegisterToolbar();
        return true;
    }();
    (void)done;
}

// As the common-controls library does when it is loaded, the classes are there before any window is made, so that
// dialog templates can name them; InitCommonControls(Ex) makes sure of it where this file is linked statically.
[[maybe_unused]] const bool g_registeredAtLoad = (RegisterAll(), true);

} // namespace
} // namespace platform::ui::controls

void InitCommonControls() {
    platform::ui::controls::RegisterAll();
}

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* icc) {
    // dwICC is not consulted: every class is registered whatever it asks for.
    if (!icc || icc->dwSize != sizeof(INITCOMMONCONTROLSEX)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    platform::ui::controls::RegisterAll();
    return TRUE;
}
