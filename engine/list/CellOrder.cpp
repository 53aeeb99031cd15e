/*
 * Cells are first read as plain unsigned numbers, so that addresses, hardware addresses and
 * running numbers share one comparison in cellLess(). Text that does not read as the column's kind
 * falls back to naturalCompare(), which walks both texts in step and treats each pair of digit
 * runs as one unit. Both finish with a comparison of the raw text, which keeps the order the same
 * from one sort to the next.
 */
#include "engine/list/CellOrder.h"

#include <charconv>
#include <optional>

namespace nimbrel {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The whole text must be digits: an empty text, a sign, a blank, a trailing letter or a value
// beyond 64 bits gives nothing.
std::optional<std::uint64_t> number(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

/// A dotted IPv4 address as one number.
std::optional<std::uint64_t> address(std::string_view text) {
    std::uint64_t value = 0;
    for (int part = 0; part < 4; ++part) {
        const std::size_t dot = part < 3 ? text.find('.') : text.size();
        if (dot == std::string_view::npos || dot == 0 || dot > 3) return std::nullopt;
        const auto octet = number(text.substr(0, dot));
        if (!octet || *octet > 255) return std::nullopt;
        value = value << 8 | *octet;
        text.remove_prefix(part < 3 ? dot + 1 : dot);
    }
    return value;
}

int hexDigit(char c) {
    if (isDigit(c)) return c - '0';
    c = lower(c);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

/// Six bytes in hexadecimal, separated by colons or dashes, as one number.
std::optional<std::uint64_t> mac(std::string_view text) {
    // Six pairs of digits and five separators make 17 characters, which also keeps every index
    // below in range.
    if (text.size() != 17) return std::nullopt;
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < 6; ++i) {
        const int high = hexDigit(text[i * 3]);
        const int low = hexDigit(text[i * 3 + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        if (i < 5 && text[i * 3 + 2] != ':' && text[i * 3 + 2] != '-') return std::nullopt;
        value = value << 8 | static_cast<std::uint64_t>(high << 4 | low);
    }
    return value;
}

std::optional<std::uint64_t> valueOf(SortKind kind, std::string_view text) {
    switch (kind) {
        case SortKind::Number:
            return number(text);
        case SortKind::Address:
            return address(text);
        case SortKind::Mac:
            return mac(text);
        case SortKind::Natural:
            break;
    }
    return std::nullopt;
}

}  // namespace

int naturalCompare(std::string_view a, std::string_view b) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            // Compare the runs by value without converting them: skip leading zeros, then the
            // longer run is larger, and runs of one length compare digit by digit.
            std::size_t endA = i;
            std::size_t endB = j;
            while (endA < a.size() && isDigit(a[endA])) ++endA;
            while (endB < b.size() && isDigit(b[endB])) ++endB;
            std::size_t startA = i;
            std::size_t startB = j;
            while (startA + 1 < endA && a[startA] == '0') ++startA;
            while (startB + 1 < endB && b[startB] == '0') ++startB;
            // In "2.10" against "2.9" the runs after the dot have lengths 2 and 1, so "2.10" is
            // larger. The zero skipping leaves at least one digit, so "0" and "00" count as equal
            // here.
            if (endA - startA != endB - startB) return endA - startA < endB - startB ? -1 : 1;
            if (const int c = a.substr(startA, endA - startA).compare(b.substr(startB, endB - startB));
                c != 0)
                return c < 0 ? -1 : 1;
            i = endA;
            j = endB;
            continue;
        }
        const char ca = lower(a[i]);
        const char cb = lower(b[j]);
        if (ca != cb) return ca < cb ? -1 : 1;
        ++i;
        ++j;
    }
    // One text ran out first: the shorter sorts first. If both ended together they differ at most
    // in case or leading zeros, and the raw text decides: "007" comes before "7".
    if (i < a.size() || j < b.size()) return i < a.size() ? 1 : -1;
    const int plain = a.compare(b);
    return plain < 0 ? -1 : plain > 0 ? 1 : 0;
}

bool cellLess(SortKind kind, std::string_view a, std::string_view b) {
    if (kind != SortKind::Natural) {
        const auto va = valueOf(kind, a);
        const auto vb = valueOf(kind, b);
        // Equal values can be written differently, such as "01" and "1", so the text settles the
        // tie.
        if (va && vb) return *va != *vb ? *va < *vb : a < b;
        // Just one side has a value here, and that side sorts first.
        if (va || vb) return va.has_value();
    }
    return naturalCompare(a, b) < 0;
}

}  // namespace nimbrel
