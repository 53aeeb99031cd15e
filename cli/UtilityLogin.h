#pragma once
// The utility password in front of every command that logs in to devices or reads the device
// login list, as the start-up login guards device management in the desktop program.

#include <optional>
#include <string>

#include "cli/Context.h"

namespace nimbrel::cli {

inline constexpr const char* kUtilityPasswordVariable = "NIMBREL_UTILITY_PASSWORD";

/// The first line of standard input with the global --password-stdin, else the environment
/// variable, else typed at the terminal without echo. Never from the command line.
std::optional<std::string> readUtilityPassword(const Context& context);

/// Says that key.dat is missing from the data folder in use, and how to set the password there.
std::string noUtilityPasswordText(const Context& context);

/// Proves the utility password against key.dat, then loads the device login list under it and
/// reads the default-login switch: the session is in management mode. Returns kExitOk, or the
/// exit status to stop with before any device is contacted.
int openManagementSession(Context& context);

}  // namespace nimbrel::cli
