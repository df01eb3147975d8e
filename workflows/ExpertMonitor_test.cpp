// The Auto-Backup page on real drives, with the real directory monitor: the start refusals, the start that
// synchronises the selection and then mirrors every change (files that match the filter left out) and logs it in
// "ExpertMonitor.log", which the next program start begins anew; the service resumed at start and the question at the
// end of the start-up; the service following its destination drive.
#include "workflows/ExpertMonitor.h"

#include "agents/RegularFileAgent.h"
#include "app/AppTestSupport.h"
#include "engine/BackManager.h"
#include "engine/CheckTreeCtrl.h"
#include "engine/ShellTreeCtrl.h"
#include "workflows/WorkflowTestSupport.h"

#include "platform/afx/ModuleState.h"
#include "platform/base/module.h"
#include "platform/base/strings.h"
#include "platform/registry/registry.h"
#include "platform/ui/input.h"
#include "platform/ui/message.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/pump_test_support.h"
#include "platform/ui/ui_test_support.h"
#include "platform/ui/window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr LPCTSTR kMonitorKey = u"Software\\VEVUVUV\\Kovra\\Expert\\Monitor";

class CMonitorHost : public CWnd {};

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

using testsupport::PumpUntil;

class ExpertMonitorTest : public WorkflowTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(WorkflowTest::SetUp());
        ASSERT_NO_FATAL_FAILURE(UseConfigFolder());
        ASSERT_TRUE(theApp.SetFilter(u"*.tmp\t"));
        AddDrive(u'U', 0x5555);
        ASSERT_NO_FATAL_FAILURE(StartManager());
        ASSERT_TRUE(m_host.CreateEx(0, nullptr, u"Host", WS_OVERLAPPEDWINDOW, 0, 0, 820, 520, nullptr, nullptr));
        m_drive.Write("Data/a.txt", "alpha");
        m_drive.Write("Data/Sub/b.txt", "beta");
        m_drive.Write("Other/c.txt", "not chosen");
        m_set = "KovraData/" + platform::Utf16ToUtf8(m_manager.GetSetName().GetString()) + "/Disk T/Data";
    }
    void DestroyWindows() override { m_host.DestroyWindow(); }

    std::string Dest(const std::string& relative = "") {
        return m_machine.Scratch("Udrive") + "/" + m_set + (relative.empty() ? "" : "/" + relative);
    }
    // Checks T:\Data in a monitor tree and saves the selection where the page reads it.
    void SaveSelection() { SaveSelectionOf(u"Local Disk (T:)", u"Data"); }
    // Checks a folder of a drive (the drive whole when `folder` is empty) and saves the selection.
    void SaveSelectionOf(const std::u16string& driveText, const std::u16string& folder) {
        constexpr LPCTSTR kSelection = u"T:\\program\\Config\\ExpertMonitorBackup.rpr";
        if (folder.empty())
            WorkflowTest::SaveSelection(m_host, kSelection, 1200, kTreeMonitor, {driveText.c_str()});
        else
            WorkflowTest::SaveSelection(m_host, kSelection, 1200, kTreeMonitor, {driveText.c_str(), folder.c_str()});
    }
    static void Store(LPCTSTR drive, DWORD serial, DWORD running) {
        HKEY hKey = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kMonitorKey, 0, nullptr, 0, KEY_WRITE, nullptr, &hKey, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExW(hKey, u"DestDrive", 0, REG_SZ, reinterpret_cast<const BYTE*>(drive),
                       static_cast<DWORD>((std::u16string(drive).size() + 1) * 2));
        RegSetValueExW(hKey, u"DestSerialNo", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&serial), 4);
        RegSetValueExW(hKey, u"Running", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&running), 4);
        RegCloseKey(hKey);
    }
    static DWORD Running() {
        DWORD value = 0xFFFFFFFF;
        DWORD size = 4;
        HKEY hKey = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, kMonitorKey, 0, KEY_READ, &hKey) != ERROR_SUCCESS)
            return value;
        RegQueryValueExW(hKey, u"Running", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
        RegCloseKey(hKey);
        return value;
    }
    void Open(CExpertMonitor& page) {
        ASSERT_TRUE(page.CreatePage(&m_host));
        platform::ui::DrainMessages();
    }
    static std::vector<std::u16string> LogTexts() {
        std::vector<std::u16string> texts;
        for (const CXMLLogItem& item : apptest::ReadLogItems(u"T:\\program\\Config\\ExpertMonitor.log"))
            texts.push_back(item.m_strEntry.GetString());
        return texts;
    }
    static bool Has(const std::vector<std::u16string>& texts, const std::u16string& text) {
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }

    CMonitorHost m_host;
    std::string m_set;
};

TEST_F(ExpertMonitorTest, StartingWithNothingCheckedAsksForTheSource) {
    std::vector<std::u16string> boxes;
    platform::ui::ScopedPromptHook hook([&](const platform::ui::PromptInfo& info) {
        boxes.push_back(info.text);
        return info.buttons.back();
    });
    CExpertMonitor page;
    Open(page);
    page.PostStartup(FALSE);
    page.OnMStartAction(TRUE);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], u"Please select \"Auto-Backup Source\".");
    EXPECT_FALSE(page.IsRunning());
    page.DestroyWindow();
}

// Start synchronises the selection; then created, changed, renamed and deleted files are mirrored, a file that
// matches the filter is not, every outcome is in the log, and the log of this run is still there at the next start.
TEST_F(ExpertMonitorTest, StartSynchronisesThenMirrorsEveryChangeAndLogsIt) {
    SaveSelection();
    std::mutex lock;
    std::vector<std::u16string> boxes;
    platform::ui::ScopedPromptHook hook([&](const platform::ui::PromptInfo& info) {
        std::lock_guard guard(lock);
        boxes.push_back(info.text);
        return info.buttons.back();
    });
    {
        CExpertMonitor page;
        Open(page);
        page.PostStartup(FALSE);
        page.OnMStartAction(TRUE);
        ASSERT_TRUE(page.IsRunning());
        EXPECT_EQ(Running(), 1u);
        EXPECT_EQ(ReadFile(Dest("a.txt")), "alpha") << "the start synchronised the selection";
        EXPECT_EQ(ReadFile(Dest("Sub/b.txt")), "beta");

        m_drive.Write("Data/new.txt", "new");
        m_drive.Write("Data/a.txt", "alpha, changed");
        m_drive.Write("Data/skip.tmp", "filtered");
        fs::rename(m_drive.Host("Data/Sub/b.txt"), m_drive.Host("Data/Sub/b2.txt"));
        m_drive.Write("Other/d.txt", "not chosen either");
        EXPECT_TRUE(PumpUntil([&] {
            return ReadFile(Dest("new.txt")) == "new" && ReadFile(Dest("a.txt")) == "alpha, changed" &&
                   fs::exists(Dest("Sub/b2.txt")) && !fs::exists(Dest("Sub/b.txt"));
        }));
        fs::remove(m_drive.Host("Data/new.txt"));
        EXPECT_TRUE(PumpUntil([&] { return !fs::exists(Dest("new.txt")); }));
        EXPECT_FALSE(fs::exists(Dest("skip.tmp")));
        EXPECT_FALSE(fs::exists(m_machine.Scratch("Udrive") + "/" + m_set + "/../Other"));

        page.OnMStartAction(TRUE);
        EXPECT_FALSE(page.IsRunning());
        EXPECT_EQ(Running(), 0u);
        page.FlushLog();
        page.GetLog().Save(FALSE); // waits for the log's writer
        const auto texts = LogTexts();
        EXPECT_TRUE(Has(texts, u"Start Auto-Backup service."));
        EXPECT_TRUE(Has(texts, u"New file T:\\Data\\new.txt successfully."));
        EXPECT_TRUE(Has(texts, u"Modify file T:\\Data\\a.txt successfully."));
        EXPECT_TRUE(Has(texts, u"Rename file T:\\Data\\Sub\\b.txt to T:\\Data\\Sub\\b2.txt successfully."));
        EXPECT_TRUE(Has(texts, u"Remove file T:\\Data\\new.txt successfully."));
        EXPECT_TRUE(Has(texts, u"Stop Auto-Backup service."));
        for (const auto& text : texts)
            EXPECT_EQ(text.find(u"skip.tmp"), std::u16string::npos) << "a filtered file is left alone";
        page.DestroyWindow();
    }
    CExpertMonitor next;
    Open(next);
    EXPECT_TRUE(LogTexts().empty()) << "each start of the program begins an empty Auto-Backup log";
    next.DestroyWindow();
}

// The log's file holds up its save for as long as it likes (here a FIFO that nobody writes to, so the save waits in
// its open): the idle save comes back at once, the page's thread goes on answering the monitor, and changes reach
// the backup meanwhile; once the file can be read again the log is saved with every line.
TEST_F(ExpertMonitorTest, ChangesAreMirroredWhileTheLogsSaveIsHeldUp) {
    SaveSelection();
    platform::ui::ScopedPromptHook hook([&](const platform::ui::PromptInfo& info) { return info.buttons.back(); });
    const std::string logPath = m_drive.Host("program/Config/ExpertMonitor.log");
    std::atomic<bool> release{false}, released{false};
    // Lets the held-up save go on once the test says so, or after a deadline, so that a save that holds up the
    // test's own thread fails the test instead of hanging it: a writer end lets a waiting open through, the FIFO
    // goes, and closing that end ends the save's reading (the next save then writes a new file).
    std::thread unblock([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!release && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        released = true;
        const int fd = ::open(logPath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        ::unlink(logPath.c_str());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (fd >= 0)
            ::close(fd);
    });
    struct Join {
        std::atomic<bool>& release;
        std::thread& thread;
        ~Join() {
            release = true;
            thread.join();
        }
    } join{release, unblock};
    {
        CExpertMonitor page;
        Open(page);
        page.PostStartup(FALSE);
        page.OnMStartAction(TRUE);
        ASSERT_TRUE(page.IsRunning());
        page.GetLog().Save(FALSE);
        ASSERT_EQ(::unlink(logPath.c_str()), 0);
        ASSERT_EQ(::mkfifo(logPath.c_str(), 0600), 0);

        // A change whose line waits to be saved; the idle pass then saves it.
        m_drive.Write("Data/first.txt", "first");
        ASSERT_TRUE(
            PumpUntil([&] { return ReadFile(Dest("first.txt")) == "first" && page.GetLog().GetNewCount() > 0; }));
        page.FlushLog();
        m_drive.Write("Data/while.txt", "while the save waits");
        const bool mirrored =
            PumpUntil([&] { return ReadFile(Dest("while.txt")) == "while the save waits"; }, std::chrono::seconds(20));
        EXPECT_TRUE(mirrored && !released) << "the change waited for the log's save";
        m_drive.Write("Data/also.txt", "also");
        EXPECT_TRUE(PumpUntil([&] { return ReadFile(Dest("also.txt")) == "also"; }, std::chrono::seconds(20)));

        release = true;
        EXPECT_TRUE(PumpUntil([&] {
            page.FlushLog();
            std::error_code error;
            if (!fs::is_regular_file(logPath, error))
                return false;
            const auto texts = LogTexts();
            return Has(texts, u"New file T:\\Data\\while.txt successfully.") &&
                   Has(texts, u"New file T:\\Data\\also.txt successfully.");
        }));
        page.OnMStartAction(TRUE);
        page.DestroyWindow();
    }
    EXPECT_TRUE(Has(LogTexts(), u"Stop Auto-Backup service."));
}

// A service left running resumes when the page starts and, asked at the end of the start-up, "No" stops it for
// good; the destination's removal stops it without changing "Running", another drive's does not, and its return
// asks to start again.
TEST_F(ExpertMonitorTest, TheServiceResumesAndFollowsItsDestinationDrive) {
    AddDrive(u'V', 0x7777);
    SaveSelection();
    Store(u"U:", 0x5555, 1);
    std::vector<std::u16string> boxes;
    platform::ui::ScopedPromptHook hook([&](const platform::ui::PromptInfo& info) {
        boxes.push_back(info.text);
        return info.buttons.back();
    });
    CExpertMonitor page;
    Open(page);
    ASSERT_TRUE(PumpUntil([&] { return page.IsRunning() != FALSE; }));
    EXPECT_FALSE(fs::exists(Dest("a.txt"))) << "no synchronisation before the start-up has ended";
    page.SendMessage(WM_USER + 2000, 3, u'V' - u'A');
    EXPECT_TRUE(page.IsRunning()) << "another drive went away";
    page.SendMessage(WM_USER + 2000, 3, u'U' - u'A');
    platform::ui::DrainMessages();
    EXPECT_FALSE(page.IsRunning());
    EXPECT_EQ(Running(), 1u);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], u"Auto-Backup service is terminated due to the disappearance of the destination drive!");
    page.SendMessage(WM_USER + 2000, 1, u'U' - u'A');
    platform::ui::DrainMessages();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1], u"Auto-Backup destination is detected, do you want to start the Auto-Backup service?");
    EXPECT_FALSE(page.IsRunning());
    page.DestroyWindow();

    boxes.clear();
    CExpertMonitor again;
    Open(again);
    ASSERT_TRUE(PumpUntil([&] { return again.IsRunning() != FALSE; }));
    again.PostStartup(TRUE);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], u"Auto-Backup has been configured previously, do you want to run Auto-Backup?");
    EXPECT_FALSE(again.IsRunning());
    EXPECT_EQ(Running(), 0u);
    again.DestroyWindow();
}

} // namespace

namespace {

DWORD LogListMask() {
    DWORD value = 0xFFFFFFFF;
    DWORD size = 4;
    HKEY hKey = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kMonitorKey, 0, KEY_READ, &hKey) != ERROR_SUCCESS)
        return value;
    RegQueryValueExW(hKey, u"LogListMask", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(hKey);
    return value;
}

// The user's part in the "Event Logs" dialog, from a thread of its own while the page waits for the dialog.
std::thread AnswerEventLogs(int choose, int end) {
    return std::thread([choose, end] {
        HWND hwnd = nullptr;
        ASSERT_TRUE(uitest::Eventually([&] {
            hwnd = FindWindowW(nullptr, u"Event Logs");
            return hwnd && IsWindowVisible(hwnd);
        }));
        ASSERT_TRUE(platform::ui::Click(GetDlgItem(hwnd, choose)));
        ASSERT_TRUE(platform::ui::Click(GetDlgItem(hwnd, end)));
    });
}

} // namespace

// The log's Save As puts a copy of the page's log where the user chose; its Options choose which entries the list
// shows, and the choice is kept under the page's key, a cancelled one not.
TEST_F(ExpertMonitorTest, TheLogIsSavedWhereTheUserChoosesAndItsOptionsAreKept) {
    SaveSelection();
    std::u16string extension;
    platform::ui::ScopedPromptHook hook([&](const platform::ui::PromptInfo& info) -> platform::ui::PromptReply {
        if (info.kind == platform::ui::PromptKind::SaveFile) {
            extension = info.defaultExt;
            return platform::ui::PromptReply::Path(u"T:\\saved.log");
        }
        return info.buttons.empty() ? IDCANCEL : info.buttons.back();
    });
    CExpertMonitor page;
    Open(page);
    page.PostStartup(FALSE);
    page.OnMStartAction(TRUE);
    ASSERT_TRUE(page.IsRunning());
    page.OnMStartAction(TRUE);
    ASSERT_FALSE(page.IsRunning());

    page.SendMessage(WM_COMMAND, MAKEWPARAM(1254, BN_CLICKED), 0);
    EXPECT_EQ(extension, u"log");
    std::vector<std::u16string> saved;
    for (const CXMLLogItem& item : apptest::ReadLogItems(u"T:\\saved.log"))
        saved.push_back(item.m_strEntry.GetString());
    EXPECT_TRUE(Has(saved, u"Start Auto-Backup service."));
    EXPECT_TRUE(Has(saved, u"Stop Auto-Backup service."));

    // All entries, then all but one kind: each OK is kept; a Cancel leaves the choice as it was.
    const struct {
        int choose;
        int end;
        DWORD kept;
    } steps[] = {{4001, IDOK, 7}, {4002, IDOK, 6}, {4001, IDCANCEL, 6}};
    for (const auto& step : steps) {
        std::thread user = AnswerEventLogs(step.choose, step.end);
        page.SendMessage(WM_COMMAND, MAKEWPARAM(1253, BN_CLICKED), 0);
        user.join();
        EXPECT_EQ(LogListMask(), step.kept) << step.choose << " " << step.end;
    }
    page.DestroyWindow();
}

// The start is refused with its reason when the selection takes the destination's own backup store, the drive whole
// or its "KovraData" folder; another folder of the destination drive may be chosen.
TEST_F(ExpertMonitorTest, TheStartIsRefusedWhenTheSelectionTakesTheDestinationsBackupStore) {
    const std::u16string refusal = u"Cannot backup the selected file sources (KovraData) to the same drive, it is an "
                                   u"invalid operation, please select another backup destination.";
    fs::create_directories(m_machine.Scratch("Udrive") + "/KovraData");
    fs::create_directories(m_machine.Scratch("Udrive") + "/Photos");
    const struct {
        const char16_t* folder;
        bool refused;
    } cases[] = {{u"", true}, {u"KovraData", true}, {u"Photos", false}};
    for (const auto& c : cases) {
        SaveSelectionOf(u"Local Disk (U:)", c.folder);
        Store(u"U:", 0x5555, 0);
        std::vector<std::u16string> boxes;
        platform::ui::ScopedPromptHook hook([&](const platform::ui::PromptInfo& info) {
            boxes.push_back(info.text);
            return info.buttons.back();
        });
        CExpertMonitor page;
        Open(page);
        page.PostStartup(FALSE);
        page.OnMStartAction(TRUE);
        const bool refused = std::find(boxes.begin(), boxes.end(), refusal) != boxes.end();
        EXPECT_EQ(refused, c.refused) << platform::Utf16ToUtf8(c.folder);
        EXPECT_EQ(page.IsRunning() != FALSE, !c.refused) << platform::Utf16ToUtf8(c.folder);
        if (page.IsRunning())
            page.OnMStartAction(TRUE);
        page.DestroyWindow();
    }
}
