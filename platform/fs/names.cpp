#include "platform/fs/names.h"

#include "platform/base/strings.h"

#include <algorithm>

namespace platform::fs::detail {

namespace {

constexpr char16_t kBackslash = 0xF05C;
constexpr std::string_view kBackslashBytes = "\xEF\x81\x9C"; // U+F05C in UTF-8

bool PlainAscii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80 && c != '\\'; });
}

} // namespace

std::u16string WindowsName(std::string_view hostName) {
    if (PlainAscii(hostName))
        return std::u16string(hostName.begin(), hostName.end());
    std::u16string text = platform::Utf8ToUtf16(hostName);
    if (text.find(kBackslash) != std::u16string::npos) {
        // The host's own U+F05C goes as its bytes, so that it is not taken for a backslash on the way back; lone
        // high surrogates before it go as their bytes too, since they would pair up with those.
        std::u16string escaped;
        escaped.reserve(text.size() + 6);
        const auto appendBytes = [&](std::string_view bytes) {
            for (char b : bytes)
                escaped += static_cast<char16_t>(0xDC00 + static_cast<unsigned char>(b));
        };
        for (char16_t c : text) {
            if (c != kBackslash) {
                escaped += c;
                continue;
            }
            size_t highs = escaped.size();
            while (highs > 0 && escaped[highs - 1] >= 0xD800 && escaped[highs - 1] <= 0xDBFF)
                --highs;
            const std::u16string lone = escaped.substr(highs);
            escaped.resize(highs);
            for (char16_t h : lone)
                appendBytes(platform::Utf16ToUtf8(std::u16string_view(&h, 1)));
            appendBytes(kBackslashBytes);
        }
        text = std::move(escaped);
    }
    std::replace(text.begin(), text.end(), u'\\', kBackslash);
    return text;
}

std::optional<std::string> HostName(std::u16string_view windowsName) {
    if (std::all_of(windowsName.begin(), windowsName.end(), [](char16_t c) { return c < 0x80 && c != u'\\'; }))
        return std::string(windowsName.begin(), windowsName.end());
    std::u16string text(windowsName);
    std::replace(text.begin(), text.end(), kBackslash, u'\\');
    std::string host = platform::Utf16ToUtf8(text);
    // Only a name that leads back to itself is a host name's: anything else would name another file.
    if (WindowsName(host) != windowsName)
        return std::nullopt;
    return host;
}

std::u16string WindowsRelativePath(std::string_view hostPath) {
    std::u16string out;
    size_t start = 0;
    while (start <= hostPath.size()) {
        const size_t slash = hostPath.find('/', start);
        const std::string_view name = hostPath.substr(start, slash == std::string_view::npos ? slash : slash - start);
        if (start != 0)
            out += u'\\';
        out += WindowsName(name);
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }
    return out;
}

} // namespace platform::fs::detail
