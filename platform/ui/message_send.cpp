// Sending: a message sent to a window of another thread waits in that thread's queue until the thread serves it;
// the sender waits for the answer and serves what is sent to it meanwhile.

#include "platform/ui/message.h"

#include "platform/base/errors.h"
#include "platform/base/sync.h"
#include "platform/base/thread.h"
#include "platform/ui/broker.h"
#include "platform/ui/ui_internal.h"

#include <algorithm>
#include <cstdio>

namespace platform::ui {

namespace {

// After this many milliseconds without a fetch, while not waiting for messages, IsHung reports a
// thread as hung.
constexpr uint64_t kHungMs = 5000;

// Pops one callback under the lock and runs it unlocked, so callbacks queued while running are
// also run by this loop.
void RunCallbacks(const QueuePtr& q) {
    for (;;) {
        std::function<void()> f;
        {
            std::lock_guard lock(q->mutex);
            if (q->callbacks.empty())
                return;
            f = std::move(q->callbacks.front());
            q->callbacks.pop_front();
        }
        f();
    }
}

// Only the first reply counts, so an answer from ReplyMessage is not overwritten when the
// procedure returns. When a callback is set and not cancelled, it is queued to the sender thread
// instead of waking that thread. Notify messages wake no sender.
void Reply(const SentMessagePtr& sm, LRESULT result) {
    if (sm->replied)
        return;
    sm->replied = true;
    sm->result = result;
    if (sm->callback && !sm->cancelled.load()) {
        // If the sender's queue is gone, the callback is dropped, but done is still set.
        if (QueuePtr sender = FindQueue(sm->senderThread)) {
            auto callback = sm->callback;
            const HWND hwnd = sm->hwnd;
            const UINT msg = sm->msg;
            const ULONG_PTR data = sm->callbackData;
            {
                std::lock_guard lock(sender->mutex);
                sender->callbacks.emplace_back([=] { callback(hwnd, msg, data, result); });
                sender->changeBits |= QS_POSTMESSAGE;
            }
            WakeQueue(sender);
        }
        sm->done.store(true);
        return;
    }
    sm->done.store(true);
    if (sm->senderThread && !sm->notify)
        WakeThread(sm->senderThread);
}

// Handles every message other threads have sent to this thread.
void ServeIncoming(const QueuePtr& q) {
    for (;;) {
        SentMessagePtr sm;
        {
            std::lock_guard lock(q->mutex);
            if (q->incoming.empty())
                break;
            sm = q->incoming.front();
            q->incoming.pop_front();
        }
        // A message whose sender timed out is skipped without a reply.
        if (sm->cancelled.load())
            continue;
        // With no live window and no task, the result stays 0.
        WindowPtr w = FindLiveWindow(sm->hwnd);
        LRESULT result = 0;
        // receiving acts as a stack for nested sends; InSendMessage, InSendMessageEx and
        // ReplyMessage read its top.
        q->receiving.push_back(sm);
        // Finish pops the stack and replies on every exit from the iteration, including an
        // exception from the procedure.
        struct Finish {
            const QueuePtr& q;
            const SentMessagePtr& sm;
            LRESULT& result;
            ~Finish() {
                q->receiving.pop_back();
                Reply(sm, result);
            }
        } finish{q, sm, result};
        if (sm->task)
            result = sm->task();
        else if (w)
            result = CallWindowProcedure(w, sm->msg, sm->wParam, sm->lParam);
    }
    // Callbacks run after the sent messages, including the results queued by Reply for
    // SendMessageCallbackW.
    RunCallbacks(q);
}

// A thread blocked in WaitForInput is never hung; otherwise a last fetch 6000 ms ago exceeds
// kHungMs and counts as hung.
bool IsHung(const QueuePtr& q) {
    return !q->waitingForMessages.load() && NowMs() - q->lastRetrieveMs.load() > kHungMs;
}

// Builds the label for DeadlockGuard; snprintf truncates it to fit the 160-byte buffer.
std::string Describe(const char* what, HWND hwnd, UINT msg, DWORD target) {
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, "%s(hwnd %#llx, message %#x) to thread %u", what,
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(hwnd)), msg,
                  static_cast<unsigned>(target));
    return buffer;
}

// Loops as follows: serve this thread's incoming messages unless SMTO_BLOCK is set, return if
// answered, otherwise wait until answered, the deadline passes or new input arrives. `ok` is false
// only on timeout.
LRESULT WaitForReply(const QueuePtr& self, const QueuePtr& target, const SentMessagePtr& sm, UINT flags, DWORD timeout,
                     bool& ok) {
    DeadlockGuard guard(Describe("SendMessage", sm->hwnd, sm->msg, target ? target->threadId : 0));
    const uint64_t start = NowMs();
    const bool block = (flags & SMTO_BLOCK) != 0;
    for (;;) {
        if (!block)
            ServeIncoming(self);
        if (sm->done.load()) {
            ok = true;
            return sm->result;
        }
        DWORD wait = INFINITE;
        uint64_t deadline = UINT64_MAX;
        if (timeout != INFINITE) {
            const uint64_t now = NowMs();
            const uint64_t elapsed = now - start;
            if (elapsed >= timeout) {
                if ((flags & SMTO_NOTIMEOUTIFNOTHUNG) && target && !IsHung(target)) {
                    // The receiver is alive: wait on, looking again when it could have become hung.
                    wait = static_cast<DWORD>(kHungMs);
                    deadline = now + kHungMs;
                } else {
                    // Cancellation is set before removal, so a receiver that already popped the
                    // message skips it; a reply that lands meanwhile is still returned.
                    sm->cancelled.store(true);
                    if (target) {
                        std::lock_guard lock(target->mutex);
                        auto& in = target->incoming;
                        in.erase(std::remove(in.begin(), in.end(), sm), in.end());
                    }
                    if (sm->done.load()) {
                        ok = true;
                        return sm->result;
                    }
                    ok = false;
                    SetLastError(ERROR_TIMEOUT);
                    return 0;
                }
            } else {
                // With a timeout of 1000 and 300 elapsed, the wait is 700 and the deadline start +
                // 1000.
                wait = static_cast<DWORD>(timeout - elapsed);
                deadline = start + timeout;
            }
        }
        WaitOptions options;
        options.extraReady = [&] {
            if (sm->done.load() || NowMs() >= deadline)
                return true;
            // With SMTO_BLOCK, incoming messages do not end the wait because they are not served.
            if (block)
                return false;
            std::lock_guard lock(self->mutex);
            return !self->incoming.empty() || !self->callbacks.empty();
        };
        WaitForObjects(0, nullptr, wait, options);
    }
}

// Hands a sent message to the thread that owns its window and wakes that thread; false (and
// ERROR_INVALID_WINDOW_HANDLE) when the thread has ended.
bool DeliverSent(const QueuePtr& target, const std::shared_ptr<SentMessage>& sm) {
    {
        std::lock_guard lock(target->mutex);
        if (target->ended) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return false;
        }
        target->incoming.push_back(sm);
        target->changeBits |= QS_SENDMESSAGE;
    }
    WakeQueue(target);
    return true;
}

// A window on the calling thread is called directly, with no queue and no timeout; otherwise the
// message is queued to the owner thread and the caller waits for the reply.
LRESULT SendToThread(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT flags, DWORD timeout, bool& ok,
                     std::function<LRESULT()> task) {
    ok = false;
    WindowPtr w = ValidWindow(hwnd);
    if (!w)
        return 0;
    QueuePtr self = CurrentQueue();
    if (w->threadId == self->threadId) {
        ok = true;
        return task ? task() : CallWindowProcedure(w, msg, wParam, lParam);
    }
    QueuePtr target = FindQueue(w->threadId);
    if (!target) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // SMTO_ABORTIFHUNG fails at once, before queuing, if the target already looks hung.
    if ((flags & SMTO_ABORTIFHUNG) && IsHung(target)) {
        SetLastError(ERROR_TIMEOUT);
        return 0;
    }
    auto sm = std::make_shared<SentMessage>();
    sm->hwnd = hwnd;
    sm->msg = msg;
    sm->wParam = wParam;
    sm->lParam = lParam;
    sm->senderThread = self->threadId;
    sm->task = std::move(task);
    if (!DeliverSent(target, sm))
        return 0;
    return WaitForReply(self, target, sm, flags, timeout, ok);
}

} // namespace

void ServeSentMessages(const QueuePtr& queue) {
    ServeIncoming(queue);
}

LRESULT SendLocal(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT flags, DWORD timeout, bool& ok) {
    return SendToThread(hwnd, msg, wParam, lParam, flags, timeout, ok, nullptr);
}

// Sends WM_NULL with no timeout; the task runs on the window's thread in place of the window
// procedure, and its return value is the result.
LRESULT RunOnWindowThread(HWND hwnd, std::function<LRESULT()> task, bool& ok) {
    return SendToThread(hwnd, WM_NULL, 0, 0, SMTO_NORMAL, INFINITE, ok, std::move(task));
}

} // namespace platform::ui

using namespace platform;
using namespace platform::ui;

// A broadcast sends to each snapshot window without collecting results, stores 0 and returns TRUE.
// `*result` is 0 whenever the send fails.
LRESULT SendMessageTimeoutW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeout,
                            PDWORD_PTR result) {
    if (hwnd == HWND_BROADCAST) {
        for (HWND h : BroadcastTargets())
            SendMessageTimeoutW(h, msg, wParam, lParam, flags, timeout, nullptr);
        if (result)
            *result = 0;
        return TRUE;
    }
    LRESULT r = 0;
    bool ok = false;
    if (IsRemoteWindow(hwnd))
        ok = broker::RemoteSend(hwnd, msg, wParam, lParam, flags, timeout, r);
    else
        r = SendLocal(hwnd, msg, wParam, lParam, flags, timeout, ok);
    if (result)
        *result = ok ? static_cast<DWORD_PTR>(r) : 0;
    return ok ? TRUE : FALSE;
}

// Failure is not reported separately; the result then stays 0.
LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (hwnd == HWND_BROADCAST) {
        DWORD_PTR ignored;
        SendMessageTimeoutW(hwnd, msg, wParam, lParam, SMTO_NORMAL, INFINITE, &ignored);
        return 0;
    }
    LRESULT r = 0;
    bool ok = false;
    if (IsRemoteWindow(hwnd)) {
        broker::RemoteSend(hwnd, msg, wParam, lParam, SMTO_NORMAL, INFINITE, r);
        return r;
    }
    return SendLocal(hwnd, msg, wParam, lParam, SMTO_NORMAL, INFINITE, ok);
}

// Remote windows and broadcasts fall back to posting; a same-thread window is called directly, and
// otherwise the message is queued without a sender and the call returns without waiting.
BOOL SendNotifyMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (IsRemoteWindow(hwnd) || hwnd == HWND_BROADCAST)
        return PostMessageW(hwnd, msg, wParam, lParam);
    WindowPtr w = ValidWindow(hwnd);
    if (!w)
        return FALSE;
    if (w->threadId == GetCurrentThreadId()) {
        CallWindowProcedure(w, msg, wParam, lParam);
        return TRUE;
    }
    QueuePtr target = FindQueue(w->threadId);
    if (!target) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    auto sm = std::make_shared<SentMessage>();
    sm->hwnd = hwnd;
    sm->msg = msg;
    sm->wParam = wParam;
    sm->lParam = lParam;
    sm->notify = true;
    if (!DeliverSent(target, sm))
        return FALSE;
    return TRUE;
}

// A same-thread window is called and its callback runs at once. Otherwise, without a callback the
// message is treated as a notify; with one, the result later arrives as a callback on this thread.
BOOL SendMessageCallbackW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, SENDASYNCPROC callback, ULONG_PTR data) {
    WindowPtr w = ValidWindow(hwnd);
    if (!w)
        return FALSE;
    QueuePtr self = CurrentQueue();
    if (w->threadId == self->threadId) {
        const LRESULT r = CallWindowProcedure(w, msg, wParam, lParam);
        if (callback)
            callback(hwnd, msg, data, r);
        return TRUE;
    }
    QueuePtr target = FindQueue(w->threadId);
    if (!target) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    auto sm = std::make_shared<SentMessage>();
    sm->hwnd = hwnd;
    sm->msg = msg;
    sm->wParam = wParam;
    sm->lParam = lParam;
    sm->senderThread = self->threadId;
    sm->notify = callback == nullptr;
    sm->callback = callback;
    sm->callbackData = data;
    if (!DeliverSent(target, sm))
        return FALSE;
    return TRUE;
}

BOOL InSendMessage() {
    QueuePtr q = CurrentQueue();
    return q->receiving.empty() ? FALSE : TRUE;
}

// The flags describe the innermost sent message being served.
DWORD InSendMessageEx(LPVOID) {
    QueuePtr q = CurrentQueue();
    if (q->receiving.empty())
        return ISMEX_NOSEND;
    const auto& sm = q->receiving.back();
    DWORD r = sm->notify ? ISMEX_NOTIFY : (sm->callback ? ISMEX_CALLBACK : ISMEX_SEND);
    if (sm->replied)
        r |= ISMEX_REPLIED;
    return r;
}

// Fails when no sent message is being served, it was already answered, or it is a notify. Replying
// early lets the sender go on, and the procedure's later return value is ignored.
BOOL ReplyMessage(LRESULT result) {
    QueuePtr q = CurrentQueue();
    if (q->receiving.empty())
        return FALSE;
    const auto& sm = q->receiving.back();
    if (sm->replied || sm->notify)
        return FALSE;
    Reply(sm, result);
    return TRUE;
}
