/*
 * Connects the headless window core to an optional display back end, and gives that back end
 * read-outs of window state. A driver pointer is either set directly or made once by an installed
 * starter; window changes, tray changes and flushes are forwarded to it. The read-outs copy a
 * window's state, shape, pending paint and thread input under the window layer's lock. Driver() is
 * the only path to the driver: a fast acquire load first, then at most one starter call under a
 * once flag. Each forwarding call does nothing, or returns false, while no driver exists.
 */
#include "platform/ui/display.h"

#include "platform/base/strings.h"
#include "platform/gdi/wingdi.h"
#include "platform/ui/paint_internal.h"
#include "platform/ui/ui_internal.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

namespace platform::ui {

namespace {

// The starter is read only on a slow-path lookup; the driver pointer is written once and never
// cleared.
std::atomic<DisplayStarter> g_starter{nullptr};
std::atomic<DisplayDriver*> g_driver{nullptr};
std::once_flag g_started;

// The driver, started from the environment on first use when a back end is installed.
DisplayDriver* Driver() {
    // The acquire load pairs with the release store in SetDisplayDriver, so a driver built on
    // another thread is seen fully constructed.
    if (DisplayDriver* d = g_driver.load(std::memory_order_acquire))
        return d;
    DisplayStarter start = g_starter.load();
    if (!start)
        return nullptr;
    // call_once runs the starter at most once, even when threads race here. A starter that returns
    // null leaves the driver unset, and the spent flag means later calls never retry it; only
    // SetDisplayDriver can install a driver after that.
    std::call_once(g_started, [start] {
        if (DisplayDriver* d = start())
            SetDisplayDriver(d);
    });
    return g_driver.load(std::memory_order_acquire);
}

// A hidden window hides its whole subtree, because the visibility test comes before both its own
// flag and the recursion into children. Runs under the state mutex that PaintPending takes.
bool PaintPendingLocked(const Window& w) {
    if (!(w.style & WS_VISIBLE))
        return false;
    if (w.needsPaint)
        return true;
    for (HWND child : w.children)
        if (WindowPtr c = FindWindowLocked(child); c && PaintPendingLocked(*c))
            return true;
    return false;
}

} // namespace

void SetDisplayStarter(DisplayStarter start) {
    g_starter.store(start);
}

void SetDisplayDriver(DisplayDriver* driver) {
    g_driver.store(driver, std::memory_order_release);
}

bool DisplayShown() {
    return Driver() != nullptr;
}

void NoteWindowChange(HWND hwnd) {
    if (!hwnd)
        return;
    if (DisplayDriver* d = Driver())
        d->WindowChanged(hwnd);
}

void NoteTrayChange() {
    if (DisplayDriver* d = Driver())
        d->TrayChanged();
}

bool FlushDisplay(DWORD timeoutMs) {
    DisplayDriver* d = Driver();
    return d && d->Flush(timeoutMs);
}

void PrepareDisplay() {
    GetStockObject(DEFAULT_GUI_FONT);
    paint::ForgetControl(nullptr);
}

DisplayWindow DescribeWindow(HWND hwnd) {
    DisplayWindow s;
    State& st = GetState();
    std::lock_guard lock(st.mutex);
    WindowPtr w = FindWindowLocked(hwnd);
    // Unknown, not yet alive, dying and message-only windows all yield a default DisplayWindow
    // with alive false and every other field empty.
    if (!w || w->phase != Window::Phase::Alive || w->messageOnly)
        return s;
    s.alive = true;
    s.topLevel = w->parent == nullptr;
    s.style = w->style;
    s.exStyle = w->exStyle;
    s.rect = w->rect;
    s.client = w->client;
    s.owner = w->owner;
    s.threadId = w->threadId;
    s.text = w->text;
    s.className = w->cls ? w->cls->name : std::u16string();
    // Icon order: the window's big icon, then its small one, then the class's big icon, then the
    // class's small one.
    s.icon = w->iconBig ? w->iconBig : w->iconSmall;
    if (!s.icon && w->cls)
        s.icon = w->cls->wc.hIcon ? w->cls->wc.hIcon : w->cls->wc.hIconSm;
    s.layered = w->layered.set;
    s.layeredKey = w->layered.key;
    s.layeredAlpha = w->layered.alpha;
    s.layeredFlags = w->layered.flags;
    return s;
}

std::optional<std::vector<RECT>> WindowShapeRects(HWND hwnd) {
    HRGN region = CopyWindowShape(hwnd);
    if (!region)
        return std::nullopt;
    std::vector<RECT> rects;
    // The first call only asks for the size. The buffer is at least one RGNDATA long. Rectangles
    // are copied only when the second call fills exactly that size; otherwise the result is an
    // empty vector, which is still distinct from nullopt (no shape at all).
    const DWORD size = GetRegionData(region, 0, nullptr);
    std::vector<uint8_t> data(std::max<size_t>(size, sizeof(RGNDATA)));
    if (size && GetRegionData(region, size, reinterpret_cast<RGNDATA*>(data.data())) == size) {
        const auto* header = reinterpret_cast<const RGNDATAHEADER*>(data.data());
        rects.resize(header->nCount);
        std::memcpy(rects.data(), data.data() + sizeof(RGNDATAHEADER), rects.size() * sizeof(RECT));
    }
    // The region is a copy made for this call, so it is deleted on both paths.
    DeleteObject(region);
    return rects;
}

bool PaintPending(HWND root) {
    std::lock_guard lock(GetState().mutex);
    WindowPtr w = FindWindowLocked(root);
    return w && PaintPendingLocked(*w);
}

bool DrawWindowPicture(HWND hwnd, POINT origin, int width, int height, cairo_surface_t* target) {
    return paint::DrawPainted(hwnd, origin, width, height, target);
}

ThreadInput ThreadInputOf(DWORD threadId) {
    ThreadInput input;
    // An unknown thread has no queue and gets both handles null; a found queue's fields are read
    // under the state lock.
    if (QueuePtr q = FindQueue(threadId)) {
        std::lock_guard lock(GetState().mutex);
        input.capture = q->capture;
        input.focus = q->focus;
    }
    return input;
}

HWND WindowUnderPoint(HWND top, POINT screen) {
    return WindowFromPointIn(top, screen);
}

bool RunOnThread(DWORD threadId, std::function<void()> task) {
    return PostThreadTask(threadId, std::move(task));
}

void PostDisplayKey(HWND root, UINT message, WPARAM virtualKey, LPARAM keyData, std::u16string text) {
    // Every posted key is flagged with kKeyToFocus. The text is recorded before the post, and only
    // for key-down messages, so it is already in place when the thread takes the message.
    keyData |= kKeyToFocus;
    if (message == WM_KEYDOWN || message == WM_SYSKEYDOWN)
        RecordKeyText(root, keyData, std::move(text));
    PostMessageW(root, message, virtualKey, keyData);
}

} // namespace platform::ui
