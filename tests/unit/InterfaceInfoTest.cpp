/*
 * Builds interface information frames byte by byte and compares what parseInterfaceInfo makes of
 * them with the expected structures. The small helpers put together big-endian numbers,
 * length-prefixed texts, block heads and items, and answer() places a 46-byte header before them.
 * The parser returns two views that can differ: info, arranged by interface and group, and
 * itemsInOrder, the plain sequence of items read. The last test goes the other way and parses
 * frames made by buildInterfaceInfoAnswer.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "protocol/InterfaceInfo.h"
#include "support/Bytes.h"

namespace nimbrel {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes be16(std::uint16_t v) {
    return {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

// Joins the parts in the order given, so a nested call reads like the layout of the payload.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A text is a two-byte length followed by its characters without a terminator: "eth0" takes 6
// bytes, 00 04 and then the four letters.
Bytes text(std::string_view t) {
    Bytes b(2 + t.size());
    test::putBe16(b, 0, static_cast<std::uint16_t>(t.size()));
    test::putText(b, 2, t);
    return b;
}

// A block head is always 6 bytes: tag, count and a zero field. The count stays 0 for heads that
// announce no items.
Bytes head(std::uint16_t tag, std::uint16_t count = 0) {
    return cat({be16(tag), be16(count), be16(0)});
}

// The id is followed by two texts, so item(1, "Mode", "AP") takes 2 + 6 + 4 = 12 bytes.
Bytes item(std::uint16_t id, std::string_view label, std::string_view value) {
    return cat({be16(id), text(label), text(value)});
}

/// Answer 25 with `payload`; `tailClaim` overrides tailLength, `keep` cuts the frame after that
/// many payload bytes.
Bytes answer(const Bytes& payload, std::optional<std::uint32_t> tailClaim = std::nullopt,
             std::optional<std::size_t> keep = std::nullopt) {
    Bytes b(46, 0);
    test::putBe16(b, 0, 1);
    test::putBe16(b, 2, 1);
    // tailLength counts everything from byte 36 on: the last 10 header bytes plus the payload. A
    // false claim changes this field alone, so the frame's real size and its claimed size can
    // disagree.
    test::putBe32(b, 4, tailClaim.value_or(static_cast<std::uint32_t>(payload.size() + 10)));
    b[35] = 3;
    test::putBe16(b, 36, 2);
    // This length starts after byte 39 and so covers the last 6 header bytes and the payload.
    test::putBe16(b, 38, static_cast<std::uint16_t>(payload.size() + 6));
    test::putBe16(b, 40, 25);
    test::putBe16(b, 42, 1);
    test::putBe16(b, 44, static_cast<std::uint16_t>(payload.size()));
    // Cutting happens here, after the length fields are written, so a shortened frame still claims
    // its full payload. keep must not exceed the payload size.
    b.insert(b.end(), payload.begin(),
             payload.begin() + static_cast<std::ptrdiff_t>(keep.value_or(payload.size())));
    return b;
}

// The header is converted to host order first and passed along with the raw frame. The frame must
// hold at least the 46 header bytes.
InterfaceInfoParse parse(const Bytes& frame) {
    return parseInterfaceInfo(frame, headerToHost(std::span(frame).first<46>()));
}

const Bytes kTitle = text("Device information");

TEST(InterfaceInfo, PayloadsAreReadBlockByBlock) {
    const InterfaceItem address{1, "IP address", "198.18.0.10"};
    const InterfaceItem mask{2, "Subnet mask", "255.255.0.0"};
    const InterfaceItem uptime{3, "Uptime", "3 days"};
    const Bytes eth0 = cat({head(26), text("eth0"), head(27), be16(1), text("LAN"), head(28, 2),
                            item(1, "IP address", "198.18.0.10"), item(2, "Subnet mask", "255.255.0.0"),
                            head(27), be16(2), text("Status"), head(28, 1), item(3, "Uptime", "3 days")});
    const InterfaceInfo eth0Info{"Device information",
                                 {"eth0"},
                                 {{"eth0", {{1, "LAN"}, {2, "Status"}}}},
                                 {{"LAN", {"LAN", {address, mask}}}, {"Status", {"Status", {uptime}}}}};

    const InterfaceItem ssid0{10, "SSID", "home"};
    const InterfaceItem ssid1{20, "SSID", "guest"};
    const InterfaceItem channel{21, "Channel", "6"};
    // Both interfaces have a group labelled "Status". In info the items are stored by group label,
    // so the second group's items take the place of the first's, while itemsInOrder keeps all
    // three.
    const Bytes twoStatus =
        cat({kTitle, head(26), text("wlan0"), head(27), be16(1), text("Status"), head(28, 1),
             item(10, "SSID", "home"), head(26), text("wlan1"), head(27), be16(2), text("Status"),
             head(28, 2), item(20, "SSID", "guest"), item(21, "Channel", "6")});

    // A padding section: group 100, its length, that many zero bytes.
    const Bytes padding = cat({be16(100), be16(28), Bytes(28, 0)});

    struct Case {
        const char* name;
        Bytes frame;
        InterfaceInfo info;
        std::vector<InterfaceItem> items;
    };
    const Case cases[] = {
        {"only a title", answer(kTitle), {"Device information", {}, {}, {}}, {}},
        {"items without a group: the name stays, the parse stops",
         answer(cat({kTitle, head(26), text("eth0"), head(28, 1), item(1, "Mode", "AP")})),
         {"Device information", {"eth0"}, {}, {}},
         {}},
        {"two groups, the frame ends after the block",
         answer(cat({kTitle, eth0})),
         eth0Info,
         {address, mask, uptime}},
        {"a padding section behind the last block",
         answer(cat({kTitle, eth0, padding})),
         eth0Info,
         {address, mask, uptime}},
        {"two interfaces with a Status group each",
         answer(twoStatus),
         {"Device information",
          {"wlan0", "wlan1"},
          {{"wlan0", {{1, "Status"}}}, {"wlan1", {{2, "Status"}}}},
          {{"Status", {"Status", {ssid1, channel}}}}},
         {ssid0, ssid1, channel}},
    };
    for (const Case& c : cases) {
        const InterfaceInfoParse result = parse(c.frame);
        EXPECT_EQ(result.info, c.info) << c.name;
        EXPECT_EQ(result.itemsInOrder, c.items) << c.name;
    }
}

TEST(InterfaceInfo, ShortPayloadsKeepWhatWasRead) {
    // 63 bytes, of which texts, the group id and the items make 45: 31 up to the end of the first
    // item, 14 for the second. Block heads do not count against the budget.
    const Bytes payload = cat({text("T"), head(26), text("eth0"), head(27), be16(7), text("Status"),
                               head(28, 2), item(1, "Mode", "AP"), item(2, "SSID", "home")});
    ASSERT_EQ(payload.size(), 63u);
    const InterfaceItem mode{1, "Mode", "AP"};
    // The group is already listed when the cut comes, but its item block is stored only when
    // complete. The one item that was read whole therefore appears in itemsInOrder and not here.
    const InterfaceInfo cutInSecondItem{"T", {"eth0"}, {{"eth0", {{7, "Status"}}}}, {}};

    struct Case {
        const char* name;
        Bytes frame;
        InterfaceInfo info;
        std::vector<InterfaceItem> items;
    };
    // Keeping 58 bytes ends 9 bytes into the second item, which starts at 49. A tailLength of 50
    // leaves a budget of 40, and 31 are spent before that item, so its 14 do not fit. A tailLength
    // of 4 is smaller than the 10 header bytes it should cover and must yield nothing, not wrap
    // into a huge budget.
    const Case cases[] = {
        {"frame cut inside the second item", answer(payload, std::nullopt, 58), cutInSecondItem, {mode}},
        {"budget ends inside the second item", answer(payload, 10 + 40), cutInSecondItem, {mode}},
        {"budget ends inside the title", answer(payload, 10 + 2), {"", {}, {}, {}}, {}},
        {"frame ends inside the title", answer(payload, std::nullopt, 2), {"", {}, {}, {}}, {}},
        {"tailLength below the header rest", answer(payload, 4), {"", {}, {}, {}}, {}},
    };
    for (const Case& c : cases) {
        const InterfaceInfoParse result = parse(c.frame);
        EXPECT_EQ(result.info, c.info) << c.name;
        EXPECT_EQ(result.itemsInOrder, c.items) << c.name;
    }
}

TEST(InterfaceInfo, ColumnWidth) {
    struct Case {
        std::string_view label, value;
        std::size_t width;
    };
    // When a value under one of the SSID labels has text after a line break, the width is its
    // first line plus 25: "home\nguest" gives 29, although "guest" is longer. Otherwise it is the
    // length of the whole value with its break characters, so "home\r\n" gives 6 and "1\n6" gives
    // 3. The label's own length does not count.
    const Case cases[] = {
        {"SSID", "home\nguest", 4 + 25},
        {"Wireless SSID", "office\r\nguest\r\nlab", 6 + 25},
        {"SSID", "home", 4},
        {"SSID", "home\r\n", 6},
        {"Channel", "1\n6", 3},
        {"", "", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(columnWidthFor(c.label, c.value), c.width) << c.label << " " << c.value;
}

TEST(InterfaceInfo, DeviceAnswerHasTheDocumentedLayoutAndReadsBack) {
    FrameHeader request;
    request.group = 2;
    request.command = 24;
    request.sequence = 9;
    const InterfaceSpec lan{"eth0", {{1, "LAN", {{1, "IP address", "198.18.0.10"}}}}};
    const auto frame = buildInterfaceInfoAnswer(request, "T", std::span(&lan, 1));
    ASSERT_TRUE(frame);
    const Bytes expectedPayload = cat({text("T"), head(26), text("eth0"), head(27), be16(1), text("LAN"),
                                       head(28, 1), item(1, "IP address", "198.18.0.10")});
    EXPECT_EQ(Bytes(frame->begin() + 46, frame->end()), expectedPayload);
    const FrameHeader h = headerToHost(std::span(*frame).first<46>());
    EXPECT_EQ(h.command, 25);
    EXPECT_EQ(h.group, 2);
    // Here the payload is 61 bytes and the frame 107, so tailLength must be 71, which is the
    // payload plus 10 header bytes.
    EXPECT_EQ(h.tailLength, frame->size() - 36);

    const std::vector<InterfaceSpec> interfaces = {
        {"wlan0", {{1, "Status", {{10, "SSID", "home\r\nguest"}, {11, "Channel", "6"}}}, {2, "Clients", {}}}},
        {"wlan1", {{3, "Status", {{20, "SSID", "lab"}}}}},
    };
    const auto two = buildInterfaceInfoAnswer(request, "Wireless", interfaces);
    ASSERT_TRUE(two);
    const InterfaceInfoParse result = parse(*two);
    // Reading back keeps only the later "Status" items in info, as both interfaces use that label.
    // "Clients" has no items but still gets an entry, since its block is complete.
    const InterfaceInfo expected{
        "Wireless",
        {"wlan0", "wlan1"},
        {{"wlan0", {{1, "Status"}, {2, "Clients"}}}, {"wlan1", {{3, "Status"}}}},
        {{"Status", {"Status", {{20, "SSID", "lab"}}}}, {"Clients", {"Clients", {}}}}};
    EXPECT_EQ(result.info, expected);
    EXPECT_EQ(result.itemsInOrder,
              (std::vector<InterfaceItem>{
                  {10, "SSID", "home\r\nguest"}, {11, "Channel", "6"}, {20, "SSID", "lab"}}));
}

}  // namespace
}  // namespace nimbrel
