// The way to the application's services from the code below it: a test program of the subsystems runs without an
// application object, and the calls that ask the application answer with their failure values instead of crashing;
// an application object that comes and goes is found while it lives and never after.
#include "app/AppServices.h"

#include "app/AppTestSupport.h"
#include "app/LogViewDlg.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// An application that wants the log tips, so that an answer from it can be told from the failure value.
class CTipsApp : public CTestApp {
public:
    BOOL ShowLogTips() override { return TRUE; }
};

// The shared accessors answer as an application with nothing to offer, and a change goes nowhere.
void ExpectNothingOffered() {
    EXPECT_EQ(AppZentraManager(), nullptr);
    EXPECT_EQ(AppExpertDlg(), nullptr);
    EXPECT_EQ(AppEnclosureWnd(), nullptr);
    EXPECT_EQ(AppMainDlg(), nullptr);
    EXPECT_EQ(AppCurrentDialog(), nullptr);
    AppSetCurrentDialog(nullptr);
}

TEST(AppServicesTest, CallsWithoutTheApplicationObjectFailCleanlyAndReachItWhileItLives) {
    ASSERT_EQ(AfxGetApp(), nullptr) << "this test program runs without an application object";
    EXPECT_EQ(AppServices(), nullptr);
    EXPECT_FALSE(ShowLogTipsCallback(nullptr));
    ExpectNothingOffered();

    auto pApp = std::make_unique<CTipsApp>();
    EXPECT_EQ(AppServices(), static_cast<CAppServices*>(pApp.get()));
    EXPECT_TRUE(ShowLogTipsCallback(nullptr));

    // Once the application object is gone, nothing reaches the freed object.
    pApp.reset();
    EXPECT_EQ(AppServices(), nullptr);
    EXPECT_FALSE(ShowLogTipsCallback(nullptr));
    ExpectNothingOffered();
}

// Every settings key of the program lies under the application's settings root; without the application or its
// root there is no key at all, so that nothing is read from or written to a key at the top of the user's hive.
TEST(AppServicesTest, SettingsKeysLieUnderTheRootAndThereIsNoneWithoutIt) {
    CString strKey = u"left over";
    EXPECT_FALSE(AppSettingsKey(u"Expert\\Monitor", strKey)) << "no application object";
    EXPECT_TRUE(strKey.IsEmpty());

    CTestApp app;
    const struct {
        const char16_t* root;
        const char16_t* subKey;
        BOOL bFound;
        const char16_t* key;
    } cases[] = {
        {u"Software\\Kovra", u"Expert\\Monitor", TRUE, u"Software\\Kovra\\Expert\\Monitor"},
        {u"Software\\Kovra\\", u"CopyProgress", TRUE, u"Software\\Kovra\\CopyProgress"},
        {u"Software\\Kovra", u"", TRUE, u"Software\\Kovra"},
        {u"Software\\Kovra", nullptr, TRUE, u"Software\\Kovra"},
        {u"", u"Expert\\Monitor", FALSE, u""},
        {u"", nullptr, FALSE, u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(platform::Utf16ToUtf8(std::u16string(c.root) + u" + " + (c.subKey ? c.subKey : u"(null)")));
        app.SetRootKey(c.root);
        strKey = u"left over";
        EXPECT_EQ(AppSettingsKey(c.subKey, strKey), c.bFound);
        EXPECT_EQ(std::u16string(strKey.GetString()), c.key);
    }
}

} // namespace
