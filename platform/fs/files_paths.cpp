/*
 * Implements the Windows path calls for attributes, folder making and removal, deleting, moving,
 * and temporary names on top of host paths. Each call resolves the Windows name to a host path,
 * stats it, and reads or writes the stored attribute record that carries the Windows bits and
 * creation time the host has no place for. Host errno values become Win32 errors through Fail, so
 * callers see them from GetLastError. Removals and renames run inside WithShareCheck with a delete
 * request. A record is forgotten once the last name of its inode goes, so a later file given that
 * inode does not take it over.
 */
#include "platform/fs/files.h"

#include "platform/base/clock.h"
#include "platform/base/errors.h"
#include "platform/base/machine.h"
#include "platform/base/strings.h"
#include "platform/base/unique_handle.h"
#include "platform/fs/attributes.h"
#include "platform/fs/copy.h"
#include "platform/fs/fileobject.h"
#include "platform/fs/names.h"
#include "platform/fs/paths.h"
#include "platform/fs/sharelocks.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace platform::fs::detail;
using platform::Fail;

namespace {

// The host stat of a path, its stored record if any, and the Windows attribute bits computed from
// both.
struct PathAttributes {
    HostStat st;
    std::optional<StoredAttributes> record;
    DWORD attributes = 0;
};

// A path that names a file or folder (not a device); a device name fails with ERROR_INVALID_NAME. With `toCreate`
// the last name is the one to make (ResolveToCreate).
std::optional<ResolvedPath> ResolveFileName(LPCWSTR name, bool toCreate = false) {
    auto resolved = toCreate ? ResolveToCreate(name) : Resolve(name);
    // A failed Resolve passes through with its own error already set; only a resolved name of
    // another kind becomes ERROR_INVALID_NAME.
    if (resolved && resolved->host.kind != platform::fs::PathKind::File) {
        Fail(ERROR_INVALID_NAME);
        return std::nullopt;
    }
    return resolved;
}

// Unlike ResolveFileName, a device name fails here as ERROR_FILE_NOT_FOUND. The stat made while
// resolving is reused when there is one, and the path is only statted again otherwise. `hostPath`
// is filled only on success.
std::optional<PathAttributes> ReadPathAttributes(LPCWSTR fileName, std::string* hostPath = nullptr) {
    auto resolved = Resolve(fileName);
    if (!resolved)
        return std::nullopt;
    if (resolved->host.kind != platform::fs::PathKind::File) {
        Fail(ERROR_FILE_NOT_FOUND);
        return std::nullopt;
    }
    PathAttributes a;
    const std::string& path = resolved->host.path;
    if (resolved->found) {
        a.st = *resolved->found;
    } else if (!StatPath(AT_FDCWD, path.c_str(), a.st)) {
        Fail(ErrorForPath(errno, path));
        return std::nullopt;
    }
    a.record = ReadStored(FileRef{-1, path.c_str()}, a.st);
    // The root is given an empty name rather than the last component of its host path.
    a.attributes = ComputeAttributes(a.st, resolved->isRoot ? "" : BaseName(path), a.record);
    if (hostPath)
        *hostPath = path;
    return a;
}

} // namespace

DWORD GetFileAttributesW(LPCWSTR fileName) {
    auto a = ReadPathAttributes(fileName);
    return a ? a->attributes : INVALID_FILE_ATTRIBUTES;
}

BOOL GetFileAttributesExW(LPCWSTR fileName, GET_FILEEX_INFO_LEVELS level, LPVOID info) {
    if (level != GetFileExInfoStandard || !info)
        return Fail(ERROR_INVALID_PARAMETER), FALSE;
    auto a = ReadPathAttributes(fileName);
    if (!a)
        return FALSE;
    auto* out = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(info);
    out->dwFileAttributes = a->attributes;
    out->ftCreationTime = platform::clock::ToFileTime(CreationTicks(a->st, a->record));
    out->ftLastAccessTime = platform::clock::ToFileTime(TicksFromUnixNs(a->st.atimeNs));
    out->ftLastWriteTime = platform::clock::ToFileTime(TicksFromUnixNs(a->st.mtimeNs));
    // Folders, special files and dangling links report size zero; for 0x100000005 bytes the high
    // part is 1 and the low part is 5.
    const uint64_t size = a->st.IsRegular() && !a->st.dangling ? a->st.size : 0;
    out->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    out->nFileSizeLow = static_cast<DWORD>(size);
    return TRUE;
}

BOOL SetFileAttributesW(LPCWSTR fileName, DWORD attributes) {
    std::string path;
    auto a = ReadPathAttributes(fileName, &path);
    if (!a)
        return FALSE;
    if (a->st.dangling)
        return Fail(ERROR_FILE_NOT_FOUND), FALSE;
    const bool dir = a->st.IsDirectory();
    // A file's read-only state lives in its mode bits (set below), so only a folder keeps READONLY
    // in its record.
    DWORD bits = attributes & kStoredAttributeMask;
    if (!dir)
        bits &= ~FILE_ATTRIBUTE_READONLY;
    const DWORD defaults = dir ? 0u : FILE_ATTRIBUTE_ARCHIVE;
    // A record is written only if one exists or the bits differ from the defaults (ARCHIVE for a
    // file, none for a folder); a new record takes creation time 0.
    if (a->record || bits != defaults) {
        StoredAttributes updated{bits, a->record ? a->record->creation : 0, a->st.mtimeNs};
        if (!WriteStored(FileRef{-1, path.c_str()}, a->st, updated))
            return FALSE;
    }
    if (!dir) {
        const mode_t mode = a->st.mode & 07777;
        mode_t wanted = mode;
        // Read-only clears every write bit (0664 becomes 0444); clearing it restores only the
        // owner's write bit (0444 becomes 0644).
        if (attributes & FILE_ATTRIBUTE_READONLY)
            wanted = mode & ~static_cast<mode_t>(0222);
        else if (!(mode & S_IWUSR))
            wanted = mode | S_IWUSR;
        if (wanted != mode && chmod(path.c_str(), wanted) != 0)
            return platform::FailErrno(), FALSE;
    }
    return TRUE;
}

namespace {

// Makes a folder with `mode` (exactly, whatever the umask, when `exactMode`) and, when given, the Windows attribute
// bits of a template folder.
BOOL MakeDirectory(LPCWSTR pathName, mode_t mode, bool exactMode, DWORD templateBits) {
    // Resolved for creation, so the folder gets the name as given even beside one that differs
    // only in case.
    auto resolved = ResolveFileName(pathName, true);
    if (!resolved)
        return FALSE;
    if (resolved->isRoot)
        return Fail(ERROR_ACCESS_DENIED), FALSE;
    const std::string& path = resolved->host.path;
    // mkdir applies the umask, which is why the mode is checked again below when it must be exact.
    if (mkdir(path.c_str(), mode) != 0) {
        if (errno == EEXIST)
            return Fail(ERROR_ALREADY_EXISTS), FALSE;
        if (errno == ENOENT || errno == ENOTDIR)
            return Fail(ERROR_PATH_NOT_FOUND), FALSE;
        return platform::FailErrno(), FALSE;
    }
    HostStat st;
    // The folder exists once mkdir succeeds, so a failure to stat or open it afterwards still
    // reports success.
    if (!StatPath(AT_FDCWD, path.c_str(), st))
        return TRUE;
    ForgetStored(st); // a record left by a folder that had this inode before
    const bool manual = platform::clock::IsManual();
    const bool chmodNeeded = exactMode && (st.mode & 07777) != mode;
    // Nothing to set: no manual clock, no template bits and a mode that is already right.
    if (!manual && templateBits == 0 && !chmodNeeded)
        return TRUE;
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return TRUE;
    if (chmodNeeded && fchmod(fd, mode) != 0) {
        // Not left behind with more access than asked for.
        const DWORD error = platform::Win32ErrorFromErrno(errno);
        close(fd);
        rmdir(path.c_str());
        return Fail(error), FALSE;
    }
    // With a manual clock the host times are the real ones, so the folder is stamped with the
    // layer's clock and its creation time is recorded.
    if (manual)
        StampNow(fd, true, true);
    if (manual || templateBits != 0) {
        // Stats again after stamping so that the record's modification time matches the folder's.
        StatDescriptor(fd, st);
        WriteStored(FileRef{fd, nullptr}, st,
                    StoredAttributes{templateBits, manual ? platform::clock::Now() : 0, st.mtimeNs});
    }
    close(fd);
    return TRUE;
}

} // namespace

BOOL CreateDirectoryW(LPCWSTR pathName, LPSECURITY_ATTRIBUTES) {
    return MakeDirectory(pathName, 0777, false, 0);
}

BOOL platform::fs::CreatePrivateDirectory(LPCWSTR pathName) {
    return MakeDirectory(pathName, 0700, true, 0);
}

BOOL CreateDirectoryExW(LPCWSTR templateDirectory, LPCWSTR newDirectory, LPSECURITY_ATTRIBUTES) {
    // The new folder takes the template's attributes and its group and other mode bits, so that a copy of a folder
    // is open to no more users than the folder is. Its maker keeps full access to it, as a folder's creator has on
    // Windows (where a folder's read-only attribute keeps nothing out): a copy of a folder its owner may not write
    // to can still be filled, brought up to date and removed. A sticky folder stays sticky, so that in a copy of a
    // shared folder, too, only a file's owner may delete or rename it; setuid and setgid are never carried over.
    auto a = ReadPathAttributes(templateDirectory);
    if (!a)
        return FALSE;
    if (!(a->attributes & FILE_ATTRIBUTE_DIRECTORY))
        return Fail(ERROR_DIRECTORY), FALSE;
    // The template's bits without DIRECTORY, which the new folder gets from being a folder.
    const DWORD bits = a->attributes & kStoredAttributeMask & ~FILE_ATTRIBUTE_DIRECTORY;
    // A template of 0555 gives 0755; one of 01750 stays 01750; one of 04755 gives 0755.
    return MakeDirectory(newDirectory, (a->st.mode & (0777 | S_ISVTX)) | S_IRWXU, true, bits);
}

BOOL RemoveDirectoryW(LPCWSTR pathName) {
    auto resolved = ResolveFileName(pathName);
    if (!resolved)
        return FALSE;
    const std::string& path = resolved->host.path;
    HostStat st;
    if (!StatPath(AT_FDCWD, path.c_str(), st))
        return Fail(ErrorForPath(errno, path)), FALSE;
    // A dangling link or a non-folder gives ERROR_DIRECTORY, checked before the root is refused.
    if (!st.IsDirectory() || st.dangling)
        return Fail(ERROR_DIRECTORY), FALSE;
    if (resolved->isRoot)
        return Fail(ERROR_ACCESS_DENIED), FALSE;
    if (st.isLink) {
        // A link to a folder is removed itself; what it points to stays.
        if (unlink(path.c_str()) != 0)
            return platform::FailErrno(), FALSE;
        return TRUE;
    }
    auto record = ReadStored(FileRef{-1, path.c_str()}, st);
    // A folder whose record carries READONLY is not removed.
    if (record && (record->attributes & FILE_ATTRIBUTE_READONLY))
        return Fail(ERROR_ACCESS_DENIED), FALSE;
    // rmdir runs as the callback of WithShareCheck, with a request for delete access that allows
    // every other sharing.
    ShareRequest request;
    request.del = true;
    request.shareRead = request.shareWrite = request.shareDelete = true;
    DWORD result = WithShareCheck(path, request, [&]() -> DWORD {
        if (rmdir(path.c_str()) == 0)
            return ERROR_SUCCESS;
        // POSIX lets rmdir report a non-empty folder as either ENOTEMPTY or EEXIST.
        if (errno == ENOTEMPTY || errno == EEXIST)
            return ERROR_DIR_NOT_EMPTY;
        return platform::Win32ErrorFromErrno(errno);
    });
    if (result != ERROR_SUCCESS)
        return Fail(result), FALSE;
    // The record is forgotten only after the folder is gone, so a failed removal keeps it.
    ForgetStored(st);
    return TRUE;
}

BOOL DeleteFileW(LPCWSTR fileName) {
    auto resolved = ResolveFileName(fileName);
    if (!resolved)
        return FALSE;
    const std::string& path = resolved->host.path;
    HostStat st;
    if (!StatPath(AT_FDCWD, path.c_str(), st))
        return Fail(ErrorForPath(errno, path)), FALSE;
    // A link is removed itself, even a dangling one; a link that reaches a folder must go through
    // RemoveDirectoryW.
    if (st.isLink) {
        if (st.IsDirectory() && !st.dangling)
            return Fail(ERROR_ACCESS_DENIED), FALSE;
        if (unlink(path.c_str()) != 0)
            return platform::FailErrno(), FALSE;
        return TRUE;
    }
    // A file without the owner's write bit counts as read-only and is refused, as Windows refuses
    // to delete a read-only file.
    if (st.IsDirectory() || !(st.mode & S_IWUSR))
        return Fail(ERROR_ACCESS_DENIED), FALSE;
    ShareRequest request;
    request.del = true;
    request.shareRead = request.shareWrite = request.shareDelete = true;
    // A special file is not opened for the check: nothing holds one open through the layer.
    DWORD result = WithShareCheck(st.IsSpecial() ? std::string() : path, request, [&]() -> DWORD {
        return unlink(path.c_str()) == 0 ? ERROR_SUCCESS : ErrorForPath(errno, path);
    });
    if (result != ERROR_SUCCESS)
        return Fail(result), FALSE;
    // Other hard links still name the inode and share its record, so it is dropped only with the
    // last name.
    if (st.nlink <= 1)
        ForgetStored(st);
    return TRUE;
}

BOOL MoveFileW(LPCWSTR existing, LPCWSTR newName) {
    return MoveFileExW(existing, newName, MOVEFILE_COPY_ALLOWED);
}

BOOL MoveFileExW(LPCWSTR existing, LPCWSTR newName, DWORD flags) {
    // There is no restart on this host that could finish a delayed move, so it is refused rather than dropped.
    if ((flags & MOVEFILE_DELAY_UNTIL_REBOOT) || !newName)
        return Fail(ERROR_INVALID_PARAMETER), FALSE;
    auto from = Resolve(existing);
    if (!from)
        return FALSE;
    auto to = ResolveToCreate(newName);
    if (!to)
        return FALSE;
    if (from->host.kind != platform::fs::PathKind::File || to->host.kind != platform::fs::PathKind::File)
        return Fail(ERROR_INVALID_NAME), FALSE;
    if (from->isRoot || to->isRoot)
        return Fail(ERROR_ACCESS_DENIED), FALSE;
    const std::string& source = from->host.path;
    std::string target = to->host.path;
    // lstat, so that a link is moved itself and compared by its own inode.
    struct stat ss;
    if (lstat(source.c_str(), &ss) != 0)
        return Fail(ErrorForPath(errno, source)), FALSE;
    struct stat ts;
    bool targetExists = lstat(target.c_str(), &ts) == 0;
    if (targetExists && ts.st_dev == ss.st_dev && ts.st_ino == ss.st_ino) {
        // The new name differs only in case (or is the same name): rename to the spelling the caller gave.
        target = to->hostParent + (to->hostParent == "/" ? "" : "/") + HostName(to->lastName).value_or(std::string());
        targetExists = false;
    }
    if (targetExists) {
        if (!(flags & MOVEFILE_REPLACE_EXISTING))
            return Fail(ERROR_ALREADY_EXISTS), FALSE;
        // Folders neither replace nor are replaced, and a read-only regular target is refused as
        // on Windows.
        if (S_ISDIR(ts.st_mode) || S_ISDIR(ss.st_mode) || (S_ISREG(ts.st_mode) && !(ts.st_mode & S_IWUSR)))
            return Fail(ERROR_ACCESS_DENIED), FALSE;
    }
    ShareRequest request;
    request.del = true;
    request.shareRead = request.shareWrite = request.shareDelete = true;
    bool crossDevice = false;
    // Special files are not opened for the check: nothing holds one open through the layer.
    const auto special = [](const struct stat& st) {
        return S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode);
    };
    // The target is share-checked only when it exists and is not a special file; an empty path
    // stands for no check.
    const std::string checkedTarget = targetExists && !special(ts) ? target : std::string();
    // Both names are checked, the source outside and the target inside, before the rename runs.
    DWORD result = WithShareCheck(special(ss) ? std::string() : source, request, [&]() -> DWORD {
        return WithShareCheck(checkedTarget, request, [&]() -> DWORD {
            int rc;
            if (flags & MOVEFILE_REPLACE_EXISTING) {
                rc = rename(source.c_str(), target.c_str());
            } else {
                // RENAME_NOREPLACE refuses an existing target in the same step as the rename; when
                // the file system or kernel does not support it, the target is looked up first and
                // a plain rename follows.
                rc = renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
                if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
                    struct stat again;
                    if (lstat(target.c_str(), &again) == 0)
                        return ERROR_ALREADY_EXISTS;
                    rc = rename(source.c_str(), target.c_str());
                }
            }
            if (rc == 0)
                return ERROR_SUCCESS;
            if (errno == EXDEV) {
                crossDevice = true;
                return ERROR_NOT_SAME_DEVICE;
            }
            if (errno == EEXIST)
                return ERROR_ALREADY_EXISTS;
            return ErrorForPath(errno, target);
        });
    });
    // Across devices a regular file is copied, then the source is deleted; the error from the
    // rename is then not used.
    if (crossDevice && S_ISREG(ss.st_mode) && (flags & MOVEFILE_COPY_ALLOWED)) {
        const DWORD copyFlags = (flags & MOVEFILE_REPLACE_EXISTING) ? 0 : COPY_FILE_FAIL_IF_EXISTS;
        if (!CopyFileExW(existing, newName, nullptr, nullptr, nullptr, copyFlags))
            return FALSE;
        const bool readOnly = !(ss.st_mode & S_IWUSR);
        // DeleteFileW refuses a file without the owner's write bit, so a read-only source gets it
        // back for the delete and loses it again if the delete fails, when the copy is removed
        // too.
        if (readOnly)
            chmod(source.c_str(), (ss.st_mode & 07777) | S_IWUSR);
        if (!DeleteFileW(existing)) {
            DWORD e = GetLastError();
            if (readOnly)
                chmod(source.c_str(), ss.st_mode & 07777);
            DeleteFileW(newName);
            return Fail(e), FALSE;
        }
        return TRUE;
    }
    if (result != ERROR_SUCCESS)
        return Fail(result), FALSE;
    return TRUE;
}

DWORD GetTempPathW(DWORD size, LPWSTR buffer) {
    const std::string folder = platform::machine::PathOf("Temp");
    // The result is not checked: a folder that already exists is as good.
    mkdir(folder.c_str(), 0700);
    std::optional<std::u16string> windows = platform::fs::ToWindows(folder);
    if (!windows) {
        const char* tmp = std::getenv("TMPDIR");
        windows = platform::fs::ToWindows(tmp && *tmp ? tmp : "/tmp");
    }
    if (!windows)
        return Fail(ERROR_PATH_NOT_FOUND), 0;
    std::u16string path = *windows;
    if (path.empty() || path.back() != u'\\')
        path += u'\\';
    // When the buffer is too small the size needed with the terminator is returned, otherwise the
    // length without it: for "C:\Temp\" a size of 8 returns 9, a size of 9 copies it and returns
    // 8.
    if (!buffer || size < path.size() + 1)
        return static_cast<DWORD>(path.size() + 1);
    std::copy(path.begin(), path.end(), buffer);
    buffer[path.size()] = 0;
    return static_cast<DWORD>(path.size());
}

UINT GetTempFileNameW(LPCWSTR pathName, LPCWSTR prefix, UINT unique, LPWSTR tempFileName) {
    if (!pathName || !tempFileName)
        return Fail(ERROR_INVALID_PARAMETER), 0;
    std::u16string folder(pathName);
    if (!folder.empty() && folder.back() != u'\\' && folder.back() != u'/')
        folder += u'\\';
    // Only the first three characters of the prefix are used.
    std::u16string pre = prefix ? std::u16string(prefix).substr(0, 3) : std::u16string();
    // The low 16 bits of `n` in uppercase hex without leading zeros: 0x1A2B3 gives "A2B3", 10
    // gives "A".
    auto nameFor = [&](UINT n) {
        static const char16_t digits[] = u"0123456789ABCDEF";
        std::u16string hex;
        UINT v = n & 0xFFFF;
        do {
            hex.insert(hex.begin(), digits[v & 0xF]);
            v >>= 4;
        } while (v);
        return folder + pre + hex + u".TMP";
    };
    auto emit = [&](const std::u16string& name) -> bool {
        // The caller's buffer holds MAX_PATH characters; a longer name is refused, never cut.
        if (name.size() >= MAX_PATH)
            return Fail(ERROR_BUFFER_OVERFLOW), false;
        std::copy(name.begin(), name.end(), tempFileName);
        tempFileName[name.size()] = 0;
        return true;
    };
    // A non-zero `unique` only builds the name; no file is made and nothing checks whether one
    // exists.
    if (unique != 0)
        return emit(nameFor(unique)) ? unique : 0;
    // The search starts at a clock-derived number and wraps through all 16-bit values.
    UINT start = static_cast<UINT>(platform::clock::Now() / 10'000) & 0xFFFF;
    for (UINT i = 0; i < 0x10000; ++i) {
        UINT n = (start + i) & 0xFFFF;
        // Zero is skipped because a `unique` of 0 means "choose one".
        if (n == 0)
            continue;
        std::u16string name = nameFor(n);
        if (name.size() >= MAX_PATH)
            return Fail(ERROR_BUFFER_OVERFLOW), 0;
        // CREATE_NEW claims the name; the handle closes at once, leaving an empty file behind.
        if (platform::OwnedHandle(
                CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr)))
            return emit(name) ? n : 0;
        DWORD e = GetLastError();
        // A name that exists, is refused or is held open moves on to the next number; any other
        // error ends the search.
        if (e != ERROR_FILE_EXISTS && e != ERROR_ACCESS_DENIED && e != ERROR_SHARING_VIOLATION)
            return 0;
    }
    // Each of the 65535 non-zero numbers was tried without success.
    return Fail(ERROR_FILE_EXISTS), 0;
}
