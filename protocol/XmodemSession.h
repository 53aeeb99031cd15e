#pragma once
// The part both XMODEM directions share: the bytes to put on the line, the wait until the next
// event, and how the transfer ended. The machines never touch a port or a clock: a driver feeds
// them what arrived (`receive`) or that the wait ran out (`timeout`) and sends what they queue.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace nimbrel::xmodem {

inline constexpr std::uint8_t kSoh = 0x01;
inline constexpr std::uint8_t kStx = 0x02;
inline constexpr std::uint8_t kEot = 0x04;
inline constexpr std::uint8_t kAck = 0x06;
inline constexpr std::uint8_t kNak = 0x15;
inline constexpr std::uint8_t kCan = 0x18;
inline constexpr std::uint8_t kSub = 0x1a;  // pads the last block
inline constexpr std::uint8_t kCrcRequest = 'C';
/// The longest block on the line (STX, number, complement, 1024 bytes, CRC). Bytes that belong to
/// no block count as one error per this many, so a line that never stops talking ends a transfer.
inline constexpr std::size_t kNoisePerError = 3 + 1024 + 2;

/// CRC-16 with polynomial 0x1021, initial value 0, no reflection (the XMODEM-CRC check).
std::uint16_t crc16(std::span<const std::uint8_t> bytes);
/// The 8-bit sum of the bytes (the original XMODEM check).
std::uint8_t checksum8(std::span<const std::uint8_t> bytes);

enum class State { Running, Done, Cancelled, Failed };

class XmodemSession {
  public:
    virtual ~XmodemSession() = default;

    /// Bytes that arrived from the peer.
    virtual void receive(std::span<const std::uint8_t> bytes) = 0;
    /// Nothing arrived for `waitMs()`.
    virtual void timeout() = 0;
    /// Ends the transfer from our side: CAN CAN goes out.
    void cancel();

    /// What to send now; empties the queue.
    std::vector<std::uint8_t> takeOutput();
    /// How long to wait for the peer before calling `timeout`.
    int waitMs() const { return waitMs_; }
    State state() const { return state_; }
    bool running() const { return state_ == State::Running; }
    /// Why the transfer did not end in Done.
    const std::string& failure() const { return failure_; }
    /// Payload bytes acknowledged so far (sent or received) and their blocks.
    std::size_t bytes() const { return bytes_; }
    std::size_t blocks() const { return blocks_; }

  protected:
    void queue(std::uint8_t byte) { output_.push_back(byte); }
    void queue(std::span<const std::uint8_t> bytes) {
        output_.insert(output_.end(), bytes.begin(), bytes.end());
    }
    void finish(State state, std::string why = {});
    /// Cancels with CAN CAN and ends in Failed.
    void abort(std::string why);
    /// Tracks CAN CAN from the peer; true when the second one arrived.
    bool peerCancelled(std::uint8_t byte);

    int waitMs_ = 0;
    std::size_t bytes_ = 0;
    std::size_t blocks_ = 0;

  private:
    std::vector<std::uint8_t> output_;
    State state_ = State::Running;
    std::string failure_;
    bool lastWasCan_ = false;
};

}  // namespace nimbrel::xmodem
