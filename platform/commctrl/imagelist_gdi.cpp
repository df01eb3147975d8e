// The drawing layer's side of image lists: reading bitmaps and icons into pixels, making icons and drawing.
#include "platform/commctrl/commctrl_internal.h"
#include "platform/commctrl/imagelist.h"
#include "platform/gdi/wingdi.h"

#include <vector>

namespace platform::ui::controls {
namespace {

// Reads a bitmap as 32-bit top-down pixels, letting GetDIBits convert whatever format the bitmap
// has. It fails on a null handle, a handle GetObjectW can't describe, an empty size, or when
// GetDIBits copies no rows.
bool ReadBitmap(HBITMAP bitmap, ImagePixels& out) {
    BITMAP info{};
    if (!bitmap || !GetObjectW(bitmap, sizeof info, &info) || info.bmWidth <= 0 || info.bmHeight <= 0)
        return false;
    BITMAPINFO bmi{};
    bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bmi.bmiHeader.biWidth = info.bmWidth;
    // A negative height asks GetDIBits for top-down rows, which matches the top-row-first order of
    // ImagePixels.
    bmi.bmiHeader.biHeight = -info.bmHeight; // top row first
    bmi.bmiHeader.biPlanes = 1;
    bmi.bmiHeader.biBitCount = 32;
    bmi.bmiHeader.biCompression = BI_RGB;
    out.width = info.bmWidth;
    out.height = info.bmHeight;
    out.argb.assign(static_cast<size_t>(out.width) * static_cast<size_t>(out.height), 0);
    // GetDIBits needs a device context only to convert colours. A memory DC compatible with the
    // screen serves for that and is deleted as soon as the copy is done.
    HDC dc = CreateCompatibleDC(nullptr);
    const int lines = GetDIBits(dc, bitmap, 0, static_cast<UINT>(out.height), out.argb.data(), &bmi, DIB_RGB_COLORS);
    DeleteDC(dc);
    if (lines <= 0)
        return false;
    // The top byte of 32-bit BI_RGB data is not alpha, so every pixel is made opaque here;
    // otherwise a zero top byte would read as a masked pixel.
    for (auto& px : out.argb)
        px |= 0xFF000000u;
    return true;
}

// GetIconInfo hands back its own copies of the icon's bitmaps, and both are deleted here whether
// or not reading them worked. An icon whose mask can't be read fails.
bool ReadIcon(HICON icon, ImagePixels& out) {
    ICONINFO info{};
    if (!icon || !GetIconInfo(icon, &info))
        return false;
    ImagePixels color, mask;
    const bool haveColor = info.hbmColor && ReadBitmap(info.hbmColor, color);
    const bool haveMask = info.hbmMask && ReadBitmap(info.hbmMask, mask);
    if (info.hbmColor)
        DeleteObject(info.hbmColor);
    if (info.hbmMask)
        DeleteObject(info.hbmMask);
    if (!haveMask)
        return false;
    if (!haveColor) {
        // A monochrome icon: the mask bitmap holds the AND mask above the XOR image.
        color.width = mask.width;
        // Halving the doubled mask height splits it in two: the top half stays as the AND mask and
        // the bottom half becomes the colour. For example, a 32x64 mask gives a 32x32 image.
        color.height = mask.height / 2;
        color.argb.assign(mask.argb.begin() + static_cast<long>(color.width * color.height), mask.argb.end());
        mask.height /= 2;
        mask.argb.resize(static_cast<size_t>(mask.width * mask.height));
    }
    out = color;
    // A non-black mask pixel (AND bit set) keeps the screen, so it becomes alpha 0 and every other
    // pixel is made opaque. Checking both sizes covers a mask smaller than the colour image.
    for (size_t i = 0; i < out.argb.size() && i < mask.argb.size(); ++i)
        out.argb[i] = (mask.argb[i] & 0xFFFFFF) ? 0 : (out.argb[i] | 0xFF000000u);
    return true;
}

// A masked pixel sets its mask bit and stays black in the colour bitmap, which leaves the screen
// untouched under AND/XOR icon drawing. An opaque pixel keeps its RGB and a clear mask bit.
HICON MakeIcon(const ImagePixels& pixels) {
    if (pixels.width <= 0 || pixels.height <= 0)
        return nullptr;
    std::vector<uint32_t> bits(pixels.argb.size());
    // For example, a width of 20 gives (35/16)*2 = 4 bytes per mask row.
    const int stride = ((pixels.width + 15) / 16) * 2; // 1-bit rows are word aligned
    std::vector<BYTE> maskBits(static_cast<size_t>(stride * pixels.height), 0);
    for (int y = 0; y < pixels.height; ++y)
        for (int x = 0; x < pixels.width; ++x) {
            const uint32_t px = pixels.argb[static_cast<size_t>(y * pixels.width + x)];
            if ((px >> 24) == 0)
                maskBits[static_cast<size_t>(y * stride + x / 8)] |= static_cast<BYTE>(0x80 >> (x % 8));
            else
                bits[static_cast<size_t>(y * pixels.width + x)] = px & 0xFFFFFF;
        }
    HBITMAP color = CreateBitmap(pixels.width, pixels.height, 1, 32, bits.data());
    HBITMAP mask = CreateBitmap(pixels.width, pixels.height, 1, 1, maskBits.data());
    ICONINFO info{TRUE, 0, 0, mask, color};
    // CreateIconIndirect copies both bitmaps, so they are deleted here in every case; the icon
    // belongs to the caller, who must destroy it.
    HICON icon = (color && mask) ? CreateIconIndirect(&info) : nullptr;
    if (color)
        DeleteObject(color);
    if (mask)
        DeleteObject(mask);
    return icon;
}

bool Draw(HDC dc, int x, int y, const ImagePixels& pixels) {
    // A throwaway icon is built on each call so that DrawIconEx applies the mask, and it is
    // destroyed before returning.
    HICON icon = MakeIcon(pixels);
    if (!icon)
        return false;
    const BOOL ok = DrawIconEx(dc, x, y, icon, pixels.width, pixels.height, 0, nullptr, DI_NORMAL);
    DestroyIcon(icon);
    return ok != FALSE;
}

} // namespace

// Gathers the four routines into one bridge, ready to be handed to SetImageBridge.
ImageBridge DrawingLayerImages() {
    ImageBridge bridge;
    bridge.readBitmap = ReadBitmap;
    bridge.readIcon = ReadIcon;
    bridge.makeIcon = MakeIcon;
    bridge.draw = Draw;
    return bridge;
}

} // namespace platform::ui::controls
