// The machine folder's files and folders are its user's own.
//
// Everything below the machine folder (and the folder itself) is made for its user alone, whatever the umask:
// folders 0700, files 0600, programs 0700. What is found wider (made by hand, by an older version or under another
// umask) is narrowed when its maker meets it again; narrowing only takes bits away, so a file its user made
// read-only stays read-only. Every part of the layer that makes something in the machine folder makes it through
// these functions, so that no file, lock or socket there is open to another user.
//
// Differs from Windows, where the user's profile keeps such state under an access list of the user's own: here
// the modes say it, and the machine folder's own mode 0700 keeps every other user out of the whole tree.
#pragma once

#include <sys/types.h>

#include <string>

namespace platform::machine {

constexpr mode_t kPrivateFolderMode = 0700;
constexpr mode_t kPrivateFileMode = 0600;
constexpr mode_t kPrivateProgramMode = 0700;

// Makes `folder` (and the folders above it that are missing) with mode 0700; narrows it when it exists with
// wider modes. False, with errno set, when the folder does not exist afterwards. A symbolic link is followed to
// the folder it names only when it belongs to the user.
bool MakePrivateFolder(const std::string& folder);

// Opens `path` as open(2) does with `flags` (O_CLOEXEC is added): a file it creates gets exactly `mode`, an
// existing one is narrowed to it. -1 with errno set on failure.
int OpenPrivateFile(const std::string& path, int flags, mode_t mode = kPrivateFileMode);

// Narrows what `fd` refers to so that it has no bits beyond `mode`; false with errno set when that fails.
bool NarrowDescriptor(int fd, mode_t mode = kPrivateFileMode);
// The same for a path, not following a symbolic link (a socket's path, a file another program made). A missing
// path is no failure.
bool NarrowPath(const std::string& path, mode_t mode = kPrivateFileMode);

// Narrows `folder` and everything below it (folders to 0700, files and sockets to their owner's bits), without
// following links or entering other file systems (mounted volumes). The machine folder gets this once when it is
// found open to others: it was made by hand or by an older version, and everything in it may be as open.
void NarrowTree(const std::string& folder);

// Whether the host folder `folder` holds the machine's own files: it is the machine folder or lies below it on the
// same file system. A volume mounted in the machine folder (a disk's or a share's) holds the user's files, which
// keep the modes their writers give them. Only the spelling is compared, no link is followed.
bool HoldsMachineFiles(const std::string& folder);

} // namespace platform::machine
