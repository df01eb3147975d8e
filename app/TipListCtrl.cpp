/*
 * A list control that shows a balloon tip for the item under the cursor and reports finished
 * scrolls to a callback. EnableTips stores the callback and creates the balloon with four icons.
 * PreTranslateMessage relays messages to the balloon, a mouse leave hides it, and an insert
 * refreshes it. The tip text comes from the hit item's cells.
 */
#include "app/TipListCtrl.h"

#include "resources/KovraIds.h"

#include "platform/commctrl/commctrl.h"
#include "platform/ui/input.h"
#include "platform/ui/window.h"

IMPLEMENT_DYNAMIC(CTipListCtrl, CListCtrl)

BEGIN_MESSAGE_MAP(CTipListCtrl, CListCtrl)
ON_WM_MOUSEMOVE()
ON_WM_MOUSELEAVE()
ON_NOTIFY_REFLECT(LVN_INSERTITEM, OnInsertItem)
ON_WM_HSCROLL()
ON_WM_VSCROLL()
END_MESSAGE_MAP()

BOOL CTipListCtrl::EnableTips(UINT nIconType4, UINT nIconType2, UINT nIconType1, UINT nIconType8,
                              ScrollCallback pfnCallback, LPVOID lpParam) {
    m_bTipsEnabled = TRUE;
    m_pfnScrollCallback = pfnCallback;
    m_lpCallbackParam = lpParam;
    // The result is that of creating the balloon, but the tips flag and the callback are set even
    // when creation fails.
    return m_balloon.Create(this, nIconType4, nIconType2, nIconType1, nIconType8);
}

BOOL CTipListCtrl::EnableLogTips(ScrollCallback pfnCallback, LPVOID lpParam) {
    return EnableTips(IDI_LOG_ERROR, IDI_LOG_WARNING, IDI_LOG_INFORMATION, IDI_LOG_DEBUG, pfnCallback, lpParam);
}

BOOL CTipListCtrl::GetTipText(DWORD* pItemData, CString& strText) {
    POINT pt{};
    GetCursorPos(&pt);
    ScreenToClient(&pt);
    LVHITTESTINFO hit{};
    hit.pt = pt;
    const int nItem = HitTest(&hit);
    if (nItem < 0)
        return FALSE;
    if (pItemData)
        *pItemData = static_cast<DWORD>(GetItemData(nItem));
    // Joins the second and third column cells with a newline, so cells "A" and "B" give "A\nB".
    strText.Format(u"%s\n%s", static_cast<LPCTSTR>(GetItemText(nItem, 1)), static_cast<LPCTSTR>(GetItemText(nItem, 2)));
    return TRUE;
}

void CTipListCtrl::ClearScrollCallback() {
    m_pfnScrollCallback = nullptr;
    m_lpCallbackParam = nullptr;
}

BOOL CTipListCtrl::PreTranslateMessage(MSG* pMsg) {
    m_balloon.RelayEvent(pMsg);
    return CListCtrl::PreTranslateMessage(pMsg);
}

void CTipListCtrl::OnMouseMove(UINT nFlags, CPoint point) {
    // TME_LEAVE asks for a single WM_MOUSELEAVE. The flag stops a new request on every move until
    // OnMouseLeave clears it.
    if (!m_balloon.tracking) {
        m_balloon.tracking = TRUE;
        TRACKMOUSEEVENT track{};
        track.cbSize = sizeof track;
        track.dwFlags = TME_LEAVE;
        track.hwndTrack = m_hWnd;
        track.dwHoverTime = 0;
        TrackMouseEvent(&track);
    }
    CListCtrl::OnMouseMove(nFlags, point);
}

void CTipListCtrl::OnMouseLeave() {
    m_balloon.tracking = FALSE;
    if (m_balloon.GetSafeHwnd())
        m_balloon.ShowWindow(SW_HIDE);
}

void CTipListCtrl::OnInsertItem(NMHDR*, LRESULT* pResult) {
    if (m_bTipsEnabled)
        m_balloon.Refresh();
    *pResult = 0;
}

void CTipListCtrl::OnScrolled(UINT nSBCode) {
    // Only the end of a scroll on a non-empty list calls back. A callback that returns FALSE is
    // dropped, so later scrolls call nothing.
    if (nSBCode != SB_ENDSCROLL || GetItemCount() <= 0 || !m_pfnScrollCallback)
        return;
    if (!m_pfnScrollCallback(m_lpCallbackParam))
        ClearScrollCallback();
}

void CTipListCtrl::OnHScroll(UINT nSBCode, UINT nPos, CScrollBar* pScrollBar) {
    OnScrolled(nSBCode);
    CListCtrl::OnHScroll(nSBCode, nPos, pScrollBar);
}

void CTipListCtrl::OnVScroll(UINT nSBCode, UINT nPos, CScrollBar* pScrollBar) {
    OnScrolled(nSBCode);
    CListCtrl::OnVScroll(nSBCode, nPos, pScrollBar);
}
