// A desktop of a test's own: an X server (Xvfb) with a real window manager (jwm with its panel along an edge of the
// screen, or Xfce's xfwm4 on its own, both from Debian's packages), and the other programs of such a desktop (a
// notification area of its own), each started on it, waited for until it is up, and stopped with it.
#pragma once

#include "platform/testing/eventually.h"
#include "platform/ui/xvfb_test_support.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace x11test {

// jwm's panel: 32 pixels high along the bottom or the top edge, with the task list (a button of at most 200 pixels
// for each window it lists, from the left) and, with `dock`, the manager's own notification area after it.
struct Panel {
    bool atBottom = true;
    bool dock = false;
};
inline constexpr int kPanelHeight = 32;
inline constexpr int kTaskButtonWidth = 200;

// The window managers a desktop may have. They frame, place and focus windows each in its own way: jwm with thin
// frames and its panel; xfwm4 with its theme's frames, no panel, its own placement and its settings kept by Xfce's
// settings daemon on a message bus of the desktop's own.
enum class WindowManager { Jwm, Xfwm4 };

inline const char* Name(WindowManager manager) {
    return manager == WindowManager::Jwm ? "Jwm" : "Xfwm4";
}
inline void PrintTo(WindowManager manager, std::ostream* out) {
    *out << Name(manager);
}

class ManagedDesktop {
public:
    // `screen`: the screen's width, height and depth ("WxHxD"). Clicks give the focus. jwm takes no key of its own,
    // so that the programs get every key, and has `panel`; xfwm4 keeps the keys an Xfce desktop gives it (Alt+Space
    // opens its own window menu) and has no panel.
    ManagedDesktop(const std::string& screen, Panel panel, WindowManager manager = WindowManager::Jwm)
        : m_server(screen) {
        if (m_server.Display().empty()) {
            m_error = m_server.Error();
            return;
        }
        std::string folder = std::string(::testing::TempDir()) + "/desktop-XXXXXX";
        if (!mkdtemp(folder.data())) {
            m_error = "cannot make a folder for the desktop's programs";
            return;
        }
        m_folder = folder;
        m_c = xcb_connect(m_server.Display().c_str(), nullptr);
        if (xcb_connection_has_error(m_c)) {
            m_error = "cannot connect to " + m_server.Display();
            return;
        }
        m_screen = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data;
        m_error = manager == WindowManager::Jwm ? StartJwm(panel) : StartXfwm4();
    }
    ~ManagedDesktop() {
        for (auto child = m_children.rbegin(); child != m_children.rend(); ++child) {
            ::kill(*child, SIGTERM);
            ::waitpid(*child, nullptr, 0);
        }
        if (m_c)
            xcb_disconnect(m_c);
        if (!m_folder.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(m_folder, ignored);
        }
    }
    ManagedDesktop(const ManagedDesktop&) = delete;
    ManagedDesktop& operator=(const ManagedDesktop&) = delete;

    // Empty when the desktop stands, else what went wrong.
    const std::string& Error() const { return m_error; }
    const std::string& Display() const { return m_server.Display(); }
    xcb_connection_t* Conn() const { return m_c; }
    xcb_screen_t* Screen() const { return m_screen; }
    xcb_window_t Root() const { return m_screen ? m_screen->root : XCB_NONE; }

    // Starts a program on the desktop (DISPLAY names it; its output goes to a log of the desktop's) and waits until
    // `up` holds. Empty when it is up, else what went wrong: the program's log when it ended at its start.
    // `extra`: variables ("NAME=value") that the program gets in place of the test's own.
    std::string Start(const std::string& program, const std::vector<std::string>& args, const std::function<bool()>& up,
                      const std::vector<std::string>& extra = {}) {
        const std::string name = program.substr(program.find_last_of('/') + 1);
        if (access(program.c_str(), X_OK) != 0)
            return name + " is not installed (scripts/setup installs it)";
        std::vector<std::string> env{"DISPLAY=" + Display()};
        env.insert(env.end(), extra.begin(), extra.end());
        const auto replaced = [&](const char* variable) {
            const char* equals = std::strchr(variable, '=');
            const size_t length = equals ? static_cast<size_t>(equals - variable) + 1 : std::strlen(variable);
            return std::any_of(env.begin(), env.end(),
                               [&](const std::string& e) { return e.compare(0, length, variable, length) == 0; });
        };
        for (char** e = environ; *e; ++e)
            if (!replaced(*e))
                env.emplace_back(*e);
        std::vector<char*> argv{const_cast<char*>(name.c_str())}, envp;
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        const std::string log = m_folder + "/" + name + ".log";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        pid_t pid = -1;
        const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0)
            return "cannot start " + program + ": " + std::strerror(spawned);
        m_children.push_back(pid);
        bool ended = false;
        if (testsupport::Eventually(
                [&] {
                    ended = ::waitpid(pid, nullptr, WNOHANG) == pid;
                    return ended || up();
                },
                std::chrono::seconds(30)) &&
            !ended)
            return {};
        if (!ended)
            return name + " did not come up within 30 s";
        m_children.pop_back();
        std::ifstream in(log);
        return name + " ended at its start: " +
               std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    xcb_atom_t Atom(const char* name) const {
        auto* r = xcb_intern_atom_reply(m_c, xcb_intern_atom(m_c, 0, static_cast<uint16_t>(std::strlen(name)), name),
                                        nullptr);
        const xcb_atom_t atom = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        std::free(r);
        return atom;
    }
    // The 32-bit values of a window's property; empty when it has none of that format.
    std::vector<uint32_t> Cardinals(xcb_window_t w, const char* name) const {
        std::vector<uint32_t> values;
        auto* p = xcb_get_property_reply(
            m_c, xcb_get_property(m_c, 0, w, Atom(name), XCB_GET_PROPERTY_TYPE_ANY, 0, 1u << 16), nullptr);
        if (p && p->format == 32) {
            const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(p));
            values.assign(data, data + xcb_get_property_value_length(p) / 4);
        }
        std::free(p);
        return values;
    }
    xcb_window_t SelectionOwner(const char* selection) const {
        auto* r = xcb_get_selection_owner_reply(m_c, xcb_get_selection_owner(m_c, Atom(selection)), nullptr);
        const xcb_window_t owner = r ? r->owner : static_cast<xcb_window_t>(XCB_NONE);
        std::free(r);
        return owner;
    }

private:
    // Up once it names itself on the root window, says what it leaves to windows, and (with its dock) its
    // notification area owns the tray selection.
    bool ManagerUp(bool dock) const {
        return !Cardinals(Root(), "_NET_SUPPORTING_WM_CHECK").empty() &&
               Cardinals(Root(), "_NET_WORKAREA").size() >= 4 &&
               (!dock || SelectionOwner("_NET_SYSTEM_TRAY_S0") != XCB_NONE);
    }

    std::string StartJwm(Panel panel) {
        const std::string config = m_folder + "/jwmrc";
        std::ofstream(config) << "<?xml version=\"1.0\"?>\n"
                                 "<JWM>\n"
                                 "  <Tray x=\"0\" y=\""
                              << (panel.atBottom ? "-1" : "0") << "\" height=\"" << kPanelHeight
                              << "\" autohide=\"off\">\n"
                                 "    <TaskList maxwidth=\""
                              << kTaskButtonWidth << "\"/>\n"
                              << (panel.dock ? "    <Dock/>\n" : "")
                              << "  </Tray>\n"
                                 "  <Desktops width=\"1\" height=\"1\"/>\n"
                                 "  <FocusModel>click</FocusModel>\n"
                                 "</JWM>\n";
        return Start("/usr/bin/jwm", {"-f", config}, [&] { return ManagerUp(panel.dock); });
    }

    // xfwm4 with Xfce's default settings (click to focus), kept by Xfce's settings daemon, which the desktop's own
    // message bus starts: both write below the desktop's folder, never to the user's, and end with the desktop.
    std::string StartXfwm4() {
        const std::string config = m_folder + "/config", cache = m_folder + "/cache", bus = m_folder + "/bus";
        std::filesystem::create_directories(config);
        std::filesystem::create_directories(cache);
        const std::vector<std::string> env{"XDG_CONFIG_HOME=" + config, "XDG_CACHE_HOME=" + cache,
                                           "DBUS_SESSION_BUS_ADDRESS=unix:path=" + bus, "SESSION_MANAGER="};
        std::string error = Start(
            "/usr/bin/dbus-daemon", {"--session", "--nofork", "--nopidfile", "--address=unix:path=" + bus},
            [&] { return std::filesystem::exists(bus); }, env);
        if (error.empty())
            error = Start(
                "/usr/bin/xfwm4", {"--compositor=off", "--sm-client-disable"}, [&] { return ManagerUp(false); }, env);
        return error;
    }

    uitest::Xvfb m_server;
    std::string m_folder, m_error;
    xcb_connection_t* m_c = nullptr;
    xcb_screen_t* m_screen = nullptr;
    std::vector<pid_t> m_children;
};

} // namespace x11test
