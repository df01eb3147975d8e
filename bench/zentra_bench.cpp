// Throughput of a mounted secure disk against the sector encryption it has to do, and against a plain file.
//
// Writes and then reads 256 MiB through "\\.\Z:" (an encrypted image mounted by Zentra.sys in the kernel host) in
// 64 KiB requests, the way a program that streams a disk does: on a handle opened for overlapped I/O, with 8 requests
// in flight at all times. Beside it, in every round: the same amount with pwrite/pread on a plain file in the same
// folder; through a mounted plain (unencrypted) image with the same 8 requests in flight, to tell the cost of the
// device path from that of the encryption; both disks one request at a time (synchronous reads and writes, each
// waiting for the last), so that the figures of a program that does not queue are shown as well; and the sector
// encryption alone: the same 256 MiB in 64 KiB requests encrypted and decrypted in place on one thread, with a key
// set up as the driver sets up a new volume's (AES in LRW mode).
//
// "mounted read vs crypto ratio: X.XX" is the decryption's time over the mounted disk's read time with 8 requests in
// flight, and the same for write over encryption ("... one at a time" for the synchronous requests): 1.0 would mean
// the device path costs nothing beyond the encryption it has to do. Each ratio is the median of the rounds' ratios,
// with the lowest and highest round and the ratio of the processor times beside it. The processor time of a disk
// counts the benchmark's process and the kernel host's (the driver's threads and the program's connection); it is
// printed per GiB next to the encryption's own.
//
// The sides take turns at going first in each round, after one round that only warms up. A new image's space is
// reserved when it is made, so the encrypted disk keeps writes behind (encrypted as they come, written by helpers) and
// reads ahead of the sequential stream; the write time includes landing the last of them in the image (a control
// request waits for them), but not the image's flush to storage, which the plain file does not pay either: the
// flush follows, untimed, to check that every write landed. Both sides work on files of the host's page cache: the
// plain file's writes and reads stay in memory, and so do the image's underneath the driver, so the ratio compares
// the device path (the hop to the kernel host and back, the driver and the sector encryption) with the cheapest
// possible file I/O of the same data.
//
// KOVRA_BENCH_ROUNDS sets the rounds (default 7).
#include "bench/host_process.h"
#include "bench/measure.h"

#include "driver/Crypto.h"
#include "driver/CryptoLibrary.h"
#include "driver/Volumes.h"
#include "driver/ZentraIoctl.h"

#include "platform/base/errors.h"
#include "platform/base/machine.h"
#include "platform/base/sync.h"
#include "platform/base/unique_handle.h"
#include "platform/fs/files.h"
#include "platform/fs/paths.h"
#include "platform/kernel/device_io.h"
#include "platform/kernel/host.h"
#include "platform/kernel/services.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr uint64_t kTotal = 256ull << 20;
constexpr DWORD kRequest = 64 * 1024;
constexpr size_t kDepth = 8; // requests in flight on an overlapped handle

double MiBPerSecond(double seconds) {
    return static_cast<double>(kTotal) / (1 << 20) / seconds;
}

// Milliseconds of processor time per GiB moved.
double CpuMsPerGiB(double seconds) {
    return seconds * 1000 * static_cast<double>(1ull << 30) / static_cast<double>(kTotal);
}

bool Mount(ULONG drive, const std::u16string& path, bool encrypted) {
    std::vector<uint8_t> record(path.size() * 2 + ZENTRA_DEVICE_RECORD_EXTRA, 0);
    auto* r = reinterpret_cast<ZENTRA_DEVICE_RECORD*>(record.data());
    r->CreateNew = 1;
    r->Encrypted = encrypted;
    r->PasswordLength = 8;
    memcpy(r->Password, "benchpwd", 8);
    r->DriveNumber = drive;
    r->ImageSize = kTotal + 1024;
    r->PathLength = static_cast<USHORT>(path.size() * 2);
    memcpy(r->Path, path.data(), path.size() * 2);
    const platform::OwnedHandle control(CreateFileW(u"\\\\.\\VyxCtrl", GENERIC_READ | GENERIC_WRITE,
                                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                                    nullptr));
    if (!control)
        return false;
    DWORD returned = 0;
    return DeviceIoControl(control.get(), IOCTL_VYXDISK_MOUNT, record.data(), static_cast<DWORD>(record.size()),
                           nullptr, 0, &returned, nullptr);
}

// One side: a write of the whole amount, then a read of it.
struct Side {
    const char* name;
    std::function<bool(bool write)> run; // false on failure
    std::vector<pid_t> servers;          // processes whose processor time counts with this side's
    std::vector<bench::Times> writes, reads;
    std::function<bool()> check = [] { return true; }; // untimed, after a write: false when it failed after all
};

// Waits for the last writes the disk keeps behind: they count once they are in the image, which any control
// request waits for.
bool Landed(HANDLE disk) {
    DISK_GEOMETRY geometry{};
    DWORD done = 0;
    return DeviceIoControl(disk, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &geometry, sizeof(geometry), &done,
                           nullptr) != FALSE;
}

// The whole amount through an overlapped handle, kDepth requests in flight: each one that ends is followed by the
// next, in its buffer.
class Queue {
public:
    Queue() {
        for (size_t k = 0; k < kDepth; ++k) {
            m_events[k].reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
            m_buffers[k].assign(kRequest, static_cast<uint8_t>(k * 31));
        }
    }

    bool Transfer(HANDLE disk, bool write) {
        uint64_t next = 0;
        size_t inFlight = 0;
        for (size_t k = 0; k < kDepth && next < kTotal; ++k, ++inFlight, next += kRequest)
            if (!Start(disk, k, next, write))
                return false;
        for (size_t k = 0; inFlight > 0; k = (k + 1) % kDepth, --inFlight) {
            DWORD done = 0;
            if (!GetOverlappedResult(disk, &m_requests[k], &done, TRUE) || done != kRequest)
                return false;
            if (next < kTotal) {
                if (!Start(disk, k, next, write))
                    return false;
                next += kRequest;
                ++inFlight;
            }
        }
        return !write || Landed(disk);
    }

private:
    bool Start(HANDLE disk, size_t k, uint64_t offset, bool write) {
        OVERLAPPED& at = m_requests[k];
        at = OVERLAPPED{};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        at.hEvent = m_events[k].get();
        std::vector<uint8_t>& buffer = m_buffers[k];
        if (write)
            buffer[0] = static_cast<uint8_t>(offset >> 16);
        const BOOL ok = write ? WriteFile(disk, buffer.data(), kRequest, nullptr, &at)
                              : ReadFile(disk, buffer.data(), kRequest, nullptr, &at);
        return ok || GetLastError() == ERROR_IO_PENDING;
    }

    platform::OwnedHandle m_events[kDepth];
    std::vector<uint8_t> m_buffers[kDepth];
    OVERLAPPED m_requests[kDepth]{};
};

bool Transfer(HANDLE disk, std::vector<uint8_t>& buffer, bool write) {
    DWORD done = 0;
    for (uint64_t offset = 0; offset < kTotal; offset += kRequest) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        if (write) {
            buffer[0] = static_cast<uint8_t>(offset >> 16);
            if (!WriteFile(disk, buffer.data(), kRequest, &done, &at) || done != kRequest)
                return false;
        } else if (!ReadFile(disk, buffer.data(), kRequest, &done, &at) || done != kRequest) {
            return false;
        }
    }
    return !write || Landed(disk);
}

bool PlainTransfer(int fd, std::vector<uint8_t>& buffer, bool write) {
    for (uint64_t offset = 0; offset < kTotal; offset += kRequest) {
        if (write) {
            buffer[0] = static_cast<uint8_t>(offset >> 16);
            if (pwrite(fd, buffer.data(), kRequest, static_cast<off_t>(offset)) != kRequest)
                return false;
        } else if (pread(fd, buffer.data(), kRequest, static_cast<off_t>(offset)) != kRequest) {
            return false;
        }
    }
    return true;
}

// Encrypts (or decrypts) the same amount in place, as the driver does for each request.
bool Crypt(CRYPTO_INFO* ci, std::vector<uint8_t>& buffer, bool encrypt) {
    constexpr uint64_t kSector = 512;
    for (uint64_t offset = 0; offset < kTotal; offset += kRequest) {
        if (encrypt) {
            buffer[0] = static_cast<uint8_t>(offset >> 16);
            if (!EncryptSectors(buffer.data(), offset / kSector, kRequest, ci))
                return false;
        } else if (!DecryptSectors(buffer.data(), offset / kSector, kRequest, ci)) {
            return false;
        }
    }
    return true;
}

// A context keyed as the driver keys a new volume.
CRYPTO_INFO* NewVolumeCrypto() {
    ZENTRA_VOLUME_HEADER header{};
    VOLUME_PASSWORD password{};
    password.Length = 8;
    memcpy(password.Text, "benchpwd", 8);
    CRYPTO_INFO* ci = nullptr;
    if (VolumeWriteHeader(&header, EA_AES, MODE_LRW, &password, PRF_SHA1, nullptr, &ci, true) != VOLUME_OK)
        return nullptr;
    return ci;
}

void PrintSide(const Side& side) {
    const bench::Spread write = bench::SpreadOf(bench::Walls(side.writes));
    const bench::Spread read = bench::SpreadOf(bench::Walls(side.reads));
    std::printf("%-38s %7.0f (%5.0f-%5.0f) %7.0f %7.0f (%5.0f-%5.0f) %7.0f\n", side.name, MiBPerSecond(write.median),
                MiBPerSecond(write.high), MiBPerSecond(write.low), CpuMsPerGiB(bench::Median(bench::Cpus(side.writes))),
                MiBPerSecond(read.median), MiBPerSecond(read.high), MiBPerSecond(read.low),
                CpuMsPerGiB(bench::Median(bench::Cpus(side.reads))));
}

} // namespace

int main() {
    platform::machine::ScopedTestMachine machine;
    platform::kernel::EnableDeviceAccess();
    const std::string folder = machine.Scratch("bench");
    std::filesystem::copy_file(ZENTRA_DRIVER, folder + "/Zentra.sys");
    platform::fs::DriveInfo drive;
    drive.letter = u'T';
    drive.hostRoot = folder;
    platform::fs::SetDrive(drive);

    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE service =
        CreateServiceW(manager, u"Zentra", u"Zentra", SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER, SERVICE_DEMAND_START,
                       SERVICE_ERROR_NORMAL, u"T:\\Zentra.sys", nullptr, nullptr, nullptr, nullptr, nullptr);
    int result = 1;
    CRYPTO_INFO* ci = NewVolumeCrypto();
    const int fd = open((folder + "/reference.bin").c_str(), O_RDWR | O_CREAT, 0600);
    if (!service || !StartServiceW(service, 0, nullptr)) {
        fprintf(stderr, "cannot start the driver: %u\n", GetLastError());
    } else if (!Mount(25, u"\\??\\T:\\secure.img", true) || !Mount(24, u"\\??\\T:\\plain.img", false)) {
        fprintf(stderr, "cannot mount the images: %u\n", GetLastError());
    } else if (!ci || fd < 0) {
        fprintf(stderr, "cannot set up the encryption or the plain file\n");
    } else {
        std::vector<uint8_t> buffer(kRequest);
        for (size_t i = 0; i < buffer.size(); ++i)
            buffer[i] = static_cast<uint8_t>(i * 31);
        // Each disk is opened once for each way of using it, as a program keeps its handle: no round pays for an
        // open the others do not.
        const auto open = [](const char16_t* name, DWORD flags) {
            return platform::OwnedHandle(CreateFileW(name, GENERIC_READ | GENERIC_WRITE,
                                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags,
                                                     nullptr));
        };
        const platform::OwnedHandle secureDisk = open(u"\\\\.\\Z:", 0);
        const platform::OwnedHandle plainDisk = open(u"\\\\.\\Y:", 0);
        const platform::OwnedHandle secureQueued = open(u"\\\\.\\Z:", FILE_FLAG_OVERLAPPED);
        const platform::OwnedHandle plainQueued = open(u"\\\\.\\Y:", FILE_FLAG_OVERLAPPED);
        Queue queue;
        const std::vector<pid_t> host = {bench::KernelHostProcess()};
        Side plain{
            "plain file (pwrite/pread)", [&](bool write) { return PlainTransfer(fd, buffer, write); }, {}, {}, {}};
        Side secure{"encrypted image (\\\\.\\Z:), 8 in flight",
                    [&](bool write) { return queue.Transfer(secureQueued.get(), write); },
                    host,
                    {},
                    {}};
        Side clear{"plain image (\\\\.\\Y:), 8 in flight",
                   [&](bool write) { return queue.Transfer(plainQueued.get(), write); },
                   host,
                   {},
                   {}};
        Side secureSync{"encrypted image, one at a time",
                        [&](bool write) { return Transfer(secureDisk.get(), buffer, write); },
                        host,
                        {},
                        {}};
        Side clearSync{"plain image, one at a time",
                       [&](bool write) { return Transfer(plainDisk.get(), buffer, write); },
                       host,
                       {},
                       {}};
        Side crypto{
            "sector encryption alone, one thread", [&](bool write) { return Crypt(ci, buffer, write); }, {}, {}, {}};
        secure.check = [&] { return FlushFileBuffers(secureQueued.get()) != FALSE; };
        clear.check = [&] { return FlushFileBuffers(plainQueued.get()) != FALSE; };
        secureSync.check = [&] { return FlushFileBuffers(secureDisk.get()) != FALSE; };
        clearSync.check = [&] { return FlushFileBuffers(plainDisk.get()) != FALSE; };
        Side* sides[] = {&plain, &secure, &clear, &secureSync, &clearSync, &crypto};
        const int rounds = bench::Rounds(7);
        bool failed = !secureDisk || !plainDisk || !secureQueued || !plainQueued;
        for (int round = 0; round <= rounds && !failed; ++round) {
            for (size_t k : bench::TurnOrder(std::size(sides), round)) {
                Side& side = *sides[k];
                for (bool write : {true, false}) {
                    bool ok = false;
                    const bench::Times t = bench::Measure([&] { ok = side.run(write); }, side.servers);
                    failed |= !ok || (write && !side.check());
                    if (round > 0) // the first round only warms up
                        (write ? side.writes : side.reads).push_back(t);
                }
            }
        }
        if (failed) {
            fprintf(stderr, "a transfer failed: %u\n", GetLastError());
        } else {
            std::printf("256 MiB in 64 KiB requests, %d rounds, sides interleaved (load average %.1f)\n", rounds,
                        bench::LoadAverage());
            std::printf("%-38s %-21s %7s %-21s %7s\n", "MiB/s: median (lowest-highest round)", "   write", "cpu ms",
                        "   read", "cpu ms");
            std::printf("%-38s %-21s %7s %-21s %7s\n", "", "", "per GiB", "", "per GiB");
            for (const Side* side : sides)
                PrintSide(*side);
            std::printf("processor time per GiB: mounted read %.0f ms, decryption %.0f ms; mounted write %.0f ms, "
                        "encryption %.0f ms\n",
                        CpuMsPerGiB(bench::Median(bench::Cpus(secure.reads))),
                        CpuMsPerGiB(bench::Median(bench::Cpus(crypto.reads))),
                        CpuMsPerGiB(bench::Median(bench::Cpus(secure.writes))),
                        CpuMsPerGiB(bench::Median(bench::Cpus(crypto.writes))));
            bench::PrintRatio("mounted read vs plain file", plain.reads, secure.reads);
            bench::PrintRatio("mounted write vs plain file", plain.writes, secure.writes);
            bench::PrintRatio("mounted plain-image read vs plain file", plain.reads, clear.reads);
            bench::PrintRatio("mounted plain-image write vs plain file", plain.writes, clear.writes);
            bench::PrintRatio("mounted read one at a time vs crypto", crypto.reads, secureSync.reads);
            bench::PrintRatio("mounted write one at a time vs crypto", crypto.writes, secureSync.writes);
            bench::PrintRatio("mounted read vs crypto", crypto.reads, secure.reads);
            bench::PrintRatio("mounted write vs crypto", crypto.writes, secure.writes);
            result = 0;
        }
    }
    if (fd >= 0)
        close(fd);
    CryptoFree(ci);
    if (service) {
        SERVICE_STATUS status{};
        ControlService(service, SERVICE_CONTROL_STOP, &status);
        CloseServiceHandle(service);
    }
    if (manager)
        CloseServiceHandle(manager);
    platform::kernel::StopHost();
    return result;
}
