/*
 * Checks typed addresses and ranges before a search uses them, and classifies parsed addresses
 * against the local address table. The input checks stop at the first broken rule and return its
 * message with the field to focus, so the order of the tests decides what the user reads.
 * Expanding a range relies on the same check to bound its loop.
 */
#include "engine/discovery/TargetedSearch.h"

#include <algorithm>
#include <array>

#include "engine/Messages.h"
#include "platform/NetworkInterfaces.h"

namespace nimbrel {

namespace {

std::array<unsigned, 4> octets(std::uint32_t ip) {
    return {ip >> 24, (ip >> 16) & 0xff, (ip >> 8) & 0xff, ip & 0xff};
}

}  // namespace

InputCheck checkSingleAddress(const std::string& ip) {
    // The address editor of the desktop only yields dotted text; typed input may be anything.
    const auto parsed = parseDottedIpv4(ip);
    if (!parsed) return {msg::kIpInvalid, RangeField::Start};
    if (*parsed == 0) return {msg::kEnterIpAddress, RangeField::Start};
    return {};
}

bool isBroadcastAddress(std::uint32_t ip, const std::vector<AddressRow>& localNetworks) {
    if (ip == 0xFFFFFFFFu) return true;
    for (const AddressRow& row : localNetworks) {
        // A host route (/32) or a point-to-point /31 has no broadcast address of its own.
        if (row.mask >= 0xFFFFFFFEu) continue;
        if ((ip & row.mask) == (row.address & row.mask) && (ip | row.mask) == 0xFFFFFFFFu) return true;
    }
    return false;
}

bool onLocalNetwork(std::uint32_t ip, const std::vector<AddressRow>& localNetworks,
                    std::optional<std::uint32_t> ownMask) {
    return std::any_of(localNetworks.begin(), localNetworks.end(), [&](const AddressRow& row) {
        return (ip & ownMask.value_or(row.mask)) == (row.address & row.mask);
    });
}

InputCheck checkRange(const std::string& start, const std::string& end) {
    const auto s = parseDottedIpv4(start);
    const auto e = parseDottedIpv4(end);
    if (!s) return {msg::kIpInvalid, RangeField::Start};
    if (!e) return {msg::kIpInvalid, RangeField::End};
    if (*s == 0 || *e == 0) return {msg::kIpInvalid, RangeField::None};
    const auto a = octets(*s);
    const auto b = octets(*e);
    if (a[0] != b[0] || a[1] != b[1]) return {msg::kIpRangeNotClassC, RangeField::None};
    if (a[2] != b[2] || b[3] < a[3]) return {msg::kIpRangeIncorrect, RangeField::None};
    if (a[3] == 0 || a[3] == 255) return {msg::kIpInvalid, RangeField::Start};
    if (b[3] == 0 || b[3] == 255) return {msg::kIpInvalid, RangeField::End};
    return {};
}

std::vector<std::string> rangeTargets(const std::string& start, const std::string& end) {
    if (!checkRange(start, end).ok()) return {};
    const auto s = *parseDottedIpv4(start);
    const auto e = *parseDottedIpv4(end);
    std::vector<std::string> out;
    // The accepted end has a last octet of at most 254, so the increment cannot wrap and the list
    // holds at most 254 addresses.
    for (std::uint32_t ip = s; ip <= e; ++ip) out.push_back(ipv4ToText(ip));
    return out;
}

}  // namespace nimbrel
