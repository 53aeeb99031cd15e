#pragma once
// What changed in the fleet between two searches: devices that appeared, devices that stopped
// answering, and devices whose discovered identity changed. The table is keyed by MAC address and
// bounded, so a watch running for months keeps flat memory whatever passes through the network.

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace nimbrel {

/// What one search said of one device.
struct FleetEntry {
    std::string mac;
    std::string address;
    std::string mask;
    std::string model;
    std::string firmware;
    std::string interface;  // the discovery answer's only name for the device
};

struct FleetEvent {
    enum class Kind { Appear, Vanish, Change };
    Kind kind = Kind::Appear;
    FleetEntry entry;    // as last seen (the new values for a change)
    std::string field;   // Change: "address", "mask", "model", "firmware" or "interface"
    std::string before;  // Change: the old value
    std::string after;   // Change: the new value
};

class FleetWatch {
  public:
    static constexpr std::size_t kDefaultCapacity = 4096;

    /// A device vanishes once it missed `missingLimit` searches in a row (at least 1).
    explicit FleetWatch(int missingLimit, std::size_t capacity = kDefaultCapacity);

    /// Takes the devices one search found; the events: changes in the order given, then
    /// vanishings, then appearances. A device new while the table is full is left out (and counted).
    std::vector<FleetEvent> update(const std::vector<FleetEntry>& seen);

    std::size_t size() const { return table_.size(); }
    /// Devices left out because the table was full.
    std::size_t overflowed() const { return overflowed_; }

  private:
    struct Watched {
        FleetEntry entry;
        int missed = 0;
        bool seen = false;
    };
    int missingLimit_;
    std::size_t capacity_;
    std::map<std::string, Watched> table_;
    std::size_t overflowed_ = 0;
};

}  // namespace nimbrel
