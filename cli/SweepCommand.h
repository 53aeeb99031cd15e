#pragma once

#include "cli/CommandLine.h"
#include "cli/Context.h"
#include "cli/SearchCommand.h"

namespace nimbrel::cli {

/// `sweep [--ip ADDR | --range START END] [--retry-count N] [--json]`: a search, then the default-login
/// sweep over the devices found, with each device's login status. Needs the management session.
struct SweepOptions {
    SearchTarget target;
    RetryOptions retry;
    bool json = false;
};
void addSweepCommand(CLI::App& parent, Selection& selection);
int runSweepCommand(Context& context, const SweepOptions& options);

}  // namespace nimbrel::cli
