// Device handles of programs: each one owns a connection to the kernel host that carries its requests.
#include "platform/kernel/device_io.h"
#include "platform/kernel/host.h"
#include "platform/kernel/ntstatus.h"
#include "platform/kernel/protocol.h"
#include "platform/kernel/shared_channel.h"

#include "platform/base/errors.h"
#include "platform/base/handle.h"
#include "platform/base/iocp.h"
#include "platform/base/strings.h"
#include "platform/base/sync.h"
#include "platform/fs/files.h"
#include "platform/fs/paths.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform::kernel {
namespace {

using protocol::Op;

constexpr DWORD kErrorNegativeSeek = 131;

// Set in the host itself, which answers from its own namespace instead of asking itself over the socket.
std::atomic<DriveLetterSource> g_localDriveLetters{nullptr};

// Sends one request on a connection and reads the reply; returns the reply's status (STATUS_PORT_DISCONNECTED
// when the host went away) and leaves the rest of the reply in `reply` after `offset`.
NTSTATUS Exchange(int fd, protocol::Writer& request, std::vector<uint8_t>& reply, int descriptor = -1) {
    if (!protocol::SendMessage(fd, request.Data(), descriptor) || !protocol::ReceiveMessage(fd, reply) ||
        reply.size() < 4)
        return STATUS_PORT_DISCONNECTED;
    NTSTATUS status;
    memcpy(&status, reply.data(), 4);
    return status;
}

// A request on a fresh connection, for operations that are not about one open device.
NTSTATUS OneShot(protocol::Writer& request, std::vector<uint8_t>& reply, bool startHost) {
    const int fd = ConnectHost(startHost);
    if (fd < 0)
        return STATUS_PORT_DISCONNECTED;
    const NTSTATUS status = Exchange(fd, request, reply);
    close(fd);
    return status;
}

// Memory shared with the host: the data of reads and writes goes through it instead of through the socket.
class SharedMemory {
public:
    SharedMemory() = default;
    ~SharedMemory() { Reset(); }
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;

    // A new sealed memory file of `size` bytes, mapped; its descriptor stays open until Release.
    bool Create(size_t size) {
        Reset();
        m_fd = memfd_create("device-buffer", MFD_CLOEXEC | MFD_ALLOW_SEALING);
        if (m_fd < 0)
            return false;
        // Sealed against shrinking, so that the host can rely on every page it mapped.
        if (ftruncate(m_fd, static_cast<off_t>(size)) != 0 ||
            fcntl(m_fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_SEAL) != 0)
            return Reset(), false;
        void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, 0);
        if (data == MAP_FAILED)
            return Reset(), false;
        m_data = static_cast<uint8_t*>(data);
        m_size = size;
        return true;
    }
    int Descriptor() const { return m_fd; }
    // Closes the descriptor once the host has its own; the mapping stays.
    void ReleaseDescriptor() {
        if (m_fd >= 0)
            close(m_fd);
        m_fd = -1;
    }
    void Reset() {
        ReleaseDescriptor();
        if (m_data)
            munmap(m_data, m_size);
        m_data = nullptr;
        m_size = 0;
    }
    uint8_t* Data() const { return m_data; }
    size_t Size() const { return m_size; }

private:
    int m_fd = -1;
    uint8_t* m_data = nullptr;
    size_t m_size = 0;
};

// Requests up to this size use the shared memory; it grows to the largest one seen.
constexpr size_t kMaxShared = 64u << 20;
constexpr size_t kSharedGranule = 64u << 10;

class DeviceHandle : public platform::fs::IoObject {
public:
    DeviceHandle(int fd, bool overlapped) : m_fd(fd), m_overlapped(overlapped) {}
    ~DeviceHandle() override { Disconnect(); }

    const char* TypeName() const override { return "Device"; }
    void OnLastHandleClosed() override { Disconnect(); }

    BOOL Read(LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED overlapped) override {
        if (m_overlapped && !overlapped)
            return Fail(ERROR_INVALID_PARAMETER), FALSE;
        // Requests that move the handle's position go one at a time, so that each starts where the last ended.
        std::unique_lock<std::mutex> positioned;
        if (!overlapped)
            positioned = std::unique_lock(m_positioned);
        {
            std::unique_lock lock(m_lock);
            if (toRead && ChannelFor(lock, toRead))
                return ChannelTransfer(lock, channel::kRead, buffer, toRead, read, overlapped);
            if (toRead && SharedFor(toRead)) {
                protocol::Writer request;
                request.U32(static_cast<uint32_t>(Op::ReadShared));
                request.U32(toRead);
                PutOffset(request, overlapped);
                std::vector<uint8_t> reply;
                const NTSTATUS status = CallLocked(request, reply);
                protocol::Reader reader(reply.data() + 4, reply.size() - 4);
                const DWORD count = std::min(reader.U32(), toRead);
                if (count)
                    memcpy(buffer, m_shared.Data(), count);
                lock.unlock();
                return Finish(status, count, read, overlapped);
            }
        }
        protocol::Writer request;
        request.U32(static_cast<uint32_t>(Op::Read));
        request.U32(toRead);
        PutOffset(request, overlapped);
        std::vector<uint8_t> reply;
        const NTSTATUS status = Call(request, reply);
        protocol::Reader reader(reply.data() + 4, reply.size() - 4);
        uint32_t size = 0;
        const uint8_t* data = reader.Bytes(size);
        size = std::min(size, toRead);
        if (data && size)
            memcpy(buffer, data, size);
        return Finish(status, size, read, overlapped);
    }

    BOOL Write(LPCVOID buffer, DWORD toWrite, LPDWORD written, LPOVERLAPPED overlapped) override {
        if (m_overlapped && !overlapped)
            return Fail(ERROR_INVALID_PARAMETER), FALSE;
        std::unique_lock<std::mutex> positioned;
        if (!overlapped)
            positioned = std::unique_lock(m_positioned);
        {
            std::unique_lock lock(m_lock);
            if (toWrite && ChannelFor(lock, toWrite))
                return ChannelTransfer(lock, channel::kWrite, const_cast<LPVOID>(buffer), toWrite, written, overlapped);
            if (toWrite && SharedFor(toWrite)) {
                memcpy(m_shared.Data(), buffer, toWrite);
                protocol::Writer request;
                request.U32(static_cast<uint32_t>(Op::WriteShared));
                request.U32(toWrite);
                PutOffset(request, overlapped);
                std::vector<uint8_t> reply;
                const NTSTATUS status = CallLocked(request, reply);
                protocol::Reader reader(reply.data() + 4, reply.size() - 4);
                const DWORD count = std::min(reader.U32(), toWrite);
                lock.unlock();
                return Finish(status, count, written, overlapped);
            }
        }
        protocol::Writer request;
        request.U32(static_cast<uint32_t>(Op::Write));
        PutOffset(request, overlapped);
        request.Bytes(buffer, toWrite);
        std::vector<uint8_t> reply;
        const NTSTATUS status = Call(request, reply);
        protocol::Reader reader(reply.data() + 4, reply.size() - 4);
        return Finish(status, std::min(reader.U32(), toWrite), written, overlapped);
    }

    DWORD FileType() const override { return FILE_TYPE_UNKNOWN; }

    // The position lives in the host's file object, where reads and writes without an offset use it.
    BOOL Seek(LONGLONG distance, DWORD moveMethod, LONGLONG& newPosition) override {
        bool fromCurrent = moveMethod == FILE_CURRENT;
        if (moveMethod == FILE_END) {
            LONGLONG size = 0;
            if (!Size(size))
                return FALSE;
            if (__builtin_add_overflow(size, distance, &distance))
                return Fail(ERROR_INVALID_PARAMETER), FALSE;
        }
        protocol::Writer request;
        request.U32(static_cast<uint32_t>(Op::Seek));
        request.U32(fromCurrent ? 1 : 0);
        request.U64(static_cast<uint64_t>(distance));
        std::vector<uint8_t> reply;
        const NTSTATUS status = Call(request, reply);
        if (status == STATUS_INVALID_PARAMETER)
            return Fail(kErrorNegativeSeek), FALSE;
        if (!NT_SUCCESS(status))
            return Fail(RtlNtStatusToDosError(status)), FALSE;
        protocol::Reader reader(reply.data() + 4, reply.size() - 4);
        newPosition = static_cast<LONGLONG>(reader.U64());
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }

    BOOL Flush() override {
        protocol::Writer request;
        request.U32(static_cast<uint32_t>(Op::Flush));
        std::vector<uint8_t> reply;
        const NTSTATUS status = Call(request, reply);
        if (!NT_SUCCESS(status))
            return Fail(RtlNtStatusToDosError(status)), FALSE;
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }

    // A disk's size is its length as the driver reports it.
    BOOL Size(LONGLONG& size) override {
        GET_LENGTH_INFORMATION length{};
        DWORD returned = 0;
        if (!Control(IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length, sizeof(length), &returned, nullptr))
            return FALSE;
        if (returned < sizeof(length))
            return Fail(ERROR_INVALID_FUNCTION), FALSE;
        size = length.Length.QuadPart;
        return TRUE;
    }

    BOOL Control(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD returned,
                 LPOVERLAPPED overlapped) {
        protocol::Writer request;
        request.U32(static_cast<uint32_t>(Op::Control));
        request.U32(code);
        request.Bytes(in, in ? inSize : 0);
        request.U32(out ? outSize : 0);
        std::vector<uint8_t> reply;
        const NTSTATUS status = Call(request, reply);
        protocol::Reader reader(reply.data() + 4, reply.size() - 4);
        const uint64_t information = reader.U64();
        uint32_t size = 0;
        const uint8_t* data = reader.Bytes(size);
        size = std::min(size, out ? outSize : 0u);
        if (data && size)
            memcpy(out, data, size);
        // On an error the count reports what the driver said it needed.
        const DWORD count = NT_ERROR(status) ? static_cast<DWORD>(information) : size;
        return Finish(status, count, returned, overlapped);
    }

private:
    // What the handle knows of a slot of its channel.
    struct SlotUse {
        bool busy = false;
        uint32_t sequence = 0; // of the slot's last request
        // An overlapped request: where it ends, and where a read's data goes.
        LPOVERLAPPED overlapped = nullptr;
        platform::CompletionRoute route;
        void* readInto = nullptr;
        DWORD length = 0;
        bool finishing = false; // the completion thread is ending it
    };

    static void PutOffset(protocol::Writer& request, LPOVERLAPPED overlapped) {
        request.U32(overlapped ? 1 : 0);
        request.U64(overlapped ? (static_cast<uint64_t>(overlapped->OffsetHigh) << 32) | overlapped->Offset : 0);
    }

    static DWORD ErrorOf(NTSTATUS status) {
        return NT_ERROR(status) || NT_WARNING(status) ? RtlNtStatusToDosError(status) : ERROR_SUCCESS;
    }

    // Ends a request that completed before returning. On an overlapped handle its OVERLAPPED reports it as any
    // other completion does (its event, and a packet to the handle's completion port).
    BOOL Finish(NTSTATUS status, DWORD count, LPDWORD out, LPOVERLAPPED overlapped) {
        if (out)
            *out = count;
        const DWORD error = ErrorOf(status);
        if (m_overlapped) {
            platform::CompleteOverlappedIo(*this, overlapped, error, count);
        } else if (overlapped) {
            // Internal holds a Win32 code, as everywhere in the layer: GetOverlappedResult reports it.
            platform::StoreOverlappedResult(overlapped, error, count);
            if (const HANDLE event = platform::OverlappedEvent(overlapped))
                SetEvent(event);
        }
        SetLastError(error);
        return error == ERROR_SUCCESS;
    }

    // With the lock held: true when each slot of the request channel holds `size` bytes of data, making or growing
    // it as needed (once no request is in flight). A host or system without it leaves the handle on the shared
    // buffer or the socket for good.
    bool ChannelFor(std::unique_lock<std::mutex>& lock, size_t size) {
        if (channel::SlotBytes(m_channel.Size()) >= size)
            return true;
        if (m_channelFailed || m_gone || m_fd < 0 || size > kMaxShared)
            return false;
        m_changed.wait(lock, [&] { return m_busy == 0; });
        if (channel::SlotBytes(m_channel.Size()) >= size)
            return true;
        if (m_gone || m_fd < 0) // the host went, or the handle closed, meanwhile
            return false;
        const size_t wanted =
            std::min(kMaxShared, std::max((size + kSharedGranule - 1) / kSharedGranule * kSharedGranule,
                                          channel::SlotBytes(m_channel.Size()) * 2));
        const size_t mapped = channel::kControlBytes + channel::kSlots * wanted;
        protocol::Writer request;
        request.U32(static_cast<uint32_t>(Op::MapChannel));
        request.U64(mapped);
        std::vector<uint8_t> reply;
        WakeForSocket();
        if (!m_channel.Create(mapped) || !NT_SUCCESS(Exchange(m_fd, request, reply, m_channel.Descriptor()))) {
            m_channel.Reset();
            m_channelFailed = true;
            return false;
        }
        m_channel.ReleaseDescriptor();
        m_slots = {};
        return true;
    }

    channel::Control& ChannelControl() const { return *reinterpret_cast<channel::Control*>(m_channel.Data()); }

    uint8_t* SlotData(uint32_t slot) const {
        return m_channel.Data() + channel::SlotDataOffset(m_channel.Size(), slot);
    }

    // With the lock held: a read or write through the channel, in a slot of its own. An overlapped request is left
    // in flight (ERROR_IO_PENDING) for the completion thread to end; any other waits here for its answer, the lock
    // let go meanwhile.
    BOOL ChannelTransfer(std::unique_lock<std::mutex>& lock, channel::Operation operation, LPVOID buffer, DWORD length,
                         LPDWORD done, LPOVERLAPPED overlapped) {
        m_changed.wait(lock, [&] { return m_gone || m_busy < channel::kSlots; });
        if (m_gone) {
            lock.unlock();
            return Finish(STATUS_DEVICE_DOES_NOT_EXIST, 0, done, overlapped);
        }
        uint32_t index = 0;
        while (m_slots[index].busy)
            ++index;
        SlotUse& use = m_slots[index];
        const uint32_t sequence = use.sequence + 1;
        use = SlotUse{};
        use.busy = true;
        use.sequence = sequence;
        ++m_busy;
        uint8_t* const data = SlotData(index);
        // The slot and its data area are this request's alone until it is answered; the mapping stays while a slot
        // is busy.
        if (operation == channel::kWrite) {
            lock.unlock();
            memcpy(data, buffer, length);
            lock.lock();
        }
        channel::Control& control = ChannelControl();
        channel::Slot& slot = control.slots[index];
        slot.sequence = use.sequence;
        slot.operation = operation;
        slot.length = length;
        slot.hasOffset = overlapped ? 1 : 0;
        slot.offset = overlapped ? (static_cast<uint64_t>(overlapped->OffsetHigh) << 32) | overlapped->Offset : 0;
        // An overlapped request is left in flight for the completion thread, once there is one; without it (the
        // system would not start a thread) the request is waited for here.
        const bool pending = m_overlapped && StartCompleter();
        if (pending) {
            use.overlapped = overlapped;
            use.route = platform::CompletionRouteOf(*this);
            use.readInto = operation == channel::kRead ? buffer : nullptr;
            use.length = length;
            platform::MarkOverlappedPending(overlapped);
            ++m_pending;
            m_changed.notify_all();
        }
        if (channel::Post(control, index) == channel::kOnSocket) {
            protocol::Writer ring;
            ring.U32(static_cast<uint32_t>(Op::Ring));
            if (!protocol::SendMessage(m_fd, ring.Data()))
                HostGone();
        }
        if (pending) {
            // The completion thread may end the request at any moment now: the OVERLAPPED is its own.
            if (done)
                *done = 0;
            return Fail(ERROR_IO_PENDING), FALSE;
        }
        lock.unlock();
        const bool answered =
            channel::AwaitSlot(control, index, sequence, m_watch[index], kRecheck, [&] { return HostGoneUnder(); });
        NTSTATUS status = STATUS_DEVICE_DOES_NOT_EXIST;
        DWORD count = 0;
        if (answered) {
            status = slot.status;
            count = std::min<DWORD>(slot.count, length);
            if (operation == channel::kRead && count)
                memcpy(buffer, data, count);
        }
        lock.lock();
        if (!answered)
            HostGone();
        Release(index);
        lock.unlock();
        return Finish(status, count, done, overlapped);
    }

    // With the lock held: true when the completion thread runs, starting it if need be.
    bool StartCompleter() {
        if (m_completer.joinable())
            return true;
        try {
            m_completer = std::thread([this] { CompleteOverlapped(); });
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    }

    // With the lock held: the slot is free for the next request.
    void Release(uint32_t index) {
        m_slots[index].busy = false;
        m_slots[index].finishing = false;
        --m_busy;
        m_changed.notify_all();
    }

    // The completion thread of an overlapped handle: ends each overlapped request once the host has answered it (or
    // has gone), in the order the answers come, and runs until the handle is closed.
    void CompleteOverlapped() {
        struct Ended {
            uint32_t slot;
            LPOVERLAPPED overlapped;
            platform::CompletionRoute route;
            DWORD error;
            DWORD count;
        };
        channel::WatchBudget watch;
        std::vector<Ended> ended;
        std::unique_lock lock(m_lock);
        for (;;) {
            m_changed.wait(lock, [&] { return m_pending > 0 || m_stopping; });
            if (m_pending == 0)
                return;
            channel::Control& control = ChannelControl();
            const uint32_t answered = control.answered.load(std::memory_order_acquire);
            ended.clear();
            for (uint32_t index = 0; index < channel::kSlots; ++index) {
                SlotUse& use = m_slots[index];
                if (!use.busy || !use.overlapped || use.finishing)
                    continue;
                const channel::Slot& slot = control.slots[index];
                const bool done = slot.done.load(std::memory_order_acquire) == use.sequence;
                if (!done && !m_gone)
                    continue;
                use.finishing = true;
                const NTSTATUS status = done ? slot.status : STATUS_DEVICE_DOES_NOT_EXIST;
                const DWORD count = done ? std::min<DWORD>(slot.count, use.length) : 0;
                ended.push_back({index, use.overlapped, use.route, ErrorOf(status), NT_ERROR(status) ? 0 : count});
            }
            if (ended.empty()) {
                lock.unlock();
                const bool alive = channel::AwaitAnswer(control, control.answered, answered, control.completerSleeping,
                                                        watch, kRecheck, [&] { return HostGoneUnder(); });
                lock.lock();
                if (!alive)
                    HostGone();
                continue;
            }
            lock.unlock();
            for (const Ended& end : ended)
                if (void* into = m_slots[end.slot].readInto; into && end.count)
                    memcpy(into, SlotData(end.slot), end.count);
            lock.lock();
            for (const Ended& end : ended)
                Release(end.slot);
            m_pending -= static_cast<uint32_t>(ended.size());
            lock.unlock();
            for (const Ended& end : ended)
                platform::CompleteOverlappedIo(end.route, end.overlapped, end.error, end.count);
            lock.lock();
        }
    }

    // Without the lock, while a slot is busy (the descriptor stays open meanwhile): whether the host has gone.
    bool HostGoneUnder() const { return m_gone.load(std::memory_order_acquire) || HostClosed(); }

    // True when the host's end of the connection has closed: it never writes to the socket unasked, so anything
    // to read there is its end.
    bool HostClosed() const {
        pollfd watch{m_fd, POLLIN | POLLRDHUP, 0};
        return poll(&watch, 1, 0) > 0 && watch.revents != 0;
    }

    // With the lock held: true when the shared memory holds `size` bytes, making or growing it as needed. A
    // host or system that cannot share memory leaves the handle on the socket for good.
    bool SharedFor(size_t size) {
        if (m_shared.Size() >= size)
            return true;
        if (m_sharingFailed || m_gone || m_fd < 0 || size > kMaxShared)
            return false;
        const size_t wanted = std::min(
            kMaxShared, std::max((size + kSharedGranule - 1) / kSharedGranule * kSharedGranule, m_shared.Size() * 2));
        protocol::Writer request;
        request.U32(static_cast<uint32_t>(Op::MapBuffer));
        request.U64(wanted);
        std::vector<uint8_t> reply;
        WakeForSocket();
        if (!m_shared.Create(wanted) || !NT_SUCCESS(Exchange(m_fd, request, reply, m_shared.Descriptor()))) {
            m_shared.Reset();
            m_sharingFailed = true;
            return false;
        }
        m_shared.ReleaseDescriptor();
        return true;
    }

    NTSTATUS Call(protocol::Writer& request, std::vector<uint8_t>& reply) {
        std::lock_guard lock(m_lock);
        return CallLocked(request, reply);
    }

    NTSTATUS CallLocked(protocol::Writer& request, std::vector<uint8_t>& reply) {
        if (m_fd < 0 || m_gone) {
            reply.assign(4, 0);
            return m_gone ? STATUS_DEVICE_DOES_NOT_EXIST : STATUS_FILE_CLOSED;
        }
        WakeForSocket();
        const NTSTATUS status = Exchange(m_fd, request, reply);
        if (status != STATUS_PORT_DISCONNECTED)
            return status;
        reply.assign(4, 0);
        return HostGone();
    }

    // With the lock held, before a message on the socket: a host asleep on the channel's futex, or about to sleep
    // there, goes back to the socket to take it.
    void WakeForSocket() {
        if (m_channel.Size() == 0)
            return;
        channel::Control& control = ChannelControl();
        control.socketMessage.store(1, std::memory_order_seq_cst);
        uint32_t sleeping = channel::kOnFutex;
        if (control.hostSleeping.compare_exchange_strong(sleeping, channel::kHostAwake, std::memory_order_seq_cst))
            channel::Wake(control.posted);
    }

    // With the lock held: the host ended under the handle. Its device is gone for good: every later call says so
    // at once, and every request in flight ends. The descriptor and the memory stay until the handle is closed,
    // since threads with requests in flight still look at them.
    NTSTATUS HostGone() {
        if (!m_gone.exchange(true)) {
            shutdown(m_fd, SHUT_RDWR);
            if (m_channel.Size())
                channel::WakeAll(ChannelControl());
            m_changed.notify_all();
        }
        return STATUS_DEVICE_DOES_NOT_EXIST;
    }

    void Disconnect() {
        std::unique_lock lock(m_lock);
        // The requests in flight end first: the host answers them, or its end shows that it has gone.
        m_changed.wait(lock, [&] { return m_busy == 0; });
        m_stopping = true;
        m_changed.notify_all();
        if (m_completer.joinable()) {
            std::thread completer = std::move(m_completer);
            lock.unlock();
            completer.join();
            lock.lock();
        }
        if (m_fd < 0)
            return;
        if (!m_gone) {
            protocol::Writer request;
            request.U32(static_cast<uint32_t>(Op::Close));
            std::vector<uint8_t> reply;
            WakeForSocket();
            Exchange(m_fd, request, reply);
        }
        close(m_fd);
        m_fd = -1;
        m_shared.Reset();
        m_channel.Reset();
    }

    // How long a waiter sleeps before it looks whether the host has gone.
    static constexpr std::chrono::milliseconds kRecheck{20};

    std::mutex m_lock;
    // Signalled when a slot is let go of, an overlapped request is posted, the host goes or the handle closes.
    std::condition_variable m_changed;
    std::mutex m_positioned; // held by a request that moves the handle's position, before the lock
    int m_fd;
    const bool m_overlapped; // opened with FILE_FLAG_OVERLAPPED
    SharedMemory m_shared;
    bool m_sharingFailed = false;
    SharedMemory m_channel;
    bool m_channelFailed = false;
    std::array<SlotUse, channel::kSlots> m_slots;
    uint32_t m_busy = 0;                                       // slots in use
    uint32_t m_pending = 0;                                    // overlapped requests not yet ended
    std::array<channel::WatchBudget, channel::kSlots> m_watch; // how long each slot's answer is watched for
    std::atomic<bool> m_gone{false};
    std::thread m_completer;
    bool m_stopping = false;
};

HANDLE OpenDeviceHandle(const platform::fs::DeviceOpenRequest& request) {
    if (request.creationDisposition != OPEN_EXISTING && request.creationDisposition != OPEN_ALWAYS) {
        // Devices exist or do not; they are never created by an open.
        if (request.creationDisposition == CREATE_NEW)
            return Fail(ERROR_FILE_EXISTS), INVALID_HANDLE_VALUE;
    }
    // Without a running host no driver is loaded, so no device exists; opening a name never starts a host.
    const int fd = ConnectHost(false);
    if (fd < 0)
        return Fail(ERROR_FILE_NOT_FOUND), INVALID_HANDLE_VALUE;
    protocol::Writer open;
    open.U32(static_cast<uint32_t>(Op::Open));
    open.Text(u"\\??\\" + request.device);
    open.U32(request.desiredAccess);
    open.U32(request.shareMode);
    std::vector<uint8_t> reply;
    const NTSTATUS status = Exchange(fd, open, reply);
    if (!NT_SUCCESS(status)) {
        close(fd);
        if (status == STATUS_OBJECT_NAME_NOT_FOUND || status == STATUS_OBJECT_PATH_NOT_FOUND ||
            status == STATUS_PORT_DISCONNECTED)
            return Fail(ERROR_FILE_NOT_FOUND), INVALID_HANDLE_VALUE;
        return Fail(RtlNtStatusToDosError(status)), INVALID_HANDLE_VALUE;
    }
    SetLastError(ERROR_SUCCESS);
    return platform::InsertHandle(
        std::make_shared<DeviceHandle>(fd, (request.flagsAndAttributes & FILE_FLAG_OVERLAPPED) != 0));
}

// A device behind a letter as the drive table shows it: a raw disk of the kind its device type and
// characteristics make it.
platform::fs::DriveInfo RawDriveOf(const DeviceDriveLetter& letter) {
    platform::fs::DriveInfo info;
    info.letter = static_cast<WCHAR>(u'A' + letter.drive);
    info.raw = true;
    info.fileSystem.clear();
    switch (letter.deviceType) {
    case FILE_DEVICE_CD_ROM:
        info.kind = platform::fs::DriveKind::CdRom;
        break;
    case FILE_DEVICE_DISK:
    case FILE_DEVICE_VIRTUAL_DISK:
        info.kind = (letter.characteristics & FILE_REMOTE_DEVICE)     ? platform::fs::DriveKind::Remote
                    : (letter.characteristics & FILE_REMOVABLE_MEDIA) ? platform::fs::DriveKind::Removable
                                                                      : platform::fs::DriveKind::Fixed;
        break;
    default:
        info.kind = platform::fs::DriveKind::Unknown;
        break;
    }
    if (!letter.hostRoot.empty()) {
        // A file system is mounted on the device: the letter is an ordinary drive of that folder.
        info.raw = false;
        info.hostRoot = letter.hostRoot;
        info.fileSystem = letter.fileSystem;
        info.label = letter.label;
        info.serial = letter.serial;
    }
    return info;
}

std::vector<platform::fs::DriveInfo> DeviceDrives() {
    std::vector<platform::fs::DriveInfo> drives;
    for (const auto& letter : DeviceDriveLetters())
        drives.push_back(RawDriveOf(letter));
    return drives;
}

std::once_flag g_enabled;

// Linking this file registers the opener and the drive letters.
const bool g_registered = (EnableDeviceAccess(), true);

} // namespace

void EnableDeviceAccess() {
    std::call_once(g_enabled, [] {
        platform::fs::RegisterDeviceOpener(OpenDeviceHandle);
        platform::fs::RegisterDriveProvider(DeviceDrives);
    });
}

void UseLocalDriveLetters(DriveLetterSource source) {
    g_localDriveLetters = source;
}

std::vector<DeviceDriveLetter> DeviceDriveLetters() {
    if (const DriveLetterSource local = g_localDriveLetters)
        return local();
    std::vector<DeviceDriveLetter> letters;
    protocol::Writer request;
    request.U32(static_cast<uint32_t>(Op::DriveLetters));
    std::vector<uint8_t> reply;
    if (!NT_SUCCESS(OneShot(request, reply, false)))
        return letters;
    protocol::Reader reader(reply.data() + 4, reply.size() - 4);
    const uint32_t count = reader.U32();
    for (uint32_t i = 0; i < count; ++i) {
        DeviceDriveLetter letter;
        letter.drive = static_cast<int>(reader.U32());
        letter.device = reader.Text();
        letter.deviceType = reader.U32();
        letter.characteristics = reader.U32();
        letter.hostRoot = platform::Utf16ToUtf8(reader.Text());
        letter.fileSystem = reader.Text();
        letter.label = reader.Text();
        letter.serial = reader.U32();
        if (reader.Failed() || letter.drive < 0 || letter.drive >= 26)
            break;
        letters.push_back(std::move(letter));
    }
    return letters;
}

} // namespace platform::kernel

using namespace platform::kernel;

BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize, LPVOID outBuffer,
                     DWORD outBufferSize, LPDWORD bytesReturned, LPOVERLAPPED overlapped) {
    auto object = platform::LookupHandle(device);
    auto* handle = dynamic_cast<DeviceHandle*>(object.get());
    if (!handle) {
        // Files and other objects of the layer answer no device controls.
        if (!object)
            return platform::Fail(ERROR_INVALID_HANDLE), FALSE;
        return platform::Fail(ERROR_INVALID_FUNCTION), FALSE;
    }
    return handle->Control(ioControlCode, inBuffer, inBufferSize, outBuffer, outBufferSize, bytesReturned, overlapped);
}

BOOL DefineDosDeviceW(DWORD flags, LPCWSTR deviceName, LPCWSTR targetPath) {
    if (!deviceName || !*deviceName)
        return platform::Fail(ERROR_INVALID_PARAMETER), FALSE;
    protocol::Writer request;
    request.U32(static_cast<uint32_t>(protocol::Op::DefineDos));
    request.U32(flags);
    request.Text(deviceName);
    request.Text(targetPath ? targetPath : u"");
    std::vector<uint8_t> reply;
    // Definitions live in the host; removing one needs no host when none runs (there is nothing to remove).
    const NTSTATUS status = OneShot(request, reply, !(flags & DDD_REMOVE_DEFINITION));
    if (status == STATUS_PORT_DISCONNECTED && (flags & DDD_REMOVE_DEFINITION))
        return platform::Fail(ERROR_FILE_NOT_FOUND), FALSE;
    if (!NT_SUCCESS(status))
        return platform::Fail(status == STATUS_PORT_DISCONNECTED ? ERROR_SERVICE_NOT_ACTIVE
                                                                 : RtlNtStatusToDosError(status)),
               FALSE;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

DWORD QueryDosDeviceW(LPCWSTR deviceName, LPWSTR targetPath, DWORD max) {
    protocol::Writer request;
    request.U32(static_cast<uint32_t>(protocol::Op::QueryDos));
    request.Text(deviceName ? deviceName : u"");
    std::vector<uint8_t> reply;
    const NTSTATUS status = OneShot(request, reply, false);
    if (!NT_SUCCESS(status))
        return platform::Fail(status == STATUS_PORT_DISCONNECTED ? ERROR_FILE_NOT_FOUND
                                                                 : RtlNtStatusToDosError(status)),
               0;
    protocol::Reader reader(reply.data() + 4, reply.size() - 4);
    const uint32_t count = reader.U32();
    std::u16string all;
    for (uint32_t i = 0; i < count && !reader.Failed(); ++i) {
        all += reader.Text();
        all.push_back(u'\0');
    }
    all.push_back(u'\0');
    if (!targetPath || all.size() > max)
        return platform::Fail(ERROR_INSUFFICIENT_BUFFER), 0;
    std::copy(all.begin(), all.end(), targetPath);
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(all.size());
}
