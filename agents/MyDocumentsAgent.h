// CMyDocumentsAgent: the backup agent of the user's documents folder. Built like the Favorites agent, with the folder
// "MyDocuments" in the backup set; its source tree lists hidden items only when Explorer shows them, and lists
// "desktop.ini" files as any other.
#pragma once

#include "agents/SingleFolderAgent.h"

class CMyDocumentsAgent : public CSingleFolderAgent {
    DECLARE_DYNAMIC(CMyDocumentsAgent)
public:
    CMyDocumentsAgent();
    ~CMyDocumentsAgent() override = default;

    int FillBackupRoots(CShellTreeCtrl* pTree, HTREEITEM hTop) override;

    // Reads the folder: its path, icons and display name; false when one is missing.
    BOOL Init();

protected:
    BOOL InitFolder() override { return Init(); }
};
