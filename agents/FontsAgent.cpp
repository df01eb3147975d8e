/*
 * Backs up the system Fonts folder as a single root item and restores its fonts, either into that
 * folder or into a chosen one. Init finds the folder's path, its entry in the Control Panel
 * listing (for icons and label) and the registry font table key for the running Windows version.
 * In backup trees, the root's children come from that font table; in restore trees they come from
 * the set's "fonts.ini", which PrepareBackup writes from the checked items. The font table is read
 * through one shared enumeration that must be opened, stepped and closed in that order. After a
 * restore, fonts are registered and the Fonts window is restarted.
 */
#include "agents/FontsAgent.h"

#include "agents/AgentHelpers.h"
#include "app/AppServices.h"
#include "app/Utility.h"
#include "engine/BackManager.h"
#include "engine/DesktopFolder.h"
#include "engine/EnumIDListPtr.h"
#include "engine/StrRet.h"
#include "shared/TrayDialog.h"

#include "platform/afx/WinApp.h"
#include "platform/base/clock.h"
#include "platform/base/strings.h"
#include "platform/base/sync.h"
#include "platform/fs/files.h"
#include "platform/fs/find.h"
#include "platform/gdi/wingdi.h"
#include "platform/registry/ini.h"
#include "platform/registry/registry.h"
#include "platform/shell/changenotify.h"
#include "platform/shell/specialfolders.h"
#include "platform/system/processes.h"
#include "platform/system/sysinfo.h"
#include "platform/ui/message.h"
#include "platform/ui/window.h"
#include "platform/ui/winuser_constants.h"

#include <memory>

// Gives the class runtime type information, so code holding a CBackAgent can test for it with
// IsKindOf.
IMPLEMENT_DYNAMIC(CFontsAgent, CBackAgent)

using namespace agents;

namespace {

// Prefix of every log entry this agent writes.
constexpr const char16_t* kSource = u"FontsAgent";
// Font table key used when Init sees a version code from 101 to 199; otherwise the next key is
// used.
constexpr const char16_t* kNtFontKey = u"Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts";
constexpr const char16_t* k9xFontKey = u"Software\\Microsoft\\Windows\\CurrentVersion\\Fonts";

// The one enumeration of the font table of the whole program.
struct FontTableEnumeration {
    // Open font table key, null while no enumeration is running. A failed open also leaves it
    // null.
    HKEY key = nullptr;
    // Index of the value the last call read. It is reset to 0 by each opening call and raised by
    // each continuing one.
    DWORD index = 0;
};
// A function-local static shared by every caller. One enumeration must be closed with the all-null
// call before another starts, or the second would reset the first's key and index.
FontTableEnumeration& Enumeration() {
    static FontTableEnumeration enumeration;
    return enumeration;
}

// Where the set's "Fonts" folder begins in a path of a backup set: the component after "KovraData" and the set's
// own folder, so that a user or computer name holding "Fonts" is not taken for it; -1 when the path has none.
int FontsComponent(const CString& strPath) {
    // Upper-case copy, so the searches below ignore case and the returned index still fits the
    // original string.
    CString upper = strPath;
    upper.MakeUpper();
    const int data = upper.Find(_T("\\KOVRADATA\\"));
    if (data >= 0) {
        // 11 is the length of "\KOVRADATA\", so set points at the set folder's first character.
        // For "T:\KOVRADATA\ANN@PC\FONTS\A.TTF", data is 2, set 13, slash 19, and "FONTS" is
        // followed by a backslash at 25, so 19 is returned.
        const int set = data + 11;
        // The check slash > set rejects an empty set name. "FONTS" must be a whole component: it
        // either ends the path or is followed by a backslash.
        const int slash = upper.Find(_T('\\'), set);
        if (slash > set && upper.Mid(slash + 1, 5) == _T("FONTS") &&
            (upper.GetLength() == slash + 6 || upper[slash + 6] == _T('\\')))
            return slash;
    }
    // A path outside the set layout: its first whole "Fonts" component after the drive.
    const int colon = upper.Find(_T(':'));
    // Searching starts at the drive colon, or at 0 when there is none. For
    // "C:\WINDOWS\FONTS\X.TTF" the result is 10; a component such as "\FONTSOLD" is passed over.
    for (int at = upper.Find(_T("\\FONTS"), colon < 0 ? 0 : colon); at >= 0; at = upper.Find(_T("\\FONTS"), at + 1))
        if (upper.GetLength() == at + 6 || upper[at + 6] == _T('\\'))
            return at;
    return -1;
}

// Equal regardless of case and of one trailing backslash, so "C:\Fonts\" matches "c:\fonts".
bool SamePath(const CString& a, const CString& b) {
    return WithoutTrailingBackslash(a).CompareNoCase(WithoutTrailingBackslash(b)) == 0;
}

} // namespace

CFontsAgent::~CFontsAgent() = default;

int CFontsAgent::OnRegister() {
    return 1;
}

// Same name as the set component that MapBackupPath writes and FontsComponent looks for.
CString CFontsAgent::GetDataFolderName() {
    return CString(u"Fonts");
}

int CFontsAgent::CanExpand() {
    return 0;
}

// Call protocol: a non-empty key path reopens the key and reads value 0; an empty or null path
// with outputs reads the next value; all three null closes the key and resets. Loops stop on the
// first non-success code, normally ERROR_NO_MORE_ITEMS once the values run out.
LONG CFontsAgent::GetNextNameValue(HKEY hRoot, LPCTSTR lpszKeyPath, CString* pName, CString* pData) {
    FontTableEnumeration& e = Enumeration();
    if (!lpszKeyPath && !pName && !pData) {
        if (e.key)
            RegCloseKey(e.key);
        e.key = nullptr;
        e.index = 0;
        return ERROR_SUCCESS;
    }
    // Opening closes any enumeration left running, so a new loop always starts at index 0 of the
    // new key.
    if (lpszKeyPath && *lpszKeyPath) {
        if (e.key)
            RegCloseKey(e.key);
        e.key = nullptr;
        e.index = 0;
        if (LONG error = RegOpenKeyExW(hRoot, lpszKeyPath, 0, KEY_ALL_ACCESS, &e.key)) {
            e.key = nullptr;
            return error;
        }
    } else {
        // Index is advanced before reading, so the opening call itself returns value 0.
        ++e.index;
    }
    // Reached when the open failed earlier. Continuing calls then end their loop instead of
    // reading.
    if (!e.key)
        return ERROR_INVALID_HANDLE;
    WCHAR name[2048] = {};
    BYTE data[2048 + 2] = {};
    // dataSize asks for at most 2047 bytes, so the zeroed bytes past it remain. The copy below
    // also stops at dataSize / 2 units, so a value without a terminating null cannot run past what
    // was read.
    DWORD nameSize = 2048, dataSize = 2047, type = 0;
    const LONG error = RegEnumValueW(e.key, e.index, name, &nameSize, nullptr, &type, data, &dataSize);
    if (error)
        return error;
    if (pName)
        *pName = name;
    if (pData) {
        // The data is read as UTF-16 units, whatever the value type.
        const auto* text = reinterpret_cast<const char16_t*>(data);
        CString value;
        // Example: "arial.ttf" plus its null is 20 bytes, so the loop allows 10 units and stops at
        // the null at unit 9.
        for (DWORD i = 0; i < dataSize / 2 && text[i]; ++i)
            value += text[i];
        *pData = value;
    }
    return ERROR_SUCCESS;
}

// Every failure returns 0 and leaves m_bInitialized as it was. The two fill methods call Init each
// time, so the path, label and key are read afresh.
int CFontsAgent::Init() {
    // Windows always has a Fonts folder; here the user's may still be missing.
    WCHAR folder[MAX_PATH] = {};
    // CSIDL_FLAG_CREATE makes the folder when it is missing. The result is not checked here
    // because the lists below are.
    SHGetFolderPathW(nullptr, CSIDL_FONTS | CSIDL_FLAG_CREATE, nullptr, 0, folder);
    CItemIDList controls(CSIDL_CONTROLS, nullptr);
    CItemIDList fonts(CSIDL_FONTS, nullptr);
    if (!controls.IsValid() || !fonts.IsValid())
        return 0;
    m_strFontsFolder = WithoutTrailingBackslash(fonts.GetPath());
    if (m_strFontsFolder.IsEmpty())
        return 0;
    CDesktopFolder desktop;
    // Control Panel is bound from the desktop folder; its children are searched for the Fonts
    // entry.
    CShellFolderPtr panel(desktop.Get(), controls.Get());
    if (!panel.IsValid())
        return 0;
    CEnumIDListPtr list(panel.Get(), nullptr, SHCONTF_FOLDERS | SHCONTF_NONFOLDERS | SHCONTF_INCLUDEHIDDEN);
    if (!list.IsValid())
        return 0;
    CItemIDList item;
    bool found = false;
    CItemIDList child;
    // Each child is joined to the Control Panel list, so its file-system path can be compared with
    // the Fonts folder. The first match wins.
    while (list->Next(1, child.GetAddressForOutput(), nullptr) == S_OK) {
        CItemIDList full;
        full.Combine(controls, child);
        if (SamePath(full.GetPath(), m_strFontsFolder)) {
            item = full;
            found = true;
            break;
        }
    }
    if (!found)
        return 0;
    // Icons are looked up only while one is still -1, so later Init calls keep the ones found
    // first.
    if (m_nClosedIcon == -1 || m_nOpenIcon == -1) {
        m_nClosedIcon = item.GetIconIndex(SHGFI_SMALLICON);
        m_nOpenIcon = item.GetIconIndex(SHGFI_SMALLICON | SHGFI_OPENICON);
    }
    CStrRet name;
    // The display name is asked of the desktop folder with the full list, as shown in the folder
    // that holds the item.
    if (FAILED(desktop.Get()->GetDisplayNameOf(item, SHGDN_INFOLDER | SHGDN_INCLUDE_NONFILESYS,
                                               name.Prepare(item, STRRET_WSTR))))
        return 0;
    m_strRootLabel = name.GetString();
    WCHAR version[64] = {};
    int code = 0;
    GetWindowsVersionName(version, 64, &code);
    // A version code from 101 to 199 selects the NT key. Any other code, including 0 when the call
    // sets none, selects the 9x key.
    m_strFontKey = code >= 101 && code <= 199 ? kNtFontKey : k9xFontKey;
    HKEY key = nullptr;
    // The key is opened only to prove it exists and is reachable with KEY_ALL_ACCESS, then closed
    // at once.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, m_strFontKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
        return 0;
    RegCloseKey(key);
    m_bInitialized = 1;
    return 1;
}

// Looked up once and cached. The expand methods call it first, because ExpandRestoreItem reads
// m_nFontIcon directly.
int CFontsAgent::FontIcon() {
    if (m_nFontIcon == -1)
        m_nFontIcon = ResIconIndex(_T("IDI_Font.ico"));
    return m_nFontIcon;
}

// Returns 1 when the item was inserted under hRoot, with the font icon and the given text. Returns
// 0 when the path gives no valid list, its parent folder cannot be bound, or the insertion fails.
int CFontsAgent::InsertFontItem(CShellTreeCtrl* pTree, HTREEITEM hRoot, const CString& strPath, const CString& strText,
                                DWORD dwFlags) {
    CItemIDList list(strPath.GetString());
    if (!list.IsValid())
        return 0;
    // The parent copy is freed with CItemIDList::Free when the scope ends, after the insertion has
    // used it.
    std::unique_ptr<ITEMIDLIST, void (*)(LPITEMIDLIST)> parent(list.GetParentCopy(), CItemIDList::Free);
    CDesktopFolder desktop;
    CShellFolderPtr folder(desktop.Get(), parent.get());
    if (!folder.IsValid())
        return 0;
    return InsertShellItemEx(pTree, hRoot, folder, parent.get(), list.GetLastItem(), this, dwFlags, FontIcon(),
                             strText) != nullptr;
}

// Inserts the Fonts folder under hTop as the agent's root, with flags 1 and the label Init read.
int CFontsAgent::FillBackupRoots(CShellTreeCtrl* pTree, HTREEITEM hTop) {
    if (!Init())
        return 0;
    CItemIDList list(m_strFontsFolder.GetString());
    if (!list.IsValid())
        return 0;
    std::unique_ptr<ITEMIDLIST, void (*)(LPITEMIDLIST)> parent(list.GetParentCopy(), CItemIDList::Free);
    CDesktopFolder desktop;
    CShellFolderPtr folder(desktop.Get(), parent.get());
    HTREEITEM hRoot = InsertShellItemEx(pTree, hTop, folder, parent.get(), list.GetLastItem(), this, 1, m_nClosedIcon,
                                        m_strRootLabel);
    if (!hRoot)
        return 0;
    // Sets both images, because the insertion was given only the closed icon.
    pTree->SetItemImage(hRoot, m_nClosedIcon, m_nOpenIcon);
    return 1;
}

// Lists the font table under the root. A root item of another agent or an unknown key gives 0;
// otherwise the result is 1, even when nothing was listed.
int CFontsAgent::ExpandBackupItem(CShellTreeCtrl* pTree, HTREEITEM hItem) {
    if (!IsAgentItem(pTree, hItem) || m_strFontKey.IsEmpty())
        return 0;
    FontIcon();
    pTree->SetLoadCount(0, 0);
    int inserted = 0;
    CString name, data;
    for (LONG r = GetNextNameValue(HKEY_LOCAL_MACHINE, m_strFontKey, &name, &data); r == ERROR_SUCCESS;
         r = GetNextNameValue(HKEY_LOCAL_MACHINE, _T(""), &name, &data)) {
        // Only bare file names are joined to the Fonts folder; empty values and values holding a
        // backslash are left out.
        if (data.IsEmpty() || data.Find(_T('\\')) >= 0)
            continue;
        // Example: the value name "Arial (TrueType)" with data "arial.ttf" becomes the item
        // "<Fonts folder>\arial.ttf", shown as "Arial (TrueType)".
        if (InsertFontItem(pTree, hItem, m_strFontsFolder + _T("\\") + data, name, 15)) {
            pTree->AddLoadCount(1);
            ++inserted;
        }
    }
    // Closes the shared enumeration, so the next opening starts clean.
    GetNextNameValue(nullptr, nullptr, nullptr, nullptr);
    if (inserted)
        pTree->SortChildren(hItem);
    pTree->SetLoadCount(1, 1);
    return 1;
}

int CFontsAgent::FillRestoreRoots(CShellTreeCtrl* pTree, HTREEITEM hTop, LPCTSTR lpszSetPath) {
    // The set path's first character is taken as its drive, and the root shows only when that
    // drive holds a set with a listed Fonts file.
    if (!Init() || !lpszSetPath || !*lpszSetPath || !HasBackupData(lpszSetPath[0]))
        return 0;
    // Every folder passes the filter; the icons are read from the lambda when it is called.
    return InsertSetDataFolder(
               pTree, hTop, lpszSetPath, _T("Fonts"), this, m_strRootLabel, [](const CString&) { return true; },
               [this] { return std::pair(m_nClosedIcon, m_nOpenIcon); })
               ? 1
               : 0;
}

// Lists the fonts named in the set's "fonts.ini" under the agent's own restore item. Any other
// item gives 0.
int CFontsAgent::ExpandRestoreItem(CShellTreeCtrl* pTree, HTREEITEM hItem, LPCTSTR) {
    CShellItemData* pData = DataOf(pTree, hItem);
    if (!IsAgentItem(pTree, hItem) || !pData || pData->m_pAgent != this)
        return 0;
    FontIcon();
    pTree->SetLoadCount(0, 0);
    int inserted = 0;
    // Children inherit only the low four bits of the item's flags.
    const DWORD childFlags = pData->m_dwFlags & 0x0F;
    // Each font the set's "fonts.ini" names, under its display name.
    ForEachListedEntry(pTree, pData, _T("fonts.ini"), _T("Fonts"),
                       [&](const CShellFolderPtr& folder, const CItemIDList& parent, const CItemIDList& child,
                           const CString&, const CString& display) {
                           if (InsertShellItemEx(pTree, hItem, folder, parent, child, this, childFlags, m_nFontIcon,
                                                 display)) {
                               pTree->AddLoadCount(1);
                               ++inserted;
                           }
                       });
    if (inserted)
        CBackManager::SortChildren(pTree, hItem);
    pTree->SetLoadCount(1, 1);
    return 1;
}

int CFontsAgent::PrepareBackup(CShellTreeCtrl* pTree, HTREEITEM hRoot, LPCTSTR lpszSetPath, DWORD dwFlags,
                               int* pnCount1, int* pnCount2) {
    // An empty result means the set's Fonts folder could not be prepared; nothing is written then.
    const CString folder = PrepareSetDataFolder(pTree, hRoot, lpszSetPath, dwFlags, _T("Fonts"), pnCount1, pnCount2);
    if (folder.IsEmpty())
        return 0;
    // A checked root that was never opened has no font items yet; they are listed now, so that "fonts.ini" names
    // every font the job copies (a font file the set does not name cannot be restored from the tree).
    if (pTree->GetCheckState(hRoot) != kStateUnchecked && !pTree->GetChildItem(hRoot)) {
        // Expanding runs ExpandBackupItem, which creates the font items; collapsing afterwards
        // returns the tree to how the user left it.
        pTree->Expand(hRoot, TVE_EXPAND);
        pTree->Expand(hRoot, TVE_COLLAPSE);
    }
    // The file written here is the same "fonts.ini" that ExpandRestoreItem and ApplyShellChange
    // read back.
    const CString ini = folder + _T("\\fonts.ini");
    for (HTREEITEM h = pTree->GetChildItem(hRoot); h; h = pTree->GetNextSiblingItem(h)) {
        // Only fully checked items are named; partial or unchecked ones are not.
        if (pTree->GetCheckState(h) != kStateChecked)
            continue;
        // The key is the font's file name; the value is the text the tree shows for it.
        const CString key = LastComponent(WithoutTrailingBackslash(PathOf(pTree, h)));
        // A failed write is only logged, and the remaining fonts are still written.
        if (!WritePrivateProfileStringW(_T("Fonts"), key, pTree->GetItemText(h), ini))
            LogFormat(_T("%s, %d: WritePrivateProfileString failed."), kSource, __LINE__, 8);
    }
    return 0;
}

int CFontsAgent::GetItemLabel(CShellTreeCtrl* pTree, HTREEITEM hItem, CString& strLabel) {
    return DataFolderItemLabel(pTree, hItem, _T("Fonts"), strLabel);
}

int CFontsAgent::GetItemName(CShellTreeCtrl* pTree, HTREEITEM hItem, CString& strName, TCHAR& chType) {
    return DataFolderItemName(pTree, hItem, _T("Fonts"), strName, chType);
}

// Restore trees offer the shell menu on every item. Other trees offer it only below the agent's
// root. A null tree gives 0.
int CFontsAgent::HasShellContextMenu(CShellTreeCtrl* pTree, HTREEITEM hItem) {
    if (!pTree)
        return 0;
    return pTree->GetTreeType() == kTreeRestore || !IsAgentItem(pTree, hItem) ? 1 : 0;
}

CShellFolderPtr CFontsAgent::GetRootFolder(CShellTreeCtrl* pTree, HTREEITEM hItem) {
    CShellItemData* pData = DataOf(pTree, hItem);
    // Outside restore trees, the agent's own root falls back on the base class; every other item
    // uses the folder stored with it.
    if (!pData || (IsAgentItem(pTree, hItem) && pTree->GetTreeType() != kTreeRestore))
        return CBackAgent::GetRootFolder(pTree, hItem);
    return pData->m_folder;
}

LPITEMIDLIST CFontsAgent::GetItemIDList(CShellTreeCtrl* pTree, HTREEITEM hItem) {
    CShellItemData* pData = DataOf(pTree, hItem);
    // Outside restore trees the root has no list of its own. Elsewhere the item data's list is
    // returned, still owned by that data.
    if (!pData || (IsAgentItem(pTree, hItem) && pTree->GetTreeType() != kTreeRestore))
        return nullptr;
    return pData->m_list.Get();
}

int CFontsAgent::GetBackupNodeAnswer(CShellTreeCtrl* pTree, HTREEITEM hItem, LPTSTR lpszPath, int cbBuffer) {
    if (!pTree || !hItem)
        return kNodeSkip;
    const int answer = DataFolderNodeAnswer(pTree, hItem, IsAgentItem(pTree, hItem));
    CShellItemData* pData = DataOf(pTree, hItem);
    // An item without a valid list answers with the Fonts folder itself.
    const CString path = pData && pData->m_list.IsValid() ? pData->m_list.GetPath() : m_strFontsFolder;
    return NodeToBuffer(answer, _T("\\\\?\\") + path, lpszPath, cbBuffer, kSource, __LINE__);
}

int CFontsAgent::GetRestoreNodeAnswer(CShellTreeCtrl* pTree, HTREEITEM hItem, LPTSTR lpszPath, int cbBuffer) {
    // Restore items answer exactly as backup items do.
    return GetBackupNodeAnswer(pTree, hItem, lpszPath, cbBuffer);
}

int CFontsAgent::MapBackupPath(CShellTreeCtrl*, HTREEITEM, LPCTSTR lpszSetName, LPTSTR lpszSource, LPTSTR lpszDest,
                               int cbBuffer) {
    if (!lpszSource || !lpszDest)
        return kPathSkip;
    // A leading "\\?\" is removed, so the drive test and the folder comparison see a plain path.
    const CString source = WithoutLongPrefix(lpszSource);
    if (source.Find(_T(':')) < 0)
        return kPathSkip;
    // Only what lies in the Fonts folder has a place in the set's "Fonts" folder.
    const CString folder = m_strFontsFolder;
    // The source must start with the Fonts folder, ignoring case, and then end or continue with a
    // backslash. With the folder "C:\Windows\Fonts", "C:\Windows\FontsOld\a.ttf" is skipped.
    if (folder.IsEmpty() || source.GetLength() < folder.GetLength() ||
        source.Left(folder.GetLength()).CompareNoCase(folder) != 0 ||
        (source.GetLength() > folder.GetLength() && source[folder.GetLength()] != _T('\\'))) {
        LogFormat(_T("%s, %d: The %s is not in the fonts folder."), kSource, __LINE__, 8, source);
        return kPathSkip;
    }
    // The destination is read from the output buffer as it holds it on entry, before the result
    // overwrites it.
    const CString root = WithoutTrailingBackslash(WithoutLeadingMarks(lpszDest));
    CString result;
    // Example: the source "C:\Windows\Fonts\a.ttf", destination "X:\" and set "ann@PC" give
    // "\\?\X:\KovraData\ann@PC\Fonts\a.ttf". The folder itself maps to "...\Fonts".
    result.Format(_T("\\\\?\\%s\\%s\\%s\\Fonts%s"), root.GetString(), _T("KovraData"),
                  lpszSetName ? lpszSetName : _T(""), source.Mid(folder.GetLength()).GetString());
    return MapToBuffer(result, lpszDest, cbBuffer, kSource, __LINE__);
}

int CFontsAgent::MapRestorePath(CShellTreeCtrl*, HTREEITEM, int nPathOption, LPCTSTR lpszDestFolder, LPTSTR lpszSource,
                                LPTSTR lpszDest, int cbBuffer) {
    if (!IsRestoreOptionUsable(nPathOption, lpszDestFolder, lpszSource, lpszDest))
        return kPathSkip;
    const CString destination = lpszDestFolder ? lpszDestFolder : _T("");
    const CString source = WithoutTrailingBackslash(lpszSource);
    // Using the trace in FontsComponent: fonts + 6 leaves "\A.TTF" for option 1, and fonts + 1
    // leaves "FONTS\A.TTF" for the third form, both in the source's own case.
    const int fonts = FontsComponent(source);
    CString result;
    if (nPathOption == 1) {
        if (fonts < 0)
            return kPathSkip;
        // Option 1 puts the part below the set's Fonts component back under the current Fonts
        // folder.
        result.Format(_T("%s%s"), m_strFontsFolder.GetString(), source.Mid(fonts + 6).GetString());
    } else if (nPathOption == 2) {
        result = FlatRestorePath(WithoutLongPrefix(source), destination);
    } else {
        if (fonts < 0)
            return kPathSkip;
        result.Format(_T("%s%s"), WithTrailingBackslash(destination).GetString(), source.Mid(fonts + 1).GetString());
    }
    // Any "\\?\" already in the result is removed before exactly one is added.
    return MapToBuffer(_T("\\\\?\\") + WithoutLongPrefix(result), lpszDest, cbBuffer, kSource, __LINE__);
}

int CFontsAgent::HasBackupData(TCHAR chDrive) {
    // Non-zero when the drive holds a set whose Fonts folder has a "fonts.ini" listing it.
    return HasListedSetFile(chDrive, _T("Fonts"), _T("fonts.ini"), _T("Fonts")) ? 1 : 0;
}

int CFontsAgent::FindTreeItemForPath(CShellTreeCtrl* pTree, HTREEITEM hStart, LPCTSTR lpszSetRoot, LPCTSTR lpszPath,
                                     HTREEITEM* phItem, UINT* pnState, HTREEITEM* phChild, UINT* pnChildState) {
    // The child outputs are cleared first, so every early return leaves them empty.
    if (phChild)
        *phChild = nullptr;
    if (pnChildState)
        *pnChildState = 0;
    // Only paths that start with a drive letter and colon are looked up.
    if (!pTree || !lpszPath || lstrlenW(lpszPath) < 2 || lpszPath[1] != _T(':'))
        return kPathNotInTree;
    const CString path = WithoutTrailingBackslash(lpszPath);
    if (pTree->GetTreeType() == kTreeRestore)
        return FindTreeItemByPath(pTree, hStart, lpszSetRoot, _T("Fonts"), path, nullptr, phItem, pnState, phChild,
                                  pnChildState);
    // In backup trees the folder answer is always the start item, whatever the outcome.
    if (phItem)
        *phItem = hStart;
    if (pnState)
        *pnState = hStart ? pTree->GetCheckState(hStart) : 0;
    const CString folder = m_strFontsFolder;
    // The path must lie strictly below the Fonts folder, and the root must already have children,
    // so an unopened root answers kPathNotInTree.
    if (folder.IsEmpty() || path.GetLength() <= folder.GetLength() + 1 ||
        path.Left(folder.GetLength()).CompareNoCase(folder) != 0 || path[folder.GetLength()] != _T('\\') ||
        !pTree->GetChildItem(hStart))
        return kPathNotInTree;
    const CString rest = path.Mid(folder.GetLength() + 1);
    // The Fonts list is flat: "C:\Windows\Fonts\a.ttf" gives "a.ttf", while anything with a
    // further backslash is not in the tree.
    if (rest.Find(_T('\\')) >= 0)
        return kPathNotInTree;
    for (HTREEITEM h = pTree->GetChildItem(hStart); h; h = pTree->GetNextSiblingItem(h)) {
        if (LastComponent(WithoutTrailingBackslash(PathOf(pTree, h))).CompareNoCase(rest) == 0) {
            if (phChild)
                *phChild = h;
            if (pnChildState)
                *pnChildState = pTree->GetCheckState(h);
            return kPathItemFound;
        }
    }
    // The file belongs in the folder but has no item yet; a create event uses this answer to
    // insert one.
    return kPathFolderFound;
}

int CFontsAgent::ApplyShellChange(CShellTreeCtrl* pTree, HTREEITEM hRoot, LPCTSTR lpszSetRoot, LONG lEvent,
                                  LPCITEMIDLIST pidl, bool bRestore) {
    const CString path = WithoutTrailingBackslash(CItemIDList(pidl).GetPath());
    if (path.IsEmpty())
        return 0;
    HTREEITEM hFolder = nullptr, hFile = nullptr;
    UINT folderState = 0, fileState = 0;
    // Restore trees look the path up within the set; backup trees look it up in the Fonts folder.
    const int located =
        FindTreeItemForPath(pTree, hRoot, lpszSetRoot, path, &hFolder, &folderState, &hFile, &fileState);
    switch (lEvent) {
    case SHCNE_CREATE:
    case SHCNE_MKDIR: {
        // The created file itself is listed, under the name the font table (or the set's "fonts.ini") gives it.
        if (located != kPathFolderFound || !hFolder)
            return 0;
        if (GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES)
            return 0;
        const CString fileName = LastComponent(path);
        CString display;
        if (bRestore) {
            WCHAR value[2048] = {};
            // The path without its file name keeps its trailing backslash, so "fonts.ini" is read
            // from the same folder as the file.
            GetPrivateProfileStringW(_T("Fonts"), fileName, _T(""), value, 2048,
                                     path.Left(path.GetLength() - fileName.GetLength()) + _T("fonts.ini"));
            display = value;
        } else {
            CString name, data;
            // The file name is matched against font table data, ignoring case. The first match
            // gives the display name.
            for (LONG r = GetNextNameValue(HKEY_LOCAL_MACHINE, m_strFontKey, &name, &data); r == ERROR_SUCCESS;
                 r = GetNextNameValue(HKEY_LOCAL_MACHINE, _T(""), &name, &data))
                if (data.CompareNoCase(fileName) == 0) {
                    display = name;
                    break;
                }
            // Closes the enumeration after a break as well as after the end of the table.
            GetNextNameValue(nullptr, nullptr, nullptr, nullptr);
        }
        if (display.IsEmpty() || !InsertFontItem(pTree, hFolder, path, display, 3))
            return 0;
        // The insertion returns only success, so the new item is found again by its path. Inside a
        // fully checked folder it is checked too.
        if (pTree->GetCheckState(hFolder) == kStateChecked)
            for (HTREEITEM h = pTree->GetChildItem(hFolder); h; h = pTree->GetNextSiblingItem(h))
                if (SamePath(PathOf(pTree, h), path))
                    pTree->SetCheckState(h, kStateChecked);
        pTree->SortChildren(hFolder);
        return 1;
    }
    case SHCNE_UPDATEDIR:
        if (located != kPathItemFound || !hFile)
            return 0;
        pTree->RefreshItem(hFile);
        return 1;
    case SHCNE_RENAMEITEM:
    case SHCNE_DELETE:
    case SHCNE_RMDIR:
    // A rename is handled like a removal of the old path; the second list is never read.
    case SHCNE_RENAMEFOLDER: {
        if (located != kPathItemFound || !hFile)
            return 0;
        pTree->DeleteChildren(hFile);
        pTree->DeleteItem(hFile);
        const HTREEITEM hFirst = pTree->GetChildItem(hFolder);
        // Without children the folder no longer shows as expanded.
        if (!hFirst)
            pTree->SetItemState(hFolder, 0, TVIS_EXPANDED);
        // A partial folder takes its state again from its remaining children. With none left, it
        // becomes unchecked, unless the removed item was already unchecked.
        if (folderState == kStatePartial) {
            if (hFirst)
                pTree->UpdateParentStates(hFirst, pTree->GetCheckState(hFirst));
            else if (fileState != kStateUnchecked)
                pTree->SetCheckState(hFolder, kStateUnchecked);
        }
        return 1;
    }
    default:
        return 0;
    }
}

// Backup side: there is no set root, and display names come from the font table.
int CFontsAgent::OnShellChange(CShellTreeCtrl* pTree, HTREEITEM hRoot, LONG lEvent, LPCITEMIDLIST pidl1,
                               LPCITEMIDLIST) {
    if (!pTree || !pidl1)
        return 0;
    return ApplyShellChange(pTree, hRoot, nullptr, lEvent, pidl1, false);
}

// Restore side: display names come from the set's "fonts.ini".
int CFontsAgent::OnSetShellChange(CShellTreeCtrl* pTree, HTREEITEM hTop, LPCTSTR lpszSetRoot, LONG lEvent,
                                  LPCITEMIDLIST pidl1, LPCITEMIDLIST) {
    if (!pTree || !pidl1)
        return 0;
    return ApplyShellChange(pTree, hTop, lpszSetRoot, lEvent, pidl1, true);
}

// Always returns 0. A cancel skips only the restart of the Fonts window.
int CFontsAgent::AfterRestore(int nCancel, CShellTreeCtrl* pTree, HTREEITEM hRoot) {
    // Fonts copied before a cancel are in place too: the desktop's font cache and every window learn of them.
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // CreateProcessW may write into its command line, so the command is a writable array.
    WCHAR command[] = u"fc-cache";
    if (CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                       &info)) {
        // Waits at most 120000 ms, two minutes; a longer run is logged and left running.
        if (WaitForSingleObject(info.hProcess, 120'000) != WAIT_OBJECT_0)
            LogFormat(_T("%s, %d: %s did not end in time."), kSource, __LINE__, 8, _T("fc-cache"));
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
    } else {
        LogFormat(_T("%s, %d: Can't launch %s."), kSource, __LINE__, 8, _T("fc-cache"));
    }
    InstallRestoredFonts(pTree, hRoot);
    // SMTO_ABORTIFHUNG with 1000 ms keeps a hung window from holding up the broadcast.
    SendMessageTimeoutW(HWND_BROADCAST, WM_FONTCHANGE, 0, 0, SMTO_ABORTIFHUNG, 1000, nullptr);
    if (nCancel)
        return 0;
    RestartFontsWindow();
    return 0;
}

// Registers each checked font that is now a file in the Fonts folder. m_installed remembers which
// paths this agent has added.
void CFontsAgent::InstallRestoredFonts(CShellTreeCtrl* pTree, HTREEITEM hRoot) {
    if (!pTree || !hRoot || m_strFontsFolder.IsEmpty())
        return;
    for (HTREEITEM h = pTree->GetChildItem(hRoot); h; h = pTree->GetNextSiblingItem(h)) {
        if (pTree->GetCheckState(h) != kStateChecked)
            continue;
        const CString name = LastComponent(WithoutTrailingBackslash(PathOf(pTree, h)));
        const CString path = m_strFontsFolder + _T("\\") + name;
        const DWORD attributes = GetFileAttributesW(path);
        // Missing files, directories and items without a name are passed over.
        if (name.IsEmpty() || attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
            continue;
        // A font this agent added before is taken back first, so that the restored file is the one drawn.
        if (m_installed.count(path.GetString()))
            RemoveFontResourceW(path);
        // AddFontResourceW returns how many fonts it added, so 0 is the failure case.
        if (AddFontResourceW(path) > 0)
            m_installed.insert(path.GetString());
        else
            LogFormat(_T("%s, %d: AddFontResource %s failed."), kSource, __LINE__, 8, path);
    }
}

// Opens the Fonts folder in a hidden shell window, ends the process that owns that window, then
// starts the shell again and restores the tray icon.
void CFontsAgent::RestartFontsWindow() {
    WCHAR windows[MAX_PATH] = {};
    GetWindowsDirectoryW(windows, MAX_PATH);
    const CString explorer = WithoutTrailingBackslash(windows) + _T("\\explorer.exe");
    // Set while this method waits for the window, so a call in that time only logs and returns.
    if (m_bRestartPending) {
        LogFormat(_T("%s, %d: %s is running."), kSource, __LINE__, 8, explorer);
        return;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION info{};
    CString command;
    command.Format(_T("\"%s\" %s"), explorer.GetString(), m_strFontsFolder.GetString());
    // A writable copy, since CreateProcessW may modify the command line it is given.
    std::u16string line(command.GetString());
    const BOOL started =
        CreateProcessW(explorer, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info);
    if (!started) {
        // Where no desktop shell of this system runs there is nothing to restart.
        LogFormat(_T("%s, %d: Can't launch %s."), kSource, __LINE__, 8, explorer);
        return;
    }
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    m_bRestartPending = 1;
    // Only the window on the Fonts folder itself is the shell's; a window merely titled "Fonts" may be any
    // program's, and is never ended.
    HWND hWindow = nullptr;
    // Up to 10 tries 100 ms apart, so about one second, for the window whose title is the folder's
    // path.
    for (int attempt = 0; attempt < 10 && !hWindow; ++attempt) {
        hWindow = FindWindowW(nullptr, m_strFontsFolder);
        if (!hWindow)
            Sleep(100);
    }
    m_bRestartPending = 0;
    if (!hWindow) {
        LogFormat(_T("%s, %d: Can not find %s window."), kSource, __LINE__, 8, explorer);
        return;
    }
    DWORD processId = 0;
    GetWindowThreadProcessId(hWindow, &processId);
    // With PROCESS_TERMINATE refused, the old process keeps running, but the shell is still
    // started again.
    if (HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, processId)) {
        TerminateProcess(process, 1);
        CloseHandle(process);
    }
    STARTUPINFOW shown{};
    shown.cb = sizeof shown;
    shown.dwFlags = STARTF_USESHOWWINDOW;
    shown.wShowWindow = SW_SHOWNORMAL;
    std::u16string again(CString(_T("\"") + explorer + _T("\"")).GetString());
    PROCESS_INFORMATION second{};
    if (!CreateProcessW(explorer, again.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &shown, &second)) {
        LogFormat(_T("%s, %d: Reload explorer failed."), kSource, __LINE__, 8);
        return;
    }
    CloseHandle(second.hThread);
    CloseHandle(second.hProcess);
    // The new shell needs the icon again: it is modified when it still exists and added otherwise.
    if (CAppServices* pApp = AppServices())
        if (CWnd* pMain = pApp->GetMainDlg())
            if (pMain->IsKindOf(RUNTIME_CLASS(CTrayDialog))) {
                auto* pTray = static_cast<CTrayDialog*>(pMain);
                if (!pTray->ModifyTrayIcon())
                    pTray->AddTrayIcon();
            }
}
