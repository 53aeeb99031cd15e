// nimbrel: the command-line face of the engine.

#include <algorithm>
#include <iostream>
#include <string>

#include "cli/Arguments.h"
#include "cli/Context.h"
#include "cli/CredentialCommands.h"
#include "cli/DeviceCommands.h"
#include "cli/AssignIpCommand.h"
#include "cli/ModuleCommand.h"
#include "cli/SearchCommand.h"
#include "cli/SweepCommand.h"
#include "cli/UpgradeCommand.h"
#include "cli/UtilityLogin.h"
#include "cli/WebCommands.h"
#include "engine/SettingsStore.h"
#include "platform/DataFolder.h"

namespace {

using namespace nimbrel;
using namespace nimbrel::cli;

constexpr const char* kUsage =
    "Usage: nimbrel [--data-dir DIR] [--config FILE] [--password-stdin] COMMAND [OPTIONS]\n"
    "\n"
    "Commands:\n"
    "  search [--ip ADDR | --range START END] [--retry-count N] [--retry-interval MS] [--json | --csv]\n"
    "      Finds the devices on the local networks: by broadcast, at one address, or over an\n"
    "      address range inside one class C network.\n"
    "  info DEVICE [--json]           logs in and shows the device's values and interfaces\n"
    "  locate DEVICE [--off]          makes the device signal itself (or stop)\n"
    "  reboot DEVICE...               reboots the devices\n"
    "  refresh-all                    queries every device found again\n"
    "  unlock [--user NAME] [--password-stdin] DEVICE...\n"
    "                                 logs in to locked devices with the given login; the\n"
    "                                 password is asked for without echo, or read from stdin\n"
    "  upgrade FILE DEVICE...|--all [--reboot] [--verify] [--yes]\n"
    "                                 loads a firmware file into the devices (at most 10 at a\n"
    "                                 time); --reboot reboots those that reached \"OK\" and waits\n"
    "                                 45 s; --verify then searches and shows each one's version\n"
    "  A DEVICE is an IP address or a MAC address; a search finds it first.\n"
    "\n"
    "Web jobs (over each device's HTTPS pages; --all is every device found, --parallel N runs up\n"
    "to N devices of the local networks at once, default 1):\n"
    "  export-config DEVICE...|--all --to DIR [--parallel N]\n"
    "                                 saves each configuration as DIR/XX-XX-XX-XX-XX-XX-config.ini\n"
    "  import-config FILE DEVICE...|--all [--parallel N]\n"
    "                                 loads FILE, confirms, saves and restarts each device\n"
    "  diag run SCRIPT DEVICE...|--all [--tftp ADDR] [--parallel N]\n"
    "  diag status DEVICE...          the script's state and its result count\n"
    "  diag results DEVICE... --to DIR    fetches (then deletes) the result files\n"
    "  diag delete DEVICE...          deletes the result files on the devices\n"
    "  diag cancel DEVICE...          stops a running script\n"
    "  export-info DEVICE...|--all --to DIR [--parallel N]\n"
    "                                 saves each device's information as DIR/MAC-information.gz\n"
    "  sync-time DEVICE...|--all [--parallel N]   sets each clock to this computer's local time\n"
    "  netinfo DEVICE [--running] [--json]        the device's network description\n"
    "  assign-ip DEVICE --ip ADDR --mask MASK [--gateway G] [--dns1 D] [--dns2 D] | --dhcp\n"
    "            [--interface NAME] [--dry-run] [--json]\n"
    "  assign-ip DEVICE... --start ADDR --mask MASK [...] | --dhcp\n"
    "  assign-ip --from CSV [--dry-run] [--json]\n"
    "                                 new IP settings; the whole plan is checked before anything\n"
    "                                 is sent, --dry-run shows what each device would be sent\n"
    "  sweep [--ip ADDR | --range START END] [--retry-count N]\n"
    "                                 searches, then logs in to every device found with its\n"
    "                                 stored or default login and shows each login status\n"
    "  logins list                    the device login list: MAC, last IP, user name\n"
    "  logins add MAC --user NAME [--ip ADDR] [--password-stdin]\n"
    "  logins remove MAC\n"
    "  logins default-login on|off    the sweep after every search of the desktop program\n"
    "  logins set-default 1|2 --user NAME [--password-stdin]\n"
    "                                 device passwords are asked for without echo, or read\n"
    "                                 from the next line of stdin with --password-stdin\n"
    "  password set [--password-stdin]     creates the utility password (first run)\n"
    "  password change [--password-stdin]  changes it; the login list is re-keyed\n"
    "  module write FILE --port PATH [--line \"115200 8N1\"]\n"
    "                                 stores a configuration file on the serial backup module\n"
    "  module read FILE --port PATH [--line \"115200 8N1\"]\n"
    "                                 reads the module's configuration into FILE\n"
    "  module ports                   lists the serial ports found\n"
    "\n"
    "The utility password: every command except search, password and module needs it. It is read from\n"
    "the first line of stdin with the global --password-stdin, else from the environment variable\n"
    "NIMBREL_UTILITY_PASSWORD, else asked for on the terminal without echo. When a device\n"
    "password comes from stdin as well, it is the line after the utility password.\n"
    "\n"
    "Global options:\n"
    "  --data-dir DIR   folder of key.dat, custom.dat and LOGFILES (default: $XDG_DATA_HOME/nimbrel,\n"
    "                   else ~/.local/share/nimbrel); created (owner only) when missing\n"
    "  --config FILE    settings file to read and write instead of the system and user files; it\n"
    "                   must exist\n"
    "  --password-stdin the utility password is the first line of standard input\n"
    "\n"
    "Exit status: 0 done, 1 could not be done, 2 bad command line or input.\n";

int run(int argc, char** argv) {
    Arguments args(argc, argv);
    GlobalOptions options;
    while (!args.done() && args.peek().starts_with("--")) {
        const std::string word = args.take();
        if (word == "--help" || word == "-h") {
            std::cout << kUsage;
            return kExitOk;
        }
        if (word == "--password-stdin") {
            options.utilityPasswordFromStdin = true;
            continue;
        }
        const auto value = args.value();
        if (!value) {
            std::cerr << word << " needs a value\n" << kUsage;
            return kExitUsage;
        }
        if (word == "--data-dir") {
            options.dataDir = *value;
        } else if (word == "--config") {
            options.configFile = *value;
        } else {
            std::cerr << "unknown option '" << word << "'\n" << kUsage;
            return kExitUsage;
        }
    }
    if (args.done()) {
        std::cerr << kUsage;
        return kExitUsage;
    }
    const std::string command = args.take();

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

    using Runner = int (*)(Context&, Arguments&);
    struct Command {
        const char* name;
        Runner run;
        bool management;  // logs in to devices or reads the device login list
    };
    const Command commands[] = {
        {"search", runSearchCommand, false},     {"password", runPasswordCommand, false},
        {"info", runInfoCommand, true},          {"locate", runLocateCommand, true},
        {"reboot", runRebootCommand, true},      {"refresh-all", runRefreshAllCommand, true},
        {"unlock", runUnlockCommand, true},      {"sweep", runSweepCommand, true},
        {"logins", runLoginsCommand, true},
        {"upgrade", runUpgradeCommand, true},
        {"export-config", runExportConfigCommand, true},
        {"import-config", runImportConfigCommand, true},
        {"diag", runDiagCommand, true},
        {"export-info", runExportInfoCommand, true},
        {"sync-time", runSyncTimeCommand, true},
        {"netinfo", runNetinfoCommand, true},
        {"assign-ip", runAssignIpCommand, true},
        {"module", runModuleCommand, false},
    };
    const auto found = std::find_if(std::begin(commands), std::end(commands),
                                    [&](const Command& entry) { return command == entry.name; });
    if (found == std::end(commands)) {
        std::cerr << "unknown command '" << command << "'\n" << kUsage;
        return kExitUsage;
    }
    SearchManager manager(context.settings, std::make_unique<LinuxNetworkSystem>());
    context.manager = &manager;
    if (const auto error = context.manager->eventLog().loadLogFileFolder(context.dataFolder)) {
        std::cerr << *error << '\n';
    }
    int status = kExitOk;
    if (found->management) {
        status = openManagementSession(context);
    } else {
        context.manager->searchOnly = true;  // "Device Search only": no device login
    }
    if (status == kExitOk) status = found->run(context, args);
    return status;
}

}  // namespace

int main(int argc, char** argv) { return run(argc, argv); }
