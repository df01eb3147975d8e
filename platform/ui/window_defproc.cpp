// The default window procedure, and calling a window procedure.

#include "platform/ui/window.h"

#include "platform/base/strings.h"
#include "platform/gdi/wingdi.h"
#include "platform/ui/display.h"
#include "platform/ui/menu_popup.h"
#include "platform/ui/paint.h"
#include "platform/ui/scrollbar.h"
#include "platform/ui/scrollbar_internal.h"
#include "platform/ui/window_internal.h"

using namespace platform;
using namespace platform::ui;

namespace platform::ui {
namespace {

// Maps the window's style to the WM_SIZE type code. Minimize is tested before maximize, so a
// window with both bits set reports SIZE_MINIMIZED.
WPARAM SizeType(const Window& w) {
    if (w.style & WS_MINIMIZE)
        return SIZE_MINIMIZED;
    if (w.style & WS_MAXIMIZE)
        return SIZE_MAXIMIZED;
    return SIZE_RESTORED;
}

} // namespace
} // namespace platform::ui

// A null procedure yields 0 and nothing is called; otherwise the four arguments pass through
// unchanged and the procedure's result is returned.
LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (!proc)
        return 0;
    return proc(hwnd, msg, wParam, lParam);
}

// Any handle that is not a live window gets 0 for every message, and every message not listed
// below also gets 0.
LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    WindowPtr w = FindLiveWindow(hwnd);
    if (!w)
        return 0;
    State& s = GetState();
    switch (msg) {
    case WM_NCCREATE: {
        auto* cs = reinterpret_cast<CREATESTRUCTW*>(lParam);
        std::lock_guard lock(s.mutex);
        // The name is copied only when it is a real string pointer and not an integer resource id.
        // TRUE lets creation go on.
        if (cs && cs->lpszName && !IS_INTRESOURCE(cs->lpszName))
            w->text = cs->lpszName;
        return TRUE;
    }
    case WM_NCCALCSIZE: {
        DWORD style, exStyle;
        bool menu;
        {
            std::lock_guard lock(s.mutex);
            style = w->style;
            exStyle = w->exStyle;
            // A top-level window with a nonzero id is treated as having a menu bar, which adds
            // kMenu to its top inset.
            menu = !(style & WS_CHILD) && w->id != 0;
        }
        // With nonzero wParam, lParam is an NCCALCSIZE_PARAMS and only rgrc[0] is changed;
        // otherwise it is a bare RECT. Either way the proposed window rectangle goes in and the
        // client rectangle comes out.
        RECT* r = wParam ? &reinterpret_cast<NCCALCSIZE_PARAMS*>(lParam)->rgrc[0] : reinterpret_cast<RECT*>(lParam);
        if (!r)
            return 0;
        const RECT in = NonClientInsets(style, exStyle, menu);
        r->left += in.left;
        r->top += in.top;
        r->right -= in.right;
        r->bottom -= in.bottom;
        // Insets larger than the rectangle would turn it inside out. For example, a rectangle 10
        // wide with insets of 8 on each side clamps to zero width at the new left edge.
        if (r->right < r->left)
            r->right = r->left;
        if (r->bottom < r->top)
            r->bottom = r->top;
        return 0;
    }
    case WM_SETTEXT: {
        {
            std::lock_guard lock(s.mutex);
            // A null lParam empties the text. Publish runs after the lock is released.
            w->text = lParam ? std::u16string(reinterpret_cast<LPCWSTR>(lParam)) : std::u16string();
        }
        Publish(w);
        return TRUE;
    }
    case WM_GETTEXT: {
        // A zero-length or null buffer copies nothing and reports 0.
        if (wParam == 0 || !lParam)
            return 0;
        std::lock_guard lock(s.mutex);
        return static_cast<LRESULT>(CopyTruncated(reinterpret_cast<LPWSTR>(lParam), wParam, w->text));
    }
    case WM_GETTEXTLENGTH: {
        std::lock_guard lock(s.mutex);
        return static_cast<LRESULT>(w->text.size());
    }
    case WM_CLOSE:
        DestroyWindow(hwnd);
        return 0;
    case WM_SYSCOMMAND:
        // The low four bits of a system command are masked off before the command is compared.
        switch (wParam & 0xFFF0) {
        case SC_CLOSE:
            // Closing goes through WM_CLOSE, so a window procedure that handles WM_CLOSE itself
            // can keep the window.
            Send(hwnd, WM_CLOSE, 0, 0);
            return 0;
        case SC_MINIMIZE:
            ShowWindow(hwnd, SW_MINIMIZE);
            return 0;
        case SC_MAXIMIZE:
            ShowWindow(hwnd, SW_MAXIMIZE);
            return 0;
        case SC_RESTORE:
            ShowWindow(hwnd, SW_RESTORE);
            return 0;
        case SC_KEYMENU:
            // Alt+Space: the window's system menu, at the top left of its client area.
            if (lParam == u' ') {
                POINT at{0, 0};
                ClientToScreen(hwnd, &at);
                OpenSystemMenu(hwnd, at);
            }
            return 0;
        default:
            return 0;
        }
    case WM_SYSCHAR:
        // Alt+Space in a child is sent to its root window, so the menu that opens is the top-level
        // window's.
        if (wParam == u' ')
            Send(GetAncestor(hwnd, GA_ROOT), WM_SYSCOMMAND, SC_KEYMENU, u' ');
        return 0;
    case WM_QUERYENDSESSION:
        return TRUE;
    // Turns a completed position change into WM_MOVE and WM_SIZE. The values are copied under the
    // lock and sent without it, because the handlers may call back into the window code.
    case WM_WINDOWPOSCHANGED: {
        const auto* wp = reinterpret_cast<const WINDOWPOS*>(lParam);
        if (!wp)
            return 0;
        RECT client;
        POINT origin;
        WPARAM type;
        {
            std::lock_guard lock(s.mutex);
            client = w->client;
            // This is the client origin in parent coordinates. For example, rect.left 100 and
            // client.left 4 give x 104.
            origin = POINT{w->rect.left + w->client.left, w->rect.top + w->client.top};
            type = SizeType(*w);
        }
        if (!(wp->flags & SWP_NOMOVE))
            Send(hwnd, WM_MOVE, 0, MAKELPARAM(origin.x, origin.y));
        // A frame change reports the size even when the outer size is the same, since the client
        // area may have changed.
        if (!(wp->flags & SWP_NOSIZE) || (wp->flags & SWP_FRAMECHANGED))
            Send(hwnd, WM_SIZE, type, MAKELPARAM(client.right - client.left, client.bottom - client.top));
        return 0;
    }
    case WM_SETCURSOR: {
        // A child's parent may choose first.
        HWND parent = nullptr;
        HCURSOR classCursor = nullptr;
        {
            std::lock_guard lock(s.mutex);
            if (w->style & WS_CHILD)
                parent = w->parent;
            classCursor = w->cls->wc.hCursor;
        }
        // If the parent answers TRUE, the cursor is settled and this window does not choose.
        if (parent && Send(parent, WM_SETCURSOR, wParam, lParam))
            return TRUE;
        // The hit-test code is cast to SHORT so that negative codes compare correctly.
        const auto hit = static_cast<SHORT>(LOWORD(lParam));
        LPCWSTR shape = IDC_ARROW;
        switch (hit) {
        case HTCLIENT:
            // Without a class cursor the cursor is left untouched and FALSE is returned.
            if (!classCursor)
                return FALSE;
            SetCursor(classCursor);
            return TRUE;
        case HTLEFT:
        case HTRIGHT:
            shape = IDC_SIZEWE;
            break;
        case HTTOP:
        case HTBOTTOM:
            shape = IDC_SIZENS;
            break;
        case HTTOPLEFT:
        case HTBOTTOMRIGHT:
            shape = IDC_SIZENWSE;
            break;
        case HTTOPRIGHT:
        case HTBOTTOMLEFT:
            shape = IDC_SIZENESW;
            break;
        default:
            break;
        }
        // The sizing edges are settled here; elsewhere the arrow shows and the answer stays open.
        SetCursor(LoadCursorW(nullptr, shape));
        return shape == IDC_ARROW ? FALSE : TRUE;
    }
    case WM_NCHITTEST:
        // Both halves are sign-extended through SHORT so that negative screen coordinates survive.
        return HitTestAt(hwnd, POINT{static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam))});
    case WM_PAINT: {
        // As on Windows: a window that does not paint itself is painted empty, its frame drawn and its background
        // erased, and validated.
        PAINTSTRUCT ps{};
        // Both flags are cleared whether or not BeginPaint succeeded, so the window is not asked
        // to paint again.
        if (BeginPaint(hwnd, &ps))
            EndPaint(hwnd, &ps);
        std::lock_guard lock(s.mutex);
        w->needsPaint = false;
        w->needsErase = false;
        return 0;
    }
    case WM_ERASEBKGND: {
        std::lock_guard lock(s.mutex);
        w->needsErase = false;
        // needsErase is cleared either way, but the answer is 1 only when the class has a
        // background brush.
        return w->cls->wc.hbrBackground ? 1 : 0;
    }
    case WM_ICONERASEBKGND:
        return 0;
    case WM_ACTIVATE:
        // Focus follows activation only when the window is activated and the high word (the
        // minimized flag) is zero.
        if (LOWORD(wParam) != WA_INACTIVE && !HIWORD(wParam))
            SetFocus(hwnd);
        return 0;
    case WM_NCACTIVATE:
        return TRUE;
    case WM_MOUSEACTIVATE:
        return 1; // MA_ACTIVATE
    case WM_SETREDRAW: {
        std::lock_guard lock(s.mutex);
        w->redraw = wParam != 0;
        return 0;
    }
    case WM_SETICON: {
        HICON old;
        {
            std::lock_guard lock(s.mutex);
            // A nonzero wParam selects the big icon. The previous handle of that slot is returned.
            HICON& slot = wParam ? w->iconBig : w->iconSmall;
            old = slot;
            slot = reinterpret_cast<HICON>(lParam);
        }
        NoteWindowChange(hwnd);
        return reinterpret_cast<LRESULT>(old);
    }
    case WM_GETICON: {
        std::lock_guard lock(s.mutex);
        return reinterpret_cast<LRESULT>(wParam ? w->iconBig : w->iconSmall);
    }
    case WM_QUERYDRAGICON: {
        std::lock_guard lock(s.mutex);
        return reinterpret_cast<LRESULT>(w->cls->wc.hIcon);
    }
    case WM_NCLBUTTONDOWN:
    case WM_NCLBUTTONDBLCLK:
        // A press on a standard scroll bar works it until the button comes up.
        if (wParam == HTVSCROLL || wParam == HTHSCROLL)
            TrackScrollBar(hwnd, wParam == HTVSCROLL ? SB_VERT : SB_HORZ,
                           POINT{static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam))});
        return 0;
    case WM_CANCELMODE:
        // Capture is released only when this window holds it.
        if (GetCapture() == hwnd)
            ReleaseCapture();
        return 0;
    case WM_CONTEXTMENU:
    case WM_MOUSEWHEEL:
    case WM_HELP:
    case WM_APPCOMMAND: {
        HWND up;
        {
            std::lock_guard lock(s.mutex);
            // A child forwards these messages to its parent. A top-level window forwards only
            // WM_HELP, to its owner, and returns 0 for the rest.
            up = (w->style & WS_CHILD) ? w->parent : (msg == WM_HELP ? w->owner : nullptr);
        }
        if (up)
            return Send(up, msg, msg == WM_CONTEXTMENU ? wParam : wParam, lParam);
        return 0;
    }
    case WM_GETMINMAXINFO:
    case WM_SHOWWINDOW:
    case WM_WINDOWPOSCHANGING:
    case WM_ENDSESSION:
    default:
        return 0;
    }
}
