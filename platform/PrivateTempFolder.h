#pragma once
// A folder only this user can enter (mkdtemp, mode 0700) under the system's temporary folder,
// for work files that must not be found, replaced or read by anyone else. It goes, with
// everything in it, when the object goes.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace nimbrel {

class PrivateTempFolder {
  public:
    /// `prefix` starts the folder's name; check `valid()` before use.
    explicit PrivateTempFolder(std::string_view prefix);
    ~PrivateTempFolder();
    PrivateTempFolder(const PrivateTempFolder&) = delete;
    PrivateTempFolder& operator=(const PrivateTempFolder&) = delete;

    bool valid() const { return !path_.empty(); }
    const std::filesystem::path& path() const { return path_; }
    /// Why the folder could not be made.
    const std::string& error() const { return error_; }

    /// A new empty file in the folder (mkstemp), its name starting with `stem`; nothing on failure.
    std::optional<std::filesystem::path> makeFile(std::string_view stem);

  private:
    std::filesystem::path path_;
    std::string error_;
};

}  // namespace nimbrel
