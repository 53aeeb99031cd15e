/*
 * Turns a getifaddrs snapshot into either a list of usable adapters or a flat table of IPv4
 * addresses, and converts IPv4 addresses between host-order numbers and dotted text. Each query
 * takes its own snapshot, walks the linked list once and copies out what it needs, so the results
 * stay valid after the list is freed on return. No state is kept between calls.
 */
#include "platform/NetworkInterfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace nimbrel {
namespace {

struct IfaddrsDeleter {
    void operator()(ifaddrs* list) const { ::freeifaddrs(list); }
};
using IfaddrsList = std::unique_ptr<ifaddrs, IfaddrsDeleter>;

std::optional<IfaddrsList> readIfaddrs() {
    ifaddrs* list = nullptr;
    // nullopt stands for a failed call only; a successful call without entries gives a null list,
    // which the callers' loops pass over.
    if (::getifaddrs(&list) != 0) return std::nullopt;
    return IfaddrsList(list);
}

// getifaddrs names an address by its label; an alias label "eth0:1" is an address of "eth0".
std::string interfaceName(const ifaddrs& entry) {
    std::string_view name = entry.ifa_name ? entry.ifa_name : "";
    return std::string(name.substr(0, name.find(':')));
}

// A null or non-IPv4 address gives 0, so an entry without a netmask gets mask 0.
std::uint32_t hostOrderOf(const sockaddr* address) {
    if (address == nullptr || address->sa_family != AF_INET) return 0;
    sockaddr_in in{};
    std::memcpy(&in, address, sizeof in);
    return ntohl(in.sin_addr.s_addr);
}

int indexOf(const std::string& name) {
    // if_nametoindex gives 0 for an unknown name, for instance an interface that vanished after
    // the snapshot.
    return static_cast<int>(::if_nametoindex(name.c_str()));
}

}  // namespace

std::optional<std::vector<AdapterInfo>> queryAdapters() {
    const auto list = readIfaddrs();
    if (!list) return std::nullopt;

    std::vector<AdapterInfo> adapters;
    // An interface has several entries in the list; a name rejected once is remembered so that its
    // later entries are passed over too.
    std::vector<std::string> skipped;
    for (const ifaddrs* entry = list->get(); entry != nullptr; entry = entry->ifa_next) {
        const std::string name = interfaceName(*entry);
        if (name.empty() || std::find(skipped.begin(), skipped.end(), name) != skipped.end()) continue;
        auto adapter = std::find_if(adapters.begin(), adapters.end(),
                                    [&](const AdapterInfo& a) { return a.name == name; });
        if (adapter == adapters.end()) {
            if (!(entry->ifa_flags & IFF_UP) || (entry->ifa_flags & IFF_LOOPBACK)) {
                skipped.push_back(name);
                continue;
            }
            adapters.push_back(AdapterInfo{name, indexOf(name), MacAddress{}, {}});
            // push_back may move the elements, so the iterator is taken afresh.
            adapter = adapters.end() - 1;
        }
        const sockaddr* address = entry->ifa_addr;
        // Tested after the adapter was added, so that one without an address is still listed.
        if (address == nullptr) continue;
        if (address->sa_family == AF_PACKET) {
            sockaddr_ll link{};
            std::memcpy(&link, address, sizeof link);
            // A hardware address shorter than six bytes leaves the MAC all zero.
            if (link.sll_halen >= adapter->mac.size()) {
                std::copy_n(link.sll_addr, adapter->mac.size(), adapter->mac.begin());
            }
        } else if (address->sa_family == AF_INET) {
            adapter->addresses.push_back(Ipv4Entry{hostOrderOf(address), hostOrderOf(entry->ifa_netmask)});
        }
    }
    return adapters;
}

std::optional<std::vector<AddressRow>> queryAddressTable() {
    const auto list = readIfaddrs();
    if (!list) return std::nullopt;

    std::vector<AddressRow> rows;
    for (const ifaddrs* entry = list->get(); entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
        rows.push_back(AddressRow{hostOrderOf(entry->ifa_addr), indexOf(interfaceName(*entry)),
                                  hostOrderOf(entry->ifa_netmask)});
    }
    return rows;
}

std::string ipv4ToText(std::uint32_t hostOrder) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        if (shift != 24) text += '.';
        text += std::to_string((hostOrder >> shift) & 0xFFu);
    }
    return text;
}

std::optional<std::uint32_t> parseDottedIpv4(std::string_view text) {
    std::uint32_t result = 0;
    std::size_t at = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (at >= text.size() || text[at] != '.') return std::nullopt;
            ++at;
        }
        unsigned value = 0;
        std::size_t digits = 0;
        // Reading up to four digits lets "0255" be rejected by the digit count below, and keeps
        // value at 9999 or less, so it cannot overflow.
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 4) {
            value = value * 10 + static_cast<unsigned>(text[at] - '0');
            ++at;
            ++digits;
        }
        if (digits == 0 || digits > 3 || value > 255) return std::nullopt;
        result = (result << 8) | value;
    }
    if (at != text.size()) return std::nullopt;
    return result;
}

}  // namespace nimbrel
