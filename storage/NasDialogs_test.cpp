// The share routines and the NAS dialogs over the machine's own share server, with the server found by a
// responder in a network namespace of the test's own.
#include "storage/ConnectDlg.h"
#include "storage/NasShare.h"
#include "storage/SelectNasDlg.h"

#include "app/AppTestSupport.h"
#include "shared/DiskTestSupport.h"

#include "platform/commctrl/commctrl.h"
#include "platform/fs/files.h"
#include "platform/net/wnet.h"
#include "platform/registry/registry.h"
#include "platform/testing/private_network.h"
#include "platform/ui/controls.h"
#include "platform/ui/input.h"
#include "platform/ui/prompt_test_support.h"
#include "platform/ui/ui_test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

namespace {

// The one server every share, account and connection in these tests lives on; the discovery
// responder answers from it too.
constexpr const char16_t* kServer = u"127.0.0.7";

// Each test starts with two shares over fresh scratch folders and two accounts on that server. The
// dialog tests run the modal loop on the test thread, while a second thread plays the user by
// finding windows and clicking their controls.
class NasDialogsTest : public apptest::MachineTest {
protected:
    void SetUp() override {
        apptest::MachineTest::SetUp();
        // Set for every test and unset again in TearDown, so it does not outlive the fixture.
        setenv("WINLAYER_LOGON", "test", 1);
        platform::ui::SetDeadlockTimeout(30000);
        // The dialogs and the message texts the tests compare are loaded from these resources;
        // without them nothing further can pass.
        ASSERT_TRUE(m_resources.Use());
        m_backup = m_machine.Scratch("nas/backup");
        m_public = m_machine.Scratch("nas/public");
        std::filesystem::create_directories(m_backup);
        std::filesystem::create_directories(m_public);
        // Each share maps a name on the server to a scratch folder, so the tests can check the
        // folder directly for what was written through the share.
        ASSERT_TRUE(platform::fs::SetShare(kServer, u"Backup", m_backup));
        ASSERT_TRUE(platform::fs::SetShare(kServer, u"Public", m_public));
        ASSERT_TRUE(platform::net::SetShareAccount(kServer, u"alice", u"secret"));
        ASSERT_TRUE(platform::net::SetShareAccount(kServer, u"bob", u"hunter2"));
    }
    void TearDown() override {
        m_resources.Restore();
        unsetenv("WINLAYER_LOGON");
    }

    // The remote name a local letter leads to, or an empty string whenever WNetGetConnectionW
    // fails, so "not connected" compares equal to u"".
    static std::u16string Connection(const char16_t* local) {
        WCHAR remote[MAX_PATH] = {};
        DWORD length = MAX_PATH;
        if (WNetGetConnectionW(local, remote, &length) != ERROR_SUCCESS)
            return {};
        return remote;
    }
    // A dialog found by its caption; `visible`: once it shows (a dialog shows when its modal loop first idles,
    // so the selection dialog may ask for a user before it is seen).
    static HWND WaitForWindow(const char16_t* caption, bool visible = true) {
        // Polled until it holds, because the dialog is created on the other thread and shows up
        // only after some delay.
        HWND hwnd = nullptr;
        EXPECT_TRUE(uitest::Eventually([&] {
            hwnd = FindWindowW(nullptr, caption);
            return hwnd && (!visible || IsWindowVisible(hwnd));
        })) << platform::Utf16ToUtf8(caption);
        return hwnd;
    }
    static void SetText(HWND dlg, int id, const char16_t* text) { SetWindowTextW(GetDlgItem(dlg, id), text); }
    // Reads one list box item into a 256-character buffer; longer items are not expected here.
    static std::u16string ListText(HWND list, int index) {
        WCHAR text[256] = {};
        SendMessageW(list, LB_GETTEXT, index, reinterpret_cast<LPARAM>(text));
        return text;
    }

    // Taken in SetUp and restored in TearDown.
    apptest::ProgramResources m_resources;
    // Scratch folders behind the Backup and Public shares.
    std::string m_backup, m_public;
};

// The probe must report write access without leaving its own file behind. It must also leave a
// file of the same name that someone else put there, read-only and hidden, with its contents and
// attributes unchanged.
TEST_F(NasDialogsTest, TheProbeTellsWritableSharesAndNeverDeletesAFileItDidNotWrite) {
    EXPECT_EQ(ProbeShareAccess(u"\\\\127.0.0.7\\Backup"), NAS_ACCESS_READWRITE);
    EXPECT_FALSE(std::filesystem::exists(m_backup + "/.netbak_last_access"));
    // A share that does not exist can be neither opened nor listed, which gives NAS_ACCESS_NONE.
    EXPECT_EQ(ProbeShareAccess(u"\\\\127.0.0.7\\Nothing\\"), NAS_ACCESS_NONE);

    // Somebody's file of that name, read-only: still there afterwards, as it was.
    { std::ofstream(m_public + "/.netbak_last_access") << "keep"; }
    // The attributes are set through the share, the same way the probe sees them.
    const std::u16string probe = u"\\\\127.0.0.7\\Public\\.netbak_last_access";
    ASSERT_TRUE(SetFileAttributesW(probe.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    EXPECT_EQ(ProbeShareAccess(u"\\\\127.0.0.7\\Public\\"), NAS_ACCESS_READWRITE);
    std::string text;
    std::ifstream(m_public + "/.netbak_last_access") >> text;
    EXPECT_EQ(text, "keep");
    EXPECT_TRUE(GetFileAttributesW(probe.c_str()) & FILE_ATTRIBUTE_READONLY);
}

// A wrong password and an unknown server each fail with their own error code and leave the letter
// unconnected.
TEST_F(NasDialogsTest, ConnectShareRetriesOnACredentialConflictAndReportsFailuresWithoutALetter) {
    EXPECT_EQ(ConnectShare(kServer, u"Backup", u"alice", u"wrong", u"N:"), ERROR_LOGON_FAILURE);
    EXPECT_EQ(Connection(u"N:"), u"");
    EXPECT_EQ(ConnectShare(u"127.0.0.99", u"Backup", u"alice", u"secret", u"N:"), ERROR_BAD_NETPATH);

    // Bob holds the server; Alice's connection drops his once and goes through.
    ASSERT_EQ(AddShareConnection(kServer, u"Public", u"bob", u"hunter2", nullptr, nullptr), ERROR_SUCCESS);
    // The share name is matched without regard to case; a null share asks whether anything on the
    // server is connected.
    EXPECT_TRUE(IsShareConnected(kServer, u"public"));
    EXPECT_TRUE(IsShareConnected(kServer, nullptr));
    EXPECT_EQ(ConnectShare(kServer, u"Backup", u"alice", u"secret", u"N:"), ERROR_SUCCESS);
    EXPECT_EQ(Connection(u"N:"), u"\\\\127.0.0.7\\Backup");
    // The retry after the credential conflict dropped this connection, since it went to the same
    // server under the other account.
    EXPECT_FALSE(IsShareConnected(kServer, u"Public"));
    CString names;
    int count = 0;
    // Only the Backup connection is left; each name in the list ends with a newline.
    EnumerateConnectedShares(names, count);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(std::u16string(names.GetString()), u"\\\\127.0.0.7\\Backup\n");
    // Folders are listed by their last path part only, in the order the server gives them.
    EXPECT_EQ(EnumerateShareFolders(kServer, names, count), ERROR_SUCCESS);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(std::u16string(names.GetString()), u"Backup\nPublic\n");

    // Disconnecting the share frees its letter and the profile's record of it.
    EXPECT_TRUE(DisConnect(u"127.0.0.7\\", u"Backup"));
    // The server was given with a trailing backslash, which DisConnect trims away before it builds
    // the remote name.
    EXPECT_EQ(Connection(u"N:"), u"");
    EXPECT_FALSE(platform::fs::Drive(u'N').has_value());
    HKEY key = nullptr;
    EXPECT_NE(RegOpenKeyExW(HKEY_CURRENT_USER, u"Network\\N", 0, KEY_READ, &key), ERROR_SUCCESS);
    // Nothing is left on the server, so there is nothing to cancel and the result is false.
    EXPECT_FALSE(DisconnectAll(kServer));
}

// Makes a folder immutable (nothing can be made in it, not even by root) for its life.
class ImmutableFolder {
public:
    // The flags are read and then written back with the immutable bit added, so the folder's other
    // flags stay. If the open or either ioctl fails, m_done stays false.
    explicit ImmutableFolder(const std::string& path) : m_fd(open(path.c_str(), O_RDONLY | O_DIRECTORY)) {
        int flags = 0;
        m_done = m_fd >= 0 && ioctl(m_fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                 (flags |= FS_IMMUTABLE_FL, ioctl(m_fd, FS_IOC_SETFLAGS, &flags) == 0);
    }
    // Clears only the immutable bit, and only when this object set it, so the scratch folder can
    // be removed afterwards.
    ~ImmutableFolder() {
        int flags = 0;
        if (m_done && ioctl(m_fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags &= ~FS_IMMUTABLE_FL;
            ioctl(m_fd, FS_IOC_SETFLAGS, &flags);
        }
        if (m_fd >= 0)
            close(m_fd);
    }
    bool Done() const { return m_done; }

private:
    // Negative when the folder could not be opened.
    int m_fd;
    bool m_done = false;
};

// A share that can be listed but not written must be refused with NAS_ERROR_READ_ONLY. No letter
// and no profile record may remain, and its error message must use the stop icon.
TEST_F(NasDialogsTest, AShareThatCannotBeWrittenIsRefusedAndLeavesNoConnection) {
    const std::string archive = m_machine.Scratch("nas/archive");
    std::filesystem::create_directories(archive);
    // Written before the folder is made immutable, because after that nothing can be created in
    // it.
    std::ofstream(archive + "/old.txt") << "old";
    ASSERT_TRUE(platform::fs::SetShare(kServer, u"Archive", archive));
    ImmutableFolder readOnly(archive);
    // The test fails rather than skips here, so a machine that cannot run it does not pass
    // silently.
    if (!readOnly.Done())
        FAIL() << "the file system keeps no immutable folders (chattr +i needs root on ext4 or tmpfs)";
    EXPECT_EQ(ProbeShareAccess(u"\\\\127.0.0.7\\Archive"), NAS_ACCESS_READ);
    EXPECT_EQ(ConnectShare(kServer, u"Archive", u"alice", u"secret", u"R:"), NAS_ERROR_READ_ONLY);
    EXPECT_EQ(Connection(u"R:"), u"");
    EXPECT_FALSE(platform::fs::Drive(u'R').has_value());
    HKEY key = nullptr;
    EXPECT_NE(RegOpenKeyExW(HKEY_CURRENT_USER, u"Network\\R", 0, KEY_READ, &key), ERROR_SUCCESS);

    // Only the read-only message box is expected; its answer is IDOK.
    uitest::PromptScript prompts;
    prompts.Expect(platform::ui::PromptKind::MessageBox, u"You only have read access to the selected path.", IDOK);
    ShowShareError(NAS_ERROR_READ_ONLY);
    ASSERT_EQ(prompts.Seen().size(), 1u);
    EXPECT_EQ(prompts.Seen()[0].style & MB_ICONMASK, MB_ICONSTOP);
}

// Discovery through to connection. The first server found wants a logon before it lists its
// shares. The chosen share then asks for the account again, refuses one wrong password with a
// message, and connects on the right one to the highest free letter.
TEST_F(NasDialogsTest, AFoundServerIsConnectedWithCredentialsToTheChosenLetter) {
    std::string why;
    // The private namespace lets the responder take port 8097 on the test address without touching
    // the real network.
    if (!testsupport::EnterPrivateNetwork(why))
        FAIL() << why;
    // Each query gets three answers: a malformed one whose text length runs past its end, then the
    // same good answer twice. The good answer is 16 zero bytes, then for each of two texts a 1,
    // its length and its bytes. Only one server may appear, so the bad answer is dropped and the
    // repeat is not listed twice.
    testsupport::DatagramResponder responder(8097, "127.0.0.7", [](const std::vector<uint8_t>&) {
        std::vector<uint8_t> good(16, 0), bad(16, 0);
        for (const char* text : {"Storage-1", "Firmware 1.0"}) {
            good.push_back(1);
            good.push_back(static_cast<uint8_t>(std::strlen(text)));
            good.insert(good.end(), text, text + std::strlen(text));
        }
        bad.push_back(1);
        bad.push_back(90); // a length past the end
        bad.push_back('X');
        return std::vector<std::vector<uint8_t>>{bad, good, good};
    });
    ASSERT_TRUE(responder.Ready());

    uitest::PromptScript prompts;
    // One logon-failure message is expected, caused by the wrong password typed later in the
    // share's own Connect dialog.
    prompts.Expect(platform::ui::PromptKind::MessageBox, u"Logon failure: unknown user name or bad password.", IDOK);
    std::vector<std::u16string> servers, shares, letters;
    CSelectNasDlg dlg;
    // Plays the user while DoModal blocks the test thread. Its results are copied into vectors
    // that are checked only after join.
    std::thread user([&] {
        HWND select = WaitForWindow(u"Select NAS Servers", false);
        ASSERT_NE(select, nullptr);
        // The first server found is chosen and its shares asked for: the server wants a user first.
        HWND connect = WaitForWindow(u"Connect");
        ASSERT_NE(connect, nullptr);
        // The letter combo is read while the first Connect dialog is still up, and the dialog
        // already fills it by then.
        HWND combo = GetDlgItem(select, 1226);
        for (int i = 0; i < SendMessageW(combo, CB_GETCOUNT, 0, 0); ++i) {
            WCHAR text[8] = {};
            SendMessageW(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text));
            letters.push_back(text);
        }
        // Control 1605 is hidden in this first Connect dialog; the share's Connect dialog is told
        // apart later by its being visible.
        EXPECT_FALSE(IsWindowVisible(GetDlgItem(connect, 1605)));
        SetText(connect, 1607, u"alice");
        SetText(connect, 1609, u"secret");
        ASSERT_TRUE(platform::ui::Click(GetDlgItem(connect, IDOK)));
        HWND list = GetDlgItem(select, 1706);
        // Once logged on, the share list fills with both shares.
        ASSERT_TRUE(uitest::Eventually([&] { return SendMessageW(list, LB_GETCOUNT, 0, 0) == 2; }));
        HWND serverList = GetDlgItem(select, 1702);
        for (int i = 0; i < SendMessageW(serverList, LB_GETCOUNT, 0, 0); ++i)
            servers.push_back(ListText(serverList, i));
        for (int i = 0; i < 2; ++i)
            shares.push_back(ListText(list, i));
        // LB_SETCURSEL sends no notification, so the selection change is sent by hand as the list
        // would send it.
        SendMessageW(list, LB_SETCURSEL, 0, 0);
        SendMessageW(select, WM_COMMAND, MAKEWPARAM(1706, LBN_SELCHANGE), reinterpret_cast<LPARAM>(list));
        ASSERT_TRUE(platform::ui::Click(GetDlgItem(select, IDOK)));

        // The share's Connect dialog comes with the remembered user; a wrong password is told and it stays.
        ASSERT_TRUE(uitest::Eventually([&] {
            connect = FindWindowW(nullptr, u"Connect");
            return connect && IsWindowVisible(connect) && IsWindowVisible(GetDlgItem(connect, 1605));
        }));
        WCHAR text[64] = {};
        // The user name typed for the server is carried over into the share's dialog.
        GetWindowTextW(GetDlgItem(connect, 1607), text, 64);
        EXPECT_EQ(std::u16string(text), u"alice");
        SetText(connect, 1609, u"wrong");
        ASSERT_TRUE(platform::ui::Click(GetDlgItem(connect, IDOK)));
        ASSERT_TRUE(uitest::Eventually([&] { return prompts.Seen().size() == 1; }));
        // After the failure message the Connect dialog is still a window, so the user can try
        // again.
        EXPECT_TRUE(IsWindow(connect));
        SetText(connect, 1609, u"secret");
        ASSERT_TRUE(platform::ui::Click(GetDlgItem(connect, IDOK)));
    });
    // The modal loop runs here, and the user thread is joined only after it ends.
    const INT_PTR result = dlg.DoModal();
    user.join();
    ASSERT_EQ(result, IDOK);

    // Three answers came in, but only one server is listed.
    EXPECT_EQ(servers, std::vector<std::u16string>{u"Storage-1"});
    EXPECT_EQ(shares, (std::vector<std::u16string>{u"Backup", u"Public"}));
    // Only free letters are offered, the highest chosen.
    ASSERT_FALSE(letters.empty());
    for (const std::u16string& letter : letters)
        EXPECT_TRUE(letter != u"B:" && letter != u"C:" && letter != u"T:") << platform::Utf16ToUtf8(letter);
    // The highest letter offered is Z:, and it is the one the dialog hands back.
    EXPECT_EQ(letters.back(), u"Z:");
    EXPECT_EQ(std::u16string(dlg.GetDrive().GetString()), u"Z:");
    EXPECT_EQ(Connection(u"Z:"), u"\\\\127.0.0.7\\Backup");
    // A file created through the letter lands in the Backup folder, and the access probe leaves no
    // file there.
    HANDLE file = CreateFileW(u"Z:\\saved.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    EXPECT_TRUE(std::filesystem::exists(m_backup + "/saved.txt"));
    EXPECT_FALSE(std::filesystem::exists(m_backup + "/.netbak_last_access"));
}

// Pressing OK with no server selected asks for one. An address the dialog rejects is refused both
// by control 1707 and by OK. Through all of this the dialog stays open until Cancel.
TEST_F(NasDialogsTest, OkWithoutAServerOrWithAnInvalidAddressKeepsTheDialogOpen) {
    std::string why;
    if (!testsupport::EnterPrivateNetwork(why))
        FAIL() << why;
    uitest::PromptScript prompts;
    prompts.Expect(platform::ui::PromptKind::MessageBox, u"Please enter the share folder and IP address", IDOK)
        .Expect(platform::ui::PromptKind::MessageBox, u"Invalid IP address.", IDOK)
        .Expect(platform::ui::PromptKind::MessageBox, u"Invalid IP address.", IDOK);
    CSelectNasDlg dlg;
    std::thread user([&] {
        HWND select = WaitForWindow(u"Select NAS Servers");
        ASSERT_NE(select, nullptr);
        ASSERT_TRUE(platform::ui::Click(GetDlgItem(select, IDOK)));
        ASSERT_TRUE(uitest::Eventually([&] { return prompts.Seen().size() == 1; }));
        // Clicking 1703 shows 1707, enables the address field 1704 and disables the server list
        // 1702; the checks below depend on that switch.
        ASSERT_TRUE(platform::ui::Click(GetDlgItem(select, 1703)));
        ASSERT_TRUE(uitest::Eventually([&] { return IsWindowVisible(GetDlgItem(select, 1707)) != FALSE; }));
        EXPECT_TRUE(IsWindowEnabled(GetDlgItem(select, 1704)));
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(select, 1702)));
        // The address is set straight into the IP control, with no typing.
        SendMessageW(GetDlgItem(select, 1704), IPM_SETADDRESS, 0, MAKEIPADDRESS(230, 1, 1, 1));
        ASSERT_TRUE(platform::ui::Click(GetDlgItem(select, 1707)));
        ASSERT_TRUE(uitest::Eventually([&] { return prompts.Seen().size() == 2; }));
        ASSERT_TRUE(platform::ui::Click(GetDlgItem(select, IDOK)));
        ASSERT_TRUE(uitest::Eventually([&] { return prompts.Seen().size() == 3; }));
        EXPECT_TRUE(IsWindow(select));
        ASSERT_TRUE(platform::ui::Click(GetDlgItem(select, IDCANCEL)));
    });
    // Cancel is the only way out, so DoModal returns IDCANCEL.
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    user.join();
}

} // namespace
