#pragma once
// The worker of one device's command connection: connects, lets the client's loop run until the
// connection ends, and connects again whenever it is woken. A stop request reaches every wait of
// it, the connect included.

#include <atomic>
#include <condition_variable>
#include <stop_token>
#include <thread>

#include "platform/ThreadAnnotations.h"

namespace nimbrel {

class ZrnDevice;

class DeviceTCPThread {
public:
    DeviceTCPThread(ZrnDevice& device, bool keepOpen);
    /// Asks the loop to end and waits for it.
    ~DeviceTCPThread();

    DeviceTCPThread(const DeviceTCPThread&) = delete;
    DeviceTCPThread& operator=(const DeviceTCPThread&) = delete;

    void start();
    void requestTermination();

    /// Runs one more connection attempt at the next cycle.
    void wakeUp(bool on);

    bool attemptDone() const { return attemptDone_; }
    bool connectFailed() const { return connectFailed_; }
    bool finished() const { return finished_; }

private:
    void run(const std::stop_token& stop);
    void checkAddress();
    /// The pause after connecting; a stop request ends it.
    void settle(const std::stop_token& stop);
    /// Blocks until the next wake or a stop request.
    void waitForWake(const std::stop_token& stop);

    ZrnDevice& device_;
    const bool keepOpen_;
    Mutex wakeLock_;
    std::condition_variable_any wakeSignal_;
    bool wake_ NIMBREL_GUARDED_BY(wakeLock_) = true;
    std::atomic<bool> attemptDone_{false};
    std::atomic<bool> connectFailed_{false};
    std::atomic<bool> finished_{false};
    std::jthread thread_;  // last: it goes first, before what it uses
};

}  // namespace nimbrel
