// The Expert Mode dialog in a program without an application object (a tool, or a test program that made none):
// it starts, follows the drive notices, minimises, hides, goes back to the main menu and is destroyed without the
// application's services, instead of reaching through a null application.
#include "workflows/ExpertModeDlg.h"

#include "app/AppServices.h"
#include "app/AppTestSupport.h"
#include "shared/DiskDriveMonitor.h"
#include "workflows/ExpertPage.h"

#include "resources/KovraIds.h"

#include "platform/afx/WinApp.h"
#include "platform/ui/pump_test_support.h"
#include "platform/ui/winuser_constants.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// The dialog's own messages.
constexpr UINT WM_SHOW_CURRENT_DIALOG = WM_USER + 318;
constexpr UINT WM_OPEN_SECURE_DISK = WM_USER + 3113;
constexpr UINT WM_QUERY_ENCLOSURE = WM_USER + 3116;

// The dialog without pages: only the dialog's own calls are under test.
class CBareExpertDlg : public CExpertModeDlg {
protected:
    std::unique_ptr<CExpertPage> NewPage(int) override { return nullptr; }
};

class ExpertModeNoAppTest : public apptest::MachineTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(apptest::MachineTest::SetUp());
        ASSERT_TRUE(m_resources.Use());
    }
    void TearDown() override { m_resources.Restore(); }

    apptest::ProgramResources m_resources;
};

TEST_F(ExpertModeNoAppTest, TheDialogRunsAndGoesWithoutTheApplicationObject) {
    ASSERT_EQ(AfxGetApp(), nullptr) << "this test program runs without an application object";
    ASSERT_EQ(AppServices(), nullptr);
    CBareExpertDlg dlg;
    ASSERT_TRUE(dlg.Create());
    ASSERT_TRUE(testsupport::PumpUntil([&] { return dlg.IsInitialized() != FALSE; }));
    for (const WPARAM what :
         {DRIVE_NOTIFY_DISK_ADDED, DRIVE_NOTIFY_VOLUME_ADDED, DRIVE_NOTIFY_DISK_REMOVED, DRIVE_NOTIFY_VOLUME_REMOVED})
        dlg.SendMessage(WM_DRIVE_NOTIFY, what, 3);
    dlg.SendMessage(WM_OPEN_SECURE_DISK, 0, 0);
    dlg.SendMessage(WM_QUERY_ENCLOSURE);
    dlg.SendMessage(WM_SHOW_CURRENT_DIALOG, 1, 0);
    dlg.SendMessage(WM_SYSCOMMAND, SC_MINIMIZE, 0);
    dlg.ShowWindow(SW_SHOW);
    dlg.SendMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_FALSE(dlg.IsWindowVisible());
    dlg.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_EXPERT_MAIN_MENU, BN_CLICKED), 0);
    dlg.SendMessage(WM_ENDSESSION, TRUE, 0);
    EXPECT_TRUE(dlg.DestroyWindow());
}

} // namespace
