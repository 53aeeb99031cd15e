#pragma once
// Commands that work on found devices through their web servers.

#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "cli/Context.h"

namespace nimbrel::cli {

/// What the web commands share on their command lines.
struct WebOptions {
    std::vector<std::string> targets;
    bool all = false;
    int parallel = 1;
    std::string file;    // import-config FILE, diag run SCRIPT
    std::string folder;  // --to
    std::string tftp;    // --tftp
    bool running = false;
    bool json = false;
};

struct DiagOptions {
    std::string action;  // run, status, results, delete or cancel
    WebOptions web;
};

/// export-config, import-config, diag, export-info, sync-time and netinfo.
void addWebCommands(CLI::App& parent, Selection& selection);

int runExportConfigCommand(Context& context, const WebOptions& options);
int runImportConfigCommand(Context& context, const WebOptions& options);
int runDiagCommand(Context& context, const DiagOptions& options);
int runExportInfoCommand(Context& context, const WebOptions& options);
int runSyncTimeCommand(Context& context, const WebOptions& options);
int runNetinfoCommand(Context& context, const WebOptions& options);

}  // namespace nimbrel::cli
