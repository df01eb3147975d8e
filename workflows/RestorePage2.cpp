#include "workflows/RestorePage2.h"

#include "app/Utility.h"
#include "app/WizardDialog.h"
#include "engine/BackManager.h"
#include "engine/ItemIDList.h"
#include "workflows/RestorePage1.h"
#include "workflows/RestoreSourceOps.h"

#include "resources/KovraIds.h"

#include "platform/afx/DataExchange.h"
#include "platform/shell/browse.h"
#include "platform/shell/idlist.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/winuser_constants.h"

IMPLEMENT_DYNAMIC(RestorePage2, CWizardPage)

BEGIN_MESSAGE_MAP(RestorePage2, CWizardPage)
ON_BN_CLICKED(IDC_RESTORE_TARGET_ORIGINAL, OnOriginalPath)
ON_BN_CLICKED(IDC_RESTORE_TARGET_SELECTED, OnSelectedPath)
ON_BN_CLICKED(IDC_RESTORE_TARGET_INCLUDE_PATH, OnSelectedPath)
ON_BN_CLICKED(IDC_RESTORE_TARGET_BROWSE, OnBrowse)
ON_CONTROL(10, IDC_RESTORE_TARGET_COVER, OnCoverChange) // CBN_SELENDCANCEL
ON_CBN_SELCHANGE(IDC_RESTORE_TARGET_COVER, OnCoverChange)
ON_MESSAGE(WM_HELP, OnHelpMsg)
END_MESSAGE_MAP()

namespace {


// The overwrite choices: the text's string id and the option the backup manager takes.
constexpr struct {
    UINT nText;
    int nOption;
} kCoverChoices[] = {
    {IDS_RESTORE_TARGET_COVER_ALL, 1}, {IDS_RESTORE_TARGET_COVER_WARN, 0}, {IDS_RESTORE_TARGET_COVER_SKIP, 2}};

} // namespace

RestorePage2::RestorePage2(CWnd* pParentWnd) : CWizardPage(IDD_RESTORE_TARGET_PAGE, pParentWnd) {}

RestorePage2::~RestorePage2() = default;

void RestorePage2::DoDataExchange(CDataExchange* pDX) {
    CWizardPage::DoDataExchange(pDX);
    DDX_Text(pDX, IDC_RESTORE_TARGET_PATH, m_strTargetFolder);
}

BOOL RestorePage2::OnInitDialog() {
    CWizardPage::OnInitDialog();
    m_coverCombo.SubclassDlgItem(IDC_RESTORE_TARGET_COVER, this);
    for (const auto& choice : kCoverChoices) {
        CString text;
        text.LoadString(choice.nText);
        const int nIndex = m_coverCombo.AddString(text);
        if (nIndex >= 0)
            m_coverCombo.SetItemData(nIndex, static_cast<DWORD_PTR>(choice.nOption));
    }
    m_coverCombo.SetCurSel(0);
    m_strTargetFolder = _T("C:\\");
    SetDlgItemText(IDC_RESTORE_TARGET_PATH, m_strTargetFolder);
    m_nPathOption = 1;
    UpdateOptionControls();
    return TRUE;
}

int RestorePage2::GetCoverOption() const {
    const int nSel = m_coverCombo.GetCurSel();
    return nSel == CB_ERR ? 0 : static_cast<int>(m_coverCombo.GetItemData(nSel));
}

void RestorePage2::UpdateOptionControls() {
    const BOOL bSelected = m_nPathOption == 2 || m_nPathOption == 3;
    CheckDlgButton(IDC_RESTORE_TARGET_ORIGINAL, bSelected ? BST_UNCHECKED : BST_CHECKED);
    CheckDlgButton(IDC_RESTORE_TARGET_SELECTED, bSelected ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(IDC_RESTORE_TARGET_INCLUDE_PATH, m_nPathOption == 2 ? BST_UNCHECKED : BST_CHECKED);
    for (int nId : {IDC_RESTORE_TARGET_PATH, IDC_RESTORE_TARGET_BROWSE, IDC_RESTORE_TARGET_INCLUDE_PATH})
        if (CWnd* pControl = GetDlgItem(nId))
            pControl->EnableWindow(bSelected);
    ApplyOptions();
}

void RestorePage2::ApplyOptions() {
    if (CBackManager* pManager = CBackManager::Get())
        pManager->SetRestoreOptions(m_nPathOption, m_strTargetFolder, GetCoverOption());
}

void RestorePage2::OnOriginalPath() {
    m_nPathOption = 1;
    UpdateOptionControls();
}

void RestorePage2::OnSelectedPath() {
    UpdateData(TRUE);
    m_nPathOption = IsDlgButtonChecked(IDC_RESTORE_TARGET_INCLUDE_PATH) == BST_CHECKED ? 3 : 2;
    UpdateOptionControls();
}

void RestorePage2::OnCoverChange() {
    UpdateData(TRUE);
    ApplyOptions();
}

void RestorePage2::OnBrowse() {
    CString title;
    title.LoadString(IDS_CURRENT_FOLDER);
    WCHAR name[MAX_PATH] = {};
    BROWSEINFOW info{};
    info.hwndOwner = m_hWnd;
    info.pszDisplayName = name;
    info.lpszTitle = title;
    info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_DONTGOBELOWDOMAIN;
    info.lpfn = BrowseFolderCallback;
    PIDLIST_ABSOLUTE pidl = SHBrowseForFolderW(&info);
    if (!pidl)
        return;
    WCHAR path[2048] = {};
    const BOOL bPath = SHGetPathFromIDListW(pidl, path);
    ILFree(pidl);
    if (!bPath)
        return;
    m_strTargetFolder = path;
    SetDlgItemText(IDC_RESTORE_TARGET_PATH, m_strTargetFolder);
    ApplyOptions();
}

BOOL RestorePage2::OnWizardFinish() {
    CString caption;
    caption.LoadString(IDS_MAIN_INSTANT_RESTORE);
    if (m_nPathOption == 2 || m_nPathOption == 3) {
        CString target;
        GetDlgItemText(IDC_RESTORE_TARGET_PATH, target);
        if (target.IsEmpty()) {
            CString text;
            GetDlgItemText(IDC_RESTORE_TARGET_LOCATION, text);
            ::MessageBoxW(m_hWnd, text, caption, MB_OK | MB_ICONQUESTION);
            return FALSE;
        }
        if (!CItemIDList(target.GetString()).IsValid()) {
            CString text;
            text.LoadString(IDS_CREATE_FOLDER);
            if (::MessageBoxW(m_hWnd, text, caption, MB_OKCANCEL | MB_ICONQUESTION) != IDOK)
                return FALSE;
        }
        UpdateData(TRUE);
    } else if (GetWizard()) {
        // The original place: every drive the checked items came from must be there, or nothing is restored.
        auto* pSource = dynamic_cast<RestorePage1*>(GetWizard()->GetPageById(IDD_RESTORE_SOURCE_PAGE));
        const CString missing =
            pSource && pSource->IsCreated() ? restoresource::GetMissingOriginalDrives(pSource->GetTree()) : CString();
        if (!missing.IsEmpty()) {
            ::MessageBoxW(m_hWnd, restoresource::GetMissingDrivesText(missing), caption, MB_OK | MB_ICONEXCLAMATION);
            return FALSE;
        }
    }
    ApplyOptions();
    return TRUE;
}

LRESULT RestorePage2::OnHelpMsg(WPARAM, LPARAM) {
    ShowHelpTopic(IDD_RESTORE_SOURCE_PAGE);
    return TRUE;
}
