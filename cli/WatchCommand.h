#pragma once
// watch: searches again and again and reports the devices that appear, vanish or change.

#include "cli/CommandLine.h"
#include "cli/SearchCommand.h"

namespace nimbrel::cli {

struct WatchOptions {
    int interval = 60;   // seconds between the starts of two searches
    int missing = 3;     // searches in a row a device may miss before it is reported gone
    int rounds = 0;      // 0: until Ctrl-C
    int expireDays = 0;  // 0: a device is forgotten as it vanishes
    bool json = false;
    RetryOptions retry;
};

void addWatchCommand(CLI::App& parent, Selection& selection);
int runWatchCommand(Context& context, const WatchOptions& options);

}  // namespace nimbrel::cli
