#include "cli/DeviceCommands.h"

#include <json/json.h>

#include <algorithm>
#include <functional>
#include <iostream>

#include "cli/Confirmation.h"
#include "cli/DeviceOutput.h"
#include "cli/DeviceTargets.h"
#include "cli/PasswordInput.h"
#include "cli/SearchCommand.h"
#include "cli/SessionJobRun.h"
#include "cli/WebCommands.h"
#include "engine/Messages.h"
#include "engine/ShownText.h"
#include "engine/device/QueryInfoThreadDyna.h"
#include "engine/device/ZrnDevice.h"
#include "engine/jobs/JobStatus.h"
#include "engine/jobs/RefreshAllThread.h"
#include "engine/list/DeviceList.h"
#include "platform/NetworkInterfaces.h"

namespace nimbrel::cli {

namespace {

int printReport(const std::string& command, const Devices& devices, const std::vector<JobStatus>& statuses,
                const DeviceSelection& selection);

/// Finds the selection's devices; the missing ones go into its report. Nothing (and the exit
/// status in `failure`) when the command cannot go on.
std::optional<Devices> findSelected(Context& context, DeviceSelection& selection, int& failure) {
    // These commands always took a broadcast address for a bad command line.
    FoundTargets found = findTargets(context, selection.targets, selection.partial, kExitUsage);
    // Copied, not moved, since found.missing is tested again below. It is set on success as well:
    // with --partial the devices found go on, and printReport still counts the absent ones as a
    // failure.
    selection.missing = found.missing;
    if (!found) {
        failure = found.failure;
        // A script that asked for JSON gets a document even though no job is run: no devices, the
        // unanswered names under "skipped" and "ok" false. The status printReport returns is
        // ignored in favour of found.failure.
        if (selection.json && !found.missing.empty() && !selection.partial) {
            printReport(selection.command, {}, {}, selection);
        }
        return std::nullopt;
    }
    return std::move(found.devices);
}

void printResultLine(const ZrnDevice& device, std::string_view status) {
    const DeviceIdentity id = device.identity();
    std::cout << shownText(id.ipAddress) << "  " << shownText(id.macText) << "  " << status << '\n';
}

/// Runs a multi-device job through the session until every device has its final status.
std::vector<JobStatus> runJob(Context& context, JobKind jobType, const Devices& devices) {
    const DeviceJobRun run = runDeviceJob(context, DeviceJobRequest{jobType, devices, {}, 1, {}});
    std::vector<JobStatus> statuses;
    for (const DeviceOutcome& device : run.summary.devices) statuses.push_back(device.status);
    return statuses;
}

/// One result per device: a line each ("IP  MAC  status"), or with --json one document:
/// {"command", "ok", "devices": [{"ip", "mac", "model", "status", "ok"}],
///  "skipped": [{"device", "reason"}]}. Exit status 0 only when every named device succeeded.
int printReport(const std::string& command, const Devices& devices, const std::vector<JobStatus>& statuses,
                const DeviceSelection& selection) {
    bool allSucceeded = selection.missing.empty() && !devices.empty();
    for (std::size_t i = 0; i < devices.size(); ++i)
        allSucceeded = allSucceeded && statuses[i] == JobStatus::Success;
    if (!selection.json) {
        for (std::size_t i = 0; i < devices.size(); ++i)
            printResultLine(*devices[i], jobStatusText(statuses[i]));
        return allSucceeded ? kExitOk : kExitFailed;
    }
    Json::Value root(Json::objectValue);
    root["command"] = command;
    root["ok"] = allSucceeded;
    Json::Value list(Json::arrayValue);
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const DeviceIdentity id = devices[i]->identity();
        Json::Value entry(Json::objectValue);
        entry["ip"] = id.ipAddress;
        entry["mac"] = id.macText;
        entry["model"] = id.modelName;
        entry["status"] = std::string(jobStatusText(statuses[i]));
        entry["ok"] = statuses[i] == JobStatus::Success;
        list.append(entry);
    }
    root["devices"] = list;
    Json::Value skipped(Json::arrayValue);
    for (const std::string& target : selection.missing) {
        Json::Value entry(Json::objectValue);
        entry["device"] = target;
        entry["reason"] = "no such device answered";
        skipped.append(entry);
    }
    root["skipped"] = skipped;
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "  ";
    std::cout << jsonText(root, builder) << '\n';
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
                if (const auto items_it = info.itemsByGroup.find(group.name);
                    items_it != info.itemsByGroup.end()) {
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
    for (const auto& [key, value] : values) std::cout << shownText(key) << " = " << shownText(value) << '\n';
    if (!info.title.empty()) std::cout << '\n' << shownText(info.title) << '\n';
    for (const std::string& name : info.interfaceNames) {
        std::cout << "[" << shownText(name) << "]\n";
        const auto groups = info.groupsByInterface.find(name);
        if (groups == info.groupsByInterface.end()) continue;
        for (const InterfaceGroup& group : groups->second) {
            std::cout << "  " << shownText(group.name) << '\n';
            const auto items = info.itemsByGroup.find(group.name);
            if (items == info.itemsByGroup.end()) continue;
            for (const InterfaceItem& item : items->second.items) {
                std::string value = item.value;
                std::replace(value.begin(), value.end(), '\n', ' ');
                std::cout << "    " << shownText(item.label) << ": " << shownText(value) << '\n';
            }
        }
    }
}

/// The options every device command knows.
void addSelectionOptions(CLI::App& command, DeviceSelection& selection) {
    addPartialOption(command, selection.partial);
    command.add_flag("--json", selection.json, "prints the result as one JSON document");
    addRetryOptions(command, selection.retry);
}

CLI::Option* addDevices(CLI::App& command, DeviceSelection& selection, bool one) {
    return addDeviceArgument(command, selection.targets, one);
}

CLI::App* addDeviceCommand(CLI::App& parent, Selection& chosen, const char* name,
                           const std::string& description, int (*run)(Context&, const DeviceCommandOptions&),
                           std::shared_ptr<DeviceCommandOptions>& options) {
    // options is an output: the call replaces the caller's pointer with a new object.
    // addDeviceCommands uses one variable for its commands in turn, so a command's extra options
    // have to be bound before the next call.
    options = std::make_shared<DeviceCommandOptions>();
    options->selection.command = name;
    CLI::App* command =
        addCommand<DeviceCommandOptions>(parent, chosen, name, description, Access::Management, options, run);
    addSelectionOptions(*command, options->selection);
    return command;
}

}  // namespace

void addDeviceCommands(CLI::App& parent, Selection& selection) {
    std::shared_ptr<DeviceCommandOptions> options;
    CLI::App* info = addDeviceCommand(parent, selection, "info",
                                      "Logs in and shows the device's values and interfaces (with --json as "
                                      "one document: values and interfaces).",
                                      runInfoCommand, options);
    addDevices(*info, options->selection, true);

    CLI::App* locate =
        addDeviceCommand(parent, selection, "locate", "Makes the device signal itself, or stop with --off.",
                         runLocateCommand, options);
    locate->add_flag("--off", options->off, "stops the signal");
    addDevices(*locate, options->selection, true);

    CLI::App* reboot = addDeviceCommand(
        parent, selection, "reboot",
        "Reboots the devices, or with --all every device a search finds; on a terminal it lists them and "
        "asks first.",
        runRebootCommand, options);
    CLI::Option* rebootDevices =
        reboot->add_option("DEVICE", options->selection.targets, "an IPv4 address or a MAC address")
            ->check(deviceAddress());
    reboot->add_flag("--all", options->all, "every device a search finds")
        ->excludes(rebootDevices)
        ->excludes(reboot->get_option("--partial"));
    reboot->add_flag("--yes", options->yes,
                     "reboots without asking (needed without a terminal on standard input)");
    reboot->parse_complete_callback([o = options] {
        if (!o->all && o->selection.targets.empty()) refuse("DEVICE is required (or --all)");
    });

    addDeviceCommand(parent, selection, "refresh-all", "Queries every device found again.",
                     runRefreshAllCommand, options);

    CLI::App* unlock = addDeviceCommand(
        parent, selection, "unlock",
        "Logs in to locked devices with the given login. Devices whose hello carries a user name get NAME, "
        "others \"admin\". The password is asked for without echo, or read from the next line of standard "
        "input with --password-stdin.",
        runUnlockCommand, options);
    unlock->add_option("--user", options->user, "the user name (1 to 32 characters)")
        ->type_name("NAME")
        ->check(CLI::Validator(
            [](std::string& name) -> std::string {
                if (!name.empty() && name.size() <= 32) return {};
                return "a user name has 1 to 32 characters";
            },
            ""));
    unlock->add_flag("--password-stdin", options->passwordFromStdin,
                     "the device password is the next line of standard input");
    addDevices(*unlock, options->selection, false);
}

int runInfoCommand(Context& context, const DeviceCommandOptions& options) {
    // Here --json is the document of the device's values, not the report of the other commands.
    const bool json = options.selection.json;
    DeviceSelection selection = options.selection;
    selection.json = false;
    applyRetryOptions(context, selection.retry);
    int failure = kExitOk;
    const auto devices = findSelected(context, selection, failure);
    if (!devices) return failure;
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
        std::cout << jsonText(root, builder) << '\n';
    } else {
        printInfoText(values, info);
    }
    if (device.locked) {
        std::cerr << device.currentIp() << ": " << jobStatusText(JobStatus::LoginFailed) << '\n';
        return kExitFailed;
    }
    return kExitOk;
}

int runLocateCommand(Context& context, const DeviceCommandOptions& options) {
    const bool on = !options.off;
    DeviceSelection selection = options.selection;
    applyRetryOptions(context, selection.retry);
    int failure = kExitOk;
    const auto devices = findSelected(context, selection, failure);
    if (!devices) return failure;
    const auto statuses = runJob(context, on ? JobKind::LocateOn : JobKind::LocateOff, *devices);
    // The command takes one device, so the front status is the whole result. The extra text goes
    // to standard error, which keeps the JSON on standard output parseable, and the report follows
    // either way.
    if (statuses.front() == JobStatus::Disconnect) std::cerr << messageText(msg::kConnectionTimeout) << '\n';
    return printReport("locate", *devices, statuses, selection);
}

int runRebootCommand(Context& context, const DeviceCommandOptions& options) {
    DeviceSelection selection = options.selection;
    applyRetryOptions(context, selection.retry);
    int failure = kExitOk;
    std::optional<Devices> devices;
    if (options.all) {
        FoundTargets found = findWebDevices(context, {}, true, false);
        if (!found) return found.failure;
        devices = std::move(found.devices);
    } else {
        devices = findSelected(context, selection, failure);
    }
    if (!devices) return failure;
    if (const int refused = confirmChange({"reboot", "Reboot", "Confirm to Reboot?", options.yes}, *devices))
        return refused;
    return printReport("reboot", *devices, runJob(context, JobKind::Reboot, *devices), selection);
}

int runRefreshAllCommand(Context& context, const DeviceCommandOptions& options) {
    const DeviceSelection& selection = options.selection;
    applyRetryOptions(context, selection.retry);
    {
        // The list is needed for this check only: a fleet's rows are not held through the refresh.
        const auto rows = searchForDevices(context);
        if (!rows) return kExitFailed;
        if (hasDuplicateAddresses(*rows)) {
            std::cerr << messageText(msg::kRefreshAllDuplicateIps) << '\n';
            return kExitFailed;
        }
    }
    SearchManager& manager = *context.manager;
    std::vector<RefreshAllThread::Outcome> outcomes;
    {
        RefreshAllThread refresh(manager, nullptr);
        refresh.start();
        refresh.join();
        outcomes = refresh.outcomes();
    }
    Devices devices;
    std::vector<JobStatus> statuses;
    for (const auto& [device, status] : outcomes) {
        devices.push_back(device);
        statuses.push_back(status);
    }
    updateList(manager, context.prompter);
    return printReport("refresh-all", devices, statuses, selection);
}

int runUnlockCommand(Context& context, const DeviceCommandOptions& options) {
    const std::string& user = options.user;
    const bool passwordFromStdin = options.passwordFromStdin;
    DeviceSelection selection = options.selection;
    applyRetryOptions(context, selection.retry);
    int failure = kExitOk;
    const auto devices = findSelected(context, selection, failure);
    if (!devices) return failure;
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
    const std::vector<JobStatus> statuses = runJob(context, JobKind::Unlock, *devices);
    for (std::size_t i = 0; i < devices->size(); ++i) {
        if (statuses[i] != JobStatus::LoginFailed) continue;
        const ZrnDevice& device = *(*devices)[i];
        std::cerr << device.currentIp() << ": the device refused the login as \"" << unlockUser(device, user)
                  << "\" with the password given\n";
    }
    const int status = printReport("unlock", *devices, statuses, selection);
    if (hasDuplicateAddresses(listRows(manager))) {
        context.prompter.warning(messageText(msg::kDuplicateIps), "Warning");
    }
    return status;
}

}  // namespace nimbrel::cli
