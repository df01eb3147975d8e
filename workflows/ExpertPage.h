// CExpertPage: a page of the Expert Mode dialog (Auto-Backup, Schedule Backup, Instant Backup, Instant Restore,
// System).
//
// A page is a child dialog that the Expert Mode dialog creates from the page's own template, moves below its tabs
// (to (1, 98) in pixels, without resizing: a template fits in 418 x 198 dialog units) and shows while its tab is
// selected. The dialog reaches every page through the operations below; a page overrides those that concern it
// and leaves the others as they are (nothing to do, FALSE). A page joins the dialog with one line in the dialog's
// page list (ExpertModeDlg.cpp).
//
// The pages that back up to a drive (Instant Backup, Auto-Backup, Schedule Backup) keep their destination here: the
// page's drive box, and the stored destination ("DestDrive", "DestSerialNo" under the page's settings key) found
// again first by its volume serial number, then by its drive text. Such a page attaches the box to its control,
// loads the destination, hands the drive monitor's notices (WM_DRIVE_NOTIFY) to OnDestinationNotice and stores the
// drive it backs up to.
//
// GUI thread only.
#pragma once

#include "platform/afx/ComboBox.h"
#include "platform/afx/Dialog.h"
#include "platform/afx/String.h"
#include "platform/shell/idlist.h"

class CPageSettings;
class CShellTreeCtrl;

// Posted to a page that backs up to a drive, with the letter index of a drive whose free space changed: the page
// shows its destination's figures again.
inline constexpr UINT WM_DEST_SPACE_CHANGED = WM_USER + 3115;

class CExpertPage : public CDialog {
    DECLARE_DYNAMIC(CExpertPage)
public:
    CExpertPage(UINT nIDTemplate, CWnd* pParentWnd = nullptr);
    ~CExpertPage() override;

    // Creates the page from its template as a child of the Expert Mode dialog.
    virtual BOOL CreatePage(CWnd* pParentWnd);

    // The page's source tree, or null: it takes the user's file-name filter, and the shell's changes reach it
    // before OnShellNotify.
    virtual CShellTreeCtrl* GetSourceTree() { return nullptr; }
    // A change the shell reported (after the page's tree has seen it, where the dialog hands it to the tree).
    virtual LRESULT OnShellNotify(LONG lEvent, LPCITEMIDLIST pidl1, LPCITEMIDLIST pidl2);
    // TRUE while one of the page's own modal dialogs is open (the main menu greys its tray menu meanwhile).
    virtual BOOL IsBusy() const { return FALSE; }
    // TRUE while the page runs a service that an exit would end (Auto-Backup, the schedule): the user is asked.
    virtual BOOL IsRunning() const { return FALSE; }
    // TRUE while the page's counting job runs.
    virtual BOOL IsCounting() const { return FALSE; }
    // Cancels a running count; with bRestart a new one starts at its end. The page sends WM_USER+3112 with its
    // dialog id to the Expert Mode dialog when a count ends without restart.
    virtual void StopCount(BOOL bRestart);
    // The last step of the program's start-up: bNormalStart 1, or 0 right after the one-touch action of an "otb"
    // start.
    virtual void OnLastStartupStep(BOOL bNormalStart);
    // The restore sources changed (the Instant Restore page reloads them; lParam says how).
    virtual void OnRefreshSources(LPARAM lParam);
    // Stops whatever the page runs and returns once it has stopped (the program ends).
    virtual void StopRunningJobs() {}
    // TRUE while a handler of the page waits for its work to end and serves the messages sent meanwhile: the page
    // must not be destroyed under it.
    virtual BOOL IsWaiting() const { return FALSE; }
    // The application's idle time.
    virtual void OnIdle() {}

protected:
    // A page never ends: Enter and Escape do nothing.
    void OnOK() override {}
    void OnCancel() override {}

    // ---- The destination drive ----
    // A backup changed the free space of a drive (its letter index; nothing for a negative one): every page hears of
    // it through the Expert Mode dialog, or this page alone where that dialog is not shown.
    void NotifyDestSpaceChanged(int nLetterIndex);
    // Reads the stored destination and offers every eligible drive present in the box, the destination selected (the
    // last drive when it is absent); TRUE when the destination is present.
    BOOL LoadDestination(const CPageSettings& settings);
    // The drive ("X:") becomes the destination: kept with its volume serial number and stored.
    void StoreDestination(const CPageSettings& settings, const CString& strDrive);
    // The drive monitor's notice of a volume (wParam what happened, lParam its letter index): one that came goes to
    // OnDriveArrived, one that went to OnDriveRemoved, and one opened again (a format ends so) is listed with the label
    // it has now.
    LRESULT OnDestinationNotice(WPARAM wParam, LPARAM lParam);
    // A drive ("X:") came: offered in the box, selected when it is the destination; a page's service follows it (see
    // below). A page that does more on its arrival overrides it and offers the drive itself (OfferDrive).
    virtual void OnDriveArrived(LPCTSTR lpszDrive);
    // A drive went: taken out of the box; a page's service follows it.
    virtual void OnDriveRemoved(LPCTSTR lpszDrive);
    // Shows the selected drive's figures again; called whenever the box changed.
    virtual void ShowDestination() {}
    // Offers the drive in the box, selected when it is the destination (bDestination says whether it is); TRUE when
    // the box took it (an eligible drive not listed yet).
    BOOL OfferDrive(LPCTSTR lpszDrive, BOOL& bDestination);
    // Takes the drive out of the box; TRUE when it was listed.
    BOOL WithdrawDrive(LPCTSTR lpszDrive);

    // ---- A service on the destination ----
    // A page that runs a service which backs up to its destination (Auto-Backup, the schedule) names the service
    // through these hooks, and the drive notices follow the destination for it. When the destination comes, the
    // selection is read again, the drive offered, and a service that ought to run but does not is resumed: at once
    // when the user lets secure disks mount by themselves, otherwise after the page's question. When the
    // destination goes, a running service ends, stays wanted for the drive's return, and the user is told. Another
    // drive coming or going leaves the service as it is.
    struct ServicePrompts {
        UINT nMessage;   // posted to the page with the text's id as wParam; the page asks or tells the user
        UINT nFoundText; // the destination came back: start the service?
        UINT nGoneText;  // the destination went: the service ended
    };
    // The page's service prompts, or null for a page without a service (the drive notices only fill the box).
    virtual const ServicePrompts* GetServicePrompts() const { return nullptr; }
    // The service ought to run: it was running when it was last started or stopped, or its destination ended it.
    virtual BOOL IsServiceWanted() const { return FALSE; }
    // The selection file that the page's source tree reads again when the destination comes.
    virtual CString ServiceSelectionPath() const { return CString(); }
    // Starts the wanted service again without asking.
    virtual void ResumeService() {}
    // Ends the running service because its destination went; the service stays wanted.
    virtual void EndService() {}

    CComboBox m_combo;
    CString m_strDestDrive;
    DWORD m_dwDestSerial = 0;
};
