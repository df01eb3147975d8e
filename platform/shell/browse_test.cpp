// The folder browser on the display: the namespace as a tree from My Computer down, driven as a user would while
// its modal loop runs.
#include "platform/commctrl/treeview.h"
#include "platform/shell/browse.h"
#include "platform/shell/browse_tree.h"
#include "platform/shell/shell_test_support.h"
#include "platform/ui/dialog.h"
#include "platform/ui/timer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// What the test does in the dialog once its modal loop runs (a thread timer's call).
std::function<void()> g_step;

// Kills its timer and moves the step out of g_step before running it, so the step runs only once
// and the next Run can set a new one.
void CALLBACK RunStep(HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    if (auto step = std::move(g_step))
        step();
}

// The buffer starts zeroed, so an item whose label cannot be read gives an empty string.
std::u16string TextOf(HWND tree, HTREEITEM item) {
    WCHAR text[MAX_PATH] = {};
    TVITEMW tv{};
    tv.mask = TVIF_HANDLE | TVIF_TEXT;
    tv.hItem = item;
    tv.pszText = text;
    tv.cchTextMax = MAX_PATH;
    TreeView_GetItem(tree, &tv);
    return text;
}

// Expands the parent first, because the tree lists a folder's children only when that folder is
// first opened; returns null when no child has exactly this label.
HTREEITEM ChildNamed(HWND tree, HTREEITEM parent, const std::u16string& name) {
    TreeView_Expand(tree, parent, TVE_EXPAND);
    for (HTREEITEM item = TreeView_GetChild(tree, parent); item; item = TreeView_GetNextSibling(tree, item))
        if (TextOf(tree, item) == name)
            return item;
    return nullptr;
}

// Expands the parent the same way, then collects every child's label in tree order.
std::vector<std::u16string> ChildNames(HWND tree, HTREEITEM parent) {
    std::vector<std::u16string> names;
    TreeView_Expand(tree, parent, TVE_EXPAND);
    for (HTREEITEM item = TreeView_GetChild(tree, parent); item; item = TreeView_GetNextSibling(tree, item))
        names.push_back(TextOf(tree, item));
    return names;
}

// The test and Callback share this state through bi.lParam.
struct Seen {
    HWND dialog = nullptr;
    std::vector<std::u16string> selections; // BFFM_SELCHANGED, "" for a folder without a path
    std::u16string initialSelection;        // set by the callback at BFFM_INITIALIZED
};

// At BFFM_INITIALIZED it records the browser window and, when asked, selects a path (wParam TRUE
// marks lParam as a path). At BFFM_SELCHANGED it turns the list into a path, empty when there is
// none, records it, and shows it as the status text that the tests read back.
int CALLBACK Callback(HWND hwnd, UINT msg, LPARAM lParam, LPARAM data) {
    auto* seen = reinterpret_cast<Seen*>(data);
    if (msg == BFFM_INITIALIZED) {
        seen->dialog = hwnd;
        if (!seen->initialSelection.empty())
            SendMessageW(hwnd, BFFM_SETSELECTIONW, TRUE, reinterpret_cast<LPARAM>(seen->initialSelection.c_str()));
    } else if (msg == BFFM_SELCHANGED) {
        WCHAR path[MAX_PATH] = {};
        if (!SHGetPathFromIDListW(reinterpret_cast<PCIDLIST_ABSOLUTE>(lParam), path))
            path[0] = 0;
        seen->selections.push_back(path);
        SendMessageW(hwnd, BFFM_SETSTATUSTEXTW, 0, reinterpret_cast<LPARAM>(path));
    }
    return 0;
}

class BrowseTreeTest : public shelltest::ShellTest {
protected:
    void SetUp() override {
        // The drive holds two folders, one with a subfolder, and one file, so a listing can be
        // checked to show folders only.
        m_drive.MakeFolder("alpha/inner");
        m_drive.MakeFolder("beta");
        m_drive.Write("file.txt", "not a folder");
        bi.lpszTitle = u"Where should the files go?";
        // BIF_STATUSTEXT gives the dialog the status line that Callback writes and Status reads.
        bi.ulFlags = BIF_RETURNONLYFSDIRS | BIF_STATUSTEXT;
        bi.lpfn = Callback;
        bi.lParam = reinterpret_cast<LPARAM>(&seen);
        info.kind = platform::ui::PromptKind::BrowseFolder;
        info.text = bi.lpszTitle;
    }
    // Runs the tree dialog; `step` runs in its modal loop.
    platform::ui::PromptReply Run(std::function<void()> step) {
        g_step = std::move(step);
        // A 1 ms thread timer fires once ChooseFolderInTree's modal loop is pumping messages, so
        // the step runs against the live dialog.
        SetTimer(nullptr, 0, 1, RunStep);
        return platform::shell::ChooseFolderInTree(info, bi);
    }
    HWND Tree() const { return GetDlgItem(seen.dialog, 0x3741); }
    std::u16string Status() const {
        WCHAR text[MAX_PATH] = {};
        GetDlgItemTextW(seen.dialog, 0x3743, text, MAX_PATH);
        return text;
    }
    BROWSEINFOW bi{};
    platform::ui::PromptInfo info;
    Seen seen;
};

TEST_F(BrowseTreeTest, TheTreeRunsFromMyComputerThroughTheDrivesToTheirFolders) {
    bool ran = false;
    const platform::ui::PromptReply reply = Run([&] {
        ran = true;
        HWND tree = Tree();
        // Tree asks the dialog that Callback recorded at BFFM_INITIALIZED, so a null here means
        // the callback was never called.
        ASSERT_TRUE(tree);
        const HTREEITEM root = TreeView_GetRoot(tree);
        EXPECT_EQ(TextOf(tree, root), u"My Computer");
        const std::vector<std::u16string> drives = ChildNames(tree, root);
        EXPECT_EQ(drives, (std::vector<std::u16string>{u"Local Disk (C:)", u"Local Disk (T:)"}))
            << "every drive, not one folder's entries";
        // My Computer itself is no folder of the file system: it cannot be chosen.
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(seen.dialog, IDOK)));

        const HTREEITEM t = ChildNamed(tree, root, u"Local Disk (T:)");
        ASSERT_TRUE(t);
        EXPECT_EQ(ChildNames(tree, t), (std::vector<std::u16string>{u"alpha", u"beta"})) << "folders only";
        const HTREEITEM alpha = ChildNamed(tree, t, u"alpha");
        EXPECT_EQ(ChildNames(tree, alpha), (std::vector<std::u16string>{u"inner"}));
        // Selecting alpha sends BFFM_SELCHANGED to Callback, which sets the status text checked
        // below, and it enables OK because alpha is a file system folder.
        TreeView_SelectItem(tree, alpha);
        EXPECT_TRUE(IsWindowEnabled(GetDlgItem(seen.dialog, IDOK)));
        EXPECT_EQ(Status(), m_drive.Path("alpha")) << "the caller's callback heard of it";
        // Sending IDOK ends the modal loop, and Run returns the reply with the chosen path.
        SendMessageW(seen.dialog, WM_COMMAND, IDOK, 0);
    });
    // ran shows the step really ran; a failed ASSERT inside the lambda ends only the lambda.
    ASSERT_TRUE(ran);
    EXPECT_EQ(reply.result, IDOK);
    EXPECT_EQ(reply.path, m_drive.Path("alpha"));
    ASSERT_FALSE(seen.selections.empty());
    EXPECT_EQ(seen.selections.back(), m_drive.Path("alpha"));
}

// The folder selected when the tree opens (the browser's selection, then the callback's choice) is opened up to and
// selected; the root the caller gives is the top of the tree; Cancel chooses nothing.
TEST_F(BrowseTreeTest, TheSelectionAndTheRootAreTheCallers) {
    // info.selection is the browser's own selection; the tree is opened down to it before the
    // callback gets BFFM_INITIALIZED.
    info.selection = m_drive.Path("alpha/inner");
    const platform::ui::PromptReply first = Run([&] {
        HWND tree = Tree();
        EXPECT_EQ(TextOf(tree, TreeView_GetSelection(tree)), u"inner");
        EXPECT_EQ(Status(), m_drive.Path("alpha\\inner"));
        SendMessageW(seen.dialog, WM_COMMAND, IDOK, 0);
    });
    EXPECT_EQ(first.path, m_drive.Path("alpha\\inner"));

    // info.selection still names alpha/inner from the first run, so this run checks that the
    // selection the callback makes at BFFM_INITIALIZED wins over it.
    seen.initialSelection = m_drive.Path("beta");
    PIDLIST_ABSOLUTE root = SHSimpleIDListFromPath(m_drive.Path().c_str());
    bi.pidlRoot = root;
    const platform::ui::PromptReply second = Run([&] {
        HWND tree = Tree();
        const HTREEITEM top = TreeView_GetRoot(tree);
        EXPECT_EQ(TextOf(tree, top), u"Local Disk (T:)");
        // The given root is the only top item, with no My Computer above it and no siblings beside
        // it.
        EXPECT_EQ(TreeView_GetNextSibling(tree, top), nullptr);
        EXPECT_EQ(TextOf(tree, TreeView_GetSelection(tree)), u"beta") << "the callback's selection";
        SendMessageW(seen.dialog, WM_COMMAND, IDCANCEL, 0);
    });
    EXPECT_EQ(second.result, IDCANCEL);
    EXPECT_TRUE(second.path.empty());
    // The root list belongs to the test and is freed only after the dialog is done with it.
    ILFree(root);
}

} // namespace
