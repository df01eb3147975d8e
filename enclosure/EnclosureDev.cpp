/*
 * Holds the list of registered chip classes and the helpers that chip families share: id matching,
 * model-table rows and cancellable retry pauses.
 */
#include "enclosure/EnclosureDev.h"

#include "platform/base/clock.h"
#include "platform/base/sync.h"

namespace {

// The head lives inside a function, so every registering initialiser reaches the same pointer
// whatever order the translation units start in.
ENCLOSURE_DEV_CLASS*& ListHead() {
    static ENCLOSURE_DEV_CLASS* head = nullptr;
    return head;
}

} // namespace

ENCLOSURE_DEV_CLASS* GetEnclosureDevClassList() {
    return ListHead();
}

// Each entry goes in front, so the list runs opposite to the order of registration.
ENCLOSURE_DEV_CLASS_INIT::ENCLOSURE_DEV_CLASS_INIT(ENCLOSURE_DEV_CLASS* pEntry) {
    pEntry->pNext = ListHead();
    ListHead() = pEntry;
}

BOOL CEnclosureDev::MatchesAnyId(LPCTSTR lpszId, std::span<const char16_t* const> ids) {
    if (!lpszId || !*lpszId)
        return FALSE;
    for (const char16_t* id : ids)
        if (CString(lpszId).CompareNoCase(id) == 0)
            return TRUE;
    return FALSE;
}

BOOL CEnclosureDev::ModelRow(std::span<const ENCLOSURE_CHIP_MODEL> models, int nRow, CString& strName, WORD& wVendorId,
                             WORD& wProductId, BYTE& byte) {
    if (nRow < 0 || static_cast<size_t>(nRow) >= models.size())
        return FALSE;
    strName = models[nRow].name;
    wVendorId = models[nRow].vendor;
    wProductId = models[nRow].product;
    byte = models[nRow].byte;
    return TRUE;
}

BOOL CEnclosureDev::PauseBeforeRetry(DWORD dwMilliseconds) const {
    // Without a cancel event the pause is a plain sleep and always reports TRUE.
    if (!m_hCancel) {
        Sleep(dwMilliseconds);
        return TRUE;
    }
    // A set event, or a failed wait, returns FALSE; only a full timeout counts as a pause served.
    return WaitForSingleObject(m_hCancel, dwMilliseconds) == WAIT_TIMEOUT;
}
