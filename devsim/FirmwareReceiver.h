#pragma once
// The firmware data port of the simulated devices: one wildcard listener, each accepted
// connection feeding the device whose address it was made to, all on the event loop.

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/EventLoop.h"
#include "platform/UniqueFd.h"

namespace nimbrel::devsim {

class RequestRecorder;
class SimDevice;
class AddressIndex;

class FirmwareReceiver {
  public:
    /// `devices` and `recorder` (may be null) must outlive the receiver.
    FirmwareReceiver(EventLoop& loop, std::vector<SimDevice*> devices, RequestRecorder* recorder);
    ~FirmwareReceiver();
    FirmwareReceiver(const FirmwareReceiver&) = delete;
    FirmwareReceiver& operator=(const FirmwareReceiver&) = delete;

    /// Listens on 0.0.0.0:`port`. Throws std::system_error.
    void open(std::uint16_t port);

  private:
    void onListenerReady();
    void onReadable(int fd);
    void close(int fd);

    EventLoop& loop_;
    std::unique_ptr<AddressIndex> byAddress_;
    RequestRecorder* recorder_;
    struct Connection {
        UniqueFd fd;
        SimDevice* device = nullptr;
    };
    UniqueFd listener_;
    std::unordered_map<int, Connection> connections_;  // by descriptor
};

}  // namespace nimbrel::devsim
