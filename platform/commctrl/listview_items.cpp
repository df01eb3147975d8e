// The list view's rows and columns: inserting, deleting, reading and changing them, their states, finding and
// sorting rows, and the notifications about them.

#include "platform/commctrl/listview_internal.h"

#include "platform/base/strings.h"
#include "platform/commctrl/imagelist.h"
#include "platform/gdi/wingdi.h"
#include "platform/ui/scrollbar.h"

#include <algorithm>
#include <numeric>
#include <optional>
#include <utility>

namespace platform::ui::controls {

// Fills an NMLISTVIEW for the parent and returns the parent's answer. The row's lParam is included
// only when the index names a row, so -1 (for example in LVN_DELETEALLITEMS) sends 0.
LRESULT ListView::NotifyItem(UINT code, int index, int subItem, UINT changed, UINT oldState, UINT newState, POINT pt) {
    NMLISTVIEW nm{};
    nm.iItem = index;
    nm.iSubItem = subItem;
    nm.uChanged = changed;
    nm.uOldState = oldState;
    nm.uNewState = newState;
    nm.ptAction = pt;
    nm.lParam = Valid(index) ? items[static_cast<size_t>(index)].param : 0;
    return Notify(hwnd, nm.hdr, code);
}

// The same as NotifyItem, but as NMITEMACTIVATE for clicks and activation. Callers pass -1 for
// clicks outside any row.
LRESULT ListView::NotifyActivate(UINT code, int index, int subItem, POINT pt) {
    NMITEMACTIVATE nm{};
    nm.iItem = index;
    nm.iSubItem = subItem;
    nm.ptAction = pt;
    nm.lParam = Valid(index) ? items[static_cast<size_t>(index)].param : 0;
    return Notify(hwnd, nm.hdr, code);
}

// The index must be valid. Sub-items marked as callbacks are asked of the parent through
// LVN_GETDISPINFOW, with a local buffer of MAX_PATH+1 characters. Sub-items never set read as
// empty.
std::u16string ListView::Text(int index, int subItem) {
    LvItem& item = items[static_cast<size_t>(index)];
    const auto sub = static_cast<size_t>(subItem);
    if (sub < item.callback.size() && item.callback[sub]) {
        WCHAR buffer[MAX_PATH + 1] = {};
        NMLVDISPINFOW di{};
        di.item.mask = LVIF_TEXT;
        di.item.iItem = index;
        di.item.iSubItem = subItem;
        di.item.pszText = buffer;
        di.item.cchTextMax = MAX_PATH + 1;
        di.item.lParam = item.param;
        Notify(hwnd, di.hdr, LVN_GETDISPINFOW);
        // The parent may point pszText at its own string instead of filling the buffer, so the
        // pointer is read after the notification; a null pointer yields an empty text.
        return di.item.pszText ? std::u16string(di.item.pszText) : std::u16string();
    }
    return sub < item.texts.size() ? item.texts[sub] : std::u16string();
}

// Grows texts and callback together, so that both stay the same length for every sub-item. A
// callback sub-item keeps no text of its own.
void ListView::SetText(LvItem& item, int subItem, LPCWSTR text) {
    const auto sub = static_cast<size_t>(subItem);
    if (item.texts.size() <= sub) {
        item.texts.resize(sub + 1);
        item.callback.resize(sub + 1, false);
    }
    item.callback[sub] = text == LPSTR_TEXTCALLBACKW;
    item.texts[sub] = item.callback[sub] ? std::u16string() : controls::TextOf(text);
}

// Only the masked bits change. For example, an old state of 0x3 with state 0 and mask 0x2 gives
// 0x1. An unchanged state returns true without any notification, and a nonzero answer to
// LVN_ITEMCHANGING refuses the change.
bool ListView::ChangeState(int index, UINT state, UINT mask) {
    LvItem& item = items[static_cast<size_t>(index)];
    const UINT oldState = item.state;
    const UINT newState = (oldState & ~mask) | (state & mask);
    if (newState == oldState)
        return true;
    if (NotifyItem(LVN_ITEMCHANGING, index, 0, LVIF_STATE, oldState, newState))
        return false;
    // The parent's handler may have deleted rows during LVN_ITEMCHANGING, so the index is checked
    // again.
    if (!Valid(index))
        return false;
    // One item has the focus; a single-selection list has one selected item.
    if ((newState & LVIS_FOCUSED) && !(oldState & LVIS_FOCUSED))
        for (int i = 0; i < Count(); ++i)
            if (i != index && (items[static_cast<size_t>(i)].state & LVIS_FOCUSED))
                ChangeState(i, 0, LVIS_FOCUSED);
    if ((Style() & LVS_SINGLESEL) && (newState & LVIS_SELECTED) && !(oldState & LVIS_SELECTED))
        for (int i = 0; i < Count(); ++i)
            if (i != index && (items[static_cast<size_t>(i)].state & LVIS_SELECTED))
                ChangeState(i, 0, LVIS_SELECTED);
    // The row is looked up again by index instead of through the reference taken on entry, because
    // the recursive changes above send notifications in between.
    items[static_cast<size_t>(index)].state = newState;
    // The selection mark follows the latest row to become selected; deselecting a row leaves the
    // mark where it was.
    if (newState & LVIS_SELECTED)
        selectionMark = index;
    NotifyItem(LVN_ITEMCHANGED, index, 0, LVIF_STATE, oldState, newState);
    InvalidateRect(hwnd, nullptr, TRUE);
    return true;
}

// An index of -1 applies the change to every row. The result is TRUE only if every row accepted,
// but a refusal does not stop the remaining rows.
BOOL ListView::SetState(int index, const LVITEMW* in) {
    if (!in)
        return FALSE;
    if (index == -1) {
        BOOL ok = TRUE;
        for (int i = 0; i < Count(); ++i)
            ok &= ChangeState(i, in->state, in->stateMask) ? TRUE : FALSE;
        return ok;
    }
    if (!Valid(index))
        return FALSE;
    return ChangeState(index, in->state, in->stateMask) ? TRUE : FALSE;
}

// Only sub-item 0 can be inserted. Other fields are read only when their LVIF bit is set in the
// mask.
int ListView::Insert(const LVITEMW* in) {
    if (!in || in->iSubItem != 0)
        return -1;
    LvItem item;
    if (in->mask & LVIF_TEXT)
        SetText(item, 0, in->pszText);
    if (in->mask & LVIF_IMAGE)
        item.image = in->iImage;
    if (in->mask & LVIF_PARAM)
        item.param = in->lParam;
    if (in->mask & LVIF_INDENT)
        item.indent = in->iIndent;
    UINT state = (in->mask & LVIF_STATE) ? (in->state & in->stateMask) : 0;
    // In a check-box list, a row inserted without a state image starts unchecked, with image 1.
    if ((exStyle & LVS_EX_CHECKBOXES) && !(state & LVIS_STATEIMAGEMASK))
        state |= INDEXTOSTATEIMAGEMASK(1);
    // Selection and focus are stripped here and applied after insertion through ChangeState. That
    // way the notifications fire and the other rows lose focus, or lose selection in a
    // single-selection list.
    item.state = state & ~(LVIS_SELECTED | LVIS_FOCUSED);
    // An index of -5 becomes 0, and one past the end appends the row.
    int index = std::clamp(in->iItem, 0, Count());
    // A sorted list ignores iItem and scans for the first row whose first text compares after the
    // new one, ignoring case, so equal texts go after the existing ones. For example, with rows
    // "a" and "c", inserting "b" in ascending order stops at "c" and lands at 1.
    if (Style() & (LVS_SORTASCENDING | LVS_SORTDESCENDING)) {
        const bool descending = Style() & LVS_SORTDESCENDING;
        // A new callback row has no stored text, so it sorts as an empty string; existing rows may
        // still ask the parent through Text.
        const std::u16string text = item.texts.empty() ? std::u16string() : item.texts[0];
        index = 0;
        while (index < Count()) {
            const int c = lstrcmpiW(Text(index, 0).c_str(), text.c_str());
            if (descending ? c < 0 : c > 0)
                break;
            ++index;
        }
    }
    items.insert(items.begin() + index, std::move(item));
    // Keeps the selection mark on the same row after the rows below it shift down.
    if (selectionMark >= index)
        ++selectionMark;
    NotifyItem(LVN_INSERTITEM, index);
    // Selection and focus given at insertion go through the change notifications.
    if (Valid(index) && (state & (LVIS_SELECTED | LVIS_FOCUSED)))
        ChangeState(index, state, LVIS_SELECTED | LVIS_FOCUSED);
    InvalidateRect(hwnd, nullptr, TRUE);
    return index;
}

// Sub-items above 0 take only text, with no change notifications. Text, image, param and indent on
// sub-item 0 go through LVN_ITEMCHANGING, where the parent can refuse them all together.
BOOL ListView::SetItem(const LVITEMW* in) {
    if (!in || !Valid(in->iItem) || in->iSubItem < 0)
        return FALSE;
    const int index = in->iItem;
    if (in->iSubItem > 0) {
        if (in->mask & LVIF_TEXT)
            SetText(items[static_cast<size_t>(index)], in->iSubItem, in->pszText);
        InvalidateRect(hwnd, nullptr, TRUE);
        return TRUE;
    }
    UINT changed = in->mask & (LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM | LVIF_INDENT);
    if (changed) {
        if (NotifyItem(LVN_ITEMCHANGING, index, 0, changed))
            return FALSE;
        // The parent may have deleted rows while handling LVN_ITEMCHANGING.
        if (!Valid(index))
            return FALSE;
        LvItem& item = items[static_cast<size_t>(index)];
        if (in->mask & LVIF_TEXT)
            SetText(item, 0, in->pszText);
        if (in->mask & LVIF_IMAGE)
            item.image = in->iImage;
        if (in->mask & LVIF_PARAM)
            item.param = in->lParam;
        if (in->mask & LVIF_INDENT)
            item.indent = in->iIndent;
        NotifyItem(LVN_ITEMCHANGED, index, 0, changed);
    }
    // State is changed separately. If that change is refused, the result is FALSE even though the
    // other fields were already stored.
    if ((in->mask & LVIF_STATE) && Valid(index) && !ChangeState(index, in->state, in->stateMask))
        return FALSE;
    InvalidateRect(hwnd, nullptr, TRUE);
    return TRUE;
}

// Text is given for any sub-item, while image, param, state and indent come only from sub-item 0.
// The returned state keeps only the bits asked for in stateMask.
BOOL ListView::GetItem(LVITEMW* out) {
    if (!out || !Valid(out->iItem) || out->iSubItem < 0)
        return FALSE;
    const LvItem& item = items[static_cast<size_t>(out->iItem)];
    if (out->mask & LVIF_TEXT) {
        if (out->pszText && out->cchTextMax > 0)
            CopyOut(Text(out->iItem, out->iSubItem), out->pszText, out->cchTextMax);
    }
    if (out->iSubItem > 0)
        return TRUE;
    if (out->mask & LVIF_IMAGE)
        out->iImage = item.image;
    if (out->mask & LVIF_PARAM)
        out->lParam = item.param;
    if (out->mask & LVIF_STATE)
        out->state = item.state & out->stateMask;
    if (out->mask & LVIF_INDENT)
        out->iIndent = item.indent;
    return TRUE;
}

BOOL ListView::Delete(int index) {
    if (!Valid(index))
        return FALSE;
    // The parent is told before the row goes, so it can still read the row's lParam, and it may
    // remove rows meanwhile, hence the second check.
    NotifyItem(LVN_DELETEITEM, index);
    if (!Valid(index))
        return FALSE;
    items.erase(items.begin() + index);
    if (selectionMark == index)
        selectionMark = -1;
    else if (selectionMark > index)
        --selectionMark;
    // Keeps topIndex within the rows that remain, so the list does not end scrolled past its last
    // row.
    ClampTop();
    InvalidateRect(hwnd, nullptr, TRUE);
    return TRUE;
}

// An empty list sends no notification at all.
BOOL ListView::DeleteAll() {
    if (items.empty())
        return TRUE;
    // A parent that answers LVN_DELETEALLITEMS with TRUE does not want an LVN_DELETEITEM per row.
    if (!NotifyItem(LVN_DELETEALLITEMS, -1))
        for (int i = 0; i < Count(); ++i)
            NotifyItem(LVN_DELETEITEM, i);
    items.clear();
    selectionMark = -1;
    topIndex = 0;
    InvalidateRect(hwnd, nullptr, TRUE);
    return TRUE;
}

// Every state flag asked for must be set on a row, and with no state flags any row matches.
// LVNI_ABOVE or LVNI_TOLEFT search upward from start-1, with a start past the end clamped to
// Count; otherwise the search runs downward from start+1, so -1 begins at row 0.
int ListView::NextItem(int start, UINT flags) {
    const UINT want = flags & (LVNI_SELECTED | LVNI_FOCUSED | LVNI_CUT | LVNI_DROPHILITED);
    auto matches = [&](int i) {
        const UINT s = items[static_cast<size_t>(i)].state;
        return ((want & LVNI_SELECTED) == 0 || (s & LVIS_SELECTED)) &&
               ((want & LVNI_FOCUSED) == 0 || (s & LVIS_FOCUSED)) && ((want & LVNI_CUT) == 0 || (s & LVIS_CUT)) &&
               ((want & LVNI_DROPHILITED) == 0 || (s & LVIS_DROPHILITED));
    };
    if (flags & (LVNI_ABOVE | LVNI_TOLEFT)) {
        for (int i = std::min(start, Count()) - 1; i >= 0; --i)
            if (matches(i))
                return i;
        return -1;
    }
    for (int i = std::max(start + 1, 0); i < Count(); ++i)
        if (matches(i))
            return i;
    return -1;
}

// Visits each row at most once, starting after start. With n = 5 and start = 3, wrapping visits 4,
// 0, 1, 2, 3; without LVFI_WRAP it stops after 4. Rows before 0 are skipped, and with neither
// LVFI_PARAM nor a string flag nothing matches.
int ListView::Find(int start, const LVFINDINFOW* find) {
    if (!find)
        return -1;
    const int n = Count();
    for (int step = 0; step < n; ++step) {
        int i = start + 1 + step;
        if (i >= n) {
            if (!(find->flags & LVFI_WRAP))
                return -1;
            i -= n;
        }
        if (i < 0)
            continue;
        const LvItem& item = items[static_cast<size_t>(i)];
        // LVFI_PARAM takes precedence over the string flags.
        if (find->flags & LVFI_PARAM) {
            if (item.param == find->lParam)
                return i;
        } else if (find->flags & (LVFI_STRING | LVFI_PARTIAL)) {
            if (!find->psz)
                return -1;
            const std::u16string text = Text(i, 0);
            const std::u16string want(find->psz);
            // A partial match is a case-insensitive prefix: "ab" matches "ABC" but not "A".
            if (find->flags & LVFI_PARTIAL) {
                if (text.size() >= want.size() && _wcsnicmp(text.c_str(), want.c_str(), want.size()) == 0)
                    return i;
            } else if (lstrcmpiW(text.c_str(), want.c_str()) == 0) {
                return i;
            }
        }
    }
    return -1;
}

// Sorts a permutation of indexes, so the callback always sees rows as they were before the sort,
// by index or by lParam. The stable sort keeps rows that compare equal in their earlier order.
// Rows, with their states, are then moved into a new deque.
BOOL ListView::Sort(LPARAM sortParam, PFNLVCOMPARE compare, bool byIndex) {
    if (!compare)
        return FALSE;
    std::vector<int> order(items.size());
    std::iota(order.begin(), order.end(), 0);
    // The callback sees the rows as they were before the sort (indexes or parameters).
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        const LPARAM x = byIndex ? a : items[static_cast<size_t>(a)].param;
        const LPARAM y = byIndex ? b : items[static_cast<size_t>(b)].param;
        return compare(x, y, sortParam) < 0;
    });
    if (order.size() != items.size())
        return FALSE;
    std::deque<LvItem> sorted;
    for (int i : order)
        sorted.push_back(std::move(items[static_cast<size_t>(i)]));
    items = std::move(sorted);
    selectionMark = -1;
    InvalidateRect(hwnd, nullptr, TRUE);
    return TRUE;
}

// The header item is made first, and if the header rejects it, no column is added. Only the
// justification bits of fmt are kept, and a missing width becomes 0.
int ListView::InsertColumn(int index, const LVCOLUMNW* in) {
    if (!in)
        return -1;
    index = std::clamp(index, 0, ColumnCount());
    HDITEMW hd{};
    hd.mask = HDI_FORMAT | HDI_WIDTH;
    hd.fmt = ((in->mask & LVCF_FMT) ? (in->fmt & LVCFMT_JUSTIFYMASK) : LVCFMT_LEFT) | HDF_STRING;
    hd.cxy = (in->mask & LVCF_WIDTH) ? in->cx : 0;
    if (in->mask & LVCF_TEXT) {
        hd.mask |= HDI_TEXT;
        hd.pszText = in->pszText;
    }
    if (SendMessageW(header, HDM_INSERTITEMW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&hd)) < 0)
        return -1;
    Column column;
    // Without LVCF_SUBITEM, a column shows the sub-item equal to its position: inserting at 2
    // shows sub-item 2. Existing columns keep their sub-items.
    column.subItem = ((in->mask & LVCF_SUBITEM) && in->iSubItem >= 0) ? in->iSubItem : index;
    if (in->mask & LVCF_IMAGE)
        column.image = in->iImage;
    columns.insert(columns.begin() + index, column);
    InvalidateRect(hwnd, nullptr, TRUE);
    return index;
}

BOOL ListView::SetColumn(int index, const LVCOLUMNW* in) {
    if (!in || index < 0 || index >= ColumnCount())
        return FALSE;
    HDITEMW hd{};
    if (in->mask & LVCF_FMT) {
        hd.mask |= HDI_FORMAT;
        hd.fmt = (in->fmt & LVCFMT_JUSTIFYMASK) | HDF_STRING;
    }
    if (in->mask & LVCF_WIDTH) {
        hd.mask |= HDI_WIDTH;
        hd.cxy = in->cx;
    }
    if (in->mask & LVCF_TEXT) {
        hd.mask |= HDI_TEXT;
        hd.pszText = in->pszText;
    }
    // The header is told only when format, width or text is given. If it refuses, the sub-item and
    // image stay unchanged as well.
    if (hd.mask && !SendMessageW(header, HDM_SETITEMW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&hd)))
        return FALSE;
    if (in->mask & LVCF_SUBITEM)
        columns[static_cast<size_t>(index)].subItem = in->iSubItem;
    if (in->mask & LVCF_IMAGE)
        columns[static_cast<size_t>(index)].image = in->iImage;
    InvalidateRect(hwnd, nullptr, TRUE);
    return TRUE;
}

BOOL ListView::GetColumn(int index, LVCOLUMNW* out) {
    if (!out || index < 0 || index >= ColumnCount())
        return FALSE;
    HDITEMW hd{};
    hd.mask = HDI_FORMAT | HDI_WIDTH | HDI_TEXT;
    hd.pszText = out->pszText;
    // The header is asked for the caption only when LVCF_TEXT is set. Its answer is not checked,
    // so the output keeps what the header filled in.
    hd.cchTextMax = (out->mask & LVCF_TEXT) ? out->cchTextMax : 0;
    if (!(out->mask & LVCF_TEXT))
        hd.pszText = nullptr;
    SendMessageW(header, HDM_GETITEMW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&hd));
    if (out->mask & LVCF_FMT)
        out->fmt = hd.fmt & LVCFMT_JUSTIFYMASK;
    if (out->mask & LVCF_WIDTH)
        out->cx = hd.cxy;
    if (out->mask & LVCF_SUBITEM)
        out->iSubItem = columns[static_cast<size_t>(index)].subItem;
    if (out->mask & LVCF_IMAGE)
        out->iImage = columns[static_cast<size_t>(index)].image;
    // Columns are not reordered, so the order is the position.
    if (out->mask & LVCF_ORDER)
        out->iOrder = index;
    return TRUE;
}

// Removes the deleted column's sub-item text from every row and renumbers higher sub-items. For
// example, with columns showing 0, 1 and 2, deleting the middle one erases texts[1], and the last
// column then shows 1.
BOOL ListView::DeleteColumn(int index) {
    if (index < 0 || index >= ColumnCount())
        return FALSE;
    const int sub = columns[static_cast<size_t>(index)].subItem;
    SendMessageW(header, HDM_DELETEITEM, static_cast<WPARAM>(index), 0);
    columns.erase(columns.begin() + index);
    // The column's texts go with it; later sub-items move down by one.
    for (LvItem& item : items)
        if (static_cast<size_t>(sub) < item.texts.size()) {
            item.texts.erase(item.texts.begin() + sub);
            item.callback.erase(item.callback.begin() + sub);
        }
    for (Column& c : columns)
        if (c.subItem > sub)
            --c.subItem;
    InvalidateRect(hwnd, nullptr, TRUE);
    return TRUE;
}

// Returns 0 when the header has no such item.
int ListView::ColumnWidth(int index) {
    HDITEMW hd{};
    hd.mask = HDI_WIDTH;
    if (!SendMessageW(header, HDM_GETITEMW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&hd)))
        return 0;
    return hd.cxy;
}

// Autosizing measures every row's text in the column's sub-item, adding the icon width for
// sub-item 0. The header variant also fits the caption plus 12 pixels. An empty list autosizes to
// 0, and a negative width becomes 0.
BOOL ListView::SetColumnWidth(int index, int width) {
    if (index < 0 || index >= ColumnCount())
        return FALSE;
    if (width == LVSCW_AUTOSIZE || width == LVSCW_AUTOSIZE_USEHEADER) {
        const int sub = columns[static_cast<size_t>(index)].subItem;
        int widest = 0;
        for (int i = 0; i < Count(); ++i)
            widest = std::max(widest, TextWidth(Text(i, sub)) + (sub == 0 ? IconsWidth() : 0));
        if (width == LVSCW_AUTOSIZE_USEHEADER) {
            WCHAR caption[MAX_PATH] = {};
            HDITEMW hd{};
            hd.mask = HDI_TEXT;
            hd.pszText = caption;
            hd.cchTextMax = MAX_PATH;
            SendMessageW(header, HDM_GETITEMW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&hd));
            widest = std::max(widest, TextWidth(caption) + 12);
        }
        width = widest;
    }
    HDITEMW hd{};
    hd.mask = HDI_WIDTH;
    hd.cxy = std::max(0, width);
    return static_cast<BOOL>(
        SendMessageW(header, HDM_SETITEMW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&hd)));
}

// Goes through SetItem, so sub-item 0 sends change notifications and others do not; the index is
// checked there.
BOOL ListView::SetItemText(int index, const LVITEMW* in) {
    if (!in)
        return FALSE;
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.iItem = index;
    item.iSubItem = in->iSubItem;
    item.pszText = in->pszText;
    return SetItem(&item);
}

// Returns the length of the copied text, or 0 when there is no row or no buffer.
LRESULT ListView::GetItemText(int index, LVITEMW* out) {
    if (!out || !Valid(index) || !out->pszText || out->cchTextMax <= 0)
        return 0;
    CopyOut(Text(index, out->iSubItem), out->pszText, out->cchTextMax);
    return lstrlenW(out->pszText);
}

LRESULT ListView::ItemState(int index, UINT mask) const {
    return Valid(index) ? static_cast<LRESULT>(items[static_cast<size_t>(index)].state & mask) : 0;
}

LRESULT ListView::SelectedCount() const {
    return std::count_if(items.begin(), items.end(), [](const LvItem& i) { return (i.state & LVIS_SELECTED) != 0; });
}

} // namespace platform::ui::controls
