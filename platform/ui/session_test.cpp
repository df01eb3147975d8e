// The end of the session: SIGTERM and a session manager's log-out ask and tell the program's windows.
#include "platform/ui/session.h"
#include "platform/ui/session_manager.h"

#include "platform/testing/child_test.h"
#include "platform/ui/session_manager_test_support.h"
#include "platform/ui/ui_test_support.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace uitest;

namespace {

constexpr UINT WM_PARENT_SAYS_GO_ON = WM_APP + 1;

// The child: a window that reports what it hears. SESSION_CHILD says what it answers: "agree" (and end when the
// session ends), "refuse", "linger" (agree, and go on running), or "quit" (two windows: the first one asked agrees
// and ends the program at once, its windows going with it while the other one's question waits).
std::string g_mode;
std::vector<HWND> g_windows;

LRESULT CALLBACK ReportingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_QUERYENDSESSION: {
        std::ostringstream line;
        line << "query " << std::hex << static_cast<unsigned long>(lParam);
        testsupport::ReportToParent(line.str());
        if (g_mode == "quit") {
            // Agreed at once; the program then ends with its windows while the other window's question waits.
            ReplyMessage(TRUE);
            for (int wait = 0; wait < 1000 && !(HIWORD(GetQueueStatus(QS_SENDMESSAGE)) & QS_SENDMESSAGE); ++wait)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            for (HWND window : g_windows)
                DestroyWindow(window);
            PostQuitMessage(0);
        }
        return g_mode != "refuse";
    }
    case WM_ENDSESSION:
        testsupport::ReportToParent("end " + std::to_string(wParam));
        if (wParam && g_mode == "agree")
            PostQuitMessage(0);
        return 0;
    case WM_PARENT_SAYS_GO_ON:
        testsupport::ReportToParent("alive");
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}

TEST(SessionChild, DISABLED_WindowUntilTheSessionEnds) {
    const char* mode = std::getenv("SESSION_CHILD");
    if (!mode)
        FAIL() << "runs only as the child of the session tests";
    g_mode = mode;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = ReportingProc;
    wc.lpszClassName = u"SessionChild";
    ASSERT_TRUE(RegisterClassExW(&wc));
    HWND hwnd = CreateWindowExW(0, u"SessionChild", u"child", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                                nullptr, nullptr);
    ASSERT_NE(hwnd, nullptr);
    HWND second = g_mode == "quit" ? CreateWindowExW(0, u"SessionChild", u"second", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100,
                                                     nullptr, nullptr, nullptr, nullptr)
                                   : nullptr;
    g_windows = {hwnd, second};
    // The parent's word (its closing of our input) reaches the window as a message.
    std::thread waiter([hwnd] {
        testsupport::WaitForParent();
        PostMessageW(hwnd, WM_PARENT_SAYS_GO_ON, 0, 0);
    });
    waiter.detach();
    testsupport::ReportToParent("ready");
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0)
        DispatchMessageW(&msg);
    if (second) {
        // The other window's question is served once its window has gone.
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
        testsupport::ReportToParent("ended");
    }
}

// The parent's side: the child started in a mode, ready.
struct Child {
    explicit Child(const std::string& mode, testsupport::ChildTest::Environment more = {})
        : process("SessionChild.DISABLED_WindowUntilTheSessionEnds", With(mode, std::move(more))) {
        EXPECT_EQ(process.ReadLine(), "ready");
    }
    static testsupport::ChildTest::Environment With(const std::string& mode, testsupport::ChildTest::Environment env) {
        env.emplace_back("SESSION_CHILD", mode);
        // No session manager unless the test brings its own: never the desktop's.
        if (std::none_of(env.begin(), env.end(), [](const auto& entry) { return entry.first == "SESSION_MANAGER"; }))
            env.emplace_back("SESSION_MANAGER", "");
        return env;
    }
    testsupport::ChildTest process;
};

int ExitCode(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A shutdown's SIGTERM, and Ctrl-C (SIGINT) and the closing of the terminal (SIGHUP) where the program was started
// from one, each end the session.
constexpr int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP};

TEST(SessionEnd, AnEndingSignalAsksAndTellsTheWindowsAndTheProgramEnds) {
    for (const int signal : kEndingSignals) {
        SCOPED_TRACE(strsignal(signal));
        Child child("agree");
        ASSERT_EQ(kill(child.process.Pid(), signal), 0);
        EXPECT_EQ(child.process.ReadLine(), "query 0");
        EXPECT_EQ(child.process.ReadLine(), "end 1");
        EXPECT_EQ(ExitCode(child.process.Wait()), 0);
    }
}

TEST(SessionEnd, AWindowThatRefusesKeepsTheProgramRunning) {
    Child child("refuse");
    ASSERT_EQ(kill(child.process.Pid(), SIGTERM), 0);
    EXPECT_EQ(child.process.ReadLine(), "query 0");
    EXPECT_EQ(child.process.ReadLine(), "end 0");
    child.process.Release();
    EXPECT_EQ(child.process.ReadLine(), "alive");
    EXPECT_EQ(ExitCode(child.process.Wait()), 0);
}

// Its exit code tells the signal that ended it.
TEST(SessionEnd, AProgramThatDoesNotEndIsEndedAfterTheGraceTime) {
    for (const int signal : kEndingSignals) {
        SCOPED_TRACE(strsignal(signal));
        Child child("linger", {{"WINLAYER_SESSION_END_GRACE_MS", "0"}});
        ASSERT_EQ(kill(child.process.Pid(), signal), 0);
        EXPECT_EQ(child.process.ReadLine(), "query 0");
        EXPECT_EQ(child.process.ReadLine(), "end 1");
        EXPECT_EQ(ExitCode(child.process.Wait()), 128 + signal);
    }
}

using uitest::SessionManager;

class LogoutTest : public UiTest {
protected:
    testsupport::ChildTest::Environment Environment() {
        return {{"SESSION_MANAGER", m_manager.Ids()}, {"ICEAUTHORITY", m_machine.Folder() + "/ICEauthority"}};
    }
    SessionManager m_manager;
};

TEST_F(LogoutTest, TheSessionManagersLogoutAsksAndTellsTheWindows) {
    Child child("agree", Environment());
    ASSERT_TRUE(m_manager.ServeUntil([&] { return m_manager.registered; }));
    SmsSaveYourself(m_manager.client, SmSaveLocal, True, SmInteractStyleAny, False);
    ASSERT_TRUE(m_manager.ServeUntil([&] { return m_manager.saveDone; }));
    EXPECT_EQ(child.process.ReadLine(), "query 80000000");
    EXPECT_FALSE(m_manager.interacted);
    SmsDie(m_manager.client);
    m_manager.Flush();
    EXPECT_EQ(child.process.ReadLine(), "end 1");
    EXPECT_EQ(ExitCode(child.process.Wait()), 0);
}

// A program that ends at the first window's question, its other windows with it, has agreed: a window that went
// away before it could answer does not refuse the log-out.
TEST_F(LogoutTest, AProgramThatEndsAtTheQuestionHasAgreed) {
    Child child("quit", Environment());
    ASSERT_TRUE(m_manager.ServeUntil([&] { return m_manager.registered; }));
    SmsSaveYourself(m_manager.client, SmSaveLocal, True, SmInteractStyleAny, False);
    ASSERT_TRUE(m_manager.ServeUntil([&] { return m_manager.saveDone; }));
    EXPECT_EQ(child.process.ReadLine(), "query 80000000");
    EXPECT_EQ(child.process.ReadLine(), "ended");
    EXPECT_FALSE(m_manager.interacted);
    EXPECT_FALSE(m_manager.cancelled);
    EXPECT_EQ(ExitCode(child.process.Wait()), 0);
}

TEST_F(LogoutTest, ARefusalCancelsTheLogout) {
    Child child("refuse", Environment());
    ASSERT_TRUE(m_manager.ServeUntil([&] { return m_manager.registered; }));
    SmsSaveYourself(m_manager.client, SmSaveLocal, True, SmInteractStyleAny, False);
    ASSERT_TRUE(m_manager.ServeUntil([&] { return m_manager.saveDone; }));
    EXPECT_EQ(child.process.ReadLine(), "query 80000000");
    EXPECT_TRUE(m_manager.interacted);
    EXPECT_TRUE(m_manager.cancelled);
    SmsShutdownCancelled(m_manager.client);
    m_manager.Flush();
    EXPECT_EQ(child.process.ReadLine(), "end 0");
    child.process.Release();
    EXPECT_EQ(child.process.ReadLine(), "alive");
    EXPECT_EQ(ExitCode(child.process.Wait()), 0);
}

} // namespace

// The desktop's session manager going away (it crashed, or the desktop restarted it) ends the program's connection to
// it, and nothing else: the program goes on without a session manager.
TEST_F(LogoutTest, ASessionManagerThatGoesAwayEndsOnlyTheConnection) {
    // The library's own handler of a broken connection, as a program starts with it.
    IceSetIOErrorHandler(nullptr);
    for (const auto& [name, value] : Environment())
        ::setenv(name.c_str(), value.c_str(), 1);
    std::unique_ptr<platform::ui::SessionManagerClient> client;
    std::thread connecting([&] {
        client = platform::ui::SessionManagerClient::Connect({[] { return true; }, [](bool) {}});
    });
    const bool registered = m_manager.ServeUntil([&] { return m_manager.registered; });
    connecting.join();
    ::unsetenv("SESSION_MANAGER");
    ::unsetenv("ICEAUTHORITY");
    ASSERT_TRUE(registered);
    ASSERT_NE(client, nullptr);
    m_manager.Vanish();
    pollfd broken{client->Descriptor(), POLLIN, 0};
    ASSERT_EQ(poll(&broken, 1, 20000), 1);
    EXPECT_FALSE(client->Process());
}
