#include "workflows/FileActionHandler.h"

#include "app/Utility.h"
#include "copylib/Brannic.h"
#include "engine/BackAgent.h"
#include "engine/BackManager.h"
#include "engine/CheckTreeCtrl.h"
#include "engine/ShellItemData.h"
#include "engine/ShellTreeCtrl.h"
#include "workflows/FileActionTargets.h"

#include "resources/KovraIds.h"

#include "platform/afx/PtrList.h"
#include "platform/base/clock.h"
#include "platform/base/errors.h"
#include "platform/base/formatmessage.h"
#include "platform/base/strings.h"
#include "platform/base/unique_handle.h"
#include "platform/fs/files.h"
#include "platform/fs/find.h"
#include "platform/ui/message.h"

#include <algorithm>
#include <memory>
#include <set>

IMPLEMENT_DYNAMIC(CFileActionTargets, CObject)

namespace {

constexpr int kLogInformation = 1;
constexpr int kLogWarning = 2;
constexpr int kLogError = 4;
// Backup paths are written into buffers of this many characters (the agents' limit for every path they map).
constexpr int kTargetChars = 2048;

CFileActionTargets* TargetsOf(FILE_ACTION_RECORD* pRecord) {
    return pRecord ? dynamic_cast<CFileActionTargets*>(pRecord->pObject) : nullptr;
}

CString WithoutTrailingBackslash(CString path) {
    while (path.GetLength() > 3 && path[path.GetLength() - 1] == _T('\\'))
        path = path.Left(path.GetLength() - 1);
    return path;
}

int LetterIndexOf(const CString& target) {
    CString path = target;
    if (path.Left(4) == _T("\\\\?\\"))
        path = path.Mid(4);
    if (path.GetLength() < 2 || path[1] != _T(':'))
        return -1;
    return towupper_w(path[0]) - _T('A');
}

// Whether a listed entry is a pipe, a socket or a device: no file to copy, and never opened (a pipe's open would
// wait for a writer).
bool IsSpecialEntry(const WIN32_FIND_DATAW& data) {
    return IsSpecialFileEntry(data.dwFileAttributes, data.dwReserved0);
}

bool IsSpecialPath(const CString& path) {
    WIN32_FIND_DATAW data{};
    const platform::UniqueHandle<HANDLE, &FindClose> find(FindFirstFileW(path, &data));
    return find.valid() && IsSpecialEntry(data);
}

struct FolderEntry {
    CString name;
    bool isFolder;
    bool isSpecial;
};

// The names in a folder (no "." or ".."), with whether each is a folder or a special file. `error`, when given, is
// set to why the folder could not be listed (0 when it was).
std::vector<FolderEntry> ListFolder(const CString& folder, DWORD* error = nullptr) {
    std::vector<FolderEntry> entries;
    WIN32_FIND_DATAW data{};
    HANDLE find = FindFirstFileW(WithoutTrailingBackslash(folder) + _T("\\*"), &data);
    if (error)
        *error = find == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_NOT_FOUND ? GetLastError() : 0;
    if (find == INVALID_HANDLE_VALUE)
        return entries;
    do {
        const CString name(data.cFileName);
        if (name == _T(".") || name == _T(".."))
            continue;
        entries.push_back(
            FolderEntry{name, (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0, IsSpecialEntry(data)});
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return entries;
}

// Why a folder cannot be listed, 0 when it can.
DWORD FolderListError(const CString& folder) {
    WIN32_FIND_DATAW data{};
    const platform::UniqueHandle<HANDLE, &FindClose> find(
        FindFirstFileW(WithoutTrailingBackslash(folder) + _T("\\*"), &data));
    return find.valid() || GetLastError() == ERROR_FILE_NOT_FOUND ? 0 : GetLastError();
}

// Whether a path is there with every name below its root spelled as written. The file layer finds a name in
// another case when it is not there as written; where a folder holds two names differing only in case, that other
// one is another file: a change of one name must not take the other's file for its own in the source, nor its copy
// in the backup.
bool ThereAsWritten(const CString& written) {
    CString path = WithoutTrailingBackslash(written);
    if (path.Left(4) == _T("\\\\?\\"))
        path = path.Mid(4);
    // The root ("X:\" or "\\server\share\") is no name of the backup's.
    int at = path.Find(_T('\\'));
    if (path.Left(2) == _T("\\\\")) {
        at = path.Find(_T('\\'), 2);
        at = at < 0 ? -1 : path.Find(_T('\\'), at + 1);
    }
    if (at < 0)
        return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
    while (at >= 0) {
        const int next = path.Find(_T('\\'), at + 1);
        const CString level = next < 0 ? path : path.Left(next);
        const CString name = level.Mid(at + 1);
        at = next;
        if (name.IsEmpty())
            continue;
        if (name.FindOneOf(_T("*?")) >= 0) {
            // No name the find can look up by itself: the level is taken as it is found.
            if (GetFileAttributesW(level) == INVALID_FILE_ATTRIBUTES)
                return false;
            continue;
        }
        WIN32_FIND_DATAW data{};
        const platform::UniqueHandle<HANDLE, &FindClose> find(FindFirstFileW(level, &data));
        if (!find.valid() || CString(data.cFileName) != name)
            return false;
    }
    return true;
}

// A path's attributes when it is there as written, else INVALID_FILE_ATTRIBUTES.
DWORD AttributesAsWritten(const CString& path) {
    return ThereAsWritten(path) ? GetFileAttributesW(path) : INVALID_FILE_ATTRIBUTES;
}

// Makes the folder of a backup path with its names as written, beside folders whose names differ only in case.
void MakeParentAsWritten(const CString& target) {
    CString folder = target.Left(std::max(0, target.ReverseFind(_T('\\'))));
    if (folder.Left(4) == _T("\\\\?\\"))
        folder = folder.Mid(4);
    if (folder.IsEmpty() || ThereAsWritten(folder))
        return;
    // The levels missing in every case are made as the agents make them; a level found only in another case is
    // inside a backup set, and made for its user alone.
    CBackAgent::MakeDirectoryPath(folder);
    for (int at = folder.Find(_T('\\')); at >= 0;) {
        const int next = folder.Find(_T('\\'), at + 1);
        const CString level = next < 0 ? folder : folder.Left(next);
        at = next;
        if (!ThereAsWritten(level) && !platform::fs::CreatePrivateDirectory(level))
            return;
    }
}

CString Join(const CString& folder, const CString& name) {
    CString path = WithoutTrailingBackslash(folder);
    if (path.Right(1) != _T("\\"))
        path += _T("\\");
    return path + name;
}

} // namespace

CFileActionHandler::CFileActionHandler(CShellTreeCtrl* pTree, LPCTSTR lpszUserComputer, Hooks hooks)
    : m_pTree(pTree), m_strUserComputer(lpszUserComputer ? lpszUserComputer : _T("")), m_hooks(std::move(hooks)) {}

CFileActionHandler::~CFileActionHandler() {
    DestroyFileActionRecord(m_pHeldRecord);
}

// ---- The monitor's callbacks -----------------------------------------------------------------------------------

int CFileActionHandler::FilterCallback(LPVOID lpUserData, FILE_ACTION_RECORD* pRecord) {
    auto* self = static_cast<CFileActionHandler*>(lpUserData);
    if (!self || !self->m_hWnd)
        return 0;
    return SendMessageW(self->m_hWnd, WM_FILE_ACTION_QUERY, kQueryFilter, reinterpret_cast<LPARAM>(pRecord)) != 0;
}

void CFileActionHandler::ActionCallback(LPVOID lpUserData, FILE_ACTION_RECORD* pRecord) {
    auto* self = static_cast<CFileActionHandler*>(lpUserData);
    if (!self) {
        DestroyFileActionRecord(pRecord);
        return;
    }
    self->OnFileAction(pRecord);
}

LRESULT CFileActionHandler::OnQuery(WPARAM wParam, LPARAM lParam) {
    if (wParam == kQueryRescan) {
        if (auto* request = reinterpret_cast<RescanRequest*>(lParam))
            CollectRescan(*request);
        return 1;
    }
    return FilterFileAction(reinterpret_cast<FILE_ACTION_RECORD*>(lParam));
}

// ---- Filter query (GUI thread) ---------------------------------------------------------------------------------

bool CFileActionHandler::MapTargets(LPCTSTR lpszSource, const CString& strDrive, CPtrList& agents,
                                    CStringList& targets) {
    bool any = false;
    for (POSITION pos = agents.GetHeadPosition(); pos;) {
        auto* pAgent = static_cast<CBackAgent*>(agents.GetNext(pos));
        TCHAR buffer[kTargetChars] = {};
        lstrcpynW(buffer, strDrive, kTargetChars);
        CString source(lpszSource);
        // The whole buffer, in bytes: a path of any length the agents map fits as it does for a copy job.
        if (pAgent->MapBackupPath(nullptr, nullptr, m_strUserComputer, source.GetBuffer(source.GetLength() + 1), buffer,
                                  kTargetChars * static_cast<int>(sizeof(TCHAR))) == kPathMapped) {
            targets.AddTail(buffer);
            any = true;
        }
        source.ReleaseBuffer();
    }
    return any;
}

int CFileActionHandler::FilterFileAction(FILE_ACTION_RECORD* pRecord) {
    if (!pRecord || !m_pTree)
        return 0;
    CBackManager* pManager = CBackManager::Get();
    auto excluded = [&](const CString& path) {
        return path.IsEmpty() || CBackManager::IsExcludedFolder(path) || m_pTree->IsFilteredPath(path);
    };
    if (pRecord->nAction == FILE_ACTION_RENAMED_OLD_NAME) {
        // Remembered whatever it is: the new name decides what the rename means for the backup.
        m_strRenamePath = pRecord->strPath;
        m_nLastAction = FILE_ACTION_RENAMED_OLD_NAME;
        return 0;
    }
    if (pRecord->nAction == FILE_ACTION_RENAMED_NEW_NAME) {
        CString oldPath;
        if (m_nLastAction == FILE_ACTION_RENAMED_OLD_NAME)
            oldPath = m_strRenamePath;
        m_nLastAction = FILE_ACTION_RENAMED_NEW_NAME;
        const bool newKept = !excluded(pRecord->strPath);
        const bool oldKept = !excluded(oldPath);
        if (newKept && oldKept) {
            pRecord->strPath2 = oldPath;
        } else if (newKept) {
            // From a name the backup leaves out (or from nowhere it knows): the file is new to the backup.
            pRecord->nAction = FILE_ACTION_ADDED;
        } else if (oldKept) {
            // To a name the backup leaves out: the backup copy of the old name goes.
            pRecord->nAction = FILE_ACTION_REMOVED;
            pRecord->strPath = oldPath;
        } else {
            return 0;
        }
    } else if (excluded(pRecord->strPath)) {
        return 0;
    }
    if (!pManager)
        return 0;
    CPtrList agentsA, agentsB;
    pManager->CollectAgents(m_pTree, pRecord->strPath, agentsA);
    if (pRecord->nAction == FILE_ACTION_RENAMED_NEW_NAME)
        pManager->CollectAgents(m_pTree, pRecord->strPath2, agentsB);
    else if (agentsA.IsEmpty())
        return 0;
    const CString drive = m_hooks.destinationDrive ? m_hooks.destinationDrive() : CString();
    if (drive.IsEmpty())
        return 0;
    auto targets = std::make_unique<CFileActionTargets>();
    MapTargets(pRecord->strPath, drive, agentsA, targets->m_newTargets);
    if (pRecord->nAction == FILE_ACTION_RENAMED_NEW_NAME)
        MapTargets(pRecord->strPath2, drive, agentsB, targets->m_oldTargets);
    delete pRecord->pObject;
    pRecord->pObject = targets.release();
    return 1;
}

void CFileActionHandler::CollectPlaces(HTREEITEM hItem, const CString& strDirectory, RescanRequest& request) {
    for (HTREEITEM h = m_pTree->GetChildItem(hItem); h; h = m_pTree->GetNextSiblingItem(h)) {
        const UINT state = m_pTree->GetCheckState(h);
        if (state != kStateChecked && state != kStatePartial)
            continue;
        auto* pData = reinterpret_cast<CShellItemData*>(m_pTree->GetItemData(h));
        const CString path = pData ? WithoutTrailingBackslash(pData->m_list.GetPath()) : CString();
        if (path.IsEmpty() || !(IsSameOrInside(path, strDirectory) || IsSameOrInside(strDirectory, path)))
            continue;
        if (state == kStatePartial) {
            CollectPlaces(h, strDirectory, request);
            continue;
        }
        RescanPlace& place = request.places.emplace_back();
        place.strSource = IsSameOrInside(path, strDirectory) ? path : WithoutTrailingBackslash(strDirectory);
        CPtrList agents;
        if (pData->m_pAgent)
            agents.AddTail(pData->m_pAgent);
        const CString drive = m_hooks.destinationDrive ? m_hooks.destinationDrive() : CString();
        if (drive.IsEmpty() || !MapTargets(place.strSource, drive, agents, place.targets))
            request.places.pop_back();
    }
}

void CFileActionHandler::CollectRescan(RescanRequest& request) {
    request.places.clear();
    if (!m_pTree || !m_pTree->GetSafeHwnd())
        return;
    m_pTree->GetFilterText(request.strFilter);
    if (HTREEITEM hRoot = m_pTree->GetRootItem())
        CollectPlaces(hRoot, request.strDirectory, request);
}

// ---- Pairing and applying (action thread) ----------------------------------------------------------------------

void CFileActionHandler::OnFileAction(FILE_ACTION_RECORD* pRecord) {
    if (m_hooks.activity)
        m_hooks.activity(1);
    if (PairFileAction(pRecord) == 1)
        ApplyFileAction(pRecord);
    if (m_hooks.activity)
        m_hooks.activity(0);
}

int CFileActionHandler::PairFileAction(FILE_ACTION_RECORD*& pRecord) {
    FILE_ACTION_RECORD* pNew = pRecord;
    if (!pNew)
        return 0;
    if (FILE_ACTION_RECORD* pHeld = m_pHeldRecord) {
        CFileActionTargets* pHeldTargets = TargetsOf(pHeld);
        if (pHeld->nAction == FILE_ACTION_ADDED && pNew->nAction == FILE_ACTION_MODIFIED &&
            KovraIsDirectory(pNew->strPath) && IsSameOrInside(pHeld->strPath, pNew->strPath) && pHeldTargets)
            pHeldTargets->m_bWholeFolder = 1;
        CFileActionTargets* pNewTargets = TargetsOf(pNew);
        if (pHeld->nAction == FILE_ACTION_REMOVED && pNew->nAction == FILE_ACTION_ADDED && pHeldTargets &&
            pNewTargets && !pHeldTargets->m_newTargets.IsEmpty() &&
            IsSameFile(pHeldTargets->m_newTargets.GetHead(), pNew->strPath)) {
            // One move: the backup copy moves along instead of being copied again.
            pNew->strPath2 = pHeld->strPath;
            pNewTargets->m_oldTargets.AddTail(pHeldTargets->m_newTargets.GetHead());
            pNew->nAction = FILE_ACTION_RENAMED_NEW_NAME;
            DestroyFileActionRecord(pHeld);
            m_pHeldRecord = nullptr;
        }
        if (m_pHeldRecord) {
            m_pHeldRecord = nullptr;
            ApplyFileAction(pHeld);
        }
    }
    if (m_nPendingCode != 0 && pNew->nAction != FILE_ACTION_FLUSH && !IsSameOrInside(m_strPendingPath, pNew->strPath))
        WritePendingError();
    if (pNew->nAction == FILE_ACTION_REMOVED ||
        (pNew->nAction == FILE_ACTION_ADDED && KovraIsDirectory(pNew->strPath))) {
        m_pHeldRecord = pNew;
        pRecord = nullptr;
        return 0;
    }
    if (pNew->nAction == FILE_ACTION_FLUSH) {
        // A flush with a directory: changes under it were lost, so it is compared with its backup again. Without
        // one, a quiet spell: places whose changes found them gone and that are there again are looked at.
        const CString directory = pNew->strPath;
        DestroyFileActionRecord(pNew);
        pRecord = nullptr;
        if (!directory.IsEmpty())
            RescanDirectory(directory);
        else if (!m_gone.empty())
            CheckGone();
        return 0;
    }
    return 1;
}

void CFileActionHandler::ApplyFileAction(FILE_ACTION_RECORD* pRecord) {
    if (!pRecord)
        return;
    std::unique_ptr<FILE_ACTION_RECORD, void (*)(FILE_ACTION_RECORD*)> owner(pRecord, DestroyFileActionRecord);
    CFileActionTargets* pTargets = TargetsOf(pRecord);
    if (!pTargets)
        return;
    switch (pRecord->nAction) {
    case FILE_ACTION_ADDED:
        BackupAddedPath(pRecord->strPath, pTargets->m_newTargets, pTargets->m_bWholeFolder);
        break;
    case FILE_ACTION_REMOVED:
        ForgetGone(pRecord->strPath);
        RemoveBackupPath(pRecord->strPath, pTargets->m_newTargets);
        break;
    case FILE_ACTION_MODIFIED:
        BackupModifiedPath(pRecord->strPath, pTargets->m_newTargets);
        break;
    case FILE_ACTION_RENAMED_NEW_NAME:
        RenameBackupPath(pRecord->strPath2, pRecord->strPath, pTargets->m_oldTargets, pTargets->m_newTargets,
                         pTargets->m_bWholeFolder);
        FollowRename(pRecord->strPath2, pRecord->strPath);
        break;
    default:
        break;
    }
    int letter = -1;
    if (!pTargets->m_newTargets.IsEmpty())
        letter = LetterIndexOf(pTargets->m_newTargets.GetHead());
    else if (!pTargets->m_oldTargets.IsEmpty())
        letter = LetterIndexOf(pTargets->m_oldTargets.GetHead());
    pTargets->m_newTargets.RemoveAll();
    pTargets->m_oldTargets.RemoveAll();
    if (letter >= 0 && m_hooks.destSpaceChanged)
        m_hooks.destSpaceChanged(letter);
}

int CFileActionHandler::BackupAddedPath(LPCTSTR lpszSource, CStringList& targets, int bWholeFolder) {
    int all = 1;
    // Gone again before its turn came: a later rename says where it went, and that place is then compared with
    // its backup copy.
    const DWORD attributes = AttributesAsWritten(lpszSource);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        NoteGone(lpszSource);
        return all;
    }
    const bool isFolder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    for (POSITION pos = targets.GetHeadPosition(); pos;) {
        const CString target = targets.GetNext(pos);
        if (bWholeFolder) {
            // An entry the copy left out on purpose (a special file, a file the backup already holds as it is) is
            // no failure of the folder; the special files are named.
            int r = KovraCopyPath(lpszSource, target);
            if (r == static_cast<int>(KOVRA_ERROR_SKIPPED))
                r = 0;
            LogFormatted(r == 0 ? kLogInformation : kLogError, r == 0 ? 1284 : 1285, lpszSource, nullptr, u"" __FILE__,
                         __LINE__);
            all &= r == 0;
        } else if (!isFolder && IsSpecialPath(lpszSource)) {
            LogLeftOut(lpszSource);
        } else if (isFolder) {
            SetLastError(ERROR_SUCCESS);
            const int ok = KovraUpdateDir(lpszSource, target);
            DWORD code = ok ? ERROR_SUCCESS : GetLastError();
            if (!ok && code == ERROR_SUCCESS)
                code = ERROR_CANNOT_MAKE;
            // A new folder that cannot be listed brings no change for what it holds: it is named as failed.
            if (ok)
                code = FolderListError(lpszSource);
            LogFileResult(static_cast<int>(code), lpszSource, 1276, 1277);
            all &= code == ERROR_SUCCESS;
        } else {
            const int r = KovraCopyFile(lpszSource, target);
            if (r == 0) {
                LogFileResult(0, lpszSource, 1286, 1287);
            } else if (r != KOVRA_ERROR_SKIPPED) {
                m_nPendingCode = r;
                m_nPendingKind = 1;
                m_strPendingPath = lpszSource;
                all = 0;
            }
        }
    }
    if (bWholeFolder && isFolder && !targets.IsEmpty())
        LogSpecialFilesIn(lpszSource);
    return all;
}

int CFileActionHandler::BackupModifiedPath(LPCTSTR lpszSource, CStringList& targets) {
    int all = 1;
    const DWORD attributes = AttributesAsWritten(lpszSource);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        NoteGone(lpszSource);
        return all;
    }
    const bool isFolder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    for (POSITION pos = targets.GetHeadPosition(); pos;) {
        const CString target = targets.GetNext(pos);
        if (isFolder) {
            KovraUpdateDir(lpszSource, target);
            continue;
        }
        if (IsSpecialPath(lpszSource)) {
            LogLeftOut(lpszSource);
            continue;
        }
        const int r = KovraCopyFile(lpszSource, target);
        if (r == 0 || r == KOVRA_ERROR_SKIPPED) {
            if (r == 0)
                LogFileResult(0, lpszSource, 1288, 1289);
            if (m_nPendingCode != 0 && m_strPendingPath == lpszSource) {
                m_nPendingCode = 0;
                m_nPendingKind = -1;
                m_strPendingPath.Empty();
            }
        } else {
            // Kept back: a later copy of the same file that succeeds replaces it; another file's change, or the
            // end of the service, writes it.
            m_nPendingCode = r;
            m_nPendingKind = 3;
            m_strPendingPath = lpszSource;
            all = 0;
        }
    }
    return all;
}

int CFileActionHandler::RemoveBackupPath(LPCTSTR lpszSource, CStringList& targets) {
    int all = 1;
    for (POSITION pos = targets.GetHeadPosition(); pos;) {
        const CString target = targets.GetNext(pos);
        // A copy found only under another case is another file's.
        if (!ThereAsWritten(target))
            continue;
        const bool isFolder = KovraIsDirectory(target) != 0;
        // The removal answers with its first failure; what it could remove is gone.
        int r = KovraRemovePath(target);
        // Something made there meanwhile keeps the folder: it was not removed whole.
        if (r == 0 && ThereAsWritten(target))
            r = ERROR_DIR_NOT_EMPTY;
        if (r == ERROR_FILE_NOT_FOUND || r == ERROR_PATH_NOT_FOUND)
            continue;
        all &= r == 0;
        if (!isFolder && IsTempFileName(lpszSource, nullptr))
            continue;
        const UINT nId = isFolder ? (r == 0 ? 1280 : 1281) : (r == 0 ? 1290 : 1291);
        if (r == 0) {
            LogFormatted(kLogInformation, nId, lpszSource, nullptr, u"" __FILE__, __LINE__);
        } else {
            // What could not be removed, and why.
            CString text;
            text.Format(LoadText(nId), lpszSource);
            Log(kLogError, text + _T(" ") + ReasonText(r), u"" __FILE__, __LINE__);
        }
    }
    return all;
}

int CFileActionHandler::RenameBackupPath(LPCTSTR lpszOldSource, LPCTSTR lpszNewSource, CStringList& oldTargets,
                                         CStringList& newTargets, int bWholeFolder) {
    const INT_PTR o = oldTargets.GetCount();
    const INT_PTR n = newTargets.GetCount();
    if (o == 0 && n == 0)
        return 1;
    if (n != 0 && IsSpecialPath(lpszNewSource)) {
        // The backup never holds a special file: whatever the old name left there goes, and the file is named.
        if (o != 0)
            RemoveBackupPath(lpszOldSource, oldTargets);
        LogLeftOut(lpszNewSource);
        return 1;
    }
    // A folder that comes from a place the backup does not hold brings its entries along without a change for
    // each of them: it is copied whole.
    const int bWhole = bWholeFolder || KovraIsDirectory(lpszNewSource);
    if (n == 0)
        return RemoveBackupPath(lpszOldSource, oldTargets);
    if (o == 0)
        return BackupAddedPath(lpszNewSource, newTargets, bWhole);
    CStringList pairedOld, pairedNew, restOld, restNew;
    INT_PTR i = 0;
    for (POSITION pos = oldTargets.GetHeadPosition(); pos; ++i)
        (i < n ? pairedOld : restOld).AddTail(oldTargets.GetNext(pos));
    i = 0;
    for (POSITION pos = newTargets.GetHeadPosition(); pos; ++i)
        (i < o ? pairedNew : restNew).AddTail(newTargets.GetNext(pos));
    int all = RenameTargets(lpszOldSource, lpszNewSource, pairedOld, pairedNew);
    if (!restOld.IsEmpty())
        all &= RemoveBackupPath(lpszOldSource, restOld);
    if (!restNew.IsEmpty())
        all &= BackupAddedPath(lpszNewSource, restNew, bWhole);
    return all;
}

int CFileActionHandler::RenameTargets(LPCTSTR lpszOldSource, LPCTSTR lpszNewSource, CStringList& oldTargets,
                                      CStringList& newTargets) {
    int all = 1;
    int copied = 0;
    int r = 0;
    POSITION posOld = oldTargets.GetHeadPosition();
    POSITION posNew = newTargets.GetHeadPosition();
    while (posOld && posNew) {
        const CString oldTarget = oldTargets.GetNext(posOld);
        const CString newTarget = newTargets.GetNext(posNew);
        // Only the old name's own copy moves, and only into a folder of the new name's own: moved into a folder the
        // backup does not have yet (or has only under another case), that folder is made first.
        const bool oldThere = ThereAsWritten(oldTarget);
        MakeParentAsWritten(newTarget);
        r = oldThere ? KovraRenamePath(oldTarget, newTarget) : static_cast<int>(ERROR_FILE_NOT_FOUND);
        if ((r == ERROR_ALREADY_EXISTS || r == ERROR_FILE_EXISTS) && oldThere) {
            // The new name's copy is older than the renamed file's: it makes way, as on the source.
            KovraRemovePath(newTarget);
            r = KovraRenamePath(oldTarget, newTarget);
        }
        if (r != 0) {
            copied = 1;
            r = KovraCopyPath(lpszNewSource, newTarget);
            if (r == ERROR_FILE_NOT_FOUND && oldThere)
                r = KovraRenamePath(oldTarget, newTarget);
            else if ((r == 0 || r == KOVRA_ERROR_SKIPPED) && ThereAsWritten(oldTarget))
                KovraRemovePath(oldTarget); // no stale copy under the old name
            if (r == KOVRA_ERROR_SKIPPED)
                r = 0;
        }
        if (r != 0) {
            all = 0;
        } else if (!copied && !KovraIsDirectory(lpszNewSource)) {
            // A change of the file that came before the rename and found it gone is taken along now.
            const int update = KovraCopyFile(lpszNewSource, newTarget);
            if (update != 0 && update != static_cast<int>(KOVRA_ERROR_SKIPPED) && update != ERROR_FILE_NOT_FOUND) {
                m_nPendingCode = update;
                m_nPendingKind = 3;
                m_strPendingPath = lpszNewSource;
            }
        }
    }
    const bool isFolder = KovraIsDirectory(lpszNewSource) != 0;
    if (!isFolder && !copied && IsTempFileName(lpszNewSource, lpszOldSource))
        return all;
    if (copied) {
        LogFileResult(r, lpszNewSource, 1288, 1289);
        return all;
    }
    const UINT id = isFolder ? (all ? 1282 : 1283) : (all ? 1292 : 1293);
    LogFormatted(all ? kLogInformation : kLogError, id, lpszOldSource, lpszNewSource, u"" __FILE__, __LINE__);
    return all;
}

void CFileActionHandler::LogFileResult(int nCode, LPCTSTR lpszPath, UINT nOkId, UINT nFailId) {
    if (IsTempFileName(lpszPath, nullptr))
        return;
    if (nCode == 0) {
        LogFormatted(kLogInformation, nOkId, lpszPath, nullptr, u"" __FILE__, __LINE__);
        return;
    }
    if (nCode == ERROR_FILE_NOT_FOUND || nCode == static_cast<int>(KOVRA_ERROR_SKIPPED))
        return;
    LogFormatted(kLogError, nFailId, lpszPath, ReasonText(nCode), u"" __FILE__, __LINE__);
}

CString CFileActionHandler::ReasonText(int nCode) {
    if (nCode == ERROR_ACCESS_DENIED)
        return LoadText(IDS_ACCESS_DENIED);
    if (nCode == ERROR_SHARING_VIOLATION)
        return LoadText(IDS_FILE_IN_USE);
    TCHAR text[261] = {};
    FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, static_cast<DWORD>(nCode), 0,
                   text, 260, nullptr);
    CString reason(text);
    reason.TrimRight();
    return reason;
}

void CFileActionHandler::WritePendingError() {
    if (m_nPendingCode != 0) {
        if (m_nPendingKind == 1)
            LogFileResult(m_nPendingCode, m_strPendingPath, 1286, 1287);
        else
            LogFileResult(m_nPendingCode, m_strPendingPath, 1288, 1289);
    }
    m_nPendingCode = 0;
    m_nPendingKind = -1;
    m_strPendingPath.Empty();
}

// ---- Changes whose path had gone ---------------------------------------------------------------------------------

void CFileActionHandler::NoteGone(const CString& strPath) {
    // What is remembered is the outermost folder that has gone (a renamed folder holding the path), so that one
    // entry stands for a whole burst of new files in it.
    CString gone = WithoutTrailingBackslash(strPath);
    for (;;) {
        const int slash = gone.ReverseFind(_T('\\'));
        if (slash <= 2)
            break;
        const CString parent = gone.Left(slash);
        if (AttributesAsWritten(parent) != INVALID_FILE_ATTRIBUTES)
            break;
        gone = parent;
    }
    for (const CString& known : m_gone)
        if (IsSameOrInside(gone, known))
            return;
    std::erase_if(m_gone, [&](const CString& known) { return IsSameOrInside(known, gone); });
    m_gone.push_back(gone);
    if (m_gone.size() > kGoneKept)
        m_gone.erase(m_gone.begin());
}

void CFileActionHandler::ForgetGone(const CString& strPath) {
    std::erase_if(m_gone, [&](const CString& known) { return IsSameOrInside(known, strPath); });
}

void CFileActionHandler::FollowRename(const CString& strOld, const CString& strNew) {
    if (strOld.IsEmpty() || strNew.IsEmpty())
        return;
    const CString oldPath = WithoutTrailingBackslash(strOld);
    const CString newPath = WithoutTrailingBackslash(strNew);
    bool followed = false;
    std::vector<CString> still;
    for (const CString& known : m_gone) {
        if (!IsSameOrInside(known, oldPath)) {
            still.push_back(known);
            continue;
        }
        const CString moved = newPath + known.Mid(oldPath.GetLength());
        if (AttributesAsWritten(moved) != INVALID_FILE_ATTRIBUTES)
            followed = true;
        else
            still.push_back(moved); // renamed on again: the next rename takes it further
    }
    m_gone.swap(still);
    // The renamed place holds what its changes could not copy while it had another name.
    if (followed && AttributesAsWritten(newPath) != INVALID_FILE_ATTRIBUTES)
        RescanDirectory(newPath);
    else if (AttributesAsWritten(newPath) == INVALID_FILE_ATTRIBUTES)
        NoteGone(newPath); // renamed on already: what the next rename says about it counts
}

void CFileActionHandler::CheckGone() {
    // A place that has come back (moved out of the watched tree and in again) is compared with its backup copy.
    std::vector<CString> back;
    std::erase_if(m_gone, [&](const CString& known) {
        if (AttributesAsWritten(known) == INVALID_FILE_ATTRIBUTES)
            return false;
        back.push_back(known);
        return true;
    });
    for (const CString& place : back)
        RescanDirectory(place);
}

void CFileActionHandler::Finish() {
    if (FILE_ACTION_RECORD* pHeld = m_pHeldRecord) {
        // A change kept back for pairing is applied rather than lost.
        m_pHeldRecord = nullptr;
        ApplyFileAction(pHeld);
    }
    WritePendingError();
    m_gone.clear();
}

// ---- Rescan after lost changes ---------------------------------------------------------------------------------

int CFileActionHandler::RescanDirectory(LPCTSTR lpszDirectory) {
    RescanRequest request;
    request.strDirectory = WithoutTrailingBackslash(lpszDirectory);
    if (!m_hWnd || !SendMessageW(m_hWnd, WM_FILE_ACTION_QUERY, kQueryRescan, reinterpret_cast<LPARAM>(&request)))
        return 0;
    CFileFilter filter;
    filter.SetPatterns(request.strFilter);
    int all = 1;
    for (RescanPlace& place : request.places)
        for (POSITION pos = place.targets.GetHeadPosition(); pos;)
            all &= MirrorTree(place.strSource, place.targets.GetNext(pos), filter);
    return all;
}

int CFileActionHandler::MirrorTree(const CString& strSource, const CString& strTarget, const CFileFilter& filter) {
    const DWORD attributes = AttributesAsWritten(strSource);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        // Gone from the source: its copy goes too.
        CStringList one;
        one.AddTail(strTarget);
        return RemoveBackupPath(strSource, one);
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        if (IsSpecialPath(strSource)) {
            LogLeftOut(strSource);
            return 1;
        }
        const int r = KovraCopyFile(strSource, strTarget);
        LogFileResult(r, strSource, 1286, 1287);
        return r == 0 || r == KOVRA_ERROR_SKIPPED;
    }
    // A folder that cannot be listed is named as failed, and its backup copy is left as it is: what the copy holds
    // is not known to be gone from the source.
    DWORD listError = 0;
    const auto sources = ListFolder(strSource, &listError);
    if (listError != 0) {
        LogFileResult(static_cast<int>(listError), strSource, 1276, 1277);
        return 0;
    }
    int all = 1;
    // A folder found only under another case is another folder's copy: this one's is made beside it.
    const bool targetThere = ThereAsWritten(strTarget);
    if (!targetThere || !KovraIsDirectory(strTarget)) {
        if (targetThere)
            KovraRemovePath(strTarget);
        SetLastError(ERROR_SUCCESS);
        const int ok = KovraUpdateDir(strSource, strTarget);
        DWORD code = ok ? ERROR_SUCCESS : GetLastError();
        if (!ok && code == ERROR_SUCCESS)
            code = ERROR_CANNOT_MAKE;
        LogFileResult(static_cast<int>(code), strSource, 1276, 1277);
        if (!ok)
            return 0;
    }
    std::set<std::u16string> kept;
    for (const FolderEntry& entry : sources)
        kept.insert(std::u16string(entry.name.GetString()));
    for (const FolderEntry& entry : ListFolder(strTarget)) {
        if (kept.count(std::u16string(entry.name.GetString())))
            continue;
        CStringList one;
        one.AddTail(Join(strTarget, entry.name));
        all &= RemoveBackupPath(Join(strSource, entry.name), one);
    }
    for (const FolderEntry& entry : sources) {
        const CString source = Join(strSource, entry.name);
        if (!entry.isFolder && filter.IsFilteredPath(source))
            continue;
        if (CBackManager::IsExcludedFolder(source))
            continue;
        all &= MirrorTree(source, Join(strTarget, entry.name), filter);
    }
    return all;
}

// ---- Helpers ---------------------------------------------------------------------------------------------------

void CFileActionHandler::LogLeftOut(LPCTSTR lpszPath) {
    if (IsTempFileName(lpszPath, nullptr))
        return;
    LogFormatted(kLogWarning, IDS_LEFT_OUT_SPECIAL, lpszPath, nullptr, u"" __FILE__, __LINE__);
}

void CFileActionHandler::LogSpecialFilesIn(const CString& strFolder) {
    for (const FolderEntry& entry : ListFolder(strFolder)) {
        const CString path = Join(strFolder, entry.name);
        if (entry.isSpecial)
            LogLeftOut(path);
        else if (entry.isFolder && !CBackManager::IsExcludedFolder(path))
            LogSpecialFilesIn(path);
    }
}

void CFileActionHandler::Log(int nType, const CString& strText, LPCTSTR lpszFile, int nLine) {
    if (m_hooks.log)
        m_hooks.log(nType, strText, lpszFile, nLine);
}

void CFileActionHandler::LogFormatted(int nType, UINT nId, LPCTSTR lpszArg1, LPCTSTR lpszArg2, LPCTSTR lpszFile,
                                      int nLine) {
    const CString format = LoadText(nId);
    CString text;
    if (lpszArg2)
        text.Format(format, lpszArg1 ? lpszArg1 : _T(""), lpszArg2);
    else
        text.Format(format, lpszArg1 ? lpszArg1 : _T(""));
    Log(nType, text, lpszFile, nLine);
}

BOOL CFileActionHandler::IsTempFileName(LPCTSTR lpszPath, LPCTSTR lpszOtherPath) {
    auto starts = [](LPCTSTR path) {
        if (!path || !*path)
            return false;
        const CString text(path);
        const CString name = text.Mid(text.ReverseFind(_T('\\')) + 1);
        return !name.IsEmpty() && name[0] == _T('~');
    };
    return starts(lpszPath) || starts(lpszOtherPath);
}

BOOL CFileActionHandler::IsSameFile(LPCTSTR lpszPathA, LPCTSTR lpszPathB) {
    WIN32_FIND_DATAW a{}, b{};
    HANDLE findA = FindFirstFileW(lpszPathA, &a);
    if (findA == INVALID_HANDLE_VALUE)
        return FALSE;
    FindClose(findA);
    HANDLE findB = FindFirstFileW(lpszPathB, &b);
    if (findB == INVALID_HANDLE_VALUE)
        return FALSE;
    FindClose(findB);
    return a.nFileSizeHigh == b.nFileSizeHigh && a.nFileSizeLow == b.nFileSizeLow &&
           CompareFileTime(&a.ftCreationTime, &b.ftCreationTime) == 0 &&
           CompareFileTime(&a.ftLastWriteTime, &b.ftLastWriteTime) == 0;
}

BOOL CFileActionHandler::IsSameOrInside(const CString& strPath, const CString& strFolder) {
    const CString path = WithoutTrailingBackslash(strPath);
    const CString folder = WithoutTrailingBackslash(strFolder);
    if (folder.IsEmpty() || path.GetLength() < folder.GetLength())
        return FALSE;
    // Names that differ only in case are different files; only a drive letter may be written in either case.
    const int letter = folder.GetLength() >= 2 && folder[1] == _T(':') ? 1 : 0;
    if (path.Left(letter).CompareNoCase(folder.Left(letter)) != 0 ||
        path.Mid(letter, folder.GetLength() - letter) != folder.Mid(letter))
        return FALSE;
    return path.GetLength() == folder.GetLength() || folder.Right(1) == _T("\\") ||
           path[folder.GetLength()] == _T('\\');
}
