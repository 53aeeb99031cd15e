#pragma once
// The raw transfer of a firmware file to the data port a device named in its start answer: chunks
// of 128 KiB with a pause between rounds, the outcome written to the device's upgrade.

#include <chrono>
#include <cstdint>
#include <stop_token>
#include <string>

namespace nimbrel {

class DeviceUpgrade;
class ZrnDevice;

class FWSend {
  public:
    static constexpr std::size_t kChunkSize = 131072;
    static constexpr std::chrono::milliseconds kMinimumPause{50};
    /// No byte going out for this long ends the transfer incomplete.
    static constexpr std::chrono::milliseconds kSendTimeout{10000};

    FWSend(std::string filePath, std::string ip, std::uint16_t port, std::chrono::milliseconds pause);

    /// 0 when the whole file went out (state 5), a socket error code when the socket could not be
    /// made or connected (state 166), -1 otherwise (states 9, 164, 165, or a cancel or time-out
    /// that was already set). A stop request ends the transfer after the current round. `device`
    /// hears of each round's progress.
    int run(ZrnDevice& device, DeviceUpgrade& upgrade, const std::stop_token& stop) const;

  private:
    std::string filePath_;
    std::string ip_;
    std::uint16_t port_;
    std::chrono::milliseconds pause_;
};

}  // namespace nimbrel
