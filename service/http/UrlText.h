#pragma once
// Reading a request target: its path split into segments and its query into pairs, each piece
// percent-decoded on its own, so an encoded "/" or "&" stays inside its segment or value.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nimbrel::service {

/// Nothing when a "%" is not followed by two hex digits, or the text decodes to a NUL byte.
/// `plusIsSpace` for query pieces (form encoding).
std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace);

/// "/a/b%2Fc" -> {"a", "b/c"}; "/" -> {}. Nothing when the path does not start with "/" or a
/// segment does not decode.
std::optional<std::vector<std::string>> splitPath(std::string_view path);

/// "a=1&b=x%20y&c" -> {{"a","1"}, {"b","x y"}, {"c",""}}; empty pieces are skipped. Nothing when a
/// piece does not decode.
std::optional<std::vector<std::pair<std::string, std::string>>> parseQuery(std::string_view query);

}  // namespace nimbrel::service
