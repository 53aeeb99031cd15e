#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace nimbrel {

class UiDispatcher;
class ZrnDevice;

/// Asks one device for its interface information and waits for the answer up to the connection
/// time-out. `done(timedOut)` runs through the dispatcher when the wait is over.
class QueryInfoThreadDyna {
public:
    QueryInfoThreadDyna(ZrnDevice* device, UiDispatcher& ui, std::function<void(bool timedOut)> done);
    ~QueryInfoThreadDyna();
    void start();
    void requestTermination() { terminate_ = true; }
    bool finished() const { return finished_; }

private:
    void run();
    ZrnDevice* device_;
    UiDispatcher& ui_;
    std::function<void(bool)> done_;
    std::thread thread_;
    std::atomic<bool> terminate_{false};
    std::atomic<bool> finished_{false};
};

}  // namespace nimbrel
