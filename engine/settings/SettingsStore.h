#pragma once
// The settings file that stands for the program's registry key. A machine-wide file is read when
// present; the per-user file is read over it and is the one written. `--config FILE` replaces both.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/settings/Settings.h"

namespace nimbrel {

/// Where the main window was when it closed, in screen pixels.
struct WindowPlace {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const WindowPlace&) const = default;
};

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

    /// The main window's last place; nothing when none was stored or it is not a usable size.
    std::optional<WindowPlace> readWindowPlace() const;
    /// Keeps the main window's place in the writable file. False when it cannot be written.
    bool storeWindowPlace(const WindowPlace& place) const;

    /// The folder the user last chose a file or a folder in; nothing when none was stored.
    std::optional<std::filesystem::path> readLastFolder() const;
    /// Keeps it in the writable file. False when it cannot be written, or the path would not read
    /// back as it is (a line break, blanks at either end).
    bool storeLastFolder(const std::filesystem::path& folder) const;

    const std::filesystem::path& writableFile() const { return writable_; }

    /// A settings file named on the command line must be there: a mistyped name would otherwise
    /// run with the defaults and write a new file. The problem when it is not; nothing else.
    std::optional<std::string> checkGivenFile() const;

  private:
    std::vector<std::filesystem::path> readOrder_;
    std::filesystem::path writable_;
    bool given_ = false;
};

}  // namespace nimbrel
