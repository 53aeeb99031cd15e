#include "cli/DeviceOutput.h"

#include <json/json.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>

namespace nimbrel::cli {

namespace {

void printTable(std::ostream& out, const std::vector<DeviceRow>& rows) {
    constexpr std::array<const char*, 7> kHeads = {"No.",         "Model name",       "IP address",      "Device MAC address",
                                                   "Subnet mask", "Firmware version", "Protocol version"};
    std::vector<std::array<std::string, 7>> cells;
    cells.push_back({});
    std::copy(kHeads.begin(), kHeads.end(), cells.back().begin());
    for (const auto& r : rows) {
        cells.push_back({std::to_string(r.number), r.modelName, r.ipAddress, r.macText, r.subnetMask,
                         r.firmwareVersion, std::to_string(r.capabilityFlags)});
    }
    std::array<std::size_t, 7> widths{};
    for (const auto& line : cells) {
        for (std::size_t i = 0; i < line.size(); ++i) widths[i] = std::max(widths[i], line[i].size());
    }
    for (const auto& line : cells) {
        std::string text;
        for (std::size_t i = 0; i < line.size(); ++i) {
            text += line[i];
            if (i + 1 < line.size()) text.append(widths[i] - line[i].size() + 2, ' ');
        }
        out << text << '\n';
    }
}

// The fields of a device in output order, under their JSON keys and CSV headings.
std::vector<std::pair<const char*, Json::Value>> fields(const DeviceRow& r) {
    return {{"modelName", r.modelName},
            {"ipAddress", r.ipAddress},
            {"macText", r.macText},
            {"subnetMask", r.subnetMask},
            {"gateway", r.gateway},
            {"dns1", r.dns1},
            {"dns2", r.dns2},
            {"hostIp", r.hostIp},
            {"firmwareVersion", r.firmwareVersion},
            {"capabilityFlags", r.capabilityFlags},
            {"interfaceName", r.interfaceName},
            {"locked", r.locked}};
}

Json::Value toJson(const DeviceRow& r) {
    Json::Value v(Json::objectValue);
    for (const auto& [key, value] : fields(r)) v[key] = value;
    return v;
}

std::string csvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

void printCsv(std::ostream& out, const std::vector<DeviceRow>& rows) {
    const char* separator = "";
    for (const auto& [key, value] : fields(DeviceRow{})) {
        out << separator << key;
        separator = ",";
    }
    out << '\n';
    for (const auto& r : rows) {
        separator = "";
        for (const auto& [key, value] : fields(r)) {
            out << separator << csvField(value.isBool() ? (value.asBool() ? "true" : "false") : value.asString());
            separator = ",";
        }
        out << '\n';
    }
}

}  // namespace

void printDevices(std::ostream& out, const std::vector<DeviceRow>& rows, OutputFormat format) {
    switch (format) {
        case OutputFormat::Table:
            printTable(out, rows);
            break;
        case OutputFormat::Json: {
            Json::Value array(Json::arrayValue);
            for (const auto& r : rows) array.append(toJson(r));
            Json::StreamWriterBuilder builder;
            builder["indentation"] = "  ";
            std::unique_ptr<Json::StreamWriter> writer(builder.newStreamWriter());
            writer->write(array, &out);
            out << '\n';
            break;
        }
        case OutputFormat::Csv:
            printCsv(out, rows);
            break;
    }
}

}  // namespace nimbrel::cli
