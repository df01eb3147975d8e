/*
 * Shows the summary page: a two-column list built from members the wizard sets before the page
 * shows. FillSummary does nothing without a window and runs again in OnInitDialog. With a secure
 * part, a second row appears and the remember check box, the secure text and the note show, with
 * the note placed below the check box at its template distance. Without one, the check is cleared
 * and those controls hidden. Next asks for confirmation with a warning chosen by whether a secure
 * part exists.
 */
#include "storage/ConfigDisk4.h"

#include "app/Utility.h"

#include "resources/KovraIds.h"

#include "platform/afx/DataExchange.h"
#include "platform/afx/ModuleState.h"
#include "platform/afx/Rect.h"

IMPLEMENT_DYNAMIC(CConfigDisk4, CWizardPage)

BEGIN_MESSAGE_MAP(CConfigDisk4, CWizardPage)
ON_MESSAGE(WM_HELP, OnHelpMsg)
END_MESSAGE_MAP()

namespace {

// Gives the control's top edge in the parent's client coordinates, or 0 without the control; only
// the top-left corner is converted, which is enough for the top.
int TopOf(CWnd* pParent, int nId) {
    CWnd* pWnd = pParent->GetDlgItem(nId);
    if (!pWnd)
        return 0;
    CRect rc;
    pWnd->GetWindowRect(&rc);
    pParent->ScreenToClient(reinterpret_cast<LPPOINT>(&rc.left));
    return rc.top;
}
} // namespace

void CConfigDisk4::DoDataExchange(CDataExchange* pDX) {
    CWizardPage::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_CONFIG_SUMMARY_LIST, m_list);
    DDX_Check(pDX, IDC_CONFIG_SUMMARY_REMEMBER, m_bRememberPassword);
}

BOOL CConfigDisk4::OnInitDialog() {
    CWizardPage::OnInitDialog();
    m_list.InsertColumn(0, LoadText(IDS_SUMMARY_COLUMN_DISK), LVCFMT_LEFT, 130);
    m_list.InsertColumn(1, LoadText(IDS_SUMMARY_COLUMN_SPACE), LVCFMT_LEFT, 140);
    // Measured once, before FillSummary moves anything, so every later fill uses the template's
    // spacing.
    m_nNoteGap = TopOf(this, IDC_CONFIG_SUMMARY_NOTE) - TopOf(this, IDC_CONFIG_SUMMARY_REMEMBER);
    FillSummary();
    return TRUE;
}

void CConfigDisk4::OnSetActive() {
    SetFocus();
}

void CConfigDisk4::FillSummary() {
    if (!GetSafeHwnd())
        return;
    m_list.DeleteAllItems();
    CString strDisk, strSize;
    strDisk.Format(LoadText(IDS_SUMMARY_PUBLIC_DISK), static_cast<LPCTSTR>(m_strPublicDrive));
    // The size goes to the format string as long long.
    strSize.Format(LoadText(IDS_SUMMARY_SIZE_MB), static_cast<long long>(m_ullPublicMB));
    m_list.InsertItem(0, strDisk);
    m_list.SetItemText(0, 1, strSize);
    CWnd* pRemember = GetDlgItem(IDC_CONFIG_SUMMARY_REMEMBER);
    CWnd* pSecureText = GetDlgItem(IDC_CONFIG_SUMMARY_SECURE_TEXT);
    CWnd* pNote = GetDlgItem(IDC_CONFIG_SUMMARY_NOTE);
    if (m_ullSecureMB) {
        strDisk.Format(LoadText(IDS_SUMMARY_SECURE_DISK), static_cast<LPCTSTR>(m_strSecureDrive));
        strSize.Format(LoadText(IDS_SUMMARY_SIZE_MB), static_cast<long long>(m_ullSecureMB));
        m_list.InsertItem(1, strDisk);
        m_list.SetItemText(1, 1, strSize);
        if (pRemember)
            pRemember->ShowWindow(SW_SHOW);
        if (pSecureText)
            pSecureText->ShowWindow(SW_SHOW);
        if (pNote && pRemember) {
            CRect rcNote;
            pNote->GetWindowRect(&rcNote);
            ScreenToClient(reinterpret_cast<LPPOINT>(&rcNote.left));
            // The note keeps its left edge; its top is the check box's top plus the gap, for
            // example 120 + 40 = 160.
            const int nTop = TopOf(this, IDC_CONFIG_SUMMARY_REMEMBER) + m_nNoteGap;
            pNote->SetWindowPos(nullptr, rcNote.left, nTop, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
            pNote->ShowWindow(SW_SHOW);
        }
        return;
    }
    // Both the member and the control are cleared, so the UpdateData on Next cannot bring back an
    // old check.
    m_bRememberPassword = FALSE;
    CheckDlgButton(IDC_CONFIG_SUMMARY_REMEMBER, BST_UNCHECKED);
    if (pRemember)
        pRemember->ShowWindow(SW_HIDE);
    if (pSecureText)
        pSecureText->ShowWindow(SW_HIDE);
    if (pNote)
        pNote->ShowWindow(SW_HIDE);
}

LRESULT CConfigDisk4::OnWizardNext() {
    if (!UpdateData(TRUE))
        return -1;
    const UINT nWarning = m_ullSecureMB ? IDS_WARNING_WITH_SECURE : IDS_WARNING_PUBLIC_ONLY;
    // OK returns 0 and the wizard goes on; Cancel returns −1 and the page stays.
    return AfxMessageBox(nWarning, MB_OKCANCEL | MB_ICONEXCLAMATION) == IDOK ? 0 : -1;
}

LRESULT CConfigDisk4::OnHelpMsg(WPARAM, LPARAM) {
    return GetParent() ? GetParent()->SendMessage(WM_HELP) : 0;
}
