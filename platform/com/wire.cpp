/*
 * Builds and parses the bodies of COM requests and answers, and moves them over a stream socket as
 * frames that each start with a 32-bit length. Writer appends values to a byte string in host byte
 * order. Reader reads them back in the same order from a string it only references, and refuses
 * any read that would pass the end. A VARIANT travels as its 16-bit type and then that type's
 * value; a BSTR travels as a 32-bit count of UTF-16 units followed by the units. WriteFrame and
 * ReadFrame move one frame directly on a socket, while TakeFrame cuts whole frames off bytes the
 * caller has already gathered.
 */
#include "platform/com/wire.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform::com::wire {

// The type is written before the switch, so a DISP_E_BADVARTYPE result still leaves those two type
// bytes in the buffer.
HRESULT Writer::Variant(const VARIANT& v) {
    U16(v.vt);
    switch (v.vt) {
    case VT_EMPTY:
    case VT_NULL:
        return S_OK;
    case VT_I2:
    case VT_BOOL:
        // VT_BOOL shares the 2-byte iVal slot with VT_I2.
        Raw(&v.iVal, sizeof v.iVal);
        return S_OK;
    case VT_I4:
    case VT_ERROR:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
        // All five of these types go as the 4 bytes of lVal.
        Raw(&v.lVal, sizeof v.lVal);
        return S_OK;
    case VT_UI1:
        U8(v.bVal);
        return S_OK;
    case VT_UI2:
        U16(v.uiVal);
        return S_OK;
    case VT_R8:
        Raw(&v.dblVal, sizeof v.dblVal);
        return S_OK;
    case VT_BSTR:
        // A null BSTR is sent as empty text, because SysStringLen gives 0 for a null BSTR.
        Text(v.bstrVal ? v.bstrVal : u"", SysStringLen(v.bstrVal));
        return S_OK;
    default:
        return DISP_E_BADVARTYPE;
    }
}

bool Reader::Text(std::u16string& text) {
    uint32_t n = 0;
    // The count is checked against the bytes left, halved, before resizing, so an inflated count
    // fails without allocating; for example, 6 bytes left and n = 4 gives 3 < 4, so the read
    // fails.
    if (!U32(n) || (m_data.size() - m_pos) / sizeof(char16_t) < n)
        return false;
    text.resize(n);
    return Raw(text.data(), n * sizeof(char16_t));
}

bool Reader::Variant(VARIANT& v) {
    // VariantInit comes first so that every failure leaves a variant that owns nothing; only the
    // BSTR case allocates, and only after its text has been read.
    VariantInit(&v);
    uint16_t vt = 0;
    if (!U16(vt))
        return false;
    v.vt = vt;
    switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
        return true;
    case VT_I2:
    case VT_BOOL:
        return Raw(&v.iVal, sizeof v.iVal);
    case VT_I4:
    case VT_ERROR:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
        return Raw(&v.lVal, sizeof v.lVal);
    case VT_UI1:
        return U8(v.bVal);
    case VT_UI2:
        return U16(v.uiVal);
    case VT_R8:
        return Raw(&v.dblVal, sizeof v.dblVal);
    case VT_BSTR: {
        std::u16string text;
        if (!Text(text)) {
            // The type is reset so the caller never sees VT_BSTR with no string behind it.
            v.vt = VT_EMPTY;
            return false;
        }
        v.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        return true;
    }
    default:
        v.vt = VT_EMPTY;
        return false;
    }
}

namespace {

// Sends until every byte is out and retries after EINTR. MSG_NOSIGNAL turns a closed peer into a
// failed send instead of SIGPIPE. When limited is false, the poll below waits with -1, which means
// without end.
bool SendAll(int fd, const void* data, size_t size, std::chrono::steady_clock::time_point deadline, bool limited) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A socket that does not block is full: wait for room, as long as the deadline allows.
            int wait = -1;
            if (limited) {
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
                if (left.count() <= 0)
                    return false;
                wait = static_cast<int>(left.count());
            }
            pollfd room{fd, POLLOUT, 0};
            // A poll that times out (result 0) loops back; the next send fails with EAGAIN again,
            // and the deadline check then returns false.
            if (::poll(&room, 1, wait) < 0 && errno != EINTR)
                return false;
            continue;
        }
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// recv returning 0 means the peer closed the stream, which counts as failure. There is no deadline
// here: a blocking socket waits for each byte.
bool ReceiveAll(int fd, void* data, size_t size) {
    auto* p = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = ::recv(fd, p, size, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

bool WriteFrame(int fd, const std::string& data, int timeoutMs) {
    // For a negative timeout the deadline is never consulted, because limited is passed as false.
    // Both sends share one deadline, so timeoutMs bounds the whole frame.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    const uint32_t n = static_cast<uint32_t>(data.size());
    return SendAll(fd, &n, sizeof n, deadline, timeoutMs >= 0) &&
           SendAll(fd, data.data(), data.size(), deadline, timeoutMs >= 0);
}

bool TakeFrame(std::string& input, std::string& frame, bool& broken) {
    broken = false;
    uint32_t n = 0;
    if (input.size() < sizeof n)
        return false;
    std::memcpy(&n, input.data(), sizeof n);
    // The length is checked before the size, so an oversized claim is reported even before its
    // bytes arrive.
    if (n > kLargestFrame) {
        broken = true;
        return false;
    }
    // The subtraction cannot wrap, because at least 4 bytes are known to be present; for example,
    // 10 bytes with n = 6 give a frame of bytes 4 to 9 and leave input empty.
    if (input.size() - sizeof n < n)
        return false;
    frame.assign(input, sizeof n, n);
    input.erase(0, sizeof n + n);
    return true;
}

bool ReadFrame(int fd, std::string& data, int timeoutMs, bool& timedOut) {
    timedOut = false;
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        // Only the wait for the frame's first byte is bounded; after that, ReceiveAll reads the
        // rest without a time limit.
        const int r = ::poll(&p, 1, timeoutMs);
        if (r < 0 && errno == EINTR)
            continue;
        if (r == 0) {
            timedOut = true;
            return false;
        }
        if (r < 0)
            return false;
        break;
    }
    uint32_t n = 0;
    if (!ReceiveAll(fd, &n, sizeof n) || n > kLargestFrame)
        return false;
    data.resize(n);
    return ReceiveAll(fd, data.data(), n);
}

} // namespace platform::com::wire
