/*
 * Builds the secure-disk manager on top of the drive monitor. One slot per drive letter holds the
 * object of a mounted secure disk, and a window map holds the windows that are told when secure
 * disks open or close. Init installs the driver, creates the monitor window and adopts secure
 * disks the driver already has. AddSecureDisk mounts or creates a disk, and StoreSecureDisk then
 * fills the slot on the window's thread and posts the notice; CloseSecureDiskByIndex dismounts a
 * disk and frees its object. Other methods read partition layouts and a marker sector, match USB
 * bridge ids and send the driver's DOS-name requests.
 */
#include "storage/ZentraManager.h"

#include "shared/LogicalDrive.h"
#include "shared/PhysicalDrive.h"
#include "storage/SecureDiskUi.h"
#include "storage/ZentraDriver.h"
#include "storage/ZentraObj.h"

#include "driver/ZentraIoctl.h"

#include "resources/KovraIds.h"

#include "platform/afx/afx.h"
#include "platform/base/errors.h"
#include "platform/base/strings.h"
#include "platform/base/thread.h"
#include "platform/base/unique_handle.h"
#include "platform/fs/files.h"
#include "platform/fs/volumes.h"
#include "platform/kernel/device_io.h"

#include <cstring>
#include <vector>

IMPLEMENT_DYNAMIC(CZentraManager, CDiskDriveMonitor)

namespace {

// Hands a mounted disk from another thread to the window's thread (lParam: the CZentraObj).
constexpr UINT WM_STORE_SECURE_DISK = WM_USER + 2101;

// Size of the single marker sector that is read or written after the first partition.
constexpr DWORD kSectorBytes = 512;
// At most this many layout entries are looked at; partitions the layout reports beyond them are
// ignored.
constexpr int kLayoutEntries = 5;

// The letter index of a drive text (upper-cased), or -1.
int LetterOf(LPCTSTR lpszDrive) {
    if (!lpszDrive || !*lpszDrive)
        return -1;
    // For example "e:\\" gives 'E' - 'A' = 4; a character below 'A' or past the monitored letters
    // gives -1.
    const int nIndex = platform::FoldUpper(lpszDrive[0]) - u'A';
    return nIndex >= 0 && nIndex < DRIVE_MONITOR_LETTERS ? nIndex : -1;
}

// Creating, opening, closing and re-passwording take only D to Z.
// Secure disks take the letters D to Z.
constexpr int kFirstSecureLetter = 3;

// Index 3 is D; the -1 that LetterOf returns for bad input fails here too.
bool IsSecureLetter(int nIndex) {
    return nIndex >= kFirstSecureLetter && nIndex < DRIVE_MONITOR_LETTERS;
}

struct LayoutPartitions {
    DWORD dwSignature = 0;
    std::vector<PARTITION_INFORMATION> entries; // the used ones, in table order
};

// Entry i is copied out of the byte buffer at PartitionEntry's offset plus i entries. Unused
// entries (type 0 or zero length) are dropped, so entries[0] is the first used partition and not
// always table slot 0. The result is TRUE with no entries when the table holds no used partition.
BOOL ReadLayout(CPhysicalDrive* pDisk, LayoutPartitions& layout) {
    alignas(8) BYTE buffer[DRIVE_LAYOUT_BUFFER_SIZE];
    if (!pDisk || pDisk->GetDriveLayout(buffer, sizeof(buffer)) != ERROR_SUCCESS)
        return FALSE;
    const auto* pLayout = reinterpret_cast<const DRIVE_LAYOUT_INFORMATION*>(buffer);
    layout.dwSignature = pLayout->Signature;
    const DWORD dwCount = std::min<DWORD>(pLayout->PartitionCount, kLayoutEntries);
    for (DWORD i = 0; i < dwCount; ++i) {
        PARTITION_INFORMATION entry;
        memcpy(&entry, buffer + offsetof(DRIVE_LAYOUT_INFORMATION, PartitionEntry) + i * sizeof(entry), sizeof(entry));
        if (entry.PartitionType != 0 && entry.PartitionLength.QuadPart > 0)
            layout.entries.push_back(entry);
    }
    return TRUE;
}

// Whether the letter names a disk of the virtual disk driver.
bool IsVirtualDiskLetter(int nIndex) {
    // Opens "\\.\X:" and asks for its device number; a letter that cannot be opened or queried
    // counts as not virtual.
    CString strPath;
    strPath.Format(u"\\\\.\\%c:", static_cast<TCHAR>(u'A' + nIndex));
    const platform::OwnedHandle volume(CDiskDrive::OpenVolume(strPath));
    STORAGE_DEVICE_NUMBER number{};
    return volume && CDiskDrive::QueryDeviceNumber(volume.get(), number) &&
           number.DeviceType == FILE_DEVICE_VIRTUAL_DISK;
}

} // namespace

// The empty string ends the table: the loops below stop at the first entry whose first character
// is 0, so it must stay last.
const LPCTSTR g_enclosureUsbIds[] = {u"USB\\VID_152D&PID_2338", u"USB\\VID_6A5E&PID_0001", u"USB\\VID_6A5E&PID_0002",
                                     u"USB\\VID_6A5E&PID_0003", u""};

BEGIN_MESSAGE_MAP(CZentraManager, CDiskDriveMonitor)
ON_WM_DESTROY()
ON_MESSAGE(WM_STORE_SECURE_DISK, OnStoreSecureDisk)
END_MESSAGE_MAP()

CZentraManager::~CZentraManager() {
    // Dismounting first leaves only disks that are still mounted in the slots for the loop below.
    CloseAllSecureDisks();
    // What could not be dismounted is let go with the program; the driver keeps it and the next start adopts it.
    for (auto& pObject : m_pZentraObjs) {
        delete pObject;
        pObject = nullptr;
    }
    m_mapZentraWnds.RemoveAll();
}

BOOL CZentraManager::Init(DWORD dwFlags) {
    // A failed install is only traced; the monitor window is still created, so drive tracking
    // works without the driver.
    if (!InstallDriver(ZENTRA_SERVICE_NAME))
        TRACE(u"CZentraManager: can't load crypto disk driver!\n");
    if (!Create(dwFlags))
        return FALSE;
    // A letter without a volume object is asked about only when the system reports it present, so
    // absent letters are never opened.
    const DWORD dwPresent = ::GetLogicalDrives();
    for (int i = 0; i < DRIVE_MONITOR_LETTERS; ++i) {
        // A filled slot is skipped, so a letter is never adopted twice.
        if (m_pZentraObjs[i])
            continue;
        // A secure disk whose image lies on no tracked disk has no volume object; it is the program's all the same.
        CLogicalDrive* pVolume = GetLogicalDrive(i);
        const bool bVirtual = pVolume ? pVolume->GetDeviceType() == FILE_DEVICE_VIRTUAL_DISK
                                      : (dwPresent & (1u << i)) && IsVirtualDiskLetter(i);
        if (!bVirtual)
            continue;
        CZentraObj* pObject = nullptr;
        // QueryDevice asks the driver about the letter; only an object returned with success is
        // stored, and storing it also posts the opened notice.
        if (CZentraObj::QueryDevice(i, &pObject) == ERROR_SUCCESS && pObject)
            StoreSecureDisk(pObject);
    }
    return TRUE;
}

// The window is also keyed by its HWND in the manager's map, so registering it again only replaces
// its value; a window with no HWND reaches the base only. TRUE whatever the base returns.
BOOL CZentraManager::RegisterWindow(CWnd* pWnd, DWORD_PTR dwValue) {
    CDiskDriveMonitor::RegisterWindow(pWnd, dwValue);
    if (pWnd && pWnd->GetSafeHwnd())
        m_mapZentraWnds.SetAt(pWnd->GetSafeHwnd(), reinterpret_cast<void*>(dwValue));
    return TRUE;
}

BOOL CZentraManager::UnregisterWindow(CWnd* pWnd) {
    if (pWnd)
        m_mapZentraWnds.RemoveKey(pWnd->GetSafeHwnd());
    return CDiskDriveMonitor::UnregisterWindow(pWnd);
}

// Disks are closed while the map still holds the windows, so their closed notices are posted
// before the map is emptied.
void CZentraManager::OnDestroy() {
    CDiskDriveMonitor::OnDestroy();
    CloseAllSecureDisks();
    m_mapZentraWnds.RemoveAll();
}

// Posting never waits on a receiver; the keys are the HWNDs stored by RegisterWindow.
void CZentraManager::PostNotify(WPARAM wCode, LPARAM lIndex) {
    POSITION pos = m_mapZentraWnds.GetStartPosition();
    while (pos) {
        void* pKey = nullptr;
        void* pValue = nullptr;
        m_mapZentraWnds.GetNextAssoc(pos, pKey, pValue);
        ::PostMessageW(static_cast<HWND>(pKey), WM_DRIVE_NOTIFY, wCode, lIndex);
    }
}

void CZentraManager::StoreSecureDisk(CZentraObj* pObject) {
    const int nIndex = pObject->GetDriveNumber();
    // The driver refuses a letter it serves already, so a slot is free when a mount succeeded; an object that is
    // still here belongs to a disk that is gone.
    delete m_pZentraObjs[nIndex];
    m_pZentraObjs[nIndex] = pObject;
    // nPublic stays -1 when the disk's first partition has no letter, and the notice is posted
    // with -1 in that case too.
    int nPublic = 0;
    GetPublicZentraIndex(nIndex, nPublic);
    PostNotify(DRIVE_NOTIFY_SECURE_OPENED, nPublic);
}

// Reached through the SendMessage in AddSecureDisk when the mount ran on another thread; the slot
// takes ownership of the object.
LRESULT CZentraManager::OnStoreSecureDisk(WPARAM, LPARAM lParam) {
    StoreSecureDisk(reinterpret_cast<CZentraObj*>(lParam));
    return 0;
}

DWORD CZentraManager::AddSecureDisk(LPCTSTR lpszDrive, LPCTSTR lpszImagePath, LPCTSTR lpszPassword, int nMode,
                                    DWORD dwSizeMegabytes, bool bCreate) {
    const int nIndex = LetterOf(lpszDrive);
    if (!IsSecureLetter(nIndex))
        return ERROR_INVALID_HANDLE;
    // The object belongs to this call until it is stored; a failed create or mount deletes it and
    // returns the driver's error with the slot unchanged.
    auto* pObject = new CZentraObj;
    const DWORD dwResult = bCreate ? pObject->Create(lpszDrive, lpszImagePath, lpszPassword, nMode, dwSizeMegabytes)
                                   : pObject->Mount(lpszDrive, lpszImagePath, lpszPassword, nMode);
    if (dwResult != ERROR_SUCCESS) {
        delete pObject;
        return dwResult;
    }
    // SendMessage makes the calling thread wait until the window's thread has stored the object,
    // so the slot is filled by the time ERROR_SUCCESS is returned. When there is no window, the
    // object is stored on this thread.
    if (m_hWnd && ::GetWindowThreadProcessId(m_hWnd, nullptr) != ::GetCurrentThreadId())
        SendMessage(WM_STORE_SECURE_DISK, 0, reinterpret_cast<LPARAM>(pObject));
    else
        StoreSecureDisk(pObject);
    return ERROR_SUCCESS;
}

DWORD CZentraManager::CreateSecureDisk(LPCTSTR lpszDrive, LPCTSTR lpszImagePath, LPCTSTR lpszPassword, int nMode,
                                       DWORD dwSizeMegabytes) {
    return AddSecureDisk(lpszDrive, lpszImagePath, lpszPassword, nMode, dwSizeMegabytes, true);
}

DWORD CZentraManager::OpenSecureDisk(LPCTSTR lpszDrive, LPCTSTR lpszImagePath, LPCTSTR lpszPassword, int nMode) {
    return AddSecureDisk(lpszDrive, lpszImagePath, lpszPassword, nMode, 0, false);
}

DWORD CZentraManager::CloseSecureDisk(LPCTSTR lpszDrive) {
    const int nIndex = LetterOf(lpszDrive);
    if (!IsSecureLetter(nIndex))
        return ERROR_INVALID_HANDLE;
    return CloseSecureDiskByIndex(nIndex);
}

DWORD CZentraManager::CloseSecureDiskByIndex(int nIndex) {
    CZentraObj* pObject = GetZentraObj(nIndex);
    if (!pObject)
        return ERROR_INVALID_HANDLE;
    // The public index is taken before Unmount and deletion, while the slot still holds the object
    // that gives the disk number.
    int nPublic = 0;
    GetPublicZentraIndex(nIndex, nPublic);
    const DWORD dwResult = pObject->Unmount();
    // A disk the driver still has (its file system is in use) stays the program's: it can be closed later. One the
    // driver took away goes, whatever it reported.
    if (pObject->IsMounted())
        return dwResult;
    PostNotify(DRIVE_NOTIFY_SECURE_CLOSED, nPublic);
    delete pObject;
    m_pZentraObjs[nIndex] = nullptr;
    return dwResult;
}

void CZentraManager::CloseAllSecureDisks() {
    for (int i = 0; i < DRIVE_MONITOR_LETTERS; ++i) {
        if (!m_pZentraObjs[i])
            continue;
        // No caller hears of these closes: a disk that stays open, or that lost data written to it, is logged.
        const CString strDrive = m_pZentraObjs[i]->GetDriveName();
        // The name is read before closing because a close that succeeds deletes the object; any
        // nonzero result is logged with the system's text for that error.
        if (const DWORD dwResult = CloseSecureDiskByIndex(i))
            securedisk::Log(securedisk::FormatText(IDS_SECURE_DISK_CLOSE_FAILED, strDrive) + u" " +
                                securedisk::SystemErrorText(dwResult),
                            u"ZentraManager", __LINE__, 4);
    }
}

// The bitmap of opened secure volumes is read once. Each of them whose volume object has this disk
// as parent is closed; letters with no volume object are skipped, CloseSecureDisk refuses letters
// below D, and close errors are dropped.
void CZentraManager::CloseSecureDisksOnDisk(CPhysicalDrive* pDisk) {
    if (!pDisk)
        return;
    const DWORD dwOpened = GetOpenedSecureDisks();
    for (int i = 0; i < DRIVE_MONITOR_LETTERS; ++i) {
        if (!(dwOpened & (1u << i)))
            continue;
        CLogicalDrive* pVolume = GetLogicalDrive(i);
        if (pVolume && pVolume->GetParent() == pDisk)
            CloseSecureDisk(pVolume->GetDriveName());
    }
}

// FALSE also when this manager holds no secure disk on the letter; the driver's error code is not
// passed on.
BOOL CZentraManager::ChangePassword(LPCTSTR lpszDrive, LPCTSTR lpszOldPassword, LPCTSTR lpszNewPassword) {
    const int nIndex = LetterOf(lpszDrive);
    if (!IsSecureLetter(nIndex) || !m_pZentraObjs[nIndex])
        return FALSE;
    return m_pZentraObjs[nIndex]->ChangePasswd(lpszOldPassword, lpszNewPassword) == ERROR_SUCCESS;
}

// The unsigned cast turns a negative index into a large value, so -1 and any index past the last
// letter both give nullptr.
CZentraObj* CZentraManager::GetZentraObj(int nIndex) const {
    if (static_cast<unsigned>(nIndex) >= DRIVE_MONITOR_LETTERS)
        return nullptr;
    return m_pZentraObjs[nIndex];
}

BOOL CZentraManager::IsEnclosureUsbId(LPCTSTR lpszId) {
    if (!lpszId || !*lpszId)
        return FALSE;
    // Each id is compared whole and without regard to case; a null or empty id is FALSE.
    for (const LPCTSTR* pId = g_enclosureUsbIds; **pId; ++pId) {
        if (platform::EqualsNoCase(std::u16string_view(*pId), std::u16string_view(lpszId)))
            return TRUE;
    }
    return FALSE;
}

BOOL CZentraManager::IsEnclosureDisk(int nDiskNumber) {
    CPhysicalDrive* pDisk = GetPhysicalDrive(nDiskNumber);
    if (!pDisk)
        return FALSE;
    // A disk counts when it carries the marker signature or when its name equals one of the listed
    // bridge ids.
    return pDisk->HasDiskSignature(ZENTRA_DISK_SIGNATURE) || IsEnclosureUsbId(pDisk->GetName());
}

DWORD CZentraManager::GetEnclosureDisks() {
    DWORD dwDisks = 0;
    const DWORD dwPresent = GetPhysicalDrivesBitmap();
    // Only the 32 disk numbers that the bitmap can hold are checked; bit i stands for disk i.
    for (int i = 0; i < 32; ++i) {
        if ((dwPresent & (1u << i)) && IsEnclosureDisk(i))
            dwDisks |= 1u << i;
    }
    return dwDisks;
}

BOOL CZentraManager::IsOnEnclosureBridge(int nDiskNumber) const {
    // TRUE as soon as IsDriveParent matches any listed bridge id.
    for (const LPCTSTR* pId = g_enclosureUsbIds; **pId; ++pId) {
        if (IsDriveParent(nDiskNumber, *pId))
            return TRUE;
    }
    return FALSE;
}

BOOL CZentraManager::HasDiskOnEnclosureBridge() const {
    const DWORD dwPresent = GetPhysicalDrivesBitmap();
    for (int i = 0; i < 32; ++i) {
        if ((dwPresent & (1u << i)) && IsOnEnclosureBridge(i))
            return TRUE;
    }
    return FALSE;
}

BOOL CZentraManager::IsPublicZentra(CLogicalDrive* pVolume) {
    if (!pVolume)
        return FALSE;
    CPhysicalDrive* pDisk = pVolume->GetParent();
    if (!pDisk) {
        TRACE(u"IsPublicZentra: can't find physical drive!\n");
        return FALSE;
    }
    // A volume counts as public when its parent disk is an enclosure disk; a volume without a
    // parent is traced and gives FALSE.
    return IsEnclosureDisk(pDisk->GetIndex());
}

BOOL CZentraManager::IsPublicZentra(int nLetterIndex) {
    CLogicalDrive* pVolume = GetLogicalDrive(nLetterIndex);
    if (!pVolume) {
        TRACE(u"IsPublicZentra: can't find logical drive %d!\n", nLetterIndex);
        return FALSE;
    }
    return IsPublicZentra(pVolume);
}

BOOL CZentraManager::IsSecureVolume(CLogicalDrive* pVolume, BOOL bEnclosureOnly) {
    // Any volume of the virtual disk driver counts. With bEnclosureOnly set, its parent disk must
    // also be an enclosure disk, and a volume without a parent fails.
    if (!pVolume || pVolume->GetDeviceType() != FILE_DEVICE_VIRTUAL_DISK)
        return FALSE;
    if (!bEnclosureOnly)
        return TRUE;
    CPhysicalDrive* pDisk = pVolume->GetParent();
    return pDisk && IsEnclosureDisk(pDisk->GetIndex());
}

BOOL CZentraManager::IsSecureVolume(int nLetterIndex, BOOL bEnclosureOnly) {
    return IsSecureVolume(GetLogicalDrive(nLetterIndex), bEnclosureOnly);
}

DWORD CZentraManager::GetOpenedSecureDisks() {
    DWORD dwDrives = 0;
    // Bit i is set for each letter whose volume object belongs to the virtual disk driver, whether
    // or not this manager holds an object for it.
    for (int i = 0; i < DRIVE_MONITOR_LETTERS; ++i) {
        if (IsSecureVolume(i, FALSE))
            dwDrives |= 1u << i;
    }
    return dwDrives;
}

DWORD CZentraManager::GetEnclosureDrives() {
    DWORD dwDrivesBitmap = 0;
    const DWORD dwPresent = ::GetLogicalDrives();
    for (int i = 0; i < DRIVE_MONITOR_LETTERS; ++i) {
        // Letters that GetLogicalDrives no longer reports are skipped, even when a volume object
        // remains for them.
        if (!(dwPresent & (1u << i)))
            continue;
        CLogicalDrive* pVolume = GetLogicalDrive(i);
        if (pVolume && (IsSecureVolume(pVolume, TRUE) || IsPublicZentra(pVolume)))
            dwDrivesBitmap |= 1u << i;
    }
    TRACE(u"dwDrivesBitmap = %d\n", dwDrivesBitmap);
    return dwDrivesBitmap;
}

BOOL CZentraManager::GetPublicZentraIndex(int nSecureIndex, int& nPublicIndex) {
    // -1 is set first, so it is what comes back on every failure path, including an empty slot.
    nPublicIndex = -1;
    if (CZentraObj* pObject = GetZentraObj(nSecureIndex))
        nPublicIndex = FindPublicLetter(pObject->GetPhysicalDiskNumber());
    if (nPublicIndex >= 0)
        return TRUE;
    TRACE(u"GetPublicZentraIndex: can't get public index for %d!\n", nSecureIndex);
    return FALSE;
}

int CZentraManager::FindPublicLetter(DWORD dwDiskNumber) {
    const DWORD dwLetters = ::GetLogicalDrives();
    // The search starts at index 2 (C) and returns the first letter that matches. Access 0 is
    // enough for the device-number query.
    for (int nIndex = 2; nIndex < DRIVE_MONITOR_LETTERS; ++nIndex) {
        if (!(dwLetters & (1u << nIndex)))
            continue;
        CString strDevice;
        strDevice.Format(u"\\\\.\\%c:", static_cast<TCHAR>(u'A' + nIndex));
        const platform::OwnedHandle volume(::CreateFileW(strDevice, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!volume)
            continue;
        STORAGE_DEVICE_NUMBER number{};
        const BOOL bOk = CDiskDrive::QueryDeviceNumber(volume.get(), number);
        // Only a partition of the disk itself counts, never a disk of the virtual disk driver.
        if (bOk && number.DeviceType == FILE_DEVICE_DISK && number.DeviceNumber == dwDiskNumber &&
            number.PartitionNumber == 1)
            return nIndex;
    }
    return -1;
}

BOOL CZentraManager::GetFreeSecureLetter(CString& strDrive) {
    // kFirstSecureLetter (3) makes D the lowest letter offered.
    return GetFreeDriveLetter(strDrive, kFirstSecureLetter);
}

BOOL CZentraManager::HasSecurePartition(CPhysicalDrive* pDisk) {
    LayoutPartitions layout;
    // At least two used partitions are needed. The sector right after the first one ends is read,
    // and its first four bytes are compared with the marker.
    if (!ReadLayout(pDisk, layout) || layout.entries.size() <= 1)
        return FALSE;
    // For example, a first partition at offset 1048576 with length 1048576 puts the marker sector
    // at 2097152.
    const ULONGLONG ullOffset = static_cast<ULONGLONG>(layout.entries[0].StartingOffset.QuadPart) +
                                static_cast<ULONGLONG>(layout.entries[0].PartitionLength.QuadPart);
    alignas(8) BYTE sector[kSectorBytes];
    if (pDisk->Read(ullOffset, sector, sizeof(sector)) != ERROR_SUCCESS) {
        TRACE(u"HasSecurePartition: Can't read SuperBlock Signature with Part Count = %d!\n",
              static_cast<int>(layout.entries.size()));
        return FALSE;
    }
    DWORD dwMarker = 0;
    memcpy(&dwMarker, sector, sizeof(dwMarker));
    return dwMarker == ZENTRA_DISK_SIGNATURE;
}

BOOL CZentraManager::CanOpenSecurePartition(int nDiskNumber) {
    CPhysicalDrive* pDisk = GetPhysicalDrive(nDiskNumber);
    if (!pDisk || !HasSecurePartition(pDisk))
        return FALSE;
    const CString strPartition = pDisk->GetSecurePartitionName();
    // The partition is not openable when it is already the image of a held secure disk; paths are
    // compared as exact strings.
    for (CZentraObj* pObject : m_pZentraObjs) {
        if (pObject && pObject->GetImagePath() == strPartition)
            return FALSE;
    }
    return TRUE;
}

int CZentraManager::GetOpenableSecureDiskCount() {
    int nCount = 0;
    const DWORD dwPresent = GetPhysicalDrivesBitmap();
    for (int i = 0; i < 32; ++i) {
        if ((dwPresent & (1u << i)) && CanOpenSecurePartition(i))
            ++nCount;
    }
    return nCount;
}

BOOL CZentraManager::GetSignatureOffset(CPhysicalDrive* pDisk, BOOL bNeedDiskSignature, ULONGLONG& ullOffset) {
    LayoutPartitions layout;
    if (!ReadLayout(pDisk, layout) || layout.entries.size() <= 1)
        return FALSE;
    // With bNeedDiskSignature set, the layout's disk signature must also equal the marker.
    if (bNeedDiskSignature && layout.dwSignature != ZENTRA_DISK_SIGNATURE)
        return FALSE;
    // For example, a first partition at 1048576 with length 1048576 gives 2097152. If the second
    // partition starts at 2097152, 2097152 + 512 exceeds it and the result is FALSE; if it starts
    // at 2101248, the result is TRUE.
    ullOffset = static_cast<ULONGLONG>(layout.entries[0].StartingOffset.QuadPart) +
                static_cast<ULONGLONG>(layout.entries[0].PartitionLength.QuadPart);
    // The marker lives in the gap before the second partition; on a disk laid out without that gap the sector
    // is the second partition's first (the secure volume's header) and is never written.
    return ullOffset + kSectorBytes <= static_cast<ULONGLONG>(layout.entries[1].StartingOffset.QuadPart);
}

BOOL CZentraManager::WriteSignatureSector(int nDiskNumber, BOOL bMark) {
    CPhysicalDrive* pDisk = GetPhysicalDrive(nDiskNumber);
    ULONGLONG ullOffset = 0;
    if (!pDisk || !GetSignatureOffset(pDisk, TRUE, ullOffset))
        return FALSE;
    // Clearing writes an all-zero sector, so the marker comparison in HasSecurePartition fails
    // afterwards; marking puts the marker in the first four bytes and zeros the rest. Nothing is
    // written unless GetSignatureOffset confirms the disk signature and the gap.
    alignas(8) BYTE sector[kSectorBytes] = {};
    if (bMark) {
        const DWORD dwMarker = ZENTRA_DISK_SIGNATURE;
        memcpy(sector, &dwMarker, sizeof(dwMarker));
    }
    return pDisk->Write(ullOffset, sector, sizeof(sector)) == ERROR_SUCCESS;
}

BOOL CZentraManager::WriteSecureSignature(int nDiskNumber) {
    return WriteSignatureSector(nDiskNumber, TRUE);
}

BOOL CZentraManager::ClearSecureSignature(int nDiskNumber) {
    return WriteSignatureSector(nDiskNumber, FALSE);
}

DWORD CZentraManager::CreateGlobalDosName(int nIndex, LPCTSTR lpszTarget) {
    const size_t nChars = lpszTarget ? static_cast<size_t>(lstrlenW(lpszTarget)) : 0;
    std::vector<BYTE> record;
    try {
        // The record is a header followed by the name and its terminator, and at least
        // ZENTRA_GDOSNAME_RECORD_MIN bytes. For example, a 20-character target needs Name's offset
        // plus 42 bytes, and NameLength is 40. The zero fill provides the terminator, and a failed
        // allocation returns ERROR_OUTOFMEMORY.
        record.assign(std::max<size_t>(ZENTRA_GDOSNAME_RECORD_MIN,
                                       offsetof(ZENTRA_GDOSNAME_RECORD, Name) + (nChars + 1) * sizeof(WCHAR)),
                      0);
    } catch (const std::bad_alloc&) {
        return ERROR_OUTOFMEMORY;
    }
    auto* pRecord = reinterpret_cast<ZENTRA_GDOSNAME_RECORD*>(record.data());
    pRecord->Operation = 0;
    pRecord->DriveNumber = static_cast<ULONG>(nIndex);
    pRecord->NameLength = static_cast<USHORT>(nChars * sizeof(WCHAR));
    if (nChars)
        memcpy(record.data() + offsetof(ZENTRA_GDOSNAME_RECORD, Name), lpszTarget, nChars * sizeof(WCHAR));
    return SendControl(IOCTL_VYXDISK_CREATE_GDOSNAME, record.data(), static_cast<DWORD>(record.size()), nullptr, 0);
}

DWORD CZentraManager::RemoveGlobalDosName(int nIndex) {
    BYTE record[ZENTRA_GDOSNAME_RECORD_MIN] = {};
    auto* pRecord = reinterpret_cast<ZENTRA_GDOSNAME_RECORD*>(record);
    // The same request code with Operation 1 removes the letter's name; the record carries no
    // name.
    pRecord->Operation = 1;
    pRecord->DriveNumber = static_cast<ULONG>(nIndex);
    return SendControl(IOCTL_VYXDISK_CREATE_GDOSNAME, record, sizeof(record), nullptr, 0);
}
