// Requests on behalf of a caller: opening a device by name, and the reads, writes and device controls that the
// host's clients send on their handles. A driver opens another device the same way (IoGetDeviceObjectPointer).
#include "platform/kernel/io_private.h"

#include <algorithm>
#include <atomic>

namespace platform::kernel {
namespace {

// A request from a client handle: fails without reaching the driver when the device is gone.
IrpBlock* NewFileRequest(const std::shared_ptr<DeviceFile>& file, UCHAR major) {
    // The block is sized from the target's stack, which is the mounted volume device when there is
    // one, not the opened device, because every request of the handle goes to file->target.
    IrpBlock* block = AllocateBlock(file->target->object.StackSize);
    if (!block)
        return nullptr;
    IRP& irp = block->irp;
    irp.RequestorMode = UserMode;
    irp.Tail.Overlay.OriginalFileObject = &file->object;
    irp.Tail.Overlay.Thread = KeGetCurrentThread();
    irp.UserEvent = nullptr;
    // The request's parameters go in the next stack location, the one the target driver reads once
    // the IRP is called down to it.
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(&irp);
    next->MajorFunction = major;
    next->FileObject = &file->object;
    return block;
}

} // namespace

namespace {

// The device that requests of a new handle of `device` go to: the volume device of the file system mounted on it,
// or the device itself.
std::shared_ptr<DeviceImpl> VolumeDeviceOf(const std::shared_ptr<DeviceImpl>& device) {
    // The VPB fields are read under DeviceLock, where MountVolume and DismountVolume write them,
    // but the volume's DeviceImpl is looked up after the lock is released.
    PDEVICE_OBJECT volume = nullptr;
    {
        std::lock_guard lock(DeviceLock());
        if (device->vpb.Flags & VPB_MOUNTED)
            volume = device->vpb.DeviceObject;
    }
    // A volume device that DeviceOf no longer knows, or for which DeviceGone holds, falls back to
    // the disk itself, so a new handle still reaches the disk.
    std::shared_ptr<DeviceImpl> mounted = volume ? DeviceOf(volume) : nullptr;
    return mounted && !DeviceGone(mounted) ? mounted : device;
}

} // namespace

namespace {

// Set by SetFileSystemRecognizer and read without a lock by Recognize and
// RecognizeDriveLetterVolumes.
std::atomic<FileSystemRecognizer> g_recognizer{nullptr};
// Set while this thread runs the recognizer. A recognizer that opens the disk through OpenDevice,
// or calls RecognizeDriveLetterVolumes, therefore does not start recognition again on the same
// thread.
thread_local bool t_recognizing = false;

bool DiskLike(const DEVICE_OBJECT& object) {
    return object.DeviceType == FILE_DEVICE_DISK || object.DeviceType == FILE_DEVICE_VIRTUAL_DISK;
}

// Lets the recognizer mount a file system on a disk that has none.
void Recognize(const std::shared_ptr<DeviceImpl>& device) {
    // Nothing happens without a recognizer, on a thread already recognizing, or for a device that
    // is not disk-like or has no name.
    const FileSystemRecognizer recognizer = g_recognizer.load();
    if (!recognizer || t_recognizing || !DiskLike(device->object) || device->name.empty())
        return;
    {
        std::lock_guard lock(DeviceLock());
        // A deleted disk, one already mounted, or one held by a raw volume lock is left alone. The
        // recognizer itself runs after this lock is released, so it can call MountVolume, which
        // takes the same lock.
        if (device->deleted || (device->vpb.Flags & VPB_MOUNTED) || device->rawLock)
            return;
    }
    t_recognizing = true;
    recognizer(&device->object, device->name);
    t_recognizing = false;
}

// Handles with read or write access are the ones counted in dataOpens.
bool HasData(const FILE_OBJECT& object) {
    return object.ReadAccess || object.WriteAccess;
}

// The volume controls of a disk without a file system.
NTSTATUS RawVolumeControl(const std::shared_ptr<DeviceFile>& file, ULONG code) {
    std::lock_guard lock(DeviceLock());
    DeviceImpl& device = *file->device;
    switch (code) {
    case FSCTL_LOCK_VOLUME:
        // The lock is refused while another handle holds it or any other data handle is open.
        // dataOpens includes this handle when it has data access, hence the threshold of 1 or 0.
        // Example: this read handle plus one other read handle gives dataOpens 2 > 1, so access is
        // denied.
        if (device.rawLock || device.dataOpens > (HasData(file->object) ? 1 : 0))
            return STATUS_ACCESS_DENIED;
        // The holder is identified by its file object address. UNLOCK or CloseDevice of that same
        // handle clears it.
        device.rawLock = &file->object;
        return STATUS_SUCCESS;
    case FSCTL_UNLOCK_VOLUME:
        if (device.rawLock != &file->object)
            return STATUS_NOT_LOCKED;
        device.rawLock = nullptr;
        return STATUS_SUCCESS;
    // A dismount of a disk without a file system succeeds and changes nothing.
    case FSCTL_DISMOUNT_VOLUME:
        return STATUS_SUCCESS;
    default:
        return STATUS_INVALID_DEVICE_REQUEST;
    }
}

} // namespace

void SetFileSystemRecognizer(FileSystemRecognizer recognizer) {
    g_recognizer = recognizer;
}

void RecognizeDriveLetterVolumes() {
    if (!g_recognizer.load() || t_recognizing)
        return;
    std::vector<std::shared_ptr<DeviceImpl>> devices;
    {
        std::lock_guard lock(Names().lock);
        for (int drive = 0; drive < 26; ++drive) {
            const std::u16string name = std::u16string(u"\\??\\") + static_cast<char16_t>(u'A' + drive) + u":";
            Resolved resolved = ResolveLocked(name, true);
            // Letters that do not resolve, or that resolve to something other than a device, are
            // skipped.
            if (!NT_SUCCESS(resolved.status) || resolved.entry->kind != EntryKind::Device)
                continue;
            if (auto device = resolved.entry->device.lock())
                devices.push_back(std::move(device));
        }
    }
    // Recognition runs after the name lock is released, since Recognize takes DeviceLock and the
    // recognizer may open names itself.
    for (const auto& device : devices)
        Recognize(device);
}

bool RawVolumeLocked(PDEVICE_OBJECT deviceObject) {
    std::shared_ptr<DeviceImpl> device = DeviceOf(deviceObject);
    // An object DeviceOf does not know counts as unlocked.
    if (!device)
        return false;
    std::lock_guard lock(DeviceLock());
    return device->rawLock != nullptr;
}

NTSTATUS MountVolume(PDEVICE_OBJECT device, PDEVICE_OBJECT volumeDevice) {
    std::shared_ptr<DeviceImpl> real = DeviceOf(device);
    // Unknown objects are rejected, and so is a device mounted on itself.
    if (!real || !volumeDevice || !DeviceOf(volumeDevice) || volumeDevice == device)
        return STATUS_INVALID_PARAMETER;
    std::lock_guard lock(DeviceLock());
    if (real->deleted)
        return STATUS_DELETE_PENDING;
    // Only one volume can be mounted at a time; a second mount fails until DismountVolume clears
    // the flag.
    if (real->vpb.Flags & VPB_MOUNTED)
        return STATUS_OBJECT_NAME_COLLISION;
    real->vpb.DeviceObject = volumeDevice;
    real->vpb.RealDevice = device;
    // Once the flag is set, VolumeDeviceOf sends new handles to volumeDevice. Its stack then grows
    // to cover the disk plus one: a disk StackSize of 3 and a volume StackSize of 1 give 4, capped
    // at kMaximumStackSize.
    real->vpb.Flags |= VPB_MOUNTED;
    // A request built for the volume device may be passed on to the disk with the stack locations left.
    volumeDevice->StackSize =
        std::max<CCHAR>(volumeDevice->StackSize, std::min<CCHAR>(kMaximumStackSize, device->StackSize + 1));
    return STATUS_SUCCESS;
}

void DismountVolume(PDEVICE_OBJECT device) {
    std::shared_ptr<DeviceImpl> real = DeviceOf(device);
    if (!real)
        return;
    std::lock_guard lock(DeviceLock());
    // Handles opened while the volume was mounted keep it as their target, since OpenDevice fixes
    // file->target once.
    real->vpb.Flags &= static_cast<USHORT>(~VPB_MOUNTED);
    real->vpb.DeviceObject = nullptr;
}

PFILE_OBJECT FileObjectOf(const DeviceFilePtr& file) {
    return file ? &file->object : nullptr;
}

NTSTATUS OpenDevice(const std::u16string& ntName, ACCESS_MASK desiredAccess, ULONG shareAccess, DeviceFilePtr& result) {
    std::shared_ptr<DeviceImpl> device;
    {
        std::lock_guard lock(Names().lock);
        Resolved resolved = ResolveLocked(ntName, true);
        if (!NT_SUCCESS(resolved.status))
            return resolved.status;
        if (resolved.entry->kind != EntryKind::Device)
            return STATUS_OBJECT_TYPE_MISMATCH;
        // A device already destroyed gives an empty pointer here, which is reported as not found.
        device = resolved.entry->device.lock();
    }
    if (!device)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    // Recognition runs before the checks, so a file system mounted now already becomes this
    // handle's target.
    Recognize(device);
    {
        std::lock_guard lock(DeviceLock());
        if (device->deleted)
            return STATUS_DELETE_PENDING;
        // An exclusive device allows only one open at a time.
        if ((device->object.Flags & DO_EXCLUSIVE) && device->openCount > 0)
            return STATUS_ACCESS_DENIED;
        if (device->object.Flags & DO_DEVICE_INITIALIZING)
            return STATUS_NO_SUCH_DEVICE;
        // Both counts are taken before the create request. Each failure below undoes both.
        device->openCount++;
        device->object.ReferenceCount++;
    }
    auto file = std::make_shared<DeviceFile>();
    file->device = device;
    file->target = VolumeDeviceOf(device);
    FILE_OBJECT& object = file->object;
    object.Type = 5;
    object.Size = sizeof(FILE_OBJECT);
    object.DeviceObject = &device->object;
    object.Vpb = device->object.Vpb;
    // GENERIC_ALL and MAXIMUM_ALLOWED grant both read and write access. A desiredAccess of 0
    // grants neither, so such a handle is not a data open and fails controls that need read or
    // write access.
    const ACCESS_MASK readBits = GENERIC_READ | GENERIC_ALL | 0x0001 /* FILE_READ_DATA */ | MAXIMUM_ALLOWED;
    const ACCESS_MASK writeBits = GENERIC_WRITE | GENERIC_ALL | 0x0002 /* FILE_WRITE_DATA */ | 0x0004 | MAXIMUM_ALLOWED;
    object.ReadAccess = (desiredAccess & readBits) != 0;
    object.WriteAccess = (desiredAccess & writeBits) != 0;
    object.SharedRead = (shareAccess & 1) != 0;
    object.SharedWrite = (shareAccess & 2) != 0;
    object.SharedDelete = (shareAccess & 4) != 0;
    RegisterObjectAddress(&object, file);

    IrpBlock* block = NewFileRequest(file, IRP_MJ_CREATE);
    if (!block) {
        std::lock_guard lock(DeviceLock());
        device->openCount--;
        device->object.ReferenceCount--;
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // Only the low 16 bits of shareAccess reach the driver.
    IoGetNextIrpStackLocation(&block->irp)->Parameters.Create.ShareAccess = static_cast<USHORT>(shareAccess);
    const NTSTATUS status = CallAndWait(file->target, block);
    FreeBlock(block);
    // A failed create sends no cleanup or close. The counts are undone and the file is marked
    // closed.
    if (!NT_SUCCESS(status)) {
        std::lock_guard lock(DeviceLock());
        device->openCount--;
        device->object.ReferenceCount--;
        file->closed = true;
        return status;
    }
    // dataOpens is counted only after a successful create, matching the decrement in CloseDevice.
    if (HasData(object)) {
        std::lock_guard lock(DeviceLock());
        device->dataOpens++;
    }
    result = file;
    return STATUS_SUCCESS;
}

void CloseDevice(const DeviceFilePtr& file) {
    if (!file)
        return;
    // The file lock is held until the counts are undone, so no transfer or control of this handle
    // can run between setting closed and the release.
    std::lock_guard fileLock(file->lock);
    // A second close does nothing.
    if (file->closed)
        return;
    file->closed = true;
    // When the target is gone, cleanup and close are not sent, but the counts are still released.
    // A request that cannot be allocated is skipped.
    if (!DeviceGone(file->target)) {
        for (UCHAR major : {IRP_MJ_CLEANUP, IRP_MJ_CLOSE}) {
            if (IrpBlock* block = NewFileRequest(file, major)) {
                CallAndWait(file->target, block);
                FreeBlock(block);
            }
        }
    }
    std::lock_guard lock(DeviceLock());
    file->device->openCount--;
    file->device->object.ReferenceCount--;
    if (HasData(file->object))
        file->device->dataOpens--;
    // A raw volume lock held by this handle ends with it.
    if (file->device->rawLock == &file->object)
        file->device->rawLock = nullptr;
}

namespace {

// Builds a read or write of the file at `position` (with the file's lock held); null with the status when it is
// refused before it reaches the driver.
IrpBlock* NewTransfer(const DeviceFilePtr& file, UCHAR major, void* buffer, ULONG length, LONGLONG position,
                      NTSTATUS& status) {
    status = STATUS_SUCCESS;
    // Checks run in this order: closed, then the access the direction needs, then a gone target.
    if (file->closed)
        status = STATUS_FILE_CLOSED;
    else if (major == IRP_MJ_READ ? !file->object.ReadAccess : !file->object.WriteAccess)
        status = STATUS_ACCESS_DENIED;
    else if (DeviceGone(file->target))
        status = STATUS_DELETE_PENDING;
    if (!NT_SUCCESS(status))
        return nullptr;
    IrpBlock* block = NewFileRequest(file, major);
    if (!block) {
        status = STATUS_INSUFFICIENT_RESOURCES;
        return nullptr;
    }
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(&block->irp);
    // Read and Write parameters share one layout in the stack location, so these fields serve
    // writes too.
    next->Parameters.Read.Length = length;
    next->Parameters.Read.ByteOffset.QuadPart = position;
    const ULONG flags = file->target->object.Flags;
    // The buffer is handed over according to the target's I/O flags. Direct I/O gets the block's
    // own MDL over the caller's buffer, with no MDL for a zero length. Buffered I/O gets it as
    // SystemBuffer. Otherwise it goes in as UserBuffer.
    if (flags & DO_DIRECT_IO) {
        block->mdl.MappedSystemVa = block->mdl.StartVa = buffer;
        block->mdl.ByteCount = length;
        block->irp.MdlAddress = length ? &block->mdl : nullptr;
    } else if (flags & DO_BUFFERED_IO) {
        block->irp.AssociatedIrp.SystemBuffer = buffer;
    } else {
        block->irp.UserBuffer = buffer;
    }
    return block;
}

NTSTATUS Transfer(const DeviceFilePtr& file, UCHAR major, void* buffer, ULONG length, std::optional<LONGLONG> offset,
                  ULONG_PTR& information) {
    information = 0;
    // The file lock is held across the whole call, so synchronous transfers of one handle run one
    // at a time and the position is read and advanced together.
    std::lock_guard fileLock(file->lock);
    const LONGLONG position = offset ? *offset : file->object.CurrentByteOffset.QuadPart;
    NTSTATUS status;
    IrpBlock* block = NewTransfer(file, major, buffer, length, position, status);
    if (!block)
        return status;
    status = CallAndWait(file->target, block);
    // A driver that reports more than was asked for is clamped: length 512 with Information 4096
    // gives 512.
    information = std::min<ULONG_PTR>(block->irp.IoStatus.Information, length);
    FreeBlock(block);
    // The position advances on success even when an explicit offset was given. Reading 6 bytes at
    // offset 200 leaves CurrentByteOffset at 206.
    if (NT_SUCCESS(status))
        file->object.CurrentByteOffset.QuadPart = position + static_cast<LONGLONG>(information);
    return status;
}

void StartTransfer(const DeviceFilePtr& file, UCHAR major, void* buffer, ULONG length, std::optional<LONGLONG> offset,
                   const DeviceCompletion& completion) {
    IrpBlock* block;
    NTSTATUS status;
    {
        // The file lock covers only the building of the request; IoCallDriver runs after it is
        // released, so several started transfers of one handle can be in flight at once.
        std::lock_guard fileLock(file->lock);
        const LONGLONG position = offset ? *offset : file->object.CurrentByteOffset.QuadPart;
        block = NewTransfer(file, major, buffer, length, position, status);
        if (block) {
            block->completion = completion;
            block->file = file;
            // The position is not advanced here. The block carries the position and length for the
            // completion.
            block->position = position;
            block->length = length;
        }
    }
    if (!block) {
        // A request refused before the driver completes at once, on this thread, with 0 bytes.
        completion.done(completion.context, status, 0);
        return;
    }
    // The completion frees the block, perhaps before the driver returns: it is not touched afterwards.
    IoCallDriver(&file->target->object, &block->irp);
}

} // namespace

NTSTATUS DeviceRead(const DeviceFilePtr& file, void* buffer, ULONG length, std::optional<LONGLONG> offset,
                    ULONG_PTR& information) {
    return Transfer(file, IRP_MJ_READ, buffer, length, offset, information);
}

NTSTATUS DeviceWrite(const DeviceFilePtr& file, const void* buffer, ULONG length, std::optional<LONGLONG> offset,
                     ULONG_PTR& information) {
    // The driver receives the caller's data; drivers that change it work on a copy.
    return Transfer(file, IRP_MJ_WRITE, const_cast<void*>(buffer), length, offset, information);
}

void StartDeviceRead(const DeviceFilePtr& file, void* buffer, ULONG length, std::optional<LONGLONG> offset,
                     const DeviceCompletion& completion) {
    // The call can return before the driver finishes, and the buffer is used until completion.done
    // runs.
    StartTransfer(file, IRP_MJ_READ, buffer, length, offset, completion);
}

void StartDeviceWrite(const DeviceFilePtr& file, const void* buffer, ULONG length, std::optional<LONGLONG> offset,
                      const DeviceCompletion& completion) {
    StartTransfer(file, IRP_MJ_WRITE, const_cast<void*>(buffer), length, offset, completion);
}

NTSTATUS DeviceFlush(const DeviceFilePtr& file) {
    std::lock_guard fileLock(file->lock);
    if (file->closed)
        return STATUS_FILE_CLOSED;
    // A flush needs write access, like a write.
    if (!file->object.WriteAccess)
        return STATUS_ACCESS_DENIED;
    if (DeviceGone(file->target))
        return STATUS_DELETE_PENDING;
    IrpBlock* block = NewFileRequest(file, IRP_MJ_FLUSH_BUFFERS);
    if (!block)
        return STATUS_INSUFFICIENT_RESOURCES;
    const NTSTATUS status = CallAndWait(file->target, block);
    FreeBlock(block);
    return status;
}

NTSTATUS DeviceControl(const DeviceFilePtr& file, ULONG code, const void* input, ULONG inputLength, void* output,
                       ULONG outputLength, ULONG_PTR& information) {
    information = 0;
    std::lock_guard fileLock(file->lock);
    if (file->closed)
        return STATUS_FILE_CLOSED;
    // FILE_ANY_ACCESS passes any handle. A FILE_READ_ACCESS code on a handle without read access
    // is denied before reaching the driver.
    const ULONG access = ACCESS_FROM_CTL_CODE(code);
    if (((access & FILE_READ_ACCESS) && !file->object.ReadAccess) ||
        ((access & FILE_WRITE_ACCESS) && !file->object.WriteAccess))
        return STATUS_ACCESS_DENIED;
    if (DeviceGone(file->target))
        return STATUS_DELETE_PENDING;
    // A file-system control code reaches a mounted file system as a file-system request.
    const bool fileSystem = file->target != file->device && DEVICE_TYPE_FROM_CTL_CODE(code) == FILE_DEVICE_FILE_SYSTEM;
    // A file-system request is made only when the target is a mounted volume device rather than
    // the disk and the code's device type is FILE_DEVICE_FILE_SYSTEM.
    IrpBlock* block = NewFileRequest(file, fileSystem ? IRP_MJ_FILE_SYSTEM_CONTROL : IRP_MJ_DEVICE_CONTROL);
    if (!block)
        return STATUS_INSUFFICIENT_RESOURCES;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(&block->irp);
    if (fileSystem)
        next->MinorFunction = IRP_MN_USER_FS_REQUEST;
    next->Parameters.DeviceIoControl.IoControlCode = code;
    next->Parameters.DeviceIoControl.InputBufferLength = inputLength;
    next->Parameters.DeviceIoControl.OutputBufferLength = outputLength;
    const ULONG method = METHOD_FROM_CTL_CODE(code);
    if (method == METHOD_BUFFERED) {
        // One zeroed buffer sized to the larger length carries the input in and the output back.
        // Input 4 with output 2 gives a 4-byte buffer.
        block->systemBuffer.assign(std::max(inputLength, outputLength), 0);
        if (input && inputLength)
            memcpy(block->systemBuffer.data(), input, inputLength);
        // With both lengths zero the driver gets no buffer.
        block->irp.AssociatedIrp.SystemBuffer = block->systemBuffer.empty() ? nullptr : block->systemBuffer.data();
    } else {
        // Other methods get the caller's pointers directly. Only the direct methods also get the
        // output described by the block's MDL.
        block->irp.AssociatedIrp.SystemBuffer = const_cast<void*>(input);
        next->Parameters.DeviceIoControl.Type3InputBuffer = const_cast<void*>(input);
        block->irp.UserBuffer = output;
        if (output && outputLength && method != METHOD_NEITHER) {
            block->mdl.MappedSystemVa = block->mdl.StartVa = output;
            block->mdl.ByteCount = outputLength;
            block->irp.MdlAddress = &block->mdl;
        }
    }
    NTSTATUS status = CallAndWait(file->target, block);
    // A disk with no file system mounted that does not know the volume controls answers them as the raw file
    // system would.
    if (status == STATUS_INVALID_DEVICE_REQUEST && file->target == file->device && DiskLike(file->device->object) &&
        (code == FSCTL_LOCK_VOLUME || code == FSCTL_UNLOCK_VOLUME || code == FSCTL_DISMOUNT_VOLUME)) {
        // The raw answers apply only when no file system is the target.
        FreeBlock(block);
        return RawVolumeControl(file, code);
    }
    // On an error the information value is passed back as the driver left it (a needed size, for instance);
    // data is copied out only for success and warnings.
    information = block->irp.IoStatus.Information;
    // For buffered controls the count is clamped and the data copied. A warning with Information 4
    // and outputLength 2 copies and reports 2 bytes. Other methods report Information unclamped.
    if (method == METHOD_BUFFERED && !NT_ERROR(status)) {
        information = std::min<ULONG_PTR>(information, outputLength);
        if (output && information)
            memcpy(output, block->systemBuffer.data(), information);
    }
    FreeBlock(block);
    return status;
}

LONGLONG DevicePosition(const DeviceFilePtr& file) {
    std::lock_guard fileLock(file->lock);
    return file->object.CurrentByteOffset.QuadPart;
}

void SetDevicePosition(const DeviceFilePtr& file, LONGLONG position) {
    std::lock_guard fileLock(file->lock);
    // Any value is stored as given; the next transfer without an offset starts there.
    file->object.CurrentByteOffset.QuadPart = position;
}

} // namespace platform::kernel

using namespace platform::kernel;

NTSTATUS IoGetDeviceObjectPointer(PUNICODE_STRING objectName, ACCESS_MASK desiredAccess, PFILE_OBJECT* fileObject,
                                  PDEVICE_OBJECT* deviceObject) {
    DeviceFilePtr file;
    // The handle is opened with no sharing bits. The device object returned is its target, which
    // is the mounted volume device when a file system is on the named disk.
    const NTSTATUS status = OpenDevice(ToU16(objectName), desiredAccess, 0, file);
    if (!NT_SUCCESS(status))
        return status;
    // The caller owns the reference; ObDereferenceObject on the file object closes it.
    file->closeWithLastReference = true;
    ObReferenceObject(&file->object);
    *fileObject = &file->object;
    *deviceObject = &file->target->object;
    return STATUS_SUCCESS;
}
