/*
 * Tests the application object's start-up steps and its services on a simulated machine: the
 * Main.ini settings, the command-line switches, the registry values Filter and RunMode, the
 * language library, the destination-drive combos, the Explorer drive-icon cleanup, the hand-over
 * to a running instance, and the modal main loop. Every test works on the one global theApp, so
 * SetUp resets it and points its configuration at T:\program before anything reads a setting.
 * Tests that need settings write Main.ini through WriteMainIni, which rereads it at once.
 * Main-loop tests run the loop on the test thread while a second thread waits for start-up to
 * finish, drives the windows with messages and ends the loop; the quit message the loop leaves
 * behind is drained after each run.
 */
#include "kovra/BrannicApp.h"
#include "kovra/BrannicAppTestSupport.h"

#include "app/AppTestSupport.h"
#include "engine/BackManager.h"
#include "kovra/VyxMainDlg.h"
#include "workflows/ExpertModeDlg.h"

#include "platform/afx/ComboBox.h"
#include "platform/afx/ModuleState.h"
#include "platform/base/clock.h"
#include "platform/base/handle.h"
#include "platform/base/module.h"
#include "platform/base/sync.h"
#include "platform/fs/volumes.h"
#include "platform/registry/registry.h"
#include "platform/ui/menu.h"
#include "platform/ui/prompt_test_support.h"
#include "platform/ui/tray.h"
#include "platform/ui/ui_test_support.h"

#include <cstring>
#include <fstream>
#include <thread>

// The single application object of the test program; every test shares it, which is why SetUp
// calls Reset first.
CTestBrannicApp theApp;

namespace {

// The key under HKEY_CURRENT_USER that GetRootKey yields when Main.ini names no RootPath, as the
// first test checks; SetValue and GetValue read and write raw values under it.
constexpr LPCTSTR kRootKey = u"Software\\VEVUVUV\\Kovra";

// Fixture on a simulated machine whose drive T: holds the program folder; it also swaps in the
// program's resources for each test and restores the previous ones afterwards.
class BrannicAppTest : public apptest::MachineTest {
protected:
    // Reset runs before the resources are swapped in and the config folder is set. The program
    // folder is made on the host side of T: first, so InitConfigFolder finds it when given
    // T:\program; a failure there fails the test.
    void SetUp() override {
        apptest::MachineTest::SetUp();
        platform::ui::SetDeadlockTimeout(120000);
        theApp.Reset();
        // The program's own resources, built as a library for the tests.
        ASSERT_TRUE(m_resources.Use());
        ::mkdir((m_drive.Root() + "/program").c_str(), 0755);
        ASSERT_TRUE(theApp.InitConfigFolder(u"T:\\program"));
    }
    void TearDown() override { m_resources.Restore(); }

    // Adds the [Main] section header, so callers pass only key=value lines, and rereads the file
    // at once. An empty string leaves a section with no keys, and every setting then takes its
    // default.
    void WriteMainIni(const std::string& lines) {
        m_drive.Write("program/Config/Main.ini", "[Main]\n" + lines);
        theApp.ReadMainIni();
    }
    // Saves the system log to KovraSystem.log in the config folder and reads its items back in
    // order, so a test sees exactly what was logged.
    static std::vector<CXMLLogItem> LogItems() {
        theApp.GetSystemLog().Save(TRUE);
        return apptest::ReadLogItems(u"T:\\program\\Config\\KovraSystem.log");
    }
    // Creates the key when it is missing and writes a value of any type and byte size, returning
    // the registry error code. This lets tests plant values the program would not write itself:
    // the wrong type, too many characters, or no terminator.
    static LONG SetValue(LPCTSTR lpszName, DWORD dwType, const void* data, DWORD dwSize) {
        HKEY hKey = nullptr;
        LONG result = RegCreateKeyExW(HKEY_CURRENT_USER, kRootKey, 0, nullptr, 0, KEY_WRITE, nullptr, &hKey, nullptr);
        if (result != ERROR_SUCCESS)
            return result;
        result = RegSetValueExW(hKey, lpszName, 0, dwType, static_cast<const BYTE*>(data), dwSize);
        RegCloseKey(hKey);
        return result;
    }
    // Queries twice: first with no buffer to learn the size, then into data resized to that size.
    // It returns true only when both queries succeed, and dwType and data then hold the value's
    // type and raw bytes.
    static bool GetValue(LPCTSTR lpszName, DWORD& dwType, std::vector<BYTE>& data) {
        HKEY hKey = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, kRootKey, 0, KEY_QUERY_VALUE, &hKey) != ERROR_SUCCESS)
            return false;
        DWORD dwSize = 0;
        LONG result = RegQueryValueExW(hKey, lpszName, nullptr, &dwType, nullptr, &dwSize);
        data.resize(dwSize);
        if (result == ERROR_SUCCESS)
            result = RegQueryValueExW(hKey, lpszName, nullptr, &dwType, data.data(), &dwSize);
        RegCloseKey(hKey);
        return result == ERROR_SUCCESS;
    }

    apptest::ProgramResources m_resources;
};

TEST_F(BrannicAppTest, MainIniSettingsAndTheirDefaults) {
    WriteMainIni("");
    CString strRoot;
    theApp.GetRootKey(strRoot);
    EXPECT_TRUE(strRoot == kRootKey);
    EXPECT_FALSE(theApp.IsDebugMode());
    CString strConfig;
    theApp.GetConfigPath(strConfig);
    EXPECT_TRUE(strConfig == u"T:\\program\\Config");
    EXPECT_TRUE(theApp.GetMainIniPath() == u"T:\\program\\Config\\Main.ini");

    // Only the word true, in any case, turns debug mode on; yes and 1 leave it off. Each case also
    // names a RootPath, which takes the place of the default root key.
    const struct {
        const char* debugMode;
        BOOL on;
    } debugCases[] = {{"true", TRUE}, {"TRUE", TRUE}, {"True", TRUE}, {"yes", FALSE}, {"1", FALSE}};
    for (const auto& c : debugCases) {
        WriteMainIni(std::string("RootPath=Software\\Other\nDebugMode=") + c.debugMode + "\n");
        EXPECT_EQ(theApp.IsDebugMode(), c.on) << c.debugMode;
        theApp.GetRootKey(strRoot);
        EXPECT_TRUE(strRoot == u"Software\\Other");
    }

    const struct {
        const char* driveType;
        BOOL any;
    } driveCases[] = {{"1", TRUE}, {"10", TRUE}, {"0", FALSE}, {"", FALSE}, {"\" 1\"", FALSE}};
    // From the table, 1 and 10 both allow any drive type, while 0, an empty value and a quoted "
    // 1" do not. The drive type is read by its own step, which the test calls after each rewrite.
    for (const auto& c : driveCases) {
        WriteMainIni(std::string("DriveType=") + c.driveType + "\n");
        theApp.ReadDriveType();
        EXPECT_EQ(theApp.IsAnyDriveType(), c.any) << c.driveType;
    }
}

TEST_F(BrannicAppTest, ConsumeSwitchTakesOnlyWholeSwitches) {
    const struct {
        const char16_t* commandLine;
        BOOL found;
        const char16_t* rest;
    } cases[] = {
        {u"/otb", TRUE, u""},         {u"-otb", TRUE, u""},
        {u"x -otb y", TRUE, u"x  y"}, {u"/min/otb", FALSE, u"/min/otb"},
        {u"/otb/min", TRUE, u"/min"}, {u"/otbx", FALSE, u"/otbx"},
        {u"/OTB", FALSE, u"/OTB"},    {u"C:\\my-otb\\file", FALSE, u"C:\\my-otb\\file"},
        {u"otb", FALSE, u"otb"},      {u"", FALSE, u""},
    };
    // Each case works on a writable copy because ConsumeSwitch cuts the switch out of the buffer
    // in place. From the cases, / and - both introduce a switch, and the match is case-sensitive.
    // The switch must start the line or follow a space, and it must be followed by the end, a
    // space or another slash. Only the switch is removed, so "x -otb y" keeps both spaces.
    for (const auto& c : cases) {
        std::u16string buffer = c.commandLine;
        EXPECT_EQ(CBrannicApp::ConsumeSwitch(buffer.data(), u"otb"), c.found) << platform::Utf16ToUtf8(c.commandLine);
        EXPECT_EQ(std::u16string(buffer.c_str()), c.rest) << platform::Utf16ToUtf8(c.commandLine);
    }
    // The switch is cut out, so it acts once.
    std::u16string buffer = u"/otb";
    EXPECT_TRUE(CBrannicApp::ConsumeSwitch(buffer.data(), u"otb"));
    EXPECT_FALSE(CBrannicApp::ConsumeSwitch(buffer.data(), u"otb"));
}

TEST_F(BrannicAppTest, CommandLineWordsCountOnlyAsTheWholeLine) {
    const struct {
        const char16_t* commandLine;
        BOOL ends;
        unsigned flags;
    } cases[] = {
        {u"/min", FALSE, kStartMinimized},
        {u"/MIN", FALSE, kStartMinimized},
        {u"/min /otb", FALSE, 0},
        {u"-min", FALSE, 0},
        {u"", FALSE, 0},
        {u"/removeexplorerzentraicon", TRUE, 0},
    };
    // These words count only when they are the whole line, unlike ConsumeSwitch: /min in either
    // case sets kStartMinimized, but /min with another switch sets nothing. A TRUE result, here
    // only for /removeexplorerzentraicon, means the start ends after handling the line.
    for (const auto& c : cases) {
        std::u16string buffer = c.commandLine;
        theApp.SetStartFlags(0);
        theApp.m_lpCmdLine = buffer.data();
        EXPECT_EQ(theApp.ProcessCommandLine(), c.ends) << platform::Utf16ToUtf8(c.commandLine);
        EXPECT_EQ(theApp.GetStartFlags(), c.flags) << platform::Utf16ToUtf8(c.commandLine);
    }
    // m_lpCmdLine points into the local buffer, so it is cleared before the buffer goes out of
    // scope.
    theApp.m_lpCmdLine = nullptr;
}

// The uppercase word is accepted. The script answers the first "unable to detect" box with OK,
// which makes the program ask again, and the second with Cancel, which stops the asking; the line
// still counts as one that ends the start.
TEST_F(BrannicAppTest, ConfigDiskAsksForTheEnclosureUntilCancelled) {
    std::u16string buffer = u"/CONFIGDISK";
    theApp.m_lpCmdLine = buffer.data();
    uitest::PromptScript script;
    script.Expect(platform::ui::PromptKind::MessageBox, u"Unable to detect the Kovra enclosure", IDOK)
        .Expect(platform::ui::PromptKind::MessageBox, u"Unable to detect the Kovra enclosure", IDCANCEL);
    EXPECT_TRUE(theApp.ProcessCommandLine());
    theApp.m_lpCmdLine = nullptr;
}

TEST_F(BrannicAppTest, GetFilterReadsTheUsersListAndNeverOverwritesWhatItCannotRead) {
    WriteMainIni("");
    CString strFilter;
    // No value yet: it is created empty.
    EXPECT_TRUE(theApp.GetFilter(strFilter));
    EXPECT_TRUE(strFilter.IsEmpty());
    DWORD dwType = 0;
    std::vector<BYTE> data;
    ASSERT_TRUE(GetValue(u"Filter", dwType, data));
    EXPECT_EQ(dwType, REG_SZ);
    // Two bytes: a REG_SZ holding nothing but the UTF-16 terminator.
    EXPECT_EQ(data.size(), 2u);

    // A tab-separated list with a trailing tab reads back unchanged.
    EXPECT_TRUE(theApp.SetFilter(u"*.tmp\t~*\t"));
    EXPECT_TRUE(theApp.GetFilter(strFilter));
    EXPECT_TRUE(strFilter == u"*.tmp\t~*\t");

    // The longest list that fits, with and without its terminator.
    const std::u16string longest(2048, u'a');
    // 2048 characters is the longest list read. It reads as 2048 characters both with its
    // terminator (4098 bytes) and without it (4096 bytes), so a missing terminator is tolerated.
    ASSERT_EQ(SetValue(u"Filter", REG_SZ, longest.c_str(), 2048 * 2 + 2), ERROR_SUCCESS);
    EXPECT_TRUE(theApp.GetFilter(strFilter));
    EXPECT_EQ(strFilter.GetLength(), 2048);
    ASSERT_EQ(SetValue(u"Filter", REG_SZ, longest.c_str(), 2048 * 2), ERROR_SUCCESS);
    EXPECT_TRUE(theApp.GetFilter(strFilter));
    EXPECT_EQ(strFilter.GetLength(), 2048);

    // A list too long to read, and a value of another type, stay as they are and are reported.
    theApp.OpenSystemLog();
    // The log is opened first so the warnings for the unreadable values are recorded. One case is
    // 2049 characters, one more than fits, and the other is a 3-byte REG_BINARY.
    const std::u16string tooLong(2049, u'b');
    const struct {
        DWORD type;
        const void* data;
        DWORD size;
    } unreadable[] = {{REG_SZ, tooLong.c_str(), 2049 * 2 + 2}, {REG_BINARY, "\x01\x02\x03", 3}};
    // For each value GetFilter returns FALSE with an empty string, and GetValue confirms that the
    // stored type, size and bytes are untouched.
    for (const auto& c : unreadable) {
        ASSERT_EQ(SetValue(u"Filter", c.type, c.data, c.size), ERROR_SUCCESS);
        EXPECT_FALSE(theApp.GetFilter(strFilter));
        EXPECT_TRUE(strFilter.IsEmpty());
        ASSERT_TRUE(GetValue(u"Filter", dwType, data));
        EXPECT_EQ(dwType, c.type);
        EXPECT_EQ(data.size(), c.size);
        EXPECT_EQ(std::memcmp(data.data(), c.data, c.size), 0);
    }
    // Exactly one warning per unreadable value, each naming the Filter value in quotes.
    const auto items = LogItems();
    ASSERT_EQ(items.size(), 2u);
    for (const auto& item : items) {
        EXPECT_EQ(item.m_chType, u'W');
        EXPECT_GE(item.m_strEntry.Find(u"\"Filter\""), 0);
    }
}

TEST_F(BrannicAppTest, RunModeIsReadByItsTypeAndOnlyEverChoosesExpertMode) {
    WriteMainIni("");
    const DWORD one = 1, zero = 0, two = 2, five = 5, three = 3;
    const struct {
        DWORD type;
        const void* data;
        DWORD size;
        unsigned expected;
    } cases[] = {
        {REG_SZ, &one, 4, kStartExpertMode},    // as the program writes it
        {REG_SZ, &zero, 4, 0},                  // the main menu
        {REG_SZ, u"1", 4, kStartExpertMode},    // the digit as text
        {REG_SZ, u"0", 4, 0},                   //
        {REG_DWORD, &one, 4, kStartExpertMode}, //
        {REG_DWORD, &two, 4, 0},                // would have started minimised
        {REG_SZ, &three, 4, 0},                 // would have hidden every dialog
        {REG_SZ, &five, 4, 0},                  //
        {REG_BINARY, "\x01", 1, 0},             // too short to hold a number
    };
    // Only the number 1 chooses Expert Mode: as a REG_SZ holding a DWORD's four bytes, as the text
    // "1" (two UTF-16 units, 4 bytes), or as a REG_DWORD. The values 0, 2, 3 and 5 set no bit, and
    // a 1-byte value is too short to read as a number.
    for (const auto& c : cases) {
        ASSERT_EQ(SetValue(u"RunMode", c.type, c.data, c.size), ERROR_SUCCESS);
        theApp.SetStartFlags(0);
        theApp.ReadRunMode();
        EXPECT_EQ(theApp.GetStartFlags(), c.expected) << "type " << c.type << ", case " << (&c - cases);
    }
    // "/min" and "RunMode" 1 together: both bits.
    ASSERT_EQ(SetValue(u"RunMode", REG_SZ, &one, 4), ERROR_SUCCESS);
    // ReadRunMode only adds the expert bit, so kStartMinimized set earlier by the command line
    // stays.
    theApp.SetStartFlags(kStartMinimized);
    theApp.ReadRunMode();
    EXPECT_EQ(theApp.GetStartFlags(), kStartMinimized | kStartExpertMode);

    // What the program writes reads back.
    EXPECT_TRUE(theApp.WriteRunMode(0));
    theApp.SetStartFlags(0);
    theApp.ReadRunMode();
    EXPECT_EQ(theApp.GetStartFlags(), 0u);
    EXPECT_TRUE(theApp.WriteRunMode(1));
    theApp.ReadRunMode();
    EXPECT_EQ(theApp.GetStartFlags(), kStartExpertMode);
}

TEST_F(BrannicAppTest, LanguageLibraryFromLangFileOrTheBuiltInEnglish) {
    // The test program's folder (B:) holds "Lang\0x0407.dll", the German library of the program.
    EXPECT_TRUE(CTestBrannicApp::IsValidLangFileName(u"0x0411.DLL"));
    EXPECT_FALSE(CTestBrannicApp::IsValidLangFileName(u"japanese.dll"));
    EXPECT_FALSE(CTestBrannicApp::IsValidLangFileName(u"0x411.dll"));
    theApp.OpenSystemLog();

    WriteMainIni("LangFile=0x0407.DLL\n");
    theApp.LoadLanguageLibrary(u"B:");
    ASSERT_NE(theApp.LanguageLibrary(), nullptr);
    // Loading the library also makes it the resource handle, so LoadString below reads string 5024
    // from the German library.
    EXPECT_EQ(AfxGetResourceHandle(), theApp.LanguageLibrary());
    CString strText;
    strText.LoadString(5024);
    EXPECT_TRUE(strText == u"Kovra wurde erfolgreich gestartet.");

    // "0x0409.dll" is the built-in English; a name that is no library name is reported and the detected language
    // (English here) is used; a library that is not there is noted for debugging.
    const struct {
        const char* langFile;
        const char16_t* logged;
        WCHAR type;
    } cases[] = {
        {"0x0409.dll", nullptr, 0},
        {"japanese.dll",
         u"User uses main.ini to define language library(japanese.dll) but the string seems like an "
         u"invalid language file string.",
         u'W'},
        {"0x0411.dll",
         u"User uses main.ini to define lang(0x0411.dll) but load failed(strLangFileName = "
         u"B:\\Lang\\0x0411.dll, GetLastError = ",
         u'D'},
    };
    // Before each case the built-in resources are put back and the log is cleared, so each case's
    // log entry is its own. In all three cases the resource handle stays on the built-in
    // resources. Only the start of each entry is compared, because the error code that follows
    // varies.
    for (const auto& c : cases) {
        AfxSetResourceHandle(m_resources.Library());
        theApp.GetSystemLog().Clear();
        WriteMainIni(std::string("LangFile=") + c.langFile + "\n");
        theApp.LoadLanguageLibrary(u"B:");
        EXPECT_EQ(AfxGetResourceHandle(), m_resources.Library()) << c.langFile;
        const auto items = LogItems();
        if (!c.logged) {
            EXPECT_TRUE(items.empty()) << c.langFile;
            continue;
        }
        ASSERT_EQ(items.size(), 1u) << c.langFile;
        EXPECT_EQ(items[0].m_chType, c.type);
        EXPECT_EQ(items[0].m_strEntry.Find(c.logged), 0) << platform::Utf16ToUtf8(items[0].m_strEntry.Str());
    }
}

TEST_F(BrannicAppTest, DestinationDriveCombos) {
    // T: is a fixed drive; with "DriveType" 1 any fixed or network drive may be a destination.
    platform::fs::DriveInfo other;
    other.letter = u'R';
    other.hostRoot = m_machine.Scratch("removable");
    other.kind = platform::fs::DriveKind::Removable;
    ASSERT_TRUE(platform::fs::SetDrive(other));
    CWnd parent;
    ASSERT_TRUE(parent.CreateEx(0, nullptr, u"parent", WS_POPUP, 0, 0, 200, 200, nullptr, nullptr));
    CComboBox combo;
    ASSERT_TRUE(combo.Create(CBS_DROPDOWNLIST | WS_CHILD, RECT{0, 0, 100, 100}, &parent, 1));

    // Without "DriveType" 1 only the enclosure's disks may serve, and there is none.
    WriteMainIni("");
    theApp.ReadDriveType();
    EXPECT_FALSE(theApp.AddDriveToCombo(&combo, u"T:", TRUE));
    EXPECT_EQ(combo.GetCount(), 0);
    CString strDrive;
    EXPECT_EQ(theApp.GetSelectedDrive(&combo, strDrive, nullptr, FALSE), 0);

    WriteMainIni("DriveType=1\n");
    theApp.ReadDriveType();
    EXPECT_FALSE(theApp.AddDriveToCombo(&combo, u"1:", TRUE)); // no drive letter
    EXPECT_FALSE(theApp.AddDriveToCombo(&combo, u"R:", TRUE)); // removable
    EXPECT_FALSE(theApp.AddDriveToCombo(&combo, u"Q:", TRUE)); // no such drive
    ASSERT_TRUE(theApp.AddDriveToCombo(&combo, u"T:", FALSE));
    ASSERT_TRUE(theApp.AddDriveToCombo(&combo, u"B:\\", FALSE));
    ASSERT_EQ(combo.GetCount(), 2);
    // T: has no label yet.
    CString strItem;
    combo.GetLBText(0, strItem);
    EXPECT_TRUE(strItem == u" (T:)") << platform::Utf16ToUtf8(strItem.Str());
    EXPECT_EQ(combo.GetItemData(0), 19u);

    // Nothing selected: the last item is taken.
    CPhysicalDrive* pPhysical = reinterpret_cast<CPhysicalDrive*>(1);
    // Nothing is selected, so the last item, B:\, is taken. The physical-drive out-pointer, seeded
    // with a non-null dummy, comes back null. From the cases, the result is 1 when a drive is
    // produced and 0 when the combo is empty, not the item's index.
    EXPECT_EQ(theApp.GetSelectedDrive(&combo, strDrive, &pPhysical, TRUE), 1);
    EXPECT_TRUE(strDrive == u"B:\\");
    EXPECT_EQ(pPhysical, nullptr);
    // Selecting by the drive's text makes T: the drive produced, with the same result of 1.
    theApp.SelectDriveInCombo(&combo, u"T:");
    EXPECT_EQ(theApp.GetSelectedDrive(&combo, strDrive, nullptr, FALSE), 1);
    EXPECT_TRUE(strDrive == u"T:");

    // A drive added again replaces its item, with the fresh label.
    ASSERT_EQ(SetVolumeLabelW(u"T:\\", u"Backups"), TRUE);
    ASSERT_TRUE(theApp.AddDriveToCombo(&combo, u"T:\\", TRUE));
    ASSERT_EQ(combo.GetCount(), 2);
    combo.GetLBText(combo.GetCurSel(), strItem);
    EXPECT_TRUE(strItem == u"Backups (T:\\)");

    EXPECT_TRUE(theApp.RemoveDriveFromCombo(&combo, u"B:"));
    EXPECT_FALSE(theApp.RemoveDriveFromCombo(&combo, u"B:"));
    EXPECT_EQ(combo.GetCount(), 1);
    EXPECT_EQ(combo.GetCurSel(), 0);
    combo.DestroyWindow();
    parent.DestroyWindow();
}

TEST_F(BrannicAppTest, RemoveAllZentraIconRegRemovesOnlyTheProgramsEntries) {
    const CString strIcons = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\DriveIcons";
    // Before any entry exists the DriveIcons key cannot be opened, so the result is 1.
    EXPECT_EQ(theApp.RemoveAllZentraIconReg(), 1);
    WCHAR modulePath[2048] = {};
    GetModuleFileNameW(nullptr, modulePath, 2048);
    // Creates a subkey under DriveIcons in HKEY_LOCAL_MACHINE and sets its default value,
    // terminator included in the byte count.
    auto setDefault = [&](LPCTSTR lpszKey, const CString& strValue) {
        HKEY hKey = nullptr;
        ASSERT_EQ(
            RegCreateKeyExW(HKEY_LOCAL_MACHINE, strIcons + lpszKey, 0, nullptr, 0, KEY_WRITE, nullptr, &hKey, nullptr),
            ERROR_SUCCESS);
        RegSetValueExW(hKey, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(strValue.GetString()),
                       (strValue.GetLength() + 1) * 2);
        RegCloseKey(hKey);
    };
    // E and F carry the program's labels and icons taken from this module's own path; G belongs to
    // another program entirely.
    setDefault(u"\\E\\DefaultLabel", u"Kovra Secure Disk");
    setDefault(u"\\E\\DefaultIcon", CString(modulePath) + u",1");
    setDefault(u"\\F\\DefaultLabel", u"Kovra Public Disk");
    setDefault(u"\\F\\DefaultIcon", CString(modulePath) + u",2");
    setDefault(u"\\G\\DefaultLabel", u"Camera");
    setDefault(u"\\G\\DefaultIcon", u"C:\\Camera\\camera.exe,0");
    // Another program's icon on a letter that carries the program's label keeps the letter.
    setDefault(u"\\H\\DefaultLabel", u"Kovra Public Disk");
    setDefault(u"\\H\\DefaultIcon", u"C:\\Other\\other.exe,0");

    EXPECT_EQ(theApp.RemoveAllZentraIconReg(), 0);
    auto exists = [&](LPCTSTR lpszKey) {
        HKEY hKey = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, strIcons + lpszKey, 0, KEY_READ, &hKey) != ERROR_SUCCESS)
            return false;
        RegCloseKey(hKey);
        return true;
    };
    // A letter's whole key goes only when its label and its icon are both the program's. G is
    // untouched, and on H only the label entry is removed while the other program's icon stays.
    EXPECT_FALSE(exists(u"\\E"));
    EXPECT_FALSE(exists(u"\\F"));
    EXPECT_TRUE(exists(u"\\G\\DefaultLabel"));
    EXPECT_TRUE(exists(u"\\G\\DefaultIcon"));
    EXPECT_FALSE(exists(u"\\H\\DefaultLabel"));
    EXPECT_TRUE(exists(u"\\H\\DefaultIcon"));
}

// A window of "the running instance", made once the second start has begun to wait for it.
struct HandOverWindow {
    // Records the parameters of the last WM_TRAY_NOTIFY in statics, so the test can check what the
    // second start sent to the window.
    static LRESULT Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
        if (msg == WM_TRAY_NOTIFY) {
            s_wParam = wParam;
            s_lParam = lParam;
            return 0;
        }
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
    // Called by the clock as it advances. On the fifth tick it creates the window and sets the
    // KOVRA_INSTANCE_NAME property that a second start searches for; after that it does nothing.
    static void Appear(void* context) {
        auto* self = static_cast<HandOverWindow*>(context);
        if (self->hwnd || ++self->ticks < 5)
            return;
        self->hwnd = CreateWindowExW(0, u"HandOverTest", u"running", WS_OVERLAPPEDWINDOW, 0, 0, 10, 10, nullptr,
                                     nullptr, nullptr, nullptr);
        SetPropW(self->hwnd, KOVRA_INSTANCE_NAME, reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(1)));
    }
    HWND hwnd = nullptr;
    int ticks = 0;
    static inline WPARAM s_wParam = 0;
    static inline LPARAM s_lParam = 0;
};

TEST_F(BrannicAppTest, ASecondStartDuringTheFirstOnesStartUpWaitsForItsWindowAndHandsOver) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = HandOverWindow::Proc;
    wc.lpszClassName = u"HandOverTest";
    RegisterClassExW(&wc);
    // With a manual clock, the listeners added below are called as the hand-over's wait advances
    // it. This is how the window appears, or the semaphore is released, partway through the wait.
    platform::clock::UseManualClock(platform::clock::Now());

    // The first instance holds the semaphore but has no window yet; it appears half a second later.
    HANDLE hFirst = CreateSemaphoreW(nullptr, 1, 1, KOVRA_INSTANCE_NAME);
    ASSERT_NE(hFirst, nullptr);
    HandOverWindow first;
    const int listener = platform::clock::AddClockListener(&HandOverWindow::Appear, &first);
    // FALSE means the start handed over to the running instance. It sent the window WM_TRAY_NOTIFY
    // with wParam 1, the tray icon's id used elsewhere in these tests, and WM_LBUTTONDBLCLK, the
    // same message a double-click on the tray icon sends.
    EXPECT_FALSE(theApp.HandOverToRunningInstance());
    platform::clock::RemoveClockListener(listener);
    ASSERT_NE(first.hwnd, nullptr);
    EXPECT_EQ(HandOverWindow::s_wParam, 1u);
    EXPECT_EQ(HandOverWindow::s_lParam, static_cast<LPARAM>(WM_LBUTTONDBLCLK));
    DestroyWindow(first.hwnd);

    // The first instance ends during the wait without a window: this start carries on as the first one.
    HandOverWindow::s_wParam = 0;
    // Closes the semaphore on the first tick, so the first instance ends while the second start is
    // still waiting.
    struct Ender {
        static void End(void* context) {
            auto* handle = static_cast<HANDLE*>(context);
            if (*handle) {
                CloseHandle(*handle);
                *handle = nullptr;
            }
        }
    };
    const int ender = platform::clock::AddClockListener(&Ender::End, &hFirst);
    // TRUE means this start carries on as the first instance. No window ever appeared, so nothing
    // was sent.
    EXPECT_TRUE(theApp.HandOverToRunningInstance());
    platform::clock::RemoveClockListener(ender);
    EXPECT_EQ(HandOverWindow::s_wParam, 0u);
    // Later tests run on the real clock again.
    platform::clock::UseRealClock();
}

// The main loop runs until the tray menu's Exit, with every dialog and agent the start-up makes.
TEST_F(BrannicAppTest, MainLoopShowsTheStartDialogAndShutsDownFromTheTrayMenu) {
    WriteMainIni("");
    theApp.OpenSystemLog();
    const struct {
        unsigned flags;
        bool mainShown;
        bool expertShown;
        bool currentIsExpert;
    } cases[] = {
        {0, true, false, false},
        {kStartExpertMode, false, true, true},
        {kStartMinimized, false, false, false},
        {kStartMinimized | kStartExpertMode, false, false, true},
    };
    // Without flags the main menu shows. The expert bit alone shows the Expert Mode dialog and
    // makes it current. Minimised shows neither, and minimised with the expert bit shows neither
    // but still makes Expert Mode current, which the double-click then brings back.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        theApp.SetStartFlags(c.flags);
        std::vector<platform::ui::MenuHookInfo::Item> items;
        // Stands in for the user at the tray menu: it records the menu's items and answers with
        // the Exit command, which ends the loop.
        platform::ui::SetMenuHook([&items](HMENU, const platform::ui::MenuHookInfo& info) {
            items = info.items;
            return info.FindCommand(u"Exit");
        });
        // Runs while RunMainLoop blocks the test thread, touching the windows only through their
        // handles and messages.
        std::thread user([&] {
            CWnd* pMain = nullptr;
            // The start-up is done once the main menu's timer found the Expert Mode dialog initialised. (The
            // flag is read from this thread while the loop runs; it only ever goes from FALSE to TRUE.)
            ASSERT_TRUE(uitest::Eventually([&] {
                pMain = theApp.GetMainDlg();
                return pMain && pMain->GetSafeHwnd() && static_cast<VyxMainDlg*>(pMain)->IsStartupDone();
            }));
            const HWND hMain = pMain->GetSafeHwnd();
            EXPECT_EQ(IsWindowVisible(hMain) != FALSE, c.mainShown);
            EXPECT_EQ(IsWindowVisible(theApp.GetExpertDlg()->GetSafeHwnd()) != FALSE, c.expertShown);
            EXPECT_EQ(theApp.GetCurrentDialog() == theApp.GetExpertDlg(), c.currentIsExpert);
            // The tray icon with its tip, whatever was shown.
            platform::ui::TrayIcon icon;
            ASSERT_TRUE(platform::ui::FindTrayIcon(hMain, 1, &icon));
            EXPECT_EQ(icon.tip, u"Kovra");
            EXPECT_EQ(icon.callbackMessage, WM_TRAY_NOTIFY);
            EXPECT_NE(icon.icon, nullptr);
            // A double-click on the icon brings the current dialog back.
            ASSERT_TRUE(platform::ui::SendTrayMessage(hMain, 1, WM_LBUTTONDBLCLK));
            EXPECT_TRUE(IsWindowVisible(theApp.GetCurrentDialog()->GetSafeHwnd()));
            // Right-clicking the icon brings up the tray menu, which the hook answers with Exit.
            ASSERT_TRUE(platform::ui::SendTrayMessage(hMain, 1, WM_RBUTTONDOWN));
        });
        // Blocks until Exit ends the loop, which must return 0; the user thread is joined only
        // after that.
        EXPECT_EQ(theApp.RunMainLoop(), 0);
        user.join();
        // The main window's end posted the quit that ends the program; the next round starts without it.
        MSG quit{};
        while (PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
        }
        platform::ui::SetMenuHook(nullptr);

        // The tray menu as the resources give it, every command available while nothing runs.
        std::vector<std::pair<std::u16string, bool>> shown;
        for (const auto& item : items)
            if (!item.separator)
                shown.emplace_back(item.text, (item.state & MF_GRAYED) != 0);
        const std::vector<std::pair<std::u16string, bool>> expected = {
            {u"Open Kovra", false},  {u"Instant Backup", false},     {u"Instant Restore", false},
            {u"Expert Mode", false}, {u"Manage Secure Disk", false}, {u"Exit", false}};
        EXPECT_EQ(shown, expected);

        // Everything the loop made is gone, and the manager lists none of the destroyed agents.
        EXPECT_EQ(theApp.GetMainDlg(), nullptr);
        EXPECT_EQ(theApp.GetExpertDlg(), nullptr);
        // The backup manager outlives the loop, but its list of agents must be empty.
        EXPECT_EQ(theApp.GetBackManager()->GetAgentCount(), 0);
        EXPECT_TRUE(platform::ui::TrayIcons().empty());
    }
    const auto items = LogItems();
    // Eight entries: a start and a shut-down entry for each of the four rounds, alternating.
    ASSERT_EQ(items.size(), 8u);
    for (size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i].m_chType, u'I');
        EXPECT_TRUE(items[i].m_strEntry ==
                    (i % 2 == 0 ? u"Start Kovra successfully." : u"Shut down Kovra successfully."));
    }
}

// The main menu: its banner, its four round buttons, the about item, and the tray icon animated while copies run.
TEST_F(BrannicAppTest, MainMenuShowsItsPictureAndButtonsAndAnimatesTheTrayWhileCopiesRun) {
    WriteMainIni("");
    theApp.OpenSystemLog();
    // Minimised, so no dialog is shown; the checks use handles and messages alone.
    theApp.SetStartFlags(kStartMinimized);
    std::thread user([&] {
        VyxMainDlg* pMain = nullptr;
        ASSERT_TRUE(uitest::Eventually([&] {
            pMain = static_cast<VyxMainDlg*>(theApp.GetMainDlg());
            return pMain && pMain->GetSafeHwnd() && pMain->IsStartupDone();
        }));
        const HWND hMain = pMain->GetSafeHwnd();
        // The banner replaced its placeholder, at its natural size.
        CPictureWnd& picture = pMain->GetPicture();
        ASSERT_NE(picture.GetSafeHwnd(), nullptr);
        EXPECT_EQ(picture.GetDlgCtrlID(), 2309);
        EXPECT_EQ(picture.GetBitmapSize(), CSize(405, 48));
        // Four owner-drawn round buttons with their captions, all of them enabled.
        const struct {
            int id;
            const char16_t* caption;
            bool enabled;
        } buttons[] = {{2310, u"Instant Backup", true},
                       {2311, u"Instant Restore", true},
                       {2312, u"Expert Mode", true},
                       {2313, u"System Settings", true}};
        for (const auto& b : buttons) {
            CRoundButton* pButton = pMain->GetButton(b.id);
            ASSERT_NE(pButton, nullptr);
            ASSERT_EQ(::GetDlgItem(hMain, b.id), pButton->GetSafeHwnd());
            CString caption;
            pButton->GetWindowText(caption);
            EXPECT_EQ(caption, CString(b.caption));
            // The low four bits of a button's style are its type.
            EXPECT_EQ(pButton->GetStyle() & 0x0F, static_cast<DWORD>(BS_OWNERDRAW));
            EXPECT_TRUE(pButton->IsRounded());
            EXPECT_EQ(pButton->IsWindowEnabled() != FALSE, b.enabled) << b.id;
            COLORREF color = 0;
            pButton->GetStateColor(CPictureButton::BTNST_COLOR_BK_OUT, &color);
            EXPECT_EQ(color, RGB(255, 255, 255));
            pButton->GetStateColor(CPictureButton::BTNST_COLOR_FG_OUT, &color);
            EXPECT_EQ(color, RGB(128, 128, 128));
        }
        // The about box on the system menu.
        HMENU hSysMenu = GetSystemMenu(hMain, FALSE);
        ASSERT_NE(hSysMenu, nullptr);
        // GetMenuState returns -1 when the menu holds no item with the command 0x10.
        EXPECT_NE(GetMenuState(hSysMenu, 0x10, MF_BYCOMMAND), static_cast<UINT>(-1));

        // Two backups and a restore: the restore's animation; then the backups'; then the still icon. Ends that
        // were never started keep the counts at 0.
        platform::ui::TrayIcon icon;
        ASSERT_TRUE(platform::ui::FindTrayIcon(hMain, 1, &icon));
        const HICON still = icon.icon;
        auto frame = [&] {
            ::SendMessageW(hMain, WM_TIMER, kTrayAnimationTimer, 0);
            platform::ui::TrayIcon now;
            EXPECT_TRUE(platform::ui::FindTrayIcon(hMain, 1, &now));
            return now.icon;
        };
        // WM_USER+1000 with wParam 1 counts a backup and with 2 a restore; lParam 1 starts one and
        // 0 ends one, and each send returns 1. While a restore runs, its animation is shown even
        // though backups run too.
        EXPECT_EQ(::SendMessageW(hMain, WM_USER + 1000, 1, 1), 1);
        EXPECT_EQ(::SendMessageW(hMain, WM_USER + 1000, 1, 1), 1);
        EXPECT_EQ(::SendMessageW(hMain, WM_USER + 1000, 2, 1), 1);
        EXPECT_EQ(pMain->GetRunningBackups(), 2);
        EXPECT_EQ(pMain->GetRunningRestores(), 1);
        const HICON restoring = frame();
        EXPECT_NE(restoring, still);
        ::SendMessageW(hMain, WM_USER + 1000, 2, 0);
        const HICON backingUp = frame();
        EXPECT_NE(backingUp, still);
        EXPECT_NE(backingUp, restoring);
        // Three backup ends for two running backups, and a restore end with none running: the
        // counts stop at 0, and the still icon returns.
        for (int i = 0; i < 3; ++i)
            ::SendMessageW(hMain, WM_USER + 1000, 1, 0);
        ::SendMessageW(hMain, WM_USER + 1000, 2, 0);
        EXPECT_EQ(pMain->GetRunningBackups(), 0);
        EXPECT_EQ(pMain->GetRunningRestores(), 0);
        ASSERT_TRUE(platform::ui::FindTrayIcon(hMain, 1, &icon));
        EXPECT_EQ(icon.icon, still);
        ::PostMessageW(hMain, WM_COMMAND, 32774, 0);
    });
    // The user thread ends by posting command 32774, after which the loop must return 0.
    EXPECT_EQ(theApp.RunMainLoop(), 0);
    user.join();
    MSG quit{};
    while (PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
}

// The Instant Restore wizard is the main menu's open wizard as the Instant Backup wizard is: hiding and showing the
// current dialog (WM_USER+318, which the enclosure's arrival and removal post) and the tray's double-click take it
// along.
TEST_F(BrannicAppTest, TheOpenInstantRestoreWizardIsHiddenAndShownWithTheMainMenu) {
    // DriveType 1 lets T:, a fixed drive, be a destination.
    WriteMainIni("DriveType=1\n");
    theApp.ReadDriveType();
    // Puts a kept.txt into four folders of a KovraData user folder on T:, so the drive holds data
    // before the restore wizard opens.
    for (const char* folder : {"Fonts", "Favorites", "Desktop", "Disk T"})
        m_drive.Write(std::string("KovraData/someone@somewhere/") + folder + "/kept.txt", "kept");
    theApp.OpenSystemLog();
    theApp.SetStartFlags(0);
    std::thread user([&] {
        VyxMainDlg* pMain = nullptr;
        ASSERT_TRUE(uitest::Eventually([&] {
            pMain = static_cast<VyxMainDlg*>(theApp.GetMainDlg());
            return pMain && pMain->GetSafeHwnd() && pMain->IsStartupDone();
        }));
        const HWND hMain = pMain->GetSafeHwnd();
        ::PostMessageW(hMain, WM_COMMAND, MAKEWPARAM(2311, BN_CLICKED),
                       reinterpret_cast<LPARAM>(::GetDlgItem(hMain, 2311)));
        HWND hWizard = nullptr;
        // The button click was posted, so the wizard opens asynchronously and the thread polls for
        // its visible window.
        ASSERT_TRUE(uitest::Eventually([&] {
            hWizard = FindWindowW(nullptr, u"Instant Restore Wizard");
            return hWizard && IsWindowVisible(hWizard);
        }));
        ::SendMessageW(hMain, WM_USER + 318, 0, 0);
        // WM_USER+318 with wParam 0 hides the main menu and its open wizard together; with 1 the
        // wizard shows again.
        EXPECT_FALSE(IsWindowVisible(hWizard));
        EXPECT_FALSE(IsWindowVisible(hMain));
        ::SendMessageW(hMain, WM_USER + 318, 1, 0);
        EXPECT_TRUE(IsWindowVisible(hWizard));
        ::SendMessageW(hMain, WM_USER + 318, 0, 0);
        // After hiding them again, the tray double-click brings back both the main menu and the
        // wizard.
        ASSERT_TRUE(platform::ui::SendTrayMessage(hMain, 1, WM_LBUTTONDBLCLK));
        EXPECT_TRUE(IsWindowVisible(hWizard));
        EXPECT_TRUE(IsWindowVisible(hMain));
        ::PostMessageW(hWizard, WM_COMMAND, IDCANCEL, 0);
        // Cancel closes the wizard; its window must be destroyed before the loop is ended.
        ASSERT_TRUE(uitest::Eventually([&] { return !IsWindow(hWizard); }));
        ::PostMessageW(hMain, WM_COMMAND, 32774, 0);
    });
    EXPECT_EQ(theApp.RunMainLoop(), 0);
    user.join();
    MSG quit{};
    while (PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
}

// The help file the program opens (shipped as "Doc\\Kovra_ENG.CHM" beside it) holds every page its topics name.
TEST_F(BrannicAppTest, TheShippedHelpFileHoldsEveryPageTheProgramOpens) {
    // KOVRA_HELP_FILE is a string macro naming the help file the test inspects.
    const std::string file = KOVRA_HELP_FILE;
    std::string listing;
    // Collects the output of chmls list, errors included. If the pipe cannot be opened the listing
    // stays empty and every page check below fails.
    if (FILE* pipe = popen(("chmls list '" + file + "' 2>&1").c_str(), "r")) {
        char buffer[512];
        while (fgets(buffer, sizeof buffer, pipe))
            listing += buffer;
        pclose(pipe);
    }
    // The trailing newline means the listed name must end exactly where the page name ends.
    for (const char* page : {"/index.html", "/Ch4.html", "/Ch4-1.html", "/Ch4-2.html", "/Ch4-3-1.html", "/Ch4-3-2.html",
                             "/Ch4-3-3.html", "/Ch4-3-4.html", "/Ch4-5.html", "/Ch5-1.html", "/Ch5-1-2.html",
                             "/Ch5-1-3.html", "/Ch5-1-4.html", "/Ch5-1-4-1.html", "/Ch5-1-4-2.html", "/Ch5-1-4-3.html"})
        EXPECT_NE(listing.find(std::string(page) + "\n"), std::string::npos) << page << " in:\n" << listing;
    // The program finds it by the name string 6100 gives.
    CString name;
    // The help file's name is resource string 6100, and it must match the shipped file.
    ASSERT_TRUE(name.LoadString(6100));
    EXPECT_EQ(name, CString(u"Kovra_ENG.CHM"));
}

} // namespace
