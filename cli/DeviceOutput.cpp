/*
 * Turns device rows into text on a stream in one of three formats. Each format has its own field
 * selection in the engine, which yields the table to write. JSON and CSV are formatted by engine
 * code, while the plain table is laid out here in two passes, measuring the cells before printing
 * them.
 */
#include "cli/DeviceOutput.h"

#include <algorithm>
#include <string>

#include "engine/list/DeviceFields.h"
#include "engine/list/ListExport.h"

namespace nimbrel::cli {

namespace {

void printTable(std::ostream& out, const ShownTable& table) {
    // Widths count bytes. A column holding "Name" and "switch-12" is 9 wide, so "Name" is followed
    // by 9 - 4 + 2 = 7 spaces.
    std::vector<std::size_t> widths(table.headers.size());
    const auto widen = [&widths](const std::vector<std::string>& line) {
        for (std::size_t i = 0; i < line.size() && i < widths.size(); ++i)
            widths[i] = std::max(widths[i], line[i].size());
    };
    widen(table.headers);
    for (const auto& row : table.rows) widen(row);
    const auto print = [&out, &widths](const std::vector<std::string>& line) {
        std::string text;
        for (std::size_t i = 0; i < line.size(); ++i) {
            text += line[i];
            // The last cell of a line gets no padding.
            if (i + 1 < line.size()) text.append(widths[i] - line[i].size() + 2, ' ');
        }
        out << text << '\n';
    };
    print(table.headers);
    for (const auto& row : table.rows) print(row);
}

}  // namespace

void printDevices(std::ostream& out, const std::vector<DeviceRow>& rows, OutputFormat format) {
    switch (format) {
        case OutputFormat::Table:
            printTable(out, fixedFieldTable(rows));
            break;
        case OutputFormat::Json:
            writeJson(out, jsonFieldTable(rows));
            break;
        case OutputFormat::Csv:
            // A terminal's and a pipe's lines end in a line feed alone.
            out << formatCsv(csvFieldTable(rows), "\n");
            break;
    }
}

}  // namespace nimbrel::cli
