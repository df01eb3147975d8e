/*
 * Sets up and reads back the shared restore-target controls. The path option maps onto two radio
 * buttons and a checkbox, and is read back from that checkbox once a chosen folder is known to be
 * selected. A folder is picked through the shell browser. The overwrite combo carries each
 * choice's option as item data, which is read from the current selection.
 */
#include "workflows/RestoreTarget.h"

#include "app/Utility.h"

#include "resources/KovraIds.h"

#include "platform/shell/browse.h"
#include "platform/shell/idlist.h"
#include "platform/ui/winuser_constants.h"

namespace restoretarget {

void ShowPathOption(CWnd& dialog, const PathControls& controls, int option) {
    // Only 2 and 3 count as a chosen folder; 1 or any other value shows the original place. For
    // example, option 1 checks the checkbox but leaves it disabled.
    const bool chosen = option == 2 || option == 3;
    dialog.CheckDlgButton(controls.original, chosen ? BST_UNCHECKED : BST_CHECKED);
    dialog.CheckDlgButton(controls.selected, chosen ? BST_CHECKED : BST_UNCHECKED);
    dialog.CheckDlgButton(controls.includePath, option == 2 ? BST_UNCHECKED : BST_CHECKED);
    // A control the dialog lacks is skipped rather than dereferenced.
    for (int id : {controls.path, controls.browse, controls.includePath})
        if (CWnd* control = dialog.GetDlgItem(id))
            control->EnableWindow(chosen);
}

int ChosenFolderOption(CWnd& dialog, const PathControls& controls) {
    // Only the checkbox is read, not the radio buttons, so callers ask this only when the chosen
    // folder is selected.
    return dialog.IsDlgButtonChecked(controls.includePath) == BST_CHECKED ? 3 : 2;
}

bool BrowseForFolder(CWnd& owner, UINT flags, CString& folder) {
    CString title;
    title.LoadString(IDS_CURRENT_FOLDER);
    WCHAR name[MAX_PATH] = {};
    BROWSEINFOW info{};
    info.hwndOwner = owner.m_hWnd;
    info.pszDisplayName = name;
    info.lpszTitle = title;
    info.ulFlags = flags;
    info.lpfn = BrowseFolderCallback;
    PIDLIST_ABSOLUTE pidl = SHBrowseForFolderW(&info);
    // A null list means the user cancelled the browser.
    if (!pidl)
        return false;
    WCHAR path[2048] = {};
    const BOOL found = SHGetPathFromIDListW(pidl, path);
    // Freed before the result is checked, so both returns release it.
    ILFree(pidl);
    // Fails for a shell item with no file-system path.
    if (!found)
        return false;
    folder = path;
    return true;
}

void FillCoverChoices(CComboBox& combo, std::span<const CoverChoice> choices) {
    for (const CoverChoice& choice : choices) {
        CString text;
        text.LoadString(choice.text);
        const int index = combo.AddString(text);
        // Uses the index AddString returned, since a sorted list may place the text anywhere; a
        // negative error index gets no data.
        if (index >= 0)
            combo.SetItemData(index, static_cast<DWORD_PTR>(choice.option));
    }
}

int ChosenCoverOption(const CComboBox& combo, int none) {
    const int selected = combo.GetCurSel();
    // With no selection GetCurSel gives CB_ERR, so `none` is returned instead of reading item
    // data.
    return selected == CB_ERR ? none : static_cast<int>(combo.GetItemData(selected));
}

} // namespace restoretarget
