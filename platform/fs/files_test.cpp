/*
 * Tests a layer that offers Win32-style file calls over POSIX host folders mapped to drive letters
 * such as T:. The calls covered are CreateFileW, reads and seeks, share modes, attributes and
 * times, moves, links, special files, temporary names and overlapped I/O. Each test makes the
 * Win32 call through a drive path, then checks the result, GetLastError and the host-side state.
 * The host side is read through the fixture's m_drive helpers (Write, Read, Exists, Host) or
 * through plain POSIX calls. The umask, the layer clock and the attribute store choice are set
 * back by the tests that change them.
 */
#include "platform/fs/files.h"

#include "platform/base/clock.h"
#include "platform/base/errors.h"
#include "platform/base/handle.h"
#include "platform/base/strings.h"
#include "platform/base/sync.h"
#include "platform/base/unique_handle.h"
#include "platform/fs/attributes.h"
#include "platform/fs/copy.h"
#include "platform/fs/fs_test_support.h"

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace fstest;

namespace {

// Fixture for every test here; m_drive and m_machine are not declared in it, so they come from
// FsTest.
class FilesTest : public FsTest {
protected:
    // Calls CreateFileW with no security attributes and no template. The defaults open only an
    // existing entry with normal attributes, so most tests pass just the path, access and share
    // mode. On failure it returns INVALID_HANDLE_VALUE with the last error set by the call.
    HANDLE Open(const char16_t* path, DWORD access, DWORD share, DWORD disposition = OPEN_EXISTING,
                DWORD flags = FILE_ATTRIBUTE_NORMAL) {
        return CreateFileW(path, access, share, nullptr, disposition, flags, nullptr);
    }
};

TEST_F(FilesTest, CreateDispositions) {
    // One row per disposition, run once with the name absent and once with "f.txt" present. The
    // open always uses the spelling "F.txt", so the rows with the file present also test
    // case-insensitive matching.
    struct Case {
        DWORD disposition;
        bool exists;
        bool succeeds;
        DWORD error; // last error after the call
        // nullptr means that afterwards no file may exist under either spelling.
        const char* contentAfter;
        // The name exists only in another case: a call that makes a name makes "F.txt" beside "f.txt".
        bool beside = false;
    };
    // With "f.txt" present, both create dispositions succeed and make a new "F.txt" beside the old
    // file, which keeps "old". The opening dispositions find "f.txt" through the other case.
    // OPEN_ALWAYS on an existing file is the only success that leaves ERROR_ALREADY_EXISTS.
    const Case cases[] = {
        {CREATE_NEW, false, true, ERROR_SUCCESS, ""},
        {CREATE_NEW, true, true, ERROR_SUCCESS, "", true},
        {CREATE_ALWAYS, false, true, ERROR_SUCCESS, ""},
        {CREATE_ALWAYS, true, true, ERROR_SUCCESS, "", true},
        {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
        {OPEN_EXISTING, true, true, ERROR_SUCCESS, "old"},
        {OPEN_ALWAYS, false, true, ERROR_SUCCESS, ""},
        {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old"},
        {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
        {TRUNCATE_EXISTING, true, true, ERROR_SUCCESS, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "disposition " << c.disposition << " exists " << c.exists);
        // Each row starts with no "f.txt". The previous row removed "F.txt" at its end, so neither
        // spelling exists here.
        unlink(m_drive.Host("f.txt").c_str());
        if (c.exists)
            m_drive.Write("f.txt", "old");
        // A nonzero value, so a row expecting ERROR_SUCCESS proves that the open itself reset the
        // last error when it succeeded.
        SetLastError(12345);
        HANDLE h = Open(u"T:\\F.txt", GENERIC_READ | GENERIC_WRITE, 0, c.disposition);
        EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.succeeds);
        EXPECT_EQ(GetLastError(), c.error);
        if (h != INVALID_HANDLE_VALUE) {
            EXPECT_TRUE(CloseHandle(h));
        }
        // Rows that create beside check both files: the new spelling with its expected content,
        // and the lowercase original still holding "old".
        if (c.beside) {
            EXPECT_EQ(m_drive.Read("F.txt"), c.contentAfter);
            EXPECT_EQ(m_drive.Read("f.txt"), "old");
        } else if (c.contentAfter) {
            // A file that existed was found under its lowercase name. A file made by the open got
            // the spelling passed to CreateFileW, "F.txt".
            EXPECT_EQ(m_drive.Read(c.exists ? "f.txt" : "F.txt"), c.contentAfter);
        } else {
            // A failed open must not have created anything under either spelling.
            EXPECT_FALSE(m_drive.Exists("F.txt") || m_drive.Exists("f.txt"));
        }
        // Removes whatever a create made under the new spelling, whether or not this row made one,
        // so the next row starts clean.
        unlink(m_drive.Host("F.txt").c_str());
    }
    // A missing parent folder is reported as ERROR_PATH_NOT_FOUND, not ERROR_FILE_NOT_FOUND, even
    // for a create.
    EXPECT_EQ(Open(u"T:\\none\\f.txt", GENERIC_WRITE, 0, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST_F(FilesTest, FoldersOpenOnlyWithBackupSemantics) {
    ASSERT_EQ(mkdir(m_drive.Host("dir").c_str(), 0777), 0);
    // Without FILE_FLAG_BACKUP_SEMANTICS a folder is refused with ERROR_ACCESS_DENIED, even for
    // plain read access.
    EXPECT_EQ(Open(u"T:\\dir", GENERIC_READ, FILE_SHARE_READ), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // With the flag, the folder opens even for writing, and its handle carries creation and write
    // times.
    HANDLE h = Open(u"T:\\dir", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // Two distinct clock values. Each must come back unchanged through SetFileTime and
    // GetFileTime, compared on the clock's scale via FromFileTime. The null arguments leave the
    // access time alone.
    const FILETIME created = platform::clock::ToFileTime(126'000'000'000'000'000LL);
    const FILETIME written = platform::clock::ToFileTime(127'000'000'000'000'000LL);
    EXPECT_TRUE(SetFileTime(h, &created, nullptr, &written));
    FILETIME c, w;
    EXPECT_TRUE(GetFileTime(h, &c, nullptr, &w));
    EXPECT_EQ(platform::clock::FromFileTime(c), platform::clock::FromFileTime(created));
    EXPECT_EQ(platform::clock::FromFileTime(w), platform::clock::FromFileTime(written));
    DWORD n;
    char byte;
    // A folder handle has no data, so reading even one byte fails.
    EXPECT_FALSE(ReadFile(h, &byte, 1, &n, nullptr));
    EXPECT_TRUE(CloseHandle(h));
}

// A name written in its exact case is looked at once, and that look serves the open and the attribute query;
// the same name in another case goes through the case-insensitive lookup. Both must tell the same story for
// every kind of entry.
TEST_F(FilesTest, ExactAndOtherCaseNamesOpenAndReadAlike) {
    m_drive.Write("plain.txt", "12345");
    m_drive.Write("locked.txt", "abc");
    // Mode 0444 removes every write bit, so an open for writing must be refused while an open for
    // reading still works.
    ASSERT_EQ(chmod(m_drive.Host("locked.txt").c_str(), 0444), 0);
    ASSERT_EQ(mkdir(m_drive.Host("folder").c_str(), 0777), 0);
    // link.txt points to plain.txt and so shows its size of 5. dangling.txt points to a name that
    // is never made.
    ASSERT_EQ(symlink(m_drive.Host("plain.txt").c_str(), m_drive.Host("link.txt").c_str()), 0);
    ASSERT_EQ(symlink(m_drive.Host("gone.txt").c_str(), m_drive.Host("dangling.txt").c_str()), 0);
    // attributesRead says whether GetFileAttributesExW finds the name at all. size is the expected
    // nFileSizeLow.
    struct Case {
        const char* name;
        DWORD access;
        DWORD flags;
        bool opens;
        DWORD openError;
        bool attributesRead;
        DWORD size;
    };
    // The dangling link cannot be opened (ERROR_FILE_NOT_FOUND), yet its attributes are read from
    // the link itself. Only missing.txt has no attributes at all.
    const Case cases[] = {
        {"plain.txt", GENERIC_READ | GENERIC_WRITE, 0, true, ERROR_SUCCESS, true, 5},
        {"locked.txt", GENERIC_READ | GENERIC_WRITE, 0, false, ERROR_ACCESS_DENIED, true, 3},
        {"locked.txt", GENERIC_READ, 0, true, ERROR_SUCCESS, true, 3},
        {"folder", GENERIC_READ, 0, false, ERROR_ACCESS_DENIED, true, 0},
        {"folder", GENERIC_READ | GENERIC_WRITE, FILE_FLAG_BACKUP_SEMANTICS, true, ERROR_SUCCESS, true, 0},
        {"link.txt", GENERIC_READ | GENERIC_WRITE, 0, true, ERROR_SUCCESS, true, 5},
        {"dangling.txt", GENERIC_READ, 0, false, ERROR_FILE_NOT_FOUND, true, 0},
        {"missing.txt", GENERIC_READ, 0, false, ERROR_FILE_NOT_FOUND, false, 0},
    };
    for (const Case& c : cases) {
        // Builds the upper-case spelling, so "locked.txt" becomes "LOCKED.TXT". The cast through
        // unsigned char keeps toupper defined for any byte.
        std::string upper = c.name;
        for (char& ch : upper)
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        // Holds the exact spelling's data so the other spelling can be compared with it. The exact
        // spelling always runs first in the inner loop.
        std::optional<WIN32_FILE_ATTRIBUTE_DATA> first;
        for (const std::string& spelling : {std::string(c.name), upper}) {
            SCOPED_TRACE(spelling);
            const std::u16string path = u"T:\\" + W(spelling);
            // Both spellings use the same access and flags, so they must give the same open result
            // and the same last error.
            HANDLE h = Open(path.c_str(), c.access, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, c.flags);
            EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens);
            EXPECT_EQ(GetLastError(), c.openError);
            if (h != INVALID_HANDLE_VALUE) {
                EXPECT_TRUE(CloseHandle(h));
            }
            WIN32_FILE_ATTRIBUTE_DATA data{};
            EXPECT_EQ(GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) != FALSE, c.attributesRead);
            if (!c.attributesRead)
                continue;
            EXPECT_EQ(data.nFileSizeLow, c.size);
            // The plain attribute query must agree with the extended one for either spelling.
            EXPECT_EQ(GetFileAttributesW(path.c_str()), data.dwFileAttributes);
            if (!first) {
                first = data;
                continue;
            }
            // Both spellings name the same entry, so the attributes and both times must match what
            // the exact spelling returned.
            EXPECT_EQ(data.dwFileAttributes, first->dwFileAttributes);
            EXPECT_EQ(platform::clock::FromFileTime(data.ftCreationTime),
                      platform::clock::FromFileTime(first->ftCreationTime));
            EXPECT_EQ(platform::clock::FromFileTime(data.ftLastWriteTime),
                      platform::clock::FromFileTime(first->ftLastWriteTime));
        }
    }
    // OPEN_ALWAYS in either spelling finds the existing plain.txt and reports it through
    // ERROR_ALREADY_EXISTS. It keeps the content, which is read back after the loop.
    for (const char16_t* spelling : {u"T:\\plain.txt", u"T:\\PLAIN.TXT"}) {
        SetLastError(12345);
        HANDLE h = Open(spelling, GENERIC_READ | GENERIC_WRITE, 0, OPEN_ALWAYS);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
        // Held without sharing: neither spelling opens it again.
        EXPECT_EQ(Open(u"T:\\plain.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
        // "Plain.txt" is a third spelling. The exclusive hold belongs to the file, not to the name
        // it was opened by.
        EXPECT_EQ(Open(u"T:\\Plain.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
        EXPECT_TRUE(CloseHandle(h));
    }
    EXPECT_EQ(m_drive.Read("plain.txt"), "12345");
    // Through the plain query, the symlink reports the reparse-point bit and the 0444 file reports
    // read-only.
    EXPECT_NE(GetFileAttributesW(u"T:\\link.txt") & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
    EXPECT_NE(GetFileAttributesW(u"T:\\locked.txt") & FILE_ATTRIBUTE_READONLY, 0u);
    // Gives locked.txt its owner write bit back before the test ends.
    chmod(m_drive.Host("locked.txt").c_str(), 0644);
}

TEST_F(FilesTest, ReadWriteSeekAndSize) {
    HANDLE h = Open(u"T:\\data.bin", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    // Writes at the start of the new, empty file. n reports how many bytes were taken.
    EXPECT_TRUE(WriteFile(h, "hello world", 11, &n, nullptr));
    EXPECT_EQ(n, 11u);
    LARGE_INTEGER size;
    EXPECT_TRUE(GetFileSizeEx(h, &size));
    EXPECT_EQ(size.QuadPart, 11);
    LARGE_INTEGER to, pos;
    // Seeks to offset 6, so the read gets only the last five bytes of "hello world" even though
    // the buffer holds 16.
    to.QuadPart = 6;
    EXPECT_TRUE(SetFilePointerEx(h, to, &pos, FILE_BEGIN));
    char buf[16] = {};
    EXPECT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(std::string(buf, n), "world");
    EXPECT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr)); // at the end: success with nothing
    EXPECT_EQ(n, 0u);
    // From the current position of 11, a move of -100 would land before the start, so the call
    // fails.
    to.QuadPart = -100;
    EXPECT_FALSE(SetFilePointerEx(h, to, &pos, FILE_CURRENT));
    // SetFilePointer returns the new position of 5. Setting the end there cuts the file from 11
    // bytes to 5, leaving "hello".
    EXPECT_EQ(SetFilePointer(h, 5, nullptr, FILE_BEGIN), 5u);
    EXPECT_TRUE(SetEndOfFile(h));
    EXPECT_EQ(GetFileSize(h, nullptr), 5u);
    EXPECT_TRUE(FlushFileBuffers(h));
    EXPECT_EQ(GetFileType(h), FILE_TYPE_DISK);
    BY_HANDLE_FILE_INFORMATION info;
    EXPECT_TRUE(GetFileInformationByHandle(h, &info));
    EXPECT_EQ(info.nFileSizeLow, 5u);
    // A plain file made by CreateFileW has exactly one link.
    EXPECT_EQ(info.nNumberOfLinks, 1u);
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(m_drive.Read("data.bin"), "hello");

    // The first handle is closed, so these opens meet no share conflict. Each refuses the kind of
    // data access it was not opened for, with ERROR_ACCESS_DENIED.
    HANDLE readOnly = Open(u"T:\\data.bin", GENERIC_READ, FILE_SHARE_READ);
    EXPECT_FALSE(WriteFile(readOnly, "x", 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(CloseHandle(readOnly));
    HANDLE writeOnly = Open(u"T:\\data.bin", GENERIC_WRITE, 0);
    EXPECT_FALSE(ReadFile(writeOnly, buf, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(CloseHandle(writeOnly));
}

TEST_F(FilesTest, ShareModesBetweenOpensInOneProcess) {
    // Two opens of one file. secondOpens says whether the second is let in while the first is
    // still held.
    struct Case {
        DWORD access1, share1, access2, share2;
        bool secondOpens;
    };
    constexpr DWORD R = GENERIC_READ, Wr = GENERIC_WRITE, RW = GENERIC_READ | GENERIC_WRITE;
    constexpr DWORD SR = FILE_SHARE_READ, SW = FILE_SHARE_WRITE, SD = FILE_SHARE_DELETE;
    // Worked row, {R, SR | SW, RW, SR}: the second open writes, which the first shares, and it
    // shares reading, which is all the first does, so it opens.
    const Case cases[] = {
        {R, SR, R, SR, true},
        {R, SR, Wr, SR | SW, false}, // the first does not share writing
        {R, SR | SW, Wr, SR | SW, true},
        {Wr, SR | SW, R, SR, false},    // the second would deny the first's writing
        {R, 0, R, SR | SW | SD, false}, // exclusive
        {RW, SR | SW, R, SR | SW, true},
        {R, SR | SW, RW, SR, true},
        {FILE_READ_ATTRIBUTES, 0, R, 0, true}, // opens without data access take no part
        {R, 0, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, 0, true},
        {DELETE, SR | SW, R, SR | SW, false}, // the second does not share deleting
        {R, SR | SW, DELETE, SR | SW | SD, false},
    };
    m_drive.Write("shared.txt", "x");
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << std::hex << c.access1 << "/" << c.share1 << " then " << c.access2 << "/" << c.share2);
        HANDLE first = Open(u"T:\\shared.txt", c.access1, c.share1);
        ASSERT_NE(first, INVALID_HANDLE_VALUE);
        HANDLE second = Open(u"T:\\shared.txt", c.access2, c.share2);
        EXPECT_EQ(second != INVALID_HANDLE_VALUE, c.secondOpens);
        // Every refusal must be reported as a sharing violation, never as access denied.
        if (second == INVALID_HANDLE_VALUE) {
            EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
        } else {
            EXPECT_TRUE(CloseHandle(second));
        }
        EXPECT_TRUE(CloseHandle(first));
        // Closing gives the file back.
        HANDLE again = Open(u"T:\\shared.txt", c.access2, c.share2);
        EXPECT_NE(again, INVALID_HANDLE_VALUE);
        CloseHandle(again);
    }
}

// Every pair of accesses and share modes, against the rule itself: a second open needs the first to share what
// it does, and must share what the first does; opens without data access take no part.
TEST_F(FilesTest, ShareModesOfEveryPairFollowTheRule) {
    // FILE_READ_ATTRIBUTES is the only entry without data access. The others combine reading,
    // writing and deleting.
    const DWORD accesses[] = {FILE_READ_ATTRIBUTES,
                              GENERIC_READ,
                              GENERIC_WRITE,
                              GENERIC_READ | GENERIC_WRITE,
                              DELETE,
                              GENERIC_READ | DELETE,
                              GENERIC_READ | GENERIC_WRITE | DELETE};
    struct Uses {
        bool read, write, del;
    };
    // Maps an access mask to the three uses the share rule cares about. Only the GENERIC_READ,
    // GENERIC_WRITE and DELETE bits count, so FILE_READ_ATTRIBUTES yields no use.
    auto uses = [](DWORD access) {
        return Uses{(access & GENERIC_READ) != 0, (access & GENERIC_WRITE) != 0, (access & DELETE) != 0};
    };
    // True when the share mode allows every use in u. For example, reading plus deleting needs
    // both FILE_SHARE_READ and FILE_SHARE_DELETE in share.
    auto permits = [](const Uses& u, DWORD share) {
        return (!u.read || (share & FILE_SHARE_READ)) && (!u.write || (share & FILE_SHARE_WRITE)) &&
               (!u.del || (share & FILE_SHARE_DELETE));
    };
    m_drive.Write("pairs.txt", "x");
    for (DWORD access1 : accesses) {
        // Share values 0 to 7 are every combination of the three share flags. With seven accesses
        // that gives 56 first opens, each tried against 56 second opens: 3136 pairs.
        for (DWORD share1 = 0; share1 < 8; ++share1) {
            // Every second open is closed before the next one, so the first open is alone on the
            // file and must always succeed.
            HANDLE first = Open(u"T:\\pairs.txt", access1, share1);
            ASSERT_NE(first, INVALID_HANDLE_VALUE);
            const Uses u1 = uses(access1);
            for (DWORD access2 : accesses) {
                for (DWORD share2 = 0; share2 < 8; ++share2) {
                    const Uses u2 = uses(access2);
                    const bool data1 = u1.read || u1.write || u1.del;
                    const bool data2 = u2.read || u2.write || u2.del;
                    // Worked case: a first GENERIC_READ with share 1 (FILE_SHARE_READ) against a
                    // second GENERIC_READ | DELETE with share 7. permits(u2, 1) fails on deleting,
                    // so refusal is expected.
                    const bool expected = !data1 || !data2 || (permits(u2, share1) && permits(u1, share2));
                    HANDLE second = Open(u"T:\\pairs.txt", access2, share2);
                    EXPECT_EQ(second != INVALID_HANDLE_VALUE, expected)
                        << std::hex << access1 << "/" << share1 << " then " << access2 << "/" << share2;
                    if (second != INVALID_HANDLE_VALUE)
                        CloseHandle(second);
                    else
                        EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
                }
            }
            // Closing the first frees the file for the next share mode.
            EXPECT_TRUE(CloseHandle(first));
        }
    }
}

// Two opens that refuse each other, made at the same moment from two threads: exactly one gets the file, every
// time.
TEST_F(FilesTest, ConflictingOpensAtTheSameMomentLetExactlyOneIn) {
    m_drive.Write("raced.txt", "x");
    struct Pair {
        DWORD access1, share1, access2, share2;
    };
    const Pair pairs[] = {
        {GENERIC_READ, 0, GENERIC_READ, 0},
        {GENERIC_READ, FILE_SHARE_READ, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE},
    };
    for (const Pair& pair : pairs) {
        // 200 rounds per pair, since a race that lets both opens in, or neither, may show up only
        // now and then.
        for (int round = 0; round < 200; ++round) {
            // Each side counts itself in and spins until both have, so the two opens start as
            // close together as the threads allow.
            std::atomic<int> ready{0};
            // Written by the other thread. The join before it is read orders that write before
            // this thread's read.
            HANDLE second = INVALID_HANDLE_VALUE;
            std::thread other([&] {
                ready.fetch_add(1);
                while (ready.load() < 2) {
                }
                second = Open(u"T:\\raced.txt", pair.access2, pair.share2);
            });
            ready.fetch_add(1);
            while (ready.load() < 2) {
            }
            HANDLE first = Open(u"T:\\raced.txt", pair.access1, pair.share1);
            other.join();
            // Both pairs conflict in whichever order the opens land, so exactly one handle is the
            // only correct outcome. In the second pair, for example, the reader does not share
            // writing and the writer needs it.
            ASSERT_EQ((first != INVALID_HANDLE_VALUE) + (second != INVALID_HANDLE_VALUE), 1)
                << "round " << round << ", " << std::hex << pair.access1 << "/" << pair.share1 << " and "
                << pair.access2 << "/" << pair.share2;
            // Closes the single winner, leaving the file free for the next round.
            CloseHandle(first != INVALID_HANDLE_VALUE ? first : second);
        }
    }
}

TEST_F(FilesTest, DeleteAndMoveRespectOpensThatDoNotShareDeleting) {
    m_drive.Write("held.txt", "x");
    // The file is held for reading without FILE_SHARE_DELETE, so both removing and renaming it are
    // refused.
    HANDLE h = Open(u"T:\\held.txt", GENERIC_READ, FILE_SHARE_READ);
    EXPECT_FALSE(DeleteFileW(u"T:\\held.txt"));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_FALSE(MoveFileW(u"T:\\held.txt", u"T:\\moved.txt"));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    CloseHandle(h);
    // With FILE_SHARE_DELETE the open handle no longer blocks: the file is moved and then deleted
    // while still open.
    h = Open(u"T:\\held.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE);
    EXPECT_TRUE(MoveFileW(u"T:\\held.txt", u"T:\\moved.txt"));
    EXPECT_TRUE(DeleteFileW(u"T:\\moved.txt"));
    CloseHandle(h);
    // After the last handle closes, nothing remains under the new name.
    EXPECT_FALSE(m_drive.Exists("moved.txt"));
}

TEST_F(FilesTest, ShareModesHoldAcrossProcesses) {
    m_drive.Write("locked.txt", "data");
    {
        // The holder keeps the file open exclusively in another process until the block ends. Its
        // Status reports how its own open went.
        Holder holder(u"T:\\locked.txt", GENERIC_READ, 0);
        ASSERT_EQ(holder.Status(), "ok");
        EXPECT_EQ(Open(u"T:\\locked.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
        // Copying has to read the source, so an exclusive holder stops the copy too, and no
        // partial copy is left behind.
        EXPECT_FALSE(CopyFileW(u"T:\\locked.txt", u"T:\\copy.txt", FALSE));
        EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
        EXPECT_FALSE(m_drive.Exists("copy.txt"));
        // Attribute-only opens are not stopped.
        HANDLE attributes = Open(u"T:\\locked.txt", FILE_READ_ATTRIBUTES, 0);
        EXPECT_NE(attributes, INVALID_HANDLE_VALUE);
        CloseHandle(attributes);
    }
    // Once the holder is gone, this process gets the same exclusive open.
    HANDLE h = Open(u"T:\\locked.txt", GENERIC_READ, 0);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    {
        // And the other way round: the second process is refused while this one holds the file.
        Holder holder(u"T:\\locked.txt", GENERIC_READ, FILE_SHARE_READ);
        // "error 32" is the holder's report of ERROR_SHARING_VIOLATION, whose Win32 value is 32.
        EXPECT_EQ(holder.Status(), "error 32");
    }
    CloseHandle(h);
}

TEST_F(FilesTest, ReadOnlyFilesRefuseWritingAndDeleting) {
    m_drive.Write("ro.txt", "keep");
    // Read-only is kept in the host mode. Setting it removes every write bit, which the stat check
    // reads, and the query then returns exactly FILE_ATTRIBUTE_READONLY, with no archive bit.
    ASSERT_TRUE(SetFileAttributesW(u"T:\\ro.txt", FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(GetFileAttributesW(u"T:\\ro.txt"), FILE_ATTRIBUTE_READONLY);
    struct stat st;
    ASSERT_EQ(stat(m_drive.Host("ro.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0222, 0u);
    EXPECT_EQ(Open(u"T:\\ro.txt", GENERIC_WRITE, 0), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // Deleting a read-only file is refused with access denied, and its content survives.
    EXPECT_FALSE(DeleteFileW(u"T:\\ro.txt"));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(m_drive.Read("ro.txt"), "keep");
    // Times can still be set through an attributes-only open, as Windows allows.
    HANDLE h = Open(u"T:\\ro.txt", FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    const FILETIME t = platform::clock::ToFileTime(125'000'000'000'000'000LL);
    EXPECT_TRUE(SetFileTime(h, &t, &t, &t));
    CloseHandle(h);
    // Clearing the attribute makes the file deletable. A second delete finds nothing. A missing
    // folder in the path gives ERROR_PATH_NOT_FOUND instead of ERROR_FILE_NOT_FOUND.
    ASSERT_TRUE(SetFileAttributesW(u"T:\\ro.txt", FILE_ATTRIBUTE_NORMAL));
    EXPECT_TRUE(DeleteFileW(u"T:\\ro.txt"));
    EXPECT_FALSE(DeleteFileW(u"T:\\ro.txt"));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(DeleteFileW(u"T:\\nodir\\ro.txt"));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

// Runs each attribute test twice, passing the bool to ForceAttributeStoreForTests, so both ways of
// keeping attributes must meet the same expectations.
class AttributesTest : public FilesTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        FilesTest::SetUp();
        platform::fs::detail::ForceAttributeStoreForTests(GetParam());
    }
    // Sets the choice back to false after every run, whichever value that run used.
    void TearDown() override { platform::fs::detail::ForceAttributeStoreForTests(false); }
};

TEST_P(AttributesTest, RoundTripOfBitsAndCreationTime) {
    HANDLE h = CreateFileW(u"T:\\new.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    // A newly made file reports only the archive bit, not FILE_ATTRIBUTE_NORMAL.
    EXPECT_EQ(GetFileAttributesW(u"T:\\new.txt"), FILE_ATTRIBUTE_ARCHIVE);

    const DWORD bits = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY;
    ASSERT_TRUE(SetFileAttributesW(u"T:\\new.txt", bits));
    // Read back through another spelling, drive letter included, so the bits belong to the file
    // rather than to the name used.
    EXPECT_EQ(GetFileAttributesW(u"t:\\NEW.txt"), bits);
    // NORMAL clears every bit, so the query then returns FILE_ATTRIBUTE_NORMAL itself.
    ASSERT_TRUE(SetFileAttributesW(u"T:\\new.txt", FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(GetFileAttributesW(u"T:\\new.txt"), FILE_ATTRIBUTE_NORMAL);

    // Writing sets the archive bit again, as Windows does for a changed file.
    h = CreateFileW(u"T:\\new.txt", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD n;
    ASSERT_TRUE(WriteFile(h, "more", 4, &n, nullptr));
    const FILETIME created = platform::clock::ToFileTime(120'000'000'000'000'000LL);
    const FILETIME written = platform::clock::ToFileTime(130'000'000'000'000'000LL);
    // Times are set through the same handle after the write. The later blocks show that the
    // archive bit comes from the write, not from the time change.
    EXPECT_TRUE(SetFileTime(h, &created, nullptr, &written));
    CloseHandle(h);
    EXPECT_EQ(GetFileAttributesW(u"T:\\new.txt"), FILE_ATTRIBUTE_ARCHIVE);

    WIN32_FILE_ATTRIBUTE_DATA data;
    ASSERT_TRUE(GetFileAttributesExW(u"T:\\new.txt", GetFileExInfoStandard, &data));
    EXPECT_EQ(platform::clock::FromFileTime(data.ftCreationTime), platform::clock::FromFileTime(created));
    EXPECT_EQ(platform::clock::FromFileTime(data.ftLastWriteTime), platform::clock::FromFileTime(written));
    // The file was empty, so the four bytes of "more" make its size 4.
    EXPECT_EQ(data.nFileSizeLow, 4u);

    // Setting only times leaves a cleared archive bit cleared.
    ASSERT_TRUE(SetFileAttributesW(u"T:\\new.txt", FILE_ATTRIBUTE_NORMAL));
    h = CreateFileW(u"T:\\new.txt", FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_TRUE(SetFileTime(h, nullptr, nullptr, &created));
    CloseHandle(h);
    EXPECT_EQ(GetFileAttributesW(u"T:\\new.txt"), FILE_ATTRIBUTE_NORMAL);

    // ... and a set one set, also when it was set by a write from outside the layer; for both ways of opening.
    for (const char16_t* spelling : {u"T:\\new.txt", u"T:\\NEW.TXT"}) {
        // Each spelling starts from a cleared bit. A write through m_drive, outside the layer,
        // must still count as a change and set the archive bit.
        ASSERT_TRUE(SetFileAttributesW(u"T:\\new.txt", FILE_ATTRIBUTE_NORMAL));
        m_drive.Write("new.txt", "changed");
        EXPECT_EQ(GetFileAttributesW(u"T:\\new.txt"), FILE_ATTRIBUTE_ARCHIVE);
        h = CreateFileW(spelling, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        // Setting all three times through a read-write handle must not clear the bit that the
        // outside write set.
        EXPECT_TRUE(SetFileTime(h, &created, &created, &written));
        CloseHandle(h);
        EXPECT_EQ(GetFileAttributesW(u"T:\\new.txt"), FILE_ATTRIBUTE_ARCHIVE);
        ASSERT_TRUE(GetFileAttributesExW(u"T:\\new.txt", GetFileExInfoStandard, &data));
        EXPECT_EQ(platform::clock::FromFileTime(data.ftCreationTime), platform::clock::FromFileTime(created));
        EXPECT_EQ(platform::clock::FromFileTime(data.ftLastWriteTime), platform::clock::FromFileTime(written));
    }

    ASSERT_EQ(mkdir(m_drive.Host("folder").c_str(), 0777), 0);
    // A folder reports FILE_ATTRIBUTE_DIRECTORY alone. Hidden is added to that bit, not put in its
    // place.
    EXPECT_EQ(GetFileAttributesW(u"T:\\folder"), FILE_ATTRIBUTE_DIRECTORY);
    ASSERT_TRUE(SetFileAttributesW(u"T:\\folder", FILE_ATTRIBUTE_HIDDEN));
    EXPECT_EQ(GetFileAttributesW(u"T:\\folder"), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN);
    m_drive.Write(".dotted", "");
    // A name starting with a dot reports as hidden, alongside the archive bit of a new file.
    EXPECT_EQ(GetFileAttributesW(u"T:\\.dotted"), FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN);
    // A missing name gives INVALID_FILE_ATTRIBUTES with ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(GetFileAttributesW(u"T:\\missing"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_P(AttributesTest, TimesSetThroughAHandleOfAFileMadeReadOnlySinceTheOpen) {
    m_drive.Write("later.txt", "data");
    // Opened while the file is still writable. It is made read-only through the layer before the
    // times are set.
    HANDLE h = CreateFileW(u"T:\\later.txt", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(SetFileAttributesW(u"T:\\later.txt", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE));
    const FILETIME created = platform::clock::ToFileTime(121'000'000'000'000'000LL);
    // The write time ends in 1, so it has to come back exactly, to the last unit FromFileTime
    // shows.
    const FILETIME written = platform::clock::ToFileTime(131'000'000'000'000'001LL);
    // The handle predates the read-only attribute, so setting times through it must still succeed
    // and leave read-only and archive as they were.
    EXPECT_TRUE(SetFileTime(h, &created, &written, &written));
    CloseHandle(h);
    EXPECT_EQ(GetFileAttributesW(u"T:\\later.txt"), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);
    WIN32_FILE_ATTRIBUTE_DATA data;
    ASSERT_TRUE(GetFileAttributesExW(u"T:\\later.txt", GetFileExInfoStandard, &data));
    EXPECT_EQ(platform::clock::FromFileTime(data.ftCreationTime), platform::clock::FromFileTime(created));
    EXPECT_EQ(platform::clock::FromFileTime(data.ftLastWriteTime), platform::clock::FromFileTime(written));
    struct stat st;
    ASSERT_EQ(stat(m_drive.Host("later.txt").c_str(), &st), 0);
    // Read-only is still held in the host mode after the time change.
    EXPECT_EQ(st.st_mode & 0222, 0u);

    // Clearing the archive bit afterwards and setting times again leaves it cleared.
    ASSERT_TRUE(SetFileAttributesW(u"T:\\later.txt", FILE_ATTRIBUTE_NORMAL));
    h = CreateFileW(u"T:\\later.txt", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(SetFileTime(h, &created, &created, &written));
    CloseHandle(h);
    // After the attribute is cleared, a time change through a read-write handle does not set the
    // archive bit again.
    EXPECT_EQ(GetFileAttributesW(u"T:\\later.txt"), FILE_ATTRIBUTE_NORMAL);
}

// Instantiates AttributesTest once with false and once with true.
INSTANTIATE_TEST_SUITE_P(ExtendedAttributeOrStore, AttributesTest, ::testing::Values(false, true));

TEST_F(FilesTest, NewFilesTakeTheLayerClocksTime) {
    // The layer clock is fixed, so the creation time is exactly the value given here.
    platform::clock::UseManualClock(125'000'000'000'000'000LL);
    HANDLE h = Open(u"T:\\stamped.txt", GENERIC_WRITE, 0, CREATE_NEW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // Moves the layer clock on before the write. 60'000 on this clock shows as 60 * 10'000'000 on
    // the FromFileTime scale, as the last check expects.
    platform::clock::Advance(60'000);
    DWORD n;
    // The write stamps the last write time with the advanced clock. The creation time stays at the
    // moment of the create.
    WriteFile(h, "x", 1, &n, nullptr);
    CloseHandle(h);
    // Restores the real clock before the checks, which only read stored times.
    platform::clock::UseRealClock();
    WIN32_FILE_ATTRIBUTE_DATA data;
    ASSERT_TRUE(GetFileAttributesExW(u"T:\\stamped.txt", GetFileExInfoStandard, &data));
    EXPECT_EQ(platform::clock::FromFileTime(data.ftCreationTime), 125'000'000'000'000'000LL);
    EXPECT_EQ(platform::clock::FromFileTime(data.ftLastWriteTime), 125'000'000'000'000'000LL + 60 * 10'000'000LL);
}

TEST_F(FilesTest, DeleteOnCloseRemovesTheFile) {
    HANDLE h = Open(u"T:\\temp.bin", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, CREATE_ALWAYS,
                    FILE_FLAG_DELETE_ON_CLOSE | FILE_ATTRIBUTE_TEMPORARY);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The file exists while the handle is open and is gone once it closes.
    EXPECT_TRUE(m_drive.Exists("temp.bin"));
    CloseHandle(h);
    EXPECT_FALSE(m_drive.Exists("temp.bin"));
}

TEST_F(FilesTest, DirectoriesAndMoves) {
    // A second create reports ERROR_ALREADY_EXISTS. A missing parent gives ERROR_PATH_NOT_FOUND,
    // since CreateDirectoryW makes one level only.
    EXPECT_TRUE(CreateDirectoryW(u"T:\\d", nullptr));
    EXPECT_FALSE(CreateDirectoryW(u"T:\\d", nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_FALSE(CreateDirectoryW(u"T:\\x\\y", nullptr));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    m_drive.Write("d/f.txt", "1");
    // Each removal call refuses the wrong kind of entry: a non-empty folder, a file given to
    // RemoveDirectoryW (ERROR_DIRECTORY), and a folder given to DeleteFileW (ERROR_ACCESS_DENIED).
    EXPECT_FALSE(RemoveDirectoryW(u"T:\\d"));
    EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
    EXPECT_FALSE(RemoveDirectoryW(u"T:\\d\\f.txt"));
    EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
    EXPECT_FALSE(DeleteFileW(u"T:\\d"));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

    m_drive.Write("d/g.txt", "2");
    // MoveFileW does not overwrite. MOVEFILE_REPLACE_EXISTING does, so g.txt then holds f.txt's
    // content, "1".
    EXPECT_FALSE(MoveFileW(u"T:\\d\\f.txt", u"T:\\d\\g.txt"));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_TRUE(MoveFileExW(u"T:\\d\\f.txt", u"T:\\d\\g.txt", MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(m_drive.Read("d/g.txt"), "1");
    // A new spelling of the same name renames the file to it.
    EXPECT_TRUE(MoveFileW(u"T:\\d\\g.txt", u"T:\\d\\G.TXT"));
    EXPECT_TRUE(m_drive.Exists("d/G.TXT"));
    EXPECT_FALSE(m_drive.Exists("d/g.txt"));
    // The folder moves with its content. The file renamed to G.TXT is then deleted through the
    // lowercase spelling inside the new folder.
    EXPECT_TRUE(MoveFileW(u"T:\\d", u"T:\\e"));
    EXPECT_TRUE(DeleteFileW(u"T:\\e\\g.txt"));
    EXPECT_TRUE(RemoveDirectoryW(u"T:\\e"));
    EXPECT_FALSE(m_drive.Exists("e"));
}

// A file system mounted read-only: every call that would change it reports write protection, the way Windows
// reports write-protected media, and not a missing path or a refusal of access to the user.
TEST_F(FilesTest, AReadOnlyFileSystemReportsWriteProtection) {
    const std::string folder = m_machine.Scratch("ro");
    // Mounting needs privilege. Without it the test fails rather than skips.
    if (mount("ro-test", folder.c_str(), "tmpfs", 0, "size=1m,mode=0755") != 0)
        FAIL() << "this test mounts a tmpfs and needs to run as root: " << strerror(errno);
    // Detaches the mount whenever the test leaves, a failed ASSERT included, so the scratch folder
    // is not left mounted.
    struct Unmount {
        std::string at;
        ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
    } unmount{folder};
    // The file and folder are written before the remount makes the tmpfs read-only.
    WriteHost(folder + "/f.txt", "kept");
    ASSERT_EQ(mkdir((folder + "/dir").c_str(), 0755), 0);
    ASSERT_EQ(mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << strerror(errno);
    // Maps drive R: onto the read-only folder. T: stays writable and holds the source for the
    // copies.
    ASSERT_TRUE(platform::fs::SetDrive(Letter(u'R', folder)));
    m_drive.Write("src.txt", "source");

    // Each row names a call, runs it as a BOOL and gives the last error it must leave.
    const struct {
        const char* what;
        std::function<BOOL()> call;
        DWORD error;
    } cases[] = {
        {"CreateDirectoryW", [] { return CreateDirectoryW(u"R:\\new", nullptr); }, ERROR_WRITE_PROTECT},
        {"CreateDirectoryW, in another case", [] { return CreateDirectoryW(u"R:\\DIR", nullptr); },
         ERROR_WRITE_PROTECT},
        {"CreateDirectoryW of what is there", [] { return CreateDirectoryW(u"R:\\dir", nullptr); },
         ERROR_ALREADY_EXISTS},
        {"CreateFileW, a new file",
         [] {
             // OwnedHandle closes a handle if the open succeeded, and valid() turns the result
             // into the BOOL that the table expects.
             return platform::OwnedHandle(
                        CreateFileW(u"R:\\new.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr))
                 .valid();
         },
         ERROR_WRITE_PROTECT},
        {"CreateFileW, writing a file there",
         [] {
             return platform::OwnedHandle(
                        CreateFileW(u"R:\\f.txt", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr))
                 .valid();
         },
         ERROR_WRITE_PROTECT},
        {"CopyFileW", [] { return CopyFileW(u"T:\\src.txt", u"R:\\copy.txt", FALSE); }, ERROR_WRITE_PROTECT},
        {"CopyFileW over a file", [] { return CopyFileW(u"T:\\src.txt", u"R:\\f.txt", FALSE); }, ERROR_WRITE_PROTECT},
        {"CopyFileW into a folder that is not there",
         [] { return CopyFileW(u"T:\\src.txt", u"R:\\none\\copy.txt", FALSE); }, ERROR_PATH_NOT_FOUND},
        {"DeleteFileW", [] { return DeleteFileW(u"R:\\f.txt"); }, ERROR_WRITE_PROTECT},
        {"RemoveDirectoryW", [] { return RemoveDirectoryW(u"R:\\dir"); }, ERROR_WRITE_PROTECT},
        {"MoveFileW", [] { return MoveFileW(u"R:\\f.txt", u"R:\\g.txt"); }, ERROR_WRITE_PROTECT},
        {"SetFileAttributesW", [] { return SetFileAttributesW(u"R:\\f.txt", FILE_ATTRIBUTE_READONLY); },
         ERROR_WRITE_PROTECT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared before each call, so the error checked is the one this call set.
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(c.call());
        EXPECT_EQ(GetLastError(), c.error);
    }
    // The host file is unchanged, and reading still works: copying out of R: onto T: succeeds.
    EXPECT_EQ(ReadHost(folder + "/f.txt"), "kept");
    EXPECT_TRUE(CopyFileW(u"R:\\f.txt", u"T:\\back.txt", FALSE)) << GetLastError();
    EXPECT_EQ(m_drive.Read("back.txt"), "kept");
}

// FIFOs, sockets and devices are neither read nor written, nor even opened: a FIFO without a writer would keep the
// open waiting, a device might never end. Every way of opening one fails at once with ERROR_CANT_ACCESS_FILE, also
// through a link; removing one removes it, unopened.
TEST_F(FilesTest, SpecialFilesAreRefusedAtOnceAndNeverOpened) {
    m_drive.MakeFolder("s");
    SpecialFiles specials(m_drive.Host("s"));
    // "to fifo" is a relative link to the entry named fifo beside it.
    ASSERT_EQ(symlink("fifo", m_drive.Host("s/to fifo").c_str()), 0);
    std::vector<std::string> names{"to fifo"};
    for (const auto& f : specials.Files())
        names.push_back(f.name);
    // The opens cover reading, writing, creating, truncating and access 0, with dispositions that
    // would otherwise act on an existing entry.
    const struct {
        DWORD access;
        DWORD disposition;
    } opens[] = {
        {GENERIC_READ, OPEN_EXISTING},  {GENERIC_WRITE, OPEN_EXISTING},     {GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS},
        {GENERIC_WRITE, CREATE_ALWAYS}, {GENERIC_WRITE, TRUNCATE_EXISTING}, {0, OPEN_EXISTING},
    };
    for (const std::string& name : names) {
        const std::u16string path = u"T:\\s\\" + W(name);
        for (const auto& o : opens) {
            SCOPED_TRACE(name + ", access " + std::to_string(o.access) + ", disposition " +
                         std::to_string(o.disposition));
            HANDLE h = INVALID_HANDLE_VALUE;
            // EndsByItself must report true for the open, and the open must give no handle.
            EXPECT_TRUE(
                specials.EndsByItself([&] { h = Open(path.c_str(), o.access, FILE_SHARE_READ, o.disposition); }));
            EXPECT_EQ(h, INVALID_HANDLE_VALUE);
            if (h != INVALID_HANDLE_VALUE)
                CloseHandle(h);
            EXPECT_EQ(GetLastError(), ERROR_CANT_ACCESS_FILE);
            // Checked after every attempt, so the trace names the first open that reached an
            // entry.
            EXPECT_FALSE(specials.Opened());
        }
    }
    EXPECT_FALSE(specials.Opened());
    // Removing the link and then each special entry succeeds, and the last check confirms none of
    // them was opened.
    EXPECT_TRUE(DeleteFileW(u"T:\\s\\to fifo"));
    for (const auto& f : specials.Files()) {
        SCOPED_TRACE(f.name);
        EXPECT_TRUE(DeleteFileW((u"T:\\s\\" + W(f.name)).c_str())) << GetLastError();
        EXPECT_FALSE(m_drive.Exists("s/" + f.name));
    }
    EXPECT_FALSE(specials.Opened());
}

// Removing a link removes the link and never what it leads to, whether that is a file, a folder or nothing; a link
// to a folder goes with RemoveDirectoryW, as on Windows.
TEST_F(FilesTest, RemovingALinkLeavesWhatItLeadsTo) {
    m_drive.Write("target/file.txt", "kept");
    // "to folder" has an absolute target. The other links are relative to the drive root.
    ASSERT_EQ(symlink(m_drive.Host("target").c_str(), m_drive.Host("to folder").c_str()), 0);
    ASSERT_EQ(symlink("target/file.txt", m_drive.Host("to file").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", m_drive.Host("dangling").c_str()), 0);
    // The target file is read-only, yet the link to it must still be removable.
    ASSERT_EQ(chmod(m_drive.Host("target/file.txt").c_str(), 0444), 0);
    ASSERT_EQ(symlink("target/file.txt", m_drive.Host("to read-only").c_str()), 0);
    // Rows run in order, so each refused call for a link comes before the call that removes it.
    const struct {
        const char* name;
        bool folderCall;
        DWORD error; // of the call, ERROR_SUCCESS when it removes the link
    } cases[] = {
        {"to folder", false, ERROR_ACCESS_DENIED}, {"to folder", true, ERROR_SUCCESS},
        {"to file", true, ERROR_DIRECTORY},        {"to file", false, ERROR_SUCCESS},
        {"dangling", false, ERROR_SUCCESS},        {"to read-only", false, ERROR_SUCCESS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.folderCall ? ", RemoveDirectoryW" : ", DeleteFileW"));
        const std::u16string path = u"T:\\" + W(c.name);
        const BOOL removed = c.folderCall ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str());
        EXPECT_EQ(removed != FALSE, c.error == ERROR_SUCCESS);
        if (!removed) {
            EXPECT_EQ(GetLastError(), c.error);
        }
        // A name is gone only after a successful removal. After a refused one the link is still
        // there.
        EXPECT_EQ(m_drive.Exists(c.name), c.error != ERROR_SUCCESS);
        // No row may touch the file reached through the links.
        EXPECT_EQ(m_drive.Read("target/file.txt"), "kept");
    }
}

// A folder made after a template takes the template's group and other mode bits exactly, whatever the umask, and
// its attributes: a copy of a private folder stays private. Its owner keeps full access, so that a copy of a folder
// read-only to its owner can still be filled. A sticky folder stays sticky; setuid and setgid are dropped.
TEST_F(FilesTest, AFolderMadeAfterATemplateTakesItsModeAndAttributes) {
    // Each pair is a template mode and the mode the new folder must get. For example, 0500 gives
    // 0700 because the owner gets full access, 02775 gives 0775 because setgid is dropped, and
    // 01777 keeps its sticky bit.
    const std::pair<mode_t, mode_t> modes[] = {{0700, 0700},   {0750, 0750},   {0755, 0755},  {0711, 0711},
                                               {0777, 0777},   {0500, 0700},   {0555, 0755},  {0000, 0700},
                                               {01777, 01777}, {01700, 01700}, {02775, 0775}, {04755, 0755}};
    // A umask of 022 would strip group and other write from 0777 if it applied. The row expecting
    // 0777 shows that it does not.
    const mode_t oldMask = umask(022);
    for (auto [mode, made] : modes) {
        SCOPED_TRACE(mode);
        // Names use the decimal value of the mode, so 0700 makes "m448", the folder reused further
        // down.
        const std::string name = "m" + std::to_string(mode);
        m_drive.MakeFolder("src/" + name);
        ASSERT_EQ(chmod(m_drive.Host("src/" + name).c_str(), mode), 0);
        m_drive.MakeFolder("dst");
        ASSERT_TRUE(CreateDirectoryExW((u"T:\\src\\" + W(name)).c_str(), (u"T:\\dst\\" + W(name)).c_str(), nullptr))
            << GetLastError();
        struct stat st {};
        ASSERT_EQ(stat(m_drive.Host("dst/" + name).c_str(), &st), 0);
        // Compares only the permission, sticky, setgid and setuid bits (07777), not the file type.
        EXPECT_EQ(st.st_mode & 07777, made);
    }
    umask(oldMask);
    m_drive.MakeFolder("src/hidden");
    // Attributes are carried over too: a hidden, system template gives a hidden, system folder.
    ASSERT_TRUE(SetFileAttributesW(u"T:\\src\\hidden", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
    ASSERT_TRUE(CreateDirectoryExW(u"T:\\src\\hidden", u"T:\\dst\\hidden", nullptr));
    EXPECT_EQ(GetFileAttributesW(u"T:\\dst\\hidden"),
              FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);

    m_drive.Write("src/file.txt", "x");
    // A template that is a file gives ERROR_DIRECTORY, a missing one ERROR_FILE_NOT_FOUND, an
    // existing target ERROR_ALREADY_EXISTS, and a missing target parent ERROR_PATH_NOT_FOUND.
    EXPECT_FALSE(CreateDirectoryExW(u"T:\\src\\file.txt", u"T:\\dst\\file", nullptr));
    EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
    EXPECT_FALSE(CreateDirectoryExW(u"T:\\src\\missing", u"T:\\dst\\missing", nullptr));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(CreateDirectoryExW(u"T:\\src\\m448", u"T:\\dst\\m448", nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_FALSE(CreateDirectoryExW(u"T:\\src\\m448", u"T:\\none\\m448", nullptr));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    // The failed calls leave no folder behind.
    EXPECT_FALSE(m_drive.Exists("dst/file") || m_drive.Exists("dst/missing"));
}

// A private folder is its maker's alone whatever the umask (one that would leave the owner out, too), and what is
// already there keeps its modes.
TEST_F(FilesTest, APrivateFolderIsMadeForItsOwnerAlone) {
    // 0277 would leave the owner only read access, yet the folder must still come out 0700. Names
    // use the decimal mask, so 022 gives "private18" and 0277 gives "private191".
    for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0277}}) {
        SCOPED_TRACE(mask);
        const std::string name = "private" + std::to_string(mask);
        // umask is process-wide, so it is restored right after the call, before any ASSERT can
        // leave the test.
        const mode_t oldMask = umask(mask);
        const BOOL made = platform::fs::CreatePrivateDirectory((u"T:\\" + W(name)).c_str());
        umask(oldMask);
        ASSERT_TRUE(made) << GetLastError();
        struct stat st {};
        ASSERT_EQ(stat(m_drive.Host(name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u);
    }
    m_drive.MakeFolder("open");
    ASSERT_EQ(chmod(m_drive.Host("open").c_str(), 0755), 0);
    // An existing folder is not made again and keeps its 0755.
    EXPECT_FALSE(platform::fs::CreatePrivateDirectory(u"T:\\open"));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    struct stat st {};
    ASSERT_EQ(stat(m_drive.Host("open").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_FALSE(platform::fs::CreatePrivateDirectory(u"T:\\none\\private"));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST_F(FilesTest, TempFileNamesAreMadeAndNeverCut) {
    WCHAR name[MAX_PATH];
    // Only the first three characters of the prefix appear, so the name starts "T:\abc". A unique
    // of 0 has the layer pick the number and create the file, which the next check finds as a
    // non-folder.
    UINT n = GetTempFileNameW(u"T:\\", u"abcdef", 0, name);
    ASSERT_NE(n, 0u);
    EXPECT_EQ(std::u16string(name).substr(0, 6), u"T:\\abc");
    EXPECT_EQ(GetFileAttributesW(name) & FILE_ATTRIBUTE_DIRECTORY, 0u);
    // A nonzero unique is returned as given and written in upper-case hex followed by ".TMP".
    EXPECT_EQ(GetTempFileNameW(u"T:\\", u"x", 0x1A2B, name), 0x1A2Bu);
    EXPECT_EQ(std::u16string(name), u"T:\\x1A2B.TMP");
    // The folder name alone is 253 characters, so prefix, number and ".TMP" cannot fit in
    // MAX_PATH. The call returns 0 rather than a cut name.
    std::u16string deep = u"T:\\" + std::u16string(250, u'd');
    EXPECT_EQ(GetTempFileNameW(deep.c_str(), u"x", 1, name), 0u);
    EXPECT_EQ(GetLastError(), ERROR_BUFFER_OVERFLOW);
}

} // namespace

namespace {

// An operation still pending (as a device's may be) is waited for through the OVERLAPPED's event, also when the end
// of the OVERLAPPED's last operation left the event set; without waiting it reports ERROR_IO_INCOMPLETE.
TEST_F(FilesTest, GetOverlappedResultWaitsForAPendingOperation) {
    // Runs once with the event reset and once with it left set, as the end of an earlier operation
    // would leave it.
    for (const bool leftSet : {false, true}) {
        // A manual-reset event, so it stays set until something resets it.
        const platform::OwnedHandle event(CreateEventW(nullptr, TRUE, leftSet, nullptr));
        OVERLAPPED ov = {};
        ov.hEvent = event.get();
        // Marks the operation as still pending; GetOverlappedResult reads that state from
        // Internal.
        ov.Internal = ERROR_IO_PENDING;
        DWORD n = 0;
        // Without waiting, a pending operation returns FALSE with ERROR_IO_INCOMPLETE.
        EXPECT_FALSE(GetOverlappedResult(nullptr, &ov, &n, FALSE));
        EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);
        // Ends the operation as a device does (the result first, then the event) once the event is reset, that is
        // while the caller waits.
        std::thread device([&] {
            // Spins while the event is set, bounded at 20 seconds. In the leftSet round, the
            // waiting caller must therefore reset the stale event itself before the operation can
            // end while it waits.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (WaitForSingleObject(event.get(), 0) == WAIT_OBJECT_0 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
            // The count is stored first, and the release store of Internal publishes it, so a
            // reader that sees ERROR_SUCCESS also sees 7.
            ov.InternalHigh = 7;
            __atomic_store_n(&ov.Internal, ERROR_SUCCESS, __ATOMIC_RELEASE);
            SetEvent(event.get());
        });
        // Must block until the device thread ends the operation, then return its count.
        EXPECT_TRUE(GetOverlappedResult(nullptr, &ov, &n, TRUE)) << (leftSet ? "event left set" : "event reset");
        ResetEvent(event.get()); // a caller that did not wait lets the device end
        device.join();
        // 7 is the InternalHigh that the device thread stored.
        EXPECT_EQ(n, 7u);
    }
}

TEST_F(FilesTest, OverlappedIoCompletesAndSignalsItsEvent) {
    HANDLE h =
        CreateFileW(u"T:\\ov.bin", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    OVERLAPPED ov = {};
    // Writing at offset 4 into the new, empty file leaves bytes 0 to 3 as zeros.
    ov.Offset = 4;
    ov.hEvent = event;
    // The write completes at once: it returns TRUE and the event is already signaled.
    EXPECT_TRUE(WriteFile(h, "abcd", 4, nullptr, &ov));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    DWORD n = 0;
    EXPECT_TRUE(GetOverlappedResult(h, &ov, &n, TRUE));
    EXPECT_EQ(n, 4u);
    // Reset so the read's completion is not confused with the write's signal.
    ResetEvent(event);
    char buf[8] = {};
    ov.Offset = 2;
    // From offset 2, the 8-byte read gets the six bytes left in the 8-byte file: two zeros and
    // "abcd".
    EXPECT_TRUE(ReadFile(h, buf, 8, nullptr, &ov));
    EXPECT_TRUE(GetOverlappedResult(h, &ov, &n, TRUE));
    EXPECT_EQ(std::string(buf, n), std::string("\0\0abcd", 6));
    // Past the end the read reports the end of the file.
    ov.Offset = 100;
    EXPECT_FALSE(ReadFile(h, buf, 8, nullptr, &ov));
    EXPECT_EQ(GetLastError(), ERROR_HANDLE_EOF);
    // GetOverlappedResult repeats the same end-of-file error.
    EXPECT_FALSE(GetOverlappedResult(h, &ov, &n, TRUE));
    EXPECT_EQ(GetLastError(), ERROR_HANDLE_EOF);
    // An overlapped handle needs an OVERLAPPED.
    EXPECT_FALSE(ReadFile(h, buf, 8, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    CloseHandle(event);
    CloseHandle(h);
}

} // namespace

namespace {

TEST_F(FilesTest, TempPathIsTheMachinesTempFolder) {
    WCHAR path[MAX_PATH];
    // The temporary folder lives in the machine folder; with a letter over that, it has a Windows name.
    ASSERT_TRUE(platform::fs::SetDrive(fstest::Letter(u'M', m_machine.Folder())));
    // "M:\Temp\" is 8 characters, the count returned without the terminator.
    const DWORD n = GetTempPathW(MAX_PATH, path);
    ASSERT_EQ(n, 8u);
    EXPECT_EQ(std::u16string(path), u"M:\\Temp\\");
    // A buffer of 3 is too small, so the call returns 9, the length needed with the terminator
    // included.
    EXPECT_EQ(GetTempPathW(3, path), 9u);
    // The folder behind the returned path exists.
    EXPECT_NE(GetFileAttributesW(u"M:\\Temp") & FILE_ATTRIBUTE_DIRECTORY, 0u);
}

} // namespace
