/*
 * Implements message boxes and the prompt hook that answers them and the layer's other prompts.
 * MessageBoxExW fills a PromptInfo, builds a dialog from BoxTemplate with a BoxState holding its
 * buttons and type, and shows it. On WM_INITDIALOG, BoxProc sets the icon and calls LayOutBox; it
 * ends the dialog when a button is clicked. AskPrompt then chooses who answers: the installed
 * hook, else the display, else the fallback, which is logged to standard error. On a kRunModal
 * reply the box runs modally; otherwise it is destroyed and the reply is checked against its
 * buttons.
 */
#include "platform/ui/msgbox.h"

#include "platform/base/errors.h"
#include "platform/base/strings.h"
#include "platform/base/ui_language.h"
#include "platform/gdi/wingdi.h"
#include "platform/ui/dialog_internal.h"
#include "platform/ui/display.h"
#include "platform/ui/file_chooser.h"
#include "platform/ui/paint.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace platform::ui {

namespace {

// The mutex covers only replacing and copying the hook. AskPrompt calls the hook after releasing
// it, so a hook may itself call SetPromptHook.
struct HookSlot {
    std::mutex lock;
    PromptHook hook;
};

HookSlot& Slot() {
    static HookSlot slot;
    return slot;
}

// Names used by DescribePrompt in log lines; a kind not listed is called "prompt".
const char16_t* KindName(PromptKind kind) {
    switch (kind) {
    case PromptKind::MessageBox:
        return u"message box";
    case PromptKind::OpenFile:
        return u"open-file dialog";
    case PromptKind::SaveFile:
        return u"save-file dialog";
    case PromptKind::BrowseFolder:
        return u"folder browser";
    }
    return u"prompt";
}

// English names for log lines, whatever the user-interface language is, unlike ButtonCaption.
const char16_t* ButtonName(int id) {
    switch (id) {
    case IDOK:
        return u"OK";
    case IDCANCEL:
        return u"Cancel";
    case IDABORT:
        return u"Abort";
    case IDRETRY:
        return u"Retry";
    case IDIGNORE:
        return u"Ignore";
    case IDYES:
        return u"Yes";
    case IDNO:
        return u"No";
    case IDTRYAGAIN:
        return u"Try Again";
    case IDCONTINUE:
        return u"Continue";
    case IDHELP:
        return u"Help";
    default:
        return u"?";
    }
}

// The button ids in the order they appear, chosen by the low four bits of type. MB_YESNO |
// MB_ICONQUESTION masks to MB_YESNO and gives Yes, No; MB_OK, or any value not listed, gives OK
// alone.
std::vector<int> ButtonsOf(UINT type) {
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL:
        return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE:
        return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL:
        return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO:
        return {IDYES, IDNO};
    case MB_RETRYCANCEL:
        return {IDRETRY, IDCANCEL};
    case MB_CANCELTRYCONTINUE:
        return {IDCANCEL, IDTRYAGAIN, IDCONTINUE};
    default:
        return {IDOK};
    }
}

// LayOutBox skips the controls with these two ids and treats every other child of the box as a
// button.
constexpr int kTextId = 0xFFFF;
constexpr int kIconId = 20;

// Kept on MessageBoxExW's stack and reached through DWLP_USER; it stays alive until the box is
// destroyed or its modal run returns.
struct BoxState {
    std::vector<int> buttons;
    UINT type = 0;
};

// A button's caption in the language in force, as the system's own message boxes show it.
const char16_t* ButtonCaption(int id) {
    switch (id) {
    case IDOK:
        return LayerString(LayerText::Ok);
    case IDCANCEL:
        return LayerString(LayerText::Cancel);
    case IDABORT:
        return LayerString(LayerText::Abort);
    case IDRETRY:
        return LayerString(LayerText::Retry);
    case IDIGNORE:
        return LayerString(LayerText::Ignore);
    case IDYES:
        return LayerString(LayerText::Yes);
    case IDNO:
        return LayerString(LayerText::No);
    case IDTRYAGAIN:
        return LayerString(LayerText::TryAgain);
    case IDCONTINUE:
        return LayerString(LayerText::Continue);
    case IDHELP:
        return LayerString(LayerText::Help);
    default:
        return u"?";
    }
}

// Only the icon bits count; MB_USERICON and values not listed give null, and then no icon control
// is created.
LPCWSTR IconOf(UINT type) {
    switch (type & MB_ICONMASK) {
    case MB_ICONHAND:
        return IDI_HAND;
    case MB_ICONQUESTION:
        return IDI_QUESTION;
    case MB_ICONEXCLAMATION:
        return IDI_EXCLAMATION;
    case MB_ICONASTERISK:
        return IDI_ASTERISK;
    default:
        return nullptr;
    }
}

// The size of a text drawn in a window's font: one line per line of the text, or wrapped at `wrap` pixels.
SIZE MeasureIn(HWND hwnd, const std::u16string& text, int wrap) {
    // The window's own font is selected so the measurement matches how the control draws. The
    // previous object is put back before the DC is released.
    HDC dc = GetDC(hwnd);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(hwnd, WM_GETFONT, 0, 0)));
    RECT r{0, 0, wrap, 0};
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r,
              DT_CALCRECT | DT_NOPREFIX | (wrap > 0 ? DT_WORDBREAK : 0u));
    SelectObject(dc, old);
    ReleaseDC(hwnd, dc);
    return SIZE{r.right - r.left, r.bottom - r.top};
}

// Lays the box out from its text as the text control draws it: the icon at the top left, the text beside it,
// wrapped where it is wider than most of the work area allows, the buttons in a row centred under both. The box
// takes the size that holds them and is centred in the work area.
void LayOutBox(HWND box) {
    constexpr int kMargin = 11, kIconSize = 32, kIconGap = 12, kButtonGap = 6, kButtonPadding = 16;
    const RECT work = CurrentScreen().work;
    HWND textControl = GetDlgItem(box, kTextId);
    const std::u16string text = [&] {
        // The buffer has room for the terminator; it is then cut to the count GetWindowTextW
        // reports copying.
        std::u16string t(static_cast<size_t>(GetWindowTextLengthW(textControl)) + 1, u'\0');
        t.resize(static_cast<size_t>(GetWindowTextW(textControl, t.data(), static_cast<int>(t.size()))));
        return t;
    }();
    // Five eighths of the work area's width, but at least 200. A work area 1024 wide gives 640;
    // one 300 wide gives 187, so 200 is used. The text is rewrapped only when its unwrapped width
    // exceeds this.
    const int widest = std::max(200, static_cast<int>((work.right - work.left) * 5 / 8));
    SIZE textSize = MeasureIn(textControl, text, 0);
    if (textSize.cx > widest)
        textSize = MeasureIn(textControl, text, widest);
    HWND icon = GetDlgItem(box, kIconId);
    const int textX = icon ? kMargin + kIconSize + kIconGap : kMargin;
    // The body is as tall as the taller of text and icon. A 13-pixel line beside the 32-pixel icon
    // is placed at 11 + (32 - 13) / 2 = 20.
    const int bodyHeight = std::max<int>(textSize.cy, icon ? kIconSize : 0);
    // One line beside the icon stands at its middle.
    const int textY = kMargin + (icon && textSize.cy < kIconSize ? (kIconSize - textSize.cy) / 2 : 0);

    // The smallest button is 50 by 14 dialog units in the box's font, converted to pixels. Each
    // caption plus padding can only widen it, and every button gets the widest width.
    RECT unit{0, 0, 50, 14};
    MapDialogRect(box, &unit);
    int buttonWidth = unit.right, buttonHeight = unit.bottom;
    std::vector<HWND> buttons;
    for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        const int id = GetDlgCtrlID(child);
        if (id == kTextId || id == kIconId)
            continue;
        buttons.push_back(child);
        char16_t caption[64] = {};
        GetWindowTextW(child, caption, 64);
        buttonWidth = std::max<int>(buttonWidth, MeasureIn(child, caption, 0).cx + kButtonPadding);
    }
    // Three buttons 75 wide make a row of 3 * (75 + 6) - 6 = 237. With margins that needs a client
    // 259 wide, unless the text row is wider.
    const int rowWidth = static_cast<int>(buttons.size()) * (buttonWidth + kButtonGap) - kButtonGap;
    const int clientWidth = std::max(textX + static_cast<int>(textSize.cx) + kMargin, rowWidth + 2 * kMargin);
    const int buttonsY = kMargin + bodyHeight + kMargin;
    const int clientHeight = buttonsY + buttonHeight + kMargin;

    if (icon)
        MoveWindow(icon, kMargin, kMargin, kIconSize, kIconSize, FALSE);
    MoveWindow(textControl, textX, textY, textSize.cx, textSize.cy, FALSE);
    int x = (clientWidth - rowWidth) / 2;
    for (HWND button : buttons) {
        MoveWindow(button, x, buttonsY, buttonWidth, buttonHeight, FALSE);
        x += buttonWidth + kButtonGap;
    }
    RECT frame{0, 0, clientWidth, clientHeight};
    // Turns the client size into a window size for the box's styles, with no menu.
    AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongPtrW(box, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongPtrW(box, GWL_EXSTYLE)));
    const int width = frame.right - frame.left, height = frame.bottom - frame.top;
    // Centred in the work area. A box larger than the work area starts at the work area's top-left
    // corner rather than above or to the left of it.
    const int left = std::max<int>(work.left, work.left + (work.right - work.left - width) / 2);
    const int top = std::max<int>(work.top, work.top + (work.bottom - work.top - height) / 2);
    SetWindowPos(box, nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

INT_PTR CALLBACK BoxProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_INITDIALOG) {
        // The BoxState passed by MessageBoxExW is stored here so that later clicks can find the
        // box's buttons.
        SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
        const auto* state = reinterpret_cast<const BoxState*>(lParam);
        if (LPCWSTR icon = state ? IconOf(state->type) : nullptr)
            SendDlgItemMessageW(hwnd, kIconId, STM_SETICON, reinterpret_cast<WPARAM>(LoadIconW(nullptr, icon)), 0);
        LayOutBox(hwnd);
        return TRUE;
    }
    // A click on one of the box's buttons ends the dialog with that id. Help sends WM_HELP to the
    // owner and leaves the box open, and other ids are ignored. All clicks are reported as
    // handled.
    if (msg == WM_COMMAND && HIWORD(wParam) == BN_CLICKED) {
        const auto* state = reinterpret_cast<const BoxState*>(GetWindowLongPtrW(hwnd, DWLP_USER));
        if (!state)
            return FALSE;
        const int id = LOWORD(wParam);
        const auto& b = state->buttons;
        if (std::find(b.begin(), b.end(), id) != b.end()) {
            EndDialog(hwnd, id);
        } else if (id == IDCANCEL && b.size() == 1 && b[0] == IDOK) {
            // Escape and the close box end a box whose only button is OK with OK.
            EndDialog(hwnd, IDOK);
        } else if (id == IDHELP) {
            if (HWND owner = GetWindow(hwnd, GW_OWNER))
                SendMessageW(owner, WM_HELP, 0, 0);
        }
        return TRUE;
    }
    return FALSE;
}

// The box's controls; WM_INITDIALOG lays them out once the text can be measured in the box's font.
res::DialogTemplate BoxTemplate(const std::u16string& caption, const std::u16string& text, UINT type,
                                const std::vector<int>& buttons, int defaultButton) {
    // The sizes and positions here are placeholders in dialog units; LayOutBox replaces them once
    // the real font is known.
    res::DialogTemplate t;
    t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_CENTER;
    t.caption = caption;
    t.pointSize = 8;
    t.fontName = u"MS Shell Dlg";
    t.cx = 200;
    t.cy = 60;
    if (IconOf(type))
        AddTemplateItem(t, 0x82, u"", kIconId, SS_ICON, 10, 10, 20, 20);
    AddTemplateItem(t, 0x82, text, kTextId, SS_LEFT | SS_NOPREFIX, 10, 10, 180, 20);
    bool first = true;
    for (int id : buttons) {
        // Only the default button gets BS_DEFPUSHBUTTON, and the first button starts the group
        // that the buttons form.
        DWORD style = WS_TABSTOP | (id == defaultButton ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
        if (first)
            style |= WS_GROUP;
        first = false;
        AddTemplateItem(t, 0x80, ButtonCaption(id), static_cast<WORD>(id), style, 10, 40, 50, 14);
    }
    return t;
}

} // namespace

// Swaps the hook under the lock and hands back the old one, which ScopedPromptHook restores.
PromptHook SetPromptHook(PromptHook hook) {
    auto& slot = Slot();
    std::lock_guard guard(slot.lock);
    PromptHook previous = std::move(slot.hook);
    slot.hook = std::move(hook);
    return previous;
}

// A box captioned Save with text Quit? and buttons Yes, No, with No as the default, reads: message
// box "Save": Quit? [Yes, No*].
std::u16string DescribePrompt(const PromptInfo& info) {
    std::u16string s = KindName(info.kind);
    s += u" \"" + info.caption + u"\"";
    if (!info.text.empty())
        s += u": " + info.text;
    if (!info.buttons.empty()) {
        s += u" [";
        for (size_t i = 0; i < info.buttons.size(); ++i) {
            if (i)
                s += u", ";
            s += ButtonName(info.buttons[i]);
            if (info.buttons[i] == info.defaultButton)
                s += u"*";
        }
        s += u"]";
    }
    if (!info.fileName.empty())
        s += u" file \"" + info.fileName + u"\"";
    if (!info.selection.empty())
        s += u" selection \"" + info.selection + u"\"";
    return s;
}

PromptReply AskPrompt(const PromptInfo& info, const PromptReply& fallback) {
    PromptHook hook;
    {
        auto& slot = Slot();
        std::lock_guard guard(slot.lock);
        hook = slot.hook;
    }
    // Order of answerers: an installed hook, then the display, then the fallback.
    if (hook)
        return hook(info);
    if (DisplayShown()) {
        // The user answers on the display: a message box runs as the dialog it is, the others are chosen in the
        // file chooser (the folder browser's own window steps aside for it).
        if (info.kind == PromptKind::MessageBox)
            return PromptReply(PromptReply::kRunModal);
        if (info.kind == PromptKind::BrowseFolder && info.window)
            ShowWindow(info.window, SW_HIDE);
        return ChooseOnDisplay(info);
    }
    std::fprintf(stderr, "prompt (no one to answer, taking the default): %s\n",
                 platform::Utf16ToUtf8(DescribePrompt(info)).c_str());
    return fallback;
}

} // namespace platform::ui

// A null owner is allowed, but a non-null owner that is not a window fails with 0. The language id
// is ignored.
int MessageBoxExW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type, WORD) {
    using namespace platform::ui;
    if (owner && !IsWindow(owner)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    PromptInfo info;
    info.kind = PromptKind::MessageBox;
    info.owner = owner;
    info.caption = caption ? caption : u"Error";
    info.text = text ? text : u"";
    info.style = type;
    info.buttons = ButtonsOf(type);
    // MB_DEFBUTTON2 (0x100) shifts to index 1, the second button. An index past the end, such as
    // MB_DEFBUTTON3 on MB_YESNO, falls back to the first button.
    const size_t defIndex = (type & MB_DEFMASK) >> 8;
    info.defaultButton = info.buttons[defIndex < info.buttons.size() ? defIndex : 0];

    BoxState state{info.buttons, type};
    // The box is owned by the owner's top-level window, and the same window is given to
    // RunDialogModal.
    HWND root = owner ? GetAncestor(owner, GA_ROOT) : nullptr;
    HWND box =
        CreateDialogFromTemplate(nullptr, BoxTemplate(info.caption, info.text, type, info.buttons, info.defaultButton),
                                 root, BoxProc, reinterpret_cast<LPARAM>(&state));
    if (!box) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    info.window = box;
    // The box is shown before the answer is asked for, so a hook can find a visible window and
    // post to it.
    ShowWindow(box, SW_SHOWNORMAL);
    const PromptReply reply = AskPrompt(info, PromptReply(info.defaultButton));
    // kRunModal is 0, so a reply of 0 always runs the box modally. A modal result of zero or less
    // returns 0.
    if (reply.result == PromptReply::kRunModal) {
        const INT_PTR result = RunDialogModal(box, root);
        return result > 0 ? static_cast<int>(result) : 0;
    }
    // The box is destroyed unless the hook has already closed it. An answer that is not one of its
    // buttons is logged and replaced by the default, so IDYES on an OK box returns IDOK.
    if (IsWindow(box))
        DestroyWindow(box);
    const auto& b = info.buttons;
    if (std::find(b.begin(), b.end(), reply.result) == b.end()) {
        std::fprintf(stderr, "prompt: answer %d is not a button of %s; taking the default\n", reply.result,
                     platform::Utf16ToUtf8(DescribePrompt(info)).c_str());
        return info.defaultButton;
    }
    return reply.result;
}

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
    return MessageBoxExW(owner, text, caption, type, 0);
}

// Makes no sound and always reports success.
BOOL MessageBeep(UINT) {
    return TRUE;
}
