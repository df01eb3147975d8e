#include "platform/fs/files.h"

#include "platform/base/clock.h"
#include "platform/base/errors.h"
#include "platform/base/strings.h"
#include "platform/fs/attributes.h"
#include "platform/fs/fileobject.h"
#include "platform/fs/paths.h"
#include "platform/fs/sharelocks.h"

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform::fs {

using namespace detail;

namespace {

constexpr DWORD kAttributesOfNewFiles = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                        FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE |
                                        FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

std::mutex g_openersMutex;
std::vector<DeviceOpener>& Openers() {
    static std::vector<DeviceOpener> openers;
    return openers;
}

// The attribute record of a file created through the layer. Files whose attributes are the defaults need none
// as long as the file system keeps birth times and the clock is the real one.
void RecordNewFile(int fd, DWORD flagsAndAttributes, bool keepCreation, const std::optional<StoredAttributes>& old) {
    HostStat st;
    if (!StatDescriptor(fd, st))
        return;
    const DWORD bits = (flagsAndAttributes & kAttributesOfNewFiles) | FILE_ATTRIBUTE_ARCHIVE;
    const bool manual = platform::clock::IsManual();
    int64_t creation = 0;
    if (keepCreation && old)
        creation = old->creation;
    else if (manual || st.btimeNs == 0 || keepCreation)
        creation = keepCreation ? CreationTicks(st, old) : platform::clock::Now();
    if (bits == FILE_ATTRIBUTE_ARCHIVE && creation == 0 && !old)
        return;
    WriteStored(FileRef{fd, nullptr}, st, StoredAttributes{bits, creation, st.mtimeNs});
}

// A drive letter of the table opened as a volume ("\\.\T:"): it stands for the letter, for checks that it is in
// use; a folder has no sectors, so reads and writes are refused.
class FolderVolume : public IoObject {
public:
    const char* TypeName() const override { return "FolderVolume"; }
    BOOL Read(LPVOID, DWORD, LPDWORD read, LPOVERLAPPED) override {
        if (read)
            *read = 0;
        return platform::Fail(ERROR_INVALID_FUNCTION), FALSE;
    }
    BOOL Write(LPCVOID, DWORD, LPDWORD written, LPOVERLAPPED) override {
        if (written)
            *written = 0;
        return platform::Fail(ERROR_INVALID_FUNCTION), FALSE;
    }
};

} // namespace

void RegisterDeviceOpener(DeviceOpener opener) {
    std::lock_guard lock(g_openersMutex);
    Openers().push_back(std::move(opener));
}

namespace detail {

std::shared_ptr<FileObject> OpenHostFile(const std::string& path, DWORD access, DWORD shareMode, DWORD disposition,
                                         DWORD flags, bool& existed, const HostStat* known) {
    existed = false;
    if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING)
        return platform::Fail(ERROR_INVALID_PARAMETER), nullptr;
    const ShareRequest request = ShareRequest::From(access, shareMode);
    const bool wantWrite = WantsWrite(access);
    if (disposition == TRUNCATE_EXISTING && !wantWrite)
        return platform::Fail(ERROR_INVALID_PARAMETER), nullptr;

    for (int attempt = 0; attempt < 2; ++attempt) {
        HostStat st;
        bool exists = false;
        if (attempt == 0 && known) {
            st = *known;
            exists = !st.dangling;
            errno = 0;
        } else {
            exists = StatPath(AT_FDCWD, path.c_str(), st) && !st.dangling;
        }
        if (!exists && errno != ENOENT && errno != 0 && !st.dangling)
            return platform::Fail(ErrorForPath(errno, path)), nullptr;
        if (exists) {
            existed = true;
            if (disposition == CREATE_NEW)
                return platform::Fail(ERROR_FILE_EXISTS), nullptr;
            if (st.IsDirectory()) {
                if (!(flags & FILE_FLAG_BACKUP_SEMANTICS) || disposition == CREATE_ALWAYS ||
                    disposition == TRUNCATE_EXISTING)
                    return platform::Fail(ERROR_ACCESS_DENIED), nullptr;
                int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                if (fd < 0)
                    return platform::Fail(ErrorForPath(errno, path)), nullptr;
                if (DWORD e = AcquireShare(fd, request); e != ERROR_SUCCESS) {
                    close(fd);
                    return platform::Fail(e), nullptr;
                }
                return std::make_shared<FileObject>(fd, access, flags, true, path);
            }
            // A FIFO, socket or device is neither read nor written (nor opened, which for a FIFO waits for a
            // writer), as Windows refuses the special files of Linux folders.
            if (st.IsSpecial())
                return platform::Fail(ERROR_CANT_ACCESS_FILE), nullptr;
            const bool readOnly = !(st.mode & S_IWUSR);
            if (wantWrite && readOnly)
                return platform::Fail(ERROR_ACCESS_DENIED), nullptr;
            std::optional<StoredAttributes> old;
            if (disposition == CREATE_ALWAYS)
                old = ReadStored(FileRef{-1, path.c_str()}, st);
            if (disposition == CREATE_ALWAYS && old) {
                // Replacing a hidden or system file needs the caller to ask for those bits, as on Windows.
                const DWORD keep = old->attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
                if ((keep & flags) != keep)
                    return platform::Fail(ERROR_ACCESS_DENIED), nullptr;
            }
            HostStat opened;
            bool special = false;
            int fd = OpenData(path, wantWrite ? O_RDWR : O_RDONLY, &st, opened, special);
            if (fd < 0 && !special && wantWrite && errno == EACCES)
                fd = OpenData(path, O_WRONLY, &st, opened, special);
            if (special)
                return platform::Fail(ERROR_CANT_ACCESS_FILE), nullptr;
            if (fd < 0)
                return platform::Fail(ErrorForPath(errno, path)), nullptr;
            if (DWORD e = AcquireShare(fd, request); e != ERROR_SUCCESS) {
                close(fd);
                return platform::Fail(e), nullptr;
            }
            if (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING) {
                if (ftruncate(fd, 0) != 0) {
                    DWORD e = platform::Win32ErrorFromErrno(errno);
                    close(fd);
                    return platform::Fail(e), nullptr;
                }
                StampNow(fd, false, true);
            }
            if (disposition == CREATE_ALWAYS) {
                RecordNewFile(fd, flags, true, old);
                if (flags & FILE_ATTRIBUTE_READONLY)
                    fchmod(fd, st.mode & 07555);
            }
            return std::make_shared<FileObject>(fd, access, flags, false, path);
        }

        if (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING)
            return platform::Fail(MissingError(path)), nullptr;
        const mode_t mode = (flags & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
        if (fd < 0) {
            if (errno == EEXIST && disposition != CREATE_NEW)
                continue; // another opener created it a moment ago: open it as an existing file
            if (errno == EEXIST)
                return platform::Fail(ERROR_FILE_EXISTS), nullptr;
            return platform::Fail(ErrorForPath(errno, path)), nullptr;
        }
        if (DWORD e = AcquireShare(fd, request); e != ERROR_SUCCESS) {
            close(fd);
            return platform::Fail(e), nullptr;
        }
        StampNow(fd, true, true);
        RecordNewFile(fd, flags, false, std::nullopt);
        return std::make_shared<FileObject>(fd, access, flags, false, path);
    }
    // The name keeps turning up as something that cannot be opened (a link to nowhere).
    return platform::Fail(ERROR_ACCESS_DENIED), nullptr;
}

} // namespace detail

} // namespace platform::fs

using namespace platform::fs::detail;
using platform::Fail;

namespace {

// Opening a file that is there under its name as written: the open itself finds it, so the name needs no
// look-up first. Answers as OpenHostFile does for an existing file that is neither replaced nor truncated, and for
// a folder opened with backup semantics without write access to data (for its times, say). Null with `decided`
// false when the full way must answer (the name is not there as written, it is a folder it does not open, or the
// host refused the open); null with `decided` true and the last error set when this open fails.
std::shared_ptr<FileObject> OpenAsWritten(LPCWSTR fileName, DWORD access, DWORD shareMode, DWORD flags, bool& decided) {
    decided = false;
    auto path = ExactHostPath(fileName);
    if (!path)
        return nullptr;
    const bool wantWrite = WantsWrite(access);
    HostStat st;
    bool special = false;
    int fd = OpenData(*path, wantWrite ? O_RDWR : O_RDONLY, nullptr, st, special);
    if (special) {
        decided = true;
        return Fail(ERROR_CANT_ACCESS_FILE), nullptr;
    }
    if (fd < 0)
        return nullptr;
    // A folder opens only with backup semantics (the full way says why not otherwise).
    const bool folder = st.IsDirectory();
    if (folder && !(flags & FILE_FLAG_BACKUP_SEMANTICS)) {
        close(fd);
        return nullptr;
    }
    decided = true;
    if (wantWrite && !(st.mode & S_IWUSR)) {
        close(fd);
        return Fail(ERROR_ACCESS_DENIED), nullptr;
    }
    if (DWORD e = AcquireShare(fd, ShareRequest::From(access, shareMode)); e != ERROR_SUCCESS) {
        close(fd);
        return Fail(e), nullptr;
    }
    auto object = std::make_shared<FileObject>(fd, access, flags, folder, std::move(*path));
    object->NoteIdentity(st);
    return object;
}

} // namespace

HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES, DWORD disposition,
                   DWORD flagsAndAttributes, HANDLE) {
    if (!fileName)
        return Fail(ERROR_INVALID_PARAMETER), INVALID_HANDLE_VALUE;
    if (disposition == OPEN_EXISTING || disposition == OPEN_ALWAYS) {
        bool decided = false;
        auto object = OpenAsWritten(fileName, desiredAccess, shareMode, flagsAndAttributes, decided);
        if (object) {
            HANDLE handle = platform::InsertHandle(object);
            SetLastError(disposition == OPEN_ALWAYS ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
            return handle;
        }
        if (decided)
            return INVALID_HANDLE_VALUE;
    }
    // A file made anew is made under the name asked for, also beside one that differs only in case.
    const bool makes = disposition == CREATE_NEW || disposition == CREATE_ALWAYS;
    auto resolved = makes ? ResolveToCreate(fileName) : Resolve(fileName);
    if (!resolved)
        return INVALID_HANDLE_VALUE;
    if (resolved->host.kind == platform::fs::PathKind::Device) {
        std::vector<platform::fs::DeviceOpener> openers;
        {
            std::lock_guard lock(platform::fs::g_openersMutex);
            openers = platform::fs::Openers();
        }
        platform::fs::DeviceOpenRequest request{resolved->host.device, desiredAccess, shareMode, disposition,
                                                flagsAndAttributes};
        for (const auto& opener : openers) {
            HANDLE h = opener(request);
            if (h != INVALID_HANDLE_VALUE && h != nullptr)
                return h;
            if (GetLastError() != ERROR_FILE_NOT_FOUND)
                return INVALID_HANDLE_VALUE;
        }
        // A letter of the drive table that no device stands behind opens as the volume of its folder.
        const std::u16string& name = resolved->host.device;
        if (name.size() == 2 && name[1] == u':' && disposition == OPEN_EXISTING) {
            const auto drive = platform::fs::Drive(platform::FoldUpper(name[0]));
            if (drive && !drive->raw && !drive->hostRoot.empty()) {
                SetLastError(ERROR_SUCCESS);
                return platform::InsertHandle(std::make_shared<platform::fs::FolderVolume>());
            }
        }
        return Fail(ERROR_FILE_NOT_FOUND), INVALID_HANDLE_VALUE;
    }
    bool existed = false;
    auto object = OpenHostFile(resolved->host.path, desiredAccess, shareMode, disposition, flagsAndAttributes, existed,
                               resolved->found ? &*resolved->found : nullptr);
    if (!object)
        return INVALID_HANDLE_VALUE;
    HANDLE handle = platform::InsertHandle(object);
    SetLastError(existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) ? ERROR_ALREADY_EXISTS
                                                                                         : ERROR_SUCCESS);
    return handle;
}
