#include "cli/DeviceOutput.h"

#include <algorithm>
#include <string>

#include "engine/ShownText.h"
#include "engine/list/DeviceFields.h"
#include "engine/list/ListExport.h"

namespace nimbrel::cli {

namespace {

// Two passes over the rows, the first for the column widths, so no line is held beyond its own.
void printTable(std::ostream& out, const TableSource& table) {
    // Each cell as shown, so a device's text never acts on the terminal.
    const auto shown = [](std::vector<std::string> line) {
        for (std::string& cell : line) cell = shownText(cell);
        return line;
    };
    std::vector<std::size_t> widths(table.headers.size());
    const auto widen = [&widths](const std::vector<std::string>& line) {
        for (std::size_t i = 0; i < line.size() && i < widths.size(); ++i)
            widths[i] = std::max(widths[i], line[i].size());
    };
    widen(table.headers);
    for (std::size_t r = 0; r < table.rowCount; ++r) widen(shown(table.row(r)));
    std::string text;
    const auto print = [&out, &widths, &text](const std::vector<std::string>& line) {
        text.clear();
        for (std::size_t i = 0; i < line.size(); ++i) {
            text += line[i];
            if (i + 1 < line.size()) text.append(widths[i] - line[i].size() + 2, ' ');
        }
        out << text << '\n';
    };
    print(table.headers);
    for (std::size_t r = 0; r < table.rowCount; ++r) print(shown(table.row(r)));
}

}  // namespace

void printDevices(std::ostream& out, const std::vector<DeviceRow>& rows, OutputFormat format) {
    switch (format) {
        case OutputFormat::Table:
            printTable(out, fixedFieldSource(rows));
            break;
        case OutputFormat::Json:
            writeJson(out, jsonFieldSource(rows));
            break;
        case OutputFormat::Csv:
            // A terminal's and a pipe's lines end in a line feed alone.
            writeCsv(out, csvFieldSource(rows), "\n");
            break;
    }
}

}  // namespace nimbrel::cli
