// The switch "--help" of the main program and the companion program: each prints the switches it takes on standard
// output and ends, before it starts anything, so that a running instance is neither found nor told.
#pragma once

#include "platform/base/types.h"

// Whether the command line (what follows the program's name) holds "--help" as an argument of its own.
BOOL IsHelpRequested(LPCTSTR lpszCommandLine);

// Writes the text of a string-table entry of the current resources to standard output, followed by a line end.
// FALSE when the entry is empty or the text cannot be written.
BOOL PrintHelpText(UINT nStringId);
