#include "cli/ModuleCommand.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <iostream>

#include "engine/Kestrel.h"
#include "engine/KestrelProcessThread.h"
#include "platform/SerialPort.h"

namespace nimbrel::cli {
namespace {

constexpr const char* kModuleUsage =
    "Usage: nimbrel module write FILE --port PATH [--line \"SPEED 8N1\"]\n"
    "       nimbrel module read FILE --port PATH [--line \"SPEED 8N1\"]\n"
    "       nimbrel module ports\n";

// The link a Ctrl-C stops; requestStop only stores an atomic flag and writes an eventfd, both
// safe in a signal handler.
std::atomic<Kestrel*> interruptible{nullptr};
std::atomic<bool> interrupted{false};

void onInterrupt(int) {
    interrupted = true;
    if (Kestrel* link = interruptible.load()) link->requestStop();
}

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

    struct sigaction action {};
    action.sa_handler = onInterrupt;
    struct sigaction previous {};
    interruptible = &link;
    ::sigaction(SIGINT, &action, &previous);
    int result = 0;
    {
        KestrelProcessThread worker(link, file, toModule);
        worker.start();
        worker.waitDone(-1);
        result = worker.result();
    }
    ::sigaction(SIGINT, &previous, nullptr);
    interruptible = nullptr;
    if (terminal && lastPrinted != 0) std::cerr << '\n';

    if (result != 0) {
        std::cerr << "Tessel-Module RS232 Fail: " << link.linkErrorText() << '\n';
        if (!link.errorDetail().empty()) std::cerr << "  (" << link.errorDetail() << ")\n";
        return interrupted ? 130 : kExitFailed;
    }
    std::cout << (toModule ? "Export success." : "Import success") << '\n';
    return kExitOk;
}

}  // namespace

int runModuleCommand(Context& /*context*/, Arguments& args) {
    if (args.done()) {
        std::cerr << kModuleUsage;
        return kExitUsage;
    }
    const std::string action = args.take();
    if (action == "ports" && args.done()) return listPorts();
    if (action != "write" && action != "read") {
        std::cerr << kModuleUsage;
        return kExitUsage;
    }
    std::string file;
    std::string port;
    SerialLine line;
    while (!args.done()) {
        const std::string word = args.take();
        if (word == "--port" || word == "--line") {
            const auto value = args.value();
            if (!value) {
                std::cerr << word << " needs a value\n" << kModuleUsage;
                return kExitUsage;
            }
            if (word == "--port") {
                port = *value;
            } else if (const auto parsed = parseSerialLine(*value)) {
                line = *parsed;
            } else {
                std::cerr << "not a line setting: '" << *value << "' (for example \"115200 8N1\")\n";
                return kExitUsage;
            }
        } else if (file.empty() && !word.starts_with("--")) {
            file = word;
        } else {
            std::cerr << "unexpected '" << word << "'\n" << kModuleUsage;
            return kExitUsage;
        }
    }
    if (file.empty() || port.empty()) {
        std::cerr << kModuleUsage;
        return kExitUsage;
    }
    return transfer(action == "write", file, port, line);
}

}  // namespace nimbrel::cli
