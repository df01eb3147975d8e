// Finding, starting and stopping the kernel host, the socket framing shared with it, and calls to the services
// it runs.
#include "platform/kernel/host.h"
#include "platform/kernel/ntstatus.h"
#include "platform/kernel/protocol.h"

#include "platform/base/errors.h"
#include "platform/base/machine.h"
#include "platform/base/machine_files.h"
#include "platform/base/socket_file.h"

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef KERNEL_HOST_BUILD_PATH
#define KERNEL_HOST_BUILD_PATH ""
#endif

namespace platform::kernel {
namespace protocol {

bool SendMessage(int fd, const std::vector<uint8_t>& payload, int descriptor) {
    const uint32_t length = static_cast<uint32_t>(payload.size());
    iovec parts[2] = {{const_cast<uint32_t*>(&length), 4}, {const_cast<uint8_t*>(payload.data()), payload.size()}};
    size_t total = 4 + payload.size();
    size_t sent = 0;
    while (sent < total) {
        msghdr message{};
        iovec pending[2];
        int count = 0;
        size_t skip = sent;
        for (const auto& part : parts) {
            if (skip >= part.iov_len) {
                skip -= part.iov_len;
                continue;
            }
            pending[count++] = {static_cast<char*>(part.iov_base) + skip, part.iov_len - skip};
            skip = 0;
        }
        message.msg_iov = pending;
        message.msg_iovlen = count;
        // The descriptor travels with the first byte.
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        if (descriptor >= 0 && sent == 0) {
            message.msg_control = control;
            message.msg_controllen = sizeof(control);
            cmsghdr* header = CMSG_FIRSTHDR(&message);
            header->cmsg_level = SOL_SOCKET;
            header->cmsg_type = SCM_RIGHTS;
            header->cmsg_len = CMSG_LEN(sizeof(int));
            memcpy(CMSG_DATA(header), &descriptor, sizeof(int));
        }
        const ssize_t n = sendmsg(fd, &message, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    return true;
}

namespace {

// recv that also takes a descriptor passed with the bytes: kept in `passed` when the caller asks for one and has
// none yet, closed otherwise.
ssize_t ReceiveSome(int fd, void* data, size_t size, int flags, int* passed) {
    iovec part{data, size};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    const ssize_t n = recvmsg(fd, &message, flags | MSG_CMSG_CLOEXEC);
    if (n < 0)
        return n;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS)
            continue;
        const size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int received;
            memcpy(&received, CMSG_DATA(header) + i * sizeof(int), sizeof(int));
            if (passed && *passed < 0)
                *passed = received;
            else
                close(received);
        }
    }
    return n;
}

bool ReceiveExact(int fd, void* data, size_t size, int* passed) {
    size_t got = 0;
    while (got < size) {
        const ssize_t n = ReceiveSome(fd, static_cast<char*>(data) + got, size - got, MSG_WAITALL, passed);
        if (n == 0)
            return false;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        got += static_cast<size_t>(n);
    }
    return true;
}
} // namespace

bool ReceiveMessage(int fd, std::vector<uint8_t>& payload, size_t limit, int* passed) {
    if (passed)
        *passed = -1;
    uint32_t length = 0;
    if (!ReceiveExact(fd, &length, 4, passed))
        return false;
    if (length > limit)
        return false;
    payload.resize(length);
    return ReceiveExact(fd, payload.data(), length, passed);
}

} // namespace protocol

namespace {

std::string KernelFolder() {
    return platform::machine::PathOf("kernel");
}

int TryConnect() {
    // A machine folder of any depth: the address names the socket through its folder where the path is too long.
    const platform::SocketFileAddress address(HostSocketPath());
    if (!address.Valid())
        return -1;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (connect(fd, address.Get(), address.Length()) != 0) {
        const int error = errno; // the caller tells a stale socket (ECONNREFUSED) from a missing one
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// How long a host that accepted a connection may take to greet it; one busy starting up takes a while under load.
constexpr int kGreetingTimeoutMs = 20000;

// Connects to the host and takes its greeting: a connection the host closed first was never served (the host ended
// as we connected), and errno is then ECONNRESET; a connection that cannot be made leaves connect's errno.
int ConnectServed() {
    const int fd = TryConnect();
    if (fd < 0)
        return -1;
    pollfd greeting{fd, POLLIN, 0};
    char byte = 0;
    int ready;
    while ((ready = poll(&greeting, 1, kGreetingTimeoutMs)) < 0 && errno == EINTR) {
    }
    ssize_t got = -1;
    if (ready == 1) {
        while ((got = recv(fd, &byte, 1, 0)) < 0 && errno == EINTR) {
        }
    }
    if (got == 1 && byte == protocol::kHostGreeting)
        return fd;
    close(fd);
    errno = ECONNRESET;
    return -1;
}

std::string HostProgram() {
    if (const char* configured = getenv("WINLAYER_KERNEL_HOST"); configured && *configured)
        return configured;
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
    const std::string program = length > 0 ? std::string(self, static_cast<size_t>(length)) : std::string();
    const std::string beside = program.substr(0, program.rfind('/') + 1) + "kernelhost";
    if (access(beside.c_str(), X_OK) == 0)
        return beside;
    return KERNEL_HOST_BUILD_PATH;
}

// Starts the host detached from this program (its own session, not our child), so that it outlives us.
bool SpawnHost() {
    const std::string program = HostProgram();
    if (program.empty() || access(program.c_str(), X_OK) != 0)
        return false;
    const std::string errors = KernelFolder() + "/host.err";
    const pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0) {
        setsid();
        if (fork() != 0)
            _exit(0);
        const int null = open("/dev/null", O_RDWR);
        const int log = open(errors.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        dup2(null, 0);
        dup2(null, 1);
        dup2(log >= 0 ? log : null, 2);
        for (int fd = 3; fd < 1024; ++fd)
            close(fd);
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return true;
}

class FileLock {
public:
    explicit FileLock(const std::string& path) : m_fd(platform::machine::OpenPrivateFile(path, O_RDWR | O_CREAT)) {
        if (m_fd >= 0)
            flock(m_fd, LOCK_EX);
    }
    ~FileLock() {
        if (m_fd >= 0)
            close(m_fd);
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int m_fd;
};

} // namespace

std::string HostSocketPath() {
    return KernelFolder() + "/host.sock";
}

int ConnectHost(bool startIfNeeded) {
    // A host that ends by itself (nothing to keep for a while) closes the connections it did not accept: the
    // program connects again, to the host that then serves the machine folder, or to a new one.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        int fd = ConnectServed();
        if (fd >= 0)
            return fd;
        if (!startIfNeeded) {
            // Only a host that ended as we connected is worth a second look: it had nothing a program could find.
            if (errno != ECONNRESET || std::chrono::steady_clock::now() > deadline) {
                SetLastError(ERROR_SERVICE_NOT_ACTIVE);
                return -1;
            }
            continue;
        }
        platform::machine::MakePrivateFolder(KernelFolder());
        // An ending host holds the start lock until it has gone: the host started here comes after it.
        FileLock starting(KernelFolder() + "/start.lock");
        fd = ConnectServed();
        if (fd >= 0)
            return fd;
        if (errno != ECONNRESET) {
            // A socket nobody listens on is what a host killed by hand leaves behind; the new host replaces it.
            if (errno == ECONNREFUSED)
                unlink(HostSocketPath().c_str());
            if (!SpawnHost()) {
                SetLastError(ERROR_FILE_NOT_FOUND);
                return -1;
            }
            while (std::chrono::steady_clock::now() < deadline) {
                fd = ConnectServed();
                if (fd >= 0)
                    return fd;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        if (std::chrono::steady_clock::now() > deadline) {
            SetLastError(ERROR_SERVICE_REQUEST_TIMEOUT);
            return -1;
        }
    }
}

bool HostRunning() {
    // A running host holds its lock for its whole life; asking takes the lock for a moment without a connection, so
    // that a program watching for the host's end does not keep it busy.
    const int fd = open((KernelFolder() + "/host.lock").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool held = flock(fd, LOCK_SH | LOCK_NB) != 0;
    close(fd);
    return held;
}

bool StopHost() {
    // Without a connection there is no host to ask, or one that is ending by itself: either way it is waited for.
    if (const int fd = ConnectServed(); fd >= 0) {
        protocol::Writer request;
        request.U32(static_cast<uint32_t>(protocol::Op::Shutdown));
        std::vector<uint8_t> reply;
        const bool asked = protocol::SendMessage(fd, request.Data()) && protocol::ReceiveMessage(fd, reply);
        // The host closes its end only when it exits.
        char byte;
        while (asked && recv(fd, &byte, 1, 0) > 0) {
        }
        close(fd);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (!HostRunning())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

namespace {

void WriteServiceRequest(protocol::Writer& out, const std::u16string& name, const std::vector<uint8_t>& request) {
    out.U32(static_cast<uint32_t>(protocol::Op::Service));
    out.Text(name);
    out.Bytes(request.data(), request.size());
}

} // namespace

int32_t CallHostService(const std::u16string& name, const std::vector<uint8_t>& request, std::vector<uint8_t>& reply,
                        bool startHost) {
    reply.clear();
    const int fd = ConnectHost(startHost);
    if (fd < 0)
        return STATUS_PORT_DISCONNECTED;
    protocol::Writer out;
    WriteServiceRequest(out, name, request);
    std::vector<uint8_t> message;
    NTSTATUS status = STATUS_PORT_DISCONNECTED;
    if (protocol::SendMessage(fd, out.Data()) && protocol::ReceiveMessage(fd, message) && message.size() >= 4) {
        memcpy(&status, message.data(), 4);
        reply.assign(message.begin() + 4, message.end());
    }
    close(fd);
    return status;
}

int OpenHostServiceConnection(const std::u16string& name, const std::vector<uint8_t>& request) {
    const int fd = ConnectHost(true);
    if (fd < 0)
        return -1;
    protocol::Writer out;
    WriteServiceRequest(out, name, request);
    if (!protocol::SendMessage(fd, out.Data())) {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace platform::kernel
