#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace nimbrel {

class SearchManager;
class UiDispatcher;

/// Queries every listed device, waits for the answers up to the connection time-out, then stops
/// every device's worker and runs `done` through the dispatcher.
class RefreshAllThread {
public:
    RefreshAllThread(SearchManager& manager, UiDispatcher& ui, std::function<void()> done);
    ~RefreshAllThread();
    void start();
    void requestTermination() { terminate_ = true; }
    bool finished() const { return finished_; }
    /// Devices that answered before the wait ended.
    int answered() const { return answered_; }

private:
    void run();
    SearchManager& manager_;
    UiDispatcher& ui_;
    std::function<void()> done_;
    std::thread thread_;
    std::atomic<bool> terminate_{false};
    std::atomic<bool> finished_{false};
    std::atomic<int> answered_{0};
};

}  // namespace nimbrel
