#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <fstream>

#include "engine/Messages.h"
#include "engine/credentials/CredentialFiles.h"
#include "engine/credentials/LoginListModel.h"
#include "protocol/Discovery.h"
#include "support/Bytes.h"
#include "support/FakeNetworkSystem.h"
#include "support/RecordingPrompter.h"
#include "support/TempDir.h"

namespace nimbrel {
namespace {

namespace fs = std::filesystem;

// The four values differ from each other and from the logins in the test files, so a row shows
// where its login came from.
Settings siteSettings() {
    Settings s;
    s.firstDefaultUser = "site-admin";
    s.firstDefaultPassword = "site-pw-1";
    s.secondDefaultUser = "site-op";
    s.secondDefaultPassword = "site-pw-2";
    return s;
}

class LoginListModelTest : public ::testing::Test {
  protected:
    LoginListModelTest() : manager(siteSettings(), std::make_unique<test::FakeNetworkSystem>()) {}

    // Takes the path of a real answer: the bytes are built by hand, parsed by acceptAnswer and
    // passed to the manager. The result is dereferenced unchecked, so the fields must make a valid
    // answer.
    void discover(const std::string& mac, const std::string& ip) {
        test::AnswerFields f;
        f.mac = mac;
        f.ip = ip;
        const auto bytes = test::handMadeAnswer(f);
        const auto answer = acceptAnswer(bytes);
        manager.onDiscoveryAnswer(answer->payload, answer->header);
    }
    // Each call gives a new model on the same manager and folder, and fill() has to run before its
    // rows are used. Passwords in test files must be encoded under "utility" to be readable here.
    LoginListModel model() { return LoginListModel(manager, dir.path(), "utility"); }
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before a model reads it.
    void writeLoginFile(const std::string& text) { std::ofstream(dir.path() / "custom.dat") << text; }

    test::TempDir dir;
    SearchManager manager;
    test::RecordingPrompter prompter;
};

TEST_F(LoginListModelTest, WithoutAFileTheDefaultsComeFromTheSettings) {
    LoginListModel m = model();
    m.fill();
    EXPECT_EQ(m.rows(), (std::vector<LoginRow>{{"Default1", "*", "site-admin", "site-pw-1"},
                                               {"Default2", "**", "site-op", "site-pw-2"}}));
    EXPECT_FALSE(m.defaultLoginEnabled());
}

TEST_F(LoginListModelTest, FillPutsMissingDefaultsFirstAndSkipsAnEntryWithoutPassword) {
    const PasswordMaskTable& t = manager.settings().passwordMaskTable;
    const std::string pw = encodeStoredPassword(t, "utility", "dev-pw-1");
    discover("00:1A:2B:00:00:01", "198.18.0.77");
    discover("00:1A:2B:00:00:09", "198.18.0.99");
    writeLoginFile(
        "[ITEM0]\nDefaultLogin=1\n"
        "[ITEM1]\nip=198.18.0.10\nusername=root\nmac=00:1A:2B:00:00:01\npwd=" +
        pw +
        "\n"
        "[ITEM2]\nip=198.18.0.11\nusername=op\nmac=00:1A:2B:00:00:02\npwd=" +
        pw +
        "\n"
        "[ITEM3]\nip=198.18.0.12\nusername=op\nmac=00:1A:2B:00:00:03\npwd=\n"
        "[ITEM4]\nip=198.18.0.13\nusername=op\nmac=00:1A:2B:00:00:04\npwd=" +
        pw + "\n");
    LoginListModel m = model();
    m.fill();
    EXPECT_TRUE(m.defaultLoginEnabled());
    EXPECT_EQ(m.rows(), (std::vector<LoginRow>{{"Default1", "*", "site-admin", "site-pw-1"},
                                               {"Default2", "**", "site-op", "site-pw-2"},
                                               {"198.18.0.77", "00:1A:2B:00:00:01", "root", "dev-pw-1"},
                                               {"198.18.0.11", "00:1A:2B:00:00:02", "op", "dev-pw-1"},
                                               {"198.18.0.13", "00:1A:2B:00:00:04", "op", "dev-pw-1"}}));
    EXPECT_EQ(m.foundDevices(), std::vector<std::string>{"198.18.0.99 - 00:1A:2B:00:00:09"});
    // The one entry counted is ITEM3 with its empty password.
    EXPECT_EQ(m.damageText(), (dir.path() / "custom.dat").string() +
                                  ": the login list is damaged: 1 entry could not be read");
}

TEST_F(LoginListModelTest, AddDeleteAndValidation) {
    discover("00:1A:2B:00:00:05", "198.18.0.5");
    LoginListModel m = model();
    m.fill();
    ASSERT_EQ(m.foundDevices().size(), 1u);
    // The text from foundDevices is passed back as it is. The new row follows the two defaults at
    // index 2 and starts with the first default login.
    const auto added = m.addFoundDevice(m.foundDevices().front(), prompter);
    ASSERT_EQ(added, 2u);
    EXPECT_EQ(m.rows()[2], (LoginRow{"198.18.0.5", "00:1A:2B:00:00:05", "site-admin", "site-pw-1"}));

    const auto before = m.rows();
    // Adding a device does not take it off the found list, so the same text can be offered again
    // and must be refused by the check for duplicates.
    EXPECT_FALSE(m.addFoundDevice(m.foundDevices().front(), prompter));
    EXPECT_EQ(prompter.warnings, std::vector<std::string>{"Device exists in list."});
    EXPECT_FALSE(m.addFoundDevice("", prompter));
    // Rows 0 and 1 are the default logins, which cannot be removed.
    EXPECT_FALSE(m.remove(0));
    EXPECT_FALSE(m.remove(1));
    EXPECT_EQ(m.rows(), before);

    struct Case {
        std::string user;
        std::string password;
        int message;
    };
    // A password has 4 to 32 characters and a user name 1 to 32. An empty user gives the message
    // for a short password, and a user of 33 characters the one for a long password. Zero stands
    // for no fault.
    const Case cases[] = {
        {"u", "abc", msg::kPasswordTooShort},
        {"", "abcd", msg::kPasswordTooShort},
        {"u", std::string(33, 'p'), msg::kPasswordTooLong},
        {std::string(33, 'u'), "abcd", msg::kPasswordTooLong},
        {std::string(32, 'u'), std::string(32, 'p'), 0},
    };
    // Row 2 is overwritten in each round, so a fault belongs to the current case and not to an
    // earlier one.
    for (const Case& c : cases) {
        m.setUser(2, c.user);
        m.setPassword(2, c.password);
        const auto fault = m.validate();
        EXPECT_EQ(fault ? fault->message : 0, c.message) << c.user << "/" << c.password;
        if (fault) {
            EXPECT_EQ(fault->row, 2u);
        }
    }
    EXPECT_TRUE(m.remove(2));
    EXPECT_EQ(m.rows().size(), 2u);
}

TEST_F(LoginListModelTest, SaveWritesEveryRowAndReloadsTheTable) {
    LoginListModel m = model();
    m.fill();
    m.setDefaultLoginEnabled(true);
    m.setPassword(0, "zelt-2");
    // A device that is not found right now keeps its login.
    ASSERT_TRUE(m.addDevice("00:1A:2B:00:00:07", "", prompter));
    m.setUser(2, "root");
    m.setPassword(2, "pw-1234");
    // A login learned earlier for the same device. The save must drop it, or the table would hold
    // it beside the password just entered.
    manager.loginTable().learn("00:1A:2B:00:00:07", {"old", "learned"});

    EXPECT_EQ(m.save(prompter), LoginListModel::SaveResult::Saved);
    EXPECT_EQ(prompter.informations, std::vector<std::string>{"Save OK."});
    EXPECT_FALSE(manager.loginTable().learned("00:1A:2B:00:00:07"));
    // The manager's own table and switch are up to date right after the save, without a separate
    // load.
    EXPECT_EQ(manager.loginTable().customEntries().at("00:1A:2B:00:00:07").password, "pw-1234");
    EXPECT_EQ(manager.loginTable().firstDefault().password, "zelt-2");
    EXPECT_TRUE(manager.defaultLoginEnabled);

    // A second model knows just what the file and the manager hold, so equal rows show that no
    // edit was lost on the way.
    LoginListModel again = model();
    again.fill();
    EXPECT_EQ(again.rows(), m.rows());
    EXPECT_TRUE(again.defaultLoginEnabled());
}

TEST_F(LoginListModelTest, RefusedOrFailedSaveKeepsTheOldFile) {
    LoginListModel m = model();
    m.fill();
    ASSERT_EQ(m.save(prompter), LoginListModel::SaveResult::Saved);
    std::ifstream in(dir.path() / "custom.dat");
    const std::string old{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};

    // Three characters are one too few, so this save ends at validation and the failure below is
    // the first to reach the disk.
    m.setPassword(1, "abc");
    EXPECT_EQ(m.save(prompter), LoginListModel::SaveResult::Invalid);
    EXPECT_EQ(prompter.warnings.back(), messageText(msg::kPasswordTooShort));

    m.setPassword(1, "long-enough");
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    // With SIGXFSZ ignored a write past the limit returns an error; by default the signal would
    // end the test process.
    auto* previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved;
    // Eight bytes are too few for even the first section and its key.
    limit.rlim_cur = 8;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const auto result = m.save(prompter);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // Limit and signal are both back before the result is checked, so the test's own output is not
    // cut off by the limit.
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(result, LoginListModel::SaveResult::Failed);
    EXPECT_EQ(prompter.warnings.back(), "Save Fail.");

    LoginListModel reread = model();
    reread.fill();
    // The second default still has the password of the first save; neither "abc" nor "long-enough"
    // got into the file.
    EXPECT_EQ(reread.rows()[1].password, "site-pw-2");
}

TEST_F(LoginListModelTest, SavingOverADamagedFileTellsWhereThePreviousOneIsKept) {
    const PasswordMaskTable& t = manager.settings().passwordMaskTable;
    std::string text = "[ITEM0]\nDefaultLogin=0\n";
    for (int n = 1; n <= 5; ++n) {
        // Reading stops at the gap after ITEM2. ITEM4, ITEM5 and the renamed ITEM30 are out of
        // reach, which makes the three entries in the message.
        const std::string section = n == 3 ? "ITEM30" : "ITEM" + std::to_string(n);
        text += "[" + section + "]\nip=198.18.0." + std::to_string(n) + "\nusername=u\nmac=00:1A:2B:00:00:0" +
                std::to_string(n) + "\npwd=" + encodeStoredPassword(t, "utility", "pw-1234") + "\n";
    }
    writeLoginFile(text);
    LoginListModel m = model();
    m.fill();
    EXPECT_NE(m.damageText().find("the login list is damaged: 3 entries could not be read"),
              std::string::npos);
    ASSERT_TRUE(m.addDevice("00:1A:2B:00:00:0B", "198.18.0.11", prompter));
    // A device added by hand goes to the end of the list, so the last index is its row.
    m.setPassword(m.rows().size() - 1, "pw-5678");

    EXPECT_EQ(m.save(prompter), LoginListModel::SaveResult::Saved);
    const fs::path backup = dir.path() / "custom.dat.bak";
    // The note about the backup comes before the success message and is given only for a file that
    // was damaged.
    EXPECT_EQ(prompter.informations,
              (std::vector<std::string>{"The previous login list is kept as " + backup.string() + ".",
                                        "Save OK."}));
    std::ifstream in(backup);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), text);
    // The save wrote a list that can be read whole, so the same model no longer reports damage,
    // even without another fill().
    EXPECT_TRUE(m.damageText().empty());
}

TEST_F(LoginListModelTest, MacAddressesMatchInAnyLetterCaseAndAreStoredUpperCase) {
    discover("00:1A:2B:00:00:0C", "198.18.0.12");
    const PasswordMaskTable& t = manager.settings().passwordMaskTable;
    writeLoginFile("[ITEM1]\nip=198.18.0.9\nusername=root\nmac=00:1a:2b:00:00:0c\npwd=" +
                   encodeStoredPassword(t, "utility", "pw-1234") + "\n");
    LoginListModel m = model();
    m.fill();
    ASSERT_EQ(m.rows().size(), 3u);
    // The login comes from the entry with the lower-case MAC and the address from the discovery,
    // which shows that the two were joined into one row.
    EXPECT_EQ(m.rows()[2], (LoginRow{"198.18.0.12", "00:1A:2B:00:00:0C", "root", "pw-1234"}));
    EXPECT_TRUE(m.foundDevices().empty()) << "a listed device is offered again";
    EXPECT_FALSE(m.addDevice("00:1A:2B:00:00:0C", "", prompter));
    EXPECT_EQ(prompter.warnings, std::vector<std::string>{"Device exists in list."});
    // The lookup takes a mix of both letter cases as well.
    EXPECT_EQ(m.findRow("00:1a:2B:00:00:0c"), 2u);

    const auto added = m.addDevice("00:1a:2b:00:00:0d", "198.18.0.13", prompter);
    ASSERT_TRUE(added);
    // The MAC is turned to upper case when the row is added, not just when it is saved.
    EXPECT_EQ(m.rows()[*added].mac, "00:1A:2B:00:00:0D");
}

}  // namespace
}  // namespace nimbrel
