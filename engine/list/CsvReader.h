#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel {

/// One record of a CSV text. `row` counts records from 1, as a spreadsheet numbers its rows:
/// a cell with a line break inside quotes does not start a new row.
struct CsvRecord {
    std::size_t row = 0;
    std::vector<std::string> cells;
};

struct CsvError {
    std::size_t row = 0;
    std::size_t column = 0;  // from 1; 0 when the problem is the record's, not a cell's
    std::string text;
};

struct CsvTable {
    std::vector<CsvRecord> records;
    std::optional<CsvError> error;  // reading stops at the first malformed record
};

/// Reads CSV as spreadsheets write it (RFC 4180): a UTF-8 byte-order mark is skipped, cells in
/// double quotes may hold commas, line breaks and doubled quotes, lines end in CRLF or LF.
/// Unquoted cells lose their surrounding blanks (an address typed with a space is still meant).
/// Empty lines are kept as records with one empty cell, so row numbers stay the spreadsheet's.
/// `separator` is ';' for what spreadsheets write where the comma is the decimal sign.
CsvTable readCsv(std::string_view text, char separator = ',');

}  // namespace nimbrel
