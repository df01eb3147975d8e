// The main program's text on a desktop as a user has one (Xvfb with a real window manager, jwm), in German: the
// program started with its German language library, and the main menu's captions read off the screen, each word
// whole on its line. A picture of the screen is kept under the build's Testing/DesktopE2E folder.
#include "DesktopSupport.h"

#include "platform/ui/ui_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using namespace e2e;

// The German language library, where the test finds the German dialogs' controls.
constexpr LPCWSTR kGerman = u"K:\\Lang\\0x0407.dll";

class DesktopE2EText : public DesktopTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(DesktopTest::SetUp());
        InstallGermanLibrary();
        MakeDesktop();
    }
};

// The lines of text a part of the screen holds: the runs of rows that have text-coloured pixels, each with the
// columns its ink spans.
struct TextLine {
    int top = 0, bottom = 0, left = 0, right = 0;
};
std::vector<TextLine> LinesOf(const Desktop::Picture& picture, const RECT& area, uint32_t colour) {
    std::vector<TextLine> lines;
    bool inLine = false;
    for (int y = std::max<int>(0, area.top); y < std::min<int>(picture.height, area.bottom); ++y) {
        int left = -1, right = -1;
        for (int x = std::max<int>(0, area.left); x < std::min<int>(picture.width, area.right); ++x)
            if (picture.At(x, y) == colour) {
                if (left < 0)
                    left = x;
                right = x + 1;
            }
        if (left < 0) {
            inLine = false;
            continue;
        }
        if (!inLine)
            lines.push_back(TextLine{y, y + 1, left, right});
        TextLine& line = lines.back();
        line.bottom = y + 1;
        line.left = std::min(line.left, left);
        line.right = std::max(line.right, right);
        inLine = true;
    }
    return lines;
}

// The German main menu: every button's caption is one word, shown on one line that starts inside its button, even
// the longest ("Sofortwiederherstellung"), rather than broken between two lines.
TEST_F(DesktopE2EText, TheGermanMainMenuBreaksNoWord) {
    WriteMainIni("DriveType=1\nLangFile=0x0407.dll\n");
    auto kovra = Start();
    const auto main = m_desktop->WaitSettled("Kovra - Hauptmen\xC3\xBC");
    ASSERT_TRUE(main.has_value()) << Errors();
    // The captions are painted once the window is up.
    Desktop::Picture picture;
    constexpr uint32_t kCaption = 0x808080; // the buttons' text colour
    const int buttons[] = {IDC_MAIN_INSTANT_BACKUP, IDC_MAIN_INSTANT_RESTORE, IDC_MAIN_EXPERT_MODE,
                           IDC_MAIN_SYSTEM_SETTINGS};
    ASSERT_TRUE(uitest::Eventually(
        [&] {
            picture = m_desktop->Capture(*main);
            for (int id : buttons)
                if (LinesOf(picture, ControlRect(IDD_MAIN_MENU, id, kGerman), kCaption).empty())
                    return false;
            return true;
        },
        kDeadline))
        << Errors();
    m_desktop->Shot("german-main-menu");
    for (int id : buttons) {
        const RECT button = ControlRect(IDD_MAIN_MENU, id, kGerman);
        ASSERT_GT(button.right, button.left) << id;
        // Text lines lie apart by more than a few rows; strokes of one line (an umlaut's dots) lie close together.
        std::vector<TextLine> lines = LinesOf(picture, button, kCaption);
        for (size_t i = 1; i < lines.size();) {
            if (lines[i].top - lines[i - 1].bottom <= 2) {
                lines[i - 1].bottom = lines[i].bottom;
                lines[i - 1].left = std::min(lines[i - 1].left, lines[i].left);
                lines[i - 1].right = std::max(lines[i - 1].right, lines[i].right);
                lines.erase(lines.begin() + static_cast<long>(i));
            } else {
                ++i;
            }
        }
        EXPECT_EQ(lines.size(), 1u) << "button " << id << ": its one word on one line";
        if (!lines.empty()) {
            EXPECT_GT(lines[0].left, button.left) << "button " << id << ": the word starts inside its button";
            // It ends inside its button too, unless it is wider than the whole button: then it starts at the
            // button's left margin, so that only its end is cut.
            EXPECT_TRUE(lines[0].right < button.right || lines[0].left <= button.left + 6)
                << "button " << id << ": the word spans " << lines[0].left - button.left << " to "
                << lines[0].right - button.left << " in a button " << button.right - button.left << " wide";
        }
    }
    ExitThroughTray(*kovra);
}

} // namespace
