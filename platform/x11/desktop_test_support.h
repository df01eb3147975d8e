// A desktop of a test's own: an X server (Xvfb) with a real window manager (jwm, from Debian's package) and its panel
// along an edge of the screen, and the other programs of such a desktop (a notification area of its own), each
// started on it, waited for until it is up, and stopped with it.
#pragma once

#include "platform/testing/eventually.h"
#include "platform/ui/xvfb_test_support.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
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

class ManagedDesktop {
public:
    // `screen`: the screen's width, height and depth ("WxHxD"). Clicks give the focus, and the manager takes no key
    // of its own, so that the programs get every key.
    ManagedDesktop(const std::string& screen, Panel panel) : m_server(screen) {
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
        // Up once it names itself on the root window, says what it leaves to windows, and its notification area
        // owns the tray selection.
        m_error = Start("/usr/bin/jwm", {"-f", config}, [&] {
            return !Cardinals(Root(), "_NET_SUPPORTING_WM_CHECK").empty() &&
                   Cardinals(Root(), "_NET_WORKAREA").size() >= 4 &&
                   (!panel.dock || SelectionOwner("_NET_SYSTEM_TRAY_S0") != XCB_NONE);
        });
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
    std::string Start(const std::string& program, const std::vector<std::string>& args,
                      const std::function<bool()>& up) {
        const std::string name = program.substr(program.find_last_of('/') + 1);
        if (access(program.c_str(), X_OK) != 0)
            return name + " is not installed (scripts/setup installs it)";
        std::vector<std::string> env{"DISPLAY=" + Display()};
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "DISPLAY=", 8) != 0)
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
    uitest::Xvfb m_server;
    std::string m_folder, m_error;
    xcb_connection_t* m_c = nullptr;
    xcb_screen_t* m_screen = nullptr;
    std::vector<pid_t> m_children;
};

} // namespace x11test
