#pragma once

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace nimbrel {

class ZrnDevice;

/// Brings up devices that share an address one after another, closing each one's connection
/// before the next starts.
class SameIPThread {
public:
    explicit SameIPThread(std::vector<ZrnDevice*> devices);
    ~SameIPThread();
    void start();
    void requestTermination() { terminate_ = true; }
    bool finished() const { return finished_; }

private:
    void run();
    /// Sleeps in 100 ms steps while `condition` holds, up to `limitMs`.
    void waitWhile(const std::function<bool()>& condition, int limitMs);
    std::vector<ZrnDevice*> devices_;
    std::thread thread_;
    std::atomic<bool> terminate_{false};
    std::atomic<bool> finished_{false};
};

}  // namespace nimbrel
