// The "ComboBox" class: a list of texts with item data and one current selection, shown as a drop-down list (or,
// for the editable styles, with a text of its own). A drop-down style drops its list as a pop-up window under the
// control (combobox_list.cpp), which holds the mouse while it is open; the keys stay with the combo box.
#include "platform/ui/combobox_internal.h"
#include "platform/ui/controls_internal.h"
#include "platform/ui/input.h"

#include <algorithm>
#include <utility>

namespace platform::ui::stdctl {

namespace {

constexpr int kClosedHeight = 21;
// The width of the arrow button at the right end of the face.
constexpr int kArrowWidth = 18;
// A dropped list shows up to this many rows, or more when the program made the control taller.
constexpr int kMinVisibleRows = 30;

struct ComboData {
    int droppedHeight = 0; // the height of the control with its list dropped, as the program made it
    ItemList list;
    int current = -1;
    bool dropped = false;
    bool focused = false;
    std::u16string editText; // editable styles only
    size_t editLimit = 0;    // 0: none
    int itemHeight = 16;
    HWND popup = nullptr;   // the dropped list, while it is there
    int currentAtDrop = -1; // the selection when the list dropped, which a cancel restores
    int announced = -1;     // the selection the parent last heard of (CBN_SELCHANGE) while the list is dropped
};

bool IsDropList(HWND hwnd) {
    return (Style(hwnd) & 0x3) == CBS_DROPDOWNLIST;
}

bool CanDrop(HWND hwnd) {
    return (Style(hwnd) & 0x3) != CBS_SIMPLE;
}

std::u16string CurrentText(HWND hwnd, const ComboData& d) {
    if (!IsDropList(hwnd))
        return d.editText;
    return d.list.Valid(d.current) ? d.list.items[static_cast<size_t>(d.current)].text : std::u16string();
}

void Select(HWND hwnd, ComboData& d, int index) {
    d.current = d.list.Valid(index) ? index : -1;
    if (!IsDropList(hwnd))
        d.editText = d.current >= 0 ? d.list.items[static_cast<size_t>(d.current)].text : std::u16string();
    if (d.popup)
        SendMessageW(d.popup, LB_SETCURSEL, static_cast<WPARAM>(d.current), 0);
    InvalidateRect(hwnd, nullptr, TRUE);
}

// Where the dropped list goes: under the control, or above it when there is no room below, inside the work area.
RECT ListPlace(HWND hwnd, const ComboData& d, int count) {
    RECT face{};
    GetWindowRect(hwnd, &face);
    RECT area{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    const int frame = 2 * GetSystemMetrics(SM_CYBORDER);
    const int asked = d.droppedHeight > kClosedHeight ? (d.droppedHeight - kClosedHeight - frame) / d.itemHeight : 0;
    int rows = std::max(1, std::min(count, std::max(kMinVisibleRows, asked)));
    const int below = static_cast<int>(area.bottom - face.bottom), above = static_cast<int>(face.top - area.top);
    const bool down = below >= rows * d.itemHeight + frame || below >= above;
    rows = std::max(1, std::min(rows, ((down ? below : above) - frame) / d.itemHeight));
    const int height = rows * d.itemHeight + frame;
    const int width = static_cast<int>(face.right - face.left);
    const int x = std::max(static_cast<int>(area.left),
                           std::min(static_cast<int>(face.left), static_cast<int>(area.right) - width));
    const int y = down ? static_cast<int>(face.bottom) : static_cast<int>(face.top) - height;
    return RECT{x, y, x + width, y + height};
}

// Drops the list (CBN_DROPDOWN first, so that the owner may fill it) or closes it (CBN_CLOSEUP after).
void ShowDropDown(HWND hwnd, ComboData& d, bool show) {
    if (d.dropped == show)
        return;
    if (show) {
        NotifyParent(hwnd, CBN_DROPDOWN);
        if (!IsWindow(hwnd) || d.dropped)
            return;
        d.dropped = true;
        d.currentAtDrop = d.announced = d.current;
        HWND popup = CreateComboList(hwnd);
        d.popup = popup;
        if (popup) {
            SendMessageW(popup, LB_SETITEMHEIGHT, 0, d.itemHeight);
            for (const Item& item : d.list.items)
                SendMessageW(popup, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.text.c_str()));
            const RECT place = ListPlace(hwnd, d, static_cast<int>(d.list.items.size()));
            SetWindowPos(popup, HWND_TOPMOST, place.left, place.top, place.right - place.left, place.bottom - place.top,
                         SWP_NOACTIVATE);
            SendMessageW(popup, LB_SETCURSEL, static_cast<WPARAM>(d.current), 0);
            ShowWindow(popup, SW_SHOWNOACTIVATE);
            // The list holds the mouse, so that a press anywhere else closes it.
            SetCapture(popup);
        }
        InvalidateRect(hwnd, nullptr, TRUE);
        return;
    }
    d.dropped = false;
    if (HWND popup = std::exchange(d.popup, nullptr)) {
        if (GetCapture() == popup)
            ReleaseCapture();
        DestroyWindow(popup);
    }
    InvalidateRect(hwnd, nullptr, TRUE);
    NotifyParent(hwnd, CBN_CLOSEUP);
}

// The dropped list closes with the user's choice: the row becomes the selection, and the parent hears CBN_SELENDOK,
// CBN_CLOSEUP and, when the choice is another selection than the parent last heard of, CBN_SELCHANGE.
void CloseWithChoice(HWND hwnd, ComboData& d, int index) {
    if (d.list.Valid(index) && index != d.current)
        Select(hwnd, d, index);
    const bool changed = d.current != d.announced;
    NotifyParent(hwnd, CBN_SELENDOK);
    if (!IsWindow(hwnd))
        return;
    ShowDropDown(hwnd, d, false);
    if (changed && IsWindow(hwnd))
        NotifyParent(hwnd, CBN_SELCHANGE);
}

// The dropped list closes without a choice (Escape, a press elsewhere, the focus going away): CBN_SELENDCANCEL and
// CBN_CLOSEUP, and the selection the list dropped with comes back (with CBN_SELCHANGE when the keys had moved it).
void CloseWithoutChoice(HWND hwnd, ComboData& d) {
    if (!d.dropped)
        return;
    const bool restore = d.current != d.currentAtDrop;
    if (restore)
        Select(hwnd, d, d.currentAtDrop);
    NotifyParent(hwnd, CBN_SELENDCANCEL);
    if (!IsWindow(hwnd))
        return;
    ShowDropDown(hwnd, d, false);
    if (restore && IsWindow(hwnd))
        NotifyParent(hwnd, CBN_SELCHANGE);
}

// Arrow keys and type-ahead on the list, dropped or not: the selection moves at once.
void KeySelect(HWND hwnd, ComboData& d, int index) {
    const int count = static_cast<int>(d.list.items.size());
    if (count == 0)
        return;
    index = std::max(0, std::min(index, count - 1));
    if (index == d.current)
        return;
    Select(hwnd, d, index);
    d.announced = d.current;
    NotifyParent(hwnd, CBN_SELCHANGE);
}

} // namespace

LRESULT CALLBACK ComboBoxProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_NCCREATE) {
        CreateData<ComboData>(hwnd);
        // The scroll bar styles are the dropped list's (which shows its bar when its rows do not fit); the face has
        // none.
        SetWindowLongW(hwnd, GWL_STYLE, static_cast<LONG>(Style(hwnd) & ~(WS_VSCROLL | WS_HSCROLL)));
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
    if (msg == WM_CREATE) {
        // The height given is the dropped list's; the closed control is one line high.
        const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        if ((static_cast<DWORD>(cs->style) & 0x3) != CBS_SIMPLE && cs->cy > kClosedHeight) {
            if (ComboData* d = GetData<ComboData>(hwnd))
                d->droppedHeight = cs->cy;
            SetWindowPos(hwnd, nullptr, 0, 0, cs->cx, kClosedHeight, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
    ComboData* d = GetData<ComboData>(hwnd);
    if (msg == WM_NCDESTROY) {
        DestroyData<ComboData>(hwnd);
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
    if (!d)
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    const DWORD style = Style(hwnd);
    ItemList& list = d->list;
    const int count = static_cast<int>(list.items.size());
    LRESULT common = 0;
    if (paint::HandleFontAndPaint(hwnd, msg, wParam, lParam, common))
        return common;
    switch (msg) {
    case WM_GETDLGCODE: {
        LRESULT code = DLGC_WANTARROWS | DLGC_WANTCHARS | (IsDropList(hwnd) ? 0 : DLGC_HASSETSEL);
        // While the list is dropped, Enter and Escape close it instead of reaching the dialog's buttons.
        const auto* m = reinterpret_cast<const MSG*>(lParam);
        if (d->dropped && m && m->message == WM_KEYDOWN && (m->wParam == VK_RETURN || m->wParam == VK_ESCAPE))
            code |= DLGC_WANTMESSAGE;
        return code;
    }
    case CB_ADDSTRING:
    case CB_INSERTSTRING: {
        const auto* text = reinterpret_cast<LPCWSTR>(lParam);
        const int at = msg == CB_ADDSTRING ? -1 : static_cast<int>(static_cast<INT_PTR>(wParam));
        const int index = list.Insert(text ? text : u"", at, msg == CB_ADDSTRING && (style & CBS_SORT));
        if (index < 0)
            return CB_ERR;
        if (d->current >= index)
            ++d->current;
        if (d->popup)
            SendMessageW(d->popup, LB_INSERTSTRING, static_cast<WPARAM>(index),
                         reinterpret_cast<LPARAM>(list.items[static_cast<size_t>(index)].text.c_str()));
        InvalidateRect(hwnd, nullptr, TRUE);
        return index;
    }
    case CB_DELETESTRING: {
        const int index = static_cast<int>(static_cast<INT_PTR>(wParam));
        if (!list.Valid(index))
            return CB_ERR;
        list.items.erase(list.items.begin() + index);
        if (d->popup)
            SendMessageW(d->popup, LB_DELETESTRING, static_cast<WPARAM>(index), 0);
        if (d->current == index)
            Select(hwnd, *d, -1);
        else if (d->current > index)
            --d->current;
        InvalidateRect(hwnd, nullptr, TRUE);
        return static_cast<LRESULT>(list.items.size());
    }
    case CB_RESETCONTENT:
        list.items.clear();
        if (d->popup)
            SendMessageW(d->popup, LB_RESETCONTENT, 0, 0);
        d->current = -1;
        if (!IsDropList(hwnd))
            d->editText.clear();
        InvalidateRect(hwnd, nullptr, TRUE);
        return CB_OKAY;
    case CB_GETCOUNT:
        return count;
    case CB_GETCURSEL:
        return d->current;
    case CB_SETCURSEL: {
        const int index = static_cast<int>(static_cast<INT_PTR>(wParam));
        Select(hwnd, *d, index);
        return list.Valid(index) ? index : CB_ERR;
    }
    case CB_GETLBTEXT: {
        const int index = static_cast<int>(static_cast<INT_PTR>(wParam));
        if (!list.Valid(index) || !lParam)
            return CB_ERR;
        return CopyOut(list.items[static_cast<size_t>(index)].text, lParam);
    }
    case CB_GETLBTEXTLEN: {
        const int index = static_cast<int>(static_cast<INT_PTR>(wParam));
        return list.Valid(index) ? static_cast<LRESULT>(list.items[static_cast<size_t>(index)].text.size()) : CB_ERR;
    }
    case CB_GETITEMDATA: {
        const int index = static_cast<int>(static_cast<INT_PTR>(wParam));
        return list.Valid(index) ? list.items[static_cast<size_t>(index)].data : CB_ERR;
    }
    case CB_SETITEMDATA: {
        const int index = static_cast<int>(static_cast<INT_PTR>(wParam));
        if (!list.Valid(index))
            return CB_ERR;
        list.items[static_cast<size_t>(index)].data = lParam;
        return CB_OKAY;
    }
    case CB_FINDSTRING:
    case CB_FINDSTRINGEXACT: {
        const auto* text = reinterpret_cast<LPCWSTR>(lParam);
        const int found =
            list.Find(static_cast<int>(static_cast<INT_PTR>(wParam)), text ? text : u"", msg == CB_FINDSTRINGEXACT);
        return found < 0 ? CB_ERR : found;
    }
    case CB_SELECTSTRING: {
        const auto* text = reinterpret_cast<LPCWSTR>(lParam);
        const int found = list.Find(static_cast<int>(static_cast<INT_PTR>(wParam)), text ? text : u"", false);
        if (found < 0)
            return CB_ERR;
        Select(hwnd, *d, found);
        return found;
    }
    case CB_SHOWDROPDOWN:
        if (CanDrop(hwnd))
            ShowDropDown(hwnd, *d, wParam != 0);
        return TRUE;
    case CB_GETDROPPEDSTATE:
        return d->dropped ? TRUE : FALSE;
    case CB_GETITEMHEIGHT:
        return d->itemHeight;
    case CB_SETITEMHEIGHT:
        if (lParam <= 0 || lParam > 255)
            return CB_ERR;
        d->itemHeight = static_cast<int>(lParam);
        return CB_OKAY;
    case CB_LIMITTEXT:
        if (IsDropList(hwnd))
            return CB_ERR;
        d->editLimit = wParam;
        return TRUE;
    case CB_GETEDITSEL:
        if (IsDropList(hwnd))
            return CB_ERR;
        return MAKELONG(0, static_cast<WORD>(d->editText.size()));
    case CB_SETEDITSEL:
        return IsDropList(hwnd) ? CB_ERR : TRUE;
    case kComboChooseItem: {
        const int index = static_cast<int>(static_cast<INT_PTR>(wParam));
        if (!list.Valid(index) || !IsWindowEnabled(hwnd))
            return FALSE;
        if (GetFocus() != hwnd)
            SetFocus(hwnd);
        if (!CanDrop(hwnd)) {
            KeySelect(hwnd, *d, index);
            return TRUE;
        }
        ShowDropDown(hwnd, *d, true);
        if (IsWindow(hwnd) && d->dropped)
            CloseWithChoice(hwnd, *d, index);
        return TRUE;
    }
    case kComboListEnd:
        if (d->dropped && wParam)
            CloseWithChoice(hwnd, *d, static_cast<int>(lParam));
        else
            CloseWithoutChoice(hwnd, *d);
        return 0;
    case WM_SETTEXT: {
        const auto* text = reinterpret_cast<LPCWSTR>(lParam);
        if (IsDropList(hwnd)) {
            const int found = list.Find(-1, text ? text : u"", true);
            if (found < 0)
                return CB_ERR;
            Select(hwnd, *d, found);
            return TRUE;
        }
        d->editText = text ? text : u"";
        if (d->editLimit && d->editText.size() > d->editLimit)
            d->editText.resize(d->editLimit);
        InvalidateRect(hwnd, nullptr, TRUE);
        return TRUE;
    }
    case WM_GETTEXT: {
        if (wParam == 0 || !lParam)
            return 0;
        const std::u16string text = CurrentText(hwnd, *d);
        const size_t n = std::min(text.size(), static_cast<size_t>(wParam) - 1);
        auto* out = reinterpret_cast<char16_t*>(lParam);
        text.copy(out, n);
        out[n] = 0;
        return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH:
        return static_cast<LRESULT>(CurrentText(hwnd, *d).size());
    case WM_CHAR: {
        NoteKeyMessage(msg, wParam);
        const auto c = static_cast<char16_t>(wParam);
        if (IsDropList(hwnd)) {
            if (c >= 0x20) {
                const int found = list.Find(d->current, std::u16string(1, c), false);
                if (found >= 0)
                    KeySelect(hwnd, *d, found);
            }
            return 0;
        }
        if (c == 8) {
            if (!d->editText.empty())
                d->editText.pop_back();
        } else if (c >= 0x20) {
            if (d->editLimit && d->editText.size() >= d->editLimit)
                return 0;
            d->editText += c;
        } else {
            return 0;
        }
        InvalidateRect(hwnd, nullptr, TRUE);
        NotifyParent(hwnd, CBN_EDITUPDATE);
        NotifyParent(hwnd, CBN_EDITCHANGE);
        return 0;
    }
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP:
        // Alt with an arrow drops the list or closes it with the highlighted row, as F4 does.
        NoteKeyMessage(msg, wParam);
        if (msg == WM_SYSKEYDOWN && (wParam == VK_DOWN || wParam == VK_UP) && CanDrop(hwnd)) {
            if (d->dropped)
                CloseWithChoice(hwnd, *d, d->current);
            else
                ShowDropDown(hwnd, *d, true);
            return 0;
        }
        break;
    case WM_KEYDOWN:
    case WM_KEYUP:
        NoteKeyMessage(msg, wParam);
        if (msg == WM_KEYUP)
            return 0;
        switch (wParam) {
        case VK_DOWN:
        case VK_UP:
            KeySelect(hwnd, *d, d->current < 0 ? 0 : d->current + (wParam == VK_DOWN ? 1 : -1));
            return 0;
        case VK_HOME:
            KeySelect(hwnd, *d, 0);
            return 0;
        case VK_END:
            KeySelect(hwnd, *d, count - 1);
            return 0;
        case 0x73: // F4
            if (!CanDrop(hwnd))
                return 0;
            if (d->dropped)
                CloseWithChoice(hwnd, *d, d->current);
            else
                ShowDropDown(hwnd, *d, true);
            return 0;
        case VK_RETURN:
            if (d->dropped)
                CloseWithChoice(hwnd, *d, d->current);
            return 0;
        case VK_ESCAPE:
            CloseWithoutChoice(hwnd, *d);
            return 0;
        default:
            return 0;
        }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
        if (GetFocus() != hwnd)
            SetFocus(hwnd);
        // A drop-down list drops from anywhere on its face; an editable one from its arrow button. (While the list
        // is dropped, it holds the mouse: a press here reaches it and closes it.)
        RECT rc{};
        GetClientRect(hwnd, &rc);
        const int x = static_cast<SHORT>(LOWORD(lParam));
        if (IsWindow(hwnd) && CanDrop(hwnd) && !d->dropped && (IsDropList(hwnd) || x >= rc.right - kArrowWidth))
            ShowDropDown(hwnd, *d, true);
        return 0;
    }
    case WM_MOUSEWHEEL:
        // The dropped list scrolls under the wheel.
        if (d->popup)
            return SendMessageW(d->popup, msg, wParam, lParam);
        break;
    case WM_SETFOCUS:
        d->focused = true;
        InvalidateRect(hwnd, nullptr, FALSE);
        NotifyParent(hwnd, CBN_SETFOCUS);
        return 0;
    case WM_KILLFOCUS:
        d->focused = false;
        CloseWithoutChoice(hwnd, *d);
        if (!IsWindow(hwnd))
            return 0;
        InvalidateRect(hwnd, nullptr, FALSE);
        NotifyParent(hwnd, CBN_KILLFOCUS);
        return 0;
    case WM_ENABLE:
        if (!wParam)
            CloseWithoutChoice(hwnd, *d);
        InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    case WM_CANCELMODE:
        CloseWithoutChoice(hwnd, *d);
        return 0;
    case WM_DESTROY:
        if (HWND popup = std::exchange(d->popup, nullptr))
            DestroyWindow(popup);
        d->dropped = false;
        break;
    default:
        break;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

} // namespace platform::ui::stdctl
