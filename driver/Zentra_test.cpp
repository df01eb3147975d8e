// The driver end to end: installed as a service, started in the kernel host, driven through its devices by this
// program and a second one. What it writes is checked on disk by an independent reader built only on OpenSSL.
#include "driver/VolumeReaderTestSupport.h"
#include "driver/ZentraIoctl.h"
#include "driver/testdata/FaultFileSystem.h"

#include "platform/base/errors.h"
#include "platform/base/machine.h"
#include "platform/base/unique_handle.h"
#include "platform/fs/files.h"
#include "platform/fs/paths.h"
#include "platform/fs/volumes.h"
#include "platform/kernel/device_io.h"
#include "platform/kernel/host.h"
#include "platform/kernel/service_store.h"
#include "platform/kernel/services.h"
#include "platform/registry/registry.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace volumereader;

constexpr DWORD kErrorInvalidUserBuffer = 1784;
constexpr uint64_t kImageSize = 8u << 20;

Bytes ReadHostFile(const std::string& path) {
    std::error_code error;
    Bytes data(std::filesystem::file_size(path, error));
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
    return data;
}

// ---- Client side ------------------------------------------------------------------------------------------------

Bytes MountRecord(bool createNew, const std::string& password, bool encrypted, ULONG drive, const std::u16string& path,
                  uint64_t size, bool cdrom = false, ULONG physicalDisk = 0) {
    Bytes record(path.size() * 2 + ZENTRA_DEVICE_RECORD_EXTRA, 0);
    auto* r = reinterpret_cast<ZENTRA_DEVICE_RECORD*>(record.data());
    r->CreateNew = createNew;
    r->PasswordLength = static_cast<USHORT>(password.size());
    memcpy(r->Password, password.data(), std::min<size_t>(password.size(), sizeof(r->Password)));
    r->CdRom = cdrom;
    r->Encrypted = encrypted;
    r->DriveNumber = drive;
    r->PhysicalDiskNumber = physicalDisk;
    r->ImageSize = size;
    r->PathLength = static_cast<USHORT>(path.size() * 2);
    memcpy(r->Path, path.data(), path.size() * 2);
    return record;
}

Bytes PasswordRecord(ULONG drive, const std::string& oldPassword, const std::string& newPassword) {
    Bytes record(sizeof(ZENTRA_PASSWD_RECORD), 0);
    auto* r = reinterpret_cast<ZENTRA_PASSWD_RECORD*>(record.data());
    r->DriveNumber = drive;
    r->OldPasswordLength = static_cast<USHORT>(oldPassword.size());
    memcpy(r->OldPassword, oldPassword.data(), std::min<size_t>(oldPassword.size(), sizeof(r->OldPassword)));
    r->NewPasswordLength = static_cast<USHORT>(newPassword.size());
    memcpy(r->NewPassword, newPassword.data(), std::min<size_t>(newPassword.size(), sizeof(r->NewPassword)));
    return record;
}

// A string value of a key below HKEY_LOCAL_MACHINE, read through the registry; empty when it is missing.
std::u16string MachineString(const char16_t* key, const char16_t* value) {
    HKEY opened = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &opened) != ERROR_SUCCESS)
        return {};
    WCHAR text[64] = {};
    DWORD size = sizeof(text) - sizeof(WCHAR);
    DWORD type = 0;
    const LSTATUS status = RegQueryValueExW(opened, value, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
    RegCloseKey(opened);
    return status == ERROR_SUCCESS && type == REG_SZ ? std::u16string(text) : std::u16string();
}

HANDLE Open(const char16_t* name, DWORD access = GENERIC_READ | GENERIC_WRITE) {
    return CreateFileW(name, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
}

// Sends a control code to a device by name; returns 0 or the Win32 error.
DWORD Control(const char16_t* name, DWORD code, Bytes input, Bytes* output = nullptr, DWORD* returned = nullptr,
              DWORD inputLength = 0xFFFFFFFF) {
    HANDLE device = Open(name);
    if (device == INVALID_HANDLE_VALUE)
        return GetLastError();
    DWORD count = 0;
    const BOOL ok = DeviceIoControl(device, code, input.empty() ? nullptr : input.data(),
                                    inputLength == 0xFFFFFFFF ? static_cast<DWORD>(input.size()) : inputLength,
                                    output ? output->data() : nullptr, output ? static_cast<DWORD>(output->size()) : 0,
                                    &count, nullptr);
    const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
    CloseHandle(device);
    if (returned)
        *returned = count;
    return error;
}

DWORD Mount(const Bytes& record, DWORD inputLength = 0xFFFFFFFF) {
    return Control(u"\\\\.\\VyxCtrl", IOCTL_VYXDISK_MOUNT, record, nullptr, nullptr, inputLength);
}

DWORD Dismount(ULONG drive) {
    Bytes input(4);
    memcpy(input.data(), &drive, 4);
    return Control(u"\\\\.\\VyxCtrl", IOCTL_VYXDISK_DISMOUNT, input);
}

// Reads or writes through a disk letter; returns 0 or the Win32 error.
DWORD Transfer(const char16_t* disk, bool write, uint64_t offset, Bytes& data) {
    HANDLE device = Open(disk);
    if (device == INVALID_HANDLE_VALUE)
        return GetLastError();
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD done = 0;
    // A write is flushed, so that the image holds it when this returns: the disk may keep writes behind.
    const BOOL ok = write ? WriteFile(device, data.data(), static_cast<DWORD>(data.size()), &done, &at) &&
                                FlushFileBuffers(device)
                          : ReadFile(device, data.data(), static_cast<DWORD>(data.size()), &done, &at);
    const DWORD error = ok ? (done == data.size() ? ERROR_SUCCESS : ERROR_HANDLE_EOF) : GetLastError();
    CloseHandle(device);
    return error;
}

Bytes Pattern(size_t size, uint8_t seed) {
    Bytes data(size);
    for (size_t i = 0; i < size; ++i)
        data[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 9));
    return data;
}

class ZentraTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::kernel::EnableDeviceAccess();
        folder = machine.Scratch("images");
        std::filesystem::copy_file(ZENTRA_DRIVER, folder + "/Zentra.sys");
        platform::fs::DriveInfo drive;
        drive.letter = u'T';
        drive.hostRoot = folder;
        ASSERT_TRUE(platform::fs::SetDrive(drive));
        manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        ASSERT_NE(manager, nullptr);
        service = CreateServiceW(manager, u"Zentra", u"Zentra", SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER,
                                 SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, u"T:\\Zentra.sys", nullptr, nullptr,
                                 nullptr, nullptr, nullptr);
        ASSERT_NE(service, nullptr);
        ASSERT_TRUE(StartServiceW(service, 0, nullptr)) << GetLastError();
    }
    void TearDown() override {
        if (service)
            CloseServiceHandle(service);
        if (manager)
            CloseServiceHandle(manager);
        EXPECT_TRUE(platform::kernel::StopHost()); // The host writes its error output beside its socket: a sanitizer
                                                   // report there is a fault of the host.
        std::ifstream errors(platform::machine::PathOf("kernel/host.err"));
        const std::string text((std::istreambuf_iterator<char>(errors)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text.find("Sanitizer"), std::string::npos) << text;
        EXPECT_EQ(text.find("runtime error"), std::string::npos) << text;
    }

    platform::machine::ScopedTestMachine machine;
    std::string folder;
    SC_HANDLE manager = nullptr;
    SC_HANDLE service = nullptr;
};

} // namespace

// ---- One encrypted disk, from its creation to the service's stop, a step per test ------------------------------

namespace {

constexpr const char16_t* kSecurePath = u"\\??\\T:\\secure.img";
constexpr const char16_t* kServiceKey = u"System\\CurrentControlSet\\Services\\Zentra";
const Bytes kFirst = Pattern(64 * 1024, 1);   // written at offset 0
const Bytes kSecond = Pattern(64 * 1024, 99); // written at offset 1 MiB

// A new encrypted image mounted on Z: (physical disk 7, password "secret") holding kFirst and kSecond.
class SecureDiskTest : public ZentraTest {
protected:
    void SetUp() override {
        ZentraTest::SetUp();
        ASSERT_EQ(Mount(MountRecord(true, "secret", true, 25, kSecurePath, kImageSize, false, 7)), ERROR_SUCCESS);
        Bytes data = kFirst;
        ASSERT_EQ(Transfer(u"\\\\.\\Z:", true, 0, data), ERROR_SUCCESS);
        data = kSecond;
        ASSERT_EQ(Transfer(u"\\\\.\\Z:", true, 1 << 20, data), ERROR_SUCCESS);
    }

    Bytes Image() const { return ReadHostFile(folder + "/secure.img"); }

    // Runs of sequential reads (which the disk reads ahead) mixed with writes into what was read ahead or is still
    // written behind: every read gives the latest data, and once flushed the image holds it.
    void CheckRequestsKeptInOrder() {
        constexpr uint64_t kBase = 4u << 20;
        constexpr uint64_t kArea = 3u << 20;
        Bytes model(kArea, 0);
        platform::OwnedHandle disk(Open(u"\\\\.\\Z:"));
        ASSERT_TRUE(disk);
        uint32_t seed = 2027;
        const auto random = [&](uint32_t below) {
            seed = seed * 1103515245u + 12345u;
            return (seed >> 8) % below;
        };
        uint8_t stamp = 0;
        const auto transfer = [&](bool write, uint64_t offset, size_t length) {
            offset = std::min<uint64_t>(offset, kArea - length);
            OVERLAPPED where{};
            where.Offset = static_cast<DWORD>(kBase + offset);
            DWORD done = 0;
            if (write) {
                ++stamp;
                for (size_t i = 0; i < length; ++i)
                    model[offset + i] = static_cast<uint8_t>(stamp + i * 13 + (i >> 9));
                ASSERT_TRUE(WriteFile(disk.get(), model.data() + offset, static_cast<DWORD>(length), &done, &where))
                    << GetLastError();
            } else {
                Bytes back(length);
                ASSERT_TRUE(ReadFile(disk.get(), back.data(), static_cast<DWORD>(length), &done, &where))
                    << GetLastError();
                ASSERT_TRUE(std::equal(back.begin(), back.end(), model.begin() + static_cast<ptrdiff_t>(offset)))
                    << "read of " << length << " at " << offset;
            }
            ASSERT_EQ(done, length);
        };
        for (uint64_t offset = 0; offset < kArea; offset += 64 * 1024)
            transfer(true, offset, 64 * 1024);
        const size_t lengths[] = {4096, 64 * 1024, 128 * 1024 + 512, 512 * 1024};
        for (int run = 0; run < 120 && !HasFatalFailure(); ++run) {
            const size_t length = lengths[random(4)];
            uint64_t offset = uint64_t{random(static_cast<uint32_t>(kArea / 512))} * 512;
            const int requests = 4 + static_cast<int>(random(8));
            for (int i = 0; i < requests && !HasFatalFailure(); ++i, offset += length) {
                if (offset + length > kArea)
                    break;
                if (random(4) == 0) {
                    // Into the stretches read ahead (or behind), at odd sectors and lengths.
                    const uint64_t ahead = offset + length * random(4);
                    const size_t size = (1 + random(256)) * 512;
                    transfer(true, ahead >= length ? ahead - length / 2 / 512 * 512 : ahead, size);
                }
                if (random(6) == 0)
                    transfer(true, offset, length); // the next read of the run finds it written behind
                transfer(false, offset, length);
            }
        }
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(FlushFileBuffers(disk.get())) << GetLastError();
        const Bytes image = Image();
        const DecodedVolume volume = DecodeHeader(image, "secret");
        ASSERT_TRUE(volume.opened);
        for (uint64_t sector = 0; sector < kArea / 512; ++sector) {
            const Bytes clear = DecryptSector(image, volume, 1 + kBase / 512 + sector);
            ASSERT_TRUE(std::equal(clear.begin(), clear.end(), model.begin() + static_cast<ptrdiff_t>(sector * 512)))
                << "sector " << sector;
        }
    }
};

} // namespace

TEST_F(ZentraTest, StartWritesTheVersionValuesEveryTime) {
    using platform::kernel::service_store::GetString;
    EXPECT_EQ(GetString(u"Zentra", u"Version"), u"1.0.0.2");
    EXPECT_EQ(GetString(u"Zentra", u"Build"), u"1028");
    // The driver wrote them in the kernel host, into the machine's registry where every program finds them.
    EXPECT_EQ(MachineString(kServiceKey, u"Version"), u"1.0.0.2");
    EXPECT_EQ(MachineString(kServiceKey, u"Build"), u"1028");

    SERVICE_STATUS status{};
    ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status)) << GetLastError();
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kServiceKey, 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, u"Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(u"0"), sizeof(u"0")),
              ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(MachineString(kServiceKey, u"Version"), u"0");
    ASSERT_TRUE(StartServiceW(service, 0, nullptr)) << GetLastError();
    EXPECT_EQ(MachineString(kServiceKey, u"Version"), u"1.0.0.2");
}

TEST_F(SecureDiskTest, ReadsBackWhatWasWritten) {
    Bytes data(kFirst.size());
    ASSERT_EQ(Transfer(u"\\\\.\\Z:", false, 0, data), ERROR_SUCCESS);
    EXPECT_EQ(data, kFirst);
    ASSERT_EQ(Transfer(u"\\\\.\\Z:", false, 1 << 20, data), ERROR_SUCCESS);
    EXPECT_EQ(data, kSecond);
    // The image holds none of it in clear.
    const Bytes image = Image();
    EXPECT_NE(Bytes(image.begin() + 512, image.begin() + 1024), Bytes(kFirst.begin(), kFirst.begin() + 512));
}

TEST_F(SecureDiskTest, LetterIsARawDiskInTheDriveTable) {
    EXPECT_TRUE(GetLogicalDrives() & (1u << 25));
    EXPECT_EQ(GetDriveTypeW(u"Z:\\"), DRIVE_FIXED);
    EXPECT_FALSE(GetVolumeInformationW(u"Z:\\", nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(GetLastError(), ERROR_UNRECOGNIZED_VOLUME);
    EXPECT_EQ(GetFileAttributesW(u"Z:\\file.txt"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_UNRECOGNIZED_VOLUME);
}

// The handle's position and the disk's size, as a program that reads sectors uses them.
TEST_F(SecureDiskTest, HandlePositionAndSizeFollowTheDisk) {
    HANDLE disk = Open(u"\\\\.\\Z:");
    ASSERT_NE(disk, INVALID_HANDLE_VALUE);
    LARGE_INTEGER size{};
    ASSERT_TRUE(GetFileSizeEx(disk, &size)) << GetLastError();
    EXPECT_EQ(size.QuadPart, static_cast<LONGLONG>(kImageSize - 1024));
    LARGE_INTEGER at{}, position{};
    at.QuadPart = 1 << 20;
    ASSERT_TRUE(SetFilePointerEx(disk, at, &position, FILE_BEGIN));
    EXPECT_EQ(position.QuadPart, 1 << 20);
    Bytes read(4096);
    DWORD done = 0;
    ASSERT_TRUE(ReadFile(disk, read.data(), 4096, &done, nullptr));
    EXPECT_EQ(read, Bytes(kSecond.begin(), kSecond.begin() + 4096));
    at.QuadPart = -4096 - 512;
    ASSERT_TRUE(SetFilePointerEx(disk, at, &position, FILE_CURRENT));
    EXPECT_EQ(position.QuadPart, (1 << 20) - 512);
    at.QuadPart = -512;
    ASSERT_TRUE(SetFilePointerEx(disk, at, &position, FILE_END));
    EXPECT_EQ(position.QuadPart, size.QuadPart - 512);
    // A move before the start is refused and leaves the position where it was.
    at.QuadPart = -1;
    EXPECT_FALSE(SetFilePointerEx(disk, at, &position, FILE_BEGIN));
    EXPECT_EQ(GetLastError(), 131u);
    ASSERT_TRUE(SetFilePointerEx(disk, LARGE_INTEGER{}, &position, FILE_CURRENT));
    EXPECT_EQ(position.QuadPart, size.QuadPart - 512);
    EXPECT_FALSE(SetEndOfFile(disk));
    CloseHandle(disk);
}

TEST_F(SecureDiskTest, AnswersControlCodesFromItsOwnData) {
    GET_LENGTH_INFORMATION length{};
    Bytes out(sizeof(length));
    ASSERT_EQ(Control(u"\\\\.\\Z:", IOCTL_DISK_GET_LENGTH_INFO, {}, &out), ERROR_SUCCESS);
    memcpy(&length, out.data(), sizeof(length));
    EXPECT_EQ(length.Length.QuadPart, static_cast<LONGLONG>(kImageSize - 1024));
    out.assign(sizeof(STORAGE_DEVICE_NUMBER), 0);
    ASSERT_EQ(Control(u"\\\\.\\Z:", IOCTL_STORAGE_GET_DEVICE_NUMBER, {}, &out), ERROR_SUCCESS);
    const auto* number = reinterpret_cast<const STORAGE_DEVICE_NUMBER*>(out.data());
    EXPECT_EQ(number->DeviceType, 36u);
    EXPECT_EQ(number->DeviceNumber, 7u);
    out.assign(sizeof(DISK_GEOMETRY), 0);
    ASSERT_EQ(Control(u"\\\\.\\Z:", IOCTL_DISK_GET_DRIVE_GEOMETRY, {}, &out), ERROR_SUCCESS);
    const auto* geometry = reinterpret_cast<const DISK_GEOMETRY*>(out.data());
    EXPECT_EQ(geometry->Cylinders.QuadPart, static_cast<LONGLONG>((kImageSize - 1024) / 512 / 32 / 2));
    EXPECT_EQ(geometry->MediaType, FixedMedia);
    out.assign(sizeof(ULONG) + 64, 0);
    ASSERT_EQ(Control(u"\\\\.\\Z:", IOCTL_MOUNTDEV_QUERY_DEVICE_NAME, {}, &out), ERROR_SUCCESS);
    const auto* name = reinterpret_cast<const MOUNTDEV_NAME*>(out.data());
    EXPECT_EQ(std::u16string(name->Name, name->NameLength / 2), u"\\Device\\Zentra\\VyxDiskZ");

    const DWORD replySize = static_cast<DWORD>(std::u16string(kSecurePath).size() * 2 + ZENTRA_QUERY_REPLY_EXTRA);
    out.assign(replySize - 1, 0);
    DWORD returned = 0;
    EXPECT_EQ(Control(u"\\\\.\\Z:", IOCTL_VYXDISK_QUERY_DEVICE, {}, &out, &returned), kErrorInvalidUserBuffer);
    EXPECT_EQ(returned, replySize);
    out.assign(replySize, 0);
    ASSERT_EQ(Control(u"\\\\.\\Z:", IOCTL_VYXDISK_QUERY_DEVICE, {}, &out, &returned), ERROR_SUCCESS);
    const auto* reply = reinterpret_cast<const ZENTRA_QUERY_REPLY*>(out.data());
    EXPECT_EQ(reply->Encrypted, 1);
    EXPECT_EQ(reply->ReadOnly, 0);
    EXPECT_EQ(reply->DriveNumber, 25u);
    EXPECT_EQ(reply->PhysicalDiskNumber, 7u);
    EXPECT_EQ(reply->ImageSize, kImageSize);
    EXPECT_EQ(std::u16string(reply->Path, reply->PathLength / 2), kSecurePath);
}

TEST_F(SecureDiskTest, SecondProgramFindsTheDiskMounted) {
    std::string output;
    FILE* pipe = popen((std::string(ZENTRA_TEST_CLIENT) + " Z").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[512];
    while (size_t n = fread(buffer, 1, sizeof(buffer), pipe))
        output.append(buffer, n);
    EXPECT_EQ(pclose(pipe), 0) << output;
    EXPECT_EQ(output.rfind("drive=25 encrypted=1 size=8388608 path=\\??\\T:\\secure.img data=", 0), 0u) << output;
    EXPECT_EQ(output.substr(output.find("data=") + 5), std::string(reinterpret_cast<const char*>(kFirst.data()), 16));
}

TEST_F(SecureDiskTest, DismountTakesTheDiskAndItsLetterAway) {
    ASSERT_EQ(Dismount(25), ERROR_SUCCESS);
    EXPECT_EQ(Open(u"\\\\.\\Z:"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(Dismount(25), ERROR_NO_MEDIA_IN_DRIVE);
    EXPECT_FALSE(GetLogicalDrives() & (1u << 25));
    EXPECT_EQ(GetDriveTypeW(u"Z:\\"), DRIVE_NO_ROOT_DIR);
}

// Programs that read the disk while it is dismounted: every request ends, served or refused; none is left waiting
// on a disk that is gone.
TEST_F(SecureDiskTest, DismountWhileProgramsReadEndsEveryRequest) {
    constexpr int kReaders = 4;
    std::mutex lock;
    std::condition_variable changed;
    int reading = 0;
    int finished = 0;
    std::vector<DWORD> errors(kReaders, ERROR_SUCCESS);
    std::vector<std::thread> readers;
    for (int i = 0; i < kReaders; ++i) {
        readers.emplace_back([&, i] {
            HANDLE disk = Open(u"\\\\.\\Z:");
            Bytes sector(512);
            for (int n = 0; disk != INVALID_HANDLE_VALUE && n < 1000000; ++n) {
                OVERLAPPED at{};
                DWORD done = 0;
                if (!ReadFile(disk, sector.data(), 512, &done, &at)) {
                    errors[i] = GetLastError();
                    break;
                }
                if (n == 0) {
                    std::lock_guard guard(lock);
                    ++reading;
                    changed.notify_all();
                }
            }
            if (disk != INVALID_HANDLE_VALUE)
                CloseHandle(disk);
            std::lock_guard guard(lock);
            ++finished;
            changed.notify_all();
        });
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    {
        std::unique_lock guard(lock);
        ASSERT_TRUE(changed.wait_until(guard, deadline, [&] { return reading + finished == kReaders; }));
        EXPECT_EQ(reading, kReaders);
    }
    EXPECT_EQ(Dismount(25), ERROR_SUCCESS);
    bool ended;
    {
        std::unique_lock guard(lock);
        ended = changed.wait_until(guard, deadline, [&] { return finished == kReaders; });
    }
    for (auto& reader : readers) {
        if (ended)
            reader.join();
        else
            reader.detach(); // a reader stuck in a request: the test fails and the process ends with it
    }
    ASSERT_TRUE(ended) << "a read on the dismounted disk never completed";
    for (DWORD error : errors)
        EXPECT_TRUE(error == ERROR_NO_MEDIA_IN_DRIVE || error == ERROR_ACCESS_DENIED) << error;
}

// On disk: the specified header, opened by an independent reader, and sectors encrypted with the master key.
TEST_F(SecureDiskTest, ImageHasTheVolumeFormat) {
    ASSERT_EQ(Dismount(25), ERROR_SUCCESS);
    const Bytes image = Image();
    ASSERT_EQ(image.size(), kImageSize);
    const DecodedVolume volume = DecodeHeader(image, "secret");
    ASSERT_TRUE(volume.opened);
    EXPECT_EQ(volume.requiredVersion, 0x0410);
    EXPECT_EQ(volume.imageSize, kImageSize); // what a mount checks the image against
    EXPECT_FALSE(DecodeHeader(image, "Secret").opened);
    EXPECT_EQ(DecryptSector(image, volume, 1), Bytes(kFirst.begin(), kFirst.begin() + 512));
    EXPECT_EQ(DecryptSector(image, volume, 1 + 2048 + 127), Bytes(kSecond.end() - 512, kSecond.end()));
}

// Requests far larger than a sector, starting and ending at odd sectors: read back in pieces of other sizes they
// match, and every sector is encrypted where an independent reader finds it.
TEST_F(SecureDiskTest, LargeRequestsLandSectorBySector) {
    const uint64_t at = (3u << 20) + 7 * 512;
    const Bytes data = Pattern((1u << 20) + 3 * 512, 42);
    platform::OwnedHandle disk(Open(u"\\\\.\\Z:"));
    ASSERT_TRUE(disk);
    const auto transfer = [&](bool write, size_t piece, Bytes& bytes) {
        bytes.assign(data.size(), 0);
        if (write)
            bytes = data;
        for (size_t offset = 0; offset < data.size(); offset += piece) {
            OVERLAPPED where{};
            where.Offset = static_cast<DWORD>(at + offset);
            const DWORD length = static_cast<DWORD>(std::min(piece, data.size() - offset));
            DWORD done = 0;
            ASSERT_TRUE(write ? WriteFile(disk.get(), bytes.data() + offset, length, &done, &where)
                              : ReadFile(disk.get(), bytes.data() + offset, length, &done, &where))
                << GetLastError();
            ASSERT_EQ(done, length);
        }
    };
    Bytes written;
    transfer(true, 256 * 1024 + 512, written);
    EXPECT_EQ(written, data); // the caller's data stays as it was
    for (const size_t piece : {96 * 1024 + 512, 160 * 1024 + 1536}) {
        Bytes back;
        transfer(false, piece, back);
        EXPECT_EQ(back, data) << piece;
    }
    disk.reset();

    ASSERT_EQ(Dismount(25), ERROR_SUCCESS);
    const Bytes image = Image();
    const DecodedVolume volume = DecodeHeader(image, "secret");
    ASSERT_TRUE(volume.opened);
    Bytes decrypted;
    for (uint64_t sector = 1 + at / 512; decrypted.size() < data.size(); ++sector) {
        const Bytes clear = DecryptSector(image, volume, sector);
        decrypted.insert(decrypted.end(), clear.begin(), clear.end());
    }
    EXPECT_EQ(decrypted, data);
}

// Runs of reads that follow each other (which the disk reads ahead of), writes into and just ahead of them, and
// jumps, in requests of several sizes: every read gives what the writes before it left, and once the disk is
// flushed the image holds every write, encrypted where an independent reader finds it.
TEST_F(SecureDiskTest, ReadsAheadAndWritesBehindKeepEveryRequestInOrder) {
    CheckRequestsKeptInOrder();
}

namespace {

// The kernel host on two processors, whatever the machine has: there the disk serves every request itself, without
// helpers.
class TwoProcessorSecureDiskTest : public SecureDiskTest {
protected:
    void SetUp() override {
        // The host starts on the processors of the thread that starts it.
        ASSERT_EQ(sched_getaffinity(0, sizeof(saved), &saved), 0);
        cpu_set_t two;
        CPU_ZERO(&two);
        for (int cpu = 0; cpu < CPU_SETSIZE && CPU_COUNT(&two) < 2; ++cpu) {
            if (CPU_ISSET(cpu, &saved))
                CPU_SET(cpu, &two);
        }
        ASSERT_EQ(sched_setaffinity(0, sizeof(two), &two), 0);
        pinned = true;
        SecureDiskTest::SetUp();
    }
    void TearDown() override {
        SecureDiskTest::TearDown();
        if (pinned)
            sched_setaffinity(0, sizeof(saved), &saved);
    }

    cpu_set_t saved{};
    bool pinned = false;
};

} // namespace

TEST_F(TwoProcessorSecureDiskTest, RequestsServedWithoutHelpersKeepTheirOrder) {
    std::ifstream in(platform::machine::PathOf("kernel/debug.log"));
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(log.find("helpers, write behind"), std::string::npos) << log;
    if (CPU_COUNT(&saved) > 1) {
        EXPECT_NE(log.find("ZentraIoCacheStart: no helpers on 2 processors."), std::string::npos) << log;
    }
    CheckRequestsKeptInOrder();
}

// Programs' threads at once, each on a handle of its own and a stretch of its own, while another asks the disk's
// size over and over (a control request, which the worker serves after landing every write): requests are served
// by the threads that send them or queued behind others, and every read gives what its thread wrote last. The
// image then holds every stretch.
TEST_F(SecureDiskTest, RequestsOfManyThreadsAtOnceEachSeeTheirOwnWrites) {
    constexpr int kThreads = 4;
    constexpr uint64_t kStretch = 1u << 20;
    constexpr uint64_t kBase = 1u << 20;
    std::atomic<bool> writing{true};
    std::vector<Bytes> last(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const platform::OwnedHandle disk(Open(u"\\\\.\\Z:"));
            ASSERT_TRUE(disk);
            Bytes& data = last[t];
            for (int round = 0; round < 60; ++round) {
                const size_t length = (round % 3 + 1) * 64 * 1024;
                const uint64_t offset = kBase + t * kStretch + (round % 5) * 128 * 1024;
                data = Pattern(length, static_cast<uint8_t>(t * 61 + round));
                OVERLAPPED at{};
                at.Offset = static_cast<DWORD>(offset);
                DWORD done = 0;
                ASSERT_TRUE(WriteFile(disk.get(), data.data(), static_cast<DWORD>(length), &done, &at));
                ASSERT_EQ(done, length);
                Bytes back(length);
                ASSERT_TRUE(ReadFile(disk.get(), back.data(), static_cast<DWORD>(length), &done, &at));
                ASSERT_EQ(done, length);
                ASSERT_EQ(back, data) << "thread " << t << " round " << round;
            }
            // The last write stays at the start of the stretch, for the image's check below.
            OVERLAPPED at{};
            at.Offset = static_cast<DWORD>(kBase + t * kStretch);
            DWORD done = 0;
            ASSERT_TRUE(WriteFile(disk.get(), data.data(), static_cast<DWORD>(data.size()), &done, &at));
        });
    }
    std::thread asker([&] {
        const platform::OwnedHandle disk(Open(u"\\\\.\\Z:"));
        ASSERT_TRUE(disk);
        while (writing.load()) {
            GET_LENGTH_INFORMATION length{};
            DWORD returned = 0;
            ASSERT_TRUE(DeviceIoControl(disk.get(), IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length, sizeof(length),
                                        &returned, nullptr));
        }
    });
    for (auto& thread : threads)
        thread.join();
    writing.store(false);
    asker.join();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(Dismount(25), ERROR_SUCCESS); // lands every write
    const Bytes image = Image();
    const DecodedVolume volume = DecodeHeader(image, "secret");
    ASSERT_TRUE(volume.opened);
    for (int t = 0; t < kThreads; ++t) {
        for (uint64_t sector = 0; sector < last[t].size() / 512; ++sector) {
            const Bytes clear = DecryptSector(image, volume, 1 + (kBase + t * kStretch) / 512 + sector);
            ASSERT_TRUE(std::equal(clear.begin(), clear.end(), last[t].begin() + static_cast<ptrdiff_t>(sector * 512)))
                << "thread " << t << " sector " << sector;
        }
    }
}

// Writes answered before they reach the image get there by themselves: the last few of a stream, too few to wake a
// helper at once, reach the image without a flush, a read or the end of the disk.
TEST_F(SecureDiskTest, WritesAnsweredEarlyReachTheImageUnasked) {
    const platform::OwnedHandle disk(Open(u"\\\\.\\Z:"));
    ASSERT_TRUE(disk);
    constexpr uint64_t kAt = 2u << 20;
    std::vector<Bytes> written;
    for (int i = 0; i < 5; ++i) {
        written.push_back(Pattern(64 * 1024, static_cast<uint8_t>(40 + i)));
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(kAt + i * 64 * 1024);
        DWORD done = 0;
        ASSERT_TRUE(WriteFile(disk.get(), written.back().data(), 64 * 1024, &done, &at)) << GetLastError();
    }
    const auto landed = [&] {
        const Bytes image = Image();
        const DecodedVolume volume = DecodeHeader(image, "secret");
        if (!volume.opened)
            return false;
        for (size_t i = 0; i < written.size(); ++i) {
            for (uint64_t sector = 0; sector < 128; ++sector) {
                const Bytes clear = DecryptSector(image, volume, 1 + (kAt + i * 64 * 1024) / 512 + sector);
                if (!std::equal(clear.begin(), clear.end(), written[i].begin() + static_cast<ptrdiff_t>(sector * 512)))
                    return false;
            }
        }
        return true;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!landed() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(landed()) << "writes answered early never reached the image";
}

// A new image takes its space at once: a host disk too full for it refuses the image, not its later writes.
TEST_F(SecureDiskTest, ANewImageHasItsSpaceAllocated) {
    struct stat info {};
    ASSERT_EQ(stat((folder + "/secure.img").c_str(), &info), 0);
    EXPECT_EQ(info.st_size, static_cast<off_t>(kImageSize));
    EXPECT_GE(static_cast<uint64_t>(info.st_blocks) * 512, kImageSize);
}

// An image cut short under the mounted disk: a large read gives the whole sectors up to the cut, decrypted, and a
// read that starts beyond it fails at the end of the file.
TEST_F(SecureDiskTest, ReadOfAShortenedImageEndsAtItsEnd) {
    const uint64_t at = 2u << 20;
    Bytes data = Pattern(128 * 1024, 5);
    ASSERT_EQ(Transfer(u"\\\\.\\Z:", true, at, data), ERROR_SUCCESS);
    std::filesystem::resize_file(folder + "/secure.img", 512 + at + 40 * 1024 + 100);
    const platform::OwnedHandle disk(Open(u"\\\\.\\Z:"));
    ASSERT_TRUE(disk);
    Bytes back(data.size());
    OVERLAPPED offset{};
    offset.Offset = static_cast<DWORD>(at);
    DWORD done = 0;
    EXPECT_TRUE(ReadFile(disk.get(), back.data(), static_cast<DWORD>(back.size()), &done, &offset)) << GetLastError();
    EXPECT_EQ(done, 40u * 1024);
    EXPECT_EQ(Bytes(back.begin(), back.begin() + done), Bytes(data.begin(), data.begin() + 40 * 1024));
    offset.Offset = static_cast<DWORD>(at + 64 * 1024);
    EXPECT_FALSE(ReadFile(disk.get(), back.data(), 64 * 1024, &done, &offset));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_HANDLE_EOF));
}

TEST_F(SecureDiskTest, WrongPasswordIsRefusedAndTheRightOneBringsTheDataBack) {
    ASSERT_EQ(Dismount(25), ERROR_SUCCESS);
    EXPECT_EQ(Mount(MountRecord(false, "wrong", true, 25, kSecurePath, 0)), ERROR_INVALID_PASSWORD);
    EXPECT_EQ(Open(u"\\\\.\\Z:"), INVALID_HANDLE_VALUE);
    ASSERT_EQ(Mount(MountRecord(false, "secret", true, 25, kSecurePath, 0)), ERROR_SUCCESS);
    Bytes data(kFirst.size());
    ASSERT_EQ(Transfer(u"\\\\.\\Z:", false, 0, data), ERROR_SUCCESS);
    EXPECT_EQ(data, kFirst);
}

// The record must name this disk and carry the old password; the master key stays, so the mounted disk keeps
// serving and the data survives a mount with the new password.
TEST_F(SecureDiskTest, PasswordChangeKeepsTheMasterKey) {
    const Bytes before = Image();
    EXPECT_EQ(Control(u"\\\\.\\Z:", IOCTL_VYXDISK_CHANGE_PASSWD, PasswordRecord(24, "secret", "n3w")),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Control(u"\\\\.\\Z:", IOCTL_VYXDISK_CHANGE_PASSWD, PasswordRecord(25, "nope", "n3w")),
              ERROR_INVALID_PASSWORD);
    EXPECT_EQ(Control(u"\\\\.\\Z:", IOCTL_VYXDISK_CHANGE_PASSWD, PasswordRecord(25, "secret", std::string(65, 'x'))),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(
        Control(u"\\\\.\\Z:", IOCTL_VYXDISK_CHANGE_PASSWD, PasswordRecord(25, "secret", "n3w"), nullptr, nullptr, 139),
        kErrorInvalidUserBuffer);
    ASSERT_EQ(Control(u"\\\\.\\Z:", IOCTL_VYXDISK_CHANGE_PASSWD, PasswordRecord(25, "secret", "n3w")), ERROR_SUCCESS);
    Bytes data(kSecond.size());
    ASSERT_EQ(Transfer(u"\\\\.\\Z:", false, 1 << 20, data), ERROR_SUCCESS);
    EXPECT_EQ(data, kSecond);

    ASSERT_EQ(Dismount(25), ERROR_SUCCESS);
    const Bytes after = Image();
    EXPECT_NE(Bytes(after.begin(), after.begin() + 64), Bytes(before.begin(), before.begin() + 64)); // a new salt
    EXPECT_FALSE(DecodeHeader(after, "secret").opened);
    EXPECT_EQ(DecodeHeader(after, "n3w").keyArea, DecodeHeader(before, "secret").keyArea);
    EXPECT_EQ(Mount(MountRecord(false, "secret", true, 25, kSecurePath, 0)), ERROR_INVALID_PASSWORD);
    ASSERT_EQ(Mount(MountRecord(false, "n3w", true, 25, kSecurePath, 0)), ERROR_SUCCESS);
    ASSERT_EQ(Transfer(u"\\\\.\\Z:", false, 0, data), ERROR_SUCCESS);
    EXPECT_EQ(data, kFirst);
}

// The program's own raw definition of the letter lives beside the driver's link.
TEST_F(SecureDiskTest, RawDefinitionOfTheLetterLivesBesideTheDriverLink) {
    ASSERT_TRUE(DefineDosDeviceW(DDD_RAW_TARGET_PATH, u"Z:", u"\\Device\\Zentra\\VyxDiskZ"));
    WCHAR targets[256] = {};
    ASSERT_GT(QueryDosDeviceW(u"Z:", targets, 256), 0u);
    EXPECT_EQ(std::u16string(targets), u"\\Device\\Zentra\\VyxDiskZ");
    ASSERT_TRUE(DefineDosDeviceW(DDD_RAW_TARGET_PATH | DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE, u"Z:",
                                 u"\\Device\\Zentra\\VyxDiskZ"));
    const auto letters = platform::kernel::DeviceDriveLetters();
    ASSERT_EQ(letters.size(), 1u);
    EXPECT_EQ(letters[0].drive, 25);
    EXPECT_EQ(letters[0].device, u"\\Device\\Zentra\\VyxDiskZ");
}

namespace {

constexpr ULONG IOCTL_TESTFS_MOUNT = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x900, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr ULONG IOCTL_TESTFS_LOG = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x901, METHOD_BUFFERED, FILE_ANY_ACCESS);

// The secure disk with a file system mounted on it (the tests' own, which keeps no files but answers the volume
// requests as a file system does).
class MountedFileSystemTest : public SecureDiskTest {
protected:
    void SetUp() override {
        SecureDiskTest::SetUp();
        std::filesystem::copy_file(TEST_FILE_SYSTEM_DRIVER, folder + "/TestFs.sys");
        fileSystem = CreateServiceW(manager, u"TestFs", u"TestFs", SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER,
                                    SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, u"T:\\TestFs.sys", nullptr, nullptr,
                                    nullptr, nullptr, nullptr);
        ASSERT_NE(fileSystem, nullptr);
        ASSERT_TRUE(StartServiceW(fileSystem, 0, nullptr)) << GetLastError();
        const std::u16string disk = u"\\Device\\Zentra\\VyxDiskZ";
        Bytes name((disk.size() + 1) * 2, 0);
        memcpy(name.data(), disk.c_str(), disk.size() * 2);
        ASSERT_EQ(Control(u"\\\\.\\TestFs", IOCTL_TESTFS_MOUNT, name), ERROR_SUCCESS);
    }
    void TearDown() override {
        if (fileSystem)
            CloseServiceHandle(fileSystem);
        SecureDiskTest::TearDown();
    }
    std::string Log() {
        Bytes text(256);
        DWORD returned = 0;
        EXPECT_EQ(Control(u"\\\\.\\TestFs", IOCTL_TESTFS_LOG, {}, &text, &returned), ERROR_SUCCESS);
        return std::string(text.begin(), text.begin() + returned);
    }
    SC_HANDLE fileSystem = nullptr;
};

} // namespace

// A dismount locks the file system and dismounts it first; while a file is open on it the lock is refused and the
// disk stays mounted with its data, instead of being pulled from under the file.
TEST_F(MountedFileSystemTest, DismountWaitsForTheFileSystemToLetGo) {
    HANDLE user = Open(u"\\\\.\\Z:");
    ASSERT_NE(user, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Dismount(25), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(Log(), "lock-refused ");
    // Still there, and reads reach the disk through the file system.
    Bytes data(kFirst.size());
    ASSERT_EQ(Transfer(u"\\\\.\\Z:", false, 0, data), ERROR_SUCCESS);
    EXPECT_EQ(data, kFirst);

    CloseHandle(user);
    ASSERT_EQ(Dismount(25), ERROR_SUCCESS);
    EXPECT_EQ(Log(), "lock-refused lock dismount ");
    EXPECT_EQ(Open(u"\\\\.\\Z:"), INVALID_HANDLE_VALUE);
}

TEST_F(SecureDiskTest, StoppingTheServiceDismountsEverything) {
    SERVICE_STATUS status{};
    ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status)) << GetLastError();
    EXPECT_EQ(Open(u"\\\\.\\Z:"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(Open(u"\\\\.\\VyxCtrl"), INVALID_HANDLE_VALUE);
    EXPECT_TRUE(platform::kernel::DeviceDriveLetters().empty());
    WCHAR targets[256] = {};
    EXPECT_EQ(QueryDosDeviceW(u"Z:", targets, 256), 0u);
}

TEST_F(ZentraTest, RecordsAreLengthChecked) {
    const std::u16string path = u"\\??\\T:\\plain.img";
    const Bytes good = MountRecord(true, "", false, 24, path, 1 << 20);
    struct Case {
        const char* what;
        Bytes record;
        DWORD length;
    };
    Bytes longPassword = MountRecord(true, std::string(65, 'p'), true, 24, path, 1 << 20);
    Bytes unterminated = good;
    unterminated[98 + path.size() * 2] = 'x';
    Bytes oddPath = good;
    reinterpret_cast<ZENTRA_DEVICE_RECORD*>(oddPath.data())->PathLength = static_cast<USHORT>(path.size() * 2 - 1);
    Bytes overrun = good;
    reinterpret_cast<ZENTRA_DEVICE_RECORD*>(overrun.data())->PathLength = 4000;
    Bytes emptyPath = MountRecord(true, "", false, 24, u"", 1 << 20);
    const Case refused[] = {
        {"one byte short", good, static_cast<DWORD>(good.size() - 1)},
        {"shorter than the fixed part", good, 97},
        {"no input", good, 0},
        {"password over 64 bytes", longPassword, static_cast<DWORD>(longPassword.size())},
        {"path without terminator", unterminated, static_cast<DWORD>(unterminated.size())},
        {"odd path length", oddPath, static_cast<DWORD>(oddPath.size())},
        {"path longer than the input", overrun, static_cast<DWORD>(overrun.size())},
        {"empty path", emptyPath, static_cast<DWORD>(emptyPath.size())},
        {"drive 26", MountRecord(true, "", false, 26, path, 1 << 20), static_cast<DWORD>(good.size())},
    };
    for (const Case& c : refused)
        EXPECT_EQ(Mount(c.record, c.length), ERROR_INVALID_PARAMETER) << c.what;
    EXPECT_EQ(Open(u"\\\\.\\Y:"), INVALID_HANDLE_VALUE);

    // Exactly path bytes + 102 is enough; the same letter cannot be mounted twice and the first disk stays.
    ASSERT_EQ(Mount(good, static_cast<DWORD>(good.size())), ERROR_SUCCESS);
    Bytes data = Pattern(4096, 5);
    ASSERT_EQ(Transfer(u"\\\\.\\Y:", true, 0, data), ERROR_SUCCESS);
    EXPECT_EQ(Mount(MountRecord(true, "", false, 24, u"\\??\\T:\\other.img", 1 << 20)), ERROR_ALREADY_EXISTS);
    data.assign(4096, 0);
    ASSERT_EQ(Transfer(u"\\\\.\\Y:", false, 0, data), ERROR_SUCCESS);
    EXPECT_EQ(data, Pattern(4096, 5));
    // A plain image holds the data as written, after its header.
    const Bytes image = ReadHostFile(folder + "/plain.img");
    ASSERT_EQ(image.size(), 1u << 20);
    EXPECT_EQ(Bytes(image.begin() + 512, image.begin() + 512 + 4096), Pattern(4096, 5));

    // Transfers: whole sectors inside the volume only; a read ending exactly at its end is fine.
    const uint64_t volume = (1 << 20) - 1024;
    struct Io {
        const char* what;
        bool write;
        uint64_t offset;
        size_t size;
        DWORD error;
    } transfers[] = {
        {"last sector", false, volume - 512, 512, ERROR_SUCCESS},
        {"past the end", false, volume, 512, ERROR_IO_DEVICE},
        {"crossing the end", true, volume - 512, 1024, ERROR_IO_DEVICE},
        {"unaligned offset", false, 100, 512, ERROR_INVALID_PARAMETER},
        {"unaligned length", true, 0, 100, ERROR_INVALID_PARAMETER},
        {"zero length", true, 0, 0, ERROR_SUCCESS},
    };
    for (const Io& io : transfers) {
        Bytes buffer(io.size, 0xAB);
        EXPECT_EQ(Transfer(u"\\\\.\\Y:", io.write, io.offset, buffer), io.error) << io.what;
    }

    // Dismount records.
    EXPECT_EQ(Control(u"\\\\.\\VyxCtrl", IOCTL_VYXDISK_DISMOUNT, Bytes(3, 0)), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Dismount(26), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Dismount(3), ERROR_NO_MEDIA_IN_DRIVE);

    // Drive-letter links on request: K: leads to the Y: disk until the link is removed.
    auto linkRecord = [](ULONG operation, ULONG drive, const std::u16string& target, bool terminate) {
        Bytes record(10 + target.size() * 2 + 2, 0);
        memcpy(record.data(), &operation, 4);
        memcpy(record.data() + 4, &drive, 4);
        const USHORT bytes = static_cast<USHORT>(target.size() * 2);
        memcpy(record.data() + 8, &bytes, 2);
        memcpy(record.data() + 10, target.data(), bytes);
        if (!terminate)
            record.back() = 'x';
        return record;
    };
    EXPECT_EQ(Control(u"\\\\.\\VyxCtrl", IOCTL_VYXDISK_CREATE_GDOSNAME, Bytes(11, 0)), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Control(u"\\\\.\\VyxCtrl", IOCTL_VYXDISK_CREATE_GDOSNAME,
                      linkRecord(0, 10, u"\\Device\\Zentra\\VyxDiskY", false)),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Control(u"\\\\.\\VyxCtrl", IOCTL_VYXDISK_CREATE_GDOSNAME,
                      linkRecord(0, 26, u"\\Device\\Zentra\\VyxDiskY", true)),
              ERROR_INVALID_PARAMETER);
    ASSERT_EQ(Control(u"\\\\.\\VyxCtrl", IOCTL_VYXDISK_CREATE_GDOSNAME,
                      linkRecord(0, 10, u"\\Device\\Zentra\\VyxDiskY", true)),
              ERROR_SUCCESS);
    data.assign(4096, 0);
    ASSERT_EQ(Transfer(u"\\\\.\\K:", false, 0, data), ERROR_SUCCESS);
    EXPECT_EQ(data, Pattern(4096, 5));
    ASSERT_EQ(Control(u"\\\\.\\VyxCtrl", IOCTL_VYXDISK_CREATE_GDOSNAME, linkRecord(1, 10, u"", true)), ERROR_SUCCESS);
    EXPECT_EQ(Open(u"\\\\.\\K:"), INVALID_HANDLE_VALUE);

    // The control device opens and closes; reads on it succeed with no data; mounting needs read and write access.
    HANDLE control = Open(u"\\\\.\\VyxCtrl", GENERIC_READ);
    ASSERT_NE(control, INVALID_HANDLE_VALUE);
    char byte;
    DWORD read = 1;
    EXPECT_TRUE(ReadFile(control, &byte, 1, &read, nullptr));
    EXPECT_EQ(read, 0u);
    Bytes record = good;
    EXPECT_FALSE(DeviceIoControl(control, IOCTL_VYXDISK_MOUNT, record.data(), static_cast<DWORD>(record.size()),
                                 nullptr, 0, &read, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(CloseHandle(control));
    EXPECT_EQ(Dismount(24), ERROR_SUCCESS);
}

// An image with no room for a sector besides its header and tail is refused at mount, whether it is to be created
// or found so; it used to mount as a disk of 0 bytes whose every write failed.
TEST_F(ZentraTest, ImagesWithoutRoomForDataAreRefused) {
    const std::u16string path = u"\\??\\T:\\small.img";
    const std::string host = folder + "/small.img";
    // Creating one is refused before anything is written: a file of that name stays as it was.
    std::ofstream(host) << "keep";
    EXPECT_EQ(Mount(MountRecord(true, "secret", true, 20, path, 1535)), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(ReadHostFile(host), Bytes({'k', 'e', 'e', 'p'}));
    EXPECT_EQ(Open(u"\\\\.\\U:"), INVALID_HANDLE_VALUE);

    // A good image cut down to its header (and part of a sector) is refused when it is mounted.
    ASSERT_EQ(Mount(MountRecord(true, "secret", true, 20, path, 1 << 20)), ERROR_SUCCESS);
    ASSERT_EQ(Dismount(20), ERROR_SUCCESS);
    for (const uintmax_t size : {512u, 1024u, 1535u}) {
        std::filesystem::resize_file(host, size);
        EXPECT_EQ(Mount(MountRecord(false, "secret", true, 20, path, 0)), ERROR_FILE_CORRUPT) << size;
        EXPECT_EQ(Open(u"\\\\.\\U:"), INVALID_HANDLE_VALUE) << size;
    }
    // One sector besides header and tail is a disk of one sector.
    ASSERT_EQ(Mount(MountRecord(true, "secret", true, 20, path, 1536)), ERROR_SUCCESS);
    Bytes sector = Pattern(512, 3);
    EXPECT_EQ(Transfer(u"\\\\.\\U:", true, 0, sector), ERROR_SUCCESS);
    EXPECT_EQ(Dismount(20), ERROR_SUCCESS);
    // A CD-ROM image has no reserved areas, but less than a sector is no disk either.
    std::ofstream(folder + "/tiny.iso") << "tiny";
    EXPECT_EQ(Mount(MountRecord(false, "", false, 20, u"\\??\\T:\\tiny.iso", 0, true)), ERROR_FILE_CORRUPT);
}

// An image that lost its end (cut short, or ending in part of a sector) is refused with the file's corruption
// instead of mounting as a smaller disk whose file system has lost its end, or whose last sector is a fragment;
// a longer image, or one whose header predates the recorded size, mounts as before.
TEST_F(ZentraTest, ImagesCutShortOrEndingInPartOfASectorAreRefused) {
    constexpr uint64_t kSize = 1 << 20;
    const std::string host = folder + "/cut.img";
    const std::u16string path = u"\\??\\T:\\cut.img";
    // A size that is not whole sectors is refused at creation, before a file is made.
    EXPECT_EQ(Mount(MountRecord(true, "secret", true, 20, path, kSize + 100)), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(std::filesystem::exists(host));

    ASSERT_EQ(Mount(MountRecord(true, "secret", true, 20, path, kSize)), ERROR_SUCCESS);
    Bytes last = Pattern(512, 11);
    ASSERT_EQ(Transfer(u"\\\\.\\U:", true, kSize - 1024 - 512, last), ERROR_SUCCESS);
    ASSERT_EQ(Dismount(20), ERROR_SUCCESS);
    const Bytes made = ReadHostFile(host);
    Bytes older = made;
    RecordImageSize(older, "secret", 0);

    struct Case {
        const char* what;
        const Bytes* image;
        uint64_t size;
        DWORD error;
    } cases[] = {
        {"a sector short", &made, kSize - 512, ERROR_FILE_CORRUPT},
        {"half of it", &made, kSize / 2, ERROR_FILE_CORRUPT},
        {"a byte short", &made, kSize - 1, ERROR_FILE_CORRUPT},
        {"part of a sector more", &made, kSize + 100, ERROR_FILE_CORRUPT},
        {"a sector more", &made, kSize + 512, ERROR_SUCCESS},
        {"as made", &made, kSize, ERROR_SUCCESS},
        {"older header, a sector short", &older, kSize - 512, ERROR_SUCCESS},
        {"older header, a byte short", &older, kSize - 1, ERROR_FILE_CORRUPT},
    };
    for (const Case& c : cases) {
        {
            Bytes image = *c.image;
            image.resize(c.size, 0);
            std::ofstream out(host, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
        }
        EXPECT_EQ(Mount(MountRecord(false, "secret", true, 20, path, 0)), c.error) << c.what;
        if (c.error != ERROR_SUCCESS) {
            EXPECT_EQ(Open(u"\\\\.\\U:"), INVALID_HANDLE_VALUE) << c.what;
            continue;
        }
        // The disk is the image less its header and tail, in whole sectors, and keeps what was written.
        platform::OwnedHandle disk(Open(u"\\\\.\\U:"));
        LARGE_INTEGER size{};
        EXPECT_TRUE(GetFileSizeEx(disk.get(), &size)) << c.what;
        EXPECT_EQ(size.QuadPart, static_cast<LONGLONG>(c.size - 1024)) << c.what;
        disk.reset();
        if (c.size >= kSize) {
            Bytes back(512);
            EXPECT_EQ(Transfer(u"\\\\.\\U:", false, kSize - 1024 - 512, back), ERROR_SUCCESS) << c.what;
            EXPECT_EQ(back, last) << c.what;
        }
        EXPECT_EQ(Dismount(20), ERROR_SUCCESS) << c.what;
    }
}

TEST_F(ZentraTest, CdRomImagesAreReadOnly) {
    // A CD-ROM image has no header: its data starts at byte 0.
    const Bytes content = Pattern(64 * 1024, 42);
    {
        std::ofstream out(folder + "/disc.iso", std::ios::binary);
        out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    }
    ASSERT_EQ(Mount(MountRecord(false, "", false, 3, u"\\??\\T:\\disc.iso", 0, true)), ERROR_SUCCESS);
    Bytes data(4096);
    ASSERT_EQ(Transfer(u"\\\\.\\D:", false, 0, data), ERROR_SUCCESS);
    EXPECT_EQ(data, Bytes(content.begin(), content.begin() + 4096));
    EXPECT_EQ(GetDriveTypeW(u"D:\\"), DRIVE_CDROM);
    EXPECT_EQ(Transfer(u"\\\\.\\D:", true, 0, data), ERROR_ACCESS_DENIED);
    EXPECT_EQ(Control(u"\\\\.\\D:", IOCTL_DISK_IS_WRITABLE, {}), ERROR_WRITE_PROTECT);
    Bytes toc(sizeof(CDROM_TOC));
    ASSERT_EQ(Control(u"\\\\.\\D:", IOCTL_CDROM_READ_TOC, {}, &toc), ERROR_SUCCESS);
    EXPECT_EQ(toc[1], 0x12);
    EXPECT_EQ(toc[5], 0x14);
    // A missing image fails the mount and leaves nothing behind.
    EXPECT_EQ(Mount(MountRecord(false, "", false, 4, u"\\??\\T:\\missing.iso", 0, true)), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Open(u"\\\\.\\E:"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(Dismount(3), ERROR_SUCCESS);
}

// ---- Writes answered early that fail under the disk --------------------------------------------------------

// On a host of three processors or more the disk answers a write before it reaches an image whose space is
// reserved. When the image's own file system then fails the write (it is full, or broken), the data is lost, and
// that is not kept quiet: the next flush returns the failure, so do every later write and flush and the dismount
// (the disk goes all the same), and the driver's log names it. The same disk mounted again starts afresh.
TEST_F(ZentraTest, AWriteAnsweredEarlyThatFailsIsReturnedByFlushWritesAndTheDismount) {
    const std::string faulty = folder + "/faulty";
    ASSERT_TRUE(std::filesystem::create_directory(faulty));
    faultfs::FaultFileSystem fileSystem(machine.Scratch("backing"), faulty);
    ASSERT_TRUE(fileSystem.Mounted());
    cpu_set_t processors;
    ASSERT_EQ(sched_getaffinity(0, sizeof(processors), &processors), 0);
    const bool answersEarly = CPU_COUNT(&processors) > 2; // the kernel host runs where this test may
    const std::u16string path = u"\\??\\T:\\faulty\\secure.img";
    const std::string log = platform::machine::PathOf("kernel/debug.log");
    struct Case {
        const char* what;
        int error;
        DWORD reported;
    } cases[] = {
        {"image's disk full", ENOSPC, ERROR_DISK_FULL},
        {"image's disk broken", EIO, ERROR_IO_DEVICE},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(Mount(MountRecord(true, "secret", true, 21, path, kImageSize)), ERROR_SUCCESS) << c.what;
        platform::OwnedHandle disk(Open(u"\\\\.\\V:"));
        ASSERT_TRUE(disk) << c.what;
        Bytes data = Pattern(64 * 1024, 3);
        const auto write = [&](uint64_t offset) {
            OVERLAPPED at{};
            at.Offset = static_cast<DWORD>(offset);
            DWORD done = 0;
            return WriteFile(disk.get(), data.data(), static_cast<DWORD>(data.size()), &done, &at) ? ERROR_SUCCESS
                                                                                                   : GetLastError();
        };
        const auto flush = [&] { return FlushFileBuffers(disk.get()) ? ERROR_SUCCESS : GetLastError(); };
        ASSERT_EQ(write(0), ERROR_SUCCESS) << c.what;
        ASSERT_EQ(flush(), ERROR_SUCCESS) << c.what;
        std::error_code missing;
        const auto logged = static_cast<std::streamoff>(std::filesystem::file_size(log, missing));

        fileSystem.FailWrites(c.error);
        if (answersEarly) {
            EXPECT_EQ(write(1 << 20), ERROR_SUCCESS) << c.what; // answered before the image failed it
            EXPECT_EQ(flush(), c.reported) << c.what;
        } else {
            EXPECT_EQ(write(1 << 20), c.reported) << c.what; // one processor: written before it is answered
        }
        EXPECT_GT(fileSystem.FailedWrites(), 0) << c.what;
        // The image's disk works again, but what it lost stays lost: the disk keeps saying so until it is mounted
        // again.
        fileSystem.FailWrites(0);
        if (answersEarly) {
            EXPECT_EQ(write(2 << 20), c.reported) << c.what;
            EXPECT_EQ(flush(), c.reported) << c.what;
        }
        disk.reset();
        EXPECT_EQ(Dismount(21), answersEarly ? c.reported : ERROR_SUCCESS) << c.what;
        EXPECT_EQ(Open(u"\\\\.\\V:"), INVALID_HANDLE_VALUE) << c.what;
        std::ifstream in(log);
        in.seekg(logged);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (answersEarly) {
            EXPECT_NE(text.find("a write behind at 1048576 failed"), std::string::npos) << c.what << text;
            EXPECT_NE(text.find("IOCTL_VYXDISK_DISMOUNT: drive 21 lost data"), std::string::npos) << c.what << text;
        }

        ASSERT_EQ(Mount(MountRecord(false, "secret", true, 21, path, 0)), ERROR_SUCCESS) << c.what;
        disk.reset(Open(u"\\\\.\\V:"));
        EXPECT_EQ(write(3 << 20), ERROR_SUCCESS) << c.what;
        EXPECT_EQ(flush(), ERROR_SUCCESS) << c.what;
        Bytes back(data.size());
        EXPECT_EQ(Transfer(u"\\\\.\\V:", false, 0, back), ERROR_SUCCESS) << c.what;
        EXPECT_EQ(back, data) << c.what;
        disk.reset();
        EXPECT_EQ(Dismount(21), ERROR_SUCCESS) << c.what;
    }
}

// ---- NTFS on the secure disk, in a kernel host killed right after a sync ----------------------------------------

namespace {

constexpr const char16_t* kNtfsPath = u"\\??\\T:\\ntfs.img";
constexpr uint64_t kNtfsImageSize = 16u << 20;

// fsync of a file or a folder of the host; false when it fails.
bool Sync(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = fsync(fd) == 0;
    close(fd);
    return ok;
}

bool WriteHost(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    out.close();
    return out.good();
}

std::string ReadHost(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "<missing>";
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The secure disk Z: formatted NTFS (by mkntfs on a file of the disk's size, written to the disk whole), its file
// system mounted by the kernel host at Root().
class SecureNtfsTest : public ZentraTest {
protected:
    void SetUp() override {
        if (access("/dev/fuse", R_OK | W_OK) != 0)
            FAIL() << "these tests mount file systems and need /dev/fuse";
        ZentraTest::SetUp();
        PrepareImageFolder();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(Mount(MountRecord(true, "secret", true, 25, imagePath, kNtfsImageSize)), ERROR_SUCCESS);
        const std::string formatted = machine.Scratch("format") + "/volume";
        std::ofstream(formatted).close();
        std::filesystem::resize_file(formatted, kNtfsImageSize - 1024);
        ASSERT_EQ(
            std::system(("PATH=\"$PATH:/usr/sbin:/sbin\" mkntfs -F -Q -q -L SECURE '" + formatted + "' >/dev/null 2>&1")
                            .c_str()),
            0);
        // Written through one handle: the file system is mounted when the disk, holding it, is next opened.
        Bytes volume = ReadHostFile(formatted);
        platform::OwnedHandle disk(Open(u"\\\\.\\Z:"));
        ASSERT_TRUE(disk);
        for (size_t offset = 0; offset < volume.size(); offset += 1 << 20) {
            OVERLAPPED at{};
            at.Offset = static_cast<DWORD>(offset);
            DWORD done = 0;
            const DWORD length = static_cast<DWORD>(std::min<size_t>(1 << 20, volume.size() - offset));
            ASSERT_TRUE(WriteFile(disk.get(), volume.data() + offset, length, &done, &at)) << GetLastError();
        }
        ASSERT_TRUE(FlushFileBuffers(disk.get())) << GetLastError();
        disk.reset();
        root = Root();
        ASSERT_FALSE(root.empty());
    }

    virtual void PrepareImageFolder() {}

    // The folder of the disk's file system, mounted when the letter is first looked at.
    static std::string Root() {
        GetFileAttributesW(u"Z:\\");
        for (const auto& letter : platform::kernel::DeviceDriveLetters()) {
            if (letter.drive == 25 && letter.fileSystem == u"NTFS")
                return letter.hostRoot;
        }
        return {};
    }

    // Sends the kernel host a signal (by default SIGKILL: outright, as a crash would) and waits until it is gone.
    static void KillHost(int signal = SIGKILL) {
        const int fd = platform::kernel::ConnectHost(false);
        ASSERT_GE(fd, 0);
        ucred peer{};
        socklen_t size = sizeof(peer);
        ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size), 0);
        close(fd);
        const int process = static_cast<int>(syscall(SYS_pidfd_open, peer.pid, 0));
        ASSERT_GE(process, 0);
        ASSERT_EQ(kill(peer.pid, signal), 0);
        pollfd ended{process, POLLIN, 0};
        EXPECT_EQ(poll(&ended, 1, 30000), 1);
        close(process);
    }

    // A new host with the driver, the disk mounted from its image and its file system.
    void Remount() {
        ASSERT_TRUE(StartServiceW(service, 0, nullptr)) << GetLastError();
        ASSERT_EQ(Mount(MountRecord(false, "secret", true, 25, imagePath, 0)), ERROR_SUCCESS);
        root = Root();
        ASSERT_FALSE(root.empty());
    }

    std::error_code ignored;
    std::u16string imagePath = kNtfsPath;
    std::string root;
};

// The same with the image on a file system that fails writes on demand.
class FaultySecureNtfsTest : public SecureNtfsTest {
protected:
    void PrepareImageFolder() override {
        const std::string faulty = folder + "/faulty";
        ASSERT_TRUE(std::filesystem::create_directory(faulty));
        faults = std::make_unique<faultfs::FaultFileSystem>(machine.Scratch("backing"), faulty);
        ASSERT_TRUE(faults->Mounted());
        imagePath = u"\\??\\T:\\faulty\\ntfs.img";
    }
    // Outlives the kernel host, which TearDown stops.
    std::unique_ptr<faultfs::FaultFileSystem> faults;
};

} // namespace

// What a program made sure of with fsync (of the file, of the folder) is there after the host dies right after the
// fsync returned: renamed files and folders under their new names, a new file with its data, a removed file gone.
// The file system's own write-back and the disk's writes answered early held all of it for a while before.
TEST_F(SecureNtfsTest, WhatAnFsyncReturnedForSurvivesAKillOfTheHost) {
    ASSERT_TRUE(WriteHost(root + "/name0", "carried from trial to trial"));
    ASSERT_TRUE(std::filesystem::create_directory(root + "/moving"));
    ASSERT_TRUE(WriteHost(root + "/moving/inside", "in the folder"));
    ASSERT_TRUE(Sync(root + "/name0") && Sync(root + "/moving/inside") && Sync(root + "/moving") && Sync(root));
    std::string folder = "moving";
    for (int trial = 1; trial <= 8 && !HasFatalFailure(); ++trial) {
        const std::string n = std::to_string(trial);
        // A new file written and synced; then, synced only by the folders they change, a file renamed, a folder
        // moved into a new folder and the last trial's new file removed.
        ASSERT_TRUE(WriteHost(root + "/new" + n, std::string(5000 + trial, static_cast<char>('a' + trial))));
        ASSERT_TRUE(Sync(root + "/new" + n));
        ASSERT_EQ(rename((root + "/name" + std::to_string(trial - 1)).c_str(), (root + "/name" + n).c_str()), 0);
        ASSERT_TRUE(std::filesystem::create_directory(root + "/dir" + n));
        ASSERT_EQ(rename((root + "/" + folder).c_str(), (root + "/dir" + n + "/moving").c_str()), 0);
        const std::string previous = folder;
        folder = "dir" + n + "/moving";
        if (trial > 1) {
            ASSERT_EQ(unlink((root + "/new" + std::to_string(trial - 1)).c_str()), 0);
        }
        ASSERT_TRUE(Sync(root + "/dir" + n));
        if (previous != "moving") {
            ASSERT_TRUE(Sync(root + "/" + previous.substr(0, previous.find('/'))));
        }
        ASSERT_TRUE(Sync(root));
        KillHost();
        Remount();
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(ReadHost(root + "/name" + n), "carried from trial to trial") << trial;
        EXPECT_FALSE(std::filesystem::exists(root + "/name" + std::to_string(trial - 1), ignored)) << trial;
        EXPECT_EQ(ReadHost(root + "/" + folder + "/inside"), "in the folder") << trial;
        EXPECT_EQ(ReadHost(root + "/new" + n), std::string(5000 + trial, static_cast<char>('a' + trial))) << trial;
        if (trial > 1) {
            EXPECT_FALSE(std::filesystem::exists(root + "/new" + std::to_string(trial - 1), ignored)) << trial;
        }
    }
}

// A signal that asks the host to end (a shutdown's SIGTERM; Ctrl-C or a closed terminal where it was started by hand)
// ends it as its own stop does: what the file system and the disk still held is written out first, so that whatever
// programs wrote, synced or not, is there at the next mount, and no socket of it is left behind.
TEST_F(SecureNtfsTest, AHostEndedByASignalWritesOutWhatItHeldFirst) {
    std::vector<std::pair<std::string, std::string>> written;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        const std::string n = std::to_string(signal);
        written.emplace_back("file" + n, std::string(70000 + signal, static_cast<char>('a' + signal)));
        written.emplace_back("dir" + n + "/inner", "in folder " + n);
        ASSERT_TRUE(std::filesystem::create_directory(root + "/dir" + n));
        for (const auto& [name, content] : written)
            ASSERT_TRUE(WriteHost(root + "/" + name, content)) << name;
        KillHost(signal);
        EXPECT_FALSE(std::filesystem::exists(platform::kernel::HostSocketPath(), ignored));
        Remount();
        ASSERT_FALSE(HasFatalFailure());
        for (const auto& [name, content] : written)
            EXPECT_TRUE(ReadHost(root + "/" + name) == content) << name << " is not whole";
    }
}

// A program that syncs a file of the secure disk hears of a write the image's file system failed, whether the disk
// wrote it before answering or answered it early: the fsync fails instead of returning over data that is lost.
TEST_F(FaultySecureNtfsTest, AnFsyncReturnsTheImagesWriteFailure) {
    ASSERT_TRUE(WriteHost(root + "/kept", "before the failure"));
    ASSERT_TRUE(Sync(root + "/kept"));
    faults->FailWrites(EIO);
    const bool written = WriteHost(root + "/lost", std::string(8192, 'x'));
    EXPECT_FALSE(written && Sync(root + "/lost"));
    EXPECT_FALSE(Sync(root));
    EXPECT_GT(faults->FailedWrites(), 0);
    faults->FailWrites(0);
    EXPECT_EQ(ReadHost(root + "/kept"), "before the failure");
}
