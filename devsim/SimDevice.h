#pragma once
// One simulated device: its identity, how it answers a discovery request, and the values and
// interfaces its command side reports.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "devsim/DeviceProfile.h"
#include "platform/ThreadAnnotations.h"
#include "protocol/CommandMessages.h"
#include "protocol/Md5Stream.h"
#include "protocol/PayloadCipher.h"

namespace nimbrel::devsim {

/// Addresses a device takes when DHCP is switched on, in order, shared by the devices of one
/// simulator (event-loop thread only).
struct AddressPool {
    std::deque<std::string> free;
};

class SimDevice {
  public:
    /// `cipher` holds the built-in key the firmware version is enciphered with (flag 0x10).
    SimDevice(DeviceProfile profile, const PayloadCipher& cipher);

    const DeviceProfile& profile() const { return profile_; }
    /// The device's current IPv4 address in network byte order.
    std::uint32_t ip() const { return ip_; }
    /// The current address as text.
    std::string ipText() const;
    void setAddressPool(AddressPool* pool) { pool_ = pool; }

    /// Takes a set-values change: the stored values and, when it moves the device (only when
    /// `mayMove`), the address to move to once the answer is out.
    std::optional<std::string> applySet(const std::vector<SetInfoPair>& accepted, bool mayMove);
    /// From now on the device answers discovery and commands at `ip` only.
    void moveTo(const std::string& ip);
    /// Any device of this process has moved since it started.
    static bool anyMoved() { return anyMoved_; }
    /// The network description (flag 0x2); `running` is the running one.
    std::string networkDocument(bool running) const;

    /// Counts one discovery request for this device; false when the device ignores it
    /// (`dropFirst`, `dropEvery`).
    bool takeRequest();

    /// The datagram the device sends for a request from the adapter `requesterMac` that carried
    /// `requestIp`: a good answer, or the configured malformed one.
    std::vector<std::uint8_t> answerFor(const MacAddress& requesterMac, std::string_view requestIp) const;

    /// The value the device holds under "section|key"; nothing for a key it does not know.
    std::optional<std::string> value(const std::string& key) const;
    /// Stores a value for later reads; every connection to the device sees it.
    void setValue(const std::string& key, std::string value);

    std::string interfaceTitle() const;
    std::vector<InterfaceSpec> interfaces() const;

    // The upgrade side.
    using Clock = std::chrono::steady_clock;
    /// An upgrade start for a file of `size` bytes; false when the device refuses it.
    bool startUpgrade(std::uint32_t size);
    /// Whether a transfer connection is welcome now.
    bool expectsTransfer() const { return expected_.has_value() && !writeStarted_; }
    /// Bytes from the transfer connection. Returns the MD5 text once the whole file has arrived.
    std::optional<std::string> takeTransferBytes(std::span<const std::uint8_t> bytes);
    std::uint32_t receivedSize() const { return received_; }
    std::uint32_t expectedSize() const { return expected_.value_or(0); }
    /// Whether this transfer is to be cut half-way (every one, or only the first, as configured).
    bool cutsThisTransfer();
    /// The commit: writing starts now. False when the file is not complete.
    bool commit(Clock::time_point now);
    std::uint16_t writeProgress(Clock::time_point now) const;
    /// A reboot: the new firmware runs from now on if a commit was accepted and written.
    void reboot(Clock::time_point now);

  private:
    std::string uptimeText() const;
    void writeFirmwareSlot(std::vector<std::uint8_t>& answer, const std::string& firmware,
                           const PayloadCipher& cipher) const;

    DeviceProfile profile_;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    // Uptime is not in here unless configured or set: it is made when read.
    mutable Mutex valuesMutex_;  // the web server reads what the command side changes
    std::map<std::string, std::string> values_ NIMBREL_GUARDED_BY(valuesMutex_);
    std::string ipText_ NIMBREL_GUARDED_BY(valuesMutex_);
    std::atomic<std::uint32_t> ip_{0};
    AddressPool* pool_ = nullptr;
    static inline std::atomic<bool> anyMoved_{false};
    std::string addressKey_, maskKey_, dhcpKey_;
    std::uint64_t requests_ = 0;
    // The answer without the per-request parts (receiver MAC, host IP), built once.
    std::vector<std::uint8_t> answer_;
    // The answer once the new firmware runs (the version may be enciphered, so it is made now).
    std::vector<std::uint8_t> upgradedAnswer_;

    std::optional<std::uint32_t> expected_;
    std::uint32_t received_ = 0;
    int transfersCut_ = 0;
    Md5Stream md5_;
    bool writeStarted_ = false;
    Clock::time_point writeStart_{};
};

/// The devices by their current address: the configured one from an index, a device that moved
/// by a look through all of them (moves are rare and only a simulator's few devices make them).
class AddressIndex {
  public:
    explicit AddressIndex(const std::vector<SimDevice*>& devices);
    /// Every device now at `ip` (network order), in configuration order.
    std::vector<SimDevice*> at(std::uint32_t ip) const;
    SimDevice* first(std::uint32_t ip) const;

  private:
    std::vector<SimDevice*> devices_;
    std::multimap<std::uint32_t, SimDevice*> configured_;
};

}  // namespace nimbrel::devsim
