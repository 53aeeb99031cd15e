// The export/import target dialog: which group each use shows, what each choice enables, the
// layout rule, and what the caller reads back.

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

#include "gui/IpEdit.h"
#include "gui/TImportExportConfirmForm.h"
#include "platform/SerialPort.h"
#include "tests/gui/GuiFixture.h"

namespace nimbrel::test {
namespace {

using Form = gui::TImportExportConfirmForm;

// Drives the target dialog without putting it on screen: each test constructs a form for one use,
// clicks its radio buttons or check box, and reads the choice back through selectedTarget,
// portPath or tftpServerText. The first test walks a table of uses and checks caption, group and
// button position; the other two follow one enabling rule each, from the initial state through a
// click and back.
TEST(ImportExportConfirmFormTest, EachUseShowsItsGroupWithItsChoiceChecked) {
    struct Case {
        Form::Use use;
        const char* caption;
        const char* shown;
        int target;
        int buttonsTop;
    };
    const Case cases[] = {
        {Form::Use::ConfigImport, "Import", "ConfigGroupBox", Form::kFile, 125},
        {Form::Use::DiagnosticImport, "Import", "DiagnosGroupBox", Form::kDiagnostic, 125},
        {Form::Use::ConfigExport, "Export", "ConfigGroupBox", Form::kFile, 125},
        {Form::Use::DeviceInfoExport, "Export", "DeviceInfoGroupBox", Form::kDeviceInfo, 85},
    };
    for (const Case& c : cases) {
        Form form(c.use);
        EXPECT_EQ(form.windowTitle(), c.caption);
        EXPECT_EQ(form.selectedTarget(), c.target);
        // The lookup goes by object name, so the strings in the table have to match the names the
        // form gives its groups.
        auto* shown = form.findChild<QGroupBox*>(c.shown);
        // The form is never shown, so isVisible would be false for its children in any case;
        // isHidden tells whether the form itself hid the group.
        EXPECT_FALSE(shown->isHidden()) << c.shown;
        EXPECT_EQ(shown->y(), 10);
        EXPECT_EQ(form.findChild<QPushButton*>("btn2")->y(), c.buttonsTop) << c.shown;
        int visibleGroups = 0;
        for (QGroupBox* group : form.findChildren<QGroupBox*>()) visibleGroups += group->isHidden() ? 0 : 1;
        // The configuration export leaves the information group below the shortened window.
        EXPECT_EQ(visibleGroups, c.use == Form::Use::ConfigExport ? 2 : 1) << c.shown;
    }
    Form exportForm(Form::Use::ConfigExport);
    EXPECT_EQ(exportForm.rbFile->text(), "Export to folder");
    EXPECT_EQ(exportForm.rbKestrel->text(), "Export to Tessel-Module RS232");
}

TEST(ImportExportConfirmFormTest, TheSerialModuleChoiceEnablesThePortList) {
    Form form(Form::Use::ConfigImport);
    // The system's ports, first one chosen; a path can be typed instead.
    const std::vector<std::string> ports = listSerialPorts();
    ASSERT_EQ(form.cbbComPort->count(), static_cast<int>(ports.size()));
    for (std::size_t i = 0; i < ports.size(); ++i)
        EXPECT_EQ(form.cbbComPort->itemText(static_cast<int>(i)).toStdString(), ports[i]);
    // On a machine without serial ports the expected path is empty, so the test does not depend on
    // the hardware.
    EXPECT_EQ(form.portPath().toStdString(), ports.empty() ? "" : ports.front());
    EXPECT_FALSE(form.cbbComPort->isEnabled());
    EXPECT_FALSE(form.lblComPort->isEnabled());
    form.rbKestrel->click();
    EXPECT_TRUE(form.cbbComPort->isEnabled());
    EXPECT_TRUE(form.lblComPort->isEnabled());
    // The blanks at both ends are deliberate: portPath has to return the typed path without them.
    form.cbbComPort->setEditText(" /dev/pts/7 ");
    EXPECT_EQ(form.selectedTarget(), Form::kSerialModule);
    EXPECT_EQ(form.portPath(), "/dev/pts/7");
    form.rbFile->click();
    EXPECT_FALSE(form.cbbComPort->isEnabled());
    EXPECT_EQ(form.selectedTarget(), Form::kFile);
}

TEST(ImportExportConfirmFormTest, TheTftpBoxEnablesTheAddressAndKeepsItsText) {
    Form form(Form::Use::DiagnosticImport);
    EXPECT_TRUE(form.chktftpServer->isEnabled());
    EXPECT_FALSE(form.chktftpServer->isChecked());
    EXPECT_FALSE(form.tftpIPAddressEdit->isEnabled());
    EXPECT_EQ(form.tftpServerText(), "0.0.0.0");
    form.chktftpServer->click();
    EXPECT_TRUE(form.tftpIPAddressEdit->isEnabled());
    form.tftpIPAddressEdit->setText("198.18.0.1");
    // The second click clears the box again. The address field is disabled but still returns what
    // was typed, not the initial 0.0.0.0.
    form.chktftpServer->click();
    EXPECT_FALSE(form.tftpIPAddressEdit->isEnabled());
    EXPECT_EQ(form.tftpServerText(), "198.18.0.1");
}

}  // namespace
}  // namespace nimbrel::test
