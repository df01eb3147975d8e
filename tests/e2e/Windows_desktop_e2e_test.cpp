// The program's windows under a window manager, as a user meets them on a desktop (Xvfb with jwm or with xfwm4, and
// trayer where the notification area sizes the icons as they ask): where the main menu opens, how the About box is
// reached through the window's system menu, that a window the user dragged elsewhere still works there, what the
// manager's close and minimise do, and the notification-area icon with its tip. Every step is taken through the X
// server (XTest); what is checked is what the screen shows. A picture of the screen is kept for each step, under the
// build's Testing/DesktopE2E folder.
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
#include "platform/ui/dialog.h"
#include "platform/ui/message.h"
#include "platform/ui/paint.h"
#include "platform/ui/ui_test_support.h"
#include "platform/ui/window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace e2e;
namespace fs = std::filesystem;

constexpr const char* kMainMenu = "Kovra - Main Menu";
constexpr const char* kAbout = "About Kovra";
constexpr uint32_t kAlt = 0xFFE9, kSpace = 0x20, kEscape = 0xFF1B;

class DesktopE2EWindows : public DesktopTest, public ::testing::WithParamInterface<x11test::WindowManager> {
protected:
    // Each test makes its desktop (MakeDesktop) with the screen and the notification area it needs.
    void SetUp() override {
        m_manager = GetParam();
        ASSERT_NO_FATAL_FAILURE(DesktopTest::SetUp());
        UseTestFolder();
        WriteMainIni("DriveType=1\n");
    }

    // The system menu is open: its About item (access key A) opens the About box, which Escape closes again.
    void ChooseAboutAndClose(const std::string& step) {
        ASSERT_TRUE(uitest::Eventually([&] { return m_desktop->PopupMenu().has_value(); }, kDeadline)) << Errors();
        m_desktop->Shot(step + "-system-menu");
        m_desktop->Input().Type("a");
        const auto about = m_desktop->WaitSettled(kAbout);
        ASSERT_TRUE(about.has_value()) << Errors();
        EXPECT_TRUE(m_desktop->WorkArea().Holds(*about));
        m_desktop->Shot(step + "-about");
        m_desktop->Input().Key(kEscape);
        EXPECT_TRUE(m_desktop->WaitGone(kAbout)) << Errors();
    }
};

// Start after start, the main menu opens whole inside the work area the panel leaves, centred there, on a screen of
// another size than the window system's own virtual one.
TEST_P(DesktopE2EWindows, TheMainMenuOpensInsideTheWorkAreaEveryStart) {
    MakeDesktop("1024x768x24");
    const Area work = m_desktop->WorkArea();
    ASSERT_LT(work.height, m_desktop->Screen().height) << "the panel takes its part of the screen";
    for (int start = 1; start <= 3; ++start) {
        SCOPED_TRACE(start);
        auto kovra = Start();
        const auto main = m_desktop->WaitSettled(kMainMenu);
        ASSERT_TRUE(main.has_value()) << Errors();
        m_desktop->Shot("start-" + std::to_string(start));
        EXPECT_TRUE(work.Holds(*main)) << main->Left() << "," << main->Top() << " " << main->Right() << ","
                                       << main->Bottom();
        // Centred in the work area, give or take the difference between the manager's frame and the program's.
        constexpr int kSlack = 16;
        EXPECT_LE(std::abs((main->Left() + main->Right()) / 2 - (work.x + work.width / 2)), kSlack);
        EXPECT_LE(std::abs((main->Top() + main->Bottom()) / 2 - (work.y + work.height / 2)), kSlack);
        ExitThroughTray(*kovra);
    }
}

// The About box lives in the window's system menu: Alt+Space opens it where the window manager passes that key on
// (xfwm4 keeps it for its own window menu), and a right click on the main menu's banner does under any manager.
TEST_P(DesktopE2EWindows, TheAboutBoxIsReachedThroughTheSystemMenu) {
    MakeDesktop();
    auto kovra = Start();
    const auto main = m_desktop->WaitSettled(kMainMenu);
    ASSERT_TRUE(main.has_value()) << Errors();
    const RECT banner = ControlRect(IDD_MAIN_MENU, IDC_MAIN_BACKGROUND);
    ASSERT_GE(banner.right, 0);
    const int bannerX = (banner.left + banner.right) / 2, bannerY = (banner.top + banner.bottom) / 2;
    if (m_manager == x11test::WindowManager::Jwm) {
        // A click on the banner gives the window the keyboard; then Alt+Space.
        m_desktop->Input().Click(main->x + bannerX, main->y + bannerY);
        m_desktop->Input().Chord({kAlt, kSpace});
        ASSERT_NO_FATAL_FAILURE(ChooseAboutAndClose("alt-space"));
    }

    m_desktop->Input().Click(main->x + bannerX, main->y + bannerY, 3);
    ASSERT_NO_FATAL_FAILURE(ChooseAboutAndClose("right-click"));
    ExitThroughTray(*kovra);
}

// The main menu dragged by its title bar to another place: the program knows where the manager put it, so its system
// menu opens at the top left of the window where it now is, and a click on a button there works it.
TEST_P(DesktopE2EWindows, AWindowDraggedByItsTitleBarOpensItsMenuAndTakesClicksWhereItIsNow) {
    MakeDesktop();
    auto kovra = Start();
    const auto before = m_desktop->WaitSettled(kMainMenu);
    ASSERT_TRUE(before.has_value()) << Errors();
    ASSERT_GT(before->frameTop, 0) << "the manager frames the window";
    // Held on the title bar left of its middle (clear of the buttons at its right end), then let go up and left.
    constexpr int kDx = -170, kDy = -90;
    const int grabX = before->x + before->width / 3, grabY = before->Top() + before->frameTop / 2;
    // At a hand's pace: a manager that moves the window as it reads the pointer may read the release before the
    // last steps of a faster drag.
    XInput& input = m_desktop->Input();
    input.Move(grabX, grabY);
    input.Button(1, true);
    for (int step = 1; step <= 10; ++step) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        input.Move(grabX + kDx * step / 10, grabY + kDy * step / 10);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    input.Button(1, false);
    std::optional<ShownWindow> after;
    ASSERT_TRUE(uitest::Eventually(
        [&] {
            after = m_desktop->WaitSettled(kMainMenu, std::chrono::seconds(2));
            return after && after->x != before->x;
        },
        kDeadline))
        << Errors();
    m_desktop->Shot("dragged");
    // How far the window follows the pointer is the manager's (xfwm4 starts a move only past a threshold); it went
    // up and left, and what follows is checked where it is.
    EXPECT_LT(after->x, before->x + kDx / 2);
    EXPECT_LT(after->y, before->y + kDy / 2);

    // The system menu, from a right click on the banner where the window is now.
    const RECT banner = ControlRect(IDD_MAIN_MENU, IDC_MAIN_BACKGROUND);
    ASSERT_GE(banner.right, 0);
    m_desktop->Input().Click(after->x + (banner.left + banner.right) / 2, after->y + (banner.top + banner.bottom) / 2,
                             3);
    std::optional<ShownWindow> menu;
    ASSERT_TRUE(uitest::Eventually([&] { return (menu = m_desktop->PopupMenu()).has_value(); }, kDeadline)) << Errors();
    m_desktop->Shot("dragged-system-menu");
    EXPECT_NEAR(menu->x, after->x, 8);
    EXPECT_NEAR(menu->y, after->y, 8);
    m_desktop->Input().Key(kEscape);
    ASSERT_TRUE(uitest::Eventually([&] { return !m_desktop->PopupMenu().has_value(); }, kDeadline)) << Errors();

    // A click on Instant Backup where the button is now opens its wizard.
    const RECT button = ControlRect(IDD_MAIN_MENU, IDC_MAIN_INSTANT_BACKUP);
    ASSERT_GE(button.right, 0);
    m_desktop->Input().Click(after->x + (button.left + button.right) / 2, after->y + (button.top + button.bottom) / 2);
    ASSERT_TRUE(m_desktop->WaitSettled("Instant Backup Wizard").has_value()) << Errors();
    m_desktop->Shot("dragged-wizard");
    PostMessageW(FindWindowW(nullptr, u"Instant Backup Wizard"), WM_COMMAND, IDCANCEL, 0);
    ASSERT_TRUE(m_desktop->WaitGone("Instant Backup Wizard")) << Errors();
    ExitThroughTray(*kovra);
}

// The manager's close and minimise, as its frame buttons or a task list ask for them: each hides the main menu, and a
// double click on the program's tray icon brings it back where it was.
TEST_P(DesktopE2EWindows, TheManagersCloseAndMinimiseLeaveTheMainMenuToTheTrayIcon) {
    MakeDesktop("1024x768x24", Tray::Trayer);
    auto kovra = Start();
    const auto main = m_desktop->WaitSettled(kMainMenu);
    ASSERT_TRUE(main.has_value()) << Errors();
    const auto bringBack = [&](const std::string& step) {
        std::vector<Desktop::Docked> icons;
        ASSERT_TRUE(
            uitest::Eventually([&] { return (icons = m_desktop->TrayIcons(kovra->Pid())).size() == 1; }, kDeadline))
            << step << ": " << icons.size() << " icons; " << Errors();
        const int x = icons[0].x + icons[0].width / 2, y = icons[0].y + icons[0].height / 2;
        // Two clicks the X server stamped further apart than the double-click time (a loaded machine may hold the
        // test between them) are two single clicks, which leave the window where it is: the user clicks again.
        std::optional<ShownWindow> back;
        for (int attempt = 0; attempt < 3 && !back; ++attempt) {
            m_desktop->Input().Click(x, y);
            m_desktop->Input().Click(x, y);
            if (m_desktop->WaitFor(kMainMenu, std::chrono::seconds(10)))
                back = m_desktop->WaitSettled(kMainMenu);
        }
        ASSERT_TRUE(back.has_value()) << step << ": " << Errors();
        m_desktop->Shot(step + "-back");
        EXPECT_NEAR(back->x, main->x, 8) << step;
        EXPECT_NEAR(back->y, main->y, 8) << step;
    };
    m_desktop->Request(main->id, "_NET_CLOSE_WINDOW", {XCB_CURRENT_TIME, 2});
    ASSERT_TRUE(m_desktop->WaitGone(kMainMenu)) << Errors();
    ASSERT_NO_FATAL_FAILURE(bringBack("closed"));
    // Iconic (3), as the ICCCM's WM_CHANGE_STATE asks.
    m_desktop->Request(main->id, "WM_CHANGE_STATE", {3});
    ASSERT_TRUE(m_desktop->WaitGone(kMainMenu)) << Errors();
    ASSERT_NO_FATAL_FAILURE(bringBack("minimised"));
    ExitThroughTray(*kovra);
}

// Under a notification area that sizes each icon as it asks (trayer), the icon shows at its size; its tip, under
// the pointer in the bottom right corner, stays whole on the screen.
TEST_P(DesktopE2EWindows, TheTrayIconKeepsItsSizeAndItsTipStaysOnTheScreen) {
    MakeDesktop("1024x768x24", Tray::Trayer);
    auto kovra = Start();
    ASSERT_TRUE(m_desktop->WaitSettled(kMainMenu).has_value()) << Errors();
    std::vector<Desktop::Docked> icons;
    ASSERT_TRUE(uitest::Eventually(
        [&] {
            icons = m_desktop->TrayIcons(kovra->Pid());
            return !icons.empty() && icons[0].width >= 16 && icons[0].height >= 16;
        },
        kDeadline))
        << (icons.empty() ? std::string("no icon") : std::to_string(icons[0].width) + " pixels wide") << Errors();
    const auto& icon = icons[0];
    m_desktop->Input().Move(icon.x - 40, icon.y - 40);
    m_desktop->Input().Move(icon.x + icon.width / 2, icon.y + icon.height / 2);
    std::optional<ShownWindow> tip;
    ASSERT_TRUE(uitest::Eventually([&] { return (tip = m_desktop->Tooltip()).has_value(); }, kDeadline)) << Errors();
    m_desktop->Shot("tip");
    EXPECT_TRUE(m_desktop->Screen().Holds(*tip))
        << tip->Left() << "," << tip->Top() << " " << tip->Right() << "," << tip->Bottom();
    ExitThroughTray(*kovra);
}

// The copy-progress dialog of an Instant Backup, driven with the mouse once its run has ended: the summary's message
// box holds every line of its text above its buttons, and a click on Details >> makes the dialog's window on the
// screen tall enough to show its log list and the buttons under it.
TEST_P(DesktopE2EWindows, DetailsGrowTheProgressDialogAndTheSummaryShowsWhole) {
    const std::string source = m_machine.Scratch("source"), target = m_machine.Scratch("target");
    ASSERT_NO_FATAL_FAILURE(AddDrive(u'T', source));
    ASSERT_NO_FATAL_FAILURE(AddDrive(u'U', target));
    fs::create_directories(fs::path(source) / "Data");
    for (int i = 0; i < 3; ++i)
        std::ofstream(fs::path(source) / "Data" / ("file " + std::to_string(i) + ".txt")) << i;
    WriteSelection(fs::path(m_install) / "Config" / "ManualBackup.rpr", {u"T:\\Data"});
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\VEVUVUV\\Kovra\\Express\\Backup", 0, nullptr, 0, KEY_WRITE,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const std::u16string drive = u"U:";
    RegSetValueExW(key, u"DestDrive", 0, REG_SZ, reinterpret_cast<const BYTE*>(drive.c_str()),
                   static_cast<DWORD>((drive.size() + 1) * 2));
    RegCloseKey(key);
    const RECT details = ControlRect(IDD_COPY_PROGRESS, IDC_PROGRESS_DETAILS),
               list = ControlRect(IDD_COPY_PROGRESS, IDC_PROGRESS_LOG),
               saveAs = ControlRect(IDD_COPY_PROGRESS, IDC_PROGRESS_SAVE_AS);
    ASSERT_GE(details.left, 0);
    ASSERT_GE(saveAs.left, 0);

    MakeDesktop();
    auto kovra = Start();
    ASSERT_TRUE(m_desktop->WaitSettled(kMainMenu).has_value()) << Errors();
    ASSERT_TRUE(PostMessageW(FindWindowW(nullptr, u"Kovra - Main Menu"), WM_COMMAND, ID_TRAY_INSTANT_BACKUP, 0));
    ASSERT_TRUE(m_desktop->WaitSettled("Instant Backup Wizard").has_value()) << Errors();
    HWND wizard = FindWindowW(nullptr, u"Instant Backup Wizard");
    ASSERT_TRUE(PostMessageW(wizard, WM_COMMAND, ID_WIZNEXT, 0));
    ASSERT_TRUE(PostMessageW(wizard, WM_COMMAND, ID_WIZFINISH, 0));

    // The run's end: its summary in the run's log, and its message box on the screen, owned by the dialog (both
    // bear the run's title).
    std::u16string summary;
    ASSERT_TRUE(uitest::Eventually(
        [&] {
            for (const auto& item : apptest::ReadLogItems(u"K:\\Config\\CopyProgress.log"))
                if (item.m_strEntry.Find(u"Backup completed") == 0)
                    summary = item.m_strEntry.GetString();
            return !summary.empty();
        },
        kDeadline))
        << Errors();
    auto transientFor = [&](xcb_window_t w) {
        xcb_connection_t* c = m_desktop->Conn();
        auto* p = xcb_get_property_reply(c, xcb_get_property(c, 0, w, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 0, 1),
                                         nullptr);
        const xcb_window_t owner = p && xcb_get_property_value_length(p) == 4
                                       ? *static_cast<const xcb_window_t*>(xcb_get_property_value(p))
                                       : static_cast<xcb_window_t>(XCB_NONE);
        std::free(p);
        return owner;
    };
    std::optional<ShownWindow> progress, box;
    ASSERT_TRUE(uitest::Eventually(
        [&] {
            const auto shown = m_desktop->Find("Instant Backup");
            if (shown.size() != 2)
                return false;
            const bool first = transientFor(shown[0].id) == shown[1].id;
            if (!first && transientFor(shown[1].id) != shown[0].id)
                return false;
            box = shown[first ? 0 : 1];
            progress = shown[first ? 1 : 0];
            return true;
        },
        kDeadline))
        << Errors();
    ASSERT_LT(progress->height, list.top) << "the dialog starts without its details";

    // The lines of the summary as the box's font sets them, at most as wide as the box leaves beside its icon.
    int lines = 0, lineHeight = 0;
    if (HMODULE resources = LoadLibraryW(u"B:\\kovra_resources\\kovra.dll")) {
        if (HWND dlg =
                CreateDialogParamW(resources, MAKEINTRESOURCEW(IDD_COPY_PROGRESS), nullptr, QuietDialogProc, 0)) {
            HWND text = GetDlgItem(dlg, IDC_PROGRESS_SOURCE);
            HDC dc = GetDC(text);
            HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(text, WM_GETFONT, 0, 0)));
            RECT one{0, 0, 0, 0}, all{0, 0, box->width - 2 * 11 - 44, 0};
            DrawTextW(dc, u"Ag", 2, &one, DT_CALCRECT | DT_NOPREFIX);
            DrawTextW(dc, summary.c_str(), static_cast<int>(summary.size()), &all,
                      DT_CALCRECT | DT_NOPREFIX | DT_WORDBREAK);
            SelectObject(dc, old);
            ReleaseDC(text, dc);
            DestroyWindow(dlg);
            lineHeight = one.bottom - one.top;
            lines = lineHeight > 0 ? (all.bottom - all.top + lineHeight / 2) / lineHeight : 0;
        }
        FreeLibrary(resources);
    }
    ASSERT_GT(lines, 0);
    // The rows of the box's client area right of its icon with dark ink, grouped in runs: the text's lines, then
    // the button row. Every line of the text shows whole, so its runs come before the buttons' inside the box.
    std::vector<std::pair<int, int>> runs;
    ASSERT_TRUE(uitest::Eventually(
        [&] {
            const Desktop::Picture picture = m_desktop->Capture(*box);
            runs.clear();
            bool inRun = false;
            for (int y = 0; y < picture.height; ++y) {
                bool ink = false;
                for (int x = 11 + 32 + 1; x < picture.width && !ink; ++x) {
                    const uint32_t c = picture.At(x, y);
                    ink = ((c >> 16) & 0xFF) + ((c >> 8) & 0xFF) + (c & 0xFF) < 300;
                }
                if (ink && !inRun)
                    runs.emplace_back(y, y + 1);
                if (ink)
                    runs.back().second = y + 1;
                inRun = ink;
            }
            return static_cast<int>(runs.size()) > lines;
        },
        kDeadline))
        << runs.size() << " runs of ink for " << lines << " lines of " << platform::Utf16ToUtf8(summary);
    m_desktop->Shot("summary");
    EXPECT_LE(runs[static_cast<size_t>(lines) - 1].second - runs[0].first, lines * lineHeight + 2)
        << "the text's lines lie together at the top of the box";

    // The box closed, the dialog takes the mouse again: a click on Details >> grows its window on the screen.
    const std::vector<HWND> titled = ShownTitled(u"Instant Backup");
    ASSERT_EQ(titled.size(), 2u);
    const bool boxFirst = GetWindow(titled[0], GW_OWNER) == titled[1];
    HWND progressWindow = titled[boxFirst ? 1 : 0];
    ASSERT_TRUE(PostMessageW(titled[boxFirst ? 0 : 1], WM_CLOSE, 0, 0));
    ASSERT_TRUE(uitest::Eventually([&] { return m_desktop->Find("Instant Backup").size() == 1; }, kDeadline));
    ASSERT_TRUE(uitest::Eventually([&] { return IsWindowEnabled(progressWindow) != FALSE; }, kDeadline));
    const int compact = progress->height;
    m_desktop->Input().Click(progress->x + (details.left + details.right) / 2,
                             progress->y + (details.top + details.bottom) / 2);
    std::optional<ShownWindow> grown;
    EXPECT_TRUE(uitest::Eventually(
        [&] {
            const auto shown = m_desktop->Find("Instant Backup");
            if (shown.size() == 1)
                grown = shown[0];
            return grown && grown->height >= saveAs.bottom;
        },
        kDeadline))
        << "the dialog stays " << (grown ? grown->height : compact) << " pixels tall, its details need "
        << saveAs.bottom;
    EXPECT_EQ(grown->width, progress->width);
    EXPECT_TRUE(m_desktop->Screen().Holds(*grown));
    m_desktop->Shot("details");

    ASSERT_TRUE(PostMessageW(progressWindow, WM_COMMAND, IDCANCEL, 0));
    EXPECT_TRUE(m_desktop->WaitGone("Instant Backup")) << Errors();
    EXPECT_TRUE(fs::exists(fs::path(target) / "KovraData")) << Errors();
    ExitThroughTray(*kovra);
}

INSTANTIATE_TEST_SUITE_P(Managers, DesktopE2EWindows,
                         ::testing::Values(x11test::WindowManager::Jwm, x11test::WindowManager::Xfwm4),
                         [](const ::testing::TestParamInfo<x11test::WindowManager>& info) {
                             return std::string(x11test::Name(info.param));
                         });

} // namespace
