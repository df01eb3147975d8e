/*
 * Implements the NTFS front end's name conversions by passing them to the layer's UTF-8/UTF-16
 * helpers, and writes whole files into the machine folder.
 */
#include "platform/devices/ntfs_support.h"

#include "platform/base/errors.h"
#include "platform/base/machine.h"
#include "platform/base/strings.h"
#include "platform/fs/wholefile.h"

namespace platform::devices::ntfs {

std::u16string NameFromHost(std::string_view host) {
    return platform::Utf8ToUtf16(host);
}

std::string NameToHost(std::u16string_view name) {
    return platform::Utf16ToUtf8(name);
}

std::string WriteMachineFile(const std::string& name, std::string_view content) {
    std::string path = platform::machine::PathOf(name);
    // Any status other than ERROR_SUCCESS gives an empty string, so callers check for an empty
    // path instead of an error code.
    if (platform::fs::WriteWholeFile(path, content, 0) != ERROR_SUCCESS)
        return {};
    return path;
}

} // namespace platform::devices::ntfs
