// "Advanced Options": refusals keep the dialog open on the faulty edit; accepted values are stored.

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "gui/TAdvancedForm.h"
#include "tests/gui/GuiFixture.h"

namespace nimbrel::test {
namespace {

// Types values into the options dialog, presses its OK handler directly and checks where the
// values end up. Refused input must leave the dialog open and both file and engine unchanged,
// while accepted input must reach both. The dialog is a member built from the fixture's context,
// so every test starts with a fresh one.
class OptionsDialogTest : public GuiFixture {
  protected:
    OptionsDialogTest() : form(context) {}
    QLineEdit* edit(const char* name) { return child<QLineEdit>(&form, name); }
    gui::TAdvancedForm form;
};

TEST_F(OptionsDialogTest, InvalidValueIsNamedAndFocused) {
    struct Case {
        const char* edit;
        const char* text;
        const char* warning;
    };
    // Covers text, negative numbers, zero just below a minimum of 1, and a fraction. The warning
    // quotes the input as typed.
    const Case cases[] = {
        {"edCount", "abc", "'abc' is not valid. Allowed: 1 to 100."},
        {"edCount", "-7", "'-7' is not valid. Allowed: 1 to 100."},
        {"lbledtRetry", "0", "'0' is not valid. Allowed: 1 to 100."},
        {"edTime", "-2000", "'-2000' is not valid. Allowed: 100 to 60000 ms."},
        {"edConnTimeout", "0", "'0' is not valid. Allowed: 1 to 3600 s."},
        {"protocol_timeout_lbledt", "2.5", "'2.5' is not valid. Allowed: 10 to 60000 ms."},
    };
    form.show();
    for (const Case& c : cases) {
        prompter.warnings.clear();
        const QString old = edit(c.edit)->text();
        edit(c.edit)->setText(c.text);
        form.BitBtn1Click();
        EXPECT_EQ(prompter.warnings, std::vector<std::string>{c.warning});
        EXPECT_TRUE(form.isVisible());
        EXPECT_EQ(form.focusWidget(), edit(c.edit)) << c.edit;
        // Puts the valid value back, so the next case has a single faulty edit and its warning and
        // focus can only come from that one.
        edit(c.edit)->setText(old);
    }
    // Checked after all the refusals: not one of them may have written the file or changed the
    // engine's retry count of 5.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "nimbrel.conf"));
    EXPECT_EQ(manager->settings().retryCount, 5);
}

TEST_F(OptionsDialogTest, AcceptedValuesReachTheFileAndTheEngine) {
    form.show();
    edit("edCount")->setText("7");
    edit("edTime")->setText("2000");
    edit("edConnTimeout")->setText("30");
    child<QCheckBox>(&form, "cbSearchOnStart")->setChecked(true);
    form.BitBtn1Click();
    EXPECT_TRUE(prompter.warnings.empty());
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(manager->settings().retryCount, 7);
    EXPECT_EQ(manager->settings().retryInterval, 2000);
    EXPECT_EQ(manager->settings().connectTimeout, 30);
    // Loaded into a fresh object, so the values must come from the store and not from the engine's
    // copy.
    Settings reread;
    store.loadSettings(reread);
    EXPECT_EQ(reread.retryCount, 7);
    EXPECT_EQ(reread.connectTimeout, 30);
    EXPECT_TRUE(store.readSearchOnStart());
}

TEST_F(OptionsDialogTest, LabelsUseOneUnitStyle) {
    std::vector<std::string> labels;
    for (const QLabel* label : form.findChildren<QLabel*>()) labels.push_back(label->text().toStdString());
    // Checks only that these texts are present; further labels and their order do not matter.
    for (const char* expected :
         {"Retry count:", "Retry interval (ms):", "Multicast retry count:", "Connection timeout (s):",
          "Upgrade timeout (s):", "Protocol timeout (ms):"}) {
        EXPECT_NE(std::find(labels.begin(), labels.end(), expected), labels.end()) << expected;
    }
}

}  // namespace
}  // namespace nimbrel::test
