// Private: the request channel in the memory a program shares with its connection to the kernel host.
//
// Reads and writes of a device handle do not travel through the socket: the program writes each request into a slot
// of the shared memory and the host answers there. A handle has several slots, so several requests may be in flight
// at once (overlapped ones, and synchronous ones from several threads): each slot has its own data area (the data
// crosses between the processes once, in place), its own sequence number and its own answer. The program queues the
// numbers of the slots it fills in a ring, in order; the host takes them in that order, starts each in the driver
// and answers each when the driver completes it, in any order.
//
// Each side watches for the other only while the other is running on another processor (each says so in the control
// block: the processor it runs on, or nothing while it sleeps or while its request is with another thread; a side
// just woken by the other counts as running for a few microseconds, time to come up on a processor, where that has
// paid lately), for a short while, and otherwise sleeps: a watcher never holds up the peer it waits for, which may
// need the watcher's own processor. A host that has served a request sleeps on a futex on `posted` and is woken by
// the program's futex wake; one that stayed idle longer goes back to its socket and is woken by a one-way `Ring`
// message (the host never answers it). A program's thread asleep for an answer is woken by a futex wake on its slot's
// answer; a thread that waits for any answer of several (the completions of overlapped requests) sleeps on the
// count of answers. So a stream of requests costs no system call for its hand-offs while both sides run, an answer
// whose waiter is awake wakes nobody, and an idle connection costs no processor time.
//
// Which side sleeps and which wakes it is settled by the `sleeping` words alone, whatever the watching does: a side
// marks itself asleep, looks at the word it waits for once more, and only then sleeps; the other side changes the
// word first and then looks at the mark.
//
// The host reads each field the program wrote once, into its own variables, and checks it against the size it
// mapped: a program cannot make it reach outside the memory.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "platform/kernel/watch.h"

namespace platform::kernel::channel {

// Bytes before the data: the control block, on a page of its own.
constexpr uint64_t kControlBytes = 4096;

// Requests a handle may have in flight at once.
constexpr uint32_t kSlots = 8;

enum Operation : uint32_t {
    kRead = 1,
    kWrite = 2,
};

struct alignas(64) Slot {
    // Written by the program before it queues the slot.
    uint32_t sequence; // one more than the slot's last request
    uint32_t operation;
    uint32_t length;
    uint32_t hasOffset;
    uint64_t offset;
    // Written by the host; `done` last (the sequence of the slot's newest request answered).
    alignas(64) std::atomic<uint32_t> done;
    int32_t status;
    uint32_t count;
    // Set by the program's thread before it sleeps on `done`: the host then wakes it after answering.
    std::atomic<uint32_t> waiterSleeping;
};

struct alignas(64) Control {
    // Written by the program: the slot of its n-th request in queue[n % kSlots], then `posted` (the number of
    // requests queued).
    alignas(64) std::atomic<uint32_t> posted;
    uint32_t queue[kSlots];
    // Counted up by the host after each answer, for a thread of the program that waits for any of several; it sets
    // `completerSleeping` before it sleeps on the count.
    alignas(64) std::atomic<uint32_t> answered;
    std::atomic<uint32_t> completerSleeping;
    // Where the host sleeps (HostSleep), set by the host before it sleeps: whoever clears it owes the host a `Ring`
    // (kOnSocket) or a futex wake on `posted` (kOnFutex).
    alignas(64) std::atomic<uint32_t> hostSleeping;
    // Set by the program before it sends a message on the socket, cleared by the host as it receives one: a host
    // that sees it set goes back to the socket instead of sleeping on the futex.
    alignas(64) std::atomic<uint32_t> socketMessage;
    // Where each side runs (RunningMark), or 0: the program's thread that posted last while it is awake; the host's
    // while it is awake, except while the request it took is with another thread of the host.
    alignas(64) std::atomic<uint32_t> clientRunning;
    alignas(64) std::atomic<uint32_t> hostRunning;
    Slot slots[kSlots];
};
static_assert(sizeof(Control) <= kControlBytes);
static_assert(std::atomic<uint32_t>::is_always_lock_free);

// The bytes of each slot's data area in a channel of `mapped` bytes: the areas follow the control block in the
// order of the slots.
constexpr uint64_t SlotBytes(uint64_t mapped) {
    return mapped > kControlBytes ? (mapped - kControlBytes) / kSlots : 0;
}

constexpr uint64_t SlotDataOffset(uint64_t mapped, uint32_t slot) {
    return kControlBytes + slot * SlotBytes(mapped);
}

// Reads a field of the other side's memory once: the compiler may not read it again later.
template <class T> T ReadOnce(const T& field) {
    return __atomic_load_n(&field, __ATOMIC_RELAXED);
}

enum HostSleep : uint32_t {
    kHostAwake = 0,
    kOnSocket = 1,
    kOnFutex = 2,
};

// How long a side watches for the other before sleeping, at most and at least: about the time a request through a
// disk driver takes, encryption included. Watching costs no system call, so the next request of a stream is seen
// at once.
constexpr auto kWatch = std::chrono::microseconds(100);
constexpr auto kLeastWatch = std::chrono::microseconds(4);

// The running word of a side that the other has just woken, until it says where it runs (or that it sleeps
// again). Once one side has slept, the other would always find it not running as it came to wait, sleep in turn,
// and the two would take turns at sleeping (and waking each other) for every request of a stream. So the side
// that woke the other watches for it for a short while. A woken side that has not come up by then waits for a
// processor, perhaps the watcher's own (where other programs keep the processors busy, the scheduler puts it
// there): the watcher sleeps, and watches for a woken peer again only after a number of waits.
constexpr uint32_t kWoken = ~0u;
constexpr auto kWokenGrace = std::chrono::microseconds(20);
constexpr uint32_t kWaitsAfterWokenMiss = 32;

// How long a side watches, learnt from its own waits, however they ended: twice the last wait when it was short,
// else half as long as before. A peer that answers late (a long request, or one kept from its processor by other
// programs) is not watched for long, so watching costs little processor time where it does not pay.
class WatchBudget {
public:
    std::chrono::nanoseconds Get() const { return m_budget; }
    void Learn(std::chrono::nanoseconds waited) {
        m_budget = waited <= kWatch ? std::clamp<std::chrono::nanoseconds>(2 * waited, kLeastWatch, kWatch)
                                    : std::max<std::chrono::nanoseconds>(kLeastWatch, m_budget / 2);
        if (m_skipWoken)
            --m_skipWoken;
    }
    // Whether a woken peer is watched for, and what came of it: one that did not come up in time is not watched for
    // during the next waits.
    bool WatchesWoken() const { return m_skipWoken == 0; }
    void WokenMissed() { m_skipWoken = kWaitsAfterWokenMiss; }

private:
    std::chrono::nanoseconds m_budget = kWatch;
    uint32_t m_skipWoken = 0;
};

// How long a host that has served a request sleeps on the futex for the next one before it goes back to its
// socket (where other messages, and the end of the connection, reach it).
constexpr auto kFutexSleep = std::chrono::milliseconds(50);

using platform::kernel::RunningMark;

// Whether the side whose running word is `running` is worth watching for during one wait: while it runs on a
// processor other than the caller's (a peer last seen on the caller's processor is not running now: the caller
// is), or for a short while after it was woken.
class Peer {
public:
    Peer(const std::atomic<uint32_t>& running, WatchBudget& budget)
        : m_running(running), m_budget(budget), m_since(std::chrono::steady_clock::now()) {}
    bool Watchable() {
        const uint32_t mark = m_running.load(std::memory_order_relaxed);
        if (mark != kWoken)
            return mark != 0 && mark != RunningMark();
        if (!m_budget.WatchesWoken())
            return false;
        if (std::chrono::steady_clock::now() - m_since < kWokenGrace)
            return true;
        m_budget.WokenMissed();
        return false;
    }

private:
    const std::atomic<uint32_t>& m_running;
    WatchBudget& m_budget;
    std::chrono::steady_clock::time_point m_since;
};

// Watches `word` while `watchable` holds, until it differs from `value` or the budget's time ends; true when it
// changed.
template <class Watchable>
bool WatchFor(const std::atomic<uint32_t>& word, uint32_t value, Watchable watchable, const WatchBudget& budget) {
    return WatchUntil([&] { return word.load(std::memory_order_acquire) != value; }, watchable, budget.Get());
}

// Teaches the budget, as it goes out of scope, how long the wait it was made with took.
class LearnWait {
public:
    explicit LearnWait(WatchBudget& budget) : m_budget(budget), m_start(std::chrono::steady_clock::now()) {}
    ~LearnWait() { m_budget.Learn(std::chrono::steady_clock::now() - m_start); }
    LearnWait(const LearnWait&) = delete;
    LearnWait& operator=(const LearnWait&) = delete;

private:
    WatchBudget& m_budget;
    std::chrono::steady_clock::time_point m_start;
};

// Sleeps while `word` holds `value`, at most `timeout`. The word lives in memory shared between processes, so the
// futex is not a private one.
inline void Sleep(std::atomic<uint32_t>& word, uint32_t value, std::chrono::milliseconds timeout) {
    timespec wait{static_cast<time_t>(timeout.count() / 1000), static_cast<long>(timeout.count() % 1000) * 1000000};
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT, value, &wait, nullptr, 0);
}

inline void Wake(std::atomic<uint32_t>& word) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE, 1, nullptr, nullptr, 0);
}

inline void WakeAllWaiters(std::atomic<uint32_t>& word) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE, INT32_MAX, nullptr, nullptr, 0);
}

// The program: queues the slot `slot`, its fields and data already in place, and wakes a host asleep on the futex.
// Only one thread of the program posts at a time. Returns where the host slept: on kOnSocket the caller owes it a
// `Ring`.
inline HostSleep Post(Control& control, uint32_t slot) {
    control.clientRunning.store(RunningMark(), std::memory_order_relaxed);
    const uint32_t posted = control.posted.load(std::memory_order_relaxed);
    control.queue[posted % kSlots] = slot;
    control.posted.store(posted + 1, std::memory_order_seq_cst);
    const uint32_t sleeping = control.hostSleeping.exchange(kHostAwake, std::memory_order_seq_cst);
    if (sleeping == kOnFutex) {
        control.hostRunning.store(kWoken, std::memory_order_relaxed);
        Wake(control.posted);
    }
    return static_cast<HostSleep>(sleeping);
}

// The program: waits until the host changes `word` from `value` (a slot's answer, or the count of answers),
// watching while the host runs elsewhere and otherwise sleeping with `sleeping` set; after each `recheck` of sleep
// without a change it asks `hostGone`, and ends the wait (false) when that says so.
template <class HostGone>
bool AwaitAnswer(Control& control, std::atomic<uint32_t>& word, uint32_t value, std::atomic<uint32_t>& sleeping,
                 WatchBudget& budget, std::chrono::milliseconds recheck, HostGone hostGone) {
    const LearnWait learn(budget);
    Peer host(control.hostRunning, budget);
    while (!WatchFor(
        word, value, [&] { return host.Watchable(); }, budget)) {
        control.clientRunning.store(0, std::memory_order_relaxed);
        sleeping.store(1, std::memory_order_seq_cst);
        if (word.load(std::memory_order_seq_cst) == value)
            Sleep(word, value, recheck);
        sleeping.store(0, std::memory_order_relaxed);
        control.clientRunning.store(RunningMark(), std::memory_order_relaxed);
        if (word.load(std::memory_order_acquire) == value && hostGone())
            return false;
    }
    return true;
}

// The program: waits for the answer to request `sequence` in slot `slot`.
template <class HostGone>
bool AwaitSlot(Control& control, uint32_t slot, uint32_t sequence, WatchBudget& budget,
               std::chrono::milliseconds recheck, HostGone hostGone) {
    Slot& answer = control.slots[slot];
    return AwaitAnswer(control, answer.done, sequence - 1, answer.waiterSleeping, budget, recheck, hostGone);
}

// The host: answers request `sequence` in slot `slot` and wakes whoever of the program sleeps for it.
inline void Answer(Control& control, uint32_t slot, uint32_t sequence, int32_t status, uint32_t count) {
    Slot& answer = control.slots[slot];
    answer.status = status;
    answer.count = count;
    answer.done.store(sequence, std::memory_order_seq_cst);
    control.answered.fetch_add(1, std::memory_order_seq_cst);
    const bool waiter = answer.waiterSleeping.exchange(0, std::memory_order_seq_cst) != 0;
    const bool completer = control.completerSleeping.exchange(0, std::memory_order_seq_cst) != 0;
    if (waiter || completer)
        control.clientRunning.store(kWoken, std::memory_order_relaxed);
    if (waiter)
        Wake(answer.done);
    if (completer)
        Wake(control.answered);
}

// The program: wakes every thread of its own asleep for an answer (the host has gone: none will come).
inline void WakeAll(Control& control) {
    for (Slot& slot : control.slots)
        WakeAllWaiters(slot.done);
    WakeAllWaiters(control.answered);
}

// The host, having taken every request up to `handled`: waits for the next one, watching while the program runs
// elsewhere, then sleeping on the futex for at most `futexSleep`. True when a request is posted. False when none
// came in that time or the program wants to talk on the socket: `settle` has then been called (it waits until the
// answers of the requests taken are given) and the host is marked as asleep on its socket.
template <class Settle>
bool AwaitRequest(Control& control, uint32_t handled, WatchBudget& budget, std::chrono::milliseconds futexSleep,
                  Settle settle) {
    const auto posted = [&] { return control.posted.load(std::memory_order_seq_cst) != handled; };
    const LearnWait learn(budget);
    Peer client(control.clientRunning, budget);
    if (WatchFor(
            control.posted, handled, [&] { return client.Watchable(); }, budget))
        return true;
    control.hostRunning.store(0, std::memory_order_relaxed);
    control.hostSleeping.store(kOnFutex, std::memory_order_seq_cst);
    if (!posted() && control.socketMessage.load(std::memory_order_seq_cst) == 0) {
        const AsleepInHandOff asleep;
        Sleep(control.posted, handled, futexSleep);
    }
    // Whoever woke the host took the mark; a wake that brought no request was for a message on the socket.
    control.hostSleeping.store(kHostAwake, std::memory_order_seq_cst);
    control.hostRunning.store(RunningMark(), std::memory_order_relaxed);
    if (posted())
        return true;
    // The socket's messages come after the answers they follow.
    settle();
    control.hostRunning.store(0, std::memory_order_relaxed);
    control.hostSleeping.store(kOnSocket, std::memory_order_seq_cst);
    if (!posted())
        return false;
    // A request came meanwhile: take the mark back. If the program took it first, its ring is on the way and finds
    // nothing left to do.
    control.hostSleeping.store(kHostAwake, std::memory_order_relaxed);
    control.hostRunning.store(RunningMark(), std::memory_order_relaxed);
    return true;
}

} // namespace platform::kernel::channel
