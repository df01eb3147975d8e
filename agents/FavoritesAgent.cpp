/*
 * Agent for the Favorites folder on CSingleFolderAgent, with data folder "Favorites". Its single
 * root item always lists files and hidden items, and its children are listed without "desktop.ini"
 * entries.
 */
#include "agents/FavoritesAgent.h"

#include "app/Utility.h"
#include "engine/ShellTreeCtrl.h"

#include "platform/shell/specialfolders.h"

IMPLEMENT_DYNAMIC(CFavoritesAgent, CSingleFolderAgent)

CFavoritesAgent::CFavoritesAgent() : CSingleFolderAgent({_T("Favorites"), true, false}) {}

BOOL CFavoritesAgent::Init() {
    return InitSpecialFolder(CSIDL_FAVORITES);
}

// Images of -1 make InsertFolderItem use the plain shell insert, and a null text keeps the shell's
// name.
int CFavoritesAgent::FillBackupRoots(CShellTreeCtrl* pTree, HTREEITEM hTop) {
    if (IsWindowsVista() || !Init())
        return 0;
    // Files and hidden items are always listed, whatever Explorer shows.
    const CItemIDList list(CSIDL_FAVORITES, nullptr);
    return folderagent::InsertFolderItem(pTree, hTop, list.Get(), this, 3, -1, -1, nullptr) ? 1 : 0;
}

// The true argument drops entries whose path ends in "DESKTOP.INI".
int CFavoritesAgent::ExpandBackupItem(CShellTreeCtrl* pTree, HTREEITEM hItem) {
    return folderagent::ListChildren(pTree, hItem, true);
}
