// A desktop of a test's own, as a user has one: an X server (Xvfb), a real window manager (jwm, or xfwm4) with a
// notification area (jwm's own, or trayer), and what the user sees of it: the windows as the manager framed and placed
// them, the work area it leaves free, and pictures of the screen kept as the test's artifacts; and the fixture of the
// tests that start the main program on such a desktop.
#pragma once

#include "E2eSupport.h"
#include "app/AppTestSupport.h"

#include "platform/base/machine.h"
#include "platform/base/module.h"
#include "platform/fs/paths.h"
#include "platform/ui/ui_test_support.h"
#include "platform/x11/desktop_test_support.h"

#include <cairo.h>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

// A top-level window as the desktop shows it: its client area on the screen and the frame the manager put around it.
struct ShownWindow {
    xcb_window_t id = 0;
    int x = 0, y = 0, width = 0, height = 0;
    int frameLeft = 0, frameRight = 0, frameTop = 0, frameBottom = 0;
    // The outer edges, frame included.
    int Left() const { return x - frameLeft; }
    int Top() const { return y - frameTop; }
    int Right() const { return x + width + frameRight; }
    int Bottom() const { return y + height + frameBottom; }
};

struct Area {
    int x = 0, y = 0, width = 0, height = 0;
    bool Holds(const ShownWindow& w) const {
        return w.Left() >= x && w.Top() >= y && w.Right() <= x + width && w.Bottom() <= y + height;
    }
};

// The notification area: jwm's own in its panel, which gives every icon the same size, or trayer (from Debian's
// package) in the bottom right corner, which sizes each icon as the icon asks.
enum class Tray { Jwm, Trayer };

class Desktop {
public:
    // `shots`: the folder the pictures go to, each named after the test and the step.
    // jwm's notification area needs jwm: under another manager the desktop has trayer.
    explicit Desktop(std::string shots, const std::string& screen = "1024x768x24", Tray tray = Tray::Jwm,
                     x11test::WindowManager manager = x11test::WindowManager::Jwm)
        : m_base(screen, x11test::Panel{.atBottom = tray == Tray::Jwm, .dock = tray == Tray::Jwm}, manager),
          m_shots(std::move(shots)) {
        if (manager != x11test::WindowManager::Jwm)
            tray = Tray::Trayer;
        m_error = m_base.Error();
        m_c = m_base.Conn();
        m_screen = m_base.Screen();
        // trayer in the bottom right corner, as wide as its icons ask.
        if (m_error.empty() && tray == Tray::Trayer)
            m_error = m_base.Start("/usr/bin/trayer",
                                   {"--edge", "bottom", "--align", "right", "--widthtype", "request", "--height", "32",
                                    "--expand", "false", "--SetDockType", "true", "--SetPartialStrut", "true"},
                                   [&] { return m_base.SelectionOwner("_NET_SYSTEM_TRAY_S0") != XCB_NONE; });
        if (m_error.empty())
            m_input = std::make_unique<XInput>(m_base.Display());
    }
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    // Empty when the desktop stands: the server, the manager and its notification area are up.
    const std::string& Error() const { return m_error; }
    const std::string& Display() const { return m_base.Display(); }
    XInput& Input() const { return *m_input; }
    xcb_connection_t* Conn() const { return m_c; }

    // Starts a program on this desktop (the test itself stays headless).
    std::unique_ptr<Kovra> Start(const std::string& path, const std::string& errorFile,
                                 const std::vector<std::string>& args = {}) const {
        const char* before = std::getenv("WINLAYER_DISPLAY");
        const std::string previous = before ? before : "";
        ::setenv("WINLAYER_DISPLAY", Display().c_str(), 1);
        auto program = std::make_unique<Kovra>(path, errorFile, args);
        if (before)
            ::setenv("WINLAYER_DISPLAY", previous.c_str(), 1);
        else
            ::unsetenv("WINLAYER_DISPLAY");
        return program;
    }

    // The part of the screen the manager leaves to windows (_NET_WORKAREA of the first desktop).
    Area WorkArea() const {
        const std::vector<uint32_t> v = Cardinals(m_screen->root, "_NET_WORKAREA");
        if (v.size() < 4)
            return Area{0, 0, m_screen->width_in_pixels, m_screen->height_in_pixels};
        return Area{static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]), static_cast<int>(v[3])};
    }
    Area Screen() const { return Area{0, 0, m_screen->width_in_pixels, m_screen->height_in_pixels}; }

    // The managed, shown windows of that title (_NET_WM_NAME), as the manager lists them.
    std::vector<ShownWindow> Find(const std::string& title) const {
        std::vector<ShownWindow> found;
        for (uint32_t id : Cardinals(m_screen->root, "_NET_CLIENT_LIST")) {
            if (Text(id, "_NET_WM_NAME") != title || !Viewable(id))
                continue;
            std::optional<ShownWindow> w = Geometry(id);
            if (!w)
                continue;
            const std::vector<uint32_t> frame = Cardinals(id, "_NET_FRAME_EXTENTS");
            if (frame.size() == 4) {
                w->frameLeft = static_cast<int>(frame[0]);
                w->frameRight = static_cast<int>(frame[1]);
                w->frameTop = static_cast<int>(frame[2]);
                w->frameBottom = static_cast<int>(frame[3]);
            }
            found.push_back(*w);
        }
        return found;
    }
    // The one shown window of that title, once there is exactly one (at most `limit`).
    std::optional<ShownWindow> WaitFor(const std::string& title, std::chrono::seconds limit = kDeadline) const {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto found = Find(title);
            if (found.size() == 1)
                return found[0];
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return std::nullopt;
    }
    // The one shown window of that title once the desktop has stopped moving and sizing it.
    std::optional<ShownWindow> WaitSettled(const std::string& title, std::chrono::seconds limit = kDeadline) const {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        std::optional<ShownWindow> last;
        int same = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto found = Find(title);
            const bool one = found.size() == 1;
            if (one && last && found[0].x == last->x && found[0].y == last->y && found[0].width == last->width &&
                found[0].height == last->height) {
                if (++same >= 5)
                    return last;
            } else {
                same = 0;
            }
            last = one ? std::optional<ShownWindow>(found[0]) : std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return std::nullopt;
    }
    // Waits until the window of that title is shown no more.
    bool WaitGone(const std::string& title, std::chrono::seconds limit = kDeadline) const {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (Find(title).empty())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // Asks the manager, as a pager or a task list would, for `request` (a client message of that type about window
    // `w`, with up to five values) on the root window.
    void Request(xcb_window_t w, const char* request, const std::vector<uint32_t>& values) const {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = w;
        event.type = Atom(request);
        for (size_t i = 0; i < values.size() && i < 5; ++i)
            event.data.data32[i] = values[i];
        xcb_send_event(m_c, 0, m_screen->root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&event));
        xcb_flush(m_c);
    }

    // The windows docked in the manager's notification area, with their size.
    struct Docked {
        xcb_window_t id = 0;
        int x = 0, y = 0, width = 0, height = 0;
    };
    std::vector<Docked> TrayIcons(pid_t pid) const {
        std::vector<Docked> icons;
        Walk(m_screen->root, 0, [&](xcb_window_t w) {
            const std::vector<uint32_t> owner = Cardinals(w, "_NET_WM_PID");
            if (owner.size() != 1 || owner[0] != static_cast<uint32_t>(pid) || !Embedded(w) || !Viewable(w))
                return;
            if (auto g = Geometry(w))
                icons.push_back(Docked{w, g->x, g->y, g->width, g->height});
        });
        return icons;
    }

    // The pop-up menu shown, when one is.
    std::optional<ShownWindow> PopupMenu() const { return ShownOfType("_NET_WM_WINDOW_TYPE_POPUP_MENU"); }
    // The tip shown, when one is.
    std::optional<ShownWindow> Tooltip() const { return ShownOfType("_NET_WM_WINDOW_TYPE_TOOLTIP"); }
    // The shown top-level window of a window type (_NET_WM_WINDOW_TYPE), the topmost when there are several.
    std::optional<ShownWindow> ShownOfType(const char* type) const {
        const std::vector<uint32_t> wanted{Atom(type)};
        std::optional<ShownWindow> shown;
        auto* tree = xcb_query_tree_reply(m_c, xcb_query_tree(m_c, m_screen->root), nullptr);
        if (!tree)
            return shown;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i)
            if (Viewable(children[i]) && Cardinals(children[i], "_NET_WM_WINDOW_TYPE") == wanted)
                shown = Geometry(children[i]);
        std::free(tree);
        return shown;
    }

    // A picture of the whole screen: "<test name>-<step>.png" in the shots folder. The path, empty on failure.
    std::string Shot(const std::string& step) const {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::filesystem::create_directories(m_shots);
        // A test run under each manager is named "<test>/<manager>".
        std::string name = test ? std::string(test->name()) : std::string("desktop");
        std::replace(name.begin(), name.end(), '/', '-');
        const std::string path = m_shots + "/" + name + "-" + step + ".png";
        const int width = m_screen->width_in_pixels, height = m_screen->height_in_pixels;
        auto* img = xcb_get_image_reply(m_c,
                                        xcb_get_image(m_c, XCB_IMAGE_FORMAT_Z_PIXMAP, m_screen->root, 0, 0,
                                                      static_cast<uint16_t>(width), static_cast<uint16_t>(height), ~0u),
                                        nullptr);
        if (!img)
            return {};
        std::string result;
        if (xcb_get_image_data_length(img) >= width * height * 4) {
            // Xvfb's 24-bit screen keeps 32 bits a pixel, blue first: cairo's RGB24 layout.
            cairo_surface_t* s = cairo_image_surface_create_for_data(xcb_get_image_data(img), CAIRO_FORMAT_RGB24, width,
                                                                     height, width * 4);
            if (cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS)
                result = path;
            cairo_surface_destroy(s);
        }
        std::free(img);
        return result;
    }

    // The pixels of a window's client area as the screen shows them (0xRRGGBB, row after row).
    struct Picture {
        int width = 0, height = 0;
        std::vector<uint32_t> pixels;
        uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
    };
    Picture Capture(const ShownWindow& w) const {
        Picture picture;
        auto* img =
            xcb_get_image_reply(m_c,
                                xcb_get_image(m_c, XCB_IMAGE_FORMAT_Z_PIXMAP, m_screen->root, static_cast<int16_t>(w.x),
                                              static_cast<int16_t>(w.y), static_cast<uint16_t>(w.width),
                                              static_cast<uint16_t>(w.height), ~0u),
                                nullptr);
        if (!img)
            return picture;
        if (xcb_get_image_data_length(img) >= w.width * w.height * 4) {
            picture.width = w.width;
            picture.height = w.height;
            const auto* data = reinterpret_cast<const uint32_t*>(xcb_get_image_data(img));
            picture.pixels.assign(data, data + static_cast<size_t>(w.width) * w.height);
            for (uint32_t& p : picture.pixels)
                p &= 0xFFFFFF;
        }
        std::free(img);
        return picture;
    }

    // The colour of a point of the screen, as 0xRRGGBB.
    uint32_t Pixel(int x, int y) const { return m_input->Pixel(x, y); }

private:
    xcb_atom_t Atom(const char* name) const { return m_base.Atom(name); }
    std::vector<uint32_t> Cardinals(xcb_window_t w, const char* name) const { return m_base.Cardinals(w, name); }
    std::string Text(xcb_window_t w, const char* name) const {
        std::string value;
        auto* p = xcb_get_property_reply(
            m_c, xcb_get_property(m_c, 0, w, Atom(name), XCB_GET_PROPERTY_TYPE_ANY, 0, 4096), nullptr);
        if (p)
            value.assign(static_cast<const char*>(xcb_get_property_value(p)),
                         static_cast<size_t>(xcb_get_property_value_length(p)));
        std::free(p);
        return value;
    }
    bool Viewable(xcb_window_t w) const {
        auto* a = xcb_get_window_attributes_reply(m_c, xcb_get_window_attributes(m_c, w), nullptr);
        const bool viewable = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(a);
        return viewable;
    }
    // Where a window is on the screen and how large.
    std::optional<ShownWindow> Geometry(xcb_window_t w) const {
        std::optional<ShownWindow> result;
        auto* g = xcb_get_geometry_reply(m_c, xcb_get_geometry(m_c, w), nullptr);
        auto* t =
            xcb_translate_coordinates_reply(m_c, xcb_translate_coordinates(m_c, w, m_screen->root, 0, 0), nullptr);
        if (g && t) {
            result = ShownWindow{};
            result->id = w;
            result->x = t->dst_x;
            result->y = t->dst_y;
            result->width = g->width;
            result->height = g->height;
        }
        std::free(g);
        std::free(t);
        return result;
    }
    bool Embedded(xcb_window_t w) const { return !Cardinals(w, "_XEMBED_INFO").empty(); }
    template <typename F> void Walk(xcb_window_t w, int depth, const F& visit) const {
        if (depth > 4)
            return;
        auto* tree = xcb_query_tree_reply(m_c, xcb_query_tree(m_c, w), nullptr);
        if (!tree)
            return;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
            visit(children[i]);
            Walk(children[i], depth + 1, visit);
        }
        std::free(tree);
    }

    x11test::ManagedDesktop m_base;
    std::string m_shots, m_error;
    xcb_connection_t* m_c = nullptr;
    xcb_screen_t* m_screen = nullptr;
    std::unique_ptr<XInput> m_input;
};

// The fixture of the tests that start the main program on a desktop of their own: the program installed in a machine
// of the test's own, on drive K: (its configuration in K:\Config), the user's home on C: and in HOME, what the
// program writes to its error output kept in a file, and the desktop, which the test makes (MakeDesktop).
class DesktopTest : public ::testing::Test {
protected:
    // The program's own resources, beside the test program (drive B:, see UseTestFolder).
    static constexpr LPCWSTR kResources = u"B:\\kovra_resources\\kovra.dll";

    void SetUp() override {
        if (const char* home = std::getenv("HOME"))
            m_savedHome = home;
        ::setenv("WINLAYER_DEBUG", "1", 1);
        m_install = m_machine.Scratch("Kovra");
        ASSERT_NO_FATAL_FAILURE(InstallOnDriveK(m_install));
        m_errors = m_machine.Scratch("output") + "/stderr.txt";
        m_home = m_machine.Scratch("home");
        ASSERT_NO_FATAL_FAILURE(AddDrive(u'C', m_home));
        ::setenv("HOME", m_home.c_str(), 1);
        std::filesystem::create_directories(std::filesystem::path(m_install) / "Config");
    }
    void TearDown() override {
        m_desktop.reset();
        if (m_savedHome)
            ::setenv("HOME", m_savedHome->c_str(), 1);
        else
            ::unsetenv("HOME");
        ::unsetenv("WINLAYER_DEBUG");
    }

    // The test program's folder as drive B:, for the program's own resources built beside it (kResources).
    static void UseTestFolder() { AddDrive(u'B', apptest::ExeFolder()); }
    // The German language library beside the program, in K:\Lang.
    void InstallGermanLibrary() const { e2e::InstallGermanLibrary(m_install); }
    // The program's Main.ini: its [Main] section with these lines.
    void WriteMainIni(const std::string& lines) const { e2e::WriteMainIni(m_install, lines); }
    // The desktop of the test: a screen of that size, the notification area asked for (under jwm), and the test's
    // window manager.
    void MakeDesktop(const std::string& screen = "1024x768x24", Tray tray = Tray::Jwm) {
        m_desktop = std::make_unique<Desktop>(KOVRA_DESKTOP_SHOTS, screen, tray, m_manager);
        ASSERT_EQ(m_desktop->Error(), "");
    }

    // Starts the installed program on the desktop.
    std::unique_ptr<Kovra> Start(const std::vector<std::string>& args = {}) const {
        return m_desktop->Start(m_install + "/Kovra", m_errors, args);
    }
    // What the program wrote to its error output so far.
    std::string Errors() const {
        std::ifstream in(m_errors);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Where a control of one of the program's dialogs lies in the dialog's client area: the dialog built here from
    // the template in `resources` (the program's own, or a language library's).
    static RECT ControlRect(int dialog, int control, LPCWSTR resources = kResources) {
        RECT place{-1, -1, -1, -1};
        HMODULE module = LoadLibraryW(resources);
        if (!module)
            return place;
        if (HWND dlg = CreateDialogParamW(module, MAKEINTRESOURCEW(dialog), nullptr, QuietDialogProc, 0)) {
            if (HWND item = GetDlgItem(dlg, control); item && GetWindowRect(item, &place))
                MapWindowPoints(nullptr, dlg, reinterpret_cast<POINT*>(&place), 2);
            DestroyWindow(dlg);
        }
        FreeLibrary(module);
        return place;
    }
    // Ends the program through its tray menu's Exit (the menu's last item), as a user would, and waits for it.
    void ExitThroughTray(Kovra& kovra) const {
        std::vector<Desktop::Docked> icons;
        ASSERT_TRUE(
            uitest::Eventually([&] { return (icons = m_desktop->TrayIcons(kovra.Pid())).size() == 1; }, kDeadline))
            << icons.size() << " icons; " << Errors();
        m_desktop->Input().Click(icons[0].x + icons[0].width / 2, icons[0].y + icons[0].height / 2, 3);
        std::optional<ShownWindow> menu;
        ASSERT_TRUE(uitest::Eventually([&] { return (menu = m_desktop->PopupMenu()).has_value(); }, kDeadline))
            << Errors();
        m_desktop->Shot("tray-menu");
        m_desktop->Input().Click(menu->x + menu->width / 2, menu->y + menu->height - 8);
        EXPECT_EQ(kovra.Wait(), 0) << Errors();
    }

    platform::machine::ScopedTestMachine m_machine;
    // Set before MakeDesktop by the suites that run under each manager.
    x11test::WindowManager m_manager = x11test::WindowManager::Jwm;
    std::unique_ptr<Desktop> m_desktop;
    std::string m_install, m_errors, m_home;

private:
    std::optional<std::string> m_savedHome;
};

} // namespace e2e
