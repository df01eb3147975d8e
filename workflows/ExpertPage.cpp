/*
 * Gives every Expert Mode page its shared defaults and does the destination-drive work that the
 * drive-backup pages share. The drive monitor's notices come in through OnDestinationNotice, which
 * turns the letter index into "X:" text and hands it to OnDriveArrived or OnDriveRemoved. Those
 * update the box through OfferDrive or WithdrawDrive. For a page whose GetServicePrompts is
 * non-null, they also resume the service, ask about it, or end it. LoadDestination and
 * StoreDestination keep m_strDestDrive and m_dwDestSerial, which OfferDrive compares with each
 * drive that comes.
 */
#include "workflows/ExpertPage.h"

#include "app/AppServices.h"
#include "engine/ShellTreeCtrl.h"
#include "shared/DiskDriveMonitor.h"
#include "storage/SecureSetting.h"
#include "workflows/DestinationBox.h"
#include "workflows/ExpertModeDlg.h"
#include "workflows/PageSettings.h"

IMPLEMENT_DYNAMIC(CExpertPage, CDialog)

CExpertPage::CExpertPage(UINT nIDTemplate, CWnd* pParentWnd) : CDialog(nIDTemplate, pParentWnd) {}

CExpertPage::~CExpertPage() = default;

BOOL CExpertPage::CreatePage(CWnd* pParentWnd) {
    return CDialog::Create(m_nIDTemplate, pParentWnd);
}

LRESULT CExpertPage::OnShellNotify(LONG, LPCITEMIDLIST, LPCITEMIDLIST) {
    return 0;
}

void CExpertPage::StopCount(BOOL) {}

void CExpertPage::OnLastStartupStep(BOOL) {}

void CExpertPage::OnRefreshSources(LPARAM) {}

void CExpertPage::NotifyDestSpaceChanged(int nLetterIndex) {
    if (nLetterIndex < 0)
        return;
    // A visible Expert Mode dialog spreads the notice to all its pages; otherwise only this page
    // hears of it, through its own queue.
    if (CExpertModeDlg* pExpert = AppExpertDlg(); pExpert && pExpert->GetSafeHwnd())
        pExpert->NotifyDestSpaceChanged(nLetterIndex);
    else
        PostMessage(WM_DEST_SPACE_CHANGED, static_cast<WPARAM>(nLetterIndex), 0);
}

BOOL CExpertPage::LoadDestination(const CPageSettings& settings) {
    // Emptied first, so the stored text does not add to the previous destination.
    m_strDestDrive.Empty();
    settings.ReadString(u"DestDrive", m_strDestDrive);
    DWORD dwSerial = 0;
    settings.ReadDword(u"DestSerialNo", dwSerial);
    m_dwDestSerial = dwSerial;
    return CDestinationBox::Fill(&m_combo, m_strDestDrive, m_dwDestSerial);
}

void CExpertPage::StoreDestination(const CPageSettings& settings, const CString& strDrive) {
    m_strDestDrive = strDrive;
    // The serial is read from the volume as it is now, so a later arrival of the same volume under
    // another letter still matches.
    m_dwDestSerial = CAppServices::GetVolumeSerialNo(strDrive);
    settings.WriteString(u"DestDrive", strDrive);
    settings.WriteDword(u"DestSerialNo", m_dwDestSerial);
}

LRESULT CExpertPage::OnDestinationNotice(WPARAM wParam, LPARAM lParam) {
    // Only letter indices 0 to 25 name a drive; for example, lParam 3 becomes "D:".
    if (lParam < 0 || lParam > 25)
        return 0;
    CString drive;
    drive.Format(u"%c:", static_cast<TCHAR>(u'A' + lParam));
    switch (wParam) {
    case DRIVE_NOTIFY_VOLUME_ADDED:
        OnDriveArrived(drive);
        break;
    case DRIVE_NOTIFY_VOLUME_REMOVED:
        OnDriveRemoved(drive);
        break;
    case DRIVE_NOTIFY_VOLUME_REOPENED:
        if (CDestinationBox::Relabel(&m_combo, static_cast<int>(lParam)))
            ShowDestination();
        break;
    default:
        break;
    }
    return 0;
}

void CExpertPage::OnDriveArrived(LPCTSTR lpszDrive) {
    const ServicePrompts* pService = GetServicePrompts();
    if (!pService) {
        BOOL bDestination = FALSE;
        if (OfferDrive(lpszDrive, bDestination))
            ShowDestination();
        return;
    }
    CShellTreeCtrl* pTree = GetSourceTree();
    if (!AppServices() || !pTree)
        return;
    // The selection is read again before the drive is offered, so a resumed service works from the
    // saved selection.
    pTree->LoadSelection(ServiceSelectionPath());
    BOOL bDestination = FALSE;
    if (!OfferDrive(lpszDrive, bDestination))
        return;
    ShowDestination();
    // Only the destination's own return restarts a wanted, stopped service. The secure-disk
    // setting chooses between resuming at once and posting the page's question.
    if (bDestination && IsServiceWanted() && !IsRunning()) {
        if (CSecureSetting::GetSecureSetting())
            ResumeService();
        else
            PostMessage(pService->nMessage, pService->nFoundText, 0);
    }
}

void CExpertPage::OnDriveRemoved(LPCTSTR lpszDrive) {
    const ServicePrompts* pService = GetServicePrompts();
    // A service page without a tree ignores removals, and so does any page when the drive was not
    // listed.
    if ((pService && !GetSourceTree()) || !WithdrawDrive(lpszDrive))
        return;
    ShowDestination();
    // Only the destination's own removal ends the service; another drive going away leaves it running.
    if (pService && IsRunning() && m_strDestDrive.CompareNoCase(lpszDrive) == 0) {
        EndService();
        PostMessage(pService->nMessage, pService->nGoneText, 0);
    }
}

BOOL CExpertPage::OfferDrive(LPCTSTR lpszDrive, BOOL& bDestination) {
    CAppServices* pApp = AppServices();
    bDestination = FALSE;
    if (!pApp)
        return FALSE;
    bDestination = CDestinationBox::IsDestination(lpszDrive, m_strDestDrive, m_dwDestSerial);
    return pApp->AddDriveToCombo(&m_combo, lpszDrive, bDestination);
}

BOOL CExpertPage::WithdrawDrive(LPCTSTR lpszDrive) {
    CAppServices* pApp = AppServices();
    return pApp && pApp->RemoveDriveFromCombo(&m_combo, lpszDrive);
}
