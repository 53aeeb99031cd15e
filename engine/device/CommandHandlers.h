#pragma once
// The handlers of the device's answers, looked up by group and command, and the login ladder.

#include <cstdint>
#include <span>

#include "protocol/FrameHeader.h"

namespace nimbrel {

class TcpClient;
class ZrnDevice;

struct AnswerContext {
    ZrnDevice& device;
    TcpClient& client;
    const FrameHeader& header;            // host order
    std::span<const std::uint8_t> frame;  // the whole frame, payload at offset 46 in network order
};

using AnswerHandler = void (*)(const AnswerContext&);

/// The handler of an answer, or none.
AnswerHandler findAnswerHandler(std::uint16_t group, std::uint16_t command);

/// A refused login: retries with the user name in the digest, then with the second default login,
/// and gives up when nothing is left to try.
void loginRefused(ZrnDevice& device, TcpClient& client);

}  // namespace nimbrel
