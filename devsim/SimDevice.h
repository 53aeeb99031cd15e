#pragma once
// One simulated device: its identity and how it answers a discovery request.

#include <cstdint>
#include <string_view>
#include <vector>

#include "devsim/DeviceSpec.h"
#include "protocol/PayloadCipher.h"

namespace nimbrel::devsim {

class SimDevice {
  public:
    /// `cipher` holds the built-in key the firmware version is enciphered with (flag 0x10).
    SimDevice(DeviceSpec spec, const PayloadCipher& cipher);

    const DeviceSpec& spec() const { return spec_; }
    /// The device's IPv4 address in network byte order.
    std::uint32_t ip() const { return ip_; }

    /// Counts one discovery request for this device; false when the device ignores it
    /// (`dropFirst`, `dropEvery`).
    bool takeRequest();

    /// The datagram the device sends for a request from the adapter `requesterMac` that carried
    /// `requestIp`: a good answer, or the configured malformed one.
    std::vector<std::uint8_t> answerFor(const MacAddress& requesterMac, std::string_view requestIp) const;

  private:
    DeviceSpec spec_;
    std::uint32_t ip_ = 0;
    std::uint64_t requests_ = 0;
    // The answer without the per-request parts (receiver MAC, host IP), built once.
    std::vector<std::uint8_t> answer_;
};

}  // namespace nimbrel::devsim
