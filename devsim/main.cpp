// nimbrel-devsim: simulated devices for tests and demos.

#include <unistd.h>

#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "devsim/SimConfig.h"
#include "devsim/Simulator.h"
#include "platform/DescriptorLimit.h"

namespace {

constexpr int kExitFailure = 1;
// Bad arguments and a configuration that fails to load both end with this code; failures after
// that point end with kExitFailure.
constexpr int kExitUsage = 2;

constexpr std::string_view kUsage =
    "usage: nimbrel-devsim --config FILE [--record FILE] [--ready-file FILE]\n"
    "  --config FILE      JSON device list: {\"devices\":[...], \"generate\":{...}, \"keySeed\":\"...\"}\n"
    "  --record FILE      write one JSON line per received datagram, command frame and login\n"
    "  --ready-file FILE  create FILE once the sockets are bound (else print \"ready\")\n";

// An empty path means the option was not given. Only config must be filled; record is handed on as
// it is, and an empty readyFile selects the line on standard output.
struct Arguments {
    std::filesystem::path config;
    std::filesystem::path record;
    std::filesystem::path readyFile;
};

// Walks the words in pairs of option and file name, in any order; a repeated option overwrites the
// earlier value. Each refusal prints its own reason and returns nullopt, upon which main adds the
// usage text.
std::optional<Arguments> parseArguments(int argc, char** argv) {
    Arguments a;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        std::filesystem::path* target = nullptr;
        if (arg == "--config") {
            target = &a.config;
        } else if (arg == "--record") {
            target = &a.record;
        } else if (arg == "--ready-file") {
            target = &a.readyFile;
        } else {
            std::cerr << "nimbrel-devsim: unknown argument \"" << arg << "\"\n";
            return std::nullopt;
        }
        // An empty name is refused here because an empty path later stands for an option that was
        // not given.
        if (i + 1 >= argc || argv[i + 1][0] == '\0') {
            std::cerr << "nimbrel-devsim: " << arg << " needs a file name\n";
            return std::nullopt;
        }
        *target = argv[++i];
    }
    if (a.config.empty()) {
        std::cerr << "nimbrel-devsim: --config is required\n";
        return std::nullopt;
    }
    return a;
}

/// Written under a temporary name and renamed, so a watcher never reads a half-written file.
bool writeReadyFile(const std::filesystem::path& path) {
    // The suffix is appended to the whole name, so "run/ready" becomes "run/ready.tmp". Staying in
    // the same folder keeps the rename within one file system.
    std::filesystem::path temporary = path;
    temporary += ".tmp";
    {
        // The inner block closes the stream before the rename, so buffered text is in the file
        // when the final name appears.
        std::ofstream out(temporary, std::ios::trunc);
        out << "ready " << ::getpid() << '\n';
        if (!out) return false;
    }
    // With an error_code the rename reports failure through the return value instead of throwing.
    std::error_code ec;
    std::filesystem::rename(temporary, path, ec);
    return !ec;
}

}  // namespace

int main(int argc, char** argv) {
    const std::optional<Arguments> args = parseArguments(argc, argv);
    if (!args) {
        std::cerr << kUsage;
        return kExitUsage;
    }

    // Optional so that it can be filled inside the try block and still be used after it.
    std::optional<nimbrel::devsim::SimConfig> config;
    try {
        config = nimbrel::devsim::SimConfig::load(args->config);
    } catch (const nimbrel::devsim::SimConfig::Error& e) {
        std::cerr << "nimbrel-devsim: bad configuration " << args->config << ": " << e.what() << '\n';
        return kExitUsage;
    }

    // Every command connection holds a descriptor.
    nimbrel::raiseDescriptorLimit();
    try {
        // The simulator lives inside the try block, so it is destroyed on every way out, including
        // the early return when the ready file cannot be written.
        nimbrel::devsim::Simulator simulator(*config, {args->record});
        simulator.start();
        if (!args->readyFile.empty()) {
            if (!writeReadyFile(args->readyFile)) {
                std::cerr << "nimbrel-devsim: cannot write " << args->readyFile << '\n';
                return kExitFailure;
            }
        } else {
            // endl flushes; on a pipe the word could otherwise stay in the buffer while a parent
            // waits for it.
            std::cout << "ready" << std::endl;
        }
        simulator.run();
        // The summary goes to standard error, which leaves standard output with nothing but the
        // ready line.
        std::cerr << "nimbrel-devsim: stopped; " << simulator.deviceCount() << " devices, "
                  << simulator.answersSent() << " answers sent, " << simulator.answersLost() << " lost, "
                  << simulator.commandConnections() << " command connections\n";
    } catch (const std::exception& e) {
        std::cerr << "nimbrel-devsim: " << e.what() << '\n';
        return kExitFailure;
    }
    return 0;
}
