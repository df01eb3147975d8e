// Test support: serving the thread's windows until something holds, with a deadline.
#pragma once

#include "platform/ui/dialog.h"
#include "platform/ui/message.h"
#include "platform/ui/window.h"

#include <chrono>
#include <functional>
#include <thread>

namespace testsupport {

// Delivers the thread's messages (sent, posted, timers) and then asks `condition`, again and again, until it holds;
// false when `limit` passes first, so that a test fails instead of hanging. One round of messages is always
// delivered, also with no time at all. Each message goes to the modeless `dialog` first (IsDialogMessageW, for its
// keyboard navigation, as a program's message loop hands it over) when one is given. Between rounds with nothing to
// deliver it sleeps on the host's clock, not the layer's, so that a test that holds the layer clock still does not
// stop it.
inline bool PumpUntil(const std::function<bool()>& condition, HWND dialog,
                      std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        bool delivered = false;
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            delivered = true;
            if (dialog && IsWindow(dialog) && IsDialogMessageW(dialog, &msg))
                continue;
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        if (!delivered)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

inline bool PumpUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    return PumpUntil(condition, nullptr, limit);
}

} // namespace testsupport
