#include "engine/list/ListExport.h"

#include <json/json.h>

#include <charconv>
#include <memory>
#include <sstream>

#include "engine/ShownText.h"
#include "platform/FileReplace.h"

namespace nimbrel {

namespace {

/// "-12", "+3", "0.5": a number, which a spreadsheet reads as one and never as a formula.
bool plainNumber(std::string_view text) {
    std::size_t at = text.starts_with('-') || text.starts_with('+') ? 1 : 0;
    const std::size_t digitsFrom = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    if (at == digitsFrom) return false;
    if (at < text.size() && text[at] == '.') {
        const std::size_t fraction = ++at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
        if (at == fraction) return false;
    }
    return at == text.size();
}

std::string csvField(const std::string& cell) {
    // Controls are shown escaped, so a cell never begins with a tab or a carriage return.
    std::string text = shownText(cell);
    // A spreadsheet takes a cell that begins so for a formula: a quote in front makes it text.
    const bool formula = !text.empty() &&
                         std::string_view("=+-@").find(text.front()) != std::string_view::npos &&
                         !plainNumber(text);
    if (formula) text.insert(0, 1, '\'');
    if (!formula && text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + '"';
}

Json::Value jsonValue(CellType type, const std::string& text) {
    if (type == CellType::Flag && (text == "true" || text == "false")) return text == "true";
    if (type == CellType::Number) {
        Json::Int64 number = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
        if (!text.empty() && error == std::errc() && end == text.data() + text.size()) return number;
    }
    return utf8Text(text);
}

}  // namespace

ExportFormat exportFormatFor(const std::filesystem::path& file) {
    std::string extension = file.extension().string();
    // Lowers ASCII letters only, so the outcome does not depend on the locale. A file named just
    // ".json" has no extension by the filesystem rules and therefore gets CSV.
    for (char& c : extension) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return extension == ".json" ? ExportFormat::Json : ExportFormat::Csv;
}

TableSource sourceOf(const ShownTable& table) {
    return {table.headers, table.types, table.rows.size(),
            [&table](std::size_t row) { return table.rows[row]; }};
}

ShownTable tableOf(const TableSource& source) {
    ShownTable table{source.headers, {}, source.types};
    table.rows.reserve(source.rowCount);
    for (std::size_t r = 0; r < source.rowCount; ++r) table.rows.push_back(source.row(r));
    return table;
}

void writeCsv(std::ostream& out, const TableSource& table, std::string_view lineEnd) {
    std::string text;
    const auto line = [&out, &text, lineEnd](const std::vector<std::string>& fields) {
        text.clear();
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (i > 0) text += ',';
            text += csvField(fields[i]);
        }
        text += lineEnd;
        out << text;
    };
    line(table.headers);
    for (std::size_t r = 0; r < table.rowCount; ++r) line(table.row(r));
}

std::string formatCsv(const ShownTable& table, std::string_view lineEnd) {
    std::ostringstream out;
    writeCsv(out, sourceOf(table), lineEnd);
    return std::move(out).str();
}

std::string formatJson(const ShownTable& table) {
    std::ostringstream out;
    writeJson(out, sourceOf(table));
    return std::move(out).str();
}

void writeJson(std::ostream& out, const TableSource& table) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "  ";
    builder["emitUTF8"] = true;
    std::vector<std::string> names;
    names.reserve(table.headers.size());
    for (const std::string& header : table.headers) names.push_back(utf8Text(header));
    const auto rowObject = [&table, &names](const std::vector<std::string>& row) {
        Json::Value object(Json::objectValue);
        for (std::size_t c = 0; c < table.headers.size(); ++c) {
            const std::string value = c < row.size() ? row[c] : std::string();
            object[names[c]] = jsonValue(c < table.types.size() ? table.types[c] : CellType::Text, value);
        }
        return object;
    };
    if (table.rowCount == 0 || table.headers.empty()) {
        // Arrays of empty objects are written on one line; the whole tree is small then anyway.
        Json::Value array(Json::arrayValue);
        for (std::size_t r = 0; r < table.rowCount; ++r) array.append(rowObject(table.row(r)));
        out << escapeJsonControls(Json::writeString(builder, array)) << '\n';
        return;
    }
    // An array of objects is written one object per element, each indented one level: the same
    // text as writing the array whole, without holding the whole tree.
    const std::unique_ptr<Json::StreamWriter> writer(builder.newStreamWriter());
    std::ostringstream object;
    out << '[';
    for (std::size_t r = 0; r < table.rowCount; ++r) {
        object.str(std::string());
        writer->write(rowObject(table.row(r)), &object);
        const std::string text = escapeJsonControls(std::move(object).str());
        out << (r == 0 ? "\n  " : ",\n  ");
        std::size_t from = 0;
        for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', from)) {
            out.write(text.data() + from, static_cast<std::streamsize>(at + 1 - from));
            out << "  ";
            from = at + 1;
        }
        out.write(text.data() + from, static_cast<std::streamsize>(text.size() - from));
    }
    out << "\n]\n";
}

bool writeListExport(const std::filesystem::path& file, const ShownTable& table) {
    using std::filesystem::perms;
    const std::string bytes =
        exportFormatFor(file) == ExportFormat::Json ? formatJson(table) : formatCsv(table);
    return replaceFileWhole(file, bytes,
                            perms::owner_read | perms::owner_write | perms::group_read | perms::others_read);
}

std::string listStatusText(std::size_t listed, std::size_t loggedIn, const std::string& lastSearchEnded,
                           std::optional<std::size_t> shown) {
    // Singular or plural follows the listed count, not the shown one: one listed device with none
    // passing the filter gives "0 of 1 device shown, 0 logged in".
    std::string text = shown ? std::to_string(*shown) + " of " : std::string();
    text += std::to_string(listed) + (listed == 1 ? " device" : " devices") +
            (shown ? " shown, " : " listed, ") + std::to_string(loggedIn) + " logged in";
    if (!lastSearchEnded.empty()) text += "; last search ended at " + lastSearchEnded;
    return text;
}

}  // namespace nimbrel
