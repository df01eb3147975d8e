// The "Edit" class: single- and multi-line text entry with selection, limit, read-only and password styles.
#include "platform/ui/controls_internal.h"
#include "platform/ui/input.h"
#include "platform/ui/scrollbar.h"

#include <algorithm>

namespace platform::ui::stdctl {

namespace {

// The text limit every new control starts with, in UTF-16 code units; EM_LIMITTEXT changes it.
constexpr size_t kDefaultLimit = 32767;

// Per-control state created at WM_NCCREATE and destroyed at WM_NCDESTROY. Positions are UTF-16
// indices into text, and a line break is the two units "\r\n".
struct EditData {
    std::u16string text;
    // anchor equal to caret means no selection; anchor greater than caret is a selection made
    // leftward.
    size_t anchor = 0; // selection: from anchor to caret, in either order
    size_t caret = 0;
    size_t limit = kDefaultLimit;
    bool modified = false;
    // Zero means the text is shown as it is; otherwise each unit is shown as this character, for
    // single-line controls only.
    char16_t passwordChar = 0;
    bool focused = false;
    // One level of undo: undoText and undoCaret hold the state before the last user edit. EM_UNDO
    // swaps them with the current state, so a second undo restores the edit.
    bool canUndo = false;
    std::u16string undoText;
    size_t undoCaret = 0;
    int firstLine = 0; // multi-line: the first line shown
    // Carried across WM_MOUSEWHEEL messages and passed to WheelRows, so wheel steps too small for
    // a row are not lost.
    int wheelRemainder = 0;

    size_t SelStart() const { return std::min(anchor, caret); }
    size_t SelEnd() const { return std::max(anchor, caret); }
};

bool Multiline(HWND hwnd) {
    return (Style(hwnd) & ES_MULTILINE) != 0;
}

// byUser separates edits from WM_SETTEXT: only user edits set the modified flag, but both repaint
// and send EN_UPDATE, then EN_CHANGE.
void Changed(HWND hwnd, EditData& d, bool byUser) {
    if (byUser)
        d.modified = true;
    InvalidateRect(hwnd, nullptr, TRUE);
    NotifyParent(hwnd, EN_UPDATE);
    NotifyParent(hwnd, EN_CHANGE);
}

// Replaces the selection with `insert`, cut to the limit. Returns false (and sends EN_MAXTEXT) when the text had
// to be cut.
bool ReplaceSelection(HWND hwnd, EditData& d, std::u16string insert, bool canUndo) {
    // Worked example: limit 10, text of 8 units, 2 selected. Then kept is 6, and an insert of 6
    // units exceeds the limit by 2. room becomes 4, so only 4 units go in, EN_MAXTEXT is sent and
    // the result is false.
    const size_t start = d.SelStart(), end = d.SelEnd();
    const size_t kept = d.text.size() - (end - start);
    bool cut = false;
    if (kept + insert.size() > d.limit) {
        // The guard keeps room at zero when the text already exceeds the limit, for example after
        // EM_LIMITTEXT lowered it, instead of wrapping the unsigned subtraction.
        const size_t room = d.limit > kept ? d.limit - kept : 0;
        // Never split a line break of a multi-line control.
        size_t n = room;
        // Example: insert "ab\r\n" with room 3 would end between '\r' and '\n'. n drops to 2, so
        // only "ab" is inserted.
        if (n > 0 && n < insert.size() && insert[n - 1] == u'\r' && insert[n] == u'\n')
            --n;
        insert.resize(n);
        cut = true;
    }
    // Nothing to insert and nothing to delete leaves the text, undo state and modified flag
    // untouched, but a cut insert still reports EN_MAXTEXT.
    if (insert.empty() && start == end) {
        if (cut)
            NotifyParent(hwnd, EN_MAXTEXT);
        return !cut;
    }
    if (canUndo) {
        d.undoText = d.text;
        d.undoCaret = d.caret;
        d.canUndo = true;
    }
    d.text.replace(start, end - start, insert);
    // The caret lands after the inserted text and the selection collapses there.
    d.anchor = d.caret = start + insert.size();
    Changed(hwnd, d, true);
    if (cut)
        NotifyParent(hwnd, EN_MAXTEXT);
    return !cut;
}

// The caret goes to end, so end may come before start, which leaves the caret at the left of the
// selection.
void SetSelection(EditData& d, LONG_PTR start, LONG_PTR end) {
    const auto size = static_cast<LONG_PTR>(d.text.size());
    if (start == -1) {
        // Only removes the selection; the caret stays where it is.
        d.anchor = d.caret;
        return;
    }
    // Any start or end that is negative (other than start -1) or past the text is moved to the end
    // of the text.
    if (start < 0 || start > size)
        start = size;
    if (end < 0 || end > size)
        end = size;
    d.anchor = static_cast<size_t>(start);
    d.caret = static_cast<size_t>(end);
}

// Line starts of a multi-line text (lines end with "\r\n").
std::vector<size_t> LineStarts(const std::u16string& text) {
    std::vector<size_t> starts{0};
    for (size_t i = 0; i + 1 < text.size(); ++i)
        if (text[i] == u'\r' && text[i + 1] == u'\n')
            starts.push_back(i + 2);
    return starts;
}

size_t LineEnd(const std::u16string& text, size_t start) {
    // Finds the line's end by searching for the next "\r\n" from start; the last line ends at the
    // text's end.
    const size_t end = text.find(u"\r\n", start);
    return end == std::u16string::npos ? text.size() : end;
}

int LineOf(const std::vector<size_t>& starts, size_t index) {
    auto it = std::upper_bound(starts.begin(), starts.end(), index);
    return static_cast<int>(it - starts.begin()) - 1;
}

// Scrolls a multi-line control so that `line` is the first one shown, as far as the lines go.
void ScrollToLine(HWND hwnd, EditData& d, int line) {
    int perPage = 1;
    const int lines = paint::EditLines(hwnd, perPage);
    // The last first line that still fills a page is lines minus perPage. When all lines fit, that
    // is negative, so the line is held at 0.
    line = std::clamp(line, 0, std::max(0, lines - perPage));
    if (line == d.firstLine)
        return;
    d.firstLine = line;
    InvalidateRect(hwnd, nullptr, TRUE);
}

// A multi-line control with WS_VSCROLL keeps its bar, disabled while the text fits, in step with what it shows.
void SyncBar(HWND hwnd) {
    EditData* d = GetData<EditData>(hwnd);
    if (!d)
        return;
    int perPage = 1;
    const int lines = paint::EditLines(hwnd, perPage);
    // Clamped here too, because the line count may have shrunk since firstLine was set.
    d->firstLine = std::clamp(d->firstLine, 0, std::max(0, lines - perPage));
    // Range runs from 0 to the last line, the page is the number of visible lines, and the
    // position is the first visible line. SIF_DISABLENOSCROLL keeps the bar shown but disabled
    // when everything fits.
    SCROLLINFO si{sizeof si,
                  SIF_RANGE | SIF_PAGE | SIF_POS | SIF_DISABLENOSCROLL,
                  0,
                  std::max(0, lines - 1),
                  static_cast<UINT>(perPage),
                  d->firstLine,
                  0};
    SetScrollInfo(hwnd, SB_VERT, &si, FALSE);
}

void Scroll(HWND hwnd, EditData& d, WPARAM command) {
    int perPage = 1;
    const int lines = paint::EditLines(hwnd, perPage);
    switch (LOWORD(command)) {
    case SB_LINEUP:
        ScrollToLine(hwnd, d, d.firstLine - 1);
        break;
    case SB_LINEDOWN:
        ScrollToLine(hwnd, d, d.firstLine + 1);
        break;
    case SB_PAGEUP:
        ScrollToLine(hwnd, d, d.firstLine - perPage);
        break;
    case SB_PAGEDOWN:
        ScrollToLine(hwnd, d, d.firstLine + perPage);
        break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION:
        ScrollToLine(hwnd, d, ThumbPosition(hwnd, SB_VERT, command));
        break;
    case SB_TOP:
        ScrollToLine(hwnd, d, 0);
        break;
    case SB_BOTTOM:
        // Asks for line `lines`; ScrollToLine clamps it to the last full page.
        ScrollToLine(hwnd, d, lines);
        break;
    default:
        break;
    }
}

void MoveCaret(HWND hwnd, EditData& d, size_t to) {
    // A negative GetKeyState means Shift is held. Then only the caret moves, and the selection
    // grows or shrinks from the anchor.
    if (GetKeyState(VK_SHIFT) < 0)
        d.caret = to;
    else
        d.anchor = d.caret = to;
    InvalidateRect(hwnd, nullptr, FALSE);
}

} // namespace

LRESULT CALLBACK EditProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_NCCREATE) {
        // Data is created before DefWindowProcW, so it exists for every later message. Creation
        // text and the ES_PASSWORD style are taken from CREATESTRUCTW.
        EditData* d = CreateData<EditData>(hwnd);
        const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        if (cs->lpszName)
            d->text = cs->lpszName;
        if (static_cast<DWORD>(cs->style) & ES_PASSWORD)
            d->passwordChar = u'*';
        // Only a control with both ES_MULTILINE and WS_VSCROLL registers SyncBar to keep its
        // vertical bar in step.
        if ((static_cast<DWORD>(cs->style) & (ES_MULTILINE | WS_VSCROLL)) == (ES_MULTILINE | WS_VSCROLL))
            SetScrollSync(hwnd, SyncBar);
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
    EditData* d = GetData<EditData>(hwnd);
    if (msg == WM_NCDESTROY) {
        // The data is freed before default handling; later messages find no data and go straight
        // to DefWindowProcW.
        DestroyData<EditData>(hwnd);
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
    if (!d)
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    const DWORD style = Style(hwnd);
    LRESULT common = 0;
    // When the shared font and paint handler takes the message, its result is returned and the
    // switch is skipped.
    if (paint::HandleFontAndPaint(hwnd, msg, wParam, lParam, common))
        return common;
    switch (msg) {
    case WM_GETDLGCODE: {
        LRESULT code = DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
        // lParam may carry no MSG, so m is checked before it is read.
        const auto* m = reinterpret_cast<const MSG*>(lParam);
        // A multi-line control with ES_WANTRETURN takes Enter for a new line.
        if ((style & ES_MULTILINE) && (style & ES_WANTRETURN) && m && m->message == WM_KEYDOWN &&
            m->wParam == VK_RETURN)
            code |= DLGC_WANTMESSAGE;
        return code;
    }
    case WM_SETTEXT: {
        const auto* text = reinterpret_cast<LPCWSTR>(lParam);
        // Text set by message resets the caret, scroll position and undo, and leaves the control
        // unmodified.
        d->text = text ? text : u"";
        d->anchor = d->caret = 0;
        d->firstLine = 0;
        d->modified = false;
        d->canUndo = false;
        Changed(hwnd, *d, false);
        return TRUE;
    }
    case WM_GETTEXT: {
        if (wParam == 0 || !lParam)
            return 0;
        // wParam counts the terminator. Example: wParam 4 and text "hello" copy "hel", write a 0
        // after it and return 3.
        const size_t n = std::min(d->text.size(), static_cast<size_t>(wParam) - 1);
        auto* out = reinterpret_cast<char16_t*>(lParam);
        d->text.copy(out, n);
        out[n] = 0;
        return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH:
        return static_cast<LRESULT>(d->text.size());
    case EM_GETSEL: {
        // The full 32-bit positions go through the pointers; the packed return value caps each one
        // at 0xFFFF.
        const auto start = static_cast<DWORD>(d->SelStart()), end = static_cast<DWORD>(d->SelEnd());
        if (wParam)
            *reinterpret_cast<DWORD*>(wParam) = start;
        if (lParam)
            *reinterpret_cast<DWORD*>(lParam) = end;
        return static_cast<LRESULT>(MAKELONG(std::min<DWORD>(start, 0xFFFF), std::min<DWORD>(end, 0xFFFF)));
    }
    case EM_SETSEL:
        // wParam goes through INT_PTR so that -1 arrives as a negative start and only removes the
        // selection.
        SetSelection(*d, static_cast<LONG_PTR>(static_cast<INT_PTR>(wParam)), lParam);
        InvalidateRect(hwnd, nullptr, FALSE);
        return 0;
    case EM_REPLACESEL: {
        const auto* text = reinterpret_cast<LPCWSTR>(lParam);
        ReplaceSelection(hwnd, *d, text ? text : u"", wParam != 0);
        return 0;
    }
    case EM_LIMITTEXT: {
        // 0 lifts the limit to the largest text the control can hold.
        d->limit = wParam ? static_cast<size_t>(wParam) : 0x7FFFFFFE;
        return 0;
    }
    case EM_GETLIMITTEXT:
        return static_cast<LRESULT>(d->limit);
    case EM_SETREADONLY: {
        LONG s = GetWindowLongW(hwnd, GWL_STYLE);
        // The style bit is changed directly, and WM_CHAR and VK_DELETE read it on each message.
        s = wParam ? (s | static_cast<LONG>(ES_READONLY)) : (s & ~static_cast<LONG>(ES_READONLY));
        SetWindowLongW(hwnd, GWL_STYLE, s);
        InvalidateRect(hwnd, nullptr, TRUE);
        return TRUE;
    }
    case EM_GETMODIFY:
        return d->modified ? TRUE : FALSE;
    case EM_SETMODIFY:
        d->modified = wParam != 0;
        return 0;
    case EM_SETPASSWORDCHAR: {
        // Multi-line controls ignore the password character. For others, a zero character also
        // clears ES_PASSWORD.
        if (style & ES_MULTILINE)
            return 0;
        d->passwordChar = static_cast<char16_t>(wParam);
        LONG s = GetWindowLongW(hwnd, GWL_STYLE);
        s = wParam ? (s | static_cast<LONG>(ES_PASSWORD)) : (s & ~static_cast<LONG>(ES_PASSWORD));
        SetWindowLongW(hwnd, GWL_STYLE, s);
        InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    }
    case EM_GETPASSWORDCHAR:
        return d->passwordChar;
    case EM_CANUNDO:
        return d->canUndo ? TRUE : FALSE;
    case EM_UNDO: {
        if (!d->canUndo)
            return FALSE;
        std::swap(d->text, d->undoText);
        std::swap(d->caret, d->undoCaret);
        // The restored caret is clamped, because the restored text may be shorter.
        d->caret = std::min(d->caret, d->text.size());
        d->anchor = d->caret;
        Changed(hwnd, *d, true);
        return TRUE;
    }
    case EM_EMPTYUNDOBUFFER:
        d->canUndo = false;
        d->undoText.clear();
        return 0;
    case EM_GETLINECOUNT:
        // A single-line control always reports one line, even if its text holds "\r\n".
        return Multiline(hwnd) ? static_cast<LRESULT>(LineStarts(d->text).size()) : 1;
    case EM_LINEINDEX: {
        const auto starts = LineStarts(d->text);
        const auto line = static_cast<INT_PTR>(wParam);
        // -1 asks for the start of the line holding the caret.
        if (line == -1)
            return static_cast<LRESULT>(starts[static_cast<size_t>(LineOf(starts, d->caret))]);
        if (line < 0 || static_cast<size_t>(line) >= starts.size())
            return -1;
        return static_cast<LRESULT>(starts[static_cast<size_t>(line)]);
    }
    case EM_LINEFROMCHAR: {
        const auto starts = LineStarts(d->text);
        const auto index = static_cast<INT_PTR>(wParam);
        // A negative index means the selection start; an index past the text is treated as the
        // text's end.
        return LineOf(starts, index < 0 ? d->SelStart() : std::min(static_cast<size_t>(index), d->text.size()));
    }
    case EM_LINELENGTH: {
        const auto starts = LineStarts(d->text);
        const auto index = static_cast<INT_PTR>(wParam);
        const size_t at = index < 0 ? d->SelStart() : std::min(static_cast<size_t>(index), d->text.size());
        const size_t start = starts[static_cast<size_t>(LineOf(starts, at))];
        // The length excludes the closing "\r\n".
        return static_cast<LRESULT>(LineEnd(d->text, start) - start);
    }
    case EM_GETLINE: {
        const auto starts = LineStarts(d->text);
        if (wParam >= starts.size() || !lParam)
            return 0;
        const size_t start = starts[wParam];
        const std::u16string line = d->text.substr(start, LineEnd(d->text, start) - start);
        auto* buffer = reinterpret_cast<char16_t*>(lParam);
        // The caller stores the buffer's capacity in its first WORD before sending; the copy then
        // overwrites it.
        const size_t room = *reinterpret_cast<const WORD*>(buffer);
        const size_t n = std::min(room, line.size());
        line.copy(buffer, n); // not terminated, as on Windows
        return static_cast<LRESULT>(n);
    }
    case WM_CHAR: {
        NoteKeyMessage(msg, wParam);
        const auto c = static_cast<char16_t>(wParam);
        if (style & ES_READONLY)
            return 0;
        // Backspace with no selection first selects one unit to the left, or both units of a
        // "\r\n" pair. Example: "a\r\n" with caret 3 gives from 1, and both break units are
        // deleted.
        if (c == 8) { // backspace
            if (d->anchor == d->caret) {
                if (d->caret == 0)
                    return 0;
                size_t from = d->caret - 1;
                if (from > 0 && d->text[from] == u'\n' && d->text[from - 1] == u'\r')
                    --from;
                d->anchor = from;
            }
            ReplaceSelection(hwnd, *d, u"", true);
            return 0;
        }
        // Enter inserts "\r\n" in a multi-line control and is dropped in a single-line one.
        if (c == u'\r') {
            if (style & ES_MULTILINE)
                ReplaceSelection(hwnd, *d, u"\r\n", true);
            return 0;
        }
        // A tab is text only in a multi-line control; in a single-line one it falls to the
        // control-character check below and is dropped.
        if (c == u'\t' && (style & ES_MULTILINE)) {
            ReplaceSelection(hwnd, *d, u"\t", true);
            return 0;
        }
        if (c < 0x20 || c == 0x7F)
            return 0; // other control characters are not text
        if ((style & ES_NUMBER) && (c < u'0' || c > u'9'))
            return 0;
        char16_t ch = c;
        // Case styles change only ASCII letters.
        if ((style & ES_UPPERCASE) && ch >= u'a' && ch <= u'z')
            ch = static_cast<char16_t>(ch - u'a' + u'A');
        if ((style & ES_LOWERCASE) && ch >= u'A' && ch <= u'Z')
            ch = static_cast<char16_t>(ch - u'A' + u'a');
        ReplaceSelection(hwnd, *d, std::u16string(1, ch), true);
        return 0;
    }
    case WM_KEYDOWN:
    case WM_KEYUP:
        NoteKeyMessage(msg, wParam);
        if (msg == WM_KEYUP)
            return 0;
        switch (wParam) {
        case VK_DELETE:
            if (style & ES_READONLY)
                return 0;
            if (d->anchor == d->caret) {
                if (d->caret >= d->text.size())
                    return 0;
                // With no selection, Delete removes the unit after the caret, or a whole "\r\n"
                // pair that starts there.
                d->anchor = d->caret + ((d->text.compare(d->caret, 2, u"\r\n") == 0) ? 2 : 1);
            }
            ReplaceSelection(hwnd, *d, u"", true);
            return 0;
        case VK_LEFT:
            MoveCaret(hwnd, *d, d->caret == 0 ? 0 : d->caret - 1);
            return 0;
        case VK_RIGHT:
            MoveCaret(hwnd, *d, std::min(d->caret + 1, d->text.size()));
            return 0;
        case VK_HOME:
            MoveCaret(hwnd, *d,
                      Multiline(hwnd) ? LineStarts(d->text)[static_cast<size_t>(LineOf(LineStarts(d->text), d->caret))]
                                      : 0);
            return 0;
        case VK_END:
            // End searches forward from the caret for the next "\r\n", which is the end of the
            // caret's line.
            MoveCaret(hwnd, *d, Multiline(hwnd) ? LineEnd(d->text, d->caret) : d->text.size());
            return 0;
        default:
            return 0;
        }
    case WM_LBUTTONDOWN:
        // A click only takes focus; it does not move the caret.
        if (GetFocus() != hwnd)
            SetFocus(hwnd);
        return 0;
    case EM_GETFIRSTVISIBLELINE:
        return Multiline(hwnd) ? d->firstLine : 0;
    case WM_VSCROLL:
        if (Multiline(hwnd))
            Scroll(hwnd, *d, wParam);
        return 0;
    case WM_MOUSEWHEEL: {
        // The wheel scrolls the lines of a multi-line control when they do not all fit; otherwise the parent may.
        int perPage = 1;
        // A single-line control, or a multi-line one whose lines all fit, breaks out to
        // DefWindowProcW.
        if (!Multiline(hwnd) || paint::EditLines(hwnd, perPage) <= perPage)
            break;
        ScrollToLine(hwnd, *d, d->firstLine + WheelRows(wParam, perPage, d->wheelRemainder));
        return 0;
    }
    case WM_SETFOCUS:
        d->focused = true;
        // The repaint redraws the control for its new focus state, and the parent is told with
        // EN_SETFOCUS or EN_KILLFOCUS.
        InvalidateRect(hwnd, nullptr, FALSE);
        NotifyParent(hwnd, EN_SETFOCUS);
        return 0;
    case WM_KILLFOCUS:
        d->focused = false;
        InvalidateRect(hwnd, nullptr, FALSE);
        NotifyParent(hwnd, EN_KILLFOCUS);
        return 0;
    case WM_ENABLE:
        InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    default:
        break;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// What an edit control shows: its text, or password characters in its place.
std::u16string EditDisplayText(HWND hwnd) {
    EditData* d = GetData<EditData>(hwnd);
    if (!d)
        return {};
    // The password substitute has the same length as the text, one character per UTF-16 unit; a
    // control without data shows nothing.
    if (d->passwordChar && !(Style(hwnd) & ES_MULTILINE))
        return std::u16string(d->text.size(), d->passwordChar);
    return d->text;
}

} // namespace platform::ui::stdctl
