// Kernel file I/O on the layer's files, and the registry keys of services.
#include "platform/kernel/kernel_private.h"
#include "platform/kernel/service_store.h"

#include "platform/base/errors.h"
#include "platform/base/handle.h"
#include "platform/base/strings.h"
#include "platform/base/unique_handle.h"
#include "platform/fs/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::kernel {
namespace {

// An open host file behind a kernel handle. handle owns the host handle, and fd is the descriptor
// taken from it for pread, pwrite and fstat. canRead and canWrite are fixed at open. position is
// the offset used by transfers that give none, and it is read and written only under lock.
class KernelFile : public KObject {
public:
    platform::OwnedHandle handle;
    int fd = -1;
    bool canRead = false;
    bool canWrite = false;
    LONGLONG position = 0;
    std::mutex lock;
};

// A device opened by name (a disk partition, for instance): reads and writes are requests to its driver.
class KernelDevice : public KObject {
public:
    // Both the destruction of the object and the closing of its last kernel handle pass file to
    // CloseDevice.
    ~KernelDevice() override { CloseDevice(file); }
    void OnLastHandleClosed() override { CloseDevice(file); }
    // The file-object body the object yields is that of the device file opened by OpenDevice.
    PVOID FileObjectBody() override { return FileObjectOf(file); }
    DeviceFilePtr file;
    bool canRead = false;
    bool canWrite = false;
};

// An open services key, known by the part of its name after the services prefix. writable is
// decided once, from the access requested in ZwOpenKey.
class RegistryKey : public KObject {
public:
    std::u16string serviceName;
    bool writable = false;
};

// Any code not listed, such as ERROR_HANDLE_EOF, becomes STATUS_UNSUCCESSFUL.
NTSTATUS StatusFromWin32(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
        return STATUS_OBJECT_NAME_NOT_FOUND;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
        return STATUS_OBJECT_PATH_NOT_FOUND;
    case ERROR_ACCESS_DENIED:
        return STATUS_ACCESS_DENIED;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return STATUS_SHARING_VIOLATION;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return STATUS_OBJECT_NAME_COLLISION;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
        return STATUS_OBJECT_NAME_INVALID;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return STATUS_DISK_FULL;
    case ERROR_NOT_ENOUGH_MEMORY:
        return STATUS_NO_MEMORY;
    case ERROR_WRITE_PROTECT:
        return STATUS_MEDIA_WRITE_PROTECTED;
    case ERROR_IO_DEVICE:
        return STATUS_IO_DEVICE_ERROR;
    case ERROR_INVALID_PARAMETER:
        return STATUS_INVALID_PARAMETER;
    default:
        return STATUS_UNSUCCESSFUL;
    }
}

// errno values reach NTSTATUS through the Win32 mapping above, so an errno that
// Win32ErrorFromErrno turns into an unlisted code also ends as STATUS_UNSUCCESSFUL.
NTSTATUS StatusFromErrno(int error) {
    return StatusFromWin32(platform::Win32ErrorFromErrno(error));
}

// The Win32 path behind an NT file name: "\??\C:\x" -> "C:\x", "\??\UNC\s\x" -> "\\s\x". Empty when the name is
// not a file path.
std::u16string Win32PathOf(const std::u16string& ntName) {
    // The first prefix that matches decides the answer. A prefixed name that is neither a drive
    // path nor a UNC path returns empty without trying the later prefixes.
    for (std::u16string_view prefix : {u"\\??\\", u"\\DosDevices\\", u"\\GLOBAL??\\"}) {
        // Both sides pass through FoldName, so the prefix matches in any case. The strict size
        // test requires at least one character after the prefix.
        if (ntName.size() <= prefix.size() ||
            FoldName(ntName.substr(0, prefix.size())) != FoldName(std::u16string(prefix)))
            continue;
        std::u16string rest = ntName.substr(prefix.size());
        if (rest.size() >= 3 && rest[1] == u':' && (rest[2] == u'\\' || rest[2] == u'/'))
            return rest;
        // The "> 4" requires at least one character after "UNC\".
        if (rest.size() > 4 && FoldName(rest.substr(0, 4)) == u"UNC\\")
            return u"\\\\" + rest.substr(4);
        return {};
    }
    return {};
}

LARGE_INTEGER FileTimeOf(const struct timespec& time) {
    LARGE_INTEGER value;
    // tv_sec is turned into 100-nanosecond ticks and tv_nsec divided down to them before the fixed
    // base is added. For example, tv_sec 1 and tv_nsec 500 give the base plus 10000000 plus 5.
    value.QuadPart = 116444736000000000LL + static_cast<LONGLONG>(time.tv_sec) * 10000000LL + time.tv_nsec / 100;
    return value;
}

bool ReadsData(ACCESS_MASK access) {
    // MAXIMUM_ALLOWED counts as a request to read here, and it counts as a request to write in
    // WritesData.
    return (access & (GENERIC_READ | GENERIC_ALL | MAXIMUM_ALLOWED | 0x0001 /* FILE_READ_DATA */)) != 0;
}

bool WritesData(ACCESS_MASK access) {
    return (access & (GENERIC_WRITE | GENERIC_ALL | MAXIMUM_ALLOWED | 0x0002 /* FILE_WRITE_DATA */ |
                      0x0004 /* FILE_APPEND_DATA */)) != 0;
}

// A name of the object namespace that is not a file: the device it leads to. Devices exist or not; an open that
// would create one fails.
NTSTATUS OpenNamedDevice(PHANDLE fileHandle, ACCESS_MASK access, const std::u16string& ntName, ULONG shareAccess,
                         ULONG createDisposition, PIO_STATUS_BLOCK ioStatusBlock) {
    // Information is cleared first, so every failure reports no create action.
    ioStatusBlock->Information = 0;
    // Every other disposition, the overwrite ones included, opens the existing device unchanged.
    if (createDisposition == FILE_CREATE)
        return ioStatusBlock->Status = STATUS_OBJECT_NAME_COLLISION;
    DeviceFilePtr file;
    // OpenDevice decides whether the name exists and whether the access and sharing are granted.
    // Its status is returned unchanged.
    const NTSTATUS status = OpenDevice(ntName, access, shareAccess, file);
    if (!NT_SUCCESS(status))
        return ioStatusBlock->Status = status;
    auto device = std::make_shared<KernelDevice>();
    device->file = file;
    device->canRead = ReadsData(access);
    device->canWrite = WritesData(access);
    *fileHandle = InsertKernelHandle(device);
    ioStatusBlock->Information = FILE_OPENED;
    return ioStatusBlock->Status = STATUS_SUCCESS;
}

NTSTATUS DeviceTransfer(KernelDevice& device, bool write, PIO_STATUS_BLOCK ioStatusBlock, PVOID buffer, ULONG length,
                        PLARGE_INTEGER byteOffset) {
    // Checked against the flags set at open, before the driver is asked.
    if (write ? !device.canWrite : !device.canRead)
        return ioStatusBlock->Status = STATUS_ACCESS_DENIED;
    // A null byteOffset is passed on as an empty optional rather than as any offset value.
    std::optional<LONGLONG> offset;
    if (byteOffset)
        offset = byteOffset->QuadPart;
    ULONG_PTR information = 0;
    const NTSTATUS status = write ? DeviceWrite(device.file, buffer, length, offset, information)
                                  : DeviceRead(device.file, buffer, length, offset, information);
    // Information is stored even when the status is a failure, so a partial count from the driver
    // still reaches the caller.
    ioStatusBlock->Information = information;
    return ioStatusBlock->Status = status;
}

NTSTATUS DeviceQuery(KernelDevice& device, PIO_STATUS_BLOCK ioStatusBlock, PVOID fileInformation, ULONG length,
                     FILE_INFORMATION_CLASS fileInformationClass) {
    // The buffer must hold the whole record. A shorter one gets STATUS_INFO_LENGTH_MISMATCH with
    // nothing copied and Information left as it was.
    auto answer = [&](const auto& record) {
        if (length < sizeof(record))
            return ioStatusBlock->Status = STATUS_INFO_LENGTH_MISMATCH;
        memcpy(fileInformation, &record, sizeof(record));
        ioStatusBlock->Information = sizeof(record);
        return ioStatusBlock->Status = STATUS_SUCCESS;
    };
    switch (fileInformationClass) {
    case FileBasicInformation: {
        FILE_BASIC_INFORMATION basic{};
        basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        return answer(basic);
    }
    case FileStandardInformation: {
        // A device's end is its length as its driver tells it.
        GET_LENGTH_INFORMATION size{};
        ULONG_PTR information = 0;
        const NTSTATUS status =
            DeviceControl(device.file, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &size, sizeof(size), information);
        if (!NT_SUCCESS(status))
            return ioStatusBlock->Status = status;
        FILE_STANDARD_INFORMATION standard{};
        // The length reported by the driver fills both fields: a 1 GiB device reports 1073741824
        // for both.
        standard.AllocationSize = standard.EndOfFile = size.Length;
        standard.NumberOfLinks = 1;
        return answer(standard);
    }
    case FilePositionInformation: {
        FILE_POSITION_INFORMATION position{};
        position.CurrentByteOffset.QuadPart = DevicePosition(device.file);
        return answer(position);
    }
    case FileAlignmentInformation: {
        // Devices report 512-byte alignment, while host files report byte alignment in
        // ZwQueryInformationFile.
        FILE_ALIGNMENT_INFORMATION alignment{FILE_512_BYTE_ALIGNMENT};
        return answer(alignment);
    }
    default:
        return ioStatusBlock->Status = STATUS_INVALID_INFO_CLASS;
    }
}

} // namespace
} // namespace platform::kernel

using namespace platform::kernel;

// Names under a DOS-device prefix that map to a drive or UNC path open a host file through
// CreateFileW. Every other name goes to OpenNamedDevice. The allocation size and extended
// attributes are ignored.
NTSTATUS ZwCreateFile(PHANDLE fileHandle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES objectAttributes,
                      PIO_STATUS_BLOCK ioStatusBlock, PLARGE_INTEGER, ULONG fileAttributes, ULONG shareAccess,
                      ULONG createDisposition, ULONG createOptions, PVOID, ULONG) {
    if (!fileHandle || !objectAttributes || !objectAttributes->ObjectName || !ioStatusBlock)
        return STATUS_INVALID_PARAMETER;
    // Length is in bytes and the buffer need not end in a null, so a 20-byte name gives 10
    // characters.
    const std::u16string ntName(objectAttributes->ObjectName->Buffer,
                                objectAttributes->ObjectName->Length / sizeof(WCHAR));
    const std::u16string path = Win32PathOf(ntName);
    if (path.empty())
        return OpenNamedDevice(fileHandle, desiredAccess, ntName, shareAccess, createDisposition, ioStatusBlock);
    DWORD disposition;
    // FILE_SUPERSEDE and FILE_OVERWRITE_IF both map to CREATE_ALWAYS, and an unknown disposition
    // fails before any host call.
    switch (createDisposition) {
    case FILE_SUPERSEDE:
    case FILE_OVERWRITE_IF:
        disposition = CREATE_ALWAYS;
        break;
    case FILE_OPEN:
        disposition = OPEN_EXISTING;
        break;
    case FILE_CREATE:
        disposition = CREATE_NEW;
        break;
    case FILE_OPEN_IF:
        disposition = OPEN_ALWAYS;
        break;
    case FILE_OVERWRITE:
        disposition = TRUNCATE_EXISTING;
        break;
    default:
        return STATUS_INVALID_PARAMETER;
    }
    if (createOptions & FILE_DIRECTORY_FILE)
        return STATUS_NOT_SUPPORTED;
    // Attributes of 0 become FILE_ATTRIBUTE_NORMAL. The random-access and write-through options
    // are added as host flags, and other create options are not passed on.
    const DWORD attributes = fileAttributes ? fileAttributes : FILE_ATTRIBUTE_NORMAL;
    const DWORD flags = attributes | ((createOptions & FILE_RANDOM_ACCESS) ? FILE_FLAG_RANDOM_ACCESS : 0) |
                        ((createOptions & FILE_WRITE_THROUGH) ? FILE_FLAG_WRITE_THROUGH : 0);
    // Existence is probed before the open, so the answer can tell a created file from an opened,
    // overwritten or superseded one.
    const bool existed = GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
    HANDLE handle = CreateFileW(path.c_str(), desiredAccess, shareAccess, nullptr, disposition, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const NTSTATUS status = StatusFromWin32(GetLastError());
        ioStatusBlock->Status = status;
        ioStatusBlock->Information = 0;
        return status;
    }
    auto file = std::make_shared<KernelFile>();
    file->handle.reset(handle);
    file->fd = platform::fs::HostDescriptor(handle);
    // Unlike ReadsData and WritesData, these tests do not count MAXIMUM_ALLOWED.
    file->canRead = (desiredAccess & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA)) != 0;
    file->canWrite = (desiredAccess & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA)) != 0;
    // Without a host descriptor the pread and pwrite paths below could not work, so the open
    // fails.
    if (file->fd < 0)
        return STATUS_UNSUCCESSFUL;
    *fileHandle = InsertKernelHandle(file);
    ioStatusBlock->Status = STATUS_SUCCESS;
    // For example, FILE_OPEN_IF on a missing file answers FILE_CREATED, and FILE_OVERWRITE on an
    // existing one answers FILE_OVERWRITTEN. FILE_OPEN can only succeed on a file that existed, so
    // it answers FILE_OPENED.
    switch (createDisposition) {
    case FILE_SUPERSEDE:
        ioStatusBlock->Information = existed ? FILE_SUPERSEDED : FILE_CREATED;
        break;
    case FILE_OVERWRITE:
    case FILE_OVERWRITE_IF:
        ioStatusBlock->Information = existed ? FILE_OVERWRITTEN : FILE_CREATED;
        break;
    case FILE_CREATE:
        ioStatusBlock->Information = FILE_CREATED;
        break;
    default:
        ioStatusBlock->Information = existed ? FILE_OPENED : FILE_CREATED;
        break;
    }
    return STATUS_SUCCESS;
}

NTSTATUS ZwReadFile(HANDLE fileHandle, HANDLE event, PIO_APC_ROUTINE, PVOID, PIO_STATUS_BLOCK ioStatusBlock,
                    PVOID buffer, ULONG length, PLARGE_INTEGER byteOffset, PULONG) {
    // A device handle takes the device path only when there is a status block and no event.
    if (auto device = LookupKernelHandleAs<KernelDevice>(fileHandle); device && ioStatusBlock && !event)
        return DeviceTransfer(*device, false, ioStatusBlock, buffer, length, byteOffset);
    auto file = LookupKernelHandleAs<KernelFile>(fileHandle);
    if (!file || !ioStatusBlock)
        return STATUS_INVALID_HANDLE;
    if (event)
        return STATUS_NOT_SUPPORTED; // every kernel file of the layer is synchronous
    if (!file->canRead)
        return ioStatusBlock->Status = STATUS_ACCESS_DENIED;
    // A transfer at a given offset needs the position only to leave it after the data: transfers of several
    // threads at their own offsets go on side by side.
    std::unique_lock lock(file->lock);
    // The offset is chosen under the lock. Without an explicit offset the lock is held for the
    // whole transfer, so concurrent position-based reads get consecutive, non-overlapping ranges.
    const LONGLONG offset = byteOffset ? byteOffset->QuadPart : file->position;
    if (byteOffset)
        lock.unlock();
    size_t done = 0;
    // pread may return fewer bytes than asked, so the loop continues until length bytes are read
    // or the end of the file is reached. EINTR is retried.
    while (done < length) {
        const ssize_t got = pread(file->fd, static_cast<char*>(buffer) + done, length - done, offset + done);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            ioStatusBlock->Status = StatusFromErrno(errno);
            // On an error the bytes already read are reported and the position is left unchanged.
            ioStatusBlock->Information = done;
            return ioStatusBlock->Status;
        }
        if (got == 0)
            break;
        done += static_cast<size_t>(got);
    }
    if (!lock.owns_lock())
        lock.lock();
    // The position is set after explicit-offset reads too. For example, with a 10-byte file at
    // position 8, a 5-byte read returns 2 and leaves the position at 10.
    file->position = offset + static_cast<LONGLONG>(done);
    ioStatusBlock->Information = done;
    // The next read in that example gets 0 bytes and STATUS_END_OF_FILE. A zero-length request
    // still succeeds.
    ioStatusBlock->Status = done == 0 && length > 0 ? STATUS_END_OF_FILE : STATUS_SUCCESS;
    return ioStatusBlock->Status;
}

NTSTATUS ZwWriteFile(HANDLE fileHandle, HANDLE event, PIO_APC_ROUTINE, PVOID, PIO_STATUS_BLOCK ioStatusBlock,
                     PVOID buffer, ULONG length, PLARGE_INTEGER byteOffset, PULONG) {
    if (auto device = LookupKernelHandleAs<KernelDevice>(fileHandle); device && ioStatusBlock && !event)
        return DeviceTransfer(*device, true, ioStatusBlock, buffer, length, byteOffset);
    auto file = LookupKernelHandleAs<KernelFile>(fileHandle);
    if (!file || !ioStatusBlock)
        return STATUS_INVALID_HANDLE;
    if (event)
        return STATUS_NOT_SUPPORTED;
    if (!file->canWrite)
        return ioStatusBlock->Status = STATUS_ACCESS_DENIED;
    // A transfer at a given offset needs the position only to leave it after the data: transfers of several
    // threads at their own offsets go on side by side.
    std::unique_lock lock(file->lock);
    const LONGLONG offset = byteOffset ? byteOffset->QuadPart : file->position;
    if (byteOffset)
        lock.unlock();
    size_t done = 0;
    // Short writes are continued from where they stopped, and EINTR is retried. On an error the
    // bytes already written are reported and the position is left unchanged.
    while (done < length) {
        const ssize_t put = pwrite(file->fd, static_cast<const char*>(buffer) + done, length - done, offset + done);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            ioStatusBlock->Status = StatusFromErrno(errno);
            ioStatusBlock->Information = done;
            return ioStatusBlock->Status;
        }
        done += static_cast<size_t>(put);
    }
    if (!lock.owns_lock())
        lock.lock();
    // The position ends just after the data, as it does for reads.
    file->position = offset + static_cast<LONGLONG>(done);
    ioStatusBlock->Information = done;
    ioStatusBlock->Status = STATUS_SUCCESS;
    return STATUS_SUCCESS;
}

NTSTATUS ZwFlushBuffersFile(HANDLE fileHandle, PIO_STATUS_BLOCK ioStatusBlock) {
    if (!ioStatusBlock)
        return STATUS_INVALID_PARAMETER;
    ioStatusBlock->Information = 0;
    if (auto device = LookupKernelHandleAs<KernelDevice>(fileHandle))
        return ioStatusBlock->Status = device->canWrite ? DeviceFlush(device->file) : STATUS_ACCESS_DENIED;
    auto file = LookupKernelHandleAs<KernelFile>(fileHandle);
    if (!file)
        return STATUS_INVALID_HANDLE;
    if (!file->canWrite)
        return ioStatusBlock->Status = STATUS_ACCESS_DENIED;
    // fdatasync is retried on EINTR, and any other failure is mapped through errno.
    while (fdatasync(file->fd) != 0) {
        if (errno != EINTR)
            return ioStatusBlock->Status = StatusFromErrno(errno);
    }
    return ioStatusBlock->Status = STATUS_SUCCESS;
}

NTSTATUS ZwQueryInformationFile(HANDLE fileHandle, PIO_STATUS_BLOCK ioStatusBlock, PVOID fileInformation, ULONG length,
                                FILE_INFORMATION_CLASS fileInformationClass) {
    if (auto device = LookupKernelHandleAs<KernelDevice>(fileHandle); device && ioStatusBlock)
        return DeviceQuery(*device, ioStatusBlock, fileInformation, length, fileInformationClass);
    auto file = LookupKernelHandleAs<KernelFile>(fileHandle);
    if (!file || !ioStatusBlock)
        return STATUS_INVALID_HANDLE;
    struct stat info {};
    // fstat runs before the class is examined, even for the position and alignment classes, which
    // do not use it.
    if (fstat(file->fd, &info) != 0)
        return StatusFromErrno(errno);
    auto answer = [&](const auto& record) {
        if (length < sizeof(record))
            return ioStatusBlock->Status = STATUS_INFO_LENGTH_MISMATCH;
        memcpy(fileInformation, &record, sizeof(record));
        ioStatusBlock->Information = sizeof(record);
        return ioStatusBlock->Status = STATUS_SUCCESS;
    };
    switch (fileInformationClass) {
    case FileBasicInformation: {
        FILE_BASIC_INFORMATION basic{};
        // Creation time is reported from st_mtim, the same source as the last write time.
        basic.CreationTime = FileTimeOf(info.st_mtim);
        basic.LastAccessTime = FileTimeOf(info.st_atim);
        basic.LastWriteTime = FileTimeOf(info.st_mtim);
        basic.ChangeTime = FileTimeOf(info.st_ctim);
        // The file is read-only exactly when the owner's write bit is clear. For example, mode
        // 0444 gives FILE_ATTRIBUTE_READONLY.
        basic.FileAttributes = (info.st_mode & S_IWUSR) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
        return answer(basic);
    }
    case FileStandardInformation: {
        FILE_STANDARD_INFORMATION standard{};
        // st_blocks counts 512-byte units, so 8 blocks give an AllocationSize of 4096.
        standard.AllocationSize.QuadPart = static_cast<LONGLONG>(info.st_blocks) * 512;
        standard.EndOfFile.QuadPart = info.st_size;
        standard.NumberOfLinks = static_cast<ULONG>(info.st_nlink);
        return answer(standard);
    }
    case FilePositionInformation: {
        FILE_POSITION_INFORMATION position{};
        std::lock_guard lock(file->lock);
        position.CurrentByteOffset.QuadPart = file->position;
        return answer(position);
    }
    case FileAlignmentInformation: {
        // Kernel files of the layer go through the host's cache, which takes any alignment.
        FILE_ALIGNMENT_INFORMATION alignment{FILE_BYTE_ALIGNMENT};
        return answer(alignment);
    }
    default:
        return ioStatusBlock->Status = STATUS_INVALID_INFO_CLASS;
    }
}

NTSTATUS ZwSetInformationFile(HANDLE fileHandle, PIO_STATUS_BLOCK ioStatusBlock, PVOID fileInformation, ULONG length,
                              FILE_INFORMATION_CLASS fileInformationClass) {
    if (auto device = LookupKernelHandleAs<KernelDevice>(fileHandle); device && ioStatusBlock) {
        // A device's size is its own; only the position moves.
        ioStatusBlock->Information = 0;
        // Only the position can be set on a device, and the other classes fail with
        // STATUS_INVALID_DEVICE_REQUEST.
        if (fileInformationClass != FilePositionInformation)
            return ioStatusBlock->Status = STATUS_INVALID_DEVICE_REQUEST;
        if (length < sizeof(FILE_POSITION_INFORMATION))
            return ioStatusBlock->Status = STATUS_INFO_LENGTH_MISMATCH;
        FILE_POSITION_INFORMATION position;
        memcpy(&position, fileInformation, sizeof(position));
        SetDevicePosition(device->file, position.CurrentByteOffset.QuadPart);
        return ioStatusBlock->Status = STATUS_SUCCESS;
    }
    auto file = LookupKernelHandleAs<KernelFile>(fileHandle);
    if (!file || !ioStatusBlock)
        return STATUS_INVALID_HANDLE;
    ioStatusBlock->Information = 0;
    switch (fileInformationClass) {
    // Both classes carry a single LARGE_INTEGER at the start of their record, so one read serves
    // both.
    case FileEndOfFileInformation:
    case FileAllocationInformation: {
        if (length < sizeof(LARGE_INTEGER))
            return ioStatusBlock->Status = STATUS_INFO_LENGTH_MISMATCH;
        LARGE_INTEGER size;
        memcpy(&size, fileInformation, sizeof(size));
        if (size.QuadPart < 0)
            return ioStatusBlock->Status = STATUS_INVALID_PARAMETER;
        if (fileInformationClass == FileAllocationInformation) {
            struct stat info {};
            if (fstat(file->fd, &info) != 0)
                return ioStatusBlock->Status = StatusFromErrno(errno);
            // An allocation at least as large as the current length reserves space with
            // FALLOC_FL_KEEP_SIZE and leaves the length alone. For example, 4096 on a 100-byte
            // file keeps 100 bytes of length.
            if (size.QuadPart >= info.st_size) {
                // Space for the whole allocation is taken now; the file's length stays.
                if (size.QuadPart > 0 && fallocate(file->fd, FALLOC_FL_KEEP_SIZE, 0, size.QuadPart) != 0)
                    return ioStatusBlock->Status =
                               errno == EOPNOTSUPP ? STATUS_NOT_SUPPORTED : StatusFromErrno(errno);
                return ioStatusBlock->Status = STATUS_SUCCESS;
            }
        }
        // A smaller allocation, or any end-of-file value, sets the length directly. For example,
        // an allocation of 40 on a 100-byte file truncates it to 40, and an end of file of 200
        // extends it.
        if (ftruncate(file->fd, size.QuadPart) != 0)
            return ioStatusBlock->Status = StatusFromErrno(errno);
        return ioStatusBlock->Status = STATUS_SUCCESS;
    }
    case FilePositionInformation: {
        if (length < sizeof(FILE_POSITION_INFORMATION))
            return ioStatusBlock->Status = STATUS_INFO_LENGTH_MISMATCH;
        FILE_POSITION_INFORMATION position;
        memcpy(&position, fileInformation, sizeof(position));
        std::lock_guard lock(file->lock);
        // Stored under the lock shared with the reads and writes that move the position.
        file->position = position.CurrentByteOffset.QuadPart;
        return ioStatusBlock->Status = STATUS_SUCCESS;
    }
    default:
        return ioStatusBlock->Status = STATUS_INVALID_INFO_CLASS;
    }
}

// Only keys directly under the services prefix open, and the name must be strictly longer than the
// prefix. The prefix is compared after FoldName against its uppercase form.
NTSTATUS ZwOpenKey(PHANDLE keyHandle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES objectAttributes) {
    if (!keyHandle || !objectAttributes || !objectAttributes->ObjectName)
        return STATUS_INVALID_PARAMETER;
    const std::u16string name(objectAttributes->ObjectName->Buffer,
                              objectAttributes->ObjectName->Length / sizeof(WCHAR));
    const std::u16string prefix = u"\\REGISTRY\\MACHINE\\SYSTEM\\CURRENTCONTROLSET\\SERVICES\\";
    if (name.size() <= prefix.size() || FoldName(name.substr(0, prefix.size())) != prefix)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    // The rest of the name, including any further backslashes, is passed to service_store::Exists
    // as it stands.
    const std::u16string serviceName = name.substr(prefix.size());
    if (!service_store::Exists(serviceName))
        return STATUS_OBJECT_NAME_NOT_FOUND;
    auto key = std::make_shared<RegistryKey>();
    key->serviceName = serviceName;
    // Write access comes from KEY_SET_VALUE, GENERIC_WRITE or GENERIC_ALL, or from a mask equal to
    // KEY_ALL_ACCESS. Any other bits requested are not checked.
    key->writable =
        (desiredAccess & (KEY_SET_VALUE | GENERIC_WRITE | GENERIC_ALL)) != 0 || desiredAccess == KEY_ALL_ACCESS;
    *keyHandle = InsertKernelHandle(key);
    return STATUS_SUCCESS;
}

NTSTATUS ZwSetValueKey(HANDLE keyHandle, PUNICODE_STRING valueName, ULONG, ULONG type, PVOID data, ULONG dataSize) {
    auto key = LookupKernelHandleAs<RegistryKey>(keyHandle);
    if (!key)
        return STATUS_INVALID_HANDLE;
    if (!key->writable)
        return STATUS_ACCESS_DENIED;
    // A missing name or a null buffer gives an empty value name. The length is in bytes, as it is
    // for object names.
    const std::u16string name = valueName && valueName->Buffer
                                    ? std::u16string(valueName->Buffer, valueName->Length / sizeof(WCHAR))
                                    : std::u16string();
    // The title index is ignored. type and the data bytes go to service_store::SetValue unchanged,
    // and a refusal there becomes STATUS_UNSUCCESSFUL.
    if (!service_store::SetValue(key->serviceName, name, type, data, dataSize))
        return STATUS_UNSUCCESSFUL;
    return STATUS_SUCCESS;
}
