/*
 * Tests CUnicodeTextFile against files on a scratch drive mounted as T:, by writing raw bytes and
 * reading lines back or by writing strings and comparing the bytes on disk. The cases cover both
 * writing modes, UTF-16 and ANSI reading, the 4095-byte split of long ANSI lines, a code page that
 * converts nothing, rereading after a seek, and the flags that decide whether the byte-order mark
 * is looked for.
 */
#include "app/UnicodeTextFile.h"

#include "platform/base/machine.h"
#include "platform/base/strings.h"
#include "platform/testing/scratch_drive.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

class UnicodeTextFileTest : public testsupport::ScratchDriveTest {
protected:
    // Reads lines until ReadString returns FALSE. A failed Open is reported through EXPECT_TRUE,
    // and the loop then yields no lines, since ReadString returns FALSE without a stream.
    std::vector<std::u16string> ReadLines(LPCTSTR path, UINT flags = CFile::modeRead | CFile::typeText) {
        std::vector<std::u16string> lines;
        CUnicodeTextFile file;
        EXPECT_TRUE(file.Open(path, flags));
        CString line;
        while (file.ReadString(line))
            lines.push_back(line.Str());
        file.Close();
        return lines;
    }
};

TEST_F(UnicodeTextFileTest, WritesUtf16WithByteOrderMarkAndBareLineFeeds) {
    CUnicodeTextFile file;
    ASSERT_TRUE(file.Open(u"T:\\out.txt", CFile::modeCreate | CFile::modeWrite | CUnicodeTextFile::modeWriteUnicode));
    file.WriteString(u"a\n");
    file.WriteString(u"b\n");
    file.Close();
    // Expected bytes: FF FE, then each character as two bytes, low byte first, with the line feeds
    // passed through untranslated.
    EXPECT_EQ(m_drive.Read("out.txt"), std::string("\xFF\xFE"
                                                   "a\0\n\0b\0\n\0",
                                                   10));

    // Characters outside ASCII go out as their UTF-16 code units, surrogate pairs included.
    ASSERT_TRUE(file.Open(u"T:\\wide.txt", CFile::modeCreate | CFile::modeWrite | CUnicodeTextFile::modeWriteUnicode));
    file.WriteString(u"\u00e9\U0001F600");
    file.Close();
    // U+1F600 is the surrogate pair D83D DE00, and each unit is written low byte first: 3D D8 00
    // DE.
    EXPECT_EQ(m_drive.Read("wide.txt"), std::string("\xFF\xFE\xE9\x00\x3D\xD8\x00\xDE", 8));
}

TEST_F(UnicodeTextFileTest, WritesAnsiWithoutTranslatingLineEnds) {
    CUnicodeTextFile file;
    ASSERT_TRUE(file.Open(u"T:\\ansi.txt", CFile::modeCreate | CFile::modeWrite | CFile::typeText));
    file.WriteString(u"one\ntwo\r\n");
    file.WriteString(u"");
    file.WriteString(u"caf\u00e9");
    file.Close();
    // The empty string adds nothing, and é becomes C3 A9 because the host's ANSI code page is
    // UTF-8.
    EXPECT_EQ(m_drive.Read("ansi.txt"), "one\ntwo\r\ncaf\xC3\xA9");
}

TEST_F(UnicodeTextFileTest, ReadsUtf16LinesWithoutMarkOrLineEnds) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::u16string> lines;
    };
    // "noend" has an empty line between x and y and a last line with no line end, which is still
    // returned; "markonly" has a mark and no lines at all.
    const Case cases[] = {
        {"lf.txt",
         std::string("\xFF\xFE"
                     "a\0\n\0b\0\n\0",
                     10),
         {u"a", u"b"}},
        {"crlf.txt",
         std::string("\xFF\xFE"
                     "a\0\r\0\n\0\xE9\0\r\0\n\0",
                     14),
         {u"a", u"\u00e9"}},
        {"noend.txt",
         std::string("\xFF\xFE"
                     "x\0\n\0\n\0y\0",
                     10),
         {u"x", u"", u"y"}},
        {"markonly.txt", std::string("\xFF\xFE", 2), {}},
    };
    for (const Case& c : cases) {
        m_drive.Write(c.name, c.bytes);
        std::u16string path = u"T:\\" + platform::Utf8ToUtf16(c.name);
        EXPECT_TRUE(CUnicodeTextFile::IsUnicodeFile(path.c_str())) << c.name;
        EXPECT_EQ(ReadLines(path.c_str()), c.lines) << c.name;
    }
}

TEST_F(UnicodeTextFileTest, ReadsAnsiLinesInPiecesOf4095Bytes) {
    m_drive.Write("ansi.txt", "first\r\n\nlast line\r\ncaf\xC3\xA9");
    EXPECT_FALSE(CUnicodeTextFile::IsUnicodeFile(u"T:\\ansi.txt"));
    EXPECT_EQ(ReadLines(u"T:\\ansi.txt"), (std::vector<std::u16string>{u"first", u"", u"last line", u"caf\u00e9"}));

    m_drive.Write("long.txt", std::string(5000, 'x') + "\nend\n");
    const auto lines = ReadLines(u"T:\\long.txt");
    ASSERT_EQ(lines.size(), 3u);
    // 5000 x's read as one piece of 4095 and a second of 5000 - 4095 = 905, which ends at the line
    // feed.
    EXPECT_EQ(lines[0], std::u16string(4095, u'x'));
    EXPECT_EQ(lines[1], std::u16string(905, u'x'));
    EXPECT_EQ(lines[2], u"end");

    // A piece never splits a character of the host's code page.
    m_drive.Write("split.txt", std::string(4094, 'y') + "\xC3\xA9z\n");
    const auto split = ReadLines(u"T:\\split.txt");
    ASSERT_EQ(split.size(), 2u);
    // Byte 4095 is C3, the first half of é. It goes back to the stream, so the first piece holds
    // only the 4094 y's.
    EXPECT_EQ(split[0], std::u16string(4094, u'y'));
    EXPECT_EQ(split[1], u"\u00e9z");

    // A mark other than FF FE is read as ANSI text.
    m_drive.Write("be.txt", std::string("\xFE\xFF\0a", 4));
    // FE FF is not the mark the reader looks for, so the file is not taken as Unicode.
    EXPECT_FALSE(CUnicodeTextFile::IsUnicodeFile(u"T:\\be.txt"));
}

// A reader whose code page converts nothing (one the system does not know).
class UnconvertibleTextFile : public CUnicodeTextFile {
public:
    // Sets the protected code page directly, bypassing the default of CP_ACP.
    UnconvertibleTextFile() { m_nCodePage = 932; }
};

TEST_F(UnicodeTextFileTest, AnAnsiLineThatConvertsToNothingReadsAsAnEmptyLine) {
    m_drive.Write("cp.txt", "first\nsecond\n");
    UnconvertibleTextFile file;
    ASSERT_TRUE(file.Open(u"T:\\cp.txt", CFile::modeRead | CFile::typeText));
    // The caller reads every line into one string, which still holds the line before.
    CString line = u"previous line";
    // Each line fails to convert, yet ReadString still returns TRUE and clears the string. The
    // third call returns FALSE at the end of the file.
    ASSERT_TRUE(file.ReadString(line));
    EXPECT_EQ(line.Str(), u"");
    line = u"first";
    ASSERT_TRUE(file.ReadString(line));
    EXPECT_EQ(line.Str(), u"");
    EXPECT_FALSE(file.ReadString(line));
    file.Close();
}

TEST_F(UnicodeTextFileTest, AUnicodeFileReadAgainFromItsStartSkipsItsMarkAgain) {
    m_drive.Write("again.txt", std::string("\xFF\xFE"
                                           "a\0\n\0b\0\n\0",
                                           10));
    CUnicodeTextFile file;
    ASSERT_TRUE(file.Open(u"T:\\again.txt", CFile::modeRead | CFile::typeText));
    CString line;
    for (int pass = 0; pass < 2; ++pass) {
        ASSERT_TRUE(file.ReadString(line));
        EXPECT_EQ(line.Str(), u"a");
        ASSERT_TRUE(file.ReadString(line));
        EXPECT_EQ(line.Str(), u"b");
        EXPECT_FALSE(file.ReadString(line));
        // SeekToBegin goes through the overridden Seek, which sets the mark check again, so the
        // second pass skips FF FE just as the first did.
        file.SeekToBegin();
    }
    file.Close();
}

TEST_F(UnicodeTextFileTest, OpeningForWritingDoesNotTestTheMark) {
    m_drive.Write("log.txt", std::string("\xFF\xFE"
                                         "a\0\n\0",
                                         6));
    // Opened for writing without truncation and read back through the binary flag it was given.
    CUnicodeTextFile file;
    // modeReadWrite includes write access, so AdjustOpenFlags does not test for the mark and the
    // text flag is kept.
    ASSERT_TRUE(
        file.Open(u"T:\\log.txt", CFile::modeReadWrite | CFile::modeCreate | CFile::modeNoTruncate | CFile::typeText));
    CString line;
    ASSERT_TRUE(file.ReadString(line));
    // Not tested for the mark: the bytes arrive as ANSI text, mark included.
    EXPECT_NE(line.Str(), u"a");
    file.Close();
}

TEST_F(UnicodeTextFileTest, MissingFileIsAnErrorValue) {
    CUnicodeTextFile file;
    CFileException error;
    // The framework's Open reports the cause in the given exception, and IsUnicodeFile treats a
    // file it cannot open as not Unicode.
    EXPECT_FALSE(file.Open(u"T:\\missing.txt", CFile::modeRead | CFile::typeText, &error));
    EXPECT_EQ(error.m_cause, CFileException::fileNotFound);
    EXPECT_FALSE(CUnicodeTextFile::IsUnicodeFile(u"T:\\missing.txt"));
}

} // namespace
