/*
 * Handles the behaviour of an owner-drawn picture button. On subclassing and on every BM_SETSTYLE
 * it forces the type bits to BS_OWNERDRAW, while remembering check-box and default state. It
 * handles the reflected WM_DRAWITEM through DrawItem. For flat buttons it tracks hover with
 * TrackMouseEvent and cancels it on leave, focus loss, cancel mode, deactivation and disabling. A
 * click toggles the check, opens the drop-down menu or opens the URL, in that order of preference.
 * m_bMouseOnButton, m_nCheck and m_bMenuDisplayed are the state these handlers share, and each
 * change to them is followed by a repaint request.
 */
#include "app/PictureButton.h"

#include "app/BCMenu.h"

#include "platform/shell/shellexecute.h"
#include "platform/ui/dialog.h"
#include "platform/ui/input.h"
#include "platform/ui/menu.h"
#include "platform/ui/sound.h"

#include <memory>
#include <utility>

IMPLEMENT_DYNAMIC(CPictureButton, CButton)

BEGIN_MESSAGE_MAP(CPictureButton, CButton)
ON_WM_MOUSEMOVE()
ON_WM_MOUSELEAVE()
ON_WM_KILLFOCUS()
ON_WM_CANCELMODE()
ON_WM_ACTIVATE()
ON_WM_ENABLE()
ON_WM_SETCURSOR()
ON_WM_GETDLGCODE()
ON_WM_SYSCOLORCHANGE()
ON_WM_CTLCOLOR_REFLECT()
ON_CONTROL_REFLECT_EX(BN_CLICKED, OnClicked)
ON_MESSAGE(BM_SETSTYLE, OnSetStyle)
ON_MESSAGE(BM_SETCHECK, OnSetCheck)
ON_MESSAGE(BM_GETCHECK, OnGetCheck)
ON_MESSAGE(WM_MENUCHAR, OnMenuChar)
END_MESSAGE_MAP()

namespace {

// The low four style bits hold a button's type (BS_PUSHBUTTON through BS_OWNERDRAW).
constexpr DWORD kTypeMask = 0x0F;

} // namespace

CPictureButton::CPictureButton() {
    // There is no window yet, so the default colours are set without a repaint.
    ResetStateColors(FALSE);
}

DWORD CPictureButton::SetPopupMenu(int nMenu, CWnd* pOwner, int nDrawMode, int nToolbarId, int nCellWidth,
                                   int nCellHeight, COLORREF crTransparent, BOOL bRepaint) {
    // The old menu is dropped first, so any failure below leaves the button with no menu.
    m_pMenu.reset();
    m_hMenuOwner = nullptr;
    m_bMenuDisplayed = FALSE;
    if (nMenu) {
        BCMenu::SetDrawMode(nDrawMode);
        // The menu is built in a local owner and moves into m_pMenu only after both resources
        // load; a failed load frees it on return.
        auto pMenu = std::make_unique<BCMenu>();
        if (!pMenu->LoadMenuResource(static_cast<UINT>(nMenu)))
            return BTNST_INVALIDRESOURCE;
        if (nToolbarId) {
            pMenu->SetTransparentColor(crTransparent);
            pMenu->SetImageCellSize(nCellWidth, nCellHeight);
            if (!pMenu->LoadToolbarImages(static_cast<UINT>(nToolbarId)))
                return BTNST_INVALIDRESOURCE;
        }
        m_pMenu = std::move(pMenu);
        m_hMenuOwner = pOwner ? pOwner->GetSafeHwnd() : nullptr;
    }
    if (bRepaint && m_hWnd)
        Invalidate();
    return BTNST_OK;
}

DWORD CPictureButton::SetMenuCallback(HWND hWnd, UINT nMessage, LPARAM lParam) {
    m_csCallbacks = {hWnd, nMessage, lParam};
    return BTNST_OK;
}

// lParam carries the menu's handle. Only BCMenu menus get their mnemonic lookup; all others get
// the default answer.
LRESULT CPictureButton::OnMenuChar(WPARAM wParam, LPARAM lParam) {
    auto* pMenu = CMenu::FromHandle(reinterpret_cast<HMENU>(lParam));
    if (BCMenu::IsOurMenu(pMenu))
        return BCMenu::MenuChar(LOWORD(wParam), HIWORD(wParam), pMenu);
    return Default();
}

CPictureButton::~CPictureButton() {
    // The original bitmap goes back into the background DC before FreeResources, so no bitmap is
    // still selected into it when it is released.
    if (m_dcBk.GetSafeHdc() && m_pbmpOldBk)
        m_dcBk.SelectObject(m_pbmpOldBk);
    FreeResources();
    if (m_hCursor)
        ::DestroyCursor(m_hCursor);
    if (m_hWnd)
        DestroyWindow();
}

void CPictureButton::PreSubclassWindow() {
    const DWORD type = GetStyle() & kTypeMask;
    // BS_CHECKBOX, BS_AUTOCHECKBOX and the other types with that bit.
    if (type & BS_CHECKBOX)
        m_bIsCheckBox = TRUE;
    if (type == BS_DEFPUSHBUTTON)
        m_bIsDefault = TRUE;
    // SWP_FRAMECHANGED makes the window apply the changed style, and it happens before the base
    // PreSubclassWindow runs.
    ModifyStyle(kTypeMask, BS_OWNERDRAW, SWP_FRAMECHANGED);
    CButton::PreSubclassWindow();
}

// The dialog manager sends BM_SETSTYLE with BS_DEFPUSHBUTTON or BS_PUSHBUTTON as the default
// button moves. The choice is remembered, but the style is forwarded with its type replaced by
// BS_OWNERDRAW, so the button stays owner-drawn. Other types leave m_bIsDefault as it was.
LRESULT CPictureButton::OnSetStyle(WPARAM wParam, LPARAM lParam) {
    const UINT type = static_cast<UINT>(wParam) & kTypeMask;
    if (type == BS_DEFPUSHBUTTON)
        m_bIsDefault = TRUE;
    else if (type == BS_PUSHBUTTON)
        m_bIsDefault = FALSE;
    return DefWindowProc(BM_SETSTYLE, (wParam & ~static_cast<WPARAM>(kTypeMask)) | BS_OWNERDRAW, lParam);
}

UINT CPictureButton::OnGetDlgCode() {
    UINT code = static_cast<UINT>(Default());
    // Both default-button bits are cleared from the default answer, and the one matching
    // m_bIsDefault is set, so the dialog manager treats the button as its remembered state says.
    code &= ~static_cast<UINT>(DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON);
    return code | static_cast<UINT>(m_bIsDefault ? DLGC_DEFPUSHBUTTON : DLGC_UNDEFPUSHBUTTON);
}

HBRUSH CPictureButton::CtlColor(CDC*, UINT) {
    // The reflected WM_CTLCOLOR answers a hollow brush, so the control's background is not filled
    // with a solid colour.
    return static_cast<HBRUSH>(::GetStockObject(NULL_BRUSH));
}

LRESULT CPictureButton::OnSetCheck(WPARAM wParam, LPARAM) {
    // Checked and indeterminate both become 1, and the message is never passed on. Non-check-box
    // buttons ignore it.
    if (m_bIsCheckBox)
        SetCheck(wParam == BST_CHECKED || wParam == BST_INDETERMINATE ? 1 : 0);
    return 0;
}

LRESULT CPictureButton::OnGetCheck(WPARAM, LPARAM) {
    // The answer is 0 or 1, never BST_INDETERMINATE.
    return m_nCheck;
}

void CPictureButton::SetCheck(int nCheck, BOOL bRepaint) {
    if (!m_bIsCheckBox)
        return;
    m_nCheck = nCheck ? 1 : 0;
    if (bRepaint && m_hWnd)
        Invalidate();
}

BOOL CPictureButton::PreTranslateMessage(MSG* pMsg) {
    // The tooltip is created lazily on the first message once the window exists, starting inactive
    // with tips wrapped at 400 pixels.
    if (!m_ToolTip.GetSafeHwnd() && m_hWnd && m_ToolTip.Create(this, m_dwToolTipStyle)) {
        m_ToolTip.Activate(FALSE);
        m_ToolTip.SetMaxTipWidth(400);
    }
    if (m_ToolTip.GetSafeHwnd())
        m_ToolTip.RelayEvent(pMsg);
    // A double click counts as two clicks.
    if (pMsg->message == WM_LBUTTONDBLCLK)
        pMsg->message = WM_LBUTTONDOWN;
    return CButton::PreTranslateMessage(pMsg);
}

BOOL CPictureButton::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
    // WM_DRAWITEM is reflected back to the button and painted here; returning TRUE keeps the
    // parent from handling it. pResult may be null.
    if (message == WM_DRAWITEM) {
        DrawItem(reinterpret_cast<DRAWITEMSTRUCT*>(lParam));
        if (pResult)
            *pResult = TRUE;
        return TRUE;
    }
    return CButton::OnChildNotify(message, wParam, lParam, pResult);
}

// ---- Hover ----

void CPictureButton::OnMouseMove(UINT nFlags, CPoint point) {
    CButton::OnMouseMove(nFlags, point);
    if (!m_bIsFlat)
        return;
    // While the left button is held, the pointer counts only if it was already over the button, so
    // dragging in from outside does not light it.
    if ((nFlags & MK_LBUTTON) && !m_bMouseOnButton)
        return;
    CPoint screen = point;
    ClientToScreen(&screen);
    // WindowFromPoint makes a window covering the button count as not hovering.
    const HWND under = ::WindowFromPoint(screen);
    // m_bAlwaysTrack is TRUE by default; when it is cleared, hover needs an active window on this
    // thread.
    const bool active = m_bAlwaysTrack || ::GetActiveWindow() != nullptr;
    if (under == m_hWnd && active) {
        // Entering the button invalidates it, plays hover sound slot 0 and requests one
        // WM_MOUSELEAVE. That request ends after one leave, so it is re-armed on each entry.
        if (!m_bMouseOnButton) {
            m_bMouseOnButton = TRUE;
            Invalidate();
            if (m_csSounds[0].lpszSound)
                ::PlaySoundW(m_csSounds[0].lpszSound, m_csSounds[0].hMod, m_csSounds[0].dwFlags);
            TRACKMOUSEEVENT track{};
            track.cbSize = sizeof track;
            track.dwFlags = TME_LEAVE;
            track.hwndTrack = m_hWnd;
            ::TrackMouseEvent(&track);
        }
    } else {
        CancelHover();
    }
}

void CPictureButton::CancelHover() {
    // Calling this when the button is not hovered does nothing, so the many handlers below can
    // call it freely.
    if (m_bMouseOnButton) {
        m_bMouseOnButton = FALSE;
        if (m_hWnd)
            Invalidate();
    }
}

void CPictureButton::OnMouseLeave() {
    CancelHover();
    CButton::OnMouseLeave();
}

void CPictureButton::OnKillFocus(CWnd* pNewWnd) {
    CButton::OnKillFocus(pNewWnd);
    CancelHover();
}

void CPictureButton::OnCancelMode() {
    CButton::OnCancelMode();
    CancelHover();
}

void CPictureButton::OnActivate(UINT nState, CWnd* pWndOther, BOOL bMinimized) {
    CButton::OnActivate(nState, pWndOther, bMinimized);
    if (nState == WA_INACTIVE)
        CancelHover();
}

void CPictureButton::OnEnable(BOOL bEnable) {
    CButton::OnEnable(bEnable);
    if (!bEnable) {
        // A disabled button hands the focus on to the next tab item.
        if (CWnd* pParent = GetParent()) {
            // Focus goes to the next tab item in the parent, or to the parent when there is none.
            if (HWND next = ::GetNextDlgTabItem(pParent->GetSafeHwnd(), m_hWnd, FALSE))
                ::SetFocus(next);
            else
                pParent->SetFocus();
        }
        CancelHover();
    }
}

BOOL CPictureButton::OnSetCursor(CWnd* pWnd, UINT nHitTest, UINT message) {
    // The custom cursor wins for every hit-test area.
    if (m_hCursor) {
        ::SetCursor(m_hCursor);
        return TRUE;
    }
    return CButton::OnSetCursor(pWnd, nHitTest, message);
}

void CPictureButton::OnSysColorChange() {
    CButton::OnSysColorChange();
    // The cached parent background is dropped along with its saved old-bitmap pointer, and the
    // colours are reset with a repaint.
    m_dcBk.DeleteDC();
    m_bmpBk.DeleteObject();
    m_pbmpOldBk = nullptr;
    ResetStateColors();
}

// ---- Click ----

BOOL CPictureButton::OnClicked() {
    if (m_csSounds[1].lpszSound)
        ::PlaySoundW(m_csSounds[1].lpszSound, m_csSounds[1].hMod, m_csSounds[1].dwFlags);
    if (m_bIsCheckBox) {
        // This toggles between 0 and 1.
        m_nCheck = !m_nCheck;
        Invalidate();
    } else if (m_pMenu) {
        m_bMenuDisplayed = TRUE;
        Invalidate();
        // UpdateWindow paints the pressed look now, before the modal menu loop below blocks
        // painting.
        UpdateWindow();
        // The callback window gets the menu handle as wParam, so it can adjust the items before
        // they show.
        if (m_csCallbacks.hWnd)
            ::SendMessageW(m_csCallbacks.hWnd, m_csCallbacks.nMessage, reinterpret_cast<WPARAM>(m_pMenu->m_hMenu),
                           m_csCallbacks.lParam);
        CRect rect;
        GetWindowRect(&rect);
        UINT nCommand = 0;
        // TPM_RETURNCMD with TPM_NONOTIFY returns the chosen id instead of sending it to the
        // button. The menu opens at the button's bottom-left in screen coordinates, and dismissing
        // it gives 0.
        if (CMenu* pSub = m_pMenu->GetSubMenu(0))
            nCommand = static_cast<UINT>(
                ::TrackPopupMenuEx(pSub->m_hMenu, TPM_LEFTALIGN | TPM_RIGHTBUTTON | TPM_NONOTIFY | TPM_RETURNCMD,
                                   rect.left, rect.bottom, m_hWnd, nullptr));
        m_bMenuDisplayed = FALSE;
        Invalidate();
        // Posting lets the owner run the command after this click handler has returned.
        if (nCommand && m_hMenuOwner)
            ::PostMessageW(m_hMenuOwner, WM_COMMAND, MAKEWPARAM(nCommand, 0), 0);
    } else if (m_szURL[0]) {
        SHELLEXECUTEINFOW info{};
        info.cbSize = sizeof info;
        // SEE_MASK_FLAG_NO_UI suppresses error dialogs, and the result is not checked.
        info.fMask = SEE_MASK_FLAG_NO_UI;
        info.lpVerb = u"open";
        info.lpFile = m_szURL;
        info.nShow = SW_SHOWMAXIMIZED;
        ::ShellExecuteExW(&info);
    }
    // The parent hears the click too.
    return FALSE;
}
