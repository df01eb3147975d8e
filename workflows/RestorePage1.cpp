/*
 * Runs the Instant Restore source page by handing its drive list, set list and tree to a
 * CRestoreSourcePanel. It keeps the wizard's Next and Finish in step with the tree's checks.
 * Setup, the user's choices and shell changes all end in a refill of the tree, followed by a
 * posted request to expand its root. Next runs the panel's checks, saves the selection, records
 * the set's root path and makes the saved file the current selection file.
 */
#include "workflows/RestorePage1.h"

#include "app/AppServices.h"
#include "app/Utility.h"
#include "app/WizardDialog.h"
#include "engine/BackAgent.h"
#include "engine/BackManager.h"
#include "engine/ItemIDList.h"
#include "engine/ShellItemData.h"
#include "workflows/RestoreSourceOps.h"

#include "resources/KovraIds.h"

#include "platform/afx/WinApp.h"
#include "platform/base/strings.h"
#include "platform/shell/changenotify.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/winuser_constants.h"

IMPLEMENT_DYNAMIC(RestorePage1, CWizardPage)

BEGIN_MESSAGE_MAP(RestorePage1, CWizardPage)
ON_CBN_SELCHANGE(IDC_RESTORE_SOURCE_DRIVES, OnDriveSelChange)
ON_CBN_SELCHANGE(IDC_RESTORE_SOURCE_SETS, OnSetSelChange)
ON_MESSAGE(WM_TREE_CHECK_CHANGED, OnCheckChanged)
ON_MESSAGE(WM_HELP, OnHelpMsg)
ON_WM_SHOWWINDOW()
END_MESSAGE_MAP()

namespace {


// A change without a first item gives an empty path, which the panel answers with Change::None.
CString PathOf(LPCITEMIDLIST pidl) {
    return pidl ? CItemIDList(pidl).GetPath() : CString();
}

} // namespace

RestorePage1::RestorePage1(CWnd* pParentWnd)
    : CWizardPage(IDD_RESTORE_SOURCE_PAGE, pParentWnd),
      m_source({IDC_RESTORE_SOURCE_DRIVE_ICON, IDC_RESTORE_SOURCE_DRIVES, IDC_RESTORE_SOURCE_SETS,
                IDC_RESTORE_SOURCE_TREE, FALSE}) {}

DWORD RestorePage1::GetBackupDrives() {
    return restoresource::GetBackupDrives();
}

CString RestorePage1::GetSelectionPath() {
    CString folder;
    if (CAppServices* pApp = AppServices())
        pApp->GetConfigPath(folder);
    // A separator is added only when it is missing, so "C:\Cfg" and "C:\Cfg\" both give
    // "C:\Cfg\ExpressRestore.rpr". Without a Config folder, the bare file name is returned.
    if (!folder.IsEmpty() && folder[folder.GetLength() - 1] != _T('\\'))
        folder += _T('\\');
    return folder + _T("ExpressRestore.rpr");
}

BOOL RestorePage1::OnInitDialog() {
    CWizardPage::OnInitDialog();
    m_source.Attach(this, IDD_RESTORE_SOURCE_PAGE);
    // No letter is asked for, so the last drive with backups is selected, and then the first of
    // its sets.
    m_source.FillDrives(0);
    m_source.FillSets();
    if (m_source.HasSelection())
        FillTree();
    else
        UpdateButtons();
    // The request is posted rather than sent, so the root opens only after the current message has
    // been handled.
    m_source.Tree().PostMessage(WM_TREE_EXPAND_ROOT);
    return TRUE;
}

void RestorePage1::FillTree() {
    if (CWizardDialog* pWizard = GetWizard()) {
        // Next and Finish stay off while the tree is refilled; UpdateButtons turns them on again
        // once something is checked.
        pWizard->EnableNext(FALSE);
        pWizard->EnableFinish(FALSE);
    }
    m_source.FillTree();
}

void RestorePage1::UpdateButtons() {
    CWizardDialog* pWizard = GetWizard();
    if (!pWizard)
        return;
    const BOOL bChecked = m_source.Tree().HasCheckedItems();
    pWizard->EnableNext(bChecked);
    pWizard->EnableFinish(bChecked);
}

void RestorePage1::OnDriveChanged() {
    m_source.ShowSelectedDrive();
    FillTree();
    m_source.Tree().PostMessage(WM_TREE_EXPAND_ROOT);
}

void RestorePage1::OnDriveSelChange() {
    OnDriveChanged();
}

void RestorePage1::OnSetSelChange() {
    FillTree();
    m_source.Tree().PostMessage(WM_TREE_EXPAND_ROOT);
}

LRESULT RestorePage1::OnCheckChanged(WPARAM, LPARAM) {
    UpdateButtons();
    return 0;
}

LRESULT RestorePage1::OnHelpMsg(WPARAM, LPARAM) {
    ShowHelpTopic(IDD_RESTORE_SOURCE_PAGE);
    return TRUE;
}

void RestorePage1::OnShowWindow(BOOL bShow, UINT) {
    Default();
    if (bShow) {
        UpdateButtons();
        SetFocus();
    }
}

LRESULT RestorePage1::OnWizardNext() {
    // Returning -1 keeps the wizard on this page. The selection is saved only after a set is
    // chosen, items are checked and Outlook agrees.
    if (!m_source.CheckChosen(m_hWnd, IDS_MAIN_INSTANT_RESTORE, MB_ICONEXCLAMATION) || !m_source.OutlookAgrees(m_hWnd))
        return -1;
    UpdateData(TRUE);
    const CString path = GetSelectionPath();
    if (!m_source.SaveSelection(m_hWnd, path, IDS_MAIN_INSTANT_RESTORE))
        return -1;
    // The path is cleared first, so a tree without a root, or a root without item data, leaves it
    // empty rather than holding an earlier set's path.
    m_strSetRootPath.Empty();
    CShellTreeCtrl& tree = m_source.Tree();
    if (HTREEITEM hRoot = tree.GetRootItem())
        if (auto* pData = reinterpret_cast<CShellItemData*>(tree.GetItemData(hRoot)))
            m_strSetRootPath = pData->m_list.GetPath();
    // The current selection file is set only after the file was written.
    if (CAppServices* pApp = AppServices())
        pApp->SetCurrentSelectionFile(path);
    return 0;
}

int RestorePage1::OnShellNotify(LONG lEvent, LPCITEMIDLIST pidl1, LPCITEMIDLIST) {
    // Changes inside the set have reached the tree through the wizard already.
    switch (m_source.OnShellNotify(lEvent, PathOf(pidl1))) {
    case CRestoreSourcePanel::Change::Drive:
        OnDriveChanged();
        break;
    case CRestoreSourcePanel::Change::Set:
        OnSetSelChange();
        break;
    default:
        break;
    }
    return 0;
}
