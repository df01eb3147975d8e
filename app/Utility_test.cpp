/*
 * Tests for the utility functions. The formatting and prefix tests run without a machine; the rest
 * use apptest::MachineTest, whose drive T: is backed by a host folder (m_drive) and whose machine
 * folder (m_machine) holds a version file that sets what Windows reports. Help requests are
 * recorded by platform::help rather than shown, so the help test clears and reads that log.
 * RawCipher rebuilds the cipher's RC4 output straight from the CryptoAPI to check EncryptString
 * against it. Start launches helper programs whose process handles each test waits for and closes.
 */
#include "app/Utility.h"

#include "app/AppTestSupport.h"

#include "platform/base/clock.h"
#include "platform/base/errors.h"
#include "platform/base/handle.h"
#include "platform/base/sync.h"
#include "platform/crypt/wincrypt.h"
#include "platform/fs/files.h"
#include "platform/help/htmlhelp.h"
#include "platform/registry/registry.h"
#include "platform/shell/browse.h"
#include "platform/system/processes.h"
#include "platform/testing/eventually.h"
#include "platform/ui/broker.h"
#include "platform/ui/message.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/window.h"

#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

namespace {

using UtilityTest = apptest::MachineTest;

// Each row is a byte count and the two texts it must give, picked at unit edges and rounding
// carries. The number is the count divided by 1024 for each unit step, so 1536 / 1024 = 1.5 shows
// as "1.50" KB. 999999999999 has twelve digits, so it is whole gigabytes: 999999999999 /
// 1073741824 = 931.3 gives "931 " with its trailing blank.
TEST(SizeTextTest, UnitsAndRoundingAtEveryCarry) {
    struct Case {
        ULONGLONG bytes;
        const char16_t* number;
        const char16_t* unit;
    };
    const Case cases[] = {
        {0, u"0", u"Byte"},
        {1, u"1", u"Byte"},
        {2, u"2", u"Bytes"},
        {999, u"999", u"Bytes"},
        {1000, u"0.98", u"KB"}, // 0.977: the 7 rounds up
        {1023, u"1.00", u"KB"}, // 0.999 carries into the units
        {1536, u"1.50", u"KB"},
        {2176, u"2.12", u"KB"},  // 2.125: a 5 does not round up
        {10237, u"10.0", u"KB"}, // 9.997 carries past the leading digit
        {126669, u"123", u"KB"}, // 123.700: the decimal point follows, no rounding
        {1048575, u"1.00", u"MB"},
        {104851000, u"100", u"MB"},  // 99.994 carries to three digits
        {104805000, u"99.9", u"MB"}, // 99.950
        {123456789, u"117", u"MB"},
        {1073741824, u"1.00", u"GB"},
        {9999999999, u"9.31", u"GB"},
        {10734000000, u"10.0", u"GB"}, // 9.997
        {99999999999, u"93.1", u"GB"},
        {999999999999, u"931 ", u"GB"},
        {1099511627776, u"1024 ", u"GB"},
    };
    for (const Case& c : cases) {
        // Both texts start non-empty, so a row passes only when the function replaces them rather
        // than appending to them.
        CString number = u"old";
        CString unit = u"old";
        FormatSizeText(number, unit, c.bytes);
        // The byte count is streamed after each expectation so that a failure names its row.
        EXPECT_EQ(number.Str(), c.number) << c.bytes;
        EXPECT_EQ(unit.Str(), c.unit) << c.bytes;
    }
}

TEST(SizeTextTest, ThousandsAndLongPathPrefix) {
    struct Case {
        LONGLONG count;
        const char16_t* text;
    };
    // Negative counts keep their sign ahead of the first group, and the largest LONGLONG (19
    // digits) gives six separators.
    const Case cases[] = {
        {0, u"0"},          {12, u"12"},          {999, u"999"},
        {1000, u"1,000"},   {123456, u"123,456"}, {1234567, u"1,234,567"},
        {-1234, u"-1,234"}, {-123, u"-123"},      {9223372036854775807LL, u"9,223,372,036,854,775,807"}};
    for (const Case& c : cases) {
        CString text = u"old";
        FormatThousands(text, c.count);
        EXPECT_EQ(text.Str(), c.text) << c.count;
    }

    struct PrefixCase {
        const char16_t* path;
        const char16_t* result;
    };
    // Only a leading "\\?\" goes: the same text further in, the three characters "\\?" without the
    // closing backslash, a UNC path and the empty text all stay as they are.
    const PrefixCase prefixes[] = {{u"\\\\?\\C:\\data", u"C:\\data"},
                                   {u"C:\\\\?\\data", u"C:\\\\?\\data"},
                                   {u"\\\\?", u"\\\\?"},
                                   {u"\\\\server\\share", u"\\\\server\\share"},
                                   {u"", u""}};
    for (const PrefixCase& c : prefixes) {
        CString path = c.path;
        RemoveLongPathPrefix(path);
        EXPECT_EQ(path.Str(), c.result);
    }
}

// T: is the fixture's drive; Q: has no volume, which the drive-letter and free-space checks below
// rely on.
TEST_F(UtilityTest, PathsFilesAndFolders) {
    m_drive.Write("five.bin", "12345");
    EXPECT_TRUE(PathExists(u"T:\\five.bin"));
    EXPECT_TRUE(PathExists(u"T:\\"));
    EXPECT_FALSE(PathExists(u"T:\\none.bin"));
    // A missing folder on the way (path not found) is reported as not existing, just like a
    // missing file.
    EXPECT_FALSE(PathExists(u"T:\\none\\deeper.bin"));

    EXPECT_EQ(GetFileLength(u"T:\\five.bin"), 5u);
    // After a successful read the last error is cleared to ERROR_SUCCESS, so a caller can tell a
    // real zero-length file from a failure.
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    // A missing file is an error value, not an exception.
    EXPECT_EQ(GetFileLength(u"T:\\none.bin"), 0u);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    EXPECT_FALSE(IsDriveLetterFree(u'T' - u'A'));
    EXPECT_TRUE(IsDriveLetterFree(u'Q' - u'A'));
    // Indexes outside 0 to 25 name no drive letter and give FALSE instead of reading any drive.
    EXPECT_FALSE(IsDriveLetterFree(-1));
    EXPECT_FALSE(IsDriveLetterFree(26));
    EXPECT_GT(GetDriveFreeSpace(u"T:\\"), 0u);
    // Free space of a drive without a volume cannot be read and so is 0.
    EXPECT_EQ(GetDriveFreeSpace(u"Q:\\"), 0u);

    CString folder;
    ASSERT_TRUE(GetExeFolder(folder));
    // The folder keeps its final backslash, so appending the program's own name gives a path that
    // exists.
    EXPECT_EQ(folder[folder.GetLength() - 1], u'\\');
    EXPECT_TRUE(PathExists(folder + apptest::ExeName().c_str()));

    // A tree with a read-only file and an empty folder goes entirely.
    std::filesystem::create_directories(m_drive.Root() + "/tree/sub/empty");
    m_drive.Write("tree/a.txt", "a");
    m_drive.Write("tree/sub/b.txt", "b");
    // The read-only file must be made writable by DeleteFolderTree before it can go, or the whole
    // call would fail.
    ASSERT_TRUE(SetFileAttributesW(u"T:\\tree\\sub\\b.txt", FILE_ATTRIBUTE_READONLY));
    EXPECT_TRUE(DeleteFolderTree(u"T:\\tree"));
    EXPECT_FALSE(m_drive.Exists("tree"));
    // A second call fails because the folder can no longer be listed.
    EXPECT_FALSE(DeleteFolderTree(u"T:\\tree"));
    // A file is not a folder: listing it fails, so nothing is deleted and the result is FALSE.
    EXPECT_FALSE(DeleteFolderTree(u"T:\\five.bin"));
}

// A link in the tree, to a folder, to a file or to nothing, is removed itself: what it leads to stays whole. A link
// given as the tree is removed alone.
TEST_F(UtilityTest, DeleteFolderTreeRemovesLinksAndNeverFollowsThem) {
    m_drive.Write("outside/keep.txt", "keep");
    m_drive.Write("outside/nested/keep2.txt", "keep");
    m_drive.Write("tree/a.txt", "a");
    std::filesystem::create_directories(m_drive.Host("tree/sub"));
    // Three kinds of link are placed in the tree: to a folder, to a file, and to a target that
    // does not exist.
    std::filesystem::create_directory_symlink(m_drive.Host("outside"), m_drive.Host("tree/sub/folder_link"));
    std::filesystem::create_symlink(m_drive.Host("outside/keep.txt"), m_drive.Host("tree/file_link"));
    std::filesystem::create_symlink(m_drive.Host("nowhere"), m_drive.Host("tree/dangling"));
    EXPECT_TRUE(DeleteFolderTree(u"T:\\tree"));
    EXPECT_FALSE(m_drive.Exists("tree"));
    EXPECT_EQ(m_drive.Read("outside/keep.txt"), "keep");
    EXPECT_EQ(m_drive.Read("outside/nested/keep2.txt"), "keep");

    std::filesystem::create_directory_symlink(m_drive.Host("outside"), m_drive.Host("link"));
    // The link is given with a trailing backslash; it is still removed as a link and the folder it
    // leads to keeps its contents.
    EXPECT_TRUE(DeleteFolderTree(u"T:\\link\\"));
    EXPECT_FALSE(std::filesystem::is_symlink(m_drive.Host("link")));
    EXPECT_EQ(m_drive.Read("outside/nested/keep2.txt"), "keep");
}

// The version file in the machine folder sets the version the machine reports; without the file
// the machine reports its default.
TEST_F(UtilityTest, WindowsVersionsAsTheMachineSetsThem) {
    struct Case {
        const char* version;
        const char16_t* name;
        int code;
        bool vista;
    };
    // The platform answer is kept for the run, so the later rows that report platform 1 do not
    // change what IsNTPlatform says.
    EXPECT_TRUE(IsNTPlatform()); // the machine's default: Windows Vista
    // Versions without a row (6.1, and 4.0 build 900 on platform 1) give the unknown name and code
    // 0, and the call still returns TRUE.
    const Case cases[] = {
        {"", u"Vista", 106, true}, // the machine's default
        {"platform=2\nmajor=6\nminor=0\nbuild=6000\n", u"Vista", 106, true},
        {"platform=2\nmajor=6\nminor=1\nbuild=7600\n", u"unknown Windows version", 0, false},
        {"platform=2\nmajor=5\nminor=1\nbuild=2600\n", u"Windows XP", 104, false},
        {"platform=2\nmajor=5\nminor=2\nbuild=3790\n", u"Windows 2003", 105, false},
        {"platform=2\nmajor=5\nminor=0\nbuild=2195\n", u"Windows 2000", 103, false},
        {"platform=2\nmajor=4\nminor=0\nbuild=1381\n", u"Windows NT 4", 102, false},
        {"platform=2\nmajor=3\nminor=51\nbuild=1057\n", u"Windows NT 3.51", 101, false},
        {"platform=1\nmajor=4\nminor=0\nbuild=950\n", u"Windows 95", 1, false},
        {"platform=1\nmajor=4\nminor=0\nbuild=1000\n", u"Windows 95 SP1", 2, false},
        {"platform=1\nmajor=4\nminor=3\nbuild=1214\n", u"Windows 95 OSR2", 3, false},
        {"platform=1\nmajor=4\nminor=0\nbuild=900\n", u"unknown Windows version", 0, false},
        {"platform=1\nmajor=4\nminor=10\nbuild=1998\n", u"Windows 98", 4, false},
        {"platform=1\nmajor=4\nminor=10\nbuild=2000\n", u"Windows 98 SP1", 5, false},
        {"platform=1\nmajor=4\nminor=10\nbuild=2222\n", u"Windows 98 SE", 6, false},
        {"platform=1\nmajor=4\nminor=90\nbuild=3000\n", u"Windows ME", 7, false},
        {"platform=3\nmajor=5\nminor=0\nbuild=1\n", u"Windows CE", 201, false},
    };
    for (const Case& c : cases) {
        const std::string file = m_machine.Folder() + "/version";
        // An empty version text removes the file so that the default row is tested.
        if (*c.version)
            std::ofstream(file, std::ios::binary) << c.version;
        else
            std::filesystem::remove(file);
        WCHAR name[64];
        // The code starts at -1 so the test sees it written even when the answer is 0.
        int code = -1;
        EXPECT_TRUE(GetWindowsVersionName(name, 64, &code)) << c.version;
        EXPECT_EQ(std::u16string(name), c.name) << c.version;
        EXPECT_EQ(code, c.code) << c.version;
        EXPECT_EQ(IsWindowsVista() != FALSE, c.vista) << c.version;
    }
    // The name is cut to the buffer.
    WCHAR shortName[8];
    int code = -1;
    // The version file still holds the last row, Windows CE; its name is cut to 8 - 1 = 7
    // characters, which gives "Windows" and the terminator.
    EXPECT_TRUE(GetWindowsVersionName(shortName, 8, &code));
    EXPECT_EQ(std::u16string(shortName), u"Windows");
    // The platform test keeps its first answer for the rest of the run.
    EXPECT_TRUE(IsNTPlatform());
}

TEST_F(UtilityTest, ShowHiddenFilesFollowsTheExplorerSetting) {
    // Without a "Hidden" value under the key, hidden files count as not shown.
    EXPECT_FALSE(IsShowHiddenFiles());
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced", 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    struct Case {
        DWORD type;
        DWORD value;
        DWORD size;
        bool shown;
    };
    // Only REG_DWORD with value 1 means shown; the same four bytes as REG_BINARY or REG_SZ, and
    // the values 0 and 2, do not.
    const Case cases[] = {{REG_DWORD, 1, 4, true},
                          {REG_DWORD, 2, 4, false},
                          {REG_DWORD, 0, 4, false},
                          {REG_BINARY, 1, 4, false},
                          {REG_SZ, 1, 4, false}};
    for (const Case& c : cases) {
        ASSERT_EQ(RegSetValueExW(key, u"Hidden", 0, c.type, reinterpret_cast<const BYTE*>(&c.value), c.size),
                  ERROR_SUCCESS);
        EXPECT_EQ(IsShowHiddenFiles() != FALSE, c.shown) << c.type << " " << c.value;
    }
    RegCloseKey(key);
}

// The RC4 output for 'p' and the text under the pass phrase, straight from the CryptoAPI.
std::string RawCipher(const std::string& plain, const std::string& passPhrase) {
    HCRYPTPROV provider = 0;
    if (!CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_FULL, 0)) {
        EXPECT_TRUE(CryptAcquireContextW(&provider, nullptr, MS_DEF_PROV_W, PROV_RSA_FULL, CRYPT_NEWKEYSET));
    }
    HCRYPTHASH hash = 0;
    HCRYPTKEY key = 0;
    EXPECT_TRUE(CryptCreateHash(provider, CALG_MD5, 0, 0, &hash));
    EXPECT_TRUE(CryptHashData(hash, reinterpret_cast<const BYTE*>(passPhrase.data()),
                              static_cast<DWORD>(passPhrase.size()), 0));
    EXPECT_TRUE(CryptDeriveKey(provider, CALG_RC4, hash, 0, &key));
    std::string data = "p" + plain;
    DWORD length = static_cast<DWORD>(data.size());
    EXPECT_TRUE(
        CryptEncrypt(key, 0, TRUE, 0, reinterpret_cast<BYTE*>(data.data()), &length, static_cast<DWORD>(data.size())));
    CryptDestroyKey(key);
    CryptDestroyHash(hash);
    CryptReleaseContext(provider, 0);
    return data;
}

TEST_F(UtilityTest, CipherNeverLosesAPassword) {
    // A pass phrase under which the password's cipher text holds a zero byte, and one under which it does not.
    const std::string secret = "Secret#1";
    std::string zeroPhrase;
    std::string plainPhrase;
    // Candidates "user0", "user1", ... are tried, at most 5000, until one gives RC4 output with a
    // zero byte and another gives output without; the first of each kind is kept.
    for (int i = 0; i < 5000 && (zeroPhrase.empty() || plainPhrase.empty()); ++i) {
        const std::string candidate = "user" + std::to_string(i);
        const std::string raw = RawCipher(secret, candidate);
        // The slot is a reference, so the assignment below fills whichever phrase this candidate's
        // output calls for.
        std::string& slot = raw.find('\0') != std::string::npos ? zeroPhrase : plainPhrase;
        if (slot.empty())
            slot = candidate;
    }
    ASSERT_FALSE(zeroPhrase.empty());
    ASSERT_FALSE(plainPhrase.empty());

    for (const std::string& passPhrase : {zeroPhrase, plainPhrase})
        for (const std::string& password :
             {secret, std::string(), std::string("p"), std::string(998, 'x'), std::string("\x01\x02\xff")}) {
            // Twice the work buffer and two bytes more, so the longest password's cipher text is
            // not cut by this buffer in either form.
            char cipher[2 * kCipherWorkSize + 2] = {};
            ASSERT_TRUE(EncryptString(password.c_str(), cipher, sizeof(cipher), passPhrase.c_str())) << password;
            // strlen gives the whole cipher text, as neither form has a zero byte inside.
            const DWORD length = static_cast<DWORD>(std::strlen(cipher));
            // The cipher text is always longer than the password: RC4 output is the length of "p"
            // plus the password, and the escaped form is longer still.
            ASSERT_GT(length, password.size());
            char plain[kCipherWorkSize] = {};
            ASSERT_TRUE(DecryptString(cipher, length, plain, sizeof(plain), passPhrase.c_str())) << password;
            EXPECT_EQ(std::string(plain), password);
            // Another pass phrase does not give the password back.
            char other[kCipherWorkSize] = {};
            // Another pass phrase may fail or give other bytes; the test only requires that the
            // password does not come back.
            if (DecryptString(cipher, length, other, sizeof(other), "someone else")) {
                EXPECT_NE(std::string(other), password);
            }
        }

    // A cipher text without a zero byte is the RC4 output itself, as stored values have always been.
    const std::string passPhrase = plainPhrase;
    char cipher[64] = {};
    ASSERT_TRUE(EncryptString(secret.c_str(), cipher, sizeof(cipher), passPhrase.c_str()));
    // Without a zero byte the cipher text matches the raw RC4 output byte for byte.
    EXPECT_EQ(std::string(cipher), RawCipher(secret, passPhrase));
    // With a zero byte the stored text is longer than the password and still has no zero byte inside.
    ASSERT_TRUE(EncryptString(secret.c_str(), cipher, sizeof(cipher), zeroPhrase.c_str()));
    // "p" and the secret make 9 bytes of RC4 output; the marker and the escapes make the stored
    // text longer than that.
    EXPECT_GT(std::strlen(cipher), secret.size() + 1);

    // Bounds: the plain text must fit the work buffer, the results their buffers.
    EXPECT_FALSE(EncryptString(std::string(999, 'x').c_str(), cipher, sizeof(cipher), passPhrase.c_str()));
    // An output buffer of the secret's length plus one (9 bytes) cannot hold the 9 enciphered
    // bytes and their terminator, so the call fails.
    EXPECT_FALSE(EncryptString(secret.c_str(), cipher, static_cast<DWORD>(secret.size() + 1), passPhrase.c_str()));
    ASSERT_TRUE(EncryptString(secret.c_str(), cipher, sizeof(cipher), passPhrase.c_str()));
    char small[4] = {};
    EXPECT_FALSE(
        DecryptString(cipher, static_cast<DWORD>(std::strlen(cipher)), small, sizeof(small), passPhrase.c_str()));
    // A result that does not fit the output buffer is reported through the last error as well.
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    // A length of 5000 is beyond the work buffer and is refused before any deciphering.
    EXPECT_FALSE(DecryptString(cipher, 5000, small, sizeof(small), passPhrase.c_str()));
    EXPECT_FALSE(EncryptString(nullptr, cipher, sizeof(cipher), passPhrase.c_str()));
    // Zero bytes of cipher text are neither of the two forms and give FALSE.
    EXPECT_FALSE(DecryptString(cipher, 0, small, sizeof(small), passPhrase.c_str()));
}

TEST_F(UtilityTest, HelpTopicsByDialog) {
    platform::help::ClearRequests();
    CString exeFolder;
    ASSERT_TRUE(GetExeFolder(exeFolder));
    const std::string docFolder = apptest::ExeFolder() + "/Doc";
    // The Doc folder is removed first so the test starts with no help file.
    std::filesystem::remove_all(docFolder);

    // No help file: nothing is shown.
    EXPECT_FALSE(ShowHelpTopic(2100));
    EXPECT_TRUE(platform::help::Requests().empty());

    // The name from the string table is missing; the English file in the same folder serves.
    std::filesystem::create_directories(docFolder);
    // Only the English help file exists; ShowHelpTopic falls back to it when the string table has
    // no name for a help file.
    std::ofstream(docFolder + "/Kovra_ENG.CHM") << "help";
    struct Case {
        UINT id;
        const char16_t* page;
    };
    // Ids 0 and 12345 have no page of their own, so the request names the file alone and the help
    // file opens at its default page.
    const Case cases[] = {{2100, u"::/Ch4-5.html"},
                          {490, u"::/Ch4-1.html"},
                          {3300, u"::/Ch4-1.html"},
                          {3900, u"::/Ch4-2.html"},
                          {1301, u"::/Ch4-3-2.html"},
                          {2300, u"::/Ch4.html"},
                          {1400, u"::/Ch5-1.html"},
                          {2700, u"::/Ch5-1-4-3.html"},
                          {2600, u"::/Ch5-1-4-1.html"},
                          {0, u""},
                          {12345, u""}};
    for (const Case& c : cases)
        EXPECT_TRUE(ShowHelpTopic(c.id)) << c.id;
    const auto requests = platform::help::Requests();
    ASSERT_EQ(requests.size(), std::size(cases));
    const std::u16string helpFile = exeFolder.Str() + u"Doc\\Kovra_ENG.CHM";
    for (size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].file, helpFile + cases[i].page) << cases[i].id;
        EXPECT_EQ(requests[i].command, HH_DISPLAY_TOPIC);
        // Each request is made without an owner window.
        EXPECT_EQ(requests[i].caller, nullptr);
    }
    std::filesystem::remove_all(docFolder);
    platform::help::ClearRequests();
}

TEST_F(UtilityTest, ProcessesByBaseName) {
    // The test program is itself running, so its own name is found.
    EXPECT_TRUE(IsProcessRunning(apptest::ExeName().c_str()));
    std::u16string upper = apptest::ExeName();
    for (auto& c : upper)
        c = towupper_w(c);
    // A program is found whatever the case of its name, as Windows file names are.
    EXPECT_TRUE(IsProcessRunning(upper.c_str()));
    EXPECT_FALSE(IsProcessRunning(u"no-such-program.exe"));
    // When no process of that name runs there is nothing to close, and that counts as success.
    EXPECT_TRUE(CloseProcessWindows(u"no-such-program.exe"));
}

// Starts a program of the test folder and returns its process handle.
HANDLE Start(const std::u16string& commandLine) {
    // The command line is copied into a writable buffer because CreateProcessW may change the text
    // it is given.
    std::u16string line = commandLine;
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info = {};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
        return nullptr;
    // Only the process handle is kept; the caller must close it.
    CloseHandle(info.hThread);
    return info.hProcess;
}

TEST_F(UtilityTest, ClosingAProgramThroughItsWindows) {
    HANDLE helper = Start(u"B:\\app_test_window");
    ASSERT_NE(helper, nullptr) << GetLastError();
    // The helper is waited for until its window exists, since a program without windows cannot be
    // closed through them.
    ASSERT_TRUE(testsupport::Eventually([] { return FindWindowW(u"AppTestWindow", nullptr) != nullptr; }))
        << "the helper's window was never published";
    EXPECT_TRUE(IsProcessRunning(u"app_test_window"));
    // Closing its windows ends the program. Whether it has ended within the second the call gives it depends on
    // how busy the machine is (a sanitizer build on a loaded machine takes longer); the call never says so of a
    // program that still runs.
    const BOOL ended = CloseProcessWindows(u"app_test_window");
    // When the call reports the program ended, the process must already be signalled without any
    // wait.
    if (ended) {
        EXPECT_EQ(WaitForSingleObject(helper, 0), WAIT_OBJECT_0);
    }
    // Whatever the call reported, closing the windows must end the helper within twenty seconds.
    EXPECT_EQ(WaitForSingleObject(helper, 20'000), WAIT_OBJECT_0) << "closing its windows did not end the program";
    CloseHandle(helper);

    // A program without windows keeps running, and that is reported.
    std::filesystem::copy_file("/bin/sleep", m_drive.Root() + "/kovra_idle_program");
    chmod((m_drive.Root() + "/kovra_idle_program").c_str(), 0755);
    // It sleeps far longer than a loaded machine can take to get to the question; the test ends it.
    HANDLE idle = Start(u"T:\\kovra_idle_program 3600");
    ASSERT_NE(idle, nullptr) << GetLastError();
    // The check waits until the process is listed; asking earlier could find nothing and report
    // success.
    ASSERT_TRUE(testsupport::Eventually([] { return IsProcessRunning(u"kovra_idle_program") != FALSE; }));
    platform::clock::UseManualClock(platform::clock::Now());
    EXPECT_FALSE(CloseProcessWindows(u"kovra_idle_program"));
    platform::clock::UseRealClock();
    // The test ends the idle program itself and waits for it, so nothing of it outlives the test.
    TerminateProcess(idle, 1);
    WaitForSingleObject(idle, INFINITE);
    CloseHandle(idle);
}

TEST_F(UtilityTest, FolderBrowserStatusShowsTheSelectedPath) {
    ASSERT_EQ(mkdir((m_drive.Root() + "/Backup").c_str(), 0755), 0);
    // The browser is rooted at T:\, so its starting selection is the drive root.
    PIDLIST_ABSOLUTE root = SHSimpleIDListFromPath(u"T:\\");
    ASSERT_NE(root, nullptr);
    std::vector<std::u16string> statuses;
    BROWSEINFOW bi{};
    WCHAR name[MAX_PATH] = {};
    bi.pidlRoot = root;
    bi.pszDisplayName = name;
    bi.lpszTitle = u"Choose the destination folder";
    bi.ulFlags = BIF_RETURNONLYFSDIRS | BIF_STATUSTEXT;
    bi.lpfn = BrowseFolderCallback;
    {
        // The browser starts on its root, whose path the callback shows; the user then picks a folder, which the
        // status follows.
        platform::ui::ScopedPromptHook hook([&](const platform::ui::PromptInfo& info) {
            // The first status is the one shown when the prompt opens, which the callback has set
            // to the root's path.
            statuses.push_back(info.status);
            // Selecting T:\Backup makes the browser report a change of selection, and the callback
            // writes that folder's path to the status text.
            SendMessageW(info.window, BFFM_SETSELECTIONW, TRUE, reinterpret_cast<LPARAM>(u"T:\\Backup"));
            WCHAR status[MAX_PATH] = {};
            // The child windows are searched for one whose text is the new path; finding it shows
            // the status text has changed.
            EnumChildWindows(
                info.window,
                [](HWND child, LPARAM found) -> BOOL {
                    WCHAR text[MAX_PATH] = {};
                    GetWindowTextW(child, text, MAX_PATH);
                    if (std::u16string(text) == u"T:\\Backup")
                        lstrcpyW(reinterpret_cast<LPWSTR>(found), text);
                    return TRUE;
                },
                reinterpret_cast<LPARAM>(status));
            statuses.push_back(status);
            // Answering IDOK makes the browser return the selected folder.
            return platform::ui::PromptReply(IDOK);
        });
        PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&bi);
        ASSERT_NE(chosen, nullptr);
        WCHAR path[MAX_PATH] = {};
        EXPECT_TRUE(SHGetPathFromIDListW(chosen, path));
        EXPECT_EQ(std::u16string(path), u"T:\\Backup");
        ILFree(chosen);
    }
    ILFree(root);
    EXPECT_EQ(statuses, (std::vector<std::u16string>{u"T:\\", u"T:\\Backup"}));
    // Every other message is answered with 0 and changes nothing.
    EXPECT_EQ(BrowseFolderCallback(nullptr, BFFM_INITIALIZED, 0, 0), 0);
    EXPECT_EQ(BrowseFolderCallback(nullptr, BFFM_VALIDATEFAILEDW, 0, 0), 0);
}

} // namespace
