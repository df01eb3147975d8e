// UTF-8 one code point at a time: the encoder and decoder under the layer's string conversions, the text layout and
// the resource compiler (which takes the layer's headers only, so the two are written here in full).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Appends the UTF-8 bytes of the code point `c` (at most U+10FFFF). A surrogate is written as its own three-byte
// sequence (WTF-8), so that a lone one survives the round trip.
inline void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Decodes one sequence at s[i] (i < s.size()): returns the code point and moves i past it. Bytes that are not a
// well-formed sequence (a stray continuation byte, an overlong or truncated sequence, a value above U+10FFFF) give
// U+FFFD, turn `valid` false and move i one byte only, so that what follows is decoded on its own. A surrogate
// written on its own (WTF-8) decodes as itself.
inline char32_t DecodeUtf8(std::string_view s, size_t& i, bool& valid) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int extra = 0;
    char32_t c = 0;
    char32_t minimum = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        extra = 1;
        c = b0 & 0x1F;
        minimum = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        extra = 2;
        c = b0 & 0x0F;
        minimum = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        extra = 3;
        c = b0 & 0x07;
        minimum = 0x10000;
    } else {
        ++i;
        valid = false;
        return 0xFFFD;
    }
    size_t j = i + 1;
    for (int k = 0; k < extra; ++k, ++j) {
        if (j >= s.size() || (static_cast<unsigned char>(s[j]) & 0xC0) != 0x80) {
            // A truncated sequence stands for its lead byte only; what follows is decoded on its own.
            ++i;
            valid = false;
            return 0xFFFD;
        }
        c = (c << 6) | (static_cast<unsigned char>(s[j]) & 0x3F);
    }
    if (c < minimum || c > 0x10FFFF) {
        ++i;
        valid = false;
        return 0xFFFD;
    }
    i = j;
    return c;
}

} // namespace platform
