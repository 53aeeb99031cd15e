#pragma once
// The file the serial backup module stores: a 32-byte little-endian header (payload length,
// header size, "ZRNS", word sum of the payload), then the gzip-compressed configuration padded
// with 1 to 4 zero bytes to a whole number of words. Everything here works in memory.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace nimbrel {

/// A failure of the module link: its number and the text shown after "Tessel-Module RS232 Fail: ".
struct ModuleError {
    int number = 0;
    std::string text;
    bool operator==(const ModuleError&) const = default;
};

inline constexpr std::size_t kContainerHeaderSize = 32;
/// The compressed configuration must be shorter than this.
inline constexpr std::size_t kCompressedLimit = 65505;
/// The most a configuration read back may hold once decompressed.
inline constexpr std::size_t kConfigurationLimit = 500000;
/// A configuration too large to be stored: its compressed form would not fit, or it could not be
/// read back whole.
inline const ModuleError kConfigurationSizeError{261, "File size error!"};
/// The largest container `packConfiguration` can produce.
inline constexpr std::size_t kContainerLimit = kContainerHeaderSize + kCompressedLimit - 1 + 4;

/// Sum modulo 2^32 of the little-endian 32-bit words of `bytes`; a last word cut short counts
/// as if filled with zeros.
std::uint32_t wordSum(std::span<const std::uint8_t> bytes);

/// The container around an already compressed body (no size check).
std::vector<std::uint8_t> frameContainer(std::span<const std::uint8_t> compressed);

struct PackedConfiguration {
    std::vector<std::uint8_t> container;
    std::optional<ModuleError> error;
};
/// Compresses a configuration (gzip, best compression) and frames it; refuses an empty one and a
/// body that reaches the size limit.
PackedConfiguration packConfiguration(std::span<const std::uint8_t> configuration);

struct UnpackedConfiguration {
    std::vector<std::uint8_t> configuration;
    std::optional<ModuleError> error;
};
/// Checks a container as received (it may carry transfer padding after the payload) and returns
/// the configuration. Nothing is read beyond `received`, whatever the length field says.
UnpackedConfiguration unpackConfiguration(std::span<const std::uint8_t> received);

}  // namespace nimbrel
