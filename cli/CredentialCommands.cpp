#include "cli/CredentialCommands.h"

#include <json/json.h>

#include <algorithm>
#include <cctype>
#include <iomanip>
#include <iostream>

#include "cli/PasswordInput.h"
#include "cli/UtilityLogin.h"
#include "engine/Messages.h"
#include "engine/ShownText.h"
#include "engine/credentials/CredentialFiles.h"
#include "engine/credentials/LoginListModel.h"
#include "engine/credentials/PasswordRules.h"
#include "engine/credentials/StartupLogin.h"
#include "engine/discovery/TargetedSearch.h"

namespace nimbrel::cli {

namespace {

/// The messages that refuse a password say so; the others say the input breaks a rule.
int exitFor(int message) {
    return message == msg::kPasswordIncorrect || message == msg::kCurrentPasswordIncorrect ? kExitFailed
                                                                                           : kExitUsage;
}

/// Reads the entries in order; nothing when one is missing.
std::optional<std::vector<std::string>> readSecrets(const std::vector<std::string>& prompts, bool fromStdin) {
    // All or nothing: one missing entry drops those read before it, so a caller that gets a value
    // can index it by prompt position. One prompt gives exactly one element, which is why callers
    // use front() without a test.
    std::vector<std::string> secrets;
    for (const std::string& prompt : prompts) {
        auto secret = readPassword(prompt, fromStdin);
        if (!secret) {
            std::cerr << "no password given" << (fromStdin ? " on standard input" : " (no terminal to ask)")
                      << '\n';
            return std::nullopt;
        }
        secrets.push_back(std::move(*secret));
    }
    return secrets;
}

// The order matters: an existing password refuses first, then the entry is checked, then a
// leftover login list needs consent, then the new password is saved, and the old list is deleted
// last. The steps before the save write nothing, so stopping there leaves the data folder as it
// was.
int passwordSet(Context& context, bool fromStdin, bool confirmed) {
    const KeyFileStatus key = inspectKeyFile(context.dataFolder);
    // Just the Present state refuses. A key file in another state does not block a new password;
    // if it has a problem text, that is shown as a warning and the command goes on.
    if (key.state == KeyFileState::Present) {
        std::cerr << "A utility password is set already: change it with 'nimbrel password change'.\n";
        return kExitFailed;
    }
    if (const std::string problem = keyFileProblemText(context.dataFolder, key); !problem.empty())
        std::cerr << problem << ".\n";
    std::cout << messageText(msg::kCreatePassword) << '\n';
    auto entries = readSecrets({"Password: "}, fromStdin);
    if (!entries) return kExitUsage;
    // A password the rules refuse is refused before it is typed a second time.
    PasswordCheck check = checkNewUtilityPassword(entries->front(), entries->front());
    // The check above got the same text twice, so the entries could not differ and just the other
    // rules could fail.
    if (check.ok()) {
        const auto confirm = readSecrets({"Confirm: "}, fromStdin);
        if (!confirm) return kExitUsage;
        entries->push_back(confirm->front());
        check = checkNewUtilityPassword((*entries)[0], (*entries)[1]);
    }
    if (!check.ok()) {
        std::cerr << passwordCheckText(check) << '\n';
        return exitFor(check.message);
    }
    // A login list without its key.dat was masked under a password that is gone.
    const std::filesystem::path loginFile = loginFilePath(context.dataFolder);
    if (const auto orphaned = orphanedLoginListText(context.dataFolder)) {
        if (!confirmed && !confirmOnTerminal(*orphaned + " Delete it?")) {
            std::cerr << *orphaned << "\nNothing is changed; give --yes to delete it.\n";
            return kExitFailed;
        }
    }
    std::error_code ec;
    StartupLogin login(*context.manager, context.dataFolder);
    if (!login.createPassword((*entries)[0], (*entries)[1]).saved) {
        std::cerr << kSaveFail << '\n';
        return kExitFailed;
    }
    // remove() returns false both for a file that is not there and for an error, but only the
    // error sets ec. A folder without a login list is thus passed over silently, and a failed
    // deletion is reported without changing the exit status, as the password exists by then.
    if (!std::filesystem::remove(loginFile, ec) && ec) {
        std::cerr << loginFile.string() << ": cannot be deleted: " << ec.message() << '\n';
    }
    std::cout << "Utility password created.\n";
    return kExitOk;
}

int passwordChange(Context& context, bool fromStdin) {
    if (!keyFilePresent(context.dataFolder)) {
        std::cerr << noUtilityPasswordText(context) << '\n';
        return kExitFailed;
    }
    auto entries = readSecrets({"Current password: ", "New password: "}, fromStdin);
    if (!entries) return kExitUsage;
    const PasswordMaskTable& table = context.settings.passwordMaskTable;
    // Read once for both checks, so the two judge the current password against the same key file
    // contents.
    const auto keyFile = readKeyFileBytes(context.dataFolder);
    // The current password and the new one's length are checked before the new one is typed again.
    PasswordCheck check = checkPasswordChange((*entries)[0], (*entries)[1], (*entries)[1], keyFile, table);
    if (check.ok()) {
        const auto confirm = readSecrets({"Confirm password: "}, fromStdin);
        if (!confirm) return kExitUsage;
        entries->push_back(confirm->front());
        check = checkPasswordChange((*entries)[0], (*entries)[1], (*entries)[2], keyFile, table);
    }
    if (!check.ok()) {
        std::cerr << passwordCheckText(check) << '\n';
        return exitFor(check.message);
    }
    // These references are taken after the last push_back: growing the vector may move its
    // strings, which would leave references taken earlier dangling.
    const std::string& current = (*entries)[0];
    const std::string& newPassword = (*entries)[1];
    switch (changeUtilityPassword(context.dataFolder, table, current, newPassword)) {
        case PasswordChange::Updated:
            break;
        case PasswordChange::LoginListUnreadable:
            // The list is read again to say what is wrong with it, under the current password,
            // since that one stays in force after this result.
            std::cerr << loginFileDamageText(context.dataFolder,
                                             readLoginFile(context.dataFolder, table, current))
                      << ".\nThe utility password is not changed.\n";
            return kExitFailed;
        case PasswordChange::SaveFailed:
            std::cerr << kSaveFail << '\n';
            return kExitFailed;
    }
    std::cout << messageText(msg::kPasswordUpdated) << '\n';
    return kExitOk;
}

void printRows(const LoginListModel& model) {
    std::cout << "Default login: " << (model.defaultLoginEnabled() ? "on" : "off") << '\n';
    // Minimum column widths, which grow to the longest cell. 17 fits a MAC of six two-digit groups
    // and five colons (6 * 2 + 5), and 7 fits the heading "Last IP"; a row with a 13-character
    // address makes the second column 13 wide. The scan must finish before the first line is
    // printed.
    std::size_t macWidth = 17;
    std::size_t ipWidth = 7;
    for (const LoginRow& row : model.rows()) {
        macWidth = std::max(macWidth, row.mac.size());
        ipWidth = std::max(ipWidth, row.lastIp.size());
    }
    const auto line = [&](std::string_view mac, std::string_view ip, std::string_view user) {
        // setw holds for the next value alone, so each column sets it again. The user name comes
        // last without a width, which avoids trailing blanks.
        std::cout << std::left << std::setw(static_cast<int>(macWidth)) << mac << "  "
                  << std::setw(static_cast<int>(ipWidth)) << ip << "  " << user << '\n';
    };
    line("MAC address", "Last IP", "User name");
    for (const LoginRow& row : model.rows()) line(row.mac, row.lastIp, row.user);
}

/// {"defaultLogin": bool, "logins": [{"mac", "lastIp", "user"}]}; never a password.
void printRowsJson(const LoginListModel& model) {
    Json::Value root(Json::objectValue);
    root["defaultLogin"] = model.defaultLoginEnabled();
    Json::Value logins(Json::arrayValue);
    for (const LoginRow& row : model.rows()) {
        Json::Value entry(Json::objectValue);
        entry["mac"] = row.mac;
        entry["lastIp"] = row.lastIp;
        entry["user"] = row.user;
        logins.append(entry);
    }
    root["logins"] = logins;
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "  ";
    std::cout << jsonText(root, builder) << '\n';
}

/// Validation first, so that the faulty row can be named; then the save with its messages.
int saveModel(Context& context, LoginListModel& model) {
    if (const auto fault = model.validate()) {
        std::cerr << model.rows()[fault->row].mac << ": " << messageText(fault->message) << '\n';
        return kExitUsage;
    }
    // Saved gives 0, Invalid 2 and Failed 1. Failed leaves the switch and takes the return below
    // it.
    switch (model.save(context.prompter)) {
        case LoginListModel::SaveResult::Saved:
            return kExitOk;
        case LoginListModel::SaveResult::Invalid:
            return kExitUsage;
        case LoginListModel::SaveResult::Failed:
            break;
    }
    return kExitFailed;
}

std::optional<std::string> readDevicePassword(bool fromStdin) {
    const auto secrets = readSecrets({"Device password: "}, fromStdin);
    if (!secrets) return std::nullopt;
    return secrets->front();
}

// The device is added before the password is asked for, so a refused one ends the command without
// a needless prompt. A missing password returns before saveModel, so a row without its login is
// not saved.
int loginsAdd(Context& context, LoginListModel& model, const LoginsOptions* options) {
    const auto row = model.addDevice(options->mac, options->ip.value_or(std::string()), context.prompter);
    if (!row) return kExitFailed;
    const auto password = readDevicePassword(options->passwordFromStdin);
    if (!password) return kExitUsage;
    model.setUser(*row, *options->user);
    model.setPassword(*row, *password);
    return saveModel(context, model);
}

int loginsRemove(Context& context, LoginListModel& model, const LoginsOptions* options) {
    const auto row = model.findRow(options->mac);
    if (!row) {
        std::cerr << options->mac << ": not in the device login list\n";
        return kExitFailed;
    }
    if (!model.remove(*row)) {
        std::cerr << "The default logins stay; change them with 'nimbrel logins set-default'.\n";
        return kExitUsage;
    }
    return saveModel(context, model);
}

int loginsDefaultLogin(Context& context, LoginListModel& model, const LoginsOptions* options) {
    model.setDefaultLoginEnabled(options->defaultLogin == "on");
    return saveModel(context, model);
}

int loginsSetDefault(Context& context, LoginListModel& model, const LoginsOptions* options) {
    // The command line counts from 1 and the model from 0: ROW 1 is row 0, ROW 2 is row 1. This
    // relies on the default logins being the first two rows of the model and on the parser's range
    // check, as another number would land on row 1.
    const std::size_t row = options->defaultRow == 1 ? 0 : 1;
    const auto password = readDevicePassword(options->passwordFromStdin);
    if (!password) return kExitUsage;
    model.setUser(row, *options->user);
    model.setPassword(row, *password);
    return saveModel(context, model);
}

}  // namespace

void addPasswordCommand(CLI::App& parent, Selection& selection) {
    CLI::App* password = parent.add_subcommand(
        "password",
        "The utility password, which guards every command that logs in to devices or reads the device login "
        "list. Passwords are asked for without echo, or read from standard input with --password-stdin.");
    // Each call makes a fresh options object, so the actions do not overwrite each other's flags.
    // The parser stores into its fields by reference, which is why it is shared on the heap and
    // not a local that ends with this lambda.
    const auto add = [&](const char* action, const char* description) {
        auto options = std::make_shared<PasswordOptions>();
        options->action = action;
        // SearchOnly and not Management: `set` has to run while there is no utility password yet
        // to open a management session with.
        CLI::App* command = addCommand<PasswordOptions>(*password, selection, action, description,
                                                        Access::SearchOnly, options, runPasswordCommand);
        command->add_flag("--password-stdin", options->passwordFromStdin,
                          "the passwords are the next lines of standard input");
        return std::pair(command, options);
    };
    const auto [set, setOptions] = add("set",
                                       "Creates the utility password (first run): 4 to 32 characters, "
                                       "entered twice.");
    set->add_flag("--yes", setOptions->yes, "deletes a login list left from an old password without asking");
    add("change",
        "Changes the utility password: the current one, then the new one twice. The login list is "
        "re-keyed.");
}

int runPasswordCommand(Context& context, const PasswordOptions& options) {
    // The global option counts here too, so a script that already gives it needs no second flag
    // for these actions.
    const bool fromStdin = context.options.utilityPasswordFromStdin || options.passwordFromStdin;
    if (options.action == "set") return passwordSet(context, fromStdin, options.yes);
    return passwordChange(context, fromStdin);
}

void addLoginsCommand(CLI::App& parent, Selection& selection) {
    CLI::App* logins = parent.add_subcommand(
        "logins",
        "The device login list: the logins the program uses for each device, and the two default logins. "
        "Device passwords are asked for without echo, or read from the next line of standard input with "
        "--password-stdin.");
    const auto add = [&](const char* action, const char* description) {
        auto options = std::make_shared<LoginsOptions>();
        options->action = action;
        CLI::App* command = addCommand<LoginsOptions>(*logins, selection, action, description,
                                                      Access::Management, options, runLoginsCommand);
        return std::pair(command, options);
    };
    // Shared by `add` and `set-default`. required() is what lets their run functions dereference
    // options->user without a test.
    const auto addLogin = [](CLI::App& command, LoginsOptions& options) {
        command.add_option("--user", options.user, "the user name")->type_name("NAME")->required();
        command.add_flag("--password-stdin", options.passwordFromStdin,
                         "the device password is the next line of standard input");
    };

    const auto [list, listOptions] = add("list", "Shows the device login list: MAC, last IP, user name.");
    list->add_flag("--json", listOptions->json, "prints the list as one JSON document (never a password)");

    const auto [added, addOptions] = add("add", "Adds a device's login to the list.");
    added->add_option("MAC", addOptions->mac, "the device's MAC address (00:1A:2B:00:00:01)")
        ->required()
        ->check(macAddress());
    addLogin(*added, *addOptions);
    added->add_option("--ip", addOptions->ip, "the device's last IP address")
        ->type_name("ADDR")
        ->check(ipv4Address());

    const auto [removed, removeOptions] = add("remove", "Removes a device's login from the list.");
    // No format check, unlike `add`: text that matches no row ends in the message of loginsRemove
    // with kExitFailed, not in a parser error.
    removed->add_option("MAC", removeOptions->mac, "the device's MAC address")->required();

    const auto [defaultLogin, defaultLoginOptions] =
        add("default-login", "Switches the sweep after every search of the desktop program on or off.");
    defaultLogin->add_option("SWITCH", defaultLoginOptions->defaultLogin, "on or off")
        ->required()
        ->check(CLI::IsMember({"on", "off"}));

    const auto [setDefault, setDefaultOptions] =
        add("set-default", "Sets the first or the second default login.");
    setDefault->add_option("ROW", setDefaultOptions->defaultRow, "1 or 2")->required()->check(numberIn(1, 2));
    addLogin(*setDefault, *setDefaultOptions);
}

int runLoginsCommand(Context& context, const LoginsOptions& options) {
    const std::string& action = options.action;
    // The utility password in the context is set once the management session is open, so that has
    // to come first. fill() must precede the actions, as they look rows up by MAC or by index.
    LoginListModel model(*context.manager, context.dataFolder, context.utilityPassword);
    model.fill();
    if (action == "list") {
        if (options.json) {
            printRowsJson(model);
        } else {
            printRows(model);
        }
        return kExitOk;
    }
    if (action == "add") return loginsAdd(context, model, &options);
    if (action == "remove") return loginsRemove(context, model, &options);
    if (action == "default-login") return loginsDefaultLogin(context, model, &options);
    // `set-default` is what remains: a new action needs a branch above, or it would change a
    // default login.
    return loginsSetDefault(context, model, &options);
}

}  // namespace nimbrel::cli
