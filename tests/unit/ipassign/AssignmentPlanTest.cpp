#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "engine/ipassign/AssignmentPlan.h"
#include "support/TempDir.h"

namespace nimbrel {
namespace {

TEST(AssignmentPlan, CommaAndSemicolonFilesReadAlike) {
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"commas", "Device,IP,Mask,DHCP\n198.18.0.30,198.18.0.40,255.255.255.0,no\n198.18.0.31,,,yes\n"},
        {"semicolons",
         "Device;IP;Mask;DHCP\r\n198.18.0.30;198.18.0.40;255.255.255.0;no\r\n198.18.0.31;;;yes\r\n"},
        {"semicolons, quoted",
         "\"Device\";\"IP\";\"Mask\";\"DHCP\"\n\"198.18.0.30\";198.18.0.40;255.255.255.0;no\n"
         "198.18.0.31;;;\"yes\"\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const auto path = dir.path() / "plan.csv";
        std::ofstream(path, std::ios::binary) << c.text;
        std::vector<std::string> errors;
        const std::vector<PlanRow> rows = readAssignmentPlan(path, errors);
        EXPECT_TRUE(errors.empty()) << (errors.empty() ? "" : errors.front());
        ASSERT_EQ(rows.size(), 2U);
        EXPECT_EQ(rows[0].target, "198.18.0.30");
        EXPECT_EQ(rows[0].settings.ipAddress, "198.18.0.40");
        EXPECT_EQ(rows[0].settings.netmask, "255.255.255.0");
        EXPECT_FALSE(rows[0].settings.dhcp);
        EXPECT_EQ(rows[1].where, "row 3");
        EXPECT_TRUE(rows[1].settings.dhcp);
    }
}

TEST(AssignmentPlan, ClashesNameTheRowThatHadTheAddressFirst) {
    const auto local = [](const std::string& ip) { return ip == "198.18.0.6"; };
    const std::vector<AddressClaim> claims = {{"row 2", "198.18.0.20"},
                                              {"row 3", "198.18.0.6"},
                                              {"row 4", "198.18.0.21"},
                                              {"row 5", "198.18.0.20"}};
    const auto clashes = findAddressClashes(claims, local);
    ASSERT_EQ(clashes.size(), 2U);
    EXPECT_EQ(clashes[0].where, "row 3");
    EXPECT_EQ(addressClashText(clashes[0]), "198.18.0.6 is this computer's");
    EXPECT_EQ(clashes[1].where, "row 5");
    EXPECT_EQ(addressClashText(clashes[1]), "198.18.0.20 is already given to row 2");

    std::vector<std::string> errors;
    checkPlanRows({{"row 2", "198.18.0.30", {"198.18.0.20", "255.255.255.0", "", "", "", false}, ""},
                   {"row 3", "198.18.0.31", {"198.18.0.20", "255.255.255.0", "", "", "", false}, ""},
                   {"row 4", "198.18.0.32", {"", "", "", "", "", true}, ""}},
                  local, errors);
    EXPECT_EQ(errors, std::vector<std::string>{"row 3: 198.18.0.20 is already given to row 2"});
}

}  // namespace
}  // namespace nimbrel
