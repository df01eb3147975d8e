/*
 * Serves reads, writes, seeks, sizes, flushes, times and by-handle information for host files, and
 * routes the Win32 calls for them to the object behind the handle. ReadFile, WriteFile,
 * FlushFileBuffers and GetFileType call the IoObject's virtual methods; SetFilePointerEx,
 * GetFileSizeEx and SetEndOfFile work on a FileObject's descriptor directly and pass any other
 * IoObject to its Seek, Size or SetEnd. Times and attributes combine a stat of the descriptor with
 * the stored record read and written through ReadStored and WriteStored. Write, SetFileTime and
 * OnLastHandleClosed share two flags: whether this handle wrote anything, and whether SetFileTime
 * gave a write time. Together they decide whether the manual clock stamps the write time at the
 * last close. Overlapped calls complete before returning: they store the result in the OVERLAPPED
 * first and set its event after.
 */
#include "platform/fs/files.h"

#include "platform/base/clock.h"
#include "platform/base/errors.h"
#include "platform/base/iocp.h"
#include "platform/base/sync.h"
#include "platform/fs/attributes.h"
#include "platform/fs/fileobject.h"
#include "platform/fs/sharelocks.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace platform::fs {

using namespace detail;

namespace {

// SetFileTime leaves a time unchanged when its pointer is null, or when it is all zeros or all
// ones.
bool IsOmittedTime(const FILETIME* t) {
    return !t || (t->dwLowDateTime == 0 && t->dwHighDateTime == 0) ||
           (t->dwLowDateTime == 0xFFFFFFFFu && t->dwHighDateTime == 0xFFFFFFFFu);
}

// A write through the layer sets the archive bit at once, as Windows does; comparing write times alone would
// miss a write within the file system's time granularity of the moment the bit was cleared.
void MarkModified(int fd) {
    // Stat failure means the bit is simply not marked; the write itself has already happened.
    HostStat st;
    if (!StatDescriptor(fd, st))
        return;
    auto record = ReadStored(FileRef{fd, nullptr}, st);
    // Without a stored record, or with ARCHIVE already set in it, nothing is written.
    if (!record || (record->attributes & FILE_ATTRIBUTE_ARCHIVE))
        return;
    record->attributes |= FILE_ATTRIBUTE_ARCHIVE;
    // The stamp is the write time at the moment of marking, and SetFileTime compares against it
    // later.
    record->modifiedStamp = st.mtimeNs;
    WriteStored(FileRef{fd, nullptr}, st, *record);
}

// Stores the result before setting the event, the order GetOverlappedResult relies on when it
// waits. Needs a non-null OVERLAPPED. On an error it also sets the last error and returns FALSE,
// even though the OVERLAPPED holds the partial count.
BOOL CompleteOverlapped(LPOVERLAPPED overlapped, DWORD error, DWORD transferred) {
    platform::StoreOverlappedResult(overlapped, error, transferred);
    if (overlapped->hEvent)
        SetEvent(overlapped->hEvent);
    if (error != ERROR_SUCCESS)
        return platform::Fail(error), FALSE;
    return TRUE;
}

} // namespace

// The base versions are for objects without a disk behind them: each fails with
// ERROR_INVALID_FUNCTION. FileObject overrides Flush; SetFilePointerEx, GetFileSizeEx and
// SetEndOfFile handle files directly before ever reaching Seek, Size or SetEnd.
BOOL IoObject::Flush() {
    return platform::Fail(ERROR_INVALID_FUNCTION), FALSE;
}

BOOL IoObject::Seek(LONGLONG, DWORD, LONGLONG&) {
    return platform::Fail(ERROR_INVALID_FUNCTION), FALSE;
}

BOOL IoObject::Size(LONGLONG&) {
    return platform::Fail(ERROR_INVALID_FUNCTION), FALSE;
}

BOOL IoObject::SetEnd() {
    return platform::Fail(ERROR_INVALID_FUNCTION), FALSE;
}

int HostDescriptor(HANDLE file) {
    // A handle whose object is not a FileObject, such as a device or pipe, gives -1.
    auto object = std::dynamic_pointer_cast<FileObject>(platform::LookupHandle(file));
    return object ? object->Descriptor() : -1;
}

namespace detail {

bool WantsWrite(DWORD access) {
    // MAXIMUM_ALLOWED counts as asking to write. FILE_WRITE_ATTRIBUTES alone does not.
    return (access & (GENERIC_WRITE | GENERIC_ALL | MAXIMUM_ALLOWED | FILE_WRITE_DATA | FILE_APPEND_DATA)) != 0;
}

void StampNow(int fd, bool access, bool write) {
    // With the real clock the host has already stamped the times, so nothing is done.
    if (!platform::clock::IsManual())
        return;
    struct timespec ts[2];
    ToTimespec(UnixNsFromTicks(platform::clock::Now()), ts[0]);
    ts[1] = ts[0];
    // UTIME_OMIT leaves that time as the host has it. For example, access=false and write=true
    // sets only the modification time to the clock's now.
    if (!access)
        ts[0].tv_nsec = UTIME_OMIT;
    if (!write)
        ts[1].tv_nsec = UTIME_OMIT;
    futimens(fd, ts);
}

FileObject::FileObject(int fd, DWORD access, DWORD flags, bool directory, std::string hostPath)
    : m_fd(fd), m_flags(flags), m_directory(directory), m_hostPath(std::move(hostPath)) {
    // Read permission follows the share-lock request's read bit for this access mask, so it
    // matches what the share locks took.
    ShareRequest r = ShareRequest::From(access, 0);
    m_canRead = r.read;
    m_canWrite = WantsWrite(access);
    // Only FILE_APPEND_DATA without any whole-file write right makes every write land at the
    // current end. FILE_APPEND_DATA together with FILE_WRITE_DATA writes at the file position.
    m_appendOnly = (access & FILE_APPEND_DATA) && !(access & (FILE_WRITE_DATA | GENERIC_WRITE | GENERIC_ALL));
    m_canWriteAttributes =
        (access & (FILE_WRITE_ATTRIBUTES | GENERIC_WRITE | GENERIC_ALL | MAXIMUM_ALLOWED | FILE_WRITE_DATA)) != 0;
    m_deleteOnClose = (flags & FILE_FLAG_DELETE_ON_CLOSE) != 0;
    HostStat st;
    // Device and inode are kept only for delete-on-close, taken at open, so that
    // OnLastHandleClosed removes only the file that was opened.
    if (m_deleteOnClose && StatDescriptor(m_fd, st)) {
        m_dev = st.dev;
        m_ino = st.ino;
    }
}

FileObject::~FileObject() {
    // The descriptor lives until the object is destroyed, not only until the last handle closes;
    // OnLastHandleClosed still uses it.
    if (m_fd >= 0)
        close(m_fd);
}

void FileObject::OnLastHandleClosed() {
    // A handle that wrote gets its write time stamped by the manual clock at close, unless
    // SetFileTime fixed one.
    if (m_written.load() && !m_explicitWriteTime.load())
        StampNow(m_fd, false, true);
    if (!m_deleteOnClose)
        return;
    // Only the file this handle opened is removed, not one that took its name in the meantime.
    HostStat st;
    // Links are not followed: a symbolic link now standing at the name fails the check and is left
    // alone.
    if (StatPath(AT_FDCWD, m_hostPath.c_str(), st) && !st.isLink && st.dev == m_dev && st.ino == m_ino) {
        if (m_directory ? rmdir(m_hostPath.c_str()) == 0 : unlink(m_hostPath.c_str()) == 0) {
            // nlink comes from the stat taken before the unlink, so a value of 1 or less means the
            // stored record has no other name left.
            if (st.nlink <= 1)
                ForgetStored(st);
        }
    }
}

BOOL FileObject::Read(LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED overlapped) {
    if (read)
        *read = 0;
    // Checks run in this order: folder, read right, then parameters, then buffer. A folder with no
    // read right therefore reports ERROR_INVALID_FUNCTION.
    if (m_directory)
        return platform::Fail(ERROR_INVALID_FUNCTION), FALSE;
    if (!m_canRead)
        return platform::Fail(ERROR_ACCESS_DENIED), FALSE;
    // A handle opened with FILE_FLAG_OVERLAPPED needs an OVERLAPPED. A synchronous call needs
    // somewhere to put the count.
    if (!overlapped && ((m_flags & FILE_FLAG_OVERLAPPED) || !read))
        return platform::Fail(ERROR_INVALID_PARAMETER), FALSE;
    if (toRead && !buffer)
        return platform::Fail(ERROR_NOACCESS), FALSE;
    char* out = static_cast<char*>(buffer);
    size_t done = 0;
    // The 64-bit offset joins the two halves. For example, OffsetHigh 1 and Offset 0x10 give
    // 0x100000010.
    off_t offset =
        overlapped ? static_cast<off_t>((static_cast<uint64_t>(overlapped->OffsetHigh) << 32) | overlapped->Offset) : 0;
    // Short reads are repeated until the request is filled or a read returns 0 at the end of the
    // file.
    while (done < toRead) {
        ssize_t n = overlapped ? pread(m_fd, out + done, toRead - done, offset + static_cast<off_t>(done))
                               : ::read(m_fd, out + done, toRead - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            DWORD error = platform::Win32ErrorFromErrno(errno);
            // A failing overlapped read still reports the bytes read before the error.
            if (overlapped)
                return CompleteOverlapped(overlapped, error, static_cast<DWORD>(done));
            return platform::Fail(error), FALSE;
        }
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    if (read)
        *read = static_cast<DWORD>(done);
    if (!overlapped)
        return TRUE;
    // pread does not move the file position. A synchronous handle given an OVERLAPPED has its
    // position moved past the bytes read, as a read at that offset would.
    if (!(m_flags & FILE_FLAG_OVERLAPPED))
        lseek(m_fd, offset + static_cast<off_t>(done), SEEK_SET);
    // Reading at or past the end through an OVERLAPPED reports the end of the file, as Windows does.
    const DWORD error = (done == 0 && toRead > 0) ? ERROR_HANDLE_EOF : ERROR_SUCCESS;
    return CompleteOverlapped(overlapped, error, static_cast<DWORD>(done));
}

BOOL FileObject::Write(LPCVOID buffer, DWORD toWrite, LPDWORD written, LPOVERLAPPED overlapped) {
    if (written)
        *written = 0;
    if (m_directory)
        return platform::Fail(ERROR_INVALID_FUNCTION), FALSE;
    if (!m_canWrite)
        return platform::Fail(ERROR_ACCESS_DENIED), FALSE;
    if (!overlapped && ((m_flags & FILE_FLAG_OVERLAPPED) || !written))
        return platform::Fail(ERROR_INVALID_PARAMETER), FALSE;
    if (toWrite && !buffer)
        return platform::Fail(ERROR_NOACCESS), FALSE;
    const char* in = static_cast<const char*>(buffer);
    bool append = m_appendOnly;
    off_t offset = 0;
    if (overlapped) {
        // An offset of all ones asks for a write at the end of the file.
        if (overlapped->Offset == 0xFFFFFFFFu && overlapped->OffsetHigh == 0xFFFFFFFFu)
            append = true;
        else
            offset = static_cast<off_t>((static_cast<uint64_t>(overlapped->OffsetHigh) << 32) | overlapped->Offset);
    }
    if (append) {
        // The end is taken from the file's size just before the write, and pwrite writes there.
        struct stat st;
        if (fstat(m_fd, &st) == 0)
            offset = st.st_size;
    }
    // Plain write, which moves the position itself, is used only for a synchronous call that does
    // not append.
    const bool positioned = overlapped || append;
    size_t done = 0;
    while (done < toWrite) {
        ssize_t n = positioned ? pwrite(m_fd, in + done, toWrite - done, offset + static_cast<off_t>(done))
                               : ::write(m_fd, in + done, toWrite - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            DWORD error = platform::Win32ErrorFromErrno(errno);
            // Only the first successful write through this handle marks the archive bit, even when
            // the write fails partway. Later writes through the same handle do not look again.
            if (done && !m_written.exchange(true))
                MarkModified(m_fd);
            if (overlapped)
                return CompleteOverlapped(overlapped, error, static_cast<DWORD>(done));
            return platform::Fail(error), FALSE;
        }
        done += static_cast<size_t>(n);
    }
    if (done && !m_written.exchange(true))
        MarkModified(m_fd);
    if (written)
        *written = static_cast<DWORD>(done);
    // pwrite leaves the position alone, so a synchronous handle is moved to just past the written
    // bytes.
    if (positioned && !(m_flags & FILE_FLAG_OVERLAPPED))
        lseek(m_fd, offset + static_cast<off_t>(done), SEEK_SET);
    if (!overlapped)
        return TRUE;
    return CompleteOverlapped(overlapped, ERROR_SUCCESS, static_cast<DWORD>(done));
}

BOOL FileObject::Flush() {
    // Flushing needs a write right on the handle, and fsync errors pass through as the last error.
    if (!m_canWrite)
        return platform::Fail(ERROR_ACCESS_DENIED), FALSE;
    if (fsync(m_fd) != 0)
        return platform::FailErrno(), FALSE;
    return TRUE;
}

DWORD FileObject::FileType() const {
    // Directories and regular files read as disk files. If fstat fails, the type is unknown.
    struct stat st;
    if (fstat(m_fd, &st) != 0)
        return FILE_TYPE_UNKNOWN;
    if (S_ISCHR(st.st_mode))
        return FILE_TYPE_CHAR;
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))
        return FILE_TYPE_PIPE;
    return FILE_TYPE_DISK;
}

} // namespace detail

} // namespace platform::fs

using namespace platform::fs::detail;
using platform::Fail;
using platform::fs::IsOmittedTime;
using platform::fs::MarkModified;

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED overlapped) {
    // Every kind of IoObject serves reads: files, devices and pipes.
    auto object = platform::LookupHandleAs<platform::fs::IoObject>(file);
    if (!object)
        return FALSE;
    return object->Read(buffer, toRead, read, overlapped);
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, LPDWORD written, LPOVERLAPPED overlapped) {
    auto object = platform::LookupHandleAs<platform::fs::IoObject>(file);
    if (!object)
        return FALSE;
    return object->Write(buffer, toWrite, written, overlapped);
}

// The longest a wait for an operation without an event sleeps between looks at its result.
constexpr std::chrono::milliseconds kLongestResultNap{1};

BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD transferred, BOOL wait) {
    // The operations of files complete before they return; those of devices may still be pending, and end by
    // storing their result in the OVERLAPPED and then setting its event, which a waiting caller waits for.
    if (!overlapped)
        return Fail(ERROR_INVALID_PARAMETER), FALSE;
    // The acquire load pairs with the operation's store of its result, so InternalHigh is valid
    // once Internal is no longer pending.
    const auto pending = [&] { return __atomic_load_n(&overlapped->Internal, __ATOMIC_ACQUIRE) == ERROR_IO_PENDING; };
    const HANDLE event = platform::OverlappedEvent(overlapped);
    // A result that is still pending after a wake-up resets the event and waits again, because a
    // stale setting would otherwise make the wait spin.
    while (wait && event && pending()) {
        WaitForSingleObject(event, INFINITE);
        // The event may have been set by the end of the OVERLAPPED's last operation, which stores its result before
        // it sets the event: one still pending now sets it again later.
        if (pending())
            ResetEvent(event);
    }
    // Without an event the wait is for the result itself, on an operation of a handle that is open (whose device
    // ends every operation, if only as gone).
    if (wait && !event && pending() && platform::LookupHandleAs<platform::fs::IoObject>(file)) {
        // Polling starts at 20 microseconds and doubles each time (20, 40, ... 640) until it is
        // capped at 1 millisecond between looks.
        for (auto nap = std::chrono::microseconds(20); pending();
             nap = std::min<std::chrono::microseconds>(2 * nap, kLongestResultNap))
            std::this_thread::sleep_for(nap);
    }
    // A call without waiting, or one whose handle is gone, reports ERROR_IO_INCOMPLETE while the
    // result is still pending.
    if (pending())
        return Fail(ERROR_IO_INCOMPLETE), FALSE;
    // The count is written even when the operation failed, so a caller sees the partial transfer.
    if (transferred)
        *transferred = static_cast<DWORD>(overlapped->InternalHigh);
    if (overlapped->Internal != ERROR_SUCCESS)
        return Fail(static_cast<DWORD>(overlapped->Internal)), FALSE;
    return TRUE;
}

BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER newPosition, DWORD moveMethod) {
    auto io = platform::LookupHandleAs<platform::fs::IoObject>(file);
    if (!io)
        return FALSE;
    auto object = std::dynamic_pointer_cast<FileObject>(io);
    if (!object) {
        // Only FILE_BEGIN, FILE_CURRENT and FILE_END are passed to a device's Seek.
        if (moveMethod > FILE_END)
            return Fail(ERROR_INVALID_PARAMETER), FALSE;
        LONGLONG position = 0;
        if (!io->Seek(distance.QuadPart, moveMethod, position))
            return FALSE;
        if (newPosition)
            newPosition->QuadPart = position;
        return TRUE;
    }
    int whence = moveMethod == FILE_BEGIN     ? SEEK_SET
                 : moveMethod == FILE_CURRENT ? SEEK_CUR
                 : moveMethod == FILE_END     ? SEEK_END
                                              : -1;
    if (whence < 0)
        return Fail(ERROR_INVALID_PARAMETER), FALSE;
    // The base is 0 for FILE_BEGIN. Otherwise it is the current position or the end, found with
    // lseek.
    off_t base = whence == SEEK_SET ? 0 : lseek(object->Descriptor(), 0, whence);
    if (base < 0)
        return platform::FailErrno(), FALSE;
    // A move before the start fails without seeking. For example, base 10 and distance -20 give
    // ERROR_NEGATIVE_SEEK.
    if (distance.QuadPart < 0 && base + distance.QuadPart < 0)
        return Fail(ERROR_NEGATIVE_SEEK), FALSE;
    off_t pos = lseek(object->Descriptor(), base + distance.QuadPart, SEEK_SET);
    if (pos < 0)
        return platform::FailErrno(), FALSE;
    if (newPosition)
        newPosition->QuadPart = pos;
    return TRUE;
}

DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD moveMethod) {
    LARGE_INTEGER move;
    // With a high half, the two halves form the 64-bit move: high 1 and distance 0 give
    // 0x100000000. Without one, the signed 32-bit distance is widened.
    if (distanceHigh)
        move.QuadPart = static_cast<LONGLONG>((static_cast<uint64_t>(static_cast<uint32_t>(*distanceHigh)) << 32) |
                                              static_cast<uint32_t>(distance));
    else
        move.QuadPart = distance;
    LARGE_INTEGER pos;
    if (!SetFilePointerEx(file, move, &pos, moveMethod))
        return INVALID_SET_FILE_POINTER;
    // Positions above 0x7FFFFFFF are refused when there is no high half, but the seek has already
    // moved the file.
    if (!distanceHigh && pos.QuadPart > 0x7FFFFFFFLL) {
        // The caller cannot see the high half, so the move is refused as Windows does.
        Fail(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    if (distanceHigh)
        *distanceHigh = pos.HighPart;
    // A real position whose low half equals INVALID_SET_FILE_POINTER clears the last error, so the
    // caller can tell it from a failure.
    if (pos.LowPart == INVALID_SET_FILE_POINTER)
        SetLastError(ERROR_SUCCESS);
    return pos.LowPart;
}

BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER size) {
    auto io = platform::LookupHandleAs<platform::fs::IoObject>(file);
    if (!io)
        return FALSE;
    if (!size)
        return Fail(ERROR_INVALID_PARAMETER), FALSE;
    auto object = std::dynamic_pointer_cast<FileObject>(io);
    if (!object) {
        LONGLONG bytes = 0;
        if (!io->Size(bytes))
            return FALSE;
        size->QuadPart = bytes;
        return TRUE;
    }
    struct stat st;
    if (fstat(object->Descriptor(), &st) != 0)
        return platform::FailErrno(), FALSE;
    // A folder reports size 0 whatever the host's directory size is.
    size->QuadPart = S_ISDIR(st.st_mode) ? 0 : st.st_size;
    return TRUE;
}

DWORD GetFileSize(HANDLE file, LPDWORD sizeHigh) {
    LARGE_INTEGER size;
    // On failure the high half is not written, and the return is 0xFFFFFFFF with the last error
    // set.
    if (!GetFileSizeEx(file, &size))
        return 0xFFFFFFFFu;
    if (sizeHigh)
        *sizeHigh = static_cast<DWORD>(size.HighPart);
    // A size whose low half is 0xFFFFFFFF clears the last error, so it is not taken for a failure.
    if (size.LowPart == 0xFFFFFFFFu)
        SetLastError(ERROR_SUCCESS);
    return size.LowPart;
}

BOOL SetEndOfFile(HANDLE file) {
    auto io = platform::LookupHandleAs<platform::fs::IoObject>(file);
    if (!io)
        return FALSE;
    auto object = std::dynamic_pointer_cast<FileObject>(io);
    if (!object)
        return io->SetEnd();
    if (!object->CanWrite() || object->IsDirectory())
        return Fail(ERROR_ACCESS_DENIED), FALSE;
    off_t pos = lseek(object->Descriptor(), 0, SEEK_CUR);
    // The file is cut or extended to the current position.
    if (pos < 0 || ftruncate(object->Descriptor(), pos) != 0)
        return platform::FailErrno(), FALSE;
    // Unlike WriteFile, each successful SetEndOfFile marks the archive bit, not only the first.
    platform::fs::MarkModified(object->Descriptor());
    return TRUE;
}

BOOL FlushFileBuffers(HANDLE file) {
    auto object = platform::LookupHandleAs<platform::fs::IoObject>(file);
    if (!object)
        return FALSE;
    return object->Flush();
}

BOOL GetFileTime(HANDLE file, LPFILETIME creation, LPFILETIME lastAccess, LPFILETIME lastWrite) {
    auto object = platform::LookupHandleAs<FileObject>(file);
    if (!object)
        return FALSE;
    HostStat st;
    if (!StatDescriptor(object->Descriptor(), st))
        return platform::FailErrno(), FALSE;
    if (creation)
        *creation =
            platform::clock::ToFileTime(CreationTicks(st, ReadStored(FileRef{object->Descriptor(), nullptr}, st)));
    if (lastAccess)
        *lastAccess = platform::clock::ToFileTime(TicksFromUnixNs(st.atimeNs));
    if (lastWrite)
        *lastWrite = platform::clock::ToFileTime(TicksFromUnixNs(st.mtimeNs));
    return TRUE;
}

BOOL SetFileTime(HANDLE file, const FILETIME* creation, const FILETIME* lastAccess, const FILETIME* lastWrite) {
    auto object = platform::LookupHandleAs<FileObject>(file);
    if (!object)
        return FALSE;
    if (!object->CanWriteAttributes())
        return Fail(ERROR_ACCESS_DENIED), FALSE;
    const int fd = object->Descriptor();
    // The record is found by what never changes for an open file; the times it is judged by are needed only
    // when there is one.
    std::optional<HostStat> before;
    // A stat taken at open serves for finding the record. A fresh stat is needed only when none
    // was kept, or when a record exists and its stamp must be compared with the current write
    // time.
    if (!object->Identity()) {
        before.emplace();
        if (!StatDescriptor(fd, *before))
            return platform::FailErrno(), FALSE;
    }
    auto record = ReadStored(FileRef{fd, nullptr}, before ? *before : *object->Identity());
    if (record && !before) {
        before.emplace();
        if (!StatDescriptor(fd, *before))
            return platform::FailErrno(), FALSE;
    }
    // Each time starts omitted, and futimens is called only when at least one time was given.
    struct timespec ts[2];
    ts[0].tv_nsec = UTIME_OMIT;
    ts[1].tv_nsec = UTIME_OMIT;
    if (!IsOmittedTime(lastAccess))
        ToTimespec(UnixNsFromTicks(platform::clock::FromFileTime(*lastAccess)), ts[0]);
    std::optional<int64_t> writeNs;
    if (!IsOmittedTime(lastWrite)) {
        writeNs = UnixNsFromTicks(platform::clock::FromFileTime(*lastWrite));
        ToTimespec(*writeNs, ts[1]);
        // The close-time stamp in OnLastHandleClosed is skipped from now on, so this write time
        // stands.
        object->NoteExplicitWriteTime();
    }
    if ((ts[0].tv_nsec != UTIME_OMIT || ts[1].tv_nsec != UTIME_OMIT) && futimens(fd, ts) != 0)
        return platform::FailErrno(), FALSE;
    const bool setCreation = !IsOmittedTime(creation);
    // With no creation time to store and no record to keep current, only the host times needed
    // changing.
    if (!setCreation && !record)
        return TRUE;
    // Whether it is a folder and where its record goes never change for an open file.
    const HostStat& known = before ? *before : *object->Identity();
    const bool directory = known.IsDirectory();
    // A new record starts with ARCHIVE for a file and no bits for a folder.
    StoredAttributes updated = record.value_or(StoredAttributes{directory ? 0u : FILE_ATTRIBUTE_ARCHIVE, 0, 0});
    if (setCreation)
        updated.creation = platform::clock::FromFileTime(*creation);
    // Setting times is not a change of content: the archive bit stays as it read before, now held in the record
    // because the write time it was judged by moves.
    if (record && !directory && record->modifiedStamp != before->mtimeNs)
        updated.attributes |= FILE_ATTRIBUTE_ARCHIVE;
    // The stamp is only ever compared while a file's record lacks ARCHIVE, and every write that clears the bit
    // stamps afresh. With the bit set, the write time just given stands in for the one the file system kept
    // (which may be coarser), so the file need not be looked at again when the attribute takes the record.
    if (!directory && (updated.attributes & FILE_ATTRIBUTE_ARCHIVE) && writeNs) {
        // The quick path stores the record keyed by the known device. If that fails, it falls back
        // to a fresh stat and WriteStored.
        updated.modifiedStamp = *writeNs;
        if (SetStoredAttribute(fd, known.dev, updated))
            return TRUE;
    }
    HostStat st;
    if (!StatDescriptor(fd, st))
        return platform::FailErrno(), FALSE;
    // The stamp is the write time as the file system now keeps it, after the futimens above.
    updated.modifiedStamp = st.mtimeNs;
    if (!WriteStored(FileRef{fd, nullptr}, st, updated))
        return FALSE;
    return TRUE;
}

DWORD GetFileType(HANDLE file) {
    auto object = platform::LookupHandleAs<platform::fs::IoObject>(file);
    if (!object)
        return FILE_TYPE_UNKNOWN;
    return object->FileType();
}

BOOL GetFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION* info) {
    auto object = platform::LookupHandleAs<FileObject>(file);
    if (!object)
        return FALSE;
    if (!info)
        return Fail(ERROR_INVALID_PARAMETER), FALSE;
    HostStat st;
    if (!StatDescriptor(object->Descriptor(), st))
        return platform::FailErrno(), FALSE;
    auto record = ReadStored(FileRef{object->Descriptor(), nullptr}, st);
    // The attributes use the stat, the stored record and the base name, so a name beginning with a
    // dot reads hidden.
    info->dwFileAttributes = ComputeAttributes(st, BaseName(object->HostPath()), record);
    info->ftCreationTime = platform::clock::ToFileTime(CreationTicks(st, record));
    info->ftLastAccessTime = platform::clock::ToFileTime(TicksFromUnixNs(st.atimeNs));
    info->ftLastWriteTime = platform::clock::ToFileTime(TicksFromUnixNs(st.mtimeNs));
    // The volume serial depends on the host path as well as the device number.
    info->dwVolumeSerialNumber = VolumeSerialOf(object->HostPath(), st.dev);
    const uint64_t size = st.IsDirectory() ? 0 : st.size;
    info->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    info->nFileSizeLow = static_cast<DWORD>(size);
    info->nNumberOfLinks = static_cast<DWORD>(st.nlink);
    // The file index is the inode split into two 32-bit halves, so two handles on the same file
    // report the same index.
    info->nFileIndexHigh = static_cast<DWORD>(st.ino >> 32);
    info->nFileIndexLow = static_cast<DWORD>(st.ino);
    return TRUE;
}
