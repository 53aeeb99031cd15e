#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <thread>

namespace nimbrel {

class SearchManager;
class ZrnDevice;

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
