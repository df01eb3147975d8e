/*
 * Fills a drive combo box with the present drives through the app services and finds the stored
 * destination among them, by volume serial number or by drive text. It also shows the selected
 * drive's icon and space figures in a page's controls. Fill and IsDestination run when a page
 * opens. Refresh, ShowSpace, ShowDriveFigures and CheckStart then work from the combo's current
 * selection, and OnSpaceChanged and Relabel answer drive-monitor notices given as a letter index.
 * The caller keeps the shell icon in hOwnedIcon across Refresh calls, so each new icon replaces
 * and frees the one before.
 */
#include "workflows/DestinationBox.h"

#include "app/AppServices.h"
#include "app/ChartCtrl.h"
#include "app/Utility.h"
#include "engine/ItemIDList.h"
#include "engine/ShellTreeCtrl.h"

#include "platform/afx/ModuleState.h"
#include "platform/fs/volumes.h"
#include "platform/shell/fileinfo.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/winuser_constants.h"

namespace {

// Resource id of the icon shown when no drive is selected. The icon is loaded from the resource
// module, so Refresh never records it as owned and never destroys it.
constexpr UINT IDI_NO_DRIVE = 553;

// Gets a drive root's icon from the shell through its item id list. It gives nullptr when the path
// yields no valid list or the query fails, and any icon returned must be destroyed by the caller.
HICON DriveIcon(LPCTSTR lpszRoot) {
    CItemIDList item(lpszRoot);
    if (!item.IsValid())
        return nullptr;
    SHFILEINFOW info{};
    if (!SHGetFileInfoW(reinterpret_cast<LPCWSTR>(item.Get()), 0, &info, sizeof(info), SHGFI_ICON | SHGFI_PIDL))
        return nullptr;
    return info.hIcon;
}

} // namespace

BOOL CDestinationBox::IsDestination(LPCTSTR lpszDrive, CString& strDestDrive, DWORD dwDestSerial) {
    // The drive's serial is only queried when one is stored. For example, with "E:" stored under
    // serial 0xF0F0, drive F: reporting 0xF0F0 matches and rewrites strDestDrive to "F:", while
    // drive E: reporting 0xE0E0 is rejected even though its text matches. When either serial is 0,
    // the case-insensitive text decides.
    const DWORD dwSerial = dwDestSerial ? CAppServices::GetVolumeSerialNo(lpszDrive) : 0;
    if (dwDestSerial != 0 && dwSerial != 0) {
        if (dwSerial != dwDestSerial)
            return FALSE;
        strDestDrive = lpszDrive;
        return TRUE;
    }
    return strDestDrive.CompareNoCase(lpszDrive) == 0;
}

BOOL CDestinationBox::Fill(CComboBox* pCombo, CString& strDestDrive, DWORD dwDestSerial) {
    CAppServices* pApp = AppServices();
    BOOL bFound = FALSE;
    const DWORD dwDrives = ::GetLogicalDrives();
    // Walks the 26 bits of the logical drive mask from A upward. AddDriveToCombo decides which
    // drives are listed and selected, so bFound is set only when the destination was actually
    // added. Without app services nothing is added.
    for (int i = 0; i < 26 && pApp; ++i) {
        if (!(dwDrives & (1u << i)))
            continue;
        CString drive;
        drive.Format(_T("%c:"), static_cast<TCHAR>(_T('A') + i));
        const BOOL bDestination = IsDestination(drive, strDestDrive, dwDestSerial);
        if (pApp->AddDriveToCombo(pCombo, drive, bDestination) && bDestination)
            bFound = TRUE;
    }
    // If nothing is selected after the walk, the last item, the highest letter listed, becomes the
    // selection, so a non-empty list always ends with one.
    if (pCombo->GetCurSel() == CB_ERR && pCombo->GetCount() > 0)
        pCombo->SetCurSel(pCombo->GetCount() - 1);
    return bFound;
}

// Item data holds the letter index stored with each drive, so a selected E: gives 4.
int CDestinationBox::SelectedIndex(CComboBox* pCombo) {
    const int nSel = pCombo->GetCurSel();
    if (nSel == CB_ERR)
        return -1;
    return static_cast<int>(pCombo->GetItemData(nSel));
}

void CDestinationBox::Refresh(CWnd* pPage, CComboBox* pCombo, int nIconId, int nFirstFigureId, HICON& hOwnedIcon) {
    CString root;
    CAppServices* pApp = AppServices();
    HICON hIcon = nullptr;
    BOOL bOwned = FALSE;
    // The C: root's icon is used when the selected drive's own icon cannot be had. Either one came
    // from the shell, so it is owned.
    if (pApp && pApp->GetSelectedDrive(pCombo, root, nullptr, TRUE)) {
        ShowSpace(pPage, root, nFirstFigureId);
        hIcon = DriveIcon(root);
        if (!hIcon)
            hIcon = DriveIcon(_T("C:\\"));
        bOwned = hIcon != nullptr;
    } else {
        // Without a selected drive, all six figure ids from nFirstFigureId are blanked.
        for (int i = 0; i < 6; ++i)
            pPage->SetDlgItemText(nFirstFigureId + i, _T(""));
        hIcon = ::LoadIconW(AfxGetResourceHandle(), MAKEINTRESOURCEW(IDI_NO_DRIVE));
    }
    // The new icon goes into the static before the old one is destroyed, so the control never
    // holds a destroyed handle. An unchanged handle is kept rather than freed.
    pPage->SendDlgItemMessage(nIconId, STM_SETICON, reinterpret_cast<WPARAM>(hIcon), 0);
    if (hOwnedIcon && hOwnedIcon != hIcon)
        ::DestroyIcon(hOwnedIcon);
    hOwnedIcon = bOwned ? hIcon : nullptr;
}

void CDestinationBox::QuerySpace(LPCTSTR lpszRoot, ULONGLONG& ullTotal, ULONGLONG& ullAvailable,
                                 ULONGLONG& ullTotalFree) {
    // Zeroed first, so a drive where both queries fail reports 0 for all three figures.
    ullTotal = ullAvailable = ullTotalFree = 0;
    ULARGE_INTEGER available{}, total{}, totalFree{};
    if (::GetDiskFreeSpaceExW(lpszRoot, &available, &total, &totalFree)) {
        ullAvailable = available.QuadPart;
        ullTotal = total.QuadPart;
        ullTotalFree = totalFree.QuadPart;
        return;
    }
    // The cluster counts, where the byte counts cannot be had.
    DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, totalClusters = 0;
    if (::GetDiskFreeSpaceW(lpszRoot, &sectorsPerCluster, &bytesPerSector, &freeClusters, &totalClusters)) {
        // For example, 8 sectors of 512 bytes give 4096-byte clusters, and 1000 free clusters then
        // give 4,096,000 bytes. The DWORD counts are multiplied in 64 bits. This path gives no
        // separate figure for the caller's available space, so available and total free get the
        // same value.
        const ULONGLONG cluster = static_cast<ULONGLONG>(sectorsPerCluster) * bytesPerSector;
        ullTotal = totalClusters * cluster;
        ullAvailable = ullTotalFree = freeClusters * cluster;
    }
}

namespace {

// Each figure fills three controls: the exact bytes with thousands separators, and the scaled
// number and its unit.
void ShowFigure(CWnd* pPage, ULONGLONG ullValue, int nBytesId, int nNumberId, int nUnitId) {
    CString bytes, number, unit;
    FormatThousands(bytes, static_cast<LONGLONG>(ullValue));
    FormatSizeText(number, unit, ullValue);
    pPage->SetDlgItemText(nBytesId, bytes);
    pPage->SetDlgItemText(nNumberId, number);
    pPage->SetDlgItemText(nUnitId, unit);
}

} // namespace

void CDestinationBox::ShowSpace(CWnd* pPage, LPCTSTR lpszRoot, int nFirstFigureId) {
    ULONGLONG ullTotal = 0, ullFree = 0, ullTotalFree = 0;
    QuerySpace(lpszRoot, ullTotal, ullFree, ullTotalFree);
    // Used bytes are total minus all free bytes, clamped at 0. The free figure shown is the
    // caller's available bytes, which can be less than the total free.
    const ULONGLONG ullUsed = ullTotal > ullTotalFree ? ullTotal - ullTotalFree : 0;
    ShowFigure(pPage, ullUsed, nFirstFigureId, nFirstFigureId + 1, nFirstFigureId + 2);
    ShowFigure(pPage, ullFree, nFirstFigureId + 3, nFirstFigureId + 4, nFirstFigureId + 5);
}

ULONGLONG CDestinationBox::ShowDriveFigures(CWnd* pPage, CChartCtrl& chart, LPCTSTR lpszRoot, int nFileSystemId,
                                            const int (&rowIds)[3][3]) {
    WCHAR fileSystem[MAX_PATH] = {};
    if (::GetVolumeInformationW(lpszRoot, nullptr, 0, nullptr, nullptr, nullptr, fileSystem, MAX_PATH))
        pPage->SetDlgItemText(nFileSystemId, fileSystem);
    else
        pPage->SetDlgItemText(nFileSystemId, _T("Unformated"));
    ULONGLONG ullTotal = 0, ullFree = 0, ullTotalFree = 0;
    QuerySpace(lpszRoot, ullTotal, ullFree, ullTotalFree);
    const ULONGLONG ullUsed = ullTotal > ullTotalFree ? ullTotal - ullTotalFree : 0;
    // Rows of rowIds are taken as total, used, free, in that order.
    const ULONGLONG values[] = {ullTotal, ullUsed, ullFree};
    for (int i = 0; i < 3; ++i)
        ShowFigure(pPage, values[i], rowIds[i][0], rowIds[i][1], rowIds[i][2]);
    // AddValue appends, so the caller clears the chart before each call, as the Expert backup page
    // does.
    chart.AddValue(static_cast<double>(ullUsed), _T("Used"), FALSE);
    chart.AddValue(static_cast<double>(ullFree), _T("Free"), FALSE);
    return ullFree;
}

void CDestinationBox::OnSpaceChanged(CWnd* pPage, CComboBox* pCombo, int nIndex, int nFirstFigureId) {
    CString root;
    CAppServices* pApp = AppServices();
    // A notice for any letter other than the selected one changes nothing on the page.
    if (pApp && nIndex == SelectedIndex(pCombo) && pApp->GetSelectedDrive(pCombo, root, nullptr, TRUE))
        ShowSpace(pPage, root, nFirstFigureId);
}

BOOL CDestinationBox::Relabel(CComboBox* pCombo, int nIndex) {
    CAppServices* pApp = AppServices();
    // Only 0 to 25 are letter indexes. The first listed item with that index is added again,
    // keeping its selected state, and the result is what AddDriveToCombo reports.
    if (!pApp || nIndex < 0 || nIndex > 25)
        return FALSE;
    for (int i = 0; i < pCombo->GetCount(); ++i) {
        if (static_cast<int>(pCombo->GetItemData(i)) != nIndex)
            continue;
        CString drive;
        drive.Format(_T("%c:"), static_cast<TCHAR>(_T('A') + nIndex));
        return pApp->AddDriveToCombo(pCombo, drive, pCombo->GetCurSel() == i);
    }
    return FALSE;
}

int CDestinationBox::MessageBoxId(CWnd* pPage, UINT nCaptionId, UINT nTextId, UINT nType, LPCTSTR lpszArg1,
                                  LPCTSTR lpszArg2) {
    CString text, caption;
    text.LoadString(nTextId);
    caption.LoadString(nCaptionId);
    // The text is treated as a format only when a first insert is given. A missing second insert
    // becomes an empty string, so a text with two %s still gets two arguments.
    if (lpszArg1) {
        CString formatted;
        formatted.Format(text, lpszArg1, lpszArg2 ? lpszArg2 : _T(""));
        text = formatted;
    }
    return ::MessageBoxW(pPage->GetSafeHwnd(), text, caption, nType);
}

BOOL CDestinationBox::CheckStart(CWnd* pPage, UINT nCaptionId, UINT nSourceTextId, CShellTreeCtrl& tree,
                                 CComboBox* pCombo, const CString& strDestDrive, int nIconId, int nFirstFigureId,
                                 HICON& hOwnedIcon, CString& strDrive) {
    // The checks run in this order and stop at the first failure, so each attempt shows at most
    // one box.
    if (!tree.HasCheckedItems()) {
        CString source;
        source.LoadString(nSourceTextId);
        MessageBoxId(pPage, nCaptionId, 5018, MB_OK | MB_ICONQUESTION, source);
        return FALSE;
    }
    if (pCombo->GetCount() == 0) {
        MessageBoxId(pPage, nCaptionId, 5027, MB_OK | MB_ICONQUESTION);
        return FALSE;
    }
    CAppServices* pApp = AppServices();
    // With no selection, or no drive text for it, the check fails without a message.
    if (!pApp || pCombo->GetCurSel() == CB_ERR || !pApp->GetSelectedDrive(pCombo, strDrive, nullptr, FALSE))
        return FALSE;
    // For example, with "E:" stored and "F:" selected, text 5058 is shown with E: and F: inserted.
    // Any answer but Yes selects E: again and refreshes its figures and icon, keeping hOwnedIcon
    // in step.
    if (!strDestDrive.IsEmpty() && strDestDrive.CompareNoCase(strDrive) != 0 &&
        MessageBoxId(pPage, nCaptionId, 5058, MB_YESNO | MB_ICONINFORMATION, strDestDrive, strDrive) != IDYES) {
        pApp->SelectDriveInCombo(pCombo, strDestDrive);
        Refresh(pPage, pCombo, nIconId, nFirstFigureId, hOwnedIcon);
        return FALSE;
    }
    if (tree.IsBackupStoreSelected(strDrive)) {
        MessageBoxId(pPage, nCaptionId, 5065, MB_OK | MB_ICONEXCLAMATION);
        return FALSE;
    }
    return TRUE;
}
