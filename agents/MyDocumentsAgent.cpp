/*
 * Lists the user's documents folder as one backup root, taking its path, icons and name from the
 * personal special folder; no root is made where IsWindowsVista answers true or reading fails.
 */
#include "agents/MyDocumentsAgent.h"

#include "app/Utility.h"
#include "engine/ShellTreeCtrl.h"

#include "platform/shell/specialfolders.h"

IMPLEMENT_DYNAMIC(CMyDocumentsAgent, CSingleFolderAgent)

CMyDocumentsAgent::CMyDocumentsAgent() : CSingleFolderAgent({_T("MyDocuments"), true, false}) {}

BOOL CMyDocumentsAgent::Init() {
    return InitSpecialFolder(CSIDL_PERSONAL);
}

int CMyDocumentsAgent::FillBackupRoots(CShellTreeCtrl* pTree, HTREEITEM hTop) {
    if (IsWindowsVista() || !Init())
        return 0;
    const CItemIDList list(CSIDL_PERSONAL, nullptr);
    const DWORD flags = IsShowHiddenFiles() ? 3 : 1;
    return folderagent::InsertFolderItem(pTree, hTop, list.Get(), this, flags, -1, -1, nullptr) ? 1 : 0;
}
