#pragma once
// `upgrade FILE DEVICE...|--all [--reboot] [--verify] [--yes]`: one firmware file into many devices.

#include "cli/Arguments.h"
#include "cli/Context.h"

namespace nimbrel::cli {

int runUpgradeCommand(Context& context, Arguments& args);

}  // namespace nimbrel::cli
