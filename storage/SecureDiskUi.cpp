/*
 * Small helpers the secure-disk dialogs share: forwarding to the application's log, loading and
 * formatting string-table texts, turning Win32 error codes into text, and showing message boxes
 * captioned with the IDS_KOVRA text.
 */
#include "storage/SecureDiskUi.h"

#include "app/AppServices.h"
#include "app/Utility.h"

#include "resources/KovraIds.h"

#include "platform/afx/Dialog.h"
#include "platform/base/formatmessage.h"

namespace securedisk {

void Log(LPCTSTR lpszText, LPCTSTR lpszSource, int nLine, int nType) {
    if (CAppServices* pApp = AppServices())
        pApp->Log(lpszText, lpszSource, nLine, nType);
}

// Formats only when an argument is given and the text holds "%s"; otherwise the text comes back
// unchanged, placeholder included.
CString FormatText(UINT nId, LPCTSTR lpszArgument) {
    const CString strText = LoadText(nId);
    if (lpszArgument && strText.Find(u"%s") >= 0) {
        CString strFormatted;
        strFormatted.Format(strText, lpszArgument);
        return strFormatted;
    }
    return strText;
}

// When the system has no text for the code, gives "Error " and the number, as "Error 1234".
CString SystemErrorText(DWORD dwError) {
    WCHAR buffer[260] = {};
    if (::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, dwError, 0, buffer, 260,
                         nullptr) == 0) {
        CString strText;
        strText.Format(u"Error %u", dwError);
        return strText;
    }
    return CString(buffer);
}

int Message(HWND hOwner, LPCTSTR lpszText, UINT nType) {
    CString strCaption;
    strCaption.LoadString(IDS_KOVRA);
    return ::MessageBoxW(hOwner, lpszText, strCaption, nType);
}

} // namespace securedisk
