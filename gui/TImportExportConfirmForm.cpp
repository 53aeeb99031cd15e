/*
 * Asks where an import or export should read from or write to. The constructor builds three option
 * groups, connects the radio buttons to the fields they need, and then lets the Use value pick the
 * group, its texts and the preselected button. The window transfers nothing itself: once it is
 * accepted, the caller reads the choice through selectedTarget, portPath and the TFTP getters.
 */
#include "gui/TImportExportConfirmForm.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

#include "gui/IpEdit.h"
#include "platform/SerialPort.h"

namespace nimbrel::gui {

TImportExportConfirmForm::TImportExportConfirmForm(Use use, QWidget* parent) : QDialog(parent) {
    setObjectName("TImportExportConfirmForm");
    setWindowTitle("Import");

    configGroup_ = new QGroupBox(this);
    configGroup_->setObjectName("ConfigGroupBox");
    // Positions are fixed pixels without a layout. The vertical one is provisional, since layOut
    // moves the shown group.
    configGroup_->setGeometry(8, -8, 409, 105);
    new QLabel("Configuration", configGroup_);
    rbFile = new QRadioButton("Import From File", configGroup_);
    rbFile->setObjectName("rbFile");
    rbFile->setGeometry(24, 36, 220, 17);
    rbKestrel = new QRadioButton("Import From Tessel-Module RS232", configGroup_);
    rbKestrel->setObjectName("rbKestrel");
    rbKestrel->setGeometry(24, 55, 300, 17);
    lblComPort = new QLabel("COM Port Number", configGroup_);
    lblComPort->setObjectName("lblComPort");
    lblComPort->setGeometry(28, 74, 110, 17);
    lblComPort->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    cbbComPort = new QComboBox(configGroup_);
    cbbComPort->setObjectName("cbbComPort");
    cbbComPort->setGeometry(144, 72, 240, 21);
    // The ports this system has; a path can also be typed, e.g. a pseudo-terminal.
    cbbComPort->setEditable(true);
    // A typed path is used as it stands and is not added to the list.
    cbbComPort->setInsertPolicy(QComboBox::NoInsert);
    for (const std::string& port : listSerialPorts()) cbbComPort->addItem(QString::fromStdString(port));
    // With no ports found the index is -1, and the field starts empty.
    cbbComPort->setCurrentIndex(cbbComPort->count() > 0 ? 0 : -1);

    diagnosGroup_ = new QGroupBox(this);
    diagnosGroup_->setObjectName("DiagnosGroupBox");
    diagnosGroup_->setGeometry(8, 112, 409, 105);
    new QLabel("Diagnostic Script", diagnosGroup_);
    rbDiagnostic = new QRadioButton("Import From File", diagnosGroup_);
    rbDiagnostic->setObjectName("rbDiagnostic");
    rbDiagnostic->setGeometry(24, 36, 220, 17);
    chktftpServer = new QCheckBox("Result to TFTP Server", diagnosGroup_);
    chktftpServer->setObjectName("chktftpServer");
    chktftpServer->setGeometry(24, 55, 220, 17);
    tftpIPAddressEdit = new IpEdit("tftpIPAddressEdit", "0.0.0.0", diagnosGroup_);
    tftpIPAddressEdit->setGeometry(104, 72, 153, 21);

    deviceInfoGroup_ = new QGroupBox(this);
    deviceInfoGroup_->setObjectName("DeviceInfoGroupBox");
    deviceInfoGroup_->setGeometry(8, 224, 409, 65);
    new QLabel("Device Information", deviceInfoGroup_);
    rbOneKeyInfo = new QRadioButton("Export to File", deviceInfoGroup_);
    rbOneKeyInfo->setObjectName("rbOneKeyInfo");
    rbOneKeyInfo->setGeometry(24, 36, 220, 17);

    // Each group box is a radio group of its own.
    for (QGroupBox* group : {configGroup_, diagnosGroup_, deviceInfoGroup_}) {
        auto* buttons = new QButtonGroup(group);
        for (QRadioButton* radio : group->findChildren<QRadioButton*>()) buttons->addButton(radio);
    }
    // Shared by the two choices that need neither a port nor a TFTP server.
    const auto fileClick = [this] {
        chktftpServer->setEnabled(false);
        lblComPort->setEnabled(false);
        cbbComPort->setEnabled(false);
    };
    // toggled also fires for the button being switched off. Acting on "on" alone leaves the
    // enabling to the newly chosen button, whatever order the two signals come in.
    connect(rbFile, &QRadioButton::toggled, this, [fileClick](bool on) {
        if (on) fileClick();
    });
    connect(rbOneKeyInfo, &QRadioButton::toggled, this, [fileClick](bool on) {
        if (on) fileClick();
    });
    connect(rbKestrel, &QRadioButton::toggled, this, [this](bool on) {
        if (!on) return;
        lblComPort->setEnabled(true);
        cbbComPort->setEnabled(true);
    });
    connect(rbDiagnostic, &QRadioButton::toggled, this, [this](bool on) {
        if (!on) return;
        chktftpServer->setEnabled(true);
        lblComPort->setEnabled(false);
        cbbComPort->setEnabled(false);
    });
    // The address field follows the tick itself, so it opens when the box is checked and closes
    // when it is cleared.
    connect(chktftpServer, &QCheckBox::toggled, tftpIPAddressEdit, &QWidget::setEnabled);
    // The starting state is set before the switch below, whose setChecked calls fire the handlers
    // above and open what the preselected choice needs. Set afterwards, it would undo them.
    lblComPort->setEnabled(false);
    cbbComPort->setEnabled(false);
    chktftpServer->setEnabled(false);
    tftpIPAddressEdit->setEnabled(false);

    ok_ = new QPushButton("OK", this);
    ok_->setObjectName("btn2");
    ok_->setDefault(true);
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
    cancel_ = new QPushButton("Cancel", this);
    cancel_->setObjectName("btn1");
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);

    // Each case checks one radio button, so selectedTarget has an answer from the start. The cases
    // run after ok_ and cancel_ exist, because layOut places those buttons.
    switch (use) {
        case Use::ConfigImport:
            diagnosGroup_->hide();
            deviceInfoGroup_->hide();
            rbFile->setChecked(true);
            layOut(configGroup_);
            break;
        case Use::DiagnosticImport:
            configGroup_->hide();
            deviceInfoGroup_->hide();
            rbDiagnostic->setChecked(true);
            layOut(diagnosGroup_);
            break;
        case Use::ConfigExport:
            setWindowTitle("Export");
            // Export reuses the import buttons under new texts, so selectedTarget returns the same
            // values for both directions and the caller must know which one it asked for.
            rbKestrel->setText("Export to Tessel-Module RS232");
            rbFile->setText("Export to folder");
            diagnosGroup_->hide();
            rbFile->setChecked(true);
            layOut(configGroup_);
            break;
        case Use::DeviceInfoExport:
            setWindowTitle("Export");
            rbOneKeyInfo->setText("Export to folder");
            configGroup_->hide();
            diagnosGroup_->hide();
            rbOneKeyInfo->setChecked(true);
            layOut(deviceInfoGroup_);
            break;
    }
}

// Puts the shown group at the top, the buttons 10 pixels below it, and fits the window around
// them. A group 105 high gives y = 10 + 105 + 10 = 125 and a height of 25 + 125 + 35 = 185, less
// the height of the window frame.
void TImportExportConfirmForm::layOut(QGroupBox* shown) {
    shown->move(shown->x(), 10);
    const int y = shown->y() + shown->height() + 10;
    ok_->setGeometry(262, y, 75, 25);
    cancel_->setGeometry(342, y, 75, 25);
    setFixedSize(427, cancel_->height() + y + 35 - (frameGeometry().height() - geometry().height()));
}

// The first checked button wins. The order does not matter in practice, because buttons in the
// hidden groups stay unchecked. The result is -1 if none is checked.
int TImportExportConfirmForm::selectedTarget() const {
    if (rbFile->isChecked()) return kFile;
    if (rbKestrel->isChecked()) return kSerialModule;
    if (rbDiagnostic->isChecked()) return kDiagnostic;
    if (rbOneKeyInfo->isChecked()) return kDeviceInfo;
    return -1;
}

// Trimmed because the path can be typed by hand; the result is empty when no port was found or
// entered.
QString TImportExportConfirmForm::portPath() const {
    return cbbComPort->currentText().trimmed();
}
bool TImportExportConfirmForm::tftpServerChecked() const {
    return chktftpServer->isChecked();
}
// Returns the text even while the box is unchecked, so it has meaning only together with
// tftpServerChecked.
QString TImportExportConfirmForm::tftpServerText() const {
    return tftpIPAddressEdit->text();
}

}  // namespace nimbrel::gui
