/*
 * Checks that a thread follows the language file until it sets its own language, that the setting
 * stays on its thread, and that LayerString picks German by primary language and English for
 * everything else.
 */
#include "platform/base/machine.h"
#include "platform/base/ui_language.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>

namespace {

// The temporary ofstream closes at the end of the statement, so the next GetThreadUILanguage
// already reads the new text.
void WriteLanguage(const std::string& text) {
    std::ofstream(platform::machine::PathOf("uilanguage")) << text;
}

} // namespace

TEST(UiLanguage, ThreadsFollowTheUserUntilTheySetTheirOwn) {
    platform::machine::ScopedTestMachine machine;
    EXPECT_EQ(GetThreadUILanguage(), 0x0409);
    WriteLanguage("0x0407\n");
    EXPECT_EQ(GetThreadUILanguage(), 0x0407);
    EXPECT_EQ(SetThreadUILanguage(0x0411), 0x0411);
    EXPECT_EQ(GetThreadUILanguage(), 0x0411);
    LANGID other = 0;
    // A new thread has no override of its own, so it reads the file, which now holds 0x0407.
    std::thread([&] { other = GetThreadUILanguage(); }).join();
    EXPECT_EQ(other, 0x0407) << "the language set is the setting thread's alone";
    EXPECT_EQ(SetThreadUILanguage(0), 0x0407) << "zero goes back to the user's language";
    WriteLanguage("German");
    EXPECT_EQ(GetThreadUILanguage(), 0x0409) << "a setting that cannot be read leaves English";
}

TEST(UiLanguage, TheLayersTextsComeInTheLanguageInForce) {
    platform::machine::ScopedTestMachine machine;
    using platform::LayerText;
    const struct {
        LANGID language;
        LayerText text;
        const char16_t* expected;
    } cases[] = {
        {0x0409, LayerText::Yes, u"&Yes"},
        {0x0407, LayerText::Yes, u"&Ja"},
        {0x0807, LayerText::No, u"&Nein"}, // every German, by its primary language
        {0x0407, LayerText::MyComputer, u"Arbeitsplatz"},
        {0x0407, LayerText::LocalDisk, u"Lokaler Datentr\u00e4ger"},
        {0x0411, LayerText::LocalDisk, u"Local Disk"}, // no Japanese texts: English
        {0x0409, LayerText::BrowseForFolder, u"Browse for Folder"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(std::u16string(platform::LayerString(c.text, c.language)), c.expected) << c.language;
    // Without a language argument LayerString follows the thread's override; passing 0 afterwards
    // drops it, so the user's language, English here, applies again.
    SetThreadUILanguage(0x0407);
    EXPECT_EQ(std::u16string(platform::LayerString(LayerText::Cancel)), u"Abbrechen");
    SetThreadUILanguage(0);
    EXPECT_EQ(std::u16string(platform::LayerString(LayerText::Cancel)), u"Cancel");
}
