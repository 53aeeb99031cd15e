#pragma once
// nimbrel assign-ip: new IP settings for one device, for several in sequence or by DHCP, or for
// the devices of a CSV plan; every form can be planned with --dry-run first.

#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "cli/Context.h"
#include "cli/SearchCommand.h"

namespace nimbrel::cli {

struct AssignIpOptions {
    std::vector<std::string> devices;
    std::string ip, mask, gateway, dns1, dns2;
    std::string start;          // consecutive addresses from here
    std::string from;           // CSV plan
    std::string interfaceName;  // devices that describe their interfaces
    bool dhcp = false;
    bool dryRun = false;
    bool json = false;
    bool partial = false;  // assigns to the devices found even when others are missing
    RetryOptions retry;
};

void addAssignIpOptions(CLI::App& app, AssignIpOptions& options);
int runAssignIp(Context& context, const AssignIpOptions& options);
/// Registers `assign-ip` on the program.
void addAssignIpCommand(CLI::App& parent, Selection& selection);

}  // namespace nimbrel::cli
