/*
 * Checks the registry functions against a fresh test machine folder in each test. Values must come
 * back with their type and raw bytes, sizes and errors must follow the Win32 rules, names must
 * match whatever their case, and enumeration must follow creation order. Each test first builds a
 * ScopedTestMachine, so every key it opens lives in hives of that folder. The Key wrapper and the
 * Query, ValueNames and KeyNames helpers read back what a test wrote. Later tests delete keys
 * while other handles stay open, reload the folder so hives are read from disk again, take a hive
 * file's write bits away, and run a child process that writes one key at the same time as the
 * parent.
 */
#include "platform/registry/registry.h"

#include "platform/base/errors.h"
#include "platform/base/machine.h"
#include "platform/base/strings.h"

#include "platform/testing/child_test.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<BYTE>;

// Returns the in-memory bytes of the UTF-16 code units, two per character, followed by a two-byte
// zero terminator unless withTerminator is false; for example u"C:" gives 2 * 2 + 2 = 6 bytes.
Bytes Utf16Bytes(std::u16string_view text, bool withTerminator = true) {
    Bytes bytes(reinterpret_cast<const BYTE*>(text.data()), reinterpret_cast<const BYTE*>(text.data() + text.size()));
    if (withTerminator)
        bytes.insert(bytes.end(), {0, 0});
    return bytes;
}

// An open key closed at the end of the scope.
class Key {
public:
    Key() = default;
    // A Key that was never filled stays null and is not closed, so a failed open leaves nothing to
    // clean up.
    ~Key() {
        if (m_key)
            RegCloseKey(m_key);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    // Returns the address of the held handle, so &key can go straight into the result parameter of
    // RegCreateKeyW or RegOpenKeyExW; a Key should be passed this way only while it holds no open
    // handle, because the handle it holds would be replaced without being closed.
    HKEY* operator&() { return &m_key; }
    // The implicit conversion lets a Key be passed wherever the registry functions take an HKEY.
    operator HKEY() const { return m_key; }

private:
    HKEY m_key = nullptr;
};

// Asks twice: first without a buffer to learn the size, then with a buffer of exactly that size,
// and the final resize keeps only the bytes the second call reports. Failures are recorded with
// EXPECT and do not abort the test, so a missing value leaves size at 0 and gives an empty vector.
Bytes Query(HKEY key, LPCWSTR name, DWORD* type = nullptr) {
    DWORD size = 0;
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, name, nullptr, type, nullptr, &size));
    Bytes data(size);
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, name, nullptr, type, data.data(), &size));
    data.resize(size);
    return data;
}

// Reads the whole file as raw bytes, so two snapshots of a hive's database can be compared byte
// for byte; a file that cannot be opened reads as empty.
std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Walks indexes from 0 until ERROR_NO_MORE_ITEMS. It resets size to the buffer's room before each
// call because the call replaces it with the name's length without the terminator, and that length
// is what each string is built from.
std::vector<std::u16string> ValueNames(HKEY key) {
    std::vector<std::u16string> names;
    for (DWORD index = 0;; ++index) {
        WCHAR name[256];
        DWORD size = 256;
        const LONG rc = RegEnumValueW(key, index, name, &size, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS)
            break;
        EXPECT_EQ(ERROR_SUCCESS, rc);
        names.emplace_back(name, size);
    }
    return names;
}

// Walks the subkeys the same way ValueNames walks the values, so the result lists the key's
// children in the order the registry enumerates them.
std::vector<std::u16string> KeyNames(HKEY key) {
    std::vector<std::u16string> names;
    for (DWORD index = 0;; ++index) {
        WCHAR name[256];
        DWORD size = 256;
        const LONG rc = RegEnumKeyExW(key, index, name, &size, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS)
            break;
        EXPECT_EQ(ERROR_SUCCESS, rc);
        names.emplace_back(name, size);
    }
    return names;
}

TEST(Registry, ValuesKeepTheirTypeAndRawBytes) {
    platform::machine::ScopedTestMachine machine;
    Key key;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Test", 0, nullptr, 0, KEY_ALL_ACCESS,
                                             nullptr, &key, nullptr));
    const DWORD one = 1;
    // The cases cover string types whose bytes are not terminated UTF-16 (the three-byte Odd among
    // them), an empty binary value, a type number outside the defined set, and the empty name that
    // stands for the default value.
    const struct {
        const char16_t* name;
        DWORD type;
        Bytes data;
    } cases[] = {
        // A string value holding the four bytes of an integer, as settings writers do.
        {u"RunMode", REG_SZ, Bytes(reinterpret_cast<const BYTE*>(&one), reinterpret_cast<const BYTE*>(&one) + 4)},
        {u"Odd", REG_SZ, Bytes{'a', 0, 'b'}},
        {u"Text", REG_SZ, Utf16Bytes(u"C:")},
        {u"Expand", REG_EXPAND_SZ, Utf16Bytes(u"%TEMP%\\x")},
        {u"Blob", REG_BINARY, Bytes{0, 1, 2, 0xFF, 0, 0}},
        {u"Empty", REG_BINARY, Bytes{}},
        {u"Number", REG_DWORD, Bytes{0x78, 0x56, 0x34, 0x12}},
        {u"Big", REG_DWORD_BIG_ENDIAN, Bytes{0x12, 0x34, 0x56, 0x78}},
        {u"Multi", REG_MULTI_SZ, Bytes{'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}},
        {u"Wide", REG_QWORD, Bytes{1, 2, 3, 4, 5, 6, 7, 8}},
        {u"Strange", 0x12345u, Bytes{9}},
        {u"", REG_SZ, Utf16Bytes(u"default")},
    };
    // Every value is written before any is read back, so a write that disturbed another value of
    // the same key would show up.
    for (const auto& c : cases) {
        SCOPED_TRACE(platform::Utf16ToUtf8(c.name));
        ASSERT_EQ(ERROR_SUCCESS,
                  RegSetValueExW(key, c.name, 0, c.type, c.data.data(), static_cast<DWORD>(c.data.size())));
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(platform::Utf16ToUtf8(c.name));
        // The type starts at a value that no case uses, so a query that left the type untouched
        // fails the comparison.
        DWORD type = 0xDEAD;
        EXPECT_EQ(c.data, Query(key, c.name, &type));
        EXPECT_EQ(c.type, type);
    }
    // A null name is the default value too.
    EXPECT_EQ(Utf16Bytes(u"default"), Query(key, nullptr));
}

TEST(Registry, QueryReportsSizesAndMissingValues) {
    platform::machine::ScopedTestMachine machine;
    Key key;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyW(HKEY_CURRENT_USER, u"Software\\Test", &key));
    // Six characters plus the terminator make 14 bytes, too many for the 4-byte buffer below.
    const Bytes data = Utf16Bytes(u"abcdef");
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, u"Name", 0, REG_SZ, data.data(), static_cast<DWORD>(data.size())));

    BYTE small[4] = {0x55, 0x55, 0x55, 0x55};
    DWORD size = sizeof small;
    DWORD type = 0;
    // The call fails with ERROR_MORE_DATA but still fills in the type and replaces size with the
    // 14 bytes needed.
    EXPECT_EQ(ERROR_MORE_DATA, RegQueryValueExW(key, u"Name", nullptr, &type, small, &size));
    EXPECT_EQ(data.size(), size);
    EXPECT_EQ(REG_SZ, type);

    size = 0;
    // A null data pointer together with a size pointer is a size query, and it succeeds.
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, u"Name", nullptr, nullptr, nullptr, &size));
    EXPECT_EQ(data.size(), size);
    // With neither a data buffer nor a size pointer, the call only checks that the value exists.
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, u"Name", nullptr, &type, nullptr, nullptr));

    size = 100;
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExW(key, u"Missing", nullptr, nullptr, small, &size));
    // No default value was set.
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExW(key, u"", nullptr, nullptr, small, &size));
    // A data buffer passed without its size is refused, because its room cannot be known.
    EXPECT_EQ(ERROR_INVALID_PARAMETER, RegQueryValueExW(key, u"Name", nullptr, nullptr, small, nullptr));

    // Deleting under the all-caps spelling removes the value created as "Name", so the second
    // delete finds nothing.
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteValueW(key, u"NAME"));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteValueW(key, u"Name"));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExW(key, u"Name", nullptr, nullptr, nullptr, &size));
}

TEST(Registry, NamesIgnoreCaseAndKeepTheirSpelling) {
    platform::machine::ScopedTestMachine machine;
    Key first;
    DWORD disposition = 0;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\MixedCase\\Sub", 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, &first, &disposition));
    EXPECT_EQ(REG_CREATED_NEW_KEY, disposition);
    Key second;
    // The same path in another case and with a trailing backslash resolves to the key just
    // created, so the disposition reports an existing key.
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, u"SOFTWARE\\mixedcase\\SUB\\", 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, &second, &disposition));
    EXPECT_EQ(REG_OPENED_EXISTING_KEY, disposition);

    const DWORD value = 7;
    ASSERT_EQ(ERROR_SUCCESS,
              RegSetValueExW(first, u"DestSerialNo", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4));
    // Setting the value through the other handle under another spelling overwrites the same value,
    // and enumeration still shows the spelling it was first created with.
    ASSERT_EQ(ERROR_SUCCESS,
              RegSetValueExW(second, u"DESTSERIALNO", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4));
    EXPECT_EQ(std::vector<std::u16string>{u"DestSerialNo"}, ValueNames(second));

    Key software;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, u"software", 0, KEY_READ, &software));
    // Software was created on the way to Software\MixedCase\Sub; opening it in lower case still
    // enumerates the child under the case of that first path.
    EXPECT_EQ(std::vector<std::u16string>{u"MixedCase"}, KeyNames(software));
}

TEST(Registry, EnumerationFollowsCreationOrder) {
    platform::machine::ScopedTestMachine machine;
    Key key;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Order", &key));
    // Each name becomes both a subkey and a value, in the order zeta, Alpha, mid, which is not
    // alphabetical, so an enumeration that sorted would fail.
    for (const char16_t* name : {u"zeta", u"Alpha", u"mid"}) {
        Key sub;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyW(key, name, &sub));
        const BYTE byte = 1;
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, name, 0, REG_BINARY, &byte, 1));
    }
    // Setting a value again keeps its place; a deleted and re-created one moves to the end.
    const BYTE two[2] = {2, 2};
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, u"ZETA", 0, REG_BINARY, two, 2));
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteValueW(key, u"Alpha"));
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, u"Alpha", 0, REG_BINARY, two, 2));

    // The value changes leave the subkeys alone, so they keep the original order while the values
    // now list Alpha last.
    EXPECT_EQ((std::vector<std::u16string>{u"zeta", u"Alpha", u"mid"}), KeyNames(key));
    EXPECT_EQ((std::vector<std::u16string>{u"zeta", u"mid", u"Alpha"}), ValueNames(key));

    // Too small a name buffer: ERROR_MORE_DATA and the sizes stay as they were.
    WCHAR name[8];
    // Room for 4 characters cannot hold "zeta" plus its terminator, which needs 5.
    DWORD nameSize = 4;
    EXPECT_EQ(ERROR_MORE_DATA, RegEnumKeyExW(key, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(4u, nameSize);
    nameSize = 5;
    FILETIME written{};
    // With room for 5 the name fits and nameSize comes back as 4, the length without the
    // terminator; the last write time is filled in, so its high part is nonzero.
    EXPECT_EQ(ERROR_SUCCESS, RegEnumKeyExW(key, 0, name, &nameSize, nullptr, nullptr, nullptr, &written));
    EXPECT_EQ(4u, nameSize);
    EXPECT_NE(0u, written.dwHighDateTime);

    // Too small a data buffer: the name comes back with the size the data needs.
    BYTE data[1];
    // zeta now holds the two bytes written above, so one byte of room gives ERROR_MORE_DATA with
    // dataSize 2, while the type and the name still come back.
    DWORD dataSize = 1;
    DWORD type = 0;
    nameSize = 5;
    WCHAR valueName[5];
    EXPECT_EQ(ERROR_MORE_DATA, RegEnumValueW(key, 0, valueName, &nameSize, nullptr, &type, data, &dataSize));
    EXPECT_EQ(2u, dataSize);
    EXPECT_EQ(REG_BINARY, type);
    EXPECT_EQ(std::u16string(u"zeta"), std::u16string(valueName, nameSize));

    nameSize = 4;
    // Index 3 is one past the three values and the three subkeys, so both enumerations report the
    // end.
    EXPECT_EQ(ERROR_NO_MORE_ITEMS, RegEnumValueW(key, 3, name, &nameSize, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(ERROR_NO_MORE_ITEMS, RegEnumKeyExW(key, 3, name, &nameSize, nullptr, nullptr, nullptr, nullptr));

    DWORD subKeys = 0, maxSubKey = 0, values = 0, maxValueName = 0, maxValue = 0;
    // The longest names are "Alpha" at 5 characters, both as a subkey and as a value, and the
    // longest data is the 2 bytes now held by zeta and Alpha.
    ASSERT_EQ(ERROR_SUCCESS, RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subKeys, &maxSubKey, nullptr, &values,
                                              &maxValueName, &maxValue, nullptr, nullptr));
    EXPECT_EQ(3u, subKeys);
    EXPECT_EQ(5u, maxSubKey);
    EXPECT_EQ(3u, values);
    EXPECT_EQ(5u, maxValueName);
    EXPECT_EQ(2u, maxValue);
}

TEST(Registry, DeleteKeyRefusesSubkeysAndInvalidatesHandles) {
    platform::machine::ScopedTestMachine machine;
    Key child;
    // One call creates DriveIcons, F and DefaultLabel; letter below is a second handle on the
    // middle key F.
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyW(HKEY_LOCAL_MACHINE, u"DriveIcons\\F\\DefaultLabel", &child));
    Key letter;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"DriveIcons\\F", 0, KEY_READ, &letter));
    const BYTE byte = 1;
    // A null value name writes the default value of DefaultLabel.
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(child, nullptr, 0, REG_SZ, &byte, 1));

    // F still has DefaultLabel below it, so deleting F is refused.
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"DriveIcons\\F"));
    // The child is named relative to another handle and in another case; it has no subkeys, so it
    // is deleted.
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyW(letter, u"defaultlabel"));
    // The handle opened before the delete now reports ERROR_KEY_DELETED for writes and queries,
    // not ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(ERROR_KEY_DELETED, RegSetValueExW(child, nullptr, 0, REG_SZ, &byte, 1));
    EXPECT_EQ(ERROR_KEY_DELETED, RegQueryInfoKeyW(child, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                  nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteKeyW(letter, u"DefaultLabel"));
    // With its child gone, F can be deleted through the root, and the delete also turns letter
    // into a handle of a deleted key.
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"DriveIcons\\F"));
    WCHAR name[16];
    DWORD nameSize = 16;
    EXPECT_EQ(ERROR_KEY_DELETED, RegEnumKeyExW(letter, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr));
    Key gone;
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"DriveIcons\\F", 0, KEY_READ, &gone));
    // A root cannot be deleted.
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyW(HKEY_CURRENT_USER, u""));
}

TEST(Registry, HandlesAndAccessAreChecked) {
    platform::machine::ScopedTestMachine machine;
    Key reader;
    // Opening a missing key does not create it.
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Missing", 0, KEY_READ, &reader));
    {
        Key created;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyW(HKEY_CURRENT_USER, u"Software\\Present", &created));
    }
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Present", 0, KEY_READ, &reader));
    const BYTE byte = 1;
    // KEY_READ lacks KEY_SET_VALUE, so writing or deleting a value is refused; the delete reports
    // ERROR_ACCESS_DENIED even though no value v exists yet.
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegSetValueExW(reader, u"v", 0, REG_BINARY, &byte, 1));
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteValueW(reader, u"v"));
    // Opening an existing subkey through a read-only handle works; creating a new one does not.
    Key existing;
    EXPECT_EQ(ERROR_SUCCESS,
              RegCreateKeyExW(HKEY_CURRENT_USER, u"Software", 0, nullptr, 0, KEY_READ, nullptr, &existing, nullptr));
    Key sub;
    EXPECT_EQ(ERROR_ACCESS_DENIED,
              RegCreateKeyExW(reader, u"New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr));
    Key writer;
    // KEY_SET_VALUE alone lets this handle write a value but not read one, so the query after the
    // write is refused.
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Present", 0, KEY_SET_VALUE, &writer));
    EXPECT_EQ(ERROR_SUCCESS, RegSetValueExW(writer, u"v", 0, REG_BINARY, &byte, 1));
    DWORD size = 0;
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegQueryValueExW(writer, u"v", nullptr, nullptr, nullptr, &size));

    Key bad;
    // A leading backslash and an empty component between two backslashes are bad paths, while a
    // component of 256 characters is refused as an invalid parameter.
    EXPECT_EQ(ERROR_BAD_PATHNAME, RegCreateKeyW(HKEY_CURRENT_USER, u"\\Software", &bad));
    EXPECT_EQ(ERROR_BAD_PATHNAME, RegCreateKeyW(HKEY_CURRENT_USER, u"Software\\\\x", &bad));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, RegCreateKeyW(HKEY_CURRENT_USER, std::u16string(256, u'k').c_str(), &bad));
    // An arbitrary number that no open returned is not a handle.
    EXPECT_EQ(ERROR_INVALID_HANDLE, RegCloseKey(reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x1234))));
    EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(HKEY_CURRENT_USER));
    // A null data pointer with a nonzero size gives ERROR_NOACCESS instead of writing nothing.
    EXPECT_EQ(ERROR_NOACCESS, RegSetValueExW(writer, u"v", 0, REG_BINARY, nullptr, 4));
}

TEST(Registry, SettingsSurviveReopeningTheStore) {
    platform::machine::ScopedTestMachine machine;
    {
        Key key;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyW(HKEY_CURRENT_USER, u"Software\\Persist", &key));
        const DWORD value = 42;
        ASSERT_EQ(ERROR_SUCCESS,
                  RegSetValueExW(key, u"Answer", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4));
    }
    // Pointing the process at the same folder again drops every open hive, so the next call reads the file anew.
    platform::machine::SetFolder(machine.Folder());
    Key key;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Persist", 0, KEY_READ, &key));
    DWORD type = 0;
    // The four bytes read back from the reloaded hive are the ones written, with 42 in the first
    // byte.
    EXPECT_EQ((Bytes{42, 0, 0, 0}), Query(key, u"Answer", &type));
    EXPECT_EQ(REG_DWORD, type);
    // The other roots are separate hives.
    Key other;
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Persist", 0, KEY_READ, &other));
}

// A hive its user cannot write stands for keys whose access list grants only reading: they open for reading (and
// with MAXIMUM_ALLOWED, as RegCreateKeyW asks), never for writing, and nothing in the file changes.
TEST(Registry, AHiveTheUserCannotWriteIsReadButNeverWritten) {
    platform::machine::ScopedTestMachine machine;
    {
        Key key;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyW(HKEY_CURRENT_USER, u"Software\\Locked\\Inner", &key));
        const DWORD value = 5;
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, u"Five", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4));
    }
    // Each hive is a database file named after its root, inside the registry folder of the machine
    // folder.
    const std::string file = machine.Folder() + "/registry/HKEY_CURRENT_USER.db";
    // The hive is closed (so that everything is in the database file) before its write bits go.
    platform::machine::SetFolder(machine.Folder());
    // Mode 0400 leaves only the owner's read bit, so this user can read the hive but not write it.
    ASSERT_EQ(chmod(file.c_str(), 0400), 0);
    // A snapshot of the file's bytes, to show at the end that none of the refused calls changed
    // it.
    const std::string before = ReadBytes(file);

    const BYTE byte = 1;
    // Each of these masks asks for some write right, GENERIC_WRITE among them, and each is refused
    // when the key is opened.
    for (REGSAM desired : {KEY_ALL_ACCESS, KEY_WRITE, KEY_SET_VALUE, KEY_CREATE_SUB_KEY, GENERIC_WRITE}) {
        Key key;
        EXPECT_EQ(ERROR_ACCESS_DENIED, RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Locked", 0, desired, &key))
            << std::hex << desired;
    }
    Key reader;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Locked\\Inner", 0, KEY_READ, &reader));
    EXPECT_EQ((Bytes{5, 0, 0, 0}), Query(reader, u"Five"));
    Key most;
    // RegCreateKeyW asks for MAXIMUM_ALLOWED, which grants only reading in this hive, so the key
    // opens and enumerates but refuses a value write.
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyW(HKEY_CURRENT_USER, u"Software\\Locked", &most));
    EXPECT_EQ(KeyNames(most), (std::vector<std::u16string>{u"Inner"}));
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegSetValueExW(most, u"v", 0, REG_BINARY, &byte, 1));
    Key created;
    // Creating a new subkey is refused even though its parent exists and opens.
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegCreateKeyW(HKEY_CURRENT_USER, u"Software\\Locked\\New", &created));
    // Writing straight through the root handle is refused as well, and so is deleting a key that
    // has no subkeys.
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegSetValueExW(HKEY_CURRENT_USER, u"v", 0, REG_BINARY, &byte, 1));
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyW(HKEY_CURRENT_USER, u"Software\\Locked\\Inner"));
    EXPECT_EQ(before, ReadBytes(file));
    // The other hives are written as ever.
    Key other;
    EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyW(HKEY_LOCAL_MACHINE, u"Software\\Open", &other));
    EXPECT_EQ(ERROR_SUCCESS, RegSetValueExW(other, u"v", 0, REG_BINARY, &byte, 1));
}

// The number of rounds each process writes; each round sets one value of its own and the shared
// one, so 2 * 100 own values plus the one shared value should remain.
constexpr int kWrites = 100;

// Sets values of one key, alternating one that the other process writes too and one of its own ("<who><n>").
void HammerSharedKey(const std::string& who) {
    Key key;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyW(HKEY_CURRENT_USER, u"Software\\Shared", &key));
    // In each round the process writes its own value first and then the shared one, both holding
    // the round number i.
    for (int i = 0; i < kWrites; ++i) {
        const DWORD value = static_cast<DWORD>(i);
        const std::u16string own = platform::Utf8ToUtf16(who + std::to_string(i));
        for (const std::u16string& name : {own, std::u16string(u"shared")})
            ASSERT_EQ(ERROR_SUCCESS,
                      RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4));
    }
}

// Runs only as the child of the next test.
TEST(RegistryChild, DISABLED_WritesValues) {
    // Without the variable the parent sets, the test fails at once instead of writing into
    // whatever machine folder is current.
    if (!std::getenv("REGISTRY_TEST_CHILD"))
        FAIL() << "runs only as the child of TwoProcessesWritingOneKeyLoseNothing";
    // Pairs with child.Release() in the parent, so both processes begin their writes at about the
    // same time.
    testsupport::WaitForParent();
    HammerSharedKey("child");
}

// Every write of two processes that set values of one key at the same time goes through, and none is lost. How
// long a writer may wait for the other is measured by bench/registry_bench, not here.
TEST(Registry, TwoProcessesWritingOneKeyLoseNothing) {
    platform::machine::ScopedTestMachine machine;
    Key key;
    // The key exists, and the parent holds it open, before the child is started.
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyW(HKEY_CURRENT_USER, u"Software\\Shared", &key));
    testsupport::ChildTest child("RegistryChild.DISABLED_WritesValues", {{"REGISTRY_TEST_CHILD", "1"}});
    child.Release();
    HammerSharedKey("parent");
    const int status = child.Wait();
    // The child must exit normally with status 0; a failed ASSERT in the child would make its
    // status nonzero.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    for (const char* who : {"parent", "child"}) {
        for (int i = 0; i < kWrites; ++i) {
            const std::u16string name = platform::Utf8ToUtf16(who + std::to_string(i));
            // Value i was written from a DWORD, so its first two bytes are the low and high bytes
            // of i; with 100 rounds the high byte is always 0.
            EXPECT_EQ(Query(key, name.c_str()), (Bytes{static_cast<BYTE>(i), static_cast<BYTE>(i >> 8), 0, 0}))
                << who << i;
        }
    }
    // Both processes end their loop with i = 99, so the shared value is 99 whichever of them wrote
    // last.
    EXPECT_EQ(Query(key, u"shared"), (Bytes{(kWrites - 1) & 0xFF, (kWrites - 1) >> 8, 0, 0}));
    // 200 own names plus the single shared one; a lost write or a doubled name would change this
    // count.
    EXPECT_EQ(ValueNames(key).size(), static_cast<size_t>(2 * kWrites + 1));
}

} // namespace
