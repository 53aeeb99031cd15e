// "Device Login Options": adding found devices, deleting rows, and the checks before saving.

#include <QComboBox>
#include <QLabel>
#include <QTableWidget>
#include <fstream>

#include "engine/Messages.h"
#include "engine/credentials/CredentialFiles.h"
#include "gui/TCustomizeZrnPwdForm.h"
#include "tests/gui/GuiFixture.h"

namespace nimbrel::test {
namespace {

// The login list window is driven through its own button handlers over two discovered devices, and
// its grid, the recorded prompts and the file on disk are checked after each step. The devices are
// delivered with the higher MAC address first, so the lower one heading the combo box shows that
// arrival order does not count. One test edits and saves a sound list, the other opens a damaged
// file and saves over it. Prompter answers have to be set before the save that asks for them.
class LoginListTest : public GuiFixture {
  protected:
    LoginListTest() {
        deliver("00:00:00:00:00:02", "198.18.0.12");
        deliver("00:00:00:00:00:01", "198.18.0.11");
    }
    // The cell must exist, because item() gives null for an empty one. The tests therefore assert
    // the row count first.
    std::string cell(QTableWidget* grid, int row, int column) {
        return grid->item(row, column)->text().toStdString();
    }
};

TEST_F(LoginListTest, AddDeleteAndValidate) {
    bool searched = false;
    gui::TCustomizeZrnPwdForm form(context, [&] { searched = true; });
    auto* grid = child<QTableWidget>(&form, "sg");
    auto* found = child<QComboBox>(&form, "cbZRNS");
    // Two rows, "*" and "**", are there before anything is added, so added devices start at row 2.
    ASSERT_EQ(grid->rowCount(), 2);
    EXPECT_EQ(cell(grid, 0, 1), "*");
    EXPECT_EQ(cell(grid, 1, 1), "**");
    EXPECT_EQ(cell(grid, 1, 3), "****");  // the password is masked
    ASSERT_EQ(found->count(), 2);
    EXPECT_EQ(found->itemText(0).toStdString(), "198.18.0.11 - 00:00:00:00:00:01");

    // Both clicks add the same device, as the combo box has not moved: the first makes row 2, the
    // second only warns.
    form.btnAddClick();
    form.btnAddClick();
    EXPECT_EQ(prompter.warnings,
              std::vector<std::string>{std::string(messageText(msg::kDeviceExistsInList))});
    ASSERT_EQ(grid->rowCount(), 3);
    EXPECT_EQ(cell(grid, 2, 0), "198.18.0.11");
    EXPECT_EQ(cell(grid, 2, 2), "admin");

    found->setCurrentIndex(1);
    form.btnAddClick();
    ASSERT_EQ(grid->rowCount(), 4);
    // Row 0 holds "*" and stays when deleted. Row 2 does go, and the second device moves up into
    // its place.
    grid->setCurrentCell(0, 0);
    form.btnDelClick();
    EXPECT_EQ(grid->rowCount(), 4);
    grid->setCurrentCell(2, 0);
    form.btnDelClick();
    ASSERT_EQ(grid->rowCount(), 3);
    EXPECT_EQ(cell(grid, 2, 1), "00:00:00:00:00:02");

    // An empty user name stops the save before any file is made.
    grid->item(2, 2)->setText("");
    prompter.warnings.clear();
    form.btnSaveClick();
    EXPECT_EQ(prompter.warnings, std::vector<std::string>{std::string(messageText(msg::kPasswordTooShort))});
    EXPECT_FALSE(std::filesystem::exists(loginFilePath(dir.path())));

    grid->item(2, 2)->setText("operator");
    prompter.answers = {false};  // no search afterwards
    form.btnSaveClick();
    EXPECT_EQ(prompter.informations, std::vector<std::string>{std::string(kSaveOk)});
    EXPECT_TRUE(std::filesystem::exists(loginFilePath(dir.path())));
    EXPECT_FALSE(searched);
    EXPECT_EQ(manager->loginTable().customEntries().at("00:00:00:00:00:02").user, "operator");
}

TEST_F(LoginListTest, DamagedListIsShownAndKeptBeforeTheSave) {
    const PasswordMaskTable& t = manager->settings().passwordMaskTable;
    std::string text;
    // The sections are numbered 1, 20, 3 and 4, and the report counts three of the four as
    // unreadable.
    for (int n = 1; n <= 4; ++n) {
        text += "[ITEM" + std::to_string(n == 2 ? 20 : n) + "]\nip=198.18.0.1" + std::to_string(n) +
                "\nusername=u\nmac=00:00:00:00:00:1" + std::to_string(n) +
                "\npwd=" + encodeStoredPassword(t, context.utilityPassword, "pw-1234") + "\n";
    }
    // The stream is a temporary, closed at the end of this statement, so the file is complete when
    // the window reads it.
    std::ofstream(loginFilePath(dir.path())) << text;
    const std::string report =
        loginFilePath(dir.path()).string() + ": the login list is damaged: 3 entries could not be read";

    gui::TCustomizeZrnPwdForm form(context, [] {});
    // isVisible() on the label is true only while its window is shown too.
    form.show();
    EXPECT_EQ(prompter.warnings, std::vector<std::string>{report + "."});
    auto* label = child<QLabel>(&form, "lblDamage");
    EXPECT_TRUE(label->isVisible());
    EXPECT_TRUE(label->text().startsWith(QString::fromStdString(report)));

    prompter.answers = {false};
    form.btnSaveClick();
    const std::string backup = (dir.path() / "custom.dat.bak").string();
    EXPECT_EQ(prompter.informations,
              (std::vector<std::string>{"The previous login list is kept as " + backup + ".",
                                        std::string(kSaveOk)}));
    // The backup must equal the damaged text byte for byte, with the entries that could not be
    // read.
    std::ifstream in(backup);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), text);
}

}  // namespace
}  // namespace nimbrel::test
