/*
 * Implements the image-list functions on a process-wide registry that maps numeric handles to
 * shared ImageList objects. Each list holds its images as ARGB pixel arrays of the list's cell
 * size. Bitmaps and icons are converted to and from pixels through an ImageBridge, which starts as
 * controls::DrawingLayerImages() and can be replaced by SetImageBridge. Every call first resolves
 * its handle with Find under the registry mutex, then works on the returned shared pointer. Strips
 * are cut into cells by Cut and single images are cropped or padded by Fit; masked pixels get
 * alpha zero, which drawing fills with the background colour unless ILD_TRANSPARENT is given.
 */
#include "platform/commctrl/imagelist.h"

#include "platform/commctrl/commctrl_internal.h"

#include "platform/base/errors.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace platform::ui {
namespace {

struct ImageList {
    int cx = 0;
    int cy = 0;
    UINT flags = 0;
    // ImageList_Create keeps this at least 1.
    int grow = 1;
    COLORREF bk = CLR_NONE;
    std::vector<ImagePixels> images;

    // A fully transparent image of the current cell size, used for padding and for new empty
    // slots.
    ImagePixels Blank() const {
        ImagePixels p;
        p.width = cx;
        p.height = cy;
        p.argb.assign(static_cast<size_t>(cx) * static_cast<size_t>(cy), 0);
        return p;
    }
};
using ImageListPtr = std::shared_ptr<ImageList>;

// next only grows, by 0x10 per created list, so a destroyed list's handle is never handed out
// again. bridge is read and written only under mutex.
struct Registry {
    std::mutex mutex;
    std::unordered_map<uintptr_t, ImageListPtr> lists;
    uintptr_t next = 0x4C0000;
    ImageBridge bridge = controls::DrawingLayerImages();
};

Registry& Reg() {
    static Registry* r = new Registry; // never destroyed: lists may be used by threads still running at exit
    return *r;
}

// Returns a shared pointer, so a list stays alive for the rest of a call even if ImageList_Destroy
// removes it meanwhile. Unknown handles set ERROR_INVALID_HANDLE and yield null.
ImageListPtr Find(HIMAGELIST himl) {
    Registry& r = Reg();
    std::lock_guard lock(r.mutex);
    auto it = r.lists.find(reinterpret_cast<uintptr_t>(himl));
    if (it == r.lists.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return it->second;
}

// Returns a copy taken under the lock, so a concurrent SetImageBridge cannot change the callbacks
// partway through a call.
ImageBridge Bridge() {
    Registry& r = Reg();
    std::lock_guard lock(r.mutex);
    return r.bridge;
}

// Cuts a strip into images of the list's size; with a mask, masked pixels become transparent.
std::vector<ImagePixels> Cut(const ImageList& list, const ImagePixels& strip, const ImagePixels* mask,
                             const COLORREF* maskColor) {
    std::vector<ImagePixels> out;
    if (list.cx <= 0 || list.cy <= 0)
        return out;
    // Only whole cells are taken: a 50-pixel strip with cx 16 gives three images and drops the
    // last two columns. A strip narrower than one cell gives none, which callers report as
    // failure. Rows beyond the strip's height stay transparent.
    const int count = strip.width / list.cx;
    for (int n = 0; n < count; ++n) {
        ImagePixels img = list.Blank();
        for (int y = 0; y < list.cy && y < strip.height; ++y) {
            for (int x = 0; x < list.cx; ++x) {
                const size_t src = static_cast<size_t>(y) * strip.width + static_cast<size_t>(n * list.cx + x);
                uint32_t px = strip.argb[src];
                bool masked = false;
                // Both mask forms apply only to lists created with ILC_MASK; otherwise every pixel
                // is kept.
                if (mask && (list.flags & ILC_MASK) && src < mask->argb.size())
                    masked = (mask->argb[src] & 0xFFFFFF) != 0; // white mask pixels are transparent
                if (maskColor && (list.flags & ILC_MASK)) {
                    const COLORREF c = *maskColor;
                    // COLORREF stores red in the low byte, so the red and blue bytes are swapped
                    // to match the pixel's 0xRRGGBB order. Red, 0x0000FF as a COLORREF, becomes
                    // 0xFF0000.
                    const uint32_t rgb = ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
                    masked = (px & 0xFFFFFF) == rgb;
                }
                // Masked pixels become all zero, and every other pixel is forced fully opaque
                // whatever alpha the strip had.
                img.argb[static_cast<size_t>(y) * list.cx + x] = masked ? 0 : (px | 0xFF000000u);
            }
        }
        out.push_back(std::move(img));
    }
    return out;
}

// Copies the top-left cx by cy pixels without scaling. Larger sources are cropped and smaller ones
// are padded with transparent pixels.
ImagePixels Fit(const ImageList& list, const ImagePixels& source) {
    ImagePixels img = list.Blank();
    for (int y = 0; y < list.cy && y < source.height; ++y)
        for (int x = 0; x < list.cx && x < source.width; ++x)
            img.argb[static_cast<size_t>(y) * list.cx + x] = source.argb[static_cast<size_t>(y) * source.width + x];
    return img;
}

} // namespace

void SetImageBridge(const ImageBridge& bridge) {
    Registry& r = Reg();
    std::lock_guard lock(r.mutex);
    r.bridge = bridge;
}

// Copies the image out. Returns false for an unknown handle or an index out of range.
bool GetImagePixels(HIMAGELIST himl, int index, ImagePixels& out) {
    auto list = Find(himl);
    if (!list || index < 0 || index >= static_cast<int>(list->images.size()))
        return false;
    out = list->images[static_cast<size_t>(index)];
    return true;
}

// Fits the pixels to the cell size, appends them and returns the new index, or -1 for an unknown
// handle.
int AddImagePixels(HIMAGELIST himl, const ImagePixels& pixels) {
    auto list = Find(himl);
    if (!list)
        return -1;
    list->images.push_back(Fit(*list, pixels));
    return static_cast<int>(list->images.size()) - 1;
}

} // namespace platform::ui

using namespace platform::ui;

// Rejects non-positive sizes and negative initial counts with ERROR_INVALID_PARAMETER. initial
// only reserves capacity, so the new list holds no images.
HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int initial, int grow) {
    if (cx <= 0 || cy <= 0 || initial < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto list = std::make_shared<ImageList>();
    list->cx = cx;
    list->cy = cy;
    list->flags = flags;
    list->grow = std::max(grow, 1);
    list->images.reserve(static_cast<size_t>(initial));
    Registry& r = Reg();
    std::lock_guard lock(r.mutex);
    const uintptr_t key = r.next;
    r.next += 0x10;
    r.lists.emplace(key, std::move(list));
    return reinterpret_cast<HIMAGELIST>(key);
}

// Removing the registry entry drops only the registry's reference; calls already holding the list
// keep it until they return.
BOOL ImageList_Destroy(HIMAGELIST himl) {
    Registry& r = Reg();
    std::lock_guard lock(r.mutex);
    if (r.lists.erase(reinterpret_cast<uintptr_t>(himl)) == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

int ImageList_GetImageCount(HIMAGELIST himl) {
    auto list = Find(himl);
    // Also 0 for an unknown handle.
    return list ? static_cast<int>(list->images.size()) : 0;
}

BOOL ImageList_SetImageCount(HIMAGELIST himl, UINT newCount) {
    auto list = Find(himl);
    if (!list)
        return FALSE;
    // Growing pads with transparent images of the cell size; shrinking drops images from the end.
    list->images.resize(newCount, list->Blank());
    return TRUE;
}

BOOL ImageList_GetIconSize(HIMAGELIST himl, int* cx, int* cy) {
    auto list = Find(himl);
    if (!list || !cx || !cy)
        return FALSE;
    *cx = list->cx;
    *cy = list->cy;
    return TRUE;
}

BOOL ImageList_SetIconSize(HIMAGELIST himl, int cx, int cy) {
    auto list = Find(himl);
    if (!list || cx <= 0 || cy <= 0)
        return FALSE;
    list->cx = cx;
    list->cy = cy;
    // Stored images are sized to the old cell, so all of them are discarded.
    list->images.clear();
    return TRUE;
}

COLORREF ImageList_SetBkColor(HIMAGELIST himl, COLORREF color) {
    auto list = Find(himl);
    if (!list)
        return CLR_NONE;
    const COLORREF old = list->bk;
    list->bk = color;
    return old;
}

COLORREF ImageList_GetBkColor(HIMAGELIST himl) {
    auto list = Find(himl);
    return list ? list->bk : CLR_NONE;
}

BOOL ImageList_Remove(HIMAGELIST himl, int index) {
    auto list = Find(himl);
    if (!list)
        return FALSE;
    // An index of -1 removes every image.
    if (index == -1) {
        list->images.clear();
        return TRUE;
    }
    if (index < 0 || index >= static_cast<int>(list->images.size()))
        return FALSE;
    list->images.erase(list->images.begin() + index);
    return TRUE;
}

HIMAGELIST ImageList_Duplicate(HIMAGELIST himl) {
    auto list = Find(himl);
    if (!list)
        return nullptr;
    // The source list's dimensions already passed validation, so this creation and the lookup
    // after it succeed.
    HIMAGELIST copy = ImageList_Create(list->cx, list->cy, list->flags, 0, list->grow);
    auto target = Find(copy);
    target->images = list->images;
    target->bk = list->bk;
    return copy;
}

BOOL ImageList_Copy(HIMAGELIST dst, int dstIndex, HIMAGELIST src, int srcIndex, UINT flags) {
    auto to = Find(dst);
    auto from = Find(src);
    if (!to || !from || srcIndex < 0 || srcIndex >= static_cast<int>(from->images.size()) || dstIndex < 0 ||
        dstIndex >= static_cast<int>(to->images.size()))
        return FALSE;
    // The source image is fitted to the destination's cell size before copying.
    const ImagePixels image = Fit(*to, from->images[static_cast<size_t>(srcIndex)]);
    // Swapping happens only when flag bit 1 is set and both handles name the same list. Otherwise
    // the destination slot is overwritten and the source is kept.
    if (flags & 1 /* ILCF_SWAP */ && to == from)
        std::swap(to->images[static_cast<size_t>(dstIndex)], to->images[static_cast<size_t>(srcIndex)]);
    else
        to->images[static_cast<size_t>(dstIndex)] = image;
    return TRUE;
}

BOOL ImageList_GetImageInfo(HIMAGELIST himl, int index, IMAGEINFO* info) {
    auto list = Find(himl);
    if (!list || !info || index < 0 || index >= static_cast<int>(list->images.size()))
        return FALSE;
    *info = IMAGEINFO{};
    // Reports where the image would sit if the list were one horizontal strip: index 2 with cx 16
    // gives left 32 and right 48. All other fields are zero.
    info->rcImage = RECT{index * list->cx, 0, (index + 1) * list->cx, list->cy};
    return TRUE;
}

int ImageList_Add(HIMAGELIST himl, HBITMAP image, HBITMAP mask) {
    auto list = Find(himl);
    const ImageBridge bridge = Bridge();
    ImagePixels strip, maskPixels;
    if (!list || !bridge.readBitmap || !bridge.readBitmap(image, strip))
        return -1;
    // A mask that cannot be read is ignored, and the strip is added without transparency.
    const bool haveMask = mask && bridge.readBitmap(mask, maskPixels);
    auto images = Cut(*list, strip, haveMask ? &maskPixels : nullptr, nullptr);
    if (images.empty())
        return -1;
    // The return value is the index of the first added image.
    const int first = static_cast<int>(list->images.size());
    for (auto& img : images)
        list->images.push_back(std::move(img));
    return first;
}

int ImageList_AddMasked(HIMAGELIST himl, HBITMAP image, COLORREF maskColor) {
    auto list = Find(himl);
    const ImageBridge bridge = Bridge();
    ImagePixels strip;
    if (!list || !bridge.readBitmap || !bridge.readBitmap(image, strip))
        return -1;
    // Pixels equal to maskColor become transparent when the list has ILC_MASK.
    auto images = Cut(*list, strip, nullptr, &maskColor);
    if (images.empty())
        return -1;
    const int first = static_cast<int>(list->images.size());
    for (auto& img : images)
        list->images.push_back(std::move(img));
    return first;
}

BOOL ImageList_Replace(HIMAGELIST himl, int index, HBITMAP image, HBITMAP mask) {
    auto list = Find(himl);
    const ImageBridge bridge = Bridge();
    ImagePixels strip, maskPixels;
    if (!list || index < 0 || index >= static_cast<int>(list->images.size()) || !bridge.readBitmap ||
        !bridge.readBitmap(image, strip))
        return FALSE;
    const bool haveMask = mask && bridge.readBitmap(mask, maskPixels);
    auto images = Cut(*list, strip, haveMask ? &maskPixels : nullptr, nullptr);
    if (images.empty())
        return FALSE;
    // Only the first cell of the strip replaces the image; any further cells are dropped.
    list->images[static_cast<size_t>(index)] = std::move(images.front());
    return TRUE;
}

int ImageList_ReplaceIcon(HIMAGELIST himl, int index, HICON icon) {
    auto list = Find(himl);
    const ImageBridge bridge = Bridge();
    ImagePixels pixels;
    if (!list || index < -1 || index >= static_cast<int>(list->images.size()) || !bridge.readIcon ||
        !bridge.readIcon(icon, pixels))
        return -1;
    ImagePixels fitted = Fit(*list, pixels);
    // An index of -1 appends the icon instead of replacing one.
    if (index == -1) {
        list->images.push_back(std::move(fitted));
        return static_cast<int>(list->images.size()) - 1;
    }
    list->images[static_cast<size_t>(index)] = std::move(fitted);
    return index;
}

HICON ImageList_GetIcon(HIMAGELIST himl, int index, UINT) {
    auto list = Find(himl);
    const ImageBridge bridge = Bridge();
    if (!list || index < 0 || index >= static_cast<int>(list->images.size()) || !bridge.makeIcon)
        return nullptr;
    // The flags argument is ignored.
    return bridge.makeIcon(list->images[static_cast<size_t>(index)]);
}

BOOL ImageList_DrawEx(HIMAGELIST himl, int index, HDC dc, int x, int y, int, int, COLORREF, COLORREF, UINT style) {
    auto list = Find(himl);
    const ImageBridge bridge = Bridge();
    if (!list || index < 0 || index >= static_cast<int>(list->images.size()) || !bridge.draw)
        return FALSE;
    // Drawing uses a copy, so the background fill never changes the stored pixels. The size and
    // colour arguments are ignored. Only pixels with alpha zero are filled, with the colour
    // converted from COLORREF as in Cut.
    ImagePixels image = list->images[static_cast<size_t>(index)];
    // Without ILD_TRANSPARENT a list with a background colour fills the masked pixels with it.
    if (!(style & ILD_TRANSPARENT) && list->bk != CLR_NONE && list->bk != CLR_DEFAULT) {
        const COLORREF c = list->bk;
        const uint32_t fill = 0xFF000000u | ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
        for (auto& px : image.argb)
            if ((px >> 24) == 0)
                px = fill;
    }
    return bridge.draw(dc, x, y, image) ? TRUE : FALSE;
}

BOOL ImageList_Draw(HIMAGELIST himl, int index, HDC dc, int x, int y, UINT style) {
    // Forwards with zero size and default colours, which DrawEx ignores.
    return ImageList_DrawEx(himl, index, dc, x, y, 0, 0, CLR_DEFAULT, CLR_DEFAULT, style);
}

namespace platform::ui::controls {

// Builds three 16 by 16 images: index 0 stays fully transparent, 1 is an empty box and 2 is a
// ticked box.
HIMAGELIST CreateCheckBoxImages() {
    HIMAGELIST list = ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, 3, 1);
    ImagePixels box;
    box.width = box.height = 16;
    for (int n = 0; n < 3; ++n) {
        // Reset on every pass so that one state's pixels do not carry into the next.
        box.argb.assign(256, 0);
        if (n > 0) {
            // A 13 x 13 box with a dark frame, white inside and, checked, a tick.
            for (int y = 1; y < 14; ++y)
                for (int x = 1; x < 14; ++x)
                    box.argb[static_cast<size_t>(y) * 16 + x] =
                        (x == 1 || x == 13 || y == 1 || y == 13) ? 0xFF404040u : 0xFFFFFFFFu;
            if (n == 2)
                for (int i = 0; i < 7; ++i) {
                    // The tick runs over columns 4 to 10, going down from row 7 to row 9 and then
                    // up to row 5, with each point two pixels tall.
                    const int x = 4 + i, y = i < 3 ? 7 + i : 9 - (i - 2);
                    box.argb[static_cast<size_t>(y) * 16 + x] = 0xFF000000u;
                    box.argb[static_cast<size_t>(y + 1) * 16 + x] = 0xFF000000u;
                }
        }
        AddImagePixels(list, box);
    }
    return list;
}

} // namespace platform::ui::controls
