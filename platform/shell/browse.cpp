// The folder browser: the common dialogs' browser, spoken to in item id lists.
#include "platform/shell/browse.h"
#include "platform/shell/browse_tree.h"
#include "platform/shell/shell_internal.h"
#include "platform/ui/file_chooser.h"

#include <memory>

namespace {

// Lets unique_ptr free an item id list with ILFree.
struct ListDeleter {
    void operator()(ITEMIDLIST* p) const { ILFree(p); }
};

// Builds the list from the shell's resolved items when the path resolves to them; otherwise it
// falls back to a simple list made from the path text alone.
PIDLIST_ABSOLUTE ListOfPath(const std::u16string& path) {
    if (auto items = platform::shell::ItemsOfPath(path, nullptr))
        return platform::shell::MakeList(*items);
    return SHSimpleIDListFromPath(path.c_str());
}

// Returns the path of the place the list resolves to, or an empty string when that place is not
// valid.
std::u16string PathOfList(PCIDLIST_ABSOLUTE pidl) {
    const platform::shell::Place place = platform::shell::Resolve(pidl);
    return place.valid ? place.path : std::u16string();
}

} // namespace

PIDLIST_ABSOLUTE SHBrowseForFolderW(LPBROWSEINFOW bi) {
    if (!bi)
        return nullptr;
    platform::ui::FolderBrowserRequest request;
    request.owner = bi->hwndOwner;
    request.title = bi->lpszTitle ? bi->lpszTitle : u"";
    request.flags = bi->ulFlags;
    if (bi->pidlRoot)
        request.root = PathOfList(bi->pidlRoot);
    // Each notification from the browser goes to the caller's callback with a new list for the
    // current path, or null when the path is empty. The list is freed as soon as the callback
    // returns, so a callback has to copy it to keep it.
    request.callback = [bi](HWND browser, UINT message, const std::u16string& path) {
        if (!bi->lpfn)
            return;
        std::unique_ptr<ITEMIDLIST, ListDeleter> list(path.empty() ? nullptr : ListOfPath(path));
        bi->lpfn(browser, message, reinterpret_cast<LPARAM>(list.get()), bi->lParam);
    };
    // Lets the browser turn an item id list the caller sends, as with BFFM_SETSELECTIONW and
    // wParam FALSE, into a path.
    request.pathOfIdList = [](LPARAM idList) { return PathOfList(reinterpret_cast<PCIDLIST_ABSOLUTE>(idList)); };
    // On the display, the user chooses in the namespace's tree.
    const platform::ui::ScopedFolderChooser tree(
        [bi](const platform::ui::PromptInfo& info) { return platform::shell::ChooseFolderInTree(info, *bi); });
    const std::u16string chosen = platform::ui::RunFolderBrowser(request);
    if (chosen.empty())
        return nullptr;
    PIDLIST_ABSOLUTE result = ListOfPath(chosen);
    if (bi->pszDisplayName) {
        std::u16string name = chosen;
        while (name.size() > 3 && (name.back() == u'\\' || name.back() == u'/'))
            name.pop_back();
        if (name.size() > 3)
            name = name.substr(name.find_last_of(u"\\/") + 1);
        // At most MAX_PATH - 1 characters are copied, followed by a terminator, so pszDisplayName
        // must hold MAX_PATH characters.
        const size_t n = std::min<size_t>(name.size(), MAX_PATH - 1);
        name.copy(bi->pszDisplayName, n);
        bi->pszDisplayName[n] = 0;
    }
    return result;
}
