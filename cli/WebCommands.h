#pragma once
// Commands that work on found devices through their web servers.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "cli/Confirmation.h"
#include "cli/Context.h"
#include "cli/DeviceTargets.h"
#include "cli/SearchCommand.h"
#include "engine/jobs/JobStatus.h"
#include "platform/SerialPort.h"

namespace nimbrel::cli {

/// What the web commands share on their command lines.
struct WebOptions {
    std::vector<std::string> targets;
    bool all = false;
    bool partial = false;  // acts on the devices found even when others are missing
    int parallel = 1;
    std::string file;    // import-config FILE, diag run SCRIPT
    std::string folder;  // --to
    std::string tftp;    // --tftp
    bool running = false;
    bool json = false;
    bool toModule = false;    // export-config --to-module
    bool fromModule = false;  // import-config --from-module
    bool yes = false;         // import-config --yes
    std::string port;         // --port, with either
    SerialLine line;          // --line, with either
    RetryOptions retry;
};

struct DiagOptions {
    std::string action;  // run, status, results, delete or cancel
    WebOptions web;
};

/// The devices, or --all, which excludes them, with --partial and the search's retry options.
void addTargets(CLI::App& command, WebOptions& options);
/// Refuses a command line with neither devices nor --all.
void needTargets(const WebOptions& options);
/// --parallel N.
void addParallel(CLI::App& command, WebOptions& options);

/// export-config, import-config, diag, export-info, sync-time and netinfo.
void addWebCommands(CLI::App& parent, Selection& selection);

int runExportConfigCommand(Context& context, const WebOptions& options);
int runImportConfigCommand(Context& context, const WebOptions& options);
int runDiagCommand(Context& context, const DiagOptions& options);
int runExportInfoCommand(Context& context, const WebOptions& options);
int runSyncTimeCommand(Context& context, const WebOptions& options);
int runNetinfoCommand(Context& context, const WebOptions& options);

/// The devices named, or every device a search finds; the exit status in `failure` (reported)
/// when that fails.
FoundTargets findWebDevices(Context& context, const std::vector<std::string>& targets, bool all,
                            bool partial);
/// `status` unless named devices were skipped: a skipped device is not a success.
int withSkipped(const FoundTargets& found, int status);
/// What a web job left: each device's final job status, in order, and whether Ctrl-C cut it short.
struct WebJobStatuses {
    std::vector<JobStatus> statuses;
    bool interrupted = false;
};
/// The configuration export job over `devices` into `folder`, its progress shown as export-config
/// shows it; nothing is printed at the end.
WebJobStatuses runConfigExportJob(Context& context, const Devices& devices,
                                  const std::filesystem::path& folder, int parallel);
/// The question import-config asks before devices save a configuration and restart; `source` says
/// where the configuration comes from.
ChangeQuestion importQuestion(const std::string& source, bool yes);
/// The configuration import job over `devices` with `file`, reported as import-config does.
int runConfigImportJob(Context& context, const Devices& devices, const std::filesystem::path& file,
                       int parallel);

}  // namespace nimbrel::cli
