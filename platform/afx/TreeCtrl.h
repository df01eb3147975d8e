// CTreeCtrl: the framework's tree-view control class.
//
// Stands in for the framework's class of the same name: a CWnd over a "SysTreeView32" window whose methods send
// the tree-view messages, so they work on a tree of any thread. Create registers the common controls first.
#pragma once

#include "platform/afx/ImageList.h"
#include "platform/afx/String.h"
#include "platform/afx/Wnd.h"
#include "platform/commctrl/treeview.h"

// Each method works on the tree-view window that Create or CreateEx makes, so that window must
// exist before any call; items are named by HTREEITEM handles the control hands out.
class CTreeCtrl : public CWnd {
    DECLARE_DYNAMIC(CTreeCtrl)
public:
    CTreeCtrl() = default;
    ~CTreeCtrl() override;

    // dwStyle carries the TVS_ bits (lines, buttons, check boxes) together with WS_CHILD; rect is
    // in the parent's client coordinates.
    virtual BOOL Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID);
    BOOL CreateEx(DWORD dwExStyle, DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID);

    // Items.
    HTREEITEM InsertItem(LPTVINSERTSTRUCTW lpInsertStruct);
    // nMask names which of the item arguments count; hParent and hInsertAfter place the item,
    // where hInsertAfter may also be TVI_FIRST, TVI_LAST or TVI_SORT. The answer is the new item's
    // handle, or null on failure.
    HTREEITEM InsertItem(UINT nMask, LPCTSTR lpszItem, int nImage, int nSelectedImage, UINT nState, UINT nStateMask,
                         LPARAM lParam, HTREEITEM hParent, HTREEITEM hInsertAfter);
    // The defaults append the item as the last one at the top level.
    HTREEITEM InsertItem(LPCTSTR lpszItem, HTREEITEM hParent = TVI_ROOT, HTREEITEM hInsertAfter = TVI_LAST);
    HTREEITEM InsertItem(LPCTSTR lpszItem, int nImage, int nSelectedImage, HTREEITEM hParent = TVI_ROOT,
                         HTREEITEM hInsertAfter = TVI_LAST);
    // Removing an item removes every item below it as well.
    BOOL DeleteItem(HTREEITEM hItem);
    BOOL DeleteAllItems();
    BOOL GetItem(TVITEMW* pItem) const;
    BOOL SetItem(TVITEMW* pItem);
    BOOL SetItem(HTREEITEM hItem, UINT nMask, LPCTSTR lpszItem, int nImage, int nSelectedImage, UINT nState,
                 UINT nStateMask, LPARAM lParam);
    CString GetItemText(HTREEITEM hItem) const;
    BOOL SetItemText(HTREEITEM hItem, LPCTSTR lpszItem);
    DWORD_PTR GetItemData(HTREEITEM hItem) const;
    BOOL SetItemData(HTREEITEM hItem, DWORD_PTR dwData);
    // Only the state bits named in nStateMask are read; the rest of the answer is 0.
    UINT GetItemState(HTREEITEM hItem, UINT nStateMask) const;
    BOOL SetItemState(HTREEITEM hItem, UINT nState, UINT nStateMask);
    BOOL GetItemImage(HTREEITEM hItem, int& nImage, int& nSelectedImage) const;
    BOOL SetItemImage(HTREEITEM hItem, int nImage, int nSelectedImage);
    BOOL ItemHasChildren(HTREEITEM hItem) const;
    // The check box is the item's state image, so it exists only on a tree with the TVS_CHECKBOXES
    // style.
    BOOL GetCheck(HTREEITEM hItem) const;
    BOOL SetCheck(HTREEITEM hItem, BOOL fCheck = TRUE);
    UINT GetCount() const;
    UINT GetVisibleCount() const;

    // Navigation.
    HTREEITEM GetNextItem(HTREEITEM hItem, UINT nCode) const;
    // To walk an item's children, take this first child and then GetNextSiblingItem until it
    // answers null.
    HTREEITEM GetChildItem(HTREEITEM hItem) const;
    HTREEITEM GetNextSiblingItem(HTREEITEM hItem) const;
    HTREEITEM GetPrevSiblingItem(HTREEITEM hItem) const;
    HTREEITEM GetParentItem(HTREEITEM hItem) const;
    HTREEITEM GetFirstVisibleItem() const;
    // Visible here means every ancestor is expanded, not that the item is on screen; hItem must
    // itself be visible in that sense.
    HTREEITEM GetNextVisibleItem(HTREEITEM hItem) const;
    HTREEITEM GetPrevVisibleItem(HTREEITEM hItem) const;
    HTREEITEM GetSelectedItem() const;
    HTREEITEM GetDropHilightItem() const;
    HTREEITEM GetRootItem() const;

    // Expansion, selection and view.
    BOOL Expand(HTREEITEM hItem, UINT nCode);
    // nCode is a TVGN_ code saying what the item becomes: the selection, the drop target or the
    // first item shown.
    BOOL Select(HTREEITEM hItem, UINT nCode);
    BOOL SelectItem(HTREEITEM hItem);
    BOOL SelectDropTarget(HTREEITEM hItem);
    BOOL SelectSetFirstVisible(HTREEITEM hItem);
    BOOL EnsureVisible(HTREEITEM hItem);
    // bTextOnly TRUE gives only the label's rectangle, FALSE the item's whole line; the answer is
    // FALSE when the item is not visible.
    BOOL GetItemRect(HTREEITEM hItem, LPRECT lpRect, BOOL bTextOnly) const;
    HTREEITEM HitTest(POINT pt, UINT* pFlags = nullptr) const;
    HTREEITEM HitTest(TVHITTESTINFO* pHitTestInfo) const;
    // Orders the children of hItem by their text.
    BOOL SortChildren(HTREEITEM hItem);
    // pSort names the parent, the comparer and a value passed to it; the comparer receives the
    // items' lParam values, not their handles.
    BOOL SortChildrenCB(LPTVSORTCB pSort);
    UINT GetIndent() const;
    void SetIndent(UINT nIndent);
    SHORT GetItemHeight() const;
    // The answer is the previous height; -1 returns the tree to its default height.
    SHORT SetItemHeight(SHORT cyHeight);
    COLORREF GetBkColor() const;
    COLORREF SetBkColor(COLORREF clr);
    COLORREF GetTextColor() const;
    COLORREF SetTextColor(COLORREF clr);

    // Image lists (the returned object is a temporary one unless the list is attached to a CImageList).
    CImageList* GetImageList(UINT nImageList) const;
    // nImageListType picks the list to set, TVSIL_NORMAL or TVSIL_STATE.
    CImageList* SetImageList(CImageList* pImageList, int nImageListType);
};
