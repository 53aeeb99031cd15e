#pragma once
// The 46-byte header shared by discovery datagrams and TCP command frames. On the wire every
// multi-byte field is big-endian; a `FrameHeader` value always holds host-order numbers.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/MacAddress.h"

namespace nimbrel {

inline constexpr std::size_t kFrameHeaderSize = 46;
/// Bytes of the header that stay clear when a frame body is enciphered.
inline constexpr std::size_t kClearHeaderSize = 36;
/// `sectionLength` counts from here.
inline constexpr std::size_t kSectionStart = 40;

/// Capability bits of the flags word a device announces in its discovery answer.
namespace capability {
inline constexpr std::uint16_t kInterfaceDescription = 0x2;
inline constexpr std::uint16_t kUserNameLogin = 0x4;
inline constexpr std::uint16_t kCipher = 0x10;
inline constexpr std::uint16_t kWebCookieByRequest = 0x800;
}  // namespace capability

namespace wire {
// Offsets of the header fields.
inline constexpr std::size_t kFlags = 0;
inline constexpr std::size_t kSectionCount = 2;
inline constexpr std::size_t kTailLength = 4;
inline constexpr std::size_t kReserved8 = 8;
inline constexpr std::size_t kReserved12 = 12;
inline constexpr std::size_t kSequence = 16;
inline constexpr std::size_t kSenderMac = 20;
inline constexpr std::size_t kReceiverMac = 26;
inline constexpr std::size_t kReserved32 = 32;
inline constexpr std::size_t kReserved34 = 34;
inline constexpr std::size_t kKind = 35;
inline constexpr std::size_t kGroup = 36;
inline constexpr std::size_t kSectionLength = 38;
inline constexpr std::size_t kCommand = 40;
inline constexpr std::size_t kItemCount = 42;
inline constexpr std::size_t kPayloadLength = 44;
}  // namespace wire

struct FrameHeader {
    std::uint16_t flags = 0;
    std::uint16_t sectionCount = 0;
    std::uint32_t tailLength = 0;
    std::uint32_t reserved8 = 0;
    std::uint32_t reserved12 = 0;
    std::uint32_t sequence = 0;
    MacAddress senderMac{};
    MacAddress receiverMac{};
    std::uint16_t reserved32 = 0;
    std::uint8_t reserved34 = 0;
    std::uint8_t kind = 0;
    std::uint16_t group = 0;
    std::uint16_t sectionLength = 0;
    std::uint16_t command = 0;
    std::uint16_t itemCount = 0;
    std::uint16_t payloadLength = 0;

    bool operator==(const FrameHeader&) const = default;
};

/// Reads the first 46 bytes of `bytes` (network order) into a host-order header.
/// The caller guarantees at least 46 bytes.
FrameHeader headerToHost(std::span<const std::uint8_t, kFrameHeaderSize> bytes);

/// Writes `header` in network order into the first 46 bytes of `out`.
void headerToNetwork(const FrameHeader& header, std::span<std::uint8_t, kFrameHeaderSize> out);

}  // namespace nimbrel
