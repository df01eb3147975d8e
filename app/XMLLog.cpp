#include "app/XMLLog.h"

#include "app/UnicodeTextFile.h"

#include "resources/KovraIds.h"

#include "platform/afx/ListCtrl.h"
#include "platform/afx/ModuleState.h"

#include "platform/base/clock.h"
#include "platform/base/errors.h"
#include "platform/base/module.h"
#include "platform/base/strings.h"
#include "platform/base/unique_handle.h"
#include "platform/fs/copy.h"
#include "platform/fs/files.h"
#include "platform/fs/wholefile.h"
#include "platform/gdi/wingdi.h"
#include "platform/res/resources.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

// A save writes its text in pieces of this many characters.
constexpr size_t kWriteChunk = 32 * 1024;
// The file of a log whose maximum is at least this many entries may hold an eighth more before it is written anew.
constexpr long long kSlackFrom = 1024;
// The most rows a list view shows, however many entries the log keeps.
constexpr DWORD kListRows = 4096;

constexpr WCHAR kLogItem[] = u"<LogItem>";
constexpr WCHAR kLogItemEnd[] = u"</LogItem>";
constexpr WCHAR kNumber[] = u"<Number>";
constexpr WCHAR kNumberEnd[] = u"</Number>";
constexpr WCHAR kLogCount[] = u"<LogCount>";
constexpr WCHAR kLogCountEnd[] = u"</LogCount>";

// The list view's look: grid lines and full-row select, and the widths of the type, date and text columns.
constexpr DWORD kListExtendedStyle = LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT;
constexpr int kColumnWidths[3] = {40, 120, 200};
constexpr int kIconSize = 16;

struct IconDeleter {
    void operator()(HICON icon) const { DestroyIcon(icon); }
};
using IconHolder = std::unique_ptr<std::remove_pointer_t<HICON>, IconDeleter>;

// The text after the last path separator; the whole text when there is none.
CString LastComponent(LPCTSTR lpszPath) {
    if (!lpszPath)
        return CString();
    LPCTSTR name = lpszPath;
    for (LPCTSTR p = lpszPath; *p; ++p) {
        if (*p == u'\\' || *p == u'/')
            name = p + 1;
    }
    return CString(name);
}

// One element of the file: start tag, escaped text, end tag.
CString Element(LPCTSTR lpszName, LPCTSTR lpszText) {
    CString element;
    element.Format(u"<%s>%s</%s>", lpszName, static_cast<LPCTSTR>(CXMLLog::EscapeText(lpszText)), lpszName);
    return element;
}

// The text of an element of an item: between the first start tag and the first end tag after it; empty when either
// is missing.
CString ElementText(const CString& strItem, LPCTSTR lpszName) {
    CString start;
    start.Format(u"<%s>", lpszName);
    CString end;
    end.Format(u"</%s>", lpszName);
    const int first = strItem.Find(start);
    if (first < 0)
        return CString();
    const int from = first + start.GetLength();
    const int last = strItem.Find(end, from);
    if (last < 0)
        return CString();
    return CXMLLog::UnescapeText(strItem.Mid(from, last - from));
}

} // namespace

CXMLLog::CXMLLog() = default;

CXMLLog::~CXMLLog() {
    StopWriter();
    Save(FALSE);
    FreeAll();
    DetachListCtrl();
}

void CXMLLog::FreeAll() {
    m_items.clear();
}

WCHAR CXMLLog::TypeToLetter(int nType) {
    switch (nType) {
    case typeInformation:
        return u'I';
    case typeWarning:
        return u'W';
    case typeError:
        return u'E';
    case typeDebug:
        return u'D';
    default:
        return u'U';
    }
}

int CXMLLog::LetterToType(WCHAR chType) {
    switch (chType) {
    case u'I':
        return typeInformation;
    case u'W':
        return typeWarning;
    case u'E':
        return typeError;
    case u'D':
        return typeDebug;
    default:
        return 0x16;
    }
}

CString CXMLLog::EscapeText(LPCTSTR lpszText) {
    CString text;
    if (!lpszText)
        return text;
    for (LPCTSTR p = lpszText; *p; ++p) {
        switch (*p) {
        case u'&':
            text += u"&amp;";
            break;
        case u'<':
            text += u"&lt;";
            break;
        case u'>':
            text += u"&gt;";
            break;
        case u'\n':
            text += u"&#10;";
            break;
        case u'\r':
            text += u"&#13;";
            break;
        default:
            text += *p;
            break;
        }
    }
    return text;
}

CString CXMLLog::UnescapeText(const CString& strText) {
    struct Escape {
        const char16_t* sequence;
        int length;
        WCHAR ch;
    };
    static const Escape kEscapes[] = {
        {u"&amp;", 5, u'&'}, {u"&lt;", 4, u'<'}, {u"&gt;", 4, u'>'}, {u"&#10;", 5, u'\n'}, {u"&#13;", 5, u'\r'},
    };
    if (strText.Find(u'&') < 0)
        return strText;
    const std::u16string& source = strText.Str();
    std::u16string text;
    text.reserve(source.size());
    for (size_t i = 0; i < source.size();) {
        bool replaced = false;
        if (source[i] == u'&') {
            for (const Escape& escape : kEscapes) {
                if (source.compare(i, static_cast<size_t>(escape.length), escape.sequence) == 0) {
                    text += escape.ch;
                    i += static_cast<size_t>(escape.length);
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced)
            text += source[i++];
    }
    return CString(std::u16string_view(text));
}

BOOL CXMLLog::FileExists(LPCTSTR lpszPath) {
    if (GetFileAttributesW(lpszPath) != INVALID_FILE_ATTRIBUTES)
        return TRUE;
    const DWORD error = GetLastError();
    return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
}

void CXMLLog::GetApVersion(LPCTSTR lpszFilePath, CString& strVersion) {
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(lpszFilePath, &handle);
    if (size == 0)
        return;
    std::vector<BYTE> block(static_cast<size_t>(size) * 2);
    if (!GetFileVersionInfoW(lpszFilePath, handle, size, block.data()))
        return;
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), u"\\", reinterpret_cast<LPVOID*>(&fixed), &length) || !fixed ||
        length < sizeof(VS_FIXEDFILEINFO))
        return;
    WORD* translation = nullptr;
    if (!VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation", reinterpret_cast<LPVOID*>(&translation),
                        &length) ||
        !translation || length < 2 * sizeof(WORD))
        return;
    CString subBlock;
    subBlock.Format(u"\\StringFileInfo\\%04x%04x\\%s", translation[0], translation[1], u"SpecialBuild");
    LPWSTR special = nullptr;
    if (!VerQueryValueW(block.data(), subBlock, reinterpret_cast<LPVOID*>(&special), &length) || !special)
        return;
    const CString build(special, static_cast<int>(length > 0 ? lstrlenW(special) : 0));
    if (build.IsEmpty()) {
        strVersion.Format(u"%d.%d.%d.%d", HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
                          HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS));
        return;
    }
    strVersion.Format(u"%d.%d.%d.%d Build %s", HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
                      HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS), static_cast<LPCTSTR>(build));
}

void CXMLLog::Init(LPCTSTR lpszLogPath, LPCTSTR lpszTempPath, DWORD dwMaxItems, BOOL bKeep) {
    std::lock_guard fileLock(m_fileLock);
    m_strLogPath = lpszLogPath;
    m_strTempPath = lpszTempPath;
    m_dwMaxItems = dwMaxItems;
    if (m_strAppName.IsEmpty()) {
        // The program's name and version are read from its file once: every log of the process writes the same.
        static const std::pair<CString, CString> program = [] {
            std::pair<CString, CString> found;
            WCHAR path[MAX_PATH + 1] = {};
            const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
            if (length > 0 && length < MAX_PATH) {
                found.first = LastComponent(path);
                GetApVersion(path, found.second);
            }
            if (found.second.IsEmpty())
                found.second = u"Debug Version";
            return found;
        }();
        m_strAppName = program.first;
        m_strAppVersion = program.second;
    }
    m_nStoredCount = 0;
    m_nEarlierItems = 0;
    m_nCopyLimit = -1;
    m_tail = Tail();
    if (!bKeep) {
        // A fresh log replaces the old one in one step: there is a log file from the start, and whatever is logged
        // reaches it at the next save.
        std::list<CXMLLogItem> none;
        Rewrite(none, false);
        return;
    }
    CUnicodeTextFile file;
    if (!file.Open(m_strLogPath, CFile::modeRead | CFile::shareDenyWrite | CFile::typeText))
        return;
    try {
        CString line;
        while (file.ReadString(line)) {
            const int start = line.Find(kLogCount);
            if (start < 0)
                continue;
            const int from = start + lstrlenW(kLogCount);
            const int end = line.Find(kLogCountEnd, from);
            if (end >= 0)
                m_nStoredCount = _wtoi(line.Mid(from, end - from));
            break;
        }
    } catch (CFileException* e) {
        e->Delete();
    }
    file.Abort();
    // What the file holds was logged before this run.
    m_nEarlierItems = m_nStoredCount;
}

int CXMLLog::AddItem(LPCTSTR lpszText, LPCTSTR lpszSourcePath, int nLine, int nType) {
    try {
        CXMLLogItem item;
        item.m_strEntry = lpszText ? lpszText : u"";
        item.m_strFilename = LastComponent(lpszSourcePath);
        item.m_strLine.Format(u"%d", nLine);
        item.m_chType = TypeToLetter(nType);
        SYSTEMTIME now;
        GetLocalTime(&now);
        item.m_strDate.Format(u"%d-%d-%d", now.wYear, now.wMonth, now.wDay);
        item.m_strTime.Format(u"%02d:%02d:%02d", now.wHour, now.wMinute, now.wSecond);
        m_items.push_back(std::move(item));
    } catch (const std::bad_alloc&) {
        return 0;
    }
    if (m_pListCtrl && (nType & m_nViewMask) != 0) {
        InsertListItem(m_items.back());
        TrimList();
    }
    TrimToMaximum(m_items);
    return 1;
}

void CXMLLog::TrimToMaximum(std::list<CXMLLogItem>& items) const {
    // Over the maximum, the oldest entry that is neither an error nor a warning goes first; all of them are of this
    // run, and a failure must not make room for news of success.
    while (items.size() > m_dwMaxItems) {
        auto minor = std::find_if(items.begin(), items.end(),
                                  [](const CXMLLogItem& item) { return !IsMajorLetter(item.m_chType); });
        items.erase(minor != items.end() ? minor : items.begin());
    }
}

int CXMLLog::AddItemId(UINT nStringId, LPCTSTR lpszSourcePath, int nLine, int nType) {
    CString text;
    text.LoadString(nStringId);
    return AddItem(text, lpszSourcePath, nLine, nType);
}

int CXMLLog::Save(BOOL bForce) {
    std::lock_guard fileLock(m_fileLock);
    TakeBackHandoff();
    return SaveItems(m_items, bForce);
}

void CXMLLog::TakeBackHandoff() {
    std::lock_guard lock(m_handoffLock);
    if (m_handoff.empty())
        return;
    m_items.splice(m_items.begin(), m_handoff);
    TrimToMaximum(m_items);
}

int CXMLLog::SaveItems(std::list<CXMLLogItem>& items, BOOL bForce) {
    if (items.empty() && !bForce)
        return 1;
    if (m_strLogPath.IsEmpty() || m_strTempPath.IsEmpty())
        return 0;
    // While the file is as this log left it and the new entries fit into its slack, they go behind the entries in
    // it; otherwise (another writer's file, the slack used up, a failed append) the file is written anew.
    if (m_tail.known && static_cast<long long>(m_nStoredCount) + static_cast<long long>(items.size()) <=
                            static_cast<long long>(m_dwMaxItems) + Slack()) {
        const int appended = Append(items);
        if (appended >= 0)
            return appended;
    }
    return Rewrite(items, true);
}

long long CXMLLog::Slack() const {
    const long long limit = m_dwMaxItems;
    return limit >= kSlackFrom ? limit / 8 : 0;
}

int CXMLLog::SaveInBackground() {
    {
        std::lock_guard lock(m_handoffLock);
        if (m_items.empty() && m_handoff.empty())
            return 1;
        m_handoff.splice(m_handoff.end(), m_items);
        TrimToMaximum(m_handoff);
        m_bWork = true;
        if (m_writer.joinable()) {
            m_wake.notify_one();
            return 1;
        }
        m_bStopWriter = false;
    }
    try {
        m_writer = std::thread(&CXMLLog::WriterLoop, this);
        return 1;
    } catch (const std::system_error&) {
        // No thread to be had: the entries are saved here and now.
        return Save(FALSE);
    }
}

void CXMLLog::WriterLoop() {
    for (;;) {
        {
            std::unique_lock lock(m_handoffLock);
            m_wake.wait(lock, [this] { return m_bWork || m_bStopWriter; });
            if (!m_bWork)
                return;
            m_bWork = false;
        }
        // The file lock first, then the entries: a save of the owner's thread that came in between has taken them
        // along, in their order.
        std::lock_guard fileLock(m_fileLock);
        std::list<CXMLLogItem> items;
        {
            std::lock_guard lock(m_handoffLock);
            items.swap(m_handoff);
        }
        if (items.empty())
            continue;
        int saved = 0;
        try {
            saved = SaveItems(items, FALSE);
        } catch (...) {
            saved = 0;
        }
        if (!saved) {
            // Kept for the next save, in front of what came since.
            std::lock_guard lock(m_handoffLock);
            m_handoff.splice(m_handoff.begin(), items);
            TrimToMaximum(m_handoff);
        }
    }
}

void CXMLLog::StopWriter() {
    {
        std::lock_guard lock(m_handoffLock);
        m_bStopWriter = true;
    }
    m_wake.notify_one();
    if (m_writer.joinable())
        m_writer.join();
}

int CXMLLog::GetStoredCount() const {
    std::lock_guard fileLock(m_fileLock);
    return m_nStoredCount;
}

DWORD CXMLLog::GetNewCount() const {
    std::lock_guard lock(m_handoffLock);
    return static_cast<DWORD>(m_items.size() + m_handoff.size());
}

CString CXMLLog::FormatItemLine(const CXMLLogItem& item, int nNumber) {
    CString numberText;
    numberText.Format(u"%d", nNumber);
    const WCHAR type[2] = {item.m_chType, 0};
    CString line;
    line.Format(u"\t%s%s%s%s%s%s%s%s%s\n", kLogItem, static_cast<LPCTSTR>(Element(u"Number", numberText)),
                static_cast<LPCTSTR>(Element(u"Type", type)), static_cast<LPCTSTR>(Element(u"Date", item.m_strDate)),
                static_cast<LPCTSTR>(Element(u"Time", item.m_strTime)),
                static_cast<LPCTSTR>(Element(u"Filename", item.m_strFilename)),
                static_cast<LPCTSTR>(Element(u"Line", item.m_strLine)),
                static_cast<LPCTSTR>(Element(u"Entry", item.m_strEntry)), kLogItemEnd);
    return line;
}

CString CXMLLog::FormatTrailer(int nCount) const {
    SYSTEMTIME now;
    GetLocalTime(&now);
    CString trailer;
    trailer.Format(u"\t<LogCount>%d</LogCount>\n", nCount);
    trailer += u"\t" + Element(u"AppName", m_strAppName) + u"\n";
    trailer += u"\t" + Element(u"AppVersion", m_strAppVersion) + u"\n";
    CString stamp;
    stamp.Format(u"\t<Date>%d-%d-%d</Date>\n\t<Time>%d:%d:%d</Time>\n</LogFile>\n", now.wYear, now.wMonth, now.wDay,
                 now.wHour, now.wMinute, now.wSecond);
    return trailer + stamp;
}

DWORD CXMLLog::ListLimit() const {
    return std::min(m_dwMaxItems, kListRows);
}

bool CXMLLog::IsMajorLetter(WCHAR chType) {
    return chType == u'E' || chType == u'W';
}

int CXMLLog::Append(std::list<CXMLLogItem>& items) {
    platform::OwnedHandle file(CreateFileW(m_strLogPath, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                           FILE_ATTRIBUTE_NORMAL, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!file || !GetFileInformationByHandle(file.get(), &info) ||
        (static_cast<ULONGLONG>(info.nFileSizeHigh) << 32 | info.nFileSizeLow) != m_tail.size ||
        info.nFileIndexHigh != m_tail.indexHigh || info.nFileIndexLow != m_tail.indexLow) {
        // Not the file this log wrote last: it is read and written anew.
        m_tail.known = false;
        return -1;
    }
    std::u16string text;
    int number = m_nStoredCount;
    ULONGLONG newTrailer = m_tail.trailer;
    try {
        for (const CXMLLogItem& item : items)
            text += FormatItemLine(item, ++number).Str();
        newTrailer += text.size() * sizeof(char16_t);
        text += FormatTrailer(number).Str();
    } catch (const std::bad_alloc&) {
        return 0;
    }
    // The entries in the file are never touched: the new ones and a new trailer take the old trailer's place.
    auto writeAt = [&](ULONGLONG offset, const std::u16string& bytes) {
        LARGE_INTEGER at;
        at.QuadPart = static_cast<LONGLONG>(offset);
        DWORD written = 0;
        const DWORD size = static_cast<DWORD>(bytes.size() * sizeof(char16_t));
        return SetFilePointerEx(file.get(), at, nullptr, FILE_BEGIN) &&
               WriteFile(file.get(), bytes.data(), size, &written, nullptr) && written == size &&
               SetEndOfFile(file.get());
    };
    if (!writeAt(m_tail.trailer, text)) {
        // The old end is put back; when even that fails, the next save writes the file anew from the entries it
        // held before this one, so that none is written twice.
        const std::u16string oldTrailer = FormatTrailer(m_nStoredCount).Str();
        if (writeAt(m_tail.trailer, oldTrailer)) {
            m_tail.size = m_tail.trailer + oldTrailer.size() * sizeof(char16_t);
        } else {
            m_tail.known = false;
            m_nCopyLimit = m_nStoredCount;
        }
        return 0;
    }
    m_tail.size = m_tail.trailer + text.size() * sizeof(char16_t);
    m_tail.trailer = newTrailer;
    m_nStoredCount = number;
    items.clear();
    return 1;
}

namespace {

// Calls `each(text, singleLine, numbered)` with every complete item of a log file, in file order, as the text of its
// lines joined without their ends. An item begins on a line that contains "<LogItem>" and ends on the line that
// contains "</LogItem>"; an item that the end of the file cuts off, lines outside items and the old trailer count
// for nothing. Stops when `each` returns false. Throws the reader's CFileException*.
template <typename Each> void ForEachItem(CUnicodeTextFile& file, Each each) {
    CString line;
    while (file.ReadString(line)) {
        if (line.Find(kLogItem) < 0)
            continue;
        CString item = line;
        bool complete = line.Find(kLogItemEnd) >= 0;
        const bool singleLine = complete;
        while (!complete && file.ReadString(line)) {
            item += line;
            complete = line.Find(kLogItemEnd) >= 0;
        }
        if (!complete)
            return;
        if (!each(item, singleLine, item.Find(kNumber) >= 0 && item.Find(kNumberEnd) >= 0))
            return;
    }
}

// The same for the items a save keeps: those that carry their Number tags.
template <typename Each> void ForEachStoredItem(CUnicodeTextFile& file, Each each) {
    ForEachItem(file, [&](const CString& item, bool, bool numbered) { return numbered ? each(item) : true; });
}

// Which entries a log keeps of more than its maximum: entries of earlier runs go first, then this run's information
// (and debug) entries, then its warnings and errors, each oldest first. Asked about each entry in order.
class DropPlan {
public:
    DropPlan(long long total, long long limit, long long earlier, long long minorOfRun) {
        const long long drop = std::max(0LL, total - limit);
        m_earlier = std::min(drop, earlier);
        m_minor = std::min(drop - m_earlier, minorOfRun);
        m_major = drop - m_earlier - m_minor;
    }
    bool Keep(bool isEarlier, bool isMajor) {
        long long& left = isEarlier ? m_earlier : isMajor ? m_major : m_minor;
        if (left <= 0)
            return true;
        --left;
        return false;
    }

private:
    long long m_earlier = 0;
    long long m_minor = 0;
    long long m_major = 0;
};

// The type letter of a stored item; 0 when it has none.
WCHAR StoredType(const CString& item) {
    const int at = item.Find(u"<Type>");
    if (at < 0 || at + 7 > item.GetLength() || item.Find(u"</Type>", at + 6) != at + 7)
        return 0;
    return item[at + 6];
}

} // namespace

void CXMLLog::CountStored(CUnicodeTextFile& file, long long& stored, long long& earlier, long long& minorOfRun) const {
    stored = earlier = minorOfRun = 0;
    ForEachStoredItem(file, [&](const CString& item) {
        if (m_nCopyLimit >= 0 && stored >= m_nCopyLimit)
            return false;
        if (stored < m_nEarlierItems)
            ++earlier;
        else if (!IsMajorLetter(StoredType(item)))
            ++minorOfRun;
        ++stored;
        return true;
    });
}

int CXMLLog::Rewrite(std::list<CXMLLogItem>& items, bool bKeepStored) {
    // The new file is written whole under the temporary name and then takes the log's place. Whatever goes wrong
    // below, the log file stays as it was, no temporary file is left and the unsaved entries stay in memory.
    platform::fs::WholeFile temp;
    if (temp.Begin(m_strLogPath, m_strTempPath) != ERROR_SUCCESS)
        return 0;
    std::u16string text = u"\xFEFF";
    ULONGLONG written = 0;
    DWORD error = ERROR_SUCCESS;
    auto write = [&](const CString& piece) {
        text += piece.Str();
        if (text.size() >= kWriteChunk && error == ERROR_SUCCESS) {
            error = temp.Write(text.data(), text.size() * sizeof(char16_t));
            written += text.size() * sizeof(char16_t);
            text.clear();
        }
    };

    int number = 0;
    long long earlierLeft = 0;
    try {
        write(u"<LogFile>\n");

        // The file keeps what the log holds: at most the maximum, the entries that go chosen by the plan.
        long long stored = 0, earlier = 0, minorStored = 0;
        long long minorNew = 0;
        for (const CXMLLogItem& item : items)
            minorNew += IsMajorLetter(item.m_chType) ? 0 : 1;
        const bool haveFile = bKeepStored && FileExists(m_strLogPath);
        CUnicodeTextFile old;
        if (haveFile) {
            if (!old.Open(m_strLogPath, CFile::modeRead | CFile::shareDenyWrite | CFile::typeText))
                return 0;
            try {
                CountStored(old, stored, earlier, minorStored);
            } catch (CFileException* e) {
                e->Delete();
                old.Abort();
                return 0;
            }
        }
        DropPlan plan(stored + static_cast<long long>(items.size()), m_dwMaxItems, earlier, minorStored + minorNew);

        if (haveFile) {
            try {
                old.SeekToBegin();
                long long index = 0;
                ForEachStoredItem(old, [&](const CString& item) {
                    if (index >= stored)
                        return false;
                    const bool isEarlier = index++ < earlier;
                    if (!plan.Keep(isEarlier, IsMajorLetter(StoredType(item))))
                        return true;
                    earlierLeft += isEarlier ? 1 : 0;
                    const int numberStart = item.Find(kNumber);
                    const int numberEnd = item.Find(kNumberEnd);
                    CString copied;
                    copied.Format(u"%s%d%s\n", static_cast<LPCTSTR>(item.Left(numberStart + lstrlenW(kNumber))),
                                  ++number, static_cast<LPCTSTR>(item.Mid(numberEnd)));
                    write(copied);
                    return true;
                });
            } catch (CFileException* e) {
                e->Delete();
                old.Abort();
                return 0;
            }
            old.Abort();
        }

        for (const CXMLLogItem& item : items)
            if (plan.Keep(false, IsMajorLetter(item.m_chType)))
                write(FormatItemLine(item, ++number));
    } catch (CFileException* e) {
        e->Delete();
        return 0;
    }
    const ULONGLONG trailerAt = written + text.size() * sizeof(char16_t);
    write(FormatTrailer(number));
    if (error == ERROR_SUCCESS) {
        error = temp.Write(text.data(), text.size() * sizeof(char16_t));
        written += text.size() * sizeof(char16_t);
    }
    // One rename puts the new file in place of the old one; there is no moment without a log file.
    if (error != ERROR_SUCCESS || temp.Commit(platform::fs::WholeFile::kFlush) != ERROR_SUCCESS)
        return 0;
    m_nStoredCount = number;
    m_nEarlierItems = static_cast<int>(earlierLeft);
    m_nCopyLimit = -1;
    items.clear();
    // What the next save needs to append: where the trailer begins, and the file it belongs to.
    m_tail = Tail();
    platform::OwnedHandle file(
        CreateFileW(m_strLogPath, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (file && GetFileInformationByHandle(file.get(), &info) &&
        (static_cast<ULONGLONG>(info.nFileSizeHigh) << 32 | info.nFileSizeLow) == written) {
        m_tail.known = true;
        m_tail.trailer = trailerAt;
        m_tail.size = written;
        m_tail.indexHigh = info.nFileIndexHigh;
        m_tail.indexLow = info.nFileIndexLow;
    }
    return 1;
}

BOOL CXMLLog::Export(LPCTSTR lpszDestination) {
    std::lock_guard fileLock(m_fileLock);
    TakeBackHandoff();
    SaveItems(m_items, FALSE);
    return CopyFileW(m_strLogPath, lpszDestination, FALSE);
}

void CXMLLog::Clear() {
    std::lock_guard fileLock(m_fileLock);
    {
        std::lock_guard lock(m_handoffLock);
        m_handoff.clear();
    }
    FreeAll();
    // An empty log takes the old one's place in one step; when it cannot be written the old file stays whole.
    std::list<CXMLLogItem> none;
    Rewrite(none, false);
    if (m_pListCtrl)
        m_pListCtrl->DeleteAllItems();
}

void CXMLLog::SetTypeMask(int nMask, BOOL bReload) {
    m_nViewMask = nMask;
    if (bReload)
        ReloadList();
}

int CXMLLog::AddIcon(UINT nIconId) {
    IconHolder icon(reinterpret_cast<HICON>(
        LoadImageW(AfxGetResourceHandle(), MAKEINTRESOURCEW(nIconId), IMAGE_ICON, kIconSize, kIconSize, 0)));
    if (!icon)
        return -1;
    return m_imageList.Add(icon.get());
}

int CXMLLog::AttachStandardListCtrl(CListCtrl* pListCtrl) {
    return AttachListCtrl(pListCtrl, IDS_LOG_COLUMN_TYPE, IDS_LOG_COLUMN_DATE, IDS_LOG_COLUMN_LOG, IDI_LOG_ERROR,
                          IDI_LOG_WARNING, IDI_LOG_INFORMATION, IDI_LOG_DEBUG, IDS_LOG_TYPE_ERROR, IDS_LOG_TYPE_WARNING,
                          IDS_LOG_TYPE_INFORMATION, IDS_LOG_TYPE_DEBUG);
}

int CXMLLog::AttachListCtrl(CListCtrl* pListCtrl, UINT nTypeTitleId, UINT nDateTitleId, UINT nLogTitleId,
                            UINT nErrorIconId, UINT nWarningIconId, UINT nInfoIconId, UINT nDebugIconId,
                            UINT nErrorTextId, UINT nWarningTextId, UINT nInfoTextId, UINT nDebugTextId) {
    if (!pListCtrl)
        return 0;
    // One list at a time: a list attached before is let go first.
    DetachListCtrl();
    m_pListCtrl = pListCtrl;
    m_pListCtrl->SetExtendedStyle(kListExtendedStyle);

    m_nErrorIcon = m_nWarningIcon = m_nInfoIcon = m_nDebugIcon = -1;
    if (m_imageList.Create(kIconSize, kIconSize, ILC_COLOR16 | ILC_MASK, 4, 1)) {
        m_nErrorIcon = AddIcon(nErrorIconId);
        m_nWarningIcon = AddIcon(nWarningIconId);
        m_nInfoIcon = AddIcon(nInfoIconId);
        m_nDebugIcon = AddIcon(nDebugIconId);
        m_pListCtrl->SetImageList(&m_imageList, LVSIL_SMALL);
    }
    m_nErrorTextId = nErrorTextId;
    m_nWarningTextId = nWarningTextId;
    m_nInfoTextId = nInfoTextId;
    m_nDebugTextId = nDebugTextId;

    const UINT titles[3] = {nTypeTitleId, nDateTitleId, nLogTitleId};
    for (int column = 0; column < 3; ++column) {
        CString title;
        title.LoadString(titles[column]);
        m_pListCtrl->InsertColumn(column, title, LVCFMT_LEFT, kColumnWidths[column]);
    }
    ReloadList();
    return 1;
}

void CXMLLog::DetachListCtrl() {
    // The list must not keep drawing with, or destroy, an image list that is about to go.
    if (m_pListCtrl && m_imageList.GetSafeHandle() && ::IsWindow(m_pListCtrl->GetSafeHwnd())) {
        CImageList* shown = m_pListCtrl->GetImageList(LVSIL_SMALL);
        if (shown && shown->GetSafeHandle() == m_imageList.GetSafeHandle())
            m_pListCtrl->SetImageList(nullptr, LVSIL_SMALL);
    }
    m_pListCtrl = nullptr;
    m_imageList.DeleteImageList();
}

void CXMLLog::TrimList() {
    if (!m_pListCtrl)
        return;
    for (int count = m_pListCtrl->GetItemCount(); static_cast<DWORD>(count) > ListLimit(); --count) {
        if (!m_pListCtrl->DeleteItem(count - 1))
            break;
    }
}

void CXMLLog::ReloadList() {
    if (!m_pListCtrl)
        return;
    std::lock_guard fileLock(m_fileLock);
    TakeBackHandoff();
    SaveItems(m_items, FALSE);
    m_pListCtrl->DeleteAllItems();

    CUnicodeTextFile file;
    if (!file.Open(m_strLogPath, CFile::modeRead | CFile::shareDenyWrite | CFile::typeText))
        return;
    // The entries the log holds: what the file holds beyond the maximum is left out, the same entries a save that
    // writes the file anew leaves out. Of those, only the newest rows the list keeps are inserted, each once.
    std::deque<CXMLLogItem> shown;
    try {
        long long stored = 0, earlier = 0, minorOfRun = 0;
        CountStored(file, stored, earlier, minorOfRun);
        DropPlan plan(stored, m_dwMaxItems, earlier, minorOfRun);
        file.SeekToBegin();
        long long index = 0;
        ForEachItem(file, [&](const CString& text, bool singleLine, bool numbered) {
            if (numbered) {
                if (index >= stored)
                    return true; // not sound: left out, as the next save leaves it out
                const bool isEarlier = index++ < earlier;
                if (!plan.Keep(isEarlier, IsMajorLetter(StoredType(text))))
                    return true;
            }
            // Items spread over several lines are not shown.
            if (!singleLine)
                return true;
            const int from = text.Find(kLogItem) + lstrlenW(kLogItem);
            const int end = text.Find(kLogItemEnd, from);
            CXMLLogItem item;
            if (end < 0 || !ParseItem(text.Mid(from, end - from), item) ||
                (LetterToType(item.m_chType) & m_nViewMask) == 0)
                return true;
            shown.push_back(std::move(item));
            if (shown.size() > ListLimit())
                shown.pop_front();
            return true;
        });
    } catch (CFileException* e) {
        // The rows read so far stay.
        e->Delete();
    }
    file.Abort();
    for (const CXMLLogItem& item : shown)
        InsertListItem(item);
    TrimList();
}

BOOL CXMLLog::InsertListItem(const CXMLLogItem& item) {
    if (!m_pListCtrl)
        return FALSE;
    const int type = LetterToType(item.m_chType);
    if ((type & m_nViewMask) == 0)
        return FALSE;

    CString typeText;
    int image = -1;
    switch (type) {
    case typeError:
        typeText.LoadString(m_nErrorTextId);
        image = m_nErrorIcon;
        break;
    case typeWarning:
        typeText.LoadString(m_nWarningTextId);
        image = m_nWarningIcon;
        break;
    case typeInformation:
        typeText.LoadString(m_nInfoTextId);
        image = m_nInfoIcon;
        break;
    case typeDebug:
        typeText.LoadString(m_nDebugTextId);
        image = m_nDebugIcon;
        break;
    default:
        typeText = u"Unknown";
        break;
    }

    const int before = m_pListCtrl->GetItemCount();
    // A row without an icon of its own says so; otherwise the list would draw its first image.
    const int row = m_pListCtrl->InsertItem(LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM, 0, typeText, 0, 0,
                                            image >= 0 ? image : I_IMAGENONE, static_cast<LPARAM>(type));
    if (row < 0)
        return FALSE;
    CString when;
    when.Format(u"%s %s", static_cast<LPCTSTR>(item.m_strDate), static_cast<LPCTSTR>(item.m_strTime));
    m_pListCtrl->SetItemText(row, 1, when);
    m_pListCtrl->SetItemText(row, 2, item.m_strEntry);
    return m_pListCtrl->GetItemCount() == before + 1;
}

BOOL CXMLLog::ParseItem(const CString& strItem, CXMLLogItem& item) {
    item.m_strNumber = ElementText(strItem, u"Number");
    const CString type = ElementText(strItem, u"Type");
    if (type.GetLength() != 1)
        return FALSE;
    item.m_chType = type[0];
    item.m_strDate = ElementText(strItem, u"Date");
    if (item.m_strDate.IsEmpty())
        return FALSE;
    item.m_strTime = ElementText(strItem, u"Time");
    if (item.m_strTime.IsEmpty())
        return FALSE;
    item.m_strFilename = ElementText(strItem, u"Filename");
    item.m_strLine = ElementText(strItem, u"Line");
    item.m_strEntry = ElementText(strItem, u"Entry");
    return !item.m_strEntry.IsEmpty();
}
