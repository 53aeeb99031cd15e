#pragma once
// What every command gets: the global options, the settings and the engine wired together.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "cli/CliPrompter.h"
#include "engine/discovery/SearchManager.h"
#include "engine/session/Session.h"
#include "engine/settings/Settings.h"

namespace nimbrel::cli {

struct GlobalOptions {
    std::optional<std::filesystem::path> dataDir;
    std::optional<std::filesystem::path> configFile;
    bool utilityPasswordFromStdin = false;  // the first line of standard input
};

struct Context {
    GlobalOptions options;
    Settings settings;
    std::filesystem::path dataFolder;
    CliPrompter prompter;
    SearchManager* manager = nullptr;  // the session's
    Session* session = nullptr;        // owned by main
    std::string utilityPassword;       // set once the management session is open
    int terminateFd = -1;              // readable on SIGTERM, for a command that reads it
};

/// Exit statuses scripts can rely on.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // the work could not be done
inline constexpr int kExitUsage = 2;   // bad command line or input

}  // namespace nimbrel::cli
