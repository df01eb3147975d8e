/*
 * Class-wide state of BCMenu: which look items are drawn in, the image list that all menus share,
 * and the helpers the measuring and drawing code uses. The platform code and the classic-theme
 * flag are worked out on first use and kept in one ClassState until ResetClassState clears them.
 * GetDrawMode, IsXpStyle and GetSelectDisabled are derived from those two and from the static
 * settings on every call, so a change to a setting takes effect at the next draw. The bcmenu
 * helpers supply the window, font, solid fills and tab split that the drawing code needs.
 */
#include "app/BCMenu.h"
#include "app/BCMenuInternal.h"

#include "platform/afx/ToolBar.h"
#include "platform/afx/WinThread.h"
#include "platform/afx/Wnd.h"
#include "platform/gdi/wingdi.h"
#include "platform/registry/registry.h"
#include "platform/system/sysinfo.h"
#include "platform/ui/window.h"

#include <algorithm>
#include <cstring>

IMPLEMENT_DYNAMIC(BCMenu, CMenu)

int BCMenu::s_drawModeOther = 0;
// GetDrawMode picks one of these two, and only the value 1 gives the XP style; with these defaults
// only a themed platform 7 is drawn in the XP style.
int BCMenu::s_drawModeThemed = 1;
// Whether a grayed item may still be shown as selected, one setting per style; DrawClassic and
// DrawXp read these directly.
BOOL BCMenu::s_selectDisabledClassic = TRUE;
BOOL BCMenu::s_selectDisabledXp = FALSE;
BOOL BCMenu::s_xp3dImages = TRUE;

namespace bcmenu {

namespace {

constexpr DWORD kTemporaryBarStyle = 0x50002800; // WS_CHILD | WS_VISIBLE | CBRS_TOP

} // namespace

ClassState& State() {
    // Allocated once and never deleted, so the state stays reachable from any menu destroyed late
    // during program exit.
    static auto* state = new ClassState;
    return *state;
}

void Forget(std::vector<HMENU>& list, HMENU hMenu) {
    list.erase(std::remove(list.begin(), list.end(), hMenu), list.end());
}

// Splits at the first tab: "Open\tCtrl+O" gives "Open" and "Ctrl+O"; text without a tab comes back
// whole with an empty second part.
std::pair<CString, CString> SplitTab(const CString& text) {
    const int tab = text.Find(u'\t');
    if (tab < 0)
        return {text, CString()};
    return {text.Left(tab), text.Mid(tab + 1)};
}

// The window whose DC is used for measuring and which parents temporary bars: the thread's main
// window once it has a handle, otherwise the desktop.
HWND MainOrDesktop() {
    if (CWinThread* pThread = AfxGetThread())
        if (pThread->m_pMainWnd && pThread->m_pMainWnd->GetSafeHwnd())
            return pThread->m_pMainWnd->GetSafeHwnd();
    return ::GetDesktopWindow();
}

// A new font copied from the stock GUI font; the caller deletes it after deselecting it.
HFONT CreateMenuFont() {
    LOGFONTW logFont{};
    ::GetObjectW(::GetStockObject(DEFAULT_GUI_FONT), sizeof logFont, &logFont);
    return ::CreateFontIndirectW(&logFont);
}

void FillSolid(HDC dc, const RECT& rect, COLORREF color) {
    HBRUSH brush = ::CreateSolidBrush(color);
    ::FillRect(dc, &rect, brush);
    ::DeleteObject(brush);
}

BOOL CreateTemporaryBar(CToolBar& bar) {
    if (bar.Create(CWnd::FromHandle(MainOrDesktop()), kTemporaryBarStyle, AFX_IDW_TOOLBAR))
        return TRUE;
    // When the bar cannot be a child of the main window or desktop, it is made as a popup with no
    // parent.
    return bar.Create(nullptr, WS_POPUP | CBRS_TOP, AFX_IDW_TOOLBAR);
}

HBITMAP CreateColorBitmap(int cx, int cy) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = cx;
    // A negative height makes the section top-down, with the first row at the top.
    info.bmiHeader.biHeight = -cy;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    return ::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
}

} // namespace bcmenu

using namespace bcmenu;

// ---- Class-wide state ----

BCMenu::BCMenu() = default;

BCMenu::~BCMenu() {
    DestroyMenuAndItems();
}

// Traced: on the 9x line, a major below 4 gives 0, 4.10 gives 3, 4.90 gives 4 and the rest give 2;
// otherwise major 4 gives 5 and 5.0 gives 6.
int BCMenu::PlatformOf(BOOL bWin9x, DWORD dwMajor, DWORD dwMinor) {
    if (bWin9x) {
        if (dwMajor < 4)
            return 0;
        if (dwMajor == 4 && dwMinor == 10)
            return 3;
        if (dwMajor == 4 && dwMinor == 90)
            return 4;
        return 2;
    }
    if (dwMajor == 4)
        return 5;
    if (dwMajor == 5 && dwMinor == 0)
        return 6;
    // XP and every later system: the themed look and the classic edges both stay.
    return 7;
}

int BCMenu::GetPlatform() {
    ClassState& state = State();
    if (!state.platform) {
        OSVERSIONINFOW info{};
        info.dwOSVersionInfoSize = sizeof info;
        // The result is cached, and a failed version query is cached as 1, which HasEdges treats
        // as having no edges and which never allows the XP style.
        if (::GetVersionExW(&info))
            state.platform = PlatformOf(info.dwPlatformId == 1, info.dwMajorVersion, info.dwMinorVersion);
        else
            state.platform = 1;
    }
    return *state.platform;
}

BOOL BCMenu::IsClassicTheme() {
    ClassState& state = State();
    // Cached after the first read, including FALSE when the key or its value is missing or not
    // text.
    if (state.classicTheme)
        return *state.classicTheme;
    BOOL bClassic = FALSE;
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Microsoft\\Plus!\\Themes\\Current", 0, KEY_READ, &key) ==
        ERROR_SUCCESS) {
        // The whole value, whatever its length, read as text whether or not it ends with a null.
        DWORD type = 0;
        DWORD size = 0;
        if (::RegQueryValueExW(key, nullptr, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
            (type == REG_SZ || type == REG_EXPAND_SZ) && size > 0) {
            std::vector<BYTE> data(size);
            if (::RegQueryValueExW(key, nullptr, nullptr, &type, data.data(), &size) == ERROR_SUCCESS) {
                // Size is in bytes, so 10 bytes give 5 characters; the resize then cuts at the
                // first null, dropping any terminator that was stored.
                std::u16string value(size / 2, u'\0');
                std::memcpy(value.data(), data.data(), value.size() * 2);
                value.resize(std::char_traits<char16_t>::length(value.c_str()));
                const CString text(value.c_str());
                const CString suffix(u"Windows Classic.theme");
                // Only the end of the value counts, and case is ignored, so a path ending in
                // "Windows Classic.THEME" counts as classic.
                bClassic =
                    text.GetLength() >= suffix.GetLength() && text.Right(suffix.GetLength()).CompareNoCase(suffix) == 0;
            }
        }
        ::RegCloseKey(key);
    }
    state.classicTheme = bClassic;
    return bClassic;
}

BOOL BCMenu::IsThemedXp() {
    return GetPlatform() == 7 && !IsClassicTheme();
}

int BCMenu::GetDrawMode() {
    return IsThemedXp() ? s_drawModeThemed : s_drawModeOther;
}

BOOL BCMenu::IsXpStyle() {
    return GetDrawMode() == 1;
}

BOOL BCMenu::GetSelectDisabled() {
    return IsXpStyle() ? s_selectDisabledXp : s_selectDisabledClassic;
}

BOOL BCMenu::HasEdges() {
    return GetPlatform() >= 2;
}

void BCMenu::SetDrawMode(int nMode) {
    // Sets both modes, so the same mode applies whether or not the system is themed.
    s_drawModeOther = s_drawModeThemed = nMode;
}

BOOL BCMenu::IsOurMenu(HMENU hMenu) {
    const auto& all = State().allSubMenus;
    return hMenu && std::find(all.begin(), all.end(), hMenu) != all.end();
}

CImageList& BCMenu::SharedImages() {
    return State().sharedImages;
}

const std::vector<UINT>& BCMenu::SharedImageIds() {
    return State().sharedImageIds;
}

BOOL BCMenu::HasImageTriple(int nIndex) {
    const auto& ids = State().sharedImageIds;
    // True when three consecutive shared ids match: with ids {5,5,5,7}, index 0 holds an image
    // followed by its faded and shadow copies, while index 1 fails because ids[3] is 7.
    return nIndex >= 0 && static_cast<size_t>(nIndex) + 2 < ids.size() && ids[nIndex] == ids[nIndex + 1] &&
           ids[nIndex] == ids[nIndex + 2];
}

void BCMenu::ResetClassState() {
    ClassState& state = State();
    // The caches are cleared as well, so the next GetPlatform and IsClassicTheme read the system
    // again.
    state.sharedImages.DeleteImageList();
    state.sharedImageIds.clear();
    state.classicTheme.reset();
    state.platform.reset();
}

COLORREF BCMenu::Lighten(COLORREF color, double factor) {
    // A factor outside (0, 1] leaves the colour unchanged; otherwise each channel moves toward
    // 255, so 100 with 0.6 gives 100 + 0.6 * 155 = 193.
    if (!(factor > 0.0 && factor <= 1.0))
        return color;
    auto channel = [&](int c) { return static_cast<int>(c + factor * (255 - c)); };
    return RGB(channel(GetRValue(color)), channel(GetGValue(color)), channel(GetBValue(color)));
}

COLORREF BCMenu::Darken(COLORREF color, double factor) {
    if (!(factor > 0.0 && factor <= 1.0))
        return color;
    // Each channel moves toward 0: 100 with 0.5 gives 50.
    auto channel = [&](int c) { return static_cast<int>(c - factor * c); };
    return RGB(channel(GetRValue(color)), channel(GetGValue(color)), channel(GetBValue(color)));
}
