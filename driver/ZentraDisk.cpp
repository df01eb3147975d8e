// Disk devices: the request queue, the worker thread, mounting images and the reads and writes through the
// sector encryption.
#include "driver/Zentra.h"

#include "driver/CryptoLibrary.h"
#include "driver/Volumes.h"

namespace {

// The letter of the drive is appended to this base by ZentraDiskDeviceName.
const WCHAR kDiskDeviceName[] = u"\\Device\\Zentra\\VyxDisk";

// Only a wrong password keeps its own status; every other failure of the volume code becomes
// STATUS_UNSUCCESSFUL.
NTSTATUS StatusOfVolumeResult(int result) {
    if (result == VOLUME_OK)
        return STATUS_SUCCESS;
    return result == VOLUME_ERR_WRONG_PASSWORD ? STATUS_WRONG_PASSWORD : STATUS_UNSUCCESSFUL;
}

// The whole structure is burned first, so the bytes after `length` hold no earlier secret. The
// caller must keep `length` within the size of Text.
void PasswordOf(VOLUME_PASSWORD& password, const UCHAR* text, ULONG length) {
    ZentraBurn(&password, sizeof(password));
    password.Length = length;
    RtlCopyMemory(password.Text, text, length);
}

// An open or close of a disk device always succeeds and reports FILE_OPENED.
NTSTATUS ZentraDiskCreateClose(PIRP irp) {
    return ZentraComplete(irp, STATUS_SUCCESS, FILE_OPENED);
}

// A read or write that finds the disk idle (no request waiting, none being served) is served at once by the thread
// that sent it: a hand-off to the worker and back costs two thread switches, as much as the transfer itself. The
// order of requests is kept: one that finds others waiting or being served joins the queue behind them.
NTSTATUS ZentraDiskQueueIrp(PDEVICE_OBJECT device, PIRP irp) {
    PZENTRA_DEVICE_EXTENSION extension = ExtensionOf(device);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    // Only reads and writes may be served on the sending thread. A flush or a device control
    // always goes through the worker.
    const bool transfer = stack->MajorFunction == IRP_MJ_READ || stack->MajorFunction == IRP_MJ_WRITE;
    // Decided under the list lock, under which a dismount sets terminate: a request either is in the list before
    // the dismount begins (and the worker or the dismount completes it), is served before the worker ends, or
    // sees terminate set.
    enum { Queued, Served, Removed, NoMedia, EmptyRead, EmptyWrite } outcome = Queued;
    KIRQL irql;
    KeAcquireSpinLock(&extension->ListLock, &irql);
    // The checks run in this order. On a disk being removed or without media, even a zero-length
    // request fails with STATUS_NO_MEDIA_IN_DEVICE rather than succeeding.
    if (ZentraFlag(extension->Terminate).Get())
        outcome = Removed;
    else if (!ZentraFlag(extension->MediaPresent).Get())
        outcome = NoMedia;
    else if (stack->MajorFunction == IRP_MJ_READ && stack->Parameters.Read.Length == 0)
        outcome = EmptyRead;
    else if (stack->MajorFunction == IRP_MJ_WRITE && stack->Parameters.Write.Length == 0)
        outcome = EmptyWrite;
    else if (transfer && !extension->Serving && IsListEmpty(&extension->RequestList))
        outcome = Served;
    // Serving is claimed in the same hold of the lock as the decision, so a second sender sees it
    // and queues behind this request.
    if (outcome == Served) {
        extension->Serving = TRUE;
    } else if (outcome == Queued) {
        // The request is marked pending before it enters the list, because once it is there the
        // worker may complete it at any moment.
        IoMarkIrpPending(irp);
        InsertTailList(&extension->RequestList, &irp->Tail.Overlay.ListEntry);
    }
    KeReleaseSpinLock(&extension->ListLock, irql);
    switch (outcome) {
    case Removed:
        ZentraDbgPrint(ZENTRA_DBG_ERROR, "Disk is removed!");
        return ZentraComplete(irp, STATUS_NO_MEDIA_IN_DEVICE, 0);
    case NoMedia:
        return ZentraComplete(irp, STATUS_NO_MEDIA_IN_DEVICE, 0);
    case EmptyRead:
        ZentraDbgPrint(ZENTRA_DBG_TRACE, "ZentraDiskQueueIrp: Get a zero length read request, return immediately.");
        return ZentraComplete(irp, STATUS_SUCCESS, 0);
    case EmptyWrite:
        ZentraDbgPrint(ZENTRA_DBG_TRACE, "ZentraDiskQueueIrp: Get a zero length write request, return immediately.");
        return ZentraComplete(irp, STATUS_SUCCESS, 0);
    // The request is completed inside ZentraDiskReadWrite, and its real status is returned, not
    // STATUS_PENDING. ZentraDiskServed then gives up Serving and wakes the worker for anything
    // queued meanwhile.
    case Served: {
        const NTSTATUS status = ZentraDiskReadWrite(device, irp);
        ZentraDiskServed(extension);
        return status;
    }
    case Queued:
        break;
    }
    // The worker is woken for the queued request. If another thread is serving, the worker takes
    // nothing, and that thread's ZentraDiskServed wakes it again.
    KeSetEvent(&extension->RequestEvent, IO_NO_INCREMENT, FALSE);
    return STATUS_PENDING;
}

// An image path starting with "\Device\Harddisk" is treated as a partition rather than a file. The
// comparison is byte for byte, so it is case-sensitive.
bool ResidesInPartition(PZENTRA_DEVICE_EXTENSION extension) {
    static const WCHAR prefix[] = u"\\Device\\Harddisk";
    ZentraDbgPrint(ZENTRA_DBG_TRACE, "ZentraDiskDoesResideInPartition: compare %ws with %ws.",
                   extension->ImagePath.Buffer, prefix);
    // The prefix length excludes its terminator.
    const SIZE_T bytes = sizeof(prefix) - sizeof(WCHAR);
    return extension->ImagePath.Length >= bytes &&
           RtlCompareMemory(extension->ImagePath.Buffer, prefix, bytes) == bytes;
}

// Opens the image: a file is created anew (superseded) or opened, a partition always opened as it exists.
NTSTATUS OpenImage(PZENTRA_DEVICE_EXTENSION extension, bool create) {
    // A partition is never superseded, even for a new volume.
    const bool partition = ResidesInPartition(extension);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &extension->ImagePath, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr,
                               nullptr);
    IO_STATUS_BLOCK io;
    // A read-only image is opened for reading and shared for reading. A writable one is opened
    // with no sharing, so no other handle can use the image while it is mounted.
    const ACCESS_MASK access = extension->ReadOnly ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
    const ULONG share = extension->ReadOnly ? 1 /* FILE_SHARE_READ */ : 0;
    // Without intermediate buffering, transfers must be aligned to the sector size.
    // ZentraDiskReadWrite keeps offsets and lengths to whole sectors, and ZentraDiskMountFile
    // gives the device the file's alignment requirement.
    return ZwCreateFile(&extension->FileHandle, access, &attributes, &io, nullptr, 0x80 /* normal */, share,
                        create && !partition ? FILE_SUPERSEDE : FILE_OPEN,
                        FILE_NON_DIRECTORY_FILE | FILE_RANDOM_ACCESS | FILE_SYNCHRONOUS_IO_NONALERT |
                            FILE_NO_INTERMEDIATE_BUFFERING,
                        nullptr, 0);
}

// The handle is cleared so that a second call does nothing, and so that ZentraDiskReadWrite sees
// that no image is open.
void CloseImage(PZENTRA_DEVICE_EXTENSION extension) {
    if (extension->FileHandle) {
        ZwClose(extension->FileHandle);
        extension->FileHandle = nullptr;
    }
}

// Builds the header of a new volume, which records the size of its image, and writes it at image offset 0.
NTSTATUS ZentraDiskWriteHeader(PZENTRA_DEVICE_EXTENSION extension) {
    // A CD-ROM image gets no header.
    if (extension->DeviceType == FILE_DEVICE_CD_ROM)
        return STATUS_SUCCESS;
    // An unencrypted image gets this zeroed header written at offset 0.
    ZENTRA_VOLUME_HEADER header;
    RtlZeroMemory(&header, sizeof(header));
    if (extension->Encrypted) {
        VOLUME_PASSWORD password;
        PasswordOf(password, extension->Password, extension->PasswordLength);
        // The image size is recorded before the header is sealed, so that ZentraDiskOpenHeader can
        // later refuse an image shorter than its volume.
        VolumeHeaderSetImageSize(header, extension->ImageSize);
        // The password copy is burned on the next line, whatever the result.
        const int result =
            VolumeWriteHeader(&header, EA_AES, MODE_LRW, &password, PRF_SHA1, nullptr, &extension->CryptoInfo, false);
        ZentraBurn(&password, sizeof(password));
        ZentraDbgPrint(ZENTRA_DBG_TRACE, "VolumeWriteHeader return value 0x%x.", result);
        if (result != VOLUME_OK)
            return STATUS_UNSUCCESSFUL;
    }
    IO_STATUS_BLOCK io;
    LARGE_INTEGER offset{};
    NTSTATUS status =
        ZwWriteFile(extension->FileHandle, nullptr, nullptr, nullptr, &io, &header, sizeof(header), &offset, nullptr);
    // A short write counts as a failure.
    if (NT_SUCCESS(status) && io.Information < sizeof(header))
        status = STATUS_UNSUCCESSFUL;
    if (!NT_SUCCESS(status)) {
        ZentraDbgPrint(ZENTRA_DBG_ERROR, "Get volume %d bytes error!", static_cast<int>(io.Information));
        return status;
    }
    ZentraDbgPrint(ZENTRA_DBG_TRACE, "Write volume header successfully.");
    return STATUS_SUCCESS;
}

// Reads the header at image offset 0 into `header` and, for an encrypted image, opens it with the password.
NTSTATUS ZentraDiskReadHeader(PZENTRA_DEVICE_EXTENSION extension, ZENTRA_VOLUME_HEADER& header,
                              const VOLUME_PASSWORD& password, CRYPTO_INFO** info) {
    IO_STATUS_BLOCK io;
    LARGE_INTEGER offset{};
    // The header is read at image offset 0, in the full header size.
    NTSTATUS status =
        ZwReadFile(extension->FileHandle, nullptr, nullptr, nullptr, &io, &header, sizeof(header), &offset, nullptr);
    if (!NT_SUCCESS(status)) {
        ZentraDbgPrint(ZENTRA_DBG_ERROR, "Get volume header error with code 0x%x!", status);
        return status;
    }
    if (io.Information < sizeof(header)) {
        ZentraDbgPrint(ZENTRA_DBG_ERROR, "Get volume %d bytes error!", static_cast<int>(io.Information));
        return STATUS_UNSUCCESSFUL;
    }
    // For an unencrypted image the header is only read; nothing in it is checked.
    if (!extension->Encrypted)
        return STATUS_SUCCESS;
    // On success `info` holds the context opened with the password.
    const int result = VolumeReadHeader(&header, &password, info);
    ZentraDbgPrint(ZENTRA_DBG_TRACE, "VolumeReadHeader return code 0x%x.", result);
    return StatusOfVolumeResult(result);
}

// An image must hold at least one sector besides its header and tail: a smaller one would be a disk of no data
// whose every write fails.
bool HoldsData(PZENTRA_DEVICE_EXTENSION extension, ULONGLONG imageSize) {
    // For example, a disk with a 512-byte header and tail needs at least 1536 bytes. A CD-ROM
    // image, which has no header or tail, needs only 512.
    return imageSize >= ULONGLONG{extension->HeaderBytes} + extension->TailBytes + ZENTRA_BYTES_PER_SECTOR;
}

// An image is whole sectors: one that ends in part of a sector was cut short (or added to), and its disk would
// end in a sector that can be neither read nor written whole.
bool WholeSectors(ULONGLONG imageSize) {
    // For example, 1536 bytes passes, while 1537 or 1000 bytes fails.
    return imageSize % ZENTRA_BYTES_PER_SECTOR == 0;
}

NTSTATUS ZentraDiskNewFile(PZENTRA_DEVICE_EXTENSION extension) {
    ZentraDbgPrint(ZENTRA_DBG_TRACE, "ZentraDiskNewFile: entering...");
    // Refused before the file is opened, so that an existing file of that name is not replaced by nothing.
    if (!ResidesInPartition(extension) && !HoldsData(extension, extension->ImageSize)) {
        ZentraDbgPrint(ZENTRA_DBG_ERROR, "ZentraDiskNewFile: image size %I64d leaves no room for data!",
                       extension->ImageSize);
        return STATUS_INVALID_PARAMETER;
    }
    if (!ResidesInPartition(extension) && !WholeSectors(extension->ImageSize)) {
        ZentraDbgPrint(ZENTRA_DBG_ERROR, "ZentraDiskNewFile: image size %I64d is not a whole number of sectors!",
                       extension->ImageSize);
        return STATUS_INVALID_PARAMETER;
    }
    // Superseding replaces any existing file of that name with an empty one.
    NTSTATUS status = OpenImage(extension, true);
    if (!NT_SUCCESS(status)) {
        ZentraDbgPrint(ZENTRA_DBG_ERROR, "ZentraDiskNewFile: fail to new file %ws with code 0x%x!",
                       extension->ImagePath.Buffer, status);
        return status;
    }
    if (!ResidesInPartition(extension)) {
        FILE_END_OF_FILE_INFORMATION end;
        // The file is given its full length first; its space is then allocated to the same size.
        end.EndOfFile.QuadPart = static_cast<LONGLONG>(extension->ImageSize);
        IO_STATUS_BLOCK io;
        status = ZwSetInformationFile(extension->FileHandle, &io, &end, sizeof(end), FileEndOfFileInformation);
        if (!NT_SUCCESS(status)) {
            ZentraDbgPrint(ZENTRA_DBG_ERROR, "ZentraDiskNewFile: fail to setup the file size with code 0x%x!", status);
            CloseImage(extension);
            return status;
        }
        // The image's space is taken now, so that a full disk refuses the image rather than its later writes. A
        // file system that cannot reserve space leaves the image sparse.
        FILE_ALLOCATION_INFORMATION allocation;
        allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(extension->ImageSize);
        status = ZwSetInformationFile(extension->FileHandle, &io, &allocation, sizeof(allocation),
                                      FileAllocationInformation);
        // STATUS_NOT_SUPPORTED alone is tolerated. Whether the space was really taken is decided
        // later from the file's allocation size, in SpaceReserved.
        if (!NT_SUCCESS(status) && status != STATUS_NOT_SUPPORTED) {
            ZentraDbgPrint(ZENTRA_DBG_ERROR, "ZentraDiskNewFile: fail to allocate the file with code 0x%x!", status);
            CloseImage(extension);
            return status;
        }
    }
    return STATUS_SUCCESS;
}

NTSTATUS ZentraDiskOpenFile(PZENTRA_DEVICE_EXTENSION extension) {
    ZentraDbgPrint(ZENTRA_DBG_TRACE, "ZentraDiskOpenFile: entering...");
    // The image must already exist; nothing is created.
    const NTSTATUS status = OpenImage(extension, false);
    if (!NT_SUCCESS(status))
        ZentraDbgPrint(ZENTRA_DBG_ERROR, "ZentraOpenFile: fail to open file %ws with code %x!",
                       extension->ImagePath.Buffer, status);
    return status;
}

// The header of an image that was opened: read and, for an encrypted image, opened with the password. The image
// must be as long as the volume it holds was made: one cut short has lost the end of its data.
NTSTATUS ZentraDiskOpenHeader(PZENTRA_DEVICE_EXTENSION extension) {
    if (extension->DeviceType == FILE_DEVICE_CD_ROM)
        return STATUS_SUCCESS; // a CD-ROM image has no header
    ZENTRA_VOLUME_HEADER header;
    VOLUME_PASSWORD password;
    PasswordOf(password, extension->Password, extension->PasswordLength);
    NTSTATUS status = ZentraDiskReadHeader(extension, header, password, &extension->CryptoInfo);
    ZentraBurn(&password, sizeof(password));
    // The size the volume was made with is taken only from an encrypted header that was read and
    // opened. For an unencrypted image it is 0, so the length check below always passes. The
    // header is burned on the next line either way.
    const ULONGLONG madeWith = extension->Encrypted && NT_SUCCESS(status) ? VolumeHeaderImageSize(header) : 0;
    ZentraBurn(&header, sizeof(header));
    if (!NT_SUCCESS(status)) {
        ZentraDbgPrint(ZENTRA_DBG_ERROR, "ZentraOpenFile: fail to read volume header!");
        return status;
    }
    // An image longer than its recorded size is accepted. For example, a header that records
    // 1,048,576 bytes on a file now 1,048,064 bytes long is refused as corrupt.
    if (madeWith > extension->ImageSize) {
        ZentraDbgPrint(ZENTRA_DBG_ERROR,
                       "ZentraOpenFile: image of %I64d bytes is shorter than the %I64d bytes of its volume!",
                       extension->ImageSize, madeWith);
        return STATUS_FILE_CORRUPT_ERROR;
    }
    return STATUS_SUCCESS;
}

NTSTATUS ZentraDiskMountFile(PDEVICE_OBJECT device) {
    PZENTRA_DEVICE_EXTENSION extension = ExtensionOf(device);
    ZentraDbgPrint(ZENTRA_DBG_TRACE, "ZentraDiskMountFile: entering...");
    // A failure from either path leaves no handle open, so it returns at once.
    NTSTATUS status = extension->CreateNew ? ZentraDiskNewFile(extension) : ZentraDiskOpenFile(extension);
    if (!NT_SUCCESS(status)) {
        ZentraDbgPrint(ZENTRA_DBG_ERROR, "ZentraDiskMountFile: fail to mount container file %ws!",
                       extension->ImagePath.Buffer);
        return status;
    }
    // A partition's length comes from IOCTL_DISK_GET_LENGTH_INFO. When that fails, it falls back
    // to the partition information, and it gives up only if both fail.
    if (ResidesInPartition(extension)) {
        GET_LENGTH_INFORMATION length{};
        status = ZentraIoControl(extension->ImagePath.Buffer, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length,
                                 sizeof(length));
        if (NT_SUCCESS(status)) {
            extension->ImageSize = static_cast<ULONGLONG>(length.Length.QuadPart);
        } else {
            ZentraDbgPrint(ZENTRA_DBG_ERROR,
                           "ZentraDiskMountFile: fail to send IOCTL_DISK_GET_LENGTH_INFO with code 0x%x!", status);
            PARTITION_INFORMATION partition{};
            status = ZentraIoControl(extension->ImagePath.Buffer, IOCTL_DISK_GET_PARTITION_INFO, nullptr, 0, &partition,
                                     sizeof(partition));
            if (!NT_SUCCESS(status)) {
                ZentraDbgPrint(ZENTRA_DBG_ERROR,
                               "ZentraDiskMountFile: fail to send IOCTL_DISK_GET_PARTITION_INFO with code 0x%x!",
                               status);
                CloseImage(extension);
                return status;
            }
            extension->ImageSize = static_cast<ULONGLONG>(partition.PartitionLength.QuadPart);
        }
    } else {
        IO_STATUS_BLOCK io;
        FILE_BASIC_INFORMATION basic;
        // The basic information is queried only to check that it can be read; nothing from it is
        // used.
        status = ZwQueryInformationFile(extension->FileHandle, &io, &basic, sizeof(basic), FileBasicInformation);
        if (!NT_SUCCESS(status)) {
            ZentraDbgPrint(ZENTRA_DBG_ERROR,
                           "ZentraDiskMountFile: fail to query file basic information with code 0x%x!", status);
            CloseImage(extension);
            return status;
        }
        FILE_STANDARD_INFORMATION standard;
        status =
            ZwQueryInformationFile(extension->FileHandle, &io, &standard, sizeof(standard), FileStandardInformation);
        if (!NT_SUCCESS(status)) {
            ZentraDbgPrint(ZENTRA_DBG_ERROR,
                           "ZentraDiskMountFile: fail to query file standard information with code 0x%x!", status);
            CloseImage(extension);
            return status;
        }
        extension->ImageSize = static_cast<ULONGLONG>(standard.EndOfFile.QuadPart);
        // The space counts as reserved only when the allocation covers the whole end of file. A
        // sparse file, or one whose allocation was not supported, may fall short, and then writes
        // are not kept behind.
        extension->SpaceReserved = standard.AllocationSize.QuadPart >= standard.EndOfFile.QuadPart;
        FILE_ALIGNMENT_INFORMATION alignment;
        status =
            ZwQueryInformationFile(extension->FileHandle, &io, &alignment, sizeof(alignment), FileAlignmentInformation);
        if (!NT_SUCCESS(status)) {
            ZentraDbgPrint(ZENTRA_DBG_ERROR,
                           "ZentraDiskMountFile: fail to query file alignment information with code 0x%x!", status);
            CloseImage(extension);
            return status;
        }
        // The device takes the file's alignment requirement, as the unbuffered handle requires.
        device->AlignmentRequirement = alignment.AlignmentRequirement;
    }
    // These checks now apply to partitions and files alike, with the size just read. Each failure
    // closes the image again.
    if (!HoldsData(extension, extension->ImageSize)) {
        ZentraDbgPrint(ZENTRA_DBG_ERROR, "ZentraDiskMountFile: image of %I64d bytes has no room for data!",
                       extension->ImageSize);
        CloseImage(extension);
        return STATUS_FILE_CORRUPT_ERROR;
    }
    if (!WholeSectors(extension->ImageSize)) {
        ZentraDbgPrint(ZENTRA_DBG_ERROR, "ZentraDiskMountFile: image of %I64d bytes ends in part of a sector!",
                       extension->ImageSize);
        CloseImage(extension);
        return STATUS_FILE_CORRUPT_ERROR;
    }
    // A new volume gets a fresh header, even at the start of a partition. An existing one has its
    // header read, and checked when encrypted.
    if (extension->CreateNew) {
        status = ZentraDiskWriteHeader(extension);
        if (!NT_SUCCESS(status))
            ZentraDbgPrint(ZENTRA_DBG_ERROR, "ZentraNewFile: fail to write volume header with code 0x%x!", status);
    } else {
        status = ZentraDiskOpenHeader(extension);
    }
    if (!NT_SUCCESS(status)) {
        CloseImage(extension);
        return status;
    }
    // For example, 1,048,576 image bytes less 512 and 512 leaves a volume of 1,047,552 bytes. A
    // CD-ROM's volume is its whole image.
    extension->VolumeSize = extension->ImageSize - extension->HeaderBytes - extension->TailBytes;
    if (extension->ReadOnly)
        device->Characteristics |= FILE_READ_ONLY_DEVICE;
    else
        device->Characteristics &= ~FILE_READ_ONLY_DEVICE;
    // The drive letter is linked only after everything else has succeeded, and a failed link
    // closes the image again.
    status = ZentraDiskCreateSymbolicLink(extension->DriveNumber);
    if (!NT_SUCCESS(status)) {
        ZentraDbgPrint(ZENTRA_DBG_ERROR, "ZentraOpenFile: fail to create symbolic link with code 0x%x!", status);
        CloseImage(extension);
        return status;
    }
    // MediaPresent is set last, and with release order, so a sender that sees it also sees the
    // handle, VolumeSize and CryptoInfo set above.
    ZentraFlag(extension->MediaPresent).Set(true);
    ZentraDbgPrint(ZENTRA_DBG_TRACE, "ZentraDiskMountFile: leave successfully.");
    return STATUS_SUCCESS;
}

// A flush: every write the disk answered before it reaches the image, and the image its storage. Returns the
// failure of a write answered early, or of the image's own flush.
NTSTATUS ZentraDiskFlush(PZENTRA_DEVICE_EXTENSION extension, ZENTRA_IO_CACHE* cache) {
    // The cache is landed first, and the image is flushed only if that succeeds. A read-only
    // image, or one with no handle, is not flushed.
    NTSTATUS status = cache ? ZentraIoCacheFlush(*cache) : STATUS_SUCCESS;
    if (NT_SUCCESS(status) && extension->FileHandle && !extension->ReadOnly) {
        IO_STATUS_BLOCK io{};
        status = ZwFlushBuffersFile(extension->FileHandle, &io);
        if (!NT_SUCCESS(status))
            ZentraDbgPrint(ZENTRA_DBG_ERROR, "ZentraDiskFlush: the image's flush failed with code 0x%x!", status);
    }
    return status;
}

void ZentraDiskUnmountFile(PZENTRA_DEVICE_EXTENSION extension) {
    // Media is cleared first, so that requests from now on fail with no media. The link, the
    // handle and the mount request then go in that order.
    ZentraFlag(extension->MediaPresent).Set(false);
    ZentraDiskRemoveSymbolicLink(extension->DriveNumber);
    CloseImage(extension);
    ZentraDiskFreeMountRequest(extension);
}

} // namespace

ULONG ZentraDiskDeviceName(ULONG drive, WCHAR (&name)[ZENTRA_DISK_NAME_CHARS]) {
    // The count excludes the terminator. The static_assert leaves room for the letter and a
    // terminator after the prefix.
    constexpr ULONG prefix = sizeof(kDiskDeviceName) / sizeof(WCHAR) - 1;
    static_assert(prefix + 2 <= ZENTRA_DISK_NAME_CHARS);
    RtlCopyMemory(name, kDiskDeviceName, prefix * sizeof(WCHAR));
    name[prefix] = static_cast<WCHAR>(u'A' + drive);
    name[prefix + 1] = 0;
    // The returned length counts the letter but not the terminator.
    return prefix + 1;
}

// Copies the mount record into the extension: identity of the client, the request's values and the path.
NTSTATUS ZentraDiskAllocMountRequest(PZENTRA_DEVICE_EXTENSION extension, const ZENTRA_DEVICE_RECORD* record) {
    // The identity of the thread that sent the mount is captured here. The worker impersonates it
    // before it opens the image.
    SECURITY_QUALITY_OF_SERVICE qos{};
    qos.Length = sizeof(qos);
    qos.ImpersonationLevel = SecurityImpersonation;
    qos.ContextTrackingMode = SECURITY_STATIC_TRACKING;
    qos.EffectiveOnly = FALSE;
    NTSTATUS status = SeCreateClientSecurity(PsGetCurrentThread(), &qos, FALSE, &extension->ClientSecurity);
    if (!NT_SUCCESS(status))
        return status;
    extension->CreateNew = record->CreateNew;
    extension->DriveNumber = record->DriveNumber;
    extension->PhysicalDiskNumber = record->PhysicalDiskNumber;
    extension->ImageSize = record->ImageSize;
    // VolumeSize is provisional, 0 when the image is no larger than its header and tail.
    // ZentraDiskMountFile sets it again from the size it finds.
    const ULONGLONG reserved = extension->HeaderBytes + extension->TailBytes;
    extension->VolumeSize = extension->ImageSize > reserved ? extension->ImageSize - reserved : 0;

    // The path up to its terminator; the record's length check has made sure the terminator is there.
    USHORT characters = 0;
    // The copy stops at the first zero or at PathLength / 2 characters, whichever comes first.
    while (characters < record->PathLength / sizeof(WCHAR) && record->Path[characters])
        ++characters;
    const USHORT bytes = static_cast<USHORT>(characters * sizeof(WCHAR));
    // One extra character is allocated for the terminator, so Buffer can also be printed as a
    // string.
    auto* buffer = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, bytes + sizeof(WCHAR), ZENTRA_POOL_TAG));
    if (!buffer) {
        ZentraDbgPrint(ZENTRA_DBG_ERROR, "ZentraDiskAllocMountRequest: allocate file name mem fail!");
        // On failure the client security is deleted again, so the extension keeps nothing of a
        // failed request.
        SeDeleteClientSecurity(&extension->ClientSecurity);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    RtlCopyMemory(buffer, record->Path, bytes);
    buffer[characters] = 0;
    extension->ImagePath.Buffer = buffer;
    extension->ImagePath.Length = bytes;
    extension->ImagePath.MaximumLength = static_cast<USHORT>(bytes + sizeof(WCHAR));

    // The password is copied only for an encrypted image. Mount has already kept its length within
    // the array.
    extension->Encrypted = record->Encrypted ? TRUE : FALSE;
    if (extension->Encrypted) {
        extension->PasswordLength = record->PasswordLength;
        RtlCopyMemory(extension->Password, record->Password, record->PasswordLength);
    }
    ZentraDbgPrint(ZENTRA_DBG_TRACE, "ZentraDiskAllocMountRequest: prepare file %ws successfully.", buffer);
    return STATUS_SUCCESS;
}

void ZentraDiskFreeMountRequest(PZENTRA_DEVICE_EXTENSION extension) {
    if (extension->ImagePath.Buffer) {
        ExFreePoolWithTag(extension->ImagePath.Buffer, ZENTRA_POOL_TAG);
        extension->ImagePath.Buffer = nullptr;
        extension->ImagePath.Length = extension->ImagePath.MaximumLength = 0;
    }
    SeDeleteClientSecurity(&extension->ClientSecurity);
    if (extension->CryptoInfo) {
        CryptoFree(extension->CryptoInfo);
        extension->CryptoInfo = nullptr;
    }
    // The whole password array is burned, not just PasswordLength bytes.
    ZentraBurn(extension->Password, sizeof(extension->Password));
    extension->PasswordLength = 0;
}

NTSTATUS ZentraDiskCreateSymbolicLink(ULONG drive) {
    WCHAR target[ZENTRA_DISK_NAME_CHARS];
    ZentraDiskDeviceName(drive, target);
    return ZentraCreateDriveLink(drive, target, "ZentraDiskCreateSymbolicLink: create %ws with code 0x%x.");
}

NTSTATUS ZentraDiskRemoveSymbolicLink(ULONG drive) {
    WCHAR link[ZENTRA_LINK_NAME_CHARS];
    ZentraDriveLinkName(drive, link);
    UNICODE_STRING linkName;
    RtlInitUnicodeString(&linkName, link);
    // The drive's link is deleted whoever made it, a mount or a control request.
    const NTSTATUS status = IoDeleteSymbolicLink(&linkName);
    ZentraDbgPrint(NT_SUCCESS(status) ? ZENTRA_DBG_TRACE : ZENTRA_DBG_ERROR,
                   "ZentraDiskRemoveSymbolicLink: remove %ws with code 0x%x.", link, status);
    return status;
}

NTSTATUS ZentraDispatch(PDEVICE_OBJECT device, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    switch (stack->MajorFunction) {
    case IRP_MJ_CREATE:
    case IRP_MJ_CLOSE:
        return ZentraDiskCreateClose(irp);
    case IRP_MJ_READ:
    case IRP_MJ_WRITE:
    case IRP_MJ_FLUSH_BUFFERS:
    case IRP_MJ_DEVICE_CONTROL:
        // A flush or a device control always passes through the queue to the worker. A read or
        // write may be served on the sending thread instead.
        return ZentraDiskQueueIrp(device, irp);
    default:
        ZentraDbgPrint(ZENTRA_DBG_ERROR, "ZentraDispatch: unknown major code %d!", stack->MajorFunction);
        // Any other major code is completed with success and nothing is done.
        return ZentraComplete(irp, STATUS_SUCCESS, 0);
    }
}

void ZentraDiskThread(PVOID context) {
    auto device = static_cast<PDEVICE_OBJECT>(context);
    PZENTRA_DEVICE_EXTENSION extension = ExtensionOf(device);
    // Whoever removes the device waits for this thread to end: the reference is taken before the ready event, so
    // the thread object is there whatever the mount's outcome.
    ObReferenceObject(PsGetCurrentThread());
    extension->Thread = PsGetCurrentThread();
    // The worker serves alone until the image is mounted and its cache started.
    {
        KIRQL irql;
        KeAcquireSpinLock(&extension->ListLock, &irql);
        // Serving is set before the ready event, so no sender takes the disk while the image is
        // mounted and the cache started.
        extension->Serving = TRUE;
        KeReleaseSpinLock(&extension->ListLock, irql);
    }
    KeSetPriorityThread(KeGetCurrentThread(), LOW_REALTIME_PRIORITY);
    // Impersonating the client that sent the mount makes the image open under that client's
    // rights.
    SeImpersonateClient(&extension->ClientSecurity, nullptr);

    NTSTATUS status = ZentraDiskMountFile(device);
    // OpenStatus is stored before the ready event so the waiter reads the mount's outcome.
    // PsTerminateSystemThread does not return. MediaPresent stays false, so requests get no media.
    if (!NT_SUCCESS(status)) {
        ZentraDbgPrint(ZENTRA_DBG_ERROR, "ZentraDiskThread: fail to open file!");
        extension->OpenStatus = status;
        CryptoThreadEnd();
        KeSetEvent(&extension->ReadyEvent, IO_NO_INCREMENT, FALSE);
        PsTerminateSystemThread(status);
    }
    ZentraDbgPrint(ZENTRA_DBG_TRACE, "ZentraDiskThread: open file successfully.");
    extension->OpenStatus = STATUS_SUCCESS;
    KeSetEvent(&extension->ReadyEvent, IO_NO_INCREMENT, FALSE);

    // Writes are kept behind only for a writable image whose space is reserved. The cache can be
    // null, for an unencrypted disk or on too few processors.
    ZentraIoCachePtr cache = ZentraIoCacheStart(extension, extension->SpaceReserved && !extension->ReadOnly);
    // The cache is published before Serving is given up, so that senders that serve a request
    // themselves go through it.
    extension->IoCache = cache.get();
    // Requests sent while the image was being mounted are queued; from now on an idle disk is served by the
    // threads that send to it, too.
    ZentraDiskServed(extension);
    for (;;) {
        KeWaitForSingleObject(&extension->RequestEvent, Executive, KernelMode, FALSE, nullptr);
        // One request at a time, taken only while no other thread serves one: that thread wakes the worker again
        // when it is done.
        for (;;) {
            PIRP irp = nullptr;
            bool stop = false;
            KIRQL irql;
            KeAcquireSpinLock(&extension->ListLock, &irql);
            // While another thread serves a request, nothing is taken. That thread's
            // ZentraDiskServed signals the event again when it is done.
            if (!extension->Serving) {
                if (!IsListEmpty(&extension->RequestList))
                    irp = CONTAINING_RECORD(RemoveHeadList(&extension->RequestList), IRP, Tail.Overlay.ListEntry);
                else
                    stop = ZentraFlag(extension->Terminate).Get();
                // Serving is claimed both for a request and for the stop, so no sender serves a
                // request while the disk shuts down.
                extension->Serving = irp || stop;
            }
            KeReleaseSpinLock(&extension->ListLock, irql);
            if (stop) {
                ZentraDbgPrint(ZENTRA_DBG_TRACE, "Got notify to terminate the thread.");
                // The flush's failure becomes the dismount's status. IoCache is cleared before the
                // cache is destroyed, and the image is closed only after the cache has landed
                // every write.
                extension->UnmountStatus = ZentraDiskFlush(extension, cache.get());
                extension->IoCache = nullptr;
                cache.reset();
                ZentraDiskUnmountFile(extension);
                CryptoThreadEnd();
                PsTerminateSystemThread(STATUS_SUCCESS);
            }
            if (!irp)
                break;
            switch (IoGetCurrentIrpStackLocation(irp)->MajorFunction) {
            case IRP_MJ_READ:
            case IRP_MJ_WRITE:
                // ZentraDiskReadWrite completes the request itself, so its status is not needed
                // here.
                ZentraDiskReadWrite(device, irp);
                break;
            case IRP_MJ_FLUSH_BUFFERS:
                ZentraComplete(irp, ZentraDiskFlush(extension, cache.get()), 0);
                break;
            case IRP_MJ_DEVICE_CONTROL:
                // A control request sees the disk as the program left it: every write has reached the image.
                if (cache)
                    ZentraIoCacheFlush(*cache);
                ZentraDiskIoctl(device, irp);
                break;
            default:
                // ZentraDispatch queues no other major code. Any other one that reaches the list
                // is completed with an error.
                ZentraComplete(irp, STATUS_DRIVER_INTERNAL_ERROR, 0);
                break;
            }
            KeAcquireSpinLock(&extension->ListLock, &irql);
            // Serving is given up after each request, and the list is checked again before the
            // worker waits.
            extension->Serving = FALSE;
            KeReleaseSpinLock(&extension->ListLock, irql);
        }
    }
}

void ZentraDiskServed(PZENTRA_DEVICE_EXTENSION extension) {
    KIRQL irql;
    KeAcquireSpinLock(&extension->ListLock, &irql);
    extension->Serving = FALSE;
    // The worker is also woken when terminate is set, so that it can stop even with an empty list.
    const bool wake = !IsListEmpty(&extension->RequestList) || ZentraFlag(extension->Terminate).Get();
    KeReleaseSpinLock(&extension->ListLock, irql);
    if (wake)
        KeSetEvent(&extension->RequestEvent, IO_NO_INCREMENT, FALSE);
}

NTSTATUS ZentraDiskReadWrite(PDEVICE_OBJECT device, PIRP irp) {
    PZENTRA_DEVICE_EXTENSION extension = ExtensionOf(device);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    const bool read = stack->MajorFunction == IRP_MJ_READ;
    // The transfer buffer is the request's MDL mapped into system space. If it cannot be mapped,
    // the request fails.
    auto* buffer = static_cast<UCHAR*>(MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority));
    if (!buffer)
        return ZentraComplete(irp, STATUS_INSUFFICIENT_RESOURCES, 0);
    // With no handle, the image was never opened or has been closed.
    if (!extension->FileHandle)
        return ZentraComplete(irp, STATUS_DRIVER_INTERNAL_ERROR, 0);
    // Parameters.Read and Parameters.Write share one layout, so these fields serve writes too.
    const LONGLONG offset = stack->Parameters.Read.ByteOffset.QuadPart;
    const ULONG length = stack->Parameters.Read.Length;
    // For example, with a volume of 1,047,552 bytes, offset 1,047,040 and length 1024 reach
    // 1,048,064 and are refused. A positive offset plus a ULONG cannot overflow ULONGLONG.
    if (offset < 0 || static_cast<ULONGLONG>(offset) + length > extension->VolumeSize) {
        ZentraDbgPrint(ZENTRA_DBG_ERROR,
                       read ? "IRP_MJ_READ: Byte offset = %I64d, volumesize = %I64d."
                            : "IRP_MJ_WRITE: Byte offset = %I64d, volumesize = %I64d.",
                       offset, extension->VolumeSize);
        return ZentraComplete(irp, STATUS_DRIVER_INTERNAL_ERROR, 0);
    }
    // Sectors are the unit of the disk and of its encryption: a transfer that does not start and end on a sector
    // boundary would number its sectors wrongly (or leave part of a sector in clear), so it is refused.
    if (offset % ZENTRA_BYTES_PER_SECTOR || length % ZENTRA_BYTES_PER_SECTOR) {
        ZentraDbgPrint(ZENTRA_DBG_ERROR, "ZentraDiskReadWrite: offset %I64d or length %d is not a whole sector!",
                       offset, length);
        return ZentraComplete(irp, STATUS_INVALID_PARAMETER, 0);
    }
    // The cache takes volume offsets. Only the direct path below adds the header.
    if (ZENTRA_IO_CACHE* cache = extension->IoCache) {
        ULONG_PTR done = 0;
        const NTSTATUS status = read ? ZentraIoCacheRead(*cache, buffer, length, static_cast<ULONGLONG>(offset), done)
                                     : ZentraIoCacheWrite(*cache, buffer, length, static_cast<ULONGLONG>(offset), done);
        return ZentraComplete(irp, status, done);
    }
    // For example, volume offset 0 is image offset 512, which is sector 1. The sector number used
    // for encryption is the image's, not the volume's.
    const LONGLONG imageOffset = offset + extension->HeaderBytes;
    ULONG_PTR done = 0;
    // A read is decrypted in place in the caller's buffer. A write to an unencrypted image goes
    // out as it is.
    if (read || !extension->CryptoInfo) {
        const NTSTATUS status =
            read ? ZentraDiskReadImage(extension, buffer, length, imageOffset, extension->CryptoInfo, done)
                 : ZentraDiskWriteImage(extension, buffer, length, imageOffset, done);
        return ZentraComplete(irp, status, done);
    }
    // An encrypted write needs a separate buffer, so the caller's data is not overwritten with
    // ciphertext.
    auto* data = static_cast<UCHAR*>(ExAllocatePoolWithTag(PagedPool, length, ZENTRA_POOL_TAG));
    if (!data)
        return ZentraComplete(irp, STATUS_INSUFFICIENT_RESOURCES, 0);
    const NTSTATUS status =
        EncryptSectorsFrom(buffer, data, static_cast<ULONGLONG>(imageOffset) / ZENTRA_BYTES_PER_SECTOR, length,
                           extension->CryptoInfo)
            ? ZentraDiskWriteImage(extension, data, length, imageOffset, done)
            : STATUS_DRIVER_INTERNAL_ERROR;
    // The encrypted copy is freed whatever the outcome.
    ExFreePoolWithTag(data, ZENTRA_POOL_TAG);
    return ZentraComplete(irp, status, done);
}

NTSTATUS ZentraDiskReadImage(PZENTRA_DEVICE_EXTENSION extension, UCHAR* buffer, ULONG length, LONGLONG imageOffset,
                             CRYPTO_INFO* crypto, ULONG_PTR& done) {
    IO_STATUS_BLOCK io{};
    LARGE_INTEGER at;
    at.QuadPart = imageOffset;
    const NTSTATUS status =
        ZwReadFile(extension->FileHandle, nullptr, nullptr, nullptr, &io, buffer, length, &at, nullptr);
    // A failed read answers no bytes.
    done = NT_SUCCESS(status) ? io.Information : 0;
    if (!crypto || !done)
        return status;
    // Only whole sectors are decrypted; a short read at the end of an image ends at a sector boundary.
    done -= done % ZENTRA_BYTES_PER_SECTOR;
    if (done && !DecryptSectors(buffer, static_cast<ULONGLONG>(imageOffset) / ZENTRA_BYTES_PER_SECTOR, done, crypto)) {
        // The whole requested length is zeroed, including the part that was not decrypted.
        RtlZeroMemory(buffer, length);
        done = 0;
        return STATUS_DRIVER_INTERNAL_ERROR;
    }
    return status;
}

NTSTATUS ZentraDiskWriteImage(PZENTRA_DEVICE_EXTENSION extension, const UCHAR* data, ULONG length, LONGLONG imageOffset,
                              ULONG_PTR& done) {
    IO_STATUS_BLOCK io{};
    LARGE_INTEGER at;
    at.QuadPart = imageOffset;
    const NTSTATUS status = ZwWriteFile(extension->FileHandle, nullptr, nullptr, nullptr, &io, const_cast<UCHAR*>(data),
                                        length, &at, nullptr);
    // A failed write answers no bytes; a short one answers what was written.
    done = NT_SUCCESS(status) ? io.Information : 0;
    return status;
}

NTSTATUS ZentraDiskChangePasswd(PDEVICE_OBJECT device, const ZENTRA_PASSWD_RECORD* record) {
    PZENTRA_DEVICE_EXTENSION extension = ExtensionOf(device);
    ZENTRA_VOLUME_HEADER header;
    VOLUME_PASSWORD password;
    PasswordOf(password, record->OldPassword, record->OldPasswordLength);
    CRYPTO_INFO* info = nullptr;
    // The old password must open the header. The context it yields is freed at once, and the
    // disk's own CryptoInfo is left untouched.
    NTSTATUS status = ZentraDiskReadHeader(extension, header, password, &info);
    ZentraBurn(&password, sizeof(password));
    CryptoFree(info);
    if (!NT_SUCCESS(status)) {
        ZentraDbgPrint(ZENTRA_DBG_ERROR, "ZentraDiskChangePasswd: fail to read volume header!");
        ZentraBurn(&header, sizeof(header));
        return status;
    }
    // The master key area stays: every sector written so far remains readable with the disk's own context.
    UCHAR keyArea[ZENTRA_HEADER_SIZE - ZENTRA_HEADER_KEY_AREA_OFFSET];
    // The key area is copied from its offset to the end of the header and passed on, so the new
    // header seals the same master key under the new password.
    RtlCopyMemory(keyArea, reinterpret_cast<UCHAR*>(&header) + ZENTRA_HEADER_KEY_AREA_OFFSET, sizeof(keyArea));
    PasswordOf(password, record->NewPassword, record->NewPasswordLength);
    // The pointer is reset after being freed, ready for the context made by the new header.
    info = nullptr;
    const int result = VolumeWriteHeader(&header, EA_AES, MODE_LRW, &password, PRF_SHA1, keyArea, &info, false);
    ZentraBurn(&password, sizeof(password));
    ZentraBurn(keyArea, sizeof(keyArea));
    CryptoFree(info);
    ZentraDbgPrint(ZENTRA_DBG_TRACE, "VolumeWriteHeader return value 0x%x.", result);
    status = StatusOfVolumeResult(result);
    if (NT_SUCCESS(status)) {
        IO_STATUS_BLOCK io{};
        LARGE_INTEGER offset{};
        status = ZwWriteFile(extension->FileHandle, nullptr, nullptr, nullptr, &io, &header, sizeof(header), &offset,
                             nullptr);
        // A short write of the header counts as a failure.
        if (NT_SUCCESS(status) && io.Information < sizeof(header)) {
            ZentraDbgPrint(ZENTRA_DBG_ERROR, "Get volume %d bytes error!", static_cast<int>(io.Information));
            status = STATUS_UNSUCCESSFUL;
        }
    }
    // The header is burned on every path that reaches here.
    ZentraBurn(&header, sizeof(header));
    if (!NT_SUCCESS(status))
        ZentraDbgPrint(ZENTRA_DBG_ERROR, "ZentraDiskChangePasswd: fail to write volume header!");
    return status;
}
