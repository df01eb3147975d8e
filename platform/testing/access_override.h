// Tests that need a file or folder the calling code cannot read or write: root reads and writes everything through
// its capabilities, so while one of these is alive the calling thread runs without CAP_DAC_OVERRIDE and
// CAP_DAC_READ_SEARCH, as an ordinary user would. Threads started by that thread meanwhile (a job's worker and its
// helpers) inherit the reduced set; the thread gets its capabilities back at the end. Run as another user, nothing
// needs dropping.
#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace testsupport {

class WithoutAccessOverride {
public:
    WithoutAccessOverride() {
        if (syscall(SYS_capget, &m_header, m_saved) != 0)
            return;
        __user_cap_data_struct reduced[2] = {m_saved[0], m_saved[1]};
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        m_dropped = syscall(SYS_capset, &m_header, reduced) == 0;
    }
    ~WithoutAccessOverride() {
        if (m_dropped)
            syscall(SYS_capset, &m_header, m_saved);
    }
    WithoutAccessOverride(const WithoutAccessOverride&) = delete;
    WithoutAccessOverride& operator=(const WithoutAccessOverride&) = delete;

    // Whether access is checked as for an ordinary user: the override was dropped, or there was none to drop.
    bool Checked() const { return m_dropped || geteuid() != 0; }

private:
    __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct m_saved[2]{};
    bool m_dropped = false;
};

} // namespace testsupport
