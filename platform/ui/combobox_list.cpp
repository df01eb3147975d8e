// The list a drop-down combo box shows while it is dropped: a pop-up list box ("ComboLBox") that holds the mouse,
// follows it with its highlight, scrolls with its bar and the wheel, and tells its combo box what the user chose or
// that the list closes without a choice. The keys stay with the combo box, which moves the list's highlight.
#include "platform/ui/combobox_internal.h"

#include "platform/ui/controls_internal.h"
#include "platform/ui/scrollbar.h"
#include "platform/ui/scrollbar_internal.h"

#include <mutex>

namespace platform::ui::stdctl {

namespace {

HWND ComboOf(HWND list) {
    return reinterpret_cast<HWND>(GetWindowLongPtrW(list, GWLP_USERDATA));
}

POINT ClientPoint(LPARAM lParam) {
    return POINT{static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam))};
}

// The row under a point of the list's client area; -1 outside the rows.
int RowAt(HWND list, POINT client) {
    RECT rc{};
    GetClientRect(list, &rc);
    if (!PtInRect(&rc, client))
        return -1;
    const LRESULT found = SendMessageW(list, LB_ITEMFROMPOINT, 0, MAKELPARAM(client.x, client.y));
    return HIWORD(found) ? -1 : static_cast<int>(LOWORD(found));
}

LRESULT CALLBACK ComboListProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_MOUSEMOVE: {
        // The highlight follows the mouse over the rows.
        const int row = RowAt(hwnd, ClientPoint(lParam));
        if (row >= 0 && row != SendMessageW(hwnd, LB_GETCURSEL, 0, 0))
            SendMessageW(hwnd, LB_SETCURSEL, static_cast<WPARAM>(row), 0);
        return 0;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN: {
        const POINT client = ClientPoint(lParam);
        RECT rc{};
        GetClientRect(hwnd, &rc);
        if (PtInRect(&rc, client))
            return 0; // the choice is made where the button comes up
        POINT screen = client;
        ClientToScreen(hwnd, &screen);
        if (msg != WM_RBUTTONDOWN && msg != WM_MBUTTONDOWN && StandardBarHit(hwnd, screen) == HTVSCROLL) {
            TrackScrollBar(hwnd, SB_VERT, screen);
            if (IsWindowVisible(hwnd))
                SetCapture(hwnd); // the list keeps the mouse once its bar lets it go
            return 0;
        }
        // A press anywhere else, on the combo box too, closes the list without a choice.
        SendMessageW(ComboOf(hwnd), kComboListEnd, FALSE, 0);
        return 0;
    }
    case WM_LBUTTONUP: {
        // Let go on a row: that row is chosen, also after a press on the combo box that dragged into the list.
        const int row = RowAt(hwnd, ClientPoint(lParam));
        if (row >= 0)
            SendMessageW(ComboOf(hwnd), kComboListEnd, TRUE, row);
        return 0;
    }
    case WM_RBUTTONUP:
    case WM_MBUTTONUP:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDBLCLK:
        return 0;
    case WM_CANCELMODE:
        SendMessageW(ComboOf(hwnd), kComboListEnd, FALSE, 0);
        return 0;
    default:
        return ListBoxProc(hwnd, msg, wParam, lParam);
    }
}

} // namespace

HWND CreateComboList(HWND combo) {
    static std::once_flag once;
    std::call_once(once, [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.style = CS_DBLCLKS | CS_SAVEBITS;
        wc.lpfnWndProc = ComboListProc;
        wc.cbWndExtra = kExtraBytes;
        wc.lpszClassName = kComboListClass;
        RegisterSystemClass(wc);
    });
    HWND root = GetAncestor(combo, GA_ROOT);
    HWND list = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, kComboListClass, u"",
                                WS_POPUP | WS_BORDER | WS_VSCROLL | LBS_NOINTEGRALHEIGHT, 0, 0, 1, 1, root, nullptr,
                                nullptr, nullptr);
    if (!list)
        return nullptr;
    SetWindowLongPtrW(list, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(combo));
    SendMessageW(list, WM_SETFONT, SendMessageW(combo, WM_GETFONT, 0, 0), FALSE);
    return list;
}

} // namespace platform::ui::stdctl
