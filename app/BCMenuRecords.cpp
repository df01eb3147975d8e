// BCMenu: the records of the items and their images (appending, inserting, modifying, finding).
#include "app/BCMenu.h"
#include "app/BCMenuInternal.h"

#include "app/MenuToolBar.h"

#include "platform/afx/ModuleState.h"
#include "platform/afx/Wnd.h"
#include "platform/commctrl/commctrl.h"
#include "platform/commctrl/imagelist.h"
#include "platform/gdi/wingdi.h"
#include "platform/res/resources.h"
#include "platform/ui/menu.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <utility>

using namespace bcmenu;

namespace {

// An image of a list drawn on the button face into a bitmap of the list's image size; null when there is none.
HBITMAP ImageToBitmap(CImageList* pList, int nIndex) {
    HICON icon = pList->ExtractIcon(nIndex);
    if (!icon)
        return nullptr;
    int cx = 0, cy = 0;
    ::ImageList_GetIconSize(pList->GetSafeHandle(), &cx, &cy);
    // The icon is drawn over a button-face background, so its transparent parts take the face
    // colour that Recolor later leaves untouched.
    HDC dc = ::CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateColorBitmap(cx, cy);
    HGDIOBJ old = ::SelectObject(dc, bitmap);
    ::DrawIconEx(dc, 0, 0, icon, cx, cy, 0, ::GetSysColorBrush(COLOR_BTNFACE), DI_NORMAL);
    ::SelectObject(dc, old);
    ::DeleteDC(dc);
    ::DestroyIcon(icon);
    return bitmap;
}

// Every pixel of the bitmap that is not the button face (as a DC realises it) becomes what `change` makes of it.
void Recolor(HBITMAP bitmap, const std::function<COLORREF(COLORREF)>& change) {
    BITMAP info{};
    if (!bitmap || !::GetObjectW(bitmap, sizeof info, &info))
        return;
    HDC dc = ::CreateCompatibleDC(nullptr);
    // The face colour is read back from a 2x2 scratch bitmap, because GetPixel returns colours as
    // this DC realises them and may not equal the system colour value itself.
    HBITMAP scratch = CreateColorBitmap(2, 2);
    HGDIOBJ old = ::SelectObject(dc, scratch);
    const RECT all{0, 0, 2, 2};
    ::FillRect(dc, &all, ::GetSysColorBrush(COLOR_BTNFACE));
    const COLORREF face = ::GetPixel(dc, 1, 1);
    ::SelectObject(dc, bitmap);
    // Every pixel is read and written one by one, so the cost grows with width times height.
    for (int y = 0; y < info.bmHeight; ++y)
        for (int x = 0; x < info.bmWidth; ++x) {
            const COLORREF pixel = ::GetPixel(dc, x, y);
            if (pixel != face)
                ::SetPixel(dc, x, y, change(pixel));
        }
    ::SelectObject(dc, old);
    ::DeleteObject(scratch);
    ::DeleteDC(dc);
}

HBITMAP FadedCopy(CImageList* pList, int nIndex) {
    HBITMAP bitmap = ImageToBitmap(pList, nIndex);
    // Each pixel that is not the face colour is lightened with a factor of 0.3.
    Recolor(bitmap, [](COLORREF c) { return BCMenu::Lighten(c, 0.3); });
    return bitmap;
}

HBITMAP ShadowCopy(CImageList* pList, int nIndex) {
    HBITMAP bitmap = ImageToBitmap(pList, nIndex);
    // In the themed XP look the shadow is the plain shadow colour, otherwise that colour lightened
    // with a factor of 0.49.
    const COLORREF shadow =
        BCMenu::IsThemedXp() ? ::GetSysColor(COLOR_BTNSHADOW) : BCMenu::Lighten(::GetSysColor(COLOR_BTNSHADOW), 0.49);
    // Every pixel that is not the face colour becomes the one shadow colour, giving a flat
    // silhouette.
    Recolor(bitmap, [shadow](COLORREF) { return shadow; });
    return bitmap;
}

// A bitmap resource of the current resource module, else of the program's own: a bitmap of 16 colours with the
// button colours mapped to the system's, any other as it is.
HBITMAP LoadMenuBitmap(UINT nId) {
    HINSTANCE module = AfxGetResourceHandle();
    HRSRC resource = ::FindResourceW(module, MAKEINTRESOURCEW(nId), RT_BITMAP);
    if (!resource) {
        module = AfxGetInstanceHandle();
        resource = ::FindResourceW(module, MAKEINTRESOURCEW(nId), RT_BITMAP);
    }
    HGLOBAL data = resource ? ::LoadResource(module, resource) : nullptr;
    const void* bytes = data ? ::LockResource(data) : nullptr;
    if (!bytes || ::SizeofResource(module, resource) < sizeof(BITMAPINFOHEADER))
        return nullptr;
    BITMAPINFOHEADER header;
    std::memcpy(&header, bytes, sizeof header);
    // The colour count is biClrUsed when set, else taken from the bit depth: 1 bit gives 2, 4 bits
    // 16, 8 bits 256, and any deeper format 0. Example: a 4-bit bitmap with biClrUsed 0 gets 16
    // and the system-colour mapping, while an 8-bit one is loaded unchanged.
    const DWORD colors = header.biClrUsed         ? header.biClrUsed
                         : header.biBitCount == 1 ? 2
                         : header.biBitCount == 4 ? 16
                         : header.biBitCount == 8 ? 256
                                                  : 0;
    if (colors == 16)
        return AfxLoadSysColorBitmap(module, resource);
    // A size of 0 by 0 keeps the bitmap's own size.
    return reinterpret_cast<HBITMAP>(::LoadImageW(module, MAKEINTRESOURCEW(nId), IMAGE_BITMAP, 0, 0, 0));
}

} // namespace

// ---- Records ----

MenuItemData* BCMenu::GetRecord(int nIndex) const {
    // Null for any index outside the records, negative ones included.
    if (nIndex < 0 || nIndex >= GetRecordCount())
        return nullptr;
    return m_items[static_cast<size_t>(nIndex)].get();
}

// An id of 0 always becomes an owner-draw separator whatever the flags say, by position when
// inserting or when the caller passed MF_BYPOSITION. Every other item is forced to owner draw.
// Example: appending with MF_STRING and id 0 gives kSeparator.
UINT BCMenu::NormalizeFlags(UINT nFlags, UINT_PTR nID, bool bInsert) const {
    if (nID == 0)
        return bInsert || (nFlags & MF_BYPOSITION) ? kSeparatorByPosition : kSeparator;
    return nFlags | MF_OWNERDRAW;
}

// Copies one image of the source into a new list of the source's image size; target is replaced
// only on success, so after a failure it still holds what it held.
bool BCMenu::CopyImage(CImageList* pSource, int nIndex, std::unique_ptr<CImageList>& target) {
    if (!pSource || !pSource->GetSafeHandle() || nIndex < 0)
        return false;
    HICON icon = pSource->ExtractIcon(nIndex);
    if (!icon)
        return false;
    int cx = 0, cy = 0;
    ::ImageList_GetIconSize(pSource->GetSafeHandle(), &cx, &cy);
    auto list = std::make_unique<CImageList>();
    const bool added = list->Create(cx, cy, ILC_COLORDDB | ILC_MASK, 1, 1) && list->Add(icon) >= 0;
    ::DestroyIcon(icon);
    if (!added)
        return false;
    // In the XP 3-D style the list then holds the image at 0, its faded copy at 1 and its shadow
    // copy at 2.
    AddXp3dCopies(*list);
    target = std::move(list);
    return true;
}

void BCMenu::AddXp3dCopies(CImageList& list) {
    // Nothing is added outside the XP style with 3-D images, or to an empty list; only image 0
    // gets copies, and a copy that could not be made is skipped.
    if (!IsXpStyle() || !s_xp3dImages || list.GetImageCount() < 1)
        return;
    for (HBITMAP copy : {FadedCopy(&list, 0), ShadowCopy(&list, 0)}) {
        if (!copy)
            continue;
        ::ImageList_AddMasked(list.GetSafeHandle(), copy, ::GetSysColor(COLOR_BTNFACE));
        ::DeleteObject(copy);
    }
}

COLORREF BCMenu::TransparentKey() const {
    // The colour treated as transparent in loaded bitmaps: the set colour when one is in use, else
    // the button face.
    return m_useTransparentColor ? m_transparentColor : ::GetSysColor(COLOR_BTNFACE);
}

BOOL BCMenu::AddBitmapResource(CImageList& list, UINT nResourceId) const {
    HBITMAP bitmap = LoadMenuBitmap(nResourceId);
    if (!bitmap)
        return FALSE;
    // A bitmap wider than the list's image width is added as several images, while the 3-D copies
    // are made of image 0 only.
    const int added = ::ImageList_AddMasked(list.GetSafeHandle(), bitmap, TransparentKey());
    ::DeleteObject(bitmap);
    if (added < 0)
        return FALSE;
    AddXp3dCopies(list);
    return TRUE;
}

// Adds or replaces the image of command nID in the class-wide list and returns the index of its
// first entry, or -1. sharedImageIds runs parallel to the list, entry i naming the command of
// image i, so a command's index is where its id first appears.
int BCMenu::AddSharedImage(CImageList* pImages, int nIndex, UINT nID) {
    if (!pImages || !pImages->GetSafeHandle() || nIndex < 0)
        return -1;
    ClassState& state = State();
    int cx = 0, cy = 0;
    ::ImageList_GetIconSize(pImages->GetSafeHandle(), &cx, &cy);
    // The list is created on first use with the image size of that first source; later sources do
    // not change it.
    if (!state.sharedImages.GetSafeHandle() && !state.sharedImages.Create(cx, cy, ILC_COLORDDB | ILC_MASK, 1, 1))
        return -1;
    HICON icon = pImages->ExtractIcon(nIndex);
    if (!icon)
        return -1;
    // In the XP style with 3-D images every shared image comes with its faded and its shadow copy, under the same
    // command id.
    const bool xp3d = IsXpStyle() && s_xp3dImages;
    HBITMAP faded = xp3d ? FadedCopy(pImages, nIndex) : nullptr;
    HBITMAP shadow = xp3d ? ShadowCopy(pImages, nIndex) : nullptr;
    const COLORREF face = ::GetSysColor(COLOR_BTNFACE);
    int answer = -1;
    const auto found = std::find(state.sharedImageIds.begin(), state.sharedImageIds.end(), nID);
    // A new command's id is recorded once, or three times when the faded and shadow copies were
    // added as well. Example: with 3-D images on and an empty list, the first command gets indices
    // 0 to 2 and the next starts at 3.
    if (found == state.sharedImageIds.end()) {
        answer = state.sharedImages.Add(icon);
        if (answer >= 0) {
            state.sharedImageIds.push_back(nID);
            if (xp3d && faded && shadow &&
                ::ImageList_AddMasked(state.sharedImages.GetSafeHandle(), faded, face) >= 0 &&
                ::ImageList_AddMasked(state.sharedImages.GetSafeHandle(), shadow, face) >= 0) {
                state.sharedImageIds.push_back(nID);
                state.sharedImageIds.push_back(nID);
            }
        }
    } else {
        // For a known command the image at its first index is replaced in place, so the indices
        // records already hold stay valid.
        answer = static_cast<int>(found - state.sharedImageIds.begin());
        state.sharedImages.Replace(answer, icon);
        if (xp3d && faded && shadow && HasImageTriple(answer)) {
            // The copies go through a scratch list because Replace takes an icon; extracting them
            // from a masked list gives them masks keyed on the face colour.
            CImageList pair;
            if (pair.Create(cx, cy, ILC_COLORDDB | ILC_MASK, 2, 1) &&
                ::ImageList_AddMasked(pair.GetSafeHandle(), faded, face) >= 0 &&
                ::ImageList_AddMasked(pair.GetSafeHandle(), shadow, face) >= 0)
                for (int i = 0; i < 2; ++i)
                    if (HICON copy = pair.ExtractIcon(i)) {
                        state.sharedImages.Replace(answer + 1 + i, copy);
                        ::DestroyIcon(copy);
                    }
        }
    }
    ::DestroyIcon(icon);
    if (faded)
        ::DeleteObject(faded);
    if (shadow)
        ::DeleteObject(shadow);
    return answer;
}

void BCMenu::AttachSharedImage(MenuItemData& record, int nImageId) {
    const UINT command = static_cast<UINT>(record.commandId);
    // With a negative image id the record only takes the command's existing shared image, or -1
    // when the command has none.
    if (nImageId < 0) {
        const auto& ids = State().sharedImageIds;
        const auto found = std::find(ids.begin(), ids.end(), command);
        record.sharedImageIndex = found == ids.end() ? -1 : static_cast<int>(found - ids.begin());
        return;
    }
    // The id names a toolbar resource, whose button for the command gives the image of the bitmap of the same id.
    int image = 0;
    {
        CToolBar bar;
        // When the bar cannot be made or loaded, or has no button for the command, the image index
        // stays 0, the bitmap's first image.
        if (CreateTemporaryBar(bar) && bar.LoadToolBar(static_cast<UINT>(nImageId))) {
            const int button = bar.CommandToIndex(command);
            if (button >= 0) {
                UINT id = 0, style = 0;
                bar.GetButtonInfo(button, id, style, image);
                image = std::max(image, 0);
            }
        }
    }
    // The record drops any image of its own; when the bitmap cannot be loaded its shared index
    // stays as it was.
    record.ownImages.reset();
    CImageList temporary;
    if (temporary.Create(m_iconWidth, m_iconHeight, ILC_COLORDDB | ILC_MASK, 1, 1) &&
        AddBitmapResource(temporary, static_cast<UINT>(nImageId)))
        record.sharedImageIndex = AddSharedImage(&temporary, image, command);
}

// The record is stored before the live item is appended and its address becomes the item's data,
// which is how the owner-draw code reaches it; when the append fails the record is removed again.
// A pop-up's handle, passed as nID, goes into the class-wide list and this menu's pop-up list.
BOOL BCMenu::AppendItem(LPCTSTR lpszText, UINT nFlags, UINT_PTR nID, int nImageId) {
    nFlags = NormalizeFlags(nFlags, nID, false);
    if (nFlags & MF_POPUP) {
        State().allSubMenus.push_back(reinterpret_cast<HMENU>(nID));
        m_popupHandles.push_back(reinterpret_cast<HMENU>(nID));
    }
    auto record = std::make_unique<MenuItemData>();
    record->flags = nFlags;
    record->commandId = nID;
    record->SetText(lpszText);
    AttachSharedImage(*record, nImageId);
    MenuItemData* pRecord = record.get();
    m_items.push_back(std::move(record));
    const BOOL bDone = ::AppendMenuW(m_hMenu, nFlags, nID, reinterpret_cast<LPCWSTR>(pRecord));
    if (!bDone) {
        m_items.pop_back();
        if (nFlags & MF_POPUP)
            m_popupHandles.pop_back();
    }
    // A menu loaded from a resource is resynchronised after each successful append.
    if (bDone && m_loadedFromResource)
        Synchronize();
    return bDone;
}

// This form gives the item its own copy of the image, used at index 0, instead of a shared one; it
// does not track pop-ups or resynchronise.
BOOL BCMenu::AppendItem(LPCTSTR lpszText, UINT nFlags, UINT_PTR nID, CImageList* pImages, int nIndex) {
    nFlags = NormalizeFlags(nFlags, nID, false);
    auto record = std::make_unique<MenuItemData>();
    record->flags = nFlags;
    record->commandId = nID;
    record->SetText(lpszText);
    if (pImages && CopyImage(pImages, nIndex, record->ownImages)) {
        record->imageSource = 0;
        record->ownImageIndex = 0;
    }
    MenuItemData* pRecord = record.get();
    m_items.push_back(std::move(record));
    const BOOL bDone = ::AppendMenuW(m_hMenu, nFlags, nID, reinterpret_cast<LPCWSTR>(pRecord));
    if (!bDone)
        m_items.pop_back();
    return bDone;
}

BOOL BCMenu::AppendItem(UINT nFlags, UINT_PTR nID, LPCTSTR lpszText, CBitmap* pBitmap) {
    // Without a bitmap, or when the bitmap cannot be added, the item is appended with no image.
    if (!pBitmap)
        return AppendItem(lpszText, nFlags, nID, static_cast<CImageList*>(nullptr), 0);
    CImageList temporary;
    temporary.Create(m_iconWidth, m_iconHeight, ILC_COLORDDB | ILC_MASK, 1, 1);
    const COLORREF key = m_useTransparentColor ? m_transparentColor : ::GetSysColor(COLOR_BTNFACE);
    if (temporary.Add(pBitmap, key) < 0)
        return AppendItem(lpszText, nFlags, nID, static_cast<CImageList*>(nullptr), 0);
    return AppendItem(lpszText, nFlags, nID, &temporary, 0);
}

BOOL BCMenu::InsertRecord(UINT nPosition, LPCTSTR lpszText, UINT nFlags, UINT_PTR nID, int nImageId,
                          CImageList* pImages, int nIndex) {
    // By command, the command's item is found at whatever level holds it, and the new item goes in
    // at that level before it; an unknown command gives FALSE.
    if (!(nFlags & MF_BYPOSITION)) {
        int position = -1;
        BCMenu* pLevel = FindCommand(nPosition, position);
        if (!pLevel)
            return FALSE;
        return pLevel->InsertRecord(static_cast<UINT>(position), lpszText, nFlags | MF_BYPOSITION, nID, nImageId,
                                    pImages, nIndex);
    }
    const int count = static_cast<int>(::GetMenuItemCount(m_hMenu));
    int position = static_cast<int>(nPosition);
    // A position past the end appends: with 3 items, position 99 becomes 3.
    if (position < 0 || position > count)
        position = count;
    nFlags = NormalizeFlags(nFlags, nID, true);
    auto record = std::make_unique<MenuItemData>();
    record->flags = nFlags;
    record->commandId = nID;
    record->SetText(lpszText);
    // A given image list adds its image to the shared list under the new command; otherwise
    // nImageId is handled as in AttachSharedImage.
    if (pImages) {
        record->sharedImageIndex = AddSharedImage(pImages, nIndex, static_cast<UINT>(nID));
    } else {
        AttachSharedImage(*record, nImageId);
    }
    MenuItemData* pRecord = record.get();
    // The record index is also clamped, to the record count, which may be lower than the live item
    // count.
    const size_t at = std::min(static_cast<size_t>(position), m_items.size());
    m_items.insert(m_items.begin() + static_cast<std::ptrdiff_t>(at), std::move(record));
    const BOOL bDone =
        ::InsertMenuW(m_hMenu, static_cast<UINT>(position), nFlags, nID, reinterpret_cast<LPCWSTR>(pRecord));
    if (!bDone) {
        m_items.erase(m_items.begin() + static_cast<std::ptrdiff_t>(at));
        return FALSE;
    }
    // The pop-up lists change only after the live insert succeeded, at the position clamped to the
    // list's length.
    if (nFlags & MF_POPUP) {
        State().allSubMenus.push_back(reinterpret_cast<HMENU>(nID));
        m_popupHandles.insert(m_popupHandles.begin() + std::min<std::ptrdiff_t>(position, static_cast<std::ptrdiff_t>(
                                                                                              m_popupHandles.size())),
                              reinterpret_cast<HMENU>(nID));
    }
    if (m_loadedFromResource)
        Synchronize();
    return TRUE;
}

BOOL BCMenu::InsertItem(UINT nPosition, LPCTSTR lpszText, UINT nFlags, UINT_PTR nID, int nImageId) {
    return InsertRecord(nPosition, lpszText, nFlags, nID, nImageId, nullptr, 0);
}

BOOL BCMenu::InsertItem(UINT nPosition, LPCTSTR lpszText, UINT nFlags, UINT_PTR nID, CImageList* pImages, int nIndex) {
    return InsertRecord(nPosition, lpszText, nFlags, nID, -1, pImages, nIndex);
}

// Each round searches the whole tree from this level, depth-first with sub-menus first, for the
// first item of the command not yet handled. The result is TRUE only when at least one ModifyMenuW
// call succeeded.
BOOL BCMenu::ModifyItem(LPCTSTR lpszText, UINT_PTR nID, int nImageId) {
    // Every item of the tree that carries the command; one that is nowhere changes nothing.
    BOOL bAny = FALSE;
    std::set<std::pair<BCMenu*, int>> done;
    MenuItemData* pLast = nullptr;
    for (;;) {
        BCMenu* pLevel = nullptr;
        int position = -1;
        // The next (level, position) of the command not handled yet.
        std::function<bool(BCMenu*)> search = [&](BCMenu* pMenu) -> bool {
            const int count = static_cast<int>(::GetMenuItemCount(pMenu->m_hMenu));
            for (int i = 0; i < count; ++i) {
                if (HMENU hSub = ::GetSubMenu(pMenu->m_hMenu, i)) {
                    if (auto* pSub = dynamic_cast<BCMenu*>(CMenu::FromHandlePermanent(hSub)))
                        if (search(pSub))
                            return true;
                } else if (::GetMenuItemID(pMenu->m_hMenu, i) == static_cast<UINT>(nID) && !done.count({pMenu, i})) {
                    pLevel = pMenu;
                    position = i;
                    return true;
                }
            }
            return false;
        };
        if (!search(this))
            break;
        // The position is marked handled before its record is checked, so a position without a
        // record is skipped next round and the loop still ends.
        done.insert({pLevel, position});
        MenuItemData* pRecord = pLevel->GetRecord(position);
        if (!pRecord)
            continue;
        if (lpszText)
            pRecord->SetText(lpszText);
        // The item's own image is dropped and the shared image chosen by nImageId or by the
        // command takes its place.
        pRecord->ownImageIndex = -1;
        pRecord->imageSource = -1;
        pRecord->ownImages.reset();
        pRecord->commandId = nID;
        AttachSharedImage(*pRecord, nImageId);
        // MF_BYPOSITION is kept out of the stored flags and added only for the call.
        pRecord->flags = (pRecord->flags & ~MF_BYPOSITION) | MF_OWNERDRAW;
        bAny |= ::ModifyMenuW(pLevel->m_hMenu, static_cast<UINT>(position), pRecord->flags | MF_BYPOSITION, nID,
                              reinterpret_cast<LPCWSTR>(pRecord));
        pLast = pRecord;
    }
    return bAny && pLast;
}

// FALSE when the command is nowhere. Otherwise every item of the command is updated by the first
// form, then the image joins the shared list and its index goes to every non-pop-up record of the
// command, found by following the records' pop-up handles.
BOOL BCMenu::ModifyItem(LPCTSTR lpszText, UINT_PTR nID, CImageList* pImages, int nIndex) {
    int position = -1;
    if (!FindCommand(nID, position))
        return FALSE;
    if (!ModifyItem(lpszText, nID, -1))
        return FALSE;
    if (!pImages)
        return TRUE;
    const int shared = AddSharedImage(pImages, nIndex, static_cast<UINT>(nID));
    std::function<void(BCMenu*)> mark = [&](BCMenu* pMenu) {
        for (auto& record : pMenu->m_items) {
            if (record->commandId == nID && !(record->flags & MF_POPUP))
                record->sharedImageIndex = shared;
            if (record->flags & MF_POPUP)
                if (auto* pSub =
                        dynamic_cast<BCMenu*>(CMenu::FromHandlePermanent(reinterpret_cast<HMENU>(record->commandId))))
                    mark(pSub);
        }
    };
    mark(this);
    return TRUE;
}

// Depth-first: a pop-up's sub-menu is searched before the pop-up's own record is compared, so an
// item inside a sub-menu wins over a pop-up of the same text. The comparison is exact and
// case-sensitive, "&" and accelerator included.
MenuItemData* BCMenu::FindRecordByText(LPCTSTR lpszText) {
    const int count = static_cast<int>(::GetMenuItemCount(m_hMenu));
    for (int i = 0; i < count; ++i) {
        if (HMENU hSub = ::GetSubMenu(m_hMenu, i))
            if (auto* pSub = dynamic_cast<BCMenu*>(CMenu::FromHandlePermanent(hSub)))
                if (MenuItemData* pFound = pSub->FindRecordByText(lpszText))
                    return pFound;
        if (MenuItemData* pRecord = GetRecord(i))
            if (pRecord->GetText() == lpszText)
                return pRecord;
    }
    return nullptr;
}

// Only the first record found by its old text changes. A non-negative bitmap id gives it its own
// image list from that bitmap resource, and the id is kept as imageSource; when loading fails it
// is left with no image.
BOOL BCMenu::ModifyItemByText(LPCTSTR lpszText, LPCTSTR lpszOldText, int nBitmapId) {
    MenuItemData* pRecord = FindRecordByText(lpszOldText);
    if (!pRecord)
        return FALSE;
    if (lpszText)
        pRecord->SetText(lpszText);
    if (nBitmapId >= 0) {
        pRecord->ownImages = std::make_unique<CImageList>();
        if (pRecord->ownImages->Create(m_iconWidth, m_iconHeight, ILC_COLORDDB | ILC_MASK, 1, 1) &&
            AddBitmapResource(*pRecord->ownImages, static_cast<UINT>(nBitmapId))) {
            pRecord->imageSource = nBitmapId;
            pRecord->ownImageIndex = 0;
        } else {
            pRecord->ownImages.reset();
            pRecord->imageSource = -1;
            pRecord->ownImageIndex = -1;
        }
    }
    return TRUE;
}

BOOL BCMenu::InsertItem(UINT nPosition, LPCTSTR lpszText, UINT nFlags, UINT_PTR nID, CBitmap* pBitmap) {
    CImageList temporary;
    // Without a bitmap, or when the bitmap cannot be added, the item is inserted with no image.
    if (!pBitmap || !temporary.Create(m_iconWidth, m_iconHeight, ILC_COLORDDB | ILC_MASK, 1, 1) ||
        temporary.Add(pBitmap, TransparentKey()) < 0)
        return InsertRecord(nPosition, lpszText, nFlags, nID, -1, nullptr, 0);
    return InsertRecord(nPosition, lpszText, nFlags, nID, -1, &temporary, 0);
}

BOOL BCMenu::ModifyItem(LPCTSTR lpszText, UINT_PTR nID, CBitmap* pBitmap) {
    CImageList temporary;
    // Without a usable bitmap, the text is still changed and the item takes the command's existing
    // shared image.
    if (!pBitmap || !temporary.Create(m_iconWidth, m_iconHeight, ILC_COLORDDB | ILC_MASK, 1, 1) ||
        temporary.Add(pBitmap, TransparentKey()) < 0)
        return ModifyItem(lpszText, nID, static_cast<CImageList*>(nullptr), 0);
    return ModifyItem(lpszText, nID, &temporary, 0);
}

// Builds a cell-sized bitmap holding a rectangle with a one-pixel border in crBorder, filled solid
// with crFill when nHatchStyle is -1 or hatched otherwise, and hands it to ModifyItem.
BOOL BCMenu::ModifyItemSwatch(LPCTSTR lpszText, UINT_PTR nID, COLORREF crFill, COLORREF crBorder, int nHatchStyle,
                              const SIZE* pSize) {
    const SIZE swatch = pSize ? *pSize : SIZE{m_iconWidth, m_iconHeight};
    HDC dc = ::CreateCompatibleDC(nullptr);
    CBitmap bitmap;
    bitmap.Attach(CreateColorBitmap(m_iconWidth, m_iconHeight));
    HGDIOBJ oldBitmap = ::SelectObject(dc, bitmap.m_hObject);
    POINT origin{0, 0};
    // A swatch smaller than the cell is centred on the button face (themed XP) or menu colour: a
    // 10 by 10 swatch in a 16 by 16 cell starts at (3, 3). A swatch of the cell's size covers the
    // whole bitmap.
    if (swatch.cx != m_iconWidth || swatch.cy != m_iconHeight) {
        const RECT cell{0, 0, m_iconWidth, m_iconHeight};
        FillSolid(dc, cell, ::GetSysColor(IsThemedXp() ? COLOR_BTNFACE : COLOR_MENU));
        origin = POINT{(m_iconWidth - swatch.cx) / 2, (m_iconHeight - swatch.cy) / 2};
    }
    HPEN pen = ::CreatePen(PS_SOLID, 1, crBorder);
    HBRUSH brush = nHatchStyle == -1 ? ::CreateSolidBrush(crFill) : ::CreateHatchBrush(nHatchStyle, crFill);
    HGDIOBJ oldPen = ::SelectObject(dc, pen);
    HGDIOBJ oldBrush = ::SelectObject(dc, brush);
    ::Rectangle(dc, origin.x, origin.y, origin.x + swatch.cx, origin.y + swatch.cy);
    ::SelectObject(dc, oldBrush);
    ::SelectObject(dc, oldPen);
    ::DeleteObject(brush);
    ::DeleteObject(pen);
    ::SelectObject(dc, oldBitmap);
    ::DeleteDC(dc);
    return ModifyItem(lpszText, nID, &bitmap);
}

// The cell size only grows: a 16 by 16 cell and a bar with 24 by 24 images give 24 by 24.
BOOL BCMenu::LoadToolbarImages(UINT nToolBar) {
    CMenuToolBar bar;
    if (!CreateTemporaryBar(bar) || !bar.LoadToolBarResource(nToolBar))
        return FALSE;
    int cx = 0, cy = 0;
    bar.GetImageSize(cx, cy);
    m_iconWidth = std::max(m_iconWidth, cx);
    m_iconHeight = std::max(m_iconHeight, cy);
    // The whole bar bitmap is cut into images of the cell size, one per button image.
    CImageList strip;
    if (!strip.Create(m_iconWidth, m_iconHeight, ILC_COLORDDB | ILC_MASK, 1, 1) ||
        ::ImageList_AddMasked(strip.GetSafeHandle(), bar.GetBitmap(), TransparentKey()) < 0)
        return FALSE;
    for (int i = 0; i < bar.GetCount(); ++i) {
        UINT id = 0, style = 0;
        int image = 0;
        bar.GetButtonInfo(i, id, style, image);
        // A state of -1 means the command is not in the menu, so that button is skipped.
        if (id == 0 || ::GetMenuState(m_hMenu, id, MF_BYCOMMAND) == static_cast<UINT>(-1))
            continue;
        // The button's own image: a bar that begins with a separator does not shift the images.
        ModifyItem(nullptr, id, &strip, std::max(image, 0));
    }
    return TRUE;
}

BOOL BCMenu::LoadToolbarImages(const UINT* pToolBars, int nCount) {
    // Every bar is loaded even after one fails; the result is TRUE only with a non-null array and
    // every bar loaded, so a count of 0 gives TRUE.
    BOOL bAll = pToolBars != nullptr;
    for (int i = 0; pToolBars && i < nCount; ++i)
        bAll = LoadToolbarImages(pToolBars[i]) && bAll;
    return bAll;
}

// Each matching record gets its own copy of the whole bitmap, with its own index set to the
// button's image.
BOOL BCMenu::LoadToolbarImages(CToolBar* pToolBar, UINT nBitmapId) {
    if (!pToolBar)
        return FALSE;
    BOOL bAll = TRUE;
    for (int i = 0; i < pToolBar->GetCount(); ++i) {
        UINT id = 0, style = 0;
        int image = 0;
        pToolBar->GetButtonInfo(i, id, style, image);
        if (id == 0 || ::GetMenuState(m_hMenu, id, MF_BYCOMMAND) == static_cast<UINT>(-1))
            continue;
        // Only a command the menu has gets an image: no record is made without an item behind it.
        int position = -1;
        BCMenu* pLevel = FindCommand(id, position);
        MenuItemData* pRecord = pLevel ? pLevel->GetRecord(position) : nullptr;
        if (!pRecord)
            continue;
        pRecord->ownImages = std::make_unique<CImageList>();
        if (pRecord->ownImages->Create(m_iconWidth, m_iconHeight, ILC_COLORDDB | ILC_MASK, 1, 1) &&
            AddBitmapResource(*pRecord->ownImages, nBitmapId)) {
            pRecord->imageSource = static_cast<int>(nBitmapId);
            pRecord->ownImageIndex = std::max(image, 0);
        } else {
            pRecord->ownImages.reset();
            pRecord->imageSource = -1;
            pRecord->ownImageIndex = -1;
            bAll = FALSE;
        }
        pRecord->flags = (pRecord->flags & ~MF_BYPOSITION) | MF_OWNERDRAW;
        pRecord->commandId = id;
        ::ModifyMenuW(pLevel->m_hMenu, static_cast<UINT>(position), pRecord->flags | MF_BYPOSITION, id,
                      reinterpret_cast<LPCWSTR>(pRecord));
    }
    return bAll;
}

BCMenu* BCMenu::AppendPopup(LPCTSTR lpszText) {
    // The sub-menu shares this menu's check images, marked borrowed, and its cell size; when
    // anything fails the unique_ptr deletes it and null is returned.
    auto pSub = std::make_unique<BCMenu>();
    pSub->m_checkImages = m_checkImages;
    pSub->m_checkImagesBorrowed = TRUE;
    pSub->m_checkImageNormalId = m_checkImageNormalId;
    pSub->m_checkImageSelectedId = m_checkImageSelectedId;
    pSub->SetImageCellSize(m_iconWidth, m_iconHeight);
    if (!pSub->CreatePopupMenu())
        return nullptr;
    if (!AppendItem(lpszText, MF_POPUP, reinterpret_cast<UINT_PTR>(pSub->m_hMenu), -1))
        return nullptr;
    // Owned through the sub-menu list: DestroyMenuAndItems deletes it.
    return pSub.release();
}

BOOL BCMenu::SetItemText(UINT nID, LPCTSTR lpszText, UINT nFlags) {
    // Only the record's text changes. By command, the level holding the command is found and the
    // text is set there by position.
    if (nFlags & MF_BYPOSITION) {
        MenuItemData* pRecord = GetRecord(static_cast<int>(nID));
        if (!pRecord)
            return FALSE;
        pRecord->SetText(lpszText);
        return TRUE;
    }
    int position = -1;
    BCMenu* pLevel = FindCommand(nID, position);
    return pLevel ? pLevel->SetItemText(static_cast<UINT>(position), lpszText, MF_BYPOSITION) : FALSE;
}

BOOL BCMenu::GetItemText(UINT nID, CString& strText, UINT nFlags) {
    // By command, the level holding the command is found and its record is read there by position.
    if (nFlags & MF_BYPOSITION) {
        MenuItemData* pRecord = GetRecord(static_cast<int>(nID));
        if (!pRecord)
            return FALSE;
        strText = pRecord->GetText();
        return TRUE;
    }
    int position = -1;
    BCMenu* pLevel = FindCommand(nID, position);
    return pLevel ? pLevel->GetItemText(static_cast<UINT>(position), strText, MF_BYPOSITION) : FALSE;
}

// Compares the live menu strings of this level only, exactly; no sub-menu is searched.
CMenu* BCMenu::FindSubMenuByText(LPCTSTR lpszText) {
    const int count = static_cast<int>(::GetMenuItemCount(m_hMenu));
    for (int i = 0; i < count; ++i) {
        CString text;
        GetMenuString(static_cast<UINT>(i), text, MF_BYPOSITION);
        if (text == lpszText)
            return GetSubMenu(i);
    }
    return nullptr;
}

// The record's command id is read as a sub-menu handle, so a record that is not a BCMenu pop-up
// gives null.
BCMenu* BCMenu::FindSubMenuOfRecord(LPCTSTR lpszText) {
    MenuItemData* pRecord = FindRecordByText(lpszText);
    if (!pRecord)
        return nullptr;
    return dynamic_cast<BCMenu*>(CMenu::FromHandlePermanent(reinterpret_cast<HMENU>(pRecord->commandId)));
}

// The index of the first record of this level whose text matches exactly; -1 when none matches,
// and also when every record is a pop-up.
int BCMenu::FindRecordIndexByText(LPCTSTR lpszText) const {
    bool onlyPopups = !m_items.empty();
    int found = -1;
    for (size_t i = 0; i < m_items.size(); ++i) {
        if (!(m_items[i]->flags & MF_POPUP))
            onlyPopups = false;
        if (found < 0 && m_items[i]->GetText() == lpszText)
            found = static_cast<int>(i);
    }
    return onlyPopups ? -1 : found;
}

// The records of this level are searched first, then the level that FindCommand finds deeper.
MenuItemData* BCMenu::FindRecordByCommand(UINT_PTR nID) {
    for (auto& record : m_items)
        if (record->commandId == nID)
            return record.get();
    int position = -1;
    BCMenu* pLevel = FindCommand(nID, position);
    if (pLevel && pLevel != this)
        return pLevel->FindRecordByCommand(nID);
    return nullptr;
}

// Depth-first: at each position a sub-menu is searched before later items of this level. On
// success the level is returned with the item's position, else null with -1.
BCMenu* BCMenu::FindCommand(UINT_PTR nID, int& nPosition) {
    nPosition = -1;
    const int count = static_cast<int>(::GetMenuItemCount(m_hMenu));
    for (int i = 0; i < count; ++i) {
        if (HMENU hSub = ::GetSubMenu(m_hMenu, i)) {
            if (auto* pSub = dynamic_cast<BCMenu*>(CMenu::FromHandlePermanent(hSub)))
                if (BCMenu* pFound = pSub->FindCommand(nID, nPosition))
                    return pFound;
        } else if (::GetMenuItemID(m_hMenu, i) == static_cast<UINT>(nID)) {
            nPosition = i;
            return this;
        }
    }
    return nullptr;
}
