/*
 * Checks the device list as exported to CSV and JSON, and the status line below it. JSON output is
 * read back with jsoncpp and compared cell by cell or as whole text, while CSV is compared with
 * the exact bytes expected. The file test then relies on the two format functions and only checks
 * which of them the file name selects.
 */
#include <gtest/gtest.h>
#include <json/json.h>

#include <fstream>
#include <iterator>
#include <memory>

#include "engine/list/ListExport.h"
#include "support/TempDir.h"

namespace nimbrel {
namespace {

// The expectation is not fatal, since the function has to return a value; after a parse error the
// message shows the reader's errors and the text.
Json::Value parse(const std::string& text) {
    Json::Value value;
    std::string errors;
    const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << errors << text;
    return value;
}

// The addresses are deliberately out of order, so an export that sorted its rows would be noticed.
// The notes hold a comma, quotes, a line break, a backslash, a tab and a control character. The
// empty type list makes every cell plain text.
const ShownTable kTable{{"IP address", "Model name", "Note"},
                        {{"198.18.0.12", "ZC-210", "plain"},
                         {"198.18.0.10", "ZR-5000", "a, \"quoted\"\nvalue\\"},
                         {"198.18.0.11", "ZR-7000", "tab\there\x01"}},
                        {}};

TEST(ListExport, CsvAndJsonKeepColumnAndRowOrderAndQuoteWhatNeedsIt) {
    EXPECT_EQ(formatCsv(kTable),
              "IP address,Model name,Note\r\n"
              "198.18.0.12,ZC-210,plain\r\n"
              "198.18.0.10,ZR-5000,\"a, \"\"quoted\"\"\nvalue\\\"\r\n"
              "198.18.0.11,ZR-7000,tab\there\x01\r\n");
    // The JSON reads back as the rows in order, every value whole.
    const Json::Value array = parse(formatJson(kTable));
    ASSERT_TRUE(array.isArray());
    ASSERT_EQ(array.size(), kTable.rows.size());
    for (Json::ArrayIndex r = 0; r < array.size(); ++r) {
        // The member count is checked first, because the lookup by header below would not notice
        // an extra member.
        ASSERT_EQ(array[r].size(), kTable.headers.size());
        for (std::size_t c = 0; c < kTable.headers.size(); ++c)
            EXPECT_EQ(array[r][kTable.headers[c]].asString(), kTable.rows[r][c]) << r << " " << c;
    }
    // A table without rows must give an empty array, not null.
    EXPECT_EQ(parse(formatJson({{"IP address"}, {}, {}})), Json::Value(Json::arrayValue));
}

TEST(ListExport, JsonWrittenRowByRowIsTheTextOfTheWholeArray) {
    const ShownTable typed{{"n", "flag", "text"},
                           {{"17", "true", "5"}, {"x", "maybe", "false"}},
                           {CellType::Number, CellType::Flag}};
    for (const ShownTable& table : {kTable, typed, ShownTable{{"IP address"}, {}, {}}}) {
        Json::Value array(Json::arrayValue);
        // The rows are parsed back and collected in a new array, which jsoncpp then writes in one
        // go. The export must match that text byte for byte, plus a final line end. jsoncpp keeps
        // members sorted by name, so in the typed table "flag" is written before "n".
        for (const Json::Value& row : parse(formatJson(table))) array.append(row);
        Json::StreamWriterBuilder builder;
        builder["indentation"] = "  ";
        builder["emitUTF8"] = true;
        EXPECT_EQ(formatJson(table), Json::writeString(builder, array) + "\n");
    }
}

TEST(ListExport, JsonWritesTypedColumnsAsNumbersAndFlagsWhenTheyReadAsSuch) {
    // Two types for three columns: a column beyond the end of the type list counts as text, so "5"
    // stays a string.
    const ShownTable table{{"n", "flag", "text"},
                           {{"17", "true", "5"}, {"x", "maybe", "false"}},
                           {CellType::Number, CellType::Flag}};
    const Json::Value array = parse(formatJson(table));
    EXPECT_EQ(array[0]["n"], Json::Value(17));
    EXPECT_EQ(array[0]["flag"], Json::Value(true));
    EXPECT_EQ(array[0]["text"], Json::Value("5"));
    // A cell that does not read as its column's type is kept as text, so no value is lost: "x" is
    // not a number and "maybe" is not a flag.
    EXPECT_EQ(array[1]["n"], Json::Value("x"));
    EXPECT_EQ(array[1]["flag"], Json::Value("maybe"));
    EXPECT_EQ(array[1]["text"], Json::Value("false"));
}

TEST(ListExport, FormatFollowsTheFileName) {
    test::TempDir dir;
    const std::pair<const char*, std::string> cases[] = {
        {"list.json", formatJson(kTable)},
        {"LIST.JSON", formatJson(kTable)},
        {"list.csv", formatCsv(kTable)},
        {"list", formatCsv(kTable)},
    };
    // The extension is matched without regard to case, and a name without one gives CSV.
    for (const auto& [name, expected] : cases) {
        ASSERT_TRUE(writeListExport(dir.path() / name, kTable)) << name;
        // Binary mode keeps the CR LF line ends of the CSV as they were written.
        std::ifstream in(dir.path() / name, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), expected)
            << name;
    }
    EXPECT_FALSE(writeListExport(dir.path() / "missing" / "list.csv", kTable));
}

TEST(ListExport, StatusLineCountsTheListAndNamesTheLastSearch) {
    EXPECT_EQ(listStatusText(0, 0, ""), "0 devices listed, 0 logged in");
    EXPECT_EQ(listStatusText(1, 1, "08:40:12"),
              "1 device listed, 1 logged in; last search ended at 08:40:12");
    EXPECT_EQ(listStatusText(3, 0, "23:59:59"),
              "3 devices listed, 0 logged in; last search ended at 23:59:59");
    // The optional last argument is the number of rows shown; once it is given, the text turns
    // from "listed" to "shown". The noun follows the total, so 0 of 1 still reads "device".
    EXPECT_EQ(listStatusText(3, 1, "08:40:12", 2),
              "2 of 3 devices shown, 1 logged in; last search ended at 08:40:12");
    EXPECT_EQ(listStatusText(1, 0, "", 0), "0 of 1 device shown, 0 logged in");
}

}  // namespace
}  // namespace nimbrel
