/*
 * Checks the sending and receiving halves of an XMODEM transfer byte by byte, with no port and no
 * real clock. Bytes go into a session through receive, its answer is collected with takeOutput,
 * and a silent line is played by calling timeout. Collecting empties the output, so a test first
 * takes and drops what it does not want to compare. Expected blocks are put together by hand,
 * using the two check functions, which are themselves held to known values. The last test joins a
 * sender and a receiver over a simulated line that can damage one byte.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <numeric>
#include <string>

#include "protocol/XmodemReceiver.h"
#include "protocol/XmodemSender.h"
#include "support/Bytes.h"

namespace nimbrel::xmodem {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes text(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

// The step of 7 is odd, so the values run through all 256 before they repeat: index 0 gives 3,
// index 36 gives 255 and index 37 wraps to 6. Neighbouring 128-byte blocks therefore differ, and
// one that is skipped or doubled shows in the data.
Bytes pattern(std::size_t length) {
    Bytes data(length);
    for (std::size_t i = 0; i < length; ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return data;
}

/// One block as the documented layout has it: header, number, complement, payload padded with
/// SUB, then the 8-bit sum or the CRC high byte first.
Bytes handBlock(std::uint8_t header, std::uint8_t number, const Bytes& payload, std::size_t size, bool crc) {
    Bytes padded = payload;
    // A short payload is filled up and a longer one would be cut, so size must be at least the
    // payload's length. The check is taken over the padding too, but not over the three leading
    // bytes.
    padded.resize(size, 0x1a);
    Bytes block;
    block.reserve(3 + padded.size() + 2);
    block.push_back(header);
    block.push_back(number);
    block.push_back(static_cast<std::uint8_t>(0xff - number));
    block.insert(block.end(), padded.begin(), padded.end());
    if (crc) {
        const auto value = crc16(padded);
        block.push_back(static_cast<std::uint8_t>(value >> 8));
        block.push_back(static_cast<std::uint8_t>(value & 0xff));
    } else {
        block.push_back(checksum8(padded));
    }
    return block;
}

TEST(Xmodem, ChecksMatchTheirPublishedValues) {
    EXPECT_EQ(crc16(text("123456789")), 0x31c3);
    // 0xff + 0x02 + 0x03 is 0x104, and the 8-bit sum keeps the low byte, 0x04.
    EXPECT_EQ(checksum8(test::fromHex("ff0203")), 0x04);
}

// The test plays the receiver: one request byte, then an ACK for each block and for the EOT. The
// request chooses the check, and 1k blocks are expected only when it was 'C'.
TEST(XmodemSender, SendsPaddedBlocksThenEot) {
    struct Case {
        const char* name;
        std::uint8_t request;
        bool use1k;
        std::size_t length;
        std::vector<std::pair<std::uint8_t, std::size_t>> blocks;  // header and payload size
    };
    // 1500 bytes are one block of 1024 and a rest of 476, which goes out as three full blocks of
    // 128 and one of 92 bytes with padding, not as a second 1k block. With no data the EOT answers
    // the request directly.
    const Case cases[] = {
        {"checksum", kNak, false, 5, {{kSoh, 128}}},
        {"crc", 'C', false, 130, {{kSoh, 128}, {kSoh, 128}}},
        {"1k with a short tail",
         'C',
         true,
         1500,
         {{kStx, 1024}, {kSoh, 128}, {kSoh, 128}, {kSoh, 128}, {kSoh, 128}}},
        {"1k refused without crc",
         kNak,
         true,
         1024,
         {{kSoh, 128},
          {kSoh, 128},
          {kSoh, 128},
          {kSoh, 128},
          {kSoh, 128},
          {kSoh, 128},
          {kSoh, 128},
          {kSoh, 128}}},
        {"empty", 'C', false, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes data = pattern(c.length);
        XmodemSender sender(data, {.use1k = c.use1k});
        EXPECT_TRUE(sender.takeOutput().empty());
        sender.receive(Bytes{c.request});
        std::size_t offset = 0;
        std::uint8_t number = 1;
        for (const auto& [header, size] : c.blocks) {
            // Keeps the last slice inside the data: for 130 bytes the second block runs from 128
            // to 130 and the other 126 bytes are padding.
            const auto end = std::min(data.size(), offset + size);
            const Bytes payload(data.begin() + static_cast<long>(offset),
                                data.begin() + static_cast<long>(end));
            EXPECT_EQ(sender.takeOutput(), handBlock(header, number++, payload, size, c.request == 'C'));
            sender.receive(Bytes{kAck});
            offset = end;
        }
        EXPECT_EQ(sender.takeOutput(), Bytes{kEot});
        sender.receive(Bytes{kAck});
        EXPECT_EQ(sender.state(), State::Done);
        // The count leaves the padding out: 130 for the second case, not 256.
        EXPECT_EQ(sender.bytes(), c.length);
    }
}

TEST(XmodemSender, RepeatsOnNakAndSilenceThenGivesUpWithCancel) {
    // A NAK and a timeout draw on the same allowance. With two retries the NAK uses the first, the
    // timeout the second, and the next timeout cancels.
    XmodemSender sender(text("abc"), {.maxRetries = 2});
    sender.receive(Bytes{'C'});
    const Bytes block = sender.takeOutput();
    sender.receive(Bytes{kNak});
    EXPECT_EQ(sender.takeOutput(), block);
    sender.timeout();
    EXPECT_EQ(sender.takeOutput(), block);
    sender.timeout();
    EXPECT_EQ(sender.takeOutput(), (Bytes{kCan, kCan}));
    EXPECT_EQ(sender.state(), State::Failed);
}

TEST(XmodemSender, StopsOnCanCanAndIgnoresASingleCan) {
    XmodemSender sender(text("abc"));
    sender.receive(Bytes{'C'});
    sender.takeOutput();
    // The byte after the lone CAN breaks the pair, so a stray CAN on the line does not end the
    // transfer.
    sender.receive(Bytes{kCan, 'x'});
    EXPECT_EQ(sender.state(), State::Running);
    sender.receive(Bytes{kCan, kCan});
    EXPECT_EQ(sender.state(), State::Cancelled);
}

TEST(XmodemSender, AnAckRepeatedInTheSameReadMovesOnOnce) {
    // 200 bytes make two blocks, of 128 and 72 bytes, so block 2 is the one due after the first
    // ACK.
    XmodemSender sender(pattern(200));
    sender.receive(Bytes{'C'});
    sender.takeOutput();
    sender.receive(Bytes{kAck, kAck});
    const Bytes second = sender.takeOutput();
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(second[0], kSoh);
    EXPECT_EQ(second[1], 2);
}

TEST(XmodemReceiver, AsksWithCThenFallsBackToNak) {
    // The start sends one request and each timeout the next: two of 'C' and two NAKs make the four
    // allowed, and the fourth timeout cancels.
    XmodemReceiver receiver({.crcRequests = 2, .startRequests = 4});
    receiver.start();
    Bytes requests = receiver.takeOutput();
    for (int i = 0; i < 4; ++i) {
        receiver.timeout();
        const auto out = receiver.takeOutput();
        requests.insert(requests.end(), out.begin(), out.end());
    }
    EXPECT_EQ(requests, (Bytes{'C', 'C', kNak, kNak, kCan, kCan}));
    EXPECT_EQ(receiver.state(), State::Failed);

    // One 'C' and one timeout bring this receiver to NAK, from where it takes blocks with the
    // 8-bit sum.
    XmodemReceiver checksum({.crcRequests = 1});
    checksum.start();
    checksum.timeout();
    checksum.takeOutput();
    checksum.receive(handBlock(kSoh, 1, text("hi"), 128, false));
    EXPECT_EQ(checksum.takeOutput(), Bytes{kAck});
    checksum.receive(Bytes{kEot});
    EXPECT_EQ(checksum.takeOutput(), Bytes{kAck});
    EXPECT_EQ(checksum.state(), State::Done);
    EXPECT_FALSE(checksum.usedCrc());
}

TEST(XmodemReceiver, KeepsOneCopyOfARepeatedBlockAndRefusesOneOutOfSequence) {
    XmodemReceiver receiver;
    receiver.start();
    receiver.takeOutput();
    const Bytes first = handBlock(kStx, 1, pattern(1024), 1024, true);
    receiver.receive(first);
    // A sender repeats a block when the ACK was lost, so the copy must be acknowledged again, or
    // the sender would go on repeating it.
    receiver.receive(first);
    EXPECT_EQ(receiver.takeOutput(), (Bytes{kAck, kAck}));
    EXPECT_EQ(receiver.data(), pattern(1024));
    // Block 2 is due here, so number 3 means that a block is missing and the data can no longer be
    // whole.
    receiver.receive(handBlock(kSoh, 3, text("x"), 128, true));
    EXPECT_EQ(receiver.takeOutput(), (Bytes{kCan, kCan}));
    EXPECT_EQ(receiver.state(), State::Failed);
}

TEST(XmodemReceiver, RefusesMoreThanItsLimitAndStopsOnCanCan) {
    // The limit counts padded payloads: the single letter takes 128 bytes, so block 1 just fits
    // and block 2 goes over.
    XmodemReceiver small({.maxBytes = 128});
    small.start();
    small.takeOutput();
    small.receive(handBlock(kSoh, 1, text("a"), 128, true));
    small.receive(handBlock(kSoh, 2, text("b"), 128, true));
    EXPECT_EQ(small.takeOutput(), (Bytes{kAck, kCan, kCan}));
    EXPECT_EQ(small.state(), State::Failed);

    XmodemReceiver cancelled;
    cancelled.start();
    cancelled.receive(Bytes{kCan, kCan});
    // CAN CAN from the other side ends as Cancelled, while a session that gives up by itself ends
    // as Failed.
    EXPECT_EQ(cancelled.state(), State::Cancelled);
}

TEST(Xmodem, ALineThatNeverStopsTalkingNoiseEndsTheTransfer) {
    // Printable bytes: no header, acknowledgement or request among them.
    Bytes noise(64);
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<std::uint8_t>('a' + i % 26);
    struct Case {
        const char* name;
        std::function<std::unique_ptr<XmodemSession>()> make;
        int allowedErrors;
    };
    const Case cases[] = {
        {"receiver before the first block",
         [] {
             auto r = std::make_unique<XmodemReceiver>(ReceiverOptions{.maxErrors = 3});
             r->start();
             return r;
         },
         3},
        {"receiver between blocks",
         [] {
             auto r = std::make_unique<XmodemReceiver>(ReceiverOptions{.maxErrors = 3});
             r->start();
             r->receive(handBlock(kSoh, 1, text("a"), 128, true));
             return r;
         },
         3},
        {"sender waiting for the start",
         [] { return std::make_unique<XmodemSender>(pattern(300), SenderOptions{.maxRetries = 3}); }, 3},
        {"sender waiting for an acknowledgement",
         [] {
             auto s = std::make_unique<XmodemSender>(pattern(300), SenderOptions{.maxRetries = 3});
             s->receive(Bytes{kCrcRequest});
             return s;
         },
         3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto session = c.make();
        session->takeOutput();
        std::size_t fed = 0;
        // The cap stops the loop if a session keeps running through the noise; the checks below
        // then fail instead of the test hanging.
        while (session->running() && fed < 1000000) {
            session->receive(noise);
            fed += noise.size();
        }
        EXPECT_EQ(session->state(), State::Failed);
        EXPECT_EQ(session->failure(), "line noise");
        // Noise arrives 64 bytes at a time, so the limit may be crossed within a read; the last
        // term allows for that.
        EXPECT_LE(fed, (c.allowedErrors + 1) * kNoisePerError + noise.size());
        const Bytes out = session->takeOutput();
        ASSERT_GE(out.size(), 2U);
        // Requests or repeated blocks may stand before the cancel, so the end of the output is
        // compared.
        EXPECT_EQ(Bytes(out.end() - 2, out.end()), (Bytes{kCan, kCan}));
    }
}

/// A line between a sender and a receiver that can lose, repeat or change one byte in either
/// direction. Time is simulated: when nothing is in flight, the side with the shorter wait
/// times out.
struct LineFault {
    enum Kind { None, Drop, Repeat, Flip } kind = None;
    bool towardsReceiver = true;
    std::size_t index = 0;  // of the byte in that direction's stream
};

// The position counts the bytes sent in one direction over the whole transfer and carries on from
// call to call. The index is therefore met at most once, and a block sent again passes unharmed.
Bytes applyFault(const Bytes& bytes, const LineFault& fault, bool towardsReceiver, std::size_t& position) {
    Bytes out;
    for (const auto byte : bytes) {
        const bool hit = fault.kind != LineFault::None && fault.towardsReceiver == towardsReceiver &&
                         position == fault.index;
        ++position;
        // A dropped byte matches neither branch below, so nothing is written for it, yet its
        // position has been counted.
        if (!hit) {
            out.push_back(byte);
        } else if (fault.kind == LineFault::Repeat) {
            out.push_back(byte);
            out.push_back(byte);
        } else if (fault.kind == LineFault::Flip) {
            out.push_back(static_cast<std::uint8_t>(byte ^ 0x40));
        }
    }
    return out;
}

// Both outputs are taken before either is delivered, so an answer travels in the following step.
// The step limit ends a transfer that makes no progress, and the caller sees it in the states.
void runOverLine(XmodemSender& sender, XmodemReceiver& receiver, const LineFault& fault) {
    std::size_t forward = 0;
    std::size_t backward = 0;
    receiver.start();
    for (int step = 0; step < 10000 && (sender.running() || receiver.running()); ++step) {
        const Bytes toReceiver = applyFault(sender.takeOutput(), fault, true, forward);
        const Bytes toSender = applyFault(receiver.takeOutput(), fault, false, backward);
        if (!toReceiver.empty() && receiver.running()) receiver.receive(toReceiver);
        if (!toSender.empty() && sender.running()) sender.receive(toSender);
        if (toReceiver.empty() && toSender.empty()) {
            // On equal waits the receiver goes first. A side that has ended is not timed out: the
            // other one, still running, gets the turn.
            const bool receiverFirst =
                !sender.running() || (receiver.running() && receiver.waitMs() <= sender.waitMs());
            if (receiverFirst) {
                receiver.timeout();
            } else {
                sender.timeout();
            }
        }
    }
}

TEST(Xmodem, TransfersOverALineThatLosesRepeatsOrChangesBytes) {
    struct Case {
        const char* name;
        bool use1k;
        LineFault fault;
    };
    // With the CRC, 300 bytes travel as three blocks of 133: bytes 0 to 132, 133 to 265 and 266 to
    // 398, then the EOT at 399. So 133 is the header of block 2 and 140 lies in its data. Going
    // back, byte 0 is the first request, and bytes 1 and 2 acknowledge blocks 1 and 2.
    const Case cases[] = {
        {"clean", false, {}},
        {"clean 1k", true, {}},
        {"data byte lost", false, {LineFault::Drop, true, 140}},
        {"data byte repeated", false, {LineFault::Repeat, true, 300}},
        {"data byte changed", true, {LineFault::Flip, true, 600}},
        {"block header lost", false, {LineFault::Drop, true, 133}},
        {"ack lost", false, {LineFault::Drop, false, 1}},
        {"ack repeated", false, {LineFault::Repeat, false, 2}},
        {"first request lost", false, {LineFault::Drop, false, 0}},
        {"eot lost", false, {LineFault::Drop, true, 3 * 133}},
    };
    const Bytes data = pattern(300);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        XmodemSender sender(data, {.use1k = c.use1k});
        XmodemReceiver receiver;
        runOverLine(sender, receiver, c.fault);
        EXPECT_EQ(sender.state(), State::Done) << sender.failure();
        ASSERT_EQ(receiver.state(), State::Done) << receiver.failure();
        const auto& got = receiver.data();
        ASSERT_GE(got.size(), data.size());
        EXPECT_EQ(Bytes(got.begin(), got.begin() + static_cast<long>(data.size())), data);
        // Three blocks hold 384 bytes, so 84 bytes of padding follow the data. The protocol
        // carries no length, and the receiver leaves them in.
        EXPECT_TRUE(std::all_of(got.begin() + static_cast<long>(data.size()), got.end(),
                                [](auto b) { return b == 0x1a; }));
    }
}

}  // namespace
}  // namespace nimbrel::xmodem
