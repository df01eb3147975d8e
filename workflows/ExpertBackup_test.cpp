// The Expert Mode dialog's Instant Backup page on the program's own template: the stored destination found again,
// the running count of the selection, the backup through the copy-progress dialog, and the requests it refuses
// (each answered to the one who asked).
#include "workflows/ExpertBackup.h"

#include "agents/RegularFileAgent.h"
#include "app/AppTestSupport.h"
#include "engine/BackManager.h"
#include "workflows/WorkflowTestSupport.h"

#include "platform/afx/ModuleState.h"
#include "platform/base/module.h"
#include "platform/base/strings.h"
#include "platform/registry/registry.h"
#include "platform/ui/input.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/paint.h"
#include "platform/ui/pump_test_support.h"
#include "platform/ui/ui_test_support.h"
#include "platform/ui/window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <thread>

namespace {

using testsupport::PumpUntil;

// The page keeps its destination under this key; tests write "DestDrive" and "DestSerialNo" here
// before a page is created, and read "DestDrive" back after a backup.
constexpr LPCTSTR kExpertBackupKey = u"Software\\VEVUVUV\\Kovra\\Expert\\Backup";
// Passed to StartBackup as the reply message; each answer reaches the host as this message, where
// OnReply counts it.
constexpr UINT WM_REPLY = WM_APP + 7;

// The page's parent, which also counts the replies to backup requests.
class CPageHost : public CWnd {
public:
    // Tests compare this count with the number of StartBackup calls, so a way out that answers
    // twice or not at all shows up.
    LRESULT OnReply(WPARAM, LPARAM) {
        ++m_nReplies;
        return 0;
    }
    int m_nReplies = 0;
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CPageHost, CWnd)
ON_MESSAGE(WM_REPLY, OnReply)
END_MESSAGE_MAP()

class ExpertBackupTest : public WorkflowTest {
protected:
    // Each helper is wrapped in ASSERT_NO_FATAL_FAILURE, so a failed step ends SetUp instead of
    // letting the test run on a half-prepared machine.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(WorkflowTest::SetUp());
        ASSERT_NO_FATAL_FAILURE(UseConfigFolder());
        ASSERT_NO_FATAL_FAILURE(UseHome());
        ASSERT_NO_FATAL_FAILURE(StartManager());
        ASSERT_TRUE(m_host.CreateEx(0, nullptr, u"Host", WS_OVERLAPPEDWINDOW, 0, 0, 700, 500, nullptr, nullptr));
    }
    // The host parents every page, so destroying it also takes down any page a test left open.
    void DestroyWindows() override { m_host.DestroyWindow(); }
    // REG_SZ sizes are in bytes and include the terminator: "U:" is 2 UTF-16 units plus 1, times
    // 2, giving 6 bytes. The DWORD serial is written as 4 bytes.
    static void StoreDestination(LPCTSTR lpszDrive, DWORD dwSerial) {
        HKEY hKey = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kExpertBackupKey, 0, nullptr, 0, KEY_WRITE, nullptr, &hKey,
                                  nullptr),
                  ERROR_SUCCESS);
        RegSetValueExW(hKey, u"DestDrive", 0, REG_SZ, reinterpret_cast<const BYTE*>(lpszDrive),
                       static_cast<DWORD>((std::u16string(lpszDrive).size() + 1) * 2));
        RegSetValueExW(hKey, u"DestSerialNo", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dwSerial), 4);
        RegCloseKey(hKey);
    }
    // Gives an empty string when the key is missing; the zero-filled buffer also gives an empty
    // string when the value cannot be read.
    static std::u16string StoredDrive() {
        WCHAR value[64] = {};
        DWORD size = sizeof(value);
        HKEY hKey = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, kExpertBackupKey, 0, KEY_READ, &hKey) != ERROR_SUCCESS)
            return u"";
        RegQueryValueExW(hKey, u"DestDrive", nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size);
        RegCloseKey(hKey);
        return value;
    }
    // The combo's item data holds the drive index from A, so data 21 gives u'V'. A combo with no
    // selection gives 0.
    static WCHAR Selected(CExpertBackup& page) {
        const int nSel = page.GetCombo().GetCurSel();
        return nSel < 0 ? 0 : static_cast<WCHAR>(u'A' + page.GetCombo().GetItemData(nSel));
    }
    // Reads at most 127 characters of the control's text, so longer text is cut short.
    static std::u16string Text(CExpertBackup& page, int nId) {
        WCHAR text[128] = {};
        ::GetWindowTextW(::GetDlgItem(page.GetSafeHwnd(), nId), text, 128);
        return text;
    }
    // Delivers what is waiting for this thread.
    static void Pump() {
        PumpUntil([] { return true; });
    }
    // Checks T:\Data in a source tree and saves it as "ManualBackup.rpr".
    void SaveSelection() {
        // The page loads this file when it is created, so this must run before CreatePage. The
        // refusal test skips it and starts with nothing checked.
        WorkflowTest::SaveSelection(m_host, u"T:\\program\\Config\\ManualBackup.rpr", 1000, kTreeBackup);
    }
    // Each drive letter maps to the scratch folder "<letter>drive". A missing file opens a failed
    // stream and gives an empty string, which the tests use to show that nothing was copied.
    std::string ReadDrive(WCHAR letter, const std::string& relative) {
        std::ifstream in(m_machine.Scratch(std::string(1, static_cast<char>(letter)) + "drive") + "/" + relative,
                         std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // The page is shown so its controls paint; the chart's pixel check depends on that.
    void CreatePage(CExpertBackup& page) {
        ASSERT_TRUE(page.CreatePage(&m_host));
        page.ShowWindow(SW_SHOW);
    }
    // The count of the selection has ended.
    static bool CountDone(CExpertBackup& page) {
        // Both conditions are needed: IsCounting is also false after a count is stopped, and only
        // a count that ran to its end leaves "Calculation completed." in control 1023.
        return PumpUntil([&] { return !page.IsCounting() && Text(page, 1023) == u"Calculation completed."; });
    }
    std::string SetFolder() const {
        // The backup copies source drive T into its own "Disk T" folder under the current set's
        // name.
        return "KovraData/" + platform::Utf16ToUtf8(m_manager.GetSetName().GetString()) + "/Disk T/";
    }

    CPageHost m_host;
};

TEST_F(ExpertBackupTest, TheStoredDestinationIsFoundAgainAndTheSelectionIsCountedAsItChanges) {
    // V carries serial 0x6666, which is stored below with the letter U:, so the page must choose V
    // by serial and not by letter.
    AddDrive(u'U', 0x5555);
    AddDrive(u'V', 0x6666);
    // The drive was re-lettered: its serial number finds it.
    StoreDestination(u"U:", 0x6666);
    // Expected figures: Data holds "alpha" and "beta", 2 files and 5+4=9 bytes. Adding Other
    // brings "gamma!", giving 3 files and 15 bytes.
    m_drive.Write("Data/a.txt", "alpha");
    m_drive.Write("Data/Sub/b.txt", "beta");
    m_drive.Write("Other/c.txt", "gamma!");
    SaveSelection();

    CExpertBackup page;
    CreatePage(page);
    EXPECT_EQ(Selected(page), u'V');
    EXPECT_EQ(page.GetDestinationDrive(), CString(u"V:"));
    EXPECT_EQ(Text(page, 1005), u"NTFS");
    EXPECT_FALSE(Text(page, 1012).empty());
    // The space chart stands on the dialog's own background (the wizard's page makes its chart's white).
    HWND chart = ::GetDlgItem(page.GetSafeHwnd(), 1011);
    ASSERT_NE(chart, nullptr);
    ::InvalidateRect(chart, nullptr, FALSE);
    ::UpdateWindow(chart);
    HDC dc = ::GetDC(chart);
    // Pixel (1,1) lies inside the chart, and it must match the dialog face colour.
    EXPECT_EQ(::GetPixel(dc, 1, 1), ::GetSysColor(COLOR_BTNFACE));
    ::ReleaseDC(chart, dc);

    // The saved selection is counted.
    ASSERT_TRUE(CountDone(page));
    EXPECT_EQ(Text(page, 1009), u"2");
    EXPECT_EQ(Text(page, 1002), u"9");
    EXPECT_EQ(page.GetCountedFiles(), 2u);
    EXPECT_EQ(page.GetCountedBytes(), 9u);

    // More checked while a count runs: the count starts again, and only the last one's figures stay.
    CShellTreeCtrl& tree = page.GetTree();
    HTREEITEM hOther = FindItem(tree, {u"Local Disk (T:)", u"Other"});
    ASSERT_NE(hOther, nullptr);
    tree.CheckBranch(hOther, kStateChecked);
    // The second notice arrives while the first notice's count is still running, so that count is
    // restarted; only the last count may set the figures.
    page.SendMessage(WM_TREE_CHECK_CHANGED);
    page.SendMessage(WM_TREE_CHECK_CHANGED);
    ASSERT_TRUE(CountDone(page));
    EXPECT_EQ(Text(page, 1009), u"3");
    EXPECT_EQ(Text(page, 1002), u"15");

    // Nothing checked: "0", and no count left running.
    tree.CheckBranch(tree.GetRootItem(), kStateUnchecked);
    page.SendMessage(WM_TREE_CHECK_CHANGED);
    // Waiting for the job alone is not enough; the extra Pump delivers the job events still queued
    // before the zero figures are read.
    ASSERT_TRUE(PumpUntil([&] { return !page.IsCounting(); }));
    Pump();
    EXPECT_EQ(Text(page, 1009), u"0");
    EXPECT_EQ(Text(page, 1002), u"0");
    page.DestroyWindow();
}

TEST_F(ExpertBackupTest, StartBackupLandsTheSelectionOnTheDriveWithTheFinishedCount) {
    AddDrive(u'U', 0x5555);
    StoreDestination(u"U:", 0x5555);
    m_drive.Write("Data/a.txt", "alpha");
    m_drive.Write("Data/Sub/b.txt", "beta");
    SaveSelection();
    CExpertBackup page;
    CreatePage(page);
    // The count ends before the backup starts, so the free-space test uses its totals and not the
    // dialog's own estimate.
    ASSERT_TRUE(CountDone(page));

    std::vector<std::u16string> boxes;
    // Answers OK to every message box and records its text; only the completion box is expected.
    platform::ui::ScopedPromptHook hook([&](const platform::ui::PromptInfo& info) {
        boxes.push_back(info.text);
        return IDOK;
    });
    // While StartBackup runs on this thread, this thread clicks Finish on the copy-progress
    // dialog; join afterwards so the clicker has ended before the results are checked.
    std::thread user([&] { ASSERT_NO_FATAL_FAILURE(ClickFinishWhenOffered(u"Instant Backup")); });
    page.StartBackup(m_host.GetSafeHwnd(), WM_REPLY);
    user.join();
    Pump();
    EXPECT_EQ(ReadDrive(u'U', SetFolder() + "Data/a.txt"), "alpha");
    EXPECT_EQ(ReadDrive(u'U', SetFolder() + "Data/Sub/b.txt"), "beta");
    EXPECT_EQ(StoredDrive(), u"U:");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], u"Backup completed, 2 different file(s) backed up, 0 identical file(s) skipped. Failed to "
                        u"back up 0 file(s).");
    EXPECT_EQ(m_host.m_nReplies, 1);
    EXPECT_FALSE(m_manager.HasProgressDlg());
    // The figures of the finished count remain after the backup.
    EXPECT_EQ(Text(page, 1009), u"2");
    page.DestroyWindow();
}

TEST_F(ExpertBackupTest, RefusedRequestsSayWhyStartNothingAndAreStillAnswered) {
    AddDrive(u'U', 0x5555);
    AddDrive(u'V', 0x6666);
    StoreDestination(u"U:", 0x5555);
    m_drive.Write("Data/a.txt", "alpha");
    CExpertBackup page;
    CreatePage(page);
    Pump();
    ASSERT_EQ(Selected(page), u'U');
    std::vector<platform::ui::PromptInfo> boxes;
    int answer = IDOK;
    platform::ui::ScopedPromptHook hook([&](const platform::ui::PromptInfo& info) -> platform::ui::PromptReply {
        boxes.push_back(info);
        return answer;
    });

    // Nothing checked.
    page.StartBackup(m_host.GetSafeHwnd(), WM_REPLY);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, u"Please select \"Backup Source\".");
    EXPECT_EQ(boxes[0].caption, u"Instant Backup");

    // Another drive than the last one, and the user keeps the last one.
    CShellTreeCtrl& tree = page.GetTree();
    HTREEITEM hData = FindItem(tree, {u"Local Disk (T:)", u"Data"});
    ASSERT_NE(hData, nullptr);
    tree.CheckBranch(hData, kStateChecked);
    page.SendMessage(WM_TREE_CHECK_CHANGED);
    ASSERT_TRUE(CountDone(page));
    theApp.SelectDriveInCombo(&page.GetCombo(), u"V:");
    // IDNO keeps the previous destination, so the combo goes back to U and no backup starts.
    answer = IDNO;
    page.StartBackup(m_host.GetSafeHwnd(), WM_REPLY);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].text, u"The previous destination disk is U:, do you want to change to V:?");
    EXPECT_EQ(Selected(page), u'U');

    // The backup store itself on the destination drive.
    StoreDestination(u"T:", 0);
    CExpertBackup storePage;
    CreatePage(storePage);
    theApp.SelectDriveInCombo(&storePage.GetCombo(), u"T:");
    storePage.UpdateDestination();
    m_drive.Write("KovraData/x@y/old.txt", "old");
    CShellTreeCtrl& storeTree = storePage.GetTree();
    // Expands the root so that the drive item exists before FindItem looks for it.
    storeTree.SendMessage(WM_TREE_EXPAND_ROOT);
    HTREEITEM hDrive = FindItem(storeTree, {u"Local Disk (T:)"});
    ASSERT_NE(hDrive, nullptr);
    storeTree.CheckBranch(hDrive, kStateChecked);
    storePage.SendMessage(WM_TREE_CHECK_CHANGED);
    ASSERT_TRUE(CountDone(storePage));
    answer = IDOK;
    storePage.StartBackup(m_host.GetSafeHwnd(), WM_REPLY);
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[2].text, u"Cannot backup the selected file sources (KovraData) to the same drive, it is an invalid "
                             u"operation, please select another backup destination.");

    // Every request was answered; nothing was backed up.
    Pump();
    // Three refused requests give three replies, each answered once, and no file reaches U or V.
    EXPECT_EQ(m_host.m_nReplies, 3);
    EXPECT_TRUE(ReadDrive(u'U', SetFolder() + "Data/a.txt").empty());
    EXPECT_TRUE(ReadDrive(u'V', SetFolder() + "Data/a.txt").empty());
    storePage.DestroyWindow();
    page.DestroyWindow();
}

// A backup started while the count still runs has no figures to test the free space against: the copy-progress
// dialog estimates and asks, so a backup larger than the drive never starts unasked.
TEST_F(ExpertBackupTest, StartDuringACountStillTestsTheFreeSpace) {
    AddDrive(u'U', 0x5555);
    StoreDestination(u"U:", 0x5555);
    m_drive.Write("Data/a.txt", "alpha");
    {
        // The file's size is U's free space plus 2^40 bytes, so the selection can never fit on U.
        std::ofstream(m_drive.Root() + "/Data/huge.bin");
        std::filesystem::resize_file(m_drive.Root() + "/Data/huge.bin",
                                     std::filesystem::space(m_machine.Scratch("Udrive")).available + (1ull << 40));
    }
    SaveSelection();
    CExpertBackup page;
    CreatePage(page);
    ASSERT_TRUE(CountDone(page));
    // The figures no longer stand for the selection (it changed), as when a count is still running.
    page.SendMessage(WM_TREE_CHECK_CHANGED);
    page.StopCount(FALSE);
    ASSERT_TRUE(PumpUntil([&] { return !page.IsCounting(); }));

    std::vector<std::u16string> boxes;
    platform::ui::ScopedPromptHook hook([&](const platform::ui::PromptInfo& info) -> platform::ui::PromptReply {
        boxes.push_back(info.text);
        // Aborting at the free-space warning must end the request with no copy and one reply.
        return info.text.find(u"Insufficient storage") == 0 ? IDABORT : IDOK;
    });
    page.StartBackup(m_host.GetSafeHwnd(), WM_REPLY);
    Pump();
    ASSERT_FALSE(boxes.empty());
    // The free-space warning must be the first box shown, before any copying starts.
    EXPECT_EQ(boxes[0].find(u"Insufficient storage on the destination drive."), 0u);
    EXPECT_TRUE(ReadDrive(u'U', SetFolder() + "Data/a.txt").empty());
    EXPECT_EQ(m_host.m_nReplies, 1);
    page.DestroyWindow();
}

} // namespace
