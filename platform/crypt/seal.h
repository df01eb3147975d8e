// Small secrets of the machine's user sealed for keeping in a file: AES-256-GCM (OpenSSL) under a key of the user's
// own.
//
// The key is 32 random bytes in the machine folder ("crypto/seal.key"), made once, whole and with mode 0600 from the
// start (it appears under its name only when it is complete), and never readable by anybody else. A sealed text
// names its form, carries its random nonce and its tag, and is bound to a context that the caller gives again to
// open it: a sealed secret that was changed, or moved to where another context applies, does not open.
//
// What it guards against: a file that holds sealed secrets and is copied, shown or searched apart from the key gives
// nothing away. It does not keep the secrets from somebody who can read the machine folder itself; the machine
// folder's modes do that (platform/base/machine_files.h).
//
// Not a stand-in for anything of Windows (which keeps such secrets with the user's credentials): the layer's own.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::crypt {

// The sealed text (printable, without tabs or line ends); none when the key cannot be read or made.
std::optional<std::string> Seal(std::string_view secret, std::string_view context);
// The secret; none when `sealed` is not a sealed text, was changed, belongs to another context or another key.
std::optional<std::string> Unseal(std::string_view sealed, std::string_view context);

} // namespace platform::crypt
