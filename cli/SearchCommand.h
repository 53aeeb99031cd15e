#pragma once

#include "cli/Arguments.h"
#include "cli/Context.h"
#include "engine/DeviceList.h"

#include <optional>
#include <string>
#include <vector>

namespace nimbrel::cli {

/// One search of `mode` with progress on a terminal (a range search needs the manager's target
/// list first); `target` is the address of a single-address search. False when it could not run.
bool runSearch(Context& context, SearchMode mode, const std::string& target);
/// The user interrupted the last search.
bool searchInterrupted();

/// A broadcast search with progress on a terminal, as the device commands do before they look
/// their targets up. Nothing when the search could not run or was interrupted.
std::optional<std::vector<DeviceRow>> searchForDevices(Context& context);

/// `search [--ip ADDR | --range START END] [--retry-count N] [--retry-interval MS] [--json | --csv]`
int runSearchCommand(Context& context, Arguments& args);

}  // namespace nimbrel::cli
