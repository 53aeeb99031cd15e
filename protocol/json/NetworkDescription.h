#pragma once
// The device's JSON description of its network interfaces and of where each logical setting
// lives: its operation modes, its interfaces and the configuration items of each setting.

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
    std::map<std::string, std::vector<ConfigItem>> pages;  // logical setting -> its items
};

/// Parses a document; nothing (and `error` set) when it is not JSON or lacks "success": true.
/// Members of the wrong type are skipped.
std::optional<NetworkDescription> parseNetworkDescription(std::string_view document,
                                                          std::string* error = nullptr);

}  // namespace nimbrel
