#include "engine/ZrnDevice.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "protocol/Discovery.h"

namespace nimbrel {

ZrnDevice::ZrnDevice(const Settings& settings)
    : loginUser(settings.secondDefaultUser),
      loginPassword(settings.secondDefaultPassword),
      cipher(std::make_unique<PayloadCipher>(settings.keySeed)) {}

ZrnDevice::~ZrnDevice() = default;

void ZrnDevice::fillFromAnswer(std::span<const std::uint8_t> payload, const FrameHeader& header) {
    using namespace answer_slot;
    auto text = [&](Slot slot) { return std::string(slotText(payload, slot.offset, slot.size)); };

    ipAddress = text(kIpAddress);
    modelName = text(kModelName);
    macText = text(kMacText);
    subnetMask = text(kSubnetMask);
    firmwareVersion = text(kFirmwareVersion);
    hostIp = text(kHostIp);
    gateway = text(kGateway);
    dns1 = text(kDns1);
    dns2 = text(kDns2);

    if (ipAddress.empty()) ipAddress = "0.0.0.0";
    ipParts = parseIpParts(ipAddress);

    capabilityFlags = header.flags;

    interfaceName.clear();
    if (hasCapability(capability::kUserNameLogin) && payload.size() > kInterfaceName) {
        interfaceName = slotText(payload, kInterfaceName, payload.size() - kInterfaceName);
    }
    if (interfaceName.empty()) interfaceName = kDefaultInterfaceName;

    if (hasCapability(capability::kCipher)) {
        // A short payload leaves the missing bytes zero rather than reading past the datagram.
        std::array<std::uint8_t, kFirmwareVersionFieldSize> field{};
        if (payload.size() > kFirmwareVersion.offset) {
            const auto available = std::min(field.size(), payload.size() - kFirmwareVersion.offset);
            std::copy_n(payload.begin() + static_cast<std::ptrdiff_t>(kFirmwareVersion.offset), available,
                        field.begin());
        }
        firmwareVersion = cipher->decipherFirmwareVersion(field);
    }

    std::lock_guard guard(infoLock);
    info[std::string(column::kModelName)] = modelName;
    info[std::string(column::kIpAddress)] = ipAddress;
    info[std::string(column::kSubnetMask)] = subnetMask;
    info[std::string(column::kFirmwareVersion)] = firmwareVersion;
    info[std::string(column::kDeviceMac)] = macText;
    info[std::string(column::kProtocolVersion)] = std::to_string(capabilityFlags.load());
}

std::map<std::string, std::string> ZrnDevice::infoSnapshot() {
    std::lock_guard guard(infoLock);
    return info;
}

std::string ZrnDevice::infoText(const std::string& caption) {
    std::lock_guard guard(infoLock);
    const auto it = info.find(caption);
    return it == info.end() ? std::string() : it->second;
}

std::array<long, 4> parseIpParts(const std::string& ip) {
    std::array<long, 4> parts{};
    std::size_t start = 0;
    for (std::size_t i = 0; i < parts.size() && start <= ip.size(); ++i) {
        const std::size_t dot = ip.find('.', start);
        const std::string piece = ip.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        parts[i] = std::strtol(piece.c_str(), nullptr, 10);
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return parts;
}

}  // namespace nimbrel
