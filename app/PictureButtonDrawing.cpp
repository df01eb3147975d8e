// CPictureButton: drawing the face, the frame, the image and the caption.
#include "app/PictureButton.h"
#include "app/PictureButtonInternal.h"

#include "platform/ui/menu.h"
#include "platform/ui/paint.h"

using namespace picturebutton;

// ---- Drawing ----

void CPictureButton::DrawItem(DRAWITEMSTRUCT* lpDIS) {
    CDC* pDC = CDC::FromHandle(lpDIS->hDC);
    // A checked check box draws as pressed; any other button draws pressed while held down or
    // while its menu is shown. The flags are stored before any painting because PaintFace and
    // PaintFrame read them from the members.
    if (m_bIsCheckBox)
        m_bIsPressed = (lpDIS->itemState & ODS_SELECTED) || m_nCheck;
    else
        m_bIsPressed = (lpDIS->itemState & ODS_SELECTED) || (m_pMenu && m_bMenuDisplayed);
    m_bIsFocused = (lpDIS->itemState & ODS_FOCUS) != 0;
    m_bIsDisabled = (lpDIS->itemState & ODS_DISABLED) != 0;
    CRect itemRect = lpDIS->rcItem;
    pDC->SetBkMode(TRANSPARENT);

    // With a parent background, the cached copy in m_dcBk is blitted when it exists; the branch
    // below fills that cache on the first paint after UseParentBackground cleared it.
    if (m_bDrawTransparent && m_dcBk.GetSafeHdc()) {
        pDC->BitBlt(itemRect.left, itemRect.top, itemRect.Width(), itemRect.Height(), &m_dcBk, 0, 0, SRCCOPY);
    } else if (m_bDrawTransparent) {
        // The parent's pixels under the button, taken once.
        CRect rect;
        GetClientRect(&rect);
        CWnd* pParent = GetParent();
        if (pParent) {
            CRect inParent = rect;
            // The client rectangle's two corners are mapped into the parent's coordinates, so the
            // copy is taken from the spot the button covers.
            MapWindowPoints(m_hWnd, pParent->GetSafeHwnd(), reinterpret_cast<LPPOINT>(&inParent), 2);
            HDC parentDc = ::GetDC(pParent->GetSafeHwnd());
            CDC* pParentDC = CDC::FromHandle(parentDc);
            if (m_dcBk.CreateCompatibleDC(pParentDC) &&
                m_bmpBk.CreateCompatibleBitmap(pParentDC, rect.Width(), rect.Height())) {
                // The bitmap stays selected in m_dcBk, with the replaced one kept in m_pbmpOldBk,
                // so later paints blit straight from it and UseParentBackground can deselect it
                // before deleting it.
                m_pbmpOldBk = m_dcBk.SelectObject(&m_bmpBk);
                m_dcBk.BitBlt(0, 0, rect.Width(), rect.Height(), pParentDC, inParent.left, inParent.top, SRCCOPY);
                // The freshly captured pixels also paint this first frame.
                pDC->BitBlt(itemRect.left, itemRect.top, itemRect.Width(), itemRect.Height(), &m_dcBk, 0, 0, SRCCOPY);
            }
            ::ReleaseDC(pParent->GetSafeHwnd(), parentDc);
        }
    } else {
        PaintFace(pDC, &itemRect);
    }
    // Reset, because PaintFace deflates the rectangle by one pixel when it draws its black
    // outline, and the frame must use the full item.
    itemRect = lpDIS->rcItem;
    PaintFrame(pDC, &itemRect);

    CString strTitle;
    GetWindowText(strTitle);
    // The caption gets the whole item unless an image is drawn; PrepareImageRect then moves its
    // edges to leave room for the image.
    CRect captionRect = lpDIS->rcItem;
    // Icons take precedence over bitmaps; a handle in slot 0 is what marks the button as having an
    // image.
    if (m_csIcons[0].hIcon) {
        PaintIcon(pDC, !strTitle.IsEmpty(), &lpDIS->rcItem, &captionRect, m_bIsPressed, m_bIsDisabled);
    } else if (m_csBitmaps[0].hBitmap) {
        // White background, so that the mask's white bits leave the destination unchanged when
        // PaintBitmap ANDs the mask in.
        pDC->SetBkColor(RGB(255, 255, 255));
        PaintBitmap(pDC, !strTitle.IsEmpty(), &lpDIS->rcItem, &captionRect, m_bIsPressed, m_bIsDisabled);
    }
    if (!strTitle.IsEmpty())
        PaintCaption(pDC, strTitle, &lpDIS->rcItem, &captionRect, m_bIsPressed, m_bIsDisabled);

    // Flat buttons draw the focus rectangle only when SetFlatFocus asked for it; it sits 3 pixels
    // inside the edge, clear of the frame.
    if (m_bIsFocused && (!m_bIsFlat || m_bDrawFlatFocus)) {
        CRect focusRect = lpDIS->rcItem;
        focusRect.DeflateRect(3, 3);
        pDC->DrawFocusRect(&focusRect);
    }
}

DWORD CPictureButton::PaintFace(CDC* pDC, CRect* pRect) {
    // Focused or default non-flat buttons get a one-pixel black outline with the fill inside it;
    // pRect is changed in place, so the caller sees the smaller rectangle.
    if (!m_bIsFlat && (m_bIsFocused || m_bIsDefault)) {
        CBrush black(RGB(0, 0, 0));
        pDC->FrameRect(pRect, &black);
        pRect->DeflateRect(1, 1);
    }
    // Hover or pressed takes precedence over focus, which takes precedence over the plain face
    // colour.
    COLORREF color = m_crColors[BTNST_COLOR_BK_OUT];
    if (m_bMouseOnButton || m_bIsPressed)
        color = m_crColors[BTNST_COLOR_BK_IN];
    else if (m_bIsFocused)
        color = m_crColors[BTNST_COLOR_BK_FOCUS];
    CBrush brush(color);
    pDC->FillRect(pRect, &brush);
    return BTNST_OK;
}

DWORD CPictureButton::PaintFrame(CDC* pDC, CRect* pRect) {
    // Pressed: a single shadow-coloured outline for normal buttons, a sunken 3D edge for flat ones
    // with a border, nothing for flat ones without; the raised bevel below is skipped.
    if (m_bIsPressed) {
        if (!m_bIsFlat) {
            CBrush shadow(::GetSysColor(COLOR_BTNSHADOW));
            pDC->FrameRect(pRect, &shadow);
        } else if (m_bDrawBorder) {
            pDC->Draw3dRect(pRect, ::GetSysColor(COLOR_BTNSHADOW), ::GetSysColor(COLOR_BTNHILIGHT));
        }
        return BTNST_OK;
    }
    // A raised bevel two pixels deep: highlight then light on the outer and inner top-left edges,
    // dark shadow then shadow on the outer and inner bottom-right. LineTo stops one pixel short of
    // its end point, so ends at r.right, r.top and r.top - 1 reach the last pixel of each edge.
    if (!m_bIsFlat) {
        const CRect& r = *pRect;
        CPen highlight(PS_SOLID, 1, ::GetSysColor(COLOR_BTNHILIGHT));
        CPen light(PS_SOLID, 1, ::GetSysColor(COLOR_3DLIGHT));
        CPen darkShadow(PS_SOLID, 1, ::GetSysColor(COLOR_3DDKSHADOW));
        CPen shadow(PS_SOLID, 1, ::GetSysColor(COLOR_BTNSHADOW));
        CPen* old = pDC->SelectObject(&highlight);
        pDC->MoveTo(r.left, r.bottom - 1);
        pDC->LineTo(r.left, r.top);
        pDC->LineTo(r.right, r.top);
        pDC->SelectObject(&light);
        pDC->MoveTo(r.left + 1, r.bottom - 1);
        pDC->LineTo(r.left + 1, r.top + 1);
        pDC->LineTo(r.right, r.top + 1);
        pDC->SelectObject(&darkShadow);
        pDC->MoveTo(r.left, r.bottom - 1);
        pDC->LineTo(r.right - 1, r.bottom - 1);
        pDC->LineTo(r.right - 1, r.top - 1);
        pDC->SelectObject(&shadow);
        pDC->MoveTo(r.left + 1, r.bottom - 2);
        pDC->LineTo(r.right - 2, r.bottom - 2);
        pDC->LineTo(r.right - 2, r.top);
        // The old pen goes back before the CPen objects are destroyed at the end of the block,
        // since a pen still selected in a DC cannot be deleted.
        pDC->SelectObject(old);
    } else if (m_bMouseOnButton && m_bDrawBorder) {
        pDC->Draw3dRect(pRect, ::GetSysColor(COLOR_BTNHILIGHT), ::GetSysColor(COLOR_BTNSHADOW));
    }
    return BTNST_OK;
}

void CPictureButton::PrepareImageRect(BOOL bHasTitle, RECT* rpItem, CRect* rpTitle, BOOL bIsPressed, DWORD dwWidth,
                                      DWORD dwHeight, CRect* rpImage) const {
    const CRect item = *rpItem;
    const int w = static_cast<int>(dwWidth);
    const int h = static_cast<int>(dwHeight);
    // The image rectangle starts as the whole item; callers use only its top-left corner and draw
    // dwWidth by dwHeight from there.
    rpImage->CopyRect(&item);
    switch (m_byImageLayout) {
    // Example: a 100×40 item, a 32×32 image, margin 5 and a caption: the image moves 5 right and
    // (40 − 32) / 2 = 4 down, and the caption's left edge moves 37 right to clear image and
    // margin. With no caption the image moves (100 − 32) / 2 = 34 right.
    case 0: // left of the caption
        if (bHasTitle) {
            rpImage->left += m_nImageMarginX;
            rpTitle->left += w + m_nImageMarginX;
        } else {
            rpImage->left += (item.Width() - w) / 2;
        }
        rpImage->top += (item.Height() - h) / 2;
        break;
    case 1: // above the caption
        rpImage->left += (item.Width() - w) / 2;
        if (bHasTitle) {
            rpImage->top += m_nImageMarginY;
            rpTitle->top += h;
        } else {
            rpImage->top += (item.Height() - h) / 2;
        }
        break;
    case 2: // right of the caption
        if (bHasTitle) {
            // The caption runs from m_nImageMarginX to the image's left edge, and the image sits
            // that margin in from the item's right edge, centred vertically.
            rpTitle->left = m_nImageMarginX;
            rpTitle->right = item.right - w - m_nImageMarginX;
            rpImage->left = item.right - w - m_nImageMarginX;
            rpImage->top += (item.Height() - h) / 2;
        } else {
            rpImage->left += (item.Width() - w) / 2;
        }
        break;
    default: // the item's top-left corner; the caption keeps its place
        break;
    }
    // Check boxes are not shifted when pressed; they show their state through the image slot they
    // pick instead.
    if (bIsPressed && !m_bIsCheckBox)
        rpImage->OffsetRect(m_ptPressedOffset.x, m_ptPressedOffset.y);
}

void CPictureButton::PaintIcon(CDC* pDC, BOOL bHasTitle, RECT* rpItem, CRect* rpCaption, BOOL bIsPressed,
                               BOOL bIsDisabled) {
    // Slot 0 shows on hover, press or check; slot 1, when loaded, shows otherwise. Without slot 1,
    // every state uses slot 0.
    int index = 0;
    if (m_bIsCheckBox)
        index = bIsPressed ? 0 : (m_csIcons[1].hIcon ? 1 : 0);
    else if (!(m_bMouseOnButton || bIsPressed) && m_csIcons[1].hIcon)
        index = 1;
    CRect imageRect;
    PrepareImageRect(bHasTitle, rpItem, rpCaption, bIsPressed, m_csIcons[index].dwWidth, m_csIcons[index].dwHeight,
                     &imageRect);
    // With DSS_DISABLED, DrawState renders the icon embossed for a disabled button; no brush is
    // needed for an icon.
    pDC->DrawState(imageRect.TopLeft(),
                   CSize(static_cast<int>(m_csIcons[index].dwWidth), static_cast<int>(m_csIcons[index].dwHeight)),
                   m_csIcons[index].hIcon, DST_ICON | (bIsDisabled ? DSS_DISABLED : DSS_NORMAL),
                   static_cast<HBRUSH>(nullptr));
}

void CPictureButton::PaintBitmap(CDC* pDC, BOOL bHasTitle, RECT* rpItem, CRect* rpCaption, BOOL bIsPressed,
                                 BOOL bIsDisabled) {
    int index = 0;
    if (m_bIsCheckBox)
        index = bIsPressed ? 0 : (m_csBitmaps[1].hBitmap ? 1 : 0);
    else if (!(m_bMouseOnButton || bIsPressed) && m_csBitmaps[1].hBitmap)
        index = 1;
    // Same slot choice as PaintIcon.
    const Bitmap& bitmap = m_csBitmaps[index];
    const int w = static_cast<int>(bitmap.dwWidth);
    const int h = static_cast<int>(bitmap.dwHeight);
    CRect imageRect;
    PrepareImageRect(bHasTitle, rpItem, rpCaption, bIsPressed, bitmap.dwWidth, bitmap.dwHeight, &imageRect);
    MemoryDC srcDc;
    // The mask goes into srcDc first, and the colour bitmap replaces it later by a plain
    // SelectObject; SelectedBitmap restores srcDc's original bitmap at scope end, whichever one is
    // selected by then.
    SelectedBitmap selectedMask(srcDc, bitmap.hMask);
    if (bIsDisabled && m_bDrawGrayedBitmap) {
        // The masked image composed on white, then drawn embossed.
        HBITMAP composed = ::CreateCompatibleBitmap(pDC->GetSafeHdc(), w, h);
        {
            // The inner block deselects composed and deletes its DC before DrawState reads it and
            // DeleteObject frees it, since a bitmap still selected into a DC cannot be deleted.
            MemoryDC composeDc;
            SelectedBitmap selectedComposed(composeDc, composed);
            ::PatBlt(composeDc, 0, 0, w, h, WHITENESS);
            ::SetBkColor(composeDc, RGB(255, 255, 255));
            ::SetTextColor(composeDc, RGB(0, 0, 0));
            ::BitBlt(composeDc, 0, 0, w, h, srcDc, 0, 0, SRCAND);
            ::SelectObject(srcDc, bitmap.hBitmap);
            ::BitBlt(composeDc, 0, 0, w, h, srcDc, 0, 0, SRCPAINT);
        }
        pDC->DrawState(imageRect.TopLeft(), CSize(w, h), composed, DST_BITMAP | DSS_DISABLED);
        ::DeleteObject(composed);
        return;
    }
    // The AND with the mask leaves the destination unchanged under the mask's white, transparent
    // bits; the OR with the colour bitmap, whose transparent pixels CreateBitmapMask turned black,
    // then adds only the opaque pixels.
    pDC->BitBlt(imageRect.left, imageRect.top, w, h, CDC::FromHandle(srcDc), 0, 0, SRCAND);
    ::SelectObject(srcDc, bitmap.hBitmap);
    pDC->BitBlt(imageRect.left, imageRect.top, w, h, CDC::FromHandle(srcDc), 0, 0, SRCPAINT);
}

void CPictureButton::PaintCaption(CDC* pDC, LPCTSTR lpszTitle, RECT* rpItem, CRect* rpCaption, BOOL bIsPressed,
                                  BOOL bIsDisabled) {
    // bounds, the whole item, is what a caption too wide for its room is kept inside.
    CRect bounds = *rpItem;
    // Caption and bounds move together, so the text shifts with the image when pressed.
    if (bIsPressed && !m_bIsCheckBox) {
        rpCaption->OffsetRect(m_ptPressedOffset.x, m_ptPressedOffset.y);
        bounds.OffsetRect(m_ptPressedOffset.x, m_ptPressedOffset.y);
    }
    CRect centerRect = *rpCaption;
    // DT_CALCRECT draws nothing; it resizes rpCaption to the wrapped text's size, keeping its
    // top-left corner.
    pDC->DrawText(lpszTitle, -1, rpCaption, DT_WORDBREAK | DT_CENTER | DT_CALCRECT);
    // Centres that text box in the room it had. Example: a 60×40 room and 40×16 text give an
    // offset of (10, 12).
    rpCaption->OffsetRect((centerRect.Width() - rpCaption->Width()) / 2,
                          (centerRect.Height() - rpCaption->Height()) / 2);
    if (rpCaption->Width() > centerRect.Width()) {
        // A word wider than the room beside the image: centred, it would start under the image and run past the
        // button's edge. It moves inside the button instead, keeping the image's margin from the edges; a word
        // wider than the whole button starts at its left margin, so only its end is cut.
        bounds.DeflateRect(m_nImageMarginX, 0);
        if (rpCaption->right > bounds.right)
            rpCaption->OffsetRect(bounds.right - rpCaption->right, 0);
        if (rpCaption->left < bounds.left)
            rpCaption->OffsetRect(bounds.left - rpCaption->left, 0);
    }
    pDC->SetBkMode(TRANSPARENT);
    if (bIsDisabled) {
        // Embossed, with the text half faded into the face: a button whose text is grey on a light face would
        // otherwise show its disabled caption in the shadow's grey, as it shows it enabled.
        const COLORREF text = m_crColors[BTNST_COLOR_FG_OUT], face = m_crColors[BTNST_COLOR_BK_OUT];
        const COLORREF faded = RGB((GetRValue(text) + GetRValue(face)) / 2, (GetGValue(text) + GetGValue(face)) / 2,
                                   (GetBValue(text) + GetBValue(face)) / 2);
        // A highlight copy one pixel down and right, then the faded text in its own place, gives
        // the embossed look. Example: black text on a (240, 240, 240) face fades to (120, 120,
        // 120).
        rpCaption->OffsetRect(1, 1);
        pDC->SetTextColor(::GetSysColor(COLOR_3DHILIGHT));
        pDC->DrawText(lpszTitle, -1, rpCaption, DT_WORDBREAK | DT_CENTER);
        rpCaption->OffsetRect(-1, -1);
        pDC->SetTextColor(faded);
        pDC->DrawText(lpszTitle, -1, rpCaption, DT_WORDBREAK | DT_CENTER);
        return;
    }
    // Same precedence as PaintFace: hover or pressed, then focus, then normal.
    if (m_bMouseOnButton || bIsPressed)
        pDC->SetTextColor(m_crColors[BTNST_COLOR_FG_IN]);
    else if (m_bIsFocused)
        pDC->SetTextColor(m_crColors[BTNST_COLOR_FG_FOCUS]);
    else
        pDC->SetTextColor(m_crColors[BTNST_COLOR_FG_OUT]);
    pDC->DrawText(lpszTitle, -1, rpCaption, DT_WORDBREAK | DT_CENTER);
}
