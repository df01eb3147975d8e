// The deadlock guard: a wait for messages or for an answer that lasts longer than the set time reports itself and
// ends the process instead of hanging it.

#include "platform/ui/message.h"

#include "platform/base/thread.h"
#include "platform/ui/ui_internal.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <thread>

namespace platform::ui {

namespace {

// Read once, on the first call, from WINLAYER_DEADLOCK_TIMEOUT_MS. An unset or non-numeric value
// gives 0, and with 0 DeadlockGuard registers nothing, so the guard is off.
std::atomic<DWORD>& DeadlockMs() {
    static std::atomic<DWORD> value = [] {
        const char* env = std::getenv("WINLAYER_DEADLOCK_TIMEOUT_MS");
        return env ? static_cast<DWORD>(std::strtoul(env, nullptr, 10)) : DWORD{0};
    }();
    return value;
}

class Watchdog {
public:
    static Watchdog& Get() {
        // Never destroyed: its thread runs until the process ends.
        static Watchdog* w = new Watchdog;
        return *w;
    }
    // Ids count up from 1, so a guard can keep 0 to mean "not registered". The watch thread starts
    // on the first Add. The notify wakes it so that a deadline earlier than the one it sleeps
    // toward is seen at once.
    uint64_t Add(std::string what, DWORD ms) {
        std::lock_guard lock(m_mutex);
        const uint64_t id = ++m_next;
        m_entries[id] = Entry{std::chrono::steady_clock::now() + std::chrono::milliseconds(ms), std::move(what),
                              GetCurrentThreadId()};
        if (!m_started) {
            m_started = true;
            std::thread([this] { Run(); }).detach();
        }
        m_cv.notify_all();
        return id;
    }
    // No notify is needed: the watch thread wakes at the deadline it already waits for, finds this
    // entry gone and picks the next one.
    void Remove(uint64_t id) {
        std::lock_guard lock(m_mutex);
        m_entries.erase(id);
    }

private:
    struct Entry {
        std::chrono::steady_clock::time_point deadline;
        std::string what;
        DWORD threadId;
    };
    // Holds the mutex except while waiting. Every wake-up, spurious or not, rescans all entries
    // for the earliest deadline, so Add and Remove need no other bookkeeping.
    void Run() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            if (m_entries.empty()) {
                m_cv.wait(lock);
                continue;
            }
            auto first = std::min_element(m_entries.begin(), m_entries.end(),
                                          [](auto& a, auto& b) { return a.second.deadline < b.second.deadline; });
            if (std::chrono::steady_clock::now() >= first->second.deadline) {
                std::fprintf(stderr,
                             "deadlock guard: thread %u has been blocked in %s for longer than %u ms; aborting\n",
                             static_cast<unsigned>(first->second.threadId), first->second.what.c_str(),
                             static_cast<unsigned>(DeadlockMs().load()));
                std::fflush(stderr);
                std::abort();
            }
            // Copied: the entry may be removed while this thread sleeps.
            const auto deadline = first->second.deadline;
            m_cv.wait_until(lock, deadline);
        }
    }
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::map<uint64_t, Entry> m_entries;
    uint64_t m_next = 0;
    bool m_started = false;
};

} // namespace

DeadlockGuard::DeadlockGuard(std::string what) {
    // The timeout is read once, here. A later SetDeadlockTimeout changes neither this entry's
    // deadline nor whether it is watched.
    const DWORD ms = DeadlockMs().load();
    if (ms)
        m_id = Watchdog::Get().Add(std::move(what), ms);
}

DeadlockGuard::~DeadlockGuard() {
    if (m_id)
        Watchdog::Get().Remove(m_id);
}

// 0 stops new guards from registering. The abort message prints the value current at that moment,
// which can differ from the one the entry was made with.
void SetDeadlockTimeout(DWORD realMilliseconds) {
    DeadlockMs().store(realMilliseconds);
}

DWORD DeadlockTimeout() {
    return DeadlockMs().load();
}

} // namespace platform::ui
