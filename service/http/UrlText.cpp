/*
 * Both splitters cut the raw text at its separators first and decode each piece afterwards through
 * percentDecode. One piece that fails makes the whole result nothing, so a caller gets a complete
 * list or none. No state is kept between calls.
 */
#include "service/http/UrlText.h"

namespace nimbrel::service {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // Both digits must lie inside the text: "%4" is refused, while in "%41" i + 2 is 2,
            // below the size of 3, and 4 * 16 + 1 gives 65, "A".
            if (i + 2 >= text.size()) return std::nullopt;
            const int high = hexValue(text[i + 1]);
            const int low = hexValue(text[i + 2]);
            if (high < 0 || low < 0) return std::nullopt;
            const char decoded = static_cast<char>(high * 16 + low);
            if (decoded == '\0') return std::nullopt;
            out += decoded;
            i += 2;
        } else if (c == '+' && plusIsSpace) {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

std::optional<std::vector<std::string>> splitPath(std::string_view path) {
    if (path.empty() || path.front() != '/') return std::nullopt;
    std::vector<std::string> segments;
    // Without this return, "/" would go through the loop and yield one empty segment. "/a/" does
    // yield {"a", ""}.
    if (path.size() == 1) return segments;
    std::size_t start = 1;
    for (;;) {
        const auto end = path.find('/', start);
        auto segment =
            percentDecode(path.substr(start, end == std::string_view::npos ? end : end - start), false);
        if (!segment) return std::nullopt;
        segments.push_back(std::move(*segment));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return segments;
}

std::optional<std::vector<std::pair<std::string, std::string>>> parseQuery(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::size_t start = 0;
    // start may equal the size, for an empty query or after a last "&"; substr then gives an empty
    // piece.
    while (start <= query.size()) {
        const auto end = query.find('&', start);
        const auto piece = query.substr(start, end == std::string_view::npos ? end : end - start);
        if (!piece.empty()) {
            const auto equals = piece.find('=');
            // The first "=" splits, so "a=b=c" gives "a" and "b=c".
            auto name = percentDecode(piece.substr(0, equals), true);
            auto value = percentDecode(
                equals == std::string_view::npos ? std::string_view{} : piece.substr(equals + 1), true);
            if (!name || !value) return std::nullopt;
            pairs.emplace_back(std::move(*name), std::move(*value));
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return pairs;
}

}  // namespace nimbrel::service
