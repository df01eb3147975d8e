/*
 * Starts the companion program and decides, from its command line and from whether another copy
 * already runs, what to do: stop that copy, start or signal the main program, or run the hidden
 * main dialog. InitInstance fills m_strCommandLine, m_strMainProgram and m_strOwnFileName before
 * any keyword is consumed. The free functions below find the main program's process by file name,
 * start it through the shell, or post messages to its windows titled ONE_TOUCH_NOTIFY_TARGET.
 * RunConfigDisk runs on its own thread and ends the dialog by posting Exit once the main program
 * has taken or finished the configure-disk request.
 */
#include "enclosure/EnclosureApp.h"

#include "enclosure/EnclosureDlg.h"

#include "shared/CommandLineHelp.h"

#include "resources/EnclosureIds.h"

#include "platform/base/module.h"
#include "platform/base/sync.h"
#include "platform/base/unique_handle.h"
#include "platform/shell/shellexecute.h"
#include "platform/system/processes.h"
#include "platform/ui/window.h"

#include <algorithm>
#include <vector>

namespace {

constexpr char16_t kSemaphoreName[] = u"AFX_ENCLOSURE_H__BC05820C_963B_423E_A8A7_F234A3C52000__INCLUDED_";

// Splits a path at its last backslash; FALSE when it has none.
BOOL SplitPath(const CString& strPath, CString& strFolder, CString& strFile) {
    // Only the last backslash counts: C:\a\b.exe gives folder C:\a and file b.exe, and a trailing
    // backslash gives an empty file name.
    const int slash = strPath.ReverseFind(_T('\\'));
    if (slash < 0)
        return FALSE;
    strFolder = strPath.Left(slash);
    strFile = strPath.Mid(slash + 1);
    return TRUE;
}

} // namespace

CEnclosureApp::CEnclosureApp() = default;

// Scans for the first '-' or '/' followed by the keyword's characters and deletes the sign plus
// that many characters, so a later call no longer finds it. For "-quit -x", Delete(0, 5) leaves "
// -x". Only the first occurrence is removed.
BOOL CEnclosureApp::ConsumeKeyword(LPCTSTR lpszKeyword) {
    const CString keyword(lpszKeyword);
    const int length = keyword.GetLength();
    const int total = m_strCommandLine.GetLength();
    for (int i = 0; i < total; ++i) {
        const TCHAR c = m_strCommandLine[i];
        if ((c == _T('-') || c == _T('/')) && m_strCommandLine.Mid(i + 1, length) == keyword) {
            m_strCommandLine.Delete(i, length + 1);
            return TRUE;
        }
    }
    return FALSE;
}

BOOL CEnclosureApp::InitInstance() {
    // The framework's command line is copied only when none was set beforehand, so a command line
    // already put in m_strCommandLine is kept.
    if (m_lpCmdLine && m_strCommandLine.IsEmpty())
        m_strCommandLine = m_lpCmdLine;
    // Asked for its switches, the program says them and ends before it registers anything or looks for a copy.
    if (IsHelpRequested(m_strCommandLine)) {
        PrintHelpText(IDS_ENCLOSURE_HELP);
        return FALSE;
    }
    // OLE must be set up before the factories below are registered; without it the program shows
    // the message and ends.
    if (!AfxOleInit()) {
        AfxMessageBox(IDS_ENCLOSURE_OLE_INIT_FAILED);
        return FALSE;
    }
    Enable3dControls();
    // The automation object's factory is registered, and its registry entries rewritten, at every start.
    COleObjectFactory::RegisterAll();
    COleObjectFactory::UpdateRegistryAll();
    // Sets the system-wide foreground lock timeout to zero, saves it in the user profile and
    // broadcasts the change.
    SystemParametersInfoW(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, nullptr, SPIF_UPDATEINIFILE | SPIF_SENDCHANGE);

    WCHAR path[2048] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, 2048);
    // A length of 2048 means the path was cut at the buffer's end, so only a shorter result is
    // split. Otherwise both names stay empty, and EndRunningInstance then does nothing.
    if (length > 0 && length < 2048) {
        CString folder;
        CString file;
        if (SplitPath(CString(path), folder, file)) {
            // The main program is taken to sit in this program's own folder.
            m_strMainProgram = folder + _T("\\Kovra.exe");
            m_strOwnFileName = file;
        }
    }

    // The named semaphore is created, or opened when another copy already made it. Its handle is
    // kept until ExitInstance, so later copies see it for this copy's whole run.
    m_hSingleInstance.reset(CreateSemaphoreW(nullptr, 1, 1, kSemaphoreName));
    // GetLastError is read right after the create call, before another call can overwrite it. A
    // second copy acts on at most one keyword and always ends.
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        if (ConsumeKeyword(_T("quit")))
            EndRunningInstance();
        else if (ConsumeKeyword(_T("launch_kovra")))
            LaunchMainProgram(m_strOwnFileName, m_strMainProgram, nullptr);
        return FALSE;
    }
    // Only a first copy honours this keyword: it starts or finds the main program and ends without
    // showing the dialog.
    if (ConsumeKeyword(_T("launch_kovra_only"))) {
        LaunchMainProgram(m_strOwnFileName, m_strMainProgram, nullptr);
        return FALSE;
    }
    // The dialog runs modally on this stack, and m_pMainWnd points at it only while DoModal runs.
    // Returning FALSE afterwards ends the program without entering the framework's message pump.
    CEnclosureDlg dlg;
    m_pMainWnd = &dlg;
    dlg.DoModal();
    m_pMainWnd = nullptr;
    return FALSE;
}

int CEnclosureApp::ExitInstance() {
    // Revokes the factories registered in InitInstance and closes this copy's semaphore handle.
    COleObjectFactory::RevokeAll();
    m_hSingleInstance.reset();
    return CWinApp::ExitInstance();
}

void CEnclosureApp::EndRunningInstance() {
    // Without the program's own file name, taken in InitInstance, there is no process to look for.
    if (m_strOwnFileName.IsEmpty())
        return;
    // bSkipSelf keeps this second copy from finding itself; the first other process with the same
    // file name and a window is taken.
    const DWORD pid = FindProcessByName(m_strOwnFileName, TRUE);
    if (!pid)
        return;
    // The running instance's main window is its hidden main dialog; WM_QUIT ends its modal loop.
    struct Search {
        DWORD pid;
        HWND hwnd;
    } search{pid, nullptr};
    // EnumWindows walks the top-level windows. The callback stops the walk by returning FALSE at
    // the first window of that process with exactly that title.
    EnumWindows(
        [](HWND hwnd, LPARAM lParam) -> BOOL {
            auto* s = reinterpret_cast<Search*>(lParam);
            DWORD owner = 0;
            GetWindowThreadProcessId(hwnd, &owner);
            WCHAR title[260] = {};
            GetWindowTextW(hwnd, title, 260);
            if (owner == s->pid && CString(title) == _T("Kovra enclosure service")) {
                s->hwnd = hwnd;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    // WM_QUIT ends the message loop of the window's thread once it is retrieved; when no window
    // matched, nothing is sent.
    if (search.hwnd)
        PostMessageW(search.hwnd, WM_QUIT, 0, 0);
}

DWORD FindProcessByName(LPCTSTR lpszFileName, BOOL bSkipSelf) {
    // 4096 ids take 16384 bytes, the size passed to EnumProcesses. The returned byte count says
    // how many ids were filled.
    std::vector<DWORD> ids(4096);
    DWORD bytes = 0;
    if (!EnumProcesses(ids.data(), 16384, &bytes))
        return 0;
    // Programs here carry no ".exe": a wanted "Kovra.exe" is the program file "Kovra" as well.
    const CString wanted(lpszFileName);
    CString bare = wanted;
    // The suffix is compared case-sensitively and is stripped only from names longer than four
    // characters: "App.exe" also matches "App", while ".exe" is kept whole.
    if (bare.GetLength() > 4 && bare.Right(4) == _T(".exe"))
        bare = bare.Left(bare.GetLength() - 4);
    // Only a process with a window in this session counts: a program of the same name in another session can
    // neither be signalled nor stands for this session's main program.
    std::vector<DWORD> withWindows;
    // The owner of every top-level window is gathered once. A process with several windows appears
    // several times, which the std::find below tolerates.
    EnumWindows(
        [](HWND hwnd, LPARAM lParam) -> BOOL {
            DWORD owner = 0;
            GetWindowThreadProcessId(hwnd, &owner);
            reinterpret_cast<std::vector<DWORD>*>(lParam)->push_back(owner);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&withWindows));
    const DWORD self = GetCurrentProcessId();
    for (DWORD i = 0; i < bytes / sizeof(DWORD); ++i) {
        if (bSkipSelf && ids[i] == self)
            continue;
        if (std::find(withWindows.begin(), withWindows.end(), ids[i]) == withWindows.end())
            continue;
        // Processes that cannot be opened for querying and reading are skipped rather than ending
        // the search.
        const platform::OwnedHandle process(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, ids[i]));
        if (!process)
            continue;
        HMODULE module = nullptr;
        DWORD needed = 0;
        BOOL match = FALSE;
        // With room for one module handle, EnumProcessModules yields the first module, the
        // executable. Its base name is then compared case-sensitively.
        if (EnumProcessModules(process.get(), &module, sizeof module, &needed)) {
            WCHAR name[2048] = {};
            GetModuleBaseNameW(process.get(), module, name, 2048);
            match = CString(name) == wanted || CString(name) == bare;
        }
        if (match)
            return ids[i];
    }
    return 0;
}

namespace {

// Posts the message to every window of the process titled "ONE_TOUCH_NOTIFY_TARGET" (any case).
void PostToNotifyTarget(DWORD dwProcessId, UINT nMessage) {
    struct Target {
        DWORD pid;
        UINT message;
    } target{dwProcessId, nMessage};
    EnumWindows(
        [](HWND hwnd, LPARAM lParam) -> BOOL {
            const auto* t = reinterpret_cast<const Target*>(lParam);
            DWORD owner = 0;
            GetWindowThreadProcessId(hwnd, &owner);
            if (owner != t->pid)
                return TRUE;
            WCHAR title[261] = {};
            GetWindowTextW(hwnd, title, 261);
            if (CString(title).CompareNoCase(_T("ONE_TOUCH_NOTIFY_TARGET")) == 0 && IsWindow(hwnd))
                PostMessageW(hwnd, t->message, 0, 0);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&target));
}

} // namespace

void NotifyOneTouchTarget(DWORD dwProcessId) {
    PostToNotifyTarget(dwProcessId, WM_ONE_TOUCH_NOTIFY);
}

void RequestConfigDisk(DWORD dwProcessId) {
    PostToNotifyTarget(dwProcessId, WM_CONFIG_DISK_REQUEST);
}

void LaunchMainProgram(LPCTSTR, LPCTSTR lpszMainProgram, LPCTSTR lpszParameter) {
    CString folder;
    CString file;
    if (!lpszMainProgram || !SplitPath(CString(lpszMainProgram), folder, file))
        return;
    // When the main program already runs, any parameter becomes only the one-touch signal,
    // whatever its text; without a parameter nothing is done.
    if (const DWORD pid = FindProcessByName(file)) {
        if (lpszParameter)
            NotifyOneTouchTarget(pid);
        return;
    }
    // Otherwise the shell starts it with the parameter, using its own folder as the working
    // directory.
    ShellExecuteW(nullptr, _T("open"), lpszMainProgram, lpszParameter, folder, SW_SHOW);
}

DWORD WINAPI RunConfigDisk(LPVOID pParam) {
    // pParam is the main dialog, which must outlive this thread. Exit is posted rather than sent
    // because this is not the dialog's thread.
    auto* pDlg = static_cast<CEnclosureDlg*>(pParam);
    CString folder;
    CString file;
    if (SplitPath(pDlg->GetMainProgramPath(), folder, file)) {
        // A second main program would only bring the running one forward and end: the running one opens the
        // wizard itself.
        if (const DWORD pid = FindProcessByName(file)) {
            RequestConfigDisk(pid);
            pDlg->PostMessage(WM_COMMAND, ID_ENCLOSURE_EXIT, 0);
            return 0;
        }
        SHELLEXECUTEINFOW info{};
        info.cbSize = sizeof info;
        // SEE_MASK_NOCLOSEPROCESS makes the shell return the process handle, which is owned below
        // and closed after the wait.
        info.fMask = SEE_MASK_NOCLOSEPROCESS;
        info.lpVerb = _T("open");
        const CString program = pDlg->GetMainProgramPath();
        const CString parameter = pDlg->GetConfigDiskParameter();
        info.lpFile = program;
        info.lpParameters = parameter;
        info.lpDirectory = folder;
        info.nShow = SW_SHOW;
        if (ShellExecuteExW(&info)) {
            const platform::OwnedHandle process(info.hProcess);
            if (process)
                WaitForSingleObject(process.get(), INFINITE);
        }
    }
    // This is also reached when the path cannot be split or the start fails, so each path ends
    // with Exit posted.
    pDlg->PostMessage(WM_COMMAND, ID_ENCLOSURE_EXIT, 0);
    return 0;
}
