#pragma once
// Input rules of the single-address and address-range searches.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/NetworkInterfaces.h"

namespace nimbrel {

enum class RangeField { None, Start, End };

struct InputCheck {
    int message = 0;  // numbered user message; 0 when the input is accepted
    RangeField focus = RangeField::None;
    bool ok() const { return message == 0; }
};

/// A single-address search needs an address other than 0.0.0.0, in dotted IPv4 form.
InputCheck checkSingleAddress(const std::string& ip);

/// A range lies inside one class C network, runs upwards, and neither end is a network or
/// broadcast number (0 or 255).
InputCheck checkRange(const std::string& start, const std::string& end);

/// A single-address search aimed at a broadcast address would be a broadcast search in disguise:
/// true for 255.255.255.255 and for the broadcast address of any network in `localNetworks`.
bool isBroadcastAddress(std::uint32_t ip, const std::vector<AddressRow>& localNetworks);

/// True when `ip` lies on a network of `localNetworks`. With `ownMask`, the mask a device reports
/// for itself decides instead of the local one: a device that believes in a wider network that
/// holds a local one counts as local.
bool onLocalNetwork(std::uint32_t ip, const std::vector<AddressRow>& localNetworks,
                    std::optional<std::uint32_t> ownMask = std::nullopt);

/// Every address from start to end, both included; empty unless `checkRange` accepts them.
std::vector<std::string> rangeTargets(const std::string& start, const std::string& end);

}  // namespace nimbrel
