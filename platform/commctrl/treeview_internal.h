// The tree-view control's state and its parts, shared by its files: the items (treeview_items.cpp), their layout
// and scrolling (treeview_layout.cpp), painting (treeview_paint.cpp), input (treeview_input.cpp) and the window
// procedure (treeview.cpp).
//
// Items live in a table keyed by their handle; the hidden root holds the top-level items. All state belongs to
// the window's thread: other threads reach it through SendMessageW, which runs the message here. Notifications
// are sent while no iterator over the item lists is held, because their handlers may change the tree.
#pragma once

#include "platform/commctrl/commctrl_internal.h"
#include "platform/commctrl/treeview.h"

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace platform::ui::controls {

constexpr int kChildrenUnset = -2; // cChildren never set: answer whether the item has children

struct TvItem {
    HTREEITEM handle = nullptr;
    TvItem* parent = nullptr;
    std::vector<TvItem*> children;
    bool textCallback = false;
    std::u16string text;
    int image = 0;
    int selectedImage = 0;
    UINT state = 0;
    int cChildren = kChildrenUnset;
    LPARAM param = 0;
    int integral = 1;
    size_t slot = 0; // where the item last stood among its siblings: checked before it is trusted
    // The label's width as last measured, with the font it was measured in and, for a text the owner gives on
    // request, that text: the scroll range asks for every shown row's width, and measuring text is far dearer than
    // comparing it. (A text of the item's own drops the width whenever it is set.)
    std::u16string measuredText;
    HFONT measuredFont = nullptr;
    int measuredWidth = -1;
};

// The item's index among its siblings. Walking siblings or appending after the last one asks this once per item,
// so the remembered slot answers at once unless an insertion or deletion before it moved the item.
size_t IndexOf(std::vector<TvItem*>& list, TvItem* item);

struct TreeView {
    HWND hwnd = nullptr;
    std::unordered_map<uintptr_t, std::unique_ptr<TvItem>> items;
    TvItem root; // hidden: its children are the top-level items
    uintptr_t nextHandle = 0x7100;
    TvItem* caret = nullptr;
    TvItem* dropHilite = nullptr;
    int topIndex = 0; // first visible row
    int xOffset = 0;  // pixels scrolled to the right
    int wheelRemainder = 0;
    // What the scroll bars were last told: rows, page, first row, width, client width, offset.
    std::array<int, 6> scrollShown{-1, -1, -1, -1, -1, -1};
    int indent = 19;
    int itemHeight = -1; // -1: from the image lists
    HIMAGELIST normal = nullptr;
    HIMAGELIST stateList = nullptr;
    bool ownStateList = false;
    COLORREF bk = CLR_DEFAULT;
    COLORREF textColor = CLR_DEFAULT;
    COLORREF lineColor = CLR_DEFAULT;
    HFONT font = nullptr;
    LabelMeasure* measuring = nullptr; // while the rows are measured together
    // The widths of single characters in `advancesFont` (-1: not measured yet), for EstimatedLabelWidth.
    std::vector<int> advances;
    HFONT advancesFont = nullptr;
    bool destroying = false;
    // While the owner holds drawing back (WM_SETREDRAW), changes are noted once and shown when it lets go: a load of
    // thousands of items would otherwise ask for the whole window to be painted once per item.
    bool redraw = true;
    bool changedWhileHeld = false;

    void Invalidate();

    DWORD Style() const { return static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE)); }

    TvItem* Find(HTREEITEM h);
    // TVI_ROOT and null name the hidden root.
    TvItem* FindOrRoot(HTREEITEM h) { return (!h || h == TVI_ROOT) ? &root : Find(h); }

    int RowHeight() const;

    int Depth(const TvItem* item) const;

    // Items in display order: every item whose ancestors are all expanded.
    void Visible(std::vector<TvItem*>& out, TvItem* from) const;
    std::vector<TvItem*> VisibleItems();
    bool IsShown(const TvItem* item) const;
    int VisibleCount() const;

    TvItem* Sibling(TvItem* item, int delta);

    bool HasChildrenAnswer(TvItem* item);

    // ---- Notifications ----

    static void Describe(TvItem* item, TVITEMW& tv);

    LRESULT NotifyTree(UINT code, UINT action, TvItem* oldItem, TvItem* newItem, POINT pt = {});

    // Asks the parent for callback fields of an item; the record's pszText is the caller's buffer.
    void AskDispInfo(TvItem* item, TVITEMW& request);

    int AskChildren(TvItem* item);

    std::u16string TextOf(TvItem* item);

    // ---- Items ----

    HTREEITEM Insert(const TVINSERTSTRUCTW* ins);

    bool Contains(TvItem* ancestor, TvItem* item) const;

    // Deletes the item's children (first to last, each after its own children) and then the item, with a
    // TVN_DELETEITEM for each just before it goes. `detached`: the item is out of its parent's list already.
    void DeleteRecursive(TvItem* item, bool detached = false);
    // Deletes every child of the item (or of the hidden root) that way; the item stays.
    void DeleteChildren(TvItem* parent);

    BOOL Delete(HTREEITEM h);

    BOOL GetItem(TVITEMW* tv);

    BOOL SetItem(const TVITEMW* tv);

    // ---- Navigation ----

    HTREEITEM Next(UINT code, HTREEITEM h);

    // ---- Expanding ----

    // user: the change comes from the mouse or the keyboard, which always notifies.
    BOOL Expand(TvItem* item, UINT code, bool user);

    // ---- Selection and scrolling ----

    BOOL Select(TvItem* item, UINT cause, bool force = false);

    void ClampTop() { ClampTop(static_cast<int>(VisibleItems().size())); }
    void ClampTop(int count);

    // Width of the widest visible row, unscrolled.
    int ContentWidth() { return ContentWidth(VisibleItems()); }
    int ContentWidth(const std::vector<TvItem*>& visible);

    void ClampOffset() { ClampOffset(ContentWidth()); }
    void ClampOffset(int contentWidth);

    // Tells the standard scroll bars what the tree shows, when that changed since they were last told (so a position
    // set on the scroll bar alone stays until the tree scrolls).
    void SyncScrollBars();

    BOOL EnsureVisible(TvItem* item);

    // ---- Geometry ----

    struct Parts {
        int buttonLeft = 0, stateLeft = 0, iconLeft = 0, labelLeft = 0, labelRight = 0;
        bool hasButton = false;
    };

    int Measure(const std::u16string& text) { return measuring ? measuring->Width(text) : MeasureLabel(font, text); }

    int LabelWidth(TvItem* item);
    // The label's width for the scroll range: as measured, when it was; else, for a label never drawn whose
    // characters need no shaping, the sum of their widths alone, which lays out no text (kerning would take a few
    // pixels off a long label). A row is measured exactly once it is drawn, and the range follows.
    int EstimatedLabelWidth(TvItem* item);

    // What the geometry of every row shares: the style and the widths of the two images.
    struct RowMetrics {
        DWORD style = 0;
        bool haveState = false;
        int stateWidth = 0;
        bool haveImage = false;
        int imageWidth = 0;
    };

    RowMetrics Metrics();

    Parts Layout(TvItem* item) { return Layout(item, Metrics()); }

    // `estimate`: the label's width as EstimatedLabelWidth gives it.
    Parts Layout(TvItem* item, const RowMetrics& m, bool estimate = false);

    int RowOf(TvItem* item);

    BOOL ItemRect(BOOL textOnly, RECT* rc);

    HTREEITEM HitTest(TVHITTESTINFO* info);

    bool HasButton(TvItem* item);

    // ---- Sorting ----

    void SortLevel(TvItem* parent, bool recurse, const std::function<int(TvItem*, TvItem*)>& compare);

    // ---- Input ----

    UINT StateImageCount() { return stateList ? static_cast<UINT>(ImageList_GetImageCount(stateList)) : 0; }

    void ToggleStateImage(TvItem* item);

    void ButtonDown(LPARAM lParam, bool right, bool doubleClick);

    void KeyDown(WPARAM key);

    HIMAGELIST SetImageList(WPARAM which, HIMAGELIST list);

    // ---- Painting ----

    void Paint(WPARAM wParam);

    void EnsureCheckBoxImages();

    // ---- Scrolling (treeview_layout.cpp) ----

    void Resized();
    void ScrollHorizontally(WPARAM command);
    void ScrollVertically(WPARAM command);
    // WM_MOUSEWHEEL: false when the rows all fit, so that the parent may scroll instead.
    bool Wheel(WPARAM wParam);

    // ---- Messages (treeview.cpp) ----

    void Destroying();
    void DropOwnImages();
    void SetRedraw(bool on);
    LRESULT ItemState(HTREEITEM h, UINT mask);
    // TVM_SELECTITEM: the caret, the drop target or the first visible item.
    BOOL SelectAs(UINT code, HTREEITEM h);
    BOOL EnsureVisible(HTREEITEM h);
    // By the items' texts, or by the caller's comparison.
    BOOL SortChildren(HTREEITEM parent, bool recurse);
    BOOL SortChildren(const TVSORTCB* sort, bool recurse);
    HIMAGELIST ImageList(WPARAM which) const;
    void SetIndent(int value);
    int SetItemHeight(WPARAM height);
};

LRESULT CALLBACK TreeViewProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

} // namespace platform::ui::controls
