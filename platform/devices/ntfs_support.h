// Private: what the NTFS front end takes from the rest of the layer, behind declarations free of the layer's
// Windows types, which libntfs-3g's own headers define differently.
#pragma once

#include <string>
#include <string_view>

namespace platform::devices::ntfs {

// A host name's characters as the layer reads them (a byte that is not UTF-8 as the lone surrogate U+DC80-U+DCFF
// standing for it), and back.
std::u16string NameFromHost(std::string_view host);
std::string NameToHost(std::u16string_view name);
// Writes a private file of the machine folder whole; its host path, or nothing when it could not be written.
std::string WriteMachineFile(const std::string& name, std::string_view content);

} // namespace platform::devices::ntfs
