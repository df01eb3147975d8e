// The disk driver's requests: opening and closing, reads and writes, and the disk, storage and volume controls.
#include "platform/devices/disk_host_internal.h"

#include "platform/base/strings.h"
#include "platform/kernel/iomanager.h"

#include <algorithm>
#include <cstring>

#include <unistd.h>

namespace platform::devices::diskhost {
namespace {

// Stores the status and byte count in the IRP and completes it with no priority boost. It returns
// the same status, so every path of the dispatch can end with `return Complete(...)`. Once
// completed, the IRP belongs to the I/O manager and is not touched again.
NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information = 0) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// Copies a fixed-size structure into the system buffer only when the caller's buffer holds all of
// it. A shorter buffer gets STATUS_BUFFER_TOO_SMALL with no bytes reported, so partial structures
// are never returned.
template <class T> NTSTATUS Reply(PIRP irp, ULONG outputLength, const T& value) {
    if (outputLength < sizeof(T))
        return Complete(irp, STATUS_BUFFER_TOO_SMALL);
    memcpy(irp->AssociatedIrp.SystemBuffer, &value, sizeof(T));
    return Complete(irp, STATUS_SUCCESS, sizeof(T));
}

// Unlike Reply, a buffer that is too short still gets the full size in Information, so the caller
// can retry with enough room. For example, a 40-byte layout asked into 16 bytes completes as too
// small, with 40.
NTSTATUS ReplyBytes(PIRP irp, ULONG outputLength, const std::vector<uint8_t>& bytes) {
    if (outputLength < bytes.size())
        return Complete(irp, STATUS_BUFFER_TOO_SMALL, bytes.size());
    memcpy(irp->AssociatedIrp.SystemBuffer, bytes.data(), bytes.size());
    return Complete(irp, STATUS_SUCCESS, bytes.size());
}

// Cylinders come from integer division of the size by the bytes in one cylinder (heads × sectors
// per track × sector size). A tail that does not fill a cylinder is dropped: a disk one byte short
// of N full cylinders reports N − 1.
DISK_GEOMETRY GeometryOf(const Disk& disk) {
    DISK_GEOMETRY g{};
    g.Cylinders.QuadPart = static_cast<LONGLONG>(disk.size / (uint64_t{kHeads} * kSectorsPerTrack * kSectorSize));
    g.MediaType = disk.info.identity.removable ? RemovableMedia : FixedMedia;
    g.TracksPerCylinder = kHeads;
    g.SectorsPerTrack = kSectorsPerTrack;
    g.BytesPerSector = kSectorSize;
    return g;
}

// Writes a new boot record and brings the partitions in line; the caller holds the disk exclusively.
NTSTATUS WriteLayout(Disk& disk, const Mbr& next, std::vector<DeviceNotice>& notices) {
    // Checked before anything is written, so a refused change leaves sector 0 and the partition
    // devices exactly as they were.
    if (LayoutChangeBlocked(disk, next))
        return STATUS_ACCESS_DENIED;
    // Sector 0 is read first so that WriteMbr works over its current bytes rather than over a
    // zeroed sector.
    uint8_t sector[kSectorSize] = {};
    if (pread(disk.fd, sector, kSectorSize, 0) != kSectorSize)
        return STATUS_IO_DEVICE_ERROR;
    WriteMbr(next, sector);
    // A failed write or sync returns before SyncPartitions, so the devices keep matching the
    // layout they were built from.
    if (pwrite(disk.fd, sector, kSectorSize, 0) != kSectorSize || fdatasync(disk.fd) != 0)
        return STATUS_IO_DEVICE_ERROR;
    SyncPartitions(disk, notices);
    return STATUS_SUCCESS;
}

// Builds a STORAGE_DEVICE_DESCRIPTOR followed by the vendor, product, revision and serial as
// NUL-terminated UTF-8 strings. Each offset counts from the start of the buffer. For example, with
// a descriptor of D bytes and vendor "ACME", the vendor sits at D and the product at D + 5.
std::vector<uint8_t> DeviceDescriptor(const Disk& disk) {
    const DiskIdentity& id = disk.info.identity;
    std::vector<uint8_t> out(sizeof(STORAGE_DEVICE_DESCRIPTOR), 0);
    auto append = [&](const std::u16string& text) {
        const DWORD offset = static_cast<DWORD>(out.size());
        const std::string bytes = platform::Utf16ToUtf8(text);
        out.insert(out.end(), bytes.begin(), bytes.end());
        out.push_back(0);
        return offset;
    };
    const DWORD vendor = append(id.vendor);
    const DWORD product = append(id.product);
    const DWORD revision = append(id.revision);
    const DWORD serial = append(id.serial);
    STORAGE_DEVICE_DESCRIPTOR d{};
    d.Version = sizeof(STORAGE_DEVICE_DESCRIPTOR);
    // Size covers the strings too, so a caller that got only the header learns how large a buffer
    // to ask for.
    d.Size = static_cast<DWORD>(out.size());
    d.DeviceType = 0; // direct-access device
    d.RemovableMedia = id.removable;
    d.VendorIdOffset = vendor;
    d.ProductIdOffset = product;
    d.ProductRevisionOffset = revision;
    d.SerialNumberOffset = serial;
    d.BusType = id.hardwareId.empty() ? BusTypeScsi : BusTypeUsb;
    // Only the fields before RawDeviceProperties are copied. The rest of the descriptor-sized head
    // stays zero, and the strings follow it at the offsets recorded above.
    memcpy(out.data(), &d, offsetof(STORAGE_DEVICE_DESCRIPTOR, RawDeviceProperties));
    return out;
}

// Only PropertyId and QueryType are read from the query. Device and adapter properties are
// answered; an exists query succeeds with no data.
NTSTATUS QueryProperty(const Disk& disk, PIRP irp, ULONG inputLength, ULONG outputLength) {
    if (inputLength < offsetof(STORAGE_PROPERTY_QUERY, AdditionalParameters))
        return Complete(irp, STATUS_INVALID_PARAMETER);
    STORAGE_PROPERTY_QUERY query;
    memcpy(&query, irp->AssociatedIrp.SystemBuffer, offsetof(STORAGE_PROPERTY_QUERY, AdditionalParameters));
    if (query.PropertyId != StorageDeviceProperty && query.PropertyId != StorageAdapterProperty)
        return Complete(irp, STATUS_NOT_SUPPORTED);
    if (query.QueryType == PropertyExistsQuery)
        return Complete(irp, STATUS_SUCCESS);
    if (query.QueryType != PropertyStandardQuery)
        return Complete(irp, STATUS_INVALID_PARAMETER);
    std::vector<uint8_t> bytes;
    if (query.PropertyId == StorageDeviceProperty) {
        bytes = DeviceDescriptor(disk);
    } else {
        STORAGE_ADAPTER_DESCRIPTOR a{};
        a.Version = a.Size = sizeof(a);
        a.MaximumTransferLength = 1u << 20;
        a.MaximumPhysicalPages = 257;
        a.AlignmentMask = 0x1FF;
        // An identity with a hardware id is presented as USB, in line with DeviceDescriptor and
        // the ids CompleteIdentity builds.
        a.BusType = static_cast<BYTE>(disk.info.identity.hardwareId.empty() ? BusTypeScsi : BusTypeUsb);
        a.BusMajorVersion = 2;
        bytes.resize(sizeof(a));
        memcpy(bytes.data(), &a, sizeof(a));
    }
    // As the system does, a short buffer receives the beginning (at least the header tells the full size).
    if (outputLength < sizeof(STORAGE_DESCRIPTOR_HEADER))
        return Complete(irp, STATUS_INVALID_PARAMETER);
    // A short buffer receives the leading bytes with success. For example, 16 bytes asked of a
    // 60-byte descriptor copies 16, and the copied header's Size still says 60.
    const size_t count = std::min<size_t>(outputLength, bytes.size());
    memcpy(irp->AssociatedIrp.SystemBuffer, bytes.data(), count);
    return Complete(irp, STATUS_SUCCESS, count);
}

// Handles opened without read or write access only ask questions; they do not keep a volume from being locked.
bool HasData(PFILE_OBJECT file) {
    // A null file object counts as a handle without data access.
    return file && (file->ReadAccess || file->WriteAccess);
}

// Compares the file object itself, so only the very handle that took the lock counts as its
// holder.
bool Locked(const Volume& volume, PFILE_OBJECT file) {
    return volume.lockedBy == file;
}

// Volume controls: lock, unlock and dismount of the file system on the partition.
NTSTATUS VolumeControl(Volume& volume, PIRP irp, ULONG code, PFILE_OBJECT file) {
    // g_stateLock is held across the whole switch, so the open counts and lockedBy cannot change
    // between a check and its update. IRP_MJ_CREATE and IRP_MJ_CLOSE take the same lock.
    std::lock_guard lock(g_stateLock);
    switch (code) {
    case FSCTL_LOCK_VOLUME:
        // Only the one handle that asks may be open, and no file of the file system.
        if (volume.lockedBy || volume.dataOpens > (HasData(file) ? 1 : 0) ||
            (volume.fileSystem && volume.fileSystem->Busy()))
            return Complete(irp, STATUS_ACCESS_DENIED);
        volume.lockedBy = file;
        // Flushing here sends the file system's pending data to the image before the lock holder
        // starts raw reads or writes.
        if (volume.fileSystem)
            volume.fileSystem->Flush();
        return Complete(irp, STATUS_SUCCESS);
    case FSCTL_UNLOCK_VOLUME:
        if (!Locked(volume, file))
            return Complete(irp, STATUS_NOT_LOCKED);
        volume.lockedBy = nullptr;
        // A dismount done under the lock is undone on unlock, so the volume's letter leads to its
        // files again.
        if (volume.dismounted) {
            volume.dismounted = false;
            MountFileSystem(volume);
        }
        return Complete(irp, STATUS_SUCCESS);
    case FSCTL_DISMOUNT_VOLUME:
        // Without the lock a dismount would pull the files from under their users: it is refused while any are
        // open.
        if (!Locked(volume, file) && volume.fileSystem && volume.fileSystem->Busy())
            return Complete(irp, STATUS_ACCESS_DENIED);
        // Without force, DropFileSystem refuses while anything of the file system is open, even
        // when the volume is locked.
        if (!DropFileSystem(volume, false))
            return Complete(irp, STATUS_ACCESS_DENIED);
        volume.dismounted = true;
        return Complete(irp, STATUS_SUCCESS);
    default:
        return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
    }
}

// True when a write of [offset, offset + length) of the whole disk would land in a volume whose file system is
// mounted: the system refuses raw writes there.
bool HitsMountedVolume(const Disk& disk, uint64_t offset, uint64_t length) {
    // The ranges are half-open. A partition at 1048576 with length 2097152 ends at 3145728, so a
    // write at 3145728 does not hit it, while a write at 3145216 of 1024 bytes does.
    for (const auto& volume : disk.volumes) {
        const Partition& p = volume->partition;
        if (volume->fileSystem && offset < p.offset + p.length && p.offset < offset + length)
            return true;
    }
    return false;
}

// Offsets are relative to the partition for a volume device and to the disk for the whole-disk
// device. Reads and writes are served by the same loop over the image file descriptor.
NTSTATUS Transfer(Disk& disk, Volume* volume, PIRP irp, bool write, PFILE_OBJECT file) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    const ULONG length = stack->Parameters.Read.Length;
    const LONGLONG offset = stack->Parameters.Read.ByteOffset.QuadPart;
    const uint64_t base = volume ? volume->partition.offset : 0;
    const uint64_t limit = volume ? volume->partition.length : disk.size;
    // A zero-length request succeeds before the alignment checks, so even an unaligned empty
    // request succeeds.
    if (length == 0)
        return Complete(irp, STATUS_SUCCESS);
    if (offset < 0 || offset % kSectorSize || length % kSectorSize)
        return Complete(irp, STATUS_INVALID_PARAMETER);
    // A start at or past the end is end-of-file; a request that runs over the end is refused whole
    // rather than shortened. For example, with a limit of 4096, offset 3584 and length 1024, the
    // 1024 exceeds the 512 bytes left.
    if (static_cast<uint64_t>(offset) >= limit)
        return Complete(irp, STATUS_END_OF_FILE);
    if (length > limit - static_cast<uint64_t>(offset))
        return Complete(irp, STATUS_INVALID_PARAMETER);
    if (write) {
        std::lock_guard lock(g_stateLock);
        // On a volume with a mounted file system, only the handle holding the lock may write. On
        // the whole disk, a write is refused only where it overlaps such a volume.
        const bool refused = volume ? (volume->fileSystem && !Locked(*volume, file))
                                    : HitsMountedVolume(disk, static_cast<uint64_t>(offset), length);
        if (refused)
            return Complete(irp, STATUS_ACCESS_DENIED);
    }
    // Direct I/O supplies an MDL, which is mapped to a system address; otherwise the request's
    // user buffer is used.
    auto* buffer =
        static_cast<uint8_t*>(irp->MdlAddress ? MmGetSystemAddressForMdlSafe(irp->MdlAddress, 0) : irp->UserBuffer);
    if (!buffer)
        return Complete(irp, STATUS_INSUFFICIENT_RESOURCES);
    size_t done = 0;
    while (done < length) {
        // Each pass resumes where the last partial read or write stopped, in the image's own
        // offsets (partition base + request offset + bytes done).
        const off_t at = static_cast<off_t>(base + static_cast<uint64_t>(offset) + done);
        const ssize_t n = write ? pwrite(disk.fd, buffer + done, length - done, at)
                                : pread(disk.fd, buffer + done, length - done, at);
        // An interrupted call is retried with nothing done, so EINTR never fails the request.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Complete(irp, errno == ENOSPC ? STATUS_DISK_FULL : STATUS_IO_DEVICE_ERROR, done);
        if (n == 0) {
            // An image shorter than the disk reads zeros past its end.
            memset(buffer + done, 0, length - done);
            done = length;
            break;
        }
        done += static_cast<size_t>(n);
    }
    return Complete(irp, STATUS_SUCCESS, done);
}

// `length` is the partition length on a volume device and the disk size on the whole-disk device;
// the length and partition-information replies use it.
NTSTATUS Control(Disk& disk, Volume* volume, PIRP irp, PFILE_OBJECT file, std::vector<DeviceNotice>& notices) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
    const ULONG in = stack->Parameters.DeviceIoControl.InputBufferLength;
    const ULONG out = stack->Parameters.DeviceIoControl.OutputBufferLength;
    const auto* input = static_cast<const uint8_t*>(irp->AssociatedIrp.SystemBuffer);
    const uint64_t length = volume ? volume->partition.length : disk.size;
    switch (code) {
    case IOCTL_DISK_GET_DRIVE_GEOMETRY:
        return Reply(irp, out, GeometryOf(disk));
    case IOCTL_DISK_GET_DRIVE_GEOMETRY_EX: {
        // Holds the geometry, then the disk size, then one partition record, each at its offset
        // within DISK_GEOMETRY_EX.
        std::vector<uint8_t> bytes(offsetof(DISK_GEOMETRY_EX, Data) + sizeof(DISK_PARTITION_INFO), 0);
        const DISK_GEOMETRY g = GeometryOf(disk);
        const LONGLONG size = static_cast<LONGLONG>(disk.size);
        memcpy(bytes.data(), &g, sizeof(g));
        memcpy(bytes.data() + offsetof(DISK_GEOMETRY_EX, DiskSize), &size, sizeof(size));
        DISK_PARTITION_INFO info{};
        info.SizeOfPartitionInfo = sizeof(info);
        info.PartitionStyle = disk.mbr.valid ? PARTITION_STYLE_MBR : PARTITION_STYLE_RAW;
        info.Mbr.Signature = disk.mbr.signature;
        memcpy(bytes.data() + offsetof(DISK_GEOMETRY_EX, Data), &info, sizeof(info));
        // The partition record is optional: a buffer with room for geometry and size only gets those.
        if (out >= offsetof(DISK_GEOMETRY_EX, Data) && out < bytes.size())
            bytes.resize(offsetof(DISK_GEOMETRY_EX, Data));
        // A buffer smaller than geometry plus size keeps the full byte count, so ReplyBytes
        // reports it too small along with the full length.
        return ReplyBytes(irp, out, bytes);
    }
    case IOCTL_DISK_GET_LENGTH_INFO:
        return Reply(irp, out, GET_LENGTH_INFORMATION{{.QuadPart = static_cast<LONGLONG>(length)}});
    case IOCTL_DISK_GET_PARTITION_INFO: {
        // On the whole-disk device only the length is set, and every other field stays zero.
        PARTITION_INFORMATION info{};
        info.PartitionLength.QuadPart = static_cast<LONGLONG>(length);
        if (volume) {
            info.StartingOffset.QuadPart = static_cast<LONGLONG>(volume->partition.offset);
            // HiddenSectors is the partition's starting offset counted in sectors.
            info.HiddenSectors = static_cast<DWORD>(volume->partition.offset / kSectorSize);
            info.PartitionNumber = volume->partition.number;
            info.PartitionType = volume->partition.type;
            info.BootIndicator = volume->partition.boot;
            info.RecognizedPartition = IsRecognizedPartitionType(volume->partition.type);
        }
        return Reply(irp, out, info);
    }
    case IOCTL_DISK_GET_PARTITION_INFO_EX: {
        PARTITION_INFORMATION_EX info{};
        info.PartitionStyle = PARTITION_STYLE_MBR;
        info.PartitionLength.QuadPart = static_cast<LONGLONG>(length);
        if (volume) {
            info.StartingOffset.QuadPart = static_cast<LONGLONG>(volume->partition.offset);
            info.PartitionNumber = volume->partition.number;
            info.Mbr.PartitionType = volume->partition.type;
            info.Mbr.BootIndicator = volume->partition.boot;
            info.Mbr.RecognizedPartition = IsRecognizedPartitionType(volume->partition.type);
            info.Mbr.HiddenSectors = static_cast<DWORD>(volume->partition.offset / kSectorSize);
        }
        return Reply(irp, out, info);
    }
    case IOCTL_DISK_GET_DRIVE_LAYOUT:
        // Both layouts are built from the boot record held in disk.mbr.
        return ReplyBytes(irp, out, LayoutRecord(disk.mbr));
    case IOCTL_DISK_GET_DRIVE_LAYOUT_EX:
        return ReplyBytes(irp, out, LayoutRecordEx(disk.mbr));
    case IOCTL_DISK_SET_DRIVE_LAYOUT:
    case IOCTL_DISK_SET_DRIVE_LAYOUT_EX: {
        // Layout changes are accepted only on the whole-disk device, never on a partition.
        if (volume)
            return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
        const auto next = code == IOCTL_DISK_SET_DRIVE_LAYOUT ? MbrFromLayout(input, in, disk.size)
                                                              : MbrFromLayoutEx(input, in, disk.size);
        // A layout the parser rejects, too short or not fitting the disk's size, is refused before
        // anything is written.
        if (!next)
            return Complete(irp, STATUS_INVALID_PARAMETER);
        return Complete(irp, WriteLayout(disk, *next, notices));
    }
    case IOCTL_DISK_CREATE_DISK: {
        if (volume)
            return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
        if (in < sizeof(CREATE_DISK))
            return Complete(irp, STATUS_INVALID_PARAMETER);
        CREATE_DISK create;
        memcpy(&create, input, sizeof(create));
        if (create.PartitionStyle != PARTITION_STYLE_MBR)
            return Complete(irp, STATUS_NOT_SUPPORTED);
        // A default Mbr marked valid and carrying the caller's signature. Writing it goes through
        // the same blocking check and partition sync as a layout change.
        Mbr empty;
        empty.valid = true;
        empty.signature = create.Mbr.Signature;
        return Complete(irp, WriteLayout(disk, empty, notices));
    }
    case IOCTL_DISK_UPDATE_PROPERTIES:
        // Rereads the boot record and rebuilds the partition devices. ChangesLayout lists this
        // code, so it runs with the disk held exclusively.
        SyncPartitions(disk, notices);
        return Complete(irp, STATUS_SUCCESS);
    // These succeed with no data: the image is always reported writable, its media always present,
    // and removal-lock requests are accepted without changing anything.
    case IOCTL_DISK_IS_WRITABLE:
    case IOCTL_DISK_CHECK_VERIFY:
    case IOCTL_STORAGE_CHECK_VERIFY:
    case IOCTL_STORAGE_CHECK_VERIFY2:
    case IOCTL_DISK_MEDIA_REMOVAL:
    case IOCTL_STORAGE_MEDIA_REMOVAL:
        return Complete(irp, STATUS_SUCCESS);
    case IOCTL_STORAGE_GET_DEVICE_NUMBER:
        // The whole-disk device reports partition number 0.
        return Reply(irp, out,
                     STORAGE_DEVICE_NUMBER{FILE_DEVICE_DISK, disk.info.number, volume ? volume->partition.number : 0});
    case IOCTL_STORAGE_GET_HOTPLUG_INFO: {
        const BOOLEAN usb = !disk.info.identity.hardwareId.empty();
        // Removability comes from the identity. Media and device hotplug are both reported only
        // for a USB identity, one with a hardware id.
        return Reply(irp, out, STORAGE_HOTPLUG_INFO{8, disk.info.identity.removable, usb, usb, 0});
    }
    case IOCTL_STORAGE_QUERY_PROPERTY:
        return QueryProperty(disk, irp, in, out);
    case IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS: {
        if (!volume)
            return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
        VOLUME_DISK_EXTENTS extents{};
        // A volume is exactly one partition, so it always has one extent on its own disk.
        extents.NumberOfDiskExtents = 1;
        extents.Extents[0].DiskNumber = disk.info.number;
        extents.Extents[0].StartingOffset.QuadPart = static_cast<LONGLONG>(volume->partition.offset);
        extents.Extents[0].ExtentLength.QuadPart = static_cast<LONGLONG>(volume->partition.length);
        return Reply(irp, out, extents);
    }
    case IOCTL_MOUNTDEV_QUERY_DEVICE_NAME: {
        const std::u16string& name = volume ? volume->deviceName : disk.wholeName;
        // The reply is a byte count followed by the UTF-16 name with no terminator. For example, a
        // 30-character name gives 60 bytes; a 10-byte buffer gets STATUS_BUFFER_OVERFLOW with only
        // the count 60 written, so the caller can retry.
        const USHORT bytes = static_cast<USHORT>(name.size() * sizeof(WCHAR));
        if (out < sizeof(USHORT))
            return Complete(irp, STATUS_INVALID_PARAMETER);
        auto* record = static_cast<uint8_t*>(irp->AssociatedIrp.SystemBuffer);
        memcpy(record, &bytes, sizeof(bytes));
        if (out < sizeof(USHORT) + bytes)
            return Complete(irp, STATUS_BUFFER_OVERFLOW, sizeof(USHORT));
        memcpy(record + sizeof(USHORT), name.data(), bytes);
        return Complete(irp, STATUS_SUCCESS, sizeof(USHORT) + bytes);
    }
    case FSCTL_LOCK_VOLUME:
    case FSCTL_UNLOCK_VOLUME:
    case FSCTL_DISMOUNT_VOLUME:
        // Lock, unlock and dismount apply only to partition devices.
        if (!volume)
            return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
        return VolumeControl(*volume, irp, code, file);
    default:
        return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
    }
}

// These are the codes that rebuild partition devices, so Dispatch holds the disk lock exclusively
// for them; every other request holds it shared.
bool ChangesLayout(ULONG code) {
    return code == IOCTL_DISK_SET_DRIVE_LAYOUT || code == IOCTL_DISK_SET_DRIVE_LAYOUT_EX ||
           code == IOCTL_DISK_CREATE_DISK || code == IOCTL_DISK_UPDATE_PROPERTIES;
}

// Routes every request of a disk or volume device. It takes the disk lock, fails requests for a
// removed disk, keeps the open counts, and sends I/O and controls to Transfer or Control. Notices
// a control produces are announced only after the disk lock is released.
NTSTATUS Dispatch(PDEVICE_OBJECT device, PIRP irp) {
    DeviceContext* context = ContextOf(device);
    Disk& disk = *context->disk;
    Volume* volume = context->volume;
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    PFILE_OBJECT file = stack->FileObject;
    const UCHAR major = stack->MajorFunction;
    const bool control = major == IRP_MJ_DEVICE_CONTROL || major == IRP_MJ_FILE_SYSTEM_CONTROL;
    const bool exclusive = control && ChangesLayout(stack->Parameters.DeviceIoControl.IoControlCode);
    std::vector<DeviceNotice> notices;
    NTSTATUS status;
    {
        std::shared_lock shared(disk.lock, std::defer_lock);
        std::unique_lock unique(disk.lock, std::defer_lock);
        if (exclusive)
            unique.lock();
        else
            shared.lock();
        // UnplugLocked sets `gone` under the exclusive lock, so a request that waited for the lock
        // fails here. The Disk object itself stays alive in g_retiredDisks, which keeps this
        // access valid.
        if (disk.gone)
            return Complete(irp, STATUS_NO_SUCH_DEVICE);
        // Opens are counted per device: a volume's own counter, or the disk's for the whole-disk
        // device.
        std::atomic<int>& opens = volume ? volume->opens : disk.opens;
        switch (major) {
        case IRP_MJ_CREATE: {
            // Under g_stateLock the lockedBy check and the count increment cannot interleave with
            // FSCTL_LOCK_VOLUME's check of the same counts.
            std::lock_guard lock(g_stateLock);
            // A locked volume takes no other handle.
            if (volume && volume->lockedBy)
                return Complete(irp, STATUS_ACCESS_DENIED);
            ++opens;
            if (volume && HasData(file))
                ++volume->dataOpens;
            return Complete(irp, STATUS_SUCCESS, FILE_OPENED);
        }
        case IRP_MJ_CLEANUP:
            // Nothing is released at cleanup; the counts drop only when the handle is closed.
            return Complete(irp, STATUS_SUCCESS);
        case IRP_MJ_CLOSE: {
            std::lock_guard lock(g_stateLock);
            --opens;
            // Uses the same HasData test as IRP_MJ_CREATE, so each data handle's increment is
            // matched by this decrement.
            if (volume && HasData(file))
                --volume->dataOpens;
            if (volume && Locked(*volume, file)) {
                // The handle that held the lock is gone: the volume is free again, and mounted once more when its
                // file system was dismounted.
                volume->lockedBy = nullptr;
                if (volume->dismounted) {
                    volume->dismounted = false;
                    MountFileSystem(*volume);
                }
            }
            return Complete(irp, STATUS_SUCCESS);
        }
        case IRP_MJ_READ:
        case IRP_MJ_WRITE:
            return Transfer(disk, volume, irp, major == IRP_MJ_WRITE, file);
        case IRP_MJ_FLUSH_BUFFERS:
            // Syncs the whole image file, whichever device the flush was sent to.
            return Complete(irp, fdatasync(disk.fd) == 0 ? STATUS_SUCCESS : STATUS_IO_DEVICE_ERROR);
        case IRP_MJ_DEVICE_CONTROL:
        case IRP_MJ_FILE_SYSTEM_CONTROL:
            // Only controls leave the switch by break, so their collected notices are announced
            // once the lock is released; the other cases return from inside.
            status = Control(disk, volume, irp, file, notices);
            break;
        default:
            return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
        }
    }
    for (const auto& notice : notices)
        Announce(notice);
    return status;
}

} // namespace

// Records the driver object in g_driver and sends every major function the disks handle to
// Dispatch; the remaining entries are left as they were.
NTSTATUS DriverEntryOfDisks(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    g_driver = driver;
    for (UCHAR major : {IRP_MJ_CREATE, IRP_MJ_CLEANUP, IRP_MJ_CLOSE, IRP_MJ_READ, IRP_MJ_WRITE, IRP_MJ_FLUSH_BUFFERS,
                        IRP_MJ_DEVICE_CONTROL, IRP_MJ_FILE_SYSTEM_CONTROL})
        driver->MajorFunction[major] = Dispatch;
    return STATUS_SUCCESS;
}

} // namespace platform::devices::diskhost
