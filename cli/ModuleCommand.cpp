#include "cli/ModuleCommand.h"

#include <unistd.h>

#include <iostream>

#include "cli/InterruptWatch.h"
#include "engine/module/Kestrel.h"
#include "engine/module/KestrelProcessThread.h"
#include "platform/SerialPort.h"

namespace nimbrel::cli {
namespace {

// Finding no port still gives kExitOk. The notice goes to standard error, so a script reading the
// list gets no stray line.
int listPorts() {
    const auto ports = listSerialPorts();
    for (const auto& port : ports) std::cout << port << '\n';
    if (ports.empty()) std::cerr << "no serial ports found\n";
    return kExitOk;
}

int transfer(bool toModule, const std::string& file, const std::string& port, const SerialLine& line) {
    KestrelOptions options;
    options.line = line;
    Kestrel link(port, options);
    const bool terminal = ::isatty(STDERR_FILENO) != 0;
    std::size_t lastPrinted = 0;
    link.setProgressCallback([&](const KestrelProgress& progress) {
        // On a terminal one line that changes; otherwise a line every 64 blocks and at the end.
        if (!terminal && progress.blocks - lastPrinted < 64 && !progress.finished) return;
        lastPrinted = progress.blocks;
        std::cerr << (terminal ? "\r" : "") << (progress.toModule ? "sending: " : "receiving: ")
                  << progress.bytes;
        if (progress.total != 0) std::cerr << '/' << progress.total;
        std::cerr << " bytes, " << progress.blocks << " blocks" << (terminal ? "" : "\n") << std::flush;
    });

    int result = 0;
    bool interrupted = false;
    {
        // The port work blocks this thread, the command's own; Ctrl-C ends its waits.
        KestrelProcessThread transfer(link, file, toModule);
        const InterruptWatch watch([&transfer] { transfer.stop(); });
        result = transfer.run();
        interrupted = watch.pressed();
    }
    if (terminal && lastPrinted != 0) std::cerr << '\n';

    if (result != 0) {
        std::cerr << "Tessel-Module RS232 Fail: " << link.linkErrorText() << '\n';
        if (!link.errorDetail().empty()) std::cerr << "  (" << link.errorDetail() << ")\n";
        return interrupted ? kExitInterrupted : kExitFailed;
    }
    std::cout << (toModule ? "Export success." : "Import success") << '\n';
    return kExitOk;
}

}  // namespace

// `port` and `line` are written during parsing, so they must live until then. Without --line,
// `line` keeps the value it came with.
CLI::Option* addSerialOptions(CLI::App& command, std::string& port, SerialLine& line) {
    CLI::Option* portOption =
        command.add_option("--port", port, "the serial port's device path (/dev/ttyUSB0, ...)")
            ->type_name("PATH");
    // CLI11 runs the check before the callback, so the callback dereferences the result for text
    // that has already parsed once.
    command
        .add_option_function<std::string>(
            "--line", [&line](const std::string& text) { line = *parseSerialLine(text); },
            "speed, then optionally data bits, parity N/E/O and stop bits (default \"115200 8N1\")")
        ->type_name("\"SPEED 8N1\"")
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                if (parseSerialLine(text)) return {};
                return "not a line setting: '" + text + "' (for example \"115200 8N1\")";
            },
            ""));
    return portOption;
}

void addModuleCommand(CLI::App& parent, Selection& selection) {
    CLI::App* module = parent.add_subcommand(
        "module",
        "The serial backup module, which holds one device configuration. Needs no utility password.");
    // Gives each action its own options object with the action's name filled in beforehand,
    // because runModuleCommand branches on that name.
    const auto add = [&](const char* action, const char* description) {
        auto options = std::make_shared<ModuleOptions>();
        options->action = action;
        return std::pair(addCommand<ModuleOptions>(*module, selection, action, description,
                                                   Access::SearchOnly, options, runModuleCommand),
                         options);
    };
    const auto addTransfer = [](CLI::App& command, ModuleOptions& options, const char* file) {
        command.add_option("FILE", options.file, file)->required();
        addSerialOptions(command, options.port, options.line)->required();
    };
    const auto [write, writeOptions] = add("write", "Stores a configuration file on the module.");
    addTransfer(*write, *writeOptions, "the configuration file to store");
    const auto [read, readOptions] = add("read", "Reads the module's configuration into FILE.");
    addTransfer(*read, *readOptions, "the file to write");
    // Takes no file or port: runModuleCommand returns for this action before either is read.
    add("ports", "Lists the serial ports found.");
}

int runModuleCommand(Context& /*context*/, const ModuleOptions& options) {
    if (options.action == "ports") return listPorts();
    // Of the three registered actions two remain here, so anything but "write" reads from the
    // module into the file.
    return transfer(options.action == "write", options.file, options.port, options.line);
}

}  // namespace nimbrel::cli
