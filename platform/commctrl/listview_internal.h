// The list-view control's state and its parts, shared by its files: the rows and columns (listview_items.cpp), their
// layout and scrolling (listview_layout.cpp), painting (listview_paint.cpp), input (listview_input.cpp) and the
// window procedure (listview.cpp).
//
// The list shows report view. Columns are the items of the list's own header control (captions, widths, formats)
// plus the sub-item each column shows; rows keep one text per sub-item.
#pragma once

#include "platform/commctrl/commctrl_internal.h"
#include "platform/commctrl/listview.h"

#include <algorithm>
#include <array>
#include <deque>
#include <string>
#include <vector>

namespace platform::ui::controls {

constexpr int kRowHeight = 16;

struct LvItem {
    std::vector<std::u16string> texts; // by sub-item
    std::vector<bool> callback;        // by sub-item: LPSTR_TEXTCALLBACKW
    int image = 0;
    UINT state = 0;
    LPARAM param = 0;
    int indent = 0;
};

struct Column {
    int subItem = 0;
    int image = 0;
};

struct ListView {
    HWND hwnd = nullptr;
    HWND header = nullptr;
    // A deque: logs and progress lists add their newest row at the top, thousands of times in a row.
    std::deque<LvItem> items;
    std::vector<Column> columns;
    DWORD exStyle = 0;
    HIMAGELIST normal = nullptr, small = nullptr, stateList = nullptr;
    bool ownStateList = false;
    int topIndex = 0;
    int xOffset = 0; // pixels scrolled to the right (report view: the columns wider than the list)
    int wheelRemainder = 0;
    int selectionMark = -1;
    COLORREF bk = 0xFFFFFF, textColor = 0, textBk = 0xFFFFFF;
    HFONT font = nullptr;
    UINT callbackMask = 0;

    DWORD Style() const { return static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE)); }
    int Count() const { return static_cast<int>(items.size()); }
    bool Valid(int i) const { return i >= 0 && i < Count(); }

    int HeaderBottom() const;
    int RowHeight() const;
    int PerPage() const;

    // ---- Notifications ----

    LRESULT NotifyItem(UINT code, int index, int subItem = 0, UINT changed = 0, UINT oldState = 0, UINT newState = 0,
                       POINT pt = {});

    LRESULT NotifyActivate(UINT code, int index, int subItem, POINT pt);

    std::u16string Text(int index, int subItem);

    void SetText(LvItem& item, int subItem, LPCWSTR text);

    // ---- State changes (LVN_ITEMCHANGING / LVN_ITEMCHANGED) ----

    bool ChangeState(int index, UINT state, UINT mask);

    BOOL SetState(int index, const LVITEMW* in);

    // ---- Items ----

    int Insert(const LVITEMW* in);

    BOOL SetItem(const LVITEMW* in);

    BOOL GetItem(LVITEMW* out);

    BOOL Delete(int index);

    BOOL DeleteAll();

    int NextItem(int start, UINT flags);

    int Find(int start, const LVFINDINFOW* find);

    BOOL Sort(LPARAM sortParam, PFNLVCOMPARE compare, bool byIndex);

    // ---- Columns ----

    int ColumnCount() const { return static_cast<int>(columns.size()); }

    int InsertColumn(int index, const LVCOLUMNW* in);

    BOOL SetColumn(int index, const LVCOLUMNW* in);

    BOOL GetColumn(int index, LVCOLUMNW* out);

    BOOL DeleteColumn(int index);

    int ColumnWidth(int index);

    BOOL SetColumnWidth(int index, int width);

    // ---- Geometry ----

    int StateWidth() const;
    int IconsWidth() const;
    int ColumnLeft(int index);
    int TotalWidth() { return ColumnLeft(ColumnCount()); }

    BOOL ItemRect(int index, RECT* rc);

    int HitTest(LVHITTESTINFO* info, bool subItems);

    void ClampTop() { topIndex = std::clamp(topIndex, 0, std::max(0, Count() - PerPage())); }
    int ClientWidth() const;
    void ClampOffset() { xOffset = std::clamp(xOffset, 0, std::max(0, TotalWidth() - ClientWidth())); }

    // What the scroll bars were last told: rows, page, first row; columns' width, client width, offset.
    std::array<int, 6> scrollShown{-1, -1, -1, -1, -1, -1};

    // Tells the scroll bars what the list shows, when that changed since they were last told (so a position set
    // on a scroll bar alone stays until the list scrolls).
    void SyncScrollBars();

    BOOL EnsureVisible(int index);

    // ---- Extended styles and image lists ----

    DWORD SetExStyle(DWORD mask, DWORD style);

    HIMAGELIST SetImageList(int which, HIMAGELIST list);

    void Destroyed();

    // ---- Input ----

    void ToggleCheck(int index);

    void SelectOnly(int index);

    void Button(LPARAM lParam, WPARAM keys, bool right, bool doubleClick);

    void Key(WPARAM key);

    void Scroll(WPARAM wParam);
    void ScrollHorizontally(WPARAM wParam);
    // WM_MOUSEWHEEL: false when the rows all fit, so that the parent may scroll instead.
    bool Wheel(WPARAM wParam);

    // ---- Painting (report view) ----

    void Paint(WPARAM wParam);

    void LayoutHeader();

    // ---- Messages (listview.cpp, listview_items.cpp, listview_layout.cpp) ----

    // WM_CREATE: makes the header control; false when it cannot be made.
    bool Created();
    void Resized();
    void SetFont(WPARAM wParam, LPARAM lParam);
    // A column's caption was clicked.
    void HeaderNotified(const NMHDR* hdr);
    BOOL SetItemText(int index, const LVITEMW* in);
    LRESULT GetItemText(int index, LVITEMW* out);
    LRESULT ItemState(int index, UINT mask) const;
    LRESULT SelectedCount() const;
    // LVM_GETSUBITEMRECT: the column to measure comes in rc->top.
    BOOL SubItemRect(int index, RECT* rc);
    HIMAGELIST ImageList(WPARAM which) const;
    // LVM_SCROLL: by pixels, in whole rows.
    void ScrollBy(int dy);
};

LRESULT CALLBACK ListViewProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

} // namespace platform::ui::controls
