/*
 * Checks the export of the shown table as CSV and JSON, the choice of format by file name, and the
 * status line under the list. JSON is mostly checked by parsing it back and comparing values, CSV
 * by its exact text. The two treat awkward bytes differently: CSV shows control characters as
 * visible escapes, while JSON escapes them so that they read back unchanged. One shared table
 * supplies the ordinary cases.
 */
#include <gtest/gtest.h>
#include <json/json.h>

#include <fstream>
#include <iterator>
#include <memory>

#include "engine/list/ListExport.h"
#include "support/TempDir.h"
#include "support/Utf8Check.h"

namespace nimbrel {
namespace {

// A parse error marks the test as failed but does not end it, so callers still get a value and
// check its shape themselves. The reader comes as a raw pointer that the caller owns, hence the
// unique_ptr.
Json::Value parse(const std::string& text) {
    Json::Value value;
    std::string errors;
    const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << errors << text;
    return value;
}

// The addresses are deliberately out of order, so a sorted export would fail the comparisons. The
// empty last member gives the columns no types, which leaves every cell text.
const ShownTable kTable{{"IP address", "Model name", "Note"},
                        {{"198.18.0.12", "ZC-210", "plain"},
                         {"198.18.0.10", "ZR-5000", "a, \"quoted\"\nvalue\\"},
                         {"198.18.0.11", "ZR-7000", "tab\there\x01"}},
                        {}};

TEST(ListExport, CsvAndJsonKeepColumnAndRowOrderAndQuoteWhatNeedsIt) {
    // Controls are shown, never written raw: a cell stays on its line.
    EXPECT_EQ(formatCsv(kTable),
              "IP address,Model name,Note\r\n"
              "198.18.0.12,ZC-210,plain\r\n"
              "198.18.0.10,ZR-5000,\"a, \"\"quoted\"\"\\x0avalue\\\"\r\n"
              "198.18.0.11,ZR-7000,tab\\x09here\\x01\r\n");
    // The JSON reads back as the rows in order, every value whole.
    const Json::Value array = parse(formatJson(kTable));
    ASSERT_TRUE(array.isArray());
    ASSERT_EQ(array.size(), kTable.rows.size());
    for (Json::ArrayIndex r = 0; r < array.size(); ++r) {
        // The member count catches a surplus or missing column, which the look-ups by header below
        // would not all reveal.
        ASSERT_EQ(array[r].size(), kTable.headers.size());
        for (std::size_t c = 0; c < kTable.headers.size(); ++c)
            EXPECT_EQ(array[r][kTable.headers[c]].asString(), kTable.rows[r][c]) << r << " " << c;
    }
    // A table without rows must be an empty array, not null.
    EXPECT_EQ(parse(formatJson({{"IP address"}, {}, {}})), Json::Value(Json::arrayValue));
}

// Each table is formatted, parsed, rebuilt as one array and written by JsonCpp with matching
// settings; the two texts must be equal byte for byte. JsonCpp keeps members sorted by name, so
// "flag" stands before "n" in both, whatever the column order. The final line feed is added by
// formatJson and is not part of what writeString returns.
TEST(ListExport, JsonWrittenRowByRowIsTheTextOfTheWholeArray) {
    const ShownTable typed{{"n", "flag", "text"},
                           {{"17", "true", "5"}, {"x", "maybe", "false"}},
                           {CellType::Number, CellType::Flag}};
    for (const ShownTable& table : {kTable, typed, ShownTable{{"IP address"}, {}, {}}}) {
        Json::Value array(Json::arrayValue);
        for (const Json::Value& row : parse(formatJson(table))) array.append(row);
        Json::StreamWriterBuilder builder;
        builder["indentation"] = "  ";
        builder["emitUTF8"] = true;
        EXPECT_EQ(formatJson(table), Json::writeString(builder, array) + "\n");
    }
}

// The type list is shorter than the header list, and a column without a type is text, so "5" stays
// a string. A cell that does not read as its column's type is kept as a string instead of being
// dropped.
TEST(ListExport, JsonWritesTypedColumnsAsNumbersAndFlagsWhenTheyReadAsSuch) {
    const ShownTable table{{"n", "flag", "text"},
                           {{"17", "true", "5"}, {"x", "maybe", "false"}},
                           {CellType::Number, CellType::Flag}};
    const Json::Value array = parse(formatJson(table));
    // JsonCpp's equality compares the type as well, so the string "17" would not pass.
    EXPECT_EQ(array[0]["n"], Json::Value(17));
    EXPECT_EQ(array[0]["flag"], Json::Value(true));
    EXPECT_EQ(array[0]["text"], Json::Value("5"));
    EXPECT_EQ(array[1]["n"], Json::Value("x"));
    EXPECT_EQ(array[1]["flag"], Json::Value("maybe"));
    EXPECT_EQ(array[1]["text"], Json::Value("false"));
}

TEST(ListExport, FormatFollowsTheFileName) {
    test::TempDir dir;
    // The extension is matched in any case, and a name without one falls back to CSV.
    const std::pair<const char*, std::string> cases[] = {
        {"list.json", formatJson(kTable)},
        {"LIST.JSON", formatJson(kTable)},
        {"list.csv", formatCsv(kTable)},
        {"list", formatCsv(kTable)},
    };
    for (const auto& [name, expected] : cases) {
        ASSERT_TRUE(writeListExport(dir.path() / name, kTable)) << name;
        // Binary mode keeps the CR LF endings in the comparison.
        std::ifstream in(dir.path() / name, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), expected)
            << name;
    }
    EXPECT_FALSE(writeListExport(dir.path() / "missing" / "list.csv", kTable));
}

// Spreadsheets take a cell that begins with =, +, - or @ as a formula, so such a cell gets a
// leading apostrophe and quotes, with inner quotes doubled. Plain numbers are exempt: "-65" stays,
// while a lone "-" is no number and is marked. Only the start counts, so "a=b" is unchanged.
TEST(ListExport, CsvCellsThatASpreadsheetWouldRunAreWrittenAsText) {
    const std::pair<std::string, std::string> cases[] = {
        {"=1+1", "\"'=1+1\""},
        {"+SUM(A1:A9)", "\"'+SUM(A1:A9)\""},
        {"-2+3+cmd|' /C calc'!A0", "\"'-2+3+cmd|' /C calc'!A0\""},
        {"@SUM(1)", "\"'@SUM(1)\""},
        {"=HYPERLINK(\"x\",\"y\")", "\"'=HYPERLINK(\"\"x\"\",\"\"y\"\")\""},
        {"-", "\"'-\""},
        // A leading tab or carriage return is shown escaped, so the cell begins with a backslash.
        {"\t=1+1", "\\x09=1+1"},
        {"\r=1+1", "\\x0d=1+1"},
        // Ordinary values stay as they are.
        {"-65", "-65"},
        {"+3", "+3"},
        {"-1.5", "-1.5"},
        {"00:1A:2B:00:00:01", "00:1A:2B:00:00:01"},
        {"198.18.0.10", "198.18.0.10"},
        {"1.2.3", "1.2.3"},
        {"2.10.3-build.0417", "2.10.3-build.0417"},
        {"a=b", "a=b"},
        {"", ""},
    };
    for (const auto& [cell, written] : cases) {
        // The second argument replaces the default CR LF line ending.
        EXPECT_EQ(formatCsv({{"h"}, {{cell}}, {}}, "\n"), "h\n" + written + "\n") << cell;
    }
}

TEST(ListExport, JsonIsValidUtf8WhateverBytesTheCellsHold) {
    // A Latin-1 model, a lone continuation byte, a cut sequence, and a control sequence.
    const ShownTable table{{"Model\xff", "Note"},
                           {{"Caf\xe9", "\x80x\xe2\x82"}, {"\x1b]0;title\x07\x7f\xc2\x9b", "caf\xc3\xa9"}},
                           {}};
    const std::string json = formatJson(table);
    EXPECT_TRUE(test::isWellFormedUtf8(json)) << json;
    // Control characters must not appear raw, because a terminal showing the file could act on
    // them.
    for (const char raw : {'\x1b', '\x07', '\x7f'}) EXPECT_EQ(json.find(raw), std::string::npos) << int(raw);
    // These two bytes are valid UTF-8 for U+009B, a control character too, so checking single
    // bytes below 0x80 would miss it.
    EXPECT_EQ(json.find("\xc2\x9b"), std::string::npos);
    const Json::Value array = parse(json);
    ASSERT_EQ(array.size(), 2u);
    // Bytes that are not UTF-8 come out as the text that shows them; the rest reads back whole.
    EXPECT_EQ(array[0]["Model\\xff"].asString(), "Caf\\xe9");
    // Each bad byte is shown by itself: the cut sequence gives two escapes, and the valid "x"
    // between them stays as it is.
    EXPECT_EQ(array[0]["Note"].asString(), "\\x80x\\xe2\\x82");
    EXPECT_EQ(array[1]["Model\\xff"].asString(), "\x1b]0;title\x07\x7f\xc2\x9b");
    EXPECT_EQ(array[1]["Note"].asString(), "caf\xc3\xa9");
}

// The optional last argument is the number of rows shown and brings in the "2 of 3" form. The noun
// follows the number listed, hence "0 of 1 device", and an empty time leaves out the search part.
TEST(ListExport, StatusLineCountsTheListAndNamesTheLastSearch) {
    EXPECT_EQ(listStatusText(0, 0, ""), "0 devices listed, 0 logged in");
    EXPECT_EQ(listStatusText(1, 1, "08:40:12"),
              "1 device listed, 1 logged in; last search ended at 08:40:12");
    EXPECT_EQ(listStatusText(3, 0, "23:59:59"),
              "3 devices listed, 0 logged in; last search ended at 23:59:59");
    EXPECT_EQ(listStatusText(3, 1, "08:40:12", 2),
              "2 of 3 devices shown, 1 logged in; last search ended at 08:40:12");
    EXPECT_EQ(listStatusText(1, 0, "", 0), "0 of 1 device shown, 0 logged in");
}

}  // namespace
}  // namespace nimbrel
