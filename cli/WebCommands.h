#pragma once
// Commands that work on found devices through their web servers.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/Arguments.h"
#include "cli/Context.h"

namespace nimbrel::cli {

int runExportConfigCommand(Context& context, Arguments& args);
int runImportConfigCommand(Context& context, Arguments& args);
int runDiagCommand(Context& context, Arguments& args);
int runExportInfoCommand(Context& context, Arguments& args);
int runSyncTimeCommand(Context& context, Arguments& args);
int runNetinfoCommand(Context& context, Arguments& args);

/// The devices named, or every device a search finds; nothing (reported) when that fails.
std::optional<Devices> findWebDevices(Context& context, const std::vector<std::string>& targets, bool all);
/// The configuration import job over `devices` with `file`, reported as import-config does.
int runConfigImportJob(Context& context, const Devices& devices, const std::filesystem::path& file,
                       int parallel);

}  // namespace nimbrel::cli
