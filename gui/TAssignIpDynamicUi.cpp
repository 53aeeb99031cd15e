#include "gui/TAssignIpDynamicUi.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "engine/Messages.h"
#include "engine/device/ZrnDevice.h"
#include "gui/DialogButtons.h"
#include "gui/IpEdit.h"
#include "gui/PlainText.h"
#include "gui/TAssignIPForm.h"

namespace nimbrel::gui {

namespace {

// Positions in the IP configuration box; they must follow the order in which its items are added.
constexpr int kDhcp = 0;
constexpr int kStatic = 1;
constexpr const char* kLoadFailed = "Load network configuration from device failed.";

QString qtext(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

TAssignIpDynamicUi::TAssignIpDynamicUi(SearchManager& manager, Prompter& prompter, DevicePtr device,
                                       QWidget* parent)
    : QDialog(parent), manager_(manager), prompter_(prompter), device_(std::move(device)) {
    setObjectName("TAssignIpDynamicUi");
    setWindowTitle("Assign IP");
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    int row = 0;
    const auto label = [&](const char* name, const QString& caption, int column) {
        QLabel* l = plainLabel(caption, this);
        l->setObjectName(name);
        grid->addWidget(l, row, column);
        return l;
    };
    label("lblOpmode", "Current Operation Mode", 0);
    lblopmodeText_ = label("lblopmodeText", "AP/Client", 1);
    ++row;
    label("lblInterface", "Network Interface", 0);
    cbbInterface_ = new QComboBox(this);
    cbbInterface_->setObjectName("cbbInterface");
    grid->addWidget(cbbInterface_, row++, 1);
    lblNoInterface_ = new QLabel("No network interface exists in the current operation mode.", this);
    lblNoInterface_->setObjectName("lblNoInterface");
    lblNoInterface_->hide();
    grid->addWidget(lblNoInterface_, row++, 0, 1, 2);
    label("lbl3", "IP configuration", 0);
    ipConfig_ = new QComboBox(this);
    ipConfig_->setObjectName("ipConfig");
    ipConfig_->addItems({"DHCP", "Static"});
    ipConfig_->setCurrentIndex(kStatic);
    grid->addWidget(ipConfig_, row++, 1);
    const auto setting = [&](std::string_view name, const char* labelName, const char* caption,
                             const char* editName) {
        QLabel* l = label(labelName, caption, 0);
        auto* e = new IpEdit(editName, "0.0.0.0", this);
        grid->addWidget(e, row++, 1);
        settingUis_.push_back({name, l, e, caption});
        return e;
    };
    ipAddressEdit_ = setting(kSettingIpAddress, "lblIP", "IP address", "ipAddressEdit");
    subnetMaskEdit_ = setting(kSettingNetmask, "lblNetmask", "Subnet mask", "subnetMaskEdit");
    gatewayEdit_ = setting(kSettingGateway, "lblGateway", "Gateway", "gatewayEdit");
    dns1Edit_ = setting(kSettingPrimaryDns, "lblDns1", "Primary DNS server", "dns1Edit");
    dns2Edit_ = setting(kSettingSecondDns, "lblDns2", "Secondary DNS server", "dns2Edit");
    layout->addLayout(grid);
    const OkCancel buttons = addOkCancelRow(this, layout, "btn1", "btn2");
    ok_ = buttons.ok;
    connect(ok_, &QPushButton::clicked, this, &TAssignIpDynamicUi::assign);
    connect(cbbInterface_, &QComboBox::activated, this, [this] {
        if (!modelStillThere()) return;
        loadDhcpState();
        loadAddressEdits();
    });
    connect(ipConfig_, &QComboBox::activated, this, [this] {
        if (modelStillThere()) loadAddressEdits();
    });
}

void TAssignIpDynamicUi::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (loaded_) return;
    // Queued so that the dialog closes once the show event has been handled, not from inside it.
    if (!load()) QMetaObject::invokeMethod(this, &QDialog::reject, Qt::QueuedConnection);
}

bool TAssignIpDynamicUi::load() {
    // Set before any check, so a failed load is not tried again, and its warning not repeated, on
    // a later show.
    loaded_ = true;
    if (!device_) return true;
    model_ = device_->interfaceModel();
    if (!model_) {
        ok_->setEnabled(false);
        prompter_.warning(std::string(kLoadFailed) + "\n" + device_->interfaceModelError(), "Error");
        return false;
    }
    // Without a mode name the label keeps the "AP/Client" text from the constructor.
    if (const std::string mode = currentModeName(*model_); !mode.empty())
        lblopmodeText_->setText(qtext(mode));
    fillInterfaces();
    loadDhcpState();
    loadAddressEdits();
    return true;
}

void TAssignIpDynamicUi::fillInterfaces() {
    cbbInterface_->clear();
    for (const InterfaceRecord& record : interfacesInCurrentMode(*model_))
        cbbInterface_->addItem(qtext(record.labelName), record.idx);
    if (cbbInterface_->count() > 0) cbbInterface_->setCurrentIndex(0);
    // Without an interface there is nothing to look settings up with, so nothing can be sent.
    const bool none = cbbInterface_->count() == 0;
    lblNoInterface_->setVisible(none);
    cbbInterface_->setEnabled(!none);
}

// The idx comes from the item's data, not its position in the box: if the first listed interface
// has idx 3, the result is 3, not 0.
std::optional<int> TAssignIpDynamicUi::selectedInterface() const {
    if (cbbInterface_->currentIndex() < 0) return std::nullopt;
    return cbbInterface_->currentData().toInt();
}

const ConfigItem* TAssignIpDynamicUi::findSettingItem(std::string_view setting) const {
    const auto idx = selectedInterface();
    if (!model_ || !idx) return nullptr;
    // The namespace is needed, because the member of the same name would otherwise hide the free
    // function.
    return nimbrel::findSettingItem(*model_, setting, *idx);
}

void TAssignIpDynamicUi::loadDhcpState() {
    const ConfigItem* item = findSettingItem(kSettingDhcp);
    ipConfig_->setEnabled(item != nullptr);
    // Only the exact value "ENABLE" selects DHCP; "DISABLE", other text or a missing item gives
    // static. The box is also locked when the device offers no DHCP setting.
    ipConfig_->setCurrentIndex(item && item->value == "ENABLE" ? kDhcp : kStatic);
}

void TAssignIpDynamicUi::assignIpAddressUis(const SettingUi& ui) {
    const ConfigItem* item = findSettingItem(ui.setting);
    if (item) {
        // A label left over from another interface would name the wrong thing.
        ui.label->setText(item->label.empty() ? ui.caption : qtext(item->label));
        ui.edit->setEnabled(true);
        ui.edit->setText(qtext(item->value));
    } else {
        ui.edit->setEnabled(false);
        ui.edit->clear();
    }
}

void TAssignIpDynamicUi::loadAddressEdits() {
    for (const SettingUi& ui : settingUis_) assignIpAddressUis(ui);
    // Must come after the loop, which enables each edit that has an item. DHCP then locks address,
    // mask and gateway but leaves the DNS edits as they are.
    if (dhcpChosen()) {
        for (IpEdit* e : {ipAddressEdit_, subnetMaskEdit_, gatewayEdit_}) e->setEnabled(false);
    }
    // One offered setting is enough for OK. An interface with only a DHCP item still allows
    // sending; with no interface every lookup gives null and OK is disabled.
    bool offered = findSettingItem(kSettingDhcp) != nullptr;
    for (const SettingUi& ui : settingUis_) offered = offered || findSettingItem(ui.setting) != nullptr;
    ok_->setEnabled(offered);
}

// Both failing cases warn and reject the dialog, so a caller must stop at once on false.
bool TAssignIpDynamicUi::modelStillThere() {
    if (!device_) {
        prompter_.warning("Device not found!!.", "Error");
        reject();
        return false;
    }
    if (!model_) {
        prompter_.warning(kLoadFailed, "Error");
        reject();
        return false;
    }
    return true;
}

bool TAssignIpDynamicUi::dhcpChosen() const {
    return ipConfig_->currentIndex() == kDhcp;
}

AddressSettings TAssignIpDynamicUi::settings() const {
    AddressSettings s;
    s.ipAddress = ipAddressEdit_->address();
    s.netmask = subnetMaskEdit_->address();
    s.gateway = gatewayEdit_->address();
    s.primaryDns = dns1Edit_->address();
    s.secondDns = dns2Edit_->address();
    s.dhcp = dhcpChosen();
    return s;
}

void TAssignIpDynamicUi::assign() {
    const auto idx = selectedInterface();
    if (!device_ || !model_ || !idx) return;
    const AddressSettings chosen = settings();
    if (manager_.isLocalAddress(chosen.ipAddress)) {
        prompter_.warning(messageText(msg::kDuplicateIps), "Warning");
        // Returns without closing, so the user can correct the address and press OK again.
        return;
    }
    // The record follows only a static address the device was actually sent.
    const bool dhcpSent = chosen.dhcp && findSettingItem(kSettingDhcp) != nullptr;
    const bool addressSent = findSettingItem(kSettingIpAddress) != nullptr;
    Assignment assignment{device_, describedTriples(*model_, *idx, chosen),
                          addressSent && !dhcpSent ? chosen.ipAddress : std::string()};
    if (TAssignIPForm::sendAndWait(manager_, prompter_, std::move(assignment), this)) {
        emit assigned();
        // Hidden first, so that the search question does not appear over a dialog that is already
        // finished.
        hide();
        if (TAssignIPForm::askForSearch(prompter_)) emit searchRequested();
    }
    // Reached after a failed send as well; the helper has already shown the outcome.
    done(QDialog::Accepted);
}

}  // namespace nimbrel::gui
