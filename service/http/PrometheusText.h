#pragma once
// The pieces of the Prometheus text exposition format (version 0.0.4) that every metric shares:
// which names are allowed, how label values and help texts are escaped, how numbers are written.

#include <string>
#include <string_view>
#include <vector>

namespace nimbrel::service {

/// [a-zA-Z_:][a-zA-Z0-9_:]*
bool isValidMetricName(std::string_view name);
/// [a-zA-Z_][a-zA-Z0-9_]*, and not starting with "__" (reserved for Prometheus itself).
bool isValidLabelName(std::string_view name);

/// A label value between its double quotes: backslash, double quote and line feed escaped.
void appendLabelValue(std::string& out, std::string_view value);
/// A HELP text: backslash and line feed escaped.
void appendHelpText(std::string& out, std::string_view help);
/// A sample value: the shortest text that reads back as the same double; "+Inf", "-Inf", "NaN".
void appendSampleValue(std::string& out, double value);

/// `{a="x",b="y"}`, with `extraName="extraValue"` last when given (a histogram's `le`); nothing
/// at all when there are no labels.
void appendLabels(std::string& out, const std::vector<std::string>& names,
                  const std::vector<std::string>& values, std::string_view extraName = {},
                  std::string_view extraValue = {});

}  // namespace nimbrel::service
