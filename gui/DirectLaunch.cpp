/*
 * Turns a device address into a program with arguments and starts it detached. Both command
 * builders pass the address through checkedAddress() first and return nothing when it does not
 * parse, so the original text never reaches an argument. The arguments stay a list up to QProcess,
 * with no shell to split or expand them.
 */
#include "gui/DirectLaunch.h"

#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include "platform/NetworkInterfaces.h"

namespace nimbrel::gui {

namespace {

/// The address in its canonical form, so what is launched is exactly four decimal numbers.
std::optional<std::string> checkedAddress(const std::string& ip) {
    const auto parsed = parseDottedIpv4(ip);
    if (!parsed) return std::nullopt;
    return ipv4ToText(*parsed);
}

}  // namespace

std::optional<LaunchCommand> webCommand(const std::string& ip, bool https) {
    const auto address = checkedAddress(ip);
    if (!address) return std::nullopt;
    return LaunchCommand{"xdg-open", {(https ? "https://" : "http://") + *address}};
}

std::optional<LaunchCommand> telnetCommand(const std::string& ip, const std::string& terminal) {
    const auto address = checkedAddress(ip);
    if (!address) return std::nullopt;
    // The terminal runs what follows -e, with the address as an argument of telnet.
    return LaunchCommand{terminal, {"-e", "telnet", *address}};
}

std::string terminalProgram() {
    if (!QStandardPaths::findExecutable("x-terminal-emulator").isEmpty()) return "x-terminal-emulator";
    return "xterm";
}

bool launchDetached(const LaunchCommand& command) {
    QStringList arguments;
    for (const std::string& argument : command.arguments) arguments << QString::fromStdString(argument);
    // True means only that the program was started, not that it went on to succeed.
    return QProcess::startDetached(QString::fromStdString(command.program), arguments);
}

}  // namespace nimbrel::gui
