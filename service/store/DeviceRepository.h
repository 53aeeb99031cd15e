#pragma once
// The lasting inventory: every device the watch has seen at each site, with its current values, when
// it was first and last seen and whether it still answers, and every change the watch reported.
// A device's identity is its MAC address within its site.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/store/StoreError.h"

namespace nimbrel::store {

enum class DeviceState : std::uint8_t { Present, Vanished, Expired };
enum class ChangeKind : std::uint8_t { Appeared, Vanished, Changed, Duplicate, Expired };

/// "present", "vanished", "expired"; the store's texts, also for the API.
const char* deviceStateText(DeviceState state);
std::optional<DeviceState> deviceStateOf(std::string_view text);
/// "appeared", "vanished", "changed", "duplicate", "expired".
const char* changeKindText(ChangeKind kind);
std::optional<ChangeKind> changeKindOf(std::string_view text);

/// What one search said of one device.
struct DeviceValues {
    std::string mac;  // any letter case; kept in upper case
    std::string model;
    std::string firmware;
    std::string address;
    std::string mask;
    std::string name;
    std::string valuesJson = "{}";  // the other values the search reported, a JSON object
};

struct StoredDevice {
    std::int64_t id = 0;
    std::string site;
    DeviceValues values;
    UnixTime firstSeen = 0;
    UnixTime lastSeen = 0;
    DeviceState state = DeviceState::Present;
};

/// One watch event about one device of the round's site.
struct DeviceChange {
    std::string mac;
    ChangeKind kind = ChangeKind::Changed;
    std::string field;   // Changed: "address", "firmware", ...
    std::string before;  // Changed: the old value; Duplicate: the address the store keeps
    std::string after;   // Changed: the new value; Duplicate: the other device's address
    std::string reason;  // Vanished, Expired: why ("missed 3 searches")
};

struct StoredChange {
    std::int64_t id = 0;
    std::string site;
    std::string mac;
    UnixTime at = 0;
    DeviceChange change;
};

/// What one watch round adds: the devices that answered (their values become the current ones, they
/// are present and last seen at `at`; a new one is first seen then) and the round's events. A
/// Vanished or Expired event also sets its device's state. Every event names a device of the site
/// that is either in `seen` or already in the store.
struct WatchRound {
    std::string site = "default";
    UnixTime at = 0;
    std::vector<DeviceValues> seen;
    std::vector<DeviceChange> changes;
};

/// The list's sort columns; nothing else can name a column.
enum class DeviceSort : std::uint8_t {
    Mac,
    Address,
    Mask,
    Model,
    Firmware,
    Name,
    FirstSeen,
    LastSeen,
    State,
    Site
};
/// "mac", "address", "mask", "model", "firmware", "name", "first_seen", "last_seen", "state", "site".
const char* deviceSortText(DeviceSort sort);
std::optional<DeviceSort> deviceSortOf(std::string_view text);

struct DeviceQuery {
    std::optional<std::string> site;    // else every site
    std::optional<DeviceState> state;   // else every state
    std::string filter;                 // text any shown column contains, literally; empty for all
    DeviceSort sort = DeviceSort::Mac;  // addresses by value, firmware and names in natural order
    bool descending = false;            // values that are not addresses sort last either way
    std::size_t limit = 100;            // 0 for no limit
    std::size_t offset = 0;
};

struct DevicePage {
    std::vector<StoredDevice> devices;
    std::size_t total = 0;  // devices the query matches, beyond the page
};

struct ChangeQuery {
    std::optional<std::string> site;
    std::optional<std::string> mac;  // any letter case
    std::optional<UnixTime> since;   // at or after
    std::size_t limit = 1000;        // 0 for no limit
};

class DeviceRepository {
  public:
    virtual ~DeviceRepository() = default;

    /// The whole round in one transaction: all of it or, on any error, nothing.
    virtual void writeRound(const WatchRound& round) = 0;
    /// Devices of `site` not seen since before `lastSeenBefore` and not yet expired become expired,
    /// each with an Expired event giving `reason`, in one transaction. The events, by MAC.
    virtual std::vector<StoredChange> expireDevices(const std::string& site, UnixTime lastSeenBefore,
                                                    UnixTime at, const std::string& reason) = 0;

    virtual DevicePage listDevices(const DeviceQuery& query) const = 0;
    virtual std::optional<StoredDevice> findDevice(const std::string& site, const std::string& mac) const = 0;
    /// Oldest first.
    virtual std::vector<StoredChange> changes(const ChangeQuery& query) const = 0;
    virtual std::vector<std::string> sites() const = 0;
};

}  // namespace nimbrel::store
