#include "platform/fs/copy.h"

#include "platform/base/clock.h"
#include "platform/base/errors.h"
#include "platform/base/handle.h"
#include "platform/base/strings.h"
#include "platform/base/unique_handle.h"
#include "platform/fs/attributes.h"
#include "platform/fs/fileobject.h"
#include "platform/fs/files.h"
#include "platform/fs/hostfs.h"
#include "platform/fs/sharelocks.h"
#include "platform/fs/wholefile.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <random>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform::fs {

using namespace detail;

namespace {

// Big enough that the per-chunk system call and progress report cost nothing next to the data, small enough
// that a progress bar moves and a cancel is seen within a few milliseconds.
constexpr size_t kChunkSize = 4 * 1024 * 1024;

// From this size on, a copy's room is reserved in one step before the data moves (see DoCopy).
constexpr uint64_t kReserveFrom = 1024 * 1024;

enum class Mover { CopyRange, SendFile, ReadWrite };

// Moves up to `count` bytes from `in` at `inOffset` to `out` at `outOffset` with the cheapest way that works
// between the two file systems. Returns bytes moved (0 at the end of the source) or -1 with errno.
ssize_t MoveChunk(int in, off_t& inOffset, int out, off_t& outOffset, size_t count, Mover& mover,
                  std::vector<char>& buffer) {
    while (true) {
        if (mover == Mover::CopyRange) {
            ssize_t n = copy_file_range(in, &inOffset, out, &outOffset, count, 0);
            if (n >= 0 || errno == EINTR) {
                if (n >= 0)
                    return n;
                continue;
            }
            if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != EBADF)
                return -1;
            mover = Mover::SendFile;
            continue;
        }
        if (mover == Mover::SendFile) {
            if (lseek(out, outOffset, SEEK_SET) < 0)
                return -1;
            ssize_t n = sendfile(out, in, &inOffset, count);
            if (n >= 0) {
                outOffset += n;
                return n;
            }
            if (errno == EINTR)
                continue;
            if (errno != EINVAL && errno != ENOSYS)
                return -1;
            mover = Mover::ReadWrite;
            continue;
        }
        if (buffer.empty())
            buffer.resize(1024 * 1024);
        ssize_t n = pread(in, buffer.data(), std::min(count, buffer.size()), inOffset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n;
        ssize_t written = 0;
        while (written < n) {
            ssize_t w = pwrite(out, buffer.data() + written, static_cast<size_t>(n - written), outOffset + written);
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0)
                return -1;
            written += w;
        }
        inOffset += n;
        outOffset += n;
        return n;
    }
}

LARGE_INTEGER Large(uint64_t v) {
    LARGE_INTEGER l;
    l.QuadPart = static_cast<LONGLONG>(v);
    return l;
}

bool Cancelled(LPBOOL cancel) {
    return cancel && std::atomic_ref<BOOL>(*cancel).load(std::memory_order_relaxed);
}

bool IsOmitted(const FILETIME* t) {
    return !t || (t->dwLowDateTime == 0 && t->dwHighDateTime == 0) ||
           (t->dwLowDateTime == 0xFFFFFFFFu && t->dwHighDateTime == 0xFFFFFFFFu);
}

int64_t UnixNsOf(const FILETIME& t) {
    return UnixNsFromTicks(platform::clock::FromFileTime(t));
}

std::string_view BaseNameOf(const std::string& hostPath) {
    const auto slash = hostPath.find_last_of('/');
    return slash == std::string::npos ? std::string_view(hostPath) : std::string_view(hostPath).substr(slash + 1);
}

// The target text of the link at `path`, byte for byte; nothing, with errno set, when it is not a link.
std::optional<std::string> ReadLinkText(const std::string& path, size_t sizeHint) {
    std::string text(sizeHint + 1 > 256 ? sizeHint + 1 : 256, '\0');
    while (true) {
        const ssize_t n = readlink(path.c_str(), text.data(), text.size());
        if (n < 0)
            return std::nullopt;
        if (static_cast<size_t>(n) < text.size()) {
            text.resize(static_cast<size_t>(n));
            return text;
        }
        text.resize(text.size() * 2); // the link changed meanwhile and grew
    }
}

// Whether a destination can hold a symbolic link: not on a share, whose server decides what a link there means.
bool DestinationHoldsLinks(const ResolvedPath& to) {
    if (to.letter == 0)
        return false;
    const auto drive = Drive(to.letter);
    return !drive || drive->kind != DriveKind::Remote;
}

// COPY_FILE_COPY_SYMLINK of a link: the copy is a link with the same target text, byte for byte, whether the target
// exists or not. The progress routine hears of one empty stream.
DWORD CopyLinkItself(const std::string& sourcePath, const struct stat& link, const ResolvedPath& to,
                     LPPROGRESS_ROUTINE progress, LPVOID data, LPBOOL cancel, DWORD copyFlags,
                     const CopyExtras& extras) {
    const auto text = ReadLinkText(sourcePath, static_cast<size_t>(link.st_size));
    if (!text)
        return ErrorForPath(errno, sourcePath);
    const std::string& targetPath = to.host.path;
    if (!DestinationHoldsLinks(to))
        return ERROR_NOT_SUPPORTED;
    struct stat dst;
    const bool targetExists = !to.knownMissing && lstat(targetPath.c_str(), &dst) == 0;
    if (!targetExists && !to.knownMissing && errno != ENOENT)
        return ErrorForPath(errno, targetPath);
    if (targetExists) {
        if (copyFlags & COPY_FILE_FAIL_IF_EXISTS)
            return ERROR_FILE_EXISTS;
        if (dst.st_dev == link.st_dev && dst.st_ino == link.st_ino)
            return ERROR_SHARING_VIOLATION; // a file cannot be copied onto itself
        if (S_ISDIR(dst.st_mode) || (S_ISREG(dst.st_mode) && !(dst.st_mode & S_IWUSR)))
            return ERROR_ACCESS_DENIED;
    }
    if (Cancelled(cancel))
        return ERROR_REQUEST_ABORTED;
    if (progress) {
        const LARGE_INTEGER none{};
        for (DWORD reason : {CALLBACK_STREAM_SWITCH, CALLBACK_CHUNK_FINISHED}) {
            const DWORD answer = progress(none, none, none, none, 1, reason, nullptr, nullptr, data);
            if (answer == PROGRESS_CANCEL || answer == PROGRESS_STOP)
                return ERROR_REQUEST_ABORTED;
            if (answer == PROGRESS_QUIET)
                break;
        }
    }
    // The link's own times: the source link's, or the caller's.
    struct timespec times[2];
    ToTimespec(IsOmitted(extras.lastAccess) || extras.sourceTimes
                   ? static_cast<int64_t>(link.st_atim.tv_sec) * 1'000'000'000 + link.st_atim.tv_nsec
                   : UnixNsOf(*extras.lastAccess),
               times[0]);
    ToTimespec(IsOmitted(extras.lastWrite) || extras.sourceTimes
                   ? static_cast<int64_t>(link.st_mtim.tv_sec) * 1'000'000'000 + link.st_mtim.tv_nsec
                   : UnixNsOf(*extras.lastWrite),
               times[1]);
    ShareRequest replace;
    replace.write = replace.del = true;
    const bool check = targetExists && (S_ISREG(dst.st_mode) || S_ISDIR(dst.st_mode));
    const DWORD result = WithShareCheck(check ? targetPath : std::string(), replace, [&] {
        return WriteWholeLink(targetPath, *text, (copyFlags & COPY_FILE_FAIL_IF_EXISTS) || !targetExists, times);
    });
    if (result != ERROR_FILE_EXISTS || !to.knownMissing || (copyFlags & COPY_FILE_FAIL_IF_EXISTS))
        return result;
    // Taken as missing, but there after all: as a copy onto an existing file.
    ResolvedPath looked = to;
    looked.knownMissing = false;
    return CopyLinkItself(sourcePath, link, looked, nullptr, nullptr, cancel, copyFlags, extras);
}

// The stretches of a file that hold data, [begin, end), in order: the whole file unless it has holes, which a copy
// then keeps (the kernel's own copy would write them out as zeros on most file systems).
std::vector<std::pair<uint64_t, uint64_t>> DataStretches(int fd, const HostStat& st) {
    if (!st.IsSparse() || st.size == 0)
        return {{0, st.size}};
    std::vector<std::pair<uint64_t, uint64_t>> stretches;
    off_t at = 0;
    const off_t size = static_cast<off_t>(st.size);
    while (at < size) {
        const off_t begin = lseek(fd, at, SEEK_DATA);
        if (begin < 0) {
            if (errno == ENXIO)
                break; // nothing but a hole from here on
            // A file system that cannot tell: the rest is copied as it reads.
            stretches.emplace_back(static_cast<uint64_t>(at), st.size);
            break;
        }
        if (begin >= size)
            break;
        off_t end = lseek(fd, begin, SEEK_HOLE);
        if (end < 0 || end > size)
            end = size;
        stretches.emplace_back(static_cast<uint64_t>(begin), static_cast<uint64_t>(end));
        at = end;
    }
    return stretches;
}

// Whether the source changed while it was copied: written, cut, grown, or removed or replaced. ERROR_SUCCESS when it
// reads as it did when the copy began, else the code the copy fails with.
DWORD SourceChange(int fd, const HostStat& before, const std::string& sourcePath) {
    HostStat after;
    if (!StatDescriptor(fd, after))
        return platform::Win32ErrorFromErrno(errno);
    if (after.nlink == 0) {
        // Gone from its folder: replaced by another file of the name (which a new try copies), or deleted.
        HostStat now;
        return StatPath(AT_FDCWD, sourcePath.c_str(), now) ? ERROR_SHARING_VIOLATION : ERROR_FILE_NOT_FOUND;
    }
    // Another file than the name showed just before the open, or the same one written meanwhile.
    if (after.dev != before.dev || after.ino != before.ino || after.size != before.size ||
        after.mtimeNs != before.mtimeNs || after.ctimeNs != before.ctimeNs)
        return ERROR_SHARING_VIOLATION;
    return ERROR_SUCCESS;
}

// Opens a copy's source for reading, described by `st` as the name read just before the open (`looked`, when the
// caller has that, else a look taken here). A FIFO, socket or device is never opened: `special` is set instead. A
// file that took the name's place between the look and the open is opened non-blocking (a FIFO does not wait for a
// writer) and found out by SourceChange before its copy is handed out. With `noFollow` a symbolic link is neither
// followed nor opened: -1 with ELOOP. Else -1 with errno as the look or open set it.
int OpenSource(const std::string& path, const HostStat* looked, HostStat& st, bool& special, bool noFollow) {
    special = false;
    if (looked) {
        st = *looked;
    } else if (!StatPath(AT_FDCWD, path.c_str(), st)) {
        return -1;
    }
    if (noFollow && st.isLink) {
        errno = ELOOP;
        return -1;
    }
    if (!st.dangling && st.IsSpecial()) {
        special = true;
        return -1;
    }
    // A dangling name is opened too, for the reason it does not open (a loop of links, or none there).
    return open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (noFollow ? O_NOFOLLOW : 0));
}

DWORD DoCopy(LPCWSTR existing, LPCWSTR newName, LPPROGRESS_ROUTINE progress, LPVOID data, LPBOOL cancel,
             DWORD copyFlags, const CopyExtras& extras) {
    if (!existing || !newName)
        return ERROR_INVALID_PARAMETER;
    const bool copyLink = (copyFlags & COPY_FILE_COPY_SYMLINK) != 0;
    // The source is opened first and described from its descriptor; its share mode is taken only after the
    // destination's checks, whose errors come first. A source that opens under its name as written is found
    // without looking it up first. A FIFO, socket or device is never opened (see OpenSource). A link that is to be
    // copied as a link is looked at, never opened.
    std::optional<ResolvedPath> from;
    int sfd = -1;
    HostStat src;
    bool special = false;
    int openError = 0;
    if (!copyLink) {
        if (auto exact = ExactHostPath(existing)) {
            sfd = OpenSource(*exact, nullptr, src, special, extras.sourceListedAsFile);
            if (sfd >= 0 || special) {
                from.emplace();
                from->host.path = std::move(*exact);
            }
        }
    }
    if (!from) {
        from = Resolve(existing);
        if (!from)
            return GetLastError();
    }
    const auto closeSource = [&] {
        if (sfd >= 0)
            close(sfd);
        sfd = -1;
    };
    if (special)
        return ERROR_CANT_ACCESS_FILE;
    std::optional<ResolvedPath> to;
    if (extras.destinationMissing) {
        if (auto exact = ExactHostPath(newName)) {
            to.emplace();
            to->host.path = std::move(*exact);
            to->knownMissing = true;
        }
    }
    // The copy is made under the name asked for, also beside one that differs only in case.
    if (!to)
        to = ResolveToCreate(newName);
    if (!to || from->host.kind != PathKind::File || to->host.kind != PathKind::File) {
        closeSource();
        return !to ? GetLastError() : ERROR_INVALID_NAME;
    }
    const std::string& sourcePath = from->host.path;
    const std::string& targetPath = to->host.path;

    if (copyLink) {
        struct stat link;
        if (lstat(sourcePath.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
            // A destination taken as missing was not looked up: whether it lies on a drive or a share is read now.
            if (to->knownMissing && to->letter == 0) {
                const auto looked = ResolveToCreate(newName);
                if (!looked)
                    return GetLastError();
                to->letter = looked->letter;
            }
            return CopyLinkItself(sourcePath, link, *to, progress, data, cancel, copyFlags, extras);
        }
    }
    if (sfd < 0) {
        sfd = OpenSource(sourcePath, from->found ? &*from->found : nullptr, src, special, extras.sourceListedAsFile);
        openError = sfd < 0 ? errno : 0;
        if (special)
            return ERROR_CANT_ACCESS_FILE;
    }
    if (sfd < 0) {
        // A link that leads round in a circle names no file the system can resolve.
        if (openError == ELOOP)
            return ERROR_CANT_RESOLVE_FILENAME;
        if (openError == ENOENT || openError == ENOTDIR || !StatPath(AT_FDCWD, sourcePath.c_str(), src) || src.dangling)
            return ErrorForPath(openError, sourcePath);
    }
    auto source = sfd >= 0
                      ? std::make_shared<FileObject>(sfd, GENERIC_READ, FILE_FLAG_SEQUENTIAL_SCAN, false, sourcePath)
                      : nullptr;
    if (src.IsDirectory())
        return ERROR_ACCESS_DENIED;

    HostStat dst;
    bool targetExists = false;
    if (!to->knownMissing) {
        targetExists = StatPath(AT_FDCWD, targetPath.c_str(), dst) && !dst.dangling;
        if (!targetExists && errno != ENOENT && !dst.dangling)
            return ErrorForPath(errno, targetPath);
    }
    if (targetExists) {
        if (copyFlags & COPY_FILE_FAIL_IF_EXISTS)
            return ERROR_FILE_EXISTS;
        if (dst.dev == src.dev && dst.ino == src.ino)
            return ERROR_SHARING_VIOLATION; // a file cannot be copied onto itself
        if (dst.IsDirectory() || !(dst.mode & S_IWUSR))
            return ERROR_ACCESS_DENIED;
    }
    // The destination is replaced as a whole; nobody may have it open (as a writer of it would need). A special
    // file there is not opened for the check: nothing holds one open through the layer.
    ShareRequest replace;
    replace.write = replace.del = true;
    if (targetExists && !dst.IsSpecial()) {
        DWORD e = WithShareCheck(targetPath, replace, [] { return static_cast<DWORD>(ERROR_SUCCESS); });
        if (e != ERROR_SUCCESS)
            return e;
    }

    if (!source)
        return ErrorForPath(openError, sourcePath);
    if (DWORD e = AcquireShare(source->Descriptor(), ShareRequest::From(GENERIC_READ, FILE_SHARE_READ));
        e != ERROR_SUCCESS)
        return e;
    platform::OwnedHandle sourceHandle(platform::InsertHandle(source));
    const auto sourceRecord = ReadStored(FileRef{source->Descriptor(), nullptr}, src);

    // The copy is built as a file of its own that takes the destination's name only once it is complete, so a
    // failed, cancelled or killed copy leaves the old destination (or none) and nothing else.
    const mode_t wantedMode = src.mode & 0777;
    WholeFile out;
    if (DWORD e = out.Begin(targetPath, {}, to->knownMissing, to->knownMissing ? extras.unnamedFiles : nullptr);
        e != ERROR_SUCCESS)
        return e;
    const int tfd = out.Descriptor();
    // The destination handle that the progress routine sees owns the content's descriptor (and may outlive the
    // copy if the routine duplicated it); the writer goes on using it until the commit.
    auto target = std::make_shared<FileObject>(tfd, GENERIC_READ | GENERIC_WRITE, 0, false, targetPath);
    out.GiveUpDescriptor();
    platform::OwnedHandle targetHandle(platform::InsertHandle(target));

    const uint64_t total = src.size;
    bool quiet = progress == nullptr;
    auto report = [&](DWORD reason, uint64_t done) -> DWORD {
        if (quiet)
            return ERROR_SUCCESS;
        const uint64_t size = done > total ? done : total;
        DWORD answer = progress(Large(size), Large(done), Large(size), Large(done), 1, reason, sourceHandle.get(),
                                targetHandle.get(), data);
        if (answer == PROGRESS_QUIET)
            quiet = true;
        if (answer == PROGRESS_CANCEL || answer == PROGRESS_STOP)
            return ERROR_REQUEST_ABORTED;
        return ERROR_SUCCESS;
    };

    if (Cancelled(cancel))
        return ERROR_REQUEST_ABORTED;
    if (DWORD e = report(CALLBACK_STREAM_SWITCH, 0); e != ERROR_SUCCESS)
        return e;
    // The data as it stands at the start, stretch by stretch: a source with holes keeps them (the copy writes only
    // its data and takes its size at the end), and nothing past the size the copy began with is read, so that a
    // file that keeps growing cannot keep the copy going; a change is found below.
    const int fd = source->Descriptor();
    const auto stretches = DataStretches(fd, src);
    // A large copy's room is reserved at once (its size stays what has been copied): the file system then lays
    // the copy out in one step instead of block by block as the data arrives, which makes moving the data
    // markedly faster. Not for a file with holes, whose room would be filled. Where it cannot be done the copy
    // goes on as it would have, and meets the same errors.
    if (total >= kReserveFrom && !src.IsSparse())
        fallocate(tfd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(total));
    Mover mover = Mover::CopyRange;
    std::vector<char> buffer;
    bool reportedChunk = false;
    uint64_t reportedAt = 0;
    uint64_t writtenTo = 0; // the end of the last data written
    for (const auto& [begin, end] : stretches) {
        off_t inOffset = static_cast<off_t>(begin);
        off_t outOffset = static_cast<off_t>(begin);
        bool ended = false;
        while (static_cast<uint64_t>(inOffset) < end) {
            if (Cancelled(cancel))
                return ERROR_REQUEST_ABORTED;
            const size_t want = static_cast<size_t>(std::min<uint64_t>(kChunkSize, end - inOffset));
            ssize_t n = MoveChunk(fd, inOffset, tfd, outOffset, want, mover, buffer);
            if (n < 0)
                return platform::Win32ErrorFromErrno(errno);
            if (n == 0) {
                ended = true; // cut short meanwhile
                break;
            }
            reportedChunk = true;
            reportedAt = static_cast<uint64_t>(inOffset);
            writtenTo = static_cast<uint64_t>(outOffset);
            if (DWORD e = report(CALLBACK_CHUNK_FINISHED, reportedAt); e != ERROR_SUCCESS)
                return e;
        }
        if (ended)
            break;
    }
    if (Cancelled(cancel))
        return ERROR_REQUEST_ABORTED;
    // The copy takes the source's size: a hole at its end has no data to write.
    if (writtenTo < total && ftruncate(tfd, static_cast<off_t>(total)) != 0)
        return platform::Win32ErrorFromErrno(errno);
    // A source that changed while it was read is not handed out as its copy: a copy is of the file as it was at one
    // moment, or it fails.
    if (DWORD e = SourceChange(fd, src, sourcePath); e != ERROR_SUCCESS)
        return e;
    if (!reportedChunk || reportedAt < total)
        if (DWORD e = report(CALLBACK_CHUNK_FINISHED, total); e != ERROR_SUCCESS)
            return e;

    // The copy's times and attributes: the source's write and access times, the source's bits with ARCHIVE, a
    // creation time of now (unless the caller gives times of its own); the mode bits carry read-only.
    struct timespec times[2];
    // The source's own times, when asked for, pass through FILETIME as a SetFileTime with them would.
    const auto viaFileTime = [](int64_t ns) { return UnixNsFromTicks(TicksFromUnixNs(ns)); };
    int64_t accessNs = IsOmitted(extras.lastAccess) ? src.atimeNs : UnixNsOf(*extras.lastAccess);
    int64_t writeNs = IsOmitted(extras.lastWrite) ? src.mtimeNs : UnixNsOf(*extras.lastWrite);
    if (extras.sourceTimes) {
        accessNs = viaFileTime(src.atimeNs);
        writeNs = viaFileTime(src.mtimeNs);
    }
    ToTimespec(accessNs, times[0]);
    ToTimespec(writeNs, times[1]);
    if (futimens(tfd, times) != 0)
        return platform::Win32ErrorFromErrno(errno);
    HostStat copied;
    if (!StatDescriptor(tfd, copied))
        return platform::Win32ErrorFromErrno(errno);
    const DWORD bits =
        ((sourceRecord ? sourceRecord->attributes : 0u) & kStoredAttributeMask & ~FILE_ATTRIBUTE_READONLY) |
        FILE_ATTRIBUTE_ARCHIVE;
    const int64_t now = (platform::clock::IsManual() || copied.btimeNs == 0) ? platform::clock::Now() : 0;
    const int64_t creation = extras.sourceTimes           ? CreationTicks(src, sourceRecord)
                             : IsOmitted(extras.creation) ? now
                                                          : platform::clock::FromFileTime(*extras.creation);
    if (bits != FILE_ATTRIBUTE_ARCHIVE || creation != 0) {
        // Only a record the copy needs of its own fails it; the caller's creation time is as a SetFileTime
        // after the copy, whose failure leaves the copy made.
        const StoredAttributes record{bits, creation, copied.mtimeNs};
        if (!WriteStored(FileRef{tfd, nullptr}, copied, record) && (bits != FILE_ATTRIBUTE_ARCHIVE || now != 0))
            return GetLastError();
    }
    if ((copied.mode & 0777) != wantedMode && fchmod(tfd, wantedMode) != 0)
        return platform::Win32ErrorFromErrno(errno);

    // Put in place: a destination that appeared meanwhile is kept when the caller asked for that, and one that
    // somebody opened meanwhile is not pulled away from under them.
    const bool keep = (copyFlags & COPY_FILE_FAIL_IF_EXISTS) || !targetExists;
    DWORD result = out.Commit(WholeFile::kExclusive | (keep ? WholeFile::kKeepExisting : 0));
    if (result == ERROR_FILE_EXISTS && !(copyFlags & COPY_FILE_FAIL_IF_EXISTS))
        result = out.Commit(WholeFile::kExclusive);
    if (result != ERROR_SUCCESS || !extras.clearSourceArchive)
        return result;

    // The source is marked as backed up through the descriptor the copy read it from.
    const DWORD sourceAttributes = ComputeAttributes(src, BaseNameOf(sourcePath), sourceRecord);
    if (sourceAttributes & FILE_ATTRIBUTE_ARCHIVE) {
        const StoredAttributes cleared{sourceAttributes & kStoredAttributeMask &
                                           ~(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE),
                                       sourceRecord ? sourceRecord->creation : 0, src.mtimeNs};
        WriteStored(FileRef{source->Descriptor(), nullptr}, src, cleared);
    }
    return ERROR_SUCCESS;
}

} // namespace

} // namespace platform::fs

BOOL platform::fs::CopyFileWithExtras(LPCWSTR existing, LPCWSTR newName, LPPROGRESS_ROUTINE progress, LPVOID data,
                                      LPBOOL cancel, DWORD copyFlags, const CopyExtras& extras) {
    DWORD result = DoCopy(existing, newName, progress, data, cancel, copyFlags, extras);
    if (result != ERROR_SUCCESS)
        return platform::Fail(result), FALSE;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL CopyFileExW(LPCWSTR existing, LPCWSTR newName, LPPROGRESS_ROUTINE progress, LPVOID data, LPBOOL cancel,
                 DWORD copyFlags) {
    DWORD result = platform::fs::DoCopy(existing, newName, progress, data, cancel, copyFlags, {});
    if (result != ERROR_SUCCESS)
        return platform::Fail(result), FALSE;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL CopyFileW(LPCWSTR existing, LPCWSTR newName, BOOL failIfExists) {
    return CopyFileExW(existing, newName, nullptr, nullptr, nullptr, failIfExists ? COPY_FILE_FAIL_IF_EXISTS : 0);
}
