#include "copylib/FileSteps.h"

#include "copylib/Trace.h"
#include "platform/base/clock.h"
#include "platform/base/errors.h"
#include "platform/base/strings.h"
#include "platform/base/unique_handle.h"
#include "platform/fs/copy.h"
#include "platform/fs/files.h"
#include "platform/fs/paths.h"
#include "platform/fs/volumes.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <string_view>
#include <vector>

namespace {

LONGLONG size_of(const WIN32_FILE_ATTRIBUTE_DATA& data) {
    return static_cast<LONGLONG>((static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// A last-write time as local calendar time in whole seconds; 0 for a year before 1900 or a failed conversion.
int64_t local_seconds(const FILETIME& time) {
    FILETIME local;
    SYSTEMTIME calendar;
    if (!FileTimeToLocalFileTime(&time, &local) || !FileTimeToSystemTime(&local, &calendar))
        return 0;
    if (calendar.wYear < 1900)
        return 0;
    return days_from_civil(calendar.wYear, calendar.wMonth, calendar.wDay) * 86400 + calendar.wHour * 3600 +
           calendar.wMinute * 60 + calendar.wSecond;
}

// Whether a time has a part below the second, which file systems that keep whole seconds never give.
bool has_fraction(const FILETIME& time) {
    const uint64_t ticks = (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    return ticks % 10'000'000 != 0;
}

// What comparing two files found out. `error` is 0 when both were found, else the lookup's last error.
struct Comparison {
    bool same = false;
    bool foundA = false;
    bool foundB = false;
    DWORD error = 0;
    WIN32_FILE_ATTRIBUTE_DATA a{};
    WIN32_FILE_ATTRIBUTE_DATA b{};
};

WIN32_FILE_ATTRIBUTE_DATA data_of(const WIN32_FIND_DATAW& entry) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    data.dwFileAttributes = entry.dwFileAttributes;
    data.ftCreationTime = entry.ftCreationTime;
    data.ftLastAccessTime = entry.ftLastAccessTime;
    data.ftLastWriteTime = entry.ftLastWriteTime;
    data.nFileSizeHigh = entry.nFileSizeHigh;
    data.nFileSizeLow = entry.nFileSizeLow;
    return data;
}

// Looks both paths up by name; the lookups read the same size and times a directory listing of the name gives.
// What the hint already knows is not asked again.
Comparison compare_files(LPCWSTR a, LPCWSTR b, const FILE_HINT* hint = nullptr) {
    Comparison c;
    if (hint && hint->pSource) {
        c.a = data_of(*hint->pSource);
    } else if (!GetFileAttributesExW(a, GetFileExInfoStandard, &c.a)) {
        c.error = GetLastError();
        return c;
    }
    c.foundA = true;
    if (hint && hint->bDestinationAbsent) {
        c.error = ERROR_FILE_NOT_FOUND;
        return c;
    }
    if (!GetFileAttributesExW(b, GetFileExInfoStandard, &c.b)) {
        c.error = GetLastError();
        return c;
    }
    c.foundB = true;
    if (size_of(c.a) != size_of(c.b))
        return c;
    // Where both sides keep times finer than a second, the copy carries the source's time exactly, so only the
    // same time is the same file: a change of the same size within the second of the last copy must not be taken
    // for identical. A side that keeps whole seconds (a FAT volume keeps two) gets the second's leeway.
    if (has_fraction(c.a.ftLastWriteTime) && has_fraction(c.b.ftLastWriteTime)) {
        c.same = CompareFileTime(&c.a.ftLastWriteTime, &c.b.ftLastWriteTime) == 0;
        return c;
    }
    int64_t ta = local_seconds(c.a.ftLastWriteTime);
    int64_t tb = local_seconds(c.b.ftLastWriteTime);
    c.same = (ta > tb ? ta - tb : tb - ta) <= 1;
    return c;
}

LONGLONG source_size(LPCWSTR source) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    return GetFileAttributesExW(source, GetFileExInfoStandard, &data) ? size_of(data) : 0;
}

// The source's attributes: the walk's, when it has just read them, else looked up (0 when that fails).
DWORD source_attributes(LPCWSTR source, const FILE_HINT* hint) {
    if (hint && hint->pSource)
        return hint->pSource->dwFileAttributes;
    const DWORD attributes = GetFileAttributesW(source);
    return attributes == INVALID_FILE_ATTRIBUTES ? 0 : attributes;
}

// Whether flag 0x100 finds the destination taken by something that must not be overwritten.
bool destination_occupied(LPCWSTR destination) {
    DWORD attributes = GetFileAttributesW(destination);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD error = GetLastError();
        return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
    }
    return !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Whether a source is no longer there (as opposed to being there and unreadable).
bool source_is_gone(LPCWSTR source) {
    if (GetFileAttributesW(source) != INVALID_FILE_ATTRIBUTES)
        return false;
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

void trace_same(LPCWSTR source, LPCWSTR destination) {
    trace(TRACE_FILE, u"CALC: File contents for Source: %s and Dest: %s are the same.\n", source, destination);
}

} // namespace

BOOL set_file_attributes(LPCWSTR path, DWORD attributes) {
    return SetFileAttributesW(path, attributes ? attributes : FILE_ATTRIBUTE_NORMAL);
}

bool are_same_file(LPCWSTR a, LPCWSTR b, LONGLONG* size) {
    Comparison c = compare_files(a, b);
    if (size)
        *size = c.foundA ? size_of(c.a) : 0;
    return c.same;
}

bool drive_exists(LPCWSTR path) {
    if (!path)
        return false;
    const WCHAR* p = path;
    if (p[0] == u'\\' && p[1] == u'\\' && p[2] == u'?' && p[3] == u'\\')
        p += 4;
    if (p[0] == u'\\' && p[1] == u'\\')
        return true;
    if (!p[0])
        return false;
    const WCHAR root[4] = {p[0], u':', u'\\', 0};
    return GetDriveTypeW(root) != DRIVE_NO_ROOT_DIR;
}

bool skip_directory(DWORD flags, LPCWSTR directory, std::optional<WIN32_FILE_ATTRIBUTE_DATA>* seen) {
    // A volume root often carries the hidden bit but is never left out.
    if (GetVolumeInformationW(directory, nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0))
        return false;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(directory, GetFileExInfoStandard, &data)) {
        // Gone since its parent was listed: nothing to walk. Any other failure is the listing's to report.
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    }
    if (seen)
        *seen = data;
    return (flags & KOVRA_JOB_SKIP_HIDDEN) && (data.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN);
}

namespace {

// One directory, after the template when there is one that can be read. Without a template nothing tells who else
// may see into the directory (it is a level above a copied file, whose own folder's modes are not known there): it
// is its maker's alone, so that a file that only its folder kept private is not laid open in the copy.
BOOL make_one_directory(LPCWSTR directory, LPCWSTR templateDirectory) {
    if (!templateDirectory)
        return platform::fs::CreatePrivateDirectory(directory);
    if (CreateDirectoryExW(templateDirectory, directory, nullptr))
        return TRUE;
    const DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS || GetFileAttributesW(templateDirectory) != INVALID_FILE_ATTRIBUTES) {
        SetLastError(error);
        return FALSE;
    }
    // The failure was the template's: the directory is still made, as any other.
    return platform::fs::CreatePrivateDirectory(directory);
}

// A link where a folder belongs would take everything copied into the folder to wherever it leads. The link goes
// (what it leads to is left alone) and a real folder takes its place. 0 when the folder was made.
DWORD replace_link_by_directory(LPCWSTR directory, LPCWSTR templateDirectory) {
    trace(TRACE_WARNING, u"build_directory: (%s) is a link, replaced by a folder.\n", directory);
    if (!remove_link(directory))
        return GetLastError();
    return make_one_directory(directory, templateDirectory) ? 0 : GetLastError();
}

// The names of a full path, from its drive ("T:\a\b": "T:", "a", "b"; a share's path starts with two empty names).
std::vector<std::u16string_view> names_of(std::u16string_view full) {
    std::vector<std::u16string_view> names;
    for (size_t start = 0;;) {
        const size_t slash = full.find(u'\\', start);
        names.push_back(full.substr(start, slash == std::u16string_view::npos ? slash : slash - start));
        if (slash == std::u16string_view::npos)
            break;
        start = slash + 1;
    }
    while (names.size() > 1 && names.back().empty())
        names.pop_back();
    return names;
}

// Where a directory stands to the destination root of its copy.
enum class RootPlace { Unrelated, AtOrAbove, Below };

// The place of `directory` (no trailing backslash); for one below the root, `between` gets the full paths of the
// levels under the root that lie above the directory, from the root down.
RootPlace place_of(const std::u16string& directory, LPCWSTR destinationRoot, std::vector<std::u16string>& between) {
    if (!destinationRoot || !destinationRoot[0])
        return RootPlace::Unrelated;
    // Both are compared in their full form, as the file layer reads them, whatever case, "\\?\" prefix or trailing
    // backslash either is written with; a root "X:" is that drive's root.
    std::u16string root = platform::fs::NormalizeWindowsPath(std::u16string(destinationRoot) + u'\\');
    const std::u16string full = platform::fs::NormalizeWindowsPath(directory);
    const std::vector<std::u16string_view> rootNames = names_of(root);
    const std::vector<std::u16string_view> names = names_of(full);
    for (size_t i = 0; i < std::min(rootNames.size(), names.size()); ++i)
        if (!platform::EqualsNoCase(rootNames[i], names[i]))
            return RootPlace::Unrelated;
    if (names.size() <= rootNames.size())
        return RootPlace::AtOrAbove;
    if (root.back() == u'\\')
        root.pop_back();
    for (size_t i = rootNames.size(); i + 1 < names.size(); ++i) {
        root += u'\\';
        root += names[i];
        between.push_back(root);
    }
    return RootPlace::Below;
}

} // namespace

DWORD build_directory(LPCWSTR path, LPCWSTR templateDirectory, LPCWSTR destinationRoot) {
    if (!path || !wcschr(path, u'\\')) {
        trace(TRACE_JOB, u"build_directory: (%s) is root directory.\n", path);
        return 0;
    }
    std::u16string directory(path);
    if (directory.back() == u'\\')
        directory.pop_back();
    std::vector<std::u16string> between;
    const RootPlace place = place_of(directory, destinationRoot, between);
    // Below the root, the levels that are there already are looked at before anything is made, so that nothing is
    // made through a link further up. Below a level that is missing (or a file) there is nothing more to look at:
    // making the directory says what stands in its way.
    for (const std::u16string& level : between) {
        const DWORD attributes = GetFileAttributesW(level.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES)
            break;
        if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            if (const DWORD error = replace_link_by_directory(level.c_str(), nullptr))
                return error;
        } else if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            break;
        }
    }
    if (make_one_directory(directory.c_str(), templateDirectory))
        return 0;
    DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS && place != RootPlace::AtOrAbove && is_link(directory.c_str()))
        return replace_link_by_directory(directory.c_str(), templateDirectory);
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_ACCESS_DENIED)
        return error;
    size_t slash = directory.rfind(u'\\');
    if (slash == std::u16string::npos)
        return error;
    std::u16string parent = directory.substr(0, slash);
    build_directory(parent.c_str(), nullptr, destinationRoot);
    if (make_one_directory(directory.c_str(), templateDirectory))
        return 0;
    return GetLastError();
}

bool sync_file_time(LPCWSTR source, LPCWSTR destination) {
    // One lookup gives the source's attributes and all three times, so the source is not opened.
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(source, GetFileExInfoStandard, &data)) {
        trace(TRACE_ERROR, u"sync_file_time: open source file %s error with code %d!\n", source, GetLastError());
        return false;
    }
    return sync_file_time(source, destination, data);
}

bool sync_file_time(LPCWSTR source, LPCWSTR destination, const WIN32_FILE_ATTRIBUTE_DATA& data) {
    return sync_file_time(source, destination, data, GetFileAttributesW(destination));
}

bool sync_file_time(LPCWSTR source, LPCWSTR destination, const WIN32_FILE_ATTRIBUTE_DATA& data,
                    DWORD destinationAttributes) {
    // The source is marked as backed up.
    if (data.dwFileAttributes & FILE_ATTRIBUTE_ARCHIVE)
        set_file_attributes(source, data.dwFileAttributes & ~FILE_ATTRIBUTE_ARCHIVE);

    bool readOnlyCleared = false;
    if (destinationAttributes != INVALID_FILE_ATTRIBUTES && (destinationAttributes & FILE_ATTRIBUTE_READONLY)) {
        trace(TRACE_WARNING, u"sync_file_time: file %s is read only, take it carefully.\n", destination);
        readOnlyCleared = set_file_attributes(destination, destinationAttributes & ~FILE_ATTRIBUTE_READONLY) != FALSE;
    }
    bool copied = false;
    {
        // Times need no access to the data: such an open takes no part in share modes, and a folder opens at once.
        platform::OwnedHandle file(CreateFileW(destination, FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (!file.valid()) {
            trace(TRACE_ERROR, u"sync_file_time: open destination file %s error with code %d!\n", destination,
                  GetLastError());
        } else if (!SetFileTime(file.get(), &data.ftCreationTime, &data.ftLastAccessTime, &data.ftLastWriteTime)) {
            trace(TRACE_ERROR, u"sync_file_time: SetFileTime (%s) error with code %d!\n", destination, GetLastError());
        } else {
            copied = true;
        }
    }
    if (readOnlyCleared)
        set_file_attributes(destination, destinationAttributes);
    return copied;
}

void copy_dir_times(LPCWSTR sourceDirectory, LPCWSTR destinationDirectory, bool madeAfterSource,
                    const WIN32_FILE_ATTRIBUTE_DATA* sourceData) {
    if (madeAfterSource) {
        // The folder took its source's attributes when it was made: they need not be looked up, nor cleared and
        // put back around the times (a read-only bit is, by sync_file_time).
        WIN32_FILE_ATTRIBUTE_DATA data;
        if (!sourceData) {
            if (!GetFileAttributesExW(sourceDirectory, GetFileExInfoStandard, &data)) {
                trace(TRACE_ERROR, u"copy_dir_times: source folder %s error with code %d!\n", sourceDirectory,
                      GetLastError());
                return;
            }
            sourceData = &data;
        }
        sync_file_time(sourceDirectory, destinationDirectory, *sourceData, sourceData->dwFileAttributes);
        return;
    }
    DWORD attributes = GetFileAttributesW(destinationDirectory);
    SetFileAttributesW(destinationDirectory, FILE_ATTRIBUTE_NORMAL);
    sync_file_time(sourceDirectory, destinationDirectory);
    if (attributes != INVALID_FILE_ATTRIBUTES)
        SetFileAttributesW(destinationDirectory, attributes);
}

BOOL remove_link(LPCWSTR path) {
    return DeleteFileW(path) || RemoveDirectoryW(path);
}

bool is_link(LPCWSTR path) {
    // A symbolic link reads as a reparse point; the question leaves the caller's last error as it was.
    const DWORD error = GetLastError();
    const DWORD attributes = GetFileAttributesW(path);
    SetLastError(error);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

namespace {

SourceKind kind_of_tag(DWORD attributes, DWORD tag) {
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return SourceKind::File;
    // A symbolic link, or a reparse point of another kind: either way not followed.
    return IsSpecialFileEntry(attributes, tag) ? SourceKind::Special : SourceKind::Link;
}

} // namespace

SourceKind source_kind(LPCWSTR source, const FILE_HINT* hint) {
    if (hint && hint->pSource)
        return kind_of_tag(hint->pSource->dwFileAttributes, hint->pSource->dwReserved0);
    const DWORD error = GetLastError();
    const DWORD attributes = GetFileAttributesW(source);
    SourceKind kind = SourceKind::File;
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        // The entry itself (a search for one name describes it, not what a link leads to) says which kind.
        WIN32_FIND_DATAW entry;
        platform::UniqueHandle<HANDLE, &FindClose> find(FindFirstFileW(source, &entry));
        kind = find.valid() ? kind_of_tag(entry.dwFileAttributes, entry.dwReserved0) : SourceKind::Link;
    }
    SetLastError(error);
    return kind;
}

DWORD calc_precheck(DWORD flags, LPCWSTR source, LPCWSTR destination, LONGLONG* size, const FILE_HINT* hint) {
    *size = -1;
    if ((flags & KOVRA_JOB_SKIP_HIDDEN) && (source_attributes(source, hint) & FILE_ATTRIBUTE_HIDDEN))
        return KOVRA_ERROR_SKIPPED;
    if ((flags & KOVRA_JOB_NO_OVERWRITE) && destination_occupied(destination))
        return KOVRA_ERROR_SKIPPED;
    Comparison c = compare_files(source, destination, hint);
    if (c.foundA)
        *size = size_of(c.a);
    if (c.same) {
        trace_same(source, destination);
        return KOVRA_ERROR_SKIPPED;
    }
    // Both found (and different): nothing stands in the way.
    if (c.error == 0 || c.error == ERROR_NO_MORE_FILES)
        return 0;
    // A missing file is no error as long as the drives are there: the destination is simply not made yet, and a
    // missing source is reported by the measurement.
    if (c.error == ERROR_FILE_NOT_FOUND || c.error == ERROR_PATH_NOT_FOUND) {
        if (hint && hint->bDestinationAbsent)
            return 0;
        return (drive_exists(destination) && drive_exists(source)) ? 0 : c.error;
    }
    return c.error;
}

DWORD copy_precheck(DWORD flags, LPCWSTR source, LPCWSTR destination, LONGLONG* size, const FILE_HINT* hint,
                    LPCWSTR destinationRoot) {
    *size = -1;
    if ((flags & KOVRA_JOB_SKIP_HIDDEN) && (source_attributes(source, hint) & FILE_ATTRIBUTE_HIDDEN)) {
        *size = source_size(source);
        return KOVRA_ERROR_SKIPPED;
    }
    if ((flags & KOVRA_JOB_NO_OVERWRITE) && destination_occupied(destination)) {
        *size = source_size(source);
        return KOVRA_ERROR_SKIPPED;
    }
    DWORD destinationAttributes = INVALID_FILE_ATTRIBUTES;
    if (!(flags & KOVRA_JOB_ALWAYS_COPY)) {
        Comparison c = compare_files(source, destination, hint);
        if (c.same) {
            *size = size_of(c.a);
            trace_same(source, destination);
            return KOVRA_ERROR_SKIPPED;
        }
        if (c.foundB)
            destinationAttributes = c.b.dwFileAttributes;
    } else {
        destinationAttributes = GetFileAttributesW(destination);
    }
    // A read-only destination would refuse the copy; it is going to be replaced, so its read-only bit goes.
    if (destinationAttributes != INVALID_FILE_ATTRIBUTES && (destinationAttributes & FILE_ATTRIBUTE_READONLY))
        set_file_attributes(destination, destinationAttributes & ~FILE_ATTRIBUTE_READONLY);

    // The walk has made (or found) the folder of a file it hands over; others get theirs made here.
    const WCHAR* slash = wcsrchr(destination, u'\\');
    if (slash && !(hint && hint->bDestinationFolderReady)) {
        std::u16string parent(destination, static_cast<size_t>(slash - destination));
        build_directory(parent.c_str(), nullptr, destinationRoot);
    }
    return 0;
}

int calc_file(KOVRA_JOB* job) {
    return calc_file(job, nullptr);
}

int calc_file(KOVRA_JOB* job, const FILE_HINT* hint) {
    int answer = notify(job, KOVRA_CALC_FILE_BEGIN, 0, job->szFileSource, job->szFileDest);
    if (answer == KOVRA_PROGRESS_SKIP || answer == KOVRA_PROGRESS_ABORT)
        return answer;
    switch (source_kind(job->szFileSource, hint)) {
    case SourceKind::Special:
        // Never opened, never counted: the copy pass names it as left out.
        return notify(job, KOVRA_CALC_FILE_END, KOVRA_ERROR_SPECIAL_FILE, job->szFileSource, nullptr);
    case SourceKind::Link:
        // Copied as the link it is: its own size is nothing beside a file's, whatever it leads to.
        ++job->Progress.dwTotalFiles;
        ++job->Progress.dwEstimatedFiles;
        return notify(job, KOVRA_CALC_FILE_END, 0, job->szFileSource, nullptr);
    case SourceKind::File:
        break;
    }
    LONGLONG size = -1;
    DWORD code = calc_precheck(job->dwFlags, job->szFileSource, job->szFileDest, &size, hint);
    if (code != 0 && code != KOVRA_ERROR_SKIPPED)
        return notify(job, KOVRA_CALC_FILE_END, code, job->szFileSource, nullptr);
    if (size < 0) {
        WIN32_FILE_ATTRIBUTE_DATA data;
        if (!GetFileAttributesExW(job->szFileSource, GetFileExInfoStandard, &data))
            return notify(job, KOVRA_CALC_FILE_END, GetLastError(), job->szFileSource, nullptr);
        size = size_of(data);
    }
    ++job->Progress.dwTotalFiles;
    job->Progress.llTotalFileSize += size;
    if (code != KOVRA_ERROR_SKIPPED) {
        ++job->Progress.dwEstimatedFiles;
        job->Progress.llEstimatedSize += size;
    }
    return notify(job, KOVRA_CALC_FILE_END, 0, job->szFileSource, nullptr);
}

int copy_file(KOVRA_JOB* job) {
    return copy_file(job, nullptr);
}

namespace {

// A symbolic link is copied as the link it is, with the same target text, never followed: nothing of what it leads
// to is read, touched or compared. A destination that cannot hold a link leaves it out (5005).
int copy_link(KOVRA_JOB* job, const FILE_HINT* hint, int first) {
    if ((job->dwFlags & KOVRA_JOB_NO_OVERWRITE) && GetFileAttributesW(job->szFileDest) != INVALID_FILE_ATTRIBUTES) {
        ++job->Progress.dwSkippedFiles;
        return notify(job, KOVRA_FILE_COPY_COMPLETE, KOVRA_ERROR_SKIPPED, job->szFileSource, job->szFileDest);
    }
    if (first != KOVRA_PROGRESS_CONTINUE)
        return first;
    const WCHAR* slash = wcsrchr(job->szFileDest, u'\\');
    if (slash && !(hint && hint->bDestinationFolderReady)) {
        std::u16string parent(job->szFileDest, static_cast<size_t>(slash - job->szFileDest));
        build_directory(parent.c_str(), nullptr, job_destination_root(job));
    }
    bool failIfExists = (job->dwFlags & KOVRA_JOB_FAIL_IF_EXISTS) != 0;
    for (;;) {
        job->Progress.llSingleFileSize = 0;
        const DWORD flags = COPY_FILE_COPY_SYMLINK | (failIfExists ? COPY_FILE_FAIL_IF_EXISTS : 0);
        const BOOL copied =
            CopyFileExW(job->szFileSource, job->szFileDest, copy_progress_routine, job, &job->bCancel, flags);
        DWORD code = 0;
        if (copied) {
            ++job->Progress.dwTotalFilesCopied;
        } else {
            code = GetLastError();
            trace(TRACE_FILE, u"copy_link: copy %s error with code %d!\n", job->szFileSource, code);
            if (code == ERROR_NOT_SUPPORTED || code == ERROR_INVALID_FUNCTION) {
                ++job->Progress.dwSkippedFiles;
                const int answer = notify(job, KOVRA_FILE_COPY_COMPLETE, KOVRA_ERROR_LINK_NOT_HELD, job->szFileSource,
                                          job->szFileDest);
                return answer == KOVRA_PROGRESS_ABORT ? answer : KOVRA_PROGRESS_CONTINUE;
            }
            if ((code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) && source_is_gone(job->szFileSource)) {
                ++job->Progress.dwSkippedFiles;
                const int answer =
                    notify(job, KOVRA_FILE_COPY_COMPLETE, KOVRA_ERROR_VANISHED, job->szFileSource, job->szFileDest);
                return answer == KOVRA_PROGRESS_ABORT ? answer : KOVRA_PROGRESS_CONTINUE;
            }
            ++job->Progress.dwFailedFiles;
        }
        const int answer = notify(job, KOVRA_FILE_COPY_COMPLETE, code, job->szFileSource, job->szFileDest);
        if (copied)
            return answer;
        if (answer == KOVRA_PROGRESS_RETRY) {
            failIfExists = false;
            continue;
        }
        ++job->Progress.dwSkippedFiles;
        return answer;
    }
}

// A special file is never opened: left out, and named so.
int leave_out_special(KOVRA_JOB* job) {
    ++job->Progress.dwSkippedFiles;
    const int answer =
        notify(job, KOVRA_FILE_COPY_COMPLETE, KOVRA_ERROR_SPECIAL_FILE, job->szFileSource, job->szFileDest);
    return answer == KOVRA_PROGRESS_ABORT ? answer : KOVRA_PROGRESS_CONTINUE;
}

// The copy of a file once event 36 was answered `first` (0, or a value that runs the pre-check only).
int copy_file_tried(KOVRA_JOB* job, const FILE_HINT* hint, int first) {
    switch (source_kind(job->szFileSource, hint)) {
    case SourceKind::Special:
        return leave_out_special(job);
    case SourceKind::Link:
        return copy_link(job, hint, first);
    case SourceKind::File:
        break;
    }
    LONGLONG size = -1;
    if (copy_precheck(job->dwFlags, job->szFileSource, job->szFileDest, &size, hint, job_destination_root(job)) ==
        KOVRA_ERROR_SKIPPED) {
        ++job->Progress.dwSkippedFiles;
        job->Progress.llTotalBytesTransferred += size > 0 ? size : 0;
        return notify(job, KOVRA_FILE_COPY_COMPLETE, KOVRA_ERROR_SKIPPED, job->szFileSource, job->szFileDest);
    }
    if (first != KOVRA_PROGRESS_CONTINUE)
        return first;
    bool failIfExists = (job->dwFlags & KOVRA_JOB_FAIL_IF_EXISTS) != 0;
    // For a file a walk met, the copy itself takes the source's times and marks the source as backed up, which
    // saves opening both files again afterwards.
    platform::fs::CopyExtras extras;
    if (hint && hint->pSource) {
        extras.sourceTimes = true;
        extras.clearSourceArchive = true;
        extras.sourceListedAsFile = true;
        // A folder this walk has just made holds no file of this name.
        extras.destinationMissing = hint->bDestinationAbsent && hint->bDestinationFolderReady;
        if (extras.destinationMissing)
            extras.unnamedFiles = job->pUnnamedFiles;
    }
    for (;;) {
        BOOL copied =
            platform::fs::CopyFileWithExtras(job->szFileSource, job->szFileDest, copy_progress_routine, job,
                                             &job->bCancel, failIfExists ? COPY_FILE_FAIL_IF_EXISTS : 0, extras);
        DWORD code = 0;
        if (copied) {
            if (!extras.clearSourceArchive)
                sync_file_time(job->szFileSource, job->szFileDest);
            job->Progress.llTotalBytesTransferred += job->Progress.llSingleFileSize;
            ++job->Progress.dwTotalFilesCopied;
        } else {
            code = GetLastError();
            trace(TRACE_FILE, u"copy_file: copy %s error with code %d!\n", job->szFileSource, code);
            if (extras.sourceListedAsFile && (code == ERROR_CANT_RESOLVE_FILENAME || code == ERROR_CANT_ACCESS_FILE))
                if (const SourceKind now = source_kind(job->szFileSource, nullptr); now != SourceKind::File) {
                    // A link or a special file has taken the place of the file the walk listed: it is handled as
                    // what it now is, as the walk would have had it listed it so, and never followed or opened.
                    FILE_HINT found;
                    found.bDestinationFolderReady = hint->bDestinationFolderReady;
                    return now == SourceKind::Link ? copy_link(job, &found, first) : leave_out_special(job);
                }
            if ((code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) && source_is_gone(job->szFileSource)) {
                // Deleted or renamed since it was listed: nothing of it is left to copy.
                ++job->Progress.dwSkippedFiles;
                const int answer =
                    notify(job, KOVRA_FILE_COPY_COMPLETE, KOVRA_ERROR_VANISHED, job->szFileSource, job->szFileDest);
                return answer == KOVRA_PROGRESS_ABORT ? answer : KOVRA_PROGRESS_CONTINUE;
            }
            ++job->Progress.dwFailedFiles;
        }
        int answer = notify(job, KOVRA_FILE_COPY_COMPLETE, code, job->szFileSource, job->szFileDest);
        if (copied)
            return answer;
        if (answer == KOVRA_PROGRESS_RETRY) {
            failIfExists = false;
            extras.destinationMissing = false;
            continue;
        }
        ++job->Progress.dwSkippedFiles;
        return answer;
    }
}

// A copy pass that ended early names a file it did not reach: event 36 (answered 1, the file is not the job's:
// the calculation pass did not count it either), then event 38 with ERROR_REQUEST_ABORTED. Nothing is copied and
// the answers end nothing.
int name_unreached(KOVRA_JOB* job) {
    if (notify(job, KOVRA_FILE_COPY_BEGIN, 0, job->szFileSource, job->szFileDest) == KOVRA_PROGRESS_SKIP)
        return KOVRA_PROGRESS_CONTINUE;
    --job->nUnreachedToName;
    // The job's result still tells what ended it, not that a file was not reached.
    const DWORD result = job->dwResult;
    notify(job, KOVRA_FILE_COPY_COMPLETE, ERROR_REQUEST_ABORTED, job->szFileSource, job->szFileDest);
    std::atomic_ref<DWORD>(job->dwResult).store(result, std::memory_order_relaxed);
    return KOVRA_PROGRESS_CONTINUE;
}

} // namespace

int copy_file(KOVRA_JOB* job, const FILE_HINT* hint) {
    if (job_is_naming_unreached(job)) {
        // A special file was never counted, so it is no file the job did not reach.
        if (source_kind(job->szFileSource, hint) == SourceKind::Special)
            return KOVRA_PROGRESS_CONTINUE;
        return name_unreached(job);
    }
    int first = notify(job, KOVRA_FILE_COPY_BEGIN, 0, job->szFileSource, job->szFileDest);
    if (first == KOVRA_PROGRESS_SKIP || first == KOVRA_PROGRESS_ABORT)
        return first;
    if (hint && hint->dwDestinationFolderError != 0 && first == KOVRA_PROGRESS_CONTINUE) {
        // Its folder could not be made: the file fails with that folder's error, untried. Answer 3 tries again,
        // making the folder first.
        ++job->Progress.dwFailedFiles;
        const int answer =
            notify(job, KOVRA_FILE_COPY_COMPLETE, hint->dwDestinationFolderError, job->szFileSource, job->szFileDest);
        if (answer != KOVRA_PROGRESS_RETRY) {
            ++job->Progress.dwSkippedFiles;
            return answer;
        }
        FILE_HINT again = *hint;
        again.dwDestinationFolderError = 0;
        again.bDestinationFolderReady = false;
        again.bDestinationAbsent = false;
        return copy_file_tried(job, &again, first);
    }
    return copy_file_tried(job, hint, first);
}

DWORD copy_progress_routine(LARGE_INTEGER totalFileSize, LARGE_INTEGER totalBytesTransferred, LARGE_INTEGER,
                            LARGE_INTEGER, DWORD, DWORD callbackReason, HANDLE sourceFile, HANDLE destinationFile,
                            LPVOID data) {
    if (callbackReason != CALLBACK_CHUNK_FINISHED && callbackReason != CALLBACK_STREAM_SWITCH)
        return PROGRESS_CONTINUE;
    auto* job = static_cast<KOVRA_JOB*>(data);
    job->hCopySource = sourceFile;
    job->hCopyDest = destinationFile;
    job->Progress.llSingleBytesTransferred = totalBytesTransferred.QuadPart;
    if (callbackReason == CALLBACK_STREAM_SWITCH)
        job->Progress.llSingleFileSize = totalFileSize.QuadPart;
    // While event 37 is answered the running total includes the bytes of this file copied so far.
    job->Progress.llTotalBytesTransferred += totalBytesTransferred.QuadPart;
    int answer = notify(job, KOVRA_FILE_COPY_PROGRESS, 0, job->szFileSource, job->szFileDest);
    if (answer == KOVRA_PROGRESS_ABORT) {
        std::atomic_ref<BOOL>(job->bCancel).store(TRUE, std::memory_order_release);
        return PROGRESS_CANCEL;
    }
    job->Progress.llTotalBytesTransferred -= totalBytesTransferred.QuadPart;
    return PROGRESS_CONTINUE;
}
