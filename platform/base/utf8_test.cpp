/*
 * Runs DecodeUtf8 over a table of well-formed and malformed sequences, checking the code point,
 * where decoding resumes and the validity flag. It then checks that a flag already false stays
 * false and that decoding picks up again after a truncated sequence. Last, it encodes each
 * length's boundary values with AppendUtf8 after a prefix byte and decodes them back.
 */
#include "platform/base/utf8.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// What one DecodeUtf8 call leaves behind: the value, the index after it and the flag.
struct Decoded {
    char32_t c;
    size_t next; // where the decoder goes on
    bool valid;
};

// The flag starts true, so a false result comes from this call alone.
Decoded DecodeAt(std::string_view s, size_t i = 0) {
    bool valid = true;
    const char32_t c = platform::DecodeUtf8(s, i, valid);
    return {c, i, valid};
}

TEST(Utf8, DecodesOneSequenceAndStepsOverBytesThatAreNone) {
    const struct {
        const char* name;
        std::string_view bytes;
        char32_t c;
        size_t next;
        bool valid;
    } cases[] = {
        {"ascii", "A!", U'A', 1, true},
        {"nul", std::string_view("\0x", 2), 0, 1, true},
        {"two bytes, lowest", "\xC2\x80", 0x80, 2, true},
        {"two bytes, highest", "\xDF\xBF", 0x7FF, 2, true},
        {"three bytes, lowest", "\xE0\xA0\x80", 0x800, 3, true},
        {"three bytes, euro", "\xE2\x82\xAC", 0x20AC, 3, true},
        {"three bytes, highest", "\xEF\xBF\xBF", 0xFFFF, 3, true},
        {"four bytes, lowest", "\xF0\x90\x80\x80", 0x10000, 4, true},
        {"four bytes, highest", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},
        // A surrogate written on its own comes back as itself, so that lone surrogates of a name survive.
        {"high surrogate alone", "\xED\xA0\x80", 0xD800, 3, true},
        {"low surrogate alone", "\xED\xBF\xBF", 0xDFFF, 3, true},
        {"overlong two bytes (C0)", "\xC0\x80", 0xFFFD, 1, false},
        {"overlong two bytes (C1)", "\xC1\xBF", 0xFFFD, 1, false},
        {"overlong three bytes", "\xE0\x9F\xBF", 0xFFFD, 1, false},
        {"overlong four bytes", "\xF0\x8F\xBF\xBF", 0xFFFD, 1, false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", 0xFFFD, 1, false},
        {"lead byte above F4", "\xF5\x80\x80\x80", 0xFFFD, 1, false},
        {"lead byte FF", "\xFF", 0xFFFD, 1, false},
        {"stray continuation byte", "\x80\x41", 0xFFFD, 1, false},
        {"truncated at the end", "\xE2\x82", 0xFFFD, 1, false},
        {"truncated by a new character", "\xE2\x82\x41", 0xFFFD, 1, false},
        {"four bytes cut after three", "\xF0\x9F\x98", 0xFFFD, 1, false},
        {"lead byte after a lead byte", "\xC3\xC3\xA9", 0xFFFD, 1, false},
    };
    // Every malformed case must advance exactly one byte. For example, E0 9F BF builds (0x1F << 6)
    // | 0x3F = 0x7FF, below the three-byte minimum 0x800, so it is overlong; F4 90 80 80 builds
    // 0x110000, above U+10FFFF.
    for (const auto& c : cases) {
        const Decoded d = DecodeAt(c.bytes);
        EXPECT_EQ(d.c, c.c) << c.name;
        EXPECT_EQ(d.next, c.next) << c.name;
        EXPECT_EQ(d.valid, c.valid) << c.name;
    }
}

TEST(Utf8, DecodesFromTheMiddleAndKeepsAnEarlierFault) {
    const std::string_view s = "a\xC3\xA9z";
    bool valid = false; // a fault seen before stays seen
    size_t i = 1;
    // From index 1, past 'a', C3 A9 gives (0x03 << 6) | 0x29 = 0xE9, and i moves to 3; the decoder
    // only ever turns the flag false.
    EXPECT_EQ(platform::DecodeUtf8(s, i, valid), U'\u00E9');
    EXPECT_EQ(i, 3u);
    EXPECT_FALSE(valid);
    // After a truncated sequence the next character is read on its own.
    const std::string_view cut = "\xE2\x82z";
    i = 0;
    valid = true;
    std::vector<char32_t> read;
    // E2 82 is cut short by 'z', so E2, then the lone continuation byte 82, each give U+FFFD one
    // byte at a time before 'z' decodes normally.
    while (i < cut.size())
        read.push_back(platform::DecodeUtf8(cut, i, valid));
    EXPECT_EQ(read, (std::vector<char32_t>{0xFFFD, 0xFFFD, U'z'}));
    EXPECT_FALSE(valid);
}

TEST(Utf8, EncodesEachLengthAtItsBoundsAndDecodesBack) {
    const struct {
        char32_t c;
        std::string_view bytes;
    } cases[] = {
        {0x00, std::string_view("\0", 1)},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0xD800, "\xED\xA0\x80"},
        {0xDFFF, "\xED\xBF\xBF"},
        {0xFFFD, "\xEF\xBF\xBD"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x1F600, "\xF0\x9F\x98\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
    };
    // The leading 'x' shows that AppendUtf8 appends. For example, 0x1F600 gives F0, then 0x1F |
    // 0x80 = 9F, 0x18 | 0x80 = 98, 0x00 | 0x80 = 80.
    for (const auto& c : cases) {
        std::string out = "x";
        platform::AppendUtf8(out, c.c);
        EXPECT_EQ(out, "x" + std::string(c.bytes)) << std::hex << static_cast<unsigned>(c.c);
        const Decoded d = DecodeAt(out, 1);
        EXPECT_EQ(d.c, c.c);
        EXPECT_EQ(d.next, out.size());
        EXPECT_TRUE(d.valid);
    }
}

} // namespace
