/*
 * Test helpers for the file layer: a UTF-8 to UTF-16 converter, host file reads and writes, drive
 * records, and two fixtures whose lifetimes matter. SpecialFiles makes a FIFO, a socket and, where
 * allowed, device nodes in a folder, then puts one non-blocking inotify watch on them that Opened
 * drains. EndsByItself runs a call that may block on the FIFO and unblocks it from a second thread
 * after a minute. Holder spawns a helper process over two pipes and waits up to twenty seconds for
 * its one-line report. It keeps the pipe into the child open, so the child holds its file until
 * the Holder is destroyed.
 */
#include "platform/fs/fs_test_support.h"

#include "platform/base/strings.h"
#include "platform/fs/paths.h"
#include "platform/testing/child_test.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace fstest {

std::u16string W(const std::string& utf8) {
    return platform::Utf8ToUtf16(utf8);
}

void WriteHost(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    // The stream is checked after the write so that a folder that cannot be written fails the test
    // here, not later at a read; ASSERT_TRUE returns only from this function.
    ASSERT_TRUE(out.good()) << path;
}

std::string ReadHost(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    // A file that cannot be opened gives an empty string, with no error reported.
    s << in.rdbuf();
    return s.str();
}

platform::fs::DriveInfo Letter(WCHAR letter, const std::string& hostRoot, platform::fs::DriveKind kind) {
    platform::fs::DriveInfo info;
    info.letter = letter;
    info.hostRoot = hostRoot;
    info.kind = kind;
    return info;
}

void FsTest::SetUp() {
    // A fatal failure in SetUp skips the test body, so no test runs with some other current
    // folder.
    ASSERT_TRUE(SetCurrentDirectoryW(u"T:\\"));
}

SpecialFiles::SpecialFiles(const std::string& folder) : m_folder(folder) {
    constexpr DWORD kFifo = 0x80000024u, kSocket = 0x80000023u, kChar = 0x80000025u, kBlock = 0x80000026u;
    EXPECT_EQ(mkfifo((folder + "/fifo").c_str(), 0644), 0) << strerror(errno);
    m_files.push_back({"fifo", kFifo});
    // The socket is only bound, never listened on: binding alone creates the socket file, and the
    // descriptor stays open until destruction.
    m_socket = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = folder + "/socket";
    EXPECT_LT(socketPath.size(), sizeof address.sun_path);
    // sun_path must hold the path and its terminating zero; copy leaves the zeroed last byte
    // alone, so the path stays terminated even when it is cut.
    socketPath.copy(address.sun_path, sizeof address.sun_path - 1);
    EXPECT_EQ(bind(m_socket, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << strerror(errno);
    m_files.push_back({"socket", kSocket});
    // Device nodes are optional: a failing mknod, usually for lack of privilege, leaves that kind
    // out of Files() instead of failing the test.
    if (mknod((folder + "/zero").c_str(), S_IFCHR | 0666, makedev(1, 5)) == 0)
        m_files.push_back({"zero", kChar});
    if (mknod((folder + "/block").c_str(), S_IFBLK | 0600, makedev(7, 0)) == 0)
        m_files.push_back({"block", kBlock});
    // The watch is non-blocking so that Opened can drain every queued event and stop when read
    // fails with EAGAIN.
    m_watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // Watches are added only after all files exist, so making the files is never reported as
    // opening them.
    for (const File& f : m_files)
        EXPECT_GE(inotify_add_watch(m_watch, (folder + "/" + f.name).c_str(), IN_OPEN | IN_ACCESS | IN_MODIFY), 0);
}

SpecialFiles::~SpecialFiles() {
    if (m_watch >= 0)
        close(m_watch);
    if (m_socket >= 0)
        close(m_socket);
}

bool SpecialFiles::Opened() {
    alignas(inotify_event) char events[4096];
    bool opened = false;
    ssize_t n;
    // The queue is drained fully, so a later call sees only opens that happen after this one.
    while ((n = read(m_watch, events, sizeof events)) > 0) {
        // A removed file's watch ends (IN_IGNORED): only opens and data count.
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(events + at);
            opened = opened || (e->mask & (IN_OPEN | IN_ACCESS | IN_MODIFY)) != 0;
            // Each record is the fixed header followed by e->len bytes of name, so adding both
            // reaches the next record.
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
    }
    return opened;
}

bool SpecialFiles::EndsByItself(const std::function<void()>& call) {
    std::mutex mutex;
    std::condition_variable done;
    bool ended = false;
    bool rescued = false;
    std::thread rescue([&] {
        std::unique_lock lock(mutex);
        // When `ended` turns true within the minute, the thread returns at once and the call
        // counts as having ended by itself.
        if (done.wait_for(lock, std::chrono::minutes(1), [&] { return ended; }))
            return;
        rescued = true;
        lock.unlock();
        // A reader waiting for a writer, or the other way round, is let through (and then reads the end).
        const std::string fifo = m_folder + "/fifo";
        for (int flags : {O_WRONLY, O_RDONLY}) {
            // A non-blocking write-only open fails with ENXIO when no reader waits, so only an
            // open that meets a waiting peer succeeds; each descriptor is closed at once.
            const int fd = open(fifo.c_str(), flags | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0)
                close(fd);
        }
    });
    call();
    {
        std::lock_guard lock(mutex);
        // `ended` is set under the mutex so that the rescue thread's predicate cannot miss it
        // between its check and its wait.
        ended = true;
    }
    done.notify_all();
    // The join must come before returning, because the thread captures these locals by reference.
    rescue.join();
    return !rescued;
}

Holder::Holder(const std::u16string& windowsPath, DWORD access, DWORD share) {
    int toChild[2];
    int fromChild[2];
    if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard input is toChild's read end and its standard output is fromChild's
    // write end. Both pipes are close-on-exec, so only these dup2 copies reach the child.
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    const std::string path = platform::Utf16ToUtf8(windowsPath);
    const std::string accessText = std::to_string(access);
    const std::string shareText = std::to_string(share);
    // The child gets the Windows path in UTF-8, and access and share as decimal numbers.
    char* argv[] = {const_cast<char*>(FS_TEST_HOLDER), const_cast<char*>(path.c_str()),
                    const_cast<char*>(accessText.c_str()), const_cast<char*>(shareText.c_str()), nullptr};
    pid_t pid;
    int rc = posix_spawn(&pid, FS_TEST_HOLDER, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its copies of the child's ends, so that the child's exit ends fromChild
    // and read sees end of file.
    close(toChild[0]);
    close(fromChild[1]);
    // The write end is kept even when the spawn fails, so the destructor still closes it.
    m_toChild = toChild[1];
    if (rc != 0) {
        close(fromChild[0]);
        return;
    }
    m_pid = pid;
    // Wait for the child's report, with a deadline that fails the test instead of hanging it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string line;
    // Polling in 100 ms steps lets the deadline be checked while the child is silent; a read of 0
    // or an error stops the loop early.
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        struct pollfd p = {fromChild[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        char buf[64];
        ssize_t n = read(fromChild[0], buf, sizeof buf);
        if (n <= 0)
            break;
        line.append(buf, static_cast<size_t>(n));
    }
    close(fromChild[0]);
    // Only the first line is kept; if no newline came in time, find gives npos and whatever
    // partial text arrived is kept whole.
    m_status = line.substr(0, line.find('\n'));
}

Holder::~Holder() {
    if (m_toChild >= 0)
        close(m_toChild); // the child exits when its input ends
    if (m_pid > 0)
        testsupport::WaitForChild(m_pid, std::chrono::seconds(20));
}

} // namespace fstest
