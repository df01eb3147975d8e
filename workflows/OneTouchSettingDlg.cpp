/*
 * Dialog that lets the user pick a one-touch action: it loads the saved choice from the OneTouch
 * DWORD under the settings subkey when it opens and writes the checked button back on OK.
 * OnInitDialog reads through ReadOneTouch, hides the schedule option and checks exactly one button
 * through OnChoose; OnOK reads the buttons back in priority order and stores the result.
 */
#include "workflows/OneTouchSettingDlg.h"

#include "app/AppServices.h"
#include "app/Utility.h"

#include "resources/KovraIds.h"

#include "platform/registry/registry.h"

IMPLEMENT_DYNAMIC(COneTouchSettingDlg, CDialog)

namespace {

constexpr LPCTSTR kSettingsSubKey = _T("Expert\\SystemSetting");

} // namespace

BEGIN_MESSAGE_MAP(COneTouchSettingDlg, CDialog)
ON_BN_CLICKED(IDC_ONE_TOUCH_BACKUP, OnBackup)
ON_BN_CLICKED(IDC_ONE_TOUCH_SCHEDULE, OnSchedule)
ON_BN_CLICKED(IDC_ONE_TOUCH_NOTHING, OnNothing)
ON_MESSAGE(WM_HELP, OnHelpMsg)
END_MESSAGE_MAP()

COneTouchSettingDlg::COneTouchSettingDlg(CWnd* pParentWnd) : CDialog(IDD, pParentWnd) {}

DWORD COneTouchSettingDlg::ReadOneTouch() {
    DWORD value = IDC_ONE_TOUCH_BACKUP;
    HKEY hKey = nullptr;
    if (OpenAppSettingsKey(kSettingsSubKey, KEY_QUERY_VALUE, FALSE, &hKey)) {
        DWORD stored = 0, type = 0, size = sizeof stored;
        if (RegQueryValueExW(hKey, u"OneTouch", nullptr, &type, reinterpret_cast<BYTE*>(&stored), &size) ==
                ERROR_SUCCESS &&
            type == REG_DWORD)
            value = stored;
        RegCloseKey(hKey);
    }
    // Any value other than NOTHING, whether missing, not a DWORD or a stored SCHEDULE, collapses
    // to BACKUP, so a schedule choice never survives a reload.
    return value == IDC_ONE_TOUCH_NOTHING ? IDC_ONE_TOUCH_NOTHING : IDC_ONE_TOUCH_BACKUP;
}

BOOL COneTouchSettingDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    m_dwChoice = ReadOneTouch();
    if (CWnd* pSchedule = GetDlgItem(IDC_ONE_TOUCH_SCHEDULE))
        pSchedule->ShowWindow(SW_HIDE);
    // If no control exists for the loaded id, NOTHING is checked instead.
    OnChoose(GetDlgItem(static_cast<int>(m_dwChoice)) ? m_dwChoice : IDC_ONE_TOUCH_NOTHING);
    return TRUE;
}

void COneTouchSettingDlg::OnChoose(UINT nId) {
    for (UINT id : {IDC_ONE_TOUCH_BACKUP, IDC_ONE_TOUCH_SCHEDULE, IDC_ONE_TOUCH_NOTHING})
        CheckDlgButton(static_cast<int>(id), id == nId ? BST_CHECKED : BST_UNCHECKED);
}

LRESULT COneTouchSettingDlg::OnHelpMsg(WPARAM, LPARAM) {
    ShowHelpTopic(IDD);
    return TRUE;
}

void COneTouchSettingDlg::OnOK() {
    // When no button is checked, the choice becomes NOTHING.
    m_dwChoice = IsDlgButtonChecked(IDC_ONE_TOUCH_BACKUP)     ? IDC_ONE_TOUCH_BACKUP
                 : IsDlgButtonChecked(IDC_ONE_TOUCH_SCHEDULE) ? IDC_ONE_TOUCH_SCHEDULE
                                                              : IDC_ONE_TOUCH_NOTHING;
    HKEY hKey = nullptr;
    // A failed open or write is ignored, and the dialog still closes.
    if (OpenAppSettingsKey(kSettingsSubKey, KEY_SET_VALUE, TRUE, &hKey)) {
        RegSetValueExW(hKey, u"OneTouch", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&m_dwChoice), sizeof m_dwChoice);
        RegCloseKey(hKey);
    }
    CDialog::OnOK();
}
