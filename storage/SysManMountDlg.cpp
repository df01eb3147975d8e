/*
 * Opens a physical disk's secure partition under a free drive letter with the typed password.
 * OnInitDialog lists each disk that has a secure partition, keeping the disk as item data, and
 * starts the dialog compact. The prompt button toggles Expand. OnOK passes the chosen disk to
 * OpenSecureDiskOnDisk and stores the remember setting only after a successful open.
 */
#include "storage/SysManMountDlg.h"

#include "shared/PhysicalDrive.h"
#include "storage/RememberPasswordDlg.h"
#include "storage/SecureDiskUi.h"
#include "storage/SecureSetting.h"
#include "storage/ZentraManager.h"

#include "app/AppServices.h"
#include "app/Utility.h"

#include "resources/KovraIds.h"

#include "platform/afx/DataExchange.h"

IMPLEMENT_DYNAMIC(CSysManMountDlg, CDialog)

namespace {

// The most a secure disk's password holds.
constexpr int kMaxPassword = 64;
constexpr const char16_t* kSource = u"SysManMountDlg";

} // namespace

// Picks a free letter into strDrive, then calls OpenSecureDisk up to five times while it reports
// file or path not found; any other result ends the tries. After five not-found results, the last
// of them is returned. strDrive keeps the letter whatever the outcome. A null disk or manager
// returns ERROR_INVALID_PARAMETER without logging.
DWORD OpenSecureDiskOnDisk(CPhysicalDrive* pDisk, LPCTSTR lpszPassword, CString& strDrive) {
    CZentraManager* pManager = AppZentraManager();
    if (!pDisk || !pManager)
        return ERROR_INVALID_PARAMETER;
    const CString strPartition = pDisk->GetSecurePartitionName();
    CZentraManager::GetFreeSecureLetter(strDrive);
    DWORD dwResult = ERROR_FILE_NOT_FOUND;
    for (int nCall = 0; nCall < 5; ++nCall) {
        dwResult = pManager->OpenSecureDisk(strDrive, strPartition, lpszPassword, 2);
        if (dwResult != ERROR_FILE_NOT_FOUND && dwResult != ERROR_PATH_NOT_FOUND)
            break;
    }
    if (dwResult != ERROR_SUCCESS)
        securedisk::Log(LoadText(IDS_SECURE_DISK_OPEN_FAILED), kSource, __LINE__, 4);
    else
        securedisk::Log(securedisk::FormatText(IDS_SECURE_DISK_OPENED, strDrive), kSource, __LINE__, 1);
    return dwResult;
}

BEGIN_MESSAGE_MAP(CSysManMountDlg, CDialog)
ON_BN_CLICKED(IDC_MOUNT_PROMPT, OnPasswordPrompt)
ON_BN_CLICKED(IDC_MOUNT_REMEMBER, OnRememberPassword)
ON_WM_HELPINFO()
END_MESSAGE_MAP()

CSysManMountDlg::CSysManMountDlg(CWnd* pParent) : CDialog(IDD, pParent) {}

void CSysManMountDlg::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_SECURE_DISK_DRIVES, m_disks);
    DDX_Text(pDX, IDC_MOUNT_PASSWORD, m_strPassword);
    DDV_MaxChars(pDX, m_strPassword, kMaxPassword);
    DDX_Check(pDX, IDC_MOUNT_REMEMBER, m_bRemember);
    DDX_Text(pDX, IDC_MOUNT_QUESTION, m_strQuestion);
}

// The settings are read before CDialog::OnInitDialog, whose UpdateData(FALSE) then shows them.
// EM_LIMITTEXT stops typing beyond the length DDV_MaxChars checks. Without a stored question, the
// prompt button is disabled.
BOOL CSysManMountDlg::OnInitDialog() {
    m_pManager = AppZentraManager();
    m_bRemember = CSecureSetting::GetSecureSetting() ? 1 : 0;
    CSecureSetting::GetSecureQuestion(m_strQuestion);
    CDialog::OnInitDialog();
    SendDlgItemMessage(IDC_MOUNT_PASSWORD, EM_LIMITTEXT, kMaxPassword, 0);
    if (m_strQuestion.IsEmpty())
        GetDlgItem(IDC_MOUNT_PROMPT)->EnableWindow(FALSE);
    if (m_pManager) {
        const DWORD dwDisks = m_pManager->GetPhysicalDrivesBitmap();
        for (int i = 0; i < 32; ++i) {
            CPhysicalDrive* pDisk = (dwDisks & (1u << i)) ? m_pManager->GetPhysicalDrive(i) : nullptr;
            if (!pDisk || !m_pManager->HasSecurePartition(pDisk))
                continue;
            const int nItem = m_disks.AddString(pDisk->GetDescription());
            if (nItem >= 0)
                m_disks.SetItemDataPtr(nItem, pDisk);
        }
    }
    if (m_disks.GetCount() > 0)
        m_disks.SetCurSel(0);
    Expand(FALSE);
    return TRUE;
}

// The first call packs the dialog's full width and height into the frame's GWLP_USERDATA before
// any shrink; a 400 by 300 dialog stores MAKELONG(400, 300). The compact size reaches the frame's
// right and bottom edges.
void CSysManMountDlg::Expand(BOOL bExpand) {
    CWnd* pFrame = GetDlgItem(IDC_COMPACT_FRAME);
    if (!pFrame)
        return;
    RECT dialog{};
    GetWindowRect(&dialog);
    RECT frame{};
    pFrame->GetWindowRect(&frame);
    // The full size is taken once, while the dialog still has it.
    LONG_PTR full = ::GetWindowLongPtrW(pFrame->GetSafeHwnd(), GWLP_USERDATA);
    if (full == 0) {
        full = MAKELONG(dialog.right - dialog.left, dialog.bottom - dialog.top);
        ::SetWindowLongPtrW(pFrame->GetSafeHwnd(), GWLP_USERDATA, full);
    }
    if (bExpand)
        SetWindowPos(nullptr, 0, 0, LOWORD(full), HIWORD(full), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    else
        SetWindowPos(nullptr, 0, 0, frame.right - dialog.left, frame.bottom - dialog.top,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    // The controls below the frame are of use only while they show.
    for (CWnd* pChild = GetWindow(GW_CHILD); pChild; pChild = pChild->GetWindow(GW_HWNDNEXT)) {
        if (pChild == pFrame)
            continue;
        RECT child{};
        pChild->GetWindowRect(&child);
        // Controls below or to the right of the frame are enabled only while the dialog is
        // expanded.
        if (child.top >= frame.bottom || child.left >= frame.right)
            pChild->EnableWindow(bExpand);
    }
    // DM_REPOSITION moves the enlarged dialog back inside the desktop if needed.
    if (bExpand)
        SendMessage(DM_REPOSITION);
    SetDlgItemText(IDC_MOUNT_PROMPT, LoadText(bExpand ? IDS_PROMPT_COLLAPSE : IDS_PROMPT_EXPAND));
    m_bExpanded = bExpand;
}

void CSysManMountDlg::OnPasswordPrompt() {
    Expand(!m_bExpanded);
}

void CSysManMountDlg::OnRememberPassword() {
    if (!IsDlgButtonChecked(IDC_MOUNT_REMEMBER))
        return;
    CRememberPasswordDlg dlg(this);
    if (dlg.DoModal() != IDOK)
        CheckDlgButton(IDC_MOUNT_REMEMBER, BST_UNCHECKED);
}

// A wrong password clears the field and refocuses it, leaving the dialog open. Any other failure
// shows the system error text and ends with IDCANCEL.
void CSysManMountDlg::OnOK() {
    if (!UpdateData(TRUE))
        return;
    const int nSelected = m_disks.GetCurSel();
    if (nSelected < 0)
        return;
    auto* pDisk = static_cast<CPhysicalDrive*>(m_disks.GetItemDataPtr(nSelected));
    const DWORD dwResult = OpenSecureDiskOnDisk(pDisk, m_strPassword, m_strDrive);
    if (dwResult == ERROR_INVALID_PASSWORD) {
        securedisk::Message(m_hWnd, LoadText(IDS_PASSWORD_ERROR), MB_OK | MB_ICONSTOP);
        m_strPassword.Empty();
        SetDlgItemText(IDC_MOUNT_PASSWORD, u"");
        GetDlgItem(IDC_MOUNT_PASSWORD)->SetFocus();
        return;
    }
    if (dwResult != ERROR_SUCCESS) {
        securedisk::Message(m_hWnd, securedisk::SystemErrorText(dwResult), MB_OK | MB_ICONSTOP);
        EndDialog(IDCANCEL);
        return;
    }
    securedisk::Message(m_hWnd, securedisk::FormatText(IDS_SECURE_DISK_OPENED, m_strDrive), MB_OK | MB_ICONINFORMATION);
    // The password itself is stored only when remember is checked.
    CSecureSetting::SetSecureSetting(m_bRemember, m_bRemember ? static_cast<LPCTSTR>(m_strPassword) : u"");
    EndDialog(IDOK);
}

BOOL CSysManMountDlg::OnHelpInfo(HELPINFO*) {
    ShowHelpTopic(IDD);
    return TRUE;
}
