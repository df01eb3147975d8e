// kernelhost: the process that keeps drivers, their devices, links and threads for one machine folder.
#include "platform/kernel/device_io.h"
#include "platform/kernel/host.h"
#include "platform/kernel/iomanager.h"
#include "platform/kernel/protocol.h"
#include "platform/kernel/shared_channel.h"
#include "platform/kernel/watch.h"

#include "platform/base/machine.h"
#include "platform/base/machine_files.h"
#include "platform/base/socket_file.h"
#include "platform/base/strings.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace platform::kernel;
using protocol::Op;

std::atomic<bool> g_stopping{false};

// Held by whatever ends the host (told to stop, its machine folder gone, or quiet for long enough), for good: the
// others then leave the ending to it.
std::mutex g_ending;

// How long the host stays with nothing to keep: no program connected and no drive letter defined. A letter is what a
// program or a driver left for the user (a mounted secure disk, a plugged disk's volume, a name a program defined);
// a loaded driver without one holds nothing a user could miss, and the next program that needs it starts it again.
constexpr auto kQuietTime = std::chrono::seconds(5);

// The connections being served (their descriptors, let go of before they are closed), and when the host last had
// something to keep.
std::mutex g_activityLock;
std::set<int> g_connections;
std::chrono::steady_clock::time_point g_lastBusy = std::chrono::steady_clock::now();

void ConnectionStarted(int fd) {
    std::lock_guard lock(g_activityLock);
    g_connections.insert(fd);
    g_lastBusy = std::chrono::steady_clock::now();
}

void ConnectionEnded(int fd) {
    std::lock_guard lock(g_activityLock);
    g_connections.erase(fd);
    g_lastBusy = std::chrono::steady_clock::now();
}

// Whether the program at the other end of a connection has gone. A service that keeps a connection for itself (a
// stream of notices) only writes to it, and would learn of the end only at its next notice.
bool HungUp(int fd) {
    pollfd connection{fd, POLLRDHUP, 0};
    return poll(&connection, 1, 0) == 1 && (connection.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

bool AnyDriveLetter() {
    std::vector<std::u16string> targets;
    for (char16_t letter = u'A'; letter <= u'Z'; ++letter)
        if (NT_SUCCESS(QueryDosDevice(std::u16string{letter, u':'}, targets)))
            return true;
    return false;
}

// Whether the host has had nothing to keep for the quiet time.
bool QuietForLongEnough() {
    const bool letters = AnyDriveLetter();
    std::lock_guard lock(g_activityLock);
    const auto now = std::chrono::steady_clock::now();
    const bool connected = std::any_of(g_connections.begin(), g_connections.end(), [](int fd) { return !HungUp(fd); });
    if (connected || letters) {
        g_lastBusy = now;
        return false;
    }
    return now - g_lastBusy >= kQuietTime;
}

// The memory a client shares with its connection for the data of reads and writes.
class SharedBuffer {
public:
    SharedBuffer() = default;
    ~SharedBuffer() { Reset(); }
    SharedBuffer(const SharedBuffer&) = delete;
    SharedBuffer& operator=(const SharedBuffer&) = delete;

    // Maps a memory file the client passed. It must be sealed against shrinking, so that the client cannot pull
    // pages out from under a request.
    bool Map(int descriptor, uint64_t size) {
        Reset();
        struct stat info {};
        const int seals = fcntl(descriptor, F_GET_SEALS);
        if (size == 0 || seals < 0 || !(seals & F_SEAL_SHRINK) || fstat(descriptor, &info) != 0 ||
            static_cast<uint64_t>(info.st_size) < size || size > SIZE_MAX)
            return false;
        void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0);
        if (data == MAP_FAILED)
            return false;
        m_data = static_cast<uint8_t*>(data);
        m_size = size;
        return true;
    }
    void Reset() {
        if (m_data)
            munmap(m_data, m_size);
        m_data = nullptr;
        m_size = 0;
    }
    uint8_t* Data() const { return m_data; }
    uint64_t Size() const { return m_size; }

private:
    uint8_t* m_data = nullptr;
    uint64_t m_size = 0;
};

// A descriptor received with a message, closed unless taken.
class Passed {
public:
    Passed() = default;
    ~Passed() { Close(); }
    Passed(const Passed&) = delete;
    Passed& operator=(const Passed&) = delete;
    int* Out() {
        Close();
        return &m_fd;
    }
    int Get() const { return m_fd; }
    void Close() {
        if (m_fd >= 0)
            close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

// The request of a channel's slot that is in the driver: started by the connection's thread and answered by the
// thread that completes it (the connection's own when the driver serves it at once).
struct ChannelRequest {
    channel::Control* control = nullptr;
    uint32_t slot = 0;
    uint32_t sequence = 0;
    // Set while the request is in the driver, cleared once the answer is given and nothing of the channel is
    // touched any more.
    std::atomic<uint32_t> inFlight{0};

    static void Complete(void* context, NTSTATUS status, ULONG_PTR information) {
        auto& request = *static_cast<ChannelRequest*>(context);
        channel::Answer(*request.control, request.slot, request.sequence, status,
                        static_cast<uint32_t>(NT_ERROR(status) ? 0 : information));
        request.inFlight.store(0, std::memory_order_release);
    }

    // Waits until the request in flight, if any, has been answered and let go of the channel: the thread that
    // answers it is running, so this is short.
    void Settle() {
        while (inFlight.load(std::memory_order_acquire)) {
            if (!WatchUntil([&] { return inFlight.load(std::memory_order_acquire) == 0; }, [] { return true; },
                            std::chrono::microseconds(100)))
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
};

// The requests of a connection's channel, one per slot, and what its thread knows of the channel.
struct ChannelRequests {
    std::array<ChannelRequest, channel::kSlots> slots;
    // The number of requests taken from the queue.
    uint32_t handled = 0;
    // How long the connection's thread watches for the client's next request.
    channel::WatchBudget watch;

    void Settle() {
        for (ChannelRequest& request : slots)
            request.Settle();
    }
};

// Answers the requests the client queues in its channel, each started in the driver: most are served in this
// thread, others answered by the driver's thread that completes them, while this one goes back to the channel.
// Returns when the client has been quiet for the futex sleep or wants to talk on the socket, with the host marked
// as sleeping there (the client then rings before its next request).
void ServeChannel(const SharedBuffer& memory, const DeviceFilePtr& file, ChannelRequests& requests) {
    const HandOffThread handOff;
    auto& control = *reinterpret_cast<channel::Control*>(memory.Data());
    const uint64_t capacity = channel::SlotBytes(memory.Size());
    // The client watches for an answer only while this thread runs: not while it waits for the driver's threads.
    const RunningWord running(control.hostRunning);
    for (;;) {
        const uint32_t posted = control.posted.load(std::memory_order_acquire);
        if (posted != requests.handled) {
            // A client never has more requests queued than slots: one that says so has skipped the oldest.
            if (posted - requests.handled > channel::kSlots)
                requests.handled = posted - channel::kSlots;
            // The client owns this memory: each field is read once and checked before use.
            const uint32_t index = channel::ReadOnce(control.queue[requests.handled % channel::kSlots]);
            ++requests.handled;
            if (index >= channel::kSlots)
                continue; // names no slot: there is nowhere to answer
            channel::Slot& slot = control.slots[index];
            ChannelRequest& request = requests.slots[index];
            // The client queues a slot again once it has the answer to its last request.
            request.Settle();
            control.hostRunning.store(channel::RunningMark(), std::memory_order_relaxed);
            const uint32_t sequence = channel::ReadOnce(slot.sequence);
            const uint32_t operation = channel::ReadOnce(slot.operation);
            const uint32_t length = channel::ReadOnce(slot.length);
            const bool hasOffset = channel::ReadOnce(slot.hasOffset) != 0;
            const uint64_t offset = channel::ReadOnce(slot.offset);
            const auto at = hasOffset ? std::optional<LONGLONG>(static_cast<LONGLONG>(offset)) : std::nullopt;
            uint8_t* const data = memory.Data() + channel::SlotDataOffset(memory.Size(), index);
            request.control = &control;
            request.slot = index;
            request.sequence = sequence;
            request.inFlight.store(1, std::memory_order_relaxed);
            const DeviceCompletion completion{&ChannelRequest::Complete, &request};
            if (length > capacity)
                ChannelRequest::Complete(&request, STATUS_INVALID_PARAMETER, 0);
            else if (!file)
                ChannelRequest::Complete(&request, STATUS_INVALID_HANDLE, 0);
            else if (operation == channel::kRead)
                StartDeviceRead(file, data, length, at, completion);
            else if (operation == channel::kWrite)
                StartDeviceWrite(file, data, length, at, completion);
            else
                ChannelRequest::Complete(&request, STATUS_INVALID_PARAMETER, 0);
            // A request the driver keeps is answered by another thread: the client has no reason to watch this one.
            if (request.inFlight.load(std::memory_order_acquire))
                control.hostRunning.store(0, std::memory_order_relaxed);
            continue;
        }
        if (!channel::AwaitRequest(control, requests.handled, requests.watch, channel::kFutexSleep,
                                   [&] { requests.Settle(); }))
            return;
    }
}

void UnloadEverything() {
    StopHostServices();
    for (const auto& name : LoadedDrivers())
        UnloadDriver(name);
}

// Serves one connection: the device it opens lives as long as the connection.
void ServeConnection(int fd, ClientIdentity client) {
    ScopedClient scope(client);
    DeviceFilePtr file;
    std::vector<uint8_t> message;
    std::vector<uint8_t> data;
    SharedBuffer shared;
    SharedBuffer channelMemory;
    ChannelRequests channelRequests;
    Passed passed;
    while (protocol::ReceiveMessage(fd, message, 256u << 20, passed.Out())) {
        protocol::Reader in(message.data(), message.size());
        protocol::Writer out;
        NTSTATUS status = STATUS_INVALID_PARAMETER;
        out.U32(0); // the status, filled in below
        const Op op = static_cast<Op>(in.U32());
        // The message the client said it would send has come (a ring may come late, after it).
        if (channelMemory.Data() && op != Op::Ring)
            reinterpret_cast<channel::Control*>(channelMemory.Data())
                ->socketMessage.store(0, std::memory_order_seq_cst);
        switch (op) {
        case Op::LoadDriver: {
            const std::u16string name = in.Text();
            const std::string path = platform::Utf16ToUtf8(in.Text());
            if (!in.Failed())
                status = LoadDriver(name, path);
            break;
        }
        case Op::UnloadDriver: {
            const std::u16string name = in.Text();
            if (!in.Failed())
                status = UnloadDriver(name);
            break;
        }
        case Op::QueryDriver: {
            const std::u16string name = in.Text();
            if (!in.Failed())
                status = IsDriverLoaded(name) ? STATUS_SUCCESS : STATUS_OBJECT_NAME_NOT_FOUND;
            break;
        }
        case Op::Open: {
            const std::u16string name = in.Text();
            const uint32_t access = in.U32();
            const uint32_t share = in.U32();
            if (in.Failed())
                break;
            if (file) {
                status = STATUS_INVALID_DEVICE_STATE;
                break;
            }
            status = OpenDevice(name, access, share, file);
            break;
        }
        case Op::Close:
            CloseDevice(file);
            file.reset();
            status = STATUS_SUCCESS;
            break;
        case Op::Read: {
            const uint32_t length = in.U32();
            const bool hasOffset = in.U32() != 0;
            const uint64_t offset = in.U64();
            if (in.Failed())
                break;
            if (!file) {
                status = STATUS_INVALID_HANDLE;
                out.Bytes(nullptr, 0);
                break;
            }
            data.resize(length);
            ULONG_PTR information = 0;
            status = DeviceRead(file, data.data(), length,
                                hasOffset ? std::optional<LONGLONG>(static_cast<LONGLONG>(offset)) : std::nullopt,
                                information);
            out.Bytes(data.data(), NT_ERROR(status) ? 0 : information);
            break;
        }
        case Op::Write: {
            const bool hasOffset = in.U32() != 0;
            const uint64_t offset = in.U64();
            uint32_t size = 0;
            const uint8_t* bytes = in.Bytes(size);
            if (in.Failed())
                break;
            if (!file) {
                status = STATUS_INVALID_HANDLE;
                out.U32(0);
                break;
            }
            ULONG_PTR information = 0;
            status = DeviceWrite(file, bytes, size,
                                 hasOffset ? std::optional<LONGLONG>(static_cast<LONGLONG>(offset)) : std::nullopt,
                                 information);
            out.U32(static_cast<uint32_t>(information));
            break;
        }
        case Op::MapBuffer: {
            const uint64_t size = in.U64();
            if (in.Failed() || passed.Get() < 0)
                break;
            status = shared.Map(passed.Get(), size) ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
            passed.Close();
            break;
        }
        case Op::MapChannel: {
            const uint64_t size = in.U64();
            if (in.Failed() || passed.Get() < 0 || channel::SlotBytes(size) == 0)
                break;
            channelRequests.Settle();
            if (channelMemory.Map(passed.Get(), size)) {
                // The client sends a ring with its first request.
                auto& control = *reinterpret_cast<channel::Control*>(channelMemory.Data());
                channelRequests.handled = control.posted.load(std::memory_order_acquire);
                control.hostSleeping.store(channel::kOnSocket, std::memory_order_seq_cst);
                status = STATUS_SUCCESS;
            }
            passed.Close();
            break;
        }
        case Op::Ring:
            if (channelMemory.Data())
                ServeChannel(channelMemory, file, channelRequests);
            continue; // never answered
        case Op::ReadShared:
        case Op::WriteShared: {
            const uint32_t length = in.U32();
            const bool hasOffset = in.U32() != 0;
            const uint64_t offset = in.U64();
            if (in.Failed())
                break;
            ULONG_PTR information = 0;
            if (!file)
                status = STATUS_INVALID_HANDLE;
            else if (length > shared.Size())
                status = STATUS_INVALID_PARAMETER;
            else if (op == Op::ReadShared)
                status = DeviceRead(file, shared.Data(), length,
                                    hasOffset ? std::optional<LONGLONG>(static_cast<LONGLONG>(offset)) : std::nullopt,
                                    information);
            else
                status = DeviceWrite(file, shared.Data(), length,
                                     hasOffset ? std::optional<LONGLONG>(static_cast<LONGLONG>(offset)) : std::nullopt,
                                     information);
            out.U32(static_cast<uint32_t>(NT_ERROR(status) ? 0 : information));
            break;
        }
        case Op::Control: {
            const uint32_t code = in.U32();
            uint32_t inputSize = 0;
            const uint8_t* input = in.Bytes(inputSize);
            const uint32_t outputSize = in.U32();
            if (in.Failed())
                break;
            if (!file) {
                status = STATUS_INVALID_HANDLE;
                out.U64(0);
                out.Bytes(nullptr, 0);
                break;
            }
            data.assign(outputSize, 0);
            ULONG_PTR information = 0;
            status = DeviceControl(file, code, input, inputSize, outputSize ? data.data() : nullptr, outputSize,
                                   information);
            out.U64(information);
            out.Bytes(data.data(), NT_ERROR(status) ? 0 : std::min<ULONG_PTR>(information, outputSize));
            break;
        }
        case Op::Seek: {
            const bool fromCurrent = in.U32() != 0;
            const auto distance = static_cast<LONGLONG>(in.U64());
            if (in.Failed())
                break;
            if (!file) {
                status = STATUS_INVALID_HANDLE;
                out.U64(0);
                break;
            }
            const LONGLONG base = fromCurrent ? DevicePosition(file) : 0;
            LONGLONG position = 0;
            if (__builtin_add_overflow(base, distance, &position) || position < 0) {
                out.U64(static_cast<uint64_t>(base));
                break; // STATUS_INVALID_PARAMETER: the position stays
            }
            SetDevicePosition(file, position);
            out.U64(static_cast<uint64_t>(position));
            status = STATUS_SUCCESS;
            break;
        }
        case Op::Flush:
            status = file ? DeviceFlush(file) : STATUS_INVALID_HANDLE;
            break;
        case Op::DefineDos: {
            const uint32_t flags = in.U32();
            const std::u16string name = in.Text();
            const std::u16string target = in.Text();
            if (!in.Failed())
                status = DefineDosDevice(flags, name, target);
            break;
        }
        case Op::QueryDos: {
            const std::u16string name = in.Text();
            if (in.Failed())
                break;
            std::vector<std::u16string> targets;
            status = QueryDosDevice(name, targets);
            out.U32(static_cast<uint32_t>(targets.size()));
            for (const auto& target : targets)
                out.Text(target);
            break;
        }
        case Op::DriveLetters: {
            // A program looking at the letters finds the file systems on their disks mounted, as on first use.
            RecognizeDriveLetterVolumes();
            const auto letters = DriveLetterDevices();
            out.U32(static_cast<uint32_t>(letters.size()));
            for (const auto& letter : letters) {
                out.U32(static_cast<uint32_t>(letter.drive));
                out.Text(letter.device);
                out.U32(letter.deviceType);
                out.U32(letter.characteristics);
                out.Text(platform::Utf8ToUtf16(letter.mount.hostRoot));
                out.Text(letter.mount.fileSystem);
                out.Text(letter.mount.label);
                out.U32(letter.mount.serial);
            }
            status = STATUS_SUCCESS;
            break;
        }
        case Op::Service: {
            const std::u16string name = in.Text();
            uint32_t size = 0;
            const uint8_t* bytes = in.Bytes(size);
            if (in.Failed())
                break;
            status = ServeHostService(name, fd, bytes, size, out.Data());
            break;
        }
        case Op::Shutdown:
            g_ending.lock(); // never released: the host ends here
            g_stopping = true;
            UnloadEverything();
            status = STATUS_SUCCESS;
            break;
        }
        if (status == STATUS_PENDING && op == Op::Service)
            break; // the service had the connection for itself, and it has ended
        memcpy(out.Data().data(), &status, 4);
        if (!protocol::SendMessage(fd, out.Data()))
            break;
        if (g_stopping) {
            // The requester waits for the connection to close as the sign that the host has ended.
            fflush(nullptr);
            _exit(0);
        }
    }
    // The channel's memory stays until the requests in flight have been answered.
    channelRequests.Settle();
    if (file)
        CloseDevice(file);
}

void Serve(int fd, ClientIdentity client) {
    ServeConnection(fd, client);
    ConnectionEnded(fd);
    close(fd);
}

// Ends the host when its machine folder goes away (a test that could not stop it), so that no host outlives
// the folder it serves.
void Watchdog(std::string socketPath) {
    struct stat original {};
    stat(socketPath.c_str(), &original);
    for (;;) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        struct stat now {};
        if (stat(socketPath.c_str(), &now) != 0 || now.st_ino != original.st_ino) {
            g_ending.lock(); // never released; when another ending is under way, it ends the host
            UnloadEverything();
            _exit(0);
        }
    }
}

// The pipe through which a signal that asks the host to end (SIGTERM, SIGINT, SIGHUP) reaches EndOnSignal.
int g_signalled[2] = {-1, -1};

void OnEndSignal(int signal) {
    const unsigned char number = static_cast<unsigned char>(signal);
    const ssize_t written = write(g_signalled[1], &number, 1);
    (void)written;
}

// Ends the host as it ends when told to, once it is asked to by a signal: its drivers unloaded, which writes out what
// their disks and file systems still held, so that every write a program was answered for is on its image. Its
// socket goes last, before the host lock; the exit status tells the signal. Further signals meanwhile change nothing.
void EndOnSignal(std::string socketPath) {
    unsigned char number = 0;
    while (read(g_signalled[0], &number, 1) < 0 && errno == EINTR) {
    }
    g_ending.lock(); // never released: the host ends here
    g_stopping = true;
    UnloadEverything();
    unlink(socketPath.c_str());
    fflush(nullptr);
    _exit(128 + number);
}

// Takes the signals that ask a process to end (a shutdown, Ctrl-C or a closed terminal where one started the host by
// hand) to EndOnSignal; one that the host was started with ignored stays ignored.
void EndOnSignals(const std::string& socketPath) {
    if (pipe2(g_signalled, O_CLOEXEC) != 0)
        return;
    std::thread(EndOnSignal, socketPath).detach();
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction old {};
        sigaction(signal, nullptr, &old);
        if (old.sa_handler == SIG_IGN)
            continue;
        struct sigaction action {};
        action.sa_handler = OnEndSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(signal, &action, nullptr);
    }
}

// The end of a host that had nothing to keep for the quiet time. A program that starts a host meanwhile does so
// under the start lock, so the host takes it first (and stays when a program holds it). With it held, nobody new
// can connect once the socket is gone; one that connected just before is found waiting and served, and the host
// stays. Otherwise the socket goes, the drivers are unloaded and the host lock is let go before the start lock: the
// program waiting for the start lock finds no socket and starts the next host, which takes the host lock at once.
// A program that connected in the last instant has its connection closed before the host's greeting, and
// connects again (hostclient.cpp). False when the host stays.
bool EndWhenQuiet(int listener, int lockFd, const std::string& folder, const std::string& socketPath) {
    const int startFd = platform::machine::OpenPrivateFile(folder + "/start.lock", O_RDWR | O_CREAT);
    if (startFd < 0)
        return false;
    pollfd waiting{listener, POLLIN, 0};
    if (flock(startFd, LOCK_EX | LOCK_NB) != 0 || poll(&waiting, 1, 0) != 0 || !QuietForLongEnough() ||
        !g_ending.try_lock()) {
        close(startFd);
        return false;
    }
    unlink(socketPath.c_str());
    close(listener);
    UnloadEverything();
    fflush(nullptr);
    close(lockFd);
    close(startFd);
    return true;
}

// The host's greeting to a program it accepted: the program knows from it that its requests will be served.
bool Greet(int fd) {
    const char hello = protocol::kHostGreeting;
    return send(fd, &hello, 1, MSG_NOSIGNAL) == 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        const bool help = argc == 2 && (!strcmp(argv[1], "--help") || !strcmp(argv[1], "-h"));
        fputs("kernelhost: the layer's kernel. It loads drivers as services start, keeps their devices and the\n"
              "machine's device names, and serves the programs of the machine folder (WINLAYER_MACHINE, or the\n"
              "default one) through \"kernel/host.sock\" there. Programs start it when a service starts; it takes\n"
              "no arguments and ends when asked to, when its socket is taken away, or by itself once no program has\n"
              "been connected and no drive letter defined for a few seconds.\n",
              help ? stdout : stderr);
        return help ? 0 : 2;
    }
    signal(SIGPIPE, SIG_IGN);
    UseLocalDriveLetters([] {
        std::vector<DeviceDriveLetter> letters;
        for (auto& local : DriveLetterDevices())
            letters.push_back({local.drive, std::move(local.device), local.deviceType, local.characteristics,
                               local.mount.hostRoot, local.mount.fileSystem, local.mount.label, local.mount.serial});
        return letters;
    });
    const std::string folder = platform::machine::PathOf("kernel");
    platform::machine::MakePrivateFolder(folder);
    // One host per machine folder: the lock is held for the host's whole life. A host that is ending lets it go
    // last, and a program may hold it for a moment to see whether a host runs; a host that does not get it in a
    // while leaves the machine folder to the one that serves it.
    const int lockFd = platform::machine::OpenPrivateFile(folder + "/host.lock", O_RDWR | O_CREAT);
    if (lockFd < 0) {
        perror("kernelhost: cannot open kernel/host.lock");
        return 1;
    }
    const auto lockDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
        if (std::chrono::steady_clock::now() > lockDeadline)
            return 0; // another host serves this machine folder
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    const std::string socketPath = HostSocketPath();
    // Not blocking: a connection that went away between the poll and the accept leaves the loop free.
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener < 0) {
        fprintf(stderr, "kernelhost: cannot make the socket %s: %s\n", socketPath.c_str(), strerror(errno));
        return 1;
    }
    // Bound under the host's own umask, the socket's file is never open to others, not even until it is narrowed.
    const mode_t previousMask = umask(0077);
    const bool listening = platform::ListenOnSocketFile(listener, socketPath, 64);
    umask(previousMask);
    if (!listening) {
        perror("kernelhost: cannot listen");
        return 1;
    }
    std::thread(Watchdog, socketPath).detach();
    EndOnSignals(socketPath);
    StartHostServices();
    for (;;) {
        pollfd waiting{listener, POLLIN, 0};
        const int ready = poll(&waiting, 1, 1000);
        if (ready == 0) {
            if (EndWhenQuiet(listener, lockFd, folder, socketPath))
                _exit(0);
            continue;
        }
        if (ready < 0 && errno != EINTR) {
            perror("kernelhost: poll");
            return 1;
        }
        const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            perror("kernelhost: accept");
            return 1;
        }
        ucred peer{};
        socklen_t size = sizeof(peer);
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != geteuid()) {
            // Only programs of the host's own user may talk to its drivers.
            close(fd);
            continue;
        }
        ConnectionStarted(fd);
        if (!Greet(fd)) {
            ConnectionEnded(fd);
            close(fd);
            continue;
        }
        ClientIdentity client{static_cast<ULONG>(peer.uid), static_cast<ULONG>(peer.gid), static_cast<ULONG>(peer.pid)};
        std::thread(Serve, fd, client).detach();
    }
}
