#include "cli/LogCommand.h"

#include <json/json.h>

#include <iostream>
#include <memory>

#include "engine/EventLog.h"
#include "engine/ShownText.h"
#include "engine/audit/AuditTrail.h"

namespace nimbrel::cli {

namespace {

// CLI11 shows the returned text as the error and takes an empty one as acceptance, so a bad time
// is turned down during parsing, before runLogCommand.
CLI::Validator localTime() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            if (parseLocalTime(text)) return {};
            return "'" + text + "' is not a time: YYYY-MM-DD, or YYYY-MM-DD HH:MM[:SS]";
        },
        "");
}

}  // namespace

void addLogCommand(CLI::App& parent, Selection& selection) {
    auto options = std::make_shared<LogOptions>();
    CLI::App* command = addCommand<LogOptions>(
        parent, selection, "log",
        "Shows the changes made to devices (reboot, IP assignment, import, upgrade, time "
        "sync, unlock, locate, diagnostics) and to the certificates they are trusted with (first use, "
        "refused change, trust, forget): when, by whom, on which device, what was asked and how it went.",
        Access::SearchOnly, options, runLogCommand);
    command->add_option("--since", options->since, "only changes from this local time on")
        ->type_name("TIME")
        ->check(localTime());
    command
        ->add_option("--device", options->device, "only changes to this device (IP address or MAC address)")
        ->type_name("DEVICE")
        ->check(deviceAddress());
    command->add_flag("--json", options->json, "prints the changes as JSON");
}

int runLogCommand(Context& context, const LogOptions& options) {
    AuditFilter filter;
    if (!options.since.empty()) filter.since = parseLocalTime(options.since);
    filter.device = options.device;
    const auto records = readAuditTrail(context.dataFolder / kLogFolderName, filter);
    if (options.json) {
        Json::Value out(Json::arrayValue);
        for (const AuditRecord& record : records) {
            Json::Value one(Json::objectValue);
            one["time"] = formatIsoTime(record.when);
            one["user"] = record.user;
            one["mac"] = record.entry.mac;
            one["ip"] = record.entry.ip;
            one["action"] = record.entry.action;
            one["detail"] = record.entry.detail;
            one["outcome"] = record.entry.outcome;
            out.append(one);
        }
        Json::StreamWriterBuilder writer;
        writer["indentation"] = "  ";
        std::cout << jsonText(out, writer) << '\n';
        return kExitOk;
    }
    for (const AuditRecord& record : records) {
        std::cout << formatLocalTime(record.when) << "  " << shownText(record.user) << "  "
                  << shownText(record.entry.mac) << "  " << shownText(record.entry.ip) << "  "
                  << shownText(record.entry.action);
        if (!record.entry.detail.empty()) std::cout << " (" << shownText(record.entry.detail) << ")";
        std::cout << "  " << shownText(record.entry.outcome) << '\n';
    }
    if (records.empty())
        std::cerr << "No changes to devices are recorded"
                  << (filter.since || !filter.device.empty() ? " that match." : ".") << '\n';
    return kExitOk;
}

}  // namespace nimbrel::cli
