// Expanding a folder of 20,000 entries in the backup-source tree (the plain-file agent lists it, the tree loads it
// while its loader thread keeps the progress moving), against listing the same folder in the benchmark's own
// process: its names and, for each entry, what the tree shows of it (statx: kind, mode, size and times), as a
// program that lists a folder for a view has to. Both sides are timed in the same process, so neither pays for
// starting a program the other does not.
//
// The sides take turns at going first in each round, after one round that only warms up; the last lines give each
// side's median with the lowest and highest round and its processor time, and "expand vs listing ratio: X.XX",
// the median of the rounds' ratios, with their spread and the ratio of the processor times.
//
// For information it also prints what collapsing the folder again costs (its 20,000 items deleted, each with the
// notice its owner frees its data on), which has no reference.
//
// KOVRA_BENCH_ROUNDS sets the rounds (default 7).

#include "bench/measure.h"

#include "agents/RegularFileAgent.h"
#include "engine/BackManager.h"
#include "engine/ShellTreeCtrl.h"

#include "platform/afx/Wnd.h"
#include "platform/base/machine.h"
#include "platform/fs/paths.h"
#include "platform/ui/winuser_constants.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The folder's names and each entry's kind, mode, size and times, read in this process.
size_t ListInProcess(const std::string& folder, std::vector<std::string>& names) {
    names.clear();
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return 0;
    const int fd = dirfd(dir);
    size_t files = 0;
    while (const dirent* entry = readdir(dir)) {
        if (!std::strcmp(entry->d_name, ".") || !std::strcmp(entry->d_name, ".."))
            continue;
        struct statx info {};
        if (statx(fd, entry->d_name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                  STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_MTIME | STATX_BTIME, &info) != 0)
            continue;
        files += S_ISREG(info.stx_mode);
        names.emplace_back(entry->d_name);
    }
    closedir(dir);
    return files;
}

HTREEITEM Child(CShellTreeCtrl& tree, HTREEITEM parent, const CString& text) {
    for (HTREEITEM h = tree.GetChildItem(parent); h; h = tree.GetNextSiblingItem(h))
        if (tree.GetItemText(h) == text)
            return h;
    return nullptr;
}

} // namespace

int main() {
    constexpr int kEntries = 20000;
    platform::machine::ScopedTestMachine machine;
    const std::string root = machine.Scratch("t");
    const std::string big = root + "/big";
    mkdir(big.c_str(), 0755);
    // Mostly files, with a folder every fiftieth entry, named as people name them.
    for (int i = 0; i < kEntries; ++i) {
        const std::string name = big + "/" + (i % 50 == 0 ? "folder " : "document ") + std::to_string(i) +
                                 (i % 50 == 0 ? "" : (i % 3 ? ".txt" : ".pdf"));
        if (i % 50 == 0) {
            mkdir(name.c_str(), 0755);
        } else {
            const int fd = open(name.c_str(), O_CREAT | O_WRONLY, 0644);
            if (fd >= 0)
                close(fd);
        }
    }
    for (WCHAR letter : {u'C', u'T'}) {
        platform::fs::DriveInfo drive;
        drive.letter = letter;
        drive.hostRoot = root;
        platform::fs::SetDrive(drive);
    }

    CBackManager manager;
    manager.Create();
    CRegularFileAgent agent;
    manager.AddAgent(&agent);
    CWnd host;
    host.CreateEx(0, nullptr, u"Bench", WS_OVERLAPPEDWINDOW, 0, 0, 500, 700, nullptr, nullptr);

    std::vector<bench::Times> expand, listing, collapse;
    size_t shown = 0;
    size_t listed = 0;
    const int rounds = bench::Rounds(7);
    for (int round = 0; round <= rounds; ++round) {
        for (size_t side : bench::TurnOrder(2, round)) {
            if (side == 0) {
                CShellTreeCtrl tree;
                RECT rc{0, 0, 480, 680};
                tree.Create(WS_CHILD | WS_VISIBLE | TVS_CHECKBOXES, rc, &host, 3202);
                tree.InitTree(603, 130, 700, 3200, kTreeBackup, FALSE);
                manager.FillSourceTree(&tree);
                tree.SendMessage(WM_TREE_EXPAND_ROOT);
                HTREEITEM drive = Child(tree, tree.GetRootItem(), u"Local Disk (T:)");
                tree.SelectItem(drive);
                tree.SendMessage(WM_KEYDOWN, VK_RIGHT, 0);
                HTREEITEM folder = Child(tree, drive, u"big");
                if (!folder) {
                    std::fprintf(stderr, "the folder is not in the tree\n");
                    return 1;
                }
                tree.SelectItem(folder);
                const bench::Times t = bench::Measure([&] { tree.SendMessage(WM_KEYDOWN, VK_RIGHT, 0); });
                if (round > 0)
                    expand.push_back(t);
                shown = 0;
                for (HTREEITEM h = tree.GetChildItem(folder); h; h = tree.GetNextSiblingItem(h))
                    ++shown;
                tree.SelectItem(folder);
                const bench::Times c = bench::Measure([&] { tree.SendMessage(WM_KEYDOWN, VK_LEFT, 0); });
                if (round > 0)
                    collapse.push_back(c);
                if (tree.GetChildItem(folder)) {
                    std::fprintf(stderr, "the folder kept its items when it collapsed\n");
                    return 1;
                }
                tree.DestroyWindow();
            } else {
                std::vector<std::string> names;
                const bench::Times t = bench::Measure([&] { ListInProcess(big, names); });
                if (round > 0)
                    listing.push_back(t);
                listed = names.size();
            }
        }
    }
    host.DestroyWindow();
    manager.RemoveAllAgents();
    if (shown != static_cast<size_t>(kEntries) || listed != static_cast<size_t>(kEntries)) {
        std::fprintf(stderr, "the tree showed %zu and the listing %zu of %d entries\n", shown, listed, kEntries);
        return 1;
    }
    std::printf("%d rounds, sides interleaved (load average %.1f)\n", rounds, bench::LoadAverage());
    std::printf("tree expand 20k: %s\n", bench::Describe(expand).c_str());
    std::printf("in-process listing 20k (readdir, statx each): %s\n", bench::Describe(listing).c_str());
    std::printf("tree collapse 20k (for information): %s\n", bench::Describe(collapse).c_str());
    bench::PrintRatio("expand vs listing", expand, listing);
    return 0;
}
