// Kovra ended in the middle of its work as a crash or a power cut ends it: the real program, started in a temporary
// machine, backing up and restoring, killed with SIGKILL at random moments of the job. What a backup had logged stays
// in its copy-progress log, which always reads; every file a backup or a restore wrote is whole or not there; and
// once the program runs again the Windows Mail store is the one it had or the one restored, never a mix of them.
#include "E2eSupport.h"
#include "app/AppTestSupport.h"
#include "app/XMLLog.h"

#include "platform/base/machine.h"
#include "platform/base/strings.h"
#include "platform/kernel/host.h"
#include "platform/registry/registry.h"
#include "platform/system/sysinfo.h"
#include "platform/ui/message.h"
#include "platform/ui/ui_test_support.h"
#include "platform/ui/window.h"
#include "platform/ui/xvfb_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using e2e::ID_TRAY_INSTANT_BACKUP;

constexpr auto kProgramDeadline = 120s;
// Kills per test: each restart of the program costs, and a test keeps within its time limit on a loaded machine.
constexpr int kRounds = 5;
constexpr int kRestoreRounds = 3;

using Files = std::map<std::string, std::string>;

// Every file below a folder with its bytes, by its path below the folder; what cannot be listed or read while the
// program changes it is left out. The named temporary files of a writer that died (".~write-PID-N.tmp", where a
// file system cannot make unnamed files) are no files of the user's.
Files FilesBelow(const fs::path& folder) {
    Files files;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (!it->is_regular_file(error) || it->path().filename().string().starts_with(".~write-"))
            continue;
        std::ifstream in(it->path(), std::ios::binary);
        files[fs::relative(it->path(), folder, error).string()] =
            std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    return files;
}

// Whether every file of `copy` is the file of that name in `whole` byte for byte (a copy may lack files).
std::string PartsThatDiffer(const Files& copy, const Files& whole) {
    std::string differ;
    for (const auto& [name, bytes] : copy) {
        const auto it = whole.find(name);
        if (it == whole.end())
            differ += name + " (not in the source)\n";
        else if (it->second != bytes)
            differ += name + " (" + std::to_string(bytes.size()) + " of " + std::to_string(it->second.size()) +
                      " bytes, or other bytes)\n";
    }
    return differ;
}

// Bytes a copy cannot get right by chance.
std::string Pattern(size_t size, uint32_t seed) {
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 16);
    }
    return bytes;
}

void Write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

void SetValue(HKEY hRoot, const std::u16string& key, const char16_t* name, DWORD type, const void* data, size_t size) {
    HKEY hKey = nullptr;
    ASSERT_EQ(RegCreateKeyExW(hRoot, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &hKey, nullptr), ERROR_SUCCESS);
    RegSetValueExW(hKey, name, 0, type, static_cast<const BYTE*>(data), static_cast<DWORD>(size));
    RegCloseKey(hKey);
}
void SetText(HKEY hRoot, const std::u16string& key, const char16_t* name, const std::u16string& value,
             DWORD type = REG_SZ) {
    SetValue(hRoot, key, name, type, value.c_str(), (value.size() + 1) * 2);
}
void SetDword(const std::u16string& key, const char16_t* name, DWORD value) {
    SetValue(HKEY_CURRENT_USER, key, name, REG_DWORD, &value, 4);
}

// The file's identity, 0 when there is none: a file written anew under the name is another file.
ino_t FileId(const fs::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

// A log as its file holds it: the entries written whole, and whether every one of them reads.
struct LogFile {
    bool exists = false;
    std::vector<std::tuple<std::u16string, std::u16string, std::u16string, std::u16string>> entries;
    std::vector<std::string> unreadable;
    bool Holds(const std::u16string& text) const {
        for (const auto& entry : entries)
            if (std::get<3>(entry).find(text) != std::u16string::npos)
                return true;
        return false;
    }
};

// Reads the UTF-16 log file line by line. An entry is a line from "<LogItem>" to "</LogItem>"; only the last line
// may have been cut short by the kill.
LogFile ReadLog(const fs::path& path) {
    LogFile log;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return log;
    log.exists = true;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::u16string text;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        text +=
            static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8);
    std::vector<std::u16string> lines;
    for (size_t start = 0; start < text.size();) {
        const size_t end = std::min(text.find(u'\n', start), text.size());
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    while (!lines.empty() && lines.back().find(u"<LogItem>") == std::u16string::npos)
        lines.pop_back();
    for (size_t i = 0; i < lines.size(); ++i) {
        const size_t open = lines[i].find(u"<LogItem>");
        if (open == std::u16string::npos)
            continue;
        const size_t close = lines[i].find(u"</LogItem>");
        if (close == std::u16string::npos || close < open) {
            if (i + 1 < lines.size())
                log.unreadable.push_back(platform::Utf16ToUtf8(lines[i]));
            continue;
        }
        CXMLLogItem item;
        if (!CXMLLog::ParseItem(CString(lines[i].substr(open + 9, close - open - 9)), item)) {
            log.unreadable.push_back(platform::Utf16ToUtf8(lines[i]));
            continue;
        }
        log.entries.emplace_back(item.m_strNumber.Str(), item.m_strDate.Str(), item.m_strTime.Str(),
                                 item.m_strEntry.Str());
    }
    return log;
}

class KillTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_install = m_machine.Scratch("Kovra");
        ASSERT_NO_FATAL_FAILURE(e2e::InstallOnDriveK(m_install));
        m_source = m_machine.Scratch("data");
        m_home = m_machine.Scratch("home");
        m_target = m_machine.Scratch("target");
        for (const auto& [letter, root] :
             {std::pair{u'T', m_source}, std::pair{u'C', m_home}, std::pair{u'U', m_target}})
            ASSERT_NO_FATAL_FAILURE(e2e::AddDrive(letter, root));
        const char* home = std::getenv("HOME");
        m_savedHome = home ? home : "";
        ::setenv("HOME", m_home.c_str(), 1);
        m_errors = m_machine.Scratch("output") + "/stderr.txt";
        e2e::WriteMainIni(m_install, "DriveType=1\n");
        SetDword(u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced", u"Hidden", 1);
        SetText(HKEY_CURRENT_USER, u"Software\\VEVUVUV\\Kovra\\Express\\Backup", u"DestDrive", u"U:");
        WCHAR user[2048] = {}, computer[2048] = {};
        DWORD size = 2048;
        GetUserNameW(user, &size);
        size = 2048;
        GetComputerNameW(computer, &size);
        m_set =
            fs::path(m_target) / "KovraData" / (platform::Utf16ToUtf8(user) + "@" + platform::Utf16ToUtf8(computer));
        m_seed = std::random_device()();
        m_random.seed(m_seed);
    }
    void TearDown() override { ::setenv("HOME", m_savedHome.c_str(), 1); }

    // The tree T:\Data: files of many sizes, none a whole number of blocks, in a few folders.
    void MakeTree(int files) {
        for (int i = 0; i < files; ++i) {
            const size_t size = 1000 + (static_cast<size_t>(i) * 7919) % (i % 10 == 0 ? 400000 : 30000);
            Write(fs::path(m_source) / "Data" / ("folder " + std::to_string(i % 7)) / ("file " + std::to_string(i)),
                  Pattern(size, static_cast<uint32_t>(i)));
        }
    }
    // What Instant Backup takes: the roots given, each checked whole.
    void Select(const std::vector<std::u16string>& roots) {
        e2e::WriteSelection(fs::path(m_install) / "Config" / "ManualBackup.rpr", roots);
    }

    std::unique_ptr<e2e::Kovra> Start(const std::string& display = {}) {
        if (!display.empty())
            ::setenv("WINLAYER_DISPLAY", display.c_str(), 1);
        auto kovra = std::make_unique<e2e::Kovra>(m_install + "/Kovra", m_errors);
        ::unsetenv("WINLAYER_DISPLAY");
        return kovra;
    }
    // The running program's main menu dialog, once its start-up is done (it carries the program's property from
    // then on; it is hidden when the program was killed with the Expert Mode window open, which then shows first).
    static HWND WaitForMainDialog() {
        HWND main = nullptr;
        EXPECT_TRUE(uitest::Eventually([&] { return (main = e2e::FindMainDialog()) != nullptr; }, kProgramDeadline));
        return main;
    }
    // Instant Backup from the tray menu: Next on the source page, Start on the destination page; true once its
    // copy-progress dialog is there.
    static bool StartInstantBackup(HWND main) {
        PostMessageW(main, WM_COMMAND, ID_TRAY_INSTANT_BACKUP, 0);
        HWND wizard = nullptr;
        if (!uitest::Eventually(
                [&] { return (wizard = FindWindowW(nullptr, u"Instant Backup Wizard")) && IsWindowVisible(wizard); },
                kProgramDeadline))
            return false;
        PostMessageW(wizard, WM_COMMAND, ID_WIZNEXT, 0);
        PostMessageW(wizard, WM_COMMAND, ID_WIZFINISH, 0);
        return uitest::Eventually([&] { return FindWindowW(nullptr, u"Instant Backup") != nullptr; }, kProgramDeadline);
    }
    // Closes the copy-progress dialog of a backup that has ended (its summary took its default answer); true once
    // it is gone.
    static bool CloseProgress() {
        return uitest::Eventually(
            [] {
                if (HWND progress = FindWindowW(nullptr, u"Instant Backup"))
                    PostMessageW(progress, WM_COMMAND, IDCANCEL, 0);
                return FindWindowW(nullptr, u"Instant Backup") == nullptr;
            },
            kProgramDeadline);
    }
    fs::path RunLog() const { return fs::path(m_install) / "Config" / "CopyProgress.log"; }
    // What the program wrote to its error output.
    std::string Errors() const {
        std::ifstream in(m_errors, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // Kills the program at once, as a crash does.
    static void Kill(e2e::Kovra& kovra) {
        ::kill(kovra.Pid(), SIGKILL);
        kovra.Wait();
    }
    // Ends the program from its tray menu.
    static void Exit(e2e::Kovra& kovra, HWND main) {
        PostMessageW(main, WM_COMMAND, e2e::ID_TRAY_EXIT, 0);
        EXPECT_EQ(kovra.Wait(), 0);
    }
    std::chrono::milliseconds Moment(std::chrono::milliseconds length) {
        std::uniform_int_distribution<long> moment(0, length.count());
        return std::chrono::milliseconds(moment(m_random));
    }

    platform::machine::ScopedTestMachine m_machine;
    std::string m_install, m_source, m_home, m_target, m_errors, m_savedHome;
    fs::path m_set;
    unsigned m_seed = 0;
    std::mt19937 m_random;
};

// A backup killed at random moments. Its copy-progress log, which the run starts afresh, is there after every kill
// (a run's start replaces the last run's log in one step), every entry it holds reads, and every entry it held when
// the test last looked before the kill is still in it; every file the backup put into the set is whole.
TEST_F(KillTest, ABackupKilledAtAnyMomentKeepsItsLogAndLeavesWholeFiles) {
    SCOPED_TRACE("seed " + std::to_string(m_seed));
    MakeTree(600);
    const Files source = FilesBelow(fs::path(m_source) / "Data");
    Select({u"T:\\Data"});
    const fs::path copy = m_set / "Disk T" / "Data";

    // One backup to its end, to know how long one takes; from then on a log of the last run is there.
    std::chrono::milliseconds length{};
    {
        auto kovra = Start();
        const HWND main = WaitForMainDialog();
        ASSERT_NE(main, nullptr);
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(StartInstantBackup(main));
        ASSERT_TRUE(uitest::Eventually([&] { return ReadLog(RunLog()).Holds(u"Backup completed"); }, kProgramDeadline));
        length = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        EXPECT_EQ(FilesBelow(copy), source);
        Kill(*kovra);
    }

    int roundsSeenRunning = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        fs::remove_all(m_set);
        // The last run's log, which a killed run left without its summary, is told from this run's by its file:
        // this run's log is a new file that took its place.
        const ino_t lastRun = FileId(RunLog());
        auto kovra = Start();
        const HWND main = WaitForMainDialog();
        ASSERT_NE(main, nullptr);
        ASSERT_TRUE(StartInstantBackup(main));
        LogFile seen;
        bool thisRun = false;
        const auto end = std::chrono::steady_clock::now() + Moment(length);
        while (std::chrono::steady_clock::now() < end) {
            thisRun = thisRun || FileId(RunLog()) != lastRun;
            if (thisRun) {
                LogFile now = ReadLog(RunLog());
                if (!now.entries.empty())
                    seen = std::move(now);
            }
            std::this_thread::sleep_for(10ms);
        }
        Kill(*kovra);
        roundsSeenRunning += !seen.entries.empty();

        const LogFile after = ReadLog(RunLog());
        EXPECT_TRUE(after.exists);
        EXPECT_TRUE(after.unreadable.empty()) << after.unreadable.front();
        const std::set<decltype(after.entries)::value_type> kept(after.entries.begin(), after.entries.end());
        for (const auto& entry : seen.entries)
            EXPECT_TRUE(kept.count(entry)) << "lost: " << platform::Utf16ToUtf8(std::get<3>(entry));
        EXPECT_EQ(PartsThatDiffer(FilesBelow(copy), source), "");
    }
    // The log reached its file while the job ran, not only at its end.
    EXPECT_GT(roundsSeenRunning, 0);
}

// The kernel host ended under the running program, by a crash (SIGKILL) or by a signal that asks it to end
// (SIGTERM): while the program is idle, and while a backup copies. The program goes on: its backup ends with its
// summary, a backup started afterwards completes whole, and it ends from its tray menu with 0, without a sanitizer
// report.
TEST_F(KillTest, TheKernelHostEndedUnderTheProgramLeavesItWorking) {
    MakeTree(300);
    const Files source = FilesBelow(fs::path(m_source) / "Data");
    Select({u"T:\\Data"});
    const fs::path copy = m_set / "Disk T" / "Data";
    for (const int signal : {SIGKILL, SIGTERM}) {
        for (const bool copying : {false, true}) {
            SCOPED_TRACE(std::string(strsignal(signal)) + (copying ? ", copying" : ", idle"));
            fs::remove_all(m_set);
            fs::remove(RunLog());
            auto kovra = Start();
            const HWND main = WaitForMainDialog();
            ASSERT_NE(main, nullptr);
            if (copying) {
                ASSERT_TRUE(StartInstantBackup(main));
            }
            const int host = platform::kernel::ConnectHost(false);
            ASSERT_GE(host, 0);
            ucred peer{};
            socklen_t size = sizeof peer;
            ASSERT_EQ(getsockopt(host, SOL_SOCKET, SO_PEERCRED, &peer, &size), 0);
            ::close(host);
            ASSERT_EQ(::kill(peer.pid, signal), 0);
            ASSERT_TRUE(uitest::Eventually([&] { return ::kill(peer.pid, 0) != 0; }, kProgramDeadline));
            if (copying) {
                ASSERT_TRUE(uitest::Eventually(
                    [&] {
                        const LogFile log = ReadLog(RunLog());
                        return log.Holds(u"Backup completed") || log.Holds(u"Backup failed");
                    },
                    kProgramDeadline))
                    << Errors();
                ASSERT_TRUE(CloseProgress());
                fs::remove_all(m_set);
                fs::remove(RunLog());
            }
            ASSERT_TRUE(StartInstantBackup(main)) << Errors();
            ASSERT_TRUE(
                uitest::Eventually([&] { return ReadLog(RunLog()).Holds(u"Backup completed"); }, kProgramDeadline))
                << Errors();
            EXPECT_EQ(FilesBelow(copy), source);
            ASSERT_TRUE(CloseProgress());
            Exit(*kovra, main);
            const std::string errors = Errors();
            for (const char* report : {"Sanitizer", "runtime error:"})
                EXPECT_EQ(errors.find(report), std::string::npos) << errors;
        }
    }
}

// Windows Mail of a Windows Vista user, on drive C:: the program, its store folder of many messages and the
// registry settings its agent saves.
class KillRestoreTest : public KillTest {
protected:
    void SetUp() override {
        KillTest::SetUp();
        ASSERT_FALSE(m_server.Display().empty()) << m_server.Error();
        Write(fs::path(m_home) / "Program Files/Windows Mail/WinMail.exe", "MZ");
        SetText(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\WinMail.exe", nullptr,
                u"C:\\Program Files\\Windows Mail\\WinMail.exe");
        SetText(HKEY_CURRENT_USER, u"Software\\Microsoft\\Windows Mail", u"Store Root",
                u"C:\\AppData\\Local\\Microsoft\\Windows Mail", REG_EXPAND_SZ);
        SetText(HKEY_CURRENT_USER, u"Identities", u"Default User ID", u"{A1B2C3D4-0000-1111-2222-333344445555}");
        SetText(HKEY_CURRENT_USER, u"Identities\\{A1B2C3D4-0000-1111-2222-333344445555}", u"Username",
                u"Main Identity");
        SetText(HKEY_CURRENT_USER, u"Software\\Microsoft\\IAM\\Accounts\\00000001", u"Account Name",
                u"mail.example.org");
        m_store = fs::path(m_home) / "AppData/Local/Microsoft/Windows Mail";
        Write(m_store / "WindowsMail.MSMessageStore", Pattern(200000, 7));
        for (int i = 0; i < 300; ++i)
            Write(m_store / "Local Folders/Inbox" / ("message " + std::to_string(i) + ".eml"),
                  Pattern(3000 + static_cast<size_t>(i), static_cast<uint32_t>(1000 + i)));
        // The Restore page of the Expert Mode dialog opens first, restoring to the original place, every file.
        SetDword(u"Software\\VEVUVUV\\Kovra\\Expert", u"CurPage", 3);
        const std::u16string restore = u"Software\\VEVUVUV\\Kovra\\Expert\\Restore";
        SetText(HKEY_CURRENT_USER, restore, u"DestDrive", u"U:");
        SetText(HKEY_CURRENT_USER, restore, u"DestPath", u"");
        SetDword(restore, u"RestorePathOption", 1);
        SetDword(restore, u"CoverOption", 1);
    }

    // A click at a point of the client area of the shown window with the title, once the window has come to rest
    // at its place.
    void ClickIn(const std::string& title, int x, int y) {
        e2e::XInput input(m_server.Display());
        ASSERT_TRUE(input.Connected());
        int at[2] = {-1, -1}, steady = 0;
        ASSERT_TRUE(uitest::Eventually(
            [&] {
                int now[2] = {-1, -1};
                if (!input.Origin(title, now[0], now[1]))
                    return false;
                steady = now[0] == at[0] && now[1] == at[1] ? steady + 1 : 0;
                at[0] = now[0];
                at[1] = now[1];
                std::this_thread::sleep_for(50ms);
                return steady >= 5;
            },
            kProgramDeadline))
            << title;
        input.Click(at[0] + x, at[1] + y);
    }
    // The Restore page of the Expert Mode dialog: the whole set checked with a click on the box of its tree's top
    // item (the tree at 6, 66 in dialog units of 6 x 13 pixels for 4 x 8, the page below the tabs at 1, 98), then
    // Start Restore (332, 178, 80 x 16 in dialog units); true once the copy-progress dialog is there.
    bool StartRestore(HWND main) {
        PostMessageW(main, WM_COMMAND, MAKEWPARAM(IDC_MAIN_EXPERT_MODE, BN_CLICKED), 0);
        if (!uitest::Eventually(
                [&] {
                    HWND expert = FindWindowW(nullptr, u"Kovra - Expert Mode");
                    return expert && IsWindowVisible(expert);
                },
                kProgramDeadline))
            return false;
        ClickIn("Kovra - Expert Mode", 1 + 9 + 1 + 6, 98 + 107 + 1 + 6);
        ClickIn("Kovra - Expert Mode", 1 + 498 + 60, 98 + 289 + 13);
        return uitest::Eventually([&] { return FindWindowW(nullptr, u"Instant Restore") != nullptr; },
                                  kProgramDeadline);
    }
    // The live store as it is before a restore: the later one, with nothing of an earlier restore beside it.
    void PutLaterStoreBack(const fs::path& later) {
        for (const fs::path& folder :
             {m_store, fs::path(m_store.string() + " Restore"), fs::path(m_store.string() + ".KovraWMOld")})
            fs::remove_all(folder);
        fs::copy(later, m_store, fs::copy_options::recursive);
    }

    uitest::Xvfb m_server;
    fs::path m_store;
};

// A restore killed at random moments: the plain files and the Windows Mail store come back to their places. Every
// file of the tree that the restore wrote is whole, and once the program runs again the store is the later one it
// replaces or the earlier one restored, whole, with nothing left beside it.
TEST_F(KillRestoreTest, ARestoreKilledAtAnyMomentLeavesWholeFilesAndAWholeStore) {
    SCOPED_TRACE("seed " + std::to_string(m_seed));
    MakeTree(200);
    Select({u"T:\\Data", u"WindowsMail:"});
    const fs::path tree = fs::path(m_source) / "Data";
    const Files source = FilesBelow(tree);
    const Files earlier = FilesBelow(m_store);
    {
        auto kovra = Start();
        const HWND main = WaitForMainDialog();
        ASSERT_NE(main, nullptr);
        ASSERT_TRUE(StartInstantBackup(main));
        ASSERT_TRUE(uitest::Eventually([&] { return ReadLog(RunLog()).Holds(u"Backup completed"); }, kProgramDeadline));
        // The job's end puts the staged Windows Mail backup in its place.
        ASSERT_TRUE(uitest::Eventually(
            [&] { return fs::exists(m_set / "WindowsMail" / "wm.ini") && !fs::exists(m_set / "WindowsMailBackup"); },
            kProgramDeadline));
        Kill(*kovra);
    }
    ASSERT_EQ(FilesBelow(m_set / "Disk T" / "Data"), source);
    // Since the backup mail came and went.
    for (int i = 0; i < 300; i += 2)
        fs::remove(m_store / "Local Folders/Inbox" / ("message " + std::to_string(i) + ".eml"));
    for (int i = 0; i < 60; ++i)
        Write(m_store / "Local Folders/Inbox" / ("later " + std::to_string(i) + ".eml"), Pattern(900, 5000u + i));
    const fs::path laterCopy = m_machine.Scratch("later store");
    fs::copy(m_store, laterCopy, fs::copy_options::recursive);
    const Files later = FilesBelow(m_store);

    // One restore to its end, to know how long one takes.
    std::chrono::milliseconds length{};
    {
        fs::remove_all(tree);
        auto kovra = Start(m_server.Display());
        const HWND main = WaitForMainDialog();
        ASSERT_NE(main, nullptr);
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(StartRestore(main));
        ASSERT_TRUE(
            uitest::Eventually([&] { return ReadLog(RunLog()).Holds(u"Restore completed"); }, kProgramDeadline));
        ASSERT_TRUE(uitest::Eventually([&] { return FilesBelow(m_store) == earlier; }, kProgramDeadline));
        length = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        EXPECT_EQ(FilesBelow(tree), source);
        Kill(*kovra);
    }

    // Each round's start finishes what the kill of the round before interrupted, and is checked first.
    for (int round = 0; round <= kRestoreRounds; ++round) {
        SCOPED_TRACE("after round " + std::to_string(round - 1));
        auto kovra = Start(m_server.Display());
        const HWND main = WaitForMainDialog();
        ASSERT_NE(main, nullptr);
        if (round > 0) {
            EXPECT_EQ(PartsThatDiffer(FilesBelow(tree), source), "");
            const Files store = FilesBelow(m_store);
            EXPECT_TRUE(store == later || store == earlier)
                << store.size() << " files in the store, " << later.size() << " in the later one, " << earlier.size()
                << " in the earlier one";
            EXPECT_FALSE(fs::exists(m_store.string() + ".KovraWMOld"));
        }
        if (round == kRestoreRounds) {
            Exit(*kovra, main);
            break;
        }
        fs::remove_all(tree);
        PutLaterStoreBack(laterCopy);
        ASSERT_TRUE(StartRestore(main));
        std::this_thread::sleep_for(Moment(length));
        Kill(*kovra);
    }
}

} // namespace
