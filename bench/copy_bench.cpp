// A directory job of the copy library against `cp -a`, side by side in one run.
//
// Three data sets: (a) 20,000 files of 4 KiB in 200 folders, (b) 8 files of 128 MiB and (c) a real tree: copies of
// system folders (by default /usr/include and /usr/share/locale: headers of every size, message catalogues, links
// and deep folders), made once onto the benchmark's own file system so that both sides read the same tree from the
// same disk. For each, a job with the counting pass and the copy pass (flags 0x2 | 0x10 | 0x20) and `cp -a` (for the
// small files also `rsync -a`) copy the same source into a fresh destination on the same file system, taking turns
// at going first, a few rounds each. The job runs in a fresh process of this program, started the way the tools
// are, so that each side pays for starting a program and the job also for starting the library. Each round gives
// the ratio job time / tool time of runs made back to back; the last lines are the medians of the rounds' ratios
// with the lowest and highest round and the ratio of the processor times. Pairs are compared rather than best
// times because the file system's speed drifts on a busy machine. After each run its copy is counted, untimed,
// against the source. A last line gives what starting costs each side: a copy of an empty folder, in rounds too.
//
// Every run starts from the same state. Before it, untimed, the file system is synced and the kernel's write-back
// is waited for, so that no run pays for writing back what an earlier one left dirty, and the previous run's
// large files are removed. The small files' copies are not removed between runs: ext4 without a journal passes
// over the inodes freed in the last minutes whenever it allocates one in their group, and a copy made where
// another had just been removed measured up to seven times slower, whoever made it. They go when their set ends,
// and a benchmark started within minutes of another's removals waits for them to age. Their destinations are
// made inside a folder marked as a top of trees (the ext4 flag behind `chattr +T`): the file system then places
// each copy in lightly used space of its own, away from the files other programs keep making and removing.
//
// Processor time is that of each side's process and what it waited for (user and system); it hardly moves with
// the load of other programs, where the elapsed time also holds the waits for a processor that they cause.
//
// Usage: copy_bench [--help] [work folder]   (default: a new folder under $TMPDIR or /tmp; removed at the end)
// KOVRA_BENCH_ROUNDS sets the rounds (default 5); KOVRA_BENCH_SETS=small, =large or =real runs one data set only;
// KOVRA_BENCH_TREES lists the system folders of the real tree, separated by colons.

#include "bench/measure.h"

#include "copylib/Brannic.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <linux/fs.h>
#include <mutex>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

std::u16string Widen(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

struct JobState {
    std::u16string sourceRoot;
    std::u16string destinationRoot;
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    int result = -1;
    KOVRA_PROGRESS progress{};
};

// Places each directory at the destination root plus its path relative to the source root.
int CALLBACK BenchCallback(HANDLE, LPVOID userData, DWORD event, DWORD code, HWND, TVITEMW*, LPWSTR source,
                           LPWSTR destination, KOVRA_PROGRESS* progress) {
    auto& state = *static_cast<JobState*>(userData);
    if (event == KOVRA_CALC_ENTER_DIR || event == KOVRA_COPY_ENTER_DIR) {
        std::u16string path(source);
        std::u16string joined = state.destinationRoot + path.substr(state.sourceRoot.size());
        if (joined.size() < 2048) {
            std::copy(joined.begin(), joined.end(), destination);
            destination[joined.size()] = 0;
        }
    } else if (event == KOVRA_JOB_END) {
        std::lock_guard lock(state.mutex);
        state.result = static_cast<int>(code);
        state.progress = *progress;
        state.done = true;
        state.ended.notify_all();
    }
    return 0;
}

// Runs a job from `source` to `destination` (paths on drive B:) in this process, as the child the benchmark starts
// for each of its runs: 0 when the job ended without an error.
int JobProcess(const std::u16string& source, const std::u16string& destination) {
    JobState state;
    state.sourceRoot = source;
    state.destinationRoot = destination;
    HANDLE job = nullptr;
    const int created =
        KovraCreateJob(&job, u"bench", nullptr, source.c_str(), destination.c_str(), 0x32, BenchCallback, &state);
    if (created != 0) {
        std::fprintf(stderr, "KovraCreateJob failed: %d\n", created);
        return 1;
    }
    std::unique_lock lock(state.mutex);
    state.ended.wait(lock, [&] { return state.done; });
    if (state.result != 0 || state.progress.dwSkippedFiles != 0) {
        std::fprintf(stderr, "the job ended with %d (%u files skipped)\n", state.result, state.progress.dwSkippedFiles);
        return 1;
    }
    return 0;
}

// The sides: the job, started as a fresh process of this program, and the reference tools "cp -a source
// destination" and "rsync -a source/ destination" (the same tree).
enum class Side { Job, Cp, Rsync };

const char* NameOf(Side side) {
    return side == Side::Job ? "job" : side == Side::Cp ? "cp -a" : "rsync -a";
}

std::string g_self; // this program, for the job's processes

bench::Times Run(Side side, const std::string& work, const std::string& source, const std::string& destination) {
    std::vector<std::string> argv;
    if (side == Side::Job)
        argv = {g_self, "--job", source.substr(work.size()), destination.substr(work.size())};
    else if (side == Side::Cp)
        argv = {"cp", "-a", source, destination};
    else
        argv = {"rsync", "-a", source + "/", destination};
    bool ok = false;
    const bench::Times t = bench::RunProgram(argv, ok);
    if (!ok) {
        std::fprintf(stderr, "%s of %s failed\n", NameOf(side), source.c_str());
        std::exit(1);
    }
    return t;
}

// The entries of a tree (folders, files and links, not following links), to tell a copy from the source.
size_t CountEntries(const std::string& root) {
    std::error_code error;
    size_t count = 0;
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error))
        ++count;
    return error ? 0 : count;
}

void WriteData(const std::string& path, size_t size, unsigned seed) {
    std::vector<char> block(std::min(size, size_t(1) << 20));
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>((i * 131 + seed * 7919) & 0xFF);
    std::ofstream out(path, std::ios::binary);
    for (size_t written = 0; written < size;) {
        size_t n = std::min(block.size(), size - written);
        out.write(block.data(), static_cast<std::streamsize>(n));
        written += n;
    }
}

// What each run starts from: the file system has written back what was dirty, and the previous run's destination
// is gone or, for the small files, lies in space of its own (see the top of this file).
class Runs {
public:
    explicit Runs(const std::string& work) : work_(work) {
        fd_ = open(work.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    ~Runs() {
        RemoveKept();
        if (fd_ >= 0)
            close(fd_);
    }
    Runs(const Runs&) = delete;
    Runs& operator=(const Runs&) = delete;

    // Starts a data set whose destinations go into the folder `folder` of the work folder (B:\folder). With
    // `spread`, that folder is marked as a top of trees, and the destinations stay until the set ends.
    void BeginSet(const std::string& folder, bool spread) {
        EndSet();
        out_ = work_ + "/" + folder;
        spread_ = spread;
        fs::create_directories(out_);
        if (!spread)
            return;
        const int dir = open(out_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        int flags = 0;
        if (dir < 0 || ioctl(dir, FS_IOC_GETFLAGS, &flags) != 0 ||
            (flags |= FS_TOPDIR_FL, ioctl(dir, FS_IOC_SETFLAGS, &flags) != 0))
            std::printf("note: %s could not be marked as a top of trees (%s)\n", out_.c_str(), std::strerror(errno));
        if (dir >= 0)
            close(dir);
    }

    // Removes what the set left.
    void EndSet() { RemoveKept(); }

    // Untimed: removes the previous destination (unless the set keeps them), syncs and waits for the write-back
    // to settle. Returns the path of the new destination `name`.
    std::string Prepare(const std::string& name) {
        if (!spread_)
            RemoveKept();
        kept_.push_back(out_ + "/" + name);
        if (!Settle())
            ++unsettled_;
        return kept_.back();
    }

    int Unsettled() const { return unsettled_; }

    // Syncs, for a removal to reach the disk.
    void Sync() const { Settle(); }

private:
    void RemoveKept() {
        for (const auto& path : kept_) {
            std::error_code error;
            fs::remove_all(path, error);
        }
        kept_.clear();
    }

    // Dirty and under-write-back memory, in KiB, from /proc/meminfo.
    static long PendingKiB() {
        std::ifstream in("/proc/meminfo");
        std::string key;
        long value = 0;
        long pending = 0;
        std::string unit;
        while (in >> key >> value) {
            if (key == "Dirty:" || key == "Writeback:")
                pending += value;
            std::getline(in, unit);
        }
        return pending;
    }

    // Syncs the file system until little is left to write back (other programs may keep writing), for at most
    // ten seconds.
    bool Settle() const {
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        for (;;) {
            if (fd_ >= 0)
                syncfs(fd_);
            else
                sync();
            if (PendingKiB() < 16 * 1024)
                return true;
            if (Clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    std::string work_;
    std::string out_;
    bool spread_ = false;
    std::vector<std::string> kept_;
    int fd_ = -1;
    int unsettled_ = 0;
};

// How long ext4 without a journal passes over a freed inode when it allocates one: a minute, six while the inode's
// table block is dirty, which it becomes again as soon as a new inode next to it is made. A copy of the small
// files made where another benchmark had just removed its trees measured up to seven times slower, so a
// benchmark leaves a stamp when it has removed its trees, and the next one waits for them to age first.
constexpr auto kFreedInodesAge = std::chrono::seconds(6 * 60 + 5);

void WaitForFreedInodes(const std::string& stamp) {
    struct stat info {};
    if (stat(stamp.c_str(), &info) != 0)
        return;
    const auto freed = std::chrono::system_clock::from_time_t(info.st_mtim.tv_sec);
    const auto until = freed + kFreedInodesAge;
    const auto now = std::chrono::system_clock::now();
    if (now >= until || freed > now)
        return;
    std::printf("waiting %lld s for the inodes the previous benchmark freed to age\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(until - now).count()));
    std::fflush(stdout);
    std::this_thread::sleep_until(until);
}

void StampFreedInodes(const std::string& stamp) {
    std::ofstream(stamp, std::ios::trunc).flush();
    utimensat(AT_FDCWD, stamp.c_str(), nullptr, 0);
}

// The path on drive B: of `relative`, a path inside the work folder ("/small/folder1").
std::u16string OnDrive(const std::string& relative) {
    std::u16string result = u"B:" + Widen(relative);
    std::replace(result.begin(), result.end(), u'/', u'\\');
    return result;
}

// Each side's rounds, in the order of `sides` (the job first).
struct SetTimes {
    std::vector<Side> sides;
    std::vector<std::vector<bench::Times>> rounds;
};

SetTimes Compare(const char* label, Runs& runs, const std::string& work, const std::string& sourceName, int rounds,
                 const std::vector<Side>& sides) {
    SetTimes result{sides, std::vector<std::vector<bench::Times>>(sides.size())};
    const std::string source = work + "/" + sourceName;
    const size_t entries = CountEntries(source);
    for (int round = 0; round < rounds; ++round) {
        // The sides take turns at going first, so that none always meets the page cache another has filled.
        for (size_t i : bench::TurnOrder(sides.size(), round)) {
            const std::string prefix = sides[i] == Side::Job ? "job_" : sides[i] == Side::Cp ? "cp_" : "rsync_";
            const std::string destination = runs.Prepare(prefix + sourceName + "_" + std::to_string(round));
            result.rounds[i].push_back(Run(sides[i], work, source, destination));
            // Untimed, before the next run may remove it: the copy holds what the source holds.
            if (const size_t copied = CountEntries(destination); copied != entries) {
                std::fprintf(stderr, "%s: the copy by %s holds %zu of %zu entries\n", label, NameOf(sides[i]), copied,
                             entries);
                std::exit(1);
            }
        }
        std::printf("%s round %d:", label, round + 1);
        for (size_t i = 0; i < sides.size(); ++i) {
            const bench::Times& t = result.rounds[i].back();
            std::printf("%s %s %.3f s (cpu %.3f s)", i ? "," : "", NameOf(sides[i]), t.wall, t.cpu);
            if (i > 0)
                std::printf(" ratio %.2f", result.rounds[0].back().wall / t.wall);
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    std::printf("%s (%zu entries), %d rounds:", label, entries, rounds);
    for (size_t i = 0; i < sides.size(); ++i)
        std::printf("%s %s %s", i ? ";" : "", NameOf(sides[i]), bench::Describe(result.rounds[i]).c_str());
    std::printf("\n");
    std::fflush(stdout);
    return result;
}

// Copies the system folders in `trees` (colon-separated) into `destination`, each under its own last name, untimed.
bool CopyRealTree(const std::string& trees, const std::string& destination) {
    fs::create_directories(destination);
    size_t from = 0;
    while (from <= trees.size()) {
        const size_t to = std::min(trees.find(':', from), trees.size());
        const std::string tree = trees.substr(from, to - from);
        from = to + 1;
        if (tree.empty())
            continue;
        const std::string name = fs::path(tree).filename().string();
        bool ok = false;
        bench::RunProgram({"cp", "-a", tree, destination + "/" + name}, ok);
        if (!ok) {
            std::fprintf(stderr, "copy_bench: cannot copy %s for the real tree\n", tree.c_str());
            return false;
        }
    }
    return true;
}

void PrintRatios(const char* label, const SetTimes& set) {
    for (size_t i = 1; i < set.sides.size(); ++i) {
        const std::string name = std::string(label) + (set.sides[i] == Side::Rsync ? " vs rsync" : "");
        bench::PrintRatio(name.c_str(), set.rounds[0], set.rounds[i]);
    }
}

const char kUsage[] = "usage: copy_bench [--help] [work folder]\n";

} // namespace

int main(int argc, char** argv) {
    // One job, run by the benchmark in a process of its own: copy_bench --job SOURCE DESTINATION, both paths inside
    // the work folder, relative to it.
    if (argc == 4 && std::string(argv[1]) == "--job")
        return JobProcess(OnDrive(argv[2]), OnDrive(argv[3]));
    std::string work;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::printf("%s"
                        "Copies 20,000 files of 4 KiB, 8 files of 128 MiB and a copy of system folders with a copy\n"
                        "job, cp -a and (the small files) rsync -a, side by side, each in a fresh process, and\n"
                        "prints the medians of the rounds' time ratios with their spread and processor times.\n"
                        "  work folder   where the data sets and copies go (default: a new folder under $TMPDIR or\n"
                        "                /tmp, removed at the end); a folder given is kept, its copies removed\n"
                        "Environment: KOVRA_BENCH_ROUNDS (default 5), KOVRA_BENCH_SETS=small, =large or =real,\n"
                        "KOVRA_BENCH_TREES (default /usr/include:/usr/share/locale).\n"
                        "A run started within six minutes of another's end first waits for the inodes that one\n"
                        "freed to age (ext4 without a journal passes over them).\n",
                        kUsage);
            return 0;
        }
        if (arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "copy_bench: unknown option %s\n%s", arg.c_str(), kUsage);
            return 2;
        }
        if (!work.empty()) {
            std::fprintf(stderr, "copy_bench: one work folder only (%s)\n%s", arg.c_str(), kUsage);
            return 2;
        }
        work = arg;
    }
    std::error_code selfError;
    g_self = fs::read_symlink("/proc/self/exe", selfError).string();
    if (selfError) {
        std::fprintf(stderr, "copy_bench: cannot find its own program: %s\n", selfError.message().c_str());
        return 1;
    }
    bool removeWork = false;
    if (!work.empty()) {
        std::error_code error;
        fs::create_directories(work, error);
        if (error) {
            std::fprintf(stderr, "copy_bench: %s: %s\n", work.c_str(), error.message().c_str());
            return 1;
        }
    } else {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/copy_bench.XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back(0);
        if (!mkdtemp(buffer.data())) {
            std::perror("mkdtemp");
            return 1;
        }
        work = buffer.data();
        removeWork = true;
    }
    work = fs::canonical(work).string();
    const std::string stamp = fs::path(work).parent_path().string() + "/copy_bench.freed";
    WaitForFreedInodes(stamp);
    const int rounds = bench::Rounds(5);

    // A machine folder of the benchmark's own, with drive B: over the work folder; the job's processes inherit it.
    const std::string machine = work + "/machine";
    fs::create_directories(machine);
    std::ofstream(machine + "/drives") << "B=" << work << "\n";
    setenv("WINLAYER_MACHINE", machine.c_str(), 1);

    std::printf("work folder: %s\n", work.c_str());
    std::printf("preparing data sets...\n");
    std::fflush(stdout);
    const std::string sets = std::getenv("KOVRA_BENCH_SETS") ? std::getenv("KOVRA_BENCH_SETS") : "";
    const bool runSmall = sets.empty() || sets == "small";
    const bool runLarge = sets.empty() || sets == "large";
    const bool runReal = sets.empty() || sets == "real";
    const std::string small = work + "/small";
    for (int folder = 0; runSmall && folder < 200; ++folder) {
        std::string dir = small + "/folder" + std::to_string(folder);
        fs::create_directories(dir);
        for (int file = 0; file < 100; ++file)
            WriteData(dir + "/file" + std::to_string(file) + ".dat", 4096, static_cast<unsigned>(folder * 100 + file));
    }
    const std::string large = work + "/large";
    fs::create_directories(large);
    for (int file = 0; runLarge && file < 8; ++file)
        WriteData(large + "/big" + std::to_string(file) + ".bin", size_t(128) << 20, static_cast<unsigned>(file));
    const char* trees = std::getenv("KOVRA_BENCH_TREES");
    if (runReal && !CopyRealTree(trees && *trees ? trees : "/usr/include:/usr/share/locale", work + "/real"))
        return 1;
    Runs runs(work);
    // One untimed run of each side first: it fills the page cache with the source and the programs, so that
    // neither side pays for the first read.
    auto warm = [&](const std::string& source, const std::vector<Side>& sides) {
        for (Side side : sides)
            Run(side, work, work + "/" + source, runs.Prepare(std::string("warm_") + NameOf(side)[0] + "_" + source));
    };
    SetTimes smallSet, largeSet, realSet;
    if (runSmall) {
        runs.BeginSet("small_out", true);
        warm("small", {Side::Cp, Side::Job});
        smallSet = Compare("small files", runs, work, "small", rounds, {Side::Job, Side::Cp, Side::Rsync});
        runs.EndSet();
    }
    if (runLarge) {
        runs.BeginSet("large_out", false);
        warm("large", {Side::Cp, Side::Job});
        largeSet = Compare("large files", runs, work, "large", rounds, {Side::Job, Side::Cp});
        runs.EndSet();
    }
    if (runReal) {
        runs.BeginSet("real_out", true);
        warm("real", {Side::Cp, Side::Job});
        realSet = Compare("real tree", runs, work, "real", rounds, {Side::Job, Side::Cp});
        runs.EndSet();
    }
    // What starting costs each side, in the same rounds: a copy of an empty folder.
    std::vector<bench::Times> jobStart, cpStart;
    fs::create_directories(work + "/empty");
    for (int round = 0; round < rounds; ++round) {
        for (size_t i : bench::TurnOrder(2, round)) {
            const Side side = i == 0 ? Side::Job : Side::Cp;
            const std::string destination = work + "/empty_" + NameOf(side)[0] + std::to_string(round);
            (i == 0 ? jobStart : cpStart).push_back(Run(side, work, work + "/empty", destination));
            fs::remove_all(destination);
        }
    }
    std::printf("start-up (an empty folder): job %s; cp -a %s\n", bench::Describe(jobStart).c_str(),
                bench::Describe(cpStart).c_str());
    if (runs.Unsettled() > 0)
        std::printf("note: before %d runs the write-back did not settle within 10 s (other programs writing)\n",
                    runs.Unsettled());

    if (removeWork) {
        fs::remove_all(work);
    } else {
        for (const char* folder : {"/small_out", "/large_out", "/real_out", "/real"})
            fs::remove_all(work + folder);
    }
    runs.Sync();
    StampFreedInodes(stamp);
    std::printf("load average %.1f\n", bench::LoadAverage());
    if (runSmall)
        PrintRatios("small files", smallSet);
    if (runLarge)
        PrintRatios("large files", largeSet);
    if (runReal)
        PrintRatios("real tree vs cp -a", realSet);
    return 0;
}
