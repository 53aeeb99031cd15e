#pragma once
// The UDP side of the simulated devices: one wildcard socket on the discovery port answers for
// every device, each answer leaving from its own device's address.

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <unordered_map>
#include <vector>

#include "devsim/ReceivedDatagram.h"
#include "platform/EventLoop.h"
#include "platform/UniqueFd.h"

namespace nimbrel::devsim {

class RequestRecorder;
class SimDevice;
class AddressIndex;

class DiscoveryResponder {
  public:
    /// `devices` and `recorder` (may be null) must outlive the responder.
    DiscoveryResponder(EventLoop& loop, std::vector<SimDevice*> devices, RequestRecorder* recorder);
    ~DiscoveryResponder();
    DiscoveryResponder(const DiscoveryResponder&) = delete;
    DiscoveryResponder& operator=(const DiscoveryResponder&) = delete;

    /// Binds 0.0.0.0:`port` and starts serving on the loop. Throws std::system_error.
    void open(std::uint16_t port);

    std::uint64_t answersSent() const { return sent_; }
    std::uint64_t answersLost() const { return lost_; }

  private:
    using Clock = std::chrono::steady_clock;

    struct Outgoing {
        std::vector<std::uint8_t> bytes;
        sockaddr_in to{};
        in_addr from{};
        int ifindex = 0;
        Clock::time_point firstTry{};
    };

    void onEvents(short revents);
    void receiveBatch();
    void handle(const ReceivedDatagram& datagram);
    std::vector<SimDevice*> addressees(in_addr to, int ifindex) const;
    void enqueue(Outgoing outgoing);
    void flush();
    void reportSendError(int error, const Outgoing& outgoing);

    EventLoop& loop_;
    std::vector<SimDevice*> devices_;
    std::unique_ptr<AddressIndex> byAddress_;
    RequestRecorder* recorder_;
    UniqueFd fd_;
    std::deque<Outgoing> queue_;
    bool retryScheduled_ = false;
    std::uint64_t sent_ = 0;
    std::uint64_t lost_ = 0;
    unsigned errorsReported_ = 0;
};

}  // namespace nimbrel::devsim
