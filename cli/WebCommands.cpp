#include "cli/WebCommands.h"

#include <arpa/inet.h>
#include <json/json.h>
#include <unistd.h>

#include <functional>
#include <iostream>
#include <map>

#include "cli/DeviceCommands.h"
#include "cli/ModuleTransfer.h"
#include "cli/SearchCommand.h"
#include "engine/JobRunner.h"
#include "engine/JobStatus.h"
#include "engine/THttpClientThread.h"
#include "engine/WebJobs.h"
#include "engine/ZrnDevice.h"
#include "platform/SerialPort.h"
#include "protocol/json/NetworkDescription.h"

namespace nimbrel::cli {

namespace {

constexpr int kMaxParallel = 64;

/// What the web commands share on their command lines.
struct WebOptions {
    std::vector<std::string> targets;
    bool all = false;
    int parallel = 1;
    std::string folder;  // --to
    std::string tftp;    // --tftp
    bool running = false;
    bool json = false;
};

/// Takes the options `allowed` names and the device words; false (reported) on anything else.
bool parseWebOptions(Arguments& args, const char* command, const std::vector<std::string>& allowed,
                     WebOptions& out) {
    const auto allows = [&](const std::string& word) {
        return std::find(allowed.begin(), allowed.end(), word) != allowed.end();
    };
    while (!args.done()) {
        const std::string word = args.take();
        if (!word.starts_with("--")) {
            out.targets.push_back(word);
            continue;
        }
        if (!allows(word)) {
            std::cerr << command << ": unknown option '" << word << "'\n";
            return false;
        }
        if (word == "--all") {
            out.all = true;
        } else if (word == "--running") {
            out.running = true;
        } else if (word == "--json") {
            out.json = true;
        } else {
            const auto value = args.value();
            if (!value || value->empty()) {
                std::cerr << command << ": " << word << " needs a value\n";
                return false;
            }
            if (word == "--parallel") {
                const auto n = parseInteger(*value);
                if (!n || *n < 1 || *n > kMaxParallel) {
                    std::cerr << command << ": --parallel takes 1 to " << kMaxParallel << '\n';
                    return false;
                }
                out.parallel = static_cast<int>(*n);
            } else if (word == "--to") {
                out.folder = *value;
            } else if (word == "--tftp") {
                in_addr address{};
                if (::inet_pton(AF_INET, value->c_str(), &address) != 1) {
                    std::cerr << command << ": --tftp takes a dotted IPv4 address\n";
                    return false;
                }
                out.tftp = *value;
            }
        }
    }
    if (out.all && !out.targets.empty()) {
        std::cerr << command << ": give devices or --all, not both\n";
        return false;
    }
    if (!out.all && out.targets.empty()) {
        std::cerr << command << " needs at least one device (IP address or MAC address) or --all\n";
        return false;
    }
    return true;
}

std::optional<Devices> devicesFor(Context& context, const WebOptions& options) {
    if (!options.all) return findTargets(context, options.targets);
    if (!searchForDevices(context)) return std::nullopt;
    Devices devices = context.manager->devices(SearchMode::Broadcast);
    if (devices.empty()) std::cerr << "no devices found\n";
    return devices;
}

void printLine(std::ostream& out, const ZrnDevice& device, std::string_view status) {
    const DeviceIdentity id = device.identity();
    out << id.ipAddress << "  " << id.macText << "  " << status << '\n';
}

struct JobOutcome {
    std::vector<std::uint8_t> statuses;
    std::map<std::string, std::string> conflicts;
};

/// Runs one web job over the devices to its end; on a terminal every status change is shown.
JobOutcome runWebJob(Context& context, std::uint16_t jobType, const Devices& devices,
                     WebJobParameters parameters, int parallel) {
    const std::unique_ptr<WebServices> web = makeWebServices(context.settings);
    THttpClientThread* thread = nullptr;
    JobRunner job(*context.manager, jobType, devices,
                  [&](SearchManager& manager, Devices list) -> std::unique_ptr<MultiDeviceWorkThread> {
                      auto made =
                          std::make_unique<THttpClientThread>(manager, std::move(list), *web, parameters);
                      made->setParallel(parallel);
                      thread = made.get();
                      return made;
                  });
    const bool progress = ::isatty(STDERR_FILENO) == 1;
    {
        ChangeSignal::Subscription changes(context.manager->deviceChanges());
        job.start();
        std::vector<std::uint8_t> shown(devices.size(), 0);
        while (!job.finished()) {
            if (progress) {
                const std::vector<std::uint8_t> now = job.statuses();
                for (std::size_t i = 0; i < devices.size(); ++i) {
                    if (now[i] == shown[i]) continue;
                    shown[i] = now[i];
                    printLine(std::cerr, *devices[i], jobStatusText(now[i]));
                }
            }
            changes.wait(ChangeSignal::Clock::time_point::max());
        }
    }
    JobOutcome outcome;
    outcome.conflicts = thread->conflicts();
    job.wait();
    outcome.statuses = job.statuses();
    return outcome;
}

int report(const Devices& devices, const JobOutcome& outcome) {
    bool allSucceeded = true;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const ZrnDevice& device = *devices[i];
        printLine(std::cout, device, jobStatusText(outcome.statuses[i]));
        if (const auto it = outcome.conflicts.find(device.macText()); it != outcome.conflicts.end()) {
            std::cout << "  conflicts: " << it->second << '\n';
        }
        if (outcome.statuses[i] != job_status::kSuccess) {
            allSucceeded = false;
            const std::string error = device.webRecord().lastErrorText;
            if (!error.empty()) std::cerr << device.currentIp() << ": " << error << '\n';
        }
    }
    return allSucceeded ? kExitOk : kExitFailed;
}

bool checkFolder(const std::string& folder, const char* command) {
    std::error_code ec;
    if (folder.empty()) {
        std::cerr << command << " needs --to DIR\n";
        return false;
    }
    if (!std::filesystem::is_directory(folder, ec)) {
        std::cerr << command << ": " << folder << " is not a folder\n";
        return false;
    }
    return true;
}

bool checkFile(const std::string& file, const char* command) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) {
        std::cerr << command << ": " << file << ": no such file\n";
        return false;
    }
    return true;
}

/// Runs `each` on every device on this thread, with the device's path pinned meanwhile.
template <typename Each>
std::vector<bool> forEachDevice(Context& context, const Devices& devices, Each each) {
    std::vector<bool> results;
    for (const DevicePtr& device : devices) {
        context.manager->pinDevicePath(*device);
        results.push_back(each(*device));
        context.manager->setDevicePath(*device, PathAction::Remove);
    }
    return results;
}

int exportJob(Context& context, Arguments& args, const char* command, std::uint16_t jobType) {
    WebOptions options;
    if (!parseWebOptions(args, command, {"--all", "--to", "--parallel"}, options)) return kExitUsage;
    if (!checkFolder(options.folder, command)) return kExitUsage;
    const auto devices = devicesFor(context, options);
    if (!devices) return kExitFailed;
    return report(*devices, runWebJob(context, jobType, *devices, {std::filesystem::absolute(options.folder)},
                                      options.parallel));
}

// The serial module forms of export-config and import-config. Only the words are read here; the
// work is in cli/ModuleTransfer.
std::optional<int> runModuleForm(Context& context, Arguments& args, const std::string& flag) {
    std::vector<std::string> words;
    while (!args.done()) words.push_back(args.take());
    args = Arguments(words);
    if (std::find(words.begin(), words.end(), flag) == words.end()) return std::nullopt;
    const bool exporting = flag == "--to-module";
    const char* command = exporting ? "export-config" : "import-config";
    ModuleTransferOptions options;
    Arguments list(words);
    while (!list.done()) {
        const std::string word = list.take();
        if (word == flag) continue;
        if (!word.starts_with("--")) {
            options.targets.push_back(word);
        } else if (word == "--all" && !exporting) {
            options.all = true;
        } else if (word == "--port" || word == "--line" || (word == "--parallel" && !exporting)) {
            const auto value = list.value();
            if (!value || value->empty()) {
                std::cerr << command << ": " << word << " needs a value\n";
                return kExitUsage;
            }
            if (word == "--port") {
                options.port = *value;
            } else if (word == "--line") {
                const auto line = parseSerialLine(*value);
                if (!line) {
                    std::cerr << command << ": not a line setting: '" << *value
                              << "' (for example \"115200 8N1\")\n";
                    return kExitUsage;
                }
                options.line = *line;
            } else {
                const auto n = parseInteger(*value);
                if (!n || *n < 1 || *n > kMaxParallel) {
                    std::cerr << command << ": --parallel takes 1 to " << kMaxParallel << '\n';
                    return kExitUsage;
                }
                options.parallel = static_cast<int>(*n);
            }
        } else {
            std::cerr << command << ": unknown option '" << word << "' with " << flag << '\n';
            return kExitUsage;
        }
    }
    if (options.port.empty()) {
        std::cerr << command << ' ' << flag << " needs --port PATH\n";
        return kExitUsage;
    }
    return exporting ? exportConfigToModule(context, options) : importConfigFromModule(context, options);
}

}  // namespace

std::optional<Devices> findWebDevices(Context& context, const std::vector<std::string>& targets, bool all) {
    WebOptions options;
    options.targets = targets;
    options.all = all;
    return devicesFor(context, options);
}

int runConfigImportJob(Context& context, const Devices& devices, const std::filesystem::path& file,
                       int parallel) {
    return report(devices, runWebJob(context, job_type::kConfigImport, devices, {file}, parallel));
}

int runExportConfigCommand(Context& context, Arguments& args) {
    if (const auto status = runModuleForm(context, args, "--to-module")) return *status;
    return exportJob(context, args, "export-config", job_type::kConfigExport);
}

int runExportInfoCommand(Context& context, Arguments& args) {
    return exportJob(context, args, "export-info", job_type::kDeviceInfoExport);
}

int runImportConfigCommand(Context& context, Arguments& args) {
    if (const auto status = runModuleForm(context, args, "--from-module")) return *status;
    if (args.done() || args.peek().starts_with("--")) {
        std::cerr << "import-config needs the configuration FILE first\n";
        return kExitUsage;
    }
    const std::string file = args.take();
    WebOptions options;
    if (!parseWebOptions(args, "import-config", {"--all", "--parallel"}, options)) return kExitUsage;
    if (!checkFile(file, "import-config")) return kExitUsage;
    const auto devices = devicesFor(context, options);
    if (!devices) return kExitFailed;
    return report(*devices, runWebJob(context, job_type::kConfigImport, *devices,
                                      {std::filesystem::absolute(file)}, options.parallel));
}

int runSyncTimeCommand(Context& context, Arguments& args) {
    WebOptions options;
    if (!parseWebOptions(args, "sync-time", {"--all", "--parallel"}, options)) return kExitUsage;
    const auto devices = devicesFor(context, options);
    if (!devices) return kExitFailed;
    return report(*devices, runWebJob(context, job_type::kTimeSync, *devices, {}, options.parallel));
}

int runDiagCommand(Context& context, Arguments& args) {
    const std::string action = args.done() ? std::string() : args.take();
    const std::string command = "diag " + action;
    if (action == "run") {
        if (args.done() || args.peek().starts_with("--")) {
            std::cerr << "diag run needs the SCRIPT first\n";
            return kExitUsage;
        }
        const std::string script = args.take();
        WebOptions options;
        if (!parseWebOptions(args, command.c_str(), {"--all", "--tftp", "--parallel"}, options))
            return kExitUsage;
        if (!checkFile(script, command.c_str())) return kExitUsage;
        const auto devices = devicesFor(context, options);
        if (!devices) return kExitFailed;
        for (const DevicePtr& device : *devices) {
            device->updateWebRecord([&](WebRecord& record) { record.tftpServer = options.tftp; });
        }
        return report(*devices, runWebJob(context, job_type::kDiagnosticsImport, *devices,
                                          {std::filesystem::absolute(script)}, options.parallel));
    }
    if (action == "results") {
        WebOptions options;
        if (!parseWebOptions(args, command.c_str(), {"--all", "--to", "--parallel"}, options))
            return kExitUsage;
        if (!checkFolder(options.folder, command.c_str())) return kExitUsage;
        const auto devices = devicesFor(context, options);
        if (!devices) return kExitFailed;
        const std::unique_ptr<WebServices> web = makeWebServices(context.settings);
        // The export fetches what the status names, so every device is asked first.
        Devices ready;
        bool failed = false;
        const std::vector<bool> asked = forEachDevice(context, *devices, [&](ZrnDevice& device) {
            return httpQueryDiagnosticStatus(device, *web, {});
        });
        for (std::size_t i = 0; i < devices->size(); ++i) {
            ZrnDevice& device = *(*devices)[i];
            if (!asked[i] || device.jobStatus == job_status::kFailed) {
                printLine(std::cout, device, jobStatusText(device.jobStatus));
                failed = true;
            } else if (device.jobStatus == job_status::kRunning || device.webRecord().diagResultCount <= 0) {
                printLine(std::cout, device, std::string(jobStatusText(device.jobStatus)) + "  results 0");
            } else {
                ready.push_back((*devices)[i]);
            }
        }
        if (!ready.empty()) {
            const int status =
                report(ready, runWebJob(context, job_type::kDiagnosticsExport, ready,
                                        {std::filesystem::absolute(options.folder)}, options.parallel));
            failed = failed || status != kExitOk;
        }
        return failed ? kExitFailed : kExitOk;
    }
    if (action == "status" || action == "delete" || action == "cancel") {
        WebOptions options;
        if (!parseWebOptions(args, command.c_str(), {"--all"}, options)) return kExitUsage;
        const auto devices = devicesFor(context, options);
        if (!devices) return kExitFailed;
        const std::unique_ptr<WebServices> web = makeWebServices(context.settings);
        const std::vector<bool> results = forEachDevice(context, *devices, [&](ZrnDevice& device) {
            if (action == "status") return httpQueryDiagnosticStatus(device, *web, {});
            if (action == "delete") return httpDeleteDiagnosticResults(device, *web, {});
            if (!httpCancelDiagnostic(device, *web, {})) return false;
            device.jobStatus = job_status::kCancelled;
            return true;
        });
        bool failed = false;
        for (std::size_t i = 0; i < devices->size(); ++i) {
            ZrnDevice& device = *(*devices)[i];
            const bool ok = results[i] && device.jobStatus != job_status::kFailed;
            std::string line(jobStatusText(device.jobStatus));
            if (action == "status" && ok)
                line += "  results " + std::to_string(device.webRecord().diagResultCount);
            printLine(std::cout, device, line);
            if (!ok) {
                failed = true;
                const std::string error = device.webRecord().lastErrorText;
                if (!error.empty()) std::cerr << device.currentIp() << ": " << error << '\n';
            }
        }
        return failed ? kExitFailed : kExitOk;
    }
    std::cerr << "diag takes run, status, results, delete or cancel\n";
    return kExitUsage;
}

int runNetinfoCommand(Context& context, Arguments& args) {
    WebOptions options;
    if (!parseWebOptions(args, "netinfo", {"--running", "--json"}, options)) return kExitUsage;
    if (options.targets.size() != 1) {
        std::cerr << "netinfo needs exactly one device (IP address or MAC address)\n";
        return kExitUsage;
    }
    const auto devices = devicesFor(context, options);
    if (!devices) return kExitFailed;
    const JobOutcome outcome = runWebJob(context, job_type::kNetworkInfo, *devices, {}, 1);
    ZrnDevice& device = *devices->front();
    if (outcome.statuses.front() != job_status::kSuccess) return report(*devices, outcome);
    const WebRecord record = device.webRecord();
    const std::string& document = options.running ? record.runningNetworkInfoText : record.networkInfoText;
    std::string problem;
    const auto description = parseNetworkDescription(document, &problem);
    if (!description) {
        std::cerr << device.currentIp() << ": the network description cannot be read: " << problem << '\n';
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
        std::cout << Json::writeString(writer, root) << '\n';
        return kExitOk;
    }
    std::cout << "version " << description->version << ", operation mode " << description->currentOpMode
              << '\n';
    for (const OperationMode& mode : description->modes) {
        std::cout << "mode " << mode.idx << "  " << mode.key << "  " << mode.value << '\n';
    }
    for (const InterfaceRecord& record : description->interfaces) {
        std::cout << "interface " << record.idx << "  " << record.ifName << "  " << record.labelName << '\n';
    }
    for (const auto& [setting, items] : description->pages) {
        for (const ConfigItem& item : items) {
            std::cout << setting << "  " << item.section << "|" << item.item << " = " << item.value << "  ("
                      << item.label << ")\n";
        }
    }
    return kExitOk;
}

}  // namespace nimbrel::cli
