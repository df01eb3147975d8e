/*
 * Hosts two wizards of two pages each: instant backup (mode 1) and instant restore (mode 2).
 * RunInstantBackup and RunInstantRestore build the wizard and its pages on the stack and run it
 * modally. They copy the page's result out before the pages are destroyed, then run a modal
 * copy-progress dialog unless the manager already has one. For its whole lifetime the wizard is
 * registered with the expert-mode dialog. Next and Back change the buttons only when the active
 * page really changed, and shell notifications go to the pages of the current mode.
 */
#include "workflows/BackupWizard.h"

#include "app/AppServices.h"
#include "app/Utility.h"
#include "app/WizardPage.h"
#include "engine/BackManager.h"
#include "engine/CopyProDlg.h"
#include "engine/ShellTreeCtrl.h"
#include "workflows/BackupPage1.h"
#include "workflows/BackupPage2.h"
#include "workflows/ExpertModeDlg.h"
#include "workflows/RestorePage1.h"
#include "workflows/RestorePage2.h"

#include "resources/KovraIds.h"

#include "platform/ui/msgbox.h"
#include "platform/ui/winuser_constants.h"

IMPLEMENT_DYNAMIC(CBackupWizard, CWizardDialog)

BEGIN_MESSAGE_MAP(CBackupWizard, CWizardDialog)
ON_BN_CLICKED(ID_WIZNEXT, OnNextButton)
ON_BN_CLICKED(ID_WIZBACK, OnBackButton)
ON_MESSAGE(WM_HELP, OnHelpMsg)
END_MESSAGE_MAP()

CBackupWizard::CBackupWizard(int nMode, CWnd* pParentWnd)
    : CWizardDialog(IDD_INSTANT_WIZARD, pParentWnd), m_nMode(nMode) {
    if (CExpertModeDlg* pExpert = AppExpertDlg())
        pExpert->SetActiveWizard(this);
}

CBackupWizard::~CBackupWizard() {
    if (CExpertModeDlg* pExpert = AppExpertDlg())
        pExpert->SetActiveWizard(nullptr);
}

BOOL CBackupWizard::OnInitDialog() {
    SetPlaceholder(IDC_WIZARD_PAGE_FRAME);
    CWizardDialog::OnInitDialog();
    CString title;
    if (m_nTitleId && title.LoadString(m_nTitleId))
        SetWindowText(title);
    return TRUE;
}

void CBackupWizard::OnCancel() {
    CWizardDialog::OnCancel();
}

// A page that refuses to move, such as OnWizardNext returning -1, leaves the active page
// unchanged, so the buttons are left alone. On the last page Finish replaces Next. Restore enables
// Finish here, while in backup the destination page enables it through UpdateDestination.
void CBackupWizard::OnNextButton() {
    CWizardPage* pBefore = GetActivePage();
    OnNext(FALSE);
    if (GetActivePage() == pBefore)
        return;
    if (GetActivePage() == GetLastPage()) {
        EnableNext(FALSE);
        ShowNext(FALSE);
        if (m_nMode == 2)
            EnableFinish(TRUE);
        ShowFinish(TRUE);
    }
    EnableBack(TRUE);
}

void CBackupWizard::OnBackButton() {
    CWizardPage* pBefore = GetActivePage();
    OnBack();
    if (GetActivePage() == pBefore)
        return;
    // Going back to the first page hides Finish. Next is re-enabled only in backup mode.
    if (GetActivePage() == GetFirstPage()) {
        EnableBack(FALSE);
        EnableFinish(FALSE);
        ShowFinish(FALSE);
    }
    if (m_nMode == 1)
        EnableNext(TRUE);
    ShowNext(TRUE);
}

LRESULT CBackupWizard::OnHelpMsg(WPARAM, LPARAM) {
    // Help opens the source page's topic of the current mode, whichever page is shown.
    if (m_nMode == 1)
        ShowHelpTopic(IDD_BACKUP_SOURCE_PAGE);
    else if (m_nMode == 2)
        ShowHelpTopic(IDD_RESTORE_SOURCE_PAGE);
    return TRUE;
}

// In restore mode a notification is forwarded only when both pages exist and the source page is
// created, first to its tree and then to the page. In backup mode it goes to the first page's tree
// and the second page's drive list, each only if that page is created.
LRESULT CBackupWizard::OnShellNotify(LONG lEvent, LPCITEMIDLIST pidl1, LPCITEMIDLIST pidl2) {
    if (m_nMode == 2) {
        auto* pSource = dynamic_cast<RestorePage1*>(GetPageById(IDD_RESTORE_SOURCE_PAGE));
        if (!pSource || !GetPageById(IDD_RESTORE_TARGET_PAGE) || !pSource->IsCreated())
            return 0;
        pSource->GetTree().ProcessShellNotify(lEvent, pidl1, pidl2);
        pSource->OnShellNotify(lEvent, pidl1, pidl2);
        return 0;
    }
    auto* pFirst = dynamic_cast<CBackupPage1*>(GetPageById(IDD_BACKUP_SOURCE_PAGE));
    auto* pSecond = dynamic_cast<CBackupPage2*>(GetPageById(IDD_BACKUP_DEST_PAGE));
    if (m_nMode != 1 || !pFirst || !pSecond)
        return 0;
    if (pFirst->IsCreated())
        pFirst->GetTree().ProcessShellNotify(lEvent, pidl1, pidl2);
    if (pSecond->IsCreated())
        pSecond->OnDriveNotify(lEvent, pidl1);
    return 0;
}

INT_PTR CBackupWizard::RunInstantBackup(CWnd* pParent, int nLoadSelection, CBackupWizard** ppOpen) {
    CString destination;
    INT_PTR nResult = 0;
    {
        CBackupWizard wizard(1, pParent);
        CBackupPage1 source(nullptr, nLoadSelection);
        CBackupPage2 target(nullptr);
        wizard.AddPage(&source, IDD_BACKUP_SOURCE_PAGE);
        wizard.AddPage(&target, IDD_BACKUP_DEST_PAGE);
        wizard.SetTitleId(IDS_BACKUP_WIZARD_TITLE);
        // ppOpen lets the caller reach the wizard while it is modal. It is cleared before the
        // wizard goes out of scope.
        if (ppOpen)
            *ppOpen = &wizard;
        nResult = wizard.DoModal();
        if (ppOpen)
            *ppOpen = nullptr;
        // Read inside the block, because the page is destroyed at its end.
        destination = target.GetDestinationPath();
    }
    // Without a destination page that finished there is no drive to back up to.
    if (nResult != ID_WIZFINISH || destination.IsEmpty())
        return 0;
    CBackManager* pManager = CBackManager::Get();
    // With no manager, or with a progress dialog already open, the backup is refused with a
    // message.
    if (!pManager || pManager->HasProgressDlg()) {
        // One copy-progress dialog at a time: the user learns why this backup did not start.
        CString caption, text;
        caption.LoadString(IDS_BACKUP_WIZARD_TITLE);
        text.LoadString(IDS_BACKUP_WAITS_FOR_COPY);
        ::MessageBoxW(pParent ? pParent->GetSafeHwnd() : nullptr, text, caption, MB_OK | MB_ICONEXCLAMATION);
        return 0;
    }
    CCopyProDlg progress(pParent);
    progress.m_nMode = 1;
    progress.m_strDestPath = destination;
    progress.m_nFlags = CCopyProDlg::flagEstimate;
    progress.m_strCaption.LoadString(IDS_MAIN_INSTANT_BACKUP);
    return progress.DoModal();
}

INT_PTR CBackupWizard::RunInstantRestore(CWnd* pParent, CBackupWizard** ppOpen) {
    CString caption;
    caption.LoadString(IDS_MAIN_INSTANT_RESTORE);
    const HWND hParent = pParent ? pParent->GetSafeHwnd() : nullptr;
    // With no backup drives a message is shown and the wizard is not opened.
    if (RestorePage1::GetBackupDrives() == 0) {
        CString text;
        text.LoadString(IDS_NO_RESTORE_SOURCES);
        ::MessageBoxW(hParent, text, caption, MB_OK | MB_ICONEXCLAMATION);
        return 0;
    }
    CString setRoot;
    INT_PTR nResult = 0;
    {
        CBackupWizard wizard(2, pParent);
        RestorePage1 source;
        RestorePage2 target;
        wizard.AddPage(&source, IDD_RESTORE_SOURCE_PAGE);
        wizard.AddPage(&target, IDD_RESTORE_TARGET_PAGE);
        wizard.SetTitleId(IDS_RESTORE_WIZARD_TITLE);
        if (ppOpen)
            *ppOpen = &wizard;
        nResult = wizard.DoModal();
        if (ppOpen)
            *ppOpen = nullptr;
        // The set root is copied before the pages go out of scope, and an empty root means nothing
        // is restored.
        setRoot = source.GetSetRootPath();
    }
    if (nResult != ID_WIZFINISH || setRoot.IsEmpty())
        return 0;
    CBackManager* pManager = CBackManager::Get();
    if (!pManager || pManager->HasProgressDlg()) {
        CString text;
        text.LoadString(IDS_RESTORE_WAITS_FOR_COPY);
        ::MessageBoxW(hParent, text, caption, MB_OK | MB_ICONEXCLAMATION);
        return 0;
    }
    CCopyProDlg progress(pParent);
    progress.m_nMode = 2;
    progress.m_strRestoreSetPath = setRoot;
    progress.m_strCaption = caption;
    return progress.DoModal();
}

// From the first page of a wizard with more than one page, this first tries Next, which the page
// may refuse. It finishes only once that move succeeded, or at once in a single-page wizard.
void CBackupWizard::FinishNow() {
    if (GetActivePage() == GetFirstPage() && GetPageCount() > 1)
        OnNextButton();
    if (GetActivePage() != GetFirstPage() || GetPageCount() == 1)
        OnFinish();
}
