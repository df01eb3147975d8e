// Tests of the drawing layer: objects and DC state, pixel coverage of shapes, block transfers, image loading,
// text measurement and window surfaces saved as PNG files.
#include "platform/base/errors.h"
#include "platform/base/machine.h"
#include "platform/base/strings.h"
#include "platform/fs/paths.h"
#include "platform/gdi/gdi_test_support.h"
#include "platform/gdi/rect.h"
#include "platform/gdi/surface.h"
#include "platform/gdi/wingdi.h"
#include "platform/testing/scratch_drive.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace platform::gdi::test;

// ---- Objects and device-context state ----

TEST(GdiObjects, SelectObjectReturnsThePreviousObjectOfEachKind) {
    HDC dc = CreateCompatibleDC(nullptr);
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(GetObjectType(dc), OBJ_MEMDC);
    HPEN pen = CreatePen(PS_SOLID, 1, kRed);
    HBRUSH brush = CreateSolidBrush(kBlue);
    HFONT font = CreateFontW(-12, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, u"Tahoma");
    HBITMAP bitmap = CreateBitmap(4, 4, 1, 32, nullptr);
    EXPECT_EQ(SelectObject(dc, pen), GetStockObject(BLACK_PEN));
    EXPECT_EQ(SelectObject(dc, brush), GetStockObject(WHITE_BRUSH));
    EXPECT_EQ(SelectObject(dc, font), GetStockObject(SYSTEM_FONT));
    HGDIOBJ firstBitmap = SelectObject(dc, bitmap);
    ASSERT_NE(firstBitmap, nullptr);
    EXPECT_EQ(GetObjectType(firstBitmap), OBJ_BITMAP);
    EXPECT_EQ(GetCurrentObject(dc, OBJ_PEN), pen);
    EXPECT_EQ(GetObjectType(pen), OBJ_PEN);
    EXPECT_EQ(GetObjectType(brush), OBJ_BRUSH);
    EXPECT_EQ(GetObjectType(font), OBJ_FONT);

    // Objects in use cannot be deleted; a bitmap lives in one DC at a time.
    EXPECT_FALSE(DeleteObject(pen));
    EXPECT_FALSE(DeleteObject(bitmap));
    // `other` is a second memory DC. It shows that a bitmap already selected into `dc` is refused
    // and returns null, while the shared stock bitmap taken from `dc` is accepted.
    HDC other = CreateCompatibleDC(dc);
    EXPECT_EQ(SelectObject(other, bitmap), nullptr);
    // The stock bitmap of new memory DCs may be in many.
    EXPECT_NE(SelectObject(other, firstBitmap), nullptr);

    // Selecting the stock objects back returns each created object in turn. That leaves all four
    // unselected, which is what lets the DeleteObject calls below succeed.
    EXPECT_EQ(SelectObject(dc, GetStockObject(BLACK_PEN)), pen);
    EXPECT_EQ(SelectObject(dc, GetStockObject(WHITE_BRUSH)), brush);
    EXPECT_EQ(SelectObject(dc, GetStockObject(SYSTEM_FONT)), font);
    EXPECT_EQ(SelectObject(dc, firstBitmap), bitmap);
    for (HGDIOBJ o : {static_cast<HGDIOBJ>(pen), static_cast<HGDIOBJ>(brush), static_cast<HGDIOBJ>(font),
                      static_cast<HGDIOBJ>(bitmap)})
        EXPECT_TRUE(DeleteObject(o));
    // After deletion the handle is no longer an object: its type reads 0, and selecting it fails
    // with ERROR_INVALID_HANDLE left as the last error.
    EXPECT_EQ(GetObjectType(pen), 0u);
    EXPECT_EQ(SelectObject(dc, pen), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // Stock objects survive deletion.
    EXPECT_TRUE(DeleteObject(GetStockObject(BLACK_BRUSH)));
    // Deleting a stock object reports success, yet the brush keeps its type, so later stock
    // lookups still work.
    EXPECT_EQ(GetObjectType(GetStockObject(BLACK_BRUSH)), OBJ_BRUSH);
    EXPECT_TRUE(DeleteDC(other));
    EXPECT_TRUE(DeleteDC(dc));
    // A second DeleteDC on the same handle fails because the DC is already gone.
    EXPECT_FALSE(DeleteDC(dc));
}

TEST(GdiObjects, GetObjectDescribesBitmapsPensBrushesAndFonts) {
    HBITMAP b = CreateBitmap(7, 5, 1, 1, nullptr);
    BITMAP bm{};
    EXPECT_EQ(GetObjectW(b, sizeof(bm), &bm), static_cast<int>(sizeof(bm)));
    EXPECT_EQ(bm.bmWidth, 7);
    EXPECT_EQ(bm.bmHeight, 5);
    EXPECT_EQ(bm.bmBitsPixel, 1);
    // Row width in bytes is rounded up to an even count: 7 one-bit pixels need 1 byte, and 2 are
    // reported.
    EXPECT_EQ(bm.bmWidthBytes, 2);
    // With no buffer, GetObjectW copies nothing and returns the size a BITMAP needs.
    EXPECT_EQ(GetObjectW(b, 0, nullptr), static_cast<int>(sizeof(BITMAP)));
    DeleteObject(b);

    HPEN pen = CreatePen(PS_DOT, 1, kRed);
    LOGPEN lp{};
    ASSERT_EQ(GetObjectW(pen, sizeof(lp), &lp), static_cast<int>(sizeof(lp)));
    EXPECT_EQ(lp.lopnStyle, static_cast<UINT>(PS_DOT));
    EXPECT_EQ(lp.lopnColor, kRed);
    DeleteObject(pen);

    LOGBRUSH lb{};
    // The system-colour brush is a solid brush whose LOGBRUSH colour is the current system colour.
    ASSERT_GT(GetObjectW(GetSysColorBrush(COLOR_BTNFACE), sizeof(lb), &lb), 0);
    EXPECT_EQ(lb.lbColor, GetSysColor(COLOR_BTNFACE));
    LOGFONTW lf{};
    ASSERT_EQ(GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof(lf), &lf), static_cast<int>(sizeof(lf)));
    // DEFAULT_GUI_FONT is described with a negative height, that is a character height of 11
    // rather than a cell height.
    EXPECT_EQ(lf.lfHeight, -11);
    // A value that was never returned as a GDI handle describes nothing and yields 0.
    EXPECT_EQ(GetObjectW(reinterpret_cast<HGDIOBJ>(0x1234), sizeof(lf), &lf), 0);
}

TEST(GdiObjects, SaveAndRestoreBringBackObjectsAndColours) {
    Canvas c(4, 4);
    HDC dc = c.dc();
    HPEN red = CreatePen(PS_SOLID, 1, kRed);
    HBRUSH blue = CreateSolidBrush(kBlue);
    SetTextColor(dc, kRed);
    // SaveDC returns levels counting up from 1. Each level records the selected objects, the text
    // colour and the background mode at that moment.
    int first = SaveDC(dc);
    EXPECT_EQ(first, 1);
    SelectObject(dc, red);
    SetBkMode(dc, TRANSPARENT);
    int second = SaveDC(dc);
    EXPECT_EQ(second, 2);
    SelectObject(dc, blue);
    SetTextColor(dc, kBlue);
    EXPECT_EQ(SaveDC(dc), 3);

    // -1 restores the latest save, level 3. It was taken after the blue brush was selected, so the
    // brush stays blue.
    EXPECT_TRUE(RestoreDC(dc, -1));
    EXPECT_EQ(GetCurrentObject(dc, OBJ_BRUSH), blue);
    // Level 2 was saved before the blue brush and blue text. Restoring it brings back the red pen,
    // the white brush, red text and transparent mode.
    EXPECT_TRUE(RestoreDC(dc, second));
    EXPECT_EQ(GetCurrentObject(dc, OBJ_PEN), red);
    EXPECT_EQ(GetCurrentObject(dc, OBJ_BRUSH), GetStockObject(WHITE_BRUSH));
    EXPECT_EQ(GetTextColor(dc), kRed);
    EXPECT_EQ(GetBkMode(dc), TRANSPARENT);
    // The blue brush is free again; the red pen is still in use.
    EXPECT_FALSE(DeleteObject(red));
    EXPECT_TRUE(DeleteObject(blue));
    // Restoring to a level also drops that level and every later one, so level 2 no longer exists.
    EXPECT_FALSE(RestoreDC(dc, 2)); // gone with the restore
    // Level 1 predates the pen and mode changes, so the stock black pen and OPAQUE return. The
    // save stack is then empty, and -1 fails.
    EXPECT_TRUE(RestoreDC(dc, first));
    EXPECT_EQ(GetCurrentObject(dc, OBJ_PEN), GetStockObject(BLACK_PEN));
    EXPECT_EQ(GetBkMode(dc), OPAQUE);
    EXPECT_FALSE(RestoreDC(dc, -1));
    // With the stock pen back in place nothing holds the red pen, so this delete succeeds where
    // the earlier one failed.
    EXPECT_TRUE(DeleteObject(red));
}

TEST(GdiObjects, SystemColoursAndTheirBrushes) {
    EXPECT_EQ(GetSysColor(COLOR_WINDOW), kWhite);
    EXPECT_EQ(GetSysColor(COLOR_BTNTEXT), kBlack);
    EXPECT_EQ(GetSysColor(COLOR_BTNFACE), RGB(212, 208, 200));
    // The brush for a system colour is cached: two calls give the same handle.
    EXPECT_EQ(GetSysColorBrush(COLOR_BTNFACE), GetSysColorBrush(COLOR_BTNFACE));
    // 99 is outside the system colour indexes, so no brush is made.
    EXPECT_EQ(GetSysColorBrush(99), nullptr);
    // A class brush written as colour index + 1 fills with that colour.
    Canvas c(2, 2);
    RECT r{0, 0, 2, 2};
    // The value passed as HBRUSH is COLOR_BTNSHADOW + 1, not a created handle, and FillRect must
    // read it as a colour index.
    EXPECT_NE(FillRect(c.dc(), &r, reinterpret_cast<HBRUSH>(static_cast<intptr_t>(COLOR_BTNSHADOW + 1))), 0);
    EXPECT_EQ(GetPixel(c.dc(), 1, 1), GetSysColor(COLOR_BTNSHADOW));
}

// ---- Pixel coverage ----

TEST(GdiShapes, FillRectCoversLeftToRightMinusOne) {
    Canvas c(6, 5);
    // In Picture rows '#' is black and '.' white. A RECT covers columns left..right-1 and rows
    // top..bottom-1, so {1,1,4,3} fills 3 x 2 = 6 pixels.
    RECT r{1, 1, 4, 3};
    FillRect(c.dc(), &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    EXPECT_EQ(c.Picture(), Rows({"......", ".###..", ".###..", "......", "......"}));
    // A rectangle with left == right is empty. Neither FillRect nor FrameRect draws in it, so the
    // black count stays 6.
    RECT empty{3, 3, 3, 5};
    FillRect(c.dc(), &empty, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    FrameRect(c.dc(), &empty, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    EXPECT_EQ(c.Count(kBlack), 6);
}

TEST(GdiShapes, FrameFocusAndEdgeRectangles) {
    Canvas c(6, 5);
    RECT r{0, 0, 5, 4};
    // FrameRect draws the outer one-pixel ring of {0,0,5,4}, columns 0..4 and rows 0..3, leaving
    // column 5 and row 4 white.
    FrameRect(c.dc(), &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    EXPECT_EQ(c.Picture(), Rows({"#####.", "#...#.", "#...#.", "#####.", "......"}));
    c.Fill(kWhite);
    // The focus rectangle inverts every other pixel of the same ring. Drawing it twice therefore
    // restores all 6 x 5 = 30 white pixels.
    DrawFocusRect(c.dc(), &r);
    EXPECT_EQ(c.Picture(), Rows({"#.#.#.", "......", "#...#.", ".#.#..", "......"}));
    DrawFocusRect(c.dc(), &r); // a second call takes it away
    EXPECT_EQ(c.Count(kWhite), 30);

    RECT e{0, 0, 6, 5};
    // A sunken edge draws two rings: shadow on the outer top and left, highlight on the outer
    // bottom and right, dark shadow and light on the inner ones. BF_ADJUST shrinks the rectangle
    // by both rings, 2 pixels per side, so {0,0,6,5} becomes {2,2,4,3}.
    DrawEdge(c.dc(), &e, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
    EXPECT_EQ(GetPixel(c.dc(), 0, 0), GetSysColor(COLOR_BTNSHADOW));
    EXPECT_EQ(GetPixel(c.dc(), 5, 4), GetSysColor(COLOR_BTNHIGHLIGHT));
    EXPECT_EQ(GetPixel(c.dc(), 1, 1), GetSysColor(COLOR_3DDKSHADOW));
    EXPECT_EQ(GetPixel(c.dc(), 4, 3), GetSysColor(COLOR_3DLIGHT));
    EXPECT_TRUE(Is(e, 2, 2, 4, 3));
}

TEST(GdiShapes, OnePixelLinesLeaveOutTheirLastPoint) {
    Canvas c(6, 5);
    HDC dc = c.dc();
    MoveToEx(dc, 0, 0, nullptr);
    // From (0,0) to (5,0) only x = 0..4 is set. The diagonal from (0,1) to (3,4) sets (0,1), (1,2)
    // and (2,3) but not (3,4).
    LineTo(dc, 5, 0);
    MoveToEx(dc, 0, 1, nullptr);
    LineTo(dc, 3, 4);
    POINT pos{};
    // LineTo moves the current position to its end point even though that pixel is not drawn.
    GetCurrentPositionEx(dc, &pos);
    EXPECT_EQ(pos.x, 3);
    EXPECT_EQ(pos.y, 4);
    EXPECT_EQ(c.Picture(), Rows({"#####.", "#.....", ".#....", "..#...", "......"}));

    // A dotted pen: three pixels on, three off; the gaps take the background colour in opaque mode.
    c.Fill(kWhite);
    HPEN dot = CreatePen(PS_DOT, 1, kBlack);
    HGDIOBJ old = SelectObject(dc, dot);
    // '?' in Picture rows marks red. Here the six-pixel dotted line in opaque mode gives three
    // black pixels, then three in the red background colour.
    SetBkColor(dc, kRed);
    MoveToEx(dc, 0, 0, nullptr);
    LineTo(dc, 6, 0);
    // In transparent mode the gaps in row 2 stay white. With NULL_PEN, row 4 is not touched at
    // all.
    SetBkMode(dc, TRANSPARENT);
    MoveToEx(dc, 0, 2, nullptr);
    LineTo(dc, 6, 2);
    SelectObject(dc, GetStockObject(NULL_PEN));
    MoveToEx(dc, 0, 4, nullptr);
    LineTo(dc, 6, 4);
    // The previous pen goes back before the dotted pen is deleted, since a selected pen cannot be
    // deleted.
    SelectObject(dc, old);
    DeleteObject(dot);
    EXPECT_EQ(c.Picture(), Rows({"###???", "......", "###...", "......", "......"}));
}

TEST(GdiShapes, RectangleWithPenAndBrush) {
    Canvas c(7, 6);
    HDC dc = c.dc();
    HBRUSH red = CreateSolidBrush(kRed);
    HGDIOBJ old = SelectObject(dc, red);
    // The pen outlines columns 1..5 and rows 1..4. The brush fills the inside, columns 2..4 and
    // rows 2..3, which is 3 x 2 = 6 red pixels.
    Rectangle(dc, 1, 1, 6, 5);
    EXPECT_EQ(c.Picture(), Rows({".......", ".#####.", ".#???#.", ".#???#.", ".#####.", "......."}));
    EXPECT_EQ(c.Count(kRed), 6);

    // Without a pen the filled area is one pixel smaller at the right and bottom.
    c.Fill(kWhite);
    SelectObject(dc, GetStockObject(NULL_PEN));
    // With NULL_PEN the brush covers columns 1..4 and rows 1..3, because the right and bottom
    // coordinates stay exclusive.
    Rectangle(dc, 1, 1, 6, 5);
    EXPECT_EQ(c.Picture(), Rows({".......", ".????..", ".????..", ".????..", ".......", "......."}));

    // With a null brush only the frame is drawn.
    c.Fill(kWhite);
    SelectObject(dc, GetStockObject(BLACK_PEN));
    SelectObject(dc, GetStockObject(NULL_BRUSH));
    // With NULL_BRUSH the 3 x 3 box keeps its white centre at (1,1).
    Rectangle(dc, 0, 0, 3, 3);
    EXPECT_EQ(c.Picture(), Rows({"###....", "#.#....", "###....", ".......", ".......", "......."}));
    SelectObject(dc, old);
    DeleteObject(red);
}

TEST(GdiShapes, EllipseOutlineIsClosedForFloodFill) {
    Canvas c(21, 15);
    HDC dc = c.dc();
    SelectObject(dc, GetStockObject(NULL_BRUSH));
    // The ellipse's box spans x 2..18 and y 2..12. Its mirror images are therefore x to 20 - x and
    // y to 14 - y, as the loop below checks.
    Ellipse(dc, 2, 2, 19, 13);
    // The outline's pixel count is kept, so the fill below can be shown to leave every outline
    // pixel black.
    int outline = c.Count(kBlack);
    EXPECT_GT(outline, 30);
    // Symmetric about both axes of its box.
    for (int y = 2; y < 13; ++y)
        for (int x = 2; x < 19; ++x) {
            EXPECT_EQ(GetPixel(dc, x, y), GetPixel(dc, 20 - x, y)) << x << "," << y;
            EXPECT_EQ(GetPixel(dc, x, y), GetPixel(dc, x, 14 - y)) << x << "," << y;
        }
    HBRUSH red = CreateSolidBrush(kRed);
    HGDIOBJ old = SelectObject(dc, red);
    // FloodFill starts at the box centre and paints with the selected red brush until it meets
    // black, the given border colour.
    EXPECT_TRUE(FloodFill(dc, 10, 7, kBlack));
    EXPECT_GT(c.Count(kRed), 80);
    // Nothing leaked outside the outline.
    EXPECT_EQ(GetPixel(dc, 0, 0), kWhite);
    // (2,2) is the box corner, outside the curve, so it stays white only if the outline has no
    // gap.
    EXPECT_EQ(GetPixel(dc, 2, 2), kWhite);
    EXPECT_EQ(GetPixel(dc, 20, 14), kWhite);
    EXPECT_EQ(c.Count(kBlack), outline);
    // Seeding on the border colour fills nothing.
    EXPECT_FALSE(FloodFill(dc, 10, 2, kBlack));
    // A surface fill replaces one colour.
    SelectObject(dc, GetStockObject(BLACK_BRUSH));
    // FLOODFILLSURFACE fills the connected area of the given colour, here red, with the black
    // brush, so no red remains.
    EXPECT_TRUE(ExtFloodFill(dc, 10, 7, kRed, FLOODFILLSURFACE));
    EXPECT_EQ(c.Count(kRed), 0);
    SelectObject(dc, old);
    DeleteObject(red);
}

TEST(GdiShapes, PieAndPolygonFillInsideTheirOutline) {
    Canvas c(20, 20);
    HDC dc = c.dc();
    HBRUSH red = CreateSolidBrush(kRed);
    HGDIOBJ old = SelectObject(dc, red);
    // The upper-right quarter: counter-clockwise from the right to the top.
    Pie(dc, 0, 0, 20, 20, 20, 10, 10, 0);
    EXPECT_EQ(GetPixel(dc, 15, 5), kRed);
    EXPECT_EQ(GetPixel(dc, 5, 5), kWhite);
    EXPECT_EQ(GetPixel(dc, 15, 15), kWhite);
    c.Fill(kWhite);
    // The long side runs where x + y = 19. (4,4) falls inside and is red, (15,15) is outside and
    // stays white, and vertex (1,1) is on the black pen outline.
    POINT tri[3] = {{1, 1}, {18, 1}, {1, 18}};
    Polygon(dc, tri, 3);
    EXPECT_EQ(GetPixel(dc, 1, 1), kBlack);
    EXPECT_EQ(GetPixel(dc, 4, 4), kRed);
    EXPECT_EQ(GetPixel(dc, 15, 15), kWhite);
    SelectObject(dc, old);
    DeleteObject(red);
}

TEST(GdiShapes, PixelsOutsideTheBitmapAreInvalid) {
    Canvas c(3, 3);
    // SetPixel returns the colour actually stored, which on this canvas is the colour asked for.
    EXPECT_EQ(SetPixel(c.dc(), 1, 1, kRed), kRed);
    EXPECT_EQ(GetPixel(c.dc(), 1, 1), kRed);
    // Valid coordinates run from 0 to 2 in each direction, so (3,0) and (-1,0) lie outside and
    // give CLR_INVALID.
    EXPECT_EQ(GetPixel(c.dc(), 3, 0), CLR_INVALID);
    EXPECT_EQ(SetPixel(c.dc(), -1, 0, kRed), CLR_INVALID);
    // Clipping and the viewport origin move and cut drawing.
    SetViewportOrgEx(c.dc(), 1, 1, nullptr);
    EXPECT_EQ(GetPixel(c.dc(), 0, 0), kRed);
    // The clip rectangle is given in logical units, so only device pixel (1,1) remains drawable.
    // The larger FillRect turns just that pixel black.
    EXPECT_EQ(IntersectClipRect(c.dc(), 0, 0, 1, 1), SIMPLEREGION);
    RECT all{-1, -1, 2, 2};
    FillRect(c.dc(), &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    SetViewportOrgEx(c.dc(), 0, 0, nullptr);
    EXPECT_EQ(c.Count(kBlack), 1);
}

// ---- Block transfers ----

TEST(GdiBlt, RasterOperationsCombineSourceDestinationAndPattern) {
    // Source pixel S, destination pixel D and brush P run through each operation.
    struct Case {
        DWORD rop;
        COLORREF expected;
    };
    // Each expected value applies the same bitwise operation to the COLORREF values. Because ~
    // also sets the top byte, inverted results are masked to the low 24 bits.
    constexpr COLORREF S = RGB(0xF0, 0x0F, 0xAA), D = RGB(0xCC, 0x33, 0x55), P = RGB(0x12, 0x34, 0x56);
    const Case cases[] = {
        {SRCCOPY, S},
        {SRCAND, S & D},
        {SRCPAINT, S | D},
        {SRCINVERT, S ^ D},
        {NOTSRCCOPY, ~S & 0xFFFFFF},
        {SRCERASE, S & ~D & 0xFFFFFF},
        {MERGECOPY, S & P},
        {PATCOPY, P},
        {PATINVERT, P ^ D},
        {DSTINVERT, ~D & 0xFFFFFF},
        {BLACKNESS, 0},
        {WHITENESS, 0xFFFFFF},
        {0x00E20746, (P & S) | (D & ~S & 0xFFFFFF)}, // pattern where the source is white
        {0x00B8074A, (P & ~S & 0xFFFFFF) | (D & S)}, // pattern where the source is black
    };
    Canvas src(2, 2), dst(2, 2);
    src.Fill(S);
    HBRUSH pattern = CreateSolidBrush(P);
    HGDIOBJ old = SelectObject(dst.dc(), pattern);
    for (const Case& k : cases) {
        // The destination is refilled with D for every case, so one operation's result never feeds
        // the next.
        dst.Fill(D);
        ASSERT_TRUE(BitBlt(dst.dc(), 0, 0, 2, 2, src.dc(), 0, 0, k.rop));
        // The whole 2 x 2 area is transferred, and (1,1) is sampled as one pixel of it; the hex
        // operation code labels a failure.
        EXPECT_EQ(GetPixel(dst.dc(), 1, 1), k.expected) << std::hex << k.rop;
    }
    // Operations without a source need none.
    EXPECT_TRUE(BitBlt(dst.dc(), 0, 0, 2, 2, nullptr, 0, 0, WHITENESS));
    // SRCCOPY reads the source, so a null source DC makes it fail.
    EXPECT_FALSE(BitBlt(dst.dc(), 0, 0, 2, 2, nullptr, 0, 0, SRCCOPY));
    dst.Fill(D);
    // PatBlt applies only the brush within its rectangle: column 1 turns P, and column 0 keeps D.
    EXPECT_TRUE(PatBlt(dst.dc(), 1, 0, 1, 2, PATCOPY));
    EXPECT_EQ(GetPixel(dst.dc(), 1, 0), P);
    EXPECT_EQ(GetPixel(dst.dc(), 0, 0), D);
    SelectObject(dst.dc(), old);
    DeleteObject(pattern);
}

TEST(GdiBlt, BitBltCopiesOnlyItsRectangleAndStretchBltScalesAndMirrors) {
    Canvas src(3, 2), dst(6, 4);
    SetPixel(src.dc(), 0, 0, kRed);
    SetPixel(src.dc(), 2, 1, kBlue);
    // The 2 x 2 block from source (1,0) lands at destination (1,1), so blue source (2,1) lands at
    // (2,2). Red source (0,0) lies outside the block, and the other 23 of 24 destination pixels
    // stay white.
    ASSERT_TRUE(BitBlt(dst.dc(), 1, 1, 2, 2, src.dc(), 1, 0, SRCCOPY));
    EXPECT_EQ(GetPixel(dst.dc(), 2, 2), kBlue);
    EXPECT_EQ(dst.Count(kWhite), 23);

    dst.Fill(kWhite);
    // Doubling both directions turns each source pixel into a 2 x 2 block. Red fills x 0..1 and y
    // 0..1, blue fills x 4..5 and y 2..3, leaving 24 - 8 = 16 white.
    ASSERT_TRUE(StretchBlt(dst.dc(), 0, 0, 6, 4, src.dc(), 0, 0, 3, 2, SRCCOPY));
    for (auto [x, y] : {std::pair{0, 0}, {1, 0}, {0, 1}, {1, 1}})
        EXPECT_EQ(GetPixel(dst.dc(), x, y), kRed);
    for (auto [x, y] : {std::pair{4, 2}, {5, 2}, {4, 3}, {5, 3}})
        EXPECT_EQ(GetPixel(dst.dc(), x, y), kBlue);
    EXPECT_EQ(dst.Count(kWhite), 16);

    // A negative destination width mirrors the picture.
    dst.Fill(kWhite);
    // A width of -3 from x = 2 sends source columns 0, 1 and 2 to destination columns 1, 0 and -1.
    // Red lands at (1,0), column 0 gets white, and blue at column -1 falls off the bitmap.
    ASSERT_TRUE(StretchBlt(dst.dc(), 2, 0, -3, 2, src.dc(), 0, 0, 3, 2, SRCCOPY));
    EXPECT_EQ(GetPixel(dst.dc(), 1, 0), kRed);
    EXPECT_EQ(GetPixel(dst.dc(), -1 + 0, 1), CLR_INVALID);
    EXPECT_EQ(GetPixel(dst.dc(), 0, 0), kWhite);

    // Halftone shrinking averages.
    Canvas stripes(2, 1);
    SetPixel(stripes.dc(), 0, 0, kBlack);
    Canvas one(1, 1);
    // HALFTONE on the destination averages the black and white source pixels: (0 + 255) / 2 = 127
    // per channel.
    SetStretchBltMode(one.dc(), HALFTONE);
    StretchBlt(one.dc(), 0, 0, 1, 1, stripes.dc(), 0, 0, 2, 1, SRCCOPY);
    EXPECT_EQ(GetPixel(one.dc(), 0, 0), RGB(127, 127, 127));
}

TEST(GdiBlt, MonochromeBitmapsFollowTheTextAndBackgroundColours) {
    // Colour to monochrome: the source's background colour turns white, every other colour black.
    Canvas colour(3, 1);
    // Pixel 2 stays white, so the source holds red, blue and white, with red as its background
    // colour.
    SetPixel(colour.dc(), 0, 0, kRed);
    SetPixel(colour.dc(), 1, 0, kBlue);
    SetBkColor(colour.dc(), kRed);
    HDC monoDc = CreateCompatibleDC(nullptr);
    HBITMAP mono = CreateCompatibleBitmap(monoDc, 3, 1); // a fresh memory DC is monochrome
    BITMAP bm{};
    GetObjectW(mono, sizeof(bm), &bm);
    EXPECT_EQ(bm.bmBitsPixel, 1);
    HGDIOBJ old = SelectObject(monoDc, mono);
    // Only pixel 0, equal to the source background red, becomes white. Blue and white both become
    // black.
    ASSERT_TRUE(BitBlt(monoDc, 0, 0, 3, 1, colour.dc(), 0, 0, SRCCOPY));
    EXPECT_EQ(GetPixel(monoDc, 0, 0), kWhite);
    EXPECT_EQ(GetPixel(monoDc, 1, 0), kBlack);
    EXPECT_EQ(GetPixel(monoDc, 2, 0), kBlack);
    // Monochrome to colour: white takes the destination's background colour, black its text colour.
    Canvas out(3, 1);
    SetBkColor(out.dc(), kBlue);
    SetTextColor(out.dc(), kRed);
    // The white mono pixel takes the background blue, and the black pixels take the text red.
    ASSERT_TRUE(BitBlt(out.dc(), 0, 0, 3, 1, monoDc, 0, 0, SRCCOPY));
    EXPECT_EQ(GetPixel(out.dc(), 0, 0), kBlue);
    EXPECT_EQ(GetPixel(out.dc(), 1, 0), kRed);
    // Drawing on a monochrome bitmap picks the nearer of black and white.
    EXPECT_EQ(SetPixel(monoDc, 0, 0, RGB(30, 30, 30)), kBlack);
    EXPECT_EQ(SetPixel(monoDc, 0, 0, RGB(200, 200, 200)), kWhite);
    SelectObject(monoDc, old);
    DeleteObject(mono);
    DeleteDC(monoDc);
}

TEST(GdiBlt, DibSectionBitsFollowDrawing) {
    BITMAPINFO info{};
    // A negative height makes the DIB top-down. px[0] and px[1] are therefore row 0, and px[2] and
    // px[3] are row 1.
    info.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), 2, -2, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP dib = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(dib, nullptr);
    ASSERT_NE(bits, nullptr);
    auto* px = static_cast<uint32_t*>(bits);
    // 32-bit pixels are laid out as 0x00RRGGBB, so 0x00FF0000 reads back as red.
    px[1] = 0x00FF0000; // top row, second pixel: red
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, dib);
    EXPECT_EQ(GetPixel(dc, 1, 0), kRed);
    // Drawing writes straight into the section's memory: pixel (0,1) is px[2], and blue appears
    // there as 0x000000FF.
    SetPixel(dc, 0, 1, kBlue);
    EXPECT_EQ(px[2], 0x000000FFu);
    DIBSECTION ds{};
    // GetObjectW with a DIBSECTION-sized buffer reports the section's own bits pointer and its
    // header.
    EXPECT_EQ(GetObjectW(dib, sizeof(ds), &ds), static_cast<int>(sizeof(ds)));
    EXPECT_EQ(ds.dsBm.bmBits, bits);
    EXPECT_EQ(ds.dsBmih.biBitCount, 32);

    // GetDIBits with no bits reports the header; with bits, bottom-up rows.
    BITMAPINFO query{};
    query.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    // With null bits, GetDIBits fills in the header and returns 2 here. The height comes back
    // positive, meaning bottom-up rows.
    EXPECT_EQ(GetDIBits(dc, dib, 0, 0, nullptr, &query, DIB_RGB_COLORS), 2);
    EXPECT_EQ(query.bmiHeader.biWidth, 2);
    EXPECT_EQ(query.bmiHeader.biHeight, 2);
    query.bmiHeader.biBitCount = 24;
    query.bmiHeader.biCompression = BI_RGB;
    // At 24 bits a 2-pixel row takes 6 bytes, padded to 8, so two rows need 16 bytes. Bytes 0..7
    // hold the bottom row and 8..15 the top, each pixel stored as blue, green, red.
    std::vector<uint8_t> rows(16);
    // The DIB is deselected from the DC before its bits are read.
    SelectObject(dc, old);
    EXPECT_EQ(GetDIBits(dc, dib, 0, 2, rows.data(), &query, DIB_RGB_COLORS), 2);
    EXPECT_EQ(rows[0], 0xFF);     // bottom row first: blue at (0, 1)
    EXPECT_EQ(rows[8 + 5], 0xFF); // top row, second pixel: red
    DeleteDC(dc);
    DeleteObject(dib);
}

// ---- Image files ----

// Writes a BMP file in memory: pixels given top row first as COLORREFs, stored with `bpp` bits.
std::vector<uint8_t> MakeBmp(int bpp, bool topDown, const std::vector<std::vector<COLORREF>>& pixels,
                             const std::vector<COLORREF>& palette = {}) {
    // Width comes from the first row and height from the row count, so pixels needs at least one
    // row and every row at least w entries.
    int w = static_cast<int>(pixels[0].size()), h = static_cast<int>(pixels.size());
    // Rows are padded to multiples of 4 bytes. Three pixels at 24 bits need 9 bytes and are stored
    // as ((72 + 31) / 32) * 4 = 12; at 1 bit they take 4.
    size_t stride = ((static_cast<size_t>(w) * bpp + 31) / 32) * 4;
    std::vector<uint8_t> bits;
    for (int r = 0; r < h; ++r) {
        // A bottom-up file stores the last picture row first, so unless topDown, file row r holds
        // picture row h - 1 - r.
        const auto& row = pixels[topDown ? r : h - 1 - r];
        std::vector<uint8_t> line(stride, 0);
        for (int x = 0; x < w; ++x) {
            COLORREF c = row[x];
            if (bpp <= 8) {
                size_t index = 0;
                // Depths of 8 or less store palette indexes found by a linear search. A colour
                // missing from the palette gets index palette.size().
                while (index < palette.size() && palette[index] != c)
                    ++index;
                // 1-bit pixels are packed from the high bit down and 4-bit pixels high nibble
                // first, so x = 0 lands in bit 7 or in the top nibble.
                if (bpp == 1)
                    line[x / 8] |= static_cast<uint8_t>(index << (7 - x % 8));
                else if (bpp == 4)
                    line[x / 2] |= static_cast<uint8_t>(x % 2 ? index : index << 4);
                else
                    line[x] = static_cast<uint8_t>(index);
            } else {
                // Deeper pixels are written blue, green, red. At 32 bits the fourth byte keeps the
                // 0 the line started with.
                int bytes = bpp / 8;
                line[x * bytes] = GetBValue(c);
                line[x * bytes + 1] = GetGValue(c);
                line[x * bytes + 2] = GetRValue(c);
            }
        }
        bits.insert(bits.end(), line.begin(), line.end());
    }
    // The buffer holds 14 bytes of file header plus a 40-byte info header. It is zero-filled, so
    // compression at offset 30 and every field not written stays 0.
    std::vector<uint8_t> file(14 + 40);
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&file[at], &v, 4); };
    auto put16 = [&](size_t at, uint16_t v) { std::memcpy(&file[at], &v, 2); };
    file[0] = 'B';
    file[1] = 'M';
    put32(14, 40);
    put32(18, static_cast<uint32_t>(w));
    // A top-down file gets a negative height, stored as a two's-complement 32-bit value.
    put32(22, static_cast<uint32_t>(topDown ? -h : h));
    put16(26, 1);
    put16(28, static_cast<uint16_t>(bpp));
    // Offset 46 holds the palette entry count. The entries follow the header, each as blue, green,
    // red and a zero byte.
    put32(46, static_cast<uint32_t>(palette.size()));
    for (COLORREF c : palette) {
        uint8_t q[4] = {GetBValue(c), GetGValue(c), GetRValue(c), 0};
        file.insert(file.end(), q, q + 4);
    }
    // The pixel offset is the size so far: 54 bytes plus 4 per palette entry, for example 62 with
    // two colours.
    put32(10, static_cast<uint32_t>(file.size()));
    file.insert(file.end(), bits.begin(), bits.end());
    // The file size at offset 2 is written last, once the pixels are appended.
    put32(2, static_cast<uint32_t>(file.size()));
    return file;
}

// The fixture works on the scratch drive. Write stores bytes under a name and returns the path the
// Windows calls use, and Load opens that path as a bitmap.
class GdiFiles : public testsupport::ScratchDriveTest {
protected:
    // Writes the file into T:\ and returns its Windows path.
    std::u16string Write(const std::string& name, const std::vector<uint8_t>& data) {
        m_drive.Write(name, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
        return m_drive.Path(name);
    }
    static HBITMAP Load(const std::u16string& path) {
        // LR_LOADFROMFILE makes the name a file path, and sizes of 0, 0 keep the image's own size.
        return reinterpret_cast<HBITMAP>(LoadImageW(nullptr, path.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE));
    }
};

TEST_F(GdiFiles, BmpFilesOfEveryDepthLoad) {
    const std::vector<std::vector<COLORREF>> picture = {{kRed, kWhite, kBlue}, {kBlack, kBlue, kRed}};
    // The two-tone picture uses only black and white, so it fits the two-entry palette of the
    // 1-bit cases.
    const std::vector<std::vector<COLORREF>> twoTone = {{kBlack, kWhite, kBlack}, {kWhite, kWhite, kBlack}};
    struct Case {
        int bpp;
        bool topDown;
        bool mono;
    };
    // Every depth is tried bottom-up, and 1, 8, 24 and 32 bits also top-down. Each case overwrites
    // the same file name.
    for (Case k :
         {Case{1, false, true}, Case{1, true, true}, Case{4, false, false}, Case{8, false, false}, Case{8, true, false},
          Case{24, false, false}, Case{24, true, false}, Case{32, false, false}, Case{32, true, false}}) {
        const auto& pixels = k.mono ? twoTone : picture;
        std::vector<COLORREF> palette;
        if (k.bpp == 1)
            palette = {kBlack, kWhite};
        else if (k.bpp <= 8)
            palette = {kRed, kWhite, kBlue, kBlack};
        auto path = Write("image.bmp", MakeBmp(k.bpp, k.topDown, pixels, palette));
        HBITMAP b = Load(path);
        ASSERT_NE(b, nullptr) << k.bpp << " " << k.topDown;
        BITMAP bm{};
        GetObjectW(b, sizeof(bm), &bm);
        EXPECT_EQ(bm.bmWidth, 3);
        EXPECT_EQ(bm.bmHeight, 2);
        HDC dc = CreateCompatibleDC(nullptr);
        HGDIOBJ old = SelectObject(dc, b);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                EXPECT_EQ(GetPixel(dc, x, y), pixels[y][x]) << k.bpp << " " << k.topDown << " " << x << "," << y;
        SelectObject(dc, old);
        DeleteDC(dc);
        DeleteObject(b);
    }
}

TEST_F(GdiFiles, Rle8BitmapsDecode) {
    auto file = MakeBmp(8, false, {{kRed, kRed, kRed, kBlue}}, {kRed, kBlue});
    // Replace the pixels with runs: three of colour 0, one of colour 1, end of line, end of bitmap.
    file.resize(14 + 40 + 8);
    const uint8_t runs[] = {3, 0, 1, 1, 0, 0, 0, 1};
    file.insert(file.end(), runs, runs + sizeof(runs));
    uint32_t compression = BI_RLE8, size = static_cast<uint32_t>(file.size());
    // Offset 30 is the compression field. Offset 2 is the file size, now 62 + 8 = 70 bytes.
    std::memcpy(&file[30], &compression, 4);
    std::memcpy(&file[2], &size, 4);
    HBITMAP b = Load(Write("rle.bmp", file));
    ASSERT_NE(b, nullptr);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, b);
    EXPECT_EQ(GetPixel(dc, 0, 0), kRed);
    EXPECT_EQ(GetPixel(dc, 2, 0), kRed);
    EXPECT_EQ(GetPixel(dc, 3, 0), kBlue);
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(b);
}

TEST_F(GdiFiles, DamagedBmpFilesFailCleanly) {
    // The undamaged file is 54 header bytes plus two 12-byte rows, 78 bytes in all.
    auto good = MakeBmp(24, false, {{kRed, kBlue, kRed}, {kBlue, kRed, kBlue}});
    // Every truncation fails with an error; the sanitizers catch any read past the data.
    for (size_t size : {size_t{0}, size_t{2}, size_t{13}, size_t{20}, size_t{53}, good.size() - 1}) {
        std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size));
        SetLastError(0);
        EXPECT_EQ(Load(Write("cut.bmp", cut)), nullptr) << size;
        // Each failure must leave a nonzero last error, which was cleared before the load.
        EXPECT_NE(GetLastError(), 0u) << size;
    }
    // patch copies the good file and overwrites one 32-bit field at the given byte offset.
    auto patch = [&](size_t at, uint32_t value) {
        auto bad = good;
        std::memcpy(&bad[at], &value, 4);
        return bad;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> data;
    };
    const Case cases[] = {
        {"pixels start past the end", patch(10, 100000)},
        {"pixels start inside the header", patch(10, 20)},
        {"huge width", patch(18, 0x7FFFFFFF)},
        {"zero width", patch(18, 0)},
        {"header size past the end", patch(14, 4000)},
        {"unknown compression", patch(30, 9)},
        {"colour table past the end", patch(46, 200)},
    };
    for (const Case& k : cases) {
        SetLastError(0);
        EXPECT_EQ(Load(Write("bad.bmp", k.data)), nullptr) << k.what;
        // Each damaged header must fail with ERROR_INVALID_DATA specifically, not just any error.
        EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA) << k.what;
    }
    // A wrong depth for the palette and a missing file.
    EXPECT_EQ(Load(Write("odd.bmp",
                         [&] {
                             auto bad = good;
                             // Offset 28 is the bit-count field, and 7 is not a depth the loader
                             // accepts.
                             bad[28] = 7;
                             return bad;
                         }())),
              nullptr);
    // A path on the scratch drive that was never written fails with ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(Load(u"T:\\missing.bmp"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // An RLE run that jumps past the bitmap stops at its edge.
    auto rle = MakeBmp(8, false, {{kRed, kBlue}}, {kRed, kBlue});
    // The 2-pixel 8-bit row is stored as ((16 + 31) / 32) * 4 = 4 bytes. Dropping them leaves the
    // headers and both palette entries before the runs are appended.
    rle.resize(rle.size() - 4);
    const uint8_t runs[] = {0, 2, 200, 200, 255, 1, 0, 0, 0, 0};
    rle.insert(rle.end(), runs, runs + sizeof(runs));
    uint32_t compression = BI_RLE8;
    std::memcpy(&rle[30], &compression, 4);
    HBITMAP b = Load(Write("rle.bmp", rle));
    // The runs reach outside the 2 x 1 bitmap, yet the load succeeds instead of rejecting the
    // file.
    EXPECT_NE(b, nullptr);
    DeleteObject(b);
}

TEST_F(GdiFiles, BitmapAndIconResourcesLoad) {
    // Resource 100 is a 3 x 2 bitmap with red at (0,0), blue at (2,0) and mid grey at (2,1).
    // Resource 101 does not exist and loads as null.
    HBITMAP b = LoadBitmapW(nullptr, MAKEINTRESOURCEW(100));
    ASSERT_NE(b, nullptr);
    BITMAP bm{};
    GetObjectW(b, sizeof(bm), &bm);
    EXPECT_EQ(bm.bmWidth, 3);
    EXPECT_EQ(bm.bmHeight, 2);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, b);
    EXPECT_EQ(GetPixel(dc, 0, 0), kRed);
    EXPECT_EQ(GetPixel(dc, 2, 0), kBlue);
    EXPECT_EQ(GetPixel(dc, 2, 1), RGB(128, 128, 128));
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(b);
    EXPECT_EQ(LoadBitmapW(nullptr, MAKEINTRESOURCEW(101)), nullptr);

    // The icon: a red square on a transparent ground, drawn at its own size and stretched.
    HICON icon = reinterpret_cast<HICON>(LoadImageW(nullptr, MAKEINTRESOURCEW(200), IMAGE_ICON, 16, 16, 0));
    ASSERT_NE(icon, nullptr);
    Canvas c(32, 32);
    c.Fill(kBlue);
    // Sizes of 0 draw the icon at 16 x 16. The red square covers x and y 4..11, which is 8 x 8 =
    // 64 pixels, and the rest keeps the blue ground.
    ASSERT_TRUE(DrawIconEx(c.dc(), 0, 0, icon, 0, 0, 0, nullptr, DI_NORMAL));
    EXPECT_EQ(GetPixel(c.dc(), 0, 0), kBlue);
    EXPECT_EQ(GetPixel(c.dc(), 4, 4), kRed);
    EXPECT_EQ(GetPixel(c.dc(), 11, 11), kRed);
    EXPECT_EQ(GetPixel(c.dc(), 12, 12), kBlue);
    EXPECT_EQ(c.Count(kRed), 64);
    c.Fill(kBlue);
    // At 32 x 32 every dimension doubles, so the red square grows to 16 x 16 = 256 pixels.
    DrawIconEx(c.dc(), 0, 0, icon, 32, 32, 0, nullptr, DI_NORMAL);
    EXPECT_EQ(c.Count(kRed), 256);
    ICONINFO info{};
    // GetIconInfo hands back colour and mask bitmaps that the caller deletes. The mask uses one
    // bit per pixel.
    ASSERT_TRUE(GetIconInfo(icon, &info));
    GetObjectW(info.hbmColor, sizeof(bm), &bm);
    EXPECT_EQ(bm.bmWidth, 16);
    GetObjectW(info.hbmMask, sizeof(bm), &bm);
    EXPECT_EQ(bm.bmBitsPixel, 1);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    EXPECT_TRUE(DestroyIcon(icon));
    // A destroyed icon cannot be destroyed again.
    EXPECT_FALSE(DestroyIcon(icon));

    // LoadIconW shares one icon per name; the system icons exist.
    HICON a = LoadIconW(nullptr, MAKEINTRESOURCEW(200));
    EXPECT_NE(a, nullptr);
    // A second load of the same name returns the same handle.
    EXPECT_EQ(LoadIconW(nullptr, MAKEINTRESOURCEW(200)), a);
    HICON warning = LoadIconW(nullptr, IDI_WARNING);
    ASSERT_NE(warning, nullptr);
    c.Fill(kWhite);
    DrawIcon(c.dc(), 0, 0, warning);
    // The warning icon must change more than 200 of the 32 x 32 = 1024 white pixels.
    EXPECT_GT(32 * 32 - c.Count(kWhite), 200);
}

TEST_F(GdiFiles, IconFilesWithAlphaBlend) {
    // One 2x1 32-bit image: an opaque red pixel and a half-transparent blue one.
    std::vector<uint8_t> image(40);
    // The header height counts the colour rows and the mask rows together, so this 1-row image
    // declares 2.
    BITMAPINFOHEADER h{40, 2, 2, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    std::memcpy(image.data(), &h, 40);
    // Pixels are stored blue, green, red, alpha: the first is opaque red, the second blue with
    // alpha 128.
    const uint8_t pixels[] = {0, 0, 255, 255, 255, 0, 0, 128};
    image.insert(image.end(), pixels, pixels + 8);
    // The one-row mask needs 2 bits, padded to 4 bytes, all zero.
    image.insert(image.end(), 4, 0); // AND mask row
    std::vector<uint8_t> file = {0, 0, 1, 0, 1, 0, 2, 1, 0, 0, 1, 0, 32, 0};
    // The 14 directory bytes are followed by the image size and its offset, 22, which is 14 + 4 +
    // 4, where the image starts.
    uint32_t bytes = static_cast<uint32_t>(image.size()), offset = 22;
    file.insert(file.end(), reinterpret_cast<uint8_t*>(&bytes), reinterpret_cast<uint8_t*>(&bytes) + 4);
    file.insert(file.end(), reinterpret_cast<uint8_t*>(&offset), reinterpret_cast<uint8_t*>(&offset) + 4);
    file.insert(file.end(), image.begin(), image.end());
    auto path = Write("alpha.ico", file);
    HICON icon = reinterpret_cast<HICON>(LoadImageW(nullptr, path.c_str(), IMAGE_ICON, 0, 0, LR_LOADFROMFILE));
    ASSERT_NE(icon, nullptr);
    Canvas c(2, 1);
    DrawIconEx(c.dc(), 0, 0, icon, 0, 0, 0, nullptr, DI_NORMAL);
    EXPECT_EQ(GetPixel(c.dc(), 0, 0), kRed);
    // Blending blue at alpha 128 over the white canvas leaves blue at 255 and brings red and green
    // down to 127.
    EXPECT_EQ(GetPixel(c.dc(), 1, 0), RGB(127, 127, 255));
    DestroyIcon(icon);
    // Damaged icon files fail.
    for (size_t size : {size_t{3}, size_t{10}, size_t{30}, file.size() - 1}) {
        std::vector<uint8_t> cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(size));
        auto p = Write("cut.ico", cut);
        EXPECT_EQ(LoadImageW(nullptr, p.c_str(), IMAGE_ICON, 0, 0, LR_LOADFROMFILE), nullptr) << size;
    }
}

// ---- Text ----

class GdiText : public ::testing::Test {
protected:
    void SetUp() override {
        // The font is selected into the fixture's canvas for every text test. TearDown restores
        // the previous font before deleting, because a selected font cannot be deleted.
        font = CreateFontW(-12, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, u"MS Shell Dlg");
        old = SelectObject(canvas.dc(), font);
    }
    void TearDown() override {
        SelectObject(canvas.dc(), old);
        DeleteObject(font);
    }
    SIZE Extent(const char16_t* s) {
        SIZE size{};
        // The full null-terminated string is measured with whatever font the canvas currently
        // holds.
        GetTextExtentPoint32W(canvas.dc(), s, lstrlenW(s), &size);
        return size;
    }
    Canvas canvas{200, 80};
    HFONT font{};
    HGDIOBJ old{};
};

TEST_F(GdiText, MeasuresAddUpAndMatchTheMetrics) {
    TEXTMETRICW tm{};
    ASSERT_TRUE(GetTextMetricsW(canvas.dc(), &tm));
    // A height of -12 asks for a 12-pixel character height, so the cell, ascent plus descent,
    // falls between 12 and 16.
    EXPECT_EQ(tm.tmHeight, tm.tmAscent + tm.tmDescent);
    EXPECT_GE(tm.tmHeight, 12);
    EXPECT_LE(tm.tmHeight, 16);
    EXPECT_GT(tm.tmAveCharWidth, 3);
    SIZE ab = Extent(u"ab"), a = Extent(u"a"), b = Extent(u"b");
    EXPECT_EQ(ab.cx, a.cx + b.cx);
    // An extent's height is the font's cell height whatever the characters.
    EXPECT_EQ(ab.cy, tm.tmHeight);
    EXPECT_GT(Extent(u"WWW").cx, Extent(u"iii").cx);
    EXPECT_EQ(Extent(u"").cx, 0);
    // A positive height asks for the cell height.
    HFONT cell = CreateFontW(20, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, u"Arial");
    // The bold Arial font replaces the fixture's font, and the fixture's font is selected back
    // before the cell font is deleted.
    SelectObject(canvas.dc(), cell);
    GetTextMetricsW(canvas.dc(), &tm);
    EXPECT_NEAR(tm.tmHeight, 20, 1);
    EXPECT_EQ(tm.tmWeight, FW_BOLD);
    SelectObject(canvas.dc(), font);
    DeleteObject(cell);
}

TEST_F(GdiText, DrawTextMeasuresLinesWordsAndPrefixes) {
    HDC dc = canvas.dc();
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    // Single line: the text's own extent.
    RECT r{10, 5, 10, 5};
    // DT_CALCRECT draws nothing. It moves right and bottom so the rectangle fits the text from its
    // top-left (10,5), and it returns the height.
    int height = DrawTextW(dc, u"Hello world", -1, &r, DT_SINGLELINE | DT_CALCRECT);
    EXPECT_EQ(height, tm.tmHeight);
    EXPECT_EQ(r.right - r.left, Extent(u"Hello world").cx);
    EXPECT_EQ(r.bottom - r.top, tm.tmHeight);
    // The prefix character takes no room; "&&" is one ampersand.
    RECT p{0, 0, 0, 0};
    // The prefix '&' takes no width, so "&File" measures as "File"; DT_NOPREFIX measures the
    // ampersand too.
    DrawTextW(dc, u"&File", -1, &p, DT_SINGLELINE | DT_CALCRECT);
    EXPECT_EQ(p.right, Extent(u"File").cx);
    DrawTextW(dc, u"A&&B", -1, &p, DT_SINGLELINE | DT_CALCRECT);
    EXPECT_EQ(p.right, Extent(u"A&B").cx);
    DrawTextW(dc, u"&File", -1, &p, DT_SINGLELINE | DT_CALCRECT | DT_NOPREFIX);
    EXPECT_EQ(p.right, Extent(u"&File").cx);
    // Line breaks.
    RECT m{0, 0, 0, 0};
    // "\r\n" and a lone "\n" each end a line, giving three lines. The width is that of the widest
    // line, "three".
    EXPECT_EQ(DrawTextW(dc, u"one\r\ntwo\nthree", -1, &m, DT_CALCRECT), 3 * tm.tmHeight);
    EXPECT_EQ(m.right, Extent(u"three").cx);

    // Word break: the lines hold whole words that fit the width.
    int word = Extent(u"alpha").cx, space = Extent(u" ").cx;
    // The width holds exactly "alpha alpha". Five words then break into lines of 2, 2 and 1, three
    // lines, and the width stays as given.
    RECT w{0, 0, 2 * word + space, 0};
    EXPECT_EQ(DrawTextW(dc, u"alpha alpha alpha alpha alpha", -1, &w, DT_WORDBREAK | DT_CALCRECT), 3 * tm.tmHeight);
    EXPECT_EQ(w.right, 2 * word + space);
    // One pixel narrower, only one word fits per line, so there are five lines.
    RECT narrow{0, 0, 2 * word + space - 1, 0};
    EXPECT_EQ(DrawTextW(dc, u"alpha alpha alpha alpha alpha", -1, &narrow, DT_WORDBREAK | DT_CALCRECT),
              5 * tm.tmHeight);
    // A word wider than the line stays whole (and is clipped there); an edit control's breaking cuts it.
    RECT tiny{0, 0, word / 2, 0};
    EXPECT_EQ(DrawTextW(dc, u"alpha", -1, &tiny, DT_WORDBREAK | DT_CALCRECT), tm.tmHeight);
    // The rectangle widens to the whole word, about twice the width given.
    EXPECT_EQ(tiny.right, word);
    RECT cut{0, 0, word / 2, 0};
    // With DT_EDITCONTROL the word is split across at least two lines.
    EXPECT_GE(DrawTextW(dc, u"alpha", -1, &cut, DT_WORDBREAK | DT_EDITCONTROL | DT_CALCRECT), 2 * tm.tmHeight);
}

TEST_F(GdiText, EllipsesKeepTheTextInsideItsRectangle) {
    HDC dc = canvas.dc();
    const char16_t* text = u"A long line of text that will not fit";
    // limit is half the full width, so the text must be shortened.
    int limit = Extent(text).cx / 2;
    RECT r{0, 0, limit, 20};
    DrawTextW(dc, text, -1, &r, DT_SINGLELINE | DT_END_ELLIPSIS | DT_CALCRECT);
    // The computed width stays within limit yet covers more than half of it.
    EXPECT_LE(r.right, limit);
    EXPECT_GT(r.right, limit / 2);
    // The modified string ends in the ellipsis.
    std::u16string buffer = text;
    // DT_MODIFYSTRING writes the shortened text back into the buffer. The four extra characters
    // give room, and the result is read up to its new terminator.
    buffer.resize(buffer.size() + 4);
    RECT m{0, 0, limit, 20};
    DrawTextW(dc, buffer.data(), static_cast<int>(lstrlenW(text)), &m,
              DT_SINGLELINE | DT_END_ELLIPSIS | DT_MODIFYSTRING);
    std::u16string shown(buffer.c_str());
    ASSERT_GE(shown.size(), 3u);
    EXPECT_EQ(shown.substr(shown.size() - 3), u"...");
    EXPECT_LE(Extent(shown.c_str()).cx, limit);
    // A path keeps its last part.
    const char16_t* path = u"C:\\Documents\\Projects\\Reports\\Summary.txt";
    // The width is that of a sample shortened path, so folders in the middle must give way while
    // the file name stays.
    RECT pr{0, 0, Extent(u"C:\\Doc...\\Summary.txt").cx, 20};
    std::u16string pbuf = path;
    pbuf.resize(pbuf.size() + 4);
    DrawTextW(dc, pbuf.data(), lstrlenW(path), &pr, DT_SINGLELINE | DT_PATH_ELLIPSIS | DT_MODIFYSTRING);
    std::u16string pshown(pbuf.c_str());
    // The shown string is printed as UTF-8 when the check fails.
    EXPECT_NE(pshown.find(u"...\\Summary.txt"), std::u16string::npos) << platform::Utf16ToUtf8(pshown);
    EXPECT_LE(Extent(pshown.c_str()).cx, pr.right);
}

TEST_F(GdiText, TextIsDrawnInTheTextColourWithinItsRectangle) {
    HDC dc = canvas.dc();
    SetTextColor(dc, kBlack);
    SetBkMode(dc, TRANSPARENT);
    RECT r{10, 10, 190, 70};
    // The rectangle is 180 x 60. DT_CENTER and DT_VCENTER put the single line in its middle,
    // around (100,40).
    int h = DrawTextW(dc, u"Centred", -1, &r, DT_SINGLELINE | DT_CENTER | DT_VCENTER);
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    // The result is the vertical offset inside the rectangle plus the line height. With a 14-pixel
    // cell that is (60 - 14) / 2 + 14 = 37.
    EXPECT_EQ(h, (60 - tm.tmHeight) / 2 + tm.tmHeight);
    int dark = 0, outside = 0;
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 200; ++x) {
            COLORREF c = GetPixel(dc, x, y);
            // A pixel is dark when its red channel is below 128. It counts as outside when it lies
            // beyond the text width plus 2 pixels on either side, or more than a cell height from
            // row 40.
            if (GetRValue(c) < 128) {
                ++dark;
                int w = Extent(u"Centred").cx;
                if (x < 100 - w / 2 - 2 || x > 100 + w / 2 + 2 || y < 40 - tm.tmHeight || y > 40 + tm.tmHeight)
                    ++outside;
            }
        }
    EXPECT_GT(dark, 20);
    EXPECT_EQ(outside, 0);
    // Opaque text fills its cell with the background colour.
    canvas.Fill(kWhite);
    SetBkMode(dc, OPAQUE);
    SetBkColor(dc, kBlue);
    // In opaque mode the character's whole cell is filled with the background colour, starting at
    // (0,0). Row tmHeight lies just below the cell.
    TextOutW(dc, 0, 0, u"x", 1);
    EXPECT_EQ(GetPixel(dc, 0, 0), kBlue);
    EXPECT_EQ(GetPixel(dc, 0, tm.tmHeight), kWhite);
    // Clipped to the rectangle.
    canvas.Fill(kWhite);
    RECT clip{0, 0, 4, 4};
    // DrawTextW cuts the text to its rectangle here, so no pixel past column 3 or row 3 changes.
    DrawTextW(dc, u"WWWW", -1, &clip, DT_SINGLELINE);
    EXPECT_EQ(GetPixel(dc, 5, 2), kWhite);
    EXPECT_EQ(GetPixel(dc, 2, 5), kWhite);
}

// ---- Window surfaces ----

int DarkPixels(const std::string& png, int x0, int y0, int x1, int y1) {
    // The PNG is loaded with cairo, and pixels in the half-open box [x0,x1) x [y0,y1) are counted
    // when red, green and blue are all below 100. A file that fails to load fails the test and
    // counts 0.
    cairo_surface_t* s = cairo_image_surface_create_from_png(png.c_str());
    EXPECT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS);
    int n = 0;
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
        // Flushing before reading the data makes the image memory current.
        cairo_surface_flush(s);
        const unsigned char* data = cairo_image_surface_get_data(s);
        int stride = cairo_image_surface_get_stride(s);
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                uint32_t v;
                // Each pixel is a native-endian 32-bit word with red in bits 16..23, green in
                // 8..15 and blue in 0..7.
                std::memcpy(&v, data + static_cast<size_t>(y) * stride + 4 * x, 4);
                n += ((v >> 16) & 0xFF) < 100 && ((v >> 8) & 0xFF) < 100 && (v & 0xFF) < 100;
            }
    }
    cairo_surface_destroy(s);
    return n;
}

TEST(GdiSurface, WindowDcsDrawAtTheClientOriginWithinTheirBounds) {
    platform::gdi::WindowSurface surface(40, 30, GetSysColor(COLOR_BTNFACE));
    // The client area starts at (3, 20) and is 34 x 7.
    HDC dc = surface.CreateDC(POINT{3, 20}, RECT{3, 20, 37, 27});
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(GetObjectType(dc), OBJ_DC);
    EXPECT_EQ(SelectObject(dc, CreateBitmap(1, 1, 1, 32, nullptr)), nullptr); // no bitmaps in window DCs
    RECT all{-10, -10, 100, 100};
    // The fill is far larger than the surface, but only the bounds change. (36,26) is the last
    // pixel inside, while (2,20), (3,19) and (37,27) are just outside.
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    EXPECT_EQ(surface.GetPixel(3, 20), kBlack);
    EXPECT_EQ(surface.GetPixel(36, 26), kBlack);
    EXPECT_EQ(surface.GetPixel(2, 20), GetSysColor(COLOR_BTNFACE));
    EXPECT_EQ(surface.GetPixel(3, 19), GetSysColor(COLOR_BTNFACE));
    EXPECT_EQ(surface.GetPixel(37, 27), GetSysColor(COLOR_BTNFACE));
    RECT box{};
    // The clip box is in client coordinates: 37 - 3 = 34 wide and 27 - 20 = 7 high.
    EXPECT_EQ(GetClipBox(dc, &box), SIMPLEREGION);
    EXPECT_EQ(box.right, 34);
    EXPECT_EQ(box.bottom, 7);
    // Resizing keeps the pixels and the DC keeps drawing into the surface.
    ASSERT_TRUE(surface.Resize(50, 30));
    EXPECT_EQ(surface.GetPixel(3, 20), kBlack);
    EXPECT_EQ(surface.GetPixel(45, 5), kWhite);
    // Client (0,0) still maps to surface (3,20) after the resize.
    SetPixel(dc, 0, 0, kRed);
    EXPECT_EQ(surface.GetPixel(3, 20), kRed);
    EXPECT_TRUE(DeleteDC(dc));
}

// ---- Font files a program adds ----

class GdiFontResources : public testsupport::ScratchDriveTest {
protected:
    // DejaVu Sans Mono under a family of its own ("Kovra Fixed Test", as long as the old name, in every record of
    // the name table), so that only the added file can give that face name a fixed pitch.
    std::u16string WriteRenamedMono(const std::string& name) {
        std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", std::ios::binary);
        // The whole font file is read into memory. If it cannot be opened the string is empty, and
        // the expectation below fails.
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_FALSE(bytes.empty());
        auto replaceAll = [&](const std::string& from, const std::string& to) {
            // Searching resumes after the inserted text, so a replacement is never matched again.
            for (size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + to.size()))
                bytes.replace(at, from.size(), to);
        };
        // wide puts a zero byte before each character, the 16-bit big-endian form that ASCII text
        // takes in font name records.
        auto wide = [](const std::string& text) {
            std::string out;
            for (char c : text)
                out += std::string{'\0', c};
            return out;
        };
        // Both names have 16 characters, so the file keeps its size and every offset inside it
        // stays valid.
        replaceAll("DejaVu Sans Mono", "Kovra Fixed Test");
        replaceAll(wide("DejaVu Sans Mono"), wide("Kovra Fixed Test"));
        m_drive.Write(name, bytes);
        return m_drive.Path(name);
    }
    // Whether a new font of the face name draws "iiiii" as wide as "MMMMM".
    bool DrawsFixed(const char16_t* face) {
        // The font asks for a 16-pixel character height of the given face, and it is deleted once
        // measured.
        HFONT font = CreateFontW(-16, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, face);
        const bool fixed = IsFixed(font);
        DeleteObject(font);
        return fixed;
    }
    bool IsFixed(HFONT font) {
        // The font is selected only for the two measurements, and the previous font is restored.
        HGDIOBJ old = SelectObject(canvas.dc(), font);
        SIZE narrow{}, wide{};
        GetTextExtentPoint32W(canvas.dc(), u"iiiii", 5, &narrow);
        GetTextExtentPoint32W(canvas.dc(), u"MMMMM", 5, &wide);
        SelectObject(canvas.dc(), old);
        // Equal widths for five narrow and five wide letters mean fixed pitch. A zero width,
        // nothing measured, counts as not fixed.
        return narrow.cx > 0 && narrow.cx == wide.cx;
    }
    Canvas canvas{200, 40};
};

TEST_F(GdiFontResources, AnAddedFileServesItsFamilyUntilItsLastAdditionIsTakenBack) {
    const std::u16string file = WriteRenamedMono("fonts/KovraFixed.ttf");
    EXPECT_FALSE(DrawsFixed(u"Kovra Fixed Test")) << "an unknown face name takes the proportional face";

    // AddFontResourceW returns the number of fonts added, one for this file.
    EXPECT_EQ(AddFontResourceW(file.c_str()), 1);
    EXPECT_TRUE(DrawsFixed(u"Kovra Fixed Test"));
    EXPECT_TRUE(DrawsFixed(u"KOVRA FIXED TEST")) << "face names compare without regard to case";
    EXPECT_FALSE(DrawsFixed(u"MS Shell Dlg"));
    // Bold and italic fonts of the family take its one face.
    HFONT bold = CreateFontW(-16, 0, 0, 0, FW_BOLD, 1, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, u"Kovra Fixed Test");
    EXPECT_TRUE(IsFixed(bold));

    // Added twice, it stays until the second removal; a font made while it was there keeps drawing with it.
    EXPECT_EQ(AddFontResourceW(m_drive.Path("FONTS/kovrafixed.TTF").c_str()), 1);
    EXPECT_TRUE(RemoveFontResourceW(file.c_str()));
    // After one of two removals the face name still resolves to the added file.
    EXPECT_TRUE(DrawsFixed(u"Kovra Fixed Test"));
    EXPECT_TRUE(RemoveFontResourceW(file.c_str()));
    // After the last removal new fonts of that name fall back again, while `bold`, made earlier,
    // still measures fixed.
    EXPECT_FALSE(DrawsFixed(u"Kovra Fixed Test"));
    EXPECT_TRUE(IsFixed(bold));
    DeleteObject(bold);
    SetLastError(0);
    // Removing once more than it was added fails with ERROR_FILE_NOT_FOUND.
    EXPECT_FALSE(RemoveFontResourceW(file.c_str()));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(GdiFontResources, WhatIsNoFontFileIsRefused) {
    // The scratch drive gets a text file and a folder, both named like font files.
    m_drive.Write("notes.ttf", "not a font at all");
    m_drive.MakeFolder("folder.ttf");
    struct Case {
        std::u16string file;
        DWORD error;
    };
    // A missing file and a folder both give ERROR_FILE_NOT_FOUND, text that is not a font gives
    // ERROR_BAD_FORMAT, and an empty name gives ERROR_INVALID_PARAMETER. None of them can be
    // removed either.
    for (const Case& c : {Case{m_drive.Path("missing.ttf"), ERROR_FILE_NOT_FOUND},
                          Case{m_drive.Path("folder.ttf"), ERROR_FILE_NOT_FOUND},
                          Case{m_drive.Path("notes.ttf"), ERROR_BAD_FORMAT}, Case{u"", ERROR_INVALID_PARAMETER}}) {
        SetLastError(0);
        EXPECT_EQ(AddFontResourceW(c.file.c_str()), 0) << platform::Utf16ToUtf8(c.file);
        EXPECT_EQ(GetLastError(), c.error) << platform::Utf16ToUtf8(c.file);
        EXPECT_FALSE(RemoveFontResourceW(c.file.c_str())) << platform::Utf16ToUtf8(c.file);
    }
    // A null path adds nothing.
    EXPECT_EQ(AddFontResourceW(nullptr), 0);
}

TEST(GdiSurface, AWindowWithItsChildSavesAsPngShowingText) {
    // The scoped test machine supplies the scratch folder the PNG files go into.
    platform::machine::ScopedTestMachine machine;
    platform::gdi::WindowSurface parent(160, 60, GetSysColor(COLOR_BTNFACE));
    platform::gdi::WindowSurface child(80, 24, GetSysColor(COLOR_WINDOW));
    {
        // The child's sunken edge and centred label are drawn, and its DC is deleted, before the
        // layers are composed.
        HDC dc = child.CreateDC();
        HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
        SetBkMode(dc, TRANSPARENT);
        RECT r{0, 0, 80, 24};
        DrawEdge(dc, &r, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
        DrawTextW(dc, u"&Name", -1, &r, DT_SINGLELINE | DT_VCENTER | DT_CENTER);
        SelectObject(dc, old);
        DeleteDC(dc);
    }
    {
        HDC dc = parent.CreateDC();
        HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
        SetBkMode(dc, TRANSPARENT);
        // 15 is the length of "Backup settings".
        TextOutW(dc, 8, 4, u"Backup settings", 15);
        SelectObject(dc, old);
        DeleteDC(dc);
    }
    std::string path = machine.Scratch("png") + "/window.png";
    // Each layer gives a surface, the point where its top-left goes and a clip rectangle in PNG
    // coordinates. The child placed at (100,30) would reach (180,54), but is cut to x below 160
    // and y below 50.
    ASSERT_TRUE(platform::gdi::ComposePng(160, 60,
                                          {{&parent, POINT{0, 0}, RECT{0, 0, 160, 60}},
                                           // The child is cut by its parent's client area.
                                           {&child, POINT{100, 30}, RECT{0, 0, 160, 50}}},
                                          path));
    EXPECT_GT(DarkPixels(path, 8, 4, 100, 20), 30);    // the parent's text
    EXPECT_GT(DarkPixels(path, 102, 32, 158, 50), 10); // the child's text
    // Below y = 50 and right of x = 100 the child is cut away, and the parent has only its
    // button-face ground there.
    EXPECT_EQ(DarkPixels(path, 100, 50, 160, 60), 0);  // cut away

    std::string childPng = machine.Scratch("png") + "/child.png";
    // The child alone saves to its own PNG, while saving into a folder that does not exist returns
    // false.
    ASSERT_TRUE(child.SavePng(childPng));
    EXPECT_GT(DarkPixels(childPng, 2, 2, 78, 22), 10);
    EXPECT_FALSE(child.SavePng(machine.Scratch("png") + "/no/such/folder/child.png"));
}

// ---- Rectangles ----

TEST(GdiRect, HelpersFollowTheHalfOpenRule) {
    RECT a{}, b{}, out{};
    SetRect(&a, 0, 0, 10, 10);
    SetRect(&b, 5, 5, 15, 15);
    // The overlap of {0,0,10,10} and {5,5,15,15} is {5,5,10,10}.
    EXPECT_TRUE(IntersectRect(&out, &a, &b));
    EXPECT_TRUE(Is(out, 5, 5, 10, 10));
    SetRect(&b, 10, 0, 20, 10);
    // Rectangles that only touch at x = 10 share no pixel, so IntersectRect fails and sets `out`
    // empty.
    EXPECT_FALSE(IntersectRect(&out, &a, &b));
    EXPECT_TRUE(IsRectEmpty(&out));
    // The union is the bounding box of both, {0,0,20,10}.
    EXPECT_TRUE(UnionRect(&out, &a, &b));
    EXPECT_TRUE(Is(out, 0, 0, 20, 10));
    // The right and bottom edges lie outside, so (0,9) is in and (10,5) is not.
    EXPECT_TRUE(PtInRect(&a, POINT{0, 9}));
    EXPECT_FALSE(PtInRect(&a, POINT{10, 5}));
    // A negative dx shrinks each side by 2 while dy grows each side by 1: {0,0,10,10} becomes
    // {2,-1,8,11}.
    InflateRect(&a, -2, 1);
    EXPECT_TRUE(Is(a, 2, -1, 8, 11));
    OffsetRect(&a, 1, 1);
    EXPECT_TRUE(Is(a, 3, 0, 9, 12));
    EXPECT_TRUE(EqualRect(&a, &a));
    // SetRect with a null rectangle fails.
    EXPECT_FALSE(SetRect(nullptr, 0, 0, 1, 1));
    // MulDiv rounds a*b/c to the nearest integer, halves away from zero: 30 / 4 = 7.5 gives 8 and
    // -7.5 gives -8. Division by zero returns -1.
    EXPECT_EQ(MulDiv(10, 3, 4), 8);
    EXPECT_EQ(MulDiv(-10, 3, 4), -8);
    EXPECT_EQ(MulDiv(1, 1, 0), -1);
}

} // namespace
