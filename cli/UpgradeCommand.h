#pragma once
// `upgrade FILE DEVICE...|--all [--model M|--any-model] [--reboot] [--verify] [--canary N|
// --canary-device DEVICE...] [--max-failures K] [--retries R] [--skip-version V] [--dry-run]
// [--yes]`: one firmware file into many devices; `upgrade history [DEVICE] [--json]`: the upgrades made so
// far.

#include <optional>
#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "cli/Context.h"
#include "cli/SearchCommand.h"
#include "engine/upgrade/UpgradeSession.h"

namespace nimbrel::cli {

struct UpgradeOptions {
    std::string file;
    std::vector<std::string> targets;
    bool all = false;
    bool partial = false;  // upgrades the devices found even when others are missing
    bool reboot = false;
    bool verify = false;  // implies reboot
    bool yes = false;
    int canary = 0;
    std::vector<std::string> canaryDevices;
    int maxFailures = 0;
    int rebootWait = static_cast<int>(UpgradeWaits{}.rebootWait.count());
    int retries = 1;
    std::optional<std::string> skipVersion;
    /// Only the devices of this model; without it a selection of several models is refused...
    std::optional<std::string> model;
    /// ...unless this says one file fits them all.
    bool anyModel = false;
    bool dryRun = false;
    RetryOptions retry;
};

struct UpgradeHistoryOptions {
    std::optional<std::string> device;
    bool json = false;
};

void addUpgradeCommand(CLI::App& parent, Selection& selection);
int runUpgradeCommand(Context& context, const UpgradeOptions& options);
int runUpgradeHistoryCommand(Context& context, const UpgradeHistoryOptions& options);

}  // namespace nimbrel::cli
