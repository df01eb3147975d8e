// The passwords of share connections: a real server's session password while a connection to the server lasts
// ("net/sessions"), and a remembered connection's password until the connection is forgotten ("net/remembered"), so
// that it comes back at the next log-on. Private to the net folder.
//
// Both files are the user's own (0600 in the folder "net", 0700), and neither holds a password in plain text. A
// remembered connection's password is kept by the desktop's Secret Service where one runs (the file then says only
// that it is kept there); elsewhere, and for the sessions' passwords, the file holds it sealed under the user's key
// (platform/crypt/seal.h). A file written by an older version, with its passwords in plain text, is still read,
// and written again in the new form the first time it is read.
//
// Callers hold the net folder's state lock: every change reads, changes and writes a whole file.
#pragma once

#include <optional>
#include <string>

namespace platform::net::secrets {

enum class Kind { Session, Remembered };

struct Secret {
    std::u16string key; // the server (sessions) or the letter (remembered)
    std::u16string user;
    std::u16string password;
};

// Keeps the password of `secret.key` in place of the one kept before; false when it could not be kept safely (it
// is then not kept at all).
bool Put(Kind kind, const Secret& secret);
// Forgets the password of `key` (names compare without regard to case).
void Drop(Kind kind, const std::u16string& key);
// The password of `key`; none when none is kept or it can no longer be read.
std::optional<Secret> Find(Kind kind, const std::u16string& key);

} // namespace platform::net::secrets
