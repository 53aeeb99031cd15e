/*
 * Builds sort keys and LIKE patterns byte by byte. Letter case is folded by one ASCII helper
 * throughout, so results do not depend on the locale and bytes outside ASCII pass unchanged.
 */
#include "service/store/SortKeys.h"

#include <charconv>

namespace nimbrel::store {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::optional<std::int64_t> ipv4Key(std::string_view text) {
    std::int64_t value = 0;
    for (int part = 0; part < 4; ++part) {
        // The last part takes all the remaining text, so in "1.2.3.4.5" it is "4.5", where
        // from_chars stops early and the address is refused.
        const std::size_t dot = part < 3 ? text.find('.') : text.size();
        if (dot == std::string_view::npos || dot == 0 || dot > 3) return std::nullopt;
        unsigned octet = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + dot, octet);
        if (error != std::errc() || end != text.data() + dot || octet > 255) return std::nullopt;
        value = value << 8 | octet;
        text.remove_prefix(part < 3 ? dot + 1 : dot);
    }
    return value;
}

std::string naturalKey(std::string_view text) {
    // A run's length goes first as two digits, so a longer number sorts after a shorter one; runs
    // beyond 99 significant digits keep their first 99 (no firmware or name has such a number).
    constexpr std::size_t kLongestRun = 99;
    std::string key;
    key.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size();) {
        if (!isDigit(text[i])) {
            key += lower(text[i]);
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && isDigit(text[end])) ++end;
        // Stops before the last digit, so "000" keeps one zero and becomes "010". "2.9" becomes
        // "012.019" and "2.10" becomes "012.0210", which sorts later.
        std::size_t start = i;
        while (start + 1 < end && text[start] == '0') ++start;
        const std::size_t length = std::min(end - start, kLongestRun);
        key += static_cast<char>('0' + length / 10);
        key += static_cast<char>('0' + length % 10);
        key.append(text.substr(start, length));
        i = end;
    }
    return key;
}

std::string foldCase(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = lower(c);
    return out;
}

// The filter "A_1" becomes "%a\_1%". An empty filter gives "%%", which matches any text.
std::string containsPattern(std::string_view filter) {
    std::string pattern = "%";
    for (char c : foldCase(filter)) {
        if (c == '%' || c == '_' || c == '\\') pattern += '\\';
        pattern += c;
    }
    pattern += '%';
    return pattern;
}

}  // namespace nimbrel::store
