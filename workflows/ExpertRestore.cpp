/*
 * Runs the Instant Restore page. OnInitDialog fills the overwrite choices, reads the stored
 * settings, fills drives, sets and tree through the source panel m_source, and hands the options
 * to the back manager. Checking items, switching drive or set, or choosing a new destination leads
 * to Recount, which keeps at most one counting job: a change during a count cancels it and sets
 * m_bRestartCount, so the job's end in OnJobEvent starts the next. A count that ends whole fills
 * m_adwTotals, which OnStartRestore passes to the copy-progress dialog after its checks, the
 * identity pairing and StoreSettings. Shell notices and OnRefreshSources keep lists and tree in
 * step with the disks.
 */
#include "workflows/ExpertRestore.h"

#include "agents/SelectIdentityDlg.h"
#include "app/AppServices.h"
#include "app/Utility.h"
#include "engine/BackAgent.h"
#include "engine/BackManager.h"
#include "engine/CopyProDlg.h"
#include "engine/ItemIDList.h"
#include "engine/ShellItemData.h"
#include "workflows/RestoreSourceOps.h"
#include "workflows/RestoreTarget.h"

#include "resources/KovraIds.h"

#include "platform/afx/DataExchange.h"
#include "platform/afx/WinApp.h"
#include "platform/base/handle.h"
#include "platform/base/strings.h"
#include "platform/registry/registry.h"
#include "platform/shell/browse.h"
#include "platform/shell/changenotify.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/winuser_constants.h"

// Both the chosen-folder radio and the include-path box route to OnSelectedPath, which reads the
// option back from the controls.
IMPLEMENT_DYNAMIC(CExpertRestore, CExpertPage)

BEGIN_MESSAGE_MAP(CExpertRestore, CExpertPage)
ON_BN_CLICKED(IDC_EXPERT_RESTORE_ORIGINAL, OnOriginalPath)
ON_BN_CLICKED(IDC_EXPERT_RESTORE_SELECTED, OnSelectedPath)
ON_BN_CLICKED(IDC_EXPERT_RESTORE_INCLUDE_PATH, OnSelectedPath)
ON_BN_CLICKED(IDC_EXPERT_RESTORE_BROWSE, OnBrowse)
ON_BN_CLICKED(IDC_EXPERT_RESTORE_START, OnStartRestore)
ON_CBN_SELCHANGE(IDC_EXPERT_RESTORE_DRIVES, OnDriveSelChange)
ON_CBN_SELCHANGE(IDC_EXPERT_RESTORE_SETS, OnSetSelChange)
ON_CBN_SELCHANGE(IDC_EXPERT_RESTORE_COVER, OnCoverChange)
ON_MESSAGE(WM_JOB_EVENT, OnJobEvent)
ON_MESSAGE(WM_TREE_CHECK_CHANGED, OnCheckChanged)
ON_WM_DESTROY()
END_MESSAGE_MAP()

namespace {

// Sent to the parent with IDD as wParam when a count ends without a restart following it.
constexpr UINT WM_PAGE_JOB_ENDED = WM_USER + 3112;
// The page's settings under the settings root.
constexpr LPCTSTR kSettingsSubKey = _T("Expert\\Restore");

// Each entry pairs a text with the value stored as CoverOption; because the list sorts its items,
// positions differ from values, so lookups go through item data.
constexpr restoretarget::CoverChoice kCoverChoices[] = {
    {IDS_EXPERT_RESTORE_COVER_ALL, 1}, {IDS_EXPERT_RESTORE_COVER_WARN, 0}, {IDS_EXPERT_RESTORE_COVER_SKIP, 2}};

// The ids of the two radios, the include-path box, the path edit and the browse button, as the
// restoretarget helpers take them.
constexpr restoretarget::PathControls kPathControls{IDC_EXPERT_RESTORE_ORIGINAL, IDC_EXPERT_RESTORE_SELECTED,
                                                    IDC_EXPERT_RESTORE_INCLUDE_PATH, IDC_EXPERT_RESTORE_DEST_PATH,
                                                    IDC_EXPERT_RESTORE_BROWSE};

// A text value of the key read into a zeroed buffer of 2048 characters with a limit of 2048 bytes.
CString ReadText(HKEY hKey, LPCTSTR lpszName) {
    WCHAR buffer[2048] = {};
    DWORD size = 2048;
    DWORD type = 0;
    if (RegQueryValueExW(hKey, lpszName, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS ||
        type != REG_SZ)
        return CString();
    // The limit is in bytes: 2048 bytes hold 1024 UTF-16 units, so index 1023 is the last unit a
    // read can fill, and a value that long keeps its first 1023 characters.
    buffer[1023] = 0;
    return CString(buffer);
}

// Reads into a local and copies only on success, so a missing or wrongly typed value leaves the
// caller's default untouched.
BOOL ReadNumber(HKEY hKey, LPCTSTR lpszName, DWORD& dwValue) {
    DWORD size = sizeof dwValue;
    DWORD type = 0;
    DWORD value = 0;
    if (RegQueryValueExW(hKey, lpszName, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
        type != REG_DWORD)
        return FALSE;
    dwValue = value;
    return TRUE;
}

} // namespace

// m_source gets the ids of the drive icon, the drive and set combos and the tree; it works only
// once OnInitDialog attaches it.
CExpertRestore::CExpertRestore(CWnd* pParentWnd)
    : CExpertPage(IDD, pParentWnd), m_source({IDC_EXPERT_RESTORE_DRIVE_ICON, IDC_EXPERT_RESTORE_DRIVES,
                                              IDC_EXPERT_RESTORE_SETS, IDC_EXPERT_RESTORE_TREE, TRUE}) {}

// A backslash is added only when missing: a config folder "C:\Cfg" gives
// "C:\Cfg\ExpertManualRestore.rpr"; with no services or an empty folder, the bare file name is
// returned.
CString CExpertRestore::GetSelectionPath() {
    CString folder;
    if (CAppServices* pApp = AppServices())
        pApp->GetConfigPath(folder);
    if (!folder.IsEmpty() && folder[folder.GetLength() - 1] != _T('\\'))
        folder += _T('\\');
    return folder + _T("ExpertManualRestore.rpr");
}

void CExpertRestore::DoDataExchange(CDataExchange* pDX) {
    CExpertPage::DoDataExchange(pDX);
    DDX_Text(pDX, IDC_EXPERT_RESTORE_DEST_PATH, m_strDestPath);
}

BOOL CExpertRestore::PreTranslateMessage(MSG* pMsg) {
    // The page never closes itself.
    if (pMsg->message == WM_KEYDOWN && (pMsg->wParam == VK_RETURN || pMsg->wParam == VK_ESCAPE))
        return TRUE;
    return CExpertPage::PreTranslateMessage(pMsg);
}

BOOL CExpertRestore::OnInitDialog() {
    CExpertPage::OnInitDialog();
    // Attached before anything below fills its drives, sets or tree.
    m_source.Attach(this, IDD);
    m_coverCombo.SubclassDlgItem(IDC_EXPERT_RESTORE_COVER, this);

    // 1. The overwrite choices (the list sorts them).
    restoretarget::FillCoverChoices(m_coverCombo, kCoverChoices);

    // 2. The stored settings; a key that cannot be opened leaves the defaults.
    CString destDrive, userAtPC;
    // Both options default to 1 when the key cannot be opened or a value is missing.
    DWORD dwPathOption = 1, dwCoverOption = 1;
    platform::OwnedKey key;
    if (OpenAppSettingsKey(kSettingsSubKey, KEY_READ | KEY_WRITE, TRUE, key.put())) {
        destDrive = ReadText(key.get(), _T("DestDrive"));
        userAtPC = ReadText(key.get(), _T("UserAtPC"));
        ReadNumber(key.get(), _T("RestorePathOption"), dwPathOption);
        ReadNumber(key.get(), _T("CoverOption"), dwCoverOption);
        m_strDestPath = ReadText(key.get(), _T("DestPath"));
    }

    // 3. to 5. The drives that hold backups, the stored one selected (else the last); its icon; its sets, the stored
    // one selected (else the first).
    m_source.FillDrives(destDrive.IsEmpty() ? 0 : destDrive[0]);
    m_source.FillSets(userAtPC);

    // 6. The restore tree of the set.
    FillTree();

    // 7. and 8. The options, clamped, and the destination (an empty or unknown one reads as C:\).
    m_nRestorePathOption = dwPathOption == 0 || dwPathOption > 3 ? 1 : static_cast<int>(dwPathOption);
    if (dwCoverOption > 2)
        dwCoverOption = 1;
    // The combo item whose data equals the stored value is selected, whatever its sorted position.
    for (int i = 0; i < m_coverCombo.GetCount(); ++i)
        if (m_coverCombo.GetItemData(i) == dwCoverOption)
            m_coverCombo.SetCurSel(i);
    if (m_strDestPath.IsEmpty() || !CItemIDList(m_strDestPath.GetString()).IsValid())
        m_strDestPath = _T("C:\\");
    SetDlgItemText(IDC_EXPERT_RESTORE_DEST_PATH, m_strDestPath);
    UpdatePathControls();

    // 9. and 10.
    ApplyOptions();
    // Posted rather than sent, so the root expands only once the message queue runs after
    // initialisation.
    m_source.Tree().PostMessage(WM_TREE_EXPAND_ROOT);
    return TRUE;
}

void CExpertRestore::OnDestroy() {
    // A count still running ends without this page.
    if (m_pCountJob) {
        if (CBackManager* pManager = CBackManager::Get())
            pManager->CancelJob(m_pCountJob);
        // Cleared here because the job's end event no longer reaches this page, so IsCounting
        // reports false afterwards.
        m_pCountJob = nullptr;
    }
    CExpertPage::OnDestroy();
}

int CExpertRestore::GetCoverOption() const {
    // 1 is the fallback when the combo has no usable choice, the same default OnInitDialog uses.
    return restoretarget::ChosenCoverOption(m_coverCombo, 1);
}

void CExpertRestore::FillTree() {
    // Totals are invalid from here on, even when the fill fails and returns early.
    m_bTotalsValid = FALSE;
    if (!m_source.FillTree())
        return;
    CShellTreeCtrl& tree = m_source.Tree();
    if (HTREEITEM hRoot = tree.GetRootItem())
        if (!(tree.GetItemState(hRoot, TVIS_EXPANDED) & TVIS_EXPANDED))
            tree.Expand(hRoot, TVE_EXPAND);
}

void CExpertRestore::OnDriveChanged() {
    // Icon, then tree, then count: the count works on the newly filled tree.
    m_source.ShowSelectedDrive();
    FillTree();
    Recount();
}

void CExpertRestore::OnDriveSelChange() {
    OnDriveChanged();
}

void CExpertRestore::OnSetSelChange() {
    FillTree();
    Recount();
}

void CExpertRestore::OnCoverChange() {
    ApplyOptions();
}

void CExpertRestore::UpdatePathControls() {
    restoretarget::ShowPathOption(*this, kPathControls, m_nRestorePathOption);
    ApplyOptions();
    // With nothing checked, the displayed figures are left as they are.
    if (m_source.Tree().HasCheckedItems())
        Recount();
}

void CExpertRestore::ApplyOptions() {
    if (CBackManager* pManager = CBackManager::Get())
        pManager->SetRestoreOptions(m_nRestorePathOption, m_strDestPath, GetCoverOption());
}

void CExpertRestore::OnOriginalPath() {
    m_nRestorePathOption = 1;
    UpdatePathControls();
}

void CExpertRestore::OnSelectedPath() {
    // Pulls the edited destination into m_strDestPath before the option and path go to the
    // manager.
    UpdateData(TRUE);
    m_nRestorePathOption = restoretarget::ChosenFolderOption(*this, kPathControls);
    UpdatePathControls();
}

void CExpertRestore::OnBrowse() {
    // IsBusy reports this flag for as long as the folder dialog is open.
    m_bBrowsing = TRUE;
    if (restoretarget::BrowseForFolder(*this, BIF_RETURNONLYFSDIRS | BIF_STATUSTEXT, m_strDestPath)) {
        SetDlgItemText(IDC_EXPERT_RESTORE_DEST_PATH, m_strDestPath);
        ApplyOptions();
        if (m_source.Tree().HasCheckedItems())
            Recount();
    }
    m_bBrowsing = FALSE;
}

LRESULT CExpertRestore::OnCheckChanged(WPARAM, LPARAM) {
    Recount();
    return 0;
}

void CExpertRestore::Recount() {
    m_bTotalsValid = FALSE;
    HTREEITEM hRoot = m_source.Tree().GetRootItem();
    // A missing root, or an unchecked one, counts as nothing checked: any count stops as cancelled
    // and the figures show 0.
    if (!hRoot || m_source.Tree().GetCheckState(hRoot) == kStateUnchecked) {
        StopCount(FALSE);
        for (int nId : {IDC_EXPERT_RESTORE_FOLDERS, IDC_EXPERT_RESTORE_FILES, IDC_EXPERT_RESTORE_BYTES})
            SetDlgItemText(nId, _T("0"));
        return;
    }
    // Figures are blanked while a count is pending.
    for (int nId : {IDC_EXPERT_RESTORE_FOLDERS, IDC_EXPERT_RESTORE_FILES, IDC_EXPERT_RESTORE_BYTES})
        SetDlgItemText(nId, _T(""));
    if (m_pCountJob) {
        // The running count ends first; its end starts the new one.
        m_bRestartCount = TRUE;
        if (CBackManager* pManager = CBackManager::Get())
            pManager->CancelJob(m_pCountJob);
        return;
    }
    m_bRestartCount = FALSE;
    StartCount();
}

BOOL CExpertRestore::StartCount() {
    CBackManager* pManager = CBackManager::Get();
    // The flag set depends on whether hidden files are shown.
    const DWORD dwFlags = IsShowHiddenFiles() ? 0x11 : 0x1011;
    if (!pManager ||
        !pManager->CreateJob(&m_pCountJob, m_hWnd, dwFlags, 3, &m_source.Tree(), m_source.SelectedRoot())) {
        // Cleared on failure so IsCounting stays false and Recount will try again next time.
        m_pCountJob = nullptr;
        return FALSE;
    }
    return TRUE;
}

// Does nothing without a job; FALSE marks the count as cancelled so its end clears the totals,
// TRUE makes its end start a fresh count.
void CExpertRestore::StopCount(BOOL bRestart) {
    if (!m_pCountJob)
        return;
    m_bCountCancelled = !bRestart;
    m_bRestartCount = bRestart;
    if (CBackManager* pManager = CBackManager::Get())
        pManager->CancelJob(m_pCountJob);
}

void CExpertRestore::StopRunningJobs() {
    StopCount(FALSE);
}

void CExpertRestore::ShowCounts(const JOB_STATUS* pStatus) {
    CString text;
    const LONGLONG folders = pStatus ? pStatus->dwTotalDirs : 0;
    // Files and bytes include the preparation counters: 40 total files with nPrepareCount1 at 2
    // shows 42; a null status shows 0 for all three.
    const LONGLONG files = pStatus ? static_cast<LONGLONG>(pStatus->dwTotalFiles) + pStatus->nPrepareCount1 : 0;
    const LONGLONG bytes = pStatus ? pStatus->llTotalFileSize + pStatus->nPrepareCount2 : 0;
    // Folder and file counts are shown as int; bytes go through FormatThousands.
    text.Format(_T("%d"), static_cast<int>(folders));
    SetDlgItemText(IDC_EXPERT_RESTORE_FOLDERS, text);
    text.Format(_T("%d"), static_cast<int>(files));
    SetDlgItemText(IDC_EXPERT_RESTORE_FILES, text);
    FormatThousands(text, bytes);
    SetDlgItemText(IDC_EXPERT_RESTORE_BYTES, text);
}

LRESULT CExpertRestore::OnJobEvent(WPARAM wParam, LPARAM lParam) {
    // When the page's controls are gone, the event is ignored and an error code is returned.
    if (!GetDlgItem(IDC_EXPERT_RESTORE_COUNT_STATE) || !GetDlgItem(IDC_EXPERT_RESTORE_FOLDERS) ||
        !GetDlgItem(IDC_EXPERT_RESTORE_FILES) || !GetDlgItem(IDC_EXPERT_RESTORE_BYTES))
        return ERROR_INVALID_WINDOW_HANDLE;
    const auto* pStatus = reinterpret_cast<const JOB_STATUS*>(lParam);
    CString text;
    switch (wParam) {
    case KOVRA_JOB_BEGIN:
        text.LoadString(IDS_RESTORE_CALCULATING);
        SetDlgItemText(IDC_EXPERT_RESTORE_COUNT_STATE, text);
        for (int nId : {IDC_EXPERT_RESTORE_FOLDERS, IDC_EXPERT_RESTORE_FILES, IDC_EXPERT_RESTORE_BYTES})
            SetDlgItemText(nId, _T("0"));
        break;
    case KOVRA_CALC_FILE_BEGIN:
    case KOVRA_CALC_FILE_END:
        ShowCounts(pStatus);
        break;
    case KOVRA_JOB_END:
        // The manager deletes the job after this event.
        m_pCountJob = nullptr;
        // The restart path neither reports to the parent nor sets totals; m_bTotalsValid stays
        // FALSE from Recount.
        if (m_bRestartCount) {
            m_bRestartCount = FALSE;
            m_bCountCancelled = FALSE;
            for (int nId : {IDC_EXPERT_RESTORE_FOLDERS, IDC_EXPERT_RESTORE_FILES, IDC_EXPERT_RESTORE_BYTES})
                SetDlgItemText(nId, _T(""));
            StartCount();
            break;
        }
        text.LoadString(IDS_RESTORE_CALCULATED);
        SetDlgItemText(IDC_EXPERT_RESTORE_COUNT_STATE, text);
        if (CWnd* pParent = GetParent())
            pParent->SendMessage(WM_PAGE_JOB_ENDED, IDD, 0);
        // A cancelled count or a missing status leaves no usable totals, so they are zeroed and
        // the figures reset.
        if (m_bCountCancelled || !pStatus) {
            std::fill(std::begin(m_adwTotals), std::end(m_adwTotals), 0);
            m_bTotalsValid = FALSE;
            m_bCountCancelled = FALSE;
            ShowCounts(nullptr);
            break;
        }
        // Layout: 0 estimated dirs, 1 total dirs, 2 estimated files, 3 total files, 4 and 5 the
        // estimated size low then high, 6 and 7 the total size low then high; a total of
        // 0x100000010 bytes gives 0x10 in 6 and 1 in 7.
        m_adwTotals[0] = pStatus->dwEstimatedDirs;
        m_adwTotals[1] = pStatus->dwTotalDirs;
        m_adwTotals[2] = pStatus->dwEstimatedFiles;
        m_adwTotals[3] = pStatus->dwTotalFiles;
        m_adwTotals[4] = static_cast<DWORD>(static_cast<ULONGLONG>(pStatus->llEstimatedSize) & 0xFFFFFFFFu);
        m_adwTotals[5] = static_cast<DWORD>(static_cast<ULONGLONG>(pStatus->llEstimatedSize) >> 32);
        m_adwTotals[6] = static_cast<DWORD>(static_cast<ULONGLONG>(pStatus->llTotalFileSize) & 0xFFFFFFFFu);
        m_adwTotals[7] = static_cast<DWORD>(static_cast<ULONGLONG>(pStatus->llTotalFileSize) >> 32);
        m_bTotalsValid = TRUE;
        ShowCounts(pStatus);
        break;
    default:
        break;
    }
    return 0;
}

int CExpertRestore::Message(UINT nTextId, LPCTSTR lpszText, UINT nType) {
    CString text, caption;
    // A given text wins over the resource id; the caption is always the Instant Restore tab's
    // name.
    if (lpszText)
        text = lpszText;
    else
        text.LoadString(nTextId);
    caption.LoadString(IDS_TAB_INSTANT_RESTORE);
    return ::MessageBoxW(m_hWnd, text, caption, nType);
}

void CExpertRestore::OnStartRestore() {
    // 1. and 2. A set and something of it.
    if (!m_source.CheckChosen(m_hWnd, IDS_TAB_INSTANT_RESTORE, MB_ICONQUESTION))
        return;
    // 3. A chosen folder for options 2 and 3; one that does not exist yet is made by the restore when the user
    // agrees.
    if (m_nRestorePathOption == 2 || m_nRestorePathOption == 3) {
        CString dest;
        GetDlgItemText(IDC_EXPERT_RESTORE_DEST_PATH, dest);
        if (dest.IsEmpty()) {
            Message(IDS_SELECT_DESTINATION, nullptr, MB_OK | MB_ICONQUESTION);
            return;
        }
        // A path that does not resolve to a shell item needs the user's OK to be made; on cancel,
        // UpdateData(FALSE) puts m_strDestPath back into the edit.
        if (!CItemIDList(dest.GetString()).IsValid() &&
            Message(IDS_CREATE_FOLDER, nullptr, MB_OKCANCEL | MB_ICONQUESTION) != IDOK) {
            UpdateData(FALSE);
            return;
        }
        // Takes the edit's text into m_strDestPath.
        UpdateData(TRUE);
    }
    // Checked before the selection is saved, and again after pairing, because pairing can switch
    // the restore to the original place.
    if (!OriginalDrivesPresent())
        return;
    // 4. Outlook must agree to be closed. 5. The selection; an older one must never be restored in its place.
    if (!m_source.OutlookAgrees(m_hWnd) || !m_source.SaveSelection(m_hWnd, GetSelectionPath(), IDS_TAB_INSTANT_RESTORE))
        return;
    // 6. to 8.
    // The identity step may have turned the restore to the original place.
    if (!PairOEIdentities() || !OriginalDrivesPresent())
        return;
    // The final settings are stored, then handed to the manager before the dialog starts.
    StoreSettings();
    ApplyOptions();
    // 9. One copy-progress dialog at a time.
    CBackManager* pManager = CBackManager::Get();
    if (!pManager || pManager->HasProgressDlg()) {
        Message(IDS_RESTORE_WAITS_FOR_COPY, nullptr, MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    CCopyProDlg progress(this);
    progress.m_nMode = 2;
    progress.m_pExternalTree = &m_source.Tree();
    progress.m_strRestoreSetPath = m_source.SelectedSetPath();
    progress.m_strCaption.LoadString(IDS_TAB_INSTANT_RESTORE);
    // The last count stands in for the dialog's own only when it finished whole over this very selection.
    const BOOL bTotals = !m_pCountJob && m_bTotalsValid;
    if (bTotals)
        progress.m_pTotals = m_adwTotals;
    const INT_PTR nResult = progress.DoModal();
    // 10.
    if (bTotals && nResult != 1)
        PostMessage(WM_TREE_CHECK_CHANGED);
}

BOOL CExpertRestore::OriginalDrivesPresent() {
    // Only the original-place option depends on the set's drives being on this computer.
    if (m_nRestorePathOption != 1)
        return TRUE;
    const CString missing = restoresource::GetMissingOriginalDrives(m_source.Tree());
    if (missing.IsEmpty())
        return TRUE;
    Message(0, restoresource::GetMissingDrivesText(missing), MB_OK | MB_ICONEXCLAMATION);
    return FALSE;
}

void CExpertRestore::StoreSettings() {
    platform::OwnedKey key;
    if (!OpenAppSettingsKey(kSettingsSubKey, KEY_WRITE, TRUE, key.put()))
        return;
    auto text = [&](LPCTSTR lpszName, const CString& value) {
        // Sizes include the terminator: "C:\" takes (3 + 1) * 2 = 8 bytes; each write's result is
        // ignored, and a key that cannot be opened stores nothing.
        RegSetValueExW(key.get(), lpszName, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.GetString()),
                       static_cast<DWORD>((value.GetLength() + 1) * sizeof(WCHAR)));
    };
    auto number = [&](LPCTSTR lpszName, DWORD dwValue) {
        RegSetValueExW(key.get(), lpszName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dwValue), sizeof dwValue);
    };
    const CString drive = m_source.SelectedDrive();
    CString dest;
    GetDlgItemText(IDC_EXPERT_RESTORE_DEST_PATH, dest);
    text(_T("DestDrive"), drive);
    // The serial of the selected source drive is stored next to its letter.
    number(_T("DestSerialNo"), CAppServices::GetVolumeSerialNo(drive));
    text(_T("UserAtPC"), m_source.SelectedSetName());
    number(_T("RestorePathOption"), static_cast<DWORD>(m_nRestorePathOption));
    text(_T("DestPath"), dest);
    number(_T("CoverOption"), static_cast<DWORD>(GetCoverOption()));
}

BOOL CExpertRestore::PairOEIdentities() {
    CBackManager* pManager = CBackManager::Get();
    CStringList sources, targets;
    // Without a manager or with no checked identities, there is nothing to pair and the restore
    // goes on.
    if (!pManager || !pManager->GetCheckedOEIdentities(&m_source.Tree(), sources))
        return TRUE;
    // Identities restore only to the original place: once the user agrees, the option becomes 1,
    // the folder is emptied and the controls follow.
    if (m_nRestorePathOption != 1) {
        if (Message(IDS_OUTLOOK_EXPRESS_NO_PATH, nullptr, MB_OKCANCEL | MB_ICONQUESTION) != IDOK)
            return FALSE;
        m_nRestorePathOption = 1;
        m_strDestPath.Empty();
        CheckDlgButton(IDC_EXPERT_RESTORE_INCLUDE_PATH, BST_UNCHECKED);
        UpdatePathControls();
        UpdateData(FALSE);
    }
    CSelectIdentityDlg dlg(this);
    dlg.m_pSourceList = &sources;
    dlg.m_pTargetList = &targets;
    const INT_PTR nResult = dlg.DoModal();
    if (nResult == IDOK) {
        pManager->SetOEIdentityLists(&m_source.Tree(), sources, targets);
        return TRUE;
    }
    CString text, part;
    // A result of 3 puts an extra sentence in front of the question.
    if (nResult == 3) {
        part.LoadString(IDS_OUTLOOK_EXPRESS_NO_ACCOUNT);
        text = part + _T(" ");
    }
    part.LoadString(IDS_OUTLOOK_EXPRESS_SELECT_IDENTITY);
    text += part;
    if (Message(0, text, MB_OKCANCEL | MB_ICONQUESTION) != IDOK)
        return FALSE;
    // With the user's yes, the identities are unchecked and the restore goes on without them.
    pManager->UncheckOEIdentities(&m_source.Tree());
    return TRUE;
}

void CExpertRestore::OnRefreshSources(LPARAM lParam) {
    const CString drive = m_source.SelectedDrive();
    const CString setName = m_source.SelectedSetName();
    m_source.FillDrives(drive.IsEmpty() ? 0 : drive[0]);
    // A drive that is gone or no longer selected after the refill is handled as a full drive
    // change.
    if (drive.IsEmpty() || m_source.SelectedDrive().CompareNoCase(drive) != 0) {
        OnDriveChanged();
        return;
    }
    m_source.FillSets(setName);
    CShellTreeCtrl& tree = m_source.Tree();
    // When the same set is still selected and the tree has a root, the tree reloads in place,
    // passing lParam on; otherwise it is filled anew.
    if (!setName.IsEmpty() && m_source.SelectedSetName() == setName && tree.GetRootItem()) {
        tree.Reload(static_cast<BOOL>(lParam));
        m_bTotalsValid = FALSE;
    } else {
        FillTree();
    }
    Recount();
}

LRESULT CExpertRestore::OnShellNotify(LONG lEvent, LPCITEMIDLIST pidl1, LPCITEMIDLIST pidl2) {
    CShellTreeCtrl& tree = m_source.Tree();
    const CString path = pidl1 ? CItemIDList(pidl1).GetPath() : CString();
    // Events without a path, or arriving without app services, are ignored.
    if (path.IsEmpty() || !AppServices())
        return 0;
    switch (lEvent) {
    case SHCNE_RENAMEITEM:
        // A rename is handled as a delete of the old path followed by a create of the new one.
        OnShellNotify(SHCNE_DELETE, pidl1, nullptr);
        if (pidl2)
            OnShellNotify(SHCNE_CREATE, pidl2, nullptr);
        return 0;
    case SHCNE_CREATE:
    case SHCNE_UPDATEDIR:
        tree.ProcessShellNotify(lEvent, pidl1, pidl2);
        return 0;
    case SHCNE_DELETE:
        // Deletes reach the tree only when they fall inside the selected set.
        if (m_source.HasSelection() && m_source.IsInSelectedSet(path))
            tree.ProcessShellNotify(lEvent, pidl1, pidl2);
        return 0;
    default:
        break;
    }
    // Drives and sets that come and go; a folder made (the restore sources are refreshed after a backup) and every
    // other event change nothing.
    switch (m_source.OnShellNotify(lEvent, path)) {
    case CRestoreSourcePanel::Change::Drive:
        OnDriveChanged();
        break;
    case CRestoreSourcePanel::Change::Set:
        OnSetSelChange();
        break;
    case CRestoreSourcePanel::Change::FolderInSet:
        // A folder of the shown set reported by the panel is removed from the tree as an RMDIR.
        tree.ProcessShellNotify(SHCNE_RMDIR, pidl1, nullptr);
        break;
    default:
        break;
    }
    return 0;
}
