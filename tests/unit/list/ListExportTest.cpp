#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "engine/list/ListExport.h"
#include "support/TempDir.h"

namespace nimbrel {
namespace {

const ShownTable kTable{{"IP address", "Model name", "Note"},
                        {{"198.18.0.12", "ZC-210", "plain"},
                         {"198.18.0.10", "ZR-5000", "a, \"quoted\"\nvalue\\"},
                         {"198.18.0.11", "ZR-7000", "tab\there\x01"}}};

TEST(ListExport, CsvAndJsonKeepColumnAndRowOrderAndQuoteWhatNeedsIt) {
    EXPECT_EQ(formatCsv(kTable),
              "IP address,Model name,Note\r\n"
              "198.18.0.12,ZC-210,plain\r\n"
              "198.18.0.10,ZR-5000,\"a, \"\"quoted\"\"\nvalue\\\"\r\n"
              "198.18.0.11,ZR-7000,tab\there\x01\r\n");
    EXPECT_EQ(
        formatJson(kTable),
        "[\n"
        "  {\"IP address\": \"198.18.0.12\", \"Model name\": \"ZC-210\", \"Note\": \"plain\"},\n"
        "  {\"IP address\": \"198.18.0.10\", \"Model name\": \"ZR-5000\", "
        "\"Note\": \"a, \\\"quoted\\\"\\nvalue\\\\\"},\n"
        "  {\"IP address\": \"198.18.0.11\", \"Model name\": \"ZR-7000\", \"Note\": \"tab\\there\\u0001\"}\n"
        "]\n");
    EXPECT_EQ(formatJson({{"IP address"}, {}}), "[]\n");
}

TEST(ListExport, FormatFollowsTheFileName) {
    test::TempDir dir;
    const std::pair<const char*, std::string> cases[] = {
        {"list.json", formatJson(kTable)},
        {"LIST.JSON", formatJson(kTable)},
        {"list.csv", formatCsv(kTable)},
        {"list", formatCsv(kTable)},
    };
    for (const auto& [name, expected] : cases) {
        ASSERT_TRUE(writeListExport(dir.path() / name, kTable)) << name;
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
}

}  // namespace
}  // namespace nimbrel
