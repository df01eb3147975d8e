/*
 * Lets the user pick a NAS server, one of its shares and a drive letter, then connect them.
 * StartSearch has m_finder report each server with WM_NAS_FOUND, and OnNasFound copies each report
 * into the server list as owned item data. Choosing a server, or typing an address in IP mode,
 * fetches that server's shares synchronously. m_strServer and m_strShare carry the current choice
 * between the handlers. OnOK hands that choice, the selected free letter and the finder's saved
 * credentials to the Connect dialog.
 */
#include "storage/SelectNasDlg.h"

#include "storage/ConnectDlg.h"
#include "storage/NasShare.h"
#include "storage/NasWaitCursor.h"

#include "resources/KovraIds.h"

#include "platform/afx/DataExchange.h"
#include "platform/commctrl/commctrl.h"
#include "platform/fs/volumes.h"
#include "platform/shell/shellexecute.h"
#include "platform/ui/controls.h"

#include <memory>

IMPLEMENT_DYNAMIC(CSelectNasDlg, CDialog)

namespace {
// Message given to m_finder.StartFind; its LPARAM carries a NAS_SERVER_ENTRY pointer that
// OnNasFound takes ownership of.
constexpr UINT WM_NAS_FOUND = WM_USER + 5000;
} // namespace

BEGIN_MESSAGE_MAP(CSelectNasDlg, CDialog)
ON_BN_CLICKED(IDC_SELECT_NAS_LIST_MODE, OnListMode)
ON_BN_CLICKED(IDC_SELECT_NAS_IP_MODE, OnIpMode)
ON_LBN_SELCHANGE(IDC_SELECT_NAS_SERVER_LIST, OnServerSelChange)
ON_BN_CLICKED(IDC_SELECT_NAS_ENUM_SHARE, OnEnumShare)
ON_LBN_SELCHANGE(IDC_SELECT_NAS_SHARE_LIST, OnShareSelChange)
ON_LBN_DBLCLK(IDC_SELECT_NAS_SHARE_LIST, OnShareDblClk)
ON_BN_CLICKED(IDC_SELECT_NAS_REFRESH, OnRefresh)
ON_WM_DESTROY()
ON_MESSAGE(WM_NAS_FOUND, OnNasFound)
END_MESSAGE_MAP()

CSelectNasDlg::CSelectNasDlg(CWnd* pParentWnd) : CDialog(IDD, pParentWnd) {}

CSelectNasDlg::~CSelectNasDlg() = default;

void CSelectNasDlg::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_SELECT_NAS_SERVER_LIST, m_lbServers);
    DDX_Control(pDX, IDC_SELECT_NAS_SHARE_LIST, m_lbShares);
    DDX_Control(pDX, IDC_SELECT_NAS_DRIVE_LETTER, m_cbDrive);
}

BOOL CSelectNasDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    if (!CheckNasUser(FALSE)) {
        EndDialog(IDCANCEL);
        return TRUE;
    }
    // The first field accepts 1 to 255 and fields 1 to 3 accept 0 to 255, so the typed address can
    // never start with 0.
    SendDlgItemMessage(IDC_SELECT_NAS_IP_ADDRESS, IPM_SETRANGE, 0, MAKEIPRANGE(1, 255));
    for (WPARAM nField = 1; nField < 4; ++nField)
        SendDlgItemMessage(IDC_SELECT_NAS_IP_ADDRESS, IPM_SETRANGE, nField, MAKEIPRANGE(0, 255));
    SendDlgItemMessage(IDC_SELECT_NAS_IP_ADDRESS, IPM_SETADDRESS, 0, MAKEIPADDRESS(192, 168, 0, 1));
    FillDriveLetters();
    CheckRadioButton(IDC_SELECT_NAS_LIST_MODE, IDC_SELECT_NAS_IP_MODE, IDC_SELECT_NAS_LIST_MODE);
    SwitchMode(false);
    StartSearch();
    return TRUE;
}

// Only letters whose GetLogicalDrives bit is clear are listed, and the last one is selected. With
// A:, C: and D: in use, the list is B: and E: to Z:, with Z: selected. If every letter is taken,
// the box stays empty with no selection.
void CSelectNasDlg::FillDriveLetters() {
    CComboBox* pCombo = &m_cbDrive;
    pCombo->ResetContent();
    const DWORD dwDrives = GetLogicalDrives();
    int nLast = CB_ERR;
    for (int i = 0; i < 26; ++i) {
        if (dwDrives & (1u << i))
            continue;
        CString strLetter;
        strLetter.Format(_T("%c:"), static_cast<TCHAR>(_T('A') + i));
        nLast = pCombo->AddString(strLetter);
    }
    if (nLast != CB_ERR)
        pCombo->SetCurSel(pCombo->GetCount() - 1);
}

// Each item's data is a heap entry owned by the list, so entries are deleted before ResetContent
// drops the pointers.
void CSelectNasDlg::FreeServerList() {
    CListBox* pList = &m_lbServers;
    if (!pList->GetSafeHwnd())
        return;
    for (int i = 0; i < pList->GetCount(); ++i) {
        delete static_cast<NAS_SERVER_ENTRY*>(pList->GetItemDataPtr(i));
        pList->SetItemDataPtr(i, nullptr);
    }
    pList->ResetContent();
}

void CSelectNasDlg::StartSearch() {
    FreeServerList();
    m_lbShares.ResetContent();
    m_finder.StartFind(m_hWnd, WM_NAS_FOUND);
}

// The reported entry is deleted on return, and the list keeps its own copy. A name already listed
// is skipped, so a server reported twice appears once. The first server to arrive is selected and
// its shares fetched at once, possibly before the dialog shows.
LRESULT CSelectNasDlg::OnNasFound(WPARAM, LPARAM lParam) {
    std::unique_ptr<NAS_SERVER_ENTRY> pEntry(reinterpret_cast<NAS_SERVER_ENTRY*>(lParam));
    if (!pEntry)
        return 0;
    CListBox* pList = &m_lbServers;
    if (pList->FindString(-1, pEntry->strName) == LB_ERR) {
        const int nIndex = pList->AddString(pEntry->strName);
        if (nIndex >= 0)
            pList->SetItemDataPtr(nIndex, new NAS_SERVER_ENTRY(*pEntry));
    }
    if (pList->GetCurSel() == LB_ERR && pList->GetCount() > 0) {
        pList->SetCurSel(0);
        EnumShares();
    }
    return 0;
}

// Copies the address control's text into m_strServer and clears any share choice. Only the chosen
// mode's input is enabled. Going back to list mode selects the first server without fetching its
// shares.
void CSelectNasDlg::SwitchMode(bool bIpMode) {
    CString strAddress;
    GetDlgItemText(IDC_SELECT_NAS_IP_ADDRESS, strAddress);
    if (strAddress.Compare(m_strServer) != 0)
        m_strServer = strAddress;
    m_lbShares.ResetContent();
    m_strShare.Empty();
    m_bIpMode = bIpMode;
    GetDlgItem(IDC_SELECT_NAS_IP_ADDRESS)->EnableWindow(bIpMode);
    GetDlgItem(IDC_SELECT_NAS_ENUM_SHARE)->ShowWindow(bIpMode ? SW_SHOW : SW_HIDE);
    CListBox* pList = &m_lbServers;
    pList->EnableWindow(!bIpMode);
    if (!bIpMode && pList->GetCurSel() == LB_ERR && pList->GetCount() > 0)
        pList->SetCurSel(0);
}

void CSelectNasDlg::OnListMode() {
    SwitchMode(false);
}

void CSelectNasDlg::OnIpMode() {
    SwitchMode(true);
}

bool CSelectNasDlg::GetIpAddress(CString& strAddress) {
    DWORD dwAddress = 0;
    SendDlgItemMessage(IDC_SELECT_NAS_IP_ADDRESS, IPM_GETADDRESS, 0, reinterpret_cast<LPARAM>(&dwAddress));
    const DWORD dwFirst = FIRST_IPADDRESS(dwAddress);
    strAddress.Format(_T("%u.%u.%u.%u"), dwFirst, SECOND_IPADDRESS(dwAddress), THIRD_IPADDRESS(dwAddress),
                      FOURTH_IPADDRESS(dwAddress));
    return dwFirst != 0 && dwFirst < 224;
}

// An invalid address or an unselected server returns early and leaves the share list as it was.
// Otherwise the list and m_strShare are cleared, then refilled once GetShares has finished.
void CSelectNasDlg::EnumShares() {
    if (m_bIpMode) {
        if (!GetIpAddress(m_strServer))
            return;
    } else {
        CListBox* pList = &m_lbServers;
        const int nSel = pList->GetCurSel();
        const auto* pEntry = nSel == LB_ERR ? nullptr : static_cast<NAS_SERVER_ENTRY*>(pList->GetItemDataPtr(nSel));
        if (!pEntry)
            return;
        m_strServer = pEntry->strAddress;
    }
    // Asking for the shares may open the Connect dialog over this one: this dialog shows first (a modal dialog
    // shows itself only once its loop idles), so that it never comes up above the dialog it opened.
    if (!IsWindowVisible()) {
        ShowWindow(SW_SHOW);
        UpdateWindow();
    }
    CNasWaitCursor wait;
    CListBox* pShares = &m_lbShares;
    pShares->ResetContent();
    m_strShare.Empty();
    m_finder.GetShares(m_strServer);
    const CStringArray& shares = m_finder.GetShareList();
    for (INT_PTR i = 0; i < shares.GetSize(); ++i)
        pShares->AddString(shares[i]);
}

void CSelectNasDlg::OnServerSelChange() {
    EnumShares();
}

void CSelectNasDlg::OnEnumShare() {
    CString strAddress;
    if (!GetIpAddress(strAddress)) {
        AfxMessageBox(IDS_NAS_INVALID_IP);
        return;
    }
    EnumShares();
}

void CSelectNasDlg::OnShareSelChange() {
    CListBox* pShares = &m_lbShares;
    const int nSel = pShares->GetCurSel();
    if (nSel == LB_ERR)
        m_strShare.Empty();
    else
        pShares->GetText(nSel, m_strShare);
}

void CSelectNasDlg::OnShareDblClk() {
    OnShareSelChange();
    if (m_strServer.IsEmpty() || m_strShare.IsEmpty())
        return;
    CString strRemote;
    strRemote.Format(_T("\\\\%s\\%s"), static_cast<LPCTSTR>(m_strServer), static_cast<LPCTSTR>(m_strShare));
    ShellExecuteW(m_hWnd, _T("explore"), strRemote, nullptr, nullptr, SW_SHOWNORMAL);
}

void CSelectNasDlg::OnRefresh() {
    FillDriveLetters();
    StartSearch();
}

// With no share chosen, the user is told, the share list is refilled and the dialog stays open. In
// IP mode the address is checked first.
void CSelectNasDlg::OnOK() {
    if (m_bIpMode) {
        CString strAddress;
        if (!GetIpAddress(strAddress)) {
            AfxMessageBox(IDS_NAS_INVALID_IP);
            return;
        }
        m_strServer = strAddress;
        if (m_strShare.IsEmpty())
            EnumShares();
    } else {
        CListBox* pList = &m_lbServers;
        const int nSel = pList->GetCurSel();
        const auto* pEntry = nSel == LB_ERR ? nullptr : static_cast<NAS_SERVER_ENTRY*>(pList->GetItemDataPtr(nSel));
        if (!pEntry) {
            AfxMessageBox(IDS_NAS_NO_SERVER_CHOSEN);
            return;
        }
        m_strServer = pEntry->strAddress;
    }
    if (m_strShare.IsEmpty()) {
        AfxMessageBox(IDS_NAS_NO_SHARE_CHOSEN);
        EnumShares();
        return;
    }
    CComboBox* pCombo = &m_cbDrive;
    const int nDrive = pCombo->GetCurSel();
    if (nDrive == CB_ERR)
        m_strDrive.Empty();
    else
        pCombo->GetLBText(nDrive, m_strDrive);
    // No selected letter passes nullptr. After IDOK the returned credentials are stored on the
    // finder and the search stops before the dialog closes. Any other result leaves the dialog
    // open.
    CConnectDlg dlg(m_strServer, m_strShare, m_strDrive.IsEmpty() ? nullptr : static_cast<LPCTSTR>(m_strDrive),
                    m_finder.GetUser(), m_finder.GetPassword(), this);
    if (dlg.DoModal() != IDOK)
        return;
    m_strUser = dlg.GetUser();
    m_strPassword = dlg.GetPassword();
    m_finder.SetCredentials(m_strUser, m_strPassword);
    m_finder.StopFind();
    CDialog::OnOK();
}

void CSelectNasDlg::OnDestroy() {
    m_finder.StopFind();
    FreeServerList();
    CDialog::OnDestroy();
}
