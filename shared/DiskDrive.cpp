/*
 * Carries the handle and notification plumbing shared by disks and volumes. OpenDevice picks the
 * opener by runtime class: CPhysicalDrive uses OpenPhysical, and every other class uses
 * OpenVolume. Each open is followed by RegisterHandleChange, and each close is preceded by
 * UnRegisterHandleChange, with the DiskDriveInfo record holding both handles.
 */
#include "shared/DiskDrive.h"

#include "shared/PhysicalDrive.h"

#include "platform/base/errors.h"
#include "platform/fs/files.h"
#include "platform/kernel/device_io.h"

IMPLEMENT_DYNAMIC(CDiskDrive, CObject)

CDiskDrive::~CDiskDrive() {
    UnRegisterHandleChange();
    CloseDevice();
}

HANDLE CDiskDrive::OpenPhysical(LPCTSTR lpszPath) {
    // A share mode of 0 asks for exclusive use of the disk.
    HANDLE hDevice = ::CreateFileW(lpszPath, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_WRITE_THROUGH | FILE_ATTRIBUTE_SYSTEM, nullptr);
    // Only an access-denied failure retries. The retry asks for no access rights, which is enough
    // for IOCTL queries.
    if (hDevice == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_ACCESS_DENIED)
        hDevice = ::CreateFileW(lpszPath, 0, 0, nullptr, OPEN_EXISTING, FILE_FLAG_WRITE_THROUGH | FILE_ATTRIBUTE_NORMAL,
                                nullptr);
    return hDevice;
}

HANDLE CDiskDrive::OpenVolume(LPCTSTR lpszPath) {
    return ::CreateFileW(lpszPath, 0, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

BOOL CDiskDrive::QueryDeviceNumber(HANDLE hDevice, STORAGE_DEVICE_NUMBER& number) {
    number = STORAGE_DEVICE_NUMBER{};
    DWORD dwReturned = 0;
    return ::DeviceIoControl(hDevice, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number, sizeof(number), &dwReturned,
                             nullptr);
}

HDEVNOTIFY CDiskDrive::OpenDevice(LPCTSTR lpszPath, HWND hNotifyWnd) {
    // The notification is dropped before the handle it filters on is closed.
    UnRegisterHandleChange();
    CloseDevice();
    m_info.device.reset(IsKindOf(RUNTIME_CLASS(CPhysicalDrive)) ? OpenPhysical(lpszPath) : OpenVolume(lpszPath));
    if (m_info.device)
        RegisterHandleChange(hNotifyWnd);
    return m_info.hNotify;
}

BOOL CDiskDrive::RegisterHandleChange(HWND hWnd) {
    DEV_BROADCAST_HANDLE filter{};
    filter.dbch_size = sizeof(filter);
    filter.dbch_devicetype = DBT_DEVTYP_HANDLE;
    filter.dbch_handle = m_info.device.get();
    // The result is stored even when it is null, so GetNotifyHandle then reports that no
    // registration exists.
    m_info.hNotify = ::RegisterDeviceNotificationW(hWnd, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    return m_info.hNotify != nullptr;
}

// FALSE when nothing was registered, or when the unregistration fails. The handle is forgotten in
// both cases.
BOOL CDiskDrive::UnRegisterHandleChange() {
    if (!m_info.hNotify)
        return FALSE;
    const BOOL bDone = ::UnregisterDeviceNotification(m_info.hNotify);
    m_info.hNotify = nullptr;
    return bDone;
}

void CDiskDrive::CloseDevice() {
    m_info.device.reset();
}
