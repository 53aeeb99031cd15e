/*
 * Runs parseSerialLine over a table of texts, each paired with the settings it must give or with
 * nullopt where it must be refused.
 */
#include <gtest/gtest.h>

#include "platform/SerialPort.h"

namespace nimbrel {
namespace {

TEST(SerialLine, ReadsSpeedAndFramingOrRefusesTheText) {
    struct Case {
        const char* text;
        std::optional<SerialLine> line;
    };
    // A speed alone means 8N1. The parity letter is accepted in lower case and comes back in upper
    // case: "9600 7e2" gives 7, 'E', 2.
    const Case cases[] = {
        {"115200", SerialLine{115200, 8, 'N', 1}},
        {"9600 7e2", SerialLine{9600, 7, 'E', 2}},
        {"57600 8O1", SerialLine{57600, 8, 'O', 1}},
        {"12345", std::nullopt},  // not a speed the line can run at
        {"115200 9N1", std::nullopt},
        {"115200 8X1", std::nullopt},
        {"115200 8N3", std::nullopt},
        {"", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto line = parseSerialLine(c.text);
        ASSERT_EQ(line.has_value(), c.line.has_value());
        // Both sides agree on has_value here, so past this point both can be dereferenced.
        if (!line) continue;
        EXPECT_EQ(line->baud, c.line->baud);
        EXPECT_EQ(line->dataBits, c.line->dataBits);
        EXPECT_EQ(line->parity, c.line->parity);
        EXPECT_EQ(line->stopBits, c.line->stopBits);
    }
}

}  // namespace
}  // namespace nimbrel
