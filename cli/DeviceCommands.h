#pragma once
// Commands that work on found devices over their command connection.

#include "cli/Arguments.h"
#include "cli/Context.h"

#include <optional>
#include <string>
#include <vector>

namespace nimbrel::cli {

/// Searches, then finds each target by IP address or MAC text. Nothing when a target is missing.
std::optional<Devices> findTargets(Context& context, const std::vector<std::string>& targets);

int runInfoCommand(Context& context, Arguments& args);
int runLocateCommand(Context& context, Arguments& args);
int runRebootCommand(Context& context, Arguments& args);
int runRefreshAllCommand(Context& context, Arguments& args);
int runUnlockCommand(Context& context, Arguments& args);

}  // namespace nimbrel::cli
