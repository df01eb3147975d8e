// The tree view's items: inserting, deleting, reading and changing them, walking, expanding, selecting and sorting
// them, and the notifications about them.

#include "platform/commctrl/treeview_internal.h"

#include "platform/base/errors.h"
#include "platform/base/strings.h"
#include "platform/commctrl/imagelist.h"
#include "platform/gdi/wingdi.h"
#include "platform/ui/scrollbar.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace platform::ui::controls {

// Fast path: the remembered slot still holds the item. For example, in [A, B, C] with B's slot at
// 1, the answer is 1 straight away.
size_t IndexOf(std::vector<TvItem*>& list, TvItem* item) {
    if (item->slot < list.size() && list[item->slot] == item)
        return item->slot;
    // The list moved since: number every sibling again, so that a walk over them costs one pass in all.
    size_t index = list.size();
    // After an insertion at the front, [X, A, B, C], B's slot 1 holds A. This pass renumbers X 0,
    // A 1, B 2, C 3 and answers 2, and later asks for A or C take the fast path. An item not in
    // the list answers list.size().
    for (size_t i = 0; i < list.size(); ++i) {
        list[i]->slot = i;
        if (list[i] == item)
            index = i;
    }
    return index;
}

// Handles are the table's keys. Null answers null, and so does any handle that was never issued or
// whose item has been deleted.
TvItem* TreeView::Find(HTREEITEM h) {
    if (!h)
        return nullptr;
    auto it = items.find(reinterpret_cast<uintptr_t>(h));
    return it == items.end() ? nullptr : it->second.get();
}

int TreeView::Depth(const TvItem* item) const {
    // A top-level item, whose parent is the hidden root, is at depth 0. Each further ancestor adds
    // 1.
    int d = 0;
    for (const TvItem* p = item->parent; p && p != &root; p = p->parent)
        ++d;
    return d;
}

TvItem* TreeView::Sibling(TvItem* item, int delta) {
    auto& list = item->parent->children;
    // An item missing from its parent's list, or a step past either end of the list, answers null.
    const size_t index = IndexOf(list, item);
    if (index == list.size())
        return nullptr;
    const auto pos = static_cast<long>(index) + delta;
    if (pos < 0 || pos >= static_cast<long>(list.size()))
        return nullptr;
    return list[static_cast<size_t>(pos)];
}

bool TreeView::HasChildrenAnswer(TvItem* item) {
    // If cChildren was never set, the inserted children decide. If it is I_CHILDRENCALLBACK, the
    // parent is asked each time. Any other value counts as children when it is nonzero, whether or
    // not any are inserted.
    if (item->cChildren == kChildrenUnset)
        return !item->children.empty();
    if (item->cChildren == I_CHILDRENCALLBACK)
        return AskChildren(item) != 0;
    return item->cChildren != 0;
}

void TreeView::Describe(TvItem* item, TVITEMW& tv) {
    // The mask is filled even for a null item. NotifyTree then clears it, so the parent sees an
    // empty record.
    tv.mask = TVIF_HANDLE | TVIF_STATE | TVIF_PARAM;
    if (!item)
        return;
    tv.hItem = item->handle;
    tv.state = item->state;
    // Every state bit is reported as valid.
    tv.stateMask = 0xFFFF;
    tv.lParam = item->param;
}

LRESULT TreeView::NotifyTree(UINT code, UINT action, TvItem* oldItem, TvItem* newItem, POINT pt) {
    NMTREEVIEWW nm{};
    nm.action = action;
    Describe(oldItem, nm.itemOld);
    Describe(newItem, nm.itemNew);
    if (!oldItem)
        nm.itemOld.mask = 0;
    if (!newItem)
        nm.itemNew.mask = 0;
    nm.ptDrag = pt;
    // The parent's answer is returned. For TVN_SELCHANGINGW and TVN_ITEMEXPANDINGW, a nonzero
    // answer cancels the change.
    return Notify(hwnd, nm.hdr, code);
}

void TreeView::AskDispInfo(TvItem* item, TVITEMW& request) {
    NMTVDISPINFOW nm{};
    // The request's mask, buffer and size go to the parent unchanged. The item's handle, state and
    // lParam are filled in so the handler can tell which item is meant.
    nm.item = request;
    nm.item.hItem = item->handle;
    nm.item.state = item->state;
    nm.item.lParam = item->param;
    Notify(hwnd, nm.hdr, TVN_GETDISPINFOW);
    const UINT asked = request.mask;
    // The parent may write into the caller's buffer, or point pszText at a string of its own. Its
    // own string is copied in, cut to cchTextMax characters including the terminator. A null
    // pointer gives an empty string.
    if ((asked & TVIF_TEXT) && request.pszText && request.cchTextMax > 0) {
        if (nm.item.pszText && nm.item.pszText != request.pszText)
            lstrcpynW(request.pszText, nm.item.pszText, request.cchTextMax);
        else if (!nm.item.pszText)
            request.pszText[0] = 0;
    }
    if (asked & TVIF_IMAGE)
        request.iImage = nm.item.iImage;
    if (asked & TVIF_SELECTEDIMAGE)
        request.iSelectedImage = nm.item.iSelectedImage;
    if (asked & TVIF_CHILDREN)
        request.cChildren = nm.item.cChildren;
    // TVIF_DI_SETITEM: the control keeps the answer from now on.
    if (nm.item.mask & TVIF_DI_SETITEM) {
        // Only fields that are still given on request take the answer. Keeping a text also drops
        // the measured width, so the label is measured again.
        if ((asked & TVIF_TEXT) && item->textCallback && request.pszText) {
            item->text = request.pszText;
            item->textCallback = false;
            item->measuredWidth = -1;
        }
        if ((asked & TVIF_IMAGE) && item->image == I_IMAGECALLBACK)
            item->image = request.iImage;
        if ((asked & TVIF_SELECTEDIMAGE) && item->selectedImage == I_IMAGECALLBACK)
            item->selectedImage = request.iSelectedImage;
        if ((asked & TVIF_CHILDREN) && item->cChildren == I_CHILDRENCALLBACK)
            item->cChildren = request.cChildren;
    }
}

int TreeView::AskChildren(TvItem* item) {
    TVITEMW tv{};
    tv.mask = TVIF_CHILDREN;
    AskDispInfo(item, tv);
    // tv starts zeroed, so a parent that leaves cChildren alone yields 0, meaning no children.
    return tv.cChildren;
}

std::u16string TreeView::TextOf(TvItem* item) {
    if (!item->textCallback)
        return item->text;
    // A callback text is read into a zeroed buffer of MAX_PATH characters plus the terminator.
    // Longer texts are therefore cut, and a parent that writes nothing gives an empty string.
    WCHAR buffer[MAX_PATH + 1] = {};
    TVITEMW tv{};
    tv.mask = TVIF_TEXT;
    tv.pszText = buffer;
    tv.cchTextMax = MAX_PATH + 1;
    AskDispInfo(item, tv);
    return buffer;
}

HTREEITEM TreeView::Insert(const TVINSERTSTRUCTW* ins) {
    if (!ins)
        return nullptr;
    // Null and TVI_ROOT insert at the top level. A handle that names no item fails.
    TvItem* parent = FindOrRoot(ins->hParent);
    if (!parent)
        return nullptr;
    auto owned = std::make_unique<TvItem>();
    TvItem* item = owned.get();
    const TVITEMW& tv = ins->item;
    if (tv.mask & TVIF_TEXT) {
        // LPSTR_TEXTCALLBACKW stores no text; the parent is asked for it whenever it is needed.
        if (tv.pszText == LPSTR_TEXTCALLBACKW)
            item->textCallback = true;
        else
            item->text = controls::TextOf(tv.pszText);
    }
    if (tv.mask & TVIF_IMAGE)
        item->image = tv.iImage;
    if (tv.mask & TVIF_SELECTEDIMAGE)
        item->selectedImage = tv.iSelectedImage;
    if (tv.mask & TVIF_STATE)
        item->state = tv.state & tv.stateMask & ~(TVIS_SELECTED);
    if (tv.mask & TVIF_CHILDREN)
        item->cChildren = tv.cChildren;
    if (tv.mask & TVIF_PARAM)
        item->param = tv.lParam;
    if (tv.mask & TVIF_INTEGRAL)
        item->integral = std::max(1, ins->itemex.iIntegral);
    if ((Style() & TVS_CHECKBOXES) && (item->state & TVIS_STATEIMAGEMASK) == 0)
        item->state |= INDEXTOSTATEIMAGEMASK(1);

    auto& list = parent->children;
    // The default position is the end of the list. This covers TVI_LAST, null, and an after-item
    // that is unknown or has another parent.
    size_t pos = list.size();
    if (ins->hInsertAfter == TVI_FIRST) {
        pos = 0;
    } else if (ins->hInsertAfter == TVI_SORT) {
        if (!item->textCallback) {
            pos = 0;
            // TVI_SORT walks past every sibling whose text compares less than or equal, ignoring
            // case, so the new item goes after any equal texts. For example, among apple and
            // Cherry, banana stops at Cherry and goes in at index 1. An item whose text is given
            // on request goes at the end.
            while (pos < list.size() && lstrcmpiW(TextOf(list[pos]).c_str(), item->text.c_str()) <= 0)
                ++pos;
        }
    } else if (ins->hInsertAfter && ins->hInsertAfter != TVI_LAST) {
        TvItem* after = Find(ins->hInsertAfter);
        if (after && after->parent == parent) {
            const size_t index = IndexOf(list, after);
            if (index < list.size())
                pos = index + 1;
        }
    }
    item->parent = parent;
    item->handle = reinterpret_cast<HTREEITEM>(nextHandle);
    // Each insert takes a fresh counter value 0x10 past the previous one, so the next insert never
    // receives a deleted item's handle.
    nextHandle += 0x10;
    list.insert(list.begin() + static_cast<long>(pos), item);
    // The new item's slot is its real index, so its first IndexOf takes the fast path. The
    // siblings after it now have stale slots, which IndexOf repairs when it is asked.
    item->slot = pos;
    items.emplace(reinterpret_cast<uintptr_t>(item->handle), std::move(owned));
    Invalidate();
    return item->handle;
}

bool TreeView::Contains(TvItem* ancestor, TvItem* item) const {
    // An item counts as lying within itself. The walk ends past the hidden root, whose parent is
    // null.
    for (TvItem* p = item; p; p = p->parent)
        if (p == ancestor)
            return true;
    return false;
}

void TreeView::DeleteChildren(TvItem* parent) {
    // A handler may delete the parent, so it is looked up again by handle before each round. The
    // hidden root is always treated as alive.
    const HTREEITEM handle = parent == &root ? nullptr : parent->handle;
    auto alive = [&] { return parent == &root || Find(handle) == parent; };
    // The children leave their parent's list all at once, and are deleted first to last: taking them from the front
    // of the list one by one would move the rest of the list each time. A handler that adds children while they go
    // gets those deleted too.
    while (alive() && !parent->children.empty()) {
        // Handles are collected rather than pointers, so a child deleted by an earlier sibling's
        // handler is skipped once Find no longer knows it.
        std::vector<HTREEITEM> leaving;
        leaving.reserve(parent->children.size());
        for (TvItem* child : parent->children)
            leaving.push_back(child->handle);
        parent->children.clear();
        for (HTREEITEM h : leaving)
            if (TvItem* child = Find(h))
                DeleteRecursive(child, true);
    }
}

void TreeView::DeleteRecursive(TvItem* item, bool detached) {
    const HTREEITEM handle = item->handle;
    // The children go first, so their TVN_DELETEITEM notices come before the item's own.
    DeleteChildren(item);
    // After each step that can run the owner's handlers, the item is looked up again. If a handler
    // deleted it, that deletion has already done the rest.
    if (Find(handle) != item)
        return;
    NotifyTree(TVN_DELETEITEMW, 0, item, nullptr);
    if (Find(handle) != item)
        return;
    // The handler may have added children; they go too.
    DeleteChildren(item);
    if (Find(handle) != item)
        return;
    if (caret == item)
        caret = nullptr;
    if (dropHilite == item)
        dropHilite = nullptr;
    if (!detached) {
        auto& list = item->parent->children;
        const size_t index = IndexOf(list, item);
        if (index < list.size())
            list.erase(list.begin() + static_cast<long>(index));
    }
    // Erasing the table entry frees the record, so item must not be used after this.
    items.erase(reinterpret_cast<uintptr_t>(handle));
}

BOOL TreeView::Delete(HTREEITEM h) {
    TvItem* item = FindOrRoot(h);
    if (!item)
        return FALSE;
    // Deleting everything resets the caret and the scroll position without sending a selection
    // notice.
    if (item == &root) {
        DeleteChildren(&root);
        caret = nullptr;
        topIndex = 0;
        Invalidate();
        return TRUE;
    }
    // Deleting the selection (or a branch that holds it) moves the selection to a neighbour.
    TvItem* replacement = nullptr;
    // The neighbour is chosen before the deletion: the next sibling, else the previous one, else
    // the parent unless that is the hidden root. While the window is being destroyed, none is
    // chosen.
    const bool hadCaret = caret && Contains(item, caret);
    if (hadCaret && !destroying) {
        replacement = Sibling(item, 1);
        if (!replacement)
            replacement = Sibling(item, -1);
        if (!replacement && item->parent != &root)
            replacement = item->parent;
    }
    TvItem* parent = item->parent;
    DeleteRecursive(item);
    // The parent collapses only when it is now empty and its cChildren was never set. A parent
    // whose count was stated keeps its state.
    if (parent != &root && parent->children.empty() && parent->cChildren == kChildrenUnset)
        parent->state &= ~TVIS_EXPANDED;
    // force means the owner cannot refuse this move. The replacement is used only if no handler
    // deleted it.
    if (hadCaret && replacement && Find(replacement->handle) == replacement)
        Select(replacement, TVC_UNKNOWN, true);
    ClampTop();
    Invalidate();
    return TRUE;
}

BOOL TreeView::GetItem(TVITEMW* tv) {
    if (!tv)
        return FALSE;
    TvItem* item = Find(tv->hItem);
    if (!item)
        return FALSE;
    const UINT mask = tv->mask;
    TVITEMW ask{};
    // A text given on request is asked for straight into the caller's buffer. With no buffer or a
    // size of zero, nothing is asked.
    if (mask & TVIF_TEXT) {
        if (item->textCallback) {
            if (tv->pszText && tv->cchTextMax > 0) {
                ask.mask |= TVIF_TEXT;
                ask.pszText = tv->pszText;
                ask.cchTextMax = tv->cchTextMax;
            }
        } else {
            CopyOut(item->text, tv->pszText, tv->cchTextMax);
        }
    }
    if (mask & TVIF_IMAGE) {
        tv->iImage = item->image;
        // A callback image is first reported as I_IMAGECALLBACK, then overwritten by the parent's
        // answer below.
        if (item->image == I_IMAGECALLBACK)
            ask.mask |= TVIF_IMAGE;
    }
    if (mask & TVIF_SELECTEDIMAGE) {
        tv->iSelectedImage = item->selectedImage;
        if (item->selectedImage == I_IMAGECALLBACK)
            ask.mask |= TVIF_SELECTEDIMAGE;
    }
    // A count that was never set answers 1 when children are inserted and 0 when none are.
    if (mask & TVIF_CHILDREN) {
        if (item->cChildren == I_CHILDRENCALLBACK)
            ask.mask |= TVIF_CHILDREN;
        else
            tv->cChildren = item->cChildren == kChildrenUnset ? (item->children.empty() ? 0 : 1) : item->cChildren;
    }
    // The whole state is returned; stateMask is not applied.
    if (mask & TVIF_STATE)
        tv->state = item->state;
    if (mask & TVIF_PARAM)
        tv->lParam = item->param;
    // A single TVN_GETDISPINFOW answers every callback field that was asked for.
    if (ask.mask) {
        AskDispInfo(item, ask);
        if (ask.mask & TVIF_IMAGE)
            tv->iImage = ask.iImage;
        if (ask.mask & TVIF_SELECTEDIMAGE)
            tv->iSelectedImage = ask.iSelectedImage;
        if (ask.mask & TVIF_CHILDREN)
            tv->cChildren = ask.cChildren;
    }
    return TRUE;
}

BOOL TreeView::SetItem(const TVITEMW* tv) {
    if (!tv)
        return FALSE;
    TvItem* item = Find(tv->hItem);
    if (!item)
        return FALSE;
    if (tv->mask & TVIF_TEXT) {
        // Setting a text always clears the measured width, whether the new text is the item's own
        // or given on request.
        item->textCallback = tv->pszText == LPSTR_TEXTCALLBACKW;
        item->text = item->textCallback ? std::u16string() : controls::TextOf(tv->pszText);
        item->measuredWidth = -1;
    }
    if (tv->mask & TVIF_IMAGE)
        item->image = tv->iImage;
    if (tv->mask & TVIF_SELECTEDIMAGE)
        item->selectedImage = tv->iSelectedImage;
    // Only the bits in stateMask change. For example, a state of 0x2000 with a stateMask of 0xF000
    // replaces the state image index and keeps every other bit.
    if (tv->mask & TVIF_STATE)
        item->state = (item->state & ~tv->stateMask) | (tv->state & tv->stateMask);
    if (tv->mask & TVIF_CHILDREN)
        item->cChildren = tv->cChildren;
    if (tv->mask & TVIF_PARAM)
        item->param = tv->lParam;
    // SetItem sends no notices, and a state change made here does not move the caret.
    Invalidate();
    return TRUE;
}

HTREEITEM TreeView::Next(UINT code, HTREEITEM h) {
    auto handle = [](TvItem* i) { return i ? i->handle : nullptr; };
    switch (code) {
    // These codes need no valid item. TVGN_CHILD also accepts null or TVI_ROOT, which give the
    // first top-level item.
    case TVGN_ROOT:
        return root.children.empty() ? nullptr : root.children.front()->handle;
    case TVGN_CARET:
        return handle(caret);
    case TVGN_DROPHILITE:
        return handle(dropHilite);
    case TVGN_CHILD: {
        TvItem* item = FindOrRoot(h);
        return item && !item->children.empty() ? item->children.front()->handle : nullptr;
    }
    case TVGN_FIRSTVISIBLE: {
        auto vis = VisibleItems();
        // A topIndex past the visible rows answers null.
        return topIndex < static_cast<int>(vis.size()) ? vis[static_cast<size_t>(topIndex)]->handle : nullptr;
    }
    case TVGN_LASTVISIBLE: {
        auto vis = VisibleItems();
        return vis.empty() ? nullptr : vis.back()->handle;
    }
    default:
        break;
    }
    TvItem* item = Find(h);
    if (!item)
        return nullptr;
    switch (code) {
    case TVGN_NEXT:
        return handle(Sibling(item, 1));
    case TVGN_PREVIOUS:
        return handle(Sibling(item, -1));
    case TVGN_PARENT:
        // A top-level item answers null, because the hidden root is not an item.
        return item->parent == &root ? nullptr : item->parent->handle;
    case TVGN_NEXTVISIBLE:
    case TVGN_PREVIOUSVISIBLE: {
        // An item under a collapsed ancestor has no visible neighbours and answers null. The
        // visible rows are rebuilt on each call.
        if (!IsShown(item))
            return nullptr;
        auto vis = VisibleItems();
        auto it = std::find(vis.begin(), vis.end(), item);
        if (code == TVGN_NEXTVISIBLE)
            return (it == vis.end() || it + 1 == vis.end()) ? nullptr : (*(it + 1))->handle;
        return (it == vis.begin() || it == vis.end()) ? nullptr : (*(it - 1))->handle;
    }
    default:
        return nullptr;
    }
}

BOOL TreeView::Expand(TvItem* item, UINT code, bool user) {
    if (!item || item == &root)
        return FALSE;
    // The low two bits give the action. Flags above them, such as TVE_COLLAPSERESET, are read
    // separately.
    UINT action = code & 0x3;
    if (action == TVE_TOGGLE)
        action = (item->state & TVIS_EXPANDED) ? TVE_COLLAPSE : TVE_EXPAND;
    if (action == TVE_EXPAND) {
        // Expanding an item that is already expanded succeeds without notices. An item whose
        // children answer says it has none cannot expand.
        if (item->state & TVIS_EXPANDED)
            return TRUE;
        if (!HasChildrenAnswer(item))
            return FALSE;
        // Expansion by message notifies only the first time, while the mouse and keyboard always
        // notify. A nonzero TVN_ITEMEXPANDINGW answer vetoes the expansion.
        const bool notify = user || !(item->state & TVIS_EXPANDEDONCE);
        if (notify && NotifyTree(TVN_ITEMEXPANDINGW, TVE_EXPAND, nullptr, item))
            return FALSE;
        // The handler may have deleted the item, in which case nothing is changed.
        if (Find(item->handle) != item)
            return FALSE;
        item->state |= TVIS_EXPANDED | TVIS_EXPANDEDONCE;
        if (notify)
            NotifyTree(TVN_ITEMEXPANDEDW, TVE_EXPAND, nullptr, item);
        Invalidate();
        return TRUE;
    }
    if (action != TVE_COLLAPSE)
        return FALSE;
    const bool reset = (code & TVE_COLLAPSERESET) != 0;
    if (!(item->state & TVIS_EXPANDED) && !reset)
        return FALSE;
    const bool wasExpanded = (item->state & TVIS_EXPANDED) != 0;
    // Collapsing a collapsed item with reset sends no notices, but still deletes its children.
    const bool notify = wasExpanded && (user || !(item->state & TVIS_EXPANDEDONCE) || reset);
    if (notify && NotifyTree(TVN_ITEMEXPANDINGW, TVE_COLLAPSE, nullptr, item))
        return FALSE;
    if (Find(item->handle) != item)
        return FALSE;
    item->state &= ~TVIS_EXPANDED;
    // A selection inside the collapsed branch moves to the item.
    if (caret && caret != item && Contains(item, caret))
        Select(item, user ? TVC_BYMOUSE : TVC_UNKNOWN, true);
    // Clearing TVIS_EXPANDEDONCE makes the next expansion by message notify again. The selection
    // has already moved out of the branch before its children are deleted.
    if (reset) {
        item->state &= ~TVIS_EXPANDEDONCE;
        const HTREEITEM handle = item->handle;
        DeleteChildren(item);
        // If a handler deleted the item while its children went, there is nothing left to notify
        // about.
        if (Find(handle) != item)
            return TRUE;
    }
    if (notify)
        NotifyTree(TVN_ITEMEXPANDEDW, TVE_COLLAPSE, nullptr, item);
    ClampTop();
    Invalidate();
    return TRUE;
}

BOOL TreeView::Select(TvItem* item, UINT cause, bool force) {
    // Selecting the current caret again succeeds without notices. A null item clears the
    // selection.
    if (item == caret)
        return TRUE;
    TvItem* old = caret;
    // The owner's handlers may delete items: both are looked up again by handle after each notice.
    const HTREEITEM handle = item ? item->handle : nullptr;
    const HTREEITEM oldHandle = old ? old->handle : nullptr;
    // force ignores a veto, but the notice is still sent.
    if (NotifyTree(TVN_SELCHANGINGW, cause, old, item) && !force)
        return FALSE;
    if (item && !(item = Find(handle)))
        return FALSE;
    old = Find(oldHandle);
    if (old)
        old->state &= ~TVIS_SELECTED;
    caret = item;
    if (item) {
        item->state |= TVIS_SELECTED;
        // The caret and the selection bit are set before EnsureVisible, so any handler it runs
        // already sees the new selection.
        EnsureVisible(item);
        // Deleted while its parent opened: its deletion has already moved the selection and said so.
        item = Find(handle);
        if (!item)
            return FALSE;
    }
    // If the old item was deleted in the meantime, TVN_SELCHANGEDW reports no old item.
    if (old && Find(oldHandle) != old)
        old = nullptr;
    NotifyTree(TVN_SELCHANGEDW, cause, old, item);
    Invalidate();
    return TRUE;
}

void TreeView::SortLevel(TvItem* parent, bool recurse, const std::function<int(TvItem*, TvItem*)>& compare) {
    // The sort works on a copy, so a comparison that changes the tree cannot disturb the list
    // being sorted.
    std::vector<TvItem*> list = parent->children;
    const auto less = [&](TvItem* a, TvItem* b) { return compare(a, b) < 0; };
    // Children that came in order (a folder's listing mostly does) are left as they are: one comparison each.
    if (!std::is_sorted(list.begin(), list.end(), less)) {
        // stable_sort keeps siblings that compare equal in their current order. The reordering
        // leaves slots stale, and IndexOf renumbers them on the next ask.
        std::stable_sort(list.begin(), list.end(), less);
        // The comparison may have called back into the tree; keep only items that still belong here.
        if (list.size() == parent->children.size())
            parent->children = list;
    }
    // The recursion walks a copy of the children, so a comparison that inserts or deletes siblings
    // does not break the walk.
    if (recurse)
        for (TvItem* c : std::vector<TvItem*>(parent->children))
            SortLevel(c, true, compare);
    Invalidate();
}

} // namespace platform::ui::controls
