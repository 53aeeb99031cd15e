#include "platform/DataFolder.h"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace nimbrel {

std::filesystem::path executableFolder() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::filesystem::current_path(ec);
    return exe.parent_path();
}

std::filesystem::path resolveDataFolder(const std::optional<std::filesystem::path>& override) {
    if (override) return *override;
    const auto beside = executableFolder();
    if (!beside.empty() && ::access(beside.c_str(), W_OK) == 0) return beside;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
        return std::filesystem::path(xdg) / "nimbrel";
    }
    if (const char* home = std::getenv("HOME"); home && *home) {
        return std::filesystem::path(home) / ".local" / "share" / "nimbrel";
    }
    return std::filesystem::temp_directory_path() / "nimbrel";
}

}  // namespace nimbrel
