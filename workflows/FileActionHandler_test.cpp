// Auto-Backup's file-action handling on real files: the pairing and mirroring rules on records made by hand, and
// the whole road from the directory monitor's threads through the filter query on this thread to the backup copies.
#include "workflows/FileActionHandler.h"
#include "workflows/FileActionTargets.h"

#include "agents/RegularFileAgent.h"
#include "app/AppTestSupport.h"
#include "copylib/TestAccess.h"
#include "engine/BackManager.h"
#include "engine/CheckTreeCtrl.h"
#include "engine/ShellTreeCtrl.h"

#include "platform/afx/Wnd.h"
#include "platform/base/strings.h"
#include "platform/fs/changes.h"
#include "platform/fs/files.h"
#include "platform/testing/scratch_drive.h"
#include "platform/ui/message.h"
#include "platform/ui/pump_test_support.h"
#include "platform/ui/winuser_constants.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using testsupport::PumpUntil;

namespace fs = std::filesystem;

void PutFile(const std::string& path, const std::string& text = "data") {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every file and folder below a folder with its content ("/" for folders), by relative path. The tree may change
// while it is read (the backup is written meanwhile): such a reading gives a snapshot that matches nothing.
std::map<std::string, std::string> Snapshot(const std::string& root, const std::string& skipSuffix = "") {
    std::map<std::string, std::string> entries;
    std::error_code error;
    if (!fs::exists(root, error))
        return entries;
    fs::recursive_directory_iterator it(root, error), end;
    for (; !error && it != end; it.increment(error)) {
        const std::string relative = it->path().lexically_relative(root).generic_string();
        if (!skipSuffix.empty() && relative.size() >= skipSuffix.size() &&
            relative.compare(relative.size() - skipSuffix.size(), skipSuffix.size(), skipSuffix) == 0)
            continue;
        entries[relative] = it->is_directory(error) ? "/" : ReadFile(it->path().string());
    }
    if (error)
        return {{"<changing while read>", ""}};
    return entries;
}

class CQueryWnd : public CWnd {
public:
    CFileActionHandler* handler = nullptr;

protected:
    LRESULT OnQuery(WPARAM wParam, LPARAM lParam) { return handler ? handler->OnQuery(wParam, lParam) : 0; }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CQueryWnd, CWnd)
ON_MESSAGE(WM_FILE_ACTION_QUERY, OnQuery)
END_MESSAGE_MAP()

class FileActionTest : public apptest::MachineTest {
protected:
    void SetUp() override {
        apptest::MachineTest::SetUp();
        ASSERT_TRUE(m_resources.Use());
        ASSERT_TRUE(m_manager.Create());
        ASSERT_EQ(m_manager.AddAgent(&m_agent), 1);
        ASSERT_TRUE(m_window.CreateEx(0, nullptr, u"page", WS_OVERLAPPEDWINDOW, 0, 0, 400, 600, nullptr, nullptr));
        ASSERT_TRUE(m_tree.Create(WS_CHILD | WS_VISIBLE | TVS_CHECKBOXES, RECT{0, 0, 380, 580}, &m_window, 1201));
        ASSERT_TRUE(m_tree.InitTree(603, 130, 700, 1200, kTreeMonitor, FALSE));
        ASSERT_EQ(m_manager.FillMonitorTree(&m_tree), 1);
        m_tree.SendMessage(WM_TREE_EXPAND_ROOT);
        m_tree.SetFilter(u"*.tmp\t");
        m_userComputer = u"ann@PC";
        CFileActionHandler::Hooks hooks;
        hooks.destinationDrive = [] { return CString(u"X:"); };
        hooks.log = [this](int type, const CString& text, LPCTSTR, int) {
            std::lock_guard lock(m_lock);
            m_lines.push_back({type, std::u16string(text.GetString())});
        };
        hooks.activity = [this](int start) { m_activity += start ? 1 : 0; };
        hooks.destSpaceChanged = [this](int letter) { m_spaceLetter = letter; };
        m_handler = std::make_unique<CFileActionHandler>(&m_tree, m_userComputer.c_str(), std::move(hooks));
        m_handler->SetWindow(m_window.m_hWnd);
        m_window.handler = m_handler.get();
        fs::create_directories(m_drive.Host("src"));
        fs::create_directories(m_drive.Host("outside"));
        fs::create_directories(m_dest.Host(""));
    }
    void TearDown() override {
        m_monitor.StopMonitor();
        m_window.handler = nullptr;
        m_handler.reset();
        m_tree.DestroyWindow();
        m_window.DestroyWindow();
        m_manager.RemoveAllAgents();
        m_resources.Restore();
    }

    // Checks T:\src (and its drive item becomes partly checked).
    void CheckSource() {
        HTREEITEM hDrive = nullptr;
        for (HTREEITEM h = m_tree.GetChildItem(m_tree.GetRootItem()); h; h = m_tree.GetNextSiblingItem(h))
            if (m_tree.GetItemText(h) == CString(u"Local Disk (T:)"))
                hDrive = h;
        ASSERT_NE(hDrive, nullptr);
        m_tree.SelectItem(hDrive);
        m_tree.SendMessage(WM_KEYDOWN, VK_RIGHT, 0);
        HTREEITEM hSrc = nullptr;
        for (HTREEITEM h = m_tree.GetChildItem(hDrive); h; h = m_tree.GetNextSiblingItem(h))
            if (m_tree.GetItemText(h) == CString(u"src"))
                hSrc = h;
        ASSERT_NE(hSrc, nullptr);
        m_tree.CheckBranch(hSrc, kStateChecked);
        ASSERT_EQ(m_tree.GetCheckState(hDrive), kStatePartial);
    }
    std::string BackupHost(const std::string& relative = "") const {
        return m_dest.Host("KovraData/ann@PC/Disk T/src" + (relative.empty() ? "" : "/" + relative));
    }
    std::u16string Backup(const std::string& relative) const {
        return u"\\\\?\\" + m_dest.Path("KovraData\\ann@PC\\Disk T\\src\\" + relative);
    }
    std::u16string Source(const std::string& relative) const { return m_drive.Path("src\\" + relative); }

    // A record as the filter query leaves it: the action, the path and its backup copies.
    FILE_ACTION_RECORD* Record(int action, const std::string& relative, const std::string& oldRelative = "") {
        auto* record = new FILE_ACTION_RECORD;
        record->nAction = action;
        record->strPath = Source(relative).c_str();
        auto* targets = new CFileActionTargets;
        targets->m_newTargets.AddTail(Backup(relative).c_str());
        if (!oldRelative.empty()) {
            record->strPath2 = Source(oldRelative).c_str();
            targets->m_oldTargets.AddTail(Backup(oldRelative).c_str());
        }
        record->pObject = targets;
        return record;
    }
    void Handle(FILE_ACTION_RECORD* record) { m_handler->OnFileAction(record); }
    std::vector<std::u16string> Lines() {
        std::lock_guard lock(m_lock);
        std::vector<std::u16string> texts;
        for (const auto& line : m_lines)
            texts.push_back(line.second);
        return texts;
    }
    bool Logged(const std::u16string& text) {
        const auto lines = Lines();
        return std::find(lines.begin(), lines.end(), text) != lines.end();
    }
    void ClearLines() {
        std::lock_guard lock(m_lock);
        m_lines.clear();
    }

    apptest::ProgramResources m_resources;
    testsupport::ScratchDrive m_dest{m_machine, u'X', "dest"};
    CBackManager m_manager;
    CRegularFileAgent m_agent;
    CQueryWnd m_window;
    CShellTreeCtrl m_tree;
    std::u16string m_userComputer;
    std::unique_ptr<CFileActionHandler> m_handler;
    CDirectoryMonitor m_monitor;
    std::mutex m_lock;
    std::vector<std::pair<int, std::u16string>> m_lines;
    std::atomic<int> m_activity{0};
    std::atomic<int> m_spaceLetter{-1};
};

TEST(FileActionPathsTest, InsideMeansWholeComponentsAndTildeNamesAreTemporary) {
    struct Case {
        const char16_t* path;
        const char16_t* folder;
        BOOL inside;
    };
    const Case cases[] = {
        {u"C:\\foo\\x", u"C:\\foo", TRUE},
        {u"C:\\foobar\\x", u"C:\\foo", FALSE},
        {u"C:\\foo", u"c:\\foo\\", TRUE},
        {u"C:\\x", u"C:\\", TRUE},
        {u"C:\\fo", u"C:\\foo", FALSE},
        {u"D:\\foo", u"C:\\foo", FALSE},
        // Names that differ only in case are two files on a case-sensitive disk.
        {u"C:\\FOO", u"C:\\foo", FALSE},
        {u"C:\\Docs\\x", u"C:\\docs", FALSE},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CFileActionHandler::IsSameOrInside(c.path, c.folder), c.inside)
            << platform::Utf16ToUtf8(c.path) << " in " << platform::Utf16ToUtf8(c.folder);
    EXPECT_TRUE(CFileActionHandler::IsTempFileName(u"C:\\a\\~$doc.docx", nullptr));
    EXPECT_TRUE(CFileActionHandler::IsTempFileName(u"C:\\a\\doc.docx", u"C:\\a\\~tmp1"));
    EXPECT_FALSE(CFileActionHandler::IsTempFileName(u"C:\\~dir\\doc.docx", u""));
}

TEST_F(FileActionTest, PairingTurnsARemovalAndAnIdenticalAdditionIntoOneMoveAndANewFolderIntoAWholeCopy) {
    // A file moved between two folders: its backup copy moves along (one rename line, no new copy).
    PutFile(m_drive.Host("src/a/moved.txt"), "content");
    PutFile(BackupHost("a/moved.txt"), "content");
    {
        // The backup copy has the source's times, as the copy library leaves them.
        HANDLE source = CreateFileW(Source("a\\moved.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
        FILETIME created{}, accessed{}, written{};
        ASSERT_TRUE(GetFileTime(source, &created, &accessed, &written));
        CloseHandle(source);
        HANDLE copy = CreateFileW(Backup("a\\moved.txt").c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_TRUE(SetFileTime(copy, &created, &accessed, &written));
        CloseHandle(copy);
    }
    fs::create_directories(m_drive.Host("src/b"));
    ASSERT_TRUE(MoveFileW(Source("a\\moved.txt").c_str(), Source("b\\moved.txt").c_str()));
    Handle(Record(FILE_ACTION_REMOVED, "a\\moved.txt"));
    EXPECT_TRUE(Lines().empty()) << "a removal waits for its partner";
    Handle(Record(FILE_ACTION_ADDED, "b\\moved.txt"));
    EXPECT_EQ(ReadFile(BackupHost("b/moved.txt")), "content");
    EXPECT_FALSE(fs::exists(BackupHost("a/moved.txt")));
    EXPECT_EQ(Lines(), (std::vector<std::u16string>{u"Rename file " + Source("a\\moved.txt") + u" to " +
                                                    Source("b\\moved.txt") + u" successfully."}));
    EXPECT_EQ(m_spaceLetter, 'X' - 'A');
    EXPECT_GT(m_activity, 0);

    // A new folder followed by its parent's change is copied whole.
    ClearLines();
    PutFile(m_drive.Host("src/c/inner/one.txt"), "1");
    PutFile(m_drive.Host("src/c/two.txt"), "2");
    Handle(Record(FILE_ACTION_ADDED, "c"));
    auto* parent = Record(FILE_ACTION_MODIFIED, "");
    parent->strPath = m_drive.Path("src").c_str();
    Handle(parent);
    EXPECT_EQ(ReadFile(BackupHost("c/inner/one.txt")), "1");
    EXPECT_EQ(ReadFile(BackupHost("c/two.txt")), "2");
    EXPECT_TRUE(Logged(u"Move folder " + Source("c") + u" successfully."));

    // A removal whose backup copy does not exist logs nothing; a folder's removal removes the copy whole.
    ClearLines();
    Handle(Record(FILE_ACTION_REMOVED, "never.txt"));
    fs::remove_all(m_drive.Host("src/c"));
    Handle(Record(FILE_ACTION_REMOVED, "c"));
    m_handler->Finish();
    EXPECT_FALSE(fs::exists(BackupHost("c")));
    EXPECT_EQ(Lines(), (std::vector<std::u16string>{u"Remove folder " + Source("c") + u" successfully."}));
}

// A mirrored removal that cannot remove all of a folder's backup copy removes what it can and says what it could
// not, with the reason.
TEST_F(FileActionTest, ARemovalThatCannotRemoveEverythingSaysWhy) {
    PutFile(BackupHost("gone/a.txt"), "a");
    PutFile(BackupHost("gone/sealed/b.txt"), "b");
    ASSERT_EQ(::chmod(BackupHost("gone/sealed").c_str(), 0555), 0);
    Handle(Record(FILE_ACTION_REMOVED, "gone"));
    {
        copylib_test::WithoutAccessOverride user;
        ASSERT_TRUE(user.Checked());
        m_handler->Finish();
    }
    ::chmod(BackupHost("gone/sealed").c_str(), 0755);
    EXPECT_FALSE(fs::exists(BackupHost("gone/a.txt")));
    EXPECT_TRUE(fs::exists(BackupHost("gone/sealed/b.txt")));
    EXPECT_EQ(Lines(), (std::vector<std::u16string>{u"Fail to remove folder " + Source("gone") + u"! access denied!"}));
}

TEST_F(FileActionTest, FailedCopiesAreLoggedOnceAndALaterSuccessReplacesThem) {
    // The backup's folder for the file is taken by a file: every copy into it fails.
    PutFile(BackupHost("blocked"), "not a folder");
    PutFile(m_drive.Host("src/blocked/new.txt"), "n");
    Handle(Record(FILE_ACTION_ADDED, "blocked\\new.txt"));
    EXPECT_TRUE(Lines().empty()) << "the failure waits for a later copy of the same file";
    Handle(Record(FILE_ACTION_MODIFIED, "blocked\\new.txt"));
    EXPECT_TRUE(Lines().empty());
    // Another file's change writes the failure, once.
    PutFile(m_drive.Host("src/ok.txt"), "ok");
    Handle(Record(FILE_ACTION_MODIFIED, "ok.txt"));
    auto lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind(u"Fail to modify file " + Source("blocked\\new.txt") + u", due to ", 0), 0u);
    EXPECT_EQ(lines[1], u"Modify file " + Source("ok.txt") + u" successfully.");

    // A new file whose first copy fails and whose next copy succeeds leaves the success line only.
    ClearLines();
    fs::remove(BackupHost("blocked"));
    PutFile(BackupHost("blocked2"), "not a folder");
    PutFile(m_drive.Host("src/blocked2/late.txt"), "late");
    Handle(Record(FILE_ACTION_ADDED, "blocked2\\late.txt"));
    fs::remove(BackupHost("blocked2"));
    Handle(Record(FILE_ACTION_MODIFIED, "blocked2\\late.txt"));
    m_handler->Finish();
    EXPECT_EQ(Lines(),
              (std::vector<std::u16string>{u"Modify file " + Source("blocked2\\late.txt") + u" successfully."}));

    // The first failure of a modified file is not dropped: the end of the service writes it.
    ClearLines();
    PutFile(BackupHost("blocked3"), "not a folder");
    PutFile(m_drive.Host("src/blocked3/m.txt"), "m");
    Handle(Record(FILE_ACTION_MODIFIED, "blocked3\\m.txt"));
    m_handler->Finish();
    ASSERT_EQ(Lines().size(), 1u);
    EXPECT_EQ(Lines()[0].rfind(u"Fail to modify file ", 0), 0u);
}

TEST_F(FileActionTest, RenamesMoveTheCopiesAndLeaveNoStaleOneBehind) {
    PutFile(m_drive.Host("src/new.txt"), "fresh");
    PutFile(BackupHost("old.txt"), "fresh");
    PutFile(BackupHost("new.txt"), "stale copy of an older file of that name");
    Handle(Record(FILE_ACTION_RENAMED_NEW_NAME, "new.txt", "old.txt"));
    EXPECT_EQ(ReadFile(BackupHost("new.txt")), "fresh");
    EXPECT_FALSE(fs::exists(BackupHost("old.txt")));
    EXPECT_EQ(Lines(), (std::vector<std::u16string>{u"Rename file " + Source("old.txt") + u" to " + Source("new.txt") +
                                                    u" successfully."}));

    // Without a copy under the old name the new one is copied from the source.
    ClearLines();
    PutFile(m_drive.Host("src/second.txt"), "2");
    Handle(Record(FILE_ACTION_RENAMED_NEW_NAME, "second.txt", "missing.txt"));
    EXPECT_EQ(ReadFile(BackupHost("second.txt")), "2");
    EXPECT_EQ(Lines(), (std::vector<std::u16string>{u"Modify file " + Source("second.txt") + u" successfully."}));

    // To a name beginning with a tilde: the copy follows, no line.
    ClearLines();
    PutFile(m_drive.Host("src/~second.txt"), "2");
    Handle(Record(FILE_ACTION_RENAMED_NEW_NAME, "~second.txt", "second.txt"));
    EXPECT_TRUE(fs::exists(BackupHost("~second.txt")));
    EXPECT_TRUE(Lines().empty());

    // A folder holding files is renamed as a whole.
    ClearLines();
    for (int i = 0; i < 50; ++i)
        PutFile(BackupHost("dir/f" + std::to_string(i)), "x");
    fs::create_directories(m_drive.Host("src/renamed"));
    Handle(Record(FILE_ACTION_RENAMED_NEW_NAME, "renamed", "dir"));
    EXPECT_EQ(Snapshot(BackupHost("renamed")).size(), 50u);
    EXPECT_FALSE(fs::exists(BackupHost("dir")));
    EXPECT_TRUE(Logged(u"Rename folder " + Source("dir") + u" to " + Source("renamed") + u" successfully."));
}

TEST_F(FileActionTest, TheMonitorsChangesReachTheBackupThroughTheFilterQuery) {
    CheckSource();
    PutFile(m_drive.Host("outside/ignored.txt"));
    m_monitor.AddDirectory(m_drive.Path("").c_str());
    ASSERT_EQ(m_monitor.StartMonitor(&CFileActionHandler::FilterCallback, &CFileActionHandler::ActionCallback,
                                     m_handler.get()),
              0u);
    const std::string src = m_drive.Host("src");
    auto same = [&] { return Snapshot(src, ".tmp") == Snapshot(BackupHost()); };
    auto show = [&] {
        std::string text = "source:";
        for (const auto& [name, content] : Snapshot(src, ".tmp"))
            text += " " + name;
        text += "\nbackup:";
        for (const auto& [name, content] : Snapshot(BackupHost()))
            text += " " + name;
        for (const auto& line : Lines())
            text += "\n" + platform::Utf16ToUtf8(line);
        return text;
    };

    PutFile(src + "/one.txt", "1");
    PutFile(src + "/work.tmp", "scratch");
    fs::create_directories(src + "/folder/sub");
    PutFile(src + "/folder/sub/deep.txt", "deep");
    PutFile(m_drive.Host("outside/other.txt"));
    ASSERT_TRUE(PumpUntil(same, std::chrono::seconds(15))) << "creations\n" << show();
    PutFile(src + "/one.txt", "11");
    fs::rename(src + "/one.txt", src + "/renamed.txt");
    fs::rename(src + "/folder", src + "/moved folder");
    ASSERT_TRUE(PumpUntil(same, std::chrono::seconds(15))) << "modification and renames\n" << show();
    fs::create_directories(src + "/target");
    fs::rename(src + "/renamed.txt", src + "/target/renamed.txt");
    fs::rename(src + "/work.tmp", src + "/work.txt");
    ASSERT_TRUE(PumpUntil(same, std::chrono::seconds(15))) << "moves, and a filtered file taking a kept name\n"
                                                           << show();
    fs::rename(src + "/work.txt", src + "/again.tmp");
    fs::remove_all(src + "/moved folder");
    ASSERT_TRUE(PumpUntil(same, std::chrono::seconds(15))) << "removals, and a kept file taking a filtered name\n"
                                                           << show();
    EXPECT_FALSE(fs::exists(BackupHost("work.tmp")));
    EXPECT_FALSE(fs::exists(m_dest.Host("KovraData/ann@PC/Disk T/outside")));
    m_monitor.StopMonitor();
    m_handler->Finish();
    EXPECT_TRUE(Logged(u"New file " + Source("one.txt") + u" successfully."));
}

TEST_F(FileActionTest, LostChangesUnderADirectoryAreFoundByComparingItAgain) {
    CheckSource();
    const std::string src = m_drive.Host("src");
    PutFile(src + "/kept.txt", "new content");
    PutFile(src + "/added/inside.txt", "in");
    PutFile(src + "/skip.tmp", "filtered");
    PutFile(BackupHost("kept.txt"), "old");
    PutFile(BackupHost("gone.txt"), "removed from the source meanwhile");
    PutFile(BackupHost("gone folder/x.txt"), "x");
    // The monitor's flush of the drive root after its change buffer overflowed.
    auto* flush = new FILE_ACTION_RECORD;
    flush->nAction = FILE_ACTION_FLUSH;
    flush->strPath = m_drive.Path("").c_str();
    Handle(flush);
    EXPECT_EQ(Snapshot(src, ".tmp"), Snapshot(BackupHost()));
    EXPECT_TRUE(Logged(u"Remove file " + Source("gone.txt") + u" successfully."));
    // A flush without a directory (a refused change) changes nothing.
    auto* marker = new FILE_ACTION_RECORD;
    marker->nAction = FILE_ACTION_FLUSH;
    ClearLines();
    Handle(marker);
    EXPECT_TRUE(Lines().empty());
}

} // namespace

TEST_F(FileActionTest, ARemovalWithNoChangeAfterItIsMirroredAllTheSame) {
    // The checked folder itself is watched, so a change right in it has no change of a parent folder after it:
    // the removal kept back for pairing is settled once no next change comes.
    CheckSource();
    const std::string src = m_drive.Host("src");
    PutFile(src + "/lone.txt", "lone");
    m_monitor.AddDirectory(Source("").c_str());
    ASSERT_EQ(m_monitor.StartMonitor(&CFileActionHandler::FilterCallback, &CFileActionHandler::ActionCallback,
                                     m_handler.get()),
              0u);
    PutFile(src + "/new.txt", "new");
    ASSERT_TRUE(PumpUntil([&] { return fs::exists(BackupHost("new.txt")); }, std::chrono::seconds(15)));
    fs::copy_file(src + "/lone.txt", BackupHost("lone.txt"));
    fs::remove(src + "/lone.txt");
    EXPECT_TRUE(PumpUntil([&] { return !fs::exists(BackupHost("lone.txt")); }, std::chrono::seconds(15)));
    m_monitor.StopMonitor();
    m_handler->Finish();
}

namespace {

// The monitor's action thread, held at a gate while the user's operations run, so that their changes wait in the
// backlog and find their paths changed by later operations when their turn comes. The gate lets a number of
// changes through first: the operations then overtake the mirroring at a chosen moment.
struct ActionGate {
    std::mutex lock;
    std::condition_variable wake;
    int allowance = 0;
    bool open = false;
    CFileActionHandler* handler = nullptr;
};
ActionGate g_gate;

void CALLBACK GatedAction(LPVOID, FILE_ACTION_RECORD* record) {
    {
        std::unique_lock lock(g_gate.lock);
        g_gate.wake.wait(lock, [] { return g_gate.open || g_gate.allowance > 0; });
        if (!g_gate.open)
            --g_gate.allowance;
    }
    CFileActionHandler::ActionCallback(g_gate.handler, record);
}

void SetGate(bool open, int allowance) {
    std::lock_guard lock(g_gate.lock);
    g_gate.open = open;
    g_gate.allowance = allowance;
    g_gate.wake.notify_all();
}

} // namespace

// New files and folders whose names change before their turn comes (a folder renamed while its burst of new files
// still waits, renamed again, its parent renamed, moved out of the watched tree and back, deleted; a changed file of
// a folder already in the backup, the folder renamed before the change's turn; folders of the backup swapping names,
// renamed and back, renamed to another case, moved out and back changed; a folder and a file trading places; a
// folder renamed under a file still being written) all reach the backup under the names they have in the end,
// whichever moment of the backlog the renames meet.
TEST_F(FileActionTest, ChangesWhosePathsWereRenamedBeforeTheirTurnReachTheBackupUnderTheNewNames) {
    CheckSource();
    const std::string src = m_drive.Host("src");
    const std::string outside = m_drive.Host("outside");
    constexpr int kFiles = 60;
    auto burst = [](const std::string& folder, int from, int to) {
        for (int i = from; i < to; ++i)
            PutFile(folder + "/file" + std::to_string(i) + ".txt", "content " + std::to_string(i));
    };
    struct Case {
        const char* name;
        // What the backup holds before (mirrored with the gate open), then the user's operations.
        std::function<void(const std::string& root)> before;
        std::function<void(const std::string& root)> operations;
    };
    const auto nothing = [](const std::string&) {};
    const Case cases[] = {
        {"a new folder renamed after its burst", nothing,
         [&](const std::string& root) {
             burst(root + "/new", 0, kFiles);
             fs::rename(root + "/new", root + "/renamed");
         }},
        {"a new folder renamed in the middle of its burst", nothing,
         [&](const std::string& root) {
             burst(root + "/new", 0, kFiles / 2);
             fs::rename(root + "/new", root + "/renamed");
             burst(root + "/renamed", kFiles / 2, kFiles);
         }},
        {"the parent of a new folder renamed", nothing,
         [&](const std::string& root) {
             burst(root + "/parent/new", 0, kFiles);
             fs::rename(root + "/parent", root + "/parent2");
         }},
        {"a chain of renames", nothing,
         [&](const std::string& root) {
             burst(root + "/a", 0, kFiles);
             fs::rename(root + "/a", root + "/b");
             fs::rename(root + "/b", root + "/c");
         }},
        {"moved out of the watched tree and back", nothing,
         [&](const std::string& root) {
             burst(root + "/new", 0, kFiles);
             fs::rename(root + "/new", outside + "/away");
             fs::rename(outside + "/away", root + "/back");
         }},
        {"deleted after its burst", nothing,
         [&](const std::string& root) {
             burst(root + "/new", 0, kFiles);
             fs::remove_all(root + "/new");
         }},
        {"new files renamed one by one, then their folder", nothing,
         [&](const std::string& root) {
             burst(root + "/files", 0, kFiles / 2);
             for (int i = 0; i < kFiles / 2; i += 3)
                 fs::rename(root + "/files/file" + std::to_string(i) + ".txt",
                            root + "/files/moved" + std::to_string(i) + ".txt");
             fs::rename(root + "/files", root + "/files2");
         }},
        {"changed files of a folder in the backup, the folder renamed",
         [&](const std::string& root) { burst(root + "/kept", 0, 10); },
         [&](const std::string& root) {
             for (int i = 0; i < 10; i += 2)
                 PutFile(root + "/kept/file" + std::to_string(i) + ".txt", "changed, longer " + std::to_string(i));
             PutFile(root + "/kept/added.txt", "added");
             fs::rename(root + "/kept", root + "/kept2");
         }},
        {"two folders in the backup swapping their names",
         [&](const std::string& root) {
             burst(root + "/a", 0, 6);
             PutFile(root + "/b/only-b.txt", "b");
         },
         [&](const std::string& root) {
             fs::rename(root + "/a", root + "/swap");
             fs::rename(root + "/b", root + "/a");
             fs::rename(root + "/swap", root + "/b");
         }},
        {"a folder in the backup renamed, changed and renamed back",
         [&](const std::string& root) { burst(root + "/d", 0, 6); },
         [&](const std::string& root) {
             fs::rename(root + "/d", root + "/e");
             PutFile(root + "/e/while-away.txt", "new");
             fs::remove(root + "/e/file1.txt");
             fs::rename(root + "/e", root + "/d");
         }},
        {"a folder in the backup renamed to another case of its name",
         [&](const std::string& root) { burst(root + "/Docs", 0, 6); },
         [&](const std::string& root) {
             fs::rename(root + "/Docs", root + "/docs");
             PutFile(root + "/docs/after.txt", "after");
         }},
        {"a folder replaced by a file of its name, and a file by a folder",
         [&](const std::string& root) {
             burst(root + "/f", 0, 4);
             PutFile(root + "/g", "a file");
         },
         [&](const std::string& root) {
             fs::remove_all(root + "/f");
             PutFile(root + "/f", "now a file");
             fs::remove(root + "/g");
             burst(root + "/g", 0, 4);
         }},
        {"a folder in the backup moved out of the watched tree, changed and moved back",
         [&](const std::string& root) { burst(root + "/m", 0, 6); },
         [&](const std::string& root) {
             const std::string away = outside + "/" + fs::path(root).filename().string();
             fs::rename(root + "/m", away);
             PutFile(away + "/outside.txt", "written outside");
             fs::remove(away + "/file2.txt");
             fs::rename(away, root + "/m");
         }},
        {"a folder renamed while a file in it is still being written",
         [&](const std::string& root) { fs::create_directories(root + "/w"); },
         [&](const std::string& root) {
             std::ofstream open(root + "/w/growing.txt", std::ios::binary);
             open << std::string(4096, 'a') << std::flush;
             fs::rename(root + "/w", root + "/w2");
             open << std::string(4096, 'b') << std::flush;
             PutFile(root + "/w2/next.txt", "next");
             open << "end";
         }},
    };

    g_gate.handler = m_handler.get();
    SetGate(false, 0);
    // Whatever happens below, the gate ends open, so that the monitor's stop finds its action thread free.
    struct OpenAtEnd {
        ~OpenAtEnd() { SetGate(true, 0); }
    } openAtEnd;
    m_monitor.AddDirectory(m_drive.Path("").c_str());
    ASSERT_EQ(m_monitor.StartMonitor(&CFileActionHandler::FilterCallback, &GatedAction, m_handler.get()), 0u);
    int number = 0;
    // The moments: the whole burst waits; a few changes get through first; nothing waits.
    for (int allowance : {0, 10, -1}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", changes let through first: " + std::to_string(allowance));
            const std::string relative = "case" + std::to_string(number++);
            const std::string root = src + "/" + relative;
            // Only this case's folder is compared: the others are done.
            auto same = [&] { return Snapshot(root, ".tmp") == Snapshot(BackupHost(relative)); };
            auto show = [&] {
                const auto source = Snapshot(root, ".tmp");
                const auto backup = Snapshot(BackupHost(relative));
                std::string text = "missing from the backup or different:";
                int shown = 0;
                for (const auto& [name, content] : source)
                    if ((!backup.count(name) || backup.at(name) != content) && shown++ < 10)
                        text += " " + name;
                text += "\nnot in the source:";
                shown = 0;
                for (const auto& [name, content] : backup)
                    if (!source.count(name) && shown++ < 10)
                        text += " " + name;
                return text;
            };
            SetGate(true, 0);
            fs::create_directories(root);
            c.before(root);
            ASSERT_TRUE(PumpUntil(same, std::chrono::seconds(60))) << show();
            SetGate(allowance < 0, std::max(allowance, 0));
            // The operations run on a thread of their own: this thread answers the filter queries meanwhile.
            std::atomic<bool> done{false};
            std::thread user([&] {
                c.operations(root);
                done = true;
            });
            const bool finished = PumpUntil([&] { return done.load(); }, std::chrono::seconds(60));
            user.join();
            ASSERT_TRUE(finished);
            SetGate(true, 0);
            EXPECT_TRUE(PumpUntil(same, std::chrono::seconds(60))) << show();
        }
    }
    SetGate(true, 0);
    m_monitor.StopMonitor();
    m_handler->Finish();
}

namespace {

// Makes a pipe, a socket or a character device at a host path; false when the system refuses it.
bool MakeSpecial(const std::string& kind, const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    if (kind == "pipe")
        return ::mkfifo(path.c_str(), 0644) == 0;
    if (kind == "device")
        return ::mknod(path.c_str(), S_IFCHR | 0644, makedev(1, 3)) == 0;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const bool bound = s >= 0 && ::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (s >= 0)
        ::close(s);
    return bound;
}

} // namespace

// A pipe, a socket or a device in the selection, however it comes (made, changed, renamed, in a folder copied whole,
// found by a comparison after lost changes), is never opened (a pipe would hold the handler until a writer came),
// is named in the log as left out, and counts as no failure: neither its own nor that of the folder holding it.
TEST_F(FileActionTest, PipesSocketsAndDevicesAreNamedAsLeftOutAndFailNothing) {
    const std::string src = m_drive.Host("src");
    const std::u16string leftOut = u"Left out, as it is no file but a pipe, socket or device: ";
    auto errors = [&] {
        std::lock_guard lock(m_lock);
        std::vector<std::u16string> texts;
        for (const auto& [type, text] : m_lines)
            if (type == 4)
                texts.push_back(text);
        return texts;
    };
    for (const std::string kind : {"pipe", "socket", "device"}) {
        SCOPED_TRACE(kind);
        ClearLines();
        if (!MakeSpecial(kind, src + "/" + kind)) {
            ASSERT_NE(kind, "pipe");
            continue; // no devices or sockets here
        }
        Handle(Record(FILE_ACTION_ADDED, kind));
        Handle(Record(FILE_ACTION_MODIFIED, kind));
        fs::rename(src + "/" + kind, src + "/" + kind + "2");
        Handle(Record(FILE_ACTION_RENAMED_NEW_NAME, kind + "2", kind));
        m_handler->Finish();
        EXPECT_TRUE(Logged(leftOut + Source(kind))) << Lines().size();
        EXPECT_TRUE(Logged(leftOut + Source(kind + "2")));
        EXPECT_FALSE(Logged(u"Modify file " + Source(kind + "2") + u" successfully."));
        EXPECT_TRUE(errors().empty()) << platform::Utf16ToUtf8(errors().front());
        EXPECT_FALSE(fs::exists(BackupHost(kind))) << "nothing of it in the backup";
        EXPECT_FALSE(fs::exists(BackupHost(kind + "2")));
    }

    // In a new folder copied whole (its last entry left out), and in a comparison after lost changes.
    ClearLines();
    PutFile(src + "/box/a.txt", "a");
    ASSERT_TRUE(MakeSpecial("pipe", src + "/box/zz-pipe"));
    ASSERT_TRUE(MakeSpecial("pipe", src + "/box/inner/pipe"));
    Handle(Record(FILE_ACTION_ADDED, "box"));
    auto* parent = Record(FILE_ACTION_MODIFIED, "");
    parent->strPath = m_drive.Path("src").c_str();
    Handle(parent);
    m_handler->Finish();
    EXPECT_EQ(ReadFile(BackupHost("box/a.txt")), "a");
    EXPECT_TRUE(Logged(u"Move folder " + Source("box") + u" successfully."));
    EXPECT_TRUE(Logged(leftOut + Source("box\\zz-pipe")));
    EXPECT_TRUE(Logged(leftOut + Source("box\\inner\\pipe")));
    EXPECT_TRUE(errors().empty()) << platform::Utf16ToUtf8(errors().front());

    CheckSource();
    ClearLines();
    auto* flush = new FILE_ACTION_RECORD;
    flush->nAction = FILE_ACTION_FLUSH;
    flush->strPath = Source("box").c_str();
    Handle(flush);
    EXPECT_TRUE(Logged(leftOut + Source("box\\zz-pipe")));
    EXPECT_TRUE(errors().empty()) << platform::Utf16ToUtf8(errors().front());
}

// A folder the user may not read is named as failed however Auto-Backup meets it (new, copied whole, compared after
// lost changes), and a comparison that cannot list it leaves its backup copy as it is: what the copy holds is not
// known to be gone from the source.
TEST_F(FileActionTest, AnUnreadableFolderIsNamedAsFailedAndItsBackupCopyIsKept) {
    CheckSource();
    const std::string src = m_drive.Host("src");
    struct Case {
        const char* name;
        std::function<void(const std::string& folder)> handle;
        std::u16string (*line)(const std::u16string& source);
    };
    const Case cases[] = {
        {"a new folder", [&](const std::string& folder) { Handle(Record(FILE_ACTION_ADDED, folder)); },
         [](const std::u16string& source) { return u"Fail to new folder " + source + u", due to access denied!"; }},
        {"a new folder copied whole",
         [&](const std::string& folder) {
             Handle(Record(FILE_ACTION_ADDED, folder));
             auto* parent = Record(FILE_ACTION_MODIFIED, "");
             parent->strPath = m_drive.Path("src").c_str();
             Handle(parent);
         },
         [](const std::u16string& source) { return u"Fail to move folder " + source + u"!"; }},
        {"a comparison after lost changes",
         [&](const std::string&) {
             auto* flush = new FILE_ACTION_RECORD;
             flush->nAction = FILE_ACTION_FLUSH;
             flush->strPath = m_drive.Path("src").c_str();
             Handle(flush);
         },
         [](const std::u16string& source) { return u"Fail to new folder " + source + u", due to access denied!"; }},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = "locked" + std::to_string(number++);
        PutFile(src + "/" + folder + "/secret.txt", "s");
        PutFile(BackupHost(folder + "/kept.txt"), "an earlier copy");
        ASSERT_EQ(::chmod((src + "/" + folder).c_str(), 0), 0);
        ClearLines();
        {
            copylib_test::WithoutAccessOverride user;
            ASSERT_TRUE(user.Checked());
            c.handle(folder);
            m_handler->Finish();
        }
        ::chmod((src + "/" + folder).c_str(), 0755);
        EXPECT_TRUE(Logged(c.line(Source(folder)))) << (Lines().empty() ? "" : platform::Utf16ToUtf8(Lines()[0]));
        EXPECT_FALSE(Logged(u"New folder " + Source(folder) + u" successfully."));
        EXPECT_EQ(ReadFile(BackupHost(folder + "/kept.txt")), "an earlier copy");
        fs::remove_all(src + "/" + folder);
        fs::remove_all(BackupHost(folder));
    }
}

// Two names that differ only in case are two files on a case-sensitive destination: a change of one (removed,
// renamed, moved, its folder removed, a failed copy, a comparison after lost changes) touches only its own backup
// copy, even where that copy is missing and the other's is there to be found by a lookup that ignores case; a change
// whose path had gone before its turn never takes the other's file in the source for its own.
TEST_F(FileActionTest, NamesThatDifferOnlyInCaseKeepTheirOwnBackupCopies) {
    CheckSource();
    using Tree = std::map<std::string, std::string>; // relative path -> content, "/" for a folder
    struct Case {
        const char* name;
        Tree source;
        Tree backup;
        std::function<void(const std::string& at)> handle;
        Tree expected;
        // The log's lines, each given by how it begins, in any order (a folder's entries come as the disk lists them).
        std::function<std::vector<std::u16string>(const std::string& at)> lines;
    };
    auto record = [&](int action, const std::string& at, const std::string& path, const std::string& oldPath = "") {
        Handle(Record(action, at + "\\" + path, oldPath.empty() ? "" : at + "\\" + oldPath));
    };
    auto source = [&](const std::string& at, const std::string& path) { return Source(at + "\\" + path); };
    const Case cases[] = {
        {"a file removed beside its twin",
         {{"Report.txt", "R"}},
         {{"Report.txt", "R"}, {"report.txt", "r"}},
         [&](const std::string& at) { record(FILE_ACTION_REMOVED, at, "report.txt"); },
         {{"Report.txt", "R"}},
         [&](const std::string& at) {
             return std::vector<std::u16string>{u"Remove file " + source(at, "report.txt") + u" successfully."};
         }},
        {"a file removed whose copy was never made",
         {{"Report.txt", "R"}},
         {{"Report.txt", "R"}},
         [&](const std::string& at) { record(FILE_ACTION_REMOVED, at, "report.txt"); },
         {{"Report.txt", "R"}},
         [](const std::string&) { return std::vector<std::u16string>{}; }},
        {"a file renamed away from its twin",
         {{"Report.txt", "R"}, {"other.txt", "r"}},
         {{"Report.txt", "R"}, {"report.txt", "r"}},
         [&](const std::string& at) { record(FILE_ACTION_RENAMED_NEW_NAME, at, "other.txt", "report.txt"); },
         {{"Report.txt", "R"}, {"other.txt", "r"}},
         [&](const std::string& at) {
             return std::vector<std::u16string>{u"Rename file " + source(at, "report.txt") + u" to " +
                                                source(at, "other.txt") + u" successfully."};
         }},
        {"a file renamed whose copy was never made",
         {{"Report.txt", "R"}, {"other.txt", "r"}},
         {{"Report.txt", "R"}},
         [&](const std::string& at) { record(FILE_ACTION_RENAMED_NEW_NAME, at, "other.txt", "report.txt"); },
         {{"Report.txt", "R"}, {"other.txt", "r"}},
         [&](const std::string& at) {
             return std::vector<std::u16string>{u"Modify file " + source(at, "other.txt") + u" successfully."};
         }},
        {"a file renamed to its twin's name in another case",
         {{"Report.txt", "R"}, {"report.txt", "a"}},
         {{"Report.txt", "R"}, {"a.txt", "a"}},
         [&](const std::string& at) { record(FILE_ACTION_RENAMED_NEW_NAME, at, "report.txt", "a.txt"); },
         {{"Report.txt", "R"}, {"report.txt", "a"}},
         [&](const std::string& at) {
             return std::vector<std::u16string>{u"Rename file " + source(at, "a.txt") + u" to " +
                                                source(at, "report.txt") + u" successfully."};
         }},
        {"a file moved into a folder whose twin holds a file of its name",
         {{"Docs/x.txt", "D"}, {"docs/x.txt", "m"}},
         {{"Docs/x.txt", "D"}, {"x.txt", "m"}},
         [&](const std::string& at) { record(FILE_ACTION_RENAMED_NEW_NAME, at, "docs\\x.txt", "x.txt"); },
         {{"Docs", "/"}, {"Docs/x.txt", "D"}, {"docs", "/"}, {"docs/x.txt", "m"}},
         [&](const std::string& at) {
             return std::vector<std::u16string>{u"Rename file " + source(at, "x.txt") + u" to " +
                                                source(at, "docs\\x.txt") + u" successfully."};
         }},
        {"a folder removed beside its twin",
         {{"Docs/f.txt", "D"}},
         {{"Docs/f.txt", "D"}, {"docs/g.txt", "g"}},
         [&](const std::string& at) { record(FILE_ACTION_REMOVED, at, "docs"); },
         {{"Docs", "/"}, {"Docs/f.txt", "D"}},
         [&](const std::string& at) {
             return std::vector<std::u16string>{u"Remove folder " + source(at, "docs") + u" successfully."};
         }},
        {"a folder removed whose copy was never made",
         {{"Docs/f.txt", "D"}},
         {{"Docs/f.txt", "D"}},
         [&](const std::string& at) { record(FILE_ACTION_REMOVED, at, "docs"); },
         {{"Docs", "/"}, {"Docs/f.txt", "D"}},
         [](const std::string&) { return std::vector<std::u16string>{}; }},
        {"a file removed from a folder whose twin holds a file of its name",
         {{"Docs/f.txt", "D"}},
         {{"Docs/f.txt", "D"}},
         [&](const std::string& at) { record(FILE_ACTION_REMOVED, at, "docs\\f.txt"); },
         {{"Docs", "/"}, {"Docs/f.txt", "D"}},
         [](const std::string&) { return std::vector<std::u16string>{}; }},
        {"a file changed in a folder whose twin alone has a backup copy",
         {{"Docs/x.txt", "D"}, {"docs/x.txt", "m"}},
         {{"Docs/x.txt", "D"}},
         [&](const std::string& at) { record(FILE_ACTION_MODIFIED, at, "docs\\x.txt"); },
         {{"Docs", "/"}, {"Docs/x.txt", "D"}, {"docs", "/"}, {"docs/x.txt", "m"}},
         [&](const std::string& at) {
             return std::vector<std::u16string>{u"Modify file " + source(at, "docs\\x.txt") + u" successfully."};
         }},
        {"a new file in a folder whose twin alone has a backup copy",
         {{"Docs/x.txt", "D"}, {"docs/x.txt", "n"}},
         {{"Docs/x.txt", "D"}},
         [&](const std::string& at) { record(FILE_ACTION_ADDED, at, "docs\\x.txt"); },
         {{"Docs", "/"}, {"Docs/x.txt", "D"}, {"docs", "/"}, {"docs/x.txt", "n"}},
         [&](const std::string& at) {
             return std::vector<std::u16string>{u"New file " + source(at, "docs\\x.txt") + u" successfully."};
         }},
        {"a new file whose folder was renamed before its turn, beside the folder's twin",
         {{"Docs/new.txt", "D"}, {"moved/new.txt", "n"}},
         {{"Docs/new.txt", "D"}},
         [&](const std::string& at) {
             record(FILE_ACTION_ADDED, at, "docs\\new.txt");
             auto* quiet = new FILE_ACTION_RECORD;
             quiet->nAction = FILE_ACTION_FLUSH;
             Handle(quiet);
             record(FILE_ACTION_RENAMED_NEW_NAME, at, "moved", "docs");
         },
         {{"Docs", "/"}, {"Docs/new.txt", "D"}, {"moved", "/"}, {"moved/new.txt", "n"}},
         [&](const std::string& at) {
             return std::vector<std::u16string>{u"Modify file " + source(at, "moved") + u" successfully."};
         }},
        {"a failed copy followed by its twin's successful one",
         {{"Report.txt", "R"}, {"report.txt", "r"}},
         {{"Report.txt/blocked", "the copy's place is taken by a folder"}},
         [&](const std::string& at) {
             record(FILE_ACTION_MODIFIED, at, "Report.txt");
             record(FILE_ACTION_MODIFIED, at, "report.txt");
         },
         {{"Report.txt", "/"}, {"Report.txt/blocked", "the copy's place is taken by a folder"}, {"report.txt", "r"}},
         [&](const std::string& at) {
             return std::vector<std::u16string>{u"Fail to modify file " + source(at, "Report.txt") + u", due to ",
                                                u"Modify file " + source(at, "report.txt") + u" successfully."};
         }},
        {"a comparison after lost changes, the backup holding one twin",
         {{"Docs/f.txt", "D"}, {"docs/g.txt", "g"}},
         {{"Docs/f.txt", "D"}},
         [&](const std::string& at) {
             auto* flush = new FILE_ACTION_RECORD;
             flush->nAction = FILE_ACTION_FLUSH;
             flush->strPath = Source(at).c_str();
             Handle(flush);
         },
         {{"Docs", "/"}, {"Docs/f.txt", "D"}, {"docs", "/"}, {"docs/g.txt", "g"}},
         [&](const std::string& at) {
             return std::vector<std::u16string>{u"New file " + source(at, "Docs\\f.txt") + u" successfully.",
                                                u"New folder " + source(at, "docs") + u" successfully.",
                                                u"New file " + source(at, "docs\\g.txt") + u" successfully."};
         }},
    };
    auto put = [](const std::string& root, const Tree& tree) {
        fs::create_directories(root);
        for (const auto& [path, content] : tree)
            if (content == "/")
                fs::create_directories(root + "/" + path);
            else
                PutFile(root + "/" + path, content);
    };
    auto show = [](const Tree& tree) {
        std::string text;
        for (const auto& [path, content] : tree)
            text += " " + path + "=" + content;
        return text;
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string at = "twins" + std::to_string(number++);
        put(m_drive.Host("src/" + at), c.source);
        put(BackupHost(at), c.backup);
        ClearLines();
        c.handle(at);
        m_handler->Finish();
        EXPECT_EQ(Snapshot(BackupHost(at)), c.expected) << show(Snapshot(BackupHost(at)));
        auto lines = Lines();
        auto expected = c.lines(at);
        std::sort(lines.begin(), lines.end());
        std::sort(expected.begin(), expected.end());
        bool same = lines.size() == expected.size();
        for (size_t i = 0; same && i < lines.size(); ++i)
            same = lines[i].rfind(expected[i], 0) == 0;
        std::string logged;
        for (const auto& line : lines)
            logged += "\n" + platform::Utf16ToUtf8(line);
        EXPECT_TRUE(same) << "logged:" << logged;
    }
}
