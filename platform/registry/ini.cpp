/*
 * Implements the private-profile (INI file) functions over host files. Every call loads the whole
 * file through HostFile and ReadWhole. Split turns it into Lines that keep their raw bytes beside
 * decoded text. Parse then reads each line's meaning on demand, so sections and keys are found
 * case-insensitively, first match first. Writes hold the machine-wide WriterLock from load to
 * write, edit the line list, and let Join re-encode only the changed lines before the whole
 * content goes to WriteWholeFile. The encoding, taken from the BOM, and the line end, taken from
 * the first line that has one, carry through to the written file.
 */
#include "platform/registry/ini.h"

#include "platform/base/errors.h"
#include "platform/base/machine.h"
#include "platform/base/machine_files.h"
#include "platform/base/strings.h"
#include "platform/fs/paths.h"
#include "platform/fs/wholefile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

// Ansi means no BOM was seen; Encode writes Ansi and Utf8Bom text alike as UTF-8, and the two
// differ only in whether Join puts a BOM in front.
enum class Encoding { Ansi, Utf8Bom, Utf16 };

constexpr char kUtf8Bom[] = "\xEF\xBB\xBF";
constexpr char kUtf16Bom[] = "\xFF\xFE";

// One line of the file: its original bytes (end of line excluded) and its text. A line the write changes or adds
// is encoded again from its text; every other line is written back byte for byte.
struct Line {
    std::string raw;
    std::u16string text;
    // False only for a file's final line when the file ends without a newline.
    bool hasEnd = true;
    // Set by NewLine or an in-place edit; Join then re-encodes the text and ends it with the
    // file's lineEnd.
    bool changed = false;
};

struct IniText {
    Encoding encoding = Encoding::Ansi;
    // CRLF for a new or empty file; Split replaces it with the end of the first line that has one.
    std::u16string lineEnd = u"\r\n";
    std::vector<Line> lines;
};

bool IsBlank(char16_t c) {
    return c == u' ' || c == u'\t';
}

// Besides spaces and tabs, a trailing CR is removed, so u"  a=b \r" becomes u"a=b".
std::u16string Trim(std::u16string_view text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && IsBlank(text[begin]))
        ++begin;
    while (end > begin && (IsBlank(text[end - 1]) || text[end - 1] == u'\r'))
        --end;
    return std::u16string(text.substr(begin, end - begin));
}

// What a line is to the profile functions.
struct Parsed {
    enum Kind { Blank, Comment, Section, Key } kind = Blank;
    std::u16string name;
    std::u16string value;
};

// Works on the trimmed text. A ';' at the start makes a comment and a '[' at the start makes a
// section. Anything else is a key, whose name is the whole line when there is no '='.
Parsed Parse(const std::u16string& line) {
    Parsed parsed;
    const std::u16string text = Trim(line);
    if (text.empty())
        return parsed;
    if (text[0] == u';') {
        parsed.kind = Parsed::Comment;
        return parsed;
    }
    if (text[0] == u'[') {
        parsed.kind = Parsed::Section;
        const size_t close = text.find(u']');
        // From index 1 up to the ']': for "[ A ]" close is 4, so substr(1, 3) is " A ", trimmed to
        // "A". Text after ']' is ignored, and a missing ']' takes the rest of the line.
        parsed.name = Trim(std::u16string_view(text).substr(1, close == std::u16string::npos ? close : close - 1));
        return parsed;
    }
    parsed.kind = Parsed::Key;
    const size_t equals = text.find(u'=');
    if (equals == std::u16string::npos) {
        parsed.name = text;
        return parsed;
    }
    parsed.name = Trim(std::u16string_view(text).substr(0, equals));
    std::u16string value = Trim(std::u16string_view(text).substr(equals + 1));
    // One matching pair of outer quotes is removed: 'abc' gives abc, while "abc' is kept as it is.
    if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    parsed.value = std::move(value);
    return parsed;
}

// UTF-16 output is little-endian, low byte first, with no BOM; Join adds the BOM itself.
std::string Encode(const std::u16string& text, Encoding encoding) {
    if (encoding != Encoding::Utf16)
        return platform::Utf16ToUtf8(text);
    std::string bytes;
    bytes.reserve(text.size() * 2);
    for (char16_t c : text) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    return bytes;
}

// An odd trailing byte is dropped, because the unit count is the byte count divided by two.
std::u16string DecodeUtf16(std::string_view bytes) {
    std::u16string text(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                        (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    return text;
}

// Input that ends with a newline produces no empty last line, because the loop stops once rest is
// empty; an empty file gives no lines at all.
IniText Split(const std::string& content) {
    IniText ini;
    std::string_view rest(content);
    size_t unit = 1;
    if (rest.substr(0, 2) == std::string_view(kUtf16Bom, 2)) {
        ini.encoding = Encoding::Utf16;
        rest.remove_prefix(2);
        unit = 2;
    } else if (rest.substr(0, 3) == std::string_view(kUtf8Bom, 3)) {
        ini.encoding = Encoding::Utf8Bom;
        rest.remove_prefix(3);
    }
    bool endSeen = false;
    while (!rest.empty()) {
        size_t end = 0;
        bool found = false;
        // Stepping by whole code units keeps the search aligned. A 0x0A high byte, as in U+0A41
        // (bytes 41 0A), sits at an odd offset and is never taken for a newline.
        for (; end + unit <= rest.size(); end += unit) {
            if (rest[end] == '\n' && (unit == 1 || rest[end + 1] == '\0')) {
                found = true;
                break;
            }
        }
        Line line;
        line.raw = std::string(found ? rest.substr(0, end) : rest);
        line.hasEnd = found;
        std::u16string text = unit == 2 ? DecodeUtf16(line.raw) : platform::Utf8ToUtf16(line.raw);
        // The CR leaves only the text; raw keeps it, so an untouched CRLF line is written back
        // exactly.
        const bool crlf = !text.empty() && text.back() == u'\r';
        if (crlf)
            text.pop_back();
        if (found && !endSeen) {
            ini.lineEnd = crlf ? u"\r\n" : u"\n";
            endSeen = true;
        }
        line.text = std::move(text);
        ini.lines.push_back(std::move(line));
        rest.remove_prefix(found ? end + unit : rest.size());
    }
    return ini;
}

// An unchanged line's raw bytes still hold any CR, so appending "\n" restores its original end.
std::string Join(const IniText& ini) {
    std::string content;
    if (ini.encoding == Encoding::Utf16)
        content.append(kUtf16Bom, 2);
    else if (ini.encoding == Encoding::Utf8Bom)
        content.append(kUtf8Bom, 3);
    const std::string lineEnd = Encode(ini.lineEnd, ini.encoding);
    for (size_t i = 0; i < ini.lines.size(); ++i) {
        const Line& line = ini.lines[i];
        if (line.changed) {
            content += Encode(line.text, ini.encoding);
            content += lineEnd;
            continue;
        }
        content += line.raw;
        // The file's last line may lack an end; it gets one when lines now follow it.
        if (line.hasEnd || i + 1 < ini.lines.size())
            content += line.hasEnd ? Encode(u"\n", ini.encoding) : lineEnd;
    }
    return content;
}

// A null or empty name is ERROR_INVALID_PARAMETER and a path that names anything other than a file
// is ERROR_ACCESS_DENIED. Load reports every failure here through GetLastError().
std::optional<std::string> HostFile(LPCWSTR fileName) {
    if (!fileName || !*fileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return std::nullopt;
    }
    auto host = platform::fs::ToHost(fileName);
    if (!host)
        return std::nullopt;
    if (host->kind != platform::fs::PathKind::File) {
        SetLastError(ERROR_ACCESS_DENIED);
        return std::nullopt;
    }
    return host->path;
}

// Reads the whole file. A missing file is ERROR_FILE_NOT_FOUND (ERROR_PATH_NOT_FOUND without its folder).
DWORD ReadWhole(const std::string& path, std::string& content) {
    // Reads until end of file and retries reads cut short by signals; on a read error, content
    // keeps whatever arrived before it.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return platform::Win32ErrorFromErrno(errno);
    content.clear();
    char buffer[16384];
    DWORD error = ERROR_SUCCESS;
    while (true) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            error = platform::Win32ErrorFromErrno(errno);
            break;
        }
        if (got == 0)
            break;
        content.append(buffer, static_cast<size_t>(got));
    }
    close(fd);
    return error;
}

DWORD Load(LPCWSTR fileName, IniText& ini, std::string* hostPath = nullptr) {
    auto path = HostFile(fileName);
    if (!path)
        return GetLastError();
    // Filled before the read, so a caller still gets the path when the file is missing.
    // WritePrivateProfileStringW relies on this to create the file.
    if (hostPath)
        *hostPath = *path;
    std::string content;
    if (DWORD error = ReadWhole(*path, content))
        return error;
    ini = Split(content);
    return ERROR_SUCCESS;
}

// Serialises writers of every process of the machine: each write reads, changes and replaces the whole file.
class WriterLock {
public:
    // Blocks in flock until no other writer holds the lock. If the lock file cannot be opened, the
    // write goes ahead without the lock.
    WriterLock() {
        // The user's own, as every file of the machine folder: nobody else can take it and stall the writers.
        m_fd = platform::machine::OpenPrivateFile(platform::machine::PathOf("ini.lock"), O_RDWR | O_CREAT);
        if (m_fd >= 0) {
            while (flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    ~WriterLock() {
        if (m_fd >= 0)
            close(m_fd); // releases the lock
    }
    WriterLock(const WriterLock&) = delete;
    WriterLock& operator=(const WriterLock&) = delete;

private:
    int m_fd = -1;
};

// Index of the first section with this name, or npos.
size_t FindSection(const IniText& ini, std::u16string_view section) {
    for (size_t i = 0; i < ini.lines.size(); ++i) {
        const Parsed parsed = Parse(ini.lines[i].text);
        if (parsed.kind == Parsed::Section && platform::EqualsNoCase(parsed.name, section))
            return i;
    }
    return std::u16string::npos;
}

// One past the section's last line: the next section's header or the end of the file.
size_t SectionEnd(const IniText& ini, size_t header) {
    size_t i = header + 1;
    while (i < ini.lines.size() && Parse(ini.lines[i].text).kind != Parsed::Section)
        ++i;
    return i;
}

// Searches only between the header and SectionEnd, so a key outside the first matching section is
// not found.
size_t FindKey(const IniText& ini, size_t header, std::u16string_view key) {
    const size_t end = SectionEnd(ini, header);
    for (size_t i = header + 1; i < end; ++i) {
        const Parsed parsed = Parse(ini.lines[i].text);
        if (parsed.kind == Parsed::Key && platform::EqualsNoCase(parsed.name, key))
            return i;
    }
    return std::u16string::npos;
}

Line NewLine(std::u16string text) {
    Line line;
    line.text = std::move(text);
    line.changed = true;
    return line;
}

// Copies a list of names, each ending with a zero, then one more zero; truncation keeps two zeros at the end.
DWORD CopyList(const std::vector<std::u16string>& names, LPWSTR buffer, DWORD size) {
    std::u16string list;
    for (const auto& name : names) {
        list += name;
        list.push_back(u'\0');
    }
    if (size == 0)
        return 0;
    if (list.size() + 1 <= size) {
        std::copy(list.begin(), list.end(), buffer);
        buffer[list.size()] = u'\0';
        // An empty list still writes two zeros when there is room, so a caller sees an empty
        // double-zero list.
        if (list.empty() && size >= 2)
            buffer[1] = u'\0';
        return static_cast<DWORD>(list.size());
    }
    if (size < 2) {
        buffer[0] = u'\0';
        return 0;
    }
    std::copy(list.begin(), list.begin() + (size - 2), buffer);
    buffer[size - 2] = u'\0';
    buffer[size - 1] = u'\0';
    SetLastError(ERROR_MORE_DATA);
    return size - 2;
}

// For "hello" with size 3 the buffer gets "he\0", 2 is returned and ERROR_MORE_DATA is set. A size
// of 0 leaves the buffer untouched.
DWORD CopyValue(const std::u16string& value, LPWSTR buffer, DWORD size) {
    if (size == 0)
        return 0;
    if (value.size() < size) {
        std::copy(value.begin(), value.end(), buffer);
        buffer[value.size()] = u'\0';
        return static_cast<DWORD>(value.size());
    }
    std::copy(value.begin(), value.begin() + (size - 1), buffer);
    buffer[size - 1] = u'\0';
    SetLastError(ERROR_MORE_DATA);
    return size - 1;
}

// The value of section/key, or nothing; sets the last error when the file cannot be read.
std::optional<std::u16string> Lookup(LPCWSTR section, LPCWSTR key, LPCWSTR fileName) {
    IniText ini;
    if (DWORD error = Load(fileName, ini)) {
        SetLastError(error);
        return std::nullopt;
    }
    const size_t header = FindSection(ini, section);
    if (header == std::u16string::npos)
        return std::nullopt;
    const size_t line = FindKey(ini, header, key);
    if (line == std::u16string::npos)
        return std::nullopt;
    return Parse(ini.lines[line].text).value;
}

} // namespace

DWORD GetPrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR defaultValue, LPWSTR buffer, DWORD size,
                               LPCWSTR fileName) {
    if (!buffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // A null section lists all section names and a null key lists the keys of the first matching
    // section. A failed load sets the last error but still returns an empty double-zero list.
    if (!section || !key) {
        std::vector<std::u16string> names;
        IniText ini;
        if (DWORD error = Load(fileName, ini)) {
            SetLastError(error);
        } else if (!section) {
            for (const auto& line : ini.lines) {
                Parsed parsed = Parse(line.text);
                if (parsed.kind == Parsed::Section)
                    names.push_back(std::move(parsed.name));
            }
        } else if (const size_t header = FindSection(ini, section); header != std::u16string::npos) {
            const size_t end = SectionEnd(ini, header);
            for (size_t i = header + 1; i < end; ++i) {
                Parsed parsed = Parse(ini.lines[i].text);
                if (parsed.kind == Parsed::Key)
                    names.push_back(std::move(parsed.name));
            }
        }
        return CopyList(names, buffer, size);
    }
    if (auto value = Lookup(section, key, fileName))
        return CopyValue(*value, buffer, size);
    // A null default acts as empty; trailing spaces are removed before copying, but leading ones
    // stay.
    std::u16string fallback = defaultValue ? std::u16string(defaultValue) : std::u16string();
    while (!fallback.empty() && fallback.back() == u' ')
        fallback.pop_back();
    return CopyValue(fallback, buffer, size);
}

UINT GetPrivateProfileIntW(LPCWSTR section, LPCWSTR key, INT defaultValue, LPCWSTR fileName) {
    if (!section || !key)
        return static_cast<UINT>(defaultValue);
    auto value = Lookup(section, key, fileName);
    if (!value)
        return static_cast<UINT>(defaultValue);
    // An optional sign, then decimal digits up to the first non-digit. "12ab" gives 12, and "abc"
    // gives 0 rather than the default. The uint32 arithmetic wraps, so "-5" returns 4294967291.
    size_t i = 0;
    bool negative = false;
    if (i < value->size() && ((*value)[i] == u'-' || (*value)[i] == u'+'))
        negative = (*value)[i++] == u'-';
    uint32_t number = 0;
    for (; i < value->size() && (*value)[i] >= u'0' && (*value)[i] <= u'9'; ++i)
        number = number * 10 + static_cast<uint32_t>((*value)[i] - u'0');
    return negative ? 0u - number : number;
}

BOOL WritePrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR value, LPCWSTR fileName) {
    if (!section) {
        // With everything null Windows flushes its cache; there is none here.
        if (!key && !value)
            return TRUE;
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    WriterLock lock;
    IniText ini;
    std::string path;
    DWORD error = Load(fileName, ini, &path);
    // A non-empty path shows the name resolved and only the open failed with file-not-found, so
    // the file may be created. A missing folder arrives as another error and fails.
    if (error == ERROR_FILE_NOT_FOUND && !path.empty()) {
        // Deleting from a file that does not exist changes nothing.
        if (!key || !value)
            return TRUE;
        ini = IniText();
    } else if (error) {
        SetLastError(error);
        return FALSE;
    }

    const size_t header = FindSection(ini, section);
    if (!key) {
        if (header == std::u16string::npos)
            return TRUE;
        // Removes the header and every line up to the next header, blank and comment lines
        // included.
        ini.lines.erase(ini.lines.begin() + static_cast<ptrdiff_t>(header),
                        ini.lines.begin() + static_cast<ptrdiff_t>(SectionEnd(ini, header)));
    } else if (!value) {
        const size_t line = header == std::u16string::npos ? header : FindKey(ini, header, key);
        if (line == std::u16string::npos)
            return TRUE;
        ini.lines.erase(ini.lines.begin() + static_cast<ptrdiff_t>(line));
    } else if (header == std::u16string::npos) {
        // A blank line separates the new section from a last line that has text in it.
        if (!ini.lines.empty() && !Trim(ini.lines.back().text).empty())
            ini.lines.push_back(NewLine(u""));
        ini.lines.push_back(NewLine(u"[" + std::u16string(section) + u"]"));
        ini.lines.push_back(NewLine(std::u16string(key) + u"=" + value));
    } else if (const size_t line = FindKey(ini, header, key); line != std::u16string::npos) {
        // The key keeps the spelling it has in the file.
        Line& existing = ini.lines[line];
        existing.text = Parse(existing.text).name + u"=" + value;
        existing.changed = true;
    } else {
        // A new key goes after the section's last non-blank line.
        size_t at = SectionEnd(ini, header);
        // For [S], a=1, blank, [T], SectionEnd is 3; the blank at 2 moves it back to 2. The new
        // key lands after a=1 and the blank stays before [T].
        while (at > header + 1 && Trim(ini.lines[at - 1].text).empty())
            --at;
        ini.lines.insert(ini.lines.begin() + static_cast<ptrdiff_t>(at), NewLine(std::u16string(key) + u"=" + value));
    }

    // The lock is still held here, so no other writer's change can fall between this call's read
    // and its write.
    if ((error = platform::fs::WriteWholeFile(path, Join(ini)))) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}
