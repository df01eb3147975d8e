/*
 * Keeps the drive list, set list and tree of a restore source consistent with each other and with
 * the shell. Choosing a drive refreshes its icon and its sets, and choosing a set refills the
 * tree. Shell changes are turned into a Change value that tells the owning page what to refresh,
 * while the panel edits only its own lists. The panel owns the shell icon of the shown drive and
 * destroys it when it is replaced or when the panel is destroyed.
 */
#include "workflows/RestoreSourcePanel.h"

#include "app/AppServices.h"
#include "engine/BackAgent.h"
#include "engine/BackManager.h"
#include "workflows/RestoreSourceOps.h"

#include "resources/KovraIds.h"

#include "platform/base/strings.h"
#include "platform/shell/changenotify.h"
#include "platform/ui/msgbox.h"

namespace {

CString WithoutTrailingBackslash(CString path) {
    // "E:\" becomes "E:"; an empty path, or one made only of separators, becomes empty.
    while (path.GetLength() > 0 && path[path.GetLength() - 1] == _T('\\'))
        path = path.Left(path.GetLength() - 1);
    return path;
}

int Message(HWND hOwner, const CString& strText, UINT nCaptionId, UINT nType) {
    CString caption;
    caption.LoadString(nCaptionId);
    return ::MessageBoxW(hOwner, strText, caption, nType);
}

} // namespace

CRestoreSourcePanel::~CRestoreSourcePanel() {
    // Only icons taken from the shell are kept here; the fallback resource icon is never stored.
    if (m_hDriveIcon)
        ::DestroyIcon(m_hDriveIcon);
}

void CRestoreSourcePanel::Attach(CWnd* pPage, UINT nDialogId) {
    m_pPage = pPage;
    m_drives.SubclassDlgItem(m_controls.nDrives, pPage);
    m_sets.SubclassDlgItem(m_controls.nSets, pPage);
    m_tree.SubclassDlgItem(m_controls.nTree, pPage);
    CString filter;
    // Without application services, the tree gets an empty filter.
    if (CAppServices* pApp = AppServices())
        pApp->GetFilter(filter);
    m_tree.SetFilter(filter);
    // A restore tree from the start: a set that shows up later fills it as one.
    m_tree.InitTree(603, 130, 700, nDialogId, kTreeRestore, FALSE);
}

void CRestoreSourcePanel::FillDrives(TCHAR chSelect) {
    m_drives.ResetContent();
    restoresource::FillDriveCombo(m_drives, restoresource::GetBackupDrives(), chSelect);
    UpdateDriveIcon();
}

void CRestoreSourcePanel::FillSets(const CString& strSelect) {
    // An empty drive list leaves no root to read sets from, so the set list is only cleared.
    if (m_drives.GetCount() == 0) {
        m_sets.ResetContent();
        return;
    }
    restoresource::FillSetCombo(m_sets, SelectedRoot());
    const int nSet = strSelect.IsEmpty() ? CB_ERR : m_sets.FindStringExact(-1, strSelect);
    // A name that is not found falls back to the first set, and an empty list stays without a
    // selection.
    if (m_sets.GetCount() > 0)
        m_sets.SetCurSel(nSet != CB_ERR ? nSet : 0);
}

void CRestoreSourcePanel::ShowSelectedDrive() {
    UpdateDriveIcon();
    FillSets();
}

void CRestoreSourcePanel::UpdateDriveIcon() {
    HICON hIcon = restoresource::ShowDriveIcon(m_pPage, m_controls.nDriveIcon, SelectedRoot(), m_controls.bLargeIcon,
                                               KOVRA_SOURCE_FILE, __LINE__);
    // The old icon is destroyed unless the shell returned the same handle. When the fallback is
    // shown, m_hDriveIcon becomes nullptr.
    if (m_hDriveIcon && m_hDriveIcon != hIcon)
        ::DestroyIcon(m_hDriveIcon);
    m_hDriveIcon = hIcon;
}

BOOL CRestoreSourcePanel::FillTree() {
    // The tree is cleared first, so without a drive and a set it is left empty and FALSE is
    // returned.
    m_tree.DeleteAllItems();
    if (!HasSelection())
        return FALSE;
    if (CBackManager* pManager = CBackManager::Get())
        pManager->FillRestoreTree(&m_tree, SelectedSetPath());
    m_tree.RegisterShellNotify(FALSE, nullptr);
    return TRUE;
}

BOOL CRestoreSourcePanel::HasSelection() const {
    return m_drives.GetCurSel() != CB_ERR && m_sets.GetCurSel() != CB_ERR;
}

CString CRestoreSourcePanel::SelectedRoot() const {
    // The const_cast is needed only because GetSelectedRoot takes a non-const combo.
    return restoresource::GetSelectedRoot(const_cast<CComboBox&>(m_drives));
}

CString CRestoreSourcePanel::SelectedDrive() const {
    return WithoutTrailingBackslash(SelectedRoot());
}

CString CRestoreSourcePanel::SelectedSetName() const {
    CString name;
    if (m_sets.GetCurSel() != CB_ERR)
        m_sets.GetLBText(m_sets.GetCurSel(), name);
    return name;
}

CString CRestoreSourcePanel::SelectedSetPath() const {
    if (!HasSelection())
        return CString();
    return restoresource::GetSetPath(SelectedRoot(), SelectedSetName());
}

BOOL CRestoreSourcePanel::IsInSelectedSet(const CString& strPath) const {
    const CString setPath = SelectedSetPath();
    return !setPath.IsEmpty() && strPath.GetLength() >= setPath.GetLength() &&
           strPath.Left(setPath.GetLength()).CompareNoCase(setPath) == 0 &&
           (strPath.GetLength() == setPath.GetLength() || strPath[setPath.GetLength()] == _T('\\'));
}

CRestoreSourcePanel::Change CRestoreSourcePanel::OnRemovedFolder(const CString& strPath) {
    CAppServices* pApp = AppServices();
    if (!HasSelection() || !pApp)
        return Change::None;
    const CString drive = SelectedDrive();
    CString storeFolder;
    storeFolder.Format(_T("%s\\%s"), drive.GetString(), _T("KovraData"));
    // The drive's whole backup folder went, so the drive leaves the list; Drive is reported only
    // if that removal succeeded.
    if (strPath.CompareNoCase(storeFolder) == 0)
        return pApp->RemoveDriveFromCombo(&m_drives, drive) ? Change::Drive : Change::None;
    if (!IsInSelectedSet(strPath))
        return Change::None;
    // Something below the set went, and only the page's tree needs to hear of it.
    if (strPath.CompareNoCase(SelectedSetPath()) != 0)
        return Change::FolderInSet;
    // The shown set was the drive's only set, so the drive itself is dropped.
    if (m_sets.GetCount() <= 1)
        return pApp->RemoveDriveFromCombo(&m_drives, drive) ? Change::Drive : Change::None;
    m_sets.DeleteString(m_sets.GetCurSel());
    m_sets.SetCurSel(0);
    return Change::Set;
}

CRestoreSourcePanel::Change CRestoreSourcePanel::OnShellNotify(LONG lEvent, const CString& strPath) {
    const CString path = WithoutTrailingBackslash(strPath);
    CAppServices* pApp = AppServices();
    if (path.IsEmpty() || !pApp)
        return Change::None;
    CString drive;
    // The drive comes from the path's first character in upper case, so "e:\x" gives "E:".
    drive.Format(_T("%c:"), towupper_w(path[0]));
    const int nBefore = m_drives.GetCurSel();
    // Item data is compared below with drive[0] - 'A', a 0-based letter index; the value with all
    // bits set marks no selection.
    const DWORD_PTR selectedLetter = nBefore == CB_ERR ? ~DWORD_PTR(0) : m_drives.GetItemData(nBefore);
    switch (lEvent) {
    case SHCNE_MEDIAINSERTED:
    case SHCNE_DRIVEADD:
    case SHCNE_NETSHARE: {
        CBackManager* pManager = CBackManager::Get();
        // A drive is offered only when CBackManager sees backup data on it and the list accepted
        // it.
        if (!pManager || !pManager->HasBackupData(drive[0]) || !pApp->AddDriveToCombo(&m_drives, drive, FALSE))
            return Change::None;
        // Only a list that showed no drive shows the new one; the user's drive and set stay as they were.
        if (nBefore != CB_ERR)
            return Change::None;
        m_drives.SetCurSel(m_drives.GetCount() - 1);
        return Change::Drive;
    }
    case SHCNE_MEDIAREMOVED:
    case SHCNE_DRIVEREMOVED:
    case SHCNE_NETUNSHARE:
        if (nBefore == CB_ERR || !pApp->RemoveDriveFromCombo(&m_drives, drive))
            return Change::None;
        // Removing an item may move the selection. So when another drive went, the shown one is
        // found again by its letter and reselected.
        if (selectedLetter != static_cast<DWORD_PTR>(drive[0] - _T('A'))) {
            // Another drive went: the one shown stays.
            for (int i = 0; i < m_drives.GetCount(); ++i)
                if (m_drives.GetItemData(i) == selectedLetter)
                    m_drives.SetCurSel(i);
            return Change::None;
        }
        return Change::Drive;
    case SHCNE_RMDIR:
    case SHCNE_RENAMEFOLDER:
        // A renamed folder is one removed and one made; a folder made is left to the tree.
        return OnRemovedFolder(path);
    default:
        return Change::None;
    }
}

BOOL CRestoreSourcePanel::CheckChosen(HWND hOwner, UINT nCaptionId, UINT nNoSetIcon) {
    if (!HasSelection()) {
        CString text;
        text.LoadString(IDS_NO_RESTORE_SOURCES);
        Message(hOwner, text, nCaptionId, MB_OK | nNoSetIcon);
        return FALSE;
    }
    if (!m_tree.HasCheckedItems()) {
        CString format, source, text;
        format.LoadString(IDS_SELECT_NAMED);
        source.LoadString(IDS_RESTORE_SOURCE);
        text.Format(format, source.GetString());
        Message(hOwner, text, nCaptionId, MB_OK | MB_ICONQUESTION);
        return FALSE;
    }
    return TRUE;
}

BOOL CRestoreSourcePanel::OutlookAgrees(HWND hOwner) {
    CBackManager* pManager = CBackManager::Get();
    // Without an Outlook item in the tree there is nothing to close, so the check passes.
    CBackAgent* pOutlook = pManager ? pManager->FindAgentItem(&m_tree, _T("Outlook")) : nullptr;
    return !pOutlook || pOutlook->CanStartJob(hOwner, 1);
}

BOOL CRestoreSourcePanel::SaveSelection(HWND hOwner, const CString& strPath, UINT nCaptionId) {
    if (m_tree.SaveSelecton(strPath, nullptr))
        return TRUE;
    CString format, text;
    format.LoadString(IDS_SELECTION_NOT_SAVED);
    // The message names the file that could not be written.
    text.Format(format, strPath.GetString());
    Message(hOwner, text, nCaptionId, MB_OK | MB_ICONERROR);
    return FALSE;
}
