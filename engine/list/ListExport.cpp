#include "engine/list/ListExport.h"

#include <json/json.h>

#include <charconv>

#include "platform/FileReplace.h"

namespace nimbrel {

namespace {

std::string csvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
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
    return text;
}

}  // namespace

ExportFormat exportFormatFor(const std::filesystem::path& file) {
    std::string extension = file.extension().string();
    for (char& c : extension) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return extension == ".json" ? ExportFormat::Json : ExportFormat::Csv;
}

std::string formatCsv(const ShownTable& table, std::string_view lineEnd) {
    std::string out;
    const auto line = [&out, lineEnd](const std::vector<std::string>& fields) {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (i > 0) out += ',';
            out += csvField(fields[i]);
        }
        out += lineEnd;
    };
    line(table.headers);
    for (const auto& row : table.rows) line(row);
    return out;
}

std::string formatJson(const ShownTable& table) {
    Json::Value array(Json::arrayValue);
    for (const auto& row : table.rows) {
        Json::Value object(Json::objectValue);
        for (std::size_t c = 0; c < table.headers.size(); ++c) {
            const std::string value = c < row.size() ? row[c] : std::string();
            object[table.headers[c]] =
                jsonValue(c < table.types.size() ? table.types[c] : CellType::Text, value);
        }
        array.append(std::move(object));
    }
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "  ";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, array) + "\n";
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
    std::string text = shown ? std::to_string(*shown) + " of " : std::string();
    text += std::to_string(listed) + (listed == 1 ? " device" : " devices") +
            (shown ? " shown, " : " listed, ") + std::to_string(loggedIn) + " logged in";
    if (!lastSearchEnded.empty()) text += "; last search ended at " + lastSearchEnded;
    return text;
}

}  // namespace nimbrel
