#pragma once

#include "cli/Arguments.h"
#include "cli/Context.h"

namespace nimbrel::cli {

/// `module write FILE --port PATH`, `module read FILE --port PATH`, `module ports`: the serial
/// backup module.
int runModuleCommand(Context& context, Arguments& args);

}  // namespace nimbrel::cli
