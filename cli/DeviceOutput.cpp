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

Json::Value toJson(const DeviceRow& r) {
    Json::Value v(Json::objectValue);
    v["modelName"] = r.modelName;
    v["ipAddress"] = r.ipAddress;
    v["macText"] = r.macText;
    v["subnetMask"] = r.subnetMask;
    v["gateway"] = r.gateway;
    v["dns1"] = r.dns1;
    v["dns2"] = r.dns2;
    v["hostIp"] = r.hostIp;
    v["firmwareVersion"] = r.firmwareVersion;
    v["capabilityFlags"] = r.capabilityFlags;
    v["interfaceName"] = r.interfaceName;
    v["locked"] = r.locked;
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
    out << "modelName,ipAddress,macText,subnetMask,gateway,dns1,dns2,hostIp,firmwareVersion,capabilityFlags,"
           "interfaceName,locked\n";
    for (const auto& r : rows) {
        const std::string fields[] = {r.modelName, r.ipAddress,       r.macText,
                                      r.subnetMask, r.gateway,        r.dns1,
                                      r.dns2,       r.hostIp,         r.firmwareVersion,
                                      std::to_string(r.capabilityFlags), r.interfaceName, r.locked ? "true" : "false"};
        for (std::size_t i = 0; i < std::size(fields); ++i) out << (i ? "," : "") << csvField(fields[i]);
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
