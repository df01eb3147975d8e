// List boxes and multi-line edit controls that hold more than they show: their scroll bars, and the mouse wheel
// over them.
#include "platform/ui/controls.h"
#include "platform/ui/input.h"
#include "platform/ui/scrollbar.h"
#include "platform/ui/ui_test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using platform::ui::DrainMessages;

// A visible pop-up at (100, 100) that counts the wheel messages passed up to it.
class ScrollingTest : public uitest::UiTest {
protected:
    void SetUp() override {
        m_parent = uitest::MakeWindow(&m_handler, WS_POPUP | WS_VISIBLE);
        SetWindowPos(m_parent, nullptr, 100, 100, 400, 300, SWP_NOZORDER);
    }
    void TearDown() override { DestroyWindow(m_parent); }

    HWND Control(LPCWSTR cls, DWORD style, int x, int y, int width, int height) {
        return CreateWindowExW(0, cls, u"", WS_CHILD | WS_VISIBLE | style, x, y, width, height, m_parent, nullptr,
                               nullptr, nullptr);
    }
    static SCROLLINFO Bar(HWND hwnd) {
        SCROLLINFO si{sizeof si, SIF_ALL, 0, 0, 0, 0, 0};
        EXPECT_TRUE(GetScrollInfo(hwnd, SB_VERT, &si));
        return si;
    }
    static bool HasBar(HWND hwnd) { return (GetWindowLongW(hwnd, GWL_STYLE) & WS_VSCROLL) != 0; }
    static POINT Centre(HWND hwnd) {
        RECT r{};
        GetWindowRect(hwnd, &r);
        return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    }
    void Wheel(HWND over, int notches) {
        const POINT c = Centre(over);
        ASSERT_TRUE(platform::ui::TurnWheelAt(c.x, c.y, notches));
        DrainMessages();
    }
    // A press and release at a point of the window's frame, as the mouse makes them there.
    void PressFrame(HWND hwnd, int x, int y) {
        RECT r{};
        GetWindowRect(hwnd, &r);
        ASSERT_TRUE(platform::ui::PressMouseAt(r.left + x, r.top + y));
        ASSERT_TRUE(platform::ui::ReleaseMouseAt(r.left + x, r.top + y));
        DrainMessages();
    }

    int wheelsPassedUp = 0;
    uitest::Handler m_handler = [this](HWND h, UINT msg, WPARAM wParam, LPARAM lParam) -> LRESULT {
        if (msg == WM_MOUSEWHEEL)
            ++wheelsPassedUp;
        return DefWindowProcW(h, msg, wParam, lParam);
    };
    HWND m_parent = nullptr;
};

TEST_F(ScrollingTest, AListBoxShowsItsBarWhileItsRowsDoNotFitAndScrollsWithItAndTheWheel) {
    // 100 high with a border: 98 pixels of 16-pixel rows show 6 whole rows.
    HWND list = Control(WC_LISTBOXW, LBS_NOTIFY | WS_VSCROLL | WS_BORDER, 10, 10, 150, 100);
    for (const char16_t* text : {u"one", u"two", u"three"})
        SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    UpdateWindow(list);
    EXPECT_FALSE(HasBar(list)); // three rows fit
    Wheel(list, -1);
    EXPECT_EQ(wheelsPassedUp, 1); // nothing to scroll: the parent hears the wheel
    for (int i = 0; i < 47; ++i)
        SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"more"));
    UpdateWindow(list);
    ASSERT_TRUE(HasBar(list));
    SCROLLINFO si = Bar(list);
    EXPECT_EQ(si.nMax, 49);
    EXPECT_EQ(si.nPage, 6u);
    EXPECT_EQ(si.nPos, 0);

    struct Step {
        const char* what;
        std::function<void()> act;
        int top;
    };
    const Step steps[] = {
        {"a notch towards the user", [&] { Wheel(list, -1); }, 3},
        {"two notches away", [&] { Wheel(list, 2); }, 0},
        {"the bar's down arrow", [&] { PressFrame(list, 140, 90); }, 1},
        {"the track below the thumb", [&] { PressFrame(list, 140, 70); }, 7},
        {"the last row selected", [&] { SendMessageW(list, LB_SETCURSEL, 49, 0); }, 44},
        {"Home",
         [&] {
             SetFocus(list);
             ASSERT_TRUE(platform::ui::PressKey(list, VK_HOME));
             DrainMessages();
         },
         0},
        {"far past the end", [&] { Wheel(list, -30); }, 44},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.act();
        EXPECT_EQ(SendMessageW(list, LB_GETTOPINDEX, 0, 0), s.top);
        UpdateWindow(list);
        EXPECT_EQ(GetScrollPos(list, SB_VERT), s.top);
    }
    EXPECT_EQ(wheelsPassedUp, 1);
    // The first row shown is the one under the top of the list.
    RECT client{};
    GetClientRect(list, &client);
    EXPECT_EQ(LOWORD(SendMessageW(list, LB_ITEMFROMPOINT, 0, MAKELPARAM(5, 5))), 44);
}

TEST_F(ScrollingTest, AMultiLineEditKeepsItsBarAndScrollsItsLines) {
    HWND edit = Control(WC_EDITW, ES_MULTILINE | ES_READONLY | WS_VSCROLL | WS_BORDER, 10, 10, 200, 100);
    SetWindowTextW(edit, u"one line");
    UpdateWindow(edit);
    // The bar stays, disabled, while the text fits; the wheel goes to the parent.
    ASSERT_TRUE(HasBar(edit));
    SCROLLINFO fits = Bar(edit);
    EXPECT_LE(fits.nMax + 1, static_cast<int>(fits.nPage));
    EXPECT_FALSE(EnableScrollBar(edit, SB_VERT, ESB_DISABLE_BOTH)); // disabled already
    Wheel(edit, -1);
    EXPECT_EQ(wheelsPassedUp, 1);
    EXPECT_EQ(SendMessageW(edit, EM_GETFIRSTVISIBLELINE, 0, 0), 0);

    std::u16string text;
    for (int i = 0; i < 40; ++i)
        text += u"line " + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) + u"\r\n";
    SetWindowTextW(edit, text.c_str());
    UpdateWindow(edit);
    const SCROLLINFO si = Bar(edit);
    EXPECT_GE(si.nMax, 39);
    ASSERT_GT(si.nPage, 2u);
    const int page = static_cast<int>(si.nPage);
    const int last = si.nMax - page + 1;
    Wheel(edit, -2);
    EXPECT_EQ(SendMessageW(edit, EM_GETFIRSTVISIBLELINE, 0, 0), 6);
    PressFrame(edit, 190, 6); // the up arrow
    EXPECT_EQ(SendMessageW(edit, EM_GETFIRSTVISIBLELINE, 0, 0), 5);
    SendMessageW(edit, WM_VSCROLL, SB_BOTTOM, 0);
    EXPECT_EQ(SendMessageW(edit, EM_GETFIRSTVISIBLELINE, 0, 0), last);
    UpdateWindow(edit);
    EXPECT_EQ(GetScrollPos(edit, SB_VERT), last);
    EXPECT_EQ(wheelsPassedUp, 1);
    // New text starts at its first line.
    SetWindowTextW(edit, text.c_str());
    EXPECT_EQ(SendMessageW(edit, EM_GETFIRSTVISIBLELINE, 0, 0), 0);
}

} // namespace
