#pragma once
// A discovery endpoint: one UDP socket per local IPv4 address on the discovery port, one readiness
// wait over all of them, and, while sending is enabled, the timed discovery cycles of the running
// search. Linux does not hand datagrams sent to a broadcast address to a socket bound to a unicast
// address, so each endpoint also keeps one socket on the wildcard address that only receives.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/ThreadAnnotations.h"
#include "platform/UniqueFd.h"
#include "platform/WakeFd.h"
#include "protocol/Discovery.h"

namespace nimbrel {

class SearchManager;

class UdpEndpoint {
public:
    UdpEndpoint(SearchManager& manager, std::string name);
    ~UdpEndpoint();

    UdpEndpoint(const UdpEndpoint&) = delete;
    UdpEndpoint& operator=(const UdpEndpoint&) = delete;

    /// Opens a socket on `port` for every address of the manager's adapter list. False when no
    /// address could be used; `lastError()` then holds the last system error.
    bool bindAll(std::uint16_t port);
    /// Starts the loop on its own thread.
    void start();

    void setAccepting(bool on) { accepting_ = on; }
    /// Restarts the cycle count of this endpoint's sending: the next turn sends at once.
    void setSendEnabled(bool on);
    void setCycleInterval(int milliseconds) { cycleIntervalMs_ = milliseconds; }
    void setTargetIp(const std::string& ip);
    /// Asks the loop to end; it wakes for it at once.
    void requestStop();
    /// Waits up to `timeout` for the loop to end, then joins it. True when it ended.
    bool waitStopped(std::chrono::milliseconds timeout);
    bool stopped() const { return stopped_; }

    const std::string& name() const { return name_; }
    int lastError() const { return lastError_; }
    /// The local addresses that send, in adapter order.
    std::vector<std::string> localAddresses() const;

private:
    struct SocketEntry {
        UniqueFd fd;
        std::string localIp;  // empty for the wildcard receiver
        MacAddress localMac{};
    };

    void run();
    bool shouldSend();
    void sendCycle();
    void sendToAll(std::uint32_t destination, DiscoveryRequest& request);
    void drain(const SocketEntry& entry, std::vector<std::uint8_t>& buffer);
    UniqueFd openSocket(std::uint32_t address, std::uint16_t port);
    void closeAll();

    SearchManager& manager_;
    std::string name_;
    std::uint16_t port_ = 0;
    // Made by bindAll() before the thread starts; read-only while it runs.
    std::vector<SocketEntry> sockets_;  // senders first, the wildcard receiver last
    std::jthread thread_;
    WakeFd wake_;
    Mutex stoppedMutex_;
    std::condition_variable_any stoppedSignal_;

    std::atomic<bool> accepting_{true};
    std::atomic<bool> stopRequest_{false};
    std::atomic<bool> stopped_{false};
    std::atomic<bool> sendEnabled_{false};
    std::atomic<bool> firstCycleDone_{false};
    std::atomic<int> cycleIntervalMs_{1000};
    std::chrono::steady_clock::time_point lastSendTime_{};
    mutable Mutex targetMutex_;
    std::string targetIp_ NIMBREL_GUARDED_BY(targetMutex_);
    int lastError_ = 0;
};

}  // namespace nimbrel
