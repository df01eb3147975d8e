// Item id lists, shell folders, special folders, file information and the system module.
#include "platform/shell/fileinfo.h"
#include "platform/shell/idlist.h"
#include "platform/shell/shell_test_support.h"
#include "platform/shell/shellfolder.h"
#include "platform/shell/specialfolders.h"

#include "platform/base/module.h"
#include "platform/base/strings.h"
#include "platform/base/ui_language.h"
#include "platform/commctrl/imagelist.h"
#include "platform/fs/files.h"
#include "platform/gdi/wingdi.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// Lets a List own an item id list returned by the shell calls under test and free it with ILFree
// when the List goes out of scope.
struct ListDeleter {
    void operator()(ITEMIDLIST* p) const { ILFree(p); }
};
using List = std::unique_ptr<ITEMIDLIST, ListDeleter>;

// Releases a COM interface when its Ptr goes out of scope; the null check lets a Ptr hold the
// empty result of a failed call without crashing.
template <typename T> struct Releaser {
    void operator()(T* p) const {
        if (p)
            p->Release();
    }
};
template <typename T> using Ptr = std::unique_ptr<T, Releaser<T>>;

// Each call hands out a new reference to the desktop folder, which the returned Ptr releases. A
// failure is only recorded by the EXPECT, so the Ptr may then be empty.
Ptr<IShellFolder> Desktop() {
    IShellFolder* desktop = nullptr;
    EXPECT_EQ(SHGetDesktopFolder(&desktop), S_OK);
    return Ptr<IShellFolder>(desktop);
}

// Parses a full path through the desktop folder. The path is copied first because ParseDisplayName
// takes a writable string. On failure the pidl stays null, so the returned List is empty and tests
// can check it with EXPECT_FALSE; the HRESULT is reported only when the caller asks for it.
List Parse(const std::u16string& path, HRESULT* result = nullptr) {
    PIDLIST_RELATIVE pidl = nullptr;
    std::u16string text = path;
    const HRESULT hr = Desktop()->ParseDisplayName(nullptr, nullptr, text.data(), nullptr, &pidl, nullptr);
    if (result)
        *result = hr;
    return List(pidl);
}

std::u16string PathOf(PCIDLIST_ABSOLUTE pidl) {
    WCHAR path[2048] = {};
    return SHGetPathFromIDListW(pidl, path) ? std::u16string(path) : std::u16string(u"<none>");
}

// StrRetToBufW copies the name into the local buffer and frees the string held by the STRRET. A
// GetDisplayNameOf failure gives "<error>" instead of an empty name.
std::u16string NameOf(IShellFolder* folder, PCUITEMID_CHILD child, SHGDNF flags) {
    STRRET ret{};
    if (folder->GetDisplayNameOf(child, flags, &ret) != S_OK)
        return u"<error>";
    WCHAR name[2048] = {};
    EXPECT_EQ(StrRetToBufW(&ret, child, name, 2048), S_OK);
    return name;
}

// Returns the in-folder names of all children that the flags select, sorted so that comparisons do
// not depend on the folder's own order. Each child is freed as soon as its name has been read.
std::vector<std::u16string> Names(IShellFolder* folder, SHCONTF flags) {
    IEnumIDList* raw = nullptr;
    EXPECT_EQ(folder->EnumObjects(nullptr, flags, &raw), S_OK);
    Ptr<IEnumIDList> e(raw);
    std::vector<std::u16string> names;
    PITEMID_CHILD child = nullptr;
    while (e && e->Next(1, &child, nullptr) == S_OK) {
        names.push_back(NameOf(folder, child, SHGDN_INFOLDER));
        ILFree(child);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Binds an absolute list from the desktop; a failed bind leaves the Ptr empty after the EXPECT
// records it.
Ptr<IShellFolder> Bind(PCIDLIST_ABSOLUTE pidl) {
    void* folder = nullptr;
    EXPECT_EQ(Desktop()->BindToObject(pidl, nullptr, IID_IShellFolder, &folder), S_OK);
    return Ptr<IShellFolder>(static_cast<IShellFolder*>(folder));
}

using ShellTest = shelltest::ShellTest;

TEST(IdListTest, PrimitivesOnEmptyOneAndTwoItemLists) {
    EXPECT_EQ(ILCombine(nullptr, nullptr), nullptr);
    EXPECT_EQ(ILGetSize(nullptr), 0u);
    List one(SHSimpleIDListFromPath(u"C:\\"));
    ASSERT_TRUE(one);
    // My Computer, then the drive.
    List copy(ILCombine(nullptr, one.get()));
    ASSERT_TRUE(copy);
    EXPECT_EQ(ILGetSize(copy.get()), ILGetSize(one.get()));
    EXPECT_TRUE(ILIsEqual(copy.get(), one.get()));

    // In a one-item list the last item is the list itself.
    List child(ILCloneFirst(ILFindLastID(one.get())));
    ASSERT_TRUE(child);
    EXPECT_EQ(ILFindLastID(child.get()), child.get());
    // Removing the only item leaves an empty list whose size is 2, the terminator alone. A second
    // removal has nothing to remove and returns false.
    List parent(ILClone(child.get()));
    EXPECT_TRUE(ILRemoveLastID(parent.get()));
    EXPECT_TRUE(ILIsEmpty(parent.get()));
    EXPECT_EQ(ILGetSize(parent.get()), 2u);
    EXPECT_FALSE(ILRemoveLastID(parent.get()));

    List deeper(SHSimpleIDListFromPath(u"C:\\A\\b.txt"));
    // With fImmediate FALSE any ancestor counts. With TRUE the parent must be the direct one, and
    // b.txt sits two items below the drive.
    EXPECT_TRUE(ILIsParent(one.get(), deeper.get(), FALSE));
    EXPECT_FALSE(ILIsParent(one.get(), deeper.get(), TRUE));
    // Items compare without regard to case, so lists that differ only in case are equal.
    List sameButCase(SHSimpleIDListFromPath(u"c:\\a\\B.TXT"));
    EXPECT_TRUE(ILIsEqual(deeper.get(), sameButCase.get()));
}

TEST_F(ShellTest, ParsingFindsTheNamesOnDiskAndFailsForMissingOnes) {
    m_drive.MakeFolder("Data/Sub");
    m_drive.Write("Data/Sub/Note.TXT", "x");
    // The drive letter and every part of the path are matched without regard to case, and the path
    // that comes back carries the case found on disk.
    List found = Parse(u"t:\\data\\SUB\\note.txt");
    ASSERT_TRUE(found);
    EXPECT_EQ(PathOf(found.get()), u"T:\\Data\\Sub\\Note.TXT");
    // A bare drive such as "T:" resolves to the root folder of that drive.
    EXPECT_EQ(PathOf(List(Parse(u"T:")).get()), u"T:\\");
    EXPECT_EQ(PathOf(List(Parse(u"\\\\?\\T:\\Data")).get()), u"T:\\Data");

    HRESULT hr = S_OK;
    // A missing last part gives "file not found", while a missing folder earlier in the path gives
    // "path not found".
    EXPECT_FALSE(Parse(u"T:\\Data\\missing.txt", &hr));
    EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(Parse(u"T:\\nothing\\here", &hr));
    EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
    EXPECT_FALSE(Parse(u"Q:\\", &hr)); // no such drive
    EXPECT_FALSE(Parse(u"relative\\path", &hr));

    // A path with no file-system side gives no text at all.
    PIDLIST_ABSOLUTE drives = nullptr;
    // The buffer starts as 'x' so that the check below can see that a failed lookup clears it.
    ASSERT_EQ(SHGetSpecialFolderLocation(nullptr, CSIDL_DRIVES, &drives), S_OK);
    WCHAR path[2048] = {u'x'};
    EXPECT_FALSE(SHGetPathFromIDListW(drives, path));
    EXPECT_EQ(path[0], 0);
    ILFree(drives);
}

// The path is built from 60-character parts joined by '/'. With n parts it is n*61-1 characters
// long, so the loop stops at 32 parts and 1951 characters, plus the drive prefix. That keeps the
// path under the 2048-character buffer.
TEST_F(ShellTest, PathsUpTo2048CharactersComeBackWhole) {
    std::string relative;
    while (relative.size() < 1900)
        relative += (relative.empty() ? "" : "/") + std::string(60, 'd');
    m_drive.MakeFolder(relative);
    List deep = Parse(m_drive.Path(relative));
    ASSERT_TRUE(deep);
    EXPECT_EQ(PathOf(deep.get()), m_drive.Path(relative));

    // Extending the path with "\x" parts pushes it past 2100 characters. SHSimpleIDListFromPath
    // builds the list without needing the path to exist.
    std::u16string tooLong = m_drive.Path(relative);
    while (tooLong.size() < 2100)
        tooLong += u"\\x";
    List beyond(SHSimpleIDListFromPath(tooLong.c_str()));
    WCHAR path[2048] = {u'x'};
    // A path too long for a 2048-character buffer fails and leaves an empty string, while the Ex
    // form with a 4096-character buffer returns the whole path.
    EXPECT_FALSE(SHGetPathFromIDListW(beyond.get(), path));
    EXPECT_EQ(path[0], 0);
    std::vector<WCHAR> big(4096);
    EXPECT_TRUE(SHGetPathFromIDListEx(beyond.get(), big.data(), 4096, GPFIDL_DEFAULT));
    EXPECT_EQ(std::u16string(big.data()), tooLong);
}

TEST_F(ShellTest, FoldersListTheirChildrenByTheEnumerationFlags) {
    m_drive.MakeFolder("top/b-folder");
    m_drive.MakeFolder("top/.hidden-folder");
    m_drive.Write("top/a-file.txt", "1");
    m_drive.Write("top/.hidden-file", "2");
    List top = Parse(m_drive.Path("top"));
    Ptr<IShellFolder> folder = Bind(top.get());
    ASSERT_TRUE(folder);
    using V = std::vector<std::u16string>;
    // With SHCONTF_FOLDERS alone, files are left out, and so is the dot-named folder, because it
    // counts as hidden.
    EXPECT_EQ(Names(folder.get(), SHCONTF_FOLDERS), (V{u"b-folder"}));
    EXPECT_EQ(Names(folder.get(), SHCONTF_FOLDERS | SHCONTF_NONFOLDERS), (V{u"a-file.txt", u"b-folder"}));
    // SHCONTF_INCLUDEHIDDEN brings back the entries whose names start with a dot.
    EXPECT_EQ(Names(folder.get(), SHCONTF_FOLDERS | SHCONTF_NONFOLDERS | SHCONTF_INCLUDEHIDDEN),
              (V{u".hidden-file", u".hidden-folder", u"a-file.txt", u"b-folder"}));

    // Binding a file or nothing fails; an empty child list is no folder to bind.
    void* out = nullptr;
    // A file resolves to a valid place that is not a folder, so binding it gives ERROR_DIRECTORY.
    List file = Parse(m_drive.Path("top/a-file.txt"));
    EXPECT_EQ(Desktop()->BindToObject(file.get(), nullptr, IID_IShellFolder, &out),
              HRESULT_FROM_WIN32(ERROR_DIRECTORY));
    List empty(SHSimpleIDListFromPath(u"C:\\"));
    ILRemoveLastID(empty.get());
    ILRemoveLastID(empty.get());
    EXPECT_EQ(Desktop()->BindToObject(empty.get(), nullptr, IID_IShellFolder, &out), E_INVALIDARG);
    EXPECT_EQ(out, nullptr);
}

TEST_F(ShellTest, OrderNamesAndAttributesOfItems) {
    m_drive.MakeFolder("o/zeta");
    m_drive.MakeFolder("o/Alpha");
    m_drive.MakeFolder("o/Alpha/inner");
    m_drive.Write("o/beta.txt", "b");
    Ptr<IShellFolder> folder = Bind(Parse(m_drive.Path("o")).get());
    // Parses a name relative to the bound folder. "ALPHA" still finds the folder "Alpha" because
    // names match without regard to case.
    auto child = [&](const char16_t* name) {
        PIDLIST_RELATIVE pidl = nullptr;
        std::u16string text = name;
        EXPECT_EQ(folder->ParseDisplayName(nullptr, nullptr, text.data(), nullptr, &pidl, nullptr), S_OK);
        return List(pidl);
    };
    List zeta = child(u"zeta"), alpha = child(u"ALPHA"), beta = child(u"beta.txt");
    // CompareIDs carries a signed 16-bit result in the low word of its HRESULT; casting
    // HRESULT_CODE to SHORT recovers the sign, for example 0xFFFF becomes -1.
    auto order = [&](const List& a, const List& b) {
        return static_cast<SHORT>(HRESULT_CODE(folder->CompareIDs(0, a.get(), b.get())));
    };
    EXPECT_LT(order(alpha, zeta), 0);
    EXPECT_GT(order(beta, zeta), 0); // folders before files
    EXPECT_EQ(order(alpha, alpha), 0);

    EXPECT_EQ(NameOf(folder.get(), alpha.get(), SHGDN_INFOLDER), u"Alpha");
    EXPECT_EQ(NameOf(folder.get(), beta.get(), SHGDN_NORMAL), u"beta.txt");
    EXPECT_EQ(NameOf(folder.get(), beta.get(), SHGDN_FORPARSING), m_drive.Path("o/beta.txt"));

    // The result is the asked mask ANDed with what the item has. Alpha contains "inner", so it
    // keeps HASSUBFOLDER.
    SFGAOF attributes = SFGAO_FOLDER | SFGAO_HASSUBFOLDER | SFGAO_FILESYSTEM;
    PCUITEMID_CHILD one[] = {alpha.get()};
    ASSERT_EQ(folder->GetAttributesOf(1, one, &attributes), S_OK);
    EXPECT_EQ(attributes, SFGAO_FOLDER | SFGAO_HASSUBFOLDER | SFGAO_FILESYSTEM);
    // zeta has no child folder, so only FOLDER survives from the asked mask.
    attributes = SFGAO_FOLDER | SFGAO_HASSUBFOLDER;
    PCUITEMID_CHILD leaf[] = {zeta.get()};
    folder->GetAttributesOf(1, leaf, &attributes);
    EXPECT_EQ(attributes, SFGAO_FOLDER);
    // A file has no FOLDER bit, so asking for FOLDER alone gives 0.
    attributes = SFGAO_FOLDER;
    PCUITEMID_CHILD file[] = {beta.get()};
    folder->GetAttributesOf(1, file, &attributes);
    EXPECT_EQ(attributes, 0u);

    // Drives show their label or their kind, and My Computer its Windows name.
    PIDLIST_ABSOLUTE drives = nullptr;
    ASSERT_EQ(SHGetSpecialFolderLocation(nullptr, CSIDL_DRIVES, &drives), S_OK);
    Ptr<IShellFolder> computer = Bind(drives);
    EXPECT_EQ(NameOf(Desktop().get(), drives, SHGDN_NORMAL), u"My Computer");
    List t = Parse(u"T:\\");
    // The test drive has no volume label, so its name is its kind followed by the letter. The
    // parsing form of the same item is its root.
    EXPECT_EQ(NameOf(computer.get(), ILFindLastID(t.get()), SHGDN_INFOLDER), u"Local Disk (T:)");
    EXPECT_EQ(NameOf(computer.get(), ILFindLastID(t.get()), SHGDN_INFOLDER | SHGDN_FORPARSING), u"T:\\");
    const std::vector<std::u16string> letters = Names(computer.get(), SHCONTF_FOLDERS);
    EXPECT_NE(std::find(letters.begin(), letters.end(), u"Local Disk (T:)"), letters.end());
    // In the user-interface language in force.
    SetThreadUILanguage(0x0407);
    EXPECT_EQ(NameOf(Desktop().get(), drives, SHGDN_NORMAL), u"Arbeitsplatz");
    EXPECT_EQ(NameOf(computer.get(), ILFindLastID(t.get()), SHGDN_INFOLDER), u"Lokaler Datentr\u00e4ger (T:)");
    // Resets the thread to the default language so that later tests see the English names.
    SetThreadUILanguage(0);
    ILFree(drives);
}

// A folder hands its items out in the order it compares them in: folders first, then names without regard to case
// (Windows folds to upper case, so "_" sorts after the letters and "\u00e9" as "\u00c9"), names that differ in case alone
// next to each other.
TEST_F(ShellTest, ListingsComeInTheFoldersOwnOrder) {
    // "Z 10" comes before "Z 9" because names are compared character by character, and '1' sorts
    // before '9'.
    for (const char* name : {"b", "A", "a", "_x", "\xc3\xa9t\xc3\xa9", "Z 10", "Z 9", "~"})
        m_drive.Write(std::string("s/") + name, "");
    for (const char* name : {"zz dir", "B dir", "b Dir"})
        m_drive.MakeFolder(std::string("s/") + name);
    Ptr<IShellFolder> folder = Bind(Parse(m_drive.Path("s")).get());
    ASSERT_TRUE(folder);
    IEnumIDList* raw = nullptr;
    ASSERT_EQ(folder->EnumObjects(nullptr, SHCONTF_FOLDERS | SHCONTF_NONFOLDERS, &raw), S_OK);
    Ptr<IEnumIDList> e(raw);
    std::vector<List> items;
    std::vector<std::u16string> names;
    PITEMID_CHILD child = nullptr;
    while (e->Next(1, &child, nullptr) == S_OK) {
        names.push_back(NameOf(folder.get(), child, SHGDN_INFOLDER));
        // Each child is kept in a List so that every pair can be compared after the listing ends.
        items.emplace_back(child);
    }
    const std::vector<std::u16string> expected{u"B dir", u"b Dir", u"zz dir", u"A", u"a", u"b",
                                               u"Z 10",  u"Z 9",   u"_x",     u"~", u"\u00e9t\u00e9"};
    EXPECT_EQ(names, expected);
    // For every pair of items, the comparison must agree with the listing: negative exactly when i
    // comes before j, and zero only for an item against itself.
    for (size_t i = 0; i < items.size(); ++i)
        for (size_t j = 0; j < items.size(); ++j) {
            const auto r = static_cast<SHORT>(HRESULT_CODE(folder->CompareIDs(0, items[i].get(), items[j].get())));
            EXPECT_EQ(r < 0, i < j) << i << " " << j;
            EXPECT_EQ(r == 0, i == j) << i << " " << j;
        }
}

// A folder large enough to have its attributes read ahead by threads: each kind of listing hands out exactly the
// entries it asks for (hidden ones by attribute and by name, a link by where it leads), in the folder's order, and
// a skip or a clone taken half-way goes on from there.
TEST_F(ShellTest, LargeListingsKeepOrderAndFilters) {
    // i%9==0 makes a folder named "Dir i". Other odd numbers make "file i" and other even numbers
    // make "File i", so files that differ in the case of their first letter are mixed together.
    constexpr int kEntries = 1600;
    std::vector<std::pair<std::u16string, bool>> all; // name, folder
    for (int i = 0; i < kEntries; ++i) {
        const std::string name = (i % 9 == 0 ? "Dir " : (i % 2 ? "file " : "File ")) + std::to_string(i);
        if (i % 9 == 0)
            m_drive.MakeFolder("big/" + name);
        else
            m_drive.Write("big/" + name, "");
        all.emplace_back(platform::Utf8ToUtf16(name), i % 9 == 0);
    }
    // .dotted is hidden by its name alone, so it is not in `all` and is expected only when hidden
    // entries are asked for.
    m_drive.Write("big/.dotted", "");
    // 3 is odd and not a multiple of 9, so "file 3" exists. Like "Dir 9", it is hidden by
    // attribute and drops out of the listings that do not ask for hidden entries.
    ASSERT_TRUE(SetFileAttributesW((m_drive.Path("big") + u"\\file 3").c_str(), FILE_ATTRIBUTE_HIDDEN));
    ASSERT_TRUE(SetFileAttributesW((m_drive.Path("big") + u"\\Dir 9").c_str(), FILE_ATTRIBUTE_HIDDEN));
    m_drive.MakeFolder("target");
    // A symbolic link to a folder is expected among the folders, listed under its own name.
    ASSERT_EQ(symlink("../target", m_drive.Host("big/a link").c_str()), 0);
    all.emplace_back(u"a link", true);
    Ptr<IShellFolder> folder = Bind(Parse(m_drive.Path("big")).get());
    ASSERT_TRUE(folder);

    // Collects every item from one enumeration, keeping the lists so that they can be compared
    // afterwards.
    auto listed = [&](SHCONTF flags) {
        IEnumIDList* raw = nullptr;
        EXPECT_EQ(folder->EnumObjects(nullptr, flags, &raw), S_OK);
        Ptr<IEnumIDList> e(raw);
        std::vector<List> items;
        PITEMID_CHILD child = nullptr;
        while (e && e->Next(1, &child, nullptr) == S_OK)
            items.emplace_back(child);
        return items;
    };
    for (const SHCONTF flags : {SHCONTF_FOLDERS, SHCONTF_NONFOLDERS, SHCONTF_FOLDERS | SHCONTF_NONFOLDERS,
                                SHCONTF_FOLDERS | SHCONTF_NONFOLDERS | SHCONTF_INCLUDEHIDDEN}) {
        SCOPED_TRACE(flags);
        const bool hidden = (flags & SHCONTF_INCLUDEHIDDEN) != 0;
        std::vector<std::u16string> expected;
        for (const auto& [name, isFolder] : all)
            if ((isFolder ? (flags & SHCONTF_FOLDERS) : (flags & SHCONTF_NONFOLDERS)) &&
                (hidden || (name != u"file 3" && name != u"Dir 9")))
                expected.push_back(name);
        if (hidden)
            expected.push_back(u".dotted");
        const auto items = listed(flags);
        std::vector<std::u16string> names;
        for (const List& item : items)
            names.push_back(NameOf(folder.get(), item.get(), SHGDN_INFOLDER));
        // The names are checked as a set, after sorting both sides. Order is checked separately
        // below, through the folder's own comparison.
        std::vector<std::u16string> sortedNames = names;
        std::sort(sortedNames.begin(), sortedNames.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(sortedNames, expected);
        // Consecutive items must compare strictly increasing, which also rules out duplicates.
        for (size_t i = 1; i < items.size(); ++i)
            EXPECT_LT(static_cast<SHORT>(HRESULT_CODE(folder->CompareIDs(0, items[i - 1].get(), items[i].get()))), 0)
                << platform::Utf16ToUtf8(names[i]);
    }

    IEnumIDList* raw = nullptr;
    ASSERT_EQ(folder->EnumObjects(nullptr, SHCONTF_FOLDERS | SHCONTF_NONFOLDERS, &raw), S_OK);
    Ptr<IEnumIDList> e(raw);
    // A second full enumeration gives the reference order against which the skipped and cloned
    // enumerators are checked.
    const auto items = listed(SHCONTF_FOLDERS | SHCONTF_NONFOLDERS);
    // After skipping 700 entries, both the original and a clone taken at that point must hand out
    // entry 700 next.
    ASSERT_EQ(e->Skip(700), S_OK);
    IEnumIDList* rawCopy = nullptr;
    ASSERT_EQ(e->Clone(&rawCopy), S_OK);
    Ptr<IEnumIDList> copy(rawCopy);
    for (IEnumIDList* from : {e.get(), copy.get()}) {
        PITEMID_CHILD child = nullptr;
        ASSERT_EQ(from->Next(1, &child, nullptr), S_OK);
        List one(child);
        EXPECT_EQ(HRESULT_CODE(folder->CompareIDs(0, one.get(), items[700].get())), 0);
    }
    // Skipping past the end stops at the end and returns S_FALSE; Next then has nothing left.
    EXPECT_EQ(e->Skip(static_cast<ULONG>(items.size())), S_FALSE);
    PITEMID_CHILD none = nullptr;
    EXPECT_EQ(e->Next(1, &none, nullptr), S_FALSE);
}

TEST_F(ShellTest, SpecialFoldersAreTheDesktopsOwnUnderTheHomeDrive) {
    m_drive.MakeFolder("unused");
    std::filesystem::create_directories(m_home + "/.config");
    std::filesystem::create_directories(m_home + "/Schreibtisch");
    std::filesystem::create_directories(m_home + "/Documents");
    {
        // The XDG user-dirs file moves the desktop to "Schreibtisch". The home folder itself
        // appears as C:\, so every special folder under it is reported under C:.
        std::ofstream dirs(m_home + "/.config/user-dirs.dirs");
        dirs << "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n";
    }
    WCHAR path[MAX_PATH] = {};
    EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_DESKTOPDIRECTORY, nullptr, 0, path), S_OK);
    EXPECT_EQ(std::u16string(path), u"C:\\Schreibtisch");
    EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_PERSONAL, nullptr, 0, path), S_OK);
    EXPECT_EQ(std::u16string(path), u"C:\\Documents");
    EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_PROFILE, nullptr, 0, path), S_OK);
    EXPECT_EQ(std::u16string(path), u"C:\\");
    // Favorites does not exist until asked to be made.
    EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_FAVORITES, nullptr, 0, path), S_FALSE);
    PIDLIST_ABSOLUTE pidl = nullptr;
    EXPECT_EQ(SHGetSpecialFolderLocation(nullptr, CSIDL_FAVORITES, &pidl), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_FAVORITES | CSIDL_FLAG_CREATE, nullptr, 0, path), S_OK);
    EXPECT_TRUE(std::filesystem::is_directory(m_home + "/Favorites"));

    // The folders show under Windows' names; the desktop list is the empty list.
    ASSERT_EQ(SHGetSpecialFolderLocation(nullptr, CSIDL_PERSONAL, &pidl), S_OK);
    EXPECT_EQ(NameOf(Desktop().get(), pidl, SHGDN_NORMAL), u"My Documents");
    EXPECT_EQ(PathOf(pidl), u"C:\\Documents");
    ILFree(pidl);
    ASSERT_EQ(SHGetSpecialFolderLocation(nullptr, CSIDL_DESKTOP, &pidl), S_OK);
    // The desktop's location is the empty list, yet its file-system path is the desktop directory
    // read from user-dirs.
    EXPECT_TRUE(ILIsEmpty(pidl));
    EXPECT_EQ(PathOf(pidl), u"C:\\Schreibtisch");
    EXPECT_EQ(NameOf(Desktop().get(), pidl, SHGDN_INFOLDER), u"Desktop");
    ILFree(pidl);

    // A home outside every drive letter has no path.
    m_env.Set("HOME", "/nonexistent-home-of-nobody");
    EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_PERSONAL, nullptr, 0, path), E_FAIL);
}

// Writes a PNG of one colour.
void WritePng(const std::string& path, int size, uint32_t argb) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    cairo_t* cr = cairo_create(s);
    // Splits the colour into its channels; for 0xFF2040C0 that gives red 0x20, green 0x40 and blue
    // 0xC0.
    cairo_set_source_rgb(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_write_to_png(s, path.c_str());
    cairo_surface_destroy(s);
}

TEST_F(ShellTest, IconsComeFromTheDesktopThemeElseTheLayersOwn) {
    // A theme of its own in the test's data folder, named by the GTK settings.
    const std::string theme = m_machine.Scratch("share") + "/icons/TestTheme";
    std::filesystem::create_directories(theme);
    std::ofstream(theme + "/index.theme")
        << "[Icon Theme]\nName=TestTheme\nDirectories=16x16/places,32x32/places\n\n"
           "[16x16/places]\nSize=16\nType=Fixed\n\n[32x32/places]\nSize=32\nType=Fixed\n";
    WritePng(theme + "/16x16/places/folder.png", 16, 0xFF2040C0);
    WritePng(theme + "/32x32/places/folder.png", 32, 0xFF2040C0);
    std::filesystem::create_directories(m_home + "/.config/gtk-3.0");
    std::ofstream(m_home + "/.config/gtk-3.0/settings.ini") << "[Settings]\ngtk-icon-theme-name=TestTheme\n";
    m_drive.MakeFolder("pics");
    m_drive.Write("doc.unknown-type", "x");

    SHFILEINFOW small{}, large{};
    // With SHGFI_SYSICONINDEX the call returns the system image list: the small and large lists
    // are different lists, but they use the same index for the same icon.
    const auto smallList = reinterpret_cast<HIMAGELIST>(
        SHGetFileInfoW(m_drive.Path("pics").c_str(), 0, &small, sizeof small, SHGFI_SYSICONINDEX | SHGFI_SMALLICON));
    const auto largeList = reinterpret_cast<HIMAGELIST>(
        SHGetFileInfoW(m_drive.Path("pics").c_str(), 0, &large, sizeof large, SHGFI_SYSICONINDEX));
    ASSERT_NE(smallList, nullptr);
    ASSERT_NE(largeList, nullptr);
    EXPECT_NE(smallList, largeList);
    EXPECT_EQ(small.iIcon, large.iIcon);
    platform::ui::ImagePixels pixels;
    ASSERT_TRUE(platform::ui::GetImagePixels(smallList, small.iIcon, pixels));
    EXPECT_EQ(pixels.width, 16);
    // 8*16+8 is the pixel at row 8, column 8, the centre of the 16-pixel icon. 16*32+16 below is
    // the centre of the 32-pixel icon.
    EXPECT_EQ(pixels.argb[8 * 16 + 8], 0xFF2040C0u);
    ASSERT_TRUE(platform::ui::GetImagePixels(largeList, large.iIcon, pixels));
    EXPECT_EQ(pixels.width, 32);
    EXPECT_EQ(pixels.argb[16 * 32 + 16], 0xFF2040C0u);

    // The theme has no file icon: the layer draws one; the same kind gets the same index again.
    SHFILEINFOW file{}, again{};
    ASSERT_NE(SHGetFileInfoW(m_drive.Path("doc.unknown-type").c_str(), 0, &file, sizeof file,
                             SHGFI_SYSICONINDEX | SHGFI_SMALLICON | SHGFI_ATTRIBUTES | SHGFI_DISPLAYNAME),
              0u);
    // The theme has no icon for this file type, so the file gets an index of its own. A second
    // lookup for the same type, even without SHGFI_SMALLICON, returns the same index.
    EXPECT_NE(file.iIcon, small.iIcon);
    EXPECT_EQ(file.dwAttributes & SFGAO_FOLDER, 0u);
    EXPECT_EQ(std::u16string(file.szDisplayName), u"doc.unknown-type");
    SHGetFileInfoW(m_drive.Path("doc.unknown-type").c_str(), 0, &again, sizeof again, SHGFI_SYSICONINDEX);
    EXPECT_EQ(again.iIcon, file.iIcon);

    // By item id list, with the open form and a real icon handle.
    List pics = Parse(m_drive.Path("pics"));
    SHFILEINFOW open{};
    // With SHGFI_PIDL the first argument is an item id list passed as a string pointer. The
    // returned icon belongs to the caller, hence the DestroyIcon.
    ASSERT_NE(SHGetFileInfoW(reinterpret_cast<LPCWSTR>(pics.get()), 0, &open, sizeof open,
                             SHGFI_PIDL | SHGFI_ICON | SHGFI_SMALLICON | SHGFI_OPENICON),
              0u);
    EXPECT_NE(open.hIcon, nullptr);
    DestroyIcon(open.hIcon);
    // A path that does not exist has no information unless its attributes are given.
    EXPECT_EQ(SHGetFileInfoW(m_drive.Path("nope").c_str(), 0, &open, sizeof open, SHGFI_SYSICONINDEX), 0u);
    EXPECT_NE(SHGetFileInfoW(u"nope.txt", FILE_ATTRIBUTE_NORMAL, &open, sizeof open,
                             SHGFI_SYSICONINDEX | SHGFI_USEFILEATTRIBUTES),
              0u);
}

TEST(ShellModuleTest, ChangeNotificationsAreFoundByOrdinal) {
    HMODULE shell = LoadLibraryW(u"SHELL32.DLL");
    ASSERT_NE(shell, nullptr);
    // Ordinals 2 and 4 must be exported and 3 must not be; ordinal 2 must resolve to the same
    // address as SHChangeNotifyRegister looked up by name.
    EXPECT_NE(GetProcAddress(shell, reinterpret_cast<LPCSTR>(2)), nullptr);
    EXPECT_NE(GetProcAddress(shell, reinterpret_cast<LPCSTR>(4)), nullptr);
    EXPECT_EQ(GetProcAddress(shell, reinterpret_cast<LPCSTR>(3)), nullptr);
    EXPECT_EQ(GetProcAddress(shell, reinterpret_cast<LPCSTR>(2)), GetProcAddress(shell, "SHChangeNotifyRegister"));
    FreeLibrary(shell);
}

} // namespace
