#pragma once
// Commands that work on found devices through their web servers.

#include "cli/Arguments.h"
#include "cli/Context.h"

namespace nimbrel::cli {

int runExportConfigCommand(Context& context, Arguments& args);
int runImportConfigCommand(Context& context, Arguments& args);
int runDiagCommand(Context& context, Arguments& args);
int runExportInfoCommand(Context& context, Arguments& args);
int runSyncTimeCommand(Context& context, Arguments& args);
int runNetinfoCommand(Context& context, Arguments& args);

}  // namespace nimbrel::cli
