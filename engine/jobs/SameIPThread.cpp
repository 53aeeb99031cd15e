#include "engine/jobs/SameIPThread.h"

#include "engine/device/ZrnDevice.h"

namespace nimbrel {

namespace {
using SteadyClock = ChangeSignal::Clock;
constexpr std::chrono::milliseconds kAttemptWait{5000};
constexpr std::chrono::milliseconds kStepLimit{15000};
}  // namespace

SameIPThread::SameIPThread(Devices devices) : devices_(std::move(devices)) {}

SameIPThread::~SameIPThread() {
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
}

void SameIPThread::start() {
    if (!thread_.joinable()) thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

void SameIPThread::run(const std::stop_token& stop) {
    for (const DevicePtr& device : devices_) {
        if (stop.stop_requested()) break;
        if (!device->hasDeviceThread()) {
            device->loginState = LoginState::NotYet;
            device->startDeviceThread(false);
            device->waitAttempt(kAttemptWait, stop);
        }
        device->changes().waitUntil(
            [&] { return device->loginState != LoginState::NotYet && device->isInterfaceInfoDone(); },
            SteadyClock::now() + kStepLimit, stop);
        if (device->connState == ConnState::Connected) {
            device->stopTcpClient();
            device->changes().waitUntil([&] { return device->connState != ConnState::Connected; },
                                        SteadyClock::now() + kStepLimit, stop);
        }
    }
    finished_ = true;
}

}  // namespace nimbrel
