#pragma once
// What the store keeps beside a device's values so the database can sort and filter them the way the
// device list does: addresses by their value, versions and names with digit runs taken as numbers
// ("2.10" after "2.9"), and a filter taken as literal text, whatever characters it has.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nimbrel::store {

/// A dotted IPv4 address as its 32-bit value; nothing for any other text.
std::optional<std::int64_t> ipv4Key(std::string_view text);

/// A text whose byte order is natural order: letters without regard to ASCII case, each digit run
/// by its value (its length, then its digits, leading zeros dropped).
std::string naturalKey(std::string_view text);

/// ASCII letters in lower case, every other byte as it is.
std::string foldCase(std::string_view text);

/// A LIKE pattern (escape character '\') that matches any text containing `filter` literally,
/// without regard to ASCII case: '%', '_' and '\' in the filter match only themselves.
std::string containsPattern(std::string_view filter);

}  // namespace nimbrel::store
