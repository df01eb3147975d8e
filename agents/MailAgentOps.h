// The steps that the mail agents (Outlook, Outlook Express, Windows Mail) share: reading the client's settings and
// program path from the registry, saving, loading and counting the registry parts that a mail agent keeps in a
// backup set (each result logged under the agent's source name and line), the counts a prepare step reports, the
// folders of a set made with a logged failure, the node answer of a mail item, and the source path that a backup
// copy maps. Private to the agents folder.
#pragma once

#include "agents/AgentHelpers.h"

#include "engine/MyReg.h"

namespace mailagent {

// A registry value as text (2048 characters at most; the key's default value for a null name); false when the key
// or the value cannot be read, the text then unchanged.
bool ReadRegText(HKEY hRoot, LPCTSTR lpszKey, LPCTSTR lpszName, CString& strValue);
// A registry value of four bytes; false when it cannot be read.
bool ReadRegDword(HKEY hRoot, LPCTSTR lpszKey, LPCTSTR lpszName, DWORD& dwValue);
// Whether the current user's key opens for reading.
bool UserKeyOpens(LPCTSTR lpszKey);
// The program file that the system records under "App Paths" for the program's file name, as it is written there
// (variables not expanded); empty when there is none.
CString RecordedProgramPath(LPCTSTR lpszProgramFile);

using agents::PartCounts;

// Saves the current user's key as registry export text into the file: counted with the file's size when saved. The
// result is logged as a backup's or, from a restore tree, a restore's ("Succeeded"/"Ignore" to ... file <name>).
// Whether it was saved.
bool SaveRegPart(MyReg& reg, LPCTSTR lpszKey, const CString& strFile, LPCTSTR lpszName, bool bRestoreTree,
                 PartCounts& counts, LPCTSTR lpszSource, int nLine);
// Loads a saved part into the current user's key, logging the result as a restore's. Whether it loaded whole.
bool LoadRegPart(MyReg& reg, const CString& strFile, LPCTSTR lpszKey, LPCTSTR lpszName, LPCTSTR lpszSource, int nLine);
// Counts a part that a backup would save: one, and two bytes per character of its export text. Whether the key
// could be measured (a part that cannot is not counted).
bool CountRegPart(MyReg& reg, LPCTSTR lpszKey, PartCounts& counts);

// Makes the folder and its parents; when that fails, logs the failure text (a format taking the name) and answers
// false.
bool MakeFolderLogged(const CString& strFolder, LPCTSTR lpszFailureFormat, LPCTSTR lpszName, LPCTSTR lpszSource,
                      int nLine);

// The answer for a mail item by its check state: unchecked or fixed items are skipped, a checked item with a shell
// list is copied whole, anything else is descended into.
int MailNodeAnswer(CShellTreeCtrl* pTree, HTREEITEM hItem);
// The backup node answer of a mail item, with its "\\?\" path in the buffer; kNodeSkip without a tree or an item.
int MailBackupNodeAnswer(CShellTreeCtrl* pTree, HTREEITEM hItem, LPTSTR lpszPath, int cbBuffer, LPCTSTR lpszSource,
                         int nLine);

// The source of a backup copy that a mail agent maps: the path given without its leading "\\?\" marks, when there
// is a source and a destination buffer and the shell knows the path; false otherwise (the copy keeps its paths).
bool MappedMailSource(LPCTSTR lpszSource, LPCTSTR lpszDest, CString& strSource);

// Whether the folder holds an entry (with bFilesOnly, a file) whose name ends in the extension, in any case.
bool HoldsEntryWithExtension(const CString& strFolder, LPCTSTR lpszExtension, bool bFilesOnly);

} // namespace mailagent
