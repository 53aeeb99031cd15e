#pragma once
// The devices a command names, looked up through the engine's target resolution with the look-up's
// progress on standard error and Ctrl-C ending it at once.

#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "cli/Context.h"

namespace nimbrel::cli {

/// `--partial`, for every command that takes devices.
void addPartialOption(CLI::App& command, bool& partial);

struct FoundTargets {
    int failure = kExitOk;             // the exit status when the command cannot go on
    Devices devices;                   // found, in the order named, each once
    std::vector<DevicePtr> byTarget;   // one per name, null where nothing answered
    std::vector<std::string> missing;  // the names that found nothing
    explicit operator bool() const { return failure == kExitOk; }
};

/// Finds each target by IP address or MAC text. A broadcast address is refused (exit status
/// `refused`) before anything is sent; each missing device is reported, and unless `partial` the
/// command stops (exit 1) with no device contacted; Ctrl-C stops the look-up (exit 130).
FoundTargets findTargets(Context& context, const std::vector<std::string>& targets, bool partial,
                         int refused = kExitFailed);

}  // namespace nimbrel::cli
