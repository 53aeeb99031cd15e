#include "engine/list/ListColumns.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <set>
#include <system_error>

#include "engine/device/ZrnDevice.h"
#include "platform/FileReplace.h"
#include "protocol/FrameHeader.h"
#include "protocol/InterfaceInfo.h"

namespace nimbrel {

const std::array<std::string, 6>& defaultColumnCaptions() {
    static const std::array<std::string, 6> captions{
        std::string(column::kModelName),       std::string(column::kIpAddress),
        std::string(column::kDeviceMac),       std::string(column::kSubnetMask),
        std::string(column::kFirmwareVersion), std::string(column::kProtocolVersion)};
    return captions;
}

std::string cellText(std::string_view caption, std::string_view value) {
    // A value such as "home\nguest" under an SSID caption becomes "home" plus the note. Under
    // another caption, or without a line break, the value passes through whole.
    const std::size_t lineEnd = value.find('\n');
    if (caption.find("SSID") == std::string_view::npos || lineEnd == std::string_view::npos) {
        return std::string(value);
    }
    return std::string(value.substr(0, lineEnd)) + std::string(kMultipleSsidNote);
}

std::string capabilityNames(std::string_view protocolVersion) {
    unsigned flags = 0;
    const auto [end, error] =
        std::from_chars(protocolVersion.data(), protocolVersion.data() + protocolVersion.size(), flags);
    // The whole text must be one decimal number: empty text, trailing characters or a number too
    // large for unsigned give an empty result.
    if (error != std::errc() || end != protocolVersion.data() + protocolVersion.size()) return {};
    static constexpr std::pair<unsigned, const char*> kNames[] = {
        {0x1, "base protocol"},
        {capability::kInterfaceDescription, "describes its interfaces"},
        {capability::kUserNameLogin, "user-name login"},
        {capability::kCipher, "AES command cipher"},
        {capability::kWebCookieByRequest, "web cookie per request"},
    };
    std::string names;
    // Walks the bits from lowest to highest, so names come out in bit order. The test for zero
    // ends the loop when the top bit is shifted out; without it, a number with that bit set would
    // loop forever.
    for (unsigned bit = 1; bit != 0 && bit <= flags; bit <<= 1) {
        if ((flags & bit) == 0) continue;
        std::string name = std::to_string(bit);
        for (const auto& [flag, text] : kNames) {
            if (flag == bit) name = text;
        }
        names += (names.empty() ? "" : ", ") + name;
    }
    return names;
}

std::string cellText(ZrnDevice& device, const std::string& caption) {
    return cellText(caption, device.infoText(caption));
}

int customColumnWidth(const std::string& caption, const std::map<std::string, std::size_t>& widths) {
    const auto it = widths.find(caption);
    // The minimum of 50 applies only to measured widths: a four-letter caption without one gets
    // 45, while a measured width of 3 gives 35, raised to 50.
    if (it == widths.end()) return 10 * static_cast<int>(caption.size()) + 5;
    return std::max(50, 10 * static_cast<int>(it->second) + 5);
}

int initialColumnWidth(const std::string& caption) {
    return std::max(50, 10 * static_cast<int>(caption.size()) + 5);
}

bool isColumnCaption(std::string_view caption) {
    if (caption.empty() || caption.size() > kLongestColumnCaption || caption == "No") return false;
    return std::none_of(caption.begin(), caption.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

std::optional<std::vector<std::string>> readColumnList(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    // A file of any size costs no more than its first part: the list never shows more columns.
    std::string text(kColumnListMostBytes, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    const bool cut = text.size() == kColumnListMostBytes && in.peek() != std::ifstream::traits_type::eof();
    std::vector<std::string> captions;
    std::set<std::string_view> seen;
    std::size_t start = 0;
    while (start < text.size() && captions.size() < kMostListColumns) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            if (cut) break;  // a line the limit cut off
            end = text.size();
        }
        std::string_view line(text.data() + start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (isColumnCaption(line) && seen.insert(line).second) captions.emplace_back(line);
        start = end + 1;
    }
    return captions;
}

bool writeColumnList(const std::filesystem::path& file, const std::vector<std::string>& captions) {
    std::string text;
    for (const std::string& caption : captions) text.append(caption).append("\r\n");
    return replaceFileWhole(file, text,
                            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                std::filesystem::perms::group_read | std::filesystem::perms::others_read);
}

}  // namespace nimbrel
