/*
 * Checks that command frames are built and parsed according to one byte layout: a 46-byte header
 * followed by the payload. Small helpers write frames by hand, independently of the builders, so
 * an error shared by a builder and its parser cannot cancel out. Built requests are compared with
 * hand-made ones, hand-made answers are fed to the parsers, and the last two tests send builder
 * output through the parser of the opposite side. Parsers take the raw frame together with its
 * header converted by hostHeader, and the cases with cut payloads or trailing padding test how far
 * they may read.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>

#include "protocol/CommandMessages.h"
#include "support/Bytes.h"

namespace nimbrel {
namespace {

using Bytes = std::vector<std::uint8_t>;

const MacAddress kHostMac = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
const MacAddress kDeviceMac = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
// Host first, device second, as in a request. The two addresses differ, so a swapped pair shows up
// in the comparisons.
const FrameAddress kAddress{kHostMac, kDeviceMac};

Bytes raw(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

/// A length-prefixed text written by hand.
Bytes prefixed(std::string_view text) {
    // The length is two bytes, big-endian, and there is no terminating NUL: "dhcp" becomes 00 04
    // followed by four letters, and an empty text is just 00 00.
    Bytes b(2 + text.size());
    test::putBe16(b, 0, static_cast<std::uint16_t>(text.size()));
    test::putText(b, 2, text);
    return b;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

/// A request laid out from the command table: sectionCount 1, tailLength = payload + 10,
/// sectionLength = payload + 6, host MAC then device MAC, reserved fields zero.
Bytes handMadeRequest(std::uint16_t flags, std::uint8_t kind, std::uint16_t group, std::uint16_t command,
                      std::uint16_t itemCount, const Bytes& payload) {
    // The two lengths count from different places: the tail starts at offset 36, the section body
    // at offset 40. A 4-byte payload gives a 50-byte frame with tailLength 14, sectionLength 10
    // and payloadLength 4.
    Bytes b(46, 0);
    test::putBe16(b, 0, flags);
    test::putBe16(b, 2, 1);
    test::putBe32(b, 4, static_cast<std::uint32_t>(payload.size() + 10));
    std::copy(kHostMac.begin(), kHostMac.end(), b.begin() + 20);
    std::copy(kDeviceMac.begin(), kDeviceMac.end(), b.begin() + 26);
    b[35] = kind;
    test::putBe16(b, 36, group);
    test::putBe16(b, 38, static_cast<std::uint16_t>(payload.size() + 6));
    test::putBe16(b, 40, command);
    test::putBe16(b, 42, itemCount);
    test::putBe16(b, 44, static_cast<std::uint16_t>(payload.size()));
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

/// A device's answer as received: `trailing` follows the payload (an enciphered frame's padding
/// section stays there after deciphering) and `payloadClaim` can overstate the payload.
Bytes handMadeAnswer(std::uint16_t group, std::uint16_t command, std::uint16_t itemCount,
                     const Bytes& payload, std::optional<std::uint16_t> payloadClaim = std::nullopt,
                     const Bytes& trailing = {}) {
    Bytes b(46, 0);
    // The tail covers the trailing section too, while sectionLength below covers the first section
    // alone. A 2-byte payload followed by 16 bytes of padding gives a tail of 28 and a
    // sectionLength of 8.
    const std::size_t tail = payload.size() + trailing.size() + 10;
    test::putBe16(b, 0, 1);
    test::putBe16(b, 2, trailing.empty() ? 1 : 2);
    test::putBe32(b, 4, static_cast<std::uint32_t>(tail));
    test::putBe32(b, 16, 7);
    // The sender's address comes first, so the order is the reverse of a request.
    std::copy(kDeviceMac.begin(), kDeviceMac.end(), b.begin() + 20);
    std::copy(kHostMac.begin(), kHostMac.end(), b.begin() + 26);
    b[35] = 3;
    test::putBe16(b, 36, group);
    test::putBe16(b, 38, static_cast<std::uint16_t>(payload.size() + 6));
    test::putBe16(b, 40, command);
    test::putBe16(b, 42, itemCount);
    // An overstated claim changes this field alone. The tail and section lengths keep the true
    // size, so a parser that trusts payloadLength by itself would read past the end.
    test::putBe16(b, 44, payloadClaim.value_or(static_cast<std::uint16_t>(payload.size())));
    b.insert(b.end(), payload.begin(), payload.end());
    b.insert(b.end(), trailing.begin(), trailing.end());
    return b;
}

FrameHeader hostHeader(std::span<const std::uint8_t> frame) {
    // The frame must hold at least 46 bytes, since first<46>() does not check the length. The
    // helpers above guarantee it by starting from a 46-byte header.
    return headerToHost(frame.first<46>());
}

// A padding section: group 100, its length, then that many zero bytes.
Bytes paddingSection(std::uint16_t zeros) {
    // The length field counts the zeros without the 4-byte section header, so paddingSection(12)
    // is 16 bytes long.
    Bytes b(4 + zeros, 0);
    test::putBe16(b, 0, 100);
    test::putBe16(b, 2, zeros);
    return b;
}

TEST(CommandMessages, RequestFramesFollowTheCommandTable) {
    Md5Digest digest;
    // Gives the bytes f0 to ff; as they differ from one another, a shifted or reordered digest
    // would not compare equal.
    for (std::size_t i = 0; i < digest.size(); ++i) digest[i] = static_cast<std::uint8_t>(0xf0 + i);
    const std::vector<SetInfoPair> dhcp = {{"netDev1", "dhcp", "ENABLE"}};

    struct Case {
        const char* name;
        Frame built;
        Bytes expected;
    };
    // Flags are 1, or 5 when hello logs in by user name, even if that name is empty; without that
    // mode the name is dropped. The user name travels without a length prefix, unlike the texts in
    // set values. Locate is inverted: 0 switches it on and 1 off. The item count does not follow
    // the payload: a plain hello counts 1 with nothing behind it, while the queries without
    // payload count 0.
    const Case cases[] = {
        {"hello", *buildHello(kAddress, false, "admin"), handMadeRequest(1, 2, 0, 10, 1, {})},
        {"hello with user", *buildHello(kAddress, true, "admin"),
         handMadeRequest(5, 2, 0, 10, 1, raw("admin"))},
        {"hello with empty user", *buildHello(kAddress, true, ""), handMadeRequest(5, 2, 0, 10, 1, {})},
        {"login", buildLogin(kAddress, digest),
         handMadeRequest(1, 5, 0, 12, 1, Bytes(digest.begin(), digest.end()))},
        {"interface info", buildGetInterfaceInfo(kAddress), handMadeRequest(1, 5, 2, 24, 0, {})},
        {"set values", *buildSetValues(kAddress, dhcp),
         handMadeRequest(1, 6, 3, 30, 1, cat({prefixed("netDev1"), prefixed("dhcp"), prefixed("ENABLE")}))},
        {"locate on", buildLocate(kAddress, true), handMadeRequest(1, 5, 2, 40, 1, {0})},
        {"locate off", buildLocate(kAddress, false), handMadeRequest(1, 5, 2, 40, 1, {1})},
        {"start upgrade", buildStartUpgrade(kAddress, 0x00a1b2c3),
         handMadeRequest(1, 6, 3, 50, 1, {0x00, 0xa1, 0xb2, 0xc3})},
        {"query received size", buildQueryReceivedSize(kAddress), handMadeRequest(1, 5, 3, 52, 0, {})},
        {"commit", buildCommitFirmware(kAddress), handMadeRequest(1, 6, 3, 54, 0, {})},
        {"query progress", buildQueryUpgradeProgress(kAddress), handMadeRequest(1, 5, 3, 56, 0, {})},
        {"reboot", buildReboot(kAddress), handMadeRequest(1, 6, 4, 100, 1, {0, 0, 0, 0})},
    };
    for (const Case& c : cases) EXPECT_EQ(c.built, c.expected) << c.name;
}

TEST(CommandMessages, GetValuesRequestCarriesTheBasicInformationList) {
    const auto frame = buildGetValues(kAddress, basicInfoPairs());
    ASSERT_TRUE(frame);
    const Bytes& f = *frame;
    // 22 texts of 5 x "board", 6 x "netDev1" and the eleven keys: 44 + 67 + 101 payload bytes.
    ASSERT_EQ(f.size(), 46u + 212);
    // The zero-filled payload serves just to produce the right lengths; the comparison stops after
    // the 46 header bytes, and the texts are checked separately below.
    const Bytes expectedHead = handMadeRequest(1, 5, 2, 20, 11, Bytes(212));
    EXPECT_TRUE(std::equal(f.begin(), f.begin() + 46, expectedHead.begin()));
    // The first pair takes 2 + 5 + 2 + 9 = 18 bytes, so it ends at offset 64; the second, with a
    // 10-letter key, takes 19 and ends at 83.
    EXPECT_EQ(Bytes(f.begin() + 46, f.begin() + 64), cat({prefixed("board"), prefixed("modelName")}));
    EXPECT_EQ(Bytes(f.begin() + 64, f.begin() + 83), cat({prefixed("board"), prefixed("deviceName")}));
    // The last pair takes 2 + 7 + 2 + 11 = 22 bytes, which shows that the list ends exactly at the
    // end of the frame.
    EXPECT_EQ(Bytes(f.end() - 22, f.end()), cat({prefixed("netDev1"), prefixed("ipv4GateWay")}));
}

TEST(CommandMessages, OversizedRequestsAreRefused) {
    // One triple of 1 + 1 + n text bytes and 6 length bytes: 46 + 8 + n = 1024 at n = 970.
    auto triple = [](std::size_t valueSize) {
        return std::vector<SetInfoPair>{{"s", "k", std::string(valueSize, 'v')}};
    };
    // Two length prefixes and the one-letter section make 5 bytes, so 46 + 5 + n reaches 1024 at n
    // = 973.
    auto pair = [](std::size_t keySize) { return std::vector<QueryPair>{{"s", std::string(keySize, 'k')}}; };
    struct Case {
        const char* name;
        std::optional<Frame> built;
        std::size_t expectedSize;  // 0: refused
    };
    // Two separate limits apply. Value requests may fill a frame of 1024 bytes, whereas the hello
    // is bounded by its user name: 256 bytes pass and 257 are refused, although that frame would
    // be just 303 bytes long.
    const Case cases[] = {
        {"hello, 256-byte user", buildHello(kAddress, true, std::string(256, 'u')), 46 + 256},
        {"hello, 257-byte user", buildHello(kAddress, true, std::string(257, 'u')), 0},
        {"set values, 1024 bytes", buildSetValues(kAddress, triple(970)), 1024},
        {"set values, 1025 bytes", buildSetValues(kAddress, triple(971)), 0},
        {"get values, 1024 bytes", buildGetValues(kAddress, pair(973)), 1024},
        {"get values, 1025 bytes", buildGetValues(kAddress, pair(974)), 0},
    };
    for (const Case& c : cases) {
        // Zero can mark a refusal because even a frame without payload has 46 bytes.
        if (c.expectedSize == 0) {
            EXPECT_FALSE(c.built) << c.name;
        } else {
            // ASSERT leaves the test on an empty optional, so the dereference below is not
            // reached.
            ASSERT_TRUE(c.built) << c.name;
            EXPECT_EQ(c.built->size(), c.expectedSize) << c.name;
        }
    }
}

TEST(CommandMessages, ChallengeText) {
    Bytes text32(32);
    // Runs from A to Z and starts over, so the 32 characters end in F; index 26 gives A again.
    for (std::size_t i = 0; i < text32.size(); ++i) text32[i] = static_cast<std::uint8_t>('A' + i % 26);
    struct Case {
        const char* name;
        bool userNameLogin;
        Bytes frame;
        std::string expected;
    };
    // Without user name login the payload is a big-endian signed 32-bit number turned into decimal
    // text, so ff ff ff ff reads "-1". Fewer than four payload bytes give "0", even when padding
    // behind them would fill the gap. With user name login the text ends at the first NUL, after
    // 32 characters or at the end of the frame, whichever comes first: the frame claiming 32 bytes
    // but holding 5 yields "short".
    const Case cases[] = {
        {"all ones", false, handMadeAnswer(0, 11, 1, {0xff, 0xff, 0xff, 0xff}), "-1"},
        {"2^31", false, handMadeAnswer(0, 11, 1, {0x80, 0x00, 0x00, 0x00}), "-2147483648"},
        {"positive", false, handMadeAnswer(0, 11, 1, {0x00, 0x01, 0xe2, 0x40}), "123456"},
        {"number cut short", false, handMadeAnswer(0, 11, 1, {0x12, 0x34}), "0"},
        {"number, padding behind a short payload", false,
         handMadeAnswer(0, 11, 1, {0x12, 0x34}, std::nullopt, paddingSection(12)), "0"},
        {"32 characters, no NUL", true, handMadeAnswer(0, 11, 1, cat({text32, raw("tail")})),
         "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEF"},
        {"text up to NUL", true, handMadeAnswer(0, 11, 1, cat({raw("k3y"), Bytes(29, 0)})), "k3y"},
        {"text cut by the frame", true, handMadeAnswer(0, 11, 1, raw("short"), 32), "short"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(challengeText(c.frame, hostHeader(c.frame), c.userNameLogin), c.expected) << c.name;
    }
}

TEST(CommandMessages, FixedAnswersAreReadAtTheirOffsets) {
    const Bytes login = handMadeAnswer(0, 13, 1, {0x02});
    // One byte followed by two 16-bit numbers: 01, then 13 89 = 5001, then 00 00.
    const Bytes start = handMadeAnswer(3, 51, 1, {0x01, 0x13, 0x89, 0x00, 0x00});
    const Bytes size = handMadeAnswer(3, 53, 1, {0x00, 0x10, 0x00, 0x01});
    // Big-endian again: 08 3a is 8 * 256 + 58 = 2106. Reading the bytes the other way round would
    // give 14856.
    const Bytes commit = handMadeAnswer(3, 55, 1, {0x08, 0x3a});
    const Bytes progress = handMadeAnswer(3, 57, 1, {0x00, 0x4b});
    const Bytes reboot = handMadeAnswer(4, 101, 1, {0x00, 0x00});

    EXPECT_EQ(loginStatus(login, hostHeader(login)), 2);
    EXPECT_EQ(parseUpgradeStartAnswer(start, hostHeader(start)), (UpgradeStartAnswer{1, 5001, 0}));
    EXPECT_EQ(parseReceivedSize(size, hostHeader(size)), 0x00100001u);
    EXPECT_EQ(parseCommitCode(commit, hostHeader(commit)), 2106);
    EXPECT_EQ(parseUpgradeProgress(progress, hostHeader(progress)), 75);
    EXPECT_EQ(parseRebootStatus(reboot, hostHeader(reboot)), 0);
}

TEST(CommandMessages, ShortFixedAnswersGiveNothing) {
    // One byte short each; the padding section behind must not stand in for the missing bytes.
    const Bytes pad = paddingSection(12);
    // With an empty payload the byte at offset 46 exists but belongs to the padding's group
    // number, so checking the frame size alone would wrongly find a status here.
    const Bytes login = handMadeAnswer(0, 13, 1, {}, std::nullopt, pad);
    const Bytes start = handMadeAnswer(3, 51, 1, {0x01, 0x13, 0x89, 0x00}, std::nullopt, pad);
    const Bytes size = handMadeAnswer(3, 53, 1, {0x00, 0x10, 0x00}, std::nullopt, pad);
    const Bytes commit = handMadeAnswer(3, 55, 1, {0x08}, std::nullopt, pad);
    // The opposite case: the header promises enough bytes and the frame does not hold them. A
    // parser therefore has to respect both the claimed length and the real end of the frame.
    const Bytes claimed = handMadeAnswer(4, 101, 1, {0x00}, 2);  // claims 2, the frame holds 1

    EXPECT_FALSE(loginStatus(login, hostHeader(login)));
    EXPECT_FALSE(parseUpgradeStartAnswer(start, hostHeader(start)));
    EXPECT_FALSE(parseReceivedSize(size, hostHeader(size)));
    EXPECT_FALSE(parseCommitCode(commit, hostHeader(commit)));
    EXPECT_FALSE(parseRebootStatus(claimed, hostHeader(claimed)));
}

TEST(CommandMessages, ValueLists) {
    // An item is four prefixed texts in the order section, key, value, error. An empty text is
    // reported as nullopt, which is why the error is missing from the expected items.
    const Bytes modelItem =
        cat({prefixed("board"), prefixed("modelName"), prefixed("ZR-5000"), prefixed("")});
    const Bytes dhcpItem = cat({prefixed("netDev1"), prefixed("dhcp"), prefixed("ENABLE"), prefixed("")});
    const ValueItem model{"board", "modelName", "ZR-5000", std::nullopt};
    const ValueItem dhcp{"netDev1", "dhcp", "ENABLE", std::nullopt};

    struct Case {
        const char* name;
        Bytes frame;
        std::vector<ValueItem> expected;
    };
    // The item count is an upper limit: reading stops earlier when the payload runs out, and a
    // count of 0 gives nothing even with a complete item present. An empty key ends its item after
    // two texts, so the following text opens the next item. A text whose length exceeds the
    // remaining bytes is dropped whole, not shortened: 00 20 announces 32 bytes where 2 follow, so
    // the value stays nullopt while the section and key read before it are kept.
    const Case cases[] = {
        {"two items", handMadeAnswer(2, 21, 2, cat({modelItem, dhcpItem})), {model, dhcp}},
        {"empty value, error still read",
         handMadeAnswer(3, 31, 1,
                        cat({prefixed("netDev1"), prefixed("ipv4Addr"), prefixed(""), prefixed("bad")})),
         {{"netDev1", "ipv4Addr", std::nullopt, "bad"}}},
        {"empty key: the next item starts right after it",
         handMadeAnswer(2, 21, 2, cat({prefixed("board"), prefixed(""), dhcpItem})),
         {{"board", std::nullopt, std::nullopt, std::nullopt}, dhcp}},
        {"more items counted than sent",
         handMadeAnswer(2, 21, 3, cat({modelItem, prefixed("netDev1")})),
         {model, {"netDev1", std::nullopt, std::nullopt, std::nullopt}}},
        {"text longer than the rest",
         handMadeAnswer(2, 21, 2,
                        cat({modelItem, prefixed("netDev1"), prefixed("dhcp"), {0x00, 0x20, 'o', 'n'}})),
         {model, {"netDev1", "dhcp", std::nullopt, std::nullopt}}},
        {"payloadLength beyond the frame",
         handMadeAnswer(2, 21, 2, cat({modelItem, prefixed("netDev1"), prefixed("dhcp"), {0x00, 0x06, 'E'}}),
                        400),
         {model, {"netDev1", "dhcp", std::nullopt, std::nullopt}}},
        {"padding section is not read as items",
         handMadeAnswer(2, 21, 2, modelItem, std::nullopt, paddingSection(8)),
         {model}},
        {"no items", handMadeAnswer(2, 21, 0, modelItem), {}},
    };
    for (const Case& c : cases) EXPECT_EQ(parseValueList(c.frame, hostHeader(c.frame)), c.expected) << c.name;
}

TEST(CommandMessages, RequestsReadBackOnTheDevice) {
    // Both hellos are given the same name; the plain one must read back as empty because its frame
    // does not carry it.
    const auto helloUser = *buildHello(kAddress, true, "operator");
    const auto helloPlain = *buildHello(kAddress, false, "operator");
    EXPECT_EQ(parseHelloUser(helloUser, hostHeader(helloUser)), "operator");
    EXPECT_EQ(parseHelloUser(helloPlain, hostHeader(helloPlain)), "");

    const Md5Digest digest = md5(std::string_view("secret"));
    const auto login = buildLogin(kAddress, digest);
    EXPECT_EQ(parseLoginDigest(login, hostHeader(login)), digest);

    const auto get = *buildGetValues(kAddress, basicInfoPairs());
    EXPECT_EQ(parseGetValuesRequest(get, hostHeader(get)), basicInfoPairs());

    // The middle triple has an empty value, which must come back as an empty string and must not
    // shift the triple after it.
    const std::vector<SetInfoPair> triples = {
        {"netDev1", "ipv4Addr", "198.18.0.20"}, {"netDev1", "ipv4dns2", ""}, {"netDev1", "dhcp", "DISABLE"}};
    const auto set = *buildSetValues(kAddress, triples);
    EXPECT_EQ(parseSetValuesRequest(set, hostHeader(set)), triples);

    // Both states are tried because the byte on the wire is inverted; a parser that forgot this
    // would return the opposite.
    for (bool on : {true, false}) {
        const auto locate = buildLocate(kAddress, on);
        EXPECT_EQ(parseLocateRequest(locate, hostHeader(locate)), on);
    }
    // The top bit is set, so a size passed through a signed type or read in the wrong byte order
    // would show.
    const auto upgrade = buildStartUpgrade(kAddress, 0xfedcba98);
    EXPECT_EQ(parseStartUpgradeRequest(upgrade, hostHeader(upgrade)), 0xfedcba98u);
}

TEST(CommandMessages, AnswersReadBackOnTheTool) {
    // Stands in for the header the device receives. The sequence gets four different bytes so that
    // the check at the end can tell a faithful echo from a zero or byte-swapped one.
    auto requestHeader = [](const Frame& request) {
        FrameHeader h = hostHeader(request);
        h.sequence = 0x01020304;
        return h;
    };
    const FrameHeader hello = requestHeader(*buildHello(kAddress, true, "admin"));
    const FrameHeader get = requestHeader(*buildGetValues(kAddress, basicInfoPairs()));
    const FrameHeader set = requestHeader(*buildSetValues(kAddress, std::vector<SetInfoPair>{}));
    const FrameHeader upgrade = requestHeader(buildStartUpgrade(kAddress, 1));

    // The second item has no key and the third has an error without a value. They survive the
    // round trip only if the builder leaves out the value and error after an empty key, just as
    // the parser expects.
    const std::vector<ValueItem> items = {
        {"board", "modelName", "ZR-5000", std::nullopt},
        {"board", std::nullopt, std::nullopt, std::nullopt},
        {"netDev1", "ipv4Addr", std::nullopt, "address in use"},
    };
    const Frame textChallenge = buildHelloAnswer(hello, true, "nonce-01", 0);
    // 40 characters go in and 32 come back, the length limit of a text challenge.
    const Frame fullTextChallenge = buildHelloAnswer(hello, true, std::string(40, 'n'), 0);
    // As a signed number 0x80000001 is -2147483648 + 1, hence the expected "-2147483647".
    const Frame numberChallenge = buildHelloAnswer(hello, false, "", 0x80000001);
    const Frame login = buildLoginAnswer(requestHeader(buildLogin(kAddress, {})), 1);
    const Frame values = *buildValuesAnswer(get, items);
    // The same items answer a set request here. The builder receives no command number of its own,
    // so the group and command checked below, 2/21 against 3/31, have to follow from the request
    // header.
    const Frame setValues = *buildValuesAnswer(set, items);
    const Frame start = buildUpgradeStartAnswer(upgrade, {2, 5802, 0});
    const Frame size = buildReceivedSizeAnswer(requestHeader(buildQueryReceivedSize(kAddress)), 123456789);
    const Frame commit = buildCommitAnswer(requestHeader(buildCommitFirmware(kAddress)), 2111);
    const Frame progress = buildUpgradeProgressAnswer(requestHeader(buildQueryUpgradeProgress(kAddress)), 42);
    const Frame reboot = buildRebootAnswer(requestHeader(buildReboot(kAddress)), 0);
    const Frame locate = buildLocateAnswer(requestHeader(buildLocate(kAddress, true)));

    EXPECT_EQ(challengeText(textChallenge, hostHeader(textChallenge), true), "nonce-01");
    EXPECT_EQ(challengeText(fullTextChallenge, hostHeader(fullTextChallenge), true), std::string(32, 'n'));
    EXPECT_EQ(challengeText(numberChallenge, hostHeader(numberChallenge), false), "-2147483647");
    EXPECT_EQ(loginStatus(login, hostHeader(login)), 1);
    EXPECT_EQ(parseValueList(values, hostHeader(values)), items);
    EXPECT_EQ(parseValueList(setValues, hostHeader(setValues)), items);
    EXPECT_EQ(parseUpgradeStartAnswer(start, hostHeader(start)), (UpgradeStartAnswer{2, 5802, 0}));
    EXPECT_EQ(parseReceivedSize(size, hostHeader(size)), 123456789u);
    EXPECT_EQ(parseCommitCode(commit, hostHeader(commit)), 2111);
    EXPECT_EQ(parseUpgradeProgress(progress, hostHeader(progress)), 42);
    EXPECT_EQ(parseRebootStatus(reboot, hostHeader(reboot)), 0);

    // Every answer passes the client's frame check and is addressed back to the sender.
    struct Expect {
        // Points at the frames above instead of copying them; they stay alive until the test ends.
        const Frame* frame;
        std::uint16_t group, command;
    };
    // An answer keeps the group of its request and uses the next command number, for example 20
    // becomes 21 and 100 becomes 101.
    const Expect expects[] = {
        {&textChallenge, 0, 11}, {&login, 0, 13}, {&values, 2, 21}, {&setValues, 3, 31}, {&locate, 2, 41},
        {&start, 3, 51},         {&size, 3, 53},  {&commit, 3, 55}, {&progress, 3, 57},  {&reboot, 4, 101}};
    for (const Expect& e : expects) {
        const FrameHeader h = hostHeader(*e.frame);
        // The rows carry no name, so the command number is added to failure messages to show which
        // answer was wrong.
        SCOPED_TRACE(e.command);
        EXPECT_EQ(h.group, e.group);
        EXPECT_EQ(h.command, e.command);
        EXPECT_EQ(h.kind, 3);
        EXPECT_EQ(h.sequence, 0x01020304u);
        // The addresses are swapped against the request: the device, its receiver, is now the
        // sender.
        EXPECT_EQ(h.senderMac, kDeviceMac);
        EXPECT_EQ(h.receiverMac, kHostMac);
        EXPECT_EQ(h.sectionCount, 1);
        // The three lengths differ by where they start counting: after 36, 40 and 46 bytes. A
        // 48-byte frame must therefore state 12, 8 and 2.
        EXPECT_EQ(h.tailLength, e.frame->size() - 36);
        EXPECT_EQ(h.sectionLength, e.frame->size() - 40);
        EXPECT_EQ(h.payloadLength, e.frame->size() - 46);
    }
}

}  // namespace
}  // namespace nimbrel
