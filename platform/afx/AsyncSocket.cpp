// The framework's asynchronous socket. One watcher thread per process polls the selected sockets and posts
// WM_SOCKET_NOTIFY to the hidden socket window of the thread that selected them; that window calls the socket's
// handler. An event that was announced is not polled again until the socket re-enables it (a receive for
// FD_READ, a send that would have blocked for FD_WRITE), so the queue never fills with notices of one datagram.
#include "platform/afx/AsyncSocket.h"

#include "platform/base/errors.h"
#include "platform/base/strings.h"
#include "platform/net/socket_host.h"
#include "platform/ui/message.h"
#include "platform/ui/window.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <vector>

IMPLEMENT_DYNAMIC(CAsyncSocket, CObject)

namespace {

// Process-wide poller: Select, Remove and Rearm change the table under m_mutex and wake the
// thread, which rebuilds its poll set from the table on every pass and turns readiness into posted
// notices.
class SocketWatcher {
public:
    static SocketWatcher& Instance() {
        static SocketWatcher* watcher = new SocketWatcher; // lives as long as the process: its thread never joins
        return *watcher;
    }

    // Events of zero drop the entry without waiting for the current pass, unlike Remove; any other
    // value replaces the entry and re-arms both events.
    void Select(int fd, HWND window, long events) {
        std::unique_lock lock(m_mutex);
        if (events == 0) {
            m_entries.erase(fd);
        } else {
            Entry& e = m_entries[fd];
            e.window = window;
            e.events = events;
            e.readArmed = true;
            e.writeArmed = true;
        }
        Wake();
    }

    // Takes the socket out; once this returns the watcher no longer polls its descriptor, which may be closed.
    void Remove(int fd) {
        std::unique_lock lock(m_mutex);
        // A descriptor that was never selected has no pass to wait for.
        if (m_entries.erase(fd) == 0)
            return;
        Wake();
        WaitForPass(lock);
    }

    // Wakes the thread only if a flag actually changed; re-arming FD_READ while it is still armed
    // does nothing.
    void Rearm(int fd, long event) {
        std::lock_guard lock(m_mutex);
        auto it = m_entries.find(fd);
        if (it == m_entries.end())
            return;
        bool changed = false;
        if ((event & FD_READ) && !it->second.readArmed)
            changed = it->second.readArmed = true;
        if ((event & FD_WRITE) && !it->second.writeArmed)
            changed = it->second.writeArmed = true;
        if (changed)
            Wake();
    }

private:
    // The armed flags are cleared when a notice is posted and set again by Rearm or Select.
    struct Entry {
        HWND window = nullptr;
        long events = 0;
        bool readArmed = true;
        bool writeArmed = true;
    };

    SocketWatcher() {
        // Non-blocking counter: several wakes add up and one read in Run clears them all.
        m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        std::thread([this] { Run(); }).detach();
    }

    void Wake() {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(m_wake, &one, sizeof one);
    }

    // Waits (with the lock held on entry) until the watcher has finished the pass it is in, so that it polls no
    // descriptor taken out before this call. Its next pass looks at the entries as they are now.
    void WaitForPass(std::unique_lock<std::mutex>& lock) {
        // On the watcher thread itself the wait could never end, since that thread finishes the
        // pass.
        if (std::this_thread::get_id() == m_thread)
            return;
        // Example: with 5 passes started and 4 finished, the watcher is inside pass 5; the call
        // waits until 5 have finished. Before the thread's first pass, 0 is needed and the wait
        // ends at once.
        const uint64_t target = m_passStarted;
        m_passDone.wait(lock, [&] { return m_passFinished >= target; });
    }

    void Run() {
        {
            std::lock_guard lock(m_mutex);
            m_thread = std::this_thread::get_id();
        }
        std::vector<pollfd> fds;
        for (;;) {
            {
                std::lock_guard lock(m_mutex);
                ++m_passStarted;
                // Slot 0 is always the wake descriptor; sockets follow from slot 1.
                fds.assign(1, pollfd{m_wake, POLLIN, 0});
                for (const auto& [fd, e] : m_entries) {
                    short wanted = 0;
                    if ((e.events & FD_READ) && e.readArmed)
                        wanted |= POLLIN;
                    if ((e.events & FD_WRITE) && e.writeArmed)
                        wanted |= POLLOUT;
                    // A socket with both its events disarmed is not polled at all.
                    if (wanted)
                        fds.push_back(pollfd{fd, wanted, 0});
                }
            }
            // No timeout and no lock held: only the wake descriptor or a socket ends the wait, and
            // the other methods can change the table meanwhile.
            poll(fds.data(), fds.size(), -1);
            if (fds[0].revents & POLLIN) {
                uint64_t count = 0;
                [[maybe_unused]] ssize_t n = read(m_wake, &count, sizeof count);
            }
            std::lock_guard lock(m_mutex);
            for (size_t i = 1; i < fds.size(); ++i) {
                auto it = m_entries.find(fds[i].fd);
                // Entries removed while poll waited are skipped.
                if (it == m_entries.end() || !fds[i].revents)
                    continue;
                Entry& e = it->second;
                const WPARAM socket = static_cast<WPARAM>(fds[i].fd);
                // Errors and hang-ups count as readable so the handler's next receive reports
                // them; the event is disarmed before posting so each readiness gives only one
                // notice.
                if ((fds[i].revents & (POLLIN | POLLERR | POLLHUP)) && (e.events & FD_READ) && e.readArmed) {
                    e.readArmed = false;
                    PostMessageW(e.window, WM_SOCKET_NOTIFY, socket, WSAMAKESELECTREPLY(FD_READ, 0));
                }
                if ((fds[i].revents & (POLLOUT | POLLERR)) && (e.events & FD_WRITE) && e.writeArmed) {
                    e.writeArmed = false;
                    PostMessageW(e.window, WM_SOCKET_NOTIFY, socket, WSAMAKESELECTREPLY(FD_WRITE, 0));
                }
            }
            // Pass finished: wakes any Remove waiting in WaitForPass.
            ++m_passFinished;
            m_passDone.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_passDone;
    std::map<int, Entry> m_entries;
    uint64_t m_passStarted = 0;
    uint64_t m_passFinished = 0;
    int m_wake = -1;
    std::thread::id m_thread;
};

// The sockets that selected events, by handle, as the hidden windows find them.
std::mutex g_socketsMutex;
// Guarded by g_socketsMutex; shared by AsyncSelect, Close and the socket windows.
std::map<SOCKET, CAsyncSocket*> g_sockets;
// One hidden window per thread, so notices reach the thread that selected them.
thread_local HWND t_socketWindow = nullptr;

constexpr const char16_t* kSocketWindowClass = u"WinLayerSocketWindow";

} // namespace

struct CAsyncSocketDispatch {
    // The socket is looked up under the lock but its handler runs after the lock is released, so a
    // handler may call Close or AsyncSelect, which take the same non-recursive mutex.
    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
        if (msg != WM_SOCKET_NOTIFY)
            return DefWindowProcW(hwnd, msg, wParam, lParam);
        CAsyncSocket* socket = nullptr;
        {
            std::lock_guard lock(g_socketsMutex);
            auto it = g_sockets.find(static_cast<SOCKET>(wParam));
            if (it != g_sockets.end())
                socket = it->second;
        }
        if (socket)
            socket->Dispatch(WSAGETSELECTEVENT(lParam), WSAGETSELECTERROR(lParam));
        return 0;
    }
};

namespace {

// A destroyed window is replaced; the class is registered once per process and the window is
// message-only.
HWND SocketWindow() {
    if (t_socketWindow && IsWindow(t_socketWindow))
        return t_socketWindow;
    static std::once_flag registered;
    std::call_once(registered, [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = &CAsyncSocketDispatch::WindowProc;
        wc.lpszClassName = kSocketWindowClass;
        RegisterClassW(&wc);
    });
    t_socketWindow =
        CreateWindowExW(0, kSocketWindowClass, u"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    return t_socketWindow;
}

int FdOf(SOCKET s) {
    // The socket handle is the descriptor itself.
    return static_cast<int>(s);
}

BOOL Failed(int error) {
    // Returns FALSE; the int-returning members pair it with the comma operator to return
    // SOCKET_ERROR after the error is set.
    WSASetLastError(error);
    return FALSE;
}

} // namespace

BOOL AfxSocketInit(WSADATA* data) {
    // The framework starts the library once for the program; later calls find it started.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    WSADATA local{};
    // Already started: a fixed description is returned rather than starting again.
    if (platform::net::SocketsStarted()) {
        if (data)
            *data = WSADATA{MAKEWORD(1, 1), MAKEWORD(2, 2), "WinSock 2.0", "Running", 0, 0, nullptr};
        return TRUE;
    }
    // A caller passing null still gives WSAStartup a buffer to fill.
    return WSAStartup(MAKEWORD(1, 1), data ? data : &local) == 0;
}

CAsyncSocket::CAsyncSocket() = default;

CAsyncSocket::~CAsyncSocket() {
    // Qualified call, so the base Close runs whatever a derived class overrides.
    if (m_hSocket != INVALID_SOCKET)
        CAsyncSocket::Close();
}

// Checks run in order: library started, socket not yet created, datagram type; bind failure closes
// the descriptor, select failure closes the whole socket.
BOOL CAsyncSocket::Create(UINT nSocketPort, int nSocketType, long lEvent, LPCTSTR lpszSocketAddress) {
    if (!platform::net::SocketsStarted())
        return Failed(WSANOTINITIALISED);
    if (m_hSocket != INVALID_SOCKET)
        return Failed(WSAEINVAL);
    if (nSocketType != SOCK_DGRAM)
        return Failed(WSAESOCKTNOSUPPORT);
    int fd = -1;
    if (int error = platform::net::host::OpenSocket(nSocketType, fd))
        return Failed(error);
    const std::string address = lpszSocketAddress ? platform::Utf16ToUtf8(lpszSocketAddress) : std::string();
    if (int error = platform::net::host::Bind(fd, address, nSocketPort)) {
        platform::net::host::CloseSocket(fd);
        return Failed(error);
    }
    m_hSocket = static_cast<SOCKET>(fd);
    if (!AsyncSelect(lEvent)) {
        // The error is saved first so that it is the one reported after Close.
        const int error = WSAGetLastError();
        Close();
        return Failed(error);
    }
    return TRUE;
}

BOOL CAsyncSocket::AsyncSelect(long lEvent) {
    if (m_hSocket == INVALID_SOCKET)
        return Failed(WSAENOTSOCK);
    HWND window = nullptr;
    if (lEvent) {
        window = SocketWindow();
        if (!window)
            return Failed(WSAENOBUFS);
        // The socket is registered before the watcher is told, so the first notice posted finds
        // it.
        std::lock_guard lock(g_socketsMutex);
        g_sockets[m_hSocket] = this;
    } else {
        std::lock_guard lock(g_socketsMutex);
        g_sockets.erase(m_hSocket);
    }
    SocketWatcher::Instance().Select(FdOf(m_hSocket), window, lEvent);
    return TRUE;
}

BOOL CAsyncSocket::SetSockOpt(int nOptionName, const void* lpOptionValue, int nOptionLen, int nLevel) {
    if (m_hSocket == INVALID_SOCKET)
        return Failed(WSAENOTSOCK);
    if (int error = platform::net::host::SetOption(FdOf(m_hSocket), nLevel, nOptionName, lpOptionValue, nOptionLen))
        return Failed(error);
    return TRUE;
}

BOOL CAsyncSocket::GetSockOpt(int nOptionName, void* lpOptionValue, int* lpOptionLen, int nLevel) {
    if (m_hSocket == INVALID_SOCKET)
        return Failed(WSAENOTSOCK);
    if (!lpOptionLen)
        return Failed(WSAEFAULT);
    // lpOptionLen is passed by reference; the host call gets the caller's length.
    if (int error = platform::net::host::GetOption(FdOf(m_hSocket), nLevel, nOptionName, lpOptionValue, *lpOptionLen))
        return Failed(error);
    return TRUE;
}

BOOL CAsyncSocket::GetSockName(CString& rSocketAddress, UINT& rSocketPort) {
    if (m_hSocket == INVALID_SOCKET)
        return Failed(WSAENOTSOCK);
    std::string address;
    unsigned port = 0;
    if (int error = platform::net::host::LocalName(FdOf(m_hSocket), address, port))
        return Failed(error);
    rSocketAddress = CString(platform::Utf8ToUtf16(address));
    rSocketPort = port;
    return TRUE;
}

int CAsyncSocket::SendTo(const void* lpBuf, int nBufLen, UINT nHostPort, LPCTSTR lpszHostAddress, int nFlags) {
    if (m_hSocket == INVALID_SOCKET)
        return Failed(WSAENOTSOCK), SOCKET_ERROR;
    // Flags must be zero and the buffer present when its length is positive.
    if (nFlags != 0 || nBufLen < 0 || (!lpBuf && nBufLen > 0))
        return Failed(WSAEINVAL), SOCKET_ERROR;
    // No address sends to the broadcast address, as the framework does.
    const std::string address = lpszHostAddress ? platform::Utf16ToUtf8(lpszHostAddress) : "255.255.255.255";
    size_t sent = 0;
    const int error =
        platform::net::host::SendTo(FdOf(m_hSocket), lpBuf, static_cast<size_t>(nBufLen), address, nHostPort, sent);
    if (error) {
        if (error == WSAEWOULDBLOCK)
            SocketWatcher::Instance().Rearm(FdOf(m_hSocket), FD_WRITE);
        return Failed(error), SOCKET_ERROR;
    }
    return static_cast<int>(sent);
}

int CAsyncSocket::ReceiveFrom(void* lpBuf, int nBufLen, CString& rSocketAddress, UINT& rSocketPort, int nFlags) {
    if (m_hSocket == INVALID_SOCKET)
        return Failed(WSAENOTSOCK), SOCKET_ERROR;
    if (nFlags != 0 || nBufLen < 0 || (!lpBuf && nBufLen > 0))
        return Failed(WSAEINVAL), SOCKET_ERROR;
    size_t received = 0;
    std::string address;
    unsigned port = 0;
    const int error =
        platform::net::host::ReceiveFrom(FdOf(m_hSocket), lpBuf, static_cast<size_t>(nBufLen), received, address, port);
    // A receive enables the next FD_READ, whatever it found.
    SocketWatcher::Instance().Rearm(FdOf(m_hSocket), FD_READ);
    // WSAEMSGSIZE still fills in the sender's address but returns SOCKET_ERROR with that error.
    if (error != 0 && error != WSAEMSGSIZE)
        return Failed(error), SOCKET_ERROR;
    rSocketAddress = CString(platform::Utf8ToUtf16(address));
    rSocketPort = port;
    if (error)
        return Failed(error), SOCKET_ERROR;
    return static_cast<int>(received);
}

void CAsyncSocket::Close() {
    if (m_hSocket == INVALID_SOCKET)
        return;
    const int fd = FdOf(m_hSocket);
    // The watcher stops polling first and the descriptor is closed last, so no pass can poll a
    // closed descriptor.
    SocketWatcher::Instance().Remove(fd);
    {
        std::lock_guard lock(g_socketsMutex);
        auto it = g_sockets.find(m_hSocket);
        // The entry is erased only if it still points at this object.
        if (it != g_sockets.end() && it->second == this)
            g_sockets.erase(it);
    }
    platform::net::host::CloseSocket(fd);
    m_hSocket = INVALID_SOCKET;
}

void CAsyncSocket::Dispatch(long event, int error) {
    // The watcher here posts only FD_READ and FD_WRITE; unknown events are ignored.
    switch (event) {
    case FD_READ:
        OnReceive(error);
        break;
    case FD_WRITE:
        OnSend(error);
        break;
    case FD_OOB:
        OnOutOfBandData(error);
        break;
    case FD_ACCEPT:
        OnAccept(error);
        break;
    case FD_CONNECT:
        OnConnect(error);
        break;
    case FD_CLOSE:
        OnClose(error);
        break;
    default:
        break;
    }
}

// The default handlers do nothing; derived classes override the ones they need.
void CAsyncSocket::OnReceive(int) {}
void CAsyncSocket::OnSend(int) {}
void CAsyncSocket::OnOutOfBandData(int) {}
void CAsyncSocket::OnAccept(int) {}
void CAsyncSocket::OnConnect(int) {}
void CAsyncSocket::OnClose(int) {}
