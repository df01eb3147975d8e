// The user-interface language and the layer's own texts in it.
//
// Stands in for the thread's user-interface language (GetThreadUILanguage, SetThreadUILanguage) and for the texts
// that Windows keeps in its own resources in every language it is installed with: the message boxes' buttons and
// the shell's names ("My Computer", "Local Disk"). The same as Windows: a thread's language is the user's language
// until the thread sets another, SetThreadUILanguage(0) goes back to the user's, and it returns the language now in
// force on the thread.
//
// Where it differs: the user's language is the language id in the machine folder's file "uilanguage" (decimal or
// 0x-hexadecimal; 0x0409 when there is none or it cannot be read). The layer has its texts in English and German; every
// other language takes the English ones.
#pragma once

#include "platform/base/types.h"

LANGID GetThreadUILanguage();
LANGID SetThreadUILanguage(LANGID language);

namespace platform {

// The user's language as the machine folder sets it (GetUserDefaultUILanguage, platform/system/sysinfo.h).
LANGID UserDefaultUILanguage();

enum class LayerText {
    // Message box buttons, with their access keys.
    Ok,
    Cancel,
    Abort,
    Retry,
    Ignore,
    Yes,
    No,
    Close,
    Help,
    TryAgain,
    Continue,
    // The shell's names.
    MyComputer,
    ControlPanel,
    LocalDisk,
    RemovableDisk,
    CdDrive,
    NetworkDrive,
    BrowseForFolder,
};

// The text in a language (by default the calling thread's).
const char16_t* LayerString(LayerText text, LANGID language);
const char16_t* LayerString(LayerText text);

} // namespace platform
