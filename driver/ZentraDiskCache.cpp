// Read-ahead and write-behind of an encrypted disk.
//
// Each request of an encrypted disk costs an image read or write and the sector encryption, about as much again as
// the whole hand-off from the program to the worker and back. Served one after the other by the worker, a stream
// of requests waits for all of it. So the worker hands that work to a few helper threads and lets it run ahead:
//
// - A read that continues the one before it (a sequential stream) sends the helpers to read and decrypt the next
//   stretches of the same length, each into a block of its own; when the program asks for one of them, the worker
//   only copies it out (or waits for the helper that is still at it, or, if no helper has started it, reads and
//   decrypts it straight into the program's buffer).
// - A write is encrypted from the program's buffer into a block and completed; a helper writes the block to the
//   image. So the data is copied once, by the encryption itself. This only happens on an image whose space is
//   reserved (a file allocated in full when it was made), so that a write cannot fail later for want of space;
//   elsewhere writes are made before they complete, as always.
//
// What the program sees stays as without the blocks: a read waits for every write behind that touches its sectors
// and a write waits for those before it on the same sectors, so reads see the latest data and writes land in
// order; a write drops the blocks read ahead that it overlaps. A write behind that fails (an I/O error of the
// host) fails every later write and every flush of the disk, until the disk is mounted again: the data it carried
// is lost, and the file system on the disk must be told. A flush, an IOCTL and the end of the disk wait for every
// write behind.
//
// Helpers pay only where they get processors at once. Where other programs keep every processor busy, a woken
// helper waits its turn and the request waits for it: after a long wait for a helper in a stream, the disk reads
// and writes without them for a while, as on a single processor. And they pay only two or more beside the worker:
// a single one (two processors) shares the processors with the worker and the program's threads, and its hand-offs
// cost more processor time than the work it takes over (a stream of 64 KiB requests was a third slower with it, and
// needed a quarter more processor time), so there the worker serves every request itself.
//
// Only the thread serving requests (the worker, or a thread the disk serves itself, one at a time) queues blocks,
// takes them back and looks at their contents; helpers claim queued blocks, do them and mark them done. Each helper
// has its own copy of the crypto context: a context serves one thread at a time.
#include "driver/Zentra.h"

#include "driver/CryptoLibrary.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>

namespace {

constexpr ULONG kMaxHelpers = 3;
constexpr ULONG kBlocks = 20;
// Longer requests go to the image directly.
constexpr ULONG kMaxBlockBytes = 4u << 20;
// How far reads run ahead of the program, and how much written data may wait for the image.
constexpr ULONGLONG kReadAheadBytes = 8u << 20;
constexpr ULONG kMaxReadAheadBlocks = 8;
constexpr ULONGLONG kWriteBehindBytes = 8u << 20;
constexpr ULONG kMaxWriteBehindBlocks = 12;
// Blocks queued that wake a sleeping helper (fewer where so many would not fit the stretch read ahead or written
// behind), and how long a helper that has just worked sleeps before it looks for blocks again by itself.
constexpr ULONG kWakeForBlocks = 6;
constexpr ULONGLONG kWakeForBytes = 3u << 20;
constexpr LONGLONG kHelperNap = -2 * 10000; // 2 ms, relative, in 100 ns units
// A wait for a helper longer than this says the helpers do not get processors in time (other programs keep them
// busy): the disk then serves requests without them for a while (100 ns units).
constexpr LONGLONG kHelpersLate = 1 * 10000;
constexpr LONGLONG kWithoutHelpers = 100 * 10000;

enum BlockState : ULONG { BlockFree, BlockQueued, BlockRunning, BlockDone };
enum BlockKind : ULONG { BlockReadAhead, BlockWriteBehind };

struct Block {
    std::atomic<ULONG> State{BlockFree};
    // Read by helpers looking for the oldest queued block before they claim one.
    std::atomic<ULONGLONG> Sequence{0};
    // Written by the worker while the block is free, read by the helper that claimed it.
    BlockKind Kind = BlockReadAhead;
    ULONGLONG Offset = 0; // on the volume
    ULONG Length = 0;
    std::unique_ptr<UCHAR[]> Data; // a write behind holds its data encrypted
    ULONG Capacity = 0;
    // Written by whoever did the block, read by the worker once it is done.
    NTSTATUS Status = STATUS_SUCCESS;
    ULONG_PTR Done = 0;

    bool InUse() const { return State.load(std::memory_order_acquire) != BlockFree; }
    bool Overlaps(ULONGLONG offset, ULONG length) const { return Offset < offset + length && offset < Offset + Length; }
};

struct Helper {
    ZENTRA_IO_CACHE* Cache = nullptr;
    CRYPTO_INFO* Crypto = nullptr;
    PETHREAD Thread = nullptr; // referenced by the helper itself before it reports that it started
    KEVENT Started;
};

} // namespace

struct ZENTRA_IO_CACHE {
    PZENTRA_DEVICE_EXTENSION Extension = nullptr;
    bool WriteBehind = false;
    Block Blocks[kBlocks];
    ULONGLONG NextSequence = 1;
    ULONGLONG StreamEnd = ~0ull; // where the last read ended
    // Until when (system time) reads are not run ahead nor writes kept behind, after a long wait for a helper.
    LONGLONG WithoutHelpersUntil = 0;
    NTSTATUS WriteFailure = STATUS_SUCCESS;
    std::atomic<ULONG> Sleepers{0};
    // Of the sleepers, those that sleep until woken (the others come back by themselves after a nap).
    std::atomic<ULONG> DeepSleepers{0};
    std::atomic<bool> Stop{false};
    KEVENT Work;
    // The block the worker waits for a helper to finish, and the event the helper then sets.
    std::atomic<Block*> Awaited{nullptr};
    KEVENT Settled;
    Helper Helpers[kMaxHelpers];
    ULONG HelperCount = 0;
};

namespace {

// Encrypts `source` into `target`, `length` bytes for the image offset.
bool Encrypt(const UCHAR* source, UCHAR* target, ULONG length, LONGLONG imageOffset, CRYPTO_INFO* crypto) {
    return EncryptSectorsFrom(source, target, static_cast<ULONGLONG>(imageOffset) / ZENTRA_BYTES_PER_SECTOR, length,
                              crypto);
}

void Run(ZENTRA_IO_CACHE& cache, Block& block, CRYPTO_INFO* crypto) {
    PZENTRA_DEVICE_EXTENSION extension = cache.Extension;
    const LONGLONG imageOffset = static_cast<LONGLONG>(block.Offset + extension->HeaderBytes);
    block.Status = block.Kind == BlockReadAhead
                       ? ZentraDiskReadImage(extension, block.Data.get(), block.Length, imageOffset, crypto, block.Done)
                       : ZentraDiskWriteImage(extension, block.Data.get(), block.Length, imageOffset, block.Done);
    block.State.store(BlockDone, std::memory_order_seq_cst);
    if (cache.Awaited.load(std::memory_order_seq_cst) == &block)
        KeSetEvent(&cache.Settled, IO_NO_INCREMENT, FALSE);
}

bool AnyQueued(const ZENTRA_IO_CACHE& cache) {
    for (const Block& block : cache.Blocks) {
        if (block.State.load(std::memory_order_seq_cst) == BlockQueued)
            return true;
    }
    return false;
}

// Claims the oldest queued block; null when there is none.
Block* Claim(ZENTRA_IO_CACHE& cache) {
    for (;;) {
        Block* oldest = nullptr;
        ULONGLONG oldestSequence = ~0ull;
        for (Block& block : cache.Blocks) {
            if (block.State.load(std::memory_order_acquire) != BlockQueued)
                continue;
            const ULONGLONG sequence = block.Sequence.load(std::memory_order_relaxed);
            if (sequence < oldestSequence) {
                oldest = &block;
                oldestSequence = sequence;
            }
        }
        if (!oldest)
            return nullptr;
        ULONG expected = BlockQueued;
        if (oldest->State.compare_exchange_strong(expected, BlockRunning, std::memory_order_acq_rel))
            return oldest;
    }
}

ULONG CountQueued(const ZENTRA_IO_CACHE& cache) {
    ULONG queued = 0;
    for (const Block& block : cache.Blocks)
        queued += block.State.load(std::memory_order_seq_cst) == BlockQueued;
    return queued;
}

// Wakes a sleeping helper once a batch of blocks of `length` bytes waits for one: each wake costs the system as
// much as a good part of a block's work (more where waking a thread on another processor is dear, as in virtual
// machines, or where the processors are busy), and a helper woken for a batch does it in one go. Fewer wait only
// where no helper would come for them by itself: every helper sleeps until woken. A block read ahead that the
// program asks for before a helper has started it the worker reads itself, straight into the program's buffer; the
// last writes of a stream are done by a helper back from its nap, or by the worker when the program reads them,
// flushes or ends the disk.
void WakeHelper(ZENTRA_IO_CACHE& cache, ULONG length) {
    const ULONG sleepers = cache.Sleepers.load(std::memory_order_seq_cst);
    if (sleepers == 0)
        return;
    const bool noneAround =
        sleepers == cache.HelperCount && cache.DeepSleepers.load(std::memory_order_seq_cst) == sleepers;
    const auto batch = static_cast<ULONG>(std::clamp<ULONGLONG>(kWakeForBytes / length, 1, kWakeForBlocks));
    if (noneAround || CountQueued(cache) >= batch)
        KeSetEvent(&cache.Work, IO_NO_INCREMENT, FALSE);
}

void HelperThread(PVOID context) {
    auto& helper = *static_cast<Helper*>(context);
    ZENTRA_IO_CACHE& cache = *helper.Cache;
    ObReferenceObject(PsGetCurrentThread());
    helper.Thread = PsGetCurrentThread();
    KeSetEvent(&helper.Started, IO_NO_INCREMENT, FALSE);
    bool worked = false;
    while (!cache.Stop.load(std::memory_order_acquire)) {
        if (Block* block = Claim(cache)) {
            // Much more is queued: a sleeping helper takes part of it, rather than waiting for this one.
            WakeHelper(cache, block->Length);
            Run(cache, *block, helper.Crypto);
            worked = true;
            continue;
        }
        // A helper that has just worked naps, and comes back for the blocks queued meanwhile; one that found
        // nothing after its nap sleeps until woken. The event is set by a worker that queued a block after seeing
        // the sleepers; a block queued before this helper counted itself in is seen by the look below.
        cache.Sleepers.fetch_add(1, std::memory_order_seq_cst);
        if (!worked)
            cache.DeepSleepers.fetch_add(1, std::memory_order_seq_cst);
        NTSTATUS status = STATUS_SUCCESS;
        if (!AnyQueued(cache) && !cache.Stop.load(std::memory_order_seq_cst)) {
            LARGE_INTEGER nap;
            nap.QuadPart = kHelperNap;
            status = KeWaitForSingleObject(&cache.Work, Executive, KernelMode, FALSE, worked ? &nap : nullptr);
        }
        if (!worked)
            cache.DeepSleepers.fetch_sub(1, std::memory_order_seq_cst);
        cache.Sleepers.fetch_sub(1, std::memory_order_seq_cst);
        if (status == STATUS_TIMEOUT)
            worked = false;
    }
    // The next helper to stop is woken in turn: one setting of the event wakes one waiter.
    KeSetEvent(&cache.Work, IO_NO_INCREMENT, FALSE);
    CryptoThreadEnd();
}

// Waits until the block is done; a block no helper has started yet the worker does itself. While a helper is at
// it, the worker does the next queued blocks rather than sleep: where the helpers cannot keep up (fewer processors
// than threads), the worker's own processor then does part of their work. Returns how long it slept for a helper
// (100 ns units).
LONGLONG Settle(ZENTRA_IO_CACHE& cache, Block& block) {
    for (;;) {
        ULONG state = block.State.load(std::memory_order_acquire);
        if (state == BlockDone)
            return 0;
        if (state == BlockQueued &&
            block.State.compare_exchange_strong(state, BlockRunning, std::memory_order_acq_rel)) {
            Run(cache, block, cache.Extension->CryptoInfo);
            return 0;
        }
        Block* other = Claim(cache);
        if (!other)
            break;
        Run(cache, *other, cache.Extension->CryptoInfo);
    }
    // The helper that runs it sets the event when it sees the worker waiting; a block it finished before is seen by
    // the look below.
    LARGE_INTEGER start;
    KeQuerySystemTime(&start);
    cache.Awaited.store(&block, std::memory_order_seq_cst);
    while (block.State.load(std::memory_order_seq_cst) != BlockDone)
        KeWaitForSingleObject(&cache.Settled, Executive, KernelMode, FALSE, nullptr);
    cache.Awaited.store(nullptr, std::memory_order_relaxed);
    LARGE_INTEGER end;
    KeQuerySystemTime(&end);
    return end.QuadPart - start.QuadPart;
}

// After a wait for a helper in a stream of requests: a long one sends the disk on without helpers for a while.
void JudgeHelpers(ZENTRA_IO_CACHE& cache, LONGLONG waited) {
    if (waited <= kHelpersLate)
        return;
    LARGE_INTEGER now;
    KeQuerySystemTime(&now);
    cache.WithoutHelpersUntil = now.QuadPart + kWithoutHelpers;
}

// Whether reads run ahead and writes are kept behind now: not for a while after a long wait for a helper.
bool HelpersInTime(const ZENTRA_IO_CACHE& cache) {
    LARGE_INTEGER now;
    KeQuerySystemTime(&now);
    return now.QuadPart >= cache.WithoutHelpersUntil;
}

// Takes a done block back; a write behind that failed is kept as the disk's write failure.
void Reap(ZENTRA_IO_CACHE& cache, Block& block) {
    if (block.Kind == BlockWriteBehind && (!NT_SUCCESS(block.Status) || block.Done < block.Length) &&
        NT_SUCCESS(cache.WriteFailure)) {
        cache.WriteFailure = NT_SUCCESS(block.Status) ? STATUS_IO_DEVICE_ERROR : block.Status;
        ZentraDbgPrint(ZENTRA_DBG_ERROR, "ZentraDisk: a write behind at %I64d failed with code 0x%x!", block.Offset,
                       cache.WriteFailure);
    }
    block.State.store(BlockFree, std::memory_order_release);
}

// Takes the block back whatever its state: a write is landed first; a read ahead that no helper has started is
// withdrawn, a running one waited for.
void Withdraw(ZENTRA_IO_CACHE& cache, Block& block) {
    ULONG state = block.State.load(std::memory_order_acquire);
    if (state == BlockFree)
        return;
    if (state == BlockQueued && block.Kind == BlockReadAhead &&
        block.State.compare_exchange_strong(state, BlockFree, std::memory_order_acq_rel))
        return;
    Settle(cache, block);
    Reap(cache, block);
}

// Lands every write behind that overlaps the range.
void LandWrites(ZENTRA_IO_CACHE& cache, ULONGLONG offset, ULONG length) {
    for (Block& block : cache.Blocks) {
        if (block.InUse() && block.Kind == BlockWriteBehind && block.Overlaps(offset, length))
            Withdraw(cache, block);
    }
}

void LandAllWrites(ZENTRA_IO_CACHE& cache) {
    for (Block& block : cache.Blocks) {
        if (block.InUse() && block.Kind == BlockWriteBehind)
            Withdraw(cache, block);
    }
}

// Drops the blocks read ahead that overlap the range.
void DropReadAhead(ZENTRA_IO_CACHE& cache, ULONGLONG offset, ULONG length) {
    for (Block& block : cache.Blocks) {
        if (block.InUse() && block.Kind == BlockReadAhead && block.Overlaps(offset, length))
            Withdraw(cache, block);
    }
}

// Drops the blocks read ahead that the stream ending at `streamEnd` will not ask for: those done or queued outside
// [streamEnd, streamEnd + window). A running one is left to finish; it is taken back when its turn comes.
void DropStale(ZENTRA_IO_CACHE& cache, ULONGLONG streamEnd, ULONGLONG window) {
    for (Block& block : cache.Blocks) {
        if (!block.InUse() || block.Kind != BlockReadAhead)
            continue;
        if (block.Offset >= streamEnd && block.Offset < streamEnd + window)
            continue;
        ULONG state = block.State.load(std::memory_order_acquire);
        if (state == BlockDone)
            Reap(cache, block);
        else if (state == BlockQueued)
            block.State.compare_exchange_strong(state, BlockFree, std::memory_order_acq_rel);
    }
}

// A free block for `length` bytes: the smallest buffer that holds them, else the largest one (which grows), so
// that the few long requests keep reusing the same few large buffers.
Block* FreeBlock(ZENTRA_IO_CACHE& cache, ULONG length) {
    Block* fitting = nullptr;
    Block* largest = nullptr;
    for (Block& block : cache.Blocks) {
        if (block.InUse())
            continue;
        if (block.Capacity >= length && (!fitting || block.Capacity < fitting->Capacity))
            fitting = &block;
        if (!largest || block.Capacity > largest->Capacity)
            largest = &block;
    }
    return fitting ? fitting : largest;
}

// Fills a free block and queues it, a write behind with `data` encrypted; false when its buffer cannot be had or the
// encryption fails.
bool Queue(ZENTRA_IO_CACHE& cache, Block& block, BlockKind kind, ULONGLONG offset, ULONG length, const UCHAR* data) {
    if (block.Capacity < length) {
        std::unique_ptr<UCHAR[]> buffer(new (std::nothrow) UCHAR[length]);
        if (!buffer)
            return false;
        if (block.Data)
            ZentraBurn(block.Data.get(), block.Capacity);
        block.Data = std::move(buffer);
        block.Capacity = length;
    }
    block.Kind = kind;
    block.Offset = offset;
    block.Length = length;
    block.Status = STATUS_SUCCESS;
    block.Done = 0;
    if (data && !Encrypt(data, block.Data.get(), length, static_cast<LONGLONG>(offset + cache.Extension->HeaderBytes),
                         cache.Extension->CryptoInfo))
        return false;
    block.Sequence.store(cache.NextSequence++, std::memory_order_relaxed);
    block.State.store(BlockQueued, std::memory_order_seq_cst);
    return true;
}

bool WriteBehindOverlaps(const ZENTRA_IO_CACHE& cache, ULONGLONG offset, ULONG length) {
    for (const Block& block : cache.Blocks) {
        if (block.InUse() && block.Kind == BlockWriteBehind && block.Overlaps(offset, length))
            return true;
    }
    return false;
}

bool ReadAheadAt(const ZENTRA_IO_CACHE& cache, ULONGLONG offset, ULONG length) {
    for (const Block& block : cache.Blocks) {
        if (block.InUse() && block.Kind == BlockReadAhead && block.Offset == offset && block.Length == length)
            return true;
    }
    return false;
}

// Sends the helpers to read the stretches of `length` bytes that follow `from`.
void ReadAhead(ZENTRA_IO_CACHE& cache, ULONGLONG from, ULONG length) {
    const ULONG depth = static_cast<ULONG>(std::clamp<ULONGLONG>(kReadAheadBytes / length, 1, kMaxReadAheadBlocks));
    DropStale(cache, from, ULONGLONG{depth} * length);
    bool queued = false;
    for (ULONG k = 0; k < depth; ++k) {
        const ULONGLONG offset = from + ULONGLONG{k} * length;
        if (offset + length > cache.Extension->VolumeSize || WriteBehindOverlaps(cache, offset, length))
            break;
        if (ReadAheadAt(cache, offset, length))
            continue;
        Block* block = FreeBlock(cache, length);
        if (!block || !Queue(cache, *block, BlockReadAhead, offset, length, nullptr))
            break;
        queued = true;
    }
    if (queued)
        WakeHelper(cache, length);
}

// A block for a write behind: there is room when fewer than the most writes (and bytes) wait; else the oldest
// write behind is landed first. Null when no block can be had.
Block* WriteBehindBlock(ZENTRA_IO_CACHE& cache, ULONG length) {
    for (;;) {
        ULONG writes = 0;
        ULONGLONG bytes = length;
        Block* oldest = nullptr;
        for (Block& block : cache.Blocks) {
            if (!block.InUse() || block.Kind != BlockWriteBehind)
                continue;
            if (block.State.load(std::memory_order_acquire) == BlockDone) {
                Reap(cache, block);
                continue;
            }
            ++writes;
            bytes += block.Length;
            if (!oldest ||
                block.Sequence.load(std::memory_order_relaxed) < oldest->Sequence.load(std::memory_order_relaxed))
                oldest = &block;
        }
        if (writes < kMaxWriteBehindBlocks && (bytes <= kWriteBehindBytes || !oldest)) {
            if (Block* block = FreeBlock(cache, length))
                return block;
            // Every other block is read ahead: the stream has to wait.
            DropStale(cache, 0, 0);
            if (Block* block = FreeBlock(cache, length))
                return block;
        }
        if (!oldest)
            return nullptr;
        JudgeHelpers(cache, Settle(cache, *oldest));
        Reap(cache, *oldest);
    }
}

} // namespace

void ZentraIoCacheDeleter::operator()(ZENTRA_IO_CACHE* cache) const {
    if (!cache)
        return;
    for (Block& block : cache->Blocks)
        Withdraw(*cache, block);
    if (!NT_SUCCESS(cache->WriteFailure))
        ZentraDbgPrint(ZENTRA_DBG_ERROR, "ZentraDisk: writes were lost (code 0x%x)!", cache->WriteFailure);
    cache->Stop.store(true, std::memory_order_seq_cst);
    KeSetEvent(&cache->Work, IO_NO_INCREMENT, FALSE);
    for (ULONG i = 0; i < cache->HelperCount; ++i) {
        Helper& helper = cache->Helpers[i];
        KeWaitForSingleObject(helper.Thread, Executive, KernelMode, FALSE, nullptr);
        ObDereferenceObject(helper.Thread);
        CryptoFree(helper.Crypto);
    }
    for (Block& block : cache->Blocks) {
        if (block.Data)
            ZentraBurn(block.Data.get(), block.Capacity);
    }
    delete cache;
}

ZentraIoCachePtr ZentraIoCacheStart(PZENTRA_DEVICE_EXTENSION extension, bool writeBehind) {
    // Fewer than two helpers beside the worker cost more than they save.
    constexpr ULONG kLeastHelpers = 2;
    const ULONG processors = KeQueryActiveProcessorCount(nullptr);
    if (!extension->CryptoInfo)
        return nullptr;
    if (processors < kLeastHelpers + 1) {
        ZentraDbgPrint(ZENTRA_DBG_TRACE, "ZentraIoCacheStart: no helpers on %d processors.", processors);
        return nullptr;
    }
    ZentraIoCachePtr cache(new (std::nothrow) ZENTRA_IO_CACHE);
    if (!cache)
        return nullptr;
    cache->Extension = extension;
    cache->WriteBehind = writeBehind;
    KeInitializeEvent(&cache->Work, SynchronizationEvent, FALSE);
    KeInitializeEvent(&cache->Settled, SynchronizationEvent, FALSE);
    const ULONG wanted = std::min(kMaxHelpers, processors - 1);
    for (ULONG i = 0; i < wanted; ++i) {
        Helper& helper = cache->Helpers[i];
        helper.Cache = cache.get();
        KeInitializeEvent(&helper.Started, NotificationEvent, FALSE);
        helper.Crypto = CryptoClone(extension->CryptoInfo);
        if (!helper.Crypto)
            break;
        HANDLE thread = nullptr;
        if (!NT_SUCCESS(
                PsCreateSystemThread(&thread, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, HelperThread, &helper))) {
            CryptoFree(helper.Crypto);
            helper.Crypto = nullptr;
            break;
        }
        ZwClose(thread);
        KeWaitForSingleObject(&helper.Started, Executive, KernelMode, FALSE, nullptr);
        ++cache->HelperCount;
    }
    if (cache->HelperCount < kLeastHelpers) {
        ZentraDbgPrint(ZENTRA_DBG_TRACE, "ZentraIoCacheStart: only %d helpers started.", cache->HelperCount);
        return nullptr;
    }
    ZentraDbgPrint(ZENTRA_DBG_TRACE, "ZentraIoCacheStart: %d helpers, write behind %d.", cache->HelperCount,
                   writeBehind ? 1 : 0);
    return cache;
}

NTSTATUS ZentraIoCacheRead(ZENTRA_IO_CACHE& cache, UCHAR* buffer, ULONG length, ULONGLONG offset, ULONG_PTR& done) {
    PZENTRA_DEVICE_EXTENSION extension = cache.Extension;
    LandWrites(cache, offset, length);
    NTSTATUS status = STATUS_SUCCESS;
    bool served = false;
    for (Block& block : cache.Blocks) {
        if (!block.InUse() || block.Kind != BlockReadAhead || block.Offset != offset || block.Length != length)
            continue;
        // One no helper has started is read straight into the buffer, below.
        ULONG state = BlockQueued;
        if (block.State.compare_exchange_strong(state, BlockFree, std::memory_order_acq_rel))
            break;
        JudgeHelpers(cache, Settle(cache, block));
        // A block that came back short or failed is read again here, and tells its own outcome.
        if (NT_SUCCESS(block.Status) && block.Done == length) {
            RtlCopyMemory(buffer, block.Data.get(), length);
            done = length;
            served = true;
        }
        Reap(cache, block);
        break;
    }
    if (!served) {
        DropReadAhead(cache, offset, length);
        status = ZentraDiskReadImage(extension, buffer, length, static_cast<LONGLONG>(offset + extension->HeaderBytes),
                                     extension->CryptoInfo, done);
    }
    const bool sequential = offset == cache.StreamEnd;
    cache.StreamEnd = offset + length;
    if (sequential && NT_SUCCESS(status) && done == length && length <= kMaxBlockBytes && HelpersInTime(cache))
        ReadAhead(cache, offset + length, length);
    else
        DropStale(cache, 0, 0);
    return status;
}

NTSTATUS ZentraIoCacheWrite(ZENTRA_IO_CACHE& cache, const UCHAR* buffer, ULONG length, ULONGLONG offset,
                            ULONG_PTR& done) {
    PZENTRA_DEVICE_EXTENSION extension = cache.Extension;
    done = 0;
    DropReadAhead(cache, offset, length);
    LandWrites(cache, offset, length);
    if (!NT_SUCCESS(cache.WriteFailure))
        return cache.WriteFailure;
    const auto imageOffset = static_cast<LONGLONG>(offset + extension->HeaderBytes);
    if (cache.WriteBehind && length <= kMaxBlockBytes && HelpersInTime(cache)) {
        if (Block* block = WriteBehindBlock(cache, length)) {
            if (!NT_SUCCESS(cache.WriteFailure))
                return cache.WriteFailure;
            if (Queue(cache, *block, BlockWriteBehind, offset, length, buffer)) {
                WakeHelper(cache, length);
                done = length;
                return STATUS_SUCCESS;
            }
        }
    }
    auto* copy = static_cast<UCHAR*>(ExAllocatePoolWithTag(PagedPool, length, ZENTRA_POOL_TAG));
    if (!copy)
        return STATUS_INSUFFICIENT_RESOURCES;
    const NTSTATUS status = Encrypt(buffer, copy, length, imageOffset, extension->CryptoInfo)
                                ? ZentraDiskWriteImage(extension, copy, length, imageOffset, done)
                                : STATUS_DRIVER_INTERNAL_ERROR;
    ExFreePoolWithTag(copy, ZENTRA_POOL_TAG);
    return status;
}

NTSTATUS ZentraIoCacheFlush(ZENTRA_IO_CACHE& cache) {
    LandAllWrites(cache);
    return cache.WriteFailure;
}
