#pragma once
// Opening a device's web pages or a telnet session: programs started with an argument vector,
// and only for an address that is dotted IPv4.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace nimbrel::gui {

struct LaunchCommand {
    std::string program;
    std::vector<std::string> arguments;
    bool operator==(const LaunchCommand&) const = default;
};

/// xdg-open with the page's URL as its one argument; nothing for an address that is not dotted IPv4.
std::optional<LaunchCommand> webCommand(const std::string& ip, bool https);
/// `terminal` running telnet to the address; nothing for an address that is not dotted IPv4.
std::optional<LaunchCommand> telnetCommand(const std::string& ip, const std::string& terminal);
/// x-terminal-emulator when the system has one, else xterm.
std::string terminalProgram();

/// Starts a command without waiting for it.
using Launcher = std::function<bool(const LaunchCommand&)>;
bool launchDetached(const LaunchCommand& command);

}  // namespace nimbrel::gui
