#pragma once

#include <array>
#include <cstdint>

namespace nimbrel {

using MacAddress = std::array<std::uint8_t, 6>;

}  // namespace nimbrel
