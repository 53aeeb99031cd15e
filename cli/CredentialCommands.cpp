#include "cli/CredentialCommands.h"

#include <json/json.h>

#include <algorithm>
#include <cctype>
#include <iomanip>
#include <iostream>

#include "cli/PasswordInput.h"
#include "engine/CredentialFiles.h"
#include "engine/LoginListModel.h"
#include "engine/Messages.h"
#include "engine/PasswordRules.h"
#include "engine/StartupLogin.h"
#include "engine/TargetedSearch.h"

namespace nimbrel::cli {

namespace {

constexpr const char* kNoUtilityPassword = "No utility password is set: run 'nimbrel password set' first.\n";

/// The messages that refuse a password say so; the others say the input breaks a rule.
int exitFor(int message) {
    return message == msg::kPasswordIncorrect || message == msg::kCurrentPasswordIncorrect ? kExitFailed
                                                                                           : kExitUsage;
}

bool isMacText(std::string_view text) {
    if (text.size() != 17) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool separator = i % 3 == 2;
        if (separator ? text[i] != ':' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    }
    return true;
}

/// Reads the entries in order; nothing when one is missing.
std::optional<std::vector<std::string>> readSecrets(const std::vector<std::string>& prompts, bool fromStdin) {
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

int passwordSet(Context& context, bool fromStdin, bool confirmed) {
    const KeyFileStatus key = inspectKeyFile(context.dataFolder);
    if (key.state == KeyFileState::Present) {
        std::cerr << "A utility password is set already: change it with 'nimbrel password change'.\n";
        return kExitFailed;
    }
    if (const std::string problem = keyFileProblemText(context.dataFolder, key); !problem.empty())
        std::cerr << problem << ".\n";
    std::cout << messageText(msg::kCreatePassword) << '\n';
    const auto entries = readSecrets({"Password: ", "Confirm: "}, fromStdin);
    if (!entries) return kExitUsage;
    const PasswordCheck check = checkNewUtilityPassword((*entries)[0], (*entries)[1]);
    if (!check.ok()) {
        std::cerr << messageText(check.message) << '\n';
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
    if (!std::filesystem::remove(loginFile, ec) && ec) {
        std::cerr << loginFile.string() << ": cannot be deleted: " << ec.message() << '\n';
    }
    std::cout << "Utility password created.\n";
    return kExitOk;
}

int passwordChange(Context& context, bool fromStdin) {
    if (!keyFilePresent(context.dataFolder)) {
        std::cerr << kNoUtilityPassword;
        return kExitFailed;
    }
    const auto entries =
        readSecrets({"Current password: ", "New password: ", "Confirm password: "}, fromStdin);
    if (!entries) return kExitUsage;
    const std::string& current = (*entries)[0];
    const std::string& newPassword = (*entries)[1];
    const PasswordMaskTable& table = context.settings.passwordMaskTable;
    const PasswordCheck check =
        checkPasswordChange(current, newPassword, (*entries)[2], readKeyFileBytes(context.dataFolder), table);
    if (!check.ok()) {
        std::cerr << messageText(check.message) << '\n';
        return exitFor(check.message);
    }
    switch (changeUtilityPassword(context.dataFolder, table, current, newPassword)) {
        case PasswordChange::Updated:
            break;
        case PasswordChange::LoginListUnreadable:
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
    std::size_t macWidth = 17;
    std::size_t ipWidth = 7;
    for (const LoginRow& row : model.rows()) {
        macWidth = std::max(macWidth, row.mac.size());
        ipWidth = std::max(ipWidth, row.lastIp.size());
    }
    const auto line = [&](std::string_view mac, std::string_view ip, std::string_view user) {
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
    std::cout << Json::writeString(builder, root) << '\n';
}

/// Validation first, so that the faulty row can be named; then the save with its messages.
int saveModel(Context& context, LoginListModel& model) {
    if (const auto fault = model.validate()) {
        std::cerr << model.rows()[fault->row].mac << ": " << messageText(fault->message) << '\n';
        return kExitUsage;
    }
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

struct LoginOptions {
    std::vector<std::string> words;
    std::optional<std::string> user;
    std::optional<std::string> ip;
    bool passwordFromStdin = false;
};

std::optional<LoginOptions> parseLoginOptions(Arguments& args, const std::string& command, bool takesLogin) {
    LoginOptions options;
    while (!args.done()) {
        const std::string word = args.take();
        if (takesLogin && word == "--user") {
            options.user = args.value();
            if (!options.user) {
                std::cerr << "--user needs a name\n";
                return std::nullopt;
            }
        } else if (takesLogin && command == "add" && word == "--ip") {
            options.ip = args.value();
            if (!options.ip || !checkSingleAddress(*options.ip).ok()) {
                std::cerr << "--ip needs a dotted IPv4 address\n";
                return std::nullopt;
            }
        } else if (takesLogin && word == "--password-stdin") {
            options.passwordFromStdin = true;
        } else if (word.starts_with("--")) {
            std::cerr << "logins " << command << ": unknown option '" << word << "'\n";
            return std::nullopt;
        } else {
            options.words.push_back(word);
        }
    }
    if (takesLogin && !options.user) {
        std::cerr << "logins " << command << " needs --user NAME\n";
        return std::nullopt;
    }
    return options;
}

std::optional<std::string> readDevicePassword(bool fromStdin) {
    const auto secrets = readSecrets({"Device password: "}, fromStdin);
    if (!secrets) return std::nullopt;
    return secrets->front();
}

int loginsAdd(Context& context, LoginListModel& model, Arguments& args) {
    const auto options = parseLoginOptions(args, "add", true);
    if (!options) return kExitUsage;
    if (options->words.size() != 1 || !isMacText(options->words[0])) {
        std::cerr << "logins add needs one MAC address, written as the search lists it (00:1A:2B:00:00:01)\n";
        return kExitUsage;
    }
    const auto row =
        model.addDevice(options->words[0], options->ip.value_or(std::string()), context.prompter);
    if (!row) return kExitFailed;
    const auto password = readDevicePassword(options->passwordFromStdin);
    if (!password) return kExitUsage;
    model.setUser(*row, *options->user);
    model.setPassword(*row, *password);
    return saveModel(context, model);
}

int loginsRemove(Context& context, LoginListModel& model, Arguments& args) {
    const auto options = parseLoginOptions(args, "remove", false);
    if (!options) return kExitUsage;
    if (options->words.size() != 1) {
        std::cerr << "logins remove needs one MAC address\n";
        return kExitUsage;
    }
    const auto row = model.findRow(options->words[0]);
    if (!row) {
        std::cerr << options->words[0] << ": not in the device login list\n";
        return kExitFailed;
    }
    if (!model.remove(*row)) {
        std::cerr << "The default logins stay; change them with 'nimbrel logins set-default'.\n";
        return kExitUsage;
    }
    return saveModel(context, model);
}

int loginsDefaultLogin(Context& context, LoginListModel& model, Arguments& args) {
    const auto options = parseLoginOptions(args, "default-login", false);
    if (!options) return kExitUsage;
    if (options->words.size() != 1 || (options->words[0] != "on" && options->words[0] != "off")) {
        std::cerr << "logins default-login needs 'on' or 'off'\n";
        return kExitUsage;
    }
    model.setDefaultLoginEnabled(options->words[0] == "on");
    return saveModel(context, model);
}

int loginsSetDefault(Context& context, LoginListModel& model, Arguments& args) {
    const auto options = parseLoginOptions(args, "set-default", true);
    if (!options) return kExitUsage;
    if (options->words.size() != 1 || (options->words[0] != "1" && options->words[0] != "2")) {
        std::cerr << "logins set-default needs 1 or 2 (the first or the second default login)\n";
        return kExitUsage;
    }
    const std::size_t row = options->words[0] == "1" ? 0 : 1;
    const auto password = readDevicePassword(options->passwordFromStdin);
    if (!password) return kExitUsage;
    model.setUser(row, *options->user);
    model.setPassword(row, *password);
    return saveModel(context, model);
}

}  // namespace

int runPasswordCommand(Context& context, Arguments& args) {
    const std::string action = args.done() ? std::string() : args.take();
    bool fromStdin = context.options.utilityPasswordFromStdin;
    bool confirmed = false;
    while (!args.done()) {
        const std::string word = args.take();
        if (word == "--password-stdin") {
            fromStdin = true;
        } else if (word == "--yes" && action == "set") {
            confirmed = true;
        } else {
            std::cerr << "password " << action << ": unknown option '" << word << "'\n";
            return kExitUsage;
        }
    }
    if (action == "set") return passwordSet(context, fromStdin, confirmed);
    if (action == "change") return passwordChange(context, fromStdin);
    std::cerr << "password needs 'set' or 'change'\n";
    return kExitUsage;
}

int runLoginsCommand(Context& context, Arguments& args) {
    const std::string action = args.done() ? std::string() : args.take();
    LoginListModel model(*context.manager, context.dataFolder, context.utilityPassword);
    model.fill();
    if (action == "list") {
        bool json = false;
        if (!args.done() && args.peek() == "--json") {
            args.take();
            json = true;
        }
        if (!args.done()) {
            std::cerr << "logins list takes no arguments but --json\n";
            return kExitUsage;
        }
        if (json) {
            printRowsJson(model);
        } else {
            printRows(model);
        }
        return kExitOk;
    }
    if (action == "add") return loginsAdd(context, model, args);
    if (action == "remove") return loginsRemove(context, model, args);
    if (action == "default-login") return loginsDefaultLogin(context, model, args);
    if (action == "set-default") return loginsSetDefault(context, model, args);
    std::cerr << "logins needs one of: list, add, remove, default-login, set-default\n";
    return kExitUsage;
}

}  // namespace nimbrel::cli
