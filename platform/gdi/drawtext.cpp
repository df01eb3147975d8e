// DrawTextW: prefixes, paragraphs, lines broken between words, ellipses, alignment and the measuring of it all,
// each line measured by the layout it is drawn with.
#include "platform/base/errors.h"
#include "platform/base/strings.h"
#include "platform/gdi/text_internal.h"

#include <algorithm>
#include <string>
#include <vector>

using namespace platform::gdi;

namespace {

struct Line {
    size_t begin = 0, end = 0; // the characters of the text shown (trailing spaces left out)
    bool paragraphEnd = false; // the last line of its paragraph
    std::u16string replaced;   // set when an ellipsis changed the line
    int underline = -1;        // the prefixed character, an index into the text shown
    std::shared_ptr<const Run> run;
};

bool IsSpace(char16_t c) {
    return c == u' ' || c == u'\t' || c == 0x3000;
}

bool IsHyphen(char16_t c) {
    return c == u'-' || c == 0x2010 || c == 0x00AD;
}

// Scripts written without spaces between words, where a line may break between characters as Unicode allows:
// Chinese and Japanese, Thai and Lao, Khmer and Burmese.
bool WithoutSpaces(char16_t c) {
    return (c >= 0x2E80 && c < 0xA000) || (c >= 0xF900 && c < 0xFB00) || (c >= 0xFF00 && c < 0xFFF0) ||
           (c >= 0xD840 && c < 0xD8C0) || (c >= 0x0E00 && c < 0x0F00) || (c >= 0x1000 && c < 0x10A0) ||
           (c >= 0x1780 && c < 0x1800);
}

// Breaks the paragraph [begin, end) of the text into lines no wider than `limit`: after spaces and hyphens, and
// between the characters of scripts written without spaces, where Unicode allows it. A word wider than the line
// stays whole on a line of its own and is clipped there, as on Windows; an edit control's breaking (`cut`) breaks
// it between characters instead.
void BreakParagraph(TextFont& font, const std::u16string& text, size_t begin, size_t end, int limit,
                    const RunStyle& style, bool cut, std::vector<Line>& lines) {
    const std::u16string_view para(text.data() + begin, end - begin);
    const size_t n = para.size();
    const Breaks breaks = AnalyseParagraph(font, para, style);
    const int room = limit * PANGO_SCALE;
    auto allowed = [&](size_t i) {
        if (i == 0 || i >= n || !breaks.mayBreak[i])
            return i == n;
        return IsSpace(para[i - 1]) || IsHyphen(para[i - 1]) || WithoutSpaces(para[i - 1]) || WithoutSpaces(para[i]);
    };
    size_t start = 0;
    while (start < n) {
        int width = 0, spaces = 0; // the line so far, and the spaces at its end
        size_t fit = 0;            // the last break where the line fits, 0: none yet
        size_t over = n;           // the first break where it does not
        for (size_t i = start; i <= n; ++i) {
            if (i > start && allowed(i)) {
                if (width - spaces <= room) {
                    fit = i;
                } else {
                    over = i;
                    break;
                }
            }
            if (i == n)
                break;
            width += breaks.advance[i];
            spaces = IsSpace(para[i]) ? spaces + breaks.advance[i] : 0;
        }
        size_t stop = fit;
        if (stop == 0) {
            // Not even the first word fits.
            stop = over;
            if (cut) {
                int w = 0;
                size_t last = start;
                for (size_t i = start; i < over; ++i) {
                    if (i > start && breaks.cluster[i]) {
                        if (w > room)
                            break;
                        last = i;
                    }
                    w += breaks.advance[i];
                }
                if (w > room) {
                    // At least one character goes on each line.
                    if (last == start)
                        for (last = start + 1; last < over && !breaks.cluster[last];)
                            ++last;
                    stop = last;
                }
            }
        }
        size_t shown = stop;
        while (shown > start && IsSpace(para[shown - 1]))
            --shown;
        lines.push_back(Line{begin + start, begin + shown, stop == n, {}, -1, nullptr});
        start = stop;
    }
}

// The widest start of `whole` (cut between characters) that fits `limit` with `after` behind it.
size_t Fitting(TextFont& font, std::u16string_view whole, const std::u16string& after, size_t most, int limit,
               const RunStyle& style) {
    size_t low = 0, high = most;
    while (low < high) {
        const size_t mid = (low + high + 1) / 2;
        std::u16string candidate(whole.substr(0, mid));
        candidate += after;
        if (LayOut(font, candidate, style)->width <= limit)
            low = mid;
        else
            high = mid - 1;
    }
    // Keep surrogate pairs together.
    if (low > 0 && low < whole.size() && whole[low] >= 0xDC00 && whole[low] < 0xE000)
        --low;
    return low;
}

// The text of a line too wide for `limit`, shortened with an ellipsis the way the format asks.
std::u16string Shortened(TextFont& font, std::u16string_view whole, UINT format, int limit, const RunStyle& style,
                         Line& line) {
    static const std::u16string kEllipsis = u"...";
    if (format & DT_PATH_ELLIPSIS) {
        const size_t slash = whole.find_last_of(u"\\/");
        if (slash != std::u16string_view::npos) {
            // The last part of the path stays; the part before it gives way.
            line.underline = -1;
            const std::u16string tail = kEllipsis + std::u16string(whole.substr(slash));
            if (LayOut(font, tail, style)->width <= limit)
                return std::u16string(whole.substr(0, Fitting(font, whole, tail, slash, limit, style))) + tail;
            // Not even the last part fits: it is cut at its end.
            const size_t keep = Fitting(font, tail, kEllipsis, tail.size(), limit, style);
            return tail.substr(0, std::max<size_t>(keep, 3)) + kEllipsis;
        }
    }
    size_t keep = Fitting(font, whole, kEllipsis, whole.size(), limit, style);
    if (format & DT_WORD_ELLIPSIS) {
        const size_t space = whole.substr(0, keep).find_last_of(u' ');
        if (space != std::u16string_view::npos && space > 0)
            keep = space;
    }
    if (line.underline >= static_cast<int>(line.begin + keep))
        line.underline = -1;
    return std::u16string(whole.substr(0, keep)) + kEllipsis;
}

} // namespace

int DrawTextW(HDC dc, LPCWSTR text, int count, LPRECT rect, UINT format) {
    std::lock_guard lock(Lock());
    DcPtr d = FindDc(dc);
    if (!d) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (!rect || (!text && count != 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    Dc& c = *d;
    TextFont& font = Resolve(*c.state.font);
    const std::u16string_view source(text ? text : u"",
                                     count < 0 ? static_cast<size_t>(lstrlenW(text)) : static_cast<size_t>(count));

    // Prefix characters: "&x" underlines x, "&&" is one ampersand.
    std::u16string display;
    int underline = -1;
    const bool prefixes = !(format & DT_NOPREFIX);
    for (size_t i = 0; i < source.size(); ++i) {
        if (prefixes && source[i] == u'&' && i + 1 < source.size()) {
            ++i;
            if (source[i] != u'&')
                underline = static_cast<int>(display.size());
        } else if (prefixes && source[i] == u'&') {
            continue;
        }
        display.push_back(source[i]);
    }
    if (format & DT_HIDEPREFIX)
        underline = -1;

    RunStyle style;
    style.tabWidth = (format & DT_EXPANDTABS) ? 8 * std::max(1, font.aveCharWidth) : 0;
    style.rtl = (format & DT_RTLREADING) != 0;
    const int lineHeight = font.ascent + font.descent;
    const int limit = rect->right - rect->left;
    const bool ellipsis = format & (DT_END_ELLIPSIS | DT_PATH_ELLIPSIS | DT_WORD_ELLIPSIS);
    const bool wordBreak = (format & DT_WORDBREAK) && !(format & DT_SINGLELINE);

    // Lines: paragraphs, then words.
    std::vector<Line> lines;
    auto isBreak = [&](size_t i) { return display[i] == u'\n' || display[i] == u'\r'; };
    size_t pos = 0;
    do {
        size_t paraEnd = pos;
        if (format & DT_SINGLELINE)
            paraEnd = display.size();
        else
            while (paraEnd < display.size() && !isBreak(paraEnd))
                ++paraEnd;
        if (!wordBreak || paraEnd == pos)
            lines.push_back(Line{pos, paraEnd, true, {}, -1, nullptr});
        else
            BreakParagraph(font, display, pos, paraEnd, limit, style, format & DT_EDITCONTROL, lines);
        pos = paraEnd;
        if (pos < display.size()) {
            if (display[pos] == u'\r' && pos + 1 < display.size() && display[pos + 1] == u'\n')
                ++pos;
            ++pos;
            if (pos == display.size())
                lines.push_back(Line{pos, pos, true, {}, -1, nullptr});
        }
    } while (pos < display.size());
    if (lines.empty())
        lines.push_back(Line{0, 0, true, {}, -1, nullptr});
    for (Line& l : lines) {
        if (underline >= static_cast<int>(l.begin) && underline < static_cast<int>(l.end))
            l.underline = underline;
        l.run = LayOut(font, std::u16string_view(display).substr(l.begin, l.end - l.begin), style);
    }

    // Ellipses for the ends of paragraphs that are still too wide; a word inside a paragraph is clipped instead.
    if (ellipsis) {
        for (Line& l : lines) {
            if (l.run->width <= limit || (wordBreak && !l.paragraphEnd))
                continue;
            l.replaced =
                Shortened(font, std::u16string_view(display).substr(l.begin, l.end - l.begin), format, limit, style, l);
            l.run = LayOut(font, l.replaced, style);
        }
        if ((format & DT_MODIFYSTRING) && lines.size() == 1 && !lines[0].replaced.empty() && text && count != 0) {
            // The caller's buffer has room for the text and four more characters.
            auto* out = const_cast<LPWSTR>(text);
            platform::CopyTruncated(out, source.size() + 5, lines[0].replaced);
        }
    }

    int widest = 0;
    for (const Line& l : lines)
        widest = std::max(widest, l.run->width);
    const int total = lineHeight * static_cast<int>(lines.size());

    int top = rect->top;
    if (format & DT_SINGLELINE) {
        if (format & DT_VCENTER)
            top = rect->top + (rect->bottom - rect->top - lineHeight) / 2;
        else if (format & DT_BOTTOM)
            top = rect->bottom - lineHeight;
    }
    const int result =
        (format & DT_SINGLELINE) && (format & (DT_VCENTER | DT_BOTTOM)) ? top - rect->top + total : total;

    if (format & DT_CALCRECT) {
        // Broken lines keep the rectangle's width unless a line is wider; other text takes its own width.
        if ((format & DT_SINGLELINE) || !(format & DT_WORDBREAK) || widest > limit)
            rect->right = rect->left + widest;
        rect->bottom = rect->top + total;
        return result;
    }

    RECT clip = c.Clip();
    if (!(format & DT_NOCLIP)) {
        RECT r{c.X(rect->left), c.Y(rect->top), c.X(rect->right), c.Y(rect->bottom)};
        IntersectRect(&clip, &clip, &r);
    }
    const bool opaque = c.state.bkMode == OPAQUE;
    for (size_t li = 0; li < lines.size(); ++li) {
        const Line& l = lines[li];
        const int w = l.run->width;
        int x = rect->left;
        if (format & DT_RIGHT)
            x = rect->right - w;
        else if (format & DT_CENTER)
            x = rect->left + (rect->right - rect->left - w) / 2;
        const int y = top + lineHeight * static_cast<int>(li);
        const int mark = l.underline >= 0 ? l.underline - static_cast<int>(l.begin) : -1;
        if (format & DT_PREFIXONLY) {
            if (mark >= 0) {
                const auto [u0, u1] = l.run->Span(static_cast<size_t>(mark));
                Painter p(c);
                p.clip = clip;
                p.Span(c.Y(y) + font.ascent + 1, c.X(x + u0), c.X(x + u1), ToPixel(c.state.text));
            }
            continue;
        }
        DrawRun(c, *l.run, c.X(x), c.Y(y), clip, opaque, mark);
    }
    return result;
}
