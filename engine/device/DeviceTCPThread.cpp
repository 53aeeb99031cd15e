/*
 * Runs connection attempts for one device on a thread of its own. Each cycle takes the wake flag,
 * connects, pauses, reports the attempt through the device's change signal, and on success stays
 * in runTcpClient() before waiting for the next wake. The flag starts out true, so the first
 * attempt needs no wakeUp(). Other threads touch the worker through the lock-guarded flag, the
 * atomic states and the stop request.
 */
#include "engine/device/DeviceTCPThread.h"

#include <chrono>

#include "engine/discovery/SearchManager.h"
#include "engine/device/TcpClient.h"
#include "engine/device/ZrnDevice.h"

namespace nimbrel {

namespace {
// The device needs a moment after accepting before it takes the first frame.
constexpr std::chrono::milliseconds kSettle{1000};
}  // namespace

DeviceTCPThread::DeviceTCPThread(ZrnDevice& device, bool keepOpen) : device_(device), keepOpen_(keepOpen) {}

DeviceTCPThread::~DeviceTCPThread() {
    requestTermination();
    if (thread_.joinable()) thread_.join();
}

void DeviceTCPThread::start() {
    // A thread that has ended is still joinable, so a finished worker is not started again.
    if (!thread_.joinable()) thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

void DeviceTCPThread::requestTermination() {
    thread_.request_stop();
}

void DeviceTCPThread::wakeUp(bool on) {
    {
        MutexLock lock(wakeLock_);
        wake_ = on;
    }
    wakeSignal_.notify_all();
}

void DeviceTCPThread::settle(const std::stop_token& stop) {
    MutexLock lock(wakeLock_);
    // The predicate stays false, so a wakeUp() in this time does not shorten the pause; only the
    // time-out or a stop request ends it.
    wakeSignal_.wait_for(lock, stop, kSettle, [] { return false; });
}

void DeviceTCPThread::waitForWake(const std::stop_token& stop) {
    MutexLock lock(wakeLock_);
    wakeSignal_.wait(lock, stop, [this]() NIMBREL_NO_THREAD_SAFETY_ANALYSIS { return wake_; });
}

void DeviceTCPThread::checkAddress() {
    TcpClient& client = device_.tcpClient();
    const std::string ip = device_.currentIp();
    if (ip != client.address()) client.changeAddress(ip);
}

void DeviceTCPThread::run(const std::stop_token& stop) {
    // A stop request wakes the client out of its connect or its loop as well.
    const std::stop_callback interruptClient(stop, [this] { device_.tcpClient().interrupt(); });
    SearchManager* manager = device_.manager();
    const int connectTimeout = manager ? manager->connectTimeout() : 10;
    while (!stop.stop_requested()) {
        bool wake;
        {
            MutexLock lock(wakeLock_);
            // The flag is taken and cleared in one step before the attempt. A wake that arrives
            // while the attempt runs stays set, and waitForWake() then returns at once.
            wake = std::exchange(wake_, false);
        }
        if (wake) {
            attemptDone_ = false;
            connectFailed_ = false;
            checkAddress();
            const bool connected = device_.connectTcp(connectTimeout, keepOpen_, stop);
            settle(stop);
            if (stop.stop_requested()) break;
            // The state is checked again because the connection may have been lost during the
            // pause.
            if (connected && device_.connState == ConnState::Connected) {
                checkAddress();
                const bool searchOnly = manager && manager->searchOnly;
                if (device_.locked && manager && manager->defaultLoginEnabled && !searchOnly) {
                    device_.queryBasicInfo(true);
                    device_.queryInterfaceInfo();
                }
                if (searchOnly) device_.loginState = LoginState::Failed;
                // Set before the client's loop starts, as that call lasts as long as the
                // connection and waiters need the outcome now.
                attemptDone_ = true;
                device_.changes().notify(&device_);
                device_.runTcpClient(stop);
            } else {
                attemptDone_ = true;
                connectFailed_ = true;
                checkAddress();
                device_.loginState = LoginState::Failed;
                device_.changes().notify(&device_);
            }
        }
        waitForWake(stop);
    }
    finished_ = true;
    device_.changes().notify(&device_);
}

}  // namespace nimbrel
