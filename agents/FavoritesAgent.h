// CFavoritesAgent: the backup agent of the user's Favorites folder. Built like the desktop agent: one item under the
// My Computer root of a backup-source or Auto-Backup tree (none on Windows Vista), the folder "Favorites" in the
// backup set, restored to the current user's Favorites or to a chosen folder. Its source tree always lists files and
// hidden items and never offers "desktop.ini"; a source path without a drive is never backed up.
#pragma once

#include "agents/SingleFolderAgent.h"

class CFavoritesAgent : public CSingleFolderAgent {
    DECLARE_DYNAMIC(CFavoritesAgent)
public:
    CFavoritesAgent();
    ~CFavoritesAgent() override = default;

    int ExpandBackupItem(CShellTreeCtrl* pTree, HTREEITEM hItem) override;
    int FillBackupRoots(CShellTreeCtrl* pTree, HTREEITEM hTop) override;

    // Reads the folder: its path, icons and display name; false when one is missing.
    BOOL Init();

protected:
    BOOL InitFolder() override { return Init(); }
};
