#include "protocol/XmodemSender.h"

#include <algorithm>

namespace nimbrel::xmodem {

XmodemSender::XmodemSender(std::vector<std::uint8_t> data, SenderOptions options)
    : data_(std::move(data)), options_(options) {
    waitMs_ = options_.startTimeoutMs;
}

void XmodemSender::receive(std::span<const std::uint8_t> bytes) {
    for (const auto byte : bytes) {
        if (!running()) return;
        if (takeByte(byte)) {
            noise_ = 0;
            return;
        }
        if (running() && ++noise_ >= kNoisePerError) {
            noise_ = 0;
            if (++retries_ > options_.maxRetries) {
                abort("line noise");
                return;
            }
        }
    }
}

bool XmodemSender::takeByte(std::uint8_t byte) {
    if (peerCancelled(byte)) return true;
    switch (phase_) {
        case Phase::WaitStart:
            if (byte != kCrcRequest && byte != kNak) return false;
            crc_ = byte == kCrcRequest;
            sendBlock();
            return true;
        case Phase::WaitAck:
            if (byte == kAck) {
                offset_ += blockSize_;
                // offset_ counts padding too: 200 bytes in 128-byte blocks take it to 256, and the
                // progress is held at 200.
                bytes_ = std::min(offset_, data_.size());
                ++blocks_;
                ++number_;
                retries_ = 0;
                sendBlock();
                return true;
            }
            // 'C' before the first block is acknowledged: the receiver did not get it (lrzsz does
            // the same). Later on a 'C' is a stale start request and means nothing.
            if (byte == kNak || (byte == kCrcRequest && blocks_ == 0)) {
                resend("the receiver refused a block too often");
                return true;
            }
            return false;
        case Phase::WaitEotAck:
            if (byte == kAck) {
                finish(State::Done);
                return true;
            }
            if (byte == kNak) {
                resend("the receiver did not take the end of transmission");
                return true;
            }
            return false;
    }
    return false;
}

void XmodemSender::sendBlock() {
    waitMs_ = options_.ackTimeoutMs;
    // Empty data goes straight to the end of transmission, and data that fills its last block gets
    // no extra one.
    if (offset_ >= data_.size()) {
        phase_ = Phase::WaitEotAck;
        queue(kEot);
        return;
    }
    phase_ = Phase::WaitAck;
    // Up to 896 bytes fit in seven small blocks; from 897 on eight are needed, which carry as much
    // as one 1K block. 1K blocks are used only with CRC.
    const std::size_t remaining = data_.size() - offset_;
    // A 1K block for a short tail would be mostly padding; 128-byte blocks cost less then.
    blockSize_ = options_.use1k && crc_ && remaining > 896 ? 1024 : 128;
    std::vector<std::uint8_t> block;
    block.reserve(blockSize_ + 5);
    block.push_back(blockSize_ == 1024 ? kStx : kSoh);
    block.push_back(number_);
    block.push_back(static_cast<std::uint8_t>(~number_));
    const std::size_t take = std::min(remaining, blockSize_);
    block.insert(block.end(), data_.begin() + static_cast<std::ptrdiff_t>(offset_),
                 data_.begin() + static_cast<std::ptrdiff_t>(offset_ + take));
    // The padding must be in place before the check value is computed, because that covers the
    // full block.
    block.resize(3 + blockSize_, kSub);
    const std::span<const std::uint8_t> payload(block.data() + 3, blockSize_);
    if (crc_) {
        const std::uint16_t crc = crc16(payload);
        block.push_back(static_cast<std::uint8_t>(crc >> 8));
        block.push_back(static_cast<std::uint8_t>(crc));
    } else {
        block.push_back(checksum8(payload));
    }
    queue(block);
}

void XmodemSender::resend(const char* why) {
    // An ACK resets the count, so each block and the end of transmission have their own allowance.
    if (++retries_ > options_.maxRetries) {
        abort(why);
        return;
    }
    sendBlock();
}

void XmodemSender::timeout() {
    if (!running()) return;
    // Nothing has been sent yet that could be repeated, so one silence here ends the transfer.
    if (phase_ == Phase::WaitStart) {
        abort("the receiver did not ask for data");
        return;
    }
    resend("the receiver did not answer");
}

}  // namespace nimbrel::xmodem
