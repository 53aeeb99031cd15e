#pragma once

#include <string>

#include "cli/CommandLine.h"
#include "cli/Context.h"
#include "platform/SerialPort.h"

namespace nimbrel::cli {

/// `module write FILE --port PATH [--line "115200 8N1"]`, `module read FILE --port PATH [--line ...]`,
/// `module ports`: the serial backup module.
struct ModuleOptions {
    std::string action;  // write, read or ports
    std::string file;
    std::string port;
    SerialLine line;
};
void addModuleCommand(CLI::App& parent, Selection& selection);
/// `--port PATH` and `--line "SPEED 8N1"`, for every command that talks to the module. Returns the
/// port option, for the command to require it or tie it to another option.
CLI::Option* addSerialOptions(CLI::App& command, std::string& port, SerialLine& line);
int runModuleCommand(Context& context, const ModuleOptions& options);

}  // namespace nimbrel::cli
