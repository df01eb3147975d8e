/*
 * Provides the steps of choosing a restore source that need no panel state. These are: which drive
 * letters hold backups, filling the drive and set lists, and showing a drive's icon. They also
 * build a set's folder path and find the absent original drives of checked items. Sets are
 * subfolders of "KovraData" at a drive's root; a drive is passed by its root ("E:\") or by a bit
 * or index counted from 'A'.
 */
#include "workflows/RestoreSourceOps.h"

#include "app/AppServices.h"
#include "engine/BackAgent.h"
#include "engine/DesktopFolder.h"
#include "engine/EnumIDListPtr.h"
#include "engine/ItemIDList.h"
#include "engine/ShellFolderPtr.h"
#include "engine/ShellItemData.h"

#include "resources/KovraIds.h"

#include "platform/afx/ModuleState.h"
#include "platform/afx/WinApp.h"
#include "platform/base/strings.h"
#include "platform/fs/volumes.h"
#include "platform/shell/fileinfo.h"
#include "platform/ui/winuser_constants.h"

namespace restoresource {

namespace {

constexpr UINT IDI_NO_DRIVE = 553;

} // namespace

DWORD GetBackupDrives() {
    CAppServices* pApp = AppServices();
    if (!pApp)
        return 0;
    const DWORD dwPresent = ::GetLogicalDrives();
    DWORD dwDrives = 0;
    // Bit i stands for letter 'A' + i and is kept only when the drive is present and the
    // application reports backup data for it. With C and E present (0x14) and only E holding
    // backups, the result is 0x10.
    for (int i = 0; i < 26; ++i)
        if ((dwPresent & (1u << i)) && pApp->HasBackupData(i))
            dwDrives |= 1u << i;
    return dwDrives;
}

void FillDriveCombo(CComboBox& combo, DWORD dwDrives, TCHAR chSelect) {
    CAppServices* pApp = AppServices();
    for (int i = 0; i < 26 && pApp; ++i) {
        if (!(dwDrives & (1u << i)))
            continue;
        CString drive;
        drive.Format(_T("%c:"), static_cast<TCHAR>(_T('A') + i));
        // chSelect is compared in upper case, so 'e' selects E:, and 0 matches no letter.
        pApp->AddDriveToCombo(&combo, drive, chSelect && towupper_w(chSelect) == _T('A') + i);
    }
    // When nothing was selected, the last drive added becomes the selection.
    if (combo.GetCurSel() == CB_ERR && combo.GetCount() > 0)
        combo.SetCurSel(combo.GetCount() - 1);
}

CString GetSelectedRoot(CComboBox& combo) {
    CString root;
    CAppServices* pApp = AppServices();
    // The result is empty without application services or when the list gives no selected drive.
    if (!pApp || !pApp->GetSelectedDrive(&combo, root, nullptr, TRUE))
        return CString();
    return root;
}

HICON ShowDriveIcon(CWnd* pParent, int nStaticId, const CString& strRoot, BOOL bLarge, LPCTSTR lpszSource, int nLine) {
    HICON hIcon = nullptr;
    if (!strRoot.IsEmpty()) {
        CItemIDList item(strRoot.GetString());
        SHFILEINFOW info{};
        if (item.IsValid()) {
            if (SHGetFileInfoW(reinterpret_cast<LPCWSTR>(item.Get()), 0, &info, sizeof(info),
                               SHGFI_ICON | SHGFI_PIDL | (bLarge ? 0 : SHGFI_SMALLICON)))
                hIcon = info.hIcon;
        } else if (CAppServices* pApp = AppServices()) {
            CString text;
            text.Format(_T("Wrong PIDL, strDrive = %s\n"), strRoot.GetString());
            pApp->Log(text, lpszSource, nLine, 8);
        }
    }
    // The fallback resource icon is shown but not returned, so callers only ever hold icons
    // obtained from the shell. A nullptr result means the fallback is on screen.
    HICON hShown = hIcon ? hIcon : ::LoadIconW(AfxGetResourceHandle(), MAKEINTRESOURCEW(IDI_NO_DRIVE));
    pParent->SendDlgItemMessage(nStaticId, STM_SETICON, reinterpret_cast<WPARAM>(hShown), 0);
    return hIcon;
}

void FillSetCombo(CComboBox& combo, const CString& strRoot) {
    combo.ResetContent();
    if (strRoot.IsEmpty())
        return;
    CString folderPath;
    // A root of "E:\" gives "E:\KovraData\".
    folderPath.Format(_T("%s%s\\"), strRoot.GetString(), _T("KovraData"));
    CItemIDList folderList(folderPath.GetString());
    if (!folderList.IsValid())
        return;
    CDesktopFolder desktop;
    CShellFolderPtr folder(desktop.Get(), folderList.Get());
    if (!folder.IsValid())
        return;
    CEnumIDListPtr list(folder.Get(), nullptr, SHCONTF_FOLDERS | SHCONTF_INCLUDEHIDDEN);
    if (!list.IsValid())
        return;
    CItemIDList child;
    while (list->Next(1, child.GetAddressForOutput(), nullptr) == S_OK) {
        CItemIDList full;
        full.Combine(folderList, child);
        CString path = full.GetPath();
        // Trailing separators are dropped so that the last path element is the folder's name.
        while (path.Right(1) == _T("\\"))
            path = path.Left(path.GetLength() - 1);
        const CString name = path.Mid(path.ReverseFind(_T('\\')) + 1);
        // Only folder names containing '@' are offered as sets.
        if (name.Find(_T('@')) >= 0)
            combo.AddString(name);
    }
}

CString GetSetPath(const CString& strRoot, const CString& strName) {
    CString path;
    path.Format(_T("%s%s\\%s"), strRoot.GetString(), _T("KovraData"), strName.GetString());
    return path;
}

CString GetMissingOriginalDrives(CShellTreeCtrl& tree) {
    const DWORD dwPresent = ::GetLogicalDrives();
    CString missing;
    HTREEITEM hRoot = tree.GetRootItem();
    // Only the root's direct children are examined. Each must be of the item type "RegularFile"
    // and have any check state but unchecked.
    for (HTREEITEM h = hRoot ? tree.GetChildItem(hRoot) : nullptr; h; h = tree.GetNextSiblingItem(h)) {
        auto* pData = reinterpret_cast<CShellItemData*>(tree.GetItemData(h));
        if (!pData || !pData->m_pAgent || tree.GetCheckState(h) == kStateUnchecked ||
            pData->m_pAgent->GetDataFolderName() != _T("RegularFile"))
            continue;
        CString path = pData->m_list.GetPath();
        while (path.Right(1) == _T("\\"))
            path = path.Left(path.GetLength() - 1);
        const CString name = path.Mid(path.ReverseFind(_T('\\')) + 1);
        const int nDisk = name.Find(_T("Disk "));
        // The letter follows "Disk "; a name that ends right after it has no letter and is
        // skipped.
        if (nDisk < 0 || nDisk + 5 >= name.GetLength())
            continue;
        const TCHAR chLetter = towupper_w(name[nDisk + 5]);
        // A folder named "Disk d" gives 'D', which counts only when D is not among the drives
        // present.
        if (chLetter < _T('A') || chLetter > _T('Z') || (dwPresent & (1u << (chLetter - _T('A')))))
            continue;
        CString drive;
        drive.Format(_T("%c:"), chLetter);
        // Each absent drive is listed once, joined by ", " as in "D:, F:".
        if (missing.Find(drive) >= 0)
            continue;
        if (!missing.IsEmpty())
            missing += _T(", ");
        missing += drive;
    }
    return missing;
}

CString GetMissingDrivesText(const CString& strDrives) {
    CString format, text;
    format.LoadString(IDS_ORIGINAL_DRIVE_MISSING);
    text.Format(format, strDrives.GetString());
    return text;
}

} // namespace restoresource
