// Text through the layout: scripts shaped and ordered, fallback faces for what the face lacks, lines broken between
// words only, and every text drawn where it was measured.
#include "platform/base/strings.h"
#include "platform/gdi/gdi_internal.h"
#include "platform/gdi/gdi_test_support.h"
#include "platform/gdi/text_internal.h"
#include "platform/gdi/wingdi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

using namespace platform::gdi::test;

namespace {

struct Ink {
    int left = 0, top = 0, right = 0, bottom = 0; // empty when right <= left
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
};

// The box of the pixels that are not white.
Ink InkOf(HDC dc, int width, int height) {
    Ink ink{width, height, 0, 0};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (GetPixel(dc, x, y) != kWhite) {
                ink.left = std::min(ink.left, x);
                ink.top = std::min(ink.top, y);
                ink.right = std::max(ink.right, x + 1);
                ink.bottom = std::max(ink.bottom, y + 1);
            }
    return ink;
}

class GdiScripts : public ::testing::Test {
protected:
    void SetUp() override {
        font = CreateFontW(-16, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, u"MS Shell Dlg");
        old = SelectObject(canvas.dc(), font);
        SetBkMode(canvas.dc(), TRANSPARENT);
        SetTextColor(canvas.dc(), kBlack);
        GetTextMetricsW(canvas.dc(), &tm);
    }
    void TearDown() override {
        SelectObject(canvas.dc(), old);
        DeleteObject(font);
    }
    int Extent(const std::u16string& s) {
        SIZE size{};
        GetTextExtentPoint32W(canvas.dc(), s.c_str(), static_cast<int>(s.size()), &size);
        return size.cx;
    }
    // The text drawn alone at (x, 4).
    Ink Draw(const std::u16string& s, int x = 4) {
        canvas.Fill(kWhite);
        TextOutW(canvas.dc(), x, 4, s.c_str(), static_cast<int>(s.size()));
        return InkOf(canvas.dc(), kWidth, kHeight);
    }
    std::string Picture(const std::u16string& s) {
        Draw(s);
        return canvas.Picture();
    }
    static constexpr int kWidth = 240, kHeight = 40;
    Canvas canvas{kWidth, kHeight};
    HFONT font{};
    HGDIOBJ old{};
    TEXTMETRICW tm{};
};

} // namespace

// Characters the face lacks come from another installed face (a CJK one here): "一" is one horizontal stroke, not the
// box of a missing character. Every text's ink lies within what it measures, whatever its script.
TEST_F(GdiScripts, EveryScriptWithAFontIsDrawnWhereItWasMeasured) {
    const Ink one = Draw(u"\u4E00");
    ASSERT_GT(one.Width(), 0) << "the ideograph draws";
    EXPECT_LE(one.Height(), 3) << "a stroke, not a box:\n" << canvas.Picture();
    EXPECT_GE(one.Width(), tm.tmHeight / 2);

    const std::u16string texts[] = {
        u"Sicherung",
        u"\u4E2D\u6587\u6587\u4EF6\u5939",                                // Chinese
        u"\u30D0\u30C3\u30AF\u30A2\u30C3\u30D7",                          // Japanese katakana
        u"\u05D2\u05D9\u05D1\u05D5\u05D9",                                // Hebrew
        u"\u0646\u0633\u062E \u0627\u062D\u062A\u064A\u0627\u0637\u064A", // Arabic
        u"Caf\u0065\u0301 \u0063\u0327a",                                 // combining marks
        u"Kovra \u05D2\u05D9\u05D1\u05D5\u05D9 \u4E2D\u6587",             // mixed
    };
    for (const auto& text : texts) {
        const int width = Extent(text);
        const Ink ink = Draw(text, 4);
        ASSERT_GT(ink.Width(), 0) << platform::Utf16ToUtf8(text);
        EXPECT_GE(ink.left, 4 - 1) << platform::Utf16ToUtf8(text);
        EXPECT_LE(ink.right, 4 + width + 1) << platform::Utf16ToUtf8(text) << "\n" << canvas.Picture();
        EXPECT_GE(ink.Width(), width * 2 / 3) << platform::Utf16ToUtf8(text);
        // DrawTextW measures the same.
        RECT r{0, 0, 0, 0};
        DrawTextW(canvas.dc(), text.c_str(), -1, &r, DT_SINGLELINE | DT_CALCRECT | DT_NOPREFIX);
        EXPECT_EQ(r.right, width) << platform::Utf16ToUtf8(text);
    }
}

// Right-to-left text runs from the right: "אב" is "ב" with "א" to its right; marks sit on their base and take no
// room; Arabic letters join, so a word is narrower than its letters apart.
TEST_F(GdiScripts, TextIsShapedAndOrdered) {
    const std::u16string alef = u"\u05D0", bet = u"\u05D1";
    const std::string pair = Picture(alef + bet);
    canvas.Fill(kWhite);
    TextOutW(canvas.dc(), 4, 4, bet.c_str(), 1);
    TextOutW(canvas.dc(), 4 + Extent(bet), 4, alef.c_str(), 1);
    EXPECT_EQ(pair, canvas.Picture()) << "the first letter is drawn at the right";
    EXPECT_EQ(Extent(alef + bet), Extent(alef) + Extent(bet));

    const Ink e = Draw(u"e");
    const Ink accented = Draw(u"e\u0301");
    EXPECT_EQ(Extent(u"e\u0301"), Extent(u"e"));
    EXPECT_LT(accented.top, e.top) << "the accent is above the letter";
    EXPECT_LE(accented.right, e.right + 2) << "and over it, not after it:\n" << canvas.Picture();

    const std::u16string beh = u"\u0628";
    EXPECT_LT(Extent(beh + beh + beh), 3 * Extent(beh)) << "joined forms";
}

// Lines break after spaces and hyphens (and between ideographs), never inside a word: a word wider than the line
// stays whole on its own line.
TEST_F(GdiScripts, WordBreaksKeepWordsWhole) {
    const std::u16string longWord = u"Sofortwiederherstellung";
    const int word = Extent(longWord);
    const struct {
        std::u16string text;
        int width;
        int lines;
        int widest;
    } cases[] = {
        {longWord, word / 2, 1, word},
        {longWord + u" der Daten", word - 1, 2, word},
        {longWord + u" der Daten", word + Extent(u" der Daten"), 1, word + Extent(u" der Daten")},
        {u"Auto-Backup", Extent(u"Auto-Back"), 2, std::max(Extent(u"Auto-"), Extent(u"Backup"))},
        {u"C:\\Programme\\Kovra\\Sicherung", Extent(u"C:\\Programme"), 1, Extent(u"C:\\Programme\\Kovra\\Sicherung")},
        {u"\u4E2D\u6587\u4E2D\u6587\u4E2D\u6587", Extent(u"\u4E2D\u6587"), 3, Extent(u"\u4E2D\u6587")},
        {u"eins zwei   drei", Extent(u"eins zwei"), 2, Extent(u"eins zwei")},
    };
    for (const auto& c : cases) {
        RECT r{0, 0, c.width, 0};
        const int height = DrawTextW(canvas.dc(), c.text.c_str(), -1, &r, DT_WORDBREAK | DT_CALCRECT | DT_NOPREFIX);
        EXPECT_EQ(height, c.lines * tm.tmHeight) << platform::Utf16ToUtf8(c.text);
        EXPECT_EQ(r.right, std::max(c.width, c.widest)) << platform::Utf16ToUtf8(c.text);
    }
    // What is drawn is what was measured: the long word's ink reaches past the half width it was given.
    canvas.Fill(kWhite);
    RECT wide{4, 4, 4 + word, 4 + 2 * tm.tmHeight};
    DrawTextW(canvas.dc(), longWord.c_str(), -1, &wide, DT_WORDBREAK | DT_NOPREFIX);
    const Ink ink = InkOf(canvas.dc(), kWidth, kHeight);
    EXPECT_LE(ink.Height(), tm.tmHeight) << "one line:\n" << canvas.Picture();
    EXPECT_GT(ink.right, 4 + word - 4);
}

// Tabs stop every eight average characters when expanded and take no room otherwise.
TEST_F(GdiScripts, TabsExpandToTheirStops) {
    RECT r{0, 0, 0, 0};
    DrawTextW(canvas.dc(), u"ab\tc", -1, &r, DT_SINGLELINE | DT_CALCRECT | DT_EXPANDTABS);
    EXPECT_EQ(r.right, 8 * tm.tmAveCharWidth + Extent(u"c"));
    DrawTextW(canvas.dc(), u"ab\tc", -1, &r, DT_SINGLELINE | DT_CALCRECT);
    EXPECT_EQ(r.right, Extent(u"abc"));
}

// Runs laid out are kept for the labels a window paints again and again, while a long text (a document in an edit
// control) is let go once drawn: a program showing many long texts does not keep each of them laid out.
TEST(GdiTextLayout, LabelsAreKeptAndLongTextsAreLetGo) {
    using namespace platform::gdi;
    TextFont& font = Resolve(*StockFont(DEFAULT_GUI_FONT));
    std::u16string document;
    while (document.size() < 20000)
        document += u"Die Sicherung der Daten auf dem Laufwerk ist abgeschlossen. ";
    const struct {
        const char* what;
        std::u16string text;
        bool kept;
    } cases[] = {
        {"label", u"Sofortwiederherstellung", true},
        {"line of a list", u"C:\\Programme\\Kovra\\Config\\CopyProgress.log", true},
        {"document", document, false},
    };
    for (const auto& c : cases) {
        const std::weak_ptr<const platform::gdi::Run> run = LayOut(font, c.text, RunStyle{});
        EXPECT_EQ(!run.expired(), c.kept) << c.what;
    }
}
