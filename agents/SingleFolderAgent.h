// CSingleFolderAgent: what the agents of one folder of the user's shell (the desktop, Favorites, My Documents and the
// Vista profile) have in common. Each backs up its folder into the folder of its name in a backup set and restores
// it to the current user's folder or to a chosen one; below its item every file and folder is a plain shell item.
// An agent says where its folder is (InitFolder), how it shows in a source tree (FillBackupRoots) and how it differs
// otherwise through the few switches of its traits; everything else is here.
#pragma once

#include "agents/FolderAgentOps.h"

class CSingleFolderAgent : public CBackAgent {
    DECLARE_DYNAMIC(CSingleFolderAgent)
public:
    ~CSingleFolderAgent() override = default;

    int OnRegister() override;
    int ExpandBackupItem(CShellTreeCtrl* pTree, HTREEITEM hItem) override;
    int ExpandRestoreItem(CShellTreeCtrl* pTree, HTREEITEM hItem, LPCTSTR lpszText) override;
    int FillRestoreRoots(CShellTreeCtrl* pTree, HTREEITEM hTop, LPCTSTR lpszSetPath) override;
    int FillMonitorRoots(CShellTreeCtrl* pTree, HTREEITEM hTop) override;
    int GetItemLabel(CShellTreeCtrl* pTree, HTREEITEM hItem, CString& strLabel) override;
    int GetItemName(CShellTreeCtrl* pTree, HTREEITEM hItem, CString& strName, TCHAR& chType) override;
    int HasShellContextMenu(CShellTreeCtrl* pTree, HTREEITEM hItem) override;
    CShellFolderPtr GetRootFolder(CShellTreeCtrl* pTree, HTREEITEM hItem) override;
    LPITEMIDLIST GetItemIDList(CShellTreeCtrl* pTree, HTREEITEM hItem) override;
    CString GetDataFolderName() override;
    int GetBackupNodeAnswer(CShellTreeCtrl* pTree, HTREEITEM hItem, LPTSTR lpszPath, int cbBuffer) override;
    int GetRestoreNodeAnswer(CShellTreeCtrl* pTree, HTREEITEM hItem, LPTSTR lpszPath, int cbBuffer) override;
    int MapBackupPath(CShellTreeCtrl* pTree, HTREEITEM hItem, LPCTSTR lpszSetName, LPTSTR lpszSource, LPTSTR lpszDest,
                      int cbBuffer) override;
    int MapRestorePath(CShellTreeCtrl* pTree, HTREEITEM hItem, int nPathOption, LPCTSTR lpszDestFolder,
                       LPTSTR lpszSource, LPTSTR lpszDest, int cbBuffer) override;
    int FindTreeItemForPath(CShellTreeCtrl* pTree, HTREEITEM hStart, LPCTSTR lpszSetRoot, LPCTSTR lpszPath,
                            HTREEITEM* phItem, UINT* pnState, HTREEITEM* phChild, UINT* pnChildState) override;

    virtual CString GetRootPath();

protected:
    // How one agent differs from the others.
    struct Traits {
        // The agent's folder in a backup set.
        LPCTSTR dataFolder;
        // A source path without a drive is never backed up.
        bool needsDrive;
        // Items below the agent's item are named by their tree texts rather than by their paths.
        bool namesByTreeText;
    };
    explicit CSingleFolderAgent(const Traits& traits) : m_traits(traits) {}

    // Reads the agent's folder (its path, icons and display name) into m_info; false when one is missing.
    virtual BOOL InitFolder() = 0;
    // InitFolder of an agent whose folder is a special folder of the shell; marks the agent initialised.
    BOOL InitSpecialFolder(int nCsidl);

    folderagent::FolderInfo m_info;

private:
    const Traits m_traits;
};
