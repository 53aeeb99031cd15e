#pragma once
// A route's path pattern: literal segments and `{name}` parameters, "/api/v1/devices/{mac}".

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nimbrel::service {

class RoutePattern {
  public:
    /// Throws std::invalid_argument for a pattern that does not start with "/", has an empty
    /// segment, a malformed or repeated parameter.
    explicit RoutePattern(std::string_view pattern);

    /// The parameters when the decoded path segments match (every parameter non-empty).
    std::optional<std::vector<std::pair<std::string, std::string>>> match(
        const std::vector<std::string>& segments) const;

    /// True when this pattern is the more specific where both match: at the first segment where
    /// they differ in kind, this one has a literal ("/devices/export" before "/devices/{mac}").
    bool moreSpecificThan(const RoutePattern& other) const;
    /// True when both match the same paths ("/a/{x}" and "/a/{y}").
    bool sameShape(const RoutePattern& other) const;

    const std::string& text() const { return text_; }

  private:
    struct Segment {
        std::string text;  // the literal, or the parameter's name
        bool parameter = false;
    };
    std::string text_;
    std::vector<Segment> segments_;
};

}  // namespace nimbrel::service
