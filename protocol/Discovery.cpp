/*
 * Builds the search request for a local socket and takes apart the replies. A request starts as a
 * template common to all sockets; stampRequest then overwrites the sender MAC, address and port
 * text in place, so the same buffer can be stamped again for the next socket. For replies,
 * acceptAnswer checks the datagram and exposes its payload, from which slotText cuts single texts.
 * Those texts are views, so the received buffer must outlive them.
 */
#include "protocol/Discovery.h"

#include <algorithm>
#include <cstring>

namespace nimbrel {

namespace {
constexpr std::size_t kRequestIpOffset = 46;
constexpr std::size_t kRequestIpSize = 16;
constexpr std::size_t kRequestPortOffset = 62;
constexpr std::size_t kRequestPortSize = 6;
constexpr std::string_view kLocalPortText = "15802";
}  // namespace

DiscoveryRequest buildRequestTemplate() {
    FrameHeader h;
    h.flags = 1;
    h.sectionCount = 1;
    // Each length runs from its own start to byte 68: 32 here from byte 36, sectionLength 28 from
    // byte 40, and payloadLength 22 from byte 46, which is the 16-byte address slot plus the
    // 6-byte port slot.
    h.tailLength = kDiscoveryRequestSize - kClearHeaderSize;
    h.kind = 0;
    h.group = 1;
    h.sectionLength = kDiscoveryRequestSize - kSectionStart;
    h.command = kCommandSearchRequest;
    h.itemCount = 1;
    h.payloadLength = kDiscoveryRequestSize - kFrameHeaderSize;
    DiscoveryRequest request{};
    headerToNetwork(h, std::span<std::uint8_t, kFrameHeaderSize>(request.data(), kFrameHeaderSize));
    return request;
}

void stampRequest(DiscoveryRequest& request, std::string_view localIp, const MacAddress& localMac) {
    std::copy(localMac.begin(), localMac.end(), request.begin() + wire::kSenderMac);
    std::fill_n(request.begin() + kRequestIpOffset, kRequestIpSize, 0);
    std::fill_n(request.begin() + kRequestPortOffset, kRequestPortSize, 0);
    // The slot keeps a terminating NUL; a dotted IPv4 text never needs more than 15 characters.
    const std::size_t n = std::min(localIp.size(), kRequestIpSize - 1);
    std::memcpy(request.data() + kRequestIpOffset, localIp.data(), n);
    // Five digits in six cleared bytes leave a NUL behind them.
    std::memcpy(request.data() + kRequestPortOffset, kLocalPortText.data(), kLocalPortText.size());
}

DiscoveryRequest buildRequest(std::string_view localIp, const MacAddress& localMac) {
    DiscoveryRequest request = buildRequestTemplate();
    stampRequest(request, localIp, localMac);
    return request;
}

std::optional<DiscoveryAnswer> acceptAnswer(std::span<const std::uint8_t> datagram) {
    if (datagram.size() < kDiscoveryAnswerMinSize) return std::nullopt;
    const FrameHeader h = headerToHost(datagram.first<kFrameHeaderSize>());
    if (h.kind != kKindSearchAnswer || h.command != kCommandSearchAnswer) return std::nullopt;
    // A 218-byte datagram must carry 178, as 178 + 40 = 218; a cut or padded one is refused.
    if (std::size_t{h.sectionLength} + kSectionStart != datagram.size()) return std::nullopt;
    return DiscoveryAnswer{h, datagram.subspan(kFrameHeaderSize)};
}

std::string_view slotText(std::span<const std::uint8_t> payload, std::size_t offset, std::size_t size) {
    // Without this test the subtraction below would wrap for an offset past the end.
    if (offset >= payload.size()) return {};
    const std::size_t available = std::min(size, payload.size() - offset);
    const auto* begin = reinterpret_cast<const char*>(payload.data() + offset);
    const void* nul = std::memchr(begin, 0, available);
    const std::size_t len = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - begin) : available;
    return {begin, len};
}

}  // namespace nimbrel
