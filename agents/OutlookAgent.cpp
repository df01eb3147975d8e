/*
 * Backs up and restores the personal folder (.pst) files of the default Outlook mail profile. Init
 * accepts the client only when its recorded program file exists and the default profile has sub
 * keys. The backup tree then shows one root whose children are the .pst files that the profile's
 * values name. PrepareBackup records each checked file in the set's "outlook.ini" under [PSTPath],
 * keyed by its set name and holding its original path. MapBackupPath copies the file under that
 * same name, since both go through SetFileName, and MapRestorePath reads the ini back to return a
 * file to its original place.
 */
#include "agents/OutlookAgent.h"

#include "agents/AgentHelpers.h"
#include "agents/MailAgentOps.h"
#include "app/AppServices.h"
#include "app/Utility.h"
#include "engine/BackManager.h"
#include "engine/DesktopFolder.h"
#include "engine/EnumIDListPtr.h"
#include "resources/KovraIds.h"

#include "platform/base/strings.h"
#include "platform/fs/files.h"
#include "platform/fs/find.h"
#include "platform/registry/ini.h"
#include "platform/ui/msgbox.h"

#include <memory>
#include <vector>

IMPLEMENT_DYNAMIC(COutlookAgent, CBackAgent)

using namespace agents;
using namespace mailagent;

namespace {

// The source name that this file's log lines carry, together with the line of the call.
constexpr const char16_t* kSource = u"OutlookAgent";
constexpr const char16_t* kProfilesKey =
    u"Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows Messaging Subsystem\\Profiles";

// Whether the icon images were last taken for a usable client; -1 before the first time.
int g_nImagesUsable = -1;

// The default profile's key, opened for reading.
platform::OwnedKey OpenDefaultProfile() {
    // Returns an empty key on any failure: the profiles key is missing, there is no
    // "DefaultProfile" text value, or no sub key has that name.
    HKEY profiles = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kProfilesKey, 0, KEY_READ, &profiles) != ERROR_SUCCESS)
        return platform::OwnedKey();
    platform::OwnedKey profilesKey(profiles);
    WCHAR name[128] = {};
    // size is in bytes, so 256 bytes fill the 128 characters of name exactly and a 128-character
    // value arrives without a terminating null; the last character is therefore forced to null
    // below, which cuts such a name to 127 characters.
    DWORD size = 256, type = 0;
    if (RegQueryValueExW(profiles, u"DefaultProfile", nullptr, &type, reinterpret_cast<BYTE*>(name), &size) !=
            ERROR_SUCCESS ||
        type != REG_SZ)
        return platform::OwnedKey();
    name[127] = 0;
    HKEY profile = nullptr;
    if (RegOpenKeyExW(profiles, name, 0, KEY_READ, &profile) != ERROR_SUCCESS)
        return platform::OwnedKey();
    return platform::OwnedKey(profile);
}

// Reads one key of the [PSTPath] section of an ini file, as PrepareBackup writes it; an absent
// file or key gives an empty string, and a value longer than nSize - 1 characters is cut.
CString ReadProfileValue(LPCTSTR lpszIni, LPCTSTR lpszKey, DWORD nSize = 2048) {
    std::vector<WCHAR> value(nSize, 0);
    GetPrivateProfileStringW(_T("PSTPath"), lpszKey, _T(""), value.data(), nSize, lpszIni);
    return CString(value.data());
}

} // namespace

int COutlookAgent::OnRegister() {
    return 1;
}

CString COutlookAgent::GetDataFolderName() {
    return CString(u"Outlook");
}

int COutlookAgent::CanExpand() {
    return 0;
}

HTREEITEM COutlookAgent::FindCoveringItem(CShellTreeCtrl*, HTREEITEM, LPCTSTR) {
    return nullptr;
}

int COutlookAgent::Init() {
    m_strProgramPath = RecordedProgramPath(_T("Outlook.exe"));
    if (m_strProgramPath.IsEmpty() || !CAppServices::FileExists(m_strProgramPath))
        return 0;
    platform::OwnedKey profile = OpenDefaultProfile();
    DWORD subKeys = 0;
    if (!profile ||
        RegQueryInfoKeyW(profile.get(), nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr) != ERROR_SUCCESS ||
        subKeys == 0)
        return 0;
    m_bInitialized = 1;
    return 1;
}

void COutlookAgent::FindPSTPath(HKEY hProfileSubKey, CStringList& list) {
    // Walks every value of the profile sub key. Only the two property names below are taken; every
    // other value is passed over.
    for (DWORD index = 0;; ++index) {
        WCHAR name[256] = {};
        std::vector<BYTE> data(8192 + 2, 0);
        // A value whose name is longer than 255 characters, or whose data is larger than 8192
        // bytes, returns ERROR_MORE_DATA and is skipped as the index moves on. Any other error,
        // ERROR_NO_MORE_ITEMS included, ends the walk. The two spare bytes in data leave a zero
        // after even the largest value.
        DWORD nameSize = 256, dataSize = 8192, type = 0;
        const LONG error =
            RegEnumValueW(hProfileSubKey, index, name, &nameSize, nullptr, &type, data.data(), &dataSize);
        if (error == ERROR_MORE_DATA)
            continue;
        if (error != ERROR_SUCCESS)
            break;
        CString path;
        if (lstrcmpW(name, u"001f6700") == 0) {
            const auto* text = reinterpret_cast<const char16_t*>(data.data());
            // UTF-16 text is copied character by character up to the first null or the end of the
            // returned data, so a value stored without a terminator still stops at dataSize.
            for (DWORD i = 0; i < dataSize / 2 && text[i]; ++i)
                path += text[i];
        } else if (lstrcmpW(name, u"001e6700") == 0) {
            // The 8-bit form of the same property: a path in the system's code page.
            std::string bytes(reinterpret_cast<const char*>(data.data()), dataSize);
            // The text is cut at the first null and kept whole when there is none. If the
            // conversion fails, path stays empty and the existence check below drops it.
            bytes = bytes.substr(0, bytes.find('\0'));
            const int length = MultiByteToWideChar(CP_ACP, 0, bytes.c_str(), -1, nullptr, 0);
            std::vector<WCHAR> wide(length > 0 ? length : 1, 0);
            if (length > 0)
                MultiByteToWideChar(CP_ACP, 0, bytes.c_str(), -1, wide.data(), length);
            path = wide.data();
        } else {
            continue;
        }
        // Only paths that exist now are listed, so an entry for a moved or deleted file shows
        // nothing. No duplicates are removed: a file named by both forms, or by two sub keys,
        // appears twice.
        if (!path.IsEmpty() && PathExists(path))
            list.AddTail(path);
    }
}

int COutlookAgent::GetPSTList(CStringList& list) {
    // The list is cleared first. The result is -1 when no default profile opens, and otherwise the
    // number of paths found, which may be zero.
    list.RemoveAll();
    platform::OwnedKey profile = OpenDefaultProfile();
    if (!profile)
        return -1;
    for (DWORD index = 0;; ++index) {
        WCHAR name[256] = {};
        // RegEnumKeyExW fails on a name that does not fit in 256 characters, and that ends the
        // walk just as the end of the list does; a sub key that will not open is passed over.
        DWORD size = 256;
        if (RegEnumKeyExW(profile.get(), index, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        HKEY sub = nullptr;
        if (RegOpenKeyExW(profile.get(), name, 0, KEY_READ, &sub) != ERROR_SUCCESS)
            continue;
        // Owns the sub key so that it is closed at the end of each pass, after FindPSTPath has
        // read it.
        const platform::OwnedKey subKey(sub);
        FindPSTPath(sub, list);
    }
    return static_cast<int>(list.GetCount());
}

int COutlookAgent::HasPSTFile(LPCTSTR lpszFolder, DWORD) {
    // Any entry ending in ".pst" counts, folders included, in any case; a null folder answers 0.
    return lpszFolder && HoldsEntryWithExtension(lpszFolder, _T(".pst"), false) ? 1 : 0;
}

void COutlookAgent::TakeImages(bool bUsable) {
    // g_nImagesUsable is shared by every instance, but the image indices belong to each object.
    // The icons are therefore taken again whenever usability differs from the last call made
    // anywhere, or when either index is still -1.
    if (g_nImagesUsable == (bUsable ? 1 : 0) && m_nImage != -1 && m_nOpenImage != -1)
        return;
    if (bUsable) {
        // A usable client shows its program's own icons. Otherwise both icons come from the same
        // resource icon, with the open flag set for the second.
        m_nImage = FileIconIndex(m_strProgramPath);
        m_nOpenImage = FileIconIndex(m_strProgramPath, true);
    } else {
        m_nImage = ResIconIndex(_T("IDI_OutlookCant.ico"));
        m_nOpenImage = ResIconIndex(_T("IDI_OutlookCant.ico"), true);
    }
    g_nImagesUsable = bUsable ? 1 : 0;
}

int COutlookAgent::FillBackupRoots(CShellTreeCtrl* pTree, HTREEITEM hTop) {
    // Init runs on every fill, so the program path and profile are checked afresh; a missing tree
    // or an unusable client leaves no root and answers 0.
    if (!pTree || !Init())
        return 0;
    TakeImages(true);
    // The root is a text item with flag 1 and the program's icon; SetItemImage then gives it the
    // open image as well.
    HTREEITEM hRoot = InsertTextItem(pTree, hTop, this, 1, m_nImage, _T("Outlook"));
    if (!hRoot)
        return 0;
    pTree->SetItemImage(hRoot, m_nImage, m_nOpenImage);
    // The files are listed at once, so that a job finds them without the user opening the root.
    pTree->ExpandAll(hRoot, TVE_EXPAND);
    pTree->ExpandAll(hRoot, TVE_COLLAPSE);
    return 1;
}

int COutlookAgent::ExpandBackupItem(CShellTreeCtrl* pTree, HTREEITEM hItem) {
    // Only the agent's own root is filled. Any other item answers 1 and gets nothing inserted,
    // because the .pst files have no children here.
    if (!IsAgentItem(pTree, hItem))
        return 1;
    CStringList list;
    GetPSTList(list);
    // The load count is reset here, raised by one for each file inserted, and set with (1, 1) at
    // the end on both the success and the failure path.
    pTree->SetLoadCount(0, 0);
    int result = 1;
    for (POSITION pos = list.GetHeadPosition(); pos;) {
        const CString path = list.GetNext(pos);
        CItemIDList item(path.GetString());
        // A path that the shell cannot turn into an item list is passed over without failing the
        // expansion.
        if (!item.IsValid())
            continue;
        // Each file is inserted through its parent folder, bound from the desktop, with flag 3 and
        // its own small icons. The copy of the parent list is freed by CItemIDList::Free when it
        // leaves scope.
        std::unique_ptr<ITEMIDLIST, void (*)(LPITEMIDLIST)> parent(item.GetParentCopy(), CItemIDList::Free);
        CDesktopFolder desktop;
        CShellFolderPtr folder(desktop.Get(), parent.get());
        if (!InsertShellItemWithImages(pTree, hItem, folder, parent.get(), item.GetLastItem(), this, 3,
                                       item.GetIconIndex(SHGFI_SMALLICON),
                                       item.GetIconIndex(SHGFI_SMALLICON | SHGFI_OPENICON))) {
            // A failed insertion stops the loop and answers 0; files inserted before it stay in
            // the tree.
            result = 0;
            break;
        }
        pTree->AddLoadCount(1);
    }
    pTree->SetLoadCount(1, 1);
    return result;
}

int COutlookAgent::FillRestoreRoots(CShellTreeCtrl* pTree, HTREEITEM hTop, LPCTSTR lpszSetPath) {
    if (!pTree || !lpszSetPath)
        return 0;
    // Usability is read once and captured by the image lambda, so a restore root is still made
    // when the client is absent; it just takes the resource icon instead.
    const bool usable = Init() != 0;
    // The root stands for the set's "Outlook" folder and is offered only when that folder holds a
    // .pst entry, as the first lambda tests.
    HTREEITEM hItem = InsertSetDataFolder(
        pTree, hTop, lpszSetPath, _T("Outlook"), this, _T("Outlook"),
        [](const CString& strPath) { return HasPSTFile(strPath, 0) != 0; },
        [&] {
            TakeImages(usable);
            return std::pair(m_nImage, m_nOpenImage);
        });
    if (!hItem)
        return 0;
    if (!usable)
        pTree->SetCheckState(hItem, kStateFixed);
    return 1;
}

int COutlookAgent::ExpandRestoreItem(CShellTreeCtrl* pTree, HTREEITEM hItem, LPCTSTR) {
    CShellItemData* pData = DataOf(pTree, hItem);
    // The tree's root, and any item without shell data, lists nothing and answers 0; the load
    // count is still closed with (1, 1).
    if (!pData || hItem == pTree->GetRootItem()) {
        if (pTree)
            pTree->SetLoadCount(1, 1);
        return 0;
    }
    // ForEachListedEntry calls the lambda for the entries it resolves from the [PSTPath] keys of
    // the set's "outlook.ini". Its answer becomes the return, whatever the lambda inserted.
    pTree->SetLoadCount(0, 0);
    // Each personal folder file that the set's "outlook.ini" records.
    const bool listed = ForEachListedEntry(
        pTree, pData, _T("outlook.ini"), _T("PSTPath"),
        [&](const CShellFolderPtr& folder, const CItemIDList& parent, const CItemIDList& child, const CString& strPath,
            const CString&) {
            // Entries other than .pst files are ignored. Each inserted item takes the low four
            // flag bits of its parent and the icons of its own combined list, and only inserted
            // items raise the load count.
            if (!HasExtension(LastComponent(strPath), _T(".pst")))
                return;
            CItemIDList full;
            full.Combine(parent, child);
            if (InsertShellItemWithImages(pTree, hItem, folder, parent, child, this, pData->m_dwFlags & 0x0F,
                                          full.GetIconIndex(SHGFI_SMALLICON),
                                          full.GetIconIndex(SHGFI_SMALLICON | SHGFI_OPENICON)))
                pTree->AddLoadCount(1);
        });
    pTree->SetLoadCount(1, 1);
    return listed ? 1 : 0;
}

CString COutlookAgent::SetFileName(CShellTreeCtrl* pTree, HTREEITEM hItem) {
    // Gives the name under which a checked file is stored in the set. That is its file name,
    // numbered when checked siblings before it share the name in any case, so two profiles'
    // "outlook.pst" files do not land on one set file.
    const CString name = LastComponent(WithoutTrailingBackslash(PathOf(pTree, hItem)));
    int same = 0;
    if (pTree && hItem) {
        HTREEITEM hParent = pTree->GetParentItem(hItem);
        for (HTREEITEM h = pTree->GetChildItem(hParent); h && h != hItem; h = pTree->GetNextSiblingItem(h))
            if (pTree->GetCheckState(h) == kStateChecked &&
                LastComponent(WithoutTrailingBackslash(PathOf(pTree, h))).CompareNoCase(name) == 0)
                ++same;
    }
    // Example: with two earlier checked siblings named "Outlook.PST", same is 2 and "outlook.pst"
    // becomes "outlook (3).pst", while a name with no dot, "archive", becomes "archive (3)".
    // Unchecked siblings and those after the item do not count, so the first file of a name keeps
    // its plain name.
    if (same == 0)
        return name;
    const int dot = name.ReverseFind(_T('.'));
    CString numbered;
    numbered.Format(_T("%s (%d)%s"), (dot < 0 ? name : name.Left(dot)).GetString(), same + 1,
                    (dot < 0 ? CString() : name.Mid(dot)).GetString());
    return numbered;
}

int COutlookAgent::PrepareBackup(CShellTreeCtrl* pTree, HTREEITEM hRoot, LPCTSTR lpszSetPath, DWORD dwFlags,
                                 int* pnCount1, int* pnCount2) {
    // PrepareSetDataFolder makes the set's "Outlook" folder and reports the counts; an empty
    // answer ends the step with 0.
    const CString folder =
        PrepareSetDataFolder(pTree, hRoot, lpszSetPath, dwFlags, _T("Outlook"), pnCount1, pnCount2);
    if (folder.IsEmpty())
        return 0;
    const CString ini = folder + _T("\\outlook.ini");
    // Each checked file is written as SetFileName = original path, the pair that MapRestorePath
    // option 1 reads back. MapBackupPath names the copy by the same SetFileName, so the key and
    // the file agree as long as the check states stay the same between the two calls.
    for (HTREEITEM h = pTree->GetChildItem(hRoot); h; h = pTree->GetNextSiblingItem(h)) {
        if (pTree->GetCheckState(h) != kStateChecked)
            continue;
        if (!WritePrivateProfileStringW(_T("PSTPath"), SetFileName(pTree, h), PathOf(pTree, h), ini))
            LogFormat(_T("%s, %d: WritePrivateProfileString failed."), kSource, __LINE__, 8);
    }
    // The step answers 0 whether or not the writes succeeded; a failed write is only logged.
    return 0;
}

int COutlookAgent::GetItemLabel(CShellTreeCtrl* pTree, HTREEITEM hItem, CString& strLabel) {
    return DataFolderItemLabel(pTree, hItem, _T("Outlook"), strLabel);
}

int COutlookAgent::GetItemName(CShellTreeCtrl* pTree, HTREEITEM hItem, CString& strName, TCHAR& chType) {
    return DataFolderItemName(pTree, hItem, _T("Outlook"), strName, chType);
}

int COutlookAgent::HasShellContextMenu(CShellTreeCtrl* pTree, HTREEITEM hItem) {
    return HasShellList(pTree, hItem) ? 1 : 0;
}

CShellFolderPtr COutlookAgent::GetRootFolder(CShellTreeCtrl* pTree, HTREEITEM hItem) {
    CShellItemData* pData = DataOf(pTree, hItem);
    // Items under the root, and every item of a restore tree, carry their own shell folder; only
    // the backup root falls back to the base class.
    if (pData && (!IsAgentItem(pTree, hItem) || pTree->GetTreeType() == kTreeRestore))
        return pData->m_folder;
    return CBackAgent::GetRootFolder(pTree, hItem);
}

LPITEMIDLIST COutlookAgent::GetItemIDList(CShellTreeCtrl* pTree, HTREEITEM hItem) {
    CShellItemData* pData = DataOf(pTree, hItem);
    // The split is the same as in GetRootFolder; the backup root has no item list and answers
    // null.
    if (pData && (!IsAgentItem(pTree, hItem) || pTree->GetTreeType() == kTreeRestore))
        return pData->m_list.Get();
    return nullptr;
}

int COutlookAgent::GetBackupNodeAnswer(CShellTreeCtrl* pTree, HTREEITEM hItem, LPTSTR lpszPath, int cbBuffer) {
    if (!pTree || !hItem)
        return kNodeSkip;
    // Items at depth below 2 are passed to DataFolderNodeAnswer as the agent level. NodeToBuffer
    // then receives the answer together with the "\\?\" form of the item's path.
    const int answer = DataFolderNodeAnswer(pTree, hItem, pTree->GetItemDepth(hItem) < 2);
    return NodeToBuffer(answer, PrefixedPath(PathOf(pTree, hItem)), lpszPath, cbBuffer, kSource, __LINE__);
}

int COutlookAgent::GetRestoreNodeAnswer(CShellTreeCtrl* pTree, HTREEITEM hItem, LPTSTR lpszPath, int cbBuffer) {
    // Restore uses the backup answer unchanged.
    return GetBackupNodeAnswer(pTree, hItem, lpszPath, cbBuffer);
}

int COutlookAgent::MapBackupPath(CShellTreeCtrl* pTree, HTREEITEM hItem, LPCTSTR lpszSetName, LPTSTR lpszSource,
                                 LPTSTR lpszDest, int cbBuffer) {
    CString source;
    // When MappedMailSource declines (no source, no destination buffer, or a path the shell does
    // not know), the copy keeps its paths and kPathMapped is answered.
    if (!MappedMailSource(lpszSource, lpszDest, source))
        return kPathMapped;
    // Only depth-2 items, the .pst files under the root, are given a set name; anything else is
    // skipped.
    if (!pTree || pTree->GetItemDepth(hItem) != 2)
        return kPathSkip;
    // The copy goes to the set's "Outlook" data folder under the numbered name, for example
    // "...\Outlook\outlook (2).pst".
    const CString result = SetDataPath(lpszDest, lpszSetName, _T("Outlook")) + _T("\\") + SetFileName(pTree, hItem);
    return MapToBuffer(result, lpszDest, cbBuffer, kSource, __LINE__);
}

int COutlookAgent::MapRestorePath(CShellTreeCtrl*, HTREEITEM, int nPathOption, LPCTSTR lpszDestFolder,
                                  LPTSTR lpszSource, LPTSTR lpszDest, int cbBuffer) {
    // An option that IsRestoreOptionUsable rejects for these paths skips the file.
    if (!IsRestoreOptionUsable(nPathOption, lpszDestFolder, lpszSource, lpszDest))
        return kPathSkip;
    const CString destination = lpszDestFolder ? lpszDestFolder : _T("");
    const CString source = WithoutTrailingBackslash(lpszSource);
    // Only .pst files are redirected; any other source keeps its paths.
    if (!HasExtension(source, _T(".pst")))
        return kPathMapped;
    const CString plain = WithoutLongPrefix(source);
    CString result;
    // Option 1 restores to the original place. The set's "outlook.ini", in the same folder as the
    // file, maps its name back to the path that PrepareBackup recorded, and a missing entry skips
    // the file.
    if (nPathOption == 1) {
        const CString ini = plain.Left(plain.ReverseFind(_T('\\')) + 1) + _T("outlook.ini");
        result = ReadProfileValue(ini, LastComponent(plain));
        if (result.IsEmpty())
            return kPathSkip;
    } else if (nPathOption == 2) {
        // Option 2 hands the plain path and the destination to FlatRestorePath.
        result = FlatRestorePath(plain, destination);
    } else {
        // Any other option keeps the path from the set's "Outlook" folder onwards. The
        // case-sensitive search for "Outlook" starts at the third backslash after the drive colon.
        // Example: source "\\?\E:\Sets\Job\Outlook\a.pst" with destination "D:\Restore" gives the
        // relative part "Outlook\a.pst" and the result "D:\Restore\Outlook\a.pst". A source with
        // no colon, fewer backslashes, or no "Outlook" after them is skipped.
        const int colon = source.Find(_T(':'));
        int slash = colon;
        for (int i = 0; i < 3 && slash >= 0; ++i)
            slash = source.Find(_T('\\'), slash + 1);
        const int relative = slash < 0 ? -1 : source.Find(_T("Outlook"), slash);
        if (relative < 0)
            return kPathSkip;
        result.Format(_T("%s%s"), WithTrailingBackslash(destination).GetString(), source.Mid(relative).GetString());
    }
    // Any result with a drive colon ends up with exactly one "\\?\" prefix, so the example becomes
    // "\\?\D:\Restore\Outlook\a.pst".
    if (result.Find(_T(':')) >= 0)
        result = _T("\\\\?\\") + WithoutLongPrefix(result);
    return MapToBuffer(result, lpszDest, cbBuffer, kSource, __LINE__);
}

int COutlookAgent::HasBackupData(TCHAR chDrive) {
    // Delegates the test to HasListedSetFile with the "Outlook" folder, its "outlook.ini" and the
    // [PSTPath] section; a true answer gives 1.
    return HasListedSetFile(chDrive, _T("Outlook"), _T("outlook.ini"), _T("PSTPath")) ? 1 : 0;
}

int COutlookAgent::CanStartJob(HWND hOwner, int nPrompt) {
    // A job may start at once when no OUTLOOK.EXE process runs. Otherwise the user is asked, and
    // Cancel answers 0 before any close is tried.
    if (!IsProcessRunning(_T("OUTLOOK.EXE")))
        return 1;
    const CString caption = LoadText(IDS_KOVRA, _T("Kovra"));
    const CString ask =
        LoadText(IDS_OUTLOOK_RUNNING, _T("Outlook is running. It may cause backup error. Please click OK to close it "
                                         "and continue to backup. Or click Cancel to return to setting dialog."));
    if (MessageBoxW(hOwner, ask, caption, MB_OKCANCEL | MB_ICONINFORMATION) == IDCANCEL)
        return 0;
    const CString failed = LoadText(IDS_OUTLOOK_CLOSE_FAILED, _T("Closing Outlook failed."));
    int result = 1;
    // Closing is tried again each time the user picks Try Again. Continue starts the job with
    // Outlook possibly still open, and Cancel answers 0. With nPrompt zero, a single failed close
    // starts the job without asking.
    while (!CloseProcessWindows(_T("OUTLOOK.EXE"))) {
        if (!nPrompt)
            break;
        const int answer = MessageBoxW(hOwner, failed, caption, MB_CANCELTRYCONTINUE | MB_ICONINFORMATION);
        if (answer == IDCANCEL) {
            result = 0;
            break;
        }
        if (answer == IDCONTINUE)
            break;
    }
    // A client that is still running is logged, but the answer stays as chosen above.
    if (IsProcessRunning(_T("OUTLOOK.EXE")))
        Log(failed, kSource, __LINE__, 2);
    return result;
}

int COutlookAgent::FindTreeItemForPath(CShellTreeCtrl* pTree, HTREEITEM hStart, LPCTSTR lpszSetRoot, LPCTSTR lpszPath,
                                       HTREEITEM* phItem, UINT* pnState, HTREEITEM* phChild, UINT* pnChildState) {
    return FindInSetDataFolder(pTree, hStart, lpszSetRoot, _T("Outlook"), lpszPath, phItem, pnState, phChild,
                               pnChildState);
}
