/*
 * Feeds CSV text to readCsv and checks the cells, the record numbers and the reported errors.
 * Well-formed input is compared cell by cell through cellsOf. Malformed input has to give an error
 * that holds a row, a column and a text, with both positions counted from 1.
 */
#include <gtest/gtest.h>

#include "engine/list/CsvReader.h"

namespace nimbrel {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Drops the row numbers, so that tables can be compared by their text alone.
Rows cellsOf(const CsvTable& table) {
    Rows rows;
    for (const CsvRecord& record : table.records) rows.push_back(record.cells);
    return rows;
}

TEST(CsvReaderTest, ReadsWhatSpreadsheetsWrite) {
    const struct {
        const char* name;
        std::string text;
        Rows expected;
    } cases[] = {
        {"byte-order mark",
         "\xEF\xBB\xBF"
         "device,ip\n1,2\n",
         {{"device", "ip"}, {"1", "2"}}},
        {"CRLF and no final line end", "a,b\r\nc,d", {{"a", "b"}, {"c", "d"}}},
        {"quoted comma and doubled quote", "\"x, y\",\"say \"\"hi\"\"\"\n", {{"x, y", "say \"hi\""}}},
        {"line break inside quotes", "\"two\r\nlines\",z\n", {{"two\r\nlines", "z"}}},
        {"empty cells, quoted and not", ",\"\",\n", {{"", "", ""}}},
        {"blanks around unquoted cells go, inside quotes stay", " a ,\" b \" \n", {{"a", " b "}}},
        {"empty line keeps its row", "a\n\nb\n", {{"a"}, {""}, {"b"}}},
    };
    for (const auto& c : cases) {
        const CsvTable table = readCsv(c.text);
        // The message reads the error only when the expectation fails, which is exactly when there
        // is an error to read.
        EXPECT_FALSE(table.error) << c.name << ": " << table.error->text;
        EXPECT_EQ(cellsOf(table), c.expected) << c.name;
    }
}

TEST(CsvReaderTest, RowsAreRecordsNotLines) {
    const CsvTable table = readCsv("h1,h2\n\"multi\nline\",x\nlast,y\n");
    ASSERT_EQ(table.records.size(), 3u);
    // "last,y" stands on the fourth line of text but is record 3: the header counts as record 1,
    // and the quoted line break does not start a new record.
    EXPECT_EQ(table.records[2].row, 3u);
    EXPECT_EQ(table.records[2].cells[0], "last");
}

TEST(CsvReaderTest, MalformedCellsNameTheirRowAndColumn) {
    const struct {
        std::string text;
        std::size_t row;
        std::size_t column;
        const char* words;
    } cases[] = {
        {"a,b\nc,\"open\n", 2, 2, "not closed"},
        {"a,b\n\"x\"y,z\n", 2, 1, "after the closing quote"},
        {"a,b\nc,d\"e\n", 2, 2, "quote inside"},
    };
    for (const auto& c : cases) {
        const CsvTable table = readCsv(c.text);
        // Fatal, because the lines below dereference the error.
        ASSERT_TRUE(table.error) << c.text;
        EXPECT_EQ(table.error->row, c.row) << c.text;
        EXPECT_EQ(table.error->column, c.column) << c.text;
        // Only a fragment of the wording is pinned, so the rest of the message can change freely.
        EXPECT_NE(table.error->text.find(c.words), std::string::npos) << table.error->text;
    }
}

}  // namespace
}  // namespace nimbrel
