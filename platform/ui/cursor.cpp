// The mouse cursor: its position and its shape.

#include "platform/ui/window.h"

#include "platform/base/errors.h"
#include "platform/gdi/pixels.h"
#include "platform/ui/ui_internal.h"

#include <algorithm>

using namespace platform;
using namespace platform::ui;

// Null is accepted and hides the cursor. Any other handle must be an icon handle, otherwise the
// shape is left unchanged and null is returned. The previous shape is returned under the state
// mutex.
HCURSOR SetCursor(HCURSOR cursor) {
    if (cursor && !platform::gdi::IsIconHandle(cursor)) {
        SetLastError(ERROR_INVALID_CURSOR_HANDLE);
        return nullptr;
    }
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    HCURSOR old = s.cursorShape;
    s.cursorShape = cursor;
    return old;
}

HCURSOR GetCursor() {
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    return s.cursorShape;
}

// Copies the stored position while holding the state mutex.
BOOL GetCursorPos(LPPOINT point) {
    if (!point) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    *point = s.cursor;
    return TRUE;
}

BOOL SetCursorPos(int x, int y) {
    State& s = GetState();
    const SIZE screen = CurrentScreen().size;
    // The point is clamped to the whole screen, so with a width of 1920, x=5000 becomes 1919 and
    // x=-1 becomes 0.
    POINT moved{std::clamp<LONG>(x, 0, screen.cx - 1), std::clamp<LONG>(y, 0, screen.cy - 1)};
    {
        std::lock_guard lock(s.mutex);
        s.cursor = moved;
    }
    // Called after the lock is released, so the mutex is not held during the notification.
    OnCursorMoved(moved);
    return TRUE;
}
