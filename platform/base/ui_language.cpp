/*
 * Keeps a per-thread language override in a thread_local and otherwise reads the user's language
 * from the machine folder's file on every call, so a thread without an override sees a change to
 * the file at once. LayerString indexes a fixed table by LayerText and picks the German or English
 * column by primary language alone.
 */
#include "platform/base/ui_language.h"

#include "platform/base/machine.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

namespace {

constexpr LANGID kEnglishUs = 0x0409;

// The language a thread set for itself; none: the user's.
thread_local std::optional<LANGID> t_language;

struct Texts {
    const char16_t* english;
    const char16_t* german;
};

// In the order of LayerText.
constexpr Texts kTexts[] = {
    {u"OK", u"OK"},
    {u"Cancel", u"Abbrechen"},
    {u"&Abort", u"&Abbrechen"},
    {u"&Retry", u"&Wiederholen"},
    {u"&Ignore", u"&Ignorieren"},
    {u"&Yes", u"&Ja"},
    {u"&No", u"&Nein"},
    {u"Close", u"Schlie\u00dfen"},
    {u"Help", u"Hilfe"},
    {u"&Try Again", u"&Wiederholen"},
    {u"&Continue", u"&Weiter"},
    {u"My Computer", u"Arbeitsplatz"},
    {u"Control Panel", u"Systemsteuerung"},
    {u"Local Disk", u"Lokaler Datentr\u00e4ger"},
    {u"Removable Disk", u"Wechseldatentr\u00e4ger"},
    {u"CD Drive", u"CD-Laufwerk"},
    {u"Network Drive", u"Netzlaufwerk"},
    {u"Browse for Folder", u"Ordner suchen"},
};
// Breaks the build when the row count and the enum's last value drift apart, since LayerString
// indexes the array without a check.
static_assert(sizeof kTexts / sizeof kTexts[0] == static_cast<size_t>(platform::LayerText::BrowseForFolder) + 1);

} // namespace

namespace platform {

LANGID UserDefaultUILanguage() {
    const std::string path = platform::machine::PathOf("uilanguage");
    std::ifstream in(path);
    if (!in)
        return kEnglishUs;
    std::string text;
    std::getline(in, text);
    const size_t begin = text.find_first_not_of(" \t\r");
    const size_t end = text.find_last_not_of(" \t\r");
    // Only the first line counts, trimmed of blanks, tabs and a CR; a line of blanks alone becomes
    // empty.
    text = begin == std::string::npos ? std::string() : text.substr(begin, end - begin + 1);
    char* stop = nullptr;
    errno = 0;
    // Base 0 takes decimal, 0x hexadecimal or leading-zero octal: "0x0407" and "1031" both give
    // 1031.
    const unsigned long value = text.empty() ? 0 : std::strtoul(text.c_str(), &stop, 0);
    // Rejected: a leading minus, which strtoul would wrap to a huge value, a range error, trailing
    // text, zero and anything past 16 bits.
    if (text.empty() || text[0] == '-' || errno || *stop || value == 0 || value > 0xFFFF) {
        std::fprintf(stderr, "%s: cannot use \"%s\"; 0x0409 applies\n", path.c_str(), text.c_str());
        return kEnglishUs;
    }
    return static_cast<LANGID>(value);
}

const char16_t* LayerString(LayerText text, LANGID language) {
    const Texts& texts = kTexts[static_cast<size_t>(text)];
    // Compares the primary language only: 0x0807 and 0x0407 both give German.
    return PRIMARYLANGID(language) == LANG_GERMAN ? texts.german : texts.english;
}

const char16_t* LayerString(LayerText text) {
    return LayerString(text, GetThreadUILanguage());
}

} // namespace platform

LANGID GetThreadUILanguage() {
    return t_language ? *t_language : platform::UserDefaultUILanguage();
}

LANGID SetThreadUILanguage(LANGID language) {
    // Zero clears the override, so the value returned is then the user's language, which is never
    // zero.
    if (language == 0)
        t_language.reset();
    else
        t_language = language;
    return GetThreadUILanguage();
}
