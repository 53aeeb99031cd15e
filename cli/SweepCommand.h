#pragma once

#include "cli/Arguments.h"
#include "cli/Context.h"

namespace nimbrel::cli {

/// `sweep [--ip ADDR | --range START END] [--retry-count N]`: a search, then the default-login
/// sweep over the devices found, with each device's login status. Needs the management session.
int runSweepCommand(Context& context, Arguments& args);

}  // namespace nimbrel::cli
