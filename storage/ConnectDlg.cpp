/*
 * Shows a modal dialog that takes a user name and password for a NAS server and connects the
 * server or a share with them. The constructor stores the inputs. OnInitDialog puts them into the
 * controls, and on systems other than NT it fixes the user name to the logged-on Windows user.
 * OnOK reads the controls back, tries the connection, keeps the outcome in m_dwResult, and ends
 * with IDOK only on success.
 */
#include "storage/ConnectDlg.h"

#include "storage/NasShare.h"
#include "storage/NasWaitCursor.h"

#include "resources/KovraIds.h"

#include "platform/system/sysinfo.h"
#include "platform/ui/controls.h"

#include <algorithm>

IMPLEMENT_DYNAMIC(CConnectDlg, CDialog)

namespace {

// Copies at most 259 characters and always writes a terminator. A 300-character source keeps its
// first 259 characters, with target[259] = 0. A null source leaves the target unchanged.
void CopyName(TCHAR (&target)[260], LPCTSTR lpszSource) {
    if (!lpszSource)
        return;
    const size_t n = std::min<size_t>(std::char_traits<TCHAR>::length(lpszSource), 259);
    std::copy(lpszSource, lpszSource + n, target);
    target[n] = 0;
}

// If GetVersionExW fails, the system counts as not NT, so the dialog takes the fixed-user path.
bool IsNtPlatform() {
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    return GetVersionExW(&info) && info.dwPlatformId == VER_PLATFORM_WIN32_NT;
}
} // namespace

CConnectDlg::CConnectDlg(LPCTSTR lpszServer, LPCTSTR lpszShare, LPCTSTR lpszLocalName, LPCTSTR lpszUser,
                         LPCTSTR lpszPassword, CWnd* pParentWnd)
    : CDialog(IDD, pParentWnd), m_strUser(lpszUser ? lpszUser : _T("")),
      m_strPassword(lpszPassword ? lpszPassword : _T("")), m_strLocalName(lpszLocalName ? lpszLocalName : _T("")) {
    CopyName(m_szServer, lpszServer);
    CopyName(m_szShare, lpszShare);
}

BOOL CConnectDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    SetDlgItemText(IDC_CONNECT_NAS_SERVER, m_szServer);
    if (m_szShare[0]) {
        SetDlgItemText(IDC_CONNECT_SHARE_NAME, m_szShare);
    } else {
        GetDlgItem(IDC_CONNECT_SHARE_LABEL)->ShowWindow(SW_HIDE);
        GetDlgItem(IDC_CONNECT_SHARE_NAME)->ShowWindow(SW_HIDE);
    }
    SetDlgItemText(IDC_CONNECT_USER_NAME, m_strUser);
    SetDlgItemText(IDC_CONNECT_PASSWORD, m_strPassword);
    if (IsNtPlatform())
        return TRUE;
    // Elsewhere the NAS must know the Windows user: the name is that one and cannot be changed.
    WCHAR szUser[256] = {};
    DWORD dwSize = 256;
    // dwSize is counted in characters and includes the terminator. Without a name the dialog
    // cannot continue, so it is cancelled.
    if (!GetUserNameW(szUser, &dwSize)) {
        AfxMessageBox(IDS_NAS_LOGON_USER);
        EndDialog(IDCANCEL);
        return TRUE;
    }
    m_strUser = szUser;
    SetDlgItemText(IDC_CONNECT_USER_NAME, m_strUser);
    // The field is read-only, so OnOK reads back this same name.
    SendDlgItemMessage(IDC_CONNECT_USER_NAME, EM_SETREADONLY, TRUE);
    return TRUE;
}

void CConnectDlg::OnOK() {
    CNasWaitCursor wait;
    GetDlgItemText(IDC_CONNECT_USER_NAME, m_strUser);
    GetDlgItemText(IDC_CONNECT_PASSWORD, m_strPassword);
    // Empty values are passed as null, meaning no share and no drive letter.
    LPCTSTR lpszShare = m_szShare[0] ? m_szShare : nullptr;
    LPCTSTR lpszLocal = m_strLocalName.IsEmpty() ? nullptr : static_cast<LPCTSTR>(m_strLocalName);
    // Starts at no access, so the fallback below applies only when AddShareConnection reports
    // read-write.
    int nAccess = NAS_ACCESS_NONE;
    m_dwResult = AddShareConnection(m_szServer, lpszShare, m_strUser, m_strPassword, lpszLocal, &nAccess);
    // A failed connection counts as made only when the share may be written and the letter asked for really
    // leads there (the share may be reachable through another connection while the letter is not connected).
    if (m_dwResult != ERROR_SUCCESS && nAccess == NAS_ACCESS_READWRITE &&
        (!lpszLocal || IsLetterConnectedTo(lpszLocal, m_szServer, lpszShare))) {
        m_dwResult = ERROR_SUCCESS;
        EndDialog(IDOK);
        return;
    }
    // Only a share gets a second attempt: every connection to the server is dropped, then the
    // share is connected again. When the server alone is connected, the first result stands.
    if (lpszShare) {
        DisconnectAll(m_szServer);
        m_dwResult = ConnectShare(m_szServer, lpszShare, m_strUser, m_strPassword, lpszLocal);
    }
    // The values just read are written back to the fields and focus moves to the password, so the
    // user can retry without reopening the dialog.
    if (m_dwResult != ERROR_SUCCESS) {
        ShowShareError(m_dwResult);
        SetDlgItemText(IDC_CONNECT_USER_NAME, m_strUser);
        SetDlgItemText(IDC_CONNECT_PASSWORD, m_strPassword);
        GotoDlgCtrl(GetDlgItem(IDC_CONNECT_PASSWORD));
        return;
    }
    EndDialog(IDOK);
}
