#pragma once
// The device list as the user sees it, written out for inventories, and the line that sums it up
// in the status bar.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace nimbrel {

/// The shown columns in their order and the rows in their order, as texts.
struct ShownTable {
    std::vector<std::string> headers;
    std::vector<std::vector<std::string>> rows;
};

enum class ExportFormat { Csv, Json };

/// JSON for a name ending in ".json" (any letter case), CSV otherwise.
ExportFormat exportFormatFor(const std::filesystem::path& file);

/// A heading line, then one line per row; fields quoted when they hold a comma, a quote or a line
/// break (quotes doubled); lines end in CRLF.
std::string formatCsv(const ShownTable& table);
/// An array with one object per row, its members the headings in column order.
std::string formatJson(const ShownTable& table);

/// Writes the table whole in the format the name asks for. False when it cannot be written.
bool writeListExport(const std::filesystem::path& file, const ShownTable& table);

/// "3 devices listed, 1 logged in", then "; last search ended at 08:40:12" once there was one.
std::string listStatusText(std::size_t listed, std::size_t loggedIn, const std::string& lastSearchEnded);

}  // namespace nimbrel
