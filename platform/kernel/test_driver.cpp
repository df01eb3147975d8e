// A small driver for the kernel layer's tests: one device "\Device\KernelTest" linked as "\DosDevices\KernelTest"
// with a 64 KiB store. Reads and writes are queued to a system thread and completed there (pending requests);
// device controls answer at once. IOCTL_TEST_HOLD with an input byte of 1 holds the queued reads and writes (the
// thread leaves them in the queue) until one with 0 lets them go; its output is the number of requests queued. The
// entry writes "Loaded" into its service key.
#include "platform/kernel/kernel.h"

#include <atomic>

namespace {

// Size of the store that reads and writes address. Worker rejects any transfer whose end passes it
// rather than shortening it: a 16-byte read at offset 65530 fails whole with
// STATUS_INVALID_PARAMETER.
constexpr ULONG kStoreSize = 64 * 1024;
// All three control codes are METHOD_BUFFERED, so Dispatch finds the input and writes the output
// in the one SystemBuffer. Only the count code asks the caller for read access.
constexpr ULONG IOCTL_TEST_ECHO = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x800, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr ULONG IOCTL_TEST_COUNT = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x801, METHOD_BUFFERED, FILE_READ_ACCESS);
constexpr ULONG IOCTL_TEST_HOLD = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x802, METHOD_BUFFERED, FILE_ANY_ACCESS);

// The device extension is allocated by IoCreateDevice together with the device. Dispatch, Worker
// and Unload all use it, and Worker receives it as its thread context.
struct Extension {
    UCHAR store[kStoreSize];
    // Pending read and write IRPs, linked through Tail.Overlay.ListEntry. Dispatch inserts them at
    // the tail and Worker removes them from the head, both under queueLock, so they complete in
    // arrival order.
    LIST_ENTRY queue;
    KSPIN_LOCK queueLock;
    // A synchronization event: each set releases one wait of Worker and then resets. Sets that
    // arrive while Worker is busy merge into one, which loses nothing because Worker drains the
    // whole queue on every wake.
    KEVENT wake;
    PETHREAD thread;
    BOOLEAN stop;
    // Raised for every device control before its code is examined. That includes unknown codes and
    // the count requests themselves.
    ULONG requests;
    std::atomic<LONG> held;   // the queued requests wait
    std::atomic<LONG> queued; // requests in the queue
};

PDEVICE_OBJECT g_device;

// Runs on the system thread started by DriverEntry and completes every queued read and write. It
// ends only through the stop flag that Unload or the failure path of DriverEntry sets.
void Worker(PVOID context) {
    auto* extension = static_cast<Extension*>(context);
    for (;;) {
        KeWaitForSingleObject(&extension->wake, Executive, KernelMode, FALSE, nullptr);
        // While held is nonzero the condition yields null without touching the list. The queued
        // IRPs then stay in place, still pending, until a HOLD with 0 clears held and sets wake.
        while (PLIST_ENTRY entry =
                   extension->held ? nullptr : ExInterlockedRemoveHeadList(&extension->queue, &extension->queueLock)) {
            --extension->queued;
            PIRP irp = CONTAINING_RECORD(entry, IRP, Tail.Overlay.ListEntry);
            PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
            // Write IRPs are read through Parameters.Read as well, since the read and write
            // parameters share the same layout of length and byte offset.
            const LONGLONG offset = stack->Parameters.Read.ByteOffset.QuadPart;
            const ULONG length = stack->Parameters.Read.Length;
            // The device uses direct I/O, so the caller's buffer arrives as an MDL and is mapped
            // into system space here. A failed mapping is answered like a bad range.
            auto* buffer = static_cast<UCHAR*>(MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority));
            // For example, offset 65000 with length 1000 ends at 66000, which is more than 65536,
            // so the request fails with no data copied.
            if (offset < 0 || offset + length > kStoreSize || !buffer) {
                irp->IoStatus.Status = STATUS_INVALID_PARAMETER;
                irp->IoStatus.Information = 0;
            } else {
                if (stack->MajorFunction == IRP_MJ_READ)
                    RtlCopyMemory(buffer, extension->store + offset, length);
                else
                    RtlCopyMemory(extension->store + offset, buffer, length);
                irp->IoStatus.Status = STATUS_SUCCESS;
                irp->IoStatus.Information = length;
            }
            IoCompleteRequest(irp, IO_NO_INCREMENT);
        }
        // stop is looked at only after a wake and a full drain. Anyone stopping the thread must
        // therefore set stop before setting wake, as Unload does.
        if (extension->stop)
            PsTerminateSystemThread(STATUS_SUCCESS);
    }
}

// Reads and writes are left pending on the queue for Worker. Device controls and every other major
// function complete before returning.
NTSTATUS Dispatch(PDEVICE_OBJECT device, PIRP irp) {
    auto* extension = static_cast<Extension*>(device->DeviceExtension);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    switch (stack->MajorFunction) {
    case IRP_MJ_READ:
    case IRP_MJ_WRITE:
        // A zero-length transfer breaks out to the common completion and succeeds with 0 bytes, so
        // it never reaches Worker.
        if (stack->Parameters.Read.Length == 0)
            break;
        // The IRP is marked pending before it is listed, because Worker may complete it as soon as
        // it is inserted. STATUS_PENDING is returned to match the mark.
        IoMarkIrpPending(irp);
        ++extension->queued;
        ExInterlockedInsertTailList(&extension->queue, &irp->Tail.Overlay.ListEntry, &extension->queueLock);
        KeSetEvent(&extension->wake, IO_NO_INCREMENT, FALSE);
        return STATUS_PENDING;
    case IRP_MJ_DEVICE_CONTROL: {
        const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
        const ULONG in = stack->Parameters.DeviceIoControl.InputBufferLength;
        const ULONG out = stack->Parameters.DeviceIoControl.OutputBufferLength;
        auto* buffer = static_cast<UCHAR*>(irp->AssociatedIrp.SystemBuffer);
        extension->requests++;
        if (code == IOCTL_TEST_ECHO) {
            // When the output buffer is shorter than the input, Information carries the input
            // length, which is the size the caller needs.
            if (out < in) {
                irp->IoStatus.Status = STATUS_BUFFER_TOO_SMALL;
                irp->IoStatus.Information = in;
                IoCompleteRequest(irp, IO_NO_INCREMENT);
                return STATUS_BUFFER_TOO_SMALL;
            }
            // Reverses the input bytes in place. For example, "abcd" swaps two pairs and becomes
            // "dcba"; with an odd length the middle byte stays where it is.
            for (ULONG i = 0; i < in / 2; ++i) {
                const UCHAR t = buffer[i];
                buffer[i] = buffer[in - 1 - i];
                buffer[in - 1 - i] = t;
            }
            // Claims more than it filled: the I/O manager copies out no more than the caller's buffer.
            irp->IoStatus.Information = out + 100;
            irp->IoStatus.Status = STATUS_SUCCESS;
            IoCompleteRequest(irp, IO_NO_INCREMENT);
            return STATUS_SUCCESS;
        }
        // A HOLD or COUNT request whose buffers are too short falls through to
        // STATUS_INVALID_DEVICE_REQUEST.
        if (code == IOCTL_TEST_HOLD && in >= 1 && out >= sizeof(LONG)) {
            extension->held = buffer[0] ? 1 : 0;
            // The count is read after held is set. For example, if three writes were queued while
            // held, a HOLD with 0 answers 3 and then wakes Worker, which completes them.
            const LONG queued = extension->queued;
            RtlCopyMemory(buffer, &queued, sizeof(LONG));
            if (!extension->held)
                KeSetEvent(&extension->wake, IO_NO_INCREMENT, FALSE);
            irp->IoStatus.Information = sizeof(LONG);
            irp->IoStatus.Status = STATUS_SUCCESS;
            IoCompleteRequest(irp, IO_NO_INCREMENT);
            return STATUS_SUCCESS;
        }
        // requests was already raised at the top. So if a COUNT is the first device control since
        // loading, it answers 1.
        if (code == IOCTL_TEST_COUNT && out >= sizeof(ULONG)) {
            RtlCopyMemory(buffer, &extension->requests, sizeof(ULONG));
            irp->IoStatus.Information = sizeof(ULONG);
            irp->IoStatus.Status = STATUS_SUCCESS;
            IoCompleteRequest(irp, IO_NO_INCREMENT);
            return STATUS_SUCCESS;
        }
        irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
        irp->IoStatus.Information = 0;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // Create, close and every other major function succeed with no data.
    default:
        break;
    }
    irp->IoStatus.Status = STATUS_SUCCESS;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

// Stops and waits for Worker before deleting anything, because the thread reads the extension that
// IoDeleteDevice frees.
void Unload(PDRIVER_OBJECT) {
    auto* extension = static_cast<Extension*>(g_device->DeviceExtension);
    extension->stop = TRUE;
    KeSetEvent(&extension->wake, IO_NO_INCREMENT, FALSE);
    KeWaitForSingleObject(extension->thread, Executive, KernelMode, FALSE, nullptr);
    // Drops the thread reference that DriverEntry took with ObReferenceObjectByHandle.
    ObDereferenceObject(extension->thread);
    UNICODE_STRING link;
    RtlInitUnicodeString(&link, u"\\DosDevices\\KernelTest");
    IoDeleteSymbolicLink(&link);
    IoDeleteDevice(g_device);
    g_device = nullptr;
}

} // namespace

extern "C" __attribute__((visibility("default"))) NTSTATUS DriverEntry(PDRIVER_OBJECT driver,
                                                                       PUNICODE_STRING registryPath) {
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, registryPath, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    HANDLE key;
    // The registry write comes first, and a failure to open the key is ignored. sizeof(value)
    // includes the terminating null: 4 UTF-16 units, or 8 bytes.
    if (NT_SUCCESS(ZwOpenKey(&key, KEY_WRITE, &attributes))) {
        UNICODE_STRING name;
        RtlInitUnicodeString(&name, u"Loaded");
        WCHAR value[] = u"yes";
        ZwSetValueKey(key, &name, 0, REG_SZ, value, sizeof(value));
        ZwClose(key);
    }
    UNICODE_STRING deviceName;
    RtlInitUnicodeString(&deviceName, u"\\Device\\KernelTest");
    NTSTATUS status = IoCreateDevice(driver, sizeof(Extension), &deviceName, FILE_DEVICE_UNKNOWN, 0, FALSE, &g_device);
    if (!NT_SUCCESS(status))
        return status;
    // Direct I/O makes reads and writes carry the MDL that Worker maps. Clearing
    // DO_DEVICE_INITIALIZING lets the device be opened.
    g_device->Flags |= DO_DIRECT_IO;
    g_device->Flags &= ~DO_DEVICE_INITIALIZING;
    auto* extension = static_cast<Extension*>(g_device->DeviceExtension);
    InitializeListHead(&extension->queue);
    KeInitializeSpinLock(&extension->queueLock);
    KeInitializeEvent(&extension->wake, SynchronizationEvent, FALSE);
    HANDLE thread;
    // The thread handle is exchanged for a referenced object pointer, which Unload waits on, and
    // the handle itself is then closed.
    status = PsCreateSystemThread(&thread, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, Worker, extension);
    if (NT_SUCCESS(status)) {
        ObReferenceObjectByHandle(thread, THREAD_ALL_ACCESS, nullptr, KernelMode,
                                  reinterpret_cast<PVOID*>(&extension->thread), nullptr);
        ZwClose(thread);
    }
    UNICODE_STRING link;
    RtlInitUnicodeString(&link, u"\\DosDevices\\KernelTest");
    if (NT_SUCCESS(status))
        status = IoCreateSymbolicLink(&link, &deviceName);
    // When thread creation or the link fails, any started thread is stopped and awaited before the
    // device and its extension are deleted.
    if (!NT_SUCCESS(status)) {
        if (extension->thread) {
            extension->stop = TRUE;
            KeSetEvent(&extension->wake, IO_NO_INCREMENT, FALSE);
            KeWaitForSingleObject(extension->thread, Executive, KernelMode, FALSE, nullptr);
            ObDereferenceObject(extension->thread);
        }
        IoDeleteDevice(g_device);
        return status;
    }
    // Dispatch routines are installed only once everything has succeeded, and every major function
    // is routed to Dispatch.
    for (auto& dispatch : driver->MajorFunction)
        dispatch = Dispatch;
    driver->DriverUnload = Unload;
    return STATUS_SUCCESS;
}
