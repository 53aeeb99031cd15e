#pragma once
// The utility password and the device login list on the command line.

#include "cli/Arguments.h"
#include "cli/Context.h"

namespace nimbrel::cli {

/// `password set|change [--password-stdin]`: creates or changes the utility password.
int runPasswordCommand(Context& context, Arguments& args);

/// `logins list | add MAC --user NAME [--ip ADDR] [--password-stdin] | remove MAC |
/// default-login on|off | set-default 1|2 --user NAME [--password-stdin]`. Needs the management
/// session (the utility password) first.
int runLoginsCommand(Context& context, Arguments& args);

}  // namespace nimbrel::cli
