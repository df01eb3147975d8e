// CPictureButton: state colours, the looks (flat, border, layout, pressed style), cursor, tooltip, background,
// URL and sounds.
#include "app/PictureButton.h"

#include "platform/afx/ModuleState.h"
#include "platform/ui/paint.h"
#include "platform/ui/sound.h"

#include <algorithm>
#include <string>

// ---- Colours and looks ----

DWORD CPictureButton::SetStateColor(int nIndex, COLORREF crColor, BOOL bRepaint) {
    if (nIndex < 0 || nIndex >= BTNST_MAX_COLORS)
        return BTNST_INVALIDINDEX;
    m_crColors[nIndex] = crColor;
    if (bRepaint && m_hWnd)
        Invalidate();
    return BTNST_OK;
}

// An out-of-range index is reported before a null pColor.
DWORD CPictureButton::GetStateColor(int nIndex, COLORREF* pColor) const {
    if (nIndex < 0 || nIndex >= BTNST_MAX_COLORS)
        return BTNST_INVALIDINDEX;
    if (!pColor)
        return BTNST_BADPARAM;
    *pColor = m_crColors[nIndex];
    return BTNST_OK;
}

DWORD CPictureButton::ShiftStateColor(int nIndex, short shShade, BOOL bRepaint) {
    if (nIndex < 0 || nIndex >= BTNST_MAX_COLORS)
        return BTNST_INVALIDINDEX;
    if (shShade < -255 || shShade > 255)
        return BTNST_BADPARAM;
    // Adds shShade to all three channels of one state colour. Example: (250, 100, 10) with +20
    // becomes (255, 105, 15), and with −30 becomes (240, 90, 0), because the channel nearest its
    // bound limits the amount.
    const COLORREF c = m_crColors[nIndex];
    const int r = GetRValue(c), g = GetGValue(c), b = GetBValue(c);
    int shade = shShade;
    // One amount for all three channels, so that none leaves 0..255.
    if (shade > 0)
        shade = std::min({shade, 255 - r, 255 - g, 255 - b});
    else
        shade = std::max({shade, -r, -g, -b});
    m_crColors[nIndex] = RGB(r + shade, g + shade, b + shade);
    if (bRepaint && m_hWnd)
        Invalidate();
    return BTNST_OK;
}

DWORD CPictureButton::ResetStateColors(BOOL bRepaint) {
    const COLORREF face = ::GetSysColor(COLOR_BTNFACE);
    const COLORREF text = ::GetSysColor(COLOR_BTNTEXT);
    // The in, out and focus states all get the system face and text colours, so hovering and focus
    // change no colours until other ones are set.
    m_crColors[BTNST_COLOR_BK_IN] = face;
    m_crColors[BTNST_COLOR_FG_IN] = text;
    m_crColors[BTNST_COLOR_BK_OUT] = face;
    m_crColors[BTNST_COLOR_FG_OUT] = text;
    m_crColors[BTNST_COLOR_BK_FOCUS] = face;
    m_crColors[BTNST_COLOR_FG_FOCUS] = text;
    if (bRepaint && m_hWnd)
        Invalidate();
    return BTNST_OK;
}

DWORD CPictureButton::SetFlat(BOOL bFlat, BOOL bRepaint) {
    m_bIsFlat = bFlat;
    if (bRepaint && m_hWnd)
        Invalidate();
    return BTNST_OK;
}

DWORD CPictureButton::SetDrawBorder(BOOL bDraw, BOOL bRepaint) {
    m_bDrawBorder = bDraw;
    if (bRepaint && m_hWnd)
        Invalidate();
    return BTNST_OK;
}

DWORD CPictureButton::SetFlatFocus(BOOL bFlatFocus, BOOL bRepaint) {
    m_bDrawFlatFocus = bFlatFocus;
    if (bRepaint && m_hWnd)
        Invalidate();
    return BTNST_OK;
}

DWORD CPictureButton::SetImageLayout(BYTE byLayout, BOOL bRepaint) {
    // Layouts 0 to 2 put the image left of, above or right of the caption; 3 falls to
    // PrepareImageRect's default, the item's top-left corner.
    if (byLayout > 3)
        return BTNST_INVALIDALIGN;
    m_byImageLayout = byLayout;
    if (bRepaint && m_hWnd)
        Invalidate();
    return BTNST_OK;
}

DWORD CPictureButton::SetPressedStyle(BYTE byStyle, BOOL bRepaint) {
    // Style 0 shifts a pressed image and caption one pixel right and down, style 1 two pixels
    // down; other values are refused and the offset is kept.
    if (byStyle == 0)
        m_ptPressedOffset = CPoint(1, 1);
    else if (byStyle == 1)
        m_ptPressedOffset = CPoint(0, 2);
    else
        return BTNST_INVALIDPRESSEDSTYLE;
    if (bRepaint && m_hWnd)
        Invalidate();
    return BTNST_OK;
}

DWORD CPictureButton::SetTrackWhenInactive(BOOL bTrack) {
    m_bAlwaysTrack = bTrack;
    return BTNST_OK;
}

DWORD CPictureButton::SetHoverCursor(int nCursorId, BOOL bRepaint) {
    // The previous cursor is destroyed first, so a failed load leaves the button with no hover
    // cursor.
    if (m_hCursor) {
        ::DestroyCursor(m_hCursor);
        m_hCursor = nullptr;
    }
    if (nCursorId) {
        m_hCursor = reinterpret_cast<HCURSOR>(
            ::LoadImageW(AfxGetResourceHandle(), MAKEINTRESOURCEW(nCursorId), IMAGE_CURSOR, 0, 0, 0));
        if (!m_hCursor)
            return BTNST_INVALIDRESOURCE;
    }
    if (bRepaint && m_hWnd)
        Invalidate();
    return BTNST_OK;
}

void CPictureButton::SetTooltipText(LPCTSTR lpszText, BOOL bActivate) {
    if (!lpszText || !m_hWnd)
        return;
    // The tooltip window is created on first use with m_dwToolTipStyle as it is then, so
    // EnableBalloonTooltip must run before the first SetTooltipText to take effect. It stays
    // inactive until the end of this call, and the 400-pixel maximum width lets long texts wrap
    // onto several lines.
    if (!m_ToolTip.GetSafeHwnd()) {
        if (!m_ToolTip.Create(this, m_dwToolTipStyle))
            return;
        m_ToolTip.Activate(FALSE);
        m_ToolTip.SetMaxTipWidth(400);
    }
    // A single tool with id 1 covers the client rectangle as it was on the first call; later calls
    // change only its text.
    if (m_ToolTip.GetToolCount() == 0) {
        CRect rect;
        GetClientRect(&rect);
        m_ToolTip.AddTool(this, lpszText, &rect, 1);
    }
    m_ToolTip.UpdateTipText(lpszText, this, 1);
    m_ToolTip.Activate(bActivate);
}

void CPictureButton::SetTooltipText(int nText, BOOL bActivate) {
    CString text;
    text.LoadString(static_cast<UINT>(nText));
    SetTooltipText(text, bActivate);
}

void CPictureButton::ActivateTooltip(BOOL bActivate) {
    // Does nothing until a tooltip has been set up with its tool.
    if (m_ToolTip.GetSafeHwnd() && m_ToolTip.GetToolCount() > 0)
        m_ToolTip.Activate(bActivate);
}

void CPictureButton::EnableBalloonTooltip() {
    m_dwToolTipStyle |= TTS_BALLOON;
}

DWORD CPictureButton::UseParentBackground(BOOL bRepaint) {
    // Switches to drawing the parent's pixels and drops any cached copy, first restoring the DC's
    // original bitmap so m_bmpBk is not selected when deleted; the next DrawItem captures the
    // background afresh.
    m_bDrawTransparent = TRUE;
    if (m_dcBk.GetSafeHdc() && m_pbmpOldBk)
        m_dcBk.SelectObject(m_pbmpOldBk);
    m_dcBk.DeleteDC();
    m_bmpBk.DeleteObject();
    m_pbmpOldBk = nullptr;
    if (bRepaint && m_hWnd)
        Invalidate();
    return BTNST_OK;
}

DWORD CPictureButton::SetParentBackground(CDC* pDC) {
    // Refills the background cache from a DC the caller supplies, read at the button's position in
    // parent coordinates, instead of from the parent's own DC. It works only after
    // UseParentBackground, and it returns BTNST_OK even when the cache could not be created.
    if (!m_bDrawTransparent || !pDC || !m_hWnd)
        return BTNST_BADPARAM;
    if (m_dcBk.GetSafeHdc() && m_pbmpOldBk)
        m_dcBk.SelectObject(m_pbmpOldBk);
    m_dcBk.DeleteDC();
    m_bmpBk.DeleteObject();
    m_pbmpOldBk = nullptr;
    CRect rect;
    GetClientRect(&rect);
    CRect inParent = rect;
    if (CWnd* pParent = GetParent())
        MapWindowPoints(m_hWnd, pParent->GetSafeHwnd(), reinterpret_cast<LPPOINT>(&inParent), 2);
    if (m_dcBk.CreateCompatibleDC(pDC) && m_bmpBk.CreateCompatibleBitmap(pDC, rect.Width(), rect.Height())) {
        m_pbmpOldBk = m_dcBk.SelectObject(&m_bmpBk);
        m_dcBk.BitBlt(0, 0, rect.Width(), rect.Height(), pDC, inParent.left, inParent.top, SRCCOPY);
    }
    return BTNST_OK;
}

DWORD CPictureButton::SetUrl(LPCTSTR lpszUrl) {
    // The buffer is cleared first, then at most 260 characters are copied; a null lpszUrl leaves
    // it empty.
    std::fill(std::begin(m_szURL), std::end(m_szURL), 0);
    if (lpszUrl) {
        const size_t length = std::min<size_t>(std::char_traits<char16_t>::length(lpszUrl), 260);
        std::copy_n(lpszUrl, length, m_szURL);
    }
    return BTNST_OK;
}

DWORD CPictureButton::SetSound(LPCTSTR lpszSound, HMODULE hMod, BOOL bPlayOnClick, BOOL bPlayAsync) {
    // Slot 1 holds the click sound and slot 0 the other; the slot is cleared first, so a null
    // lpszSound removes that sound.
    Sound& slot = m_csSounds[bPlayOnClick ? 1 : 0];
    slot = Sound{};
    if (!lpszSound)
        return BTNST_OK;
    // A resource id is kept as the pointer itself, together with its module. A file name is
    // copied, at most 260 characters, into the slot's own buffer, so the caller's string need not
    // outlive the call. SND_NOWAIT and SND_NODEFAULT make playback give up rather than wait for a
    // busy device or fall back to a default sound.
    if (IS_INTRESOURCE(lpszSound)) {
        slot.lpszSound = lpszSound;
        slot.hMod = hMod;
        slot.dwFlags = SND_RESOURCE | SND_NOWAIT | SND_NODEFAULT;
    } else {
        const size_t length = std::min<size_t>(std::char_traits<char16_t>::length(lpszSound), 260);
        std::copy_n(lpszSound, length, slot.szSound);
        slot.lpszSound = slot.szSound;
        slot.dwFlags = SND_FILENAME | SND_NOWAIT | SND_NODEFAULT;
    }
    if (bPlayAsync)
        slot.dwFlags |= SND_ASYNC;
    return BTNST_OK;
}
