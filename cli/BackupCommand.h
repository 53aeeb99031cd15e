#pragma once
// backup: every device's configuration into a git repository, only what changed; and its log,
// show, diff and restore.

#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "cli/WebCommands.h"

namespace nimbrel::cli {

struct BackupOptions {
    WebOptions web;  // DEVICE... or --all, --parallel, --json
    std::string repo;
    std::string device;             // log, show, diff, restore
    std::vector<std::string> revs;  // show REV, diff REV [REV]
    std::string rev;                // restore --rev
    bool yes = false;
};

void addBackupCommand(CLI::App& parent, Selection& selection);

int runBackupCommand(Context& context, const BackupOptions& options);
int runBackupLogCommand(Context& context, const BackupOptions& options);
int runBackupShowCommand(Context& context, const BackupOptions& options);
int runBackupDiffCommand(Context& context, const BackupOptions& options);
int runBackupRestoreCommand(Context& context, const BackupOptions& options);

}  // namespace nimbrel::cli
