#pragma once

#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "cli/Context.h"

namespace nimbrel::cli {

/// `trust DEVICE... [--yes]`: shows each device's recorded and presented certificate fingerprints
/// and records the presented one once confirmed. `trust --list [--json]`: the recorded ones.
/// `trust --forget DEVICE...`: the next certificate each shows is trusted at first use.
struct TrustOptions {
    std::vector<std::string> targets;
    bool yes = false;
    bool list = false;
    bool json = false;
    bool forget = false;
    bool partial = false;
};
void addTrustCommand(CLI::App& parent, Selection& selection);
int runTrustCommand(Context& context, const TrustOptions& options);

}  // namespace nimbrel::cli
