// The steps that check, measure and copy one file, and the shared helpers of the walks and the single-path
// operations.
#pragma once

#include "copylib/Job.h"
#include "platform/fs/files.h"
#include "platform/fs/find.h"

#include <optional>

// What a directory walk already knows about the file in hand, so that the steps need not ask the file system
// again. Every part is optional; without a hint the steps look everything up themselves.
struct FILE_HINT {
    const WIN32_FIND_DATAW* pSource = nullptr; // the source's entry from the listing that met it
    bool bDestinationAbsent = false;           // the destination's folder (on an existing drive) does not hold it
    bool bDestinationFolderReady = false;      // the destination's folder is known to exist
    // Why the destination's folder could not be made (0 when it was): the copy is then not tried, and the file
    // fails with this error rather than with a missing path.
    DWORD dwDestinationFolderError = 0;
};

// Measures the job's file source (calculation pass) with events 20 and 21. Returns the callback's answer.
int calc_file(KOVRA_JOB* job);
int calc_file(KOVRA_JOB* job, const FILE_HINT* hint);
// Copies the job's file source to its file destination (copy pass) with events 36 to 38. Returns the answer.
int copy_file(KOVRA_JOB* job);
int copy_file(KOVRA_JOB* job, const FILE_HINT* hint);

// Pre-checks. 0: go on; 5003: leave the file out; else the Win32 error that decides the file. *size gets the
// source size when the check looked the source up, else -1.
DWORD calc_precheck(DWORD flags, LPCWSTR source, LPCWSTR destination, LONGLONG* size, const FILE_HINT* hint = nullptr);
// The copy's pre-check also makes the destination's folder (unless the hint says it is ready), below
// `destinationRoot` when one is given (build_directory).
DWORD copy_precheck(DWORD flags, LPCWSTR source, LPCWSTR destination, LONGLONG* size, const FILE_HINT* hint = nullptr,
                    LPCWSTR destinationRoot = nullptr);

// True when both files exist with the same size and last-write times at most one second apart (taken as local
// calendar time in whole seconds). *size gets a's size once a is found, else 0.
bool are_same_file(LPCWSTR a, LPCWSTR b, LONGLONG* size);
// True when the path's drive is known (UNC paths always are).
bool drive_exists(LPCWSTR path);
// True when a directory walk should leave the directory out: it is gone (not found), or flag 0x1000 is set and it
// is hidden. A volume root is never left out, nor is a directory whose attributes cannot be read for another
// reason: the walk then fails to list it and reports it, rather than leaving it out without a word. `seen`, when
// given, receives the directory's attributes and times where they were read (a volume root is not looked at).
bool skip_directory(DWORD flags, LPCWSTR directory, std::optional<WIN32_FILE_ATTRIBUTE_DATA>* seen = nullptr);
// Creates a directory and its missing parents. 0 when made; 183 or 5 as CreateDirectoryW reported them for the
// directory itself; else the last error of the final attempt. With a template folder (the source of a copied
// folder) the directory itself is made after it (CreateDirectoryExW): it takes the template's attributes and its
// owner, group and other mode bits, so that a copy of a private folder stays private; the parents are made plain.
// A template that cannot be read (gone, or not to be looked at) leaves the directory made plain.
// A link found where the directory belongs is replaced by a real directory (0): nothing is made through it.
// `destinationRoot`, when given, is the folder the copy fills (a job's destination folder). Every level of the path
// below it that is there already is then looked at first, from the root down, and a link found at any of them is
// replaced by a real directory before anything is made: nothing is made through a link that was put inside the
// destination, however far up it stands. The root itself and the levels above it are the caller's own (a mount
// point, a folder the user linked elsewhere): links there are followed and never replaced, also where the root is
// the directory to make. A path that is neither the root nor below it is made as without a root.
DWORD build_directory(LPCWSTR path, LPCWSTR templateDirectory = nullptr, LPCWSTR destinationRoot = nullptr);
// Clears the source's archive bit and copies its creation, last-access and last-write times onto the
// destination. True when the times were copied; nothing else depends on it.
bool sync_file_time(LPCWSTR source, LPCWSTR destination);
// The same with the source's attributes and times already in hand (read just before the copy).
bool sync_file_time(LPCWSTR source, LPCWSTR destination, const WIN32_FILE_ATTRIBUTE_DATA& sourceData);
// ... and with the destination's attributes known too (only its read-only bit is looked at).
bool sync_file_time(LPCWSTR source, LPCWSTR destination, const WIN32_FILE_ATTRIBUTE_DATA& sourceData,
                    DWORD destinationAttributes);
// The times of a source directory onto a destination directory. `madeAfterSource`: the destination was made just
// now after the source (build_directory with it as the template), so it holds the source's attributes; its times
// are then `sourceData` when given (as the walk read them on entering it, before listing it), else read now.
void copy_dir_times(LPCWSTR sourceDirectory, LPCWSTR destinationDirectory, bool madeAfterSource = false,
                    const WIN32_FILE_ATTRIBUTE_DATA* sourceData = nullptr);

// Sets attributes; no bits at all is spelled FILE_ATTRIBUTE_NORMAL.
BOOL set_file_attributes(LPCWSTR path, DWORD attributes);

// True when `path` itself is a symbolic link (or another reparse point), whatever it points at.
bool is_link(LPCWSTR path);
// Removes the link `path` itself, whether it stands for a file or a folder; what it points at is left alone.
BOOL remove_link(LPCWSTR path);

// What a source is to the copy: a file (or folder) to copy, a symbolic link, which is copied as the link it is and
// never followed, or a special file (a pipe, a socket, a device), which is left out and never opened.
enum class SourceKind { File, Link, Special };
// The kind of `source`: from the walk's entry when the hint has one, else looked up (one look at its attributes,
// and a second only for a reparse point).
SourceKind source_kind(LPCWSTR source, const FILE_HINT* hint);

// CopyFileExW's progress routine for job copies; data is the job.
DWORD copy_progress_routine(LARGE_INTEGER totalFileSize, LARGE_INTEGER totalBytesTransferred, LARGE_INTEGER streamSize,
                            LARGE_INTEGER streamBytesTransferred, DWORD streamNumber, DWORD callbackReason,
                            HANDLE sourceFile, HANDLE destinationFile, LPVOID data);
