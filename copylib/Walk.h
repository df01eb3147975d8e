// The directory walk and the handlers that the passes of directory jobs and whole tree nodes run over it.
//
// A walk calls its handler with a walk type, the job and the walk record (tree walks pass their item buffer
// instead). Files of a directory are reported before its subdirectories, each group in the order in which the
// file system lists them.
#pragma once

#include "copylib/Job.h"
#include "platform/fs/files.h"
#include "platform/fs/find.h"

#include <string>

constexpr int WALK_ENTER_DIR = 0;
constexpr int WALK_LEAVE_DIR = 1;
constexpr int WALK_MEET_FILE = 2;
constexpr int WALK_MEET_NODE = 3; // tree walks only
// An entry whose full path does not fit the 2048-character path buffers. The record's path then names the entry
// with the middle of its folder path left out ("T:\...\folder\name", see elided_path); the handler reports
// it instead of handling a cut path.
constexpr int WALK_MEET_LONG_PATH = 4;
// The directory in the record's path could not be listed (or its listing broke off): dwListError holds the
// error. The handler reports it; answer 3 lists the directory again.
constexpr int WALK_LIST_FAILED = 5;
// A file the calculation pass counted in this directory is no longer there when the copy pass lists it again (it
// was deleted or renamed meanwhile): the record's path names it.
constexpr int WALK_MEET_VANISHED = 6;

// One per started directory walk, zero-filled; the recursion reuses it.
struct WALK_RECORD {
    int nLevel;   // -1 at the start; raised while a directory's listing is walked
    int nRecurse; // 1: descend into subdirectories; 0: report them as entries of type 2
    WCHAR szPath[KOVRA_PATH_CHARS];
    WCHAR szLevelDest[KOVRA_PATH_CHARS]; // destination of the directory being walked (set by the copy handler)
    BOOL bMore;
    BOOL bIsDirectory;
    WIN32_FIND_DATAW FindData;
    // What the enter step learnt about the level destination (one of the LEVEL_DEST_ values), saved and restored
    // with it, so that the files of the level need not look their destinations up one by one.
    int nLevelDestState;
    // FindData comes from a listing made just now, not from one the calculation pass kept: its attributes are
    // the entry's own, as a look-up would give them.
    bool bListedNow;
    // WALK_LIST_FAILED: why the directory could not be listed.
    DWORD dwListError;
    // The copy pass: why the level destination could not be made (its state is then LEVEL_DEST_FAILED), saved
    // and restored with it.
    DWORD dwLevelDestError;
    // What the starter of the walk handed to its handler.
    void* pContext;
    // WALK_ENTER_DIR and WALK_LEAVE_DIR: the directory's attributes and times as the enter step read them, when it
    // did (bEnterStamp), before its listing; the walk keeps them with its listing rather than read them again.
    WIN32_FILE_ATTRIBUTE_DATA EnterStamp;
    bool bEnterStamp;
};

constexpr int LEVEL_DEST_UNKNOWN = 0;
constexpr int LEVEL_DEST_ABSENT = 1; // does not exist
constexpr int LEVEL_DEST_MADE = 2;   // just made by this walk, so empty
constexpr int LEVEL_DEST_EXISTS = 3; // was there already
constexpr int LEVEL_DEST_FAILED = 4; // could not be made (dwLevelDestError): its files are not tried

using WALK_HANDLER = int (*)(int type, KOVRA_JOB* job, void* data);

// Walks `directory` (at most 2047 characters). Returns 2 when the walk was aborted (answer 2 or the cancel flag),
// else 0. A link to a directory is never descended into: it is reported as an entry of type 2, so a walk stays
// inside the tree it was given and cannot loop. A directory that cannot be listed is reported (WALK_LIST_FAILED),
// never taken for an empty one. In a copy pass that has ended early the walk goes on only to name what it did not
// reach (job_walk_stops).
int dir_walk_recurse(LPCWSTR directory, WALK_RECORD* walk, WALK_HANDLER handler, KOVRA_JOB* job, BOOL* cancel);

// Starts a walk of `directory` with a fresh record (level -1, recurse 1); `context` goes to the record.
int start_dir_walk(LPCWSTR directory, WALK_HANDLER handler, KOVRA_JOB* job, BOOL* cancel, void* context = nullptr);

// A path of any length as it can be shown in a path buffer: whole when it fits, else its root, "..." and as much
// of its end as fits, from a backslash on, so that the entry's own name is always there.
std::u16string elided_path(const std::u16string& path);

// Directory handlers of directory jobs and of whole directory nodes.
int calc_dir_callback(int type, KOVRA_JOB* job, void* data);
int copy_dir_callback(int type, KOVRA_JOB* job, void* data);

// Node handlers of tree jobs, called by the tree walk with WALK_MEET_NODE for every node it reads and with
// WALK_ENTER_DIR / WALK_MEET_FILE for a node taken whole.
int calc_tree_progress_callback(int type, KOVRA_JOB* job, void* data);
int copy_tree_progress_callback(int type, KOVRA_JOB* job, void* data);
