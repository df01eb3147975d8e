/*
 * Runs the destination page: it fills the drive combo with the logical drives that the application
 * object accepts, preselects the drive saved under Express\Backup, and shows the chosen drive's
 * figures, chart and shell icon. UpdateDestination is the one refresh path, called on init, on
 * selection change, on show and on drive notifications, and it also enables or disables Finish.
 * OnWizardFinish writes the chosen letter and volume serial back to the registry and sets
 * m_strDestPath, which the wizard reads after the dialog has closed.
 */
#include "workflows/BackupPage2.h"
#include "workflows/DestinationBox.h"

#include "app/AppServices.h"
#include "app/Utility.h"
#include "app/WizardDialog.h"
#include "engine/ItemIDList.h"

#include "resources/KovraIds.h"

#include "platform/afx/ModuleState.h"
#include "platform/base/handle.h"
#include "platform/fs/volumes.h"
#include "platform/registry/registry.h"
#include "platform/shell/changenotify.h"
#include "platform/shell/fileinfo.h"
#include "platform/ui/winuser_constants.h"

IMPLEMENT_DYNAMIC(CBackupPage2, CWizardPage)

BEGIN_MESSAGE_MAP(CBackupPage2, CWizardPage)
ON_CBN_SELCHANGE(IDC_BACKUP_DEST_DRIVES, OnSelChange)
ON_WM_SHOWWINDOW()
ON_MESSAGE(WM_HELP, OnHelpMsg)
END_MESSAGE_MAP()

namespace {

// Resource ID of the icon loaded in UpdateDestination when no drive is selected.
constexpr UINT IDI_NO_DRIVE = 553;
// The page's settings under the settings root.
constexpr LPCTSTR kSettingsSubKey = _T("Express\\Backup");
// The value texts, emptied together when no drive is shown.
constexpr int kValueIds[] = {IDC_BACKUP_DEST_TOTAL_BYTES, IDC_BACKUP_DEST_USED_BYTES, IDC_BACKUP_DEST_FREE_BYTES,
                             IDC_BACKUP_DEST_TOTAL_SIZE,  IDC_BACKUP_DEST_USED_SIZE,  IDC_BACKUP_DEST_FREE_SIZE,
                             IDC_BACKUP_DEST_TOTAL_UNIT,  IDC_BACKUP_DEST_USED_UNIT,  IDC_BACKUP_DEST_FREE_UNIT};

} // namespace

CBackupPage2::CBackupPage2(CWnd* pParentWnd) : CWizardPage(IDD_BACKUP_DEST_PAGE, pParentWnd) {}

// Only the owned shell icon is destroyed; the no-drive icon comes from LoadIconW and is not owned.
CBackupPage2::~CBackupPage2() {
    if (m_hDriveIcon)
        ::DestroyIcon(m_hDriveIcon);
}

BOOL CBackupPage2::OnInitDialog() {
    CWizardPage::OnInitDialog();
    m_chart.SubclassDlgItem(IDC_BACKUP_DEST_CHART, this);
    m_combo.SubclassDlgItem(IDC_BACKUP_DEST_DRIVES, this);

    WCHAR destDrive[1024] = {};
    DWORD dwSerial = 0;
    platform::OwnedKey key;
    if (OpenAppSettingsKey(kSettingsSubKey, KEY_READ, TRUE, key.put())) {
        // One WCHAR is held back, so the zero-filled last element still ends the string even if
        // the stored value has no terminator.
        DWORD size = sizeof(destDrive) - sizeof(WCHAR);
        DWORD type = 0;
        if (RegQueryValueExW(key.get(), _T("DestDrive"), nullptr, &type, reinterpret_cast<BYTE*>(destDrive), &size) !=
                ERROR_SUCCESS ||
            type != REG_SZ)
            destDrive[0] = 0;
        // size has to be reset, because the first query overwrote it with the length of the
        // string.
        size = sizeof(dwSerial);
        if (RegQueryValueExW(key.get(), _T("DestSerialNo"), nullptr, &type, reinterpret_cast<BYTE*>(&dwSerial),
                             &size) != ERROR_SUCCESS ||
            type != REG_DWORD)
            dwSerial = 0;
    }

    CAppServices* pApp = AppServices();
    const DWORD dwDrives = ::GetLogicalDrives();
    // Bits 0 to 25 of GetLogicalDrives stand for A: to Z:, so bit 2 set gives "C:". Without app
    // services no drive is added.
    for (int i = 0; i < 26 && pApp; ++i) {
        if (!(dwDrives & (1u << i)))
            continue;
        CString drive;
        drive.Format(_T("%c:"), static_cast<TCHAR>(_T('A') + i));
        const DWORD dwDriveSerial = CAppServices::GetVolumeSerialNo(drive);
        // The serial wins when both the saved serial and the drive's serial are nonzero, so a
        // removable drive that now has another letter is still found. For example, with "E:" and
        // serial 0x1234 saved, a drive F: reporting 0x1234 is selected.
        const BOOL bSelect = dwSerial != 0 && dwDriveSerial != 0 ? dwDriveSerial == dwSerial : drive == destDrive;
        pApp->AddDriveToCombo(&m_combo, drive, bSelect);
    }
    // If no drive matched, the last entry in the list is selected.
    if (m_combo.GetCurSel() == CB_ERR && m_combo.GetCount() > 0)
        m_combo.SetCurSel(m_combo.GetCount() - 1);

    UpdateData(FALSE);
    m_chart.SetBkColor(0xFFFFFF);
    m_chart.SetChartType(CChartCtrl::kDiskUsage);
    m_chart.SetPalette(3);
    UpdateDestination();
    return TRUE;
}

// The new icon is set on the control before the previous owned icon is destroyed, and the same
// handle is never destroyed. With bOwned FALSE the page never destroys the icon.
void CBackupPage2::SetDriveIcon(HICON hIcon, BOOL bOwned) {
    SendDlgItemMessage(IDC_BACKUP_DEST_DRIVE_ICON, STM_SETICON, reinterpret_cast<WPARAM>(hIcon), 0);
    if (m_hDriveIcon && m_hDriveIcon != hIcon)
        ::DestroyIcon(m_hDriveIcon);
    m_hDriveIcon = bOwned ? hIcon : nullptr;
}

void CBackupPage2::UpdateDestination() {
    m_chart.RemoveAll();
    CString root;
    CAppServices* pApp = AppServices();
    CWizardDialog* pWizard = GetWizard();
    if (pApp && pApp->GetSelectedDrive(&m_combo, root, nullptr, TRUE)) {
        ShowDriveInfo(root, TRUE);
        CItemIDList item(root);
        SHFILEINFOW info{};
        HICON hIcon = nullptr;
        if (item.IsValid() &&
            SHGetFileInfoW(reinterpret_cast<LPCWSTR>(item.Get()), 0, &info, sizeof(info), SHGFI_ICON | SHGFI_PIDL))
            hIcon = info.hIcon;
        SetDriveIcon(hIcon, TRUE);
        if (pWizard)
            pWizard->EnableFinish(TRUE);
        return;
    }
    // With no drive, every value text and the file-system text are blanked.
    for (int nId : kValueIds)
        SetDlgItemText(nId, _T(""));
    SetDlgItemText(IDC_BACKUP_DEST_FILE_SYSTEM, _T(""));
    if (!m_hNoDriveIcon)
        m_hNoDriveIcon = ::LoadIconW(AfxGetResourceHandle(), MAKEINTRESOURCEW(IDI_NO_DRIVE));
    SetDriveIcon(m_hNoDriveIcon, FALSE);
    // ~0 marks the free space as unknown while no drive is shown.
    m_ullFreeBytes = ~0ull;
    if (pWizard)
        pWizard->EnableFinish(FALSE);
}

void CBackupPage2::ShowDriveInfo(LPCTSTR lpszRoot, BOOL bRedraw) {
    static constexpr int kRows[3][3] = {
        {IDC_BACKUP_DEST_TOTAL_BYTES, IDC_BACKUP_DEST_TOTAL_SIZE, IDC_BACKUP_DEST_TOTAL_UNIT},
        {IDC_BACKUP_DEST_USED_BYTES, IDC_BACKUP_DEST_USED_SIZE, IDC_BACKUP_DEST_USED_UNIT},
        {IDC_BACKUP_DEST_FREE_BYTES, IDC_BACKUP_DEST_FREE_SIZE, IDC_BACKUP_DEST_FREE_UNIT}};
    // The three rows are total, used and free, each with a bytes, size and unit control. The call
    // returns the free bytes.
    m_ullFreeBytes = CDestinationBox::ShowDriveFigures(this, m_chart, lpszRoot, IDC_BACKUP_DEST_FILE_SYSTEM, kRows);
    if (bRedraw) {
        Invalidate();
        UpdateWindow();
    }
}

void CBackupPage2::OnSelChange() {
    UpdateDestination();
}

void CBackupPage2::OnShowWindow(BOOL bShow, UINT) {
    Default();
    if (!bShow)
        return;
    UpdateDestination();
    SetFocus();
}

LRESULT CBackupPage2::OnHelpMsg(WPARAM, LPARAM) {
    ShowHelpTopic(IDD_BACKUP_DEST_PAGE);
    return TRUE;
}

// Only paths that begin with a drive letter and a colon are handled, reduced to "X:". The page is
// refreshed only when the add or remove call reports a change to the combo.
LRESULT CBackupPage2::OnDriveNotify(LONG lEvent, LPCITEMIDLIST pidl1) {
    const CString path = CItemIDList(pidl1).GetPath();
    if (path.GetLength() < 2 || path[1] != _T(':'))
        return 0;
    CString drive;
    drive.Format(_T("%c:"), path[0]);
    CAppServices* pApp = AppServices();
    if (!pApp)
        return 0;
    switch (lEvent) {
    case SHCNE_MEDIAINSERTED:
    case SHCNE_DRIVEADD:
    case SHCNE_NETSHARE:
        if (pApp->AddDriveToCombo(&m_combo, drive, FALSE))
            UpdateDestination();
        break;
    case SHCNE_MEDIAREMOVED:
    case SHCNE_DRIVEREMOVED:
    case SHCNE_NETUNSHARE:
        if (pApp->RemoveDriveFromCombo(&m_combo, drive))
            UpdateDestination();
        break;
    default:
        break;
    }
    return 0;
}

BOOL CBackupPage2::OnWizardFinish() {
    CString drive;
    CAppServices* pApp = AppServices();
    if (!pApp || !pApp->GetSelectedDrive(&m_combo, drive, nullptr, FALSE)) {
        // No drive to back up to: the wizard stays open rather than sending the backup to the current drive.
        m_strDestPath.Empty();
        return FALSE;
    }
    // The letter is upper-cased so that it matches the "%c:" names built from 'A' + i in
    // OnInitDialog, where a stored letter is compared as a string.
    drive.MakeUpper();
    const DWORD dwSerial = CAppServices::GetVolumeSerialNo(drive);
    platform::OwnedKey key;
    if (OpenAppSettingsKey(kSettingsSubKey, KEY_WRITE, TRUE, key.put())) {
        // The byte count includes the terminating null.
        RegSetValueExW(key.get(), _T("DestDrive"), 0, REG_SZ, reinterpret_cast<const BYTE*>(drive.GetString()),
                       static_cast<DWORD>((drive.GetLength() + 1) * sizeof(WCHAR)));
        RegSetValueExW(key.get(), _T("DestSerialNo"), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dwSerial),
                       sizeof(dwSerial));
    }
    m_strDestPath = drive;
    // "E:" becomes "E:\".
    if (m_strDestPath.IsEmpty() || m_strDestPath[m_strDestPath.GetLength() - 1] != _T('\\'))
        m_strDestPath += _T('\\');
    return TRUE;
}
