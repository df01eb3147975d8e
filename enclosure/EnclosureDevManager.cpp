/*
 * Runs the chip objects on one worker thread. Start creates the events and the thread. Run creates
 * one object per registered chip class, then alternates between draining the command queue and
 * polling buttons. Stop wakes the worker, calls off chip retries and waits for it. The GUI thread
 * shares the queue under m_lock and the letter table through atomic entries, and the worker fills
 * m_devs before it sets the started event. The worker's clean-up switches the LEDs off, closes
 * every chip and empties m_devs.
 */
#include "enclosure/EnclosureDevManager.h"

#include "platform/base/clock.h"
#include "platform/base/handle.h"
#include "platform/base/sync.h"
#include "platform/base/thread.h"
#include "platform/ui/message.h"
#include "platform/ui/window.h"

CEnclosureDevManager::CEnclosureDevManager() = default;

CEnclosureDevManager::~CEnclosureDevManager() {
    Stop();
}

BOOL CEnclosureDevManager::Start(HWND hReportWnd, LPARAM lButtonReport, int nOpenArg, BOOL bPoll, BOOL bWait) {
    // A running worker is kept as it is, whatever the new arguments.
    if (m_hThread)
        return TRUE;
    for (auto& entry : m_letters)
        entry = nullptr;
    // The wake event resets itself after each wait, the cancel event stays set once Stop sets it,
    // and the started event exists only when the caller waits.
    m_hWake.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    m_hCancel.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    m_hStarted.reset(bWait ? CreateEventW(nullptr, FALSE, FALSE, nullptr) : nullptr);
    m_hReportWnd = hReportWnd;
    m_lButtonReport = lButtonReport;
    m_nOpenArg = nOpenArg;
    m_bPoll = bPoll;
    m_bStop = 0;
    m_hThread.reset(CreateThread(nullptr, 0, &CEnclosureDevManager::ThreadProc, this, 0, &m_dwThreadId));
    if (!m_hThread)
        return FALSE;
    // With bWait, Start returns only after Run has created and initialised every chip object, so
    // BindLetter called right afterwards can match them.
    if (m_hStarted)
        WaitForSingleObject(m_hStarted.get(), INFINITE);
    return TRUE;
}

BOOL CEnclosureDevManager::Stop() {
    if (!m_hThread)
        return TRUE;
    // The flag is set before the wake, so a worker woken by it breaks out instead of running the
    // queue.
    InterlockedExchange(&m_bStop, 1);
    // A chip call that fails is not tried again from here on: a chip that has gone would otherwise hold the
    // worker in its retries for seconds per call.
    SetEvent(m_hCancel.get());
    SetEvent(m_hWake.get());
    // The worker may be sending a button report to this thread right now: serve sent messages while waiting, or
    // the worker would sit in its send until it is terminated, with the LEDs left on and the chips open.
    const DWORD start = GetTickCount();
    // Each turn waits for what remains of ten seconds: after 4000 ms the wait is 6000 ms. Once the
    // total reaches ten seconds, the thread is terminated.
    for (;;) {
        const DWORD elapsed = GetTickCount() - start;
        if (elapsed >= 10000) {
            TerminateThread(m_hThread.get(), 0);
            break;
        }
        HANDLE thread = m_hThread.get();
        const DWORD result = MsgWaitForMultipleObjects(1, &thread, FALSE, 10000 - elapsed, QS_SENDMESSAGE);
        if (result == WAIT_OBJECT_0)
            break;
        if (result == WAIT_OBJECT_0 + 1) {
            MSG msg;
            // PeekMessage delivers pending sent messages to their windows, which releases the
            // worker's SendMessage; PM_NOREMOVE leaves posted messages in the queue.
            PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
            continue;
        }
        // A failed wait falls back to a plain wait of up to ten seconds on the thread before the
        // time is checked again.
        if (result != WAIT_TIMEOUT)
            WaitForSingleObject(m_hThread.get(), 10000);
    }
    // The handles are closed only after the thread has ended or been terminated, since the worker
    // waits on them.
    m_hThread.reset();
    m_dwThreadId = 0;
    m_hWake.reset();
    m_hCancel.reset();
    m_hStarted.reset();
    return TRUE;
}

BOOL CEnclosureDevManager::Queue(BYTE letter, int nCode, HWND hReportWnd, LPARAM lReport) {
    {
        std::lock_guard guard(m_lock);
        m_queue.push_back({letter, nCode, hReportWnd, lReport});
    }
    // Before Start there is no wake event, so the command waits until the worker is next woken.
    if (m_hWake)
        SetEvent(m_hWake.get());
    return TRUE;
}

BOOL CEnclosureDevManager::BindLetter(BYTE letter, LPCTSTR lpszId) {
    if (letter < 'A' || letter > 'Z' || m_devs.empty())
        return FALSE;
    // The first chip object in m_devs whose id test accepts lpszId is bound, replacing any chip
    // already bound to that letter.
    for (const auto& dev : m_devs)
        if (dev->MatchHardwareId(lpszId)) {
            m_letters[letter - 'A'] = dev.get();
            return TRUE;
        }
    return FALSE;
}

BOOL CEnclosureDevManager::UnbindLetter(BYTE letter) {
    if (letter < 'A' || letter > 'Z')
        return FALSE;
    const BOOL wasSet = m_letters[letter - 'A'] != nullptr;
    m_letters[letter - 'A'] = nullptr;
    return wasSet;
}

CEnclosureDev* CEnclosureDevManager::GetBoundDev(BYTE letter) const {
    return letter >= 'A' && letter <= 'Z' ? m_letters[letter - 'A'].load() : nullptr;
}

DWORD WINAPI CEnclosureDevManager::ThreadProc(LPVOID pParam) {
    return static_cast<CEnclosureDevManager*>(pParam)->Run();
}

DWORD CEnclosureDevManager::Run() {
    // Every registered chip class gets one object, whether its library loads or not.
    for (ENCLOSURE_DEV_CLASS* entry = GetEnclosureDevClassList(); entry; entry = entry->pNext) {
        // Objects whose factory returns null are left out. The rest get the cancel event before
        // Init, so their retries can be called off from the first call on.
        std::unique_ptr<CEnclosureDev> dev(entry->pfnCreate());
        if (!dev)
            continue;
        dev->SetCancelEvent(m_hCancel.get());
        dev->Init(m_nOpenArg);
        // Inserting at the front undoes the list's reversed order: classes registered as X then Y
        // are listed as Y, X and end in m_devs as X, Y.
        m_devs.insert(m_devs.begin(), std::move(dev));
    }
    if (m_hStarted)
        SetEvent(m_hStarted.get());
    for (;;) {
        // Half a second without a wake makes a poll turn; the stop flag is checked after either
        // outcome.
        const DWORD wait = WaitForSingleObject(m_hWake.get(), 500);
        if (m_bStop)
            break;
        if (wait == WAIT_OBJECT_0) {
            // One wake drains the whole queue. The lock is taken only to pop, so Queue is never
            // held up while a command runs on a chip.
            for (;;) {
                Command command;
                {
                    std::lock_guard guard(m_lock);
                    if (m_queue.empty())
                        break;
                    command = m_queue.front();
                    m_queue.pop_front();
                }
                Execute(command);
                // List-models commands report each row themselves and get no final report.
                if (command.nCode != ENCLOSURE_CMD_LIST_MODELS && command.hReportWnd)
                    PostMessageW(command.hReportWnd, WM_ENCLOSURE_REPORT, 0, command.lReport);
            }
        } else if (wait == WAIT_TIMEOUT && m_bPoll) {
            PollButton();
        }
    }
    // Commands still queued are dropped; the LEDs go off once.
    {
        std::lock_guard guard(m_lock);
        m_queue.clear();
    }
    SwitchLedsOffForStop();
    for (auto& entry : m_letters)
        entry = nullptr;
    for (auto& dev : m_devs)
        dev->Close();
    m_devs.clear();
    return 0;
}

void CEnclosureDevManager::RunOnDev(CEnclosureDev* pDev, BYTE letter, int nCode) {
    switch (nCode) {
    case ENCLOSURE_CMD_OPEN:
        pDev->Enumerate();
        break;
    case ENCLOSURE_CMD_BOTH_ON:
        pDev->SetBothLeds(letter, TRUE);
        break;
    case ENCLOSURE_CMD_BOTH_OFF:
        pDev->SetBothLeds(letter, FALSE);
        break;
    case ENCLOSURE_CMD_READY_ON:
        pDev->SetReadyLed(letter, TRUE);
        break;
    case ENCLOSURE_CMD_READY_OFF:
        pDev->SetReadyLed(letter, FALSE);
        break;
    case ENCLOSURE_CMD_SECURE_ON:
        pDev->SetSecureLed(letter, TRUE);
        break;
    case ENCLOSURE_CMD_SECURE_OFF:
        pDev->SetSecureLed(letter, FALSE);
        break;
    default:
        break;
    }
}

void CEnclosureDevManager::Execute(const Command& command) {
    if (command.nCode == ENCLOSURE_CMD_LIST_MODELS) {
        if (!command.lReport)
            return;
        // One record is reused for every row. SendMessage returns only after the window has
        // handled it, so each row is read before the next one overwrites it.
        auto* record = reinterpret_cast<ENCLOSURE_MODEL_INFO*>(command.lReport);
        int rows = 0;
        for (const auto& dev : m_devs) {
            // rows counts across all chip objects and caps the records at 26: a first family with
            // 20 models leaves room for 6 of the next. A failed row is not counted and ends that
            // family's rows.
            for (int row = 0; rows < 26; ++row, ++rows) {
                if (!dev->GetModelInfo(row, record->strName, record->wVendorId, record->wProductId, record->byte))
                    break;
                if (command.hReportWnd)
                    SendMessageW(command.hReportWnd, WM_ENCLOSURE_REPORT, ENCLOSURE_CMD_LIST_MODELS, command.lReport);
            }
        }
        return;
    }
    if (command.letter >= 'A' && command.letter <= 'Z') {
        if (CEnclosureDev* dev = m_letters[command.letter - 'A'])
            RunOnDev(dev, command.letter, command.nCode);
        return;
    }
    if (command.letter != ENCLOSURE_ALL_LETTERS)
        return;
    // For all letters, each bound letter runs the command with letter 255, so a chip bound to two
    // letters receives it twice.
    for (const auto& entry : m_letters)
        if (CEnclosureDev* dev = entry.load())
            RunOnDev(dev, command.letter, command.nCode);
}

void CEnclosureDevManager::SwitchLedsOffForStop() {
    // Every bound letter's LEDs go off, each call tried once; a library whose calls themselves block cannot make
    // the stop outlast its time: the letters left when it is up keep their LEDs.
    const ULONGLONG ullDeadline = GetTickCount64() + kStopLedsMs;
    for (const auto& entry : m_letters) {
        // The deadline is checked only before each letter; a call already under way is not cut
        // short.
        if (GetTickCount64() > ullDeadline)
            break;
        if (CEnclosureDev* dev = entry.load())
            RunOnDev(dev, ENCLOSURE_ALL_LETTERS, ENCLOSURE_CMD_BOTH_OFF);
    }
}

void CEnclosureDevManager::PollButton() {
    if (!m_hReportWnd)
        return;
    for (const auto& entry : m_letters) {
        CEnclosureDev* dev = entry.load();
        // A chip bound to several letters is polled once per letter. Each press found sends the
        // button report and blocks the worker until the window has handled it.
        if (dev && dev->IsButtonPressed() && IsWindow(m_hReportWnd))
            SendMessageW(m_hReportWnd, WM_ENCLOSURE_REPORT, 0, m_lButtonReport);
    }
}
