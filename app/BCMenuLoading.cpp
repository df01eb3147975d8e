// BCMenu: a menu loaded from a resource, the records synchronised with the live menu, the mnemonics.
#include "app/BCMenu.h"
#include "app/BCMenuInternal.h"

#include "platform/afx/ModuleState.h"
#include "platform/gdi/wingdi.h"
#include "platform/res/resources.h"
#include "platform/ui/menu.h"
#include "platform/ui/paint.h"
#include "platform/ui/window.h"

#include <algorithm>
#include <cstring>
#include <utility>

using namespace bcmenu;

// ---- Loading ----

BOOL BCMenu::LoadMenuResource(UINT nIDResource) {
    // The numeric id becomes a resource name through MAKEINTRESOURCEW, so both overloads share one
    // lookup.
    return LoadMenuResource(MAKEINTRESOURCEW(nIDResource));
}

BOOL BCMenu::LoadMenuResource(LPCTSTR lpszResourceName) {
    // The menu is looked for in the current resource module first and in the program's own module
    // only when that fails.
    HINSTANCE hModule = AfxGetResourceHandle();
    HRSRC hResource = ::FindResourceW(hModule, lpszResourceName, RT_MENU);
    if (!hResource) {
        hModule = AfxGetInstanceHandle();
        hResource = ::FindResourceW(hModule, lpszResourceName, RT_MENU);
    }
    if (!hResource)
        return FALSE;
    HGLOBAL hLoaded = ::LoadResource(hModule, hResource);
    const auto* pBytes = static_cast<const BYTE*>(hLoaded ? ::LockResource(hLoaded) : nullptr);
    if (!pBytes)
        return FALSE;
    const DWORD size = ::SizeofResource(hModule, hResource);
    // Earlier items and sub-menus go before the new pop-up is created, and the new handle joins
    // the class-wide list of sub-menus.
    DestroyMenuAndItems();
    if (!CreatePopupMenu())
        return FALSE;
    State().allSubMenus.push_back(m_hMenu);
    // Reads the WORD at a byte offset of the resource; an offset whose two bytes do not both lie
    // inside the resource reads as 0.
    auto word = [&](size_t at) -> WORD {
        WORD value = 0;
        if (at + 2 <= size)
            std::memcpy(&value, pBytes + at, 2);
        return value;
    };
    // The template header is two WORDs, a version and an offset, and the items start after those 4
    // bytes plus that offset; an offset of 0 puts the first item at byte 4.
    size_t at = 4 + word(2);
    // The menus being filled, and whether the last item of each was read.
    std::vector<std::pair<BCMenu*, bool>> stack{{this, false}};
    // Each item is an options WORD, then an id WORD only when it is not a pop-up, then its
    // zero-terminated UTF-16 text.
    while (!stack.empty() && at + 2 <= size) {
        const WORD options = word(at);
        at += 2;
        WORD id = 0;
        if (!(options & MF_POPUP)) {
            id = word(at);
            at += 2;
        }
        std::u16string text;
        while (at + 2 <= size) {
            const WORD c = word(at);
            at += 2;
            if (!c)
                break;
            text += static_cast<char16_t>(c);
        }
        // MF_END only marks the last item of a level in the template, so it is not passed on to
        // the menu.
        const UINT flags = options & ~static_cast<UINT>(MF_END);
        BCMenu* pTop = stack.back().first;
        if (options & MF_POPUP) {
            // A pop-up gets a new BCMenu that shares this menu's check images (marked borrowed)
            // and cell size; its handle is the item's id, and it becomes the level the following
            // items fill.
            auto* pSub = new BCMenu;
            pSub->m_checkImages = m_checkImages;
            pSub->m_checkImagesBorrowed = TRUE;
            pSub->m_checkImageNormalId = m_checkImageNormalId;
            pSub->m_checkImageSelectedId = m_checkImageSelectedId;
            pSub->SetImageCellSize(m_iconWidth, m_iconHeight);
            pSub->CreatePopupMenu();
            pTop->AppendItem(text.c_str(), flags, reinterpret_cast<UINT_PTR>(pSub->m_hMenu), -1);
            // MF_END on a pop-up marks the parent's last item, but the parent is closed only after
            // the pop-up's own last item.
            if (options & MF_END)
                stack.back().second = true;
            stack.emplace_back(pSub, false);
        } else {
            pTop->AppendItem(text.c_str(), flags, id, -1);
            if (options & MF_END)
                stack.back().second = true;
            // Example: a last top-level pop-up "File" (MF_END) holding "Open" and "Exit" (MF_END).
            // After "Exit" the File level is done and is popped and aligned, then the top level,
            // already marked done, is popped too; the stack empties and reading stops.
            while (!stack.empty() && stack.back().second) {
                stack.back().first->AlignAccelerators();
                stack.pop_back();
            }
        }
    }
    // The top level stays plain text.
    const int count = static_cast<int>(::GetMenuItemCount(m_hMenu));
    // Top-level items are turned back into plain strings or plain pop-ups with their record's
    // text, without owner draw; a pop-up keeps its handle, a command its id.
    for (int i = 0; i < count && i < GetRecordCount(); ++i) {
        MenuItemData& record = *m_items[static_cast<size_t>(i)];
        HMENU hSub = ::GetSubMenu(m_hMenu, i);
        record.flags = hSub ? (MF_BYPOSITION | MF_POPUP) : (MF_BYPOSITION | MF_STRING);
        ::ModifyMenuW(m_hMenu, static_cast<UINT>(i), record.flags,
                      hSub ? reinterpret_cast<UINT_PTR>(hSub) : ::GetMenuItemID(m_hMenu, i), record.GetText());
    }
    // From now on every append and insert resynchronises the records with the live menu.
    m_loadedFromResource = TRUE;
    return TRUE;
}

// Pads each label that has an accelerator with spaces until it is at least as wide, in the menu
// font, as the widest label plus one space, so the text after the tab starts at about one column.
// Example: with "Open" and "Save As", "Open\tCtrl+O" gets spaces until its label reaches the width
// of "Save As ".
void BCMenu::AlignAccelerators() {
    HWND hwnd = MainOrDesktop();
    HDC dc = ::GetDC(hwnd);
    HFONT font = CreateMenuFont();
    HGDIOBJ old = ::SelectObject(dc, font);
    auto width = [&](const CString& text) {
        SIZE extent{};
        ::GetTextExtentPoint32W(dc, text, text.GetLength(), &extent);
        return static_cast<int>(extent.cx);
    };
    int widest = 0;
    // Labels without a tab count towards the widest width too, even though they are never padded.
    for (const auto& record : m_items)
        widest = std::max(widest, width(SplitTab(record->GetText()).first + u" "));
    for (auto& record : m_items) {
        const CString text = record->GetText();
        if (text.Find(u'\t') < 0)
            continue;
        auto [label, accelerator] = SplitTab(text);
        // Padding stops at the first width at or beyond the widest, so a label can pass it by less
        // than one space.
        while (width(label) < widest)
            label += u" ";
        record->SetText(label + u"\t" + accelerator);
    }
    ::SelectObject(dc, old);
    ::DeleteObject(font);
    ::ReleaseDC(hwnd, dc);
}

// Rebuilds the records in live-menu order. Each live item takes the first record not yet taken
// with the same id (a pop-up's handle, 0 for a separator), else gets a new record; records no item
// took are destroyed when the vector is replaced.
void BCMenu::Synchronize() {
    for (auto& record : m_items)
        record->syncMark = 0;
    std::vector<std::unique_ptr<MenuItemData>> result;
    const int count = static_cast<int>(::GetMenuItemCount(m_hMenu));
    for (int i = 0; i < count; ++i) {
        CString text;
        GetMenuString(static_cast<UINT>(i), text, MF_BYPOSITION);
        const UINT state = ::GetMenuState(m_hMenu, static_cast<UINT>(i), MF_BYPOSITION);
        HMENU hSub = ::GetSubMenu(m_hMenu, i);
        // A pop-up's state carries its item count in the high byte.
        const bool separator = !hSub && (state & MF_SEPARATOR);
        const UINT_PTR id = hSub ? reinterpret_cast<UINT_PTR>(hSub) : separator ? 0 : ::GetMenuItemID(m_hMenu, i);
        auto taken = std::find_if(m_items.begin(), m_items.end(), [&](const std::unique_ptr<MenuItemData>& r) {
            // A record already moved into the result is null in m_items, hence the null check.
            return r && r->syncMark == 0 && r->commandId == id;
        });
        std::unique_ptr<MenuItemData> record;
        if (taken != m_items.end()) {
            record = std::move(*taken);
            record->syncMark = 1;
            // An empty live text leaves the record's text as it was.
            if (!text.IsEmpty())
                record->SetText(text);
            if (!hSub && !separator)
                record->flags = (state & 0xFF) | MF_BYPOSITION | MF_OWNERDRAW;
        } else {
            record = std::make_unique<MenuItemData>();
            record->syncMark = 1;
            record->SetText(text);
            record->commandId = id;
            record->flags = (state & 0xFF) | MF_BYPOSITION | MF_OWNERDRAW | (hSub ? MF_POPUP : 0u) |
                            (separator ? kSeparatorByPosition : 0u);
        }
        // A top-level pop-up of a loaded menu stays plain text.
        if (hSub && m_loadedFromResource && (record->flags & MF_OWNERDRAW) == 0) {
            ::ModifyMenuW(m_hMenu, static_cast<UINT>(i), MF_BYPOSITION | MF_POPUP, id, record->GetText());
        } else if (record->flags & MF_OWNERDRAW) {
            ::ModifyMenuW(m_hMenu, static_cast<UINT>(i), record->flags | MF_BYPOSITION | (hSub ? MF_POPUP : 0u), id,
                          reinterpret_cast<LPCWSTR>(record.get()));
        }
        result.push_back(std::move(record));
    }
    m_items = std::move(result);
}

// Answers a mnemonic key in a BCMenu pop-up by executing the first record whose lowercased text
// contains "&" and the lowercased key; 0 lets the key be ignored.
LRESULT BCMenu::MenuChar(UINT nChar, UINT nFlags, CMenu* pMenu) {
    if (!pMenu || !(nFlags & MF_POPUP))
        return 0;
    auto* pOur = dynamic_cast<BCMenu*>(pMenu);
    if (!pOur)
        return 0;
    CString key;
    // Example: key 'O' gives "&o", which matches "&Open" once that is lowered to "&open".
    key.Format(u"&%c", static_cast<int>(nChar));
    key.MakeLower();
    // The records are resynchronised when their count differs from the live item count, so the
    // returned index is a live position.
    if (static_cast<int>(::GetMenuItemCount(pOur->m_hMenu)) != pOur->GetRecordCount())
        pOur->Synchronize();
    for (int i = 0; i < pOur->GetRecordCount(); ++i) {
        CString text = pOur->m_items[static_cast<size_t>(i)]->GetText();
        text.MakeLower();
        if (text.Find(key) >= 0)
            return MAKELONG(i, MNC_EXECUTE);
    }
    return 0;
}
