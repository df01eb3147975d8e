// IRPs: their storage, passing them down to a driver and completing them back up.
#include "platform/kernel/io_private.h"
#include "platform/kernel/iomanager.h"

#include <algorithm>

namespace platform::kernel {
namespace {

// Reverses the &block->irp handed out by IoAllocateIrp and IoBuildDeviceIoControlRequest with a
// plain cast, so it holds only while irp sits at the start of IrpBlock.
IrpBlock* BlockOf(PIRP irp) {
    return reinterpret_cast<IrpBlock*>(irp);
}

} // namespace

// IoCallDriver falls back to this when the driver has no routine for the major function; it
// completes the request itself, so a waiting requester is still released.
NTSTATUS DefaultDispatch(PDEVICE_OBJECT, PIRP irp) {
    irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_INVALID_DEVICE_REQUEST;
}

IrpBlock* AllocateBlock(CCHAR stackSize) {
    // Stack sizes outside 1..kMaximumStackSize give null rather than a block.
    if (stackSize < 1 || stackSize > kMaximumStackSize)
        return nullptr;
    auto* block = new (std::nothrow) IrpBlock();
    if (!block)
        return nullptr;
    memset(block->stack, 0, sizeof(block->stack));
    IRP& irp = block->irp;
    irp.StackCount = stackSize;
    // The location starts one above the top; with stackSize 2 it is 3, and the first IoCallDriver
    // lowers it to 2, pointing at stack[1].
    irp.CurrentLocation = static_cast<CHAR>(stackSize + 1);
    irp.Tail.Overlay.CurrentStackLocation = block->stack + stackSize; // one past the last: IoCallDriver moves down
    InitializeListHead(&irp.ThreadListEntry);
    // A notification event that starts clear; only the final branch of IoCompleteRequest sets it,
    // and CallAndWait reads it to learn whether completion happened.
    KeInitializeEvent(&block->done, NotificationEvent, FALSE);
    return block;
}

void FreeBlock(IrpBlock* block) {
    delete block;
}

// Sends a request to the device and waits for its completion; returns the final status.
NTSTATUS CallAndWait(const std::shared_ptr<DeviceImpl>& device, IrpBlock* block) {
    const NTSTATUS returned = IoCallDriver(&device->object, &block->irp);
    if (returned == STATUS_PENDING)
        KeWaitForSingleObject(&block->done, Executive, KernelMode, FALSE, nullptr);
    // A driver that returned a status other than STATUS_PENDING without completing leaves the
    // event clear, so its returned status is used instead of IoStatus.
    if (KeReadStateEvent(&block->done) == 0) {
        DebugLogWrite("driver returned without completing its request");
        return returned;
    }
    return block->irp.IoStatus.Status;
}

} // namespace platform::kernel

using namespace platform::kernel;

// The descriptor maps the buffer itself, so the system address is MappedSystemVa; a null MDL gives
// null and the priority is ignored.
PVOID MmGetSystemAddressForMdlSafe(PMDL mdl, ULONG) {
    return mdl ? mdl->MappedSystemVa : nullptr;
}

PIRP IoAllocateIrp(CCHAR stackSize, BOOLEAN) {
    IrpBlock* block = AllocateBlock(stackSize);
    return block ? &block->irp : nullptr;
}

void IoFreeIrp(PIRP irp) {
    if (irp)
        FreeBlock(BlockOf(irp));
}

NTSTATUS IoCallDriver(PDEVICE_OBJECT deviceObject, PIRP irp) {
    // The caller must fill IoGetNextIrpStackLocation before this call, since that location becomes
    // current and its MajorFunction picks the dispatch routine.
    irp->CurrentLocation--;
    irp->Tail.Overlay.CurrentStackLocation--;
    PIO_STACK_LOCATION stack = irp->Tail.Overlay.CurrentStackLocation;
    stack->DeviceObject = deviceObject;
    PDRIVER_DISPATCH dispatch = deviceObject->DriverObject->MajorFunction[stack->MajorFunction];
    if (!dispatch)
        dispatch = DefaultDispatch;
    return dispatch(deviceObject, irp);
}

void IoCompleteRequest(PIRP irp, CCHAR) {
    IrpBlock* block = BlockOf(irp);
    // Completion routines run from the current location upward, each seeing its own location as current.
    IO_STACK_LOCATION* const end = block->stack + irp->StackCount;
    // With two locations, a driver at stack[1] that set a routine in stack[0] gets it called once
    // current has moved to stack[1], and receives its own device from stack[1]; a routine at the
    // top location gets a null device.
    for (IO_STACK_LOCATION* stack = irp->Tail.Overlay.CurrentStackLocation; stack < end; ++stack) {
        irp->PendingReturned = (stack->Control & SL_PENDING_RETURNED) != 0;
        irp->CurrentLocation++;
        irp->Tail.Overlay.CurrentStackLocation++;
        const bool success = NT_SUCCESS(irp->IoStatus.Status);
        if (stack->CompletionRoutine && ((success && (stack->Control & SL_INVOKE_ON_SUCCESS)) ||
                                         (!success && (stack->Control & SL_INVOKE_ON_ERROR)) ||
                                         (irp->Cancel && (stack->Control & SL_INVOKE_ON_CANCEL)))) {
            PDEVICE_OBJECT device = stack + 1 < end ? (stack + 1)->DeviceObject : nullptr;
            // STATUS_MORE_PROCESSING_REQUIRED stops here: the block stays allocated and no waiter
            // is released.
            if (stack->CompletionRoutine(device, irp, stack->Context) == STATUS_MORE_PROCESSING_REQUIRED)
                return;
        }
    }
    // Threaded requests come from IoBuildDeviceIoControlRequest. Buffered output is copied back
    // capped by both Information and the caller's length (Information 100, length 64 copies 64).
    if (block->threaded) {
        if (block->method == METHOD_BUFFERED && NT_SUCCESS(irp->IoStatus.Status) && block->userOutput) {
            const size_t count = std::min<size_t>(irp->IoStatus.Information, block->userOutputLength);
            memcpy(block->userOutput, block->systemBuffer.data(), count);
        }
        if (irp->UserIosb)
            *irp->UserIosb = irp->IoStatus;
        // The event pointer is read before FreeBlock because the IRP lives inside the block.
        PKEVENT event = irp->UserEvent;
        FreeBlock(block);
        if (event)
            KeSetEvent(event, IO_NO_INCREMENT, FALSE);
        return;
    }
    // Asynchronous file requests advance the file position by the capped byte count, and only on
    // success. File and completion are copied out first because FreeBlock destroys them, and the
    // callback runs after the free.
    if (block->completion.done) {
        const NTSTATUS status = irp->IoStatus.Status;
        const ULONG_PTR information = std::min<ULONG_PTR>(irp->IoStatus.Information, block->length);
        const std::shared_ptr<DeviceFile> file = std::move(block->file);
        if (NT_SUCCESS(status)) {
            std::lock_guard fileLock(file->lock);
            file->object.CurrentByteOffset.QuadPart = block->position + static_cast<LONGLONG>(information);
        }
        const DeviceCompletion completion = block->completion;
        FreeBlock(block);
        completion.done(completion.context, status, information);
        return;
    }
    // Any other request belongs to CallAndWait, which still owns the block.
    KeSetEvent(&block->done, IO_NO_INCREMENT, FALSE);
}

PIRP IoBuildDeviceIoControlRequest(ULONG ioControlCode, PDEVICE_OBJECT deviceObject, PVOID inputBuffer,
                                   ULONG inputBufferLength, PVOID outputBuffer, ULONG outputBufferLength,
                                   BOOLEAN internalDeviceIoControl, PKEVENT event, PIO_STATUS_BLOCK ioStatusBlock) {
    // The stack size comes from the target device; an out-of-range size yields null.
    IrpBlock* block = AllocateBlock(deviceObject->StackSize);
    if (!block)
        return nullptr;
    block->threaded = true;
    block->method = METHOD_FROM_CTL_CODE(ioControlCode);
    IRP& irp = block->irp;
    irp.RequestorMode = KernelMode;
    irp.UserEvent = event;
    irp.UserIosb = ioStatusBlock;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(&irp);
    next->MajorFunction = internalDeviceIoControl ? IRP_MJ_INTERNAL_DEVICE_CONTROL : IRP_MJ_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = ioControlCode;
    next->Parameters.DeviceIoControl.InputBufferLength = inputBufferLength;
    next->Parameters.DeviceIoControl.OutputBufferLength = outputBufferLength;
    if (block->method == METHOD_BUFFERED) {
        // One buffer serves both directions, sized to the larger length: input 16 and output 64
        // give 64 bytes, the first 16 copied from the input.
        block->systemBuffer.assign(std::max(inputBufferLength, outputBufferLength), 0);
        if (inputBuffer && inputBufferLength)
            memcpy(block->systemBuffer.data(), inputBuffer, inputBufferLength);
        irp.AssociatedIrp.SystemBuffer = block->systemBuffer.empty() ? nullptr : block->systemBuffer.data();
        block->userOutput = outputBuffer;
        block->userOutputLength = outputBufferLength;
    } else {
        // Direct and neither methods pass the caller's buffers without copying; all but
        // METHOD_NEITHER also describe the output with an MDL over the buffer itself.
        irp.AssociatedIrp.SystemBuffer = inputBuffer;
        next->Parameters.DeviceIoControl.Type3InputBuffer = inputBuffer;
        irp.UserBuffer = outputBuffer;
        if (outputBuffer && block->method != METHOD_NEITHER) {
            block->mdl.MappedSystemVa = block->mdl.StartVa = outputBuffer;
            block->mdl.ByteCount = outputBufferLength;
            irp.MdlAddress = &block->mdl;
        }
    }
    return &irp;
}

PDEVICE_OBJECT IoGetRelatedDeviceObject(PFILE_OBJECT fileObject) {
    if (!fileObject)
        return nullptr;
    // A file object known as a DeviceFile resolves to its target device; any other uses its own
    // DeviceObject.
    if (auto file = std::dynamic_pointer_cast<DeviceFile>(LookupObjectAddress(fileObject)))
        return &file->target->object;
    return fileObject->DeviceObject;
}
