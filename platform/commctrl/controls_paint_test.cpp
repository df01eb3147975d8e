// The common controls paint plainly into the device context they are given.
#include "platform/commctrl/listview.h"
#include "platform/commctrl/treeview.h"
#include "platform/gdi/surface.h"
#include "platform/gdi/wingdi.h"
#include "platform/ui/paint.h"
#include "platform/ui/ui_test_support.h"

#include <vector>

namespace {

using uitest::UiTest;

// Fills the rectangle with a solid green that the controls do not use themselves, so a later pixel
// check can tell the parent's drawing apart from the control's. The brush is deleted right after
// the fill.
void FillColor(HDC dc, const RECT& rc) {
    HBRUSH green = CreateSolidBrush(RGB(0, 200, 0));
    FillRect(dc, &rc, green);
    DeleteObject(green);
}

// A memory device context with a white bitmap of the given size.
class Canvas {
public:
    // Selects the new 32-bit bitmap into a memory device context and keeps the object it replaced.
    // Every pixel starts white, so a corner the control left unpainted reads back as RGB(255, 255,
    // 255).
    Canvas(int width, int height)
        : m_dc(CreateCompatibleDC(nullptr)), m_bitmap(CreateBitmap(width, height, 1, 32, nullptr)) {
        m_old = SelectObject(m_dc, m_bitmap);
        RECT all{0, 0, width, height};
        FillRect(m_dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    }
    // Puts the original object back before deleting the bitmap. GDI does not delete a bitmap while
    // it is still selected into a device context.
    ~Canvas() {
        SelectObject(m_dc, m_old);
        DeleteObject(m_bitmap);
        DeleteDC(m_dc);
    }
    HDC dc() const { return m_dc; }
    COLORREF At(int x, int y) const { return GetPixel(m_dc, x, y); }
    // Whether any pixel of the rectangle has the colour.
    bool Has(const RECT& rc, COLORREF color) const {
        // Scans row by row, with the right and bottom edges excluded. An empty rectangle finds
        // nothing and returns false.
        for (int y = rc.top; y < rc.bottom; ++y)
            for (int x = rc.left; x < rc.right; ++x)
                if (At(x, y) == color)
                    return true;
        return false;
    }
    // Whether any pixel of the rectangle is dark (text).
    bool HasInk(const RECT& rc) const {
        // A pixel counts as ink when its three channels add up to less than 200. Black (sum 0) and
        // the 0x40 grey of a check-box frame (3 × 0x40 = 192) count as ink; white (765) does not.
        for (int y = rc.top; y < rc.bottom; ++y)
            for (int x = rc.left; x < rc.right; ++x) {
                const COLORREF c = At(x, y);
                if (GetRValue(c) + GetGValue(c) + GetBValue(c) < 200)
                    return true;
            }
        return false;
    }

private:
    HDC m_dc;
    HBITMAP m_bitmap;
    HGDIOBJ m_old;
};

// Each test gets a parent window whose handler passes WM_NOTIFY to `onNotify` when a test has set
// it, and otherwise gives the message default handling. This lets a test answer custom-draw
// notifications.
class PaintTest : public UiTest {
protected:
    void SetUp() override {
        // Makes the control classes available before the tests create windows of WC_TREEVIEWW,
        // WC_LISTVIEWW or TRACKBAR_CLASSW.
        InitCommonControls();
        // The handler captures `this` and reads `onNotify` on every message, so a callback a test
        // assigns after SetUp still takes effect.
        m_handler = [this](HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) -> LRESULT {
            if (msg == WM_NOTIFY && onNotify)
                return onNotify(reinterpret_cast<NMHDR*>(lParam));
            return DefWindowProcW(hwnd, msg, wParam, lParam);
        };
        m_parent = uitest::MakeWindow(&m_handler);
    }
    void TearDown() override { DestroyWindow(m_parent); }
    std::function<LRESULT(NMHDR*)> onNotify;
    uitest::Handler m_handler;
    HWND m_parent = nullptr;
};

// The tree holds "Documents" with one child and "Music" at the root. "Documents" is checked and
// "Music" is selected. The client area is printed into a white canvas, and parts are then checked
// by pixel around each label's rectangle.
TEST_F(PaintTest, TreeViewPaintsCheckBoxesLabelsAndTheSelection) {
    HWND tree =
        CreateWindowExW(0, WC_TREEVIEWW, u"",
                        WS_CHILD | WS_VISIBLE | TVS_CHECKBOXES | TVS_HASBUTTONS | TVS_LINESATROOT | TVS_SHOWSELALWAYS,
                        0, 0, 200, 100, m_parent, reinterpret_cast<HMENU>(1), nullptr, nullptr);
    TVINSERTSTRUCTW ins{};
    ins.hParent = TVI_ROOT;
    ins.hInsertAfter = TVI_LAST;
    ins.item.mask = TVIF_TEXT;
    ins.item.pszText = const_cast<LPWSTR>(u"Documents");
    HTREEITEM docs = TreeView_InsertItem(tree, &ins);
    ins.hParent = docs;
    ins.item.pszText = const_cast<LPWSTR>(u"letter.txt");
    TreeView_InsertItem(tree, &ins);
    ins.hParent = TVI_ROOT;
    ins.item.pszText = const_cast<LPWSTR>(u"Music");
    HTREEITEM music = TreeView_InsertItem(tree, &ins);
    TreeView_SetCheckState(tree, docs, TRUE);
    TreeView_SelectItem(tree, music);

    Canvas canvas(200, 100);
    // WM_PRINTCLIENT makes the control paint its client area into the given device context rather
    // than its own window.
    SendMessageW(tree, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(canvas.dc()), 0);
    RECT docsLabel{}, musicLabel{};
    // With TRUE the rectangle covers only the label's text. The check box and the expand button
    // are therefore looked for to the left of it.
    ASSERT_TRUE(TreeView_GetItemRect(tree, docs, &docsLabel, TRUE));
    ASSERT_TRUE(TreeView_GetItemRect(tree, music, &musicLabel, TRUE));
    EXPECT_TRUE(canvas.HasInk(docsLabel));                             // the label's text
    EXPECT_TRUE(canvas.Has(musicLabel, GetSysColor(COLOR_HIGHLIGHT))); // the selection
    EXPECT_FALSE(canvas.Has(docsLabel, GetSysColor(COLOR_HIGHLIGHT)));
    // The check box left of the label, with its tick for the checked item only.
    const RECT docsBox{docsLabel.left - 16, docsLabel.top, docsLabel.left, docsLabel.bottom};
    const RECT musicBox{musicLabel.left - 16, musicLabel.top, musicLabel.left, musicLabel.bottom};
    // The checked item's 16-pixel box shows both the dark grey frame and a black tick. The
    // unchecked "Music" box must have no black pixel.
    EXPECT_TRUE(canvas.Has(docsBox, RGB(0x40, 0x40, 0x40)));
    EXPECT_TRUE(canvas.Has(docsBox, RGB(0, 0, 0)));
    EXPECT_FALSE(canvas.Has(musicBox, RGB(0, 0, 0)));
    // The expand button of the item with children.
    EXPECT_TRUE(canvas.HasInk(RECT{0, docsLabel.top, 19, docsLabel.bottom}));
    // The strip from x 0 to 19 holds the expand button of "Documents", which has a child. "Music"
    // has no children and so has no ink there.
    EXPECT_FALSE(canvas.HasInk(RECT{0, musicLabel.top, 19, musicLabel.bottom}));
    // The bottom-right corner, below and beside every item, still has the canvas's white.
    EXPECT_EQ(canvas.At(199, 99), RGB(255, 255, 255));
}

// Checks that WM_PAINT paints the window itself, unlike the WM_PRINTCLIENT tests that paint into a
// memory canvas.
TEST_F(PaintTest, ControlsPaintTheirWindowOnWmPaint) {
    HWND tree = CreateWindowExW(0, WC_TREEVIEWW, u"", WS_CHILD | WS_VISIBLE | TVS_SHOWSELALWAYS, 0, 0, 120, 60,
                                m_parent, reinterpret_cast<HMENU>(1), nullptr, nullptr);
    TVINSERTSTRUCTW ins{};
    ins.hParent = TVI_ROOT;
    ins.hInsertAfter = TVI_LAST;
    ins.item.mask = TVIF_TEXT;
    ins.item.pszText = const_cast<LPWSTR>(u"Selected");
    HTREEITEM item = TreeView_InsertItem(tree, &ins);
    TreeView_SelectItem(tree, item);
    // UpdateWindow sends WM_PAINT at once, so the pixels can be read back right after it.
    ASSERT_TRUE(UpdateWindow(tree));
    RECT label{};
    ASSERT_TRUE(TreeView_GetItemRect(tree, item, &label, TRUE));
    HDC dc = GetDC(tree);
    ASSERT_TRUE(dc);
    // One pixel inside the label shows the highlight colour. TVS_SHOWSELALWAYS keeps the selection
    // visible even though the tree has no focus.
    EXPECT_EQ(GetPixel(dc, label.left + 1, label.top + 1), GetSysColor(COLOR_HIGHLIGHT));
    // The pixel (115, 55) lies below the only item in the 120 × 60 control and shows the window
    // background colour.
    EXPECT_EQ(GetPixel(dc, 115, 55), GetSysColor(COLOR_WINDOW));
    ReleaseDC(tree, dc);
}

// A report-style list with check boxes, grid lines and full-row selection is printed into a
// canvas. Rows, sub-items, boxes, the selection and a grid line are then checked by pixel.
TEST_F(PaintTest, ListViewPaintsRowsCheckBoxesGridAndSelection) {
    HWND list = CreateWindowExW(0, WC_LISTVIEWW, u"", WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_SHOWSELALWAYS, 0, 0, 240,
                                120, m_parent, reinterpret_cast<HMENU>(2), nullptr, nullptr);
    ListView_SetExtendedListViewStyle(list, LVS_EX_CHECKBOXES | LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT);
    LVCOLUMNW col{};
    col.mask = LVCF_TEXT | LVCF_WIDTH;
    // Both columns are 100 pixels wide. Column 0 spans x 0 to 100, column 1 spans 100 to 200, and
    // x 200 to 240 lies past the columns.
    col.cx = 100;
    col.pszText = const_cast<LPWSTR>(u"Day");
    ListView_InsertColumn(list, 0, &col);
    col.pszText = const_cast<LPWSTR>(u"Note");
    ListView_InsertColumn(list, 1, &col);
    // Row 0 is "Sunday" and row 1 is "Monday". Each gets "note" in column 1.
    for (int i = 0; i < 2; ++i) {
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        item.iItem = i;
        item.pszText = const_cast<LPWSTR>(i ? u"Monday" : u"Sunday");
        ListView_InsertItem(list, &item);
        ListView_SetItemText(list, i, 1, u"note");
    }
    ListView_SetCheckState(list, 0, TRUE);
    ListView_SetItemState(list, 1, LVIS_SELECTED, LVIS_SELECTED);

    Canvas canvas(240, 120);
    SendMessageW(list, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(canvas.dc()), 0);
    RECT row0{}, row1{};
    // LVM_GETITEMRECT reads which part to measure from the rectangle's left member, so it is set
    // before each call.
    row0.left = row1.left = LVIR_BOUNDS;
    ASSERT_TRUE(ListView_GetItemRect(list, 0, &row0, LVIR_BOUNDS));
    ASSERT_TRUE(ListView_GetItemRect(list, 1, &row1, LVIR_BOUNDS));
    // x 20 to 100 skips the 16-pixel check box. The last pixel row of the row is left out because
    // it is where the grid line is drawn (see below).
    EXPECT_TRUE(canvas.HasInk(RECT{20, row0.top, 100, row0.bottom - 1}));      // "Sunday"
    EXPECT_TRUE(canvas.HasInk(RECT{100, row0.top, 200, row0.bottom - 1}));     // its sub-item
    // The checked box of row 0 has black in it; the unchecked box of row 1 has none.
    EXPECT_TRUE(canvas.Has(RECT{0, row0.top, 16, row0.bottom}, RGB(0, 0, 0))); // checked box
    EXPECT_FALSE(canvas.Has(RECT{0, row1.top, 16, row1.bottom}, RGB(0, 0, 0)));
    // x 150 to 200 lies in the "Note" column. The highlight there shows that full-row selection
    // colours the sub-items of row 1 as well.
    EXPECT_TRUE(canvas.Has(RECT{150, row1.top, 200, row1.bottom}, GetSysColor(COLOR_HIGHLIGHT))); // full row
    // The bottom pixel row of row 0, inside column 0, is a grid line.
    EXPECT_EQ(canvas.At(50, row0.bottom - 1), GetSysColor(COLOR_3DLIGHT));                        // grid line
    // (230, 110) lies right of both columns and below both rows, where the canvas stays white.
    EXPECT_EQ(canvas.At(230, 110), RGB(255, 255, 255));

    // The header paints its captions itself.
    HWND header = ListView_GetHeader(list);
    // The header is printed separately into its own 240 × 20 canvas.
    Canvas top(240, 20);
    SendMessageW(header, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(top.dc()), 0);
    // The "Day" caption lies within the first 100-pixel column, inset from its edges.
    EXPECT_TRUE(top.HasInk(RECT{4, 2, 96, 18}));
    // x 230 lies past the header's 200 pixels of columns, where only the button-face background is
    // drawn.
    EXPECT_EQ(top.At(230, 10), GetSysColor(COLOR_BTNFACE));
}

// The parent answers the first custom-draw stage with a request for part notifications. It then
// paints the channel itself and skips the control's own channel. The test checks the order in
// which the parts are asked for and that the parent's paint survives.
TEST_F(PaintTest, TrackbarAsksItsParentBeforeEachPartAndSkipsWhatTheParentDraws) {
    HWND slider = CreateWindowExW(0, TRACKBAR_CLASSW, u"", WS_CHILD | WS_VISIBLE | TBS_NOTICKS, 0, 0, 200, 30, m_parent,
                                  reinterpret_cast<HMENU>(3), nullptr, nullptr);
    SendMessageW(slider, TBM_SETRANGE, TRUE, MAKELPARAM(0, 100));
    SendMessageW(slider, TBM_SETPOS, TRUE, 50);
    // Each NM_CUSTOMDRAW adds its stage and the part it concerns.
    std::vector<std::pair<DWORD, DWORD_PTR>> stages;
    onNotify = [&](NMHDR* h) -> LRESULT {
        if (h->code != NM_CUSTOMDRAW)
            return 0;
        auto* cd = reinterpret_cast<NMCUSTOMDRAW*>(h);
        stages.emplace_back(cd->dwDrawStage, cd->dwItemSpec);
        // Without CDRF_NOTIFYITEMDRAW at CDDS_PREPAINT, the control would send no per-part
        // CDDS_ITEMPREPAINT notifications, and only the first entry would be logged.
        if (cd->dwDrawStage == CDDS_PREPAINT)
            return CDRF_NOTIFYITEMDRAW;
        // For the channel the parent draws green into the given rectangle and answers
        // CDRF_SKIPDEFAULT, so the control must not paint that part.
        if (cd->dwDrawStage == CDDS_ITEMPREPAINT && cd->dwItemSpec == TBCD_CHANNEL) {
            FillColor(cd->hdc, cd->rc); // the two-colour channel of the caller
            return CDRF_SKIPDEFAULT;
        }
        return CDRF_DODEFAULT;
    };
    Canvas canvas(200, 30);
    SendMessageW(slider, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(canvas.dc()), 0);
    // The expected order is tics, channel, then thumb. There are no post-paint stages, because no
    // answer asked for them.
    EXPECT_EQ(stages, (std::vector<std::pair<DWORD, DWORD_PTR>>{{CDDS_PREPAINT, 0},
                                                                {CDDS_ITEMPREPAINT, TBCD_TICS},
                                                                {CDDS_ITEMPREPAINT, TBCD_CHANNEL},
                                                                {CDDS_ITEMPREPAINT, TBCD_THUMB}}));
    RECT channel{};
    SendMessageW(slider, TBM_GETCHANNELRECT, 0, reinterpret_cast<LPARAM>(&channel));
    // A point just inside the left end of the channel is still green, so the control did not paint
    // over the parent. At position 50 of 0 to 100 the thumb sits near the middle, not at that
    // point.
    EXPECT_EQ(canvas.At(channel.left + 2, (channel.top + channel.bottom) / 2), RGB(0, 200, 0));
}

} // namespace
