#pragma once
// The git repository that keeps every device's configuration over time: one `.ini` (the exported
// bytes) and one `.json` (what discovery said of the device) per device, named by its MAC address.
// A backup run becomes one commit holding only what changed. Written with libgit2; the folder is
// owner-only because the configurations hold device secrets.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/UniqueFd.h"

struct git_repository;

namespace nimbrel {

/// One device's files as a run found them. The configuration stays in its file: it goes into
/// the repository piece by piece, never whole in memory.
struct DeviceFiles {
    std::string stem;  // "XX-XX-XX-XX-XX-XX"
    std::filesystem::path configFile;
    std::string inventory;
};

/// One commit that touched a device.
struct DeviceVersion {
    std::string id;  // full hexadecimal commit id
    std::int64_t time = 0;
    std::string summary;
};

class ConfigRepository {
  public:
    enum class Mode { Read, Write };

    /// Opens the repository in `folder`. For writing, a missing or empty folder becomes a new
    /// repository (0700), and the repository is locked against other writers until this object
    /// goes. Nothing, with `problem` saying why, when `folder` holds something that is not a git
    /// repository, or another writer holds it.
    static std::unique_ptr<ConfigRepository> open(const std::filesystem::path& folder, Mode mode,
                                                  std::string& problem);
    ~ConfigRepository();
    ConfigRepository(const ConfigRepository&) = delete;
    ConfigRepository& operator=(const ConfigRepository&) = delete;

    const std::filesystem::path& folder() const { return folder_; }

    /// The file `name` as the revision `rev` (HEAD when empty) holds it; nothing when the revision
    /// or the file does not exist there (`problem` says which).
    std::optional<std::string> fileAt(const std::string& name, const std::string& rev,
                                      std::string* problem = nullptr) const;
    /// Every file name at HEAD.
    std::vector<std::string> headFiles() const;
    /// The commits, newest first, whose tree differs from their first parent's in any of `names`;
    /// every commit when `names` is empty.
    std::vector<DeviceVersion> versions(const std::vector<std::string>& names) const;
    /// The full commit id `rev` names; nothing when it names no commit.
    std::optional<std::string> resolve(const std::string& rev) const;

    /// Whether either of the device's files differs from what HEAD holds (or HEAD lacks it).
    bool differsFromHead(const DeviceFiles& device) const;
    /// Writes the devices' files (working files 0600) and commits those that differ from HEAD with
    /// `message`, the index following, so that git itself sees a clean tree. False with `problem`
    /// when the commit could not be made.
    bool commit(const std::vector<DeviceFiles>& devices, const std::string& message, std::string& problem);

  private:
    ConfigRepository(std::filesystem::path folder, git_repository* repository, UniqueFd lock);

    std::filesystem::path folder_;
    git_repository* repository_;
    UniqueFd lock_;
};

/// A unified diff from `before` to `after`, both named `name`; empty when they are equal.
/// `colour` marks added lines green, removed red and the hunk heads cyan with ANSI escapes.
std::string unifiedDiff(const std::string& name, const std::optional<std::string>& before,
                        const std::optional<std::string>& after, bool colour);

}  // namespace nimbrel
