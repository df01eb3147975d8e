// The share connections' files in the machine folder ("net"): records of tab-separated fields, one per line, each
// field escaped so that it holds no tab or line end. Private to the net folder.
#pragma once

#include <string>
#include <vector>

namespace platform::net::files {

// The folder "net" of the machine folder, made (0700) when missing.
std::string NetFolder();

// A field's text, with '%', tabs and line ends escaped as "%XX".
std::string Escape(const std::u16string& text);
std::u16string Unescape(const std::string& text);

// The records of a file, each a list of its fields as they are written (escaped); none for a missing file.
std::vector<std::vector<std::string>> ReadRecords(const std::string& path);

} // namespace platform::net::files
