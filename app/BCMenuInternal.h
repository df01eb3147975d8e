// What the parts of BCMenu share: the class-wide state (the shared images and their commands, every sub-menu the
// class made, the theme and platform answers) and the small drawing and window helpers that records, loading and
// drawing all use. Private to BCMenu's own files.
#pragma once

#include "app/BCMenu.h"

#include <optional>
#include <utility>
#include <vector>

namespace bcmenu {

constexpr UINT kSeparatorByPosition = MF_BYPOSITION | MF_SEPARATOR | MF_OWNERDRAW; // 0xD00
constexpr UINT kSeparator = MF_SEPARATOR | MF_OWNERDRAW;                           // 0x900

struct ClassState {
    CImageList sharedImages;
    std::vector<UINT> sharedImageIds;
    std::vector<HMENU> allSubMenus;
    std::optional<BOOL> classicTheme;
    std::optional<int> platform;
};

// The one state of the class, made on first use and kept for the program's life.
ClassState& State();

void Forget(std::vector<HMENU>& list, HMENU hMenu);

// The label and the accelerator of a text ("Open\tCtrl+O").
std::pair<CString, CString> SplitTab(const CString& text);

// The main window of the thread, else the desktop.
HWND MainOrDesktop();

// The menu font: the default GUI font's face, as a font the caller deletes.
HFONT CreateMenuFont();

void FillSolid(HDC dc, const RECT& rect, COLORREF color);

// A tool bar that images are read from: a child bar at the top of the main window; without a main window (the
// desktop takes no child windows here) a hidden top-level bar.
BOOL CreateTemporaryBar(CToolBar& bar);

// A colour bitmap of the size, whatever DC it is used with.
HBITMAP CreateColorBitmap(int cx, int cy);

} // namespace bcmenu
