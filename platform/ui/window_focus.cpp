// Activation, the foreground window, keyboard focus, mouse capture and flashing.

#include "platform/ui/window.h"

#include "platform/base/errors.h"
#include "platform/base/thread.h"
#include "platform/ui/broker.h"
#include "platform/ui/broker_internal.h"
#include "platform/ui/display.h"
#include "platform/ui/window_internal.h"

using namespace platform;
using namespace platform::ui;

namespace platform::ui {

// Activation on the window's own thread. Sends the deactivation to the previous active window of that thread.
void Activate(HWND hwnd, bool bringToTop) {
    // A window with no queue for its thread cannot be activated.
    WindowPtr w = FindLiveWindow(hwnd);
    if (!w)
        return;
    State& s = GetState();
    HWND previous = nullptr;
    QueuePtr q = FindQueue(w->threadId);
    if (!q)
        return;
    {
        std::lock_guard lock(s.mutex);
        previous = q->active;
        // When the window is already active, at most the z-order changes and no messages are sent.
        if (previous == hwnd) {
            if (bringToTop && !w->messageOnly)
                ReorderLocked(s, *w, HWND_TOP);
            return;
        }
    }
    // A nonzero answer from a CBT hook vetoes the activation before any message is sent.
    if (CallHooks(WH_CBT, HCBT_ACTIVATE, reinterpret_cast<WPARAM>(hwnd), 0) != 0)
        return;
    if (previous && FindLiveWindow(previous)) {
        // The old window is deactivated first. WM_ACTIVATE names the new window in lParam and
        // carries the old window's minimized state in the high word.
        Send(previous, WM_NCACTIVATE, FALSE, 0);
        Send(previous, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, IsIconic(previous) ? 1 : 0),
             reinterpret_cast<LPARAM>(hwnd));
    }
    bool iconic = false;
    {
        std::lock_guard lock(s.mutex);
        // The sends above may have destroyed this window, so its phase is checked again under the
        // lock before it becomes the queue's active window.
        if (w->phase != Window::Phase::Alive && w->phase != Window::Phase::Creating)
            return;
        q->active = hwnd;
        iconic = (w->style & WS_MINIMIZE) != 0;
        if (bringToTop && !w->messageOnly)
            ReorderLocked(s, *w, HWND_TOP);
        // The owner remembers its most recently active popup.
        HWND owner = w->owner;
        // Every owner up the chain records this window as its last active popup, not only the
        // direct owner.
        while (owner) {
            auto o = FindWindowLocked(owner);
            if (!o)
                break;
            o->lastActivePopup = hwnd;
            owner = o->owner;
        }
    }
    // While this process holds the session's foreground (or nobody does), its newly active window is the
    // foreground window, as for the foreground thread on Windows.
    if (!w->messageOnly) {
        const HWND foreground = broker::SessionForeground();
        if (!foreground || !IsWindow(foreground) || !IsRemoteWindow(foreground))
            broker::SetSessionForeground(hwnd);
    }
    // The activation messages go out after the lock is released. lParam names the previously
    // active window, or null.
    Send(hwnd, WM_NCACTIVATE, TRUE, 0);
    Send(hwnd, WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, iconic ? 1 : 0), reinterpret_cast<LPARAM>(previous));
    Publish(w);
}

// After the active window went away or was hidden, the thread activates its owner or its next visible window.
void ActivateAnother(const WindowPtr& gone) {
    // Acts only while `gone` is still its queue's active window; otherwise another activation has
    // already replaced it.
    State& s = GetState();
    QueuePtr q = FindQueue(gone->threadId);
    if (!q)
        return;
    HWND next = nullptr;
    {
        std::lock_guard lock(s.mutex);
        if (q->active != gone->hwnd)
            return;
        q->active = nullptr;
        // The walk goes from the focus window up through its parents. If it reaches `gone`, the
        // focus was inside the departing window and is cleared.
        if (q->focus) {
            HWND f = q->focus;
            while (f && f != gone->hwnd) {
                auto fw = FindWindowLocked(f);
                f = fw ? fw->parent : nullptr;
            }
            if (f == gone->hwnd)
                q->focus = nullptr;
        }
        auto usable = [&](HWND h) {
            auto c = FindWindowLocked(h);
            return c && c->hwnd != gone->hwnd && c->phase == Window::Phase::Alive && c->threadId == gone->threadId &&
                   (c->style & WS_VISIBLE) && !(c->style & WS_DISABLED) && !(c->style & WS_MINIMIZE);
        };
        // The owner is preferred. Otherwise the first usable window in topLevel order is taken,
        // and it must be on the same thread, alive, visible, enabled and not minimized.
        if (gone->owner && usable(gone->owner))
            next = gone->owner;
        for (size_t i = 0; !next && i < s.topLevel.size(); ++i)
            if (usable(s.topLevel[i]))
                next = s.topLevel[i];
    }
    // The deactivation messages go only to a window that is still live, since `gone` may be in the
    // middle of destruction.
    if (FindLiveWindow(gone->hwnd)) {
        Send(gone->hwnd, WM_NCACTIVATE, FALSE, 0);
        Send(gone->hwnd, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 0), reinterpret_cast<LPARAM>(next));
    }
    if (next)
        Activate(next, false);
    // The broker is told in every case, with a null `next` when nothing could be activated.
    broker::ForegroundGone(gone->hwnd, next);
}

} // namespace platform::ui

// The flash argument is ignored.
BOOL FlashWindow(HWND hwnd, BOOL) {
    if (!IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // Nothing to flash on a headless screen; the answer is whether the window is active.
    return GetActiveWindow() == hwnd ? TRUE : FALSE;
}

BOOL FlashWindowEx(PFLASHWINFO info) {
    // A cbSize other than sizeof(FLASHWINFO) is rejected as an invalid parameter.
    if (!info || info->cbSize != sizeof(FLASHWINFO)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return FlashWindow(info->hwnd, TRUE);
}

// Works on the calling thread's queue. A null hwnd removes the focus and still sends WM_KILLFOCUS
// to the old window.
HWND SetFocus(HWND hwnd) {
    QueuePtr q = CurrentQueue();
    State& s = GetState();
    HWND old;
    {
        std::lock_guard lock(s.mutex);
        old = q->focus;
    }
    if (hwnd) {
        WindowPtr w = ValidWindow(hwnd);
        if (!w)
            return nullptr;
        // Focus cannot be set on a window of another thread.
        if (w->threadId != q->threadId) {
            SetLastError(ERROR_ACCESS_DENIED);
            return nullptr;
        }
        if (old == hwnd)
            return old;
        if (CallHooks(WH_CBT, HCBT_SETFOCUS, reinterpret_cast<WPARAM>(hwnd), reinterpret_cast<LPARAM>(old)) != 0)
            return nullptr;
        HWND root;
        {
            std::lock_guard lock(s.mutex);
            root = RootLocked(hwnd);
        }
        // Activating the root sends messages whose handlers may move the focus. For that reason
        // focus is read again afterwards, and if it already landed on hwnd no second round of
        // focus messages is sent.
        if (root && GetActiveWindow() != root && !w->messageOnly)
            Activate(root);
        {
            std::lock_guard lock(s.mutex);
            old = q->focus;
            if (old == hwnd)
                return old;
        }
    }
    if (old && FindLiveWindow(old))
        Send(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
    {
        std::lock_guard lock(s.mutex);
        // If a WM_KILLFOCUS handler destroyed hwnd, the focus becomes null and no WM_SETFOCUS
        // follows.
        q->focus = hwnd && FindWindowLocked(hwnd) ? hwnd : nullptr;
    }
    if (hwnd && FindLiveWindow(hwnd))
        Send(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
    return old;
}

HWND GetFocus() {
    QueuePtr q = CurrentQueue();
    std::lock_guard lock(GetState().mutex);
    // A stale handle left in the queue reads as null.
    return q->focus && FindWindowLocked(q->focus) ? q->focus : nullptr;
}

HWND SetActiveWindow(HWND hwnd) {
    QueuePtr q = CurrentQueue();
    HWND old = GetActiveWindow();
    // A null handle deactivates the current window and hands activation to its owner or the next
    // usable window. The previous window is still returned.
    if (!hwnd) {
        if (old)
            ActivateAnother(FindLiveWindow(old));
        return old;
    }
    WindowPtr w = ValidWindow(hwnd);
    if (!w)
        return nullptr;
    if (w->threadId != q->threadId) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    HWND root;
    {
        std::lock_guard lock(GetState().mutex);
        root = RootLocked(hwnd);
    }
    // Activation always goes to the root, so naming a child activates its top-level window.
    Activate(root);
    return old;
}

HWND GetActiveWindow() {
    QueuePtr q = CurrentQueue();
    std::lock_guard lock(GetState().mutex);
    return q->active && FindWindowLocked(q->active) ? q->active : nullptr;
}

namespace platform::ui {

BOOL SetForegroundLocal(HWND hwnd) {
    WindowPtr w = ValidWindow(hwnd);
    if (!w)
        return FALSE;
    HWND root;
    {
        std::lock_guard lock(GetState().mutex);
        root = RootLocked(hwnd);
    }
    // A window kept disabled by a modal box it owns comes forward, but the box is what becomes active and takes
    // the keys, as the user cannot act on the window behind it.
    HWND active = root;
    if (!IsWindowEnabled(root)) {
        const HWND popup = GetLastActivePopup(root);
        if (popup && popup != root && IsWindowEnabled(popup) && IsWindowVisible(popup))
            active = popup;
    }
    Activate(active);
    // The foreground is recorded as the root even when the popup is the window that became active.
    broker::SetSessionForeground(root);
    NoteWindowChange(root);
    return TRUE;
}

BOOL BringToTopLocal(HWND hwnd) {
    WindowPtr w = ValidWindow(hwnd);
    if (!w)
        return FALSE;
    {
        std::lock_guard lock(GetState().mutex);
        // After reordering, only a visible top-level window is activated, and only on its own
        // thread. Other threads' windows just move in the z-order.
        ReorderLocked(GetState(), *w, HWND_TOP);
    }
    bool top;
    {
        std::lock_guard lock(GetState().mutex);
        top = !w->parent && (w->style & WS_VISIBLE);
    }
    if (top && w->threadId == GetCurrentThreadId())
        Activate(hwnd, false);
    Publish(w);
    return TRUE;
}

} // namespace platform::ui

BOOL SetForegroundWindow(HWND hwnd) {
    if (!IsWindow(hwnd) || IsDesktop(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // The foreground lock: another process's foreground window keeps the foreground unless the time-out is 0.
    DWORD timeout = 0;
    // The lock applies only when the current foreground is a remote window that differs from hwnd
    // and belongs to another process id. In that case the caller gets FALSE and hwnd is flashed
    // instead.
    SystemParametersInfoW(SPI_GETFOREGROUNDLOCKTIMEOUT, 0, &timeout, 0);
    if (timeout != 0) {
        HWND current = GetForegroundWindow();
        if (current && IsRemoteWindow(current) && current != hwnd) {
            DWORD pid = 0;
            GetWindowThreadProcessId(hwnd, &pid);
            DWORD currentPid = 0;
            GetWindowThreadProcessId(current, &currentPid);
            if (currentPid != pid) {
                FlashWindow(hwnd, TRUE);
                return FALSE;
            }
        }
    }
    // A remote window's foreground change is decided by the broker.
    if (IsRemoteWindow(hwnd))
        return broker::RemoteSetForeground(hwnd) ? TRUE : FALSE;
    return SetForegroundLocal(hwnd);
}

HWND GetForegroundWindow() {
    HWND h = broker::SessionForeground();
    // A foreground handle that no longer names a window reads as null.
    if (h && IsWindow(h))
        return h;
    return nullptr;
}

BOOL BringWindowToTop(HWND hwnd) {
    if (IsRemoteWindow(hwnd))
        return broker::RemoteBringToTop(hwnd) ? TRUE : FALSE;
    return BringToTopLocal(hwnd);
}

HWND GetLastActivePopup(HWND hwnd) {
    // For a remote window, the popup is returned only while the broker still knows it; otherwise
    // the window itself is returned.
    if (IsRemoteWindow(hwnd)) {
        broker::WindowEntry e;
        if (!broker::FindRemoteWindow(hwnd, e))
            return nullptr;
        broker::WindowEntry popup;
        if (e.lastActivePopup && broker::FindRemoteWindow(e.lastActivePopup, popup))
            return e.lastActivePopup;
        return hwnd;
    }
    WindowPtr w = ValidWindow(hwnd);
    if (!w)
        return nullptr;
    std::lock_guard lock(GetState().mutex);
    // A window with no recorded popup, or whose popup is no longer alive, is its own answer.
    auto popup = w->lastActivePopup ? FindWindowLocked(w->lastActivePopup) : nullptr;
    if (popup && popup->phase == Window::Phase::Alive)
        return popup->hwnd;
    return hwnd;
}

HWND GetCapture() {
    QueuePtr q = CurrentQueue();
    std::lock_guard lock(GetState().mutex);
    return q->capture && FindWindowLocked(q->capture) ? q->capture : nullptr;
}

// The old holder gets no message here. The previous capture window, or null, is returned.
HWND SetCapture(HWND hwnd) {
    QueuePtr q = CurrentQueue();
    WindowPtr w = ValidWindow(hwnd);
    if (!w)
        return nullptr;
    std::lock_guard lock(GetState().mutex);
    HWND old = q->capture;
    q->capture = hwnd;
    return old;
}

BOOL ReleaseCapture() {
    QueuePtr q = CurrentQueue();
    HWND old;
    {
        std::lock_guard lock(GetState().mutex);
        old = q->capture;
        q->capture = nullptr;
    }
    // WM_CAPTURECHANGED is sent only to a former holder that is still live, and TRUE is returned
    // even when nothing held the capture.
    if (old && FindLiveWindow(old))
        Send(old, 0x0215 /* WM_CAPTURECHANGED */, 0, 0);
    return TRUE;
}
