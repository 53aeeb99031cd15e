// nimbrel: the command-line face of the engine.

#include <algorithm>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "cli/AssignIpCommand.h"
#include "cli/BackupCommand.h"
#include "cli/CommandLine.h"
#include "cli/Context.h"
#include "cli/CredentialCommands.h"
#include "cli/DeviceCommands.h"
#include "cli/InterruptWatch.h"
#include "cli/JsonFailureReport.h"
#include "cli/LogCommand.h"
#include "cli/ModuleCommand.h"
#include "cli/SearchCommand.h"
#ifdef NIMBREL_WITH_SERVICE
#include "cli/ServeCommand.h"
#endif
#include "cli/SweepCommand.h"
#include "cli/TerminateSignal.h"
#include "cli/TrustCommand.h"
#include "cli/UpgradeCommand.h"
#include "cli/UtilityLogin.h"
#include "cli/WatchCommand.h"
#include "cli/WebCommands.h"
#include "engine/settings/SettingsStore.h"
#include "engine/web/WebServices.h"
#include "platform/DataFolder.h"
#include "platform/DescriptorLimit.h"

namespace {

using namespace nimbrel;
using namespace nimbrel::cli;

// Paragraphs only: the help formatter breaks them at spaces to the help's width.
constexpr const char* kFooter =
    "A DEVICE is an IPv4 address or a MAC address (00:1A:2B:00:00:01); a search finds it first. The web "
    "commands (export-config, import-config, diag, export-info, sync-time, netinfo) work over each device's "
    "HTTPS pages; --all is every device found.\n"
    "\n"
    "The utility password: every command except search, password, module, log, serve and help needs it. It "
    "is read "
    "from the first line of stdin with the global --password-stdin, else from the environment variable "
    "NIMBREL_UTILITY_PASSWORD, else asked for on the terminal without echo. When a device password "
    "comes from stdin as well, it is the line after the utility password.\n"
    "\n"
    "'nimbrel help COMMAND' or 'nimbrel COMMAND --help' shows a command's options.\n"
    "Exit status: 0 done, 1 could not be done, 2 bad command line or input, 130 interrupted (Ctrl-C).\n";

/// Builds the whole command line: the global options and every command.
void declareCommands(CLI::App& app, GlobalOptions& options, Selection& selection) {
    app.formatter(helpFormatter());
    app.set_version_flag("--version", "nimbrel " NIMBREL_VERSION, "prints the version and exits");
    app.add_option("--data-dir", options.dataDir,
                   "folder of key.dat, custom.dat and LOGFILES (default: $XDG_DATA_HOME/nimbrel, else "
                   "~/.local/share/nimbrel); created (owner only) when missing")
        ->type_name("DIR");
    app.add_option("--config", options.configFile,
                   "settings file to read and write instead of the system and user files; it must exist")
        ->type_name("FILE");
    app.add_flag("--password-stdin", options.utilityPasswordFromStdin,
                 "the utility password is the first line of standard input");
    addSearchCommand(app, selection);
    addDeviceCommands(app, selection);
    addUpgradeCommand(app, selection);
    addWebCommands(app, selection);
    addTrustCommand(app, selection);
    addBackupCommand(app, selection);
    addWatchCommand(app, selection);
    addAssignIpCommand(app, selection);
    addSweepCommand(app, selection);
    addLoginsCommand(app, selection);
    addPasswordCommand(app, selection);
    addModuleCommand(app, selection);
    addLogCommand(app, selection);
#ifdef NIMBREL_WITH_SERVICE
    addServeCommand(app, selection);
#endif
    addHelpCommand(app);
    app.footer(kFooter);  // the program's own: set after the commands, which would inherit it
    // Set last, so that no command inherits it: the leftover words of the program itself are an
    // unknown command, reported by name.
    app.allow_extras();
}

// Their --json output is an object per line rather than one document.
bool printsJsonLines(const std::string& command) {
    return command == "watch" || command == "upgrade history";
}

int runCommand(CLI::App& app, GlobalOptions& options, Selection& selection, int argc, char** argv,
               bool& refusedWords);

int run(int argc, char** argv) {
    // Everything is read before anything is opened: a bad command line never asks for a password.
    CLI::App app("Finds the devices on the local networks and manages them.", "nimbrel");
    GlobalOptions options;
    Selection selection;
    declareCommands(app, options, selection);
    const std::vector<std::string> words(argv + 1, argv + argc);
    bool refusedWords = false;
    if (std::find(words.begin(), words.end(), "--json") == words.end())
        return runCommand(app, options, selection, argc, argv, refusedWords);
    // Machine output is a document on every path, the failures included.
    JsonFailureReport report;
    const int status = runCommand(app, options, selection, argc, argv, refusedWords);
    // A command line refused before (or because of) its --json still asked for JSON.
    const bool json = chosenWantsJson(app) || refusedWords;
    if (!json) return status;
    const std::string command = chosenCommand(app);
    return report.finish(command, status, printsJsonLines(command));
}

int runCommand(CLI::App& app, GlobalOptions& options, Selection& selection, int argc, char** argv,
               bool& refusedWords) {
    if (const auto done = parseCommandLine(app, argc, argv)) {
        refusedWords = *done == kExitUsage;
        return *done;
    }
    if (!selection) return kExitUsage;

    Context context;
    context.options = options;
    const SettingsStore store(options.configFile);
    if (const auto problem = store.checkGivenFile()) {
        std::cerr << *problem << '\n';
        return kExitUsage;
    }
    for (const auto& problem : store.loadSettings(context.settings)) {
        std::cerr << "settings: " << problem << " (default kept)\n";
    }
    context.dataFolder = resolveDataFolder(options.dataDir);
    if (const auto problem = prepareDataFolder(context.dataFolder)) {
        std::cerr << *problem << '\n';
        return kExitFailed;
    }

    // Before the session's threads start, so that each inherits the blocked SIGTERM.
    std::optional<TerminateSignal> terminate;
    if (selection->readsTerminate) {
        terminate.emplace();
        context.terminateFd = terminate->fd();
    }
    Session session(context.settings, std::make_unique<LinuxNetworkSystem>());
    // Ctrl-C is read on the session's loop from here on; a press made before waits for it.
    const InterruptHandling::Reader interruptPresses(session.manager().connectionLoop());
    context.session = &session;
    context.manager = &session.manager();
    // Made with the settings as the command has them when its first web job starts.
    session.setWebServicesMaker([&context] { return makeWebServices(context.settings, context.dataFolder); });
    if (const auto error = context.manager->eventLog().loadLogFileFolder(context.dataFolder)) {
        std::cerr << *error << '\n';
    }
    int status = kExitOk;
    if (selection->access == Access::Management) {
        status = openManagementSession(context);
    } else {
        context.manager->searchOnly = true;  // "Device Search only": no device login
    }
    if (status == kExitOk) status = selection->run(context);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // Before any other thread starts: each inherits the blocked SIGINT.
    const InterruptHandling interrupts;
    // A job over a large fleet holds a connection per device under way.
    nimbrel::raiseDescriptorLimit();
    return run(argc, argv);
}
