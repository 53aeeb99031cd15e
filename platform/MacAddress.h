#pragma once

#include <array>
#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>

namespace nimbrel {

using MacAddress = std::array<std::uint8_t, 6>;

/// MAC texts as the search lists them: upper case. Comparisons ignore letter case.
inline std::string canonicalMac(std::string_view mac) {
    std::string out(mac);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

inline bool sameMac(std::string_view a, std::string_view b) {
    return canonicalMac(a) == canonicalMac(b);
}

}  // namespace nimbrel
