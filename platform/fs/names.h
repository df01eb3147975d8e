// Private: the Windows names of host file names, in one place.
//
// A host name is bytes; its Windows name is their UTF-16 reading (platform::Utf8ToUtf16: a byte that is not
// UTF-8 reads as the lone surrogate U+DC80-U+DCFF standing for it), except that a backslash, which a Windows
// name cannot hold since it separates names, reads as U+F05C, the private-use character that Windows programs
// sharing folders with Linux give it; a name that holds U+F05C itself reads with its three bytes as surrogates.
// So every host name has a Windows name that leads back to it byte for byte, and two host names never share one.
#pragma once

#include "platform/base/types.h"

#include <optional>
#include <string>
#include <string_view>

namespace platform::fs::detail {

// The Windows name of one host name (no '/').
std::u16string WindowsName(std::string_view hostName);
// The host name a Windows name stands for; nothing when no host name has it as its Windows name (lone
// surrogates that do not stand for bytes of a host name), which callers report as ERROR_INVALID_NAME.
std::optional<std::string> HostName(std::u16string_view windowsName);
// The Windows form of a relative host path: each name's Windows name, joined with backslashes.
std::u16string WindowsRelativePath(std::string_view hostPath);

} // namespace platform::fs::detail
