#pragma once
// Worker threads that talk to several devices without blocking the user interface: the
// information query of one device, "Refresh All", and the one-at-a-time handling of devices
// that share an address.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace nimbrel {

class SearchManager;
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

/// Lets devices that share an address send their queued set command one at a time, pinning the
/// shared address to each device's hardware address meanwhile.
class AssignSameIPThread {
public:
    AssignSameIPThread(SearchManager& manager, std::map<std::string, ZrnDevice*> devicesByMac,
                       std::map<std::string, std::uint32_t> sequencesByMac);
    ~AssignSameIPThread();
    void start();
    bool finished() const { return finished_; }

private:
    void run();
    SearchManager& manager_;
    std::map<std::string, ZrnDevice*> devicesByMac_;
    std::map<std::string, std::uint32_t> sequencesByMac_;
    int waitSeconds_;
    std::thread thread_;
    std::atomic<bool> finished_{false};
};

}  // namespace nimbrel
