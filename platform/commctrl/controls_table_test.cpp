// The smaller common controls (progress bar, trackbar, tab control, tooltip) and image lists.
#include "platform/base/clock.h"
#include "platform/commctrl/imagelist.h"
#include "platform/commctrl/listview.h"
#include "platform/gdi/wingdi.h"
#include "platform/ui/paint.h"
#include "platform/ui/scrollbar.h"
#include "platform/ui/timer.h"
#include "platform/ui/ui_test_support.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

using uitest::UiTest;

// One message to a control: what it answers and the position afterwards.
struct Step {
    // Label shown through SCOPED_TRACE when a step fails.
    const char* what;
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
    // Expected return value of the message. The field after it is the position that `getPos` must
    // report afterwards.
    LRESULT result;
    int pos;
};

// Each test gets a parent that logs what its control tells it: notification codes, scroll codes
// with their positions, and WM_COMMAND codes. Tests then compare these logs with what they expect.
class ControlsTest : public UiTest {
protected:
    void SetUp() override {
        InitCommonControls();
        m_handler = [this](HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) -> LRESULT {
            // The code is logged before `onNotify` runs, so a callback sees its own notification
            // already counted in `codes`.
            if (msg == WM_NOTIFY) {
                auto* hdr = reinterpret_cast<NMHDR*>(lParam);
                codes.push_back(hdr->code);
                return onNotify ? onNotify(hdr) : 0;
            }
            // The low word is the scroll code and the high word a signed 16-bit position. Any
            // scroll message must come from the current control.
            if (msg == WM_HSCROLL || msg == WM_VSCROLL) {
                scrolls.push_back(LOWORD(wParam));
                positions.push_back(static_cast<SHORT>(HIWORD(wParam)));
                EXPECT_EQ(reinterpret_cast<HWND>(lParam), m_control);
                return 0;
            }
            // Only commands from the control under test are logged. Other windows, such as an edit
            // buddy, get default handling.
            if (msg == WM_COMMAND && reinterpret_cast<HWND>(lParam) == m_control) {
                commands.push_back(HIWORD(wParam));
                return 0;
            }
            return DefWindowProcW(hwnd, msg, wParam, lParam);
        };
        m_parent = uitest::MakeWindow(&m_handler);
    }
    void TearDown() override { DestroyWindow(m_parent); }

    // Each call makes a new child with id 12 and makes it the current control. Later scroll and
    // command checks compare against this newest one.
    HWND Make(LPCWSTR cls, DWORD style = 0, int width = 200, int height = 30) {
        m_control = CreateWindowExW(0, cls, u"", WS_CHILD | WS_VISIBLE | style, 0, 0, width, height, m_parent,
                                    reinterpret_cast<HMENU>(12), nullptr, nullptr);
        EXPECT_TRUE(m_control);
        return m_control;
    }
    // Sends each step's message and compares its answer. It then asks for the position with
    // `getPos`, so every step also checks the state it leaves behind.
    void Run(const std::vector<Step>& steps, UINT getPos) {
        for (const Step& s : steps) {
            SCOPED_TRACE(s.what);
            EXPECT_EQ(SendMessageW(m_control, s.msg, s.wParam, s.lParam), s.result);
            EXPECT_EQ(SendMessageW(m_control, getPos, 0, 0), s.pos);
        }
    }

    std::vector<UINT> codes;
    std::vector<WORD> scrolls;
    std::vector<int> positions;
    std::vector<WORD> commands;
    std::function<LRESULT(NMHDR*)> onNotify;
    uitest::Handler m_handler;
    HWND m_parent = nullptr;
    HWND m_control = nullptr;
};

// Traced values: 150 in 0..100 ends at 100. Setting 10..20 answers the old range packed
// low-then-high and clamps 100 to 20. A delta of −100 from 50 stops at 0. Steps of 400 give 400
// and 800; the next would be 1200, past the end of 1000, and the expected 200 is 1200 less 1000.
TEST_F(ControlsTest, ProgressBarKeepsItsPositionInsideTheRange) {
    Make(PROGRESS_CLASSW);
    Run(
        {
            {"default range 0..100", PBM_SETPOS, 50, 0, 0, 50},
            {"beyond the range", PBM_SETPOS, 150, 0, 50, 100},
            {"set range answers the old one", PBM_SETRANGE, 0, MAKELPARAM(10, 20), MAKELONG(0, 100), 20},
            {"32-bit range", PBM_SETRANGE32, 0, 1000, MAKELONG(10, 20), 20},
            {"delta", PBM_DELTAPOS, 30, 0, 20, 50},
            {"negative delta stops at the low end", PBM_DELTAPOS, static_cast<WPARAM>(-100), 0, 50, 0},
            {"step size", PBM_SETSTEP, 400, 0, 10, 0},
            {"step", PBM_STEPIT, 0, 0, 0, 400},
            {"step", PBM_STEPIT, 0, 0, 400, 800},
            {"a step past the end starts over", PBM_STEPIT, 0, 0, 800, 200},
            {"high end of the range", PBM_GETRANGE, FALSE, 0, 1000, 200},
            {"low end of the range", PBM_GETRANGE, TRUE, 0, 0, 200},
        },
        PBM_GETPOS);
    // With a PBRANGE pointer the control also fills the structure, besides answering the end that
    // wParam asks for.
    PBRANGE range{};
    SendMessageW(m_control, PBM_GETRANGE, TRUE, reinterpret_cast<LPARAM>(&range));
    EXPECT_EQ(range.iHigh, 1000);
}

// Traced values: range 0..200, position 150, then 500 clamped to 200. A new maximum of 100 pulls
// the position down to 100. The old page size 40 and line size 1 are returned as they change to 25
// and 5.
TEST_F(ControlsTest, TrackbarMovesByKeysAndClicksAndTellsTheParent) {
    Make(TRACKBAR_CLASSW, TBS_NOTICKS | TBS_BOTH, 216, 30);
    Run(
        {
            {"range", TBM_SETRANGE, TRUE, MAKELPARAM(0, 200), 0, 0},
            {"position", TBM_SETPOS, TRUE, 150, 0, 150},
            {"clamped", TBM_SETPOS, TRUE, 500, 0, 200},
            {"new maximum clamps", TBM_SETRANGEMAX, TRUE, 100, 0, 100},
            {"page size answers the old one", TBM_SETPAGESIZE, 0, 25, 40, 100},
            {"line size", TBM_SETLINESIZE, 0, 5, 1, 100},
            {"ticks", TBM_GETNUMTICS, 0, 0, 0, 100},
        },
        TBM_GETPOS);
    EXPECT_EQ(SendMessageW(m_control, TBM_GETRANGEMAX, 0, 0), 100);
    // A tick at 30 lies inside 0..100 and is accepted, while 300 is refused. Tick 0 then reads
    // back as 30.
    EXPECT_TRUE(SendMessageW(m_control, TBM_SETTIC, 0, 30));
    EXPECT_FALSE(SendMessageW(m_control, TBM_SETTIC, 0, 300));
    EXPECT_EQ(SendMessageW(m_control, TBM_GETTIC, 0, 0), 30);

    // Keys: each moves and sends its scroll code; releasing the key ends the track. Setting the position by
    // message sends nothing.
    SendMessageW(m_control, WM_KEYDOWN, VK_LEFT, 0);
    // Starting from 100: Left moves one line to 95 and Page Up one page to 70. Home goes to 0.
    // Only the key release adds TB_ENDTRACK.
    SendMessageW(m_control, WM_KEYUP, VK_LEFT, 0);
    SendMessageW(m_control, WM_KEYDOWN, VK_PRIOR, 0);
    SendMessageW(m_control, WM_KEYDOWN, VK_HOME, 0);
    EXPECT_EQ(scrolls, (std::vector<WORD>{TB_LINEUP, TB_ENDTRACK, TB_PAGEUP, TB_TOP}));
    EXPECT_EQ(SendMessageW(m_control, TBM_GETPOS, 0, 0), 0);

    // A click beside the thumb pages towards it; dragging the thumb tracks and ends with its position.
    scrolls.clear();
    RECT channel{};
    SendMessageW(m_control, TBM_GETCHANNELRECT, 0, reinterpret_cast<LPARAM>(&channel));
    // With the thumb at 0, a click at the far end of the channel lies beside it. The thumb moves
    // one page, 25, toward the click.
    SendMessageW(m_control, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(channel.right - 1, 15));
    SendMessageW(m_control, WM_LBUTTONUP, 0, MAKELPARAM(channel.right - 1, 15));
    EXPECT_EQ(SendMessageW(m_control, TBM_GETPOS, 0, 0), 25);
    RECT thumb{};
    SendMessageW(m_control, TBM_GETTHUMBRECT, 0, reinterpret_cast<LPARAM>(&thumb));
    // Pressing at the thumb's centre starts a drag rather than a page step.
    const int cx = (thumb.left + thumb.right) / 2, cy = (thumb.top + thumb.bottom) / 2;
    SendMessageW(m_control, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(cx, cy));
    // Dragging to the middle of the channel gives 50 in the range 0..100. The release then reports
    // TB_THUMBPOSITION and TB_ENDTRACK.
    SendMessageW(m_control, WM_MOUSEMOVE, MK_LBUTTON,
                 MAKELPARAM(channel.left + (channel.right - channel.left) / 2, cy));
    SendMessageW(m_control, WM_LBUTTONUP, 0, MAKELPARAM(channel.left + (channel.right - channel.left) / 2, cy));
    EXPECT_EQ(SendMessageW(m_control, TBM_GETPOS, 0, 0), 50);
    EXPECT_EQ(scrolls, (std::vector<WORD>{TB_PAGEDOWN, TB_ENDTRACK, TB_THUMBTRACK, TB_THUMBPOSITION, TB_ENDTRACK}));
}

// Dispatches everything queued until the queue is empty, so work the controls queued for the
// advanced manual clock runs before the next check.
void PumpMessages() {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&m);
}

TEST_F(ControlsTest, UpDownStepsItsBuddyAcceleratesWhileHeldAndLetsTheParentRefuse) {
    // The manual clock starts 1000 s after the epoch. From here on, time moves only through
    // Advance, in milliseconds.
    platform::clock::UseManualClock(platform::clock::kUnixEpoch + 1000 * platform::clock::kTicksPerSecond);
    HWND edit =
        CreateWindowExW(0, u"EDIT", u"", WS_CHILD | WS_VISIBLE, 10, 10, 100, 20, m_parent, nullptr, nullptr, nullptr);
    // With UDS_ALIGNRIGHT the 16-pixel control moves onto the buddy's right side. The 100-pixel
    // edit shrinks to 84 (100 − 16), and the up-down takes the buddy's height of 20.
    Make(UPDOWN_CLASSW, UDS_SETBUDDYINT | UDS_ALIGNRIGHT | UDS_ARROWKEYS, 16, 30);
    EXPECT_EQ(SendMessageW(m_control, UDM_GETRANGE, 0, 0), MAKELONG(0, 100));
    // UDM_SETBUDDY answers the previous buddy, and there was none.
    EXPECT_EQ(SendMessageW(m_control, UDM_SETBUDDY, reinterpret_cast<WPARAM>(edit), 0), 0);
    RECT rb{}, ru{};
    GetWindowRect(edit, &rb);
    GetWindowRect(m_control, &ru);
    EXPECT_EQ(rb.right - rb.left, 84);
    EXPECT_EQ(ru.left, rb.right);
    EXPECT_EQ(ru.bottom - ru.top, 20);

    // Positions stay in the range and show in the buddy, grouped by thousands.
    SendMessageW(m_control, UDM_SETRANGE32, 8, 100000);
    // 250000 is clamped to the upper end 100000, and the answer is the old position 0. The buddy
    // text uses a thousands separator because UDS_NOTHOUSANDS is not set.
    EXPECT_EQ(SendMessageW(m_control, UDM_SETPOS32, 0, 250000), 0); // the old position
    auto text = [&] {
        WCHAR buffer[32] = {};
        GetWindowTextW(edit, buffer, 32);
        return std::u16string(buffer);
    };
    EXPECT_EQ(text(), u"100,000");
    // The position is read back from the buddy; a text that is no number in the range is an error.
    BOOL error = FALSE;
    SetWindowTextW(edit, u"1,234");
    // The buddy's text is parsed with its separator, and the error flag is cleared.
    EXPECT_EQ(SendMessageW(m_control, UDM_GETPOS32, 0, reinterpret_cast<LPARAM>(&error)), 1234);
    EXPECT_FALSE(error);
    // Each text fails for its own reason: a non-digit, an empty text, 7 below the lower end 8, and
    // 999999 above 100000. Each time the last good position 1234 is answered and the flag is set.
    for (const char16_t* bad : {u"12a", u"", u"7", u"999999"}) {
        SetWindowTextW(edit, bad);
        EXPECT_EQ(SendMessageW(m_control, UDM_GETPOS32, 0, reinterpret_cast<LPARAM>(&error)), 1234);
        EXPECT_TRUE(error);
    }
    // The buddy is reset to 1234, so the held-arrow sequence below starts from a known value.
    SetWindowTextW(edit, u"1234");

    // Holding the up arrow: one step at once, repeats after 500 ms and every 100 ms, faster after 2 and 3 s.
    UDACCEL accels[] = {{2, 10}, {3, 100}};
    EXPECT_TRUE(SendMessageW(m_control, UDM_SETACCEL, 2, reinterpret_cast<LPARAM>(accels)));
    UDACCEL back[4] = {};
    // Only the two stored entries are copied and counted, although the buffer has room for four.
    EXPECT_EQ(SendMessageW(m_control, UDM_GETACCEL, 4, reinterpret_cast<LPARAM>(back)), 2);
    EXPECT_EQ(back[1].nInc, 100u);
    // (5, 2) lies in the upper half of the 16 × 20 control, the up arrow. The press steps once at
    // once, from 1234 to 1235.
    SendMessageW(m_control, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 2));
    EXPECT_EQ(text(), u"1,235");
    // The first repeat comes 500 ms after the press.
    platform::clock::Advance(500);
    PumpMessages();
    EXPECT_EQ(SendMessageW(m_control, UDM_GETPOS32, 0, 0), 1236);
    // Fifteen ticks of 100 ms take the hold from 0.5 s to 2.0 s. The first 14 add 1 each and the
    // tick at 2.0 s adds 10, which gives 1236 + 14 + 10 = 1260.
    for (int i = 0; i < 15; ++i) { // to 2.0 s
        platform::clock::Advance(100);
        PumpMessages();
    }
    EXPECT_EQ(SendMessageW(m_control, UDM_GETPOS32, 0, 0), 1236 + 14 + 10);
    // Advancing by a whole second gives one tick, not ten. At 3.0 s it adds 100, so 1260 becomes
    // 1360.
    platform::clock::Advance(1000); // one tick at 3.0 s
    PumpMessages();
    EXPECT_EQ(SendMessageW(m_control, UDM_GETPOS32, 0, 0), 1360);
    SendMessageW(m_control, WM_LBUTTONUP, 0, MAKELPARAM(5, 2));
    // The release ends with SB_ENDSCROLL. The 18 steps are 1 at the press, 1 at 500 ms, 15 in the
    // loop and 1 at 3 s, each reported as SB_THUMBPOSITION.
    EXPECT_EQ(scrolls.back(), SB_ENDSCROLL);
    EXPECT_EQ(positions[0], 1235);
    EXPECT_EQ(std::count(scrolls.begin(), scrolls.end(), SB_THUMBPOSITION), 18);
    // After the release, time passing adds no more steps.
    platform::clock::Advance(1000);
    PumpMessages();
    EXPECT_EQ(SendMessageW(m_control, UDM_GETPOS32, 0, 0), 1360);

    // The parent may refuse a step; Down in the buddy steps down; the lower end stops the position.
    onNotify = [](NMHDR* h) -> LRESULT { return h->code == UDN_DELTAPOS; };
    SendMessageW(m_control, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 18));
    SendMessageW(m_control, WM_LBUTTONUP, 0, MAKELPARAM(5, 18));
    EXPECT_EQ(SendMessageW(m_control, UDM_GETPOS32, 0, 0), 1360);
    onNotify = nullptr;
    // With UDS_ARROWKEYS, the Down key sent to the buddy steps the position down, from 1360 to
    // 1359.
    SendMessageW(edit, WM_KEYDOWN, VK_DOWN, 0);
    EXPECT_EQ(text(), u"1,359");
    SendMessageW(m_control, UDM_SETPOS32, 0, 8);
    SendMessageW(edit, WM_KEYDOWN, VK_DOWN, 0);
    EXPECT_EQ(SendMessageW(m_control, UDM_GETPOS32, 0, 0), 8);
    // The real clock is restored before the test ends.
    platform::clock::UseRealClock();
}

TEST_F(ControlsTest, UpDownWithAReversedRangeOrWrapping) {
    Make(UPDOWN_CLASSW, UDS_WRAP, 16, 30);
    // UDM_SETRANGE packs the upper end in the low word and the lower end in the high word. The up
    // arrow therefore moves toward 0: 5 becomes 4.
    SendMessageW(m_control, UDM_SETRANGE, 0, MAKELPARAM(0, 10)); // upper 0, lower 10: up counts down
    SendMessageW(m_control, UDM_SETPOS, 0, MAKELPARAM(5, 0));
    SendMessageW(m_control, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 2));
    SendMessageW(m_control, WM_LBUTTONUP, 0, MAKELPARAM(5, 2));
    EXPECT_EQ(LOWORD(SendMessageW(m_control, UDM_GETPOS, 0, 0)), 4);
    SendMessageW(m_control, UDM_SETPOS, 0, MAKELPARAM(0, 0));
    SendMessageW(m_control, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 2));
    SendMessageW(m_control, WM_LBUTTONUP, 0, MAKELPARAM(5, 2));
    // Going up from the upper end 0, UDS_WRAP carries the position round to the lower end 10.
    EXPECT_EQ(LOWORD(SendMessageW(m_control, UDM_GETPOS, 0, 0)), 10); // wrapped
    // Base 7 is refused with 0. Setting base 16 answers the previous base 10.
    EXPECT_EQ(SendMessageW(m_control, UDM_SETBASE, 7, 0), 0);
    EXPECT_EQ(SendMessageW(m_control, UDM_SETBASE, 16, 0), 10);
}

// An AVI clip of 4 x 2 pixels: frames of 8 bits per pixel (uncompressed or RLE8) or 24 bits per pixel.
std::string Le32(uint32_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
}
// A RIFF chunk is its tag, the data length and the data. An odd length gets one zero pad byte that
// the length does not count: 3 data bytes give 4 + 4 + 3 + 1 = 12 bytes.
std::string Chunk(const std::string& tag, const std::string& data) {
    return tag + Le32(static_cast<uint32_t>(data.size())) + data + (data.size() % 2 ? std::string(1, '\0') : "");
}
// Builds a RIFF "AVI " file with a header list (main header, one stream list with a video stream
// header and format) and a "movi" list with one chunk per frame. This lets the tests write clips,
// and damaged variants of them, byte by byte.
std::string Avi(int bits, uint32_t compression, const std::vector<std::string>& frames, uint32_t usPerFrame = 50000) {
    // The 56-byte main header holds microseconds per frame, three zero fields, the frame count,
    // three more zero fields, width 4, height 2, and 16 reserved bytes.
    std::string avih = Le32(usPerFrame) + std::string(12, '\0') + Le32(static_cast<uint32_t>(frames.size())) +
                       std::string(12, '\0') + Le32(4) + Le32(2) + std::string(16, '\0');
    // The stream header has type "vids" and handler "DIB ", with the other 48 bytes zero.
    std::string strh = "vidsDIB " + std::string(48, '\0');
    // The 40-byte BITMAPINFOHEADER holds its size 40, width 4, height 2 (positive, so rows run
    // bottom-up), one plane, the bit count, the compression, and 20 zero bytes.
    std::string strf = Le32(40) + Le32(4) + Le32(2) + std::string{1, 0, static_cast<char>(bits), 0} +
                       Le32(compression) + std::string(20, '\0');
    if (bits == 8) // palette: 0 black, 1 red, 2 green, 3 blue
        strf += std::string("\0\0\0\0\0\0\xff\0\0\xff\0\0\xff\0\0\0", 16);
    const std::string hdrl =
        Chunk("LIST", "hdrl" + Chunk("avih", avih) + Chunk("LIST", "strl" + Chunk("strh", strh) + Chunk("strf", strf)));
    std::string movi = "movi";
    for (const std::string& f : frames)
        movi += Chunk(compression ? "00dc" : "00db", f);
    const std::string body = "AVI " + hdrl + Chunk("LIST", movi);
    // The RIFF length counts everything after itself, from the "AVI " form type onward.
    return "RIFF" + Le32(static_cast<uint32_t>(body.size())) + body;
}

TEST_F(ControlsTest, AnimationPlaysAClipFrameByFrameAndTellsTheParent) {
    platform::clock::UseManualClock(platform::clock::kUnixEpoch + 1000 * platform::clock::kTicksPerSecond);
    testsupport::ScratchDrive drive(m_machine);
    // Three frames, bottom row first: the top-left pixel is red, green, then blue.
    auto frame8 = [](char top) { return std::string{0, 0, 0, 0} + std::string{top, 0, 0, 0}; };
    drive.Write("clip.avi", Avi(8, 0, {frame8(1), frame8(2), frame8(3)}));
    Make(ANIMATE_CLASSW, 0, 100, 100);
    // Playing fails before any clip is open. The repeat count −1 means for ever, and the span 0 to
    // −1 means from frame 0 to the last.
    EXPECT_FALSE(SendMessageW(m_control, ACM_PLAY, static_cast<WPARAM>(-1), MAKELPARAM(0, -1)));
    ASSERT_TRUE(SendMessageW(m_control, ACM_OPENW, 0, reinterpret_cast<LPARAM>(drive.Path("clip.avi").c_str())));
    RECT rc{};
    GetClientRect(m_control, &rc);
    // Opening the clip resizes the control's client area to the frame's 4 × 2.
    EXPECT_EQ(rc.right, 4); // the control takes the frame's size
    EXPECT_EQ(rc.bottom, 2);

    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateBitmap(4, 2, 1, 32, nullptr);
    HGDIOBJ old = SelectObject(dc, bitmap);
    auto topLeft = [&] {
        SendMessageW(m_control, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), 0);
        return GetPixel(dc, 0, 0);
    };
    // Right after opening, frame 0 is shown.
    EXPECT_EQ(topLeft(), RGB(255, 0, 0));

    // Played twice from frame 1 to the end, 50 ms a frame.
    EXPECT_TRUE(SendMessageW(m_control, ACM_PLAY, 2, MAKELPARAM(1, -1)));
    EXPECT_TRUE(SendMessageW(m_control, ACM_ISPLAYING, 0, 0));
    EXPECT_EQ(commands, std::vector<WORD>{ACN_START});
    std::vector<COLORREF> seen{topLeft()};
    for (int i = 0; i < 4; ++i) {
        platform::clock::Advance(50);
        PumpMessages();
        seen.push_back(topLeft());
    }
    EXPECT_EQ(seen,
              (std::vector<COLORREF>{RGB(0, 255, 0), RGB(0, 0, 255), RGB(0, 255, 0), RGB(0, 0, 255), RGB(0, 0, 255)}));
    EXPECT_FALSE(SendMessageW(m_control, ACM_ISPLAYING, 0, 0));
    EXPECT_EQ(commands, (std::vector<WORD>{ACN_START, ACN_STOP}));

    // Playing for ever until stopped; a span of one frame only shows it.
    EXPECT_TRUE(SendMessageW(m_control, ACM_PLAY, static_cast<WPARAM>(-1), MAKELPARAM(0, -1)));
    platform::clock::Advance(1000);
    PumpMessages();
    EXPECT_TRUE(SendMessageW(m_control, ACM_ISPLAYING, 0, 0));
    EXPECT_TRUE(SendMessageW(m_control, ACM_STOP, 0, 0));
    // A span of one frame (0 to 0) shows frame 0 without playing. Frame 3 does not exist in a
    // three-frame clip, so that play fails.
    EXPECT_TRUE(SendMessageW(m_control, ACM_PLAY, 1, MAKELPARAM(0, 0)));
    EXPECT_FALSE(SendMessageW(m_control, ACM_ISPLAYING, 0, 0));
    EXPECT_EQ(topLeft(), RGB(255, 0, 0));
    EXPECT_FALSE(SendMessageW(m_control, ACM_PLAY, 1, MAKELPARAM(3, 3)));

    // RLE8 frames, the second a delta that changes one pixel; 24-bit frames.
    const std::string rle1("\x04\x00\x00\x00\x04\x02\x00\x01", 8); // bottom row 0, top row 2 (green)
    const std::string rle2("\x00\x02\x03\x01\x01\x03\x00\x01", 8); // move to (3, 1), one blue pixel, end
    drive.Write("rle.avi", Avi(8, 1, {rle1, rle2}));
    ASSERT_TRUE(SendMessageW(m_control, ACM_OPENW, 0, reinterpret_cast<LPARAM>(drive.Path("rle.avi").c_str())));
    // Only frame 1 is played. Its delta is drawn over frame 0, so frame 0's green stays top-left
    // and the delta's blue pixel is added.
    SendMessageW(m_control, ACM_PLAY, 1, MAKELPARAM(1, 1));
    SendMessageW(m_control, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), 0);
    EXPECT_EQ(GetPixel(dc, 0, 0), RGB(0, 255, 0));
    EXPECT_EQ(GetPixel(dc, 3, 0), RGB(0, 0, 255));
    // At 24 bits a 4-pixel row is 12 bytes. The bottom row is zeros, and the top row's first pixel
    // holds bytes 0x10, 0x20, 0x30 in blue-green-red order, hence RGB(0x30, 0x20, 0x10).
    std::string rgb(12, '\0');
    rgb += std::string("\x10\x20\x30", 3) + std::string(9, '\0');
    drive.Write("rgb.avi", Avi(24, 0, {rgb}));
    ASSERT_TRUE(SendMessageW(m_control, ACM_OPENW, 0, reinterpret_cast<LPARAM>(drive.Path("rgb.avi").c_str())));
    EXPECT_EQ(topLeft(), RGB(0x30, 0x20, 0x10));

    // Clips that are damaged or of a kind the control does not play do not open, and leave it empty.
    const std::string good = Avi(8, 0, {frame8(1)});
    std::string oversized = good;
    // The first frame chunk's length is replaced with a size far beyond the file's end.
    oversized.replace(oversized.find("00db") + 4, 4, Le32(0x7fffffff));
    const std::vector<std::pair<const char*, std::string>> bad = {
        {"cut short", good.substr(0, good.size() - 5)},
        {"a chunk longer than the file", oversized},
        {"16 bits per pixel", Avi(16, 0, {std::string(16, '\0')})},
        {"another compression", Avi(8, 0x47504a4d, {frame8(1)})},
        {"a frame too short", Avi(8, 0, {std::string(3, '\0')})},
        {"no frames", Avi(8, 0, {})},
        {"not RIFF", "RIFX" + good.substr(4)},
    };
    // Each failed open also leaves the control without a clip, so a later play fails too.
    for (const auto& [what, bytes] : bad) {
        SCOPED_TRACE(what);
        drive.Write("bad.avi", bytes);
        EXPECT_FALSE(SendMessageW(m_control, ACM_OPENW, 0, reinterpret_cast<LPARAM>(drive.Path("bad.avi").c_str())));
        EXPECT_FALSE(SendMessageW(m_control, ACM_PLAY, 1, MAKELPARAM(0, 0)));
    }
    EXPECT_FALSE(SendMessageW(m_control, ACM_OPENW, 0, reinterpret_cast<LPARAM>(u"T:\\missing.avi")));
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    platform::clock::UseRealClock();
}

TEST_F(ControlsTest, TabControlChangesTabsWithNotificationsOnlyForTheUser) {
    Make(WC_TABCONTROLW, 0, 300, 200);
    // Index 99 lies past the end, so each tab is appended. Its lParam is the label's second
    // character: 'u', 'c', 'y'.
    for (const char16_t* text : {u"Auto", u"Schedule", u"System"}) {
        TCITEMW item{};
        item.mask = TCIF_TEXT | TCIF_PARAM;
        item.pszText = const_cast<LPWSTR>(text);
        item.lParam = text[1];
        SendMessageW(m_control, TCM_INSERTITEMW, 99, reinterpret_cast<LPARAM>(&item));
    }
    EXPECT_EQ(SendMessageW(m_control, TCM_GETITEMCOUNT, 0, 0), 3);
    // The first tab starts selected. Selecting tab 2 answers the old selection 0, and the index 7
    // is refused with −1. Neither message notifies the parent.
    EXPECT_EQ(SendMessageW(m_control, TCM_GETCURSEL, 0, 0), 0);
    EXPECT_EQ(SendMessageW(m_control, TCM_SETCURSEL, 2, 0), 0);
    EXPECT_EQ(SendMessageW(m_control, TCM_SETCURSEL, 7, 0), -1);
    EXPECT_TRUE(codes.empty());

    WCHAR text[16];
    TCITEMW item{};
    item.mask = TCIF_TEXT | TCIF_PARAM;
    item.pszText = text;
    item.cchTextMax = 16;
    ASSERT_TRUE(SendMessageW(m_control, TCM_GETITEMW, 1, reinterpret_cast<LPARAM>(&item)));
    EXPECT_EQ(std::u16string(text), u"Schedule");
    EXPECT_EQ(item.lParam, u'c');

    // Clicking a tab asks first; a refusal keeps the current tab.
    RECT rc{};
    ASSERT_TRUE(SendMessageW(m_control, TCM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&rc)));
    // −2 marks that the callback has not yet seen a TCN_SELCHANGING.
    int during = -2;
    onNotify = [&](NMHDR* h) -> LRESULT {
        if (h->code == TCN_SELCHANGING)
            during = static_cast<int>(SendMessageW(m_control, TCM_GETCURSEL, 0, 0));
        // The answer is TRUE, a refusal, only for a TCN_SELCHANGING while tab 2 is current and
        // fewer than two codes are logged. Because `codes` already holds this notification, the
        // test expects the first click to be refused and the second allowed.
        return h->code == TCN_SELCHANGING && during == 2 && codes.size() < 2;
    };
    SendMessageW(m_control, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(rc.left + 2, rc.top + 2));
    EXPECT_EQ(SendMessageW(m_control, TCM_GETCURSEL, 0, 0), 2);
    SendMessageW(m_control, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(rc.left + 2, rc.top + 2));
    EXPECT_EQ(SendMessageW(m_control, TCM_GETCURSEL, 0, 0), 1);
    // While TCN_SELCHANGING is handled, the old tab 2 is still current.
    EXPECT_EQ(during, 2);
    // Only the change that went through sends TCN_SELCHANGE.
    EXPECT_EQ(std::count(codes.begin(), codes.end(), TCN_SELCHANGE), 1);
    // The Right key moves from tab 1 to tab 2.
    SendMessageW(m_control, WM_KEYDOWN, VK_RIGHT, 0);
    EXPECT_EQ(SendMessageW(m_control, TCM_GETCURSEL, 0, 0), 2);

    // The display area lies under the tabs; deleting the current tab leaves no selection.
    RECT area{0, 0, 300, 200};
    // With FALSE, the whole control rectangle becomes the display area, which starts below the row
    // of tabs.
    SendMessageW(m_control, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&area));
    EXPECT_GT(area.top, rc.bottom - 1);
    // Deleting the current tab leaves no selection. Index 2 is then past the two remaining tabs,
    // so deleting it again fails.
    EXPECT_TRUE(SendMessageW(m_control, TCM_DELETEITEM, 2, 0));
    EXPECT_EQ(SendMessageW(m_control, TCM_GETCURSEL, 0, 0), -1);
    EXPECT_FALSE(SendMessageW(m_control, TCM_DELETEITEM, 2, 0));
}

// Each tab holds its whole label as measured; a row too wide for its control gives up padding before any label is
// cut, and never runs past the control's edge.
TEST_F(ControlsTest, TabsFitTheirLabelsAndTheirControl) {
    const std::u16string labels[] = {u"Auto-Sicherung", u"Geplante Sicherung", u"Sofortsicherung",
                                     u"Sofortwiederherstellung", u"System"};
    // The labels are measured in DEFAULT_GUI_FONT, the font the test compares the tab widths
    // against.
    HDC dc = CreateCompatibleDC(nullptr);
    SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    auto extent = [&](const std::u16string& text) {
        SIZE size{};
        GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
        return static_cast<int>(size.cx);
    };
    // Makes a fresh tab control of the given width, reads each tab's rectangle and destroys the
    // control again.
    auto rects = [&](int width) {
        Make(WC_TABCONTROLW, 0, width, 100);
        for (const auto& label : labels) {
            TCITEMW item{};
            item.mask = TCIF_TEXT;
            item.pszText = const_cast<LPWSTR>(label.c_str());
            SendMessageW(m_control, TCM_INSERTITEMW, 99, reinterpret_cast<LPARAM>(&item));
        }
        std::vector<RECT> out(std::size(labels));
        for (size_t i = 0; i < out.size(); ++i)
            SendMessageW(m_control, TCM_GETITEMRECT, i, reinterpret_cast<LPARAM>(&out[i]));
        DestroyWindow(m_control);
        return out;
    };
    // With 1000 pixels there is room for all, and each tab is at least its label's width plus 8.
    const std::vector<RECT> roomy = rects(1000);
    int labelsWidth = 0;
    for (size_t i = 0; i < roomy.size(); ++i) {
        EXPECT_GE(roomy[i].right - roomy[i].left, extent(labels[i]) + 8) << i;
        labelsWidth += extent(labels[i]);
    }
    // The natural width is where the last tab ends in the roomy row, plus 2.
    const int natural = static_cast<int>(roomy.back().right) + 2;
    // Three widths are tried: 10 pixels under the natural width, the labels plus 30 per tab, and
    // half the labels' total, where not even the labels fit.
    for (int width : {natural - 10, labelsWidth + 30 * static_cast<int>(std::size(labels)), labelsWidth / 2}) {
        const std::vector<RECT> row = rects(width);
        // In every case the last tab ends inside the control and the tabs touch with no gaps.
        EXPECT_LE(row.back().right, width) << "the last tab ends inside the control " << width;
        for (size_t i = 1; i < row.size(); ++i)
            EXPECT_EQ(row[i].left, row[i - 1].right);
        // Only when the width exceeds the labels plus 10 per tab must every label still fit whole
        // with at least 4 pixels to spare. The half-width case is left out of this check.
        if (width > labelsWidth + 10 * static_cast<int>(std::size(labels))) {
            for (size_t i = 0; i < row.size(); ++i)
                EXPECT_GE(row[i].right - row[i].left, extent(labels[i]) + 4) << width << " " << i;
        }
    }
    DeleteDC(dc);
}

TEST_F(ControlsTest, TooltipShowsTheToolUnderTheMouseAfterTheDelay) {
    platform::clock::UseManualClock(platform::clock::kUnixEpoch + 1000 * platform::clock::kTicksPerSecond);
    // A child of the parent, with id 3 and the same logging handler, serves as the tool's window.
    HWND button = uitest::MakeWindow(&m_handler, WS_CHILD | WS_VISIBLE, m_parent, 3);
    HWND tip = CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_BALLOON, 0, 0, 0, 0, button,
                               nullptr, nullptr, nullptr);
    ASSERT_TRUE(tip);
    TOOLINFOW ti{};
    ti.cbSize = sizeof ti;
    ti.hwnd = button;
    ti.uId = 1;
    // The tool covers 100 × 50 pixels in the button's client coordinates.
    ti.rect = RECT{0, 0, 100, 50};
    ti.lpszText = const_cast<LPWSTR>(u"Backs up now");
    ASSERT_TRUE(SendMessageW(tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti)));
    EXPECT_EQ(SendMessageW(tip, TTM_GETTOOLCOUNT, 0, 0), 1);
    // The first call answers the old maximum width −1, and the width then reads back as 400.
    EXPECT_EQ(SendMessageW(tip, TTM_SETMAXTIPWIDTH, 0, 400), -1);
    EXPECT_EQ(SendMessageW(tip, TTM_GETMAXTIPWIDTH, 0, 0), 400);
    // A structure size of 8 is too small, so the tool is refused.
    ti.cbSize = 8;
    EXPECT_FALSE(SendMessageW(tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti)));
    ti.cbSize = sizeof ti;

    // Hands the tooltip a mouse move over the button at (x, y), as if relayed from the button's
    // own messages.
    auto relay = [&](int x, int y) {
        MSG m{button, WM_MOUSEMOVE, 0, MAKELPARAM(x, y), 0, {}};
        SendMessageW(tip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&m));
    };
    auto pump = [] {
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&m);
    };
    // The move alone shows nothing. The tip appears once 500 ms have passed on the manual clock,
    // and TTN_SHOW is sent once.
    relay(10, 10);
    pump();
    EXPECT_FALSE(IsWindowVisible(tip));
    platform::clock::Advance(500);
    pump();
    EXPECT_TRUE(IsWindowVisible(tip));
    WCHAR shown[32] = {};
    GetWindowTextW(tip, shown, 32);
    EXPECT_EQ(std::u16string(shown), u"Backs up now");
    EXPECT_EQ(std::count(codes.begin(), codes.end(), TTN_SHOW), 1);

    ti.lpszText = const_cast<LPWSTR>(u"Another text");
    // Updating the text while the tip is shown changes its window text at once.
    SendMessageW(tip, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&ti));
    GetWindowTextW(tip, shown, 32);
    EXPECT_EQ(std::u16string(shown), u"Another text");

    // Off the tool it hides; an inactive tooltip never shows.
    relay(200, 10);
    EXPECT_FALSE(IsWindowVisible(tip));
    EXPECT_EQ(std::count(codes.begin(), codes.end(), TTN_POP), 1);
    // After deactivation, hovering for a full second shows nothing.
    SendMessageW(tip, TTM_ACTIVATE, FALSE, 0);
    relay(10, 10);
    platform::clock::Advance(1000);
    pump();
    EXPECT_FALSE(IsWindowVisible(tip));
    // The tool is found by its window and id and deleted.
    SendMessageW(tip, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
    EXPECT_EQ(SendMessageW(tip, TTM_GETTOOLCOUNT, 0, 0), 0);
    DestroyWindow(tip);
    platform::clock::UseRealClock();
}

TEST_F(ControlsTest, ImageListsGrowShrinkCopyAndRejectBadCalls) {
    // Images are 16 × 16; the list starts with room for 2 and grows by 4.
    HIMAGELIST list = ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, 2, 4);
    ASSERT_TRUE(list);
    EXPECT_EQ(ImageList_GetImageCount(list), 0);
    platform::ui::ImagePixels red;
    red.width = 20; // wider than the list: cut to 16
    red.height = 16;
    red.argb.assign(20 * 16, 0xFFFF0000u);
    // The first image gets index 0.
    EXPECT_EQ(platform::ui::AddImagePixels(list, red), 0);
    // Raising the count to 3 adds two empty images at indices 1 and 2.
    EXPECT_TRUE(ImageList_SetImageCount(list, 3));
    EXPECT_EQ(ImageList_GetImageCount(list), 3);
    platform::ui::ImagePixels out;
    ASSERT_TRUE(platform::ui::GetImagePixels(list, 0, out));
    EXPECT_EQ(out.width, 16);
    EXPECT_EQ(out.argb[0], 0xFFFF0000u);
    ASSERT_TRUE(platform::ui::GetImagePixels(list, 2, out));
    EXPECT_EQ(out.argb[0], 0u); // new images are empty

    // Image 0 of the same list is copied over image 2.
    EXPECT_TRUE(ImageList_Copy(list, 2, list, 0, 0));
    ASSERT_TRUE(platform::ui::GetImagePixels(list, 2, out));
    EXPECT_EQ(out.argb[5], 0xFFFF0000u);
    // The duplicate stays independent: it still has 3 images after all of the original's images
    // are removed below.
    HIMAGELIST copy = ImageList_Duplicate(list);
    EXPECT_EQ(ImageList_GetImageCount(copy), 3);
    // Removing index 5 fails because it does not exist. The index −1 removes every image.
    EXPECT_TRUE(ImageList_Remove(list, 1));
    EXPECT_EQ(ImageList_GetImageCount(list), 2);
    EXPECT_FALSE(ImageList_Remove(list, 5));
    EXPECT_TRUE(ImageList_Remove(list, -1));
    EXPECT_EQ(ImageList_GetImageCount(list), 0);
    EXPECT_EQ(ImageList_GetImageCount(copy), 3);

    // The first background colour set answers the old value CLR_NONE.
    EXPECT_EQ(ImageList_SetBkColor(list, 0x00FF00), CLR_NONE);
    EXPECT_EQ(ImageList_GetBkColor(list), 0x00FF00u);
    int cx = 0, cy = 0;
    // Changing the image size empties the list.
    EXPECT_TRUE(ImageList_SetIconSize(copy, 32, 24));
    EXPECT_TRUE(ImageList_GetIconSize(copy, &cx, &cy));
    EXPECT_EQ(cx, 32);
    EXPECT_EQ(ImageList_GetImageCount(copy), 0);

    // A width of 0 makes no list.
    EXPECT_FALSE(ImageList_Create(0, 16, ILC_COLOR32, 1, 1));
    EXPECT_TRUE(ImageList_Destroy(list));
    // A destroyed list cannot be destroyed again and reports 0 images.
    EXPECT_FALSE(ImageList_Destroy(list));
    EXPECT_EQ(ImageList_GetImageCount(list), 0);
    // Index 7 lies outside the list, so −1 is answered.
    EXPECT_EQ(ImageList_ReplaceIcon(copy, 7, nullptr), -1);
    ImageList_Destroy(copy);
}

TEST_F(ControlsTest, ImageListsCutBitmapsApplyMasksAndRoundTripIcons) {
    // A strip of two 8 x 4 images: red, then green with a magenta corner.
    std::vector<uint32_t> bits(16 * 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 16; ++x)
            bits[static_cast<size_t>(y * 16 + x)] = x < 8 ? 0xFF0000u : ((x == 15 && y == 0) ? 0xFF00FFu : 0x00FF00u);
    HBITMAP strip = CreateBitmap(16, 4, 1, 32, bits.data());
    ASSERT_TRUE(strip);
    HIMAGELIST list = ImageList_Create(8, 4, ILC_COLOR32 | ILC_MASK, 0, 2);
    // A 16-pixel strip cut into 8-pixel images gives two images, the first at index 0. Magenta
    // becomes the mask.
    EXPECT_EQ(ImageList_AddMasked(list, strip, RGB(255, 0, 255)), 0);
    EXPECT_EQ(ImageList_GetImageCount(list), 2);
    platform::ui::ImagePixels px;
    ASSERT_TRUE(platform::ui::GetImagePixels(list, 0, px));
    EXPECT_EQ(px.argb[0], 0xFFFF0000u);
    ASSERT_TRUE(platform::ui::GetImagePixels(list, 1, px));
    EXPECT_EQ(px.argb[0], 0xFF00FF00u);
    // Index 7 is row 0, column 7, the magenta corner, which now reads as fully transparent 0.
    EXPECT_EQ(px.argb[7], 0u); // the mask colour is transparent

    // An icon taken out of the list and put back keeps its pixels and its transparent corner.
    HICON icon = ImageList_GetIcon(list, 1, ILD_NORMAL);
    ASSERT_TRUE(icon);
    EXPECT_EQ(ImageList_ReplaceIcon(list, -1, icon), 2);
    ASSERT_TRUE(platform::ui::GetImagePixels(list, 2, px));
    EXPECT_EQ(px.argb[0], 0xFF00FF00u);
    EXPECT_EQ(px.argb[7], 0u);
    EXPECT_EQ(ImageList_AddIcon(list, icon), 3);
    DestroyIcon(icon);

    // Drawing leaves transparent pixels alone.
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP canvas = CreateBitmap(8, 4, 1, 32, nullptr);
    HGDIOBJ old = SelectObject(dc, canvas);
    // The canvas is filled blue before drawing. Image 1 covers it with green except at its
    // transparent corner (7, 0), which stays blue.
    RECT all{0, 0, 8, 4};
    HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
    FillRect(dc, &all, blue);
    EXPECT_TRUE(ImageList_Draw(list, 1, dc, 0, 0, ILD_TRANSPARENT));
    EXPECT_EQ(GetPixel(dc, 0, 0), RGB(0, 255, 0));
    EXPECT_EQ(GetPixel(dc, 7, 0), RGB(0, 0, 255));
    SelectObject(dc, old);
    DeleteObject(canvas);
    DeleteObject(blue);
    DeleteDC(dc);
    DeleteObject(strip);
    ImageList_Destroy(list);
}

} // namespace
