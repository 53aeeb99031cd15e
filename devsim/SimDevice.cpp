#include "devsim/SimDevice.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "protocol/ByteOrder.h"
#include "protocol/Discovery.h"

namespace nimbrel::devsim {

namespace {

constexpr std::uint16_t kInterfaceNameFlag = 0x4;
constexpr const char* kUptimeKey = "board|systemUptime";

void putSlot(std::vector<std::uint8_t>& datagram, answer_slot::Slot slot, std::string_view text) {
    std::uint8_t* at = datagram.data() + kFrameHeaderSize + slot.offset;
    std::fill_n(at, slot.size, 0);
    // Every slot keeps its terminating NUL.
    std::memcpy(at, text.data(), std::min(text.size(), slot.size - 1));
}

void setLengths(std::vector<std::uint8_t>& datagram) {
    const std::size_t n = datagram.size();
    writeBe32(datagram.data() + wire::kTailLength, static_cast<std::uint32_t>(n - kClearHeaderSize));
    writeBe16(datagram.data() + wire::kSectionLength, static_cast<std::uint16_t>(n - kSectionStart));
    writeBe16(datagram.data() + wire::kPayloadLength, static_cast<std::uint16_t>(n - kFrameHeaderSize));
}

}  // namespace

SimDevice::SimDevice(DeviceProfile profile, const PayloadCipher& cipher) : profile_(std::move(profile)) {
    in_addr a{};
    if (::inet_pton(AF_INET, profile_.ip.c_str(), &a) != 1)
        throw std::invalid_argument("bad device IP " + profile_.ip);
    ip_ = a.s_addr;

    std::size_t length = kDiscoveryAnswerMinSize;
    if (profile_.flags & kInterfaceNameFlag) length += profile_.interfaceName.size() + 1;
    answer_.assign(length, 0);

    FrameHeader h;
    h.flags = profile_.flags;
    h.sectionCount = 1;
    h.sequence = 0;
    h.senderMac = profile_.macBytes;
    h.kind = kKindSearchAnswer;
    h.group = 1;
    h.command = kCommandSearchAnswer;
    h.itemCount = 1;
    headerToNetwork(h, std::span<std::uint8_t, kFrameHeaderSize>(answer_.data(), kFrameHeaderSize));
    setLengths(answer_);

    putSlot(answer_, answer_slot::kModelName, profile_.model);
    putSlot(answer_, answer_slot::kIpAddress, profile_.ip);
    putSlot(answer_, answer_slot::kMacText, profile_.mac);
    putSlot(answer_, answer_slot::kSubnetMask, profile_.mask);
    putSlot(answer_, answer_slot::kGateway, profile_.gateway);
    putSlot(answer_, answer_slot::kDns1, profile_.dns1);
    putSlot(answer_, answer_slot::kDns2, profile_.dns2);
    if (profile_.flags & kInterfaceNameFlag) {
        std::memcpy(answer_.data() + kFrameHeaderSize + answer_slot::kInterfaceName,
                    profile_.interfaceName.data(), profile_.interfaceName.size());
    }
    if (profile_.newFirmware) {
        upgradedAnswer_ = answer_;
        writeFirmwareSlot(upgradedAnswer_, *profile_.newFirmware, cipher);
    }
    writeFirmwareSlot(answer_, profile_.firmware, cipher);

    const MacAddress& m = profile_.macBytes;
    char tail[7];
    std::snprintf(tail, sizeof tail, "%02X%02X%02X", m[3], m[4], m[5]);
    char serial[15];
    std::snprintf(serial, sizeof serial, "NB%02X%02X%02X%02X%02X%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
    values_ = {
        {"board|modelName", profile_.model},      {"board|firmwareVersion", profile_.firmware},
        {"board|deviceName", profile_.model + "-" + tail},
        {"board|serialNO", serial},            {"netDev1|ipv4Addr", profile_.ip},
        {"netDev1|ipv4Mask", profile_.mask},      {"netDev1|ipv4GateWay", profile_.gateway},
        {"netDev1|ipv4dns1", profile_.dns1},      {"netDev1|ipv4dns2", profile_.dns2},
        {"netDev1|dhcp", "DISABLE"},
    };
    for (const auto& [key, value] : profile_.values) values_[key] = value;
}

void SimDevice::writeFirmwareSlot(std::vector<std::uint8_t>& answer, const std::string& firmware,
                                  const PayloadCipher& cipher) const {
    if (profile_.flags & kCipherFlag) {
        const auto field = cipher.encipherFirmwareVersion(firmware);
        std::copy(field.begin(), field.end(), answer.begin() + kFrameHeaderSize + answer_slot::kFirmwareVersion.offset);
    } else {
        putSlot(answer, answer_slot::kFirmwareVersion, firmware);
    }
}

bool SimDevice::startUpgrade(std::uint32_t size) {
    if (profile_.misbehaves(Misbehaviour::RefuseUpgrade)) return false;
    expected_ = size;
    received_ = 0;
    md5_ = Md5Stream();
    writeStarted_ = false;
    return true;
}

std::optional<std::string> SimDevice::takeTransferBytes(std::span<const std::uint8_t> bytes) {
    if (!expectsTransfer()) return std::nullopt;
    const std::uint32_t room = *expected_ - received_;
    const auto taken = bytes.first(std::min<std::size_t>(bytes.size(), room));
    md5_.update(taken);
    received_ += static_cast<std::uint32_t>(taken.size());
    // An empty file is complete on its first (empty) arrival; a later one is not counted again.
    if (received_ == *expected_ && (!taken.empty() || *expected_ == 0)) return toHex(md5_.finish());
    return std::nullopt;
}

bool SimDevice::commit(Clock::time_point now) {
    if (!expected_ || received_ != *expected_) return false;
    writeStarted_ = true;
    writeStart_ = now;
    return true;
}

std::uint16_t SimDevice::writeProgress(Clock::time_point now) const {
    if (!writeStarted_) return 0;
    if (profile_.misbehaves(Misbehaviour::NeverFinishWriting)) return 50;
    if (profile_.writeMs == 0) return 100;
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - writeStart_).count();
    return static_cast<std::uint16_t>(std::min<long long>(100, elapsed * 100 / profile_.writeMs));
}

void SimDevice::reboot(Clock::time_point now) {
    const bool written = writeStarted_ && profile_.commitCode == 0 && writeProgress(now) == 100;
    if (written && profile_.newFirmware) {
        answer_ = upgradedAnswer_;
        profile_.firmware = *profile_.newFirmware;
        values_["board|firmwareVersion"] = profile_.firmware;
    }
    expected_.reset();
    writeStarted_ = false;
}

bool SimDevice::takeRequest() {
    ++requests_;
    if (requests_ <= profile_.dropFirst) return false;
    if (profile_.dropEvery != 0 && requests_ % profile_.dropEvery == 0) return false;
    return true;
}

std::vector<std::uint8_t> SimDevice::answerFor(const MacAddress& requesterMac,
                                               std::string_view requestIp) const {
    std::vector<std::uint8_t> datagram = answer_;
    std::copy(requesterMac.begin(), requesterMac.end(), datagram.begin() + wire::kReceiverMac);
    putSlot(datagram, answer_slot::kHostIp, requestIp);

    // Each broken form breaks exactly one acceptance rule, so a receiver that accepts it shows
    // which rule it misses.
    switch (profile_.malformed) {
        case Malformation::None:
            break;
        case Malformation::Short:
            datagram.resize(kDiscoveryAnswerMinSize - 1);
            setLengths(datagram);
            break;
        case Malformation::BadSectionLength:
            writeBe16(datagram.data() + wire::kSectionLength,
                      static_cast<std::uint16_t>(datagram.size() - kSectionStart + 1));
            break;
        case Malformation::BadKind:
            datagram[wire::kKind] = kKindSearchAnswer - 1;
            break;
        case Malformation::BadCommand:
            writeBe16(datagram.data() + wire::kCommand, kCommandSearchAnswer + 1);
            break;
    }
    return datagram;
}

std::optional<std::string> SimDevice::value(const std::string& key) const {
    if (const auto it = values_.find(key); it != values_.end()) return it->second;
    if (key == kUptimeKey) return uptimeText();
    return std::nullopt;
}

void SimDevice::setValue(const std::string& key, std::string value) {
    values_[key] = std::move(value);
}

std::string SimDevice::uptimeText() const {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started_)
                             .count();
    char text[48];
    std::snprintf(text, sizeof text, "%lld days, %02lld:%02lld:%02lld", static_cast<long long>(seconds / 86400),
                  static_cast<long long>(seconds / 3600 % 24), static_cast<long long>(seconds / 60 % 60),
                  static_cast<long long>(seconds % 60));
    return text;
}

std::string SimDevice::interfaceTitle() const {
    return profile_.interfaceTitle.value_or(profile_.model);
}

std::vector<InterfaceSpec> SimDevice::interfaces() const {
    if (profile_.interfaces) return *profile_.interfaces;
    // Two interfaces so a reader meets more than one block, a two-line SSID list as a device with
    // several wireless networks reports it, and a signal level that names its picture.
    using namespace interface_item;
    return {
        {"LAN",
         {{1,
           "Status",
           {{kText, "IP address", profile_.ip},
            {kText, "MAC address", profile_.mac},
            {kText, "Uptime", *value(kUptimeKey)}}}}},
        {"WLAN", {{2, "Wireless", {{kList, "SSID", "net-a\nnet-b"}, {kSignal, "Signal", "4"}}}}},
    };
}

}  // namespace nimbrel::devsim
