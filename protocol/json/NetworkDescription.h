#pragma once
// The device's JSON description of its network interfaces and of where each logical setting
// lives: its operation modes, its interfaces and the configuration items of each setting.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel {

struct OperationMode {
    std::string key;
    std::string value;
    int idx = 0;
};

struct InterfaceRecord {
    std::string ifName;
    std::string labelName;
    int idx = 0;
    std::vector<int> modes;
};

struct ConfigItem {
    std::string label;
    std::string section;
    std::string item;
    std::string value;
    std::vector<int> supportIf;
    std::vector<int> modes;
};

struct NetworkDescription {
    int version = 2;
    int currentOpMode = -1;  // any
    std::vector<OperationMode> modes;
    std::vector<InterfaceRecord> interfaces;
    std::map<std::string, std::vector<ConfigItem>, std::less<>> pages;  // logical setting -> its items
};

/// Parses a document; nothing (and `error` set) when it is not JSON or lacks "success": true.
/// Members of the wrong type are skipped.
std::optional<NetworkDescription> parseNetworkDescription(std::string_view document,
                                                          std::string* error = nullptr);

/// The error text of a document that parses but does not report success.
inline constexpr std::string_view kDescriptionFailedText = "[Firmware retrun failed]";

// Lookups. Whatever the document lacks gives none, never a guess.

/// v "fits" a list when v is negative, or the list is not empty and holds v.
bool fitsList(int value, const std::vector<int>& list);
/// First interface whose ifName contains `name` and that exists in the current mode; none for "".
const InterfaceRecord* findInterface(const NetworkDescription& model, std::string_view name);
/// The interfaces of the current operation mode, in document order.
std::vector<InterfaceRecord> interfacesInCurrentMode(const NetworkDescription& model);
/// Value text of the mode whose idx is the current mode; empty when none.
std::string currentModeName(const NetworkDescription& model);
/// First item of `setting`'s page that the interface `interfaceIdx` supports in the current mode.
const ConfigItem* findSettingItem(const NetworkDescription& model, std::string_view setting,
                                  int interfaceIdx);
/// The same, with the interface found by name (findInterface).
const ConfigItem* findConfigItem(const NetworkDescription& model, std::string_view setting,
                                 std::string_view interfaceName);

}  // namespace nimbrel
