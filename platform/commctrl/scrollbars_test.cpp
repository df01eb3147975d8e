// The common controls that scroll keep their standard scroll bars in step with what they show.
#include "platform/commctrl/commctrl.h"
#include "platform/commctrl/listview.h"
#include "platform/commctrl/treeview.h"

#include "platform/base/machine.h"
#include "platform/ui/input.h"
#include "platform/ui/message.h"
#include "platform/ui/scrollbar.h"
#include "platform/ui/ui_test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Each test runs on its own ScopedTestMachine, which the fixture builds before SetUp sets the
// deadlock timeout.
class ScrollBarTest : public ::testing::Test {
protected:
    void SetUp() override { platform::ui::SetDeadlockTimeout(120000); }
    platform::machine::ScopedTestMachine m_machine;
};

// Reads every field of the bar's scroll info, and fails the test if GetScrollInfo fails.
SCROLLINFO Info(HWND hwnd, int bar) {
    SCROLLINFO si{sizeof si, SIF_ALL, 0, 0, 0, 0, 0};
    EXPECT_TRUE(GetScrollInfo(hwnd, bar, &si));
    return si;
}

// Appends a top-level item at the end of the root and returns its handle.
HTREEITEM InsertTreeItem(HWND tree, const std::u16string& text) {
    TVINSERTSTRUCTW ins{};
    ins.hParent = TVI_ROOT;
    ins.hInsertAfter = TVI_LAST;
    ins.item.mask = TVIF_TEXT;
    ins.item.pszText = const_cast<LPWSTR>(text.c_str());
    return reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&ins)));
}

TEST_F(ScrollBarTest, TreeViewReportsItsFirstRowAndOffsetThroughItsScrollBars) {
    InitCommonControls();
    uitest::Handler handler;
    HWND parent = uitest::MakeWindow(&handler);
    HWND tree = CreateWindowExW(0, WC_TREEVIEWW, u"", WS_CHILD | WS_VISIBLE | TVS_HASLINES, 0, 0, 120, 100, parent,
                                nullptr, nullptr, nullptr);
    ASSERT_NE(tree, nullptr);
    std::vector<HTREEITEM> items;
    for (int i = 0; i < 40; ++i)
        items.push_back(InsertTreeItem(tree, u"item " + std::u16string(i == 3 ? 60 : 1, u'x')));
    const auto firstVisible = [&] {
        return reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_FIRSTVISIBLE, 0));
    };

    SCROLLINFO v = Info(tree, SB_VERT);
    EXPECT_EQ(v.nMin, 0);
    // The range runs over the item indexes, 0 to 39, and the page is the number of visible rows.
    EXPECT_EQ(v.nMax, 39);
    EXPECT_EQ(v.nPage, static_cast<UINT>(SendMessageW(tree, TVM_GETVISIBLECOUNT, 0, 0)));
    EXPECT_EQ(v.nPos, 0);
    EXPECT_TRUE(GetWindowLongW(tree, GWL_STYLE) & WS_VSCROLL);

    SendMessageW(tree, WM_VSCROLL, SB_LINEDOWN, 0);
    EXPECT_EQ(GetScrollPos(tree, SB_VERT), 1);
    EXPECT_EQ(firstVisible(), items[1]);
    // A position set on the bar is taken by the tree's own thumb handling.
    EXPECT_EQ(SetScrollPos(tree, SB_VERT, 7, FALSE), 1);
    EXPECT_EQ(GetScrollPos(tree, SB_VERT), 7);
    SendMessageW(tree, WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, GetScrollPos(tree, SB_VERT)), 0);
    EXPECT_EQ(firstVisible(), items[7]);
    EXPECT_EQ(GetScrollPos(tree, SB_VERT), 7);
    SendMessageW(tree, WM_VSCROLL, SB_BOTTOM, 0);
    // The bottom position is the one at which the last page fills the window: 40 minus the page.
    EXPECT_EQ(GetScrollPos(tree, SB_VERT), 40 - static_cast<int>(v.nPage));
    // Selecting item 0 brings it into view, and the bar follows back to 0.
    SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(items[0]));
    EXPECT_EQ(GetScrollPos(tree, SB_VERT), 0);

    // The long label makes the tree wider than its window; scrolling right moves the labels left.
    const SCROLLINFO h = Info(tree, SB_HORZ);
    RECT client{};
    GetClientRect(tree, &client);
    // nMax + 1 is the content width, which must exceed the client width.
    EXPECT_GT(h.nMax + 1, client.right);
    EXPECT_EQ(h.nPage, static_cast<UINT>(client.right));
    RECT before{};
    ASSERT_TRUE(TreeView_GetItemRect(tree, items[0], &before, TRUE));
    SendMessageW(tree, WM_HSCROLL, SB_LINERIGHT, 0);
    const int offset = GetScrollPos(tree, SB_HORZ);
    EXPECT_GT(offset, 0);
    RECT after{};
    ASSERT_TRUE(TreeView_GetItemRect(tree, items[0], &after, TRUE));
    // Each label moves left by exactly the horizontal offset.
    EXPECT_EQ(after.left, before.left - offset);
    SendMessageW(tree, WM_HSCROLL, SB_RIGHT, 0);
    // The rightmost position is nMax - nPage + 1, where the last page ends at the content's edge.
    EXPECT_EQ(GetScrollPos(tree, SB_HORZ), h.nMax - static_cast<int>(h.nPage) + 1);
    DestroyWindow(parent);
}

TEST_F(ScrollBarTest, ListViewReportsItsTopRowThroughItsScrollBar) {
    InitCommonControls();
    uitest::Handler handler;
    HWND parent = uitest::MakeWindow(&handler);
    HWND list = CreateWindowExW(0, WC_LISTVIEWW, u"", WS_CHILD | WS_VISIBLE | LVS_REPORT, 0, 0, 200, 120, parent,
                                nullptr, nullptr, nullptr);
    ASSERT_NE(list, nullptr);
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH;
    column.cx = 100;
    column.pszText = const_cast<LPWSTR>(u"Name");
    SendMessageW(list, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&column));
    for (int i = 0; i < 30; ++i) {
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        item.iItem = i;
        item.pszText = const_cast<LPWSTR>(u"row");
        SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    }
    const SCROLLINFO v = Info(list, SB_VERT);
    EXPECT_EQ(v.nMax, 29);
    EXPECT_EQ(v.nPage, static_cast<UINT>(SendMessageW(list, LVM_GETCOUNTPERPAGE, 0, 0)));
    SendMessageW(list, WM_VSCROLL, SB_PAGEDOWN, 0);
    EXPECT_EQ(GetScrollPos(list, SB_VERT), static_cast<int>(SendMessageW(list, LVM_GETTOPINDEX, 0, 0)));
    // One page down from the top sets both the top index and the bar position to one page.
    EXPECT_EQ(GetScrollPos(list, SB_VERT), static_cast<int>(v.nPage));
    // Moving the bar alone does not scroll the list. The thumb message carrying position 4 makes 4
    // the top row.
    SetScrollPos(list, SB_VERT, 4, FALSE);
    SendMessageW(list, WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, 4), 0);
    EXPECT_EQ(SendMessageW(list, LVM_GETTOPINDEX, 0, 0), 4);
    EXPECT_EQ(GetScrollPos(list, SB_VERT), 4);
    DestroyWindow(parent);
}

// Appends count rows, each with the text "row".
void InsertListRows(HWND list, int count) {
    for (int i = 0; i < count; ++i) {
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        item.iItem = i;
        item.pszText = const_cast<LPWSTR>(u"row");
        SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    }
}

// A tree and a list of 300 rows in a 200 x 160 window at (10, 20) of a visible pop-up: the wheel over them and the
// mouse on their bars scroll them, and a wheel over one whose rows all fit goes on to the parent.
TEST_F(ScrollBarTest, TreesAndListsScrollUnderTheWheelAndWithTheMouseOnTheirBars) {
    using platform::ui::DrainMessages;
    InitCommonControls();
    // Counts the wheel messages that reach the parent instead of being used by a control.
    int passedUp = 0;
    uitest::Handler handler = [&](HWND h, UINT msg, WPARAM wParam, LPARAM lParam) -> LRESULT {
        if (msg == WM_MOUSEWHEEL)
            ++passedUp;
        return DefWindowProcW(h, msg, wParam, lParam);
    };
    // A visible pop-up at 100, 100, so that mouse input given in screen coordinates lands on its
    // children.
    HWND parent = uitest::MakeWindow(&handler, WS_POPUP | WS_VISIBLE);
    SetWindowPos(parent, nullptr, 100, 100, 400, 300, SWP_NOZORDER);
    // Pairs a control's name with a factory for a given row count and a reader for its top row
    // index.
    struct Control {
        const char* what;
        std::function<HWND(int rows)> make;
        std::function<int(HWND)> top;
    };
    const Control controls[] = {
        {"tree view",
         [&](int rows) {
             HWND tree = CreateWindowExW(0, WC_TREEVIEWW, u"", WS_CHILD | WS_VISIBLE | WS_BORDER | TVS_HASLINES, 10, 20,
                                         200, 160, parent, nullptr, nullptr, nullptr);
             for (int i = 0; i < rows; ++i)
                 InsertTreeItem(tree, u"item");
             return tree;
         },
         [](HWND tree) {
             // Counts root items until the first visible one. This gives the row index because
             // every item is top-level.
             const auto first = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_FIRSTVISIBLE, 0));
             int row = 0;
             for (auto h = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0));
                  h && h != first; h = reinterpret_cast<HTREEITEM>(
                                       SendMessageW(tree, TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(h))))
                 ++row;
             return row;
         }},
        {"list view",
         [&](int rows) {
             HWND list = CreateWindowExW(0, WC_LISTVIEWW, u"", WS_CHILD | WS_VISIBLE | WS_BORDER | LVS_REPORT, 10, 20,
                                         200, 160, parent, nullptr, nullptr, nullptr);
             LVCOLUMNW column{};
             column.mask = LVCF_TEXT | LVCF_WIDTH;
             column.cx = 100;
             column.pszText = const_cast<LPWSTR>(u"Name");
             SendMessageW(list, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&column));
             InsertListRows(list, rows);
             return list;
         },
         [](HWND list) { return static_cast<int>(SendMessageW(list, LVM_GETTOPINDEX, 0, 0)); }},
    };
    for (const Control& c : controls) {
        SCOPED_TRACE(c.what);
        // Three rows fit without scrolling, so the wheel turn passes up to the parent exactly
        // once.
        HWND few = c.make(3);
        UpdateWindow(few);
        RECT box{};
        GetWindowRect(few, &box);
        ASSERT_TRUE(platform::ui::TurnWheelAt(box.left + 50, box.top + 50, -1));
        DrainMessages();
        EXPECT_EQ(passedUp, 1);
        DestroyWindow(few);
        passedUp = 0;

        HWND hwnd = c.make(300);
        UpdateWindow(hwnd);
        ASSERT_TRUE(GetWindowLongW(hwnd, GWL_STYLE) & WS_VSCROLL);
        const SCROLLINFO v = Info(hwnd, SB_VERT);
        // last is the top row once the list is scrolled to its end: 300 minus a page.
        const int page = static_cast<int>(v.nPage), last = 300 - page;
        GetWindowRect(hwnd, &box);
        // The vertical bar runs down the right edge, inside the border.
        const int barX = box.right - 9;
        // Presses and releases at the same height on the vertical bar.
        auto press = [&](int y) {
            ASSERT_TRUE(platform::ui::PressMouseAt(barX, y));
            ASSERT_TRUE(platform::ui::ReleaseMouseAt(barX, y));
            DrainMessages();
        };
        struct Step {
            const char* what;
            std::function<void()> act;
            int top;
        };
        // The steps run in order, each starting where the one before left the top row. Two notches
        // give 6 rows, so each notch is 3 rows; one notch back gives 3, the arrows move one row
        // each, and the track pages down from 3 to 3 + page.
        const Step steps[] = {
            {"two notches of the wheel towards the user",
             [&] {
                 ASSERT_TRUE(platform::ui::TurnWheelAt(box.left + 50, box.top + 50, -2));
                 DrainMessages();
             },
             6},
            {"a notch away",
             [&] {
                 ASSERT_TRUE(platform::ui::TurnWheelAt(box.left + 50, box.top + 50, 1));
                 DrainMessages();
             },
             3},
            {"the down arrow", [&] { press(box.bottom - 9); }, 4},
            {"the up arrow", [&] { press(box.top + 9); }, 3},
            {"the track below the thumb", [&] { press(box.bottom - 30); }, 3 + page},
            {"the thumb dragged to the end",
             [&] {
                 // The thumb sits just below the up arrow plus its share of the track.
                 const int trackTop = box.top + 1 + 17, trackLength = box.bottom - box.top - 2 - 34;
                 // The thumb's top is at the track's share (3 + page) / 300, and 3 pixels are
                 // added to land inside the thumb. The drag then goes 40 pixels below the control
                 // and stops at last.
                 const int thumbY = trackTop + trackLength * (3 + page) / 300 + 3;
                 ASSERT_TRUE(platform::ui::PressMouseAt(barX, thumbY));
                 ASSERT_TRUE(platform::ui::MoveMouse(barX, box.bottom + 40));
                 ASSERT_TRUE(platform::ui::ReleaseMouseAt(barX, box.bottom + 40));
                 DrainMessages();
             },
             last},
        };
        for (const Step& s : steps) {
            SCOPED_TRACE(s.what);
            s.act();
            EXPECT_EQ(c.top(hwnd), s.top);
            EXPECT_EQ(GetScrollPos(hwnd, SB_VERT), s.top);
        }
        // No wheel turn over the scrolling control reached the parent.
        EXPECT_EQ(passedUp, 0);
        DestroyWindow(hwnd);
    }
    DestroyWindow(parent);
}

// A report list whose columns are wider than the list shows its horizontal bar, and scrolls its columns and their
// header sideways with it: hit tests, item rectangles and the mouse on the bar follow.
TEST_F(ScrollBarTest, AListWiderThanItsColumnsFitScrollsSideways) {
    using platform::ui::DrainMessages;
    InitCommonControls();
    uitest::Handler handler;
    HWND parent = uitest::MakeWindow(&handler, WS_POPUP | WS_VISIBLE);
    SetWindowPos(parent, nullptr, 100, 100, 400, 300, SWP_NOZORDER);
    HWND list = CreateWindowExW(0, WC_LISTVIEWW, u"", WS_CHILD | WS_VISIBLE | LVS_REPORT, 0, 0, 200, 120, parent,
                                nullptr, nullptr, nullptr);
    // Three 150-pixel columns make the content 450 wide, so nMax is 449.
    for (int c = 0; c < 3; ++c) {
        LVCOLUMNW column{};
        column.mask = LVCF_TEXT | LVCF_WIDTH;
        column.cx = 150;
        column.pszText = const_cast<LPWSTR>(u"Column");
        SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(&column));
    }
    InsertListRows(list, 3);
    UpdateWindow(list);
    ASSERT_TRUE(GetWindowLongW(list, GWL_STYLE) & WS_HSCROLL);
    RECT client{};
    GetClientRect(list, &client);
    const SCROLLINFO h = Info(list, SB_HORZ);
    EXPECT_EQ(h.nMax, 449);
    EXPECT_EQ(h.nPage, static_cast<UINT>(client.right));
    HWND header = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0));
    RECT headerBox{};
    GetWindowRect(header, &headerBox);
    auto column = [&](int x) {
        LVHITTESTINFO hit{};
        // The point is 4 pixels below the header, in the first row.
        hit.pt = POINT{x, headerBox.bottom - headerBox.top + 4};
        SendMessageW(list, LVM_SUBITEMHITTEST, 0, reinterpret_cast<LPARAM>(&hit));
        return hit.iSubItem;
    };
    // Unscrolled, x 140 falls in column 0.
    EXPECT_EQ(column(140), 0);
    // A press on the bar's right arrow, then a page to the right.
    RECT box{};
    GetWindowRect(list, &box);
    // The three rows fit, so there is no vertical bar, and the bottom-right corner holds the
    // horizontal bar's right arrow.
    ASSERT_TRUE(platform::ui::PressMouseAt(box.right - 8, box.bottom - 8));
    ASSERT_TRUE(platform::ui::ReleaseMouseAt(box.right - 8, box.bottom - 8));
    DrainMessages();
    const int line = GetScrollPos(list, SB_HORZ);
    EXPECT_GT(line, 0);
    SendMessageW(list, WM_HSCROLL, SB_PAGERIGHT, 0);
    const int offset = GetScrollPos(list, SB_HORZ);
    // A page right adds one client width to the offset.
    EXPECT_EQ(offset, line + client.right);
    // Columns are 150 wide, so the column under client x is (x + offset) / 150. With an offset of
    // 200, x 140 is in column 2.
    EXPECT_EQ(column(140), (140 + offset) / 150);
    RECT row{};
    // LVM_GETITEMRECT takes the LVIR_ code in the rectangle's left field on input.
    row.left = LVIR_BOUNDS;
    SendMessageW(list, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&row));
    EXPECT_EQ(row.left, -offset);
    GetWindowRect(header, &headerBox);
    POINT origin{0, 0};
    ClientToScreen(list, &origin);
    // The header window moves left by the same offset, so it stays lined up with the columns.
    EXPECT_EQ(headerBox.left, origin.x - offset);
    // As far as the columns go, and no further.
    SendMessageW(list, WM_HSCROLL, SB_RIGHT, 0);
    // The furthest position is the content width, 450, minus the client width.
    EXPECT_EQ(GetScrollPos(list, SB_HORZ), 450 - client.right);
    DestroyWindow(parent);
}

// A list longer than the 16 bits a scroll message carries: the dragged thumb takes it all the way.
TEST_F(ScrollBarTest, AThumbDraggedOverMoreThan65536RowsTakesTheWholePosition) {
    using platform::ui::DrainMessages;
    InitCommonControls();
    uitest::Handler handler;
    HWND parent = uitest::MakeWindow(&handler, WS_POPUP | WS_VISIBLE);
    SetWindowPos(parent, nullptr, 100, 100, 400, 300, SWP_NOZORDER);
    // With no column header, the rows and the vertical bar start at the top of the window.
    HWND list = CreateWindowExW(0, WC_LISTVIEWW, u"", WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_NOCOLUMNHEADER, 0, 0,
                                200, 200, parent, nullptr, nullptr, nullptr);
    InsertListRows(list, 70000);
    UpdateWindow(list);
    RECT box{};
    GetWindowRect(list, &box);
    const int page = static_cast<int>(SendMessageW(list, LVM_GETCOUNTPERPAGE, 0, 0));
    // Presses on the thumb, 4 pixels below the 17-pixel up arrow, while at the top, then drags it
    // to the window's bottom edge.
    ASSERT_TRUE(platform::ui::PressMouseAt(box.right - 9, box.top + 17 + 4));
    ASSERT_TRUE(platform::ui::MoveMouse(box.right - 9, box.bottom));
    ASSERT_TRUE(platform::ui::ReleaseMouseAt(box.right - 9, box.bottom));
    DrainMessages();
    // 70000 rows exceed the 16-bit position that WM_VSCROLL carries, yet the list must reach its
    // last full page.
    EXPECT_EQ(SendMessageW(list, LVM_GETTOPINDEX, 0, 0), 70000 - page);
    EXPECT_EQ(GetScrollPos(list, SB_VERT), 70000 - page);
    DestroyWindow(parent);
}

} // namespace
