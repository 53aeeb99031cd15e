/*
 * Turns a device's JSON description into a NetworkDescription and answers lookups on it. Parsing
 * insists on a true success flag, then copies what has the expected shape and skips or defaults
 * the rest. The lookups filter records through fitsList by the current mode and, for settings, the
 * interface index. Those that return pointers point into the model, which must outlive them and
 * stay unchanged.
 */
#include "protocol/json/NetworkDescription.h"

#include <json/json.h>

#include <algorithm>
#include <charconv>
#include <memory>

namespace nimbrel {

namespace {

constexpr int kMaxNesting = 32;

// Devices write some text members as numbers or booleans ("value": 1, "value": true): they read
// as the text they stand for. Arrays, objects and null read as empty.
std::string textOf(const Json::Value& object, const char* key) {
    // A missing key gives a null value, which ends in the default case. The lookup throws on a
    // value that is neither object nor null, so callers check isObject first.
    const Json::Value& v = object[key];
    switch (v.type()) {
        case Json::stringValue:
        case Json::booleanValue:
        case Json::intValue:
        case Json::uintValue:
            return v.asString();
        case Json::realValue: {
            char text[32];
            // to_chars gives the shortest text that reads back as the same number, whatever the
            // locale: 1.5 becomes "1.5". It writes no terminator, so end bounds the string.
            const auto [end, error] = std::to_chars(text, text + sizeof text, v.asDouble());
            return error == std::errc() ? std::string(text, end) : std::string();
        }
        default:
            return {};
    }
}

int intOf(const Json::Value& object, const char* key, int fallback) {
    const Json::Value& v = object[key];
    // A whole real such as 3.0 passes isInt and reads as 3; the string "3" does not and gives the
    // fallback.
    return v.isInt() ? v.asInt() : fallback;
}

std::vector<int> intsOf(const Json::Value& object, const char* key) {
    std::vector<int> out;
    const Json::Value& v = object[key];
    if (!v.isArray()) return out;
    for (const Json::Value& n : v) {
        if (n.isInt()) out.push_back(n.asInt());
    }
    return out;
}

}  // namespace

std::optional<NetworkDescription> parseNetworkDescription(std::string_view document, std::string* error) {
    Json::Value root;
    Json::CharReaderBuilder builder;
    // The document comes from the device: nesting far beyond the format's few levels is refused
    // as an error instead of the reader's exception ending the program.
    builder["stackLimit"] = kMaxNesting;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string problem;
    bool parsed = false;
    try {
        parsed = reader->parse(document.data(), document.data() + document.size(), &root, &problem);
    } catch (const Json::Exception& e) {
        // parsed is still false here, so a thrown error and an ordinary syntax error leave by the
        // same exit.
        problem = e.what();
    }
    if (!parsed) {
        if (error != nullptr) *error = problem;
        return std::nullopt;
    }
    // isObject has to come first: looking up a member of an array or a number would throw, and the
    // try block has ended.
    if (!root.isObject() || !root["success"].isBool() || !root["success"].asBool()) {
        if (error != nullptr) *error = std::string(kDescriptionFailedText);
        return std::nullopt;
    }
    NetworkDescription out;
    out.version = intOf(root, "version", 2);
    // Without a readable mode the -1 makes fitsList accept every record, so no mode filter
    // applies.
    out.currentOpMode = intOf(root, "currentopMode", -1);
    if (root["opMode"].isArray()) {
        for (const Json::Value& m : root["opMode"]) {
            if (m.isObject()) out.modes.push_back({textOf(m, "key"), textOf(m, "value"), intOf(m, "idx", 0)});
        }
    }
    if (root["ifInfo"].isArray()) {
        for (const Json::Value& i : root["ifInfo"]) {
            if (!i.isObject()) continue;
            out.interfaces.push_back(
                {textOf(i, "ifName"), textOf(i, "LabelName"), intOf(i, "idx", 0), intsOf(i, "opMode")});
        }
    }
    if (root["uiInfo"].isObject()) {
        for (const std::string& name : root["uiInfo"].getMemberNames()) {
            const Json::Value& page = root["uiInfo"][name];
            if (name.empty() || !page.isObject() || !page["config"].isArray()) continue;
            std::vector<ConfigItem>& items = out.pages[name];
            for (const Json::Value& c : page["config"]) {
                // An item that names no section or no key could only address the wrong setting.
                if (!c.isObject() || textOf(c, "section").empty() || textOf(c, "item").empty()) continue;
                items.push_back({textOf(c, "label"), textOf(c, "section"), textOf(c, "item"),
                                 textOf(c, "value"), intsOf(c, "supportIf"), intsOf(c, "opMode")});
            }
        }
    }
    return out;
}

bool fitsList(int value, const std::vector<int>& list) {
    // A negative value means unknown and fits even an empty list; other values must be listed. So
    // 2 fits {1, 2} but not {}, while -1 fits both.
    return value < 0 || std::find(list.begin(), list.end(), value) != list.end();
}

const InterfaceRecord* findInterface(const NetworkDescription& model, std::string_view name) {
    // An empty name is contained in every string and would match the first record that fits the
    // mode.
    if (name.empty()) return nullptr;
    for (const InterfaceRecord& record : model.interfaces) {
        // The name may be just a part of ifName: "eth1" finds "eth1.2". The first match in
        // document order wins.
        if (record.ifName.find(name) != std::string::npos && fitsList(model.currentOpMode, record.modes)) {
            return &record;
        }
    }
    return nullptr;
}

std::vector<InterfaceRecord> interfacesInCurrentMode(const NetworkDescription& model) {
    std::vector<InterfaceRecord> out;
    for (const InterfaceRecord& record : model.interfaces) {
        if (fitsList(model.currentOpMode, record.modes)) out.push_back(record);
    }
    return out;
}

std::string currentModeName(const NetworkDescription& model) {
    for (const OperationMode& mode : model.modes) {
        if (mode.idx == model.currentOpMode) return mode.value;
    }
    return {};
}

const ConfigItem* findSettingItem(const NetworkDescription& model, std::string_view setting,
                                  int interfaceIdx) {
    const auto page = model.pages.find(setting);
    if (page == model.pages.end()) return nullptr;
    for (const ConfigItem& item : page->second) {
        // Both lists must admit the item: interface 1 in mode 2 takes one with supportIf {0, 1}
        // and modes {2}. Where several fit, the earliest is returned.
        if (fitsList(interfaceIdx, item.supportIf) && fitsList(model.currentOpMode, item.modes)) return &item;
    }
    return nullptr;
}

const ConfigItem* findConfigItem(const NetworkDescription& model, std::string_view setting,
                                 std::string_view interfaceName) {
    if (interfaceName.empty() || model.interfaces.empty()) return nullptr;
    const InterfaceRecord* record = findInterface(model, interfaceName);
    // supportIf lists refer to the record's own idx, not to its position in the interfaces vector.
    return record == nullptr ? nullptr : findSettingItem(model, setting, record->idx);
}

}  // namespace nimbrel
