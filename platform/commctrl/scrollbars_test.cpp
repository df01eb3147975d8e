// The common controls that scroll keep their standard scroll bars in step with what they show.
#include "platform/commctrl/commctrl.h"
#include "platform/commctrl/listview.h"
#include "platform/commctrl/treeview.h"

#include "platform/base/machine.h"
#include "platform/ui/message.h"
#include "platform/ui/scrollbar.h"
#include "platform/ui/ui_test_support.h"

#include <gtest/gtest.h>

#include <string>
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
    EXPECT_EQ(GetScrollPos(tree, SB_VERT), 40 - static_cast<int>(v.nPage));
    SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(items[0]));
    EXPECT_EQ(GetScrollPos(tree, SB_VERT), 0);

    // The long label makes the tree wider than its window; scrolling right moves the labels left.
    const SCROLLINFO h = Info(tree, SB_HORZ);
    RECT client{};
    GetClientRect(tree, &client);
    EXPECT_GT(h.nMax + 1, client.right);
    EXPECT_EQ(h.nPage, static_cast<UINT>(client.right));
    RECT before{};
    ASSERT_TRUE(TreeView_GetItemRect(tree, items[0], &before, TRUE));
    SendMessageW(tree, WM_HSCROLL, SB_LINERIGHT, 0);
    const int offset = GetScrollPos(tree, SB_HORZ);
    EXPECT_GT(offset, 0);
    RECT after{};
    ASSERT_TRUE(TreeView_GetItemRect(tree, items[0], &after, TRUE));
    EXPECT_EQ(after.left, before.left - offset);
    SendMessageW(tree, WM_HSCROLL, SB_RIGHT, 0);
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
    EXPECT_EQ(GetScrollPos(list, SB_VERT), static_cast<int>(v.nPage));
    SetScrollPos(list, SB_VERT, 4, FALSE);
    SendMessageW(list, WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, 4), 0);
    EXPECT_EQ(SendMessageW(list, LVM_GETTOPINDEX, 0, 0), 4);
    EXPECT_EQ(GetScrollPos(list, SB_VERT), 4);
    DestroyWindow(parent);
}

} // namespace
