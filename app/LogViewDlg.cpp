/*
 * Shows a log file in a tip list. OnInitDialog subclasses the list and, only when the file exists,
 * initialises the log with a '~'-prefixed companion path and a 4096-row limit. It then hooks up
 * the tips callback, attaches the list and applies column widths read from the settings key.
 * OnDestroy writes the widths back only when that setup ran, then detaches the list from the log
 * before the base teardown.
 */
#include "app/LogViewDlg.h"

#include "app/AppServices.h"
#include "app/Utility.h"

#include "resources/KovraIds.h"

#include "platform/registry/registry.h"

IMPLEMENT_DYNAMIC(CLogViewDlg, CDialog)

BEGIN_MESSAGE_MAP(CLogViewDlg, CDialog)
ON_WM_DESTROY()
END_MESSAGE_MAP()

namespace {

constexpr DWORD kMaxRows = 4096;
constexpr int kColumns = 3;
constexpr int kDefaultWidths[kColumns] = {60, 97, 110};
const char16_t* const kWidthNames[kColumns] = {u"Column1Width", u"Column2Width", u"Column3Width"};

constexpr LPCTSTR kShowLogKey = u"Expert\\ShowLog";

} // namespace

BOOL ShowLogTipsCallback(LPVOID) {
    CAppServices* pApp = AppServices();
    // Without app services there is no answer, and the tips are reported as not wanted.
    return pApp ? pApp->ShowLogTips() : 0;
}

CLogViewDlg::CLogViewDlg(CWnd* pParentWnd) : CDialog(IDD, pParentWnd) {}

CLogViewDlg::~CLogViewDlg() = default;

BOOL CLogViewDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    m_list.SubclassDlgItem(IDC_LOG_VIEW_LOG_LIST, this);
    // Returning here leaves m_bColumns FALSE, so OnDestroy keeps whatever widths are already
    // stored.
    if (!PathExists(m_strLogPath))
        return FALSE;
    // The temporary companion sits beside the file: "folder\~name".
    const int nSlash = m_strLogPath.ReverseFind(u'\\');
    const CString strFolder = m_strLogPath.Left(nSlash + 1);
    const CString strName = m_strLogPath.Mid(nSlash + 1);
    CString strTemp;
    strTemp.Format(u"%s~%s", static_cast<LPCTSTR>(strFolder), static_cast<LPCTSTR>(strName));
    m_log.Init(m_strLogPath, strTemp, kMaxRows, TRUE);
    m_list.EnableLogTips(ShowLogTipsCallback, this);
    m_log.AttachStandardListCtrl(&m_list);
    m_bColumns = TRUE;
    int widths[kColumns];
    LoadColumnWidths(widths);
    for (int i = 0; i < kColumns; ++i)
        m_list.SetColumnWidth(i, widths[i]);
    return TRUE;
}

void CLogViewDlg::LoadColumnWidths(int* pWidths) const {
    // The defaults are filled first, so a key that fails to open, or any single bad value, leaves
    // the default for that column.
    for (int i = 0; i < kColumns; ++i)
        pWidths[i] = kDefaultWidths[i];
    HKEY hKey = nullptr;
    if (!OpenAppSettingsKey(kShowLogKey, KEY_READ, TRUE, &hKey))
        return;
    for (int i = 0; i < kColumns; ++i) {
        DWORD dwValue = 0;
        DWORD dwType = 0;
        DWORD dwSize = sizeof dwValue;
        // A value is taken only when it reads successfully as REG_DWORD of exactly 4 bytes; other
        // types or sizes are ignored.
        if (RegQueryValueExW(hKey, kWidthNames[i], nullptr, &dwType, reinterpret_cast<BYTE*>(&dwValue), &dwSize) ==
                ERROR_SUCCESS &&
            dwType == REG_DWORD && dwSize == sizeof dwValue)
            pWidths[i] = static_cast<int>(dwValue);
    }
    RegCloseKey(hKey);
}

void CLogViewDlg::SaveColumnWidths() const {
    HKEY hKey = nullptr;
    // If the key cannot be opened for writing, nothing is saved. The result of each RegSetValueExW
    // is not checked.
    if (!OpenAppSettingsKey(kShowLogKey, KEY_WRITE, TRUE, &hKey))
        return;
    for (int i = 0; i < kColumns; ++i) {
        const DWORD dwValue = static_cast<DWORD>(m_list.GetColumnWidth(i));
        RegSetValueExW(hKey, kWidthNames[i], 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dwValue), sizeof dwValue);
    }
    RegCloseKey(hKey);
}

void CLogViewDlg::OnDestroy() {
    // A viewer that showed no columns (its file was missing) has no widths of the user's to keep.
    if (m_bColumns)
        SaveColumnWidths();
    // The list is detached while its window still exists, before the base OnDestroy runs.
    m_log.DetachListCtrl();
    CDialog::OnDestroy();
}
