// The Schedule Backup page on real drives and the real clock: the start refusals, the settings it stores, a daily
// run that the timer delivers late and still runs without asking, the missed run found at start, and the service
// following its destination drive.
#include "workflows/ExpertSchedule.h"

#include "agents/RegularFileAgent.h"
#include "app/AppTestSupport.h"
#include "engine/BackManager.h"
#include "engine/ShellTreeCtrl.h"
#include "workflows/WorkflowTestSupport.h"

#include "platform/afx/ModuleState.h"
#include "platform/base/module.h"
#include "platform/base/strings.h"
#include "platform/registry/registry.h"
#include "platform/ui/ui_test_support.h"
#include "platform/ui/input.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sys/stat.h>
#include <thread>

namespace {

// Runs the Schedule Backup page against a scratch destination drive U and the real clock, through
// the values the page keeps under its registry key. Each test clears or seeds that key, saves a
// source selection of T:\Data, opens a page on a bare host window and waits out its deferred
// initialisation. It then steers the pickers, radios and day list by dialog messages, calls the
// page's start, stop and drive handlers, and reads back the stored values, the prompts and the
// files. A prompt hook records each message box text and answers it, so no test waits on a dialog.
constexpr LPCTSTR kScheduleKey = u"Software\\VEVUVUV\\Kovra\\Expert\\Schedule";

// A bare window that owns each page, so pages have a parent without the real Expert Mode dialog.
class CScheduleHost : public CWnd {};

class ExpertScheduleTest : public WorkflowTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(WorkflowTest::SetUp());
        ASSERT_NO_FATAL_FAILURE(UseConfigFolder());
        // Drive U is the only destination here; its serial 0x5555 is the value the tests expect
        // the page to store as "DestSerialNo".
        AddDrive(u'U', 0x5555);
        ASSERT_NO_FATAL_FAILURE(StartManager());
        ASSERT_TRUE(m_host.CreateEx(0, nullptr, u"Host", WS_OVERLAPPEDWINDOW, 0, 0, 820, 520, nullptr, nullptr));
        // T:\Data\a.txt is the one file the saved selection covers; the backup tests look for
        // "alpha" under "Disk T/Data" in the set on U.
        m_drive.Write("Data/a.txt", "alpha");
    }
    void DestroyWindows() override { m_host.DestroyWindow(); }

    std::string ReadDrive(WCHAR letter, const std::string& relative) {
        // Each drive letter maps to a scratch folder named after it, e.g. 'U' gives "Udrive".
        std::ifstream in(m_machine.Scratch(std::string(1, static_cast<char>(letter)) + "drive") + "/" + relative,
                         std::ios::binary);
        // A missing file reads as an empty string rather than failing, so a polling loop keeps
        // waiting until the copy appears.
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // Checks T:\Data in a source tree and saves the selection where the page reads it.
    void SaveSelection() {
        // 1301 is the page's own dialog, so the selection lands in the file the page loads at
        // start.
        WorkflowTest::SaveSelection(m_host, u"T:\\program\\Config\\ExpertScheduleBackup.rpr", 1301, kTreeBackup);
    }
    static void SetString(LPCTSTR name, const std::u16string& value) {
        HKEY hKey = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kScheduleKey, 0, nullptr, 0, KEY_WRITE, nullptr, &hKey, nullptr),
                  ERROR_SUCCESS);
        // The byte count includes the terminator at two bytes a unit: "U:" is 3 units, 6 bytes.
        RegSetValueExW(hKey, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * 2));
        RegCloseKey(hKey);
    }
    static void SetDword(LPCTSTR name, DWORD value) {
        HKEY hKey = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kScheduleKey, 0, nullptr, 0, KEY_WRITE, nullptr, &hKey, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExW(hKey, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
        RegCloseKey(hKey);
    }
    static std::u16string GetString(LPCTSTR name) {
        WCHAR value[128] = {};
        // Two bytes are held back from the 256-byte buffer so the last unit stays zero and the
        // result is always terminated.
        DWORD size = sizeof(value) - 2;
        HKEY hKey = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, kScheduleKey, 0, KEY_READ, &hKey) != ERROR_SUCCESS)
            return u"<no key>";
        const LONG r = RegQueryValueExW(hKey, name, nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size);
        RegCloseKey(hKey);
        return r == ERROR_SUCCESS ? std::u16string(value) : u"<none>";
    }
    // The default 0xFFFFFFFF lets a test tell an absent value from a stored 0; callers that treat
    // absence as 0, like the "RepeatMask" check, pass 0 instead.
    static DWORD GetDword(LPCTSTR name, DWORD missing = 0xFFFFFFFF) {
        DWORD value = missing;
        DWORD size = 4;
        HKEY hKey = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, kScheduleKey, 0, KEY_READ, &hKey) != ERROR_SUCCESS)
            return missing;
        if (RegQueryValueExW(hKey, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS)
            value = missing;
        RegCloseKey(hKey);
        return value;
    }
    // Fields are unpadded, e.g. 9:05:07 gives "9:5:7"; the tests compare the page's stored
    // "StartDate", "StartTime" and "NextTime" with these strings, so they expect that same form.
    static std::u16string Text(const char* format, const CTime& t) {
        CString text;
        if (std::string(format) == "date")
            text.Format(u"%d/%d/%d", t.GetYear(), t.GetMonth(), t.GetDay());
        else if (std::string(format) == "time")
            text.Format(u"%d:%d:%d", t.GetHour(), t.GetMinute(), t.GetSecond());
        else
            text.Format(u"%d/%d/%d %d:%d:%d", t.GetYear(), t.GetMonth(), t.GetDay(), t.GetHour(), t.GetMinute(),
                        t.GetSecond());
        return text.GetString();
    }

    // Creates the page and lets its deferred initialisation run.
    void Open(CExpertSchedule& page) {
        // The tree exists only after the page's posted initialisation has run, so the loop drains
        // messages until it does.
        ASSERT_TRUE(page.CreatePage(&m_host));
        ASSERT_TRUE(uitest::Eventually([&] {
            platform::ui::DrainMessages();
            return page.GetTree().m_hWnd != nullptr;
        }));
        // One more drain lets anything the initialisation posted, such as the missed-run question,
        // be handled before the test looks at the page.
        platform::ui::DrainMessages();
    }
    static void Pick(CExpertSchedule& page, int id, const CTime& t) {
        SYSTEMTIME st{};
        ASSERT_TRUE(t.GetAsSystemTime(st));
        // Both pickers get the same full time; the page takes the date from one and the time from
        // the other.
        ASSERT_TRUE(page.SendDlgItemMessage(id, DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&st)));
    }
    static void Choose(CExpertSchedule& page, int id) {
        // A sent BN_CLICKED does not move the check marks, so the radios are set by hand first.
        // The cases table shows 1353 stored as repeat 1 (daily), 1354 as 2 (weekly) and 1350 as 3
        // (monthly).
        for (int radio : {1350, 1353, 1354})
            page.CheckDlgButton(radio, radio == id ? BST_CHECKED : BST_UNCHECKED);
        page.SendMessage(WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(page.GetDlgItem(id)->m_hWnd));
    }
    static void CheckDay(CExpertSchedule& page, int item) {
        LVITEMW lv{};
        lv.stateMask = LVIS_STATEIMAGEMASK;
        // State image 2 is the checked box of a list view with check boxes; row i becomes bit i of
        // the stored mask, e.g. rows 1 and 5 give 0x22.
        lv.state = INDEXTOSTATEIMAGEMASK(2);
        page.SendDlgItemMessage(1314, LVM_SETITEMSTATE, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&lv));
    }
    static void SetRepeat(CExpertSchedule& page, BOOL bRepeat) {
        // BM_SETCHECK changes the box without a click notification; the page reads it when the
        // start is pressed.
        page.SendDlgItemMessage(1352, BM_SETCHECK, bRepeat ? BST_CHECKED : BST_UNCHECKED, 0);
    }

    CScheduleHost m_host;
};

TEST_F(ExpertScheduleTest, StartRefusalsAndTheSettingsAStartStores) {
    std::vector<std::u16string> boxes;
    platform::ui::ScopedPromptHook hook([&](const platform::ui::PromptInfo& info) {
        boxes.push_back(info.text);
        return IDOK;
    });
    {
        CExpertSchedule page;
        Open(page);
        // No selection has been saved yet, so the start must stop at the source question.
        page.OnStartStop(TRUE);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0], u"Please select \"Schedule Source\".");
        EXPECT_FALSE(page.IsRunning());
        page.DestroyWindow();
    }
    SaveSelection();
    const CTime now = CTime::GetCurrentTime();
    struct Case {
        const char* name;
        int repeat;       // -1 none, else the radio
        int days[2];      // list rows to check, -1 none
        int secondsAhead; // start from now
        bool valid;
        DWORD storedRepeat;
        DWORD storedMask;
    };
    // Five seconds ahead is refused for a one-time start while an hour ahead is accepted; a weekly
    // rule with no day is refused; a daily rule whose start lies an hour in the past is accepted
    // because it repeats.
    const Case cases[] = {
        {"once, five seconds ahead", -1, {-1, -1}, 5, false, 0, 0},
        {"weekly without a day", 1354, {-1, -1}, 3600, false, 2, 0},
        {"once, an hour ahead", -1, {-1, -1}, 3600, true, 0, 0},
        {"weekly on Monday and Friday", 1354, {1, 5}, 60, true, 2, 0x22},
        {"monthly on the 31st", 1350, {30, -1}, 60, true, 3, 1u << 30},
        {"daily", 1353, {-1, -1}, -3600, true, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boxes.clear();
        // Deleting the key makes each case start from defaults and lets an absent "Running" prove
        // that a refused start wrote nothing.
        RegDeleteKeyW(HKEY_CURRENT_USER, kScheduleKey);
        CExpertSchedule page;
        Open(page);
        // A negative span moves the start back: -3600 seconds is one hour before now.
        const CTime start = now + CTimeSpan(0, 0, 0, c.secondsAhead);
        Pick(page, 1312, start);
        Pick(page, 1313, start);
        SetRepeat(page, c.repeat != -1);
        if (c.repeat != -1)
            Choose(page, c.repeat);
        for (int day : c.days)
            if (day >= 0)
                CheckDay(page, day);
        page.OnStartStop(TRUE);
        EXPECT_EQ(page.IsRunning(), c.valid ? TRUE : FALSE);
        if (!c.valid) {
            ASSERT_FALSE(boxes.empty());
            EXPECT_EQ(boxes[0], u"Incorrect schedule setting.");
            EXPECT_EQ(GetDword(u"Running"), 0xFFFFFFFFu) << "nothing starts";
        } else {
            EXPECT_TRUE(boxes.empty());
            // No destination is picked by the test; the page settles on drive U by itself.
            EXPECT_EQ(GetString(u"DestDrive"), u"U:");
            EXPECT_EQ(GetDword(u"DestSerialNo"), 0x5555u);
            EXPECT_EQ(GetString(u"StartDate"), Text("date", start));
            EXPECT_EQ(GetString(u"StartTime"), Text("time", start));
            EXPECT_EQ(GetDword(u"Repeat"), c.storedRepeat);
            EXPECT_EQ(GetDword(u"RepeatMask", 0), c.storedMask);
            EXPECT_EQ(GetDword(u"Running"), 1u);
            EXPECT_NE(GetString(u"NextTime"), u"<none>");
            // Stopping by the user writes Running 0.
            page.OnStartStop(TRUE);
            EXPECT_FALSE(page.IsRunning());
            EXPECT_EQ(GetDword(u"Running"), 0u);
        }
        page.DestroyWindow();
    }
}

// A daily run that the page gets to four seconds after its time (its thread was busy) is the timer's own run: it
// runs without the missed-run question, the files land in the set, and "NextTime" moves to tomorrow.
TEST_F(ExpertScheduleTest, ALateRunOfTheTimerRunsWithoutAskingAndNextTimeMovesOn) {
    SaveSelection();
    const CTime due = CTime::GetCurrentTime() + CTimeSpan(0, 0, 0, 2);
    SetString(u"DestDrive", u"U:");
    SetDword(u"DestSerialNo", 0x5555);
    // The start date lies three days back, so the daily rule has run before and its next run is
    // today at the due time.
    SetString(u"StartDate", Text("date", due - CTimeSpan(3, 0, 0, 0)).c_str());
    SetString(u"StartTime", Text("time", due));
    SetDword(u"Repeat", 1);
    SetDword(u"Running", 1);
    // As the service's last start left it.
    SetString(u"NextTime", Text("full", due));
    std::mutex lock;
    std::vector<std::u16string> boxes;
    platform::ui::ScopedPromptHook hook([&](const platform::ui::PromptInfo& info) {
        std::lock_guard guard(lock);
        boxes.push_back(info.text);
        return info.buttons.back();
    });
    CExpertSchedule page;
    Open(page);
    ASSERT_TRUE(page.IsRunning());
    // The page's thread is busy past the due time and three seconds more.
    std::this_thread::sleep_for(std::chrono::milliseconds(6500));
    // The run ends on a summary that waits for Finish; a second thread clicks it while the main
    // thread drains.
    std::thread user([&] { ASSERT_NO_FATAL_FAILURE(ClickFinishWhenOffered(u"Schedule Backup")); });
    const bool backedUp = uitest::Eventually([&] {
        platform::ui::DrainMessages();
        // Done means the progress dialog is gone and the file sits under the set's name on U.
        return !m_manager.HasProgressDlg() &&
               ReadDrive(u'U', "KovraData/" + platform::Utf16ToUtf8(m_manager.GetSetName().GetString()) +
                                   "/Disk T/Data/a.txt") == "alpha";
    }, std::chrono::seconds(60));
    user.join();
    ASSERT_TRUE(backedUp);
    {
        std::lock_guard guard(lock);
        for (const auto& text : boxes)
            EXPECT_EQ(text.find(u"not correctly executed"), std::u16string::npos) << "asked as a missed run";
    }
    // After the run "NextTime" is the same time one day later.
    EXPECT_EQ(GetString(u"NextTime"), Text("full", due + CTimeSpan(1, 0, 0, 0)));
    page.DestroyWindow();
    EXPECT_EQ(GetDword(u"Running"), 1u) << "closing the program leaves the service to resume";
}

// A start weighs the destination's free space against what the run will copy, not against the whole selection:
// with everything already in the set, even a selection larger than the free space asks nothing.
TEST_F(ExpertScheduleTest, TheFreeSpaceQuestionWeighsWhatTheRunWillCopy) {
    SaveSelection();
    const std::string set = m_machine.Scratch("Udrive") + "/KovraData/" +
                            platform::Utf16ToUtf8(m_manager.GetSetName().GetString()) + "/Disk T/Data";
    std::filesystem::create_directories(set);
    const std::string huge = m_drive.Root() + "/Data/huge.bin";
    std::ofstream(huge).close();
    // The source is made one TiB larger than the free space, so weighing the whole selection would
    // ask.
    std::filesystem::resize_file(huge, std::filesystem::space(set).available + (1ull << 40));
    // The set holds both files as they are (the huge one as sparse as its source).
    std::filesystem::copy_file(m_drive.Root() + "/Data/a.txt", set + "/a.txt");
    std::ofstream(set + "/huge.bin").close();
    std::filesystem::resize_file(set + "/huge.bin", std::filesystem::file_size(huge));
    for (const char* name : {"/a.txt", "/huge.bin"})
        std::filesystem::last_write_time(set + name, std::filesystem::last_write_time(m_drive.Root() + "/Data" + name));
    std::vector<std::u16string> boxes;
    platform::ui::ScopedPromptHook hook([&](const platform::ui::PromptInfo& info) {
        boxes.push_back(info.text);
        return info.buttons.back();
    });
    CExpertSchedule page;
    Open(page);
    const CTime start = CTime::GetCurrentTime() + CTimeSpan(0, 1, 0, 0);
    Pick(page, 1312, start);
    Pick(page, 1313, start);
    SetRepeat(page, TRUE);
    Choose(page, 1353);
    page.OnStartStop(TRUE);
    EXPECT_TRUE(page.IsRunning());
    for (const auto& text : boxes)
        EXPECT_EQ(text.find(u"Insufficient storage"), std::u16string::npos) << platform::Utf16ToUtf8(text);
    page.OnStartStop(TRUE);
    page.DestroyWindow();
}

// Started an hour after its daily time, the page resumes the service and offers the missed run once; "No" runs
// nothing and "NextTime" holds tomorrow's time, so the next start asks nothing.
TEST_F(ExpertScheduleTest, AMissedRunIsOfferedOnceAtStart) {
    SaveSelection();
    // One hour ago lies well past the three-second limit of CheckMissedRun.
    const CTime passed = CTime::GetCurrentTime() - CTimeSpan(0, 1, 0, 0);
    SetString(u"DestDrive", u"U:");
    SetDword(u"DestSerialNo", 0x5555);
    SetString(u"StartDate", Text("date", passed - CTimeSpan(5, 0, 0, 0)));
    SetString(u"StartTime", Text("time", passed));
    SetDword(u"Repeat", 1);
    SetDword(u"Running", 1);
    SetString(u"NextTime", Text("full", passed));
    std::vector<std::u16string> boxes;
    platform::ui::ScopedPromptHook hook([&](const platform::ui::PromptInfo& info) {
        boxes.push_back(info.text);
        // Answering with the last button is the "No" this test relies on; it runs nothing.
        return info.buttons.back();
    });
    // Two starts: the first finds the missed run and asks, the second finds "NextTime" in the
    // future and must not ask again.
    for (int start = 0; start < 2; ++start) {
        CExpertSchedule page;
        Open(page);
        EXPECT_TRUE(page.IsRunning());
        page.DestroyWindow();
    }
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], u"Kovra has detected the latest schedule backup is not correctly executed. Do you want to run "
                        u"schedule backup now?");
    EXPECT_EQ(GetString(u"NextTime"), Text("full", passed + CTimeSpan(1, 0, 0, 0)));
    EXPECT_FALSE(std::filesystem::exists(m_machine.Scratch("Udrive") + "/KovraData")) << "nothing ran";
}

// The destination going away stops the service (Running stays 1) and says so; another drive going away does not;
// the destination coming back asks to start again.
TEST_F(ExpertScheduleTest, TheServiceFollowsItsDestinationDrive) {
    // A second drive, V, is present only to go away without touching the service.
    AddDrive(u'V', 0x7777);
    SaveSelection();
    const CTime ahead = CTime::GetCurrentTime() + CTimeSpan(0, 2, 0, 0);
    SetString(u"DestDrive", u"U:");
    SetDword(u"DestSerialNo", 0x5555);
    // The start lies two hours ahead, so no run falls due while the test sends its drive messages.
    SetString(u"StartDate", Text("date", ahead));
    SetString(u"StartTime", Text("time", ahead));
    SetDword(u"Repeat", 1);
    SetDword(u"Running", 1);
    std::vector<std::u16string> boxes;
    platform::ui::ScopedPromptHook hook([&](const platform::ui::PromptInfo& info) {
        boxes.push_back(info.text);
        return info.buttons.back();
    });
    CExpertSchedule page;
    Open(page);
    ASSERT_TRUE(page.IsRunning());
    // The test sends wParam 3 for a drive going away and 1 for one coming back, with lParam the
    // drive's index counted from A (U is 20, V is 21).
    page.SendMessage(WM_USER + 2000, 3, u'V' - u'A');
    platform::ui::DrainMessages();
    EXPECT_TRUE(page.IsRunning()) << "another drive went away";
    EXPECT_TRUE(boxes.empty());
    page.SendMessage(WM_USER + 2000, 3, u'U' - u'A');
    platform::ui::DrainMessages();
    EXPECT_FALSE(page.IsRunning());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], u"Schedule backup service is terminated due to the disappearance of the destination drive!");
    // The drive's removal stops the service without clearing "Running", so its return can offer to
    // start again.
    EXPECT_EQ(GetDword(u"Running"), 1u);
    page.SendMessage(WM_USER + 2000, 1, u'U' - u'A');
    platform::ui::DrainMessages();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1], u"Schedule backup destination is detected, do you want to start the schedule backup service?");
    // The offer is answered with the last button, so the service stays stopped.
    EXPECT_FALSE(page.IsRunning());
    page.DestroyWindow();
}

} // namespace
