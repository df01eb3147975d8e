/*
 * Lists each opened secure disk by drive name and, on OK, asks the manager to close the chosen
 * one. The result is shown and logged under kSource, and the dialog ends.
 */
#include "storage/SysManDismountDlg.h"

#include "shared/LogicalDrive.h"
#include "storage/SecureDiskUi.h"
#include "storage/ZentraManager.h"
#include "storage/ZentraObj.h"

#include "app/AppServices.h"
#include "app/Utility.h"

#include "resources/KovraIds.h"

#include "platform/afx/DataExchange.h"

IMPLEMENT_DYNAMIC(CSysManDismountDlg, CDialog)

namespace {
constexpr const char16_t* kSource = u"SysManDismountDlg";
} // namespace

BEGIN_MESSAGE_MAP(CSysManDismountDlg, CDialog)
ON_WM_HELPINFO()
END_MESSAGE_MAP()

CSysManDismountDlg::CSysManDismountDlg(CWnd* pParent) : CDialog(IDD, pParent) {}

void CSysManDismountDlg::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_SECURE_DISK_DRIVES, m_disks);
}

BOOL CSysManDismountDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    if (CZentraManager* pManager = AppZentraManager()) {
        const DWORD dwOpened = pManager->GetOpenedSecureDisks();
        // Bit i of the mask is letter index i, from 0 to 25. A letter that neither source can name
        // is skipped. The item data is null when only the disk object supplied the name.
        for (int i = 0; i < 26; ++i) {
            if (!(dwOpened & (1u << i)))
                continue;
            // The drive monitor's volume names the letter; a letter it does not track yet goes by the disk's name.
            CLogicalDrive* pVolume = pManager->GetLogicalDrive(i);
            CZentraObj* pObject = pManager->GetZentraObj(i);
            const CString strName = pVolume ? pVolume->GetDriveName() : pObject ? pObject->GetDriveName() : CString();
            if (strName.IsEmpty())
                continue;
            const int nItem = m_disks.AddString(strName);
            if (nItem >= 0)
                m_disks.SetItemDataPtr(nItem, pVolume);
        }
    }
    if (m_disks.GetCount() > 0)
        m_disks.SetCurSel(0);
    return TRUE;
}

// No selection ends with IDCANCEL and closes nothing. A missing manager counts as
// ERROR_INVALID_HANDLE, so it takes the same path as a driver error: the system text for the code
// is shown and the failure is logged at level 4.
void CSysManDismountDlg::OnOK() {
    const int nSelected = m_disks.GetCurSel();
    if (nSelected < 0) {
        EndDialog(IDCANCEL);
        return;
    }
    m_disks.GetLBText(nSelected, m_strDrive);
    CZentraManager* pManager = AppZentraManager();
    const DWORD dwResult = pManager ? pManager->CloseSecureDisk(m_strDrive) : ERROR_INVALID_HANDLE;
    if (dwResult != ERROR_SUCCESS) {
        securedisk::Message(m_hWnd, securedisk::SystemErrorText(dwResult), MB_OK | MB_ICONEXCLAMATION);
        securedisk::Log(securedisk::FormatText(IDS_SECURE_DISK_CLOSE_FAILED, m_strDrive), kSource, __LINE__, 4);
        EndDialog(IDCANCEL);
        return;
    }
    const CString strText = securedisk::FormatText(IDS_SECURE_DISK_CLOSED, m_strDrive);
    securedisk::Message(m_hWnd, strText, MB_OK | MB_ICONINFORMATION);
    securedisk::Log(strText, kSource, __LINE__, 1);
    EndDialog(IDOK);
}

BOOL CSysManDismountDlg::OnHelpInfo(HELPINFO*) {
    ShowHelpTopic(IDD);
    return TRUE;
}
