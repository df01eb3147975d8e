/*
 * Hosts pages that are child dialogs in one dialog, shows one page at a time and drives Back,
 * Next, Finish and Cancel. Pages sit in a pointer list in the order they were added. A page's
 * m_bActive flag, not a stored index, marks the current page, so every lookup walks the list.
 * ActivatePage creates, positions and shows a page. The navigation handlers take a target from the
 * active page's hook result, pass it to ActivatePage and then set the buttons. OnDestroy tears
 * down the created pages and clears their flags before the dialog window itself goes.
 */
#include "app/WizardDialog.h"

#include "app/WizardPage.h"

IMPLEMENT_DYNAMIC(CWizardDialog, CDialog)

BEGIN_MESSAGE_MAP(CWizardDialog, CDialog)
ON_WM_DESTROY()
ON_BN_CLICKED(ID_WIZFINISH, OnFinish)
ON_BN_CLICKED(ID_WIZBACK, OnBack)
ON_BN_CLICKED(ID_WIZNEXT, OnNextClicked)
ON_BN_CLICKED(IDCANCEL, OnCancel)
END_MESSAGE_MAP()

CWizardDialog::CWizardDialog(UINT nIDTemplate, CWnd* pParentWnd) : CDialog(nIDTemplate, pParentWnd), m_pages(10) {}

// Both constructors give the page list a block size of 10 nodes per allocation; it does not cap
// the number of pages.
CWizardDialog::CWizardDialog(LPCTSTR lpszTemplateName, CWnd* pParentWnd)
    : CDialog(lpszTemplateName, pParentWnd), m_pages(10) {}

CWizardDialog::~CWizardDialog() {
    m_pages.RemoveAll();
}

void CWizardDialog::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
}

void CWizardDialog::AddPage(CWizardPage* pPage, UINT nID) {
    if (!pPage)
        return;
    m_pages.AddTail(pPage);
    // The id is the template Create builds the page from and the key that GetPageById and hook
    // return codes match; with two pages sharing an id, lookups find the earlier one.
    pPage->m_nDialogID = nID;
}

CWizardPage* CWizardDialog::GetFirstPage() const {
    return m_pages.IsEmpty() ? nullptr : static_cast<CWizardPage*>(m_pages.GetHead());
}

CWizardPage* CWizardDialog::GetLastPage() const {
    return m_pages.IsEmpty() ? nullptr : static_cast<CWizardPage*>(m_pages.GetTail());
}

// The first flagged page wins; ActivatePage clears the old flag through DeactivateActivePage
// before it sets a new one.
CWizardPage* CWizardDialog::GetActivePage() const {
    for (POSITION pos = m_pages.GetHeadPosition(); pos;) {
        auto* pPage = static_cast<CWizardPage*>(m_pages.GetNext(pos));
        if (pPage->m_bActive)
            return pPage;
    }
    return nullptr;
}

CWizardPage* CWizardDialog::GetNextPage() const {
    const int nActive = GetActiveIndex();
    // With three pages and index 2 active, GetPage(3) finds no position and yields nullptr, so
    // nothing follows the last page.
    return nActive < 0 ? nullptr : GetPage(nActive + 1);
}

CWizardPage* CWizardDialog::GetPage(int nIndex) const {
    // A -1 from GetPageIndex, or Back from the first page (0 - 1), lands here and yields nullptr.
    if (nIndex < 0)
        return nullptr;
    POSITION pos = m_pages.FindIndex(nIndex);
    return pos ? static_cast<CWizardPage*>(m_pages.GetAt(pos)) : nullptr;
}

CWizardPage* CWizardDialog::GetPageById(UINT nID) const {
    for (POSITION pos = m_pages.GetHeadPosition(); pos;) {
        auto* pPage = static_cast<CWizardPage*>(m_pages.GetNext(pos));
        if (pPage->m_nDialogID == nID)
            return pPage;
    }
    return nullptr;
}

int CWizardDialog::GetActiveIndex() const {
    return GetPageIndex(GetActivePage());
}

int CWizardDialog::GetPageIndex(const CWizardPage* pPage) const {
    if (!pPage)
        return -1;
    int nIndex = 0;
    for (POSITION pos = m_pages.GetHeadPosition(); pos; ++nIndex) {
        if (m_pages.GetNext(pos) == pPage)
            return nIndex;
    }
    return -1;
}

BOOL CWizardDialog::ActivatePage(CWizardPage* pPage) {
    if (!pPage)
        return FALSE;
    if (!pPage->m_bCreated) {
        // The page knows its wizard while it initialises: the buttons it sets there are the wizard's.
        pPage->m_pWizard = this;
        // The page becomes a child of the host, built from the id stored by AddPage.
        if (!pPage->Create(pPage->m_nDialogID, this))
            return FALSE;
        pPage->m_bCreated = TRUE;
        // A page that declines here stays created and hidden, and is not asked again.
        if (!pPage->OnCreatePage())
            return FALSE;
    }
    // Deactivation comes after creation, so a page that fails to create or declines leaves the old
    // page showing. Activating the page that is already active still runs its OnKillActive and
    // OnSetActive.
    if (!DeactivateActivePage())
        return FALSE;
    // With no control of m_nPlaceholderID the page keeps the position it was created at. The
    // frame's screen rectangle is converted to host client coordinates because the page is the
    // host's child.
    if (CWnd* pPlaceholder = GetDlgItem(m_nPlaceholderID)) {
        RECT rc{};
        pPlaceholder->GetWindowRect(&rc);
        POINT topLeft{rc.left, rc.top};
        ScreenToClient(&topLeft);
        pPage->SetWindowPos(nullptr, topLeft.x, topLeft.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    pPage->EnableWindow(TRUE);
    pPage->ShowWindow(SW_SHOW);
    pPage->Invalidate(TRUE);
    pPage->UpdateWindow();
    pPage->OnSetActive();
    // The flag is set after OnSetActive, so during that hook GetActivePage returns nullptr.
    pPage->m_bActive = TRUE;
    return TRUE;
}

BOOL CWizardDialog::DeactivateActivePage() {
    CWizardPage* pActive = GetActivePage();
    if (!pActive)
        return TRUE;
    if (!pActive->OnKillActive())
        return FALSE;
    pActive->ShowWindow(SW_HIDE);
    pActive->m_bActive = FALSE;
    return TRUE;
}

BOOL CWizardDialog::ActivateFirstPage() {
    CWizardPage* pFirst = GetFirstPage();
    // A refusing page leaves both the page and the buttons as they were.
    if (!DeactivateActivePage())
        return FALSE;
    EnableBack(FALSE);
    const BOOL bOnePage = GetPageCount() <= 1;
    EnableFinish(bOnePage);
    ShowFinish(bOnePage);
    EnableNext(!bOnePage);
    ShowNext(!bOnePage);
    return ActivatePage(pFirst);
}

void CWizardDialog::ActivateNextPage() {
    // Unlike OnNext, this asks no hook and does not swap Next for Finish on the last page.
    if (ActivatePage(GetNextPage()))
        EnableBack(TRUE);
}

BOOL CWizardDialog::SetActivePage(CWizardPage* pPage) {
    ActivatePage(pPage);
    return TRUE;
}

BOOL CWizardDialog::SetActivePageByIndex(int nIndex) {
    CWizardPage* pPage = GetPage(nIndex);
    if (!pPage)
        return FALSE;
    ActivatePage(pPage);
    return TRUE;
}

BOOL CWizardDialog::SetActivePageById(UINT nID) {
    CWizardPage* pPage = GetPageById(nID);
    if (!pPage || !DeactivateActivePage())
        return FALSE;
    return ActivatePage(pPage);
}

void CWizardDialog::EnableButton(int nID, BOOL bEnable) {
    // A template without the button is no error: the call does nothing.
    if (CWnd* pButton = GetDlgItem(nID))
        pButton->EnableWindow(bEnable);
}

void CWizardDialog::ShowButton(int nID, BOOL bShow) {
    if (CWnd* pButton = GetDlgItem(nID))
        pButton->ShowWindow(bShow ? SW_SHOW : SW_HIDE);
}

void CWizardDialog::EnableBack(BOOL bEnable) {
    EnableButton(ID_WIZBACK, bEnable);
}

void CWizardDialog::EnableNext(BOOL bEnable) {
    EnableButton(ID_WIZNEXT, bEnable);
}

void CWizardDialog::EnableFinish(BOOL bEnable) {
    EnableButton(ID_WIZFINISH, bEnable);
}

void CWizardDialog::ShowNext(BOOL bShow) {
    ShowButton(ID_WIZNEXT, bShow);
}

void CWizardDialog::ShowFinish(BOOL bShow) {
    ShowButton(ID_WIZFINISH, bShow);
}

void CWizardDialog::SetTitle(LPCTSTR lpszTitle) {
    SetWindowText(lpszTitle);
}

void CWizardDialog::SetTitle(UINT nIDText) {
    CString strTitle;
    strTitle.LoadString(nIDText);
    SetWindowText(strTitle);
}

void CWizardDialog::SetFinishText(LPCTSTR lpszText) {
    if (GetDlgItem(ID_WIZFINISH))
        SetDlgItemText(ID_WIZFINISH, lpszText);
}

void CWizardDialog::SetFinishText(UINT nIDText) {
    CString strText;
    strText.LoadString(nIDText);
    SetFinishText(strText);
}

BOOL CWizardDialog::OnInitDialog() {
    CDialog::OnInitDialog();
    // Without a page there is nothing to show: the host refuses to start.
    if (m_pages.IsEmpty()) {
        EndDialog(IDCANCEL);
        return TRUE;
    }
    // Tab and the arrow keys enter the page windows.
    ModifyStyleEx(0, WS_EX_CONTROLPARENT);
    ActivateFirstPage();
    return TRUE;
}

void CWizardDialog::OnNext(BOOL bSkipHook) {
    CWizardPage* pActive = GetActivePage();
    if (!pActive)
        return;
    // Hook results: -1 stays, 0 moves to the next page in list order, and any other value is the
    // dialog id of the target. For example, 0 on page 1 of 3 shows page 2.
    const LRESULT nCode = bSkipHook ? 0 : pActive->OnWizardNext();
    if (nCode == -1)
        return;
    CWizardPage* pTarget = nCode != 0 ? GetPageById(static_cast<UINT>(nCode)) : GetNextPage();
    if (!pTarget || !ActivatePage(pTarget))
        return;
    if (pTarget == GetLastPage()) {
        EnableNext(FALSE);
        ShowNext(FALSE);
        EnableFinish(TRUE);
        ShowFinish(TRUE);
    }
    EnableBack(TRUE);
}

void CWizardDialog::OnBack() {
    CWizardPage* pActive = GetActivePage();
    if (!pActive)
        return;
    const LRESULT nCode = pActive->OnWizardBack();
    if (nCode == -1)
        return;
    // The codes match OnNext. Here 0 steps one back in list order, not back along the pages
    // actually visited.
    CWizardPage* pTarget = nCode != 0 ? GetPageById(static_cast<UINT>(nCode)) : GetPage(GetPageIndex(pActive) - 1);
    if (!pTarget || !ActivatePage(pTarget))
        return;
    if (pTarget == GetFirstPage()) {
        EnableBack(FALSE);
        EnableFinish(FALSE);
        ShowFinish(FALSE);
    }
    EnableNext(TRUE);
    ShowNext(TRUE);
}

void CWizardDialog::OnFinish() {
    CWizardPage* pActive = GetActivePage();
    // The active page is asked to leave first; it stays shown and flagged active if a later step
    // refuses.
    if (!pActive || !pActive->OnKillActive())
        return;
    // Each created page gets OnWizardFinish in list order, including pages left behind earlier.
    // Pages never shown are skipped, and the first refusal keeps the wizard open.
    for (POSITION pos = m_pages.GetHeadPosition(); pos;) {
        auto* pPage = static_cast<CWizardPage*>(m_pages.GetNext(pos));
        if (pPage->m_bCreated && !pPage->OnWizardFinish())
            return;
    }
    // The host's own data exchange runs last, and the EndDialog code becomes DoModal's return
    // value.
    UpdateData(TRUE);
    EndDialog(ID_WIZFINISH);
}

void CWizardDialog::OnOK() {}

void CWizardDialog::OnCancel() {
    for (POSITION pos = m_pages.GetHeadPosition(); pos;) {
        auto* pPage = static_cast<CWizardPage*>(m_pages.GetNext(pos));
        // Only pages that were created are asked, and any one of them can keep the wizard open.
        if (pPage->m_bCreated && !pPage->OnQueryCancel())
            return;
    }
    CDialog::OnCancel();
}

void CWizardDialog::OnDestroy() {
    for (POSITION pos = m_pages.GetHeadPosition(); pos;) {
        auto* pPage = static_cast<CWizardPage*>(m_pages.GetNext(pos));
        if (!pPage->m_bCreated)
            continue;
        // A page that agrees to leave also gets OnDestroyPage before its window goes.
        if (pPage->OnKillActive()) {
            pPage->OnDestroyPage();
            pPage->DestroyWindow();
        } else if (pPage->m_hWnd) {
            // The page refused, but its window goes with the host all the same: the page must not believe it
            // still has one.
            pPage->DestroyWindow();
        }
        // With the flags cleared, a later ActivatePage on this page creates its window again.
        pPage->m_bCreated = FALSE;
        pPage->m_bActive = FALSE;
        pPage->m_pWizard = nullptr;
    }
    // Default lets the dialog's own WM_DESTROY processing run after the pages are gone.
    Default();
}
