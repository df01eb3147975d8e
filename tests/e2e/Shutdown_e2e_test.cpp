// The program ends cleanly whatever it is doing. SIGTERM, and the end of the user's session through the desktop's
// session manager (a log-out), reach the real program while Auto-Backup mirrors a stream of changes, while a
// scheduled run, an Instant Backup or an Instant Restore copies, while the one-touch Instant Backup wizard, a
// message box or a settings dialog is open, and while it is idle. Each time it exits with 0, its system log ends
// with "Shut down Kovra successfully.", and nothing is reported by the sanitizers, neither by the program nor by
// the kernel host. Ctrl-C (SIGINT) and the closing of the terminal (SIGHUP) where the program was started from one
// end it the same way, idle and while an Instant Backup copies.
//
// Each state and way of ending is one test, run KOVRA_SHUTDOWN_RUNS times (2 unless given), each run a fresh start
// of the program on the same machine.
#include "E2eSupport.h"
#include "app/AppTestSupport.h"

#include "platform/base/machine.h"
#include "platform/base/strings.h"
#include "platform/com/objbase.h"
#include "platform/devices/disks.h"
#include "platform/kernel/host.h"
#include "platform/registry/registry.h"
#include "platform/system/sysinfo.h"
#include "platform/ui/session_manager_test_support.h"
#include "platform/ui/ui_test_support.h"
#include "platform/ui/window.h"
#include "platform/ui/xvfb_test_support.h"

#include "E2eSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

using namespace e2e;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr UINT WM_ONE_TOUCH = WM_USER + 1499;

enum class State {
    kIdle,
    kAutoBackup,     // mirroring a stream of changes
    kScheduledRun,   // a run of the schedule copying
    kInstantBackup,  // copying
    kInstantRestore, // copying
    kOneTouchWizard, // the Instant Backup wizard a press of the one-touch button opened
    kMessageBox,     // shown on a display, where it waits for its answer
    kSettingsDialog, // the one-touch button's settings
};

// A signal, or the session manager's log-out. SIGINT and SIGHUP are what a terminal the program was started from sends
// at Ctrl-C and when it is closed.
enum class Ending { kSigterm, kLogout, kSigint, kSighup };

int SignalOf(Ending ending) {
    return ending == Ending::kSigint ? SIGINT : ending == Ending::kSighup ? SIGHUP : SIGTERM;
}

const char* Name(Ending ending) {
    switch (ending) {
    case Ending::kSigterm:
        return "Sigterm";
    case Ending::kLogout:
        return "Logout";
    case Ending::kSigint:
        return "Sigint";
    case Ending::kSighup:
        return "Sighup";
    }
    return "?";
}

const char* Name(State state) {
    switch (state) {
    case State::kIdle:
        return "Idle";
    case State::kAutoBackup:
        return "AutoBackupMirroring";
    case State::kScheduledRun:
        return "ScheduledRunCopying";
    case State::kInstantBackup:
        return "InstantBackupCopying";
    case State::kInstantRestore:
        return "InstantRestoreCopying";
    case State::kOneTouchWizard:
        return "OneTouchWizardOpen";
    case State::kMessageBox:
        return "MessageBoxOpen";
    case State::kSettingsDialog:
        return "SettingsDialogOpen";
    }
    return "?";
}

int Runs() {
    const char* runs = std::getenv("KOVRA_SHUTDOWN_RUNS");
    const int n = runs ? std::atoi(runs) : 0;
    return n > 0 ? n : 2;
}

void Write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A selection file that selects one folder whole.
void SetValue(const CString& strKey, LPCTSTR lpszName, DWORD dwType, const void* data, DWORD dwSize) {
    HKEY hKey = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, strKey, 0, nullptr, 0, KEY_WRITE, nullptr, &hKey, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(hKey, lpszName, 0, dwType, static_cast<const BYTE*>(data), dwSize);
    RegCloseKey(hKey);
}

void SetText(const CString& strKey, LPCTSTR lpszName, const std::u16string& text) {
    SetValue(strKey, lpszName, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * 2));
}

void SetDword(const CString& strKey, LPCTSTR lpszName, DWORD dwValue) {
    SetValue(strKey, lpszName, REG_DWORD, &dwValue, 4);
}

// The local time `seconds` from now as the schedule stores it: "y/m/d", "h:m:s" and both.
void LocalTexts(long seconds, std::u16string& date, std::u16string& time, std::u16string& both) {
    const std::time_t t = std::time(nullptr) + seconds;
    std::tm tm{};
    localtime_r(&t, &tm);
    char d[32], h[32];
    std::snprintf(d, sizeof d, "%d/%d/%d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    std::snprintf(h, sizeof h, "%d:%d:%d", tm.tm_hour, tm.tm_min, tm.tm_sec);
    date = platform::Utf8ToUtf16(d);
    time = platform::Utf8ToUtf16(h);
    both = date + u" " + time;
}

using e2e::FindShown;

// Files written into a folder one after another, some changed and renamed, until stopped (and at most a bounded
// number): the stream of changes Auto-Backup mirrors.
class ChangeStream {
public:
    explicit ChangeStream(fs::path folder)
        : m_folder(std::move(folder)), m_thread([this] {
              for (int i = 0; i < 20000 && !m_stop; ++i) {
                  const fs::path file = m_folder / ("flow" + std::to_string(i) + ".txt");
                  Write(file, "change " + std::to_string(i));
                  if (i % 3 == 0)
                      Write(file, "changed again " + std::to_string(i));
                  if (i % 7 == 0) {
                      std::error_code ignored;
                      fs::rename(file, m_folder / ("renamed" + std::to_string(i) + ".txt"), ignored);
                  }
                  ++m_written;
                  std::this_thread::sleep_for(2ms);
              }
          }) {}
    ~ChangeStream() {
        m_stop = true;
        m_thread.join();
    }
    int Written() const { return m_written; }

private:
    fs::path m_folder;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_written{0};
    std::thread m_thread;
};

class ShutdownTest : public ::testing::TestWithParam<std::tuple<State, Ending>> {
protected:
    State TheState() const { return std::get<0>(GetParam()); }
    Ending TheEnding() const { return std::get<1>(GetParam()); }

    void SetUp() override {
        // A session manager's connection to a program that has ended is written to once more at most.
        std::signal(SIGPIPE, SIG_IGN);
        ::setenv("WINLAYER_DEBUG", "1", 1);
        // The program may wait on its own for a while (a schedule, a dialog); the test's deadlines catch a hang.
        ::setenv("WINLAYER_DEADLOCK_TIMEOUT_MS", "600000", 1);
        // The program is given all the time it needs to end by itself.
        ::setenv("WINLAYER_SESSION_END_GRACE_MS", "600000", 1);
        ::unsetenv("SESSION_MANAGER");
        m_install = m_machine.Scratch("Kovra");
        ASSERT_NO_FATAL_FAILURE(InstallOnDriveK(m_install));
        m_source = m_machine.Scratch("data");
        m_home = m_machine.Scratch("home");
        m_target = m_machine.Scratch("target");
        for (const auto& [letter, root] :
             {std::pair{u'T', m_source}, std::pair{u'C', m_home}, std::pair{u'U', m_target}})
            ASSERT_NO_FATAL_FAILURE(AddDrive(letter, root));
        const char* home = std::getenv("HOME");
        m_savedHome = home ? home : "";
        ::setenv("HOME", m_home.c_str(), 1);
        // Any drive may be the destination, except where the message box that says there is none is wanted.
        WriteMainIni(m_install, TheState() == State::kMessageBox ? "" : "DriveType=1\n");
        WCHAR user[256] = {}, computer[256] = {};
        DWORD size = 256;
        GetUserNameW(user, &size);
        size = 256;
        GetComputerNameW(computer, &size);
        m_set = m_target + "/KovraData/" + platform::Utf16ToUtf8(user) + "@" + platform::Utf16ToUtf8(computer);
        Prepare();
    }
    void TearDown() override {
        ::setenv("HOME", m_savedHome.c_str(), 1);
        for (const char* name : {"WINLAYER_DEBUG", "WINLAYER_DEADLOCK_TIMEOUT_MS", "WINLAYER_SESSION_END_GRACE_MS",
                                 "WINLAYER_DISPLAY", "SESSION_MANAGER", "ICEAUTHORITY"})
            ::unsetenv(name);
    }

    // A tree of many small files (copying them takes a while) and a few larger ones.
    void MakeTree(const fs::path& root, int files) {
        const std::string body(3000, 'x');
        for (int i = 0; i < files; ++i)
            Write(root / ("folder" + std::to_string(i / 100)) / ("file" + std::to_string(i) + ".txt"),
                  std::to_string(i) + body);
        Write(root / "large.bin", std::string(8 << 20, 'L'));
    }

    // What the state needs before the program starts, once for all runs.
    void Prepare() {
        const fs::path config = fs::path(m_install) / "Config";
        const CString root = kRootKey;
        switch (TheState()) {
        case State::kIdle:
        case State::kMessageBox:
            break;
        case State::kAutoBackup:
            MakeTree(fs::path(m_source) / "Project", 200);
            WriteSelection(config / "ExpertMonitorBackup.rpr", {u"T:\\Project"});
            SetText(root + u"\\Expert\\Monitor", u"DestDrive", u"U:");
            SetDword(root + u"\\Expert\\Monitor", u"DestSerialNo", 0x100u + u'U');
            SetDword(root + u"\\Expert\\Monitor", u"Running", 1);
            break;
        case State::kScheduledRun: {
            MakeTree(fs::path(m_source) / "Project", 1200);
            WriteSelection(config / "ExpertScheduleBackup.rpr", {u"T:\\Project"});
            const CString key = root + u"\\Expert\\Schedule";
            SetText(key, u"DestDrive", u"U:");
            SetDword(key, u"DestSerialNo", 0x100u + u'U');
            // Daily, an hour ago; yesterday's run was missed, so that a run starts at each start of the program.
            std::u16string date, time, both, unused1, unused2, yesterday;
            LocalTexts(-3600, date, time, both);
            LocalTexts(-3600 - 86400, unused1, unused2, yesterday);
            SetText(key, u"StartDate", date);
            SetText(key, u"StartTime", time);
            SetDword(key, u"Repeat", 1);
            SetDword(key, u"Running", 1);
            m_scheduleNext = yesterday;
            break;
        }
        case State::kInstantBackup:
        case State::kInstantRestore:
            MakeTree(fs::path(m_source) / "Data", 1200);
            WriteSelection(config / "ManualBackup.rpr", {u"T:\\Data"});
            SetText(root + u"\\Express\\Backup", u"DestDrive", u"U:");
            if (TheState() == State::kInstantRestore)
                BackUpOnce();
            break;
        case State::kOneTouchWizard:
            // Nothing selected on the Expert Mode dialog's Backup page: a press opens the Instant Backup wizard.
            MakeTree(fs::path(m_source) / "Data", 10);
            break;
        case State::kSettingsDialog:
            // A press with the button set to do nothing offers its settings.
            SetDword(root + u"\\Expert\\SystemSetting", u"OneTouch", IDC_ONE_TOUCH_NOTHING);
            break;
        }
    }

    std::string Errors() const { return Read(m_errors); }
    std::string HostErrors() const { return Read(platform::machine::PathOf("kernel/host.err")); }
    bool Logged(const std::u16string& text) const {
        for (const auto& item : apptest::ReadLogItems(u"K:\\Config\\CopyProgress.log"))
            if (item.m_strEntry.Find(text.c_str()) == 0)
                return true;
        return false;
    }

    std::unique_ptr<Kovra> Start() { return std::make_unique<Kovra>(m_install + "/Kovra", m_errors); }

    HWND WaitForMainDialog() {
        HWND main = nullptr;
        EXPECT_TRUE(uitest::Eventually(
            [&] {
                main = FindMainDialog();
                return main && IsWindowVisible(main);
            },
            kDeadline))
            << Errors();
        return main;
    }

    // Instant Backup from the tray menu through the wizard's two pages; true once its copy-progress dialog shows.
    bool StartInstantBackup(HWND main) {
        if (!PostMessageW(main, WM_COMMAND, ID_TRAY_INSTANT_BACKUP, 0))
            return false;
        HWND wizard = nullptr;
        if (!uitest::Eventually([&] { return (wizard = FindShown(u"Instant Backup Wizard")) != nullptr; }, kDeadline))
            return false;
        // The wizard handles its commands in order: Start comes once Next has shown the destination page.
        PostMessageW(wizard, WM_COMMAND, ID_WIZNEXT, 0);
        PostMessageW(wizard, WM_COMMAND, ID_WIZFINISH, 0);
        return uitest::Eventually([&] { return FindShown(u"Instant Backup") != nullptr; }, kDeadline);
    }

    // The set the Instant Restore runs restore: one whole Instant Backup, made by a first start of the program.
    void BackUpOnce() {
        m_errors = m_machine.Scratch("output") + "/backup.txt";
        auto kovra = Start();
        const HWND main = WaitForMainDialog();
        ASSERT_NE(main, nullptr);
        ASSERT_TRUE(StartInstantBackup(main)) << Errors();
        ASSERT_TRUE(uitest::Eventually([&] { return Logged(u"Backup completed"); }, kDeadline)) << Errors();
        // Without a display the summary took its default answer; Finish closes the dialog.
        HWND progress = nullptr;
        ASSERT_TRUE(uitest::Eventually(
            [&] {
                if ((progress = FindShown(u"Instant Backup")))
                    PostMessageW(progress, WM_COMMAND, IDCANCEL, 0);
                return progress == nullptr;
            },
            kDeadline));
        ASSERT_TRUE(PostMessageW(main, WM_COMMAND, ID_TRAY_EXIT, 0));
        ASSERT_EQ(kovra->Wait(), 0) << Errors();
        ASSERT_TRUE(fs::exists(fs::path(m_set) / "Disk T" / "Data" / "large.bin"));
    }

    // The one-touch button pressed: the companion program's signal to the program's window for it. The program
    // listens for it once its start-up is done, so it is given again until `reached` holds.
    static bool PressOneTouch(const std::function<bool()>& reached) {
        for (int press = 0; press < 12; ++press) {
            if (HWND target = FindWindowW(nullptr, u"ONE_TOUCH_NOTIFY_TARGET"))
                PostMessageW(target, WM_ONE_TOUCH, 0, 0);
            if (uitest::Eventually(reached, 10s))
                return true;
        }
        return false;
    }

    // The origin of a shown window once it has come to rest (a centred dialog is placed after it appears).
    static bool RestingOrigin(const XInput& pointer, const std::string& title, int& x, int& y) {
        int steady = 0, lastX = -1, lastY = -1;
        return uitest::Eventually(
            [&] {
                if (!pointer.Origin(title, x, y))
                    return false;
                steady = x == lastX && y == lastY ? steady + 1 : 0;
                lastX = x;
                lastY = y;
                std::this_thread::sleep_for(50ms);
                return steady >= 5;
            },
            kDeadline);
    }

    // The Instant Restore wizard from the tray menu on the display: the whole set checked with a click on the box of
    // the restore tree's top item, Next, and Start to the original place; true once its copy-progress dialog shows.
    bool StartInstantRestore(HWND main, const XInput& pointer) {
        const fs::path selection = fs::path(m_install) / "Config" / "ExpressRestore.rpr";
        fs::remove(selection);
        HWND wizard = nullptr;
        for (int attempt = 0; attempt < 3 && !fs::exists(selection); ++attempt) {
            if (!PostMessageW(main, WM_COMMAND, ID_TRAY_INSTANT_RESTORE, 0) ||
                !uitest::Eventually([&] { return (wizard = FindShown(u"Instant Restore Wizard")) != nullptr; },
                                    kDeadline))
                return false;
            // The tree (12, 88 in dialog units of 6 x 13 pixels for 4 x 8) and its top item's box in its first row,
            // clicked once; then Next (162, 229, 50 x 14), which writes the selection once the page knows of the
            // check, so it is clicked until it has.
            int x = 0, y = 0;
            if (!RestingOrigin(pointer, "Instant Restore Wizard", x, y))
                return false;
            pointer.Click(x + 18 + 1 + 6, y + 143 + 1 + 6);
            for (int next = 0; next < 10 && !fs::exists(selection); ++next) {
                if (!RestingOrigin(pointer, "Instant Restore Wizard", x, y))
                    break;
                pointer.Click(x + 243 + 37, y + 372 + 11);
                uitest::Eventually([&] { return fs::exists(selection); }, 2s);
            }
            if (!fs::exists(selection)) {
                // A click that went astray: the wizard starts again from nothing checked.
                PostMessageW(wizard, WM_COMMAND, IDCANCEL, 0);
                uitest::Eventually([&] { return FindShown(u"Instant Restore Wizard") == nullptr; }, kDeadline);
            }
        }
        if (!fs::exists(selection))
            return false;
        PostMessageW(wizard, WM_COMMAND, ID_WIZFINISH, 0);
        return uitest::Eventually([&] { return FindShown(u"Instant Restore") != nullptr; }, kDeadline);
    }

    // Brings the started program to the state; false (with the failure reported) when it does not get there.
    bool Reach(HWND main, const XInput* pointer, std::unique_ptr<ChangeStream>& stream) {
        switch (TheState()) {
        case State::kIdle:
            return true;
        case State::kAutoBackup: {
            // The service resumed at the start synchronises the set, then mirrors what changes meanwhile.
            const fs::path set = fs::path(m_set) / "Disk T" / "Project";
            if (!uitest::Eventually([&] { return fs::exists(set / "large.bin"); }, kDeadline)) {
                ADD_FAILURE() << "Auto-Backup did not synchronise: " << Errors();
                return false;
            }
            stream = std::make_unique<ChangeStream>(fs::path(m_source) / "Project" / "stream");
            if (!uitest::Eventually([&] { return fs::exists(set / "stream" / "flow20.txt"); }, kDeadline)) {
                ADD_FAILURE() << "the changes are not mirrored: " << Errors();
                return false;
            }
            return true;
        }
        case State::kScheduledRun:
            if (!uitest::Eventually([&] { return FindShown(u"Schedule Backup") != nullptr; }, kDeadline)) {
                ADD_FAILURE() << "no run of the schedule: " << Errors();
                return false;
            }
            return true;
        case State::kInstantBackup:
            if (!StartInstantBackup(main)) {
                ADD_FAILURE() << "no Instant Backup: " << Errors();
                return false;
            }
            return true;
        case State::kInstantRestore:
            if (!pointer || !StartInstantRestore(main, *pointer)) {
                ADD_FAILURE() << "no Instant Restore: " << Errors();
                return false;
            }
            return true;
        case State::kOneTouchWizard:
            if (!PressOneTouch([] { return FindShown(u"Instant Backup Wizard") != nullptr; })) {
                ADD_FAILURE() << "the press opened no wizard: " << Errors();
                return false;
            }
            return true;
        case State::kMessageBox:
            // No drive may be the destination: Instant Backup says so in a message box, which waits on the display.
            PostMessageW(main, WM_COMMAND, ID_TRAY_INSTANT_BACKUP, 0);
            if (!uitest::Eventually([&] { return FindShown(u"Kovra") != nullptr; }, kDeadline)) {
                ADD_FAILURE() << "no message box: " << Errors();
                return false;
            }
            return true;
        case State::kSettingsDialog:
            if (!PressOneTouch([] { return FindShown(u"One Touch Button Setting") != nullptr; })) {
                ADD_FAILURE() << "the press offered no settings: " << Errors();
                return false;
            }
            return true;
        }
        return false;
    }

    // Each run starts where the last left off: what a run copied goes, a schedule's run is due again.
    void ResetBetweenRuns() {
        std::error_code ignored;
        switch (TheState()) {
        case State::kAutoBackup:
            fs::remove_all(fs::path(m_source) / "Project" / "stream", ignored);
            fs::remove_all(m_target + "/KovraData", ignored);
            SetDword(CString(kRootKey) + u"\\Expert\\Monitor", u"Running", 1);
            break;
        case State::kScheduledRun:
            fs::remove_all(m_target + "/KovraData", ignored);
            SetText(CString(kRootKey) + u"\\Expert\\Schedule", u"NextTime", m_scheduleNext);
            SetDword(CString(kRootKey) + u"\\Expert\\Schedule", u"Running", 1);
            break;
        case State::kInstantBackup:
            fs::remove_all(m_target + "/KovraData", ignored);
            break;
        case State::kInstantRestore:
            // The restore writes the whole tree back to a place where it is gone.
            fs::remove_all(fs::path(m_source) / "Data", ignored);
            break;
        default:
            break;
        }
    }

    void RunOnce(int run) {
        ResetBetweenRuns();
        m_errors = m_machine.Scratch("output") + "/run" + std::to_string(run) + ".txt";
        const bool shown = TheState() == State::kMessageBox || TheState() == State::kInstantRestore;
        std::unique_ptr<uitest::Xvfb> display;
        std::unique_ptr<XInput> pointer;
        if (shown) {
            display = std::make_unique<uitest::Xvfb>();
            ASSERT_FALSE(display->Display().empty()) << display->Error();
            pointer = std::make_unique<XInput>(display->Display());
            ASSERT_TRUE(pointer->Connected());
            ::setenv("WINLAYER_DISPLAY", display->Display().c_str(), 1);
        }
        std::unique_ptr<uitest::SessionManager> manager;
        if (TheEnding() == Ending::kLogout) {
            manager = std::make_unique<uitest::SessionManager>();
            ::setenv("SESSION_MANAGER", manager->Ids().c_str(), 1);
            ::setenv("ICEAUTHORITY", (m_machine.Folder() + "/ICEauthority").c_str(), 1);
        }
        auto kovra = Start();
        ::unsetenv("WINLAYER_DISPLAY");
        ::unsetenv("SESSION_MANAGER");
        if (manager) {
            ASSERT_TRUE(manager->ServeUntil([&] { return manager->registered; }, kDeadline)) << Errors();
        }
        const HWND main = WaitForMainDialog();
        ASSERT_NE(main, nullptr);
        std::unique_ptr<ChangeStream> stream;
        ASSERT_TRUE(Reach(main, pointer.get(), stream));

        if (TheEnding() != Ending::kLogout) {
            ASSERT_EQ(::kill(kovra->Pid(), SignalOf(TheEnding())), 0);
        } else {
            // The log-out: the session manager asks the program to save itself, which asks its windows whether the
            // session may end; once it says it is done, the session manager tells it to end.
            SmsSaveYourself(manager->client, SmSaveLocal, True, SmInteractStyleAny, False);
            ASSERT_TRUE(manager->ServeUntil([&] { return manager->saveDone || !manager->client; }, kDeadline))
                << Errors();
            EXPECT_FALSE(manager->interacted) << "the program asked to refuse the log-out: " << Errors();
            if (manager->client) {
                SmsDie(manager->client);
                manager->Flush();
                manager->ServeUntil([&] { return !manager->client; }, 5s);
            }
        }
        const int code = kovra->Wait();
        stream.reset();
        EXPECT_EQ(code, 0) << Errors();
        // The copy was still under way when the program was ended.
        if (TheState() == State::kInstantBackup || TheState() == State::kInstantRestore) {
            EXPECT_FALSE(Logged(u"Backup completed") || Logged(u"Restore completed"));
        }
        const auto items = apptest::ReadLogItems(u"K:\\Config\\KovraSystem.log");
        ASSERT_FALSE(items.empty());
        EXPECT_EQ(platform::Utf16ToUtf8(items.back().m_strEntry.Str()), "Shut down Kovra successfully.") << Errors();
        const std::string errors = Errors();
        for (const char* report : {"Sanitizer", "runtime error:"}) {
            EXPECT_EQ(errors.find(report), std::string::npos) << report << "\n" << errors;
            EXPECT_EQ(HostErrors().find(report), std::string::npos) << report << "\n" << HostErrors();
        }
    }

    platform::machine::ScopedTestMachine m_machine;
    std::string m_install, m_source, m_home, m_target, m_set, m_errors, m_savedHome;
    std::u16string m_scheduleNext;
};

TEST_P(ShutdownTest, EndsCleanly) {
    for (int run = 0; run < Runs(); ++run) {
        SCOPED_TRACE("run " + std::to_string(run + 1));
        RunOnce(run);
        if (HasFatalFailure())
            return;
    }
}

// Once the program has ended, the kernel host it started (its drivers, the disks' notices it listened to) has
// nothing left to keep and ends by itself; the next start of the program starts another.
TEST(KernelHostAfterTheProgram, EndsByItselfOnceTheProgramHasEnded) {
    platform::machine::ScopedTestMachine machine;
    ::setenv("WINLAYER_DEBUG", "1", 1);
    const std::string install = machine.Scratch("Kovra");
    ASSERT_NO_FATAL_FAILURE(InstallOnDriveK(install));
    const std::string errors = machine.Scratch("output") + "/errors.txt";
    for (int start = 0; start < 2; ++start) {
        Kovra kovra(install + "/Kovra", errors);
        HWND main = nullptr;
        ASSERT_TRUE(uitest::Eventually([&] { return (main = FindMainDialog()) && IsWindowVisible(main); }, kDeadline))
            << Read(errors);
        EXPECT_TRUE(platform::kernel::HostRunning());
        ASSERT_TRUE(PostMessageW(main, WM_COMMAND, ID_TRAY_EXIT, 0));
        ASSERT_EQ(kovra.Wait(), 0) << Read(errors);
        const auto deadline = std::chrono::steady_clock::now() + kDeadline;
        while (platform::kernel::HostRunning() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        EXPECT_FALSE(platform::kernel::HostRunning()) << "the kernel host outlived the program";
    }
    ::unsetenv("WINLAYER_DEBUG");
}

// The companion program, the enclosure's service and the server of its automation object, ended by a signal while
// idle: a shutdown's SIGTERM, a terminal's SIGINT and SIGHUP end it cleanly (0), a crash's SIGKILL as a kill; either
// way the next use of its object starts another, which serves it.
TEST(CompanionAfterASignal, EndsAndTheNextUseOfItsObjectStartsAnother) {
    platform::machine::ScopedTestMachine machine;
    const std::string install = machine.Scratch("Kovra");
    for (const char* file : {"Kovra", "Enclosure", "JMUsbDll.dll", "sp216.dll", "Splash.bmp"})
        Place(fs::path(KOVRA_PROGRAM_DIR) / file, fs::path(install) / file);
    ASSERT_NO_FATAL_FAILURE(AddDrive(u'K', install));
    ASSERT_NO_FATAL_FAILURE(AddDrive(u'C', machine.Scratch("home")));
    const std::string errors = machine.Scratch("output") + "/errors.txt";
    ::setenv("WINLAYER_DEADLOCK_TIMEOUT_MS", "600000", 1);
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    const auto objectServed = [] {
        CLSID clsid{};
        IDispatch* object = nullptr;
        if (CLSIDFromProgID(u"Enclosure.Application", &clsid) != S_OK ||
            CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch, reinterpret_cast<void**>(&object)) !=
                S_OK)
            return false;
        object->Release();
        return true;
    };
    for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGKILL}) {
        SCOPED_TRACE(strsignal(signal));
        {
            Kovra companion(install + "/Enclosure", errors, {}, errors);
            ASSERT_TRUE(uitest::Eventually([] { return FindWindowW(nullptr, u"Kovra enclosure service") != nullptr; },
                                           kDeadline))
                << Read(errors);
            ASSERT_TRUE(objectServed()) << Read(errors);
            ASSERT_EQ(::kill(companion.Pid(), signal), 0);
            EXPECT_EQ(companion.Wait(), signal == SIGKILL ? 128 + SIGKILL : 0) << Read(errors);
        }
        // Started on demand by the object's first use; ended as a shutdown ends it.
        EXPECT_TRUE(objectServed()) << Read(errors);
        HWND service = nullptr;
        ASSERT_TRUE(uitest::Eventually(
            [&] { return (service = FindWindowW(nullptr, u"Kovra enclosure service")) != nullptr; }, kDeadline));
        DWORD pid = 0;
        GetWindowThreadProcessId(service, &pid);
        ASSERT_GT(pid, 0u);
        ::kill(static_cast<pid_t>(pid), SIGTERM);
        EXPECT_TRUE(uitest::Eventually([&] { return ::kill(static_cast<pid_t>(pid), 0) != 0; }, kDeadline));
    }
    CoUninitialize();
    ::unsetenv("WINLAYER_DEADLOCK_TIMEOUT_MS");
    const std::string text = Read(errors);
    for (const char* report : {"Sanitizer", "runtime error:"})
        EXPECT_EQ(text.find(report), std::string::npos) << text;
}

// The preparation of an enclosure's disk ended by a signal halfway, once its public disk has its letter: a shutdown's
// SIGTERM, Ctrl-C in the terminal of the run script. The program ends, and a second preparation of the same disk,
// from whatever the first left, succeeds.
TEST(PreparationAfterASignal, ASecondPreparationOfTheDiskSucceeds) {
    platform::machine::ScopedTestMachine machine;
    const std::string install = machine.Scratch("Kovra");
    ASSERT_NO_FATAL_FAILURE(InstallOnDriveK(install));
    Place(fs::path(KOVRA_PROGRAM_DIR) / "KovraPrepareDisk", fs::path(install) / "KovraPrepareDisk");
    ASSERT_NO_FATAL_FAILURE(AddDrive(u'M', machine.Folder()));
    const std::string errors = machine.Scratch("output") + "/errors.txt";
    const std::string password = machine.Scratch("input") + "/password.txt";
    std::ofstream(password) << "first secret\n";
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(signal));
        const std::string image = machine.Scratch("disks") + "/enclosure" + std::to_string(signal) + ".img";
        std::ofstream(image).close();
        fs::resize_file(image, 512ull << 20);
        platform::devices::DiskIdentity identity;
        identity.hardwareId = u"USB\\VID_152D&PID_2338";
        identity.friendlyName = u"Kovra enclosure";
        DWORD number = 0;
        ASSERT_EQ(platform::devices::PlugDisk(image, identity, number), static_cast<DWORD>(ERROR_SUCCESS));
        const auto letters = [&] {
            for (const auto& disk : platform::devices::ListDisks())
                if (disk.number == number)
                    return disk.letters;
            return std::u16string();
        };
        const auto prepare = [&] {
            ::setenv("WINLAYER_DISPLAY", "none", 1);
            auto program = std::make_unique<Kovra>(
                "/bin/sh", errors,
                std::vector<std::string>{"-c", "exec '" + install + "/KovraPrepareDisk' " + std::to_string(number) +
                                                   " < '" + password + "'"},
                errors);
            ::unsetenv("WINLAYER_DISPLAY");
            return program;
        };
        {
            auto first = prepare();
            ASSERT_TRUE(uitest::Eventually([&] { return !letters().empty() || !first->Running(); }, kDeadline));
            ASSERT_TRUE(first->Running()) << "the preparation ended before its public disk had a letter";
            ASSERT_EQ(::kill(first->Pid(), signal), 0);
            const int code = first->Wait();
            EXPECT_TRUE(code == 0 || code == 1 || code == 128 + signal) << code << "\n" << Read(errors);
        }
        auto second = prepare();
        EXPECT_EQ(second->Wait(), 0) << Read(errors);
        EXPECT_EQ(letters().size(), 1u) << Read(errors);
        EXPECT_EQ(platform::devices::UnplugDisk(number), static_cast<DWORD>(ERROR_SUCCESS));
    }
    EXPECT_TRUE(platform::kernel::StopHost());
    const std::string text = Read(errors);
    for (const char* report : {"Sanitizer", "runtime error:"})
        EXPECT_EQ(text.find(report), std::string::npos) << text;
}

std::string TestName(const ::testing::TestParamInfo<std::tuple<State, Ending>>& info) {
    return std::string(Name(std::get<0>(info.param))) + "_" + Name(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(States, ShutdownTest,
                         ::testing::Combine(::testing::Values(State::kIdle, State::kAutoBackup, State::kScheduledRun,
                                                              State::kInstantBackup, State::kInstantRestore,
                                                              State::kOneTouchWizard, State::kMessageBox,
                                                              State::kSettingsDialog),
                                            ::testing::Values(Ending::kSigterm, Ending::kLogout)),
                         TestName);

// Ctrl-C in the terminal the program was started from, and the terminal closed, end it as a shutdown does: idle, and
// with a copy under way.
INSTANTIATE_TEST_SUITE_P(Terminal, ShutdownTest,
                         ::testing::Combine(::testing::Values(State::kIdle, State::kInstantBackup),
                                            ::testing::Values(Ending::kSigint, Ending::kSighup)),
                         TestName);

} // namespace
