// Text through Pango, shared by the text files of the drawing layer: fonts resolved through fontconfig, runs of
// text laid out on a line (shaped by HarfBuzz, with fontconfig's fallback for the characters a face lacks, in
// their bidirectional order) and drawn by pangocairo. Measuring and drawing go through the same layout, so what is
// measured is what is drawn. Everything here runs under the layer's lock (Lock()).
#pragma once

#include "platform/gdi/gdi_internal.h"

#include <pango/pangocairo.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::gdi {

struct FontSet;

// A font as Pango takes it, with the metrics the layer reports for it.
struct TextFont {
    TextFont() = default;
    ~TextFont();
    TextFont(const TextFont&) = delete;
    TextFont& operator=(const TextFont&) = delete;

    std::shared_ptr<FontSet> set; // the fonts it was resolved among: they stay while it lives
    PangoFontDescription* description = nullptr;
    uint64_t serial = 0; // its identity in the layout cache
    double em = 0;
    double xScale = 1; // a requested average width stretches the text horizontally
    int ascent = 0;
    int descent = 0;
    int internalLeading = 0;
    int aveCharWidth = 0;
    int maxCharWidth = 0;
    bool fixedPitch = false;
};

// The font's face and metrics, resolved on first use (fonts.cpp).
TextFont& Resolve(Font& font);
// The context of the fonts a font was resolved among, for a left-to-right or right-to-left paragraph.
PangoContext* ContextOf(const TextFont& font, bool rtl);

// Text as Pango takes it: UTF-8, where characters that draw nothing on Windows (controls, tabs unless they are
// expanded) become zero-width spaces and broken surrogates the replacement character; the byte offset of each UTF-16
// unit (one more for the end) and the UTF-16 index of each character.
struct PangoText {
    std::string bytes;
    std::vector<int> offsets;
    std::vector<size_t> unitOfChar;
    // The UTF-16 index of a byte offset.
    size_t UnitAt(int byte) const;
};
PangoText ToPangoText(std::u16string_view text, bool tabs);

struct RunStyle {
    int tabWidth = 0; // pixels between tab stops; 0: tabs take no room
    bool rtl = false; // right-to-left reading order
    bool operator==(const RunStyle&) const = default;
};

// A run of text laid out on one line (text_layout.cpp).
struct Run {
    Run() = default;
    ~Run();
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    PangoLayout* layout = nullptr;
    PangoText text;
    double xScale = 1;
    int width = 0; // pixels, as drawn
    // The pixels [left, right) that the UTF-16 unit at `index` covers, from the run's left edge.
    std::pair<int, int> Span(size_t index) const;
};

// The run of a text in a font; the same text, font and style share one layout while it is cached.
std::shared_ptr<const Run> LayOut(TextFont& font, std::u16string_view text, const RunStyle& style);
// A run whose characters advance by the given widths (one per UTF-16 unit), as ExtTextOutW's lpDx asks.
std::shared_ptr<const Run> LayOutSpaced(TextFont& font, std::u16string_view text, const INT* dx);

// Where a paragraph may be broken into lines and how wide its characters are, from one layout of it.
struct Breaks {
    std::vector<int> advance;   // per UTF-16 unit, in Pango units (the second half of a pair: 0)
    std::vector<bool> mayBreak; // per UTF-16 index up to the end: Unicode allows a line to start there
    std::vector<bool> cluster;  // per UTF-16 index up to the end: a character (grapheme) starts there
};
Breaks AnalyseParagraph(TextFont& font, std::u16string_view text, const RunStyle& style);

// Draws a run with its top-left corner at canvas (x, top), within `clip` (canvas pixels). Opaque text fills its
// cell with the background colour first; `underline` (a UTF-16 index, or -1) is the character a prefix marks.
void DrawRun(Dc& dc, const Run& run, int x, int top, const RECT& clip, bool opaque, int underline = -1);

} // namespace platform::gdi
