/*
 * Keeps a per-thread last-error code behind GetLastError and SetLastError, and turns host errno
 * values into the nearest Win32 error codes. FailErrno passes the translated code to Fail, so a
 * caller whose host call failed can report it in one step. The test expects the returned code and
 * the thread's last error to be that same translation.
 */
#include "platform/base/errors.h"

#include <cerrno>

namespace {
// Each thread starts at ERROR_SUCCESS and sees only its own writes, so an error set on one thread
// never shows up in another thread's GetLastError.
thread_local DWORD t_lastError = ERROR_SUCCESS;
}

DWORD GetLastError() {
    return t_lastError;
}

void SetLastError(DWORD error) {
    t_lastError = error;
}

namespace platform {

// Several errno values share one code, and any value the switch does not list becomes
// ERROR_GEN_FAILURE, so the result is always a defined Win32 code.
DWORD Win32ErrorFromErrno(int err) {
    switch (err) {
    case 0:
        return ERROR_SUCCESS;
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
        return ERROR_ACCESS_DENIED;
    case EROFS:
        // A file system mounted read-only is what Windows reports for write-protected media.
        return ERROR_WRITE_PROTECT;
    case EEXIST:
        return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY:
        return ERROR_DIR_NOT_EMPTY;
    case EISDIR:
        return ERROR_ACCESS_DENIED;
    case EBADF:
        return ERROR_INVALID_HANDLE;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EINVAL:
        return ERROR_INVALID_PARAMETER;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case ENOSPC:
    case EDQUOT:
        return ERROR_DISK_FULL;
    case EFBIG:
        return ERROR_FILE_TOO_LARGE;
    case ENAMETOOLONG:
        return ERROR_FILENAME_EXCED_RANGE;
    case EXDEV:
        return ERROR_NOT_SAME_DEVICE;
    case EBUSY:
        return ERROR_BUSY;
    case ETXTBSY:
    case EAGAIN:
        return ERROR_SHARING_VIOLATION;
    case ELOOP:
        return ERROR_CANT_RESOLVE_FILENAME;
    case EIO:
        return ERROR_IO_DEVICE;
    case ENODEV:
    case ENXIO:
    case ENOTCONN: // a FUSE mount whose server went away, as a share whose server is gone
        return ERROR_DEV_NOT_EXIST;
    case ENOMEDIUM:
        return ERROR_NOT_READY;
    case EPIPE:
        return ERROR_BROKEN_PIPE;
    case ETIMEDOUT:
        return ERROR_TIMEOUT;
    case ECONNREFUSED:
        return ERROR_CONNECTION_REFUSED;
    case ENOSYS:
    case EOPNOTSUPP:
        return ERROR_NOT_SUPPORTED;
    case ECANCELED:
        return ERROR_OPERATION_ABORTED;
    case ESPIPE:
        return ERROR_SEEK;
    case EILSEQ:
        return ERROR_NO_UNICODE_TRANSLATION;
    default:
        return ERROR_GEN_FAILURE;
    }
}

// Reads errno at the moment of the call, so it must come straight after the failing host call,
// before anything else can overwrite errno.
DWORD FailErrno() {
    return FailErrno(errno);
}

DWORD FailErrno(int err) {
    return Fail(Win32ErrorFromErrno(err));
}

} // namespace platform
