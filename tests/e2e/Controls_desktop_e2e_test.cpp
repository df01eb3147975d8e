// The controls a user works with the mouse, in the main program on a desktop as a user has one (Xvfb with a real
// window manager: jwm, and xfwm4): the drop-down lists of the Instant Backup and Instant Restore wizards chosen with
// clicks, and the wizard's tree of a few hundred entries scrolled with the wheel and with its scroll bar. Every step is
// taken through the X server (XTest); what is checked is what the program then does and what the screen shows. A
// picture of the screen is kept for each step, under the build's Testing/DesktopE2E folder.
#include "DesktopSupport.h"
#include "E2eSupport.h"
#include "app/AppTestSupport.h"

#include "platform/base/machine.h"
#include "platform/base/module.h"
#include "platform/base/strings.h"
#include "platform/fs/paths.h"
#include "platform/gdi/wingdi.h"
#include "platform/registry/registry.h"
#include "platform/res/resources.h"
#include "platform/system/sysinfo.h"
#include "platform/ui/controls.h"
#include "platform/ui/message.h"
#include "platform/ui/ui_test_support.h"
#include "platform/ui/window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace e2e;
namespace fs = std::filesystem;

// The colour GetSysColor gives, as the screen shows it (0xRRGGBB).
uint32_t OnScreen(COLORREF colour) {
    return static_cast<uint32_t>(GetRValue(colour)) << 16 | static_cast<uint32_t>(GetGValue(colour)) << 8 |
           GetBValue(colour);
}

// Where the thumb of a vertical scroll bar lies on the screen: the run of face-coloured pixels down the bar's
// middle between its arrows. Nothing when the bar shows no thumb.
struct Span {
    int top = 0, bottom = 0;
};

class DesktopE2EControls : public DesktopTest, public ::testing::WithParamInterface<x11test::WindowManager> {
protected:
    void SetUp() override {
        m_manager = GetParam();
        ASSERT_NO_FATAL_FAILURE(DesktopTest::SetUp());
        m_source = m_machine.Scratch("source");
        UseTestFolder();
        ASSERT_NO_FATAL_FAILURE(AddDrive(u'T', m_source));
        WriteMainIni("DriveType=1\n");
        MakeDesktop();
    }

    // The backup's selection: the folder T:\<name> whole.
    void SelectFolder(const std::u16string& name) const {
        WriteSelection(fs::path(m_install) / "Config" / "ManualBackup.rpr", {u"T:\\" + name});
    }
    static void SetText(const char16_t* key, const char16_t* name, const std::u16string& value) {
        HKEY hKey = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_WRITE, nullptr, &hKey, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExW(hKey, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * 2));
        RegCloseKey(hKey);
    }
    static std::u16string GetText(const char16_t* key, const char16_t* name) {
        WCHAR value[64] = {};
        DWORD size = sizeof value;
        HKEY hKey = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_READ, &hKey) != ERROR_SUCCESS)
            return {};
        RegQueryValueExW(hKey, name, nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size);
        RegCloseKey(hKey);
        return value;
    }
    // Where the set of a backup of drive T: lands on a drive's root.
    static fs::path SetOn(const std::string& root) {
        WCHAR user[2048] = {}, computer[2048] = {};
        DWORD size = 2048;
        GetUserNameW(user, &size);
        size = 2048;
        GetComputerNameW(computer, &size);
        return fs::path(root) / "KovraData" / (platform::Utf16ToUtf8(user) + "@" + platform::Utf16ToUtf8(computer)) /
               "Disk T";
    }

    // The running program's main menu dialog, once it is shown.
    static HWND MainDialog() {
        HWND found = nullptr;
        uitest::Eventually([&] { return (found = FindMainDialog()) && IsWindowVisible(found); }, kDeadline);
        return found;
    }

    // Where a control of one of the program's dialogs lies in the client area of the wizard frame: the frame and the
    // page built here from the program's own templates (a page stands at the frame's origin). `page` 0: a control
    // of the frame itself.
    static RECT WizardControlRect(int page, int control) {
        RECT place{-1, -1, -1, -1};
        HMODULE resources = LoadLibraryW(kResources);
        if (!resources)
            return place;
        // The destination page's space chart is a class of the program's own: a plain window stands in for it.
        WNDCLASSEXW chart{};
        chart.cbSize = sizeof chart;
        if (!GetClassInfoExW(nullptr, u"MFC_NSChartCtrl", &chart)) {
            chart.lpfnWndProc = DefWindowProcW;
            chart.lpszClassName = u"MFC_NSChartCtrl";
            RegisterClassExW(&chart);
        }
        if (HWND frame =
                CreateDialogParamW(resources, MAKEINTRESOURCEW(IDD_INSTANT_WIZARD), nullptr, QuietDialogProc, 0)) {
            HWND dlg = page ? CreateDialogParamW(resources, MAKEINTRESOURCEW(page), frame, QuietDialogProc, 0) : frame;
            if (HWND item = dlg ? GetDlgItem(dlg, control) : nullptr; item && GetWindowRect(item, &place))
                MapWindowPoints(nullptr, frame, reinterpret_cast<POINT*>(&place), 2);
            DestroyWindow(frame);
        }
        FreeLibrary(resources);
        return place;
    }
    static POINT Centre(const RECT& r) { return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }
    // A click at a point of a shown window's client area.
    void ClickIn(const ShownWindow& window, POINT at) const {
        m_desktop->Input().Click(window.x + at.x, window.y + at.y);
    }
    // Until the screen shows the colour at a point of a window's client area.
    bool ShowsColour(const ShownWindow& window, POINT at, uint32_t colour) const {
        return uitest::Eventually([&] { return m_desktop->Pixel(window.x + at.x, window.y + at.y) == colour; },
                                  kDeadline);
    }

    // Drops the list of a drop-down combo box of a shown window (its face at `face` in the window's client area) with
    // a click on its arrow: the list, once the screen shows it under the face.
    HWND Drop(const ShownWindow& window, const RECT& face) const {
        ClickIn(window, POINT{face.right - 8, face.top + 10});
        HWND list = nullptr;
        if (!uitest::Eventually([&] { return (list = FindWindowW(u"ComboLBox", nullptr)) && IsWindowVisible(list); },
                                kDeadline))
            return nullptr;
        // The list's frame starts right under the face, at its left edge.
        const uint32_t frame = OnScreen(GetSysColor(COLOR_WINDOWFRAME));
        const int x = window.x + face.left, y = window.y + face.top + 21;
        if (!uitest::Eventually([&] { return m_desktop->Pixel(x, y) == frame && m_desktop->Pixel(x, y - 1) != frame; },
                                kDeadline))
            return nullptr;
        return list;
    }
    // Chooses row `row` of a combo box's dropped list with a click, as a user does. Pictures before and after.
    // Returns the rows the list had (0 when it did not drop).
    int ChooseFromDropDown(const ShownWindow& window, const RECT& face, int row, const std::string& step) {
        HWND list = Drop(window, face);
        if (!list)
            return 0;
        const int rows = static_cast<int>(SendMessageW(list, LB_GETCOUNT, 0, 0));
        const int height = static_cast<int>(SendMessageW(list, LB_GETITEMHEIGHT, 0, 0));
        // All its rows show, inside the screen.
        EXPECT_LE(window.y + face.top + 21 + rows * height + 2, m_desktop->Screen().height) << step;
        m_desktop->Shot(step + "-dropped");
        m_desktop->Input().Click(window.x + face.left + 30, window.y + face.top + 21 + 1 + row * height + height / 2);
        EXPECT_TRUE(uitest::Eventually([&] { return !IsWindow(list); }, kDeadline)) << step;
        EXPECT_TRUE(Undropped(window, face)) << step;
        m_desktop->Shot(step + "-chosen");
        return rows;
    }
    // Until the screen no longer shows a combo box's dropped list.
    bool Undropped(const ShownWindow& window, const RECT& face) const {
        const uint32_t frame = OnScreen(GetSysColor(COLOR_WINDOWFRAME));
        return uitest::Eventually(
            [&] { return m_desktop->Pixel(window.x + face.left, window.y + face.top + 21) != frame; }, kDeadline);
    }
    // Closes a dropped list with a click on the bare desktop, beside the program's windows (the list holds the mouse
    // from a moment after it shows, once the window manager has let the mouse go: the click is made again until
    // then).
    bool ClickAwayFrom(HWND list) const {
        const Area screen = m_desktop->Screen();
        std::vector<ShownWindow> shown;
        for (const char* title : {"Kovra - Main Menu", "Instant Backup Wizard", "Instant Restore Wizard"})
            for (const ShownWindow& w : m_desktop->Find(title))
                shown.push_back(w);
        std::optional<POINT> bare;
        for (const POINT p : {POINT{screen.width - 20, 20}, POINT{20, 20}, POINT{screen.width - 20, screen.height / 2},
                              POINT{20, screen.height / 2}}) {
            bool covered = false;
            for (const ShownWindow& w : shown)
                covered |= p.x >= w.Left() && p.x < w.Right() && p.y >= w.Top() && p.y < w.Bottom();
            if (!covered && !bare)
                bare = p;
        }
        if (!bare)
            return false;
        return uitest::Eventually(
            [&] {
                m_desktop->Input().Click(bare->x, bare->y);
                return uitest::Eventually([&] { return !IsWindow(list); }, std::chrono::seconds(1));
            },
            kDeadline);
    }

    // Waits for a run's dialog to end its run (the summary in the run's log, which the dialog starts afresh), counting
    // the File Error questions it asked on the way (answered with Skip), then closes the summary and the dialog.
    int FinishRun(const std::u16string& title, const std::u16string& summary) {
        int questions = 0;
        std::vector<HWND> asked;
        HWND progress = nullptr;
        auto logged = [&] {
            for (const auto& item : apptest::ReadLogItems(u"K:\\Config\\CopyProgress.log"))
                if (item.m_strEntry.Find(summary.c_str()) == 0)
                    return true;
            return false;
        };
        EXPECT_TRUE(uitest::Eventually(
            [&] {
                if (!progress) {
                    const auto shown = ShownTitled(title);
                    progress = shown.empty() ? nullptr : shown.front();
                }
                for (HWND question : ShownTitled(u"File Error")) {
                    if (std::find(asked.begin(), asked.end(), question) == asked.end()) {
                        asked.push_back(question);
                        ++questions;
                    }
                    PostMessageW(question, WM_COMMAND, IDC_FILE_ERROR_SKIP, 0);
                }
                return progress && logged();
            },
            kDeadline))
            << Errors();
        // The summary's message box, then the dialog.
        auto boxes = [&] {
            std::vector<HWND> others;
            for (HWND hwnd : ShownTitled(title))
                if (hwnd != progress)
                    others.push_back(hwnd);
            return others;
        };
        EXPECT_TRUE(uitest::Eventually([&] { return !boxes().empty(); }, kDeadline));
        for (HWND box : boxes())
            PostMessageW(box, WM_CLOSE, 0, 0);
        EXPECT_TRUE(uitest::Eventually([&] { return boxes().empty(); }, kDeadline));
        PostMessageW(progress, WM_COMMAND, IDCANCEL, 0);
        EXPECT_TRUE(uitest::Eventually([&] { return !IsWindow(progress); }, kDeadline));
        return questions;
    }
    // Ends the program the way its tray menu's Exit does.
    void Exit(Kovra& kovra) {
        ASSERT_TRUE(PostMessageW(MainDialog(), WM_COMMAND, ID_TRAY_EXIT, 0));
        EXPECT_EQ(kovra.Wait(), 0) << Errors();
    }

    std::string m_source;
};

// The destination drive of Instant Backup, chosen in the wizard's drop-down list with the mouse: a click elsewhere
// closes the list without a choice, a click on a row chooses that drive, and the backup lands there.
TEST_P(DesktopE2EControls, TheInstantBackupDestinationIsChosenWithTheMouse) {
    const std::string first = m_machine.Scratch("first"), second = m_machine.Scratch("second");
    AddDrive(u'U', first);
    AddDrive(u'V', second);
    fs::create_directories(fs::path(m_source) / "Data");
    std::ofstream(fs::path(m_source) / "Data" / "report.txt") << "the user's report";
    SelectFolder(u"Data");
    // The drive chosen last time is U:; the list holds B:, C:, K:, T:, U: and V: in that order.
    SetText(u"Software\\VEVUVUV\\Kovra\\Express\\Backup", u"DestDrive", u"U:");
    auto kovra = Start();
    HWND main = MainDialog();
    ASSERT_NE(main, nullptr) << Errors();
    ASSERT_TRUE(PostMessageW(main, WM_COMMAND, ID_TRAY_INSTANT_BACKUP, 0));
    auto wizard = m_desktop->WaitSettled("Instant Backup Wizard");
    ASSERT_TRUE(wizard.has_value()) << Errors();
    const RECT next = WizardControlRect(0, ID_WIZNEXT),
               face = WizardControlRect(IDD_BACKUP_DEST_PAGE, IDC_BACKUP_DEST_DRIVES);
    ASSERT_GE(next.left, 0);
    ASSERT_GE(face.left, 0);
    ClickIn(*wizard, Centre(next));
    // The destination page is up once the combo box's arrow shows where the source page had its tree.
    ASSERT_TRUE(ShowsColour(*wizard, POINT{face.right - 6, face.top + 4}, OnScreen(GetSysColor(COLOR_BTNFACE))));
    m_desktop->Shot("destination-page");

    // Dropped, then a click on the bare desktop: the list closes, the page stays as it was.
    HWND list = Drop(*wizard, face);
    ASSERT_NE(list, nullptr);
    m_desktop->Shot("destination-dropped-first");
    EXPECT_TRUE(ClickAwayFrom(list));
    EXPECT_TRUE(Undropped(*wizard, face));

    // Dropped again: V: is the last of its six rows.
    EXPECT_EQ(ChooseFromDropDown(*wizard, face, 5, "destination"), 6);
    ClickIn(*wizard, Centre(WizardControlRect(0, ID_WIZFINISH)));
    FinishRun(u"Instant Backup", u"Backup completed");
    EXPECT_EQ(GetText(u"Software\\VEVUVUV\\Kovra\\Express\\Backup", u"DestDrive"), u"V:");
    EXPECT_TRUE(fs::exists(SetOn(second) / "Data" / "report.txt")) << Errors();
    EXPECT_FALSE(fs::exists(SetOn(first)));
    Exit(*kovra);
}

// What the Instant Restore wizard does with files that exist, chosen in its drop-down list with the mouse: "Skip this
// file and continue." (the last of the three, sorted) instead of the warning the page starts with. A file changed
// since the backup stays as the user left it, unasked; a deleted one comes back.
TEST_P(DesktopE2EControls, TheRestoreWizardsOverwriteChoiceIsMadeWithTheMouse) {
    const std::string target = m_machine.Scratch("target");
    AddDrive(u'U', target);
    const fs::path data = fs::path(m_source) / "Data";
    fs::create_directories(data);
    std::ofstream(data / "kept.txt") << "backed up";
    std::ofstream(data / "deleted.txt") << "comes back";
    SelectFolder(u"Data");
    SetText(u"Software\\VEVUVUV\\Kovra\\Express\\Backup", u"DestDrive", u"U:");
    auto kovra = Start();
    HWND main = MainDialog();
    ASSERT_NE(main, nullptr) << Errors();
    // The backup the restore comes from, through the wizard's buttons.
    ASSERT_TRUE(PostMessageW(main, WM_COMMAND, ID_TRAY_INSTANT_BACKUP, 0));
    ASSERT_TRUE(m_desktop->WaitSettled("Instant Backup Wizard").has_value()) << Errors();
    HWND backup = ShownTitled(u"Instant Backup Wizard").front();
    ASSERT_TRUE(PostMessageW(backup, WM_COMMAND, ID_WIZNEXT, 0));
    ASSERT_TRUE(PostMessageW(backup, WM_COMMAND, ID_WIZFINISH, 0));
    FinishRun(u"Instant Backup", u"Backup completed");
    ASSERT_TRUE(fs::exists(SetOn(target) / "Data" / "kept.txt")) << Errors();
    std::ofstream(data / "kept.txt") << "changed by the user since";
    fs::remove(data / "deleted.txt");

    ASSERT_TRUE(PostMessageW(main, WM_COMMAND, ID_TRAY_INSTANT_RESTORE, 0));
    auto wizard = m_desktop->WaitSettled("Instant Restore Wizard");
    ASSERT_TRUE(wizard.has_value()) << Errors();
    // The whole set checked with a click on the box of the restore tree's top item, then Next.
    const RECT tree = WizardControlRect(IDD_RESTORE_SOURCE_PAGE, IDC_RESTORE_SOURCE_TREE),
               next = WizardControlRect(0, ID_WIZNEXT),
               face = WizardControlRect(IDD_RESTORE_TARGET_PAGE, IDC_RESTORE_TARGET_COVER);
    ASSERT_GE(tree.left, 0);
    const fs::path selection = fs::path(m_install) / "Config" / "ExpressRestore.rpr";
    fs::remove(selection);
    // Dark pixels the screen shows in a part of the wizard's client area.
    auto ink = [&](const RECT& part) {
        const Desktop::Picture picture = m_desktop->Capture(*wizard);
        int n = 0;
        for (int y = part.top; y < part.bottom && y < picture.height; ++y)
            for (int x = part.left; x < part.right && x < picture.width; ++x) {
                const uint32_t c = picture.At(x, y);
                n += ((c >> 16) & 0xFF) + ((c >> 8) & 0xFF) + (c & 0xFF) < 300;
            }
        return n;
    };
    // The tree has shown its top item (the set), and its box is ticked by the click.
    const RECT row{tree.left + 2, tree.top + 2, tree.left + 120, tree.top + 17};
    const RECT box{tree.left + 2, tree.top + 2, tree.left + 16, tree.top + 16};
    ASSERT_TRUE(uitest::Eventually([&] { return ink(row) > ink(box); }, kDeadline)) << Errors();
    const int unticked = ink(box);
    ClickIn(*wizard, POINT{tree.left + 1 + 6, tree.top + 1 + 6});
    ASSERT_TRUE(uitest::Eventually([&] { return ink(box) > unticked; }, kDeadline)) << Errors();
    ClickIn(*wizard, Centre(next));
    ASSERT_TRUE(uitest::Eventually([&] { return fs::exists(selection); }, kDeadline)) << Errors();
    ASSERT_TRUE(ShowsColour(*wizard, POINT{face.right - 6, face.top + 4}, OnScreen(GetSysColor(COLOR_BTNFACE))));
    m_desktop->Shot("restore-target-page");
    EXPECT_EQ(ChooseFromDropDown(*wizard, face, 2, "overwrite"), 3);
    ClickIn(*wizard, Centre(WizardControlRect(0, ID_WIZFINISH)));
    EXPECT_EQ(FinishRun(u"Instant Restore", u"Restore completed"), 0) << "the choice was to skip, unasked";
    std::ifstream kept(data / "kept.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), std::istreambuf_iterator<char>()),
              "changed by the user since");
    EXPECT_TRUE(fs::exists(data / "deleted.txt"));
    Exit(*kovra);
}

// The wizard's source tree with a drive of 300 entries opened: the wheel over it, the arrows and the track of its
// scroll bar and its thumb dragged to the end each move the thumb as far as they should, which the tree follows.
TEST_P(DesktopE2EControls, ATreeOfHundredsOfEntriesScrollsWithTheWheelAndTheScrollBar) {
    // The drive with the last letter, so that End in the tree reaches it.
    const std::string many = m_machine.Scratch("many");
    for (int i = 0; i < 300; ++i)
        std::ofstream(fs::path(many) / ("entry " + std::to_string(1000 + i) + ".txt")) << i;
    AddDrive(u'Z', many);
    fs::create_directories(fs::path(m_source) / "Data");
    SelectFolder(u"Data");
    auto kovra = Start();
    HWND main = MainDialog();
    ASSERT_NE(main, nullptr) << Errors();
    ASSERT_TRUE(PostMessageW(main, WM_COMMAND, ID_TRAY_INSTANT_BACKUP, 0));
    auto wizard = m_desktop->WaitSettled("Instant Backup Wizard");
    ASSERT_TRUE(wizard.has_value()) << Errors();
    const RECT tree = WizardControlRect(IDD_BACKUP_SOURCE_PAGE, IDC_BACKUP_SOURCE_TREE);
    ASSERT_GE(tree.left, 0);
    // Into the tree (a click on its first row), to its last drive (End), opened (Right), as often as it takes the
    // tree to list its drives; then back to the top.
    const int barX = wizard->x + tree.right - 1 - 9;
    const int trackTop = wizard->y + tree.top + 1 + 17, trackBottom = wizard->y + tree.bottom - 1 - 17;
    auto thumb = [&]() -> std::optional<Span> {
        const uint32_t face = OnScreen(GetSysColor(COLOR_BTNFACE));
        std::optional<Span> span;
        for (int y = trackTop; y < trackBottom; ++y) {
            if (m_desktop->Pixel(barX, y) != face)
                continue;
            if (!span)
                span = Span{y, y};
            span->bottom = y;
        }
        return span;
    };
    std::optional<Span> at;
    ASSERT_TRUE(uitest::Eventually(
        [&] {
            ClickIn(*wizard, POINT{tree.left + 60, tree.top + 10});
            m_desktop->Input().Key(0xFF57);
            m_desktop->Input().Key(0xFF53);
            return uitest::Eventually([&] { return (at = thumb()).has_value(); }, std::chrono::seconds(3));
        },
        kDeadline))
        << "the opened drive shows no scroll bar";
    ASSERT_TRUE(m_desktop->Input().Key(0xFF50)); // Home: the first row, the thumb at the top
    ASSERT_TRUE(uitest::Eventually([&] { return (at = thumb()) && at->top <= trackTop + 2; }, kDeadline));
    // The drive's entries have all come (the thumb no longer shrinks).
    ASSERT_TRUE(uitest::Eventually(
        [&] {
            const int was = at->bottom - at->top;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            return (at = thumb()) && at->bottom - at->top == was;
        },
        kDeadline));
    m_desktop->Shot("tree-opened");
    const int length = at->bottom - at->top;

    // Each way of scrolling moves the thumb down; the thumb never changes its length.
    struct Step {
        const char* what;
        std::function<void()> act;
    };
    const POINT middle{wizard->x + (tree.left + tree.right) / 2, wizard->y + (tree.top + tree.bottom) / 2};
    const Step steps[] = {
        {"wheel", [&] { m_desktop->Input().Wheel(middle.x, middle.y, -5); }},
        {"arrow",
         [&] {
             for (int i = 0; i < 8; ++i)
                 m_desktop->Input().Click(barX, trackBottom + 8);
         }},
        {"track", [&] { m_desktop->Input().Click(barX, trackBottom - 4); }},
        {"thumb", [&] { m_desktop->Input().Drag(barX, at->top + length / 2, barX, trackBottom + 60); }},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        const int before = at->top;
        s.act();
        // The thumb has moved down and come to rest (the program has taken every click).
        std::optional<Span> last;
        EXPECT_TRUE(uitest::Eventually(
            [&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                const auto now = thumb();
                const bool rested = now && last && now->top == last->top && now->top > before;
                last = now;
                return rested;
            },
            kDeadline));
        at = last;
        ASSERT_TRUE(at.has_value());
        EXPECT_EQ(at->bottom - at->top, length);
        m_desktop->Shot(std::string("tree-") + s.what);
    }
    // Dragged to the end, the thumb stays there (its face ends inside its 2-pixel edge at the track's end): the tree
    // scrolled to its last page.
    EXPECT_EQ(at->bottom, trackBottom - 3);
    ASSERT_TRUE(PostMessageW(ShownTitled(u"Instant Backup Wizard").front(), WM_COMMAND, IDCANCEL, 0));
    Exit(*kovra);
}

INSTANTIATE_TEST_SUITE_P(Managers, DesktopE2EControls,
                         ::testing::Values(x11test::WindowManager::Jwm, x11test::WindowManager::Xfwm4),
                         [](const ::testing::TestParamInfo<x11test::WindowManager>& info) {
                             return std::string(x11test::Name(info.param));
                         });

} // namespace
