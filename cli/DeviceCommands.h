#pragma once
// Commands that work on found devices over their command connection.

#include "cli/Arguments.h"
#include <optional>
#include <string>
#include <vector>

#include "cli/Context.h"

namespace nimbrel::cli {

/// Finds each target by IP address or MAC text (named addresses asked directly, a broadcast search
/// for the rest), reporting the missing ones. Nothing when a target is missing.
std::optional<Devices> findTargets(Context& context, const std::vector<std::string>& targets);

int runInfoCommand(Context& context, Arguments& args);
int runLocateCommand(Context& context, Arguments& args);
int runRebootCommand(Context& context, Arguments& args);
int runRefreshAllCommand(Context& context, Arguments& args);
int runUnlockCommand(Context& context, Arguments& args);

}  // namespace nimbrel::cli
