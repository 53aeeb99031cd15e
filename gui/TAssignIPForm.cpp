/*
 * Edits the address, mask, gateway, DNS and DHCP state of one device and sends them as a single
 * assignment. The first show fills the controls from the device's identity and reported values,
 * and OK collects them into triples for the job. The job runs while a modal process window polls
 * it, and the outcome decides whether the signals are emitted. The static sending and
 * search-question helpers use no dialog state, so other dialogs can call them too.
 */
#include "gui/TAssignIPForm.h"

#include <QComboBox>
#include <QFormLayout>
#include <QVBoxLayout>

#include "engine/Messages.h"
#include "engine/device/ZrnDevice.h"
#include "gui/DialogButtons.h"
#include "gui/IpEdit.h"
#include "gui/TProcessForm.h"

namespace nimbrel::gui {

namespace {

// Indexes into the combo box, so they must match the order of the "DHCP", "Static" items added in
// the constructor.
constexpr int kDhcp = 0;
constexpr int kStatic = 1;

QString qtext(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

TAssignIPForm::TAssignIPForm(SearchManager& manager, Prompter& prompter, DevicePtr device, QWidget* parent)
    : QDialog(parent), manager_(manager), prompter_(prompter), device_(std::move(device)) {
    setObjectName("TAssignIPForm");
    setWindowTitle("Assign IP");
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    ipConfig_ = new QComboBox(this);
    ipConfig_->setObjectName("ipConfig");
    ipConfig_->addItems({"DHCP", "Static"});
    ipConfig_->setCurrentIndex(kStatic);
    form->addRow("IP configuration", ipConfig_);
    const auto edit = [&](const char* name, const char* caption) {
        auto* e = new IpEdit(name, "0.0.0.0", this);
        form->addRow(caption, e);
        return e;
    };
    ipAddressEdit_ = edit("ipAddressEdit", "IP address");
    subnetMaskEdit_ = edit("subnetMaskEdit", "Subnet mask");
    gatewayEdit_ = edit("gatewayEdit", "Gateway");
    dns1Edit_ = edit("dns1Edit", "Primary DNS server");
    dns2Edit_ = edit("dns2Edit", "Secondary DNS server");
    layout->addLayout(form);
    QPushButton* ok = addOkCancelRow(this, layout, "BitBtn1", "BitBtn2").ok;
    connect(ok, &QPushButton::clicked, this, &TAssignIPForm::assign);
    connect(ipConfig_, &QComboBox::activated, this, &TAssignIPForm::ipConfigSelect);
}

void TAssignIPForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Only the first show fills the controls, so hiding and showing the dialog again keeps what
    // the user typed.
    if (!filled_) fill();
}

void TAssignIPForm::fill() {
    filled_ = true;
    if (!device_) return;
    const DeviceIdentity id = device_->identity();
    const auto values = device_->valuesSnapshot();
    const auto value = [&values](const char* key) {
        const auto it = values.find(key);
        return it == values.end() ? std::string() : it->second;
    };
    const auto set = [](IpEdit* e, const std::string& own, const std::string& reported) {
        e->setText(qtext(own.empty() ? reported : own));
    };
    set(ipAddressEdit_, id.ipAddress, value("netDev1|ipv4Addr"));
    set(subnetMaskEdit_, id.subnetMask, value("netDev1|ipv4Mask"));
    set(gatewayEdit_, id.gateway, value("netDev1|ipv4GateWay"));
    const std::string dhcp = value("netDev1|dhcp");
    // A missing value counts as static, like "DISABLE"; any other text, such as "ENABLE", selects
    // DHCP.
    ipConfig_->setCurrentIndex(dhcp.empty() || dhcp == "DISABLE" ? kStatic : kDhcp);
    // QComboBox emits activated only for a user's choice, so the edits must be brought in line by
    // hand after setCurrentIndex.
    ipConfigSelect();
    set(dns1Edit_, id.dns1, value("netDev1|ipv4dns1"));
    set(dns2Edit_, id.dns2, value("netDev1|ipv4dns2"));
}

void TAssignIPForm::ipConfigSelect() {
    const bool fixed = ipConfig_->currentIndex() == kStatic;
    for (IpEdit* e : {ipAddressEdit_, subnetMaskEdit_, gatewayEdit_}) e->setEnabled(fixed);
}

void TAssignIPForm::assign() {
    if (!device_) return;
    AddressSettings settings;
    settings.ipAddress = ipAddressEdit_->address();
    settings.netmask = subnetMaskEdit_->address();
    settings.gateway = gatewayEdit_->address();
    settings.primaryDns = dns1Edit_->address();
    settings.secondDns = dns2Edit_->address();
    settings.dhcp = ipConfig_->currentIndex() == kDhcp;
    // The last field is the static address the device should end up with; under DHCP it stays
    // empty, since the typed address will not apply.
    Assignment assignment{device_, firstInterfaceTriples(settings),
                          settings.dhcp ? std::string() : settings.ipAddress};
    if (sendAndWait(manager_, prompter_, std::move(assignment), this)) {
        emit assigned();
        hide();
        if (askForSearch(prompter_)) emit searchRequested();
    }
    done(QDialog::Accepted);
}

bool TAssignIPForm::sendAndWait(SearchManager& manager, Prompter& prompter, Assignment assignment,
                                QWidget* parent) {
    // The job is declared before the process window, whose polling lambda holds a reference to it,
    // so it outlives that window.
    IpAssignmentJob job(manager, {std::move(assignment)});
    job.start();
    TProcessForm process(prompter, parent);
    process.waitForWorker([&job] { return job.finished(); }, kAnswerTicks);
    // Any result but Accepted means the wait ended without a finished answer; the job is cancelled
    // before the user is told of the failure.
    if (process.exec() != QDialog::Accepted) {
        job.cancel();
        prompter.warning(messageText(msg::kAssignIpFailed), "Warning");
        return false;
    }
    const auto outcomes = job.outcomes();
    // One assignment went in, so the first outcome is the one that counts; an empty list is
    // treated as a failure.
    const bool ok = !outcomes.empty() && outcomes.front().ok;
    if (ok) {
        prompter.information(messageText(msg::kAssignIpOk), "Message");
    } else {
        prompter.warning(messageText(msg::kAssignIpFailed), "Warning");
    }
    return ok;
}

bool TAssignIPForm::askForSearch(Prompter& prompter) {
    return prompter.question(messageText(msg::kSearchDevicesQuestion), messageText(msg::kSearchCaption));
}

}  // namespace nimbrel::gui
