/*
 * Builds dialogs from parsed templates, read from a module resource or from memory: it creates the
 * window and its controls, converting dialog units to pixels at a fixed base. Per-dialog state
 * lives in a mutex-guarded map keyed by window handle. The entry is created right after the window
 * and erased on WM_NCDESTROY, and the default handling in DefDlgProcW reads and updates it. Modal
 * dialogs run in RunModalLoop with IsDialogMessageW as the pre-translate step, and EndDialog
 * records the result and ends that loop. IsDialogMessageW handles keyboard navigation: Tab order,
 * arrow keys within groups, Enter, Escape and mnemonics, over the controls CollectControls lists.
 */
#include "platform/ui/dialog.h"

#include "platform/base/errors.h"
#include "platform/base/strings.h"
#include "platform/res/resources.h"
#include "platform/res/templates.h"
#include "platform/ui/controls_internal.h"
#include "platform/ui/dialog_internal.h"
#include "platform/ui/input.h"
#include "platform/ui/menu.h"
#include "platform/ui/paint_internal.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

using platform::ui::stdctl::CompareNoCase;

// Dialog units: the dialog font's average character is kBaseX pixels wide and kBaseY pixels high.
constexpr int kBaseX = 6;
constexpr int kBaseY = 13;

// One dialog's state, from creation until WM_NCDESTROY. ended and result are written by EndDialog
// and read by DialogEnded and RunDialog. font is what WM_SETFONT stored and WM_GETFONT returns.
struct DialogInfo {
    WORD defId = 0; // DM_SETDEFID, or the template's default push button
    HWND savedFocus = nullptr;
    bool ended = false;
    INT_PTR result = 0;
    HFONT font = nullptr;
    HMENU templateMenu = nullptr; // the menu the template named, destroyed with the dialog
};

// The lock guards only the map. Every access goes through WithInfo, IsDialog, DialogEnded or the
// creation and destruction code, and none of them sends a message while holding it.
struct Dialogs {
    std::mutex lock;
    std::unordered_map<HWND, DialogInfo> info;
};

Dialogs& GetDialogs() {
    static Dialogs dialogs;
    return dialogs;
}

// Runs f under the lock on the dialog's entry. For a window without one, f gets a throwaway
// default DialogInfo, so reads yield 0, null or false and writes are lost. f must not reach
// anything that takes this non-recursive mutex again.
template <typename F> auto WithInfo(HWND hwnd, F&& f) -> decltype(f(std::declval<DialogInfo&>())) {
    auto& d = GetDialogs();
    std::lock_guard guard(d.lock);
    auto it = d.info.find(hwnd);
    if (it == d.info.end()) {
        DialogInfo none;
        return f(none);
    }
    return f(it->second);
}

// True only between CreateFromTemplate registering the window and its WM_NCDESTROY.
bool IsDialog(HWND hwnd) {
    auto& d = GetDialogs();
    std::lock_guard guard(d.lock);
    return d.info.count(hwnd) != 0;
}

DWORD StyleOf(HWND hwnd) {
    return static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE));
}

DWORD ExStyleOf(HWND hwnd) {
    return static_cast<DWORD>(GetWindowLongW(hwnd, GWL_EXSTYLE));
}

bool IsClass(HWND hwnd, const char16_t* name) {
    // A class name longer than 63 characters is cut short by GetClassNameW before the
    // case-insensitive compare.
    char16_t cls[64] = {};
    GetClassNameW(hwnd, cls, 64);
    return CompareNoCase(cls, name) == 0;
}

LRESULT DlgCode(HWND hwnd, const MSG* msg) {
    // With a message, WM_GETDLGCODE gets its key in wParam and the message itself in lParam. With
    // nullptr, the control gives its general code.
    return SendMessageW(hwnd, WM_GETDLGCODE, msg ? msg->wParam : 0, reinterpret_cast<LPARAM>(msg));
}

bool IsPushButton(HWND hwnd) {
    return (DlgCode(hwnd, nullptr) & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)) != 0;
}

// A control that navigation can reach: visible and enabled by its own style (the dialog may still be hidden).
bool CanFocus(HWND hwnd) {
    // Looks only at the control's own style bits, so a visible, enabled control under a hidden
    // parent still counts.
    const DWORD style = StyleOf(hwnd);
    return (style & WS_VISIBLE) && !(style & WS_DISABLED);
}

// Children of a window whose own children take part in the navigation of the dialog around them.
bool IsControlParent(HWND hwnd, HWND dialog) {
    if (!(StyleOf(hwnd) & WS_CHILD))
        return false;
    if (ExStyleOf(hwnd) & WS_EX_CONTROLPARENT)
        return true;
    // A child dialog inside a dialog that asked for navigation into its children.
    return IsDialog(hwnd) && (ExStyleOf(dialog) & WS_EX_CONTROLPARENT);
}

// Every control of the dialog in navigation order: Z order, descending into control parents.
void CollectControls(HWND parent, HWND dialog, std::vector<HWND>& out) {
    // A control parent is never listed itself, only its children. A hidden or disabled control
    // parent drops out together with everything under it.
    for (HWND child = GetWindow(parent, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        if (IsControlParent(child, dialog)) {
            if (CanFocus(child))
                CollectControls(child, dialog, out);
        } else {
            out.push_back(child);
        }
    }
}

// The dialog whose navigation a control takes part in: climbs out of child dialogs that are control parents.
HWND NavigationRoot(HWND dialog) {
    // Climbs while each window is a child that its parent treats as a control parent. For a child
    // dialog inside a WS_EX_CONTROLPARENT dialog, that ends at the outer dialog, so Tab moves
    // across both.
    HWND root = dialog;
    while (root && (StyleOf(root) & WS_CHILD)) {
        HWND parent = GetParent(root);
        if (!parent || !IsControlParent(root, parent))
            break;
        root = parent;
    }
    return root;
}

// The members of the control's group: from the closest WS_GROUP at or before it to the next WS_GROUP.
std::vector<HWND> GroupOf(HWND control) {
    // Only the direct siblings count. Example: siblings A(WS_GROUP), B, C, D(WS_GROUP), E with
    // control C give first = 0 and last = 3, so the group is A, B, C. Controls before the first
    // WS_GROUP form a group starting at index 0.
    std::vector<HWND> siblings;
    HWND parent = GetParent(control);
    for (HWND h = GetWindow(parent, GW_CHILD); h; h = GetWindow(h, GW_HWNDNEXT))
        siblings.push_back(h);
    size_t at = 0;
    while (at < siblings.size() && siblings[at] != control)
        ++at;
    if (at == siblings.size())
        return {};
    size_t first = at;
    while (first > 0 && !(StyleOf(siblings[first]) & WS_GROUP))
        --first;
    size_t last = at + 1;
    while (last < siblings.size() && !(StyleOf(siblings[last]) & WS_GROUP))
        ++last;
    return std::vector<HWND>(siblings.begin() + static_cast<std::ptrdiff_t>(first),
                             siblings.begin() + static_cast<std::ptrdiff_t>(last));
}

HWND DefButton(HWND dialog) {
    // Asks through DM_GETDEFID, so a dialog procedure that answers it decides. The result is
    // nullptr when there is no default id or no child carries it.
    const LRESULT def = SendMessageW(dialog, DM_GETDEFID, 0, 0);
    if (HIWORD(def) != DC_HASDEFID)
        return nullptr;
    return GetDlgItem(dialog, LOWORD(def));
}

void SetButtonDefault(HWND button, bool isDefault) {
    // Only button-class windows of push or default-push type are changed, so a check box or radio
    // button never takes the default look. BM_SETSTYLE's TRUE redraws the button.
    if (!button || !IsClass(button, WC_BUTTONW))
        return;
    const DWORD type = StyleOf(button) & BS_TYPEMASK;
    if (isDefault && type == BS_PUSHBUTTON)
        SendMessageW(button, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
    else if (!isDefault && type == BS_DEFPUSHBUTTON)
        SendMessageW(button, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
}

// Moves the focus inside a dialog: edits get their whole text selected, and a push button with the focus shows
// as the default one while it has it.
void DlgSetFocus(HWND dialog, HWND control) {
    if (!control)
        return;
    // The default look follows the focus: a non-default push button that loses the focus gives it
    // up, a push button that gains the focus takes it from the default one, and any other control
    // hands it back to the default button.
    HWND old = GetFocus();
    const bool newPush = IsPushButton(control);
    HWND def = DefButton(dialog);
    if (old && old != control && IsPushButton(old) && old != def)
        SetButtonDefault(old, false);
    if (newPush) {
        if (def && def != control)
            SetButtonDefault(def, false);
        SetButtonDefault(control, true);
    } else if (def) {
        SetButtonDefault(def, true);
    }
    SetFocus(control);
    // Selecting 0 to -1 selects all of an edit's text.
    if (DlgCode(control, nullptr) & DLGC_HASSETSEL)
        SendMessageW(control, EM_SETSEL, 0, -1);
}

HWND FirstTabItem(HWND dialog) {
    // A null control makes GetNextDlgTabItem begin from the last index, so its first step wraps to
    // index 0: the first tab stop in navigation order.
    return GetNextDlgTabItem(dialog, nullptr, FALSE);
}

void RestoreFocus(HWND dialog) {
    HWND saved = WithInfo(dialog, [](DialogInfo& i) { return i.savedFocus; });
    // The saved control is reused only while it still exists, is inside this dialog and can take
    // the focus. Otherwise the first tab stop gets it, through DlgSetFocus so that edit text is
    // selected.
    if (saved && IsWindow(saved) && IsChild(dialog, saved) && CanFocus(saved)) {
        SetFocus(saved);
        return;
    }
    if (HWND first = FirstTabItem(dialog))
        DlgSetFocus(dialog, first);
}

void SaveFocus(HWND dialog) {
    HWND focus = GetFocus();
    // A focus outside the dialog leaves the saved control as it was.
    if (focus && IsChild(dialog, focus))
        WithInfo(dialog, [focus](DialogInfo& i) { i.savedFocus = focus; });
}

// Dialog templates name the standard classes by these ordinals. Any other ordinal gives nullptr,
// and CreateFromTemplate then uses an empty class name.
const char16_t* OrdinalClass(WORD ordinal) {
    switch (ordinal) {
    case 0x80:
        return WC_BUTTONW;
    case 0x81:
        return WC_EDITW;
    case 0x82:
        return WC_STATICW;
    case 0x83:
        return WC_LISTBOXW;
    case 0x84:
        return u"ScrollBar";
    case 0x85:
        return WC_COMBOBOXW;
    default:
        return nullptr;
    }
}

std::u16string OrdinalText(WORD ordinal) {
    // Example: 101 gives "#101", the form used for menus, titles and failure messages.
    std::u16string text = u"#";
    const std::string digits = std::to_string(ordinal);
    text.append(digits.begin(), digits.end());
    return text;
}

RECT DialogUnitsToPixels(int x, int y, int cx, int cy) {
    // x counts quarters of kBaseX and y counts eighths of kBaseY, truncated. Example: (10, 20, 50,
    // 14) gives left 15, top 260/8 = 32, right 60*6/4 = 90, bottom 34*13/8 = 55. Right and bottom
    // come from the sums, so rounding does not add up across the two.
    return RECT{x * kBaseX / 4, y * kBaseY / 8, (x + cx) * kBaseX / 4, (y + cy) * kBaseY / 8};
}

void LogFailure(const std::u16string& what) {
    std::fprintf(stderr, "dialog: %s\n", platform::Utf16ToUtf8(what).c_str());
}

// Registers the dialog's state before its procedure is stored and before WM_SETFONT and
// WM_INITDIALOG, so those messages find it. After each step that can run the dialog procedure, it
// checks IsWindow, since the procedure may destroy the window.
HWND CreateFromTemplate(HINSTANCE instance, const platform::res::DialogTemplate& t, HWND parent, DLGPROC proc,
                        LPARAM initParam) {
    // Done first so that the standard class names the items use resolve.
    platform::ui::RegisterStandardControls();
    const bool child = (t.style & WS_CHILD) != 0;
    HWND owner = parent;
    // A top-level dialog is owned by the root of the given parent, while a child dialog keeps the
    // parent itself.
    if (!child && parent)
        owner = GetAncestor(parent, GA_ROOT) ? GetAncestor(parent, GA_ROOT) : parent;

    DWORD exStyle = t.exStyle;
    if (t.style & DS_CONTROL)
        exStyle |= WS_EX_CONTROLPARENT;
    if (t.style & DS_MODALFRAME)
        exStyle |= WS_EX_DLGMODALFRAME;

    // A menu the template names comes from the module that holds the template; a child dialog has none.
    HMENU menu = nullptr;
    if (!child && !t.menu.IsNone()) {
        // The copy keeps the name's storage alive for the c_str passed to LoadMenuW.
        const std::u16string menuName = t.menu.ordinal ? std::u16string() : t.menu.text;
        menu = LoadMenuW(instance, t.menu.ordinal ? MAKEINTRESOURCEW(t.menu.ordinal) : menuName.c_str());
        if (!menu) {
            const DWORD error = GetLastError();
            LogFailure(u"cannot load the menu " + (t.menu.ordinal ? OrdinalText(t.menu.ordinal) : t.menu.text));
            // Restored so that the caller sees LoadMenuW's error and not whatever the logging
            // left.
            SetLastError(error);
            return nullptr;
        }
    }

    // The template gives the client area; the frame (and the menu bar) comes around it.
    const RECT client = DialogUnitsToPixels(t.x, t.y, t.cx, t.cy);
    RECT frame{0, 0, client.right - client.left, client.bottom - client.top};
    // The window is created hidden and shown only after WM_INITDIALOG, further down, so the
    // procedure can set it up first.
    const DWORD createStyle = t.style & ~WS_VISIBLE;
    AdjustWindowRectEx(&frame, createStyle, menu != nullptr, exStyle);
    const int width = frame.right - frame.left, height = frame.bottom - frame.top;
    int x = client.left, y = client.top;
    if (!child) {
        // Centred in the work area, or on the mouse; otherwise where the template says, from the owner's client
        // area. Whatever the place, the whole window stays inside the work area where it fits.
        const RECT work = platform::ui::CurrentScreen().work;
        if (t.style & DS_CENTERMOUSE) {
            POINT cursor{};
            GetCursorPos(&cursor);
            x = cursor.x - width / 2;
            y = cursor.y - height / 2;
        } else if (t.style & DS_CENTER) {
            // Example: with a work area from 0 to 1920 and a width of 400, x = (1920 - 400) / 2 =
            // 760.
            x = work.left + (work.right - work.left - width) / 2;
            y = work.top + (work.bottom - work.top - height) / 2;
        } else if (owner && !(t.style & DS_ABSALIGN)) {
            POINT origin{0, 0};
            ClientToScreen(owner, &origin);
            x += origin.x;
            y += origin.y;
        }
        // min then max: a window wider than the work area ends with its left edge at work.left.
        // Example: x 1700, width 400, right edge 1920 gives min(1700, 1520) = 1520.
        x = std::max<int>(work.left, std::min<int>(x, work.right - width));
        y = std::max<int>(work.top, std::min<int>(y, work.bottom - height));
    }

    std::u16string className;
    // A class given by ordinal, or an empty class name, becomes WC_DIALOG.
    if (t.windowClass.ordinal)
        className = WC_DIALOG;
    else
        className = t.windowClass.text.empty() ? std::u16string(WC_DIALOG) : t.windowClass.text;

    HWND dialog = CreateWindowExW(exStyle, className.c_str(), t.caption.c_str(), createStyle, x, y, width, height,
                                  owner, menu, instance, reinterpret_cast<LPVOID>(initParam));
    if (!dialog) {
        if (menu)
            DestroyMenu(menu);
        return nullptr;
    }
    {
        // Messages the window got while CreateWindowExW ran found no entry, so WithInfo gave them
        // defaults.
        auto& d = GetDialogs();
        std::lock_guard guard(d.lock);
        DialogInfo info;
        info.templateMenu = menu;
        d.info[dialog] = info;
    }
    SetWindowLongPtrW(dialog, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(proc));

    HFONT font = nullptr;
    if (t.style & DS_SETFONT) {
        font = platform::ui::paint::DialogFont(t.pointSize, t.fontName);
        WithInfo(dialog, [font](DialogInfo& i) { i.font = font; });
        SendMessageW(dialog, WM_SETFONT, reinterpret_cast<WPARAM>(font), 0);
        // The dialog procedure sees WM_SETFONT and may destroy the window in it.
        if (!IsWindow(dialog))
            return nullptr;
    }

    WORD defId = 0;
    for (const auto& item : t.items) {
        std::u16string itemClass;
        if (item.windowClass.ordinal) {
            const char16_t* name = OrdinalClass(item.windowClass.ordinal);
            itemClass = name ? name : u"";
        } else {
            itemClass = item.windowClass.text;
        }
        const std::u16string title = item.title.ordinal ? OrdinalText(item.title.ordinal) : item.title.text;
        const RECT r = DialogUnitsToPixels(item.x, item.y, item.cx, item.cy);
        // Every item is forced to WS_CHILD with WS_EX_NOPARENTNOTIFY. Its id goes in the menu
        // argument, and its creation data goes in as the creation parameter, or nullptr when it
        // has none.
        HWND control = CreateWindowExW(
            item.exStyle | WS_EX_NOPARENTNOTIFY, itemClass.c_str(), title.c_str(), item.style | WS_CHILD, r.left, r.top,
            r.right - r.left, r.bottom - r.top, dialog, reinterpret_cast<HMENU>(static_cast<UINT_PTR>(item.id)),
            instance, item.creationData.empty() ? nullptr : const_cast<BYTE*>(item.creationData.data()));
        if (!control) {
            LogFailure(u"cannot create control " + OrdinalText(item.id) + u" of class \"" + itemClass + u"\"");
            // With DS_NOFAILCREATE a failed control is only logged and skipped. Otherwise the
            // whole dialog is destroyed, and its WM_NCDESTROY releases the map entry and the
            // template menu.
            if (!(t.style & DS_NOFAILCREATE)) {
                DestroyWindow(dialog);
                return nullptr;
            }
            continue;
        }
        if (font)
            SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), 0);
        // The first default push button in template order becomes the default id; later ones are
        // ignored.
        if (!defId && CompareNoCase(itemClass, WC_BUTTONW) == 0 && (item.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON)
            defId = item.id;
    }
    WithInfo(dialog, [defId](DialogInfo& i) { i.defId = defId; });

    HWND first = FirstTabItem(dialog);
    // wParam names the control that would get the focus, and a nonzero answer asks for it to get
    // the focus.
    const LRESULT setFocus = SendMessageW(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), initParam);
    if (!IsWindow(dialog))
        return nullptr;
    // Skipped when EndDialog ran during WM_INITDIALOG. SaveFocus records the choice so that a
    // later activation restores it.
    if (setFocus && first && IsWindow(first) && !WithInfo(dialog, [](DialogInfo& i) { return i.ended; })) {
        DlgSetFocus(dialog, first);
        SaveFocus(dialog);
    }
    // Not shown if the dialog already ended, so RunDialog can destroy it without a flash.
    if ((t.style & WS_VISIBLE) && !WithInfo(dialog, [](DialogInfo& i) { return i.ended; })) {
        ShowWindow(dialog, SW_SHOWNORMAL);
        UpdateWindow(dialog);
    }
    // Showing runs the procedure again, which may destroy the window.
    return IsWindow(dialog) ? dialog : nullptr;
}

std::optional<platform::res::DialogTemplate> LoadTemplate(HINSTANCE instance, LPCWSTR name) {
    // nullopt when the resource is missing; otherwise whatever the parser makes of its bytes.
    HRSRC res = FindResourceW(instance, name, RT_DIALOG);
    if (!res)
        return std::nullopt;
    HGLOBAL data = LoadResource(instance, res);
    const void* bytes = LockResource(data);
    return platform::res::ParseDialogTemplate(bytes, SizeofResource(instance, res));
}

std::optional<platform::res::DialogTemplate> ParseIndirect(LPCDLGTEMPLATEW dlgTemplate) {
    // A template in memory carries no size; it is read as far as it goes.
    return platform::res::ParseDialogTemplate(dlgTemplate, dlgTemplate ? (size_t{1} << 24) : 0);
}

INT_PTR RunDialog(HWND dialog, HWND owner) {
    // A null handle means creation failed, which modal callers report as -1.
    if (!dialog)
        return -1;
    INT_PTR result = 0;
    // EndDialog ran during WM_INITDIALOG: no loop is entered and the recorded result is returned.
    if (platform::ui::DialogEnded(dialog, &result)) {
        DestroyWindow(dialog);
        return result;
    }
    platform::ui::ModalLoopOptions options;
    options.flags = MLF_SHOWONIDLE | ((StyleOf(dialog) & DS_NOIDLEMSG) ? MLF_NOIDLEMSG : 0);
    // Only an owner that is enabled now is handed to the loop to disable.
    if (owner && IsWindowEnabled(owner))
        options.disableOwner = owner;
    // IsDialogMessageW dispatches what it does not consume, so its TRUE means the message is
    // finished.
    options.preTranslate = [dialog](MSG& msg) { return IsDialogMessageW(dialog, &msg); };
    result = platform::ui::RunModalLoop(dialog, options);
    INT_PTR ended = 0;
    // The result stored by EndDialog wins over what the loop returned.
    if (IsWindow(dialog) && platform::ui::DialogEnded(dialog, &ended))
        result = ended;
    if (IsWindow(dialog))
        DestroyWindow(dialog);
    return result;
}

} // namespace

HWND CreateDialogIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATEW dlgTemplate, HWND parent, DLGPROC proc,
                                LPARAM initParam) {
    auto t = ParseIndirect(dlgTemplate);
    if (!t) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return CreateFromTemplate(instance, *t, parent, proc, initParam);
}

HWND CreateDialogParamW(HINSTANCE instance, LPCWSTR templateName, HWND parent, DLGPROC proc, LPARAM initParam) {
    auto t = LoadTemplate(instance, templateName);
    if (!t) {
        // An error FindResourceW left is kept; only a failure with none set reports
        // ERROR_RESOURCE_NAME_NOT_FOUND.
        if (GetLastError() == ERROR_SUCCESS)
            SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    return CreateFromTemplate(instance, *t, parent, proc, initParam);
}

INT_PTR DialogBoxParamW(HINSTANCE instance, LPCWSTR templateName, HWND parent, DLGPROC proc, LPARAM initParam) {
    auto t = LoadTemplate(instance, templateName);
    if (!t) {
        if (GetLastError() == ERROR_SUCCESS)
            SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return -1;
    }
    // A modal dialog is always top-level, whatever style the template gives it.
    t->style &= ~WS_CHILD;
    HWND owner = parent ? GetAncestor(parent, GA_ROOT) : nullptr;
    return RunDialog(CreateFromTemplate(instance, *t, owner, proc, initParam), owner);
}

INT_PTR DialogBoxIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATEW dlgTemplate, HWND parent, DLGPROC proc,
                                LPARAM initParam) {
    auto t = ParseIndirect(dlgTemplate);
    if (!t) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    // As in DialogBoxParamW: WS_CHILD is dropped and the owner is the root of parent.
    t->style &= ~WS_CHILD;
    HWND owner = parent ? GetAncestor(parent, GA_ROOT) : nullptr;
    return RunDialog(CreateFromTemplate(instance, *t, owner, proc, initParam), owner);
}

BOOL EndDialog(HWND dialog, INT_PTR result) {
    // Only windows this file created as dialogs can be ended. The window is hidden, not destroyed:
    // RunDialog destroys modal dialogs, and a modeless one stays until its owner destroys it.
    if (!IsWindow(dialog) || !IsDialog(dialog)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    WithInfo(dialog, [result](DialogInfo& i) {
        i.ended = true;
        i.result = result;
    });
    // The owner gets its input back before the dialog goes out of sight.
    if (platform::ui::IsInModalLoop(dialog)) {
        HWND owner = GetWindow(dialog, GW_OWNER);
        if (owner)
            EnableWindow(owner, TRUE);
        platform::ui::EndModalLoop(dialog, result);
    }
    ShowWindow(dialog, SW_HIDE);
    return TRUE;
}

namespace platform::ui {

HWND CreateDialogFromTemplate(HINSTANCE instance, const res::DialogTemplate& dlgTemplate, HWND parent, DLGPROC proc,
                              LPARAM initParam) {
    return CreateFromTemplate(instance, dlgTemplate, parent, proc, initParam);
}

INT_PTR RunDialogModal(HWND dialog, HWND owner) {
    return RunDialog(dialog, owner);
}

// Forces WS_CHILD and WS_VISIBLE, names the class by ordinal as OrdinalClass maps it, and always
// gives the title as text, with no creation data.
void AddTemplateItem(res::DialogTemplate& dlgTemplate, WORD classOrdinal, const std::u16string& text, WORD id,
                     DWORD style, short x, short y, short cx, short cy) {
    res::DialogItemTemplate item;
    item.style = style | WS_CHILD | WS_VISIBLE;
    item.x = x;
    item.y = y;
    item.cx = cx;
    item.cy = cy;
    item.id = id;
    item.windowClass.ordinal = classOrdinal;
    item.title.text = text;
    dlgTemplate.items.push_back(std::move(item));
}

// False for an unknown window and for one that has not ended. result may be null when only the
// state is wanted.
bool DialogEnded(HWND dialog, INT_PTR* result) {
    auto& d = GetDialogs();
    std::lock_guard guard(d.lock);
    auto it = d.info.find(dialog);
    if (it == d.info.end() || !it->second.ended)
        return false;
    if (result)
        *result = it->second.result;
    return true;
}

} // namespace platform::ui

namespace {

// What a dialog gets when its procedure does not handle a message.
LRESULT DefaultDialogHandling(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_INITDIALOG:
        return TRUE;
    case DM_GETDEFID: {
        const WORD id = WithInfo(dialog, [](DialogInfo& i) { return i.defId; });
        // Example: id 1 gives 0x534B0001, with DC_HASDEFID in the high word; a dialog without a
        // default answers 0.
        return id ? MAKELONG(id, DC_HASDEFID) : 0;
    }
    case DM_SETDEFID: {
        const WORD id = LOWORD(wParam);
        // The swap happens under the lock, but the buttons are restyled after it is released,
        // since SetButtonDefault sends messages.
        const WORD old = WithInfo(dialog, [id](DialogInfo& i) {
            const WORD previous = i.defId;
            i.defId = id;
            return previous;
        });
        if (old && old != id)
            SetButtonDefault(GetDlgItem(dialog, old), false);
        HWND focus = GetFocus();
        // The new default shows as one unless another push button has the focus.
        if (!(focus && IsChild(dialog, focus) && IsPushButton(focus) && GetDlgCtrlID(focus) != id))
            SetButtonDefault(GetDlgItem(dialog, id), true);
        return TRUE;
    }
    case DM_REPOSITION: {
        // A child dialog is left where it is. A top-level one only moves, never resizes, to fit
        // the work area, pinned at its left or top edge when larger.
        if (StyleOf(dialog) & WS_CHILD)
            return 0;
        RECT r;
        GetWindowRect(dialog, &r);
        const RECT work = platform::ui::CurrentScreen().work;
        int x = r.left, y = r.top;
        const int w = r.right - r.left, h = r.bottom - r.top;
        x = std::max<int>(work.left, std::min<int>(x, work.right - w));
        y = std::max<int>(work.top, std::min<int>(y, work.bottom - h));
        if (x != r.left || y != r.top)
            SetWindowPos(dialog, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    case WM_NEXTDLGCTL: {
        HWND target;
        // A nonzero low word of lParam means wParam is the control itself. Otherwise a nonzero
        // wParam means the previous tab stop and zero the next one.
        if (LOWORD(lParam))
            target = reinterpret_cast<HWND>(wParam);
        else
            target = GetNextDlgTabItem(dialog, GetFocus(), wParam ? TRUE : FALSE);
        if (target)
            DlgSetFocus(dialog, target);
        return 0;
    }
    case WM_CLOSE: {
        HWND cancel = GetDlgItem(dialog, IDCANCEL);
        // Posted, not sent, so the click arrives after WM_CLOSE returns. A disabled Cancel button
        // swallows it, and a dialog with no Cancel button still gets IDCANCEL, with a null lParam.
        if (!cancel || IsWindowEnabled(cancel))
            PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(cancel));
        return 0;
    }
    case WM_SETFOCUS:
        RestoreFocus(dialog);
        return 0;
    case WM_ACTIVATE:
        // Losing activation saves the focused control and gaining it restores it, so focus comes
        // back where the user left it.
        if (LOWORD(wParam) == WA_INACTIVE)
            SaveFocus(dialog);
        else
            RestoreFocus(dialog);
        return 0;
    case WM_SHOWWINDOW:
        // Hiding saves the focus, so the next activation restores it.
        if (!wParam)
            SaveFocus(dialog);
        return DefWindowProcW(dialog, msg, wParam, lParam);
    case WM_SETFONT:
        // Only stored here. CreateFromTemplate sends the template font to each control itself, and
        // this code never destroys the font.
        WithInfo(dialog, [wParam](DialogInfo& i) { i.font = reinterpret_cast<HFONT>(wParam); });
        return 0;
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(WithInfo(dialog, [](DialogInfo& i) { return i.font; }));
    case WM_PAINT:
        return platform::ui::paint::PaintControl(dialog);
    case WM_ERASEBKGND:
        // Erasing is skipped; the WM_PAINT handling paints the whole dialog.
        return 1;
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
        return reinterpret_cast<LRESULT>(platform::ui::paint::DefaultControlBrush(msg));
    case WM_NCDESTROY: {
        // The entry is erased under the lock and the menu destroyed after it is released.
        HMENU templateMenu = nullptr;
        {
            auto& d = GetDialogs();
            std::lock_guard guard(d.lock);
            auto it = d.info.find(dialog);
            if (it != d.info.end()) {
                templateMenu = it->second.templateMenu;
                d.info.erase(it);
            }
        }
        // The menu goes with the dialog, as a window's menu does, unless the program took it off meanwhile.
        if (templateMenu && GetMenu(dialog) == templateMenu)
            DestroyMenu(templateMenu);
        return DefWindowProcW(dialog, msg, wParam, lParam);
    }
    default:
        return DefWindowProcW(dialog, msg, wParam, lParam);
    }
}

// Messages whose dialog-procedure answer is the result itself instead of DWLP_MSGRESULT.
bool AnswersDirectly(UINT msg) {
    switch (msg) {
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
    case WM_COMPAREITEM:
    case 0x002E: // WM_VKEYTOITEM
    case 0x002F: // WM_CHARTOITEM
    case WM_QUERYDRAGICON:
    case WM_INITDIALOG:
        return true;
    default:
        return false;
    }
}

} // namespace

LRESULT CALLBACK DefDlgProcW(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    // DWLP_MSGRESULT is cleared first, so a procedure that handles a message without setting it
    // answers 0, not a value left from an earlier message.
    auto proc = reinterpret_cast<DLGPROC>(GetWindowLongPtrW(dialog, DWLP_DLGPROC));
    if (proc && msg != WM_NCDESTROY) {
        SetWindowLongPtrW(dialog, DWLP_MSGRESULT, 0);
        const INT_PTR handled = proc(dialog, msg, wParam, lParam);
        if (handled) {
            if (AnswersDirectly(msg))
                return handled;
            // A procedure that destroyed the window yields 0 instead of reading its storage.
            return IsWindow(dialog) ? GetWindowLongPtrW(dialog, DWLP_MSGRESULT) : 0;
        }
        if (!IsWindow(dialog))
            return 0;
    } else if (proc && msg == WM_NCDESTROY) {
        // WM_NCDESTROY always reaches the default handling whatever the procedure answers, because
        // the map entry and template menu must be released.
        proc(dialog, msg, wParam, lParam);
    }
    return DefaultDialogHandling(dialog, msg, wParam, lParam);
}

HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous) {
    if (!IsWindow(dialog))
        return nullptr;
    std::vector<HWND> all;
    CollectControls(dialog, dialog, all);
    // The index of the control, or of the listed control that contains it, is found over every
    // listed control. The wrap is ((start + step * k) % n + n) % n. Example: n = 5, going back
    // from index 0 gives ((0 - 1) % 5 + 5) % 5 = 4.
    const int n = static_cast<int>(all.size());
    if (n == 0)
        return nullptr;
    int at = -1;
    for (int i = 0; i < n; ++i)
        if (all[static_cast<size_t>(i)] == control || (control && IsChild(all[static_cast<size_t>(i)], control)))
            at = i;
    const int step = previous ? -1 : 1;
    int start = at;
    if (at < 0)
        start = previous ? 0 : n - 1; // so that the first step lands on the first (or last) control
    for (int k = 1; k <= n; ++k) {
        const int i = ((start + step * k) % n + n) % n;
        HWND h = all[static_cast<size_t>(i)];
        if ((StyleOf(h) & WS_TABSTOP) && CanFocus(h))
            return h;
    }
    // No tab stop can take the focus: the given control is returned, which may be null.
    return control;
}

HWND GetNextDlgGroupItem(HWND dialog, HWND control, BOOL previous) {
    if (!IsWindow(dialog))
        return nullptr;
    // Without a control, the first focusable control in navigation order is returned, tab stop or
    // not.
    if (!control) {
        std::vector<HWND> all;
        CollectControls(dialog, dialog, all);
        for (HWND h : all)
            if (CanFocus(h))
                return h;
        return nullptr;
    }
    const std::vector<HWND> group = GroupOf(control);
    const int n = static_cast<int>(group.size());
    int at = 0;
    while (at < n && group[static_cast<size_t>(at)] != control)
        ++at;
    // A control that is not among its parent's children returns itself.
    if (at == n)
        return control;
    const int step = previous ? -1 : 1;
    // k stops before n, so the control itself is never chosen. A group with no other focusable
    // member returns the control.
    for (int k = 1; k < n; ++k) {
        HWND h = group[static_cast<size_t>(((at + step * k) % n + n) % n)];
        if (CanFocus(h))
            return h;
    }
    return control;
}

namespace platform::ui::stdctl {

void UncheckGroupRadios(HWND button) {
    // Only auto radio buttons in the button's own group are unchecked; other button types and
    // other groups keep their state.
    for (HWND h : GroupOf(button)) {
        if (h != button && IsClass(h, WC_BUTTONW) && (StyleOf(h) & BS_TYPEMASK) == BS_AUTORADIOBUTTON)
            SendMessageW(h, BM_SETCHECK, BST_UNCHECKED, 0);
    }
}

} // namespace platform::ui::stdctl

namespace {

// The character after the first single '&' of a text, upper-cased; 0 when the text has none ("&&" is an ampersand).
char16_t MnemonicOf(const std::u16string& text) {
    // Example: "Save && &Quit" skips the doubled ampersand and gives 'Q'. A trailing '&' is never
    // read, since i + 1 must be inside the text.
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != u'&')
            continue;
        if (text[i + 1] != u'&')
            return platform::FoldUpper(text[i + 1]);
        ++i;
    }
    return 0;
}

// Whether the control is one whose text names a mnemonic: buttons, and static texts without SS_NOPREFIX (group boxes
// answer as statics).
bool HasMnemonic(HWND control, char16_t key) {
    const LRESULT code = DlgCode(control, nullptr);
    if (code & DLGC_STATIC) {
        if (IsClass(control, WC_STATICW) && (StyleOf(control) & SS_NOPREFIX))
            return false;
    } else if (!(code & (DLGC_BUTTON | DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON | DLGC_RADIOBUTTON))) {
        return false;
    }
    // Texts longer than 511 characters are cut there before the search.
    WCHAR text[512] = {};
    GetWindowTextW(control, text, 512);
    return MnemonicOf(text) == key;
}

// A mnemonic key pressed in the dialog: the next control after the focus (wrapping) whose text has it takes it. A
// static text or group box hands it to the next control that takes the focus; a button is clicked, unless several
// buttons share the mnemonic, when the focus only moves on to the next of them. FALSE when no control has it.
bool DialogMnemonic(HWND root, HWND focus, char16_t key) {
    // Search order starts after the focus and wraps. Example: with n = 4 and the focus at index 1,
    // indices 2, 3, 0, 1 are checked, so the focused control comes last. A focus outside the list
    // starts the search at index 0.
    key = platform::FoldUpper(key);
    std::vector<HWND> all;
    CollectControls(root, root, all);
    const size_t n = all.size();
    size_t at = n;
    for (size_t i = 0; i < n; ++i)
        if (all[i] == focus || IsChild(all[i], focus))
            at = i;
    std::vector<HWND> matches;
    for (size_t k = 1; k <= n; ++k) {
        HWND h = all[(at == n ? k - 1 : at + k) % n];
        if (CanFocus(h) && HasMnemonic(h, key))
            matches.push_back(h);
    }
    if (matches.empty())
        return false;
    HWND target = matches.front();
    if (DlgCode(target, nullptr) & DLGC_STATIC) {
        // A static hands the focus on to the next tab stop after it, or does nothing when that is
        // itself.
        if (HWND next = GetNextDlgTabItem(root, target, FALSE); next && next != target)
            DlgSetFocus(root, next);
        return true;
    }
    const size_t buttons = static_cast<size_t>(
        std::count_if(matches.begin(), matches.end(), [](HWND h) { return !(DlgCode(h, nullptr) & DLGC_STATIC); }));
    DlgSetFocus(root, target);
    // Only one non-static match clicks the button. With several, each press just moves the focus
    // to the next match.
    if (buttons == 1)
        SendMessageW(target, BM_CLICK, 0, 0);
    return true;
}

} // namespace

// Returns FALSE only for a missing message or one aimed outside the dialog. Every other message is
// either consumed or translated and dispatched here, so the caller must not dispatch it again.
BOOL IsDialogMessageW(HWND dialog, LPMSG msg) {
    if (!msg || !dialog || !IsWindow(dialog))
        return FALSE;
    if (msg->hwnd != dialog && !IsChild(dialog, msg->hwnd))
        return FALSE;
    if (msg->message == WM_KEYDOWN || msg->message == WM_KEYUP || msg->message == WM_SYSKEYDOWN ||
        msg->message == WM_SYSKEYUP)
        platform::ui::NoteKeyMessage(msg->message, msg->wParam);
    // Navigation runs over the outermost dialog that includes this one. Enter and Escape still go
    // to this dialog itself.
    HWND root = NavigationRoot(dialog);
    HWND focus = msg->hwnd;
    switch (msg->message) {
    case WM_KEYDOWN: {
        const LRESULT code = DlgCode(focus, msg);
        // A control that wants this key gets it through the normal dispatch at the end.
        if (code & DLGC_WANTMESSAGE)
            break;
        switch (msg->wParam) {
        case VK_TAB: {
            if (code & DLGC_WANTTAB)
                break;
            // A negative GetKeyState means Shift is down. The key is consumed even when no control
            // can take the focus.
            HWND next = GetNextDlgTabItem(root, focus, GetKeyState(VK_SHIFT) < 0);
            if (next)
                DlgSetFocus(root, next);
            return TRUE;
        }
        case VK_LEFT:
        case VK_UP:
        case VK_RIGHT:
        case VK_DOWN: {
            if (code & DLGC_WANTARROWS)
                break;
            const bool back = msg->wParam == VK_LEFT || msg->wParam == VK_UP;
            HWND next = GetNextDlgGroupItem(root, focus, back);
            if (next && next != focus) {
                DlgSetFocus(root, next);
                // Moving onto an auto radio button also checks it, as a click would.
                if ((DlgCode(next, nullptr) & DLGC_RADIOBUTTON) && (StyleOf(next) & BS_TYPEMASK) == BS_AUTORADIOBUTTON)
                    SendMessageW(next, BM_CLICK, 0, 0);
            }
            return TRUE;
        }
        case VK_RETURN: {
            if (focus != dialog && IsPushButton(focus) && IsWindowEnabled(focus)) {
                // The command goes to the button's own parent, which may be a nested dialog and
                // not the one passed in.
                SendMessageW(GetParent(focus), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(focus), BN_CLICKED),
                             reinterpret_cast<LPARAM>(focus));
                return TRUE;
            }
            const LRESULT def = SendMessageW(dialog, DM_GETDEFID, 0, 0);
            // Without a default button, Enter sends IDOK. A disabled target swallows the key, and
            // a missing one still gets the command, with a null lParam.
            const WORD id = HIWORD(def) == DC_HASDEFID ? LOWORD(def) : static_cast<WORD>(IDOK);
            HWND button = GetDlgItem(dialog, id);
            if (button && !IsWindowEnabled(button))
                return TRUE;
            SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button));
            return TRUE;
        }
        case VK_ESCAPE: {
            // As with Enter, but always IDCANCEL.
            HWND cancel = GetDlgItem(dialog, IDCANCEL);
            if (cancel && !IsWindowEnabled(cancel))
                return TRUE;
            SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(cancel));
            return TRUE;
        }
        default:
            break;
        }
        break;
    }
    case WM_SYSCHAR:
        // Alt and a letter: the control with that mnemonic, else the window's own handling.
        if (msg->wParam >= 0x20 && DialogMnemonic(root, focus, static_cast<char16_t>(msg->wParam)))
            return TRUE;
        break;
    case WM_CHAR: {
        // The characters of the keys the dialog manager took are not typed into the control.
        const auto c = msg->wParam;
        // Printable characters, except DEL, are left to the control unless it takes no characters
        // and a mnemonic matches.
        if (c >= 0x20 && c != 0x7F) {
            // A plain letter is a mnemonic where the focused control takes no characters.
            if (!(DlgCode(focus, msg) & (DLGC_WANTCHARS | DLGC_WANTMESSAGE)) &&
                DialogMnemonic(root, focus, static_cast<char16_t>(c)))
                return TRUE;
            break;
        }
        // Tab, carriage return and Escape are the characters of keys handled above. Other control
        // characters go through.
        if (c != u'\t' && c != u'\r' && c != 0x1B)
            break;
        // The control is asked about the matching key-down. If it kept that key, its character
        // goes through too; otherwise the character is dropped, as the key-down was already
        // consumed.
        MSG key = *msg;
        key.message = WM_KEYDOWN;
        key.wParam = c == u'\t' ? VK_TAB : c == u'\r' ? VK_RETURN : VK_ESCAPE;
        const LRESULT code = DlgCode(focus, &key);
        if (code & DLGC_WANTMESSAGE)
            break;
        if (c == u'\t' && (code & DLGC_WANTTAB))
            break;
        return TRUE;
    }
    default:
        break;
    }
    TranslateMessage(msg);
    DispatchMessageW(msg);
    return TRUE;
}

BOOL MapDialogRect(HWND dialog, LPRECT rect) {
    if (!rect || !IsWindow(dialog))
        return FALSE;
    // The same fixed conversion as DialogUnitsToPixels; it does not depend on the dialog's font.
    rect->left = rect->left * kBaseX / 4;
    rect->right = rect->right * kBaseX / 4;
    rect->top = rect->top * kBaseY / 8;
    rect->bottom = rect->bottom * kBaseY / 8;
    return TRUE;
}

LONG GetDialogBaseUnits() {
    // Low word 6 and high word 13.
    return MAKELONG(kBaseX, kBaseY);
}

LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT msg, WPARAM wParam, LPARAM lParam) {
    HWND item = GetDlgItem(dialog, id);
    // 0 both when the item is missing and when it answers 0.
    return item ? SendMessageW(item, msg, wParam, lParam) : 0;
}

BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text) {
    HWND item = GetDlgItem(dialog, id);
    return item ? SetWindowTextW(item, text) : FALSE;
}

UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR text, int maxCount) {
    HWND item = GetDlgItem(dialog, id);
    if (!item) {
        // A missing item still leaves an empty string in a usable buffer.
        if (text && maxCount > 0)
            text[0] = 0;
        return 0;
    }
    return static_cast<UINT>(GetWindowTextW(item, text, maxCount));
}

BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned) {
    // With isSigned the value is read as int. Example: 4294967295 is written as "-1".
    std::string digits = isSigned ? std::to_string(static_cast<int>(value)) : std::to_string(value);
    return SetDlgItemTextW(dialog, id, std::u16string(digits.begin(), digits.end()).c_str());
}

UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned) {
    // Accepts only optional spaces, a sign when isSigned, at least one digit and optional spaces
    // again. Tabs and any other character fail with 0 and *translated left FALSE. Example: " -12 "
    // signed gives 0xFFFFFFF4 and TRUE.
    if (translated)
        *translated = FALSE;
    HWND item = GetDlgItem(dialog, id);
    if (!item)
        return 0;
    const std::u16string text = platform::ui::stdctl::WindowText(item);
    size_t i = 0;
    while (i < text.size() && text[i] == u' ')
        ++i;
    bool negative = false;
    if (isSigned && i < text.size() && (text[i] == u'-' || text[i] == u'+')) {
        negative = text[i] == u'-';
        ++i;
    }
    unsigned long long value = 0;
    size_t digits = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i, ++digits) {
        value = value * 10 + static_cast<unsigned>(text[i] - u'0');
        // Checked after each digit, so value never exceeds 0xFFFFFFFF * 10 + 9 and the unsigned
        // long long cannot wrap.
        if (value > 0xFFFFFFFFull)
            return 0;
    }
    while (i < text.size() && text[i] == u' ')
        ++i;
    if (!digits || i != text.size())
        return 0;
    if (isSigned) {
        // The signed range is -2147483648 to 2147483647. Example: "-2147483648" passes because the
        // negative limit is INT_MAX + 1.
        if ((!negative && value > static_cast<unsigned long long>(INT_MAX)) ||
            (negative && value > static_cast<unsigned long long>(INT_MAX) + 1))
            return 0;
        if (translated)
            *translated = TRUE;
        const long long v = negative ? -static_cast<long long>(value) : static_cast<long long>(value);
        return static_cast<UINT>(static_cast<int>(v));
    }
    if (translated)
        *translated = TRUE;
    return static_cast<UINT>(value);
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
    // TRUE whenever the item exists, whatever the button does with BM_SETCHECK.
    HWND item = GetDlgItem(dialog, id);
    if (!item)
        return FALSE;
    SendMessageW(item, BM_SETCHECK, check, 0);
    return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
    // A missing item answers 0, which reads as BST_UNCHECKED.
    return static_cast<UINT>(SendDlgItemMessageW(dialog, id, BM_GETCHECK, 0, 0));
}

BOOL CheckRadioButton(HWND dialog, int first, int last, int check) {
    // Direct children with ids from first to last, inclusive, are set regardless of class. Only
    // the one whose id equals check is checked. FALSE when no child in the range has that id, in
    // which case every one of them ends unchecked.
    if (!IsWindow(dialog))
        return FALSE;
    bool found = false;
    for (HWND h = GetWindow(dialog, GW_CHILD); h; h = GetWindow(h, GW_HWNDNEXT)) {
        const int id = GetDlgCtrlID(h);
        if (id < first || id > last)
            continue;
        SendMessageW(h, BM_SETCHECK, id == check ? BST_CHECKED : BST_UNCHECKED, 0);
        found = found || id == check;
    }
    return found ? TRUE : FALSE;
}
