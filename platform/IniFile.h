#pragma once
// A small INI reader and writer: "[Section]" lines, "key=value" lines, ';' and '#' comment lines.
// Sections and keys are looked up without regard to ASCII case and keep the order in which they
// were read or added. Comments are not kept.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace nimbrel {

class IniFile {
  public:
    /// Replaces the contents with the file's. False, leaving the object empty, when the file is
    /// missing or cannot be read. Blanks and CRs around keys and values are dropped, CRLF is accepted, and
    /// for a section or key given twice the first one counts.
    bool load(const std::filesystem::path& path);
    /// Replaces the contents with those of `text`, read as `load` reads a file.
    void parse(std::string_view text);

    /// Lines of the last load that were none of: blank, comment, section head, entry inside a
    /// section (also lines holding control characters). Such lines are dropped by the load; a
    /// file written by save() has none.
    std::size_t strayLines() const { return strayLines_; }

    /// Replaces the file whole, or leaves it untouched and returns false. The new file gets `mode`
    /// (less the umask) even when the old one had wider permissions.
    bool save(const std::filesystem::path& path,
              std::filesystem::perms mode = std::filesystem::perms::owner_read |
                                            std::filesystem::perms::owner_write) const;

    std::optional<std::string> get(std::string_view section, std::string_view key) const;
    std::string getString(std::string_view section, std::string_view key, std::string_view fallback) const;
    /// The whole value must be a decimal integer with an optional sign that fits a long.
    std::optional<long> getInt(std::string_view section, std::string_view key) const;

    /// Blanks around the section, key and value are dropped, as a reload would drop them. Refused
    /// (false, nothing changed) for anything that would not read back as this one entry: a line
    /// break or NUL anywhere, ']' in the section, an empty key, or a key holding '=' or starting with
    /// '[', ';' or '#'.
    bool set(std::string_view section, std::string_view key, std::string_view value);

    /// The text `save` writes.
    std::string serialize() const;

    bool hasSection(std::string_view section) const;
    std::vector<std::string> sections() const;
    void eraseSection(std::string_view section);
    void clear();

  private:
    // Lists keep the order for saving; the indexes, keyed by the lower-case name, keep lookups
    // constant so that loading a large file stays linear.
    struct Section {
        std::string name;
        std::vector<std::pair<std::string, std::string>> entries;
        std::unordered_map<std::string, std::size_t> entryIndex;
    };

    const Section* findSection(std::string_view name) const;
    Section& sectionFor(std::string_view name);
    /// Adds the entry unless the section has the key already; returns the entry's value.
    static std::string& entryFor(Section& section, std::string_view key, std::string_view value);

    std::vector<Section> sections_;
    std::size_t strayLines_ = 0;
    std::unordered_map<std::string, std::size_t> sectionIndex_;
};

}  // namespace nimbrel
