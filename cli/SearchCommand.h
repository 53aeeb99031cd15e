#pragma once

#include "cli/Arguments.h"
#include "cli/Context.h"

namespace nimbrel::cli {

/// `search [--ip ADDR | --range START END] [--retry-count N] [--retry-interval MS] [--json | --csv]`
int runSearchCommand(Context& context, Arguments& args);

}  // namespace nimbrel::cli
