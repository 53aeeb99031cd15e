#include "gui/TProcessForm.h"

#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QVBoxLayout>

#include "engine/Messages.h"
#include "engine/device/ZrnDevice.h"
#include "engine/discovery/DiscoveryController.h"
#include "engine/discovery/StopUdpThread.h"
#include "gui/SessionEvents.h"

namespace nimbrel::gui {

TProcessForm::TProcessForm(Prompter& prompter, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), prompter_(prompter) {
    setObjectName("TProcessForm");
    setWindowTitle("Processing");
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    label_ = new QLabel("Please wait...", this);
    label_->setObjectName("Label1");
    layout->addWidget(label_);
    progressBar_ = new QProgressBar(this);
    progressBar_->setObjectName("ProgressBar");
    progressBar_->setRange(0, 100);
    progressBar_->setValue(0);
    layout->addWidget(progressBar_);
    resize(300, 80);
    timer_.setObjectName("Timer");
    timer_.setInterval(1000);
    connect(&timer_, &QTimer::timeout, this, &TProcessForm::tick);
}

TProcessForm::~TProcessForm() {
    // What the wait was given lives no longer than the window.
    if (wait_ != 0) session_->handle().cancelAndWait(std::exchange(wait_, 0));
}

void TProcessForm::waitForCommand(DevicePtr device, std::uint32_t sequence, int tickLimit) {
    mode_ = WaitMode::Command;
    device_ = std::move(device);
    waitKey_ = sequence;
    tickLimit_ = tickLimit;
}

void TProcessForm::waitForWorker(std::function<bool()> finished, int tickLimit) {
    mode_ = WaitMode::Worker;
    workerFinished_ = std::move(finished);
    tickLimit_ = tickLimit;
}

void TProcessForm::waitForWorker(SessionEvents& session, std::function<bool()> finished, int tickLimit) {
    mode_ = WaitMode::SessionWait;
    session_ = &session;
    workerFinished_ = std::move(finished);
    tickLimit_ = tickLimit;
    connect(&session, &SessionEvents::happened, this, &TProcessForm::onEvent);
}

void TProcessForm::onEvent(const SessionEvent& event) {
    if (wait_ == 0) return;
    if (const auto* progress = std::get_if<event::JobProgress>(&event); progress && progress->job == wait_) {
        tickCount_ = progress->ticks;
        progressBar_->setValue(progress->barPosition);
        return;
    }
    const auto* end = std::get_if<event::JobFinished>(&event);
    if (!end || end->job != wait_) return;
    wait_ = 0;
    const auto* summary = std::get_if<WaitSummary>(&end->summary);
    if (summary && summary->end == WaitEnd::Done) {
        progressBar_->setValue(100);
        finish(QDialog::Accepted);
        return;
    }
    hide();
    resultCode_ = -1;
    finish(QDialog::Rejected);
}

// The controller is kept as a pointer, so it must outlive the wait.
void TProcessForm::waitForDiscoveryStop(DiscoveryController& discovery, int tickLimit) {
    mode_ = WaitMode::StopDiscovery;
    discovery_ = &discovery;
    tickLimit_ = tickLimit;
}

void TProcessForm::setText(const QString& text) {
    label_->setText(text);
}

void TProcessForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (mode_ == WaitMode::SessionWait) {
        if (wait_ == 0 && session_) wait_ = session_->handle().startWait(workerFinished_, tickLimit_);
        return;
    }
    timer_.start();
    if (mode_ == WaitMode::StopDiscovery && discovery_ && !stopThread_) {
        stopThread_ = std::make_unique<StopUdpThread>(*discovery_);
        stopThread_->start([this] {
            // By name, so that nothing of ours crosses behind Qt's lock (see gui/QueuedCalls.h).
            QMetaObject::invokeMethod(this, "stopThreadEnded", Qt::QueuedConnection);
        });
    }
}

void TProcessForm::stopThreadEnded() {
    // The tick limit may have closed the window already, and its Rejected result must stand.
    if (!isVisible()) return;
    progressBar_->setValue(100);
    finish(QDialog::Accepted);
}

void TProcessForm::finish(int result) {
    timer_.stop();
    hide();
    // Calls the base class directly with the result, since reject() does nothing here.
    QDialog::done(result);
}

void TProcessForm::reject() {
    // No way out but the wait's own end.
}

void TProcessForm::tick() {
    timer_.stop();
    switch (mode_) {
        case WaitMode::Command:
            if (device_) {
                if (const auto result = device_->getCommandResult(waitKey_)) {
                    progressBar_->setValue(100);
                    hide();
                    if (result->status != 0) {
                        prompter_.warning(messageText(msg::kAssignIpFailed), "Warning");
                        finish(QDialog::Rejected);
                    } else {
                        prompter_.information(messageText(msg::kAssignIpOk), "Message");
                        finish(QDialog::Accepted);
                    }
                    return;
                }
            }
            break;
        case WaitMode::Worker:
            if (!workerFinished_) {
                finish(QDialog::Rejected);
                return;
            }
            if (workerFinished_()) {
                progressBar_->setValue(100);
                finish(QDialog::Accepted);
                return;
            }
            break;
        case WaitMode::StopDiscovery:
        case WaitMode::SessionWait:
            break;
    }
    progressBar_->setValue(std::min(100, progressBar_->value() + 10));
    if (++tickCount_ >= tickLimit_) {
        hide();
        if (mode_ == WaitMode::Command) prompter_.warning(messageText(msg::kAssignIpFailed), "Warning");
        if (mode_ == WaitMode::Worker) resultCode_ = -1;
        finish(QDialog::Rejected);
        return;
    }
    timer_.start();
}

}  // namespace nimbrel::gui
