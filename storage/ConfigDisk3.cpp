/*
 * Collects the secure disk's password, its confirmation and the security question through DDX,
 * each limited to 64 characters. OnInitDialog fills the question combo from a contiguous range of
 * string ids, and each item keeps its id. OnWizardNext validates the length, then that both
 * entries match, then records the picked id (or −1) and the combo's text.
 */
#include "storage/ConfigDisk3.h"

#include "resources/KovraIds.h"

#include "platform/afx/DataExchange.h"
#include "platform/afx/ModuleState.h"

IMPLEMENT_DYNAMIC(CConfigDisk3, CWizardPage)

BEGIN_MESSAGE_MAP(CConfigDisk3, CWizardPage)
ON_MESSAGE(WM_HELP, OnHelpMsg)
END_MESSAGE_MAP()

namespace {
constexpr int kMaxText = 64;
constexpr int kMinPassword = 8;
} // namespace

void CConfigDisk3::DoDataExchange(CDataExchange* pDX) {
    CWizardPage::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_CONFIG_PASSWORD_QUESTION, m_cbQuestion);
    DDX_Text(pDX, IDC_CONFIG_PASSWORD, m_strPassword);
    DDV_MaxChars(pDX, m_strPassword, kMaxText);
    DDX_Text(pDX, IDC_CONFIG_PASSWORD_CONFIRM, m_strConfirm);
    DDV_MaxChars(pDX, m_strConfirm, kMaxText);
    DDX_CBString(pDX, IDC_CONFIG_PASSWORD_QUESTION, m_strQuestion);
    DDV_MaxChars(pDX, m_strQuestion, kMaxText);
}

BOOL CConfigDisk3::OnInitDialog() {
    CWizardPage::OnInitDialog();
    // The range is inclusive; ids that fail to load or load empty are skipped.
    for (UINT nId = IDS_QUESTION_FIRST; nId <= IDS_QUESTION_LAST; ++nId) {
        CString strQuestion;
        if (!strQuestion.LoadString(nId) || strQuestion.IsEmpty())
            continue;
        const int nItem = m_cbQuestion.AddString(strQuestion);
        if (nItem >= 0)
            m_cbQuestion.SetItemData(nItem, nId);
    }
    return TRUE;
}

void CConfigDisk3::OnSetActive() {
    SetFocus();
}

LRESULT CConfigDisk3::OnWizardNext() {
    // UpdateData fails, and the page stays, when a DDV_MaxChars check rejects a text.
    if (!UpdateData(TRUE))
        return -1;
    // Only the length is asked for, not the kind of characters.
    if (m_strPassword.GetLength() < kMinPassword) {
        AfxMessageBox(IDS_PASSWORD_TOO_SHORT, MB_OK | MB_ICONEXCLAMATION);
        return -1;
    }
    // An exact, case-sensitive comparison.
    if (m_strPassword != m_strConfirm) {
        AfxMessageBox(IDS_PASSWORD_INCONSISTENT, MB_OK | MB_ICONEXCLAMATION);
        return -1;
    }
    const int nItem = m_cbQuestion.GetCurSel();
    // CB_ERR here means no list item is selected, so the question counts as typed.
    m_nQuestionId = nItem == CB_ERR ? static_cast<UINT>(-1) : static_cast<UINT>(m_cbQuestion.GetItemData(nItem));
    // The text is read straight from the control, so it is exactly what the combo shows.
    m_cbQuestion.GetWindowText(m_strQuestion);
    return 0;
}

LRESULT CConfigDisk3::OnHelpMsg(WPARAM, LPARAM) {
    return GetParent() ? GetParent()->SendMessage(WM_HELP) : 0;
}
