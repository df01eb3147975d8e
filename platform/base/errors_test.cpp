/*
 * Checks that the last-error slot is separate for each thread, and that FailErrno both returns and
 * records the expected Win32 code for each listed errno value.
 */
#include "platform/base/errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

TEST(LastError, IsPerThread) {
    SetLastError(ERROR_ACCESS_DENIED);
    // Preset to a value GetLastError should not yield, so the first expectation only passes if the
    // other thread stored ERROR_SUCCESS read from its own fresh slot.
    DWORD seenByOther = 12345;
    std::thread([&] { seenByOther = GetLastError(); }).join();
    EXPECT_EQ(seenByOther, ERROR_SUCCESS);
    // The other thread's run leaves this thread's code as it was set.
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

// Each host error reads as the code a Windows program meets in the same situation, so that the message a user sees
// names what went wrong: a read-only mount is write protection, not a missing path.
TEST(LastError, HostErrorsMapToWin32Codes) {
    // Each row pairs an errno value with the code it must map to; 12345 is not among the switch's
    // cases, so it checks the ERROR_GEN_FAILURE fallback.
    const struct {
        int err;
        DWORD win32;
    } cases[] = {
        {0, ERROR_SUCCESS},
        {ENOENT, ERROR_FILE_NOT_FOUND},
        {ENOTDIR, ERROR_PATH_NOT_FOUND},
        {EACCES, ERROR_ACCESS_DENIED},
        {EPERM, ERROR_ACCESS_DENIED},
        {EISDIR, ERROR_ACCESS_DENIED},
        {EROFS, ERROR_WRITE_PROTECT},
        {ENOSPC, ERROR_DISK_FULL},
        {EDQUOT, ERROR_DISK_FULL},
        {EFBIG, ERROR_FILE_TOO_LARGE},
        {EEXIST, ERROR_ALREADY_EXISTS},
        {ENOTEMPTY, ERROR_DIR_NOT_EMPTY},
        {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
        {ELOOP, ERROR_CANT_RESOLVE_FILENAME},
        {EIO, ERROR_IO_DEVICE},
        {EXDEV, ERROR_NOT_SAME_DEVICE},
        {EBUSY, ERROR_BUSY},
        {ETXTBSY, ERROR_SHARING_VIOLATION},
        {EAGAIN, ERROR_SHARING_VIOLATION},
        {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
        {ENFILE, ERROR_TOO_MANY_OPEN_FILES},
        {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
        {EBADF, ERROR_INVALID_HANDLE},
        {EINVAL, ERROR_INVALID_PARAMETER},
        {ENODEV, ERROR_DEV_NOT_EXIST},
        {ENXIO, ERROR_DEV_NOT_EXIST},
        {ENOTCONN, ERROR_DEV_NOT_EXIST},
        {ENOMEDIUM, ERROR_NOT_READY},
        {EPIPE, ERROR_BROKEN_PIPE},
        {ETIMEDOUT, ERROR_TIMEOUT},
        {ECONNREFUSED, ERROR_CONNECTION_REFUSED},
        {ENOSYS, ERROR_NOT_SUPPORTED},
        {EOPNOTSUPP, ERROR_NOT_SUPPORTED},
        {ECANCELED, ERROR_OPERATION_ABORTED},
        {ESPIPE, ERROR_SEEK},
        {EILSEQ, ERROR_NO_UNICODE_TRANSLATION},
        {12345, ERROR_GEN_FAILURE},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::FailErrno(c.err), c.win32) << "errno " << c.err;
        // Checked after each call, since FailErrno must also leave the code as this thread's last
        // error.
        EXPECT_EQ(GetLastError(), c.win32) << "errno " << c.err;
    }
}
