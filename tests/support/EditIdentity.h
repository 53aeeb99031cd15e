#pragma once
// Changes a device record's identity the way a discovery answer would, for tests that set fields
// directly.

#include <utility>

#include "engine/device/ZrnDevice.h"

namespace nimbrel::test {

template <class Edit>
void editIdentity(ZrnDevice& device, Edit edit) {
    DeviceIdentity id = device.identity();
    edit(id);
    device.setIdentity(std::move(id));
}

}  // namespace nimbrel::test
