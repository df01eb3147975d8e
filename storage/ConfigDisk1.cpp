/*
 * Drives the first wizard page, which picks a disk and two drive letters for it. OnInitDialog
 * fills the combo from the manager's physical-drive bitmap, and each item keeps its device number.
 * Every selection change calls OnSelectDisk, which looks the disk up again by number, shows its
 * model and capacity, and runs FindDriveLetters. OnWizardNext reads the state OnSelectDisk left
 * behind: the chosen disk, whether letters were found, and the capacity in MB. FindDriveLetters is
 * static, so it can also choose letters without the page.
 */
#include "storage/ConfigDisk1.h"

#include "shared/PhysicalDrive.h"
#include "storage/ZentraManager.h"

#include "app/AppServices.h"
#include "app/Utility.h"

#include "resources/KovraIds.h"

#include "platform/fs/volumes.h"

#include "platform/afx/DataExchange.h"

IMPLEMENT_DYNAMIC(CConfigDisk1, CWizardPage)

BEGIN_MESSAGE_MAP(CConfigDisk1, CWizardPage)
ON_CBN_SELCHANGE(IDC_CONFIG_DISK_DISKS, OnSelectDisk)
ON_MESSAGE(WM_HELP, OnHelpMsg)
END_MESSAGE_MAP()

void CConfigDisk1::DoDataExchange(CDataExchange* pDX) {
    CWizardPage::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_CONFIG_DISK_DISKS, m_cbDisks);
}

BOOL CConfigDisk1::OnInitDialog() {
    CWizardPage::OnInitDialog();
    if (CZentraManager* pManager = AppZentraManager()) {
        const DWORD dwDisks = pManager->GetPhysicalDrivesBitmap();
        // Bit 0 is never looked at, so disk 0 is never listed; for example, bitmap 0x6 lists disks
        // 1 and 2.
        for (int nNumber = 1; nNumber < 32; ++nNumber) {
            if (!(dwDisks & (1u << nNumber)))
                continue;
            CPhysicalDrive* pDisk = pManager->GetPhysicalDrive(nNumber);
            if (!pDisk)
                continue;
            const int nItem = m_cbDisks.AddString(pDisk->GetDescription());
            // AddString returns a negative code when it fails; only added items get their device
            // number.
            if (nItem >= 0)
                m_cbDisks.SetItemData(nItem, static_cast<DWORD_PTR>(nNumber));
        }
    }
    if (m_cbDisks.GetCount() > 0)
        m_cbDisks.SetCurSel(0);
    // Runs even when the list is empty, so the fields are cleared and m_bLettersFound is FALSE.
    OnSelectDisk();
    return TRUE;
}

void CConfigDisk1::OnSetActive() {
    SetFocus();
}

int CConfigDisk1::GetSelectedDiskNumber() const {
    // Before the combo exists or after it is gone, the answer is -1, as with no selection.
    const int nItem = m_cbDisks.GetSafeHwnd() ? m_cbDisks.GetCurSel() : CB_ERR;
    return nItem == CB_ERR ? -1 : static_cast<int>(m_cbDisks.GetItemData(nItem));
}

CPhysicalDrive* CConfigDisk1::GetSelectedDisk() const {
    const int nNumber = GetSelectedDiskNumber();
    CZentraManager* pManager = AppZentraManager();
    // The test nNumber > 0 excludes both -1 and disk 0.
    return nNumber > 0 && pManager ? pManager->GetPhysicalDrive(nNumber) : nullptr;
}

void CConfigDisk1::OnSelectDisk() {
    CPhysicalDrive* pDisk = GetSelectedDisk();
    if (!pDisk) {
        m_ullCapacityMB = 0;
        SetDlgItemText(IDC_CONFIG_DISK_MODEL, u"");
        SetDlgItemText(IDC_CONFIG_DISK_CAPACITY, u"");
        SetDlgItemText(IDC_CONFIG_DISK_CAPACITY_UNIT, u"");
        m_nPublicIndex = m_nSecureIndex = 0;
        m_bLettersFound = FALSE;
        return;
    }
    SetDlgItemText(IDC_CONFIG_DISK_MODEL, pDisk->GetFriendlyName());
    // Bytes to whole MB, rounded down; for example, 500,107,862,016 bytes gives 476,940 MB.
    m_ullCapacityMB = pDisk->GetCapacity() / 1048576ull;
    CString strNumber, strUnit;
    FormatSizeText(strNumber, strUnit, pDisk->GetCapacity());
    SetDlgItemText(IDC_CONFIG_DISK_CAPACITY, strNumber);
    SetDlgItemText(IDC_CONFIG_DISK_CAPACITY_UNIT, strUnit);
    m_bLettersFound = ChooseDriveLetters(pDisk);
}

BOOL CConfigDisk1::ChooseDriveLetters(CPhysicalDrive* pDisk) {
    return FindDriveLetters(pDisk, m_nPublicIndex, m_nSecureIndex);
}

// Scans C to Z and stops at two letters. A letter is a candidate when no drive uses it, this disk
// owns it, or it is E; it is then taken when it is owned or IsDriveLetterFree agrees. For example,
// with A, C and D in use and F owned, C and D are skipped, E is taken if free, then F: public E,
// secure F.
BOOL CConfigDisk1::FindDriveLetters(CPhysicalDrive* pDisk, UINT& nPublicIndex, UINT& nSecureIndex) {
    const DWORD dwInUse = ::GetLogicalDrives();
    const DWORD dwOwn = pDisk->GetLogicalDrivesBitmap();
    constexpr int kE = 'E' - 'A';
    int aTaken[2] = {-1, -1};
    int nTaken = 0;
    for (int nIndex = 'C' - 'A'; nIndex <= 'Z' - 'A' && nTaken < 2; ++nIndex) {
        const DWORD dwBit = 1u << nIndex;
        const BOOL bCandidate = !(dwInUse & dwBit) || (dwOwn & dwBit) || nIndex == kE;
        if (!bCandidate)
            continue;
        if ((dwOwn & dwBit) || IsDriveLetterFree(nIndex))
            aTaken[nTaken++] = nIndex;
    }
    if (nTaken < 2) {
        // With fewer than two letters, both become 0, that is A.
        nPublicIndex = nSecureIndex = 0;
        return FALSE;
    }
    nPublicIndex = static_cast<UINT>(aTaken[0]);
    nSecureIndex = static_cast<UINT>(aTaken[1]);
    return TRUE;
}

LRESULT CConfigDisk1::OnWizardNext() {
    // Without a disk, or without two letters for it, there is nothing the later pages could prepare.
    if (!GetSelectedDisk()) {
        AfxMessageBox(IDS_ENCLOSURE_NOT_FOUND, MB_OK | MB_ICONINFORMATION);
        return -1;
    }
    // The capacity is 0 both with no disk and with a disk under 1 MB.
    if (!m_bLettersFound || m_ullCapacityMB == 0) {
        ::MessageBeep(MB_ICONEXCLAMATION);
        return -1;
    }
    return 0;
}

LRESULT CConfigDisk1::OnHelpMsg(WPARAM, LPARAM) {
    // F1 on the page is forwarded to the wizard, which shows the help.
    return GetParent() ? GetParent()->SendMessage(WM_HELP) : 0;
}
