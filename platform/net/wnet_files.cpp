/*
 * Stores the net folder's files as lines of tab-separated fields, with '%', tab, CR and LF in a
 * field written as "%XX" so they cannot split fields or lines. ReadRecords splits a whole file but
 * leaves each field escaped, so callers Unescape it.
 */
#include "platform/net/wnet_files.h"

#include "platform/base/machine.h"
#include "platform/base/machine_files.h"
#include "platform/base/strings.h"

#include <cstdio>
#include <cstdlib>

namespace platform::net::files {

// Escapes bytes of the UTF-8 form, so "a\tb" becomes "a%09b" and any other character stays as it
// is.
std::string Escape(const std::u16string& text) {
    std::string out;
    for (char c : platform::Utf16ToUtf8(text)) {
        if (c == '%' || c == '\t' || c == '\n' || c == '\r') {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", static_cast<unsigned char>(c));
            out += buf;
        } else {
            out += c;
        }
    }
    return out;
}

std::u16string Unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A '%' needs two following characters; otherwise, as in a text ending in "%0", it is
        // copied unchanged.
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return platform::Utf8ToUtf16(out);
}

std::vector<std::vector<std::string>> ReadRecords(const std::string& path) {
    std::vector<std::vector<std::string>> records;
    FILE* f = std::fopen(path.c_str(), "rbe");
    if (!f)
        return records;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    std::fclose(f);
    size_t start = 0;
    // A final line end adds no empty record because start then equals the size; a blank line
    // inside the file gives one empty field.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::vector<std::string> fields;
        size_t field = start;
        while (true) {
            const size_t tab = text.find('\t', field);
            if (tab == std::string::npos || tab > end) {
                fields.push_back(text.substr(field, end - field));
                break;
            }
            fields.push_back(text.substr(field, tab - field));
            field = tab + 1;
        }
        records.push_back(std::move(fields));
        start = end + 1;
    }
    return records;
}

std::string NetFolder() {
    const std::string folder = platform::machine::PathOf("net");
    // Runs on every call, so the folder is made again if it was removed.
    platform::machine::MakePrivateFolder(folder);
    return folder;
}

} // namespace platform::net::files
