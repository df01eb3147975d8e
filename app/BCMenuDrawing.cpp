// BCMenu: measuring and drawing the items, in the classic and the XP style.
#include "app/BCMenu.h"
#include "app/BCMenuInternal.h"

#include "app/MenuMemDC.h"

#include "platform/commctrl/imagelist.h"
#include "platform/gdi/wingdi.h"
#include "platform/ui/menu.h"
#include "platform/ui/paint.h"
#include "platform/ui/window.h"

using namespace bcmenu;

namespace {

void Frame(HDC dc, const RECT& rect, COLORREF color) {
    HBRUSH brush = ::CreateSolidBrush(color);
    ::FrameRect(dc, &rect, brush);
    ::DeleteObject(brush);
}

void Draw3dFrame(HDC dc, const RECT& rect, COLORREF topLeft, COLORREF bottomRight) {
    CDC::FromHandle(dc)->Draw3dRect(&rect, topLeft, bottomRight);
}

// Seven short strokes: the tick of a checked item.
void Tick(HDC dc, int x, int y, COLORREF color) {
    // Each column i draws three pixels, from y + kStart[i] to y + kStart[i] + 2, because LineTo
    // leaves out its end point; column 2 reaches lowest (y + 4 to y + 6), which forms the bend of
    // the tick.
    HPEN pen = ::CreatePen(PS_SOLID, 0, color);
    HGDIOBJ old = ::SelectObject(dc, pen);
    constexpr int kStart[] = {2, 3, 4, 3, 2, 1, 0};
    for (int i = 0; i < 7; ++i) {
        ::MoveToEx(dc, x + i, y + kStart[i], nullptr);
        ::LineTo(dc, x + i, y + kStart[i] + 3);
    }
    ::SelectObject(dc, old);
    ::DeleteObject(pen);
}

void RadioDot(HDC dc, int x, int y, COLORREF color) {
    HPEN pen = ::CreatePen(PS_SOLID, 0, color);
    HBRUSH brush = ::CreateSolidBrush(color);
    HGDIOBJ oldPen = ::SelectObject(dc, pen);
    HGDIOBJ oldBrush = ::SelectObject(dc, brush);
    ::Ellipse(dc, x, y, x + 6, y + 6);
    ::SelectObject(dc, oldBrush);
    ::SelectObject(dc, oldPen);
    ::DeleteObject(brush);
    ::DeleteObject(pen);
}

// The image of a list as an embossed, disabled picture.
void DrawDisabledImage(HDC dc, CImageList* pList, int nIndex, POINT at) {
    // The icon is a copy taken from the list, drawn with the disabled state and destroyed
    // afterwards; if there is no icon, nothing is drawn.
    HICON icon = pList->ExtractIcon(nIndex);
    if (!icon)
        return;
    ::DrawStateW(dc, nullptr, nullptr, reinterpret_cast<LPARAM>(icon), 0, at.x, at.y, 0, 0, DST_ICON | DSS_DISABLED);
    ::DestroyIcon(icon);
}

} // namespace

// ---- Measuring and drawing ----

void BCMenu::MeasureItem(LPMEASUREITEMSTRUCT lpMIS) {
    // The item data is the item's MenuItemData record; when it is null, the item is measured and
    // drawn with empty text and no image.
    const auto* pRecord = reinterpret_cast<const MenuItemData*>(lpMIS->itemData);
    const bool xp = IsXpStyle() != FALSE;
    const int gap = xp && s_xp3dImages ? 7 : 4;
    if (pRecord && (pRecord->flags & MF_SEPARATOR)) {
        lpMIS->itemWidth = 0;
        // A separator takes half a row: with SM_CYMENU 19, an icon 16 high and gap 7, this is
        // max(9, 11) = 11.
        lpMIS->itemHeight = static_cast<UINT>(std::max(::GetSystemMetrics(SM_CYMENU) / 2, (m_iconHeight + gap) / 2));
        return;
    }
    const CString text = pRecord ? pRecord->GetText() : CString();
    HWND hwnd = MainOrDesktop();
    HDC dc = ::GetDC(hwnd);
    HFONT font = CreateMenuFont();
    // Only platforms 2 and up measure with the menu font; below that the DC's own font is used.
    // Platform 0 measures no text at all, so the width comes from the icons alone.
    HGDIOBJ old = GetPlatform() >= 2 ? ::SelectObject(dc, font) : nullptr;
    SIZE extent{};
    if (GetPlatform() != 0)
        ::GetTextExtentPoint32W(dc, text, text.GetLength(), &extent);
    if (old)
        ::SelectObject(dc, old);
    ::DeleteObject(font);
    ::ReleaseDC(hwnd, dc);
    // With a 16-pixel icon and text 60 wide, the XP style gives 16 + 7 + 60 + 8 = 91 and the
    // classic style gives 60 + 32 + 1 = 93.
    lpMIS->itemWidth = static_cast<UINT>(xp ? m_iconWidth + gap + extent.cx + 8 : extent.cx + 2 * m_iconWidth + 1);
    lpMIS->itemHeight = static_cast<UINT>(std::max(::GetSystemMetrics(SM_CYMENU), m_iconHeight + gap));
}

void BCMenu::DrawItem(LPDRAWITEMSTRUCT lpDIS) {
    if (lpDIS->CtlType != ODT_MENU)
        return;
    const bool palette = (::GetDeviceCaps(lpDIS->hDC, RASTERCAPS) & RC_PALETTE) != 0;
    // A palette device always gets the classic drawing, even when the XP style is set.
    if (palette || GetDrawMode() != 1)
        DrawClassic(lpDIS);
    else
        DrawXp(lpDIS);
}

namespace {

// What an item shows: its list and image index, or a custom check mark.
struct ImageChoice {
    // The list drawn from: the item's own list, or the shared list when the item only has a shared
    // index.
    CImageList* list = nullptr;
    int index = -1;
    // -1 when the item shows no image; 0 after a shared image has been chosen.
    int source = -1;
    // A check image from m_checkImages is drawn in place of the tick.
    bool customCheck = false;
    bool hasImage = false;
    bool selImage = false;
    bool disImage = false;
};

} // namespace

void BCMenu::DrawClassic(LPDRAWITEMSTRUCT lpDIS) {
    HDC dc = lpDIS->hDC;
    const auto* pRecord = reinterpret_cast<const MenuItemData*>(lpDIS->itemData);
    const COLORREF background = ::GetSysColor(IsThemedXp() ? COLOR_BTNFACE : COLOR_MENU);
    RECT rect = lpDIS->rcItem;
    const bool grayed = (lpDIS->itemState & ODS_GRAYED) != 0;
    bool selected = (lpDIS->itemState & ODS_SELECTED) != 0;
    const bool checked = (lpDIS->itemState & ODS_CHECKED) != 0;
    // With selection of disabled items turned off, a grayed item is drawn as unselected, so it
    // gets no highlight bar.
    if (grayed && selected && !s_selectDisabledClassic)
        selected = false;
    if (pRecord && (pRecord->flags & MF_SEPARATOR)) {
        FillSolid(dc, rect, background);
        // The etched line sits at the vertical middle of the separator row.
        rect.top += (rect.bottom - rect.top) / 2;
        ::DrawEdge(dc, &rect, EDGE_ETCHED, BF_TOP);
        return;
    }
    ImageChoice image;
    if (pRecord) {
        image.source = pRecord->imageSource;
        image.index = pRecord->ownImageIndex;
        image.list = pRecord->ownImages.get();
        // An own image (imageSource 0 or above) takes precedence; the shared index is used only
        // when the item has none.
        if (image.source < 0 && pRecord->sharedImageIndex >= 0) {
            image.index = pRecord->sharedImageIndex;
            image.source = 0;
            image.list = &State().sharedImages;
        }
    }
    image.customCheck =
        checked && image.source < 0 && ((selected && m_checkImageSelectedId > 0) || m_checkImageNormalId > 0);
    if (!image.customCheck && image.source != -1) {
        image.hasImage = true;
        image.selImage = selected && !grayed;
        image.disImage = grayed;
    }
    COLORREF textColor = ::GetSysColor(COLOR_MENUTEXT);
    if (selected) {
        RECT bar = rect;
        if (image.customCheck || image.hasImage || checked)
            bar.left = rect.left + m_iconWidth + 5;
        FillSolid(dc, bar, ::GetSysColor(COLOR_HIGHLIGHT));
        textColor = ::GetSysColor(COLOR_HIGHLIGHTTEXT);
    } else {
        FillSolid(dc, rect, background);
        Frame(dc, rect, background);
    }
    // dy centres the icon with two pixels of padding: a row 22 high with a 16-pixel icon gives (22
    // - 16 - 4) / 2 = 1.
    const int dy = std::max(0, static_cast<int>((rect.bottom - rect.top - m_iconHeight - 4) / 2));
    // small is the icon plus one pixel on each side; large is the icon plus two.
    const RECT small{rect.left + 1, rect.top + dy + 1, rect.left + m_iconWidth + 3, rect.top + dy + m_iconHeight + 3};
    const RECT large{rect.left, rect.top + dy, rect.left + m_iconWidth + 4, rect.top + dy + m_iconHeight + 4};
    const POINT origin{rect.left + 2, rect.top + dy + 2};
    if (image.customCheck || image.hasImage) {
        Frame(dc, small, background);
        if (image.customCheck && m_checkImages) {
            FillSolid(dc, small, background);
            Frame(dc, large, background);
            // Index 1 of the check list is the selected image and index 0 the normal one.
            m_checkImages->Draw(CDC::FromHandle(dc), selected ? 1 : 0, origin, ILD_TRANSPARENT);
        } else if (image.selImage) {
            FillSolid(dc, small, background);
            if (HasEdges()) {
                // A selected image looks raised, or pushed in when checked, and only on platforms
                // that draw edges.
                if (checked)
                    Draw3dFrame(dc, large, ::GetSysColor(COLOR_BTNSHADOW), ::GetSysColor(COLOR_BTNHIGHLIGHT));
                else
                    Draw3dFrame(dc, large, ::GetSysColor(COLOR_BTNHIGHLIGHT), ::GetSysColor(COLOR_BTNSHADOW));
            }
            if (image.list)
                image.list->Draw(CDC::FromHandle(dc), image.index, origin, ILD_TRANSPARENT);
        } else if (image.disImage) {
            Frame(dc, large, background);
            if (image.list)
                DrawDisabledImage(dc, image.list, image.index, origin);
        } else if (image.hasImage) {
            if (checked) {
                // A checked but unselected image sits on a background lightened by 0.6.
                FillSolid(dc, small, Lighten(background, 0.6));
                if (HasEdges())
                    Draw3dFrame(dc, large, ::GetSysColor(COLOR_BTNSHADOW), ::GetSysColor(COLOR_BTNHIGHLIGHT));
            } else {
                FillSolid(dc, small, background);
                Frame(dc, large, background);
            }
            if (image.list)
                image.list->Draw(CDC::FromHandle(dc), image.index, origin, ILD_TRANSPARENT);
        }
    }
    if (checked && image.source < 0 && !image.customCheck) {
        const RECT box{rect.left + 1, rect.top + dy + 2, rect.left + m_iconWidth + 1, rect.top + dy + m_iconHeight + 2};
        MENUITEMINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_CHECKMARKS;
        ::GetMenuItemInfoW(m_hMenu, lpDIS->itemID, FALSE, &info);
        FillSolid(dc, box, selected ? background : Lighten(background, 0.6));
        if (HasEdges()) {
            RECT edge = box;
            ::DrawEdge(dc, &edge, BDR_SUNKENOUTER, BF_RECT);
        }
        if (info.hbmpChecked)
            RadioDot(dc, box.left + 5, box.top + 4, ::GetSysColor(COLOR_MENUTEXT));
        else
            Tick(dc, box.left + 4, box.top + 4, ::GetSysColor(COLOR_MENUTEXT));
    }
    const CString text = pRecord ? pRecord->GetText() : CString();
    if (!text.IsEmpty()) {
        // The text starts 9 pixels past the icon; with an accelerator, the right edge moves in by
        // one icon width so the accelerator is not drawn at the very edge.
        RECT textRect{rect.left + m_iconWidth + 9, rect.top - 1, rect.right, rect.bottom - 1};
        auto [label, accelerator] = SplitTab(text);
        if (text.Find(u'\t') >= 0)
            textRect.right -= m_iconWidth;
        const int oldMode = ::SetBkMode(dc, TRANSPARENT);
        HFONT font = CreateMenuFont();
        HGDIOBJ oldFont = ::SelectObject(dc, font);
        auto draw = [&](RECT r, COLORREF color) {
            ::SetTextColor(dc, color);
            ::DrawTextW(dc, label, label.GetLength(), &r, DT_SINGLELINE | DT_VCENTER);
            if (!accelerator.IsEmpty())
                ::DrawTextW(dc, accelerator, accelerator.GetLength(), &r, DT_SINGLELINE | DT_VCENTER | DT_RIGHT);
        };
        if (!grayed) {
            draw(textRect, textColor);
        } else if (selected) {
            // Grayed and selected text is drawn in the background colour.
            draw(textRect, background);
        } else {
            // Grayed unselected text looks embossed: a highlight copy one pixel down and right,
            // with gray text on top.
            RECT shifted = textRect;
            ::OffsetRect(&shifted, 1, 1);
            draw(shifted, ::GetSysColor(COLOR_BTNHIGHLIGHT));
            draw(textRect, ::GetSysColor(COLOR_GRAYTEXT));
        }
        ::SelectObject(dc, oldFont);
        ::DeleteObject(font);
        ::SetBkMode(dc, oldMode);
    }
}

void BCMenu::DrawXp(LPDRAWITEMSTRUCT lpDIS) {
    const auto* pRecord = reinterpret_cast<const MenuItemData*>(lpDIS->itemData);
    const bool grayed = (lpDIS->itemState & ODS_GRAYED) != 0;
    bool selected = (lpDIS->itemState & ODS_SELECTED) != 0;
    const bool checked = (lpDIS->itemState & ODS_CHECKED) != 0;
    std::unique_ptr<CMenuMemDC> memory;
    HDC dc = lpDIS->hDC;
    // A grayed item without disabled selection is drawn as unselected, into a CMenuMemDC over the
    // item's rectangle that lives until the function returns.
    if (grayed && !s_selectDisabledXp) {
        selected = false;
        memory = std::make_unique<CMenuMemDC>(CDC::FromHandle(lpDIS->hDC), lpDIS->rcItem);
        dc = memory->GetSafeHdc();
    }
    const int gap = s_xp3dImages ? 7 : 4;
    // The width of the icon margin: with a 16-pixel icon and 3D images, 16 + 7 = 23.
    const int column = m_iconWidth + gap;
    const RECT rect = lpDIS->rcItem;
    const COLORREF window = ::GetSysColor(COLOR_WINDOW);
    // On a themed system the margin is plain button face; otherwise it is button face lightened by
    // 0.25.
    const COLORREF margin = IsThemedXp() ? ::GetSysColor(COLOR_BTNFACE) : Lighten(::GetSysColor(COLOR_BTNFACE), 0.25);
    const COLORREF highlight = ::GetSysColor(COLOR_HIGHLIGHT);
    const COLORREF light = Lighten(highlight, IsThemedXp() ? 0.7 : 0.85);
    const RECT marginRect{rect.left, rect.top, rect.left + column, rect.bottom};
    if (pRecord && (pRecord->flags & MF_SEPARATOR)) {
        FillSolid(dc, rect, window);
        // The separator line starts one gap past the margin and runs to the right edge, at the
        // vertical middle.
        RECT line{marginRect.right + gap, rect.top + (rect.bottom - rect.top) / 2, rect.right, rect.bottom};
        ::DrawEdge(dc, &line, EDGE_ETCHED, BF_TOP);
        FillSolid(dc, marginRect, margin);
        Frame(dc, marginRect, margin);
        return;
    }
    if (selected) {
        // A selected row is one light block with a highlight frame, with no separate margin
        // colour.
        FillSolid(dc, rect, light);
        Frame(dc, rect, highlight);
    } else {
        FillSolid(dc, rect, window);
        FillSolid(dc, marginRect, margin);
        Frame(dc, rect, window);
        Frame(dc, marginRect, margin);
    }
    ImageChoice image;
    bool shared = false;
    if (pRecord) {
        image.source = pRecord->imageSource;
        image.index = pRecord->ownImageIndex;
        image.list = pRecord->ownImages.get();
        if (image.source < 0 && pRecord->sharedImageIndex >= 0) {
            image.index = pRecord->sharedImageIndex;
            image.source = 0;
            image.list = &State().sharedImages;
            shared = true;
        }
    }
    image.customCheck =
        checked && image.source < 0 && ((selected && m_checkImageSelectedId > 0) || m_checkImageNormalId > 0);
    image.hasImage = !image.customCheck && image.source != -1;
    // Halves and rounds: half(7) is 3.5 + 0.5 = 4. Negative values give 0.
    auto half = [](int value) { return std::max(0, static_cast<int>(value / 2.0 + 0.5)); };
    const int dy = half(rect.bottom - rect.top - m_iconHeight);
    const int dx = half(column - m_iconWidth);
    POINT origin{rect.left + dx, rect.top + dy};
    // box is the margin column, inset by one pixel on each side.
    const RECT box{rect.left + 1, rect.top + 1, rect.left + column - 1, rect.bottom - 1};
    int faded = -1, shadow = -1;
    // An own image made from one image holds its faded and shadow copies at 1 and 2; a whole strip of a toolbar's
    // images (more than those three) holds other buttons' images there.
    if (!shared && image.index == 0 && s_xp3dImages && image.list && image.list->GetImageCount() == 3) {
        faded = 1;
        shadow = 2;
    } else if (shared && s_xp3dImages && HasImageTriple(image.index)) {
        faded = image.index + 1;
        shadow = image.index + 2;
    }
    CDC* pDC = CDC::FromHandle(dc);
    if (image.customCheck && m_checkImages) {
        FillSolid(dc, box, margin);
        // Index 1 of the check list is the selected image and index 0 the normal one.
        m_checkImages->Draw(pDC, selected ? 1 : 0, origin, ILD_TRANSPARENT);
    } else if (image.hasImage && image.list) {
        if (grayed) {
            DrawDisabledImage(dc, image.list, image.index, origin);
            // A grayed row that is still selected gets its highlight frame again, drawn over the
            // disabled image.
            if (selected)
                Frame(dc, rect, highlight);
        } else if (selected) {
            FillSolid(dc, box, light);
            if (checked) {
                Frame(dc, box, highlight);
                // A checked image moves up and left by one pixel inside its framed box.
                origin.x -= 1;
                origin.y -= 1;
            }
            if (shadow >= 0 && !checked) {
                // The shadow one pixel down and right, with the image one pixel up and left, gives
                // the lifted look of a hovered unchecked image.
                image.list->Draw(pDC, shadow, POINT{origin.x + 1, origin.y + 1}, ILD_TRANSPARENT);
                image.list->Draw(pDC, image.index, POINT{origin.x - 1, origin.y - 1}, ILD_TRANSPARENT);
            } else {
                image.list->Draw(pDC, image.index, origin, ILD_TRANSPARENT);
            }
        } else if (checked) {
            FillSolid(dc, box, Lighten(highlight, 0.85));
            Frame(dc, box, highlight);
            image.list->Draw(pDC, image.index, POINT{origin.x - 1, origin.y - 1}, ILD_TRANSPARENT);
        } else {
            FillSolid(dc, box, margin);
            Frame(dc, box, margin);
            // At rest, the faded copy shows when there is one, otherwise the image itself.
            image.list->Draw(pDC, faded >= 0 ? faded : image.index, origin, ILD_TRANSPARENT);
        }
    }
    if (checked && image.source < 0 && !image.customCheck) {
        // The check box is 16 by 16 and centred in the margin: a row 23 high and a column 23 wide
        // give offsets of 4 and 4.
        const int cy = half(rect.bottom - rect.top - 16);
        const int cx = half(column - 16);
        const RECT check{rect.left + cx, rect.top + cy, rect.left + cx + 16, rect.top + cy + 16};
        MENUITEMINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_CHECKMARKS;
        ::GetMenuItemInfoW(m_hMenu, lpDIS->itemID, FALSE, &info);
        FillSolid(dc, check, Lighten(highlight, 0.85));
        Frame(dc, check, highlight);
        if (info.hbmpChecked)
            RadioDot(dc, check.left + 5, check.top + 4, ::GetSysColor(COLOR_MENUTEXT));
        else
            Tick(dc, check.left + 5, check.top + 4, ::GetSysColor(COLOR_MENUTEXT));
    }
    const CString text = pRecord ? pRecord->GetText() : CString();
    if (!text.IsEmpty()) {
        RECT textRect{rect.left + column + 8, rect.top - 1, rect.right, rect.bottom - 1};
        auto [label, accelerator] = SplitTab(text);
        if (text.Find(u'\t') >= 0)
            textRect.right -= m_iconWidth;
        COLORREF color = ::GetSysColor(COLOR_MENUTEXT);
        if (grayed)
            color =
                IsThemedXp() || selected ? ::GetSysColor(COLOR_GRAYTEXT) : Lighten(::GetSysColor(COLOR_GRAYTEXT), 0.4);
        const int oldMode = ::SetBkMode(dc, TRANSPARENT);
        HFONT font = CreateMenuFont();
        HGDIOBJ oldFont = ::SelectObject(dc, font);
        ::SetTextColor(dc, color);
        ::DrawTextW(dc, label, label.GetLength(), &textRect, DT_SINGLELINE | DT_VCENTER);
        if (!accelerator.IsEmpty())
            ::DrawTextW(dc, accelerator, accelerator.GetLength(), &textRect, DT_SINGLELINE | DT_VCENTER | DT_RIGHT);
        ::SelectObject(dc, oldFont);
        ::DeleteObject(font);
        ::SetBkMode(dc, oldMode);
    }
}
