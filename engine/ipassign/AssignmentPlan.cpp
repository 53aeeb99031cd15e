#include "engine/ipassign/AssignmentPlan.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "engine/Messages.h"
#include "engine/device/ZrnDevice.h"
#include "engine/list/CsvReader.h"
#include "platform/NetworkInterfaces.h"

namespace nimbrel {

namespace {

/// A plan is a few rows per device; a file far larger than the row limit allows is not one.
constexpr std::uintmax_t kMaxPlanBytes = 1u << 20;

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::optional<bool> parseYesNo(const std::string& text) {
    const std::string word = lower(text);
    if (word.empty() || word == "no" || word == "false" || word == "0") return false;
    if (word == "yes" || word == "true" || word == "1") return true;
    return std::nullopt;
}

bool isDeviceWord(const std::string& word) {
    if (parseDottedIpv4(word)) return true;
    if (word.size() != 17) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        const bool separator = i % 3 == 2;
        if (separator ? word[i] != ':' : !std::isxdigit(static_cast<unsigned char>(word[i]))) return false;
    }
    return true;
}

/// Spreadsheets where the comma is the decimal sign write semicolons: a first line with
/// semicolons and no comma is such a file. A plan's cells hold no semicolons of their own.
char separatorOf(std::string_view text) {
    const std::string_view first = text.substr(0, text.find_first_of("\r\n"));
    return first.find(';') != std::string_view::npos && first.find(',') == std::string_view::npos ? ';' : ',';
}

}  // namespace

std::vector<PlanRow> readAssignmentPlan(const std::filesystem::path& path, std::vector<std::string>& errors) {
    std::vector<PlanRow> rows;
    std::error_code sizeError;
    const std::uintmax_t size = std::filesystem::file_size(path, sizeError);
    std::ifstream in(path, std::ios::binary);
    if (sizeError || !in) {
        errors.push_back("cannot read " + path.string());
        return rows;
    }
    if (size > kMaxPlanBytes) {
        errors.push_back(path.string() + ": larger than a plan of " + std::to_string(kMaxPlanRows) +
                         " devices can be");
        return rows;
    }
    std::ostringstream content;
    content << in.rdbuf();
    const std::string text = content.str();
    const CsvTable table = readCsv(text, separatorOf(text));

    static const std::set<std::string> kColumns = {"device", "ip",   "mask", "gateway",
                                                   "dns1",   "dns2", "dhcp", "interface"};
    std::vector<std::string> header;   // as written
    std::vector<std::string> columns;  // the names they stand for
    const auto isEmpty = [](const CsvRecord& record) {
        return std::all_of(record.cells.begin(), record.cells.end(),
                           [](const std::string& c) { return c.empty(); });
    };
    for (const CsvRecord& record : table.records) {
        if (isEmpty(record)) continue;
        const std::string where = "row " + std::to_string(record.row);
        if (header.empty()) {
            header = record.cells;
            std::set<std::string> seen;
            for (const std::string& name : header) {
                const std::string column = lower(name);
                columns.push_back(column);
                if (!kColumns.contains(column)) errors.push_back(where + ": unknown column \"" + name + "\"");
                if (!seen.insert(column).second) errors.push_back(where + ": column \"" + name + "\" twice");
            }
            if (!seen.contains("device")) errors.push_back(where + ": the header names no column \"device\"");
            if (!errors.empty()) return rows;
            continue;
        }
        if (rows.size() >= kMaxPlanRows) {
            errors.push_back(where + ": more than " + std::to_string(kMaxPlanRows) + " devices");
            return rows;
        }
        const std::vector<std::string>& cells = record.cells;
        if (cells.size() != header.size()) {
            errors.push_back(where + ": " + std::to_string(cells.size()) + " cells for " +
                             std::to_string(header.size()) + " columns");
            continue;
        }
        PlanRow row;
        row.where = where;
        for (std::size_t i = 0; i < cells.size(); ++i) {
            const std::string& name = columns[i];
            const std::string& value = cells[i];
            if (name == "device") row.target = value;
            if (name == "ip") row.settings.ipAddress = value;
            if (name == "mask") row.settings.netmask = value;
            if (name == "gateway") row.settings.gateway = value;
            if (name == "dns1") row.settings.primaryDns = value;
            if (name == "dns2") row.settings.secondDns = value;
            if (name == "interface") row.interfaceName = value;
            if (name == "dhcp") {
                const auto yes = parseYesNo(value);
                if (!yes) {
                    errors.push_back(where + ", column \"" + header[i] + "\": takes yes or no, not \"" +
                                     value + "\"");
                }
                row.settings.dhcp = yes.value_or(false);
            }
        }
        rows.push_back(std::move(row));
    }
    if (table.error) {
        std::string where = "row " + std::to_string(table.error->row);
        const std::size_t column = table.error->column;
        if (column > 0 && column <= header.size()) {
            where += ", column \"" + header[column - 1] + "\"";
        } else if (column > 0) {
            where += ", column " + std::to_string(column);
        }
        errors.push_back(where + ": " + table.error->text);
        return rows;
    }
    if (header.empty())
        errors.push_back(path.string() + ": no header row");
    else if (rows.empty() && errors.empty())
        errors.push_back(path.string() + ": no devices");
    return rows;
}

std::vector<AddressClash> findAddressClashes(const std::vector<AddressClaim>& claims,
                                             const IsLocalAddress& isLocalAddress) {
    std::vector<AddressClash> clashes;
    std::map<std::string, std::string> byAddress;
    for (const AddressClaim& claim : claims) {
        if (isLocalAddress && isLocalAddress(claim.ipAddress)) {
            clashes.push_back({AddressClash::Kind::ThisComputer, claim.where, claim.ipAddress, {}});
        }
        if (const auto [it, fresh] = byAddress.emplace(claim.ipAddress, claim.where); !fresh) {
            clashes.push_back({AddressClash::Kind::GivenTwice, claim.where, claim.ipAddress, it->second});
        }
    }
    return clashes;
}

std::string addressClashText(const AddressClash& clash) {
    switch (clash.kind) {
        case AddressClash::Kind::ThisComputer:
            return clash.ipAddress + " is this computer's";
        case AddressClash::Kind::GivenTwice:
            return clash.ipAddress + " is already given to " + clash.firstWhere;
    }
    return {};
}

void checkPlanRows(const std::vector<PlanRow>& rows, const IsLocalAddress& isLocalAddress,
                   std::vector<std::string>& errors) {
    std::map<std::string, std::string> byDevice;
    std::vector<AddressClaim> claims;
    for (const PlanRow& row : rows) {
        if (!isDeviceWord(row.target)) {
            errors.push_back(row.where + ": \"" + row.target +
                             "\" is neither an IPv4 address nor a MAC address");
            continue;
        }
        if (const auto [it, fresh] = byDevice.emplace(lower(row.target), row.where); !fresh) {
            errors.push_back(row.where + ": device " + row.target + " is already in " + it->second);
        }
        if (row.settings.dhcp) {
            if (!row.settings.ipAddress.empty() || !row.settings.netmask.empty() ||
                !row.settings.gateway.empty()) {
                errors.push_back(row.where + ": DHCP takes no address, mask or gateway");
            }
            continue;
        }
        if (auto problem = checkStaticSettings(row.settings)) {
            errors.push_back(row.where + ": " + *problem);
            continue;
        }
        claims.push_back({row.where, row.settings.ipAddress});
    }
    for (const AddressClash& clash : findAddressClashes(claims, isLocalAddress)) {
        if (clash.kind == AddressClash::Kind::ThisComputer) {
            errors.push_back(clash.where + ": " + std::string(messageText(msg::kDuplicateIps)) + " (" +
                             addressClashText(clash) + ")");
        } else {
            errors.push_back(clash.where + ": " + addressClashText(clash));
        }
    }
}

AddressSettings withKeptSettings(const ZrnDevice& device, AddressSettings settings) {
    if (settings.dhcp || device.hasCapability(capability::kInterfaceDescription)) return settings;
    const DeviceIdentity id = device.identity();
    if (settings.gateway.empty()) settings.gateway = id.gateway;
    if (settings.primaryDns.empty()) settings.primaryDns = id.dns1;
    if (settings.secondDns.empty()) settings.secondDns = id.dns2;
    return settings;
}

}  // namespace nimbrel
