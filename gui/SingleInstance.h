#pragma once
// One running copy per user: an exclusive lock on a file, held while the program runs.

#include <filesystem>

#include "platform/UniqueFd.h"

namespace nimbrel::gui {

class SingleInstance {
  public:
    explicit SingleInstance(std::filesystem::path lockFile);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    /// False when another copy holds the lock (or the file cannot be opened).
    bool acquire();

    /// $XDG_RUNTIME_DIR when set, else `fallbackFolder`.
    static std::filesystem::path defaultLockFile(const std::filesystem::path& fallbackFolder);

  private:
    std::filesystem::path path_;
    UniqueFd fd_;
};

}  // namespace nimbrel::gui
