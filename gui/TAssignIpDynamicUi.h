#pragma once
// "Assign IP" for one device that describes its interfaces: the user picks an interface of the
// device's current operation mode and sees, under the device's own labels, only the settings the
// device offers there; OK sends those under the device's section and key names.

#include <QDialog>
#include <memory>

#include "engine/Prompter.h"
#include "engine/discovery/SearchManager.h"
#include "engine/ipassign/IpAssignment.h"

class QComboBox;
class QLabel;
class QPushButton;

namespace nimbrel::gui {

class IpEdit;

class TAssignIpDynamicUi : public QDialog {
    Q_OBJECT
  public:
    TAssignIpDynamicUi(SearchManager& manager, Prompter& prompter, DevicePtr device,
                       QWidget* parent = nullptr);

    /// Fills the window from the device's model; false (after saying so) when it has none.
    bool load();
    /// The idx of the chosen interface; none when the current mode has no interface.
    std::optional<int> selectedInterface() const;
    /// The item of `setting` on the chosen interface in the current mode.
    const ConfigItem* findSettingItem(std::string_view setting) const;
    /// The settings of the window as they would be sent.
    AddressSettings settings() const;
    /// OK: refuses this computer's own address, otherwise sends and waits; the dialog then closes.
    void assign();

  signals:
    void assigned();
    void searchRequested();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    struct SettingUi {
        std::string_view setting;
        QLabel* label;
        IpEdit* edit;
        QString caption;  // shown when the model gives no label of its own
    };

    void fillInterfaces();
    void loadDhcpState();
    void loadAddressEdits();
    void assignIpAddressUis(const SettingUi& ui);
    /// The checks before reacting to a change; false when the dialog had to close.
    bool modelStillThere();
    bool dhcpChosen() const;

    SearchManager& manager_;
    Prompter& prompter_;
    DevicePtr device_;
    std::shared_ptr<const NetworkDescription> model_;
    bool loaded_ = false;
    QLabel* lblopmodeText_;
    QComboBox* cbbInterface_;
    QLabel* lblNoInterface_;
    QComboBox* ipConfig_;
    IpEdit* ipAddressEdit_;
    IpEdit* subnetMaskEdit_;
    IpEdit* gatewayEdit_;
    IpEdit* dns1Edit_;
    IpEdit* dns2Edit_;
    std::vector<SettingUi> settingUis_;
    QPushButton* ok_;
};

}  // namespace nimbrel::gui
