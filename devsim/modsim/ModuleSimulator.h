#pragma once
// The serial backup module as seen from its line: answers the reset, stays silent on connect,
// answers the read and write tags, takes the start marker, and stores one container, moving it
// with XMODEM either way. Pure bytes in, bytes out; the program around it owns the pseudo-terminal.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "protocol/XmodemReceiver.h"
#include "protocol/XmodemSender.h"

namespace nimbrel::modsim {

struct ModuleBehaviour {
    bool noResetAnswer = false;
    bool shiftedAck = false;        // 0x00 0xAB 0xC1 instead of 0xAB 0xC1
    bool byteAfterConnect = false;  // one byte where silence belongs
    bool corruptContainer = false;  // one payload byte changed when the container is read
    bool cutTransfer = false;       // the line goes dead after the first block, either way
    bool use1k = false;             // 1024-byte blocks when sending
    bool lineNoise = false;         // after a read or write tag, bytes that are no XMODEM, without end
};

class ModuleSimulator {
  public:
    explicit ModuleSimulator(ModuleBehaviour behaviour, std::vector<std::uint8_t> stored = {});

    void receive(std::span<const std::uint8_t> bytes);
    /// Nothing arrived for `waitMs()`.
    void timeout();
    std::vector<std::uint8_t> takeOutput();
    /// How long to wait for the host; -1 while idle.
    int waitMs() const;

    const std::vector<std::uint8_t>& stored() const { return stored_; }
    /// Counts the containers stored since start; the program saves on a change.
    int storeCount() const { return storeCount_; }

  private:
    enum class Phase { Idle, Marker, Sending, Receiving, Dead, Noise };

    void takeCommandByte(std::uint8_t byte);
    void afterSession();

    ModuleBehaviour behaviour_;
    std::vector<std::uint8_t> stored_;
    int storeCount_ = 0;
    Phase phase_ = Phase::Idle;
    std::vector<std::uint8_t> command_;
    std::size_t markerMatched_ = 0;
    std::vector<std::uint8_t> output_;
    std::unique_ptr<xmodem::XmodemSender> sender_;
    std::unique_ptr<xmodem::XmodemReceiver> receiver_;
};

}  // namespace nimbrel::modsim
