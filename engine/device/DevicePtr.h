#pragma once
// A share of a device record: what registries, jobs and windows hold.

#include <memory>
#include <vector>

namespace nimbrel {

class ZrnDevice;

using DevicePtr = std::shared_ptr<ZrnDevice>;
using Devices = std::vector<DevicePtr>;

}  // namespace nimbrel
