#pragma once
// "Assign IP" for one device that does not describe its interfaces: the first interface's
// address, mask, gateway, DNS servers and DHCP state, sent in one set-values command while the
// "Processing" window waits for the answer.

#include <QDialog>

#include "engine/Prompter.h"
#include "engine/discovery/SearchManager.h"
#include "engine/ipassign/IpAssignment.h"

class QComboBox;
class QPushButton;

namespace nimbrel::gui {

class IpEdit;

class TAssignIPForm : public QDialog {
    Q_OBJECT
  public:
    TAssignIPForm(SearchManager& manager, Prompter& prompter, DevicePtr device, QWidget* parent = nullptr);

    /// Fills the controls from the device record and the values it reported.
    void fill();
    /// "Static" enables the address, mask and gateway edits, "DHCP" disables them.
    void ipConfigSelect();
    /// OK: sends the settings and waits; the dialog closes whatever the outcome.
    void assign();

    /// Sends one device's change and waits for it behind the "Processing" window, which gives up
    /// after `kAnswerTicks` seconds; shows the outcome. True when the device took the change.
    static bool sendAndWait(SearchManager& manager, Prompter& prompter, Assignment assignment,
                            QWidget* parent);
    /// The "Search device(s)?" question after a change the device took.
    static bool askForSearch(Prompter& prompter);
    static constexpr int kAnswerTicks = 5;

  signals:
    /// The device took the change; its list row shows the new record.
    void assigned();
    /// The user wants a new search.
    void searchRequested();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    SearchManager& manager_;
    Prompter& prompter_;
    DevicePtr device_;
    bool filled_ = false;
    QComboBox* ipConfig_;
    IpEdit* ipAddressEdit_;
    IpEdit* subnetMaskEdit_;
    IpEdit* gatewayEdit_;
    IpEdit* dns1Edit_;
    IpEdit* dns2Edit_;
};

}  // namespace nimbrel::gui
