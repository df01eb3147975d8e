// KovraPrepareDisk: prepares a disk of the enclosure as the Quick Configure Wizard does, without asking: its last
// page does the work (the disk partitioned, the public partition formatted NTFS as "Kovra Public Disk" with the setup
// program copied onto it, and, with a password, the secure partition made an encrypted secure disk, formatted and
// stamped). The run script uses it to give a first run a ready destination.
//
//   KovraPrepareDisk DISK_NUMBER
//
// The secure disk's password comes on standard input, one line (at least eight characters; an empty line makes a
// disk without a secure disk). The letters and the split are the wizard's first choices: the first two free letters,
// and half of the disk for each part. It runs beside the main program and keeps its settings and its event log.
// Exit code 0 when every part was prepared, 1 when one failed, 2 for a wrong call.
#include "kovra/BrannicApp.h"

#include "app/Utility.h"
#include "shared/PhysicalDrive.h"
#include "storage/ConfigWizardDlg.h"
#include "storage/ZentraManager.h"

#include "resources/KovraIds.h"

#include "platform/afx/OleInit.h"
#include "platform/base/strings.h"
#include "platform/ui/message.h"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

namespace {

constexpr DWORD kDriveMonitorFlags = 0x1A;

// The wizard holding its last page only, ended as soon as the page has done its work.
class CPrepareWizard : public CConfigWizardDlg {
public:
    CPrepareWizard() : CConfigWizardDlg(nullptr, FALSE, Pages::workOnly) {}
    BOOL m_bPublicDone = FALSE;
    BOOL m_bSecureDone = FALSE;

protected:
    LRESULT OnDone(WPARAM, LPARAM) {
        CString strCompleted, strStatus;
        strCompleted.LoadString(IDS_CONFIG_COMPLETED);
        WorkPage().GetDlgItemText(IDC_CONFIG_WORK_PUBLIC_STATUS, strStatus);
        m_bPublicDone = strStatus == strCompleted;
        WorkPage().GetDlgItemText(IDC_CONFIG_WORK_SECURE_STATUS, strStatus);
        m_bSecureDone = strStatus == strCompleted;
        EndDialog(IDOK);
        return 0;
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CPrepareWizard, CConfigWizardDlg)
ON_MESSAGE(WM_CONFIG_DONE, OnDone)
END_MESSAGE_MAP()

class CPrepareDiskApp : public CBrannicApp {
public:
    BOOL InitInstance() override;
    int ExitInstance() override {
        CBrannicApp::ExitInstance();
        return m_nExitCode;
    }

private:
    int Prepare(int nDisk, const CString& strPassword);
    int m_nExitCode = 2;
};

int CPrepareDiskApp::Prepare(int nDisk, const CString& strPassword) {
    // The drive monitor hears of the disk through the system's arrival notices.
    CPhysicalDrive* pDisk = nullptr;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!(pDisk = m_pZentraManager->GetPhysicalDrive(nDisk)) && std::chrono::steady_clock::now() < deadline) {
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            ::DispatchMessageW(&msg);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!pDisk) {
        std::fprintf(stderr, "KovraPrepareDisk: there is no disk %d\n", nDisk);
        return 1;
    }
    UINT nPublic = 0, nSecure = 0;
    if (!CConfigDisk1::FindDriveLetters(pDisk, nPublic, nSecure)) {
        std::fprintf(stderr, "KovraPrepareDisk: no two free drive letters for the disk\n");
        return 1;
    }
    const ULONGLONG ullTotalMB = pDisk->GetCapacity() / 1048576ull;
    const ULONGLONG ullSecureMB = strPassword.IsEmpty() ? 0 : ullTotalMB / 2;
    const ULONGLONG ullPublicMB = ullTotalMB - ullSecureMB;

    CPrepareWizard wizard;
    wizard.WorkPage().SetConfig(static_cast<UINT>(nDisk), strPassword, nPublic, nSecure, ullPublicMB, ullSecureMB, u"");
    wizard.WorkPage().SetRememberPassword(FALSE);
    wizard.DoModal();

    const int nPublicLetter = CZentraManager::FindPublicLetter(static_cast<DWORD>(nDisk));
    if (!wizard.m_bPublicDone || nPublicLetter < 0) {
        std::fprintf(stderr, "KovraPrepareDisk: the public disk could not be prepared (see Config/KovraSystem.log)\n");
        return 1;
    }
    std::printf("Disk %d: public disk %c: (NTFS, \"Kovra Public Disk\", %llu MB)\n", nDisk, 'A' + nPublicLetter,
                static_cast<unsigned long long>(ullPublicMB));
    if (!ullSecureMB)
        return 0;
    if (!wizard.m_bSecureDone) {
        std::fprintf(stderr, "KovraPrepareDisk: the secure disk could not be prepared (see Config/KovraSystem.log)\n");
        return 1;
    }
    std::printf("Disk %d: secure disk (%llu MB, opened in Kovra with its password: Manage Secure Disk, Open)\n", nDisk,
                static_cast<unsigned long long>(ullSecureMB));
    return 0;
}

BOOL CPrepareDiskApp::InitInstance() {
    const std::string arguments = platform::Utf16ToUtf8(m_lpCmdLine ? m_lpCmdLine : u"");
    char* end = nullptr;
    const long nDisk = std::strtol(arguments.c_str(), &end, 10);
    if (arguments.empty() || !end || *end || nDisk <= 0) {
        std::fprintf(stderr, "usage: KovraPrepareDisk DISK_NUMBER (the secure disk's password on standard input)\n");
        return FALSE;
    }
    std::string password;
    std::getline(std::cin, password);
    const CString strPassword(platform::Utf8ToUtf16(password).c_str());
    if (!strPassword.IsEmpty() && strPassword.GetLength() < 8) {
        std::fprintf(stderr, "KovraPrepareDisk: the password should contain at least 8 characters\n");
        return FALSE;
    }
    if (!AfxOleInit())
        return FALSE;
    CString strProgramFolder;
    if (GetExeFolder(strProgramFolder))
        strProgramFolder = strProgramFolder.Left(strProgramFolder.GetLength() - 1);
    if (!InitConfigFolder(strProgramFolder))
        return FALSE;
    ReadMainIni();
    m_pZentraManager->Init(kDriveMonitorFlags);
    OpenSystemLog();
    InstallConfigDiskHooks();
    m_nExitCode = Prepare(static_cast<int>(nDisk), strPassword);
    // The secure disk made is closed, and the log written, while the program is whole.
    m_systemLog.Save(FALSE);
    m_pZentraManager->DestroyWindow();
    return FALSE;
}

} // namespace

CPrepareDiskApp theApp;
