// The windows on a desktop with a window manager and its task bar (jwm, from Debian's package, on an Xvfb of the
// program's own): which windows get a button in the task bar.
#include "platform/x11/desktop_test_support.h"
#include "platform/x11/presenter.h"
#include "platform/x11/x11_icon.h"

#include "platform/base/strings.h"
#include "platform/gdi/wingdi.h"
#include "platform/ui/display.h"
#include "platform/ui/pump_test_support.h"
#include "platform/ui/ui_test_support.h"

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using testsupport::PumpUntil;

template <typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;

constexpr int kScreenWidth = 1024, kScreenHeight = 768;
// The manager's panel along the bottom edge holds only its task list.
using x11test::kPanelHeight;
using x11test::kTaskButtonWidth;

// The program's X server with jwm managing it, started once; windows are shown on it from the first test on.
class ManagedDisplay {
public:
    ManagedDisplay()
        : m_desktop(std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24", x11test::Panel{}) {
        m_error = m_desktop.Error();
        if (m_error.empty() && !platform::x11::ConnectDisplay(m_desktop.Display()))
            m_error = "the windows are not shown on " + m_desktop.Display();
    }

    const std::string& Error() const { return m_error; }

    std::vector<uint32_t> Cardinals(xcb_window_t w, const char* property) const {
        return m_desktop.Cardinals(w, property);
    }
    // The window the manager gave the focus to.
    uint32_t Active() const {
        const std::vector<uint32_t> active = Cardinals(m_desktop.Root(), "_NET_ACTIVE_WINDOW");
        return active.empty() ? 0 : active[0];
    }

    // How much of the n-th button's place in the task list shows something other than the panel itself (0 to 1),
    // along the panel's middle row: an empty place shows nothing, a listed window's button at least its icon frame
    // and title, the button of the active window is filled with the highlight all along.
    double ButtonShown(int n) const {
        xcb_connection_t* c = m_desktop.Conn();
        Reply<xcb_get_image_reply_t> img(
            xcb_get_image_reply(c,
                                xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, m_desktop.Root(), 0,
                                              static_cast<int16_t>(kScreenHeight - kPanelHeight / 2), kScreenWidth, 1,
                                              ~0u),
                                nullptr),
            &std::free);
        if (!img || xcb_get_image_data_length(img.get()) < kScreenWidth * 4)
            return 0;
        const auto* row = reinterpret_cast<const uint32_t*>(xcb_get_image_data(img.get()));
        const uint32_t panel = row[kScreenWidth - 8] & 0xFFFFFF; // past every button
        int differing = 0, count = 0;
        for (int x = n * kTaskButtonWidth + 8; x < (n + 1) * kTaskButtonWidth - 8; ++x, ++count)
            differing += (row[x] & 0xFFFFFF) != panel ? 1 : 0;
        return static_cast<double>(differing) / count;
    }

private:
    x11test::ManagedDesktop m_desktop;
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

// A window with a button of its own that has no icon of its own shows the generic application icon in the button, as
// on Windows, instead of a blank one; an icon of its own shows as it is, and a window without a button gets none.
TEST_F(TaskBarTest, AButtonWithoutAnIconOfItsOwnShowsTheApplicationIcon) {
    HWND hiddenOwner = uitest::MakeWindow(&m_handler, WS_OVERLAPPEDWINDOW, nullptr, 0, u"Hidden owner");
    ASSERT_TRUE(hiddenOwner);
    const struct {
        const char16_t* title;
        bool owned;
        DWORD exStyle;
        LPCWSTR icon;     // its own, if any
        LPCWSTR expected; // in its button; none without a button
    } cases[] = {
        {u"Plain", false, 0, nullptr, IDI_APPLICATION},
        {u"With its own icon", false, 0, IDI_WARNING, IDI_WARNING},
        {u"Owned", true, 0, nullptr, nullptr},
        {u"Owned with a button", true, WS_EX_APPWINDOW, nullptr, IDI_APPLICATION},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(platform::Utf16ToUtf8(c.title));
        HWND hwnd = uitest::MakeWindow(&m_handler, c.owned ? WS_POPUP | WS_CAPTION | WS_SYSMENU : WS_OVERLAPPEDWINDOW,
                                       c.owned ? hiddenOwner : nullptr, 0, c.title, c.exStyle);
        ASSERT_TRUE(hwnd);
        if (c.icon)
            SendMessageW(hwnd, WM_SETICON, 1 /* the big one */, reinterpret_cast<LPARAM>(LoadIconW(nullptr, c.icon)));
        // The icon goes to the X window before the window is mapped, so it is there once the manager has given the
        // window the focus.
        ShowActive(hwnd);
        const std::vector<uint32_t> icon = Desktop().Cardinals(platform::x11::XWindowOf(hwnd), "_NET_WM_ICON");
        if (!c.expected) {
            EXPECT_TRUE(icon.empty());
        } else {
            // Its 16-pixel picture comes first.
            const std::vector<uint32_t> expected = platform::x11::IconArgb(LoadIconW(nullptr, c.expected), 16);
            ASSERT_EQ(expected.size(), 16u * 16u);
            ASSERT_GE(icon.size(), 2 + expected.size());
            EXPECT_EQ(icon[0], 16u);
            EXPECT_EQ(icon[1], 16u);
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), icon.begin() + 2));
        }
        DestroyWindow(hwnd);
    }
    DestroyWindow(hiddenOwner);
}

} // namespace
