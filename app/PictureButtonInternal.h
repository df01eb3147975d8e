// What the parts of CPictureButton share: scoped owners of the memory DCs and selected bitmaps that drawing and the
// image helpers use. Private to the button's own files.
#pragma once

#include "platform/gdi/wingdi.h"

namespace picturebutton {

// A memory DC with a bitmap selected, the previous one restored when it goes.
class SelectedBitmap {
public:
    SelectedBitmap(HDC dc, HBITMAP bitmap) : m_dc(dc), m_old(::SelectObject(dc, bitmap)) {}
    ~SelectedBitmap() { ::SelectObject(m_dc, m_old); }
    SelectedBitmap(const SelectedBitmap&) = delete;
    SelectedBitmap& operator=(const SelectedBitmap&) = delete;

private:
    HDC m_dc;
    HGDIOBJ m_old;
};

class MemoryDC {
public:
    MemoryDC() : m_dc(::CreateCompatibleDC(nullptr)) {}
    ~MemoryDC() {
        if (m_dc)
            ::DeleteDC(m_dc);
    }
    MemoryDC(const MemoryDC&) = delete;
    MemoryDC& operator=(const MemoryDC&) = delete;
    operator HDC() const { return m_dc; }

private:
    HDC m_dc;
};

} // namespace picturebutton
