// Tree view: the TreeView_* helpers over the tree-view messages (commctrl.h holds the messages and records).
//
// Stands in for the tree-view helpers of the common controls; each helper sends its message, exactly as the
// Windows macros do, so they work on a tree view of any thread.
#pragma once

#include "platform/commctrl/commctrl.h"

#include <cstring>

inline HTREEITEM TreeView_InsertItem(HWND tree, const TVINSERTSTRUCTW* insert) {
    // Each helper only casts and sends its message. The window procedure on the tree's thread does
    // the work, and its answer is cast back.
    return reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(insert)));
}
inline BOOL TreeView_DeleteItem(HWND tree, HTREEITEM item) {
    return static_cast<BOOL>(SendMessageW(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(item)));
}
inline BOOL TreeView_DeleteAllItems(HWND tree) {
    // TVI_ROOT deletes every item but leaves the hidden root, which is never an item itself.
    return TreeView_DeleteItem(tree, TVI_ROOT);
}
inline BOOL TreeView_Expand(HWND tree, HTREEITEM item, UINT code) {
    return static_cast<BOOL>(SendMessageW(tree, TVM_EXPAND, code, reinterpret_cast<LPARAM>(item)));
}
inline HTREEITEM TreeView_GetNextItem(HWND tree, HTREEITEM item, UINT code) {
    return reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, code, reinterpret_cast<LPARAM>(item)));
}
inline HTREEITEM TreeView_GetRoot(HWND tree) {
    // TVGN_ROOT and TVGN_CARET ignore the item, so null is passed for it.
    return TreeView_GetNextItem(tree, nullptr, TVGN_ROOT);
}
inline HTREEITEM TreeView_GetChild(HWND tree, HTREEITEM item) {
    return TreeView_GetNextItem(tree, item, TVGN_CHILD);
}
inline HTREEITEM TreeView_GetNextSibling(HWND tree, HTREEITEM item) {
    return TreeView_GetNextItem(tree, item, TVGN_NEXT);
}
inline HTREEITEM TreeView_GetPrevSibling(HWND tree, HTREEITEM item) {
    return TreeView_GetNextItem(tree, item, TVGN_PREVIOUS);
}
inline HTREEITEM TreeView_GetParent(HWND tree, HTREEITEM item) {
    return TreeView_GetNextItem(tree, item, TVGN_PARENT);
}
inline HTREEITEM TreeView_GetSelection(HWND tree) {
    return TreeView_GetNextItem(tree, nullptr, TVGN_CARET);
}
inline BOOL TreeView_SelectItem(HWND tree, HTREEITEM item) {
    return static_cast<BOOL>(SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item)));
}
inline BOOL TreeView_GetItem(HWND tree, TVITEMW* item) {
    return static_cast<BOOL>(SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(item)));
}
inline BOOL TreeView_SetItem(HWND tree, const TVITEMW* item) {
    return static_cast<BOOL>(SendMessageW(tree, TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(item)));
}
inline UINT TreeView_GetItemState(HWND tree, HTREEITEM item, UINT mask) {
    // TVM_GETITEMSTATE takes the item in wParam and the mask in lParam, the reverse of most tree
    // messages.
    return static_cast<UINT>(SendMessageW(tree, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(item), mask));
}
inline UINT TreeView_GetCount(HWND tree) {
    return static_cast<UINT>(SendMessageW(tree, TVM_GETCOUNT, 0, 0));
}
inline HTREEITEM TreeView_HitTest(HWND tree, TVHITTESTINFO* info) {
    return reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_HITTEST, 0, reinterpret_cast<LPARAM>(info)));
}
inline BOOL TreeView_GetItemRect(HWND tree, HTREEITEM item, RECT* rect, BOOL textOnly) {
    // The rectangle's storage carries the item on the way in.
    std::memcpy(rect, &item, sizeof(item));
    // rect must point to writable storage, since the handle is copied into its first bytes before
    // the message is sent. textOnly is passed through in wParam.
    return static_cast<BOOL>(SendMessageW(tree, TVM_GETITEMRECT, textOnly, reinterpret_cast<LPARAM>(rect)));
}
inline HIMAGELIST TreeView_SetImageList(HWND tree, HIMAGELIST list, int which) {
    // which goes in wParam and is TVSIL_NORMAL or TVSIL_STATE.
    return reinterpret_cast<HIMAGELIST>(
        SendMessageW(tree, TVM_SETIMAGELIST, static_cast<WPARAM>(which), reinterpret_cast<LPARAM>(list)));
}
inline HIMAGELIST TreeView_GetImageList(HWND tree, int which) {
    // Any value of which other than TVSIL_NORMAL or TVSIL_STATE answers null.
    return reinterpret_cast<HIMAGELIST>(SendMessageW(tree, TVM_GETIMAGELIST, static_cast<WPARAM>(which), 0));
}
inline BOOL TreeView_EnsureVisible(HWND tree, HTREEITEM item) {
    return static_cast<BOOL>(SendMessageW(tree, TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(item)));
}
inline BOOL TreeView_SortChildren(HWND tree, HTREEITEM item, BOOL recurse) {
    // recurse goes in wParam. A nonzero value sorts every level below the item as well.
    return static_cast<BOOL>(
        SendMessageW(tree, TVM_SORTCHILDREN, static_cast<WPARAM>(recurse), reinterpret_cast<LPARAM>(item)));
}
inline BOOL TreeView_SortChildrenCB(HWND tree, const TVSORTCB* sort, BOOL recurse) {
    // The control copies the callback record for the sort, so the caller's record is needed only
    // during the call.
    return static_cast<BOOL>(
        SendMessageW(tree, TVM_SORTCHILDRENCB, static_cast<WPARAM>(recurse), reinterpret_cast<LPARAM>(sort)));
}
// The check state of a check-box tree: the state image index minus one (0 unchecked, 1 checked).
inline BOOL TreeView_GetCheckState(HWND tree, HTREEITEM item) {
    // The state image index sits in bits 12 to 15 of the state. A state of 0x2000 gives index 2
    // and answers 1, while 0x1000 gives index 1 and answers 0.
    return static_cast<BOOL>((TreeView_GetItemState(tree, item, TVIS_STATEIMAGEMASK) >> 12) - 1);
}
inline BOOL TreeView_SetCheckState(HWND tree, HTREEITEM item, BOOL check) {
    TVITEMW tv{};
    // TVIF_HANDLE names the item by hItem, and stateMask limits the change to the state image
    // bits, so selection, expansion and the other state bits stay as they are.
    tv.mask = TVIF_HANDLE | TVIF_STATE;
    tv.hItem = item;
    tv.stateMask = TVIS_STATEIMAGEMASK;
    // Index 2 is the checked image and index 1 the unchecked one, so TRUE stores 0x2000 and FALSE
    // stores 0x1000 in the state image bits.
    tv.state = INDEXTOSTATEIMAGEMASK(check ? 2 : 1);
    return TreeView_SetItem(tree, &tv);
}
