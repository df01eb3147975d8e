// Dispatcher objects (events, threads), waits, system threads, spin locks, interlocked lists, kernel handles,
// object references and client security.
#include "platform/kernel/kernel_private.h"
#include "platform/kernel/watch.h"

#include "platform/base/clock.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <unordered_map>
#include <vector>

#include <optional>

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

// The thread object: waitable (signalled once the thread has ended).
struct KTHREAD {
    // Header comes first so that a KTHREAD pointer is also its DISPATCHER_HEADER pointer;
    // KeWaitForSingleObject casts the object it is given to DISPATCHER_HEADER*, which is how a
    // thread is waited on.
    DISPATCHER_HEADER Header;
    // Starts at 8 (set by ThreadObject) and is only read or changed under the dispatcher lock, by
    // KeSetPriorityThread and KeQueryPriorityThread.
    KPRIORITY Priority;
    // STATUS_PENDING until the thread's start routine ends; the system thread's wrapper then
    // stores the final status under the dispatcher lock before setting the signal state.
    NTSTATUS ExitStatus;
};

namespace platform::kernel {
namespace {

// Stored in Header.Type by ThreadObject; TryTake resets the state only for SynchronizationEvent
// headers.
constexpr UCHAR kThreadObjectType = 6;

// One lock for every dispatcher object, as the kernel's dispatcher lock: it guards the waiters' registrations. The
// signal state itself is an atomic word, so that setting an event nobody waits for, or taking one that is set,
// needs neither the lock nor a system call. A waiter registers under the object it waits for and marks the object
// (the header's first reserved byte) as having waiters, then sleeps on a futex word of its own; whoever signals a
// marked object wakes the threads registered under it.
std::mutex& DispatcherLock() {
    // Allocated and never deleted, so the lock is never destroyed during static destruction while
    // detached system threads may still use it.
    static auto* lock = new std::mutex;
    return *lock;
}

// One per thread: the wake counter is read before the last state check and passed to FUTEX_WAIT,
// so a wake that lands between that check and the sleep changes the word and the futex returns at
// once instead of losing the wake.
struct WaitBlock {
    std::atomic<uint32_t> wakes{0};
};
thread_local WaitBlock t_waitBlock;

// Keyed by header address, with one entry per waiting thread, so several threads can wait on the
// same object; entries are added and removed only under DispatcherLock.
std::unordered_multimap<const void*, WaitBlock*>& Waiters() {
    static auto* waiters = new std::unordered_multimap<const void*, WaitBlock*>;
    return *waiters;
}

// Set to 1 when a waiter registers and cleared when the last waiter for the header leaves;
// KeInitializeEvent clears it.
std::atomic_ref<UCHAR> HasWaiters(DISPATCHER_HEADER* header) {
    return std::atomic_ref<UCHAR>(header->Reserved[0]);
}

// Sleeps only while the word still equals value; it also returns on a wake, on the relative
// timeout, or on a signal. The result is ignored because every caller rechecks in a loop.
void FutexWait(std::atomic<uint32_t>& word, uint32_t value, const timespec* timeout) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, value, timeout, nullptr, 0);
}

void FutexWake(std::atomic<uint32_t>& word) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// Call with the dispatcher lock held after the object became signalled. A synchronization event lets one waiter
// through, so it wakes one; the others stay asleep.
void WakeWaitersLocked(const DISPATCHER_HEADER* object) {
    // The counter is raised before the futex wake, so a waiter that has read the old value but not
    // yet slept fails the FUTEX_WAIT compare and returns.
    auto [first, last] = Waiters().equal_range(object);
    for (auto it = first; it != last; ++it) {
        it->second->wakes.fetch_add(1, std::memory_order_release);
        FutexWake(it->second->wakes);
        if (object->Type == SynchronizationEvent)
            break;
    }
}

// After the object became signalled (the state stored in sequential order): wakes its waiters, if it has any. A
// waiter marks the object before it looks at the state a last time, so either it sees the state or this sees the
// mark.
void SignalWaiters(DISPATCHER_HEADER* header) {
    // The seq_cst load pairs with the seq_cst store of the mark in KeWaitForSingleObject and with
    // the seq_cst state exchange in KeSetEvent.
    if (HasWaiters(header).load(std::memory_order_seq_cst) == 0)
        return;
    std::lock_guard lock(DispatcherLock());
    WakeWaitersLocked(header);
}

// How long a waiter watches the object before it sleeps (see watch.h).
constexpr auto kSpinBeforeSleep = std::chrono::microseconds(50);

// A KObject so its lifetime follows shared_ptr owners, such as the thread's t_self, the worker
// lambda, the kernel handle table and ObReferenceObject pins, while its KTHREAD address is
// registered for address lookups.
class ThreadObject : public KObject {
public:
    ThreadObject() {
        thread.Header.Type = kThreadObjectType;
        thread.Header.SignalState = 0;
        thread.Priority = 8;
        thread.ExitStatus = STATUS_PENDING;
    }
    // Removes the address entry so LookupObjectAddress and ObReferenceObject stop finding the
    // KTHREAD once it is destroyed.
    ~ThreadObject() override { UnregisterObjectAddress(&thread); }
    KTHREAD thread{};
};

// The thread object of the calling host thread: system threads get theirs at creation, other threads (the host's
// connection threads, tests) on first use.
thread_local std::shared_ptr<ThreadObject> t_self;
// Points at the ClientIdentity of the innermost ScopedClient on this thread, or is null outside
// any.
thread_local const ClientIdentity* t_client = nullptr;
// Holds a copy of the context made by SeImpersonateClientEx; it is only reported while
// t_impersonating is true.
thread_local SECURITY_CLIENT_CONTEXT t_impersonation{};
thread_local bool t_impersonating = false;

struct ThreadTermination {
    NTSTATUS status;
};

// Created on first use by threads that were not started by PsCreateSystemThread; the registration
// holds only a weak pointer, so t_self keeps the object alive.
std::shared_ptr<ThreadObject> SelfObject() {
    if (!t_self) {
        t_self = std::make_shared<ThreadObject>();
        RegisterObjectAddress(&t_self->thread, t_self);
    }
    return t_self;
}

std::atomic_ref<LONG> StateOf(DISPATCHER_HEADER* header) {
    return std::atomic_ref<LONG>(header->SignalState);
}

// Takes the object if it is signalled: a synchronization event is reset by the one waiter it lets through.
bool TryTake(DISPATCHER_HEADER* header) {
    auto state = StateOf(header);
    if (header->Type != SynchronizationEvent)
        return state.load(std::memory_order_seq_cst) > 0;
    // The signal state only ever holds 0 or 1 here. With two waiters on a set synchronization
    // event, both load 1, but only one compare-exchange of 1 to 0 succeeds; the other gets false
    // and keeps waiting.
    LONG signalled = 1;
    return state.load(std::memory_order_seq_cst) > 0 &&
           state.compare_exchange_strong(signalled, 0, std::memory_order_seq_cst);
}

// Kernel handles: their own table, values that never look like the layer's user handles.
std::mutex g_handleLock;
// Maps a handle value to the object, and the same object may appear under several values.
std::unordered_map<uintptr_t, KObjectPtr> g_handles;
uintptr_t g_nextHandle = 0;
// The first handle is this bit OR 4, the next this bit OR 8, and so on; values are never reused.
constexpr uintptr_t kKernelHandleBit = uintptr_t{1} << 62;

struct AddressEntry {
    // A weak pointer, so registering an address does not keep its object alive.
    std::weak_ptr<KObject> owner;
    // The count of ObReferenceObject calls not yet matched by ObDereferenceObject; pin holds a
    // strong owner while the count is above zero.
    long references = 0;
    KObjectPtr pin;
};
std::mutex g_addressLock;
std::unordered_map<const void*, AddressEntry> g_addresses;

} // namespace

HANDLE InsertKernelHandle(const KObjectPtr& object) {
    std::lock_guard lock(g_handleLock);
    g_nextHandle += 4;
    const uintptr_t value = kKernelHandleBit | g_nextHandle;
    g_handles[value] = object;
    return reinterpret_cast<HANDLE>(value);
}

KObjectPtr LookupKernelHandle(HANDLE handle) {
    std::lock_guard lock(g_handleLock);
    auto it = g_handles.find(reinterpret_cast<uintptr_t>(handle));
    return it == g_handles.end() ? nullptr : it->second;
}

// Scans every remaining handle to decide whether this was the object's last one, so the cost grows
// with the table's size.
NTSTATUS CloseKernelHandle(HANDLE handle) {
    KObjectPtr object;
    bool last = true;
    {
        std::lock_guard lock(g_handleLock);
        auto it = g_handles.find(reinterpret_cast<uintptr_t>(handle));
        if (it == g_handles.end())
            return STATUS_INVALID_HANDLE;
        object = std::move(it->second);
        g_handles.erase(it);
        for (const auto& [value, other] : g_handles) {
            if (other == object) {
                last = false;
                break;
            }
        }
    }
    // Runs after g_handleLock is released, so OnLastHandleClosed can itself insert, look up or
    // close kernel handles without deadlocking.
    if (last)
        object->OnLastHandleClosed();
    return STATUS_SUCCESS;
}

void RegisterObjectAddress(const void* address, const std::weak_ptr<KObject>& owner) {
    std::lock_guard lock(g_addressLock);
    // Registering an address again replaces its entry, which resets the reference count and drops
    // any pin.
    g_addresses[address] = AddressEntry{owner, 0, nullptr};
}

void UnregisterObjectAddress(const void* address) {
    std::lock_guard lock(g_addressLock);
    g_addresses.erase(address);
}

KObjectPtr LookupObjectAddress(const void* address) {
    std::lock_guard lock(g_addressLock);
    auto it = g_addresses.find(address);
    // Null both for an unregistered address and for one whose owner has already been destroyed.
    return it == g_addresses.end() ? nullptr : it->second.owner.lock();
}

const ClientIdentity* CurrentClient() {
    return t_client;
}
const SECURITY_CLIENT_CONTEXT* CurrentImpersonation() {
    return t_impersonating ? &t_impersonation : nullptr;
}

// Scopes nest per thread: each one restores the client that was current before it, so they must
// end in reverse order on the thread that made them.
ScopedClient::ScopedClient(const ClientIdentity& client) : m_previous(t_client), m_client(client) {
    t_client = &m_client;
}
ScopedClient::~ScopedClient() {
    t_client = m_previous;
}

} // namespace platform::kernel

using namespace platform::kernel;

// These are distinct tokens that are only compared for identity, in ObReferenceObjectByHandle;
// they are never dereferenced here.
POBJECT_TYPE g_threadType = reinterpret_cast<POBJECT_TYPE>(uintptr_t{1});
POBJECT_TYPE g_fileType = reinterpret_cast<POBJECT_TYPE>(uintptr_t{2});
POBJECT_TYPE g_deviceType = reinterpret_cast<POBJECT_TYPE>(uintptr_t{3});
POBJECT_TYPE* PsThreadType = &g_threadType;
POBJECT_TYPE* IoFileObjectType = &g_fileType;
POBJECT_TYPE* IoDeviceObjectType = &g_deviceType;

// Clears the waiters mark, so the event must not be initialized again while threads still wait on
// it.
void KeInitializeEvent(PRKEVENT event, EVENT_TYPE type, BOOLEAN state) {
    event->Header.Type = static_cast<UCHAR>(type);
    HasWaiters(&event->Header).store(0, std::memory_order_relaxed);
    StateOf(&event->Header).store(state ? 1 : 0, std::memory_order_release);
}

LONG KeSetEvent(PRKEVENT event, KPRIORITY, BOOLEAN) {
    // The seq_cst exchange comes before SignalWaiters reads the mark. Either a registering waiter
    // sees the state in its TryTake, or this call sees its mark. The priority and wait arguments
    // are ignored.
    const LONG previous = StateOf(&event->Header).exchange(1, std::memory_order_seq_cst);
    SignalWaiters(&event->Header);
    return previous;
}

LONG KeResetEvent(PRKEVENT event) {
    // Returns the previous state and wakes no one.
    return StateOf(&event->Header).exchange(0, std::memory_order_seq_cst);
}

void KeClearEvent(PRKEVENT event) {
    KeResetEvent(event);
}

LONG KeReadStateEvent(PRKEVENT event) {
    return StateOf(&event->Header).load(std::memory_order_seq_cst);
}

namespace {

// Deadline of a kernel timeout (100-ns units, negative relative, positive absolute system time).
std::optional<std::chrono::steady_clock::time_point> Deadline(PLARGE_INTEGER timeout) {
    if (!timeout)
        return std::nullopt;
    LONGLONG relative = timeout->QuadPart;
    if (relative > 0)
        relative = -(relative - platform::clock::Now());
    if (relative > 0)
        relative = 0;
    return std::chrono::steady_clock::now() + std::chrono::microseconds(-relative / 10);
}

} // namespace

// A timeout of 0 gives a deadline of now, so the call returns STATUS_TIMEOUT right after a failed
// TryTake, without spinning or registering. Otherwise it watches the state for kSpinBeforeSleep,
// tries again, and only then registers and sleeps on its own futex word.
NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON, KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER timeout) {
    auto* header = static_cast<DISPATCHER_HEADER*>(object);
    if (TryTake(header))
        return STATUS_SUCCESS;
    const auto deadline = Deadline(timeout);
    if (deadline && *deadline <= std::chrono::steady_clock::now())
        return STATUS_TIMEOUT;
    WatchUntil([&] { return StateOf(header).load(std::memory_order_acquire) > 0; }, [] { return ProcessorToSpare(); },
               kSpinBeforeSleep);
    if (TryTake(header))
        return STATUS_SUCCESS;
    WaitBlock& block = t_waitBlock;
    std::unordered_multimap<const void*, WaitBlock*>::iterator registration;
    {
        std::lock_guard lock(DispatcherLock());
        registration = Waiters().emplace(header, &block);
        // The mark is set only after the registration is in the map, and before the loop's
        // TryTake, which the ordering in SignalWaiters depends on.
        HasWaiters(header).store(1, std::memory_order_seq_cst);
    }
    bool taken = false;
    {
        const AsleepInHandOff asleep;
        for (;;) {
            // Read before TryTake: a wake that comes after a failed take changes this value, so
            // the FUTEX_WAIT below returns at once.
            const uint32_t wakes = block.wakes.load(std::memory_order_acquire);
            if ((taken = TryTake(header)))
                break;
            if (!deadline) {
                FutexWait(block.wakes, wakes, nullptr);
                continue;
            }
            const auto left = *deadline - std::chrono::steady_clock::now();
            if (left <= std::chrono::nanoseconds::zero())
                break;
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            // FUTEX_WAIT takes a relative timeout: 1.5 s left becomes {1, 500000000}.
            const timespec wait{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
            FutexWait(block.wakes, wakes, &wait);
        }
    }
    {
        std::lock_guard lock(DispatcherLock());
        Waiters().erase(registration);
        // The mark is cleared only when no other thread is still registered for this header, so
        // signallers keep waking the rest.
        if (Waiters().find(header) == Waiters().end())
            HasWaiters(header).store(0, std::memory_order_seq_cst);
    }
    // A last TryTake takes a state that was set between the final check and leaving the
    // registration.
    return taken || TryTake(header) ? STATUS_SUCCESS : STATUS_TIMEOUT;
}

NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER interval) {
    // A null interval returns at once; only the deadline is used, and the alertable flag is
    // ignored.
    if (const auto deadline = Deadline(interval))
        std::this_thread::sleep_until(*deadline);
    return STATUS_SUCCESS;
}

NTSTATUS ZwYieldExecution() {
    sched_yield();
    return STATUS_SUCCESS;
}

ULONG KeQueryActiveProcessorCount(PKAFFINITY activeProcessors) {
    cpu_set_t set;
    CPU_ZERO(&set);
    // If the calling thread's affinity cannot be read, only the current CPU, or CPU 0, is counted.
    if (sched_getaffinity(0, sizeof(set), &set) != 0) {
        CPU_ZERO(&set);
        CPU_SET(sched_getcpu() >= 0 ? sched_getcpu() : 0, &set);
    }
    if (activeProcessors) {
        *activeProcessors = 0;
        // The mask holds only CPUs 0 to 63, while the count can include higher ones; the count is
        // at least 1.
        for (int cpu = 0; cpu < 64 && cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &set))
                *activeProcessors |= KAFFINITY{1} << cpu;
        }
    }
    return static_cast<ULONG>(std::max(1, CPU_COUNT(&set)));
}

NTSTATUS PsCreateSystemThread(PHANDLE threadHandle, ULONG, POBJECT_ATTRIBUTES, HANDLE, PCLIENT_ID clientId,
                              PKSTART_ROUTINE startRoutine, PVOID context) {
    if (!threadHandle || !startRoutine)
        return STATUS_INVALID_PARAMETER;
    // Registered before the thread starts, and captured by the lambda, so the object outlives the
    // routine even if every handle is closed first.
    auto object = std::make_shared<ThreadObject>();
    RegisterObjectAddress(&object->thread, object);
    try {
        std::thread worker([object, startRoutine, context] {
            // A driver's threads take and hand over requests: their waits watch only while a processor is to spare.
            const HandOffThread handOff;
            t_self = object;
            NTSTATUS status = STATUS_SUCCESS;
            try {
                startRoutine(context);
            } catch (const ThreadTermination& terminate) {
                status = terminate.status;
            } catch (...) {
                DebugLogWrite("system thread ended by an exception");
                status = STATUS_UNSUCCESSFUL;
            }
            t_impersonating = false;
            {
                // The exit status and the signal state are set under the lock. Since a thread's
                // state is never reset, every registered waiter is woken and each one sees it
                // signalled.
                std::lock_guard lock(DispatcherLock());
                object->thread.ExitStatus = status;
                StateOf(&object->thread.Header).store(1, std::memory_order_seq_cst);
                WakeWaitersLocked(&object->thread.Header);
            }
            // After this, only handles and references keep the thread object alive.
            t_self.reset();
        });
        worker.detach();
    } catch (const std::system_error&) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    *threadHandle = InsertKernelHandle(object);
    if (clientId) {
        clientId->UniqueProcess = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(getpid()));
        // The thread id reported here is the handle value, while PsGetCurrentThreadId returns the
        // KTHREAD address.
        clientId->UniqueThread = *threadHandle;
    }
    return STATUS_SUCCESS;
}

NTSTATUS PsTerminateSystemThread(NTSTATUS exitStatus) {
    // Never returns; on a system thread the exception unwinds the start routine to the catch in
    // PsCreateSystemThread, which stores exitStatus.
    throw ThreadTermination{exitStatus};
}

PKTHREAD KeGetCurrentThread() {
    return &SelfObject()->thread;
}
PETHREAD PsGetCurrentThread() {
    return KeGetCurrentThread();
}
HANDLE PsGetCurrentThreadId() {
    return reinterpret_cast<HANDLE>(KeGetCurrentThread());
}

KPRIORITY KeSetPriorityThread(PKTHREAD thread, KPRIORITY priority) {
    std::lock_guard lock(DispatcherLock());
    const KPRIORITY previous = thread->Priority;
    thread->Priority = priority;
    return previous;
}

KPRIORITY KeQueryPriorityThread(PKTHREAD thread) {
    std::lock_guard lock(DispatcherLock());
    return thread->Priority;
}

NTSTATUS ObReferenceObjectByHandle(HANDLE handle, ACCESS_MASK, POBJECT_TYPE objectType, KPROCESSOR_MODE, PVOID* object,
                                   PVOID) {
    // A null objectType accepts any object, and the access mask is ignored. On success the caller
    // owns one reference and must release it with ObDereferenceObject.
    KObjectPtr owner = LookupKernelHandle(handle);
    if (!owner)
        return STATUS_INVALID_HANDLE;
    auto thread = std::dynamic_pointer_cast<ThreadObject>(owner);
    if (!thread) {
        // A handle of a file or device: its file object.
        PVOID file = owner->FileObjectBody();
        if (!file || (objectType && objectType != g_fileType))
            return STATUS_OBJECT_TYPE_MISMATCH;
        ObReferenceObject(file);
        *object = file;
        return STATUS_SUCCESS;
    }
    if (objectType && objectType != g_threadType)
        return STATUS_OBJECT_TYPE_MISMATCH;
    ObReferenceObject(&thread->thread);
    *object = &thread->thread;
    return STATUS_SUCCESS;
}

void ObReferenceObject(PVOID object) {
    std::lock_guard lock(g_addressLock);
    auto it = g_addresses.find(object);
    if (it == g_addresses.end())
        return;
    // Addresses that were never registered are ignored. The first reference pins the owner, which
    // stays null if the owner is already gone.
    if (it->second.references++ == 0)
        it->second.pin = it->second.owner.lock();
}

void ObDereferenceObject(PVOID object) {
    KObjectPtr release;
    {
        std::lock_guard lock(g_addressLock);
        auto it = g_addresses.find(object);
        // An unregistered address, or one with no references left, is ignored rather than driving
        // the count below zero.
        if (it == g_addresses.end() || it->second.references == 0)
            return;
        if (--it->second.references == 0)
            release = std::move(it->second.pin);
    }
    // OnLastReferenceReleased runs outside g_addressLock; the local release keeps the object alive
    // until it returns.
    if (release)
        release->OnLastReferenceReleased();
}

void KeInitializeSpinLock(PKSPIN_LOCK lock) {
    *lock = 0;
}

void KeAcquireSpinLock(PKSPIN_LOCK lock, PKIRQL oldIrql) {
    std::atomic_ref<KSPIN_LOCK> word(*lock);
    // A test-and-set loop that yields the processor on every failed try after the first 64. The
    // IRQL is never raised, and the old IRQL reported is always PASSIVE_LEVEL.
    for (unsigned spins = 0; word.exchange(1, std::memory_order_acquire) != 0; ++spins) {
        if (spins > 64)
            sched_yield();
    }
    if (oldIrql)
        *oldIrql = PASSIVE_LEVEL;
}

void KeReleaseSpinLock(PKSPIN_LOCK lock, KIRQL) {
    std::atomic_ref<KSPIN_LOCK> word(*lock);
    word.store(0, std::memory_order_release);
}

PLIST_ENTRY ExInterlockedInsertTailList(PLIST_ENTRY head, PLIST_ENTRY entry, PKSPIN_LOCK lock) {
    KIRQL irql;
    KeAcquireSpinLock(lock, &irql);
    // The return value is null for an empty list, otherwise the entry that was last before this
    // insertion.
    PLIST_ENTRY previousTail = IsListEmpty(head) ? nullptr : head->Blink;
    InsertTailList(head, entry);
    KeReleaseSpinLock(lock, irql);
    return previousTail;
}

PLIST_ENTRY ExInterlockedInsertHeadList(PLIST_ENTRY head, PLIST_ENTRY entry, PKSPIN_LOCK lock) {
    KIRQL irql;
    KeAcquireSpinLock(lock, &irql);
    // The return value is null for an empty list, otherwise the entry that was first before this
    // insertion.
    PLIST_ENTRY previousHead = IsListEmpty(head) ? nullptr : head->Flink;
    InsertHeadList(head, entry);
    KeReleaseSpinLock(lock, irql);
    return previousHead;
}

PLIST_ENTRY ExInterlockedRemoveHeadList(PLIST_ENTRY head, PKSPIN_LOCK lock) {
    KIRQL irql;
    KeAcquireSpinLock(lock, &irql);
    // Returns null and leaves the list unchanged when it is empty.
    PLIST_ENTRY entry = IsListEmpty(head) ? nullptr : RemoveHeadList(head);
    KeReleaseSpinLock(lock, irql);
    return entry;
}

void KeQuerySystemTime(PLARGE_INTEGER currentTime) {
    currentTime->QuadPart = platform::clock::Now();
}

void KeQueryTickCount(PLARGE_INTEGER tickCount) {
    tickCount->QuadPart = static_cast<LONGLONG>(platform::clock::MonotonicMs());
}

NTSTATUS SeCreateClientSecurity(PETHREAD, PSECURITY_QUALITY_OF_SERVICE qos, BOOLEAN remoteSession,
                                PSECURITY_CLIENT_CONTEXT clientContext) {
    if (!qos || !clientContext)
        return STATUS_INVALID_PARAMETER;
    *clientContext = SECURITY_CLIENT_CONTEXT{};
    clientContext->SecurityQos = *qos;
    clientContext->ServerIsRemote = remoteSession;
    // A request running under ScopedClient captures that client's ids; any other thread captures
    // the host's own effective user, group and process.
    if (const ClientIdentity* client = CurrentClient()) {
        clientContext->UserId = client->userId;
        clientContext->GroupId = client->groupId;
        clientContext->ProcessId = client->processId;
    } else {
        clientContext->UserId = geteuid();
        clientContext->GroupId = getegid();
        clientContext->ProcessId = static_cast<ULONG>(getpid());
    }
    clientContext->Captured = TRUE;
    return STATUS_SUCCESS;
}

NTSTATUS SeImpersonateClientEx(PSECURITY_CLIENT_CONTEXT clientContext, PETHREAD serverThread) {
    if (!clientContext || !clientContext->Captured)
        return STATUS_INVALID_PARAMETER;
    if (serverThread && serverThread != KeGetCurrentThread())
        return STATUS_NOT_SUPPORTED; // a thread can only be made to act for a client from within itself here
    // Only programs of the host's own user reach the host, so acting for the client grants the host's rights.
    if (clientContext->UserId != geteuid())
        return STATUS_ACCESS_DENIED;
    // The context is copied, so the caller may delete its own copy while the impersonation stays
    // in effect.
    t_impersonation = *clientContext;
    t_impersonating = true;
    return STATUS_SUCCESS;
}

void SeImpersonateClient(PSECURITY_CLIENT_CONTEXT clientContext, PETHREAD serverThread) {
    // Any failure status from SeImpersonateClientEx is dropped here.
    SeImpersonateClientEx(clientContext, serverThread);
}

void PsRevertToSelf() {
    t_impersonating = false;
}

void SeDeleteClientSecurity(PSECURITY_CLIENT_CONTEXT clientContext) {
    // Zeroing also clears Captured, so SeImpersonateClientEx rejects the context afterwards.
    if (clientContext)
        *clientContext = SECURITY_CLIENT_CONTEXT{};
}
