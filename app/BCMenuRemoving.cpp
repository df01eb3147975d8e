// BCMenu: removing and deleting items with their records, and destroying the menu.
#include "app/BCMenu.h"
#include "app/BCMenuInternal.h"

#include "platform/ui/menu.h"

#include <algorithm>

using namespace bcmenu;

// ---- Removing ----

BOOL BCMenu::RemoveOrDelete(UINT nPosition, UINT nFlags, Removal how) {
    // By command, FindCommand searches this level and its sub-menus and returns the level that
    // holds the command, along with the command's position there. The call then recurses on that
    // level by position, so the records of that level are the ones updated. If no level holds the
    // command, the base class handles the original flags and no record changes.
    if (!(nFlags & MF_BYPOSITION)) {
        int position = -1;
        BCMenu* pLevel = FindCommand(nPosition, position);
        if (!pLevel)
            return how == Removal::Remove ? CMenu::RemoveMenu(nPosition, nFlags) : CMenu::DeleteMenu(nPosition, nFlags);
        return pLevel->RemoveOrDelete(static_cast<UINT>(position), MF_BYPOSITION, how);
    }
    const int position = static_cast<int>(nPosition);
    // A popup item's record is the one whose commandId is the sub-menu handle. The search runs
    // from the end of the records, and only the first match found is erased.
    if (HMENU hSub = ::GetSubMenu(m_hMenu, position)) {
        Forget(m_popupHandles, hSub);
        for (auto it = m_items.rbegin(); it != m_items.rend(); ++it)
            if ((*it)->commandId == reinterpret_cast<UINT_PTR>(hSub)) {
                // std::next(it).base() is the forward iterator to the same element the reverse
                // iterator points at, which is what erase needs.
                m_items.erase(std::next(it).base());
                break;
            }
        if (how == Removal::Delete) {
            // The sub-menu goes with its object and its items.
            Forget(State().allSubMenus, hSub);
            // The item is detached first so that the sub-menu is destroyed below, through its
            // object or DestroyMenu, and not also by the parent menu.
            const BOOL bDone = CMenu::RemoveMenu(nPosition, MF_BYPOSITION);
            // A sub-menu with a permanent BCMenu object is deleted through that object. A plain
            // handle is destroyed directly.
            if (auto* pSub = dynamic_cast<BCMenu*>(CMenu::FromHandlePermanent(hSub)))
                delete pSub;
            else
                ::DestroyMenu(hSub);
            return bDone;
        }
        // Removed, the sub-menu and its object stay for the caller, who holds its handle.
        return CMenu::RemoveMenu(nPosition, MF_BYPOSITION);
    }
    // GetMenuState returns -1 for a position the menu doesn't have. Nothing is removed in that
    // case.
    const UINT state = ::GetMenuState(m_hMenu, nPosition, MF_BYPOSITION);
    if (state == static_cast<UINT>(-1))
        return FALSE;
    if (state & MF_SEPARATOR) {
        // A separator's record is dropped only if a record exists at that position. On Delete, it
        // is dropped only when the record's text is empty.
        if (position < GetRecordCount() && (how == Removal::Remove || m_items[position]->GetText().IsEmpty()))
            m_items.erase(m_items.begin() + position);
    } else {
        // The record at the item's position: the one that is the item's data.
        const UINT id = ::GetMenuItemID(m_hMenu, position);
        // This is the quick case, where the record at the item's position has the item's command.
        // Otherwise the first record in the level with that command is erased, even if the command
        // appears more than once.
        if (position < GetRecordCount() && m_items[position]->commandId == id) {
            m_items.erase(m_items.begin() + position);
        } else {
            for (auto it = m_items.begin(); it != m_items.end(); ++it)
                if ((*it)->commandId == id) {
                    m_items.erase(it);
                    break;
                }
        }
    }
    // The record is already gone before the menu item is taken out.
    return how == Removal::Remove ? CMenu::RemoveMenu(nPosition, MF_BYPOSITION)
                                  : CMenu::DeleteMenu(nPosition, MF_BYPOSITION);
}

BOOL BCMenu::RemoveMenu(UINT nPosition, UINT nFlags) {
    return RemoveOrDelete(nPosition, nFlags, Removal::Remove);
}

BOOL BCMenu::DeleteMenu(UINT nPosition, UINT nFlags) {
    return RemoveOrDelete(nPosition, nFlags, Removal::Delete);
}

// The record index doubles as the item position, which holds only while the records are in step
// with the items. The found item goes first, so the positions before it stay valid for the extra
// removals. Returns -1 when no record has the text, and the index otherwise.
int BCMenu::RemoveOrDeleteByText(LPCTSTR lpszText, int nOption, Removal how) {
    const int index = FindRecordIndexByText(lpszText);
    if (index < 0)
        return -1;
    RemoveOrDelete(static_cast<UINT>(index), MF_BYPOSITION, how);
    // nOption 1 or 2 also takes one item before the found one, 3 takes two, and any other value
    // takes none. For example, index 1 with nOption 3 removes position 1, then 0, and stops
    // because 1 - 2 < 0.
    const int more = nOption == 1 || nOption == 2 ? 1 : nOption == 3 ? 2 : 0;
    for (int i = 1; i <= more && index - i >= 0; ++i)
        RemoveOrDelete(static_cast<UINT>(index - i), MF_BYPOSITION, how);
    return index;
}

int BCMenu::RemoveByText(LPCTSTR lpszText, int nOption) {
    return RemoveOrDeleteByText(lpszText, nOption, Removal::Remove);
}

int BCMenu::DeleteByText(LPCTSTR lpszText, int nOption) {
    return RemoveOrDeleteByText(lpszText, nOption, Removal::Delete);
}

// This level's handle and every popup handle it knows are dropped from the class-wide list. The
// popups' BCMenu objects are deleted last-added first.
BOOL BCMenu::DestroyMenuAndItems() {
    ClassState& state = State();
    Forget(state.allSubMenus, m_hMenu);
    for (auto it = m_popupHandles.rbegin(); it != m_popupHandles.rend(); ++it) {
        Forget(state.allSubMenus, *it);
        if (auto* pSub = dynamic_cast<BCMenu*>(CMenu::FromHandlePermanent(*it)))
            delete pSub;
    }
    m_popupHandles.clear();
    m_items.clear();
    // A borrowed image list belongs to someone else and is only let go, not deleted.
    if (m_checkImages && !m_checkImagesBorrowed)
        delete m_checkImages;
    m_checkImages = nullptr;
    // With no handle there is nothing to destroy, so the call reports success.
    return m_hMenu ? DestroyMenu() : TRUE;
}

BOOL BCMenu::SetCheckImages(int nNormalId, int nSelectedId) {
    // Ids below 1 are rejected before any state changes.
    if (nNormalId < 1 || nSelectedId < 1)
        return FALSE;
    // The ids are stored even when loading the bitmaps fails later on.
    m_checkImageNormalId = nNormalId;
    m_checkImageSelectedId = nSelectedId;
    if (m_checkImages && !m_checkImagesBorrowed)
        delete m_checkImages;
    m_checkImages = new CImageList;
    m_checkImagesBorrowed = FALSE;
    // Mask colour: the chosen transparent colour if one is set, else the button face.
    const COLORREF key = m_useTransparentColor ? m_transparentColor : ::GetSysColor(COLOR_BTNFACE);
    // The list is sized by the menu's icon size and has room for the two images. Once one step
    // fails, the && short-circuits, so no later bitmap is loaded.
    bool ok = m_checkImages->Create(m_iconWidth, m_iconHeight, ILC_MASK, 2, 1) != FALSE;
    for (int id : {nNormalId, nSelectedId}) {
        CBitmap bitmap;
        ok = ok && bitmap.LoadBitmap(static_cast<UINT>(id)) && m_checkImages->Add(&bitmap, key) >= 0;
    }
    // On any failure no image list is kept, so m_checkImages is left null.
    if (!ok) {
        delete m_checkImages;
        m_checkImages = nullptr;
        return FALSE;
    }
    return TRUE;
}
