// Another user of the computer, for tests that show what such a user cannot reach or use.
//
// The tests run as root, as the project's machines run everything; the other user is a forked child that gives up
// root for a user and group nobody on the machine uses (65534), without supplementary groups. A test that does not
// run as root fails, since it could prove nothing.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace testsupport {

constexpr uid_t kOtherUser = 65534;

// Runs `probe` in a forked child acting as the other user and returns what it returns (0 to 255); -1 when the
// child could not become the other user or did not end normally. The child of a threaded program may call only
// async-signal-safe functions: `probe` opens, connects, locks and returns, it does not allocate.
int AsOtherUser(const std::function<int()>& probe);

// What the other user can do to each of `paths` with open(2) and `flags` (a socket: connect to it): the paths it
// managed to use. Empty when it could use none.
std::vector<std::string> UsableByOtherUser(const std::vector<std::string>& paths, int flags);

// Every entry of the tree below `root` (not following links, not entering other file systems): the tests walk
// what a program left to check each entry's mode and whether another user reaches it.
struct TreeEntry {
    std::string path;
    mode_t mode = 0; // type and permission bits
};
std::vector<TreeEntry> WalkTree(const std::string& root);

// The entries of `entries` whose modes are not the machine folder's: folders other than 0700, files and sockets
// other than 0600 (or 0700, programs), as "path: mode" lines for the failure's message.
std::vector<std::string> NotPrivate(const std::vector<TreeEntry>& entries);

// Lets every user search (not list or read) every folder of `entries` and the folder that holds the walk's root
// (the test's temporary directory), so that a file's own mode is all that keeps the other user out of it.
void LetOthersSearch(const std::vector<TreeEntry>& entries);

// The Unix sockets that process `pid` has bound, as the kernel lists them: a socket file's path, or an abstract name
// with a leading '@'. An abstract name has no modes: any user of the computer may connect to it, or bind it first.
std::vector<std::string> BoundUnixSockets(pid_t pid);

} // namespace testsupport
