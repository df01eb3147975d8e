/*
 * Exercises CopyFileExW, CopyFileW and CopyFileWithExtras against a test drive T: whose files also
 * live in a host folder, so each test can check results from both sides: through the platform
 * calls and through POSIX calls on m_drive.Host paths. Progress routines such as Record are passed
 * as the callback with a context pointer in the data argument; they log each call or act on the
 * source mid-copy, and the tests then check the data, the error from GetLastError and the folder
 * listing. Many tests end by counting m_drive.Names() so that no leftover file from an unfinished
 * copy goes unnoticed. Two tests start a child test process or a holder process to reach states
 * that one process cannot make alone.
 */
#include "platform/fs/copy.h"

#include "platform/base/clock.h"
#include "platform/base/errors.h"
#include "platform/base/strings.h"
#include "platform/fs/files.h"
#include "platform/fs/find.h"
#include "platform/fs/fs_test_support.h"
#include "platform/testing/child_test.h"

#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

using namespace fstest;

namespace {

// Shared state between a test and Record: the log of every progress call and the chunk numbers at
// which Record should stop the copy, either by its answer or through the caller's cancel flag.
struct Progress {
    struct Call {
        int64_t total;
        int64_t transferred;
        DWORD reason;
        // True when the callback received both a source and a destination handle.
        bool handles;
    };
    std::vector<Call> calls;
    int cancelAtChunk = -1; // answer PROGRESS_CANCEL at this chunk
    int flagAtChunk = -1;   // set the cancel flag at this chunk
    // Must point at the flag that was passed to CopyFileExW whenever flagAtChunk is used, because
    // Record writes through it without checking.
    BOOL* cancelFlag = nullptr;
};

// Progress routine that appends one Call per invocation to the Progress passed as data. It answers
// PROGRESS_CANCEL or sets the cancel flag when the configured chunk number is reached.
DWORD Record(LARGE_INTEGER total, LARGE_INTEGER transferred, LARGE_INTEGER, LARGE_INTEGER, DWORD stream, DWORD reason,
             HANDLE source, HANDLE destination, LPVOID data) {
    auto* p = static_cast<Progress*>(data);
    // Every call must name stream 1, because a copy reports its data as one stream.
    EXPECT_EQ(stream, 1u);
    p->calls.push_back({total.QuadPart, transferred.QuadPart, reason, source && destination});
    // Chunks are numbered from 1. The first call is the stream switch, so after the k-th chunk the
    // log holds k+1 entries and chunks is k. Setting cancelAtChunk = 1 stops the copy after its
    // first finished chunk.
    const int chunks = static_cast<int>(p->calls.size()) - 1;
    if (reason == CALLBACK_CHUNK_FINISHED && chunks == p->cancelAtChunk)
        return PROGRESS_CANCEL;
    if (reason == CALLBACK_CHUNK_FINISHED && chunks == p->flagAtChunk)
        *p->cancelFlag = TRUE;
    return PROGRESS_CONTINUE;
}

class CopyTest : public FsTest {
protected:
    // Fills the buffer with bytes that depend on their position, so a chunk written at the wrong
    // offset or in the wrong order shows up as a content mismatch.
    std::string Pattern(size_t size) {
        std::string s(size, '\0');
        for (size_t i = 0; i < size; ++i)
            s[i] = static_cast<char>((i * 131) ^ (i >> 11));
        return s;
    }
};

TEST_F(CopyTest, ReportsStreamSwitchThenEveryChunk) {
    // A size of 10 MiB + 123 ends in a partial chunk. The assertion below demands at least two
    // chunks for this size.
    const std::string content = Pattern(10 * 1024 * 1024 + 123);
    m_drive.Write("big.bin", content);
    Progress p;
    BOOL cancel = FALSE;
    ASSERT_TRUE(CopyFileExW(u"T:\\big.bin", u"T:\\copy.bin", &Record, &p, &cancel, 0));
    EXPECT_EQ(m_drive.Read("copy.bin"), content);
    // At least three calls means the stream switch plus two or more chunks.
    ASSERT_GE(p.calls.size(), 3u);
    EXPECT_EQ(p.calls[0].reason, CALLBACK_STREAM_SWITCH);
    EXPECT_EQ(p.calls[0].transferred, 0);
    int64_t last = 0;
    for (size_t i = 1; i < p.calls.size(); ++i) {
        EXPECT_EQ(p.calls[i].reason, CALLBACK_CHUNK_FINISHED);
        // The transferred count must grow strictly with each chunk and end at exactly the file
        // size (checked after the loop).
        EXPECT_GT(p.calls[i].transferred, last);
        EXPECT_EQ(p.calls[i].total, static_cast<int64_t>(content.size()));
        EXPECT_TRUE(p.calls[i].handles);
        last = p.calls[i].transferred;
    }
    EXPECT_EQ(last, static_cast<int64_t>(content.size()));

    // An empty file still reports its one (empty) chunk.
    m_drive.Write("empty", "");
    Progress e;
    // A null cancel pointer is accepted. Even a zero-byte file gets the stream switch followed by
    // one chunk call.
    ASSERT_TRUE(CopyFileExW(u"T:\\empty", u"T:\\empty2", &Record, &e, nullptr, 0));
    ASSERT_EQ(e.calls.size(), 2u);
    EXPECT_EQ(e.calls[1].reason, CALLBACK_CHUNK_FINISHED);
    EXPECT_TRUE(m_drive.Exists("empty2"));
}

TEST_F(CopyTest, CancelLeavesNoHalfCopyAndKeepsTheOldDestination) {
    const std::string content = Pattern(12 * 1024 * 1024);
    m_drive.Write("big.bin", content);
    Progress p;
    // Cancelling at the first chunk of a 12 MiB file stops the copy partway; new.bin must not
    // appear under any name.
    p.cancelAtChunk = 1;
    EXPECT_FALSE(CopyFileExW(u"T:\\big.bin", u"T:\\new.bin", &Record, &p, nullptr, 0));
    EXPECT_EQ(GetLastError(), ERROR_REQUEST_ABORTED);
    EXPECT_FALSE(m_drive.Exists("new.bin"));

    m_drive.Write("old.bin", "previous backup");
    BOOL cancel = FALSE;
    Progress f;
    f.flagAtChunk = 1;
    f.cancelFlag = &cancel;
    // This time the stop comes through the cancel flag rather than the callback's answer, and the
    // copy targets an existing file. The old content must survive, and only big.bin and old.bin
    // may remain in the folder.
    EXPECT_FALSE(CopyFileExW(u"T:\\big.bin", u"T:\\old.bin", &Record, &f, &cancel, 0));
    EXPECT_EQ(GetLastError(), ERROR_REQUEST_ABORTED);
    EXPECT_EQ(m_drive.Read("old.bin"), "previous backup");
    EXPECT_EQ(m_drive.Names().size(), 2u) << "a temporary copy was left behind";

    // A flag set before the copy stops it before anything is written.
    EXPECT_FALSE(CopyFileExW(u"T:\\big.bin", u"T:\\new.bin", nullptr, nullptr, &cancel, 0));
    EXPECT_EQ(GetLastError(), ERROR_REQUEST_ABORTED);
    EXPECT_FALSE(m_drive.Exists("new.bin"));
}

// Files that are not what they seem, each as a user of a backup expects it: a file with holes is copied with its
// holes (the copy does not fill the disk with zeros the file never held); a file that changes while it is copied
// (written, cut, grown, replaced) fails as "used by another process" and one deleted meanwhile as not found, each
// leaving no copy; a link loop, a FIFO, a socket and a device fail at once without being opened; two hard links to
// one file are two files, each copied whole on its own.
TEST_F(CopyTest, FilesThatAreNotWhatTheySeem) {
    m_drive.MakeFolder("odd");
    m_drive.MakeFolder("out");
    // SpecialFiles creates the FIFO, socket and device entries in odd/. Opened() at the end
    // reports whether any of them was ever opened.
    SpecialFiles specials(m_drive.Host("odd"));
    const std::string content = Pattern(5 * 1024 * 1024 + 5);
    struct During {
        std::string host;          // the source's host path
        std::function<void()> act; // done at the first chunk
    };
    // Runs the case's action once, at the first chunk that carries data (transferred > 0), then
    // clears it. A cleared act afterwards proves the copy reached that point.
    const auto atFirstChunk = [](LARGE_INTEGER, LARGE_INTEGER transferred, LARGE_INTEGER, LARGE_INTEGER, DWORD,
                                 DWORD reason, HANDLE, HANDLE, LPVOID data) -> DWORD {
        auto* d = static_cast<During*>(data);
        if (reason == CALLBACK_CHUNK_FINISHED && transferred.QuadPart > 0 && d->act) {
            d->act();
            d->act = nullptr;
        }
        return PROGRESS_CONTINUE;
    };
    struct Case {
        std::string name;
        std::function<void(const std::string& host)> make;   // makes the source
        std::function<void(const std::string& host)> during; // done to it during the copy
        DWORD error;
    };
    const auto big = [&](const std::string& host) { WriteHost(host, content); };
    const auto sparse = [&](const std::string& host) {
        // Writes 4 bytes at offset 0, 1 MiB at 8 MiB and 4 bytes ending at 32 MiB, then extends
        // the file to 64 MiB. Everything else is a hole.
        const int fd = open(host.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, "head", 4, 0), 4);
        ASSERT_EQ(pwrite(fd, content.data(), 1 << 20, 8 << 20), 1 << 20);
        ASSERT_EQ(pwrite(fd, "tail", 4, (32 << 20) - 4), 4);
        ASSERT_EQ(ftruncate(fd, 64 << 20), 0); // and a hole at the end
        close(fd);
    };
    std::vector<Case> cases = {
        {"sparse", sparse, nullptr, ERROR_SUCCESS},
        {"grows", big, [](const std::string& h) { ASSERT_EQ(truncate(h.c_str(), 20 << 20), 0); },
         ERROR_SHARING_VIOLATION},
        {"is cut", big, [](const std::string& h) { ASSERT_EQ(truncate(h.c_str(), 3 << 20), 0); },
         ERROR_SHARING_VIOLATION},
        {"is rewritten", big,
         [](const std::string& h) {
             const int fd = open(h.c_str(), O_WRONLY);
             ASSERT_EQ(pwrite(fd, "changed", 7, 1 << 20), 7);
             close(fd);
         },
         ERROR_SHARING_VIOLATION},
        {"is replaced", big,
         [&](const std::string& h) {
             WriteHost(h + ".new", "another file");
             ASSERT_EQ(rename((h + ".new").c_str(), h.c_str()), 0);
         },
         ERROR_SHARING_VIOLATION},
        {"is deleted", big, [](const std::string& h) { ASSERT_EQ(unlink(h.c_str()), 0); }, ERROR_FILE_NOT_FOUND},
        {"loop", [](const std::string& h) { ASSERT_EQ(symlink(h.c_str(), h.c_str()), 0); }, nullptr,
         ERROR_CANT_RESOLVE_FILENAME},
        {"to fifo", [&](const std::string& h) { ASSERT_EQ(symlink(m_drive.Host("odd/fifo").c_str(), h.c_str()), 0); },
         nullptr, ERROR_CANT_ACCESS_FILE},
        {"missing", [](const std::string&) {}, nullptr, ERROR_FILE_NOT_FOUND},
    };
    // Each special file becomes a case with the same name and an empty make, expected to fail with
    // ERROR_CANT_ACCESS_FILE.
    for (const auto& f : specials.Files())
        cases.push_back({f.name, [](const std::string&) {}, nullptr, ERROR_CANT_ACCESS_FILE});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string host = m_drive.Host("odd/" + c.name);
        // The same check is run first with an empty action; if it fails, the remaining cases are
        // skipped rather than run.
        if (!specials.EndsByItself([] {}))
            break;
        bool isSpecial = false;
        for (const auto& f : specials.Files())
            isSpecial = isSpecial || f.name == c.name;
        // Special files already exist, made by SpecialFiles, so only the other cases build their
        // source.
        if (!isSpecial)
            c.make(host);
        // The lambda captures c and host by reference. Both live until the end of this iteration,
        // which outlasts the copy.
        During during{host, c.during ? std::function<void()>([&] { c.during(host); }) : nullptr};
        const std::u16string source = u"T:\\odd\\" + W(c.name);
        const std::u16string copy = u"T:\\out\\" + W(c.name);
        BOOL copied = FALSE;
        // The copy runs inside EndsByItself, and the check expects it to return true.
        EXPECT_TRUE(specials.EndsByItself(
            [&] { copied = CopyFileExW(source.c_str(), copy.c_str(), atFirstChunk, &during, nullptr, 0); }));
        EXPECT_EQ(copied != FALSE, c.error == ERROR_SUCCESS);
        // GetLastError must equal ERROR_SUCCESS after a successful copy, not merely after a failed
        // one.
        EXPECT_EQ(GetLastError(), c.error);
        // For cases without an action, act starts out null, so this check passes trivially.
        EXPECT_FALSE(during.act) << "the copy never reached its first chunk";
        if (c.error != ERROR_SUCCESS) {
            EXPECT_FALSE(m_drive.Exists("out/" + c.name)) << "a copy of a file that changed was left";
        }
    }
    EXPECT_FALSE(specials.Opened());
    // Of all the cases, only the sparse source may leave a copy in out/.
    EXPECT_EQ(m_drive.Names("out"), std::vector<std::string>{"sparse"}) << "a temporary copy was left behind";

    // The copy holds what the source holds, and its holes.
    struct stat from {
    }, to{};
    ASSERT_EQ(stat(m_drive.Host("odd/sparse").c_str(), &from), 0);
    ASSERT_EQ(stat(m_drive.Host("out/sparse").c_str(), &to), 0);
    EXPECT_EQ(to.st_size, from.st_size);
    EXPECT_TRUE(m_drive.Read("out/sparse") == m_drive.Read("odd/sparse"));
    // Allows 8 blocks of slack, that is 8 × 512 = 4096 bytes, over the source's allocation. A copy
    // that wrote the 64 MiB of holes as zeros would exceed this by far.
    EXPECT_LE(to.st_blocks, from.st_blocks + 8) << "the copy filled the holes: " << to.st_blocks * 512 << " bytes";

    // Hard links: each name is a file of its own to the copy.
    m_drive.Write("odd/one", "shared content");
    // two is a second hard link to one's inode. Copying each must give two separate files, each
    // with a link count of 1.
    ASSERT_EQ(link(m_drive.Host("odd/one").c_str(), m_drive.Host("odd/two").c_str()), 0);
    ASSERT_TRUE(CopyFileW(u"T:\\odd\\one", u"T:\\out\\one", TRUE));
    ASSERT_TRUE(CopyFileW(u"T:\\odd\\two", u"T:\\out\\two", TRUE));
    struct stat one {
    }, two{};
    ASSERT_EQ(stat(m_drive.Host("out/one").c_str(), &one), 0);
    ASSERT_EQ(stat(m_drive.Host("out/two").c_str(), &two), 0);
    EXPECT_NE(one.st_ino, two.st_ino);
    EXPECT_EQ(one.st_nlink, 1u);
    EXPECT_EQ(m_drive.Read("out/one"), "shared content");
    EXPECT_EQ(m_drive.Read("out/two"), "shared content");
}

// A source cut short or grown between two tries is copied as it is at the second: a change fails only the copy
// that met it.
TEST_F(CopyTest, ATryAfterAChangeCopiesTheFileAsItThenIs) {
    m_drive.Write("big.bin", Pattern(6 * 1024 * 1024));
    const auto cut = [](LARGE_INTEGER, LARGE_INTEGER transferred, LARGE_INTEGER, LARGE_INTEGER, DWORD, DWORD reason,
                        HANDLE, HANDLE, LPVOID data) -> DWORD {
        auto* host = static_cast<std::string*>(data);
        // The truncation happens only on the first copy, which clears the host string. The second
        // copy therefore runs undisturbed on the 5 MiB + 7 file.
        if (reason == CALLBACK_CHUNK_FINISHED && transferred.QuadPart > 0 && !host->empty()) {
            EXPECT_EQ(truncate(host->c_str(), 5 * 1024 * 1024 + 7), 0);
            host->clear();
        }
        return PROGRESS_CONTINUE;
    };
    std::string host = m_drive.Host("big.bin");
    EXPECT_FALSE(CopyFileExW(u"T:\\big.bin", u"T:\\copy.bin", cut, &host, nullptr, 0));
    // The first copy met the change and failed. The second must succeed and match the file as it
    // now is.
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    ASSERT_TRUE(CopyFileExW(u"T:\\big.bin", u"T:\\copy.bin", cut, &host, nullptr, 0));
    EXPECT_TRUE(m_drive.Read("copy.bin") == m_drive.Read("big.bin"));
    struct stat st {};
    ASSERT_EQ(stat(m_drive.Host("copy.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 5 * 1024 * 1024 + 7);
    // The allocated blocks may exceed the content by at most 1 MiB, so the copy must not reserve
    // room well beyond the end of the shortened file.
    EXPECT_LE(static_cast<off_t>(st.st_blocks) * 512, st.st_size + 1024 * 1024) << "room kept beyond the copy's end";
}

// With COPY_FILE_COPY_SYMLINK a link is copied as a link with its target text byte for byte, whatever it leads to
// (or whether it leads anywhere); without it, the link is followed as on Windows. A share cannot hold one.
TEST_F(CopyTest, LinksAreCopiedAsLinksWhenAsked) {
    m_drive.Write("data/file.txt", "target");
    m_drive.MakeFolder("data/folder");
    m_drive.MakeFolder("links");
    m_drive.MakeFolder("out");
    // Link texts cover relative, absolute, dangling and self-referencing targets, plus one whose
    // raw bytes must come back unchanged from readlink.
    const struct {
        const char* name;
        std::string text;
    } links[] = {
        {"to file", "../data/file.txt"},
        {"to folder", "../data/folder"},
        {"absolute", m_drive.Host("data/file.txt")},
        {"dangling", "nowhere/at all"},
        {"not utf-8", "caf\xE9 \xFF\xFE/x"},
        {"loop", "loop"},
    };
    for (const auto& l : links) {
        SCOPED_TRACE(l.name);
        ASSERT_EQ(symlink(l.text.c_str(), m_drive.Host(std::string("links/") + l.name).c_str()), 0);
        const std::u16string source = u"T:\\links\\" + W(l.name);
        const std::u16string copy = u"T:\\out\\" + W(l.name);
        Progress p;
        ASSERT_TRUE(CopyFileExW(source.c_str(), copy.c_str(), &Record, &p, nullptr, COPY_FILE_COPY_SYMLINK))
            << GetLastError();
        char text[512];
        const ssize_t n = readlink(m_drive.Host(std::string("out/") + l.name).c_str(), text, sizeof text);
        ASSERT_GE(n, 0);
        EXPECT_EQ(std::string(text, static_cast<size_t>(n)), l.text);
        // Copying a link reports the stream switch and one chunk, with a total of 0 bytes.
        ASSERT_EQ(p.calls.size(), 2u);
        EXPECT_EQ(p.calls[0].reason, CALLBACK_STREAM_SWITCH);
        EXPECT_EQ(p.calls[1].total, 0);
        // Onto what is there: kept when asked, else replaced.
        EXPECT_FALSE(CopyFileExW(source.c_str(), copy.c_str(), nullptr, nullptr, nullptr,
                                 COPY_FILE_COPY_SYMLINK | COPY_FILE_FAIL_IF_EXISTS));
        EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
        EXPECT_TRUE(CopyFileExW(source.c_str(), copy.c_str(), nullptr, nullptr, nullptr, COPY_FILE_COPY_SYMLINK));
    }
    // A link copied over a file replaces the file, not what the file is.
    m_drive.Write("out/plain", "a file");
    // to file points at data/file.txt. Copying it over out/plain must turn plain into a link. The
    // target file must still read "target", so nothing was written through the new link.
    ASSERT_TRUE(
        CopyFileExW(u"T:\\links\\to file", u"T:\\out\\plain", nullptr, nullptr, nullptr, COPY_FILE_COPY_SYMLINK));
    struct stat st {};
    ASSERT_EQ(lstat(m_drive.Host("out/plain").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(m_drive.Read("data/file.txt"), "target");

    // A destination taken as missing that is there after all ends as a copy onto an existing file does.
    platform::fs::CopyExtras missing;
    // The destination is taken as missing while out/there actually exists. With FAIL_IF_EXISTS the
    // copy must refuse and leave the file; without it, the link replaces the file.
    missing.destinationMissing = true;
    m_drive.Write("out/there", "a file");
    EXPECT_FALSE(platform::fs::CopyFileWithExtras(u"T:\\links\\to file", u"T:\\out\\there", nullptr, nullptr, nullptr,
                                                  COPY_FILE_COPY_SYMLINK | COPY_FILE_FAIL_IF_EXISTS, missing));
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
    EXPECT_EQ(m_drive.Read("out/there"), "a file");
    ASSERT_TRUE(platform::fs::CopyFileWithExtras(u"T:\\links\\to file", u"T:\\out\\there", nullptr, nullptr, nullptr,
                                                 COPY_FILE_COPY_SYMLINK, missing));
    ASSERT_EQ(lstat(m_drive.Host("out/there").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));

    // Without the flag the link is followed.
    ASSERT_TRUE(CopyFileExW(u"T:\\links\\to file", u"T:\\out\\followed", nullptr, nullptr, nullptr, 0));
    ASSERT_EQ(lstat(m_drive.Host("out/followed").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(m_drive.Read("out/followed"), "target");
    // Without COPY_FILE_COPY_SYMLINK, a dangling link is followed to nothing and fails as a
    // missing source.
    EXPECT_FALSE(CopyFileExW(u"T:\\links\\dangling", u"T:\\out\\d2", nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    // A share does not take links.
    ASSERT_TRUE(platform::fs::SetShare(u"server", u"share", m_drive.Host("out")));
    EXPECT_FALSE(CopyFileExW(u"T:\\links\\to file", u"\\\\server\\share\\link", nullptr, nullptr, nullptr,
                             COPY_FILE_COPY_SYMLINK));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    // The listing holds only the successful copies; neither d2 nor link may exist.
    std::vector<std::string> expected = {"absolute", "dangling", "followed", "loop",     "not utf-8",
                                         "plain",    "there",    "to file",  "to folder"};
    EXPECT_EQ(m_drive.Names("out"), expected) << "a temporary link was left behind";
}

TEST_F(CopyTest, ErrorsOfSourceAndDestination) {
    m_drive.Write("a.txt", "new");
    m_drive.Write("b.txt", "old");
    // COPY_FILE_FAIL_IF_EXISTS keeps b.txt. CopyFileW with FALSE then replaces it.
    EXPECT_FALSE(CopyFileExW(u"T:\\a.txt", u"T:\\b.txt", nullptr, nullptr, nullptr, COPY_FILE_FAIL_IF_EXISTS));
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
    EXPECT_EQ(m_drive.Read("b.txt"), "old");
    EXPECT_TRUE(CopyFileW(u"T:\\a.txt", u"T:\\b.txt", FALSE));
    EXPECT_EQ(m_drive.Read("b.txt"), "new");

    EXPECT_FALSE(CopyFileW(u"T:\\missing", u"T:\\x", FALSE));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(CopyFileW(u"T:\\a.txt", u"T:\\nodir\\x", FALSE));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    // Copying a file onto itself fails with a sharing violation and must leave its content intact.
    EXPECT_FALSE(CopyFileW(u"T:\\a.txt", u"T:\\a.txt", FALSE));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(m_drive.Read("a.txt"), "new");

    ASSERT_TRUE(SetFileAttributesW(u"T:\\b.txt", FILE_ATTRIBUTE_READONLY));
    EXPECT_FALSE(CopyFileW(u"T:\\a.txt", u"T:\\b.txt", FALSE));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

    // A destination another opener holds is not pulled away from under it.
    m_drive.Write("c.txt", "held");
    // The handle shares reading and writing but not deletion. The copy must fail while the handle
    // is open, and c.txt must keep its content.
    HANDLE h =
        CreateFileW(u"T:\\c.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_FALSE(CopyFileW(u"T:\\a.txt", u"T:\\c.txt", FALSE));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    CloseHandle(h);
    EXPECT_EQ(m_drive.Read("c.txt"), "held");
}

// A source that exists as written is opened without a look-up first; every spelling must end the same way.
TEST_F(CopyTest, SourceSpellingsAndTheirErrors) {
    m_drive.Write("a.txt", "data");
    ASSERT_EQ(mkdir(m_drive.Host("dir").c_str(), 0777), 0);
    struct Case {
        const char16_t* source;
        const char16_t* destination;
        DWORD error; // ERROR_SUCCESS when the copy succeeds
    };
    const Case cases[] = {
        {u"T:\\a.txt", u"T:\\copy1.txt", ERROR_SUCCESS},
        {u"T:\\A.TXT", u"T:\\copy2.txt", ERROR_SUCCESS},
        {u"T:\\dir", u"T:\\copy3.txt", ERROR_ACCESS_DENIED},
        {u"T:\\DIR", u"T:\\copy4.txt", ERROR_ACCESS_DENIED},
        {u"T:\\a.txt\\x", u"T:\\copy5.txt", ERROR_PATH_NOT_FOUND},
        {u"T:\\a.txt", u"Q:\\copy6.txt", ERROR_PATH_NOT_FOUND},
        {u"T:\\a.txt", u"T:\\nodir\\copy7.txt", ERROR_PATH_NOT_FOUND},
    };
    for (const Case& c : cases) {
        // The case index, taken from the pointer difference, labels failures.
        SCOPED_TRACE(static_cast<int>(&c - cases));
        // Each call starts from a stale error value, so a success must set ERROR_SUCCESS
        // explicitly.
        SetLastError(12345);
        EXPECT_EQ(CopyFileW(c.source, c.destination, TRUE) != FALSE, c.error == ERROR_SUCCESS);
        EXPECT_EQ(GetLastError(), c.error);
    }
    EXPECT_EQ(m_drive.Read("copy1.txt"), "data");
    EXPECT_EQ(m_drive.Read("copy2.txt"), "data");
    EXPECT_FALSE(m_drive.Exists("copy3.txt") || m_drive.Exists("copy4.txt") || m_drive.Exists("copy5.txt"));
    // The failed copies left the source free to be opened without sharing.
    HANDLE h = CreateFileW(u"T:\\a.txt", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
}

TEST_F(CopyTest, CopiesTimesAndAttributes) {
    m_drive.Write("src.txt", "data");
    ASSERT_TRUE(SetFileAttributesW(u"T:\\src.txt", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY));
    HANDLE h = CreateFileW(u"T:\\src.txt", FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    const FILETIME written = platform::clock::ToFileTime(126'000'000'123'456'700LL);
    ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &written));
    CloseHandle(h);

    ASSERT_TRUE(CopyFileW(u"T:\\src.txt", u"T:\\dst.txt", TRUE));
    // The copy takes the source's HIDDEN and READONLY bits, with ARCHIVE added.
    EXPECT_EQ(GetFileAttributesW(u"T:\\dst.txt"),
              FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);
    WIN32_FILE_ATTRIBUTE_DATA data;
    ASSERT_TRUE(GetFileAttributesExW(u"T:\\dst.txt", GetFileExInfoStandard, &data));
    EXPECT_EQ(platform::clock::FromFileTime(data.ftLastWriteTime), platform::clock::FromFileTime(written));
    EXPECT_EQ(data.nFileSizeLow, 4u);
}

TEST_F(CopyTest, ExtrasStampTheCopysTimesAndMarkTheSourceOnlyWhenTheCopyIsMade) {
    const FILETIME creation = platform::clock::ToFileTime(125'000'000'000'000'100LL);
    const FILETIME access = platform::clock::ToFileTime(126'000'000'000'000'200LL);
    const FILETIME write = platform::clock::ToFileTime(126'500'000'000'000'300LL);
    // All three times are set and clearSourceArchive is on. The loop checks that the source loses
    // ARCHIVE only after a copy that succeeded.
    platform::fs::CopyExtras extras;
    extras.creation = &creation;
    extras.lastAccess = &access;
    extras.lastWrite = &write;
    extras.clearSourceArchive = true;
    struct Case {
        DWORD sourceBits; // besides ARCHIVE
        const char16_t* name;
    };
    for (const Case& c : {Case{0, u"plain.txt"}, Case{FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY, u"ro.txt"},
                          Case{FILE_ATTRIBUTE_SYSTEM, u"sys.txt"}}) {
        SCOPED_TRACE(platform::Utf16ToUtf8(c.name));
        const std::u16string source = u"T:\\" + std::u16string(c.name);
        const std::u16string copy = source + u".copy";
        m_drive.Write(platform::Utf16ToUtf8(c.name), "data");
        // Every source starts with ARCHIVE set besides its own bits.
        ASSERT_TRUE(SetFileAttributesW(source.c_str(), c.sourceBits | FILE_ATTRIBUTE_ARCHIVE));

        // A copy refused because the destination exists marks nothing.
        m_drive.Write(platform::Utf16ToUtf8(c.name) + ".copy", "old");
        // The destination exists and FAIL_IF_EXISTS is given, so the copy fails and the source's
        // ARCHIVE bit must remain.
        EXPECT_FALSE(platform::fs::CopyFileWithExtras(source.c_str(), copy.c_str(), nullptr, nullptr, nullptr,
                                                      COPY_FILE_FAIL_IF_EXISTS, extras));
        EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
        EXPECT_TRUE(GetFileAttributesW(source.c_str()) & FILE_ATTRIBUTE_ARCHIVE);

        ASSERT_TRUE(platform::fs::CopyFileWithExtras(source.c_str(), copy.c_str(), nullptr, nullptr, nullptr, 0, extras));
        // Once ARCHIVE is cleared, a source with no other bits reads as FILE_ATTRIBUTE_NORMAL, as
        // GetFileAttributesW reports it.
        EXPECT_EQ(GetFileAttributesW(source.c_str()), c.sourceBits ? c.sourceBits : FILE_ATTRIBUTE_NORMAL);
        EXPECT_EQ(GetFileAttributesW(copy.c_str()), c.sourceBits | FILE_ATTRIBUTE_ARCHIVE);
        WIN32_FILE_ATTRIBUTE_DATA data;
        ASSERT_TRUE(GetFileAttributesExW(copy.c_str(), GetFileExInfoStandard, &data));
        EXPECT_EQ(platform::clock::FromFileTime(data.ftCreationTime), platform::clock::FromFileTime(creation));
        EXPECT_EQ(platform::clock::FromFileTime(data.ftLastAccessTime), platform::clock::FromFileTime(access));
        EXPECT_EQ(platform::clock::FromFileTime(data.ftLastWriteTime), platform::clock::FromFileTime(write));
        // (Read last: reading moves the access time.)
        EXPECT_EQ(m_drive.Read(platform::Utf16ToUtf8(c.name) + ".copy"), "data");
    }

    // The source's own times, as the source reads: a creation time the record keeps, a write time finer than
    // FILETIME's.
    m_drive.Write("timed.txt", "t");
    {
        HANDLE h = CreateFileW(u"T:\\timed.txt", FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        ASSERT_TRUE(SetFileTime(h, &creation, nullptr, nullptr));
        CloseHandle(h);
        // Leaves the access time alone (UTIME_OMIT) and sets a write time with nanosecond digits
        // that FILETIME cannot hold.
        struct timespec fine[2] = {{0, UTIME_OMIT}, {1'700'000'000, 123'456'789}};
        ASSERT_EQ(utimensat(AT_FDCWD, m_drive.Host("timed.txt").c_str(), fine, 0), 0);
    }
    WIN32_FILE_ATTRIBUTE_DATA timed;
    ASSERT_TRUE(GetFileAttributesExW(u"T:\\timed.txt", GetFileExInfoStandard, &timed));
    platform::fs::CopyExtras own;
    own.sourceTimes = true;
    ASSERT_TRUE(platform::fs::CopyFileWithExtras(u"T:\\timed.txt", u"T:\\timed2.txt", nullptr, nullptr, nullptr, 0,
                                                 own));
    WIN32_FILE_ATTRIBUTE_DATA copiedTimes;
    ASSERT_TRUE(GetFileAttributesExW(u"T:\\timed2.txt", GetFileExInfoStandard, &copiedTimes));
    EXPECT_EQ(platform::clock::FromFileTime(copiedTimes.ftCreationTime), platform::clock::FromFileTime(creation));
    EXPECT_EQ(platform::clock::FromFileTime(copiedTimes.ftLastWriteTime),
              platform::clock::FromFileTime(timed.ftLastWriteTime));
    struct stat copiedStat;
    ASSERT_EQ(stat(m_drive.Host("timed2.txt").c_str(), &copiedStat), 0);
    // FILETIME counts 100 ns units, so 123'456'789 ns comes out as 123'456'700. sourceTimes copies
    // the time as FILETIME gives it, not the host's exact value.
    EXPECT_EQ(copiedStat.st_mtim.tv_nsec, 123'456'700) << "the write time passes through FILETIME";

    // Omitted times leave the copy its own: the source's write time.
    m_drive.Write("own.txt", "x");
    WIN32_FILE_ATTRIBUTE_DATA before;
    ASSERT_TRUE(GetFileAttributesExW(u"T:\\own.txt", GetFileExInfoStandard, &before));
    // A zero FILETIME counts as omitted, so the copy keeps its own write time, which is the
    // source's.
    const FILETIME zero{};
    platform::fs::CopyExtras omitted;
    omitted.lastWrite = &zero;
    ASSERT_TRUE(platform::fs::CopyFileWithExtras(u"T:\\own.txt", u"T:\\own2.txt", nullptr, nullptr, nullptr, 0,
                                                 omitted));
    WIN32_FILE_ATTRIBUTE_DATA after;
    ASSERT_TRUE(GetFileAttributesExW(u"T:\\own2.txt", GetFileExInfoStandard, &after));
    EXPECT_EQ(platform::clock::FromFileTime(after.ftLastWriteTime), platform::clock::FromFileTime(before.ftLastWriteTime));
    // clearSourceArchive is off here, so the source keeps its ARCHIVE bit.
    EXPECT_TRUE(GetFileAttributesW(u"T:\\own.txt") & FILE_ATTRIBUTE_ARCHIVE);
}

TEST_F(CopyTest, ADestinationTakenAsMissingThatIsThereAfterAllIsTreatedAsAnyExistingOne) {
    platform::fs::CopyExtras extras;
    // The hint is set for every copy in this test, including those whose destination exists.
    extras.destinationMissing = true;
    m_drive.Write("src.txt", "new");

    // Missing indeed: the copy is made.
    ASSERT_TRUE(platform::fs::CopyFileWithExtras(u"T:\\src.txt", u"T:\\fresh.txt", nullptr, nullptr, nullptr,
                                                 COPY_FILE_FAIL_IF_EXISTS, extras));
    EXPECT_EQ(m_drive.Read("fresh.txt"), "new");

    // There after all: kept when the caller asked for that, or when it is read-only; else replaced.
    m_drive.Write("kept.txt", "old");
    EXPECT_FALSE(platform::fs::CopyFileWithExtras(u"T:\\src.txt", u"T:\\kept.txt", nullptr, nullptr, nullptr,
                                                  COPY_FILE_FAIL_IF_EXISTS, extras));
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
    EXPECT_EQ(m_drive.Read("kept.txt"), "old");
    m_drive.Write("ro.txt", "old");
    ASSERT_TRUE(SetFileAttributesW(u"T:\\ro.txt", FILE_ATTRIBUTE_READONLY));
    // A read-only destination is refused with ERROR_ACCESS_DENIED even when taken as missing.
    EXPECT_FALSE(platform::fs::CopyFileWithExtras(u"T:\\src.txt", u"T:\\ro.txt", nullptr, nullptr, nullptr, 0, extras));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(m_drive.Read("ro.txt"), "old");
    m_drive.Write("replaced.txt", "old");
    ASSERT_TRUE(platform::fs::CopyFileWithExtras(u"T:\\src.txt", u"T:\\replaced.txt", nullptr, nullptr, nullptr, 0,
                                                 extras));
    EXPECT_EQ(m_drive.Read("replaced.txt"), "new");

    // A folder that is not there fails as the copy does without the hint.
    EXPECT_FALSE(platform::fs::CopyFileWithExtras(u"T:\\src.txt", u"T:\\nowhere\\x.txt", nullptr, nullptr, nullptr,
                                                  0, extras));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    // Five names remain: src, fresh, kept, ro and replaced.
    EXPECT_EQ(m_drive.Names().size(), 5u) << "a temporary copy was left behind";
}

} // namespace

namespace {

TEST_F(CopyTest, CopyKeepsTheSourcesModeBitsWhateverTheUmask) {
    const mode_t modes[] = {0600, 0644, 0666, 0640, 0444, 0755};
    for (mode_t mode : modes) {
        SCOPED_TRACE(mode);
        m_drive.Write("m.txt", "mode");
        ASSERT_EQ(chmod(m_drive.Host("m.txt").c_str(), mode), 0);
        // failIfExists is TRUE, so m2.txt must be removed at the end of each round.
        ASSERT_TRUE(CopyFileW(u"T:\\m.txt", u"T:\\m2.txt", TRUE));
        struct stat st;
        ASSERT_EQ(stat(m_drive.Host("m2.txt").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, mode);
        EXPECT_EQ(m_drive.Read("m2.txt"), "mode");
        // Both files are reset to 0600 so the next round can rewrite m.txt and remove m2.txt even
        // after a read-only mode such as 0444.
        ASSERT_EQ(chmod(m_drive.Host("m2.txt").c_str(), 0600), 0);
        ASSERT_EQ(unlink(m_drive.Host("m2.txt").c_str()), 0);
        ASSERT_EQ(chmod(m_drive.Host("m.txt").c_str(), 0600), 0);
    }
    EXPECT_EQ(m_drive.Names().size(), 1u) << "a temporary copy was left behind";
}

TEST_F(CopyTest, ASourceAnotherProcessDeniesReadingIsNotCopied) {
    m_drive.Write("locked.txt", "secret");
    // Another process holds locked.txt for reading with share mode 0. Status "ok" confirms that it
    // opened the file.
    Holder holder(u"T:\\locked.txt", GENERIC_READ, 0);
    ASSERT_EQ(holder.Status(), "ok");
    EXPECT_FALSE(CopyFileW(u"T:\\locked.txt", u"T:\\copy.txt", FALSE));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_FALSE(m_drive.Exists("copy.txt"));
    EXPECT_EQ(m_drive.Names().size(), 1u) << "a temporary copy was left behind";
}

// Runs only as the child of the next test: copies onto an existing file and, after the first chunk, waits in
// its progress routine to be killed.
DWORD ReportAndWait(LARGE_INTEGER, LARGE_INTEGER, LARGE_INTEGER, LARGE_INTEGER, DWORD, DWORD reason, HANDLE, HANDLE,
                    LPVOID) {
    // At the first chunk the child tells the parent it is copying, then blocks until the parent
    // acts. If it is ever let go, it cancels the copy.
    if (reason == CALLBACK_CHUNK_FINISHED) {
        testsupport::ReportToParent("copying");
        testsupport::WaitForParent();
        return PROGRESS_CANCEL;
    }
    return PROGRESS_CONTINUE;
}

TEST(CopyChild, DISABLED_CopiesUntilKilled) {
    // The DISABLED_ prefix keeps this test out of normal runs. The variable check makes any other
    // start fail, since the test only makes sense when the parent launches it.
    if (!std::getenv("COPY_CHILD"))
        FAIL() << "runs only as the child of ACopyKilledWhileReplacingAFileLeavesNoTemporary";
    CopyFileExW(u"T:\\big.bin", u"T:\\dest.bin", &ReportAndWait, nullptr, nullptr, 0);
}

TEST_F(CopyTest, ACopyKilledWhileReplacingAFileLeavesNoTemporary) {
    const std::string content = Pattern(9 * 1024 * 1024);
    m_drive.Write("big.bin", content);
    m_drive.Write("dest.bin", "the old destination");
    // The child replaces dest.bin with big.bin and is killed mid-copy. dest.bin must keep its old
    // content, and the folder must hold only big.bin and dest.bin.
    testsupport::ChildTest child("CopyChild.DISABLED_CopiesUntilKilled", {{"COPY_CHILD", "1"}});
    ASSERT_EQ(child.ReadLine(), "copying");
    const int status = child.Kill();
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(m_drive.Read("dest.bin"), "the old destination");
    EXPECT_EQ(m_drive.Names().size(), 2u) << "a temporary copy was left behind";

    // Later copies into the folder leave nothing either.
    ASSERT_TRUE(CopyFileW(u"T:\\big.bin", u"T:\\dest.bin", FALSE));
    EXPECT_EQ(m_drive.Read("dest.bin"), content);
    EXPECT_EQ(m_drive.Names().size(), 2u) << "a temporary copy was left behind";
}

} // namespace
