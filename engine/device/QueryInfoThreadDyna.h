#pragma once

#include <atomic>
#include <functional>
#include <stop_token>
#include <thread>

#include "engine/device/DevicePtr.h"

namespace nimbrel {

/// Asks one device for its interface information and waits for the answer up to the connection
/// time-out. `done(timedOut)` runs on this thread when the wait is over.
class QueryInfoThreadDyna {
  public:
    QueryInfoThreadDyna(DevicePtr device, std::function<void(bool timedOut)> done);
    ~QueryInfoThreadDyna();
    QueryInfoThreadDyna(const QueryInfoThreadDyna&) = delete;
    QueryInfoThreadDyna& operator=(const QueryInfoThreadDyna&) = delete;

    void start();
    void requestTermination() { thread_.request_stop(); }
    bool finished() const { return finished_; }
    /// Blocks until the thread has ended.
    void join();

  private:
    void run(const std::stop_token& stop);
    DevicePtr device_;
    std::function<void(bool)> done_;
    std::atomic<bool> finished_{false};
    std::jthread thread_;
};

}  // namespace nimbrel
