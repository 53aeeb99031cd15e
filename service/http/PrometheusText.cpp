/*
 * Checks names and appends the escaped pieces of a metrics line to a string the caller owns. The
 * append functions only add to the end of out, so a family can build its whole text in one buffer;
 * appendLabels relies on appendLabelValue for each quoted value.
 */
#include "service/http/PrometheusText.h"

#include <charconv>
#include <cmath>

namespace nimbrel::service {

namespace {

// Plain ASCII ranges, independent of the locale; the underscore counts as a letter.
bool isLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

bool isValidMetricName(std::string_view name) {
    // The empty test comes first because name[0] is read next. "job:rate" passes here but not as a
    // label name, and "2xx" fails both.
    if (name.empty() || !(isLetter(name[0]) || name[0] == ':')) return false;
    for (const char c : name)
        if (!isLetter(c) && !isDigit(c) && c != ':') return false;
    return true;
}

bool isValidLabelName(std::string_view name) {
    if (name.empty() || !isLetter(name[0]) || name.starts_with("__")) return false;
    for (const char c : name)
        if (!isLetter(c) && !isDigit(c)) return false;
    return true;
}

// One pass over the input, so a backslash added as an escape is not escaped again.
void appendLabelValue(std::string& out, std::string_view value) {
    for (const char c : value) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\n':
                out += "\\n";
                break;
            default:
                out += c;
        }
    }
}

// Double quotes stay as they are, because a help text is not written between quotes.
void appendHelpText(std::string& out, std::string_view help) {
    for (const char c : help) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            default:
                out += c;
        }
    }
}

void appendSampleValue(std::string& out, double value) {
    // NaN and infinities are handled first, as to_chars would spell them "nan" and "inf".
    if (std::isnan(value)) {
        out += "NaN";
    } else if (std::isinf(value)) {
        out += value > 0 ? "+Inf" : "-Inf";
    } else {
        // The shortest form of a double needs at most 24 characters, so 32 always suffice. No
        // terminating zero is written; result.ptr marks the end.
        char text[32];
        const auto result = std::to_chars(text, text + sizeof text, value);
        out.append(text, result.ptr);
    }
}

void appendLabels(std::string& out, const std::vector<std::string>& names,
                  const std::vector<std::string>& values, std::string_view extraName,
                  std::string_view extraValue) {
    if (names.empty() && extraName.empty()) return;
    out += '{';
    // Pairs names and values by index, so values must hold at least as many entries as names.
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ',';
        out += names[i];
        out += "=\"";
        appendLabelValue(out, values[i]);
        out += '"';
    }
    if (!extraName.empty()) {
        if (!names.empty()) out += ',';
        out += extraName;
        out += "=\"";
        appendLabelValue(out, extraValue);
        out += '"';
    }
    out += '}';
}

}  // namespace nimbrel::service
