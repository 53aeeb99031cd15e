#pragma once
// export-config --to-module and import-config --from-module: a device's configuration through the
// serial backup module. The words are parsed by the caller; these take the values.

#include <string>
#include <vector>

#include "cli/Context.h"
#include "platform/SerialPort.h"

namespace nimbrel::cli {

struct ModuleTransferOptions {
    std::vector<std::string> targets;  // IP or MAC addresses
    bool all = false;                  // import only: every device found
    bool partial = false;              // import only: the devices found even when others are missing
    int parallel = 1;                  // import only
    bool yes = false;                  // import only: no question before the devices restart
    std::string port;
    SerialLine line;
};

/// Exactly one target; 2 (usage) for any other number, before anything is touched.
int exportConfigToModule(Context& context, const ModuleTransferOptions& options);
/// Reads the module first; nothing reaches a device unless the module's configuration passed its
/// checks.
int importConfigFromModule(Context& context, const ModuleTransferOptions& options);

}  // namespace nimbrel::cli
