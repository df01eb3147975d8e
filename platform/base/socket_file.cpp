/*
 * Builds Unix socket addresses for paths of any length and starts servers on them: a path that
 * fits is copied as it is, a longer one is named through its opened folder under /proc, and
 * ListenOnSocketFile binds and listens through that address.
 */
#include "platform/base/socket_file.h"

#include "platform/base/machine_files.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

SocketFileAddress::SocketFileAddress(const std::string& path) {
    m_address.sun_family = AF_UNIX;
    std::string named = path;
    // The path and its terminating zero must both fit, so a path exactly the size of sun_path
    // already needs its folder opened.
    if (named.size() >= sizeof m_address.sun_path) {
        const size_t slash = path.rfind('/');
        if (slash == std::string::npos) {
            errno = ENAMETOOLONG;
            return;
        }
        m_folder = ::open(slash == 0 ? "/" : path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (m_folder < 0)
            return;
        named = "/proc/self/fd/" + std::to_string(m_folder) + path.substr(slash);
        if (named.size() >= sizeof m_address.sun_path) {
            errno = ENAMETOOLONG;
            return;
        }
    }
    std::memcpy(m_address.sun_path, named.c_str(), named.size() + 1);
    // Every early return above leaves this at 0, which is what Valid tests.
    m_length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + named.size() + 1);
}

SocketFileAddress::~SocketFileAddress() {
    if (m_folder >= 0)
        ::close(m_folder);
}

bool ListenOnSocketFile(int fd, const std::string& path, int backlog) {
    ::unlink(path.c_str());
    const SocketFileAddress address(path);
    if (!address.Valid() || ::bind(fd, address.Get(), address.Length()) != 0 || ::listen(fd, backlog) != 0)
        return false;
    // Whether the narrowing succeeds or not, the folder's modes keep the file from other users.
    machine::NarrowPath(path);
    return true;
}

} // namespace platform
