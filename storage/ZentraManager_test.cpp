// The secure-disk manager with the real driver: installed from the program's own resource into the kernel host,
// secure disks created, opened, closed and re-passworded in image files, and what the driver wrote read back with an
// independent reader.
#include "shared/DiskTestSupport.h"
#include "shared/LogicalDrive.h"
#include "shared/PhysicalDrive.h"
#include "storage/FormatVolume.h"
#include "storage/StorageTestSupport.h"
#include "storage/ZentraManager.h"
#include "storage/ZentraObj.h"

#include "driver/VolumeReaderTestSupport.h"
#include "driver/testdata/FaultFileSystem.h"

#include "platform/base/strings.h"
#include "platform/base/sync.h"
#include "platform/base/unique_handle.h"
#include "platform/fs/files.h"
#include "platform/fs/paths.h"
#include "platform/fs/volumes.h"
#include "platform/kernel/services.h"
#include "platform/testing/child_test.h"
#include "platform/testing/other_user.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>

extern CStorageTestApp theApp;

namespace {

using storagetest::PumpUntil;
using storagetest::PumpWhile;

// A window that records the secure-disk notices (8 and 9) posted to it.
class CNoticeWindow : public CWnd {
public:
    CNoticeWindow() { CreateEx(0, nullptr, u"notices", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr); }
    ~CNoticeWindow() override { DestroyWindow(); }
    std::vector<std::pair<WPARAM, LPARAM>> secure;

protected:
    LRESULT OnDriveNotify(WPARAM wParam, LPARAM lParam) {
        if (wParam == DRIVE_NOTIFY_SECURE_OPENED || wParam == DRIVE_NOTIFY_SECURE_CLOSED)
            secure.emplace_back(wParam, lParam);
        return 0;
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CNoticeWindow, CWnd)
ON_MESSAGE(WM_DRIVE_NOTIFY, OnDriveNotify)
END_MESSAGE_MAP()

constexpr DWORD kProgramFlags = 0x1A;

class ZentraManagerTest : public storagetest::StorageTest {
protected:
    void SetUp() override {
        StorageTest::SetUp();
        // The temporary folder of the machine, where the driver file is dropped, and the images' drive.
        MapDrive(u'M', machine.Folder());
        images = machine.Scratch("images");
        MapDrive(u'T', images);
        manager = std::make_unique<CZentraManager>();
        ASSERT_TRUE(manager->Init(kProgramFlags));
        notices = std::make_unique<CNoticeWindow>();
        manager->RegisterWindow(notices.get(), 0);
    }
    void TearDown() override {
        notices.reset();
        manager.reset();
        StorageTest::TearDown();
    }

    void MapDrive(WCHAR letter, const std::string& folder) {
        platform::fs::DriveInfo drive;
        drive.letter = letter;
        drive.hostRoot = folder;
        ASSERT_TRUE(platform::fs::SetDrive(drive));
    }

    // How many mount requests reached the driver so far (its trace in the kernel's debug log).
    int MountRequests() {
        std::ifstream log(platform::machine::PathOf("kernel/debug.log"));
        std::string line;
        int count = 0;
        while (std::getline(log, line))
            count += line.find("IOCTL_VYXDISK_MOUNT received.") != std::string::npos;
        return count;
    }

    bool LetterOpens(WCHAR letter) {
        const std::u16string path = std::u16string(u"\\\\.\\") + letter + u":";
        HANDLE disk = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
        if (disk == INVALID_HANDLE_VALUE)
            return false;
        CloseHandle(disk);
        return true;
    }

    std::vector<uint8_t> HostFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    std::string images;
    std::unique_ptr<CZentraManager> manager;
    std::unique_ptr<CNoticeWindow> notices;
};

} // namespace

TEST_F(ZentraManagerTest, InitInstallsTheDriverFromTheProgramAndLetsItsFileGo) {
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE service = OpenServiceW(scm, u"Zentra", SERVICE_QUERY_STATUS);
    ASSERT_NE(service, nullptr);
    SERVICE_STATUS status{};
    ASSERT_TRUE(QueryServiceStatus(service, &status));
    EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
    CloseServiceHandle(service);
    CloseServiceHandle(scm);
    EXPECT_FALSE(std::filesystem::exists(machine.Folder() + "/Temp/Zentra.sys"));
    HANDLE control =
        CreateFileW(u"\\\\.\\VyxCtrl", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(control, INVALID_HANDLE_VALUE);
    CloseHandle(control);
    // A second start finds the service there and running.
    CZentraManager second;
    EXPECT_TRUE(second.Init(kProgramFlags));
}

TEST_F(ZentraManagerTest, ASecureDiskInAFileIsCreatedClosedAndOpenedWithItsPassword) {
    ASSERT_EQ(manager->CreateSecureDisk(u"x:", u"T:\\vault\\secure.img", u"correct horse", ZENTRA_MODE_ENCRYPTED, 8),
              static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_NE(manager->GetZentraObj(23), nullptr);
    EXPECT_TRUE(manager->GetZentraObj(23)->GetImagePath() == u"T:\\vault\\secure.img");
    EXPECT_TRUE(LetterOpens(u'X'));
    EXPECT_EQ(GetFileAttributesW(u"T:\\vault") & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM),
              static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
    // The image holds a header that opens with the password.
    const auto image = HostFile(images + "/vault/secure.img");
    EXPECT_EQ(image.size(), 8u << 20);
    EXPECT_TRUE(volumereader::DecodeHeader(image, "correct horse").opened);

    ASSERT_EQ(manager->CloseSecureDisk(u"X:"), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(manager->GetZentraObj(23), nullptr);
    EXPECT_FALSE(LetterOpens(u'X'));

    // A wrong password is asked once and refused.
    const int before = MountRequests();
    EXPECT_EQ(manager->OpenSecureDisk(u"X:", u"T:\\vault\\secure.img", u"wrong horse", ZENTRA_MODE_ENCRYPTED),
              static_cast<DWORD>(ERROR_INVALID_PASSWORD));
    EXPECT_EQ(MountRequests(), before + 1);
    EXPECT_EQ(manager->GetZentraObj(23), nullptr);
    ASSERT_EQ(manager->OpenSecureDisk(u"X:", u"T:\\vault\\secure.img", u"correct horse", ZENTRA_MODE_ENCRYPTED),
              static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_TRUE(LetterOpens(u'X'));

    // Opening and closing told the registered window, with no public partition's letter: the image lies on no disk
    // with a public partition.
    ASSERT_TRUE(PumpUntil([&] { return notices->secure.size() == 3; }));
    const std::vector<std::pair<WPARAM, LPARAM>> expected = {
        {DRIVE_NOTIFY_SECURE_OPENED, -1}, {DRIVE_NOTIFY_SECURE_CLOSED, -1}, {DRIVE_NOTIFY_SECURE_OPENED, -1}};
    EXPECT_EQ(notices->secure, expected);
}

// A secure disk's image holds its header and all its data: it is its user's alone, whatever the umask and whatever
// file it replaces, so that no other user of the computer can read it (or try passwords on its header).
TEST_F(ZentraManagerTest, ASecureDisksImageIsItsUsersAlone) {
    std::ofstream(images + "/older.img") << "an older file open to all";
    ASSERT_EQ(chmod((images + "/older.img").c_str(), 0666), 0);
    // The other user may pass every folder on the way, so that the image's own mode is what keeps it out.
    for (const std::string& folder : {std::filesystem::path(images).parent_path().string(), images}) {
        struct stat st {};
        ASSERT_EQ(stat(folder.c_str(), &st), 0);
        ASSERT_EQ(chmod(folder.c_str(), (st.st_mode & 07777) | S_IXOTH), 0);
    }
    const mode_t oldMask = umask(0);
    const struct {
        const char16_t* path;
        const char* host;
    } cases[] = {{u"T:\\new.img", "/new.img"}, {u"T:\\older.img", "/older.img"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        ASSERT_EQ(manager->CreateSecureDisk(u"x:", c.path, u"correct horse", ZENTRA_MODE_ENCRYPTED, 8),
                  static_cast<DWORD>(ERROR_SUCCESS));
        ASSERT_EQ(manager->CloseSecureDisk(u"X:"), static_cast<DWORD>(ERROR_SUCCESS));
        struct stat st {};
        ASSERT_EQ(stat((images + c.host).c_str(), &st), 0);
        EXPECT_EQ(st.st_size, 8 << 20);
        EXPECT_EQ(st.st_mode & 077, 0u) << std::oct << (st.st_mode & 07777);
        EXPECT_EQ(testsupport::UsableByOtherUser({images + c.host}, O_RDONLY), std::vector<std::string>{});
    }
    umask(oldMask);
}

TEST_F(ZentraManagerTest, LettersOutsideDToZAndLettersInUseAreRefusedBeforeTheDriverIsAsked) {
    const int before = MountRequests();
    EXPECT_EQ(manager->OpenSecureDisk(u"c:", u"T:\\a.img", u"password", ZENTRA_MODE_ENCRYPTED),
              static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(manager->CreateSecureDisk(u"B:", u"T:\\a.img", u"password", ZENTRA_MODE_ENCRYPTED, 8),
              static_cast<DWORD>(ERROR_INVALID_HANDLE));
    // T: is a drive already.
    EXPECT_EQ(manager->CreateSecureDisk(u"T:", u"T:\\a.img", u"password", ZENTRA_MODE_ENCRYPTED, 8),
              static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(MountRequests(), before);
    EXPECT_EQ(manager->CloseSecureDisk(u"Q:"), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(manager->CloseSecureDisk(u"A:"), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(manager->ChangePassword(u"Q:", u"password", u"other password"));
}

TEST_F(ZentraManagerTest, PasswordsTravelAsTheirBytesAndLongerOnesAreRefusedWhole) {
    // A password of letters outside ASCII: its length is that of its bytes, which the independent reader uses.
    const std::u16string password = u"Grüße aus Köln";
    ASSERT_EQ(manager->CreateSecureDisk(u"Y:", u"T:\\umlaut.img", password.c_str(), ZENTRA_MODE_ENCRYPTED, 8),
              static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_TRUE(volumereader::DecodeHeader(HostFile(images + "/umlaut.img"), platform::Utf16ToUtf8(password)).opened);

    // 64 bytes are the most a password holds; one more is refused rather than cut short.
    const std::u16string longest(64, u'p');
    const std::u16string tooLong(65, u'p');
    EXPECT_EQ(manager->CreateSecureDisk(u"W:", u"T:\\long.img", tooLong.c_str(), ZENTRA_MODE_ENCRYPTED, 8),
              static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(manager->ChangePassword(u"Y:", password.c_str(), tooLong.c_str()));
    EXPECT_FALSE(manager->ChangePassword(u"Y:", u"not the password", longest.c_str()));
    ASSERT_TRUE(manager->ChangePassword(u"Y:", password.c_str(), longest.c_str()));
    const auto image = HostFile(images + "/umlaut.img");
    EXPECT_FALSE(volumereader::DecodeHeader(image, platform::Utf16ToUtf8(password)).opened);
    EXPECT_TRUE(volumereader::DecodeHeader(image, std::string(64, 'p')).opened);

    ASSERT_EQ(manager->CloseSecureDisk(u"Y:"), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(manager->OpenSecureDisk(u"Y:", u"T:\\umlaut.img", password.c_str(), ZENTRA_MODE_ENCRYPTED),
              static_cast<DWORD>(ERROR_INVALID_PASSWORD));
    EXPECT_EQ(manager->OpenSecureDisk(u"Y:", u"T:\\umlaut.img", longest.c_str(), ZENTRA_MODE_ENCRYPTED),
              static_cast<DWORD>(ERROR_SUCCESS));
}

TEST_F(ZentraManagerTest, ANewManagerAdoptsTheDisksTheDriverHasMounted) {
    ASSERT_EQ(manager->CreateSecureDisk(u"V:", u"T:\\kept.img", u"password", ZENTRA_MODE_ENCRYPTED, 8),
              static_cast<DWORD>(ERROR_SUCCESS));
    // The next start finds it while the program that opened it still holds it (as a killed one would).
    auto next = std::make_unique<CZentraManager>();
    ASSERT_TRUE(next->Init(kProgramFlags));
    CZentraObj* adopted = next->GetZentraObj(21);
    ASSERT_NE(adopted, nullptr);
    EXPECT_TRUE(adopted->GetImagePath() == u"T:\\kept.img");
    EXPECT_EQ(adopted->GetDriveNumber(), 21);
    // The adopted disk closes through the new manager.
    EXPECT_EQ(next->CloseSecureDisk(u"V:"), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_FALSE(LetterOpens(u'V'));
}

TEST_F(ZentraManagerTest, ASecureDiskOnTheSecondPartitionOfAPluggedDiskLeavesTheFirstAlone) {
    // 16 MiB public partition, 16 MiB secure partition after a gap of one track.
    constexpr uint32_t kPublicFirst = 63, kPublicSectors = 32768, kSecureFirst = kPublicFirst + kPublicSectors + 63,
                       kSecureSectors = 32768;
    const std::string image = NewImage("enclosure.img", 40ull << 20, ZENTRA_DISK_SIGNATURE,
                                       {{0x06, kPublicFirst, kPublicSectors}, {0x63, kSecureFirst, kSecureSectors}});
    const std::vector<uint8_t> publicBefore = ReadImage(image, uint64_t{kPublicFirst} * 512, 64 * 1024);
    const DWORD number = Plug(image);
    ASSERT_TRUE(PumpUntil([&] { return manager->GetPhysicalDrive(static_cast<int>(number)) != nullptr; }));
    CPhysicalDrive* disk = manager->GetPhysicalDrive(static_cast<int>(number));
    const CString partition = disk->GetSecurePartitionName();
    const std::u16string letters = LettersOf(number);
    ASSERT_EQ(letters.size(), 1u);
    ASSERT_TRUE(PumpUntil([&] { return manager->GetLogicalDrive(letters[0] - u'A') != nullptr; }));

    ASSERT_EQ(manager->CreateSecureDisk(u"S:", partition, u"partition secret", ZENTRA_MODE_ENCRYPTED, 0),
              static_cast<DWORD>(ERROR_SUCCESS));
    CZentraObj* object = manager->GetZentraObj(18);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->GetPhysicalDiskNumber(), number);
    // The notice names the disk's public partition, not a guess.
    ASSERT_TRUE(PumpUntil([&] { return notices->secure.size() == 1; }));
    EXPECT_EQ(notices->secure[0], std::make_pair(WPARAM{DRIVE_NOTIFY_SECURE_OPENED}, LPARAM{letters[0] - u'A'}));

    // The letter is the partition less its header; what is written there is stored encrypted in the partition.
    std::vector<uint8_t> data(4096);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 7 + 3);
    {
        HANDLE volume = CreateFileW(u"\\\\.\\S:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(volume, INVALID_HANDLE_VALUE);
        DWORD returned = 0;
        GET_LENGTH_INFORMATION length{};
        ASSERT_TRUE(DeviceIoControl(volume, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length, sizeof(length), &returned,
                                    nullptr));
        EXPECT_EQ(static_cast<uint64_t>(length.Length.QuadPart), uint64_t{kSecureSectors} * 512 - 1024);
        DWORD done = 0;
        ASSERT_TRUE(WriteFile(volume, data.data(), static_cast<DWORD>(data.size()), &done, nullptr));
        CloseHandle(volume);
    }
    ASSERT_EQ(manager->CloseSecureDisk(u"S:"), static_cast<DWORD>(ERROR_SUCCESS));

    const std::vector<uint8_t> secure = ReadImage(image, uint64_t{kSecureFirst} * 512, 16 * 512);
    const auto decoded = volumereader::DecodeHeader(secure, "partition secret");
    ASSERT_TRUE(decoded.opened);
    for (uint64_t sector = 1; sector <= data.size() / 512; ++sector) {
        const auto plain = volumereader::DecryptSector(secure, decoded, sector);
        EXPECT_EQ(memcmp(plain.data(), data.data() + (sector - 1) * 512, 512), 0) << "sector " << sector;
    }
    EXPECT_EQ(ReadImage(image, uint64_t{kPublicFirst} * 512, 64 * 1024), publicBefore);

    // Opened again with the password, the partition gives the data back.
    ASSERT_EQ(manager->OpenSecureDisk(u"S:", partition, u"partition secret", ZENTRA_MODE_ENCRYPTED),
              static_cast<DWORD>(ERROR_SUCCESS));
    HANDLE volume =
        CreateFileW(u"\\\\.\\S:", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(volume, INVALID_HANDLE_VALUE);
    std::vector<uint8_t> back(data.size());
    DWORD done = 0;
    ASSERT_TRUE(ReadFile(volume, back.data(), static_cast<DWORD>(back.size()), &done, nullptr));
    CloseHandle(volume);
    EXPECT_EQ(back, data);
    EXPECT_EQ(manager->CloseSecureDisk(u"S:"), static_cast<DWORD>(ERROR_SUCCESS));
}

TEST_F(ZentraManagerTest, TheNoticesNameThePublicPartitionTheSystemReportsAndNeverAGuess) {
    constexpr uint32_t kPublicFirst = 63, kPublicSectors = 32768, kSecureFirst = kPublicFirst + kPublicSectors + 63,
                       kSecureSectors = 32768;
    const std::string image = NewImage("enclosure.img", 40ull << 20, ZENTRA_DISK_SIGNATURE,
                                       {{0x06, kPublicFirst, kPublicSectors}, {0x63, kSecureFirst, kSecureSectors}});
    // The secure disk opens as the disk arrives, before the monitor has heard of the disk or its volumes: the
    // letter comes from the disk itself.
    const DWORD number = Plug(image);
    const std::u16string letters = LettersOf(number);
    ASSERT_EQ(letters.size(), 1u);
    ASSERT_NE(letters[0], u'R'); // the letter before the secure disk's, which a guess would name
    CString partition;
    partition.Format(u"\\Device\\Harddisk%d\\Partition2", static_cast<int>(number));
    ASSERT_EQ(manager->CreateSecureDisk(u"S:", partition, u"partition secret", ZENTRA_MODE_ENCRYPTED, 0),
              static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_EQ(manager->CloseSecureDisk(u"S:"), static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_TRUE(PumpUntil([&] { return notices->secure.size() == 2; }));
    const LPARAM publicIndex = letters[0] - u'A';
    const std::vector<std::pair<WPARAM, LPARAM>> expected = {{DRIVE_NOTIFY_SECURE_OPENED, publicIndex},
                                                             {DRIVE_NOTIFY_SECURE_CLOSED, publicIndex}};
    EXPECT_EQ(notices->secure, expected);
    // No drive object was made up for the letter a guess would have named.
    EXPECT_EQ(manager->GetLogicalDrive(u'R' - u'A'), nullptr);
}

namespace {

// The owner of the drive monitor: refuses a removal, or closes the secure disks on the departing disk first.
class COwnerWindow : public CWnd {
public:
    explicit COwnerWindow(CZentraManager& manager) : m_manager(manager) {
        CreateEx(0, nullptr, u"owner", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr);
    }
    ~COwnerWindow() override { DestroyWindow(); }
    bool refuse = true;
    int questions = 0;
    bool securePresentWhenAsked = false;

protected:
    LRESULT OnDriveNotify(WPARAM wParam, LPARAM lParam) {
        if (wParam != DRIVE_NOTIFY_QUERY_REMOVE_DISK && wParam != DRIVE_NOTIFY_QUERY_REMOVE_VOLUME)
            return 0;
        ++questions;
        securePresentWhenAsked = securePresentWhenAsked || m_manager.GetOpenedSecureDisks() != 0;
        if (refuse)
            return 1;
        CPhysicalDrive* disk = nullptr;
        if (wParam == DRIVE_NOTIFY_QUERY_REMOVE_DISK)
            disk = m_manager.GetPhysicalDrive(static_cast<int>(lParam));
        else if (CLogicalDrive* volume = m_manager.GetLogicalDrive(static_cast<int>(lParam)))
            disk = volume->GetParent();
        m_manager.CloseSecureDisksOnDisk(disk);
        return 0;
    }
    DECLARE_MESSAGE_MAP()

private:
    CZentraManager& m_manager;
};

BEGIN_MESSAGE_MAP(COwnerWindow, CWnd)
ON_MESSAGE(WM_DRIVE_NOTIFY, OnDriveNotify)
END_MESSAGE_MAP()

} // namespace

TEST_F(ZentraManagerTest, UnpluggingADiskWithAnOpenSecureDiskAsksTheOwnerAndDismountsBeforeItGoes) {
    const std::string image = NewImage("unplugged.img", 40ull << 20, ZENTRA_DISK_SIGNATURE,
                                       {{0x06, 63, 32768}, {0x63, 63 + 32768 + 63, 32768}});
    const DWORD number = Plug(image);
    ASSERT_TRUE(PumpUntil([&] { return manager->GetPhysicalDrive(static_cast<int>(number)) != nullptr; }));
    const CString partition = manager->GetPhysicalDrive(static_cast<int>(number))->GetSecurePartitionName();
    ASSERT_EQ(manager->CreateSecureDisk(u"R:", partition, u"unplug me", ZENTRA_MODE_ENCRYPTED, 0),
              static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_TRUE(PumpUntil([&] { return manager->GetOpenedSecureDisks() == 1u << 17; }));

    COwnerWindow owner(*manager);
    manager->SetOwnerWindow(&owner);
    // Refused: the disk and its secure disk stay.
    EXPECT_EQ(PumpWhile([&] { return platform::devices::UnplugDisk(number); }), platform::devices::ERROR_DEVICE_IN_USE);
    EXPECT_GT(owner.questions, 0);
    EXPECT_NE(manager->GetZentraObj(17), nullptr);
    EXPECT_TRUE(LetterOpens(u'R'));
    ASSERT_TRUE(PumpUntil([&] { return manager->GetPhysicalDrive(static_cast<int>(number)) != nullptr; }));

    // Accepted: the secure disk is dismounted (and said so) before the disk goes.
    owner.refuse = false;
    notices->secure.clear();
    EXPECT_EQ(PumpWhile([&] { return platform::devices::UnplugDisk(number); }), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_TRUE(owner.securePresentWhenAsked);
    EXPECT_EQ(manager->GetZentraObj(17), nullptr);
    EXPECT_FALSE(LetterOpens(u'R'));
    ASSERT_TRUE(PumpUntil([&] { return !notices->secure.empty(); }));
    EXPECT_EQ(notices->secure.front().first, WPARAM{DRIVE_NOTIFY_SECURE_CLOSED});
    ASSERT_TRUE(PumpUntil([&] { return manager->GetPhysicalDrive(static_cast<int>(number)) == nullptr; }));
}

// A secure disk whose file system has a file open cannot be closed: the manager keeps it, says nothing of a close,
// and closes it once the file is closed.
TEST_F(ZentraManagerTest, ASecureDiskInUseStaysOpenAndHeldUntilItsFilesAreClosed) {
    ASSERT_EQ(manager->CreateSecureDisk(u"X:", u"T:\\busy.img", u"password", ZENTRA_MODE_ENCRYPTED, 8),
              static_cast<DWORD>(ERROR_SUCCESS));
    std::filesystem::copy_file(TEST_FILE_SYSTEM_DRIVER, images + "/TestFs.sys");
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE fileSystem =
        CreateServiceW(scm, u"TestFs", u"TestFs", SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER, SERVICE_DEMAND_START,
                       SERVICE_ERROR_NORMAL, u"T:\\TestFs.sys", nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(fileSystem, nullptr);
    ASSERT_TRUE(StartServiceW(fileSystem, 0, nullptr)) << GetLastError();
    CloseServiceHandle(fileSystem);
    CloseServiceHandle(scm);
    const std::u16string disk = u"\\Device\\Zentra\\VyxDiskX";
    HANDLE control = CreateFileW(u"\\\\.\\TestFs", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(control, INVALID_HANDLE_VALUE);
    DWORD returned = 0;
    ASSERT_TRUE(DeviceIoControl(control, CTL_CODE(FILE_DEVICE_UNKNOWN, 0x900, METHOD_BUFFERED, FILE_ANY_ACCESS),
                                const_cast<char16_t*>(disk.c_str()), static_cast<DWORD>((disk.size() + 1) * 2), nullptr,
                                0, &returned, nullptr));
    CloseHandle(control);

    HANDLE file =
        CreateFileW(u"\\\\.\\X:", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(manager->CloseSecureDisk(u"X:"), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    ASSERT_NE(manager->GetZentraObj(23), nullptr);
    EXPECT_TRUE(manager->GetZentraObj(23)->IsMounted());
    EXPECT_TRUE(LetterOpens(u'X'));
    ASSERT_TRUE(PumpUntil([&] { return notices->secure.size() == 1; }));

    CloseHandle(file);
    ASSERT_EQ(manager->CloseSecureDisk(u"X:"), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(manager->GetZentraObj(23), nullptr);
    EXPECT_FALSE(LetterOpens(u'X'));
    ASSERT_TRUE(PumpUntil([&] { return notices->secure.size() == 2; }));
    EXPECT_EQ(notices->secure.back().first, WPARAM{DRIVE_NOTIFY_SECURE_CLOSED});
}

// A write the secure disk answered early (as it does on a host of three processors or more) that then failed under
// its image, whose own disk is full, is lost. The driver takes the disk away at the close all the same and tells of
// the loss; the program follows the driver: it forgets the disk and its letter, so that the disk opens there again,
// and the loss reaches the user who closed it as the close's error, or the log when the program's end closed it.
// A disk that another program already took away closes without an error.
TEST_F(ZentraManagerTest, ADiskThatLostAWriteGoesWithItsLetterAndTheLossIsReported) {
    const std::string faulty = images + "/faulty";
    ASSERT_TRUE(std::filesystem::create_directory(faulty));
    faultfs::FaultFileSystem fileSystem(machine.Scratch("backing"), faulty);
    ASSERT_TRUE(fileSystem.Mounted());
    cpu_set_t processors;
    ASSERT_EQ(sched_getaffinity(0, sizeof(processors), &processors), 0);
    const bool answersEarly = CPU_COUNT(&processors) > 2; // the kernel host runs where this test may
    // The program's texts and its system log.
    MapDrive(u'B', std::filesystem::read_symlink("/proc/self/exe").parent_path().string());
    apptest::ProgramResources resources;
    ASSERT_TRUE(resources.Use());
    std::filesystem::create_directories(images + "/program");
    ASSERT_TRUE(theApp.InitConfigFolder(u"T:\\program"));
    theApp.OpenSystemLog();
    const auto logged = [&] {
        theApp.GetSystemLog().Save(TRUE);
        std::vector<std::u16string> errors;
        for (const auto& item : apptest::ReadLogItems(u"T:\\program\\Config\\KovraSystem.log"))
            if (item.m_chType == u'E')
                errors.push_back(item.m_strEntry.Str());
        return errors;
    };

    const auto loseAWrite = [&] {
        platform::OwnedHandle disk(CreateFileW(u"\\\\.\\X:", GENERIC_READ | GENERIC_WRITE,
                                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(disk);
        const std::string data(64 * 1024, 'w');
        const auto write = [&](DWORD offset) {
            OVERLAPPED at{};
            at.Offset = offset;
            DWORD done = 0;
            return WriteFile(disk.get(), data.data(), static_cast<DWORD>(data.size()), &done, &at) ? ERROR_SUCCESS
                                                                                                   : GetLastError();
        };
        ASSERT_EQ(write(0), ERROR_SUCCESS);
        ASSERT_TRUE(FlushFileBuffers(disk.get()));
        fileSystem.FailWrites(ENOSPC);
        const int failedBefore = fileSystem.FailedWrites();
        EXPECT_EQ(write(1 << 20), answersEarly ? ERROR_SUCCESS : static_cast<DWORD>(ERROR_DISK_FULL));
        ASSERT_TRUE(PumpUntil([&] { return fileSystem.FailedWrites() > failedBefore; }));
        // The image's disk has room again; what was lost stays lost.
        fileSystem.FailWrites(0);
    };
    const DWORD lost = answersEarly ? static_cast<DWORD>(ERROR_DISK_FULL) : ERROR_SUCCESS;
    const auto closed = [&](const char* what) {
        EXPECT_FALSE(LetterOpens(u'X')) << what;
        WCHAR target[64] = {};
        EXPECT_EQ(QueryDosDeviceW(u"X:", target, 64), 0u) << what << ": the letter stays defined";
    };

    // Closed by the user.
    ASSERT_EQ(manager->CreateSecureDisk(u"X:", u"T:\\faulty\\secure.img", u"password", ZENTRA_MODE_ENCRYPTED, 8),
              static_cast<DWORD>(ERROR_SUCCESS));
    loseAWrite();
    EXPECT_EQ(manager->CloseSecureDisk(u"X:"), lost);
    EXPECT_EQ(manager->GetZentraObj(23), nullptr);
    closed("closed by the user");
    ASSERT_TRUE(PumpUntil([&] { return notices->secure.size() == 2; }));
    EXPECT_EQ(notices->secure.back().first, WPARAM{DRIVE_NOTIFY_SECURE_CLOSED});

    // Closed at the program's end.
    ASSERT_EQ(manager->OpenSecureDisk(u"X:", u"T:\\faulty\\secure.img", u"password", ZENTRA_MODE_ENCRYPTED),
              static_cast<DWORD>(ERROR_SUCCESS));
    loseAWrite();
    const size_t before = logged().size();
    manager.reset();
    closed("closed at the end");
    const auto errors = logged();
    ASSERT_EQ(errors.size(), before + (answersEarly ? 1 : 0));
    if (answersEarly) {
        EXPECT_TRUE(errors.back().starts_with(u"Fail to close secure disk X:! "))
            << platform::Utf16ToUtf8(errors.back());
    }

    // Taken away by another program: the close finds no disk and only takes the letter away.
    manager = std::make_unique<CZentraManager>();
    ASSERT_TRUE(manager->Init(kProgramFlags));
    ASSERT_EQ(manager->OpenSecureDisk(u"X:", u"T:\\faulty\\secure.img", u"password", ZENTRA_MODE_ENCRYPTED),
              static_cast<DWORD>(ERROR_SUCCESS));
    CZentraManager other;
    ASSERT_TRUE(other.Init(kProgramFlags));
    ASSERT_EQ(other.CloseSecureDisk(u"X:"), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(manager->CloseSecureDisk(u"X:"), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(manager->GetZentraObj(23), nullptr);
    closed("taken away by another program");

    theApp.GetSystemLog().Init(u"", u"", 4096, TRUE);
    resources.Restore();
}

// Runs only as the child of the next test: opens a secure disk through its own manager, writes to it, and waits to
// be killed.
TEST(SecureDiskChild, DISABLED_OpensADiskUntilKilled) {
    if (!std::getenv("SECURE_DISK_CHILD"))
        FAIL() << "runs only as the child of AProgramKilledLeavesItsDiskMountedForTheNextStart";
    platform::kernel::EnableDeviceAccess();
    CZentraManager manager;
    ASSERT_TRUE(manager.Init(kProgramFlags));
    ASSERT_EQ(manager.CreateSecureDisk(u"V:", u"T:\\killed.img", u"password", ZENTRA_MODE_ENCRYPTED, 8),
              static_cast<DWORD>(ERROR_SUCCESS));
    HANDLE volume = CreateFileW(u"\\\\.\\V:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(volume, INVALID_HANDLE_VALUE);
    const std::string text(512, 'k');
    DWORD done = 0;
    ASSERT_TRUE(WriteFile(volume, text.data(), 512, &done, nullptr));
    CloseHandle(volume);
    testsupport::ReportToParent("mounted");
    testsupport::WaitForParent();
}

TEST_F(ZentraManagerTest, AProgramKilledLeavesItsDiskMountedForTheNextStart) {
    testsupport::ChildTest child("SecureDiskChild.DISABLED_OpensADiskUntilKilled", {{"SECURE_DISK_CHILD", "1"}});
    ASSERT_EQ(child.ReadLine(std::chrono::seconds(60)), "mounted");
    EXPECT_TRUE(WIFSIGNALED(child.Kill()));

    // The kernel host still serves the disk, with what the program wrote.
    HANDLE volume =
        CreateFileW(u"\\\\.\\V:", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(volume, INVALID_HANDLE_VALUE);
    std::string text(512, 0);
    DWORD done = 0;
    ASSERT_TRUE(ReadFile(volume, text.data(), 512, &done, nullptr));
    CloseHandle(volume);
    EXPECT_EQ(text, std::string(512, 'k'));

    // The next start adopts it and can close it.
    CZentraManager next;
    ASSERT_TRUE(next.Init(kProgramFlags));
    ASSERT_NE(next.GetZentraObj(21), nullptr);
    EXPECT_TRUE(next.GetZentraObj(21)->GetImagePath() == u"T:\\killed.img");
    EXPECT_EQ(next.CloseSecureDisk(u"V:"), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_FALSE(LetterOpens(u'V'));
}

namespace {

// A window that records how formats end.
class CFormatWindow : public CWnd {
public:
    CFormatWindow() { CreateEx(0, nullptr, u"format", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr); }
    ~CFormatWindow() override { DestroyWindow(); }
    std::vector<LPARAM> finished;

protected:
    LRESULT OnFormatNotify(WPARAM wParam, LPARAM lParam) {
        if (wParam == FORMAT_FINISHED)
            finished.push_back(lParam);
        return 0;
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CFormatWindow, CWnd)
ON_MESSAGE(WM_FORMAT_NOTIFY, OnFormatNotify)
END_MESSAGE_MAP()

bool WriteText(const std::u16string& path, const std::string& content) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const bool ok = WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
                    written == content.size();
    return CloseHandle(file) && ok;
}

std::string ReadText(const std::u16string& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return "<error " + std::to_string(GetLastError()) + ">";
    std::string content;
    char buffer[65536];
    DWORD read = 0;
    while (ReadFile(file, buffer, sizeof(buffer), &read, nullptr) && read)
        content.append(buffer, read);
    CloseHandle(file);
    return content;
}

std::string Shell(const std::string& command) {
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    std::string text;
    char buffer[512];
    while (size_t n = fread(buffer, 1, sizeof(buffer), pipe))
        text.append(buffer, n);
    pclose(pipe);
    return text;
}

// A folder of files of several sizes, none a whole number of sectors.
std::vector<std::pair<std::u16string, std::string>> FolderOfFiles() {
    std::vector<std::pair<std::u16string, std::string>> files;
    for (int i = 0; i < 6; ++i) {
        std::string content;
        for (size_t n = 0; n < 700u + 53001u * i; ++n)
            content.push_back(static_cast<char>('a' + (n * 7 + i) % 26));
        files.emplace_back(u"docs\\file" + platform::Utf8ToUtf16(std::to_string(i)) + u".txt", content);
    }
    files.emplace_back(u"docs\\inner\\notes.txt", "what stays in the secure disk");
    return files;
}

// Formats the letter's volume NTFS through the formatting worker; true when it said it succeeded.
bool FormatThroughWorker(WCHAR letter) {
    CFormatWindow window;
    static FORMAT_INFO info;
    info = FORMAT_INFO{};
    std::u16string(u"NTFS").copy(info.szFileSystem, 4);
    std::u16string(u"Secure").copy(info.szLabel, 6);
    info.szRoot[0] = letter;
    info.szRoot[1] = u':';
    info.szRoot[2] = u'\\';
    info.dwQuickFormat = 1;
    info.hNotifyWnd = window.GetSafeHwnd();
    FORMAT_INFO* handle = nullptr;
    if (StartFormat(&info, &handle) != ERROR_SUCCESS)
        return false;
    const bool ended = PumpUntil([&] { return !window.finished.empty(); }, std::chrono::seconds(120));
    if (info.hThread) {
        WaitForSingleObject(info.hThread, INFINITE);
        CloseHandle(info.hThread);
    }
    return ended && window.finished == std::vector<LPARAM>{1};
}

class SecureNtfsTest : public ZentraManagerTest {
protected:
    void SetUp() override {
        if (access("/dev/fuse", R_OK | W_OK) != 0)
            FAIL() << "these tests mount file systems and need /dev/fuse";
        ZentraManagerTest::SetUp();
    }

    bool Format(WCHAR letter) { return FormatThroughWorker(letter); }

    std::u16string FileSystemOf(WCHAR letter) {
        const std::u16string root = std::u16string(1, letter) + u":\\";
        WCHAR name[32] = {};
        if (!GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, nullptr, nullptr, name, 32))
            return u"<error>";
        return name;
    }

    void WriteFolder(WCHAR letter) {
        const std::u16string root = std::u16string(1, letter) + u":\\";
        ASSERT_TRUE(CreateDirectoryW((root + u"docs").c_str(), nullptr)) << GetLastError();
        ASSERT_TRUE(CreateDirectoryW((root + u"docs\\inner").c_str(), nullptr)) << GetLastError();
        for (const auto& [name, content] : FolderOfFiles())
            ASSERT_TRUE(WriteText(root + name, content)) << platform::Utf16ToUtf8(name) << ": " << GetLastError();
    }

    void ExpectFolder(WCHAR letter) {
        const std::u16string root = std::u16string(1, letter) + u":\\";
        for (const auto& [name, content] : FolderOfFiles())
            EXPECT_EQ(ReadText(root + name), content) << platform::Utf16ToUtf8(name);
    }
};

} // namespace

TEST_F(SecureNtfsTest, ASecureDiskHoldsRealFilesThatSurviveCloseOpenAndANewPassword) {
    ASSERT_EQ(manager->CreateSecureDisk(u"X:", u"T:\\vault\\files.img", u"correct horse", ZENTRA_MODE_ENCRYPTED, 24),
              static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_TRUE(Format(u'X'));
    EXPECT_EQ(FileSystemOf(u'X'), u"NTFS");
    WriteFolder(u'X');
    ExpectFolder(u'X');

    // A file open on it: the close is refused and everything stays.
    HANDLE open = CreateFileW(u"X:\\docs\\file1.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(open, INVALID_HANDLE_VALUE);
    EXPECT_EQ(manager->CloseSecureDisk(u"X:"), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    ASSERT_NE(manager->GetZentraObj(23), nullptr);
    CloseHandle(open);
    ExpectFolder(u'X');

    ASSERT_EQ(manager->CloseSecureDisk(u"X:"), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(GetFileAttributesW(u"X:\\docs"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(manager->OpenSecureDisk(u"X:", u"T:\\vault\\files.img", u"wrong horse", ZENTRA_MODE_ENCRYPTED),
              static_cast<DWORD>(ERROR_INVALID_PASSWORD));
    EXPECT_EQ(GetFileAttributesW(u"X:\\docs"), INVALID_FILE_ATTRIBUTES);
    ASSERT_EQ(manager->OpenSecureDisk(u"X:", u"T:\\vault\\files.img", u"correct horse", ZENTRA_MODE_ENCRYPTED),
              static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(FileSystemOf(u'X'), u"NTFS");
    ExpectFolder(u'X');

    // A new password keeps the files.
    ASSERT_TRUE(manager->ChangePassword(u"X:", u"correct horse", u"battery staple"));
    ASSERT_EQ(manager->CloseSecureDisk(u"X:"), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(manager->OpenSecureDisk(u"X:", u"T:\\vault\\files.img", u"correct horse", ZENTRA_MODE_ENCRYPTED),
              static_cast<DWORD>(ERROR_INVALID_PASSWORD));
    ASSERT_EQ(manager->OpenSecureDisk(u"X:", u"T:\\vault\\files.img", u"battery staple", ZENTRA_MODE_ENCRYPTED),
              static_cast<DWORD>(ERROR_SUCCESS));
    ExpectFolder(u'X');
    ASSERT_EQ(manager->CloseSecureDisk(u"X:"), static_cast<DWORD>(ERROR_SUCCESS));

    // The image decoded by a reader of the format's own holds an NTFS that the NTFS tools read, with the files.
    const auto image = HostFile(images + "/vault/files.img");
    const auto decoded = volumereader::DecodeHeader(image, "battery staple");
    ASSERT_TRUE(decoded.opened);
    const std::string plain = machine.Scratch("plain") + "/volume.img";
    {
        std::ofstream out(plain, std::ios::binary);
        for (uint64_t sector = 1; sector + 1 < image.size() / 512; ++sector) {
            const auto bytes = volumereader::DecryptSector(image, decoded, sector);
            out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        }
    }
    EXPECT_NE(Shell("ntfsinfo -m '" + plain + "'").find("Volume Name: Secure"), std::string::npos)
        << Shell("ntfsinfo -m '" + plain + "'");
    const std::string listing = Shell("ntfsls -p /docs '" + plain + "'");
    EXPECT_NE(listing.find("file5.txt"), std::string::npos) << listing;
    EXPECT_NE(listing.find("inner"), std::string::npos) << listing;
    EXPECT_EQ(Shell("ntfscat '" + plain + "' /docs/file3.txt"), FolderOfFiles()[3].second);
}

// The secure partition of a plugged disk holding files: unplugging asks the owner; a refusal keeps the files where
// they are, an accepted removal dismounts the file system and the secure disk before the disk goes, and the files
// are there again when the disk comes back.
TEST_F(SecureNtfsTest, UnpluggingADiskDismountsTheFilesOfItsSecureDiskFirst) {
    const std::string image = NewImage("files.img", 48ull << 20, ZENTRA_DISK_SIGNATURE,
                                       {{0x06, 63, 32768}, {0x63, 63 + 32768 + 63, 49152}});
    DWORD number = Plug(image);
    ASSERT_TRUE(PumpUntil([&] { return manager->GetPhysicalDrive(static_cast<int>(number)) != nullptr; }));
    const CString partition = manager->GetPhysicalDrive(static_cast<int>(number))->GetSecurePartitionName();
    ASSERT_EQ(manager->CreateSecureDisk(u"R:", partition, u"unplug me", ZENTRA_MODE_ENCRYPTED, 0),
              static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_TRUE(Format(u'R'));
    WriteFolder(u'R');

    COwnerWindow owner(*manager);
    manager->SetOwnerWindow(&owner);
    EXPECT_EQ(PumpWhile([&] { return platform::devices::UnplugDisk(number); }), platform::devices::ERROR_DEVICE_IN_USE);
    EXPECT_GT(owner.questions, 0);
    ASSERT_NE(manager->GetZentraObj(17), nullptr);
    ExpectFolder(u'R');

    owner.refuse = false;
    EXPECT_EQ(PumpWhile([&] { return platform::devices::UnplugDisk(number); }), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(manager->GetZentraObj(17), nullptr);
    EXPECT_EQ(GetFileAttributesW(u"R:\\docs"), INVALID_FILE_ATTRIBUTES);
    ASSERT_TRUE(PumpUntil([&] { return manager->GetPhysicalDrive(static_cast<int>(number)) == nullptr; }));
    manager->SetOwnerWindow(nullptr);

    number = Plug(image);
    ASSERT_TRUE(PumpUntil([&] { return manager->GetPhysicalDrive(static_cast<int>(number)) != nullptr; }));
    ASSERT_EQ(manager->OpenSecureDisk(u"R:", manager->GetPhysicalDrive(static_cast<int>(number))->GetSecurePartitionName(),
                                      u"unplug me", ZENTRA_MODE_ENCRYPTED),
              static_cast<DWORD>(ERROR_SUCCESS));
    ExpectFolder(u'R');
    EXPECT_EQ(manager->CloseSecureDisk(u"R:"), static_cast<DWORD>(ERROR_SUCCESS));
}

// Runs only as the child of the next test: opens a secure disk, gives it a file system and files, and waits to be
// killed.
TEST(SecureNtfsChild, DISABLED_WritesFilesUntilKilled) {
    if (!std::getenv("SECURE_NTFS_CHILD"))
        FAIL() << "runs only as the child of AProgramKilledLeavesTheFilesOfItsSecureDiskServed";
    platform::kernel::EnableDeviceAccess();
    CZentraManager manager;
    ASSERT_TRUE(manager.Init(kProgramFlags));
    ASSERT_EQ(manager.CreateSecureDisk(u"V:", u"T:\\killed.img", u"password", ZENTRA_MODE_ENCRYPTED, 16),
              static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_TRUE(FormatThroughWorker(u'V'));
    ASSERT_TRUE(CreateDirectoryW(u"V:\\docs", nullptr)) << GetLastError();
    ASSERT_TRUE(WriteText(u"V:\\docs\\kept.txt", std::string(100000, 'k')));
    testsupport::ReportToParent("mounted");
    testsupport::WaitForParent();
}

TEST_F(SecureNtfsTest, AProgramKilledLeavesTheFilesOfItsSecureDiskServed) {
    testsupport::ChildTest child("SecureNtfsChild.DISABLED_WritesFilesUntilKilled", {{"SECURE_NTFS_CHILD", "1"}});
    ASSERT_EQ(child.ReadLine(std::chrono::seconds(90)), "mounted");
    EXPECT_TRUE(WIFSIGNALED(child.Kill()));

    // The kernel host still serves the disk and its files.
    EXPECT_EQ(ReadText(u"V:\\docs\\kept.txt"), std::string(100000, 'k'));

    // The next start adopts it; closed and opened again, the file is there.
    CZentraManager next;
    ASSERT_TRUE(next.Init(kProgramFlags));
    ASSERT_NE(next.GetZentraObj(21), nullptr);
    ASSERT_EQ(next.CloseSecureDisk(u"V:"), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(GetFileAttributesW(u"V:\\docs"), INVALID_FILE_ATTRIBUTES);
    ASSERT_EQ(next.OpenSecureDisk(u"V:", u"T:\\killed.img", u"password", ZENTRA_MODE_ENCRYPTED),
              static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(ReadText(u"V:\\docs\\kept.txt"), std::string(100000, 'k'));
    EXPECT_EQ(next.CloseSecureDisk(u"V:"), static_cast<DWORD>(ERROR_SUCCESS));
}
