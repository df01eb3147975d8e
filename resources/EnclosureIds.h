// The ids of the companion program Enclosure's resources: its dialogs (IDD_), their controls (IDC_) and its strings
// (IDS_), taken from here by its resource script Enclosure.rc and its code. The header holds #define lines only,
// which the resource compiler reads too.
#pragma once

// The about box.
#define IDD_ENCLOSURE_ABOUT 100

// The main dialog, which is never shown.
#define IDD_ENCLOSURE 102
#define IDC_ENCLOSURE_CLOSE 1002

// Strings.
#define IDS_ENCLOSURE_OLE_INIT_FAILED 100
#define IDS_ENCLOSURE_ABOUTBOX 101
#define IDS_ENCLOSURE_TITLE 102
#define IDS_ENCLOSURE_HELP 103
