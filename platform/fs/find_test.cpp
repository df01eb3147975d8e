/*
 * Tests for the directory-listing calls and the wildcard matcher. FindTest builds a small folder
 * "f" on the fixture's drive, which the tests reach as T:. Its List helper drives one search from
 * FindFirstFileW or FindFirstFileWithoutDots through FindNextFileW until a call fails, records the
 * error that ended it, and closes the handle. The tests check the order of "." and "..", pattern
 * matching, and that records agree with GetFileAttributesExW under both attribute-read modes. They
 * also cover links and special files, and MatchPattern on its own.
 */
#include "platform/fs/find.h"

#include "platform/base/clock.h"
#include "platform/base/errors.h"
#include "platform/base/handle.h"
#include "platform/base/strings.h"
#include "platform/fs/attributes.h"
#include "platform/fs/files.h"
#include "platform/fs/fs_test_support.h"
#include "platform/fs/listing.h"

#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace fstest;

namespace {

class FindTest : public FsTest {
protected:
    void SetUp() override {
        FsTest::SetUp();
        // Each fixture step is asserted, because a missing entry would make every expected name
        // list below wrong for a reason unrelated to the search.
        ASSERT_EQ(mkdir(m_drive.Host("f").c_str(), 0777), 0);
        m_drive.Write("f/a.txt", "12345");
        m_drive.Write("f/b", "");
        m_drive.Write("f/Cc.DAT", "xy");
        ASSERT_EQ(mkdir(m_drive.Host("f/sub").c_str(), 0777), 0);
        // A host folder whose name ends in a dot; the listings below expect it back unchanged as
        // "x.", and "?.*" must match it.
        ASSERT_EQ(mkdir(m_drive.Host("f/x.").c_str(), 0777), 0);
    }

    // Every name a search returns, in order; the error that ended it. `dots`: as FindFirstFileW lists, else as
    // the listing without "." and "..".
    std::vector<std::string> List(const char16_t* pattern, DWORD* endError = nullptr, bool dots = true) {
        // Stays empty when the first call fails, so an empty result together with `endError` tells
        // a failed search from one that listed nothing.
        std::vector<std::string> names;
        WIN32_FIND_DATAW data;
        // The same loop serves both entry points, so the two modes can be compared case by case.
        HANDLE h = dots ? FindFirstFileW(pattern, &data) : platform::fs::FindFirstFileWithoutDots(pattern, &data);
        if (h == INVALID_HANDLE_VALUE) {
            if (endError)
                *endError = GetLastError();
            return names;
        }
        // do/while because FindFirstFileW already filled the first record; the loop ends when
        // FindNextFileW fails, and GetLastError then says why, normally ERROR_NO_MORE_FILES.
        do {
            names.push_back(platform::Utf16ToUtf8(data.cFileName));
        } while (FindNextFileW(h, &data));
        if (endError)
            *endError = GetLastError();
        EXPECT_TRUE(FindClose(h));
        return names;
    }
};

TEST_F(FindTest, ListsDotsFirstThenEveryEntry) {
    DWORD end = 0;
    // The order of the entries after the two dots follows the host's readdir, so only the first
    // two positions are fixed.
    auto names = List(u"T:\\f\\*.*", &end);
    EXPECT_EQ(end, ERROR_NO_MORE_FILES);
    // Guards the indexing below, so a short result fails the test instead of reading past the
    // vector.
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(names[0], ".");
    EXPECT_EQ(names[1], "..");
    // A multiset rather than a set, so a name listed twice is also caught.
    EXPECT_EQ(std::multiset<std::string>(names.begin() + 2, names.end()),
              (std::multiset<std::string>{"a.txt", "b", "Cc.DAT", "sub", "x."}));
    // A drive root has no dot entries.
    auto root = List(u"T:\\*");
    EXPECT_EQ(std::set<std::string>(root.begin(), root.end()), (std::set<std::string>{"f"}));
}

// The listing for callers that pass the dots by: every other entry, with the same records, and an empty folder
// (or one where nothing else matches) ends at once with ERROR_FILE_NOT_FOUND.
TEST_F(FindTest, ListingWithoutDotsLeavesOnlyThemOut) {
    // An empty folder: with the dots left out, "*" has nothing to match, so the first Next returns
    // ERROR_NO_MORE_FILES, which FindFirst turns into ERROR_FILE_NOT_FOUND.
    ASSERT_EQ(mkdir(m_drive.Host("f/empty").c_str(), 0777), 0);
    struct Case {
        const char16_t* pattern;
        std::multiset<std::string> names;
        DWORD end;
    };
    // "?" would also match "." in a full listing, so here only "b" remains; "a.txt" has no
    // wildcards and goes through the single-name path, which never lists dots in either mode.
    const Case cases[] = {
        {u"T:\\f\\*.*", {"a.txt", "b", "Cc.DAT", "sub", "x.", "empty"}, ERROR_NO_MORE_FILES},
        {u"T:\\f\\?", {"b"}, ERROR_NO_MORE_FILES},
        {u"T:\\f\\empty\\*", {}, ERROR_FILE_NOT_FOUND},
        {u"T:\\*", {"f"}, ERROR_NO_MORE_FILES},
        {u"T:\\f\\a.txt", {"a.txt"}, ERROR_NO_MORE_FILES},
        {u"T:\\gone\\*", {}, ERROR_PATH_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::Utf16ToUtf8(c.pattern));
        DWORD end = 0;
        const auto names = List(c.pattern, &end, false);
        EXPECT_EQ(std::multiset<std::string>(names.begin(), names.end()), c.names);
        EXPECT_EQ(end, c.end);
    }
    // A single-name search through each entry point; both records come from the same Fill, so
    // attributes, size and write time must agree.
    WIN32_FIND_DATAW with{}, without{};
    HANDLE a = FindFirstFileW(u"T:\\f\\a.txt", &with);
    HANDLE b = platform::fs::FindFirstFileWithoutDots(u"T:\\f\\a.txt", &without);
    ASSERT_NE(a, INVALID_HANDLE_VALUE);
    ASSERT_NE(b, INVALID_HANDLE_VALUE);
    EXPECT_EQ(with.dwFileAttributes, without.dwFileAttributes);
    EXPECT_EQ(with.nFileSizeLow, without.nFileSizeLow);
    EXPECT_EQ(CompareFileTime(&with.ftLastWriteTime, &without.ftLastWriteTime), 0);
    EXPECT_TRUE(FindClose(a));
    EXPECT_TRUE(FindClose(b));
}

TEST_F(FindTest, PatternsMatchAsWindowsMatchesThem) {
    struct Case {
        const char16_t* pattern;
        std::set<std::string> names; // empty: ERROR_FILE_NOT_FOUND
    };
    // Worked case "?.*": "a.txt" and "x." match directly, and so does ".." ('?' takes one dot, '.'
    // takes the other, '*' takes nothing). "b" and "." fail that first try but match the stem "?"
    // once ".*" is dropped. "sub" and "Cc.DAT" fail both tries.
    const Case cases[] = {
        {u"T:\\f\\*.txt", {"a.txt"}}, {u"T:\\f\\*.dat", {"Cc.DAT"}},
        {u"T:\\f\\?", {".", "b"}},    {u"T:\\f\\?.*", {".", "..", "a.txt", "b", "x."}},
        {u"T:\\f\\s*", {"sub"}},      {u"T:\\f\\A.TXT", {"a.txt"}},
        {u"T:/F/cc.dat", {"Cc.DAT"}}, {u"T:\\f\\nope*", {}},
        {u"T:\\f\\nope", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::Utf16ToUtf8(c.pattern));
        DWORD end = 0;
        auto names = List(c.pattern, &end);
        EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), c.names);
        // An empty expected set means FindFirstFileW itself failed, which must be with
        // ERROR_FILE_NOT_FOUND.
        EXPECT_EQ(end, c.names.empty() ? ERROR_FILE_NOT_FOUND : ERROR_NO_MORE_FILES);
    }
    DWORD end = 0;
    EXPECT_TRUE(List(u"T:\\missing\\*.*", &end).empty());
    EXPECT_EQ(end, ERROR_PATH_NOT_FOUND);
}

TEST_F(FindTest, FillsTheFindRecord) {
    // Attributes set through SetFileAttributesW must come back in the find record exactly, with no
    // extra bits.
    ASSERT_TRUE(SetFileAttributesW(u"T:\\f\\a.txt", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY));
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileW(u"T:\\f\\a.txt", &data);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY);
    // Five bytes, from "12345" written in SetUp; the high half is zero because the size is below
    // 2^32.
    EXPECT_EQ(data.nFileSizeLow, 5u);
    EXPECT_EQ(data.nFileSizeHigh, 0u);
    WIN32_FILE_ATTRIBUTE_DATA direct;
    ASSERT_TRUE(GetFileAttributesExW(u"T:\\f\\a.txt", GetFileExInfoStandard, &direct));
    EXPECT_EQ(data.ftLastWriteTime.dwLowDateTime, direct.ftLastWriteTime.dwLowDateTime);
    EXPECT_EQ(data.ftCreationTime.dwHighDateTime, direct.ftCreationTime.dwHighDateTime);
    // A search for one name yields exactly one record and then ends like any listing.
    EXPECT_FALSE(FindNextFileW(h, &data));
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    EXPECT_TRUE(FindClose(h));
    ASSERT_TRUE(SetFileAttributesW(u"T:\\f\\a.txt", FILE_ATTRIBUTE_NORMAL));

    // "su?" matches only "sub"; Fill reports size 0 for anything that is not a regular file.
    h = FindFirstFileW(u"T:\\f\\su?", &data);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(data.nFileSizeLow, 0u);
    EXPECT_TRUE(FindClose(h));
}

// Entries of a listing are read through the open folder where the host allows it, else by whole path; either
// way each record says what a look-up of the entry's own name says.
TEST_F(FindTest, ListedRecordsMatchLookUpsBothWays) {
    ASSERT_EQ(mkdir(m_drive.Host("g").c_str(), 0777), 0);
    ASSERT_EQ(mkdir(m_drive.Host("g/sub").c_str(), 0777), 0);
    m_drive.Write("g/plain.txt", "123");
    m_drive.Write("g/hidden.txt", "1234");
    m_drive.Write("g/system.txt", "12345");
    m_drive.Write("g/cleared.txt", "123456");
    // The link makes six entries besides the dots, counted at the end of each pass.
    ASSERT_EQ(symlink(m_drive.Host("g/plain.txt").c_str(), m_drive.Host("g/link.txt").c_str()), 0);
    ASSERT_TRUE(SetFileAttributesW(u"T:\\g\\hidden.txt", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(SetFileAttributesW(u"T:\\g\\system.txt", FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE));
    ASSERT_TRUE(SetFileAttributesW(u"T:\\g\\cleared.txt", FILE_ATTRIBUTE_NORMAL));
    ASSERT_TRUE(SetFileAttributesW(u"T:\\g\\sub", FILE_ATTRIBUTE_HIDDEN));
    // Only the attribute-write access is asked for, enough for SetFileTime to store a creation
    // time that is compared later for plain.txt.
    HANDLE h = CreateFileW(u"T:\\g\\plain.txt", FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    const FILETIME created = platform::clock::ToFileTime(125'000'000'000'000'000LL);
    ASSERT_TRUE(SetFileTime(h, &created, nullptr, nullptr));
    CloseHandle(h);

    // The whole listing runs once per read mode, with the same expectations in both.
    for (bool byPath : {false, true}) {
        SCOPED_TRACE(byPath ? "by path" : "through the folder");
        platform::fs::detail::ForcePathAttributeReadsForTests(byPath);
        WIN32_FIND_DATAW data;
        HANDLE find = FindFirstFileW(u"T:\\g\\*", &data);
        ASSERT_NE(find, INVALID_HANDLE_VALUE);
        int entries = 0;
        do {
            const std::u16string name(data.cFileName);
            // continue in a do/while jumps to the condition, so FindNextFileW still advances past
            // the dot entries.
            if (name == u"." || name == u"..")
                continue;
            ++entries;
            SCOPED_TRACE(platform::Utf16ToUtf8(name));
            WIN32_FILE_ATTRIBUTE_DATA direct;
            ASSERT_TRUE(GetFileAttributesExW((u"T:\\g\\" + name).c_str(), GetFileExInfoStandard, &direct));
            EXPECT_EQ(data.dwFileAttributes, direct.dwFileAttributes);
            EXPECT_EQ(platform::clock::FromFileTime(data.ftCreationTime),
                      platform::clock::FromFileTime(direct.ftCreationTime));
            EXPECT_EQ(platform::clock::FromFileTime(data.ftLastWriteTime),
                      platform::clock::FromFileTime(direct.ftLastWriteTime));
            EXPECT_EQ(data.nFileSizeLow, direct.nFileSizeLow);
            if (name == u"plain.txt") {
                EXPECT_EQ(platform::clock::FromFileTime(data.ftCreationTime), platform::clock::FromFileTime(created));
            }
            // Known attributes for the entries whose attributes were set above; "cleared.txt" must
            // read as FILE_ATTRIBUTE_NORMAL alone.
            const std::pair<const char16_t*, DWORD> expected[] = {
                {u"hidden.txt", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY},
                {u"system.txt", FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE},
                {u"cleared.txt", FILE_ATTRIBUTE_NORMAL},
                {u"sub", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN},
            };
            for (const auto& [entry, attributes] : expected) {
                if (name == entry) {
                    EXPECT_EQ(data.dwFileAttributes, attributes);
                }
            }
        } while (FindNextFileW(find, &data));
        EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
        EXPECT_TRUE(FindClose(find));
        EXPECT_EQ(entries, 6);
    }
    // Puts the mode back after both passes, so the by-path setting of the last pass does not stay
    // in effect.
    platform::fs::detail::ForcePathAttributeReadsForTests(false);
    SetFileAttributesW(u"T:\\g\\hidden.txt", FILE_ATTRIBUTE_NORMAL);
}

// Links and the special files of a Linux folder read as Windows shows them (with WSL's tags): reparse points with
// their tags, a link to a folder also as a folder, whatever a listing, a look-up of one name or a folder listing at
// once asks. Nothing is opened to find this out.
TEST_F(FindTest, LinksAndSpecialFilesAreReparsePointsWithTheirTags) {
    const std::string folder = m_drive.Host("k");
    ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
    // Every special file must read as a reparse point with the archive bit and its own tag.
    SpecialFiles specials(folder);
    struct Kind {
        std::string name;
        DWORD attributes;
        DWORD tag;
    };
    std::vector<Kind> kinds;
    for (const auto& f : specials.Files())
        kinds.push_back({f.name, FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_ARCHIVE, f.tag});
    ASSERT_GE(kinds.size(), 2u);
    // Relative targets resolve from "k". Only "to folder" gains the directory bit; the dangling
    // and looping links have no target to look at, yet still read as symlinks.
    ASSERT_EQ(symlink("../f/sub", (folder + "/to folder").c_str()), 0);
    ASSERT_EQ(symlink("../f/a.txt", (folder + "/to file").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", (folder + "/dangling").c_str()), 0);
    ASSERT_EQ(symlink("loop b", (folder + "/loop a").c_str()), 0);
    ASSERT_EQ(symlink("loop a", (folder + "/loop b").c_str()), 0);
    ASSERT_EQ(symlink("fifo", (folder + "/to fifo").c_str()), 0);
    const DWORD link = FILE_ATTRIBUTE_REPARSE_POINT;
    kinds.push_back({"to folder", link | FILE_ATTRIBUTE_DIRECTORY, IO_REPARSE_TAG_SYMLINK});
    kinds.push_back({"to file", link | FILE_ATTRIBUTE_ARCHIVE, IO_REPARSE_TAG_SYMLINK});
    kinds.push_back({"dangling", link | FILE_ATTRIBUTE_ARCHIVE, IO_REPARSE_TAG_SYMLINK});
    kinds.push_back({"loop a", link | FILE_ATTRIBUTE_ARCHIVE, IO_REPARSE_TAG_SYMLINK});
    kinds.push_back({"to fifo", link | FILE_ATTRIBUTE_ARCHIVE, IO_REPARSE_TAG_SYMLINK});
    kinds.push_back({"plain", FILE_ATTRIBUTE_ARCHIVE, 0});
    m_drive.Write("k/plain", "data");

    std::map<std::string, std::pair<DWORD, DWORD>> listed;
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileW(u"T:\\k\\*", &data);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    do {
        listed[platform::Utf16ToUtf8(data.cFileName)] = {data.dwFileAttributes, data.dwReserved0};
        // A non-directory reparse point other than a symlink must report size 0, since Fill gives
        // a size only to regular files.
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
            (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && data.dwReserved0 != IO_REPARSE_TAG_SYMLINK) {
            EXPECT_EQ(data.nFileSizeLow, 0u) << platform::Utf16ToUtf8(data.cFileName);
        }
    } while (FindNextFileW(h, &data));
    FindClose(h);
    std::vector<platform::fs::FolderEntry> entries;
    // The folder listing taken at once is checked against the same expected attributes.
    ASSERT_TRUE(platform::fs::ListFolder(u"T:\\k", entries));
    std::map<std::string, DWORD> atOnce;
    for (const auto& e : entries)
        atOnce[platform::Utf16ToUtf8(e.name)] = e.attributes;
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        // map::operator[] inserts {0, 0} for a name the listing missed, so that name fails the
        // comparison instead of being skipped.
        EXPECT_EQ(listed[k.name], std::make_pair(k.attributes, k.tag));
        EXPECT_EQ(atOnce[k.name], k.attributes);
        const std::u16string path = u"T:\\k\\" + W(k.name);
        EXPECT_EQ(GetFileAttributesW(path.c_str()), k.attributes);
        // A single-name search for each kind goes through StatPath on the whole path instead of
        // the open folder, and must give the same attributes and tag.
        HANDLE one = FindFirstFileW(path.c_str(), &data);
        ASSERT_NE(one, INVALID_HANDLE_VALUE);
        EXPECT_EQ(data.dwFileAttributes, k.attributes);
        EXPECT_EQ(data.dwReserved0, k.tag);
        FindClose(one);
    }
    // Every check above works from metadata alone; none of the special files may have been opened.
    EXPECT_FALSE(specials.Opened());
}

TEST(MatchPattern, Table) {
    struct Case {
        const char16_t* pattern;
        const char16_t* name;
        bool match;
    };
    // "*" matches "" because the name loop never runs and trailing stars are skipped. "*." rejects
    // "a.b" because the name has a dot. "*ab*ab" needs backtracking to the last '*'. The accented
    // pair checks case folding beyond ASCII.
    const Case cases[] = {
        {u"*.*", u"noext", true},   {u"*.*", u"a.b.c", true},        {u"*", u"", true},
        {u"*.txt", u"A.TXT", true}, {u"*.txt", u"a.txt.bak", false}, {u"a?c", u"abc", true},
        {u"a?c", u"ac", false},     {u"*.", u"noext", true},         {u"*.", u"a.b", false},
        {u"x.*", u"x", true},       {u"*ab*ab", u"abxxabab", true},  {u"\u00e9*", u"\u00c9t\u00e9", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::fs::MatchPattern(c.pattern, c.name), c.match)
            << platform::Utf16ToUtf8(c.pattern) << " " << platform::Utf16ToUtf8(c.name);
}

} // namespace
