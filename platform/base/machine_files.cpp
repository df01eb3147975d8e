#include "platform/base/machine_files.h"

#include "platform/base/machine.h"

#include <cerrno>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::machine {

namespace {

// Takes the bits beyond `mode` away from what `st` describes, through `change`; only what belongs to this user.
template <class Change> bool Narrow(const struct stat& st, mode_t mode, Change change) {
    const mode_t current = st.st_mode & 07777;
    if ((current & ~mode) == 0 || st.st_uid != geteuid())
        return true;
    return change(current & mode) == 0;
}

bool MakeOne(const std::string& folder) {
    if (mkdir(folder.c_str(), kPrivateFolderMode) == 0) {
        // The umask may have taken the owner's bits too: a new folder has exactly its mode.
        return chmod(folder.c_str(), kPrivateFolderMode) == 0;
    }
    if (errno != EEXIST)
        return false;
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    return Narrow(st, kPrivateFolderMode, [&](mode_t m) { return chmod(folder.c_str(), m); });
}

} // namespace

bool MakePrivateFolder(const std::string& folder) {
    if (folder.empty()) {
        errno = ENOENT;
        return false;
    }
    if (MakeOne(folder))
        return true;
    if (errno != ENOENT)
        return false;
    // A folder above is missing: make the chain from the top down.
    const size_t slash = folder.find_last_of('/', folder.find_last_not_of('/'));
    if (slash == std::string::npos || slash == 0)
        return false;
    if (!MakePrivateFolder(folder.substr(0, slash)))
        return false;
    return MakeOne(folder);
}

int OpenPrivateFile(const std::string& path, int flags, mode_t mode) {
    flags |= O_CLOEXEC;
    // A file is made with O_EXCL, so that only a file made here gets `mode` exactly (the umask may have taken the
    // owner's bits too); one that exists is opened without O_CREAT and only narrowed. A file that goes away in
    // between is made after all.
    for (int attempt = 0; attempt < 16; ++attempt) {
        int fd = -1;
        bool made = false;
        if (flags & O_CREAT) {
            fd = open(path.c_str(), flags | O_EXCL, mode);
            made = fd >= 0;
            if (fd < 0 && (errno != EEXIST || (flags & O_EXCL)))
                return -1;
        }
        if (fd < 0) {
            fd = open(path.c_str(), flags & ~O_CREAT);
            if (fd < 0 && errno == ENOENT && (flags & O_CREAT))
                continue;
            if (fd < 0)
                return -1;
        }
        struct stat st {};
        bool ok = fstat(fd, &st) == 0;
        if (ok && made)
            ok = (st.st_mode & 07777) == mode || fchmod(fd, mode) == 0;
        else if (ok)
            ok = Narrow(st, mode, [&](mode_t m) { return fchmod(fd, m); });
        if (!ok) {
            const int error = errno;
            close(fd);
            errno = error;
            return -1;
        }
        return fd;
    }
    errno = EAGAIN;
    return -1;
}

bool NarrowDescriptor(int fd, mode_t mode) {
    struct stat st {};
    if (fstat(fd, &st) != 0)
        return false;
    return Narrow(st, mode, [&](mode_t m) { return fchmod(fd, m); });
}

bool NarrowPath(const std::string& path, mode_t mode) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0)
        return errno == ENOENT;
    if (S_ISLNK(st.st_mode))
        return true;
    return Narrow(st, mode, [&](mode_t m) { return fchmodat(AT_FDCWD, path.c_str(), m, 0); });
}

void NarrowTree(const std::string& folder) {
    constexpr int kOpenDescriptors = 16;
    nftw(
        folder.c_str(),
        [](const char* path, const struct stat* st, int kind, FTW*) {
            if (kind == FTW_D || kind == FTW_DP || kind == FTW_DNR)
                Narrow(*st, kPrivateFolderMode, [&](mode_t m) { return chmod(path, m); });
            else if (kind == FTW_F)
                Narrow(*st, S_IRWXU, [&](mode_t m) { return fchmodat(AT_FDCWD, path, m, 0); });
            return 0; // what cannot be narrowed is left, and the walk goes on
        },
        kOpenDescriptors, FTW_PHYS | FTW_MOUNT);
}

bool HoldsMachineFiles(const std::string& folder) {
    const std::string& machine = Folder();
    if (folder.compare(0, machine.size(), machine) != 0)
        return false;
    if (folder.size() != machine.size() && folder[machine.size()] != '/' && machine.back() != '/')
        return false;
    struct stat inside {};
    struct stat top {};
    return stat(folder.c_str(), &inside) == 0 && stat(machine.c_str(), &top) == 0 && inside.st_dev == top.st_dev;
}

} // namespace platform::machine
