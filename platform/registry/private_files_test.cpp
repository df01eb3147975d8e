// The registry's and the ini files' part of the machine folder is its user's alone: another user can neither read
// the hives nor take the locks that the writers wait for.
#include "platform/registry/ini.h"
#include "platform/registry/registry.h"

#include "platform/base/machine.h"
#include "platform/base/strings.h"
#include "platform/fs/paths.h"
#include "platform/testing/other_user.h"
#include "platform/testing/scratch_drive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Settings written to two hives and to two ini files: one among the machine's files (M:), one among the user's (T:).
void UseRegistryAndIniFiles(const platform::machine::ScopedTestMachine& machine) {
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyW(root, u"Software\\Private", &key), ERROR_SUCCESS);
        const DWORD value = 7;
        EXPECT_EQ(RegSetValueExW(key, u"Value", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
    platform::fs::DriveInfo drive;
    drive.letter = u'M';
    drive.hostRoot = machine.Folder();
    ASSERT_TRUE(platform::fs::SetDrive(drive));
    ASSERT_TRUE(WritePrivateProfileStringW(u"Main", u"Key", u"machine", u"M:\\settings.ini"));
    ASSERT_TRUE(WritePrivateProfileStringW(u"Main", u"Key", u"changed", u"M:\\settings.ini"));
    ASSERT_TRUE(WritePrivateProfileStringW(u"Main", u"Key", u"user", u"T:\\user.ini"));
}

using RegistryFiles = testsupport::ScratchDriveTest;

class RegistryFilesUnderUmask : public RegistryFiles, public ::testing::WithParamInterface<mode_t> {
protected:
    void SetUp() override { m_previous = umask(GetParam()); }
    void TearDown() override { umask(m_previous); }
    mode_t m_previous = 0;
};

INSTANTIATE_TEST_SUITE_P(Umasks, RegistryFilesUnderUmask, ::testing::Values(0, 022), [](const auto& info) {
    char name[16];
    std::snprintf(name, sizeof name, "umask%04o", static_cast<unsigned>(info.param));
    return std::string(name);
});

TEST_P(RegistryFilesUnderUmask, HivesAndIniFilesAreTheUsersAloneWhateverTheUmask) {
    UseRegistryAndIniFiles(m_machine);
    // The hives stay open, so their write-ahead logs and shared-memory indexes are there too.
    const std::string hive = m_machine.Folder() + "/registry/HKEY_CURRENT_USER.db";
    const auto entries = testsupport::WalkTree(m_machine.Folder());
    std::vector<std::string> files;
    for (const auto& entry : entries)
        if (!S_ISDIR(entry.mode))
            files.push_back(entry.path);
    for (const std::string& expected : {hive, hive + "-wal", hive + "-shm", hive + "-writers",
                                        m_machine.Folder() + "/ini.lock", m_machine.Folder() + "/settings.ini"})
        EXPECT_NE(std::find(files.begin(), files.end(), expected), files.end()) << expected << " was not made";
    EXPECT_EQ(testsupport::NotPrivate(entries), std::vector<std::string>{});
    // The user's own ini file keeps the modes its umask gives.
    EXPECT_EQ(ModeOf(m_drive.Host("user.ini")), 0666u & ~GetParam());

    // Even where every folder lets others pass, no file of them opens for another user.
    testsupport::LetOthersSearch(entries);
    EXPECT_EQ(testsupport::UsableByOtherUser(files, O_RDONLY), std::vector<std::string>{});
}

// Another user once stalled every registry and ini write by holding a read lock on a hive's "-writers" file or
// a lock on "ini.lock" for as long as it liked. It cannot even open them.
TEST_F(RegistryFiles, AnotherUserCannotTakeTheWritersLocks) {
    UseRegistryAndIniFiles(m_machine);
    const std::string writers = m_machine.Folder() + "/registry/HKEY_CURRENT_USER.db-writers";
    const std::string iniLock = m_machine.Folder() + "/ini.lock";
    testsupport::LetOthersSearch(testsupport::WalkTree(m_machine.Folder()));
    for (const std::string& lock : {writers, iniLock}) {
        const char* path = lock.c_str();
        // 0: refused as it must be; 1: opened; 2: refused for another reason than the file's mode.
        const int result = testsupport::AsOtherUser([path] {
            for (int flags : {O_RDONLY, O_RDWR}) {
                const int fd = open(path, flags | O_CLOEXEC);
                if (fd >= 0)
                    return 1;
                if (errno != EACCES)
                    return 2;
            }
            return 0;
        });
        EXPECT_EQ(result, 0) << lock;
    }
    // The user's own writers go on.
    EXPECT_TRUE(WritePrivateProfileStringW(u"Main", u"Key", u"again", u"M:\\settings.ini"));
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Private", 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
    const DWORD value = 8;
    EXPECT_EQ(RegSetValueExW(key, u"Value", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

} // namespace
