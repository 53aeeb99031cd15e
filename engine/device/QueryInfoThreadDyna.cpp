#include "engine/device/QueryInfoThreadDyna.h"

#include "engine/device/DeviceHost.h"
#include "engine/device/ZrnDevice.h"

namespace nimbrel {

QueryInfoThreadDyna::QueryInfoThreadDyna(DevicePtr device, std::function<void(bool)> done)
    : device_(std::move(device)), done_(std::move(done)) {}

QueryInfoThreadDyna::~QueryInfoThreadDyna() {
    thread_.request_stop();
    join();
}

void QueryInfoThreadDyna::start() {
    if (!thread_.joinable()) thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

void QueryInfoThreadDyna::join() {
    if (thread_.joinable()) thread_.join();
}

void QueryInfoThreadDyna::run(const std::stop_token& stop) {
    if (!device_) {
        finished_ = true;
        return;
    }
    const std::uint32_t sequence = device_->queryInterfaceInfo();
    device_->startDeviceThread(false);
    const int seconds = device_->manager() ? device_->manager()->connectTimeout() : 10;
    const auto answer = device_->waitCommandResult(
        sequence, ChangeSignal::Clock::now() + std::chrono::seconds(seconds), stop);
    device_->stopDeviceThread();
    const bool timedOut = !stop.stop_requested() && !answer;
    finished_ = true;
    if (done_) done_(timedOut);
}

}  // namespace nimbrel
