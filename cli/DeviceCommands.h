#pragma once
// Commands that work on found devices over their command connection.

#include <optional>
#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "cli/Context.h"
#include "cli/DeviceTargets.h"
#include "cli/SearchCommand.h"

namespace nimbrel::cli {

/// The devices a command names, and what to do when some are not found.
struct DeviceSelection {
    std::string command;  // for messages and the report
    std::vector<std::string> targets;
    bool partial = false;  // act on the devices found even when others are missing
    bool json = false;     // report as one JSON document on standard output
    RetryOptions retry;
    std::vector<std::string> missing;  // set by findTargets: named devices that did not answer
};

struct DeviceCommandOptions {
    DeviceSelection selection;
    bool off = false;                // locate --off
    std::string user = "admin";      // unlock --user
    bool passwordFromStdin = false;  // unlock --password-stdin
    bool all = false;                // reboot --all
    bool yes = false;                // reboot --yes
};

/// info, locate, reboot, refresh-all and unlock.
void addDeviceCommands(CLI::App& parent, Selection& selection);

int runInfoCommand(Context& context, const DeviceCommandOptions& options);
int runLocateCommand(Context& context, const DeviceCommandOptions& options);
int runRebootCommand(Context& context, const DeviceCommandOptions& options);
int runRefreshAllCommand(Context& context, const DeviceCommandOptions& options);
int runUnlockCommand(Context& context, const DeviceCommandOptions& options);

}  // namespace nimbrel::cli
