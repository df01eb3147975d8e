// CXMLLog: the program's event log. Entries are kept in memory until an idle-time save writes them to a UTF-16 text
// file in an XML-like element form, one entry per line:
//
//     <LogFile>
//     \t<LogItem><Number>1</Number><Type>I</Type><Date>2008-3-9</Date><Time>08:05:01</Time>
//       <Filename>BrannicApp.cpp</Filename><Line>120</Line><Entry>text</Entry></LogItem>      (one line)
//     \t<LogCount>1</LogCount> ... <AppName>, <AppVersion>, <Date>, <Time> of the save
//     </LogFile>
//
// The file is UTF-16LE with a byte-order mark and bare line feeds. A save costs in proportion to what is new: while
// the file is the one this log wrote last, the new entries and a new trailer are written over the old trailer, so
// the entries already in the file are never rewritten and never at risk (a save cut short by a crash leaves them
// whole; readers take the complete items and the next save puts a trailer back). Any other file (an older or
// foreign one, or one whose append failed) is written whole under the temporary name (the log's name with "~" in
// front) and put in place of the log in one rename. Entry texts are escaped ("&amp;", "&lt;", "&gt;", "&#10;",
// "&#13;") so that any text, line breaks included, reads back as it was written.
//
// The log holds the newest entries up to its maximum, in memory as in the list view: when there are more, entries of
// earlier runs go first, then this run's information and debug entries, its warnings and errors last, each oldest
// first, so that a failure is not dropped to make room for news of success. The file of a log of at least 1024
// entries may hold up to an eighth more older entries, which reading it leaves out (the same ones, by the same
// rule): appending goes on into that slack, and only once it is used up is the file written anew with the entries
// the log holds. So a long run pays for a rewrite once in many entries rather than at every save.
//
// A log can be shown in an attached report list view, newest entry first, filtered by a view mask of entry types;
// the list shows at most the newest 4096 entries, whatever the maximum of the log.
//
// A log is used on its owner's GUI thread. Its saves may run on a writer thread of its own (SaveInBackground), so
// that the owner's thread never waits for the file while others wait for it; every other operation that reaches the
// file waits for the writer first.
#pragma once

#include "platform/afx/ImageList.h"
#include "platform/afx/String.h"
#include "platform/base/types.h"

#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>

// One entry of the log.
class CXMLLogItem {
public:
    CString m_strNumber;
    CString m_strDate;
    CString m_strTime;
    CString m_strEntry;
    CString m_strLine;
    CString m_strFilename;
    WCHAR m_chType = 0;
};

class CListCtrl;
class CUnicodeTextFile;

class CXMLLog {
public:
    // Entry types, as bit masks.
    enum : int { typeInformation = 1, typeWarning = 2, typeError = 4, typeDebug = 8 };

    CXMLLog();
    virtual ~CXMLLog();
    CXMLLog(const CXMLLog&) = delete;
    CXMLLog& operator=(const CXMLLog&) = delete;

    // Binds the log to its file and its temporary companion. With bKeep FALSE an empty log replaces the log file;
    // with TRUE the number of entries it holds is read from its LogCount element (they count as entries of earlier
    // runs). A maximum of 0xFFFFFFFF means no limit.
    void Init(LPCTSTR lpszLogPath, LPCTSTR lpszTempPath, DWORD dwMaxItems, BOOL bKeep);

    // Appends an entry; 1, or 0 when it cannot be allocated (the log is then unchanged). Only the last component of
    // the source path is kept, whichever separator it uses.
    int AddItem(LPCTSTR lpszText, LPCTSTR lpszSourcePath, int nLine, int nType);
    // The same with the text of a string-table entry of the current resources.
    int AddItemId(UINT nStringId, LPCTSTR lpszSourcePath, int nLine, int nType);

    // Writes the unsaved entries behind the ones in the file, numbered on from them; beyond the maximum entries are
    // dropped as said above and all are numbered anew. Without bForce and without unsaved entries no file is
    // touched. 1 on success; 0 when a file cannot be opened, read or written, in which case the entries in the
    // file are as they were and no unsaved entry is lost.
    int Save(BOOL bForce);
    // Hands the unsaved entries to the log's writer thread (started at the first call), which saves them while the
    // caller goes on; entries whose save fails stay with the writer and are saved with the next ones. 1.
    int SaveInBackground();

    // Saves, then copies the log file to the destination (overwriting it); the copy's result.
    BOOL Export(LPCTSTR lpszDestination);

    // Forgets every entry, in memory and in the file: a file with no entries and LogCount 0 replaces the log file
    // in one step (when it cannot be written, the old file stays whole).
    void Clear();

    // Shows the log in a report list view: grid lines and full-row select, a small image list with the icons of
    // the types (an icon that cannot be loaded gets no image), three left-aligned columns (type, date and time, text)
    // with the titles of the string ids, and the entries of the file and the unsaved ones. The type texts are
    // string ids too. The list stays the caller's; detach it before it is destroyed. 1, or 0 without a list.
    int AttachListCtrl(CListCtrl* pListCtrl, UINT nTypeTitleId, UINT nDateTitleId, UINT nLogTitleId, UINT nErrorIconId,
                       UINT nWarningIconId, UINT nInfoIconId, UINT nDebugIconId, UINT nErrorTextId, UINT nWarningTextId,
                       UINT nInfoTextId, UINT nDebugTextId);
    // AttachListCtrl with the program's own log list: the columns "Type", "Date" and "Log", and the icons and names
    // of the entry types, from the program's resources. Every log list of the program is attached so.
    int AttachStandardListCtrl(CListCtrl* pListCtrl);
    // Forgets the list view (taking the image list back from it) and deletes the image list.
    void DetachListCtrl();
    // Saves, then fills the attached list view from the log file: the entries the view mask shows, newest first, at
    // most the maximum. Items that do not parse are left out.
    void ReloadList();
    // Inserts one entry at the top of the attached list view when the view mask shows its type: the type text with
    // its icon ("Unknown" without an icon for a letter other than I, W, E, D), "date time" and the text; the row's
    // data is the type mask. TRUE when the list grew by one row.
    BOOL InsertListItem(const CXMLLogItem& item);
    CListCtrl* GetListCtrl() const { return m_pListCtrl; }

    int GetTypeMask() const { return m_nViewMask; }
    // Stores the view mask; with bReload the attached list view is filled again.
    void SetTypeMask(int nMask, BOOL bReload);
    CString GetLogPath() const { return m_strLogPath; }

    // The version text of a program file: "%d.%d.%d.%d" of its file version, followed by " Build " and its special
    // build text when that is not empty. The text is unchanged when the file has no such record.
    static void GetApVersion(LPCTSTR lpszFilePath, CString& strVersion);

    // Whether the file exists: only "file not found" and "path not found" count as missing.
    static BOOL FileExists(LPCTSTR lpszPath);

    // Reads one item, the text between "<LogItem>" and "</LogItem>". FALSE when it lacks a one-letter type, a date,
    // a time or an entry text.
    static BOOL ParseItem(const CString& strItem, CXMLLogItem& item);

    // Type mask to letter (I, W, E, D; U for any other mask) and back (22 for a letter other than those four).
    static WCHAR TypeToLetter(int nType);
    static int LetterToType(WCHAR chType);

    // The escaping of element texts in the file, and its reverse.
    static CString EscapeText(LPCTSTR lpszText);
    static CString UnescapeText(const CString& strText);

    // The entries in the file, and the entries not saved yet.
    int GetStoredCount() const;
    DWORD GetNewCount() const;

protected:
    CString m_strAppName;
    CString m_strAppVersion;
    CString m_strLogPath;
    CString m_strTempPath;
    int m_nStoredCount = 0;
    DWORD m_dwMaxItems = 100;
    // Unsaved entries, oldest first (the owner's thread). They stay here until a save has put the file that holds
    // them in place, or until they are handed to the writer.
    std::list<CXMLLogItem> m_items;
    // The attached list view (the caller's) and the image list of the type column (the log's).
    CListCtrl* m_pListCtrl = nullptr;
    CImageList m_imageList;
    int m_nErrorIcon = -1;
    int m_nWarningIcon = -1;
    int m_nInfoIcon = -1;
    int m_nDebugIcon = -1;
    UINT m_nErrorTextId = 0;
    UINT m_nWarningTextId = 0;
    UINT m_nInfoTextId = 0;
    UINT m_nDebugTextId = 0;
    int m_nViewMask = 7;
    // The first entries of the file that were logged before Init (kept); the rest are this run's.
    int m_nEarlierItems = 0;
    // After an append that could not be undone: only this many entries of the file are sound (-1: all).
    int m_nCopyLimit = -1;

private:
    // Where the file this log wrote last has its trailer, and which file it is, so that a save can append.
    struct Tail {
        bool known = false;
        ULONGLONG trailer = 0;
        ULONGLONG size = 0;
        DWORD indexHigh = 0;
        DWORD indexLow = 0;
    };
    Tail m_tail;
    // Whoever writes or reads the file holds this: the writer thread while it saves, the owner's thread otherwise.
    // It guards the file and the members that describe it (stored count, earlier items, copy limit, tail).
    mutable std::mutex m_fileLock;
    // Entries handed to the writer, oldest first, older than every entry of m_items; and the writer's state.
    mutable std::mutex m_handoffLock;
    std::condition_variable m_wake;
    std::list<CXMLLogItem> m_handoff;
    bool m_bWork = false;
    bool m_bStopWriter = false;
    std::thread m_writer;
    void WriterLoop();
    void StopWriter();
    // With the file lock held: takes the entries the writer has not saved back in front of the unsaved ones.
    void TakeBackHandoff();
    // With the file lock held: saves the entries given, oldest first (emptied on success).
    int SaveItems(std::list<CXMLLogItem>& items, BOOL bForce);
    // 1 appended, 0 failed (the file keeps its entries), -1 the file is not the one this log wrote last.
    int Append(std::list<CXMLLogItem>& items);
    // Writes the file whole: with bKeepStored its entries, then the given ones, within the maximum.
    int Rewrite(std::list<CXMLLogItem>& items, bool bKeepStored);
    // The entries the file may hold beyond the maximum before it is written anew.
    long long Slack() const;
    // Counts the sound items of a file (those a save copies), those of them logged before Init and this run's
    // information and debug entries among them. Throws the reader's CFileException*.
    void CountStored(CUnicodeTextFile& file, long long& stored, long long& earlier, long long& minorOfRun) const;
    // Drops entries beyond the maximum from a list of entries of this run, as the log does.
    void TrimToMaximum(std::list<CXMLLogItem>& items) const;
    static CString FormatItemLine(const CXMLLogItem& item, int nNumber);
    CString FormatTrailer(int nCount) const;
    // Errors and warnings.
    static bool IsMajorLetter(WCHAR chType);
    // The most rows the attached list view keeps.
    DWORD ListLimit() const;
    void FreeAll();
    // Deletes the last rows of the list view while it holds more than the maximum.
    void TrimList();
    int AddIcon(UINT nIconId);
};
