// The application object of the workflow tests: the storage tests' one, with the backup manager and the enclosure
// client window that the program's application object owns too.
#pragma once

#include "agents/RegularFileAgent.h"
#include "app/AppTestSupport.h"
#include "engine/BackManager.h"
#include "engine/CheckTreeCtrl.h"
#include "engine/ShellTreeCtrl.h"
#include "storage/EnclosureWnd.h"
#include "storage/StorageTestSupport.h"

#include "platform/afx/ModuleState.h"
#include "platform/base/module.h"
#include "platform/base/strings.h"
#include "platform/fs/paths.h"
#include "platform/ui/input.h"
#include "platform/ui/message.h"
#include "platform/ui/ui_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <sys/stat.h>

class CWorkflowTestApp : public CStorageTestApp {
public:
    CWorkflowTestApp()
        : m_pEnclosureWnd(std::make_unique<CEnclosureWnd>()), m_pBackManager(std::make_unique<CBackManager>()) {}

    // The secure-disk manager a test made (the previous one goes). A template, so that only its callers need the
    // manager's class.
    template <class TManager> void UseZentraManager(std::unique_ptr<TManager> pManager) {
        UseManager(std::move(pManager));
    }

    CBackManager* GetBackManager() const override { return m_pBackManager.get(); }
    CEnclosureWnd* GetEnclosureWnd() const override { return m_pEnclosureWnd.get(); }
    // As the program answers: an eligible drive on which the backup manager finds backup data.
    BOOL HasBackupData(int nLetterIndex) override {
        return IsEligibleDrive(nLetterIndex) && m_pBackManager->HasBackupData(static_cast<TCHAR>(u'A' + nLetterIndex));
    }

private:
    std::unique_ptr<CEnclosureWnd> m_pEnclosureWnd;
    std::unique_ptr<CBackManager> m_pBackManager;
};

// The test program's one application object (BackupWizard_test.cpp).
extern CWorkflowTestApp theApp;

// As the user: waits (at most `limit`) until the progress dialog titled `title` offers Finish, and clicks it.
inline void ClickFinishWhenOffered(const char16_t* title, std::chrono::seconds limit = std::chrono::seconds(60)) {
    HWND hProgress = nullptr;
    ASSERT_TRUE(uitest::Eventually(
        [&] {
            hProgress = FindWindowW(nullptr, title);
            WCHAR text[64] = {};
            if (hProgress)
                GetWindowTextW(GetDlgItem(hProgress, IDCANCEL), text, 64);
            return hProgress && std::u16string(text) == u"Finish";
        },
        limit))
        << "no progress dialog \"" << platform::Utf16ToUtf8(title) << "\" offered Finish";
    ASSERT_TRUE(platform::ui::Click(GetDlgItem(hProgress, IDCANCEL)));
}

// The set-up the workflow tests share: the application reset under the program's root key and the program's own
// resources. A test adds what it needs on top (the config folder, the home drive, the backup manager with a file
// agent, more drives) and destroys its windows in DestroyWindows, which runs after the manager's jobs are cancelled
// and before its agents go.
class WorkflowTest : public apptest::MachineTest {
protected:
    static constexpr LPCTSTR kRootKey = u"Software\\VEVUVUV\\Kovra";

    void SetUp() override {
        apptest::MachineTest::SetUp();
        platform::ui::SetDeadlockTimeout(60000);
        theApp.Reset();
        theApp.SetRootKey(kRootKey);
        ASSERT_TRUE(m_resources.Use());
    }
    // The config folder T:\program, whose Main.ini lets any drive be a destination.
    void UseConfigFolder() {
        ::mkdir((m_drive.Root() + "/program").c_str(), 0755);
        ASSERT_TRUE(theApp.InitConfigFolder(u"T:\\program"));
        m_drive.Write("program/Config/Main.ini", "[Main]\nDriveType=1\n");
        theApp.ReadDriveType();
    }

    void TearDown() override {
        if (m_bManagerUsed) {
            EXPECT_TRUE(m_manager.CancelAllJobs(20000));
        }
        DestroyWindows();
        if (m_bManagerUsed)
            m_manager.RemoveAllAgents();
        if (m_bAppManagerUsed)
            theApp.GetBackManager()->RemoveAllAgents();
        if (m_bHomeSet)
            setenv("HOME", m_oldHome.c_str(), 1);
        m_resources.Restore();
    }
    virtual void DestroyWindows() {}

    // Drive C: over a scratch home folder, which HOME names too until the test ends.
    void UseHome(DWORD dwSerial = 0x1000) {
        m_home = m_machine.Scratch("home");
        platform::fs::DriveInfo c;
        c.letter = u'C';
        c.hostRoot = m_home;
        c.serial = dwSerial;
        ASSERT_TRUE(platform::fs::SetDrive(c));
        m_oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
        m_bHomeSet = true;
        setenv("HOME", m_home.c_str(), 1);
    }
    // The backup manager, started with the file agent as its one agent; the application's own manager gets the
    // agent too when asked (it answers which drives hold backups).
    void StartManager(bool bAppManagerToo = false) {
        m_bManagerUsed = true;
        ASSERT_TRUE(m_manager.Create());
        ASSERT_EQ(m_manager.AddAgent(&m_agent), 1);
        if (bAppManagerToo) {
            m_bAppManagerUsed = true;
            ASSERT_EQ(theApp.GetBackManager()->AddAgent(&m_agent), 1);
        }
    }
    // A drive over a scratch folder (its host folder returned), with a serial number of its own if given.
    std::string AddDrive(WCHAR letter, DWORD serial = 0) {
        platform::fs::DriveInfo drive;
        drive.letter = letter;
        drive.hostRoot = m_machine.Scratch(std::string(1, static_cast<char>(letter)) + "drive");
        drive.serial = serial;
        std::filesystem::create_directories(drive.hostRoot);
        EXPECT_TRUE(platform::fs::SetDrive(drive));
        return drive.hostRoot;
    }

    // The item reached from the tree's root through the items of these texts, each expanded on the way; null when
    // one is missing.
    static HTREEITEM FindItem(CShellTreeCtrl& tree, std::initializer_list<const char16_t*> names) {
        HTREEITEM hItem = tree.GetRootItem();
        for (const char16_t* name : names) {
            tree.SelectItem(hItem);
            tree.Expand(hItem, TVE_EXPAND);
            HTREEITEM hFound = nullptr;
            for (HTREEITEM c = tree.GetChildItem(hItem); c; c = tree.GetNextSiblingItem(c))
                if (tree.GetItemText(c) == CString(name))
                    hFound = c;
            if (!hFound)
                return nullptr;
            hItem = hFound;
        }
        return hItem;
    }
    // Checks the item at `names` (T:\Data unless told) in the manager's source tree of `treeKind` (the monitor's or a
    // backup's) as the dialog `treeDialog` shows it, and saves the selection at `selection`, where the page or wizard
    // under test reads it.
    void SaveSelection(CWnd& parent, LPCTSTR selection, int treeDialog, int treeKind,
                       std::initializer_list<const char16_t*> names = {u"Local Disk (T:)", u"Data"}) {
        CShellTreeCtrl tree;
        ASSERT_TRUE(tree.Create(WS_CHILD | WS_VISIBLE | TVS_CHECKBOXES, RECT{0, 0, 400, 500}, &parent, 77));
        ASSERT_TRUE(tree.InitTree(603, 130, 700, treeDialog, treeKind, FALSE));
        ASSERT_EQ(treeKind == kTreeMonitor ? m_manager.FillMonitorTree(&tree) : m_manager.FillSourceTree(&tree), 1);
        tree.SendMessage(WM_TREE_EXPAND_ROOT);
        HTREEITEM item = FindItem(tree, names);
        ASSERT_NE(item, nullptr);
        tree.CheckBranch(item, kStateChecked);
        ASSERT_TRUE(tree.SaveSelecton(selection, nullptr));
        tree.DestroyWindow();
    }

    apptest::ProgramResources m_resources;
    std::string m_home, m_oldHome;
    CBackManager m_manager;
    CRegularFileAgent m_agent;

private:
    bool m_bManagerUsed = false;
    bool m_bAppManagerUsed = false;
    bool m_bHomeSet = false;
};
