#pragma once
// Where an import comes from or an export goes: a file or folder, or the serial backup module on a
// serial port, for a configuration; a script file, with an optional TFTP server for its results, for
// a diagnostic run; a folder for the device-information export. The caller shows one group.

#include <QDialog>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;

namespace nimbrel::gui {

class IpEdit;

class TImportExportConfirmForm : public QDialog {
    Q_OBJECT
  public:
    enum Target { kFile = 0, kSerialModule = 1, kDiagnostic = 2, kDeviceInfo = 3 };
    enum class Use { ConfigImport, DiagnosticImport, ConfigExport, DeviceInfoExport };

    TImportExportConfirmForm(Use use, QWidget* parent = nullptr);

    /// 0 file, 1 serial module, 2 diagnostic script, 3 device information; -1 none.
    int selectedTarget() const;
    /// The serial port chosen from the system's list or typed, e.g. "/dev/ttyUSB0".
    QString portPath() const;
    bool tftpServerChecked() const;
    QString tftpServerText() const;

    QRadioButton* rbFile;
    QRadioButton* rbKestrel;
    QRadioButton* rbDiagnostic;
    QRadioButton* rbOneKeyInfo;
    QLabel* lblComPort;
    QComboBox* cbbComPort;
    QCheckBox* chktftpServer;
    IpEdit* tftpIPAddressEdit;

  private:
    void layOut(QGroupBox* shown);

    QGroupBox* configGroup_;
    QGroupBox* diagnosGroup_;
    QGroupBox* deviceInfoGroup_;
    QPushButton* ok_;
    QPushButton* cancel_;
};

}  // namespace nimbrel::gui
