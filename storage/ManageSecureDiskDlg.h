// CManageSecureDiskDlg: "Manage Secure Disk" (dialog 2900), the one place that reaches the secure disk's dialogs:
// open (2905), change the password (2903) and close (2908), each offered only when there is a disk it can act on;
// "Exit" (2910) closes it with IDOK. GUI thread.
#pragma once

#include "resources/KovraIds.h"

#include "platform/afx/Dialog.h"

class CManageSecureDiskDlg : public CDialog {
    DECLARE_DYNAMIC(CManageSecureDiskDlg)
public:
    enum { IDD = IDD_MANAGE_SECURE_DISK };
    explicit CManageSecureDiskDlg(CWnd* pParent = nullptr);

protected:
    BOOL OnInitDialog() override;
    void OnOpenSecureDisk();
    void OnChangePassword();
    void OnCloseSecureDisk();
    void OnExit();
    BOOL OnHelpInfo(HELPINFO* pHelpInfo);

    DECLARE_MESSAGE_MAP()
};
