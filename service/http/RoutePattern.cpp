/*
 * Parses a path pattern once into literal and parameter segments, then compares those segments
 * with a request's path or with another pattern. The constructor refuses malformed patterns, so
 * the other methods can rely on non-empty segments and distinct parameter names.
 */
#include "service/http/RoutePattern.h"

#include <stdexcept>

namespace nimbrel::service {

RoutePattern::RoutePattern(std::string_view pattern) : text_(pattern) {
    if (pattern.empty() || pattern.front() != '/')
        throw std::invalid_argument("route pattern without /: " + text_);
    // "/" alone keeps segments_ empty, so it matches only an empty list of segments.
    if (pattern.size() == 1) return;
    std::size_t start = 1;
    for (;;) {
        const auto end = pattern.find('/', start);
        // For "/a/{id}", start 1 gives "a" and start 3 gives "{id}" with no further slash. For
        // "/a/", start 3 is the end of the text, the piece is empty and the pattern is refused.
        const auto piece = pattern.substr(start, end == std::string_view::npos ? end : end - start);
        if (piece.empty()) throw std::invalid_argument("empty segment in route pattern " + text_);
        Segment segment;
        if (piece.front() == '{') {
            // The size test must come first: it refuses "{" and "{}", and keeps size() - 2 from
            // wrapping round.
            if (piece.size() < 3 || piece.back() != '}' ||
                piece.substr(1, piece.size() - 2).find_first_of("{}") != std::string_view::npos)
                throw std::invalid_argument("malformed parameter in route pattern " + text_);
            segment.text = piece.substr(1, piece.size() - 2);
            segment.parameter = true;
            for (const auto& earlier : segments_)
                if (earlier.parameter && earlier.text == segment.text)
                    throw std::invalid_argument("parameter twice in route pattern " + text_);
        } else {
            if (piece.find_first_of("{}") != std::string_view::npos)
                throw std::invalid_argument("malformed parameter in route pattern " + text_);
            segment.text = piece;
        }
        segments_.push_back(std::move(segment));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
}

std::optional<std::vector<std::pair<std::string, std::string>>> RoutePattern::match(
    const std::vector<std::string>& segments) const {
    // A parameter stands for exactly one segment, so differing counts can never match.
    if (segments.size() != segments_.size()) return std::nullopt;
    std::vector<std::pair<std::string, std::string>> params;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (segments_[i].parameter) {
            if (segments[i].empty()) return std::nullopt;
            // Parameters come out in pattern order, under the name the pattern gives them.
            params.emplace_back(segments_[i].text, segments[i]);
        } else if (segments[i] != segments_[i].text) {
            return std::nullopt;
        }
    }
    return params;
}

bool RoutePattern::moreSpecificThan(const RoutePattern& other) const {
    const std::size_t count = std::min(segments_.size(), other.segments_.size());
    for (std::size_t i = 0; i < count; ++i) {
        // Only the first difference in kind decides: "/a/b/{y}" beats "/a/{x}/c" at the second
        // segment, whatever follows.
        if (segments_[i].parameter != other.segments_[i].parameter) return !segments_[i].parameter;
    }
    return false;
}

bool RoutePattern::sameShape(const RoutePattern& other) const {
    if (segments_.size() != other.segments_.size()) return false;
    for (std::size_t i = 0; i < segments_.size(); ++i) {
        if (segments_[i].parameter != other.segments_[i].parameter) return false;
        // Parameter names are left out of the comparison, since they don't affect which paths
        // match.
        if (!segments_[i].parameter && segments_[i].text != other.segments_[i].text) return false;
    }
    return true;
}

}  // namespace nimbrel::service
