#pragma once
// One simulated device as the configuration describes it: its identity and how it misbehaves.

#include <cstdint>
#include <string>

#include "protocol/FrameHeader.h"

namespace nimbrel::devsim {

/// Where a device sends its discovery answer.
enum class AnswerTo { Requester, Broadcast };

/// The broken datagram a device sends instead of a good answer.
enum class Malformation { None, Short, BadSectionLength, BadKind, BadCommand };

struct DeviceSpec {
    std::string model = "ZR-5000";
    std::string ip;
    std::string mac;
    MacAddress macBytes{};
    std::string mask = "255.255.255.0";
    std::string gateway;
    std::string dns1;
    std::string dns2;
    std::string firmware = "1.0.0";
    std::uint16_t flags = 1;
    std::string interfaceName;
    AnswerTo answerTo = AnswerTo::Requester;
    unsigned dropFirst = 0;
    unsigned dropEvery = 0;
    unsigned delayMs = 0;
    Malformation malformed = Malformation::None;
};

}  // namespace nimbrel::devsim
