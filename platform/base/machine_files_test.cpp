/*
 * Tests for the machine folder's file helpers, each run inside a ScopedTestMachine fixture that
 * supplies a fresh machine folder and scratch folders. New folders and files must come out 0700
 * and 0600 under several umasks, and modes found wider are narrowed but never widened. Links are
 * not followed, and a stale machine folder is expected to be narrowed as a whole once SetFolder is
 * given it. HoldsMachineFiles must reject a sibling spelling, an unrelated path and a tmpfs volume
 * mounted inside the machine folder.
 */
#include "platform/base/machine_files.h"

#include "platform/base/machine.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    // lstat reads a link's own mode rather than its target's; masking with 07777 drops the
    // file-type bits so results compare directly with modes such as 0700.
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Sets the umask for the life of a test case and takes the old one back.
class UmaskScope {
public:
    // umask returns the previous mask, which the destructor puts back; copying is deleted so the
    // mask is restored exactly once.
    explicit UmaskScope(mode_t mask) : m_previous(umask(mask)) {}
    ~UmaskScope() { umask(m_previous); }
    UmaskScope(const UmaskScope&) = delete;
    UmaskScope& operator=(const UmaskScope&) = delete;

private:
    mode_t m_previous;
};

void MakeFile(const std::string& path, mode_t mode) {
    // ofstream creates the file with a umask-dependent mode, so chmod then sets the exact mode the
    // case needs.
    std::ofstream(path) << "x";
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

class MachineFiles : public ::testing::Test {
protected:
    platform::machine::ScopedTestMachine m_machine;
};

class MachineFilesUnderUmask : public MachineFiles, public ::testing::WithParamInterface<mode_t> {};

// A umask of 0277 also strips the owner's write bit, so mkdir 0700 would give 0500; the helpers
// must still give 0700. The name generator turns 022 into "umask0022".
INSTANTIATE_TEST_SUITE_P(Umasks, MachineFilesUnderUmask, ::testing::Values(0, 022, 077, 0277), [](const auto& info) {
    char name[16];
    std::snprintf(name, sizeof name, "umask%04o", static_cast<unsigned>(info.param));
    return std::string(name);
});

TEST_P(MachineFilesUnderUmask, NewFoldersAndFilesAreTheUsersAloneWhateverTheUmask) {
    const UmaskScope mask(GetParam());
    const std::string top = m_machine.Folder() + "/a";
    // Neither a nor b exists, so creating c fails with ENOENT; the function recurses up to a, then
    // makes a, b and c in order, each chmod'ed to 0700.
    ASSERT_TRUE(platform::machine::MakePrivateFolder(top + "/b/c"));
    for (const std::string& folder : {top, top + "/b", top + "/b/c"})
        EXPECT_EQ(ModeOf(folder), 0700u) << folder;
    // mkdir now fails with EEXIST, stat finds a directory, and Narrow finds no bits beyond 0700.
    EXPECT_TRUE(platform::machine::MakePrivateFolder(top + "/b/c")) << "a folder that is there is no failure";

    const int fd = platform::machine::OpenPrivateFile(top + "/file", O_RDWR | O_CREAT);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(ModeOf(top + "/file"), 0600u);
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    close(fd);
    const int program = platform::machine::OpenPrivateFile(top + "/program", O_WRONLY | O_CREAT | O_EXCL,
                                                           platform::machine::kPrivateProgramMode);
    ASSERT_GE(program, 0);
    close(program);
    EXPECT_EQ(ModeOf(top + "/program"), 0700u);
    // With O_EXCL in the caller's flags, the EEXIST from the exclusive open is returned instead of
    // reopening the file.
    EXPECT_EQ(platform::machine::OpenPrivateFile(top + "/program", O_WRONLY | O_CREAT | O_EXCL), -1);
    EXPECT_EQ(errno, EEXIST);
}

TEST_F(MachineFiles, WhatIsFoundWiderIsNarrowedAndNothingIsWidened) {
    const std::string folder = m_machine.Folder() + "/old";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    // The chmod is needed because the umask may have narrowed the 0755 that mkdir asked for.
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    ASSERT_TRUE(platform::machine::MakePrivateFolder(folder));
    EXPECT_EQ(ModeOf(folder), 0700u);

    struct Case {
        const char* name;
        mode_t found;
        mode_t wanted;
        mode_t after;
    } cases[] = {
        {"open", 0666, 0600, 0600},      {"readable", 0644, 0600, 0600},
        {"read-only", 0400, 0600, 0400}, // the user's own choice stays
        {"program", 0755, 0700, 0700},   {"private", 0600, 0600, 0600},
    };
    for (const Case& c : cases) {
        const std::string path = folder + "/" + c.name;
        MakeFile(path, c.found);
        // The file exists, so the O_EXCL open fails with EEXIST; it is reopened without O_CREAT
        // and narrowed.
        const int fd = platform::machine::OpenPrivateFile(path, O_RDONLY | O_CREAT, c.wanted);
        ASSERT_GE(fd, 0) << c.name;
        close(fd);
        EXPECT_EQ(ModeOf(path), c.after) << c.name;
        // The file is widened again so that NarrowPath is checked on its own.
        MakeFile(path, c.found);
        EXPECT_TRUE(platform::machine::NarrowPath(path, c.wanted));
        EXPECT_EQ(ModeOf(path), c.after) << c.name << " by path";
    }
    // lstat fails with ENOENT, which NarrowPath counts as success.
    EXPECT_TRUE(platform::machine::NarrowPath(folder + "/missing"));
    // A link is not followed: what it leads to belongs to somebody else's rules.
    const std::string outside = m_machine.Scratch("outside") + "/target";
    MakeFile(outside, 0644);
    ASSERT_EQ(symlink(outside.c_str(), (folder + "/link").c_str()), 0);
    // lstat reports a link, so NarrowPath returns true without touching the target.
    EXPECT_TRUE(platform::machine::NarrowPath(folder + "/link"));
    EXPECT_EQ(ModeOf(outside), 0644u);
}

TEST_F(MachineFiles, AMachineFolderFoundOpenIsNarrowedWholeButNotWhatLinksLeadTo) {
    // A machine folder made by hand or by an older version: everything in it as open as the umask made it.
    const std::string old = m_machine.Scratch("old") + "/machine";
    ASSERT_EQ(mkdir(old.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((old + "/registry").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((old + "/registry/deep").c_str(), 0777), 0);
    ASSERT_EQ(chmod(old.c_str(), 0755), 0);
    ASSERT_EQ(chmod((old + "/registry/deep").c_str(), 0777), 0);
    MakeFile(old + "/drives", 0644);
    MakeFile(old + "/registry/HKEY_CURRENT_USER.db", 0644);
    MakeFile(old + "/registry/deep/tool", 0755);
    MakeFile(old + "/registry/deep/read-only", 0444);
    const std::string outside = m_machine.Scratch("outside") + "/target";
    MakeFile(outside, 0644);
    ASSERT_EQ(symlink(outside.c_str(), (old + "/link").c_str()), 0);

    // SetFolder is expected to narrow the tree: tool 0755 becomes 0700, read-only 0444 becomes
    // 0400, and the link's target stays 0644 because the walk does not follow links.
    platform::machine::SetFolder(old);
    EXPECT_EQ(ModeOf(old), 0700u);
    EXPECT_EQ(ModeOf(old + "/registry"), 0700u);
    EXPECT_EQ(ModeOf(old + "/registry/deep"), 0700u);
    EXPECT_EQ(ModeOf(old + "/drives"), 0600u);
    EXPECT_EQ(ModeOf(old + "/registry/HKEY_CURRENT_USER.db"), 0600u);
    EXPECT_EQ(ModeOf(old + "/registry/deep/tool"), 0700u);
    EXPECT_EQ(ModeOf(old + "/registry/deep/read-only"), 0400u);
    EXPECT_EQ(ModeOf(outside), 0644u);
    // The fixture's folder is put back before the test ends.
    platform::machine::SetFolder(m_machine.Folder());
}

TEST_F(MachineFiles, OnlyTheMachinesOwnFileSystemHoldsItsFiles) {
    const std::string& folder = m_machine.Folder();
    EXPECT_TRUE(platform::machine::HoldsMachineFiles(folder));
    ASSERT_TRUE(platform::machine::MakePrivateFolder(folder + "/registry"));
    EXPECT_TRUE(platform::machine::HoldsMachineFiles(folder + "/registry"));
    // The spelling shares the prefix, but the next character is not '/', so it is rejected.
    EXPECT_FALSE(platform::machine::HoldsMachineFiles(folder + "2"));
    EXPECT_FALSE(platform::machine::HoldsMachineFiles("/tmp"));
    // A volume mounted in the machine folder holds the user's files. The mount is made in a child of its own
    // mount namespace, so that nothing of it outlives the test.
    ASSERT_EQ(geteuid(), 0u) << "mounting needs root";
    const std::string volume = folder + "/volumes/v";
    ASSERT_TRUE(platform::machine::MakePrivateFolder(volume));
    // The child unshares its mount namespace and marks / private recursively, so the tmpfs mount
    // never reaches the parent; the tmpfs has its own st_dev, so HoldsMachineFiles should return
    // false, giving exit 0.
    const pid_t child = fork();
    if (child == 0) {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", volume.c_str(), "tmpfs", 0, "size=1m") != 0)
            _exit(2);
        _exit(platform::machine::HoldsMachineFiles(volume) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: the child could not mount; 1: the volume counted as the machine's";
}

} // namespace
