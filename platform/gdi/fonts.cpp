// Fonts: a LOGFONT's face name mapped to a family fontconfig knows, the font files a program adds, and the metrics
// GetTextMetricsW reports.
#include "platform/base/errors.h"
#include "platform/base/strings.h"
#include "platform/fs/paths.h"
#include "platform/gdi/text_internal.h"

#include <fontconfig/fontconfig.h>
// After fontconfig.h, which it needs.
#include <fontconfig/fcfreetype.h>
#include <pango/pangofc-fontmap.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <tuple>

namespace platform::gdi {

// The fonts that Pango sees: fontconfig's, with the files a program added.
struct FontSet {
    FontSet() = default;
    ~FontSet() {
        for (PangoContext* context : contexts)
            if (context)
                g_object_unref(context);
        if (map)
            g_object_unref(map);
    }
    FontSet(const FontSet&) = delete;
    FontSet& operator=(const FontSet&) = delete;

    PangoFontMap* map = nullptr;
    PangoContext* contexts[2] = {nullptr, nullptr}; // left-to-right, right-to-left
    // Ascent and descent per em of the faces resolved so far, by family, weight and slant.
    std::map<std::tuple<std::string, bool, bool>, std::pair<double, double>> extents;
};

namespace {

// The faces a fixed-pitch, serif or any other face name takes.
enum class Family { Sans, Mono, Serif };

const char* FamilyName(Family family) {
    switch (family) {
    case Family::Mono:
        return "DejaVu Sans Mono";
    case Family::Serif:
        return "DejaVu Serif";
    case Family::Sans:
        break;
    }
    return "DejaVu Sans";
}

// A face of a font file that AddFontResourceW added: its family name (as the file has it, and folded to upper
// case) and style.
struct AddedFace {
    std::string family;
    std::u16string folded;
    bool bold = false;
    bool italic = false;
};

// A font file that AddFontResourceW added, as often as it was added and not yet removed.
struct AddedFile {
    int count = 0;
    std::vector<AddedFace> faces;
};

struct FontLibrary {
    std::map<std::string, AddedFile> added; // by host path
    // The files fontconfig was given. A file stays there when the program removes it, so that the fonts made while it
    // was added keep drawing with it; new fonts no longer take its family.
    std::set<std::string> given;
    std::shared_ptr<FontSet> current; // made on first use
    uint64_t serials = 0;
};

// Lives as long as the process: the faces fontconfig and cairo keep for Pango are theirs to the end.
FontLibrary& Library() {
    static FontLibrary* library = new FontLibrary;
    return *library;
}

std::u16string Folded(std::u16string text) {
    for (auto& c : text)
        c = platform::FoldUpper(c);
    return text;
}

PangoContext* MakeContext(PangoFontMap* map, PangoDirection direction) {
    PangoContext* context = pango_font_map_create_context(map);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
    // Whole-pixel advances: a text measures the sum of its parts, and the pixels it is drawn in are the measured.
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_ON);
    pango_cairo_context_set_font_options(context, options);
    cairo_font_options_destroy(options);
    pango_cairo_context_set_resolution(context, 96);
    pango_context_set_base_dir(context, direction);
    pango_context_set_round_glyph_positions(context, TRUE);
    return context;
}

std::shared_ptr<FontSet> CurrentSet() {
    FontLibrary& lib = Library();
    if (lib.current)
        return lib.current;
    auto set = std::make_shared<FontSet>();
    set->map = pango_cairo_font_map_new();
    set->contexts[0] = MakeContext(set->map, PANGO_DIRECTION_LTR);
    set->contexts[1] = MakeContext(set->map, PANGO_DIRECTION_RTL);
    lib.current = set;
    return set;
}

// The family of an added file that a face name names, the face closest in weight and slant; null when none.
const AddedFace* AddedFaceFor(const LOGFONTW& lf) {
    const std::u16string name = Folded(lf.lfFaceName);
    if (name.empty())
        return nullptr;
    const bool bold = lf.lfWeight >= FW_SEMIBOLD;
    const bool italic = lf.lfItalic != 0;
    const AddedFace* best = nullptr;
    int bestScore = -1;
    for (const auto& [path, file] : Library().added) {
        for (const auto& face : file.faces) {
            if (face.folded != name)
                continue;
            const int score = (face.bold == bold ? 2 : 0) + (face.italic == italic ? 1 : 0);
            if (score > bestScore) {
                best = &face;
                bestScore = score;
            }
        }
    }
    return best;
}

// The scalable faces of a font file; empty when fontconfig does not take the file for a font.
std::vector<AddedFace> LoadFaces(const std::string& path) {
    std::vector<AddedFace> result;
    int count = 1;
    for (int index = 0; index < count; ++index) {
        FcPattern* pattern = FcFreeTypeQuery(reinterpret_cast<const FcChar8*>(path.c_str()), index, nullptr, &count);
        if (!pattern)
            break;
        FcChar8* family = nullptr;
        FcBool scalable = FcFalse;
        int weight = FC_WEIGHT_REGULAR, slant = FC_SLANT_ROMAN;
        FcPatternGetInteger(pattern, FC_WEIGHT, 0, &weight);
        FcPatternGetInteger(pattern, FC_SLANT, 0, &slant);
        if (FcPatternGetString(pattern, FC_FAMILY, 0, &family) == FcResultMatch && family &&
            FcPatternGetBool(pattern, FC_SCALABLE, 0, &scalable) == FcResultMatch && scalable) {
            AddedFace face;
            face.family = reinterpret_cast<const char*>(family);
            face.folded = Folded(platform::Utf8ToUtf16(face.family));
            face.bold = weight >= FC_WEIGHT_DEMIBOLD;
            face.italic = slant != FC_SLANT_ROMAN;
            result.push_back(std::move(face));
        }
        FcPatternDestroy(pattern);
    }
    return result;
}

// The host path of a font file named by a Windows path; empty (with the last error set) when it has none.
std::string FontFileHostPath(LPCWSTR fileName) {
    if (!fileName || !*fileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return {};
    }
    auto host = platform::fs::ToHost(fileName);
    if (!host)
        return {};
    if (host->kind != platform::fs::PathKind::File) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return {};
    }
    return host->path;
}

Family FamilyOf(const LOGFONTW& lf) {
    const std::u16string face = Folded(lf.lfFaceName);
    auto has = [&](const char16_t* s) { return face.find(s) != std::u16string::npos; };
    if (has(u"COURIER") || has(u"MONO") || has(u"CONSOL") || has(u"FIXEDSYS") || has(u"TERMINAL") ||
        (face.empty() && ((lf.lfPitchAndFamily & 0x3) == FIXED_PITCH || (lf.lfPitchAndFamily & 0xF0) == FF_MODERN)))
        return Family::Mono;
    if (has(u"SANS"))
        return Family::Sans;
    if (has(u"TIMES") || has(u"SERIF") || has(u"GEORGIA") || has(u"ROMAN") ||
        (face.empty() && (lf.lfPitchAndFamily & 0xF0) == FF_ROMAN))
        return Family::Serif;
    return Family::Sans;
}

// Ascent and descent per em of the face a description (at any size) resolves to.
std::pair<double, double> ExtentsPerEm(FontSet& set, PangoFontDescription* description) {
    const auto key = std::make_tuple(std::string(pango_font_description_get_family(description)),
                                     pango_font_description_get_weight(description) >= PANGO_WEIGHT_SEMIBOLD,
                                     pango_font_description_get_style(description) != PANGO_STYLE_NORMAL);
    if (auto it = set.extents.find(key); it != set.extents.end())
        return it->second;
    // Measured large, so that rounding does not matter.
    constexpr int kProbe = 1024;
    PangoFontDescription* probe = pango_font_description_copy(description);
    pango_font_description_set_absolute_size(probe, kProbe * PANGO_SCALE);
    std::pair<double, double> extents{0.928, 0.236}; // DejaVu Sans, should nothing load
    if (PangoFont* font = pango_font_map_load_font(set.map, set.contexts[0], probe)) {
        if (PangoFontMetrics* metrics = pango_font_get_metrics(font, nullptr)) {
            const double ascent = pango_font_metrics_get_ascent(metrics) / double(PANGO_SCALE) / kProbe;
            const double descent = pango_font_metrics_get_descent(metrics) / double(PANGO_SCALE) / kProbe;
            if (ascent > 0 && descent >= 0)
                extents = {ascent, descent};
            pango_font_metrics_unref(metrics);
        }
        g_object_unref(font);
    }
    pango_font_description_free(probe);
    set.extents.emplace(key, extents);
    return extents;
}

} // namespace

TextFont::~TextFont() {
    if (description)
        pango_font_description_free(description);
}

Font::~Font() = default;

void InitFonts() {
    Library();
}

PangoContext* ContextOf(const TextFont& font, bool rtl) {
    return font.set->contexts[rtl ? 1 : 0];
}

TextFont& Resolve(Font& font) {
    if (font.text)
        return *font.text;
    FontLibrary& lib = Library();
    const LOGFONTW& lf = font.log;
    auto text = std::make_shared<TextFont>();
    text->set = CurrentSet();
    text->serial = ++lib.serials;
    // A font file the program added serves its own family; every other name takes the nearest DejaVu family, and
    // fontconfig's fallback gives the characters that family lacks.
    const AddedFace* added = AddedFaceFor(lf);
    const Family family = FamilyOf(lf);
    text->fixedPitch = family == Family::Mono;
    PangoFontDescription* description = pango_font_description_new();
    pango_font_description_set_family(description, added ? added->family.c_str() : FamilyName(family));
    pango_font_description_set_weight(description,
                                      lf.lfWeight >= FW_SEMIBOLD ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(description, lf.lfItalic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    const auto [ascender, descender] = ExtentsPerEm(*text->set, description);
    double em = 12;
    if (lf.lfHeight < 0)
        em = -static_cast<double>(lf.lfHeight);
    else if (lf.lfHeight > 0)
        em = lf.lfHeight / (ascender + descender);
    em = std::max(1.0, em);
    pango_font_description_set_absolute_size(description, em * PANGO_SCALE);
    text->description = description;
    text->em = em;
    text->ascent = static_cast<int>(std::ceil(em * ascender - 0.01));
    text->descent = static_cast<int>(std::ceil(em * descender - 0.01));
    text->internalLeading = std::max(0, text->ascent + text->descent - static_cast<int>(std::lround(em)));
    font.text = text;

    auto width = [&](const char16_t* s) { return LayOut(*text, s, RunStyle{})->width; };
    if (lf.lfWidth > 0) {
        // A requested average width stretches the font horizontally.
        const int natural = width(u"x");
        if (natural > 0) {
            text->xScale = static_cast<double>(lf.lfWidth) / natural;
            text->serial = ++lib.serials; // the runs laid out so far are not stretched
        }
    }
    text->aveCharWidth = width(u"x");
    for (const char16_t* s : {u"W", u"M", u"@", u"m"})
        text->maxCharWidth = std::max(text->maxCharWidth, width(s));
    return *text;
}

} // namespace platform::gdi

using namespace platform::gdi;

int AddFontResourceW(LPCWSTR fileName) {
    std::lock_guard lock(Lock());
    const std::string path = FontFileHostPath(fileName);
    if (path.empty())
        return 0;
    FontLibrary& lib = Library();
    auto it = lib.added.find(path);
    if (it != lib.added.end()) {
        ++it->second.count;
        return static_cast<int>(it->second.faces.size());
    }
    struct ::stat info {};
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    AddedFile file;
    file.faces = LoadFaces(path);
    if (file.faces.empty()) {
        SetLastError(ERROR_BAD_FORMAT);
        return 0;
    }
    file.count = 1;
    const int faces = static_cast<int>(file.faces.size());
    lib.added.emplace(path, std::move(file));
    if (lib.given.insert(path).second) {
        FcConfigAppFontAddFile(nullptr, reinterpret_cast<const FcChar8*>(path.c_str()));
        if (lib.current) {
            pango_fc_font_map_config_changed(PANGO_FC_FONT_MAP(lib.current->map));
            lib.current->extents.clear();
        }
    }
    return faces;
}

BOOL RemoveFontResourceW(LPCWSTR fileName) {
    std::lock_guard lock(Lock());
    const std::string path = FontFileHostPath(fileName);
    if (path.empty())
        return FALSE;
    FontLibrary& lib = Library();
    auto it = lib.added.find(path);
    if (it == lib.added.end()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    if (--it->second.count == 0)
        lib.added.erase(it);
    return TRUE;
}

BOOL GetTextMetricsW(HDC dc, LPTEXTMETRICW metrics) {
    std::lock_guard lock(Lock());
    DcPtr d = FindDc(dc);
    if (!d) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!metrics)
        return FALSE;
    const Font& font = *d->state.font;
    const TextFont& text = Resolve(*d->state.font);
    TEXTMETRICW tm{};
    tm.tmAscent = text.ascent;
    tm.tmDescent = text.descent;
    tm.tmHeight = text.ascent + text.descent;
    tm.tmInternalLeading = text.internalLeading;
    tm.tmExternalLeading = 0;
    tm.tmAveCharWidth = text.aveCharWidth;
    tm.tmMaxCharWidth = text.maxCharWidth;
    tm.tmWeight = font.log.lfWeight == 0 ? FW_NORMAL : font.log.lfWeight;
    tm.tmDigitizedAspectX = 96;
    tm.tmDigitizedAspectY = 96;
    tm.tmFirstChar = 0x20;
    tm.tmLastChar = 0xFFFC;
    tm.tmDefaultChar = 0x1F;
    tm.tmBreakChar = 0x20;
    tm.tmItalic = font.log.lfItalic;
    tm.tmUnderlined = font.log.lfUnderline;
    tm.tmStruckOut = font.log.lfStrikeOut;
    const BYTE pitch = text.fixedPitch ? 0 : 1; // TMPF_FIXED_PITCH set means variable pitch
    tm.tmPitchAndFamily = static_cast<BYTE>(pitch | 0x04 /* TrueType */ | (font.log.lfPitchAndFamily & 0xF0));
    tm.tmCharSet = font.log.lfCharSet;
    *metrics = tm;
    return TRUE;
}

int GetTextFaceW(HDC dc, int count, LPWSTR face) {
    std::lock_guard lock(Lock());
    DcPtr d = FindDc(dc);
    if (!d) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    std::u16string_view name(d->state.font->log.lfFaceName);
    if (!face)
        return static_cast<int>(name.size()) + 1;
    if (count <= 0)
        return 0;
    return static_cast<int>(platform::CopyTruncated(face, static_cast<size_t>(count), name));
}
