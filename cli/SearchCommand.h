#pragma once

#include "cli/Arguments.h"
#include "cli/Context.h"
#include "engine/DeviceList.h"

#include <optional>
#include <vector>

namespace nimbrel::cli {

/// A broadcast search with progress on a terminal, as the device commands do before they look
/// their targets up. Nothing when the search could not run or was interrupted.
std::optional<std::vector<DeviceRow>> searchForDevices(Context& context);

/// `search [--ip ADDR | --range START END] [--retry-count N] [--retry-interval MS] [--json | --csv]`
int runSearchCommand(Context& context, Arguments& args);

}  // namespace nimbrel::cli
