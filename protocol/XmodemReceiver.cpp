#include "protocol/XmodemReceiver.h"

namespace nimbrel::xmodem {

XmodemReceiver::XmodemReceiver(ReceiverOptions options) : options_(options) {}

void XmodemReceiver::start() {
    crc_ = true;
    requests_ = 1;
    queue(kCrcRequest);
    waitMs_ = options_.startIntervalMs;
}

void XmodemReceiver::receive(std::span<const std::uint8_t> bytes) {
    for (const auto byte : bytes) {
        // An end or abort in the middle of a batch leaves the remaining bytes unread.
        if (!running()) return;
        takeByte(byte);
    }
}

void XmodemReceiver::takeByte(std::uint8_t byte) {
    switch (phase_) {
        case Phase::Purge:
            waitMs_ = options_.quietMs;  // the quiet time starts again with every byte
            noise();
            return;
        case Phase::Block:
            block_.push_back(byte);
            if (block_.size() == 2 + blockSize_ + (crc_ ? 2u : 1u)) blockComplete();
            return;
        case Phase::Starting:
        case Phase::Header:
            if (peerCancelled(byte)) return;
            if (byte == kSoh || byte == kStx) {
                blockSize_ = byte == kSoh ? 128 : 1024;
                block_.clear();
                phase_ = Phase::Block;
                waitMs_ = options_.byteTimeoutMs;
            } else if (byte == kEot) {
                queue(kAck);
                finish(State::Done);
            }
            // Anything else is line noise between blocks.
            noise();
            return;
    }
}

void XmodemReceiver::blockComplete() {
    const std::uint8_t number = block_[0];
    const std::span<const std::uint8_t> payload(block_.data() + 2, blockSize_);
    bool intact = static_cast<std::uint8_t>(~block_[1]) == number;
    if (intact && crc_) {
        const std::uint16_t sent =
            static_cast<std::uint16_t>(block_[2 + blockSize_] << 8 | block_[3 + blockSize_]);
        intact = crc16(payload) == sent;
    } else if (intact) {
        intact = checksum8(payload) == block_[2 + blockSize_];
    }
    if (!intact) {
        retry("damaged block", true);
        return;
    }
    if (number == expected_) {
        if (data_.size() + blockSize_ > options_.maxBytes) {
            abort("more data than allowed");
            return;
        }
        data_.insert(data_.end(), payload.begin(), payload.end());
        bytes_ = data_.size();
        ++blocks_;
        ++expected_;
        errors_ = 0;
        noise_ = 0;
    } else if (number != static_cast<std::uint8_t>(expected_ - 1)) {
        // Neither this block nor a repeat of the last one: the two sides lost step.
        abort("block out of sequence");
        return;
    }
    // A repeat means our ACK was lost: acknowledge it again and keep one copy.
    queue(kAck);
    phase_ = Phase::Header;
    waitMs_ = options_.blockTimeoutMs;
}

void XmodemReceiver::retry(std::string why, bool purge) {
    // With the default of 10, the eleventh failure in a row aborts.
    if (++errors_ > options_.maxErrors) {
        abort(std::move(why));
        return;
    }
    if (purge) {
        // Let the rest of the damaged block drain before asking again, or it is read as a header.
        phase_ = Phase::Purge;
        waitMs_ = options_.quietMs;
        return;
    }
    queue(blocks_ == 0 && crc_ ? kCrcRequest : kNak);
    phase_ = blocks_ == 0 ? Phase::Starting : Phase::Header;
    waitMs_ = options_.blockTimeoutMs;
}

void XmodemReceiver::noise() {
    if (++noise_ < kNoisePerError) return;
    noise_ = 0;
    // Purged, not answered: a request sent into the noise would only be lost in it.
    retry("line noise", true);
}

void XmodemReceiver::timeout() {
    if (!running()) return;
    switch (phase_) {
        case Phase::Starting:
            // Until an error is counted, silence means the sender has not begun. The defaults send
            // 'C' three times and NAK seven times, and the tenth silence aborts.
            if (blocks_ == 0 && errors_ == 0) {
                if (++requests_ > options_.startRequests) {
                    abort("the sender did not start");
                    return;
                }
                crc_ = requests_ <= options_.crcRequests;
                queue(crc_ ? kCrcRequest : kNak);
                waitMs_ = options_.startIntervalMs;
                return;
            }
            retry("no block", false);
            return;
        case Phase::Purge:
            // The error was counted when the purge began, so this only asks again.
            phase_ = blocks_ == 0 ? Phase::Starting : Phase::Header;
            queue(blocks_ == 0 && crc_ ? kCrcRequest : kNak);
            waitMs_ = options_.blockTimeoutMs;
            return;
        case Phase::Block:
            retry("block cut short", false);
            return;
        case Phase::Header:
            retry("no block", false);
            return;
    }
}

}  // namespace nimbrel::xmodem
