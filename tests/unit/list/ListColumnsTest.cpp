/*
 * Checks how the device list presents its columns and lets the user pick them: the text and width
 * of a column, the stored caption file, and the exchange of captions between a shown and an
 * available list. The file tests put raw bytes in a temporary folder and compare what is read
 * back, so line endings and limits are tested exactly. In the choice tests the expectations build
 * on the state that earlier calls left, so their order matters.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "engine/list/ColumnChoice.h"
#include "engine/list/ListColumns.h"
#include "support/TempDir.h"

namespace nimbrel {
namespace {

// A line break in an SSID column cuts the text at the first line and adds the note. The break
// alone decides: "only\n" holds one name and still gets the note, while a Comment keeps its break
// untouched.
TEST(ListColumns, CellText) {
    struct Case {
        const char* caption;
        const char* value;
        const char* shown;
    };
    const Case cases[] = {
        {"SSID", "net-a\nnet-b", "net-a   *Multiple SSID enabled"},
        {"WLAN SSID 2", "only\n", "only   *Multiple SSID enabled"},
        {"SSID", "net-a", "net-a"},
        {"Comment", "a\nb", "a\nb"},
        {"SSID", "", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(cellText(c.caption, c.value), c.shown) << c.caption << c.value;
}

// The expected widths fit ten per character plus five, with a floor of 50. The 15 characters known
// for "IP address" give 155, and 2 would give 25, so "Up" gets 50. "Uptime" is not in the map, so
// its own 6 letters count and give 65.
TEST(ListColumns, Widths) {
    const std::map<std::string, std::size_t> widths{{"IP address", 15}, {"Up", 2}};
    EXPECT_EQ(customColumnWidth("IP address", widths), 155);
    EXPECT_EQ(customColumnWidth("Up", widths), 50);
    EXPECT_EQ(customColumnWidth("Uptime", widths), 65);
    EXPECT_EQ(initialColumnWidth("No"), 50);
    EXPECT_EQ(initialColumnWidth("Model name"), 105);
}

TEST(ListColumns, ColumnFileRoundTripWithCrLf) {
    test::TempDir dir;
    const auto file = dir.path() / "CLIST";
    // A file that does not exist reads as no list at all, which differs from an empty list.
    EXPECT_FALSE(readColumnList(file));
    ASSERT_TRUE(writeColumnList(file, {"IP address", "SSID"}));
    // Opened as binary so that the carriage returns reach the comparison on every platform.
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, "IP address\r\nSSID\r\n");
    EXPECT_EQ(readColumnList(file), (std::vector<std::string>{"IP address", "SSID"}));
    // Writing does not create a missing folder; it reports failure.
    EXPECT_FALSE(writeColumnList(dir.path() / "missing" / "CLIST", {"x"}));
}

using Captions = std::vector<std::string>;

TEST(ListColumns, ColumnFileKeepsEachCaptionThatCanHeadAColumnOnce) {
    test::TempDir dir;
    const auto file = dir.path() / "CLIST";
    const std::string tooLong(kLongestColumnCaption + 1, 'x');
    const std::string longest(kLongestColumnCaption, 'y');
    struct Case {
        const char* name;
        std::string bytes;
        Captions captions;
    };
    // A bare line feed ends a line as well as CR LF does, but a carriage return in the middle, as
    // in "C\rD", is a control character and drops the whole line. A last line without an ending,
    // as "SSID" in the third case, still counts.
    const Case cases[] = {
        {"duplicates once, first place kept",
         "SSID\r\nIP address\r\nSSID\r\nIP address\n",
         {"SSID", "IP address"}},
        {"empty lines, the number column, control characters",
         "\r\nNo\r\nA\tB\r\nC\rD\r\n\x1b[2J\r\nUptime\r\n\r\n",
         {"Uptime"}},
        {"over-long dropped, the longest kept", tooLong + "\r\n" + longest + "\r\nSSID", {longest, "SSID"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The temporary stream is closed at the end of this statement, so the bytes are on disk
        // before the read below; truncation removes the previous case.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << c.bytes;
        EXPECT_EQ(readColumnList(file), c.captions);
    }
}

TEST(ListColumns, ColumnFileOfHalfAMillionCaptionsReadsNoMoreThanTheListShows) {
    test::TempDir dir;
    const auto file = dir.path() / "CLIST";
    {
        // The inner block closes the stream, and so flushes it, before the file is read.
        std::ofstream out(file, std::ios::binary);
        for (int i = 0; i < 500000; ++i) out << "Caption " << i << "\r\n";
    }
    const auto captions = readColumnList(file);
    ASSERT_TRUE(captions);
    ASSERT_EQ(captions->size(), kMostListColumns);
    EXPECT_EQ(captions->front(), "Caption 0");
    // Numbering starts at 0, so the last caption kept is one below the limit: the first ones win,
    // in file order.
    EXPECT_EQ(captions->back(), "Caption " + std::to_string(kMostListColumns - 1));

    // Past the part that is read, a line the limit cuts is not taken for a caption.
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        // The long line starts at byte 3 and is as long as the read limit, so the limit falls 3
        // bytes before its end and "B" lies wholly beyond it.
        out << "A\r\n" << std::string(kColumnListMostBytes, 'z') << "\r\nB\r\n";
    }
    EXPECT_EQ(readColumnList(file), Captions{"A"});
}

TEST(ColumnChoice, ShowsNoMoreThanTheListTakes) {
    std::map<std::string, std::size_t> known;
    // Counting from 1000 gives the names equal length, so the map's text order is also their
    // numeric order.
    for (std::size_t i = 0; i < kMostListColumns + 10; ++i) known["Item " + std::to_string(1000 + i)] = 4;
    known["Bad\x1b]0;title\x07"] = 4;
    ColumnChoice choice;
    choice.init(Captions{"Model name"}, {});
    choice.fillAvailable(known);
    EXPECT_EQ(choice.available().size(), kMostListColumns + 10);  // the caption with escapes is no column
    choice.addAll();
    EXPECT_EQ(choice.shown().size(), kMostListColumns);
    // One caption was shown already, so the limit leaves room for all but one of its number: of
    // limit + 10 available, limit - 1 move and 11 stay.
    EXPECT_EQ(choice.available().size(), 11u);
    // With the shown list full, an add moves nothing, and the selected captions must stay
    // available rather than vanish.
    choice.add({0, 1});
    EXPECT_EQ(choice.shown().size(), kMostListColumns);
    EXPECT_EQ(choice.available().size(), 11u);
    // The removal frees one place and makes 12 available; of the two then selected only one fits,
    // which brings the count back to 11.
    choice.remove({0});
    choice.add({0, 1});
    EXPECT_EQ(choice.shown().size(), kMostListColumns);
    EXPECT_EQ(choice.available().size(), 11u);

    ColumnChoice fromList;
    Captions many{"No"};
    for (std::size_t i = 0; i < kMostListColumns + 5; ++i) many.push_back("C" + std::to_string(i));
    // Without stored captions the list's own are taken, and the same limit holds on this way in.
    fromList.init(std::nullopt, many);
    EXPECT_EQ(fromList.shown().size(), kMostListColumns);
}

TEST(ColumnChoice, Moves) {
    ColumnChoice choice;
    choice.init(Captions{"Model name", "IP address"}, {});
    // Captions already shown are left out of the available list.
    choice.fillAvailable({{"A", 1}, {"B", 1}, {"C", 1}, {"IP address", 1}, {"Model name", 1}});
    EXPECT_EQ(choice.available(), (Captions{"A", "B", "C"}));

    choice.add({0, 1});  // A above B: taken from the bottom up
    EXPECT_EQ(choice.shown(), (Captions{"Model name", "IP address", "B", "A"}));
    EXPECT_EQ(choice.available(), (Captions{"C"}));

    // Only a single selected row can move; two rows or none give no new position.
    EXPECT_EQ(choice.moveUp({0, 1}), std::nullopt);
    EXPECT_EQ(choice.moveUp({}), std::nullopt);
    // The result is the row's new index, so a selection can follow it. At either end the row stays
    // put and its own index comes back.
    EXPECT_EQ(choice.moveUp({0}), 0);
    EXPECT_EQ(choice.moveDown({3}), 3);
    EXPECT_EQ(choice.moveUp({3}), 2);
    EXPECT_EQ(choice.shown(), (Captions{"Model name", "IP address", "A", "B"}));
    EXPECT_EQ(choice.moveDown({0}), 1);
    EXPECT_EQ(choice.shown(), (Captions{"IP address", "Model name", "A", "B"}));

    choice.remove({3});
    EXPECT_EQ(choice.available(), (Captions{"C", "B"}));
    choice.removeAll();
    EXPECT_TRUE(choice.shown().empty());
    // Removed captions go to the end of the available list in the order they were shown; they are
    // not sorted in again.
    EXPECT_EQ(choice.available(), (Captions{"C", "B", "IP address", "Model name", "A"}));
    choice.addAll();
    EXPECT_TRUE(choice.available().empty());
    EXPECT_EQ(choice.shown().size(), 5u);
}

TEST(ColumnChoice, DefaultAndInit) {
    ColumnChoice choice;
    // The number column is not part of the choice, so "No" is dropped from the list's captions.
    choice.init(std::nullopt, {"No", "SSID", "IP address"});
    EXPECT_EQ(choice.shown(), (Captions{"SSID", "IP address"}));
    choice.fillAvailable({{"Model name", 1}, {"SSID", 1}, {"Uptime", 1}});
    choice.restoreDefault();
    const auto& defaults = defaultColumnCaptions();
    EXPECT_EQ(choice.shown(), Captions(defaults.begin(), defaults.end()));
    // "SSID" was shown but is no default, so it returns behind "Uptime"; "Model name" is a default
    // and leaves the available list.
    EXPECT_EQ(choice.available(), (Captions{"Uptime", "SSID"}));

    ColumnChoice fromFile;
    // Stored captions take precedence over those the list has now.
    fromFile.init(Captions{"Uptime"}, {"No", "SSID"});
    EXPECT_EQ(fromFile.shown(), (Captions{"Uptime"}));
}

}  // namespace
}  // namespace nimbrel

namespace nimbrel {
namespace {

// The cell is read as a sum of flags, with 1 as the base protocol: 17 is 16 + 1 and 2049 is 2048 +
// 1. In 9 = 8 + 1 the 8 has no name. An empty cell or one that is not a number gives no text.
TEST(ListColumnsTest, ProtocolVersionNamesTheCapabilitiesItCarries) {
    const struct {
        const char* cell;
        const char* names;
    } cases[] = {
        {"17", "base protocol, AES command cipher"},
        {"5", "base protocol, user-name login"},
        {"3", "base protocol, describes its interfaces"},
        {"2049", "base protocol, web cookie per request"},
        {"9", "base protocol, 8"},  // a flag without a name keeps its number
        {"", ""},
        {"x1", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(capabilityNames(c.cell), c.names) << c.cell;
}

}  // namespace
}  // namespace nimbrel
