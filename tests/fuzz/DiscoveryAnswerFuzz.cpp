// A received discovery datagram, checked and applied to a fresh device record.
#include <cstdint>
#include <span>

#include "engine/device/ZrnDevice.h"
#include "engine/settings/Settings.h"
#include "protocol/Discovery.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace nimbrel;
    const auto answer = acceptAnswer(std::span(data, size));
    if (!answer) return 0;
    static const Settings settings;
    ZrnDevice device(settings);
    device.fillFromAnswer(answer->payload, answer->header);
    (void)device.infoSnapshot();
    return 0;
}
