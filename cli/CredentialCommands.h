#pragma once
// The utility password and the device login list on the command line.

#include <optional>
#include <string>

#include "cli/CommandLine.h"
#include "cli/Context.h"

namespace nimbrel::cli {

struct PasswordOptions {
    std::string action;  // set or change
    bool passwordFromStdin = false;
    bool yes = false;  // set: deletes a login list left from an old password without asking
};

struct LoginsOptions {
    std::string action;  // list, add, remove, default-login or set-default
    std::string mac;
    std::string defaultLogin;  // on or off
    int defaultRow = 1;        // 1 or 2
    std::optional<std::string> user;
    std::optional<std::string> ip;
    bool passwordFromStdin = false;
    bool json = false;
};

/// `password set [--yes] [--password-stdin]`, `password change [--password-stdin]`.
void addPasswordCommand(CLI::App& parent, Selection& selection);
int runPasswordCommand(Context& context, const PasswordOptions& options);

/// `logins list [--json] | add MAC --user NAME [--ip ADDR] [--password-stdin] | remove MAC |
/// default-login on|off | set-default 1|2 --user NAME [--password-stdin]`. Needs the management
/// session (the utility password) first.
void addLoginsCommand(CLI::App& parent, Selection& selection);
int runLoginsCommand(Context& context, const LoginsOptions& options);

}  // namespace nimbrel::cli
