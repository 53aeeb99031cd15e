#pragma once
// The device list as the user sees it, written out for inventories, and the line that sums it up
// in the status bar.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel {

/// How JSON writes a cell: a number or a flag ("true"/"false") as such when it reads as one.
enum class CellType : std::uint8_t { Text, Number, Flag };

/// The shown columns in their order and the rows in their order, as texts.
struct ShownTable {
    std::vector<std::string> headers;
    std::vector<std::vector<std::string>> rows;
    std::vector<CellType> types;  // per column; a column without one is text
};

/// A table whose rows are made one at a time as they are written: a list of tens of thousands of
/// devices is then never held a second time as text.
struct TableSource {
    std::vector<std::string> headers;
    std::vector<CellType> types;  // per column; a column without one is text
    std::size_t rowCount = 0;
    std::function<std::vector<std::string>(std::size_t row)> row;
};

/// The rows of `table`, which must outlive the source.
TableSource sourceOf(const ShownTable& table);
/// Every row made, in order.
ShownTable tableOf(const TableSource& source);

enum class ExportFormat { Csv, Json };

/// JSON for a name ending in ".json" (any letter case), CSV otherwise.
ExportFormat exportFormatFor(const std::filesystem::path& file);

/// A heading line, then one line per row; lines end in `lineEnd`. Fields are shown text (controls
/// escaped, see shownText()); one that begins with "=", "+", "-" or "@" and is not a plain number
/// gets a single quote in front, so a spreadsheet takes it as text; fields are quoted when they
/// hold a comma or a quote or are so guarded (quotes doubled).
std::string formatCsv(const ShownTable& table, std::string_view lineEnd = "\r\n");
void writeCsv(std::ostream& out, const TableSource& table, std::string_view lineEnd = "\r\n");
/// An array with one object per row, its members named by the headings (JSON keeps no member
/// order: they come sorted by name). Always valid UTF-8, see jsonText().
std::string formatJson(const ShownTable& table);
/// The same text as formatJson(), written row by row: only one row's object is held at a time.
void writeJson(std::ostream& out, const TableSource& table);

/// Writes the table whole in the format the name asks for. False when it cannot be written.
bool writeListExport(const std::filesystem::path& file, const ShownTable& table);

/// "3 devices listed, 1 logged in", then "; last search ended at 08:40:12" once there was one.
/// While a filter hides rows, `shown` counts what it lets through: "2 of 3 devices shown, ...".
std::string listStatusText(std::size_t listed, std::size_t loggedIn, const std::string& lastSearchEnded,
                           std::optional<std::size_t> shown = std::nullopt);

}  // namespace nimbrel
