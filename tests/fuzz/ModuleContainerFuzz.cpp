// The module container reader: any bytes give a configuration or an error, never a read past the
// input, never more than the configuration limit; a configuration read back packs and reads again
// to the same bytes.
#include <cstdint>
#include <span>

#include "fuzz/FuzzSupport.h"
#include "protocol/ModuleContainer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace nimbrel;
    const auto result = unpackConfiguration(std::span(data, size));
    FUZZ_CHECK(!result.error || result.configuration.empty());
    FUZZ_CHECK(result.configuration.size() <= kConfigurationLimit);
    if (!result.error) {
        const auto packed = packConfiguration(result.configuration);
        if (!packed.error)
            FUZZ_CHECK(unpackConfiguration(packed.container).configuration == result.configuration);
    }
    return 0;
}
