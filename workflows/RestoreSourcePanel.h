// CRestoreSourcePanel: the source half of a restore, as the Restore page of the Expert Mode dialog and the first page
// of the Instant Restore wizard both show it: the drives that hold backups with the selected drive's icon, the
// backup sets of that drive, and a restore tree of the selected set. The page that owns the panel gives it the ids
// of its controls, forwards the shell's changes of drives and sets to it and follows its answer in its own way
// (the Restore page counts the checked items again, the wizard page asks the tree to open its root).
//
// The checks that open a restore (a set chosen and something of it checked, Outlook closed, the selection saved)
// say what is wrong in a message box over the page. GUI thread only.
#pragma once

#include "engine/ShellTreeCtrl.h"

#include "platform/afx/ComboBox.h"
#include "platform/afx/String.h"

class CRestoreSourcePanel {
public:
    struct Controls {
        int nDriveIcon;
        int nDrives;
        int nSets;
        int nTree;
        // The drive's icon in the large size (else the small one).
        BOOL bLargeIcon;
    };

    // What a shell change asks of the page.
    enum class Change {
        None,
        // The drive list changed its selection: the page reacts as to a drive chosen in the list.
        Drive,
        // The shown set went and the first one is selected: the page refills the tree.
        Set,
        // A folder inside the shown set went: a page whose tree is not told by others passes it to the tree.
        FolderInSet,
    };

    explicit CRestoreSourcePanel(const Controls& controls) : m_controls(controls) {}
    ~CRestoreSourcePanel();
    CRestoreSourcePanel(const CRestoreSourcePanel&) = delete;
    CRestoreSourcePanel& operator=(const CRestoreSourcePanel&) = delete;

    // Takes over the page's controls; the tree becomes a restore tree of the dialog under the application's filter
    // (filled by FillTree).
    void Attach(CWnd* pPage, UINT nDialogId);

    // The drives present that hold backups, the one of the letter chSelect selected (no letter, 0, or one not in
    // the list selects the last); then its icon.
    void FillDrives(TCHAR chSelect);
    // The sets of the selected drive, the one named strSelect selected (else the first).
    void FillSets(const CString& strSelect = CString());
    // Another drive selected (by the user or by a change): its icon and its sets, the first one selected.
    void ShowSelectedDrive();
    // Empties the tree and fills it with the selected set; FALSE when no set is selected.
    BOOL FillTree();

    BOOL HasSelection() const;
    // The selected drive's root ("X:\") and drive ("X:"), empty when the list is empty.
    CString SelectedRoot() const;
    CString SelectedDrive() const;
    CString SelectedSetName() const;
    // The selected set's folder, empty without a selection.
    CString SelectedSetPath() const;
    // Whether the path is the selected set's folder or lies below it.
    BOOL IsInSelectedSet(const CString& strPath) const;

    // A shell change of drives and sets (the first path of the change): a drive with backups that arrives is
    // offered, and shown when none was; a drive that goes leaves the list; the backup folder of the shown drive, or
    // the shown set, removed or renamed takes the drive (its only set) or the set away.
    Change OnShellNotify(LONG lEvent, const CString& strPath);

    // The first checks of a restore: FALSE, after saying so, when no set is selected (a box with the icon
    // nNoSetIcon) or nothing of it is checked.
    BOOL CheckChosen(HWND hOwner, UINT nCaptionId, UINT nNoSetIcon);
    // FALSE when the set's Outlook data is checked and Outlook does not agree to be closed.
    BOOL OutlookAgrees(HWND hOwner);
    // Writes the tree's selection to the file; FALSE, after saying so, when it cannot, so that an older selection
    // is never restored in place of this one.
    BOOL SaveSelection(HWND hOwner, const CString& strPath, UINT nCaptionId);

    CComboBox& Drives() { return m_drives; }
    CComboBox& Sets() { return m_sets; }
    CShellTreeCtrl& Tree() { return m_tree; }

private:
    void UpdateDriveIcon();
    Change OnRemovedFolder(const CString& strPath);

    const Controls m_controls;
    CWnd* m_pPage = nullptr;
    CComboBox m_drives;
    CComboBox m_sets;
    CShellTreeCtrl m_tree;
    HICON m_hDriveIcon = nullptr;
};
