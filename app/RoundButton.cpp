/*
 * Draws the button's face its own way only while the mouse is over it or it is pressed, filled
 * with the in background and outlined in black; otherwise the base face is painted. PaintFrame
 * draws nothing.
 */
#include "app/RoundButton.h"

#include "platform/afx/GdiObject.h"

IMPLEMENT_DYNAMIC(CRoundButton, CPictureButton)

void CRoundButton::SetRounded(BOOL bRounded, BOOL bRepaint) {
    m_bRounded = bRounded;
    if (bRepaint && m_hWnd)
        Invalidate();
}

DWORD CRoundButton::PaintFace(CDC* pDC, CRect* pRect) {
    if (!m_bMouseOnButton && !m_bIsPressed)
        return CPictureButton::PaintFace(pDC, pRect);
    CBrush brush(m_crColors[BTNST_COLOR_BK_IN]);
    CPen pen(PS_SOLID, 1, RGB(0, 0, 0));
    CBrush* oldBrush = pDC->SelectObject(&brush);
    CPen* oldPen = pDC->SelectObject(&pen);
    if (m_bRounded)
        pDC->RoundRect(pRect, CPoint(8, 8));
    else
        pDC->Rectangle(pRect);
    // Puts the old pen and brush back before the local ones are destroyed at the end of the scope.
    pDC->SelectObject(oldPen);
    pDC->SelectObject(oldBrush);
    return BTNST_OK;
}

DWORD CRoundButton::PaintFrame(CDC*, CRect*) {
    return BTNST_OK;
}
