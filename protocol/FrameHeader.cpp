/*
 * Converts the 46-byte header between wire bytes and a FrameHeader one field at a time, so neither
 * the host's byte order nor the struct's padding reaches the wire. The two functions mirror each
 * other: a field added to one must be added to the other at the same offset, or a header that is
 * read and written again changes. Neither judges the values; acceptAnswer, for one, checks kind,
 * command and sectionLength after the conversion.
 */
#include "protocol/FrameHeader.h"

#include <algorithm>

#include "protocol/ByteOrder.h"

namespace nimbrel {

FrameHeader headerToHost(std::span<const std::uint8_t, kFrameHeaderSize> bytes) {
    const std::uint8_t* p = bytes.data();
    FrameHeader h;
    h.flags = readBe16(p + wire::kFlags);
    h.sectionCount = readBe16(p + wire::kSectionCount);
    h.tailLength = readBe32(p + wire::kTailLength);
    h.reserved8 = readBe32(p + wire::kReserved8);
    h.reserved12 = readBe32(p + wire::kReserved12);
    h.sequence = readBe32(p + wire::kSequence);
    std::copy_n(p + wire::kSenderMac, 6, h.senderMac.begin());
    std::copy_n(p + wire::kReceiverMac, 6, h.receiverMac.begin());
    h.reserved32 = readBe16(p + wire::kReserved32);
    // Bytes 34 and 35 are single-byte fields, so they have no byte order to convert.
    h.reserved34 = p[wire::kReserved34];
    h.kind = p[wire::kKind];
    h.group = readBe16(p + wire::kGroup);
    h.sectionLength = readBe16(p + wire::kSectionLength);
    h.command = readBe16(p + wire::kCommand);
    h.itemCount = readBe16(p + wire::kItemCount);
    h.payloadLength = readBe16(p + wire::kPayloadLength);
    return h;
}

void headerToNetwork(const FrameHeader& h, std::span<std::uint8_t, kFrameHeaderSize> out) {
    std::uint8_t* p = out.data();
    writeBe16(p + wire::kFlags, h.flags);
    writeBe16(p + wire::kSectionCount, h.sectionCount);
    // A tailLength of 32 goes out as the hex bytes 00 00 00 20.
    writeBe32(p + wire::kTailLength, h.tailLength);
    writeBe32(p + wire::kReserved8, h.reserved8);
    writeBe32(p + wire::kReserved12, h.reserved12);
    writeBe32(p + wire::kSequence, h.sequence);
    std::copy(h.senderMac.begin(), h.senderMac.end(), p + wire::kSenderMac);
    std::copy(h.receiverMac.begin(), h.receiverMac.end(), p + wire::kReceiverMac);
    writeBe16(p + wire::kReserved32, h.reserved32);
    p[wire::kReserved34] = h.reserved34;
    p[wire::kKind] = h.kind;
    writeBe16(p + wire::kGroup, h.group);
    writeBe16(p + wire::kSectionLength, h.sectionLength);
    writeBe16(p + wire::kCommand, h.command);
    writeBe16(p + wire::kItemCount, h.itemCount);
    writeBe16(p + wire::kPayloadLength, h.payloadLength);
}

}  // namespace nimbrel
