// The kernel host's process, whose processor time counts with that of the disks it serves.
#pragma once

#include "platform/kernel/host.h"

#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

namespace bench {

// The process at the other end of a connection to the host of the machine folder; -1 when none runs.
inline pid_t KernelHostProcess() {
    const int fd = platform::kernel::ConnectHost(false);
    if (fd < 0)
        return -1;
    ucred peer{};
    socklen_t size = sizeof(peer);
    const bool known = getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0;
    close(fd);
    return known ? peer.pid : -1;
}

} // namespace bench
