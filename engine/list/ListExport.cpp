#include "engine/list/ListExport.h"

#include <cstdio>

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

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
                    out += escaped;
                } else {
                    out += c;
                }
        }
    }
    return out + '"';
}

}  // namespace

ExportFormat exportFormatFor(const std::filesystem::path& file) {
    std::string extension = file.extension().string();
    for (char& c : extension) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return extension == ".json" ? ExportFormat::Json : ExportFormat::Csv;
}

std::string formatCsv(const ShownTable& table) {
    std::string out;
    const auto line = [&out](const std::vector<std::string>& fields) {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (i > 0) out += ',';
            out += csvField(fields[i]);
        }
        out += "\r\n";
    };
    line(table.headers);
    for (const auto& row : table.rows) line(row);
    return out;
}

std::string formatJson(const ShownTable& table) {
    std::string out = "[";
    for (std::size_t r = 0; r < table.rows.size(); ++r) {
        out += r == 0 ? "\n  {" : ",\n  {";
        for (std::size_t c = 0; c < table.headers.size(); ++c) {
            if (c > 0) out += ", ";
            const std::string value = c < table.rows[r].size() ? table.rows[r][c] : std::string();
            out += jsonString(table.headers[c]) + ": " + jsonString(value);
        }
        out += '}';
    }
    out += table.rows.empty() ? "]\n" : "\n]\n";
    return out;
}

bool writeListExport(const std::filesystem::path& file, const ShownTable& table) {
    using std::filesystem::perms;
    const std::string bytes =
        exportFormatFor(file) == ExportFormat::Json ? formatJson(table) : formatCsv(table);
    return replaceFileWhole(file, bytes,
                            perms::owner_read | perms::owner_write | perms::group_read | perms::others_read);
}

std::string listStatusText(std::size_t listed, std::size_t loggedIn, const std::string& lastSearchEnded) {
    std::string text = std::to_string(listed) + (listed == 1 ? " device" : " devices") + " listed, " +
                       std::to_string(loggedIn) + " logged in";
    if (!lastSearchEnded.empty()) text += "; last search ended at " + lastSearchEnded;
    return text;
}

}  // namespace nimbrel
