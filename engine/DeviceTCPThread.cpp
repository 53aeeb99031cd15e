/*
 * Runs one device's connection on its own thread, in a loop that makes an attempt whenever the
 * wake flag is set and otherwise sleeps briefly. Each attempt ends either in the client's loop,
 * which holds the thread while the connection lasts, or in a failed login state. Other threads
 * steer it through the wake and terminate flags and follow it through the atomic result flags.
 */
#include "engine/DeviceTCPThread.h"

#include <chrono>

#include "engine/SearchManager.h"
#include "engine/TcpClient.h"
#include "engine/ZrnDevice.h"

namespace nimbrel {

DeviceTCPThread::DeviceTCPThread(ZrnDevice& device, bool keepOpen) : device_(device), keepOpen_(keepOpen) {}

DeviceTCPThread::~DeviceTCPThread() {
    requestTermination();
    if (thread_.joinable()) thread_.join();
}

void DeviceTCPThread::start() {
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
}

void DeviceTCPThread::requestTermination() {
    {
        // Set under the lock so that pause() cannot check the flag, miss the notification and then
        // sleep its full time.
        std::lock_guard guard(wakeLock_);
        terminate_ = true;
    }
    wakeSignal_.notify_all();
}

void DeviceTCPThread::wakeUp(bool on) {
    {
        std::lock_guard guard(wakeLock_);
        wake_ = on;
    }
    wakeSignal_.notify_all();
}

// The time is rounded up to whole steps: 250 ms may take three sleeps, 300 ms. True means only
// that the attempt is over; connectFailed() tells how it went.
bool DeviceTCPThread::waitAttempt(int milliseconds) {
    for (int waited = 0; !attemptDone_ && waited < milliseconds; waited += 100) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return attemptDone_;
}

void DeviceTCPThread::pause(int milliseconds) {
    std::unique_lock lock(wakeLock_);
    wakeSignal_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return terminate_.load(); });
}

void DeviceTCPThread::checkAddress() {
    TcpClient* client = device_.tcpClient();
    if (client == nullptr) return;
    const std::string ip = device_.currentIp();
    if (ip != client->address()) client->changeAddress(ip);
}

void DeviceTCPThread::run() {
    SearchManager* manager = device_.manager();
    const int connectTimeout = manager ? manager->connectTimeout() : 10;
    while (!terminate_) {
        bool wake;
        {
            // The flag is taken and cleared in one step, so a wakeUp() that arrives during the
            // attempt is kept for the next cycle.
            std::lock_guard guard(wakeLock_);
            wake = wake_;
            wake_ = false;
        }
        if (wake) {
            attemptDone_ = false;
            connectFailed_ = false;
            checkAddress();
            const bool connected = device_.connectTcp(connectTimeout, keepOpen_);
            pause(1000);
            if (terminate_) break;
            // The state is looked at again after the pause, so a connection lost within that
            // second counts as failed.
            if (connected && device_.connState == ConnState::Connected) {
                checkAddress();
                const bool searchOnly = manager && manager->searchOnly;
                if (device_.locked && manager && manager->defaultLoginEnabled && !searchOnly &&
                    device_.tcpClient() != nullptr) {
                    device_.queryBasicInfo(true);
                    device_.queryInterfaceInfo();
                }
                if (searchOnly) device_.loginState = LoginState::Failed;
                // Must come before runTcpClient(), which returns only when the connection ends;
                // waitAttempt() would otherwise wait all that time.
                attemptDone_ = true;
                device_.runTcpClient();
            } else {
                attemptDone_ = true;
                connectFailed_ = true;
                checkAddress();
                device_.loginState = LoginState::Failed;
            }
        }
        // Only termination cuts this short, so a wake-up is noticed after at most about 300 ms.
        pause(300);
    }
    finished_ = true;
}

}  // namespace nimbrel
