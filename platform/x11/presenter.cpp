// The presenter's start and its thread: the one thread that talks to the X server, woken by the window layer's
// changes and by the server's events.
#include "platform/x11/presenter.h"

#include "platform/x11/presenter_internal.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace platform::x11 {

namespace {

std::string ProgramName() {
    std::ifstream comm("/proc/self/comm");
    std::string name;
    std::getline(comm, name);
    return name.empty() ? std::string("program") : name;
}

std::mutex g_startLock;
std::atomic<Presenter*> g_presenter{nullptr};

// Connects to a display and starts the presenter (g_startLock held).
Presenter* Connect(const std::string& name) {
    std::string error;
    auto x = XConnection::Open(name, error);
    if (!x) {
        std::fprintf(stderr, "No display (%s): running headless, windows are not shown.\n", error.c_str());
        return nullptr;
    }
    // The drawing layer's own state is made before the presenter's, so that it outlives the presenter's thread
    // at exit.
    ui::PrepareDisplay();
    // Never destroyed: windows of threads that outlive main may still report to it; its thread stops at exit.
    Presenter* presenter = new Presenter(std::move(x));
    g_presenter.store(presenter);
    ui::SetDisplayDriver(presenter);
    std::atexit([] { g_presenter.load()->Stop(); });
    return presenter;
}

std::atomic<bool> g_connectAsked{false};

// The first use decides from the environment whether windows are shown (unless the program names a display).
ui::DisplayDriver* StartFromEnvironment() {
    if (g_connectAsked.load())
        return nullptr;
    std::string name;
    const char* setting = std::getenv("WINLAYER_DISPLAY");
    if (setting && *setting) {
        if (std::strcmp(setting, "none") == 0)
            return nullptr;
        name = setting;
    } else {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display) {
            std::fprintf(stderr, "No display (DISPLAY is not set): running headless, windows are not shown.\n");
            return nullptr;
        }
    }
    std::lock_guard guard(g_startLock);
    return g_presenter.load() ? g_presenter.load() : Connect(name);
}

} // namespace

Presenter::Presenter(std::unique_ptr<XConnection> x) : m_x(std::move(x)), m_program(ProgramName()) {
    m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    xcb_connection_t* c = m_x->Conn();
    m_keyboard.Load(c);
    // The notification area announces itself on the root window; the window manager sets the work area there, and
    // the root window takes the screen's size.
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(c, m_x->Root(), XCB_CW_EVENT_MASK, &mask);
    m_hasWm = m_x->HasWindowManager();
    // Before the first window is placed.
    ReadScreen();
    m_tray = std::make_unique<XTrayIcons>(*m_x);
    xcb_flush(c);
    m_thread = std::thread([this] { Run(); });
}

void Presenter::WindowChanged(HWND hwnd) {
    {
        std::lock_guard guard(m_lock);
        if (!m_dirty.insert(hwnd).second)
            return;
    }
    Wake();
}

void Presenter::TrayChanged() {
    {
        std::lock_guard guard(m_lock);
        m_trayDirty = true;
    }
    Wake();
}

bool Presenter::Flush(DWORD timeoutMs) {
    std::unique_lock guard(m_lock);
    const uint64_t ticket = ++m_requested;
    guard.unlock();
    Wake();
    guard.lock();
    return m_done.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] {
        return m_completed >= ticket || m_failed;
    }) && !m_failed;
}

uint32_t Presenter::XOf(HWND hwnd) {
    std::lock_guard guard(m_lock);
    auto it = m_xids.find(hwnd);
    return it == m_xids.end() ? 0 : it->second;
}

uint32_t Presenter::TrayXOf(HWND hwnd, UINT id) {
    std::lock_guard guard(m_lock);
    auto it = m_trayXids.find({hwnd, id});
    return it == m_trayXids.end() ? 0 : it->second;
}

void Presenter::Stop() {
    {
        std::lock_guard guard(m_lock);
        m_stop = true;
    }
    Wake();
    if (m_thread.joinable())
        m_thread.join();
}

void Presenter::Wake() {
    const uint64_t one = 1;
    [[maybe_unused]] auto n = write(m_wake, &one, sizeof one);
}

void Presenter::Run() {
    xcb_connection_t* c = m_x->Conn();
    const int fd = xcb_get_file_descriptor(c);
    for (;;) {
        bool flushWanted = false;
        while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
            HandleEvent(event);
            std::free(event);
        }
        Cycle(flushWanted);
        if (xcb_connection_has_error(c)) {
            std::fprintf(stderr, "The display connection broke: windows are no longer shown.\n");
            std::lock_guard guard(m_lock);
            m_failed = true;
            m_done.notify_all();
            return;
        }
        {
            std::lock_guard guard(m_lock);
            if (m_stop)
                return;
        }
        // Events that arrived with replies are already read.
        if (xcb_generic_event_t* queued = xcb_poll_for_queued_event(c)) {
            HandleEvent(queued);
            std::free(queued);
            continue;
        }
        pollfd fds[2] = {{fd, POLLIN, 0}, {m_wake, POLLIN, 0}};
        // A grab another client still held is tried again shortly, and so are the windows that wait for their
        // first paint to be mapped.
        constexpr int kRetryMs = 20;
        poll(fds, 2, GrabPending() || MapPending() ? kRetryMs : -1);
        if (fds[1].revents & POLLIN) {
            uint64_t n = 0;
            [[maybe_unused]] auto r = read(m_wake, &n, sizeof n);
        }
    }
}

void Presenter::Cycle(bool& flushWanted) {
    std::unordered_set<HWND> dirty;
    bool tray = false;
    uint64_t requested = 0;
    {
        std::lock_guard guard(m_lock);
        dirty.swap(m_dirty);
        for (const auto& [hwnd, shown] : m_shown)
            if (shown.awaitingPaint)
                dirty.insert(hwnd);
        tray = m_trayDirty;
        m_trayDirty = false;
        requested = m_requested;
    }
    flushWanted = requested > m_completed;
    for (HWND hwnd : dirty)
        Sync(hwnd);
    if (GrabPending())
        Regrab();
    // Each window is drawn once for all the changes of its own and of its children, when it has finished
    // painting: the last paint of the tree reports again.
    for (HWND root : m_toPresent) {
        auto it = m_shown.find(root);
        if (it != m_shown.end() && it->second.mapped && !it->second.iconic && !ui::PaintPending(root))
            Present(root, it->second, ui::DescribeWindow(root));
    }
    m_toPresent.clear();
    if (!dirty.empty())
        FollowForeground();
    if (tray)
        SyncTray();
    xcb_connection_t* c = m_x->Conn();
    // A window that waits for its first paint is not on the display yet.
    if (!flushWanted || MapPending()) {
        xcb_flush(c);
        return;
    }
    // A round trip: when its answer comes, the server has handled every request before it.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    std::lock_guard guard(m_lock);
    // Changes noted while this cycle ran wait for the next.
    if (!m_dirty.empty() || m_trayDirty) {
        Wake();
        return;
    }
    m_completed = requested;
    m_done.notify_all();
}

void UseX11Display() {
    ui::SetDisplayStarter(&StartFromEnvironment);
}

bool ConnectDisplay(const std::string& name) {
    g_connectAsked.store(true);
    std::lock_guard guard(g_startLock);
    return g_presenter.load() || Connect(name);
}

uint32_t XWindowOf(HWND hwnd) {
    Presenter* p = g_presenter.load();
    return p ? p->XOf(hwnd) : 0;
}

uint32_t XWindowOfTrayIcon(HWND hwnd, UINT id) {
    Presenter* p = g_presenter.load();
    return p ? p->TrayXOf(hwnd, id) : 0;
}

} // namespace platform::x11
