#pragma once
// The pieces every command's declaration uses: how a parsed command is chosen, and the checks
// that refuse a bad word before anything is opened.

#include <CLI/CLI.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/Context.h"

namespace nimbrel::cli {

/// What a command needs before it runs.
enum class Access {
    SearchOnly,  // the settings and the data folder; no device login
    Management,  // the utility password first: it logs in to devices or reads the login list
};

/// The command the words chose; it runs once the settings, the data folder and (for Management)
/// the session are open.
struct Chosen {
    Access access = Access::SearchOnly;
    std::function<int(Context&)> run;
    /// Runs until stopped: SIGTERM is read from Context::terminateFd instead of ending the program.
    bool readsTerminate = false;
};
using Selection = std::optional<Chosen>;

/// Adds the command `name` to `parent`, its options held in `options` (bind them to the returned
/// app). Parsing it chooses `run(context, *options)` after `check` (when given) accepted the
/// options; `check` refuses with `refuse`.
template <typename Options>
CLI::App* addCommand(CLI::App& parent, Selection& selection, const std::string& name,
                     const std::string& description, Access access, std::shared_ptr<Options> options,
                     int (*run)(Context&, const Options&), std::function<void(const Options&)> check = {}) {
    CLI::App* command = parent.add_subcommand(name, description);
    command->callback([&selection, access, options, run, check] {
        if (check) check(*options);
        selection = Chosen{access, [options, run](Context& context) { return run(context, *options); }};
    });
    return command;
}

/// A command line refused after its words were read (a rule between options); exits 2.
[[noreturn]] void refuse(const std::string& message);

/// A whole number from `min` to `max`; the refusal names the range ("Allowed: 1 to 64.").
CLI::Validator numberIn(int min, int max, const std::string& unit = {});
/// An IPv4 address or a MAC address (six hexadecimal pairs with ':').
CLI::Validator deviceAddress();
/// A MAC address as the search lists it.
CLI::Validator macAddress();
/// One dotted IPv4 address.
CLI::Validator ipv4Address();
/// A folder to write into: an existing one, or one that can be made in an existing parent.
CLI::Validator outputFolder();
/// An existing regular file.
CLI::Validator existingFile();

/// The DEVICE argument: one (`targets` holds it alone) or many; required either way.
CLI::Option* addDeviceArgument(CLI::App& command, std::vector<std::string>& targets, bool one);

/// The words after `nimbrel`: parses them into `app`. On --help, help or --version prints the text
/// and returns kExitOk; on a bad command line reports it and returns kExitUsage. Nothing when a
/// command was chosen and is to run.
std::optional<int> parseCommandLine(CLI::App& app, int argc, char** argv);

/// The words of the command chosen ("upgrade history"), empty when none was.
std::string chosenCommand(const CLI::App& app);
/// The command chosen took --json.
bool chosenWantsJson(const CLI::App& app);

/// The help layout of every command; set on the program before the commands are added.
std::shared_ptr<CLI::FormatterBase> helpFormatter();

/// Adds `help [COMMAND [SUBCOMMAND]]` to `app`: the same text as `COMMAND [SUBCOMMAND] --help`.
void addHelpCommand(CLI::App& app);

}  // namespace nimbrel::cli
