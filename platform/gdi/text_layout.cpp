// Runs of text: laid out by Pango on one line (and kept for the next time the same text is measured or drawn in
// the same font), measured, analysed for line breaks and drawn on a canvas.
#include "platform/gdi/text_internal.h"

#include "platform/base/utf8.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <list>
#include <unordered_map>

namespace platform::gdi {

namespace {

// Pango units are 1/PANGO_SCALE of a pixel and are stretched by scale before rounding. Example:
// 10240 units at scale 1.5 give 15 pixels.
int Pixels(double pangoUnits, double scale) {
    return static_cast<int>(std::lround(pangoUnits * scale / PANGO_SCALE));
}

PangoLayout* NewLayout(const TextFont& font, const PangoText& text, const RunStyle& style) {
    PangoLayout* layout = pango_layout_new(ContextOf(font, style.rtl));
    pango_layout_set_auto_dir(layout, FALSE);
    pango_layout_set_single_paragraph_mode(layout, TRUE);
    pango_layout_set_font_description(layout, font.description);
    if (style.tabWidth > 0) {
        // One stop: the ones after it follow at the same distance.
        const int stop = std::max(1, static_cast<int>(std::lround(style.tabWidth / font.xScale)));
        PangoTabArray* tabs = pango_tab_array_new_with_positions(1, TRUE, PANGO_TAB_LEFT, stop);
        pango_layout_set_tabs(layout, tabs);
        pango_tab_array_free(tabs);
    }
    pango_layout_set_text(layout, text.bytes.data(), static_cast<int>(text.bytes.size()));
    return layout;
}

std::shared_ptr<Run> MakeRun(const TextFont& font, std::u16string_view text, const RunStyle& style) {
    auto run = std::make_shared<Run>();
    run->text = ToPangoText(text, style.tabWidth > 0);
    run->layout = NewLayout(font, run->text, style);
    run->xScale = font.xScale;
    PangoRectangle logical{};
    pango_layout_get_extents(run->layout, nullptr, &logical);
    // The logical width is stretched the same way DrawRun scales the glyphs, so the measured width
    // equals the drawn width.
    run->width = Pixels(logical.width, font.xScale);
    return run;
}

// The runs laid out lately, by font, style and text: a view paints the same labels again and again.
class RunCache {
public:
    // Builds its lookup key in the reused m_probe instead of a fresh Key. A hit moves the entry to
    // the front, so eviction takes the one used longest ago.
    std::shared_ptr<const Run> Find(uint64_t serial, const RunStyle& style, std::u16string_view text) {
        m_probe.serial = serial;
        m_probe.style = style;
        m_probe.text.assign(text);
        auto it = m_index.find(m_probe);
        if (it == m_index.end())
            return nullptr;
        // splice relinks the node in place, so the iterator stored in m_index stays valid.
        m_order.splice(m_order.begin(), m_order, it->second);
        return it->second->second;
    }
    void Add(uint64_t serial, const RunStyle& style, std::u16string_view text, std::shared_ptr<const Run> run) {
        // LayOut calls this only after Find has missed for the same key, so each key appears once
        // in the list and the index.
        m_order.emplace_front(Key{serial, style, std::u16string(text)}, std::move(run));
        m_index.emplace(m_order.front().first, m_order.begin());
        // Beyond 4096 entries, the back entry is dropped from both containers. A Run a caller
        // still holds lives on through its shared_ptr.
        if (m_order.size() > kLimit) {
            m_index.erase(m_order.back().first);
            m_order.pop_back();
        }
    }

private:
    static constexpr size_t kLimit = 4096;
    struct Key {
        uint64_t serial = 0;
        RunStyle style;
        std::u16string text;
        bool operator==(const Key&) const = default;
    };
    struct Hash {
        size_t operator()(const Key& key) const {
            size_t h = std::hash<std::u16string>()(key.text);
            // The serial is multiplied by 4 so that bit 1 can carry the direction, and the tab
            // width is mixed in separately. Collisions only cost time, because Key's == compares
            // every field.
            h ^= std::hash<uint64_t>()(key.serial * 4 + (key.style.rtl ? 2 : 0)) + 0x9E3779B97F4A7C15ull + (h << 6);
            return h ^ (static_cast<size_t>(key.style.tabWidth) << 1);
        }
    };
    using Entry = std::pair<Key, std::shared_ptr<const Run>>;
    std::list<Entry> m_order; // the most recent first
    std::unordered_map<Key, std::list<Entry>::iterator, Hash> m_index;
    Key m_probe;
};

RunCache& Cache() {
    // The cache is never deleted, so it is not destroyed at program exit.
    static RunCache* cache = new RunCache; // as long as the fonts (fonts.cpp)
    return *cache;
}

} // namespace

// Each UTF-16 unit gets the byte offset where its character starts. Example: "a" followed by a
// surrogate pair gives offsets [0,1,1,5] and unitOfChar [0,1].
PangoText ToPangoText(std::u16string_view text, bool tabs) {
    PangoText out;
    out.bytes.reserve(text.size() + text.size() / 2);
    out.offsets.reserve(text.size() + 1);
    out.unitOfChar.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        char32_t cp = text[i];
        size_t units = 1;
        // A high surrogate followed by a low one is combined into one code point spanning two
        // units.
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            units = 2;
        } else if (cp >= 0xD800 && cp < 0xE000) {
            cp = 0xFFFD;
        } else if ((cp < 0x20 && !(cp == u'\t' && tabs)) || (cp >= 0x7F && cp < 0xA0) || cp == 0x2028 || cp == 0x2029) {
            // Controls and line or paragraph separators take no room on a line.
            cp = 0x200B;
        }
        out.unitOfChar.push_back(i);
        for (size_t u = 0; u < units; ++u)
            out.offsets.push_back(static_cast<int>(out.bytes.size()));
        platform::AppendUtf8(out.bytes, cp);
        i += units;
    }
    out.offsets.push_back(static_cast<int>(out.bytes.size()));
    return out;
}

// Returns the first unit whose offset is at least byte. Both halves of a pair share an offset, so
// the high half is found: with [0,1,1,5], byte 1 gives unit 1.
size_t PangoText::UnitAt(int byte) const {
    return static_cast<size_t>(std::lower_bound(offsets.begin(), offsets.end(), byte) - offsets.begin());
}

Run::~Run() {
    if (layout)
        g_object_unref(layout);
}

std::pair<int, int> Run::Span(size_t index) const {
    // Any index at or past the end gives an empty span at the right edge. offsets always holds the
    // end entry, so the subtraction cannot wrap.
    if (index >= text.offsets.size() - 1)
        return {width, width};
    PangoRectangle pos{};
    pango_layout_index_to_pos(layout, text.offsets[index], &pos);
    const int a = Pixels(pos.x, xScale), b = Pixels(pos.x + pos.width, xScale);
    // The position's width can be negative in right-to-left text, so the edges are ordered.
    return {std::min(a, b), std::max(a, b)};
}

std::shared_ptr<const Run> LayOut(TextFont& font, std::u16string_view text, const RunStyle& style) {
    // Labels are kept; long texts (a document in an edit control) are laid out each time.
    constexpr size_t kLongest = 1024;
    // Texts longer than 1024 units are neither looked up nor stored.
    if (text.size() > kLongest)
        return MakeRun(font, text, style);
    RunCache& cache = Cache();
    if (auto run = cache.Find(font.serial, style, text))
        return run;
    std::shared_ptr<const Run> run = MakeRun(font, text, style);
    cache.Add(font.serial, style, text, run);
    return run;
}

std::shared_ptr<const Run> LayOutSpaced(TextFont& font, std::u16string_view text, const INT* dx) {
    // dx must hold one entry per UTF-16 unit. The run is laid out fresh rather than through the
    // cache, because its glyph widths are edited below.
    std::shared_ptr<Run> run = MakeRun(font, text, RunStyle{});
    int total = 0;
    for (size_t i = 0; i < text.size(); ++i)
        total += dx[i];
    run->width = total;
    // Each character's glyphs (a cluster) end where its width says: the last glyph of a cluster takes the difference,
    // so that marks keep their place on their base.
    PangoLayoutLine* line = pango_layout_get_line(run->layout, 0);
    for (GSList* l = line ? line->runs : nullptr; l; l = l->next) {
        auto* item = static_cast<PangoGlyphItem*>(l->data);
        PangoGlyphString* glyphs = item->glyphs;
        // These are the sorted, distinct cluster starts of this item. The next start bounds the
        // current cluster even when glyphs run in reverse order for right-to-left text.
        std::vector<int> starts(glyphs->log_clusters, glyphs->log_clusters + glyphs->num_glyphs);
        std::sort(starts.begin(), starts.end());
        starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
        for (int i = 0; i < glyphs->num_glyphs;) {
            const int start = glyphs->log_clusters[i];
            int natural = 0, j = i;
            // Consecutive glyphs with the same log_clusters value form one cluster; their natural
            // widths are summed.
            for (; j < glyphs->num_glyphs && glyphs->log_clusters[j] == start; ++j)
                natural += glyphs->glyphs[j].geometry.width;
            auto next = std::upper_bound(starts.begin(), starts.end(), start);
            const int end = item->item->offset + (next == starts.end() ? item->item->length : *next);
            int wanted = 0;
            // Sums dx over every unit whose byte offset falls inside the cluster, so both halves
            // of a surrogate pair count. Example: "e" plus a combining accent with dx 7 and 0
            // wants 7.
            for (size_t u = run->text.UnitAt(item->item->offset + start); u < text.size() && run->text.offsets[u] < end;
                 ++u)
                wanted += dx[u];
            // wanted is converted to Pango units before the stretch. Example: 10 pixels at xScale
            // 2 give 5120 units, which draw as 10 pixels.
            glyphs->glyphs[j - 1].geometry.width +=
                static_cast<int>(std::lround(wanted * PANGO_SCALE / run->xScale)) - natural;
            i = j;
        }
    }
    return run;
}

Breaks AnalyseParagraph(TextFont& font, std::u16string_view text, const RunStyle& style) {
    // This uses the same cached layout as drawing, so breaks and advances agree with what is
    // drawn.
    std::shared_ptr<const Run> run = LayOut(font, text, style);
    const PangoText& pt = run->text;
    Breaks breaks;
    breaks.advance.assign(text.size(), 0);
    breaks.mayBreak.assign(text.size() + 1, false);
    breaks.cluster.assign(text.size() + 1, false);
    int count = 0;
    const PangoLogAttr* attrs = pango_layout_get_log_attrs_readonly(run->layout, &count);
    // Log attributes come one per character; each is stored at the unit where its character
    // starts, and a low surrogate's slot stays false.
    for (size_t c = 0; c < pt.unitOfChar.size() && static_cast<int>(c) < count; ++c) {
        breaks.mayBreak[pt.unitOfChar[c]] = attrs[c].is_line_break;
        breaks.cluster[pt.unitOfChar[c]] = attrs[c].is_cursor_position;
    }
    // The end of the text is always a place to break and a character boundary.
    breaks.mayBreak[text.size()] = true;
    breaks.cluster[text.size()] = true;
    PangoLayoutLine* line = pango_layout_get_line_readonly(run->layout, 0);
    for (GSList* l = line ? line->runs : nullptr; l; l = l->next) {
        auto* item = static_cast<PangoGlyphItem*>(l->data);
        std::vector<int> widths(static_cast<size_t>(std::max(0, item->item->num_chars)));
        pango_glyph_item_get_logical_widths(item, pt.bytes.data(), widths.data());
        size_t unit = pt.UnitAt(item->item->offset);
        for (int width : widths) {
            if (unit >= text.size())
                break;
            // The advance stays in Pango units, stretched like the drawing.
            breaks.advance[unit] = static_cast<int>(std::lround(width * font.xScale));
            // Skips the second unit of a surrogate pair, since both share an offset, so its
            // advance stays 0. Example: with [0,1,1,5], unit 1 is followed by unit 3.
            unit += pt.offsets[unit + 1] == pt.offsets[unit] ? 2 : 1;
        }
    }
    return breaks;
}

void DrawRun(Dc& dc, const Run& run, int x, int top, const RECT& clip, bool opaque, int underline) {
    Font& font = *dc.state.font;
    const TextFont& text = Resolve(font);
    Canvas* canvas = dc.Target();
    if (!canvas)
        return;
    // Nothing is drawn outside the canvas; an empty intersection draws nothing at all.
    RECT area = clip;
    RECT whole{0, 0, canvas->Width(), canvas->Height()};
    IntersectRect(&area, &area, &whole);
    if (IsRectEmpty(&area))
        return;
    const int height = text.ascent + text.descent;
    const int baseline = top + text.ascent;
    Painter painter(dc);
    if (opaque) {
        RECT back{x, top, x + run.width, top + height};
        IntersectRect(&back, &back, &area);
        painter.FillRect(back, ToPixel(dc.state.bk));
    }
    // The background went through the Painter; its change is reported to the canvas before cairo
    // draws on the same surface.
    if (painter.touched) {
        canvas->Changed();
        painter.touched = false;
        painter.canvas->AfterChange();
    }
    const COLORREF color = dc.state.text;
    if (!run.text.bytes.empty()) {
        cairo_t* cr = cairo_create(canvas->Surface());
        // Cairo is clipped to the area and then to the union of the painter's mask rectangles.
        cairo_rectangle(cr, area.left, area.top, area.right - area.left, area.bottom - area.top);
        cairo_clip(cr);
        if (painter.mask) {
            for (const RECT& r : painter.mask->Rects())
                cairo_rectangle(cr, r.left, r.top, r.right - r.left, r.bottom - r.top);
            cairo_clip(cr);
        }
        cairo_set_source_rgb(cr, GetRValue(color) / 255.0, GetGValue(color) / 255.0, GetBValue(color) / 255.0);
        // Glyphs are drawn from the baseline at the current point. Scaling after translating
        // stretches only the glyphs, not where the run starts.
        cairo_translate(cr, x, baseline);
        if (run.xScale != 1)
            cairo_scale(cr, run.xScale, 1);
        cairo_move_to(cr, 0, 0);
        if (PangoLayoutLine* line = pango_layout_get_line_readonly(run.layout, 0))
            pango_cairo_show_layout_line(cr, line);
        cairo_destroy(cr);
        // Finishes cairo's pending drawing on the surface before the canvas works on its pixels.
        cairo_surface_flush(canvas->Surface());
        canvas->Binarize(area);
        painter.touched = true;
    }
    // Lines for underlined and struck-out fonts and for the prefix character.
    painter.clip = area;
    // Rules are one pixel thick per 14 of the em, and at least 1. Example: an em of 28 gives 2
    // rows.
    const int thickness = std::max(1, static_cast<int>(std::lround(text.em / 14)));
    auto rule = [&](int x0, int x1, int y) {
        for (int t = 0; t < thickness; ++t)
            painter.Span(y + t, x0, x1, ToPixel(color));
    };
    // The underline sits half the descent below the baseline, at least 1 pixel. The strikeout sits
    // a third of the ascent above it: 4 pixels for an ascent of 12.
    if (font.log.lfUnderline)
        rule(x, x + run.width, baseline + std::max(1, text.descent / 2));
    if (font.log.lfStrikeOut)
        rule(x, x + run.width, baseline - text.ascent / 3);
    // The prefix mark is one pixel thick, just below the baseline, under that character's span.
    if (underline >= 0) {
        const auto [u0, u1] = run.Span(static_cast<size_t>(underline));
        painter.Span(baseline + 1, x + u0, x + u1, ToPixel(color));
    }
}

} // namespace platform::gdi
