// Messages: the per-thread queues, taking messages from them (posted ones, WM_QUIT, WM_PAINT, timers), posting,
// and the waits for messages.

#include "platform/ui/message.h"

#include "platform/base/clock.h"
#include "platform/base/errors.h"
#include "platform/base/sync.h"
#include "platform/base/thread.h"
#include "platform/ui/broker.h"
#include "platform/ui/broker_internal.h"
#include "platform/ui/ui_internal.h"

#include <algorithm>
#include <optional>

namespace platform::ui {

namespace {

// Cap on messages waiting in one queue's posted list; once it holds this many, PostToQueue refuses
// further posts with ERROR_NOT_ENOUGH_QUOTA until some are taken.
constexpr size_t kPostQuota = 10000;

// Ends the calling thread's queue when the thread ends: senders waiting on it are released with 0, its windows
// go away.
struct QueueOwner {
    // Queue created for this thread by CurrentQueue; it stays null if the thread never needed one,
    // and then the destructor does nothing.
    QueuePtr queue;
    // Order matters: marking the queue ended under its lock makes PostToQueue, PostThreadTask and
    // DeliverSent refuse from then on; waiting senders are released outside the lock; only then is
    // the queue dropped from the registry and the thread's windows destroyed.
    ~QueueOwner() {
        if (!queue)
            return;
        std::deque<SentMessagePtr> pending;
        {
            std::lock_guard lock(queue->mutex);
            queue->ended = true;
            // Swapping takes the pending sent messages out so the release loop below runs without
            // holding the queue mutex.
            pending.swap(queue->incoming);
            queue->posted.clear();
        }
        // Each waiting sender sees done with result 0, and WakeThread makes its wait check again.
        for (auto& sm : pending) {
            sm->result = 0;
            sm->replied = true;
            sm->done.store(true);
            if (sm->senderThread)
                WakeThread(sm->senderThread);
        }
        {
            State& s = GetState();
            std::lock_guard lock(s.queuesMutex);
            s.queues.erase(queue->threadId);
        }
        DestroyThreadWindows(queue->threadId);
    }
};

// One per thread; its destruction when the thread ends runs the teardown above.
thread_local QueueOwner t_queue;

// Both bounds zero means no filter; otherwise the range is inclusive, so mn 0x100 and mx 0x109
// accept 0x109.
bool InRange(UINT msg, UINT mn, UINT mx) {
    return (mn == 0 && mx == 0) || (msg >= mn && msg <= mx);
}

// Whether anything deliverable under the filter is waiting (called under the wait lock).
bool InputAvailable(const QueuePtr& q, HWND hwnd, UINT mn, UINT mx) {
    // Reading and clearing the kick in one step means one kick makes this report true at most
    // once.
    if (q->timerKick.exchange(false))
        return true;
    std::lock_guard lock(q->mutex);
    // Sent messages, queued callbacks, a pending quit and a paint hint count whatever the filter;
    // only posted messages are checked against the window and range.
    if (!q->incoming.empty() || !q->callbacks.empty() || q->quit || q->paintHint)
        return true;
    for (const MSG& m : q->posted)
        if (MatchesWindowFilter(m.hwnd, hwnd) && InRange(m.message, mn, mx))
            return true;
    return false;
}

// Returns a copy carrying the current tick count and cursor position.
MSG Stamp(MSG m) {
    m.time = GetTickCount();
    GetCursorPos(&m.pt);
    return m;
}

// A key from the display goes to the window that has the thread's focus now, else to the window it was typed in.
void DeliverKeyToFocus(const QueuePtr& q, MSG& msg) {
    // kKeyToFocus is cleared before delivery, so the window procedure never sees that bit, even
    // when the key stays with its original window.
    if (!InRange(msg.message, WM_KEYFIRST, WM_KEYLAST) || !(msg.lParam & kKeyToFocus))
        return;
    msg.lParam &= ~kKeyToFocus;
    HWND focus = nullptr;
    {
        std::lock_guard lock(GetState().mutex);
        // The focus window is used only if FindWindowLocked still finds it under the global state
        // lock.
        if (q->focus && FindWindowLocked(q->focus))
            focus = q->focus;
    }
    if (!focus || focus == msg.hwnd)
        return;
    MoveKeyText(msg.hwnd, focus, msg.lParam);
    msg.hwnd = focus;
}

// Takes one message for the filter in a fixed order of sources: sent messages are served first,
// then the first matching posted message, then WM_QUIT, then WM_PAINT, then a due timer. It
// returns false when none of these yields a message. `remove` only decides whether the posted
// message, the quit flag or the timer is consumed; a WM_PAINT is produced whenever FindPaintWindow
// finds a window that needs painting.
bool Fetch(const QueuePtr& q, MSG& out, HWND hwnd, UINT mn, UINT mx, UINT remove) {
    ServeSentMessages(q);
    // Refreshes the time IsHung measures from, so a thread that keeps fetching is not reported as
    // hung.
    q->lastRetrieveMs.store(NowMs());
    bool posted = false;
    {
        std::lock_guard lock(q->mutex);
        // Fetching clears all change bits, so GetQueueStatus reports only changes since the last
        // fetch.
        q->changeBits = 0;
        // The first match in queue order wins; earlier messages outside the filter stay queued for
        // a later fetch.
        for (auto it = q->posted.begin(); it != q->posted.end(); ++it) {
            if (MatchesWindowFilter(it->hwnd, hwnd) && InRange(it->message, mn, mx)) {
                out = *it;
                if (remove & PM_REMOVE)
                    q->posted.erase(it);
                posted = true;
                break;
            }
        }
        // WM_QUIT comes only when no posted message at all remains, even ones outside the filter;
        // without PM_REMOVE the flag stays set, so the next fetch returns it again.
        if (!posted && q->quit && q->posted.empty()) {
            out = Stamp(MSG{nullptr, WM_QUIT, static_cast<WPARAM>(q->quitCode), 0, 0, {}});
            if (remove & PM_REMOVE)
                q->quit = false;
            q->lastMessage = out;
            return true;
        }
    }
    if (posted) {
        DeliverKeyToFocus(q, out);
        q->lastMessage = out;
        return true;
    }
    // Paint is produced only when WM_PAINT lies in the range, or when there is no range.
    if (InRange(WM_PAINT, mn, mx)) {
        bool hint;
        {
            std::lock_guard lock(q->mutex);
            hint = q->paintHint;
            // The hint is cleared while searching; if no window of the thread needs painting it
            // stays cleared, so InputAvailable stops reporting paint.
            q->paintHint = false;
        }
        if (hint) {
            HWND target = nullptr;
            // The first search ignores the filter, so the hint is restored whenever any window
            // still needs painting, even when the filtered search below finds none.
            if (FindPaintWindow(q->threadId, nullptr, target)) {
                {
                    std::lock_guard lock(q->mutex);
                    q->paintHint = true;
                }
                if (FindPaintWindow(q->threadId, hwnd, target)) {
                    out = Stamp(MSG{target, WM_PAINT, 0, 0, 0, {}});
                    q->lastMessage = out;
                    return true;
                }
            }
        }
    }
    // TakeDueTimer gets the filter and the removal choice; only the stamping happens here.
    if (TakeDueTimer(q, hwnd, (remove & PM_REMOVE) != 0, mn, mx, out)) {
        out = Stamp(out);
        q->lastMessage = out;
        return true;
    }
    return false;
}

// Waits until input may be available, a timer falls due, or `milliseconds` pass.
void WaitForInput(const QueuePtr& q, DWORD milliseconds, HWND hwnd, UINT mn, UINT mx) {
    // While the flag is set, IsHung treats this thread as alive; Reset clears it and refreshes
    // lastRetrieveMs on every way out.
    q->waitingForMessages.store(true);
    struct Reset {
        const QueuePtr& q;
        ~Reset() {
            q->waitingForMessages.store(false);
            q->lastRetrieveMs.store(NowMs());
        }
    } reset{q};
    DWORD wait = milliseconds;
    // UINT64_MAX means no timer is pending. Otherwise the wait is shortened to the due time, so a
    // 1000 ms wait with a timer due in 250 ms becomes 250 ms. The cap keeps the value below
    // INFINITE.
    const uint64_t due = NextTimerDue(q);
    if (due != UINT64_MAX) {
        const uint64_t now = NowMs();
        const uint64_t until = due > now ? due - now : 0;
        if (wait == INFINITE || until < wait)
            wait = static_cast<DWORD>(std::min<uint64_t>(until, 0x7FFFFFFF));
    }
    WaitOptions options;
    // A due timer is also checked as an absolute time: the manual clock may move between reading it above and
    // the wait taking its own deadline.
    options.extraReady = [&] { return InputAvailable(q, hwnd, mn, mx) || (due != UINT64_MAX && NowMs() >= due); };
    // No handles are waited on; only the timeout or extraReady ends the wait.
    WaitForObjects(0, nullptr, wait, options);
}

} // namespace

// The procedure is read under the state lock but called after releasing it, so it may take that
// lock itself; a window in phase Gone, or one with no procedure, gives 0.
LRESULT CallWindowProcedure(const WindowPtr& w, UINT msg, WPARAM wParam, LPARAM lParam) {
    WNDPROC proc;
    {
        std::lock_guard lock(GetState().mutex);
        if (w->phase == Window::Phase::Gone)
            return 0;
        proc = w->proc;
    }
    return proc ? proc(w->hwnd, msg, wParam, lParam) : 0;
}

// Creates the calling thread's queue on first use and registers it by thread id, so other threads
// can reach it through FindQueue.
QueuePtr CurrentQueue() {
    if (!t_queue.queue) {
        auto q = std::make_shared<Queue>(GetCurrentThreadId());
        q->lastRetrieveMs.store(NowMs());
        {
            State& s = GetState();
            std::lock_guard lock(s.queuesMutex);
            s.queues[q->threadId] = q;
        }
        t_queue.queue = q;
        EnsureClockListener();
    }
    return t_queue.queue;
}

// Null for a thread that never made a queue or whose queue has ended.
QueuePtr FindQueue(DWORD threadId) {
    State& s = GetState();
    std::lock_guard lock(s.queuesMutex);
    auto it = s.queues.find(threadId);
    return it == s.queues.end() ? nullptr : it->second;
}

void WakeQueue(const QueuePtr& queue) {
    if (queue)
        WakeThread(queue->threadId);
}

// With `next` the message goes to the front and is taken before anything already posted, as
// TranslateMessage needs. It fails with a last error once the queue has ended or is full, and it
// wakes the thread only after releasing the lock.
bool PostToQueue(const QueuePtr& queue, const MSG& msg, bool next) {
    {
        std::lock_guard lock(queue->mutex);
        if (queue->ended) {
            SetLastError(ERROR_INVALID_THREAD_ID);
            return false;
        }
        if (queue->posted.size() >= kPostQuota) {
            SetLastError(ERROR_NOT_ENOUGH_QUOTA);
            return false;
        }
        if (next)
            queue->posted.push_front(Stamp(msg));
        else
            queue->posted.push_back(Stamp(msg));
        queue->changeBits |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
    }
    WakeQueue(queue);
    return true;
}

// The task runs on the target thread when ServeIncoming drains its callbacks; no quota applies,
// and it fails if the thread has no queue or its queue has ended.
bool PostThreadTask(DWORD threadId, std::function<void()> task) {
    QueuePtr q = FindQueue(threadId);
    if (!q)
        return false;
    {
        std::lock_guard lock(q->mutex);
        if (q->ended)
            return false;
        q->callbacks.push_back(std::move(task));
        q->changeBits |= QS_POSTMESSAGE;
    }
    WakeQueue(q);
    return true;
}

// Only messages posted to this window are dropped; thread messages and other windows' messages
// stay queued.
void ForgetWindowMessages(HWND hwnd, DWORD threadId) {
    QueuePtr q = FindQueue(threadId);
    if (!q)
        return;
    std::lock_guard lock(q->mutex);
    q->posted.erase(std::remove_if(q->posted.begin(), q->posted.end(), [&](const MSG& m) { return m.hwnd == hwnd; }),
                    q->posted.end());
}

// A null filter accepts every message, the value -1 accepts only thread messages with a null hwnd,
// and any other filter accepts that window and windows IsChild places under it.
bool MatchesWindowFilter(HWND msgHwnd, HWND filter) {
    if (!filter)
        return true;
    if (filter == reinterpret_cast<HWND>(static_cast<intptr_t>(-1)))
        return msgHwnd == nullptr;
    return msgHwnd == filter || IsChild(filter, msgHwnd);
}

// Returns the first window of the thread that needs painting, is not Gone and is visible along its
// whole parent chain. With a filter, that window must be the filter itself or have it as an
// ancestor.
bool FindPaintWindow(DWORD threadId, HWND filter, HWND& out) {
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    for (auto& [key, w] : s.windows) {
        if (w->threadId != threadId || !w->needsPaint || w->phase == Window::Phase::Gone)
            continue;
        bool visible = true;
        // A parent FindWindowLocked no longer finds ends the walk and leaves the window counted as
        // visible.
        for (auto v = w; v; v = v->parent ? FindWindowLocked(v->parent) : nullptr) {
            if (!(v->style & WS_VISIBLE)) {
                visible = false;
                break;
            }
        }
        if (!visible)
            continue;
        if (filter) {
            bool match = w->hwnd == filter;
            for (auto v = w; !match && v && v->parent; v = FindWindowLocked(v->parent))
                match = v->parent == filter;
            if (!match)
                continue;
        }
        out = w->hwnd;
        return true;
    }
    return false;
}

// Collects EnumWindows' handles through the LPARAM pointer into a snapshot, so broadcasts iterate
// a copy.
std::vector<HWND> BroadcastTargets() {
    std::vector<HWND> all;
    EnumWindows(
        [](HWND h, LPARAM p) {
            reinterpret_cast<std::vector<HWND>*>(p)->push_back(h);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&all));
    return all;
}

} // namespace platform::ui

using namespace platform;
using namespace platform::ui;

// Returns -1 for a null msg or an invalid window filter, and FALSE only for WM_QUIT; otherwise it
// keeps fetching and waiting until a message arrives.
BOOL GetMessageW(LPMSG msg, HWND hwnd, UINT msgFilterMin, UINT msgFilterMax) {
    if (!msg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    if (hwnd && hwnd != reinterpret_cast<HWND>(static_cast<intptr_t>(-1)) && !ValidWindow(hwnd))
        return -1;
    QueuePtr q = CurrentQueue();
    for (;;) {
        if (Fetch(q, *msg, hwnd, msgFilterMin, msgFilterMax, PM_REMOVE))
            return msg->message == WM_QUIT ? FALSE : TRUE;
        // The guard covers just the one wait made in this iteration.
        DeadlockGuard guard("GetMessageW");
        WaitForInput(q, INFINITE, hwnd, msgFilterMin, msgFilterMax);
    }
}

// Unlike GetMessageW, it does not check the window filter and never waits.
BOOL PeekMessageW(LPMSG msg, HWND hwnd, UINT msgFilterMin, UINT msgFilterMax, UINT removeMsg) {
    if (!msg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    QueuePtr q = CurrentQueue();
    return Fetch(q, *msg, hwnd, msgFilterMin, msgFilterMax, removeMsg) ? TRUE : FALSE;
}

// Sent messages are served first, and the call returns at once if anything is already waiting; it
// returns TRUE in every case.
BOOL WaitMessage() {
    QueuePtr q = CurrentQueue();
    ServeSentMessages(q);
    if (InputAvailable(q, nullptr, 0, 0))
        return TRUE;
    DeadlockGuard guard("WaitMessage");
    WaitForInput(q, INFINITE, nullptr, 0, 0);
    return TRUE;
}

// Returns TRUE for every key-down and key-up message; the characters a key-down produces are
// posted to the front of the calling thread's queue, so they are taken next.
BOOL TranslateMessage(const MSG* msg) {
    if (!msg)
        return FALSE;
    if (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN && msg->message != WM_KEYUP &&
        msg->message != WM_SYSKEYUP)
        return FALSE;
    if (msg->message == WM_KEYDOWN || msg->message == WM_SYSKEYDOWN) {
        const UINT charMessage = msg->message == WM_KEYDOWN ? UINT(WM_CHAR) : UINT(WM_SYSCHAR);
        // A key of the display's keyboard types what its layout typed; later characters go behind earlier ones.
        std::u16string typed;
        if (FindKeyText(msg->hwnd, msg->lParam, typed)) {
            // Posting from the last character to the first, each at the front, leaves them in
            // typing order: for "ab", 'b' goes in first, then 'a' ahead of it.
            for (auto it = typed.rbegin(); it != typed.rend(); ++it)
                PostToQueue(CurrentQueue(), MSG{msg->hwnd, charMessage, *it, msg->lParam, 0, {}}, true);
            return TRUE;
        }
        // Without layout text a small fixed map applies, where letter keys give lowercase; vk 'K'
        // gives 'k'. Other keys post nothing but still return TRUE.
        const WPARAM vk = msg->wParam;
        WCHAR ch = 0;
        if (vk == static_cast<WPARAM>(VK_RETURN))
            ch = u'\r';
        else if (vk == static_cast<WPARAM>(VK_ESCAPE))
            ch = 0x1B;
        else if (vk == static_cast<WPARAM>(VK_BACK))
            ch = 0x08;
        else if (vk == static_cast<WPARAM>(VK_TAB))
            ch = u'\t';
        else if (vk == static_cast<WPARAM>(VK_SPACE))
            ch = u' ';
        else if (vk >= '0' && vk <= '9')
            ch = static_cast<WCHAR>(vk);
        else if (vk >= 'A' && vk <= 'Z')
            ch = static_cast<WCHAR>(vk - 'A' + 'a');
        if (ch)
            PostToQueue(CurrentQueue(), MSG{msg->hwnd, charMessage, ch, msg->lParam, 0, {}}, true);
    }
    return TRUE;
}

LRESULT DispatchMessageW(const MSG* msg) {
    if (!msg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // A WM_TIMER with a nonzero lParam carries a timer procedure that is called instead of the
    // window procedure; the call returns 0 either way.
    if (msg->message == WM_TIMER && msg->lParam) {
        // The timer procedure runs only while its timer still exists.
        QueuePtr q = CurrentQueue();
        bool exists = false;
        {
            std::lock_guard lock(GetState().mutex);
            for (const auto& t : q->timers)
                if (t.hwnd == msg->hwnd && t.id == msg->wParam && reinterpret_cast<LPARAM>(t.proc) == msg->lParam)
                    exists = true;
        }
        if (exists)
            reinterpret_cast<TIMERPROC>(msg->lParam)(msg->hwnd, WM_TIMER, msg->wParam, GetTickCount());
        return 0;
    }
    if (!msg->hwnd)
        return 0;
    WindowPtr w = ValidWindow(msg->hwnd);
    if (!w)
        return 0;
    // Only the window's own thread may dispatch to it.
    if (w->threadId != GetCurrentThreadId()) {
        SetLastError(ERROR_MESSAGE_SYNC_ONLY);
        return 0;
    }
    return CallWindowProcedure(w, msg->message, msg->wParam, msg->lParam);
}

// Packs the last fetched message's cursor point, x in the low word and y in the high word, each
// cut to 16 bits.
DWORD GetMessagePos() {
    QueuePtr q = CurrentQueue();
    return static_cast<DWORD>(MAKELONG(static_cast<WORD>(q->lastMessage.pt.x), static_cast<WORD>(q->lastMessage.pt.y)));
}

LONG GetMessageTime() {
    return static_cast<LONG>(CurrentQueue()->lastMessage.time);
}

// A null hwnd posts to the calling thread. A broadcast posts to each snapshot window, ignores
// single failures and returns TRUE. Remote windows go through the broker.
BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (!hwnd)
        return PostThreadMessageW(GetCurrentThreadId(), msg, wParam, lParam);
    if (hwnd == HWND_BROADCAST) {
        for (HWND h : BroadcastTargets())
            PostMessageW(h, msg, wParam, lParam);
        return TRUE;
    }
    if (IsRemoteWindow(hwnd))
        return broker::RemotePost(hwnd, msg, wParam, lParam) ? TRUE : FALSE;
    WindowPtr w = ValidWindow(hwnd);
    if (!w)
        return FALSE;
    QueuePtr q = FindQueue(w->threadId);
    if (!q) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    return PostToQueue(q, MSG{hwnd, msg, wParam, lParam, 0, {}}) ? TRUE : FALSE;
}

BOOL PostThreadMessageW(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam) {
    // The calling thread gets a queue created if needed, but another thread must already have one.
    QueuePtr q = threadId == GetCurrentThreadId() ? CurrentQueue() : FindQueue(threadId);
    if (!q) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return FALSE;
    }
    return PostToQueue(q, MSG{nullptr, msg, wParam, lParam, 0, {}}) ? TRUE : FALSE;
}

// Sets a flag rather than queuing a message, so the quit takes no quota, comes after every posted
// message and keeps only the latest code.
void PostQuitMessage(int exitCode) {
    QueuePtr q = CurrentQueue();
    std::lock_guard lock(q->mutex);
    q->quit = true;
    q->quitCode = exitCode;
    q->changeBits |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
}

// The high word holds the requested kinds present now, and the low word holds requested change
// bits set since they were last cleared. Only the requested bits are cleared here.
DWORD GetQueueStatus(UINT flags) {
    QueuePtr q = CurrentQueue();
    UINT current = 0;
    {
        std::lock_guard lock(q->mutex);
        if (!q->posted.empty() || q->quit)
            current |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
        if (!q->incoming.empty())
            current |= QS_SENDMESSAGE;
    }
    HWND ignored;
    if (FindPaintWindow(q->threadId, nullptr, ignored))
        current |= QS_PAINT;
    if (NextTimerDue(q) <= NowMs())
        current |= QS_TIMER;
    UINT changed;
    {
        std::lock_guard lock(q->mutex);
        changed = q->changeBits & flags;
        q->changeBits &= ~flags;
    }
    return static_cast<DWORD>(MAKELONG(static_cast<WORD>(changed), static_cast<WORD>(current & flags)));
}

DWORD MsgWaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, DWORD milliseconds, DWORD wakeMask, DWORD flags) {
    QueuePtr q = CurrentQueue();
    const uint64_t start = NowMs();
    // Change bits always count; with MWMO_INPUTAVAILABLE, messages already present count too, and
    // a due timer counts when QS_TIMER is requested.
    auto ready = [&] {
        UINT bits = 0;
        {
            std::lock_guard lock(q->mutex);
            bits = q->changeBits;
            if (flags & MWMO_INPUTAVAILABLE) {
                if (!q->posted.empty() || q->quit)
                    bits |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
                if (!q->incoming.empty())
                    bits |= QS_SENDMESSAGE;
                if (q->paintHint)
                    bits |= QS_PAINT;
            }
            if (!q->incoming.empty())
                bits |= QS_SENDMESSAGE;
        }
        if ((wakeMask & QS_TIMER) && NextTimerDue(q) <= NowMs())
            bits |= QS_TIMER;
        return (bits & wakeMask) != 0;
    };
    std::optional<DeadlockGuard> guard;
    if (milliseconds == INFINITE)
        guard.emplace("MsgWaitForMultipleObjects");
    for (;;) {
        DWORD wait = milliseconds;
        // The remaining time is recomputed from start on each pass, so a 500 ms wait that restarts
        // after 200 ms waits only 300 ms more.
        if (milliseconds != INFINITE) {
            const uint64_t elapsed = NowMs() - start;
            wait = elapsed >= milliseconds ? 0 : static_cast<DWORD>(milliseconds - elapsed);
        }
        bool timerCut = false;
        if (wakeMask & QS_TIMER) {
            const uint64_t due = NextTimerDue(q);
            if (due != UINT64_MAX) {
                const uint64_t now = NowMs();
                const uint64_t until = due > now ? due - now : 0;
                if (wait == INFINITE || until < wait) {
                    wait = static_cast<DWORD>(std::min<uint64_t>(until, 0x7FFFFFFF));
                    timerCut = true;
                }
            }
        }
        WaitOptions options;
        options.waitAll = (flags & MWMO_WAITALL) != 0;
        options.alertable = (flags & MWMO_ALERTABLE) != 0;
        options.extraReady = ready;
        const DWORD r = WaitForObjects(count, handles, wait, options);
        // A timeout caused only by shortening for a timer loops again so ready sees the due timer,
        // instead of reporting WAIT_TIMEOUT early.
        if (r == WAIT_TIMEOUT && timerCut)
            continue;
        return r;
    }
}

// Maps waitAll to MWMO_WAITALL and passes no other flags.
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds, DWORD wakeMask) {
    return MsgWaitForMultipleObjectsEx(count, handles, milliseconds, wakeMask, waitAll ? MWMO_WAITALL : 0);
}
