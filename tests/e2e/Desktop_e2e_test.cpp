// The main program on a desktop as a user has one: Xvfb with a real window manager and its panel (jwm), the
// program started on it, and every step taken with the mouse and the keyboard through the X server (XTest). What is
// checked is what the desktop shows: where the manager put the windows, how large they are, what the panel holds.
// A picture of the screen is kept for each step, under the build's Testing/DesktopE2E folder.
#include "DesktopSupport.h"

#include "platform/ui/ui_test_support.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace e2e;

class DesktopE2E : public DesktopTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(DesktopTest::SetUp());
        InstallGermanLibrary();
        UseTestFolder();
        WriteMainIni("DriveType=1\n");
        MakeDesktop();
    }
};

// The main menu is a window of the desktop that the manager frames; the program's icon sits in the panel's
// notification area at a size that shows it, and its menu ends the program.
TEST_F(DesktopE2E, TheMainMenuIsFramedAndTheTrayIconDocksInThePanel) {
    auto kovra = Start();
    const auto main = m_desktop->WaitFor("Kovra - Main Menu");
    ASSERT_TRUE(main.has_value()) << Errors();
    EXPECT_GT(main->frameTop, 0) << "the window manager puts its title bar above the client area";
    std::vector<Desktop::Docked> icons;
    ASSERT_TRUE(uitest::Eventually([&] { return !(icons = m_desktop->TrayIcons(kovra->Pid())).empty(); }, kDeadline))
        << Errors();
    EXPECT_GE(icons[0].width, 16);
    EXPECT_GE(icons[0].height, 16);
    m_desktop->Shot("main-menu");
    ExitThroughTray(*kovra);
}

} // namespace
