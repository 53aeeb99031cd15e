#pragma once
// Where the program keeps key.dat, custom.dat, CLIST, LOGFILES and the signal pictures.

#include <filesystem>
#include <optional>

namespace nimbrel {

/// The folder of the running executable.
std::filesystem::path executableFolder();

/// `override` when given; else the executable's folder when it is writable; else the per-user
/// data folder ($XDG_DATA_HOME/nimbrel, or ~/.local/share/nimbrel). The folder is not created.
std::filesystem::path resolveDataFolder(const std::optional<std::filesystem::path>& override);

}  // namespace nimbrel
