// One received frame through every answer decoder of the tool, and the value lists read back
// after the device side built them again.
#include <cstdint>
#include <span>

#include "fuzz/FuzzSupport.h"
#include "protocol/CommandMessages.h"
#include "protocol/FrameHeader.h"
#include "protocol/InterfaceInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace nimbrel;
    if (size < kFrameHeaderSize) return 0;  // the receive path never hands on less
    const std::span<const std::uint8_t> frame(data, size);
    const FrameHeader header = headerToHost(frame.first<kFrameHeaderSize>());

    (void)challengeText(frame, header, false);
    (void)challengeText(frame, header, true);
    (void)loginStatus(frame, header);
    (void)parseUpgradeStartAnswer(frame, header);
    (void)parseReceivedSize(frame, header);
    (void)parseCommitCode(frame, header);
    (void)parseUpgradeProgress(frame, header);
    (void)parseRebootStatus(frame, header);

    const InterfaceInfoParse parsed = parseInterfaceInfo(frame, header);
    for (const InterfaceItem& item : parsed.itemsInOrder) (void)columnWidthFor(item.label, item.value);

    const std::vector<ValueItem> items = parseValueList(frame, header);
    if (const auto rebuilt = buildValuesAnswer(header, items)) {
        const FrameHeader rebuiltHeader = headerToHost(std::span(*rebuilt).first<kFrameHeaderSize>());
        FUZZ_CHECK(parseValueList(*rebuilt, rebuiltHeader) == items);
    }
    return 0;
}
