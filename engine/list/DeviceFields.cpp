#include "engine/list/DeviceFields.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "engine/device/ZrnDevice.h"

namespace nimbrel {

namespace {

using enum SortKind;

// The order here is the order of the columns in each table built from it. An empty name leaves a
// field out of that one output: the running number has a caption but no CSV or JSON name, while
// the gateway is exported without being a column. The text functions capture nothing, which lets
// them be stored as plain function pointers.
constexpr std::array kFields{
    DeviceField{"No.", "", 50, Number, "", "", CellType::Number,
                [](const DeviceRow& r) { return std::to_string(r.number); }},
    DeviceField{column::kModelName, column::kModelName, 100, Natural, "modelName", "modelName",
                CellType::Text, [](const DeviceRow& r) { return r.modelName; }},
    DeviceField{column::kIpAddress, column::kIpAddress, 100, Address, "ipAddress", "ipAddress",
                CellType::Text, [](const DeviceRow& r) { return r.ipAddress; }},
    DeviceField{column::kDeviceMac, column::kDeviceMac, 120, Mac, "macText", "macText", CellType::Text,
                [](const DeviceRow& r) { return r.macText; }},
    DeviceField{column::kSubnetMask, column::kSubnetMask, 100, Address, "subnetMask", "subnetMask",
                CellType::Text, [](const DeviceRow& r) { return r.subnetMask; }},
    DeviceField{"", "", 100, Address, "gateway", "gateway", CellType::Text,
                [](const DeviceRow& r) { return r.gateway; }},
    DeviceField{"", "", 100, Address, "dns1", "dns1", CellType::Text,
                [](const DeviceRow& r) { return r.dns1; }},
    DeviceField{"", "", 100, Address, "dns2", "dns2", CellType::Text,
                [](const DeviceRow& r) { return r.dns2; }},
    DeviceField{"", "", 100, Address, "hostIp", "hostIp", CellType::Text,
                [](const DeviceRow& r) { return r.hostIp; }},
    DeviceField{column::kFirmwareVersion, column::kFirmwareVersion, 120, Natural, "firmwareVersion",
                "firmwareVersion", CellType::Text, [](const DeviceRow& r) { return r.firmwareVersion; }},
    // The discovery answer's capability word is what the list has always headed "Protocol version".
    DeviceField{column::kProtocolVersion, column::kProtocolVersion, 120, Number, "capabilityFlags",
                "capabilityFlags", CellType::Number,
                [](const DeviceRow& r) { return std::to_string(r.capabilityFlags); }},
    DeviceField{"", "", 80, Natural, "interfaceName", "interfaceName", CellType::Text,
                [](const DeviceRow& r) { return r.interfaceName; }},
    DeviceField{"", "", 60, Natural, "locked", "locked", CellType::Flag,
                [](const DeviceRow& r) { return std::string(r.locked ? "true" : "false"); }},
};

const std::vector<DeviceField>& listed() {
    // Built on the first call and kept for the life of the program, so the span that
    // fixedListFields() returns stays valid. The entries are copied because a span needs them side
    // by side, and fields without a caption lie between them in the table.
    static const std::vector<DeviceField> fields = [] {
        std::vector<DeviceField> out;
        std::copy_if(kFields.begin(), kFields.end(), std::back_inserter(out),
                     [](const DeviceField& f) { return !f.caption.empty(); });
        return out;
    }();
    return fields;
}

TableSource sourceFor(const std::vector<DeviceRow>& rows, std::string_view DeviceField::*name) {
    TableSource source;
    std::vector<const DeviceField*> used;
    for (const DeviceField& field : kFields) {
        if ((field.*name).empty()) continue;
        used.push_back(&field);
        source.headers.emplace_back(field.*name);
        source.types.push_back(field.type);
    }
    source.rowCount = rows.size();
    source.row = [&rows, used = std::move(used)](std::size_t r) {
        std::vector<std::string> cells;
        cells.reserve(used.size());
        for (const DeviceField* field : used) cells.push_back(field->text(rows[r]));
        return cells;
    };
    return source;
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

}  // namespace

std::span<const DeviceField> deviceFields() {
    return kFields;
}

std::span<const DeviceField> fixedListFields() {
    return listed();
}

const DeviceField* findDeviceField(std::string_view caption) {
    // Empty names mark absent ones in the table, so without this check an empty caption would
    // match the first entry through its empty information key.
    if (caption.empty()) return nullptr;
    for (const DeviceField& field : kFields) {
        if (field.caption == caption || field.infoKey == caption) return &field;
    }
    return nullptr;
}

SortKind sortKindFor(std::string_view caption) {
    // A known field's own kind comes first; guessing from words in the caption is for headings the
    // table lacks.
    if (const DeviceField* field = findDeviceField(caption)) return field->sort;
    // The custom list numbers its rows under "No".
    if (caption == "No") return Number;
    // Tested before the address words, so a heading such as "Gateway MAC" sorts by hardware
    // address. The words are matched with their case. A wrong guess still gives a usable order,
    // because cellLess() compares cells that do not read as the kind in natural order.
    if (contains(caption, "MAC")) return Mac;
    if (contains(caption, "IP") || contains(caption, "mask") || contains(caption, "Gateway") ||
        contains(caption, "DNS"))
        return Address;
    return Natural;
}

TableSource fixedFieldSource(const std::vector<DeviceRow>& rows) {
    return sourceFor(rows, &DeviceField::caption);
}

TableSource csvFieldSource(const std::vector<DeviceRow>& rows) {
    return sourceFor(rows, &DeviceField::csvName);
}

TableSource jsonFieldSource(const std::vector<DeviceRow>& rows) {
    return sourceFor(rows, &DeviceField::jsonName);
}

ShownTable fixedFieldTable(const std::vector<DeviceRow>& rows) {
    return tableOf(fixedFieldSource(rows));
}

ShownTable csvFieldTable(const std::vector<DeviceRow>& rows) {
    return tableOf(csvFieldSource(rows));
}

ShownTable jsonFieldTable(const std::vector<DeviceRow>& rows) {
    return tableOf(jsonFieldSource(rows));
}

}  // namespace nimbrel
