#pragma once
// The store's enums as the texts kept in their columns: one table per enum, read both ways.

#include <optional>
#include <string_view>
#include <utility>

namespace nimbrel::store {

template <typename Enum, std::size_t N>
const char* enumText(const std::pair<Enum, const char*> (&table)[N], Enum value) {
    for (const auto& [e, text] : table)
        if (e == value) return text;
    return "";
}

template <typename Enum, std::size_t N>
std::optional<Enum> enumOf(const std::pair<Enum, const char*> (&table)[N], std::string_view text) {
    for (const auto& [e, name] : table)
        if (text == name) return e;
    return std::nullopt;
}

}  // namespace nimbrel::store
