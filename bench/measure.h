// Measuring the sides of a benchmark the same way: wall and processor time of each run, rounds in which the sides
// take turns at going first, and the median of the rounds with the lowest and the highest beside it.
//
// A ratio is taken within each round, between runs made next to each other, so that a machine that gets busier or
// quieter during the benchmark weighs on both sides alike; the median of the rounds' ratios is the figure, and the
// spread says how far one can trust it. Processor time is printed beside the elapsed time: it hardly moves with the
// load of other programs, where the elapsed time also holds the waits for a processor that they cause.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace bench {

// A run's elapsed and processor time, in seconds.
struct Times {
    double wall = 0;
    double cpu = 0;
};

inline double Seconds(const timespec& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

inline double Seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
}

inline double ClockSeconds(clockid_t clock) {
    timespec t{};
    return clock_gettime(clock, &t) == 0 ? Seconds(t) : 0;
}

// Processor time (user and system) of this process, of the calling thread, and of another process of the same user
// (0 when it cannot be read, for instance once it has ended).
inline double ProcessCpu() {
    return ClockSeconds(CLOCK_PROCESS_CPUTIME_ID);
}

inline double ThreadCpu() {
    return ClockSeconds(CLOCK_THREAD_CPUTIME_ID);
}

inline double ProcessCpu(pid_t pid) {
    clockid_t clock;
    return pid > 0 && clock_getcpuclockid(pid, &clock) == 0 ? ClockSeconds(clock) : 0;
}

// Times `work`: the elapsed time, and the processor time of this process plus that of the processes in `others`
// (servers that do part of the work, such as the kernel host).
template <class Work> Times Measure(Work&& work, const std::vector<pid_t>& others = {}) {
    auto cpu = [&] {
        double sum = ProcessCpu();
        for (pid_t pid : others)
            sum += ProcessCpu(pid);
        return sum;
    };
    const double cpuStart = cpu();
    const auto start = std::chrono::steady_clock::now();
    work();
    Times t;
    t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    t.cpu = cpu() - cpuStart;
    return t;
}

// Runs a program (found on PATH) to its end: its elapsed time and the processor time of it and of the processes it
// waited for. Output goes to /dev/null. `ok` is false when it did not exit with 0.
inline Times RunProgram(const std::vector<std::string>& argv, bool& ok) {
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        if (FILE* null = std::freopen("/dev/null", "w", stdout))
            (void)null;
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    while (child > 0 && wait4(child, &status, 0, &usage) < 0) {
    }
    Times t;
    t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    t.cpu = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
    ok = child > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return t;
}

inline double Median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The median with the lowest and the highest value.
struct Spread {
    double median = 0;
    double low = 0;
    double high = 0;
};

inline Spread SpreadOf(const std::vector<double>& values) {
    if (values.empty())
        return {};
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    return {Median(values), *low, *high};
}

inline std::vector<double> Walls(const std::vector<Times>& rounds) {
    std::vector<double> values;
    for (const Times& t : rounds)
        values.push_back(t.wall);
    return values;
}

inline std::vector<double> Cpus(const std::vector<Times>& rounds) {
    std::vector<double> values;
    for (const Times& t : rounds)
        values.push_back(t.cpu);
    return values;
}

// The rounds' ratios a / b of the elapsed and of the processor times, round by round.
struct Ratio {
    Spread wall;
    Spread cpu;
};

inline Ratio RatioOf(const std::vector<Times>& a, const std::vector<Times>& b) {
    std::vector<double> walls, cpus;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (b[i].wall > 0)
            walls.push_back(a[i].wall / b[i].wall);
        if (b[i].cpu > 0)
            cpus.push_back(a[i].cpu / b[i].cpu);
    }
    return {SpreadOf(walls), SpreadOf(cpus)};
}

// "<label> ratio: M.MM (rounds L.LL to H.HH; processor time C.CC)": the median of the rounds' ratios a / b of the
// elapsed times, their lowest and highest, and the median of the rounds' ratios of the processor times.
inline void PrintRatio(const char* label, const std::vector<Times>& a, const std::vector<Times>& b) {
    const Ratio r = RatioOf(a, b);
    std::printf("%s ratio: %.2f (rounds %.2f to %.2f; processor time %.2f)\n", label, r.wall.median, r.wall.low,
                r.wall.high, r.cpu.median);
}

// "wall M ms (L-H), cpu C ms" of a side's rounds, each time scaled by `scale` (1000 for milliseconds).
inline std::string Describe(const std::vector<Times>& rounds, double scale = 1000, const char* unit = "ms") {
    const Spread wall = SpreadOf(Walls(rounds));
    const Spread cpu = SpreadOf(Cpus(rounds));
    char text[160];
    std::snprintf(text, sizeof text, "wall %.1f %s (%.1f-%.1f), cpu %.1f %s (%.1f-%.1f)", wall.median * scale, unit,
                  wall.low * scale, wall.high * scale, cpu.median * scale, unit, cpu.low * scale, cpu.high * scale);
    return text;
}

// The order of `sides` sides in round `round`: each goes first in turn.
inline std::vector<size_t> TurnOrder(size_t sides, int round) {
    std::vector<size_t> order;
    for (size_t k = 0; k < sides; ++k)
        order.push_back((k + static_cast<size_t>(round)) % sides);
    return order;
}

// The rounds to run: KOVRA_BENCH_ROUNDS, else `fallback`.
inline int Rounds(int fallback) {
    if (const char* r = std::getenv("KOVRA_BENCH_ROUNDS"))
        return std::max(1, std::atoi(r));
    return fallback;
}

// The load average of the last minute, printed with the figures: on a shared machine it says what they met.
inline double LoadAverage() {
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

} // namespace bench
