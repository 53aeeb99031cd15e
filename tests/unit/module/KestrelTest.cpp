#include <gtest/gtest.h>

#include <fstream>

#include "engine/module/Kestrel.h"
#include "support/Bytes.h"
#include "support/TempDir.h"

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

TEST(Kestrel, AConfigurationTooLongToBeReadBackIsRefusedBeforeTheModuleIsOpened) {
    test::TempDir dir;
    const auto file = dir.path() / "config.ini";
    std::ofstream(file, std::ios::binary) << std::string(kConfigurationLimit + 1, 'x');
    Kestrel link((dir.path() / "no-port").string());  // opening it would fail with another error
    EXPECT_EQ(link.writeToModule(file), -1);
    EXPECT_EQ(link.errorNumber(), 261);
    EXPECT_EQ(link.linkErrorText(), "File size error!");

    // At the limit the file is taken: the next step is the port, which is not there.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << std::string(kConfigurationLimit, 'x');
    EXPECT_EQ(link.writeToModule(file), -1);
    EXPECT_NE(link.errorNumber(), 261);
}

}  // namespace
}  // namespace nimbrel
