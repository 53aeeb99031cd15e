#pragma once
// `upgrade FILE DEVICE...|--all [--reboot] [--verify] [--yes]`: one firmware file into many devices.

#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "cli/Context.h"
#include "cli/SearchCommand.h"

namespace nimbrel::cli {

struct UpgradeOptions {
    std::string file;
    std::vector<std::string> targets;
    bool all = false;
    bool reboot = false;
    bool verify = false;  // implies reboot
    bool yes = false;
    RetryOptions retry;
};
void addUpgradeCommand(CLI::App& parent, Selection& selection);
int runUpgradeCommand(Context& context, const UpgradeOptions& options);

}  // namespace nimbrel::cli
