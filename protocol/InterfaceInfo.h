#pragma once
// The interface-information answer (command 25): a title, then per network interface its named
// groups of labelled values.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/CommandMessages.h"
#include "protocol/FrameHeader.h"

namespace nimbrel {

/// Block tags of the answer's payload.
namespace interface_tag {
inline constexpr std::uint16_t kInterface = 26, kGroup = 27, kItems = 28;
}  // namespace interface_tag

/// What an item's id says about its value.
namespace interface_item {
inline constexpr int kText = 2;
inline constexpr int kSignal = 3;  // the value names a signal picture; "N/A" for none
inline constexpr int kList = 7;    // lines separated by line feeds
}  // namespace interface_item

inline constexpr std::string_view kMultipleSsidNote = "   *Multiple SSID enabled";

struct InterfaceItem {
    int id = 0;
    std::string label, value;
    bool operator==(const InterfaceItem&) const = default;
};

struct InterfaceGroup {
    int id = 0;
    std::string name;
    bool operator==(const InterfaceGroup&) const = default;
};

struct GroupItems {
    std::string name;
    std::vector<InterfaceItem> items;
    bool operator==(const GroupItems&) const = default;
};

struct InterfaceInfo {
    std::string title;
    std::vector<std::string> interfaceNames;
    /// The groups of each interface in payload order.
    std::map<std::string, std::vector<InterfaceGroup>> groupsByInterface;
    /// Keyed by group name alone: a later interface's group of the same name replaces the earlier.
    std::map<std::string, GroupItems> itemsByGroup;
    bool operator==(const InterfaceInfo&) const = default;
};

struct InterfaceInfoParse {
    InterfaceInfo info;
    /// Every item read, in payload order, including those of a group whose block broke off later;
    /// the caller applies them to the device's caption map and the column registry.
    std::vector<InterfaceItem> itemsInOrder;
};

/// Reads the payload with a budget of `tailLength` − 10 bytes (cut at the frame's end), counted
/// down by texts, group ids and items but not by block heads. A text that overruns the budget reads
/// as empty; an item that overruns it, or any block that does not match, ends the parse; what was
/// read stays. Bytes behind the last block, such as a padding section, end it the same way.
InterfaceInfoParse parseInterfaceInfo(std::span<const std::uint8_t> frame, const FrameHeader& header);

/// The width a label's value takes in the device list: its length, or for a label containing
/// "SSID" with a multi-line value, the first line's length plus that of kMultipleSsidNote.
std::size_t columnWidthFor(std::string_view label, std::string_view value);

// ---- Device side ----

struct InterfaceSpec {
    struct Group {
        int id = 0;
        std::string name;
        std::vector<InterfaceItem> items;
    };
    std::string name;
    std::vector<Group> groups;
};

/// Answer 25 to `request`. Ids are sent as 16-bit numbers. Nothing when the payload would not fit
/// an answer frame.
std::optional<Frame> buildInterfaceInfoAnswer(const FrameHeader& request, std::string_view title,
                                              std::span<const InterfaceSpec> interfaces);

}  // namespace nimbrel
