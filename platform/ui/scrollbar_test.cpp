#include "platform/ui/scrollbar.h"

#include "platform/base/clock.h"
#include "platform/base/errors.h"
#include "platform/base/machine.h"
#include "platform/gdi/wingdi.h"
#include "platform/ui/input.h"
#include "platform/ui/paint.h"
#include "platform/ui/scrollbar_internal.h"
#include "platform/ui/ui_test_support.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

class ScrollBarTest : public ::testing::Test {
protected:
    void SetUp() override { platform::ui::SetDeadlockTimeout(120000); }
    platform::machine::ScopedTestMachine m_machine;
};

SCROLLINFO Info(HWND hwnd, int bar) {
    SCROLLINFO si{sizeof si, SIF_ALL, 0, 0, 0, 0, 0};
    EXPECT_TRUE(GetScrollInfo(hwnd, bar, &si));
    return si;
}

TEST_F(ScrollBarTest, StandardScrollBarKeepsItsNumbersConsistent) {
    uitest::Handler handler;
    HWND hwnd = uitest::MakeWindow(&handler, WS_OVERLAPPEDWINDOW | WS_VSCROLL);
    // A window with the style starts with the range 0 to 100.
    EXPECT_EQ(Info(hwnd, SB_VERT).nMax, 100);

    struct Case {
        UINT mask;
        int min, max;
        UINT page;
        int pos;
        int wantMax;
        UINT wantPage;
        int wantPos;
    };
    const Case cases[] = {
        {SIF_ALL, 0, 99, 10, 50, 99, 10, 50},                       // inside
        {SIF_POS, 0, 0, 0, 95, 99, 10, 90},                         // past the last page
        {SIF_POS, 0, 0, 0, -3, 99, 10, 0},                          // before the start
        {SIF_PAGE, 0, 0, 500, 0, 99, 100, 0},                       // the page is at most the range
        {SIF_RANGE | SIF_PAGE | SIF_POS, 10, 20, 0, 25, 20, 0, 20}, // no page: up to the maximum
        {SIF_RANGE, 30, 5, 0, 0, 30, 0, 30},                        // an inverted range is empty
    };
    for (const Case& c : cases) {
        SCROLLINFO si{sizeof si, c.mask, c.min, c.max, c.page, c.pos, 0};
        const int pos = SetScrollInfo(hwnd, SB_VERT, &si, TRUE);
        const SCROLLINFO got = Info(hwnd, SB_VERT);
        EXPECT_EQ(pos, c.wantPos) << c.pos;
        EXPECT_EQ(got.nPos, c.wantPos) << c.pos;
        EXPECT_EQ(got.nMax, c.wantMax) << c.pos;
        EXPECT_EQ(got.nPage, c.wantPage) << c.pos;
    }

    ASSERT_TRUE(SetScrollRange(hwnd, SB_VERT, 0, 40, FALSE));
    EXPECT_EQ(SetScrollPos(hwnd, SB_VERT, 12, TRUE), 30); // the previous position, kept within the new range
    EXPECT_EQ(GetScrollPos(hwnd, SB_VERT), 12);
    int lo = -1, hi = -1;
    EXPECT_TRUE(GetScrollRange(hwnd, SB_VERT, &lo, &hi));
    EXPECT_EQ(std::make_pair(lo, hi), std::make_pair(0, 40));

    // The two bars are separate; a window that never had a horizontal one has none to read.
    SCROLLINFO si{sizeof si, SIF_POS, 0, 0, 0, 0, 0};
    EXPECT_FALSE(GetScrollInfo(hwnd, SB_HORZ, &si));
    EXPECT_EQ(GetLastError(), ERROR_NO_SCROLLBARS);
    EXPECT_EQ(GetScrollPos(hwnd, SB_HORZ), 0);
    EXPECT_FALSE(GetScrollInfo(hwnd, 7, &si));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(SetScrollPos(nullptr, SB_VERT, 1, FALSE), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    DestroyWindow(hwnd);
}

TEST_F(ScrollBarTest, RangesShowHideAndDisableTheStandardBars) {
    uitest::Handler handler;
    HWND hwnd = uitest::MakeWindow(&handler, WS_OVERLAPPEDWINDOW);
    RECT plain{};
    GetClientRect(hwnd, &plain);

    // A range that can scroll shows the bar and takes its room from the client area.
    SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE, 0, 99, 10, 0, 0};
    SetScrollInfo(hwnd, SB_HORZ, &si, TRUE);
    EXPECT_TRUE(GetWindowLongW(hwnd, GWL_STYLE) & WS_HSCROLL);
    RECT withBar{};
    GetClientRect(hwnd, &withBar);
    EXPECT_EQ(withBar.bottom, plain.bottom - GetSystemMetrics(SM_CYHSCROLL));
    // Nothing left to scroll: hidden again, or disabled when asked.
    si = SCROLLINFO{sizeof si, SIF_RANGE | SIF_PAGE, 0, 5, 10, 0, 0};
    SetScrollInfo(hwnd, SB_HORZ, &si, TRUE);
    EXPECT_FALSE(GetWindowLongW(hwnd, GWL_STYLE) & WS_HSCROLL);
    ASSERT_TRUE(ShowScrollBar(hwnd, SB_BOTH, TRUE));
    EXPECT_EQ(GetWindowLongW(hwnd, GWL_STYLE) & (WS_HSCROLL | WS_VSCROLL), WS_HSCROLL | WS_VSCROLL);
    si.fMask |= SIF_DISABLENOSCROLL;
    SetScrollInfo(hwnd, SB_HORZ, &si, TRUE);
    EXPECT_TRUE(GetWindowLongW(hwnd, GWL_STYLE) & WS_HSCROLL);
    EXPECT_FALSE(EnableScrollBar(hwnd, SB_HORZ, ESB_DISABLE_BOTH)); // already disabled
    EXPECT_TRUE(EnableScrollBar(hwnd, SB_HORZ, ESB_ENABLE_BOTH));
    ASSERT_TRUE(ShowScrollBar(hwnd, SB_VERT, FALSE));
    EXPECT_EQ(GetWindowLongW(hwnd, GWL_STYLE) & (WS_HSCROLL | WS_VSCROLL), WS_HSCROLL);
    DestroyWindow(hwnd);
}

TEST_F(ScrollBarTest, ScrollBarControlAnswersItsMessagesAndReportsClicks) {
    std::vector<std::pair<UINT, WORD>> seen;
    HWND control = nullptr;
    uitest::Handler handler = [&](HWND h, UINT msg, WPARAM wParam, LPARAM lParam) -> LRESULT {
        if ((msg == WM_VSCROLL || msg == WM_HSCROLL) && reinterpret_cast<HWND>(lParam) == control)
            seen.emplace_back(msg, LOWORD(wParam));
        return DefWindowProcW(h, msg, wParam, lParam);
    };
    HWND parent = uitest::MakeWindow(&handler, WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    control = CreateWindowExW(0, WC_SCROLLBARW, u"", WS_CHILD | WS_VISIBLE | SBS_VERT, 0, 0, 17, 120, parent,
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(40)), nullptr, nullptr);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(Info(control, SB_CTL).nMax, 0); // a control starts with an empty range
    SendMessageW(control, SBM_SETRANGE, 0, 50);
    EXPECT_EQ(SendMessageW(control, SBM_SETPOS, 20, TRUE), 0);
    EXPECT_EQ(SendMessageW(control, SBM_GETPOS, 0, 0), 20);
    EXPECT_EQ(GetScrollPos(control, SB_CTL), 20);
    SCROLLINFO si{sizeof si, SIF_PAGE, 0, 0, 10, 0, 0};
    EXPECT_EQ(SendMessageW(control, SBM_SETSCROLLINFO, TRUE, reinterpret_cast<LPARAM>(&si)), 20);
    int lo = -1, hi = -1;
    SendMessageW(control, SBM_GETRANGE, reinterpret_cast<WPARAM>(&lo), reinterpret_cast<LPARAM>(&hi));
    EXPECT_EQ(std::make_pair(lo, hi), std::make_pair(0, 50));
    // SB_CTL on a window that is not a scroll bar control fails.
    EXPECT_FALSE(GetScrollInfo(parent, SB_CTL, &si));

    // Clicks: the arrows at both ends, the track on both sides of the thumb.
    struct Click {
        int y;
        WORD code;
    };
    const Click clicks[] = {{3, SB_LINEUP}, {116, SB_LINEDOWN}, {20, SB_PAGEUP}, {100, SB_PAGEDOWN}};
    for (const Click& c : clicks) {
        seen.clear();
        ASSERT_TRUE(platform::ui::ClickAt(control, 8, c.y));
        platform::ui::DrainMessages();
        EXPECT_EQ(seen, (std::vector<std::pair<UINT, WORD>>{{WM_VSCROLL, c.code}, {WM_VSCROLL, SB_ENDSCROLL}})) << c.y;
    }
    // A disabled arrow does nothing.
    EXPECT_TRUE(SendMessageW(control, SBM_ENABLE_ARROWS, ESB_DISABLE_UP, 0));
    seen.clear();
    platform::ui::ClickAt(control, 8, 3);
    platform::ui::DrainMessages();
    EXPECT_EQ(seen, (std::vector<std::pair<UINT, WORD>>{{WM_VSCROLL, SB_ENDSCROLL}}));
    DestroyWindow(parent);
}

// What a window heard from its scroll bars: the message, the code, the position in the message and the track
// position GetScrollInfo reads at that moment.
struct Heard {
    UINT msg;
    WORD code;
    int pos;
    int track;
    bool operator==(const Heard&) const = default;
};

// A visible pop-up at (10, 20) holding, at its corner, a 200 x 150 child with both standard bars: its client area
// is 183 x 133, the vertical bar lies at x 183-199, the horizontal one at y 133-149 (window coordinates).
class StandardBarTest : public ScrollBarTest {
protected:
    void SetUp() override {
        ScrollBarTest::SetUp();
        m_parent = uitest::MakeWindow(&m_plain, WS_POPUP | WS_VISIBLE);
        SetWindowPos(m_parent, nullptr, 10, 20, 300, 200, SWP_NOZORDER);
        m_bars = uitest::MakeWindow(&m_handler, WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_HSCROLL, m_parent);
        SetWindowPos(m_bars, nullptr, 0, 0, 200, 150, SWP_NOZORDER);
        for (int bar : {SB_VERT, SB_HORZ}) {
            SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS, 0, 99, 10, bar == SB_VERT ? 45 : 0, 0};
            SetScrollInfo(m_bars, bar, &si, TRUE);
        }
    }
    void TearDown() override { DestroyWindow(m_parent); }

    uitest::Handler m_plain;
    std::vector<Heard> heard;
    uitest::Handler m_handler = [this](HWND h, UINT msg, WPARAM wParam, LPARAM lParam) -> LRESULT {
        if (msg == WM_VSCROLL || msg == WM_HSCROLL) {
            SCROLLINFO si{sizeof si, SIF_TRACKPOS, 0, 0, 0, 0, 0};
            GetScrollInfo(h, msg == WM_VSCROLL ? SB_VERT : SB_HORZ, &si);
            heard.push_back(Heard{msg, LOWORD(wParam), HIWORD(wParam), si.nTrackPos});
            EXPECT_EQ(lParam, 0); // a standard bar tells its own window
        }
        return DefWindowProcW(h, msg, wParam, lParam);
    };
    HWND m_parent = nullptr;
    HWND m_bars = nullptr;
};

TEST_F(StandardBarTest, EachPartOfABarTellsItsWindowWhereItWasPressed) {
    using platform::ui::PressMouseAt;
    using platform::ui::ReleaseMouseAt;
    // The vertical thumb (position 45 of 0-90) lies at y 62-70, the horizontal one (position 0) at x 17-30.
    struct Case {
        const char* part;
        POINT at; // in the child's window coordinates
        LRESULT hit;
        UINT msg;
        WORD code;
        int pos;
    };
    const Case cases[] = {
        {"up arrow", {191, 5}, HTVSCROLL, WM_VSCROLL, SB_LINEUP, 0},
        {"track above the thumb", {191, 30}, HTVSCROLL, WM_VSCROLL, SB_PAGEUP, 0},
        {"thumb", {191, 66}, HTVSCROLL, WM_VSCROLL, SB_THUMBPOSITION, 45},
        {"track below the thumb", {191, 100}, HTVSCROLL, WM_VSCROLL, SB_PAGEDOWN, 0},
        {"down arrow", {191, 125}, HTVSCROLL, WM_VSCROLL, SB_LINEDOWN, 0},
        {"left arrow", {5, 141}, HTHSCROLL, WM_HSCROLL, SB_LINELEFT, 0},
        {"track right of the thumb", {100, 141}, HTHSCROLL, WM_HSCROLL, SB_PAGERIGHT, 0},
        {"right arrow", {178, 141}, HTHSCROLL, WM_HSCROLL, SB_LINERIGHT, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.part);
        const POINT screen{10 + c.at.x, 20 + c.at.y};
        EXPECT_EQ(SendMessageW(m_bars, WM_NCHITTEST, 0, MAKELPARAM(screen.x, screen.y)), c.hit);
        heard.clear();
        ASSERT_TRUE(PressMouseAt(screen.x, screen.y));
        ASSERT_TRUE(ReleaseMouseAt(screen.x, screen.y));
        platform::ui::DrainMessages();
        const int track = c.code == SB_THUMBPOSITION ? c.pos : c.msg == WM_VSCROLL ? 45 : 0;
        EXPECT_EQ(heard, (std::vector<Heard>{{c.msg, c.code, c.pos, track}, {c.msg, SB_ENDSCROLL, 0, track}}));
        EXPECT_EQ(GetCapture(), nullptr);
    }
    // The client area and the corner between the bars are no bar.
    EXPECT_EQ(SendMessageW(m_bars, WM_NCHITTEST, 0, MAKELPARAM(60, 60)), HTCLIENT);
    EXPECT_EQ(SendMessageW(m_bars, WM_NCHITTEST, 0, MAKELPARAM(10 + 191, 20 + 141)), HTBORDER);
}

TEST_F(StandardBarTest, TheThumbFollowsTheMouseAndEndsWhereItIsLetGo) {
    using platform::ui::MoveMouse;
    // Held 4 pixels below its start (y 66), dragged 30 and then 60 pixels down: 30 of the 90 pixels the thumb can
    // travel are 30 positions, and the bar's end is as far as it goes.
    ASSERT_TRUE(platform::ui::PressMouseAt(10 + 191, 20 + 66));
    ASSERT_TRUE(MoveMouse(10 + 191, 20 + 96));
    ASSERT_TRUE(MoveMouse(10 + 150, 20 + 140)); // beside the bar and past its end
    ASSERT_TRUE(platform::ui::ReleaseMouseAt(10 + 150, 20 + 140));
    platform::ui::DrainMessages();
    EXPECT_EQ(heard, (std::vector<Heard>{{WM_VSCROLL, SB_THUMBTRACK, 75, 75},
                                         {WM_VSCROLL, SB_THUMBTRACK, 90, 90},
                                         {WM_VSCROLL, SB_THUMBPOSITION, 90, 90},
                                         {WM_VSCROLL, SB_ENDSCROLL, 0, 45}}));
    // The owner moves the bar itself; until then the thumb is back where the position says.
    EXPECT_EQ(GetScrollPos(m_bars, SB_VERT), 45);
}

TEST_F(StandardBarTest, TheBarsAreDrawnInTheWindowFrameWithTheThumbAtItsPosition) {
    UpdateWindow(m_bars);
    HDC dc = GetWindowDC(m_bars);
    ASSERT_NE(dc, nullptr);
    const COLORREF face = GetSysColor(COLOR_BTNFACE), track = GetPixel(dc, 191, 40);
    // Arrow boxes at both ends and the thumb at its place in the face colour, on a track of another.
    EXPECT_NE(track, face);
    EXPECT_EQ(GetPixel(dc, 186, 8), face); // beside the arrow's chevron
    EXPECT_EQ(GetPixel(dc, 186, 124), face);
    EXPECT_EQ(GetPixel(dc, 191, 66), face);
    EXPECT_EQ(GetPixel(dc, 191, 100), track);
    EXPECT_EQ(GetPixel(dc, 24, 141), face); // the horizontal thumb at the start
    EXPECT_EQ(GetPixel(dc, 100, 141), track);
    ReleaseDC(m_bars, dc);
    // Moved to the end, the thumb is drawn there when the window paints again.
    SetScrollPos(m_bars, SB_VERT, 90, TRUE);
    UpdateWindow(m_bars);
    dc = GetWindowDC(m_bars);
    EXPECT_EQ(GetPixel(dc, 191, 66), track);
    EXPECT_EQ(GetPixel(dc, 191, 110), face);
    ReleaseDC(m_bars, dc);
}

// A press held on an arrow or on the track repeats on the layer clock: after kScrollFirstRepeatMs, then every
// kScrollRepeatMs, while the mouse stays on that part; the track stops once the thumb reaches the mouse.
class HeldBarTest : public ScrollBarTest {
protected:
    HeldBarTest() {
        platform::clock::UseManualClock(platform::clock::kUnixEpoch + 10 * platform::clock::kTicksPerSecond);
    }
    ~HeldBarTest() override {
        if (m_thread.joinable()) {
            PostThreadMessageW(m_threadId, WM_QUIT, 0, 0);
            m_thread.join();
        }
        platform::clock::UseRealClock();
    }
    // The window of StandardBarTest on a thread of its own, which scrolls as its vertical bar tells it to.
    void Start() {
        std::promise<HWND> made;
        m_thread = std::thread([this, &made] {
            m_threadId = GetCurrentThreadId();
            HWND parent = uitest::MakeWindow(&m_plain, WS_POPUP | WS_VISIBLE);
            SetWindowPos(parent, nullptr, 10, 20, 300, 200, SWP_NOZORDER);
            HWND bars = uitest::MakeWindow(&m_handler, WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_HSCROLL, parent);
            SetWindowPos(bars, nullptr, 0, 0, 200, 150, SWP_NOZORDER);
            SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS, 0, 99, 10, 0, 0};
            SetScrollInfo(bars, SB_VERT, &si, TRUE);
            made.set_value(bars);
            MSG msg;
            while (GetMessageW(&msg, nullptr, 0, 0) > 0)
                DispatchMessageW(&msg);
            DestroyWindow(parent);
        });
        m_bars = made.get_future().get();
    }
    size_t Count(WORD code) {
        std::lock_guard guard(m_lock);
        return static_cast<size_t>(std::count(m_codes.begin(), m_codes.end(), code));
    }
    bool CountBecomes(WORD code, size_t n) {
        return uitest::Eventually([&] { return Count(code) == n; }, std::chrono::seconds(20));
    }
    // The window's thread has handled what was posted to it before.
    void Settle() { SendMessageW(m_bars, WM_NULL, 0, 0); }

    uitest::Handler m_plain;
    uitest::Handler m_handler = [this](HWND h, UINT msg, WPARAM wParam, LPARAM lParam) -> LRESULT {
        if (msg == WM_VSCROLL) {
            {
                std::lock_guard guard(m_lock);
                m_codes.push_back(LOWORD(wParam));
            }
            const int pos = GetScrollPos(h, SB_VERT);
            const int step = LOWORD(wParam) == SB_PAGEDOWN ? 10 : LOWORD(wParam) == SB_LINEDOWN ? 1 : 0;
            SetScrollPos(h, SB_VERT, pos + step, TRUE);
        }
        return DefWindowProcW(h, msg, wParam, lParam);
    };
    std::mutex m_lock;
    std::vector<WORD> m_codes;
    std::thread m_thread;
    DWORD m_threadId = 0;
    HWND m_bars = nullptr;
};

TEST_F(HeldBarTest, AHeldArrowRepeatsWhileTheMouseStaysOnIt) {
    using platform::clock::Advance;
    Start();
    const POINT arrow{10 + 191, 20 + 125};
    ASSERT_TRUE(platform::ui::PressMouseAt(arrow.x, arrow.y));
    ASSERT_TRUE(CountBecomes(SB_LINEDOWN, 1));
    Advance(platform::ui::kScrollFirstRepeatMs - 1);
    Settle();
    EXPECT_EQ(Count(SB_LINEDOWN), 1u);
    Advance(1);
    ASSERT_TRUE(CountBecomes(SB_LINEDOWN, 2));
    Advance(platform::ui::kScrollRepeatMs);
    ASSERT_TRUE(CountBecomes(SB_LINEDOWN, 3));
    // Off the arrow it waits; back on it, it goes on.
    ASSERT_TRUE(platform::ui::MoveMouse(arrow.x - 100, arrow.y));
    Settle();
    Advance(platform::ui::kScrollRepeatMs);
    Settle();
    EXPECT_EQ(Count(SB_LINEDOWN), 3u);
    ASSERT_TRUE(platform::ui::MoveMouse(arrow.x, arrow.y));
    Settle();
    Advance(platform::ui::kScrollRepeatMs);
    ASSERT_TRUE(CountBecomes(SB_LINEDOWN, 4));
    ASSERT_TRUE(platform::ui::ReleaseMouseAt(arrow.x, arrow.y));
    ASSERT_TRUE(CountBecomes(SB_ENDSCROLL, 1));
    EXPECT_EQ(GetScrollPos(m_bars, SB_VERT), 4);
}

TEST_F(HeldBarTest, AHeldTrackPagesUntilTheThumbReachesTheMouse) {
    using platform::clock::Advance;
    Start();
    // The thumb starts at y 17-25 and moves 10 pixels a page: pressed at y 70, the track pages at the positions 0,
    // 10, 20, 30 and 40; at 50 the thumb (y 67-75) is under the mouse.
    const POINT track{10 + 191, 20 + 70};
    ASSERT_TRUE(platform::ui::PressMouseAt(track.x, track.y));
    ASSERT_TRUE(CountBecomes(SB_PAGEDOWN, 1));
    Advance(platform::ui::kScrollFirstRepeatMs);
    ASSERT_TRUE(CountBecomes(SB_PAGEDOWN, 2));
    for (size_t n = 3; n <= 5; ++n) {
        Advance(platform::ui::kScrollRepeatMs);
        ASSERT_TRUE(CountBecomes(SB_PAGEDOWN, n));
    }
    for (int i = 0; i < 3; ++i) {
        Advance(platform::ui::kScrollRepeatMs);
        Settle();
    }
    EXPECT_EQ(Count(SB_PAGEDOWN), 5u);
    EXPECT_EQ(GetScrollPos(m_bars, SB_VERT), 50);
    ASSERT_TRUE(platform::ui::ReleaseMouseAt(track.x, track.y));
    ASSERT_TRUE(CountBecomes(SB_ENDSCROLL, 1));
}

TEST_F(ScrollBarTest, TheWheelScrollsTheSetLinesANotchAndKeepsFineTurns) {
    UINT lines = 0;
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &lines, 0));
    EXPECT_EQ(lines, 3u);
    struct Case {
        std::vector<SHORT> deltas;
        std::vector<int> rows;
    };
    const Case cases[] = {
        {{-WHEEL_DELTA}, {3}},                  // a notch towards the user: three rows on
        {{WHEEL_DELTA, WHEEL_DELTA}, {-3, -3}}, // away from the user: back
        {{-40, -40, -40}, {1, 1, 1}},           // a fine wheel: a row a third of a notch
        {{-30, -30, -30, -30}, {0, 1, 1, 1}},   // what falls short of a row waits for the next turn
    };
    for (const Case& c : cases) {
        int remainder = 0;
        std::vector<int> rows;
        for (SHORT delta : c.deltas)
            rows.push_back(platform::ui::WheelRows(MAKEWPARAM(0, static_cast<WORD>(delta)), 20, remainder));
        EXPECT_EQ(rows, c.rows);
    }
}

} // namespace
