// The way to the application's services from the code below it: a test program of the subsystems runs without an
// application object, and the calls that ask the application answer with their failure values instead of crashing;
// an application object that comes and goes is found while it lives and never after.
#include "app/AppServices.h"

#include "app/AppTestSupport.h"
#include "app/LogViewDlg.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// An application that wants the log tips, so that an answer from it can be told from the failure value.
class CTipsApp : public CTestApp {
public:
    BOOL ShowLogTips() override { return TRUE; }
};

TEST(AppServicesTest, CallsWithoutTheApplicationObjectFailCleanlyAndReachItWhileItLives) {
    ASSERT_EQ(AfxGetApp(), nullptr) << "this test program runs without an application object";
    EXPECT_EQ(AppServices(), nullptr);
    EXPECT_FALSE(ShowLogTipsCallback(nullptr));

    auto pApp = std::make_unique<CTipsApp>();
    EXPECT_EQ(AppServices(), static_cast<CAppServices*>(pApp.get()));
    EXPECT_TRUE(ShowLogTipsCallback(nullptr));

    // Once the application object is gone, nothing reaches the freed object.
    pApp.reset();
    EXPECT_EQ(AppServices(), nullptr);
    EXPECT_FALSE(ShowLogTipsCallback(nullptr));
}

} // namespace
