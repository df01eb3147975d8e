/*
 * Runs the source page of the backup wizard. The back manager fills a checkable tree of backup
 * sources, and the application's filter is applied to it. The tree can also be preloaded from the
 * selection file that this page itself writes. Each check change sets Next, and Finish when this
 * page is last, to whether anything is checked. Next asks an Outlook agent found in the tree
 * whether a job may start. Finish saves the selection to ManualBackup.rpr in the config folder and
 * makes that file the application's current selection file.
 */
#include "workflows/BackupPage1.h"

#include "app/AppServices.h"
#include "app/Utility.h"
#include "app/WizardDialog.h"
#include "engine/BackAgent.h"
#include "engine/BackManager.h"

#include "resources/KovraIds.h"

#include "platform/ui/msgbox.h"
#include "platform/ui/winuser_constants.h"

IMPLEMENT_DYNAMIC(CBackupPage1, CWizardPage)

BEGIN_MESSAGE_MAP(CBackupPage1, CWizardPage)
ON_MESSAGE(WM_TREE_CHECK_CHANGED, OnCheckChanged)
ON_MESSAGE(WM_HELP, OnHelpMsg)
ON_WM_SHOWWINDOW()
END_MESSAGE_MAP()

namespace {

} // namespace

CBackupPage1::CBackupPage1(CWnd* pParentWnd, int nLoadSelection)
    : CWizardPage(IDD_BACKUP_SOURCE_PAGE, pParentWnd), m_nLoadSelection(nLoadSelection) {}

CBackupPage1::~CBackupPage1() = default;

// A backslash is added only when missing, e.g. "C:\Cfg" gives "C:\Cfg\ManualBackup.rpr". Without
// app services, or with an empty config folder, only the bare file name is returned.
CString CBackupPage1::GetSelectionPath() {
    CString folder;
    if (CAppServices* pApp = AppServices())
        pApp->GetConfigPath(folder);
    if (!folder.IsEmpty() && folder[folder.GetLength() - 1] != _T('\\'))
        folder += _T('\\');
    return folder + _T("ManualBackup.rpr");
}

BOOL CBackupPage1::OnInitDialog() {
    CWizardPage::OnInitDialog();
    m_tree.SubclassDlgItem(IDC_BACKUP_SOURCE_TREE, this);
    m_tree.InitTree(603, 130, 700, IDD_BACKUP_SOURCE_PAGE, kTreeBackup, TRUE);
    if (CBackManager* pManager = CBackManager::Get())
        pManager->FillSourceTree(&m_tree);
    // The tree is filled, then filtered, and only then is the saved selection loaded and the root
    // expanded.
    ApplyFilter();
    // A nonzero m_nLoadSelection restores the checks from the same file that OnWizardFinish
    // writes.
    if (m_nLoadSelection)
        m_tree.LoadSelection(GetSelectionPath());
    m_tree.SendMessage(WM_TREE_EXPAND_ROOT);
    UpdateButtons();
    return TRUE;
}

void CBackupPage1::ApplyFilter() {
    CString filter;
    if (CAppServices* pApp = AppServices())
        pApp->GetFilter(filter);
    m_tree.SetFilter(filter);
}

void CBackupPage1::UpdateButtons() {
    CWizardDialog* pWizard = GetWizard();
    if (!pWizard)
        return;
    // Next follows whether any item is checked, so an empty selection cannot move on.
    const BOOL checked = m_tree.HasCheckedItems();
    pWizard->EnableNext(checked);
    // In a frame without the destination page this page is the last one, and Start is what moves on.
    if (pWizard->GetLastPage() == this)
        pWizard->EnableFinish(checked);
}

LRESULT CBackupPage1::OnCheckChanged(WPARAM, LPARAM) {
    UpdateButtons();
    return 0;
}

LRESULT CBackupPage1::OnHelpMsg(WPARAM, LPARAM) {
    ShowHelpTopic(IDD_BACKUP_SOURCE_PAGE);
    return TRUE;
}

// Default runs the normal show handling before focus moves to the page.
void CBackupPage1::OnShowWindow(BOOL bShow, UINT) {
    Default();
    if (bShow)
        SetFocus();
}

// Returns -1 when the Outlook agent refuses, which keeps the wizard on this page. Without a
// manager or an Outlook item the result is always 0.
LRESULT CBackupPage1::OnWizardNext() {
    CBackManager* pManager = CBackManager::Get();
    CBackAgent* pOutlook = pManager ? pManager->FindAgentItem(&m_tree, _T("Outlook")) : nullptr;
    if (pOutlook && !pOutlook->CanStartJob(m_hWnd, 1))
        return -1;
    return 0;
}

BOOL CBackupPage1::OnWizardFinish() {
    UpdateData(TRUE);
    const CString path = GetSelectionPath();
    // If saving fails, an error naming the path is shown and FALSE keeps the wizard open. The
    // current selection file is not changed.
    if (!m_tree.SaveSelecton(path, nullptr)) {
        // An older selection file must never stand in for this one.
        CString format, text, caption;
        format.LoadString(IDS_SELECTION_NOT_SAVED);
        text.Format(format, path.GetString());
        caption.LoadString(IDS_BACKUP_WIZARD_TITLE);
        MessageBoxW(m_hWnd, text, caption, MB_OK | MB_ICONERROR);
        return FALSE;
    }
    if (CAppServices* pApp = AppServices())
        pApp->SetCurrentSelectionFile(path);
    return TRUE;
}
