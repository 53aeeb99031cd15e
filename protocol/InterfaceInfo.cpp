#include "protocol/InterfaceInfo.h"

#include <algorithm>

#include "protocol/ByteOrder.h"

namespace nimbrel {

namespace {

constexpr std::size_t kBlockHeadSize = 6;
// tailLength also counts the 10 header bytes from offset 36 to the payload.
constexpr std::int64_t kTailBeforePayload = static_cast<std::int64_t>(kFrameHeaderSize - kClearHeaderSize);

struct BlockHead {
    std::uint16_t tag = 0;
    std::uint16_t count = 0;
};

/// Walks the payload with the device's byte budget. The budget is the only limit the device's
/// format has; reads past the frame's end, which the budget alone would allow, fail instead.
class BudgetReader {
  public:
    BudgetReader(std::span<const std::uint8_t> frame, const FrameHeader& header)
        : bytes_(frame.subspan(kFrameHeaderSize)),
          budget_(std::min(static_cast<std::int64_t>(header.tailLength) - kTailBeforePayload,
                           static_cast<std::int64_t>(bytes_.size()))) {}

    bool budgetLeft() const { return budget_ > 0; }

    /// Heads are not counted against the budget.
    std::optional<BlockHead> head() {
        auto h = peekHead();
        if (h) position_ += kBlockHeadSize;
        return h;
    }

    std::optional<BlockHead> peekHead() const {
        if (!has(kBlockHeadSize)) return std::nullopt;
        return BlockHead{readBe16(bytes_.data() + position_), readBe16(bytes_.data() + position_ + 2)};
    }

    /// A 16-bit number, counted; nothing past the frame's end.
    std::optional<int> number() {
        if (!has(2)) return std::nullopt;
        const int n = readBe16(bytes_.data() + position_);
        position_ += 2;
        budget_ -= 2;
        return n;
    }

    /// A text that overruns the budget reads as empty and still moves on. One that overruns the
    /// frame reads as empty and leaves nothing more to read.
    std::string text() {
        const auto length = number();
        if (!length) return exhausted();
        if (budget_ < 0) return {};
        budget_ -= *length;
        if (!has(static_cast<std::size_t>(*length))) return exhausted();
        const auto* begin = reinterpret_cast<const char*>(bytes_.data() + position_);
        position_ += static_cast<std::size_t>(*length);
        if (budget_ < 0) return {};
        return std::string(begin, static_cast<std::size_t>(*length));
    }

    /// An item's text: nothing when it overruns the budget or the frame.
    std::optional<std::string> itemText() {
        const auto length = number();
        if (!length || budget_ < 0) return std::nullopt;
        budget_ -= *length;
        if (budget_ < 0 || !has(static_cast<std::size_t>(*length))) return std::nullopt;
        std::string text(reinterpret_cast<const char*>(bytes_.data() + position_),
                         static_cast<std::size_t>(*length));
        position_ += text.size();
        return text;
    }

    std::optional<InterfaceItem> item() {
        const auto id = number();
        if (!id || budget_ < 0) return std::nullopt;
        auto label = itemText();
        if (!label) return std::nullopt;
        auto value = itemText();
        if (!value) return std::nullopt;
        return InterfaceItem{*id, std::move(*label), std::move(*value)};
    }

  private:
    bool has(std::size_t n) const { return bytes_.size() - position_ >= n; }

    std::string exhausted() {
        position_ = bytes_.size();
        return {};
    }

    std::span<const std::uint8_t> bytes_;
    std::size_t position_ = 0;
    std::int64_t budget_;
};

/// One interface block; false when it does not match, which ends the parse.
bool parseInterfaceBlock(BudgetReader& reader, InterfaceInfoParse& out) {
    const auto first = reader.head();
    if (!first || first->tag != interface_tag::kInterface) return false;
    const std::string name = reader.text();
    out.info.interfaceNames.push_back(name);

    auto head = reader.head();
    if (!head || head->tag != interface_tag::kGroup) return false;
    std::vector<InterfaceGroup> groups;
    while (true) {
        const auto id = reader.number();
        if (!id) return false;
        // With the budget spent the name reads as empty, as the text rules have it.
        const std::string groupName = reader.text();
        groups.push_back({*id, groupName});
        out.info.groupsByInterface[name] = groups;

        head = reader.head();
        if (!head || head->tag != interface_tag::kItems) return false;
        std::vector<InterfaceItem> items;
        for (unsigned i = 0; i < head->count; ++i) {
            auto item = reader.item();
            if (!item) return false;
            out.itemsInOrder.push_back(*item);
            items.push_back(std::move(*item));
        }
        out.info.itemsByGroup[groupName] = GroupItems{groupName, std::move(items)};

        // A head that is not another group belongs to whatever follows this interface.
        const auto next = reader.peekHead();
        if (!next || next->tag != interface_tag::kGroup) return true;
        reader.head();
    }
}

}  // namespace

InterfaceInfoParse parseInterfaceInfo(std::span<const std::uint8_t> frame, const FrameHeader& header) {
    InterfaceInfoParse out;
    if (frame.size() < kFrameHeaderSize) return out;
    BudgetReader reader(frame, header);
    out.info.title = reader.text();
    while (reader.budgetLeft() && parseInterfaceBlock(reader, out)) {
    }
    return out;
}

std::size_t columnWidthFor(std::string_view label, std::string_view value) {
    if (label.find("SSID") == std::string_view::npos) return value.size();
    const std::size_t lineEnd = value.find_first_of("\r\n");
    if (lineEnd == std::string_view::npos) return value.size();
    // A single line break at the very end does not start a second line.
    const std::size_t breakSize = value.compare(lineEnd, 2, "\r\n") == 0 ? 2 : 1;
    if (lineEnd + breakSize == value.size()) return value.size();
    return lineEnd + kMultipleSsidNote.size();
}

std::optional<Frame> buildInterfaceInfoAnswer(const FrameHeader& request, std::string_view title,
                                              std::span<const InterfaceSpec> interfaces) {
    Frame payload;
    auto append16 = [&payload](std::uint32_t v) {
        std::uint8_t b[2];
        writeBe16(b, static_cast<std::uint16_t>(v));
        payload.insert(payload.end(), b, b + 2);
    };
    // The count is meaningful only for item lists; the third field carries nothing.
    auto appendHead = [&append16](std::uint16_t tag, std::size_t count) {
        append16(tag);
        append16(static_cast<std::uint32_t>(count));
        append16(0);
    };
    appendPrefixedText(payload, title);
    for (const InterfaceSpec& interface : interfaces) {
        appendHead(interface_tag::kInterface, 0);
        appendPrefixedText(payload, interface.name);
        for (const InterfaceSpec::Group& group : interface.groups) {
            if (group.items.size() > 0xffff) return std::nullopt;
            appendHead(interface_tag::kGroup, 0);
            append16(static_cast<std::uint32_t>(group.id));
            appendPrefixedText(payload, group.name);
            appendHead(interface_tag::kItems, group.items.size());
            for (const InterfaceItem& item : group.items) {
                append16(static_cast<std::uint32_t>(item.id));
                appendPrefixedText(payload, item.label);
                appendPrefixedText(payload, item.value);
                // Checked as it grows, so no text can wrap its 16-bit length unnoticed.
                if (payload.size() > kMaxAnswerPayload) return std::nullopt;
            }
        }
        if (payload.size() > kMaxAnswerPayload) return std::nullopt;
    }
    return buildAnswer(request, payload, 1);
}

}  // namespace nimbrel
