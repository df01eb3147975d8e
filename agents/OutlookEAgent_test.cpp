// The Outlook Express agent on realistic identities of a Windows XP machine: two identities with their registry
// parts, store folders of ".DBX" files and an address book are backed up, wiped, and restored into two other
// identities of "this computer" chosen in the Select Identity dialog; the registry parts read back equal under the
// target identities' keys. Also the name/value list and the dialog's own rules.
#include "agents/AgentTestSupport.h"
#include "agents/NameValueList.h"
#include "agents/OutlookEAgent.h"
#include "agents/SelectIdentityDlg.h"
#include "app/AppTestSupport.h"

#include "platform/base/machine.h"
#include "platform/commctrl/commctrl.h"
#include "platform/registry/ini.h"
#include "platform/testing/eventually.h"
#include "platform/ui/input.h"

#include <algorithm>
#include <thread>

using namespace agenttest;

namespace {

// The four identity ids used throughout. Ann and Bob exist when the backup runs. Ann Home and Bob
// Home are created only after the wipe, as this computer's targets. kOe is the key below each
// identity that holds the store root, signatures, rules and blocked senders.
constexpr const char16_t* kAnn = u"{11111111-AAAA-4000-8000-000000000001}";
constexpr const char16_t* kBob = u"{22222222-BBBB-4000-8000-000000000002}";
constexpr const char16_t* kAnnHome = u"{33333333-CCCC-4000-8000-000000000003}";
constexpr const char16_t* kBobHome = u"{44444444-DDDD-4000-8000-000000000004}";
constexpr const char16_t* kOe = u"Software\\Microsoft\\Outlook Express\\5.0";

// Builds a path under HKEY_CURRENT_USER as "Identities\<id>", adding "\<below>" only when below is
// not empty. For example, Id(kBob, u"X") gives "Identities\<Bob's id>\X".
std::u16string Id(const char16_t* id, const std::u16string& below = u"") {
    return std::u16string(u"Identities\\") + id + (below.empty() ? u"" : u"\\" + below);
}
// Creates or opens the key, and the ASSERT leaves the helper at once if that fails. The result of
// the value write itself is not checked.
void Set(const std::u16string& path, const char16_t* name, DWORD type, const void* data, size_t size) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyW(HKEY_CURRENT_USER, path.c_str(), &key), ERROR_SUCCESS);
    RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), static_cast<DWORD>(size));
    RegCloseKey(key);
}
// The size counts the char16_t units plus the terminating zero, at two bytes each. For example,
// "Ann" takes (3 + 1) * 2 = 8 bytes.
void SetText(const std::u16string& path, const char16_t* name, const std::u16string& text, DWORD type = REG_SZ) {
    Set(path, name, type, text.c_str(), (text.size() + 1) * 2);
}
void SetDword(const std::u16string& path, const char16_t* name, DWORD value) {
    Set(path, name, REG_DWORD, &value, 4);
}

class OutlookEAgentTest : public AgentTest {
protected:
    // Order matters here. The machine version comes first, then drive B, the program file with its
    // App Paths entry, the identities, the accounts, the address book and the stores. Only after
    // all of that is the agent registered, so it finds a complete installation when the first tree
    // is built.
    void SetUp() override {
        AgentTest::SetUp();
        // Outlook Express lives on Windows XP.
        std::ofstream(platform::machine::PathOf("version")) << "platform=2\nmajor=5\nminor=1\nbuild=2600\n";
        // Drive B's root is the test executable's folder.
        platform::fs::DriveInfo bin;
        bin.letter = u'B';
        bin.hostRoot = apptest::ExeFolder();
        ASSERT_TRUE(platform::fs::SetDrive(bin));
        // The App Paths entry below names "C:\Program Files\...". The tests treat drive C: as
        // m_home: this file, the store folders and the address book are all written under m_home
        // but named by C: paths.
        Write("Program Files/Outlook Express/msimn.exe", "MZ");
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyW(HKEY_LOCAL_MACHINE,
                                u"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msimn.exe", &key),
                  ERROR_SUCCESS);
        const std::u16string program = u"C:\\Program Files\\Outlook Express\\msimn.exe";
        RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(program.c_str()),
                       static_cast<DWORD>((program.size() + 1) * 2));
        RegCloseKey(key);
        // The default identity is Ann, so her accounts go into the plain account manager keys
        // rather than under her identity.
        SetText(u"Identities", u"Default User ID", kAnn);
        Identity(kAnn, u"Ann", "OE/Ann");
        Identity(kBob, u"Bob", "OE/Bob");
        // Ann is the default identity: her accounts are the plain account manager's; Bob's are his own.
        SetText(u"Software\\Microsoft\\Internet Account Manager\\Accounts\\00000001", u"Account Name", u"ann.example");
        SetDword(u"Software\\Microsoft\\Internet Account Manager\\Accounts\\00000001", u"POP3 Port", 110);
        SetText(Id(kBob, u"Software\\Microsoft\\Internet Account Manager\\Accounts\\00000001"), u"Account Name",
                u"bob.example");
        // Account values as the account manager stores them: an encrypted password, text without its terminating
        // zero.
        const BYTE secret[] = {0x01, 0x02, 0x00, 0x00, 0xd0, 0x8c, 0x9d, 0xdf, 0x01, 0x15, 0xd1, 0x11, 0x8c, 0x7a};
        // Ann's plain account keys and Bob's identity keys get the same binary value and the same
        // display name. The display name is written without its terminating zero: "Mail user" has
        // 9 units, so 18 bytes.
        for (const std::u16string& account : {std::u16string(u"Software\\Microsoft\\Internet Account Manager"),
                                              Id(kBob, u"Software\\Microsoft\\Internet Account Manager")}) {
            Set(account + u"\\Accounts\\00000001", u"POP3 Password2", REG_BINARY, secret, sizeof secret);
            const std::u16string display = u"Mail user";
            Set(account + u"\\Accounts\\00000001", u"SMTP Display Name", REG_SZ, display.data(), display.size() * 2);
        }
        // The default value of this key names the address book file. Backup copies it to
        // "AddressBook.wab" in the set, and restore puts it back at this path.
        SetText(u"Software\\Microsoft\\WAB\\WAB4\\Wab File Name", nullptr, u"C:\\OE\\Address Book\\Ann.wab");
        // 5000 bytes of 'w', checked byte for byte after both backup and restore.
        Write("OE/Address Book/Ann.wab", std::string(5000, 'w'));
        // Each identity's store gets three ".dbx" files. Each file starts with its owner and its
        // own name, so Ann's and Bob's stores never compare equal by accident. Each is padded with
        // 3000 'd'.
        for (const char* who : {"Ann", "Bob"})
            for (const char* file : {"Inbox.dbx", "Folders.dbx", "Sent Items.dbx"})
                Write(std::string("OE/") + who + "/Store/" + file,
                      std::string(who) + " " + file + std::string(3000, 'd'));
        // AddAgent answers 1 when the agent was taken. The resources are switched in here and
        // switched back in TearDown.
        ASSERT_EQ(m_manager.AddAgent(&m_agent), 1);
        ASSERT_TRUE(m_resources.Use());
    }
    void TearDown() override {
        m_resources.Restore();
        AgentTest::TearDown();
    }
    // Writes one complete identity. It sets the identity values and a store root pointing at a
    // folder it creates. It also writes a signature naming the user, one mail rule and one
    // blocked-sender entry.
    void Identity(const char16_t* id, const char16_t* name, const std::string& folder) {
        SetText(Id(id), u"Username", name);
        // Values Outlook Express writes beside it: the id again, the ordinal, a binary password blob.
        SetText(Id(id), u"User ID", id);
        // The ordinal is the character code of id[1], the first character after the brace. For
        // kAnn that is u'1', which is 49.
        SetDword(Id(id), u"Identity Ordinal", static_cast<DWORD>(id[1]));
        const BYTE password[] = {0x4f, 0x00, 0x9a, 0xee, 0x10, 0x00, 0x00, 0x7f};
        Set(Id(id), u"Password", REG_BINARY, password, sizeof password);
        SetDword(Id(id, std::u16string(kOe) + u"\\Mail"), u"Accounts Checked", 1);
        // Turns the folder into a C: path with backslashes. For example, "OE/Ann" becomes
        // "C:\OE\Ann\Store", stored as REG_EXPAND_SZ.
        std::u16string store = u"C:\\" + platform::Utf8ToUtf16(folder) + u"\\Store";
        for (auto& c : store)
            if (c == u'/')
                c = u'\\';
        SetText(Id(id, kOe), u"Store Root", store, REG_EXPAND_SZ);
        std::filesystem::create_directories(m_home + "/" + folder + "/Store");
        // The signature text includes the user name, so the signatures restored later show which
        // source identity they came from.
        SetText(Id(id, std::u16string(kOe) + u"\\signatures"), u"Default Signature", u"00000000");
        SetText(Id(id, std::u16string(kOe) + u"\\signatures\\00000000"), u"text",
                std::u16string(name) + u"\r\n-- sent with care");
        SetDword(Id(id, std::u16string(kOe) + u"\\Rules\\Mail\\000"), u"Enabled", 1);
        const BYTE criteria[] = {0x02, 0x00, 0x00, 0x00, 0x10, 0x20};
        Set(Id(id, std::u16string(kOe) + u"\\Rules\\Mail\\000"), u"Criteria", REG_BINARY, criteria, sizeof criteria);
        SetText(Id(id, std::u16string(kOe) + u"\\Block Senders\\Mail\\Criteria\\0"), u"Value", u"spam@example.com");
    }
    // Writes the bytes in binary mode under m_home, creating any missing parent folders first.
    void Write(const std::string& relative, const std::string& bytes) {
        const std::string path = m_home + "/" + relative;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }
    // Maps each regular file directly inside the folder to its bytes, and ignores subfolders. A
    // missing folder gives an empty map, so comparing two maps compares both the file names and
    // their contents.
    static std::map<std::string, std::string> Files(const std::string& folder) {
        std::map<std::string, std::string> files;
        if (!std::filesystem::exists(folder))
            return files;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            if (entry.is_regular_file())
                files[entry.path().filename().string()] = ReadHost(entry.path().string());
        return files;
    }
    // The agent's top item, found as the child named "Outlook Express" under the tree's root.
    HTREEITEM Root(CShellTreeCtrl& tree) { return Child(tree, tree.GetRootItem(), u"Outlook Express"); }

    COutlookEAgent m_agent;
    apptest::ProgramResources m_resources;
};

// Picks, for each "Original User:" the dialog shows, the target the map names, and confirms it.
INT_PTR RunSelectIdentity(CSelectIdentityDlg& dlg, const std::map<std::u16string, std::u16string>& choices,
                          std::vector<std::u16string>& shown) {
    // This thread plays the user while DoModal runs the dialog on the test thread. It is joined
    // only after DoModal returns. A failed ASSERT inside the thread leaves only the lambda.
    std::thread user([&] {
        HWND hwnd = nullptr;
        // Waits until the dialog is both found and visible before reading any of its controls.
        ASSERT_TRUE(testsupport::Eventually([&] {
            hwnd = FindWindowW(nullptr, u"Select Identity");
            return hwnd && IsWindowVisible(hwnd);
        }));
        // There is one round per map entry, because the dialog shows its sources one at a time.
        for (size_t round = 0; round < choices.size(); ++round) {
            WCHAR source[256] = {};
            // Control 2403 shows the current source name. It is recorded in shown so the order can
            // be checked afterwards.
            GetWindowTextW(GetDlgItem(hwnd, 2403), source, 256);
            shown.emplace_back(source);
            const auto choice = choices.find(source);
            ASSERT_NE(choice, choices.end());
            // Control 2405 is the list view of targets. The item whose first column equals the
            // chosen target is looked up by its text.
            HWND list = GetDlgItem(hwnd, 2405);
            const int count = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
            int found = -1;
            for (int i = 0; i < count && found < 0; ++i) {
                WCHAR text[256] = {};
                LVITEMW item{};
                item.iSubItem = 0;
                item.pszText = text;
                item.cchTextMax = 256;
                SendMessageW(list, LVM_GETITEMTEXTW, i, reinterpret_cast<LPARAM>(&item));
                if (choice->second == text)
                    found = i;
            }
            ASSERT_GE(found, 0);
            LVITEMW state{};
            // The target is both selected and focused. The test then waits for OK to become
            // enabled before clicking it.
            state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
            state.state = LVIS_SELECTED | LVIS_FOCUSED;
            SendMessageW(list, LVM_SETITEMSTATE, found, reinterpret_cast<LPARAM>(&state));
            ASSERT_TRUE(testsupport::Eventually([&] { return IsWindowEnabled(GetDlgItem(hwnd, IDOK)) != FALSE; }));
            ASSERT_TRUE(platform::ui::Click(GetDlgItem(hwnd, IDOK)));
            // After every OK except the last, waits until control 2403 shows a different source.
            // Otherwise the next round could read the old name again.
            if (round + 1 < choices.size()) {
                ASSERT_TRUE(testsupport::Eventually([&] {
                    WCHAR next[256] = {};
                    GetWindowTextW(GetDlgItem(hwnd, 2403), next, 256);
                    return shown.back() != next;
                }));
            }
        }
    });
    const INT_PTR result = dlg.DoModal();
    user.join();
    return result;
}

TEST_F(OutlookEAgentTest, TwoIdentitiesComeBackIntoTheIdentitiesTheUserChose) {
    Tree annAccounts, bobAccounts;
    // The account, signature, rule and blocked-sender trees are captured before the backup. They
    // are compared with the target identities' keys after the crossed restore.
    Dump(HKEY_CURRENT_USER, u"Software\\Microsoft\\Internet Account Manager", u"", annAccounts);
    Dump(HKEY_CURRENT_USER, Id(kBob, u"Software\\Microsoft\\Internet Account Manager"), u"", bobAccounts);
    Tree annOe, bobOe;
    for (const char16_t* part : {u"signatures", u"Rules", u"Block Senders"}) {
        Dump(HKEY_CURRENT_USER, Id(kAnn, std::u16string(kOe) + u"\\" + part), part, annOe);
        Dump(HKEY_CURRENT_USER, Id(kBob, std::u16string(kOe) + u"\\" + part), part, bobOe);
    }
    const auto annStore = Files(m_home + "/OE/Ann/Store");
    const auto bobStore = Files(m_home + "/OE/Bob/Store");

    CShellTreeCtrl& source = NewTree(kTreeBackup);
    HTREEITEM root = Root(source);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(Texts(source, root), (std::vector<CString>{u"Address Book", u"Ann", u"Bob"}));
    EXPECT_EQ(
        Texts(source, Child(source, root, u"Ann")),
        (std::vector<CString>{u"Account Settings", u"Block Sender", u"Mailbox", u"Message Rules", u"Signatures"}));
    source.CheckBranch(root, kStateChecked);
    JobRunner job(source, m_manager);
    job.Backup(CString(m_drive.Path()));
    // The count is 8: four registry parts times two identities. The mailbox store folders are
    // copied files, not counted parts.
    EXPECT_EQ(job.count, 8) << "four registry parts of each identity";
    EXPECT_EQ(ReadHost(SetHost("OutlookExpress/AddressBook.wab")), std::string(5000, 'w'));
    EXPECT_EQ(Files(SetHost("OutlookExpress/Ann/Mailbox")), annStore);
    EXPECT_EQ(Files(SetHost("OutlookExpress/Bob/Mailbox")), bobStore);
    // In "oe.ini", the "OutlookExpress" section maps each identity name to its id, and "MainID"
    // names the default identity at backup time.
    const CString oeIni = SetPath() + u"\\OutlookExpress\\oe.ini";
    WCHAR value[260] = {};
    GetPrivateProfileStringW(u"OutlookExpress", u"Bob", u"", value, 260, oeIni);
    EXPECT_EQ(CString(value), CString(kBob));
    GetPrivateProfileStringW(u"MainID", u"MainID", u"", value, 260, oeIni);
    EXPECT_EQ(CString(value), CString(kAnn));

    // The old identities go with their stores and the address book; this computer has two identities of its own.
    DeleteTree(HKEY_CURRENT_USER, u"Identities");
    DeleteTree(HKEY_CURRENT_USER, u"Software\\Microsoft\\Internet Account Manager");
    std::filesystem::remove_all(m_home + "/OE");
    // The new default is Ann Home. So on restore, the source that goes into Ann Home gets the
    // plain account keys.
    SetText(u"Identities", u"Default User ID", kAnnHome);
    Identity(kAnnHome, u"Ann Home", "Home/Ann");
    Identity(kBobHome, u"Bob Home", "Home/Bob");
    // The new identities' signatures, rules and blocked senders are deleted. What the later Dumps
    // find can then only be what the restore wrote.
    for (const char16_t* id : {kAnnHome, kBobHome})
        for (const char16_t* part : {u"signatures", u"Rules", u"Block Senders"})
            DeleteTree(HKEY_CURRENT_USER, Id(id, std::u16string(kOe) + u"\\" + part));
    // An identity that was never used is not offered.
    SetText(Id(u"{55555555-EEEE-4000-8000-000000000005}"), u"Username", u"Unused");

    CShellTreeCtrl& restore = NewTree(kTreeRestore);
    HTREEITEM set = Root(restore);
    ASSERT_NE(set, nullptr);
    auto texts = Texts(restore, set);
    // Sorted before comparing, so the check does not rely on the restore tree's item order.
    std::sort(texts.begin(), texts.end(), [](const CString& a, const CString& b) { return a.Compare(b) < 0; });
    EXPECT_EQ(texts, (std::vector<CString>{u"Address Book", u"Ann", u"Bob"}));
    restore.CheckBranch(set, kStateChecked);

    // The manager collects the checked identities, the dialog pairs them, and the manager hands the pairs over.
    CStringList sources, targets;
    // Collects only checked identity items and answers 1. The address book is checked too, but it
    // is not listed.
    EXPECT_EQ(m_manager.GetCheckedOEIdentities(&restore, sources), 1);
    EXPECT_EQ(sources.GetCount(), 2);
    EXPECT_EQ(sources.Find(u"Address Book"), nullptr);
    CSelectIdentityDlg dlg(&m_host);
    dlg.m_pSourceList = &sources;
    dlg.m_pTargetList = &targets;
    std::vector<std::u16string> shown;
    // Crossed on purpose: Ann's data into Bob Home, Bob's into Ann Home.
    EXPECT_EQ(RunSelectIdentity(dlg, {{u"Ann", u"Bob Home"}, {u"Bob", u"Ann Home"}}, shown), IDOK);
    // Each source was shown once, in the order of the list, and got the target chosen for it.
    ASSERT_EQ(shown.size(), 2u);
    ASSERT_EQ(targets.GetCount(), 2);
    // The first name shown is the head of the sources. The head of the targets is the choice made
    // for that name, so each pair stays in place.
    EXPECT_EQ(CString(shown[0].c_str()), sources.GetHead());
    EXPECT_EQ(targets.GetHead(), CString(shown[0] == u"Ann" ? u"Bob Home" : u"Ann Home"));
    // Hands the pairs to the agent. Both lists are emptied by the hand-over.
    EXPECT_EQ(m_manager.SetOEIdentityLists(&restore, sources, targets), 1);
    EXPECT_TRUE(sources.IsEmpty() && targets.IsEmpty());

    JobRunner back(restore, m_manager);
    back.Restore(1, CString());
    // Crossed as chosen: Bob Home's store now holds Ann's files, and Ann Home's store holds Bob's.
    EXPECT_EQ(Files(m_home + "/Home/Bob/Store"), annStore);
    EXPECT_EQ(Files(m_home + "/Home/Ann/Store"), bobStore);
    // The address book returns to the path named by the WAB key, which the wipe left in place.
    EXPECT_EQ(ReadHost(m_home + "/OE/Address Book/Ann.wab"), std::string(5000, 'w'));
    // Ann's accounts (the default identity's plain keys) now are Bob Home's own; Bob's are the default's plain ones.
    Tree after;
    Dump(HKEY_CURRENT_USER, Id(kBobHome, u"Software\\Microsoft\\Internet Account Manager"), u"", after);
    EXPECT_EQ(after, annAccounts);
    after.clear();
    Dump(HKEY_CURRENT_USER, u"Software\\Microsoft\\Internet Account Manager", u"", after);
    EXPECT_EQ(after, bobAccounts);
    Tree bobHomeOe, annHomeOe;
    for (const char16_t* part : {u"signatures", u"Rules", u"Block Senders"}) {
        Dump(HKEY_CURRENT_USER, Id(kBobHome, std::u16string(kOe) + u"\\" + part), part, bobHomeOe);
        Dump(HKEY_CURRENT_USER, Id(kAnnHome, std::u16string(kOe) + u"\\" + part), part, annHomeOe);
    }
    EXPECT_EQ(bobHomeOe, annOe);
    EXPECT_EQ(annHomeOe, bobOe);
}

TEST_F(OutlookEAgentTest, AnIdentityWithoutATargetIsLeftOutOfTheRestore) {
    CShellTreeCtrl& source = NewTree(kTreeBackup);
    source.CheckBranch(Root(source), kStateChecked);
    JobRunner job(source, m_manager);
    job.Backup(CString(m_drive.Path()));
    Tree before;
    Dump(HKEY_CURRENT_USER, u"Identities", u"", before);
    CShellTreeCtrl& restore = NewTree(kTreeRestore);
    restore.CheckBranch(Root(restore), kStateChecked);
    CStringList sources, targets;
    // "Nobody Here" is not an identity on this computer. Bob is not paired at all.
    sources.AddTail(u"Ann");
    targets.AddTail(u"Nobody Here");
    m_manager.SetOEIdentityLists(&restore, sources, targets);
    // Ann's store is emptied, so any copy into it would show in the final check.
    std::filesystem::remove_all(m_home + "/OE/Ann/Store");
    std::filesystem::create_directories(m_home + "/OE/Ann/Store");
    JobRunner back(restore, m_manager);
    back.Restore(1, CString());
    Tree after;
    Dump(HKEY_CURRENT_USER, u"Identities", u"", after);
    // The whole identities tree is unchanged and the store is still empty. The unpaired source
    // wrote nothing under any identity.
    EXPECT_EQ(after, before) << "no identity's keys were written";
    EXPECT_TRUE(Files(m_home + "/OE/Ann/Store").empty());
}

// The default identity changes after the restore tree was filled (the user switched identities meanwhile): the
// accounts of a source restored into the identity that is the default now go to the plain account keys, which that
// identity reads, not under its own key.
TEST_F(OutlookEAgentTest, AccountsGoToThePlainKeysOfTheIdentityThatIsTheDefaultAtRestore) {
    Tree annAccounts;
    Dump(HKEY_CURRENT_USER, u"Software\\Microsoft\\Internet Account Manager", u"", annAccounts);
    CShellTreeCtrl& source = NewTree(kTreeBackup);
    source.CheckBranch(Root(source), kStateChecked);
    JobRunner job(source, m_manager);
    job.Backup(CString(m_drive.Path()));
    CShellTreeCtrl& restore = NewTree(kTreeRestore);
    restore.CheckBranch(Root(restore), kStateChecked);
    // The default identity becomes Bob after the restore tree was filled. Both places for accounts
    // are cleared, so only restored values can appear in them.
    SetText(u"Identities", u"Default User ID", kBob);
    DeleteTree(HKEY_CURRENT_USER, u"Software\\Microsoft\\Internet Account Manager");
    DeleteTree(HKEY_CURRENT_USER, Id(kBob, u"Software\\Microsoft\\Internet Account Manager"));
    CStringList sources, targets;
    sources.AddTail(u"Ann");
    targets.AddTail(u"Bob");
    m_manager.SetOEIdentityLists(&restore, sources, targets);
    JobRunner back(restore, m_manager);
    back.Restore(1, CString());
    Tree after;
    Dump(HKEY_CURRENT_USER, u"Software\\Microsoft\\Internet Account Manager", u"", after);
    EXPECT_EQ(after, annAccounts);
    HKEY key = nullptr;
    // Nothing was created under Bob's own account key. Ann's accounts went only to the plain keys.
    EXPECT_NE(RegOpenKeyExW(HKEY_CURRENT_USER, Id(kBob, u"Software\\Microsoft\\Internet Account Manager").c_str(), 0,
                            KEY_READ, &key),
              ERROR_SUCCESS);
}

// The user switches identities between choosing what to back up and the backup. Outlook Express keeps the accounts
// of the identity that is the default one in the plain account keys and those of the others under their identity,
// so the backup, counting and copying, takes each identity's accounts by the default of its own time, and "MainID"
// names that default.
TEST_F(OutlookEAgentTest, TheBackupTakesTheDefaultIdentityOfItsOwnTime) {
    CShellTreeCtrl& source = NewTree(kTreeBackup);
    HTREEITEM root = Root(source);
    ASSERT_NE(root, nullptr);
    source.CheckBranch(root, kStateChecked);
    // After the items are checked, the default identity switches to Bob, and the accounts swap
    // places. Bob's accounts are now in the plain keys, and Ann's are under her identity.
    SetText(u"Identities", u"Default User ID", kBob);
    const std::u16string accounts = u"Software\\Microsoft\\Internet Account Manager";
    DeleteTree(HKEY_CURRENT_USER, accounts);
    DeleteTree(HKEY_CURRENT_USER, Id(kBob, accounts));
    SetText(accounts + u"\\Accounts\\00000001", u"Account Name", u"bob.example");
    SetText(Id(kAnn, accounts + u"\\Accounts\\00000001"), u"Account Name", u"ann.example");

    int count = 0, size = 0;
    // Called directly to check the counted parts, before the job runs the backup again through the
    // manager.
    m_agent.PrepareBackup(&source, root, SetPath(), 0x11, &count, &size);
    EXPECT_EQ(count, 8) << "each identity's accounts are found where they are now";
    JobRunner job(source, m_manager);
    job.Backup(CString(m_drive.Path()));
    EXPECT_EQ(job.count, 8);
    WCHAR value[260] = {};
    GetPrivateProfileStringW(u"MainID", u"MainID", u"", value, 260, SetPath() + u"\\OutlookExpress\\oe.ini");
    EXPECT_EQ(CString(value), CString(kBob));
    // Searches the saved part for the text as little-endian UTF-16 bytes, low byte first. For
    // example, "ab" is searched as 'a', 0, 'b', 0.
    const auto holds = [](const std::string& bytes, const std::u16string& text) {
        std::string units;
        for (char16_t c : text)
            units += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
        return bytes.find(units) != std::string::npos;
    };
    const std::string ann = ReadHost(SetHost("OutlookExpress/Ann/Account Settings"));
    const std::string bob = ReadHost(SetHost("OutlookExpress/Bob/Account Settings"));
    EXPECT_TRUE(holds(ann, u"ann.example") && !holds(ann, u"bob.example"));
    EXPECT_TRUE(holds(bob, u"bob.example") && !holds(bob, u"ann.example"));
}

// A path too long for the job's buffer fails its entry; an entry left out anyway stays out without a word.
TEST_F(OutlookEAgentTest, APathTooLongForTheBufferFailsItsEntry) {
    CShellTreeCtrl& source = NewTree(kTreeBackup);
    HTREEITEM root = Root(source);
    ASSERT_NE(root, nullptr);
    source.CheckBranch(root, kStateChecked);
    // The root's first child item.
    const HTREEITEM identity = source.GetChildItem(root);
    ASSERT_NE(identity, nullptr);
    // cbBuffer is sizeof small, which is 8 bytes for four WCHARs. That is too small for any path
    // of this entry.
    WCHAR small[4] = {};
    EXPECT_EQ(m_agent.GetBackupNodeAnswer(&source, identity, small, sizeof small), kNodeTooLong);
    // Once the item is unchecked, the same small buffer gives kNodeSkip, not the too-long answer.
    source.CheckBranch(identity, kStateUnchecked);
    EXPECT_EQ(m_agent.GetBackupNodeAnswer(&source, identity, small, sizeof small), kNodeSkip);
}

// Declining the identity step unchecks the identities only: the address book is still restored, and the manager
// finds no identity left to pair.
TEST_F(OutlookEAgentTest, UncheckedIdentitiesLeaveTheAddressBookChecked) {
    CShellTreeCtrl& source = NewTree(kTreeBackup);
    source.CheckBranch(Root(source), kStateChecked);
    JobRunner job(source, m_manager);
    job.Backup(CString(m_drive.Path()));
    CShellTreeCtrl& restore = NewTree(kTreeRestore);
    HTREEITEM root = Root(restore);
    ASSERT_NE(root, nullptr);
    CStringList none;
    // Right after the tree is filled, nothing is checked, so the manager answers 0.
    EXPECT_EQ(m_manager.GetCheckedOEIdentities(&restore, none), 0) << "nothing checked yet";
    restore.CheckBranch(Child(restore, root, u"Bob"), kStateChecked);
    restore.CheckBranch(Child(restore, root, u"Address Book"), kStateChecked);
    CStringList checked;
    EXPECT_EQ(m_manager.GetCheckedOEIdentities(&restore, checked), 1);
    ASSERT_EQ(checked.GetCount(), 1);
    EXPECT_EQ(checked.GetHead(), CString(u"Bob"));
    // Unchecks the identity items only. Address Book stays checked, and the root therefore stays
    // at least partly checked.
    m_manager.UncheckOEIdentities(&restore);
    EXPECT_EQ(restore.GetCheckState(Child(restore, root, u"Bob")), kStateUnchecked);
    EXPECT_EQ(restore.GetCheckState(Child(restore, root, u"Address Book")), kStateChecked);
    EXPECT_NE(restore.GetCheckState(root), kStateUnchecked);
    EXPECT_EQ(m_manager.GetCheckedOEIdentities(&restore, none), 0);
    EXPECT_TRUE(none.IsEmpty());
}

TEST_F(OutlookEAgentTest, SelectIdentityEndsAtOnceWithoutIdentitiesAndTheListKeepsNamesUnique) {
    // With no identities key, the dialog has nothing to offer. No user thread is started, so
    // DoModal must end by itself; it answers 3.
    DeleteTree(HKEY_CURRENT_USER, u"Identities");
    CShellTreeCtrl& tree = NewTree(kTreeBackup);
    (void)tree;
    CStringList sources, targets;
    sources.AddTail(u"Ann");
    CSelectIdentityDlg dlg(&m_host);
    dlg.m_pSourceList = &sources;
    dlg.m_pTargetList = &targets;
    EXPECT_EQ(dlg.DoModal(), 3);

    CNameValueList list;
    // Add answers 1 for a new name and 0 for one already present in the same case. "Ann" and "ann"
    // are both kept.
    EXPECT_EQ(list.Add(u"Ann", u"1"), 1);
    EXPECT_EQ(list.Add(u"ann", u"2"), 1) << "names compare with regard to case";
    EXPECT_EQ(list.Add(u"Ann", u"3"), 0);
    for (int i = 0; i < 10; ++i) {
        CString name;
        name.Format(u"n%d", i);
        EXPECT_EQ(list.Add(name, u"v"), 1);
    }
    EXPECT_EQ(list.GetCount(), 12);
    EXPECT_EQ(CString(list.Lookup(u"Ann")), CString(u"1"));
    EXPECT_EQ(list.Lookup(u"nobody"), nullptr);
    LPCTSTR names[12] = {};
    // There are 12 names. Room for 11 gives 0; room for 12 gives 1 and fills the names in the
    // order they were added, so names[1] is "ann".
    EXPECT_EQ(list.GetNames(names, 11), 0);
    EXPECT_EQ(list.GetNames(names, 12), 1);
    EXPECT_EQ(CString(names[1]), CString(u"ann"));
    // Two sources and one target: the lists do not pair.
    CStringList two, one;
    two.AddTail(u"A");
    two.AddTail(u"B");
    one.AddTail(u"X");
    // Two sources and one target do not pair, and the answer is 0.
    EXPECT_EQ(m_agent.SetIdentityPairs(two, one), 0);
}

// A registry part that cannot be saved (its key went between the listing and the backup) is logged and left out,
// but its identity keeps its line in "oe.ini": the identity's copied store and its other parts are offered on
// restore and come back.
TEST_F(OutlookEAgentTest, AnIdentityWhosePartCannotBeSavedIsStillOfferedWithItsStore) {
    const auto bobStore = Files(m_home + "/OE/Bob/Store");
    CShellTreeCtrl& source = NewTree(kTreeBackup);
    HTREEITEM root = Root(source);
    ASSERT_NE(root, nullptr);
    source.CheckBranch(root, kStateChecked);
    // Bob's rules key is deleted after the items were checked, so that part has nothing to save
    // when the job runs.
    DeleteTree(HKEY_CURRENT_USER, Id(kBob, std::u16string(kOe) + u"\\Rules"));
    JobRunner job(source, m_manager);
    job.Backup(CString(m_drive.Path()));
    EXPECT_EQ(job.count, 7) << "Bob's rules were not saved";
    EXPECT_FALSE(std::filesystem::exists(SetHost("OutlookExpress/Bob/Message Rules")));
    WCHAR value[260] = {};
    GetPrivateProfileStringW(u"OutlookExpress", u"Bob", u"", value, 260, SetPath() + u"\\OutlookExpress\\oe.ini");
    EXPECT_EQ(CString(value), CString(kBob));

    std::filesystem::remove_all(m_home + "/OE/Bob/Store");
    std::filesystem::create_directories(m_home + "/OE/Bob/Store");
    CShellTreeCtrl& restore = NewTree(kTreeRestore);
    HTREEITEM set = Root(restore);
    ASSERT_NE(set, nullptr);
    HTREEITEM bob = Child(restore, set, u"Bob");
    ASSERT_NE(bob, nullptr);
    // Expanding Bob lists the parts the set actually holds. "Message Rules" is absent and the
    // other four remain.
    UserExpand(restore, bob);
    auto texts = Texts(restore, bob);
    std::sort(texts.begin(), texts.end(), [](const CString& a, const CString& b) { return a.Compare(b) < 0; });
    EXPECT_EQ(texts, (std::vector<CString>{u"Account Settings", u"Block Sender", u"Mailbox", u"Signatures"}));
    restore.CheckBranch(set, kStateChecked);
    CStringList sources, targets;
    // Each identity is paired with the identity of the same name on this computer.
    for (const char16_t* name : {u"Ann", u"Bob"}) {
        sources.AddTail(name);
        targets.AddTail(name);
    }
    m_manager.SetOEIdentityLists(&restore, sources, targets);
    JobRunner back(restore, m_manager);
    back.Restore(1, CString());
    // Bob's emptied store comes back in full, even though one of his registry parts was missing
    // from the set.
    EXPECT_EQ(Files(m_home + "/OE/Bob/Store"), bobStore);
}

TEST_F(OutlookEAgentTest, TwoIdentitiesOfOneNameAreSavedApart) {
    // Bob's identity takes the user name "Ann". The later of the two in registry order is then
    // listed and saved as "Ann (2)".
    SetText(Id(kBob), u"Username", u"Ann");
    CShellTreeCtrl& source = NewTree(kTreeBackup);
    HTREEITEM root = Root(source);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(Texts(source, root), (std::vector<CString>{u"Address Book", u"Ann", u"Ann (2)"}));
    source.CheckBranch(root, kStateChecked);
    JobRunner job(source, m_manager);
    job.Backup(CString(m_drive.Path()));
    WCHAR value[260] = {};
    // The "Ann (2)" entry in "oe.ini" maps to Bob's id. The store saved under "Ann (2)/Mailbox" is
    // Bob's.
    GetPrivateProfileStringW(u"OutlookExpress", u"Ann (2)", u"", value, 260, SetPath() + u"\\OutlookExpress\\oe.ini");
    EXPECT_EQ(CString(value), CString(kBob));
    EXPECT_EQ(Files(SetHost("OutlookExpress/Ann (2)/Mailbox")), Files(m_home + "/OE/Bob/Store"));
}

} // namespace
