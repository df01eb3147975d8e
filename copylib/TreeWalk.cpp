#include "copylib/TreeWalk.h"

#include "copylib/Trace.h"
#include "platform/commctrl/commctrl.h"
#include "platform/fs/files.h"

// The tree view's messages go through the window system of the process that runs the tree job, which owns the tree
// view: the library does not link the window system itself, so that a program that runs directory and file jobs
// only does not load it, and the graphics libraries behind it, when it starts. Where the process has no window
// system the tree reads as empty, as a window that is not there does.
LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) __attribute__((weak));

namespace {

LRESULT send_to_tree(HWND tree, UINT message, WPARAM wParam, LPARAM lParam) {
    return SendMessageW ? SendMessageW(tree, message, wParam, lParam) : 0;
}

// Every read asks for text, image, parameter, state, handle and children flag, without a text buffer.
constexpr UINT kTreeItemMask = TVIF_TEXT | TVIF_IMAGE | TVIF_PARAM | TVIF_STATE | TVIF_HANDLE | TVIF_CHILDREN;
static_assert(kTreeItemMask == 0x5F);

HTREEITEM next_item(HWND tree, HTREEITEM item, UINT code) {
    return reinterpret_cast<HTREEITEM>(send_to_tree(tree, TVM_GETNEXTITEM, code, reinterpret_cast<LPARAM>(item)));
}

void read_item(KOVRA_JOB* job, HTREEITEM item) {
    TVITEMW* buffer = job->pTreeItem;
    *buffer = TVITEMW{};
    buffer->mask = kTreeItemMask;
    buffer->hItem = item;
    send_to_tree(job->hTreeWnd, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(buffer));
}

int visit_children(KOVRA_JOB* job, HTREEITEM parent, WALK_HANDLER handler);

// One node: the callback decides whether to walk its children, take it whole or leave it out.
int get_next_tree_node(KOVRA_JOB* job, HTREEITEM node, WALK_HANDLER handler) {
    // A cancelled job stops here rather than visiting the remaining nodes only to fail each of their files (a copy
    // pass goes on only to name them).
    int none = KOVRA_PROGRESS_CONTINUE;
    if (job_walk_stops(job, &job->bCancel, none))
        return KOVRA_PROGRESS_ABORT;
    read_item(job, node);
    int answer = handler(WALK_MEET_NODE, job, job->pTreeItem);
    switch (answer) {
    case KOVRA_PROGRESS_CONTINUE:
        return visit_children(job, node, handler);
    case KOVRA_PROGRESS_SKIP_CHILD: {
        // The callback has just written the node's path into the source root. A link to a folder is taken as the
        // link it is, never walked into.
        const DWORD attributes = GetFileAttributesW(job->szSourceRoot);
        const bool directory = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
                               !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
        return handler(directory ? WALK_ENTER_DIR : WALK_MEET_FILE, job, job->pTreeItem);
    }
    case KOVRA_PROGRESS_ABORT:
        return KOVRA_PROGRESS_ABORT;
    default:
        return answer; // the node and everything below it are left out
    }
}

int visit_children(KOVRA_JOB* job, HTREEITEM parent, WALK_HANDLER handler) {
    int result = 0;
    for (HTREEITEM child = next_item(job->hTreeWnd, parent, TVGN_CHILD); child;
         child = next_item(job->hTreeWnd, child, TVGN_NEXT)) {
        result = get_next_tree_node(job, child, handler);
        if (job_walk_stops(job, &job->bCancel, result)) {
            result = KOVRA_PROGRESS_ABORT;
            break;
        }
    }
    return job_is_naming_unreached(job) ? KOVRA_PROGRESS_ABORT : result;
}

} // namespace

int kovra_tree(KOVRA_JOB* job, WALK_HANDLER handler) {
    TVITEMW buffer{};
    job->pTreeItem = &buffer;
    int result = 0;
    HTREEITEM root = next_item(job->hTreeWnd, nullptr, TVGN_ROOT);
    if (root) {
        read_item(job, root);
        // The root item stands for the whole selection: only its children are visited, and further root items
        // are not.
        result = visit_children(job, root, handler);
    } else {
        trace(TRACE_WARNING, u"kovra_tree: the tree has no root item.\n");
    }
    job->pTreeItem = nullptr;
    return result;
}

int calc_tree_walk(KOVRA_JOB* job) {
    return kovra_tree(job, calc_tree_progress_callback);
}

int copy_tree_walk(KOVRA_JOB* job) {
    return kovra_tree(job, copy_tree_progress_callback);
}
