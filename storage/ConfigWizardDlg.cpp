/*
 * Runs the Quick Configure Wizard on the GUI thread. Each Next or Back click lets the base class
 * move the page; only if the page actually changed does the handler copy what the left page
 * collected into the host's fields and pass it to the pages that need it. Page 3 is skipped in
 * both directions when the secure size is zero, and page 4's summary is refilled whenever the
 * sizes or the password change. Leaving page 4 hands the whole configuration to the work page and
 * hides the navigation buttons, and the work page later posts WM_CONFIG_DONE, which turns on
 * Finish. Finish and Cancel both end by showing the Expert Mode dialog again when the wizard was
 * started from it.
 */
#include "storage/ConfigWizardDlg.h"

#include "app/AppServices.h"
#include "app/Utility.h"

#include "resources/KovraIds.h"

#include "platform/afx/DataExchange.h"
#include "platform/afx/ModuleState.h"
#include "platform/res/resources.h"
#include "platform/ui/window.h"

IMPLEMENT_DYNAMIC(CConfigWizardDlg, CWizardDialog)

BEGIN_MESSAGE_MAP(CConfigWizardDlg, CWizardDialog)
ON_BN_CLICKED(ID_WIZBACK, OnWizBack)
ON_BN_CLICKED(ID_WIZNEXT, OnWizNext)
ON_BN_CLICKED(ID_WIZFINISH, OnWizFinish)
ON_MESSAGE(WM_CONFIG_DONE, OnConfigDone)
ON_MESSAGE(WM_HELP, OnHelpMsg)
END_MESSAGE_MAP()

namespace {
constexpr UINT IDI_APPLICATION_ICON = 100;
} // namespace

CConfigWizardDlg::CConfigWizardDlg(CWnd* pParentWnd, BOOL bStartedFromExpertMode, Pages pages)
    : CWizardDialog(IDD, pParentWnd), m_bStartedFromExpertMode(bStartedFromExpertMode) {
    m_hIcon = ::LoadIconW(AfxGetResourceHandle(), MAKEINTRESOURCEW(IDI_APPLICATION_ICON));
    if (pages == Pages::all) {
        AddPage(&m_page1, CConfigDisk1::IDD);
        AddPage(&m_page2, CConfigDisk2::IDD);
        AddPage(&m_page3, CConfigDisk3::IDD);
        AddPage(&m_page4, CConfigDisk4::IDD);
    }
    AddPage(&m_page5, CConfigDisk5::IDD);
}

void CConfigWizardDlg::DoDataExchange(CDataExchange* pDX) {
    CWizardDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDCANCEL, m_btnCancel);
    DDX_Control(pDX, ID_WIZNEXT, m_btnNext);
}

BOOL CConfigWizardDlg::OnInitDialog() {
    SetPlaceholder(IDC_WIZARD_PAGE_FRAME);
    SendMessage(WM_SETICON, 1 /* big */, reinterpret_cast<LPARAM>(m_hIcon));
    SendMessage(WM_SETICON, 0 /* small */, reinterpret_cast<LPARAM>(m_hIcon));
    const BOOL bResult = CWizardDialog::OnInitDialog();
    if (auto* pApp = AppServices())
        pApp->SetCurrentDialog(this);
    return bResult;
}

void CConfigWizardDlg::OnWizNext() {
    CWizardPage* pBefore = GetActivePage();
    auto* pPage1 = Page<CConfigDisk1>();
    auto* pPage2 = Page<CConfigDisk2>();
    auto* pPage3 = Page<CConfigDisk3>();
    auto* pPage4 = Page<CConfigDisk4>();
    auto* pPage5 = Page<CConfigDisk5>();
    if (!pBefore)
        return;

    if (pBefore == pPage1) {
        OnNext();
        // An unchanged active page means the page kept the user where they were, so nothing is
        // copied and nothing is passed on.
        if (GetActivePage() == pBefore)
            return;
        m_ullTotalMB = pPage1->m_ullCapacityMB;
        m_nPublicIndex = pPage1->m_nPublicIndex;
        m_nSecureIndex = pPage1->m_nSecureIndex;
        m_nDiskNumber = static_cast<UINT>(pPage1->GetSelectedDiskNumber());
        if (pPage2)
            pPage2->SetTotalSize(m_ullTotalMB);
        if (pPage4) {
            // Letter indices count from A, so index 4 gives "E:" and index 25 gives "Z:".
            pPage4->m_strPublicDrive.Format(u"%c:", u'A' + static_cast<int>(m_nPublicIndex));
            pPage4->m_strSecureDrive.Format(u"%c:", u'A' + static_cast<int>(m_nSecureIndex));
        }
        return;
    }
    if (pBefore == pPage2) {
        OnNext();
        if (GetActivePage() == pBefore)
            return;
        m_ullSecureMB = pPage2->m_ullSecureMB;
        m_ullPublicMB = pPage2->m_ullPublicMB;
        if (m_ullSecureMB == 0) {
            // No secure part: no password, and the password page is passed over without asking it.
            m_strPassword.Empty();
            if (GetActivePage() == pPage3)
                OnNext(TRUE);
            FillSummary();
        }
        return;
    }
    if (pBefore == pPage3) {
        OnNext();
        if (GetActivePage() == pBefore)
            return;
        m_strPassword = pPage3->m_strPassword;
        m_strQuestion = pPage3->m_strQuestion;
        m_nQuestionId = pPage3->m_nQuestionId;
        FillSummary();
        return;
    }
    if (pBefore == pPage4) {
        // SetConfig runs before OnNext so the work page already holds the settings when it is
        // shown.
        if (pPage5)
            pPage5->SetConfig(m_nDiskNumber, m_strPassword, m_nPublicIndex, m_nSecureIndex, m_ullPublicMB,
                              m_ullSecureMB, m_strQuestion);
        OnNext();
        if (GetActivePage() == pBefore)
            return;
        // The remember-password choice is passed only after the move to the work page has
        // succeeded.
        if (pPage5)
            pPage5->SetRememberPassword(pPage4->m_bRememberPassword);
        // The casts give the braced list one element type. Back, Next and Cancel are hidden so the
        // running work cannot be left by navigating, and Finish stays disabled until OnConfigDone
        // enables it.
        for (int nID : {static_cast<int>(ID_WIZBACK), static_cast<int>(ID_WIZNEXT), static_cast<int>(IDCANCEL)})
            if (CWnd* pButton = GetDlgItem(nID))
                pButton->ShowWindow(SW_HIDE);
        EnableFinish(FALSE);
        return;
    }
    OnNext();
}

void CConfigWizardDlg::FillSummary() {
    if (auto* pPage4 = Page<CConfigDisk4>()) {
        pPage4->m_ullPublicMB = m_ullPublicMB;
        pPage4->m_ullSecureMB = m_ullSecureMB;
        pPage4->FillSummary();
    }
}

void CConfigWizardDlg::OnWizBack() {
    OnBack();
    // With no secure part, Back from page 4 lands on page 3, so a second Back passes over it,
    // matching the skip in OnWizNext.
    if (m_ullSecureMB == 0 && GetActivePage() && GetActivePage() == Page<CConfigDisk3>())
        OnBack();
}

void CConfigWizardDlg::OnWizFinish() {
    OnFinish();
    ReturnToExpertMode();
}

void CConfigWizardDlg::OnCancel() {
    // Closing the window while the last page works asks that page, which stops the work.
    for (int i = 0; i < GetPageCount(); ++i) {
        CWizardPage* pPage = GetPage(i);
        // Only pages whose windows exist are asked. The first one that refuses keeps the wizard
        // open, and the pages after it are not asked.
        if (pPage && pPage->IsCreated() && !pPage->OnQueryCancel())
            return;
    }
    CDialog::OnCancel();
    ReturnToExpertMode();
}

void CConfigWizardDlg::ReturnToExpertMode() {
    if (!m_bStartedFromExpertMode)
        return;
    auto* pApp = AppServices();
    if (!pApp || !pApp->GetExpertWnd())
        return;
    pApp->GetExpertWnd()->ShowWindow(SW_SHOW);
    pApp->SetCurrentDialog(pApp->GetExpertWnd());
}

// Posted by the work page when the run has ended. Cancel is disabled so that Finish is the only
// way out.
LRESULT CConfigWizardDlg::OnConfigDone(WPARAM, LPARAM) {
    EnableFinish(TRUE);
    ShowFinish(TRUE);
    m_btnCancel.EnableWindow(FALSE);
    return 0;
}

LRESULT CConfigWizardDlg::OnHelpMsg(WPARAM, LPARAM) {
    ShowHelpTopic(IDD);
    return TRUE;
}
