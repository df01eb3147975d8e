// The desktop's Secret Service (the freedesktop.org interface that GNOME Keyring, KWallet and KeePassXC offer),
// through libsecret: where one runs, the desktop's programs keep their passwords there, and so can the layer.
//
// Items are told apart by the machine folder they belong to, a kind and a key (attributes of the schema
// "winlayer.Secret"), and kept in the user's default collection. Nothing here asks the user anything: a collection
// that is locked counts as no place to keep a secret, and a locked item as none, so that a program without a desktop
// to show a prompt on never waits for one.
//
// Not a stand-in for anything of Windows (which keeps such secrets with the user's credentials): the layer's own.
#pragma once

#include <optional>
#include <string>

namespace platform::crypt::secret_service {

// Whether a Secret Service runs for this session now: the session bus is named (DBUS_SESSION_BUS_ADDRESS) and a
// service owns the service's name on it. Asking starts no service.
bool Available();

// Keeps `secret` as the item of `kind` and `key`, in place of one kept before; false when it could not be kept.
bool Store(const std::string& kind, const std::string& key, const std::string& label, const std::string& secret);
// The secret of the item; none when there is no such item, it is locked, or no service answers.
std::optional<std::string> Lookup(const std::string& kind, const std::string& key);
// Forgets the item; true also when there was none.
bool Clear(const std::string& kind, const std::string& key);

} // namespace platform::crypt::secret_service
