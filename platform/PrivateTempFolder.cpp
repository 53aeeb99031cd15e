/*
 * Makes a uniquely named folder on construction, creates files in it on request and removes the
 * whole tree on destruction. An empty path_ means that no folder was made, so makeFile gives
 * nothing and the destructor removes nothing.
 */
#include "platform/PrivateTempFolder.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/UniqueFd.h"

namespace nimbrel {

PrivateTempFolder::PrivateTempFolder(std::string_view prefix) {
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) {
        error_ = ec.message();
        return;
    }
    std::string pattern = (base / (std::string(prefix) + ".XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        error_ = std::strerror(errno);
        return;
    }
    // Stored only now, since mkdtemp has written the real name over the X's.
    path_ = pattern;
}

PrivateTempFolder::~PrivateTempFolder() {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::optional<std::filesystem::path> PrivateTempFolder::makeFile(std::string_view stem) {
    if (path_.empty()) return std::nullopt;
    std::string pattern = (path_ / (std::string(stem) + ".XXXXXX")).string();
    const UniqueFd file(::mkstemp(pattern.data()));
    if (!file) {
        error_ = std::strerror(errno);
        return std::nullopt;
    }
    return std::filesystem::path(pattern);
}

}  // namespace nimbrel
