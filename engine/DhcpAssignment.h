#pragma once
// "DHCP for all" of the multi-device window: each device gets its DHCP switch alone, so the
// addresses in the grid play no part.

#include <optional>
#include <string>

#include "engine/IpAssignment.h"

namespace nimbrel {

/// One "ENABLE" triple: ("netDev1", "dhcp") without a description of the interfaces, the
/// described "dhcp" item of the device's own interface otherwise. None, with the reason in
/// `error`, when a described device has no model or offers no "dhcp" item there.
std::optional<Assignment> planDhcpOnly(const DevicePtr& device, std::string* error = nullptr);

}  // namespace nimbrel
