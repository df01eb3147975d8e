/*
 * Matches each name of the source list, in order, to an identity picked from a list control that
 * the first COutlookEAgent among the manager's agents fills. OnInitDialog fills the list and shows
 * the first source. Each OK appends the selected row's text to the target list and shows the next
 * source, until the target list holds at least as many names as the source list. m_pos is the
 * cursor into the source list that these steps share, and both list pointers must be set before
 * DoModal.
 */
#include "agents/SelectIdentityDlg.h"

#include "agents/OutlookEAgent.h"
#include "engine/BackManager.h"

#include "resources/KovraIds.h"

#include "platform/afx/DataExchange.h"

IMPLEMENT_DYNAMIC(CSelectIdentityDlg, CDialog)

namespace {
// Dialog result when there is nothing to match: no identity listed, a list pointer unset, or no
// source names. It is neither IDOK nor IDCANCEL.
constexpr int kNoIdentity = 3;
} // namespace

BEGIN_MESSAGE_MAP(CSelectIdentityDlg, CDialog)
ON_NOTIFY(LVN_ITEMCHANGED, IDC_IDENTITY_LIST, OnItemChanged)
END_MESSAGE_MAP()

CSelectIdentityDlg::CSelectIdentityDlg(CWnd* pParent) : CDialog(IDD, pParent) {}

void CSelectIdentityDlg::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_IDENTITY_LIST, m_list);
}

BOOL CSelectIdentityDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    m_list.SetExtendedStyle(m_list.GetExtendedStyle() | LVS_EX_FULLROWSELECT);
    RECT client{};
    m_list.GetClientRect(&client);
    // One column spans the whole client width, so each row shows just the identity text that OnOK
    // reads from column 0.
    m_list.InsertColumn(0, _T("Heading 1"), LVCFMT_LEFT, client.right - client.left);
    if (CBackManager* pManager = CBackManager::Get())
        for (int i = 0; i < pManager->GetAgentCount(); ++i)
            if (CBackAgent* pAgent = pManager->GetAgent(i); pAgent && pAgent->IsKindOf(RUNTIME_CLASS(COutlookEAgent))) {
                static_cast<COutlookEAgent*>(pAgent)->FillIdentityList(&m_list);
                break;
            }
    if (m_list.GetItemCount() == 0 || !m_pSourceList || !m_pTargetList || m_pSourceList->IsEmpty()) {
        EndDialog(kNoIdentity);
        return TRUE;
    }
    // OK starts disabled; OnItemChanged then keeps it enabled exactly while a row is selected.
    GetDlgItem(IDOK)->EnableWindow(FALSE);
    m_pos = m_pSourceList->GetHeadPosition();
    ShowNextSource();
    return TRUE;
}

void CSelectIdentityDlg::ShowNextSource() {
    // m_pos is null once every source has been shown, and the label then keeps the last name.
    if (!m_pos)
        return;
    // GetNext returns the name at m_pos and advances m_pos, so it already points to the next
    // source afterwards.
    SetDlgItemText(IDC_IDENTITY_SOURCE_NAME, m_pSourceList->GetNext(m_pos));
}

void CSelectIdentityDlg::OnItemChanged(NMHDR*, LRESULT* pResult) {
    *pResult = 0;
    GetDlgItem(IDOK)->EnableWindow(m_list.GetNextItem(-1, LVNI_SELECTED) >= 0);
}

void CSelectIdentityDlg::OnOK() {
    const int selected = m_list.GetNextItem(-1, LVNI_SELECTED);
    if (selected < 0)
        return;
    CString target;
    target.Format(_T("%s"), m_list.GetItemText(selected, 0).GetString());
    m_pTargetList->AddTail(target);
    // Whole counts are compared, so names already in the target list before DoModal count too. For
    // example, with 3 sources and an empty target list, the third OK ends the dialog.
    if (m_pTargetList->GetCount() >= m_pSourceList->GetCount()) {
        EndDialog(IDOK);
        return;
    }
    // The selection stays, so that the same identity can take the next source too.
    ShowNextSource();
}
