#pragma once
// The sending side of XMODEM: waits for the receiver's 'C' (CRC-16) or NAK (8-bit checksum),
// sends 128-byte blocks, or 1024-byte ones in CRC mode when allowed, pads the last block with
// SUB, repeats a block on NAK or silence, and ends with EOT until it is acknowledged.

#include "protocol/XmodemSession.h"

namespace nimbrel::xmodem {

struct SenderOptions {
    bool use1k = false;          // STX blocks (only ever in CRC mode)
    int startTimeoutMs = 60000;  // for the receiver's first request
    int ackTimeoutMs = 10000;
    int maxRetries = 10;  // tries of one block or of the EOT
};

class XmodemSender : public XmodemSession {
  public:
    XmodemSender(std::vector<std::uint8_t> data, SenderOptions options = {});

    void receive(std::span<const std::uint8_t> bytes) override;
    void timeout() override;

    bool usedCrc() const { return crc_; }

  private:
    enum class Phase { WaitStart, WaitAck, WaitEotAck };

    /// Acts on one byte; true when the rest of the read is stale (sent before our reply).
    bool takeByte(std::uint8_t byte);
    void sendBlock();
    void resend(const char* why);

    std::vector<std::uint8_t> data_;
    SenderOptions options_;
    Phase phase_ = Phase::WaitStart;
    bool crc_ = false;
    std::size_t offset_ = 0;     // first byte of the block in flight
    std::size_t blockSize_ = 0;  // of the block in flight
    std::uint8_t number_ = 1;
    int retries_ = 0;
    std::size_t noise_ = 0;  // bytes since the last one that meant something
};

}  // namespace nimbrel::xmodem
