/*
 * Installs the kernel driver carried in the program's resources and talks to it through its
 * control device. DropDriverFile writes the embedded image to a temporary .sys file and reopens it
 * with delete-on-close. InstallDriver holds that handle while it creates or opens the demand-start
 * kernel service and starts it, then closes the handle so the file is removed. SendControl opens
 * the control device again for every request, sends one DeviceIoControl and returns 0 or the Win32
 * error. InstallDriver traces its failures and leaves the error in GetLastError for the caller.
 */
#include "storage/ZentraDriver.h"

#include "platform/afx/afx.h"
#include "platform/base/errors.h"
#include "platform/base/unique_handle.h"
#include "platform/fs/files.h"
#include "platform/fs/volumes.h"
#include "platform/kernel/device_io.h"
#include "platform/kernel/services.h"
#include "platform/res/resources.h"

#include <memory>

namespace {

// Lets std::unique_ptr close service-manager and service handles with CloseServiceHandle, so each
// return path of InstallDriver releases them.
struct ServiceHandleCloser {
    void operator()(SC_HANDLE__* handle) const { ::CloseServiceHandle(handle); }
};
using ServiceHandle = std::unique_ptr<SC_HANDLE__, ServiceHandleCloser>;

// An unshared write handle that replaces any file already at the path, or INVALID_HANDLE_VALUE.
HANDLE CreateDriverFile(LPCTSTR lpszPath) {
    return ::CreateFileW(lpszPath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Writes the resource "DRIVER" 300 to "<service>.sys" in the temporary folder and opens it again for reading with
// delete-on-close. Returns that handle (the file goes when it is closed) and the file's path, or
// INVALID_HANDLE_VALUE.
HANDLE DropDriverFile(LPCTSTR lpszServiceName, CString& strPath) {
    // Each step runs only when the one before it succeeded, so a missing or empty resource ends in
    // the ERROR_RESOURCE_DATA_NOT_FOUND below.
    HRSRC hResource = ::FindResourceW(nullptr, MAKEINTRESOURCEW(IDR_ZENTRA_DRIVER), u"DRIVER");
    HGLOBAL hData = hResource ? ::LoadResource(nullptr, hResource) : nullptr;
    const void* pData = hData ? ::LockResource(hData) : nullptr;
    const DWORD dwSize = hResource ? ::SizeofResource(nullptr, hResource) : 0;
    if (!pData || dwSize == 0) {
        ::SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // GetTempPathW returns 0 on failure; the path it gives ends in a backslash, which is why the
    // file name is appended directly.
    WCHAR folder[MAX_PATH + 1] = {};
    if (!::GetTempPathW(MAX_PATH + 1, folder))
        return INVALID_HANDLE_VALUE;
    strPath.Format(u"%s%s.sys", folder, lpszServiceName);
    HANDLE hFile = INVALID_HANDLE_VALUE;
    // The temporary folder is used when it lies on a fixed drive; then without that condition; and last under a
    // unique temporary name.
    const WCHAR root[] = {folder[0], u':', u'\\', 0};
    if (::GetDriveTypeW(root) == DRIVE_FIXED)
        hFile = CreateDriverFile(strPath);
    if (hFile == INVALID_HANDLE_VALUE)
        hFile = CreateDriverFile(strPath);
    if (hFile == INVALID_HANDLE_VALUE) {
        WCHAR unique[MAX_PATH + 1] = {};
        // With a unique value of 0, GetTempFileNameW creates an empty file under a generated name
        // (prefixed with up to three characters of the service name), which CreateDriverFile then
        // overwrites.
        if (!::GetTempFileNameW(folder, lpszServiceName, 0, unique))
            return INVALID_HANDLE_VALUE;
        strPath = unique;
        hFile = CreateDriverFile(strPath);
        if (hFile == INVALID_HANDLE_VALUE)
            return INVALID_HANDLE_VALUE;
    }
    // The write handle is closed before the reopen below, because it was opened without sharing
    // and would make that open fail while held.
    platform::OwnedHandle written(hFile);
    DWORD dwWritten = 0;
    const BOOL bWritten = ::WriteFile(written.get(), pData, dwSize, &dwWritten, nullptr) && dwWritten == dwSize;
    // The error is taken before reset because closing the handle may change it; a short write that
    // left no error is reported as ERROR_WRITE_FAULT.
    const DWORD dwError = ::GetLastError();
    written.reset();
    if (!bWritten) {
        ::DeleteFileW(strPath);
        ::SetLastError(dwError ? dwError : ERROR_WRITE_FAULT);
        return INVALID_HANDLE_VALUE;
    }
    // Delete-on-close ties the file's life to the returned handle, while the sharing modes let the
    // system open the image for loading as long as the handle is held.
    hFile = ::CreateFileW(strPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                          FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (hFile == INVALID_HANDLE_VALUE) {
        const DWORD dwOpenError = ::GetLastError();
        ::DeleteFileW(strPath);
        ::SetLastError(dwOpenError);
    }
    return hFile;
}

} // namespace

BOOL InstallDriver(LPCTSTR lpszServiceName) {
    CString strPath;
    // The dropped file has to exist until StartServiceW has loaded the driver; this handle keeps
    // it, and its reset below lets delete-on-close remove it.
    platform::OwnedHandle file(DropDriverFile(lpszServiceName, strPath));
    if (!file) {
        TRACE(u"[%x] Failed to drop resource\n", ::GetLastError());
        return FALSE;
    }
    BOOL bResult = FALSE;
    DWORD dwError = ERROR_SUCCESS;
    ServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (manager) {
        ServiceHandle service(::CreateServiceW(manager.get(), lpszServiceName, lpszServiceName, SERVICE_ALL_ACCESS,
                                               SERVICE_KERNEL_DRIVER, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                               strPath, nullptr, nullptr, nullptr, nullptr, nullptr));
        // A service that already exists is opened instead, and its registered configuration is
        // left as it is, so strPath is not applied to it.
        if (!service && ::GetLastError() == ERROR_SERVICE_EXISTS)
            service.reset(::OpenServiceW(manager.get(), lpszServiceName, SERVICE_ALL_ACCESS));
        if (!service) {
            dwError = ::GetLastError();
            TRACE(u"[%x] Failed to install %s\n", dwError, lpszServiceName);
        } else if (::StartServiceW(service.get(), 0, nullptr) || ::GetLastError() == ERROR_SERVICE_ALREADY_RUNNING) {
            bResult = TRUE;
        } else {
            // A service that cannot start is marked for deletion, so a later call creates it again
            // with a fresh image path.
            dwError = ::GetLastError();
            TRACE(u"[%d] Failed to start %s\n", dwError, lpszServiceName);
            ::DeleteService(service.get());
        }
    } else {
        dwError = ::GetLastError();
    }
    // dwError is recorded at each failure point and set as the last error after the file handle is
    // closed, because closing it could overwrite the error; on success it is 0.
    if (!bResult)
        TRACE(u"Fail to register driver with code %d!\n", dwError);
    // The driver is loaded (or not): its file may go.
    file.reset();
    ::SetLastError(dwError);
    return bResult;
}

// The device handle lives only for this request. When the open fails, that error is returned and
// the driver is never called. The count of output bytes is not passed back to the caller.
DWORD SendControl(DWORD dwCode, const void* pInput, DWORD dwInputLength, void* pOutput, DWORD dwOutputLength) {
    const platform::OwnedHandle control(::CreateFileW(ZENTRA_CONTROL_DEVICE, GENERIC_READ | GENERIC_WRITE,
                                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                                      nullptr));
    if (!control) {
        const DWORD dwError = ::GetLastError();
        TRACE(u"Error: Fail to open Zentra controller device with code %d!\n", dwError);
        return dwError;
    }
    DWORD dwReturned = 0;
    DWORD dwError = ERROR_SUCCESS;
    if (!::DeviceIoControl(control.get(), dwCode, const_cast<void*>(pInput), dwInputLength, pOutput, dwOutputLength,
                           &dwReturned, nullptr)) {
        dwError = ::GetLastError();
        TRACE(u"Error: DeviceIoControl return code %d!\n", dwError);
    }
    return dwError;
}
