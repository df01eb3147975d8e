// The desktop, Favorites, documents and Vista profile agents in real source and restore trees over a home folder on
// drive C:, on the layer's default Windows (Vista) and on Windows XP.
#include "agents/DesktopAgent.h"
#include "agents/FavoritesAgent.h"
#include "agents/MyDocumentsAgent.h"
#include "agents/VistaProfileAgent.h"
#include "engine/BackManager.h"
#include "engine/CheckTreeCtrl.h"
#include "engine/ShellItemData.h"
#include "engine/ShellTreeCtrl.h"

#include "platform/afx/Wnd.h"
#include "platform/base/machine.h"
#include "platform/base/strings.h"
#include "platform/testing/scratch_drive.h"
#include "platform/ui/message.h"
#include "platform/ui/window.h"
#include "platform/ui/winuser_constants.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Parent folders are made first, so one call can place a file deep in a scratch tree. The default
// text "data" is enough where only the file's presence counts.
void WriteFile(const std::string& path, const std::string& text = "data") {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Each test gets drive C: mapped onto a scratch "home" folder, HOME and USER pointing there, the
// four agents registered with a fresh manager, and a host window that parents every tree NewTree
// makes.
class FolderAgentsTest : public testsupport::ScratchDriveTest {
protected:
    void SetUp() override {
        m_home = m_machine.Scratch("home");
        platform::fs::DriveInfo c;
        c.letter = u'C';
        c.hostRoot = m_home;
        ASSERT_TRUE(platform::fs::SetDrive(c));
        // The old values are kept for TearDown; an unset variable is saved as an empty string.
        m_oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
        m_oldUser = std::getenv("USER") ? std::getenv("USER") : "";
        setenv("HOME", m_home.c_str(), 1);
        // The user name is what the profile item shows and what the sets' "ann@PC" folder begins
        // with.
        setenv("USER", "ann", 1);
        unsetenv("XDG_CONFIG_HOME");
        // Music is the one profile folder none of the four agents names; the profile listing must
        // still offer it.
        for (const char* folder : {"Desktop", "Documents", "Favorites", "Music"})
            fs::create_directories(m_home + "/" + folder);
        WriteFile(m_home + "/Desktop/Notes/a.txt");
        // Favorites holds "desktop.ini" in lower case in a subfolder and "DESKTOP.INI" at its top,
        // so the filter is seen on both levels and regardless of case.
        WriteFile(m_home + "/Favorites/Links/desktop.ini");
        WriteFile(m_home + "/Favorites/Links/site.url");
        WriteFile(m_home + "/Favorites/DESKTOP.INI");
        // Documents holds a "desktop.ini" too; it must stay visible, showing the filter is
        // Favorites' own.
        WriteFile(m_home + "/Documents/desktop.ini");
        WriteFile(m_home + "/Documents/letter.doc");
        // The manager must exist before any agent is added; each AddAgent must answer 1.
        ASSERT_TRUE(m_manager.Create());
        // Registration order of the program: Favorites second, the desktop third, documents fourth, the profile
        // eighth (the agents between them are not part of this test).
        for (CBackAgent* agent : std::initializer_list<CBackAgent*>{&m_favorites, &m_desktop, &m_documents, &m_profile})
            ASSERT_EQ(m_manager.AddAgent(agent), 1);
        // A 500 by 700 window that holds the 480 by 680 trees.
        ASSERT_TRUE(m_host.CreateEx(0, nullptr, u"Host", WS_OVERLAPPEDWINDOW, 0, 0, 500, 700, nullptr, nullptr));
    }
    // Trees are destroyed before their parent window; the agents are removed and the environment
    // is put back afterwards.
    void TearDown() override {
        for (auto& tree : m_trees)
            tree->DestroyWindow();
        m_host.DestroyWindow();
        m_manager.RemoveAllAgents();
        setenv("HOME", m_oldHome.c_str(), 1);
        setenv("USER", m_oldUser.c_str(), 1);
    }

    void UseWindowsXP() {
        // Trees built after this call see Windows XP, version 5.1 build 2600; earlier trees keep
        // the default.
        std::ofstream(platform::machine::PathOf("version")) << "platform=2\nmajor=5\nminor=1\nbuild=2600\n";
    }

    // The tree is created with checkboxes and filled by its type: restore trees from setPath,
    // monitor trees, or source trees otherwise. Each fill must answer 1.
    CShellTreeCtrl& NewTree(int type, LPCTSTR setPath = nullptr) {
        // Trees are held by unique_ptr, so the returned reference stays valid when the vector
        // grows.
        m_trees.push_back(std::make_unique<CShellTreeCtrl>());
        CShellTreeCtrl& tree = *m_trees.back();
        RECT rc{0, 0, 480, 680};
        EXPECT_TRUE(tree.Create(WS_CHILD | WS_VISIBLE | TVS_CHECKBOXES, rc, &m_host, 3202));
        EXPECT_TRUE(tree.InitTree(603, 130, 700, 3200, type, FALSE));
        if (type == kTreeRestore)
            EXPECT_EQ(m_manager.FillRestoreTree(&tree, setPath), 1);
        else if (type == kTreeMonitor)
            EXPECT_EQ(m_manager.FillMonitorTree(&tree), 1);
        else
            EXPECT_EQ(m_manager.FillSourceTree(&tree), 1);
        // Opens the root, so the agents' items become the root's direct children where ItemOf
        // looks.
        tree.SendMessage(WM_TREE_EXPAND_ROOT);
        return tree;
    }
    // Already expanded items are left alone. Others are selected and given a right-arrow key, as a
    // user would, so the agent's expand handler runs.
    static void Expand(CShellTreeCtrl& tree, HTREEITEM hItem) {
        if (tree.GetItemState(hItem, TVIS_EXPANDED) & TVIS_EXPANDED)
            return;
        tree.SelectItem(hItem);
        tree.SendMessage(WM_KEYDOWN, VK_RIGHT, 0);
    }
    // Children's texts in tree order; tests compare whole vectors where order counts.
    static std::vector<std::u16string> Texts(CShellTreeCtrl& tree, HTREEITEM hParent) {
        std::vector<std::u16string> texts;
        for (HTREEITEM h = tree.GetChildItem(hParent); h; h = tree.GetNextSiblingItem(h))
            texts.emplace_back(tree.GetItemText(h).GetString());
        return texts;
    }
    // The first child whose text matches exactly, with case; null when none does.
    static HTREEITEM Child(CShellTreeCtrl& tree, HTREEITEM hParent, const std::u16string& text) {
        for (HTREEITEM h = tree.GetChildItem(hParent); h; h = tree.GetNextSiblingItem(h))
            if (std::u16string(tree.GetItemText(h).GetString()) == text)
                return h;
        return nullptr;
    }
    static CBackAgent* OwnerOf(CShellTreeCtrl& tree, HTREEITEM hItem) {
        // Item data is read as CShellItemData; an item without data has no owner.
        auto* data = reinterpret_cast<CShellItemData*>(tree.GetItemData(hItem));
        return data ? data->m_pAgent : nullptr;
    }
    // Only direct children of the root are searched.
    HTREEITEM ItemOf(CShellTreeCtrl& tree, CBackAgent* agent) {
        for (HTREEITEM h = tree.GetChildItem(tree.GetRootItem()); h; h = tree.GetNextSiblingItem(h))
            if (OwnerOf(tree, h) == agent)
                return h;
        return nullptr;
    }
    // A set made by ann on PC with the given folders of agents.
    std::u16string MakeSet(const std::string& driveFolder) {
        // The set layout on a drive: KovraData, then "ann@PC", then each agent's data folder.
        // "DesktopOld" also holds "Desktop" in its name, so the desktop agent has two candidates.
        const std::string set = driveFolder + "/KovraData/ann@PC";
        WriteFile(set + "/Desktop/Notes/a.txt");
        WriteFile(set + "/DesktopOld/b.txt");
        WriteFile(set + "/Favorites/desktop.ini");
        WriteFile(set + "/MyDocuments/letter.doc");
        WriteFile(set + "/VistaProfileData/Documents/letter.doc");
        WriteFile(set + "/VistaProfileData/Videos/film.avi");
        // ntuser.dat is a file at the top of the profile data, listed beside the folders.
        WriteFile(set + "/VistaProfileData/ntuser.dat");
        // The set path is returned in the drive's own notation, as the restore tree takes it.
        return m_drive.Path("KovraData\\ann@PC");
    }

    std::string m_home, m_oldHome, m_oldUser;
    CBackManager m_manager;
    CFavoritesAgent m_favorites;
    CDesktopAgent m_desktop;
    CMyDocumentsAgent m_documents;
    CVistaProfileAgent m_profile;
    CWnd m_host;
    // Trees made during a test; each is destroyed in TearDown.
    std::vector<std::unique_ptr<CShellTreeCtrl>> m_trees;
};

// Vista is the default here, so neither tree type shows the three single-folder items.
TEST_F(FolderAgentsTest, OnVistaTheProfileItemStandsForTheUsersHomeAndTheSingleFolderAgentsAddNothing) {
    for (int type : {kTreeBackup, kTreeMonitor}) {
        CShellTreeCtrl& tree = NewTree(type);
        EXPECT_EQ(ItemOf(tree, &m_desktop), nullptr);
        EXPECT_EQ(ItemOf(tree, &m_favorites), nullptr);
        EXPECT_EQ(ItemOf(tree, &m_documents), nullptr);
        HTREEITEM hProfile = ItemOf(tree, &m_profile);
        ASSERT_NE(hProfile, nullptr);
        EXPECT_EQ(std::u16string(tree.GetItemText(hProfile).GetString()), u"ann");
        // The home folder is the root of drive C:, as SetUp mapped it, so the profile's root path
        // is just the drive.
        EXPECT_EQ(std::u16string(m_profile.GetRootPath().GetString()), u"C:");
        CString label;
        // The agent's own item is labelled with its data folder name and a colon.
        ASSERT_EQ(m_profile.GetItemLabel(&tree, hProfile, label), 1);
        EXPECT_EQ(std::u16string(label.GetString()), u"VistaProfileData:");
        // Every folder of the profile is offered; no list is fixed.
        Expand(tree, hProfile);
        const auto children = Texts(tree, hProfile);
        for (const char16_t* folder : {u"Desktop", u"Favorites", u"Music"})
            EXPECT_NE(std::find(children.begin(), children.end(), folder), children.end())
                << platform::Utf16ToUtf8(folder);
    }
}

TEST_F(FolderAgentsTest, OnWindowsXPTheThreeFolderItemsShowAndFavoritesNeverOffersDesktopIni) {
    UseWindowsXP();
    CShellTreeCtrl& tree = NewTree(kTreeBackup);
    EXPECT_EQ(ItemOf(tree, &m_profile), nullptr);
    HTREEITEM hDesktop = ItemOf(tree, &m_desktop);
    HTREEITEM hFavorites = ItemOf(tree, &m_favorites);
    HTREEITEM hDocuments = ItemOf(tree, &m_documents);
    ASSERT_TRUE(hDesktop && hFavorites && hDocuments);
    EXPECT_EQ(std::u16string(tree.GetItemText(hDesktop).GetString()), u"Desktop");

    CString name;
    TCHAR type = 0;
    // The agent's item is named with its data folder and a colon, and is of type 'D'.
    ASSERT_EQ(m_desktop.GetItemName(&tree, hDesktop, name, type), 1);
    EXPECT_EQ(std::u16string(name.GetString()), u"Desktop:");
    EXPECT_EQ(type, u'D');

    Expand(tree, hDesktop);
    HTREEITEM hNotes = Child(tree, hDesktop, u"Notes");
    ASSERT_NE(hNotes, nullptr);
    // Below the agent's item, the name is the item's own component, with no colon.
    ASSERT_EQ(m_desktop.GetItemName(&tree, hNotes, name, type), 1);
    EXPECT_EQ(std::u16string(name.GetString()), u"Notes");
    EXPECT_EQ(type, u'D');

    Expand(tree, hFavorites);
    // Links is the only child: "DESKTOP.INI" at the top of Favorites is left out despite its case.
    EXPECT_EQ(Texts(tree, hFavorites), (std::vector<std::u16string>{u"Links"}));
    HTREEITEM hLinks = Child(tree, hFavorites, u"Links");
    Expand(tree, hLinks);
    EXPECT_EQ(Texts(tree, hLinks), (std::vector<std::u16string>{u"site.url"}));

    Expand(tree, hDocuments);
    const auto documents = Texts(tree, hDocuments);
    // Documents lists its desktop.ini; only Favorites leaves it out.
    EXPECT_NE(std::find(documents.begin(), documents.end(), u"desktop.ini"), documents.end());
    EXPECT_NE(std::find(documents.begin(), documents.end(), u"letter.doc"), documents.end());
}

TEST_F(FolderAgentsTest, BackupAndRestorePathsOfTheFolderAgents) {
    UseWindowsXP();
    NewTree(kTreeBackup); // reads the folders
    TCHAR buffer[2048];
    // The buffer is preset with the destination "X:\", because MapBackupPath reads it on entry and
    // writes its result into it. The default 4096 bytes match the 2048 TCHARs of the buffer.
    auto backup = [&](CBackAgent& agent, const std::u16string& source, int cb = 4096) {
        lstrcpynW(buffer, u"X:\\", 2048);
        std::u16string src = source;
        const int r = agent.MapBackupPath(nullptr, nullptr, u"ann@PC", src.data(), buffer, cb);
        return r == kPathMapped ? std::u16string(buffer) : r == kPathTooLong ? u"too long" : u"skip";
    };
    // A source given with "\\?\" is matched without it, and the result gets the prefix once.
    EXPECT_EQ(backup(m_desktop, u"\\\\?\\C:\\Desktop\\Notes\\a.txt"),
              u"\\\\?\\X:\\KovraData\\ann@PC\\Desktop\\Notes\\a.txt");
    // "desktop" matches the Desktop folder regardless of case; the result is spelled as the data
    // folder.
    EXPECT_EQ(backup(m_desktop, u"C:\\desktop\\Notes"), u"\\\\?\\X:\\KovraData\\ann@PC\\Desktop\\Notes");
    // A path outside the folder (as the monitor may pass) is skipped, not mapped to a wrong place.
    EXPECT_EQ(backup(m_desktop, u"C:\\Desktop2\\x.txt"), u"skip");
    // Another drive lies outside the folder and is skipped.
    EXPECT_EQ(backup(m_desktop, u"D:\\other\\x.txt"), u"skip");
    EXPECT_EQ(backup(m_favorites, u"C:\\Favorites\\Links\\site.url"),
              u"\\\\?\\X:\\KovraData\\ann@PC\\Favorites\\Links\\site.url");
    // A share path has no drive letter and is skipped.
    EXPECT_EQ(backup(m_favorites, u"\\\\server\\share\\Favorites\\x"), u"skip");
    // Documents map into the data folder "MyDocuments", not "Documents".
    EXPECT_EQ(backup(m_documents, u"C:\\Documents\\letter.doc"),
              u"\\\\?\\X:\\KovraData\\ann@PC\\MyDocuments\\letter.doc");
    // A result longer than the buffer fails its entry.
    EXPECT_EQ(backup(m_desktop, u"C:\\Desktop\\" + std::u16string(60, u'n'), 100), u"too long");

    auto restore = [&](CBackAgent& agent, int option, LPCTSTR dest, const std::u16string& source) {
        std::u16string src = source;
        const int r = agent.MapRestorePath(nullptr, nullptr, option, dest, src.data(), buffer, 4096);
        return r == kPathMapped ? std::u16string(buffer) : u"skip";
    };
    // A set of another user and computer still restores into the current user's folders.
    const std::u16string inSet = u"\\\\?\\T:\\KovraData\\bob@OTHER\\Desktop\\Notes\\a.txt";
    WriteFile(m_drive.Host("KovraData/bob@OTHER/Desktop/Notes/a.txt"));
    EXPECT_EQ(restore(m_desktop, 1, nullptr, inSet), u"\\\\?\\C:\\Desktop\\Notes\\a.txt");
    // The flat option keeps only the file name; the destination's trailing backslash is not
    // doubled.
    EXPECT_EQ(restore(m_desktop, 2, u"E:\\Restored\\", inSet), u"\\\\?\\E:\\Restored\\a.txt");
    // A folder in the set, restored flat, maps to the chosen folder itself.
    EXPECT_EQ(restore(m_desktop, 2, u"E:\\Restored", u"\\\\?\\T:\\KovraData\\bob@OTHER\\Desktop\\Notes"),
              u"\\\\?\\E:\\Restored");
    // Option 3 keeps the data folder and the path below it under the chosen folder.
    EXPECT_EQ(restore(m_desktop, 3, u"E:\\Restored", inSet), u"\\\\?\\E:\\Restored\\Desktop\\Notes\\a.txt");
    // The flat option needs a chosen folder; an empty one skips.
    EXPECT_EQ(restore(m_desktop, 2, u"", inSet), u"skip");
    // Only options 1 to 3 map; 4 skips.
    EXPECT_EQ(restore(m_desktop, 4, u"E:\\", inSet), u"skip");
    EXPECT_EQ(restore(m_favorites, 1, nullptr, u"\\\\?\\T:\\KovraData\\bob@OTHER\\Favorites\\Links\\site.url"),
              u"\\\\?\\C:\\Favorites\\Links\\site.url");
}

// A home folder may hold two folders whose names differ only in case. A change in the one the user did not select
// is neither taken for the selected one nor mapped onto its copy; a spelling that is not there beside the selected
// folder still stands for it.
TEST_F(FolderAgentsTest, AFolderOfAnotherCaseBesideTheSelectedOneIsNotItsCopy) {
    UseWindowsXP();
    // A "documents" folder beside "Documents", holding another letter.doc.
    WriteFile(m_home + "/documents/letter.doc", "other");
    WriteFile(m_home + "/Documents/Letters/a.txt");
    // A "letters" folder beside the selected "Letters" inside Documents.
    WriteFile(m_home + "/Documents/letters/a.txt", "other");
    WriteFile(m_home + "/Documents/Drafts/b.txt");
    CShellTreeCtrl& tree = NewTree(kTreeMonitor);
    HTREEITEM hDocuments = ItemOf(tree, &m_documents);
    ASSERT_NE(hDocuments, nullptr);
    Expand(tree, hDocuments);
    HTREEITEM hLetters = Child(tree, hDocuments, u"Letters");
    HTREEITEM hDrafts = Child(tree, hDocuments, u"Drafts");
    ASSERT_TRUE(hLetters && hDrafts);
    tree.CheckBranch(hLetters, kStateChecked);
    tree.CheckBranch(hDrafts, kStateChecked);
    // Checking two of the children leaves the documents item partly checked.
    ASSERT_EQ(tree.GetCheckState(hDocuments), kStatePartial);

    struct Case {
        const char16_t* path;
        bool covered;           // with Letters and Drafts selected below the documents item
        const char16_t* mapped; // by the documents item's own mapping ("skip": no path of its)
    };
    const Case cases[] = {
        {u"C:\\Documents\\Letters\\a.txt", true, u"\\\\?\\X:\\KovraData\\ann@PC\\MyDocuments\\Letters\\a.txt"},
        {u"C:\\Documents\\letters\\a.txt", false, u"\\\\?\\X:\\KovraData\\ann@PC\\MyDocuments\\letters\\a.txt"},
        {u"C:\\documents\\letter.doc", false, u"skip"},
        {u"C:\\documents\\Letters\\a.txt", false, u"skip"},
        {u"C:\\documents", false, u"skip"},
        // A spelling that is not on disk beside the selected folder's stands for that folder.
        {u"C:\\Documents\\DRAFTS\\b.txt", true, u"\\\\?\\X:\\KovraData\\ann@PC\\MyDocuments\\DRAFTS\\b.txt"},
        {u"c:\\Documents\\Letters", true, u"\\\\?\\X:\\KovraData\\ann@PC\\MyDocuments\\Letters"},
    };
    TCHAR buffer[2048];
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::Utf16ToUtf8(c.path));
        CPtrList agents;
        // CollectAgents answers TRUE only when a checked item covers the path.
        EXPECT_EQ(m_manager.CollectAgents(&tree, c.path, agents), c.covered ? TRUE : FALSE);
        lstrcpynW(buffer, u"X:\\", 2048);
        std::u16string source = c.path;
        // Mapping follows the documents item alone, whatever is checked: "letters" lies inside
        // Documents and maps, while paths in "documents" lie in another folder and skip.
        const int r = m_documents.MapBackupPath(nullptr, nullptr, u"ann@PC", source.data(), buffer, 4096);
        EXPECT_EQ(r == kPathMapped ? std::u16string(buffer) : u"skip", c.mapped);
    }
}

TEST_F(FolderAgentsTest, RestoreTreesShowTheSetsFoldersOnEitherSystem) {
    // The set is made at the top of the scratch drive.
    const std::u16string set = MakeSet(m_drive.Host(""));
    {
        // Vista: the profile folder shows under the set's user; only sub-folders the current profile has show,
        // under its names, beside the files.
        CShellTreeCtrl& tree = NewTree(kTreeRestore, set.c_str());
        HTREEITEM hRoot = tree.GetRootItem();
        HTREEITEM hProfile = ItemOf(tree, &m_profile);
        ASSERT_NE(hProfile, nullptr);
        EXPECT_EQ(std::u16string(tree.GetItemText(hProfile).GetString()), u"ann");
        // On Vista the profile item can be checked; on XP it is fixed.
        EXPECT_NE(tree.GetCheckState(hProfile), kStateFixed);
        // The desktop agent shows the first folder whose name holds "Desktop" (the shell lists "Desktop" first).
        HTREEITEM hDesktop = ItemOf(tree, &m_desktop);
        ASSERT_NE(hDesktop, nullptr);
        Expand(tree, hProfile);
        const auto children = Texts(tree, hProfile);
        // The set's "Documents" shows under the name the current profile gives it.
        EXPECT_NE(std::find(children.begin(), children.end(), u"My Documents"), children.end());
        EXPECT_NE(std::find(children.begin(), children.end(), u"ntuser.dat"), children.end());
        // The set holds Videos, but the scratch profile has no such folder, so it is left out.
        EXPECT_EQ(std::find(children.begin(), children.end(), u"Videos"), children.end());
        (void)hRoot;
    }
    // Only trees built from here on see XP; the set stays the same.
    UseWindowsXP();
    {
        CShellTreeCtrl& tree = NewTree(kTreeRestore, set.c_str());
        HTREEITEM hProfile = ItemOf(tree, &m_profile);
        ASSERT_NE(hProfile, nullptr);
        // On XP the profile item shows its data folder name and is fixed, so it cannot be checked.
        EXPECT_EQ(std::u16string(tree.GetItemText(hProfile).GetString()), u"VistaProfileData");
        EXPECT_EQ(tree.GetItemState(hProfile, TVIS_STATEIMAGEMASK) & TVIS_STATEIMAGEMASK, kStateFixed);
        ASSERT_NE(ItemOf(tree, &m_favorites), nullptr);
        ASSERT_NE(ItemOf(tree, &m_documents), nullptr);
        HTREEITEM hFavorites = ItemOf(tree, &m_favorites);
        Expand(tree, hFavorites);
        // The set's Favorites holds only desktop.ini, and the restore tree lists it.
        EXPECT_EQ(Texts(tree, hFavorites), (std::vector<std::u16string>{u"desktop.ini"}));
    }
}

} // namespace
