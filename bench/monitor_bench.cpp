// Directory monitor under a burst: 30,000 files in 300 new folders, created as fast as possible under a watched
// tree. Prints how many creations reached the owner, how many flush records covered lost changes, and the
// 99th-percentile delay from a file's creation to its delivery, for the round with the median delay, with the
// lowest and highest round's delay and the processor time of the round (the monitor's threads and the creating
// thread of this process) beside the burst's elapsed time. Each round watches a fresh tree.
//
// KOVRA_BENCH_ROUNDS sets the rounds (default 3).

#include "bench/measure.h"

#include "engine/DirectoryMonitor.h"
#include "platform/base/machine.h"
#include "platform/base/strings.h"
#include "platform/fs/changes.h"
#include "platform/fs/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Owner {
    std::mutex mutex;
    std::unordered_map<std::u16string, Clock::time_point> delivered;
    int overflowFlushes = 0;
    Clock::time_point last = Clock::now();
};

void CALLBACK OnAction(LPVOID user, FILE_ACTION_RECORD* record) {
    auto* owner = static_cast<Owner*>(user);
    const auto now = Clock::now();
    {
        std::lock_guard lock(owner->mutex);
        if (record->nAction == FILE_ACTION_ADDED)
            owner->delivered.emplace(record->strPath.Str(), now);
        else if (record->nAction == FILE_ACTION_FLUSH && !record->strPath.IsEmpty())
            ++owner->overflowFlushes;
        owner->last = now;
    }
    DestroyFileActionRecord(record);
}

// One burst under a fresh watched tree on drive W.
struct Round {
    size_t delivered = 0;
    size_t created = 0;
    int overflowFlushes = 0;
    double p99Ms = 0;
    bench::Times burst; // the creations, to the last delivery
    bool started = false;
};

Round RunRound(const std::string& root) {
    constexpr int kFolders = 300;
    constexpr int kFilesPerFolder = 100;
    Round result;
    mkdir(root.c_str(), 0755);
    platform::fs::DriveInfo drive;
    drive.letter = u'W';
    drive.hostRoot = root;
    platform::fs::SetDrive(drive);

    Owner owner;
    CDirectoryMonitor monitor;
    monitor.SetDrives(1u << ('W' - 'A'));
    if (monitor.StartMonitor(nullptr, &OnAction, &owner) != 0)
        return result;
    result.started = true;
    std::vector<std::pair<std::u16string, Clock::time_point>> created;
    created.reserve(kFolders * kFilesPerFolder);
    const double cpuStart = bench::ProcessCpu();
    const auto start = Clock::now();
    for (int f = 0; f < kFolders; ++f) {
        const std::string folder = root + "/d" + std::to_string(f);
        mkdir(folder.c_str(), 0755);
        for (int i = 0; i < kFilesPerFolder; ++i) {
            const std::string name = "f" + std::to_string(i);
            const int fd = open((folder + "/" + name).c_str(), O_CREAT | O_WRONLY, 0644);
            if (fd >= 0)
                close(fd);
            created.emplace_back(platform::Utf8ToUtf16("W:\\d" + std::to_string(f) + "\\" + name), Clock::now());
        }
    }
    // Wait until the owner has heard nothing for two seconds (at most a minute).
    const auto giveUp = Clock::now() + std::chrono::seconds(60);
    Clock::time_point last;
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::lock_guard lock(owner.mutex);
        last = owner.last;
        if (Clock::now() - owner.last > std::chrono::seconds(2) || Clock::now() > giveUp)
            break;
    }
    // The two quiet seconds and the looks during them are left out: they cost next to nothing.
    result.burst.cpu = bench::ProcessCpu() - cpuStart;
    result.burst.wall = std::chrono::duration<double>(std::max(last, start) - start).count();
    monitor.StopMonitor();

    std::vector<double> delays;
    for (const auto& [path, when] : created) {
        auto it = owner.delivered.find(path);
        if (it != owner.delivered.end())
            delays.push_back(std::chrono::duration<double, std::milli>(it->second - when).count());
    }
    std::sort(delays.begin(), delays.end());
    result.p99Ms = delays.empty() ? 0.0 : delays[std::min(delays.size() - 1, delays.size() * 99 / 100)];
    result.delivered = delays.size();
    result.created = created.size();
    result.overflowFlushes = owner.overflowFlushes;
    return result;
}

} // namespace

int main() {
    platform::machine::ScopedTestMachine machine;
    const int rounds = bench::Rounds(3);
    std::vector<Round> results;
    for (int round = 0; round < rounds; ++round) {
        Round r = RunRound(machine.Scratch("watched" + std::to_string(round)));
        if (!r.started) {
            std::fprintf(stderr, "monitor did not start\n");
            return 1;
        }
        std::printf("round %d: %zu of %zu delivered, overflow flushes %d, p99 delay %.0f ms, burst %.0f ms, cpu %.0f "
                    "ms\n",
                    round + 1, r.delivered, r.created, r.overflowFlushes, r.p99Ms, r.burst.wall * 1000,
                    r.burst.cpu * 1000);
        results.push_back(r);
    }
    std::vector<double> p99s;
    for (const Round& r : results)
        p99s.push_back(r.p99Ms);
    const bench::Spread spread = bench::SpreadOf(p99s);
    std::sort(results.begin(), results.end(), [](const Round& a, const Round& b) { return a.p99Ms < b.p99Ms; });
    const Round& median = results[results.size() / 2];
    std::printf("load average %.1f\n", bench::LoadAverage());
    std::printf("monitor burst: %zu of %zu changes delivered, overflow flushes %d, p99 delay %.0f ms (rounds %.0f to "
                "%.0f), burst %.0f ms, cpu %.0f ms\n",
                median.delivered, median.created, median.overflowFlushes, spread.median, spread.low, spread.high,
                median.burst.wall * 1000, median.burst.cpu * 1000);
    return 0;
}
