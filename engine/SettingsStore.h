#pragma once
// The settings file that stands for the program's registry key. A machine-wide file is read when
// present; the per-user file is read over it and is the one written. `--config FILE` replaces both.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/Settings.h"

namespace nimbrel {

class SettingsStore {
public:
    /// With `file`, that one file is read and written; otherwise /etc/nimbrel/nimbrel.conf and
    /// $XDG_CONFIG_HOME/nimbrel/nimbrel.conf (~/.config when unset).
    explicit SettingsStore(std::optional<std::filesystem::path> file = std::nullopt);

    /// Reads every value present into `settings`; absent or unreadable values keep their defaults
    /// (the protocol time-out falls back to 200 ms). Returns a description of each value that was
    /// present but unusable.
    std::vector<std::string> loadSettings(Settings& settings) const;

    /// Stores the search and connection options and the search-on-start flag. False when the file
    /// cannot be written; nothing is changed then.
    bool storeSearchOptions(const Settings& settings) const;

    /// The search-on-start flag, false when absent.
    bool readSearchOnStart() const;

    const std::filesystem::path& writableFile() const { return writable_; }

private:
    std::vector<std::filesystem::path> readOrder_;
    std::filesystem::path writable_;
};

}  // namespace nimbrel
