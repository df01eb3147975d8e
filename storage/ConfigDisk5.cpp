/*
 * Prepares the disk through a staged run split between a worker thread and the page's window
 * thread. The worker runs one stage in RunStage, then blocks on an auto-reset event. Each stage's
 * result reaches OnConfigNotify on the page, which chooses the next stage and sets nStage and the
 * event through NextStage. The stages are: 0 partition, 1 format the public part (retried), 2 copy
 * the setup program, 3 create the secure disk, 4 format it; formats report through
 * WM_FORMAT_NOTIFY, which is turned into WM_CONFIG_NOTIFY. Page and thread both hold the context
 * through shared_ptr, so it outlives whichever ends first. FinishConfig sets bExit, wakes the
 * worker, waits up to 5 s, and posts WM_CONFIG_DONE to the wizard.
 */
#include "storage/ConfigDisk5.h"

#include "storage/ConfigWizardDlg.h"

#include "shared/LogicalDrive.h"
#include "shared/PhysicalDrive.h"
#include "storage/SecureSetting.h"
#include "storage/ZentraManager.h"
#include "storage/ZentraObj.h"

#include "app/AppServices.h"
#include "app/Utility.h"
#include "copylib/Brannic.h"
#include "engine/ItemIDList.h"

#include "resources/KovraIds.h"

#include "platform/afx/DataExchange.h"
#include "platform/base/clock.h"
#include "platform/base/module.h"
#include "platform/base/strings.h"
#include "platform/base/sync.h"
#include "platform/base/thread.h"
#include "platform/fs/files.h"
#include "platform/fs/find.h"
#include "platform/fs/volumes.h"
#include "platform/kernel/device_io.h"
#include "platform/kernel/ioctl.h"
#include "platform/system/sysinfo.h"

IMPLEMENT_DYNAMIC(CConfigDisk5, CWizardPage)

BEGIN_MESSAGE_MAP(CConfigDisk5, CWizardPage)
ON_MESSAGE(WM_CONFIG_NOTIFY, OnConfigNotify)
ON_MESSAGE(WM_FORMAT_NOTIFY, OnFormatNotify)
ON_WM_SHOWWINDOW()
END_MESSAGE_MAP()

FORMAT_INFO CConfigDisk5::s_formatInfo{};

namespace {
constexpr UINT IDR_CONFIG_AVI = 256;
constexpr DWORD kPartitionFailed = 1606;
constexpr UINT kMaxFormatAttempts = 7;
constexpr UINT kMaxShellChecks = 100;

// Filled by SetHooks; every hook is checked for null before it is called.
CONFIG_DISK_HOOKS g_hooks;

// The index counts from A: 0 gives "A:", and 5 gives "F:".
CString DriveText(UINT nIndex) {
    CString strDrive;
    strDrive.Format(u"%c:", u'A' + static_cast<int>(nIndex));
    return strDrive;
}

} // namespace

CConfigDisk5::CConfigDisk5(CWnd* pParentWnd) : CWizardPage(IDD, pParentWnd) {
    m_pContext = std::make_shared<CONFIG_CONTEXT>();
    // The format record is static and shared by every instance; each new page starts it empty.
    s_formatInfo = FORMAT_INFO{};
}

CConfigDisk5::~CConfigDisk5() = default;

void CConfigDisk5::SetHooks(const CONFIG_DISK_HOOKS& hooks) {
    g_hooks = hooks;
}

void CConfigDisk5::SetConfig(UINT nDiskNumber, LPCTSTR lpszPassword, UINT nPublicIndex, UINT nSecureIndex,
                             ULONGLONG ullPublicMB, ULONGLONG ullSecureMB, LPCTSTR lpszQuestion) {
    CONFIG_CONTEXT& context = *m_pContext;
    context.nDiskNumber = nDiskNumber;
    // A null pointer is stored as an empty string.
    context.strPassword = lpszPassword ? lpszPassword : u"";
    context.nPublicIndex = nPublicIndex;
    context.nSecureIndex = nSecureIndex;
    context.ullPublicMB = ullPublicMB;
    context.ullSecureMB = ullSecureMB;
    m_strQuestion = lpszQuestion ? lpszQuestion : u"";
}

void CConfigDisk5::DoDataExchange(CDataExchange* pDX) {
    CWizardPage::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_CONFIG_WORK_ANIMATE, m_animate);
}

void CConfigDisk5::Log(UINT nStringId, int nLine, int nType) {
    // Nothing is logged when the application services are missing.
    if (auto* pApp = AppServices())
        pApp->LogId(nStringId, KOVRA_SOURCE_FILE, nLine, nType);
}

BOOL CConfigDisk5::OnInitDialog() {
    CWizardPage::OnInitDialog();
    // Plays from frame 0 to the last frame, repeating until FinishConfig stops it.
    if (m_animate.Open(IDR_CONFIG_AVI))
        m_animate.Play(0, static_cast<UINT>(-1), static_cast<UINT>(-1));
    if (CWnd* pLabel = GetDlgItem(IDC_CONFIG_WORK_SECURE_LABEL))
        pLabel->ShowWindow(SW_HIDE);
    if (CWnd* pStatus = GetDlgItem(IDC_CONFIG_WORK_SECURE_STATUS))
        pStatus->ShowWindow(SW_HIDE);

    auto* pApp = AppServices();
    const BOOL bFromExpertMode = IsStartedFromExpertMode();
    // Done only while the expert window exists; the page-destroy hook runs only when the wizard
    // came from expert mode.
    if (pApp && pApp->GetExpertWnd()) {
        if (bFromExpertMode && g_hooks.pfnDestroyPages)
            g_hooks.pfnDestroyPages();
        // "AutoMount" goes off; a stored password stays but is no longer used.
        CSecureSetting::SetSecureSetting(FALSE, u"");
        CSecureSetting::SetSecureQuestion(u"");
    }

    CONFIG_CONTEXT& context = *m_pContext;
    context.hNotifyWnd = GetSafeHwnd();
    context.pFormatInfo = &s_formatInfo;
    context.strPublicLabel = LoadText(IDS_DRIVE_LABEL_PUBLIC);
    context.strSecureLabel = LoadText(IDS_DRIVE_LABEL_SECURE);
    context.nStage = 0;
    context.bExit = 0;
    context.nFailedFormats = 0;
    // Auto-reset and created unsignaled: each SetEvent releases exactly one wait, so one NextStage
    // runs one stage.
    context.hStageEvent.reset(::CreateEventW(nullptr, FALSE, FALSE, nullptr));

    // The disk's own secure disks close before its layout changes; the drive monitor lets go of its volumes, whose
    // handles would otherwise keep the old layout in place. What the worker needs of the disk is its path: it opens
    // the disk itself, so that a disk that goes meanwhile is never touched through a stale object.
    CZentraManager* pManager = AppZentraManager();
    // Disk 0 and −1 are never looked up, so no disk path is set for them.
    CPhysicalDrive* pDisk = pManager && context.nDiskNumber != 0 && context.nDiskNumber != static_cast<UINT>(-1)
                                ? pManager->GetPhysicalDrive(static_cast<int>(context.nDiskNumber))
                                : nullptr;
    if (pDisk) {
        pManager->CloseSecureDisksOnDisk(pDisk);
        const DWORD dwVolumes = pDisk->GetLogicalDrivesBitmap();
        // Covers the 26 letter bits of the disk's volume bitmap.
        for (int nIndex = 0; nIndex < 26; ++nIndex) {
            if (!(dwVolumes & (1u << nIndex)))
                continue;
            if (CLogicalDrive* pVolume = pManager->GetLogicalDrive(nIndex)) {
                pVolume->UnRegisterHandleChange();
                pVolume->CloseDevice();
            }
        }
        context.strDiskPath = pDisk->GetInterfacePath();
    }

    // Set even when the run cannot start, so that Cancel still goes through FinishConfig.
    m_bStarted = TRUE;
    if (!context.hStageEvent || context.strDiskPath.IsEmpty()) {
        // Nothing to prepare: the run ends as a failed partitioning would.
        PostMessage(WM_CONFIG_NOTIFY, kPartitionFailed, 0);
        return TRUE;
    }
    // A heap copy of the shared_ptr is handed to the thread, which takes ownership of it; it is
    // deleted here only when the thread never starts.
    auto* pParam = new std::shared_ptr<CONFIG_CONTEXT>(m_pContext);
    unsigned uThreadId = 0;
    // _beginthreadex returns 0 on failure, which leaves m_hThread empty.
    m_hThread.reset(reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, ConfigThread, pParam, 0, &uThreadId)));
    if (!m_hThread) {
        delete pParam;
        PostMessage(WM_CONFIG_NOTIFY, kPartitionFailed, 0);
    }
    return TRUE;
}

BOOL CConfigDisk5::IsStartedFromExpertMode() const {
    auto* pWizard = dynamic_cast<CConfigWizardDlg*>(GetWizard());
    return pWizard && pWizard->IsStartedFromExpertMode();
}

void CConfigDisk5::OnSetActive() {
    SetFocus();
}

void CConfigDisk5::OnShowWindow(BOOL bShow, UINT nStatus) {
    CWizardPage::OnShowWindow(bShow, nStatus);
    if (bShow)
        SetFocus();
}

unsigned CConfigDisk5::ConfigThread(void* pParam) {
    // The holder frees the heap copy when the thread ends; the local copy keeps the context alive
    // even after the page is gone.
    std::unique_ptr<std::shared_ptr<CONFIG_CONTEXT>> pHolder(static_cast<std::shared_ptr<CONFIG_CONTEXT>*>(pParam));
    std::shared_ptr<CONFIG_CONTEXT> pContext = *pHolder;
    // Stage 0 runs at once; each later stage runs after a wake. A failed wait or bExit ends the
    // thread.
    for (;;) {
        RunStage(*pContext);
        if (::WaitForSingleObject(pContext->hStageEvent.get(), INFINITE) != WAIT_OBJECT_0 || pContext->bExit)
            break;
    }
    return 0;
}

void CConfigDisk5::RunStage(CONFIG_CONTEXT& context) {
    switch (context.nStage.load()) {
    case 0:
        ::PostMessageW(context.hNotifyWnd, WM_CONFIG_NOTIFY, CreatePartition(context), 0);
        break;
    case 1:
        // Every retry of the public format waits 2 s first.
        if (context.nFailedFormats > 0)
            ::Sleep(2000);
        StartStageFormat(context, context.nPublicIndex, context.strPublicLabel);
        break;
    case 2:
        // The copy's outcome is not reported: stage 2 always posts 0.
        CopySetupApp(context.nPublicIndex);
        ::PostMessageW(context.hNotifyWnd, WM_CONFIG_NOTIFY, 0, 0);
        break;
    case 3:
        ::PostMessageW(context.hNotifyWnd, WM_CONFIG_NOTIFY, CreateSecureDrive(context), 0);
        break;
    case 4:
        StartStageFormat(context, context.nSecureIndex, context.strSecureLabel);
        break;
    default:
        break;
    }
}

// Fills the shared format record as a quick NTFS format of root "X:\" with the given label. When
// StartFormat returns 0, the result arrives later as WM_FORMAT_NOTIFY, and the handle is kept so
// that FinishConfig can cancel the format.
void CConfigDisk5::StartStageFormat(CONFIG_CONTEXT& context, UINT nLetterIndex, const CString& strLabel) {
    FORMAT_INFO& info = *context.pFormatInfo;
    info = FORMAT_INFO{};
    // lstrcpynW copies at most n − 1 characters and always ends with a null.
    lstrcpynW(info.szFileSystem, u"NTFS", 10);
    lstrcpynW(info.szLabel, strLabel, 260);
    info.szRoot[0] = static_cast<WCHAR>(u'A' + nLetterIndex);
    info.szRoot[1] = u':';
    info.szRoot[2] = u'\\';
    info.szRoot[3] = 0;
    info.dwQuickFormat = 1;
    info.dwClusterSize = 0;
    info.hNotifyWnd = context.hNotifyWnd;
    FORMAT_INFO* pHandle = nullptr;
    if (StartFormat(&info, &pHandle) == 0) {
        context.pRunningFormat = pHandle;
        return;
    }
    // A format that cannot start reports a failed format, so that the page does not wait for it.
    ::PostMessageW(context.hNotifyWnd, WM_FORMAT_NOTIFY, FORMAT_FINISHED, 0);
}

DWORD CConfigDisk5::CreatePartition(CONFIG_CONTEXT& context) {
    if (context.nDiskNumber == 0 || context.nPublicIndex >= 26 || context.strDiskPath.IsEmpty())
        return kPartitionFailed;
    DiskDriveInfo info;
    // The disk is opened afresh by its path, not through the manager's object.
    if (!CPhysicalDrive::GetPhysicalDriveInfo(context.strDiskPath, info, 0))
        return kPartitionFailed;
    CPhysicalDrive disk(std::move(info), u"", u"", u"", context.strDiskPath, u"");
    // The path must still lead to the disk the user chose.
    if (disk.GetDeviceNumber() != context.nDiskNumber)
        return kPartitionFailed;
    // Two partitions when there is a secure part, split at the public size; otherwise one.
    const BOOL bDone = context.ullSecureMB ? disk.MakeTwoPartitions(ZENTRA_DISK_SIGNATURE, context.ullPublicMB)
                                           : disk.MakeOnePartition(ZENTRA_ONE_PARTITION_SIGNATURE);
    if (!bDone)
        return kPartitionFailed;
    // The disk's old Auto-Backup and schedule settings go only once the new layout stands.
    if (g_hooks.pfnRemoveBackupSettings)
        g_hooks.pfnRemoveBackupSettings();
    // The result is not checked; the letter is looked up just below anyway.
    PartitonPatch(context.nDiskNumber, context.nPublicIndex);
    WaitDriveAccessible(context.nPublicIndex);
    // Only the new public partition is ever formatted: when the system gave it another letter than the one chosen,
    // that letter is used; when it has none, the run stops here.
    const int nFound = CZentraManager::FindPublicLetter(context.nDiskNumber);
    if (nFound < 0)
        return kPartitionFailed;
    // From here on, stage 1's format and stage 2's copy use the letter the system actually gave.
    context.nPublicIndex = static_cast<UINT>(nFound);
    ::Sleep(2000);
    return 0;
}

BOOL CConfigDisk5::PartitonPatch(UINT /*nDiskNumber*/, UINT nLetterIndex) {
    OSVERSIONINFOEXW version{};
    version.dwOSVersionInfoSize = sizeof(version);
    // Major and minor are compared separately: major at least 5, minor at least 2, on a server
    // product.
    const BOOL bServer = ::GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&version)) && version.dwMajorVersion >= 5 &&
                         version.dwMinorVersion >= 2 && version.wProductType == VER_NT_SERVER;
    // Workstations mount a new partition by themselves.
    if (!bServer)
        return TRUE;
    if (nLetterIndex > 25)
        return FALSE;
    // A server would need the letter defined by hand; this system mounts the partition itself, so what is left
    // to check is that it did.
    return WaitDriveAccessible(nLetterIndex);
}

BOOL CConfigDisk5::IsDriveAccessible(UINT nLetterIndex) {
    CString strDevice;
    strDevice.Format(u"\\\\.\\%c:", u'A' + static_cast<int>(nLetterIndex));
    // Access 0 only tests that the volume can be opened; the handle closes when drive goes out of
    // scope.
    const platform::OwnedHandle drive(
        ::CreateFileW(strDevice, 0, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return drive ? TRUE : FALSE;
}

BOOL CConfigDisk5::WaitDriveAccessible(UINT nLetterIndex) {
    if (nLetterIndex >= 26)
        return FALSE;
    // Up to 60 tries one second apart, about a minute.
    for (int nTry = 0; nTry < 60; ++nTry) {
        if (IsDriveAccessible(nLetterIndex))
            return TRUE;
        ::Sleep(1000);
    }
    return FALSE;
}

DWORD CConfigDisk5::CreateSecureDrive(CONFIG_CONTEXT& context) {
    // The system's disk is never used.
    if (context.nDiskNumber == 0)
        return ERROR_INVALID_PARAMETER;
    CZentraManager* pManager = AppZentraManager();
    if (!pManager)
        return ERROR_INVALID_FUNCTION;
    CString strPartition;
    // The secure disk goes on the disk's second partition: disk 2 gives
    // \Device\Harddisk2\Partition2.
    strPartition.Format(u"\\Device\\Harddisk%d\\Partition2", static_cast<int>(context.nDiskNumber));
    const DWORD dwResult =
        pManager->CreateSecureDisk(DriveText(context.nSecureIndex), strPartition, context.strPassword,
                                   ZENTRA_MODE_ENCRYPTED, static_cast<DWORD>(context.ullSecureMB & 0xFFFFFFFFu));
    if (dwResult == 0)
        WaitDriveAccessible(context.nSecureIndex);
    return dwResult;
}

// Finds the newest file matching Kovra*Setup.exe beside the running program and copies it into a
// KovraSetup folder on the public drive; each failure just returns.
void CConfigDisk5::CopySetupApp(UINT nPublicIndex) {
    WCHAR szPath[2048] = {};
    ::GetModuleFileNameW(nullptr, szPath, 2048);
    CString strFolder(szPath);
    const int nSlash = strFolder.ReverseFind(u'\\');
    if (nSlash < 0)
        return;
    // Keeps the trailing backslash so a file name can be appended directly.
    strFolder = strFolder.Left(nSlash + 1);
    WIN32_FIND_DATAW data{};
    const platform::UniqueHandle<HANDLE, &::FindClose> find(::FindFirstFileW(strFolder + u"Kovra*Setup.exe", &data));
    if (!find)
        return;
    CString strNewest;
    FILETIME newest{};
    do {
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            continue;
        // The newest wins; of equal times the first found stays.
        if (strNewest.IsEmpty() || ::CompareFileTime(&data.ftLastWriteTime, &newest) > 0) {
            strNewest = data.cFileName;
            newest = data.ftLastWriteTime;
        }
    } while (::FindNextFileW(find.get(), &data));
    if (strNewest.IsEmpty())
        return;
    CString strTarget;
    // Public index 4 gives "E:\KovraSetup\" followed by the file name.
    strTarget.Format(u"%c:\\%s\\%s", u'A' + static_cast<int>(nPublicIndex), u"KovraSetup",
                     static_cast<LPCTSTR>(strNewest));
    KovraCopyFile(strFolder + strNewest, strTarget);
}

void CConfigDisk5::NextStage(UINT nStage) {
    // nStage is stored before SetEvent, so the woken worker reads the new stage.
    m_pContext->nStage = nStage;
    ::SetEvent(m_pContext->hStageEvent.get());
}

// Only FORMAT_FINISHED is handled; its lParam is the format's outcome, nonzero for success, and
// goes on unchanged as the stage result.
LRESULT CConfigDisk5::OnFormatNotify(WPARAM wParam, LPARAM lParam) {
    if (wParam != FORMAT_FINISHED)
        return 0;
    // Cleared so that FinishConfig cannot cancel a format that has ended.
    m_pContext->pRunningFormat = nullptr;
    // The volume was let go with its new file system, and nothing else tells the drive lists of its new label.
    const WCHAR cRoot = m_pContext->pFormatInfo ? m_pContext->pFormatInfo->szRoot[0] : 0;
    // The volume is announced only after a successful format with a letter root.
    if (CZentraManager* pManager = AppZentraManager(); pManager && lParam && cRoot >= u'A' && cRoot <= u'Z')
        pManager->PostNotify(DRIVE_NOTIFY_VOLUME_REOPENED, cRoot - u'A');
    // Posted, so the stage logic runs after anything already queued.
    PostMessage(WM_CONFIG_NOTIFY, static_cast<WPARAM>(lParam), 0);
    return 0;
}

LRESULT CConfigDisk5::OnConfigNotify(WPARAM wParam, LPARAM) {
    // Once the run has finished, late notifications are dropped.
    if (m_bFinished)
        return 0;
    CONFIG_CONTEXT& context = *m_pContext;
    switch (context.nStage.load()) {
    case 0:
        if (wParam != 0) {
            PublicPartFailed();
            break;
        }
        if (CZentraManager* pManager = AppZentraManager())
            pManager->ClearSecureSignature(static_cast<int>(context.nDiskNumber));
        NextStage(1);
        break;
    case 1:
        if (wParam) {
            NextStage(2);
            break;
        }
        // After 7 failed formats in all, the run stops; each retry is preceded by the worker's 2 s
        // wait.
        if (++context.nFailedFormats >= kMaxFormatAttempts) {
            PublicPartFailed();
            break;
        }
        NextStage(1);
        break;
    case 2:
        SetDlgItemText(IDC_CONFIG_WORK_PUBLIC_STATUS, LoadText(IDS_CONFIG_COMPLETED));
        Log(IDS_CONFIG_PUBLIC_DONE, __LINE__, CXMLLog::typeInformation);
        // With a secure part, its label and status show and stage 3 starts; otherwise the run ends
        // here.
        if (context.ullSecureMB) {
            if (CWnd* pLabel = GetDlgItem(IDC_CONFIG_WORK_SECURE_LABEL))
                pLabel->ShowWindow(SW_SHOW);
            if (CWnd* pStatus = GetDlgItem(IDC_CONFIG_WORK_SECURE_STATUS))
                pStatus->ShowWindow(SW_SHOW);
            NextStage(3);
            break;
        }
        FinishConfig(FALSE);
        break;
    case 3:
        // A secure disk that could not be created leaves the volume that may hold its letter alone.
        if (wParam != 0) {
            SecurePartFailed();
            break;
        }
        NextStage(4);
        break;
    case 4: {
        if (!wParam) {
            SecurePartFailed();
            break;
        }
        // The shell must know the new volume before the run ends.
        CString strRoot;
        strRoot.Format(u"%c:\\", u'A' + static_cast<int>(context.nSecureIndex));
        CItemIDList idList(strRoot);
        if (!idList.IsValid()) {
            // Up to 100 re-posts, each after a 100 ms sleep on the window thread, about 10 s.
            // After that a warning is logged and the run still counts as a success.
            if (m_nShellChecks < kMaxShellChecks) {
                ::Sleep(100);
                ++m_nShellChecks;
                PostMessage(WM_CONFIG_NOTIFY, wParam, 0);
                break;
            }
            Log(IDS_CONFIG_SECURE_UNVERIFIED, __LINE__, CXMLLog::typeWarning);
        }
        SecurePartSucceeded();
        break;
    }
    default:
        break;
    }
    return 0;
}

void CConfigDisk5::PublicPartFailed() {
    SetDlgItemText(IDC_CONFIG_WORK_PUBLIC_STATUS, LoadText(IDS_CONFIG_FAILED));
    SetDlgItemText(IDC_CONFIG_WORK_HINT, LoadText(IDS_CONFIG_CLOSE_APPLICATIONS));
    Log(IDS_CONFIG_PUBLIC_FAILED, __LINE__, CXMLLog::typeError);
    FinishConfig(FALSE);
}

void CConfigDisk5::SecurePartSucceeded() {
    CONFIG_CONTEXT& context = *m_pContext;
    if (CZentraManager* pManager = AppZentraManager())
        pManager->WriteSecureSignature(static_cast<int>(context.nDiskNumber));
    // Without remembering, the password is emptied first, so only an empty one is stored.
    if (!m_bRememberPassword)
        context.strPassword.Empty();
    CSecureSetting::SetSecureSetting(m_bRememberPassword, context.strPassword);
    CSecureSetting::SetSecureQuestion(m_strQuestion);
    SetDlgItemText(IDC_CONFIG_WORK_SECURE_STATUS, LoadText(IDS_CONFIG_COMPLETED));
    Log(IDS_CONFIG_SECURE_DONE, __LINE__, CXMLLog::typeInformation);
    FinishConfig(FALSE);
}

void CConfigDisk5::SecurePartFailed() {
    SetDlgItemText(IDC_CONFIG_WORK_SECURE_STATUS, LoadText(IDS_CONFIG_FAILED));
    Log(IDS_CONFIG_SECURE_FAILED, __LINE__, CXMLLog::typeError);
    FinishConfig(FALSE);
}

// m_bFinished makes this run once. bExit is set before the event, so the woken worker ends instead
// of running a stage. The wait of up to 5 s lets a running stage finish. A running format is
// cancelled only when asked, and the wizard is told last.
void CConfigDisk5::FinishConfig(BOOL bCancelFormat) {
    if (m_bFinished)
        return;
    m_bFinished = TRUE;
    CWnd* pWizard = GetParent();
    if (IsStartedFromExpertMode() && g_hooks.pfnInitPages)
        g_hooks.pfnInitPages();
    m_animate.Stop();
    m_animate.Seek(0);
    CONFIG_CONTEXT& context = *m_pContext;
    context.bExit = 1;
    if (context.hStageEvent)
        ::SetEvent(context.hStageEvent.get());
    if (m_hThread)
        ::WaitForSingleObject(m_hThread.get(), 5000);
    if (bCancelFormat) {
        if (FORMAT_INFO* pFormat = context.pRunningFormat.exchange(nullptr))
            CancelFormat(pFormat);
    }
    if (pWizard)
        pWizard->PostMessage(WM_CONFIG_DONE);
}

// Always allows Cancel; a run that was started is finished with its running format cancelled.
BOOL CConfigDisk5::OnQueryCancel() {
    if (m_bStarted)
        FinishConfig(TRUE);
    return TRUE;
}
