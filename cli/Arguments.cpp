/*
 * Accepts one leading plus sign, which std::from_chars itself rejects, and gives nothing for
 * empty, partly numeric or out-of-range text.
 */
#include "cli/Arguments.h"

#include <charconv>

namespace nimbrel::cli {

std::optional<long> parseInteger(std::string_view text) {
    long value = 0;
    const char* end = text.data() + text.size();
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

}  // namespace nimbrel::cli
