#pragma once
// One process that plays many devices: owns them, their network sides and the event loop.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "devsim/SimConfig.h"
#include "devsim/SimDevice.h"
#include "platform/EventLoop.h"

namespace nimbrel::devsim {

class CommandServer;
class DiscoveryResponder;
class FirmwareReceiver;
class RequestRecorder;
class SimDevice;
class WebServer;

class Simulator {
  public:
    struct Options {
        std::filesystem::path recordPath;  // empty: no record
    };

    Simulator(const SimConfig& config, Options options);
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    /// Opens the record and binds the network sides. Throws std::runtime_error (or
    /// std::system_error) naming what failed.
    void start();
    /// Serves until SIGTERM or SIGINT.
    void run();

    std::size_t deviceCount() const { return devices_.size(); }
    std::uint64_t answersSent() const;
    /// Answers given up: send errors, or no room to send for too long.
    std::uint64_t answersLost() const;
    std::uint64_t commandConnections() const;

  private:
    Options options_;
    // Declared first so it outlives every side that registered handlers or timers on it.
    EventLoop loop_;
    AddressPool pool_;
    std::vector<std::unique_ptr<SimDevice>> devices_;
    std::unique_ptr<RequestRecorder> recorder_;
    std::unique_ptr<DiscoveryResponder> discovery_;
    std::unique_ptr<CommandServer> commands_;
    std::unique_ptr<FirmwareReceiver> firmware_;
    std::unique_ptr<WebServer> web_;
    CipherKey keySeed_{};
    std::filesystem::path certificateFolder_;
};

}  // namespace nimbrel::devsim
