// The framework's socket on real datagram sockets, inside a network namespace of the test's own.
#include "platform/afx/AsyncSocket.h"

#include "platform/testing/private_network.h"
#include "platform/ui/message.h"
#include "platform/ui/pump_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using testsupport::PumpUntil;

// One datagram as RecordingSocket read it: the payload, the sender's dotted address as text and
// the sender's port.
struct Datagram {
    std::vector<uint8_t> bytes;
    std::u16string from;
    UINT port = 0;
};

// Reads one datagram per notice and keeps what it read, with the thread each notice came on.
class RecordingSocket : public CAsyncSocket {
public:
    // Datagrams in the order they were read. The thread ids run in parallel, one per OnReceive
    // call, including calls whose read failed.
    std::vector<Datagram> received;
    std::vector<std::thread::id> threads;
    // Counts OnSend calls. The broadcast test waits until at least one FD_WRITE notice has
    // arrived.
    int sendNotices = 0;

protected:
    // Records the thread before reading, so every notice is counted even when the read fails. It
    // reads exactly one datagram per notice, and that receive is what enables FD_READ again; the
    // queued-datagram test relies on this.
    void OnReceive(int error) override {
        EXPECT_EQ(error, 0);
        threads.push_back(std::this_thread::get_id());
        // A datagram longer than 1024 bytes makes ReceiveFrom answer SOCKET_ERROR, so n is
        // negative and nothing is recorded.
        uint8_t buffer[1024];
        CString address;
        UINT port = 0;
        const int n = ReceiveFrom(buffer, sizeof buffer, address, port);
        if (n >= 0)
            received.push_back({std::vector<uint8_t>(buffer, buffer + n), address.GetString(), port});
    }
    void OnSend(int) override { ++sendNotices; }
};

class AsyncSocketTest : public ::testing::Test {
protected:
    // The private network is entered first, so the broadcasts and port 8097 used here stay inside
    // the test's own namespace. FAIL() returns from SetUp, so AfxSocketInit is not reached after
    // that failure.
    void SetUp() override {
        std::string why;
        if (!testsupport::EnterPrivateNetwork(why))
            FAIL() << why;
        ASSERT_TRUE(AfxSocketInit());
    }
};

// Runs without the fixture. WSACleanup answers 0 while starts remain, so the empty loop drains
// every start, and Create must then fail with WSANOTINITIALISED.
TEST(AsyncSocketStartup, SocketsNeedTheLibraryStartedAndStartsAreCounted) {
    while (WSACleanup() == 0) {
    }
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
    CAsyncSocket socket;
    EXPECT_FALSE(socket.Create(0, SOCK_DGRAM));
    EXPECT_EQ(CAsyncSocket::GetLastError(), WSANOTINITIALISED);

    WSADATA data{};
    // Version 1.0 is refused, a null WSADATA gives WSAEFAULT, and a request for 3.0 is accepted
    // and answered as 2.2.
    EXPECT_EQ(WSAStartup(MAKEWORD(1, 0), &data), WSAVERNOTSUPPORTED);
    EXPECT_EQ(WSAStartup(MAKEWORD(2, 2), nullptr), WSAEFAULT);
    ASSERT_EQ(WSAStartup(MAKEWORD(3, 0), &data), 0);
    EXPECT_EQ(data.wVersion, MAKEWORD(2, 2));
    ASSERT_TRUE(AfxSocketInit()); // finds the library started
    // Only one of the two cleanups succeeds, so the library holds one start: AfxSocketInit,
    // finding it already started, added none.
    EXPECT_EQ(WSACleanup(), 0);
    EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
    ASSERT_TRUE(AfxSocketInit());
    // After a fresh AfxSocketInit, creation works; lEvent 0 selects no events.
    EXPECT_TRUE(socket.Create(0, SOCK_DGRAM, 0));
}

TEST_F(AsyncSocketTest, ABroadcastReachesTheNetworkAndAnswersArriveAsNoticesOnTheOwnersThread) {
    testsupport::DatagramResponder responder(8097, "127.0.0.9", [](const std::vector<uint8_t>& request) {
        std::vector<uint8_t> answer(request);
        answer.push_back(0xAB);
        return std::vector<std::vector<uint8_t>>{answer};
    });
    ASSERT_TRUE(responder.Ready());

    RecordingSocket socket;
    // Binding port 8097 makes the broadcast to 8097 come back to this socket as well as reach the
    // responder.
    ASSERT_TRUE(socket.Create(8097, SOCK_DGRAM, FD_READ | FD_WRITE));
    int on = 1;
    ASSERT_TRUE(socket.SetSockOpt(SO_BROADCAST, &on, sizeof on));
    int value = 0, length = sizeof value;
    ASSERT_TRUE(socket.GetSockOpt(SO_BROADCAST, &value, &length));
    EXPECT_EQ(value, 1);
    const uint8_t query[4] = {1, 2, 3, 4};
    ASSERT_EQ(socket.SendTo(query, sizeof query, 8097, u"255.255.255.255"), 4);

    // The socket hears its own broadcast and the responder's answer, in either order.
    auto fromResponder = [&] {
        for (const Datagram& d : socket.received)
            if (d.from == u"127.0.0.9")
                return true;
        return false;
    };
    // PumpUntil pumps messages so the notices can be delivered. It waits for the answer, at least
    // two datagrams and one send notice.
    ASSERT_TRUE(PumpUntil([&] { return fromResponder() && socket.received.size() >= 2 && socket.sendNotices; }));
    for (const Datagram& d : socket.received) {
        if (d.from == u"127.0.0.9")
            EXPECT_EQ(d.bytes, (std::vector<uint8_t>{1, 2, 3, 4, 0xAB}));
        else
            EXPECT_EQ(d.bytes, (std::vector<uint8_t>{1, 2, 3, 4}));
    }
    // Every notice came on the test thread, which created the socket and selected its events.
    for (std::thread::id id : socket.threads)
        EXPECT_EQ(id, std::this_thread::get_id());
    // Exactly one request means the responder saw the broadcast once.
    EXPECT_EQ(responder.Requests(), 1);
}

// All five datagrams are queued before any pumping. Because each notice reads one and that read
// re-enables FD_READ, all five are read in send order 0 to 4.
TEST_F(AsyncSocketTest, EveryQueuedDatagramIsAnnouncedOnceItsPredecessorWasRead) {
    RecordingSocket receiver;
    // Port 0 lets the system choose; GetSockName reports the address and the chosen port.
    ASSERT_TRUE(receiver.Create(0, SOCK_DGRAM, FD_READ, u"127.0.0.1"));
    CString address;
    UINT port = 0;
    ASSERT_TRUE(receiver.GetSockName(address, port));
    EXPECT_EQ(std::u16string(address.GetString()), u"127.0.0.1");
    ASSERT_NE(port, 0u);

    CAsyncSocket sender;
    ASSERT_TRUE(sender.Create(0, SOCK_DGRAM, 0));
    for (uint8_t i = 0; i < 5; ++i)
        ASSERT_EQ(sender.SendTo(&i, 1, port, u"127.0.0.1"), 1);
    ASSERT_TRUE(PumpUntil([&] { return receiver.received.size() == 5; }));
    for (uint8_t i = 0; i < 5; ++i)
        EXPECT_EQ(receiver.received[i].bytes, std::vector<uint8_t>{i});
}

TEST_F(AsyncSocketTest, FailuresAnswerTheWinsockReasons) {
    CAsyncSocket first;
    ASSERT_TRUE(first.Create(8097, SOCK_DGRAM, 0));
    CAsyncSocket second;
    // Binding the same port a second time fails, and m_hSocket stays INVALID_SOCKET, so the object
    // can be created again.
    EXPECT_FALSE(second.Create(8097, SOCK_DGRAM, 0));
    EXPECT_EQ(CAsyncSocket::GetLastError(), WSAEADDRINUSE);
    EXPECT_EQ(second.m_hSocket, INVALID_SOCKET);
    EXPECT_FALSE(second.Create(0, SOCK_STREAM));
    EXPECT_EQ(CAsyncSocket::GetLastError(), WSAESOCKTNOSUPPORT);
    // Create on an object that already holds a socket fails with WSAEINVAL.
    EXPECT_FALSE(first.Create(0, SOCK_DGRAM));
    EXPECT_EQ(CAsyncSocket::GetLastError(), WSAEINVAL);

    // Broadcasting needs SO_BROADCAST.
    const uint8_t byte = 7;
    EXPECT_EQ(first.SendTo(&byte, 1, 8097, u"255.255.255.255"), SOCKET_ERROR);
    EXPECT_EQ(CAsyncSocket::GetLastError(), WSAEACCES);

    // A datagram longer than the buffer fills it and says so.
    CString address;
    UINT port = 0;
    ASSERT_TRUE(first.GetSockName(address, port));
    CAsyncSocket sender;
    ASSERT_TRUE(sender.Create(0, SOCK_DGRAM, 0));
    const char text[] = "longer than four";
    ASSERT_EQ(sender.SendTo(text, 16, port, u"127.0.0.1"), 16);
    char buffer[4] = {};
    int n = 0;
    // first selected no events, so it is polled. WSAEWOULDBLOCK means nothing has arrived yet; any
    // other outcome ends the wait.
    ASSERT_TRUE(PumpUntil([&] {
        n = first.ReceiveFrom(buffer, sizeof buffer, address, port);
        return n != SOCKET_ERROR || CAsyncSocket::GetLastError() != WSAEWOULDBLOCK;
    }));
    EXPECT_EQ(n, SOCKET_ERROR);
    EXPECT_EQ(CAsyncSocket::GetLastError(), WSAEMSGSIZE);
    // The 4-byte buffer holds the first four of the 16 bytes sent.
    EXPECT_EQ(std::string(buffer, 4), "long");

    // After Close the handle is gone, so SendTo reports WSAENOTSOCK.
    first.Close();
    EXPECT_EQ(first.SendTo(&byte, 1, 8097, u"127.0.0.1"), SOCKET_ERROR);
    EXPECT_EQ(CAsyncSocket::GetLastError(), WSAENOTSOCK);
}

} // namespace
