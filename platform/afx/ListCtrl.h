// CListCtrl: the framework's list-view control class.
//
// Stands in for the framework's class of the same name: a CWnd over a "SysListView32" window whose methods send
// the list-view messages. Create registers the common controls first.
#pragma once

#include "platform/afx/HeaderCtrl.h"
#include "platform/afx/ImageList.h"
#include "platform/afx/String.h"
#include "platform/afx/Wnd.h"
#include "platform/commctrl/listview.h"

// A CWnd over a tree-less list-view window: every call below needs the window that Create or
// CreateEx makes, and works on that window's columns, items and view settings.
class CListCtrl : public CWnd {
    DECLARE_DYNAMIC(CListCtrl)
public:
    CListCtrl() = default;
    ~CListCtrl() override;

    // dwStyle carries the LVS_ view and behaviour bits together with WS_CHILD; rect is in the
    // parent's client coordinates and nID is the control id the parent's notifications carry.
    virtual BOOL Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID);
    BOOL CreateEx(DWORD dwExStyle, DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID);

    // Columns.
    int InsertColumn(int nCol, const LVCOLUMNW* pColumn);
    // nCol is the position the new column takes; columns at or after it move one place right, and
    // the answer is the index the column got, or -1 when it could not be added.
    int InsertColumn(int nCol, LPCTSTR lpszColumnHeading, int nFormat = LVCFMT_LEFT, int nWidth = -1,
                     int nSubItem = -1);
    BOOL DeleteColumn(int nCol);
    BOOL GetColumn(int nCol, LVCOLUMNW* pColumn) const;
    BOOL SetColumn(int nCol, const LVCOLUMNW* pColumn);
    int GetColumnWidth(int nCol) const;
    BOOL SetColumnWidth(int nCol, int cx);
    CHeaderCtrl* GetHeaderCtrl() const;

    // Items.
    int InsertItem(const LVITEMW* pItem);
    int InsertItem(int nItem, LPCTSTR lpszItem);
    int InsertItem(int nItem, LPCTSTR lpszItem, int nImage);
    // nMask names which of the other arguments count (LVIF_TEXT, LVIF_STATE, LVIF_IMAGE,
    // LVIF_PARAM); the answer is the new item's index, or -1 on failure.
    int InsertItem(UINT nMask, int nItem, LPCTSTR lpszItem, UINT nState, UINT nStateMask, int nImage, LPARAM lParam);
    BOOL DeleteItem(int nItem);
    BOOL DeleteAllItems();
    BOOL GetItem(LVITEMW* pItem) const;
    BOOL SetItem(const LVITEMW* pItem);
    BOOL SetItem(int nItem, int nSubItem, UINT nMask, LPCTSTR lpszItem, int nImage, UINT nState, UINT nStateMask,
                 LPARAM lParam);
    CString GetItemText(int nItem, int nSubItem) const;
    int GetItemText(int nItem, int nSubItem, LPTSTR lpszText, int nLen) const;
    BOOL SetItemText(int nItem, int nSubItem, LPCTSTR lpszText);
    DWORD_PTR GetItemData(int nItem) const;
    BOOL SetItemData(int nItem, DWORD_PTR dwData);
    UINT GetItemState(int nItem, UINT nMask) const;
    BOOL SetItemState(int nItem, UINT nState, UINT nMask);
    BOOL SetItemState(int nItem, LVITEMW* pItem);
    BOOL GetCheck(int nItem) const;
    BOOL SetCheck(int nItem, BOOL fCheck = TRUE);
    int GetItemCount() const;
    BOOL SetItemCount(int nItems);
    UINT GetSelectedCount() const;
    int GetNextItem(int nItem, int nFlags) const;
    // Iterate the selection as a pair: take this POSITION, then pass it by reference to
    // GetNextSelectedItem, which answers an index and moves pos on each call.
    POSITION GetFirstSelectedItemPosition() const;
    int GetNextSelectedItem(POSITION& pos) const;
    int GetSelectionMark() const;
    int SetSelectionMark(int iIndex);
    int FindItem(LVFINDINFOW* pFindInfo, int nStart = -1) const;
    BOOL SortItems(PFNLVCOMPARE pfnCompare, DWORD_PTR dwData);
    BOOL SortItemsEx(PFNLVCOMPARE pfnCompare, DWORD_PTR dwData);

    // View.
    DWORD GetExtendedStyle() const;
    // The LVS_EX_ bits live apart from the window style; dwNewStyle replaces all of them, so read
    // GetExtendedStyle first to add one bit.
    DWORD SetExtendedStyle(DWORD dwNewStyle);
    BOOL EnsureVisible(int nItem, BOOL bPartialOK);
    int GetTopIndex() const;
    int GetCountPerPage() const;
    BOOL GetItemRect(int nItem, LPRECT lpRect, UINT nCode) const;
    BOOL GetSubItemRect(int iItem, int iSubItem, int nArea, RECT& ref) const;
    int HitTest(POINT pt, UINT* pFlags = nullptr) const;
    int HitTest(LVHITTESTINFO* pHitTestInfo) const;
    int SubItemHitTest(LVHITTESTINFO* pInfo);
    COLORREF GetBkColor() const;
    BOOL SetBkColor(COLORREF cr);
    COLORREF GetTextColor() const;
    BOOL SetTextColor(COLORREF cr);
    COLORREF GetTextBkColor() const;
    BOOL SetTextBkColor(COLORREF cr);
    BOOL RedrawItems(int nFirst, int nLast);
    BOOL Update(int nItem);
    CImageList* GetImageList(int nImageList) const;
    // nImageListType picks which list is set, one of the LVSIL_ kinds (normal, small or state).
    CImageList* SetImageList(CImageList* pImageList, int nImageListType);
};
