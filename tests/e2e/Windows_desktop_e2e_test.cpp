// The program's windows under a window manager, as a user meets them on a desktop (Xvfb with jwm, and trayer where
// the notification area sizes the icons as they ask): where the main menu opens, how the About box is reached
// through the window's system menu, and the notification-area icon with its tip. Every step is taken through the X
// server (XTest); what is checked is what the screen shows. A picture of the screen is kept for each step, under the
// build's Testing/DesktopE2E folder.
#include "DesktopSupport.h"
#include "E2eSupport.h"
#include "app/AppTestSupport.h"

#include "platform/base/machine.h"
#include "platform/base/module.h"
#include "platform/fs/paths.h"
#include "platform/res/resources.h"
#include "platform/ui/dialog.h"
#include "platform/ui/message.h"
#include "platform/ui/ui_test_support.h"
#include "platform/ui/window.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace e2e;
namespace fs = std::filesystem;

constexpr const char* kMainMenu = "Kovra - Main Menu";
constexpr const char* kAbout = "About Kovra";
constexpr uint32_t kAlt = 0xFFE9, kSpace = 0x20, kEscape = 0xFF1B;
// The main menu dialog and its banner along the top.
constexpr int kMainDialog = 2300, kBanner = 2309;

class DesktopE2EWindows : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("WINLAYER_DEBUG", "1", 1);
        m_install = m_machine.Scratch("Kovra");
        InstallProgram(m_install);
        m_errors = m_machine.Scratch("output") + "/stderr.txt";
        m_home = m_machine.Scratch("home");
        for (const auto& [letter, root] :
             {std::pair{u'K', m_install}, std::pair{u'C', m_home}, std::pair{u'B', apptest::ExeFolder()}}) {
            platform::fs::DriveInfo drive;
            drive.letter = letter;
            drive.hostRoot = root;
            drive.serial = 0x100u + letter;
            ASSERT_TRUE(platform::fs::SetDrive(drive));
        }
        const char* home = std::getenv("HOME");
        m_savedHome = home ? home : "";
        ::setenv("HOME", m_home.c_str(), 1);
        fs::create_directories(fs::path(m_install) / "Config");
        std::ofstream(fs::path(m_install) / "Config" / "Main.ini") << "[Main]\nDriveType=1\n";
    }
    void TearDown() override {
        m_desktop.reset();
        ::setenv("HOME", m_savedHome.c_str(), 1);
        ::unsetenv("WINLAYER_DEBUG");
    }

    // The desktop of the test: a screen of that size and the notification area asked for.
    void MakeDesktop(const std::string& screen = "1024x768x24", Tray tray = Tray::Jwm) {
        m_desktop = std::make_unique<Desktop>(m_machine.Scratch("desktop"), KOVRA_DESKTOP_SHOTS, screen, tray);
        ASSERT_EQ(m_desktop->Error(), "");
    }
    std::unique_ptr<Kovra> Start() { return m_desktop->Start(m_install + "/Kovra", m_errors); }
    std::string Errors() const {
        std::ifstream in(m_errors);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Where a control of one of the program's dialogs lies in the dialog's client area: the dialog built here from
    // the program's own template.
    static RECT ControlRect(int dialog, int control) {
        RECT place{-1, -1, -1, -1};
        HMODULE resources = LoadLibraryW(u"B:\\kovra_resources\\kovra.dll");
        if (!resources)
            return place;
        if (HWND dlg = CreateDialogParamW(resources, MAKEINTRESOURCEW(dialog), nullptr, QuietDialogProc, 0)) {
            if (HWND item = GetDlgItem(dlg, control); item && GetWindowRect(item, &place))
                MapWindowPoints(nullptr, dlg, reinterpret_cast<POINT*>(&place), 2);
            DestroyWindow(dlg);
        }
        FreeLibrary(resources);
        return place;
    }
    // Ends the program through its tray menu's Exit, as a user would, and waits for it.
    void ExitThroughTray(Kovra& kovra) {
        std::vector<Desktop::Docked> icons;
        ASSERT_TRUE(uitest::Eventually([&] { return !(icons = m_desktop->TrayIcons(kovra.Pid())).empty(); }, kDeadline))
            << Errors();
        const auto& icon = icons[0];
        m_desktop->Input().Click(icon.x + icon.width / 2, icon.y + icon.height / 2, 3);
        std::optional<ShownWindow> menu;
        ASSERT_TRUE(uitest::Eventually([&] { return (menu = m_desktop->PopupMenu()).has_value(); }, kDeadline))
            << Errors();
        // Exit is the menu's last item.
        m_desktop->Input().Click(menu->x + menu->width / 2, menu->y + menu->height - 8);
        EXPECT_EQ(kovra.Wait(), 0) << Errors();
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

    platform::machine::ScopedTestMachine m_machine;
    std::unique_ptr<Desktop> m_desktop;
    std::string m_install, m_errors, m_home, m_savedHome;
};

// Start after start, the main menu opens whole inside the work area the panel leaves, centred there, on a screen of
// another size than the window system's own virtual one.
TEST_F(DesktopE2EWindows, TheMainMenuOpensInsideTheWorkAreaEveryStart) {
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

// The About box lives in the window's system menu: Alt+Space opens it, and so does a right click on the main menu's
// banner.
TEST_F(DesktopE2EWindows, TheAboutBoxIsReachedThroughTheSystemMenu) {
    MakeDesktop();
    auto kovra = Start();
    const auto main = m_desktop->WaitSettled(kMainMenu);
    ASSERT_TRUE(main.has_value()) << Errors();
    const RECT banner = ControlRect(kMainDialog, kBanner);
    ASSERT_GE(banner.right, 0);
    const int bannerX = (banner.left + banner.right) / 2, bannerY = (banner.top + banner.bottom) / 2;
    // A click on the banner gives the window the keyboard; then Alt+Space.
    m_desktop->Input().Click(main->x + bannerX, main->y + bannerY);
    m_desktop->Input().Chord({kAlt, kSpace});
    ChooseAboutAndClose("alt-space");

    m_desktop->Input().Click(main->x + bannerX, main->y + bannerY, 3);
    ChooseAboutAndClose("right-click");
    ExitThroughTray(*kovra);
}

// Under a notification area that sizes each icon as it asks (trayer), the icon shows at its size; its tip, under
// the pointer in the bottom right corner, stays whole on the screen.
TEST_F(DesktopE2EWindows, TheTrayIconKeepsItsSizeAndItsTipStaysOnTheScreen) {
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

} // namespace
