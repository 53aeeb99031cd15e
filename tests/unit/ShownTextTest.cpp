/*
 * Runs one table of awkward texts through shownText and utf8Text, and then through a JSON document
 * and back. Both functions write bytes that are not well-formed UTF-8 as visible escapes;
 * shownText does the same to control characters, which utf8Text lets through. The JSON test reuses
 * the utf8Text column, since that is what a reader of the document must get back, for values and
 * for object keys alike.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/ShownText.h"
#include "support/Utf8Check.h"

namespace nimbrel {
namespace {

struct TextCase {
    const char* what;
    // A std::string and not a pointer, so that the NUL case can carry its length.
    std::string raw;
    std::string shown;  // shownText()
    std::string utf8;   // utf8Text()
};

// Some literals are split because a hex escape takes in every hex digit after it: \x9b followed by
// 31m would swallow the 31. The last case shows that a backslash is not escaped, so shown text
// cannot be turned back into the original with certainty.
const TextCase kCases[] = {
    {"plain", "ZR-5000 1.2.3", "ZR-5000 1.2.3", "ZR-5000 1.2.3"},
    {"title sequence", "\x1b]0;owned\x07", "\\x1b]0;owned\\x07", "\x1b]0;owned\x07"},
    {"clear screen", "\x1b[2J\x1b[H", "\\x1b[2J\\x1b[H", "\x1b[2J\x1b[H"},
    {"carriage return", "ok\rFAIL", "ok\\x0dFAIL", "ok\rFAIL"},
    {"line feed and tab", "a\nb\tc", "a\\x0ab\\x09c", "a\nb\tc"},
    {"NUL", std::string("a\0b", 3), "a\\x00b", std::string("a\0b", 3)},
    {"DEL", "a\x7f", "a\\x7f", "a\x7f"},
    {"C1 CSI as UTF-8",
     "\xc2\x9b"
     "31m",
     "\\u009b31m",
     "\xc2\x9b"
     "31m"},
    {"lone C1 byte",
     "\x9b"
     "31m",
     "\\x9b31m", "\\x9b31m"},
    {"Latin-1 text", "Caf\xe9", "Caf\\xe9", "Caf\\xe9"},
    {"UTF-8 text", "Caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xa1", "Caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xa1",
     "Caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xa1"},
    {"overlong slash", "\xc0\xaf", "\\xc0\\xaf", "\\xc0\\xaf"},
    {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80", "\\xed\\xa0\\x80"},
    {"past U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80", "\\xf4\\x90\\x80\\x80"},
    {"cut sequence", "\xe2\x82", "\\xe2\\x82", "\\xe2\\x82"},
    {"cut sequence before text",
     "\xe2"
     "ab",
     "\\xe2"
     "ab",
     "\\xe2"
     "ab"},
    {"backslash", "C:\\x1b", "C:\\x1b", "C:\\x1b"},
};

TEST(ShownText, ControlsAndBytesThatAreNotUtf8BecomeVisibleEscapes) {
    for (const TextCase& c : kCases) {
        EXPECT_EQ(shownText(c.raw), c.shown) << c.what;
        EXPECT_EQ(utf8Text(c.raw), c.utf8) << c.what;
        EXPECT_TRUE(test::isWellFormedUtf8(utf8Text(c.raw))) << c.what;
        // What is shown holds no control a terminal acts on.
        for (const char ch : shownText(c.raw)) {
            // Where char is signed, the bytes of UTF-8 text are negative and would fail the
            // comparison with 0x20.
            const auto byte = static_cast<unsigned char>(ch);
            EXPECT_TRUE(byte >= 0x20 && byte != 0x7f) << c.what;
        }
    }
}

TEST(ShownText, JsonDocumentsAreValidUtf8AndHoldNoRawControls) {
    Json::Value root(Json::objectValue);
    for (const TextCase& c : kCases) {
        root["values"][c.raw] = c.raw;
        root["list"].append(c.raw);
    }
    for (const bool emitUtf8 : {false, true}) {
        Json::StreamWriterBuilder builder;
        builder["indentation"] = "  ";
        builder["emitUTF8"] = emitUtf8;
        const std::string text = jsonText(root, builder);
        EXPECT_TRUE(test::isWellFormedUtf8(text)) << text;
        for (const char ch : text) {
            const auto byte = static_cast<unsigned char>(ch);
            // The newline is allowed for the writer's own indentation.
            EXPECT_TRUE((byte >= 0x20 || ch == '\n') && byte != 0x7f) << int(byte);
        }
        // This control is well-formed UTF-8 and both its bytes are above 0x7f, so the checks above
        // would let it pass.
        EXPECT_EQ(text.find("\xc2\x9b"), std::string::npos);

        Json::Value back;
        std::string errors;
        const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
        ASSERT_TRUE(reader->parse(text.data(), text.data() + text.size(), &back, &errors)) << errors;
        // Every text reads back as it was, except bytes that are not UTF-8: those as their escapes.
        for (Json::ArrayIndex i = 0; i < std::size(kCases); ++i) {
            EXPECT_EQ(back["list"][i].asString(), kCases[i].utf8) << kCases[i].what;
            EXPECT_EQ(back["values"][kCases[i].utf8].asString(), kCases[i].utf8) << kCases[i].what;
        }
    }
}

}  // namespace
}  // namespace nimbrel
