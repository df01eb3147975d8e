// The Windows Mail agent on a realistic store folder and its three registry subtrees: backed up, wiped, restored
// (the store byte for byte, the subtrees read back equal key by key and value by value); cancelled jobs leave the
// previous backup and the live data alone; a restore whose copy is incomplete keeps the live store; jobs killed at
// any moment leave the store and the backup whole, the earlier or the new one.
#include "agents/AgentTestSupport.h"
#include "agents/WindowsMailAgent.h"

#include "platform/registry/ini.h"
#include "platform/registry/registry.h"
#include "platform/testing/child_test.h"

#include <chrono>
#include <csignal>
#include <functional>
#include <map>
#include <poll.h>
#include <random>
#include <sys/inotify.h>
#include <thread>
#include <tuple>

using namespace agenttest;

namespace {

void Set(const std::u16string& path, const char16_t* name, DWORD type, const void* data, size_t size) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyW(HKEY_CURRENT_USER, path.c_str(), &key), ERROR_SUCCESS);
    RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), static_cast<DWORD>(size));
    RegCloseKey(key);
}
void SetText(const std::u16string& path, const char16_t* name, const std::u16string& text, DWORD type = REG_SZ) {
    Set(path, name, type, text.c_str(), (text.size() + 1) * 2);
}

constexpr const char16_t* kSubtrees[] = {u"Software\\Microsoft\\Windows Mail", u"Identities",
                                         u"Software\\Microsoft\\IAM"};

class WindowsMailAgentTest : public AgentTest {
protected:
    void SetUp() override {
        AgentTest::SetUp();
        Write("Program Files/Windows Mail/WinMail.exe", "MZ");
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyW(HKEY_LOCAL_MACHINE,
                                u"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\WinMail.exe", &key),
                  ERROR_SUCCESS);
        const std::u16string program = u"C:\\Program Files\\Windows Mail\\WinMail.exe";
        RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(program.c_str()),
                       static_cast<DWORD>((program.size() + 1) * 2));
        RegCloseKey(key);
        // The store and the settings Windows Mail keeps for it.
        SetText(u"Software\\Microsoft\\Windows Mail", u"Store Root", u"C:\\AppData\\Local\\Microsoft\\Windows Mail",
                REG_EXPAND_SZ);
        const DWORD one = 1;
        Set(u"Software\\Microsoft\\Windows Mail", u"Store Migrated", REG_DWORD, &one, 4);
        const BYTE blob[] = {0x01, 0x00, 0xff, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80,
                             0x90, 0xa0, 0xb0, 0xc0, 0xd0, 0xe0, 0xf0, 0x0f, 0x1e, 0x2d, 0x3c};
        Set(u"Software\\Microsoft\\Windows Mail\\Mail", u"Frame Pos", REG_BINARY, blob, sizeof blob);
        SetText(u"Software\\Microsoft\\Windows Mail\\Signatures\\00000000", u"text", u"Ann\r\nKovra tester");
        // The identities as Windows Mail leaves them: keys named by a GUID in braces, with the values it writes
        // there (a binary password blob, text stored without its terminating zero).
        SetText(u"Identities", u"Default User ID", u"{A1B2C3D4-0000-1111-2222-333344445555}");
        SetText(u"Identities", u"Last User ID", u"{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}");
        Set(u"Identities", u"Identity Ordinal", REG_DWORD, &one, 4);
        for (const char16_t* id :
             {u"{A1B2C3D4-0000-1111-2222-333344445555}", u"{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}"}) {
            const std::u16string key = std::u16string(u"Identities\\") + id;
            SetText(key, u"User ID", id);
            Set(key, u"Password", REG_BINARY, blob, sizeof blob);
            SetText(key + u"\\Software\\Microsoft\\Windows Mail", u"Store Root",
                    u"%UserProfile%\\AppData\\Local\\Microsoft\\Windows Mail", REG_EXPAND_SZ);
            const std::u16string unterminated = u"Inbox";
            Set(key + u"\\Software\\Microsoft\\Windows Mail\\Mail", u"Last Folder", REG_SZ, unterminated.data(),
                unterminated.size() * 2);
        }
        SetText(u"Identities\\{A1B2C3D4-0000-1111-2222-333344445555}", u"Username", u"Main Identity");
        SetText(u"Identities\\{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}", u"Username", u"Second Identity");
        const char16_t multi[] = u"pop3\0smtp\0";
        Set(u"Software\\Microsoft\\IAM\\Accounts\\00000001", u"Kinds", REG_MULTI_SZ, multi, sizeof multi);
        SetText(u"Software\\Microsoft\\IAM\\Accounts\\00000001", u"Account Name", u"mail.example.org");
        for (const char16_t* subtree : kSubtrees)
            Dump(HKEY_CURRENT_USER, subtree, u"", m_before[subtree]);
        Write(kStore + "/WindowsMail.MSMessageStore", std::string(100000, 's'));
        Write(kStore + "/Local Folders/Inbox/{3A0E1F2B}.eml", "Subject: hello\r\n\r\nfirst");
        Write(kStore + "/Local Folders/Sent Items/{77AA0011}.eml", "Subject: re\r\n\r\nsecond");
        Write(kStore + "/Contacts/Ann.contact", "<contact/>");
        ASSERT_EQ(m_manager.AddAgent(&m_agent), 1);
    }
    void Write(const std::string& relative, const std::string& bytes) {
        const std::string path = m_home + "/" + relative;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }
    HTREEITEM Root(CShellTreeCtrl& tree) { return Child(tree, tree.GetRootItem(), u"Windows Mail"); }
    // Every file below a host folder with its bytes.
    static std::map<std::string, std::string> Files(const std::string& folder) {
        std::map<std::string, std::string> files;
        if (!std::filesystem::exists(folder))
            return files;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
            if (entry.is_regular_file())
                files[std::filesystem::relative(entry.path(), folder).string()] = ReadHost(entry.path().string());
        return files;
    }
    void BackUp(bool cancel = false) {
        CShellTreeCtrl& source = NewTree(kTreeBackup);
        HTREEITEM root = Root(source);
        ASSERT_NE(root, nullptr);
        source.CheckBranch(root, kStateChecked);
        JobRunner job(source, m_manager);
        job.Backup(CString(m_drive.Path()), cancel);
    }
    void Restore(bool cancel = false) {
        CShellTreeCtrl& restore = NewTree(kTreeRestore);
        HTREEITEM item = Root(restore);
        ASSERT_NE(item, nullptr);
        restore.CheckBranch(item, kStateChecked);
        JobRunner job(restore, m_manager);
        job.Restore(1, CString(), cancel);
    }

    const std::string kStore = "AppData/Local/Microsoft/Windows Mail";
    std::map<std::u16string, Tree> m_before;
    CWindowsMailAgent m_agent;
};

TEST_F(WindowsMailAgentTest, StoreAndSettingsComeBackWhole) {
    const auto store = Files(m_home + "/" + kStore);
    BackUp();
    EXPECT_EQ(Files(SetHost("WindowsMail/KovraWMStore")), store);
    EXPECT_FALSE(std::filesystem::exists(SetHost("WindowsMailBackup"))) << "the staging folder took its place";
    WCHAR recorded[2048] = {};
    GetPrivateProfileStringW(u"WindowsMail", u"KovraWMReg", u"", recorded, 2048, SetPath() + u"\\WindowsMail\\wm.ini");
    EXPECT_EQ(CString(recorded), CString(u"C:\\AppData\\Local\\Microsoft\\Windows Mail"));
    for (const char* file : {"WindowsMailMain", "Identities", "IAM"})
        EXPECT_TRUE(std::filesystem::exists(SetHost(std::string("WindowsMail/KovraWMReg/") + file))) << file;

    // The data goes: the store (a file the backup never saw stays only until the restore), and the settings.
    std::filesystem::remove_all(m_home + "/" + kStore);
    Write(kStore + "/Local Folders/Inbox/{NEW}.eml", "arrived after the backup");
    for (const char16_t* subtree : kSubtrees)
        DeleteTree(HKEY_CURRENT_USER, subtree);

    Restore();
    EXPECT_EQ(Files(m_home + "/" + kStore), store) << "the restored store replaces the live one whole";
    EXPECT_FALSE(std::filesystem::exists(m_home + "/" + kStore + " Restore"));
    for (const char16_t* subtree : kSubtrees) {
        Tree after;
        Dump(HKEY_CURRENT_USER, subtree, u"", after);
        EXPECT_EQ(after, m_before[subtree]) << platform::Utf16ToUtf8(subtree);
    }
}

TEST_F(WindowsMailAgentTest, CancelledJobsLeaveWhatWasThere) {
    BackUp();
    const auto saved = Files(SetHost("WindowsMail"));
    Write(kStore + "/Local Folders/Inbox/{later}.eml", "later mail");
    // A leftover of an interrupted run is not taken for a backup.
    std::filesystem::create_directories(SetHost("WindowsMailBackup/KovraWMStore"));
    std::ofstream(SetHost("WindowsMailBackup/KovraWMStore/stale.eml")) << "stale";
    BackUp(true);
    EXPECT_EQ(Files(SetHost("WindowsMail")), saved) << "a cancelled backup leaves the previous one";
    EXPECT_FALSE(std::filesystem::exists(SetHost("WindowsMailBackup/KovraWMStore/stale.eml")));
    BackUp();
    EXPECT_TRUE(std::filesystem::exists(SetHost("WindowsMail/KovraWMStore/Local Folders/Inbox/{later}.eml")));
    EXPECT_FALSE(std::filesystem::exists(SetHost("WindowsMail/KovraWMStore/stale.eml")));

    // A cancelled restore: the live store and the settings stay as they are.
    const auto live = Files(m_home + "/" + kStore);
    SetText(u"Identities\\{A1B2C3D4-0000-1111-2222-333344445555}", u"Username", u"Renamed");
    Restore(true);
    EXPECT_EQ(Files(m_home + "/" + kStore), live);
    WCHAR name[64] = {};
    DWORD size = sizeof name;
    HKEY key = nullptr;
    ASSERT_EQ(
        RegOpenKeyExW(HKEY_CURRENT_USER, u"Identities\\{A1B2C3D4-0000-1111-2222-333344445555}", 0, KEY_READ, &key),
        ERROR_SUCCESS);
    RegQueryValueExW(key, u"Username", nullptr, nullptr, reinterpret_cast<BYTE*>(name), &size);
    RegCloseKey(key);
    EXPECT_EQ(std::u16string(name), u"Renamed");
}

TEST_F(WindowsMailAgentTest, AnIncompleteRestoreKeepsTheLiveStore) {
    BackUp();
    const auto live = Files(m_home + "/" + kStore);
    // The copy into the staging folder misses a file (as a copy error would leave it).
    CShellTreeCtrl& restore = NewTree(kTreeRestore);
    HTREEITEM item = Root(restore);
    ASSERT_NE(item, nullptr);
    restore.SetCheckState(item, kStateChecked);
    int count = 0, size = 0;
    EXPECT_EQ(m_agent.PrepareRestore(&restore, item, KOVRA_JOB_TREE | KOVRA_JOB_COPY, &count, &size), 0);
    EXPECT_EQ(count, 3);
    std::filesystem::create_directories(m_home + "/" + kStore + " Restore");
    std::ofstream(m_home + "/" + kStore + " Restore/WindowsMail.MSMessageStore") << std::string(100000, 's');
    m_agent.AfterRestore(0, &restore, item);
    EXPECT_EQ(Files(m_home + "/" + kStore), live);
    EXPECT_TRUE(std::filesystem::exists(m_home + "/" + kStore + " Restore")) << "the partial copy is kept aside";
}

// Runs only as the child of the next test: a program of its own that backs up or restores Windows Mail (as
// WINDOWS_MAIL_CHILD says) in the test's machine, telling the parent when the job starts and when it has ended.
TEST(WindowsMailChild, DISABLED_RunsAJob) {
    const char* job = std::getenv("WINDOWS_MAIL_CHILD");
    if (!job)
        FAIL() << "runs only as the child of JobsKilledAtAnyMomentLeaveTheStoreAndTheBackupWhole";
    const bool restore = std::string(job) == "restore";
    CBackManager manager;
    ASSERT_TRUE(manager.Create());
    CHostWnd host;
    ASSERT_TRUE(host.CreateEx(0, nullptr, u"Host", WS_OVERLAPPEDWINDOW, 0, 0, 500, 700, nullptr, nullptr));
    CWindowsMailAgent agent;
    ASSERT_EQ(manager.AddAgent(&agent), 1);
    {
        CShellTreeCtrl tree;
        RECT rc{0, 0, 480, 680};
        ASSERT_TRUE(tree.Create(WS_CHILD | WS_VISIBLE | TVS_CHECKBOXES, rc, &host, 3202));
        ASSERT_TRUE(tree.InitTree(603, 130, 700, 3200, restore ? kTreeRestore : kTreeBackup, FALSE));
        if (restore)
            ASSERT_EQ(manager.FillRestoreTree(&tree, CString(u"T:\\KovraData\\") + manager.GetSetName()), 1);
        else
            manager.FillSourceTree(&tree);
        tree.SendMessage(WM_TREE_EXPAND_ROOT);
        HTREEITEM root = nullptr;
        for (HTREEITEM h = tree.GetChildItem(tree.GetRootItem()); h; h = tree.GetNextSiblingItem(h))
            if (tree.GetItemText(h) == CString(u"Windows Mail"))
                root = h;
        ASSERT_NE(root, nullptr);
        tree.CheckBranch(root, kStateChecked);
        JobRunner runner(tree, manager);
        testsupport::ReportToParent("started");
        if (restore)
            runner.Restore(1, CString());
        else
            runner.Backup(CString(u"T:\\"));
        tree.DestroyWindow();
    }
    testsupport::ReportToParent("ended");
    host.DestroyWindow();
    manager.RemoveAllAgents();
}

// Kills a process at the first change below a folder (the folder itself renamed or deleted, or anything in it or its
// subfolders created, changed, moved or deleted); false when the process ended before, or nothing changed within
// the limit.
class KillAtFirstChange {
public:
    explicit KillAtFirstChange(const std::string& folder) : m_fd(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
        Watch(folder);
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
            if (entry.is_directory())
                Watch(entry.path().string());
    }
    ~KillAtFirstChange() { close(m_fd); }
    bool Kill(pid_t pid, std::chrono::seconds limit) const {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline && ::kill(pid, 0) == 0) {
            pollfd ready{m_fd, POLLIN, 0};
            if (poll(&ready, 1, 20) == 1) {
                ::kill(pid, SIGKILL);
                return true;
            }
        }
        return false;
    }

private:
    void Watch(const std::string& folder) {
        EXPECT_GE(inotify_add_watch(m_fd, folder.c_str(),
                                    IN_CREATE | IN_DELETE | IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO | IN_MOVE_SELF |
                                        IN_DELETE_SELF | IN_ATTRIB),
                  0)
            << folder;
    }
    int m_fd;
};

// A backup or a restore killed at any moment: at the first change of the data it replaces (the previous backup,
// or the live store), and at random moments of the whole job. Once the agent runs again, that data is whole, as it
// was or as the job made it, never partly deleted or a mix, and nothing is left beside it.
TEST_F(WindowsMailAgentTest, JobsKilledAtAnyMomentLeaveTheStoreAndTheBackupWhole) {
    // A store of many messages, so that deleting one takes a while; it is backed up as it is.
    for (int i = 0; i < 300; ++i)
        Write(kStore + "/Local Folders/Inbox/message " + std::to_string(i) + ".eml", std::string(2000 + i, 'a'));
    BackUp();
    const std::string live = m_home + "/" + kStore;
    const std::string data = SetHost("WindowsMail");
    const std::string earlierBackup = m_machine.Scratch("earlier backup");
    std::filesystem::copy(data, earlierBackup, std::filesystem::copy_options::recursive);
    // Since then mail came and went.
    for (int i = 0; i < 300; i += 3)
        std::filesystem::remove(live + "/Local Folders/Inbox/message " + std::to_string(i) + ".eml");
    for (int i = 0; i < 100; ++i)
        Write(kStore + "/Local Folders/Inbox/later " + std::to_string(i) + ".eml", std::string(1000 + i, 'b'));
    Write(kStore + "/WindowsMail.MSMessageStore", std::string(120000, 't'));
    const std::string laterStore = m_machine.Scratch("later store");
    std::filesystem::copy(live, laterStore, std::filesystem::copy_options::recursive);
    const auto earlier = Files(earlierBackup + "/KovraWMStore");
    const auto later = Files(laterStore);
    ASSERT_NE(earlier, later);

    const auto putBack = [&] {
        for (const std::string& folder :
             {live, live + " Restore", live + ".KovraWMOld", data, data + "Backup", data + ".KovraWMOld"})
            std::filesystem::remove_all(folder);
        std::filesystem::copy(earlierBackup, data, std::filesystem::copy_options::recursive);
        std::filesystem::copy(laterStore, live, std::filesystem::copy_options::recursive);
    };
    struct Case {
        const char* job;
        std::string replaced; // the folder the job replaces
        std::string store;    // its store files
        std::map<std::string, std::string> before, after;
        std::function<void()> runAgain;
    } cases[] = {
        {"backup", data, data + "/KovraWMStore", earlier, later, [&] { NewTree(kTreeRestore); }},
        {"restore", live, live, later, earlier,
         [&] {
             CWindowsMailAgent next;
             EXPECT_EQ(next.OnRegister(), 1);
         }},
    };
    std::random_device device;
    const unsigned seed = device();
    std::mt19937 random(seed);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.job) + ", seed " + std::to_string(seed));
        // Uninterrupted, to know how long a job takes.
        putBack();
        auto start = std::chrono::steady_clock::now();
        {
            testsupport::ChildTest child("WindowsMailChild.DISABLED_RunsAJob", {{"WINDOWS_MAIL_CHILD", c.job}});
            ASSERT_EQ(child.ReadLine(std::chrono::seconds(120)), "started");
            start = std::chrono::steady_clock::now();
            ASSERT_EQ(child.ReadLine(std::chrono::seconds(120)), "ended");
            EXPECT_EQ(child.Wait(), 0);
        }
        const auto length =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        ASSERT_EQ(Files(c.store), c.after);

        for (int round = 0; round < 6; ++round) {
            SCOPED_TRACE(round);
            putBack();
            KillAtFirstChange watch(c.replaced);
            testsupport::ChildTest child("WindowsMailChild.DISABLED_RunsAJob", {{"WINDOWS_MAIL_CHILD", c.job}});
            ASSERT_EQ(child.ReadLine(std::chrono::seconds(120)), "started");
            if (round == 0) {
                EXPECT_TRUE(watch.Kill(child.Pid(), std::chrono::seconds(120))) << "the job changed nothing";
            } else {
                std::uniform_int_distribution<long> moment(0, length.count() + 50);
                std::this_thread::sleep_for(std::chrono::milliseconds(moment(random)));
            }
            child.Kill();
            c.runAgain();
            const auto files = Files(c.store);
            EXPECT_TRUE(files == c.before || files == c.after)
                << files.size() << " files, " << c.before.size() << " before, " << c.after.size() << " after";
            EXPECT_FALSE(std::filesystem::exists(c.replaced + ".KovraWMOld"));
        }
    }
}

TEST_F(WindowsMailAgentTest, PathsOutsideTheStoreAndOfTheSet) {
    CShellTreeCtrl& source = NewTree(kTreeBackup);
    ASSERT_NE(Root(source), nullptr);
    source.CheckBranch(Root(source), kStateChecked);
    int count = 0, size = 0;
    // A counting job sizes the three subtrees and writes nothing.
    m_agent.PrepareBackup(&source, Root(source), SetPath(), KOVRA_JOB_TREE | KOVRA_JOB_CALC, &count, &size);
    EXPECT_EQ(count, 3);
    EXPECT_GT(size, 0);
    EXPECT_FALSE(std::filesystem::exists(SetHost("WindowsMailBackup")));
    WCHAR src[2048] = u"\\\\?\\C:\\Program Files\\Windows Mail\\WinMail.exe";
    WCHAR dest[2048] = u"T:\\";
    EXPECT_EQ(m_agent.MapBackupPath(&source, Root(source), u"Ann@PC", src, dest, sizeof dest), kPathSkip);
    WCHAR inStore[2048] = u"\\\\?\\C:\\AppData\\Local\\Microsoft\\Windows Mail\\Contacts\\Ann.contact";
    lstrcpynW(dest, u"T:\\", 2048);
    EXPECT_EQ(m_agent.MapBackupPath(&source, Root(source), u"Ann@PC", inStore, dest, sizeof dest), kPathMapped);
    EXPECT_EQ(CString(dest), CString(u"T:\\KovraData\\Ann@PC\\WindowsMailBackup\\KovraWMStore\\Contacts\\Ann.contact"));
    // A place too long for the job's buffer fails its entry instead of leaving it out without a word.
    WCHAR small[16] = u"T:\\";
    EXPECT_EQ(m_agent.MapBackupPath(&source, Root(source), u"Ann@PC", inStore, small, sizeof small), kPathTooLong);
    EXPECT_EQ(m_agent.GetBackupNodeAnswer(&source, Root(source), small, sizeof small), kNodeTooLong);
}

} // namespace
