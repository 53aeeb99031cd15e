#pragma once

#include <optional>
#include <string>

namespace nimbrel::cli {

/// A password from standard input (one line) or typed at the terminal without echo. Nothing when
/// there is no terminal to ask, or input ended first.
std::optional<std::string> readPassword(const std::string& prompt, bool fromStdin);

/// Asks `question` on the terminal and reads y or yes. False without a terminal on standard input:
/// a script must say so with an option instead.
bool confirmOnTerminal(const std::string& question);

}  // namespace nimbrel::cli
