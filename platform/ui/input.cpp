/*
 * Makes synthetic input by posting messages to the window a user's input would reach, and keeps a
 * per-thread virtual key state. Mouse functions place the cursor, pick the target (the capture on
 * the target thread's queue, read under the shared state mutex, else the window under the point)
 * and post button, wheel or move messages; key functions post to the focus of the target's thread.
 * NoteKeyMessage, called while key messages are handled, is the only writer of the state
 * GetKeyState reads, so that state belongs to the handling thread, not the posting one. Key texts
 * are a separate process-wide map under their own mutex.
 */
#include "platform/ui/input.h"

#include "platform/base/thread.h"
#include "platform/ui/controls_internal.h"
#include "platform/ui/dialog.h"
#include "platform/ui/display.h"
#include "platform/ui/menu.h"
#include "platform/ui/ui_internal.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <mutex>

namespace {

// Per virtual key: down from a seen key-down until its key-up; toggled flips on each fresh press.
struct KeyState {
    std::array<bool, 256> down{};
    std::array<bool, 256> toggled{};
};

// thread_local: each thread sees only the key messages it noted itself.
KeyState& Keys() {
    thread_local KeyState state;
    return state;
}

// The window with the focus on the thread that owns `window`, or `window` when that thread has none.
HWND FocusOfThread(HWND window) {
    // A handle with no thread is returned as given.
    const DWORD thread = GetWindowThreadProcessId(window, nullptr);
    if (!thread)
        return window;
    if (auto queue = platform::ui::FindQueue(thread)) {
        // The queue's focus is read under the shared state mutex.
        std::lock_guard lock(platform::ui::GetState().mutex);
        if (queue->focus)
            return queue->focus;
    }
    return window;
}

BOOL Post(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return PostMessageW(hwnd, msg, wParam, lParam);
}

// Repeat count 1; a release also sets bits 30 and 31 (previously down, transition). Scan code and
// extended bit stay zero, so vk is not used.
LPARAM KeyData(WPARAM vk, bool up) {
    LPARAM data = 1;
    (void)vk;
    if (up)
        data |= static_cast<LPARAM>(0xC0000000u);
    return data;
}

POINT CentreOf(HWND hwnd) {
    RECT rc;
    GetClientRect(hwnd, &rc);
    return POINT{(rc.right - rc.left) / 2, (rc.bottom - rc.top) / 2};
}

// Refuses invalid, disabled or hidden windows. Moves the cursor to the point in screen
// coordinates, then posts the press with the button flags and the release with none at the client
// point; up of 0 posts only the press.
BOOL ClickWith(HWND hwnd, int x, int y, UINT down, UINT up, WPARAM keys) {
    if (!IsWindow(hwnd) || !IsWindowEnabled(hwnd) || !IsWindowVisible(hwnd))
        return FALSE;
    POINT screen{x, y};
    ClientToScreen(hwnd, &screen);
    SetCursorPos(screen.x, screen.y);
    const LPARAM at = MAKELPARAM(x, y);
    if (!Post(hwnd, down, keys, at))
        return FALSE;
    return up ? Post(hwnd, up, 0, at) : TRUE;
}

} // namespace

// Keys outside 0..255 read as 0. The high bit (0x8000, negative as a SHORT) means down and bit 0
// toggled, so callers test down with < 0.
SHORT GetKeyState(int virtualKey) {
    if (virtualKey < 0 || virtualKey > 255)
        return 0;
    const auto& keys = Keys();
    SHORT state = 0;
    if (keys.down[static_cast<size_t>(virtualKey)])
        state = static_cast<SHORT>(0x8000);
    if (keys.toggled[static_cast<size_t>(virtualKey)])
        state = static_cast<SHORT>(state | 1);
    return state;
}

// Keeps only the down bit of the calling thread's noted state.
SHORT GetAsyncKeyState(int virtualKey) {
    return static_cast<SHORT>(GetKeyState(virtualKey) & static_cast<SHORT>(0x8000));
}

namespace {

// Shared across threads; 500 ms by default, which SetDoubleClickTime(0) restores.
std::atomic<UINT> g_doubleClickTime{500};

// Text a key typed, keyed by window and KeyName, shared across threads under lock.
struct KeyTexts {
    std::mutex lock;
    std::map<std::pair<HWND, LPARAM>, std::u16string> texts;
};

KeyTexts& GetKeyTexts() {
    static KeyTexts texts;
    return texts;
}

// The part of the key data that names the key: scan code and extended bit.
LPARAM KeyName(LPARAM keyData) {
    // Keeps bits 16 to 24 of the key data, the scan code (16-23) and extended bit (24); repeat
    // count and transition bits drop out, so a press and its release give the same name.
    return keyData & 0x01FF0000;
}

} // namespace

UINT GetDoubleClickTime() {
    return g_doubleClickTime.load();
}

BOOL SetDoubleClickTime(UINT milliseconds) {
    g_doubleClickTime.store(milliseconds ? milliseconds : 500);
    return TRUE;
}

namespace platform::ui {

// Past 512 entries the map is emptied whole before the new entry goes in, which bounds its size.
void RecordKeyText(HWND hwnd, LPARAM keyData, std::u16string text) {
    auto& t = GetKeyTexts();
    std::lock_guard guard(t.lock);
    // One entry per window and key: a key typed again replaces what it typed before.
    if (t.texts.size() > 512)
        t.texts.clear();
    t.texts[{hwnd, KeyName(keyData)}] = std::move(text);
}

// Re-keys a window's text for a key to another window; nothing happens when from had none, and an
// entry already under to is replaced.
void MoveKeyText(HWND from, HWND to, LPARAM keyData) {
    auto& t = GetKeyTexts();
    std::lock_guard guard(t.lock);
    auto it = t.texts.find({from, KeyName(keyData)});
    if (it == t.texts.end())
        return;
    std::u16string text = std::move(it->second);
    t.texts.erase(it);
    t.texts[{to, KeyName(keyData)}] = std::move(text);
}

// Copies the text out and leaves the entry in place.
bool FindKeyText(HWND hwnd, LPARAM keyData, std::u16string& text) {
    auto& t = GetKeyTexts();
    std::lock_guard guard(t.lock);
    auto it = t.texts.find({hwnd, KeyName(keyData)});
    if (it == t.texts.end())
        return false;
    text = it->second;
    return true;
}

// Only the change from up to down flips toggled, so repeated key-downs while held do not; a key-up
// clears down. Keys above 255 are ignored.
void NoteKeyMessage(UINT msg, WPARAM wParam) {
    if (wParam > 255)
        return;
    auto& keys = Keys();
    if (msg == WM_KEYDOWN || msg == WM_SYSKEYDOWN) {
        if (!keys.down[wParam])
            keys.toggled[wParam] = !keys.toggled[wParam];
        keys.down[wParam] = true;
    } else if (msg == WM_KEYUP || msg == WM_SYSKEYUP) {
        keys.down[wParam] = false;
    }
}

BOOL Click(HWND control) {
    const POINT c = CentreOf(control);
    return ClickWith(control, c.x, c.y, WM_LBUTTONDOWN, WM_LBUTTONUP, MK_LBUTTON);
}

// Posts press, release, double-click, release at the centre, the order a real double-click gives.
BOOL DoubleClick(HWND control) {
    const POINT c = CentreOf(control);
    if (!ClickWith(control, c.x, c.y, WM_LBUTTONDOWN, WM_LBUTTONUP, MK_LBUTTON))
        return FALSE;
    return ClickWith(control, c.x, c.y, WM_LBUTTONDBLCLK, WM_LBUTTONUP, MK_LBUTTON);
}

BOOL MoveMouse(int screenX, int screenY) {
    // The point read back after setting the cursor is the one that picks the window.
    SetCursorPos(screenX, screenY);
    POINT at{};
    GetCursorPos(&at);
    HWND target = WindowFromPoint(at);
    if (!target)
        return FALSE;
    // The window with the capture on the thread of the window under the mouse takes it instead.
    if (auto queue = FindQueue(GetWindowThreadProcessId(target, nullptr))) {
        std::lock_guard lock(GetState().mutex);
        if (queue->capture)
            target = queue->capture;
    }
    ScreenToClient(target, &at);
    // The WORD casts keep negative client coordinates in their 16-bit two's-complement form.
    return Post(target, WM_MOUSEMOVE, 0, MAKELPARAM(static_cast<WORD>(at.x), static_cast<WORD>(at.y)));
}

namespace {

// The window that takes the mouse at a screen point: the capture of the thread of the window under it (or of the
// calling thread when there is no window), else that window. `client`: it takes it as a client message.
HWND MouseTarget(POINT screen, bool& client) {
    HWND under = WindowFromPoint(screen);
    const DWORD thread = under ? GetWindowThreadProcessId(under, nullptr) : GetCurrentThreadId();
    if (auto queue = FindQueue(thread)) {
        std::lock_guard lock(GetState().mutex);
        if (queue->capture) {
            client = true;
            return queue->capture;
        }
    }
    // Without a capture, client is true only when the hit test on the window under the point gives
    // HTCLIENT.
    client = under && HitTestAt(under, screen) == HTCLIENT;
    return under;
}

// Non-client presses carry the hit-test code and stay in screen coordinates; client presses are
// converted to client coordinates and carry MK_LBUTTON only on the press.
BOOL MouseButtonAt(int screenX, int screenY, bool down) {
    SetCursorPos(screenX, screenY);
    POINT at{};
    GetCursorPos(&at);
    bool client = false;
    HWND target = MouseTarget(at, client);
    if (!target || !IsWindowEnabled(target))
        return FALSE;
    if (!client) {
        const auto hit = static_cast<WPARAM>(HitTestAt(target, at));
        return Post(target, down ? WM_NCLBUTTONDOWN : WM_NCLBUTTONUP, hit,
                    MAKELPARAM(static_cast<WORD>(at.x), static_cast<WORD>(at.y)));
    }
    ScreenToClient(target, &at);
    return Post(target, down ? WM_LBUTTONDOWN : WM_LBUTTONUP, down ? MK_LBUTTON : 0,
                MAKELPARAM(static_cast<WORD>(at.x), static_cast<WORD>(at.y)));
}

} // namespace

BOOL PressMouseAt(int screenX, int screenY) {
    return MouseButtonAt(screenX, screenY, true);
}

BOOL ReleaseMouseAt(int screenX, int screenY) {
    return MouseButtonAt(screenX, screenY, false);
}

BOOL TurnWheelAt(int screenX, int screenY, int notches) {
    SetCursorPos(screenX, screenY);
    POINT at{};
    GetCursorPos(&at);
    bool client = false;
    HWND target = MouseTarget(at, client);
    if (!target || !IsWindowEnabled(target))
        return FALSE;
    // Clamping to ±273 notches keeps the delta in a SHORT: 273 * WHEEL_DELTA (120) = 32760, below
    // 32767. The low word's key flags are 0 and the point stays in screen coordinates.
    const int delta = std::clamp(notches, -273, 273) * WHEEL_DELTA;
    return Post(target, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(static_cast<SHORT>(delta))),
                MAKELPARAM(static_cast<WORD>(at.x), static_cast<WORD>(at.y)));
}

BOOL ClickAt(HWND window, int x, int y) {
    return ClickWith(window, x, y, WM_LBUTTONDOWN, WM_LBUTTONUP, MK_LBUTTON);
}

BOOL RightClick(HWND control) {
    const POINT c = CentreOf(control);
    if (!ClickWith(control, c.x, c.y, WM_RBUTTONDOWN, WM_RBUTTONUP, MK_RBUTTON))
        return FALSE;
    POINT screen = c;
    ClientToScreen(control, &screen);
    // WM_CONTEXTMENU names the control in wParam and carries the centre in screen coordinates.
    return Post(control, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(control), MAKELPARAM(screen.x, screen.y));
}

BOOL FocusControl(HWND control) {
    if (!IsWindow(control) || !IsWindowEnabled(control) || !IsWindowVisible(control))
        return FALSE;
    HWND parent = GetParent(control);
    if (!parent)
        return FALSE;
    // With lParam TRUE, WM_NEXTDLGCTL takes wParam as the control to focus; the parent handles it
    // on its own thread.
    return Post(parent, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control), TRUE);
}

BOOL PressKey(HWND window, int virtualKey, UINT modifiers) {
    if (!IsWindow(window))
        return FALSE;
    HWND target = FocusOfThread(window);
    // Modifiers go down in the order Shift, Control, Alt and come up in reverse, around the key
    // itself. With Alt every message is the SYS variant.
    const std::pair<UINT, int> mods[] = {{kShift, VK_SHIFT}, {kControl, VK_CONTROL}, {kAlt, VK_MENU}};
    const bool alt = (modifiers & kAlt) != 0;
    for (auto [flag, vk] : mods)
        if (modifiers & flag)
            Post(target, alt ? WM_SYSKEYDOWN : WM_KEYDOWN, static_cast<WPARAM>(vk), KeyData(vk, false));
    const auto vk = static_cast<WPARAM>(virtualKey);
    // The character comes from TranslateMessage, as the thread's message loop handles the key.
    Post(target, alt ? WM_SYSKEYDOWN : WM_KEYDOWN, vk, KeyData(vk, false));
    Post(target, alt ? WM_SYSKEYUP : WM_KEYUP, vk, KeyData(vk, true));
    for (auto it = std::rbegin(mods); it != std::rend(mods); ++it)
        if (modifiers & it->first)
            Post(target, alt ? WM_SYSKEYUP : WM_KEYUP, static_cast<WPARAM>(it->second), KeyData(vk, true));
    // Failed posts are not reported; the result is TRUE once the window exists.
    return TRUE;
}

BOOL TypeText(HWND window, const std::u16string& text) {
    if (!IsWindow(window))
        return FALSE;
    HWND target = FocusOfThread(window);
    // Each character is one WM_CHAR with repeat count 1; '\n' is sent as '\r'. The first failed
    // post stops the typing.
    for (char16_t c : text)
        if (!Post(target, WM_CHAR, c == u'\n' ? u'\r' : c, 1))
            return FALSE;
    return TRUE;
}

BOOL ChooseMenuItem(HWND owner, UINT id) {
    if (!IsWindow(owner))
        return FALSE;
    // High word 0 marks the command as coming from a menu; lParam 0 names no control.
    return Post(owner, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), 0), 0);
}

BOOL ChooseSystemMenuItem(HWND window, UINT id) {
    if (!IsWindow(window))
        return FALSE;
    HMENU system = GetSystemMenu(window, FALSE);
    if (!system)
        return FALSE;
    // GetMenuState gives -1 for an id not in the menu; submenus and separators are refused as
    // well.
    const UINT state = GetMenuState(system, id, MF_BYCOMMAND);
    if (state == static_cast<UINT>(-1) || (state & (MF_GRAYED | MF_DISABLED | MF_POPUP | MF_SEPARATOR)))
        return FALSE;
    return Post(window, WM_SYSCOMMAND, static_cast<WPARAM>(id), 0);
}

BOOL ChooseComboItem(HWND combo, int index) {
    if (!IsWindow(combo) || !IsWindowEnabled(combo) || !IsWindowVisible(combo))
        return FALSE;
    // The combo box handles kComboChooseItem itself and makes the notifications.
    return Post(combo, stdctl::kComboChooseItem, static_cast<WPARAM>(index), 0);
}

void DrainMessages(HWND dialog) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        // WM_QUIT is posted again so the enclosing loop still ends, and draining stops there.
        if (msg.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(msg.wParam));
            return;
        }
        // IsWindow skips a dialog that an earlier message of this drain destroyed.
        if (dialog && IsWindow(dialog) && IsDialogMessageW(dialog, &msg))
            continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

} // namespace platform::ui
