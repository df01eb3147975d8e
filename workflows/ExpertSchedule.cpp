/*
 * Runs scheduled backups for one page of the Expert Mode dialog, keeping its settings under the
 * "Expert\Schedule" key and its tree selection in a file in the config folder. A posted init
 * message loads those settings into the controls and, when "Running" was stored and the settings
 * are complete, starts the timer again. The Start/Stop button validates the page, saves it, starts
 * or stops the timer, then measures the selection against the destination's free space. Each timer
 * firing posts WM_SCHEDULE_RUN, whose handler runs a modal copy-progress dialog. m_bMeasuring,
 * m_bServiceRunning, m_nRunning and m_dwTotals carry state between these paths.
 */
#include "workflows/ExpertSchedule.h"

#include "app/AppServices.h"
#include "app/Utility.h"
#include "engine/BackAgent.h"
#include "engine/BackManager.h"
#include "engine/CopyProDlg.h"
#include "engine/EstimateSizeDlg.h"
#include "storage/ZentraManager.h"
#include "workflows/DestinationBox.h"
#include "workflows/ExpertModeDlg.h"
#include "workflows/PageSettings.h"

#include "resources/KovraIds.h"

#include "platform/afx/ModuleState.h"
#include "platform/base/clock.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/winuser_constants.h"

IMPLEMENT_DYNAMIC(CExpertSchedule, CExpertPage)

namespace {


// Values of m_nListKind; OnDaily sets it to -1, meaning the list is empty.
constexpr int kListMonthDays = 1;
constexpr int kListWeekdays = 2;

// Logs a string id only when application services exist; without them nothing is logged.
void LogSystem(UINT nId, int nLine, int nType) {
    if (CAppServices* pApp = AppServices())
        pApp->LogId(nId, KOVRA_SOURCE_FILE, nLine, nType);
}

// Three numbers separated by exactly two of the separator, each of digits only.
BOOL ParseTriple(const CString& strText, TCHAR chSeparator, int values[3]) {
    // Trace for ':': "12:05:09" gives {12, 5, 9}. "1::2" fails because the second separator
    // follows no digit, "1:2:3:" fails when nPart passes 2, and "1:2:" fails at the end because no
    // digits follow. The limit of nine digits keeps each part below 1,000,000,000, within int.
    int nPart = 0;
    int nDigits = 0;
    values[0] = values[1] = values[2] = 0;
    for (int i = 0; i < strText.GetLength(); ++i) {
        const TCHAR ch = strText[i];
        if (ch == chSeparator) {
            if (nDigits == 0 || ++nPart > 2)
                return FALSE;
            nDigits = 0;
        } else if (ch >= _T('0') && ch <= _T('9')) {
            if (++nDigits > 9)
                return FALSE;
            values[nPart] = values[nPart] * 10 + (ch - _T('0'));
        } else {
            return FALSE;
        }
    }
    return nPart == 2 && nDigits > 0;
}

// Six numbers "y/m/d h:m:s".
BOOL ParseDateAndTime(const CString& strText, int values[6]) {
    // Splits at the first space, rejecting text that starts with a space or has none. The date
    // parts fill values[0..2] and the time parts fill values[3..5].
    const int nSpace = strText.Find(_T(' '));
    return nSpace > 0 && ParseTriple(strText.Left(nSpace), _T('/'), values) &&
           ParseTriple(strText.Mid(nSpace + 1), _T(':'), values + 3);
}

} // namespace

BEGIN_MESSAGE_MAP(CExpertSchedule, CExpertPage)
ON_BN_CLICKED(IDC_SCHEDULE_DAILY, OnDaily)
ON_BN_CLICKED(IDC_SCHEDULE_MONTHLY, OnMonthly)
ON_BN_CLICKED(IDC_SCHEDULE_WEEKLY, OnWeekly)
ON_CBN_SELCHANGE(IDC_SCHEDULE_DEST, OnSelChangeDest)
ON_BN_CLICKED(IDC_SCHEDULE_START, OnStartStopClicked)
ON_MESSAGE(WM_SCHEDULE_INIT, OnDeferredInit)
ON_MESSAGE(WM_DRIVE_NOTIFY, OnDestinationNotice)
ON_MESSAGE(WM_SCHEDULE_RUN, OnScheduleRun)
ON_MESSAGE(WM_SCHEDULE_PROMPT, OnSchedulePrompt)
ON_MESSAGE(WM_TREE_CHECK_CHANGED, OnCheckChanged)
ON_MESSAGE(WM_DEST_SPACE_CHANGED, OnDestSpaceChanged)
END_MESSAGE_MAP()

CExpertSchedule::CExpertSchedule(CWnd* pParentWnd) : CExpertPage(IDD, pParentWnd) {}

CExpertSchedule::~CExpertSchedule() {
    // m_hDriveIcon is filled by CDestinationBox::Refresh and released only here.
    if (m_hDriveIcon)
        ::DestroyIcon(m_hDriveIcon);
}

void CExpertSchedule::RemoveRegistry() {
    // Removes the page's whole settings key, values and all.
    CPageSettings(_T("Expert\\Schedule")).RemoveKey();
}

// Adds a backslash only when the config folder does not end in one. With no config folder, the
// bare file name is returned.
CString CExpertSchedule::SelectionPath() const {
    CString folder;
    if (CAppServices* pApp = AppServices())
        pApp->GetConfigPath(folder);
    if (!folder.IsEmpty() && folder[folder.GetLength() - 1] != _T('\\'))
        folder += _T('\\');
    return folder + _T("ExpertScheduleBackup.rpr");
}

BOOL CExpertSchedule::OnInitDialog() {
    CExpertPage::OnInitDialog();
    SetDlgItemText(IDC_SCHEDULE_START, LoadText(IDS_SCHEDULE_START));
    // Heavy setup is posted to OnDeferredInit, so it runs once dialog creation has returned.
    PostMessage(WM_SCHEDULE_INIT);
    return TRUE;
}

BOOL CExpertSchedule::PreTranslateMessage(MSG* pMsg) {
    // Enter and Escape are swallowed, so neither key reaches the page's dialog handling.
    if (pMsg->message == WM_KEYDOWN && (pMsg->wParam == VK_RETURN || pMsg->wParam == VK_ESCAPE))
        return TRUE;
    return CExpertPage::PreTranslateMessage(pMsg);
}

LRESULT CExpertSchedule::OnDeferredInit(WPARAM, LPARAM) {
    // m_tree is subclassed in LoadSettings, so a second init message returns here. Without this
    // guard every control would be subclassed twice.
    if (m_tree.m_hWnd)
        return 0; // once
    if (CAppServices* pApp = AppServices()) {
        if (CZentraManager* pManager = pApp->GetZentraManager())
            m_bRegistered = pManager->RegisterWindow(this, 0);
    }
    m_strKey = CPageSettings(_T("Expert\\Schedule")).GetKeyPath();
    CTime tmStart;
    int nType = -1;
    DWORD dwMask = 0;
    // Every control is set up by LoadSettings whether or not the stored settings are complete. The
    // service is restarted only when "Running" was stored and LoadSettings returned TRUE.
    const BOOL bComplete = LoadSettings(tmStart, nType, dwMask);
    RefreshDestination();
    SetStatus(IDS_SERVICE_STOP);
    BOOL bAttempted = FALSE;
    if (m_nRunning && bComplete) {
        bAttempted = TRUE;
        if (StartService(tmStart, nType, dwMask)) {
            m_bServiceRunning = TRUE;
            SetStatus(IDS_SERVICE_START);
            // A NextTime more than 3 seconds in the past means a run was missed while the page was
            // closed, so a run is posted at once with wParam 0.
            if (CheckMissedRun())
                PostMessage(WM_SCHEDULE_RUN, 0, 0);
        } else {
            SetStatus(IDS_SERVICE_STOP);
        }
    }
    // Controls are switched only after a start was tried: locked when it succeeded, left enabled
    // when it failed.
    if (bAttempted)
        UpdateControls(!m_bServiceRunning);
    m_tree.PostMessage(WM_TREE_EXPAND_ROOT);
    return 0;
}

// Reads every setting first, then subclasses the controls and fills them; the subclassing ties
// this method to the single call from OnDeferredInit. It returns TRUE only when the tree has
// checked items, the destination was found, date and time are valid, and a weekly or monthly
// schedule has a nonzero mask. Repeat=2 with RepeatMask=0 gives FALSE.
BOOL CExpertSchedule::LoadSettings(CTime& tmStart, int& nType, DWORD& dwMask) {
    const CPageSettings settings(_T("Expert\\Schedule"));
    CString date, time;
    DWORD dwRepeat = 0, dwRepeatMask = 0, dwRunning = 0;
    const BOOL bDate = settings.ReadString(_T("StartDate"), date);
    const BOOL bTime = settings.ReadString(_T("StartTime"), time);
    settings.ReadDword(_T("Repeat"), dwRepeat);
    settings.ReadDword(_T("RepeatMask"), dwRepeatMask);
    settings.ReadDword(_T("Running"), dwRunning);
    m_nRunning = dwRunning ? 1 : 0;

    m_combo.SubclassDlgItem(IDC_SCHEDULE_DEST, this);
    const BOOL bFound = LoadDestination(settings);

    m_date.SubclassDlgItem(IDC_SCHEDULE_DATE, this);
    m_time.SubclassDlgItem(IDC_SCHEDULE_TIME, this);
    int d[3] = {};
    int t[3] = {};
    // The year must lie in 1970..2038 and the day within DaysInMonth, so day 30 of month 2 is
    // refused in any year. ParseTriple never yields negatives, so the time check needs upper
    // bounds only.
    const BOOL bDateOk = bDate && ParseTriple(date, _T('/'), d) && d[0] >= 1970 && d[0] <= 2038 && d[1] >= 1 &&
                         d[1] <= 12 && d[2] >= 1 && d[2] <= static_cast<int>(platform::clock::DaysInMonth(d[0], d[1]));
    const BOOL bTimeOk = bTime && ParseTriple(time, _T(':'), t) && t[0] <= 23 && t[1] <= 59 && t[2] <= 59;
    if (bDateOk) {
        const CTime day(d[0], d[1], d[2], 0, 0, 0);
        m_date.SetTime(&day);
    }
    if (bTimeOk) {
        // The time control shows a time of day, so the stored time is set on today's date.
        const CTime now = CTime::GetCurrentTime();
        const CTime at(now.GetYear(), now.GetMonth(), now.GetDay(), t[0], t[1], t[2]);
        m_time.SetTime(&at);
    }

    m_tree.SubclassDlgItem(IDC_SCHEDULE_TREE, this);
    m_tree.InitTree(603, 130, 700, IDD, kTreeBackup, FALSE);
    if (CBackManager* pManager = CBackManager::Get())
        pManager->FillSourceTree(&m_tree);
    if (CAppServices* pApp = AppServices()) {
        CString filter;
        pApp->GetFilter(filter);
        m_tree.SetFilter(filter);
    }
    m_tree.LoadSelection(SelectionPath());

    m_repeat.SubclassDlgItem(IDC_SCHEDULE_REPEAT, this);
    m_repeat.AttachToGroup(IDC_SCHEDULE_REPEAT_FRAME, FALSE);
    m_list.SubclassDlgItem(IDC_SCHEDULE_DAYS, this);
    m_list.SetColumns(_T("column1, 87"));
    m_list.SetGridLines(FALSE);
    m_list.SetCheckBoxes(TRUE);
    // The repeat box starts checked whatever was stored. A stored Repeat of 0 still gives nType -1
    // and the daily radio.
    m_repeat.SetCheck(BST_CHECKED);

    switch (dwRepeat) {
    case 2:
        nType = 1;
        SelectRadio(IDC_SCHEDULE_WEEKLY);
        OnWeekly();
        break;
    case 3:
        nType = 2;
        SelectRadio(IDC_SCHEDULE_MONTHLY);
        OnMonthly();
        break;
    case 1:
        nType = 0;
        SelectRadio(IDC_SCHEDULE_DAILY);
        OnDaily();
        break;
    default:
        nType = -1;
        SelectRadio(IDC_SCHEDULE_DAILY);
        OnDaily();
        break;
    }
    // A mask belongs only to weekly (1) and monthly (2). Any other type passes 0, and a stored
    // RepeatMask is ignored.
    dwMask = nType == 1 || nType == 2 ? dwRepeatMask : 0;
    CheckMask(dwMask);
    // tmStart is left as the caller passed it when date or time is invalid.
    if (bDateOk && bTimeOk)
        tmStart = CTime(d[0], d[1], d[2], t[0], t[1], t[2]);
    return m_tree.HasCheckedItems() && bFound && bDateOk && bTimeOk && ((nType != 1 && nType != 2) || dwMask != 0);
}

void CExpertSchedule::SelectRadio(int nId) {
    // The three radios one by one: the start button and the repeat box lie between their ids.
    for (int nRadio : {IDC_SCHEDULE_DAILY, IDC_SCHEDULE_WEEKLY, IDC_SCHEDULE_MONTHLY})
        CheckDlgButton(nRadio, nRadio == nId ? BST_CHECKED : BST_UNCHECKED);
}

// Does nothing when the list already holds this kind, so checks made on it survive. Each row's
// item data is its bit: month day d is bit d - 1 (day 31 is bit 30), and weekday i is bit i,
// starting at Sunday.
void CExpertSchedule::FillDayList(int nKind) {
    if (m_nListKind == nKind)
        return;
    m_list.DeleteAllItems();
    if (nKind == kListMonthDays) {
        for (int d = 1; d <= 31; ++d) {
            CString text;
            text.Format(_T("%d"), d);
            const int nItem = m_list.InsertItem(m_list.GetItemCount(), text);
            m_list.SetItemData(nItem, static_cast<DWORD_PTR>(d - 1));
        }
    } else if (nKind == kListWeekdays) {
        for (int i = 0; i < 7; ++i) {
            const int nItem = m_list.InsertItem(m_list.GetItemCount(), LoadText(IDS_DAY_SUNDAY + i));
            m_list.SetItemData(nItem, static_cast<DWORD_PTR>(i));
        }
    }
    m_nListKind = nKind;
}

DWORD CExpertSchedule::CheckedMask() const {
    // Each row carries its bit, so the mask stays right whatever the rows' order.
    DWORD dwMask = 0;
    for (int i = 0; i < m_list.GetItemCount(); ++i) {
        // With Sunday (bit 0) and Tuesday (bit 2) checked, the mask is 1 | 4 = 5. The bit < 32
        // test keeps the shift within a DWORD.
        const DWORD_PTR bit = m_list.GetItemData(i);
        if (m_list.GetCheck(i) && bit < 32)
            dwMask |= 1u << bit;
    }
    return dwMask;
}

// The inverse of CheckedMask: a row is checked exactly when its bit is set. Mask 5 checks Sunday
// and Tuesday and unchecks the rest.
void CExpertSchedule::CheckMask(DWORD dwMask) {
    for (int i = 0; i < m_list.GetItemCount(); ++i) {
        const DWORD_PTR bit = m_list.GetItemData(i);
        m_list.SetCheck(i, bit < 32 && (dwMask & (1u << bit)) != 0);
    }
}

void CExpertSchedule::OnDaily() {
    // Clearing the list and setting its kind to -1 makes the next weekly or monthly choice refill
    // it. The earlier checks are lost.
    m_list.DeleteAllItems();
    m_list.EnableWindow(FALSE);
    m_nListKind = -1;
}

void CExpertSchedule::OnWeekly() {
    // Switching between weekly and monthly refills the list, and the previous checks are lost.
    m_list.EnableWindow(TRUE);
    FillDayList(kListWeekdays);
}

void CExpertSchedule::OnMonthly() {
    m_list.EnableWindow(TRUE);
    FillDayList(kListMonthDays);
}

void CExpertSchedule::OnSelChangeDest() {
    RefreshDestination();
}

void CExpertSchedule::RefreshDestination() {
    // Updates the drive icon and used-bytes text for the destination now selected.
    CDestinationBox::Refresh(this, &m_combo, IDC_SCHEDULE_DRIVE_ICON, IDC_SCHEDULE_USED_BYTES, m_hDriveIcon);
}

LRESULT CExpertSchedule::OnDestSpaceChanged(WPARAM wParam, LPARAM) {
    CDestinationBox::OnSpaceChanged(this, &m_combo, static_cast<int>(wParam), IDC_SCHEDULE_USED_BYTES);
    return 0;
}

LRESULT CExpertSchedule::OnCheckChanged(WPARAM, LPARAM) {
    // Check changes in the tree are accepted and ignored: this page counts nothing until Start
    // measures the selection.
    return 0;
}

void CExpertSchedule::SetStatus(UINT nStringId) {
    SetDlgItemText(IDC_SCHEDULE_STATUS, LoadText(nStringId));
}

int CExpertSchedule::MessageBoxId(UINT nTextId, UINT nType, LPCTSTR lpszArg1, LPCTSTR lpszArg2) {
    // Every box this page shows carries the schedule tab's title.
    return CDestinationBox::MessageBoxId(this, IDS_TAB_SCHEDULE, nTextId, nType, lpszArg1, lpszArg2);
}

// TRUE unlocks the page for editing, and FALSE locks it while the service runs. The radios and day
// list are touched only when the repeat box is checked; the day list is enabled only for weekly or
// monthly. The button reads Start when unlocked and Stop when locked.
void CExpertSchedule::UpdateControls(BOOL bEnable) {
    m_tree.EnableWindow(bEnable);
    m_combo.EnableWindow(bEnable);
    m_date.EnableWindow(bEnable);
    m_time.EnableWindow(bEnable);
    m_repeat.EnableWindow(bEnable);
    if (m_repeat.GetCheck() == BST_CHECKED) {
        for (int nId : {IDC_SCHEDULE_DAILY, IDC_SCHEDULE_WEEKLY, IDC_SCHEDULE_MONTHLY})
            GetDlgItem(nId)->EnableWindow(bEnable);
        m_list.EnableWindow(bEnable && !IsDlgButtonChecked(IDC_SCHEDULE_DAILY));
    }
    SetDlgItemText(IDC_SCHEDULE_START, LoadText(bEnable ? IDS_SCHEDULE_START : IDS_SCHEDULE_STOP));
}

// Combines the date control's day with the time control's time of day.
CTime CExpertSchedule::PickedStart() const {
    CTime date, time;
    m_date.GetTime(date);
    m_time.GetTime(time);
    return CTime(date.GetYear(), date.GetMonth(), date.GetDay(), time.GetHour(), time.GetMinute(), time.GetSecond());
}

// A repeating schedule needs at least one checked day when weekly or monthly. A one-time start
// must lie at least 10 seconds ahead of now.
BOOL CExpertSchedule::ValidateSchedule(const CTime& tmStart, int nType) const {
    if (m_repeat.GetCheck() == BST_CHECKED)
        return (nType != 1 && nType != 2) || CheckedMask() != 0;
    return tmStart >= CTime::GetCurrentTime() + CTimeSpan(0, 0, 0, 10);
}

// Stores the drive only when one is selected. Date and time are written without padding, e.g.
// 7:05:09 as "7:5:9", a form ParseTriple reads back. The date, time and Repeat are already written
// when a weekly or monthly schedule with no checked day returns FALSE. RepeatMask is written only
// for those two types.
BOOL CExpertSchedule::SaveSettings(CTime& tmStart, int& nType, DWORD& dwMask) {
    const CPageSettings settings(_T("Expert\\Schedule"));
    dwMask = 0;
    CString drive;
    if (CAppServices* pApp = AppServices(); pApp && pApp->GetSelectedDrive(&m_combo, drive, nullptr, FALSE))
        StoreDestination(settings, drive);
    CTime date, time;
    m_date.GetTime(date);
    m_time.GetTime(time);
    tmStart = CTime(date.GetYear(), date.GetMonth(), date.GetDay(), time.GetHour(), time.GetMinute(), time.GetSecond());
    CString text;
    text.Format(_T("%d/%d/%d"), date.GetYear(), date.GetMonth(), date.GetDay());
    settings.WriteString(_T("StartDate"), text);
    text.Format(_T("%d:%d:%d"), time.GetHour(), time.GetMinute(), time.GetSecond());
    settings.WriteString(_T("StartTime"), text);
    DWORD dwRepeat = 0;
    nType = -1;
    if (m_repeat.GetCheck() == BST_CHECKED) {
        if (IsDlgButtonChecked(IDC_SCHEDULE_WEEKLY)) {
            dwRepeat = 2;
            nType = 1;
        } else if (IsDlgButtonChecked(IDC_SCHEDULE_MONTHLY)) {
            dwRepeat = 3;
            nType = 2;
        } else {
            dwRepeat = 1;
            nType = 0;
        }
    }
    settings.WriteDword(_T("Repeat"), dwRepeat);
    if (dwRepeat == 2 || dwRepeat == 3) {
        dwMask = CheckedMask();
        if (dwMask == 0) {
            m_bServiceRunning = FALSE;
            return FALSE;
        }
        settings.WriteDword(_T("RepeatMask"), dwMask);
    }
    return TRUE;
}

// Firings are posted to this window as WM_SCHEDULE_RUN with wParam 0. StartSchedule returns 0 on
// success. "Running" is written as 1 or 0 from the outcome, so a failed start also clears it.
BOOL CExpertSchedule::StartService(const CTime& tmStart, int nType, DWORD dwMask) {
    m_schedule.SetSchedule(tmStart, nType, dwMask);
    m_schedule.AttachMessage(m_hWnd, WM_SCHEDULE_RUN, 0, 0);
    const BOOL bStarted = m_schedule.StartSchedule() == 0;
    LogSystem(bStarted ? IDS_SCHEDULE_STARTED : IDS_SCHEDULE_START_FAILED, __LINE__,
              bStarted ? CXMLLog::typeInformation : CXMLLog::typeError);
    m_nRunning = bStarted ? 1 : 0;
    CPageSettings(_T("Expert\\Schedule")).WriteDword(_T("Running"), static_cast<DWORD>(m_nRunning));
    return bStarted;
}

// With bWrite FALSE the stored "Running" is kept, so the next OnDeferredInit starts the service
// again.
BOOL CExpertSchedule::StopService(BOOL bWrite) {
    m_schedule.StopSchedule();
    LogSystem(IDS_SCHEDULE_STOPPED, __LINE__, CXMLLog::typeInformation);
    if (bWrite) {
        m_nRunning = 0;
        CPageSettings(_T("Expert\\Schedule")).WriteDword(_T("Running"), 0);
    }
    return TRUE;
}

void CExpertSchedule::OnStartStopClicked() {
    OnStartStop(TRUE);
}

void CExpertSchedule::OnStartStop(BOOL bWrite) {
    // The same button stops a running service or starts a stopped one.
    UpdateData(TRUE);
    if (m_bServiceRunning) {
        if (StopService(bWrite)) {
            m_bServiceRunning = FALSE;
            SetStatus(IDS_SERVICE_STOP);
        } else {
            SetStatus(IDS_SERVICE_START);
        }
        UpdateControls(!m_bServiceRunning);
        return;
    }
    CString drive;
    // CheckStart verifies the source selection and the destination, and returns the drive. A
    // refusal leaves the controls unchanged.
    if (!CDestinationBox::CheckStart(this, IDS_TAB_SCHEDULE, IDS_SCHEDULE_SOURCE, m_tree, &m_combo, m_strDestDrive,
                                     IDC_SCHEDULE_DRIVE_ICON, IDC_SCHEDULE_USED_BYTES, m_hDriveIcon, drive))
        return;
    int nType = -1;
    // Same mapping as SaveSettings: unchecked repeat gives -1, daily 0, weekly 1, monthly 2.
    if (m_repeat.GetCheck() == BST_CHECKED)
        nType = IsDlgButtonChecked(IDC_SCHEDULE_WEEKLY) ? 1 : IsDlgButtonChecked(IDC_SCHEDULE_MONTHLY) ? 2 : 0;
    if (ValidateSchedule(PickedStart(), nType)) {
        m_tree.SaveSelecton(SelectionPath(), nullptr);
        CTime tmStart;
        DWORD dwMask = 0;
        if (SaveSettings(tmStart, nType, dwMask) && StartService(tmStart, nType, dwMask)) {
            m_bServiceRunning = TRUE;
            SetStatus(IDS_SERVICE_START);
            UpdateNextTime();
        } else {
            m_bServiceRunning = FALSE;
            SetStatus(IDS_SERVICE_STOP);
        }
    } else {
        MessageBoxId(IDS_SCHEDULE_INCORRECT, MB_OK | MB_ICONEXCLAMATION);
    }
    // The selection is measured and its size weighed against the destination's free space in either case.
    if (CAppServices* pApp = AppServices(); pApp && MeasureSelection()) {
        CString root;
        pApp->GetSelectedDrive(&m_combo, root, nullptr, TRUE);
        // Totals 4 and 5 are the low and high halves of the estimated size: 5 GiB (0x140000000) is
        // stored as 0x40000000 and 1.
        const ULONGLONG ullNeeded = static_cast<ULONGLONG>(m_dwTotals[4]) | static_cast<ULONGLONG>(m_dwTotals[5]) << 32;
        // Retry reads the free space again and asks again. Any other answer, or enough space,
        // leaves the loop.
        for (;;) {
            const ULONGLONG ullFree = GetDriveFreeSpace(root);
            if (ullNeeded <= ullFree)
                break;
            CString freeNumber, freeUnit, neededNumber, neededUnit;
            FormatSizeText(freeNumber, freeUnit, ullFree);
            FormatSizeText(neededNumber, neededUnit, ullNeeded);
            const int nAnswer = MessageBoxId(IDS_DESTINATION_TOO_SMALL, MB_ABORTRETRYIGNORE | MB_ICONINFORMATION,
                                             freeNumber + _T(" ") + freeUnit, neededNumber + _T(" ") + neededUnit);
            if (nAnswer != IDRETRY)
                break;
        }
    }
    // The controls always follow the service, also when the measurement or the space question was cut short.
    UpdateControls(!m_bServiceRunning);
}

// Runs the modal estimate dialog on the selection. While it is open, m_bMeasuring is TRUE, and a
// scheduled run that arrives then only clears it. A cleared flag afterwards means a run was
// skipped, so it is posted again with wParam 1, which makes RunScheduled pass m_dwTotals to the
// progress dialog. The totals change only on IDOK.
BOOL CExpertSchedule::MeasureSelection() {
    CAppServices* pApp = AppServices();
    CString root;
    if (!pApp || !pApp->GetSelectedDrive(&m_combo, root, nullptr, TRUE))
        return FALSE;
    CEstimateSizeDlg dlg(this);
    dlg.m_pTree = &m_tree;
    dlg.m_strDestPath = root;
    m_bMeasuring = TRUE;
    const INT_PTR nResult = dlg.DoModal();
    if (nResult == IDOK) {
        // In the order of the copy library's progress record, which the copy-progress dialog takes them in: the
        // size still to copy before the size of the whole selection.
        m_dwTotals[0] = dlg.dwEstimatedDirs;
        m_dwTotals[1] = dlg.dwTotalDirs;
        m_dwTotals[2] = dlg.dwEstimatedFiles;
        m_dwTotals[3] = dlg.dwTotalFiles;
        m_dwTotals[4] = static_cast<DWORD>(static_cast<ULONGLONG>(dlg.llEstimatedSize) & 0xFFFFFFFFu);
        m_dwTotals[5] = static_cast<DWORD>(static_cast<ULONGLONG>(dlg.llEstimatedSize) >> 32);
        m_dwTotals[6] = static_cast<DWORD>(static_cast<ULONGLONG>(dlg.llTotalFileSize) & 0xFFFFFFFFu);
        m_dwTotals[7] = static_cast<DWORD>(static_cast<ULONGLONG>(dlg.llTotalFileSize) >> 32);
    }
    if (m_bMeasuring)
        m_bMeasuring = FALSE;
    else
        PostMessage(WM_SCHEDULE_RUN, 1, 0); // a due run waited for the measurement
    return nResult == IDOK;
}

// TRUE when the stored NextTime parses and lies more than 3 seconds in the past. A NextTime of
// 8:00:00 counts as missed at 8:00:04 but not at 8:00:02. A missing or unparsable value gives
// FALSE.
BOOL CExpertSchedule::CheckMissedRun() const {
    CString text;
    if (!CPageSettings(_T("Expert\\Schedule")).ReadString(_T("NextTime"), text, 64))
        return FALSE;
    int v[6] = {};
    if (!ParseDateAndTime(text, v) || v[0] < 1970 || v[0] > 3000 || v[1] < 1 || v[1] > 12 || v[2] < 1 || v[2] > 31 ||
        v[3] > 23 || v[4] > 59 || v[5] > 59)
        return FALSE;
    const CTime due = CTime(v[0], v[1], v[2], v[3], v[4], v[5]) + CTimeSpan(0, 0, 0, 3);
    return CTime::GetCurrentTime() > due;
}

// Keeps NextTime in step with the timer, deleting it when the timer has no next run. The stored
// text is the form CheckMissedRun parses.
void CExpertSchedule::UpdateNextTime() {
    const CPageSettings settings(_T("Expert\\Schedule"));
    CTime next = m_schedule.GetNextTime();
    // A run that has just fired is not its own next run (a one-time run in its own second).
    const LONGLONG llFired = m_schedule.GetLastFiredTime();
    // When the due time is not after the last firing, the run that just fired would be written as
    // the next one. It is dropped instead.
    if (next.GetTime() != 0 && llFired != 0 && m_schedule.GetNextDueTime() <= llFired)
        next = CTime(0);
    if (next.GetTime() == 0) {
        settings.DeleteValue(_T("NextTime"));
        return;
    }
    CString text;
    text.Format(_T("%d/%d/%d %d:%d:%d"), next.GetYear(), next.GetMonth(), next.GetDay(), next.GetHour(),
                next.GetMinute(), next.GetSecond());
    settings.WriteString(_T("NextTime"), text);
}

// Prefers the main dialog when it is visible, then the Expert window, then the page's top-level
// ancestor. bWasVisible lets RunScheduled hide that window again after the run.
CWnd* CExpertSchedule::RunParent(BOOL& bWasVisible) {
    CWnd* pParent = nullptr;
    if (CAppServices* pApp = AppServices()) {
        CWnd* pMain = pApp->GetMainDlg();
        if (pMain && ::IsWindow(pMain->GetSafeHwnd()) && pMain->IsWindowVisible())
            pParent = pMain;
        else if (CWnd* pExpert = pApp->GetExpertWnd(); pExpert && ::IsWindow(pExpert->GetSafeHwnd()))
            pParent = pExpert;
    }
    if (!pParent) {
        // Outside the hub (a page on its own): the page's top-level window.
        pParent = this;
        while (pParent->GetParent() && (pParent->GetStyle() & WS_CHILD))
            pParent = pParent->GetParent();
    }
    bWasVisible = pParent->IsWindowVisible();
    return pParent;
}

LRESULT CExpertSchedule::OnScheduleRun(WPARAM wParam, LPARAM lParam) {
    // A run whose job has ended but whose summary still waits for Finish (nobody at the computer, as is usual for
    // a scheduled run) holds no copy in progress: it closes as Finish would, its log being on disk, and this run
    // comes again once that dialog's loop, under which it arrived, has returned. Only a job still copying
    // postpones a run.
    CBackManager* pManager = CBackManager::Get();
    auto* pDone = pManager ? dynamic_cast<CCopyProDlg*>(pManager->GetProgressDlg()) : nullptr;
    // m_bClosedFinished limits this to one close per run: if the dialog is still there on the next
    // try, the run falls through to RunScheduled and is postponed.
    if (pDone && ::IsWindow(pDone->GetSafeHwnd()) && pDone->IsFinished() && !m_bClosedFinished) {
        // Once only: a dialog that stays (its loop held up under another) postpones this run as a running job does.
        m_bClosedFinished = TRUE;
        pDone->Close(IDOK);
        // Posts the same parameters again, so the answer to the window in wParam is not lost.
        PostMessage(WM_SCHEDULE_RUN, wParam, lParam);
        return 0;
    }
    m_bClosedFinished = FALSE;
    RunScheduled(wParam);
    // The asker (a window in wParam) hears of the end, also when no run took place.
    if (wParam > 1 && ::IsWindow(reinterpret_cast<HWND>(wParam)))
        ::PostMessageW(reinterpret_cast<HWND>(wParam), static_cast<UINT>(lParam), 0, 0);
    return 0;
}

// Needs a destination selected in the combo. While a measurement runs, the run is left to
// MeasureSelection, which posts it again.
void CExpertSchedule::RunScheduled(WPARAM wParam) {
    CAppServices* pApp = AppServices();
    CString root;
    if (m_combo.GetCurSel() == CB_ERR || !pApp || !pApp->GetSelectedDrive(&m_combo, root, nullptr, TRUE))
        return;
    if (m_bMeasuring) {
        // The measurement posts the run again when it ends, with its totals.
        m_bMeasuring = FALSE;
        return;
    }
    // A firing of the timer not taken up yet: this run is on time, however late the page gets to it.
    const LONGLONG llFired = m_schedule.GetLastFiredTime();
    // A firing time not handled yet marks a timer run, which is never asked about as missed. It is
    // recorded so that a repost of the same firing counts as missed-run material.
    const BOOL bTimerRun = llFired != 0 && llFired != m_llHandledFire;
    if (bTimerRun)
        m_llHandledFire = llFired;
    CBackManager* pManager = CBackManager::Get();
    // Any open progress dialog postpones the run, with a warning in the log; this call starts
    // nothing.
    if (!pManager || pManager->HasProgressDlg()) {
        pApp->Log(LoadText(IDS_SCHEDULE_POSTPONED), KOVRA_SOURCE_FILE, __LINE__, CXMLLog::typeWarning);
        return;
    }
    const BOOL bMissed = !bTimerRun && CheckMissedRun();
    // NextTime moves on before the question, so declining the missed run does not bring the same
    // question up again.
    UpdateNextTime();
    if (bMissed && MessageBoxId(IDS_SCHEDULE_MISSED, MB_YESNO | MB_ICONINFORMATION) != IDYES)
        return;
    // When the tree has an item matching "Outlook", its agent is asked first with this window.
    if (CBackAgent* pOutlook = pManager->FindAgentItem(&m_tree, _T("Outlook")))
        pOutlook->CanStartJob(m_hWnd, 0);
    BOOL bWasVisible = FALSE;
    CWnd* pParent = RunParent(bWasVisible);
    const HWND hParent = pParent->GetSafeHwnd();
    {
        // The dialog lives only in this block, so it is gone before its parent is hidden again.
        // Only a run reposted by MeasureSelection (wParam 1) gets the measured totals.
        CCopyProDlg progress(pParent);
        progress.m_pExternalTree = &m_tree;
        progress.m_strCaption = LoadText(IDS_TAB_SCHEDULE);
        progress.m_strDestPath = root;
        progress.m_nMode = 1;
        if (wParam == 1)
            progress.m_pTotals = m_dwTotals;
        progress.DoModal();
    }
    // A parent that was hidden before the run is hidden again, unless it is the page itself.
    if (!bWasVisible && hParent != m_hWnd && ::IsWindow(hParent))
        ::ShowWindow(hParent, SW_HIDE);
    NotifyDestSpaceChanged(root[0] - _T('A'));
}

LRESULT CExpertSchedule::OnSchedulePrompt(WPARAM wParam, LPARAM) {
    // A destination that came back is offered for a start through OnStartStop. A destination that
    // went is shown and logged as a warning.
    if (wParam == IDS_SCHEDULE_DEST_FOUND) {
        if (MessageBoxId(IDS_SCHEDULE_DEST_FOUND, MB_YESNO | MB_ICONINFORMATION) == IDYES)
            OnStartStop(TRUE);
    } else if (wParam == IDS_SCHEDULE_DEST_GONE) {
        MessageBoxId(IDS_SCHEDULE_DEST_GONE, MB_OK | MB_ICONEXCLAMATION);
        if (CAppServices* pApp = AppServices())
            pApp->Log(LoadText(IDS_SCHEDULE_DEST_GONE), KOVRA_SOURCE_FILE, __LINE__, CXMLLog::typeWarning);
    }
    return 0;
}

const CExpertPage::ServicePrompts* CExpertSchedule::GetServicePrompts() const {
    // Static, so the returned pointer stays valid for the caller.
    static constexpr ServicePrompts prompts{WM_SCHEDULE_PROMPT, IDS_SCHEDULE_DEST_FOUND, IDS_SCHEDULE_DEST_GONE};
    return &prompts;
}

void CExpertSchedule::ResumeService() {
    // Goes through the same toggle as the button, writing "Running" from the outcome.
    OnStartStop(TRUE);
}

void CExpertSchedule::EndService() {
    // With the service running, it stops without clearing the stored "Running". m_nRunning is then
    // set to 1 in every case.
    OnStartStop(FALSE);
    m_nRunning = 1;
}

void CExpertSchedule::StopRunningJobs() {
    // Stops the timer without logging, touching "Running" or changing the controls.
    if (m_bServiceRunning) {
        m_schedule.StopSchedule();
        m_bServiceRunning = FALSE;
    }
}

BOOL CExpertSchedule::DestroyWindow() {
    if (m_bServiceRunning) {
        // "Running" stays as it is, so that the next start resumes the service.
        m_schedule.StopSchedule();
        m_bServiceRunning = FALSE;
    }
    // Unregisters from the manager only if OnDeferredInit registered the page, and clears the
    // flag, so a second DestroyWindow does not unregister again.
    if (m_bRegistered) {
        if (CAppServices* pApp = AppServices(); pApp && pApp->GetZentraManager())
            pApp->GetZentraManager()->UnregisterWindow(this);
        m_bRegistered = FALSE;
    }
    return CExpertPage::DestroyWindow();
}
