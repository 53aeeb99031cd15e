#include "engine/ShownText.h"

#include <algorithm>
#include <cstdint>

namespace nimbrel {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendEscape(std::string& out, std::string_view prefix, unsigned value) {
    out += prefix;
    out += kHex[(value >> 4) & 0xf];
    out += kHex[value & 0xf];
}

/// The length of the well-formed UTF-8 sequence at `at` (RFC 3629), or 0 when the byte there
/// starts none; `codePoint` is its value.
std::size_t sequenceAt(std::string_view text, std::size_t at, std::uint32_t& codePoint) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char first = byte(at);
    if (first < 0x80) {
        codePoint = first;
        return 1;
    }
    std::size_t length = 0;
    std::uint32_t min = 0;
    if (first >= 0xc2 && first <= 0xdf) {
        length = 2;
        min = 0x80;
        codePoint = first & 0x1fu;
    } else if (first >= 0xe0 && first <= 0xef) {
        length = 3;
        min = 0x800;
        codePoint = first & 0x0fu;
    } else if (first >= 0xf0 && first <= 0xf4) {
        length = 4;
        min = 0x10000;
        codePoint = first & 0x07u;
    } else {
        return 0;
    }
    if (text.size() - at < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char next = byte(at + i);
        if ((next & 0xc0) != 0x80) return 0;
        codePoint = (codePoint << 6) | (next & 0x3fu);
    }
    if (codePoint < min || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff)) return 0;
    return length;
}

Json::Value wellFormed(const Json::Value& value) {
    switch (value.type()) {
        case Json::stringValue:
            return utf8Text(value.asString());
        case Json::arrayValue: {
            Json::Value out(Json::arrayValue);
            for (const Json::Value& element : value) out.append(wellFormed(element));
            return out;
        }
        case Json::objectValue: {
            Json::Value out(Json::objectValue);
            for (auto it = value.begin(); it != value.end(); ++it) out[utf8Text(it.name())] = wellFormed(*it);
            return out;
        }
        default:
            return value;
    }
}

/// Printable ASCII only, as nearly every device text is: nothing to escape.
bool plainAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

/// `text` with each byte that is not well-formed UTF-8 as `\xNN`; with `controls`, the C0
/// controls and DEL as `\xNN` and the C1 controls as `\u00NN` too.
std::string escaped(std::string_view text, bool controls) {
    if (plainAscii(text)) return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        std::uint32_t codePoint = 0;
        const std::size_t length = sequenceAt(text, at, codePoint);
        if (length == 0) {
            appendEscape(out, "\\x", static_cast<unsigned char>(text[at]));
            ++at;
            continue;
        }
        if (controls && (codePoint < 0x20 || codePoint == 0x7f)) {
            appendEscape(out, "\\x", codePoint);
        } else if (controls && codePoint >= 0x80 && codePoint <= 0x9f) {
            appendEscape(out, "\\u00", codePoint);
        } else {
            out.append(text, at, length);
        }
        at += length;
    }
    return out;
}

}  // namespace

std::string shownText(std::string_view text) {
    return escaped(text, true);
}

std::string utf8Text(std::string_view text) {
    return escaped(text, false);
}

std::string escapeJsonControls(std::string_view json) {
    if (json.find_first_of("\x7f\xc2") == std::string_view::npos) return std::string(json);
    std::string out;
    out.reserve(json.size());
    for (std::size_t at = 0; at < json.size(); ++at) {
        const auto c = static_cast<unsigned char>(json[at]);
        const auto next = at + 1 < json.size() ? static_cast<unsigned char>(json[at + 1]) : 0u;
        if (c == 0x7f) {
            out += "\\u007f";
        } else if (c == 0xc2 && next >= 0x80 && next <= 0x9f) {
            appendEscape(out, "\\u00", next);
            ++at;
        } else {
            out += json[at];
        }
    }
    return out;
}

std::string jsonText(const Json::Value& value, const Json::StreamWriterBuilder& builder) {
    return escapeJsonControls(Json::writeString(builder, wellFormed(value)));
}

}  // namespace nimbrel
