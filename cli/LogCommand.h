#pragma once

#include <string>

#include "cli/CommandLine.h"
#include "cli/Context.h"

namespace nimbrel::cli {

/// `log [--since TIME] [--device DEVICE] [--json]`: the audit trail of the changes made to
/// devices from this data folder, oldest first.
struct LogOptions {
    std::string since;
    std::string device;
    bool json = false;
};
void addLogCommand(CLI::App& parent, Selection& selection);
int runLogCommand(Context& context, const LogOptions& options);

}  // namespace nimbrel::cli
