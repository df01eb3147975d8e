// The address of a Unix socket file, whatever the length of its path.
//
// A socket address holds at most 107 bytes of path, and a machine folder may lie deeper than that. A socket file
// whose path does not fit is named through the folder that holds it: the folder is opened, and the address is
// "/proc/self/fd/N/name", which the kernel resolves to the folder when the socket is bound or connected. The socket
// is then a file of that folder like any other, under the folder's modes.
//
// Sockets that programs of one user share live as such files in the machine folder, never under an abstract name:
// an abstract name has no modes, so any user of the computer could connect to it, or take it first.
// ListenOnSocketFile is how every such server starts listening, so that each of them takes the place of a file
// left behind and leaves its own file to its user alone.
#pragma once

#include <string>
#include <sys/socket.h>
#include <sys/un.h>

namespace platform {

class SocketFileAddress {
public:
    explicit SocketFileAddress(const std::string& path);
    ~SocketFileAddress();
    SocketFileAddress(const SocketFileAddress&) = delete;
    SocketFileAddress& operator=(const SocketFileAddress&) = delete;

    // False, with errno set, when the path cannot be named: its folder cannot be opened, or its last part alone is
    // too long for an address.
    bool Valid() const { return m_length != 0; }
    const sockaddr* Get() const { return reinterpret_cast<const sockaddr*>(&m_address); }
    socklen_t Length() const { return m_length; }

private:
    sockaddr_un m_address{};
    socklen_t m_length = 0;
    int m_folder = -1; // the folder named through /proc, held open while the address is in use
};

// Makes the stream socket `fd` listen on the socket file `path`, with room for `backlog` waiting connections: a
// file left there is removed first, the socket is bound and made to listen, and its file is narrowed to its user
// alone (0600). The caller owns the path (through a lock or a name of its own), so what lies there was left by a
// server that died. False, with errno set, when the path cannot be named or the bind or listen fails. `fd` stays
// the caller's, open, whatever the result.
//
// Between the bind and the narrowing the file has what the umask leaves of 0777; the private folder it lies in
// keeps other users out meanwhile. A caller that may set the umask (a program before it starts threads) binds
// under 0077 to close even that moment.
bool ListenOnSocketFile(int fd, const std::string& path, int backlog);

} // namespace platform
