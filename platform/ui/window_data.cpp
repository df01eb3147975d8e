// What a window holds: its longs and extra bytes, its text and its layered attributes.

#include "platform/ui/window.h"

#include "platform/base/errors.h"
#include "platform/base/strings.h"
#include "platform/ui/broker.h"
#include "platform/ui/display.h"
#include "platform/ui/window_internal.h"

#include <cstring>

using namespace platform;
using namespace platform::ui;

// Only LWA_COLORKEY and LWA_ALPHA are accepted, and only on a window whose extended style includes
// WS_EX_LAYERED. The stored state's first field records that attributes were set, which
// GetLayeredWindowAttributes requires.
BOOL SetLayeredWindowAttributes(HWND hwnd, COLORREF key, BYTE alpha, DWORD flags) {
    WindowPtr w = ValidWindow(hwnd);
    if (!w)
        return FALSE;
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    if ((flags & ~(LWA_COLORKEY | LWA_ALPHA)) || !(w->exStyle & WS_EX_LAYERED)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    w->layered = LayeredState{true, key, alpha, flags};
    NoteWindowChange(hwnd);
    return TRUE;
}

BOOL GetLayeredWindowAttributes(HWND hwnd, COLORREF* key, BYTE* alpha, DWORD* flags) {
    WindowPtr w = ValidWindow(hwnd);
    if (!w)
        return FALSE;
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    // This fails until SetLayeredWindowAttributes has succeeded, and again once WS_EX_LAYERED is
    // cleared, since SetWindowLongPtrW then resets the state. Each out pointer may be null.
    if (!(w->exStyle & WS_EX_LAYERED) || !w->layered.set) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (key)
        *key = w->layered.key;
    if (alpha)
        *alpha = w->layered.alpha;
    if (flags)
        *flags = w->layered.flags;
    return TRUE;
}

// A window of another process answers only for style and extended style, taken from the broker's
// entry. Any other index there fails with ERROR_ACCESS_DENIED.
LONG_PTR GetWindowLongPtrW(HWND hwnd, int index) {
    if (IsRemoteWindow(hwnd)) {
        broker::WindowEntry e;
        if (!broker::FindRemoteWindow(hwnd, e)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        if (index == GWL_STYLE)
            return static_cast<LONG_PTR>(static_cast<LONG>(e.style));
        if (index == GWL_EXSTYLE)
            return static_cast<LONG_PTR>(static_cast<LONG>(e.exStyle));
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    WindowPtr w = ValidWindow(hwnd);
    if (!w)
        return 0;
    std::lock_guard lock(GetState().mutex);
    // Negative indexes name fields. Other indexes are byte offsets into the extra bytes, whose
    // size comes from the class's cbWndExtra.
    switch (index) {
    case GWLP_WNDPROC:
        return reinterpret_cast<LONG_PTR>(w->proc);
    case GWLP_HINSTANCE:
        return reinterpret_cast<LONG_PTR>(w->instance);
    case GWLP_HWNDPARENT:
        return reinterpret_cast<LONG_PTR>(w->parent ? w->parent : w->owner);
    case GWL_STYLE:
        return static_cast<LONG_PTR>(static_cast<LONG>(w->style));
    case GWL_EXSTYLE:
        return static_cast<LONG_PTR>(static_cast<LONG>(w->exStyle));
    case GWLP_USERDATA:
        return w->userData;
    case GWLP_ID:
        return static_cast<LONG_PTR>(w->id);
    default:
        break;
    }
    // A value that does not fit as a LONG_PTR but does fit as a LONG is read as a LONG. With
    // cbWndExtra 12 and an eight-byte LONG_PTR, index 8 gives 16 > 12 but 12 <= 12, so four bytes
    // are returned, sign-extended. memcpy allows unaligned offsets.
    if (index < 0 || static_cast<size_t>(index) + sizeof(LONG_PTR) > w->extra.size()) {
        if (index >= 0 && static_cast<size_t>(index) + sizeof(LONG) <= w->extra.size()) {
            LONG v;
            std::memcpy(&v, w->extra.data() + index, sizeof v);
            return v;
        }
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
    LONG_PTR v;
    std::memcpy(&v, w->extra.data() + index, sizeof v);
    return v;
}

LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR newValue) {
    if (IsRemoteWindow(hwnd)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    WindowPtr w = ValidWindow(hwnd);
    if (!w)
        return 0;
    State& s = GetState();
    // Style changes go through WM_STYLECHANGING, whose handler may edit ss.styleNew. The edited
    // value is the one stored and reported in WM_STYLECHANGED, and the lock is not held during
    // either send.
    if (index == GWL_STYLE || index == GWL_EXSTYLE) {
        STYLESTRUCT ss{};
        {
            std::lock_guard lock(s.mutex);
            ss.styleOld = index == GWL_STYLE ? w->style : w->exStyle;
        }
        ss.styleNew = static_cast<DWORD>(newValue);
        Send(hwnd, WM_STYLECHANGING, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&ss));
        {
            std::lock_guard lock(s.mutex);
            if (index == GWL_STYLE)
                w->style = ss.styleNew;
            else
                w->exStyle = ss.styleNew;
            // A window that stops being layered forgets how it was layered.
            if (!(w->exStyle & WS_EX_LAYERED))
                w->layered = LayeredState{};
        }
        Send(hwnd, WM_STYLECHANGED, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&ss));
        Publish(w);
        // Setting ERROR_SUCCESS lets a caller tell an old value of zero from a failure. The old
        // style is returned truncated to 32 bits.
        SetLastError(ERROR_SUCCESS);
        return static_cast<LONG_PTR>(static_cast<LONG>(ss.styleOld));
    }
    std::lock_guard lock(s.mutex);
    LONG_PTR old = 0;
    switch (index) {
    case GWLP_WNDPROC:
        // A null procedure is refused, and the old one is kept.
        if (!newValue) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        old = reinterpret_cast<LONG_PTR>(w->proc);
        w->proc = reinterpret_cast<WNDPROC>(newValue);
        return old;
    case GWLP_HINSTANCE:
        old = reinterpret_cast<LONG_PTR>(w->instance);
        w->instance = reinterpret_cast<HINSTANCE>(newValue);
        return old;
    // Only a window without a parent has an owner to change. The new owner is lifted to its root,
    // as in CreateWindowExW.
    case GWLP_HWNDPARENT:
        if (w->parent) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        old = reinterpret_cast<LONG_PTR>(w->owner);
        w->owner = newValue ? RootLocked(reinterpret_cast<HWND>(newValue)) : nullptr;
        return old;
    case GWLP_USERDATA:
        old = w->userData;
        w->userData = newValue;
        SetLastError(ERROR_SUCCESS);
        return old;
    case GWLP_ID:
        old = static_cast<LONG_PTR>(w->id);
        w->id = static_cast<UINT_PTR>(newValue);
        SetLastError(ERROR_SUCCESS);
        return old;
    default:
        break;
    }
    // A write needs room for at least a LONG. When a full LONG_PTR does not fit, only the low 32
    // bits of newValue are written and the old LONG is returned, mirroring the read in
    // GetWindowLongPtrW.
    if (index < 0 || static_cast<size_t>(index) + sizeof(LONG) > w->extra.size()) {
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
    SetLastError(ERROR_SUCCESS);
    if (static_cast<size_t>(index) + sizeof(LONG_PTR) > w->extra.size()) {
        LONG o;
        std::memcpy(&o, w->extra.data() + index, sizeof o);
        const LONG n = static_cast<LONG>(newValue);
        std::memcpy(w->extra.data() + index, &n, sizeof n);
        return o;
    }
    std::memcpy(&old, w->extra.data() + index, sizeof old);
    std::memcpy(w->extra.data() + index, &newValue, sizeof newValue);
    return old;
}

// Both 32-bit forms go through the pointer-sized functions and truncate the result to LONG.
LONG GetWindowLongW(HWND hwnd, int index) {
    return static_cast<LONG>(GetWindowLongPtrW(hwnd, index));
}

LONG SetWindowLongW(HWND hwnd, int index, LONG newValue) {
    return static_cast<LONG>(SetWindowLongPtrW(hwnd, index, newValue));
}

BOOL SetWindowTextW(HWND hwnd, LPCWSTR text) {
    if (IsRemoteWindow(hwnd)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (!ValidWindow(hwnd))
        return FALSE;
    // The text is stored only by what the window procedure does with WM_SETTEXT, and the result is
    // that message's return value.
    return Send(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) ? TRUE : FALSE;
}

int GetWindowTextW(HWND hwnd, LPWSTR text, int maxCount) {
    if (!text || maxCount <= 0)
        return 0;
    if (IsRemoteWindow(hwnd)) {
        broker::WindowEntry e;
        if (!broker::FindRemoteWindow(hwnd, e)) {
            text[0] = 0;
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        // A remote title is copied from the broker entry, truncated to fit maxCount.
        return static_cast<int>(CopyTruncated(text, static_cast<size_t>(maxCount), e.title));
    }
    if (!ValidWindow(hwnd)) {
        text[0] = 0;
        return 0;
    }
    // The buffer starts as an empty string, so the caller sees one even if the procedure writes
    // nothing. The count returned is whatever WM_GETTEXT returns.
    text[0] = 0;
    return static_cast<int>(Send(hwnd, WM_GETTEXT, static_cast<WPARAM>(maxCount), reinterpret_cast<LPARAM>(text)));
}

int GetWindowTextLengthW(HWND hwnd) {
    if (IsRemoteWindow(hwnd)) {
        broker::WindowEntry e;
        if (!broker::FindRemoteWindow(hwnd, e)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        // A remote length is the length of the stored title in code units.
        return static_cast<int>(e.title.size());
    }
    if (!ValidWindow(hwnd))
        return 0;
    return static_cast<int>(Send(hwnd, WM_GETTEXTLENGTH, 0, 0));
}
