/*
 * Represents one physical disk opened through its interface path. GetPhysicalDriveInfo opens the
 * device, numbers it and reads its geometry into a DiskDriveInfo that then owns the handle, and
 * the constructor copies that geometry into per-disk track and sector sizes. Those sizes drive the
 * sector-checked raw I/O in Transfer and the track-aligned layouts that MakeTwoPartitions and
 * MakeOnePartition pass to WriteLayout. The disk also keeps a pointer-keyed map of child volumes,
 * from which it builds a drive-letter bitmap and which it unlinks on destruction.
 */
#include "shared/PhysicalDrive.h"

#include "shared/LogicalDrive.h"

#include "platform/base/errors.h"
#include "platform/base/unique_handle.h"
#include "platform/fs/files.h"
#include "platform/kernel/device_io.h"

#include <cstring>
#include <utility>
#include <vector>

IMPLEMENT_DYNCREATE(CPhysicalDrive, CDiskDrive)

namespace {

constexpr BYTE kPublicPartitionType = 0x06;
constexpr BYTE kSecurePartitionType = 0x63;

// Discards the returned byte count; the input is const_cast because DeviceIoControl takes a
// non-const pointer.
BOOL Control(HANDLE hDevice, DWORD dwCode, const void* pIn, DWORD dwIn, void* pOut, DWORD dwOut) {
    DWORD dwReturned = 0;
    return ::DeviceIoControl(hDevice, dwCode, const_cast<void*>(pIn), dwIn, pOut, dwOut, &dwReturned, nullptr);
}

} // namespace

CPhysicalDrive::CPhysicalDrive(DiskDriveInfo info, const CString& strHardwareId, const CString& strInstanceId,
                               const CString& strFriendlyName, const CString& strInterfacePath,
                               const CString& strParentId)
    : CDiskDrive(std::move(info)), m_strHardwareId(strHardwareId), m_strInstanceId(strInstanceId),
      m_strFriendlyName(strFriendlyName), m_strInterfacePath(strInterfacePath), m_strParentId(strParentId) {
    // A geometry that could not be read was zeroed, so its BytesPerSector is 0 and the default
    // 255/63/512 geometry is kept instead.
    if (m_info.geometry.BytesPerSector) {
        m_dwTracksPerCylinder = m_info.geometry.TracksPerCylinder;
        m_dwSectorsPerTrack = m_info.geometry.SectorsPerTrack;
        m_dwBytesPerSector = m_info.geometry.BytesPerSector;
    }
}

// Clears each child volume's parent so that none keeps a pointer to this disk once it is gone.
CPhysicalDrive::~CPhysicalDrive() {
    POSITION pos = m_childVolumes.GetStartPosition();
    while (pos) {
        void* pKey = nullptr;
        void* pValue = nullptr;
        m_childVolumes.GetNextAssoc(pos, pKey, pValue);
        static_cast<CLogicalDrive*>(pValue)->ClearParent();
    }
    m_childVolumes.RemoveAll();
}

BOOL CPhysicalDrive::GetPhysicalDriveInfo(LPCTSTR lpszPath, DiskDriveInfo& info, DWORD dwFlags) {
    // The record is reset first, so every FALSE return leaves it empty and holding no handle.
    info = DiskDriveInfo{};
    // The record gets the handle once the disk is taken; until then the owner closes it on the way out.
    platform::OwnedHandle device(OpenPhysical(lpszPath));
    if (!device)
        return FALSE;
    STORAGE_DEVICE_NUMBER number{};
    if (!Control(device.get(), IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number, sizeof(number)))
        return FALSE;
    info.dwDeviceType = number.DeviceType;
    info.dwDeviceNumber = number.DeviceNumber;
    // A disk whose geometry cannot be read is still taken, with no capacity.
    if (Control(device.get(), IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &info.geometry, sizeof(info.geometry)))
        info.ullCapacity = static_cast<ULONGLONG>(info.geometry.Cylinders.QuadPart) * info.geometry.TracksPerCylinder *
                           info.geometry.SectorsPerTrack * info.geometry.BytesPerSector;
    else
        info.geometry = DISK_GEOMETRY{};
    if (dwFlags & DRIVE_MONITOR_NO_REMOVABLE) {
        std::vector<BYTE> result(4096);
        STORAGE_PROPERTY_QUERY query{};
        query.QueryType = PropertyStandardQuery;
        auto ask = [&](decltype(query.PropertyId) id) {
            query.PropertyId = id;
            // The buffer is cleared before each query so that the second answer is not mixed with
            // bytes left by the first.
            std::fill(result.begin(), result.end(), 0);
            return Control(device.get(), IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof(query), result.data(),
                           static_cast<DWORD>(result.size()));
        };
        // A disk that does not answer is taken as it is.
        if (ask(StorageAdapterProperty) && ask(StorageDeviceProperty)) {
            // After both queries succeed, the buffer holds the STORAGE_DEVICE_DESCRIPTOR from the
            // second one, and its RemovableMedia byte is read by offset.
            info.dwRemovable = result[offsetof(STORAGE_DEVICE_DESCRIPTOR, RemovableMedia)] ? 1 : 0;
            if (info.dwRemovable)
                return FALSE;
        }
    }
    // The handle moves into the record only on success; from then on the device closes with
    // whatever owns the record.
    info.device = std::move(device);
    return TRUE;
}

CString CPhysicalDrive::GetDescription() const {
    // The capacity counts whole cylinders only, so it falls short of the disk's size by up to a cylinder (almost
    // 8 MB): a disk of 4 GB would be taken down to 3GB. The part of a cylinder it may leave out counts too.
    constexpr ULONGLONG kGigabyte = 1ull << 30;
    const DISK_GEOMETRY& g = m_info.geometry;
    const ULONGLONG ullCylinder = ULONGLONG{g.TracksPerCylinder} * g.SectorsPerTrack * g.BytesPerSector;
    // Adds one cylinder less a byte before the whole-gigabyte division. With 255 tracks of 63
    // sectors of 512 bytes, a cylinder is 8,225,280 bytes. A 4 GiB image gives 522 cylinders, or
    // 4,293,596,160 bytes, and the added cylinder lifts that to 4,301,821,439, which is listed as
    // 4GB.
    const ULONGLONG ullSize = m_info.ullCapacity ? m_info.ullCapacity + ullCylinder - 1 : 0;
    CString strText;
    strText.Format(u"Physical disk %d - %dGB", static_cast<int>(m_info.dwDeviceNumber),
                   static_cast<int>(ullSize / kGigabyte));
    return strText;
}

CString CPhysicalDrive::GetSecurePartitionName() const {
    CString strName;
    strName.Format(u"\\Device\\Harddisk%d\\Partition2", static_cast<int>(m_info.dwDeviceNumber));
    return strName;
}

DWORD CPhysicalDrive::GetDriveLayout(void* pBuffer, DWORD dwSize) const {
    // Cleared first, so a failed or short answer leaves zeros in the buffer rather than stale
    // bytes.
    memset(pBuffer, 0, dwSize);
    if (!Control(m_info.device.get(), IOCTL_DISK_GET_DRIVE_LAYOUT, nullptr, 0, pBuffer, dwSize))
        return ::GetLastError();
    return ERROR_SUCCESS;
}

BOOL CPhysicalDrive::HasDiskSignature(DWORD dwSignature) {
    // A signature of 0 also means "not yet read", so a disk whose real signature is 0 is queried
    // again at every call.
    if (m_dwSignature == 0) {
        alignas(8) BYTE layout[DRIVE_LAYOUT_BUFFER_SIZE];
        if (GetDriveLayout(layout, sizeof(layout)) == ERROR_SUCCESS)
            m_dwSignature = reinterpret_cast<const DRIVE_LAYOUT_INFORMATION*>(layout)->Signature;
    }
    return m_dwSignature == dwSignature;
}

DWORD CPhysicalDrive::Transfer(ULONGLONG ullOffset, void* pBuffer, DWORD dwBytes, bool bWrite) {
    // For example, 513 bytes on 512-byte sectors leaves a remainder of 1 and is refused before the
    // file pointer moves; a zero sector size is refused too.
    if (m_dwBytesPerSector == 0 || dwBytes % m_dwBytesPerSector)
        return ERROR_INVALID_PARAMETER;
    LARGE_INTEGER offset;
    offset.QuadPart = static_cast<LONGLONG>(ullOffset);
    if (!::SetFilePointerEx(m_info.device.get(), offset, nullptr, FILE_BEGIN))
        return ::GetLastError();
    auto* pBytes = static_cast<BYTE*>(pBuffer);
    DWORD dwDone = 0;
    // ReadFile and WriteFile may move fewer bytes than asked, so each pass continues from where
    // the last call stopped.
    while (dwDone < dwBytes) {
        DWORD dwCount = 0;
        const BOOL bOk = bWrite ? ::WriteFile(m_info.device.get(), pBytes + dwDone, dwBytes - dwDone, &dwCount, nullptr)
                                : ::ReadFile(m_info.device.get(), pBytes + dwDone, dwBytes - dwDone, &dwCount, nullptr);
        if (!bOk)
            return ::GetLastError();
        // A transfer that makes no progress (the end of the disk) would otherwise loop for ever.
        if (dwCount == 0)
            return ERROR_HANDLE_EOF;
        dwDone += dwCount;
    }
    return ERROR_SUCCESS;
}

DWORD CPhysicalDrive::Read(ULONGLONG ullOffset, void* pBuffer, DWORD dwBytes) {
    return Transfer(ullOffset, pBuffer, dwBytes, false);
}

DWORD CPhysicalDrive::Write(ULONGLONG ullOffset, const void* pBuffer, DWORD dwBytes) {
    return Transfer(ullOffset, const_cast<void*>(pBuffer), dwBytes, true);
}

ULONGLONG CPhysicalDrive::AlignToTrack(ULONGLONG ullBytes) const {
    const ULONGLONG ullTrack = static_cast<ULONGLONG>(m_dwSectorsPerTrack) * m_dwBytesPerSector;
    // Rounds down to whole tracks: with 63 sectors of 512 bytes a track is 32,256 bytes, so
    // 100,000 becomes 96,768. A zero track size returns the input unchanged.
    return ullTrack ? ullBytes / ullTrack * ullTrack : ullBytes;
}

BOOL CPhysicalDrive::WriteLayout(DWORD dwSignature, const DRIVE_LAYOUT_INFORMATION* pLayout, DWORD dwSize) {
    CREATE_DISK create{};
    create.PartitionStyle = PARTITION_STYLE_MBR;
    create.Mbr.Signature = dwSignature;
    // The disk is wiped only when the new boot record could be written; a refusal (a volume of the disk still in
    // use) leaves it as it was.
    if (!Control(m_info.device.get(), IOCTL_DISK_CREATE_DISK, &create, sizeof(create), nullptr, 0))
        return FALSE;
    // Asks the driver to refresh its view of the disk before the layout is set. Its result is not
    // checked, here or after the layout.
    Control(m_info.device.get(), IOCTL_DISK_UPDATE_PROPERTIES, nullptr, 0, nullptr, 0);
    if (!Control(m_info.device.get(), IOCTL_DISK_SET_DRIVE_LAYOUT, pLayout, dwSize, nullptr, 0))
        return FALSE;
    Control(m_info.device.get(), IOCTL_DISK_UPDATE_PROPERTIES, nullptr, 0, nullptr, 0);
    // The cached signature is the new one from now on.
    m_dwSignature = dwSignature;
    return TRUE;
}

BOOL CPhysicalDrive::MakeTwoPartitions(DWORD dwSignature, ULONGLONG ullPublicMegabytes) {
    if (!m_info.device.valid()) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    const ULONGLONG ullTrack = static_cast<ULONGLONG>(m_dwSectorsPerTrack) * m_dwBytesPerSector;
    const ULONGLONG ullCapacity = m_info.ullCapacity;
    const ULONGLONG ullPublic = ullPublicMegabytes * 1048576ull;
    // Both partitions must hold at least one track: a public size below a track, or one that leaves no track for
    // the secure partition, makes no layout (and nothing is written).
    const ULONGLONG ullLength1 = ullPublic > ullTrack ? AlignToTrack(ullPublic - ullTrack) : 0;
    // Traced with a 64,000,000,000-byte disk and 6000 megabytes: the public request is
    // 6,291,456,000 bytes, which less one track and rounded down gives 6,291,403,776. The secure
    // partition then starts after the leading track, that length and one free track, at
    // 6,291,468,288.
    const ULONGLONG ullStart2 = ullTrack + ullLength1 + ullTrack;
    const ULONGLONG ullLength2 = ullCapacity > ullStart2 ? AlignToTrack(ullCapacity - ullStart2) : 0;
    // Every failure here sets ERROR_INVALID_PARAMETER before anything reaches the disk.
    if (ullPublic > ullCapacity || ullLength1 == 0 || ullLength2 == 0) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    alignas(8) BYTE buffer[DRIVE_LAYOUT_BUFFER_SIZE] = {};
    auto* pLayout = reinterpret_cast<DRIVE_LAYOUT_INFORMATION*>(buffer);
    // Four entries are sent although only the first two are filled; the other two stay zeroed.
    pLayout->PartitionCount = 4;
    pLayout->Signature = dwSignature;
    PARTITION_INFORMATION entries[4] = {};
    entries[0].StartingOffset.QuadPart = static_cast<LONGLONG>(ullTrack);
    entries[0].PartitionLength.QuadPart = static_cast<LONGLONG>(ullLength1);
    // The first partition starts one track in, so its hidden sectors equal the sectors per track
    // (63 by default).
    entries[0].HiddenSectors = m_dwSectorsPerTrack;
    entries[0].PartitionNumber = 1;
    entries[0].PartitionType = kPublicPartitionType;
    entries[0].RecognizedPartition = TRUE;
    entries[1].StartingOffset.QuadPart = static_cast<LONGLONG>(ullStart2);
    entries[1].PartitionLength.QuadPart = static_cast<LONGLONG>(ullLength2);
    // For example, 6,291,468,288 bytes over 512-byte sectors gives 12,288,024 hidden sectors.
    entries[1].HiddenSectors = static_cast<DWORD>(ullStart2 / m_dwBytesPerSector);
    entries[1].PartitionNumber = 2;
    entries[1].PartitionType = kSecurePartitionType;
    entries[1].RecognizedPartition = FALSE;
    // Every entry, the empty ones included, is marked for rewriting, so the old table's entries
    // are replaced rather than kept.
    for (auto& entry : entries)
        entry.RewritePartition = TRUE;
    // The entries are copied to the PartitionEntry offset in the zeroed buffer, which has room
    // after the header for all four.
    memcpy(buffer + offsetof(DRIVE_LAYOUT_INFORMATION, PartitionEntry), entries, sizeof(entries));
    return WriteLayout(dwSignature, pLayout, sizeof(buffer));
}

BOOL CPhysicalDrive::MakeOnePartition(DWORD dwSignature) {
    if (!m_info.device.valid()) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    const ULONGLONG ullTrack = static_cast<ULONGLONG>(m_dwSectorsPerTrack) * m_dwBytesPerSector;
    // One track is left free at the start and the rest is rounded down to whole tracks; a disk no
    // larger than a track gives 0 and is refused.
    const ULONGLONG ullLength = m_info.ullCapacity > ullTrack ? AlignToTrack(m_info.ullCapacity - ullTrack) : 0;
    if (ullLength == 0) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    alignas(8) BYTE buffer[DRIVE_LAYOUT_BUFFER_SIZE] = {};
    auto* pLayout = reinterpret_cast<DRIVE_LAYOUT_INFORMATION*>(buffer);
    pLayout->PartitionCount = 4;
    pLayout->Signature = dwSignature;
    PARTITION_INFORMATION entries[4] = {};
    entries[0].StartingOffset.QuadPart = static_cast<LONGLONG>(ullTrack);
    entries[0].PartitionLength.QuadPart = static_cast<LONGLONG>(ullLength);
    entries[0].HiddenSectors = m_dwSectorsPerTrack;
    entries[0].PartitionNumber = 1;
    entries[0].PartitionType = kPublicPartitionType;
    entries[0].RecognizedPartition = TRUE;
    for (auto& entry : entries)
        entry.RewritePartition = TRUE;
    memcpy(buffer + offsetof(DRIVE_LAYOUT_INFORMATION, PartitionEntry), entries, sizeof(entries));
    return WriteLayout(dwSignature, pLayout, sizeof(buffer));
}

void CPhysicalDrive::AddLogicalDrive(CLogicalDrive* pVolume) {
    // The map is keyed by the volume pointer, so adding a volume twice keeps one entry. SetParent
    // then copies this disk's name as the volume's disk id.
    m_childVolumes.SetAt(pVolume, pVolume);
    pVolume->SetParent(this);
}

void CPhysicalDrive::RemoveLogicalDrive(CLogicalDrive* pVolume) {
    // Only drops the map entry; the volume's parent pointer is left unchanged.
    m_childVolumes.RemoveKey(pVolume);
}

DWORD CPhysicalDrive::GetLogicalDrivesBitmap() const {
    DWORD dwBitmap = 0;
    POSITION pos = m_childVolumes.GetStartPosition();
    while (pos) {
        void* pKey = nullptr;
        void* pValue = nullptr;
        m_childVolumes.GetNextAssoc(pos, pKey, pValue);
        const int nIndex = static_cast<CLogicalDrive*>(pValue)->GetIndex();
        // Indexes outside 0 to 31 are skipped so the shift stays within the DWORD; index 4 (E:)
        // sets 0x10.
        if (nIndex >= 0 && nIndex < 32)
            dwBitmap |= 1u << nIndex;
    }
    return dwBitmap;
}
