// The login that precedes the main window, and the single running copy.

#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <fstream>

#include "engine/Messages.h"
#include "engine/credentials/CredentialFiles.h"
#include "gui/SingleInstance.h"
#include "gui/StartupSequence.h"
#include "gui/TLogin.h"
#include "gui/TPwdInputForm.h"
#include "tests/gui/GuiFixture.h"

namespace nimbrel::test {
namespace {

using gui::TLogin;
using gui::TPwdInputForm;

// Runs the start-up sequence over a temporary folder and scripted answers, then checks its return
// value, the texts the prompter recorded and the mode left in the context. Whether a usable key
// file lies in the folder decides if the password form comes before the login. A test registers
// its whenShown callback before calling runStartupSequence, since the callback has to answer the
// dialog while that call is still running. The last test needs no fixture: two lock objects on one
// file stand for two running copies.
class StartupTest : public GuiFixture {
  protected:
    // Passes a default LoginMode explicitly, so that the mode a test reads afterwards is the one
    // the sequence stored.
    StartupTest() : GuiFixture(LoginMode{}) {}

    void writeFile(std::string_view name, std::string_view bytes) {
        // The stream is a temporary: it is flushed and closed at the end of this statement, so the
        // sequence reads a complete file. Binary mode keeps the byte count exact, which the short
        // key file test depends on.
        std::ofstream(dir.path() / std::string(name), std::ios::binary) << bytes;
    }
    void createKeyFile(const std::string& password) {
        // The assertion leaves only this helper when it fails; the calling test goes on with the
        // failure recorded.
        ASSERT_TRUE(writeKeyFile(dir.path(), manager->settings().passwordMaskTable, password));
    }
    static void type(QDialog* dialog, const char* edit, const QString& text) {
        child<QLineEdit>(dialog, edit)->setText(text);
    }
    static void click(QDialog* dialog, const char* button) { child<QPushButton>(dialog, button)->click(); }

    /// Answers the login dialog: search only, or management with `password`.
    static void login(TLogin* dialog, const QString& password, bool management) {
        // Without management the password is ignored and no radio button is touched, so a
        // search-only login relies on that choice being the dialog's initial one.
        if (management) {
            child<QRadioButton>(dialog, "rbZrnMana")->setChecked(true);
            type(dialog, "edPwd", password);
        }
        // click() runs the button's handlers before it returns, so a caller can check right
        // afterwards whether the dialog is still open.
        click(dialog, "btnOk");
    }
};

TEST_F(StartupTest, WithoutKeyFileThePasswordComesFirstAndCancellingEndsTheProgram) {
    // Queued before the form closes, because the question is asked while the close is being
    // handled.
    prompter.answers = {true};                                             // "Cancel password settings?"
    whenShown<TPwdInputForm>([](TPwdInputForm* form) { form->close(); });  // the title bar's close
    EXPECT_FALSE(gui::runStartupSequence(context));
    EXPECT_EQ(prompter.questions,
              std::vector<std::string>{std::string(messageText(msg::kCancelPasswordSettings))});
    EXPECT_FALSE(keyFilePresent(dir.path()));
}

TEST_F(StartupTest, ShortKeyFileCountsAsMissingOnceTheUserAgreesToLoseTheLoginList) {
    // Three bytes, one short of the minimum of four: the file exists but cannot hold a password.
    writeFile(kKeyFileName, "abc");
    writeFile(kLoginFileName, "[ITEM0]\nDefaultLogin=1\n");
    const std::string problem =
        (dir.path() / "key.dat").string() +
        ": the utility password file is damaged: it holds 3 bytes, a password has at least 4.";
    const std::string question = "The device login list " + (dir.path() / "custom.dat").string() +
                                 " cannot be read without the old utility password and will be deleted.\n"
                                 "Delete it and create a new utility password?";
    EXPECT_FALSE(gui::runStartupSequence(context));  // answered No: nothing changes
    EXPECT_EQ(prompter.warnings, std::vector<std::string>{problem});
    EXPECT_EQ(prompter.questions, std::vector<std::string>{question});
    EXPECT_TRUE(std::filesystem::exists(dir.path() / std::string(kLoginFileName)));
    // The second run repeats the damage warning, so the first one is dropped to let the list below
    // describe that run alone.
    prompter.warnings.clear();

    prompter.answers = {true};
    whenShown<TPwdInputForm>([this](TPwdInputForm* form) {
        // The login list has to be gone before a new password can be entered, not just by the end
        // of the sequence.
        EXPECT_FALSE(std::filesystem::exists(dir.path() / std::string(kLoginFileName)));
        type(form, "edPwd", "abcd");
        type(form, "edPwdConfirm", "abcx");
        click(form, "btnNext");  // refused: not confirmed
        EXPECT_TRUE(form->isVisible());
        type(form, "edPwdConfirm", "abcd");
        click(form, "btnNext");
        // The login dialog follows the password form, so its callback is registered from inside
        // this one. Doing it after Next still works because the login comes up later in the same
        // sequence.
        whenShown<TLogin>([](TLogin* dialog) { login(dialog, {}, false); });
    });
    EXPECT_TRUE(gui::runStartupSequence(context));
    EXPECT_EQ(prompter.warnings,
              (std::vector<std::string>{
                  problem, std::string(messageText(msg::kConfirmPassword)) + "\nThe two entries differ."}));
    EXPECT_TRUE(keyFilePresent(dir.path()));
    EXPECT_TRUE(context.mode.searchOnly);
}

TEST_F(StartupTest, LoginModes) {
    // The last two fields count only when proceeds is true; the loop skips them for the cancelled
    // login.
    struct Case {
        const char* what;
        bool management;
        bool accept;  // false: cancel the dialog
        bool proceeds;
        bool searchOnly;
        bool managementLoggedIn;
    };
    const Case cases[] = {
        {"search only", false, true, true, true, false},
        {"management", true, true, true, false, true},
        {"cancel", false, false, false, false, false},
    };
    for (const Case& c : cases) {
        createKeyFile("right-one");
        // The context and manager are shared by the cases, so the mode of the previous login is
        // cleared first. Otherwise "management" would start with the search-only result of the
        // case before it.
        context.mode = {};
        manager->searchOnly = false;
        whenShown<TLogin>([&](TLogin* dialog) {
            if (!c.accept) {
                click(dialog, "btnCancel");
            } else {
                // The password is handed over for the search-only case too, where login() leaves
                // it untyped.
                login(dialog, "right-one", c.management);
            }
        });
        EXPECT_EQ(gui::runStartupSequence(context), c.proceeds) << c.what;
        if (!c.proceeds) continue;
        EXPECT_EQ(context.mode.searchOnly, c.searchOnly) << c.what;
        EXPECT_EQ(context.mode.managementLoggedIn, c.managementLoggedIn) << c.what;
        if (c.management) {
            EXPECT_EQ(context.utilityPassword, "right-one");
        }
    }
}

TEST_F(StartupTest, WrongManagementPasswordKeepsTheLoginOpen) {
    createKeyFile("right-one");
    whenShown<TLogin>([](TLogin* dialog) {
        // Both attempts run in one callback, which works only because the refused login leaves the
        // same dialog open for the second.
        login(dialog, "wrong-one", true);
        EXPECT_TRUE(dialog->isVisible());
        login(dialog, "right-one", true);
    });
    EXPECT_TRUE(gui::runStartupSequence(context));
    EXPECT_EQ(prompter.warnings, std::vector<std::string>{std::string(messageText(msg::kPasswordIncorrect))});
    EXPECT_TRUE(context.mode.managementLoggedIn);
}

TEST(SingleInstance, SecondCopyIsRefusedUntilTheFirstEnds) {
    TempDir dir;
    const auto file = dir.path() / "app.lock";
    auto first = std::make_unique<gui::SingleInstance>(file);
    ASSERT_TRUE(first->acquire());
    gui::SingleInstance second(file);
    EXPECT_FALSE(second.acquire());
    // Destroying the first object gives up the lock. The same second object then tries again, so
    // an earlier refusal must not leave it unusable.
    first.reset();
    EXPECT_TRUE(second.acquire());
}

}  // namespace
}  // namespace nimbrel::test
