// The file filter and one-touch settings dialogs on the program's own templates, used as a user would.
#include "workflows/OneTouchSettingDlg.h"
#include "workflows/SysFilterSettingDlg.h"

#include "app/AppTestSupport.h"
#include "workflows/WorkflowTestSupport.h"

#include "platform/afx/ModuleState.h"
#include "platform/base/module.h"
#include "platform/commctrl/listview.h"
#include "platform/registry/registry.h"
#include "platform/ui/controls.h"
#include "platform/ui/ui_test_support.h"

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

class SettingsDialogsTest : public WorkflowTest {
protected:
    // The user thread polls until a visible window with the caption exists while this thread sits
    // in DoModal. The join waits for both, so `user` has to end the dialog. If the wait fails,
    // ASSERT only leaves the lambda and the dialog stays open.
    static INT_PTR RunWith(CDialog& dlg, const char16_t* caption, const std::function<void(HWND)>& user) {
        std::thread thread([&] {
            HWND hwnd = nullptr;
            ASSERT_TRUE(uitest::Eventually([&] {
                hwnd = FindWindowW(nullptr, caption);
                return hwnd && IsWindowVisible(hwnd);
            }));
            user(hwnd);
        });
        const INT_PTR result = dlg.DoModal();
        thread.join();
        return result;
    }
    // A click of the button, handled by the dialog's thread before the call returns.
    static void Press(HWND dlg, int id) { SendMessageW(GetDlgItem(dlg, id), BM_CLICK, 0, 0); }
    static bool Enabled(HWND dlg, int id) { return IsWindowEnabled(GetDlgItem(dlg, id)) != FALSE; }
    static std::vector<std::u16string> Items(HWND dlg) {
        HWND list = GetDlgItem(dlg, 3106);
        std::vector<std::u16string> items;
        for (int i = 0; i < ListView_GetItemCount(list); ++i) {
            WCHAR text[256] = {};
            // Only the first column is read, at most 255 characters per item.
            ListView_GetItemText(list, i, 0, text, 256);
            items.emplace_back(text);
        }
        return items;
    }

    static void WriteString(LPCTSTR key, LPCTSTR name, const std::u16string& value) {
        HKEY hKey = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &hKey, nullptr),
                  ERROR_SUCCESS);
        // The size is in bytes and includes the terminating null.
        RegSetValueExW(hKey, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR)));
        RegCloseKey(hKey);
    }
    static std::u16string ReadString(LPCTSTR key, LPCTSTR name) {
        HKEY hKey = nullptr;
        WCHAR buffer[8192] = {};
        // One WCHAR is held back so the zeroed buffer always stays terminated. When the key cannot
        // be opened, the result is an empty string.
        DWORD size = sizeof buffer - sizeof(WCHAR);
        if (RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_READ, &hKey) == ERROR_SUCCESS) {
            RegQueryValueExW(hKey, name, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size);
            RegCloseKey(hKey);
        }
        return buffer;
    }
};

TEST_F(SettingsDialogsTest, FilterListIsReadSplitEditedAndStoredJoinedByOneTab) {
    // The stored text ends in a tab, yet it must show exactly two items with no empty one. They
    // appear sorted, with "*.txt" before "~*.*".
    WriteString(kRootKey, u"Filter", u"~*.*\t*.txt\t");
    CSysFilterSettingDlg dlg;
    const INT_PTR result = RunWith(dlg, u"Filter Setting", [&](HWND hwnd) {
        EXPECT_EQ(Items(hwnd), (std::vector<std::u16string>{u"*.txt", u"~*.*"}));
        EXPECT_FALSE(Enabled(hwnd, 3105));
        EXPECT_FALSE(Enabled(hwnd, 3107));
        // Text in the edit box enables the button that then adds it to the list.
        SetDlgItemTextW(hwnd, 3104, u"*.bak");
        EXPECT_TRUE(Enabled(hwnd, 3105));
        Press(hwnd, 3105);
        // The new pattern is placed by sort order, ahead of "*.txt", and the add button is
        // disabled again.
        EXPECT_EQ(Items(hwnd), (std::vector<std::u16string>{u"*.bak", u"*.txt", u"~*.*"}));
        EXPECT_FALSE(Enabled(hwnd, 3105));
        // Selecting an item enables "-", which removes it.
        HWND list = GetDlgItem(hwnd, 3106);
        // Index 1 is "*.txt" in the three-item list, so that is the item removed.
        ListView_SetItemState(list, 1, LVIS_SELECTED, LVIS_SELECTED);
        EXPECT_TRUE(Enabled(hwnd, 3107));
        Press(hwnd, 3107);
        EXPECT_EQ(Items(hwnd), (std::vector<std::u16string>{u"*.bak", u"~*.*"}));
        EXPECT_FALSE(Enabled(hwnd, 3107));
        // The hint: collapsed at the start, shown and hidden again by its button.
        RECT collapsed{}, expanded{};
        GetWindowRect(hwnd, &collapsed);
        Press(hwnd, 3108);
        GetWindowRect(hwnd, &expanded);
        // Only the window heights are compared; a taller window means the hint area opened.
        EXPECT_GT(expanded.bottom - expanded.top, collapsed.bottom - collapsed.top);
        WCHAR caption[32] = {};
        GetDlgItemTextW(hwnd, 3108, caption, 32);
        EXPECT_EQ(std::u16string(caption), u"<< Hint");
        Press(hwnd, 3108);
        Press(hwnd, IDOK);
    });
    EXPECT_EQ(result, IDOK);
    // The value is written back joined by one tab with no trailing tab, though it was read with
    // one.
    EXPECT_EQ(ReadString(kRootKey, u"Filter"), u"*.bak\t~*.*");
    EXPECT_EQ(std::u16string(dlg.GetFilterText().GetString()), u"*.bak\t~*.*");
    EXPECT_TRUE(dlg.IsStored());
}

TEST_F(SettingsDialogsTest, ALongStoredListIsKeptWholeAndAnEmptyListStoresAnEmptyText) {
    // Longer than the 1023 characters other readers take: the dialog shows and keeps every pattern.
    std::u16string longList;
    // Each pattern is "*.e", a letter and "xxx", 7 characters. So 300 patterns plus 299 tabs make
    // 2399 characters.
    for (int i = 0; i < 300; ++i)
        longList += u"*.e" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)) + std::u16string(3, u'x') +
                    (i < 299 ? u"\t" : u"");
    WriteString(kRootKey, u"Filter", longList);
    CSysFilterSettingDlg keep;
    RunWith(keep, u"Filter Setting", [&](HWND hwnd) {
        EXPECT_EQ(Items(hwnd).size(), 300u);
        Press(hwnd, IDOK);
    });
    // Only the length is compared. The 8192-character read buffer holds the whole value.
    EXPECT_EQ(ReadString(kRootKey, u"Filter").size(), longList.size());

    WriteString(kRootKey, u"Filter", u"*.txt");
    CSysFilterSettingDlg empty;
    RunWith(empty, u"Filter Setting", [&](HWND hwnd) {
        // Removing the only item leaves the list empty when OK is pressed.
        ListView_SetItemState(GetDlgItem(hwnd, 3106), 0, LVIS_SELECTED, LVIS_SELECTED);
        Press(hwnd, 3107);
        Press(hwnd, IDOK);
    });
    EXPECT_EQ(ReadString(kRootKey, u"Filter"), u"");
}

TEST_F(SettingsDialogsTest, OneTouchChoiceOpensAsStoredAndTheHiddenScheduleChoiceIsNeverOffered) {
    const CString key = CString(kRootKey) + u"\\Expert\\SystemSetting";
    HKEY hKey = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &hKey, nullptr),
              ERROR_SUCCESS);
    // The stored value is the id of the hidden button. The dialog is expected to open with 3001
    // checked instead.
    const DWORD schedule = 3002;
    RegSetValueExW(hKey, u"OneTouch", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&schedule), sizeof schedule);
    RegCloseKey(hKey);

    COneTouchSettingDlg dlg;
    RunWith(dlg, u"One Touch Button Setting", [&](HWND hwnd) {
        EXPECT_EQ(IsDlgButtonChecked(hwnd, 3001), BST_CHECKED);
        EXPECT_FALSE(IsWindowVisible(GetDlgItem(hwnd, 3002)));
        Press(hwnd, 3003);
        // Pressing 3003 clears 3001, as buttons of one group do.
        EXPECT_EQ(IsDlgButtonChecked(hwnd, 3001), BST_UNCHECKED);
        Press(hwnd, IDOK);
    });
    // OK stores the id of the button pressed, 3003.
    EXPECT_EQ(COneTouchSettingDlg::ReadOneTouch(), 3003u);

    // A second dialog opens with the value just stored. A press followed by Cancel must leave the
    // stored value unchanged.
    COneTouchSettingDlg cancelled;
    RunWith(cancelled, u"One Touch Button Setting", [&](HWND hwnd) {
        EXPECT_EQ(IsDlgButtonChecked(hwnd, 3003), BST_CHECKED);
        Press(hwnd, 3001);
        Press(hwnd, IDCANCEL);
    });
    EXPECT_EQ(COneTouchSettingDlg::ReadOneTouch(), 3003u);
}

} // namespace
