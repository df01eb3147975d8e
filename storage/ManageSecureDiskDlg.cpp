/*
 * A hub dialog that opens the secure disk's other dialogs. Its three action buttons get icons when
 * it starts. Each handler asks the zentra manager for a count first, then opens its modal child
 * dialog only when that count allows it; otherwise it shows an information message instead. With
 * no manager at all, every check counts as "nothing there".
 */
#include "storage/ManageSecureDiskDlg.h"

#include "storage/SecureDiskUi.h"
#include "storage/SysChangePasswordDlg.h"
#include "storage/SysManDismountDlg.h"
#include "storage/SysManMountDlg.h"
#include "storage/ZentraManager.h"

#include "app/AppServices.h"
#include "app/Utility.h"

#include "resources/KovraIds.h"

#include "platform/afx/ModuleState.h"

IMPLEMENT_DYNAMIC(CManageSecureDiskDlg, CDialog)

namespace {


// Pairs each action button with the resource number of its icon, so setup is a single loop.
constexpr struct {
    int nButton;
    UINT nIcon;
} kButtonIcons[] = {{IDC_MANAGE_OPEN, 545}, {IDC_MANAGE_CHANGE_PASSWORD, 554}, {IDC_MANAGE_CLOSE, 546}};

// False when there is no manager, so the handlers then show their "none open" message instead of a
// dialog.
BOOL AnyOpened() {
    CZentraManager* pManager = AppZentraManager();
    return pManager && pManager->GetOpenedSecureDisks() != 0;
}

} // namespace

BEGIN_MESSAGE_MAP(CManageSecureDiskDlg, CDialog)
ON_BN_CLICKED(IDC_MANAGE_OPEN, OnOpenSecureDisk)
ON_BN_CLICKED(IDC_MANAGE_CHANGE_PASSWORD, OnChangePassword)
ON_BN_CLICKED(IDC_MANAGE_CLOSE, OnCloseSecureDisk)
ON_BN_CLICKED(IDC_MANAGE_EXIT, OnExit)
ON_WM_HELPINFO()
END_MESSAGE_MAP()

CManageSecureDiskDlg::CManageSecureDiskDlg(CWnd* pParent) : CDialog(IDD, pParent) {}

BOOL CManageSecureDiskDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    for (const auto& button : kButtonIcons) {
        // The icon comes from the current resource module; if it does not load, the button keeps
        // its plain face.
        HICON hIcon = ::LoadIconW(AfxGetResourceHandle(), MAKEINTRESOURCEW(button.nIcon));
        if (hIcon)
            SendDlgItemMessage(button.nButton, BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(hIcon));
    }
    return TRUE;
}

void CManageSecureDiskDlg::OnOpenSecureDisk() {
    CZentraManager* pManager = AppZentraManager();
    // The mount dialog is offered only while some disk can still be opened.
    if (pManager && pManager->GetOpenableSecureDiskCount() > 0) {
        CSysManMountDlg dlg(this);
        dlg.DoModal();
        return;
    }
    // Nothing openable has two causes, told apart by whether any disk is already open: all are
    // open, or there is none.
    securedisk::Message(m_hWnd, LoadText(AnyOpened() ? IDS_ALL_SECURE_DISKS_OPEN : IDS_NO_SECURE_DISK),
                        MB_OK | MB_ICONINFORMATION);
}

void CManageSecureDiskDlg::OnChangePassword() {
    if (!AnyOpened()) {
        securedisk::Message(m_hWnd, LoadText(IDS_NO_OPEN_SECURE_DISK), MB_OK | MB_ICONINFORMATION);
        return;
    }
    CSysChangePasswordDlg dlg(this);
    dlg.DoModal();
}

void CManageSecureDiskDlg::OnCloseSecureDisk() {
    if (!AnyOpened()) {
        securedisk::Message(m_hWnd, LoadText(IDS_NO_OPEN_SECURE_DISK), MB_OK | MB_ICONINFORMATION);
        return;
    }
    CSysManDismountDlg dlg(this);
    dlg.DoModal();
}

void CManageSecureDiskDlg::OnExit() {
    EndDialog(IDOK);
}

// F1 shows the help topic keyed by this dialog's ID; TRUE stops the request from going further.
BOOL CManageSecureDiskDlg::OnHelpInfo(HELPINFO*) {
    ShowHelpTopic(IDD);
    return TRUE;
}
