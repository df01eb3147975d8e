/*
 * Tests for saving a registry subtree to a UTF-16 text file, measuring that text, and loading it
 * back, through MyReg and the CRegReader and RegWriter beneath it. Each test builds keys with the
 * Set and Create helpers, then calls SaveKeyToFile, CalKeyByName or LoadKeyFromFile on files of
 * the scratch drive. It checks either the exact text, read back with ReadText, or that Dump of the
 * restored subtree equals Dump of the source. Dump lists keys parent-first, with values in
 * enumeration order, so equality means the same names, types, bytes and layout.
 */
#include "engine/MyReg.h"
#include "engine/RegReader.h"
#include "engine/RegWriter.h"

#include "platform/base/errors.h"
#include "platform/base/machine.h"
#include "platform/fs/files.h"
#include "platform/fs/paths.h"
#include "platform/registry/registry.h"
#include "platform/testing/scratch_drive.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<BYTE>;

// Encodes each UTF-16 code unit as two bytes, low byte first, and adds no terminator. For example,
// u"ab" becomes 61 00 62 00.
Bytes Units(std::u16string_view text) {
    Bytes data;
    for (char16_t ch : text) {
        data.push_back(static_cast<BYTE>(ch & 0xFF));
        data.push_back(static_cast<BYTE>(ch >> 8));
    }
    return data;
}

// A zero-terminated string's bytes.
Bytes Sz(std::u16string_view text) {
    // The added zero unit makes u"abc" eight bytes: three characters plus the terminator, two
    // bytes each.
    return Units(std::u16string(text) + u'\0');
}

// Deterministic filler: byte i is i*7+3 truncated to eight bits. That gives 03 0a 11 18 and so on,
// wrapping after i=36 (255) to 06 at i=37, so long runs still differ from byte to byte.
Bytes Sequence(size_t count) {
    Bytes data(count);
    for (size_t i = 0; i < count; ++i)
        data[i] = static_cast<BYTE>(i * 7 + 3);
    return data;
}

// One registry value as the tests compare it. The defaulted == compares name, type and every data
// byte.
struct Value {
    std::u16string name;
    DWORD type = 0;
    Bytes data;
    bool operator==(const Value&) const = default;
};

// A key's path relative to the dumped subtree ("" for its top, "\\Sub" for a child), with its
// values in the order the registry enumerates them.
struct Key {
    std::u16string path;
    std::vector<Value> values;
    bool operator==(const Key&) const = default;
};

// Used by gtest in failure messages. It prints only the path length and the value count, not the
// names or bytes.
void PrintTo(const Key& key, std::ostream* os) {
    *os << "key of " << key.path.size() << " characters with " << key.values.size() << " values";
}

// Every key of a subtree with its values, in enumeration order, paths relative to the subtree.
void DumpKey(HKEY hKey, const std::u16string& path, std::vector<Key>& keys) {
    // The key is filled with its values first and pushed before any subkey is visited, giving a
    // parent-first order.
    Key key{path, {}};
    for (DWORD i = 0;; ++i) {
        // The buffers are rebuilt on each pass because the call shrinks cchName and cbData to what
        // it wrote. 16384 characters hold a 16383-character value name plus its terminator; a
        // value over 1 MiB would not fit and would trip the assert below.
        std::vector<char16_t> name(16384);
        Bytes data(1 << 20);
        DWORD cchName = static_cast<DWORD>(name.size());
        DWORD cbData = static_cast<DWORD>(data.size());
        DWORD type = 0;
        const LONG error = RegEnumValueW(hKey, i, name.data(), &cchName, nullptr, &type, data.data(), &cbData);
        if (error == ERROR_NO_MORE_ITEMS)
            break;
        // ASSERT in a void helper returns from this DumpKey call only, so after a failure the
        // vector holds whatever was collected so far.
        ASSERT_EQ(error, ERROR_SUCCESS);
        // cbData now holds the value's real size, so trailing buffer bytes are not compared.
        data.resize(cbData);
        key.values.push_back({std::u16string(name.data(), cchName), type, data});
    }
    keys.push_back(key);
    for (DWORD i = 0;; ++i) {
        // 256 characters hold a key name of the registry's 255-character limit plus its
        // terminator.
        char16_t name[256];
        DWORD cchName = 256;
        const LONG error = RegEnumKeyExW(hKey, i, name, &cchName, nullptr, nullptr, nullptr, nullptr);
        if (error == ERROR_NO_MORE_ITEMS)
            break;
        ASSERT_EQ(error, ERROR_SUCCESS);
        HKEY hSub = nullptr;
        ASSERT_EQ(RegOpenKeyExW(hKey, name, 0, KEY_READ, &hSub), ERROR_SUCCESS);
        // Child paths are built with a leading backslash, so the top key's children read "\\Sub"
        // and grandchildren "\\Sub\\Empty".
        DumpKey(hSub, path + u"\\" + name, keys);
        RegCloseKey(hSub);
    }
}

// Opens the subtree read-only and dumps it. EXPECT rather than ASSERT lets the function still
// return a vector: a missing key yields an empty one, which then fails the caller's comparison.
std::vector<Key> Dump(HKEY hRoot, const std::u16string& path) {
    std::vector<Key> keys;
    HKEY hKey = nullptr;
    EXPECT_EQ(RegOpenKeyExW(hRoot, path.c_str(), 0, KEY_READ, &hKey), ERROR_SUCCESS);
    if (hKey) {
        DumpKey(hKey, u"", keys);
        RegCloseKey(hKey);
    }
    return keys;
}

// RegCreateKeyW opens the key or creates it along with any missing parents. For empty data a
// pointer to a local zero byte is passed with size 0, since data() of an empty vector may be null.
void Set(HKEY hRoot, const std::u16string& path, const std::u16string& name, DWORD type, const Bytes& data) {
    HKEY hKey = nullptr;
    ASSERT_EQ(RegCreateKeyW(hRoot, path.c_str(), &hKey), ERROR_SUCCESS);
    const BYTE none = 0;
    ASSERT_EQ(RegSetValueExW(hKey, name.c_str(), 0, type, data.empty() ? &none : data.data(),
                             static_cast<DWORD>(data.size())),
              ERROR_SUCCESS);
    RegCloseKey(hKey);
}

// Makes a key that holds no values, such as the [Empty] key in the first test.
void Create(HKEY hRoot, const std::u16string& path) {
    HKEY hKey = nullptr;
    ASSERT_EQ(RegCreateKeyW(hRoot, path.c_str(), &hKey), ERROR_SUCCESS);
    RegCloseKey(hKey);
}

std::u16string Repeat(std::u16string_view piece, size_t count) {
    std::u16string text;
    for (size_t i = 0; i < count; ++i)
        text += piece;
    return text;
}

// Fixture on a scratch drive. File builds a path on T:, and m_drive reads and writes the same file
// by its bare name, as in File(u"Identities") and ReadText("Identities").
class RegExportTest : public testsupport::ScratchDriveTest {
protected:
    static std::u16string File(const std::u16string& name) { return u"T:\\" + name; }

    // The file's text, byte-order mark included.
    std::u16string ReadText(const std::string& name) const {
        // Pairs bytes low byte first. A trailing odd byte is dropped, and the byte-order mark
        // comes back as the character 0xFEFF at index 0.
        const std::string bytes = m_drive.Read(name);
        std::u16string text;
        for (size_t i = 0; i + 1 < bytes.size(); i += 2)
            text += static_cast<char16_t>(static_cast<BYTE>(bytes[i]) | static_cast<BYTE>(bytes[i + 1]) << 8);
        return text;
    }
    void WriteText(const std::string& name, const std::u16string& text) const {
        // Prepends the little-endian byte-order mark, so callers pass text without one.
        std::string bytes = "\xFF\xFE";
        for (char16_t ch : text) {
            bytes += static_cast<char>(ch & 0xFF);
            bytes += static_cast<char>(ch >> 8);
        }
        m_drive.Write(name, bytes);
    }
};

// Pins the layout: the first line names the root and path, each level indents two more spaces,
// each value is one name/type/value line, subkeys are named relative to their parent and closed
// with [/name], and lines end in CR LF.
TEST_F(RegExportTest, WritesTheExactTextOfASmallSubtree) {
    Set(HKEY_CURRENT_USER, u"Identities", u"Name", REG_SZ, Sz(u"abc"));
    Set(HKEY_CURRENT_USER, u"Identities", u"Count", REG_DWORD, {1, 0, 0, 0});
    Set(HKEY_CURRENT_USER, u"Identities", u"Max", REG_DWORD, {0xFF, 0xFF, 0xFF, 0xFF});
    Set(HKEY_CURRENT_USER, u"Identities", u"Big", REG_QWORD, {2, 0, 0, 0, 1, 0, 0, 0});
    Set(HKEY_CURRENT_USER, u"Identities\\Sub", u"Bin", REG_BINARY, Sequence(20));
    Set(HKEY_CURRENT_USER, u"Identities\\Sub", u"Multi", REG_MULTI_SZ, Units(std::u16string(u"a\0b\0\0", 5)));
    Set(HKEY_CURRENT_USER, u"Identities\\Sub", u"Nothing", REG_BINARY, {});
    Create(HKEY_CURRENT_USER, u"Identities\\Sub\\Empty");

    MyReg reg;
    // SaveKeyToFile reports success as true. LoadKeyFromFile, used below, returns 0 on success and
    // an error code otherwise.
    ASSERT_TRUE(reg.SaveKeyToFile(HKEY_CURRENT_USER, u"Identities", File(u"Identities").c_str()));
    const std::u16string expected =
        u"\xFEFF"
        u"[HKEY_CURRENT_USER\\Identities]\r\n"
        u"  name=\"Name\",type=\"REG_SZ\",value=\"abc\"\r\n"
        u"  name=\"Count\",type=\"REG_DWORD\",value=\"0x00000001 (1)\"\r\n"
        u"  name=\"Max\",type=\"REG_DWORD\",value=\"0xffffffff (-1)\"\r\n"
        u"  name=\"Big\",type=\"REG_QWORD\",value=\"0x0000000100000002\"\r\n"
        u"  [Sub]\r\n"
        u"    name=\"Bin\",type=\"REG_BINARY\",value=\"03 0a 11 18 1f 26 2d 34 3b 42 49 50 57 5e 65 6c \\\r\n"
        u"      73 7a 81 88 \"\r\n"
        u"    name=\"Multi\",type=\"REG_MULTI_SZ\",value=\"a\rb\r\r\"\r\n"
        u"    name=\"Nothing\",type=\"REG_BINARY\",value=\"\"\r\n"
        u"    [Empty]\r\n"
        u"    [/Empty]\r\n"
        u"  [/Sub]\r\n"
        u"[/HKEY_CURRENT_USER\\Identities]\r\n";
    // Sequence(20) gives 16 bytes on the first line, each written as two hex digits and a blank,
    // then " \\" to continue; the last four go on a line indented two more spaces. The
    // multi-string's zero units appear as CR characters.
    EXPECT_EQ(ReadText("Identities"), expected);

    // The measure counts each value line and opening key line one character longer, and each closing key line
    // one shorter, than written; the byte-order mark is not counted.
    ULONGLONG size = 1000;
    // size starts at 1000 to show that the measure adds to what it is given rather than
    // overwriting it.
    ASSERT_TRUE(reg.CalKeyByName(HKEY_CURRENT_USER, u"Identities", size));
    // Seven value lines and three opening lines, each one longer, and three closing lines, each
    // one shorter, give +7+3-3 = +7. The Bin value's continuation line adds nothing extra.
    EXPECT_EQ(size, 1000 + (expected.size() - 1) + 7);
    // The measure of a key alone: its two lines.
    size = 0;
    ASSERT_TRUE(reg.CalKeyByName(HKEY_CURRENT_USER, u"Identities\\Sub\\Empty", size));
    const size_t nameLength = std::u16string(u"HKEY_CURRENT_USER\\Identities\\Sub\\Empty").size();
    // The opening line "[" + name + "]\r\n" is nameLength+4 characters, counted as +5. The closing
    // line "[/" + name + "]\r\n" is nameLength+5, counted as +4.
    EXPECT_EQ(size, (nameLength + 5) + (nameLength + 4));

    // Read back into another key, byte for byte; the empty binary stays empty.
    ASSERT_EQ(reg.LoadKeyFromFile(File(u"Identities").c_str(), HKEY_CURRENT_USER, u"Restored\\Identities"), 0u);
    EXPECT_EQ(Dump(HKEY_CURRENT_USER, u"Restored\\Identities"), Dump(HKEY_CURRENT_USER, u"Identities"));
}

// typeName is the type field as written: the REG_ name when the plain form can carry the data,
// otherwise hex(n) with the type's decimal number, which the reader takes as exact bytes.
struct TypeCase {
    const char16_t* name;
    DWORD type;
    Bytes data;
    const char16_t* typeName; // as the file names it
};

// The cases show when the plain form is used. REG_SZ needs even size, exactly one terminating zero
// and no line feed. REG_DWORD needs exactly 4 bytes and REG_QWORD 8. REG_NONE,
// REG_DWORD_BIG_ENDIAN, REG_LINK and REG_FULL_RESOURCE_DESCRIPTOR are always written as hex(n).
TEST_F(RegExportTest, EveryTypeComesBackWithItsTypeAndBytes) {
    // Unknown types keep their full number: 0x12345 is written as hex(74565) and 0xFFFFFFFF as
    // hex(4294967295). "binary 48" is 16 bytes, exactly 48 characters of "xx ", while "binary 49"
    // needs a continuation line.
    const TypeCase cases[] = {
        {u"none", REG_NONE, Sz(u"text"), u"hex(0)"},
        {u"none empty", REG_NONE, {}, u"hex(0)"},
        {u"sz", REG_SZ, Sz(u"plain text with \"quotes\" and \\ and [brackets] and = signs"), u"REG_SZ"},
        {u"sz empty string", REG_SZ, Sz(u""), u"REG_SZ"},
        {u"sz with CR", REG_SZ, Sz(u"a\rb"), u"REG_SZ"},
        {u"sz ending in backslash", REG_SZ, Sz(u"C:\\dir\\"), u"REG_SZ"},
        {u"sz no data", REG_SZ, {}, u"hex(1)"},
        {u"sz unterminated", REG_SZ, Units(u"abc"), u"hex(1)"},
        {u"sz odd size", REG_SZ, {0x41, 0, 0}, u"hex(1)"},
        {u"sz inner zero", REG_SZ, Units(std::u16string(u"a\0b\0", 4)), u"hex(1)"},
        {u"sz two zeros", REG_SZ, Units(std::u16string(u"ab\0\0", 4)), u"hex(1)"},
        {u"sz line feeds", REG_SZ, Sz(u"line one\r\nline two\n"), u"hex(1)"},
        {u"expand", REG_EXPAND_SZ, Sz(u"%SystemRoot%\\x"), u"REG_EXPAND_SZ"},
        {u"expand line feed", REG_EXPAND_SZ, Sz(u"%A%\n"), u"hex(2)"},
        {u"binary", REG_BINARY, Sequence(5), u"REG_BINARY"},
        {u"binary empty", REG_BINARY, {}, u"REG_BINARY"},
        {u"binary 48", REG_BINARY, Sequence(16), u"REG_BINARY"},
        {u"binary 49", REG_BINARY, Sequence(17), u"REG_BINARY"},
        {u"dword", REG_DWORD, {0x78, 0x56, 0x34, 0x12}, u"REG_DWORD"},
        {u"dword short", REG_DWORD, {1, 2, 3}, u"hex(4)"},
        {u"dword empty", REG_DWORD, {}, u"hex(4)"},
        {u"dword big endian", REG_DWORD_BIG_ENDIAN, {0x12, 0x34, 0x56, 0x78}, u"hex(5)"},
        {u"link", REG_LINK, Units(u"\\Registry\\Machine\\X"), u"hex(6)"},
        {u"multi", REG_MULTI_SZ, Units(std::u16string(u"one\0two words\0\0", 16)), u"REG_MULTI_SZ"},
        {u"multi empty", REG_MULTI_SZ, {}, u"REG_MULTI_SZ"},
        {u"multi only terminator", REG_MULTI_SZ, {0, 0}, u"REG_MULTI_SZ"},
        {u"multi with CR", REG_MULTI_SZ, Units(std::u16string(u"a\rb\0\0", 5)), u"hex(7)"},
        {u"multi odd size", REG_MULTI_SZ, {0x61, 0, 0}, u"hex(7)"},
        {u"resource list", REG_RESOURCE_LIST, Sequence(40), u"REG_RESOURCE_LIST"},
        {u"resource list empty", REG_RESOURCE_LIST, {}, u"REG_RESOURCE_LIST"},
        {u"full resource descriptor", REG_FULL_RESOURCE_DESCRIPTOR, Sequence(9), u"hex(9)"},
        {u"requirements", REG_RESOURCE_REQUIREMENTS_LIST, Sequence(3), u"REG_RESOURCE_REQUIREMENTS_LIST"},
        {u"qword", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 0xF8}, u"REG_QWORD"},
        {u"qword short", REG_QWORD, {1, 2, 3, 4, 5, 6, 7}, u"hex(11)"},
        {u"unknown type", 0x12345, Sequence(6), u"hex(74565)"},
        {u"unknown type empty", 0xFFFFFFFF, {}, u"hex(4294967295)"},
    };
    for (const TypeCase& c : cases)
        Set(HKEY_CURRENT_USER, u"Src", c.name, c.type, c.data);

    MyReg reg;
    ASSERT_TRUE(reg.SaveKeyToFile(HKEY_CURRENT_USER, u"Src", File(u"types").c_str()));
    const std::u16string text = ReadText("types");
    for (const TypeCase& c : cases) {
        const std::u16string head = u"name=\"" + std::u16string(c.name) + u"\",type=\"" + c.typeName + u"\"";
        // The failure message gives the type and size, not the name, since names are what is being
        // searched for.
        EXPECT_NE(text.find(head), std::u16string::npos) << c.type << " " << c.data.size();
    }

    // Back under another path of the same root, and under another root.
    ASSERT_EQ(reg.LoadKeyFromFile(File(u"types").c_str(), HKEY_CURRENT_USER, u"Copy\\Here"), 0u);
    EXPECT_EQ(Dump(HKEY_CURRENT_USER, u"Copy\\Here"), Dump(HKEY_CURRENT_USER, u"Src"));
    ASSERT_EQ(reg.LoadKeyFromFile(File(u"types").c_str(), HKEY_LOCAL_MACHINE, u"Software\\Other"), 0u);
    EXPECT_EQ(Dump(HKEY_LOCAL_MACHINE, u"Software\\Other"), Dump(HKEY_CURRENT_USER, u"Src"));
    // And into the key it came from, after it was removed.
    ASSERT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"Src"), ERROR_SUCCESS);
    // With only the file given, the root and path come from the file's own first line, here
    // HKEY_CURRENT_USER\Src.
    ASSERT_EQ(reg.LoadKeyFromFile(File(u"types").c_str()), 0u);
    EXPECT_EQ(Dump(HKEY_CURRENT_USER, u"Src"), Dump(HKEY_LOCAL_MACHINE, u"Software\\Other"));
}

// Names that collide with the line syntax (quotes, brackets, equals signs, "[/", line breaks,
// backslashes, text that looks like an escape) must survive a round trip unchanged.
TEST_F(RegExportTest, OddNamesOfKeysAndValuesComeBack) {
    const std::u16string valueNames[] = {
        u"",         u"[x]",          u"a/b",          u"=",
        u"\"q\"",    u"a\",type=\"b", u"x\",value=\"", u"line\r\nbreak",
        u"cr\ronly", u"back\\slash",  u"\\0041",       u"  lead",
        u"tail  ",   u"tab\tin",      u"name=\"",      u"\"",
        u"[/close]", u"hex(1)",
    };
    const std::u16string keyNames[] = {
        u"[k]",   u"[open",       u"k]x",    u"/lead",   u"a/b",        u"=",
        u"\"q\"", u"line\nbreak", u" blank", u"x\\0041", u"HKEY_USERS",
    };
    for (const std::u16string& name : valueNames) {
        // Each name gets a string value and a "d"-prefixed DWORD. The empty name is the key's
        // default value, and its DWORD twin is named just "d".
        Set(HKEY_CURRENT_USER, u"Odd", name, REG_SZ, Sz(u"v:" + name));
        Set(HKEY_CURRENT_USER, u"Odd", u"d" + name, REG_DWORD, {1, 2, 3, 4});
    }
    std::u16string nested = u"Odd";
    // nested grows by one key per name, so each key sits inside the previous one and holds a
    // binary value named after itself. Create also adds the same name as a direct child of Odd.
    for (const std::u16string& key : keyNames) {
        if (key.find(u'\\') != std::u16string::npos)
            continue; // a key name never holds a backslash
        nested += u"\\" + key;
        Set(HKEY_CURRENT_USER, nested, key, REG_BINARY, Sequence(3));
        Create(HKEY_CURRENT_USER, u"Odd\\" + key);
    }

    MyReg reg;
    ASSERT_TRUE(reg.SaveKeyToFile(HKEY_CURRENT_USER, u"Odd", File(u"odd").c_str()));
    const std::u16string text = ReadText("odd");
    // Names that the plain form carries stay as they are; the others are escaped in the exact form.
    EXPECT_NE(text.find(u"  name=\"[x]\",type=\"REG_SZ\",value=\"v:[x]\"\r\n"), std::u16string::npos);
    EXPECT_NE(text.find(u"  name=\"\",type=\"REG_SZ\",value=\"v:\"\r\n"), std::u16string::npos);
    // On key lines an opening bracket stays as it is. A closing bracket becomes \005d, and a
    // leading slash becomes \002f so the line cannot read as a closing "[/" line.
    EXPECT_NE(text.find(u"  [[open]\r\n"), std::u16string::npos);
    EXPECT_NE(text.find(u"  [[k\\005d]\r\n"), std::u16string::npos);
    EXPECT_NE(text.find(u"  [k\\005dx]\r\n"), std::u16string::npos);
    EXPECT_NE(text.find(u"  [\\002flead]\r\n"), std::u16string::npos);
    // The name's CR LF becomes \000d\000a. The data, holding a line feed, forces the exact type
    // hex(1), as in the "sz line feeds" case.
    EXPECT_NE(text.find(u"name=\"line\\000d\\000abreak\",type=\"hex(1)\""), std::u16string::npos);
    // No raw line break from any name or data reaches the file.
    EXPECT_EQ(text.find(u"break\r\n"), std::u16string::npos);

    ASSERT_EQ(reg.LoadKeyFromFile(File(u"odd").c_str(), HKEY_CURRENT_USER, u"Restored"), 0u);
    EXPECT_EQ(Dump(HKEY_CURRENT_USER, u"Restored"), Dump(HKEY_CURRENT_USER, u"Odd"));
}

TEST_F(RegExportTest, LongValuesAreContinuedWithinTheReadersLines) {
    std::u16string longText;
    for (int i = 0; i < 3000; ++i)
        longText += u"word " + std::u16string(static_cast<size_t>(i % 7), u' ') + u"\t";
    std::u16string multi =
        Repeat(u"x", 48) + u"   blanks after the 48th character" + u'\0' + Repeat(u" ", 100) + u"y" + u'\0' + u'\0';
    // 3000 repeats of "n " make a 6000-character value name, which must itself be continued across
    // lines.
    const std::u16string longName = Repeat(u"n ", 3000);
    Set(HKEY_CURRENT_USER, u"Long", u"binary", REG_BINARY, Sequence(100 * 1024));
    Set(HKEY_CURRENT_USER, u"Long", u"text", REG_SZ, Sz(longText));
    Set(HKEY_CURRENT_USER, u"Long", u"expand", REG_EXPAND_SZ, Sz(Repeat(u"%PATH%;", 20000)));
    Set(HKEY_CURRENT_USER, u"Long", u"blank run", REG_SZ, Sz(u"a" + Repeat(u" ", 5000) + u"b"));
    Set(HKEY_CURRENT_USER, u"Long", u"multi", REG_MULTI_SZ, Units(multi));
    Set(HKEY_CURRENT_USER, u"Long", u"resources", REG_RESOURCE_LIST, Sequence(2000));
    Set(HKEY_CURRENT_USER, u"Long", longName, REG_SZ, Sz(u"long name"));
    Set(HKEY_CURRENT_USER, u"Long", longName + u"x", REG_NONE, Sequence(10));
    Set(HKEY_CURRENT_USER, u"Long\\" + Repeat(u"k", 255), u"deep", REG_SZ, Sz(longText));

    MyReg reg;
    ASSERT_TRUE(reg.SaveKeyToFile(HKEY_CURRENT_USER, u"Long", File(u"long").c_str()));
    const std::u16string text = ReadText("long");
    // Starts at 1 to skip the byte-order mark.
    size_t start = 1;
    size_t lines = 0;
    while (start < text.size()) {
        const size_t end = text.find(u"\r\n", start);
        ASSERT_NE(end, std::u16string::npos);
        // Each line, CR LF included, must be at most 2047 characters. The 2100-character line in
        // the load-error test is refused by the reader.
        EXPECT_LE(end + 2 - start, 2047u);
        // A continuation line starts with its indent and then never with a blank or tab of the data.
        if (start > 1 && text[start - 3] == u'\\') {
            const size_t first = text.find_first_not_of(u' ', start);
            EXPECT_NE(text[first], u'\t');
        }
        start = end + 2;
        ++lines;
    }
    // The 100 KiB binary alone, at 16 bytes per line, takes 6400 lines.
    EXPECT_GT(lines, 100 * 1024 / 16);
    // A run of blanks longer than a line cannot be continued: that value takes the exact form.
    EXPECT_NE(text.find(u"name=\"blank run\",type=\"hex(1)\""), std::u16string::npos);
    EXPECT_NE(text.find(u"name=\"text\",type=\"REG_SZ\""), std::u16string::npos);
    // The multi-string's pieces keep their blanks: the piece takes the blanks that follow it.
    EXPECT_NE(text.find(u"value=\"" + Repeat(u"x", 48) + u"   \\\r\n"), std::u16string::npos);

    ULONGLONG size = 0;
    ASSERT_TRUE(reg.CalKeyByName(HKEY_CURRENT_USER, u"Long", size));
    // One character more per value line and per opening line, one less per closing line.
    EXPECT_EQ(size, text.size() - 1 + 9);

    ASSERT_EQ(reg.LoadKeyFromFile(File(u"long").c_str(), HKEY_CURRENT_USER, u"Back"), 0u);
    EXPECT_EQ(Dump(HKEY_CURRENT_USER, u"Back"), Dump(HKEY_CURRENT_USER, u"Long"));
}

// Save, load elsewhere, save again: the two texts must match once the different top path is made
// the same.
TEST_F(RegExportTest, SavingWhatWasLoadedGivesTheSameText) {
    Set(HKEY_CURRENT_USER, u"Same", u"a", REG_SZ, Sz(u"1"));
    Set(HKEY_CURRENT_USER, u"Same", u"b", REG_NONE, Sequence(70));
    Set(HKEY_CURRENT_USER, u"Same", u"c", REG_MULTI_SZ, Units(Repeat(u"abc ", 40) + u'\0' + u'\0'));
    Set(HKEY_CURRENT_USER, u"Same\\K1\\K2", u"d", REG_DWORD, {9, 0, 0, 0});
    Set(HKEY_CURRENT_USER, u"Same\\K3", u"e", REG_BINARY, Sequence(100));
    MyReg reg;
    ASSERT_TRUE(reg.SaveKeyToFile(HKEY_CURRENT_USER, u"Same", File(u"first").c_str()));
    ASSERT_EQ(reg.LoadKeyFromFile(File(u"first").c_str(), HKEY_CURRENT_USER, u"Other"), 0u);
    ASSERT_TRUE(reg.SaveKeyToFile(HKEY_CURRENT_USER, u"Other", File(u"second").c_str()));
    std::u16string first = ReadText("first");
    std::u16string second = ReadText("second");
    for (std::u16string* text : {&first, &second}) {
        size_t at = 0;
        while ((at = text->find(u"HKEY_CURRENT_USER\\Other", at)) != std::u16string::npos)
            text->replace(at, 23, u"HKEY_CURRENT_USER\\Same");
    }
    EXPECT_EQ(first, second);
}

// Text that the writer would not produce but the reader accepts: unescaped inner quotes, a
// lowercase type, upper-case hex digits, tab indents on a continuation, an empty type, blank and
// whitespace-only lines, a value after a subkey, and a trailing empty line.
TEST_F(RegExportTest, ReadsTextWrittenByHandInTheSameFormat) {
    WriteText("hand",
              u"[HKEY_CURRENT_USER\\Old\\Path]\r\n"
              u"  name=\"Quote\",type=\"REG_SZ\",value=\"say \"hi\"\"\r\n"
              u"  name=\"Bin\",type=\"reg_binary\",value=\"00 01 02 03 04 05 06 07 08 09 0A 0b 0c 0d 0e 0f \\\r\n"
              u"\t\t10 11 12 13 \"\r\n"
              u"  name=\"D\",type=\"REG_DWORD\",value=\"0xffffffff (-1)\"\r\n"
              u"  name=\"Q\",type=\"REG_QWORD\",value=\"0x0102030405060708\"\r\n"
              u"  name=\"Unnamed type\",type=\"\",value=\"text\"\r\n"
              u"  name=\"Multi\",type=\"REG_MULTI_SZ\",value=\"a\rb\r\r\"\r\n"
              u"\r\n"
              u"  \t\r\n"
              u"  [Sub]\r\n"
              u"    name=\"Inner\",type=\"REG_SZ\",value=\"in\"\r\n"
              u"  [/Sub]\r\n"
              u"  name=\"Late\",type=\"REG_SZ\",value=\"after the subkey\"\r\n"
              u"[/HKEY_CURRENT_USER\\Old\\Path]\r\n"
              u"\r\n");
    MyReg reg;
    // Read into another path: the outermost closing line names the old path and still closes the key.
    ASSERT_EQ(reg.LoadKeyFromFile(File(u"hand").c_str(), HKEY_CURRENT_USER, u"New\\Path"), 0u);
    Bytes bin(20);
    for (int i = 0; i < 20; ++i)
        bin[i] = static_cast<BYTE>(i);
    // The empty type becomes REG_SZ, and "Late" joins the outer key after its subkey closed. The
    // QWORD text 0x0102030405060708 is stored low byte first, as 08 down to 01.
    const std::vector<Key> expected = {
        {u"",
         {{u"Quote", REG_SZ, Sz(u"say \"hi\"")},
          {u"Bin", REG_BINARY, bin},
          {u"D", REG_DWORD, {0xFF, 0xFF, 0xFF, 0xFF}},
          {u"Q", REG_QWORD, {8, 7, 6, 5, 4, 3, 2, 1}},
          {u"Unnamed type", REG_SZ, Sz(u"text")},
          {u"Multi", REG_MULTI_SZ, Units(std::u16string(u"a\0b\0\0", 5))},
          {u"Late", REG_SZ, Sz(u"after the subkey")}}},
        {u"\\Sub", {{u"Inner", REG_SZ, Sz(u"in")}}},
    };
    EXPECT_EQ(Dump(HKEY_CURRENT_USER, u"New\\Path"), expected);
    // Read where it came from.
    ASSERT_EQ(reg.LoadKeyFromFile(File(u"hand").c_str()), 0u);
    EXPECT_EQ(Dump(HKEY_CURRENT_USER, u"Old\\Path"), expected);
}

// A whole root is saved by passing an empty path.
TEST_F(RegExportTest, AWholeRootIsSavedAndLoadedUnderAKey) {
    Set(HKEY_CURRENT_CONFIG, u"", u"top", REG_SZ, Sz(u"at the root"));
    Set(HKEY_CURRENT_CONFIG, u"System\\Setup", u"v", REG_DWORD, {5, 0, 0, 0});
    Set(HKEY_CURRENT_CONFIG, u"Software", u"w", REG_BINARY, Sequence(3));
    MyReg reg;
    ASSERT_TRUE(reg.SaveKeyToFile(HKEY_CURRENT_CONFIG, u"", File(u"root").c_str()));
    // The top line ends in a backslash: the byte-order mark plus "[HKEY_CURRENT_CONFIG\\]" is 1 +
    // 22 = 23 characters.
    EXPECT_EQ(ReadText("root").substr(0, 23), std::u16string(u"\xFEFF[HKEY_CURRENT_CONFIG\\]"));
    ASSERT_EQ(reg.LoadKeyFromFile(File(u"root").c_str(), HKEY_LOCAL_MACHINE, u"Config Copy"), 0u);
    EXPECT_EQ(Dump(HKEY_LOCAL_MACHINE, u"Config Copy"), Dump(HKEY_CURRENT_CONFIG, u""));
    // Read into the root of another hive: inner keys go right below it.
    ASSERT_EQ(reg.LoadKeyFromFile(File(u"root").c_str(), HKEY_USERS, nullptr), 0u);
    EXPECT_EQ(Dump(HKEY_USERS, u""), Dump(HKEY_CURRENT_CONFIG, u""));
}

// The Identities subtree as the mail clients leave it: every identity is a key named by its GUID in braces (38
// characters) holding the values the clients write there (a binary password blob, text written with stray bytes
// after its end or without its terminating zero, empty binaries), with the clients' keys below it; and beside them
// names at the registry's limits, key names of 255 characters and value names of 16383. Saved, measured and read
// back under another key, every key and value comes back.
TEST_F(RegExportTest, GuidNamedIdentitiesAndNamesAtTheRegistrysLimitsComeBack) {
    const std::u16string ids[] = {u"{5E2A9C61-0D3B-4F7A-9E18-7C4B2D6A1F03}", u"{00000000-0000-0000-0000-000000000000}",
                                  u"{F0E1D2C3-B4A5-9687-7869-5A4B3C2D1E0F}"};
    const std::u16string names[] = {u"Main Identity", u"Ann", u"Bob (work)"};
    Set(HKEY_CURRENT_USER, u"Identities", u"Default User ID", REG_SZ, Sz(ids[0]));
    Set(HKEY_CURRENT_USER, u"Identities", u"Last User ID", REG_SZ, Sz(ids[2]));
    Set(HKEY_CURRENT_USER, u"Identities", u"Last Username", REG_SZ, Sz(names[2]));
    Set(HKEY_CURRENT_USER, u"Identities", u"Identity Ordinal", REG_DWORD, {3, 0, 0, 0});
    Set(HKEY_CURRENT_USER, u"Identities", u"Migrated7", REG_DWORD, {1, 0, 0, 0});
    Set(HKEY_CURRENT_USER, u"Identities", u"Start As", REG_SZ, Sz(ids[0]));
    // Each identity gets the same set of values and nested keys, with its own GUID-named key and
    // per-index data. The second identity's password blob is empty.
    for (size_t i = 0; i < std::size(ids); ++i) {
        const std::u16string key = u"Identities\\" + ids[i];
        const std::u16string oe = key + u"\\Software\\Microsoft\\Outlook Express\\5.0";
        const std::u16string accounts = key + u"\\Software\\Microsoft\\Internet Account Manager";
        Set(HKEY_CURRENT_USER, key, u"Username", REG_SZ, Sz(names[i]));
        Set(HKEY_CURRENT_USER, key, u"User ID", REG_SZ, Sz(ids[i]));
        Set(HKEY_CURRENT_USER, key, u"Identity Ordinal", REG_DWORD, {static_cast<BYTE>(i + 1), 0, 0, 0});
        Set(HKEY_CURRENT_USER, key, u"Use Password", REG_DWORD, {0, 0, 0, 0});
        Set(HKEY_CURRENT_USER, key, u"Password", REG_BINARY, i == 1 ? Bytes{} : Sequence(40));
        Set(HKEY_CURRENT_USER, oe, u"Store Root", REG_EXPAND_SZ,
            Sz(u"%UserProfile%\\Local Settings\\Application Data\\Identities\\" + ids[i] +
               u"\\Microsoft\\Outlook Express"));
        // Text stored with stray bytes after its end, and without its terminating zero.
        Set(HKEY_CURRENT_USER, oe, u"Last Stationery Path", REG_SZ, Units(std::u16string(u"C:\\Stationery\0junk", 19)));
        Set(HKEY_CURRENT_USER, oe, u"Signature Flags", REG_SZ, Units(u"0x00000003"));
        Set(HKEY_CURRENT_USER, oe + u"\\Mail", u"Accounts Checked", REG_DWORD, {1, 0, 0, 0});
        Set(HKEY_CURRENT_USER, oe + u"\\Mail", u"Frame Pos", REG_BINARY, Sequence(44));
        Set(HKEY_CURRENT_USER, oe + u"\\Rules\\Mail\\000", u"Criteria", REG_BINARY, Sequence(300));
        Set(HKEY_CURRENT_USER, oe + u"\\Rules\\Mail\\000", u"Order", REG_SZ, Sz(u"000 001"));
        Set(HKEY_CURRENT_USER, oe + u"\\signatures\\00000000", u"text", REG_SZ, Sz(names[i] + u"\r\n-- \r\nsent"));
        Set(HKEY_CURRENT_USER, oe + u"\\Block Senders\\Mail\\Criteria\\0", u"Value", REG_SZ, Sz(u"spam@example.com"));
        Set(HKEY_CURRENT_USER, accounts, u"Default Mail Account", REG_SZ, Sz(u"00000001"));
        Set(HKEY_CURRENT_USER, accounts + u"\\Accounts\\00000001", u"POP3 Password2", REG_BINARY, Sequence(67));
        Set(HKEY_CURRENT_USER, accounts + u"\\Accounts\\00000001", u"Connection Type", REG_DWORD, {3, 0, 0, 0});
    }
    const std::u16string longKey(255, u'k');
    // 11 characters times 1489 is 16379, and "end!" brings it to 16383, the registry's value-name
    // limit.
    const std::u16string longName = Repeat(u"value name ", 1489) + u"end!"; // 16383 characters
    ASSERT_EQ(longName.size(), 16383u);
    Set(HKEY_CURRENT_USER, u"Identities\\" + longKey, longName, REG_SZ, Sz(u"at the limits"));
    Set(HKEY_CURRENT_USER, u"Identities\\" + longKey + u"\\" + std::u16string(255, u'K'), longName, REG_BINARY,
        Sequence(5));
    Set(HKEY_CURRENT_USER, u"Identities\\" + ids[0], std::u16string(16383, u'n'), REG_DWORD, {7, 0, 0, 0});

    MyReg reg;
    ULONGLONG size = 0;
    ASSERT_TRUE(reg.CalKeyByName(HKEY_CURRENT_USER, u"Identities", size)) << GetLastError();
    ASSERT_TRUE(reg.SaveKeyToFile(HKEY_CURRENT_USER, u"Identities", File(u"Identities").c_str())) << GetLastError();
    // A loose lower bound: the measure must be at least half the saved text's length in
    // characters.
    EXPECT_GT(size, ReadText("Identities").size() / 2);
    ASSERT_EQ(reg.LoadKeyFromFile(File(u"Identities").c_str(), HKEY_CURRENT_USER, u"Restored\\Identities"), 0u);
    EXPECT_EQ(Dump(HKEY_CURRENT_USER, u"Restored\\Identities"), Dump(HKEY_CURRENT_USER, u"Identities"));
    // Read back into its own place after the subtree went.
    const std::vector<Key> before = Dump(HKEY_CURRENT_USER, u"Identities");
    // Deleting in reverse of the dump's parent-first order removes children before parents, as
    // RegDeleteKeyW needs a key without subkeys.
    for (auto key = before.rbegin(); key != before.rend(); ++key)
        ASSERT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, (u"Identities" + key->path).c_str()), ERROR_SUCCESS);
    ASSERT_EQ(reg.LoadKeyFromFile(File(u"Identities").c_str()), 0u);
    EXPECT_EQ(Dump(HKEY_CURRENT_USER, u"Identities"), before);
}

// A value name over 16383 characters and a key name over 255 are refused by the registry. The load
// goes on with the rest and reports ERROR_INVALID_PARAMETER at the end.
TEST_F(RegExportTest, LoadReportsKeysAndValuesTheRegistryRefusesAndWritesTheRest) {
    const std::u16string longKey = Repeat(u"k", 300);
    const std::u16string longValue = Repeat(u"v", 17000);
    std::u16string text = u"[HKEY_CURRENT_USER\\X]\r\n"
                          u"  name=\"before\",type=\"REG_SZ\",value=\"1\"\r\n"
                          u"  name=\"";
    // A value name longer than the registry takes, on continued lines.
    for (size_t i = 0; i < longValue.size(); i += 1000)
        text += longValue.substr(i, 1000) + u"\\\r\n";
    text += u"\",type=\"REG_SZ\",value=\"2\"\r\n"
            u"  [" +
            longKey +
            u"]\r\n"
            u"    name=\"lost\",type=\"REG_SZ\",value=\"3\"\r\n"
            u"  [/" +
            longKey +
            u"]\r\n"
            u"  [Fine]\r\n"
            u"    name=\"after\",type=\"REG_SZ\",value=\"4\"\r\n"
            u"  [/Fine]\r\n"
            u"[/HKEY_CURRENT_USER\\X]\r\n";
    WriteText("refused", text);
    MyReg reg;
    EXPECT_EQ(reg.LoadKeyFromFile(File(u"refused").c_str(), HKEY_CURRENT_USER, u"Dst"), ERROR_INVALID_PARAMETER);
    const std::vector<Key> expected = {
        {u"", {{u"before", REG_SZ, Sz(u"1")}}},
        {u"\\Fine", {{u"after", REG_SZ, Sz(u"4")}}},
    };
    // The too-long key and its value "lost" are missing, and so is the too-long value name.
    // "before" and the later Fine key still arrive.
    EXPECT_EQ(Dump(HKEY_CURRENT_USER, u"Dst"), expected);
}

// ReadString moves one node at a time and sets the node type, root, path and value fields. Passing
// null for both arguments is enough here.
TEST_F(RegExportTest, ReaderGivesNodesInOrder) {
    WriteText("nodes", u"[HKEY_LOCAL_MACHINE\\A]\r\n"
                       u"  name=\"v\",type=\"REG_SZ\",value=\"1\"\r\n"
                       u"  [B]\r\n"
                       u"  [/B]\r\n"
                       u"[/HKEY_LOCAL_MACHINE\\A]\r\n");
    CRegReader reader;
    reader.SetFileName(File(u"nodes").c_str());
    ASSERT_TRUE(reader.ReadString(nullptr, nullptr));
    EXPECT_EQ(reader.GetNodeType(), CRegReader::NODE_KEY_OPEN);
    EXPECT_EQ(reader.GetRootKey(), HKEY_LOCAL_MACHINE);
    EXPECT_EQ(reader.GetKeyPath(), CString(u"A"));
    ASSERT_TRUE(reader.ReadString(nullptr, nullptr));
    EXPECT_EQ(reader.GetNodeType(), CRegReader::NODE_VALUE);
    EXPECT_EQ(reader.GetValueName(), CString(u"v"));
    EXPECT_EQ(reader.GetTypeName(), CString(u"REG_SZ"));
    EXPECT_EQ(reader.TakeValueText(), CString(u"1"));
    ASSERT_TRUE(reader.ReadString(nullptr, nullptr));
    // Opening B extends the key path and raises the depth to 2.
    EXPECT_EQ(reader.GetKeyPath(), CString(u"A\\B"));
    EXPECT_EQ(reader.GetDepth(), 2);
    ASSERT_TRUE(reader.ReadString(nullptr, nullptr));
    EXPECT_EQ(reader.GetNodeType(), CRegReader::NODE_KEY_CLOSE);
    // After a closing node the caller pops the key path itself. Here that takes A\B back to A.
    reader.PopKeyPath();
    EXPECT_EQ(reader.GetKeyPath(), CString(u"A"));
    ASSERT_TRUE(reader.ReadString(nullptr, nullptr));
    EXPECT_EQ(reader.GetNodeType(), CRegReader::NODE_KEY_CLOSE);
    // false together with GetError() == 0 means the text ended cleanly after the outermost close.
    EXPECT_FALSE(reader.ReadString(nullptr, nullptr));
    EXPECT_EQ(reader.GetError(), 0u);
    reader.Close();
}

TEST_F(RegExportTest, LoadReportsTextThatStopsEarlyOrCannotBeRead) {
    Set(HKEY_CURRENT_USER, u"Src", u"a", REG_SZ, Sz(u"first"));
    Set(HKEY_CURRENT_USER, u"Src\\Sub", u"b", REG_BINARY, Sequence(40));
    MyReg reg;
    ASSERT_TRUE(reg.SaveKeyToFile(HKEY_CURRENT_USER, u"Src", File(u"whole").c_str()));
    // The byte-order mark is dropped because WriteText adds it again.
    const std::u16string whole = ReadText("whole").substr(1);
    const size_t lastLine = whole.rfind(u"[/");
    // Just past the first continued line, which is the 40-byte binary's first row.
    const size_t continuation = whole.find(u"\\\r\n") + 3;
    struct Case {
        const char* what;
        std::u16string text;
    };
    // Each case is either cut short, has a stray or mismatched line, has broken syntax, or has
    // more than one top subtree; each must load with ERROR_INVALID_DATA.
    const Case cases[] = {
        {"cut in the middle of a line", whole.substr(0, whole.size() - 5)},
        {"cut at a line end before the last key closes", whole.substr(0, lastLine)},
        {"cut after a continued line", whole.substr(0, continuation)},
        {"no key at all", u""},
        {"a line that is no node", whole.substr(0, lastLine) + u"garbage\r\n" + whole.substr(lastLine)},
        {"a closing line of another key", whole.substr(0, lastLine) + u"  [/Nope]\r\n" + whole.substr(lastLine)},
        {"a value without its closing quote", u"[HKEY_CURRENT_USER\\X]\r\n  name=\"a\",type=\"REG_SZ\",value=\"b\r\n"
                                              u"[/HKEY_CURRENT_USER\\X]\r\n"},
        {"a line longer than the reader takes", u"[HKEY_CURRENT_USER\\X]\r\n  name=\"a\",type=\"REG_SZ\",value=\"" +
                                                    Repeat(u"y", 2100) + u"\"\r\n[/HKEY_CURRENT_USER\\X]\r\n"},
        {"an unknown root", u"[HKEY_NOWHERE\\X]\r\n[/HKEY_NOWHERE\\X]\r\n"},
        {"a broken escape", u"[HKEY_CURRENT_USER\\X]\r\n  [a\\00]\r\n  [/a\\00]\r\n[/HKEY_CURRENT_USER\\X]\r\n"},
        {"broken exact data", u"[HKEY_CURRENT_USER\\X]\r\n  name=\"a\",type=\"hex(3)\",value=\"0g \"\r\n"
                              u"[/HKEY_CURRENT_USER\\X]\r\n"},
        {"a second subtree", whole + whole},
        {"a value before any key", u"name=\"a\",type=\"REG_SZ\",value=\"b\"\r\n" + whole},
    };
    for (const Case& c : cases) {
        WriteText("broken", c.text);
        EXPECT_EQ(reg.LoadKeyFromFile(File(u"broken").c_str(), HKEY_CURRENT_USER, u"Dst"), ERROR_INVALID_DATA)
            << c.what;
    }
    // A byte short of the last character.
    const std::string bytes = m_drive.Read("whole");
    m_drive.Write("broken", bytes.substr(0, bytes.size() - 1));
    EXPECT_EQ(reg.LoadKeyFromFile(File(u"broken").c_str(), HKEY_CURRENT_USER, u"Dst"), ERROR_INVALID_DATA);
    // No file.
    EXPECT_EQ(reg.LoadKeyFromFile(File(u"missing").c_str(), HKEY_CURRENT_USER, u"Dst"), ERROR_FILE_NOT_FOUND);
    // The whole text still loads with the same object afterwards.
    ASSERT_EQ(reg.LoadKeyFromFile(File(u"whole").c_str(), HKEY_CURRENT_USER, u"Good"), 0u);
    EXPECT_EQ(Dump(HKEY_CURRENT_USER, u"Good"), Dump(HKEY_CURRENT_USER, u"Src"));
}

// The save and the measure return false and set the last error. After a failed save, the old file
// stays and no other file is left.
TEST_F(RegExportTest, SaveAndMeasureReportWhatTheyCannotDo) {
    Set(HKEY_CURRENT_USER, u"Src", u"a", REG_SZ, Sz(u"x"));
    Set(HKEY_CURRENT_USER, u"we]ird", u"a", REG_SZ, Sz(u"x"));
    m_drive.Write("target", "old contents");
    MyReg reg;

    // A folder that does not exist.
    EXPECT_FALSE(reg.SaveKeyToFile(HKEY_CURRENT_USER, u"Src", u"T:\\no such folder\\file"));
    EXPECT_NE(GetLastError(), 0u);
    // A key that does not exist: nothing is written.
    EXPECT_FALSE(reg.SaveKeyToFile(HKEY_CURRENT_USER, u"Missing", File(u"target").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // A root that the text cannot name.
    HKEY hKey = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Src", 0, KEY_READ, &hKey), ERROR_SUCCESS);
    // An opened subkey handle is not one of the predefined roots, so the top line cannot name it;
    // the result is ERROR_INVALID_PARAMETER.
    EXPECT_FALSE(reg.SaveKeyToFile(hKey, u"", File(u"target").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    ULONGLONG size = 5;
    EXPECT_FALSE(reg.CalKeyByName(hKey, u"", size));
    RegCloseKey(hKey);
    // A path that would break its line: the save fails part way and the old file stays.
    EXPECT_FALSE(reg.SaveKeyToFile(HKEY_CURRENT_USER, u"we]ird", File(u"target").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
    EXPECT_FALSE(reg.CalKeyByName(HKEY_CURRENT_USER, u"we]ird", size));
    EXPECT_FALSE(reg.CalKeyByName(HKEY_CURRENT_USER, u"Missing", size));
    // A failed measure leaves the caller's size as it was.
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(m_drive.Read("target"), "old contents");
    // Only the original file remains, so the failed saves leave nothing else behind.
    EXPECT_EQ(m_drive.Names(), std::vector<std::string>{"target"});

    // A save that succeeds replaces the old file.
    ASSERT_TRUE(reg.SaveKeyToFile(HKEY_CURRENT_USER, u"Src", File(u"target").c_str()));
    EXPECT_EQ(ReadText("target").substr(0, 24), std::u16string(u"\xFEFF[HKEY_CURRENT_USER\\Src]"));
    EXPECT_EQ(m_drive.Names(), std::vector<std::string>{"target"});
}

// Keys the user may read but not write are backed up too: the save and the measure open them for reading only.
// The hive's file without its write bits stands for such keys: the registry refuses to open them for writing.
TEST_F(RegExportTest, AKeyTheUserMayReadButNotWriteIsSavedAndMeasured) {
    Set(HKEY_LOCAL_MACHINE, u"Software\\Mail", u"Name", REG_SZ, Sz(u"abc"));
    Create(HKEY_LOCAL_MACHINE, u"Software\\Mail\\Accounts");
    platform::machine::SetFolder(m_machine.Folder()); // closes the hives, so that the next open reads the file
    const std::string hive = m_machine.Folder() + "/registry/HKEY_LOCAL_MACHINE.db";
    // 0400 leaves the hive file readable by its owner only.
    ASSERT_EQ(chmod(hive.c_str(), 0400), 0);
    HKEY hKey = nullptr;
    // Confirms the setup: opening with write access is now refused.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Mail", 0, KEY_ALL_ACCESS, &hKey), ERROR_ACCESS_DENIED);

    MyReg reg;
    ASSERT_TRUE(reg.SaveKeyToFile(HKEY_LOCAL_MACHINE, u"Software\\Mail", File(u"Mail").c_str())) << GetLastError();
    const std::u16string expected = u"\xFEFF"
                                    u"[HKEY_LOCAL_MACHINE\\Software\\Mail]\r\n"
                                    u"  name=\"Name\",type=\"REG_SZ\",value=\"abc\"\r\n"
                                    u"  [Accounts]\r\n"
                                    u"  [/Accounts]\r\n"
                                    u"[/HKEY_LOCAL_MACHINE\\Software\\Mail]\r\n";
    EXPECT_EQ(ReadText("Mail"), expected);
    ULONGLONG size = 0;
    ASSERT_TRUE(reg.CalKeyByName(HKEY_LOCAL_MACHINE, u"Software\\Mail", size)) << GetLastError();
    EXPECT_GT(size, 0u);
}

// RegWriter writes nothing to the target unless every call succeeded and Close was reached.
TEST_F(RegExportTest, WriterKeepsNothingUnlessAllWasWritten) {
    RegWriter writer;
    writer.SetFileName(File(u"partial").c_str());
    // A value cannot come before any key.
    EXPECT_FALSE(writer.WriteValue(u"a", u"REG_SZ", u"b", REG_SZ)); // no key yet
    ASSERT_TRUE(writer.WriteKey(u"HKEY_CURRENT_USER\\X", TRUE));
    ASSERT_TRUE(writer.WriteValue(u"a", u"REG_SZ", u"b", REG_SZ));
    // A line feed cannot appear in the plain REG_SZ form.
    EXPECT_FALSE(writer.WriteValue(u"a", u"REG_SZ", u"line\nfeed", REG_SZ));
    // "X" does not match the open key's name "HKEY_CURRENT_USER\\X".
    EXPECT_FALSE(writer.WriteKey(u"X", FALSE));
    // Close reports the earlier failures as ERROR_INVALID_DATA, and no file appears.
    EXPECT_FALSE(writer.Close());
    EXPECT_EQ(writer.GetError(), ERROR_INVALID_DATA);
    EXPECT_TRUE(m_drive.Names().empty());

    // Dropped before Close: nothing either.
    {
        // A writer destroyed without Close leaves no file either.
        RegWriter dropped;
        dropped.SetFileName(File(u"partial").c_str());
        ASSERT_TRUE(dropped.WriteKey(u"HKEY_CURRENT_USER\\X", TRUE));
    }
    EXPECT_TRUE(m_drive.Names().empty());
}

// Checks the static conversions that MyReg uses for single values.
TEST(RegExportConversionTest, TextFormsOfTheNamedTypes) {
    struct Case {
        DWORD type;
        Bytes data;
        const char16_t* text;
    };
    // A big-endian DWORD reads 00 00 01 02 as 0x102 = 258, and a DWORD of all ones also shows as
    // signed -1. Binary bytes each get a trailing blank. REG_SZ text stops at the first zero,
    // while REG_NONE and REG_LINK data is shown as text.
    const Case cases[] = {
        {REG_DWORD, {1, 0, 0, 0}, u"0x00000001 (1)"},
        {REG_DWORD, {0xFF, 0xFF, 0xFF, 0xFF}, u"0xffffffff (-1)"},
        {REG_DWORD_BIG_ENDIAN, {0, 0, 1, 2}, u"0x00000102 (258)"},
        {REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8}, u"0x0807060504030201"},
        {REG_BINARY, {0xAB, 0x01}, u"ab 01 "},
        {REG_RESOURCE_LIST, {0x10}, u"10 "},
        {REG_MULTI_SZ, Units(std::u16string(u"a\0b\0\0", 5)), u"a\rb\r\r"},
        {REG_SZ, Units(std::u16string(u"ab\0cd", 5)), u"ab"},
        {REG_NONE, Units(u"xyz"), u"xyz"},
        {REG_LINK, Units(u"link"), u"link"},
    };
    for (const Case& c : cases) {
        CString text;
        MyReg::ValueToText(c.type, c.data.data(), static_cast<DWORD>(c.data.size()), text);
        EXPECT_EQ(text, CString(c.text)) << c.type;
    }
    // Type names match regardless of case, and an empty name means REG_SZ. REG_DWORD_BIG_ENDIAN is
    // not a recognised name and falls back to REG_SZ; its only form is hex(5).
    EXPECT_EQ(MyReg::TypeFromName(u"reg_expand_sz"), REG_EXPAND_SZ);
    EXPECT_EQ(MyReg::TypeFromName(u""), REG_SZ);
    EXPECT_EQ(MyReg::TypeFromName(u"REG_DWORD_BIG_ENDIAN"), REG_SZ);
    EXPECT_EQ(MyReg::TypeFromName(u"hex(5)"), REG_DWORD_BIG_ENDIAN);
    // An empty name means the type has no plain form and is written as hex(n).
    EXPECT_EQ(MyReg::TypeName(REG_FULL_RESOURCE_DESCRIPTOR), CString(u""));
    // A non-hex character counts as 0, so 'F' and 'z' give 0xF0.
    EXPECT_EQ(MyReg::HexByte(u'F', u'z'), 0xF0);

    // A short DWORD text counts missing digits as 0; other characters count as 0 too.
    DWORD type = 0;
    Bytes data;
    // "12" fills the leading digits and the missing six count as 0: 0x12000000, stored low byte
    // first as 00 00 00 12.
    ASSERT_TRUE(MyReg::TextToValue(u"REG_DWORD", u"0x12", type, data));
    EXPECT_EQ(data, (Bytes{0, 0, 0, 0x12}));
    ASSERT_TRUE(MyReg::TextToValue(u"REG_BINARY", u"zz 1", type, data));
    EXPECT_EQ(data, (Bytes{0}));
    ASSERT_TRUE(MyReg::TextToValue(u"REG_DWORD", u"", type, data));
    EXPECT_EQ(data, (Bytes{0, 0, 0, 0}));
    // The exact form accepts no text that the plain REG_BINARY form would, such as "00" here.
    EXPECT_FALSE(MyReg::TextToValue(u"hex(3)", u"00", type, data));
    ASSERT_TRUE(MyReg::TextToValue(u"hex(0)", u"", type, data));
    EXPECT_EQ(type, REG_NONE);
    EXPECT_TRUE(data.empty());
}

} // namespace
