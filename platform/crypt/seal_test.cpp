/*
 * Tests Seal and Unseal against a machine folder of the test's own. A sealed text must open only
 * unchanged, with its context and under the key that sealed it. The key must be made once and
 * private even when threads race to make it under umask 0. A key found readable by others must be
 * narrowed, and a damaged one replaced.
 */
#include "platform/crypt/seal.h"
#include "platform/crypt/wincrypt.h"

#include "platform/base/machine.h"
#include "platform/testing/other_user.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

class SealTest : public ::testing::Test {
protected:
    // Where the header puts the key inside the fixture's machine folder, which m_machine gives
    // each test.
    std::string KeyPath() const { return m_machine.Folder() + "/crypto/seal.key"; }
    platform::machine::ScopedTestMachine m_machine;
};

TEST_F(SealTest, ASealedSecretOpensOnlyWholeWithItsContextAndKey) {
    static constexpr char kSecret[] = "s3cret p\xC3\xA4ss\0word"; // UTF-8, and a zero byte is kept too
    // sizeof counts the terminating zero, so minus one keeps every other byte, the zero in the
    // middle too; building the string from a plain char pointer would stop at that zero.
    const std::string secret(kSecret, sizeof kSecret - 1);
    const auto sealed = platform::crypt::Seal(secret, "remembered\tS:");
    ASSERT_TRUE(sealed.has_value());
    EXPECT_EQ(sealed->find("s3cret"), std::string::npos);
    // The context holds a tab, yet the sealed text holds none, nor any line end.
    EXPECT_EQ(sealed->find_first_of("\t\r\n"), std::string::npos);
    EXPECT_EQ(platform::crypt::Unseal(*sealed, "remembered\tS:"), secret);
    // The same secret sealed again looks different (a nonce of its own), and the empty secret seals too.
    EXPECT_NE(platform::crypt::Seal(secret, "remembered\tS:"), platform::crypt::Seal(secret, "remembered\tS:"));
    EXPECT_EQ(platform::crypt::Unseal(*platform::crypt::Seal("", "c"), "c"), "");

    std::string changed = *sealed;
    // Swaps the middle character for one it surely differs from: 'A' becomes 'B', anything else
    // becomes 'A'.
    changed[changed.size() / 2] = changed[changed.size() / 2] == 'A' ? 'B' : 'A';
    const struct {
        const char* why;
        std::string text;
        std::string context;
    } refused[] = {
        {"another context", *sealed, "remembered\tT:"},
        {"changed", changed, "remembered\tS:"},
        {"cut short", sealed->substr(0, sealed->size() - 4), "remembered\tS:"},
        {"no sealed text", "plain password", "remembered\tS:"},
        {"a form of its own", "9:" + sealed->substr(2), "remembered\tS:"},
        {"not base64", "1:!!!!", "remembered\tS:"},
        {"empty", "", "remembered\tS:"},
    };
    for (const auto& r : refused)
        EXPECT_FALSE(platform::crypt::Unseal(r.text, r.context).has_value()) << r.why;

    // Another machine's key opens nothing of this one.
    platform::machine::ScopedTestMachine other;
    EXPECT_FALSE(platform::crypt::Unseal(*sealed, "remembered\tS:").has_value());
}

TEST_F(SealTest, TheKeyIsTheUsersAloneFromItsFirstMoment) {
    // With umask 0 the process narrows no mode, so the key's private mode must come from the
    // sealing code itself.
    const mode_t previous = umask(0);
    std::vector<std::string> sealed(8);
    {
        // Processes' threads making the key at the same moment end up with one key.
        std::vector<std::thread> threads;
        for (size_t i = 0; i < sealed.size(); ++i)
            threads.emplace_back(
                [&, i] { sealed[i] = platform::crypt::Seal("pw" + std::to_string(i), "c").value_or(""); });
        for (auto& t : threads)
            t.join();
    }
    HCRYPTPROV provider = 0;
    // A new key set made while the umask is still 0 is the key container that the file count below
    // expects beside the key, and it too must come out private.
    ASSERT_TRUE(CryptAcquireContextW(&provider, nullptr, MS_DEF_PROV_W, PROV_RSA_FULL, CRYPT_NEWKEYSET));
    CryptReleaseContext(provider, 0);
    umask(previous);
    // Every thread's text opens under the one key left, so no thread replaced a key that another
    // had already sealed with.
    for (size_t i = 0; i < sealed.size(); ++i)
        EXPECT_EQ(platform::crypt::Unseal(sealed[i], "c"), "pw" + std::to_string(i));

    struct stat st {};
    ASSERT_EQ(stat(KeyPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 32);
    const auto entries = testsupport::WalkTree(m_machine.Folder() + "/crypto");
    EXPECT_EQ(testsupport::NotPrivate(entries), std::vector<std::string>{});
    std::vector<std::string> files;
    for (const auto& e : entries)
        if (!S_ISDIR(e.mode))
            files.push_back(e.path);
    EXPECT_EQ(files.size(), 2u) << "the key and the key container, and no temporary file left";
    // Searchable folders leave only the files' own modes between another user and the files.
    testsupport::LetOthersSearch(testsupport::WalkTree(m_machine.Folder()));
    EXPECT_EQ(testsupport::UsableByOtherUser(files, O_RDONLY), std::vector<std::string>{});
}

TEST_F(SealTest, AKeyFoundOpenIsNarrowedAndADamagedOneReplaced) {
    const auto sealed = platform::crypt::Seal("pw", "c");
    ASSERT_TRUE(sealed.has_value());
    // Opening the key to others must not stop it from working, and using it must bring its mode
    // back to 0600.
    ASSERT_EQ(chmod(KeyPath().c_str(), 0644), 0);
    EXPECT_EQ(platform::crypt::Unseal(*sealed, "c"), "pw");
    struct stat st {};
    ASSERT_EQ(stat(KeyPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // A key cut short opens nothing any more; a new key seals what comes next.
    std::filesystem::resize_file(KeyPath(), 16);
    EXPECT_FALSE(platform::crypt::Unseal(*sealed, "c").has_value());
    const auto again = platform::crypt::Seal("pw2", "c");
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(platform::crypt::Unseal(*again, "c"), "pw2");
    ASSERT_EQ(stat(KeyPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 32);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

} // namespace
