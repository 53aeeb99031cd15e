#include "gui/TDynamicMultiAssignIPForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "engine/Messages.h"
#include "engine/device/ZrnDevice.h"
#include "engine/ipassign/AssignmentPlan.h"
#include "engine/jobs/JobStatus.h"
#include "gui/DialogButtons.h"
#include "gui/IpEdit.h"
#include "gui/PlainText.h"
#include "gui/SessionEvents.h"
#include "gui/TAssignIPForm.h"
#include "protocol/FrameHeader.h"

namespace nimbrel::gui {

namespace {

// A string_view need not end in a null byte, so the length is passed along. It counts bytes, not
// characters, which is what fromUtf8 expects.
QString qtext(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

TDynamicMultiAssignIPForm::TDynamicMultiAssignIPForm(SearchManager& manager, SessionEvents& session,
                                                     Prompter& prompter, Devices rows, QWidget* parent)
    : QDialog(parent), manager_(manager), session_(session), prompter_(prompter), rows_(std::move(rows)) {
    connect(&session_, &SessionEvents::happened, this, [this](const SessionEvent& event) {
        const auto* moved = std::get_if<event::JobStatuses>(&event);
        if (moved != nullptr && follow_ != 0 && moved->job == follow_) showOutcomes();
    });
    setObjectName("TDynamicMultiAssignIPForm");
    setWindowTitle("Assign IP(multi)");
    auto* layout = new QVBoxLayout(this);
    auto* group = new QGroupBox("Settings Options", this);
    auto* options = new QGridLayout(group);
    rbIP_ = new QRadioButton(qtext(messageText(msg::kStaticIp)), group);
    rbIP_->setObjectName("rbIP");
    rbIP_->setChecked(true);
    rbDhcp_ = new QRadioButton(qtext(messageText(msg::kDhcpForAll)), group);
    rbDhcp_->setObjectName("rbDhcp");
    options->addWidget(rbIP_, 0, 0);
    options->addWidget(rbDhcp_, 0, 1);
    auto* applyLabel = new QLabel("Generate IP sequentially, start from", group);
    applyLabel->setObjectName("lblApplyIpLabel");
    edIPStart_ = new IpEdit("edIPStart", "0.0.0.0", group);
    btnAssignIps_ = new QPushButton("Generate", group);
    btnAssignIps_->setObjectName("btnAssignIps");
    btnAssignIps_->setAutoDefault(false);
    chkGenerateSameIP_ = new QCheckBox("Assign Same IP Address", group);
    chkGenerateSameIP_->setObjectName("chkGenerateSameIP");
    options->addWidget(applyLabel, 1, 0);
    options->addWidget(edIPStart_, 1, 1);
    options->addWidget(btnAssignIps_, 1, 2);
    options->addWidget(chkGenerateSameIP_, 1, 3);
    auto* assignLabel = new QLabel("Generate", group);
    assignLabel->setObjectName("lblAssign");
    cbbMultiAssign_ = new QComboBox(group);
    cbbMultiAssign_->setObjectName("cbbMultiAssign");
    cbbMultiAssign_->addItems({"Subnet mask", "Gateway", "Primary DNS", "Second DNS"});
    cbbMultiAssign_->setCurrentIndex(0);
    fromIPAddress_ = new IpEdit("fromIPAddress", "0.0.0.0", group);
    btnAssign_ = new QPushButton("Generate", group);
    btnAssign_->setObjectName("btnAssign");
    btnAssign_->setAutoDefault(false);
    options->addWidget(assignLabel, 2, 0);
    options->addWidget(cbbMultiAssign_, 2, 1);
    options->addWidget(fromIPAddress_, 2, 2);
    options->addWidget(btnAssign_, 2, 3);
    layout->addWidget(group);

    auto* listLabel = new QLabel("Device list:", this);
    listLabel->setObjectName("Label1");
    layout->addWidget(listLabel);
    sgIP_ = new QTableWidget(0, kColumns, this);
    sgIP_->setObjectName("sgIP");
    sgIP_->verticalHeader()->setVisible(false);
    sgIP_->verticalHeader()->setDefaultSectionSize(24);
    const QString headers[kColumns] = {"No",
                                       "Target Interface",
                                       qtext(messageText(msg::kMacAddress)),
                                       qtext(messageText(msg::kIpAddress)),
                                       qtext(messageText(msg::kSubnetMask)),
                                       qtext(messageText(msg::kGateway)),
                                       qtext(messageText(msg::kPrimaryDns)),
                                       qtext(messageText(msg::kSecondaryDns))};
    const int widths[kColumns] = {70, 100, 120, 120, 120, 110, 110, 120};
    sgIP_->setHorizontalHeaderLabels(QStringList(std::begin(headers), std::end(headers)));
    // No narrower than its heading, whatever the font.
    for (int c = 0; c < kColumns; ++c)
        sgIP_->setColumnWidth(c, std::max(widths[c], sgIP_->horizontalHeader()->sectionSizeHint(c)));
    layout->addWidget(sgIP_);
    const OkCancel buttons = addOkCancelRow(this, layout, "btnOk", "btnCancel");
    btnOk_ = buttons.ok;

    connect(rbIP_, &QRadioButton::clicked, this, &TDynamicMultiAssignIPForm::updateUI);
    connect(rbDhcp_, &QRadioButton::clicked, this, &TDynamicMultiAssignIPForm::updateUI);
    connect(btnAssignIps_, &QPushButton::clicked, this, &TDynamicMultiAssignIPForm::generateAddresses);
    connect(btnAssign_, &QPushButton::clicked, this, &TDynamicMultiAssignIPForm::fillColumn);
    connect(btnOk_, &QPushButton::clicked, this, &TDynamicMultiAssignIPForm::assign);
    edIPStart_->installEventFilter(this);
    fromIPAddress_->installEventFilter(this);
    deadline_.setObjectName("Timer");
    deadline_.setSingleShot(true);
    connect(&deadline_, &QTimer::timeout, this, &TDynamicMultiAssignIPForm::finishRun);
    resize(920, 420);
    fillGrid();
}

TDynamicMultiAssignIPForm::~TDynamicMultiAssignIPForm() {
    deadline_.stop();
    unfollow();  // before the job it reads goes
}

void TDynamicMultiAssignIPForm::unfollow() {
    if (follow_ != 0) session_.handle().cancelAndWait(std::exchange(follow_, 0));
}

bool TDynamicMultiAssignIPForm::eventFilter(QObject* watched, QEvent* event) {
    // Enter in either edit runs its own "Generate", not the dialog's OK.
    if (event->type() == QEvent::KeyPress) {
        // The cast is valid because the event type was checked just above. Key_Return is the main
        // key and Key_Enter the one on the keypad, so both are tested.
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            if (watched == edIPStart_) generateAddresses();
            if (watched == fromIPAddress_) fillColumn();
            // Returning true consumes the key. Other keys, and Enter on another object, go on to
            // QDialog.
            if (watched == edIPStart_ || watched == fromIPAddress_) return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// A cell without an item reads as empty text, so callers need no null check.
QString TDynamicMultiAssignIPForm::cell(int row, int column) const {
    const QTableWidgetItem* item = sgIP_->item(row, column);
    return item ? item->text() : QString();
}

// Creates the item on first use and hands it to the table, which owns it from then on. Later calls
// change the text and leave the flags alone.
void TDynamicMultiAssignIPForm::setCell(int row, int column, const QString& text) {
    QTableWidgetItem* item = sgIP_->item(row, column);
    if (!item) {
        item = new QTableWidgetItem;
        // Number, interface and MAC are read-only. The MAC text is the key that ties a row to its
        // device, so an edit there would break deviceOfRow and rowOfDevice.
        if (column <= kMac) item->setFlags(item->flags() & ~Qt::ItemIsEditable);
        sgIP_->setItem(row, column, item);
    }
    item->setText(text);
}

void TDynamicMultiAssignIPForm::fillGrid() {
    // The table needs its rows before items can be set, so it starts at the upper bound and is cut
    // to the rows really written below.
    sgIP_->setRowCount(static_cast<int>(rows_.size()));
    // r counts written rows, not positions in rows_. With devices A, null and C, C lands in row 1
    // and shows number 2, and the table ends with two rows.
    int r = 0;
    for (const DevicePtr& device : rows_) {
        if (!device) continue;
        if (device->hasCapability(capability::kInterfaceDescription)) {
            // A refused device has written no cell yet, and r is not advanced, so the next device
            // takes the same row.
            if (!assignRowValue(device, r)) continue;
        } else {
            const DeviceIdentity id = device->identity();
            setCell(r, kNo, QString::number(r + 1));
            setCell(r, kInterface, "Bridge");
            setCell(r, kMac, qtext(id.macText));
            setCell(r, kIp, qtext(id.ipAddress));
            setCell(r, kMask, qtext(id.subnetMask));
            setCell(r, kGateway, qtext(id.gateway));
            setCell(r, kDns1, qtext(id.dns1));
            setCell(r, kDns2, qtext(id.dns2));
        }
        ++r;
    }
    // Rows of devices left out would only stand empty and block the address check.
    sgIP_->setRowCount(r);
    // assignRowValue writes nothing for a setting the model lacks; this gives such cells an empty
    // item that the user can fill in.
    for (int row = 0; row < r; ++row) {
        for (int c = 0; c < kColumns; ++c) {
            if (!sgIP_->item(row, c)) setCell(row, c, {});
        }
    }
}

bool TDynamicMultiAssignIPForm::assignRowValue(const DevicePtr& device, int row) {
    const auto model = device->interfaceModel();
    // This must stay ahead of the first setCell, because fillGrid reuses the row when the result
    // is false.
    if (!model) return false;
    const std::string name = device->identity().interfaceName;
    setCell(row, kNo, QString::number(row + 1));
    setCell(row, kMac, qtext(device->macText()));
    // The interface name from the identity selects both the record here and the settings below.
    // Without a matching record the row is labelled as a bridge.
    const InterfaceRecord* record = findInterface(*model, name);
    setCell(row, kInterface, record ? qtext(record->labelName) : QString("Bridge"));
    const std::pair<std::string_view, int> settings[] = {{kSettingIpAddress, kIp},
                                                         {kSettingNetmask, kMask},
                                                         {kSettingGateway, kGateway},
                                                         {kSettingPrimaryDns, kDns1},
                                                         {kSettingSecondDns, kDns2}};
    for (const auto& [setting, column] : settings) {
        // A setting that is not found leaves its cell untouched; fillGrid adds the empty item
        // afterwards.
        if (const ConfigItem* item = findConfigItem(*model, setting, name))
            setCell(row, column, qtext(item->value));
    }
    return true;
}

// OK is not among the switched widgets, because it also starts the DHCP run. The grid keeps its
// text while disabled, so going back to static mode loses no edits.
void TDynamicMultiAssignIPForm::updateUI() {
    rbIP_->setChecked(!rbDhcp_->isChecked());
    const bool fixed = !rbDhcp_->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{edIPStart_, sgIP_, btnAssignIps_, fromIPAddress_,
                                                      btnAssign_, cbbMultiAssign_, chkGenerateSameIP_})
        w->setEnabled(fixed);
}

void TDynamicMultiAssignIPForm::generateAddresses() {
    // The namespace is needed because this method has the same name and would hide the free
    // function. The callback lets the generator ask whether an address is a local one.
    const GeneratedAddresses generated = nimbrel::generateAddresses(
        edIPStart_->address(), static_cast<std::size_t>(sgIP_->rowCount()), chkGenerateSameIP_->isChecked(),
        [this](const std::string& address) { return manager_.isLocalAddress(address); });
    // On an error the grid keeps its former addresses, as no cell has been written yet.
    if (!generated.error.empty()) {
        prompter_.warning(generated.error, "Warning");
        return;
    }
    for (int r = 0; r < sgIP_->rowCount() && r < static_cast<int>(generated.addresses.size()); ++r)
        setCell(r, kIp, qtext(generated.addresses[r]));
}

void TDynamicMultiAssignIPForm::fillColumn() {
    // Index 0 is the subnet mask, so index 2, the primary DNS, gives 4 + 2 = 6, which is kDns1.
    // The value goes in unchecked; assign checks the rows before sending.
    const int column = kMask + cbbMultiAssign_->currentIndex();
    for (int r = 0; r < sgIP_->rowCount(); ++r) setCell(r, column, fromIPAddress_->text());
}

// Matches by the MAC text in the grid, so that text has to equal what macText() returns. An empty
// MAC matches no device, and of two devices with the same MAC the first in rows_ wins.
DevicePtr TDynamicMultiAssignIPForm::deviceOfRow(int row) const {
    const std::string mac = cell(row, kMac).toStdString();
    for (const DevicePtr& device : rows_) {
        if (device && !mac.empty() && device->macText() == mac) return device;
    }
    return nullptr;
}

// The reverse lookup gives -1 for a device that has no row, such as one fillGrid left out; mark
// and the refusal handler in assign accept that value.
int TDynamicMultiAssignIPForm::rowOfDevice(const ZrnDevice& device) const {
    const QString mac = qtext(device.macText());
    for (int r = 0; r < sgIP_->rowCount(); ++r) {
        if (cell(r, kMac) == mac) return r;
    }
    return -1;
}

// Rebuilds the text from the row number instead of appending, so row 0 goes from "1" to "1 (OK!)"
// and a changed result replaces the old one. An unchanged result returns early, which matters
// because markFinalRows comes by repeatedly.
void TDynamicMultiAssignIPForm::mark(int row, bool ok) {
    if (row < 0) return;
    const QString now = cell(row, kNo);
    if (now.contains(ok ? "OK" : "Fail")) return;
    setCell(row, kNo, QString::number(row + 1) + (ok ? " (OK!)" : " (Fail!)"));
}

// Changes just the cursor. The widgets stay enabled, and a second OK is stopped by the job_ test
// in assign.
void TDynamicMultiAssignIPForm::setBusy(bool busy) {
    for (QWidget* w : std::initializer_list<QWidget*>{sgIP_, btnOk_, this}) {
        if (busy) {
            w->setCursor(Qt::WaitCursor);
        } else {
            w->unsetCursor();
        }
    }
}

void TDynamicMultiAssignIPForm::assign() {
    if (job_) return;
    if (!prompter_.question("Do you really want to assign IP address?", "Confirm")) return;
    for (int r = 0; r < sgIP_->rowCount(); ++r) {
        setCell(r, kNo, QString::number(r + 1));
        sgIP_->item(r, kNo)->setToolTip({});
    }
    unplannedRows_.clear();
    // Why a device cannot be given its change is shown on its row.
    const auto refused = [this](int row, const std::string& why) {
        unplannedRows_.push_back(row);
        if (row >= 0) sgIP_->item(row, kNo)->setToolTip(plainToolTip(qtext(why)));
    };
    std::string why;
    std::vector<Assignment> plan;
    if (rbIP_->isChecked()) {
        for (int r = 0; r < sgIP_->rowCount(); ++r) {
            const IpAddressRow row{cell(r, kMac).toStdString(),  cell(r, kIp).toStdString(),
                                   cell(r, kMask).toStdString(), cell(r, kGateway).toStdString(),
                                   cell(r, kDns1).toStdString(), cell(r, kDns2).toStdString()};
            if (const auto problem = checkAddressRow(row)) {
                prompter_.warning(*problem, "Warning");
                return;
            }
        }
        // "Assign Same IP Address" asks for one address on every device; otherwise two rows with
        // one address, or this computer's, would cut the devices off.
        if (!chkGenerateSameIP_->isChecked()) {
            std::vector<AddressClaim> claims;
            for (int r = 0; r < sgIP_->rowCount(); ++r) {
                if (deviceOfRow(r))
                    claims.push_back({"row " + std::to_string(r + 1), cell(r, kIp).toStdString()});
            }
            const auto clashes = findAddressClashes(
                claims, [this](const std::string& address) { return manager_.isLocalAddress(address); });
            if (!clashes.empty()) {
                prompter_.warning(std::string(messageText(msg::kDuplicateIps)) + "\n" +
                                      clashes.front().where + ": " + addressClashText(clashes.front()),
                                  "Warning");
                return;
            }
        }
        for (int r = 0; r < sgIP_->rowCount(); ++r) {
            const DevicePtr device = deviceOfRow(r);
            if (!device) continue;
            AddressSettings settings;
            settings.ipAddress = cell(r, kIp).toStdString();
            settings.netmask = cell(r, kMask).toStdString();
            settings.gateway = cell(r, kGateway).toStdString();
            settings.primaryDns = cell(r, kDns1).toStdString();
            settings.secondDns = cell(r, kDns2).toStdString();
            if (auto assignment = planAssignment(device, settings, {}, &why)) {
                plan.push_back(std::move(*assignment));
            } else {
                refused(r, why);
            }
        }
    } else {
        for (const DevicePtr& device : rows_) {
            if (!device) continue;
            AddressSettings dhcp;
            dhcp.dhcp = true;
            if (auto assignment = planAssignment(device, dhcp, {}, &why)) {
                plan.push_back(std::move(*assignment));
            } else {
                refused(rowOfDevice(*device), why);
            }
        }
    }
    // A device that cannot be given its change fails at once instead of waiting for an answer
    // that never comes.
    for (int r : unplannedRows_) mark(r, false);
    unfollow();  // a follow of an earlier job reads that job
    job_ = std::make_unique<IpAssignmentJob>(manager_, std::move(plan));
    job_->start();
    // The session reports every status the job's workers set; the job lives until the follow ends.
    follow_ = session_.handle().followStatuses([job = job_.get()] {
        std::vector<JobStatus> statuses;
        for (const IpAssignmentJob::Outcome& outcome : job->outcomes()) statuses.push_back(outcome.status);
        return statuses;
    });
    setBusy(true);
    // One second past the job's own wait for the answers.
    const int waitSeconds = ipAssignmentWaitSeconds(manager_.settings().connectTimeout);
    deadline_.start(std::chrono::seconds(waitSeconds + 1));
}

void TDynamicMultiAssignIPForm::showOutcomes() {
    if (follow_ == 0) return;  // reported or closed already
    markFinalRows();
    if (job_->finished()) finishRun();
}

// Goes through all outcomes on each call. Those without a final status are skipped and looked at
// again next time.
void TDynamicMultiAssignIPForm::markFinalRows() {
    for (const IpAssignmentJob::Outcome& outcome : job_->outcomes()) {
        if (!outcome.device || !isFinalJobStatus(outcome.status)) continue;
        mark(rowOfDevice(*outcome.device), outcome.ok);
    }
}

void TDynamicMultiAssignIPForm::finishRun() {
    deadline_.stop();
    unfollow();
    // The deadline: what answered meanwhile is marked before the cancel ends the rest.
    markFinalRows();
    if (!job_->finished()) job_->cancel();
    const auto outcomes = job_->outcomes();
    const bool allOk = unplannedRows_.empty() &&
                       std::all_of(outcomes.begin(), outcomes.end(), [](const auto& o) { return o.ok; });
    const bool anyOk = std::any_of(outcomes.begin(), outcomes.end(), [](const auto& o) { return o.ok; });
    if (allOk) {
        prompter_.information(messageText(msg::kAssignIpOk), "Message");
    } else {
        prompter_.warning(messageText(msg::kAssignIpFailed), "Warning");
    }
    setBusy(false);
    if (anyOk) emit assigned();
    if (TAssignIPForm::askForSearch(prompter_)) {
        hide();
        emit searchRequested();
    }
    QDialog::done(QDialog::Accepted);
}

void TDynamicMultiAssignIPForm::reject() {
    // Closing while the job runs ends it: no report and no search question.
    deadline_.stop();
    unfollow();
    if (job_) job_->cancel();
    setBusy(false);
    QDialog::reject();
}

}  // namespace nimbrel::gui
