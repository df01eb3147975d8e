// Names as a Linux folder may hold them: each one listed through the layer leads back to its own file, opens,
// copies and moves under its own bytes; names that differ only in case stay two.
#include "platform/base/errors.h"
#include "platform/base/strings.h"
#include "platform/fs/copy.h"
#include "platform/fs/files.h"
#include "platform/fs/find.h"
#include "platform/fs/fs_test_support.h"

#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace fstest;

namespace {

class NamesTest : public FsTest {
protected:
    // The Windows names of the folder's entries, as a listing gives them.
    std::vector<std::u16string> Listed(const std::u16string& folder) {
        std::vector<std::u16string> names;
        WIN32_FIND_DATAW data;
        HANDLE h = FindFirstFileW((folder + u"\\*").c_str(), &data);
        if (h == INVALID_HANDLE_VALUE)
            return names;
        do {
            const std::u16string name = data.cFileName;
            if (name != u"." && name != u"..")
                names.push_back(name);
        } while (FindNextFileW(h, &data));
        FindClose(h);
        return names;
    }
    static std::string ReadThrough(const std::u16string& path) {
        HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            return "<error " + std::to_string(GetLastError()) + ">";
        char buffer[256];
        DWORD read = 0;
        ReadFile(h, buffer, sizeof buffer, &read, nullptr);
        CloseHandle(h);
        return std::string(buffer, read);
    }
};

// Names no Windows folder could hold, and names Windows treats specially, side by side in one host folder: each is
// listed once, and its listed name opens it, copies it to a name with the same bytes elsewhere and moves it back.
TEST_F(NamesTest, EveryHostNameLeadsToItsOwnFileAndCopiesUnderItsOwnBytes) {
    const std::vector<std::string> names = {
        "plain.txt",
        "not utf-8 \xFF\xFE end",
        "latin-1 caf\xE9",
        "truncated \xE2\x82",
        "surrogate bytes \xED\xA0\x80",
        "byte surrogate bytes \xED\xB2\x80",
        "back\\slash",
        "\\",
        "private use \xEF\x81\x9C",
        "both \xEF\x81\x9C and \\",
        "colon:star*question?quote\"lt<gt>pipe|",
        "trailing dot.",
        "trailing space ",
        " leading space",
        "CON",
        "nul",
        "COM1.txt",
        "control \x01\x1F",
        "new\nline",
        "Ünïcødé ☃ \xF0\x9F\x98\x80",
        std::string(255, 'x'),
        [] {
            std::string s;
            for (int i = 0; i < 85; ++i)
                s += "\xE2\x98\x83"; // 255 bytes, 85 characters
            return s;
        }(),
    };
    // The host side by paths of its own: the drive's helpers take backslashes for separators.
    const std::string in = m_drive.Root() + "/in/";
    const std::string out = m_drive.Root() + "/out/";
    ASSERT_EQ(mkdir(in.c_str(), 0777), 0);
    ASSERT_EQ(mkdir(out.c_str(), 0777), 0);
    for (size_t i = 0; i < names.size(); ++i)
        WriteHost(in + names[i], "content " + std::to_string(i));

    const std::vector<std::u16string> listed = Listed(m_drive.Path("in"));
    ASSERT_EQ(listed.size(), names.size());
    for (const std::u16string& name : listed) {
        SCOPED_TRACE(platform::Utf16ToUtf8(name));
        const std::u16string from = m_drive.Path("in") + u"\\" + name;
        const std::string content = ReadThrough(from);
        ASSERT_EQ(content.rfind("content ", 0), 0u) << content;
        const size_t index = std::stoul(content.substr(8));
        EXPECT_EQ(GetFileAttributesW(from.c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
        const std::u16string to = m_drive.Path("out") + u"\\" + name;
        ASSERT_TRUE(CopyFileW(from.c_str(), to.c_str(), TRUE)) << GetLastError();
        EXPECT_EQ(ReadHost(out + names[index]), content);
        ASSERT_TRUE(DeleteFileW(from.c_str())) << GetLastError();
        ASSERT_TRUE(MoveFileW(to.c_str(), from.c_str())) << GetLastError();
        EXPECT_EQ(ReadHost(in + names[index]), content);
    }
    EXPECT_EQ(m_drive.Names("in").size(), names.size());
    EXPECT_TRUE(m_drive.Names("out").empty());

    // A folder with such a name: made through the layer under the listed name, holding files.
    ASSERT_EQ(mkdir((in + "dir \xFF\\").c_str(), 0777), 0);
    WriteHost(in + "dir \xFF\\/inner \xFE", "inner");
    for (const std::u16string& name : Listed(m_drive.Path("in"))) {
        if (!(GetFileAttributesW((m_drive.Path("in") + u"\\" + name).c_str()) & FILE_ATTRIBUTE_DIRECTORY))
            continue;
        const std::u16string made = m_drive.Path("out") + u"\\" + name;
        ASSERT_TRUE(CreateDirectoryW(made.c_str(), nullptr)) << GetLastError();
        for (const std::u16string& inner : Listed(m_drive.Path("in") + u"\\" + name))
            ASSERT_TRUE(CopyFileW((m_drive.Path("in") + u"\\" + name + u"\\" + inner).c_str(),
                                  (made + u"\\" + inner).c_str(), TRUE))
                << GetLastError();
    }
    EXPECT_EQ(ReadHost(out + "dir \xFF\\/inner \xFE"), "inner");
}

// A Windows name that no host name reads as (lone surrogates standing for bytes that together read as another
// character) names no file and makes none.
TEST_F(NamesTest, ANameNoHostNameReadsAsIsAnInvalidName) {
    m_drive.Write("\xC3\xA9", "e acute");
    const std::u16string bytes = m_drive.Path() + u"\xDCC3\xDCA9";
    for (DWORD disposition : {OPEN_EXISTING, CREATE_NEW, CREATE_ALWAYS}) {
        EXPECT_EQ(CreateFileW(bytes.c_str(), GENERIC_WRITE, 0, nullptr, disposition, 0, nullptr), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
    }
    EXPECT_FALSE(CreateDirectoryW((m_drive.Path() + u"snow \xDCE2\xDC98\xDC83").c_str(), nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
    EXPECT_EQ(m_drive.Read("\xC3\xA9"), "e acute");
    EXPECT_EQ(m_drive.Names().size(), 1u);
}

// A name made in a case that differs from an existing name's is made as asked, beside it, by every call that makes
// names; a name that exists only in another case is still found by the calls that look for one.
TEST_F(NamesTest, NamesThatDifferOnlyInCaseStayTwo) {
    m_drive.MakeFolder("Pod");
    m_drive.Write("Pod/a.txt", "upper");
    m_drive.Write("Source.txt", "source");
    struct Case {
        const char* what;
        std::function<bool()> make;
        const char* host;    // what it made
        const char* content; // what is in it ("" for a folder)
    };
    const std::u16string T = m_drive.Path();
    const Case cases[] = {
        {"CreateDirectoryW", [&] { return CreateDirectoryW((T + u"pod").c_str(), nullptr) != FALSE; }, "pod", ""},
        {"CreateFileW CREATE_NEW",
         [&] {
             HANDLE h = CreateFileW((T + u"pod\\A.TXT").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
             return h != INVALID_HANDLE_VALUE && CloseHandle(h);
         },
         "pod/A.TXT", ""},
        {"CreateFileW CREATE_ALWAYS",
         [&] {
             HANDLE h = CreateFileW((T + u"pod\\A.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
             DWORD written = 0;
             return h != INVALID_HANDLE_VALUE && WriteFile(h, "lower", 5, &written, nullptr) && CloseHandle(h);
         },
         "pod/A.txt", "lower"},
        {"CopyFileW",
         [&] { return CopyFileW((T + u"Source.txt").c_str(), (T + u"pod\\a.txt").c_str(), TRUE) != FALSE; },
         "pod/a.txt", "source"},
        {"MoveFileW", [&] { return MoveFileW((T + u"pod\\a.txt").c_str(), (T + u"pod\\SOURCE.txt").c_str()); },
         "pod/SOURCE.txt", "source"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.make()) << GetLastError();
        EXPECT_TRUE(m_drive.Exists(c.host));
        if (*c.content) {
            EXPECT_EQ(m_drive.Read(c.host), c.content);
        }
    }
    EXPECT_EQ(m_drive.Read("Pod/a.txt"), "upper");
    EXPECT_EQ(m_drive.Names("Pod"), std::vector<std::string>{"a.txt"});
    EXPECT_EQ(m_drive.Names("pod"), (std::vector<std::string>{"A.TXT", "A.txt", "SOURCE.txt"}));
    // Looking for a name finds the exact one first, and another case only where there is no exact one.
    EXPECT_EQ(ReadThrough(T + u"Pod\\a.txt"), "upper");
    EXPECT_EQ(ReadThrough(T + u"pod\\A.txt"), "lower");
    EXPECT_EQ(ReadThrough(T + u"pod\\source.TXT"), "source");
    EXPECT_FALSE(CreateDirectoryW((T + u"Pod").c_str(), nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
}

} // namespace
