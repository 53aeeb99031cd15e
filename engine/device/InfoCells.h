#pragma once
// The information cells of one device record, by caption. Every record carries the six cells a
// discovery answer fills, and a search may hold tens of thousands of records: those six sit in
// fixed slots, and only captions beyond them (from an interface-information answer) take map nodes.

#include <array>
#include <bitset>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace nimbrel {

/// Captions of the list columns that discovery fills.
namespace column {
inline constexpr std::string_view kModelName = "Model name";
inline constexpr std::string_view kIpAddress = "IP address";
inline constexpr std::string_view kSubnetMask = "Subnet mask";
inline constexpr std::string_view kFirmwareVersion = "Firmware version";
inline constexpr std::string_view kDeviceMac = "Device MAC address";
inline constexpr std::string_view kProtocolVersion = "Protocol version";
}  // namespace column

class InfoCells {
  public:
    /// The captions that have fixed slots: those discovery fills.
    static constexpr std::array kSlotted{column::kModelName,  column::kIpAddress,
                                         column::kSubnetMask, column::kFirmwareVersion,
                                         column::kDeviceMac,  column::kProtocolVersion};

    void set(std::string_view caption, std::string value);
    bool contains(std::string_view caption) const;
    /// Empty when the caption has no cell.
    std::string text(std::string_view caption) const;
    /// Every cell, ordered by caption.
    std::map<std::string, std::string> all() const;

  private:
    static std::optional<std::size_t> slotOf(std::string_view caption);

    std::array<std::string, kSlotted.size()> slots_;
    std::bitset<kSlotted.size()> filled_;
    std::map<std::string, std::string, std::less<>> others_;
};

}  // namespace nimbrel
