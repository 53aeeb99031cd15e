#pragma once
// Discovery datagrams: the 68-byte search request and the device's answer.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "protocol/FrameHeader.h"

namespace nimbrel {

inline constexpr std::uint16_t kDiscoveryDevicePort = 5800;
inline constexpr std::uint16_t kDiscoveryLocalPort = 15802;
inline constexpr std::size_t kDiscoveryRequestSize = 68;
inline constexpr std::size_t kDiscoveryAnswerMinSize = 218;

inline constexpr std::uint8_t kKindSearchAnswer = 3;
inline constexpr std::uint16_t kCommandSearchRequest = 0;
inline constexpr std::uint16_t kCommandSearchAnswer = 1;

using DiscoveryRequest = std::array<std::uint8_t, kDiscoveryRequestSize>;

/// Offsets of the answer's text slots, counted from the first payload byte (datagram byte 46).
namespace answer_slot {
struct Slot {
    std::size_t offset;
    std::size_t size;
};
inline constexpr Slot kModelName{0, 33};
inline constexpr Slot kIpAddress{33, 16};
inline constexpr Slot kMacText{49, 18};
inline constexpr Slot kSubnetMask{67, 16};
inline constexpr Slot kGateway{83, 16};
inline constexpr Slot kDns1{99, 16};
inline constexpr Slot kDns2{115, 16};
inline constexpr Slot kHostIp{131, 16};
inline constexpr Slot kFirmwareVersion{147, 25};
/// The interface name runs from here to the end of the datagram.
inline constexpr std::size_t kInterfaceName = 172;
}  // namespace answer_slot

/// The request with a zero sender MAC and empty address slots: the part that is the same for
/// every socket of a send pass.
DiscoveryRequest buildRequestTemplate();

/// Writes one socket's MAC, dotted address and the local port text into a request, clearing the
/// slots first so nothing of a previous socket's address remains.
void stampRequest(DiscoveryRequest& request, std::string_view localIp, const MacAddress& localMac);

/// The request as sent from `localIp` by the adapter whose hardware address is `localMac`.
DiscoveryRequest buildRequest(std::string_view localIp, const MacAddress& localMac);

struct DiscoveryAnswer {
    FrameHeader header;                     // host order
    std::span<const std::uint8_t> payload;  // from datagram byte 46 to its end; views the input
};

/// Checks a received datagram; nothing when it is too short or not a search answer.
std::optional<DiscoveryAnswer> acceptAnswer(std::span<const std::uint8_t> datagram);

/// Reads a NUL-terminated text slot of `payload`; a slot without NUL ends at the slot's end and a
/// slot cut by the end of the payload ends there.
std::string_view slotText(std::span<const std::uint8_t> payload, std::size_t offset, std::size_t size);

}  // namespace nimbrel
