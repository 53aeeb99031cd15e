#include <gtest/gtest.h>

#include "engine/module/Kestrel.h"
#include "support/Bytes.h"

namespace nimbrel {
namespace {

TEST(Kestrel, ResetAcknowledgementMayComeOneByteLate) {
    struct Case {
        const char* answer;
        bool accepted;
    };
    const Case cases[] = {
        {"abc1", true},      {"00abc1", true},    {"ab", true},   {"00c1", true},  // either byte of the pair
        {"0000c1", true},    {"00ab", true},      {"c1ab", true}, {"000000ab", false}, {"00", false},
        {"000000c1", false}, {"ff0000ff", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        EXPECT_EQ(isResetAcknowledgement(test::fromHex(c.answer)), c.accepted);
    }
}

}  // namespace
}  // namespace nimbrel
