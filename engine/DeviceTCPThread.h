#pragma once
// The worker of one device's command connection: connects, lets the client's loop run until the
// connection ends, and connects again whenever it is woken.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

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
    bool terminationRequested() const { return terminate_; }

    /// Runs one more connection attempt at the next cycle.
    void wakeUp(bool on);
    /// Waits in 100 ms steps until the current attempt has passed its connect step.
    bool waitAttempt(int milliseconds);

    bool attemptDone() const { return attemptDone_; }
    bool connectFailed() const { return connectFailed_; }
    bool finished() const { return finished_; }

private:
    void run();
    void checkAddress();
    /// Sleeps unless termination is requested first.
    void pause(int milliseconds);

    ZrnDevice& device_;
    const bool keepOpen_;
    std::thread thread_;
    std::mutex wakeLock_;
    std::condition_variable wakeSignal_;
    bool wake_ = true;
    std::atomic<bool> terminate_{false};
    std::atomic<bool> attemptDone_{false};
    std::atomic<bool> connectFailed_{false};
    std::atomic<bool> finished_{false};
};

}  // namespace nimbrel
