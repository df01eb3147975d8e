// The kernel host as programs use it: services, device handles, a second program, and who may connect.
#include "platform/kernel/device_io.h"
#include "platform/kernel/host.h"
#include "platform/kernel/protocol.h"
#include "platform/kernel/service_store.h"
#include "platform/kernel/services.h"
#include "platform/kernel/shared_channel.h"

#include "platform/base/errors.h"
#include "platform/base/machine.h"
#include "platform/fs/files.h"
#include "platform/fs/paths.h"
#include "platform/fs/volumes.h"
#include "platform/testing/child_test.h"
#include "platform/testing/eventually.h"
#include "platform/testing/scratch_drive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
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

    // The request channel: a memory file with no room after its control block is refused; a request that claims
    // more data than the memory holds is answered with an error in the control block, and the host goes on.
    namespace channel = platform::kernel::channel;
    auto mapChannel = [&](int descriptor, uint64_t size) {
        protocol::Writer request;
        request.U32(static_cast<uint32_t>(protocol::Op::MapChannel));
        request.U64(size);
        return call(request, descriptor);
    };
    const int small = memfd_create("small", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    ASSERT_GE(small, 0);
    ASSERT_EQ(ftruncate(small, channel::kControlBytes), 0);
    ASSERT_EQ(fcntl(small, F_ADD_SEALS, F_SEAL_SHRINK), 0);
    EXPECT_EQ(mapChannel(small, channel::kControlBytes), STATUS_INVALID_PARAMETER);
    close(small);
    const uint64_t size = channel::kControlBytes + 4096;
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
    for (const uint32_t operation : {uint32_t{channel::kRead}, uint32_t{channel::kWrite}}) {
        const uint32_t sequence = control.posted.load() + 1;
        control.operation = operation;
        control.length = 8192;
        control.hasOffset = 1;
        control.offset = 0;
        control.posted.store(sequence);
        // A host asleep on its socket is rung; one asleep on the channel's futex (after a request) is woken there.
        const uint32_t sleeping = control.hostSleeping.exchange(channel::kHostAwake);
        if (sleeping == channel::kOnSocket) {
            protocol::Writer ring;
            ring.U32(static_cast<uint32_t>(protocol::Op::Ring));
            ASSERT_TRUE(protocol::SendMessage(fd, ring.Data()));
        } else if (sleeping == channel::kOnFutex) {
            channel::Wake(control.posted);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (control.done.load() != sequence && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(control.done.load(), sequence);
        EXPECT_EQ(control.status, STATUS_INVALID_PARAMETER);
        EXPECT_EQ(control.count, 0u);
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

// Runs only as the child of the next test: streams through a handle of its own until it is killed.
TEST(HostChild, DISABLED_StreamsUntilKilled) {
    const char* offset = std::getenv("HOST_CHILD_OFFSET");
    if (!offset)
        FAIL() << "runs only as the child of TheHostServesOnWhenProgramsAreKilledWithRequestsInFlight";
    platform::kernel::EnableDeviceAccess();
    const HANDLE device = OpenTestDevice();
    ASSERT_NE(device, INVALID_HANDLE_VALUE) << GetLastError();
    std::atomic<uint32_t> done{0};
    const std::atomic<bool> stop{false};
    const DWORD at = static_cast<DWORD>(std::stoul(offset));
    ASSERT_EQ(Stream(device, at, 1, done, stop), static_cast<DWORD>(ERROR_SUCCESS));
    testsupport::ReportToParent("streaming");
    Stream(device, at, 1u << 24, done, stop);
}

// Programs are killed one after the other at whatever point of their streams of requests: the host goes on serving
// the requests of this one, streaming meanwhile, and of later programs, and ends when asked.
TEST_F(HostTest, TheHostServesOnWhenProgramsAreKilledWithRequestsInFlight) {
    TestDriverService driver;
    ASSERT_TRUE(driver.Started()) << GetLastError();
    const HANDLE device = OpenTestDevice();
    ASSERT_NE(device, INVALID_HANDLE_VALUE) << GetLastError();
    std::vector<std::unique_ptr<testsupport::ChildTest>> children;
    for (int i = 0; i < 3; ++i) {
        const std::string offset = std::to_string((8 + 2 * i) * kStreamBlock);
        children.push_back(std::make_unique<testsupport::ChildTest>(
            "HostChild.DISABLED_StreamsUntilKilled",
            testsupport::ChildTest::Environment{{"HOST_CHILD_OFFSET", offset}}));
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

// The request channel's hand-offs, between a program's thread and a host's, with the socket played by pipes: each
// side watches or sleeps as the protocol says, and no request may wait for a wake-up that never comes. Runs of
// requests alternate with pauses (the host sleeps on the futex, then on its socket) and socket messages (the host
// leaves the channel for them); once with both threads held to one processor (neither watches), once free. A lost
// wake-up shows as a side still waiting after half a minute: the test counts it and ends rather than hang.
TEST(ChannelHandOffTest, EveryRequestIsAnsweredAndEveryAnswerSeenWithoutALostWakeUp) {
    namespace channel = platform::kernel::channel;
    struct Case {
        const char* what;
        bool oneProcessor;
    };
    const Case cases[] = {{"held to one processor", true}, {"free to run anywhere", false}};
    constexpr uint32_t kRounds = 10000;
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
            if (c.oneProcessor) {
                ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof(one), &one), 0);
            }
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
            for (char byte = 0; byte != 'Q';) {
                if (!receive(toHost[0], byte))
                    continue;
                if (byte == 'M') { // a message on the socket: answered there
                    control.socketMessage.store(0);
                    ASSERT_EQ(write(toProgram[1], "A", 1), 1);
                    continue;
                }
                if (byte != 'R')
                    continue;
                control.hostRunning.store(channel::RunningMark());
                for (;;) {
                    const uint32_t posted = control.posted.load(std::memory_order_acquire);
                    if (posted != handled) {
                        handled = posted;
                        if (handled % 5 == 0) // now and then a longer request: the program stops watching
                            for (int i = 0; i < 100; ++i)
                                sched_yield();
                        channel::Answer(control, handled, 0, handled * 7);
                        continue;
                    }
                    // A short futex sleep, so that pauses of the program send the host back to its socket.
                    if (!channel::AwaitRequest(control, handled, budget, std::chrono::milliseconds(1), [] {}))
                        break;
                }
            }
        });

        hold();
        channel::WatchBudget budget;
        uint32_t answered = 0;
        for (uint32_t sequence = 1; sequence <= kRounds && lost == 0; ++sequence) {
            if (sequence % 97 == 0) { // a message on the socket, as a device control sends one
                control.socketMessage.store(1);
                uint32_t onFutex = channel::kOnFutex;
                if (control.hostSleeping.compare_exchange_strong(onFutex, channel::kHostAwake))
                    channel::Wake(control.posted);
                ASSERT_EQ(write(toHost[1], "M", 1), 1);
                char reply = 0;
                if (!receive(toProgram[0], reply))
                    break;
            }
            if (sequence % 53 == 0) // a pause longer than the host's futex sleep
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            if (channel::Post(control, sequence) == channel::kOnSocket) {
                ASSERT_EQ(write(toHost[1], "R", 1), 1);
            }
            // A sleep may end early (a wake meant for an earlier answer); one that lasts its whole time missed a wake.
            const auto start = std::chrono::steady_clock::now();
            const auto late = [&] { return std::chrono::steady_clock::now() - start >= kLost; };
            if (!channel::AwaitAnswer(control, sequence, budget, std::chrono::milliseconds(kLost), late) || late()) {
                ++lost;
                break;
            }
            EXPECT_EQ(control.count, sequence * 7) << c.what;
            answered = sequence;
        }
        // The host leaves the channel once the program is quiet, and ends on the socket.
        control.socketMessage.store(1);
        uint32_t onFutex = channel::kOnFutex;
        if (control.hostSleeping.compare_exchange_strong(onFutex, channel::kHostAwake))
            channel::Wake(control.posted);
        ASSERT_EQ(write(toHost[1], "Q", 1), 1);
        host.join();
        EXPECT_EQ(lost.load(), 0) << c.what;
        EXPECT_EQ(answered, kRounds) << c.what;
        for (int fd : {toHost[0], toHost[1], toProgram[0], toProgram[1]})
            close(fd);
        munmap(memory, channel::kControlBytes);
    }
}
