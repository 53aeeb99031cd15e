// Reading request targets: each piece percent-decoded on its own, malformed escapes refused.

#include <gtest/gtest.h>

#include "service/http/UrlText.h"

namespace nimbrel::service {
namespace {

// A refusal is nullopt, which differs from a successful empty result: "" decodes to "", while "%4"
// gives no value at all.
TEST(HttpUrlTextTest, DecodesEscapesAndRefusesMalformedOnes) {
    struct Case {
        const char* text;
        bool plusIsSpace;
        std::optional<std::string> decoded;
    };
    // Hex digits are taken in either case, and '+' turns into a space only when the flag asks for
    // it. "a%00b" is a well-formed escape but is refused, because it would put a NUL byte into the
    // text.
    for (const auto& c : std::vector<Case>{{"a%20b", false, "a b"},
                                           {"%41%7a", false, "Az"},
                                           {"a+b", false, "a+b"},
                                           {"a+b", true, "a b"},
                                           {"100%", false, std::nullopt},
                                           {"%4", false, std::nullopt},
                                           {"%g0", false, std::nullopt},
                                           {"a%00b", false, std::nullopt},
                                           {"", false, ""}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(percentDecode(c.text, c.plusIsSpace), c.decoded);
    }
}

TEST(HttpUrlTextTest, SplitsPathsAndQueriesBeforeDecoding) {
    using Segments = std::vector<std::string>;
    EXPECT_EQ(splitPath("/"), Segments{});
    // The split comes before the decoding, so the escaped slash stays inside its segment and does
    // not make a fifth one.
    EXPECT_EQ(splitPath("/api/v1/devices/aa%2Fbb"), (Segments{"api", "v1", "devices", "aa/bb"}));
    // Doubled and trailing slashes are kept as empty segments, so "/a//b/" is not the same path as
    // "/a/b".
    EXPECT_EQ(splitPath("/a//b/"), (Segments{"a", "", "b", ""}));
    EXPECT_EQ(splitPath("api/v1"), std::nullopt);
    EXPECT_EQ(splitPath("/a/%zz"), std::nullopt);

    using Pairs = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(parseQuery(""), Pairs{});
    // An escaped '=' or '&' belongs to the value. The empty piece between "&&" is dropped, "sort"
    // gets an empty value, and "=v" keeps its empty name.
    EXPECT_EQ(parseQuery("filter=model%3DZR%26x&&sort&=v&page=2"),
              (Pairs{{"filter", "model=ZR&x"}, {"sort", ""}, {"", "v"}, {"page", "2"}}));
    EXPECT_EQ(parseQuery("name=O%27Brien%22%3B+DROP"), (Pairs{{"name", "O'Brien\"; DROP"}}));
    // One bad escape refuses the whole query, not just its pair.
    EXPECT_EQ(parseQuery("a=%"), std::nullopt);
}

}  // namespace
}  // namespace nimbrel::service
