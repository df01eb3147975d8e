/*
 * Builds, sends and takes back the mount record of the virtual disk driver for one drive letter.
 * Prepare turns a letter, an image path, a password and a mode into the byte record in m_record,
 * and SetDrive derives the letter's volume path, device name and broadcast data. Create and Mount
 * check that the letter is free and send IOCTL_VYXDISK_MOUNT. They wipe the password from the
 * record and then bind the letter with DefineLetter, which dismounts again if that fails. Unmount
 * reverses this and broadcasts the removal, and QueryDevice rebuilds a record and an object from a
 * disk the driver reports; m_bMounted follows the driver's hold on the disk.
 */
#include "storage/ZentraObj.h"

#include "shared/DiskDrive.h"
#include "storage/ZentraDriver.h"

#include "driver/ZentraIoctl.h"

#include "platform/afx/afx.h"
#include "platform/base/clock.h"
#include "platform/base/errors.h"
#include "platform/base/machine_files.h"
#include "platform/base/strings.h"
#include "platform/base/unique_handle.h"
#include "platform/devices/volumenames.h"
#include "platform/fs/files.h"
#include "platform/fs/paths.h"
#include "platform/kernel/device_io.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

IMPLEMENT_DYNCREATE(CZentraObj, CObject)

namespace {

constexpr DWORD kRecordBytes = 118;      // the record's fixed part as allocated, before the path's characters
constexpr DWORD kQueryBufferBytes = 552; // the reply buffer of IOCTL_VYXDISK_QUERY_DEVICE
constexpr int kMountTries = 3;
constexpr DWORD kMountRetryWait = 300;
constexpr DWORD kPasswordRecordBytes = 140;

// The password as 8-bit text of the system's code page, in at most `capacity` bytes. False when it does not fit
// (the record holds 64 meaningful bytes): a password is never cut short, so that it cannot silently change.
bool PasswordBytes(LPCTSTR lpszPassword, BYTE* pOut, size_t capacity, USHORT& length) {
    // Cleared first, so an absent or empty password returns true with length 0 and leaves the
    // output bytes untouched.
    length = 0;
    if (!lpszPassword || !*lpszPassword)
        return true;
    // With a null output and -1 as length, the call returns the size including the terminating
    // null: "abc" gives 4, so 3 bytes are copied and stored as the length.
    const int nBytes = ::WideCharToMultiByte(CP_ACP, 0, lpszPassword, -1, nullptr, 0, nullptr, nullptr);
    // The limit is the smaller of the caller's capacity and ZENTRA_PASSWORD_MAX, compared without
    // the terminator.
    if (nBytes <= 0 || static_cast<size_t>(nBytes - 1) > std::min<size_t>(capacity, ZENTRA_PASSWORD_MAX))
        return false;
    std::vector<char> text(static_cast<size_t>(nBytes), 0);
    ::WideCharToMultiByte(CP_ACP, 0, lpszPassword, -1, text.data(), nBytes, nullptr, nullptr);
    // The terminator is not copied; the record carries the length separately.
    memcpy(pOut, text.data(), static_cast<size_t>(nBytes - 1));
    length = static_cast<USHORT>(nBytes - 1);
    // The converted text is zeroed before the vector frees it, so the password's bytes are not
    // left behind in freed heap memory.
    std::fill(text.begin(), text.end(), 0);
    return true;
}

bool StartsWith(const CString& strText, LPCTSTR lpszPrefix) {
    const int nLength = lstrlenW(lpszPrefix);
    // Left is only compared when the text is at least as long as the prefix.
    return strText.GetLength() >= nLength && strText.Left(nLength) == lpszPrefix;
}

// Creates a folder with every missing parent; a drive root counts as existing.
void MakeDirectory(const CString& strFolder) {
    // Three characters or fewer, such as "C:\" or "C:", is a drive root and is not created.
    if (strFolder.GetLength() <= 3)
        return;
    if (::CreateDirectoryW(strFolder, nullptr))
        return;
    const DWORD dwError = ::GetLastError();
    // Either error ends the attempt without going up to the parent.
    if (dwError == ERROR_ALREADY_EXISTS || dwError == ERROR_ACCESS_DENIED)
        return;
    // Any other failure, such as a missing parent, creates the parent first and then retries. For
    // "C:\a\b" this makes "C:\a" and then "C:\a\b"; the retry's result is not checked.
    const int nSlash = strFolder.ReverseFind(u'\\');
    if (nSlash <= 0)
        return;
    MakeDirectory(strFolder.Left(nSlash));
    ::CreateDirectoryW(strFolder, nullptr);
}

// The image of a secure disk in a file holds the disk's header and all its data: it is made for its user alone before
// the driver fills it (the driver keeps the mode of a file it replaces), and an older file in its place is narrowed
// to its owner's bits. FALSE, with the last error set, when there is no such file afterwards.
BOOL MakePrivateImage(const CString& strImage) {
    // A path that cannot be mapped to a host path returns FALSE.
    const auto host = platform::fs::ToHost(strImage);
    if (!host)
        return FALSE;
    // The descriptor is only needed to make the file exist; it is closed at once and the driver
    // fills the file during the mount.
    const int fd = platform::machine::OpenPrivateFile(host->path, O_WRONLY | O_CREAT);
    if (fd < 0) {
        ::SetLastError(platform::Win32ErrorFromErrno(errno));
        return FALSE;
    }
    close(fd);
    return TRUE;
}

HANDLE OpenDisk(LPCTSTR lpszPath, DWORD dwAccess, DWORD dwShare) {
    // OPEN_EXISTING means a missing disk is reported, never created.
    return ::CreateFileW(lpszPath, dwAccess, dwShare, nullptr, OPEN_EXISTING, FILE_FLAG_NO_BUFFERING, nullptr);
}

// Whether a disk already answers at the path: its letter is taken.
bool DiskAnswersAt(LPCTSTR lpszPath) {
    // The temporary handle is closed at once; only whether the open worked matters.
    return platform::OwnedHandle(OpenDisk(lpszPath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE))
        .valid();
}

} // namespace

// The record comes from QueryDevice: the letter is taken from it, and the disk counts as mounted
// because the driver reported it.
CZentraObj::CZentraObj(std::vector<BYTE> record) : m_record(std::move(record)) {
    SetDrive(static_cast<int>(Record()->DriveNumber));
    m_bMounted = TRUE;
}

CZentraObj::~CZentraObj() {
    BurnPassword();
}

void CZentraObj::BurnPassword() {
    // Every byte before CdRom is zeroed. The size check skips an empty record (default-built or
    // cleared), and the volatile pointer keeps the stores from being dropped.
    if (m_record.size() >= offsetof(ZENTRA_DEVICE_RECORD, CdRom)) {
        volatile BYTE* pBytes = m_record.data();
        for (size_t i = 0; i < offsetof(ZENTRA_DEVICE_RECORD, CdRom); ++i)
            pBytes[i] = 0;
    }
}

void CZentraObj::SetDrive(int nDriveNumber) {
    m_nDriveNumber = nDriveNumber;
    // Drive number 3 gives "\\.\D:", "\Device\Zentra\VyxDiskD" and unit mask 1 << 3 = 8.
    const TCHAR cLetter = static_cast<TCHAR>(u'A' + nDriveNumber);
    m_strVolumePath.Format(u"\\\\.\\%c:", cLetter);
    m_strDeviceName.Format(u"\\Device\\Zentra\\VyxDisk%c", cLetter);
    // Reset before filling so that no field of an earlier letter survives; Unmount broadcasts this
    // structure.
    m_volume = DEV_BROADCAST_VOLUME{};
    m_volume.dbcv_size = sizeof(DEV_BROADCAST_VOLUME);
    m_volume.dbcv_devicetype = DBT_DEVTYP_VOLUME;
    m_volume.dbcv_unitmask = 1u << nDriveNumber;
    m_volume.dbcv_flags = DBTF_NET;
}

DWORD CZentraObj::RecordLength() const {
    // Only the path bytes plus the fixed part are sent, even when Prepare allocated more.
    return static_cast<DWORD>(Record()->PathLength) + ZENTRA_DEVICE_RECORD_EXTRA;
}

CString CZentraObj::GetNtPath(LPCTSTR lpszImagePath) {
    const CString strPath(lpszImagePath);
    if (strPath.IsEmpty() || strPath[0] != u'\\')
        return u"\\??\\" + strPath;
    if (strPath.GetLength() > 1 && strPath[1] == u'\\')
        return u"\\??\\UNC" + strPath.Mid(1);
    // A single leading backslash is already an NT device path, such as
    // "\Device\Harddisk1\Partition2", and is kept as given.
    return strPath;
}

DWORD CZentraObj::GetImageDiskNumber(LPCTSTR lpszImagePath) {
    const CString strPath(lpszImagePath);
    CString strDevice;
    const bool bSingleBackslash =
        strPath.GetLength() > 0 && strPath[0] == u'\\' && (strPath.GetLength() < 2 || strPath[1] != u'\\');
    if (!bSingleBackslash && strPath.Find(u':') >= 0) {
        // A drive path is queried through its volume: "C:\x" opens "\\.\C:".
        strDevice = u"\\\\.\\" + strPath.Left(2);
    } else if (bSingleBackslash && strPath.Find(u"\\Partition") >= 0) {
        const int nStart = strPath.Find(u"\\Device\\Harddisk");
        const int nEnd = strPath.Find(u"\\Partition");
        if (nStart < 0 || nEnd < nStart)
            return 0;
        const int nDigits = nStart + lstrlenW(u"\\Device\\Harddisk");
        // The digits between "\Device\Harddisk" and "\Partition" pick the drive:
        // "\Device\Harddisk1\Partition2" opens "\\.\PhysicalDrive1".
        strDevice = u"\\\\.\\PhysicalDrive" + strPath.Mid(nDigits, nEnd - nDigits);
    } else {
        return 0;
    }
    const platform::OwnedHandle device(
        ::CreateFileW(strDevice, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    STORAGE_DEVICE_NUMBER number{};
    // A device that cannot be opened or queried, like a network path that reached the else branch,
    // yields 0.
    return device && CDiskDrive::QueryDeviceNumber(device.get(), number) ? number.DeviceNumber : 0;
}

DWORD CZentraObj::Prepare(LPCTSTR lpszDrive, LPCTSTR lpszImagePath, LPCTSTR lpszPassword, int nMode, bool bCreate,
                          ULONGLONG ullImageSize) {
    if (!lpszDrive || !*lpszDrive || !lpszImagePath)
        return ERROR_INVALID_PARAMETER;
    const TCHAR cLetter = platform::FoldUpper(lpszDrive[0]);
    if (cLetter < u'A' || cLetter > u'Z')
        return ERROR_INVALID_PARAMETER;
    const CString strNtPath = GetNtPath(lpszImagePath);
    const DWORD dwPathBytes = static_cast<DWORD>(strNtPath.GetLength()) * sizeof(WCHAR);
    // PathLength is a USHORT, so the path bytes plus the fixed part must fit in 0xFFFF; an empty
    // path is rejected too.
    if (dwPathBytes == 0 || dwPathBytes > 0xFFFF - ZENTRA_DEVICE_RECORD_EXTRA)
        return ERROR_INVALID_PARAMETER;
    // The larger of the two sizes is taken, so the buffer covers both the allocated fixed part and
    // the bytes RecordLength sends.
    const size_t nSize = std::max<size_t>(kRecordBytes + 2 * static_cast<size_t>(lstrlenW(lpszImagePath)),
                                          ZENTRA_DEVICE_RECORD_EXTRA + dwPathBytes);
    // assign zero-fills the record, so every field not set below, including the password of a
    // non-encrypted mode, is zero.
    m_record.assign(nSize, 0);
    ZENTRA_DEVICE_RECORD* pRecord = Record();
    pRecord->CreateNew = bCreate ? 1 : 0;
    // Create turns CD-ROM mode into plain before it gets here, so the flag only comes from Mount.
    pRecord->CdRom = !bCreate && nMode == ZENTRA_MODE_CDROM ? 1 : 0;
    if (nMode == ZENTRA_MODE_ENCRYPTED) {
        pRecord->Encrypted = 1;
        USHORT nLength = 0;
        if (!PasswordBytes(lpszPassword, pRecord->Password, sizeof(pRecord->Password), nLength)) {
            // The record is dropped when the password is too long, so no half-built record stays
            // behind.
            m_record.clear();
            return ERROR_INVALID_PARAMETER;
        }
        pRecord->PasswordLength = nLength;
    }
    // SetDrive must run before DriveNumber is filled, because that field is copied from
    // m_nDriveNumber.
    SetDrive(cLetter - u'A');
    pRecord->DriveNumber = static_cast<ULONG>(m_nDriveNumber);
    pRecord->PhysicalDiskNumber = GetImageDiskNumber(lpszImagePath);
    pRecord->ImageSize = ullImageSize;
    pRecord->PathLength = static_cast<USHORT>(dwPathBytes);
    // The path is stored without a terminator; PathLength gives its size in bytes.
    memcpy(reinterpret_cast<BYTE*>(pRecord) + offsetof(ZENTRA_DEVICE_RECORD, Path), static_cast<LPCTSTR>(strNtPath),
           dwPathBytes);
    return ERROR_SUCCESS;
}

DWORD CZentraObj::DefineLetter() {
    // DDD_RAW_TARGET_PATH makes the device name be used as given, as an NT path.
    if (::DefineDosDeviceW(DDD_RAW_TARGET_PATH, GetDriveName(), m_strDeviceName))
        return ERROR_SUCCESS;
    // Read before SendControl, which can change the last error.
    const DWORD dwError = ::GetLastError();
    // The disk is given back to the driver rather than left mounted without anyone knowing of it.
    const ULONG ulDrive = static_cast<ULONG>(m_nDriveNumber);
    SendControl(IOCTL_VYXDISK_DISMOUNT, &ulDrive, sizeof(ulDrive), nullptr, 0);
    return dwError;
}

DWORD CZentraObj::Create(LPCTSTR lpszDrive, LPCTSTR lpszImagePath, LPCTSTR lpszPassword, int nMode,
                         DWORD dwSizeMegabytes) {
    // A CD-ROM image has no header to create, so it is created as a plain image.
    if (nMode == ZENTRA_MODE_CDROM)
        nMode = ZENTRA_MODE_PLAIN;
    DWORD dwResult =
        Prepare(lpszDrive, lpszImagePath, lpszPassword, nMode, true, static_cast<ULONGLONG>(dwSizeMegabytes) << 20);
    if (dwResult != ERROR_SUCCESS)
        return dwResult;
    const CString strImage(lpszImagePath);
    // A path with one leading backslash names a partition; any other, a file.
    const bool bInFile =
        strImage.IsEmpty() || strImage[0] != u'\\' || (strImage.GetLength() > 1 && strImage[1] == u'\\');
    if (bInFile) {
        // "C:\Vault\disk.img" makes and hides "C:\Vault".
        const int nSlash = strImage.ReverseFind(u'\\');
        if (nSlash > 0) {
            const CString strFolder = strImage.Left(nSlash);
            MakeDirectory(strFolder);
            ::SetFileAttributesW(strFolder, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
        }
    }
    // Checked before any file is made or the driver is asked. Every return after Prepare's success
    // wipes the password first.
    if (DiskAnswersAt(m_strVolumePath)) {
        TRACE(u"Error: Drive %s has been assigned!\n", static_cast<LPCTSTR>(GetDriveName()));
        BurnPassword();
        return ERROR_ALREADY_EXISTS;
    }
    // The image file must exist before the driver opens it during the mount.
    if (bInFile && !MakePrivateImage(strImage)) {
        BurnPassword();
        return ::GetLastError();
    }
    dwResult = SendControl(IOCTL_VYXDISK_MOUNT, m_record.data(), RecordLength(), nullptr, 0);
    // Wiped right after the request, whatever its result.
    BurnPassword();
    if (dwResult != ERROR_SUCCESS) {
        TRACE(u"Error: IOCTL_VYXDISK_MOUNT return code %d!\n", dwResult);
        return dwResult;
    }
    dwResult = DefineLetter();
    // Set only when the letter is bound; on failure DefineLetter has already given the disk back.
    m_bMounted = dwResult == ERROR_SUCCESS;
    return dwResult;
}

DWORD CZentraObj::Mount(LPCTSTR lpszDrive, LPCTSTR lpszImagePath, LPCTSTR lpszPassword, int nMode) {
    DWORD dwResult = Prepare(lpszDrive, lpszImagePath, lpszPassword, nMode, false, 0);
    if (dwResult != ERROR_SUCCESS)
        return dwResult;
    if (DiskAnswersAt(m_strVolumePath)) {
        TRACE(u"Error: Drive %s has been assigned!\n", static_cast<LPCTSTR>(GetDriveName()));
        BurnPassword();
        return ERROR_ALREADY_EXISTS;
    }
    // A wrong password ends the loop at once, since retrying cannot help. Any other failure waits
    // 300 ms after each of the three tries, so three failures take about 900 ms.
    for (int nTry = 0; nTry < kMountTries; ++nTry) {
        dwResult = SendControl(IOCTL_VYXDISK_MOUNT, m_record.data(), RecordLength(), nullptr, 0);
        if (dwResult == ERROR_SUCCESS || dwResult == ERROR_INVALID_PASSWORD)
            break;
        TRACE(u"Error: IOCTL_VYXDISK_MOUNT (%s) return code %d!\n", lpszImagePath, dwResult);
        ::Sleep(kMountRetryWait);
    }
    BurnPassword();
    if (dwResult != ERROR_SUCCESS)
        return dwResult;
    dwResult = DefineLetter();
    m_bMounted = dwResult == ERROR_SUCCESS;
    return dwResult;
}

BOOL CZentraObj::IsDiskGone() const {
    // Opened with access 0 only to see whether a device still answers at the letter.
    const platform::OwnedHandle disk(OpenDisk(m_strVolumePath, 0, FILE_SHARE_READ | FILE_SHARE_WRITE));
    if (disk)
        return FALSE;
    const DWORD dwError = ::GetLastError();
    // Only these four errors mean nothing is behind the letter; any other error, such as a refused
    // open, counts as the disk still being there.
    return dwError == ERROR_FILE_NOT_FOUND || dwError == ERROR_PATH_NOT_FOUND || dwError == ERROR_NOT_READY ||
           dwError == ERROR_NO_MEDIA_IN_DRIVE;
}

DWORD CZentraObj::Unmount() {
    const ULONG ulDrive = static_cast<ULONG>(m_nDriveNumber);
    DWORD dwResult = SendControl(IOCTL_VYXDISK_DISMOUNT, &ulDrive, sizeof(ulDrive), nullptr, 0);
    if (dwResult == ERROR_NOT_READY || dwResult == ERROR_NO_MEDIA_IN_DRIVE) {
        // The driver has no disk on the letter: it is gone already, and only the letter is left to take away.
        dwResult = ERROR_SUCCESS;
    } else if (dwResult != ERROR_SUCCESS) {
        TRACE(u"Fail to issue IOCTL_ZENTRA_DELETE_DEV with error code %d!\n", dwResult);
        // A refusal (its file system is in use, or the driver cannot be asked) leaves the disk mounted, and then
        // its letter stays too: a disk still in use is never taken for closed. A disk the driver took away all the
        // same, telling of a write it had answered early that then failed, is closed here as well, and the error
        // still goes to the caller.
        if (!IsDiskGone())
            return dwResult;
    }
    // From here the disk is treated as gone. The mount point's removal is not checked, and a
    // failed letter removal returns the driver's error if there was one, else its own.
    m_bMounted = FALSE;
    const CString strRoot = GetDriveName() + u"\\";
    ::DeleteVolumeMountPointW(strRoot);
    // A definition already gone (removed by the program that took the disk away) leaves the letter free as well.
    if (!::DefineDosDeviceW(DDD_RAW_TARGET_PATH | DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE, GetDriveName(),
                            m_strDeviceName) &&
        ::GetLastError() != ERROR_FILE_NOT_FOUND)
        return dwResult != ERROR_SUCCESS ? dwResult : ::GetLastError();
    // Every component except this process hears of the removal; m_volume's unit mask names the
    // letter.
    DWORD dwRecipients = BSM_ALLCOMPONENTS;
    ::BroadcastSystemMessageW(BSF_IGNORECURRENTTASK, &dwRecipients, WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE,
                              reinterpret_cast<LPARAM>(&m_volume));
    return dwResult;
}

DWORD CZentraObj::ChangePasswd(LPCTSTR lpszOldPassword, LPCTSTR lpszNewPassword) {
    // A zeroed fixed-size record on the stack, wiped on every return.
    BYTE record[kPasswordRecordBytes] = {};
    auto* pRecord = reinterpret_cast<ZENTRA_PASSWD_RECORD*>(record);
    pRecord->DriveNumber = static_cast<ULONG>(m_nDriveNumber);
    USHORT nOld = 0;
    USHORT nNew = 0;
    // Either password that is too long fails the whole call before the volume is opened.
    if (!PasswordBytes(lpszOldPassword, pRecord->OldPassword, sizeof(pRecord->OldPassword), nOld) ||
        !PasswordBytes(lpszNewPassword, pRecord->NewPassword, sizeof(pRecord->NewPassword), nNew)) {
        memset(record, 0, sizeof(record));
        return ERROR_INVALID_PARAMETER;
    }
    pRecord->OldPasswordLength = nOld;
    pRecord->NewPasswordLength = nNew;
    // Share mode 0 asks for exclusive access, so the open fails while another handle to the volume
    // is open.
    const platform::OwnedHandle volume(OpenDisk(m_strVolumePath, GENERIC_READ | GENERIC_WRITE, 0));
    if (!volume) {
        const DWORD dwError = ::GetLastError();
        TRACE(u"ChangePasswd: Can't open disk %s with error code %d!\n", static_cast<LPCTSTR>(m_strVolumePath),
              dwError);
        memset(record, 0, sizeof(record));
        return dwError;
    }
    DWORD dwReturned = 0;
    DWORD dwResult = ERROR_SUCCESS;
    // The request goes straight to the volume handle rather than through SendControl.
    if (!::DeviceIoControl(volume.get(), IOCTL_VYXDISK_CHANGE_PASSWD, record, sizeof(record), nullptr, 0, &dwReturned,
                           nullptr)) {
        dwResult = ::GetLastError();
        TRACE(u"Fail to issue IOCTL_VYXDISK_CHANGE_PASSWD with error code %d!\n", dwResult);
    }
    volatile BYTE* pBytes = record;
    for (size_t i = 0; i < sizeof(record); ++i)
        pBytes[i] = 0;
    return dwResult;
}

DWORD CZentraObj::QueryDevice(int nIndex, CZentraObj** ppObject) {
    *ppObject = nullptr;
    CString strPath;
    // Index 0 is "\\.\A:".
    strPath.Format(u"\\\\.\\%c:", static_cast<TCHAR>(u'A' + nIndex));
    const platform::OwnedHandle disk(
        OpenDisk(strPath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE));
    if (!disk) {
        const DWORD dwError = ::GetLastError();
        TRACE(u"Error: Fail to open VyxDisk with code %d!\n", dwError);
        return dwError;
    }
    // Aligned so that the reply can be read through the ZENTRA_QUERY_REPLY cast.
    alignas(8) BYTE reply[kQueryBufferBytes] = {};
    DWORD dwReturned = 0;
    const BOOL bOk = ::DeviceIoControl(disk.get(), IOCTL_VYXDISK_QUERY_DEVICE, nullptr, 0, reply, sizeof(reply),
                                       &dwReturned, nullptr);
    const DWORD dwError = bOk ? ERROR_SUCCESS : ::GetLastError();
    if (!bOk) {
        TRACE(u"Error: IOCTL_VYXDISK_QUERY_DEVICE return code %d!\n", dwError);
        return dwError;
    }
    const auto* pReply = reinterpret_cast<const ZENTRA_QUERY_REPLY*>(reply);
    // The driver's length is capped at what the buffer holds past Path and rounded down to whole
    // WCHARs: 1001 becomes 1000.
    const DWORD dwPathBytes =
        std::min<DWORD>(pReply->PathLength, sizeof(reply) - offsetof(ZENTRA_QUERY_REPLY, Path)) & ~1u;
    std::vector<BYTE> record(kRecordBytes + dwPathBytes, 0);
    auto* pRecord = reinterpret_cast<ZENTRA_DEVICE_RECORD*>(record.data());
    pRecord->CreateNew = 1;
    pRecord->CdRom = pReply->ReadOnly;
    pRecord->Encrypted = pReply->Encrypted;
    pRecord->PhysicalDiskNumber = pReply->PhysicalDiskNumber;
    pRecord->DriveNumber = pReply->DriveNumber;
    pRecord->ImageSize = pReply->ImageSize;
    pRecord->PathLength = static_cast<USHORT>(dwPathBytes);
    memcpy(record.data() + offsetof(ZENTRA_DEVICE_RECORD, Path), reply + offsetof(ZENTRA_QUERY_REPLY, Path),
           dwPathBytes);
    // Checked after the record is built; on failure the vector is freed with no object made.
    if (pRecord->DriveNumber >= ZENTRA_MAX_DRIVES)
        return ERROR_INVALID_DATA;
    *ppObject = new CZentraObj(std::move(record));
    return ERROR_SUCCESS;
}

BOOL CZentraObj::IsOnPhysicalDisk(DWORD dwDiskNumber) const {
    return !m_record.empty() && Record()->PhysicalDiskNumber == dwDiskNumber;
}

DWORD CZentraObj::GetPhysicalDiskNumber() const {
    return m_record.empty() ? 0 : Record()->PhysicalDiskNumber;
}

CString CZentraObj::GetImagePath() const {
    if (m_record.empty())
        return CString();
    const ZENTRA_DEVICE_RECORD* pRecord = Record();
    const auto* pPath =
        reinterpret_cast<const WCHAR*>(reinterpret_cast<const BYTE*>(pRecord) + offsetof(ZENTRA_DEVICE_RECORD, Path));
    // PathLength is in bytes, so it is halved to count characters; no terminator is needed.
    const CString strPath(pPath, pRecord->PathLength / sizeof(WCHAR));
    // A network path keeps its two leading backslashes.
    if (StartsWith(strPath, u"\\??\\UNC\\"))
        return u"\\" + strPath.Mid(7);
    if (StartsWith(strPath, u"\\??\\"))
        return strPath.Mid(4);
    return strPath;
}
