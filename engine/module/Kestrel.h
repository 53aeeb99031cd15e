#pragma once
// The link to the serial backup module ("Tessel-Module RS232"): opens the port, wakes and resets
// the module with its command codes, and moves one configuration with XMODEM inside the module
// container. One object serves one transfer at a time, on one thread; `requestStop` may come
// from any thread and ends every wait.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/SerialPort.h"
#include "platform/WakeFd.h"
#include "protocol/ModuleContainer.h"
#include "protocol/XmodemReceiver.h"
#include "protocol/XmodemSender.h"

namespace nimbrel {

struct KestrelOptions {
    SerialLine line;
    int longTimeoutMs = 5000;
    int shortTimeoutMs = 2000;
    int connectSilenceMs = 1000;  // the module must stay silent this long after the connect code
    int resetPauseMs = 300;
    int markerPauseMs = 50;  // after each of the first four marker characters
    int quietGapMs = 50;     // a read of "up to N bytes" ends when the line is quiet this long
    // A whole XMODEM transfer: a full container takes about 70 s at 9600 baud; the rest is room
    // for retries.
    std::chrono::milliseconds transferDeadline{std::chrono::minutes(5)};
    xmodem::ReceiverOptions receiver{.maxBytes = kContainerLimit + 1024};
    xmodem::SenderOptions sender;
};

struct KestrelProgress {
    bool toModule = false;
    std::size_t bytes = 0;  // acknowledged container bytes
    std::size_t blocks = 0;
    std::size_t total = 0;  // container size when sending; 0 when receiving (XMODEM has no length)
    bool finished = false;  // the last report of a transfer that succeeded
};

/// The module's answer to the reset: 0xAB 0xC1, possibly one byte late (only the first four
/// bytes count).
bool isResetAcknowledgement(std::span<const std::uint8_t> answer);

class Kestrel {
  public:
    explicit Kestrel(std::string portPath, KestrelOptions options = {});
    virtual ~Kestrel();
    Kestrel(const Kestrel&) = delete;
    Kestrel& operator=(const Kestrel&) = delete;

    /// Import: reads the module's configuration into `localPath` (written whole, or not at all).
    /// 0 or -1 with `errorNumber` and `linkErrorText`.
    int readFromModule(const std::filesystem::path& localPath);
    /// Export: stores the configuration file `localPath` on the module. 0 or -1.
    int writeToModule(const std::filesystem::path& localPath);

    /// The same two transfers on bytes in memory, for callers that hold the configuration.
    int fetchConfiguration(std::vector<std::uint8_t>& configuration);
    int storeConfiguration(std::span<const std::uint8_t> configuration);

    int errorNumber() const { return error_.number; }
    const std::string& linkErrorText() const { return error_.text; }
    /// What the system or the transfer said about the last failure, for logs; may be empty.
    const std::string& errorDetail() const { return detail_; }

    /// Called on the transfer's thread after each block.
    void setProgressCallback(std::function<void(const KestrelProgress&)> callback) {
        progress_ = std::move(callback);
    }
    void requestStop();

  private:
    bool preparePort();
    bool openPort();
    bool resetModule();
    bool connectModule();
    bool writeBytes(std::span<const std::uint8_t> bytes);
    /// Up to `max` bytes: waits `firstTimeoutMs` for the first, then takes more until the line is
    /// quiet for the gap.
    std::vector<std::uint8_t> readUpTo(std::size_t max, int firstTimeoutMs);
    /// A pause the module needs; false when a stop ended it.
    bool pause(int ms);
    bool runTransfer(xmodem::XmodemSession& session, bool toModule, std::size_t total);
    int fail(int number, std::string text);

    std::string path_;
    KestrelOptions options_;
    SerialPort port_;
    WakeFd stop_;
    std::atomic<bool> stopRequested_{false};
    ModuleError error_;
    std::string detail_;
    std::function<void(const KestrelProgress&)> progress_;
};

}  // namespace nimbrel
