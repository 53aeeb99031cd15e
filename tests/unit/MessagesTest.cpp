/*
 * Guards the table of numbered user messages and the lookup on it. Selected texts are compared
 * character by character through a parameterized test, numbers without a text must give an empty
 * result, and a walk over the whole table checks its order, its range and its agreement with
 * messageText.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string_view>

#include "engine/Messages.h"

namespace nimbrel {
namespace {

struct TextCase {
    int number;
    std::string_view text;
};

// GoogleTest finds this overload by argument type and uses it to name the message when a case
// fails.
void PrintTo(const TextCase& c, std::ostream* os) {
    *os << "message " << c.number;
}

class MessagesTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(MessagesTextTest, HasExactText) {
    const TextCase& c = GetParam();
    EXPECT_EQ(messageText(c.number), c.text);
}

// Blanks at the edges belong to the texts, as in " is not valid." and "2.6.4 ", so trimming them
// breaks a case.
INSTANTIATE_TEST_SUITE_P(
    TextsEasilyMistyped, MessagesTextTest,
    ::testing::Values(TextCase{msg::kIsNotValid, " is not valid."}, TextCase{msg::kVersion, "2.6.4 "},
                      TextCase{msg::kConfirmStopLogin,
                               "Confirm to stop login?\nIf stop login, some information will lose."},
                      TextCase{msg::kRefreshAllDuplicateIps,
                               "\"Refresh all\" for devices with duplicate IP addresses is not allowed."},
                      TextCase{msg::kSearchAfterSeconds, "Search devices after %s seconds"},
                      TextCase{msg::kPleaseWait, "Please wait...."},
                      TextCase{msg::kJobSessionCheckFailed, "Login failed."},
                      TextCase{msg::kJobDisconnect, "Disconnect"},
                      TextCase{msg::kDeviceSearchOnly, "Device Search Only"}));

TEST(MessagesTest, UnknownNumbersHaveNoText) {
    // 4002 and 4157 lie inside the message range but have no text; they probe the lookup's gaps.
    for (int number : {0, -1, 4001, 4002, 4157, 4183, 4290}) {
        EXPECT_TRUE(messageText(number).empty()) << number;
    }
}

TEST(MessagesTest, TableIsSortedWithinRangeAndNonEmpty) {
    // Starting at 4001 makes 4002 the lowest number allowed, and the strict comparison rejects
    // duplicates as well as wrong order.
    int previous = 4001;
    for (const Message& m : messageTable()) {
        EXPECT_GT(m.number, previous) << "out of order or duplicated";
        EXPECT_LE(m.number, 4289) << m.number;
        EXPECT_FALSE(m.text.empty()) << m.number;
        EXPECT_EQ(messageText(m.number), m.text) << m.number;
        previous = m.number;
    }
}

}  // namespace
}  // namespace nimbrel
