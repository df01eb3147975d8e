// The sortable list and the group check box on real windows of the window layer.
#include "app/GroupCheckBox.h"
#include "app/SortListCtrl.h"

#include "app/AppTestSupport.h"

#include "platform/afx/Button.h"
#include "platform/base/strings.h"
#include "platform/commctrl/listview.h"
#include "platform/gdi/wingdi.h"
#include "platform/ui/paint.h"

#include <string>
#include <vector>

namespace {

// Copies exactly GetLength() code units from the buffer, so the result does not rely on a
// terminator and compares directly with u"" literals.
std::u16string Text(const CString& s) {
    return std::u16string(s.GetString(), static_cast<size_t>(s.GetLength()));
}

// Each test gets a visible 400×300 popup at (100,100) as the parent of its controls, created after
// the base setup and destroyed again in TearDown.
class ListControlsTest : public apptest::MachineTest {
protected:
    void SetUp() override {
        apptest::MachineTest::SetUp();
        ASSERT_TRUE(
            m_parent.CreateEx(0, nullptr, u"parent", WS_POPUP | WS_VISIBLE, 100, 100, 400, 300, nullptr, nullptr));
    }
    void TearDown() override { m_parent.DestroyWindow(); }

    // Reads one column from the top row down in the list's current order, which is how the sort
    // and move results are checked.
    std::vector<std::u16string> Column(CSortListCtrl& list, int column) {
        std::vector<std::u16string> texts;
        for (int i = 0; i < list.GetItemCount(); ++i)
            texts.push_back(Text(list.GetItemText(i, column)));
        return texts;
    }

    CWnd m_parent;
};

// CompareTexts answers -1, 0 or 1; each case is checked in both argument orders, and a triple loop
// checks that the order never forms a cycle.
TEST(SortListCompareTest, TextsCompareByTheirOwnKindsAndEveryPairAgreesBothWays) {
    struct Case {
        const char16_t* a;
        const char16_t* b;
        int expected;
    };
    // The cases show the kinds. "9" before "10" is numeric, not text order. " 7 " equals "7", so
    // surrounding spaces are ignored. The empty text comes before anything, even "0". "1/5/2024"
    // comes after "12/31/2023" as a date, and "10:30" after "9:15" as a time. "B" before "a" shows
    // that text is not case-folded. Across kinds, numbers come before dates and dates before text
    // ("5" < "1/1/2000" < "zebra").
    const Case cases[] = {
        {u"9", u"10", -1},
        {u"1.25", u"1.5", -1},
        {u" 7 ", u"7", 0},
        {u"-3", u"2", -1},
        {u"", u"a", -1},
        {u"", u"0", -1},
        {u"1/5/2024", u"12/31/2023", 1},
        {u"10:30", u"9:15", 1},
        {u"b", u"a", 1},
        {u"B", u"a", -1},
        {u"1.2.3", u"1.2.4", -1}, // dates, not numbers
        {u"1+2", u"1+3", -1},     // a sign inside is no number: text
        {u"10", u"9a", -1},       // a number before a text, whichever comes first
        {u"9a", u"10", 1},
        {u"5", u"1/1/2000", -1},
        {u"1/1/2000", u"zebra", -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CSortListCtrl::CompareTexts(c.a, c.b), c.expected)
            << platform::Utf16ToUtf8(c.a) << " vs " << platform::Utf16ToUtf8(c.b);
        // Swapping the arguments must negate the result; for the equal case, -0 is still 0.
        EXPECT_EQ(CSortListCtrl::CompareTexts(c.b, c.a), -c.expected);
    }
    // Three texts of three kinds keep one order: no cycle between "10", "9" and "1a".
    const char16_t* texts[] = {u"10", u"9", u"1a", u"", u"3/4/2021", u"+5", u"x"};
    // With 7 texts this checks all 7×7×7 = 343 ordered triples: whenever a < b and b < c, a < c
    // must hold too.
    for (const char16_t* a : texts)
        for (const char16_t* b : texts)
            for (const char16_t* c : texts)
                if (CSortListCtrl::CompareTexts(a, b) < 0 && CSortListCtrl::CompareTexts(b, c) < 0) {
                    EXPECT_LT(CSortListCtrl::CompareTexts(a, c), 0);
                }
}

TEST_F(ListControlsTest, ColumnSpecificationsRowsAndTheirRecords) {
    CSortListCtrl list;
    // Create is expected to turn on full-row selection by itself; the check below does not set it.
    ASSERT_TRUE(list.Create(WS_CHILD | WS_VISIBLE | LVS_REPORT, RECT{0, 0, 300, 200}, &m_parent, 10));
    EXPECT_TRUE(list.GetExtendedStyle() & LVS_EX_FULLROWSELECT);
    // Entries are split by ';' and fields by ','. "A,1,50" takes the middle number as the
    // alignment (1 gives centre) and the last as the width. "B,100" is left-aligned, width 100.
    // "C" has no width and adds no column, so the count is 2.
    EXPECT_TRUE(list.SetColumns(u"A,1,50;B,100;C"));
    ASSERT_EQ(list.GetColumnCount(), 2);
    LVCOLUMNW column{};
    column.mask = LVCF_FMT | LVCF_WIDTH;
    ASSERT_TRUE(list.GetColumn(0, &column));
    EXPECT_EQ(column.fmt & LVCFMT_JUSTIFYMASK, LVCFMT_CENTER);
    EXPECT_EQ(column.cx, 50);
    ASSERT_TRUE(list.GetColumn(1, &column));
    EXPECT_EQ(column.fmt & LVCFMT_JUSTIFYMASK, LVCFMT_LEFT);
    EXPECT_EQ(column.cx, 100);
    // A second call appends rather than replaces: "Z" lands at index 2, and its width 0 is raised
    // to 1.
    EXPECT_TRUE(list.SetColumns(u"Z, 0"));
    ASSERT_TRUE(list.GetColumn(2, &column));
    EXPECT_EQ(column.cx, 1);

    // Texts missing from AddItem are empty cells, never read past the caller's arguments.
    EXPECT_EQ(list.AddItem(0, u"one", u"x"), 0);
    // A nullptr text leaves column 1 empty. "beyond" is a fourth text for a three-column list.
    EXPECT_EQ(list.AddItem(1, u"two", nullptr, u"z", u"beyond"), 1);
    EXPECT_EQ(Text(list.GetItemText(0, 2)), u"");
    EXPECT_EQ(Text(list.GetItemText(1, 1)), u"");
    EXPECT_EQ(Text(list.GetItemText(1, 2)), u"z");
    // These are the typed overloads: an int is written in decimal, and a double with 2 decimals
    // gives "2.35" for 2.345. A char16_t becomes a one-character text, and 1.5f with -3 is
    // expected to read back as "2".
    EXPECT_TRUE(list.SetItemText(0, 1, 42));
    EXPECT_TRUE(list.SetItemText(0, 2, 2.345, 2));
    EXPECT_TRUE(list.SetItemText(1, 1, u'Q'));
    EXPECT_TRUE(list.SetItemText(1, 2, 1.5f, -3));
    EXPECT_EQ(Text(list.GetItemText(0, 1)), u"42");
    EXPECT_EQ(Text(list.GetItemText(0, 2)), u"2.35");
    EXPECT_EQ(Text(list.GetItemText(1, 1)), u"Q");
    EXPECT_EQ(Text(list.GetItemText(1, 2)), u"2");
    // Only rows 0 and 1 exist, so row 5 is refused.
    EXPECT_FALSE(list.SetItemData(5, 1));
    EXPECT_TRUE(list.SetItemData(1, 77));
    EXPECT_EQ(list.GetItemData(1), 77u);
    // With LVIF_PARAM the last argument (99) becomes the row's item data, as GetItemData shows.
    EXPECT_EQ(list.InsertItem(LVIF_TEXT | LVIF_PARAM, 2, u"three", 0, 0, 0, 99), 2);
    EXPECT_EQ(list.GetItemData(2), 99u);

    // Swapping and moving carry texts, data, checks and selection together.
    list.SetCheckBoxes(TRUE);
    EXPECT_TRUE(list.CheckItem(2));
    EXPECT_TRUE(list.SelectItem(2));
    EXPECT_TRUE(list.MoveToTop(2));
    EXPECT_EQ(Column(list, 0), (std::vector<std::u16string>{u"three", u"one", u"two"}));
    EXPECT_EQ(list.GetItemData(0), 99u);
    EXPECT_TRUE(list.GetCheck(0));
    EXPECT_TRUE(list.IsItemSelected(0));
    EXPECT_FALSE(list.GetCheck(2));
    // A start of -1 searches from the first row. The unchecked search starts after row 0 and finds
    // row 1 ("one").
    EXPECT_EQ(list.GetNextCheckedItem(-1), 0);
    EXPECT_EQ(list.GetNextUncheckedItem(0), 1);
    // Index 3 is one past the last of 3 rows, and row 2 is already last, so neither call may move
    // anything.
    EXPECT_FALSE(list.SwapItems(0, 3));
    EXPECT_FALSE(list.MoveDown(2, 1));
    EXPECT_EQ(list.GetCheckedCount(), 1);
    // Only row 0 is selected, so 2 of the 3 rows are unselected.
    EXPECT_EQ(list.GetUnselectedCount(), 2);
    // Row 9 does not exist. With TRUE the call still succeeds, and the last row (2) is the one
    // selected.
    EXPECT_FALSE(list.SelectItem(9));
    EXPECT_TRUE(list.SelectItem(9, TRUE));
    EXPECT_TRUE(list.IsItemSelected(2));

    // Deleting asks the callback with the row's own data; a refusal ends the run.
    auto refuse99 = [](DWORD data, LPARAM) -> BOOL { return data != 99; };
    // Row 0 holds data 99 after MoveToTop, so the very first row asked refuses: nothing is deleted
    // and the count stays 3.
    EXPECT_EQ(list.DeleteAllItems(refuse99, 0), 0);
    EXPECT_EQ(list.GetItemCount(), 3);
    // Deleting row 1 ("one") moves the former row 2 up to index 1, and that row must be selected
    // afterwards.
    EXPECT_TRUE(list.DeleteItem(1, TRUE));
    EXPECT_TRUE(list.IsItemSelected(1));
    // Two rows remain: "three" (checked) and "two" (unchecked). One unchecked row goes, then the
    // call without a callback removes the last one.
    EXPECT_EQ(list.DeleteAllUnchecked(), 1);
    EXPECT_EQ(list.DeleteAllItems(), 1);
    EXPECT_EQ(list.GetItemCount(), 0);
}

TEST_F(ListControlsTest, HeaderClicksSortAscendingThenDescendingAndTurnTheArrow) {
    CSortListCtrl list;
    ASSERT_TRUE(list.Create(WS_CHILD | WS_VISIBLE | LVS_REPORT, RECT{0, 0, 300, 200}, &m_parent, 10));
    // "Size,2,80" puts alignment 2 in the middle field. Together the two columns span 200 pixels,
    // inside the 300-pixel bitmap used for painting below.
    ASSERT_TRUE(list.SetColumns(u"Name,120;Size,2,80"));
    // The Size texts mix numbers with an empty cell, so an ascending sort must give "", "9", "10",
    // "100" rather than text order.
    const char16_t* rows[][2] = {{u"b", u"10"}, {u"a", u"9"}, {u"c", u""}, {u"d", u"100"}};
    for (const auto& row : rows)
        list.AddItem(list.GetItemCount(), row[0], row[1]);

    HWND header = list.GetSortHeader().m_hWnd;
    ASSERT_NE(header, nullptr);
    RECT item{};
    ::SendMessageW(header, HDM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&item));
    const LPARAM at = MAKELPARAM((item.left + item.right) / 2, (item.top + item.bottom) / 2);
    // A button-down and button-up sent straight to the header window act as one header click
    // without moving the real mouse.
    auto click = [&] {
        ::SendMessageW(header, WM_LBUTTONDOWN, MK_LBUTTON, at);
        ::SendMessageW(header, WM_LBUTTONUP, 0, at);
    };
    // The arrow's top point: highlight while ascending (the rising edge starts there), shadow while descending
    // (the top edge of the downward arrow).
    auto apexColour = [&] {
        // The header paints itself into a 300×30 memory bitmap through WM_PRINTCLIENT. The test
        // then reads the pixel at (right - 2c, c), with c a quarter of the item height: for a
        // height of 20, c = 5 and the pixel is 10 left of the item's right edge, 5 down.
        HDC screen = ::GetDC(header);
        HDC dc = ::CreateCompatibleDC(screen);
        HBITMAP bitmap = ::CreateCompatibleBitmap(screen, 300, 30);
        HGDIOBJ old = ::SelectObject(dc, bitmap);
        ::SendMessageW(header, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), 0);
        const int c = (item.bottom - item.top) / 4;
        const COLORREF colour = ::GetPixel(dc, item.right - 2 * c, c);
        ::SelectObject(dc, old);
        ::DeleteObject(bitmap);
        ::DeleteDC(dc);
        ::ReleaseDC(header, screen);
        return colour;
    };

    // The first click on column 1 sorts it ascending. The Name column must follow row by row, so
    // "c" (empty size) comes first.
    click();
    EXPECT_EQ(list.GetSortHeader().GetSortColumn(), 1);
    EXPECT_TRUE(list.GetSortHeader().IsAscending());
    EXPECT_EQ(Column(list, 1), (std::vector<std::u16string>{u"", u"9", u"10", u"100"}));
    EXPECT_EQ(Column(list, 0), (std::vector<std::u16string>{u"c", u"a", u"b", u"d"}));
    HDITEMW hd{};
    hd.mask = HDI_FORMAT;
    Header_GetItem(header, 1, &hd);
    // The arrow is drawn by the header itself, so the sorted column's item must be owner-drawn.
    EXPECT_TRUE(hd.fmt & HDF_OWNERDRAW);
    EXPECT_EQ(apexColour(), ::GetSysColor(COLOR_BTNHIGHLIGHT));

    // A second click on the same column reverses the direction.
    click();
    EXPECT_FALSE(list.GetSortHeader().IsAscending());
    EXPECT_EQ(Column(list, 1), (std::vector<std::u16string>{u"100", u"10", u"9", u""}));
    EXPECT_EQ(apexColour(), ::GetSysColor(COLOR_BTNSHADOW));

    // Another column starts ascending again; a column outside the header is ignored.
    list.SortItems(0, FALSE);
    EXPECT_EQ(Column(list, 0), (std::vector<std::u16string>{u"d", u"c", u"b", u"a"}));
    // Column 5 is outside the two-column header, so the call is ignored and the sort column stays
    // 0.
    list.SortItems(5, TRUE);
    EXPECT_EQ(list.GetSortHeader().GetSortColumn(), 0);
    // Resort reapplies column 0 descending. "0" is a number, and numbers come before text, so
    // descending puts it last.
    list.SetItemText(0, 0, u"0");
    list.Resort();
    EXPECT_EQ(Column(list, 0), (std::vector<std::u16string>{u"c", u"b", u"a", u"0"}));
}

// Counts the BN_CLICKED notifications from control id 20 (the group check box) through its message
// map, to prove that clicks reach the parent.
class CClickWatcher : public CWnd {
public:
    int clicks = 0;

protected:
    void OnBoxClicked() { ++clicks; }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CClickWatcher, CWnd)
ON_BN_CLICKED(20, OnBoxClicked)
END_MESSAGE_MAP()

TEST_F(ListControlsTest, GroupCheckBoxSwitchesEveryControlThatOverlapsItsFrame) {
    CClickWatcher parent;
    // This test uses its own parent instead of m_parent, because the notifications must reach
    // CClickWatcher's message map.
    ASSERT_TRUE(parent.CreateEx(0, nullptr, u"page", WS_POPUP | WS_VISIBLE, 0, 0, 400, 300, nullptr, nullptr));
    CButton frame, inside, partly, outside;
    CGroupCheckBox box;
    // The frame spans x 20–220 and y 20–200. "inside" lies wholly within it, "partly" crosses its
    // right edge at x 200–260, and "outside" lies below and right of it.
    ASSERT_TRUE(frame.Create(u"Repeat", WS_CHILD | WS_VISIBLE | BS_GROUPBOX, RECT{20, 20, 220, 200}, &parent, 21));
    ASSERT_TRUE(inside.Create(u"in", WS_CHILD | WS_VISIBLE, RECT{40, 50, 120, 70}, &parent, 22));
    ASSERT_TRUE(partly.Create(u"edge", WS_CHILD | WS_VISIBLE, RECT{200, 100, 260, 120}, &parent, 23));
    ASSERT_TRUE(outside.Create(u"out", WS_CHILD | WS_VISIBLE, RECT{240, 220, 300, 240}, &parent, 24));
    ASSERT_TRUE(box.Create(u"Repeat on selected day", WS_CHILD | WS_VISIBLE | BS_AUTO3STATE, RECT{0, 250, 50, 270},
                           &parent, 20));

    // Attaching by the frame's id takes over its caption: the frame's text becomes empty, and the
    // box moves onto the frame's top edge 10 pixels in, at (30,20), wide enough for the caption.
    // FALSE selects enabling and disabling rather than hiding.
    box.AttachToGroup(21, FALSE);
    CString caption;
    frame.GetWindowText(caption);
    EXPECT_TRUE(caption.IsEmpty());
    RECT rc{};
    box.GetWindowRect(&rc);
    POINT corner{rc.left, rc.top};
    parent.ScreenToClient(&corner);
    EXPECT_EQ(corner.x, 30);
    EXPECT_EQ(corner.y, 20);
    EXPECT_GT(rc.right - rc.left, 25);
    // Unchecked at the start: the controls that overlap the frame at all are disabled, the others not.
    EXPECT_FALSE(inside.IsWindowEnabled());
    EXPECT_FALSE(partly.IsWindowEnabled());
    EXPECT_TRUE(outside.IsWindowEnabled());
    // The frame itself is not disabled, only the controls over it.
    EXPECT_TRUE(frame.IsWindowEnabled());

    box.SetCheck(BST_CHECKED);
    EXPECT_TRUE(inside.IsWindowEnabled());
    EXPECT_TRUE(partly.IsWindowEnabled());
    // In this mode the indeterminate state disables the controls, just as unchecked does, and
    // leaves them visible.
    box.SetCheck(BST_INDETERMINATE);
    EXPECT_FALSE(inside.IsWindowEnabled());
    EXPECT_TRUE(inside.IsWindowVisible());

    // A click goes through the box's own handler and on to the parent.
    box.SetCheck(BST_UNCHECKED);
    // BM_CLICK on a BS_AUTO3STATE box moves it from unchecked to checked. That re-enables the
    // group and sends exactly one notification to the parent.
    box.SendMessage(BM_CLICK);
    EXPECT_EQ(box.GetCheck(), BST_CHECKED);
    EXPECT_TRUE(inside.IsWindowEnabled());
    EXPECT_EQ(parent.clicks, 1);

    // Hiding: the state also shows or hides the controls and the frame.
    box.AttachToGroup(&frame, TRUE);
    box.SetCheck(BST_UNCHECKED);
    EXPECT_FALSE(inside.IsWindowVisible());
    EXPECT_FALSE(frame.IsWindowVisible());
    EXPECT_TRUE(outside.IsWindowVisible());
    // In hiding mode the indeterminate state shows the controls again but keeps them disabled.
    box.SetCheck(BST_INDETERMINATE);
    EXPECT_TRUE(inside.IsWindowVisible());
    EXPECT_FALSE(inside.IsWindowEnabled());
    EXPECT_TRUE(frame.IsWindowVisible());
    // Destroying the parent destroys its child windows while the C++ control objects on the stack
    // still exist.
    parent.DestroyWindow();
}

} // namespace
