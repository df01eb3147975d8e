// The pages whose service backs up to a destination drive (Auto-Backup, Schedule Backup) follow that drive alike:
// its removal ends the running service and tells the user, its return starts the service again, after the user's
// yes or at once when secure disks mount by themselves.
#include "workflows/ExpertMonitor.h"
#include "workflows/ExpertSchedule.h"

#include "engine/ShellTreeCtrl.h"
#include "shared/DiskDriveMonitor.h"
#include "storage/SecureSetting.h"
#include "workflows/PageSettings.h"
#include "workflows/WorkflowTestSupport.h"

#include "platform/base/strings.h"
#include "platform/registry/registry.h"
#include "platform/ui/input.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/pump_test_support.h"
#include "platform/ui/ui_test_support.h"
#include "platform/ui/winuser_constants.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Runs each service page through the loss and return of its destination drive, once with the user
// asked and once with secure disks mounting by themselves, and checks what the page says and
// whether it runs. A second test checks that page settings without a settings root touch nothing.
// The fixture sets up a config folder, drive U: with serial 0x5555, a running manager and a host
// window. Each round clears the page's key, stores the secure setting, the tree selection and a
// service running to U:, then creates the page and feeds it drive notices through Notify.
class CServiceHost : public CWnd {};

// One page with a service: how it is made, where its settings and selection are, and what it says.
struct ServicePage {
    const char* name;
    std::function<std::unique_ptr<CExpertPage>()> make;
    LPCTSTR subKey;
    // treeKind, treeDialog and selection go to SaveSelection, which stores the page's tree
    // selection before the page exists.
    int treeKind;
    UINT treeDialog;
    LPCTSTR selection;
    // The exact texts the prompt hook must catch: the notice on removal, then the restart question
    // when the user is asked.
    const char16_t* gone;
    const char16_t* found;
};

// Two pages, each run twice by the loop below, once per secure-disk setting, so four rounds in
// all.
const ServicePage kPages[] = {
    {"Auto-Backup", [] { return std::unique_ptr<CExpertPage>(std::make_unique<CExpertMonitor>()); }, u"Expert\\Monitor",
     kTreeMonitor, IDD_EXPERT_AUTO_BACKUP, u"T:\\program\\Config\\ExpertMonitorBackup.rpr",
     u"Auto-Backup service is terminated due to the disappearance of the destination drive!",
     u"Auto-Backup destination is detected, do you want to start the Auto-Backup service?"},
    {"Schedule Backup", [] { return std::unique_ptr<CExpertPage>(std::make_unique<CExpertSchedule>()); },
     u"Expert\\Schedule", kTreeBackup, IDD_EXPERT_SCHEDULE, u"T:\\program\\Config\\ExpertScheduleBackup.rpr",
     u"Schedule backup service is terminated due to the disappearance of the destination drive!",
     u"Schedule backup destination is detected, do you want to start the schedule backup service?"},
};

class ExpertPageTest : public WorkflowTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(WorkflowTest::SetUp());
        ASSERT_NO_FATAL_FAILURE(UseConfigFolder());
        // Serial 0x5555 is the one StoreRunning writes as DestSerialNo, so the stored destination
        // matches this drive.
        AddDrive(u'U', 0x5555);
        ASSERT_NO_FATAL_FAILURE(StartManager());
        ASSERT_TRUE(m_host.CreateEx(0, nullptr, u"Host", WS_OVERLAPPEDWINDOW, 0, 0, 820, 520, nullptr, nullptr));
        m_drive.Write("Data/a.txt", "alpha");
    }
    void DestroyWindows() override {
        // The loop resets m_page after each round, so it can be null here; the page goes before
        // the host it was created on.
        if (m_page && m_page->GetSafeHwnd())
            m_page->DestroyWindow();
        m_host.DestroyWindow();
    }

    // The service stored as running to U: (a daily schedule two hours ahead for the schedule).
    static void StoreRunning(const ServicePage& page) {
        const CPageSettings settings(page.subKey);
        ASSERT_TRUE(settings.WriteString(u"DestDrive", u"U:"));
        ASSERT_TRUE(settings.WriteDword(u"DestSerialNo", 0x5555));
        ASSERT_TRUE(settings.WriteDword(u"Running", 1));
        const CTime ahead = CTime::GetCurrentTime() + CTimeSpan(0, 2, 0, 0);
        CString date, time;
        // Fields are written without leading zeros: nine minutes past the hour reads as 9, not 09.
        date.Format(u"%d/%d/%d", ahead.GetYear(), ahead.GetMonth(), ahead.GetDay());
        time.Format(u"%d:%d:%d", ahead.GetHour(), ahead.GetMinute(), ahead.GetSecond());
        ASSERT_TRUE(settings.WriteString(u"StartDate", date));
        ASSERT_TRUE(settings.WriteString(u"StartTime", time));
        ASSERT_TRUE(settings.WriteDword(u"Repeat", 1));
    }
    void Notify(int what) {
        // lParam is the drive's index counted from A: 'U' - 'A' gives 20.
        m_page->SendMessage(WM_DRIVE_NOTIFY, static_cast<WPARAM>(what), u'U' - u'A');
        // Draining runs the handlers to their end, so any message box they raise is already in
        // boxes when the test checks.
        platform::ui::DrainMessages();
    }

    CServiceHost m_host;
    std::unique_ptr<CExpertPage> m_page;
};

TEST_F(ExpertPageTest, AServiceEndsWithItsDestinationAndStartsAgainOnItsReturn) {
    for (const ServicePage& page : kPages) {
        for (const bool autoMount : {false, true}) {
            SCOPED_TRACE(std::string(page.name) + (autoMount ? ", secure disks mount by themselves" : ", asked"));
            // Either the key is removed or it was never there; both rounds of a page share the
            // key, so each round starts from no stored settings.
            ASSERT_TRUE(CPageSettings(page.subKey).RemoveKey() || !CPageSettings(page.subKey).Exists());
            ASSERT_TRUE(CSecureSetting::SetSecureSetting(autoMount, autoMount ? u"secret" : u""));
            ASSERT_NO_FATAL_FAILURE(SaveSelection(m_host, page.selection, page.treeDialog, page.treeKind));
            ASSERT_NO_FATAL_FAILURE(StoreRunning(page));
            std::vector<std::u16string> boxes;
            // Records every box and answers it with its first button, which for the restart
            // question is the yes.
            platform::ui::ScopedPromptHook hook([&](const platform::ui::PromptInfo& info) {
                boxes.push_back(info.text);
                return info.buttons.front();
            });
            m_page = page.make();
            ASSERT_TRUE(m_page->CreatePage(&m_host));
            // The page starts the stored running service by itself; pumping waits until it does.
            ASSERT_TRUE(testsupport::PumpUntil([&] { return m_page->IsRunning() != FALSE; }));

            Notify(DRIVE_NOTIFY_VOLUME_REMOVED);
            EXPECT_FALSE(m_page->IsRunning());
            // Exactly one box so far, the removal notice; the stored Running flag must still be 1
            // afterwards.
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0], page.gone);
            DWORD dwRunning = 0;
            EXPECT_TRUE(CPageSettings(page.subKey).ReadDword(u"Running", dwRunning) && dwRunning == 1)
                << "the service stays wanted for the drive's return";

            Notify(DRIVE_NOTIFY_VOLUME_ADDED);
            EXPECT_TRUE(testsupport::PumpUntil([&] { return m_page->IsRunning() != FALSE; }));
            if (autoMount) {
                // With auto-mount the service comes back without a second box.
                EXPECT_EQ(boxes.size(), 1u) << "no question";
            } else {
                ASSERT_EQ(boxes.size(), 2u);
                EXPECT_EQ(boxes[1], page.found);
            }
            m_page->DestroyWindow();
            m_page.reset();
        }
    }
}

// Without the application's settings root a page has no settings key: its reads give the defaults, its writes
// fail, and nothing lands in a key of its own at the top of the user's hive.
TEST_F(ExpertPageTest, APagesSettingsWithoutTheSettingsRootReadDefaultsAndWriteNothing) {
    // An empty root key leaves every page without a settings key.
    theApp.SetRootKey(u"");
    const CPageSettings settings(u"Expert\\Monitor");
    EXPECT_TRUE(settings.GetKeyPath().IsEmpty());
    EXPECT_FALSE(settings.WriteString(u"DestDrive", u"U:"));
    EXPECT_FALSE(settings.WriteDword(u"Running", 1));
    EXPECT_FALSE(settings.Exists());
    CString strDrive = u"default";
    DWORD dwRunning = 7;
    EXPECT_FALSE(settings.ReadString(u"DestDrive", strDrive));
    EXPECT_FALSE(settings.ReadDword(u"Running", dwRunning));
    EXPECT_EQ(strDrive, CString(u"default"));
    EXPECT_EQ(dwRunning, 7u);
    EXPECT_FALSE(settings.DeleteValue(u"Running"));
    EXPECT_FALSE(settings.RemoveKey());
    // Neither the relative nor the backslash-led form of either subkey may exist under the user's
    // hive.
    for (const LPCTSTR key : {u"Expert", u"\\Expert", u"Expert\\Monitor", u"\\Expert\\Monitor"}) {
        platform::OwnedKey opened;
        EXPECT_NE(RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_READ, opened.put()), ERROR_SUCCESS)
            << platform::Utf16ToUtf8(key);
    }
    platform::OwnedKey user;
    // An empty subkey opens the hive itself, so the values below are looked for at its top.
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"", 0, KEY_READ, user.put()), ERROR_SUCCESS);
    for (const LPCTSTR value : {u"DestDrive", u"Running"})
        EXPECT_NE(RegQueryValueExW(user.get(), value, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS)
            << platform::Utf16ToUtf8(value);
}

} // namespace
