// CDesktopAgent: the backup agent of the user's desktop folder. In a backup-source or Auto-Backup tree it adds one
// item, the desktop, under the My Computer root (none on Windows Vista, where the profile agent covers the desktop);
// it stores the checked files and folders in the folder "Desktop" of the backup set and restores them into the
// desktop folder of whoever restores, or into a chosen folder.
#pragma once

#include "agents/SingleFolderAgent.h"

class CDesktopAgent : public CSingleFolderAgent {
    DECLARE_DYNAMIC(CDesktopAgent)
public:
    CDesktopAgent();
    ~CDesktopAgent() override = default;

    int FillBackupRoots(CShellTreeCtrl* pTree, HTREEITEM hTop) override;

    // Reads the desktop folder: its path, icons and display name; false when one is missing.
    BOOL Init();

protected:
    BOOL InitFolder() override { return Init(); }
};
