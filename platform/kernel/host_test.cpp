// The kernel host as programs use it: services, device handles, a second program, and who may connect.
#include "platform/kernel/device_io.h"
#include "platform/kernel/host.h"
#include "platform/kernel/protocol.h"
#include "platform/kernel/service_store.h"
#include "platform/kernel/services.h"
#include "platform/kernel/shared_channel.h"

#include "platform/base/errors.h"
#include "platform/base/iocp.h"
#include "platform/base/machine.h"
#include "platform/base/sync.h"
#include "platform/base/unique_handle.h"
#include "platform/fs/files.h"
#include "platform/fs/paths.h"
#include "platform/fs/volumes.h"
#include "platform/testing/child_test.h"
#include "platform/testing/eventually.h"
#include "platform/testing/other_user.h"
#include "platform/testing/scratch_drive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr ULONG IOCTL_TEST_ECHO = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x800, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr ULONG IOCTL_TEST_COUNT = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x801, METHOD_BUFFERED, FILE_READ_ACCESS);
constexpr ULONG IOCTL_TEST_HOLD = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x802, METHOD_BUFFERED, FILE_ANY_ACCESS);

// Runs the test client with arguments; returns its exit code and what it printed.
int RunClient(const std::string& arguments, std::string* output = nullptr) {
    const std::string command = std::string(KERNEL_TEST_CLIENT) + " " + arguments;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return -1;
    std::string text;
    char buffer[256];
    while (size_t n = fread(buffer, 1, sizeof(buffer), pipe))
        text.append(buffer, n);
    const int status = pclose(pipe);
    if (output)
        *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whether a host holds the lock of the machine folder's kernel (it does for its whole life).
bool HostLockHeld(const std::string& machineFolder) {
    const int fd = open((machineFolder + "/kernel/host.lock").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool held = flock(fd, LOCK_SH | LOCK_NB) != 0;
    close(fd);
    return held;
}

// Waits, with a deadline far beyond the host's quiet time, until no host serves the machine folder.
bool HostEnds(const std::string& machineFolder) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (HostLockHeld(machineFolder)) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A host of a machine folder of its own, started now with nothing to keep, has ended by itself: as long a quiet
// time has passed for the current machine folder's host. True once it has.
bool AQuietTimePasses() {
    const std::string own = platform::machine::Folder();
    platform::machine::ScopedTestMachine other;
    const int fd = platform::kernel::ConnectHost(true);
    if (fd < 0)
        return false;
    close(fd);
    const std::string folder = other.Folder();
    platform::machine::SetFolder(own);
    return HostEnds(folder);
}

// Kills the host as a user would by hand (no chance to clean up) and waits until it is gone.
void KillHost() {
    const int fd = platform::kernel::ConnectHost(false);
    ASSERT_GE(fd, 0);
    ucred peer{};
    socklen_t length = sizeof(peer);
    ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length), 0);
    close(fd);
    ASSERT_EQ(kill(peer.pid, SIGKILL), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (platform::kernel::HostRunning() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_FALSE(platform::kernel::HostRunning());
}

HANDLE OpenTestDevice() {
    return CreateFileW(u"\\\\.\\KernelTest", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
}

// A stream of requests through a handle of the test device: blocks of its own written at `offset` and each read
// back, until `rounds` have passed, `stop` is set or a call fails. Counts the rounds done in `done`; returns the
// error of the call that failed (ERROR_SUCCESS when none did), or ERROR_INVALID_DATA when a block read back is not
// the one written.
constexpr DWORD kStreamBlock = 4096;

DWORD Stream(HANDLE device, DWORD offset, uint32_t rounds, std::atomic<uint32_t>& done, const std::atomic<bool>& stop) {
    std::vector<uint8_t> block(kStreamBlock);
    std::vector<uint8_t> back(kStreamBlock);
    for (uint32_t round = 0; round < rounds && !stop; ++round) {
        std::fill(block.begin(), block.end(), static_cast<uint8_t>(round * 7 + offset / kStreamBlock));
        OVERLAPPED at{};
        at.Offset = offset;
        DWORD count = 0;
        if (!WriteFile(device, block.data(), kStreamBlock, &count, &at))
            return GetLastError();
        at = OVERLAPPED{};
        at.Offset = offset;
        if (!ReadFile(device, back.data(), kStreamBlock, &count, &at))
            return GetLastError();
        if (count != kStreamBlock || back != block)
            return ERROR_INVALID_DATA;
        ++done;
    }
    return ERROR_SUCCESS;
}

// The same through a handle opened for overlapped requests, with the channel's every slot in flight: blocks of
// kQueuedBlock bytes from `offset` on, all written, then all read back.
constexpr DWORD kQueuedBlock = 512;
constexpr uint32_t kQueued = platform::kernel::channel::kSlots;

DWORD StreamQueued(HANDLE device, DWORD offset, uint32_t rounds, std::atomic<uint32_t>& done,
                   const std::atomic<bool>& stop) {
    std::vector<std::vector<uint8_t>> blocks(kQueued, std::vector<uint8_t>(kQueuedBlock));
    std::vector<std::vector<uint8_t>> back(kQueued, std::vector<uint8_t>(kQueuedBlock));
    std::vector<platform::OwnedHandle> events;
    for (uint32_t k = 0; k < kQueued; ++k)
        events.emplace_back(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    OVERLAPPED requests[kQueued];
    for (uint32_t round = 0; round < rounds && !stop; ++round) {
        for (const bool write : {true, false}) {
            for (uint32_t k = 0; k < kQueued; ++k) {
                std::fill(blocks[k].begin(), blocks[k].end(), static_cast<uint8_t>(round * 5 + k));
                requests[k] = OVERLAPPED{};
                requests[k].Offset = offset + k * kQueuedBlock;
                requests[k].hEvent = events[k].get();
                const BOOL started = write ? WriteFile(device, blocks[k].data(), kQueuedBlock, nullptr, &requests[k])
                                           : ReadFile(device, back[k].data(), kQueuedBlock, nullptr, &requests[k]);
                if (!started && GetLastError() != ERROR_IO_PENDING)
                    return GetLastError();
            }
            DWORD error = ERROR_SUCCESS;
            for (uint32_t k = 0; k < kQueued; ++k) {
                DWORD count = 0;
                if (!GetOverlappedResult(device, &requests[k], &count, TRUE) && error == ERROR_SUCCESS)
                    error = GetLastError();
                else if (!write && error == ERROR_SUCCESS && (count != kQueuedBlock || back[k] != blocks[k]))
                    error = ERROR_INVALID_DATA;
            }
            if (error != ERROR_SUCCESS)
                return error;
        }
        ++done;
    }
    return ERROR_SUCCESS;
}

HANDLE OpenQueuedTestDevice() {
    return CreateFileW(u"\\\\.\\KernelTest", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
}

// Holds the test driver's reads and writes in its queue, or lets them go; returns how many are queued (-1 when the
// control failed).
LONG Hold(HANDLE device, bool hold) {
    const UCHAR in = hold ? 1 : 0;
    LONG queued = -1;
    DWORD returned = 0;
    if (!DeviceIoControl(device, IOCTL_TEST_HOLD, const_cast<UCHAR*>(&in), 1, &queued, sizeof(queued), &returned,
                         nullptr))
        return -1;
    return queued;
}

// Streams through their own handle, or one they share, on several threads at once until told to stop or a call
// fails. The state lives as long as the last thread that uses it, so that a thread that never comes back from a
// call can be left behind (the test has failed then).
class Streams {
public:
    // One thread for each handle of `handles` (the same handle may come more than once), each at its own offset.
    explicit Streams(const std::vector<HANDLE>& handles) : m_state(std::make_shared<State>(handles.size())) {
        for (size_t i = 0; i < handles.size(); ++i) {
            m_threads.emplace_back([state = m_state, device = handles[i], i] {
                state->errors[i] =
                    Stream(device, static_cast<DWORD>(2 * i * kStreamBlock), UINT32_MAX, state->done[i], state->stop);
                ++state->ended;
            });
        }
    }
    ~Streams() {
        m_state->stop = true;
        Join(std::chrono::seconds(60));
    }
    Streams(const Streams&) = delete;
    Streams& operator=(const Streams&) = delete;

    // True once every thread has had `rounds` answered.
    bool Done(uint32_t rounds) const {
        return std::all_of(m_state->done.begin(), m_state->done.end(), [&](const auto& d) { return d >= rounds; });
    }
    // The rounds answered to the thread that had the fewest.
    uint32_t Least() const {
        uint32_t least = UINT32_MAX;
        for (const auto& done : m_state->done)
            least = std::min<uint32_t>(least, done);
        return least;
    }
    void Stop() { m_state->stop = true; }
    // Waits until every thread has ended, at most `limit`; threads still in a call then are left behind, and false
    // is returned.
    bool Join(std::chrono::milliseconds limit) {
        if (m_threads.empty())
            return true;
        const bool ended = testsupport::Eventually([&] { return m_state->ended == m_state->done.size(); }, limit);
        for (std::thread& thread : m_threads) {
            if (ended)
                thread.join();
            else
                thread.detach();
        }
        m_threads.clear();
        return ended;
    }
    const std::vector<DWORD>& Errors() const { return m_state->errors; }

private:
    struct State {
        explicit State(size_t count) : done(count), errors(count, ERROR_SUCCESS) {}
        std::vector<std::atomic<uint32_t>> done;
        std::vector<DWORD> errors;
        std::atomic<size_t> ended{0};
        std::atomic<bool> stop{false};
    };
    std::shared_ptr<State> m_state;
    std::vector<std::thread> m_threads;
};

// The test driver's service, made and started for a test; stopped and deleted at its end.
class TestDriverService {
public:
    TestDriverService() {
        m_manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        if (m_manager)
            m_service = CreateServiceW(m_manager, u"KernelTest", u"KernelTest", SERVICE_ALL_ACCESS,
                                       SERVICE_KERNEL_DRIVER, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                       u"T:\\KernelTest.sys", nullptr, nullptr, nullptr, nullptr, nullptr);
        m_started = m_service && StartServiceW(m_service, 0, nullptr);
    }
    ~TestDriverService() {
        if (m_service) {
            SERVICE_STATUS status{};
            ControlService(m_service, SERVICE_CONTROL_STOP, &status); // fails once the host has been killed
            EXPECT_TRUE(DeleteService(m_service));
            CloseServiceHandle(m_service);
        }
        if (m_manager)
            CloseServiceHandle(m_manager);
    }
    TestDriverService(const TestDriverService&) = delete;
    TestDriverService& operator=(const TestDriverService&) = delete;

    bool Started() const { return m_started; }
    // For a test that queries, stops or starts the service again.
    SC_HANDLE Service() const { return m_service; }

private:
    SC_HANDLE m_manager = nullptr;
    SC_HANDLE m_service = nullptr;
    bool m_started = false;
};

class HostTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::kernel::EnableDeviceAccess();
        std::filesystem::copy_file(KERNEL_TEST_DRIVER, m_drivers.Host("KernelTest.sys"));
    }
    void TearDown() override {
        EXPECT_TRUE(platform::kernel::StopHost());
        EXPECT_FALSE(platform::kernel::HostRunning()); // The host writes its error output beside its socket: a
                                                       // sanitizer report there is a fault of the host.
        std::ifstream errors(platform::machine::PathOf("kernel/host.err"));
        const std::string text((std::istreambuf_iterator<char>(errors)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text.find("Sanitizer"), std::string::npos) << text;
        EXPECT_EQ(text.find("runtime error"), std::string::npos) << text;
    }

    platform::machine::ScopedTestMachine machine;
    testsupport::ScratchDrive m_drivers{machine, u'T', "drivers"};
};

} // namespace

TEST_F(HostTest, DriverServiceLifecycleAndDeviceAccess) {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(OpenServiceW(manager, u"KernelTest", SERVICE_ALL_ACCESS), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
    SC_HANDLE service = CreateServiceW(manager, u"KernelTest", u"KernelTest", SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER,
                                       SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, u"T:\\KernelTest.sys", nullptr,
                                       nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(CreateServiceW(manager, u"kerneltest", u"KernelTest", SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER,
                             SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, u"T:\\KernelTest.sys", nullptr, nullptr,
                             nullptr, nullptr, nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_EXISTS);
    EXPECT_FALSE(StartServiceW(manager, 0, nullptr)); // the manager's handle is not a service's
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    SERVICE_STATUS status{};
    ASSERT_TRUE(QueryServiceStatus(service, &status));
    EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
    EXPECT_FALSE(platform::kernel::HostRunning()); // asking does not start a host
    EXPECT_FALSE(ControlService(service, SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_NOT_ACTIVE);

    ASSERT_TRUE(StartServiceW(service, 0, nullptr)) << GetLastError();
    EXPECT_FALSE(StartServiceW(service, 0, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_ALREADY_RUNNING);
    ASSERT_TRUE(QueryServiceStatus(service, &status));
    EXPECT_EQ(status.dwCurrentState, SERVICE_RUNNING);
    // The driver wrote into its own service key at its start.
    EXPECT_EQ(platform::kernel::service_store::GetString(u"KernelTest", u"loaded"), u"yes");

    HANDLE device = OpenTestDevice();
    ASSERT_NE(device, INVALID_HANDLE_VALUE) << GetLastError();
    char echo[4] = {};
    DWORD returned = 0;
    ASSERT_TRUE(DeviceIoControl(device, IOCTL_TEST_ECHO, const_cast<char*>("wxyz"), 4, echo, 4, &returned, nullptr));
    EXPECT_EQ(std::string(echo, 4), "zyxw");
    EXPECT_EQ(returned, 4u);
    EXPECT_FALSE(DeviceIoControl(device, IOCTL_TEST_ECHO, const_cast<char*>("wxyz"), 4, echo, 2, &returned, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(returned, 4u);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(device, "first", 5, &written, nullptr));
    EXPECT_EQ(written, 5u);
    char text[6] = {};
    DWORD read = 0;
    OVERLAPPED at{};
    ASSERT_TRUE(ReadFile(device, text, 5, &read, &at));
    EXPECT_STREQ(text, "first");

    // A handle without read access is refused the read-access control code.
    HANDLE bare = CreateFileW(u"\\\\.\\KernelTest", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(bare, INVALID_HANDLE_VALUE);
    ULONG count = 0;
    EXPECT_FALSE(DeviceIoControl(bare, IOCTL_TEST_COUNT, nullptr, 0, &count, sizeof(count), &returned, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(CloseHandle(bare));

    // Another program sees the same device and its data, and leaves its own behind after it ended.
    std::string output;
    EXPECT_EQ(RunClient("read 0 5", &output), 0);
    EXPECT_EQ(output, "first");
    EXPECT_EQ(RunClient("write 200 second"), 0);
    at.Offset = 200;
    char more[7] = {};
    ASSERT_TRUE(ReadFile(device, more, 6, &read, &at));
    EXPECT_STREQ(more, "second");
    EXPECT_TRUE(CloseHandle(device));

    // Stopping unloads the driver: the device and its link are gone.
    ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status)) << GetLastError();
    EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
    EXPECT_EQ(CreateFileW(u"\\\\.\\KernelTest", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RunClient("read 0 5"), static_cast<int>(ERROR_FILE_NOT_FOUND));

    EXPECT_TRUE(DeleteService(service));
    EXPECT_FALSE(DeleteService(service));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
    EXPECT_TRUE(CloseServiceHandle(service));
    EXPECT_FALSE(CloseServiceHandle(service));
    EXPECT_TRUE(CloseServiceHandle(manager));
}

TEST_F(HostTest, DefinitionsLiveInTheHostForEveryProgram) {
    // Without a host nothing is defined and no device opens, and asking does not start one.
    WCHAR none[8];
    EXPECT_EQ(QueryDosDeviceW(u"K:", none, 8), 0u);
    EXPECT_EQ(CreateFileW(u"\\\\.\\PhysicalDrive0", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(platform::kernel::HostRunning());
    ASSERT_TRUE(DefineDosDeviceW(DDD_RAW_TARGET_PATH, u"K:", u"\\Device\\Nothing"));
    WCHAR targets[64] = {};
    ASSERT_GT(QueryDosDeviceW(u"K:", targets, 64), 0u);
    EXPECT_EQ(std::u16string(targets), u"\\Device\\Nothing");
    EXPECT_EQ(QueryDosDeviceW(u"K:", targets, 4), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    // The definition leads nowhere: opening the name finds no device.
    EXPECT_EQ(CreateFileW(u"\\\\.\\K:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    ASSERT_TRUE(DefineDosDeviceW(DDD_REMOVE_DEFINITION, u"K:", nullptr));
    EXPECT_EQ(QueryDosDeviceW(u"K:", targets, 64), 0u);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(HostTest, RefusesProgramsOfOtherUsers) {
    // The test acts as another user, which only root can do; the project's machines run everything as root.
    ASSERT_EQ(geteuid(), 0u) << "needs root to act as another user";
    const int own = platform::kernel::ConnectHost(true);
    ASSERT_GE(own, 0);
    close(own);
    // Open the folders up so that only the host's own check can stop the other user.
    chmod(machine.Folder().c_str(), 0755);
    chmod(platform::machine::PathOf("kernel").c_str(), 0755);
    chmod(platform::kernel::HostSocketPath().c_str(), 0777);
    const std::string socketPath = platform::kernel::HostSocketPath();
    const pid_t child = fork();
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(10);
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
            _exit(11); // could not even reach the socket: the test proves nothing
        platform::kernel::protocol::Writer request;
        request.U32(static_cast<uint32_t>(platform::kernel::protocol::Op::QueryDriver));
        request.Text(u"KernelTest");
        std::vector<uint8_t> reply;
        platform::kernel::protocol::SendMessage(fd, request.Data());
        _exit(platform::kernel::protocol::ReceiveMessage(fd, reply) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "another user's request was answered";
}

TEST_F(HostTest, SharedBuffersMustBeSealedAndLargeEnough) {
    namespace protocol = platform::kernel::protocol;
    const int fd = platform::kernel::ConnectHost(true);
    ASSERT_GE(fd, 0);
    auto call = [fd](protocol::Writer& request, int descriptor = -1) {
        std::vector<uint8_t> reply;
        if (!protocol::SendMessage(fd, request.Data(), descriptor) || !protocol::ReceiveMessage(fd, reply) ||
            reply.size() < 4)
            return STATUS_PORT_DISCONNECTED;
        NTSTATUS status;
        memcpy(&status, reply.data(), 4);
        return status;
    };
    auto map = [&](int descriptor, uint64_t size) {
        protocol::Writer request;
        request.U32(static_cast<uint32_t>(protocol::Op::MapBuffer));
        request.U64(size);
        return call(request, descriptor);
    };
    // A memory file that could shrink under the host, one smaller than claimed, or none at all is refused.
    const int loose = memfd_create("loose", MFD_CLOEXEC);
    ASSERT_GE(loose, 0);
    ASSERT_EQ(ftruncate(loose, 65536), 0);
    EXPECT_EQ(map(loose, 65536), STATUS_INVALID_PARAMETER);
    const int sealed = memfd_create("sealed", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    ASSERT_GE(sealed, 0);
    ASSERT_EQ(ftruncate(sealed, 65536), 0);
    ASSERT_EQ(fcntl(sealed, F_ADD_SEALS, F_SEAL_SHRINK), 0);
    EXPECT_EQ(map(sealed, 65537), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(map(-1, 65536), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(map(sealed, 65536), STATUS_SUCCESS);
    close(loose);
    close(sealed);
    // Without an open device there is nothing to read into the buffer; the connection keeps serving.
    protocol::Writer read;
    read.U32(static_cast<uint32_t>(protocol::Op::ReadShared));
    read.U32(512);
    read.U32(0);
    read.U64(0);
    EXPECT_EQ(call(read), STATUS_INVALID_HANDLE);
    protocol::Writer query;
    query.U32(static_cast<uint32_t>(protocol::Op::QueryDriver));
    query.Text(u"KernelTest");
    EXPECT_EQ(call(query), STATUS_OBJECT_NAME_NOT_FOUND);

    // The request channel: a memory file with no room for the slots' data after its control block is refused. A
    // request that claims more data than its slot holds is answered with an error in its slot, a queue entry that
    // names no slot is passed over, and the host goes on.
    namespace channel = platform::kernel::channel;
    auto mapChannel = [&](int descriptor, uint64_t size) {
        protocol::Writer request;
        request.U32(static_cast<uint32_t>(protocol::Op::MapChannel));
        request.U64(size);
        return call(request, descriptor);
    };
    const int small = memfd_create("small", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    ASSERT_GE(small, 0);
    ASSERT_EQ(ftruncate(small, channel::kControlBytes + channel::kSlots - 1), 0);
    ASSERT_EQ(fcntl(small, F_ADD_SEALS, F_SEAL_SHRINK), 0);
    EXPECT_EQ(mapChannel(small, channel::kControlBytes + channel::kSlots - 1), STATUS_INVALID_PARAMETER);
    close(small);
    const uint64_t size = channel::kControlBytes + channel::kSlots * 4096;
    const int memory = memfd_create("channel", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    ASSERT_GE(memory, 0);
    ASSERT_EQ(ftruncate(memory, static_cast<off_t>(size)), 0);
    ASSERT_EQ(fcntl(memory, F_ADD_SEALS, F_SEAL_SHRINK), 0);
    void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, memory, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    EXPECT_EQ(mapChannel(memory, size), STATUS_SUCCESS);
    close(memory);
    auto& control = *static_cast<channel::Control*>(mapped);
    EXPECT_EQ(control.hostSleeping.load(), uint32_t{channel::kOnSocket}); // the first request rings
    // Queues `slot` as the next request; a host asleep on its socket is rung, one asleep on the channel's futex
    // (after a request) is woken there.
    const auto queue = [&](uint32_t slot) {
        const uint32_t posted = control.posted.load();
        control.queue[posted % channel::kSlots] = slot;
        control.posted.store(posted + 1);
        const uint32_t sleeping = control.hostSleeping.exchange(channel::kHostAwake);
        if (sleeping == channel::kOnSocket) {
            protocol::Writer ring;
            ring.U32(static_cast<uint32_t>(protocol::Op::Ring));
            ASSERT_TRUE(protocol::SendMessage(fd, ring.Data()));
        } else if (sleeping == channel::kOnFutex) {
            channel::Wake(control.posted);
        }
    };
    struct Case {
        uint32_t slot;
        uint32_t operation;
        uint32_t length;
        NTSTATUS answer;
    };
    const Case cases[] = {
        {0, channel::kRead, 4097, STATUS_INVALID_PARAMETER}, // more than a slot holds
        {channel::kSlots - 1, channel::kWrite, 8192, STATUS_INVALID_PARAMETER},
        {3, channel::kWrite, UINT32_MAX, STATUS_INVALID_PARAMETER},
        {5, channel::kRead, 4096, STATUS_INVALID_HANDLE}, // fits, but no device is open
    };
    for (const Case& c : cases) {
        channel::Slot& slot = control.slots[c.slot];
        const uint32_t sequence = slot.done.load() + 1;
        slot.sequence = sequence;
        slot.operation = c.operation;
        slot.length = c.length;
        slot.hasOffset = 1;
        slot.offset = 0;
        queue(channel::kSlots + c.slot); // names no slot: passed over
        queue(c.slot);
        ASSERT_TRUE(testsupport::Eventually([&] { return slot.done.load() == sequence; }))
            << "slot " << c.slot << " was not answered";
        EXPECT_EQ(slot.status, c.answer) << "slot " << c.slot;
        EXPECT_EQ(slot.count, 0u);
    }
    // A message on the socket reaches a host that sleeps on the channel once it is told so and woken.
    control.socketMessage.store(1);
    uint32_t onFutex = channel::kOnFutex;
    if (control.hostSleeping.compare_exchange_strong(onFutex, channel::kHostAwake))
        channel::Wake(control.posted);
    EXPECT_EQ(call(query), STATUS_OBJECT_NAME_NOT_FOUND);
    munmap(mapped, size);
    close(fd);
}

// A machine folder may lie deeper than a socket address can name: the host's socket is still a file there (under
// the folder's modes, never an abstract name any user could reach), and programs reach the host through it.
TEST_F(HostTest, AMachineFolderTooDeepForASocketAddressStillHasItsHost) {
    std::string deep = machine.Scratch("deep");
    while (deep.size() <= sizeof(sockaddr_un::sun_path))
        deep += "/a folder well below the top";
    platform::machine::SetFolder(deep);
    const int fd = platform::kernel::ConnectHost(true);
    ASSERT_GE(fd, 0) << strerror(errno);
    ucred peer{};
    socklen_t length = sizeof(peer);
    ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length), 0);
    close(fd);
    const std::vector<std::string> bound = testsupport::BoundUnixSockets(peer.pid);
    EXPECT_FALSE(bound.empty());
    for (const std::string& name : bound)
        EXPECT_NE(name.front(), '@') << name;
    ASSERT_TRUE(DefineDosDeviceW(DDD_RAW_TARGET_PATH, u"K:", u"\\Device\\KernelTest")) << GetLastError();
    WCHAR target[64] = {};
    ASSERT_NE(QueryDosDeviceW(u"K:", target, 64), 0u) << GetLastError();
    EXPECT_EQ(std::u16string(target), u"\\Device\\KernelTest");
    EXPECT_TRUE(DefineDosDeviceW(DDD_REMOVE_DEFINITION, u"K:", nullptr)) << GetLastError();
}

TEST_F(HostTest, AHostKilledByHandLeavesAnHonestStateAndStartsAfresh) {
    TestDriverService driver;
    ASSERT_TRUE(driver.Started()) << GetLastError();
    const SC_HANDLE service = driver.Service();
    HANDLE device = OpenTestDevice();
    ASSERT_NE(device, INVALID_HANDLE_VALUE) << GetLastError();
    ASSERT_TRUE(DefineDosDeviceW(DDD_RAW_TARGET_PATH, u"K:", u"\\Device\\KernelTest"));
    ASSERT_TRUE(GetLogicalDrives() & (1u << ('K' - 'A')));
    DWORD count = 0;
    ASSERT_TRUE(WriteFile(device, "w", 1, &count, nullptr)) << GetLastError(); // the handle's channel is set up

    KillHost();
    EXPECT_TRUE(std::filesystem::exists(platform::kernel::HostSocketPath())); // what the killed host left

    // The handle's device is gone, and says so on every call instead of hanging or blaming a pipe.
    char byte = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_FALSE(WriteFile(device, "x", 1, &count, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_DEV_NOT_EXIST);
    }
    EXPECT_FALSE(ReadFile(device, &byte, 1, &count, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_DEV_NOT_EXIST);
    EXPECT_TRUE(CloseHandle(device));
    // The service reads as stopped and the host's letters are gone at once.
    SERVICE_STATUS status{};
    ASSERT_TRUE(QueryServiceStatus(service, &status));
    EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
    EXPECT_FALSE(GetLogicalDrives() & (1u << ('K' - 'A')));

    // The next start gets a fresh host whatever the stale socket.
    ASSERT_TRUE(StartServiceW(service, 0, nullptr)) << GetLastError();
    device = OpenTestDevice();
    ASSERT_NE(device, INVALID_HANDLE_VALUE) << GetLastError();
    EXPECT_TRUE(WriteFile(device, "y", 1, &count, nullptr)) << GetLastError();
    EXPECT_TRUE(CloseHandle(device));
    ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status)) << GetLastError();
}

// Threads of a program have requests in flight (in the host, and queued to the driver's thread) on handles of
// their own and on one they share when the host is killed: each call ends at once with the device gone, instead of
// waiting for an answer that cannot come.
TEST_F(HostTest, EveryRequestInFlightEndsWhenTheHostIsKilled) {
    TestDriverService driver;
    ASSERT_TRUE(driver.Started()) << GetLastError();
    std::vector<HANDLE> handles;
    for (int i = 0; i < 3; ++i) {
        handles.push_back(OpenTestDevice());
        ASSERT_NE(handles.back(), INVALID_HANDLE_VALUE) << GetLastError();
    }
    {
        Streams streams({handles[0], handles[1], handles[2], handles[2]});
        ASSERT_TRUE(testsupport::Eventually([&] { return streams.Done(20); }));
        KillHost();
        ASSERT_TRUE(streams.Join(std::chrono::seconds(60))) << "a request still waits for the killed host";
        for (const DWORD error : streams.Errors())
            EXPECT_EQ(error, static_cast<DWORD>(ERROR_DEV_NOT_EXIST));
    }
    for (HANDLE handle : handles)
        EXPECT_TRUE(CloseHandle(handle));
}

// Requests of one handle are in flight together: overlapped ones on a handle opened for them, and synchronous ones of
// threads that share a handle. The driver holds its queue until every one of them has reached it, which requests
// that waited for one another never would; then it lets them go, and each ends with its own data (an overlapped
// one through its event, a packet on the handle's completion port and GetOverlappedResult, which waits for one
// without an event too), or the host is killed, and each ends with the device gone.
TEST_F(HostTest, RequestsOfOneHandleAreInFlightTogetherAndEachEndsOnItsOwn) {
    constexpr uint32_t kThreads = 3;
    constexpr ULONG_PTR kKey = 77;
    for (const bool kill : {false, true}) {
        SCOPED_TRACE(kill ? "the host is killed" : "the driver lets them go");
        TestDriverService driver;
        ASSERT_TRUE(driver.Started()) << GetLastError();
        const platform::OwnedHandle gate(OpenTestDevice());
        const platform::OwnedHandle shared(OpenTestDevice());
        const platform::OwnedHandle queued(OpenQueuedTestDevice());
        ASSERT_TRUE(gate && shared && queued) << GetLastError();
        const platform::OwnedHandle port(CreateIoCompletionPort(queued.get(), nullptr, kKey, 0));
        ASSERT_TRUE(port) << GetLastError();
        // Block k holds k + 1 in every byte.
        const uint32_t blocks = kQueued + kThreads;
        std::vector<uint8_t> all(blocks * kQueuedBlock);
        for (uint32_t k = 0; k < blocks; ++k)
            std::fill_n(all.begin() + k * kQueuedBlock, kQueuedBlock, static_cast<uint8_t>(k + 1));
        OVERLAPPED start{};
        DWORD count = 0;
        ASSERT_TRUE(WriteFile(gate.get(), all.data(), static_cast<DWORD>(all.size()), &count, &start));
        ASSERT_EQ(Hold(gate.get(), true), 0);
        std::vector<std::vector<uint8_t>> into(blocks, std::vector<uint8_t>(kQueuedBlock));
        // An overlapped handle's reads and writes need an OVERLAPPED.
        EXPECT_FALSE(ReadFile(queued.get(), into[0].data(), kQueuedBlock, &count, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

        // The last request has no event: a thread waits for it with GetOverlappedResult all the same.
        OVERLAPPED requests[kQueued];
        std::vector<platform::OwnedHandle> events;
        for (uint32_t k = 0; k < kQueued; ++k) {
            if (k + 1 < kQueued)
                events.emplace_back(CreateEventW(nullptr, TRUE, FALSE, nullptr));
            requests[k] = OVERLAPPED{};
            requests[k].Offset = k * kQueuedBlock;
            requests[k].hEvent = k + 1 < kQueued ? events[k].get() : nullptr;
            EXPECT_FALSE(ReadFile(queued.get(), into[k].data(), kQueuedBlock, nullptr, &requests[k]));
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
        }
        std::atomic<bool> eventlessEnded{false};
        DWORD eventlessError = ERROR_GEN_FAILURE;
        std::thread eventless([&] {
            DWORD read = 0;
            eventlessError = GetOverlappedResult(queued.get(), &requests[kQueued - 1], &read, TRUE)
                                 ? (read == kQueuedBlock ? ERROR_SUCCESS : ERROR_INVALID_DATA)
                                 : GetLastError();
            eventlessEnded.store(true);
        });
        std::vector<DWORD> errors(kThreads, ERROR_GEN_FAILURE);
        std::vector<std::thread> threads;
        for (uint32_t t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                OVERLAPPED at{};
                at.Offset = (kQueued + t) * kQueuedBlock;
                DWORD read = 0;
                errors[t] = ReadFile(shared.get(), into[kQueued + t].data(), kQueuedBlock, &read, &at)
                                ? (read == kQueuedBlock ? ERROR_SUCCESS : ERROR_INVALID_DATA)
                                : GetLastError();
            });
        }
        EXPECT_TRUE(testsupport::Eventually([&] { return Hold(gate.get(), true) == static_cast<LONG>(blocks); }))
            << "requests of one handle waited for one another: " << Hold(gate.get(), true) << " reached the driver";
        for (uint32_t k = 0; k < kQueued; ++k) {
            if (k < events.size()) {
                EXPECT_EQ(WaitForSingleObject(events[k].get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
            }
            EXPECT_FALSE(GetOverlappedResult(queued.get(), &requests[k], &count, FALSE));
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_INCOMPLETE));
        }
        EXPECT_FALSE(eventlessEnded.load()) << "GetOverlappedResult ended a wait for a request still held";
        if (kill)
            KillHost();
        else
            EXPECT_EQ(Hold(gate.get(), false), static_cast<LONG>(blocks));
        const DWORD outcome = kill ? ERROR_DEV_NOT_EXIST : ERROR_SUCCESS;
        for (std::thread& thread : threads)
            thread.join();
        eventless.join();
        EXPECT_EQ(eventlessError, outcome);
        for (uint32_t t = 0; t < kThreads; ++t) {
            EXPECT_EQ(errors[t], outcome) << "thread " << t;
            if (!kill) {
                EXPECT_EQ(into[kQueued + t], std::vector<uint8_t>(kQueuedBlock, static_cast<uint8_t>(kQueued + t + 1)));
            }
        }
        std::set<LPOVERLAPPED> packets;
        for (uint32_t k = 0; k < kQueued; ++k) {
            DWORD bytes = 0;
            ULONG_PTR key = 0;
            LPOVERLAPPED ended = nullptr;
            const BOOL ok = GetQueuedCompletionStatus(port.get(), &bytes, &key, &ended, 60000);
            ASSERT_NE(ended, nullptr) << "a packet did not come";
            EXPECT_EQ(ok != FALSE, !kill);
            EXPECT_EQ(key, kKey);
            EXPECT_EQ(bytes, kill ? 0 : kQueuedBlock);
            packets.insert(ended);
        }
        EXPECT_EQ(packets.size(), kQueued);
        for (uint32_t k = 0; k < kQueued; ++k) {
            DWORD read = 0;
            const BOOL ok = GetOverlappedResult(queued.get(), &requests[k], &read, TRUE);
            EXPECT_EQ(ok ? ERROR_SUCCESS : GetLastError(), outcome) << "request " << k;
            if (!kill) {
                EXPECT_EQ(into[k], std::vector<uint8_t>(kQueuedBlock, static_cast<uint8_t>(k + 1)));
            }
        }
        if (kill) { // and at once from now on
            EXPECT_FALSE(ReadFile(queued.get(), into[0].data(), kQueuedBlock, nullptr, &requests[0]));
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEV_NOT_EXIST));
        }
    }
}

// Runs only as the child of the next test: streams through a handle of its own until it is killed.
TEST(HostChild, DISABLED_StreamsUntilKilled) {
    const char* offset = std::getenv("HOST_CHILD_OFFSET");
    if (!offset)
        FAIL() << "runs only as the child of TheHostServesOnWhenProgramsAreKilledWithRequestsInFlight";
    platform::kernel::EnableDeviceAccess();
    // Some children keep the channel's every slot in flight through an overlapped handle.
    const bool queued = std::getenv("HOST_CHILD_QUEUED") != nullptr;
    const HANDLE device = queued ? OpenQueuedTestDevice() : OpenTestDevice();
    ASSERT_NE(device, INVALID_HANDLE_VALUE) << GetLastError();
    std::atomic<uint32_t> done{0};
    const std::atomic<bool> stop{false};
    const DWORD at = static_cast<DWORD>(std::stoul(offset));
    const auto stream = queued ? StreamQueued : Stream;
    ASSERT_EQ(stream(device, at, 1, done, stop), static_cast<DWORD>(ERROR_SUCCESS));
    testsupport::ReportToParent("streaming");
    stream(device, at, 1u << 24, done, stop);
}

// Programs are killed one after the other at whatever point of their streams of requests (some with every slot of
// their channel in flight): the host goes on serving the requests of this one, streaming meanwhile, and of later
// programs, and ends when asked.
TEST_F(HostTest, TheHostServesOnWhenProgramsAreKilledWithRequestsInFlight) {
    TestDriverService driver;
    ASSERT_TRUE(driver.Started()) << GetLastError();
    const HANDLE device = OpenTestDevice();
    ASSERT_NE(device, INVALID_HANDLE_VALUE) << GetLastError();
    std::vector<std::unique_ptr<testsupport::ChildTest>> children;
    for (int i = 0; i < 4; ++i) {
        const std::string offset = std::to_string((8 + 2 * i) * kStreamBlock);
        testsupport::ChildTest::Environment environment{{"HOST_CHILD_OFFSET", offset}};
        if (i % 2)
            environment.emplace_back("HOST_CHILD_QUEUED", "1");
        children.push_back(
            std::make_unique<testsupport::ChildTest>("HostChild.DISABLED_StreamsUntilKilled", environment));
        ASSERT_EQ(children.back()->ReadLine(), "streaming");
    }
    Streams streams({device});
    for (auto& child : children) {
        // Between two kills this program's requests are answered again.
        const uint32_t before = streams.Least();
        ASSERT_TRUE(testsupport::Eventually([&] { return streams.Done(before + 10); }));
        const int status = child->Kill();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    }
    streams.Stop();
    ASSERT_TRUE(streams.Join(std::chrono::seconds(60)));
    EXPECT_EQ(streams.Errors()[0], static_cast<DWORD>(ERROR_SUCCESS));
    std::string output;
    EXPECT_EQ(RunClient("write 100 after", &output), 0) << output;
    EXPECT_EQ(RunClient("read 100 5", &output), 0);
    EXPECT_EQ(output, "after");
    EXPECT_TRUE(CloseHandle(device));
}

// A host with nothing to keep (no program connected, no drive letter defined) ends by itself after a short quiet
// time and takes its socket with it. A loaded driver without a letter keeps nothing a user could miss: its service
// reads as stopped, and the next program that needs it starts a fresh host.
TEST_F(HostTest, AHostWithNothingToKeepEndsByItselfAndTheNextProgramStartsAnother) {
    TestDriverService driver;
    ASSERT_TRUE(driver.Started()) << GetLastError();
    const SC_HANDLE service = driver.Service();
    ASSERT_TRUE(platform::kernel::HostRunning());
    ASSERT_TRUE(HostEnds(machine.Folder()));
    EXPECT_FALSE(std::filesystem::exists(platform::kernel::HostSocketPath()));
    SERVICE_STATUS status{};
    ASSERT_TRUE(QueryServiceStatus(service, &status));
    EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);

    ASSERT_TRUE(StartServiceW(service, 0, nullptr)) << GetLastError();
    HANDLE device = OpenTestDevice();
    ASSERT_NE(device, INVALID_HANDLE_VALUE) << GetLastError();
    DWORD count = 0;
    EXPECT_TRUE(WriteFile(device, "z", 1, &count, nullptr)) << GetLastError();
    EXPECT_TRUE(CloseHandle(device));
    ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status)) << GetLastError();
}

// A program connected to the host (here through a device handle) keeps it, and so does a drive letter that leads
// to a driver's device, as a mounted secure disk's does, after every program has gone. Each is held through two
// quiet times of another host, then let go, and the host ends.
TEST_F(HostTest, AHostStaysWhileAProgramIsConnectedOrADriveLetterIsDefined) {
    TestDriverService driver;
    ASSERT_TRUE(driver.Started()) << GetLastError();
    HANDLE device = OpenTestDevice();
    ASSERT_NE(device, INVALID_HANDLE_VALUE) << GetLastError();
    DWORD count = 0;
    ASSERT_TRUE(WriteFile(device, "kept", 4, &count, nullptr)) << GetLastError();
    for (int round = 0; round < 2; ++round)
        ASSERT_TRUE(AQuietTimePasses());
    EXPECT_TRUE(platform::kernel::HostRunning()) << "the host ended under a connected program";

    ASSERT_TRUE(DefineDosDeviceW(DDD_RAW_TARGET_PATH, u"K:", u"\\Device\\KernelTest"));
    EXPECT_TRUE(CloseHandle(device));
    for (int round = 0; round < 2; ++round)
        ASSERT_TRUE(AQuietTimePasses());
    EXPECT_TRUE(platform::kernel::HostRunning()) << "the host ended with a drive letter defined";
    // What the driver holds is still there.
    std::string output;
    EXPECT_EQ(RunClient("read 0 4", &output), 0);
    EXPECT_EQ(output, "kept");

    ASSERT_TRUE(DefineDosDeviceW(DDD_REMOVE_DEFINITION, u"K:", nullptr));
    EXPECT_TRUE(HostEnds(machine.Folder()));
}

// A program that connects just as the host ends finds its connection closed before the host's greeting (a host in
// its last instant, played here by the test): it connects again and the next host serves its request.
TEST_F(HostTest, AProgramThatConnectsAsTheHostEndsIsServedByTheNextHost) {
    const std::string path = platform::kernel::HostSocketPath();
    mkdir(platform::machine::PathOf("kernel").c_str(), 0700);
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(listen(listener, 8), 0);
    std::thread ending([listener, path] {
        const int fd = accept(listener, nullptr, nullptr);
        unlink(path.c_str());
        close(listener);
        if (fd >= 0)
            close(fd);
    });
    EXPECT_TRUE(DefineDosDeviceW(DDD_RAW_TARGET_PATH, u"K:", u"\\Device\\Nothing")) << GetLastError();
    ending.join();
    WCHAR targets[64] = {};
    ASSERT_GT(QueryDosDeviceW(u"K:", targets, 64), 0u) << GetLastError();
    EXPECT_EQ(std::u16string(targets), u"\\Device\\Nothing");
    EXPECT_TRUE(DefineDosDeviceW(DDD_REMOVE_DEFINITION, u"K:", nullptr));
}

// A driver module cut short (a copy that did not finish) is refused before the host maps it: the service does not
// start, and the host goes on serving the intact driver.
TEST_F(HostTest, ACutDriverModuleIsRefusedAndTheHostGoesOn) {
    const std::string whole = m_drivers.Host("KernelTest.sys");
    const auto size = std::filesystem::file_size(whole);
    std::filesystem::copy_file(whole, m_drivers.Host("Cut.sys"));
    std::filesystem::resize_file(m_drivers.Host("Cut.sys"), size / 2);
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager, nullptr);
    SC_HANDLE cut =
        CreateServiceW(manager, u"CutTest", u"CutTest", SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER, SERVICE_DEMAND_START,
                       SERVICE_ERROR_NORMAL, u"T:\\Cut.sys", nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(cut, nullptr);
    // The host is kept by a program connected to it, so that the same host answers both starts.
    const int held = platform::kernel::ConnectHost(true);
    ASSERT_GE(held, 0);
    EXPECT_FALSE(StartServiceW(cut, 0, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_BAD_FORMAT);
    SERVICE_STATUS status{};
    ASSERT_TRUE(QueryServiceStatus(cut, &status));
    EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
    {
        TestDriverService driver;
        ASSERT_TRUE(driver.Started()) << GetLastError();
        HANDLE device = OpenTestDevice();
        ASSERT_NE(device, INVALID_HANDLE_VALUE) << GetLastError();
        EXPECT_TRUE(CloseHandle(device));
        close(held);
        ASSERT_TRUE(ControlService(driver.Service(), SERVICE_CONTROL_STOP, &status)) << GetLastError();
    }
    EXPECT_TRUE(DeleteService(cut));
    EXPECT_TRUE(CloseServiceHandle(cut));
    EXPECT_TRUE(CloseServiceHandle(manager));
}

// The request channel's hand-offs, between a program's threads and a host's, with the socket played by pipes: each
// side watches or sleeps as the protocol says, and no request may wait for a wake-up that never comes. Three threads
// of the program have requests in flight at once, each in a slot of its own, and the host answers what it took in
// the reverse order; a fourth waits for each of its requests through the count of answers, as the completions of
// overlapped requests are waited for. Runs of requests alternate with pauses (the host sleeps on the futex, then on
// its socket) and socket messages (the host leaves the channel for them); once with every thread held to one
// processor (none watches), once free. A lost wake-up shows as a side still waiting after half a minute: the test
// counts it and ends rather than hang.
TEST(ChannelHandOffTest, EveryRequestIsAnsweredAndEveryAnswerSeenWithoutALostWakeUp) {
    namespace channel = platform::kernel::channel;
    struct Case {
        const char* what;
        bool oneProcessor;
    };
    const Case cases[] = {{"held to one processor", true}, {"free to run anywhere", false}};
    constexpr uint32_t kRounds = 4000;               // for each thread of the program
    constexpr uint32_t kThreads = 4;                 // the last waits through the count of answers
    constexpr auto kLost = std::chrono::seconds(30); // far beyond any answer, so a wait this long is a lost wake
    cpu_set_t allowed;
    ASSERT_EQ(pthread_getaffinity_np(pthread_self(), sizeof(allowed), &allowed), 0);
    for (const Case& c : cases) {
        ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof(allowed), &allowed), 0); // as the test began
        void* memory = mmap(nullptr, channel::kControlBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(memory, MAP_FAILED);
        auto& control = *new (memory) channel::Control{};
        control.hostSleeping.store(channel::kOnSocket); // as a channel is mapped: the first request rings
        int toHost[2];
        int toProgram[2];
        ASSERT_EQ(pipe(toHost), 0);
        ASSERT_EQ(pipe(toProgram), 0);
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(std::max(0, sched_getcpu()), &one);
        const auto hold = [&] {
            if (c.oneProcessor)
                pthread_setaffinity_np(pthread_self(), sizeof(one), &one);
        };
        // Waits for a byte on a pipe; false (and one more lost wake) when none comes in time.
        std::atomic<int> lost{0};
        const auto receive = [&](int fd, char& byte) {
            pollfd wait{fd, POLLIN, 0};
            if (poll(&wait, 1, static_cast<int>(std::chrono::milliseconds(kLost).count())) != 1 ||
                read(fd, &byte, 1) != 1) {
                ++lost;
                return false;
            }
            return true;
        };

        std::thread host([&] {
            hold();
            uint32_t handled = 0;
            channel::WatchBudget budget;
            std::vector<uint32_t> taken;
            for (char byte = 0; byte != 'Q';) {
                if (!receive(toHost[0], byte))
                    continue;
                if (byte == 'M') { // a message on the socket: answered there
                    control.socketMessage.store(0);
                    if (write(toProgram[1], "A", 1) != 1)
                        ++lost;
                    continue;
                }
                if (byte != 'R')
                    continue;
                control.hostRunning.store(channel::RunningMark());
                for (;;) {
                    const uint32_t posted = control.posted.load(std::memory_order_acquire);
                    if (posted != handled) {
                        for (; handled != posted; ++handled)
                            taken.push_back(control.queue[handled % channel::kSlots]);
                        if (handled % 5 == 0) // now and then a longer request: the program stops watching
                            for (int i = 0; i < 100; ++i)
                                sched_yield();
                        for (auto slot = taken.rbegin(); slot != taken.rend(); ++slot) {
                            const uint32_t sequence = control.slots[*slot].sequence;
                            channel::Answer(control, *slot, sequence, 0, sequence * 7 + *slot);
                        }
                        taken.clear();
                        continue;
                    }
                    // A short futex sleep, so that pauses of the program send the host back to its socket.
                    if (!channel::AwaitRequest(control, handled, budget, std::chrono::milliseconds(1), [] {}))
                        break;
                }
            }
        });

        // The program's threads post one at a time, as a handle's lock has them do; a socket message is sent under
        // the same lock.
        std::mutex posting;
        std::atomic<uint32_t> answers{0};
        const auto program = [&](uint32_t slot) {
            hold();
            channel::WatchBudget budget;
            const bool throughCount = slot == kThreads - 1;
            for (uint32_t sequence = 1; sequence <= kRounds && lost == 0; ++sequence) {
                uint32_t answered = 0;
                {
                    std::lock_guard lock(posting);
                    if (slot == 0 && sequence % 97 == 0) { // a message on the socket, as a device control sends one
                        control.socketMessage.store(1);
                        uint32_t onFutex = channel::kOnFutex;
                        if (control.hostSleeping.compare_exchange_strong(onFutex, channel::kHostAwake))
                            channel::Wake(control.posted);
                        char reply = 0;
                        if (write(toHost[1], "M", 1) != 1 || !receive(toProgram[0], reply))
                            break;
                    }
                    control.slots[slot].sequence = sequence;
                    answered = control.answered.load();
                    if (channel::Post(control, slot) == channel::kOnSocket && write(toHost[1], "R", 1) != 1)
                        ++lost;
                }
                if (slot == 0 && sequence % 53 == 0) // a pause longer than the host's futex sleep
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                // A sleep may end early (a wake meant for another answer); one that lasts its whole time missed a wake.
                const auto start = std::chrono::steady_clock::now();
                const auto late = [&] { return std::chrono::steady_clock::now() - start >= kLost; };
                channel::Slot& mine = control.slots[slot];
                bool seen = true;
                if (!throughCount) {
                    seen = channel::AwaitSlot(control, slot, sequence, budget, kLost, late);
                } else {
                    while (seen && mine.done.load(std::memory_order_acquire) != sequence) {
                        seen = channel::AwaitAnswer(control, control.answered, answered, control.completerSleeping,
                                                    budget, kLost, late);
                        answered = control.answered.load();
                    }
                }
                if (!seen || late()) {
                    ++lost;
                    break;
                }
                EXPECT_EQ(mine.count, sequence * 7 + slot) << c.what;
                ++answers;
            }
        };
        std::vector<std::thread> threads;
        for (uint32_t slot = 0; slot < kThreads; ++slot)
            threads.emplace_back(program, slot);
        for (std::thread& thread : threads)
            thread.join();
        // The host leaves the channel once the program is quiet, and ends on the socket.
        control.socketMessage.store(1);
        uint32_t onFutex = channel::kOnFutex;
        if (control.hostSleeping.compare_exchange_strong(onFutex, channel::kHostAwake))
            channel::Wake(control.posted);
        ASSERT_EQ(write(toHost[1], "Q", 1), 1);
        host.join();
        EXPECT_EQ(lost.load(), 0) << c.what;
        EXPECT_EQ(answers.load(), kRounds * kThreads) << c.what;
        for (int fd : {toHost[0], toHost[1], toProgram[0], toProgram[1]})
            close(fd);
        munmap(memory, channel::kControlBytes);
    }
}
