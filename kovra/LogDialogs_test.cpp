// The event log's dialogs: the log filter, the tips reminder and the log viewer, on the program's own templates.
#include "app/LogFilterDlg.h"
#include "app/LogTipsDlg.h"
#include "app/LogViewDlg.h"
#include "kovra/BrannicApp.h"
#include "kovra/BrannicAppTestSupport.h"

#include "app/AppTestSupport.h"
#include "workflows/ExpertModeDlg.h"

#include "platform/commctrl/commctrl.h"
#include "platform/commctrl/listview.h"
#include "platform/fs/files.h"
#include "platform/registry/registry.h"
#include "platform/ui/input.h"
#include "platform/ui/ui_test_support.h"

#include <functional>
#include <thread>

namespace {

// Root key the app is pointed at for every test; TipsRemind reads the Expert subkey under the same
// path through its own literal.
constexpr LPCTSTR kRootKey = u"Software\\VEVUVUV\\Kovra";

// Each test starts from a reset application object that uses the program's own dialog resources,
// so the captions and control ids below come from the program's templates.
class LogDialogsTest : public apptest::MachineTest {
protected:
    void SetUp() override {
        apptest::MachineTest::SetUp();
        platform::ui::SetDeadlockTimeout(120000);
        // The resources must be in use before any dialog is created, because the dialogs load
        // their templates from them; the assert stops the test otherwise.
        ASSERT_TRUE(m_resources.Use());
        // The reset comes before SetRootKey, so the fresh state keeps kRootKey as its settings
        // root.
        theApp.Reset();
        theApp.SetRootKey(kRootKey);
    }
    void TearDown() override {
        // The debug mode turned on by TheFilterAddsDebugEntriesInDebugMode is turned off here even
        // when that test fails, so the filter cases of later tests see the plain masks.
        theApp.SetDebugMode(FALSE);
        m_resources.Restore();
    }

    // Runs a modal dialog while `user` acts on its window, found by its caption.
    static INT_PTR RunWith(CDialog& dlg, const char16_t* caption, const std::function<void(HWND)>& user) {
        // DoModal blocks this thread until the dialog ends, so the user's actions run on a second
        // thread that polls until the captioned window is visible; it is joined only after DoModal
        // returns.
        std::thread thread([&] {
            HWND hwnd = nullptr;
            ASSERT_TRUE(uitest::Eventually([&] {
                hwnd = FindWindowW(nullptr, caption);
                return hwnd && IsWindowVisible(hwnd);
            }));
            user(hwnd);
        });
        // The result is the id of the button that ended the dialog, IDOK or IDCANCEL in these
        // tests.
        const INT_PTR result = dlg.DoModal();
        thread.join();
        return result;
    }
    static void Press(HWND dlg, int id) { ASSERT_TRUE(platform::ui::Click(GetDlgItem(dlg, id))); }
    static bool Checked(HWND dlg, int id) { return SendMessageW(GetDlgItem(dlg, id), BM_GETCHECK, 0, 0) != 0; }

    apptest::ProgramResources m_resources;
};

// Reads the TipsRemind DWORD from the Expert subkey under HKEY_CURRENT_USER. It returns 0xFFFF
// when the key or the value is missing, and `exists` tells those cases apart. The key is closed
// only if it was opened.
DWORD TipsRemind(bool* exists = nullptr) {
    HKEY hKey = nullptr;
    DWORD value = 0xFFFF;
    DWORD size = sizeof value;
    const bool found =
        RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\VEVUVUV\\Kovra\\Expert", 0, KEY_READ, &hKey) == ERROR_SUCCESS &&
        RegQueryValueExW(hKey, u"TipsRemind", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size) ==
            ERROR_SUCCESS;
    if (hKey)
        RegCloseKey(hKey);
    if (exists)
        *exists = found;
    return value;
}

TEST_F(LogDialogsTest, TheFilterShowsTheMaskAndGivesBackTheChoice) {
    // In each case exactly one of 4001 and 4002 starts checked. For example, mask 6 shows 4002
    // checked, and pressing 4001 then OK gives back 7. Mask 15 with 4001 also gives back 7,
    // because debug mode is off here.
    const struct {
        int mask;
        bool allChecked;
        int choose;
        int expected;
    } cases[] = {
        {7, true, 4002, 6},
        {15, true, 4001, 7},
        {6, false, 4001, 7},
        {14, false, 4002, 6},
    };
    for (const auto& c : cases) {
        CLogFilterDlg dlg;
        dlg.SetViewMask(c.mask);
        bool allChecked = false;
        EXPECT_EQ(RunWith(dlg, u"Event Logs",
                          [&](HWND hwnd) {
                              allChecked = Checked(hwnd, 4001);
                              EXPECT_NE(allChecked, Checked(hwnd, 4002));
                              Press(hwnd, c.choose);
                              Press(hwnd, IDOK);
                          }),
                  IDOK);
        // Streaming the mask names the failing case.
        EXPECT_EQ(allChecked, c.allChecked) << c.mask;
        EXPECT_EQ(dlg.GetViewMask(), c.expected) << c.mask;
    }
    // Cancel keeps the mask as it was set.
    CLogFilterDlg dlg;
    dlg.SetViewMask(6);
    // Pressing 4001 and then Cancel must leave GetViewMask at the 6 set before.
    EXPECT_EQ(RunWith(dlg, u"Event Logs",
                      [&](HWND hwnd) {
                          Press(hwnd, 4001);
                          Press(hwnd, IDCANCEL);
                      }),
              IDCANCEL);
    EXPECT_EQ(dlg.GetViewMask(), 6);
}

TEST_F(LogDialogsTest, TheFilterAddsDebugEntriesInDebugMode) {
    // With debug mode on, the same two choices give 15 and 14, which is 8 more than the 7 and 6
    // they give without it.
    theApp.SetDebugMode(TRUE);
    for (int choose : {4001, 4002}) {
        CLogFilterDlg dlg;
        dlg.SetViewMask(7);
        RunWith(dlg, u"Event Logs", [&](HWND hwnd) {
            Press(hwnd, choose);
            Press(hwnd, IDOK);
        });
        EXPECT_EQ(dlg.GetViewMask(), choose == 4001 ? 15 : 14);
    }
}

TEST_F(LogDialogsTest, TheTipsReminderShowsUntilTheUserTurnsItOff) {
    CExpertModeDlg expert;
    // Without the "Expert" key nothing is shown and the reminder stays.
    EXPECT_EQ(expert.ShowLogTips(), 1);
    // `exists` starts true, so the EXPECT_FALSE below proves that TipsRemind cleared it.
    bool exists = true;
    TipsRemind(&exists);
    EXPECT_FALSE(exists);

    HKEY hKey = nullptr;
    // An empty Expert key is enough for ShowLogTips to show the dialog, and the TipsRemind value
    // is written only when the dialog is closed.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\VEVUVUV\\Kovra\\Expert", 0, nullptr, 0, KEY_WRITE, nullptr,
                              &hKey, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(hKey);
    // Closed without the box: it will remind again.
    std::thread user([] {
        HWND hwnd = nullptr;
        ASSERT_TRUE(uitest::Eventually([&] {
            hwnd = FindWindowW(nullptr, u"Event log tips");
            return hwnd && IsWindowVisible(hwnd);
        }));
        // Box 1241 starts unchecked. Closing with it unchecked stores 1 and returns 1.
        EXPECT_FALSE(SendMessageW(GetDlgItem(hwnd, 1241), BM_GETCHECK, 0, 0));
        ASSERT_TRUE(platform::ui::Click(GetDlgItem(hwnd, IDOK)));
    });
    EXPECT_EQ(expert.ShowLogTips(), 1);
    user.join();
    EXPECT_EQ(TipsRemind(), 1u);

    // "Don't remind me again" turns it off for good.
    std::thread again([] {
        HWND hwnd = nullptr;
        ASSERT_TRUE(uitest::Eventually([&] {
            hwnd = FindWindowW(nullptr, u"Event log tips");
            return hwnd && IsWindowVisible(hwnd);
        }));
        ASSERT_TRUE(platform::ui::Click(GetDlgItem(hwnd, 1241)));
        ASSERT_TRUE(platform::ui::Click(GetDlgItem(hwnd, IDOK)));
    });
    // Checking 1241 before OK makes ShowLogTips return 0 and store 0.
    EXPECT_EQ(expert.ShowLogTips(), 0);
    again.join();
    EXPECT_EQ(TipsRemind(), 0u);
    // No helper thread clicks this time, so this call would hang if the dialog were shown again.
    EXPECT_EQ(expert.ShowLogTips(), 0);
}

// What the viewer's list shows, read from another thread while the dialog runs.
struct ViewerList {
    // rows comes from the list's item count; widths holds one entry per header column.
    int rows = 0;
    int columns = 0;
    std::vector<int> widths;
    std::vector<std::u16string> texts; // column 2 of each row
};

// The list is control 1600 and is read from the helper thread with list-view messages. Without a
// header, the column count is 0 and no widths are read. Each text is cut to 255 characters plus
// the terminator.
ViewerList ReadViewerList(HWND dlg) {
    ViewerList seen;
    HWND list = GetDlgItem(dlg, 1600);
    seen.rows = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    HWND header = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0));
    seen.columns = header ? static_cast<int>(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0)) : 0;
    for (int i = 0; i < seen.columns; ++i)
        seen.widths.push_back(static_cast<int>(SendMessageW(list, LVM_GETCOLUMNWIDTH, i, 0)));
    for (int row = 0; row < seen.rows; ++row) {
        char16_t text[256] = {};
        LVITEMW item{};
        item.iSubItem = 2;
        item.pszText = text;
        item.cchTextMax = 256;
        SendMessageW(list, LVM_GETITEMTEXTW, row, reinterpret_cast<LPARAM>(&item));
        seen.texts.emplace_back(text);
    }
    return seen;
}

// Shows `path` in the viewer, lets `user` act on it, and closes it with OK; what the list showed.
ViewerList View(LPCTSTR path, const std::function<void(HWND)>& user = {}) {
    CLogViewDlg dlg;
    dlg.SetLogPath(path);
    ViewerList seen;
    std::thread thread([&] {
        HWND hwnd = nullptr;
        ASSERT_TRUE(uitest::Eventually([&] {
            hwnd = FindWindowW(nullptr, u"Log");
            return hwnd && IsWindowVisible(hwnd);
        }));
        seen = ReadViewerList(hwnd);
        if (user)
            user(hwnd);
        ASSERT_TRUE(platform::ui::Click(GetDlgItem(hwnd, IDOK)));
    });
    dlg.DoModal();
    thread.join();
    return seen;
}

TEST_F(LogDialogsTest, TheViewerShowsTheStoredLogNewestFirstWithoutDebugEntriesAndKeepsTheColumnWidths) {
    {
        // The log is kept in its own scope, so it is saved and destroyed before the viewer opens
        // the file.
        CXMLLog log;
        ASSERT_TRUE(CreateDirectoryW(u"T:\\Logs", nullptr));
        log.Init(u"T:\\Logs\\Copy.log", u"T:\\Logs\\~Copy.log", 4096, FALSE);
        log.AddItem(u"first", u"a.cpp", 1, CXMLLog::typeInformation);
        log.AddItem(u"hidden", u"a.cpp", 2, CXMLLog::typeDebug);
        log.AddItem(u"second", u"a.cpp", 3, CXMLLog::typeWarning);
        log.AddItem(u"third", u"a.cpp", 4, CXMLLog::typeError);
        // Save(TRUE) must report 1, or the viewer would have nothing to show.
        ASSERT_EQ(log.Save(TRUE), 1);
    }
    const ViewerList first =
        View(u"T:\\Logs\\Copy.log", [](HWND dlg) { SendMessageW(GetDlgItem(dlg, 1600), LVM_SETCOLUMNWIDTH, 2, 150); });
    // The four items include one debug item, so the viewer lists three of them, newest first. The
    // first opening shows widths 60, 97 and 110. After the user sets column 2 to 150, the next
    // opening shows 150 there.
    EXPECT_EQ(first.rows, 3);
    EXPECT_EQ(first.texts, (std::vector<std::u16string>{u"third", u"second", u"first"}));
    EXPECT_EQ(first.widths, (std::vector<int>{60, 97, 110}));
    // The user's width is found again; the viewer wrote nothing into the log.
    EXPECT_EQ(View(u"T:\\Logs\\Copy.log").widths, (std::vector<int>{60, 97, 150}));
    // The file still holds all four items, the debug item included, so viewing changed nothing on
    // disk.
    EXPECT_EQ(apptest::ReadLogItems(u"T:\\Logs\\Copy.log").size(), 4u);
}

TEST_F(LogDialogsTest, TheViewerOfAMissingFileShowsNothingAndKeepsTheStoredWidths) {
    ASSERT_TRUE(CreateDirectoryW(u"T:\\Logs", nullptr));
    {
        CXMLLog log;
        log.Init(u"T:\\Logs\\Copy.log", u"T:\\Logs\\~Copy.log", 4096, FALSE);
        log.AddItem(u"first", u"a.cpp", 1, CXMLLog::typeInformation);
        ASSERT_EQ(log.Save(TRUE), 1);
    }
    // Column 0 set to 80 is stored when this viewer closes, which gives the later check a width
    // that differs from the first opening's 60.
    View(u"T:\\Logs\\Copy.log", [](HWND dlg) { SendMessageW(GetDlgItem(dlg, 1600), LVM_SETCOLUMNWIDTH, 0, 80); });
    const ViewerList missing = View(u"T:\\Logs\\Gone.log");
    // A missing file shows no rows and no columns. Neither the file nor its ~-prefixed companion
    // is created.
    EXPECT_EQ(missing.rows, 0);
    EXPECT_EQ(missing.columns, 0);
    EXPECT_EQ(GetFileAttributesW(u"T:\\Logs\\Gone.log"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesW(u"T:\\Logs\\~Gone.log"), INVALID_FILE_ATTRIBUTES);
    // Closing the empty viewer did not store its missing columns' widths.
    EXPECT_EQ(View(u"T:\\Logs\\Copy.log").widths, (std::vector<int>{80, 97, 110}));
}

} // namespace
