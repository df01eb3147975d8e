// The main program on a desktop as a user has one: Xvfb with a real window manager and its panel (jwm), the
// program started on it, and every step taken with the mouse and the keyboard through the X server (XTest). What is
// checked is what the desktop shows: where the manager put the windows, how large they are, what the panel holds.
// A picture of the screen is kept for each step, under the build's Testing/DesktopE2E folder.
#include "DesktopSupport.h"
#include "E2eSupport.h"
#include "app/AppTestSupport.h"

#include "platform/base/machine.h"
#include "platform/base/module.h"
#include "platform/base/strings.h"
#include "platform/fs/paths.h"
#include "platform/registry/registry.h"
#include "platform/res/resources.h"
#include "platform/ui/message.h"
#include "platform/ui/ui_test_support.h"
#include "platform/ui/window.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace e2e;
namespace fs = std::filesystem;

constexpr uint32_t kReturn = 0xFF0D;

class DesktopE2E : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("WINLAYER_DEBUG", "1", 1);
        m_install = m_machine.Scratch("Kovra");
        InstallProgram(m_install);
        fs::create_directories(fs::path(m_install) / "Lang");
        Place(fs::path(KOVRA_PROGRAM_DIR) / "Lang" / "0x0407.dll", fs::path(m_install) / "Lang" / "0x0407.dll");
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
        WriteMainIni("DriveType=1\n");
        m_desktop = std::make_unique<Desktop>(m_machine.Scratch("desktop"), KOVRA_DESKTOP_SHOTS);
        ASSERT_EQ(m_desktop->Error(), "");
    }
    void TearDown() override {
        m_desktop.reset();
        ::setenv("HOME", m_savedHome.c_str(), 1);
        ::unsetenv("WINLAYER_DEBUG");
    }

    void WriteMainIni(const std::string& lines) const {
        std::ofstream(fs::path(m_install) / "Config" / "Main.ini") << "[Main]\n" << lines;
    }
    // The machine's user-interface language, which the program's language and the layer's own texts follow.
    static void SetLanguage(const char* id) { std::ofstream(platform::machine::PathOf("uilanguage")) << id << "\n"; }

    // Where a control of one of the program's dialogs is, in the dialog's client area: the dialog built here from
    // the program's own template.
    static POINT Centre(int dialog, int control) {
        POINT centre{-1, -1};
        const RECT r = ControlRect(dialog, control);
        if (r.right >= 0)
            centre = POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
        return centre;
    }
    // Where a control of one of the program's dialogs lies in the dialog's client area.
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
    // A click at a point of a shown window's client area.
    void ClickIn(const ShownWindow& window, POINT at, uint8_t button = 1) const {
        m_desktop->Input().Click(window.x + at.x, window.y + at.y, button);
    }

    std::unique_ptr<Kovra> Start(const std::vector<std::string>& args = {}) {
        return m_desktop->Start(m_install + "/Kovra", m_errors, args);
    }
    std::string Errors() const {
        std::ifstream in(m_errors);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The running program's main menu dialog, as a second start finds it.
    static HWND MainDialog() {
        for (HWND hwnd = GetWindow(GetDesktopWindow(), GW_CHILD); hwnd; hwnd = GetWindow(hwnd, GW_HWNDNEXT))
            if (GetPropW(hwnd, kInstanceProperty))
                return hwnd;
        return nullptr;
    }
    // Ends the program through its tray menu's Exit, as a user would, and waits for it.
    void ExitThroughTray(Kovra& kovra) {
        const auto icons = m_desktop->TrayIcons(kovra.Pid());
        ASSERT_EQ(icons.size(), 1u) << Errors();
        const auto& icon = icons[0];
        m_desktop->Input().Click(icon.x + icon.width / 2, icon.y + icon.height / 2, 3);
        std::optional<ShownWindow> menu;
        ASSERT_TRUE(uitest::Eventually([&] { return (menu = m_desktop->PopupMenu()).has_value(); }, kDeadline))
            << Errors();
        m_desktop->Shot("tray-menu");
        // Exit is the menu's last item.
        m_desktop->Input().Click(menu->x + menu->width / 2, menu->y + menu->height - 8);
        EXPECT_EQ(kovra.Wait(), 0) << Errors();
    }

    platform::machine::ScopedTestMachine m_machine;
    std::unique_ptr<Desktop> m_desktop;
    std::string m_install, m_errors, m_home, m_savedHome;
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
