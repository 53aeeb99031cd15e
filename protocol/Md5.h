#pragma once
// MD5 (RFC 1321) for the TCP login digest, the login key material and the web login hash.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace nimbrel {

using Md5Digest = std::array<std::uint8_t, 16>;

Md5Digest md5(std::span<const std::uint8_t> data);
Md5Digest md5(std::string_view text);

/// Lower-case hexadecimal text of a digest (32 characters).
std::string toHex(std::span<const std::uint8_t> bytes);

}  // namespace nimbrel
