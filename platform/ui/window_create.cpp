// Creating and destroying windows, and dropping the windows of an ended thread.

#include "platform/ui/window.h"

#include "platform/base/errors.h"
#include "platform/base/thread.h"
#include "platform/gdi/wingdi.h"
#include "platform/ui/broker.h"
#include "platform/ui/broker_internal.h"
#include "platform/ui/display.h"
#include "platform/ui/session.h"
#include "platform/ui/window_internal.h"

#include <algorithm>
#include <random>
#include <utility>

using namespace platform;
using namespace platform::ui;

namespace platform::ui {
namespace {

// Each handle packs the process id into the upper 32 bits and a per-process counter into the lower
// 32. The counter is seeded once, on the first call, and then steps by 2, so handles from this
// process stay distinct until the counter wraps.
HWND NewHandle(State& s) {
    if (s.nextHandle == 0) {
        // A random start makes a handle of an earlier process with the same id unlikely to name one of ours.
        std::random_device rd;
        // rd() & 0x3FFF gives 0..16383. Adding 1 and shifting by 16 puts the seed between 0x10000
        // and 0x40000000, so a draw of 0 makes the first handle's low half 0x10002.
        s.nextHandle = ((rd() & 0x3FFFu) + 1u) << 16;
    }
    s.nextHandle += 2;
    const uint64_t value = (static_cast<uint64_t>(CurrentProcessId()) << 32) | s.nextHandle;
    return reinterpret_cast<HWND>(static_cast<uintptr_t>(value));
}

// Sends WM_DESTROY to a window before its children, depth first. The destroyMessageSent flag is
// tested and set under the lock, so a repeated or re-entrant call for the same window sends
// nothing.
void SendDestroyMessages(HWND hwnd) {
    WindowPtr w = FindLiveWindow(hwnd);
    if (!w)
        return;
    {
        std::lock_guard lock(GetState().mutex);
        if (w->destroyMessageSent)
            return;
        w->destroyMessageSent = true;
        w->phase = Window::Phase::Destroying;
    }
    // The child list is copied under the lock and messages are sent with it released, so a
    // procedure that changes the tree during WM_DESTROY does not disturb the loop below.
    Send(hwnd, WM_DESTROY, 0, 0);
    std::vector<HWND> children;
    {
        std::lock_guard lock(GetState().mutex);
        children = w->children;
    }
    for (HWND c : children)
        SendDestroyMessages(c);
}

// Frees children before their parent, and each window gets WM_NCDESTROY once. A window that is
// already in Phase::Gone, or is no longer found, is skipped, which also ends the recursion for
// windows that were freed elsewhere.
void FreeWindow(HWND hwnd) {
    WindowPtr w;
    std::vector<HWND> children;
    {
        std::lock_guard lock(GetState().mutex);
        w = FindWindowLocked(hwnd);
        if (!w || w->phase == Window::Phase::Gone)
            return;
        children = w->children;
    }
    for (HWND c : children)
        FreeWindow(c);
    Send(hwnd, WM_NCDESTROY, 0, 0);
    State& s = GetState();
    // The thread's queue is looked up before locking. Its focus, active and capture entries are
    // then cleared, so none of them names a freed handle.
    QueuePtr q = FindQueue(w->threadId);
    HRGN shape = nullptr;
    {
        std::lock_guard lock(s.mutex);
        UnlinkLocked(s, *w);
        w->phase = Window::Phase::Gone;
        w->props.clear();
        // The region is taken out under the lock and deleted after the lock is released, along
        // with the window's timers and queued messages.
        shape = std::exchange(w->region, nullptr);
        if (w->cls)
            --w->cls->liveWindows;
        s.windows.erase(Key(hwnd));
        if (q) {
            if (q->focus == hwnd)
                q->focus = nullptr;
            if (q->active == hwnd)
                q->active = nullptr;
            if (q->capture == hwnd)
                q->capture = nullptr;
        }
    }
    ForgetWindowTimers(hwnd, w->threadId);
    ForgetWindowMessages(hwnd, w->threadId);
    if (shape)
        DeleteObject(shape);
    NoteWindowChange(hwnd);
}

} // namespace
} // namespace platform::ui

// Registers the window in the state under one lock, then runs the CBT hook, WM_GETMINMAXINFO,
// WM_NCCREATE, WM_CREATE, WM_SIZE and WM_MOVE, and finally shows it. Any of these sends can
// destroy the window, so its liveness is checked again afterwards and nullptr is returned once it
// is gone.
HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
    EnsureSystemClasses();
    State& s = GetState();
    const DWORD tid = GetCurrentThreadId();
    QueuePtr queue = CurrentQueue();
    // HWND_MESSAGE makes a message-only window with no parent, kept on its own list rather than
    // among top-level windows or children. A desktop parent is treated as no parent.
    const bool messageOnly = parent == HWND_MESSAGE;
    if (messageOnly)
        parent = nullptr;
    if (parent && IsDesktop(parent))
        parent = nullptr;
    // A child style needs a real parent, except for a message-only window.
    if ((style & WS_CHILD) && !parent && !messageOnly) {
        SetLastError(ERROR_TLW_WITH_WSCHILD);
        return nullptr;
    }
    if (parent && IsRemoteWindow(parent)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    auto w = std::make_shared<Window>();
    {
        std::lock_guard lock(s.mutex);
        auto cls = FindClassLocked(s, className);
        if (!cls) {
            SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        WindowPtr parentWindow;
        if (parent) {
            parentWindow = FindWindowLocked(parent);
            if (!parentWindow) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return nullptr;
            }
        }
        w->hwnd = NewHandle(s);
        w->threadId = tid;
        w->cls = cls;
        w->proc = cls->wc.lpfnWndProc;
        w->instance = instance;
        w->messageOnly = messageOnly;
        w->extra.assign(static_cast<size_t>(cls->wc.cbWndExtra), 0);
        // Overlapped means neither WS_CHILD nor WS_POPUP; a message-only window gets none of these
        // frame bits.
        if (!(style & (WS_CHILD | WS_POPUP)) && !messageOnly) {
            // An overlapped window always has a caption.
            style |= WS_CAPTION | WS_CLIPSIBLINGS;
            exStyle |= WS_EX_WINDOWEDGE;
        }
        // The visible, minimized and maximized bits are kept out of the stored style. They are
        // applied at the end through ShowWindow, once creation has succeeded.
        w->style = style & ~(WS_VISIBLE | WS_MINIMIZE | WS_MAXIMIZE);
        w->exStyle = exStyle;
        // For a child, the handle argument is its parent. For any other window it becomes the
        // owner, lifted to the root of the given window.
        if (style & WS_CHILD) {
            w->parent = parent;
            w->id = reinterpret_cast<UINT_PTR>(menu);
        } else {
            w->owner = parent ? RootLocked(parent) : nullptr;
            w->id = reinterpret_cast<UINT_PTR>(menu);
        }
        const bool overlapped = !(style & (WS_CHILD | WS_POPUP));
        // The default position cascades overlapped windows in steps of 26 pixels, repeating every
        // 8 windows, so cascade 9 lands at 26,26. Other windows go to 0,0.
        if (x == CW_USEDEFAULT) {
            if (overlapped) {
                x = 26 * (s.cascade % 8);
                y = 26 * (s.cascade % 8);
                ++s.cascade;
            } else {
                x = 0;
                y = 0;
            }
        }
        // When width is CW_USEDEFAULT the default covers both dimensions and the given height is
        // ignored. Negative sizes are clamped to zero in the rectangle.
        if (width == CW_USEDEFAULT) {
            width = overlapped ? kScreenWidth * 3 / 4 : 0;
            height = overlapped ? kScreenHeight * 3 / 4 : 0;
        }
        w->rect = RECT{x, y, x + std::max(width, 0), y + std::max(height, 0)};
        w->normalRect = w->rect;
        // The class count and the window map change in the same locked block as the class lookup,
        // and abandon below undoes exactly these steps.
        ++cls->liveWindows;
        s.windows[Key(w->hwnd)] = w;
        if (messageOnly)
            s.messageOnly.push_back(w->hwnd);
        else if (parentWindow && (style & WS_CHILD))
            parentWindow->children.push_back(w->hwnd);
        else
            InsertTopLevelLocked(s, *w, true);
    }
    const HWND hwnd = w->hwnd;
    std::u16string nameCopy = windowName ? std::u16string(windowName) : std::u16string();
    // The fields follow CREATESTRUCTW order, so height comes before width and y before x.
    CREATESTRUCTW cs{param,
                     instance,
                     menu,
                     (style & WS_CHILD) ? parent : w->owner,
                     height,
                     width,
                     y,
                     x,
                     static_cast<LONG>(style),
                     windowName,
                     className,
                     exStyle};
    CBT_CREATEWNDW cbt{&cs, HWND_TOP};
    auto abandon = [&] {
        std::lock_guard lock(s.mutex);
        UnlinkLocked(s, *w);
        w->phase = Window::Phase::Gone;
        --w->cls->liveWindows;
        s.windows.erase(Key(hwnd));
    };
    // A nonzero result from a CBT hook vetoes creation. The window has received no message yet, so
    // it is removed without WM_NCDESTROY.
    if (CallHooks(WH_CBT, HCBT_CREATEWND, reinterpret_cast<WPARAM>(hwnd), reinterpret_cast<LPARAM>(&cbt)) != 0) {
        abandon();
        return nullptr;
    }
    // Top-level and resizable windows get WM_GETMINMAXINFO with defaults that the procedure may
    // change. Only a WS_THICKFRAME window is then resized to fit the tracking limits.
    if (!(style & WS_CHILD) || (style & WS_THICKFRAME)) {
        MINMAXINFO mmi{};
        mmi.ptMaxSize = POINT{kScreenWidth + 2 * kFrame, kScreenHeight - kTaskbar + 2 * kFrame};
        mmi.ptMaxPosition = POINT{-kFrame, -kFrame};
        mmi.ptMinTrackSize = POINT{112, 27};
        mmi.ptMaxTrackSize = POINT{kScreenWidth + 12, kScreenHeight + 12};
        Send(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi));
        std::lock_guard lock(s.mutex);
        if (style & WS_THICKFRAME) {
            LONG wdt = w->rect.right - w->rect.left, hgt = w->rect.bottom - w->rect.top;
            // The upper bound is raised to at least the lower one because std::clamp needs lo <=
            // hi. For example, a 50 by 20 window with a minimum of 112 by 27 becomes 112 by 27.
            wdt = std::clamp<LONG>(wdt, mmi.ptMinTrackSize.x, std::max(mmi.ptMinTrackSize.x, mmi.ptMaxTrackSize.x));
            hgt = std::clamp<LONG>(hgt, mmi.ptMinTrackSize.y, std::max(mmi.ptMinTrackSize.y, mmi.ptMaxTrackSize.y));
            w->rect.right = w->rect.left + wdt;
            w->rect.bottom = w->rect.top + hgt;
            w->normalRect = w->rect;
        }
    }
    // Returning FALSE from WM_NCCREATE refuses creation, and FreeWindow then sends WM_NCDESTROY.
    if (!Send(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) {
        FreeWindow(hwnd);
        return nullptr;
    }
    {
        std::lock_guard lock(s.mutex);
        // The procedure may have destroyed the window while handling WM_NCCREATE.
        if (w->phase == Window::Phase::Gone)
            return nullptr;
        if (w->text.empty() && !nameCopy.empty() && w->proc != DefWindowProcW)
            (void)0; // the procedure chose not to keep the title (as on Windows)
    }
    RecalcClient(hwnd);
    // A result of -1 from WM_CREATE refuses creation. DestroyWindow is used here so that
    // WM_DESTROY is sent as well as WM_NCDESTROY.
    if (Send(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        DestroyWindow(hwnd);
        return nullptr;
    }
    if (!FindLiveWindow(hwnd))
        return nullptr;
    {
        std::lock_guard lock(s.mutex);
        // The window becomes Alive only after WM_CREATE has been accepted.
        w->phase = Window::Phase::Alive;
    }
    {
        RECT client;
        GetClientRect(hwnd, &client);
        // WM_SIZE carries the client width and height. WM_MOVE carries the client's top-left
        // corner, computed as the window rectangle's origin plus the client offset.
        Send(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(client.right, client.bottom));
        POINT origin{0, 0};
        {
            std::lock_guard lock(s.mutex);
            origin = POINT{w->rect.left + w->client.left, w->rect.top + w->client.top};
        }
        Send(hwnd, WM_MOVE, 0, MAKELPARAM(origin.x, origin.y));
    }
    Publish(w);
    // A program with a top-level window takes part in the end of the session.
    if (!(style & WS_CHILD) && !messageOnly)
        WatchSessionEnd();
    if (!FindLiveWindow(hwnd))
        return nullptr;
    // The held-back style bits are applied here: minimize wins over maximize, which wins over
    // plain visible. A visible child is shown without activation.
    if (style & WS_MINIMIZE)
        ShowWindow(hwnd, (style & WS_VISIBLE) ? SW_SHOWMINNOACTIVE : SW_MINIMIZE);
    else if (style & WS_MAXIMIZE)
        ShowWindow(hwnd, SW_SHOWMAXIMIZED);
    else if (style & WS_VISIBLE)
        ShowWindow(hwnd, (style & WS_CHILD) ? SW_SHOWNA : SW_SHOW);
    (void)queue;
    return FindLiveWindow(hwnd) ? hwnd : nullptr;
}

// Only the creating thread may destroy a window. A call for a window already in Phase::Destroying
// returns TRUE and does nothing, which lets a procedure call DestroyWindow while handling its own
// WM_DESTROY.
BOOL DestroyWindow(HWND hwnd) {
    if (IsRemoteWindow(hwnd)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    WindowPtr w = ValidWindow(hwnd);
    if (!w)
        return FALSE;
    if (w->threadId != GetCurrentThreadId()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    {
        std::lock_guard lock(GetState().mutex);
        if (w->phase == Window::Phase::Destroying)
            return TRUE;
    }
    // A nonzero CBT hook result cancels destruction before anything has changed.
    if (CallHooks(WH_CBT, HCBT_DESTROYWND, reinterpret_cast<WPARAM>(hwnd), 0) != 0)
        return FALSE;
    // Owned windows go first.
    std::vector<HWND> owned;
    {
        State& s = GetState();
        std::lock_guard lock(s.mutex);
        // Owned windows are looked for only among top-level windows on the same thread. Each one
        // is destroyed, taking its own owned windows with it, before the owner is hidden.
        for (HWND h : s.topLevel) {
            auto o = FindWindowLocked(h);
            if (o && o->owner == hwnd && o->threadId == w->threadId)
                owned.push_back(h);
        }
    }
    for (HWND h : owned)
        DestroyWindow(h);
    bool visible;
    {
        std::lock_guard lock(GetState().mutex);
        visible = (w->style & WS_VISIBLE) != 0;
    }
    // The window is hidden without activation before any destroy message is sent, and
    // ActivateAnother then moves activation away from it.
    if (visible)
        SetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
                     SWP_HIDEWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    ActivateAnother(w);
    // WM_DESTROY goes down the whole tree first. FreeWindow then frees children before their
    // parent, each with WM_NCDESTROY.
    SendDestroyMessages(hwnd);
    FreeWindow(hwnd);
    // w still holds the window object after FreeWindow, so IsPublishable can still be asked of it.
    if (IsPublishable(*w))
        broker::PublishChanged();
    return TRUE;
}

namespace platform::ui {

// Called when a thread ends: its windows go away without messages (nobody is left to answer them).
void DestroyThreadWindows(DWORD threadId) {
    // The windows are collected first and erased in a second loop, because erasing from s.windows
    // while iterating over it would invalidate the loop. Each window is unlinked and marked Gone
    // without any message.
    std::vector<WindowPtr> gone;
    State& s = GetState();
    {
        std::lock_guard lock(s.mutex);
        for (auto& [key, w] : s.windows)
            if (w->threadId == threadId && w->phase != Window::Phase::Gone)
                gone.push_back(w);
        for (auto& w : gone) {
            UnlinkLocked(s, *w);
            w->phase = Window::Phase::Gone;
            if (w->cls)
                --w->cls->liveWindows;
            s.windows.erase(Key(w->hwnd));
        }
        // Hooks installed by the ended thread are dropped too, so CallHooks no longer reaches
        // them.
        s.hooks.erase(
            std::remove_if(s.hooks.begin(), s.hooks.end(), [&](const HookEntry& e) { return e.threadId == threadId; }),
            s.hooks.end());
    }
    bool published = false;
    // The broker is told once if any dropped window was publishable; the check stops asking after
    // the first match.
    for (auto& w : gone)
        published = published || IsPublishable(*w);
    if (published)
        broker::PublishChanged();
}

} // namespace platform::ui
