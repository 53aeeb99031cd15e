#include "cli/DeviceCommands.h"

#include <json/json.h>

#include <algorithm>
#include <iostream>

#include "cli/DeviceOutput.h"
#include "cli/PasswordInput.h"
#include "cli/SearchCommand.h"
#include "engine/DeviceList.h"
#include "engine/JobRunner.h"
#include "engine/JobStatus.h"
#include "engine/Messages.h"
#include "engine/QueryInfoThreadDyna.h"
#include "engine/RefreshAllThread.h"
#include "engine/ZrnDevice.h"

namespace nimbrel::cli {

namespace {

bool sameMac(const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

void printResultLine(const ZrnDevice& device, std::string_view status) {
    const DeviceIdentity id = device.identity();
    std::cout << id.ipAddress << "  " << id.macText << "  " << status << '\n';
}

/// Runs a multi-device job until every device has its final status.
std::vector<std::uint8_t> runJob(Context& context, std::uint16_t jobType, const Devices& devices) {
    JobRunner job(*context.manager, jobType, devices);
    job.start();
    job.wait();
    return job.statuses();
}

int reportStatuses(const Devices& devices, const std::vector<std::uint8_t>& statuses) {
    bool allSucceeded = true;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        printResultLine(*devices[i], jobStatusText(statuses[i]));
        allSucceeded = allSucceeded && statuses[i] == job_status::kSuccess;
    }
    return allSucceeded ? kExitOk : kExitFailed;
}

Json::Value interfacesJson(const InterfaceInfo& info) {
    Json::Value root(Json::objectValue);
    root["title"] = info.title;
    Json::Value interfaces(Json::arrayValue);
    for (const std::string& name : info.interfaceNames) {
        Json::Value entry(Json::objectValue);
        entry["name"] = name;
        Json::Value groups(Json::arrayValue);
        if (const auto it = info.groupsByInterface.find(name); it != info.groupsByInterface.end()) {
            for (const InterfaceGroup& group : it->second) {
                Json::Value g(Json::objectValue);
                g["id"] = group.id;
                g["name"] = group.name;
                Json::Value items(Json::arrayValue);
                if (const auto items_it = info.itemsByGroup.find(group.name); items_it != info.itemsByGroup.end()) {
                    for (const InterfaceItem& item : items_it->second.items) {
                        Json::Value i(Json::objectValue);
                        i["id"] = item.id;
                        i["label"] = item.label;
                        i["value"] = item.value;
                        items.append(i);
                    }
                }
                g["items"] = items;
                groups.append(g);
            }
        }
        entry["groups"] = groups;
        interfaces.append(entry);
    }
    root["interfaces"] = interfaces;
    return root;
}

void printInfoText(const std::map<std::string, std::string>& values, const InterfaceInfo& info) {
    for (const auto& [key, value] : values) std::cout << key << " = " << value << '\n';
    if (!info.title.empty()) std::cout << '\n' << info.title << '\n';
    for (const std::string& name : info.interfaceNames) {
        std::cout << "[" << name << "]\n";
        const auto groups = info.groupsByInterface.find(name);
        if (groups == info.groupsByInterface.end()) continue;
        for (const InterfaceGroup& group : groups->second) {
            std::cout << "  " << group.name << '\n';
            const auto items = info.itemsByGroup.find(group.name);
            if (items == info.itemsByGroup.end()) continue;
            for (const InterfaceItem& item : items->second.items) {
                std::string value = item.value;
                std::replace(value.begin(), value.end(), '\n', ' ');
                std::cout << "    " << item.label << ": " << value << '\n';
            }
        }
    }
}

bool expectNoMoreOptions(Arguments& args, std::vector<std::string>& targets, const char* command) {
    while (!args.done()) {
        const std::string word = args.take();
        if (word.starts_with("--")) {
            std::cerr << command << ": unknown option '" << word << "'\n";
            return false;
        }
        targets.push_back(word);
    }
    return true;
}

}  // namespace

std::optional<Devices> findTargets(Context& context, const std::vector<std::string>& targets) {
    if (!searchForDevices(context)) return std::nullopt;
    const Devices listed = context.manager->devices(SearchMode::Broadcast);
    Devices found;
    for (const std::string& target : targets) {
        DevicePtr match;
        for (const DevicePtr& device : listed) {
            const DeviceIdentity id = device->identity();
            if (id.ipAddress == target || sameMac(id.macText, target)) {
                match = device;
                break;
            }
        }
        if (match == nullptr) {
            std::cerr << target << ": no such device found\n";
            return std::nullopt;
        }
        if (std::find(found.begin(), found.end(), match) == found.end()) found.push_back(match);
    }
    return found;
}

int runInfoCommand(Context& context, Arguments& args) {
    bool json = false;
    std::vector<std::string> targets;
    while (!args.done()) {
        const std::string word = args.take();
        if (word == "--json") {
            json = true;
        } else if (word.starts_with("--")) {
            std::cerr << "info: unknown option '" << word << "'\n";
            return kExitUsage;
        } else {
            targets.push_back(word);
        }
    }
    if (targets.size() != 1) {
        std::cerr << "info needs exactly one device (IP address or MAC address)\n";
        return kExitUsage;
    }
    const auto devices = findTargets(context, targets);
    if (!devices) return kExitFailed;
    ZrnDevice& device = *devices->front();

    device.queryBasicInfo(true);
    bool timedOut = false;
    {
        QueryInfoThreadDyna query(devices->front(), [&](bool t) { timedOut = t; });
        query.start();
        query.join();
    }
    if (timedOut) {
        std::cerr << messageText(msg::kQueryInfoFailed) << '\n';
        return kExitFailed;
    }
    const std::map<std::string, std::string> values = device.valuesSnapshot();
    const InterfaceInfo info = device.interfaceInfoSnapshot();
    if (json) {
        Json::Value root(Json::objectValue);
        Json::Value v(Json::objectValue);
        for (const auto& [key, value] : values) v[key] = value;
        root["values"] = v;
        root["interfaces"] = interfacesJson(info);
        Json::StreamWriterBuilder builder;
        builder["indentation"] = "  ";
        std::cout << Json::writeString(builder, root) << '\n';
    } else {
        printInfoText(values, info);
    }
    if (device.locked) {
        std::cerr << device.currentIp() << ": " << jobStatusText(job_status::kLoginFailed) << '\n';
        return kExitFailed;
    }
    return kExitOk;
}

int runLocateCommand(Context& context, Arguments& args) {
    bool on = true;
    std::vector<std::string> targets;
    while (!args.done()) {
        const std::string word = args.take();
        if (word == "--off") {
            on = false;
        } else if (word.starts_with("--")) {
            std::cerr << "locate: unknown option '" << word << "'\n";
            return kExitUsage;
        } else {
            targets.push_back(word);
        }
    }
    if (targets.size() != 1) {
        std::cerr << "locate needs exactly one device (IP address or MAC address)\n";
        return kExitUsage;
    }
    const auto devices = findTargets(context, targets);
    if (!devices) return kExitFailed;
    const std::uint8_t status = runJob(context, on ? job_type::kLocateOn : job_type::kLocateOff, *devices).front();
    if (status == job_status::kDisconnect) std::cerr << messageText(msg::kConnectionTimeout) << '\n';
    printResultLine(*devices->front(), jobStatusText(status));
    return status == job_status::kSuccess ? kExitOk : kExitFailed;
}

int runRebootCommand(Context& context, Arguments& args) {
    std::vector<std::string> targets;
    if (!expectNoMoreOptions(args, targets, "reboot")) return kExitUsage;
    if (targets.empty()) {
        std::cerr << "reboot needs at least one device (IP address or MAC address)\n";
        return kExitUsage;
    }
    const auto devices = findTargets(context, targets);
    if (!devices) return kExitFailed;
    return reportStatuses(*devices, runJob(context, job_type::kReboot, *devices));
}

int runRefreshAllCommand(Context& context, Arguments& args) {
    std::vector<std::string> rest;
    if (!expectNoMoreOptions(args, rest, "refresh-all")) return kExitUsage;
    if (!rest.empty()) {
        std::cerr << "refresh-all takes no devices: it refreshes every device found\n";
        return kExitUsage;
    }
    const auto rows = searchForDevices(context);
    if (!rows) return kExitFailed;
    SearchManager& manager = *context.manager;
    if (hasDuplicateAddresses(*rows)) {
        std::cerr << messageText(msg::kRefreshAllDuplicateIps) << '\n';
        return kExitFailed;
    }
    std::vector<RefreshAllThread::Outcome> outcomes;
    {
        RefreshAllThread refresh(manager, nullptr);
        refresh.start();
        refresh.join();
        outcomes = refresh.outcomes();
    }
    bool allAnswered = true;
    for (const auto& [device, status] : outcomes) {
        allAnswered = allAnswered && status == job_status::kSuccess;
        printResultLine(*device, jobStatusText(status));
    }
    updateList(manager, context.prompter);
    return allAnswered ? kExitOk : kExitFailed;
}

int runUnlockCommand(Context& context, Arguments& args) {
    std::string user = "admin";
    bool passwordFromStdin = false;
    std::vector<std::string> targets;
    while (!args.done()) {
        const std::string word = args.take();
        if (word == "--user") {
            const auto value = args.value();
            if (!value || value->empty() || value->size() > 32) {
                std::cerr << "--user needs a name of 1 to 32 characters\n";
                return kExitUsage;
            }
            user = *value;
        } else if (word == "--password-stdin") {
            passwordFromStdin = true;
        } else if (word.starts_with("--")) {
            std::cerr << "unlock: unknown option '" << word << "'\n";
            return kExitUsage;
        } else {
            targets.push_back(word);
        }
    }
    if (targets.empty()) {
        std::cerr << "unlock needs at least one device (IP address or MAC address)\n";
        return kExitUsage;
    }
    const auto devices = findTargets(context, targets);
    if (!devices) return kExitFailed;
    if (const int refusal = checkUnlockSelection(*devices)) {
        std::cerr << messageText(refusal) << '\n';
        return kExitFailed;
    }
    const auto password = readPassword("Device password: ", passwordFromStdin);
    if (!password || password->size() > 32) {
        std::cerr << "unlock: no password given (at most 32 characters)\n";
        return kExitUsage;
    }
    SearchManager& manager = *context.manager;
    applyUnlockLogin(manager, *devices, user, *password);
    const int status = reportStatuses(*devices, runJob(context, job_type::kUnlock, *devices));
    if (hasDuplicateAddresses(listRows(manager))) {
        context.prompter.warning(messageText(msg::kDuplicateIps), "Warning");
    }
    return status;
}

}  // namespace nimbrel::cli
