/*
 * Takes the listed devices in turn on one worker thread: starts a command worker where a device
 * has none, waits for login and interface information, then closes the connection. Each wait has a
 * limit, so a silent device only delays the next one. The destructor joins the thread, so the
 * device records must live until then.
 */
#include "engine/SameIPThread.h"

#include <chrono>

#include "engine/DeviceTCPThread.h"
#include "engine/ZrnDevice.h"

namespace nimbrel {

namespace {

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

SameIPThread::SameIPThread(std::vector<ZrnDevice*> devices) : devices_(std::move(devices)) {}

SameIPThread::~SameIPThread() {
    terminate_ = true;
    if (thread_.joinable()) thread_.join();
}

void SameIPThread::start() {
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
}

void SameIPThread::waitWhile(const std::function<bool()>& condition, int limitMs) {
    // A limit of 15000 allows at most 150 sleeps; a termination request is noticed after the
    // current one.
    for (int waited = 0; waited < limitMs && !terminate_ && condition(); waited += 100) sleepMs(100);
}

void SameIPThread::run() {
    for (ZrnDevice* device : devices_) {
        if (terminate_) break;
        if (device->tcpThread() == nullptr) {
            device->loginState = LoginState::NotYet;
            device->startDeviceThread(false);
            if (DeviceTCPThread* worker = device->tcpThread()) worker->waitAttempt(5000);
        }
        waitWhile([device] { return device->loginState == LoginState::NotYet || !device->isInterfaceInfoDone(); },
                  15000);
        if (device->connState == ConnState::Connected) {
            device->stopTcpClient();
            waitWhile([device] { return device->connState == ConnState::Connected; }, 15000);
        }
    }
    finished_ = true;
}

}  // namespace nimbrel
