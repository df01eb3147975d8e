/*
 * Draws a bitmap or icon push button in the active visual style instead of the plain default look.
 * The parent reflects each custom-draw notification to OnCustomDraw. If the button has no image
 * style or visual styles are off, OnCustomDraw leaves the work to the default drawing. Otherwise
 * it paints the themed face for the button's state and passes the face's content rectangle to
 * DrawBitmap or DrawIcon. Those read the image's size and place it through GetImageLeft and
 * GetImageTop, following the button's alignment bits. Every theme call goes through the shared
 * g_themeLibrary binding.
 */
#include "app/ImageButtonWithStyle.h"

#include "app/ThemeLibrary.h"

#include "platform/commctrl/commctrl.h"
#include "platform/gdi/wingdi.h"

// The parent reflects NM_CUSTOMDRAW back to the button itself, so this class paints its own face
// whichever window hosts it.
IMPLEMENT_DYNAMIC(CImageButtonWithStyle, CButton)

BEGIN_MESSAGE_MAP(CImageButtonWithStyle, CButton)
ON_NOTIFY_REFLECT(NM_CUSTOMDRAW, OnCustomDraw)
END_MESSAGE_MAP()

namespace {

// The push-button part of the "BUTTON" class and its states.
constexpr int BP_PUSHBUTTON = 1;
// The theme's push-button state values. The order of tests in OnCustomDraw decides which one wins
// when several apply.
constexpr int PBS_NORMAL = 1;
constexpr int PBS_HOT = 2;
constexpr int PBS_PRESSED = 3;
constexpr int PBS_DISABLED = 4;
constexpr int PBS_DEFAULTED = 5;

} // namespace

// Answers each custom-draw stage. CDRF_DODEFAULT leaves everything to the button's own drawing,
// and CDRF_SKIPDEFAULT says the face, image and focus were drawn here. The erase and prepaint
// stages each paint the full face, and any other stage gets the default answer.
void CImageButtonWithStyle::OnCustomDraw(NMHDR* pNMHDR, LRESULT* pResult) {
    auto* pDraw = reinterpret_cast<NMCUSTOMDRAW*>(pNMHDR);
    *pResult = CDRF_DODEFAULT;
    const DWORD dwStyle = GetStyle();
    // Text-only buttons, and any button while the application or the system has visual styles off,
    // keep the standard look.
    if (!(dwStyle & (BS_ICON | BS_BITMAP)) || !g_themeLibrary.IsAppThemed() || !g_themeLibrary.IsThemeActive())
        return;
    const DWORD dwStage = pDraw->dwDrawStage;
    // The parent's background goes down before the face, so any part the theme leaves undrawn
    // shows the parent.
    if (dwStage == CDDS_PREERASE)
        g_themeLibrary.DrawThemeParentBackground(m_hWnd, pDraw->hdc, &pDraw->rc);
    if (dwStage != CDDS_PREERASE && dwStage != CDDS_PREPAINT)
        return;
    // Opened for each notification and closed before the image is drawn. A null handle leaves the
    // default drawing.
    HTHEME hTheme = g_themeLibrary.OpenThemeData(m_hWnd, u"BUTTON");
    if (!hTheme)
        return;
    int nState = PBS_NORMAL;
    // Disabled wins over pressed, pressed over hot, and hot over default, so a disabled button
    // that reports CDIS_SELECTED still gets PBS_DISABLED. The low four style bits hold the button
    // type.
    if (dwStyle & WS_DISABLED)
        nState = PBS_DISABLED;
    else if (pDraw->uItemState & CDIS_SELECTED)
        nState = PBS_PRESSED;
    else if (pDraw->uItemState & CDIS_HOT)
        nState = PBS_HOT;
    else if ((dwStyle & 0xF) == BS_DEFPUSHBUTTON)
        nState = PBS_DEFAULTED;
    g_themeLibrary.DrawThemeBackground(hTheme, pDraw->hdc, BP_PUSHBUTTON, nState, &pDraw->rc, nullptr);
    // Seeded with the whole face before the theme narrows it to the area inside the face's edges.
    RECT rcContent = pDraw->rc;
    g_themeLibrary.GetThemeBackgroundContentRect(hTheme, pDraw->hdc, BP_PUSHBUTTON, nState, &pDraw->rc, &rcContent);
    // The handle is no longer needed once the content rectangle is known.
    g_themeLibrary.CloseThemeData(hTheme);
    if (dwStyle & BS_BITMAP)
        DrawBitmap(pDraw->hdc, rcContent, dwStyle);
    else
        DrawIcon(pDraw->hdc, rcContent, dwStyle);
    // The focus rectangle frames the content area, not the whole button.
    if (pDraw->uItemState & CDIS_FOCUS)
        ::DrawFocusRect(pDraw->hdc, &rcContent);
    *pResult = CDRF_SKIPDEFAULT;
}

// Reads the bitmap's size with a header-only GetDIBits query (no bits buffer, zero scan lines),
// then draws the bitmap at the aligned position. DSS_DISABLED greys it on a disabled button. With
// no bitmap set or a failed query, nothing is drawn, yet OnCustomDraw still reports the face as
// done.
void CImageButtonWithStyle::DrawBitmap(HDC hDC, const RECT& rcContent, DWORD dwStyle) {
    auto hBitmap = reinterpret_cast<HBITMAP>(SendMessage(BM_GETIMAGE, IMAGE_BITMAP, 0));
    if (!hBitmap)
        return;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    if (!::GetDIBits(hDC, hBitmap, 0, 0, nullptr, &info, DIB_RGB_COLORS))
        return;
    const int nWidth = info.bmiHeader.biWidth;
    // A negative biHeight marks a top-down bitmap, and only its magnitude is the height, so -8
    // gives 8.
    const int nHeight = info.bmiHeader.biHeight < 0 ? -info.bmiHeader.biHeight : info.bmiHeader.biHeight;
    const UINT nFlags = DST_BITMAP | ((dwStyle & WS_DISABLED) ? DSS_DISABLED : DSS_NORMAL);
    ::DrawStateW(hDC, nullptr, nullptr, reinterpret_cast<LPARAM>(hBitmap), 0, GetImageLeft(nWidth, rcContent, dwStyle),
                 GetImageTop(nHeight, rcContent, dwStyle), nWidth, nHeight, nFlags);
}

// Works like DrawBitmap for an icon. GetIconInfo creates colour and mask bitmaps that the caller
// must delete, and they are deleted once the size has been read.
void CImageButtonWithStyle::DrawIcon(HDC hDC, const RECT& rcContent, DWORD dwStyle) {
    auto hIcon = reinterpret_cast<HICON>(SendMessage(BM_GETIMAGE, IMAGE_ICON, 0));
    if (!hIcon)
        return;
    ICONINFO iconInfo{};
    if (!::GetIconInfo(hIcon, &iconInfo))
        return;
    // The size comes from the colour bitmap, or from the mask of a monochrome icon, which holds both halves.
    BITMAP bitmap{};
    int nWidth = 0;
    int nHeight = 0;
    if (iconInfo.hbmColor && ::GetObjectW(iconInfo.hbmColor, sizeof bitmap, &bitmap)) {
        nWidth = bitmap.bmWidth;
        nHeight = bitmap.bmHeight;
    } else if (iconInfo.hbmMask && ::GetObjectW(iconInfo.hbmMask, sizeof bitmap, &bitmap)) {
        nWidth = bitmap.bmWidth;
        // The mask stacks two halves, so a 32 x 64 mask gives a 32 x 32 icon.
        nHeight = bitmap.bmHeight / 2;
    }
    // Both bitmaps are deleted on every path past GetIconInfo, even when neither size could be
    // read; the size then stays 0 x 0.
    if (iconInfo.hbmColor)
        ::DeleteObject(iconInfo.hbmColor);
    if (iconInfo.hbmMask)
        ::DeleteObject(iconInfo.hbmMask);
    const UINT nFlags = DST_ICON | ((dwStyle & WS_DISABLED) ? DSS_DISABLED : DSS_NORMAL);
    ::DrawStateW(hDC, nullptr, nullptr, reinterpret_cast<LPARAM>(hIcon), 0, GetImageLeft(nWidth, rcContent, dwStyle),
                 GetImageTop(nHeight, rcContent, dwStyle), nWidth, nHeight, nFlags);
}

// Style bits 8 and 9 choose the horizontal place. For a 92-pixel content area from x 4 and a
// 10-pixel image, centring gives 4 + (92 - 10) / 2 = 45. An image wider than the room starts at
// the left edge whatever the alignment, so it overflows on the right only.
int CImageButtonWithStyle::GetImageLeft(int nImageWidth, const RECT& rc, DWORD dwStyle) {
    const int nWidth = rc.right - rc.left;
    if (nWidth < nImageWidth)
        return rc.left;
    switch ((dwStyle >> 8) & 3) {
    case 1: // BS_LEFT
        return rc.left;
    case 2: // BS_RIGHT
        return rc.right - nImageWidth;
    default: // none or BS_CENTER
        return rc.left + (nWidth - nImageWidth) / 2;
    }
}

// The vertical counterpart of GetImageLeft, using bits 10 and 11. BS_BOTTOM in a rectangle from 20
// to 60 with an 8-high image gives 60 - 8 = 52. An image taller than the room starts at the top.
int CImageButtonWithStyle::GetImageTop(int nImageHeight, const RECT& rc, DWORD dwStyle) {
    const int nHeight = rc.bottom - rc.top;
    if (nHeight < nImageHeight)
        return rc.top;
    switch ((dwStyle >> 10) & 3) {
    case 1: // BS_TOP
        return rc.top;
    case 2: // BS_BOTTOM
        return rc.bottom - nImageHeight;
    default: // none or BS_VCENTER
        return rc.top + (nHeight - nImageHeight) / 2;
    }
}
