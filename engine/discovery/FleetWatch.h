#pragma once
// What changed in the fleet between two searches: devices that appeared, devices that stopped
// answering, devices whose discovered identity changed, MAC addresses that answered from more
// than one address, and devices forgotten after a time unseen. The table is keyed by MAC address
// and bounded, so a watch running for months keeps flat memory whatever passes through the
// network; what does not fit is counted, and a device forgotten to make room is reported.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/Clock.h"

namespace nimbrel {

/// What one search said of one device.
struct FleetEntry {
    std::string mac;
    std::string address;
    std::string mask;
    std::string model;
    std::string firmware;
    std::string interface;  // the discovery answer's only name for the device
    // When more than one address answered with this MAC in the search: those addresses in the
    // order they answered (the first few), and how many answers came from further ones.
    std::vector<std::string> answeredFrom{};
    std::uint64_t moreAnswers = 0;
};

enum class FleetField : std::uint8_t { Address, Mask, Model, Firmware, Interface };
/// "address", "mask", "model", "firmware", "interface".
const char* fleetFieldName(FleetField field);

/// Why a device is no longer counted as answering; missed searches are the only way yet.
enum class VanishReason : std::uint8_t { MissedSearches };

enum class ExpiryReason : std::uint8_t {
    NotSeen,   // it answered no search for the whole expiry span
    MadeRoom,  // the table was full: the device gone longest left it for a new one
};

struct FleetEvent {
    enum class Kind : std::uint8_t { Appear, Vanish, Change, Duplicate, Expire };
    Kind kind = Kind::Appear;
    FleetEntry entry;  // as last seen (the new values for an appearance, a change, a duplicate)
    FleetField field = FleetField::Address;       // Change
    std::string before;                           // Change: the old value
    std::string after;                            // Change: the new value
    int missed = 0;                               // Vanish: searches missed in a row
    ExpiryReason expiry = ExpiryReason::NotSeen;  // Expire
    Clock::Duration unseen{};                     // Expire: since the device last answered
    bool returned = false;                        // Appear: it had vanished and came back before it expired
};

class FleetWatch {
  public:
    static constexpr std::size_t kDefaultCapacity = 4096;

    /// A device vanishes once it missed `missingLimit` searches in a row (at least 1). With an
    /// `expireAfter` span, a vanished device stays in the table, gone, until it has answered no
    /// search for that span, then expires; without one it leaves the table as it vanishes.
    explicit FleetWatch(int missingLimit, std::size_t capacity = kDefaultCapacity,
                        Clock::Duration expireAfter = Clock::Duration::zero());

    /// Takes the devices one search found at `now`. The events: changes and duplicates in the
    /// order given, then vanishings, expiries, and appearances (with the expiries that made room
    /// for them). A device new while the table is full of answering devices is left out (and
    /// counted). While a MAC address answers from several addresses, which of them the search
    /// listed is chance: its values are kept and not compared until it answers from one again.
    std::vector<FleetEvent> update(const std::vector<FleetEntry>& seen, Clock::TimePoint now = {});

    std::size_t size() const { return table_.size(); }
    std::size_t capacity() const { return capacity_; }
    /// Devices left out because the table was full, over every update and in the last one.
    std::size_t overflowed() const { return overflowed_; }
    std::size_t leftOutLastTime() const { return leftOutLast_; }

  private:
    struct Watched {
        FleetEntry entry;
        Clock::TimePoint lastSeen{};
        int missed = 0;
        bool seen = false;
        bool gone = false;                       // vanished, kept until it expires
        std::vector<std::string> duplicateSeen;  // the addresses last reported as one MAC's, sorted
    };
    void compare(Watched& watched, const FleetEntry& entry, std::vector<FleetEvent>& events);

    int missingLimit_;
    std::size_t capacity_;
    Clock::Duration expireAfter_;
    std::map<std::string, Watched> table_;
    std::size_t overflowed_ = 0;
    std::size_t leftOutLast_ = 0;
};

}  // namespace nimbrel
