#include "platform/base/socket_file.h"

#include "platform/base/machine.h"
#include "platform/base/machine_files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

class SocketFile : public ::testing::Test {
protected:
    static int Socket() { return ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0); }

    platform::machine::ScopedTestMachine m_machine;
};

// A server takes the place of the file one that died left behind, also in a folder too deep for a socket address,
// and its file is its user's alone even where the umask would have left it open to everyone.
TEST_F(SocketFile, AListenerReplacesAFileLeftBehindAndKeepsItToItsUser) {
    std::string deep = m_machine.Folder() + "/deep";
    while (deep.size() <= sizeof(sockaddr_un::sun_path))
        deep += "/a folder well below the top";
    ASSERT_TRUE(platform::machine::MakePrivateFolder(deep));
    for (const std::string& path : {m_machine.Folder() + "/server.sock", deep + "/server.sock"}) {
        const int dead = Socket();
        const platform::SocketFileAddress address(path);
        ASSERT_TRUE(address.Valid()) << path;
        ASSERT_EQ(::bind(dead, address.Get(), address.Length()), 0) << path << ": " << std::strerror(errno);
        ::close(dead); // the file stays, as a server that died leaves it

        const int server = Socket();
        const mode_t previousMask = umask(0);
        const bool listening = platform::ListenOnSocketFile(server, path, 4);
        umask(previousMask);
        EXPECT_TRUE(listening) << path << ": " << std::strerror(errno);
        struct stat st {};
        ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
        EXPECT_TRUE(S_ISSOCK(st.st_mode)) << path;
        EXPECT_EQ(st.st_mode & 07777, platform::machine::kPrivateFileMode) << path;
        const int client = Socket();
        EXPECT_EQ(::connect(client, address.Get(), address.Length()), 0) << path << ": " << std::strerror(errno);
        ::close(client);
        ::close(server);
    }
}

// A path that cannot be listened on is an error the caller hears of, and its socket stays its own to close.
TEST_F(SocketFile, AListenerInAFolderThatIsNotThereFails) {
    const int server = Socket();
    errno = 0;
    EXPECT_FALSE(platform::ListenOnSocketFile(server, m_machine.Folder() + "/missing/server.sock", 4));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(::fcntl(server, F_GETFD), FD_CLOEXEC) << "the socket was closed under its owner";
    ::close(server);
}

} // namespace
