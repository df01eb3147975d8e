// Completion ports: a packet queue waited on through the layer's wait machinery, and the association of
// handles with ports.

#include "platform/base/iocp.h"

#include "platform/base/errors.h"
#include "platform/base/sync.h"

#include <deque>
#include <map>
#include <mutex>
#include <optional>

namespace platform {

namespace {

// One queued completion; `status` is the operation's error, which GetQueuedCompletionStatus turns
// into the last error and a FALSE return.
struct Packet {
    DWORD bytes = 0;
    ULONG_PTR key = 0;
    LPOVERLAPPED overlapped = nullptr;
    DWORD status = ERROR_SUCCESS;
};

// Set while the calling thread waits in GetQueuedCompletionStatus: a satisfied wait moves the front packet here,
// under the wait lock, so that two threads never take the same packet.
thread_local bool t_taking = false;
// Filled by Acquire only while `t_taking` is set; GetQueuedCompletionStatus resets it before each
// wait, so a packet left from an earlier call is never read.
thread_local std::optional<Packet> t_taken;

// Signaled while packets are queued or once the port is closed, so closing wakes every waiter even
// though no packet remains for them.
class CompletionPort : public KernelObject {
public:
    const char* TypeName() const override { return "CompletionPort"; }
    bool IsWaitable() const override { return true; }
    bool IsSignaled() const override { return !m_packets.empty() || m_closed; }
    // A satisfied wait from any other caller leaves the queue alone. On a closed, empty port
    // nothing is taken, and GetQueuedCompletionStatus reports ERROR_ABANDONED_WAIT_0.
    DWORD Acquire() override {
        if (t_taking && !m_packets.empty()) {
            t_taken = m_packets.front();
            m_packets.pop_front();
        }
        return WAIT_OBJECT_0;
    }
    // The flag and the cleared queue are set under the wait lock, so Queue, which checks
    // `m_closed` under the same lock, drops every later packet.
    void OnLastHandleClosed() override {
        WaitLock lock;
        m_closed = true;
        m_packets.clear();
        WakeWaiters();
    }

    // Wait lock held.
    bool Closed() const { return m_closed; }
    // Needs the wait lock; after close a packet is dropped without an error.
    void Queue(const Packet& packet) {
        if (m_closed)
            return;
        m_packets.push_back(packet);
        WakeWaiters();
    }

private:
    std::deque<Packet> m_packets;
    bool m_closed = false;
};

// The port is held weakly, so an association alone does not keep a port alive; an expired port
// counts as no association.
struct Association {
    std::weak_ptr<CompletionPort> port;
    ULONG_PTR key = 0;
};

struct Associations {
    std::mutex mutex;
    // `owner_less` orders by control block, so a key keeps its place after its object is
    // destroyed; such entries are pruned only in CreateIoCompletionPort.
    std::map<std::weak_ptr<const KernelObject>, Association, std::owner_less<>> map;
};

Associations& GetAssociations() {
    // Allocated once and never deleted, so no destructor runs on it at exit.
    static auto* associations = new Associations;
    return *associations;
}

// Returns a copy taken under the mutex, so the caller needs no lock afterwards.
std::optional<Association> FindAssociation(const KernelObject& object) {
    Associations& all = GetAssociations();
    std::lock_guard lock(all.mutex);
    std::weak_ptr<const KernelObject> self = object.weak_from_this();
    auto it = all.map.find(self);
    if (it == all.map.end())
        return std::nullopt;
    return it->second;
}

} // namespace

CompletionRoute CompletionRouteOf(const KernelObject& object) {
    std::optional<Association> association = FindAssociation(object);
    if (!association)
        return {};
    // `lock()` yields null when the port is gone, and that route sends no packet.
    return CompletionRoute{association->port.lock(), association->key};
}

HANDLE OverlappedEvent(const OVERLAPPED* overlapped) {
    // The low bit of `hEvent` is a flag, not part of the handle; for example, 0x1235 names event
    // 0x1234 and asks for no packet.
    return reinterpret_cast<HANDLE>(reinterpret_cast<uintptr_t>(overlapped->hEvent) & ~uintptr_t{1});
}

void MarkOverlappedPending(LPOVERLAPPED overlapped) {
    overlapped->Internal = ERROR_IO_PENDING;
    overlapped->InternalHigh = 0;
    if (const HANDLE event = OverlappedEvent(overlapped))
        ResetEvent(event);
}

void CompleteOverlappedIo(const CompletionRoute& route, LPOVERLAPPED overlapped, DWORD error, DWORD bytes) {
    if (!overlapped)
        return;
    // Once the result is stored the OVERLAPPED is its caller's again (GetOverlappedResult returns on it, and the
    // caller may start its next operation in it): what the completion needs of it is read first.
    const HANDLE event = OverlappedEvent(overlapped);
    // No packet when the low bit is set or the route has no port.
    const bool toPort = !(reinterpret_cast<uintptr_t>(overlapped->hEvent) & 1) && route.port;
    StoreOverlappedResult(overlapped, error, bytes);
    // The event is set only after the result is stored, so a thread woken by it reads the final
    // count and status.
    if (event)
        SetEvent(event);
    if (!toPort)
        return;
    // Every route port comes from an Association, which only ever holds a CompletionPort.
    auto* port = static_cast<CompletionPort*>(route.port.get());
    WaitLock lock;
    port->Queue(Packet{bytes, route.key, overlapped, error});
}

void CompleteOverlappedIo(const KernelObject& object, LPOVERLAPPED overlapped, DWORD error, DWORD bytes) {
    CompleteOverlappedIo(CompletionRouteOf(object), overlapped, error, bytes);
}

bool HasCompletionPort(const KernelObject& object) {
    std::optional<Association> association = FindAssociation(object);
    return association && !association->port.expired();
}

} // namespace platform

HANDLE CreateIoCompletionPort(HANDLE fileHandle, HANDLE existingCompletionPort, ULONG_PTR completionKey,
                              DWORD /*numberOfConcurrentThreads*/) {
    using namespace platform;
    std::shared_ptr<CompletionPort> port;
    // When the existing port handle does not resolve, the failure and its last error come from
    // LookupHandleAs.
    if (existingCompletionPort) {
        port = LookupHandleAs<CompletionPort>(existingCompletionPort);
        if (!port)
            return nullptr;
    }
    if (fileHandle == INVALID_HANDLE_VALUE) {
        // A port of its own, associated with nothing.
        if (existingCompletionPort) {
            Fail(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        return InsertHandle(std::make_shared<CompletionPort>());
    }
    KernelObjectPtr file = LookupHandle(fileHandle);
    if (!file) {
        SetLastErrorInvalidHandle();
        return nullptr;
    }
    Associations& all = GetAssociations();
    std::lock_guard lock(all.mutex);
    // Forget the associations of objects that are gone.
    for (auto it = all.map.begin(); it != all.map.end();) {
        if (it->first.expired() || it->second.port.expired())
            it = all.map.erase(it);
        else
            ++it;
    }
    std::weak_ptr<const KernelObject> key = file;
    // A file can be associated once only; a second call fails even when it names the same port.
    if (all.map.count(key)) {
        Fail(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Associating with an existing port returns that port's handle; otherwise a new port is made
    // and returned.
    HANDLE result = existingCompletionPort;
    if (!port) {
        port = std::make_shared<CompletionPort>();
        result = InsertHandle(port);
    }
    all.map[key] = Association{port, completionKey};
    SetLastError(ERROR_SUCCESS);
    return result;
}

BOOL GetQueuedCompletionStatus(HANDLE completionPort, LPDWORD numberOfBytes, PULONG_PTR completionKey,
                               LPOVERLAPPED* overlapped, DWORD milliseconds) {
    using namespace platform;
    if (!numberOfBytes || !completionKey || !overlapped) {
        Fail(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *overlapped = nullptr;
    std::shared_ptr<CompletionPort> port = LookupHandleAs<CompletionPort>(completionPort);
    if (!port)
        return FALSE;
    t_taken.reset();
    t_taking = true;
    // Acquire runs on this thread when the wait is satisfied, moving the front packet into
    // `t_taken`.
    const DWORD r = WaitForObjects(1, &completionPort, milliseconds, {});
    t_taking = false;
    if (r == WAIT_TIMEOUT) {
        Fail(WAIT_TIMEOUT);
        return FALSE;
    }
    if (r == WAIT_FAILED) {
        // The handle was closed before the wait could start.
        Fail(ERROR_ABANDONED_WAIT_0);
        return FALSE;
    }
    // Woken by a port closed during the wait, with no packet left to take.
    if (!t_taken) {
        Fail(ERROR_ABANDONED_WAIT_0);
        return FALSE;
    }
    const Packet packet = *t_taken;
    t_taken.reset();
    *numberOfBytes = packet.bytes;
    *completionKey = packet.key;
    *overlapped = packet.overlapped;
    // A failed operation still fills every output and then returns FALSE with its error as the
    // last error.
    if (packet.status != ERROR_SUCCESS) {
        Fail(packet.status);
        return FALSE;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL PostQueuedCompletionStatus(HANDLE completionPort, DWORD numberOfBytes, ULONG_PTR completionKey,
                                LPOVERLAPPED overlapped) {
    using namespace platform;
    std::shared_ptr<CompletionPort> port = LookupHandleAs<CompletionPort>(completionPort);
    if (!port)
        return FALSE;
    // Checking `Closed()` and queueing under one lock keeps a close from slipping in between the
    // two.
    WaitLock lock;
    if (port->Closed()) {
        SetLastErrorInvalidHandle();
        return FALSE;
    }
    port->Queue(Packet{numberOfBytes, completionKey, overlapped, ERROR_SUCCESS});
    return TRUE;
}
