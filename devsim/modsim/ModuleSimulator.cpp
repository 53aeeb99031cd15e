/*
 * Runs the line as a state machine: each received byte is taken according to the current phase,
 * and replies collect in a buffer until the caller fetches them. Two-byte commands move it from
 * idle to sending, to waiting for the marker or to noise, and a complete marker starts the
 * receiving session. While a transfer runs, its XMODEM session gets the bytes and the timeouts,
 * and afterSession decides when it is over. The caller loops over takeOutput, waitMs and then
 * either receive or timeout; the wait is read after the output, since fetching output can change
 * the phase.
 */
#include "devsim/modsim/ModuleSimulator.h"

#include <string_view>
#include <utility>

namespace nimbrel::modsim {
namespace {

constexpr std::string_view kMarker = "#ZRN#";
constexpr int kDeadQuietMs = 2000;   // a dead line wakes up again after this much silence
constexpr int kNoiseIntervalMs = 5;  // 64 bytes each time: about what the line carries at 115200 baud

}  // namespace

ModuleSimulator::ModuleSimulator(ModuleBehaviour behaviour, std::vector<std::uint8_t> stored)
    : behaviour_(behaviour), stored_(std::move(stored)) {}

// Queued replies go out ahead of session bytes, so the 0x06 that answers a read tag precedes the
// first block. At most one session exists at a time, so the order of the two pointers doesn't
// matter.
std::vector<std::uint8_t> ModuleSimulator::takeOutput() {
    auto out = std::exchange(output_, {});
    for (xmodem::XmodemSession* session : {static_cast<xmodem::XmodemSession*>(sender_.get()),
                                           static_cast<xmodem::XmodemSession*>(receiver_.get())}) {
        if (session == nullptr) continue;
        const auto more = session->takeOutput();
        out.insert(out.end(), more.begin(), more.end());
    }
    afterSession();
    return out;
}

int ModuleSimulator::waitMs() const {
    if (phase_ == Phase::Sending && sender_) return sender_->waitMs();
    if (phase_ == Phase::Receiving && receiver_) return receiver_->waitMs();
    if (phase_ == Phase::Dead) return kDeadQuietMs;
    if (phase_ == Phase::Noise) return kNoiseIntervalMs;
    // Idle and Marker have no time limit: half a command or half a marker waits for its next byte
    // however long that takes.
    return -1;
}

// The phase is looked at again for each byte, so one chunk may hold a command, the marker and the
// first transfer bytes. A running session takes the whole rest of the chunk at once.
void ModuleSimulator::receive(std::span<const std::uint8_t> bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto byte = bytes[i];
        switch (phase_) {
            case Phase::Idle:
                takeCommandByte(byte);
                break;
            case Phase::Marker:
                markerMatched_ =
                    static_cast<std::uint8_t>(kMarker[markerMatched_]) == byte ? markerMatched_ + 1 : 0;
                if (markerMatched_ == kMarker.size()) {
                    receiver_ = std::make_unique<xmodem::XmodemReceiver>();
                    receiver_->start();
                    phase_ = Phase::Receiving;
                }
                break;
            case Phase::Sending:
                sender_->receive(bytes.subspan(i));
                afterSession();
                return;
            case Phase::Receiving:
                receiver_->receive(bytes.subspan(i));
                afterSession();
                return;
            case Phase::Dead:
            case Phase::Noise:
                return;
        }
    }
}

void ModuleSimulator::takeCommandByte(std::uint8_t byte) {
    command_.push_back(byte);
    if (command_.size() < 2) {
        if (byte != 0xdc && byte != 0xde && byte != 0xda) command_.clear();
        return;
    }
    // The first byte is the high one: 0xdc then 0x01 gives 0xdc01. The buffer is emptied before
    // the switch so that the default case can start over with a single byte; that call then
    // returns at the length check, and the recursion stays one level deep.
    const std::uint16_t code = static_cast<std::uint16_t>(command_[0] << 8 | command_[1]);
    command_.clear();
    switch (code) {
        case 0xdc01:  // reset
            if (behaviour_.noResetAnswer) return;
            if (behaviour_.shiftedAck) output_.push_back(0x00);
            output_.push_back(0xab);
            output_.push_back(0xc1);
            return;
        case 0xdede:  // connect: silence
            if (behaviour_.byteAfterConnect) output_.push_back(0x55);
            return;
        case 0xda0d: {  // read tag: any answer, then the stored container
            output_.push_back(0x06);
            if (behaviour_.lineNoise) {
                phase_ = Phase::Noise;
                return;
            }
            auto container = stored_;
            // The flip is made in a copy, so the stored container stays intact and each read shows
            // the same changed byte. Containers of 40 bytes or fewer have no byte at index 40 and
            // go out unchanged.
            if (behaviour_.corruptContainer && container.size() > 40) container[40] ^= 0x01;
            sender_ = std::make_unique<xmodem::XmodemSender>(
                std::move(container), xmodem::SenderOptions{.use1k = behaviour_.use1k});
            phase_ = Phase::Sending;
            return;
        }
        case 0xda0e:  // write tag: 0xAC, then the start marker
            output_.push_back(0xac);
            if (behaviour_.lineNoise) {
                phase_ = Phase::Noise;
                return;
            }
            markerMatched_ = 0;
            phase_ = Phase::Marker;
            return;
        default:
            // Not a command: keep the second byte, it may start the next one.
            takeCommandByte(static_cast<std::uint8_t>(code & 0xff));
            return;
    }
}

void ModuleSimulator::afterSession() {
    if (phase_ == Phase::Sending && sender_) {
        if (behaviour_.cutTransfer && sender_->blocks() >= 1 && sender_->running()) {
            sender_.reset();
            phase_ = Phase::Dead;
        } else if (!sender_->running()) {
            // The session's last bytes must be moved out before the reset destroys it, or the host
            // would never get them.
            const auto last = sender_->takeOutput();
            output_.insert(output_.end(), last.begin(), last.end());
            sender_.reset();
            phase_ = Phase::Idle;
        }
    } else if (phase_ == Phase::Receiving && receiver_) {
        if (behaviour_.cutTransfer && receiver_->blocks() >= 1 && receiver_->running()) {
            receiver_.reset();
            phase_ = Phase::Dead;
        } else if (!receiver_->running()) {
            const auto last = receiver_->takeOutput();
            output_.insert(output_.end(), last.begin(), last.end());
            // A transfer that ends in another state leaves the previous container and the count as
            // they were.
            if (receiver_->state() == xmodem::State::Done) {
                // Kept as received, transfer padding included: the container's length says where it ends.
                stored_ = receiver_->data();
                ++storeCount_;
            }
            receiver_.reset();
            phase_ = Phase::Idle;
        }
    }
}

void ModuleSimulator::timeout() {
    if (phase_ == Phase::Dead) {
        phase_ = Phase::Idle;
        command_.clear();
        return;
    }
    if (phase_ == Phase::Noise) {
        // Printable text: none of it is a block header, an acknowledgement or a request.
        for (int i = 0; i < 64; ++i) output_.push_back(static_cast<std::uint8_t>('a' + i % 26));
        return;
    }
    if (phase_ == Phase::Sending && sender_) sender_->timeout();
    if (phase_ == Phase::Receiving && receiver_) receiver_->timeout();
    afterSession();
}

}  // namespace nimbrel::modsim
