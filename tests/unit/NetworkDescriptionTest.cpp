/*
 * Checks how a device's JSON network description is read. Input that is not a successful document
 * must give no result and an error text, without throwing. Within a successful one, unusable
 * entries are skipped, missing members get defaults, and text members written as other JSON types
 * are turned into text.
 */
#include <gtest/gtest.h>

#include <string>

#include "protocol/json/NetworkDescription.h"

namespace nimbrel {
namespace {

TEST(NetworkDescription, RefusesWhatIsNotASuccessfulDocumentAndNeverThrows) {
    // The brackets balance, so this is well-formed JSON and depth is the only thing wrong with its
    // syntax. A reader that recursed once per level could run out of stack.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const struct {
        const char* what;
        std::string document;
    } cases[] = {
        {"no success", R"({"version":3})"},
        {"success false", R"({"success":false})"},
        {"success not a boolean", R"({"success":"true"})"},
        {"not JSON", "<html>"},
        {"not an object", "[true]"},
        // A device could send this; the reader gives up rather than take the program down.
        {"nested past any document", deep},
        {"nested inside a member", R"({"success":true,"ifInfo":)" + deep + "}"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(parseNetworkDescription(c.document, &error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
}

TEST(NetworkDescription, ReadsModesInterfacesAndPagesSkippingWhatItCannotUse) {
    // Of the three config entries only the first has both a section and an item that are not
    // empty, so it alone is kept. The null mode is dropped as well.
    const auto parsed = parseNetworkDescription(R"({"success":true,"currentopMode":2,
        "opMode":[{"key":"ap","value":"AP","idx":2},null],
        "ifInfo":[{"ifName":"br0","LabelName":"LAN","idx":0,"opMode":[2,null,3]},{"ifName":"ath0"}],
        "uiInfo":{"ipAddress":{"config":[{"section":"netDev1","item":"ipv4Addr","supportIf":[0]},
                                         {"item":"noSection"},{"section":"s","item":""}]}}})");
    ASSERT_TRUE(parsed);
    // The document names no version, and 2 is what is then assumed.
    EXPECT_EQ(parsed->version, 2);
    EXPECT_EQ(parsed->currentOpMode, 2);
    ASSERT_EQ(parsed->modes.size(), 1u);
    EXPECT_EQ(parsed->modes[0].value, "AP");
    ASSERT_EQ(parsed->interfaces.size(), 2u);
    // The null between 2 and 3 is left out; it does not become 0, which could be a real mode
    // index.
    EXPECT_EQ(parsed->interfaces[0].modes, (std::vector<int>{2, 3}));
    EXPECT_TRUE(parsed->interfaces[1].modes.empty());
    ASSERT_EQ(parsed->pages.at("ipAddress").size(), 1u);
    EXPECT_EQ(parsed->pages.at("ipAddress")[0].item, "ipv4Addr");

    const auto empty = parseNetworkDescription(R"({"success":true})");
    ASSERT_TRUE(empty);
    // A missing current mode reads as -1, which cannot be confused with a mode whose idx is 0.
    EXPECT_EQ(empty->currentOpMode, -1);
    EXPECT_TRUE(empty->interfaces.empty());
}

TEST(NetworkDescription, TextMembersWrittenAsNumbersOrBooleansReadAsTheirText) {
    const struct {
        const char* written;
        const char* read;
    } cases[] = {
        {R"("198.18.0.9")", "198.18.0.9"},
        {"1", "1"},
        {"-7", "-7"},
        {"4294967295", "4294967295"},
        {"true", "true"},
        {"false", "false"},
        {"2.5", "2.5"},
        {"null", ""},
        {"[1]", ""},
        {"{}", ""},
    };
    for (const auto& c : cases) {
        // The written form is pasted in without added quotes, so it keeps its JSON type. It
        // appears three times, as the mode's value and as the page entry's label and value, to
        // cover each of these members.
        const std::string document =
            std::string(R"({"success":true,"opMode":[{"key":"k","value":)") + c.written +
            R"(,"idx":0}],"uiInfo":{"dhcp":{"config":[{"section":"lan","item":"proto",)" + R"("label":)" +
            c.written + R"(,"value":)" + c.written + "}]}}}";
        const auto parsed = parseNetworkDescription(document);
        ASSERT_TRUE(parsed) << c.written;
        ASSERT_EQ(parsed->modes.size(), 1u);
        EXPECT_EQ(parsed->modes[0].value, c.read) << c.written;
        // The entry survives even when its value reads as empty, because section and item are
        // present.
        ASSERT_EQ(parsed->pages.at("dhcp").size(), 1u);
        EXPECT_EQ(parsed->pages.at("dhcp")[0].value, c.read) << c.written;
        EXPECT_EQ(parsed->pages.at("dhcp")[0].label, c.read) << c.written;
    }
}

}  // namespace
}  // namespace nimbrel
