// The passwords of share connections are kept where nobody reads them: sealed in the user's own files, or by the
// desktop's Secret Service where one runs.
#include "platform/net/wnet_secrets.h"

#include "platform/base/machine.h"
#include "platform/base/strings.h"
#include "platform/crypt/secret_service.h"
#include "platform/testing/child_test.h"
#include "platform/testing/eventually.h"
#include "platform/testing/other_user.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace {

using platform::net::secrets::Kind;
using platform::net::secrets::Secret;

// Reads the file's bytes as they are; a missing file gives the empty string.
std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class WNetSecrets : public ::testing::Test {
protected:
    // Paths inside the fixture's own machine folder, which each test gets fresh.
    std::string Net(const std::string& name) const { return m_machine.Folder() + "/net/" + name; }
    platform::machine::ScopedTestMachine m_machine;
};

TEST_F(WNetSecrets, WithoutASecretServicePasswordsAreSealedInFilesNobodyElseReads) {
    ASSERT_FALSE(platform::crypt::secret_service::Available());
    // With umask 0, a 0600 file proves it was created with that mode and was not narrowed by the
    // umask.
    const mode_t previous = umask(0);
    EXPECT_TRUE(platform::net::secrets::Put(Kind::Remembered, {u"S:", u"alice", u"s3cret-remembered"}));
    EXPECT_TRUE(platform::net::secrets::Put(Kind::Session, {u"10.0.0.5", u"alice", u"s3cret-session"}));
    umask(previous);

    for (const char* file : {"remembered", "sessions"}) {
        const std::string text = Contents(Net(file));
        EXPECT_EQ(text.find("s3cret"), std::string::npos) << file << ":\n" << text;
        EXPECT_NE(text.find("alice"), std::string::npos) << file;
    }
    // The key was stored as "S:"; finding it as "s:" shows that keys compare without regard to
    // case.
    EXPECT_EQ(platform::net::secrets::Find(Kind::Remembered, u"s:")->password, u"s3cret-remembered");
    EXPECT_EQ(platform::net::secrets::Find(Kind::Session, u"10.0.0.5")->password, u"s3cret-session");
    EXPECT_FALSE(platform::net::secrets::Find(Kind::Session, u"S:").has_value()) << "each kind in its own file";

    // The files and the key are the user's alone, from the moment they are made, whatever the umask.
    const std::vector<std::string> files = {Net("remembered"), Net("sessions"),
                                            m_machine.Folder() + "/crypto/seal.key"};
    for (const std::string& file : files) {
        struct stat st {};
        ASSERT_EQ(stat(file.c_str(), &st), 0) << file;
        EXPECT_EQ(st.st_mode & 07777, 0600u) << file;
    }
    const auto entries = testsupport::WalkTree(m_machine.Folder());
    EXPECT_EQ(testsupport::NotPrivate(entries), std::vector<std::string>{});
    // Opens the folders to search by others, so the check below depends only on the files' own
    // modes.
    testsupport::LetOthersSearch(entries);
    EXPECT_EQ(testsupport::UsableByOtherUser(files, O_RDONLY), std::vector<std::string>{});

    // A sealed password belongs to its own line: copied to another letter it opens nothing.
    std::string text = Contents(Net("remembered"));
    // line + 2 skips "S:" and keeps the tab, user and sealed field through the final line end; the
    // copy under "T:" fails because the seal is bound to file, key and user.
    const size_t line = text.find("S:\t");
    ASSERT_NE(line, std::string::npos);
    text += "T:" + text.substr(line + 2);
    std::ofstream(Net("remembered"), std::ios::trunc) << text;
    EXPECT_FALSE(platform::net::secrets::Find(Kind::Remembered, u"T:").has_value());

    // Dropping both records empties the file, and Save then unlinks it.
    platform::net::secrets::Drop(Kind::Remembered, u"S:");
    platform::net::secrets::Drop(Kind::Remembered, u"T:");
    EXPECT_FALSE(platform::net::secrets::Find(Kind::Remembered, u"S:").has_value());
    EXPECT_EQ(access(Net("remembered").c_str(), F_OK), -1) << "a file with nothing left goes";
}

TEST_F(WNetSecrets, AFileOfAnOlderVersionIsReadAndWrittenAgainSealed) {
    // A world-readable folder and file of the older form; after reading, the file is expected back
    // at 0600.
    ASSERT_EQ(mkdir((m_machine.Folder() + "/net").c_str(), 0755), 0);
    // A file without the header line: "plain%09pass" unescapes to "plain\tpass", and "T:\t\t" is a
    // record of three fields with an empty user and an empty password.
    std::ofstream(Net("remembered")) << "S:\talice\tplain%09pass\nT:\t\t\n";
    ASSERT_EQ(chmod(Net("remembered").c_str(), 0644), 0);

    const auto found = platform::net::secrets::Find(Kind::Remembered, u"S:");
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->user, u"alice");
    EXPECT_EQ(found->password, u"plain\tpass");
    const std::string text = Contents(Net("remembered"));
    EXPECT_EQ(text.find("plain"), std::string::npos) << text;
    struct stat st {};
    ASSERT_EQ(stat(Net("remembered").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // Read again in its new form, with the anonymous connection's empty password.
    EXPECT_EQ(platform::net::secrets::Find(Kind::Remembered, u"S:")->password, u"plain\tpass");
    // The empty password was sealed like any other, so it is found and not taken as missing.
    const auto anonymous = platform::net::secrets::Find(Kind::Remembered, u"T:");
    ASSERT_TRUE(anonymous.has_value());
    EXPECT_EQ(anonymous->password, u"");
}

// ---- The desktop's Secret Service ----------------------------------------------------------------------------------

// A session bus and a Secret Service (GNOME Keyring, with a fresh login keyring unlocked by a password of the test's
// own) in a folder of the test's own: nothing of the user's desktop is touched. Both end with the object.
class PrivateSecretService {
public:
    explicit PrivateSecretService(const std::string& folder) : m_folder(folder) {
        for (const char* sub : {"/home", "/data", "/run"})
            mkdir((folder + sub).c_str(), 0700);
        // The bus listens on a socket inside the test folder, and every child started later is
        // given this address.
        m_address = "unix:path=" + folder + "/run/bus";
        m_bus = Start({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + m_address}, false);
        // The bus counts as up only once its socket accepts a connection.
        if (m_bus <= 0 || !testsupport::Eventually([&] { return Reachable(folder + "/run/bus"); })) {
            m_why = "dbus-daemon did not start";
            return;
        }
        // With unlock, the keyring daemon reads its login password from standard input.
        m_keyring = Start({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, true);
        if (m_keyring <= 0)
            m_why = "gnome-keyring-daemon did not start";
    }
    ~PrivateSecretService() {
        // Stops the keyring before the bus it uses, waiting for each so no process outlives the
        // object.
        for (pid_t pid : {m_keyring, m_bus}) {
            if (pid > 0) {
                kill(pid, SIGTERM);
                testsupport::WaitForChild(pid);
            }
        }
    }
    PrivateSecretService(const PrivateSecretService&) = delete;
    PrivateSecretService& operator=(const PrivateSecretService&) = delete;

    const std::string& Why() const { return m_why; }
    const std::string& Address() const { return m_address; }

private:
    static bool Reachable(const std::string& path) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The zeroed address keeps a final zero byte when a long path is cut short.
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        close(fd);
        return ok;
    }

    // Starts a program of the session with its own environment; `unlock` hands it the keyring's password.
    pid_t Start(std::vector<std::string> args, bool unlock) {
        // Only these variables are passed, so the child sees none of the user's own home, runtime
        // folder or bus.
        std::vector<std::string> env = {"HOME=" + m_folder + "/home", "XDG_DATA_HOME=" + m_folder + "/data",
                                        "XDG_RUNTIME_DIR=" + m_folder + "/run", "DBUS_SESSION_BUS_ADDRESS=" + m_address,
                                        "PATH=/usr/bin:/bin"};
        std::vector<char*> argv, envp;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        int input[2];
        if (pipe2(input, O_CLOEXEC) != 0)
            return -1;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Standard input is always the pipe, so a child that is not unlocked reads end-of-file
        // once the write end is closed.
        posix_spawn_file_actions_adddup2(&actions, input[0], 0);
        const std::string log = m_folder + "/" + args[0] + ".log";
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        // Standard error goes to the same per-program log file, opened as standard output just
        // before.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        pid_t pid = -1;
        // A failed pipe or spawn returns -1, which the constructor treats as a program that did
        // not start.
        if (posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(input[0]);
        if (unlock)
            (void)!write(input[1], "test-keyring", 12);
        close(input[1]);
        return pid;
    }

    std::string m_folder;
    std::string m_address;
    std::string m_why;
    pid_t m_bus = -1;
    pid_t m_keyring = -1;
};

// Runs only as the child of the next test, on the private session bus it names.
TEST(WNetSecretsChild, DISABLED_KeepsRememberedPasswordsInTheSecretService) {
    // Without the variable the test fails at once, since it must not reach the user's real session
    // bus.
    const char* bus = std::getenv("WNET_TEST_SECRET_BUS");
    if (!bus)
        FAIL() << "runs only as the child of WNetSecrets.WhereASecretServiceRunsItKeepsTheRememberedPasswords";
    platform::machine::ScopedTestMachine machine;
    // Set before any Secret Service call, so Available and Store reach the private bus.
    setenv("DBUS_SESSION_BUS_ADDRESS", bus, 1);
    ASSERT_TRUE(testsupport::Eventually([] { return platform::crypt::secret_service::Available(); }))
        << "the Secret Service did not come up";
    ASSERT_TRUE(platform::net::secrets::Put(Kind::Remembered, {u"S:", u"alice", u"s3cret-remembered"}));
    ASSERT_TRUE(platform::net::secrets::Put(Kind::Session, {u"10.0.0.5", u"alice", u"s3cret-session"}));
    const std::string remembered = Contents(machine.Folder() + "/net/remembered");
    EXPECT_EQ(remembered.find("s3cret"), std::string::npos) << remembered;
    // "s:" is the prefix of a sealed field, so its absence shows the password is kept by the
    // service.
    EXPECT_EQ(remembered.find("s:"), std::string::npos) << "kept by the service, not sealed in the file";
    // The service entry is found by the file name and the key, the same attributes Keep and Lookup
    // use.
    EXPECT_EQ(platform::crypt::secret_service::Lookup("remembered", "S:"), "s3cret-remembered");
    EXPECT_EQ(platform::net::secrets::Find(Kind::Remembered, u"S:")->password, u"s3cret-remembered");
    // A session's password is sealed in its file, service or not.
    EXPECT_EQ(platform::net::secrets::Find(Kind::Session, u"10.0.0.5")->password, u"s3cret-session");
    EXPECT_EQ(Contents(machine.Folder() + "/net/sessions").find("s3cret"), std::string::npos);

    // A new password takes the old one's place; forgetting the connection takes it out of the service.
    ASSERT_TRUE(platform::net::secrets::Put(Kind::Remembered, {u"S:", u"alice", u"changed"}));
    EXPECT_EQ(platform::net::secrets::Find(Kind::Remembered, u"S:")->password, u"changed");
    platform::net::secrets::Drop(Kind::Remembered, u"S:");
    // Drop releases the record, which clears its entry in the service as well.
    EXPECT_FALSE(platform::crypt::secret_service::Lookup("remembered", "S:").has_value());
    EXPECT_FALSE(platform::net::secrets::Find(Kind::Remembered, u"S:").has_value());
}

TEST_F(WNetSecrets, WhereASecretServiceRunsItKeepsTheRememberedPasswords) {
    PrivateSecretService service(m_machine.Scratch("desktop"));
    ASSERT_TRUE(service.Why().empty()) << service.Why();
    // The child runs in its own process, with the private bus address set only in its environment;
    // its exit status decides this test.
    testsupport::ChildTest child("WNetSecretsChild.DISABLED_KeepsRememberedPasswordsInTheSecretService",
                                 {{"WNET_TEST_SECRET_BUS", service.Address()}});
    const int status = child.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child test failed: " << status;
}

} // namespace
