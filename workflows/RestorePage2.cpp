/*
 * Runs the target page of the Instant Restore wizard: where restored items go and how existing
 * files are treated. Option 1 is the original place; options 2 and 3 use a chosen folder. Every
 * change of option, folder or cover choice goes at once to CBackManager through ApplyOptions, so
 * the manager holds the page's current state. Finish checks the target and then sends the options
 * once more.
 */
#include "workflows/RestorePage2.h"

#include "app/Utility.h"
#include "app/WizardDialog.h"
#include "engine/BackManager.h"
#include "engine/ItemIDList.h"
#include "workflows/RestorePage1.h"
#include "workflows/RestoreSourceOps.h"
#include "workflows/RestoreTarget.h"

#include "resources/KovraIds.h"

#include "platform/afx/DataExchange.h"
#include "platform/shell/browse.h"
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

// Each entry pairs a shown string with the cover value that is passed on to CBackManager.
constexpr restoretarget::CoverChoice kCoverChoices[] = {
    {IDS_RESTORE_TARGET_COVER_ALL, 1}, {IDS_RESTORE_TARGET_COVER_WARN, 0}, {IDS_RESTORE_TARGET_COVER_SKIP, 2}};

constexpr restoretarget::PathControls kPathControls{IDC_RESTORE_TARGET_ORIGINAL, IDC_RESTORE_TARGET_SELECTED,
                                                    IDC_RESTORE_TARGET_INCLUDE_PATH, IDC_RESTORE_TARGET_PATH,
                                                    IDC_RESTORE_TARGET_BROWSE};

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
    restoretarget::FillCoverChoices(m_coverCombo, kCoverChoices);
    m_coverCombo.SetCurSel(0);
    // The page starts at option 1, the original place, with "C:\" offered as the folder in case
    // the user switches to a chosen one.
    m_strTargetFolder = _T("C:\\");
    SetDlgItemText(IDC_RESTORE_TARGET_PATH, m_strTargetFolder);
    m_nPathOption = 1;
    UpdateOptionControls();
    return TRUE;
}

int RestorePage2::GetCoverOption() const {
    return restoretarget::ChosenCoverOption(m_coverCombo, 0);
}

void RestorePage2::UpdateOptionControls() {
    restoretarget::ShowPathOption(*this, kPathControls, m_nPathOption);
    ApplyOptions();
}

void RestorePage2::ApplyOptions() {
    // Without a manager, the choices stay on the page only.
    if (CBackManager* pManager = CBackManager::Get())
        pManager->SetRestoreOptions(m_nPathOption, m_strTargetFolder, GetCoverOption());
}

void RestorePage2::OnOriginalPath() {
    m_nPathOption = 1;
    UpdateOptionControls();
}

void RestorePage2::OnSelectedPath() {
    // The edit box is read first, so a folder typed by hand is the one the new option is applied
    // with.
    UpdateData(TRUE);
    m_nPathOption = restoretarget::ChosenFolderOption(*this, kPathControls);
    UpdateOptionControls();
}

void RestorePage2::OnCoverChange() {
    // The folder is read as well, since ApplyOptions sends it together with the cover choice.
    UpdateData(TRUE);
    ApplyOptions();
}

void RestorePage2::OnBrowse() {
    // A cancelled browse leaves the folder and the options untouched.
    if (!restoretarget::BrowseForFolder(*this, BIF_RETURNONLYFSDIRS | BIF_DONTGOBELOWDOMAIN, m_strTargetFolder))
        return;
    SetDlgItemText(IDC_RESTORE_TARGET_PATH, m_strTargetFolder);
    ApplyOptions();
}

BOOL RestorePage2::OnWizardFinish() {
    CString caption;
    caption.LoadString(IDS_MAIN_INSTANT_RESTORE);
    // Options 2 and 3 both restore into the typed folder, which must be named. A folder the shell
    // cannot resolve is offered for creation, and Cancel keeps the wizard open.
    if (m_nPathOption == 2 || m_nPathOption == 3) {
        CString target;
        GetDlgItemText(IDC_RESTORE_TARGET_PATH, target);
        if (target.IsEmpty()) {
            CString text;
            // The message shown is the text of the page's own location control.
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
        // A source page that was never created has no tree to ask, so no drive is reported
        // missing.
        const CString missing =
            pSource && pSource->IsCreated() ? restoresource::GetMissingOriginalDrives(pSource->GetTree()) : CString();
        if (!missing.IsEmpty()) {
            ::MessageBoxW(m_hWnd, restoresource::GetMissingDrivesText(missing), caption, MB_OK | MB_ICONEXCLAMATION);
            return FALSE;
        }
    }
    // This final call hands the manager the values UpdateData has just read.
    ApplyOptions();
    return TRUE;
}

LRESULT RestorePage2::OnHelpMsg(WPARAM, LPARAM) {
    ShowHelpTopic(IDD_RESTORE_SOURCE_PAGE);
    return TRUE;
}
