// The folder browser on the display: the shell's namespace as a tree, from the caller's root (or My Computer) down
// through the drives and their folders, which SHBrowseForFolderW shows when the user answers on the display.
#pragma once

#include "platform/shell/browse.h"
#include "platform/ui/msgbox.h"

namespace platform::shell {

// Runs the tree dialog for a folder browser whose prompt is `info` (its title, and the folder selected so far) and
// whose caller gave `bi`: the caller's callback hears BFFM_INITIALIZED and BFFM_SELCHANGED from the tree dialog and
// may send it the BFFM_ messages. The chosen folder's path with IDOK, or IDCANCEL.
platform::ui::PromptReply ChooseFolderInTree(const platform::ui::PromptInfo& info, const BROWSEINFOW& bi);

} // namespace platform::shell
