/*
 * Reads, edits and stores a list of file-name patterns kept as the TAB-joined registry value
 * "Filter" under the application's settings key. OnInitDialog reads the value with ReadFilter,
 * splits it with SplitFilter and puts one pattern in each row of the list. Add and Remove change
 * only the list, and UpdateButtons keeps both buttons in step with the edit box and the selection.
 * OnOK joins the rows again, writes them and records in m_bStored whether the write succeeded.
 * ShowHint collapses the dialog to the frame IDC_COMPACT_FRAME or restores it, keeping the full
 * size in that frame's window data.
 */
#include "workflows/SysFilterSettingDlg.h"

#include "app/AppServices.h"
#include "app/Utility.h"
#include "app/XMLLog.h"

#include "resources/KovraIds.h"

#include "platform/registry/registry.h"
#include "platform/ui/dialog.h"

#include <vector>

IMPLEMENT_DYNAMIC(CSysFilterSettingDlg, CDialog)

BEGIN_MESSAGE_MAP(CSysFilterSettingDlg, CDialog)
ON_BN_CLICKED(IDC_FILTER_ADD, OnAdd)
ON_BN_CLICKED(IDC_FILTER_REMOVE, OnRemove)
ON_EN_CHANGE(IDC_FILTER_NEW_FILTER, OnEditChange)
ON_NOTIFY(LVN_ITEMCHANGED, IDC_FILTER_FILTERS, OnItemChanged)
ON_BN_CLICKED(IDC_FILTER_HINT, OnHint)
ON_MESSAGE(WM_HELP, OnHelpMsg)
END_MESSAGE_MAP()

CSysFilterSettingDlg::CSysFilterSettingDlg(CWnd* pParentWnd) : CDialog(IDD, pParentWnd) {}

// Gives TRUE with an empty string when the key cannot be opened or the value is absent; gives
// FALSE when the value exists but either query fails or its type is not a string type.
BOOL CSysFilterSettingDlg::ReadFilter(CString& strFilter) {
    strFilter.Empty();
    HKEY hKey = nullptr;
    if (!OpenAppSettingsKey(nullptr, KEY_QUERY_VALUE, FALSE, &hKey))
        return TRUE;
    DWORD type = 0, size = 0;
    LONG result = RegQueryValueExW(hKey, u"Filter", nullptr, &type, nullptr, &size);
    if (result == ERROR_FILE_NOT_FOUND) {
        RegCloseKey(hKey);
        return TRUE;
    }
    // The whole value, whatever its length, and a terminator of our own.
    std::vector<WCHAR> buffer(size / sizeof(WCHAR) + 2, 0);
    // The size passed in is one WCHAR short of the buffer, so a value stored without its own
    // terminator still ends in a zero; a 10-byte value gives 7 WCHARs and a size of 12 bytes.
    size = static_cast<DWORD>((buffer.size() - 1) * sizeof(WCHAR));
    if (result == ERROR_SUCCESS)
        result = RegQueryValueExW(hKey, u"Filter", nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size);
    RegCloseKey(hKey);
    if (result != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ))
        return FALSE;
    strFilter = buffer.data();
    return TRUE;
}

// For example, "a\t\tb\t" gives "a", "", "b", and an empty string gives no patterns.
void CSysFilterSettingDlg::SplitFilter(const CString& strFilter, CStringArray& patterns) {
    patterns.RemoveAll();
    CString rest = strFilter;
    for (int tab = rest.Find(_T('\t')); tab >= 0; tab = rest.Find(_T('\t'))) {
        patterns.Add(rest.Left(tab));
        rest = rest.Mid(tab + 1);
    }
    if (!rest.IsEmpty())
        patterns.Add(rest);
}

BOOL CSysFilterSettingDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    m_list.SubclassDlgItem(IDC_FILTER_FILTERS, this);
    m_list.SetExtendedStyle(m_list.GetExtendedStyle() | LVS_EX_FULLROWSELECT);
    RECT client{};
    m_list.GetClientRect(&client);
    // A single column as wide as the client area, so each pattern fills a whole row.
    m_list.InsertColumn(0, u"Heading 1", LVCFMT_LEFT, client.right - client.left);

    CString stored;
    if (!ReadFilter(stored)) {
        // A list that cannot be read is not shown as an empty one that OK would store over it.
        if (auto* pApp = AppServices()) {
            CString text;
            text.Format(u"%s, %d: The file filter cannot be read; it is left as it is.", KOVRA_SOURCE_FILE, __LINE__);
            pApp->Log(text, KOVRA_SOURCE_FILE, __LINE__, CXMLLog::typeError);
        }
        GetDlgItem(IDOK)->EnableWindow(FALSE);
    }
    CStringArray patterns;
    SplitFilter(stored, patterns);
    for (INT_PTR i = 0; i < patterns.GetSize(); ++i)
        m_list.InsertItem(m_list.GetItemCount(), patterns[i]);
    UpdateButtons();
    // m_bExpanded starts TRUE, so this first collapse is not skipped by ShowHint's early return.
    ShowHint(FALSE);
    return TRUE;
}

void CSysFilterSettingDlg::UpdateButtons() {
    CString text;
    GetDlgItemText(IDC_FILTER_NEW_FILTER, text);
    GetDlgItem(IDC_FILTER_ADD)->EnableWindow(!text.IsEmpty());
    GetDlgItem(IDC_FILTER_REMOVE)->EnableWindow(m_list.GetSelectedCount() > 0);
}

// The Add button is enabled only while the edit box holds text; clearing the box disables it again
// through UpdateButtons.
void CSysFilterSettingDlg::OnAdd() {
    CString text;
    GetDlgItemText(IDC_FILTER_NEW_FILTER, text);
    m_list.InsertItem(m_list.GetItemCount(), text);
    SetDlgItemText(IDC_FILTER_NEW_FILTER, u"");
    UpdateButtons();
}

void CSysFilterSettingDlg::OnRemove() {
    // Walks from the end, so deleting an item does not shift the indexes still to be visited.
    for (int i = m_list.GetItemCount() - 1; i >= 0; --i)
        if (m_list.GetItemState(i, LVIS_SELECTED) & LVIS_SELECTED)
            m_list.DeleteItem(i);
    UpdateButtons();
}

void CSysFilterSettingDlg::OnEditChange() {
    UpdateButtons();
}

void CSysFilterSettingDlg::OnItemChanged(NMHDR*, LRESULT* pResult) {
    UpdateButtons();
    *pResult = 0;
}

void CSysFilterSettingDlg::OnHint() {
    ShowHint(!m_bExpanded);
}

void CSysFilterSettingDlg::ShowHint(BOOL bExpand) {
    CWnd* pFrame = GetDlgItem(IDC_COMPACT_FRAME);
    // Returning when the state already matches keeps the stored full size from being overwritten
    // with the collapsed size.
    if (!pFrame || bExpand == m_bExpanded)
        return;
    RECT frame{};
    pFrame->GetWindowRect(&frame);
    RECT dialog{};
    GetWindowRect(&dialog);
    CString caption;
    caption.LoadString(bExpand ? IDS_HINT_HIDE : IDS_HINT_SHOW);
    SetDlgItemText(IDC_FILTER_HINT, caption);
    if (!bExpand) {
        // The full size is kept with the frame that marks the collapsed one.
        ::SetWindowLongPtrW(pFrame->m_hWnd, GWLP_USERDATA,
                            MAKELONG(dialog.right - dialog.left, dialog.bottom - dialog.top));
        pFrame->ShowWindow(SW_HIDE);
    }
    // Children outside the frame are disabled while collapsed and enabled again on expanding; the
    // frame itself and anything overlapping it keep their state.
    for (HWND hChild = ::GetWindow(m_hWnd, GW_CHILD); hChild; hChild = ::GetWindow(hChild, GW_HWNDNEXT)) {
        RECT rc{}, overlap{};
        ::GetWindowRect(hChild, &rc);
        if (hChild != pFrame->m_hWnd && !::IntersectRect(&overlap, &rc, &frame))
            ::EnableWindow(hChild, bExpand);
    }
    if (bExpand) {
        const LONG_PTR size = ::GetWindowLongPtrW(pFrame->m_hWnd, GWLP_USERDATA);
        // LOWORD and HIWORD undo the MAKELONG of the collapse, width low and height high;
        // DM_REPOSITION then moves the grown dialog back inside the work area.
        SetWindowPos(nullptr, 0, 0, LOWORD(size), HIWORD(size), SWP_NOMOVE | SWP_NOZORDER);
        SendMessage(DM_REPOSITION);
    } else {
        // The collapsed size runs from the dialog's top-left corner to the frame's bottom-right,
        // both in screen coordinates; a dialog left of 100 and a frame right of 420 give a width
        // of 320.
        SetWindowPos(nullptr, 0, 0, frame.right - dialog.left, frame.bottom - dialog.top, SWP_NOMOVE | SWP_NOZORDER);
    }
    m_bExpanded = bExpand;
}

LRESULT CSysFilterSettingDlg::OnHelpMsg(WPARAM, LPARAM) {
    ShowHelpTopic(IDD);
    return TRUE;
}

void CSysFilterSettingDlg::OnOK() {
    m_strFilter.Empty();
    // One TAB between items and none after them, the form SplitFilter takes apart.
    for (int i = 0; i < m_list.GetItemCount(); ++i) {
        if (i > 0)
            m_strFilter += _T('\t');
        m_strFilter += m_list.GetItemText(i, 0);
    }
    HKEY hKey = nullptr;
    // The && skips the write when the key cannot be opened or created; the byte count includes the
    // terminator, so "a\tb" writes 4 WCHARs, 8 bytes.
    m_bStored = OpenAppSettingsKey(nullptr, KEY_SET_VALUE, TRUE, &hKey) &&
                RegSetValueExW(hKey, u"Filter", 0, REG_SZ, reinterpret_cast<const BYTE*>(m_strFilter.GetString()),
                               static_cast<DWORD>((m_strFilter.GetLength() + 1) * sizeof(WCHAR))) == ERROR_SUCCESS;
    if (hKey)
        RegCloseKey(hKey);
    if (!m_bStored) {
        // Used for now, but gone at the next start: the user is told through the log, not only a debug entry.
        if (auto* pApp = AppServices()) {
            CString text;
            text.Format(u"%s, %d: Write filter to registry failed.", KOVRA_SOURCE_FILE, __LINE__);
            pApp->Log(text, KOVRA_SOURCE_FILE, __LINE__, CXMLLog::typeError);
        }
    }
    // The dialog closes with IDOK even when storing failed; IsStored reports which happened.
    CDialog::OnOK();
}
