// The job record, its creation, the worker that runs it and the notification step every event goes through.
#pragma once

#include "copylib/Brannic.h"

class CKeptListings;
class CListingsAhead;
namespace platform::fs {
class UnnamedFileSupply;
}

// Path buffers hold at most this many characters and a terminator.
constexpr int KOVRA_PATH_CHARS = 2048;
constexpr int KOVRA_NAME_CHARS = 64;

// One copy job. KovraCreateJob allocates it with the C heap, zero-filled, and the job's worker frees it after
// event 1; KovraCopyPath keeps one on its caller's stack.
struct KOVRA_JOB {
    WCHAR szName[KOVRA_NAME_CHARS];
    WCHAR szSourceRoot[KOVRA_PATH_CHARS]; // for tree jobs also the node path exchanged with the callback
    WCHAR szDestRoot[KOVRA_PATH_CHARS];
    HWND hTreeWnd;                        // stored only for tree jobs
    TVITEMW* pTreeItem;                   // the tree walk's item buffer while a tree walk runs, else null
    WCHAR szDirSource[KOVRA_PATH_CHARS];  // directory jobs: the source; during walks the directory entered
    WCHAR szDirDest[KOVRA_PATH_CHARS];    // ... and its destination
    WCHAR szFileSource[KOVRA_PATH_CHARS]; // single-file jobs: the source; during walks the file in hand
    WCHAR szFileDest[KOVRA_PATH_CHARS];   // ... and its destination
    DWORD dwFlags;
    DWORD dwLastEvent;
    DWORD dwResult; // code of the last notification
    HANDLE hJob;    // the handle callers hold (KovraCopyPath: the address of its own state)
    HANDLE hCopySource;
    HANDLE hCopyDest;
    HANDLE hThread;
    DWORD dwThreadId;
    // Set by KovraCancelJob from the caller's thread and read by the worker and by CopyFileExW, which takes its
    // address. It stays a BOOL so that CopyFileExW can watch it; every access goes through std::atomic_ref (see
    // job_cancel and job_is_cancelled), the write with release order and the reads relaxed.
    BOOL bCancel;
    int nCalcFirstDir; // -1 at creation; whole directory nodes of tree jobs
    int nCopyFirstDir;
    KOVRA_PROGRESS_ROUTINE pfnCallback; // may be null: every notification then answers 0
    LPVOID pUserData;
    KOVRA_PROGRESS Progress;
    // The error of the first file whose copy failed for good (not copied again), 0 while none did. A job whose
    // files failed never ends reporting success because later steps went well.
    DWORD dwFirstFailure;
    // While a job runs both passes: the calculation pass's folder listings, kept for the copy pass; else null.
    CKeptListings* pKeptListings;
    // While the copy pass walks from kept listings: the files made ahead in the destination folder being filled;
    // else null.
    platform::fs::UnnamedFileSupply* pUnnamedFiles;
    // While the calculation pass walks folders: their listings read ahead by helper threads; else null.
    CListingsAhead* pListingsAhead;
    // Set while the copy pass runs.
    bool bCopyPass;
    // Once a copy pass has ended early (answer 2 or the cancel flag), its walk goes on only to name the files it
    // did not reach, copying nothing, until it has named as many as it may or listed as many folders as it may.
    bool bNamingUnreached;
    int nUnreachedToName;
    int nUnreachedFoldersToList;
};

// An early-ended copy pass names at most this many files it did not reach, listing at most this many folders to
// find them; the rest are only counted (the callback compares its totals).
constexpr int KOVRA_UNREACHED_NAMED = 1000;
constexpr int KOVRA_UNREACHED_FOLDERS = 10000;

// Whether the copy pass has ended early and its walk only names what it did not reach.
inline bool job_is_naming_unreached(const KOVRA_JOB* job) {
    return job && job->bNamingUnreached;
}

// The folder the job copies into, handed to build_directory as the destination root: the destination of a tree or
// directory job. Null for a file job, whose destination is the file itself, and for a job given no destination.
inline LPCWSTR job_destination_root(const KOVRA_JOB* job) {
    if (!job || !(job->dwFlags & (KOVRA_JOB_TREE | KOVRA_JOB_DIRECTORY)) || !job->szDestRoot[0])
        return nullptr;
    return job->szDestRoot;
}

// Stores the event and the code and asks the callback; without a callback the answer is 0.
int notify(KOVRA_JOB* job, DWORD event, DWORD code, LPWSTR source, LPWSTR destination);

// Runs the job's events and passes on the calling thread: event 0, the job kind, event 1. Returns the result,
// which event 1 also carries: ERROR_REQUEST_ABORTED for a cancelled job, the first failed file's error when a file
// failed and the last step went well, else the code of the last step.
DWORD run_job(KOVRA_JOB* job);

// Whether a walk stops at this step, given the cancel flag it watches and the answer in hand. A copy pass that
// ends early (answer 2, or the cancel flag) does not stop at once: from then on its walk only names the files it
// did not reach (event 36, then event 38 with ERROR_REQUEST_ABORTED, nothing copied or made), and `answer` is
// cleared; it stops once it has named or listed as many as it may. Every other walk stops at once. job may be
// null (a walk of the library's own).
bool job_walk_stops(KOVRA_JOB* job, const BOOL* cancel, int& answer);

// The cancel flag, shared between the caller's thread, the worker and the file layer's copy loop.
void job_cancel(KOVRA_JOB* job);
bool job_is_cancelled(const KOVRA_JOB* job);
bool flag_is_set(const BOOL* flag);

// Copies `src` into a path buffer. Returns false, leaving the buffer untouched, when it does not fit: a path is
// never cut short into the name of another one.
bool copy_path(WCHAR* buffer, const WCHAR* src);
