/*
 * Backs up and restores the mail store folder named in the registry, together with three registry
 * parts, through staging folders that take the live folder's place only when a job ends. A backup
 * copies the store into the set's WindowsMailBackup folder (MapBackupPath). BackupReg writes
 * wm.ini and the registry files there, and AfterBackup swaps the staging folder in for
 * WindowsMail. A restore copies the set's KovraWMStore into the recorded store path plus "
 * Restore" (MapRestorePath), and AfterRestore loads the registry and swaps that folder in for the
 * recorded store. Each swap moves the live folder aside under ".KovraWMOld", and FinishReplace,
 * called on registration and before each job, completes a swap that a killed process left half
 * done.
 */
#include "agents/WindowsMailAgent.h"

#include "agents/AgentHelpers.h"
#include "agents/MailAgentOps.h"
#include "app/AppServices.h"
#include "app/Utility.h"
#include "engine/BackManager.h"
#include "engine/DesktopFolder.h"
#include "engine/EnumIDListPtr.h"
#include "resources/KovraIds.h"

#include "platform/base/module.h"
#include "platform/base/strings.h"
#include "platform/fs/files.h"
#include "platform/fs/find.h"
#include "platform/registry/ini.h"
#include "platform/registry/registry.h"
#include "platform/system/environment.h"

#include <memory>

IMPLEMENT_DYNAMIC(CWindowsMailAgent, CBackAgent)

using namespace agents;
using namespace mailagent;

namespace {

constexpr const char16_t* kSource = u"WindowsMailAgent";
constexpr const char16_t* kMailKey = u"Software\\Microsoft\\Windows Mail";

// A registry key and the file name its saved copy has under KovraWMReg.
struct RegPart {
    const char16_t* file;
    const char16_t* key;
};
// Saved, counted and restored in this order.
constexpr RegPart kRegParts[] = {
    {u"WindowsMailMain", u"Software\\Microsoft\\Windows Mail"},
    {u"Identities", u"Identities"},
    {u"IAM", u"Software\\Microsoft\\IAM"},
};

// A path whose attributes cannot be read is neither a folder nor a file.
bool IsFolder(const CString& strPath) {
    const DWORD attributes = GetFileAttributesW(strPath);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsFile(const CString& strPath) {
    const DWORD attributes = GetFileAttributesW(strPath);
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Whether every file below `from` is in `to` with the same size (the copy is whole).
bool HoldsEveryFile(const CString& from, const CString& to) {
    WIN32_FIND_DATAW data{};
    const platform::UniqueHandle<HANDLE, &FindClose> find(FindFirstFileW(from + _T("\\*"), &data));
    // Only ERROR_FILE_NOT_FOUND, where nothing matched, counts as whole. Any other failure to
    // search counts as incomplete.
    if (!find)
        return GetLastError() == ERROR_FILE_NOT_FOUND;
    bool whole = true;
    do {
        const CString name(data.cFileName);
        if (name == _T(".") || name == _T(".."))
            continue;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            // A sub-folder must exist in the copy and hold every file itself; the recursion walks
            // the whole tree.
            whole = IsFolder(to + _T("\\") + name) && HoldsEveryFile(from + _T("\\") + name, to + _T("\\") + name);
            continue;
        }
        WIN32_FILE_ATTRIBUTE_DATA copy{};
        // Only existence and the full 64-bit size are compared, not times or contents.
        whole = GetFileAttributesExW(to + _T("\\") + name, GetFileExInfoStandard, &copy) &&
                copy.nFileSizeLow == data.nFileSizeLow && copy.nFileSizeHigh == data.nFileSizeHigh;
    } while (whole && FindNextFileW(find.get(), &data));
    // The loop stops at the first missing or differing entry, so whole reflects that entry and not
    // the last one.
    return whole;
}

// The name a folder takes while its replacement moves into its place: one no user gives a folder, since a folder of
// that name is taken for what a replacement left.
CString AsideOf(const CString& strFolder) {
    // For example, "C:\S\Store" gives "C:\S\Store.KovraWMOld".
    return strFolder + _T(".KovraWMOld");
}

} // namespace

int CWindowsMailAgent::OnRegister() {
    // A restore that a kill interrupted while the restored store took the live one's place is finished first.
    ReadStoreFolder();
    // The staged name is the store folder plus " Restore", the same name
    // GetWindowsMailStoreFromProfile gives a restore's staging folder. If no store was read,
    // m_strStoreFolder is empty and FinishReplace does nothing.
    FinishReplace(m_strStoreFolder, m_strStoreFolder + _T(" Restore"));
    return 1;
}

CString CWindowsMailAgent::GetDataFolderName() {
    return CString(u"WindowsMail");
}

int CWindowsMailAgent::CanExpand() {
    // Items of this agent never expand in either tree.
    return 0;
}

int CWindowsMailAgent::ExpandBackupItem(CShellTreeCtrl*, HTREEITEM) {
    return 0;
}

int CWindowsMailAgent::ExpandRestoreItem(CShellTreeCtrl* pTree, HTREEITEM, LPCTSTR) {
    if (pTree)
        pTree->SetLoadCount(1, 1);
    return 0;
}

HTREEITEM CWindowsMailAgent::FindCoveringItem(CShellTreeCtrl*, HTREEITEM, LPCTSTR) {
    // No tree item ever covers a path for this agent.
    return nullptr;
}

void CWindowsMailAgent::LogFolder(UINT nId, LPCTSTR lpszDefault, LPCTSTR lpszFirst, LPCTSTR lpszSecond, int nLine) {
    CString text;
    // The message gets two %s arguments. A null second one becomes empty, so messages with a
    // single placeholder pass nullptr for it.
    text.Format(LoadText(nId, lpszDefault), lpszFirst, lpszSecond ? lpszSecond : _T(""));
    Log(text, kSource, nLine, 4);
}

BOOL CWindowsMailAgent::FinishReplace(const CString& strLive, const CString& strStaged) {
    const CString aside = AsideOf(strLive);
    // Nothing was left half done unless the aside folder exists. An empty live path also means
    // there is nothing to finish.
    if (strLive.IsEmpty() || !IsFolder(aside))
        return TRUE;
    // The live folder went aside only once the staged one was complete: with the live name free, the staged folder
    // takes it, or the previous one when the staged one is not there.
    if (!IsFolder(strLive)) {
        const CString from = IsFolder(strStaged) ? strStaged : aside;
        if (!MoveFileW(from, strLive)) {
            LogFolder(IDS_LOG_RENAME_FOLDER_FAILED, _T("Fail to rename folder %s to %s!"), from, strLive, __LINE__);
            return FALSE;
        }
    }
    // With the live name filled, the aside folder holds only the old data and is deleted. If the
    // delete fails, FALSE is returned and the aside folder stays for the next call to remove.
    if (IsFolder(aside) && !DeleteFolderTree(aside)) {
        LogFolder(IDS_LOG_REMOVE_FOLDER_FAILED, _T("Fail to remove folder %s!"), aside, nullptr, __LINE__);
        return FALSE;
    }
    return TRUE;
}

BOOL CWindowsMailAgent::ReplaceFolder(const CString& strLive, const CString& strStaged) {
    // Any earlier swap is finished first, so a stale aside folder never meets this one.
    if (!FinishReplace(strLive, strStaged))
        return FALSE;
    const CString aside = AsideOf(strLive);
    // A missing live folder is no error; the staged folder simply takes the free name.
    if (IsFolder(strLive) && !MoveFileW(strLive, aside)) {
        LogFolder(IDS_LOG_RENAME_FOLDER_FAILED, _T("Fail to rename folder %s to %s!"), strLive, aside, __LINE__);
        return FALSE;
    }
    if (!MoveFileW(strStaged, strLive)) {
        LogFolder(IDS_LOG_RENAME_FOLDER_FAILED, _T("Fail to rename folder %s to %s!"), strStaged, strLive, __LINE__);
        // The previous folder comes back under its name.
        if (IsFolder(aside))
            MoveFileW(aside, strLive);
        return FALSE;
    }
    // The aside folder is deleted only after the staged folder holds the live name. If the delete
    // fails, the new data is already live, and a later FinishReplace removes the leftover.
    if (IsFolder(aside) && !DeleteFolderTree(aside)) {
        LogFolder(IDS_LOG_REMOVE_FOLDER_FAILED, _T("Fail to remove folder %s!"), aside, nullptr, __LINE__);
        return FALSE;
    }
    return TRUE;
}

int CWindowsMailAgent::InitWindowsMailAgent() {
    // The outcome is computed once and kept in m_nInitResult; later calls return it unchanged.
    if (m_bInitialized)
        return m_nInitResult;
    m_bInitialized = 1;
    // On other systems initialisation still succeeds, with the "cannot take" icon for both images.
    // FillBackupRoots checks for Vista itself.
    if (!IsWindowsVista()) {
        m_nImage = ResIconIndex(_T("IDI_WindowsMailCant.ico"));
        m_nOpenImage = ResIconIndex(_T("IDI_WindowsMailCant.ico"), true);
        m_nInitResult = 1;
        return m_nInitResult;
    }
    // The recorded WinMail.exe path, passed through ExpandedText, must name an existing file. Its
    // icons then become the item's images.
    m_strProgramPath = ExpandedText(RecordedProgramPath(_T("WinMail.exe")));
    m_nInitResult = !m_strProgramPath.IsEmpty() && CAppServices::FileExists(m_strProgramPath) ? 1 : 0;
    if (m_nInitResult) {
        m_nImage = FileIconIndex(m_strProgramPath);
        m_nOpenImage = FileIconIndex(m_strProgramPath, true);
    }
    return m_nInitResult;
}

BOOL CWindowsMailAgent::ReadStoreFolder() {
    // m_strStoreFolder is emptied first, so a failed registry read leaves it empty. A value that
    // names no folder stays set while the result is FALSE.
    m_strStoreFolder.Empty();
    CString store;
    if (!ReadRegText(HKEY_CURRENT_USER, kMailKey, u"Store Root", store))
        return FALSE;
    m_strStoreFolder = WithoutTrailingBackslash(ExpandedText(store));
    return !m_strStoreFolder.IsEmpty() && IsFolder(m_strStoreFolder);
}

int CWindowsMailAgent::FillBackupRoots(CShellTreeCtrl* pTree, HTREEITEM hTop) {
    // Each backup tree fill re-reads the store root from the registry before the item is built
    // from it.
    if (!pTree || !IsWindowsVista() || !InitWindowsMailAgent() || !ReadStoreFolder())
        return 0;
    CItemIDList list(m_strStoreFolder.GetString());
    if (!list.IsValid())
        return 0;
    HTREEITEM hItem = InsertPathItem(pTree, hTop, list, this, 0, m_nImage, m_strItemText);
    if (!hItem)
        return 0;
    // InsertPathItem takes only one image, so the closed and open images are both set right after.
    pTree->SetItemImage(hItem, m_nImage, m_nOpenImage);
    return 1;
}

int CWindowsMailAgent::FillRestoreRoots(CShellTreeCtrl* pTree, HTREEITEM hTop, LPCTSTR lpszSetPath) {
    if (!InitWindowsMailAgent()) {
        LogFormat(_T("%s, %d: InitWindowsMailAgent failed."), kSource, __LINE__, 8);
        return 0;
    }
    // hTop must carry item data, and a set path must be given.
    if (!DataOf(pTree, hTop) || !lpszSetPath) {
        LogFormat(_T("%s, %d: GetItemData failed."), kSource, __LINE__, 8);
        return 0;
    }
    const CString data = WithoutTrailingBackslash(lpszSetPath) + _T("\\WindowsMail");
    // A backup that a kill interrupted while it took the place of the previous one is finished first.
    FinishReplace(data, data + _T("Backup"));
    // The set's wm.ini gives the store path recorded at backup. The restore staging folder is that
    // path plus " Restore".
    if (!GetWindowsMailStoreFromProfile(data + _T("\\wm.ini"), m_strRestoreStaging, m_strRecordedStore)) {
        LogFormat(_T("%s, %d: GetWindowsMailStoreFromProfile failed."), kSource, __LINE__, 8);
        return 0;
    }
    if (!IsFolder(data))
        return 0;
    // Every part of a complete backup is checked in turn. The first one missing is logged, and
    // nothing is shown.
    const struct {
        CString path;
        bool folder;
        LPCTSTR message;
    } parts[] = {
        {data + _T("\\KovraWMStore"), true, _T("%s, %d: WMFolder exists but WMStoreFolderto does not exist.")},
        {data + _T("\\KovraWMReg"), true, _T("%s, %d: WMFolder exists but WMRegFolder does not exist.")},
        {data + _T("\\KovraWMReg\\WindowsMailMain"), false,
         _T("%s, %d: WMRegFolder exists but WMRegMain does not exist.")},
        {data + _T("\\KovraWMReg\\Identities"), false,
         _T("%s, %d: WMRegFolder exists but WMRegIdentities does not exist.")},
        {data + _T("\\KovraWMReg\\IAM"), false, _T("%s, %d: WMRegFolder exists but WMRegIAM does not exist.")},
    };
    for (const auto& part : parts) {
        if (part.folder ? !IsFolder(part.path) : !IsFile(part.path)) {
            LogFormat(part.message, kSource, __LINE__, 8);
            return 0;
        }
    }
    CItemIDList dataList(data.GetString());
    CItemIDList storeList(parts[0].path.GetString());
    if (!dataList.IsValid() || !storeList.IsValid())
        return 0;
    CDesktopFolder desktop;
    CShellFolderPtr folder(desktop.Get(), dataList.Get());
    // The item is built from the data folder's shell folder and the last ID of KovraWMStore, so it
    // stands for the store copy inside the set.
    HTREEITEM hItem =
        InsertShellItemEx(pTree, hTop, folder, dataList, storeList.GetLastItem(), this, 0, m_nImage, m_strItemText);
    if (!hItem)
        return 0;
    pTree->SetItemImage(hItem, m_nImage, m_nOpenImage);
    return 1;
}

int CWindowsMailAgent::GetWindowsMailStoreFromProfile(LPCTSTR lpszIni, CString& strStaging, CString& strStore) {
    // strStaging is cleared first, while strStore is left untouched for a missing ini.
    strStaging.Empty();
    if (!lpszIni || !IsFile(lpszIni))
        return 0;
    WCHAR value[2048] = {};
    // Reads the KovraWMReg value of the WindowsMail section, at most 2047 characters, with an
    // empty default.
    GetPrivateProfileStringW(_T("WindowsMail"), _T("KovraWMReg"), _T(""), value, 2048, lpszIni);
    strStore = value;
    strStaging = strStore + _T(" Restore");
    // For example, "C:\Mail" gives the staging path "C:\Mail Restore". An empty value still leaves
    // strStaging as " Restore", but the result is 0.
    return strStore.IsEmpty() ? 0 : 1;
}

int CWindowsMailAgent::GetUserFolderFromPath(LPCTSTR lpszPath, CString& strName) {
    strName.Empty();
    if (!lpszPath)
        return 0;
    const CString path(lpszPath);
    CString marker;
    marker.Format(_T(":\\%s\\"), _T("KovraData"));
    const int at = path.Find(marker);
    if (at < 0)
        return 0;
    const int start = at + marker.GetLength();
    const int end = path.Find(_T('\\'), start);
    if (end < 0)
        return 0;
    strName = path.Mid(start, end - start);
    return 1;
}

int CWindowsMailAgent::PrepareBackup(CShellTreeCtrl* pTree, HTREEITEM hRoot, LPCTSTR lpszSetPath, DWORD dwFlags,
                                     int* pnCount1, int* pnCount2) {
    ReportCounts(pnCount1, pnCount2);
    // An unchecked root, or a store root that does not name a folder, means no backup work. The
    // method returns 0 in every case.
    if (!pTree || pTree->GetCheckState(hRoot) == kStateUnchecked || !ReadStoreFolder())
        return 0;
    BackupReg(pTree, hRoot, lpszSetPath, dwFlags, pnCount1, pnCount2);
    return 0;
}

int CWindowsMailAgent::BackupReg(CShellTreeCtrl* pTree, HTREEITEM, LPCTSTR lpszSetPath, DWORD dwFlags, int* pnCount1,
                                 int* pnCount2) {
    PartCounts counts;
    ReportCounts(pnCount1, pnCount2);
    // m_bRegSaved is cleared first, so AfterBackup never takes this run for one whose registry
    // parts were all saved unless the save loop below succeeds.
    m_bRegSaved = FALSE;
    m_strBackupData = WithTrailingBackslash(lpszSetPath ? lpszSetPath : _T("")) + _T("WindowsMail");
    m_strBackupStaging = m_strBackupData + _T("Backup");
    OutputDebugStringW(m_strBackupStaging + _T("\r\n"));
    // A previous backup that a kill interrupted while it took the data folder's place is finished before its
    // staging folder could be taken for a leftover.
    FinishReplace(m_strBackupData, m_strBackupStaging);
    // RemoveDirectoryW removes the staging folder only when it is empty. A non-empty one is left
    // for the flag 0x20 branch below to delete.
    RemoveDirectoryW(m_strBackupStaging);
    const bool restoreTree = pTree && pTree->GetTreeType() == kTreeRestore;
    // Only with flag 0x20 is anything written. Otherwise the three registry parts are only
    // counted.
    if (dwFlags & 0x20) {
        // What an interrupted run left staged is incomplete; it is never taken for this run's copy.
        if (IsFolder(m_strBackupStaging) && !DeleteFolderTree(m_strBackupStaging))
            LogFolder(IDS_LOG_REMOVE_FOLDER_FAILED, _T("Fail to remove folder %s!"), m_strBackupStaging, nullptr,
                      __LINE__);
        if (!MakeFolderLogged(m_strBackupStaging, _T("CWindowsMailAgent::BackupReg: Make folder %s failed."),
                              _T("WindowsMail"), kSource, __LINE__))
            return 0;
        // wm.ini records the live store path. A restore later reads it back as the place to
        // restore into and to name its staging folder after.
        if (!WritePrivateProfileStringW(_T("WindowsMail"), _T("KovraWMReg"), m_strStoreFolder,
                                        m_strBackupStaging + _T("\\wm.ini"))) {
            LogResult(_T("CWindowsMailAgent::BackupReg: WritePrivateProfileString failed."), kSource, __LINE__, 8);
            return 0;
        }
        const CString regFolder = WithoutTrailingBackslash(m_strBackupStaging) + _T("\\KovraWMReg");
        if (!MakeFolderLogged(regFolder, _T("CWindowsMailAgent::BackupReg: Make folder %s failed."), _T("KovraWMReg"),
                              kSource, __LINE__))
            return 0;
        // Every part is tried even after one fails. The result, also kept in m_bRegSaved, is 1
        // only if all three parts were saved.
        int result = 1;
        for (const RegPart& part : kRegParts)
            if (!SaveRegPart(m_reg, part.key, regFolder + _T("\\") + part.file, part.file, restoreTree, counts, kSource,
                             __LINE__))
                result = 0;
        m_bRegSaved = result;
        ReportCounts(pnCount1, pnCount2, counts);
        return result;
    }
    int result = 1;
    for (const RegPart& part : kRegParts)
        if (!CountRegPart(m_reg, part.key, counts))
            result = 0;
    ReportCounts(pnCount1, pnCount2, counts);
    return result;
}

int CWindowsMailAgent::AfterBackup(int nCancel, CShellTreeCtrl*, HTREEITEM) {
    // Without a staging folder there is nothing to swap.
    if (m_strBackupStaging.IsEmpty() || !IsFolder(m_strBackupStaging))
        return 0;
    if (nCancel) {
        // On cancel only an empty staging folder is removed. One holding copied data stays until a
        // later BackupReg with flag 0x20 deletes it.
        if (!RemoveDirectoryW(m_strBackupStaging) && GetLastError() != ERROR_DIR_NOT_EMPTY)
            LogFolder(IDS_LOG_REMOVE_FOLDER_FAILED, _T("Fail to remove folder %s!"), m_strBackupStaging, nullptr,
                      __LINE__);
        return 0;
    }
    // A backup without all its registry parts does not take the place of a complete one.
    if (!m_bRegSaved && IsFolder(m_strBackupData)) {
        if (!DeleteFolderTree(m_strBackupStaging))
            LogFolder(IDS_LOG_REMOVE_FOLDER_FAILED, _T("Fail to remove folder %s!"), m_strBackupStaging, nullptr,
                      __LINE__);
        return 0;
    }
    // When the set has no WindowsMail folder yet, even a staging folder with missing registry
    // parts is swapped in. ReplaceFolder's result is not passed on; the method returns 0.
    ReplaceFolder(m_strBackupData, m_strBackupStaging);
    return 0;
}

int CWindowsMailAgent::PrepareRestore(CShellTreeCtrl* pTree, HTREEITEM hRoot, DWORD dwFlags, int* pnCount1,
                                      int* pnCount2) {
    ReportCounts(pnCount1, pnCount2);
    if (!pTree || pTree->GetCheckState(hRoot) == kStateUnchecked)
        return 0;
    // The item is the set's "KovraWMStore"; its registry parts are loaded once the store has been copied whole.
    m_strSetStore = WithoutTrailingBackslash(PathOf(pTree, hRoot));
    // The set's data folder is the parent of KovraWMStore; for example,
    // "...\WindowsMail\KovraWMStore" gives "...\WindowsMail".
    const CString data = m_strSetStore.Left(m_strSetStore.ReverseFind(_T('\\')));
    PartCounts counts;
    bool present = true;
    // Each registry file adds one to the count and its length to the size. present stays true only
    // if all three files exist.
    for (const RegPart& part : kRegParts) {
        const CString file = data + _T("\\KovraWMReg\\") + part.file;
        present = present && IsFile(file);
        ++counts.count;
        counts.size += GetFileLength(file);
    }
    ReportCounts(pnCount1, pnCount2, counts);
    // This also sets m_strRestoreStaging and m_strRecordedStore, which MapRestorePath and
    // AfterRestore depend on.
    const int read = GetWindowsMailStoreFromProfile(data + _T("\\wm.ini"), m_strRestoreStaging, m_strRecordedStore);
    if (read && (dwFlags & 0x20)) {
        // An interrupted restore is finished, and what a restore stopped on the way left staged is incomplete: it
        // is never taken for this run's copy.
        FinishReplace(m_strRecordedStore, m_strRestoreStaging);
        if (IsFolder(m_strRestoreStaging) && !DeleteFolderTree(m_strRestoreStaging))
            LogFolder(IDS_LOG_REMOVE_FOLDER_FAILED, _T("Fail to remove folder %s!"), m_strRestoreStaging, nullptr,
                      __LINE__);
    }
    // The result is 0 when every registry file exists and wm.ini named a store, and 1 otherwise.
    return present && read ? 0 : 1;
}

int CWindowsMailAgent::AfterRestore(int nCancel, CShellTreeCtrl*, HTREEITEM) {
    if (m_strRestoreStaging.IsEmpty() || !IsFolder(m_strRestoreStaging))
        return 0;
    if (nCancel) {
        // On cancel only an empty staging folder is removed; copied data stays staged.
        if (!RemoveDirectoryW(m_strRestoreStaging) && GetLastError() != ERROR_DIR_NOT_EMPTY)
            LogFolder(IDS_LOG_REMOVE_FOLDER_FAILED, _T("Fail to remove folder %s!"), m_strRestoreStaging, nullptr,
                      __LINE__);
        return 0;
    }
    // The live store goes only for a whole copy, and never from under a running client.
    if (!HoldsEveryFile(m_strSetStore, m_strRestoreStaging)) {
        LogFormat(_T("%s, %d: %s does not hold every file of the backup; the store is left as it was."), kSource,
                  __LINE__, 4, m_strRestoreStaging);
        return 0;
    }
    if (IsProcessRunning(_T("WinMail.exe"))) {
        LogFormat(_T("%s, %d: Windows Mail is running; the restored store stays in %s."), kSource, __LINE__, 4,
                  m_strRestoreStaging);
        return 0;
    }
    const CString data = m_strSetStore.Left(m_strSetStore.ReverseFind(_T('\\')));
    // The registry parts are loaded only after both checks pass, just before the swap. A restore
    // left staged therefore changes neither the registry nor the store. LoadRegPart results are
    // not checked before the swap.
    for (const RegPart& part : kRegParts)
        LoadRegPart(m_reg, data + _T("\\KovraWMReg\\") + part.file, part.key, part.file, kSource, __LINE__);
    ReplaceFolder(m_strRecordedStore, m_strRestoreStaging);
    return 0;
}

int CWindowsMailAgent::GetItemLabel(CShellTreeCtrl* pTree, HTREEITEM hItem, CString& strLabel) {
    return DataFolderItemLabel(pTree, hItem, _T("WindowsMail"), strLabel);
}

int CWindowsMailAgent::GetItemName(CShellTreeCtrl* pTree, HTREEITEM hItem, CString& strName, TCHAR& chType) {
    chType = 0;
    strName.Empty();
    CShellItemData* pData = DataOf(pTree, hItem);
    // The root item and items without an agent get no name. Any other item of this agent is named
    // "WindowsMail:" with type 'D'.
    if (!pData || !pData->HasAgent() || hItem == pTree->GetRootItem())
        return 0;
    strName.Format(_T("%s:"), _T("WindowsMail"));
    chType = _T('D');
    return 1;
}

int CWindowsMailAgent::HasShellContextMenu(CShellTreeCtrl* pTree, HTREEITEM) {
    // The shell context menu is offered only in restore trees, where the item stands for the set's
    // store copy.
    return pTree && pTree->GetTreeType() == kTreeRestore ? 1 : 0;
}

CShellFolderPtr CWindowsMailAgent::GetRootFolder(CShellTreeCtrl* pTree, HTREEITEM hItem) {
    CShellItemData* pData = DataOf(pTree, hItem);
    // Only restore items use the item's own shell folder; backup items defer to CBackAgent.
    if (pData && pTree->GetTreeType() == kTreeRestore)
        return pData->m_folder;
    return CBackAgent::GetRootFolder(pTree, hItem);
}

LPITEMIDLIST CWindowsMailAgent::GetItemIDList(CShellTreeCtrl* pTree, HTREEITEM hItem) {
    CShellItemData* pData = DataOf(pTree, hItem);
    // Backup items give no item list.
    return pData && pTree->GetTreeType() == kTreeRestore ? pData->m_list.Get() : nullptr;
}

int CWindowsMailAgent::GetBackupNodeAnswer(CShellTreeCtrl* pTree, HTREEITEM hItem, LPTSTR lpszPath, int cbBuffer) {
    return MailBackupNodeAnswer(pTree, hItem, lpszPath, cbBuffer, kSource, __LINE__);
}

int CWindowsMailAgent::GetRestoreNodeAnswer(CShellTreeCtrl* pTree, HTREEITEM hItem, LPTSTR lpszPath, int cbBuffer) {
    if (!pTree || !hItem)
        return kNodeSkip;
    const int answer = MailNodeAnswer(pTree, hItem);
    // The path always starts with the "\\?\" prefix. Only a kNodeWhole answer appends the item's
    // path; any other answer passes the bare prefix to NodeToBuffer.
    CString path = _T("\\\\?\\");
    if (answer == kNodeWhole)
        path += PathOf(pTree, hItem);
    return NodeToBuffer(answer, path, lpszPath, cbBuffer, kSource, __LINE__);
}

int CWindowsMailAgent::MapBackupPath(CShellTreeCtrl*, HTREEITEM, LPCTSTR lpszSetName, LPTSTR lpszSource,
                                     LPTSTR lpszDest, int cbBuffer) {
    CString source;
    // When MappedMailSource returns false, kPathMapped is returned without the checks below.
    if (!MappedMailSource(lpszSource, lpszDest, source))
        return kPathMapped;
    // Sources outside the live store folder are logged and skipped.
    if (!IsAtOrBelowFolder(source, m_strStoreFolder)) {
        LogFormat(_T("%s, %d: The %s is not in store folder."), kSource, __LINE__, 8, source);
        return kPathSkip;
    }
    // The copy goes to the staging folder that takes the set's data folder's place once the job ends.
    const CString result = SetDataPath(lpszDest, lpszSetName, _T("WindowsMailBackup")) + _T("\\KovraWMStore") +
                           source.Mid(m_strStoreFolder.GetLength());
    // The part of the source below the store folder is kept. For example, store "C:\S" and source
    // "C:\S\a\b.eml" give KovraWMStore\a\b.eml under the set's WindowsMailBackup folder.
    return MapToBuffer(result, lpszDest, cbBuffer, kSource, __LINE__);
}

int CWindowsMailAgent::MapRestorePath(CShellTreeCtrl*, HTREEITEM, int, LPCTSTR, LPTSTR lpszSource, LPTSTR lpszDest,
                                      int cbBuffer) {
    // The staging folder comes from PrepareRestore's reading of wm.ini; without it every path is
    // skipped.
    if (!lpszSource || !lpszDest || m_strRestoreStaging.IsEmpty())
        return kPathSkip;
    CString result = _T("\\\\?\\") + m_strRestoreStaging;
    const CString source = WithoutLeadingMarks(lpszSource);
    CString user;
    if (!GetUserFolderFromPath(source, user))
        return kPathSkip;
    CString marker;
    marker.Format(_T(":\\%s\\%s\\%s\\%s"), _T("KovraData"), user.GetString(), _T("WindowsMail"), _T("KovraWMStore"));
    const int at = source.Find(marker);
    if (at < 0)
        return kPathSkip;
    CString rest = source.Mid(at + marker.GetLength());
    // A leading backslash is dropped so that exactly one separates the staging folder from the
    // rest. An empty rest maps to the staging folder itself.
    if (!rest.IsEmpty() && rest[0] == _T('\\'))
        rest = rest.Mid(1);
    if (!rest.IsEmpty())
        result += _T("\\") + rest;
    return MapToBuffer(result, lpszDest, cbBuffer, kSource, __LINE__);
}

int CWindowsMailAgent::FindTreeItemForPath(CShellTreeCtrl* pTree, HTREEITEM hStart, LPCTSTR lpszSetRoot,
                                           LPCTSTR lpszPath, HTREEITEM* phItem, UINT* pnState, HTREEITEM* phChild,
                                           UINT* pnChildState) {
    // The search runs in the set's WindowsMail folder, not in any staging folder.
    return FindInSetDataFolder(pTree, hStart, lpszSetRoot, _T("WindowsMail"), lpszPath, phItem, pnState, phChild,
                               pnChildState);
}
