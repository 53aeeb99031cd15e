#pragma once
// Commands that work on found devices over their command connection.

#include "cli/Arguments.h"
#include "cli/Context.h"

namespace nimbrel::cli {

int runInfoCommand(Context& context, Arguments& args);
int runLocateCommand(Context& context, Arguments& args);
int runRebootCommand(Context& context, Arguments& args);
int runRefreshAllCommand(Context& context, Arguments& args);
int runUnlockCommand(Context& context, Arguments& args);

}  // namespace nimbrel::cli
