/*
 * Tracks disks and drive-letter volumes from a hidden window that receives WM_DEVICECHANGE.
 * m_mapDrives maps each drive's notification handle to its object, for both kinds of drive.
 * m_pVolumes maps each letter index to its volume, and a volume also hangs under its parent disk.
 * Create must run first: it makes the window, registers for disk-interface arrivals and enumerates
 * disks before volumes, because a volume is taken only when its disk is already tracked. Every
 * change is told to the registered windows as WM_DRIVE_NOTIFY, sent synchronously, and the owner
 * may veto removals when DRIVE_MONITOR_ASK_OWNER is set.
 */
#include "shared/DiskDriveMonitor.h"

#include "shared/LogicalDrive.h"
#include "shared/PhysicalDrive.h"

#include "platform/base/errors.h"
#include "platform/base/strings.h"
#include "platform/base/unique_handle.h"
#include "platform/devices/setupapi.h"
#include "platform/fs/files.h"
#include "platform/fs/volumes.h"
#include "platform/kernel/device_io.h"

#include <algorithm>
#include <utility>
#include <vector>

IMPLEMENT_DYNAMIC(CDiskDriveMonitor, CWnd)

BEGIN_MESSAGE_MAP(CDiskDriveMonitor, CWnd)
ON_WM_DEVICECHANGE()
ON_WM_ENDSESSION()
END_MESSAGE_MAP()

namespace {

bool EqualsNoCase(const CString& a, LPCTSTR b) {
    // A null `b` compares as the empty string.
    return platform::EqualsNoCase(std::u16string_view(a, a.GetLength()), std::u16string_view(b ? b : u""));
}

// A device registry property as text: an empty text for a property the device does not have; FALSE when it
// cannot be read at all.
BOOL ReadTextProperty(HDEVINFO hSet, SP_DEVINFO_DATA& device, DWORD dwProperty, CString& strValue) {
    strValue.Empty();
    DWORD dwSize = 0;
    DWORD dwType = 0;
    // This first call only asks for the size. ERROR_INVALID_DATA means the device lacks the
    // property, which gives an empty value and TRUE.
    if (!::SetupDiGetDeviceRegistryPropertyW(hSet, &device, dwProperty, &dwType, nullptr, 0, &dwSize)) {
        const DWORD dwError = ::GetLastError();
        if (dwError == ERROR_INVALID_DATA)
            return TRUE;
        if (dwError != ERROR_INSUFFICIENT_BUFFER)
            return FALSE;
    }
    // The zero-filled buffer has twice the reported size plus one WCHAR, so the text always ends
    // in a terminator. A size of 10 gives 22 bytes.
    std::vector<BYTE> buffer(static_cast<size_t>(dwSize) * 2 + sizeof(WCHAR), 0);
    if (!::SetupDiGetDeviceRegistryPropertyW(hSet, &device, dwProperty, &dwType, buffer.data(),
                                             static_cast<DWORD>(buffer.size()), nullptr))
        return ::GetLastError() == ERROR_INVALID_DATA;
    // A multi-string property reads as its first string.
    strValue = reinterpret_cast<LPCWSTR>(buffer.data());
    return TRUE;
}

// A new CPhysicalDrive for one member of the disk set, or null (see the monitor's enumeration).
CPhysicalDrive* GetPhyDriveRegistryProperty(HDEVINFO hSet, SP_DEVINFO_DATA& device, int nMode, LPCTSTR lpszLinkName,
                                            DWORD dwFlags) {
    SP_DEVICE_INTERFACE_DATA iface{};
    iface.cbSize = sizeof(iface);
    // Only the first disk interface of the device (index 0) is used.
    if (!::SetupDiEnumDeviceInterfaces(hSet, &device, &GUID_DEVINTERFACE_DISK, 0, &iface))
        return nullptr;
    DWORD dwSize = 0;
    ::SetupDiGetDeviceInterfaceDetailW(hSet, &iface, nullptr, 0, &dwSize, nullptr);
    if (dwSize < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W))
        return nullptr;
    std::vector<BYTE> detailBuffer(dwSize, 0);
    auto* pDetail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(detailBuffer.data());
    // cbSize must be the fixed size of the structure, not the size of the buffer, as SetupAPI
    // requires.
    pDetail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    if (!::SetupDiGetDeviceInterfaceDetailW(hSet, &iface, pDetail, dwSize, nullptr, nullptr))
        return nullptr;
    const CString strPath = pDetail->DevicePath;
    // When enumerating by link, only the device whose interface path matches the arrival's name,
    // ignoring case, gets past this point.
    if (nMode == CDiskDriveMonitor::ENUM_BY_LINK && !EqualsNoCase(strPath, lpszLinkName))
        return nullptr;

    DiskDriveInfo info;
    if (!CPhysicalDrive::GetPhysicalDriveInfo(strPath, info, dwFlags))
        return nullptr;
    // The open handle goes with the record to the drive; a disk that is given up closes it with the record.
    CString strHardwareId;
    CString strFriendlyName;
    // The friendly name is read only when reading the hardware ID worked. Failures here leave the
    // strings empty and do not stop the disk from being made.
    if (ReadTextProperty(hSet, device, SPDRP_HARDWAREID, strHardwareId))
        ReadTextProperty(hSet, device, SPDRP_FRIENDLYNAME, strFriendlyName);

    DWORD dwIdSize = 0;
    ::SetupDiGetDeviceInstanceIdW(hSet, &device, nullptr, 0, &dwIdSize);
    // One extra zero WCHAR guarantees a terminator.
    std::vector<WCHAR> instanceId(dwIdSize + 1, 0);
    if (dwIdSize == 0 || !::SetupDiGetDeviceInstanceIdW(hSet, &device, instanceId.data(),
                                                        static_cast<DWORD>(instanceId.size()), nullptr))
        return nullptr;

    CString strParentId;
    DEVINST parent = 0;
    ULONG ulLength = 0;
    if (::CM_Get_Parent(&parent, device.DevInst, 0) == CR_SUCCESS &&
        ::CM_Get_Device_ID_Size(&ulLength, parent, 0) == CR_SUCCESS) {
        std::vector<WCHAR> parentId(ulLength + 1, 0);
        if (::CM_Get_Device_IDW(parent, parentId.data(), ulLength + 1, 0) == CR_SUCCESS) {
            strParentId = parentId.data();
            // The parent's ID loses its last backslash segment: "A\B\C" becomes "A\B". When no
            // parent ID is found, it stays empty.
            const int nSlash = strParentId.ReverseFind(u'\\');
            if (nSlash >= 0)
                strParentId = strParentId.Left(nSlash);
        }
    }
    // The caller owns the new drive and deletes it when it is not kept.
    return new CPhysicalDrive(std::move(info), strHardwareId, CString(instanceId.data()), strFriendlyName, strPath,
                              strParentId);
}

// Whether a drive letter's volume is one the monitor takes.
BOOL IsDriveAccepted(LPCTSTR lpszRoot, DWORD dwFlags) {
    switch (::GetDriveTypeW(lpszRoot)) {
    case DRIVE_REMOVABLE:
        return !(dwFlags & DRIVE_MONITOR_NO_REMOVABLE);
    case DRIVE_REMOTE:
        // A network letter is taken only with its connection known; the connection table of network shares is
        // not offered by this system's layer yet, so none is.
        return FALSE;
    default:
        return TRUE;
    }
}

} // namespace

CDiskDriveMonitor::~CDiskDriveMonitor() {
    DeleteAllDrives();
    m_mapWnds.RemoveAll();
    m_nWindows = 0;
    if (m_hInterfaceNotify) {
        ::UnregisterDeviceNotification(m_hInterfaceNotify);
        m_hInterfaceNotify = nullptr;
    }
    if (m_hWnd)
        DestroyWindow();
}

void CDiskDriveMonitor::DeleteAllDrives() {
    POSITION pos = m_mapDrives.GetStartPosition();
    while (pos) {
        void* pKey = nullptr;
        void* pValue = nullptr;
        m_mapDrives.GetNextAssoc(pos, pKey, pValue);
        auto* pDrive = static_cast<CDiskDrive*>(pValue);
        if (pDrive->IsKindOf(RUNTIME_CLASS(CPhysicalDrive)))
            delete pDrive;
    }
    m_mapDrives.RemoveAll();
    for (auto& pVolume : m_pVolumes) {
        delete pVolume;
        pVolume = nullptr;
    }
    m_nPhysicalDrives = 0;
    m_nLogicalDrives = 0;
}

BOOL CDiskDriveMonitor::Create(DWORD dwFlags) {
    m_dwFlags = dwFlags;
    // The window is made once, so a second Create keeps it and only stores the flags and
    // enumerates again. The flags are stored first because the enumeration reads them.
    if (!m_hWnd && !CreateEx(WS_EX_TOPMOST, u"STATIC", u"Kovra", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr))
        return FALSE;
    if (!m_hInterfaceNotify) {
        DEV_BROADCAST_DEVICEINTERFACE_W filter{};
        filter.dbcc_size = sizeof(filter);
        filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        filter.dbcc_classguid = GUID_DEVINTERFACE_DISK;
        m_hInterfaceNotify = ::RegisterDeviceNotificationW(m_hWnd, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    }
    // Disks come first, because CreateLogicalDrive accepts a volume only under a disk that is
    // already tracked.
    GetPhysicalDrives(ENUM_ALL, nullptr);
    EnumLogicalDrives(0);
    return TRUE;
}

BOOL CDiskDriveMonitor::RegisterWindow(CWnd* pWnd, DWORD_PTR dwValue) {
    // A null or windowless window is accepted without being recorded.
    if (!pWnd || !pWnd->GetSafeHwnd())
        return TRUE;
    void* pKey = pWnd->GetSafeHwnd();
    void* pOld = nullptr;
    // Registering the same window again replaces its value without counting it twice.
    if (!m_mapWnds.Lookup(pKey, pOld))
        ++m_nWindows;
    m_mapWnds.SetAt(pKey, reinterpret_cast<void*>(dwValue));
    return TRUE;
}

BOOL CDiskDriveMonitor::UnregisterWindow(CWnd* pWnd) {
    if (!pWnd || !m_mapWnds.RemoveKey(pWnd->GetSafeHwnd()))
        return FALSE;
    --m_nWindows;
    return TRUE;
}

void CDiskDriveMonitor::SendNotify(WPARAM wCode, LPARAM lIndex) {
    // A receiver may register or unregister windows while it handles the message: the list is taken first.
    std::vector<HWND> windows;
    POSITION pos = m_mapWnds.GetStartPosition();
    while (pos) {
        void* pKey = nullptr;
        void* pValue = nullptr;
        m_mapWnds.GetNextAssoc(pos, pKey, pValue);
        windows.push_back(static_cast<HWND>(pKey));
    }
    for (HWND hWnd : windows) {
        if (::IsWindow(hWnd))
            ::SendMessageW(hWnd, WM_DRIVE_NOTIFY, wCode, lIndex);
    }
}

CLogicalDrive* CDiskDriveMonitor::GetLogicalDrive(int nIndex) const {
    // The unsigned cast also rejects negative indexes: -1 becomes a huge value.
    if (static_cast<unsigned>(nIndex) >= DRIVE_MONITOR_LETTERS)
        return nullptr;
    return m_pVolumes[nIndex];
}

CLogicalDrive* CDiskDriveMonitor::GetLogicalDriveByName(LPCTSTR lpszDrive) const {
    if (!lpszDrive || !*lpszDrive)
        return nullptr;
    // Reads only the first character, folded to uppercase: "e:" gives index 4.
    return GetLogicalDrive(platform::FoldUpper(lpszDrive[0]) - u'A');
}

CPhysicalDrive* CDiskDriveMonitor::GetPhysicalDrive(int nNumber) const {
    POSITION pos = m_mapDrives.GetStartPosition();
    while (pos) {
        void* pKey = nullptr;
        void* pValue = nullptr;
        m_mapDrives.GetNextAssoc(pos, pKey, pValue);
        auto* pDrive = static_cast<CDiskDrive*>(pValue);
        if (pDrive->IsKindOf(RUNTIME_CLASS(CPhysicalDrive)) && pDrive->GetIndex() == nNumber)
            return static_cast<CPhysicalDrive*>(pDrive);
    }
    return nullptr;
}

DWORD CDiskDriveMonitor::GetLogicalDrivesBitmap() const {
    DWORD dwBitmap = 0;
    for (int i = 0; i < DRIVE_MONITOR_LETTERS; ++i) {
        if (m_pVolumes[i])
            dwBitmap |= 1u << i;
    }
    return dwBitmap;
}

DWORD CDiskDriveMonitor::GetPhysicalDrivesBitmap() const {
    DWORD dwBitmap = 0;
    POSITION pos = m_mapDrives.GetStartPosition();
    while (pos) {
        void* pKey = nullptr;
        void* pValue = nullptr;
        m_mapDrives.GetNextAssoc(pos, pKey, pValue);
        auto* pDrive = static_cast<CDiskDrive*>(pValue);
        // Disk 32 would alias disk 0 in a bitmap of 32 bits; it is left out rather than named wrongly.
        if (pDrive->IsKindOf(RUNTIME_CLASS(CPhysicalDrive)) && pDrive->GetIndex() >= 0 && pDrive->GetIndex() < 32)
            dwBitmap |= 1u << pDrive->GetIndex();
    }
    return dwBitmap;
}

BOOL CDiskDriveMonitor::GetFreeDriveLetter(CString& strDrive, int nFirstIndex) {
    strDrive = u"?:";
    const DWORD dwUsed = ::GetLogicalDrives();
    // Searches from C: (index 2) at the lowest. With A: to D: in use and nFirstIndex 0, the result
    // is "E:". Letters in use are those of the system, not only the tracked ones.
    for (int i = std::max(nFirstIndex, 2); i < DRIVE_MONITOR_LETTERS; ++i) {
        if (!(dwUsed & (1u << i))) {
            strDrive.SetAt(0, static_cast<TCHAR>(u'A' + i));
            return TRUE;
        }
    }
    return FALSE;
}

BOOL CDiskDriveMonitor::IsDriveParent(int nNumber, LPCTSTR lpszId) {
    // Uses a fresh enumeration with temporary drive objects that are deleted at once, so the
    // tracked drives are not touched. It stops at the disk with number nNumber, comparing its
    // parent ID with `lpszId`.
    HDEVINFO hSet =
        ::SetupDiGetClassDevsW(&GUID_DEVINTERFACE_DISK, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (hSet == INVALID_HANDLE_VALUE)
        return FALSE;
    BOOL bParent = FALSE;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof(device);
    for (DWORD i = 0; ::SetupDiEnumDeviceInfo(hSet, i, &device); ++i) {
        CPhysicalDrive* pDrive = GetPhyDriveRegistryProperty(hSet, device, ENUM_ALL, nullptr, 0);
        if (!pDrive)
            continue;
        const bool bThisDisk = pDrive->GetIndex() == nNumber;
        if (bThisDisk)
            bParent = EqualsNoCase(pDrive->GetName(), lpszId);
        delete pDrive;
        if (bThisDisk)
            break;
    }
    ::SetupDiDestroyDeviceInfoList(hSet);
    return bParent;
}

int CDiskDriveMonitor::GetPhysicalDrives(int nMode, LPCTSTR lpszLinkName) {
    HDEVINFO hSet =
        ::SetupDiGetClassDevsW(&GUID_DEVINTERFACE_DISK, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (hSet == INVALID_HANDLE_VALUE)
        return 0;
    int nAdded = 0;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof(device);
    // Returns the number of disks taken. Each new disk is keyed by its handle notification, so a
    // disk whose registration fails is not kept.
    for (DWORD i = 0; ::SetupDiEnumDeviceInfo(hSet, i, &device); ++i) {
        CPhysicalDrive* pDrive = GetPhyDriveRegistryProperty(hSet, device, nMode, lpszLinkName, m_dwFlags);
        if (!pDrive)
            continue;
        // A disk already tracked (an arrival notice for a disk seen at creation) is not taken twice.
        if (GetPhysicalDrive(pDrive->GetIndex()) || !pDrive->RegisterHandleChange(m_hWnd)) {
            delete pDrive;
            continue;
        }
        m_mapDrives.SetAt(pDrive->GetNotifyHandle(), pDrive);
        ++m_nPhysicalDrives;
        // Receivers are told right after the disk enters the map, so they can already look it up.
        SendNotify(DRIVE_NOTIFY_DISK_ADDED, pDrive->GetIndex());
        ++nAdded;
    }
    ::SetupDiDestroyDeviceInfoList(hSet);
    return nAdded;
}

int CDiskDriveMonitor::EnumLogicalDrives(DWORD dwMask) {
    if (!(m_dwFlags & DRIVE_MONITOR_VOLUMES))
        return 0;
    // A mask of 0 means every letter the system reports now. A volume arrival passes only its own
    // letters.
    if (dwMask == 0)
        dwMask = ::GetLogicalDrives();
    int nMade = 0;
    for (int i = 0; i < DRIVE_MONITOR_LETTERS; ++i) {
        if (!(dwMask & (1u << i)))
            continue;
        CString strName;
        // "E:" is both the name and the base of the root path "E:\" used for the drive type and of
        // the device path "\\.\E:" used to open it.
        strName.Format(u"%c:", static_cast<TCHAR>(u'A' + i));
        if (IsDriveAccepted(strName + u"\\", m_dwFlags) && CreateLogicalDrive(i, strName))
            ++nMade;
    }
    return nMade;
}

BOOL CDiskDriveMonitor::CreateLogicalDrive(int nIndex, LPCTSTR lpszName) {
    if (static_cast<unsigned>(nIndex) >= DRIVE_MONITOR_LETTERS)
        return FALSE;
    DiskDriveInfo info;
    // The open handle goes with the record to the volume; one that is not tracked closes it.
    platform::OwnedHandle device(CDiskDrive::OpenVolume(CString(u"\\\\.\\") + lpszName));
    if (!device)
        return FALSE;
    STORAGE_DEVICE_NUMBER number{};
    if (CDiskDrive::QueryDeviceNumber(device.get(), number)) {
        info.dwDeviceNumber = number.DeviceNumber;
        info.dwDeviceType = number.DeviceType;
    } else {
        // A volume whose number cannot be queried is taken as lying on disk 0.
        info.dwDeviceNumber = 0;
        info.dwDeviceType = FILE_DEVICE_DISK;
    }
    CPhysicalDrive* pParent = GetPhysicalDrive(static_cast<int>(info.dwDeviceNumber));
    // A volume is tracked only on a tracked disk, and once per letter.
    if ((info.dwDeviceType != FILE_DEVICE_DISK && info.dwDeviceType != FILE_DEVICE_VIRTUAL_DISK) || !pParent ||
        m_pVolumes[nIndex])
        return FALSE;
    info.device = std::move(device);
    auto* pVolume = new CLogicalDrive(nIndex, lpszName, pParent, std::move(info));
    // A volume without a notification still takes its letter and its place under the parent. It is
    // only left out of the handle map, and its device handle is closed.
    if (pVolume->RegisterHandleChange(m_hWnd))
        m_mapDrives.SetAt(pVolume->GetNotifyHandle(), pVolume);
    else
        pVolume->CloseDevice();
    m_pVolumes[nIndex] = pVolume;
    ++m_nLogicalDrives;
    pParent->AddLogicalDrive(pVolume);
    SendNotify(DRIVE_NOTIFY_VOLUME_ADDED, nIndex);
    return TRUE;
}

CLogicalDrive* CDiskDriveMonitor::RemoveLogicalDriveByIndex(int nIndex) {
    CLogicalDrive* pVolume = GetLogicalDrive(nIndex);
    if (!pVolume)
        return nullptr;
    // Receivers are told before the letter is cleared, so during the message they can still find
    // the volume by its index.
    SendNotify(DRIVE_NOTIFY_VOLUME_REMOVED, nIndex);
    --m_nLogicalDrives;
    m_pVolumes[nIndex] = nullptr;
    if (CPhysicalDrive* pParent = pVolume->GetParent())
        pParent->RemoveLogicalDrive(pVolume);
    // The entry is found by the volume itself: its notify handle may have been given up since it was registered
    // (a disk being prepared again closes its volumes' handles), and the key it was mapped under must go with it.
    POSITION pos = m_mapDrives.GetStartPosition();
    while (pos) {
        void* pKey = nullptr;
        void* pValue = nullptr;
        m_mapDrives.GetNextAssoc(pos, pKey, pValue);
        if (pValue == pVolume)
            m_mapDrives.RemoveKey(pKey);
    }
    // The caller deletes the returned volume.
    return pVolume;
}

void CDiskDriveMonitor::DestroyLogicalDriveByBitmap(DWORD dwMask) {
    for (int i = 0; i < DRIVE_MONITOR_LETTERS; ++i) {
        // Letters that are not tracked give null, and deleting null does nothing.
        if (dwMask & (1u << i))
            delete RemoveLogicalDriveByIndex(i);
    }
}

CDiskDrive* CDiskDriveMonitor::RemoveDiskDriveByNotifyHandle(HDEVNOTIFY hNotify, BOOL bNotify) {
    void* pValue = nullptr;
    // Looks up the drive by the notification handle the system reports. bNotify is FALSE when the
    // drive is only being reopened.
    if (!hNotify || !m_mapDrives.Lookup(hNotify, pValue))
        return nullptr;
    auto* pDrive = static_cast<CDiskDrive*>(pValue);
    if (pDrive->IsKindOf(RUNTIME_CLASS(CLogicalDrive))) {
        auto* pVolume = static_cast<CLogicalDrive*>(pDrive);
        if (bNotify)
            SendNotify(DRIVE_NOTIFY_VOLUME_REMOVED, pVolume->GetIndex());
        --m_nLogicalDrives;
        // The letter is cleared only when it still holds this volume.
        if (m_pVolumes[pVolume->GetIndex()] == pVolume)
            m_pVolumes[pVolume->GetIndex()] = nullptr;
        if (CPhysicalDrive* pParent = pVolume->GetParent())
            pParent->RemoveLogicalDrive(pVolume);
    } else {
        if (bNotify)
            SendNotify(DRIVE_NOTIFY_DISK_REMOVED, pDrive->GetIndex());
        --m_nPhysicalDrives;
    }
    m_mapDrives.RemoveKey(hNotify);
    return pDrive;
}

BOOL CDiskDriveMonitor::ReOpenDiskDriveByNofityHandle(HDEVNOTIFY hNotify) {
    CDiskDrive* pDrive = RemoveDiskDriveByNotifyHandle(hNotify, FALSE);
    if (!pDrive)
        return FALSE;
    // Open is expected to return a new notification handle. Both null and INVALID_HANDLE_VALUE
    // count as failure.
    const HDEVNOTIFY hNew = pDrive->Open(m_hWnd);
    if (!hNew || hNew == INVALID_HANDLE_VALUE) {
        // It stays out of the maps; nothing refers to it any more.
        if (pDrive->IsKindOf(RUNTIME_CLASS(CLogicalDrive)))
            static_cast<CLogicalDrive*>(pDrive)->ClearParent();
        delete pDrive;
        return FALSE;
    }
    // The drive is mapped again under its new handle, and the counters and the parent's list are
    // restored as RemoveDiskDriveByNotifyHandle left them.
    m_mapDrives.SetAt(hNew, pDrive);
    if (pDrive->IsKindOf(RUNTIME_CLASS(CPhysicalDrive))) {
        ++m_nPhysicalDrives;
        SendNotify(DRIVE_NOTIFY_DISK_REOPENED, pDrive->GetIndex());
        return TRUE;
    }
    auto* pVolume = static_cast<CLogicalDrive*>(pDrive);
    ++m_nLogicalDrives;
    m_pVolumes[pVolume->GetIndex()] = pVolume;
    if (CPhysicalDrive* pParent = pVolume->GetParent())
        pParent->AddLogicalDrive(pVolume);
    SendNotify(DRIVE_NOTIFY_VOLUME_REOPENED, pVolume->GetIndex());
    return TRUE;
}

// Finds a disk by its interface path, ignoring case, for interface removal notices. Its volumes
// are not touched here, and the caller deletes the disk that is returned.
CPhysicalDrive* CDiskDriveMonitor::RemovePhysicalDriveByLinkName(LPCTSTR lpszLinkName) {
    POSITION pos = m_mapDrives.GetStartPosition();
    while (pos) {
        void* pKey = nullptr;
        void* pValue = nullptr;
        m_mapDrives.GetNextAssoc(pos, pKey, pValue);
        auto* pDrive = static_cast<CDiskDrive*>(pValue);
        if (!pDrive->IsKindOf(RUNTIME_CLASS(CPhysicalDrive)))
            continue;
        auto* pDisk = static_cast<CPhysicalDrive*>(pDrive);
        if (!EqualsNoCase(pDisk->GetInterfacePath(), lpszLinkName))
            continue;
        SendNotify(DRIVE_NOTIFY_DISK_REMOVED, pDisk->GetIndex());
        m_mapDrives.RemoveKey(pKey);
        --m_nPhysicalDrives;
        return pDisk;
    }
    return nullptr;
}

BOOL CDiskDriveMonitor::OnDeviceChange(UINT nEventType, DWORD_PTR dwData) {
    // Without data there is nothing to act on. Returning TRUE never stands in the way of a device
    // change.
    const auto* pHeader = reinterpret_cast<const DEV_BROADCAST_HDR*>(dwData);
    if (!pHeader)
        return TRUE;
    switch (nEventType) {
    case DBT_DEVICEARRIVAL:
        if (pHeader->dbch_devicetype == DBT_DEVTYP_VOLUME)
            EnumLogicalDrives(reinterpret_cast<const DEV_BROADCAST_VOLUME*>(pHeader)->dbcv_unitmask);
        else if (pHeader->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE)
            GetPhysicalDrives(ENUM_BY_LINK,
                              reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(pHeader)->dbcc_name);
        return TRUE;
    case DBT_DEVICEQUERYREMOVE: {
        // Only handle notices are offered to the owner, and only when DRIVE_MONITOR_ASK_OWNER is
        // set.
        if (!(m_dwFlags & DRIVE_MONITOR_ASK_OWNER) || pHeader->dbch_devicetype != DBT_DEVTYP_HANDLE)
            return TRUE;
        void* pValue = nullptr;
        if (!m_mapDrives.Lookup(reinterpret_cast<const DEV_BROADCAST_HANDLE*>(pHeader)->dbch_hdevnotify, pValue))
            return TRUE;
        auto* pDrive = static_cast<CDiskDrive*>(pValue);
        const WPARAM wCode = pDrive->IsKindOf(RUNTIME_CLASS(CLogicalDrive)) ? DRIVE_NOTIFY_QUERY_REMOVE_VOLUME
                                                                            : DRIVE_NOTIFY_QUERY_REMOVE_DISK;
        const LRESULT lAnswer =
            m_hOwner && ::IsWindow(m_hOwner) ? ::SendMessageW(m_hOwner, WM_DRIVE_NOTIFY, wCode, pDrive->GetIndex()) : 0;
        // Any nonzero answer from the owner refuses the removal. With no owner window the answer
        // is 0.
        if (lAnswer)
            return BROADCAST_QUERY_DENY;
        // The handle goes so that the removal can go ahead; the notification stays to hear how it ends.
        pDrive->CloseDevice();
        return TRUE;
    }
    case DBT_DEVICEQUERYREMOVEFAILED:
        if (pHeader->dbch_devicetype == DBT_DEVTYP_HANDLE)
            ReOpenDiskDriveByNofityHandle(reinterpret_cast<const DEV_BROADCAST_HANDLE*>(pHeader)->dbch_hdevnotify);
        return TRUE;
    case DBT_DEVICEREMOVECOMPLETE:
        if (pHeader->dbch_devicetype == DBT_DEVTYP_VOLUME)
            DestroyLogicalDriveByBitmap(reinterpret_cast<const DEV_BROADCAST_VOLUME*>(pHeader)->dbcv_unitmask);
        else if (pHeader->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE)
            delete RemovePhysicalDriveByLinkName(
                reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(pHeader)->dbcc_name);
        else if (pHeader->dbch_devicetype == DBT_DEVTYP_HANDLE)
            delete RemoveDiskDriveByNotifyHandle(
                reinterpret_cast<const DEV_BROADCAST_HANDLE*>(pHeader)->dbch_hdevnotify, TRUE);
        return TRUE;
    default:
        return TRUE;
    }
}

void CDiskDriveMonitor::OnEndSession(BOOL bEnding) {
    CWnd::OnEndSession(bEnding);
    // The window is destroyed only when the session really ends.
    if (bEnding)
        DestroyWindow();
}
