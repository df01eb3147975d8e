// A damaged language library in the program's folder "Lang": cut short (a copy that did not finish) or not a library
// at all. The program refuses it before it is loaded, says so in its system log, and goes on in English: its main
// menu comes, and it ends as always.
#include "app/AppTestSupport.h"

#include "platform/base/machine.h"
#include "platform/base/strings.h"
#include "platform/ui/ui_test_support.h"
#include "platform/ui/window.h"

#include "E2eSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace e2e;
namespace fs = std::filesystem;

TEST(DamagedLanguageLibraryTest, IsRefusedLoggedAndTheProgramGoesOnInEnglish) {
    platform::machine::ScopedTestMachine machine;
    const std::string install = machine.Scratch("Kovra");
    ASSERT_NO_FATAL_FAILURE(InstallOnDriveK(install));
    const fs::path lang = fs::path(install) / "Lang" / "0x0407.dll";
    fs::create_directories(lang.parent_path());
    std::ifstream in(fs::path(KOVRA_PROGRAM_DIR) / "Lang" / "0x0407.dll", std::ios::binary);
    const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(whole.size(), 4096u);
    WriteMainIni(install, "LangFile=0x0407.dll\n");

    struct Case {
        const char* name;
        std::string bytes;
    };
    for (const Case& c : {Case{"cut in half", whole.substr(0, whole.size() / 2)},
                          Case{"not a library", std::string(whole.size(), 'Z')}}) {
        SCOPED_TRACE(c.name);
        std::ofstream(lang, std::ios::binary | std::ios::trunc) << c.bytes;
        fs::remove(fs::path(install) / "Config" / "KovraSystem.log");
        const std::string errors = machine.Scratch("output") + "/" + c.name + ".txt";
        Kovra kovra(install + "/Kovra", errors);
        HWND main = nullptr;
        ASSERT_TRUE(uitest::Eventually([&] { return (main = FindMainDialog()) != nullptr && IsWindowVisible(main); },
                                       kDeadline));
        char16_t title[256] = {};
        GetWindowTextW(main, title, 256);
        EXPECT_EQ(std::u16string(title), u"Kovra - Main Menu");
        ASSERT_TRUE(PostMessageW(main, WM_COMMAND, ID_TRAY_EXIT, 0));
        EXPECT_EQ(kovra.Wait(), 0);
        bool logged = false;
        const auto items = apptest::ReadLogItems(u"K:\\Config\\KovraSystem.log");
        for (const auto& item : items)
            logged |= item.m_strEntry.Find(u"User uses main.ini to define lang(0x0407.dll) but load failed") == 0 &&
                      item.m_strEntry.Find(u"GetLastError = 193") > 0;
        EXPECT_TRUE(logged);
        ASSERT_FALSE(items.empty());
        EXPECT_EQ(platform::Utf16ToUtf8(items.back().m_strEntry.Str()), "Shut down Kovra successfully.");
    }
}

} // namespace
