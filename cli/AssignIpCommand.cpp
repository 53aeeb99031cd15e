#include "cli/AssignIpCommand.h"

#include <json/json.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "cli/DeviceCommands.h"
#include "cli/SessionJobRun.h"
#include "engine/Messages.h"
#include "engine/ShownText.h"
#include "engine/device/ZrnDevice.h"
#include "engine/ipassign/AssignmentPlan.h"
#include "engine/ipassign/IpAssignment.h"
#include "engine/jobs/JobStatus.h"
#include "platform/NetworkInterfaces.h"

namespace nimbrel::cli {

namespace {

/// Fetches the network documents of the devices that describe their interfaces.
bool fetchDescriptions(Context& context, const Devices& devices) {
    Devices described;
    for (const DevicePtr& device : devices) {
        if (device->hasCapability(capability::kInterfaceDescription) && !device->interfaceModel()) {
            described.push_back(device);
        }
    }
    if (described.empty()) return true;
    const DeviceJobRun job =
        runDeviceJob(context, DeviceJobRequest{JobKind::NetworkInfo, described, {}, 1, {}});
    bool ok = true;
    for (std::size_t i = 0; i < described.size(); ++i) {
        const DeviceOutcome& outcome = job.summary.devices[i];
        if (outcome.status == JobStatus::Success) continue;
        ok = false;
        const std::string text =
            "Load network information failed!! (" + jobStatusWithReason(outcome.status, outcome.reason);
        std::cerr << described[i]->currentIp() << ": " << shownText(text) << ")\n";
    }
    return ok;
}

Json::Value triplesJson(const std::vector<SetInfoPair>& triples) {
    // Typed as an array from the start, so that an empty list is printed as [] and not as null.
    Json::Value out(Json::arrayValue);
    for (const SetInfoPair& t : triples) {
        Json::Value one;
        one["section"] = t.section;
        one["key"] = t.key;
        one["value"] = t.value;
        out.append(one);
    }
    return out;
}

void printJson(const Json::Value& value) {
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "  ";
    std::cout << jsonText(value, writer) << '\n';
}

// Decides which of the four forms was meant and returns the first rule it breaks, or nothing. It
// is used twice: while the command line is parsed, and again at the start of runAssignIp, which
// therefore holds for callers that skip the parser.
std::optional<std::string> formProblem(const AssignIpOptions& o) {
    // --start is left out because it is tested separately: it excludes --ip but goes with a mask,
    // a gateway and DNS servers.
    const bool statics =
        !o.ip.empty() || !o.mask.empty() || !o.gateway.empty() || !o.dns1.empty() || !o.dns2.empty();
    if (!o.from.empty()) {
        if (!o.devices.empty() || statics || !o.start.empty() || o.dhcp || !o.interfaceName.empty()) {
            return "--from takes everything from the file: no devices or settings beside it";
        }
        return std::nullopt;
    }
    if (o.devices.empty()) return "needs a device (IP address or MAC address), or --from CSV";
    if (o.dhcp) {
        if (statics || !o.start.empty()) return "--dhcp takes no address, mask, gateway, DNS or --start";
        return std::nullopt;
    }
    if (!o.start.empty()) {
        if (!o.ip.empty()) return "give --ip for one device or --start for several, not both";
        if (o.mask.empty()) return "--start needs --mask";
        return std::nullopt;
    }
    // Without --start or --dhcp there is a single address to give, so exactly one device can take
    // it.
    if (o.devices.size() != 1) return "several devices need --start ADDR or --dhcp";
    if (o.ip.empty() || o.mask.empty()) return "needs --ip and --mask, or --dhcp";
    return std::nullopt;
}

}  // namespace

// The parser keeps references to the fields of `options` and fills them later, so the object must
// live until parsing is over. The checks here look at one value at a time; how the options combine
// is left to formProblem.
void addAssignIpOptions(CLI::App& app, AssignIpOptions& options) {
    app.add_option("DEVICE", options.devices, "devices by IP address or MAC address, in order")
        ->check(deviceAddress());
    app.add_option("--ip", options.ip, "the new address (one device)")
        ->type_name("ADDR")
        ->check(ipv4Address());
    app.add_option("--mask", options.mask, "the subnet mask")->type_name("MASK")->check(ipv4Address());
    app.add_option("--gateway", options.gateway, "the gateway (omitted: kept)")
        ->type_name("ADDR")
        ->check(ipv4Address());
    app.add_option("--dns1", options.dns1, "the primary DNS server (omitted: kept)")
        ->type_name("ADDR")
        ->check(ipv4Address());
    app.add_option("--dns2", options.dns2, "the secondary DNS server (omitted: kept)")
        ->type_name("ADDR")
        ->check(ipv4Address());
    app.add_option("--start", options.start, "consecutive addresses from here, in the devices' order")
        ->type_name("ADDR")
        ->check(ipv4Address());
    app.add_option("--from", options.from, "a CSV plan: device,ip,mask,gateway,dns1,dns2,dhcp,interface")
        ->type_name("CSV")
        ->check(existingFile());
    app.add_option("--interface", options.interfaceName, "the interface, as netinfo names it")
        ->type_name("NAME");
    app.add_flag("--dhcp", options.dhcp, "switch DHCP on instead");
    app.add_flag("--dry-run", options.dryRun, "show what each device would be sent; change nothing");
    app.add_flag("--json", options.json, "report as JSON");
    addPartialOption(app, options.partial);
    addRetryOptions(app, options.retry);
}

int runAssignIp(Context& context, const AssignIpOptions& options) {
    if (const auto problem = formProblem(options)) {
        std::cerr << "assign-ip: " << *problem << '\n';
        return kExitUsage;
    }
    SearchManager& manager = *context.manager;
    applyRetryOptions(context, options.retry);
    manager.refreshAddressTable();

    std::vector<std::string> errors;
    std::vector<PlanRow> rows;
    if (!options.from.empty()) {
        rows = readAssignmentPlan(options.from, errors);
    } else {
        AddressSettings common{options.ip,   options.mask, options.gateway,
                               options.dns1, options.dns2, options.dhcp};
        std::vector<std::string> addresses(options.devices.size(), options.ip);
        if (!options.start.empty()) {
            const GeneratedAddresses generated =
                generateAddresses(options.start, options.devices.size(), false,
                                  [&](const std::string& ip) { return manager.isLocalAddress(ip); });
            if (!generated.error.empty()) {
                std::cerr << "assign-ip: " << generated.error << '\n';
                return kExitUsage;
            }
            addresses = generated.addresses;
        }
        for (std::size_t i = 0; i < options.devices.size(); ++i) {
            PlanRow row{options.devices[i], options.devices[i], common, options.interfaceName};
            if (!options.dhcp) row.settings.ipAddress = addresses[i];
            rows.push_back(std::move(row));
        }
    }
    if (errors.empty())
        checkPlanRows(
            rows, [&](const std::string& ip) { return manager.isLocalAddress(ip); }, errors);
    if (!errors.empty()) {
        std::cerr << "assign-ip: the plan is refused; nothing was sent\n";
        for (const std::string& error : errors) std::cerr << "  " << shownText(error) << '\n';
        return kExitUsage;
    }

    std::vector<std::string> targets;
    for (const PlanRow& row : rows) targets.push_back(row.target);
    const FoundTargets found = findTargets(context, targets, options.partial);
    if (!found) return found.failure;
    if (!fetchDescriptions(context, found.devices)) return kExitFailed;
    // A skipped device is not a success, whatever the others did.
    const int done = found.missing.empty() ? kExitOk : kExitFailed;

    std::vector<Assignment> assignments;
    std::set<const ZrnDevice*> seen;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const DevicePtr& device = found.byTarget[i];
        if (device == nullptr) continue;  // missing, and skipped with --partial
        if (!seen.insert(device.get()).second) {
            errors.push_back(rows[i].where + ": names a device already in the plan (" + device->macText() +
                             ")");
            continue;
        }
        const AddressSettings settings = withKeptSettings(*device, rows[i].settings);
        if (!settings.dhcp) {
            if (auto problem = checkStaticSettings(settings)) {
                errors.push_back(rows[i].where + ": " + *problem);
                continue;
            }
        }
        std::string why;
        if (auto planned =
                planAssignment(device, settings, rows[i].interfaceName, &why, EmptySettings::Keep)) {
            assignments.push_back(std::move(*planned));
        } else {
            errors.push_back(rows[i].where + ": " + device->currentIp() + ": " + why);
        }
    }
    if (!errors.empty()) {
        std::cerr << "assign-ip: the plan is refused; nothing was sent\n";
        for (const std::string& error : errors) std::cerr << "  " << shownText(error) << '\n';
        return kExitFailed;
    }

    if (options.dryRun) {
        Json::Value report(Json::arrayValue);
        for (const Assignment& a : assignments) {
            const DeviceIdentity id = a.device->identity();
            if (options.json) {
                Json::Value one;
                one["device"] = id.ipAddress;
                one["mac"] = id.macText;
                one["newAddress"] = a.newAddress.empty() ? "DHCP" : a.newAddress;
                one["send"] = triplesJson(a.triples);
                report.append(one);
                continue;
            }
            std::cout << id.ipAddress << "  " << id.macText << "  would be sent:\n";
            for (const SetInfoPair& t : a.triples) {
                std::cout << "  " << shownText(t.section) << "|" << shownText(t.key) << " = "
                          << shownText(t.value) << '\n';
            }
        }
        if (options.json) printJson(report);
        return done;
    }

    const JobRun<JobSummary> job = runSessionJob(context, IpAssignRequest{std::move(assignments)});
    bool failed = false;
    Json::Value report(Json::arrayValue);
    for (const IpAssignOutcome& o : std::get<IpAssignSummary>(job.summary).devices) {
        const std::string& mac = o.mac;
        failed = failed || !o.ok;
        std::string text(jobStatusText(o.status));
        for (const auto& [setting, why] : o.refused) text += "; " + setting + ": " + why;
        if (options.json) {
            Json::Value one;
            one["mac"] = mac;
            one["ok"] = o.ok;
            one["status"] = text;
            one["oldAddress"] = o.oldAddress;
            one["newAddress"] = o.newAddress;
            report.append(one);
            continue;
        }
        std::cout << o.oldAddress << "  " << mac << "  " << shownText(text);
        if (o.ok && o.newAddress != o.oldAddress) std::cout << "  " << o.oldAddress << " -> " << o.newAddress;
        std::cout << '\n';
    }
    if (options.json) printJson(report);
    return failed ? kExitFailed : done;
}

// The options are shared because the parser writes into them after this function has returned, and
// the command later reads them. Running formProblem in the last argument refuses a wrong
// combination at parsing, before runAssignIp is called.
void addAssignIpCommand(CLI::App& parent, Selection& selection) {
    auto options = std::make_shared<AssignIpOptions>();
    CLI::App* command = addCommand<AssignIpOptions>(
        parent, selection, "assign-ip",
        "New IP settings: one device (--ip/--mask or --dhcp, --interface for devices that describe "
        "their interfaces), several in order (--start), or a CSV plan (--from). The whole plan is "
        "checked before anything is sent; --dry-run shows what each device would be sent.",
        Access::Management, options, runAssignIp, [](const AssignIpOptions& o) {
            if (const auto problem = formProblem(o)) refuse(*problem);
        });
    addAssignIpOptions(*command, *options);
}

}  // namespace nimbrel::cli
