/*
 * Starts a private smbd for a test and later stops it together with everything it spawned. Start
 * checks the tools, root and a free loopback port 445. It then writes a config and a user map
 * under a fresh temporary folder and adds the password with smbpasswd. Finally it launches smbd
 * under unshare in a new process namespace and a new process group, polling the port until it
 * answers. The destructor relies on the group id and namespace Start recorded: it signals the
 * group, reaps unshare, waits for the namespace to empty and deletes the folder.
 */
#include "platform/testing/samba_server.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace testsupport {
namespace {

constexpr const char* kSmbd = "/usr/sbin/smbd";
constexpr const char* kUnshare = "/usr/bin/unshare";
constexpr const char* kSmbPasswd = "/usr/bin/smbpasswd";

// The process namespace of a process ("pid:[...]"), or "" when it cannot be read.
std::string PidNamespaceOf(pid_t pid) {
    // On error read_symlink fills `error` and returns an empty path, which becomes "".
    std::error_code error;
    return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/ns/pid", error).string();
}

// Whether a process of that namespace is still there.
bool NamespaceHasProcesses(const std::string& space) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename();
        // Only all-digit names under /proc are processes; one that exits mid-scan just reads as
        // "".
        if (name.find_first_not_of("0123456789") == std::string::npos && PidNamespaceOf(std::stoi(name)) == space)
            return true;
    }
    return false;
}

bool Answers() {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(445);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(s);
    return connected;
}

} // namespace

SambaServer::SambaServer(std::vector<Share> shares, std::string user, std::string password) {
    m_ready = Start(shares, user, password);
}

bool SambaServer::Start(const std::vector<Share>& shares, const std::string& user, const std::string& password) {
    if (access(kSmbd, X_OK) != 0) {
        m_why = "smbd is not installed (bash scripts/setup installs samba)";
        return false;
    }
    if (access(kUnshare, X_OK) != 0) {
        m_why = "unshare (util-linux) is not installed";
        return false;
    }
    if (getuid() != 0) {
        m_why = "smbd serves port 445 and its users only when it runs as root";
        return false;
    }
    if (Answers()) {
        m_why = "something already answers on 127.0.0.1:445 here: enter a network namespace of the test's own first";
        return false;
    }
    // The server's sockets and databases want short paths.
    char folder[] = "/tmp/kovra-smbd-XXXXXX";
    // mkdtemp replaces the six Xs in place and creates the folder with mode 0700.
    if (!mkdtemp(folder)) {
        m_why = std::string("no temporary folder: ") + std::strerror(errno);
        return false;
    }
    m_folder = folder;
    for (const char* sub : {"private", "lock", "state", "cache", "pid", "ncalrpc", "binddns", "log"})
        std::filesystem::create_directories(m_folder + "/" + sub);
    const passwd* pw = getpwuid(getuid());
    // Falls back to "root" without a passwd entry. This account owns share files through force
    // user and is the one smbpasswd adds.
    const std::string unixUser = pw && pw->pw_name ? pw->pw_name : "root";
    {
        std::ofstream map(m_folder + "/users.map");
        // A username map line reads "unix = smb name", so logging on as `user` maps to the Unix
        // account whose password is set below.
        map << unixUser << " = " << user << "\n";
    }
    {
        std::ofstream conf(m_folder + "/smb.conf");
        // Serves only loopback without NetBIOS and keeps every database under m_folder. With map
        // to guest never and restrict anonymous = 2, only the mapped user can log on.
        conf << "[global]\n"
                "  server role = standalone server\n"
                "  workgroup = WORKGROUP\n"
                "  interfaces = 127.0.0.1\n"
                "  bind interfaces only = yes\n"
                "  smb ports = 445\n"
                "  disable netbios = yes\n"
                "  passdb backend = tdbsam:"
             << m_folder << "/private/passdb.tdb\n"
             << "  private dir = " << m_folder << "/private\n"
             << "  lock directory = " << m_folder << "/lock\n"
             << "  state directory = " << m_folder << "/state\n"
             << "  cache directory = " << m_folder << "/cache\n"
             << "  pid directory = " << m_folder << "/pid\n"
             << "  ncalrpc dir = " << m_folder << "/ncalrpc\n"
             << "  binddns dir = " << m_folder << "/binddns\n"
             << "  log file = " << m_folder << "/log/%m.log\n"
             << "  username map = " << m_folder << "/users.map\n"
             << "  load printers = no\n"
                "  printing = bsd\n"
                "  printcap name = /dev/null\n"
                "  disable spoolss = yes\n"
                "  map to guest = never\n"
                "  restrict anonymous = 2\n";
        for (const Share& s : shares)
            conf << "[" << s.name << "]\n"
                 << "  path = " << s.folder << "\n"
                 << "  read only = " << (s.readOnly ? "yes" : "no") << "\n"
                 << "  force user = " << unixUser << "\n";
    }
    const std::string conf = m_folder + "/smb.conf";

    // The user's password, through smbpasswd's standard input.
    {
        int input[2];
        if (pipe2(input, O_CLOEXEC) != 0)
            return m_why = "no pipe", false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // dup2 onto descriptor 0 drops O_CLOEXEC for that copy only. smbpasswd reads the pipe,
        // while its inherited write end closes at exec and cannot hold its own input open.
        posix_spawn_file_actions_adddup2(&actions, input[0], 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, (m_folder + "/log/smbpasswd.log").c_str(), O_WRONLY | O_CREAT,
                                         0600);
        const char* argv[] = {kSmbPasswd, "-c", conf.c_str(), "-s", "-a", unixUser.c_str(), nullptr};
        pid_t pid = -1;
        const int spawned = posix_spawn(&pid, kSmbPasswd, &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(input[0]);
        // With -s smbpasswd reads the new password from standard input twice, entry and
        // confirmation.
        const std::string twice = password + "\n" + password + "\n";
        if (spawned == 0 && write(input[1], twice.data(), twice.size()) < 0)
            m_why = "smbpasswd did not read the password";
        // Closing the write end gives smbpasswd end of input; a failed write shows up in its exit
        // status below.
        close(input[1]);
        int status = 0;
        if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            m_why = "smbpasswd could not add the user";
            return false;
        }
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (m_folder + "/log/smbd.out").c_str(), O_WRONLY | O_CREAT, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The server forks a process per client and starts RPC daemons, which leave its process group and session.
    // It runs as the first process of a process namespace of its own: when it ends, the system ends every process
    // of that namespace, whatever they forked. unshare stays in between and takes the server with it when it is
    // ended; the process group holds both.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 makes the child lead a new group whose id is its pid, so m_group names both unshare
    // and the group.
    posix_spawnattr_setpgroup(&attributes, 0);
    const std::string confOption = "--configfile=" + conf;
    // --kill-child has unshare kill smbd when unshare dies; --no-process-group keeps smbd in
    // unshare's group so the destructor's group signals reach it.
    const char* argv[] = {
        kUnshare,           "--pid",          "--kill-child", "--",   kSmbd, "--foreground", "--no-process-group",
        confOption.c_str(), "--debug-stdout", "-d1",          nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, kUnshare, &actions, &attributes, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        m_why = std::string("smbd does not start: ") + std::strerror(spawned);
        return false;
    }
    // Set before waiting, so the destructor also stops a server that never answered or failed a
    // later check.
    m_group = pid;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!Answers()) {
        int status = 0;
        // unshare has ended and been reaped here, so smbd failed; there is no group left to
        // signal.
        if (waitpid(pid, &status, WNOHANG) == pid) {
            m_group = -1;
            m_why = "smbd ended at once (see " + m_folder + "/log/smbd.out)";
            return false;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            m_why = "smbd does not answer on 127.0.0.1:445 within 30 s";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The server's namespace, by the process unshare started: the stop waits until it is empty.
    std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    pid_t server = -1;
    if (children >> server)
        m_namespace = PidNamespaceOf(server);
    if (m_namespace.empty() || m_namespace == PidNamespaceOf(getpid())) {
        m_why = "smbd does not run in a process namespace of its own";
        return false;
    }
    return true;
}

SambaServer::~SambaServer() {
    if (m_group > 0) {
        // A negative pid signals the whole group: unshare and every process still in it.
        kill(-m_group, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        int status = 0;
        bool ended = false;
        while (!(ended = waitpid(m_group, &status, WNOHANG) == m_group) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // What is left of the group (a client's process, a helper) goes too.
        kill(-m_group, SIGKILL);
        // After the 10 s ran out, a blocking wait reaps unshare, which the SIGKILL has ended.
        if (!ended)
            waitpid(m_group, &status, 0);
        // The system ends the namespace's processes once its first one has gone; that takes a moment.
        const auto gone = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Capped at 10 s; an empty m_namespace, from a failed start, skips the wait.
        while (!m_namespace.empty() && NamespaceHasProcesses(m_namespace) && std::chrono::steady_clock::now() < gone)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!m_folder.empty()) {
        std::error_code ignored;
        // Errors are collected rather than thrown, so the destructor never throws over a partly
        // removed folder.
        std::filesystem::remove_all(m_folder, ignored);
    }
}

} // namespace testsupport
