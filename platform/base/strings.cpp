/*
 * UTF-16 string routines in the Windows mould (lstr*, wcs*, Char*, number parsing, classification)
 * over one pair of case tables, plus the conversions to and from the host's bytes. UpperOf and
 * LowerOf are the only case rules: lstrcmpiW, CompareNoCase, FoldUpper, CharUpperW and _wcsupr use
 * UpperOf, while _wcsicmp, _wcsnicmp, CharLowerW and _wcslwr use LowerOf. Decode is the single
 * UTF-8 reader. In escape mode it feeds Utf8ToUtf16, and Utf16ToUtf8 turns its escapes back into
 * the same bytes. In replace mode it feeds MultiByteToWideChar. Errors in the Windows-style entry
 * points are reported through platform::Fail and a zero return.
 */
#include "platform/base/strings.h"

#include "platform/base/codepage.h"

#include "platform/base/errors.h"
#include "platform/base/utf8.h"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace {

// Surrogate ranges: D800-DBFF is the first unit of a pair, DC00-DFFF the second.
bool IsHighSurrogate(char32_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLowSurrogate(char32_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// Simple upper-case mapping for the scripts the system meets in names: Latin (with the extended blocks), Greek,
// Cyrillic, Armenian and the full-width forms. Characters outside these blocks have no case here.
WCHAR UpperOf(WCHAR c) {
    if (c < 0x80)
        return (c >= u'a' && c <= u'z') ? static_cast<WCHAR>(c - 0x20) : c;
    if (c == 0xB5)
        return 0x39C;
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7)
        return static_cast<WCHAR>(c - 0x20);
    if (c == 0xFF)
        return 0x178;
    // In this block capitals sit at even code points with their small letter one above, so
    // clearing bit 0 maps 0x101 to 0x100 and leaves 0x100 as it is.
    if (c >= 0x100 && c <= 0x12F)
        return static_cast<WCHAR>(c & ~1u);
    if (c >= 0x132 && c <= 0x137)
        return static_cast<WCHAR>(c & ~1u);
    // Here the pairing is shifted by one: capitals are odd and small letters even, so 0x13A
    // becomes 0x139 while 0x139 stays.
    if (c >= 0x139 && c <= 0x148)
        return (c & 1) ? c : static_cast<WCHAR>(c - 1);
    if (c >= 0x14A && c <= 0x177)
        return static_cast<WCHAR>(c & ~1u);
    if (c >= 0x179 && c <= 0x17E)
        return (c & 1) ? c : static_cast<WCHAR>(c - 1);
    if (c == 0x17F)
        return u'S';
    if (c >= 0x1CD && c <= 0x1DC)
        return (c & 1) ? c : static_cast<WCHAR>(c - 1);
    if (c >= 0x1DE && c <= 0x1EF)
        return static_cast<WCHAR>(c & ~1u);
    if (c >= 0x1F8 && c <= 0x21F)
        return static_cast<WCHAR>(c & ~1u);
    // Final sigma 0x3C2 is left out because 0x3C2 - 0x20 would land on 0x3A2, which is not a
    // letter; it is mapped to 0x3A3 just below.
    if (c >= 0x3B1 && c <= 0x3CB && c != 0x3C2)
        return static_cast<WCHAR>(c - 0x20);
    if (c == 0x3C2)
        return 0x3A3;
    if (c == 0x3AC)
        return 0x386;
    if (c >= 0x3AD && c <= 0x3AF)
        return static_cast<WCHAR>(c - 0x25);
    if (c == 0x3CC)
        return 0x38C;
    if (c == 0x3CD || c == 0x3CE)
        return static_cast<WCHAR>(c - 0x3F);
    if (c >= 0x430 && c <= 0x44F)
        return static_cast<WCHAR>(c - 0x20);
    // Cyrillic letters with their own capitals 0x50 lower, e.g. 0x451 becomes 0x401.
    if (c >= 0x450 && c <= 0x45F)
        return static_cast<WCHAR>(c - 0x50);
    if ((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) || (c >= 0x4D0 && c <= 0x52F))
        return static_cast<WCHAR>(c & ~1u);
    if (c >= 0x4C1 && c <= 0x4CE)
        return (c & 1) ? c : static_cast<WCHAR>(c - 1);
    if (c == 0x4CF)
        return 0x4C0;
    if (c >= 0x561 && c <= 0x586)
        return static_cast<WCHAR>(c - 0x30);
    if ((c >= 0x1E00 && c <= 0x1E95) || (c >= 0x1EA0 && c <= 0x1EFF))
        return static_cast<WCHAR>(c & ~1u);
    if (c >= 0x24D0 && c <= 0x24E9)
        return static_cast<WCHAR>(c - 0x1A);
    if (c >= 0xFF41 && c <= 0xFF5A)
        return static_cast<WCHAR>(c - 0x20);
    return c;
}

// Mirror of UpperOf over the same blocks, though not its exact inverse: UpperOf(0xB5) is 0x39C,
// but LowerOf(0x39C) is 0x3BC.
WCHAR LowerOf(WCHAR c) {
    if (c < 0x80)
        return (c >= u'A' && c <= u'Z') ? static_cast<WCHAR>(c + 0x20) : c;
    // Skips the multiplication sign 0xD7; 0xDE maps to 0xFE.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7)
        return static_cast<WCHAR>(c + 0x20);
    if (c == 0x178)
        return 0xFF;
    // Even/odd blocks: setting bit 0 turns the even capital into the odd small letter.
    if ((c >= 0x100 && c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177) ||
        (c >= 0x1DE && c <= 0x1EF) || (c >= 0x1F8 && c <= 0x21F) || (c >= 0x460 && c <= 0x481) ||
        (c >= 0x48A && c <= 0x4BF) || (c >= 0x4D0 && c <= 0x52F) || (c >= 0x1E00 && c <= 0x1E95) ||
        (c >= 0x1EA0 && c <= 0x1EFF))
        return static_cast<WCHAR>(c | 1u);
    // Odd capital, even small letter: 0x139 becomes 0x13A.
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E) || (c >= 0x1CD && c <= 0x1DC) ||
        (c >= 0x4C1 && c <= 0x4CE))
        return (c & 1) ? static_cast<WCHAR>(c + 1) : c;
    // 0x3A2 is skipped as in UpperOf, so no code point folds onto final sigma 0x3C2.
    if (c >= 0x391 && c <= 0x3AB && c != 0x3A2)
        return static_cast<WCHAR>(c + 0x20);
    if (c == 0x386)
        return 0x3AC;
    if (c >= 0x388 && c <= 0x38A)
        return static_cast<WCHAR>(c + 0x25);
    if (c == 0x38C)
        return 0x3CC;
    if (c == 0x38E || c == 0x38F)
        return static_cast<WCHAR>(c + 0x3F);
    if (c >= 0x410 && c <= 0x42F)
        return static_cast<WCHAR>(c + 0x20);
    if (c >= 0x400 && c <= 0x40F)
        return static_cast<WCHAR>(c + 0x50);
    if (c == 0x4C0)
        return 0x4CF;
    if (c >= 0x531 && c <= 0x556)
        return static_cast<WCHAR>(c + 0x30);
    if (c >= 0x24B6 && c <= 0x24CF)
        return static_cast<WCHAR>(c + 0x1A);
    if (c >= 0xFF21 && c <= 0xFF3A)
        return static_cast<WCHAR>(c + 0x20);
    return c;
}

// The C runtime's case-insensitive functions fold to lower case, the Windows string functions to upper case;
// the difference shows in the order of letters against the characters between 'Z' and 'a'.
template <WCHAR (*Fold)(WCHAR)> int CompareFolded(const WCHAR* a, const WCHAR* b, size_t n) {
    // With n = size_t(-1), as the unbounded callers pass, only the terminator ends the loop.
    // Fold(0) is 0 in both tables, so a string that ends first compares below any non-empty rest.
    for (size_t i = 0; i < n; ++i) {
        const int ca = Fold(a[i]);
        const int cb = Fold(b[i]);
        if (ca != cb)
            return ca < cb ? -1 : 1;
        // Both strings ended together at this point, since ca == cb here.
        if (ca == 0)
            return 0;
    }
    return 0;
}

// What becomes of bytes that are not UTF-8: the replacement character (as the Windows conversion functions
// give), or each byte the lone surrogate U+DC80-U+DCFF that Utf16ToUtf8 turns back into it.
enum class Invalid { Replace, Escape };

// The 128 low surrogates whose low byte is 0x80-0xFF stand for one invalid byte each, e.g. DCFF
// for 0xFF.
bool IsEscape(char32_t c) {
    return c >= 0xDC80 && c <= 0xDCFF;
}

void AppendEscapes(std::u16string& out, std::string_view bytes) {
    for (char b : bytes)
        out += static_cast<char16_t>(0xDC00 + static_cast<unsigned char>(b));
}

// valid is only ever cleared, never set, so callers start it at true. Decode collects units in one
// forward pass. In escape mode a second pass then turns into escapes any lone high surrogate whose
// next unit ended up being a low surrogate.
std::u16string Decode(std::string_view s, bool& valid, Invalid invalid) {
    std::u16string out;
    out.reserve(s.size());
    // Lone high surrogates read from sequences of their own: where the next unit is a low surrogate they would
    // pair up with it into another character, so that such bytes could not be written back as they were.
    std::vector<std::pair<size_t, size_t>> highs; // (index in out, offset in s)
    size_t i = 0;
    while (i < s.size()) {
        // DecodeUtf8 moves i past what it read, so the start offset is kept for escaping the
        // original bytes.
        const size_t at = i;
        bool ok = true;
        const char32_t c = platform::DecodeUtf8(s, i, ok);
        if (!ok) {
            valid = false;
            if (invalid == Invalid::Escape)
                AppendEscapes(out, s.substr(at, 1));
            else
                out += u'\uFFFD';
            continue;
        }
        // In replace mode surrogates read from bytes go into the output as they are; only escape
        // mode has to keep them apart from byte escapes.
        if (invalid == Invalid::Escape && c >= 0xD800 && c <= 0xDFFF) {
            if (IsEscape(c)) {
                // It would come back as one byte: the three bytes stand for themselves.
                valid = false;
                AppendEscapes(out, s.substr(at, 3));
                continue;
            }
            // Each high surrogate is noted with its output index and its byte offset, so the final
            // pass can swap it for its three source bytes.
            if (c <= 0xDBFF)
                highs.emplace_back(out.size(), at);
        }
        if (c >= 0x10000) {
            // Encodes a supplementary character as a pair: U+1F600 gives 0xF600, so 0xF600 >> 10 =
            // 0x3D gives D83D and 0xF600 & 0x3FF = 0x200 gives DE00.
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    // From the end, so that a surrogate turned into escapes is seen by the one before it.
    for (auto it = highs.rbegin(); it != highs.rend(); ++it) {
        const size_t index = it->first;
        if (index + 1 < out.size() && IsLowSurrogate(out[index + 1])) {
            valid = false;
            std::u16string escapes;
            AppendEscapes(escapes, s.substr(it->second, 3));
            out.replace(index, 1, escapes);
        }
    }
    return out;
}

} // namespace

namespace platform {

std::string Utf16ToUtf8(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        char32_t c = s[i];
        if (IsHighSurrogate(c) && i + 1 < s.size() && IsLowSurrogate(s[i + 1])) {
            // Inverse of the pairing in Decode: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600. A pair always yields 0x10000 or more, so it can never be taken for a byte
            // escape.
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        }
        if (IsEscape(c)) {
            // A byte that was not UTF-8 goes back as it was.
            out += static_cast<char>(c - 0xDC00);
            continue;
        }
        // Any other lone surrogate is written as its own three-byte sequence (WTF-8) so that it comes back.
        AppendUtf8(out, c);
    }
    return out;
}

// Escape mode never fails, so the validity flag is dropped. Each invalid byte becomes a DC80-DCFF
// unit instead.
std::u16string Utf8ToUtf16(std::string_view s) {
    bool valid = true;
    return Decode(s, valid, Invalid::Escape);
}

std::optional<std::string> Utf16ToUtf8Exact(std::u16string_view s) {
    std::string out = Utf16ToUtf8(s);
    // Rejects UTF-16 whose bytes read back as something else: DCC3 DCA9 writes C3 A9, which reads
    // back as U+00E9, so the result is nothing.
    if (Utf8ToUtf16(out) != s)
        return std::nullopt;
    return out;
}

std::string Utf16ToUtf8(LPCWSTR s) {
    if (!s)
        return {};
    return Utf16ToUtf8(std::u16string_view(s));
}

WCHAR FoldUpper(WCHAR c) {
    return UpperOf(c);
}

// Compares the common prefix unit by unit with UpperOf; the shorter string sorts first when that
// prefix is equal, so "abc" against "ab" gives 1. Surrogate pairs are compared as separate units.
int CompareNoCase(std::u16string_view a, std::u16string_view b) {
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        const WCHAR ca = UpperOf(a[i]);
        const WCHAR cb = UpperOf(b[i]);
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}

bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
    // Comparing lengths first skips the fold when sizes differ; that case could not be equal
    // anyway.
    return a.size() == b.size() && CompareNoCase(a, b) == 0;
}

size_t CopyTruncated(WCHAR* dst, size_t capacity, std::u16string_view src) {
    if (!dst || capacity == 0)
        return 0;
    // One slot is kept for the terminator: capacity 4 with "123456" copies 3 units and writes 0 at
    // dst[3].
    const size_t n = src.size() < capacity - 1 ? src.size() : capacity - 1;
    std::memcpy(dst, src.data(), n * sizeof(WCHAR));
    dst[n] = 0;
    return n;
}

} // namespace platform

int lstrlenW(LPCWSTR s) {
    return s ? static_cast<int>(wcslen(s)) : 0;
}

LPWSTR lstrcpyW(LPWSTR dst, LPCWSTR src) {
    if (!dst || !src)
        return nullptr;
    return wcscpy(dst, src);
}

LPWSTR lstrcpynW(LPWSTR dst, LPCWSTR src, int max) {
    if (!dst || max <= 0)
        return dst;
    int i = 0;
    if (src) {
        for (; i < max - 1 && src[i]; ++i)
            dst[i] = src[i];
    }
    dst[i] = 0;
    return dst;
}

LPWSTR lstrcatW(LPWSTR dst, LPCWSTR src) {
    if (!dst)
        return nullptr;
    if (!src)
        return dst;
    return wcscat(dst, src);
}

int lstrcmpW(LPCWSTR a, LPCWSTR b) {
    // Null sorts below any string and equals null: (nullptr, "a") gives 0 - 1 = -1.
    if (!a || !b)
        return (a ? 1 : 0) - (b ? 1 : 0);
    const int r = wcscmp(a, b);
    // Reduces the wcscmp result to -1, 0 or 1.
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int lstrcmpiW(LPCWSTR a, LPCWSTR b) {
    if (!a || !b)
        return (a ? 1 : 0) - (b ? 1 : 0);
    // Upper-case folding puts '_' (0x5F) after 'a' (folded to 0x41), so lstrcmpiW("_", "a") is
    // positive while _wcsicmp gives negative.
    return CompareFolded<UpperOf>(a, b, static_cast<size_t>(-1));
}

LPWSTR CharUpperW(LPWSTR s) {
    // A pointer whose high bits are zero carries a single character, as on Windows.
    if (reinterpret_cast<uintptr_t>(s) <= 0xFFFF)
        return reinterpret_cast<LPWSTR>(
            static_cast<uintptr_t>(UpperOf(static_cast<WCHAR>(reinterpret_cast<uintptr_t>(s)))));
    return _wcsupr(s);
}

LPWSTR CharLowerW(LPWSTR s) {
    // Same single-character form as CharUpperW, mapped with LowerOf.
    if (reinterpret_cast<uintptr_t>(s) <= 0xFFFF)
        return reinterpret_cast<LPWSTR>(
            static_cast<uintptr_t>(LowerOf(static_cast<WCHAR>(reinterpret_cast<uintptr_t>(s)))));
    return _wcslwr(s);
}

LPWSTR CharNextW(LPCWSTR s) {
    if (!s || !*s)
        return const_cast<LPWSTR>(s);
    // s[1] is read only when s[0] is a nonzero high surrogate, so at worst it is the terminator.
    if (IsHighSurrogate(s[0]) && IsLowSurrogate(s[1]))
        return const_cast<LPWSTR>(s + 2);
    return const_cast<LPWSTR>(s + 1);
}

LPWSTR CharPrevW(LPCWSTR start, LPCWSTR s) {
    if (!s || s <= start)
        return const_cast<LPWSTR>(start);
    // s - 1 > start keeps s[-2] inside the string; a low surrogate directly after start steps back
    // by one unit only.
    if (s - 1 > start && IsLowSurrogate(s[-1]) && IsHighSurrogate(s[-2]))
        return const_cast<LPWSTR>(s - 2);
    return const_cast<LPWSTR>(s - 1);
}

size_t wcslen(const WCHAR* s) {
    size_t n = 0;
    while (s[n])
        ++n;
    return n;
}

WCHAR* wcscpy(WCHAR* dst, const WCHAR* src) {
    size_t i = 0;
    for (; src[i]; ++i)
        dst[i] = src[i];
    dst[i] = 0;
    return dst;
}

WCHAR* wcsncpy(WCHAR* dst, const WCHAR* src, size_t n) {
    // As in C: no terminator when src is n characters or longer, zero fill when shorter.
    size_t i = 0;
    for (; i < n && src[i]; ++i)
        dst[i] = src[i];
    // Zero-fills the rest of the n slots when src is shorter than n.
    for (; i < n; ++i)
        dst[i] = 0;
    return dst;
}

WCHAR* wcscat(WCHAR* dst, const WCHAR* src) {
    wcscpy(dst + wcslen(dst), src);
    return dst;
}

WCHAR* wcsncat(WCHAR* dst, const WCHAR* src, size_t n) {
    WCHAR* end = dst + wcslen(dst);
    size_t i = 0;
    for (; i < n && src[i]; ++i)
        end[i] = src[i];
    // A terminator is always written after the copied units, so dst needs room for up to n + 1
    // more units past its current end.
    end[i] = 0;
    return dst;
}

int wcscmp(const WCHAR* a, const WCHAR* b) {
    return wcsncmp(a, b, static_cast<size_t>(-1));
}

int wcsncmp(const WCHAR* a, const WCHAR* b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
        // Equal so far and both at the terminator: the strings are equal even though n is not used
        // up.
        if (!a[i])
            return 0;
    }
    return 0;
}

int _wcsicmp(const WCHAR* a, const WCHAR* b) {
    return CompareFolded<LowerOf>(a, b, static_cast<size_t>(-1));
}

int _wcsnicmp(const WCHAR* a, const WCHAR* b, size_t n) {
    return CompareFolded<LowerOf>(a, b, n);
}

const WCHAR* wcschr(const WCHAR* s, WCHAR c) {
    for (;; ++s) {
        // Checked before the terminator test, so searching for 0 returns a pointer to the
        // terminator.
        if (*s == c)
            return s;
        if (!*s)
            return nullptr;
    }
}

WCHAR* wcschr(WCHAR* s, WCHAR c) {
    return const_cast<WCHAR*>(wcschr(static_cast<const WCHAR*>(s), c));
}

const WCHAR* wcsrchr(const WCHAR* s, WCHAR c) {
    const WCHAR* found = nullptr;
    for (;; ++s) {
        // The last match wins; with c equal to 0 the result is the terminator.
        if (*s == c)
            found = s;
        if (!*s)
            return found;
    }
}

WCHAR* wcsrchr(WCHAR* s, WCHAR c) {
    return const_cast<WCHAR*>(wcsrchr(static_cast<const WCHAR*>(s), c));
}

const WCHAR* wcsstr(const WCHAR* s, const WCHAR* sub) {
    const size_t n = wcslen(sub);
    // An empty needle matches at the start, as in C.
    if (n == 0)
        return s;
    for (; *s; ++s) {
        // A match cannot run past the end of s: s's terminator would differ from the needle's next
        // nonzero unit first.
        if (wcsncmp(s, sub, n) == 0)
            return s;
    }
    return nullptr;
}

WCHAR* wcsstr(WCHAR* s, const WCHAR* sub) {
    return const_cast<WCHAR*>(wcsstr(static_cast<const WCHAR*>(s), sub));
}

WCHAR* _wcsupr(WCHAR* s) {
    for (WCHAR* p = s; *p; ++p)
        *p = UpperOf(*p);
    return s;
}

WCHAR* _wcslwr(WCHAR* s) {
    for (WCHAR* p = s; *p; ++p)
        *p = LowerOf(*p);
    return s;
}

namespace {

// The numeric parsers only ever consume ASCII, so the wide text is narrowed up to the first non-ASCII
// character and handed to the C library; the end pointer maps back one to one.
std::string AsciiPrefix(const WCHAR* s) {
    std::string out;
    for (; *s && *s < 0x80; ++s)
        out += static_cast<char>(*s);
    return out;
}

template <class T, class F> T ParseNumber(const WCHAR* s, WCHAR** end, F parse) {
    const std::string ascii = AsciiPrefix(s);
    char* stop = nullptr;
    // stop - ascii.c_str() counts the characters consumed, each one narrowed from one WCHAR. When
    // nothing parses, stop is the start and *end becomes s.
    const T value = parse(ascii.c_str(), &stop);
    if (end)
        *end = const_cast<WCHAR*>(s + (stop - ascii.c_str()));
    return value;
}

} // namespace

long wcstol(const WCHAR* s, WCHAR** end, int base) {
    // long is 64 bits on this host but 32 on Windows: clamp as the 32-bit function would.
    const long long v =
        ParseNumber<long long>(s, end, [base](const char* p, char** e) { return std::strtoll(p, e, base); });
    // Clamps to the 32-bit range: "99999999999" gives INT32_MAX.
    if (v > INT32_MAX)
        return INT32_MAX;
    if (v < INT32_MIN)
        return INT32_MIN;
    return static_cast<long>(v);
}

unsigned long wcstoul(const WCHAR* s, WCHAR** end, int base) {
    const std::string ascii = AsciiPrefix(s);
    char* stop = nullptr;
    const unsigned long long v = std::strtoull(ascii.c_str(), &stop, base);
    if (end)
        *end = const_cast<WCHAR*>(s + (stop - ascii.c_str()));
    // strtoull negates "-1" into a huge value; the 32-bit function wraps it within 32 bits.
    const char* p = ascii.c_str();
    // Skips the same leading white space strtoull skips, so the sign it saw can be found.
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    const bool negative = *p == '-';
    if (!negative && v > UINT32_MAX)
        return UINT32_MAX;
    if (negative) {
        // Undoes strtoull's negation: "-1" gives ULLONG_MAX, the magnitude is 1 and the result is
        // 0u - 1 = 0xFFFFFFFF. A magnitude above 32 bits yields UINT32_MAX.
        const unsigned long long magnitude = 0 - v;
        if (magnitude > UINT32_MAX)
            return UINT32_MAX;
        return static_cast<uint32_t>(0u - static_cast<uint32_t>(magnitude));
    }
    return static_cast<unsigned long>(v);
}

long long _wcstoi64(const WCHAR* s, WCHAR** end, int base) {
    return ParseNumber<long long>(s, end, [base](const char* p, char** e) { return std::strtoll(p, e, base); });
}

int _wtoi(const WCHAR* s) {
    // wcstol has already clamped to 32 bits, so the narrowing keeps the value. Text like "12ä"
    // gives 12, because parsing stops at the first non-ASCII character.
    return s ? static_cast<int>(wcstol(s, nullptr, 10)) : 0;
}

long long _wtoi64(const WCHAR* s) {
    return s ? _wcstoi64(s, nullptr, 10) : 0;
}

double _wtof(const WCHAR* s) {
    if (!s)
        return 0;
    return ParseNumber<double>(s, nullptr, [](const char* p, char** e) { return std::strtod(p, e); });
}

WCHAR towupper_w(WCHAR c) {
    return UpperOf(c);
}

WCHAR towlower_w(WCHAR c) {
    return LowerOf(c);
}

int iswspace_w(WCHAR c) {
    // Unicode space separators plus tab to carriage return, NEL, NBSP and the ideographic space.
    return c == u' ' || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

int iswdigit_w(WCHAR c) {
    return c >= u'0' && c <= u'9';
}

int iswalpha_w(WCHAR c) {
    if (c < 0x80)
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
    // Any character with a case mapping counts as a letter; the list below adds caseless ones such
    // as ß (0xDF), kana, CJK, Hangul, Hebrew and Arabic.
    if (UpperOf(c) != c || LowerOf(c) != c)
        return 1;
    return c == 0xAA || c == 0xBA || c == 0xDF || (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) ||
           (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0x5D0 && c <= 0x5EA) ||
           (c >= 0x620 && c <= 0x64A);
}

namespace {
constexpr DWORD MB_ERR_INVALID_CHARS = 0x8;
constexpr DWORD WC_ERR_INVALID_CHARS = 0x80;

bool KnownCodePage(UINT codePage) {
    // CP_ACP and CP_OEMCP are both read and written as UTF-8 here, like CP_UTF8; only
    // CP_WINDOWS_1252 takes the code-page tables.
    return codePage == CP_ACP || codePage == CP_OEMCP || codePage == CP_UTF8 || codePage == CP_WINDOWS_1252;
}
} // namespace

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR src, int srcLen, LPWSTR dst, int dstLen) {
    // A length of 0 or below -1, an unknown code page, or a nonzero output size without a buffer
    // is rejected before any work.
    if (!KnownCodePage(codePage) || !src || srcLen == 0 || srcLen < -1 || dstLen < 0 || (dstLen > 0 && !dst)) {
        platform::Fail(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // With -1 the terminator is converted too and counted in the result.
    const size_t n = srcLen == -1 ? std::strlen(src) + 1 : static_cast<size_t>(srcLen);
    bool valid = true;
    // Only Decode clears valid, so MB_ERR_INVALID_CHARS has effect only on the UTF-8 paths.
    const std::u16string wide = codePage == CP_WINDOWS_1252 ? platform::Windows1252ToUtf16(std::string_view(src, n))
                                                            : Decode(std::string_view(src, n), valid, Invalid::Replace);
    if (!valid && (flags & MB_ERR_INVALID_CHARS)) {
        platform::Fail(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    // A zero dstLen asks for the size: "h\xC3\xA9" with -1 gives h, é and the terminator, 3 units.
    if (dstLen == 0)
        return static_cast<int>(wide.size());
    if (wide.size() > static_cast<size_t>(dstLen)) {
        // When the buffer is too small the first dstLen units are still written, but the call
        // fails with 0: "hello" with -1 needs 6 units against 3.
        std::memcpy(dst, wide.data(), static_cast<size_t>(dstLen) * sizeof(WCHAR));
        platform::Fail(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(dst, wide.data(), wide.size() * sizeof(WCHAR));
    return static_cast<int>(wide.size());
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR src, int srcLen, LPSTR dst, int dstLen, LPCSTR defaultChar,
                        LPBOOL usedDefault) {
    if (!KnownCodePage(codePage) || !src || srcLen == 0 || srcLen < -1 || dstLen < 0 || (dstLen > 0 && !dst)) {
        platform::Fail(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // UTF-8 has a character for everything, so a default character makes no sense there (as on Windows).
    if (codePage == CP_UTF8 && (defaultChar || usedDefault)) {
        platform::Fail(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const size_t n = srcLen == -1 ? wcslen(src) + 1 : static_cast<size_t>(srcLen);
    const std::u16string_view view(src, n);
    if (flags & WC_ERR_INVALID_CHARS) {
        for (size_t i = 0; i < n; ++i) {
            // A complete pair is skipped as one character; any other surrogate fails the whole
            // call when WC_ERR_INVALID_CHARS is set.
            if (IsHighSurrogate(view[i]) && i + 1 < n && IsLowSurrogate(view[i + 1])) {
                ++i;
            } else if (IsHighSurrogate(view[i]) || IsLowSurrogate(view[i])) {
                platform::Fail(ERROR_NO_UNICODE_TRANSLATION);
                return 0;
            }
        }
    }
    // Cleared up front, so it stays FALSE on every path that does not substitute.
    if (usedDefault)
        *usedDefault = FALSE;
    std::string narrow;
    if (codePage == CP_WINDOWS_1252) {
        // A character outside the code page becomes the default character, one at a time.
        for (char16_t c : view) {
            std::string one;
            if (!platform::Utf16ToWindows1252(std::u16string_view(&c, 1), one)) {
                one.assign(1, defaultChar ? *defaultChar : '?');
                if (usedDefault)
                    *usedDefault = TRUE;
            }
            narrow += one;
        }
    } else {
        // Without WC_ERR_INVALID_CHARS, lone surrogates reach Utf16ToUtf8 and come out as their
        // own three-byte sequences.
        narrow = platform::Utf16ToUtf8(view);
    }
    if (dstLen == 0)
        return static_cast<int>(narrow.size());
    if (narrow.size() > static_cast<size_t>(dstLen)) {
        // As in MultiByteToWideChar, a short buffer receives the first dstLen bytes and the call
        // returns 0 with ERROR_INSUFFICIENT_BUFFER.
        std::memcpy(dst, narrow.data(), static_cast<size_t>(dstLen));
        platform::Fail(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(dst, narrow.data(), narrow.size());
    return static_cast<int>(narrow.size());
}
