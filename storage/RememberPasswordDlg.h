// CRememberPasswordDlg: "Remember Password Option" (dialog 4102), the confirmation the user must accept before the
// check box "Remember the password of Secure Disk" may stay checked. OK gives IDOK, Cancel IDCANCEL.
#pragma once

#include "resources/KovraIds.h"

#include "platform/afx/Dialog.h"

class CRememberPasswordDlg : public CDialog {
    DECLARE_DYNAMIC(CRememberPasswordDlg)
public:
    enum { IDD = IDD_REMEMBER_PASSWORD };
    explicit CRememberPasswordDlg(CWnd* pParent = nullptr);
};
