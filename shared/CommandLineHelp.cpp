/*
 * Supports the --help switch: one function finds the switch as a whole word on a command line, and
 * the other prints a string-table entry to standard output in UTF-8. IsHelpRequested is checked
 * first and PrintHelpText is then called with the program's help string.
 */
#include "shared/CommandLineHelp.h"

#include "platform/afx/String.h"
#include "platform/base/strings.h"

#include <cstdio>
#include <string>

BOOL IsHelpRequested(LPCTSTR lpszCommandLine) {
    if (!lpszCommandLine)
        return FALSE;
    const std::u16string_view line(lpszCommandLine);
    size_t start = 0;
    while (start < line.size()) {
        const size_t end = line.find_first_of(u" \t", start);
        // Splits on single spaces and tabs. For "-x --help", the words are "-x" and then "--help".
        // Runs of spaces give empty words, and "--helpme" does not match.
        const std::u16string_view word = line.substr(start, end == std::u16string_view::npos ? end : end - start);
        if (word == std::u16string_view(u"--help"))
            return TRUE;
        if (end == std::u16string_view::npos)
            break;
        start = end + 1;
    }
    return FALSE;
}

BOOL PrintHelpText(UINT nStringId) {
    CString strText;
    if (!strText.LoadString(nStringId) || strText.IsEmpty())
        return FALSE;
    const std::string text = platform::Utf16ToUtf8(strText.GetString()) + "\n";
    // Succeeds only if every byte is written and the flush works.
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
}
