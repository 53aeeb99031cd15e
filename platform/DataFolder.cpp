/*
 * Picks, checks and creates the folders the program writes to. resolveDataFolder() only chooses a
 * path, which prepareDataFolder() can then create with its parents; prepareOutputFolder() first
 * asks outputFolderProblem() and creates at most the last level. The prepare and check functions
 * return the problem as text, and nullopt means success.
 */
#include "platform/DataFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

namespace nimbrel {

std::filesystem::path executableFolder() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::filesystem::current_path(ec);
    return exe.parent_path();
}

std::filesystem::path resolveDataFolder(const std::optional<std::filesystem::path>& override) {
    if (override) return *override;
    // A variable that is set but empty counts as unset.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
        return std::filesystem::path(xdg) / "nimbrel";
    }
    if (const char* home = std::getenv("HOME"); home && *home) {
        return std::filesystem::path(home) / ".local" / "share" / "nimbrel";
    }
    return std::filesystem::temp_directory_path() / "nimbrel";
}

std::optional<std::string> prepareDataFolder(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> missing;
    std::error_code ec;
    // Collects the missing levels, deepest first: with only /a present, /a/b/c yields /a/b/c, then
    // /a/b. A relative path ends at its empty parent.
    for (auto at = folder; !at.empty() && !std::filesystem::exists(at, ec); at = at.parent_path()) {
        missing.push_back(at);
        if (at == at.parent_path()) break;
    }
    // Reversed, because mkdir makes one level at a time. EEXIST passes, since another process may
    // have made the level meanwhile.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) {
            return it->string() +
                   ": cannot create the data folder: " + std::generic_category().message(errno);
        }
    }
    // EEXIST is also what a plain file of that name gives, so the result is checked.
    if (!std::filesystem::is_directory(folder, ec)) return folder.string() + ": not a folder";
    return std::nullopt;
}

std::optional<std::string> outputFolderProblem(const std::filesystem::path& folder) {
    std::error_code ec;
    if (std::filesystem::is_directory(folder, ec)) return std::nullopt;
    if (std::filesystem::exists(folder, ec)) return folder.string() + " is not a folder";
    // Made absolute so that a bare name such as "out" has the current folder as its parent, not an
    // empty path.
    const std::filesystem::path parent = std::filesystem::absolute(folder, ec).parent_path();
    if (!std::filesystem::is_directory(parent, ec)) return folder.string() + " does not exist";
    return std::nullopt;
}

std::optional<std::string> prepareOutputFolder(const std::filesystem::path& folder) {
    if (auto problem = outputFolderProblem(folder)) return problem;
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return folder.string() + ": cannot create the folder: " + std::generic_category().message(errno);
    }
    return std::nullopt;
}

}  // namespace nimbrel
