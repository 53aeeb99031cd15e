/*
 * Computes the two block checks and holds the ending rules of a transfer. Queued bytes wait in
 * output_ until takeOutput moves them out, so a driver must still collect them after the state has
 * left Running.
 */
#include "protocol/XmodemSession.h"

#include <utility>

namespace nimbrel::xmodem {

std::uint16_t crc16(std::span<const std::uint8_t> bytes) {
    std::uint16_t crc = 0;
    for (const auto byte : bytes) {
        // Each byte enters at the top, high bit first: the single byte 0x01 shifts up to 0x8000,
        // and the eighth step leaves 0x1021.
        crc ^= static_cast<std::uint16_t>(byte << 8);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021)
                                 : static_cast<std::uint16_t>(crc << 1);
        }
    }
    return crc;
}

std::uint8_t checksum8(std::span<const std::uint8_t> bytes) {
    std::uint8_t sum = 0;
    for (const auto byte : bytes) sum = static_cast<std::uint8_t>(sum + byte);
    return sum;
}

void XmodemSession::cancel() {
    if (!running()) return;
    // abort leaves Failed, so finish must come after it to end in Cancelled.
    abort("cancelled by us");
    finish(State::Cancelled, "cancelled by us");
}

std::vector<std::uint8_t> XmodemSession::takeOutput() {
    return std::exchange(output_, {});
}

void XmodemSession::finish(State state, std::string why) {
    state_ = state;
    failure_ = std::move(why);
}

void XmodemSession::abort(std::string why) {
    // Two CANs end the peer's transfer; lrzsz wants them back to back.
    queue(kCan);
    queue(kCan);
    finish(State::Failed, std::move(why));
}

bool XmodemSession::peerCancelled(std::uint8_t byte) {
    if (byte != kCan) {
        lastWasCan_ = false;
        return false;
    }
    // The flag outlives the call, so a pair split over two reads still counts.
    if (lastWasCan_) {
        finish(State::Cancelled, "cancelled by the peer");
        return true;
    }
    lastWasCan_ = true;
    return false;
}

}  // namespace nimbrel::xmodem
