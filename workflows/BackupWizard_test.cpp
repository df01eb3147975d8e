// The Instant Backup wizard's destination page and the whole road of one Instant Backup: the wizard's two pages
// driven by a user thread, the copy-progress dialog with the size estimate, and the user's files in the set on the
// destination drive.
#include "agents/RegularFileAgent.h"
#include "app/AppTestSupport.h"
#include "engine/BackManager.h"
#include "engine/CopyProDlg.h"
#include "engine/ItemIDList.h"
#include "engine/ShellTreeCtrl.h"
#include "workflows/BackupPage1.h"
#include "workflows/BackupPage2.h"
#include "workflows/BackupWizard.h"
#include "workflows/ExpertSystemSetting.h"
#include "workflows/WorkflowTestSupport.h"

#include "platform/afx/ModuleState.h"
#include "platform/base/module.h"
#include "platform/base/strings.h"
#include "platform/registry/registry.h"
#include "platform/shell/changenotify.h"
#include "platform/ui/input.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/ui_test_support.h"
#include "platform/ui/window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <thread>

CWorkflowTestApp theApp;

namespace {

constexpr LPCTSTR kExpressKey = u"Software\\VEVUVUV\\Kovra\\Express\\Backup";

class CHostWnd : public CWnd {};

// Runs a function on the thread that owns it when another thread sends it WM_APP.
class CCallWnd : public CWnd {
public:
    LRESULT OnCall(WPARAM, LPARAM lParam) {
        (*reinterpret_cast<const std::function<void()>*>(lParam))();
        return 0;
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CCallWnd, CWnd)
ON_MESSAGE(WM_APP, OnCall)
END_MESSAGE_MAP()

class BackupWizardTest : public WorkflowTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(WorkflowTest::SetUp());
        ASSERT_NO_FATAL_FAILURE(UseConfigFolder());
        // Any drive may serve as the destination.
        ASSERT_TRUE(theApp.IsAnyDriveType());
        ASSERT_NO_FATAL_FAILURE(UseHome());
        ASSERT_NO_FATAL_FAILURE(StartManager());
        ASSERT_TRUE(m_host.CreateEx(0, nullptr, u"Host", WS_OVERLAPPEDWINDOW, 0, 0, 500, 700, nullptr, nullptr));
        ASSERT_TRUE(m_call.CreateEx(0, nullptr, u"Call", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr));
    }
    void DestroyWindows() override {
        m_call.DestroyWindow();
        m_host.DestroyWindow();
    }

    static void StoreDestination(LPCTSTR lpszDrive, DWORD dwSerial) {
        HKEY hKey = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kExpressKey, 0, nullptr, 0, KEY_WRITE, nullptr, &hKey, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExW(hKey, u"DestDrive", 0, REG_SZ, reinterpret_cast<const BYTE*>(lpszDrive),
                       static_cast<DWORD>((std::u16string(lpszDrive).size() + 1) * 2));
        RegSetValueExW(hKey, u"DestSerialNo", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dwSerial), 4);
        RegCloseKey(hKey);
    }
    static std::u16string StoredDrive() {
        WCHAR value[64] = {};
        DWORD size = sizeof(value);
        HKEY hKey = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, kExpressKey, 0, KEY_READ, &hKey) != ERROR_SUCCESS)
            return u"";
        RegQueryValueExW(hKey, u"DestDrive", nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size);
        RegCloseKey(hKey);
        return value;
    }
    // The letter of the selected item of page 2's list, or 0.
    static WCHAR Selected(CBackupPage2& page) {
        const int nSel = page.GetCombo().GetCurSel();
        return nSel < 0 ? 0 : static_cast<WCHAR>(u'A' + page.GetCombo().GetItemData(nSel));
    }
    // Runs a wizard holding page 2 alone and looks at it before cancelling.
    void WithPage2(const std::function<void(CBackupPage2&, HWND)>& look) {
        CBackupWizard wizard(1, &m_host);
        CBackupPage2 page(nullptr);
        wizard.AddPage(&page, 3300);
        std::thread user([&] {
            HWND hWizard = nullptr;
            ASSERT_TRUE(uitest::Eventually([&] {
                hWizard = FindWindowW(nullptr, u"Instant Backup Wizard");
                return hWizard && IsWindowVisible(hWizard) && page.IsCreated();
            }));
            look(page, hWizard);
            PostMessageW(hWizard, WM_COMMAND, IDCANCEL, 0);
        });
        wizard.SetTitleId(2307);
        EXPECT_EQ(wizard.DoModal(), IDCANCEL);
        user.join();
    }

    // Runs `action` on the test's GUI thread (from the user thread, while a modal loop serves it).
    void OnGuiThread(const std::function<void()>& action) {
        SendMessageW(m_call.GetSafeHwnd(), WM_APP, 0, reinterpret_cast<LPARAM>(&action));
    }
    // Checks T:\Data in a source tree and saves the selection where the wizard's first page reads it.
    void SaveSelection() { WorkflowTest::SaveSelection(m_host, CBackupPage1::GetSelectionPath(), 3200, kTreeBackup); }
    // A file below a drive added by AddDrive, read on the host ("" when missing).
    std::string ReadDrive(WCHAR letter, const std::string& relative) {
        std::ifstream in(m_machine.Scratch(std::string(1, static_cast<char>(letter)) + "drive") + "/" + relative,
                         std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    CCallWnd m_call;
    CHostWnd m_host;
};

TEST_F(BackupWizardTest, TheStoredDestinationIsFoundBySerialNumberThenByLetter) {
    AddDrive(u'E', 0xE0E0);
    AddDrive(u'F', 0xF0F0);
    struct Case {
        const char16_t* stored;
        DWORD serial;
        WCHAR expected;
    };
    const Case cases[] = {
        {u"E:", 0xF0F0, u'F'}, // the drive got another letter: its serial number finds it
        {u"E:", 0, u'E'},      // never stored a serial number: the letter
        {u"Q:", 0, u'T'},      // nothing matches: the last drive of the list
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::Utf16ToUtf8(c.stored));
        StoreDestination(c.stored, c.serial);
        WithPage2([&](CBackupPage2& page, HWND hWizard) {
            EXPECT_EQ(Selected(page), c.expected);
            EXPECT_TRUE(IsWindowEnabled(GetDlgItem(hWizard, 12325)));
            EXPECT_EQ(page.GetChart().GetItemCount(), 2);
            EXPECT_NE(page.GetFreeBytes(), ~0ull);
        });
    }
}

TEST_F(BackupWizardTest, DrivesThatComeAndGoFollowTheList) {
    AddDrive(u'E', 0xE0E0);
    AddDrive(u'F', 0xF0F0);
    StoreDestination(u"E:", 0xE0E0);
    WithPage2([&](CBackupPage2& page, HWND hWizard) {
        OnGuiThread([&] {
            ASSERT_EQ(Selected(page), u'E');
            const int count = page.GetCombo().GetCount();
            // The selected drive goes: the last one left is selected and shown.
            CItemIDList e(u"E:\\");
            ASSERT_TRUE(e.IsValid());
            page.OnDriveNotify(SHCNE_DRIVEREMOVED, e.Get());
            EXPECT_EQ(page.GetCombo().GetCount(), count - 1);
            EXPECT_EQ(Selected(page), u'T');
            // It comes back: listed again, not selected.
            page.OnDriveNotify(SHCNE_DRIVEADD, e.Get());
            EXPECT_EQ(page.GetCombo().GetCount(), count);
            EXPECT_EQ(Selected(page), u'T');
            // Every drive goes: the figures are blank and Start is disabled.
            while (page.GetCombo().GetCount() > 0)
                page.GetCombo().DeleteString(0);
            page.UpdateDestination();
            EXPECT_FALSE(IsWindowEnabled(GetDlgItem(hWizard, 12325)));
            EXPECT_EQ(page.GetChart().GetItemCount(), 0);
            WCHAR text[64] = {};
            GetDlgItemTextW(page.GetSafeHwnd(), 3304, text, 64);
            EXPECT_EQ(text[0], 0);
            // With no drive the page does not finish: the backup never goes to the root of the current drive.
            EXPECT_FALSE(page.OnWizardFinish());
        });
    });
}

// The whole road: the previous selection comes back on page 1, Next, Start on page 2, the copy-progress dialog with
// the estimate, and the user's files in the set on the destination.
TEST_F(BackupWizardTest, AnInstantBackupLandsTheSelectionOnTheChosenDrive) {
    AddDrive(u'U', 0x5555);
    m_drive.Write("Data/a.txt", "alpha");
    m_drive.Write("Data/Sub/b.txt", "beta");
    SaveSelection();
    StoreDestination(u"U:", 0x5555);
    std::vector<std::u16string> boxes;
    platform::ui::ScopedPromptHook hook([&](const platform::ui::PromptInfo& info) {
        boxes.push_back(info.text);
        return IDOK;
    });
    CBackupWizard* pOpen = nullptr;
    bool sawOpen = false;
    std::thread user([&] {
        HWND hWizard = nullptr;
        ASSERT_TRUE(uitest::Eventually([&] {
            hWizard = FindWindowW(nullptr, u"Instant Backup Wizard");
            return hWizard && IsWindowVisible(hWizard) && IsWindowEnabled(GetDlgItem(hWizard, 12324));
        }));
        sawOpen = pOpen != nullptr;
        ASSERT_TRUE(platform::ui::Click(GetDlgItem(hWizard, 12324)));
        ASSERT_TRUE(uitest::Eventually([&] {
            HWND hStart = GetDlgItem(hWizard, 12325);
            return IsWindowVisible(hStart) && IsWindowEnabled(hStart);
        }));
        ASSERT_TRUE(platform::ui::Click(GetDlgItem(hWizard, 12325)));
        ASSERT_NO_FATAL_FAILURE(ClickFinishWhenOffered(u"Instant Backup"));
    });
    EXPECT_EQ(CBackupWizard::RunInstantBackup(&m_host, 1, &pOpen), 1);
    user.join();
    EXPECT_TRUE(sawOpen);
    EXPECT_EQ(pOpen, nullptr);
    const std::string set = "KovraData/" + platform::Utf16ToUtf8(m_manager.GetSetName().GetString()) + "/Disk T/";
    EXPECT_EQ(ReadDrive(u'U', set + "Data/a.txt"), "alpha");
    EXPECT_EQ(ReadDrive(u'U', set + "Data/Sub/b.txt"), "beta");
    EXPECT_EQ(StoredDrive(), u"U:");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], u"Backup completed, 2 different file(s) backed up, 0 identical file(s) skipped. Failed to "
                        u"back up 0 file(s).");
    EXPECT_FALSE(m_manager.HasProgressDlg());
}

TEST_F(BackupWizardTest, StartWhileACopyRunsSaysSoAndStartsNothing) {
    AddDrive(u'U', 0x5555);
    m_drive.Write("Data/a.txt", "alpha");
    SaveSelection();
    StoreDestination(u"U:", 0x5555);
    ASSERT_EQ(m_manager.AttachProgressDlg(&m_host), 1);
    std::vector<std::u16string> boxes;
    platform::ui::ScopedPromptHook hook([&](const platform::ui::PromptInfo& info) {
        boxes.push_back(info.text);
        return IDOK;
    });
    std::thread user([&] {
        HWND hWizard = nullptr;
        ASSERT_TRUE(uitest::Eventually([&] {
            hWizard = FindWindowW(nullptr, u"Instant Backup Wizard");
            return hWizard && IsWindowVisible(hWizard) && IsWindowEnabled(GetDlgItem(hWizard, 12324));
        }));
        ASSERT_TRUE(platform::ui::Click(GetDlgItem(hWizard, 12324)));
        ASSERT_TRUE(uitest::Eventually([&] {
            HWND hStart = GetDlgItem(hWizard, 12325);
            return IsWindowVisible(hStart) && IsWindowEnabled(hStart);
        }));
        ASSERT_TRUE(platform::ui::Click(GetDlgItem(hWizard, 12325)));
    });
    EXPECT_EQ(CBackupWizard::RunInstantBackup(&m_host, 1, nullptr), 0);
    user.join();
    m_manager.AttachProgressDlg(nullptr);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find(u"already running"), std::u16string::npos);
    EXPECT_TRUE(ReadDrive(u'U', "KovraData").empty());
}

// A one-touch press whose Expert Mode settings cannot be used explains why and opens the wizard with nothing selected:
// the selection the user made for the last Instant Backup is not what the press is to back up.
TEST_F(BackupWizardTest, APressWithUnusableSettingsOpensTheWizardWithNothingSelected) {
    m_drive.Write("Data/a.txt", "alpha");
    SaveSelection();
    CExpertSystemSetting page;
    ASSERT_TRUE(page.CreatePage(&m_host));
    ASSERT_EQ(page.GetOneTouchAction(), static_cast<DWORD>(CExpertSystemSetting::kOneTouchBackup));
    std::vector<std::u16string> boxes;
    platform::ui::ScopedPromptHook hook([&](const platform::ui::PromptInfo& info) {
        boxes.push_back(info.text);
        return IDOK;
    });
    bool nextEnabled = true;
    std::thread user([&] {
        HWND hWizard = nullptr;
        ASSERT_TRUE(uitest::Eventually([&] {
            hWizard = FindWindowW(nullptr, u"Instant Backup Wizard");
            return hWizard && IsWindowVisible(hWizard);
        }));
        nextEnabled = IsWindowEnabled(GetDlgItem(hWizard, 12324));
        PostMessageW(hWizard, WM_COMMAND, IDCANCEL, 0);
    });
    page.OnOneTouch(nullptr, 0);
    user.join();
    EXPECT_FALSE(nextEnabled);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], u"Please select \"Backup Source\".");
    page.DestroyWindow();
}

} // namespace
