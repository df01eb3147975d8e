/*
 * Gives every single-folder agent its tree and path behaviour by passing each request to a
 * folderagent helper. The folder's path, icons and name come from m_info, and the per-agent
 * switches come from m_traits. m_info is filled by the subclass's InitFolder, which
 * FillRestoreRoots and the two path mappers call on demand. Backup and restore items are expanded
 * and answered the same way.
 */
#include "agents/SingleFolderAgent.h"

#include "engine/ShellItemData.h"
#include "engine/ShellTreeCtrl.h"

IMPLEMENT_DYNAMIC(CSingleFolderAgent, CBackAgent)

using folderagent::DataOf;

// Registration always succeeds; nothing is prepared here.
int CSingleFolderAgent::OnRegister() {
    return 1;
}

CString CSingleFolderAgent::GetDataFolderName() {
    return CString(m_traits.dataFolder);
}

CString CSingleFolderAgent::GetRootPath() {
    return m_info.rootPath;
}

BOOL CSingleFolderAgent::InitSpecialFolder(int nCsidl) {
    if (!folderagent::InitSpecialFolder(nCsidl, m_info))
        return FALSE;
    // m_bInitialized is set only when the special folder was read. A failed read leaves it as it
    // was.
    m_bInitialized = 1;
    return TRUE;
}

// A monitor tree shows the same roots as a backup tree.
int CSingleFolderAgent::FillMonitorRoots(CShellTreeCtrl* pTree, HTREEITEM hTop) {
    return FillBackupRoots(pTree, hTop);
}

int CSingleFolderAgent::ExpandBackupItem(CShellTreeCtrl* pTree, HTREEITEM hItem) {
    // Items below the agent's item are listed as plain shell children, the same way in backup and
    // restore trees.
    return folderagent::ListChildrenBase(pTree, hItem);
}

int CSingleFolderAgent::ExpandRestoreItem(CShellTreeCtrl* pTree, HTREEITEM hItem, LPCTSTR) {
    return folderagent::ListChildrenBase(pTree, hItem);
}

int CSingleFolderAgent::FillRestoreRoots(CShellTreeCtrl* pTree, HTREEITEM hTop, LPCTSTR) {
    // If the agent's folder cannot be read, nothing is added, so the set's data folder does not
    // appear in the restore tree.
    if (!InitFolder())
        return 0;
    bool bound = false;
    folderagent::InsertSetFolder(pTree, hTop, m_traits.dataFolder, this, m_info.image, m_info.selectedImage,
                                 m_info.displayName, &bound);
    // The result comes from the bound flag that InsertSetFolder sets, not from the item it
    // returns.
    return bound ? 1 : 0;
}

int CSingleFolderAgent::GetItemLabel(CShellTreeCtrl* pTree, HTREEITEM hItem, CString& strLabel) {
    return folderagent::GetItemLabel(pTree, hItem, m_traits.dataFolder, strLabel);
}

int CSingleFolderAgent::GetItemName(CShellTreeCtrl* pTree, HTREEITEM hItem, CString& strName, TCHAR& chType) {
    return folderagent::GetItemName(pTree, hItem, m_traits.dataFolder, m_traits.namesByTreeText, strName, chType);
}

int CSingleFolderAgent::HasShellContextMenu(CShellTreeCtrl*, HTREEITEM) {
    return 1;
}

CShellFolderPtr CSingleFolderAgent::GetRootFolder(CShellTreeCtrl* pTree, HTREEITEM hItem) {
    CShellItemData* pData = DataOf(pTree, hItem);
    // An item without data gives an empty folder pointer rather than failing.
    return pData ? pData->m_folder : CShellFolderPtr();
}

LPITEMIDLIST CSingleFolderAgent::GetItemIDList(CShellTreeCtrl* pTree, HTREEITEM hItem) {
    CShellItemData* pData = DataOf(pTree, hItem);
    return pData ? pData->m_list.Get() : nullptr;
}

int CSingleFolderAgent::GetBackupNodeAnswer(CShellTreeCtrl* pTree, HTREEITEM hItem, LPTSTR lpszPath, int cbBuffer) {
    CShellItemData* pData = DataOf(pTree, hItem);
    // The path passed to NodeAnswerByState is the item's shell path, or an empty string when the
    // item has no data.
    return NodeAnswerByState(pTree, hItem, pData ? pData->m_list.GetPath() : CString(), lpszPath, cbBuffer);
}

int CSingleFolderAgent::GetRestoreNodeAnswer(CShellTreeCtrl* pTree, HTREEITEM hItem, LPTSTR lpszPath, int cbBuffer) {
    // Restore items are answered exactly as backup items.
    return GetBackupNodeAnswer(pTree, hItem, lpszPath, cbBuffer);
}

int CSingleFolderAgent::MapBackupPath(CShellTreeCtrl*, HTREEITEM, LPCTSTR lpszSetName, LPTSTR lpszSource,
                                      LPTSTR lpszDest, int cbBuffer) {
    // The root path is read the first time a backup path is mapped. If InitFolder fails, the empty
    // root path is passed on as it is.
    if (m_info.rootPath.IsEmpty())
        InitFolder();
    return folderagent::MapBackupPath(m_info.rootPath, m_traits.dataFolder, m_traits.needsDrive, lpszSetName,
                                      lpszSource, lpszDest, cbBuffer);
}

int CSingleFolderAgent::MapRestorePath(CShellTreeCtrl*, HTREEITEM, int nPathOption, LPCTSTR lpszDestFolder,
                                       LPTSTR lpszSource, LPTSTR lpszDest, int cbBuffer) {
    // Only option 1 re-reads the agent's folder before mapping. Other options use m_info.rootPath
    // as it already stands.
    if (nPathOption == 1)
        InitFolder();
    return folderagent::MapRestorePath(m_info.rootPath, m_traits.dataFolder, nPathOption, lpszDestFolder, lpszSource,
                                       lpszDest, cbBuffer);
}

int CSingleFolderAgent::FindTreeItemForPath(CShellTreeCtrl* pTree, HTREEITEM hStart, LPCTSTR lpszSetRoot,
                                            LPCTSTR lpszPath, HTREEITEM* phItem, UINT* pnState, HTREEITEM* phChild,
                                            UINT* pnChildState) {
    return FindTreeItemByPath(pTree, hStart, lpszSetRoot, m_traits.dataFolder, lpszPath, m_info.rootPath, phItem,
                              pnState, phChild, pnChildState);
}
