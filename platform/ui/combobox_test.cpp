// A drop-down combo box used as a user does: its list drops as a pop-up window that holds the mouse, follows the
// mouse and the keys, and closes on a choice, on Escape and on a press anywhere else, telling the parent as Windows
// does.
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

// A visible pop-up at (100, 100) holding a drop-down list of 40 rows ("Item 00" to "Item 39", then "Zulu") at (20,
// 20), 150 wide; the program made it 200 high, so its list may show the rows of 200 - 21 pixels, or 30.
class ComboTest : public uitest::UiTest {
protected:
    void SetUp() override {
        m_parent = uitest::MakeWindow(&m_handler, WS_POPUP | WS_VISIBLE);
        SetWindowPos(m_parent, nullptr, 100, 100, 400, 300, SWP_NOZORDER);
        m_combo =
            CreateWindowExW(0, WC_COMBOBOXW, u"", WS_CHILD | WS_VISIBLE | WS_VSCROLL | CBS_DROPDOWNLIST, 20, 20, 150,
                            200, m_parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(5)), nullptr, nullptr);
        ASSERT_NE(m_combo, nullptr);
        for (int i = 0; i < 40; ++i) {
            const std::u16string text = u"Item " + std::u16string(1, static_cast<char16_t>(u'0' + i / 10)) +
                                        std::u16string(1, static_cast<char16_t>(u'0' + i % 10));
            SendMessageW(m_combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
        }
        SendMessageW(m_combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"Zulu"));
        SendMessageW(m_combo, CB_SETCURSEL, 2, 0);
    }
    void TearDown() override { DestroyWindow(m_parent); }

    HWND List() const { return FindWindowW(u"ComboLBox", nullptr); }
    RECT Rect(HWND hwnd) const {
        RECT r{};
        GetWindowRect(hwnd, &r);
        return r;
    }
    // Where a row of the dropped list is on the screen.
    POINT Row(int row) const {
        RECT item{};
        SendMessageW(List(), LB_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
        POINT p{(item.left + item.right) / 2, (item.top + item.bottom) / 2};
        ClientToScreen(List(), &p);
        return p;
    }
    void Drop() {
        ASSERT_TRUE(platform::ui::Click(m_combo));
        DrainMessages();
        ASSERT_NE(List(), nullptr);
        notes.clear();
    }
    void Press(POINT at) {
        ASSERT_TRUE(platform::ui::PressMouseAt(at.x, at.y));
        ASSERT_TRUE(platform::ui::ReleaseMouseAt(at.x, at.y));
        DrainMessages();
    }
    void Key(int key, UINT modifiers = 0) {
        ASSERT_TRUE(platform::ui::PressKey(m_combo, key, modifiers));
        DrainMessages();
    }
    int Selection() const { return static_cast<int>(SendMessageW(m_combo, CB_GETCURSEL, 0, 0)); }

    std::vector<WORD> notes;
    int parentClicks = 0;
    uitest::Handler m_handler = [this](HWND h, UINT msg, WPARAM wParam, LPARAM lParam) -> LRESULT {
        if (msg == WM_COMMAND && reinterpret_cast<HWND>(lParam) == m_combo && HIWORD(wParam) != CBN_SETFOCUS &&
            HIWORD(wParam) != CBN_KILLFOCUS)
            notes.push_back(HIWORD(wParam));
        if (msg == WM_LBUTTONDOWN)
            ++parentClicks;
        return DefWindowProcW(h, msg, wParam, lParam);
    };
    HWND m_parent = nullptr;
    HWND m_combo = nullptr;
};

TEST_F(ComboTest, AClickDropsTheListUnderTheControlHoldingTheMouse) {
    ASSERT_TRUE(platform::ui::Click(m_combo));
    DrainMessages();
    EXPECT_EQ(notes, (std::vector<WORD>{CBN_DROPDOWN}));
    HWND list = List();
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(IsWindowVisible(list));
    EXPECT_TRUE(SendMessageW(m_combo, CB_GETDROPPEDSTATE, 0, 0));
    EXPECT_EQ(GetCapture(), list);
    EXPECT_EQ(GetFocus(), m_combo); // the keys stay with the combo box
    const RECT face = Rect(m_combo), dropped = Rect(list);
    EXPECT_EQ(dropped.left, face.left);
    EXPECT_EQ(dropped.right, face.right);
    EXPECT_EQ(dropped.top, face.bottom);
    // 30 of the 41 rows show, the current one highlighted; a bar scrolls the rest.
    EXPECT_EQ(SendMessageW(list, LB_GETCOUNT, 0, 0), 41);
    EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), 2);
    RECT client{};
    GetClientRect(list, &client);
    EXPECT_EQ(client.bottom, 30 * SendMessageW(m_combo, CB_GETITEMHEIGHT, 0, 0));
    EXPECT_TRUE(GetWindowLongW(list, GWL_STYLE) & WS_VSCROLL);
    // The face has no scroll bar of its own: WS_VSCROLL was the list's.
    EXPECT_FALSE(GetWindowLongW(m_combo, GWL_STYLE) & WS_VSCROLL);
    RECT faceClient{};
    GetClientRect(m_combo, &faceClient);
    EXPECT_EQ(faceClient.right, face.right - face.left);
}

TEST_F(ComboTest, TheListClosesOnAChoiceOnEscapeAndOnAPressElsewhere) {
    struct Case {
        const char* what;
        std::function<void()> act;
        std::vector<WORD> notes;
        int selection;
    };
    const Case cases[] = {
        {"a row clicked", [this] { Press(Row(7)); }, {CBN_SELENDOK, CBN_CLOSEUP, CBN_SELCHANGE}, 7},
        {"the current row clicked", [this] { Press(Row(2)); }, {CBN_SELENDOK, CBN_CLOSEUP}, 2},
        {"arrows then Enter",
         [this] {
             Key(VK_DOWN);
             Key(VK_DOWN);
             Key(VK_RETURN);
         },
         {CBN_SELCHANGE, CBN_SELCHANGE, CBN_SELENDOK, CBN_CLOSEUP},
         4},
        {"a first letter then F4",
         [this] {
             ASSERT_TRUE(platform::ui::TypeText(m_combo, u"z"));
             DrainMessages();
             Key(0x73);
         },
         {CBN_SELCHANGE, CBN_SELENDOK, CBN_CLOSEUP},
         40},
        {"arrows then Escape",
         [this] {
             Key(VK_DOWN);
             Key(VK_ESCAPE);
         },
         {CBN_SELCHANGE, CBN_SELENDCANCEL, CBN_CLOSEUP, CBN_SELCHANGE},
         2},
        {"a press on the parent",
         [this] {
             const RECT parent = Rect(m_parent);
             Press(POINT{parent.right - 20, parent.top + 20});
         },
         {CBN_SELENDCANCEL, CBN_CLOSEUP},
         2},
        {"a press on the face again",
         [this] {
             const RECT face = Rect(m_combo);
             Press(POINT{face.left + 10, face.top + 10});
         },
         {CBN_SELENDCANCEL, CBN_CLOSEUP},
         2},
        {"the focus going away",
         [this] {
             SetFocus(m_parent);
             DrainMessages();
         },
         {CBN_SELENDCANCEL, CBN_CLOSEUP},
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SendMessageW(m_combo, CB_SETCURSEL, 2, 0);
        parentClicks = 0;
        Drop();
        c.act();
        EXPECT_EQ(notes, c.notes);
        EXPECT_EQ(Selection(), c.selection);
        EXPECT_EQ(List(), nullptr);
        EXPECT_FALSE(SendMessageW(m_combo, CB_GETDROPPEDSTATE, 0, 0));
        EXPECT_EQ(GetCapture(), nullptr);
        EXPECT_EQ(parentClicks, 0); // the press that closes the list goes no further
    }
}

TEST_F(ComboTest, TheHighlightFollowsTheMouseAndAPressDraggedIntoTheListChooses) {
    // Pressed on the face and let go on a row: the list dropped under the press, and the row is chosen.
    const RECT face = Rect(m_combo);
    ASSERT_TRUE(platform::ui::PressMouseAt(face.left + 10, face.top + 10));
    DrainMessages();
    ASSERT_NE(List(), nullptr);
    // Moving over the rows moves the highlight only.
    ASSERT_TRUE(platform::ui::MoveMouse(Row(5).x, Row(5).y));
    DrainMessages();
    EXPECT_EQ(SendMessageW(List(), LB_GETCURSEL, 0, 0), 5);
    EXPECT_EQ(Selection(), 2);
    EXPECT_EQ(notes, (std::vector<WORD>{CBN_DROPDOWN}));
    const POINT row = Row(9);
    ASSERT_TRUE(platform::ui::MoveMouse(row.x, row.y));
    ASSERT_TRUE(platform::ui::ReleaseMouseAt(row.x, row.y));
    DrainMessages();
    EXPECT_EQ(Selection(), 9);
    EXPECT_EQ(notes, (std::vector<WORD>{CBN_DROPDOWN, CBN_SELENDOK, CBN_CLOSEUP, CBN_SELCHANGE}));
    EXPECT_EQ(List(), nullptr);
}

TEST_F(ComboTest, TheWheelAndTheBarScrollTheDroppedList) {
    Drop();
    HWND list = List();
    RECT box = Rect(list);
    // The wheel over the list, a notch towards the user: three rows on.
    ASSERT_TRUE(platform::ui::TurnWheelAt((box.left + box.right) / 2, (box.top + box.bottom) / 2, -1));
    DrainMessages();
    EXPECT_EQ(SendMessageW(list, LB_GETTOPINDEX, 0, 0), 3);
    // The down arrow of its bar: a row on, and the list stays dropped, holding the mouse.
    ASSERT_TRUE(platform::ui::PressMouseAt(box.right - 8, box.bottom - 6));
    ASSERT_TRUE(platform::ui::ReleaseMouseAt(box.right - 8, box.bottom - 6));
    DrainMessages();
    EXPECT_EQ(SendMessageW(list, LB_GETTOPINDEX, 0, 0), 4);
    EXPECT_EQ(List(), list);
    EXPECT_EQ(GetCapture(), list);
    // The rows under the mouse are the scrolled ones: rows 4 to 33 show.
    Press(Row(33));
    EXPECT_EQ(Selection(), 33);
    EXPECT_EQ(notes, (std::vector<WORD>{CBN_SELENDOK, CBN_CLOSEUP, CBN_SELCHANGE}));
}

TEST_F(ComboTest, WithoutRoomBelowTheListDropsAboveInsideTheWorkArea) {
    RECT area{};
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0));
    // The parent's bottom at the work area's: no room for 30 rows below the face, and more above it.
    SetWindowPos(m_parent, nullptr, area.right - 100, area.bottom - 60, 400, 300, SWP_NOZORDER);
    Drop();
    const RECT face = Rect(m_combo), dropped = Rect(List());
    EXPECT_EQ(dropped.bottom, face.top);
    EXPECT_GE(dropped.top, area.top);
    EXPECT_LE(dropped.right, area.right); // pushed back inside from the right edge
    EXPECT_GE(dropped.left, area.left);
    Key(VK_ESCAPE);
}

TEST_F(ComboTest, WhileTheListIsDroppedEnterAndEscapeAreTheComboBoxsNotTheDialogs) {
    // A dialog asks its control whether it wants a key before the key works the dialog's buttons.
    for (const int key : {VK_RETURN, VK_ESCAPE}) {
        SCOPED_TRACE(key);
        MSG down{m_combo, WM_KEYDOWN, static_cast<WPARAM>(key), 1, 0, {}};
        auto wanted = [&] {
            return (SendMessageW(m_combo, WM_GETDLGCODE, down.wParam, reinterpret_cast<LPARAM>(&down)) &
                    DLGC_WANTMESSAGE) != 0;
        };
        EXPECT_FALSE(wanted());
        Drop();
        EXPECT_TRUE(wanted());
        Key(key);
        EXPECT_EQ(List(), nullptr);
        EXPECT_FALSE(wanted());
    }
}

} // namespace
