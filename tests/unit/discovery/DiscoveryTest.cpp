#include <gtest/gtest.h>

#include "protocol/Discovery.h"
#include "support/Bytes.h"

namespace nimbrel {
namespace {

using test::handMadeAnswer;

TEST(DiscoveryRequest, FromTenZeroZeroSevenIsByteExact) {
    const MacAddress mac = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    const DiscoveryRequest request = buildRequest("10.0.0.7", mac);

    std::vector<std::uint8_t> expected(68, 0);
    test::putBe16(expected, 0, 1);   // flags
    test::putBe16(expected, 2, 1);   // sectionCount
    test::putBe32(expected, 4, 32);  // tailLength
    std::copy(mac.begin(), mac.end(), expected.begin() + 20);
    test::putBe16(expected, 36, 1);   // group
    test::putBe16(expected, 38, 28);  // sectionLength
    test::putBe16(expected, 40, 0);   // command
    test::putBe16(expected, 42, 1);   // itemCount
    test::putBe16(expected, 44, 22);  // payloadLength
    test::putText(expected, 46, "10.0.0.7");
    test::putText(expected, 62, "15802");

    EXPECT_EQ(std::vector<std::uint8_t>(request.begin(), request.end()), expected);
}

TEST(DiscoveryRequest, RestampingClearsTheLongerPreviousAddress) {
    DiscoveryRequest request = buildRequest("198.18.100.200", MacAddress{1, 2, 3, 4, 5, 6});
    // The old address has 14 characters and the new one 8, so a stamp that only copied the new
    // text would leave "00.200" behind it in the slot.
    stampRequest(request, "10.0.0.7", MacAddress{});
    EXPECT_EQ(request, buildRequest("10.0.0.7", MacAddress{}));
}

TEST(DiscoveryAnswer, AcceptsWellFormedAnswerAndConvertsHeader) {
    const auto bytes = handMadeAnswer({});
    const auto answer = acceptAnswer(bytes);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->header.flags, 1);
    EXPECT_EQ(answer->header.kind, 3);
    EXPECT_EQ(answer->header.command, 1);
    EXPECT_EQ(answer->header.sectionLength, 218 - 40);
    EXPECT_EQ(answer->header.tailLength, 218u - 36);
    EXPECT_EQ(answer->header.senderMac, (MacAddress{0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}));
    EXPECT_EQ(answer->header.receiverMac, (MacAddress{0x02, 0, 0, 0, 0, 1}));
    EXPECT_EQ(answer->payload.size(), 218u - 46);
    EXPECT_EQ(slotText(answer->payload, 0, 33), "ZR-5000");
}

struct DropCase {
    const char* name;
    std::vector<std::uint8_t> bytes;
};

std::vector<DropCase> dropCases() {
    std::vector<DropCase> cases;
    auto good = handMadeAnswer({});

    auto shortOne = good;
    shortOne.resize(217);
    test::putBe16(shortOne, 38, 217 - 40);  // header right for its length, still too short
    cases.push_back({"217 bytes", shortOne});

    for (int delta : {-1, +1}) {
        auto off = good;
        // The datagram keeps its 218 bytes, so 178 is the one length that fits; 177 and 179 must
        // both fail, which rules out a mere upper or lower bound.
        test::putBe16(off, 38, static_cast<std::uint16_t>(218 - 40 + delta));
        cases.push_back({delta < 0 ? "sectionLength one short" : "sectionLength one long", off});
    }
    for (std::uint8_t kind : {0, 2, 4, 8}) {
        auto wrongKind = good;
        wrongKind[35] = kind;
        cases.push_back({"wrong kind", wrongKind});
    }
    // 0x0100 is the accepted command 1 with its bytes swapped, so it catches a comparison made
    // without byte-order conversion.
    for (std::uint16_t command : {0, 2, 0x0100}) {
        auto wrongCommand = good;
        test::putBe16(wrongCommand, 40, command);
        cases.push_back({"wrong command", wrongCommand});
    }
    cases.push_back({"empty", {}});
    return cases;
}

TEST(DiscoveryAnswer, DropsMalformedDatagrams) {
    for (const auto& c : dropCases()) {
        EXPECT_FALSE(acceptAnswer(c.bytes)) << c.name;
    }
}

TEST(DiscoveryAnswer, LongerAnswerWithoutInterfaceBitIsAccepted) {
    test::AnswerFields fields;
    fields.flags = 0x0001;
    fields.interfaceName = "ath0-extra-bytes";
    const auto bytes = handMadeAnswer(fields);
    // 218 bytes is a minimum and not an exact size: the long name stretches the datagram, and the
    // payload grows with it.
    ASSERT_GT(bytes.size(), 218u);
    const auto answer = acceptAnswer(bytes);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->payload.size(), bytes.size() - 46);
}

TEST(DiscoveryAnswer, SlotTextStaysInsideSlotAndPayload) {
    std::vector<std::uint8_t> payload(20, 'x');
    payload[3] = 0;
    EXPECT_EQ(slotText(payload, 0, 10), "xxx");
    EXPECT_EQ(slotText(payload, 4, 5), "xxxxx");    // no NUL: cut at the slot's end
    EXPECT_EQ(slotText(payload, 15, 16), "xxxxx");  // slot runs past the payload: cut there
    // An offset equal to the payload size, or far past it, yields empty text instead of a read out
    // of bounds.
    EXPECT_EQ(slotText(payload, 20, 16), "");
    EXPECT_EQ(slotText(payload, 400, 16), "");
}

}  // namespace
}  // namespace nimbrel
