/*
 * Checks the container that wraps a gzipped configuration: a 32-byte header holding payload
 * length, header size, "ZRNS" and a word sum, then the body and its zero padding. Expected
 * containers are laid out by hand with putLe32 and handContainer, so frameContainer and
 * unpackConfiguration are not merely compared with each other. A failure of the length, the
 * checksum, the decompression or the size limit must give its own error and no data.
 */
#include <gtest/gtest.h>

#include <random>

#include "protocol/ModuleContainer.h"
#include "support/Bytes.h"

namespace nimbrel {
namespace {

using test::fromHex;

// The lowest byte goes first, so 104 becomes 68 00 00 00. at() throws if the four bytes do not fit
// in b.
void putLe32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<std::uint8_t>(v >> (8 * i));
}

// gzip -n9 of "abc": 23 bytes.
const std::string kAbcGzip = "1f8b08000000000002034b4c4a0600c241243503000000";

/// A container laid out by hand: length, 32, "ZRNS", checksum, 16 zeros, body.
std::vector<std::uint8_t> handContainer(std::uint32_t length, std::uint32_t sum,
                                        const std::vector<std::uint8_t>& body) {
    // Length and sum are written as given, without a check against the body, so a test can build a
    // header that lies. Bytes 16..31 keep the zeros of this fill.
    std::vector<std::uint8_t> b(32, 0);
    putLe32(b, 0, length);
    putLe32(b, 4, 32);
    test::putText(b, 8, "ZRNS");
    putLe32(b, 12, sum);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

// As little-endian words the 24 bytes are 0x00088b1f, 0, 0x4c4b0302, 0xc200064a, 0x03352441 and 0,
// which add up to 0x1188b8ac modulo 2^32, the checksum used below.
std::vector<std::uint8_t> abcBody() {
    auto body = fromHex(kAbcGzip);
    body.push_back(0);  // 23 bytes + 1 zero of padding
    return body;
}

TEST(ModuleContainer, WordSumAddsLittleEndianWordsModulo32Bits) {
    // 1 + 0xffffffff wraps to 0, and adding 2 leaves 2.
    EXPECT_EQ(wordSum(fromHex("01000000ffffffff02000000")), 0x00000002u);
    EXPECT_EQ(wordSum(fromHex("78563412")), 0x12345678u);
    EXPECT_EQ(wordSum({}), 0u);
}

TEST(ModuleContainer, FramesBodyWithHeaderAndOneToFourZeroBytes) {
    struct Case {
        std::size_t bodyLength;
        std::uint32_t payloadLength;
    };
    // The payload length is (n / 4 + 1) * 4: 103 needs one zero byte to reach 104, while 100 and 4
    // are already whole words and still gain four.
    const Case cases[] = {{100, 104}, {101, 104}, {103, 104}, {1, 4}, {4, 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bodyLength);
        const std::vector<std::uint8_t> body(c.bodyLength, 0x01);
        const auto container = frameContainer(body);
        ASSERT_EQ(container.size(), 32 + c.payloadLength);
        std::vector<std::uint8_t> expected(32 + c.payloadLength, 0);
        putLe32(expected, 0, c.payloadLength);
        putLe32(expected, 4, 32);
        test::putText(expected, 8, "ZRNS");
        // Every full word of 0x01 bytes is 0x01010101; a partial one keeps its low bytes.
        std::uint32_t sum = static_cast<std::uint32_t>(c.bodyLength / 4) * 0x01010101u;
        // A 103-byte body leaves three bytes over, which add 0x00010101 to the 25 full words.
        for (std::size_t i = 0; i < c.bodyLength % 4; ++i) sum += 1u << (8 * i);
        putLe32(expected, 12, sum);
        for (std::size_t i = 0; i < c.bodyLength; ++i) expected[32 + i] = 0x01;
        EXPECT_EQ(container, expected);
    }
}

TEST(ModuleContainer, HundredByteBodyGivesThirtyTwoPlusHundredFourBytes) {
    const auto container = frameContainer(std::vector<std::uint8_t>(100, 0x01));
    EXPECT_EQ(container.size(), 136u);
    EXPECT_EQ(std::vector<std::uint8_t>(container.begin(), container.begin() + 4), fromHex("68000000"));
    // 100 / 4 = 25 = 0x19 words of 0x01010101 give 0x19191919; the zero padding adds nothing to
    // the sum.
    EXPECT_EQ(std::vector<std::uint8_t>(container.begin() + 12, container.begin() + 16), fromHex("19191919"));
    EXPECT_EQ(std::vector<std::uint8_t>(container.end() - 4, container.end()), fromHex("00000000"));
}

TEST(ModuleContainer, ReadsReceivedContainersOrSaysWhyNot) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> received;
        std::optional<ModuleError> error;
    };
    auto padded = handContainer(24, 0x1188b8ac, abcBody());
    padded.insert(padded.end(), 40, 0x1a);  // the transfer's padding to a whole block
    // The sum matches the four bytes, so the checksum passes and the failure has to come from
    // decompression.
    auto notGzip = handContainer(4, 0x64636261, fromHex("61626364"));
    auto cut = fromHex(kAbcGzip);
    cut.resize(16);  // the gzip stream ends early
    // Sixteen bytes hold the 10-byte gzip header, the 5 bytes of compressed data and one byte of
    // the trailer. "abc" could already be inflated from them, yet the result must still be an
    // error with no configuration.
    const std::uint32_t cutSum = wordSum(cut);
    // The huge length guards against 32-bit arithmetic: 32 + 0xffffffff wraps to 31, which would
    // look smaller than the data received.
    const Case cases[] = {
        {"as written", handContainer(24, 0x1188b8ac, abcBody()), std::nullopt},
        {"with transfer padding", padded, std::nullopt},
        {"length beyond the data", handContainer(28, 0x1188b8ac, abcBody()),
         ModuleError{252, "Incorrect file size !"}},
        {"huge length", handContainer(0xffffffff, 0x1188b8ac, abcBody()),
         ModuleError{252, "Incorrect file size !"}},
        {"shorter than a header", fromHex("18000000200000005a524e53"),
         ModuleError{252, "Incorrect file size !"}},
        {"empty", {}, ModuleError{252, "File size is zero!"}},
        {"checksum mismatch", handContainer(24, 0x1188b8ad, abcBody()),
         ModuleError{253, "File check sum error!"}},
        {"body not gzip", notGzip, ModuleError{258, "Uncompress fail!"}},
        {"gzip cut short", handContainer(16, cutSum, cut), ModuleError{258, "Uncompress fail!"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = unpackConfiguration(c.received);
        EXPECT_EQ(result.error, c.error);
        if (c.error) {
            EXPECT_TRUE(result.configuration.empty());
        } else {
            EXPECT_EQ(result.configuration, fromHex("616263"));
        }
    }
}

TEST(ModuleContainer, PackRefusesEmptyAndOversizedConfigurations) {
    // The parentheses around ModuleError keep the comma inside its braces from splitting the
    // macro's arguments.
    EXPECT_EQ(packConfiguration({}).error, (ModuleError{252, "Incorrect file size !"}));
    // A fixed seed gives the same noise on each run. Random bytes hardly compress, so the packed
    // form stays about as long as the input.
    std::mt19937 random(7);
    std::vector<std::uint8_t> noise(70000);
    for (auto& byte : noise) byte = static_cast<std::uint8_t>(random());
    EXPECT_EQ(packConfiguration(noise).error, (ModuleError{261, "File size error!"}));
}

TEST(ModuleContainer, ConfigurationLimitHoldsAfterDecompression) {
    const std::vector<std::uint8_t> atLimit(kConfigurationLimit, 'x');
    const auto packed = packConfiguration(atLimit);
    ASSERT_FALSE(packed.error);
    EXPECT_EQ(unpackConfiguration(packed.container).configuration, atLimit);

    // Packing accepts one byte over the limit, because equal bytes shrink to very little. Only
    // unpacking sees the full length and refuses it.
    const auto over = packConfiguration(std::vector<std::uint8_t>(kConfigurationLimit + 1, 'x'));
    ASSERT_FALSE(over.error);
    const auto result = unpackConfiguration(over.container);
    EXPECT_EQ(result.error, (ModuleError{261, "File size error!"}));
    EXPECT_TRUE(result.configuration.empty());
}

}  // namespace
}  // namespace nimbrel
