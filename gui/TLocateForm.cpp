/*
 * Shows one device's identity while a LocateRunner, started by the constructor, works in the
 * background. Closing or destroying the window ends the runner, unless takeRunner() has handed it
 * to the caller; from then on runner_ is null, which is why it is tested before use.
 */
#include "gui/TLocateForm.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <utility>

#include "engine/Messages.h"
#include "engine/device/ZrnDevice.h"
#include "gui/LocateRunner.h"
#include "gui/PlainText.h"

namespace nimbrel::gui {

namespace {

QLabel* valueLabel(const std::string& text, const char* name, QWidget* parent) {
    QLabel* label = plainLabel(QString::fromStdString(text), parent);
    label->setObjectName(name);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

}  // namespace

TLocateForm::TLocateForm(DevicePtr device, Prompter& prompter, QWidget* parent)
    : QDialog(parent), prompter_(prompter), runner_(new LocateRunner(device, this)) {
    setObjectName("TLocateForm");
    setWindowTitle("Locate");
    // Read once: the labels keep the values the device had when the window opened.
    const DeviceIdentity identity = device->identity();
    auto* layout = new QVBoxLayout(this);
    auto* group = new QGroupBox("Locating...", this);
    auto* form = new QFormLayout(group);
    form->addRow("Model:", valueLabel(identity.modelName, "model", group));
    form->addRow("IP:", valueLabel(identity.ipAddress, "ip", group));
    form->addRow("MAC:", valueLabel(identity.macText, "mac", group));
    form->addRow("Netmask:", valueLabel(identity.subnetMask, "netmask", group));
    layout->addWidget(group);
    auto* buttons = new QHBoxLayout;
    auto* ok = new QPushButton("OK", this);
    ok->setObjectName("BitBtn1");
    ok->setDefault(true);
    buttons->addStretch();
    buttons->addWidget(ok);
    layout->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    // The window stays open after the warning: the user closes it, and that still sends "off".
    connect(runner_, &LocateRunner::connectFailed, this, [this] {
        // A connection failure reported after the window was closed is dropped without a message.
        if (isVisible()) prompter_.warning(messageText(msg::kConnectionTimeout), "Warning");
    });
    // Started after the connection above is made, so that an early failure isn't missed.
    runner_->start();
}

TLocateForm::~TLocateForm() {
    // Covers a window destroyed without done(). After done() this is a further call, so end() has
    // to tolerate being repeated.
    if (runner_) runner_->end();
}

void TLocateForm::done(int result) {
    if (runner_) runner_->end();
    QDialog::done(result);
}

std::unique_ptr<LocateRunner> TLocateForm::takeRunner() {
    if (!runner_) return nullptr;
    runner_->end();
    // Without this the warning could still run for a window that is gone. Clearing the parent then
    // keeps the dialog from deleting the runner as its child, which would leave the returned
    // pointer to delete it twice. A second call returns null.
    runner_->disconnect(this);
    runner_->setParent(nullptr);
    return std::unique_ptr<LocateRunner>(std::exchange(runner_, nullptr));
}

}  // namespace nimbrel::gui
