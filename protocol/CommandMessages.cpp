#include "protocol/CommandMessages.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "protocol/ByteOrder.h"

namespace nimbrel {

namespace {

constexpr std::uint16_t kUserNameHelloFlags = kPlainFrameFlags | kUserNameHelloBit;
// Bytes of the header after `tailLength` starts counting, and after `sectionLength` starts.
constexpr std::size_t kTailOverhead = kFrameHeaderSize - kClearHeaderSize;
constexpr std::size_t kSectionOverhead = kFrameHeaderSize - kSectionStart;

// The builders fill this by position, as in {command, group, kind, itemCount}. Most fields are
// plain integers that convert to one another, so a changed field order could still compile and
// send wrong headers.
struct RequestShape {
    std::uint16_t command;
    std::uint16_t group;
    std::uint8_t kind;
    std::uint16_t itemCount;
    std::uint16_t flags = kPlainFrameFlags;
};

// The vector is sized for header and payload up front, so the header is written in place through a
// fixed-size span and the payload is copied right behind it. The caller's payload is copied and
// need not outlive the call.
Frame frameWith(const FrameHeader& header, std::span<const std::uint8_t> payload) {
    Frame frame(kFrameHeaderSize + payload.size());
    headerToNetwork(header, std::span<std::uint8_t, kFrameHeaderSize>(frame.data(), kFrameHeaderSize));
    std::copy(payload.begin(), payload.end(), frame.begin() + kFrameHeaderSize);
    return frame;
}

// Callers keep the payload within the 16-bit length fields.
void setLengths(FrameHeader& h, std::size_t payloadSize) {
    h.tailLength = static_cast<std::uint32_t>(payloadSize + kTailOverhead);
    // This is the tightest limit: the field counts six bytes more than the payload, so a payload
    // of 4 gives 10, and 65529 (kMaxAnswerPayload) gives exactly 65535. One byte more would wrap
    // to 0.
    h.sectionLength = static_cast<std::uint16_t>(payloadSize + kSectionOverhead);
    h.payloadLength = static_cast<std::uint16_t>(payloadSize);
}

// Header fields not set here, the sequence among them, keep the defaults of FrameHeader. The
// payload size is not checked, so a builder that takes text of free length has to limit it before
// calling.
Frame buildRequest(const FrameAddress& address, const RequestShape& shape,
                   std::span<const std::uint8_t> payload = {}) {
    FrameHeader h;
    h.flags = shape.flags;
    h.sectionCount = 1;
    h.senderMac = address.sender;
    h.receiverMac = address.receiver;
    h.kind = shape.kind;
    h.group = shape.group;
    h.command = shape.command;
    h.itemCount = shape.itemCount;
    setLengths(h, payload.size());
    return frameWith(h, payload);
}

// A view, not a copy: the text must stay alive until the frame has been built from it.
std::span<const std::uint8_t> asBytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string asText(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

/// The payload as the header declares it, never past the frame's end.
std::span<const std::uint8_t> payloadOf(std::span<const std::uint8_t> frame, const FrameHeader& header) {
    // Must come before the subtraction below, which is unsigned and would wrap for a frame shorter
    // than the header. A frame of just the header has an empty payload.
    if (frame.size() <= kFrameHeaderSize) return {};
    return frame.subspan(kFrameHeaderSize)
        .first(std::min<std::size_t>(header.payloadLength, frame.size() - kFrameHeaderSize));
}

// Tells a payload shortened by the frame's end from one that is short because the header says so.
// With payloadLength 10 and only 7 bytes after the header, payloadOf gives 7 and this is true.
bool payloadCut(std::span<const std::uint8_t> frame, const FrameHeader& header) {
    return payloadOf(frame, header).size() < header.payloadLength;
}

// Bytes after the first two are ignored, so a longer payload is still accepted; a shorter one
// gives nothing instead of a partial number.
std::optional<std::uint16_t> leading16(std::span<const std::uint8_t> frame, const FrameHeader& header) {
    const auto payload = payloadOf(frame, header);
    if (payload.size() < 2) return std::nullopt;
    return readBe16(payload.data());
}

std::optional<std::uint32_t> leading32(std::span<const std::uint8_t> frame, const FrameHeader& header) {
    const auto payload = payloadOf(frame, header);
    if (payload.size() < 4) return std::nullopt;
    return readBe32(payload.data());
}

// Serves both pairs and triples: the value is counted and written only when Pair is SetInfoPair,
// and `if constexpr` keeps the access to p.value from being compiled for QueryPair, which has no
// such member.
template <typename Pair>
std::optional<Frame> buildValuesRequest(const FrameAddress& address, const RequestShape& shape,
                                        std::span<const Pair> pairs) {
    // Summed first so an oversized text never reaches the 16-bit length prefix.
    std::size_t size = kFrameHeaderSize;
    for (const Pair& p : pairs) {
        // The 4 is two 16-bit length prefixes. The pair "board", "modelName" takes 4 + 5 + 9 = 18
        // bytes; a triple adds 2 and its value's length.
        size += 4 + p.section.size() + p.key.size();
        if constexpr (std::is_same_v<Pair, SetInfoPair>) size += 2 + p.value.size();
        if (size > kMaxValuesFrame) return std::nullopt;
    }
    // The same loop order as the sum above: section, key, then value. A field added to one loop
    // must be added to the other, or the size limit no longer describes what is sent.
    Frame payload;
    payload.reserve(size - kFrameHeaderSize);
    for (const Pair& p : pairs) {
        appendPrefixedText(payload, p.section);
        appendPrefixedText(payload, p.key);
        if constexpr (std::is_same_v<Pair, SetInfoPair>) appendPrefixedText(payload, p.value);
    }
    RequestShape counted = shape;
    // The cast cannot lose anything: an item takes at least 4 bytes, so a frame of at most 1024
    // bytes holds fewer than 256 of them. This replaces the placeholder 0 in the caller's shape.
    counted.itemCount = static_cast<std::uint16_t>(pairs.size());
    return buildRequest(address, counted, payload);
}

/// Strict reader of the length-prefixed texts of a request: a text that does not fit ends it.
class RequestTextReader {
  public:
    explicit RequestTextReader(std::span<const std::uint8_t> payload) : rest_(payload) {}

    // A failed read leaves rest_ where it was, so calling again fails in the same way. A length of
    // 0 is a valid empty text here, unlike in ValueListReader, where it means no text.
    std::optional<std::string> next() {
        if (rest_.size() < 2) return std::nullopt;
        const std::size_t length = readBe16(rest_.data());
        // The size check above makes this subtraction safe. With 5 bytes left and a prefix of 4, 3
        // is less than 4 and the text is refused.
        if (rest_.size() - 2 < length) return std::nullopt;
        std::string text = asText(rest_.subspan(2, length));
        rest_ = rest_.subspan(2 + length);
        return text;
    }

  private:
    // Views the caller's frame, which must outlive the reader; the texts handed out are copies.
    std::span<const std::uint8_t> rest_;
};

/// The value-list reading of answers 21 and 31. The running count may go negative: a length is
/// still read past the payload while the frame has bytes there, and only a zero length lets the
/// list go on.
class ValueListReader {
  public:
    // NoText is a zero length, after which reading can go on; Stop ends the whole list. Neither of
    // them touches the caller's string.
    enum class Outcome { Text, NoText, Stop };

    ValueListReader(std::span<const std::uint8_t> frame, const FrameHeader& header)
        : frame_(frame),
          remaining_(std::min<std::int64_t>(
              header.payloadLength,
              static_cast<std::int64_t>(frame.size()) - static_cast<std::int64_t>(kFrameHeaderSize))) {}

    // With payloadLength 3 and the bytes 00 01 41 00 00, the first call gives "A" and leaves
    // remaining_ at 0. The second still reads a length beyond the payload, finds 0, and returns
    // NoText with remaining_ at -2.
    Outcome next(std::string& text) {
        // Compared with the end of the frame and not of the payload, which is what lets a length
        // be read past the declared payload.
        if (position_ + 2 > frame_.size()) return Outcome::Stop;
        const std::int64_t length = readBe16(frame_.data() + position_);
        position_ += 2;
        remaining_ -= 2;
        if (length == 0) return Outcome::NoText;
        // Both sides are signed on purpose. An unsigned count would wrap to a huge value once it
        // fell below 0, and this test would then let a text run past the frame.
        if (remaining_ < length) return Outcome::Stop;  // also when nothing is left at all
        // remaining_ never exceeds what the frame holds past position_, so this stays inside it.
        text = asText(frame_.subspan(position_, static_cast<std::size_t>(length)));
        position_ += static_cast<std::size_t>(length);
        remaining_ -= length;
        return Outcome::Text;
    }

  private:
    std::span<const std::uint8_t> frame_;
    std::size_t position_ = kFrameHeaderSize;
    // Starts no higher than the bytes behind the header and drops in step with position_, by 2 for
    // a length and by the length for a text. The bound on text reads rests on the two moving
    // together.
    std::int64_t remaining_;
};

// Dereferencing without a check relies on small payloads: the callers here pass at most the
// 32-byte challenge slot, far below the limit at which buildAnswer returns nothing. A payload of
// free size must call buildAnswer itself.
Frame fixedAnswer(const FrameHeader& request, std::span<const std::uint8_t> payload) {
    return *buildAnswer(request, payload, 1);
}

// Several answers carry one 16-bit number and nothing else.
Frame wordAnswer(const FrameHeader& request, std::uint16_t value) {
    std::uint8_t payload[2];
    writeBe16(payload, value);
    return fixedAnswer(request, payload);
}

}  // namespace

// A text above 65535 bytes would get a truncated prefix but still be appended whole, so the caller
// has to check sizes before this call or the total after it.
void appendPrefixedText(Frame& out, std::string_view text) {
    std::uint8_t length[2];
    writeBe16(length, static_cast<std::uint16_t>(text.size()));
    out.insert(out.end(), length, length + 2);
    out.insert(out.end(), text.begin(), text.end());
}

// ---- Tool side: requests ----

std::optional<Frame> buildHello(const FrameAddress& address, bool userNameLogin, std::string_view user) {
    if (!userNameLogin) {
        return buildRequest(address, {command::kHello, command_group::kLogin, frame_kind::kHello, 1});
    }
    // The name goes out without a length prefix or terminator, so payloadLength alone tells the
    // receiver where it ends. It is measured in bytes, not characters.
    if (user.size() > kMaxHelloUser) return std::nullopt;
    return buildRequest(address,
                        {command::kHello, command_group::kLogin, frame_kind::kHello, 1, kUserNameHelloFlags},
                        asBytes(user));
}

Frame buildLogin(const FrameAddress& address, const Md5Digest& digest) {
    return buildRequest(address, {command::kLogin, command_group::kLogin, frame_kind::kQuery, 1}, digest);
}

std::optional<Frame> buildGetValues(const FrameAddress& address, std::span<const QueryPair> pairs) {
    return buildValuesRequest(address, {command::kGetValues, command_group::kInfo, frame_kind::kQuery, 0},
                              pairs);
}

Frame buildGetInterfaceInfo(const FrameAddress& address) {
    return buildRequest(address, {command::kGetInterfaceInfo, command_group::kInfo, frame_kind::kQuery, 0});
}

std::optional<Frame> buildSetValues(const FrameAddress& address, std::span<const SetInfoPair> pairs) {
    return buildValuesRequest(address, {command::kSetValues, command_group::kConfig, frame_kind::kChange, 0},
                              pairs);
}

Frame buildLocate(const FrameAddress& address, bool on) {
    // The wire value is inverted: 0 starts and 1 stops. parseLocateRequest undoes this, so the two
    // must change together.
    const std::uint8_t payload[1] = {static_cast<std::uint8_t>(on ? 0 : 1)};
    return buildRequest(address, {command::kLocate, command_group::kInfo, frame_kind::kQuery, 1}, payload);
}

Frame buildStartUpgrade(const FrameAddress& address, std::uint32_t imageSize) {
    std::uint8_t payload[4];
    // Most significant byte first: a size of 70000 (0x11170) is sent as 00 01 11 70.
    writeBe32(payload, imageSize);
    return buildRequest(address, {command::kStartUpgrade, command_group::kConfig, frame_kind::kChange, 1},
                        payload);
}

Frame buildQueryReceivedSize(const FrameAddress& address) {
    return buildRequest(address,
                        {command::kQueryReceivedSize, command_group::kConfig, frame_kind::kQuery, 0});
}

Frame buildCommitFirmware(const FrameAddress& address) {
    return buildRequest(address, {command::kCommitFirmware, command_group::kConfig, frame_kind::kChange, 0});
}

Frame buildQueryUpgradeProgress(const FrameAddress& address) {
    return buildRequest(address,
                        {command::kQueryUpgradeProgress, command_group::kConfig, frame_kind::kQuery, 0});
}

Frame buildReboot(const FrameAddress& address) {
    // A 16-bit argument the device only accepts as 0, then two zero bytes.
    const std::uint8_t payload[4] = {0, 0, 0, 0};
    return buildRequest(address, {command::kReboot, command_group::kSystem, frame_kind::kChange, 1}, payload);
}

const std::vector<QueryPair>& basicInfoPairs() {
    // Built once, on the first call, and shared after that, so the returned reference stays valid
    // until the program ends. The eleven pairs take 212 payload bytes as a get-values request,
    // which count towards kMaxValuesFrame.
    static const std::vector<QueryPair> pairs = {
        {"board", "modelName"},    {"board", "deviceName"},      {"board", "serialNO"},
        {"board", "systemUptime"}, {"board", "firmwareVersion"}, {"netDev1", "dhcp"},
        {"netDev1", "ipv4dns1"},   {"netDev1", "ipv4dns2"},      {"netDev1", "ipv4Addr"},
        {"netDev1", "ipv4Mask"},   {"netDev1", "ipv4GateWay"},
    };
    return pairs;
}

// ---- Tool side: answers ----

std::string challengeText(std::span<const std::uint8_t> frame, const FrameHeader& header,
                          bool userNameLogin) {
    const auto payload = payloadOf(frame, header);
    if (userNameLogin) {
        // The slot is cut to what arrived, and find returns its end when there is no NUL, so a
        // text that fills all 32 bytes is returned whole.
        const auto slot = payload.first(std::min(payload.size(), kHelloChallengeTextSize));
        const auto nul = std::find(slot.begin(), slot.end(), std::uint8_t{0});
        return asText(slot.first(static_cast<std::size_t>(nul - slot.begin())));
    }
    if (payload.size() < 4) return "0";
    // The sign matters because the result is text: FF FF FF FF becomes "-1", not "4294967295".
    // Both sides must form the same string if it is used in a digest.
    return std::to_string(static_cast<std::int32_t>(readBe32(payload.data())));
}

std::optional<std::uint8_t> loginStatus(std::span<const std::uint8_t> frame, const FrameHeader& header) {
    const auto payload = payloadOf(frame, header);
    if (payload.empty()) return std::nullopt;
    return payload[0];
}

std::vector<ValueItem> parseValueList(std::span<const std::uint8_t> frame, const FrameHeader& header) {
    std::vector<ValueItem> items;
    if (frame.size() < kFrameHeaderSize) return items;
    ValueListReader reader(frame, header);
    using Outcome = ValueListReader::Outcome;
    std::string text;
    // Moving out of the shared text is fine because next assigns it afresh before it reports Text
    // again. On NoText and Stop the optional stays empty.
    auto read = [&](std::optional<std::string>& into) {
        const Outcome o = reader.next(text);
        if (o == Outcome::Text) into = std::move(text);
        return o;
    };
    // itemCount is only an upper limit; a list that runs out of bytes ends earlier through Stop,
    // so a large count in a short frame does no extra work.
    for (unsigned i = 0; i < header.itemCount; ++i) {
        ValueItem item;
        // NoText is let through here, so an item with an empty section is kept and its key is
        // still read.
        if (reader.next(item.section) == Outcome::Stop) break;
        const Outcome key = read(item.key);
        bool stop = key == Outcome::Stop;
        // Value and error are on the wire only behind a key. The || also skips the error once the
        // value has stopped the list, while a missing value does not keep the error from being
        // read.
        if (key == Outcome::Text)
            stop = read(item.value) == Outcome::Stop || read(item.error) == Outcome::Stop;
        items.push_back(std::move(item));
        if (stop) break;
    }
    return items;
}

std::optional<UpgradeStartAnswer> parseUpgradeStartAnswer(std::span<const std::uint8_t> frame,
                                                          const FrameHeader& header) {
    const auto payload = payloadOf(frame, header);
    if (payload.size() < 5) return std::nullopt;
    // The layout is packed: mode at byte 0, port at 1 and 2, status at 3 and 4. The bytes 01 16 A9
    // 00 00 give mode 1, port 5801, status 0.
    return UpgradeStartAnswer{payload[0], readBe16(payload.data() + 1), readBe16(payload.data() + 3)};
}

std::optional<std::uint32_t> parseReceivedSize(std::span<const std::uint8_t> frame,
                                               const FrameHeader& header) {
    return leading32(frame, header);
}

std::optional<std::uint16_t> parseCommitCode(std::span<const std::uint8_t> frame, const FrameHeader& header) {
    return leading16(frame, header);
}

std::optional<std::uint16_t> parseUpgradeProgress(std::span<const std::uint8_t> frame,
                                                  const FrameHeader& header) {
    return leading16(frame, header);
}

std::optional<std::uint16_t> parseRebootStatus(std::span<const std::uint8_t> frame,
                                               const FrameHeader& header) {
    return leading16(frame, header);
}

// ---- Device side: requests ----

std::optional<std::string> parseHelloUser(std::span<const std::uint8_t> frame, const FrameHeader& header) {
    if ((header.flags & kUserNameHelloBit) == 0) return std::string();
    // A cut name is refused rather than shortened, since a shortened one could pass for a
    // different user.
    if (payloadCut(frame, header) || header.payloadLength > kMaxHelloUser) return std::nullopt;
    return asText(payloadOf(frame, header));
}

std::optional<Md5Digest> parseLoginDigest(std::span<const std::uint8_t> frame, const FrameHeader& header) {
    const auto payload = payloadOf(frame, header);
    Md5Digest digest;
    if (payload.size() < digest.size()) return std::nullopt;
    std::copy_n(payload.begin(), digest.size(), digest.begin());
    return digest;
}

std::vector<QueryPair> parseGetValuesRequest(std::span<const std::uint8_t> frame, const FrameHeader& header) {
    std::vector<QueryPair> pairs;
    RequestTextReader reader(payloadOf(frame, header));
    for (unsigned i = 0; i < header.itemCount; ++i) {
        auto section = reader.next();
        // Each text is read only if the one before it was there, so a present key implies a
        // present section and both can be dereferenced below.
        auto key = section ? reader.next() : std::nullopt;
        if (!key) break;
        pairs.push_back({std::move(*section), std::move(*key)});
    }
    return pairs;
}

std::vector<SetInfoPair> parseSetValuesRequest(std::span<const std::uint8_t> frame,
                                               const FrameHeader& header) {
    std::vector<SetInfoPair> triples;
    RequestTextReader reader(payloadOf(frame, header));
    for (unsigned i = 0; i < header.itemCount; ++i) {
        auto section = reader.next();
        auto key = section ? reader.next() : std::nullopt;
        auto value = key ? reader.next() : std::nullopt;
        // A triple without its value is dropped whole, while the complete triples before it are
        // still returned.
        if (!value) break;
        triples.push_back({std::move(*section), std::move(*key), std::move(*value)});
    }
    return triples;
}

std::optional<bool> parseLocateRequest(std::span<const std::uint8_t> frame, const FrameHeader& header) {
    const auto payload = payloadOf(frame, header);
    if (payload.empty() || payload[0] > 1) return std::nullopt;
    return payload[0] == 0;
}

std::optional<std::uint32_t> parseStartUpgradeRequest(std::span<const std::uint8_t> frame,
                                                      const FrameHeader& header) {
    return leading32(frame, header);
}

// ---- Device side: answers ----

std::optional<Frame> buildAnswer(const FrameHeader& request, std::span<const std::uint8_t> payload,
                                 std::uint16_t itemCount) {
    // Comes before setLengths, whose casts to 16 bits would otherwise drop the high bits of the
    // length unnoticed.
    if (payload.size() > kMaxAnswerPayload) return std::nullopt;
    FrameHeader h;
    h.flags = kPlainFrameFlags;
    h.sectionCount = 1;
    h.sequence = request.sequence;
    h.senderMac = request.receiverMac;
    h.receiverMac = request.senderMac;
    h.kind = frame_kind::kAnswer;
    h.group = request.group;
    // Answer numbers follow from the request: get-values 20 is answered as 21, reboot 100 as 101.
    // A new command therefore needs the number after it kept free for its answer.
    h.command = static_cast<std::uint16_t>(request.command + 1);
    h.itemCount = itemCount;
    setLengths(h, payload.size());
    return frameWith(h, payload);
}

Frame buildHelloAnswer(const FrameHeader& request, bool userNameLogin, std::string_view challengeTextSlot,
                       std::uint32_t challengeNumber) {
    if (userNameLogin) {
        // The zero fill ends a short text with a NUL, which is where challengeText stops. A text
        // of 32 bytes or more leaves no NUL, and the reader then takes the full slot.
        std::uint8_t slot[kHelloChallengeTextSize] = {};
        std::memcpy(slot, challengeTextSlot.data(), std::min(challengeTextSlot.size(), sizeof slot));
        return fixedAnswer(request, slot);
    }
    std::uint8_t number[4];
    writeBe32(number, challengeNumber);
    return fixedAnswer(request, number);
}

Frame buildLoginAnswer(const FrameHeader& request, std::uint8_t status) {
    const std::uint8_t payload[1] = {status};
    return fixedAnswer(request, payload);
}

std::optional<Frame> buildValuesAnswer(const FrameHeader& request, std::span<const ValueItem> items) {
    // Checked before the loop because the count is cast to the 16-bit itemCount at the end.
    if (items.size() > 0xffff) return std::nullopt;
    Frame payload;
    for (const ValueItem& item : items) {
        appendPrefixedText(payload, item.section);
        appendPrefixedText(payload, item.key.value_or(""));
        // After an empty key the reader takes the next length as a new section, so a value written
        // here would shift the rest of the list. Section "a" with key "b" and no value or error is
        // sent as 00 01 61 00 01 62 00 00 00 00.
        if (item.key && !item.key->empty()) {
            appendPrefixedText(payload, item.value.value_or(""));
            appendPrefixedText(payload, item.error.value_or(""));
        }
        // Checked as it grows, so no text can wrap its 16-bit length unnoticed.
        if (payload.size() > kMaxAnswerPayload) return std::nullopt;
    }
    return buildAnswer(request, payload, static_cast<std::uint16_t>(items.size()));
}

Frame buildLocateAnswer(const FrameHeader& request, std::uint16_t status) {
    return wordAnswer(request, status);
}

Frame buildUpgradeStartAnswer(const FrameHeader& request, const UpgradeStartAnswer& answer) {
    // Must mirror the offsets in parseUpgradeStartAnswer: one byte of mode, then two 16-bit
    // numbers with no padding.
    std::uint8_t payload[5];
    payload[0] = answer.mode;
    writeBe16(payload + 1, answer.port);
    writeBe16(payload + 3, answer.status);
    return fixedAnswer(request, payload);
}

Frame buildReceivedSizeAnswer(const FrameHeader& request, std::uint32_t receivedSize) {
    std::uint8_t payload[4];
    writeBe32(payload, receivedSize);
    return fixedAnswer(request, payload);
}

Frame buildCommitAnswer(const FrameHeader& request, std::uint16_t code) {
    return wordAnswer(request, code);
}

// The number is sent as given; nothing here limits it to 100.
Frame buildUpgradeProgressAnswer(const FrameHeader& request, std::uint16_t percent) {
    return wordAnswer(request, percent);
}

Frame buildRebootAnswer(const FrameHeader& request, std::uint16_t status) {
    return wordAnswer(request, status);
}

}  // namespace nimbrel
