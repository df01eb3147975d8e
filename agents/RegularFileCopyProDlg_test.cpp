// The copy-progress dialog over a real backup: the selection file a wizard saved, the hidden tree the dialog
// rebuilds from it, the size estimate, the copy job through the backup manager, the File Error dialog answered by
// a user thread, the free-space question, and the run's log read back with the log's own reader.
#include "agents/RegularFileAgent.h"
#include "app/AppTestSupport.h"
#include "copylib/TestAccess.h"
#include "engine/BackManager.h"
#include "engine/CopyProDlg.h"
#include "engine/ItemIDList.h"
#include "engine/ShellTreeCtrl.h"

#include "platform/afx/ModuleState.h"
#include "platform/base/module.h"
#include "platform/base/strings.h"
#include "platform/fs/files.h"
#include "platform/fs/find.h"
#include "platform/fs/paths.h"
#include "platform/registry/registry.h"
#include "platform/shell/changenotify.h"
#include "platform/system/desktop_bus_test_support.h"
#include "platform/system/security.h"
#include "platform/ui/input.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/session.h"
#include "platform/ui/ui_test_support.h"
#include "platform/ui/window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

CTestApp theApp;

namespace {

constexpr LPCTSTR kRootKey = u"Software\\VEVUVUV\\Kovra";

class CHostWnd : public CWnd {};

class CopyProDlgTest : public apptest::MachineTest {
protected:
    void SetUp() override {
        apptest::MachineTest::SetUp();
        platform::ui::SetDeadlockTimeout(60000);
        theApp.Reset();
        theApp.SetRootKey(kRootKey);
        ASSERT_TRUE(m_resources.Use());
        ::mkdir((m_drive.Root() + "/program").c_str(), 0755);
        ASSERT_TRUE(theApp.InitConfigFolder(u"T:\\program"));

        m_home = m_machine.Scratch("home");
        platform::fs::DriveInfo c;
        c.letter = u'C';
        c.hostRoot = m_home;
        ASSERT_TRUE(platform::fs::SetDrive(c));
        m_oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
        setenv("HOME", m_home.c_str(), 1);
        ASSERT_TRUE(m_manager.Create());
        ASSERT_EQ(m_manager.AddAgent(&m_agent), 1);
        ASSERT_TRUE(m_host.CreateEx(0, nullptr, u"Host", WS_OVERLAPPEDWINDOW, 0, 0, 500, 700, nullptr, nullptr));
    }
    void TearDown() override {
        EXPECT_TRUE(m_manager.CancelAllJobs(20000));
        m_host.DestroyWindow();
        m_manager.RemoveAllAgents();
        setenv("HOME", m_oldHome.c_str(), 1);
        m_resources.Restore();
    }

    // Fills a source tree (a child of the host window) and opens T:; returns T:'s item.
    HTREEITEM FillSourceTree(CShellTreeCtrl& tree) {
        RECT rc{0, 0, 480, 680};
        EXPECT_TRUE(tree.Create(WS_CHILD | WS_VISIBLE | TVS_CHECKBOXES, rc, &m_host, 3202));
        EXPECT_TRUE(tree.InitTree(603, 130, 700, 3200, kTreeBackup, FALSE));
        EXPECT_EQ(m_manager.FillSourceTree(&tree), 1);
        tree.SendMessage(WM_TREE_EXPAND_ROOT);
        HTREEITEM h = nullptr;
        for (HTREEITEM c = tree.GetChildItem(tree.GetRootItem()); c; c = tree.GetNextSiblingItem(c))
            if (tree.GetItemText(c) == CString(u"Local Disk (T:)"))
                h = c;
        EXPECT_NE(h, nullptr);
        if (!h)
            return nullptr;
        tree.SelectItem(h);
        tree.SendMessage(WM_KEYDOWN, VK_RIGHT, 0);
        return h;
    }
    static HTREEITEM ChildNamed(CShellTreeCtrl& tree, HTREEITEM hParent, const std::u16string& name) {
        for (HTREEITEM c = tree.GetChildItem(hParent); c; c = tree.GetNextSiblingItem(c))
            if (tree.GetItemText(c) == CString(name))
                return c;
        return nullptr;
    }
    // Checks the named items of T:'s top level in a source tree and saves the selection as the wizard does.
    void SaveSelection(const std::vector<std::u16string>& relatives = {u"Data"}) {
        CShellTreeCtrl tree;
        HTREEITEM h = FillSourceTree(tree);
        ASSERT_NE(h, nullptr);
        for (const std::u16string& relative : relatives) {
            HTREEITEM item = ChildNamed(tree, h, relative);
            ASSERT_NE(item, nullptr);
            tree.CheckBranch(item, kStateChecked);
        }
        const CString path(u"T:\\program\\Config\\ManualBackup.rpr");
        ASSERT_TRUE(tree.SaveSelecton(path, nullptr));
        theApp.SetCurrentSelectionFile(path);
        tree.DestroyWindow();
    }
    static void SetErrorHandling(DWORD dwValue) {
        HKEY hKey = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\VEVUVUV\\Kovra\\CopyProgress", 0, nullptr, 0,
                                  KEY_WRITE, nullptr, &hKey, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExW(hKey, u"ErrorHandling", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dwValue), 4);
        RegCloseKey(hKey);
    }
    // Runs the dialog modally while `user` acts on the windows a user would see.
    static INT_PTR RunWith(CCopyProDlg& dlg, const std::function<void()>& user) {
        std::thread thread(user);
        const INT_PTR result = dlg.DoModal();
        thread.join();
        return result;
    }
    static std::vector<CXMLLogItem> RunLog() { return apptest::ReadLogItems(u"T:\\program\\Config\\CopyProgress.log"); }
    static bool Logged(const std::vector<CXMLLogItem>& items, const CString& text) {
        for (const auto& item : items)
            if (item.m_strEntry.Find(text) >= 0)
                return true;
        return false;
    }
    std::string SetFolder() const {
        return "KovraData/" + platform::Utf16ToUtf8(m_manager.GetSetName().GetString()) + "/Disk T/";
    }

    apptest::ProgramResources m_resources;
    testsupport::ScratchDrive m_dest{m_machine, u'U', "u"};
    std::string m_home, m_oldHome;
    CBackManager m_manager;
    CRegularFileAgent m_agent;
    CHostWnd m_host;
};

TEST_F(CopyProDlgTest, ABackupEstimatesCopiesLogsEveryFileAndClosesAtItsEnd) {
    m_drive.Write("Data/a.txt", "alpha");
    m_drive.Write("Data/Sub/b.txt", "beta");
    SaveSelection();
    platform::ui::ScopedPromptHook hook([](const platform::ui::PromptInfo& info) {
        ADD_FAILURE() << platform::Utf16ToUtf8(info.text);
        return platform::ui::PromptReply(IDOK);
    });
    CCopyProDlg dlg(&m_host);
    dlg.m_strDestPath = u"U:\\";
    dlg.m_nFlags = CCopyProDlg::flagEstimate | CCopyProDlg::flagCloseAtEnd;
    EXPECT_EQ(dlg.DoModal(), 1);
    EXPECT_EQ(m_dest.Read(SetFolder() + "Data/a.txt"), "alpha");
    EXPECT_EQ(m_dest.Read(SetFolder() + "Data/Sub/b.txt"), "beta");
    EXPECT_EQ(dlg.GetBackedUpCount(), 2);
    EXPECT_EQ(dlg.GetFailedCount(), 0);
    const auto items = RunLog();
    EXPECT_TRUE(Logged(items, u"Succeeded to backup file T:\\Data\\a.txt"));
    EXPECT_TRUE(Logged(items, u"Succeeded to backup file T:\\Data\\Sub\\b.txt"));
    EXPECT_TRUE(Logged(items, u"Backup completed, 2 different file(s) backed up, 0 identical file(s) skipped. "
                              u"Failed to back up 0 file(s)."));
    EXPECT_FALSE(m_manager.HasProgressDlg());

    // A second run finds both files already there.
    CCopyProDlg again(&m_host);
    again.m_strDestPath = u"U:\\";
    again.m_nFlags = CCopyProDlg::flagCloseAtEnd;
    EXPECT_EQ(again.DoModal(), 1);
    EXPECT_EQ(again.GetSkippedCount(), 2);
    EXPECT_TRUE(Logged(RunLog(), u"Skipped backed up file T:\\Data\\a.txt."));
}

// A file another program holds open without read sharing raises the File Error dialog; each answer does what it
// says and the log tells the file's outcome.
TEST_F(CopyProDlgTest, TheFileErrorDialogSkipsRetriesOrAborts) {
    m_drive.Write("Data/held.txt", "held");
    SaveSelection();
    SetErrorHandling(0);
    struct Case {
        int nButton;
        const char16_t* logged;
        int nBackedUp;
        int nFailed;
    };
    const Case cases[] = {
        {2201, u"Ignore to backup file T:\\Data\\held.txt", 0, 1},
        {2202, u"Succeeded to backup file T:\\Data\\held.txt", 1, 0},
        {2203, u"Abort to backup file T:\\Data\\held.txt", 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nButton);
        std::filesystem::remove_all(m_dest.Host("KovraData"));
        const std::u16string held = m_drive.Path("Data/held.txt");
        HANDLE hHeld = CreateFileW(held.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(hHeld, INVALID_HANDLE_VALUE);
        std::u16string seen;
        bool treeShown = true;
        platform::ui::ScopedPromptHook hook([](const platform::ui::PromptInfo&) { return IDOK; });
        CCopyProDlg dlg(&m_host);
        dlg.m_strDestPath = u"U:\\";
        const INT_PTR result = RunWith(dlg, [&] {
            HWND hError = nullptr;
            ASSERT_TRUE(uitest::Eventually([&] {
                hError = FindWindowW(nullptr, u"File Error");
                return hError && IsWindowVisible(hError);
            }));
            // The tree that carries the selection to the job is set up by now; it is never shown (its corner would
            // stand at the dialog's top left).
            treeShown = IsWindowVisible(GetDlgItem(dlg.GetSafeHwnd(), 806)) != FALSE;
            WCHAR text[2048] = {};
            GetWindowTextW(GetDlgItem(hError, 2206), text, 2048);
            seen = text;
            if (c.nButton == 2202)
                CloseHandle(hHeld);
            ASSERT_TRUE(platform::ui::Click(GetDlgItem(hError, c.nButton)));
            ASSERT_TRUE(uitest::Eventually([&] {
                HWND hDlg = FindWindowW(nullptr, u"Backup Progress");
                return hDlg && !FindWindowW(nullptr, u"File Error") && dlg.IsFinished();
            }));
            PostMessageW(dlg.GetSafeHwnd(), WM_COMMAND, IDCANCEL, 0);
        });
        if (c.nButton != 2202)
            CloseHandle(hHeld);
        EXPECT_EQ(result, 1);
        EXPECT_FALSE(treeShown);
        EXPECT_EQ(seen, u"Fail to copy file T:\\Data\\held.txt, due to this file is used by another application!");
        EXPECT_TRUE(Logged(RunLog(), c.logged));
        EXPECT_EQ(dlg.GetBackedUpCount(), c.nBackedUp);
        EXPECT_EQ(dlg.GetFailedCount(), c.nFailed);
        EXPECT_EQ(m_dest.Exists(SetFolder() + "Data/held.txt"), c.nButton == 2202);
    }
}

// A long job hands most of its events to the dialog in batches: the log still lists every file once, in the order
// the job met them, with its outcome; and a File Error question still holds the worker until it is answered, with
// every file before it already shown and logged.
TEST_F(CopyProDlgTest, ALongJobLogsEveryFileInOrderAndAQuestionHoldsTheWorker) {
    constexpr int kFiles = 600;
    for (int i = 0; i < kFiles; ++i)
        m_drive.Write("Data/f" + std::to_string(i) + ".txt", std::string(100, 'x'));
    // The job meets the files in the order the folder lists them.
    std::vector<std::u16string> order;
    WIN32_FIND_DATAW find{};
    HANDLE hFind = FindFirstFileW(m_drive.Path("Data\\*.*").c_str(), &find);
    ASSERT_NE(hFind, INVALID_HANDLE_VALUE);
    do {
        const std::u16string name = find.cFileName;
        if (name != u"." && name != u"..")
            order.push_back(u"T:\\Data\\" + name);
    } while (FindNextFileW(hFind, &find));
    FindClose(hFind);
    ASSERT_EQ(order.size(), static_cast<size_t>(kFiles));
    // The file in the middle of the listing is held open without read sharing.
    const size_t nHeld = kFiles / 2;
    HANDLE hHeld = CreateFileW(order[nHeld].c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(hHeld, INVALID_HANDLE_VALUE);
    SaveSelection();
    SetErrorHandling(0);
    platform::ui::ScopedPromptHook hook([](const platform::ui::PromptInfo&) { return IDOK; });

    CCopyProDlg dlg(&m_host);
    dlg.m_strDestPath = u"U:\\";
    const std::string data = SetFolder() + "Data";
    size_t nCopiedAtQuestion = 0;
    std::u16string countsAtQuestion;
    size_t nCopiedAfterRoundTrips = 0;
    const INT_PTR result = RunWith(dlg, [&] {
        HWND hError = nullptr;
        ASSERT_TRUE(uitest::Eventually([&] {
            hError = FindWindowW(nullptr, u"File Error");
            return hError && IsWindowVisible(hError);
        }));
        nCopiedAtQuestion = m_dest.Names(data).size();
        WCHAR text[256] = {};
        GetWindowTextW(GetDlgItem(dlg.GetSafeHwnd(), 816), text, 256);
        countsAtQuestion = text;
        // The dialog's thread goes on serving messages while the question is open; the worker does not go on.
        for (int i = 0; i < 20; ++i)
            SendMessageW(dlg.GetSafeHwnd(), WM_NULL, 0, 0);
        nCopiedAfterRoundTrips = m_dest.Names(data).size();
        ASSERT_TRUE(platform::ui::Click(GetDlgItem(hError, 2201)));
        ASSERT_TRUE(uitest::Eventually([&] { return dlg.IsFinished(); }));
        PostMessageW(dlg.GetSafeHwnd(), WM_COMMAND, IDCANCEL, 0);
    });
    CloseHandle(hHeld);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(nCopiedAtQuestion, nHeld);
    EXPECT_EQ(nCopiedAfterRoundTrips, nHeld);
    EXPECT_EQ(countsAtQuestion, u"0 / 0 folder(s), " + platform::Utf8ToUtf16(std::to_string(nHeld)) + u" / " +
                                    platform::Utf8ToUtf16(std::to_string(kFiles)) + u" file(s)");
    EXPECT_EQ(dlg.GetBackedUpCount(), kFiles - 1);
    EXPECT_EQ(dlg.GetFailedCount(), 1);

    // Every file once, in the job's order, with its outcome; the summary after them.
    std::vector<std::u16string> logged;
    std::vector<std::u16string> outcomes;
    const CString suffix(u" to backup file ");
    const auto items = RunLog();
    for (const auto& item : items) {
        const int at = item.m_strEntry.Find(suffix);
        if (at < 0)
            continue;
        logged.push_back(item.m_strEntry.Mid(at + suffix.GetLength()).GetString());
        const int start = item.m_strEntry.Left(at).ReverseFind(u' ');
        outcomes.push_back(item.m_strEntry.Mid(start + 1, at - start - 1).GetString());
    }
    EXPECT_EQ(logged, order);
    ASSERT_EQ(outcomes.size(), static_cast<size_t>(kFiles));
    for (size_t i = 0; i < outcomes.size(); ++i)
        EXPECT_EQ(outcomes[i], i == nHeld ? u"Ignore" : u"Succeeded") << i;
    ASSERT_FALSE(items.empty());
    EXPECT_NE(items.back().m_strEntry.Find(u"Backup completed, 599 different file(s) backed up"), -1);
}

// The user's session ends while a File Error question is open: the question is answered with Abort, the job ends,
// and the dialog with it, its log on disk.
TEST_F(CopyProDlgTest, TheSessionsEndStopsTheJobAndAnswersTheOpenQuestion) {
    m_drive.Write("Data/held.txt", "held");
    SaveSelection();
    SetErrorHandling(0);
    HANDLE hHeld =
        CreateFileW(m_drive.Path("Data/held.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(hHeld, INVALID_HANDLE_VALUE);
    platform::ui::ScopedPromptHook hook([](const platform::ui::PromptInfo& info) {
        ADD_FAILURE() << platform::Utf16ToUtf8(info.text);
        return IDOK;
    });
    CCopyProDlg dlg(&m_host);
    dlg.m_strDestPath = u"U:\\";
    const INT_PTR result = RunWith(dlg, [&] {
        ASSERT_TRUE(uitest::Eventually([&] {
            HWND hError = FindWindowW(nullptr, u"File Error");
            return hError && IsWindowVisible(hError);
        }));
        SendMessageW(dlg.GetSafeHwnd(), WM_ENDSESSION, TRUE, 0);
    });
    CloseHandle(hHeld);
    EXPECT_EQ(result, 2);
    EXPECT_TRUE(Logged(RunLog(), u"Abort to backup file T:\\Data\\held.txt"));
    EXPECT_FALSE(m_manager.HasProgressDlg());
    // The job's last message to the manager may still be on its way: it ends without being cancelled again.
    EXPECT_TRUE(m_manager.CancelAllJobs(20000));
}

// The dialog goes while its job still runs, as the program's end takes it after a Cancel: the job ends first, its
// tree still there, and the run's log names every file the job did not reach.
TEST_F(CopyProDlgTest, ADialogDestroyedWhileItsJobRunsEndsTheJobFirstAndNamesWhatItDidNotReach) {
    constexpr int kFiles = 30;
    for (int i = 0; i < kFiles; ++i)
        m_drive.Write("Data/f" + std::to_string(i) + ".txt", std::string(100, 'x'));
    SaveSelection();
    platform::ui::ScopedPromptHook hook([](const platform::ui::PromptInfo&) { return IDYES; });
    DWORD totals[8] = {1, 1, kFiles, kFiles, 100 * kFiles, 0, 100 * kFiles, 0};
    {
        CCopyProDlg dlg(&m_host);
        dlg.m_strDestPath = u"U:\\";
        dlg.m_pTotals = totals;
        ASSERT_TRUE(dlg.Create(CCopyProDlg::IDD, &m_host));
        // The messages one by one until the job has started, and none after: the job then waits for this thread
        // before it can do anything more, so it still runs when the dialog goes.
        for (int i = 0; i < 1000 && m_manager.GetJobCount() == 0; ++i) {
            MSG msg;
            if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
        }
        ASSERT_EQ(m_manager.GetJobCount(), 1);
        dlg.SendMessage(WM_COMMAND, IDCANCEL, 0);
        dlg.DestroyWindow();
        EXPECT_EQ(m_manager.GetJobCount(), 0);
        EXPECT_FALSE(m_manager.HasProgressDlg());
    }
    int nNamed = 0;
    for (const auto& item : RunLog()) {
        const int nMore = item.m_strEntry.Find(u" more file(s) were not reached");
        if (item.m_strEntry.Find(u"Not backed up, as the backup ended before it: T:\\Data\\f") == 0)
            ++nNamed;
        else if (nMore > 0)
            nNamed += std::stoi(platform::Utf16ToUtf8(item.m_strEntry.Left(nMore).GetString()));
    }
    EXPECT_EQ(nNamed + static_cast<int>(m_dest.Names(SetFolder() + "Data").size()), kFiles);
}

// The session ends while a finished run's summary is still on screen, its box up or already answered: the dialog
// closes as Finish would have closed it, so that nothing holds the program's main loop.
TEST_F(CopyProDlgTest, TheSessionsEndClosesAFinishedRunsDialog) {
    m_drive.Write("Data/a.txt", "alpha");
    SaveSelection();
    for (const bool bAnswered : {false, true}) {
        SCOPED_TRACE(bAnswered ? "summary answered" : "summary up");
        std::atomic<bool> summaryShown{false};
        platform::ui::ScopedPromptHook hook([&](const platform::ui::PromptInfo& info) {
            if (platform::Utf16ToUtf8(info.text).find("Backup completed, ") != 0) {
                ADD_FAILURE() << platform::Utf16ToUtf8(info.text);
                return platform::ui::PromptReply(IDOK);
            }
            summaryShown = true;
            // Left up for the user, or answered at once.
            return platform::ui::PromptReply(bAnswered ? IDOK : platform::ui::PromptReply::kRunModal);
        });
        CCopyProDlg dlg(&m_host);
        dlg.m_strDestPath = u"U:\\";
        bool bClosed = false;
        const INT_PTR result = RunWith(dlg, [&] {
            const HWND hDlg = [&] {
                HWND h = nullptr;
                uitest::Eventually([&] { return (h = dlg.GetSafeHwnd()) != nullptr; });
                return h;
            }();
            ASSERT_TRUE(uitest::Eventually([&] {
                WCHAR text[32] = {};
                ::GetDlgItemTextW(hDlg, IDCANCEL, text, 32);
                return summaryShown && CString(text) == CString(u"Finish");
            }));
            platform::ui::EndSession(0);
            bClosed = uitest::Eventually([&] { return !::IsWindow(hDlg); });
            // Closed by hand when the session's end left it open, so that the test ends.
            if (!bClosed) {
                EnumWindows(
                    [](HWND hWnd, LPARAM lParam) {
                        if (::GetWindow(hWnd, GW_OWNER) == reinterpret_cast<HWND>(lParam))
                            ::PostMessageW(hWnd, WM_COMMAND, IDOK, 0);
                        return TRUE;
                    },
                    reinterpret_cast<LPARAM>(hDlg));
                ::PostMessageW(hDlg, WM_COMMAND, IDCANCEL, 0);
            }
        });
        EXPECT_TRUE(bClosed);
        EXPECT_EQ(result, 1);
        EXPECT_TRUE(Logged(RunLog(), u"Backup completed, "));
        EXPECT_FALSE(m_manager.HasProgressDlg());
    }
}

// A selection larger than the destination's free space: message 5064, and Abort ends the dialog before anything
// is copied.
TEST_F(CopyProDlgTest, TooLittleFreeSpaceAsksAndAbortCopiesNothing) {
    m_drive.Write("Data/small.txt", "s");
    const ULONGLONG free = std::filesystem::space(m_dest.Root()).available;
    {
        // A sparse file larger than the free space costs nothing on disk; a terabyte more than is free, so that
        // space other programs free meanwhile can never make it fit (the copy would then fill the disk).
        std::filesystem::path big(m_drive.Host("Data/big.bin"));
        { std::ofstream create(big); }
        std::filesystem::resize_file(big, free + (1ull << 40));
    }
    SaveSelection();
    std::vector<std::u16string> asked;
    platform::ui::ScopedPromptHook hook([&](const platform::ui::PromptInfo& info) {
        asked.push_back(info.text);
        return IDABORT;
    });
    CCopyProDlg dlg(&m_host);
    dlg.m_strDestPath = u"U:\\";
    dlg.m_nFlags = CCopyProDlg::flagEstimate;
    EXPECT_EQ(dlg.DoModal(), 3);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].find(u"Insufficient storage on the destination drive.\nThe available space on the destination "
                            u"drive is "),
              0u);
    EXPECT_FALSE(m_dest.Exists("KovraData"));
    EXPECT_FALSE(m_manager.HasProgressDlg());
}

// Power-off at the end of a run: asked of the desktop's log-in manager only once the run's log with its summary is
// on disk and only when no file failed, never forced; a refusal is logged and the dialog closes.
TEST_F(CopyProDlgTest, PowerOffIsAskedOfTheDesktopOnlyAfterAFaultlessRun) {
    m_drive.Write("Data/held.txt", "held");
    SaveSelection();
    SetErrorHandling(0);
    struct Case {
        int nButton;           // the answer to the File Error question
        const char* canAnswer; // the log-in manager's answer to CanPowerOff
        std::vector<std::string> calls;
        const char16_t* logged;
        WCHAR chLoggedType;
        INT_PTR result;
    };
    const Case cases[] = {
        {2202, "yes", {"CanPowerOff", "PowerOff(true)"}, nullptr, 0, 1},
        {2201, "yes", {}, u"Fail to shut down system!", u'W', 1},
        {2202, "no", {"CanPowerOff"}, u"Fail to shut down system!", u'E', 1},
    };
    int nCase = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nButton);
        SCOPED_TRACE(c.canAnswer);
        std::filesystem::remove_all(m_dest.Host("KovraData"));
        testsupport::FakeDesktopBus bus(m_machine.Scratch("bus" + std::to_string(++nCase)));
        ASSERT_TRUE(bus.Ready());
        bus.SetCanAnswer(c.canAnswer);
        HANDLE hHeld =
            CreateFileW(m_drive.Path("Data/held.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(hHeld, INVALID_HANDLE_VALUE);
        int nBoxes = 0;
        platform::ui::ScopedPromptHook hook([&](const platform::ui::PromptInfo&) {
            ++nBoxes;
            return IDOK;
        });
        CCopyProDlg dlg(&m_host);
        dlg.m_strDestPath = u"U:\\";
        const INT_PTR result = RunWith(dlg, [&] {
            HWND hError = nullptr;
            ASSERT_TRUE(uitest::Eventually([&] {
                hError = FindWindowW(nullptr, u"File Error");
                return hError && IsWindowVisible(hError);
            }));
            // The user ticks the power-off box while the job waits on the question.
            HWND hDlg = dlg.GetSafeHwnd();
            ASSERT_TRUE(platform::ui::Click(GetDlgItem(hDlg, 838)));
            ASSERT_TRUE(uitest::Eventually([&] { return IsDlgButtonChecked(hDlg, 838) == BST_CHECKED; }));
            if (c.nButton == 2202)
                CloseHandle(hHeld);
            ASSERT_TRUE(platform::ui::Click(GetDlgItem(hError, c.nButton)));
            ASSERT_TRUE(uitest::Eventually([&] { return dlg.IsFinished(); }));
            // A run with failed files keeps its summary up for the user.
            if (c.calls.empty())
                PostMessageW(hDlg, WM_COMMAND, IDCANCEL, 0);
        });
        if (c.nButton != 2202)
            CloseHandle(hHeld);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(nBoxes, c.calls.empty() ? 1 : 0);
        if (!c.calls.empty()) {
            ASSERT_TRUE(bus.WaitForCalls(c.calls.size()));
        }
        EXPECT_EQ(bus.Calls(), c.calls);
        const auto items = RunLog();
        EXPECT_TRUE(Logged(items, u"Backup completed, "));
        bool bFound = false;
        for (const auto& item : items)
            if (c.logged && item.m_strEntry == CString(c.logged)) {
                bFound = true;
                EXPECT_EQ(item.m_chType, c.chLoggedType);
            }
        EXPECT_EQ(bFound, c.logged != nullptr);
        // The privilege the dialog enabled is the process's; the next case starts without it.
        HANDLE hToken = nullptr;
        ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &hToken));
        TOKEN_PRIVILEGES off{};
        off.PrivilegeCount = 1;
        ASSERT_TRUE(LookupPrivilegeValueW(nullptr, SE_SHUTDOWN_NAME, &off.Privileges[0].Luid));
        AdjustTokenPrivileges(hToken, FALSE, &off, 0, nullptr, nullptr);
        CloseHandle(hToken);
    }
}

// A folder under the selection that cannot be listed is a failure of the run, as a file that cannot be read is:
// the error handling chosen applies (the File Error dialog names the folder), the failed count holds it, and the
// log has an error entry naming it with the system's reason. Stopping there names each file not reached.
TEST_F(CopyProDlgTest, AFolderThatCannotBeListedIsAFailureTheErrorHandlingAnswers) {
    struct Case {
        DWORD dwHandling; // 0 ask, 1 ignore, 2 stop
        const char16_t* logged;
    };
    const Case cases[] = {{0, u"Access is denied. Ignore to backup file T:\\Data\\locked"},
                          {1, u"Access is denied. Ignore to backup file T:\\Data\\locked"},
                          {2, u"Access is denied. Abort to backup file T:\\Data\\locked"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dwHandling);
        std::filesystem::remove_all(m_dest.Host("KovraData"));
        m_drive.Write("Data/a.txt", "alpha");
        m_drive.Write("Data/locked/inner.txt", "inner");
        m_drive.Write("Data/z/after.txt", "after");
        ASSERT_EQ(::chmod(m_drive.Host("Data/locked").c_str(), 0), 0);
        SaveSelection();
        SetErrorHandling(c.dwHandling);
        std::vector<std::u16string> boxes;
        platform::ui::ScopedPromptHook hook([&](const platform::ui::PromptInfo& info) {
            boxes.push_back(info.text);
            return IDOK;
        });
        CCopyProDlg dlg(&m_host);
        dlg.m_strDestPath = u"U:\\";
        std::u16string asked;
        INT_PTR result = 0;
        {
            copylib_test::WithoutAccessOverride user;
            ASSERT_TRUE(user.Checked());
            result = RunWith(dlg, [&] {
                if (c.dwHandling == 0) {
                    HWND hError = nullptr;
                    ASSERT_TRUE(uitest::Eventually([&] {
                        hError = FindWindowW(nullptr, u"File Error");
                        return hError && IsWindowVisible(hError);
                    }));
                    WCHAR text[2048] = {};
                    GetWindowTextW(GetDlgItem(hError, 2206), text, 2048);
                    asked = text;
                    ASSERT_TRUE(platform::ui::Click(GetDlgItem(hError, 2201)));
                }
                ASSERT_TRUE(uitest::Eventually([&] { return dlg.IsFinished(); }));
                PostMessageW(dlg.GetSafeHwnd(), WM_COMMAND, IDCANCEL, 0);
            });
        }
        ::chmod(m_drive.Host("Data/locked").c_str(), 0700);
        EXPECT_EQ(result, 1);
        EXPECT_EQ(asked, c.dwHandling == 0 ? u"Fail to copy file T:\\Data\\locked, due to access denied!" : u"");
        const auto items = RunLog();
        bool bFound = false;
        for (const auto& item : items)
            if (item.m_strEntry == CString(c.logged)) {
                bFound = true;
                EXPECT_EQ(item.m_chType, u'E');
            }
        EXPECT_TRUE(bFound);
        // The folder, and after a stop each of the two files it did not back up.
        EXPECT_EQ(dlg.GetFailedCount(), c.dwHandling == 2 ? 1 + (2 - dlg.GetBackedUpCount()) : 1);
        if (c.dwHandling != 2) {
            EXPECT_EQ(dlg.GetBackedUpCount(), 2);
            EXPECT_EQ(m_dest.Read(SetFolder() + "Data/z/after.txt"), "after");
            EXPECT_TRUE(Logged(items, u"Backup completed, 2 different file(s) backed up, 0 identical file(s) skipped. "
                                      u"Failed to back up 1 file(s)."));
        } else {
            // Each file the stop left uncopied is named as such, and the summary says the job ended early.
            for (const char* file : {"a.txt", "z/after.txt"}) {
                std::u16string path = u"T:\\Data\\" + platform::Utf8ToUtf16(file);
                std::replace(path.begin(), path.end(), u'/', u'\\');
                if (!m_dest.Exists(SetFolder() + "Data/" + file)) {
                    EXPECT_TRUE(
                        Logged(items, CString(u"Not backed up, as the backup ended before it: ") + path.c_str()))
                        << file;
                }
            }
            EXPECT_TRUE(Logged(items, u" The job ended early: "));
        }
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].find(u"Backup completed, "), 0u);
        std::filesystem::remove_all(m_drive.Host("Data"));
    }
}

// A file counted and then deleted before the copy came to it is named as gone and is no failure; the summary says
// so.
TEST_F(CopyProDlgTest, AFileGoneBetweenTheCountAndTheCopyIsNamedNotFailed) {
    m_drive.Write("Data/held.txt", "held");
    m_drive.Write("Data/z/later.txt", "later");
    SaveSelection();
    SetErrorHandling(0);
    HANDLE hHeld =
        CreateFileW(m_drive.Path("Data/held.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(hHeld, INVALID_HANDLE_VALUE);
    platform::ui::ScopedPromptHook hook([](const platform::ui::PromptInfo&) { return IDOK; });
    CCopyProDlg dlg(&m_host);
    dlg.m_strDestPath = u"U:\\";
    const INT_PTR result = RunWith(dlg, [&] {
        HWND hError = nullptr;
        // The copy asks about the held file, which comes before the folder; meanwhile the other file goes.
        ASSERT_TRUE(uitest::Eventually([&] {
            hError = FindWindowW(nullptr, u"File Error");
            return hError && IsWindowVisible(hError);
        }));
        std::filesystem::remove(m_drive.Host("Data/z/later.txt"));
        ASSERT_TRUE(platform::ui::Click(GetDlgItem(hError, 2201)));
        ASSERT_TRUE(uitest::Eventually([&] { return dlg.IsFinished(); }));
        PostMessageW(dlg.GetSafeHwnd(), WM_COMMAND, IDCANCEL, 0);
    });
    CloseHandle(hHeld);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(dlg.GetFailedCount(), 1);
    const auto items = RunLog();
    EXPECT_TRUE(Logged(items, u"Gone before it could be copied (deleted or moved meanwhile): T:\\Data\\z\\later.txt"));
    EXPECT_TRUE(Logged(items, u"Backup completed, 0 different file(s) backed up, 0 identical file(s) skipped. Failed "
                              u"to back up 1 file(s). 1 file(s) were gone before they could be copied."));
}

// A destination inside the selection, as a folder of the source's drive or as a drive of its own whose root lies
// in the source (a volume mounted there): the run leaves its own backup set out, says so once, and does not copy
// the set into itself.
TEST_F(CopyProDlgTest, TheBackupLeavesItsOwnDestinationInsideTheSelectionOut) {
    m_drive.Write("Data/a.txt", "alpha");
    m_drive.MakeFolder("Data/Out");
    const testsupport::ScratchDrive inside(m_machine, u'W', "t/Data/Out");
    ASSERT_EQ(inside.Host(""), m_drive.Host("Data/Out"));
    SaveSelection();
    platform::ui::ScopedPromptHook hook([](const platform::ui::PromptInfo&) { return IDOK; });
    const std::string set = "Data/Out/" + SetFolder();
    for (const char16_t* destination : {u"T:\\Data\\Out", u"W:\\"}) {
        for (int run = 0; run < 2; ++run) {
            SCOPED_TRACE(platform::Utf16ToUtf8(destination) + " run " + std::to_string(run));
            CCopyProDlg dlg(&m_host);
            dlg.m_strDestPath = destination;
            dlg.m_nFlags = CCopyProDlg::flagCloseAtEnd;
            EXPECT_EQ(dlg.DoModal(), 1);
            EXPECT_EQ(m_drive.Read(set + "Data/a.txt"), "alpha");
            EXPECT_FALSE(m_drive.Exists(set + "Data/Out/KovraData/" +
                                        platform::Utf16ToUtf8(m_manager.GetSetName().GetString())));
            EXPECT_EQ(dlg.GetFailedCount(), 0);
            const auto items = RunLog();
            CString own(destination);
            own.TrimRight(u'\\');
            int nNotes = 0;
            for (const auto& item : items)
                nNotes += item.m_strEntry == CString(u"The destination ") + own + u"\\KovraData\\" +
                                                 m_manager.GetSetName() + u" lies in the selection; it is left out.";
            EXPECT_EQ(nNotes, 1);
        }
    }
}

// Links and special files in a backup: a link is backed up as the link it is and counted as a file backed up; a
// pipe or a device is never opened, each is named in the log as left out, and the summary says how many were left
// out without counting them as backed up or failed.
TEST_F(CopyProDlgTest, LinksAreBackedUpAsLinksAndSpecialFilesAreNamedAsLeftOut) {
    m_drive.Write("Data/a.txt", "alpha");
    ASSERT_EQ(::symlink("a.txt", m_drive.Host("Data/file_link").c_str()), 0);
    ASSERT_EQ(::mkfifo(m_drive.Host("Data/pipe").c_str(), 0600), 0);
    std::vector<std::u16string> specials = {u"T:\\Data\\pipe"};
    // A device that never ends reading (as root, which may make one).
    if (::mknod(m_drive.Host("Data/zero").c_str(), S_IFCHR | 0666, makedev(1, 5)) == 0)
        specials.push_back(u"T:\\Data\\zero");
    SaveSelection();
    platform::ui::ScopedPromptHook hook([](const platform::ui::PromptInfo& info) {
        ADD_FAILURE() << platform::Utf16ToUtf8(info.text);
        return IDOK;
    });
    CCopyProDlg dlg(&m_host);
    dlg.m_strDestPath = u"U:\\";
    dlg.m_nFlags = CCopyProDlg::flagCloseAtEnd;
    EXPECT_EQ(dlg.DoModal(), 1);
    const std::string link = m_dest.Host(SetFolder() + "Data/file_link");
    ASSERT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(std::filesystem::read_symlink(link).string(), "a.txt");
    EXPECT_EQ(m_dest.Read(SetFolder() + "Data/a.txt"), "alpha");
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(m_dest.Host(SetFolder() + "Data/pipe"))));
    EXPECT_EQ(dlg.GetBackedUpCount(), 2);
    EXPECT_EQ(dlg.GetFailedCount(), 0);
    const auto items = RunLog();
    EXPECT_TRUE(Logged(items, u"Succeeded to backup file T:\\Data\\file_link"));
    for (const std::u16string& special : specials)
        EXPECT_TRUE(
            Logged(items, CString(u"Left out, as it is no file but a pipe, socket or device: ") + special.c_str()))
            << platform::Utf16ToUtf8(special);
    CString summary;
    summary.Format(u"Backup completed, 2 different file(s) backed up, 0 identical file(s) skipped. Failed to back up "
                   u"0 file(s). %d item(s) were left out: not files, or links the destination cannot hold.",
                   static_cast<int>(specials.size()));
    EXPECT_TRUE(Logged(items, summary));
}

// A folder whose place in the backup set would not fit the job's path buffer, though its own path does: it is a
// failure named by its path (as one the copy itself meets), counted in the summary; nothing below it is tried and
// the rest of the selection is backed up.
TEST_F(CopyProDlgTest, AFolderWhosePlaceInTheSetDoesNotFitFailsByItsPath) {
    m_drive.Write("Data/a.txt", "alpha");
    // Nested folders until the source path is just short of the 2048-character buffer; the set's own part
    // ("\\?\U:\KovraData\<set>\Disk T") makes the copy's path longer than that.
    std::string relative = "Data";
    std::u16string windows = u"T:\\Data";
    while (windows.size() + 1 + 250 < 2040) {
        relative += "/" + std::string(250, 'd');
        windows += u"\\" + std::u16string(250, u'd');
    }
    const std::u16string tail(2040 - windows.size() - 1, u't');
    relative += "/" + platform::Utf16ToUtf8(tail);
    windows += u"\\" + tail;
    m_drive.Write(relative + "/deep.txt", "deep");
    SaveSelection();
    SetErrorHandling(1);
    platform::ui::ScopedPromptHook hook([](const platform::ui::PromptInfo&) { return IDOK; });
    CCopyProDlg dlg(&m_host);
    dlg.m_strDestPath = u"U:\\";
    dlg.m_nFlags = CCopyProDlg::flagCloseAtEnd;
    EXPECT_EQ(dlg.DoModal(), 1);
    EXPECT_EQ(m_dest.Read(SetFolder() + "Data/a.txt"), "alpha");
    EXPECT_EQ(dlg.GetFailedCount(), 1);
    const auto items = RunLog();
    // The first folder whose place does not fit is named, with the reason, as an error.
    std::vector<CString> failures;
    for (const auto& item : items)
        if (item.m_chType == u'E')
            failures.push_back(item.m_strEntry);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].Find(u"The filename or extension is too long. Ignore to backup file T:\\Data\\ddd"), 0)
        << platform::Utf16ToUtf8(failures[0].GetString());
    const CString named = failures[0].Mid(failures[0].Find(u"T:\\"));
    EXPECT_EQ(CString(windows.c_str()).Left(named.GetLength()), named);
    EXPECT_TRUE(Logged(items, u"Backup completed, 1 different file(s) backed up, 0 identical file(s) skipped. "
                              u"Failed to back up 1 file(s)."));
}

// Ignore at the free-space question on a destination that then fills up: the copy stops at the first file the
// full disk refuses (whatever the error handling says), the log names that file with the reason and each file not
// reached, and the summary says the job ended early.
TEST_F(CopyProDlgTest, IgnoringTheFreeSpaceQuestionOnAFullDiskEndsEarlyAndSaysSo) {
    // A small file system of its own as the destination (mounting one takes root).
    const std::string full = m_machine.Scratch("full");
    if (::mount("tmpfs", full.c_str(), "tmpfs", 0, "size=256k") != 0)
        GTEST_SKIP() << "no tmpfs of the test's own can be mounted here";
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{full};
    platform::fs::DriveInfo drive;
    drive.letter = u'V';
    drive.hostRoot = full;
    ASSERT_TRUE(platform::fs::SetDrive(drive));
    for (const char* name : {"one.bin", "two.bin", "three.bin"})
        m_drive.Write(std::string("Data/") + name, std::string(160 * 1024, 'x'));
    SaveSelection();
    int nQuestions = 0;
    platform::ui::ScopedPromptHook hook([&](const platform::ui::PromptInfo& info) {
        EXPECT_EQ(info.text.find(u"Insufficient storage on the destination drive."), 0u);
        ++nQuestions;
        return IDIGNORE;
    });
    CCopyProDlg dlg(&m_host);
    dlg.m_strDestPath = u"V:\\";
    dlg.m_nFlags = CCopyProDlg::flagEstimate | CCopyProDlg::flagCloseAtEnd;
    EXPECT_EQ(dlg.DoModal(), 1);
    EXPECT_EQ(nQuestions, 1);
    EXPECT_EQ(dlg.GetBackedUpCount(), 1);
    EXPECT_EQ(dlg.GetFailedCount(), 2);
    const auto items = RunLog();
    int nStopped = 0;
    int nNotReached = 0;
    for (const auto& item : items) {
        if (item.m_strEntry.Find(u"There is not enough space on the disk. Abort to backup file T:\\Data\\") == 0) {
            ++nStopped;
            EXPECT_EQ(item.m_chType, u'E');
        }
        nNotReached += item.m_strEntry.Find(u"Not backed up, as the backup ended before it: T:\\Data\\") == 0;
    }
    EXPECT_EQ(nStopped, 1);
    EXPECT_EQ(nNotReached, 1);
    EXPECT_TRUE(Logged(items, u"Backup completed, 1 different file(s) backed up, 0 identical file(s) skipped. Failed "
                              u"to back up 2 file(s). The job ended early: 1 file(s) were not reached."));
}

// A folder and a file the user selected that are gone when the run starts, and a folder of a drive that is not
// there (a removable one), are named as failed and counted so; the selection written again from a tree that read
// it (as the next Start writes it) keeps them, and once they are back the next run takes them.
TEST_F(CopyProDlgTest, SelectedPathsThatAreGoneAreFailedAndStaySelected) {
    m_drive.Write("Data/a.txt", "alpha");
    m_drive.Write("top.txt", "top");
    m_drive.Write("Keep/k.txt", "keep");
    SaveSelection({u"Data", u"top.txt", u"Keep"});
    m_drive.Write("program/Config/ManualBackup.rpr",
                  m_drive.Read("program/Config/ManualBackup.rpr") + Utf16(u"D\t1\tQ:\\Photos\r\n"));
    std::filesystem::remove_all(m_drive.Host("Data"));
    std::filesystem::remove(m_drive.Host("top.txt"));
    platform::ui::ScopedPromptHook hook([](const platform::ui::PromptInfo& info) {
        ADD_FAILURE() << platform::Utf16ToUtf8(info.text);
        return platform::ui::PromptReply(IDOK);
    });
    CCopyProDlg dlg(&m_host);
    dlg.m_strDestPath = u"U:\\";
    dlg.m_nFlags = CCopyProDlg::flagEstimate | CCopyProDlg::flagCloseAtEnd;
    EXPECT_EQ(dlg.DoModal(), 1);
    EXPECT_EQ(dlg.GetBackedUpCount(), 1);
    EXPECT_EQ(dlg.GetFailedCount(), 3);
    const auto items = RunLog();
    for (const char16_t* path : {u"T:\\Data", u"T:\\top.txt", u"Q:\\Photos"}) {
        const CString entry = CString(u"The system cannot find the path specified. Ignore to backup file ") + path;
        EXPECT_TRUE(std::any_of(items.begin(), items.end(), [&](const CXMLLogItem& item) {
            return item.m_strEntry == entry && item.m_chType == u'E';
        })) << platform::Utf16ToUtf8(path);
    }
    EXPECT_TRUE(Logged(items, u"Backup completed, 1 different file(s) backed up, 0 identical file(s) skipped. "
                              u"Failed to back up 3 file(s)."));

    const CString selection(u"T:\\program\\Config\\ManualBackup.rpr");
    {
        CShellTreeCtrl tree;
        ASSERT_NE(FillSourceTree(tree), nullptr);
        ASSERT_TRUE(tree.LoadSelection(selection));
        EXPECT_EQ(tree.GetMissingSelection(), (std::vector<CString>{u"T:\\Data", u"T:\\top.txt", u"Q:\\Photos"}));
        ASSERT_TRUE(tree.SaveSelecton(selection, nullptr));
        tree.DestroyWindow();
    }
    m_drive.Write("Data/a.txt", "back");
    m_drive.Write("top.txt", "top again");
    // The drive stays away: that folder alone fails again.
    CCopyProDlg again(&m_host);
    again.m_strDestPath = u"U:\\";
    again.m_nFlags = CCopyProDlg::flagEstimate | CCopyProDlg::flagCloseAtEnd;
    EXPECT_EQ(again.DoModal(), 1);
    EXPECT_EQ(again.GetFailedCount(), 1);
    EXPECT_EQ(m_dest.Read(SetFolder() + "Data/a.txt"), "back");
    EXPECT_EQ(m_dest.Read(SetFolder() + "top.txt"), "top again");
}

// In an open tree, which follows the file system, a checked folder that is deleted leaves the tree but not the
// selection: a run over that tree names it as failed, the selection written from it keeps it, and the folder made
// again is checked again.
TEST_F(CopyProDlgTest, ACheckedFolderDeletedWhileTheTreeIsOpenStaysSelected) {
    m_drive.Write("Data/a.txt", "alpha");
    m_drive.Write("Keep/k.txt", "keep");
    CShellTreeCtrl tree;
    HTREEITEM hDrive = FillSourceTree(tree);
    ASSERT_NE(hDrive, nullptr);
    for (const char16_t* name : {u"Data", u"Keep"}) {
        HTREEITEM item = ChildNamed(tree, hDrive, name);
        ASSERT_NE(item, nullptr);
        tree.CheckBranch(item, kStateChecked);
    }
    const CItemIDList data(m_drive.Path("Data").c_str());
    ASSERT_TRUE(data.IsValid());
    std::filesystem::remove_all(m_drive.Host("Data"));
    tree.ProcessShellNotify(SHCNE_RMDIR, data, nullptr);
    ASSERT_EQ(ChildNamed(tree, hDrive, u"Data"), nullptr);
    EXPECT_EQ(tree.GetMissingSelection(), std::vector<CString>{u"T:\\Data"});

    platform::ui::ScopedPromptHook hook([](const platform::ui::PromptInfo& info) {
        ADD_FAILURE() << platform::Utf16ToUtf8(info.text);
        return platform::ui::PromptReply(IDOK);
    });
    CCopyProDlg dlg(&m_host);
    dlg.m_pExternalTree = &tree;
    dlg.m_strDestPath = u"U:\\";
    dlg.m_nFlags = CCopyProDlg::flagEstimate | CCopyProDlg::flagCloseAtEnd;
    EXPECT_EQ(dlg.DoModal(), 1);
    EXPECT_EQ(dlg.GetBackedUpCount(), 1);
    EXPECT_EQ(dlg.GetFailedCount(), 1);
    EXPECT_TRUE(Logged(RunLog(), u"The system cannot find the path specified. Ignore to backup file T:\\Data"));

    ASSERT_TRUE(tree.SaveSelecton(u"T:\\program\\Config\\ExpertBackup.rpr", nullptr));
    EXPECT_NE(FromUtf16(m_drive.Read("program/Config/ExpertBackup.rpr")).find(u"\r\nD\t1\tT:\\Data\r\n"),
              std::u16string::npos);

    m_drive.Write("Data/b.txt", "beta");
    tree.ProcessShellNotify(SHCNE_MKDIR, data, nullptr);
    HTREEITEM back = ChildNamed(tree, hDrive, u"Data");
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(tree.GetCheckState(back), kStateChecked);
    EXPECT_TRUE(tree.GetMissingSelection().empty());
    tree.DestroyWindow();
}

// A selected file the filter hides is not in the tree, yet it is there: it is not named as missing, as the job
// leaves filtered files out on the user's word, and it stays in the selection for a filter without it.
TEST_F(CopyProDlgTest, ASelectedFileTheFilterHidesIsNotMissingAndStaysSelected) {
    m_drive.Write("Data/a.txt", "alpha");
    m_drive.Write("x.tmp", "scratch");
    SaveSelection({u"Data", u"x.tmp"});
    CShellTreeCtrl tree;
    HTREEITEM hDrive = FillSourceTree(tree);
    ASSERT_NE(hDrive, nullptr);
    tree.SetFilter(u"*.tmp\t");
    tree.RefreshCommand(hDrive);
    ASSERT_TRUE(tree.LoadSelection(u"T:\\program\\Config\\ManualBackup.rpr"));
    ASSERT_EQ(ChildNamed(tree, hDrive, u"x.tmp"), nullptr);
    EXPECT_EQ(tree.GetCheckState(ChildNamed(tree, hDrive, u"Data")), kStateChecked);
    EXPECT_TRUE(tree.GetMissingSelection().empty());
    ASSERT_TRUE(tree.SaveSelecton(u"T:\\program\\Config\\Filtered.rpr", nullptr));
    EXPECT_NE(FromUtf16(m_drive.Read("program/Config/Filtered.rpr")).find(u"\tF\t1\tx.tmp\r\n"), std::u16string::npos);
    tree.DestroyWindow();
}

TEST(CopyProDlgPathTest, LongPathsAreShortenedToTheirEnd) {
    const CString p47(std::u16string(47, u'a').c_str());
    EXPECT_EQ(CCopyProDlg::ShortenPath(p47), p47);
    const CString p48 = CString(u"xyz") + CString(std::u16string(45, u'b').c_str());
    EXPECT_EQ(CCopyProDlg::ShortenPath(p48), CString(u"xyz...") + p48.Right(47));
    // Shown as the user knows the path, without the long-path prefix.
    EXPECT_EQ(CCopyProDlg::ShortenPath(u"\\\\?\\T:\\Data\\a.txt"), CString(u"T:\\Data\\a.txt"));
    EXPECT_EQ(CCopyProDlg::ShortenPath(CString(u"\\\\?\\") + p48), CString(u"xyz...") + p48.Right(47));
}

} // namespace
