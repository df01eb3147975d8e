// A desktop session manager of a test's own: it speaks the X session management protocol (libSM over ICE) on local
// sockets only. A program started with SESSION_MANAGER set to Ids() (and ICEAUTHORITY naming a file of the test's)
// connects to it; the test then asks it to save itself for a log-out (SmsSaveYourself), and tells it to end
// (SmsDie) or that the log-out was cancelled (SmsShutdownCancelled). It serves only while the test calls
// ServeUntil, from the test's own thread.
#pragma once

// GoogleTest first: the X headers define Bool and True as macros, which its own names would then meet.
#include <gtest/gtest.h>

#include <X11/ICE/ICElib.h>
#include <X11/SM/SMlib.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <vector>

namespace uitest {

class SessionManager {
public:
    SessionManager() {
        // A program that ends breaks its connection; the library's own handler would end the test with it.
        IceSetIOErrorHandler([](IceConn) {});
        // The library makes the machine's folder of session sockets when it is missing, and fails (leaking) when
        // another test made it in between; made here first, the race is gone.
        if (::mkdir("/tmp/.ICE-unix", 01777) == 0)
            ::chmod("/tmp/.ICE-unix", 01777);
        char error[256] = {};
        EXPECT_TRUE(SmsInitialize("session-test", "1", &SessionManager::NewClient, this, &SessionManager::Accept,
                                  sizeof error, error))
            << error;
        EXPECT_TRUE(IceListenForConnections(&m_count, &m_listen, sizeof error, error)) << error;
        // Local connections only: the network ids of the unix sockets.
        char* composed = IceComposeNetworkIdList(m_count, m_listen);
        std::stringstream ids(composed ? composed : "");
        std::free(composed);
        for (std::string id; std::getline(ids, id, ',');)
            if (id.rfind("tcp/", 0) != 0)
                m_ids += (m_ids.empty() ? "" : ",") + id;
        for (int i = 0; i < m_count; ++i)
            IceSetHostBasedAuthProc(m_listen[i], &SessionManager::Accept);
    }
    ~SessionManager() {
        if (client)
            SmsCleanUp(client);
        if (m_ice) {
            IceSetShutdownNegotiation(m_ice, False);
            IceCloseConnection(m_ice);
        }
        IceFreeListenObjs(m_count, m_listen);
    }

    // Sends what waits for the client.
    void Flush() { IceFlush(SmsGetIceConnection(client)); }
    // Goes away without a word, as a session manager that crashed: the client's connection breaks.
    void Vanish() {
        if (m_ice)
            ::shutdown(IceConnectionNumber(m_ice), SHUT_RDWR);
    }

    const std::string& Ids() const { return m_ids; }

    // Serves connections and messages until the condition holds; false when the time (20 seconds unless given)
    // passes first.
    bool ServeUntil(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(20)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::vector<pollfd> fds;
            for (int i = 0; i < m_count; ++i)
                fds.push_back(pollfd{IceGetListenConnectionNumber(m_listen[i]), POLLIN, 0});
            if (m_ice)
                fds.push_back(pollfd{IceConnectionNumber(m_ice), POLLIN, 0});
            if (poll(fds.data(), fds.size(), 100) <= 0)
                continue;
            for (int i = 0; i < m_count; ++i)
                if (fds[static_cast<size_t>(i)].revents & POLLIN) {
                    IceAcceptStatus status;
                    if (IceConn accepted = IceAcceptConnection(m_listen[i], &status))
                        m_ice = accepted;
                }
            if (m_ice && (fds.back().revents & (POLLIN | POLLHUP)) &&
                IceProcessMessages(m_ice, nullptr, nullptr) == IceProcessMessagesIOError) {
                // The program ended without closing its connection: both ends of it go here.
                if (client)
                    SmsCleanUp(client);
                client = nullptr;
                IceSetShutdownNegotiation(m_ice, False);
                IceCloseConnection(m_ice);
                m_ice = nullptr;
            }
        }
        return true;
    }

    SmsConn client = nullptr;
    bool registered = false;
    bool saveDone = false;
    bool interacted = false;
    bool cancelled = false;

private:
    static Bool Accept(char*) { return True; }

    static Status NewClient(SmsConn conn, SmPointer data, unsigned long* mask, SmsCallbacks* cb, char**) {
        auto* self = static_cast<SessionManager*>(data);
        self->client = conn;
        *mask = SmsRegisterClientProcMask | SmsInteractRequestProcMask | SmsInteractDoneProcMask |
                SmsSaveYourselfRequestProcMask | SmsSaveYourselfP2RequestProcMask | SmsSaveYourselfDoneProcMask |
                SmsCloseConnectionProcMask | SmsSetPropertiesProcMask | SmsDeletePropertiesProcMask |
                SmsGetPropertiesProcMask;
        cb->register_client = {[](SmsConn c, SmPointer d, char* previous) -> Status {
                                   std::free(previous);
                                   char* id = SmsGenerateClientID(c);
                                   SmsRegisterClientReply(c, id);
                                   std::free(id);
                                   static_cast<SessionManager*>(d)->registered = true;
                                   return 1;
                               },
                               self};
        cb->interact_request = {[](SmsConn c, SmPointer d, int) {
                                    static_cast<SessionManager*>(d)->interacted = true;
                                    SmsInteract(c);
                                },
                                self};
        cb->interact_done = {
            [](SmsConn, SmPointer d, Bool cancel) { static_cast<SessionManager*>(d)->cancelled = cancel; }, self};
        cb->save_yourself_request = {[](SmsConn, SmPointer, int, Bool, int, Bool, Bool) {}, self};
        cb->save_yourself_phase2_request = {[](SmsConn, SmPointer) {}, self};
        cb->save_yourself_done = {[](SmsConn, SmPointer d, Bool) { static_cast<SessionManager*>(d)->saveDone = true; },
                                  self};
        cb->close_connection = {[](SmsConn c, SmPointer d, int count, char** reasons) {
                                    SmFreeReasons(count, reasons);
                                    SmsCleanUp(c);
                                    static_cast<SessionManager*>(d)->client = nullptr;
                                },
                                self};
        cb->set_properties = {[](SmsConn, SmPointer, int count, SmProp** props) {
                                  for (int i = 0; i < count; ++i)
                                      SmFreeProperty(props[i]);
                                  std::free(props);
                              },
                              self};
        cb->delete_properties = {[](SmsConn, SmPointer, int count, char** names) {
                                     for (int i = 0; i < count; ++i)
                                         std::free(names[i]);
                                     std::free(names);
                                 },
                                 self};
        cb->get_properties = {[](SmsConn c, SmPointer) { SmsReturnProperties(c, 0, nullptr); }, self};
        return 1;
    }

    int m_count = 0;
    IceListenObj* m_listen = nullptr;
    IceConn m_ice = nullptr;
    std::string m_ids;
};

} // namespace uitest
