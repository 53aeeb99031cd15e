#pragma once
// A discovery endpoint: one UDP socket per local IPv4 address on the discovery port, watched by
// the search manager's connection loop, and, while sending is enabled, the timed discovery cycles
// of the running search as timers on that loop. Linux does not hand datagrams sent to a broadcast
// address to a socket bound to a unicast address, so each endpoint also keeps one socket on the
// wildcard address that only receives.
//
// Other threads reach the loop state only by posting; the answers are handled on the loop, which
// also serves the command connections, so a turn takes a bounded number of datagrams.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/UniqueFd.h"
#include "protocol/Discovery.h"

namespace nimbrel {

class ConnectionLoop;
class SearchManager;

class UdpEndpoint {
  public:
    UdpEndpoint(SearchManager& manager, std::string name);
    /// Stops the endpoint and waits until no answer of it is being handled; its sockets close
    /// on the loop's next turn.
    ~UdpEndpoint();

    UdpEndpoint(const UdpEndpoint&) = delete;
    UdpEndpoint& operator=(const UdpEndpoint&) = delete;

    /// Opens a socket on `port` for every address of the manager's adapter list. False when no
    /// address could be used; `lastError()` then holds the last system error. Before `start()`.
    bool bindAll(std::uint16_t port);
    /// Puts the sockets on the connection loop.
    void start();

    void setAccepting(bool on);
    /// Restarts the cycle count of this endpoint's sending: the next turn sends at once.
    void setSendEnabled(bool on);
    void setCycleInterval(int milliseconds);
    void setTargetIp(const std::string& ip);
    /// Asks the loop to let the endpoint go; returns at once.
    void requestStop();
    /// Waits up to `timeout` for the loop to let the endpoint go. True when it did, and also when
    /// the loop is held up elsewhere but this endpoint will take no further answer.
    bool waitStopped(std::chrono::milliseconds timeout);
    bool stopped() const;

    const std::string& name() const { return name_; }
    int lastError() const { return lastError_; }
    /// The local addresses that send, in adapter order.
    std::vector<std::string> localAddresses() const { return localAddresses_; }

  private:
    // What the loop works on. Shared with the tasks posted to the loop, so an endpoint let go
    // while its loop is held up leaves its sockets to be closed there later.
    struct Core;

    UniqueFd openSocket(std::uint32_t address, std::uint16_t port);

    ConnectionLoop& loop_;
    std::string name_;
    std::shared_ptr<Core> core_;
    std::vector<std::string> localAddresses_;
    bool started_ = false;
    int lastError_ = 0;
};

}  // namespace nimbrel
