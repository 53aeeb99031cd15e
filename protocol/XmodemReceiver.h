#pragma once
// The receiving side of XMODEM: asks for CRC-16 blocks with 'C', falls back to the 8-bit checksum
// with NAK when the sender does not answer, takes 128-byte (SOH) and 1024-byte (STX) blocks,
// acknowledges a repeated block without keeping it twice, and asks again for a damaged one after
// the line has gone quiet. The data keeps the sender's padding: XMODEM carries no length.

#include "protocol/XmodemSession.h"

namespace nimbrel::xmodem {

struct ReceiverOptions {
    std::size_t maxBytes = 1 << 20;  // more than this is refused with a cancel
    int crcRequests = 3;             // 'C' this many times, then NAK
    int startRequests = 10;          // in all, before giving up on the sender
    int startIntervalMs = 3000;
    int byteTimeoutMs = 1000;    // between the bytes of one block
    int blockTimeoutMs = 10000;  // for the next block after an ACK or a NAK
    int quietMs = 1000;          // silence that ends the purge after a damaged block
    int maxErrors = 10;          // damaged or missing tries of one block
};

class XmodemReceiver : public XmodemSession {
  public:
    explicit XmodemReceiver(ReceiverOptions options = {});

    /// Queues the first request ('C').
    void start();
    void receive(std::span<const std::uint8_t> bytes) override;
    void timeout() override;

    const std::vector<std::uint8_t>& data() const { return data_; }
    bool usedCrc() const { return crc_; }

  private:
    enum class Phase { Starting, Header, Block, Purge };

    void takeByte(std::uint8_t byte);
    void blockComplete();
    /// A damaged or missing block: counted, then asked for again.
    void retry(std::string why, bool purge);
    /// A byte that belongs to no block.
    void noise();

    ReceiverOptions options_;
    Phase phase_ = Phase::Starting;
    bool crc_ = true;
    int requests_ = 0;
    int errors_ = 0;
    std::size_t noise_ = 0;  // bytes since the last block, or since the last error they made
    std::uint8_t expected_ = 1;
    std::size_t blockSize_ = 0;
    std::vector<std::uint8_t> block_;  // number, complement, payload, check
    std::vector<std::uint8_t> data_;
};

}  // namespace nimbrel::xmodem
