// The windows on a desktop with a window manager and its task bar (jwm, from Debian's package, on an Xvfb of the
// program's own): which windows get a button in the task bar.
#include "platform/x11/presenter.h"

#include "platform/ui/display.h"
#include "platform/ui/pump_test_support.h"
#include "platform/ui/ui_test_support.h"
#include "platform/ui/xvfb_test_support.h"

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using testsupport::PumpUntil;

template <typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;

constexpr int kScreenWidth = 1024, kScreenHeight = 768;
// The manager's panel along the bottom edge holds only its task list, one button of at most kButton pixels for each
// window it lists, from the left.
constexpr int kPanel = 32, kButton = 200;

// The program's X server with jwm managing it, started once; windows are shown on it from the first test on.
class ManagedDisplay {
public:
    ManagedDisplay() : m_server(std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24") {
        if (m_server.Display().empty()) {
            m_error = m_server.Error();
            return;
        }
        m_c = xcb_connect(m_server.Display().c_str(), nullptr);
        if (xcb_connection_has_error(m_c)) {
            m_error = "cannot connect to " + m_server.Display();
            return;
        }
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data->root;
        const std::string config = std::string(::testing::TempDir()) + "/taskbar-jwmrc";
        std::ofstream(config) << "<?xml version=\"1.0\"?>\n<JWM>\n  <Tray x=\"0\" y=\"-1\" height=\"" << kPanel
                              << "\" autohide=\"off\">\n    <TaskList maxwidth=\"" << kButton
                              << "\"/>\n  </Tray>\n  <Desktops width=\"1\" height=\"1\"/>\n"
                                 "  <FocusModel>click</FocusModel>\n</JWM>\n";
        const std::string display = m_server.Display();
        const char* argv[] = {"jwm", "-display", display.c_str(), "-f", config.c_str(), nullptr};
        if (posix_spawn(&m_manager, "/usr/bin/jwm", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) {
            m_error = "cannot start /usr/bin/jwm (scripts/setup installs it)";
            return;
        }
        // The manager is up once it names its check window on the root window.
        if (!PumpUntil([&] { return !Cardinals(m_root, "_NET_SUPPORTING_WM_CHECK").empty(); },
                       std::chrono::seconds(30))) {
            m_error = "jwm did not come up";
            return;
        }
        if (!platform::x11::ConnectDisplay(display))
            m_error = "the windows are not shown on " + display;
    }
    ~ManagedDisplay() {
        if (m_manager > 0) {
            kill(m_manager, SIGTERM);
            waitpid(m_manager, nullptr, 0);
        }
        if (m_c)
            xcb_disconnect(m_c);
    }
    ManagedDisplay(const ManagedDisplay&) = delete;
    ManagedDisplay& operator=(const ManagedDisplay&) = delete;

    const std::string& Error() const { return m_error; }

    std::vector<uint32_t> Cardinals(xcb_window_t w, const char* property) const {
        Reply<xcb_intern_atom_reply_t> atom(
            xcb_intern_atom_reply(m_c, xcb_intern_atom(m_c, 0, static_cast<uint16_t>(strlen(property)), property),
                                  nullptr),
            &std::free);
        if (!atom)
            return {};
        Reply<xcb_get_property_reply_t> p(
            xcb_get_property_reply(m_c, xcb_get_property(m_c, 0, w, atom->atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
                                   nullptr),
            &std::free);
        if (!p || p->format != 32)
            return {};
        const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(p.get()));
        return std::vector<uint32_t>(v, v + xcb_get_property_value_length(p.get()) / 4);
    }
    // The window the manager gave the focus to.
    uint32_t Active() const {
        const std::vector<uint32_t> active = Cardinals(m_root, "_NET_ACTIVE_WINDOW");
        return active.empty() ? 0 : active[0];
    }

    // How much of the n-th button's place in the task list shows something other than the panel itself (0 to 1),
    // along the panel's middle row: an empty place shows nothing, a listed window's button at least its icon frame
    // and title, the button of the active window is filled with the highlight all along.
    double ButtonShown(int n) const {
        Reply<xcb_get_image_reply_t> img(
            xcb_get_image_reply(m_c,
                                xcb_get_image(m_c, XCB_IMAGE_FORMAT_Z_PIXMAP, m_root, 0,
                                              static_cast<int16_t>(kScreenHeight - kPanel / 2), kScreenWidth, 1, ~0u),
                                nullptr),
            &std::free);
        if (!img || xcb_get_image_data_length(img.get()) < kScreenWidth * 4)
            return 0;
        const auto* row = reinterpret_cast<const uint32_t*>(xcb_get_image_data(img.get()));
        const uint32_t panel = row[kScreenWidth - 8] & 0xFFFFFF; // past every button
        int differing = 0, count = 0;
        for (int x = n * kButton + 8; x < (n + 1) * kButton - 8; ++x, ++count)
            differing += (row[x] & 0xFFFFFF) != panel ? 1 : 0;
        return static_cast<double>(differing) / count;
    }

private:
    uitest::Xvfb m_server;
    xcb_connection_t* m_c = nullptr;
    xcb_window_t m_root = 0;
    pid_t m_manager = -1;
    std::string m_error;
};

ManagedDisplay& Desktop() {
    static ManagedDisplay desktop;
    return desktop;
}

class TaskBarTest : public uitest::UiTest {
protected:
    void SetUp() override { ASSERT_EQ(Desktop().Error(), ""); }

    // Shows the window and waits until the manager has given it the focus.
    static void ShowActive(HWND hwnd) {
        ShowWindow(hwnd, SW_SHOW);
        SetForegroundWindow(hwnd);
        ASSERT_TRUE(PumpUntil(
            [&] {
                const uint32_t xid = platform::x11::XWindowOf(hwnd);
                return xid && Desktop().Active() == xid;
            },
            std::chrono::seconds(60)));
    }

    uitest::Handler m_handler = [](HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    };
};

// An owned window gets no button of its own, also when its owner is hidden (a dialog of a program that lives in the
// notification area), where it has no owner on the desktop to be transient for; a window without an owner gets one.
TEST_F(TaskBarTest, AnOwnedWindowHasNoButtonEvenWhenItsOwnerIsHidden) {
    HWND plain = uitest::MakeWindow(&m_handler, WS_OVERLAPPEDWINDOW, nullptr, 0, u"Listed");
    HWND hiddenOwner = uitest::MakeWindow(&m_handler, WS_OVERLAPPEDWINDOW, nullptr, 0, u"Hidden owner");
    HWND owned = uitest::MakeWindow(&m_handler, WS_POPUP | WS_CAPTION | WS_SYSMENU, hiddenOwner, 0, u"Owned");
    ASSERT_TRUE(plain && hiddenOwner && owned);
    ShowActive(plain);
    // The window without an owner: the first button, highlighted while it is active.
    ASSERT_TRUE(PumpUntil([] { return Desktop().ButtonShown(0) > 0.5; }, std::chrono::seconds(60)));
    // The owned window takes the focus: the first button loses its highlight, and no second button appears for the
    // owned window (a button of its own would be there, highlighted, by the time the first one is redrawn).
    ShowActive(owned);
    ASSERT_TRUE(PumpUntil(
        [] {
            const double first = Desktop().ButtonShown(0);
            return first > 0 && first < 0.5;
        },
        std::chrono::seconds(60)));
    EXPECT_EQ(Desktop().ButtonShown(1), 0.0);
    DestroyWindow(owned);
    DestroyWindow(hiddenOwner);
    DestroyWindow(plain);
}

} // namespace
