#include "copylib/Walk.h"

#include "copylib/FileSteps.h"
#include "copylib/KeptListings.h"
#include "copylib/ListingsAhead.h"
#include "copylib/Trace.h"
#include "platform/base/errors.h"
#include "platform/base/strings.h"
#include "platform/base/unique_handle.h"
#include "platform/fs/files.h"
#include "platform/fs/find.h"
#include "platform/fs/wholefile.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace {

// A listed directory that is a link is not walked into: it may lead out of the tree or back into it. A listing
// made just now marks a link as a reparse point; an entry of a kept listing is looked at again.
bool entry_is_directory(const std::u16string& path, DWORD attributes, bool listedNow) {
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return false;
    return listedNow || !is_link(path.c_str());
}

} // namespace

namespace {

// The destination state of the level a folder is entered from, put back when the folder is left.
class ParentLevel {
public:
    explicit ParentLevel(WALK_RECORD* walk)
        : m_walk(walk), m_dest(walk->szLevelDest), m_state(walk->nLevelDestState), m_error(walk->dwLevelDestError) {}
    ~ParentLevel() {
        copy_path(m_walk->szLevelDest, m_dest.c_str());
        m_walk->nLevelDestState = m_state;
        m_walk->dwLevelDestError = m_error;
    }
    ParentLevel(const ParentLevel&) = delete;
    ParentLevel& operator=(const ParentLevel&) = delete;

private:
    WALK_RECORD* m_walk;
    std::u16string m_dest;
    int m_state;
    DWORD m_error;
};

// Whether a folder is gone: not there any more, or no folder any more. The caller's last error stays.
bool is_gone(LPCWSTR directory) {
    const DWORD error = GetLastError();
    const DWORD attributes = GetFileAttributesW(directory);
    const DWORD lookup = GetLastError();
    SetLastError(error);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return lookup == ERROR_FILE_NOT_FOUND || lookup == ERROR_PATH_NOT_FOUND;
    return !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Reports (WALK_MEET_VANISHED) each file the calculation pass counted in `listing`, the kept listing of the folder
// that `prefix` names, that `met` (the names the copy pass found there) does not hold; below a folder of the
// listing that is gone, each file counted there. Every entry when `met` is null.
void report_vanished(const std::u16string& prefix, const CKeptListings::Listing& listing,
                     const std::unordered_set<std::u16string>* met, WALK_RECORD* walk, WALK_HANDLER handler,
                     KOVRA_JOB* job, BOOL* cancel, int& r) {
    std::u16string child;
    for (const CKeptListings::Entry& entry : listing) {
        if (job_walk_stops(job, cancel, r))
            return;
        if (met && met->count(entry.name))
            continue;
        child.assign(prefix);
        child += entry.name;
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
            !(entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            bool unchanged = false;
            if (const CKeptListings::Listing* below = job->pKeptListings->FindAny(child.c_str(), unchanged))
                report_vanished(child + u'\\', *below, nullptr, walk, handler, job, cancel, r);
            continue;
        }
        if (!entry.counted || !copy_path(walk->szPath, child.c_str()))
            continue;
        r = handler(WALK_MEET_VANISHED, job, walk);
    }
}

} // namespace

int dir_walk_recurse(LPCWSTR directory, WALK_RECORD* walk, WALK_HANDLER handler, KOVRA_JOB* job, BOOL* cancel) {
    int r = KOVRA_PROGRESS_CONTINUE;
    if (job_walk_stops(job, cancel, r))
        return KOVRA_PROGRESS_ABORT;
    if (!copy_path(walk->szPath, directory))
        return 0;
    trace(TRACE_WALK, u"dir_walk_recurse: enter %s.\n", directory);
    // What the enter step learns is this folder's; the next folder of the same parent starts again from the
    // parent's, whatever became of this one.
    const ParentLevel parentLevel(walk);
    walk->bEnterStamp = false;
    r = handler(WALK_ENTER_DIR, job, walk);
    // Read just before the listing: the folder's stamp for the kept listings and its times for the leave step.
    std::optional<WIN32_FILE_ATTRIBUTE_DATA> entered;
    if (walk->bEnterStamp)
        entered = walk->EnterStamp;
    const WIN32_FILE_ATTRIBUTE_DATA* enterStamp = entered ? &*entered : nullptr;
    if (r != KOVRA_PROGRESS_SKIP) {
        // Each level keeps its directory's prefix and the saved destination on the heap, so deep trees cost
        // little stack.
        std::u16string savedDest(walk->szLevelDest);
        const int savedDestState = walk->nLevelDestState;
        const DWORD savedDestError = walk->dwLevelDestError;
        ++walk->nLevel;
        std::u16string prefix(directory);
        if (prefix.empty() || prefix.back() != u'\\')
            prefix += u'\\';
        const std::u16string pattern = prefix + u"*.*";
        std::vector<std::u16string> subdirectories;
        const bool naming = job_is_naming_unreached(job);
        if (naming)
            --job->nUnreachedFoldersToList;

        CKeptListings* kept = job ? job->pKeptListings : nullptr;
        const bool keeping = kept && !kept->Replaying();
        // The copy pass walks a folder it has just made at the destination from the calculation pass's listing
        // when the source folder has not changed since; otherwise, and in the calculation pass, it is listed. A
        // walk that only names what it did not reach takes any listing that still holds.
        const CKeptListings::Listing* replay = nullptr;
        // A folder the copy pass lists anew that has changed since the calculation pass listed it: the files that
        // pass counted here, to tell those that have gone.
        const CKeptListings::Listing* counted = nullptr;
        if (kept && kept->Replaying()) {
            bool unchanged = false;
            const CKeptListings::Listing* listing = kept->FindAny(directory, unchanged, enterStamp);
            if (unchanged && (naming || walk->nLevelDestState == LEVEL_DEST_MADE))
                replay = listing;
            else if (!unchanged && !naming)
                counted = listing;
        }
        if (replay && !naming && job->pUnnamedFiles) {
            // The folder just made gets a file for each file of the listing (fewer are copied when the callback
            // or a pre-check leaves some out).
            size_t files = 0;
            for (const CKeptListings::Entry& entry : *replay)
                files += (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
            job->pUnnamedFiles->Stock(walk->szLevelDest, files);
        }
        // The calculation pass takes a folder's listing from the helpers that read ahead, when the folder still
        // reads as it did just before they listed it; otherwise it lists the folder itself.
        CListingsAhead* ahead = job && !(kept && kept->Replaying()) ? job->pListingsAhead : nullptr;
        std::unique_ptr<CListingsAhead::Listing> readAhead;
        std::unordered_set<std::u16string> met;

        // One listing of the folder; the error that broke it off, or 0 when it ran to its end or the walk
        // stopped it. A listing that fails may be made again (answer 3 to its report).
        const auto listOnce = [&]() -> DWORD {
            subdirectories.clear();
            met.clear();
            readAhead.reset();
            // Owned, so that the listing is closed also when an exception (memory running out) leaves the walk.
            platform::UniqueHandle<HANDLE, &FindClose> find;
            size_t next = 0;
            // The next entry of a listing held in memory (kept, or read ahead); false past its end.
            const auto nextHeld = [&] {
                if (replay) {
                    if (next >= replay->size())
                        return false;
                    (*replay)[next++].ToFindData(walk->FindData);
                    return true;
                }
                if (next >= readAhead->entries.size())
                    return false;
                walk->FindData = readAhead->entries[next++];
                return true;
            };
            DWORD error = 0;
            if (replay) {
                walk->bMore = nextHeld();
            } else {
                if (keeping)
                    kept->StartListing(directory, enterStamp);
                if (ahead && (readAhead = ahead->Take(directory))) {
                    WIN32_FILE_ATTRIBUTE_DATA now;
                    const WIN32_FILE_ATTRIBUTE_DATA* stamp = keeping ? kept->CurrentStamp() : enterStamp;
                    if (!stamp && CKeptListings::StampOf(directory, now))
                        stamp = &now;
                    if (!stamp || !CKeptListings::SameStamp(*stamp, readAhead->stamp))
                        readAhead.reset();
                }
                if (readAhead) {
                    walk->bMore = nextHeld();
                } else {
                    // "." and ".." are of no use to the walk: the listing leaves them out.
                    HANDLE first = platform::fs::FindFirstFileWithoutDots(pattern.c_str(), &walk->FindData);
                    const DWORD firstError = GetLastError();
                    find.reset(first);
                    walk->bMore = find.valid();
                    // A folder that holds nothing lists no entry at all.
                    if (!walk->bMore && firstError != ERROR_FILE_NOT_FOUND)
                        error = firstError;
                }
            }
            walk->bListedNow = replay == nullptr;
            std::u16string child;
            bool stopped = false;
            while (walk->bMore) {
                if (job_walk_stops(job, cancel, r)) {
                    stopped = true;
                    break;
                }
                const WCHAR* name = walk->FindData.cFileName;
                if (keeping && !replay)
                    kept->Add(walk->FindData);
                if (counted)
                    met.emplace(name);
                child.assign(prefix);
                child += name;
                walk->bIsDirectory = entry_is_directory(child, walk->FindData.dwFileAttributes, walk->bListedNow);
                if (child.size() >= static_cast<size_t>(KOVRA_PATH_CHARS)) {
                    copy_path(walk->szPath, elided_path(child).c_str());
                    r = handler(WALK_MEET_LONG_PATH, job, walk);
                } else if (!walk->bIsDirectory || walk->nRecurse == 0) {
                    copy_path(walk->szPath, child.c_str());
                    const DWORD countedBefore = job ? job->Progress.dwTotalFiles : 0;
                    r = handler(WALK_MEET_FILE, job, walk);
                    if (keeping && !replay && job->Progress.dwTotalFiles != countedBefore)
                        kept->MarkLastCounted();
                } else {
                    // Subdirectories are walked after all files of this directory, in the order listed. One
                    // listing serves both groups.
                    subdirectories.emplace_back(name);
                }
                if (replay || readAhead) {
                    walk->bMore = nextHeld();
                } else {
                    walk->bMore = FindNextFileW(find.get(), &walk->FindData) != FALSE;
                    if (!walk->bMore && GetLastError() != ERROR_NO_MORE_FILES)
                        error = GetLastError();
                }
            }
            if (keeping && !replay)
                kept->EndListing(!stopped && error == 0);
            if (ahead && !readAhead && error == 0) {
                // Listed here: the helpers go on below it.
                std::vector<std::u16string> paths;
                paths.reserve(subdirectories.size());
                for (const std::u16string& sub : subdirectories)
                    paths.push_back(prefix + sub);
                ahead->Listed(directory, paths);
            }
            return stopped ? 0 : error;
        };

        bool gone = false;
        for (;;) {
            const DWORD error = listOnce();
            if (error == 0)
                break;
            // A folder that has gone since its parent was listed (or is no folder any more) holds nothing to copy:
            // not a failure. One that is there and cannot be listed is one.
            if (is_gone(directory)) {
                gone = true;
                break;
            }
            trace(TRACE_ERROR, u"dir_walk_recurse: listing %s failed with code %d!\n", directory, error);
            copy_path(walk->szPath, directory);
            walk->dwListError = error;
            r = handler(WALK_LIST_FAILED, job, walk);
            if (r != KOVRA_PROGRESS_RETRY)
                break;
        }

        // The files the calculation pass counted here that are no longer here.
        if (counted && !job_walk_stops(job, cancel, r))
            report_vanished(prefix, *counted, gone ? nullptr : &met, walk, handler, job, cancel, r);

        if (walk->nRecurse == 1) {
            std::u16string child;
            for (const std::u16string& name : subdirectories) {
                if (job_walk_stops(job, cancel, r))
                    break;
                child.assign(prefix);
                child += name;
                r = dir_walk_recurse(child.c_str(), walk, handler, job, cancel);
            }
        }
        --walk->nLevel;
        copy_path(walk->szLevelDest, savedDest.c_str());
        walk->nLevelDestState = savedDestState;
        walk->dwLevelDestError = savedDestError;
    } else if (job && job->bCopyPass && job->pKeptListings && !job_is_naming_unreached(job) && is_gone(directory)) {
        // Left out because it has gone since the calculation pass counted its files: they are named.
        bool unchanged = false;
        if (const CKeptListings::Listing* listing = job->pKeptListings->FindAny(directory, unchanged)) {
            std::u16string prefix(directory);
            if (prefix.empty() || prefix.back() != u'\\')
                prefix += u'\\';
            report_vanished(prefix, *listing, nullptr, walk, handler, job, cancel, r);
        }
    }
    copy_path(walk->szPath, directory);
    walk->bEnterStamp = entered.has_value();
    if (entered)
        walk->EnterStamp = *entered;
    handler(WALK_LEAVE_DIR, job, walk);
    return (flag_is_set(cancel) || r == KOVRA_PROGRESS_ABORT || job_is_naming_unreached(job)) ? KOVRA_PROGRESS_ABORT
                                                                                              : 0;
}

int start_dir_walk(LPCWSTR directory, WALK_HANDLER handler, KOVRA_JOB* job, BOOL* cancel, void* context) {
    if (job && job->pListingsAhead)
        job->pListingsAhead->Start();
    auto walk = std::make_unique<WALK_RECORD>();
    walk->nLevel = -1;
    walk->nRecurse = 1;
    walk->pContext = context;
    return dir_walk_recurse(directory, walk.get(), handler, job, cancel);
}

namespace {

// Where the root of a path ends: after "X:\", "\\?\X:\" or "\\server\share\" (also "\\?\UNC\server\share\").
size_t root_length(const std::u16string& path) {
    size_t at = 0;
    bool share = false;
    if (path.starts_with(u"\\\\?\\UNC\\")) {
        at = 8;
        share = true;
    } else if (path.starts_with(u"\\\\?\\")) {
        at = 4;
    } else if (path.starts_with(u"\\\\")) {
        at = 2;
        share = true;
    }
    if (share) {
        // Server and share.
        for (int component = 0; component < 2; ++component) {
            const size_t slash = path.find(u'\\', at);
            if (slash == std::u16string::npos)
                return path.size();
            at = slash + 1;
        }
        return at;
    }
    if (path.size() >= at + 2 && path[at + 1] == u':')
        at += path.size() > at + 2 && path[at + 2] == u'\\' ? 3 : 2;
    return at;
}

} // namespace

std::u16string elided_path(const std::u16string& path) {
    constexpr size_t kMost = KOVRA_PATH_CHARS - 1;
    if (path.size() <= kMost)
        return path;
    const size_t head = std::min(root_length(path), kMost / 2);
    constexpr std::u16string_view kMark = u"...";
    size_t tail = path.size() - (kMost - head - kMark.size());
    // The end shown starts at a backslash, so that it holds whole names.
    const size_t slash = path.find(u'\\', tail);
    if (slash != std::u16string::npos && slash < path.size() - 1)
        tail = slash;
    std::u16string shown = path.substr(0, head);
    shown += kMark;
    shown += std::u16string_view(path).substr(tail);
    return shown;
}

namespace {

using FileStep = int (*)(KOVRA_JOB*, const FILE_HINT*);

// An entry that fails as a whole (a path that does not fit, a folder that cannot be listed or made, a file gone
// since it was counted) is reported with its error as a file's measurement or copy would be: event 21 in the
// calculation pass; event 38 in the copy pass, where it counts as a failed copy and, unless the answer is 3 (the
// caller tries again where that means anything), as a file given up. Returns the answer.
int report_failed_entry(KOVRA_JOB* job, bool copyPass, DWORD code, LPWSTR source, LPWSTR destination) {
    if (!copyPass)
        return notify(job, KOVRA_CALC_FILE_END, code, source, nullptr);
    ++job->Progress.dwFailedFiles;
    const int answer = notify(job, KOVRA_FILE_COPY_COMPLETE, code, source, destination);
    if (answer != KOVRA_PROGRESS_RETRY)
        ++job->Progress.dwSkippedFiles;
    return answer;
}

// The answer to a failure that trying again cannot mend: 3 goes on like any answer but 2.
int without_retry(int answer) {
    return answer == KOVRA_PROGRESS_RETRY ? KOVRA_PROGRESS_CONTINUE : answer;
}

int report_long_path(KOVRA_JOB* job, bool copyPass) {
    // Never counted, so a walk that names what it did not reach passes it by.
    if (job_is_naming_unreached(job))
        return KOVRA_PROGRESS_CONTINUE;
    return without_retry(
        report_failed_entry(job, copyPass, ERROR_FILENAME_EXCED_RANGE, job->szFileSource, job->szDirDest));
}

int walk_file(KOVRA_JOB* job, WALK_RECORD* walk, FileStep step, bool copyPass) {
    if (job->dwFlags & KOVRA_JOB_SKIP_HIDDEN) {
        // An entry listed just now says whether it is hidden; one from a kept listing is looked at again, and the
        // hint carries what was found, so that the file's step need not ask once more.
        DWORD attributes = walk->FindData.dwFileAttributes;
        if (!walk->bListedNow) {
            attributes = GetFileAttributesW(walk->szPath);
            if (attributes != INVALID_FILE_ATTRIBUTES)
                walk->FindData.dwFileAttributes = attributes;
        }
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_HIDDEN))
            return KOVRA_PROGRESS_SKIP;
    }
    copy_path(job->szFileSource, walk->szPath);
    const WCHAR* slash = wcsrchr(walk->szPath, u'\\');
    const WCHAR* lastComponent = slash ? slash + 1 : walk->szPath;
    std::u16string destination(job->szDirDest);
    if (destination.empty() || destination.back() != u'\\')
        destination += u'\\';
    destination += lastComponent;
    if (!copy_path(job->szFileDest, destination.c_str()))
        return report_long_path(job, copyPass);
    FILE_HINT hint;
    hint.pSource = &walk->FindData;
    hint.bDestinationAbsent = walk->nLevelDestState == LEVEL_DEST_ABSENT || walk->nLevelDestState == LEVEL_DEST_MADE;
    hint.bDestinationFolderReady =
        walk->nLevelDestState == LEVEL_DEST_MADE || walk->nLevelDestState == LEVEL_DEST_EXISTS;
    hint.dwDestinationFolderError = walk->nLevelDestState == LEVEL_DEST_FAILED ? walk->dwLevelDestError : 0;
    return step(job, &hint);
}

// A node or folder whose path the callback could not fit (answer 5): it fails as a whole, named by the source the
// callback left, and is left out. Returns 2 when the answer to the report ends the job, else 1.
int fail_unfitting_entry(KOVRA_JOB* job, bool copyPass, LPWSTR source, LPWSTR destination) {
    trace(TRACE_WARNING, u"the callback's path for %s does not fit.\n", source);
    if (job_is_naming_unreached(job))
        return KOVRA_PROGRESS_SKIP;
    const int answer = without_retry(
        report_failed_entry(job, copyPass, ERROR_FILENAME_EXCED_RANGE, source, copyPass ? destination : nullptr));
    return answer == KOVRA_PROGRESS_ABORT ? KOVRA_PROGRESS_ABORT : KOVRA_PROGRESS_SKIP;
}

int walk_long_path(KOVRA_JOB* job, WALK_RECORD* walk, bool copyPass) {
    // The record's path names the entry with the middle of its folder left out.
    copy_path(job->szFileSource, walk->szPath);
    trace(TRACE_WARNING, u"dir_walk_recurse: path of %s is too long.\n", walk->szPath);
    return report_long_path(job, copyPass);
}

// A folder that cannot be listed fails as a whole, named by its own path. Answer 3 lists it again.
int list_failed(KOVRA_JOB* job, WALK_RECORD* walk, bool copyPass) {
    if (job_is_naming_unreached(job))
        return KOVRA_PROGRESS_CONTINUE;
    copy_path(job->szFileSource, walk->szPath);
    if (!copyPass)
        return report_failed_entry(job, false, walk->dwListError, job->szFileSource, nullptr);
    copy_path(job->szFileDest, walk->szLevelDest);
    return report_failed_entry(job, true, walk->dwListError, job->szFileSource, job->szFileDest);
}

// A file the calculation pass counted that is gone when the copy pass comes to its folder: named, left out, and
// no failure (nothing of it is left to copy).
int vanished(KOVRA_JOB* job, WALK_RECORD* walk) {
    copy_path(job->szFileSource, walk->szPath);
    job->szFileDest[0] = 0;
    ++job->Progress.dwSkippedFiles;
    const int answer = notify(job, KOVRA_FILE_COPY_COMPLETE, KOVRA_ERROR_VANISHED, job->szFileSource, job->szFileDest);
    return answer == KOVRA_PROGRESS_ABORT ? answer : KOVRA_PROGRESS_CONTINUE;
}

void count_dir(KOVRA_JOB* job, bool copyPass, DWORD count) {
    if (copyPass) {
        job->Progress.dwTotalDirsCopied += count;
        return;
    }
    job->Progress.dwTotalDirs += count;
    job->Progress.dwEstimatedDirs += count;
}

// Whether `path` names an entry below the folder `folder`, as written: the folder's path, a backslash and names
// that are neither "." nor "..".
bool lies_inside(const std::u16string_view path, std::u16string_view folder) {
    if (folder.empty() || !path.starts_with(folder))
        return false;
    std::u16string_view rest = path.substr(folder.size());
    if (folder.back() != u'\\') {
        if (rest.empty() || rest.front() != u'\\')
            return false;
        rest.remove_prefix(1);
    }
    if (rest.empty() || rest.find(u'/') != std::u16string_view::npos)
        return false;
    while (!rest.empty()) {
        const size_t slash = std::min(rest.find(u'\\'), rest.size());
        const std::u16string_view name = rest.substr(0, slash);
        if (name.empty() || name == u"." || name == u"..")
            return false;
        rest.remove_prefix(std::min(slash + 1, rest.size()));
    }
    return true;
}

// Whether `path` names an entry right inside the folder `folder`, as written (a trailing backslash aside).
bool lies_right_inside(std::u16string_view path, std::u16string_view folder) {
    if (!path.empty() && path.back() == u'\\')
        path.remove_suffix(1);
    if (!folder.empty() && folder.back() == u'\\')
        folder.remove_suffix(1);
    const size_t slash = path.rfind(u'\\');
    return !folder.empty() && slash != std::u16string_view::npos && path.substr(0, slash) == folder;
}

bool is_directory(LPCWSTR path) {
    const DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The copy pass makes the destination of the folder being entered. One that cannot be made is reported once, with
// its own error (answer 3 tries again); its files are then reported under that error without being tried, and its
// subfolders are not tried either. Returns the answer to a report, else 0.
int make_level_destination(KOVRA_JOB* job, WALK_RECORD* walk) {
    // The enter step runs before the level is saved: the state and the destination still tell of the parent folder.
    // Right inside a folder this walk has made or found, only the new level can be a link (the levels above were
    // looked at when that folder was made); anywhere else (the walk's first folder, a folder the callback placed
    // elsewhere) the levels from the job's destination root down are looked at too.
    const bool parentLooked =
        (walk->nLevelDestState == LEVEL_DEST_MADE || walk->nLevelDestState == LEVEL_DEST_EXISTS) &&
        lies_right_inside(job->szDirDest, walk->szLevelDest);
    const LPCWSTR root = parentLooked ? nullptr : job_destination_root(job);
    copy_path(walk->szLevelDest, job->szDirDest);
    if (walk->nLevelDestState == LEVEL_DEST_FAILED)
        return KOVRA_PROGRESS_CONTINUE;
    walk->dwLevelDestError = 0;
    for (;;) {
        const DWORD made = build_directory(job->szDirDest, job->szDirSource, root);
        if (made == 0) {
            walk->nLevelDestState = LEVEL_DEST_MADE;
            return KOVRA_PROGRESS_CONTINUE;
        }
        if (made == ERROR_ALREADY_EXISTS || is_directory(job->szDirDest)) {
            walk->nLevelDestState = LEVEL_DEST_EXISTS;
            return KOVRA_PROGRESS_CONTINUE;
        }
        trace(TRACE_ERROR, u"enter directory: cannot make %s, code %d!\n", job->szDirDest, made);
        const int answer = report_failed_entry(job, true, made, job->szDirSource, job->szDirDest);
        if (answer == KOVRA_PROGRESS_RETRY)
            continue;
        walk->nLevelDestState = LEVEL_DEST_FAILED;
        walk->dwLevelDestError = made;
        return answer;
    }
}

int enter_dir(KOVRA_JOB* job, WALK_RECORD* walk, bool copyPass) {
    std::optional<WIN32_FILE_ATTRIBUTE_DATA> seen;
    if (skip_directory(job->dwFlags, walk->szPath, &seen))
        return KOVRA_PROGRESS_SKIP;
    walk->bEnterStamp = seen.has_value();
    if (seen)
        walk->EnterStamp = *seen;
    const bool naming = job_is_naming_unreached(job);
    if (!naming && lstrcmpW(walk->szPath, job->szSourceRoot) != 0)
        count_dir(job, copyPass, 1);
    copy_path(job->szDirSource, walk->szPath);
    copy_path(job->szDirDest, job->szDestRoot);
    trace(TRACE_DIRECTORY, u"enter directory %s.\n", job->szDirSource);
    int answer =
        notify(job, copyPass ? KOVRA_COPY_ENTER_DIR : KOVRA_CALC_ENTER_DIR, 0, job->szDirSource, job->szDirDest);
    if (answer == KOVRA_PROGRESS_PATH_TOO_LONG) {
        // Nothing is made for it, and leaving it stamps nothing.
        walk->nLevelDestState = LEVEL_DEST_FAILED;
        walk->dwLevelDestError = ERROR_FILENAME_EXCED_RANGE;
        return fail_unfitting_entry(job, copyPass, job->szDirSource, job->szDirDest);
    }
    if (naming) {
        // Only the files are named: nothing is made at the destination.
        walk->nLevelDestState = LEVEL_DEST_UNKNOWN;
        return answer == KOVRA_PROGRESS_SKIP ? KOVRA_PROGRESS_SKIP : KOVRA_PROGRESS_CONTINUE;
    }
    if (copyPass) {
        // The destination directory is made whatever the answer; an enter answered 1 leaves it empty (and one
        // that cannot be made then holds nothing to report).
        const int made = make_level_destination(job, walk);
        if (answer != KOVRA_PROGRESS_SKIP && made == KOVRA_PROGRESS_ABORT)
            answer = KOVRA_PROGRESS_ABORT;
    } else {
        // A destination folder that is not there, on drives that are, holds none of the files of this directory;
        // nor does one inside the missing destination of the folder it was entered from, which is not looked up.
        const bool parentAbsent =
            walk->nLevelDestState == LEVEL_DEST_ABSENT && lies_inside(job->szDirDest, walk->szLevelDest);
        copy_path(walk->szLevelDest, job->szDirDest);
        walk->nLevelDestState = parentAbsent ? LEVEL_DEST_ABSENT : LEVEL_DEST_UNKNOWN;
        if (!parentAbsent && GetFileAttributesW(job->szDirDest) == INVALID_FILE_ATTRIBUTES) {
            DWORD error = GetLastError();
            if ((error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) && drive_exists(job->szDirDest) &&
                drive_exists(walk->szPath))
                walk->nLevelDestState = LEVEL_DEST_ABSENT;
        }
    }
    return answer;
}

} // namespace

int calc_dir_callback(int type, KOVRA_JOB* job, void* data) {
    auto* walk = static_cast<WALK_RECORD*>(data);
    switch (type) {
    case WALK_ENTER_DIR:
        return enter_dir(job, walk, false);
    case WALK_MEET_FILE:
        return walk_file(job, walk, calc_file, false);
    case WALK_MEET_LONG_PATH:
        return walk_long_path(job, walk, false);
    case WALK_LIST_FAILED:
        return list_failed(job, walk, false);
    default:
        return 0;
    }
}

int copy_dir_callback(int type, KOVRA_JOB* job, void* data) {
    auto* walk = static_cast<WALK_RECORD*>(data);
    switch (type) {
    case WALK_ENTER_DIR:
        return enter_dir(job, walk, true);
    case WALK_LEAVE_DIR:
        if (!job_is_naming_unreached(job) && walk->nLevelDestState != LEVEL_DEST_FAILED)
            copy_dir_times(walk->szPath, walk->szLevelDest, walk->nLevelDestState == LEVEL_DEST_MADE,
                           walk->bEnterStamp ? &walk->EnterStamp : nullptr);
        return 0;
    case WALK_MEET_FILE:
        return walk_file(job, walk, copy_file, true);
    case WALK_MEET_LONG_PATH:
        return walk_long_path(job, walk, true);
    case WALK_LIST_FAILED:
        return list_failed(job, walk, true);
    case WALK_MEET_VANISHED:
        return vanished(job, walk);
    default:
        return 0;
    }
}

namespace {

int tree_node(int type, KOVRA_JOB* job, bool copyPass) {
    switch (type) {
    case WALK_MEET_NODE: {
        copy_path(job->szFileDest, job->szDestRoot);
        trace(TRACE_TREE, u"tree node %s.\n", job->szSourceRoot);
        const int answer =
            notify(job, copyPass ? KOVRA_COPY_NODE : KOVRA_CALC_NODE, 0, job->szSourceRoot, job->szFileDest);
        if (answer == KOVRA_PROGRESS_PATH_TOO_LONG)
            return fail_unfitting_entry(job, copyPass, job->szSourceRoot, job->szFileDest);
        return answer;
    }
    case WALK_MEET_FILE:
        if (job->dwFlags & KOVRA_JOB_SKIP_HIDDEN) {
            // Only a node known to be hidden is left out. One that cannot be looked at (gone since the tree was
            // filled, or out of reach) goes on to the step, which names it with its error.
            const DWORD attributes = GetFileAttributesW(job->szSourceRoot);
            if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_HIDDEN))
                return KOVRA_PROGRESS_SKIP;
        }
        copy_path(job->szFileSource, job->szSourceRoot);
        return copyPass ? copy_file(job) : calc_file(job);
    case WALK_ENTER_DIR: {
        if (skip_directory(job->dwFlags, job->szSourceRoot))
            return KOVRA_PROGRESS_SKIP;
        // The walk of a whole directory node does not count the node itself (it is the walk's root). The first
        // such node is counted once a second one follows, and each later one counts itself.
        int& marker = copyPass ? job->nCopyFirstDir : job->nCalcFirstDir;
        if (job_is_naming_unreached(job)) {
            // Naming what the copy pass did not reach counts nothing.
        } else if (marker == -1) {
            marker = 1;
        } else {
            count_dir(job, copyPass, static_cast<DWORD>(marker + 1));
            if (marker == 1)
                marker = 0;
        }
        return start_dir_walk(job->szSourceRoot, copyPass ? copy_dir_callback : calc_dir_callback, job, &job->bCancel);
    }
    default:
        return 0;
    }
}

} // namespace

int calc_tree_progress_callback(int type, KOVRA_JOB* job, void*) {
    return tree_node(type, job, false);
}

int copy_tree_progress_callback(int type, KOVRA_JOB* job, void*) {
    return tree_node(type, job, true);
}
