// The modal loop of dialogs, message boxes, wizards and programs' main dialogs.

#include "platform/ui/message.h"

#include "platform/base/errors.h"
#include "platform/base/thread.h"
#include "platform/ui/ui_internal.h"

#include <algorithm>
#include <vector>

namespace platform::ui {

namespace {

// One entry for each running loop. EndModalLoop sets ended and result, and the loop checks ended
// after every dispatched message.
struct ModalState {
    HWND hwnd;
    bool ended = false;
    INT_PTR result = 0;
};
// The loops running on this thread, innermost last. Each entry points at a RunModalLoop frame's
// local state and is removed before that frame returns.
thread_local std::vector<ModalState*> t_modal;

} // namespace

// Returns the result given to EndModalLoop. It returns -1 for an invalid window, a window of
// another thread, a WM_QUIT, or a window destroyed before it was ended.
INT_PTR RunModalLoop(HWND hwnd, const ModalLoopOptions& options) {
    WindowPtr window = ValidWindow(hwnd);
    if (!window)
        return -1;
    if (window->threadId != GetCurrentThreadId()) {
        SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
        return -1;
    }
    ModalState state{hwnd};
    t_modal.push_back(&state);
    // Pop runs on every return, including the one on WM_QUIT, so t_modal never keeps a pointer to
    // a frame that has gone.
    struct Pop {
        ModalState* s;
        ~Pop() { t_modal.erase(std::find(t_modal.begin(), t_modal.end(), s)); }
    } pop{&state};

    HWND owner = options.disableOwner;
    // The owner is re-enabled afterwards only if it was enabled here, and only if it still exists
    // then.
    const bool reenable = owner && IsWindowEnabled(owner);
    if (reenable)
        EnableWindow(owner, FALSE);
    struct Reenable {
        HWND owner;
        bool on;
        ~Reenable() {
            if (on && IsWindow(owner))
                EnableWindow(owner, TRUE);
        }
    } reenableGuard{owner, reenable};

    // WM_ENTERIDLE goes to idleNotify, else the owner, else the parent; when none exists it is not
    // sent.
    HWND notify = options.idleNotify ? options.idleNotify : GetWindow(hwnd, GW_OWNER);
    if (!notify)
        notify = GetParent(hwnd);
    bool idle = true;
    LONG idleCount = 0;
    bool showPending = (options.flags & MLF_SHOWONIDLE) && !(GetWindowLongW(hwnd, GWL_STYLE) & WS_VISIBLE);
    MSG msg{};
    auto finished = [&] { return state.ended || !IsWindow(hwnd); };
    for (;;) {
        // Idle work happens only while the queue is empty. Each pass shows a pending window once,
        // sends WM_ENTERIDLE, and calls onIdle with 0, 1, 2 and so on. Idle stops once onIdle
        // returns false or is absent, or when MLF_NOKICKIDLE is set.
        while (idle && !finished() && !PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
            if (showPending) {
                ShowWindow(hwnd, SW_SHOWNORMAL);
                UpdateWindow(hwnd);
                showPending = false;
            }
            if (!(options.flags & MLF_NOIDLEMSG) && notify)
                SendMessageW(notify, WM_ENTERIDLE, MSGF_DIALOGBOX, reinterpret_cast<LPARAM>(hwnd));
            if ((options.flags & MLF_NOKICKIDLE) || !options.onIdle || !options.onIdle(idleCount++))
                idle = false;
        }
        if (finished())
            break;
        do {
            if (!GetMessageW(&msg, nullptr, 0, 0)) {
                // The quit code is posted again so the caller's own loop also sees WM_QUIT.
                PostQuitMessage(static_cast<int>(msg.wParam));
                return -1;
            }
            if (!options.preTranslate || !options.preTranslate(msg)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
            if (finished())
                break;
            // Any other message re-arms idle work from count 0; paints and system timers alone do
            // not, so they cannot keep onIdle running.
            if (msg.message != WM_PAINT && msg.message != 0x0118 /* WM_SYSTIMER */) {
                idle = true;
                idleCount = 0;
            }
        } while (PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
        if (finished())
            break;
    }
    return state.ended ? state.result : -1;
}

BOOL EndModalLoop(HWND hwnd, INT_PTR result) {
    // Searching from the innermost loop means nested loops for the same window end the newest
    // unfinished one first. Returns FALSE when no running loop on this thread belongs to hwnd.
    for (auto it = t_modal.rbegin(); it != t_modal.rend(); ++it) {
        if ((*it)->hwnd == hwnd && !(*it)->ended) {
            (*it)->ended = true;
            (*it)->result = result;
            // Wakes the loop should it be waiting (for example when ended from a timer procedure).
            PostMessageW(hwnd, WM_NULL, 0, 0);
            return TRUE;
        }
    }
    return FALSE;
}

bool IsInModalLoop(HWND hwnd) {
    for (auto* s : t_modal)
        if (s->hwnd == hwnd && !s->ended)
            return true;
    return false;
}

} // namespace platform::ui
