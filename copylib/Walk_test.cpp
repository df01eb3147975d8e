// The directory walk and its handlers: patterns, names ending in '.', hidden entries, links, long paths and the
// whole-directory nodes of tree jobs.

#include "copylib/Job.h"
#include "copylib/TestAccess.h"
#include "copylib/TestSupport.h"
#include "copylib/Walk.h"
#include "platform/base/errors.h"
#include "platform/base/strings.h"
#include "platform/fs/files.h"
#include "platform/fs/paths.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

using namespace copylib_test;

namespace {

class WalkTest : public CopyTest {};

struct Step {
    int type;
    std::u16string path;
};

std::vector<Step>* g_steps = nullptr;

int recording_handler(int type, KOVRA_JOB*, void* data) {
    g_steps->push_back({type, static_cast<WALK_RECORD*>(data)->szPath});
    return 0;
}

std::vector<Step> walk(const std::u16string& directory) {
    std::vector<Step> steps;
    g_steps = &steps;
    BOOL cancel = FALSE;
    start_dir_walk(directory.c_str(), recording_handler, nullptr, &cancel);
    g_steps = nullptr;
    return steps;
}

TEST_F(WalkTest, TrailingBackslashOrNotFindsTheSameEntries) {
    WriteFile("src/a.txt", "a");
    WriteFile("src/d/b.txt", "b");
    for (const std::u16string& root : {Win(u"src"), Win(u"src\\")}) {
        SCOPED_TRACE(std::string(root.begin(), root.end()));
        std::vector<Step> steps = walk(root);
        ASSERT_EQ(steps.size(), 6u);
        EXPECT_EQ(steps[0].type, WALK_ENTER_DIR);
        EXPECT_EQ(steps[1].type, WALK_MEET_FILE);
        EXPECT_EQ(steps[1].path, Win(u"src\\a.txt"));
        EXPECT_EQ(steps[2].type, WALK_ENTER_DIR);
        EXPECT_EQ(steps[2].path, Win(u"src\\d"));
        EXPECT_EQ(steps[3].path, Win(u"src\\d\\b.txt"));
        EXPECT_EQ(steps[4].type, WALK_LEAVE_DIR);
        EXPECT_EQ(steps[5].type, WALK_LEAVE_DIR);
        EXPECT_EQ(steps[5].path, root);
    }
}

TEST_F(WalkTest, DirectoryNamedWithTrailingDotIsWalked) {
    WriteFile("src/x./inside.txt", "kept");
    JobRun run;
    ASSERT_EQ(RunJob(run, 0x32, Win(u"src"), Win(u"dst")), 0);
    EXPECT_EQ(ReadFile("dst/x./inside.txt"), "kept");
    EXPECT_EQ(run.progress.dwTotalDirs, 1u);
    EXPECT_EQ(run.progress.dwTotalFilesCopied, 1u);
}

TEST_F(WalkTest, SkipHiddenLeavesHiddenFilesAndDirectoriesOut) {
    WriteFile("src/shown.txt", "s");
    WriteFile("src/hidden.txt", "h");
    WriteFile("src/.dotted", "d");
    WriteFile("src/secret/inner.txt", "i");
    ASSERT_TRUE(SetFileAttributesW(Win(u"src\\hidden.txt").c_str(), FILE_ATTRIBUTE_HIDDEN));
    ASSERT_TRUE(SetFileAttributesW(Win(u"src\\secret").c_str(), FILE_ATTRIBUTE_HIDDEN));

    JobRun run;
    ASSERT_EQ(RunJob(run, 0x1032, Win(u"src"), Win(u"dst")), 0);
    EXPECT_TRUE(Exists("dst/shown.txt"));
    EXPECT_FALSE(Exists("dst/hidden.txt"));
    EXPECT_FALSE(Exists("dst/.dotted"));
    EXPECT_FALSE(Exists("dst/secret"));
    // Left out silently: no event names them.
    for (const Event& e : run.Of(KOVRA_CALC_FILE_BEGIN))
        EXPECT_EQ(e.source, Win(u"src\\shown.txt"));
    EXPECT_EQ(run.progress.dwTotalFiles, 1u);
    EXPECT_EQ(run.progress.dwTotalDirs, 0u);

    // Without the flag everything goes.
    JobRun all;
    ASSERT_EQ(RunJob(all, 0x32, Win(u"src"), Win(u"all")), 0);
    EXPECT_TRUE(Exists("all/hidden.txt"));
    EXPECT_TRUE(Exists("all/.dotted"));
    EXPECT_TRUE(Exists("all/secret/inner.txt"));
}

TEST_F(WalkTest, LinksToDirectoriesAreNotFollowed) {
    WriteFile("outside/precious.txt", "p");
    WriteFile("src/a.txt", "a");
    MakeDir("src/sub");
    std::filesystem::create_directory_symlink(Host("outside"), Host("src/out_link"));
    std::filesystem::create_directory_symlink(Host("src"), Host("src/sub/loop"));

    std::vector<Step> steps = walk(Win(u"src"));
    int enters = 0;
    for (const Step& s : steps) {
        EXPECT_EQ(s.path.find(u"precious"), std::u16string::npos);
        EXPECT_EQ(s.path.find(u"loop\\"), std::u16string::npos);
        enters += s.type == WALK_ENTER_DIR;
    }
    EXPECT_EQ(enters, 2); // src and src\sub only
    // The links themselves are met as entries.
    bool metLink = false;
    for (const Step& s : steps)
        metLink |= s.type == WALK_MEET_FILE && s.path == Win(u"src\\out_link");
    EXPECT_TRUE(metLink);

    // A job copies nothing from behind the links: it copies the links themselves.
    JobRun run;
    ASSERT_EQ(RunJob(run, 0x32, Win(u"src"), Win(u"dst")), 0);
    EXPECT_TRUE(Exists("dst/a.txt"));
    EXPECT_TRUE(std::filesystem::is_symlink(Host("dst/out_link")));
    EXPECT_TRUE(std::filesystem::is_symlink(Host("dst/sub/loop")));
}

// Every kind of entry a Linux folder may hold, to a folder that holds links and to one that cannot (a share): a
// link (to a file, to a folder, to nothing, round in a circle) is copied as the link it is, with its target text
// byte for byte, counted and named like a file, and never followed; where the destination cannot hold it, it is
// named as left out. A pipe, a socket or a device is never opened: it is named as left out and counted neither as
// a file nor as failed. What was backed up comes back the same way.
TEST_F(WalkTest, LinksAreCopiedAsLinksAndSpecialFilesAreLeftOutByName) {
    WriteFile("outside/precious.txt", "precious");
    WriteFile("src/a.txt", "a");
    MakeDir("src/sub");
    const std::vector<std::pair<std::string, std::string>> links = {{"src/dir_link", Host("outside")},
                                                                    {"src/file_link", "a.txt"},
                                                                    {"src/dangling", "nowhere/at/all"},
                                                                    {"src/sub/loop", "../sub/loop"},
                                                                    {"src/bytes", "not\xff\xfeutf8"}};
    for (const auto& [link, target] : links)
        ASSERT_EQ(symlink(target.c_str(), Host(link).c_str()), 0) << link;
    std::vector<std::string> specials = {"src/pipe"};
    ASSERT_EQ(mkfifo(Host("src/pipe").c_str(), 0600), 0);
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string socketPath = Host("src/sock");
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd >= 0 && socketPath.size() < sizeof(address.sun_path)) {
            std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
            if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0)
                specials.push_back("src/sock");
        }
        if (fd >= 0)
            close(fd);
    }
    // A device that never ends reading: the copy must never open it.
    if (mknod(Host("src/zero").c_str(), S_IFCHR | 0666, makedev(1, 5)) == 0)
        specials.push_back("src/zero");
    platform::fs::DriveInfo share;
    share.letter = u'N';
    share.hostRoot = m_machine.Scratch("share");
    share.kind = platform::fs::DriveKind::Remote;
    ASSERT_TRUE(platform::fs::SetDrive(share));

    struct Case {
        const char* name;
        std::u16string destination;
        std::string host; // the destination's host folder
        bool holdsLinks;
    };
    const Case cases[] = {{"folder", Win(u"dst"), Host("dst"), true},
                          {"share", u"N:\\dst", share.hostRoot + "/dst", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JobRun run;
        ASSERT_EQ(RunJob(run, 0x32, Win(u"src"), c.destination), 0);
        std::map<std::u16string, DWORD> codes;
        for (const Event& e : run.Of(KOVRA_FILE_COPY_COMPLETE))
            codes[e.source] = e.code;
        const auto win = [&](const std::string& relative) {
            std::u16string path = Win(platform::Utf8ToUtf16(relative));
            std::replace(path.begin(), path.end(), u'/', u'\\');
            return path;
        };
        for (const auto& [link, target] : links) {
            EXPECT_EQ(codes[win(link)], c.holdsLinks ? 0u : KOVRA_ERROR_LINK_NOT_HELD) << link;
            const std::string copy = c.host + link.substr(3);
            if (c.holdsLinks) {
                ASSERT_TRUE(std::filesystem::is_symlink(copy)) << link;
                EXPECT_EQ(std::filesystem::read_symlink(copy).string(), target) << link;
            } else {
                EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(copy))) << link;
            }
        }
        for (const std::string& special : specials) {
            EXPECT_EQ(codes[win(special)], KOVRA_ERROR_SPECIAL_FILE) << special;
            EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(c.host + special.substr(3))))
                << special;
            const std::vector<Event> counted = run.Of(KOVRA_CALC_FILE_END);
            EXPECT_TRUE(std::any_of(counted.begin(), counted.end(), [&](const Event& e) {
                return e.source == win(special) && e.code == KOVRA_ERROR_SPECIAL_FILE;
            })) << special;
        }
        EXPECT_EQ(ReadFile("outside/precious.txt"), "precious");
        // a.txt and the links are the job's files; the special files are not.
        EXPECT_EQ(run.progress.dwTotalFiles, 1u + links.size());
        EXPECT_EQ(run.progress.dwTotalFilesCopied, c.holdsLinks ? 1u + links.size() : 1u);
        EXPECT_EQ(run.progress.dwFailedFiles, 0u);
        EXPECT_FALSE(KovraCodeIsFailure(static_cast<DWORD>(run.result))) << run.result;
    }

    // Restored from the backup, each link comes back as the same link.
    JobRun restore;
    ASSERT_EQ(RunJob(restore, 0x32, Win(u"dst"), Win(u"back")), 0);
    for (const auto& [link, target] : links) {
        const std::string back = Host("back" + link.substr(3));
        ASSERT_TRUE(std::filesystem::is_symlink(back)) << link;
        EXPECT_EQ(std::filesystem::read_symlink(back).string(), target) << link;
    }
    EXPECT_EQ(ReadFile("back/a.txt"), "a");
}

TEST_F(WalkTest, TooLongChildPathIsReportedByItsNameNotCut) {
    // Nest directories until a file's full path passes 2047 characters.
    std::string relative = "src";
    std::u16string windows = u"src";
    const std::string name(200, 'n');
    while (windows.size() + 3 < 1900) {
        relative += "/" + name;
        windows += u"\\" + std::u16string(name.begin(), name.end());
    }
    const std::string fileName(200, 'f');
    WriteFile(relative + "/" + fileName, "deep");
    WriteFile("src/short.txt", "short");

    JobRun run;
    ASSERT_EQ(RunJob(run, 0x32, Win(u"src"), Win(u"dst")), 0);
    // Named by its own name, the middle of its folder path left out so that it fits.
    const std::u16string shown =
        u"\\" + std::u16string(name.begin(), name.end()) + u"\\" + std::u16string(fileName.begin(), fileName.end());
    int reported = 0;
    for (const Event& e : run.Of(KOVRA_FILE_COPY_COMPLETE)) {
        EXPECT_LT(e.source.size(), 2048u);
        if (e.code == ERROR_FILENAME_EXCED_RANGE) {
            ++reported;
            EXPECT_TRUE(e.source.starts_with(u"T:\\...\\")) << std::string(e.source.begin(), e.source.end());
            EXPECT_TRUE(e.source.ends_with(shown));
            EXPECT_GT(e.source.size(), 1900u);
        }
    }
    EXPECT_EQ(reported, 1);
    int measured = 0;
    for (const Event& e : run.Of(KOVRA_CALC_FILE_END))
        measured += e.code == ERROR_FILENAME_EXCED_RANGE && e.source.ends_with(shown);
    EXPECT_EQ(measured, 1);
    EXPECT_EQ(run.progress.dwFailedFiles, 1u);
    EXPECT_EQ(run.result, static_cast<int>(ERROR_FILENAME_EXCED_RANGE));
    EXPECT_TRUE(Exists("dst/short.txt"));
    // Nothing was written under a shortened name.
    for (auto& entry : std::filesystem::recursive_directory_iterator(Host("dst")))
        EXPECT_NE(entry.path().filename().string().substr(0, 5), std::string(5, 'f'));
}

// A folder that cannot be listed is never taken for an empty one: both passes report it by its own path with the
// system's error, the copy pass counts it as failed, and the answer decides: 1 goes on without it, 3 lists it
// again, 2 ends the copy, which then names each file it did not reach.
TEST_F(WalkTest, AFolderThatCannotBeListedFailsByItsNameAndTheAnswerDecides) {
    struct Case {
        const char* name;
        int answer;
        bool inner; // whether the folder's file reaches the copy
    };
    const Case cases[] = {{"skip", KOVRA_PROGRESS_SKIP, false},
                          {"retry", KOVRA_PROGRESS_RETRY, true},
                          {"abort", KOVRA_PROGRESS_ABORT, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string root = std::string("src_") + c.name;
        const std::u16string src = platform::Utf8ToUtf16(root);
        WriteFile(root + "/a.txt", "a");
        WriteFile(root + "/locked/inner.txt", "inner");
        WriteFile(root + "/z/after.txt", "after");
        ASSERT_EQ(chmod(Host(root + "/locked").c_str(), 0), 0);
        const std::u16string locked = Win(src + u"\\locked");
        JobRun run;
        run.answer = [&](JobRun&, const Event& e) {
            if (e.event != KOVRA_FILE_COPY_COMPLETE || e.source != locked)
                return 0;
            // Tried again once the folder can be read.
            if (c.answer == KOVRA_PROGRESS_RETRY)
                chmod(Host(root + "/locked").c_str(), 0700);
            return c.answer;
        };
        {
            WithoutAccessOverride user;
            ASSERT_TRUE(user.Checked());
            ASSERT_EQ(RunJob(run, 0x32, Win(src), Win(u"dst_" + src.substr(4))), 0);
        }
        chmod(Host(root + "/locked").c_str(), 0700);

        std::vector<Event> counted = run.Of(KOVRA_CALC_FILE_END);
        EXPECT_EQ(std::count_if(counted.begin(), counted.end(),
                                [&](const Event& e) { return e.source == locked && e.code == ERROR_ACCESS_DENIED; }),
                  1);
        std::vector<Event> done = run.Of(KOVRA_FILE_COPY_COMPLETE);
        EXPECT_EQ(std::count_if(done.begin(), done.end(),
                                [&](const Event& e) { return e.source == locked && e.code == ERROR_ACCESS_DENIED; }),
                  1);
        EXPECT_EQ(run.progress.dwFailedFiles, 1u);
        EXPECT_EQ(run.result, c.answer == KOVRA_PROGRESS_RETRY ? 0 : static_cast<int>(ERROR_ACCESS_DENIED));
        const std::string dst = "dst_" + std::string(c.name);
        EXPECT_EQ(Exists(dst + "/locked/inner.txt"), c.inner);
        // Every other file is copied, or, after the abort, named as not reached.
        for (const char* file : {"a.txt", "z/after.txt"}) {
            std::u16string path = Win(src + u"\\" + platform::Utf8ToUtf16(file));
            std::replace(path.begin(), path.end(), u'/', u'\\');
            const bool copied = Exists(dst + "/" + file);
            EXPECT_TRUE(std::any_of(done.begin(), done.end(), [&](const Event& e) {
                return e.source == path && e.code == (copied ? 0u : ERROR_REQUEST_ABORTED);
            })) << file;
            if (c.answer != KOVRA_PROGRESS_ABORT) {
                EXPECT_TRUE(copied) << file;
            }
        }
    }
}

// A destination folder that cannot be made is reported once, by its source folder, with the real error; its files
// then fail with that error without being tried, never with a missing path, and its subfolders are not tried.
TEST_F(WalkTest, ADestinationFolderThatCannotBeMadeFailsWithItsOwnError) {
    WriteFile("src/d/b.txt", "b");
    WriteFile("src/d/e/c.txt", "c");
    MakeDir("dst");
    ASSERT_EQ(chmod(Host("dst").c_str(), 0555), 0);
    JobRun run;
    {
        WithoutAccessOverride user;
        ASSERT_TRUE(user.Checked());
        ASSERT_EQ(RunJob(run, 0x32, Win(u"src"), Win(u"dst")), 0);
    }
    chmod(Host("dst").c_str(), 0755);
    std::vector<std::pair<std::u16string, DWORD>> done;
    for (const Event& e : run.Of(KOVRA_FILE_COPY_COMPLETE))
        done.emplace_back(e.source, e.code);
    std::sort(done.begin(), done.end());
    EXPECT_EQ(done, (std::vector<std::pair<std::u16string, DWORD>>{{Win(u"src\\d"), ERROR_ACCESS_DENIED},
                                                                   {Win(u"src\\d\\b.txt"), ERROR_ACCESS_DENIED},
                                                                   {Win(u"src\\d\\e\\c.txt"), ERROR_ACCESS_DENIED}}));
    EXPECT_EQ(run.progress.dwFailedFiles, 3u);
    EXPECT_FALSE(Exists("dst/d"));
}

// A copied folder is open to no more users than its source: it takes the source folder's group and other mode bits
// whatever the umask. Its owner keeps full access to it, so that the job (and the next one) can fill it even where
// the source folder is read-only to its owner.
TEST_F(WalkTest, CopiedFoldersKeepTheirModes) {
    struct Case {
        mode_t source;
        mode_t copy;
    };
    const Case cases[] = {{0700, 0700}, {0750, 0750}, {0755, 0755}, {0711, 0711},
                          {0777, 0777}, {0555, 0755}, {0500, 0700}};
    const mode_t oldMask = umask(027);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        const std::string name = "m" + std::to_string(c.source);
        WriteFile("src/" + name + "/inner/f.txt", name);
        ASSERT_EQ(chmod(Host("src/" + name + "/inner").c_str(), c.source), 0);
        ASSERT_EQ(chmod(Host("src/" + name).c_str(), c.source), 0);
    }
    JobRun run;
    {
        WithoutAccessOverride user;
        ASSERT_TRUE(user.Checked());
        ASSERT_EQ(RunJob(run, 0x32, Win(u"src"), Win(u"dst")), 0);
    }
    umask(oldMask);
    EXPECT_EQ(run.progress.dwFailedFiles, 0u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        const std::string name = "m" + std::to_string(c.source);
        for (const std::string& folder : {name, name + "/inner"}) {
            struct stat st {};
            ASSERT_EQ(stat(Host("dst/" + folder).c_str(), &st), 0) << folder;
            EXPECT_EQ(st.st_mode & 07777, c.copy) << folder;
        }
        EXPECT_EQ(ReadFile("dst/" + name + "/inner/f.txt"), name);
    }
}

// A copied folder takes its source's last-write time and attributes, read-only and hidden ones too; a destination
// folder that was there already gets the times and keeps its own attributes.
TEST_F(WalkTest, CopiedFoldersKeepTheirTimesAndAttributes) {
    struct Case {
        std::string name;
        DWORD attributes; // of the source folder
        bool existing;    // the destination folder is there already, read-only
        time_t seconds;   // the source folder's last-write time
    };
    const Case cases[] = {{"plain", 0, false, 1'500'000'000},
                          {"readonly", FILE_ATTRIBUTE_READONLY, false, 1'500'000'100},
                          {"hidden", FILE_ATTRIBUTE_HIDDEN, false, 1'500'000'200},
                          {"there", 0, true, 1'500'000'300}};
    for (const Case& c : cases) {
        WriteFile("src/" + c.name + "/inner/f.txt", c.name);
        SetModified("src/" + c.name + "/inner", c.seconds - 50);
        SetModified("src/" + c.name, c.seconds);
        if (c.attributes) {
            ASSERT_TRUE(SetFileAttributesW(Win(u"src\\" + platform::Utf8ToUtf16(c.name)).c_str(), c.attributes));
        }
        if (c.existing) {
            MakeDir("dst/" + c.name);
            ASSERT_TRUE(
                SetFileAttributesW(Win(u"dst\\" + platform::Utf8ToUtf16(c.name)).c_str(), FILE_ATTRIBUTE_READONLY));
        }
    }
    JobRun run;
    ASSERT_EQ(RunJob(run, 0x32, Win(u"src"), Win(u"dst")), 0);
    EXPECT_EQ(run.progress.dwFailedFiles, 0u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReadFile("dst/" + c.name + "/inner/f.txt"), c.name);
        EXPECT_EQ(Modified("dst/" + c.name), c.seconds);
        EXPECT_EQ(Modified("dst/" + c.name + "/inner"), c.seconds - 50);
        const DWORD kept = c.existing ? FILE_ATTRIBUTE_READONLY : c.attributes;
        const DWORD copy = GetFileAttributesW(Win(u"dst\\" + platform::Utf8ToUtf16(c.name)).c_str());
        EXPECT_EQ(copy & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN), kept);
    }
}

// Counting takes a folder whose destination lies inside the missing destination of the folder it was entered from
// for missing too; a destination anywhere else is looked up, so that the same files there are not counted for
// copying.
TEST_F(WalkTest, CountingLooksUpEveryDestinationNotInsideAMissingOne) {
    for (const char* file : {"src/a/x.txt", "src/a/b/y.txt", "src/c/z.txt", "there/y.txt", "there2/z.txt"}) {
        WriteFile(file, "same");
        SetModified(file, 1'600'000'000);
    }
    JobRun run;
    run.placed[Win(u"src\\a\\b")] = Win(u"there");        // outside the missing dst\a
    run.placed[Win(u"src\\c")] = Win(u"dst\\..\\there2"); // inside dst as written, but not below it
    ASSERT_EQ(RunJob(run, 0x12, Win(u"src"), Win(u"dst")), 0);
    EXPECT_EQ(run.progress.dwTotalFiles, 3u);
    EXPECT_EQ(run.progress.dwEstimatedFiles, 1u) << "a file whose copy is there was counted for copying";
    EXPECT_FALSE(Exists("dst"));
}

// A folder whose destination the callback cannot fit fails as a whole, by its own path, in both passes; nothing is
// made for it and nothing below it is tried, and the folders beside it are copied as ever.
TEST_F(WalkTest, AFolderWhoseDestinationDoesNotFitFailsByItsName) {
    WriteFile("src/a/long/inner/f.txt", "f");
    WriteFile("src/a/long/g.txt", "g");
    WriteFile("src/a/next/h.txt", "h");
    WriteFile("src/b/i.txt", "i");
    const std::u16string longFolder = Win(u"src\\a\\long");
    JobRun run;
    run.answer = [&](JobRun&, const Event& e) {
        const bool enter = e.event == KOVRA_CALC_ENTER_DIR || e.event == KOVRA_COPY_ENTER_DIR;
        return enter && e.source == longFolder ? KOVRA_PROGRESS_PATH_TOO_LONG : 0;
    };
    ASSERT_EQ(RunJob(run, 0x32, Win(u"src"), Win(u"dst")), 0);
    for (DWORD event : {KOVRA_CALC_FILE_END, KOVRA_FILE_COPY_COMPLETE}) {
        SCOPED_TRACE(event);
        std::vector<std::pair<std::u16string, DWORD>> failed;
        for (const Event& e : run.Of(event))
            if (e.code != 0)
                failed.emplace_back(e.source, e.code);
        EXPECT_EQ(failed, (std::vector<std::pair<std::u16string, DWORD>>{{longFolder, ERROR_FILENAME_EXCED_RANGE}}));
    }
    EXPECT_EQ(run.progress.dwFailedFiles, 1u);
    EXPECT_EQ(run.progress.dwTotalFiles, 2u);
    EXPECT_EQ(run.result, static_cast<int>(ERROR_FILENAME_EXCED_RANGE));
    EXPECT_FALSE(Exists("dst/a/long"));
    EXPECT_EQ(ReadFile("dst/a/next/h.txt"), "h");
    EXPECT_EQ(ReadFile("dst/b/i.txt"), "i");
}

// A folder whose destination cannot be made takes only what lies below it down with it: the next folder beside it
// is made and filled.
TEST_F(WalkTest, AFolderThatCannotBeMadeLeavesTheFolderBesideItAlone) {
    WriteFile("src/one/a.txt", "a");
    WriteFile("src/two/b.txt", "b");
    MakeDir("dst");
    // The destination refuses the first of the two folders the copy comes to, and takes the second.
    int entered = 0;
    JobRun run;
    run.answer = [&](JobRun&, const Event& e) {
        if (e.event == KOVRA_COPY_ENTER_DIR && e.source != Win(u"src"))
            chmod(Host("dst").c_str(), entered++ == 0 ? 0555 : 0755);
        return 0;
    };
    {
        WithoutAccessOverride user;
        ASSERT_TRUE(user.Checked());
        ASSERT_EQ(RunJob(run, 0x32, Win(u"src"), Win(u"dst")), 0);
    }
    chmod(Host("dst").c_str(), 0755);
    ASSERT_EQ(entered, 2);
    EXPECT_EQ(run.progress.dwFailedFiles, 2u); // the refused folder and its file
    EXPECT_EQ(run.progress.dwTotalFilesCopied, 1u);
    EXPECT_NE(Exists("dst/one/a.txt"), Exists("dst/two/b.txt"));
}

TEST_F(WalkTest, CopyEnterAnsweredSkipStillCreatesTheDirectory) {
    WriteFile("src/a.txt", "a");
    WriteFile("src/sub/b.txt", "b");
    JobRun run;
    run.answer = [](JobRun&, const Event& e) {
        return (e.event == KOVRA_COPY_ENTER_DIR && e.source.ends_with(u"sub")) ? 1 : 0;
    };
    ASSERT_EQ(RunJob(run, 0x22, Win(u"src"), Win(u"dst")), 0);
    EXPECT_TRUE(Exists("dst/a.txt"));
    EXPECT_TRUE(std::filesystem::is_directory(Host("dst/sub")));
    EXPECT_TRUE(std::filesystem::is_empty(Host("dst/sub")));
}

TEST_F(WalkTest, CancelFlagStopsTheWalk) {
    WriteFile("src/a.txt", "a");
    BOOL cancel = TRUE;
    std::vector<Step> steps;
    g_steps = &steps;
    EXPECT_EQ(start_dir_walk(Win(u"src").c_str(), recording_handler, nullptr, &cancel), 2);
    g_steps = nullptr;
    EXPECT_TRUE(steps.empty());
}

// Open descriptors of this process on a host folder.
int descriptors_on(const std::string& folder) {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (std::filesystem::read_symlink(entry.path(), error) == std::filesystem::path(folder))
            ++count;
    }
    return count;
}

// An exception that unwinds through the walk (memory running out in a handler, for one) closes the listing it
// leaves.
TEST_F(WalkTest, ListingIsClosedWhenAnExceptionUnwindsThroughTheWalk) {
    WriteFile("src/a.txt", "a");
    WriteFile("src/b.txt", "b");
    BOOL cancel = FALSE;
    auto throwing = [](int type, KOVRA_JOB*, void*) -> int {
        if (type == WALK_MEET_FILE)
            throw std::bad_alloc();
        return 0;
    };
    EXPECT_THROW(start_dir_walk(Win(u"src").c_str(), throwing, nullptr, &cancel), std::bad_alloc);
    EXPECT_EQ(descriptors_on(Host("src")), 0);
}

// Whole-directory nodes of tree jobs, driven through the node handlers as the tree walk will call them.
TEST_F(WalkTest, WholeDirectoryNodesCountFromTheSecondOn) {
    WriteFile("one/a.txt", "a");
    WriteFile("two/b.txt", "b");
    WriteFile("three/c.txt", "c");
    JobRun run;
    auto job = std::make_unique<KOVRA_JOB>();
    job->hJob = reinterpret_cast<HANDLE>(job.get());
    job->nCalcFirstDir = -1;
    job->nCopyFirstDir = -1;
    job->dwFlags = 0x31;
    job->pfnCallback = RecordingCallback;
    job->pUserData = &run;
    copy_path(job->szDestRoot, Win(u"dst").c_str());

    copy_path(job->szSourceRoot, Win(u"one").c_str());
    EXPECT_EQ(calc_tree_progress_callback(WALK_MEET_NODE, job.get(), nullptr), 0);
    ASSERT_EQ(run.Of(KOVRA_CALC_NODE).size(), 1u);
    EXPECT_EQ(run.Of(KOVRA_CALC_NODE)[0].destination, Win(u"dst"));
    EXPECT_EQ(calc_tree_progress_callback(WALK_ENTER_DIR, job.get(), nullptr), 0);
    EXPECT_EQ(job->Progress.dwTotalDirs, 0u); // a single whole directory is not counted
    EXPECT_EQ(job->Progress.dwTotalFiles, 1u);

    copy_path(job->szSourceRoot, Win(u"two").c_str());
    EXPECT_EQ(calc_tree_progress_callback(WALK_ENTER_DIR, job.get(), nullptr), 0);
    EXPECT_EQ(job->Progress.dwTotalDirs, 2u); // both counted once a second one follows
    EXPECT_EQ(job->Progress.dwEstimatedDirs, 2u);

    copy_path(job->szSourceRoot, Win(u"three").c_str());
    EXPECT_EQ(calc_tree_progress_callback(WALK_ENTER_DIR, job.get(), nullptr), 0);
    EXPECT_EQ(job->Progress.dwTotalDirs, 3u);

    // A whole file node is copied to the destination the callback gave it.
    copy_path(job->szSourceRoot, Win(u"one\\a.txt").c_str());
    copy_path(job->szFileDest, Win(u"dst\\file.txt").c_str());
    EXPECT_EQ(copy_tree_progress_callback(WALK_MEET_FILE, job.get(), nullptr), 0);
    EXPECT_EQ(ReadFile("dst/file.txt"), "a");
}

} // namespace
