// Nobody else gets in: after the real program used its machine folder (settings, the registry, the window broker's
// sockets, the kernel host, a plugged disk with a mounted NTFS volume, a remembered share connection), no file of
// it is open to another user of the computer, whatever the umask the programs ran under; nor is anything of the
// folder "Config" beside the program.
#include "E2eSupport.h"
#include "app/AppTestSupport.h"
#include "platform/base/machine.h"
#include "platform/base/module.h"
#include "platform/base/strings.h"
#include "platform/devices/disks.h"
#include "platform/devices/fmifs.h"
#include "platform/fs/paths.h"
#include "platform/fs/volumes.h"
#include "platform/kernel/device_io.h"
#include "platform/kernel/host.h"
#include "platform/net/wnet.h"
#include "platform/registry/registry.h"
#include "platform/testing/other_user.h"
#include "platform/ui/ui_test_support.h"
#include "platform/ui/window.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

class MachinePrivacy : public ::testing::TestWithParam<mode_t> {
protected:
    void SetUp() override { m_previous = umask(GetParam()); }
    void TearDown() override { umask(m_previous); }

    // What another user could do to the machine folder now: the entries whose modes are not private, and the files
    // and sockets that it opens even where every folder lets it pass.
    void ExpectNothingOpenToAnotherUser(const char* when) {
        SCOPED_TRACE(when);
        const auto entries = testsupport::WalkTree(m_machine.Folder());
        EXPECT_GT(entries.size(), 20u) << "the program left too little to prove anything";
        EXPECT_EQ(testsupport::NotPrivate(entries), std::vector<std::string>{});
        std::vector<std::string> files;
        for (const auto& entry : entries)
            if (!S_ISDIR(entry.mode) && !S_ISLNK(entry.mode))
                files.push_back(entry.path);
        testsupport::LetOthersSearch(entries);
        EXPECT_EQ(testsupport::UsableByOtherUser(files, O_RDONLY), std::vector<std::string>{});
        // The programs take the folders back to 0700 as they meet them again.
        for (const auto& entry : entries)
            if (S_ISDIR(entry.mode))
                chmod(entry.path.c_str(), 0700);
        chmod(fs::path(m_machine.Folder()).parent_path().c_str(), 0700);
    }

    mode_t m_previous = 0;
    platform::machine::ScopedTestMachine m_machine;
};

INSTANTIATE_TEST_SUITE_P(Umasks, MachinePrivacy, ::testing::Values(0, 022), [](const auto& info) {
    char name[16];
    std::snprintf(name, sizeof name, "umask%04o", static_cast<unsigned>(info.param));
    return std::string(name);
});

TEST_P(MachinePrivacy, NothingTheProgramsLeaveInTheMachineFolderIsOpenToAnotherUser) {
    // The program, on K:.
    const std::string install = m_machine.Scratch("Kovra");
    ASSERT_NO_FATAL_FAILURE(e2e::InstallOnDriveK(install));
    const std::string errors = m_machine.Scratch("output") + "/stderr.txt";

    // A remembered connection to a server of the share table.
    ASSERT_TRUE(platform::fs::SetShare(u"nas1", u"Public", m_machine.Scratch("public")));
    NETRESOURCEW share{};
    share.dwType = RESOURCETYPE_DISK;
    share.lpRemoteName = const_cast<LPWSTR>(u"\\\\nas1\\Public");
    share.lpLocalName = const_cast<LPWSTR>(u"P:");
    ASSERT_EQ(WNetAddConnection2W(&share, nullptr, nullptr, CONNECT_UPDATE_PROFILE), ERROR_SUCCESS);

    // A plugged disk with one partition, formatted NTFS as the program formats: the kernel host, the disk's
    // devices and the volume mounted in the machine folder.
    DWORD number = 0;
    std::u16string root;
    ASSERT_NO_FATAL_FAILURE(e2e::PlugNtfsDisk(m_machine.Scratch("disks") + "/ntfs.img", 64, u"PRIVATE", number, root));

    // The program itself: its settings, its windows published to the broker, its named objects.
    {
        e2e::Kovra kovra(install + "/Kovra", errors);
        HWND main = nullptr;
        ASSERT_TRUE(uitest::Eventually([&] { return (main = e2e::FindMainDialog()) != nullptr; }, e2e::kDeadline));
        ExpectNothingOpenToAnotherUser("while the program runs");
        ASSERT_TRUE(PostMessageW(main, WM_COMMAND, e2e::ID_TRAY_EXIT, 0));
        EXPECT_EQ(kovra.Wait(), 0);
    }
    ExpectNothingOpenToAnotherUser("after the program ended");

    EXPECT_EQ(platform::devices::UnplugDisk(number), ERROR_SUCCESS);
    EXPECT_EQ(WNetCancelConnection2W(u"P:", CONNECT_UPDATE_PROFILE, TRUE), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_TRUE(platform::kernel::StopHost());
    ExpectNothingOpenToAnotherUser("after the disk and the connection went");
}

// The program's own files beside it are its user's alone too. The folder "Config" beside the program holds the
// settings, the event log, the copy-progress log that names every file a run copied, and the selections that name
// the user's folders: another user can read none of it, whatever the umask, also where an older version left the
// folder open to all.
TEST(UserFiles, TheConfigFolderBesideTheProgramIsItsUsersAlone) {
    const mode_t previous = umask(022);
    for (const bool older : {false, true}) {
        SCOPED_TRACE(older ? "a folder an older version left open to all" : "a first start");
        platform::machine::ScopedTestMachine machine;
        const std::string install = machine.Scratch("Kovra");
        ASSERT_NO_FATAL_FAILURE(e2e::InstallOnDriveK(install));
        const fs::path config = fs::path(install) / "Config";
        if (older) {
            fs::create_directories(config);
            ASSERT_EQ(chmod(config.c_str(), 0755), 0);
            e2e::WriteSelection(config / "ManualBackup.rpr", {u"C:\\Users\\private"});
            std::ofstream(config / "CopyProgress.log") << "<Log/>";
        }
        {
            e2e::Kovra kovra(install + "/Kovra", machine.Scratch("output") + "/stderr.txt");
            HWND main = nullptr;
            ASSERT_TRUE(uitest::Eventually([&] { return (main = e2e::FindMainDialog()) != nullptr; }, e2e::kDeadline));
            ASSERT_TRUE(PostMessageW(main, WM_COMMAND, e2e::ID_TRAY_EXIT, 0));
            EXPECT_EQ(kovra.Wait(), 0);
        }
        // The test's folders on the way there let the other user pass, so that the folder's own mode is what keeps
        // it out.
        for (const fs::path& folder : {fs::path(install).parent_path(), fs::path(install)})
            ASSERT_EQ(chmod(folder.c_str(), 0711), 0);
        struct stat st {};
        ASSERT_EQ(stat(config.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 077, 0u) << std::oct << (st.st_mode & 07777);
        std::vector<std::string> files;
        for (const auto& entry : fs::directory_iterator(config))
            files.push_back(entry.path().string());
        EXPECT_TRUE(fs::exists(config / "KovraSystem.log"));
        EXPECT_EQ(testsupport::UsableByOtherUser(files, O_RDONLY), std::vector<std::string>{});
    }
    umask(previous);
}

// What a backup keeps on its destination drive is its user's alone. The drive's folder "KovraData" holds a set for
// each user of each computer, so another user may see which sets there are; but of a set it lists and reads
// nothing: not the copies of the user's private files and folders, nor those of files that only their folder kept
// private, nor those of files open to all (the set tells which files the user has and keeps their old contents),
// nor what the program writes beside the copies. So on a plain folder whose root is open to all, as a drive's is,
// and on an NTFS volume, under the usual umask.
TEST(DestinationPrivacy, AnotherUserListsAndReadsNothingOfABackupSet) {
    const mode_t previous = umask(022);
    platform::machine::ScopedTestMachine machine;
    const std::string install = machine.Scratch("Kovra");
    ASSERT_NO_FATAL_FAILURE(e2e::InstallOnDriveK(install));
    e2e::WriteMainIni(install, "DriveType=1\n");
    const std::string errors = machine.Scratch("output") + "/stderr.txt";
    const fs::path source = machine.Scratch("data"), plain = machine.Scratch("plain");
    ASSERT_NO_FATAL_FAILURE(e2e::AddDrive(u'T', source));
    ASSERT_NO_FATAL_FAILURE(e2e::AddDrive(u'U', plain));
    for (const fs::path& root : {source, plain})
        ASSERT_EQ(chmod(root.c_str(), 0755), 0);

    // The user's files: open to all, private, and kept private only by the folder they are in.
    const fs::path mine = source / "Mine";
    const struct {
        const char* path;
        mode_t mode;
    } files[] = {{"open.txt", 0644},
                 {"secret.txt", 0600},
                 {"private/diary.txt", 0644},
                 {"private/deeper/note.txt", 0644},
                 {"public/shared.txt", 0644}};
    for (const auto& file : files) {
        fs::create_directories((mine / file.path).parent_path());
        std::ofstream(mine / file.path) << file.path;
        ASSERT_EQ(chmod((mine / file.path).c_str(), file.mode), 0);
    }
    ASSERT_EQ(chmod((mine / "private").c_str(), 0700), 0);
    e2e::WriteSelection(fs::path(install) / "Config" / "ManualBackup.rpr", {u"T:\\Mine"});

    DWORD number = 0;
    std::u16string ntfsRoot;
    ASSERT_NO_FATAL_FAILURE(
        e2e::PlugNtfsDisk(machine.Scratch("disks") + "/ntfs.img", 64, u"PRIVATE", number, ntfsRoot));
    const auto ntfsHost = platform::fs::ToHost(ntfsRoot.c_str());
    ASSERT_TRUE(ntfsHost);

    // A backup to the drive `destination`, whose root is the host folder `target`; then what the other user can do.
    const auto backUpTo = [&](const std::u16string& destination, const fs::path& target) {
        SCOPED_TRACE(platform::Utf16ToUtf8(destination));
        HKEY hKey = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\VEVUVUV\\Kovra\\Express\\Backup", 0, nullptr, 0,
                                  KEY_WRITE, nullptr, &hKey, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExW(hKey, u"DestDrive", 0, REG_SZ, reinterpret_cast<const BYTE*>(destination.c_str()), 6);
        RegDeleteValueW(hKey, u"DestSerialNo"); // the last run's drive, which would be taken again
        RegCloseKey(hKey);
        // The last run's log, whose summary would be taken for this run's.
        fs::remove(fs::path(install) / "Config" / "CopyProgress.log");
        {
            e2e::Kovra kovra(install + "/Kovra", errors);
            HWND main = nullptr;
            ASSERT_TRUE(uitest::Eventually([&] { return (main = e2e::FindMainDialog()) != nullptr; }, e2e::kDeadline));
            ASSERT_TRUE(PostMessageW(main, WM_COMMAND, e2e::ID_TRAY_INSTANT_BACKUP, 0));
            HWND wizard = nullptr;
            ASSERT_TRUE(uitest::Eventually(
                [&] { return (wizard = FindWindowW(nullptr, u"Instant Backup Wizard")) && IsWindowVisible(wizard); },
                e2e::kDeadline));
            ASSERT_TRUE(PostMessageW(wizard, WM_COMMAND, ID_WIZNEXT, 0));
            ASSERT_TRUE(PostMessageW(wizard, WM_COMMAND, ID_WIZFINISH, 0));
            HWND progress = nullptr;
            ASSERT_TRUE(uitest::Eventually(
                [&] { return (progress = FindWindowW(nullptr, u"Instant Backup")) != nullptr; }, e2e::kDeadline));
            ASSERT_TRUE(uitest::Eventually(
                [&] {
                    for (const auto& item : apptest::ReadLogItems(u"K:\\Config\\CopyProgress.log"))
                        if (item.m_strEntry.Find(u"Backup completed") == 0)
                            return true;
                    return false;
                },
                e2e::kDeadline));
            ASSERT_TRUE(PostMessageW(progress, WM_COMMAND, IDCANCEL, 0));
            ASSERT_TRUE(uitest::Eventually([&] { return !IsWindow(progress); }, e2e::kDeadline));
            ASSERT_TRUE(PostMessageW(main, WM_COMMAND, e2e::ID_TRAY_EXIT, 0));
            EXPECT_EQ(kovra.Wait(), 0) << std::ifstream(errors).rdbuf();
        }

        std::vector<fs::path> sets;
        for (const auto& entry : fs::directory_iterator(target / "KovraData"))
            sets.push_back(entry.path());
        ASSERT_EQ(sets.size(), 1u);
        ASSERT_TRUE(fs::exists(sets[0] / "Disk T" / "Mine" / "private" / "deeper" / "note.txt"));
        // Every folder on the way to the drive lets the other user pass, so that what the program made is all that
        // keeps it out.
        for (fs::path folder = target; folder != fs::path(machine.Folder()).parent_path().parent_path();
             folder = folder.parent_path()) {
            struct stat st {};
            ASSERT_EQ(stat(folder.c_str(), &st), 0);
            ASSERT_EQ(chmod(folder.c_str(), (st.st_mode & 07777) | S_IXOTH), 0) << folder;
        }
        std::vector<std::string> kept;
        for (const auto& entry : testsupport::WalkTree(sets[0]))
            if (!S_ISLNK(entry.mode))
                kept.push_back(entry.path);
        EXPECT_GT(kept.size(), 8u);
        EXPECT_EQ(testsupport::UsableByOtherUser(kept, O_RDONLY), std::vector<std::string>{});
    };
    backUpTo(u"U:", plain);
    backUpTo(ntfsRoot.substr(0, 2), ntfsHost->path);
    EXPECT_EQ(platform::devices::UnplugDisk(number), ERROR_SUCCESS);
    EXPECT_TRUE(platform::kernel::StopHost());
    umask(previous);
}

} // namespace
