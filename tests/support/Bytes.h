#pragma once
// Helpers for writing wire bytes by hand in tests, straight from the documented layouts, so the
// expected bytes never come from the codec under test.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel::test {

inline void putBe16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
    b.at(at) = static_cast<std::uint8_t>(v >> 8);
    b.at(at + 1) = static_cast<std::uint8_t>(v);
}

inline void putBe32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

inline void putText(std::vector<std::uint8_t>& b, std::size_t at, std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) b.at(at + i) = static_cast<std::uint8_t>(text[i]);
}

inline std::vector<std::uint8_t> fromHex(std::string_view hex) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

/// A discovery answer laid out by hand: header fields at their offsets, texts in their slots
/// (datagram offsets 46 model, 79 IP, 95 MAC, 113 mask, 129 gateway, 145 DNS1, 161 DNS2, 177 host IP,
/// 193 firmware version, 218.. interface name).
struct AnswerFields {
    std::uint16_t flags = 1;
    std::string model = "ZR-5000";
    std::string ip = "198.18.0.10";
    std::string mac = "00:1A:2B:3C:4D:5E";
    std::string mask = "255.255.255.0";
    std::string gateway = "198.18.0.1";
    std::string dns1 = "198.18.0.2";
    std::string dns2 = "198.18.0.3";
    std::string hostIp = "198.18.0.1";
    std::string firmware = "1.4.2";
    std::string interfaceName;  // appended after byte 218 when not empty
};

inline std::vector<std::uint8_t> handMadeAnswer(const AnswerFields& f) {
    const std::size_t length = 218 + (f.interfaceName.empty() ? 0 : f.interfaceName.size() + 1);
    std::vector<std::uint8_t> b(length, 0);
    putBe16(b, 0, f.flags);
    putBe16(b, 2, 1);
    putBe32(b, 4, static_cast<std::uint32_t>(length - 36));
    const std::uint8_t deviceMac[6] = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
    const std::uint8_t hostMac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
    std::memcpy(&b[20], deviceMac, 6);
    std::memcpy(&b[26], hostMac, 6);
    b[35] = 3;
    putBe16(b, 36, 1);
    putBe16(b, 38, static_cast<std::uint16_t>(length - 40));
    putBe16(b, 40, 1);
    putBe16(b, 42, 1);
    putBe16(b, 44, static_cast<std::uint16_t>(length - 46));
    putText(b, 46, f.model);
    putText(b, 79, f.ip);
    putText(b, 95, f.mac);
    putText(b, 113, f.mask);
    putText(b, 129, f.gateway);
    putText(b, 145, f.dns1);
    putText(b, 161, f.dns2);
    putText(b, 177, f.hostIp);
    putText(b, 193, f.firmware);
    putText(b, 218, f.interfaceName);
    return b;
}

}  // namespace nimbrel::test
