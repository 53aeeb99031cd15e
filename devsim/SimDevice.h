#pragma once
// One simulated device: its identity, how it answers a discovery request, and the values and
// interfaces its command side reports.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devsim/DeviceProfile.h"
#include "protocol/PayloadCipher.h"

namespace nimbrel::devsim {

class SimDevice {
  public:
    /// `cipher` holds the built-in key the firmware version is enciphered with (flag 0x10).
    SimDevice(DeviceProfile profile, const PayloadCipher& cipher);

    const DeviceProfile& profile() const { return profile_; }
    /// The device's IPv4 address in network byte order.
    std::uint32_t ip() const { return ip_; }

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

  private:
    std::string uptimeText() const;

    DeviceProfile profile_;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    // Uptime is not in here unless configured or set: it is made when read.
    std::map<std::string, std::string> values_;
    std::uint32_t ip_ = 0;
    std::uint64_t requests_ = 0;
    // The answer without the per-request parts (receiver MAC, host IP), built once.
    std::vector<std::uint8_t> answer_;
};

}  // namespace nimbrel::devsim
