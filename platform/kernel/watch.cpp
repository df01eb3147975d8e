// Whether a watcher may take a processor: the hand-off threads of the process and the machine's processor pressure.
#include "platform/kernel/watch.h"

#include "platform/base/thread.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace platform::kernel {
namespace {

std::atomic<int> g_handOffThreads{0};
std::atomic<int> g_asleep{0};
thread_local int t_handOff = 0;
thread_local std::atomic<uint32_t>* t_runningWord = nullptr;

int Processors() {
    static const int processors = static_cast<int>(GetActiveProcessorCount(ALL_PROCESSOR_GROUPS));
    return processors;
}

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// How often the machine's pressure is looked at, and the share of the time in which some thread waited for a
// processor above which the machine counts as busy.
constexpr int64_t kLookEveryNs = 5'000'000;
constexpr double kBusyShare = 0.10;

// The kernel's record of the time (in microseconds) during which at least one thread of the machine was ready to
// run and waited for a processor. A machine without it counts as never busy: the process's own count still
// holds.
class Pressure {
public:
    bool Busy() {
        const int64_t now = NowNs();
        if (now >= m_nextLook.load(std::memory_order_relaxed) && !m_looking.exchange(true, std::memory_order_acquire)) {
            Look(now);
            m_nextLook.store(now + kLookEveryNs, std::memory_order_relaxed);
            m_looking.store(false, std::memory_order_release);
        }
        return m_busy.load(std::memory_order_relaxed);
    }

private:
    // With m_looking held.
    void Look(int64_t now) {
        if (m_fd == -2)
            m_fd = open("/proc/pressure/cpu", O_RDONLY | O_CLOEXEC);
        if (m_fd < 0)
            return;
        char text[256];
        const ssize_t n = pread(m_fd, text, sizeof(text) - 1, 0);
        if (n <= 0)
            return;
        text[n] = 0;
        const char* total = strstr(text, "total=");
        if (!total)
            return;
        const long long stalledUs = atoll(total + 6);
        if (m_lastAt) {
            const double share = static_cast<double>(stalledUs - m_lastStalledUs) * 1000.0 /
                                 static_cast<double>(std::max<int64_t>(1, now - m_lastAt));
            m_busy.store(share > kBusyShare, std::memory_order_relaxed);
        }
        m_lastStalledUs = stalledUs;
        m_lastAt = now;
    }

    std::atomic<int64_t> m_nextLook{0};
    std::atomic<bool> m_looking{false};
    std::atomic<bool> m_busy{false};
    int m_fd = -2; // not opened yet
    long long m_lastStalledUs = 0;
    int64_t m_lastAt = 0;
};

Pressure& MachinePressure() {
    static auto* pressure = new Pressure;
    return *pressure;
}

} // namespace

HandOffThread::HandOffThread() {
    if (t_handOff++ == 0)
        g_handOffThreads.fetch_add(1, std::memory_order_relaxed);
}

HandOffThread::~HandOffThread() {
    if (--t_handOff == 0)
        g_handOffThreads.fetch_sub(1, std::memory_order_relaxed);
}

AsleepInHandOff::AsleepInHandOff() : m_counted(t_handOff > 0) {
    if (m_counted)
        g_asleep.fetch_add(1, std::memory_order_relaxed);
    if (t_runningWord)
        m_cleared = t_runningWord->exchange(0, std::memory_order_relaxed) != 0;
}

AsleepInHandOff::~AsleepInHandOff() {
    if (m_counted)
        g_asleep.fetch_sub(1, std::memory_order_relaxed);
    if (t_runningWord && m_cleared)
        t_runningWord->store(RunningMark(), std::memory_order_relaxed);
}

uint32_t RunningMark() {
    const int cpu = sched_getcpu();
    return cpu < 0 ? 1 : static_cast<uint32_t>(cpu) + 1;
}

RunningWord::RunningWord(std::atomic<uint32_t>& word) : m_outer(t_runningWord) {
    t_runningWord = &word;
    word.store(RunningMark(), std::memory_order_relaxed);
}

RunningWord::~RunningWord() {
    t_runningWord = m_outer;
}

bool ProcessorToSpare(int more) {
    const int awake = g_handOffThreads.load(std::memory_order_relaxed) - g_asleep.load(std::memory_order_relaxed) +
                      (t_handOff ? 0 : 1);
    return awake + more <= Processors() && !MachinePressure().Busy();
}

} // namespace platform::kernel
