/*
 * Runs a modal file or folder chooser built from an in-memory dialog template. ChooseOnDisplay
 * either hands a folder prompt to the thread's FolderChooser, or fills a Chooser, builds the
 * dialog with ChooserTemplate and runs it. ChooserProc keeps the Chooser pointer in DWLP_USER.
 * Fill lists the Chooser's folder into the list box and into entries in the same order, so
 * Selected can read an entry back by list index. OpenEntry and Accept change the folder or pattern
 * and refill, or store the result and end with IDOK; ChooseOnDisplay then turns result and
 * filterIndex into the reply.
 */
#include "platform/ui/file_chooser.h"

#include "platform/fs/files.h"
#include "platform/fs/find.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/dialog_internal.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace platform::ui {

namespace {

// Control ids of the folder caption, the list, the name field and the filter combo;
// ChooserTemplate creates controls under them, and ChooserProc, Fill and Accept address them.
constexpr WORD kFolderId = 1001, kListId = 1002, kNameId = 1003, kFilterId = 1004;

// The folder chooser a layer above set for the thread (ScopedFolderChooser).
thread_local FolderChooser t_folderChooser;

// State of one running dialog, owned on ChooseOnDisplay's stack and reached from ChooserProc
// through DWLP_USER; info must outlive the dialog.
struct Chooser {
    const PromptInfo* info = nullptr;
    bool folders = false;
    std::u16string folder; // always ends in a backslash
    // The list box texts in list order, so a list index picks the same string here.
    std::vector<std::u16string> entries;
    // One-based index into info->filters, as in the reply; 0 or an index past the end lists every
    // file.
    DWORD filterIndex = 1;
    std::u16string pattern; // a pattern typed as the name lists only what it matches
    // Empty until Accept picks a path; an empty result at the end counts as a cancel.
    std::u16string result;
};

// Adds a backslash unless the path already ends in either slash, e.g. "C:\a" becomes "C:\a\"; an
// empty path stays empty.
std::u16string WithSlash(std::u16string path) {
    if (!path.empty() && path.back() != u'\\' && path.back() != u'/')
        path += u'\\';
    return path;
}

// Also false when the path does not exist or its attributes cannot be read.
bool IsFolder(const std::u16string& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// A drive-letter form ("C:" followed by anything) or a path starting with two backslashes counts
// as absolute; Accept joins anything else to the shown folder.
bool IsAbsolute(const std::u16string& path) {
    return (path.size() >= 2 && path[1] == u':') || (path.size() >= 2 && path[0] == u'\\' && path[1] == u'\\');
}

// Reads into a fixed buffer of 1024 units, so a longer text comes back cut to 1023 characters.
std::u16string Text(HWND dialog, int id) {
    char16_t buffer[1024] = {};
    GetDlgItemTextW(dialog, id, buffer, 1024);
    return buffer;
}

// The parent of a folder ("C:\a\b\" -> "C:\a\"); the root stays.
std::u16string Parent(const std::u16string& folder) {
    // Three characters or fewer is taken as a drive root such as "C:\".
    if (folder.size() <= 3)
        return folder;
    // Searching from size()-2 skips the trailing backslash: in "C:\a\b\" (size 7) the search
    // starts at index 5 and finds the backslash at 4.
    const size_t slash = folder.find_last_of(u"\\/", folder.size() - 2);
    return slash == std::u16string::npos ? folder : folder.substr(0, slash + 1);
}

// A typed pattern overrides the filter. Otherwise the chosen filter's pattern list is split at
// semicolons and a name matches if any non-empty part matches, so "*.txt;*.log" accepts "a.log".
// No filters, or an index outside 1..size, accepts every name.
bool Matches(const Chooser& c, const std::u16string& name) {
    if (!c.pattern.empty())
        return fs::MatchPattern(c.pattern.c_str(), name.c_str());
    const auto& filters = c.info->filters;
    if (filters.empty() || c.filterIndex == 0 || c.filterIndex > filters.size())
        return true;
    const std::u16string& patterns = filters[c.filterIndex - 1].second;
    size_t start = 0;
    // start reaches patterns.size() after a trailing semicolon; that pass takes an empty part,
    // skips it and stops.
    while (start <= patterns.size()) {
        const size_t end = patterns.find(u';', start);
        const std::u16string pattern =
            patterns.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
        if (!pattern.empty() && fs::MatchPattern(pattern.c_str(), name.c_str()))
            return true;
        if (end == std::u16string::npos)
            break;
        start = end + 1;
    }
    return false;
}

// Rebuilds the list from the disk: folders always, files only for the file chooser and only when
// Matches, each group sorted by code unit. The order is ".." unless at a root, then bracketed
// folders, then files, written to both entries and the list box.
void Fill(HWND dialog, Chooser& c) {
    SetDlgItemTextW(dialog, kFolderId, c.folder.c_str());
    std::vector<std::u16string> folders, files;
    WIN32_FIND_DATAW data{};
    HANDLE find = FindFirstFileW((c.folder + u"*").c_str(), &data);
    // A folder that cannot be read lists only ".." (or nothing at a root).
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::u16string name = data.cFileName;
            if (name == u"." || name == u"..")
                continue;
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                folders.push_back(name);
            else if (!c.folders && Matches(c, name))
                files.push_back(name);
        } while (FindNextFileW(find, &data));
        FindClose(find);
    }
    std::sort(folders.begin(), folders.end());
    std::sort(files.begin(), files.end());
    c.entries.clear();
    if (c.folder.size() > 3)
        c.entries.push_back(u"..");
    for (const auto& f : folders)
        c.entries.push_back(u"[" + f + u"]");
    c.entries.insert(c.entries.end(), files.begin(), files.end());
    SendDlgItemMessageW(dialog, kListId, LB_RESETCONTENT, 0, 0);
    for (const auto& e : c.entries)
        SendDlgItemMessageW(dialog, kListId, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(e.c_str()));
}

// Opens a folder entry of the list; false for a file.
bool OpenEntry(HWND dialog, Chooser& c, const std::u16string& entry) {
    if (entry == u"..") {
        c.folder = Parent(c.folder);
    } else if (entry.size() > 2 && entry.front() == u'[' && entry.back() == u']') {
        // Strips the brackets and appends the name, keeping the trailing backslash that folder
        // always has.
        c.folder = WithSlash(c.folder + entry.substr(1, entry.size() - 2));
    } else {
        return false;
    }
    Fill(dialog, c);
    return true;
}

// The entry under the list's current selection, or an empty string when nothing is selected or the
// index lies past entries.
std::u16string Selected(HWND dialog, const Chooser& c) {
    const LRESULT i = SendDlgItemMessageW(dialog, kListId, LB_GETCURSEL, 0, 0);
    if (i < 0 || static_cast<size_t>(i) >= c.entries.size())
        return {};
    return c.entries[static_cast<size_t>(i)];
}

void Accept(HWND dialog, Chooser& c) {
    // The folder browser ends with the selected bracketed folder inside the shown one, else the
    // shown folder without its backslash: with "C:\a\" shown, "[b]" gives "C:\a\b", and ".." or no
    // selection gives "C:\a"; a root such as "C:\" keeps its slash.
    if (c.folders) {
        const std::u16string entry = Selected(dialog, c);
        std::u16string chosen = c.folder;
        if (entry.size() > 2 && entry.front() == u'[')
            chosen += entry.substr(1, entry.size() - 2);
        else if (chosen.size() > 3)
            chosen.pop_back();
        c.result = chosen;
        EndDialog(dialog, IDOK);
        return;
    }
    const std::u16string name = Text(dialog, kNameId);
    // An empty name leaves the dialog open.
    if (name.empty())
        return;
    // A name holding * or ? becomes the list pattern rather than a choice, replacing the filter
    // until the filter combo changes.
    if (name.find_first_of(u"*?") != std::u16string::npos) {
        c.pattern = name;
        Fill(dialog, c);
        return;
    }
    // A relative name is joined to the shown folder, which already ends in a backslash.
    const std::u16string path = IsAbsolute(name) ? name : c.folder + name;
    if (IsFolder(path)) {
        // A folder typed in the name field is opened.
        c.folder = WithSlash(path);
        SetDlgItemTextW(dialog, kNameId, u"");
        Fill(dialog, c);
        return;
    }
    // Anything that is not an existing folder is chosen, whether or not the file exists.
    c.result = path;
    EndDialog(dialog, IDOK);
}

// Before WM_INITDIALOG stores it, DWLP_USER holds no Chooser, so c is null for earlier messages
// and WM_COMMAND checks for that.
INT_PTR CALLBACK ChooserProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* c = reinterpret_cast<Chooser*>(GetWindowLongPtrW(dialog, DWLP_USER));
    switch (msg) {
    case WM_INITDIALOG: {
        SetWindowLongPtrW(dialog, DWLP_USER, lParam);
        c = reinterpret_cast<Chooser*>(lParam);
        if (!c->folders) {
            // The name field starts with info->fileName; the combo gets one item per filter in
            // order, so its index is filterIndex - 1.
            SetDlgItemTextW(dialog, kNameId, c->info->fileName.c_str());
            for (const auto& [description, pattern] : c->info->filters)
                SendDlgItemMessageW(dialog, kFilterId, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(description.c_str()));
            if (!c->info->filters.empty())
                SendDlgItemMessageW(dialog, kFilterId, CB_SETCURSEL, c->filterIndex - 1, 0);
        }
        Fill(dialog, *c);
        return TRUE;
    }
    case WM_COMMAND: {
        if (!c)
            return FALSE;
        const WORD id = LOWORD(wParam), code = HIWORD(wParam);
        if (id == IDOK) {
            Accept(dialog, *c);
        } else if (id == IDCANCEL) {
            EndDialog(dialog, IDCANCEL);
        } else if (id == kListId && code == LBN_DBLCLK) {
            const std::u16string entry = Selected(dialog, *c);
            // A double-click on ".." or a folder opens it; on a file it copies the name into the
            // field and accepts, as OK would.
            if (!OpenEntry(dialog, *c, entry) && !c->folders) {
                SetDlgItemTextW(dialog, kNameId, entry.c_str());
                Accept(dialog, *c);
            }
        } else if (id == kListId && code == LBN_SELCHANGE && !c->folders) {
            const std::u16string entry = Selected(dialog, *c);
            // Only file entries are copied into the name field; clicking ".." or a folder leaves
            // it as it is.
            if (!entry.empty() && entry.front() != u'[' && entry != u"..")
                SetDlgItemTextW(dialog, kNameId, entry.c_str());
        } else if (id == kFilterId && code == CBN_SELCHANGE) {
            const LRESULT i = SendDlgItemMessageW(dialog, kFilterId, CB_GETCURSEL, 0, 0);
            // Combo index 0 is filter 1, and no selection (CB_ERR) falls back to 1. Changing the
            // filter drops any typed pattern.
            c->filterIndex = i >= 0 ? static_cast<DWORD>(i + 1) : 1;
            c->pattern.clear();
            Fill(dialog, *c);
        }
        return TRUE;
    }
    default:
        return FALSE;
    }
}

// Lays out the dialog in dialog units with the predefined class atoms (0x80 button, 0x81 edit,
// 0x82 static, 0x83 list box, 0x85 combo box). The name and filter rows and the buttons are placed
// up from the bottom (cy), the text, folder caption and list down from the top. The list starts at
// y 46 with text and at 22 without; it ends at 160 of 230 in file mode, above the rows at 166 and
// 184, and at 172 of 200 for folders.
res::DialogTemplate ChooserTemplate(const PromptInfo& info, bool folders) {
    res::DialogTemplate t;
    t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_CENTER;
    t.caption = info.caption;
    t.pointSize = 8;
    t.fontName = u"MS Shell Dlg";
    t.cx = 280;
    t.cy = folders ? 200 : 230;
    short y = 8;
    if (!info.text.empty()) {
        AddTemplateItem(t, 0x82, info.text, 0xFFFF, SS_LEFT | SS_NOPREFIX, 8, y, 264, 20);
        y = static_cast<short>(y + 24);
    }
    if (!folders) {
        // The name field comes first, so that it has the focus.
        AddTemplateItem(t, 0x82, u"File &name:", 0xFFFF, SS_LEFT, 8, static_cast<short>(t.cy - 62), 50, 10);
        AddTemplateItem(t, 0x81, u"", kNameId, WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 60,
                        static_cast<short>(t.cy - 64), 212, 14);
        AddTemplateItem(t, 0x82, u"Files of &type:", 0xFFFF, SS_LEFT, 8, static_cast<short>(t.cy - 44), 50, 10);
        AddTemplateItem(t, 0x85, u"", kFilterId, CBS_DROPDOWNLIST | WS_TABSTOP | WS_VSCROLL, 60,
                        static_cast<short>(t.cy - 46), 212, 80);
    }
    AddTemplateItem(t, 0x82, u"", kFolderId, SS_LEFT | SS_PATHELLIPSIS | SS_NOPREFIX, 8, y, 264, 10);
    y = static_cast<short>(y + 14);
    const short listBottom = static_cast<short>(folders ? t.cy - 28 : t.cy - 70);
    AddTemplateItem(t, 0x83, u"", kListId, LBS_NOTIFY | WS_BORDER | WS_VSCROLL | WS_TABSTOP, 8, y, 264,
                    static_cast<short>(listBottom - y));
    AddTemplateItem(t, 0x80, u"OK", IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP, 166, static_cast<short>(t.cy - 22), 50, 14);
    AddTemplateItem(t, 0x80, u"Cancel", IDCANCEL, BS_PUSHBUTTON | WS_TABSTOP, 222, static_cast<short>(t.cy - 22), 50,
                    14);
    return t;
}

} // namespace

// Moves out the chooser set before so the destructor can restore it; scopes therefore nest per
// thread, and the innermost one is used.
ScopedFolderChooser::ScopedFolderChooser(FolderChooser chooser) : m_previous(std::move(t_folderChooser)) {
    t_folderChooser = std::move(chooser);
}

// Restores the previous chooser, which may be an empty one.
ScopedFolderChooser::~ScopedFolderChooser() {
    t_folderChooser = std::move(m_previous);
}

PromptReply ChooseOnDisplay(const PromptInfo& info) {
    if (info.kind == PromptKind::BrowseFolder && t_folderChooser) {
        // The chooser may run a folder browser of its own: it finds the thread without this one meanwhile.
        const FolderChooser chooser = t_folderChooser;
        ScopedFolderChooser none{FolderChooser()};
        return chooser(info);
    }
    Chooser c;
    c.info = &info;
    c.folders = info.kind == PromptKind::BrowseFolder;
    c.filterIndex = info.filterIndex ? info.filterIndex : 1;
    // The file chooser starts in initialDir, but the folder of an absolute fileName wins; the
    // folder browser starts at selection. A start that is empty or not an existing folder falls
    // back to C:\.
    std::u16string start = c.folders ? info.selection : info.initialDir;
    if (!c.folders && IsAbsolute(info.fileName)) {
        const size_t slash = info.fileName.find_last_of(u"\\/");
        if (slash != std::u16string::npos)
            start = info.fileName.substr(0, slash);
    }
    c.folder = WithSlash(!start.empty() && IsFolder(start) ? start : std::u16string(u"C:\\"));
    // The dialog is owned by the owner's top-level window.
    HWND owner = info.owner ? GetAncestor(info.owner, GA_ROOT) : nullptr;
    HWND dialog = CreateDialogFromTemplate(nullptr, ChooserTemplate(info, c.folders), owner, ChooserProc,
                                           reinterpret_cast<LPARAM>(&c));
    if (!dialog)
        return PromptReply(IDCANCEL);
    ShowWindow(dialog, SW_SHOWNORMAL);
    // Cancel, a failed run and an empty result all answer IDCANCEL.
    if (RunDialogModal(dialog, owner) != IDOK || c.result.empty())
        return PromptReply(IDCANCEL);
    PromptReply reply = PromptReply::Path(c.result);
    // A filter index is reported only for files.
    reply.filterIndex = c.folders ? 0 : c.filterIndex;
    return reply;
}

} // namespace platform::ui
