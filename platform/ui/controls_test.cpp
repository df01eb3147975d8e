/*
 * Tests the standard controls, the tray and the common dialogs against a parent window whose
 * handler logs what comes back from them. The fixture builds that parent in its constructor. Its
 * handler appends the notification code of each WM_COMMAND to m_notes, the lParam of each tray
 * callback to m_tray, and the font selected in each owner-draw context to m_drawnFonts. So a test
 * clears a log, acts through the platform::ui input helpers, drains messages, then counts. Make
 * creates children of that parent, so their notifications land in the same logs. The dialog tests
 * answer prompts through a scripted hook instead of a user, and the last test checks how scoped
 * folder choosers nest on one thread.
 */
#include "platform/ui/controls.h"

#include "platform/fs/files.h"
#include "platform/fs/paths.h"
#include "platform/gdi/wingdi.h"
#include "platform/ui/commdlg.h"
#include "platform/ui/dialog.h"
#include "platform/ui/file_chooser.h"
#include "platform/ui/input.h"
#include "platform/ui/menu.h"
#include "platform/ui/prompt_test_support.h"
#include "platform/ui/tray.h"
#include "platform/ui/ui_test_support.h"

#include <sys/stat.h>

#include <vector>

namespace {

// A parent window that records the WM_COMMAND notifications of its controls.
class StandardControlsTest : public uitest::UiTest {
protected:
    StandardControlsTest() {
        // The handler lives in a member and only its address goes to MakeWindow, so it is assigned
        // before the window exists; the destructor body destroys the window before the members,
        // including this handler, are destroyed.
        m_handler = [this](HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) -> LRESULT {
            if (msg == WM_COMMAND)
                m_notes.push_back(HIWORD(wParam));
            if (msg == kTray)
                m_tray.push_back(static_cast<UINT>(lParam));
            // Returning TRUE marks the item as drawn without painting anything; the handler only
            // records which font the context carries.
            if (msg == WM_DRAWITEM) {
                m_drawnFonts.push_back(GetCurrentObject(reinterpret_cast<DRAWITEMSTRUCT*>(lParam)->hDC, OBJ_FONT));
                return TRUE;
            }
            return DefWindowProcW(hwnd, msg, wParam, lParam);
        };
        // The parent is visible so that its children can be clicked and painted.
        m_parent = uitest::MakeWindow(&m_handler, WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    }
    ~StandardControlsTest() override { DestroyWindow(m_parent); }

    // Each child is 120 by 80 at the parent's origin, so ClickAt coordinates are relative to that
    // box; for a child window the HMENU argument carries the control id.
    HWND Make(LPCWSTR cls, DWORD style, LPCWSTR text = u"", int id = 10) {
        return CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 120, 80, m_parent,
                               reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), nullptr, nullptr);
    }
    // Only HIWORD is kept in m_notes, so codes from every control are pooled; a count covers all
    // children since the last clear.
    int Notes(WORD code) const {
        int n = 0;
        for (WORD c : m_notes)
            n += c == code ? 1 : 0;
        return n;
    }
    // At most 255 characters plus the terminator are read; the zeroed buffer yields an empty
    // string if nothing is copied.
    static std::u16string Text(HWND hwnd) {
        char16_t buffer[256] = {};
        GetWindowTextW(hwnd, buffer, 256);
        return buffer;
    }

    // A message number above WM_APP, used as the tray icon's callback message so the handler can
    // tell it apart.
    static constexpr UINT kTray = WM_APP + 11;
    uitest::Handler m_handler;
    HWND m_parent = nullptr;
    std::vector<WORD> m_notes;
    std::vector<UINT> m_tray;
    std::vector<HGDIOBJ> m_drawnFonts; // the font in each WM_DRAWITEM's context
};

TEST_F(StandardControlsTest, CheckBoxesCycleTheirStatesOnClicks) {
    struct Case {
        DWORD style;
        // One expected check state per click, in order; the number of entries is also the number
        // of BN_CLICKED notifications expected.
        std::vector<LRESULT> states; // after each click
    };
    const Case cases[] = {
        {BS_AUTOCHECKBOX, {BST_CHECKED, BST_UNCHECKED, BST_CHECKED}},
        {BS_AUTO3STATE, {BST_CHECKED, BST_INDETERMINATE, BST_UNCHECKED}},
        {BS_CHECKBOX, {BST_UNCHECKED, BST_UNCHECKED}}, // the program sets a plain check box itself
    };
    for (const auto& c : cases) {
        HWND box = Make(WC_BUTTONW, c.style, u"Box");
        m_notes.clear();
        for (LRESULT expected : c.states) {
            ASSERT_TRUE(platform::ui::Click(box));
            platform::ui::DrainMessages();
            EXPECT_EQ(SendMessageW(box, BM_GETCHECK, 0, 0), expected) << c.style;
        }
        // Every click notifies once, even on the plain check box whose state never changes.
        EXPECT_EQ(Notes(BN_CLICKED), static_cast<int>(c.states.size()));
        // Set by the program: no notification; indeterminate only for three-state boxes.
        SendMessageW(box, BM_SETCHECK, BST_INDETERMINATE, 0);
        // A two-state box given BST_INDETERMINATE reports BST_CHECKED; only BS_AUTO3STATE keeps
        // the indeterminate state.
        EXPECT_EQ(SendMessageW(box, BM_GETCHECK, 0, 0),
                  c.style == BS_AUTO3STATE ? BST_INDETERMINATE : static_cast<LRESULT>(BST_CHECKED));
        // The count is unchanged, so BM_SETCHECK sends no BN_CLICKED.
        EXPECT_EQ(Notes(BN_CLICKED), static_cast<int>(c.states.size()));
        DestroyWindow(box);
    }
    // A disabled button cannot be clicked.
    HWND push = Make(WC_BUTTONW, BS_PUSHBUTTON, u"Push");
    EnableWindow(push, FALSE);
    m_notes.clear();
    // Click reports failure on a disabled window, and BM_CLICK is ignored as well, so nothing is
    // logged.
    EXPECT_FALSE(platform::ui::Click(push));
    SendMessageW(push, BM_CLICK, 0, 0);
    EXPECT_EQ(Notes(BN_CLICKED), 0);
    EnableWindow(push, TRUE);
    SendMessageW(push, BM_CLICK, 0, 0);
    EXPECT_EQ(Notes(BN_CLICKED), 1);
    // Space presses a focused button.
    SetFocus(push);
    // With focus on the re-enabled button, VK_SPACE produces the second BN_CLICKED after the
    // BM_CLICK above.
    platform::ui::PressKey(push, VK_SPACE);
    platform::ui::DrainMessages();
    EXPECT_EQ(Notes(BN_CLICKED), 2);
}

// The owner of an owner-drawn button measures and draws its caption in the context it is given: that context holds
// the font the button was given, so a caption sized for the dialog's font is not drawn in the wider system font.
TEST_F(StandardControlsTest, AnOwnerDrawnButtonsContextHoldsTheButtonsFont) {
    // A long caption, so a caption drawn in a wider font would plainly differ in width.
    HWND button = Make(WC_BUTTONW, BS_OWNERDRAW, u"Sofortwiederherstellung");
    // Two sizes show that the context follows each WM_SETFONT rather than keeping the first font;
    // a negative lfHeight asks for a character height in pixels.
    for (int height : {-11, -15}) {
        SCOPED_TRACE(height);
        LOGFONTW lf{};
        lf.lfHeight = height;
        // At most LF_FACESIZE - 1 characters are copied, and the zeroed LOGFONTW supplies the
        // terminator.
        std::u16string(u"MS Shell Dlg").copy(lf.lfFaceName, LF_FACESIZE - 1);
        HFONT font = CreateFontIndirectW(&lf);
        ASSERT_NE(font, nullptr);
        // FALSE asks for no redraw; the test forces one below so that WM_DRAWITEM arrives while
        // the font is known.
        SendMessageW(button, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        m_drawnFonts.clear();
        InvalidateRect(button, nullptr, TRUE);
        // UpdateWindow paints at once, so the parent's handler has logged the drawing context
        // before the check.
        UpdateWindow(button);
        ASSERT_FALSE(m_drawnFonts.empty());
        EXPECT_EQ(m_drawnFonts.back(), font);
        // The font is detached before it is deleted, so the button never holds a deleted handle.
        SendMessageW(button, WM_SETFONT, 0, FALSE);
        DeleteObject(font);
    }
    DestroyWindow(button);
}

TEST_F(StandardControlsTest, EditLimitPasswordSelectionAndReadOnly) {
    HWND edit = Make(WC_EDITW, ES_AUTOHSCROLL);
    SetFocus(edit);
    // The user may type at most 5 characters.
    SendMessageW(edit, EM_LIMITTEXT, 5, 0);
    m_notes.clear();
    // Seven characters against a limit of 5: each accepted one sends EN_UPDATE and EN_CHANGE (5
    // each), and each rejected one sends EN_MAXTEXT (2).
    platform::ui::TypeText(edit, u"abcdefg");
    platform::ui::DrainMessages();
    EXPECT_EQ(Text(edit), u"abcde");
    EXPECT_EQ(Notes(EN_CHANGE), 5);
    EXPECT_EQ(Notes(EN_UPDATE), 5);
    EXPECT_EQ(Notes(EN_MAXTEXT), 2);
    EXPECT_TRUE(SendMessageW(edit, EM_GETMODIFY, 0, 0));

    // Both start at 9 so that an EM_GETSEL that wrote nothing would fail; after typing five
    // characters the caret sits at 5.
    DWORD start = 9, end = 9;
    SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    EXPECT_EQ(start, 5u);
    EXPECT_EQ(end, 5u);
    // The selection covers "bc". Removing it leaves "ade" (3 characters), so only 2 of "XYZW" fit
    // under the limit, giving "aXYde".
    SendMessageW(edit, EM_SETSEL, 1, 3);
    // wParam TRUE makes the replacement undoable, which the EM_UNDO below relies on.
    SendMessageW(edit, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(u"XYZW"));
    EXPECT_EQ(Text(edit), u"aXYde"); // the insertion is cut to the limit
    EXPECT_TRUE(SendMessageW(edit, EM_UNDO, 0, 0));
    EXPECT_EQ(Text(edit), u"abcde");
    // An end of -1 selects to the end; the EM_GETSEL return packs the start in the low word and
    // the end (5) in the high word.
    SendMessageW(edit, EM_SETSEL, 0, -1);
    EXPECT_EQ(SendMessageW(edit, EM_GETSEL, 0, 0), MAKELONG(0, 5));
    // Backspace deletes the whole selection, not one character.
    platform::ui::PressKey(edit, VK_BACK);
    platform::ui::DrainMessages();
    EXPECT_EQ(Text(edit), u"");

    // The limit does not apply to a program's own text, and WM_SETTEXT notifies.
    m_notes.clear();
    SetWindowTextW(edit, u"longer than five");
    EXPECT_EQ(Text(edit), u"longer than five");
    EXPECT_EQ(Notes(EN_CHANGE), 1);

    // EM_SETREADONLY also sets the ES_READONLY style bit, and typing then changes nothing.
    SendMessageW(edit, EM_SETREADONLY, TRUE, 0);
    EXPECT_TRUE(GetWindowLongW(edit, GWL_STYLE) & ES_READONLY);
    platform::ui::TypeText(edit, u"x");
    platform::ui::DrainMessages();
    EXPECT_EQ(Text(edit), u"longer than five");

    HWND password = Make(WC_EDITW, ES_PASSWORD, u"secret", 11);
    // A password edit masks with '*' by default.
    EXPECT_EQ(SendMessageW(password, EM_GETPASSWORDCHAR, 0, 0), u'*');
    EXPECT_EQ(Text(password), u"secret"); // the program reads the real text
    HWND number = Make(WC_EDITW, ES_NUMBER, u"", 12);
    SetFocus(number);
    // ES_NUMBER rejects the 'a', so only the digits are kept.
    platform::ui::TypeText(number, u"1a2");
    platform::ui::DrainMessages();
    EXPECT_EQ(Text(number), u"12");
}

TEST_F(StandardControlsTest, ComboBoxItemsSelectionAndNotifications) {
    HWND combo = Make(WC_COMBOBOXW, CBS_DROPDOWNLIST);
    for (const char16_t* s : {u"Red", u"Green", u"Blue"})
        SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
    // Inserting at 0 gives the order Black, Red, Green, Blue; CB_INSERTSTRING returns the index
    // used.
    EXPECT_EQ(SendMessageW(combo, CB_INSERTSTRING, 0, reinterpret_cast<LPARAM>(u"Black")), 0);
    // An index past the end fails and adds nothing, so the count stays 4.
    EXPECT_EQ(SendMessageW(combo, CB_INSERTSTRING, 9, reinterpret_cast<LPARAM>(u"x")), CB_ERR);
    EXPECT_EQ(SendMessageW(combo, CB_GETCOUNT, 0, 0), 4);
    EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), CB_ERR);
    // Item data is stored on index 2 (Green); an out-of-range index reads back CB_ERR.
    EXPECT_EQ(SendMessageW(combo, CB_SETITEMDATA, 2, 77), CB_OKAY);
    EXPECT_EQ(SendMessageW(combo, CB_GETITEMDATA, 2, 0), 77);
    EXPECT_EQ(SendMessageW(combo, CB_GETITEMDATA, 9, 0), CB_ERR);
    // CB_FINDSTRING matches a prefix without regard to case. From -1 the search starts at the top
    // and finds Black at 0; from 0 it begins after item 0 and finds Blue at 3.
    EXPECT_EQ(SendMessageW(combo, CB_FINDSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(u"bl")), 0);
    EXPECT_EQ(SendMessageW(combo, CB_FINDSTRING, 0, reinterpret_cast<LPARAM>(u"bl")), 3);
    // The exact search also ignores case, but "Gre" matches no whole item.
    EXPECT_EQ(SendMessageW(combo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(u"GREEN")), 2);
    EXPECT_EQ(SendMessageW(combo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(u"Gre")),
              CB_ERR);

    m_notes.clear();
    // CB_SETCURSEL returns the new index and the combo's text follows the selection.
    EXPECT_EQ(SendMessageW(combo, CB_SETCURSEL, 2, 0), 2);
    EXPECT_EQ(Text(combo), u"Green");
    // Lengths count characters without the terminator: "Green" is 5 and "Red" (index 1) is 3.
    EXPECT_EQ(SendMessageW(combo, CB_GETLBTEXTLEN, 2, 0), 5);
    char16_t buffer[16];
    EXPECT_EQ(SendMessageW(combo, CB_GETLBTEXT, 1, reinterpret_cast<LPARAM>(buffer)), 3);
    EXPECT_EQ(std::u16string(buffer), u"Red");
    // Changes made by the program send no notifications.
    EXPECT_TRUE(m_notes.empty()); // set by the program

    // The user picks from the drop-down list.
    ASSERT_TRUE(platform::ui::ChooseComboItem(combo, 3));
    platform::ui::DrainMessages();
    EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 3);
    EXPECT_EQ(Notes(CBN_SELCHANGE), 1);
    EXPECT_EQ(Notes(CBN_DROPDOWN), 1);
    EXPECT_EQ(Notes(CBN_CLOSEUP), 1);
    EXPECT_EQ(Notes(CBN_SELENDOK), 1);
    EXPECT_FALSE(SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0));
    // Arrow keys move the selection; the last item stays the last.
    SetFocus(combo);
    // Down from the last index (3) stays at 3 and sends no new CBN_SELCHANGE.
    platform::ui::PressKey(combo, VK_DOWN);
    platform::ui::DrainMessages();
    EXPECT_EQ(Notes(CBN_SELCHANGE), 1);
    // Up moves to 2 and notifies, giving the second CBN_SELCHANGE.
    platform::ui::PressKey(combo, VK_UP);
    platform::ui::DrainMessages();
    EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 2);
    EXPECT_EQ(Notes(CBN_SELCHANGE), 2);

    // Deleting moves the selection with its item, or clears it.
    EXPECT_EQ(SendMessageW(combo, CB_DELETESTRING, 0, 0), 3);
    EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 1);
    // Deleting the selected item clears the selection instead of moving it.
    EXPECT_EQ(SendMessageW(combo, CB_DELETESTRING, 1, 0), 2);
    EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), CB_ERR);
    EXPECT_EQ(SendMessageW(combo, CB_DELETESTRING, 5, 0), CB_ERR);
    // CB_RESETCONTENT empties the list and the shown text.
    SendMessageW(combo, CB_RESETCONTENT, 0, 0);
    EXPECT_EQ(SendMessageW(combo, CB_GETCOUNT, 0, 0), 0);
    EXPECT_EQ(Text(combo), u"");

    // CBS_SORT orders without regard to case: Apple, fig, pear.
    HWND sorted = Make(WC_COMBOBOXW, CBS_DROPDOWNLIST | CBS_SORT, u"", 11);
    for (const char16_t* s : {u"pear", u"Apple", u"fig"})
        SendMessageW(sorted, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
    // CB_GETLBTEXT returns the copied length, 5 for "Apple".
    EXPECT_EQ(SendMessageW(sorted, CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(buffer)), 5);
    EXPECT_EQ(std::u16string(buffer), u"Apple");
    SendMessageW(sorted, CB_GETLBTEXT, 2, reinterpret_cast<LPARAM>(buffer));
    EXPECT_EQ(std::u16string(buffer), u"pear");
}

TEST_F(StandardControlsTest, ListBoxSortingClicksAndMultipleSelection) {
    // LBS_SORT orders the items as alpha, bravo, charlie, delta.
    HWND list = Make(WC_LISTBOXW, LBS_NOTIFY | LBS_SORT);
    for (const char16_t* s : {u"delta", u"alpha", u"charlie", u"bravo"})
        SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
    char16_t buffer[16];
    SendMessageW(list, LB_GETTEXT, 0, reinterpret_cast<LPARAM>(buffer));
    EXPECT_EQ(std::u16string(buffer), u"alpha");
    // LB_GETSELCOUNT is an error on a single-selection list.
    EXPECT_EQ(SendMessageW(list, LB_GETSELCOUNT, 0, 0), LB_ERR); // single selection
    const LRESULT height = SendMessageW(list, LB_GETITEMHEIGHT, 0, 0);
    m_notes.clear();
    // A y of two item heights plus one lands in the third row, index 2 (charlie).
    ASSERT_TRUE(platform::ui::ClickAt(list, 5, static_cast<int>(height * 2 + 1)));
    platform::ui::DrainMessages();
    EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), 2);
    EXPECT_EQ(Notes(LBN_SELCHANGE), 1);
    // An out-of-range LB_SETCURSEL fails and also clears the current selection, as the next line
    // checks.
    EXPECT_EQ(SendMessageW(list, LB_SETCURSEL, 7, 0), LB_ERR);
    EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), LB_ERR);
    // LB_SELECTSTRING matches "BR" as a prefix without regard to case, selects bravo at 1 and
    // sends no LBN_SELCHANGE.
    EXPECT_EQ(SendMessageW(list, LB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(u"BR")), 1);
    EXPECT_EQ(Notes(LBN_SELCHANGE), 1);

    HWND multi = Make(WC_LISTBOXW, LBS_NOTIFY | LBS_MULTIPLESEL, u"", 11);
    for (const char16_t* s : {u"one", u"two", u"three"})
        SendMessageW(multi, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
    // LB_SETCURSEL is refused on a multiple-selection list; LB_SETSEL takes the state in wParam
    // and the index in lParam.
    EXPECT_EQ(SendMessageW(multi, LB_SETCURSEL, 0, 0), LB_ERR);
    SendMessageW(multi, LB_SETSEL, TRUE, 0);
    // Clicking the third row adds index 2 to the selection, so 0 and 2 are selected.
    ASSERT_TRUE(platform::ui::ClickAt(multi, 5, static_cast<int>(height * 2 + 1)));
    platform::ui::DrainMessages();
    EXPECT_EQ(SendMessageW(multi, LB_GETSELCOUNT, 0, 0), 2);
    int items[4] = {};
    EXPECT_EQ(SendMessageW(multi, LB_GETSELITEMS, 4, reinterpret_cast<LPARAM>(items)), 2);
    EXPECT_EQ(items[0], 0);
    EXPECT_EQ(items[1], 2);
    // y of 1 falls in row 0, already selected, so the click toggles it off.
    ASSERT_TRUE(platform::ui::ClickAt(multi, 5, 1)); // clicking a selected item unselects it
    platform::ui::DrainMessages();
    EXPECT_EQ(SendMessageW(multi, LB_GETSEL, 0, 0), 0);
    EXPECT_EQ(SendMessageW(multi, LB_GETSEL, 9, 0), LB_ERR);
}

TEST_F(StandardControlsTest, TrayIconsKeepTheirDataAndCallBackTheirWindow) {
    NOTIFYICONDATAW nid{};
    // The V2 size carries the full tip; the V1 case at the end shows a shorter one.
    nid.cbSize = NOTIFYICONDATAW_V2_SIZE;
    nid.hWnd = m_parent;
    nid.uID = 1;
    nid.uFlags = NIF_MESSAGE | NIF_TIP;
    nid.uCallbackMessage = kTray;
    // Six characters go into the zeroed szTip, which keeps the terminator.
    std::u16string(u"Backup").copy(nid.szTip, 6);
    ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &nid));
    EXPECT_FALSE(Shell_NotifyIconW(NIM_ADD, &nid)); // already there
    // A modify that names only NIF_ICON replaces the icon and keeps the tip and callback message
    // set by NIM_ADD, as the checks below show.
    nid.uFlags = NIF_ICON;
    nid.hIcon = reinterpret_cast<HICON>(static_cast<intptr_t>(0x1234));
    ASSERT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &nid));
    platform::ui::TrayIcon icon;
    ASSERT_TRUE(platform::ui::FindTrayIcon(m_parent, 1, &icon));
    EXPECT_EQ(icon.tip, u"Backup");
    EXPECT_EQ(icon.icon, nid.hIcon);
    EXPECT_EQ(icon.callbackMessage, kTray);

    // SendTrayMessage sends the icon's callback message to its window with the mouse message in
    // lParam, which the handler logs in m_tray.
    for (UINT mouse : {WM_LBUTTONDBLCLK, WM_RBUTTONDOWN})
        EXPECT_TRUE(platform::ui::SendTrayMessage(m_parent, 1, mouse));
    EXPECT_EQ(m_tray, (std::vector<UINT>{WM_LBUTTONDBLCLK, WM_RBUTTONDOWN}));
    // No icon with id 2 exists for this window.
    EXPECT_FALSE(platform::ui::SendTrayMessage(m_parent, 2, WM_LBUTTONDOWN));

    // A restarted shell has lost the icon: modifying fails until it is added again.
    platform::ui::ResetTray();
    EXPECT_FALSE(Shell_NotifyIconW(NIM_MODIFY, &nid));
    EXPECT_TRUE(Shell_NotifyIconW(NIM_ADD, &nid));
    EXPECT_TRUE(Shell_NotifyIconW(NIM_DELETE, &nid));
    // A second delete fails, since the icon is already gone.
    EXPECT_FALSE(Shell_NotifyIconW(NIM_DELETE, &nid));
    EXPECT_TRUE(platform::ui::TrayIcons().empty());

    // The old record size keeps 64 characters of the tip.
    nid.cbSize = NOTIFYICONDATAW_V1_SIZE;
    nid.uFlags = NIF_TIP;
    // 100 characters are offered, but the V1 size keeps 63 plus the terminator.
    std::u16string(100, u'x').copy(nid.szTip, 100);
    ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &nid));
    ASSERT_TRUE(platform::ui::FindTrayIcon(m_parent, 1, &icon));
    EXPECT_EQ(icon.tip.size(), 63u);
}

TEST_F(StandardControlsTest, FileDialogsAndTheFolderBrowserTakeTheHooksChoice) {
    const testsupport::ScratchDrive drive(m_machine);
    const std::u16string dir = u"T:\\dlgtest";
    ASSERT_TRUE(CreateDirectoryW(dir.c_str(), nullptr));
    HANDLE h = CreateFileW((dir + u"\\old.log").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);

    // The file buffer starts as "*.log", which the dialog receives as its initial name.
    char16_t file[260] = u"*.log";
    char16_t title[64] = {};
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = m_parent;
    // Double-null-terminated pairs of label and pattern, making two filters.
    ofn.lpstrFilter = u"Log Files(*.log)\0*.log\0All\0*.*\0";
    ofn.lpstrFile = file;
    ofn.nMaxFile = 260;
    ofn.lpstrFileTitle = title;
    ofn.nMaxFileTitle = 64;
    // The default extension is added to a bare name: "new" becomes "new.log".
    ofn.lpstrDefExt = u"log";
    // With OFN_OVERWRITEPROMPT, choosing "old" (old.log exists) asks first; IDNO reopens the
    // dialog, where "new" is then chosen.
    ofn.Flags = OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY;
    {
        uitest::PromptScript script;
        script.Expect(platform::ui::PromptKind::SaveFile, u"Save As", platform::ui::PromptReply::Path(dir + u"\\old"))
            .Expect(platform::ui::PromptKind::MessageBox, u"already exists", IDNO)
            .Expect(platform::ui::PromptKind::SaveFile, u"already exists",
                    platform::ui::PromptReply::Path(dir + u"\\new"));
        ASSERT_TRUE(GetSaveFileNameW(&ofn));
        EXPECT_EQ(std::u16string(file), dir + u"\\new.log");
        EXPECT_EQ(std::u16string(title), u"new.log");
        // nFileOffset indexes the name inside the path: the directory's length plus its backslash.
        EXPECT_EQ(ofn.nFileOffset, dir.size() + 1);
        // nFileExtension indexes the character after the dot.
        EXPECT_EQ(std::u16string(file + ofn.nFileExtension), u"log");
        const auto seen = script.Seen();
        EXPECT_EQ(seen[0].filters.size(), 2u);
        EXPECT_EQ(seen[0].fileName, u"*.log");
    }
    {
        uitest::PromptScript script;
        // With OFN_FILEMUSTEXIST a missing file reopens the dialog with "File not found";
        // cancelling there returns FALSE with error 0, a plain cancel.
        ofn.Flags = OFN_FILEMUSTEXIST;
        script.Expect(platform::ui::PromptKind::OpenFile, u"Open", platform::ui::PromptReply::Path(dir + u"\\none.log"))
            .Expect(platform::ui::PromptKind::OpenFile, u"File not found", IDCANCEL);
        EXPECT_FALSE(GetOpenFileNameW(&ofn));
        EXPECT_EQ(CommDlgExtendedError(), 0u);
    }
    {
        // Without a hook a file dialog is cancelled; a small buffer fails with its own error.
        EXPECT_FALSE(GetOpenFileNameW(&ofn));
        platform::ui::ScopedPromptHook hook(
            [&](const platform::ui::PromptInfo&) { return platform::ui::PromptReply::Path(dir + u"\\old.log"); });
        // Five characters cannot hold the path the hook returns, so the call fails with
        // FNERR_BUFFERTOOSMALL.
        ofn.nMaxFile = 5;
        EXPECT_FALSE(GetOpenFileNameW(&ofn));
        EXPECT_EQ(CommDlgExtendedError(), FNERR_BUFFERTOOSMALL);
    }

    // The folder browser: the callback sees the start and every selection, and sets the status text.
    std::vector<UINT> events;
    std::vector<std::u16string> selections;
    platform::ui::FolderBrowserRequest request;
    request.owner = m_parent;
    request.title = u"Current folder is:";
    request.flags = BIF_RETURNONLYFSDIRS | BIF_STATUSTEXT;
    // The callback gets the browser's window, the event and the current path.
    request.callback = [&](HWND hwnd, UINT msg, const std::u16string& path) {
        events.push_back(msg);
        if (msg == BFFM_INITIALIZED)
            SendMessageW(hwnd, BFFM_SETSELECTIONW, TRUE, reinterpret_cast<LPARAM>(u"T:\\"));
        if (msg == BFFM_SELCHANGED) {
            selections.push_back(path);
            // The status text is stored on the browser, where the hook later reads it as status.
            SendMessageW(hwnd, BFFM_SETSTATUSTEXTW, 0, reinterpret_cast<LPARAM>(path.c_str()));
        }
    };
    uitest::PromptScript script;
    script.Expect(platform::ui::PromptKind::BrowseFolder, u"Current folder", platform::ui::PromptReply::Path(dir));
    // RunFolderBrowser returns the path the hook replied with.
    EXPECT_EQ(platform::ui::RunFolderBrowser(request), dir);
    EXPECT_EQ(events, (std::vector<UINT>{BFFM_INITIALIZED, BFFM_SELCHANGED, BFFM_SELCHANGED}));
    EXPECT_EQ(selections, (std::vector<std::u16string>{u"T:\\", dir}));
    EXPECT_EQ(script.Seen()[0].status, u"T:\\"); // the hook saw the browser as the callback left it
}

// On the display, the folder browser asks the chooser a layer above set for the thread (the shell's tree), which
// finds none set while it runs; the one set before comes back after it.
TEST(FolderChooser, TheThreadsChooserAnswersTheFolderBrowserOnTheDisplay) {
    std::vector<std::u16string> asked;
    platform::ui::PromptInfo info;
    info.kind = platform::ui::PromptKind::BrowseFolder;
    info.text = u"outer";
    {
        // The outer chooser is set for this thread; inside its callback a second one is set, so
        // the nested call reaches inner, not outer.
        platform::ui::ScopedFolderChooser outer([&](const platform::ui::PromptInfo& i) {
            asked.push_back(i.text);
            platform::ui::PromptInfo nested = i;
            nested.text = u"nested";
            {
                platform::ui::ScopedFolderChooser inner([&](const platform::ui::PromptInfo& n) {
                    asked.push_back(n.text);
                    return platform::ui::PromptReply::Path(u"T:\\inner");
                });
                // The inner scope ends here, giving back the chooser that was set before it.
                EXPECT_EQ(platform::ui::ChooseOnDisplay(nested).path, u"T:\\inner");
            }
            return platform::ui::PromptReply::Path(u"T:\\chosen");
        });
        // A Path reply reaches the caller with the result IDOK.
        const platform::ui::PromptReply reply = platform::ui::ChooseOnDisplay(info);
        EXPECT_EQ(reply.result, IDOK);
        EXPECT_EQ(reply.path, u"T:\\chosen");
    }
    // Each chooser was asked exactly once, the outer first.
    EXPECT_EQ(asked, (std::vector<std::u16string>{u"outer", u"nested"}));
}

} // namespace
