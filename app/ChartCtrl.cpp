/*
 * A chart control keeps a list of labelled values and a palette of brushes, and paints them as
 * bars, as a pie, or as a tilted disk-usage pie with a shaded wall. AddValue, SetValue and
 * RemoveValue keep a running total and a largest value, which painting and hit testing both read.
 * OnPaint draws into a memory bitmap that is created once and reused, then copies it to the
 * screen; nothing but the background is drawn with no items or fewer than two colours. Slices are
 * outlined in black and then flood-filled from a seed point inside each, so every outline must be
 * closed before its fill. A click goes through HitTest, which rebuilds the geometry the drawing
 * used, and the result reaches the parent as WM_NOTIFY.
 */
#include "app/ChartCtrl.h"

#include "platform/afx/DC.h"
#include "platform/afx/ModuleState.h"
#include "platform/afx/PaintDC.h"
#include "platform/gdi/rect.h"

#include <algorithm>
#include <cmath>
#include <new>

// Only painting, background erasing and the left click are handled; every other message gets the
// default handling.
IMPLEMENT_DYNAMIC(CChartCtrl, CWnd)

BEGIN_MESSAGE_MAP(CChartCtrl, CWnd)
ON_WM_PAINT()
ON_WM_LBUTTONDOWN()
ON_WM_ERASEBKGND()
END_MESSAGE_MAP()

namespace {

constexpr double kPi = 3.1415926535;
// Below this sweep a slice's middle is too narrow to take a fill point: the fill starts next to its edge.
constexpr double kNarrowSweep = 0.18849555921;
// The colour of every outline, and the border colour that stops each flood fill.
constexpr COLORREF kBlack = 0;

// The palettes for SetPalette schemes 1 to 3; ColorOf cycles through them by item index.
constexpr COLORREF kScheme1[] = {0x666666, 0xDDDDDD, 0x888888, 0x444444, 0xCCCCCC, 0xAAAAAA};
constexpr COLORREF kScheme2[] = {0x00CC00, 0xFF0000, 0xCCCC00, 0x0000FF, 0x0000CC, 0x00FF00,
                                 0xFF00FF, 0xCC00CC, 0xCC0000, 0x00FFFF, 0x00CCCC, 0xFFFF00};
constexpr COLORREF kScheme3[] = {0xFF0000, 0xFF00FF, 0x0000FF, 0x00FF00, 0x00FFFF, 0xFFFF00};

// The format must take exactly one double, as in "%.1f%%".
CString FormatValue(LPCTSTR format, double value) {
    CString text;
    text.Format(format, value);
    return text;
}

// The plot rectangle of the bar chart inside the client rectangle.
CRect PlotRect(const CRect& client) {
    // The left and top margins leave room for the scale labels and the title: a 240 by 200 client
    // gives (40, 30)-(220, 180).
    return CRect(client.left + 40, client.top + 30, client.right - 20, client.bottom - 20);
}

// The smaller of the two limits wins: 300 by 240 gives min(150 - 50, 120 - 40) = 80.
int PieRadius(const CRect& client) {
    const int byWidth = client.Width() / 2 - 50;
    const int byHeight = client.Height() / 2 - 40;
    return byWidth < byHeight ? byWidth : byHeight;
}

CPoint PieCentre(const CRect& client) {
    CPoint centre = client.CenterPoint();
    // Moved down so that the pie sits below the title.
    centre.y += 15;
    return centre;
}

} // namespace

// The background defaults to the button-face colour; the bold font is the default GUI font at bold
// weight, and the title font is that bold font at height 15 in Arial.
CChartCtrl::CChartCtrl() : m_bkColor(GetSysColor(COLOR_BTNFACE)) {
    LOGFONTW logFont{};
    ::GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof(logFont), &logFont);
    logFont.lfWeight = FW_BOLD;
    m_boldFont.CreateFontIndirect(&logFont);
    LOGFONTW titleLogFont = logFont;
    titleLogFont.lfHeight = 15;
    // The whole face name is zeroed first, so the five copied characters end up null-terminated.
    std::fill(std::begin(titleLogFont.lfFaceName), std::end(titleLogFont.lfFaceName), 0);
    std::copy_n(u"Arial", 5, titleLogFont.lfFaceName);
    m_titleFont.CreateFontIndirect(&titleLogFont);
    m_font.CreateStockObject(DEFAULT_GUI_FONT);

    // Dialog templates name the class; a second registration (the class is there) fails harmlessly.
    WNDCLASSW wc{};
    wc.style = CS_GLOBALCLASS;
    // Until a window of this class is subclassed by a CChartCtrl it gets only the default window
    // handling.
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = AfxGetInstanceHandle();
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    wc.lpszClassName = kClassName;
    RegisterClassW(&wc);
}

CChartCtrl::~CChartCtrl() {
    // The window is destroyed only while the object is still attached to one.
    if (m_hWnd)
        DestroyWindow();
}

// Scheme 0 empties the palette and schemes 1 to 3 replace it; any other number returns FALSE and
// leaves the palette unchanged, because the return comes before RemoveAllColors.
BOOL CChartCtrl::SetPalette(int scheme) {
    const COLORREF* first = nullptr;
    const COLORREF* last = nullptr;
    switch (scheme) {
    case 0:
        break;
    case 1:
        first = std::begin(kScheme1);
        last = std::end(kScheme1);
        break;
    case 2:
        first = std::begin(kScheme2);
        last = std::end(kScheme2);
        break;
    case 3:
        first = std::begin(kScheme3);
        last = std::end(kScheme3);
        break;
    default:
        return FALSE;
    }
    RemoveAllColors();
    // The AddColor results are not checked, so a colour that cannot be added is left out.
    for (; first != last; ++first)
        AddColor(*first);
    return TRUE;
}

BOOL CChartCtrl::AddColor(COLORREF color) {
    // The nothrow form gives null on allocation failure instead of throwing, and that null becomes
    // FALSE.
    auto brush = std::unique_ptr<CBrush>(new (std::nothrow) CBrush(color));
    if (!brush)
        return FALSE;
    return AddBrush(brush.release());
}

BOOL CChartCtrl::AddBrush(CBrush* brush) {
    // The brush is owned from this line on, so the caller gives it up in every case, including
    // when FALSE is returned.
    std::unique_ptr<CBrush> owned(brush);
    if (!owned)
        return FALSE;
    try {
        m_colors.push_back(std::move(owned));
    } catch (const std::bad_alloc&) {
        return FALSE;
    }
    return TRUE;
}

void CChartCtrl::RemoveAllColors() {
    m_colors.clear();
}

COLORREF CChartCtrl::GetColor(int index) const {
    // An index outside the palette gives CLR_INVALID; otherwise the colour is read back from the
    // brush.
    if (index < 0 || index >= GetColorCount())
        return CLR_INVALID;
    LOGBRUSH logBrush{};
    m_colors[static_cast<size_t>(index)]->GetLogBrush(&logBrush);
    return logBrush.lbColor;
}

CBrush* CChartCtrl::ColorOf(int index) const {
    // The index wraps around the palette: with 6 colours, item 7 takes colour 1. Only the drawing
    // methods call this, and OnPaint reaches them only with at least two colours.
    return m_colors[static_cast<size_t>(index) % m_colors.size()].get();
}

void CChartCtrl::SetChartType(int type) {
    // The type is a set of bits tested with &: bars win over the pie, and the pie over disk usage.
    m_chartType = type;
    if (m_hWnd)
        Invalidate(TRUE);
}

const CChartItem* CChartCtrl::GetItem(int index) const {
    // Out of range, including the -1 of no selection, gives null.
    if (index < 0 || index >= GetItemCount())
        return nullptr;
    return m_items[static_cast<size_t>(index)].get();
}

BOOL CChartCtrl::AddValue(double value, LPCTSTR label, BOOL redraw) {
    // Only the plain disk-usage type accepts zero or negative values; the !(value > 0) test also
    // refuses NaN.
    if (m_chartType != kDiskUsage && !(value > 0))
        return FALSE;
    try {
        auto item = std::make_unique<CChartItem>();
        item->value = value;
        item->label = label ? label : u"";
        // The item is stored before the total and maximum change, so a failed allocation leaves
        // both as they were.
        m_items.push_back(std::move(item));
    } catch (const std::bad_alloc&) {
        return FALSE;
    }
    m_total += value;
    if (value > m_maxValue)
        m_maxValue = value;
    if (redraw && m_hWnd)
        Invalidate(TRUE);
    // The selection is dropped whether or not the value redraws the chart.
    m_selected = -1;
    return TRUE;
}

BOOL CChartCtrl::SetValue(int index, double value, LPCTSTR label) {
    if (index < 0 || index >= GetItemCount())
        return FALSE;
    CChartItem& item = *m_items[static_cast<size_t>(index)];
    // The total moves by the difference: 400 with item 53 set to 500 becomes 847.
    m_total = m_total - item.value + value;
    item.value = value;
    item.label = label ? label : u"";
    // The largest value can only rise here; it is recomputed only on removal.
    if (value > m_maxValue)
        m_maxValue = value;
    if (m_hWnd)
        Invalidate(TRUE);
    return TRUE;
}

BOOL CChartCtrl::RemoveValue(int index) {
    if (index < 0 || index >= GetItemCount())
        return FALSE;
    m_items.erase(m_items.begin() + index);
    // A maximum cannot be undone step by step, so both figures are rebuilt from the remaining
    // items: removing 500 from {347, 53, 500} gives total 400 and maximum 347.
    m_maxValue = 0.0;
    m_total = 0.0;
    for (const auto& item : m_items) {
        m_total += item->value;
        if (item->value > m_maxValue)
            m_maxValue = item->value;
    }
    m_selected = -1;
    if (m_hWnd)
        Invalidate(TRUE);
    return TRUE;
}

void CChartCtrl::RemoveAll() {
    m_items.clear();
    m_total = 0.0;
    // The scale follows what is shown: a chart refilled with smaller values is drawn at their scale.
    m_maxValue = 0.0;
}

// Rounds the largest value up to the next step of its leading digit. For 347, "%.0f" gives "347":
// n = 3, m = 100, d = 3, scale 400. A value of 400 gives 500, 9.4 gives 10, and anything below 1
// gives 1.
double CChartCtrl::ScaleFor(double maxValue) {
    if (maxValue < 1)
        return 1.0;
    const CString digits = FormatValue(u"%.0f", maxValue);
    const int n = digits.GetLength();
    const double m = std::pow(10.0, n - 1);
    const int d = digits[0] - u'0';
    return maxValue < (d + 1) * m ? (d + 1) * m : maxValue;
}

int CChartCtrl::HitTest(POINT pt) const {
    // With no items or no positive total nothing can be hit, and the pie sweeps below would divide
    // by zero.
    if (m_total <= 0 || m_items.empty())
        return -1;
    CRect client;
    GetClientRect(&client);
    const int count = GetItemCount();
    // Bars are tested before the pie; a type with neither bit, such as disk usage, always gives
    // -1.
    if (m_chartType & kBar) {
        // The same rectangles the bars are drawn in.
        const double scale = ScaleFor(m_maxValue);
        const CRect plot = PlotRect(client);
        CRect bars = plot;
        bars.top += 10;
        const int w = bars.Width() / count;
        const int h = bars.Height();
        for (int i = 0; i < count; ++i) {
            const int left = plot.left + w * i + 2;
            const CRect bar(left, plot.bottom - static_cast<int>(h * m_items[static_cast<size_t>(i)]->value / scale),
                            left + w - 4, plot.bottom + 1);
            if (PtInRect(&bar, pt))
                return i;
        }
    }
    if (m_chartType & kPie) {
        const int r = PieRadius(client);
        const CPoint c = PieCentre(client);
        const double dx = pt.x - c.x;
        const double dy = pt.y - c.y;
        const double d = std::sqrt(dx * dx + dy * dy);
        // The exact centre (d = 0) and every point on or beyond the rim are misses.
        if (!(d > 0 && d < r))
            return -1;
        // Angles run counterclockwise from the right, with screen y flipped. For (180, 105) about
        // a centre of (150, 135), dx = 30 and dy = -30, so the angle is asin(0.707), or π/4, which
        // lies in a slice covering 0 to π/2.
        double angle = -std::asin(dy / d);
        // asin only covers the right half, so a point on the left is mirrored to π minus its
        // angle, and a negative angle is wrapped into 0 to 2π.
        if (pt.x < c.x)
            angle = kPi - angle;
        if (angle < 0)
            angle += 2 * kPi;
        double start = 0.0;
        for (int i = 0; i < count; ++i) {
            const double end = start + 2 * kPi * m_items[static_cast<size_t>(i)]->value / m_total;
            if (angle >= start && angle <= end)
                return i;
            start = end;
        }
    }
    return -1;
}

BOOL CChartCtrl::OnEraseBkgnd(CDC*) {
    // Nothing is erased here, because OnPaint fills the whole client rectangle itself.
    return TRUE;
}

void CChartCtrl::OnLButtonDown(UINT, CPoint point) {
    // A miss replaces the selection with -1, so clicking outside clears it.
    m_selected = HitTest(point);
    Invalidate(FALSE);
    // The notice is zeroed, so a miss sends index -1 with an empty label and a value of 0.
    NMCHARTCTRL notify{};
    notify.hdr.hwndFrom = m_hWnd;
    notify.hdr.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID());
    notify.hdr.code = NMCHARTCTRL_CLICK;
    notify.index = m_selected;
    if (const CChartItem* item = GetItem(m_selected)) {
        // The label is cut to leave room for its terminating null.
        const int length = std::min(item->label.GetLength(), static_cast<int>(std::size(notify.label)) - 1);
        std::copy_n(static_cast<LPCTSTR>(item->label), length, notify.label);
        notify.value = item->value;
    }
    if (CWnd* parent = GetParent())
        parent->SendMessage(WM_NOTIFY, notify.hdr.idFrom, reinterpret_cast<LPARAM>(&notify));
}

void CChartCtrl::OnPaint() {
    CPaintDC paintDc(this);
    CRect client;
    GetClientRect(&client);
    // With no items or fewer than two colours only the background is painted.
    if (m_items.empty() || m_colors.size() < 2) {
        paintDc.FillSolidRect(&client, m_bkColor);
        return;
    }
    CDC memDc;
    if (!memDc.CreateCompatibleDC(&paintDc))
        return;
    // The bitmap is created on the first paint and kept for later paints.
    if (!m_memBitmap.GetSafeHandle() && !m_memBitmap.CreateCompatibleBitmap(&paintDc, client.Width(), client.Height()))
        return;
    CBitmap* oldBitmap = memDc.SelectObject(&m_memBitmap);
    memDc.FillSolidRect(&client, m_bkColor);
    memDc.SetBkMode(TRANSPARENT);
    if (m_chartType & kBar)
        DrawBars(memDc, client);
    else if (m_chartType & kPie)
        DrawPie(memDc, client);
    else if (m_chartType & kDiskUsage)
        DrawDiskUsage(memDc, client);
    // The title is the window text, drawn on top of every form but disk usage.
    if (!(m_chartType & kDiskUsage)) {
        CString title;
        GetWindowText(title);
        CFont* oldFont = memDc.SelectObject(&m_titleFont);
        CRect titleRect = client;
        memDc.DrawText(title, &titleRect, DT_CENTER | DT_TOP);
        memDc.SelectObject(oldFont);
    }
    paintDc.BitBlt(0, 0, client.Width(), client.Height(), &memDc, 0, 0, SRCCOPY);
    // The old bitmap is put back before memDc is deleted, so that m_memBitmap is not left selected
    // into it.
    memDc.SelectObject(oldBitmap);
}

bool CChartCtrl::FillAt(CDC& dc, POINT seed, CBrush* brush) {
    // A seed on a black pixel would fill nothing, so false is returned and the caller can try
    // another seed.
    if (dc.GetPixel(seed) == kBlack)
        return false;
    CBrush* old = dc.SelectObject(brush);
    // The fill spreads over every connected pixel that is not black, so any gap in an outline lets
    // it leak into the next region.
    dc.FloodFill(seed.x, seed.y, kBlack);
    dc.SelectObject(old);
    return true;
}

void CChartCtrl::DrawBars(CDC& dc, const CRect& client) {
    const double scale = ScaleFor(m_maxValue);
    const CRect plot = PlotRect(client);
    const int h = plot.Height();
    CFont* oldFont = dc.SelectObject(&m_font);

    // Long ticks mark the top and middle of the scale, and short ticks mark its quarters.
    dc.MoveTo(plot.left - 7, plot.top);
    dc.LineTo(plot.left + 7, plot.top);
    dc.MoveTo(plot.left - 7, plot.top + h / 2);
    dc.LineTo(plot.left + 7, plot.top + h / 2);
    dc.MoveTo(plot.left - 5, plot.top + h / 4);
    dc.LineTo(plot.left + 5, plot.top + h / 4);
    dc.MoveTo(plot.left - 5, plot.top + 3 * h / 4);
    dc.LineTo(plot.left + 5, plot.top + 3 * h / 4);
    LPCTSTR scaleFormat = scale < 1 ? u"%.1f" : u"%.0f";
    CRect scaleRect(5, 25, 30, 40);
    dc.DrawText(FormatValue(scaleFormat, scale), &scaleRect, DT_RIGHT);
    CRect halfRect(5, plot.top + h / 2, 30, plot.top + h / 2 + 15);
    dc.DrawText(FormatValue(scaleFormat, scale / 2), &halfRect, DT_RIGHT);

    dc.MoveTo(plot.left - 15, plot.bottom);
    dc.LineTo(plot.right + 15, plot.bottom);
    dc.MoveTo(plot.left, plot.top - 15);
    dc.LineTo(plot.left, plot.bottom + 15);

    CRect bars = plot;
    bars.top += 10;
    const int count = GetItemCount();
    // Each bar gets an equal share of the width, with 2 pixels of gap on either side.
    const int w = bars.Width() / count;
    const int barHeight = bars.Height();
    for (int i = 0; i < count; ++i) {
        const CChartItem& item = *m_items[static_cast<size_t>(i)];
        const int left = plot.left + w * i + 2;
        // In a 240 by 200 client the bars are 140 pixels high at scale 400, so a value of 300
        // gives a top of 180 - 105 = 75.
        const int top = plot.bottom - static_cast<int>(barHeight * item.value / scale);
        CBrush* oldBrush = dc.SelectObject(ColorOf(i));
        dc.Rectangle(left, top, left + w - 4, plot.bottom + 1);
        dc.SelectObject(oldBrush);

        CRect percentRect(left, top - 16, left + w - 4, top - 1);
        // The percentage of the selected bar is drawn in the bold font.
        dc.SelectObject(i == m_selected ? &m_boldFont : &m_font);
        dc.DrawText(FormatValue(u"%.1f%%", item.value * 100 / m_total), &percentRect, DT_CENTER | DT_BOTTOM);
        dc.SelectObject(&m_font);
        CRect labelRect(left, plot.bottom + 3, left + w - 4, plot.bottom + 18);
        dc.DrawText(item.label, &labelRect, DT_CENTER);
    }
    dc.SelectObject(oldFont);
}

void CChartCtrl::DrawPie(CDC& dc, const CRect& client) {
    const int r = PieRadius(client);
    const CPoint c = PieCentre(client);
    CFont* oldFont = dc.SelectObject(&m_font);
    dc.Ellipse(c.x - r, c.y - r, c.x + r, c.y + r);
    // The separator at angle 0 closes the start of the first slice.
    dc.MoveTo(c);
    dc.LineTo(c.x + r, c.y);

    double angle = 0.0;
    const int count = GetItemCount();
    for (int i = 0; i < count; ++i) {
        const CChartItem& item = *m_items[static_cast<size_t>(i)];
        const double sweep = 2 * kPi * item.value / m_total;
        angle += sweep;
        dc.MoveTo(c);
        // The end separator of each slice is drawn before its fill, and the start separator was
        // drawn by the previous turn, so the slice is closed when it is filled.
        dc.LineTo(c.x + static_cast<int>(std::cos(angle) * r), c.y - static_cast<int>(std::sin(angle) * r));

        const double middle = angle - sweep / 2;
        const int px = c.x + static_cast<int>(std::cos(middle) * r * 1.2);
        const int py = c.y - static_cast<int>(std::sin(middle) * r * 1.2);
        // The label sits at 1.2 radii and is pushed 40 pixels outwards, so that it stays clear of
        // the circle.
        const int lx = px > c.x ? px + 40 : px - 40;
        CRect labelRect(lx - 30, py - 15, lx + 30, py + 15);
        CString text;
        text.Format(u"%s\n%.1f%%", static_cast<LPCTSTR>(item.label), item.value * 100 / m_total);
        if (i == m_selected) {
            labelRect.InflateRect(2, 0);
            dc.SelectObject(&m_boldFont);
        }
        dc.DrawText(text, &labelRect, DT_CENTER | DT_VCENTER);
        dc.SelectObject(&m_font);

        // The seed at 0.8 radii along the middle angle lies inside the slice.
        const POINT seed{c.x + static_cast<int>(std::cos(middle) * r * 0.8),
                         c.y - static_cast<int>(std::sin(middle) * r * 0.8)};
        FillAt(dc, seed, ColorOf(i));
    }
    dc.SelectObject(oldFont);
}

namespace {

// The rim point of a separator is truncated towards the centre and LineTo leaves out its last pixel, so the line can
// stop a pixel or two short of the outline, and a slice's fill would run through the gap into its neighbours. The
// line is carried on along its direction until it meets the outline, never past the ellipse (radii rx and ry).
void ReachOutline(CDC& dc, CPoint centre, CPoint end, int rx, int ry) {
    const double dx = end.x - centre.x, dy = end.y - centre.y;
    const double length = std::sqrt(dx * dx + dy * dy);
    if (length < 1 || rx <= 0 || ry <= 0)
        return;
    auto inside = [&](CPoint p) {
        const double x = static_cast<double>(p.x - centre.x) / rx, y = static_cast<double>(p.y - centre.y) / ry;
        return x * x + y * y < 1;
    };
    CPoint last(centre.x - 1, centre.y - 1);
    // The line is extended in half-pixel steps up to 3 pixels past its end, and a pixel reached
    // twice is drawn only once.
    for (double t = length; t <= length + 3; t += 0.5) {
        const CPoint next(centre.x + static_cast<int>(std::lround(dx * t / length)),
                          centre.y + static_cast<int>(std::lround(dy * t / length)));
        if (next == last)
            continue;
        // The extension stops at the first pixel outside the ellipse or already black, so it never
        // crosses the outline.
        if (!inside(next) || dc.GetPixel(next) == kBlack)
            return;
        dc.SetPixel(next, kBlack);
        last = next;
    }
}

} // namespace

void CChartCtrl::DrawDiskUsage(CDC& dc, const CRect& client) {
    // In the disk-usage form zero values are accepted, so Used 100 and Free 0 stand in for an
    // empty or all-zero chart.
    if (m_total == 0) {
        // An empty or all-zero chart shows a full disk.
        RemoveAll();
        AddValue(100.0, u"Used", FALSE);
        AddValue(0, u"Free", FALSE);
    }
    const int rx = client.Width() / 2 - 10;
    // A 200 by 120 client with depth 10 gives radii 90 and 49.
    const int ry = static_cast<int>(client.Height() / 2 - 1.1 * m_depth);
    const CPoint c = client.CenterPoint();
    const int depth = m_depth;

    // The top face, the two wall edges and the lower half of a second ellipse shifted down by
    // depth together outline the wall.
    dc.Ellipse(c.x - rx, c.y - ry, c.x + rx, c.y + ry);
    dc.MoveTo(c.x - rx, c.y);
    dc.LineTo(c.x - rx, c.y + depth);
    dc.MoveTo(c.x + rx, c.y);
    dc.LineTo(c.x + rx, c.y + depth);
    dc.Arc(c.x - rx, c.y - ry + depth, c.x + rx, c.y + ry + depth, c.x - rx, c.y + depth, c.x + rx, c.y + depth);

    auto onRim = [&](double a) {
        // Points on the top rim, with screen y flipped.
        return CPoint(c.x + static_cast<int>(std::cos(a) * rx), c.y - static_cast<int>(std::sin(a) * ry));
    };
    double angle = 0.0;
    const int count = GetItemCount();
    for (int i = 0; i < count; ++i) {
        const CChartItem& item = *m_items[static_cast<size_t>(i)];
        const double sweep = 2 * kPi * item.value / m_total;
        const double previous = angle;
        angle += sweep;
        const CPoint end = onRim(angle);
        const CPoint previousEnd = onRim(previous);
        // A slice that is empty or takes the whole disk gets no separator, so no line crosses a
        // disk of one colour.
        if (item.value != 0 && item.value != m_total) {
            dc.MoveTo(c);
            dc.LineTo(end);
            ReachOutline(dc, c, end, rx, ry);
        }
        if (item.value == 0)
            continue;

        const double middle = previous + sweep / 2;
        // Up to four seeds are tried. A wide slice uses the same point at half the radii every
        // time, while a narrow one steps k pixels from its end point towards the centre until the
        // seed is not on a line.
        for (int k = 1; k <= 4; ++k) {
            POINT seed;
            if (sweep > kNarrowSweep) {
                seed = {c.x + static_cast<int>(std::cos(middle) * rx / 2),
                        c.y - static_cast<int>(std::sin(middle) * ry / 2)};
            } else {
                seed = {end.x + (end.x > c.x ? -k : end.x < c.x ? k : 0),
                        end.y + (end.y > c.y ? -k : end.y < c.y ? k : 0)};
            }
            if (FillAt(dc, seed, ColorOf(i)))
                break;
        }

        // Only slices that end past π reach the front half, where the wall shows; a vertical edge
        // at the slice's end closes its piece of the wall.
        if (angle > kPi) {
            dc.MoveTo(end);
            dc.LineTo(end.x, end.y + depth);
            POINT seed;
            // A slice that starts in the lower half has its whole wall in view, so the rim at the
            // middle angle, half the depth down, is inside that wall.
            if (previousEnd.y > c.y) {
                seed = {c.x + static_cast<int>(std::cos(middle) * rx),
                        c.y - static_cast<int>(std::sin(middle) * ry) + depth / 2};
            } else {
                // The visible part of the wall runs from the left end to the slice's end; its middle angle gives
                // a point halfway down the wall. Where that point falls outside the wall's span (a slice that
                // barely passes the left end) the span's middle is taken, at the rim's height there.
                const double n = (angle - kPi) / 2 + kPi;
                seed = {c.x + static_cast<int>(std::cos(n) * rx), c.y - static_cast<int>(std::sin(n) * ry) + depth / 2};
                if (seed.x <= c.x - rx || seed.x >= end.x) {
                    seed.x = (c.x - rx + end.x) / 2;
                    const double across = rx > 0 ? static_cast<double>(seed.x - c.x) / rx : 0.0;
                    seed.y = c.y + static_cast<int>(std::sqrt(std::max(0.0, 1 - across * across)) * ry) + depth / 2;
                }
            }
            const LOGBRUSH shade = [&] {
                LOGBRUSH logBrush{};
                ColorOf(i)->GetLogBrush(&logBrush);
                return logBrush;
            }();
            // Each channel is halved, so 255 becomes 127, as in 0xFF0000 giving 0x7F0000. FillAt
            // deselects the brush before it is destroyed at the end of the turn.
            CBrush side(RGB(GetRValue(shade.lbColor) / 2, GetGValue(shade.lbColor) / 2, GetBValue(shade.lbColor) / 2));
            FillAt(dc, seed, &side);
        }
    }
}
