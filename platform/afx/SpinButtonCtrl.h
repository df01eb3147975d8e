// CSpinButtonCtrl: the framework's up-down control class (a CWnd over "msctls_updown32" sending UDM_ messages).
#pragma once

#include "platform/afx/Wnd.h"
#include "platform/commctrl/commctrl.h"

// Every method is one UDM_ message to the up-down window, so the window must exist before any
// call.
class CSpinButtonCtrl : public CWnd {
    DECLARE_DYNAMIC(CSpinButtonCtrl)
public:
    CSpinButtonCtrl() = default;
    ~CSpinButtonCtrl() override;

    virtual BOOL Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID);

    // pAccel points to nAccel UDACCEL entries, each an elapsed time in seconds and the step to use
    // from then on.
    BOOL SetAccel(int nAccel, UDACCEL* pAccel) {
        return static_cast<BOOL>(
            SendMessage(UDM_SETACCEL, static_cast<WPARAM>(nAccel), reinterpret_cast<LPARAM>(pAccel)));
    }
    // Fills up to nAccel entries of pAccel and answers how many accelerators the control holds,
    // which can be more than were copied.
    UINT GetAccel(int nAccel, UDACCEL* pAccel) const {
        return static_cast<UINT>(
            SendMessage(UDM_GETACCEL, static_cast<WPARAM>(nAccel), reinterpret_cast<LPARAM>(pAccel)));
    }
    // nBase is 10 or 16; the answer is the previous base, or 0 when nBase was neither.
    int SetBase(int nBase) { return static_cast<int>(SendMessage(UDM_SETBASE, static_cast<WPARAM>(nBase))); }
    UINT GetBase() const { return static_cast<UINT>(SendMessage(UDM_GETBASE)); }
    // A null pWndBuddy sends a null handle and so removes the buddy; the previous buddy comes back
    // through CWnd::FromHandle.
    CWnd* SetBuddy(CWnd* pWndBuddy) {
        return CWnd::FromHandle(reinterpret_cast<HWND>(
            SendMessage(UDM_SETBUDDY, reinterpret_cast<WPARAM>(pWndBuddy ? pWndBuddy->GetSafeHwnd() : nullptr))));
    }
    CWnd* GetBuddy() const { return CWnd::FromHandle(reinterpret_cast<HWND>(SendMessage(UDM_GETBUDDY))); }
    // The 16-bit position; the high word of the answer is non-zero when the buddy's text is no number in the range.
    int GetPos() const { return static_cast<int>(SendMessage(UDM_GETPOS)); }
    // MAKELPARAM keeps only the low 16 bits of nPos, so 70000 is sent as 4464. The previous
    // position is read back through short, so a previous -5 returns as -5 and not as 65531.
    int SetPos(int nPos) {
        return static_cast<int>(static_cast<short>(SendMessage(UDM_SETPOS, 0, MAKELPARAM(nPos, 0))));
    }
    // lpbError may be null; when given, it receives non-zero if the buddy's text is no number in
    // the range.
    int GetPos32(LPBOOL lpbError = nullptr) const {
        return static_cast<int>(SendMessage(UDM_GETPOS32, 0, reinterpret_cast<LPARAM>(lpbError)));
    }
    int SetPos32(int nPos) { return static_cast<int>(SendMessage(UDM_SETPOS32, 0, static_cast<LPARAM>(nPos))); }
    // UDM_SETRANGE takes the upper limit in the low word and the lower in the high word, hence the
    // swapped order; a lower above the upper makes the up arrow count down.
    void SetRange(short nLower, short nUpper) { SendMessage(UDM_SETRANGE, 0, MAKELPARAM(nUpper, nLower)); }
    void SetRange32(int nLower, int nUpper) {
        SendMessage(UDM_SETRANGE32, static_cast<WPARAM>(nLower), static_cast<LPARAM>(nUpper));
    }
    // The control writes both limits through the addresses passed, so both references are filled
    // by one message.
    void GetRange32(int& nLower, int& nUpper) const {
        SendMessage(UDM_GETRANGE32, reinterpret_cast<WPARAM>(&nLower), reinterpret_cast<LPARAM>(&nUpper));
    }
};
