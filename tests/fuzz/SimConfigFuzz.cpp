// The simulator's configuration: any text is a configuration or a configuration error, never
// another exception; the devices of an accepted one build their discovery and interface answers.
#include <algorithm>
#include <cstdint>
#include <span>

#include "devsim/SimConfig.h"
#include "devsim/SimDevice.h"
#include "fuzz/FuzzSupport.h"
#include "protocol/PayloadCipher.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace nimbrel;
    std::optional<devsim::SimConfig> config;
    try {
        config = devsim::SimConfig::parse(fuzz::text(std::span(data, size)));
    } catch (const devsim::SimConfig::Error&) {
        return 0;
    }
    const PayloadCipher cipher(config->keySeed());
    const std::size_t sample = std::min<std::size_t>(config->devices().size(), 4);
    for (std::size_t i = 0; i < sample; ++i) {
        devsim::SimDevice device(config->devices()[i], cipher);
        (void)device.answerFor({0x02, 0, 0, 0, 0, 1}, "198.18.0.1");
        (void)buildInterfaceInfoAnswer(FrameHeader{}, device.interfaceTitle(), device.interfaces());
    }
    return 0;
}
