/*
 * Implements the hidden window that receives the companion program's messages, and the automation
 * client used for its LED calls. CEnclosureDriver calls dispatch ids 1 to 5 through InvokeHelper.
 * Incoming messages go to the function pointers installed by the setters. When a secure-LED call
 * is refused because the thread is inside an input-synchronous call, the request is saved and a
 * timer posts it again, so it runs later from the window's own queue.
 */
#include "storage/EnclosureWnd.h"

IMPLEMENT_DYNAMIC(CEnclosureWnd, CWnd)

namespace {

// Shared by every instance. It counts retry ticks and goes back to 0 only when it passes 5, not
// when a retry succeeds.
int g_nRetryCount = 0;

} // namespace

long CEnclosureDriver::TurnOnSecureLed(long nDrive, short bOn) {
    long result = 0;
    // The type string lists the arguments in the order they are passed: a 4-byte drive index, then
    // a 2-byte flag. InvokeHelper reports failure by throwing, not by returning a code.
    static const BYTE params[] = VTS_I4 VTS_I2;
    InvokeHelper(1, DISPATCH_METHOD, VT_I4, &result, params, nDrive, bOn);
    return result;
}

long CEnclosureDriver::TurnOnReadyLed(long nDrive, short bOn) {
    long result = 0;
    static const BYTE params[] = VTS_I4 VTS_I2;
    InvokeHelper(2, DISPATCH_METHOD, VT_I4, &result, params, nDrive, bOn);
    return result;
}

long CEnclosureDriver::IsEffectiveLogicalDrive(long nDrive) {
    long result = 0;
    static const BYTE params[] = VTS_I4;
    InvokeHelper(3, DISPATCH_METHOD, VT_I4, &result, params, nDrive);
    return result;
}

long CEnclosureDriver::RegisterNotify(long lValue1, long lValue2) {
    long result = 0;
    static const BYTE params[] = VTS_I4 VTS_I4;
    InvokeHelper(4, DISPATCH_METHOD, VT_I4, &result, params, lValue1, lValue2);
    return result;
}

long CEnclosureDriver::IsEffectivePhysicalDrive(long nDrive) {
    long result = 0;
    static const BYTE params[] = VTS_I4;
    InvokeHelper(5, DISPATCH_METHOD, VT_I4, &result, params, nDrive);
    return result;
}

BEGIN_MESSAGE_MAP(CEnclosureWnd, CWnd)
    ON_WM_CREATE()
    ON_WM_DESTROY()
    ON_WM_TIMER()
    ON_MESSAGE(WM_ONE_TOUCH_NOTIFY, OnOTBNotify)
    ON_MESSAGE(WM_CONFIG_DISK_REQUEST, OnConfigDiskRequest)
    ON_MESSAGE(WM_ENCLOSURE_SECURE_LED, OnTurnOnSecureLed)
END_MESSAGE_MAP()

CEnclosureWnd::~CEnclosureWnd() {
    // Destroying the window runs OnDestroy, which stops the retry timer and releases the
    // automation object.
    if (m_hWnd)
        DestroyWindow();
}

int CEnclosureWnd::GetRetryCount() {
    return g_nRetryCount;
}

BOOL CEnclosureWnd::Create() {
    // A second call keeps the existing window and creates no new one.
    if (m_hWnd)
        return TRUE;
    CreateEx(WS_EX_TOPMOST, _T("STATIC"), _T("ONE_TOUCH_NOTIFY_TARGET"), WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
             nullptr);
    return m_hWnd != nullptr;
}

int CEnclosureWnd::OnCreate(LPCREATESTRUCTW lpCreateStruct) {
    const int result = CWnd::OnCreate(lpCreateStruct);
    // Without the companion program the window lives on; LED requests are then simply lost.
    m_driver.CreateDispatch(_T("Enclosure.Application"));
    return result;
}

void CEnclosureWnd::OnDestroy() {
    CWnd::OnDestroy();
    KillTimer(kEnclosureRetryTimer);
    m_driver.ReleaseDispatch();
}

void CEnclosureWnd::SetHandler(OneTouchHandler pfnHandler, void* pUserData) {
    m_pfnHandler = pfnHandler;
    // The user data is cleared together with the handler, so a removed handler leaves no stale
    // pointer behind.
    m_pHandlerData = pfnHandler ? pUserData : nullptr;
}

void CEnclosureWnd::SetConfigDiskHandler(ConfigDiskHandler pfnHandler, void* pUserData) {
    m_pfnConfigDiskHandler = pfnHandler;
    m_pConfigDiskData = pfnHandler ? pUserData : nullptr;
}

LRESULT CEnclosureWnd::OnConfigDiskRequest(WPARAM, LPARAM) {
    if (m_pfnConfigDiskHandler)
        m_pfnConfigDiskHandler(m_pConfigDiskData);
    return 0;
}

LRESULT CEnclosureWnd::OnOTBNotify(WPARAM wParam, LPARAM lParam) {
    if (m_pfnHandler)
        m_pfnHandler(m_pHandlerData, wParam, lParam);
    return 0;
}

LRESULT CEnclosureWnd::OnTurnOnSecureLed(WPARAM wParam, LPARAM lParam) {
    TurnOnSecureLed(static_cast<int>(wParam), static_cast<BOOL>(lParam));
    return 0;
}

void CEnclosureWnd::TurnOnSecureLed(int nDrive, BOOL bOn) {
    try {
        m_driver.TurnOnSecureLed(nDrive, static_cast<short>(bOn));
    } catch (COleException* e) {
        // Only this refusal is retried: it happens when the thread is handling a message sent from
        // another thread. The request replaces any earlier pending one, and SetTimer with the same
        // id restarts the 300 ms timer. Every other failure is swallowed and the request is lost.
        if (e->m_sc == RPC_E_CANTCALLOUT_ININPUTSYNCCALL) {
            m_nPendingDrive = nDrive;
            m_bPendingOn = bOn;
            SetTimer(kEnclosureRetryTimer, 300, nullptr);
        }
        e->Delete();
    } catch (COleDispatchException* e) {
        if (e->m_scError == RPC_E_CANTCALLOUT_ININPUTSYNCCALL) {
            m_nPendingDrive = nDrive;
            m_bPendingOn = bOn;
            SetTimer(kEnclosureRetryTimer, 300, nullptr);
        }
        e->Delete();
    }
}

void CEnclosureWnd::OnTimer(UINT_PTR nIDEvent) {
    if (nIDEvent == kEnclosureRetryTimer) {
        // The timer keeps running after a successful retry. Ticks 1 to 5 each post the saved
        // request; tick 6 resets the count and stops the timer.
        if (++g_nRetryCount > 5) {
            g_nRetryCount = 0;
            KillTimer(kEnclosureRetryTimer);
        } else {
            // The request is posted, so the repeat runs from this thread's queue, outside any sent
            // message.
            PostMessage(WM_ENCLOSURE_SECURE_LED, static_cast<WPARAM>(m_nPendingDrive), m_bPendingOn);
        }
    }
    CWnd::OnTimer(nIDEvent);
}
