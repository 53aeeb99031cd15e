#include "engine/list/CsvReader.h"

namespace nimbrel {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string trimmed(const std::string& text) {
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && isBlank(text[first])) ++first;
    while (last > first && isBlank(text[last - 1])) --last;
    return text.substr(first, last - first);
}

}  // namespace

CsvTable readCsv(std::string_view text, char separator) {
    CsvTable table;
    if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
    std::size_t pos = 0;
    std::size_t row = 0;
    while (pos < text.size()) {
        ++row;
        CsvRecord record;
        record.row = row;
        bool endOfRecord = false;
        while (!endOfRecord) {
            const std::size_t column = record.cells.size() + 1;
            std::string cell;
            std::size_t start = pos;
            while (start < text.size() && isBlank(text[start])) ++start;
            if (start < text.size() && text[start] == '"') {
                pos = start + 1;
                bool closed = false;
                while (pos < text.size()) {
                    const char c = text[pos++];
                    if (c != '"') {
                        cell += c;
                    } else if (pos < text.size() && text[pos] == '"') {
                        cell += '"';
                        ++pos;
                    } else {
                        closed = true;
                        break;
                    }
                }
                if (!closed) {
                    table.error = CsvError{row, column, "a quoted cell is not closed"};
                    return table;
                }
                while (pos < text.size() && isBlank(text[pos])) ++pos;
                if (pos < text.size() && text[pos] != separator && text[pos] != '\n' && text[pos] != '\r') {
                    table.error = CsvError{row, column, "text after the closing quote"};
                    return table;
                }
            } else {
                while (pos < text.size() && text[pos] != separator && text[pos] != '\n' &&
                       text[pos] != '\r') {
                    if (text[pos] == '"') {
                        table.error =
                            CsvError{row, column, "a quote inside a cell that does not start with one"};
                        return table;
                    }
                    cell += text[pos++];
                }
                cell = trimmed(cell);
            }
            record.cells.push_back(std::move(cell));
            if (pos >= text.size()) {
                endOfRecord = true;
            } else if (text[pos] == separator) {
                ++pos;
            } else {
                if (text[pos] == '\r') ++pos;
                if (pos < text.size() && text[pos] == '\n') ++pos;
                endOfRecord = true;
            }
        }
        table.records.push_back(std::move(record));
    }
    return table;
}

}  // namespace nimbrel
