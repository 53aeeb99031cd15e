#pragma once
// The columns of the device list: the text of a cell, the column widths, and the file that keeps
// the user's choice of columns.

#include <array>
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel {

class ZrnDevice;

inline constexpr std::string_view kColumnListFileName = "CLIST";
/// The most columns the list shows after its number column: far more than the fields and item
/// labels a fleet of devices reports, few enough for the list to stay quick.
inline constexpr std::size_t kMostListColumns = 256;
/// The longest caption taken from the column file, in bytes.
inline constexpr std::size_t kLongestColumnCaption = 256;
/// The most of the column file that is read, in bytes.
inline constexpr std::size_t kColumnListMostBytes = 64 * 1024;

/// The columns a fresh list shows, in order.
const std::array<std::string, 6>& defaultColumnCaptions();

/// The capabilities a "Protocol version" cell's number carries, one name per flag set, for its
/// tooltip; flags without a name are given as numbers.
std::string capabilityNames(std::string_view protocolVersion);

/// What a cell shows for a value: a multi-line value under a caption naming an SSID shows its first
/// line and a note that several networks are on.
std::string cellText(std::string_view caption, std::string_view value);
/// The cell of a device, read under its info lock.
std::string cellText(ZrnDevice& device, const std::string& caption);

/// Width in pixels of a column built after a search: from the widest value seen for the caption,
/// else from the caption itself.
int customColumnWidth(const std::string& caption, const std::map<std::string, std::size_t>& widths);
/// Width of a column built when the window first shows.
int initialColumnWidth(const std::string& caption);

/// Whether `caption` can head a list column: not empty, not the number column's, no longer than
/// kLongestColumnCaption, without line breaks or other control characters.
bool isColumnCaption(std::string_view caption);
/// The captions of the column file, one per line, each once and only those that can head a
/// column; at most kMostListColumns of them, from the first kColumnListMostBytes of the file.
/// Nothing when it cannot be read.
std::optional<std::vector<std::string>> readColumnList(const std::filesystem::path& file);
/// Replaces the column file whole; false when it cannot be written.
bool writeColumnList(const std::filesystem::path& file, const std::vector<std::string>& captions);

}  // namespace nimbrel
