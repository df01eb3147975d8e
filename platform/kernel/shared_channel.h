// Private: the request channel in the memory a program shares with its connection to the kernel host.
//
// Reads and writes of a device handle do not travel through the socket: the program writes the request into the
// control block at the start of the shared memory and the host answers there. Each side watches the other's
// sequence number only while the other is running and a processor is to spare (watch.h), and otherwise sleeps: a
// host that has just served a request sleeps on a futex on `posted` and is woken by the program's futex wake; one
// that stayed idle longer goes back to its socket and is woken by a one-way `Ring` message (the host never answers
// it). A sleeping program is woken by a futex wake on the reply's sequence number. So a stream of requests costs
// few system calls for its hand-offs, and an idle connection costs no processor time.
//
// The data of a request lives after the control block. The host reads the request's fields once, into its own
// variables, and checks them against the size it mapped: a program cannot make it reach outside the memory.
#pragma once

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
    // Set by the host as it takes a request: whether the program may watch for the answer (a processor is to spare
    // for it while the host serves the request).
    std::atomic<uint32_t> clientMayWatch;
    // Set by the program before it sends a message on the socket, cleared by the host as it receives one: a host
    // that sees it set goes back to the socket instead of sleeping on the futex.
    alignas(64) std::atomic<uint32_t> socketMessage;
};
static_assert(sizeof(Control) <= kControlBytes);
static_assert(std::atomic<uint32_t>::is_always_lock_free);

enum HostSleep : uint32_t {
    kHostAwake = 0,
    kOnSocket = 1,
    kOnFutex = 2,
};

// How long a side watches for the other before sleeping. A request through a disk driver takes tens of
// microseconds; watching costs no system call, so the next request of a stream is seen at once.
constexpr auto kWatch = std::chrono::microseconds(60);

// How long a host that has served a request sleeps on the futex for the next one before it goes back to its
// socket (where other messages, and the end of the connection, reach it).
constexpr auto kFutexSleep = std::chrono::milliseconds(50);

// Watches `word` while `watchable` holds, until it differs from `value` or the watch time ends; true when it
// changed.
template <class Watchable> bool WatchFor(const std::atomic<uint32_t>& word, uint32_t value, Watchable watchable) {
    return WatchUntil([&] { return word.load(std::memory_order_acquire) != value; }, watchable, kWatch);
}

// Sleeps while `word` holds `value`, at most `timeout`. The word lives in memory shared between processes, so the
// futex is not a private one.
inline void Sleep(std::atomic<uint32_t>& word, uint32_t value, std::chrono::milliseconds timeout) {
    timespec wait{static_cast<time_t>(timeout.count() / 1000), static_cast<long>(timeout.count() % 1000) * 1000000};
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT, value, &wait, nullptr, 0);
}

inline void Wake(std::atomic<uint32_t>& word) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE, 1, nullptr, nullptr, 0);
}

} // namespace platform::kernel::channel
