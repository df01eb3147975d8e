// Controls used with the mouse on a real X display (Xvfb started by the test, input through XTest): a combo box's
// dropped list, and a list box's scroll bar and the wheel over it.
#include "platform/x11/presenter.h"

#include "platform/gdi/wingdi.h"
#include "platform/ui/controls.h"
#include "platform/ui/display.h"
#include "platform/ui/input.h"
#include "platform/ui/pump_test_support.h"
#include "platform/ui/scrollbar.h"
#include "platform/ui/ui_test_support.h"
#include "platform/ui/xvfb_test_support.h"

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

using testsupport::PumpUntil;

using namespace platform::ui;
using namespace platform::x11;

constexpr DWORD kFlushMs = 10000;

// The test program's X server (the one its windows are shown on) and this file's connection to it, made once.
struct Server {
    uitest::Xvfb& xvfb = uitest::ProgramXvfb();
    xcb_connection_t* conn = nullptr;
    xcb_window_t root = XCB_NONE;

    Server() {
        if (xvfb.Display().empty())
            return;
        conn = xcb_connect(xvfb.Display().c_str(), nullptr);
        if (xcb_connection_has_error(conn))
            return;
        root = xcb_setup_roots_iterator(xcb_get_setup(conn)).data->root;
    }
    ~Server() {
        if (conn)
            xcb_disconnect(conn);
    }
};

Server& TheServer() {
    static Server server;
    return server;
}

// A visible pop-up at (100, 80) on the display, 400 x 400, whose controls tell it what the user did.
class ControlsOnDisplayTest : public uitest::UiTest {
protected:
    void SetUp() override {
        Server& s = TheServer();
        ASSERT_FALSE(s.xvfb.Display().empty()) << s.xvfb.Error();
        ASSERT_NE(s.root, static_cast<xcb_window_t>(XCB_NONE)) << "cannot connect to " << s.xvfb.Display();
        ASSERT_TRUE(ConnectDisplay(s.xvfb.Display()));
        m_window = uitest::MakeWindow(&m_handler, WS_POPUP | WS_VISIBLE);
        SetWindowPos(m_window, nullptr, 100, 80, 400, 400, SWP_NOZORDER);
    }
    void TearDown() override { DestroyWindow(m_window); }

    // What the windows painted is on the display.
    static void Settle() {
        DrainMessages();
        ASSERT_TRUE(FlushDisplay(kFlushMs));
    }
    static void Fake(uint8_t type, uint8_t detail, POINT at = {}) {
        Server& s = TheServer();
        xcb_test_fake_input(s.conn, type, detail, XCB_CURRENT_TIME, type == XCB_MOTION_NOTIFY ? s.root : XCB_NONE,
                            static_cast<int16_t>(at.x), static_cast<int16_t>(at.y), 0);
        std::free(xcb_get_input_focus_reply(s.conn, xcb_get_input_focus(s.conn), nullptr));
    }
    static void Click(POINT at, uint8_t button = 1) {
        Fake(XCB_MOTION_NOTIFY, 0, at);
        Fake(XCB_BUTTON_PRESS, button);
        Fake(XCB_BUTTON_RELEASE, button);
    }
    // The key that types `keysym` without modifiers on the server's keyboard, pressed and released.
    static void Tap(uint32_t keysym) {
        xcb_connection_t* c = TheServer().conn;
        const xcb_setup_t* setup = xcb_get_setup(c);
        const auto count = static_cast<uint8_t>(setup->max_keycode - setup->min_keycode + 1);
        auto* map = xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, setup->min_keycode, count), nullptr);
        ASSERT_NE(map, nullptr);
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
        xcb_keycode_t key = 0;
        for (int k = 0; k < count && !key; ++k)
            if (syms[k * map->keysyms_per_keycode] == keysym)
                key = static_cast<xcb_keycode_t>(setup->min_keycode + k);
        std::free(map);
        ASSERT_NE(key, 0) << "no key for " << keysym;
        Fake(XCB_KEY_PRESS, key);
        Fake(XCB_KEY_RELEASE, key);
    }
    // The colour of a point of the screen, as a COLORREF.
    static COLORREF Pixel(POINT at) {
        Server& s = TheServer();
        auto* image =
            xcb_get_image_reply(s.conn,
                                xcb_get_image(s.conn, XCB_IMAGE_FORMAT_Z_PIXMAP, s.root, static_cast<int16_t>(at.x),
                                              static_cast<int16_t>(at.y), 1, 1, ~0u),
                                nullptr);
        if (!image)
            return CLR_INVALID;
        const uint32_t rgb = *reinterpret_cast<const uint32_t*>(xcb_get_image_data(image));
        std::free(image);
        return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
    }
    static RECT Rect(HWND hwnd) {
        RECT r{};
        GetWindowRect(hwnd, &r);
        return r;
    }

    std::vector<WORD> notes;
    uitest::Handler m_handler = [this](HWND h, UINT msg, WPARAM wParam, LPARAM lParam) -> LRESULT {
        if (msg == WM_COMMAND && HIWORD(wParam) != CBN_SETFOCUS && HIWORD(wParam) != CBN_KILLFOCUS)
            notes.push_back(HIWORD(wParam));
        return DefWindowProcW(h, msg, wParam, lParam);
    };
    HWND m_window = nullptr;
};

TEST_F(ControlsOnDisplayTest, ADropDownListIsChosenWithTheMouseAndTheKeysAndClosesOnAClickElsewhere) {
    HWND combo =
        CreateWindowExW(0, WC_COMBOBOXW, u"", WS_CHILD | WS_VISIBLE | WS_VSCROLL | CBS_DROPDOWNLIST, 20, 20, 200, 150,
                        m_window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(9)), nullptr, nullptr);
    for (const char16_t* text : {u"Ask me", u"Overwrite", u"Skip", u"Keep both"})
        SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    SendMessageW(combo, CB_SETCURSEL, 0, 0);
    Settle();
    const RECT face = Rect(combo);
    auto list = [] { return FindWindowW(u"ComboLBox", nullptr); };
    auto shownList = [&] { return list() && XWindowOf(list()) != 0 && FlushDisplay(kFlushMs); };

    // A click on the arrow drops the list as a window of the display under the control; a click on a row chooses.
    Click(POINT{face.right - 8, (face.top + face.bottom) / 2});
    ASSERT_TRUE(PumpUntil(shownList));
    const RECT dropped = Rect(list());
    EXPECT_EQ(dropped.top, face.bottom);
    const LRESULT rowHeight = SendMessageW(combo, CB_GETITEMHEIGHT, 0, 0);
    notes.clear();
    Click(POINT{dropped.left + 30, dropped.top + 1 + 2 * static_cast<int>(rowHeight) + 5});
    ASSERT_TRUE(PumpUntil([&] { return !list(); }));
    EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 2);
    EXPECT_EQ(notes, (std::vector<WORD>{CBN_SELENDOK, CBN_CLOSEUP, CBN_SELCHANGE}));

    // The keys reach the combo box while its list is dropped: Down moves the selection, Enter closes.
    Click(POINT{face.left + 20, (face.top + face.bottom) / 2});
    ASSERT_TRUE(PumpUntil(shownList));
    notes.clear();
    Tap(0xff54); // Down
    ASSERT_TRUE(PumpUntil([&] { return SendMessageW(combo, CB_GETCURSEL, 0, 0) == 3; }));
    Tap(0xff0d); // Return
    ASSERT_TRUE(PumpUntil([&] { return !list(); }));
    EXPECT_EQ(notes, (std::vector<WORD>{CBN_SELCHANGE, CBN_SELENDOK, CBN_CLOSEUP}));

    // A click on the bare desktop, outside every window of the program, closes the list without a choice.
    Click(POINT{face.left + 20, (face.top + face.bottom) / 2});
    ASSERT_TRUE(PumpUntil(shownList));
    notes.clear();
    Click(POINT{700, 700});
    ASSERT_TRUE(PumpUntil([&] { return !list(); }));
    EXPECT_EQ(notes, (std::vector<WORD>{CBN_SELENDCANCEL, CBN_CLOSEUP}));
    EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 3);
    // Once it is closed, clicks go where they land again.
    EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(ControlsOnDisplayTest, AListScrollsWithTheWheelUnderTheMouseAndWithItsBar) {
    HWND list = CreateWindowExW(0, WC_LISTBOXW, u"", WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_BORDER | LBS_NOTIFY, 20,
                                20, 200, 162, m_window, nullptr, nullptr, nullptr);
    for (int i = 0; i < 300; ++i)
        SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"a row"));
    // The focus is elsewhere: the wheel scrolls what is under the mouse.
    HWND other = CreateWindowExW(0, WC_BUTTONW, u"Other", WS_CHILD | WS_VISIBLE, 250, 20, 80, 24, m_window, nullptr,
                                 nullptr, nullptr);
    SetFocus(other);
    Settle();
    const RECT box = Rect(list);
    auto top = [&] { return static_cast<int>(SendMessageW(list, LB_GETTOPINDEX, 0, 0)); };
    const POINT inside{box.left + 50, box.top + 50};
    Fake(XCB_MOTION_NOTIFY, 0, inside);
    Fake(XCB_BUTTON_PRESS, 5); // a notch towards the user
    Fake(XCB_BUTTON_RELEASE, 5);
    ASSERT_TRUE(PumpUntil([&] { return top() == 3; }));
    // The bar's down arrow, then the thumb dragged to the bottom.
    const int barX = box.right - 9;
    Click(POINT{barX, box.bottom - 8});
    ASSERT_TRUE(PumpUntil([&] { return top() == 4; }));
    const int page = 160 / static_cast<int>(SendMessageW(list, LB_GETITEMHEIGHT, 0, 0));
    Fake(XCB_MOTION_NOTIFY, 0, POINT{barX, box.top + 1 + 17 + 3});
    Fake(XCB_BUTTON_PRESS, 1);
    Fake(XCB_MOTION_NOTIFY, 0, POINT{barX, box.bottom + 30});
    Fake(XCB_BUTTON_RELEASE, 1);
    ASSERT_TRUE(PumpUntil([&] { return top() == 300 - page; }));
    EXPECT_EQ(GetScrollPos(list, SB_VERT), 300 - page);
    EXPECT_EQ(GetCapture(), nullptr);
    // The screen shows the thumb at the bottom of the bar, just above the down arrow, and the track above it.
    Settle();
    EXPECT_EQ(Pixel(POINT{barX, box.bottom - 1 - 17 - 4}), GetSysColor(COLOR_BTNFACE));
    EXPECT_NE(Pixel(POINT{barX, box.top + 1 + 17 + 10}), GetSysColor(COLOR_BTNFACE));
}

} // namespace
