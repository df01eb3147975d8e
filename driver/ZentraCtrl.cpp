// The control device's private control codes (mount, dismount, drive-letter links) and the drive-letter links.
#include "driver/Zentra.h"

namespace {

// A counted name that lies inside the input and ends with its terminator. Records that break this are refused
// before anything is read from them.
bool NameFits(const WCHAR* name, ULONG nameBytes, ULONG bytesLeft) {
    // An odd byte count cannot end on a character boundary, and the counted name plus one
    // terminator must fit in the bytes that follow the fixed part. For example, nameBytes 10 needs
    // bytesLeft of at least 12, and the terminator checked is name[5].
    if (nameBytes % sizeof(WCHAR) || nameBytes + sizeof(WCHAR) > bytesLeft)
        return false;
    // Only the character just past the counted length is tested. A zero earlier in the name is
    // accepted here; ZentraDiskAllocMountRequest then stops the path at that first zero.
    return name[nameBytes / sizeof(WCHAR)] == 0;
}

NTSTATUS Mount(PDEVICE_OBJECT device, ULONG inputLength, const ZENTRA_DEVICE_RECORD* record) {
    ZentraDbgPrint(ZENTRA_DBG_TRACE, "IOCTL_VYXDISK_MOUNT received.");
    // The path length is read only from a record whose fixed part is there.
    const ULONG fixed = offsetof(ZENTRA_DEVICE_RECORD, Path);
    // When the input is null or shorter than the fixed part, `whole` is false, so PathLength is
    // never read. In that case `required` is only the extra size and serves the trace alone.
    const bool whole = record && inputLength >= fixed;
    const ULONG required = (whole ? record->PathLength : 0) + ZENTRA_DEVICE_RECORD_EXTRA;
    if (!whole || inputLength < required) {
        ZentraDbgPrint(ZENTRA_DBG_ERROR, "IOCTL_VYXDISK_MOUNT: parameter size %d less than rquired %d!", inputLength,
                       required);
        return STATUS_INVALID_PARAMETER;
    }
    // An empty path is refused. The bytes left are counted from Path, the offset at which NameFits
    // indexes the name.
    if (record->PathLength == 0 || !NameFits(record->Path, record->PathLength, inputLength - fixed)) {
        ZentraDbgPrint(ZENTRA_DBG_ERROR, "IOCTL_VYXDISK_MOUNT: the image path is not terminated within its length!");
        return STATUS_INVALID_PARAMETER;
    }
    // This bounds the later copy into the extension's Password array, which holds
    // ZENTRA_PASSWORD_MAX bytes.
    if (record->PasswordLength > ZENTRA_PASSWORD_MAX) {
        ZentraDbgPrint(ZENTRA_DBG_ERROR, "IOCTL_VYXDISK_MOUNT: password length %d over %d!", record->PasswordLength,
                       ZENTRA_PASSWORD_MAX);
        return STATUS_INVALID_PARAMETER;
    }
    ZentraDbgPrint(ZENTRA_DBG_TRACE, "File Length = %d, file name = %ws, drive no = %d.", record->PathLength,
                   record->Path, record->DriveNumber);
    // The drive number indexes g_ZentraDisks and becomes the letter 'A' + drive, so it must stay
    // below ZENTRA_MAX_DRIVES.
    if (record->DriveNumber >= ZENTRA_MAX_DRIVES)
        return STATUS_INVALID_PARAMETER;
    // The disk device is created for the validated record, and its status is the request's status.
    return ZentraCreateDiskDevice(device->DriverObject, record);
}

NTSTATUS Dismount(ULONG inputLength, const ULONG* drive) {
    ZentraDbgPrint(ZENTRA_DBG_TRACE, "IOCTL_VYXDISK_DISMOUNT received.");
    if (!drive || inputLength < sizeof(ULONG)) {
        ZentraDbgPrint(ZENTRA_DBG_ERROR, "IOCTL_VYXDISK_DISMOUNT: parameter size %d less than required %d!",
                       inputLength, 4);
        return STATUS_INVALID_PARAMETER;
    }
    ZentraDbgPrint(ZENTRA_DBG_TRACE, "Parameter Length = %d, drive no = %d.", inputLength, *drive);
    if (*drive >= ZENTRA_MAX_DRIVES)
        return STATUS_INVALID_PARAMETER;
    PZENTRA_DEVICE_EXTENSION control = ExtensionOf(g_ZentraCtrlDevice);
    KIRQL irql;
    // The slot table is read under the control device's ListLock, which guards every access to
    // g_ZentraDisks.
    KeAcquireSpinLock(&control->ListLock, &irql);
    PDEVICE_OBJECT disk = g_ZentraDisks[*drive];
    KeReleaseSpinLock(&control->ListLock, irql);
    if (!disk) {
        ZentraDbgPrint(ZENTRA_DBG_ERROR, "IOCTL_VYXDISK_DISMOUNT: get device object error!");
        return STATUS_NO_MEDIA_IN_DEVICE;
    }
    // The file system on the disk is locked and dismounted first; while files are open on it the disk stays.
    const NTSTATUS released = ZentraDiskReleaseFileSystem(disk, true);
    // Every failure to release the file system is reported as access denied, including a lock
    // refused because files are open. The slot and the disk then stay as they were.
    if (!NT_SUCCESS(released))
        return STATUS_ACCESS_DENIED;
    // The lock was dropped while the file system was released, so the slot is checked again. Only
    // the dismount that finds its own disk there and clears the slot goes on to delete it.
    KeAcquireSpinLock(&control->ListLock, &irql);
    const bool mine = g_ZentraDisks[*drive] == disk;
    if (mine)
        g_ZentraDisks[*drive] = nullptr;
    KeReleaseSpinLock(&control->ListLock, irql);
    if (!mine) {
        // Another dismount took it meanwhile.
        ZentraDbgPrint(ZENTRA_DBG_ERROR, "IOCTL_VYXDISK_DISMOUNT: get device object error!");
        return STATUS_NO_MEDIA_IN_DEVICE;
    }
    // The disk goes in any case; a write it answered early that failed is told to the one who closed it.
    const NTSTATUS status = ZentraDeleteDiskDevice(disk);
    // By now the disk is gone whatever the status. A failure here is the UnmountStatus of a write
    // that the worker had answered early.
    if (!NT_SUCCESS(status))
        ZentraDbgPrint(ZENTRA_DBG_ERROR, "IOCTL_VYXDISK_DISMOUNT: drive %d lost data written to it (code 0x%x)!",
                       *drive, status);
    return status;
}

NTSTATUS GlobalDosName(ULONG inputLength, const ZENTRA_GDOSNAME_RECORD* record) {
    ZentraDbgPrint(ZENTRA_DBG_TRACE, "IOCTL_VYXDISK_CREATE_GDOSNAME received.");
    if (!record || inputLength < ZENTRA_GDOSNAME_RECORD_MIN) {
        ZentraDbgPrint(ZENTRA_DBG_ERROR, "IOCTL_VYXDISK_CREATE_GDOSNAME: parameter size %d less than required %d!",
                       inputLength, ZENTRA_GDOSNAME_RECORD_MIN);
        return STATUS_INVALID_PARAMETER;
    }
    // Operation 0 creates a link to Name. Any other value removes the drive's link, and Name is
    // then neither checked nor read, which is why the trace prints an empty string for it.
    const bool create = record->Operation == 0;
    const ULONG fixed = offsetof(ZENTRA_GDOSNAME_RECORD, Name);
    if (create && (record->NameLength == 0 || !NameFits(record->Name, record->NameLength, inputLength - fixed))) {
        ZentraDbgPrint(ZENTRA_DBG_ERROR,
                       "IOCTL_VYXDISK_CREATE_GDOSNAME: the name is not terminated within its length!");
        return STATUS_INVALID_PARAMETER;
    }
    ZentraDbgPrint(ZENTRA_DBG_TRACE, "Parameter Length = %d, op = %d, drive no = %d, name = %ws.", inputLength,
                   record->Operation, record->DriveNumber, create ? record->Name : u"");
    if (record->DriveNumber >= ZENTRA_MAX_DRIVES)
        return STATUS_INVALID_PARAMETER;
    // The link goes to the caller's Name, not to the disk device. A disk mount links the same name
    // to its own device.
    if (create)
        return ZentraCtrlCreateGlobalDosName(record->DriveNumber, record->Name);
    // Removal deletes the drive-letter link of that number, the same name that a mount or an
    // earlier create made.
    return ZentraDiskRemoveSymbolicLink(record->DriveNumber);
}

} // namespace

// Every request is completed here, with information 0, and none pends. The input is
// AssociatedIrp.SystemBuffer, which each handler checks for null before reading.
NTSTATUS ZentraCtrlIoctl(PDEVICE_OBJECT device, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    const ULONG inputLength = stack->Parameters.DeviceIoControl.InputBufferLength;
    PVOID input = irp->AssociatedIrp.SystemBuffer;
    NTSTATUS status;
    switch (stack->Parameters.DeviceIoControl.IoControlCode) {
    case IOCTL_VYXDISK_MOUNT:
        status = Mount(device, inputLength, static_cast<const ZENTRA_DEVICE_RECORD*>(input));
        break;
    case IOCTL_VYXDISK_DISMOUNT:
        status = Dismount(inputLength, static_cast<const ULONG*>(input));
        break;
    case IOCTL_VYXDISK_CREATE_GDOSNAME:
        status = GlobalDosName(inputLength, static_cast<const ZENTRA_GDOSNAME_RECORD*>(input));
        break;
    // Codes the control device does not know are refused.
    default:
        status = STATUS_INVALID_DEVICE_REQUEST;
        break;
    }
    return ZentraComplete(irp, status, 0);
}

void ZentraDriveLinkName(ULONG drive, WCHAR (&name)[ZENTRA_LINK_NAME_CHARS]) {
    // g_ZentraGlobalLinks picks the namespace for every drive-letter link, both when it is created
    // and when it is removed.
    const WCHAR* prefix = g_ZentraGlobalLinks ? u"\\GLOBAL??\\" : u"\\DosDevices\\";
    ULONG i = 0;
    for (; prefix[i]; ++i)
        name[i] = prefix[i];
    name[i++] = static_cast<WCHAR>(u'A' + drive);
    name[i++] = u':';
    name[i] = 0;
}

NTSTATUS ZentraCreateDriveLink(ULONG drive, PCWSTR target, const char* trace) {
    WCHAR link[ZENTRA_LINK_NAME_CHARS];
    ZentraDriveLinkName(drive, link);
    UNICODE_STRING linkName;
    UNICODE_STRING targetName;
    RtlInitUnicodeString(&linkName, link);
    RtlInitUnicodeString(&targetName, target);
    // The link is created from the drive's name to whatever target the caller gives, a disk device
    // or a name from the control request.
    const NTSTATUS status = IoCreateSymbolicLink(&linkName, &targetName);
    // A failure is traced at the error level and a success at the trace level. `trace` must take
    // the link name (%ws) first and the status second.
    ZentraDbgPrint(NT_SUCCESS(status) ? ZENTRA_DBG_TRACE : ZENTRA_DBG_ERROR, trace, link, status);
    return status;
}

NTSTATUS ZentraCtrlCreateGlobalDosName(ULONG drive, PCWSTR target) {
    return ZentraCreateDriveLink(drive, target, "ZentraCtrlCreateGlobalDosName: create %ws with code 0x%x.");
}
