/*
 * Agent for the desktop folder, built on CSingleFolderAgent with the data folder name "Desktop".
 * Init reads the special folder through InitSpecialFolder. FillBackupRoots then inserts a single
 * item for the folder's disk path, labeled with the shell desktop's display name.
 */
#include "agents/DesktopAgent.h"

#include "app/Utility.h"
#include "engine/DesktopFolder.h"
#include "engine/ShellTreeCtrl.h"
#include "engine/StrRet.h"

#include "platform/shell/specialfolders.h"

// Lets IsKindOf and RUNTIME_CLASS checks recognise the agent as a CSingleFolderAgent.
IMPLEMENT_DYNAMIC(CDesktopAgent, CSingleFolderAgent)

CDesktopAgent::CDesktopAgent() : CSingleFolderAgent({_T("Desktop"), false, false}) {}

// Fills m_info (root path, icons, display name); FillBackupRoots relies on it for the path and
// images.
BOOL CDesktopAgent::Init() {
    return InitSpecialFolder(CSIDL_DESKTOP);
}

// Returns the number of items added, 1 or 0. On Windows Vista it adds none.
int CDesktopAgent::FillBackupRoots(CShellTreeCtrl* pTree, HTREEITEM hTop) {
    if (IsWindowsVista() || !Init())
        return 0;
    // The item stands for the desktop folder on disk (the user's files), not the shell's virtual desktop; it shows
    // the desktop's own name and icons.
    const CItemIDList list(m_info.rootPath.GetString());
    if (!list.IsValid())
        return 0;
    // The label stays "Error" when the desktop's display name cannot be read.
    CString text(_T("Error"));
    CItemIDList desktopList(CSIDL_DESKTOP, nullptr);
    CDesktopFolder desktop;
    CStrRet name;
    if (desktopList.IsValid() && desktop.Get() &&
        SUCCEEDED(desktop.Get()->GetDisplayNameOf(desktopList.Get(), SHGDN_INFOLDER | SHGDN_INCLUDE_NONFILESYS,
                                                  name.Prepare(desktopList.Get(), STRRET_WSTR))))
        text = name.GetString();
    // 3 lists files and hidden items, 1 files only, following Explorer's hidden-files setting.
    const DWORD flags = IsShowHiddenFiles() ? 3 : 1;
    return folderagent::InsertFolderItem(pTree, hTop, list.Get(), this, flags, m_info.image, m_info.selectedImage, text)
               ? 1
               : 0;
}
