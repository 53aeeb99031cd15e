#pragma once
// Writes a file whole: a temporary file beside the target, flushed to disk, then renamed over it.
// Readers see the old file or the new one, never a part, and a failed write leaves the old file.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace nimbrel {

/// What tells one version of a file from another: a replaced file is another inode, an appended
/// one grows, and any write moves the change time (which, unlike the modification time, no caller
/// can set back).
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t changedNs = 0;
    bool operator==(const FileStamp&) const = default;
};

/// None when the file cannot be looked at (or does not exist).
std::optional<FileStamp> fileStamp(const std::filesystem::path& path);

/// Appends the whole file to `out`. False when it cannot be opened or read; `error` (when given)
/// then says why. `stamp` (when given) is taken before the read, so a change made while reading
/// shows as a newer stamp later.
bool readFileWhole(const std::filesystem::path& path, std::string& out, std::string* error = nullptr,
                   FileStamp* stamp = nullptr);

/// False when the new file could not be written completely; no temporary file is left then. The
/// temporary is created exclusively with `mode` (reduced by the umask), so nothing planted under
/// its name is written through.
bool replaceFileWhole(const std::filesystem::path& target, std::string_view bytes,
                      std::filesystem::perms mode = std::filesystem::perms::owner_read |
                                                    std::filesystem::perms::owner_write);

/// As replaceFileWhole, with the bytes of the file `source`, copied piece by piece.
bool replaceFileFrom(const std::filesystem::path& target, const std::filesystem::path& source,
                     std::filesystem::perms mode = std::filesystem::perms::owner_read |
                                                   std::filesystem::perms::owner_write);

/// Appends `bytes` to an existing regular file (never through a symbolic link, never creating
/// it) in one write, and flushes it to disk. `stamp` (when given) is the file's stamp after the
/// write. False when the file is missing or the write did not complete.
bool appendToFile(const std::filesystem::path& path, std::string_view bytes, FileStamp* stamp = nullptr);

}  // namespace nimbrel
