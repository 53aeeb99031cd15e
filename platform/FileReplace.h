#pragma once
// Writes a file whole: a temporary file beside the target, flushed to disk, then renamed over it.
// Readers see the old file or the new one, never a part, and a failed write leaves the old file.

#include <filesystem>
#include <string>
#include <string_view>

namespace nimbrel {

/// False when the new file could not be written completely; no temporary file is left then. The
/// temporary is created exclusively with `mode` (reduced by the umask), so nothing planted under
/// its name is written through.
/// Appends the whole file to `out`. False when it cannot be opened or read; `error` (when given)
/// then says why.
bool readFileWhole(const std::filesystem::path& path, std::string& out, std::string* error = nullptr);

bool replaceFileWhole(const std::filesystem::path& target, std::string_view bytes,
                      std::filesystem::perms mode = std::filesystem::perms::owner_read |
                                                    std::filesystem::perms::owner_write);

}  // namespace nimbrel
