#include "cli/WebCommands.h"

#include <arpa/inet.h>
#include <json/json.h>
#include <unistd.h>

#include <functional>
#include <iostream>
#include <map>

#include "cli/DeviceCommands.h"
#include "cli/InterruptWatch.h"
#include "cli/ModuleCommand.h"
#include "cli/ModuleTransfer.h"
#include "cli/SearchCommand.h"
#include "cli/SessionJobRun.h"
#include "engine/ShownText.h"
#include "engine/device/ZrnDevice.h"
#include "engine/jobs/JobStatus.h"
#include "engine/web/WebJobs.h"
#include "platform/DataFolder.h"
#include "protocol/json/NetworkDescription.h"

namespace nimbrel::cli {

namespace {

// The help text of --parallel names this limit as well, so the two have to change together.
constexpr int kMaxParallel = 64;

}  // namespace

// A command takes either listed devices or --all, and --partial goes only with a list, since a
// search cannot miss a device nobody named. The --partial option has to be added before get_option
// looks it up, because CLI11 throws for an unknown name.
void addTargets(CLI::App& command, WebOptions& options) {
    CLI::Option* devices = command.add_option("DEVICE", options.targets, "an IPv4 address or a MAC address")
                               ->check(deviceAddress());
    CLI::Option* all =
        command.add_flag("--all", options.all, "every device a search finds")->excludes(devices);
    addPartialOption(command, options.partial);
    command.get_option("--partial")->excludes(all);
    addRetryOptions(command, options.retry);
}

// Neither DEVICE nor --all can be marked as required, because each one excludes the other; this
// check covers the case where both are left out.
void needTargets(const WebOptions& options) {
    if (!options.all && options.targets.empty())
        refuse("needs at least one device (IP address or MAC address) or --all");
}

void addParallel(CLI::App& command, WebOptions& options) {
    command
        .add_option("--parallel", options.parallel,
                    "works on up to N devices of the local networks at once (1 to 64, default 1)")
        ->type_name("N")
        ->check(numberIn(1, kMaxParallel));
}

namespace {

// For commands where the folder is mandatory. export-config declares its own --to, because
// --to-module can take its place there.
void addFolder(CLI::App& command, WebOptions& options, const std::string& description) {
    command.add_option("--to", options.folder, description)
        ->type_name("DIR")
        ->required()
        ->check(outputFolder());
}

// Puts a new options object into the caller's pointer on each call. The caller must therefore bind
// its further options to that pointer after this call and before the next one, or they would land
// in another command's settings.
CLI::App* addWebCommand(CLI::App& parent, Selection& selection, const std::string& name,
                        const std::string& description, int (*run)(Context&, const WebOptions&),
                        std::shared_ptr<WebOptions>& options) {
    options = std::make_shared<WebOptions>();
    return addCommand<WebOptions>(parent, selection, name, description, Access::Management, options, run,
                                  needTargets);
}

// The five diag actions share runDiagCommand, which tells them apart by the action text stored
// here. A name registered here without a branch there ends in kExitUsage.
CLI::App* addDiagCommand(CLI::App& diag, Selection& selection, const std::string& action,
                         const std::string& description, std::shared_ptr<DiagOptions>& options) {
    options = std::make_shared<DiagOptions>();
    options->action = action;
    CLI::App* command =
        addCommand<DiagOptions>(diag, selection, action, description, Access::Management, options,
                                runDiagCommand, [](const DiagOptions& o) { needTargets(o.web); });
    return command;
}

}  // namespace

void addWebCommands(CLI::App& parent, Selection& selection) {
    std::shared_ptr<WebOptions> options;
    CLI::App* exportConfig = addWebCommand(
        parent, selection, "export-config",
        "Saves each device's configuration as DIR/XX-XX-XX-XX-XX-XX-config.ini, over its HTTPS pages.",
        runExportConfigCommand, options);
    addTargets(*exportConfig, *options);
    CLI::Option* to = exportConfig->add_option("--to", options->folder, "the folder the files are saved in")
                          ->type_name("DIR")
                          ->check(outputFolder());
    addParallel(*exportConfig, *options);
    CLI::Option* toModule = exportConfig
                                ->add_flag("--to-module", options->toModule,
                                           "stores the one device's configuration on the serial backup "
                                           "module instead (with --port)")
                                ->excludes(to);
    addSerialOptions(*exportConfig, options->port, options->line)->needs(toModule);
    exportConfig->parse_complete_callback([o = options] {
        if (!o->toModule && o->folder.empty()) refuse("--to is required (or --to-module with --port)");
        if (o->toModule && o->port.empty()) refuse("--to-module needs --port PATH");
    });

    CLI::App* importConfig = addWebCommand(parent, selection, "import-config",
                                           "Loads the configuration FILE into each device, confirms, saves "
                                           "and restarts it; refused settings are listed. On a terminal it "
                                           "lists the devices and asks first.",
                                           runImportConfigCommand, options);
    // With --from-module there is no FILE: the first word is already a device.
    importConfig->add_option("FILE", options->file, "the configuration file (none with --from-module)");
    addTargets(*importConfig, *options);
    addParallel(*importConfig, *options);
    CLI::Option* fromModule = importConfig->add_flag(
        "--from-module", options->fromModule,
        "loads the serial backup module's configuration instead of a FILE (with --port)");
    addSerialOptions(*importConfig, options->port, options->line)->needs(fromModule);
    importConfig->add_flag("--yes", options->yes,
                           "imports without asking (needed without a terminal on standard input)");
    importConfig->parse_complete_callback([o = options] {
        if (o->fromModule) {
            if (o->port.empty()) refuse("--from-module needs --port PATH");
            if (!o->file.empty()) {
                std::string word = o->file;
                if (const std::string problem = deviceAddress()(word); !problem.empty())
                    refuse("DEVICE: " + problem);
                o->targets.insert(o->targets.begin(), o->file);
                o->file.clear();
            }
        } else {
            if (o->file.empty()) refuse("FILE is required (or --from-module with --port)");
            std::string path = o->file;
            if (const std::string problem = existingFile()(path); !problem.empty())
                refuse("FILE: " + problem);
        }
    });

    CLI::App* exportInfo = addWebCommand(parent, selection, "export-info",
                                         "Saves each device's information as DIR/MAC-information.gz.",
                                         runExportInfoCommand, options);
    addTargets(*exportInfo, *options);
    addFolder(*exportInfo, *options, "the folder the files are saved in");
    addParallel(*exportInfo, *options);

    CLI::App* syncTime =
        addWebCommand(parent, selection, "sync-time",
                      "Sets each device's clock to this computer's local time.", runSyncTimeCommand, options);
    addTargets(*syncTime, *options);
    addParallel(*syncTime, *options);

    options = std::make_shared<WebOptions>();
    CLI::App* netinfo = addCommand<WebOptions>(
        parent, selection, "netinfo",
        "Shows the device's network description: modes, interfaces and where each setting lives.",
        Access::Management, options, runNetinfoCommand);
    addDeviceArgument(*netinfo, options->targets, true);
    addRetryOptions(*netinfo, options->retry);
    netinfo->add_flag("--running", options->running, "the running description instead of the stored one");
    netinfo->add_flag("--json", options->json, "prints the device's own document");

    CLI::App* diag = parent.add_subcommand("diag", "Diagnostic scripts on the devices.");
    std::shared_ptr<DiagOptions> diagOptions;
    CLI::App* run = addDiagCommand(*diag, selection, "run",
                                   "Sends the diagnostic SCRIPT to the devices and starts it.", diagOptions);
    run->add_option("SCRIPT", diagOptions->web.file, "the script file")->required()->check(existingFile());
    addTargets(*run, diagOptions->web);
    run->add_option("--tftp", diagOptions->web.tftp, "the TFTP server the script should use")
        ->type_name("ADDR")
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                in_addr address{};
                if (::inet_pton(AF_INET, text.c_str(), &address) == 1) return {};
                return "'" + text + "' is not a dotted IPv4 address";
            },
            ""));
    addParallel(*run, diagOptions->web);

    CLI::App* status = addDiagCommand(*diag, selection, "status",
                                      "Shows the script's state and its result count.", diagOptions);
    addTargets(*status, diagOptions->web);

    CLI::App* results =
        addDiagCommand(*diag, selection, "results",
                       "Fetches the result files into DIR, then deletes them on the devices.", diagOptions);
    addTargets(*results, diagOptions->web);
    addFolder(*results, diagOptions->web, "the folder the result files are saved in");
    addParallel(*results, diagOptions->web);

    CLI::App* remove =
        addDiagCommand(*diag, selection, "delete", "Deletes the result files on the devices.", diagOptions);
    addTargets(*remove, diagOptions->web);

    CLI::App* cancel = addDiagCommand(*diag, selection, "cancel", "Stops a running script.", diagOptions);
    addTargets(*cancel, diagOptions->web);
}

namespace {

// Applies the retry settings first, since both ways of finding devices send requests. Named
// targets go to findTargets; --all searches and then takes the manager's device list. Problems
// come back as an exit status in `failure`, which callers return as it is.
FoundTargets devicesFor(Context& context, const WebOptions& options) {
    applyRetryOptions(context, options.retry);
    if (!options.all) return findTargets(context, options.targets, options.partial);
    FoundTargets found;
    // No result can mean Ctrl-C or a failed search, and the exit status keeps the two apart.
    if (!searchForDevices(context)) {
        found.failure = searchInterrupted() ? kExitInterrupted : kExitFailed;
        return found;
    }
    found.devices = context.manager->devices(SearchMode::Broadcast);
    if (found.devices.empty()) {
        // A job over nothing did nothing the user asked for.
        std::cerr << "no devices found\n";
        found.failure = kExitFailed;
    }
    return found;
}

void printLine(std::ostream& out, const ZrnDevice& device, std::string_view status) {
    const DeviceIdentity id = device.identity();
    out << shownText(id.ipAddress) << "  " << shownText(id.macText) << "  " << status << '\n';
}

struct JobOutcome {
    std::vector<JobStatus> statuses;
    std::map<std::string, std::string> conflicts;
    std::vector<std::string> reasons;  // each device's words for its failure
    bool interrupted = false;          // Ctrl-C cancelled the devices not done yet
};

/// Runs one web job over the devices to its end through the session; on a terminal every status
/// change is shown.
JobOutcome runWebJob(Context& context, JobKind jobType, const Devices& devices, WebJobParameters parameters,
                     int parallel) {
    const bool progress = ::isatty(STDERR_FILENO) == 1;
    std::map<std::string, const ZrnDevice*> byMac;
    for (const DevicePtr& device : devices) byMac.emplace(device->macText(), device.get());
    const DeviceJobRun run = runDeviceJob(
        context, DeviceJobRequest{jobType, devices, std::move(parameters), parallel, {}},
        [&](const event::JobRowChanged& row) {
            if (!progress) return;
            if (const auto it = byMac.find(row.mac); it != byMac.end())
                printLine(std::cerr, *it->second, jobStatusText(row.jobStatus));
        },
        true);
    JobOutcome outcome;
    outcome.interrupted = run.interrupted;
    for (const DeviceOutcome& device : run.summary.devices) {
        outcome.statuses.push_back(device.status);
        outcome.reasons.push_back(device.reason);
        if (!device.conflicts.empty()) outcome.conflicts[device.mac] = device.conflicts;
    }
    return outcome;
}

int report(const Devices& devices, const JobOutcome& outcome) {
    bool allSucceeded = true;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const ZrnDevice& device = *devices[i];
        printLine(std::cout, device, jobStatusText(outcome.statuses[i]));
        if (const auto it = outcome.conflicts.find(device.macText()); it != outcome.conflicts.end()) {
            std::cout << "  conflicts: " << shownText(it->second) << '\n';
        }
        if (outcome.statuses[i] != JobStatus::Success) {
            allSucceeded = false;
            const std::string& error = outcome.reasons[i];
            if (!error.empty()) std::cerr << device.currentIp() << ": " << shownText(error) << '\n';
        }
    }
    if (outcome.interrupted) return kExitInterrupted;
    return allSucceeded ? kExitOk : kExitFailed;
}

/// Makes the --to folder; false (with the reason printed) when it cannot be made.
bool makeFolder(const std::string& folder) {
    if (const auto problem = prepareOutputFolder(folder)) {
        std::cerr << *problem << '\n';
        return false;
    }
    return true;
}

int exportJob(Context& context, const WebOptions& options, JobKind jobType) {
    // The folder is made before the search, so an unusable --to ends the command before any device
    // is contacted.
    if (!makeFolder(options.folder)) return kExitFailed;
    const FoundTargets found = devicesFor(context, options);
    if (!found) return found.failure;
    const Devices* devices = &found.devices;
    return withSkipped(
        found, report(*devices, runWebJob(context, jobType, *devices,
                                          {std::filesystem::absolute(options.folder)}, options.parallel)));
}

}  // namespace

namespace {

ModuleTransferOptions moduleTransfer(const WebOptions& options) {
    return {options.targets, options.all,  options.partial, options.parallel,
            options.yes,     options.port, options.line};
}

}  // namespace

int runExportConfigCommand(Context& context, const WebOptions& options) {
    // The module route takes over completely: it finds its devices itself and does not pass
    // through the job and report below.
    if (options.toModule) return exportConfigToModule(context, moduleTransfer(options));
    return exportJob(context, options, JobKind::ConfigExport);
}

int runExportInfoCommand(Context& context, const WebOptions& options) {
    return exportJob(context, options, JobKind::DeviceInfoExport);
}

int runImportConfigCommand(Context& context, const WebOptions& options) {
    if (options.fromModule) return importConfigFromModule(context, moduleTransfer(options));
    const std::string& file = options.file;
    const FoundTargets found = devicesFor(context, options);
    if (!found) return found.failure;
    const Devices* devices = &found.devices;
    const std::filesystem::path absolute = std::filesystem::absolute(file);
    if (const int refused =
            confirmChange(importQuestion("Import From File " + absolute.string(), options.yes), *devices))
        return refused;
    return withSkipped(found, report(*devices, runWebJob(context, JobKind::ConfigImport, *devices, {absolute},
                                                         options.parallel)));
}

int runSyncTimeCommand(Context& context, const WebOptions& options) {
    const FoundTargets found = devicesFor(context, options);
    if (!found) return found.failure;
    const Devices* devices = &found.devices;
    return withSkipped(
        found, report(*devices, runWebJob(context, JobKind::TimeSync, *devices, {}, options.parallel)));
}

int runDiagCommand(Context& context, const DiagOptions& diag) {
    const std::string& action = diag.action;
    const WebOptions& options = diag.web;
    if (action == "run") {
        const std::string& script = options.file;
        const FoundTargets found = devicesFor(context, options);
        if (!found) return found.failure;
        const Devices* devices = &found.devices;
        return withSkipped(
            found,
            report(*devices, runWebJob(context, JobKind::DiagnosticsImport, *devices,
                                       {std::filesystem::absolute(script), options.tftp}, options.parallel)));
    }
    if (action == "results") {
        const FoundTargets found = devicesFor(context, options);
        if (!found) return found.failure;
        const Devices* devices = &found.devices;
        // The export fetches what the status names, so every device is asked first.
        const JobRun<JobSummary> asked =
            runSessionJob(context, DiagnosticsRequest{DiagnosticsAction::Status, *devices});
        const DiagnosticsSummary& states = std::get<DiagnosticsSummary>(asked.summary);
        Devices ready;
        bool failed = false;
        for (std::size_t i = 0; i < devices->size(); ++i) {
            ZrnDevice& device = *(*devices)[i];
            const DiagnosticsOutcome& state = states.devices[i];
            if (!state.ok || state.status == JobStatus::Failed) {
                printLine(std::cout, device, jobStatusText(state.status));
                failed = true;
            } else if (state.status == JobStatus::Running || state.results <= 0) {
                printLine(std::cout, device, std::string(jobStatusText(state.status)) + "  results 0");
            } else {
                ready.push_back((*devices)[i]);
            }
        }
        if (!ready.empty()) {
            if (!makeFolder(options.folder)) return kExitFailed;
            const int status =
                report(ready, runWebJob(context, JobKind::DiagnosticsExport, ready,
                                        {std::filesystem::absolute(options.folder)}, options.parallel));
            failed = failed || status != kExitOk;
        }
        return withSkipped(found, failed ? kExitFailed : kExitOk);
    }
    if (action == "status" || action == "delete" || action == "cancel") {
        const FoundTargets found = devicesFor(context, options);
        if (!found) return found.failure;
        const Devices* devices = &found.devices;
        const DiagnosticsAction what = action == "status"   ? DiagnosticsAction::Status
                                       : action == "delete" ? DiagnosticsAction::DeleteResults
                                                            : DiagnosticsAction::Cancel;
        // The engine writes the deletions and cancels into the audit trail.
        const JobRun<JobSummary> run = runSessionJob(context, DiagnosticsRequest{what, *devices});
        const DiagnosticsSummary& summary = std::get<DiagnosticsSummary>(run.summary);
        bool failed = false;
        for (std::size_t i = 0; i < devices->size(); ++i) {
            ZrnDevice& device = *(*devices)[i];
            const DiagnosticsOutcome& outcome = summary.devices[i];
            std::string line(jobStatusText(outcome.status));
            if (what == DiagnosticsAction::Status && outcome.ok)
                line += "  results " + std::to_string(outcome.results);
            printLine(std::cout, device, line);
            if (!outcome.ok) {
                failed = true;
                if (!outcome.reason.empty())
                    std::cerr << device.currentIp() << ": " << shownText(outcome.reason) << '\n';
            }
        }
        return withSkipped(found, failed ? kExitFailed : kExitOk);
    }
    return kExitUsage;
}

int runNetinfoCommand(Context& context, const WebOptions& options) {
    const FoundTargets found = devicesFor(context, options);
    if (!found) return found.failure;
    const Devices* devices = &found.devices;
    const JobOutcome outcome = runWebJob(context, JobKind::NetworkInfo, *devices, {}, 1);
    ZrnDevice& device = *devices->front();
    if (outcome.statuses.front() != JobStatus::Success) {
        // With --json the status lines are no document: the reason alone, which the report carries.
        if (!options.json) return report(*devices, outcome);
        const std::string error = device.webRecord().lastErrorText;
        std::cerr << device.currentIp() << ": " << jobStatusText(outcome.statuses.front())
                  << (error.empty() ? "" : ": " + error) << '\n';
        return outcome.interrupted ? kExitInterrupted : kExitFailed;
    }
    const WebRecord record = device.webRecord();
    const std::string& document = options.running ? record.runningNetworkInfoText : record.networkInfoText;
    std::string problem;
    const auto description = parseNetworkDescription(document, &problem);
    if (!description) {
        std::cerr << device.currentIp() << ": the network description cannot be read: " << shownText(problem)
                  << '\n';
        return kExitFailed;
    }
    if (options.json) {
        Json::Value root;
        Json::CharReaderBuilder reader;
        std::string ignored;
        const std::unique_ptr<Json::CharReader> parser(reader.newCharReader());
        parser->parse(document.data(), document.data() + document.size(), &root, &ignored);
        Json::StreamWriterBuilder writer;
        writer["indentation"] = "  ";
        std::cout << jsonText(root, writer) << '\n';
        return kExitOk;
    }
    std::cout << "version " << description->version << ", operation mode " << description->currentOpMode
              << '\n';
    for (const OperationMode& mode : description->modes) {
        std::cout << "mode " << mode.idx << "  " << shownText(mode.key) << "  " << shownText(mode.value)
                  << '\n';
    }
    for (const InterfaceRecord& record : description->interfaces) {
        std::cout << "interface " << record.idx << "  " << shownText(record.ifName) << "  "
                  << shownText(record.labelName) << '\n';
    }
    for (const auto& [setting, items] : description->pages) {
        for (const ConfigItem& item : items) {
            std::cout << shownText(setting) << "  " << shownText(item.section) << "|" << shownText(item.item)
                      << " = " << shownText(item.value) << "  (" << shownText(item.label) << ")\n";
        }
    }
    return kExitOk;
}

// Gives other commands the same device lookup without a WebOptions of their own. The retry
// settings stay at their defaults, and devicesFor applies those to the context.
FoundTargets findWebDevices(Context& context, const std::vector<std::string>& targets, bool all,
                            bool partial) {
    WebOptions options;
    options.targets = targets;
    options.all = all;
    options.partial = partial;
    return devicesFor(context, options);
}

// Turns success into failure when devices were missing: kExitOk with one missing device becomes
// kExitFailed. Other statuses pass unchanged, so an interruption stays visible as one.
int withSkipped(const FoundTargets& found, int status) {
    return status == kExitOk && !found.missing.empty() ? kExitFailed : status;
}

ChangeQuestion importQuestion(const std::string& source, bool yes) {
    // The desktop's import dialog has this caption and these choices; each device saves and restarts.
    return {"import-config", source + ": each device saves the configuration and restarts", "Import?", yes};
}

// Takes devices already found and passes the path on as given; making it absolute is left to the
// caller. The result is reported here, but skipped devices are not counted.
int runConfigImportJob(Context& context, const Devices& devices, const std::filesystem::path& file,
                       int parallel) {
    return report(devices, runWebJob(context, JobKind::ConfigImport, devices, {file}, parallel));
}

// Returns the statuses in device order without calling report, so the caller has to print the
// result and choose the exit status. On a terminal the progress lines still appear.
WebJobStatuses runConfigExportJob(Context& context, const Devices& devices,
                                  const std::filesystem::path& folder, int parallel) {
    const JobOutcome outcome = runWebJob(context, JobKind::ConfigExport, devices, {folder}, parallel);
    return {outcome.statuses, outcome.interrupted};
}

}  // namespace nimbrel::cli
