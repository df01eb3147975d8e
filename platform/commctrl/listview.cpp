// The list-view control: its window procedure, which hands each message to the control's state.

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

// Makes the column header as a child that starts with no size, and LayoutHeader places it. A false
// result makes WM_CREATE return -1, so window creation fails when the header can't be made.
bool ListView::Created() {
    header = CreateWindowExW(0, WC_HEADERW, u"", WS_CHILD | HDS_BUTTONS | HDS_HORZ, 0, 0, 0, 0, hwnd, nullptr, nullptr,
                             nullptr);
    LayoutHeader();
    return header != nullptr;
}

void ListView::SetFont(WPARAM wParam, LPARAM lParam) {
    font = reinterpret_cast<HFONT>(wParam);
    // The header gets the same font and redraw flag, so the column titles match the rows.
    SendMessageW(header, WM_SETFONT, wParam, lParam);
}

void ListView::HeaderNotified(const NMHDR* hdr) {
    // Only clicks on this list's own header become LVN_COLUMNCLICK, with item -1 and the clicked
    // column; any other notification is dropped.
    if (hdr && hdr->hwndFrom == header && hdr->code == HDN_ITEMCLICKW) {
        const int column = reinterpret_cast<const NMHEADERW*>(hdr)->iItem;
        NotifyItem(LVN_COLUMNCLICK, -1, column);
    }
}

void ListView::Destroyed() {
    // The state list is destroyed only when the control made it itself.
    if (ownStateList && stateList)
        ImageList_Destroy(stateList);
    // An image list is the caller's unless the list was made with LVS_SHAREIMAGELISTS cleared, in which
    // case the list view destroys its normal and small lists with itself.
    if (!(Style() & LVS_SHAREIMAGELISTS)) {
        if (normal)
            ImageList_Destroy(normal);
        // When the normal and small lists are one and the same list, it is destroyed only once.
        if (small && small != normal)
            ImageList_Destroy(small);
    }
    // Clearing the handles keeps any later call from touching lists that have been destroyed.
    normal = small = stateList = nullptr;
}

LRESULT CALLBACK ListViewProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_NCCREATE) {
        // The state records its own window so that its methods can send messages and notify.
        CreateState<ListView>(hwnd)->hwnd = hwnd;
        // The callback looks the state up on every call, so it does nothing once the state is
        // gone.
        SetScrollSync(hwnd, [](HWND h) {
            if (ListView* l = StateOf<ListView>(h))
                l->SyncScrollBars();
        });
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
    ListView* lv = StateOf<ListView>(hwnd);
    if (!lv)
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    // Many list messages carry an item or column index in wParam; this holds it as a signed
    // number, so -1 stays -1.
    const int index = static_cast<int>(wParam);
    switch (msg) {
    case WM_CREATE:
        return lv->Created() ? 0 : -1;
    case WM_DESTROY:
        // Items are deleted while the window still exists, before WM_NCDESTROY removes the state.
        lv->DeleteAll();
        return 0;
    case WM_NCDESTROY:
        // Destroyed reads the style and the image lists, so it must run before the state is freed.
        lv->Destroyed();
        DestroyState<ListView>(hwnd);
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    case WM_SIZE:
    case WM_STYLECHANGED:
        lv->Resized();
        return 0;
    case WM_GETDLGCODE:
        // Asks the dialog manager to pass arrow keys and characters to the list instead of using
        // them for dialog navigation.
        return kDlgcWantArrows | kDlgcWantChars;
    case WM_PAINT:
    case WM_PRINTCLIENT:
        lv->Paint(wParam);
        return 0;
    case WM_ERASEBKGND:
        return 1; // painting fills the background
    case WM_SETFONT:
        lv->SetFont(wParam, lParam);
        return 0;
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(lv->font);
    case WM_NOTIFY:
        lv->HeaderNotified(reinterpret_cast<const NMHDR*>(lParam));
        return 0;
    case WM_LBUTTONDOWN:
        lv->Button(lParam, wParam, false, false);
        return 0;
    case WM_LBUTTONDBLCLK:
        lv->Button(lParam, wParam, false, true);
        return 0;
    case WM_RBUTTONDOWN:
        lv->Button(lParam, wParam, true, false);
        return 0;
    case WM_KEYDOWN:
        lv->Key(wParam);
        return 0;
    case WM_VSCROLL:
        lv->Scroll(wParam);
        return 0;
    case WM_HSCROLL:
        lv->ScrollHorizontally(wParam);
        return 0;
    case WM_MOUSEWHEEL:
        if (!lv->Wheel(wParam))
            return DefWindowProcW(hwnd, msg, wParam, lParam);
        return 0;
    case WM_SETFOCUS:
        NotifySimple(hwnd, NM_SETFOCUS);
        return 0;
    case WM_KILLFOCUS:
        NotifySimple(hwnd, NM_KILLFOCUS);
        return 0;

    case LVM_INSERTITEMW:
        return lv->Insert(reinterpret_cast<const LVITEMW*>(lParam));
    case LVM_SETITEMW:
        return lv->SetItem(reinterpret_cast<const LVITEMW*>(lParam));
    case LVM_GETITEMW:
        return lv->GetItem(reinterpret_cast<LVITEMW*>(lParam));
    case LVM_SETITEMTEXTW:
        return lv->SetItemText(index, reinterpret_cast<const LVITEMW*>(lParam));
    case LVM_GETITEMTEXTW:
        return lv->GetItemText(index, reinterpret_cast<LVITEMW*>(lParam));
    case LVM_SETITEMSTATE:
        return lv->SetState(index, reinterpret_cast<const LVITEMW*>(lParam));
    case LVM_GETITEMSTATE:
        return lv->ItemState(index, static_cast<UINT>(lParam));
    case LVM_DELETEITEM:
        return lv->Delete(index);
    case LVM_DELETEALLITEMS:
        return lv->DeleteAll();
    case LVM_GETITEMCOUNT:
        return lv->Count();
    case LVM_SETITEMCOUNT:
        // Rows are kept in blocks: nothing to prepare.
        return TRUE;
    case LVM_GETNEXTITEM:
        return lv->NextItem(index, LOWORD(lParam));
    case LVM_GETSELECTEDCOUNT:
        return lv->SelectedCount();
    case LVM_GETSELECTIONMARK:
        return lv->selectionMark;
    case LVM_SETSELECTIONMARK:
        // Returns the previous mark.
        return std::exchange(lv->selectionMark, static_cast<int>(lParam));
    case LVM_FINDITEMW:
        return lv->Find(index, reinterpret_cast<const LVFINDINFOW*>(lParam));
    case LVM_SORTITEMS:
        // wParam is the value handed through to the compare function; the last argument selects
        // the LVM_SORTITEMSEX form.
        return lv->Sort(static_cast<LPARAM>(wParam), reinterpret_cast<PFNLVCOMPARE>(lParam), false);
    case LVM_SORTITEMSEX:
        return lv->Sort(static_cast<LPARAM>(wParam), reinterpret_cast<PFNLVCOMPARE>(lParam), true);
    case LVM_ENSUREVISIBLE:
        return lv->EnsureVisible(index);
    case LVM_GETTOPINDEX:
        return lv->topIndex;
    case LVM_GETCOUNTPERPAGE:
        return lv->PerPage();
    case LVM_GETITEMRECT:
        return lv->ItemRect(index, reinterpret_cast<RECT*>(lParam));
    case LVM_GETSUBITEMRECT:
        return lv->SubItemRect(index, reinterpret_cast<RECT*>(lParam));
    case LVM_HITTEST:
        return lv->HitTest(reinterpret_cast<LVHITTESTINFO*>(lParam), false);
    case LVM_SUBITEMHITTEST:
        return lv->HitTest(reinterpret_cast<LVHITTESTINFO*>(lParam), true);
    case LVM_SETEXTENDEDLISTVIEWSTYLE:
        return lv->SetExStyle(static_cast<DWORD>(wParam), static_cast<DWORD>(lParam));
    case LVM_GETEXTENDEDLISTVIEWSTYLE:
        return lv->exStyle;
    case LVM_SETIMAGELIST:
        // wParam chooses which list is set, and the result is whatever SetImageList returns.
        return reinterpret_cast<LRESULT>(lv->SetImageList(index, reinterpret_cast<HIMAGELIST>(lParam)));
    case LVM_GETIMAGELIST:
        return reinterpret_cast<LRESULT>(lv->ImageList(wParam));
    case LVM_GETHEADER:
        return reinterpret_cast<LRESULT>(lv->header);
    case LVM_INSERTCOLUMNW:
        return lv->InsertColumn(index, reinterpret_cast<const LVCOLUMNW*>(lParam));
    case LVM_SETCOLUMNW:
        return lv->SetColumn(index, reinterpret_cast<const LVCOLUMNW*>(lParam));
    case LVM_GETCOLUMNW:
        return lv->GetColumn(index, reinterpret_cast<LVCOLUMNW*>(lParam));
    case LVM_DELETECOLUMN:
        return lv->DeleteColumn(index);
    case LVM_GETCOLUMNWIDTH:
        return lv->ColumnWidth(index);
    case LVM_SETCOLUMNWIDTH:
        // The width is read as a signed 16-bit value so that negative widths survive:
        // MAKELPARAM(-2, 0) carries 0xFFFE, which reads back as -2.
        return lv->SetColumnWidth(index, static_cast<SHORT>(LOWORD(lParam)));
    case LVM_GETCALLBACKMASK:
        return lv->callbackMask;
    case LVM_SETCALLBACKMASK:
        lv->callbackMask = static_cast<UINT>(wParam);
        return TRUE;
    case LVM_GETBKCOLOR:
        return lv->bk;
    case LVM_SETBKCOLOR:
        lv->bk = static_cast<COLORREF>(lParam);
        return TRUE;
    case LVM_GETTEXTCOLOR:
        return lv->textColor;
    case LVM_SETTEXTCOLOR:
        lv->textColor = static_cast<COLORREF>(lParam);
        return TRUE;
    case LVM_GETTEXTBKCOLOR:
        return lv->textBk;
    case LVM_SETTEXTBKCOLOR:
        lv->textBk = static_cast<COLORREF>(lParam);
        return TRUE;
    case LVM_REDRAWITEMS:
    case LVM_UPDATE:
    case LVM_ARRANGE:
        // Each of these messages repaints the whole client area, background included.
        InvalidateRect(hwnd, nullptr, TRUE);
        return TRUE;
    case LVM_SCROLL:
        lv->ScrollBy(static_cast<int>(lParam));
        return TRUE;
    case LVM_GETEDITCONTROL:
        // There is no in-place editing control, so none is returned.
        return 0;
    case LVM_GETSTRINGWIDTHW:
        // Reports TextWidth's figure less the padding on each side; a null string measures 0.
        return lParam ? TextWidth(reinterpret_cast<LPCWSTR>(lParam)) - 2 * kTextPadding : 0;
    default:
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}

void RegisterListView() {
    // CS_DBLCLKS lets the window receive WM_LBUTTONDBLCLK.
    RegisterControlClass(WC_LISTVIEWW, ListViewProc, CS_DBLCLKS);
}

} // namespace platform::ui::controls
