#include "engine/jobs/SameIPThread.h"

#include "engine/device/ConnectionLoop.h"
#include "engine/device/ZrnDevice.h"

namespace nimbrel {

SameIPThread::SameIPThread(Devices devices)
    : devices_(std::move(devices)),
      connections_(devices_.empty() ? nullptr : &devices_.front()->connectionLoop()) {}

SameIPThread::~SameIPThread() {
    if (connections_ == nullptr) return;
    connections_->runAndWait([this] {
        stopNow();
        *alive_ = false;
    });
}

void SameIPThread::start() {
    if (connections_ == nullptr) {
        finished_ = true;
        return;
    }
    connections_->post([this, alive = alive_] {
        if (!*alive || phase_ != Phase::Idle) return;
        startDevice();
    });
}

void SameIPThread::requestTermination() {
    if (connections_ == nullptr) return;
    connections_->post([this, alive = alive_] {
        if (*alive) stopNow();
    });
}

void SameIPThread::startDevice() {
    if (index_ >= devices_.size()) {
        finish();
        return;
    }
    ZrnDevice& device = *devices_[index_];
    changeLook_.emplace(device.changes(), connections_->loop(), [this] { look(); });
    if (device.hasDeviceThread()) {
        enterLoggingIn();
        return;
    }
    device.loginState = LoginState::NotYet;
    device.startDeviceThread(false);
    phase_ = Phase::Connecting;
    arm(kAttemptWait, &SameIPThread::enterLoggingIn);
    look();
}

void SameIPThread::enterLoggingIn() {
    phase_ = Phase::LoggingIn;
    arm(kStepLimit, &SameIPThread::enterClosing);
    look();
}

void SameIPThread::enterClosing() {
    cancelTimer();
    ZrnDevice& device = *devices_[index_];
    if (device.connState != ConnState::Connected) {
        nextDevice();
        return;
    }
    device.stopTcpClient();
    phase_ = Phase::Closing;
    arm(kStepLimit, &SameIPThread::nextDevice);
    look();
}

void SameIPThread::nextDevice() {
    cancelTimer();
    changeLook_.reset();
    ++index_;
    phase_ = Phase::Idle;
    // On a turn of its own: a fleet of devices that are all done at once does not nest calls.
    connections_->post([this, alive = alive_] {
        if (*alive && phase_ == Phase::Idle) startDevice();
    });
}

void SameIPThread::look() {
    if (index_ >= devices_.size()) return;
    ZrnDevice& device = *devices_[index_];
    switch (phase_) {
        case Phase::Connecting:
            // As the device's own wait for its attempt: over once past the connect and its pause,
            // or once the attempt is gone.
            if (!device.hasDeviceThread() || device.tcpClient().attemptDone()) enterLoggingIn();
            break;
        case Phase::LoggingIn:
            if (device.loginState != LoginState::NotYet && device.isInterfaceInfoDone()) enterClosing();
            break;
        case Phase::Closing:
            if (device.connState != ConnState::Connected) nextDevice();
            break;
        case Phase::Idle:
        case Phase::Ended:
            break;
    }
}

void SameIPThread::stopNow() {
    if (phase_ == Phase::Ended) return;
    // The device under way still has its connection closed; the next one is not started.
    if ((phase_ == Phase::Connecting || phase_ == Phase::LoggingIn) && index_ < devices_.size()) {
        ZrnDevice& device = *devices_[index_];
        if (device.connState == ConnState::Connected) device.stopTcpClient();
    }
    finish();
}

void SameIPThread::arm(std::chrono::milliseconds limit, void (SameIPThread::*then)()) {
    cancelTimer();
    timer_ = connections_->loop().after(limit, [this, then] {
        timer_ = 0;
        (this->*then)();
    });
}

void SameIPThread::cancelTimer() {
    if (timer_ != 0) connections_->loop().cancel(timer_);
    timer_ = 0;
}

void SameIPThread::finish() {
    cancelTimer();
    changeLook_.reset();
    phase_ = Phase::Ended;
    finished_ = true;
}

}  // namespace nimbrel
