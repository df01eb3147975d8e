#include "enclosure/EnclosureDev.h"

#include "platform/base/clock.h"
#include "platform/base/sync.h"

namespace {

ENCLOSURE_DEV_CLASS*& ListHead() {
    static ENCLOSURE_DEV_CLASS* head = nullptr;
    return head;
}

} // namespace

ENCLOSURE_DEV_CLASS* GetEnclosureDevClassList() {
    return ListHead();
}

ENCLOSURE_DEV_CLASS_INIT::ENCLOSURE_DEV_CLASS_INIT(ENCLOSURE_DEV_CLASS* pEntry) {
    pEntry->pNext = ListHead();
    ListHead() = pEntry;
}

BOOL CEnclosureDev::PauseBeforeRetry(DWORD dwMilliseconds) const {
    if (!m_hCancel) {
        Sleep(dwMilliseconds);
        return TRUE;
    }
    return WaitForSingleObject(m_hCancel, dwMilliseconds) == WAIT_TIMEOUT;
}
