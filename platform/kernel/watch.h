// Private: watching a word of memory for a short while before sleeping on it, without taking a processor that a
// thread with work needs.
//
// A hand-off between threads (a request queued to a worker, its completion, a channel's answer) usually takes a
// few microseconds when the thread that is to act is running on another processor; watching for it costs no
// system call and spares both sides the scheduler's round trip, which on some machines (virtual ones above all)
// costs far more than the work handed over. But a watcher occupies a processor. Where the threads of a request
// (the program's, the connection's, the driver's worker and its helpers) outnumber the processors the process may
// run on, a watcher would hold up the very thread it waits for, or one with work of its own; and a watcher that
// gives its processor away between looks (sched_yield) loses its turn to any other program for a whole time
// slice. So a thread watches only while a processor is to spare, and otherwise sleeps at once: the scheduler then
// wakes it as soon as its peer acts, ahead of threads that have been running.
//
// "A processor to spare" is judged twice. Within the process, the threads that hand requests to one another say so
// (HandOffThread) for as long as they do; those of them that are not asleep in a hand-off wait are awake, and the
// awake threads must fit the processors the process may use. (Waits across processes, which cannot count the
// other side's threads, watch only while the peer says it runs on another processor: shared_channel.h.) And on
// the machine, no thread may have been kept waiting for a processor lately (the kernel's pressure figures, looked
// at every few milliseconds): where other programs keep every processor busy, a watcher's peer is as likely to be
// waiting for a processor as running, and the watcher only takes one more.
#pragma once

#include "platform/base/types.h"

#include <atomic>
#include <chrono>
#include <cstdint>

namespace platform::kernel {

// Marks the calling thread, for its scope, as one that hands requests to others.
class HandOffThread {
public:
    HandOffThread();
    ~HandOffThread();
    HandOffThread(const HandOffThread&) = delete;
    HandOffThread& operator=(const HandOffThread&) = delete;
};

// Marks the calling thread, for its scope, as asleep in a hand-off wait (it needs no processor), and clears its
// running word (below) meanwhile. Counts nothing in a thread that is not a hand-off thread.
class AsleepInHandOff {
public:
    AsleepInHandOff();
    ~AsleepInHandOff();
    AsleepInHandOff(const AsleepInHandOff&) = delete;
    AsleepInHandOff& operator=(const AsleepInHandOff&) = delete;

private:
    bool m_counted;
    bool m_cleared = false;
};

// What a running thread tells a peer that waits for it (a word the two share): the processor it runs on, plus one.
// 0 says that it does not run.
uint32_t RunningMark();

// Makes `word`, for its scope, the calling thread's running word: it holds RunningMark() now and 0 while the thread
// sleeps in a hand-off wait, so that a peer watching for the thread's work stops watching while the thread waits
// for another. The thread may store in the word itself meanwhile.
class RunningWord {
public:
    explicit RunningWord(std::atomic<uint32_t>& word);
    ~RunningWord();
    RunningWord(const RunningWord&) = delete;
    RunningWord& operator=(const RunningWord&) = delete;

private:
    std::atomic<uint32_t>* m_outer;
};

// True when a watcher takes no processor that a thread with work needs: no thread of the machine has been kept
// waiting for a processor lately, and the process's awake hand-off threads, plus `more` threads the caller expects
// to run, fit the processors the process may use.
// The caller counts among the awake threads whether or not it is a hand-off thread.
bool ProcessorToSpare(int more = 0);

// Looks at `done` while `watchable` holds and `watch` has not passed; returns its last answer. Looks are paced by
// the processor's pause; no system call is made but the clock's.
template <class Done, class Watchable> bool WatchUntil(Done done, Watchable watchable, std::chrono::nanoseconds watch) {
    if (done())
        return true;
    if (!watchable())
        return false;
    const auto end = std::chrono::steady_clock::now() + watch;
    for (;;) {
        for (int i = 0; i < 32; ++i) {
            YieldProcessor();
            if (done())
                return true;
        }
        if (!watchable() || std::chrono::steady_clock::now() >= end)
            return done();
    }
}

} // namespace platform::kernel
