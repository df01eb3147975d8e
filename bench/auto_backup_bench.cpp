// Auto-Backup under a writer, mirrored onto a backup drive by the directory monitor and the Auto-Backup file-action
// handling, in two cases (`auto_backup_bench [bursts|steady]`, both by default):
//
// - bursts: 30,000 changes in bursts (new files in new folders, then rewrites of some of them) below a checked folder
//   of a watched drive. Prints how many changes reached the backup and the delay from each change to its backup
//   copy (p50, p99), found by looking at the backup copies every 20 milliseconds.
// - steady: a tree of 10,000 files and a long stream of mixed operations at a steady rate (files created, changed,
//   renamed and deleted, folders renamed), with the Auto-Backup log kept as the page keeps it (the action thread's
//   lines drained into the log on the page's thread, its list view filled, the file saved at idle time on the log's
//   writer) and holding tens of thousands of entries of the same run before the stream begins. Prints the delay
//   from each operation to its backup (`steady load p99 latency:`), and the page's thread's processor time per
//   operation at the start and at the end of the stream, to show whether it grows with the log.

#include "agents/RegularFileAgent.h"
#include "app/XMLLog.h"
#include "engine/BackManager.h"
#include "engine/CheckTreeCtrl.h"
#include "engine/DirectoryMonitor.h"
#include "engine/ShellTreeCtrl.h"
#include "workflows/FileActionHandler.h"

#include "platform/afx/ListCtrl.h"
#include "platform/afx/ModuleState.h"
#include "platform/afx/Wnd.h"
#include "platform/base/machine.h"
#include "platform/base/module.h"
#include "platform/base/strings.h"
#include "platform/base/thread.h"
#include "platform/fs/paths.h"
#include "platform/ui/message.h"
#include "platform/ui/winuser_constants.h"

#include "bench/measure.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Posted by the action thread when it has log lines for the page's thread, as the page's own message.
constexpr UINT WM_BENCH_LOG_LINES = 0x0400 + 1600;

class CQueryWnd : public CWnd {
public:
    CFileActionHandler* handler = nullptr;
    std::function<void()> drainLog;

protected:
    LRESULT OnQuery(WPARAM wParam, LPARAM lParam) { return handler ? handler->OnQuery(wParam, lParam) : 0; }
    LRESULT OnLogLines(WPARAM, LPARAM) {
        if (drainLog)
            drainLog();
        return 0;
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CQueryWnd, CWnd)
ON_MESSAGE(WM_FILE_ACTION_QUERY, OnQuery)
ON_MESSAGE(WM_BENCH_LOG_LINES, OnLogLines)
END_MESSAGE_MAP()

struct Change {
    std::string source, backup, content;
    Clock::time_point made;
    Clock::time_point seen{};
};

bool BackupHolds(const Change& change) {
    // Plain reads: the look at the backup should take as little from the machine as it can.
    const int fd = open(change.backup.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char text[64];
    const ssize_t n = read(fd, text, sizeof text);
    close(fd);
    return n == static_cast<ssize_t>(change.content.size()) && change.content.compare(0, n, text, n) == 0;
}

// Where the time goes: the filter query (a round trip to the page's thread) and the mirroring of one change.
struct Stage {
    std::atomic<long long> count{0}, nanos{0};
    void Add(Clock::duration d) {
        ++count;
        nanos += std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
    }
    double AverageMs() const { return count ? nanos / 1e6 / count : 0.0; }
};
Stage g_filter, g_action, g_rescan;
// The mirroring split by what changed: [action][0 file, 1 folder].
Stage g_kinds[6][2];
std::atomic<long long> g_accepted{0};

int TimedFilter(LPVOID lpUserData, FILE_ACTION_RECORD* pRecord) {
    const auto start = Clock::now();
    const int r = CFileActionHandler::FilterCallback(lpUserData, pRecord);
    g_filter.Add(Clock::now() - start);
    g_accepted += r != 0;
    return r;
}

void TimedAction(LPVOID lpUserData, FILE_ACTION_RECORD* pRecord) {
    const auto start = Clock::now();
    const bool rescan = pRecord->nAction == FILE_ACTION_FLUSH && !pRecord->strPath.IsEmpty();
    const int action = pRecord->nAction >= 1 && pRecord->nAction <= 5 ? pRecord->nAction : 0;
    const int folder = pRecord->strPath.Right(4) != CString(u".txt");
    CFileActionHandler::ActionCallback(lpUserData, pRecord);
    const auto took = Clock::now() - start;
    (rescan ? g_rescan : g_action).Add(took);
    g_kinds[action][folder].Add(took);
}

// ---- Bursts ---------------------------------------------------------------------------------------------------

// What both cases share: a machine with the watched drive T: (its folder "src" checked in an Auto-Backup tree), the
// backup drive X: and the user's C:, the regular-file agent, the page's window and the handling, and the monitor.
class Rig {
public:
    explicit Rig(CFileActionHandler::Hooks hooks)
        : m_home(m_machine.Scratch("home")), source(m_machine.Scratch("source")), dest(m_machine.Scratch("dest")),
          backupRoot(dest + "/KovraData/user@PC/Disk T/src") {
        for (auto [letter, root] : {std::pair{u'C', m_home}, std::pair{u'T', source}, std::pair{u'X', dest}}) {
            fs::create_directories(root);
            platform::fs::DriveInfo drive;
            drive.letter = letter;
            drive.hostRoot = root;
            platform::fs::SetDrive(drive);
        }
        fs::create_directories(source + "/src");
        fs::create_directories(source + "/other");
        // The writer's folders and their copies are spread over the file system as under the top of a tree of its
        // own: ext4 without a journal passes over the inodes freed in the last minutes (by a run just before this
        // one) when it makes a file in their group, which would measure the previous run rather than this one.
        fs::create_directories(backupRoot);
        for (const std::string& top : {source + "/src", backupRoot}) {
            const int dir = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            int flags = 0;
            if (dir < 0 || ioctl(dir, FS_IOC_GETFLAGS, &flags) != 0 ||
                (flags |= FS_TOPDIR_FL, ioctl(dir, FS_IOC_SETFLAGS, &flags) != 0))
                std::fprintf(stderr, "note: %s could not be marked as a top of trees (%s)\n", top.c_str(),
                             std::strerror(errno));
            if (dir >= 0)
                close(dir);
        }
        m_manager.Create();
        m_manager.AddAgent(&m_agent);
        window.CreateEx(0, nullptr, u"page", WS_OVERLAPPEDWINDOW, 0, 0, 400, 600, nullptr, nullptr);
        m_tree.Create(WS_CHILD | WS_VISIBLE | TVS_CHECKBOXES, RECT{0, 0, 380, 580}, &window, 1201);
        m_tree.InitTree(603, 130, 700, 1200, kTreeMonitor, FALSE);
        m_manager.FillMonitorTree(&m_tree);
        m_tree.SendMessage(WM_TREE_EXPAND_ROOT);
        HTREEITEM hSrc = nullptr;
        for (HTREEITEM h = m_tree.GetChildItem(m_tree.GetRootItem()); h && !hSrc; h = m_tree.GetNextSiblingItem(h)) {
            if (m_tree.GetItemText(h) != CString(u"Local Disk (T:)"))
                continue;
            m_tree.SelectItem(h);
            m_tree.SendMessage(WM_KEYDOWN, VK_RIGHT, 0);
            for (HTREEITEM c = m_tree.GetChildItem(h); c; c = m_tree.GetNextSiblingItem(c))
                if (m_tree.GetItemText(c) == CString(u"src"))
                    hSrc = c;
        }
        if (!hSrc) {
            std::fprintf(stderr, "the source folder is not in the tree\n");
            return;
        }
        m_tree.CheckBranch(hSrc, kStateChecked);
        hooks.destinationDrive = [] { return CString(u"X:"); };
        m_handler = std::make_unique<CFileActionHandler>(&m_tree, u"user@PC", std::move(hooks));
        m_handler->SetWindow(window.m_hWnd);
        window.handler = m_handler.get();
        m_ready = true;
    }
    ~Rig() {
        m_tree.DestroyWindow();
        window.DestroyWindow();
        m_manager.RemoveAllAgents();
    }

    // Starts the monitor on T:; false when the rig or the monitor could not be set up.
    bool Start() {
        m_monitor.SetDrives(1u << ('T' - 'A'));
        if (!m_ready || m_monitor.StartMonitor(&TimedFilter, &TimedAction, m_handler.get()) != 0) {
            std::fprintf(stderr, "the monitor did not start\n");
            return false;
        }
        return true;
    }
    void Stop() {
        m_monitor.StopMonitor();
        m_handler->Finish();
    }

private:
    platform::machine::ScopedTestMachine m_machine;
    std::string m_home;

public:
    const std::string source, dest, backupRoot;
    CQueryWnd window;

private:
    CBackManager m_manager;
    CRegularFileAgent m_agent;
    CShellTreeCtrl m_tree;
    std::unique_ptr<CFileActionHandler> m_handler;
    CDirectoryMonitor m_monitor;
    bool m_ready = false;
};

// Serves the page's thread until `settled`, as the program's message loop does: it sleeps until a message comes and
// does the idle work after each round, so that the page thread's processor time that the steady case reports is the
// page's own. (The tests' PumpUntil polls every millisecond on the host clock and gives up at a deadline; here
// neither would be the program's loop.)
void RunMessageLoopUntil(const std::atomic<bool>& settled, const std::function<void()>& idle = {}) {
    while (!settled) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&msg);
        if (idle)
            idle();
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
    }
}

int RunBursts() {
    constexpr int kFolders = 30;
    constexpr int kFilesPerFolder = 800;
    constexpr int kRewrites = 30000 - kFolders * kFilesPerFolder;
    Rig rig({});
    if (!rig.Start())
        return 1;
    const std::string& source = rig.source;
    const std::string& backupRoot = rig.backupRoot;

    const DWORD mainThread = GetCurrentThreadId();
    std::vector<Change> changes, made; // the checker's, and the writer's not handed over yet
    changes.reserve(30000);
    std::mutex lock;
    std::atomic<bool> written{false};
    std::thread writer([&] {
        const auto begin = Clock::now();
        auto write = [&](const std::string& relative, const std::string& content) {
            Change change{source + "/src/" + relative, backupRoot + "/" + relative, content, Clock::now()};
            std::ofstream(change.source, std::ios::binary) << content;
            change.made = Clock::now();
            std::lock_guard guard(lock);
            made.push_back(std::move(change));
        };
        for (int f = 0; f < kFolders; ++f) {
            const std::string folder = "burst" + std::to_string(f);
            fs::create_directories(source + "/src/" + folder);
            for (int i = 0; i < kFilesPerFolder; ++i)
                write(folder + "/file" + std::to_string(i) + ".txt", "first " + std::to_string(i));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        for (int i = 0; i < kRewrites; ++i)
            write("burst" + std::to_string(i % kFolders) + "/file" + std::to_string(i / kFolders) + ".txt",
                  "second " + std::to_string(i));
        written = true;
        std::fprintf(stderr, "writer done after %.0f ms\n",
                     std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
    });

    // A thread of its own looks at the backup copies, so that this thread answers the monitor's queries as the
    // page's thread does: at once. A pass looks at the changes still open in the order they were made and ends
    // after a run of copies not there yet (they come in about that order), so a pass costs little however far
    // the mirror is behind. A version overwritten before its copy was seen counts as mirrored with the first
    // copy seen of a newer one.
    std::atomic<bool> settled{false};
    std::thread checker([&] {
        const auto deadline = Clock::now() + std::chrono::minutes(3);
        size_t firstOpen = 0;
        std::map<std::string, std::vector<size_t>> unseen; // source -> changes not seen yet, oldest first
        size_t known = 0;
        while (Clock::now() < deadline) {
            bool done = false;
            {
                // The writer only waits for the hand-over, never for a look at the backup.
                const bool all = written;
                {
                    std::lock_guard guard(lock);
                    std::move(made.begin(), made.end(), std::back_inserter(changes));
                    made.clear();
                }
                for (; known < changes.size(); ++known)
                    unseen[changes[known].source].push_back(known);
                int misses = 0, olderMisses = 0;
                for (size_t i = firstOpen; i < changes.size() && misses < 256; ++i) {
                    Change& change = changes[i];
                    if (change.seen != Clock::time_point{})
                        continue;
                    // An older version may already be overwritten: it is looked for within a budget of its own,
                    // so that versions never to be seen do not hold up the newest ones.
                    const bool older = unseen[change.source].back() != i;
                    if (older && olderMisses >= 256)
                        continue;
                    if (!BackupHolds(change)) {
                        ++(older ? olderMisses : misses);
                        continue;
                    }
                    // This version and every older one of the same file not seen yet, as seen now.
                    const auto now = Clock::now();
                    auto& open = unseen[change.source];
                    for (size_t j : open)
                        if (j <= i)
                            changes[j].seen = now;
                    std::erase_if(open, [&](size_t j) { return j <= i; });
                }
                while (firstOpen < changes.size() && changes[firstOpen].seen != Clock::time_point{})
                    ++firstOpen;
                done = all && firstOpen == changes.size();
            }
            if (done)
                break;
            // Often enough for the lag's resolution, seldom enough to leave the machine to what it measures.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        settled = true;
        PostThreadMessageW(mainThread, WM_NULL, 0, 0);
    });
    RunMessageLoopUntil(settled);
    checker.join();
    writer.join();
    rig.Stop();

    // What never reached the backup, for a look.
    int shown = 0;
    for (const Change& change : changes)
        if (change.seen == Clock::time_point{} && shown++ < 10) {
            std::ifstream in(change.backup, std::ios::binary);
            const std::string held((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            std::fprintf(stderr, "not mirrored: %s (\"%s\", the backup %s \"%s\")\n", change.source.c_str(),
                         change.content.c_str(), in ? "holds" : "lacks it", held.c_str());
        }
    // The lags of all changes, and of the bursts of new files and the rewrites apart.
    std::vector<double> lags, phase[2];
    for (size_t i = 0; i < changes.size(); ++i) {
        const Change& change = changes[i];
        if (change.seen == Clock::time_point{})
            continue;
        const double lag =
            std::chrono::duration<double, std::milli>(std::max(change.seen, change.made) - change.made).count();
        lags.push_back(lag);
        phase[i >= size_t(kFolders) * kFilesPerFolder].push_back(lag);
    }
    std::sort(lags.begin(), lags.end());
    for (auto& p : phase)
        std::sort(p.begin(), p.end());
    auto p99 = [](const std::vector<double>& v) {
        return v.empty() ? 0.0 : v[std::min(v.size() - 1, v.size() * 99 / 100)];
    };
    std::fprintf(stderr, "new files p99 %.0f ms, rewrites p99 %.0f ms\n", p99(phase[0]), p99(phase[1]));
    std::fprintf(stderr,
                 "filter queries %lld (%lld accepted), %.3f ms each; actions %lld, %.3f ms each; rescans %lld, %.0f ms "
                 "each\n",
                 g_filter.count.load(), g_accepted.load(), g_filter.AverageMs(), g_action.count.load(),
                 g_action.AverageMs(), g_rescan.count.load(), g_rescan.AverageMs());
    for (int a = 0; a < 6; ++a)
        for (int f = 0; f < 2; ++f)
            if (g_kinds[a][f].count)
                std::fprintf(stderr, "  action %d %s: %lld, %.3f ms each\n", a, f ? "folder" : "file",
                             g_kinds[a][f].count.load(), g_kinds[a][f].AverageMs());
    auto at = [&](double q) { return lags.empty() ? 0.0 : lags[std::min(lags.size() - 1, size_t(q * lags.size()))]; };
    std::printf("auto-backup mirrored: %zu of %zu changes, lag p50 %.0f ms, p99 %.0f ms\n", lags.size(), changes.size(),
                at(0.50), at(0.99));
    return 0;
}

// ---- Steady load ----------------------------------------------------------------------------------------------

// The Auto-Backup log as the page keeps it: the action thread queues its lines and posts once, the page's thread
// drains them into the log, which fills its list view, and at idle time hands the saving to the log's writer.
class PageLog {
public:
    PageLog(CQueryWnd& window, const CString& path) : m_window(window) {
        m_log.Init(path + u"\\ExpertMonitor.log", path + u"\\~ExpertMonitor.log", 50000, FALSE);
        m_list.Create(WS_CHILD | WS_VISIBLE | LVS_REPORT, RECT{0, 0, 380, 200}, &window, 1202);
        m_log.AttachStandardListCtrl(&m_list);
        window.drainLog = [this] { Drain(); };
    }
    ~PageLog() {
        m_window.drainLog = nullptr;
        Drain();
        m_log.Save(0);
        m_log.DetachListCtrl();
        m_list.DestroyWindow();
    }
    // The action thread's side.
    void Queue(int nType, const CString& strText, LPCTSTR lpszFile, int nLine) {
        bool post = false;
        {
            std::lock_guard guard(m_lock);
            m_lines.push_back(Line{nType, strText, lpszFile ? CString(lpszFile) : CString(), nLine});
            if (!m_posted)
                post = m_posted = true;
        }
        if (post)
            PostMessageW(m_window.m_hWnd, WM_BENCH_LOG_LINES, 0, 0);
    }
    // The page's thread's side: the lines into the log, and at idle time the save on the writer.
    void Drain() {
        std::vector<Line> lines;
        {
            std::lock_guard guard(m_lock);
            lines.swap(m_lines);
            m_posted = false;
        }
        for (const Line& line : lines)
            m_log.AddItem(line.text, line.file, line.line, line.type);
    }
    void Idle() {
        Drain();
        m_log.SaveInBackground();
    }
    int ListItems() { return m_list.GetItemCount(); }

private:
    struct Line {
        int type;
        CString text, file;
        int line;
    };
    CQueryWnd& m_window;
    CXMLLog m_log;
    CListCtrl m_list;
    std::mutex m_lock;
    std::vector<Line> m_lines;
    bool m_posted = false;
};

// One operation of the stream and what its backup shows once it is mirrored.
struct Operation {
    enum Kind { Create, Change, RenameFile, Delete, RenameFolder } kind;
    std::string backup;    // the backup copy's path (the new one of a rename)
    std::string oldBackup; // a rename's old path, gone once it is mirrored
    std::string content;   // what a file's copy holds
    Clock::time_point made{}, seen{};
};
constexpr const char* kKindNames[] = {"create", "change", "rename file", "delete", "rename folder"};

Operation MakeOperation(Operation::Kind kind, std::string backup, std::string oldBackup = {},
                        std::string content = {}) {
    Operation op;
    op.kind = kind;
    op.backup = std::move(backup);
    op.oldBackup = std::move(oldBackup);
    op.content = std::move(content);
    return op;
}

bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

bool IsMirrored(const Operation& op) {
    switch (op.kind) {
    case Operation::Delete:
        return !Exists(op.backup);
    case Operation::RenameFolder: {
        struct stat st;
        return lstat(op.backup.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && !Exists(op.oldBackup);
    }
    case Operation::RenameFile:
        if (Exists(op.oldBackup))
            return false;
        [[fallthrough]];
    default: {
        const int fd = open(op.backup.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        char text[64];
        const ssize_t n = read(fd, text, sizeof text);
        close(fd);
        return n == static_cast<ssize_t>(op.content.size()) && op.content.compare(0, n, text, n) == 0;
    }
    }
}

// The processor time a thread has used so far, read from another thread.
double ThreadCpu(pthread_t thread) {
    clockid_t clock;
    return pthread_getcpuclockid(thread, &clock) == 0 ? bench::ClockSeconds(clock) : 0;
}

int RunSteadyLoad() {
    // The tree: 400 folders of 20 files whose files the stream creates, changes, renames and deletes, and 100 of 20
    // files that it renames whole. A file or folder is touched again only after a rest, so that each operation's
    // backup can be told apart from the next one's.
    constexpr int kFileFolders = 400, kRenameFolders = 100, kFilesPerFolder = 20;
    constexpr auto kRest = std::chrono::seconds(30);
    const int rate = std::getenv("KOVRA_BENCH_RATE") ? std::max(1, std::atoi(std::getenv("KOVRA_BENCH_RATE"))) : 25;
    const int seconds =
        std::getenv("KOVRA_BENCH_SECONDS") ? std::max(10, std::atoi(std::getenv("KOVRA_BENCH_SECONDS"))) : 240;
    constexpr int kLoggedBefore = 40000;
    constexpr int kSegments = 10;

    PageLog* log = nullptr;
    CFileActionHandler::Hooks hooks;
    hooks.log = [&log](int nType, const CString& strText, LPCTSTR lpszFile, int nLine) {
        log->Queue(nType, strText, lpszFile, nLine);
    };
    Rig rig(std::move(hooks));
    // The program's texts, when the benchmarks' build has them beside this program, so that the log holds the
    // lines the program writes.
    const std::string exeFolder = fs::read_symlink("/proc/self/exe").parent_path().string();
    platform::fs::DriveInfo bin;
    bin.letter = u'B';
    bin.hostRoot = exeFolder;
    platform::fs::SetDrive(bin);
    HMODULE resources = LoadLibraryW(u"B:\\kovra_resources\\kovra.dll");
    if (resources)
        AfxSetResourceHandle(resources);
    else
        std::fprintf(stderr, "note: no kovra_resources/kovra.dll beside the benchmark: the log lines are empty\n");
    const std::string config = rig.dest + "/config";
    fs::create_directories(config);
    PageLog pageLog(rig.window, u"X:\\config");
    log = &pageLog;

    // The tree and its backup copy, as a synchronisation leaves them.
    struct File {
        std::string name;
        Clock::time_point touched{};
    };
    struct Folder {
        std::string name;
        std::vector<File> files;
        Clock::time_point touched{};
    };
    std::vector<Folder> fileFolders(kFileFolders), renameFolders(kRenameFolders);
    for (int f = 0; f < kFileFolders + kRenameFolders; ++f) {
        Folder& folder = f < kFileFolders ? fileFolders[f] : renameFolders[f - kFileFolders];
        folder.name = (f < kFileFolders ? "folder " : "moving ") + std::to_string(f);
        fs::create_directories(rig.source + "/src/" + folder.name);
        for (int i = 0; i < kFilesPerFolder; ++i) {
            folder.files.push_back({"file " + std::to_string(i) + ".txt"});
            std::ofstream(rig.source + "/src/" + folder.name + "/" + folder.files.back().name) << "initial " << i;
        }
    }
    if (std::system(("cp -a '" + rig.source + "/src/.' '" + rig.backupRoot + "/'").c_str()) != 0) {
        std::fprintf(stderr, "the backup copy of the tree could not be made\n");
        return 1;
    }
    if (!rig.Start())
        return 1;
    // Tens of thousands of entries of the same run, as hours of such a stream leave them.
    const pthread_t pageThread = pthread_self();
    std::atomic<bool> settled{false};
    std::thread earlier([&] {
        for (int i = 0; i < kLoggedBefore; ++i)
            pageLog.Queue(1,
                          CString(platform::Utf8ToUtf16("Succeeded to backup file T:\\src\\folder " +
                                                        std::to_string(i % kFileFolders) + "\\earlier " +
                                                        std::to_string(i) + ".txt")
                                      .c_str()),
                          u"FileActionHandler.cpp", 100 + i % 500);
        settled = true;
    });
    RunMessageLoopUntil(settled, [&] { pageLog.Idle(); });
    earlier.join();
    settled = false;

    std::vector<Operation> operations, made; // the checker's, and the writer's not handed over yet
    std::mutex lock;
    std::atomic<bool> written{false};
    struct Sample {
        size_t operations;
        double pageCpu, processCpu;
        Clock::time_point at;
    };
    std::vector<Sample> samples;
    const size_t total = static_cast<size_t>(rate) * static_cast<size_t>(seconds);
    std::thread writer([&] {
        std::mt19937 random(12345);
        auto pick = [&](std::vector<Folder>& folders, auto&& usable) -> Folder* {
            for (int tries = 0; tries < 50; ++tries) {
                Folder& folder = folders[std::uniform_int_distribution<size_t>(0, folders.size() - 1)(random)];
                if (usable(folder))
                    return &folder;
            }
            return nullptr;
        };
        const auto begin = Clock::now();
        for (size_t n = 0; n < total; ++n) {
            if (n % (total / kSegments) == 0)
                samples.push_back({n, ThreadCpu(pageThread), bench::ProcessCpu(), Clock::now()});
            std::this_thread::sleep_until(begin + std::chrono::microseconds(1000000 * n / rate));
            const auto now = Clock::now();
            const auto rested = [&](Clock::time_point touched) { return now - touched >= kRest; };
            Operation op{};
            const std::string tag = std::to_string(n);
            int roll = std::uniform_int_distribution<int>(0, 99)(random);
            Folder* folder = roll >= 90 ? pick(renameFolders, [&](Folder& f) { return rested(f.touched); }) : nullptr;
            if (roll >= 90 && !folder)
                roll = 30; // no folder has rested: a change instead
            if (folder) {
                const std::string name = "moved " + tag;
                op = MakeOperation(Operation::RenameFolder, rig.backupRoot + "/" + name,
                                   rig.backupRoot + "/" + folder->name);
                fs::rename(rig.source + "/src/" + folder->name, rig.source + "/src/" + name);
                folder->name = name;
                folder->touched = now;
            } else {
                Folder* in = pick(fileFolders, [](Folder& f) { return !f.files.empty(); });
                if (!in)
                    continue;
                const std::string dir = "/" + in->name + "/";
                if (roll < 25) {
                    const std::string name = "new " + tag + ".txt";
                    op = MakeOperation(Operation::Create, rig.backupRoot + dir + name, {}, "created " + tag);
                    std::ofstream(rig.source + "/src" + dir + name, std::ios::binary) << op.content;
                    in->files.push_back({name, now});
                } else {
                    File* file = nullptr;
                    for (int tries = 0; tries < 50 && !file; ++tries) {
                        File& f = in->files[std::uniform_int_distribution<size_t>(0, in->files.size() - 1)(random)];
                        if (rested(f.touched))
                            file = &f;
                    }
                    if (!file)
                        continue;
                    if (roll < 60) {
                        op = MakeOperation(Operation::Change, rig.backupRoot + dir + file->name, {}, "changed " + tag);
                        std::ofstream(rig.source + "/src" + dir + file->name, std::ios::binary) << op.content;
                    } else if (roll < 75) {
                        const std::string name = "renamed " + tag + ".txt";
                        std::ifstream reader(rig.source + "/src" + dir + file->name, std::ios::binary);
                        const std::string content((std::istreambuf_iterator<char>(reader)),
                                                  std::istreambuf_iterator<char>());
                        op = MakeOperation(Operation::RenameFile, rig.backupRoot + dir + name,
                                           rig.backupRoot + dir + file->name, content);
                        fs::rename(rig.source + "/src" + dir + file->name, rig.source + "/src" + dir + name);
                        file->name = name;
                    } else {
                        op = MakeOperation(Operation::Delete, rig.backupRoot + dir + file->name);
                        fs::remove(rig.source + "/src" + dir + file->name);
                        std::erase_if(in->files, [&](const File& f) { return &f == file; });
                        file = nullptr;
                    }
                    if (file)
                        file->touched = now;
                }
            }
            op.made = Clock::now();
            std::lock_guard guard(lock);
            made.push_back(std::move(op));
        }
        samples.push_back({total, ThreadCpu(pageThread), bench::ProcessCpu(), Clock::now()});
        written = true;
    });

    // The checker looks at the backup every 20 milliseconds, over the operations still open in the order they were
    // made, ending a pass after a run of operations not mirrored yet.
    std::thread checker([&] {
        const auto deadline = Clock::now() + std::chrono::seconds(seconds) + std::chrono::minutes(3);
        size_t firstOpen = 0;
        while (Clock::now() < deadline) {
            const bool all = written;
            {
                std::lock_guard guard(lock);
                std::move(made.begin(), made.end(), std::back_inserter(operations));
                made.clear();
            }
            int misses = 0;
            for (size_t i = firstOpen; i < operations.size() && misses < 256; ++i) {
                if (operations[i].seen != Clock::time_point{})
                    continue;
                if (IsMirrored(operations[i]))
                    operations[i].seen = Clock::now();
                else
                    ++misses;
            }
            while (firstOpen < operations.size() && operations[firstOpen].seen != Clock::time_point{})
                ++firstOpen;
            if (all && firstOpen == operations.size())
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        settled = true;
        PostMessageW(rig.window.m_hWnd, WM_NULL, 0, 0);
    });
    const double processStart = bench::ProcessCpu();
    const auto wallStart = Clock::now();
    RunMessageLoopUntil(settled, [&] { pageLog.Idle(); });
    checker.join();
    writer.join();
    rig.Stop();
    const double wall = std::chrono::duration<double>(Clock::now() - wallStart).count();
    const double process = bench::ProcessCpu() - processStart;

    // What never reached the backup, for a look, with the operations next to it in its folder.
    int shown = 0;
    for (size_t i = 0; i < operations.size(); ++i) {
        const Operation& op = operations[i];
        if (op.seen != Clock::time_point{} || shown++ >= 10)
            continue;
        const std::string folder = op.backup.substr(0, op.backup.rfind('/') + 1);
        for (size_t j = i > 200 ? i - 200 : 0; j < std::min(operations.size(), i + 200); ++j)
            if (j != i && (operations[j].backup.starts_with(folder) || operations[j].oldBackup.starts_with(folder)))
                std::fprintf(stderr, "  near it (%+d): %s %s%s%s\n", static_cast<int>(j) - static_cast<int>(i),
                             kKindNames[operations[j].kind], operations[j].backup.c_str(),
                             operations[j].oldBackup.empty() ? "" : " from ", operations[j].oldBackup.c_str());
        std::ifstream in(op.backup, std::ios::binary);
        const std::string held((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::fprintf(stderr, "not mirrored: %s %s%s%s (\"%s\", the backup %s \"%s\")\n", kKindNames[op.kind],
                     op.backup.c_str(), op.oldBackup.empty() ? "" : " from ", op.oldBackup.c_str(), op.content.c_str(),
                     in ? "holds" : "lacks it", held.c_str());
    }
    std::vector<double> lags, byKind[5];
    for (const Operation& op : operations) {
        if (op.seen == Clock::time_point{})
            continue;
        const double lag = std::chrono::duration<double, std::milli>(std::max(op.seen, op.made) - op.made).count();
        lags.push_back(lag);
        byKind[op.kind].push_back(lag);
    }
    auto quantile = [](std::vector<double> v, double q) {
        if (v.empty())
            return 0.0;
        std::sort(v.begin(), v.end());
        return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
    };
    for (int k = 0; k < 5; ++k)
        std::fprintf(stderr, "  %s: %zu, p50 %.0f ms, p99 %.0f ms\n", kKindNames[k], byKind[k].size(),
                     quantile(byKind[k], 0.5), quantile(byKind[k], 0.99));
    // The page's thread's processor time per operation, segment by segment of the stream.
    std::vector<double> perOperation;
    for (size_t i = 1; i < samples.size(); ++i) {
        const size_t count = samples[i].operations - samples[i - 1].operations;
        if (count)
            perOperation.push_back((samples[i].pageCpu - samples[i - 1].pageCpu) / static_cast<double>(count) * 1e6);
    }
    const bench::Spread spread = bench::SpreadOf(perOperation);
    std::error_code error;
    const auto logBytes = fs::file_size(config + "/ExpertMonitor.log", error);
    std::fprintf(stderr, "log: %d entries listed, file %.1f MB; load average %.1f\n", pageLog.ListItems(),
                 error ? 0.0 : static_cast<double>(logBytes) / 1e6, bench::LoadAverage());
    std::printf("steady load p99 latency: %.0f ms (p50 %.0f ms; %zu of %zu operations mirrored at %d a second over "
                "%d s, %d entries logged before)\n",
                quantile(lags, 0.99), quantile(lags, 0.5), lags.size(), operations.size(), rate, seconds,
                kLoggedBefore);
    std::printf("steady load page thread cpu per operation: start %.0f us, end %.0f us (segments of %zu: median %.0f, "
                "%.0f to %.0f); wall %.1f s, process cpu %.1f s\n",
                perOperation.empty() ? 0.0 : perOperation.front(), perOperation.empty() ? 0.0 : perOperation.back(),
                total / kSegments, spread.median, spread.low, spread.high, wall, process);
    if (resources)
        FreeLibrary(resources);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string which = argc > 1 ? argv[1] : "all";
    if (which != "all" && which != "bursts" && which != "steady") {
        std::fprintf(stderr, "usage: auto_backup_bench [bursts|steady]\n");
        return 2;
    }
    int result = 0;
    if (which != "steady")
        result |= RunBursts();
    if (which != "bursts")
        result |= RunSteadyLoad();
    return result;
}
