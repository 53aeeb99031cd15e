#pragma once
// Where the program keeps key.dat, custom.dat, CLIST, LOGFILES and the signal pictures.

#include <filesystem>
#include <optional>
#include <string>

namespace nimbrel {

/// The folder of the running executable.
std::filesystem::path executableFolder();

/// `override` when given; else the per-user data folder ($XDG_DATA_HOME/nimbrel, or
/// ~/.local/share/nimbrel). Never the executable's folder: a build folder is deleted with the
/// build, and an installed program's folder is not the user's to write.
std::filesystem::path resolveDataFolder(const std::optional<std::filesystem::path>& override);

/// Creates the folder and any missing parent readable by its owner only (0700); an existing
/// folder keeps its permissions. The reason when it cannot be made, nothing when it is there.
std::optional<std::string> prepareDataFolder(const std::filesystem::path& folder);

/// A folder the program writes files into at the user's word: an existing one is taken, a missing
/// one whose parent exists is created for its owner only (exported configurations are as private
/// as the data folder). A mistyped parent is not created: "<folder> does not exist".
std::optional<std::string> prepareOutputFolder(const std::filesystem::path& folder);

/// The refusal prepareOutputFolder would give, without creating anything.
std::optional<std::string> outputFolderProblem(const std::filesystem::path& folder);

}  // namespace nimbrel
