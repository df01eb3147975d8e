// CPictureButton: its icons and bitmaps, their masks and the derived grey and dark images.
#include "app/PictureButton.h"
#include "app/PictureButtonInternal.h"

#include "platform/afx/ModuleState.h"
#include "platform/ui/paint.h"

using namespace picturebutton;

namespace {

// Derives one pixel's colour, either as a weighted grey (0.299, 0.587 and 0.114 of red, green and
// blue) or with each channel cut to three quarters. Example: (200, 100, 40) gives grey 123, or
// darker (150, 75, 30).
COLORREF Derived(COLORREF c, bool bGrey) {
    const int r = GetRValue(c), g = GetGValue(c), b = GetBValue(c);
    if (bGrey) {
        const int grey = static_cast<int>(0.299 * r + 0.587 * g + 0.114 * b);
        return RGB(grey, grey, grey);
    }
    return RGB(static_cast<int>(r - 0.25 * r), static_cast<int>(g - 0.25 * g), static_cast<int>(b - 0.25 * b));
}

} // namespace

// ---- Images ----

void CPictureButton::FreeResources(BOOL) {
    // The button owns every handle stored in its slots: icons are destroyed and bitmaps and masks
    // deleted here. The slots are reset to empty, so their zero handles tell DrawItem there is no
    // image. The BOOL argument is not read.
    for (Icon& icon : m_csIcons) {
        if (icon.hIcon)
            ::DestroyIcon(icon.hIcon);
        icon = Icon{};
    }
    for (Bitmap& bitmap : m_csBitmaps) {
        if (bitmap.hBitmap)
            ::DeleteObject(bitmap.hBitmap);
        if (bitmap.hMask)
            ::DeleteObject(bitmap.hMask);
        bitmap = Bitmap{};
    }
}

// Builds a one-bit mask the size of the image and, as a side effect, rewrites hSourceBitmap in
// place; the caller owns the returned mask. Returns nullptr, with nothing left allocated, when the
// mask or a memory DC cannot be made.
HBITMAP CPictureButton::CreateBitmapMask(HBITMAP hSourceBitmap, DWORD dwWidth, DWORD dwHeight, COLORREF crTransColor) {
    HBITMAP hMask = ::CreateBitmap(static_cast<int>(dwWidth), static_cast<int>(dwHeight), 1, 1, nullptr);
    if (!hMask)
        return nullptr;
    MemoryDC srcDc;
    MemoryDC maskDc;
    if (!srcDc || !maskDc) {
        ::DeleteObject(hMask);
        return nullptr;
    }
    SelectedBitmap selectedSource(srcDc, hSourceBitmap);
    SelectedBitmap selectedMask(maskDc, hMask);
    // The transparent colour becomes white in the mask, everything else black.
    ::SetBkColor(srcDc, crTransColor);
    ::BitBlt(maskDc, 0, 0, static_cast<int>(dwWidth), static_cast<int>(dwHeight), srcDc, 0, 0, SRCCOPY);
    // The source's transparent pixels become black, for the OR that draws it.
    ::SetBkColor(srcDc, RGB(0, 0, 0));
    ::SetTextColor(srcDc, RGB(255, 255, 255));
    ::BitBlt(srcDc, 0, 0, static_cast<int>(dwWidth), static_cast<int>(dwHeight), maskDc, 0, 0, SRCAND);
    return hMask;
}

// Returns a new bitmap, owned by the caller, made by copying hBitmap and recolouring each pixel
// through Derived; hBitmap itself is left unchanged. Pixels equal to *pcrKeep are skipped, so a
// transparent colour stays exact for CreateBitmapMask. The cost grows with width × height, one
// GetPixel and SetPixel per pixel.
HBITMAP CPictureButton::DeriveBitmap(HBITMAP hBitmap, bool bGrey, const COLORREF* pcrKeep) {
    BITMAP bm{};
    if (!::GetObjectW(hBitmap, sizeof bm, &bm))
        return nullptr;
    HBITMAP hCopy = reinterpret_cast<HBITMAP>(::CopyImage(hBitmap, IMAGE_BITMAP, 0, 0, 0));
    if (!hCopy)
        return nullptr;
    MemoryDC dc;
    SelectedBitmap selected(dc, hCopy);
    for (int y = 0; y < bm.bmHeight; ++y) {
        for (int x = 0; x < bm.bmWidth; ++x) {
            const COLORREF c = ::GetPixel(dc, x, y);
            if (pcrKeep && c == *pcrKeep)
                continue;
            ::SetPixel(dc, x, y, Derived(c, bGrey));
        }
    }
    return hCopy;
}

// GetIconInfo hands back copies of the icon's colour and mask bitmaps, and these are deleted on
// every path. An icon without a colour bitmap yields nullptr. CreateIconIndirect copies the
// bitmaps it is given, so the derived colour bitmap is deleted at once.
HICON CPictureButton::DeriveIcon(HICON hIcon, bool bGrey) {
    ICONINFO info{};
    if (!::GetIconInfo(hIcon, &info))
        return nullptr;
    HICON hDerived = nullptr;
    if (info.hbmColor) {
        const COLORREF black = RGB(0, 0, 0);
        HBITMAP hColor = DeriveBitmap(info.hbmColor, bGrey, &black);
        if (hColor) {
            ICONINFO derived = info;
            derived.hbmColor = hColor;
            hDerived = ::CreateIconIndirect(&derived);
            ::DeleteObject(hColor);
        }
    }
    if (info.hbmColor)
        ::DeleteObject(info.hbmColor);
    if (info.hbmMask)
        ::DeleteObject(info.hbmMask);
    return hDerived;
}

DWORD CPictureButton::SetIcons(HICON hIconIn, HICON hIconOut) {
    // Old images are released before anything new is checked, so a failure below leaves the button
    // with no images, and a null hIconIn just clears them. Handles passed in become the button's,
    // and a later FreeResources destroys them.
    FreeResources();
    if (!hIconIn)
        return BTNST_OK;
    ICONINFO info{};
    if (!::GetIconInfo(hIconIn, &info)) {
        FreeResources();
        return BTNST_INVALIDRESOURCE;
    }
    // An icon's hotspot sits at its centre, so twice it gives the size: a 16×16 icon reports (8,
    // 8). The bitmap copies from GetIconInfo serve only this and are deleted.
    m_csIcons[0] = {hIconIn, info.xHotspot * 2, info.yHotspot * 2};
    if (info.hbmColor)
        ::DeleteObject(info.hbmColor);
    if (info.hbmMask)
        ::DeleteObject(info.hbmMask);
    const auto out = reinterpret_cast<INT_PTR>(hIconOut);
    // hIconOut may carry BTNST_AUTO_GRAY or BTNST_AUTO_DARKER as a marker instead of a handle;
    // slot 1 then gets a grey or darker copy of hIconIn. If the derivation fails, hIconOut is null
    // and only slot 0 is set.
    if (out == BTNST_AUTO_GRAY || out == BTNST_AUTO_DARKER)
        hIconOut = DeriveIcon(hIconIn, out == BTNST_AUTO_GRAY);
    if (hIconOut) {
        ICONINFO outInfo{};
        if (!::GetIconInfo(hIconOut, &outInfo)) {
            FreeResources();
            return BTNST_INVALIDRESOURCE;
        }
        m_csIcons[1] = {hIconOut, outInfo.xHotspot * 2, outInfo.yHotspot * 2};
        if (outInfo.hbmColor)
            ::DeleteObject(outInfo.hbmColor);
        if (outInfo.hbmMask)
            ::DeleteObject(outInfo.hbmMask);
    }
    if (m_hWnd)
        Invalidate();
    return BTNST_OK;
}

DWORD CPictureButton::SetIcons(int nIconIn, int nIconOut) {
    HINSTANCE hModule = AfxGetResourceHandle();
    // Both icons come from the module AfxGetResourceHandle returns. An out id equal to an auto
    // marker is passed on as a fake handle for the overload above to recognise, and zero means no
    // second icon.
    auto hIn = reinterpret_cast<HICON>(::LoadImageW(hModule, MAKEINTRESOURCEW(nIconIn), IMAGE_ICON, 0, 0, 0));
    HICON hOut = nullptr;
    if (nIconOut == BTNST_AUTO_GRAY || nIconOut == BTNST_AUTO_DARKER)
        hOut = reinterpret_cast<HICON>(static_cast<INT_PTR>(nIconOut));
    else if (nIconOut)
        hOut = reinterpret_cast<HICON>(::LoadImageW(hModule, MAKEINTRESOURCEW(nIconOut), IMAGE_ICON, 0, 0, 0));
    if (!hIn) {
        FreeResources();
        return BTNST_INVALIDRESOURCE;
    }
    return SetIcons(hIn, hOut);
}

DWORD CPictureButton::SetBitmaps(HBITMAP hBitmapIn, COLORREF crTransIn, HBITMAP hBitmapOut, COLORREF crTransOut) {
    FreeResources();
    if (!hBitmapIn)
        return BTNST_OK;
    BITMAP bm{};
    if (!::GetObjectW(hBitmapIn, sizeof bm, &bm)) {
        FreeResources();
        return BTNST_INVALIDRESOURCE;
    }
    m_csBitmaps[0].hBitmap = hBitmapIn;
    m_csBitmaps[0].crTransparent = crTransIn;
    m_csBitmaps[0].dwWidth = static_cast<DWORD>(bm.bmWidth);
    m_csBitmaps[0].dwHeight = static_cast<DWORD>(bm.bmHeight);
    const auto out = reinterpret_cast<INT_PTR>(hBitmapOut);
    // The derived bitmap must be made before CreateBitmapMask runs on hBitmapIn, because that call
    // blackens its transparent pixels. The derivation kept those pixels at crTransIn, so the same
    // colour marks the copy's transparency.
    if (out == BTNST_AUTO_GRAY || out == BTNST_AUTO_DARKER) {
        hBitmapOut = DeriveBitmap(hBitmapIn, out == BTNST_AUTO_GRAY, &crTransIn);
        crTransOut = crTransIn;
    }
    m_csBitmaps[0].hMask = CreateBitmapMask(hBitmapIn, m_csBitmaps[0].dwWidth, m_csBitmaps[0].dwHeight, crTransIn);
    if (!m_csBitmaps[0].hMask) {
        // The out bitmap is not in a slot yet, so FreeResources would not free it. It is deleted
        // here unless it is the same handle as the in bitmap, which FreeResources deletes through
        // slot 0.
        if (hBitmapOut && hBitmapOut != hBitmapIn)
            ::DeleteObject(hBitmapOut);
        FreeResources();
        return BTNST_FAILEDMASK;
    }
    if (hBitmapOut) {
        BITMAP outBm{};
        if (!::GetObjectW(hBitmapOut, sizeof outBm, &outBm)) {
            FreeResources();
            return BTNST_INVALIDRESOURCE;
        }
        m_csBitmaps[1].hBitmap = hBitmapOut;
        m_csBitmaps[1].crTransparent = crTransOut;
        m_csBitmaps[1].dwWidth = static_cast<DWORD>(outBm.bmWidth);
        m_csBitmaps[1].dwHeight = static_cast<DWORD>(outBm.bmHeight);
        m_csBitmaps[1].hMask =
            CreateBitmapMask(hBitmapOut, m_csBitmaps[1].dwWidth, m_csBitmaps[1].dwHeight, crTransOut);
        if (!m_csBitmaps[1].hMask) {
            FreeResources();
            return BTNST_FAILEDMASK;
        }
    }
    if (m_hWnd)
        Invalidate();
    return BTNST_OK;
}

DWORD CPictureButton::SetBitmaps(int nBitmapIn, COLORREF crTransIn, int nBitmapOut, COLORREF crTransOut) {
    HINSTANCE hModule = AfxGetResourceHandle();
    auto hIn = reinterpret_cast<HBITMAP>(::LoadImageW(hModule, MAKEINTRESOURCEW(nBitmapIn), IMAGE_BITMAP, 0, 0, 0));
    if (!hIn) {
        FreeResources();
        return BTNST_INVALIDRESOURCE;
    }
    HBITMAP hOut = nullptr;
    if (nBitmapOut == BTNST_AUTO_GRAY || nBitmapOut == BTNST_AUTO_DARKER) {
        hOut = reinterpret_cast<HBITMAP>(static_cast<INT_PTR>(nBitmapOut));
    } else if (nBitmapOut) {
        hOut = reinterpret_cast<HBITMAP>(::LoadImageW(hModule, MAKEINTRESOURCEW(nBitmapOut), IMAGE_BITMAP, 0, 0, 0));
        // If the out bitmap fails to load, the in bitmap just loaded is deleted, since no slot
        // holds it yet.
        if (!hOut) {
            ::DeleteObject(hIn);
            FreeResources();
            return BTNST_INVALIDRESOURCE;
        }
    }
    return SetBitmaps(hIn, crTransIn, hOut, crTransOut);
}

void CPictureButton::SizeToContent() {
    if (m_csIcons[0].hIcon) {
        // Sizes the window to the slot-0 image, keeping its position and z-order and not
        // repainting; SWP_NOMOVE makes SetWindowPos ignore the -1 position. Both margins are then
        // zeroed, so the image sits flush with the edges.
        SetWindowPos(nullptr, -1, -1, static_cast<int>(m_csIcons[0].dwWidth), static_cast<int>(m_csIcons[0].dwHeight),
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOREDRAW | SWP_NOACTIVATE);
    } else if (m_csBitmaps[0].hBitmap) {
        SetWindowPos(nullptr, -1, -1, static_cast<int>(m_csBitmaps[0].dwWidth),
                     static_cast<int>(m_csBitmaps[0].dwHeight),
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOREDRAW | SWP_NOACTIVATE);
    }
    m_nImageMarginX = m_nImageMarginY = 0;
}
