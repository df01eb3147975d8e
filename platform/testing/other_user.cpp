/*
 * Lets tests act as an unprivileged second user and inspect what a program left on disk.
 * AsOtherUser forks a child that drops root and runs a probe. UsableByOtherUser builds its targets
 * before forking and gets back, through a pipe, the index of each path the child could open or
 * connect to. WalkTree hands entries from the nftw callback through a thread-local pointer.
 * NotPrivate and LetOthersSearch work on those entries, and BoundUnixSockets matches a process's
 * socket descriptors against the kernel's Unix socket table.
 */
#include "platform/testing/other_user.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>

namespace testsupport {

int AsOtherUser(const std::function<int()>& probe) {
    EXPECT_EQ(geteuid(), 0u) << "acting as another user needs root";
    if (geteuid() != 0)
        return -1;
    const pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        // Groups can only change while still root, so setuid comes last, and the geteuid check
        // proves root is gone. Exit code 255 marks this failure, so a probe returning 255 also
        // yields -1, and a return of 256 becomes 0 through the mask.
        if (setgroups(0, nullptr) != 0 || setgid(kOtherUser) != 0 || setuid(kOtherUser) != 0 || geteuid() == 0)
            _exit(255);
        _exit(probe() & 0xFF);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 255)
        return -1;
    return WEXITSTATUS(status);
}

std::vector<std::string> UsableByOtherUser(const std::vector<std::string>& paths, int flags) {
    struct Target {
        const char* path;
        bool socket;
        sockaddr_un address;
    };
    // Everything the child needs is made here: the child only makes system calls.
    std::vector<Target> targets;
    for (const std::string& path : paths) {
        struct stat st {};
        // lstat does not follow links, so only a socket file itself is connected to. The address
        // is zeroed and strncpy copies one byte less than sun_path holds, so a truncated path
        // stays terminated.
        Target target{path.c_str(), lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode), {}};
        target.address.sun_family = AF_UNIX;
        std::strncpy(target.address.sun_path, path.c_str(), sizeof target.address.sun_path - 1);
        targets.push_back(target);
    }
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        // With no way to hear back, every path is reported as usable.
        return paths;
    }
    const int result = AsOtherUser([&] {
        for (size_t i = 0; i < targets.size(); ++i) {
            bool used = false;
            if (targets[i].socket) {
                const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
                used = fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&targets[i].address),
                                          sizeof targets[i].address) == 0;
                if (fd >= 0)
                    close(fd);
            } else {
                // O_NONBLOCK keeps a FIFO without a writer from blocking the child; O_NOCTTY keeps
                // a terminal from becoming its controlling terminal.
                const int fd = open(targets[i].path, flags | O_NONBLOCK | O_NOCTTY);
                used = fd >= 0;
                if (fd >= 0)
                    close(fd);
            }
            if (used && write(pipeFds[1], &i, sizeof i) != static_cast<ssize_t>(sizeof i))
                return 1;
        }
        return 0;
    });
    // The parent's write end must be closed, or read would never see end of file after the child's
    // copy is gone.
    close(pipeFds[1]);
    std::vector<std::string> used;
    size_t index = 0;
    while (read(pipeFds[0], &index, sizeof index) == static_cast<ssize_t>(sizeof index))
        if (index < paths.size())
            used.push_back(paths[index]);
    close(pipeFds[0]);
    EXPECT_EQ(result, 0) << "the other user's child failed";
    return used;
}

namespace {
// nftw takes a plain function pointer, so its callback cannot capture; WalkTree points this at its
// result for the walk's duration.
thread_local std::vector<TreeEntry>* t_walked = nullptr;
} // namespace

std::vector<TreeEntry> WalkTree(const std::string& root) {
    std::vector<TreeEntry> entries;
    t_walked = &entries;
    // At most 16 descriptors at once; FTW_PHYS reports links without following them, FTW_MOUNT
    // stays on the root's file system, and FTW_NS entries are skipped because st is not valid for
    // them.
    nftw(
        root.c_str(),
        [](const char* path, const struct stat* st, int kind, FTW*) {
            if (kind != FTW_NS)
                t_walked->push_back(TreeEntry{path, st->st_mode});
            return 0;
        },
        16, FTW_PHYS | FTW_MOUNT);
    t_walked = nullptr;
    return entries;
}

std::vector<std::string> NotPrivate(const std::vector<TreeEntry>& entries) {
    std::vector<std::string> wrong;
    for (const TreeEntry& entry : entries) {
        // The mask keeps setuid, setgid and sticky bits, so any of them fails an entry. Links are
        // never checked, and FIFOs and devices must be exactly 0600. A folder at 0755 gives "path:
        // 0755".
        const mode_t bits = entry.mode & 07777;
        bool ok = true;
        if (S_ISDIR(entry.mode))
            ok = bits == 0700;
        else if (S_ISREG(entry.mode) || S_ISSOCK(entry.mode))
            ok = bits == 0600 || bits == 0700;
        else if (!S_ISLNK(entry.mode))
            ok = bits == 0600;
        if (!ok) {
            char mode[16];
            std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(bits));
            wrong.push_back(entry.path + ": " + mode);
        }
    }
    return wrong;
}

void LetOthersSearch(const std::vector<TreeEntry>& entries) {
    if (entries.empty())
        return;
    // nftw reports the root before its contents. For "/tmp/x" the folder above is "/tmp"; for "/x"
    // it is empty and skipped.
    const std::string& root = entries.front().path;
    const std::string above = root.substr(0, root.find_last_of('/'));
    struct stat st {};
    if (!above.empty() && stat(above.c_str(), &st) == 0 && st.st_uid == geteuid()) {
        EXPECT_EQ(chmod(above.c_str(), (st.st_mode & 07777) | S_IXGRP | S_IXOTH), 0) << above;
    }
    for (const TreeEntry& entry : entries) {
        if (S_ISDIR(entry.mode)) {
            EXPECT_EQ(chmod(entry.path.c_str(), (entry.mode & 07777) | S_IXGRP | S_IXOTH), 0) << entry.path;
        }
    }
}

std::vector<std::string> BoundUnixSockets(pid_t pid) {
    std::set<std::string> inodes;
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    if (DIR* dir = opendir(fds.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            char target[64] = {};
            const std::string link = fds + "/" + entry->d_name;
            // readlink does not terminate, hence the zeroed buffer read one byte short.
            // "socket:[4242]" has 13 characters; skipping 8 and dropping the bracket (13 − 9 = 4)
            // leaves "4242".
            if (readlink(link.c_str(), target, sizeof target - 1) > 0 && std::strncmp(target, "socket:[", 8) == 0)
                inodes.insert(std::string(target + 8, std::strlen(target) - 9));
        }
        closedir(dir);
    }
    std::vector<std::string> bound;
    std::ifstream table("/proc/net/unix");
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, refs, protocol, flags, type, state, inode, path;
        // The inode is the seventh field; the header's "Inode" matches no descriptor, and unnamed
        // sockets have no path.
        fields >> slot >> refs >> protocol >> flags >> type >> state >> inode >> path;
        if (inodes.count(inode) && !path.empty())
            bound.push_back(path);
    }
    return bound;
}

} // namespace testsupport
