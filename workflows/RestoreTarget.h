// The part of a restore dialog that says where files go back to and what happens to a file already there, which
// the Instant Restore wizard and the Expert Mode restore page show alike with controls of their own: the restore
// path option (1 the original place, 2 a chosen folder, 3 the chosen folder with each file's path in the set) and
// the overwrite choices. GUI thread only.
#pragma once

#include "platform/afx/ComboBox.h"
#include "platform/afx/Wnd.h"

#include <span>

namespace restoretarget {

// The dialog's controls of the restore path option.
struct PathControls {
    int original;    // the original place
    int selected;    // a chosen folder
    int includePath; // with each file's path in the set
    int path;        // the chosen folder
    int browse;      // asks for it
};

// Shows `option` in the controls: one of the two places checked, the path box checked but for option 2, and the
// chosen folder's controls enabled only for a chosen folder.
void ShowPathOption(CWnd& dialog, const PathControls& controls, int option);
// The option of a chosen folder, by the path box: 3 with the paths, else 2.
int ChosenFolderOption(CWnd& dialog, const PathControls& controls);

// Asks for the folder to restore to in the shell's folder browser (with its `flags`); false when none with a path
// was chosen.
bool BrowseForFolder(CWnd& owner, UINT flags, CString& folder);

// An overwrite choice: the string id of its text and the option the backup manager takes.
struct CoverChoice {
    UINT text;
    int option;
};
// Adds the choices' texts to the list, each with its option as the item's data.
void FillCoverChoices(CComboBox& combo, std::span<const CoverChoice> choices);
// The option of the chosen entry, or `none` when no entry is chosen.
int ChosenCoverOption(const CComboBox& combo, int none);

} // namespace restoretarget
