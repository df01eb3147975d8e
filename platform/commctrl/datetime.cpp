// The date-time picker: one SYSTEMTIME (or none), an optional range, a format of fields; Left and Right choose a
// field, Up and Down change it within its own span, and the parent hears DTN_DATETIMECHANGE after each change.
#include "platform/commctrl/commctrl_internal.h"

#include "platform/base/clock.h"
#include "platform/gdi/wingdi.h"

#include <algorithm>
#include <array>
#include <vector>

namespace platform::ui::controls {
namespace {

namespace clk = platform::clock;

// Indexed by wMonth - 1, so FieldText relies on the month already being 1 to 12.
constexpr std::array<const char16_t*, 12> kMonths = {u"January",   u"February", u"March",    u"April",
                                                     u"May",       u"June",     u"July",     u"August",
                                                     u"September", u"October",  u"November", u"December"};
// Sunday sits at index 0, and FieldText takes wDayOfWeek modulo 7 before indexing.
constexpr std::array<const char16_t*, 7> kDays = {u"Sunday",   u"Monday", u"Tuesday", u"Wednesday",
                                                  u"Thursday", u"Friday", u"Saturday"};

// The formats of the styles, in the user's (English) locale.
constexpr const char16_t* kShortDate = u"M/d/yyyy";
constexpr const char16_t* kLongDate = u"dddd, MMMM d, yyyy";
constexpr const char16_t* kTimeFormat = u"h:mm:ss tt";

// None marks a literal piece. DayName is drawn but never gets focus, because Fields drops it.
enum class Field { None, Year, Month, Day, DayName, Hour12, Hour24, Minute, Second, AmPm };

// One piece of a parsed format: a literal text or a field with its width (the count of the letter).
struct Piece {
    Field field = Field::None;
    int count = 0;
    std::u16string literal;
};

// Turns each run of one letter into a single piece and merges neighbouring literal characters. For
// example, "M/d/yyyy" gives Month(1), "/", Day(1), "/", Year(4).
std::vector<Piece> ParseFormat(const std::u16string& format) {
    std::vector<Piece> pieces;
    // Appends to the last piece when it is already a literal, and starts a new literal piece
    // otherwise.
    auto addLiteral = [&](char16_t c) {
        if (pieces.empty() || pieces.back().field != Field::None)
            pieces.push_back(Piece{});
        pieces.back().literal.push_back(c);
    };
    for (size_t i = 0; i < format.size();) {
        const char16_t c = format[i];
        // If the closing quote is missing, the inner loop runs to the end and everything after the
        // opening quote becomes literal text.
        if (c == u'\'') {
            // Quoted text; two quotes in a row stand for one.
            ++i;
            while (i < format.size()) {
                if (format[i] == u'\'') {
                    if (i + 1 < format.size() && format[i + 1] == u'\'') {
                        addLiteral(u'\'');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                addLiteral(format[i++]);
            }
            continue;
        }
        // n is the length of the run, and it becomes the piece's count.
        size_t n = 1;
        while (i + n < format.size() && format[i + n] == c)
            ++n;
        Field field = Field::None;
        switch (c) {
        case u'y':
            field = Field::Year;
            break;
        case u'M':
            field = Field::Month;
            break;
        case u'd':
            // "d" and "dd" give the day number, while three or more give the day name.
            field = n >= 3 ? Field::DayName : Field::Day;
            break;
        case u'h':
            field = Field::Hour12;
            break;
        case u'H':
            field = Field::Hour24;
            break;
        case u'm':
            field = Field::Minute;
            break;
        case u's':
            field = Field::Second;
            break;
        case u't':
            field = Field::AmPm;
            break;
        default:
            break;
        }
        // Letters that are not fields are kept n times, so "xx" stays "xx".
        if (field == Field::None) {
            for (size_t k = 0; k < n; ++k)
                addLiteral(c);
        } else {
            pieces.push_back(Piece{field, static_cast<int>(n), {}});
        }
        i += n;
    }
    return pieces;
}

// Pads with leading zeros up to width but never cuts digits. Number(7, 2) gives "07", and
// Number(2024, 2) gives "2024".
std::u16string Number(int value, int width) {
    std::u16string digits;
    for (const char c : std::to_string(value))
        digits.push_back(static_cast<char16_t>(c));
    while (static_cast<int>(digits.size()) < width)
        digits.insert(digits.begin(), u'0');
    return digits;
}

std::u16string FieldText(const Piece& piece, const SYSTEMTIME& st) {
    switch (piece.field) {
    case Field::Year:
        // "y" and "yy" show the last two digits (2024 becomes "24"). "yyy" pads to 4, and longer
        // runs pad to their own count.
        return piece.count <= 2 ? Number(st.wYear % 100, 2) : Number(st.wYear, piece.count == 3 ? 4 : piece.count);
    case Field::Month:
        // "MMM" gives the first three letters of the name, four or more give the full name, and
        // one or two give the number.
        if (piece.count >= 3) {
            std::u16string name = kMonths[static_cast<size_t>(st.wMonth - 1)];
            return piece.count == 3 ? name.substr(0, 3) : name;
        }
        return Number(st.wMonth, piece.count);
    case Field::Day:
        return Number(st.wDay, piece.count);
    case Field::DayName: {
        std::u16string name = kDays[st.wDayOfWeek % 7];
        // Three letters give the abbreviation; four or more give the full name.
        return piece.count == 3 ? name.substr(0, 3) : name;
    }
    case Field::Hour12:
        // Hours 0 and 12 both show as 12, and 13 shows as 1. The width is capped at 2, so "hhh"
        // acts like "hh".
        return Number(st.wHour % 12 == 0 ? 12 : st.wHour % 12, std::min(piece.count, 2));
    case Field::Hour24:
        return Number(st.wHour, std::min(piece.count, 2));
    case Field::Minute:
        return Number(st.wMinute, std::min(piece.count, 2));
    case Field::Second:
        return Number(st.wSecond, std::min(piece.count, 2));
    case Field::AmPm: {
        // A single "t" shows only the first letter.
        std::u16string mark = st.wHour < 12 ? u"AM" : u"PM";
        return piece.count == 1 ? mark.substr(0, 1) : mark;
    }
    case Field::None:
        break;
    }
    // Literal pieces fall through to their own text.
    return piece.literal;
}

int64_t DaysOf(const SYSTEMTIME& st) {
    return clk::DaysFromCivil(st.wYear, st.wMonth, st.wDay);
}

// Whether the record is a real date and time (the day of the week is not looked at).
bool IsValidTime(const SYSTEMTIME& st) {
    // Years are limited to 1601 through 30827.
    return st.wYear >= 1601 && st.wYear <= 30827 && st.wMonth >= 1 && st.wMonth <= 12 && st.wDay >= 1 &&
           st.wDay <= clk::DaysInMonth(st.wYear, st.wMonth) && st.wHour < 24 && st.wMinute < 60 && st.wSecond < 60 &&
           st.wMilliseconds < 1000;
}

// Compares the arrays element by element: the day count first, then hour, minute, second and
// milliseconds. wDayOfWeek plays no part.
int Compare(const SYSTEMTIME& a, const SYSTEMTIME& b) {
    const auto key = [](const SYSTEMTIME& s) {
        return std::array<int64_t, 5>{DaysOf(s), s.wHour, s.wMinute, s.wSecond, s.wMilliseconds};
    };
    const auto ka = key(a), kb = key(b);
    return ka < kb ? -1 : (kb < ka ? 1 : 0);
}

// Derives the weekday from the date, so a stale or caller-given value is replaced.
void FixDayOfWeek(SYSTEMTIME& st) {
    st.wDayOfWeek = static_cast<WORD>(clk::DayOfWeek(DaysOf(st)));
}

// Per-window state, created on WM_NCCREATE and destroyed on WM_NCDESTROY.
struct DatePicker {
    HWND hwnd = nullptr;
    SYSTEMTIME time{};
    // When set, time is kept but not shown or returned.
    bool none = false;
    // GDTR_MIN and GDTR_MAX bits decide which of rangeMin and rangeMax are enforced.
    DWORD rangeFlags = 0;
    SYSTEMTIME rangeMin{}, rangeMax{};
    std::u16string customFormat;
    // Separate from customFormat so that a null format returns to the style's format.
    bool hasCustomFormat = false;
    // An index into Fields(), not a Field value. Step clamps it, because a new format may have
    // fewer fields.
    int focusField = 0;
    HFONT font = nullptr;

    DWORD Style() const { return static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE)); }

    std::u16string Format() const {
        if (hasCustomFormat)
            return customFormat;
        const DWORD style = Style();
        // The whole DTS_TIMEFORMAT mask is compared, so a style holding only some of its bits does
        // not count as the time format.
        if ((style & DTS_TIMEFORMAT) == DTS_TIMEFORMAT)
            return kTimeFormat;
        return (style & DTS_LONGDATEFORMAT) ? kLongDate : kShortDate;
    }

    // Lists the fields that can take focus, in format order, for Left/Right and Step.
    std::vector<Piece> Fields() const {
        std::vector<Piece> fields;
        for (Piece& piece : ParseFormat(Format()))
            if (piece.field != Field::None && piece.field != Field::DayName)
                fields.push_back(std::move(piece));
        return fields;
    }

    std::u16string Text() const {
        std::u16string text;
        for (const Piece& piece : ParseFormat(Format()))
            text += FieldText(piece, time);
        return text;
    }

    // Both bounds are inclusive, and an unset bound is ignored.
    bool InRange(const SYSTEMTIME& st) const {
        if ((rangeFlags & GDTR_MIN) && Compare(st, rangeMin) < 0)
            return false;
        if ((rangeFlags & GDTR_MAX) && Compare(st, rangeMax) > 0)
            return false;
        return true;
    }

    // Step is the only caller shown, so DTM_SETSYSTEMTIME and DTM_SETRANGE change the value
    // without a notification.
    void NotifyChange() {
        NMDATETIMECHANGE change{};
        change.dwFlags = none ? static_cast<DWORD>(GDT_NONE) : static_cast<DWORD>(GDT_VALID);
        change.st = time;
        Notify(hwnd, change.nmhdr, DTN_DATETIMECHANGE);
    }

    // Moves the field in focus by delta, wrapping inside the field's own span; the other fields stay.
    bool Step(int delta) {
        const std::vector<Piece> fields = Fields();
        if (fields.empty() || none)
            return false;
        // Clamping keeps a stale focusField in bounds after the format shrinks.
        const Field field =
            fields[static_cast<size_t>(std::clamp(focusField, 0, static_cast<int>(fields.size()) - 1))].field;
        SYSTEMTIME next = time;
        // Adding span before the second modulo keeps negative deltas in range. For month 1 with
        // delta -1: (1 - 1 - 1) % 12 = -1, -1 + 12 = 11, and 1 + 11 gives month 12.
        auto wrap = [&](int value, int low, int high) {
            const int span = high - low + 1;
            return static_cast<WORD>(low + (((value - low + delta) % span) + span) % span);
        };
        switch (field) {
        case Field::Year:
            // Steps between 1601 and 9999, so Up on 9999 gives 1601.
            next.wYear = wrap(next.wYear, 1601, 9999);
            break;
        case Field::Month:
            next.wMonth = wrap(next.wMonth, 1, 12);
            break;
        case Field::Day:
            // Uses the length of the current month, so Up on 29 February 2024 gives day 1.
            next.wDay = wrap(next.wDay, 1, static_cast<int>(clk::DaysInMonth(next.wYear, next.wMonth)));
            break;
        case Field::Hour12:
        case Field::Hour24:
            // Both hour forms wrap over the full 0 to 23, so stepping from 11 to 12 also flips
            // AM/PM.
            next.wHour = wrap(next.wHour, 0, 23);
            break;
        case Field::Minute:
            next.wMinute = wrap(next.wMinute, 0, 59);
            break;
        case Field::Second:
            next.wSecond = wrap(next.wSecond, 0, 59);
            break;
        case Field::AmPm:
            // Toggles the half of the day: hour 9 becomes 21 and 21 becomes 9.
            next.wHour = static_cast<WORD>((next.wHour + 12) % 24);
            break;
        default:
            return false;
        }
        // A month or year change keeps the day inside the new month.
        next.wDay = static_cast<WORD>(std::min<unsigned>(next.wDay, clk::DaysInMonth(next.wYear, next.wMonth)));
        FixDayOfWeek(next);
        // A step that leaves the range changes nothing and sends no notification.
        if (!InRange(next))
            return false;
        time = next;
        InvalidateRect(hwnd, nullptr, TRUE);
        NotifyChange();
        return true;
    }

    void Paint(WPARAM wParam) {
        ControlPaint paint(hwnd, wParam);
        HDC dc = paint.dc();
        // Nothing is drawn when no device context is available.
        if (!dc)
            return;
        paint.UseFont(font);
        RECT rc{};
        GetClientRect(hwnd, &rc);
        const bool enabled = IsWindowEnabled(hwnd);
        FillColor(dc, rc, GetSysColor(enabled ? COLOR_WINDOW : COLOR_BTNFACE));
        RECT edge = rc;
        DrawEdge(dc, &edge, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
        // The button at the right: a drop-down arrow, or the two arrows of the up-down form.
        const int buttonWidth = std::min<int>(16, std::max<int>(0, edge.right - edge.left));
        RECT button{edge.right - buttonWidth, edge.top, edge.right, edge.bottom};
        FillColor(dc, button, GetSysColor(COLOR_BTNFACE));
        DrawEdge(dc, &button, EDGE_RAISED, BF_RECT);
        // The text fills the area left of the button.
        RECT text{edge.left, edge.top, button.left, edge.bottom};
        // In the none state, only the background and button are drawn.
        if (!none)
            DrawLabel(dc, Text(), text, GetSysColor(enabled ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT));
    }
};

// Window procedure that routes messages to the DatePicker stored on the window.
LRESULT CALLBACK DatePickerProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_NCCREATE) {
        DatePicker* dp = CreateState<DatePicker>(hwnd);
        dp->hwnd = hwnd;
        // The initial value is the local time, with milliseconds zeroed.
        GetLocalTime(&dp->time);
        dp->time.wMilliseconds = 0;
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
    // Messages that arrive with no state attached go to the default procedure.
    DatePicker* dp = StateOf<DatePicker>(hwnd);
    if (!dp)
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    switch (msg) {
    case WM_NCDESTROY:
        DestroyState<DatePicker>(hwnd);
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    case WM_PAINT:
    case WM_PRINTCLIENT:
        dp->Paint(wParam);
        return 0;
    // Returns 1 because Paint fills the whole client area itself.
    case WM_ERASEBKGND:
        return 1;
    case WM_SETFONT:
        dp->font = reinterpret_cast<HFONT>(wParam);
        // A nonzero lParam asks for an immediate redraw with the new font.
        if (lParam)
            InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(dp->font);
    case WM_GETDLGCODE:
        // Asks the dialog manager to pass arrow keys through so Left/Right/Up/Down reach
        // WM_KEYDOWN.
        return kDlgcWantArrows;
    case WM_LBUTTONDOWN:
        SetFocus(hwnd);
        return 0;
    case WM_KEYDOWN: {
        const int count = static_cast<int>(dp->Fields().size());
        switch (static_cast<int>(wParam)) {
        case VK_LEFT:
            if (count)
                dp->focusField = (dp->focusField + count - 1) % count;
            return 0;
        case VK_RIGHT:
            if (count)
                dp->focusField = (dp->focusField + 1) % count;
            return 0;
        case VK_UP:
            // A rejected step is silently ignored.
            dp->Step(1);
            return 0;
        case VK_DOWN:
            dp->Step(-1);
            return 0;
        default:
            return DefWindowProcW(hwnd, msg, wParam, lParam);
        }
    }
    case DTM_GETSYSTEMTIME: {
        auto* out = reinterpret_cast<SYSTEMTIME*>(lParam);
        // A null output pointer is an error even in the none state.
        if (!out)
            return GDT_ERROR;
        if (dp->none)
            return GDT_NONE;
        *out = dp->time;
        return GDT_VALID;
    }
    case DTM_SETSYSTEMTIME: {
        // Only accepted with DTS_SHOWNONE. The stored time stays untouched for later.
        if (static_cast<LRESULT>(wParam) == GDT_NONE) {
            if (!(dp->Style() & DTS_SHOWNONE))
                return FALSE;
            dp->none = true;
            InvalidateRect(hwnd, nullptr, TRUE);
            return TRUE;
        }
        const auto* in = reinterpret_cast<const SYSTEMTIME*>(lParam);
        // Any wParam other than GDT_NONE or GDT_VALID is refused.
        if (static_cast<LRESULT>(wParam) != GDT_VALID || !in || !IsValidTime(*in))
            return FALSE;
        SYSTEMTIME next = *in;
        FixDayOfWeek(next);
        // An out-of-range time is refused rather than clamped, and the current value stays.
        if (!dp->InRange(next))
            return FALSE;
        dp->time = next;
        dp->none = false;
        InvalidateRect(hwnd, nullptr, TRUE);
        return TRUE;
    }
    case DTM_GETRANGE: {
        if (auto* out = reinterpret_cast<SYSTEMTIME*>(lParam)) {
            // lParam points to two records. Unset bounds are written as zero-filled records.
            out[0] = (dp->rangeFlags & GDTR_MIN) ? dp->rangeMin : SYSTEMTIME{};
            out[1] = (dp->rangeFlags & GDTR_MAX) ? dp->rangeMax : SYSTEMTIME{};
        }
        return static_cast<LRESULT>(dp->rangeFlags);
    }
    case DTM_SETRANGE: {
        const auto* in = reinterpret_cast<const SYSTEMTIME*>(lParam);
        // Other bits of wParam are dropped, and zero flags clear both bounds.
        const DWORD flags = static_cast<DWORD>(wParam) & (GDTR_MIN | GDTR_MAX);
        if (flags && !in)
            return FALSE;
        // Validation comes before any state change, so a failure keeps the old range.
        if (((flags & GDTR_MIN) && !IsValidTime(in[0])) || ((flags & GDTR_MAX) && !IsValidTime(in[1])))
            return FALSE;
        dp->rangeFlags = flags;
        if (flags & GDTR_MIN)
            dp->rangeMin = in[0];
        if (flags & GDTR_MAX)
            dp->rangeMax = in[1];
        // The value moves inside the new range.
        if ((flags & GDTR_MIN) && Compare(dp->time, dp->rangeMin) < 0)
            dp->time = dp->rangeMin;
        if ((flags & GDTR_MAX) && Compare(dp->time, dp->rangeMax) > 0)
            dp->time = dp->rangeMax;
        // The weekday is recomputed because a copied bound may carry any weekday.
        FixDayOfWeek(dp->time);
        InvalidateRect(hwnd, nullptr, TRUE);
        return TRUE;
    }
    case DTM_SETFORMATW: {
        const auto* format = reinterpret_cast<LPCWSTR>(lParam);
        // A null pointer restores the style's format.
        dp->hasCustomFormat = format != nullptr;
        dp->customFormat = TextOf(format);
        // Focus resets because the number of fields may change.
        dp->focusField = 0;
        InvalidateRect(hwnd, nullptr, TRUE);
        return TRUE;
    }
    case WM_GETTEXTLENGTH:
        // The length is counted in char16_t units, matching what WM_GETTEXT writes.
        return dp->none ? 0 : static_cast<LRESULT>(dp->Text().size());
    case WM_GETTEXT: {
        const std::u16string text = dp->none ? std::u16string() : dp->Text();
        CopyOut(text, reinterpret_cast<LPWSTR>(lParam), static_cast<int>(wParam));
        // Reports at most wParam - 1 characters, leaving room for a terminator. With wParam 5 and
        // the text "1/2/2024", it returns 4.
        return static_cast<LRESULT>(std::min(text.size(), wParam ? static_cast<size_t>(wParam - 1) : 0));
    }
    default:
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}

} // namespace

// Binds DATETIMEPICK_CLASSW to DatePickerProc.
void RegisterDateTimePicker() {
    RegisterControlClass(DATETIMEPICK_CLASSW, DatePickerProc);
}

} // namespace platform::ui::controls
