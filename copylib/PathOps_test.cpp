// The single-path operations on real files.

#include "copylib/Brannic.h"
#include "copylib/TestAccess.h"
#include "copylib/TestSupport.h"
#include "platform/base/clock.h"
#include "platform/base/errors.h"
#include "platform/fs/files.h"

#include <filesystem>
#include <sys/stat.h>

using namespace copylib_test;

namespace {

class PathOpsTest : public CopyTest {};

constexpr time_t kBase = 1'600'000'000;

// Closes a handle on scope exit.
struct Held {
    HANDLE handle;
    ~Held() {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
    }
};

// Runs the layer on a manual clock for the scope and returns to the real one afterwards.
struct ManualClock {
    ManualClock() { platform::clock::UseManualClock(platform::clock::kUnixEpoch + 1'700'000'000LL * 10'000'000); }
    ~ManualClock() { platform::clock::UseRealClock(); }
};

TEST_F(PathOpsTest, CopyFileOntoIdenticalDestinationIsSkipped) {
    WriteFile("src/f.txt", "same");
    WriteFile("dst/f.txt", "SAME");
    SetModified("src/f.txt", kBase);
    SetModified("dst/f.txt", kBase + 1);
    EXPECT_EQ(KovraCopyFile(Win(u"src\\f.txt").c_str(), Win(u"dst\\f.txt").c_str()),
              static_cast<int>(KOVRA_ERROR_SKIPPED));
    EXPECT_EQ(ReadFile("dst/f.txt"), "SAME");
    EXPECT_EQ(Modified("dst/f.txt"), kBase + 1);
}

// A destination of the same size is identical when its time is the source's: to the tick where both sides keep
// parts of a second, within a second where either keeps whole seconds only (as FAT does).
TEST_F(PathOpsTest, IdenticalMeansTheSameTimeWhereBothSidesKeepFractions) {
    struct Case {
        long sourceNs;
        time_t destinationSeconds;
        long destinationNs;
        bool skipped;
    };
    const Case cases[] = {
        {300'000'000, kBase, 300'000'000, true},  // the copy's own time
        {900'000'000, kBase, 300'000'000, false}, // changed within the second of the last copy
        {300'000'000, kBase, 300'000'100, false}, // a tick apart
        {300'000'000, kBase, 0, true},            // a destination that keeps whole seconds
        {300'000'000, kBase + 1, 0, true},        // ... rounded up, as FAT rounds
        {0, kBase + 1, 0, true},                  // whole seconds both, within one
        {300'000'000, kBase + 2, 0, false},       // whole seconds, but two apart
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sourceNs << " " << c.destinationSeconds << " " << c.destinationNs);
        WriteFile("src/f.txt", "new!");
        WriteFile("dst/f.txt", "old.");
        SetModified("src/f.txt", kBase, c.sourceNs);
        SetModified("dst/f.txt", c.destinationSeconds, c.destinationNs);
        EXPECT_EQ(KovraCopyFile(Win(u"src\\f.txt").c_str(), Win(u"dst\\f.txt").c_str()),
                  c.skipped ? static_cast<int>(KOVRA_ERROR_SKIPPED) : 0);
        EXPECT_EQ(ReadFile("dst/f.txt"), c.skipped ? "old." : "new!");
    }
}

TEST_F(PathOpsTest, CopyFileCopiesDataAndTimesIntoNewFolders) {
    WriteFile("src/f.txt", "content");
    SetModified("src/f.txt", kBase);
    EXPECT_EQ(KovraCopyFile(Win(u"src\\f.txt").c_str(), Win(u"new\\deeper\\f.txt").c_str()), 0);
    EXPECT_EQ(ReadFile("new/deeper/f.txt"), "content");
    EXPECT_EQ(Modified("new/deeper/f.txt"), kBase);
    EXPECT_EQ(KovraCopyFile(Win(u"src\\missing.txt").c_str(), Win(u"new\\m.txt").c_str()),
              static_cast<int>(ERROR_FILE_NOT_FOUND));
}

TEST_F(PathOpsTest, CopyFileRetriesSharingViolationFiveTimes) {
    WriteFile("src/locked.txt", "locked");
    Held holder{CreateFileW(Win(u"src\\locked.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr)};
    ASSERT_NE(holder.handle, INVALID_HANDLE_VALUE);
    ManualClock clock;
    uint64_t before = platform::clock::MonotonicMs();
    EXPECT_EQ(KovraCopyFile(Win(u"src\\locked.txt").c_str(), Win(u"dst\\locked.txt").c_str()),
              static_cast<int>(ERROR_SHARING_VIOLATION));
    // Five attempts, each followed by a wait of one second.
    EXPECT_EQ(platform::clock::MonotonicMs() - before, 5000u);
    EXPECT_FALSE(Exists("dst/locked.txt"));
}

TEST_F(PathOpsTest, CopyPathIntoExistingTreeCopiesOnlyWhatDiffers) {
    WriteFile("src/same.txt", "same");
    WriteFile("src/sub/changed.txt", "new version");
    WriteFile("src/sub/added.txt", "added");
    SetModified("src/same.txt", kBase);
    WriteFile("dst/same.txt", "SAME");
    SetModified("dst/same.txt", kBase);
    WriteFile("dst/sub/changed.txt", "old");
    WriteFile("dst/extra.txt", "stays");

    int result = KovraCopyPath(Win(u"src").c_str(), Win(u"dst").c_str());
    EXPECT_TRUE(result == 0 || result == static_cast<int>(KOVRA_ERROR_SKIPPED)) << result;
    EXPECT_EQ(ReadFile("dst/same.txt"), "SAME");
    EXPECT_EQ(ReadFile("dst/sub/changed.txt"), "new version");
    EXPECT_EQ(ReadFile("dst/sub/added.txt"), "added");
    EXPECT_EQ(ReadFile("dst/extra.txt"), "stays");
}

TEST_F(PathOpsTest, CopyPathJoinsRootsWithOneBackslash) {
    WriteFile("src/sub/f.txt", "f");
    struct Case {
        std::u16string source, destination;
        const char* expected;
    } cases[] = {
        {u"src\\", u"d1", "d1/sub/f.txt"},
        {u"src", u"d2\\", "d2/sub/f.txt"},
        {u"src\\", u"d3\\", "d3/sub/f.txt"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KovraCopyPath(Win(c.source).c_str(), Win(c.destination).c_str()), 0);
        EXPECT_EQ(ReadFile(c.expected), "f") << c.expected;
    }
    EXPECT_FALSE(Exists("d1sub"));
}

TEST_F(PathOpsTest, CopyPathOfOneFile) {
    WriteFile("src/one.txt", "1");
    EXPECT_EQ(KovraCopyPath(Win(u"src\\one.txt").c_str(), Win(u"out\\one.txt").c_str()), 0);
    EXPECT_EQ(ReadFile("out/one.txt"), "1");
    EXPECT_EQ(KovraCopyPath(Win(u"src\\one.txt").c_str(), Win(u"out\\one.txt").c_str()),
              static_cast<int>(KOVRA_ERROR_SKIPPED));
}

TEST_F(PathOpsTest, UpdateDirCreatesOrRefreshesTheDestination) {
    MakeDir("src");
    SetModified("src", kBase);
    EXPECT_EQ(KovraUpdateDir(Win(u"src").c_str(), Win(u"made\\here").c_str()), 1);
    EXPECT_TRUE(std::filesystem::is_directory(Host("made/here")));
    EXPECT_EQ(Modified("made/here"), kBase);

    MakeDir("existing");
    EXPECT_EQ(KovraUpdateDir(Win(u"src").c_str(), Win(u"existing").c_str()), 1);
    EXPECT_EQ(Modified("existing"), kBase);

    WriteFile("afile", "x");
    EXPECT_EQ(KovraUpdateDir(Win(u"src").c_str(), Win(u"afile").c_str()), 0);
    EXPECT_EQ(KovraUpdateDir(Win(u"src").c_str(), u"Q:\\nowhere\\x"), 0);
}

// A copy never writes through a link that stands in the destination where a folder belongs: the link is replaced
// by the folder, whether a tree, one file or a folder's times are copied. What the link leads to stays as it was.
TEST_F(PathOpsTest, CopiesNeverWriteThroughALinkInTheDestination) {
    WriteFile("src/sub/file.txt", "restored");
    WriteFile("src/dir/x.txt", "x");
    WriteFile("dst/keep.txt", "keep");
    WriteFile("outside/victim.txt", "victim");
    MakeDir("outside/victimdir");
    struct stat before {};
    ASSERT_EQ(stat(Host("outside/victimdir").c_str(), &before), 0);
    std::filesystem::create_directory_symlink(Host("outside"), Host("dst/sub"));
    std::filesystem::create_directory_symlink(Host("outside/victimdir"), Host("dst/dir"));
    std::filesystem::create_directory_symlink(Host("outside"), Host("one"));
    std::filesystem::create_directory_symlink(Host("outside/victimdir"), Host("times"));

    EXPECT_EQ(KovraCopyPath(Win(u"src").c_str(), Win(u"dst").c_str()), 0);
    EXPECT_EQ(KovraCopyFile(Win(u"src\\sub\\file.txt").c_str(), Win(u"one\\file.txt").c_str()), 0);
    EXPECT_EQ(KovraUpdateDir(Win(u"src\\dir").c_str(), Win(u"times").c_str()), 1);

    for (const char* folder : {"dst/sub", "dst/dir", "one", "times"})
        EXPECT_FALSE(std::filesystem::is_symlink(Host(folder))) << folder;
    EXPECT_EQ(ReadFile("dst/sub/file.txt"), "restored");
    EXPECT_EQ(ReadFile("dst/dir/x.txt"), "x");
    EXPECT_EQ(ReadFile("one/file.txt"), "restored");
    EXPECT_EQ(ReadFile("dst/keep.txt"), "keep");
    EXPECT_FALSE(Exists("outside/file.txt") || Exists("outside/victimdir/x.txt"));
    EXPECT_EQ(ReadFile("outside/victim.txt"), "victim");
    struct stat after {};
    ASSERT_EQ(stat(Host("outside/victimdir").c_str(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

// The destination a folder is copied to is the caller's choice: when it is a link (a mount point, a folder linked to
// another disk), the copy goes where it leads and the link stays; a link inside it is still replaced.
TEST_F(PathOpsTest, CopyPathFollowsTheLinkItIsGivenAsDestination) {
    WriteFile("src/sub/file.txt", "copied");
    MakeDir("disk");
    MakeDir("outside");
    std::filesystem::create_directory_symlink(Host("disk"), Host("mnt"));
    std::filesystem::create_directory_symlink(Host("outside"), Host("disk/sub"));

    EXPECT_EQ(KovraCopyPath(Win(u"src").c_str(), Win(u"mnt").c_str()), 0);
    EXPECT_TRUE(std::filesystem::is_symlink(Host("mnt")));
    EXPECT_FALSE(std::filesystem::is_symlink(Host("disk/sub")));
    EXPECT_EQ(ReadFile("disk/sub/file.txt"), "copied");
    EXPECT_TRUE(std::filesystem::is_empty(Host("outside")));
}

TEST_F(PathOpsTest, RemovePathRemovesReadOnlyAndHiddenButNotWhatLinksPointAt) {
    WriteFile("victim/ro.txt", "r");
    WriteFile("victim/hidden/inner.txt", "i");
    WriteFile("victim/deep/er/file.txt", "f");
    WriteFile("outside/keep.txt", "keep");
    WriteFile("outside/nested/keep2.txt", "keep");
    ASSERT_TRUE(SetFileAttributesW(Win(u"victim\\ro.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(SetFileAttributesW(Win(u"victim\\hidden").c_str(), FILE_ATTRIBUTE_HIDDEN));
    ASSERT_TRUE(SetFileAttributesW(Win(u"outside\\keep.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    std::filesystem::create_directory_symlink(Host("outside"), Host("victim/deep/link"));
    std::filesystem::create_symlink(Host("outside/keep.txt"), Host("victim/filelink"));

    EXPECT_EQ(KovraRemovePath(Win(u"victim").c_str()), 0);
    EXPECT_FALSE(Exists("victim"));
    EXPECT_EQ(ReadFile("outside/keep.txt"), "keep");
    EXPECT_EQ(ReadFile("outside/nested/keep2.txt"), "keep");
    // The link target's attributes were not touched either.
    EXPECT_NE(GetFileAttributesW(Win(u"outside\\keep.txt").c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
}

// A removal that cannot remove everything says so: the first failure's error, while all it could remove is gone.
TEST_F(PathOpsTest, RemovePathReturnsItsFirstFailure) {
    struct Case {
        const char* name;
        const char* shut; // the folder made unreadable, or unwritable
        mode_t mode;
    };
    const Case cases[] = {{"unlistable", "tree/locked", 0}, {"undeletable", "tree/sealed", 0555}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile("tree/a.txt", "a");
        WriteFile(std::string(c.shut) + "/inner.txt", "i");
        ASSERT_EQ(chmod(Host(c.shut).c_str(), c.mode), 0);
        int result = -1;
        {
            WithoutAccessOverride user;
            ASSERT_TRUE(user.Checked());
            result = KovraRemovePath(Win(u"tree").c_str());
        }
        chmod(Host(c.shut).c_str(), 0755);
        EXPECT_EQ(result, static_cast<int>(ERROR_ACCESS_DENIED));
        EXPECT_FALSE(Exists("tree/a.txt"));
        EXPECT_TRUE(Exists(std::string(c.shut) + "/inner.txt"));
        EXPECT_EQ(KovraRemovePath(Win(u"tree").c_str()), 0);
        EXPECT_FALSE(Exists("tree"));
    }
}

TEST_F(PathOpsTest, RemovePathOfALinkRemovesOnlyTheLink) {
    WriteFile("outside/keep.txt", "keep");
    std::filesystem::create_directory_symlink(Host("outside"), Host("link"));
    EXPECT_EQ(KovraRemovePath(Win(u"link").c_str()), 0);
    EXPECT_FALSE(Exists("link"));
    EXPECT_EQ(ReadFile("outside/keep.txt"), "keep");

    // Named with a trailing backslash, the link is still the link and not the folder behind it.
    std::filesystem::create_directory_symlink(Host("outside"), Host("link2"));
    EXPECT_EQ(KovraRemovePath(Win(u"link2\\").c_str()), 0);
    EXPECT_FALSE(Exists("link2"));
    EXPECT_EQ(ReadFile("outside/keep.txt"), "keep");
}

TEST_F(PathOpsTest, RemovePathOfFiles) {
    WriteFile("ro.txt", "r");
    ASSERT_TRUE(SetFileAttributesW(Win(u"ro.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(KovraRemovePath(Win(u"ro.txt").c_str()), 0);
    EXPECT_FALSE(Exists("ro.txt"));
    EXPECT_EQ(KovraRemovePath(Win(u"ro.txt").c_str()), static_cast<int>(ERROR_FILE_NOT_FOUND));
}

TEST_F(PathOpsTest, RenameIsDirectoryAndAreFilesEqual) {
    WriteFile("a.txt", "abc");
    MakeDir("dir");
    EXPECT_EQ(KovraRenamePath(Win(u"a.txt").c_str(), Win(u"b.txt").c_str()), 0);
    EXPECT_EQ(ReadFile("b.txt"), "abc");
    EXPECT_EQ(KovraRenamePath(Win(u"a.txt").c_str(), Win(u"c.txt").c_str()), static_cast<int>(ERROR_FILE_NOT_FOUND));

    EXPECT_EQ(KovraIsDirectory(Win(u"dir").c_str()), 1);
    EXPECT_EQ(KovraIsDirectory(Win(u"b.txt").c_str()), 0);
    EXPECT_EQ(KovraIsDirectory(Win(u"missing").c_str()), 0);

    WriteFile("c.txt", "xyz");
    SetModified("b.txt", kBase);
    SetModified("c.txt", kBase + 1);
    EXPECT_EQ(KovraAreFilesEqual(Win(u"b.txt").c_str(), Win(u"c.txt").c_str()), 1);
    SetModified("c.txt", kBase + 2);
    EXPECT_EQ(KovraAreFilesEqual(Win(u"b.txt").c_str(), Win(u"c.txt").c_str()), 0);
    EXPECT_EQ(KovraAreFilesEqual(Win(u"b.txt").c_str(), Win(u"missing").c_str()), 0);
}

} // namespace
