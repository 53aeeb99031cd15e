#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <fstream>

#include "engine/Messages.h"
#include "engine/credentials/CredentialFiles.h"
#include "engine/credentials/PasswordRules.h"
#include "engine/credentials/StartupLogin.h"
#include "support/FakeNetworkSystem.h"
#include "support/TempDir.h"

namespace nimbrel {
namespace {

namespace fs = std::filesystem;
using F = PasswordField;

// The fixture tests write files with this table while StartupLogin receives just a manager built
// from default Settings, so the two tables must agree or the stored passwords would not read back.
const PasswordMaskTable kTable = Settings::defaultPasswordMaskTable();

TEST(PasswordRules, CreationChecksInOrder) {
    struct Case {
        std::string password;
        std::string confirm;
        int message;
    };
    // Lengths 4 and 32 pass; 3 and 33 fail even though both entries match. A mismatch is reported
    // for entries of acceptable length, and message 0 stands for success.
    const Case cases[] = {
        {"abc", "abc", msg::kPasswordTooShort},
        {"", "", msg::kPasswordTooShort},
        {std::string(33, 'a'), std::string(33, 'a'), msg::kPasswordTooLong},
        {"abcd", "abce", msg::kConfirmPassword},
        {"abcd", "abcd", 0},
        {std::string(32, 'a'), std::string(32, 'a'), 0},
    };
    for (const Case& c : cases) {
        const PasswordCheck check = checkNewUtilityPassword(c.password, c.confirm);
        EXPECT_EQ(check.message, c.message) << c.password;
        // A confirmation mismatch also sends the focus to the password field, not to the
        // confirmation.
        EXPECT_EQ(check.focus, c.message == 0 ? F::None : F::Password) << c.password;
    }
}

TEST(PasswordRules, StartupLoginComparesWithKeyFile) {
    const std::string stored32 = maskPassword(kTable, {}, std::string(32, 's'));
    struct Case {
        std::string typed;
        std::optional<std::string> keyFile;
        bool accepted;
        int message;
        bool management;
    };
    // Message 0 does not mean accepted: a missing or empty key file refuses the login silently, so
    // callers have to look at the accepted flag. Length errors leave management unchosen, while a
    // wrong password of valid length counts as having chosen it. The row with 31 characters shows
    // that a prefix of the stored password is not enough.
    const Case cases[] = {
        {"abc", stored32, false, msg::kPasswordTooShort, false},
        {std::string(33, 's'), stored32, false, msg::kPasswordTooLong,
         false},  // refused before key.dat is read
        {std::string(32, 's'), stored32, true, 0, true},
        {std::string(31, 's'), stored32, false, msg::kPasswordIncorrect, true},
        {"ssss", std::nullopt, false, 0, true},  // unreadable key.dat: no message, still management
        {"ssss", std::string(), false, 0, true},
    };
    for (const Case& c : cases) {
        const UtilityLoginCheck check = checkUtilityLogin(c.typed, c.keyFile, kTable);
        EXPECT_EQ(check.accepted, c.accepted) << c.typed;
        EXPECT_EQ(check.message, c.message) << c.typed;
        EXPECT_EQ(check.managementChosen, c.management) << c.typed;
    }
}

TEST(PasswordRules, ChangeChecksInOrderWithTheirFocus) {
    const std::optional<std::string> stored = maskPassword(kTable, {}, "current");
    struct Case {
        std::string current;
        std::string next;
        std::string confirm;
        std::optional<std::string> keyFile;
        int message;
        F focus;
    };
    // Rows fail in more than one way to pin the order. With new "x" and an empty confirmation the
    // answer is "empty", so emptiness is tested on the three fields before length. With "abc"
    // against "abcd" it is "too short", so length comes before the match. A mismatch puts the
    // focus on the new password.
    const Case cases[] = {
        {"", "", "", stored, msg::kPasswordEmpty, F::Current},
        {"current", "", "x", stored, msg::kPasswordEmpty, F::New},
        {"current", "x", "", stored, msg::kPasswordEmpty, F::Confirm},
        {"current", "abc", "abcd", stored, msg::kPasswordTooShort, F::New},
        {"current", "abcd", "abc", stored, msg::kPasswordTooShort, F::Confirm},
        {"current", std::string(33, 'n'), std::string(33, 'n'), stored, msg::kPasswordTooLong, F::New},
        {"wrong", "abcd", "abcd", stored, msg::kCurrentPasswordIncorrect, F::Current},
        {"wrong", "abcd", "abcd", std::nullopt, 0, F::None},  // no key.dat to compare with
        {"current", "abcd", "abce", stored, msg::kPasswordsInconsistent, F::New},
        {"current", "abcd", "abcd", stored, 0, F::None},
    };
    for (const Case& c : cases) {
        const PasswordCheck check = checkPasswordChange(c.current, c.next, c.confirm, c.keyFile, kTable);
        EXPECT_EQ(check.message, c.message) << c.current << "/" << c.next << "/" << c.confirm;
        EXPECT_EQ(check.focus, c.focus) << c.current << "/" << c.next << "/" << c.confirm;
    }
}

class StartupLoginTest : public ::testing::Test {
  protected:
    StartupLoginTest() : manager(Settings{}, std::make_unique<test::FakeNetworkSystem>()) {}
    fs::path folder() const { return dir.path(); }
    // Binary mode keeps the bytes as given, and the temporary stream closes at the end of the
    // statement, so the file is complete when this returns.
    void writeFile(const fs::path& path, std::string_view bytes) {
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    // Declared before the manager, so the folder is created first and removed last.
    test::TempDir dir;
    SearchManager manager;
};

TEST_F(StartupLoginTest, ShortKeyFileDeletesTheLoginListAndAsksForAPassword) {
    // Three bytes do not make a usable key file, so begin() returns false and the login list,
    // which depends on the lost password, is deleted.
    writeFile(folder() / "key.dat", "abc");
    writeFile(folder() / "custom.dat", "[ITEM0]\nDefaultLogin=1\n");
    StartupLogin login(manager, folder());
    EXPECT_FALSE(login.begin());
    EXPECT_FALSE(fs::exists(folder() / "custom.dat"));

    // A refused creation must leave no key file behind. The later success reports the rule check
    // and the saving separately, because a valid password can still fail to be written.
    EXPECT_EQ(login.createPassword("abcd", "abce").check.message, msg::kConfirmPassword);
    EXPECT_FALSE(keyFilePresent(folder()));
    const auto created = login.createPassword(std::string(32, 'q'), std::string(32, 'q'));
    EXPECT_TRUE(created.check.ok());
    EXPECT_TRUE(created.saved);
    EXPECT_TRUE(login.chooseManagement(std::string(32, 'q')).accepted);
}

TEST_F(StartupLoginTest, ManagementLoadsTheListUnderTheTypedPassword) {
    ASSERT_TRUE(writeKeyFile(folder(), kTable, "utility"));
    ASSERT_TRUE(writeLoginFile(folder(), kTable, "utility", true,
                               {{"198.18.0.10", "root", "00:1A:2B:00:00:01", "device-pw"}}));
    StartupLogin login(manager, folder());
    ASSERT_TRUE(login.begin());
    EXPECT_EQ(login.utilityPassword(), manager.settings().secondDefaultPassword);  // the placeholder

    // One wrong letter at the right length: the refusal must select neither management nor
    // search-only, leaving the object ready for the next attempt.
    EXPECT_EQ(login.chooseManagement("utilitx").message, msg::kPasswordIncorrect);
    EXPECT_FALSE(login.managementLoggedIn());
    EXPECT_FALSE(manager.searchOnly);

    EXPECT_TRUE(login.chooseManagement("utility").accepted);
    EXPECT_TRUE(login.managementLoggedIn());
    EXPECT_EQ(login.utilityPassword(), "utility");
    EXPECT_TRUE(manager.defaultLoginEnabled);
    // Custom entries are keyed by MAC address; at() throws if the entry was not loaded, which
    // fails the test.
    EXPECT_EQ(manager.loginTable().customEntries().at("00:1A:2B:00:00:01").password, "device-pw");
}

TEST_F(StartupLoginTest, SearchOnlyNeverReadsTheKeyFile) {
    fs::create_directory(folder() / "key.dat");  // unreadable as a file
    StartupLogin login(manager, folder());
    login.chooseSearchOnly();
    EXPECT_TRUE(manager.searchOnly);
    EXPECT_FALSE(login.managementLoggedIn());
}

TEST_F(StartupLoginTest, PasswordChangeKeepsStoredPasswordsReadableEvenWhenItFails) {
    const std::vector<LoginFileEntry> entries = {{"Default1", "admin", "*", "zelt"},
                                                 {"198.18.0.10", "root", "00:1A:2B:00:00:01", "device-pw"}};
    ASSERT_TRUE(writeKeyFile(folder(), kTable, "old-password"));
    ASSERT_TRUE(writeLoginFile(folder(), kTable, "old-password", true, entries));
    const std::string longNew(32, 'n');

    {
        // Room for key.dat but not for custom.dat: the change must not leave them keyed apart.
        rlimit saved{};
        ::getrlimit(RLIMIT_FSIZE, &saved);
        // Exceeding the file size limit raises SIGXFSZ, which ends the process by default.
        // Ignored, it lets the write fail with an error that the code under test can report.
        auto* previous = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved;
        // Lowering just the soft limit lets an unprivileged process raise it again afterwards.
        limit.rlim_cur = 40;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const PasswordChange result = changeUtilityPassword(folder(), kTable, "old-password", longNew);
        ::setrlimit(RLIMIT_FSIZE, &saved);
        // The limit and the handler are restored before the result is checked, so the test's own
        // output cannot run into the limit.
        std::signal(SIGXFSZ, previous);
        EXPECT_EQ(result, PasswordChange::SaveFailed);
    }
    EXPECT_TRUE(checkUtilityLogin("old-password", readKeyFileBytes(folder()), kTable).accepted);

    // Repeating the same call works because the failed attempt left the old password in force.
    ASSERT_EQ(changeUtilityPassword(folder(), kTable, "old-password", longNew), PasswordChange::Updated);
    EXPECT_TRUE(checkUtilityLogin(longNew, readKeyFileBytes(folder()), kTable).accepted);
    StartupLogin login(manager, folder());
    login.begin();
    ASSERT_TRUE(login.chooseManagement(longNew).accepted);
    EXPECT_EQ(manager.loginTable().customEntries().at("00:1A:2B:00:00:01").password, "device-pw");
    EXPECT_EQ(manager.loginTable().firstDefault().password, "zelt");
    EXPECT_TRUE(manager.defaultLoginEnabled);
}

TEST_F(StartupLoginTest, PasswordChangeOverALoginListItCannotReadChangesNothing) {
    ASSERT_TRUE(writeKeyFile(folder(), kTable, "old-password"));
    ASSERT_TRUE(writeLoginFile(folder(), kTable, "old-password", true,
                               {{"Default1", "admin", "*", "zelt"}, {"Default2", "admin", "**", "lusk"}}));
    // This section supplies ip, username and mac but no password, and it is the one entry counted
    // as damaged below.
    std::ofstream(folder() / "custom.dat", std::ios::app)
        << "[ITEM7]\nip=198.18.0.7\nusername=u\nmac=00:1A:2B:00:00:07\n";
    // Reads a file's raw bytes; it is used again after the refused change to prove that both files
    // are identical to the last byte.
    const auto before = [&](const char* name) {
        std::ifstream in(folder() / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    const std::string key = before("key.dat");
    const std::string logins = before("custom.dat");

    EXPECT_EQ(changeUtilityPassword(folder(), kTable, "old-password", "new-password"),
              PasswordChange::LoginListUnreadable);
    EXPECT_EQ(before("key.dat"), key);
    EXPECT_EQ(before("custom.dat"), logins);

    StartupLogin login(manager, folder());
    ASSERT_TRUE(login.begin());
    // A damaged list does not block the login; the damage is reported separately, with the file's
    // path and the number of entries lost.
    ASSERT_TRUE(login.chooseManagement("old-password").accepted);
    EXPECT_EQ(login.loginFileDamage(),
              (folder() / "custom.dat").string() + ": the login list is damaged: 1 entry could not be read");
}

}  // namespace
}  // namespace nimbrel
