/*
 * Turns statx results into the layer's HostStat record, opens file data while refusing special
 * files, converts between Unix nanoseconds, FILETIME ticks and timespec, and maps failed host
 * calls on paths to Win32 codes. StatPath and StatDescriptor both go through Fill; OpenData checks
 * the name with StatPath before the open and the open file with StatDescriptor after it.
 */
#include "platform/fs/hostfs.h"

#include "platform/base/clock.h"
#include "platform/base/errors.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::fs::detail {

namespace {

int64_t Ns(const struct statx_timestamp& t) {
    // For example, tv_sec -1 with tv_nsec 500000000 gives -500000000.
    return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

void Fill(const struct statx& sx, HostStat& out) {
    out.mode = sx.stx_mode;
    out.size = sx.stx_size;
    out.blocks = sx.stx_blocks;
    out.nlink = sx.stx_nlink;
    out.ino = sx.stx_ino;
    // The major number goes in the high 32 bits and the minor in the low 32 bits, so distinct
    // devices get distinct values.
    out.dev = (static_cast<uint64_t>(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
    out.atimeNs = Ns(sx.stx_atime);
    out.mtimeNs = Ns(sx.stx_mtime);
    out.ctimeNs = Ns(sx.stx_ctime);
    // The birth time counts only when statx reports it in stx_mask.
    out.btimeNs = (sx.stx_mask & STATX_BTIME) ? Ns(sx.stx_btime) : 0;
}

constexpr unsigned kMask = STATX_BASIC_STATS | STATX_BTIME;

} // namespace

bool HostStat::IsDirectory() const {
    return S_ISDIR(mode);
}
bool HostStat::IsRegular() const {
    return S_ISREG(mode);
}
bool HostStat::IsSpecial() const {
    return S_ISFIFO(mode) || S_ISSOCK(mode) || S_ISCHR(mode) || S_ISBLK(mode);
}
bool HostStat::IsSparse() const {
    // A 1 MiB file taking 8 blocks (4096 bytes on disk) counts as sparse.
    return IsRegular() && blocks * 512 < size;
}

bool StatPath(int dirfd, const char* path, HostStat& out) {
    struct statx sx;
    // The first call does not follow a link, so that links are noticed; the second call follows
    // it.
    if (statx(dirfd, path, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, kMask, &sx) != 0)
        return false;
    out = HostStat{};
    if (!S_ISLNK(sx.stx_mode)) {
        Fill(sx, out);
        return true;
    }
    struct statx target;
    if (statx(dirfd, path, AT_NO_AUTOMOUNT, kMask, &target) == 0) {
        Fill(target, out);
    } else {
        // A link whose target cannot be stat'd keeps the link's own record, flagged as dangling.
        Fill(sx, out);
        out.dangling = true;
    }
    out.isLink = true;
    return true;
}

bool StatDescriptor(int fd, HostStat& out) {
    struct statx sx;
    if (statx(fd, "", AT_EMPTY_PATH, kMask, &sx) != 0)
        return false;
    out = HostStat{};
    Fill(sx, out);
    return true;
}

int OpenData(const std::string& path, int flags, const HostStat* looked, HostStat& st, bool& special) {
    special = false;
    st = HostStat{};
    HostStat seen;
    // If the name cannot be stat'd here, open decides the outcome and sets errno.
    if (!looked && StatPath(AT_FDCWD, path.c_str(), seen))
        looked = &seen;
    if (looked && !looked->dangling && looked->IsSpecial()) {
        special = true;
        return -1;
    }
    // O_NONBLOCK is always set at open, so a FIFO that took the name after the check cannot block;
    // O_NOCTTY keeps a terminal from becoming the controlling one.
    const int fd = open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (!StatDescriptor(fd, st) || st.IsSpecial() ||
        (!(flags & O_NONBLOCK) && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)) {
        // errno is saved because close may change it before the caller reads it.
        const int err = errno;
        special = st.IsSpecial();
        close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

int64_t TicksFromUnixNs(int64_t ns) {
    // Floor division so that times before 1970 land on the right tick.
    int64_t q = ns / 100;
    // For example, ns = -150 gives q = -1 with remainder -50, so q becomes -2: the tick at or
    // before the time.
    if (ns % 100 < 0)
        --q;
    return q + platform::clock::kUnixEpoch;
}

int64_t UnixNsFromTicks(int64_t ticks) {
    return (ticks - platform::clock::kUnixEpoch) * 100;
}

void ToTimespec(int64_t unixNs, struct timespec& ts) {
    int64_t sec = unixNs / 1'000'000'000;
    int64_t nsec = unixNs % 1'000'000'000;
    // For example, -1 ns gives sec -1 and nsec 999999999.
    if (nsec < 0) {
        nsec += 1'000'000'000;
        --sec;
    }
    ts.tv_sec = static_cast<time_t>(sec);
    ts.tv_nsec = static_cast<long>(nsec);
}

std::string BaseName(const std::string& hostPath) {
    auto slash = hostPath.find_last_of('/');
    return slash == std::string::npos ? hostPath : hostPath.substr(slash + 1);
}

DWORD MissingError(const std::string& hostPath) {
    auto slash = hostPath.find_last_of('/');
    // For example, "a" checks ".", "/a" checks "/", and "/x/a" checks "/x".
    std::string parent = slash == std::string::npos ? "." : (slash == 0 ? "/" : hostPath.substr(0, slash));
    struct stat st;
    if (stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return ERROR_FILE_NOT_FOUND;
    return ERROR_PATH_NOT_FOUND;
}

DWORD ErrorForPath(int err, const std::string& hostPath) {
    if (err == ENOENT)
        return MissingError(hostPath);
    // ENOTDIR means a middle component is not a folder, which Windows reports as a missing path.
    if (err == ENOTDIR)
        return ERROR_PATH_NOT_FOUND;
    return platform::Win32ErrorFromErrno(err);
}

} // namespace platform::fs::detail
