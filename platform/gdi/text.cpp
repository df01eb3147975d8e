// Text on one line: TextOutW, ExtTextOutW and GetTextExtentPoint32W, measured and drawn through the same layout.
#include "platform/base/errors.h"
#include "platform/gdi/text_internal.h"

#include <algorithm>

using namespace platform::gdi;

namespace {

// Looks up the device context and, for an unknown handle, sets ERROR_INVALID_HANDLE before
// returning the empty pointer, so callers only need to test the result.
DcPtr DcOrFail(HDC dc) {
    DcPtr d = FindDc(dc);
    if (!d)
        SetLastError(ERROR_INVALID_HANDLE);
    return d;
}

// Shared by TextOutW and ExtTextOutW. It lays the text out once, places it by the DC's alignment
// flags, applies the optional rectangle as a fill and a clip, then draws. A null text is accepted
// only when count is 0.
BOOL TextOutImpl(HDC dc, int x, int y, UINT options, const RECT* rect, LPCWSTR text, size_t count, const INT* dx) {
    DcPtr d = DcOrFail(dc);
    if (!d || (count > 0 && !text))
        return FALSE;
    Dc& c = *d;
    TextFont& font = Resolve(*c.state.font);
    const std::u16string_view source(text ? text : u"", count);
    // With dx, the run's width is the sum of the given advances, not the font's own width.
    const std::shared_ptr<const Run> run = dx ? LayOutSpaced(font, source, dx) : LayOut(font, source, RunStyle{});
    const int width = run->width;
    const int height = font.ascent + font.descent;
    const UINT align = c.state.align;
    if (align & TA_UPDATECP) {
        x = c.state.position.x;
        y = c.state.position.y;
    }
    int left = x;
    // TA_CENTER contains TA_RIGHT's bit, so it is tested whole first. Example: width 41 at x 100
    // gives left 80.
    if ((align & TA_CENTER) == TA_CENTER)
        left = x - width / 2;
    else if (align & TA_RIGHT)
        left = x - width;
    int top = y;
    // TA_BASELINE contains TA_BOTTOM's bit, so it is tested whole first.
    if ((align & TA_BASELINE) == TA_BASELINE)
        top = y - font.ascent;
    else if (align & TA_BOTTOM)
        top = y - height;
    RECT clip = c.Clip();
    if (rect) {
        // The corners are normalised, so a reversed rectangle still covers its area. It is then
        // mapped to canvas pixels like the clip.
        RECT r{c.X(std::min(rect->left, rect->right)), c.Y(std::min(rect->top, rect->bottom)),
               c.X(std::max(rect->left, rect->right)), c.Y(std::max(rect->top, rect->bottom))};
        if (options & ETO_OPAQUE) {
            Painter p(c);
            p.FillRect(r, ToPixel(c.state.bk));
        }
        if (options & ETO_CLIPPED)
            IntersectRect(&clip, &clip, &r);
    }
    // left and top are logical coordinates, so they are mapped to the canvas here.
    DrawRun(c, *run, c.X(left), c.Y(top), clip, c.state.bkMode == OPAQUE);
    // Centred text leaves the current position where it was. Only x moves: right-aligned text
    // moves it to the run's left edge, and other text moves it past the run's right edge.
    if (align & TA_UPDATECP) {
        if ((align & TA_CENTER) == TA_CENTER)
            ;
        else if (align & TA_RIGHT)
            c.state.position.x = left;
        else
            c.state.position.x = left + width;
    }
    return TRUE;
}

} // namespace

BOOL GetTextExtentPoint32W(HDC dc, LPCWSTR text, int count, LPSIZE size) {
    std::lock_guard lock(Lock());
    DcPtr d = DcOrFail(dc);
    if (!d || !size || (count > 0 && !text) || count < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    TextFont& font = Resolve(*d->state.font);
    size->cx = LayOut(font, std::u16string_view(text ? text : u"", static_cast<size_t>(count)), RunStyle{})->width;
    size->cy = font.ascent + font.descent;
    return TRUE;
}

// count is signed here and must not be negative; ExtTextOutW's count is unsigned and passes
// straight through.
BOOL TextOutW(HDC dc, int x, int y, LPCWSTR text, int count) {
    std::lock_guard lock(Lock());
    if (count < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TextOutImpl(dc, x, y, 0, nullptr, text, static_cast<size_t>(count), nullptr);
}

BOOL ExtTextOutW(HDC dc, int x, int y, UINT options, const RECT* rect, LPCWSTR text, UINT count, const INT* dx) {
    std::lock_guard lock(Lock());
    return TextOutImpl(dc, x, y, options, rect, text, count, dx);
}
