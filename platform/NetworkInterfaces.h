#pragma once
// The machine's network adapters and IPv4 address table, read with getifaddrs. All addresses and
// masks are host-order numbers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/MacAddress.h"

namespace nimbrel {

struct Ipv4Entry {
    std::uint32_t address = 0;
    std::uint32_t mask = 0;
};

struct AdapterInfo {
    std::string name;
    int index = 0;
    MacAddress mac{};  // all zero when the interface has no hardware address
    std::vector<Ipv4Entry> addresses;
};

struct AddressRow {
    std::uint32_t address = 0;
    int index = 0;
    std::uint32_t mask = 0;
};

/// Interfaces that are up and not loopback, in the system's order; an adapter without IPv4
/// addresses is listed with none. Address labels ("eth0:1") belong to their interface.
/// nullopt when the system query fails.
std::optional<std::vector<AdapterInfo>> queryAdapters();

/// Every IPv4 address of every interface, loopback and down interfaces included.
/// nullopt when the system query fails.
std::optional<std::vector<AddressRow>> queryAddressTable();

/// "198.18.0.1"
std::string ipv4ToText(std::uint32_t hostOrder);

/// Exactly four decimal parts of one to three digits, each 0..255, nothing else: no blanks, signs or
/// trailing text. Leading zeros are read as decimal ("010" is ten), never as octal.
std::optional<std::uint32_t> parseDottedIpv4(std::string_view text);

}  // namespace nimbrel
