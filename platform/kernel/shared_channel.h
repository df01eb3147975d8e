// Private: the request channel in the memory a program shares with its connection to the kernel host.
//
// Reads and writes of a device handle do not travel through the socket: the program writes the request into the
// control block at the start of the shared memory and the host answers there. Each side watches for the other only
// while the other is running on another processor (each says so in the control block: the processor it runs on,
// or nothing while it sleeps or while its request is with another thread; a side just woken by the other counts as
// running for a few microseconds, time to come up on a processor, where that has paid lately), for a short while,
// and otherwise sleeps: a watcher never holds up the peer it waits for, which may need the watcher's own processor.
// A host that has served a request sleeps on a futex on `posted` and is woken by the program's futex wake; one that
// stayed idle longer goes back to its socket and is woken by a one-way `Ring` message (the host never answers it).
// A sleeping program is woken by a futex wake on the reply's sequence number. So a stream of requests costs no
// system call for its hand-offs while both sides run, and an idle connection costs no processor time.
//
// Which side sleeps and which wakes it is settled by the `sleeping` words alone, whatever the watching does: a side
// marks itself asleep, looks at the word it waits for once more, and only then sleeps; the other side changes the
// word first and then looks at the mark.
//
// The data of a request lives after the control block. The host reads the request's fields once, into its own
// variables, and checks them against the size it mapped: a program cannot make it reach outside the memory.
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

enum Operation : uint32_t {
    kRead = 1,
    kWrite = 2,
};

struct alignas(64) Control {
    // Written by the program; `posted` last (the sequence of the newest request).
    alignas(64) std::atomic<uint32_t> posted;
    uint32_t operation;
    uint32_t length;
    uint32_t hasOffset;
    uint64_t offset;
    // Written by the host; `done` last (the sequence of the newest request answered).
    alignas(64) std::atomic<uint32_t> done;
    int32_t status;
    uint32_t count;
    // Where the host sleeps (HostSleep), set by the host before it sleeps: whoever clears it owes the host a `Ring`
    // (kOnSocket) or a futex wake on `posted` (kOnFutex).
    alignas(64) std::atomic<uint32_t> hostSleeping;
    // Set by the program before it sleeps on `done`: the host then wakes it after answering.
    alignas(64) std::atomic<uint32_t> clientSleeping;
    // Set by the program before it sends a message on the socket, cleared by the host as it receives one: a host
    // that sees it set goes back to the socket instead of sleeping on the futex.
    alignas(64) std::atomic<uint32_t> socketMessage;
    // Where each side runs (RunningMark), or 0: the program's thread while it is awake; the host's while it is
    // awake, except while the request it took is with another thread of the host.
    alignas(64) std::atomic<uint32_t> clientRunning;
    alignas(64) std::atomic<uint32_t> hostRunning;
};
static_assert(sizeof(Control) <= kControlBytes);
static_assert(std::atomic<uint32_t>::is_always_lock_free);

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

// The program: posts request `sequence`, its fields and data already in place, and wakes a host asleep on the
// futex. Returns where the host slept: on kOnSocket the caller owes it a `Ring`.
inline HostSleep Post(Control& control, uint32_t sequence) {
    control.clientRunning.store(RunningMark(), std::memory_order_relaxed);
    control.posted.store(sequence, std::memory_order_seq_cst);
    const uint32_t sleeping = control.hostSleeping.exchange(kHostAwake, std::memory_order_seq_cst);
    if (sleeping == kOnFutex) {
        control.hostRunning.store(kWoken, std::memory_order_relaxed);
        Wake(control.posted);
    }
    return static_cast<HostSleep>(sleeping);
}

// The program: waits for the answer to request `sequence`, watching while the host runs elsewhere and otherwise
// sleeping; after each `recheck` of sleep without an answer it asks `hostGone`, and ends the wait (false) when that
// says so.
template <class HostGone>
bool AwaitAnswer(Control& control, uint32_t sequence, WatchBudget& budget, std::chrono::milliseconds recheck,
                 HostGone hostGone) {
    const LearnWait learn(budget);
    Peer host(control.hostRunning, budget);
    while (!WatchFor(
        control.done, sequence - 1, [&] { return host.Watchable(); }, budget)) {
        control.clientRunning.store(0, std::memory_order_relaxed);
        control.clientSleeping.store(1, std::memory_order_seq_cst);
        if (control.done.load(std::memory_order_seq_cst) == sequence - 1)
            Sleep(control.done, sequence - 1, recheck);
        control.clientSleeping.store(0, std::memory_order_relaxed);
        control.clientRunning.store(RunningMark(), std::memory_order_relaxed);
        if (control.done.load(std::memory_order_acquire) == sequence - 1 && hostGone())
            return false;
    }
    return true;
}

// The host: answers request `sequence` and wakes a program asleep for it.
inline void Answer(Control& control, uint32_t sequence, int32_t status, uint32_t count) {
    control.status = status;
    control.count = count;
    control.done.store(sequence, std::memory_order_seq_cst);
    if (control.clientSleeping.exchange(0, std::memory_order_seq_cst)) {
        control.clientRunning.store(kWoken, std::memory_order_relaxed);
        Wake(control.done);
    }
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
            control.posted, handled,
            [&] { return control.clientSleeping.load(std::memory_order_relaxed) == 0 && client.Watchable(); }, budget))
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
