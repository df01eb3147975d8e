// System metrics and session-wide parameters.

#include "platform/ui/window.h"

#include "platform/base/errors.h"
#include "platform/base/machine.h"
#include "platform/base/machine_files.h"
#include "platform/fs/wholefile.h"
#include "platform/gdi/rect.h"
#include "platform/ui/display.h"
#include "platform/ui/window_internal.h"

#include <fstream>
#include <mutex>
#include <sys/stat.h>

using namespace platform;
using namespace platform::ui;

namespace platform::ui {
namespace {

// Reads the value that SaveForegroundLockTimeout wrote, parsing it as long long and casting it to
// int; a missing file, or one that does not start with a number, gives 200000.
int ForegroundLockTimeoutFromFile() {
    std::ifstream in(machine::PathOf("ui/foreground_lock_timeout"));
    long long value = 0;
    if (in >> value)
        return static_cast<int>(value);
    return 200000;
}

// Writes the value as decimal text followed by a newline, so ForegroundLockTimeoutFromFile can
// read it back with >>. The folder is made first so the file has somewhere to go.
void SaveForegroundLockTimeout(DWORD value) {
    const std::string dir = machine::PathOf("ui");
    machine::MakePrivateFolder(dir);
    platform::fs::WriteWholeFile(dir + "/foreground_lock_timeout", std::to_string(value) + "\n", 0);
}

// Guards g_screen, which CurrentScreen copies and SetScreenArea replaces. Until SetScreenArea is
// called, the screen has the default size and a work area that stops kTaskbar pixels above the
// bottom.
std::mutex g_screenLock;
ScreenArea g_screen{SIZE{kScreenWidth, kScreenHeight}, RECT{0, 0, kScreenWidth, kScreenHeight - kTaskbar}};

} // namespace

// DisplayShown runs before the lock is taken, so a back end that reports through SetScreenArea as
// it starts does not wait on a lock held here. The copy is taken under the lock, so its size and
// work area always belong together.
ScreenArea CurrentScreen() {
    // A display back end reports its screen when it starts.
    DisplayShown();
    std::lock_guard guard(g_screenLock);
    return g_screen;
}

// A size with a side of zero or less is ignored. A work area not wholly inside the screen becomes
// the whole screen. For example, with size 800x600, work {0,0,800,650} intersects to
// {0,0,800,600}, which differs, so the whole screen is used; {0,0,800,560} is kept, and a work
// area with no overlap also becomes the whole screen.
void SetScreenArea(SIZE size, RECT work) {
    if (size.cx <= 0 || size.cy <= 0)
        return;
    RECT whole{0, 0, size.cx, size.cy};
    RECT inside{};
    if (!IntersectRect(&inside, &work, &whole) || !EqualRect(&inside, &work))
        work = whole;
    std::lock_guard guard(g_screenLock);
    g_screen = ScreenArea{size, work};
}

} // namespace platform::ui

// Screen-sized metrics come from CurrentScreen and the rest are fixed layout constants. Any index
// not listed returns 0.
int GetSystemMetrics(int index) {
    switch (index) {
    case SM_CXSCREEN:
    case SM_CXVIRTUALSCREEN:
        return CurrentScreen().size.cx;
    case SM_CYSCREEN:
    case SM_CYVIRTUALSCREEN:
        return CurrentScreen().size.cy;
    case SM_CXVSCROLL:
    case SM_CYHSCROLL:
        return kScroll;
    case SM_CYCAPTION:
        return kCaption;
    case SM_CXBORDER:
    case SM_CYBORDER:
        return kBorder;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME:
        return kDlgFrame;
    case SM_CXFRAME:
    case SM_CYFRAME:
        return kFrame;
    case SM_CXICON:
    case SM_CYICON:
    case SM_CXCURSOR:
    case SM_CYCURSOR:
        return 32;
    case SM_CXSMICON:
    case SM_CYSMICON:
        return 16;
    case SM_CYMENU:
        return kMenu;
    case SM_CXFULLSCREEN: {
        const RECT work = CurrentScreen().work;
        return work.right - work.left;
    }
    case SM_CYFULLSCREEN: {
        const RECT work = CurrentScreen().work;
        // The height leaves out one caption, so a work area from 0 to 560 gives 560 - kCaption.
        return work.bottom - work.top - kCaption;
    }
    case SM_CXMIN:
        return 112;
    case SM_CYMIN:
        return 27;
    case SM_CXDOUBLECLK:
    case SM_CYDOUBLECLK:
        return 4;
    case SM_CXEDGE:
    case SM_CYEDGE:
        return kEdge;
    case SM_CXMINIMIZED:
        return kMinimizedWidth;
    case SM_CYMINIMIZED:
        return kMinimizedHeight;
    case SM_CXMAXIMIZED: {
        const RECT work = CurrentScreen().work;
        // A maximized window overhangs the work area by one frame on each side: a work area 800
        // wide gives 800 + 2 * kFrame.
        return work.right - work.left + 2 * kFrame;
    }
    case SM_CYMAXIMIZED: {
        const RECT work = CurrentScreen().work;
        return work.bottom - work.top + 2 * kFrame;
    }
    case SM_CXMENUCHECK:
    case SM_CYMENUCHECK:
        return 13;
    case SM_CMONITORS:
        return 1;
    default:
        return 0;
    }
}

// The second and fourth arguments are ignored. The hover and wheel queries return FALSE without
// setting a last error when pvParam is null. The foreground-lock and work-area queries, and any
// action not listed, set ERROR_INVALID_PARAMETER.
BOOL SystemParametersInfoW(UINT action, UINT, PVOID pvParam, UINT) {
    switch (action) {
    case SPI_GETMOUSEHOVERWIDTH:
    case SPI_GETMOUSEHOVERHEIGHT:
        if (!pvParam)
            return FALSE;
        *static_cast<UINT*>(pvParam) = kHoverSize;
        return TRUE;
    case SPI_GETMOUSEHOVERTIME:
        if (!pvParam)
            return FALSE;
        *static_cast<UINT*>(pvParam) = kHoverTime;
        return TRUE;
    case SPI_GETWHEELSCROLLLINES:
        if (!pvParam)
            return FALSE;
        *static_cast<UINT*>(pvParam) = kWheelScrollLines;
        return TRUE;
    case SPI_SETFOREGROUNDLOCKTIMEOUT:
        // For this action the timeout travels in the bits of pvParam itself, not behind a pointer.
        // It is saved to the machine's file, so later SPI_GETFOREGROUNDLOCKTIMEOUT calls read it
        // back, in this process or another.
        SaveForegroundLockTimeout(static_cast<DWORD>(reinterpret_cast<uintptr_t>(pvParam)));
        return TRUE;
    case SPI_GETFOREGROUNDLOCKTIMEOUT:
        if (!pvParam) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        *static_cast<DWORD*>(pvParam) = static_cast<DWORD>(ForegroundLockTimeoutFromFile());
        return TRUE;
    case SPI_GETWORKAREA:
        if (!pvParam) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        *static_cast<RECT*>(pvParam) = WorkArea();
        return TRUE;
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
}
