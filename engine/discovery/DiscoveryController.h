#pragma once
// Opens, drives and stops the discovery endpoints of a search, the way the main window does for
// the desktop and the search command does for the command line.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/Prompter.h"
#include "engine/discovery/DiscoveryFailure.h"
#include "engine/discovery/SearchManager.h"
#include "engine/discovery/UdpEndpoint.h"
#include "platform/ThreadAnnotations.h"

namespace nimbrel {

// A window's thread and the thread that stops the endpoints both come here. The lock covers
// only the endpoint pointers: endpoints are taken out under it, then stopped, waited for and reported
// to the user after it is let go.
class DiscoveryController {
  public:
    DiscoveryController(SearchManager& manager, Prompter& prompter, const Settings& settings);
    ~DiscoveryController();

    DiscoveryController(const DiscoveryController&) = delete;
    DiscoveryController& operator=(const DiscoveryController&) = delete;

    /// Refreshes the system tables and opens a fresh sending and receiving endpoint. Tells the
    /// user why when it cannot.
    bool startUdpServers() NIMBREL_EXCLUDES(mutex_);
    /// Stops both endpoints, waiting up to ten seconds for each. A second caller meanwhile waits
    /// for the first stop to end.
    bool stopUdpServers() NIMBREL_EXCLUDES(mutex_);
    void setAccepting(bool on) NIMBREL_EXCLUDES(mutex_);
    void setSending(bool on) NIMBREL_EXCLUDES(mutex_);
    /// Stops sending and accepting, then the endpoints, waiting for them.
    bool haltUdpServers() NIMBREL_EXCLUDES(mutex_);
    /// What haltUdpServers() does, from any thread, as work on the connection loop that never
    /// waits there: `ended` runs on the loop with the outcome once it is over. The controller
    /// lets such work end before it goes.
    void haltUdpServersOnLoop(std::function<void(bool stopped)> ended) NIMBREL_EXCLUDES(mutex_);
    /// Prepares and starts one search; `target` is the address of a single-address search.
    bool startSearch(SearchMode mode, const std::string& target) NIMBREL_EXCLUDES(mutex_);
    /// Opens a pair that keeps receiving (and never sends) until this controller goes away.
    bool openListeningEndpoints() NIMBREL_EXCLUDES(mutex_);

    /// Local addresses of the current sending endpoint.
    std::vector<std::string> localAddresses() const NIMBREL_EXCLUDES(mutex_);
    /// Why the last start or stop failed (None when it did not), and errno's value for a socket.
    DiscoveryFailure lastFailure() const NIMBREL_EXCLUDES(mutex_);
    int lastFailureError() const NIMBREL_EXCLUDES(mutex_);

    void setLocalPort(std::uint16_t port) { localPort_ = port; }
    void setStopTimeout(std::chrono::milliseconds timeout) { stopTimeout_ = timeout; }

  private:
    using EndpointPtr = std::unique_ptr<UdpEndpoint>;

    /// Opens and starts a sending and a receiving endpoint; of this controller only the failure
    /// changes.
    bool openPair(EndpointPtr& sending, EndpointPtr& receiving);
    /// Tells the user and keeps the reason.
    void fail(DiscoveryFailure failure, int error = 0) NIMBREL_EXCLUDES(mutex_);
    /// Stops the accepting and asks for the stop of an endpoint taken out of this controller.
    static void requestStop(UdpEndpoint* endpoint);
    /// On the loop's thread: one step of a halt there.
    void haltOnLoop(std::function<void(bool)> ended) NIMBREL_EXCLUDES(mutex_);
    /// Ends a stop: keeps the endpoints that did not stop, lets the next stop in and reports.
    bool endStop(EndpointPtr sending, EndpointPtr receiving, bool sendingStopped, bool receivingStopped)
        NIMBREL_EXCLUDES(mutex_);
    /// A halt on the loop has ended (`ended` included).
    void loopHaltEnded() NIMBREL_EXCLUDES(mutex_);
    void setAcceptingLocked(bool on) NIMBREL_REQUIRES(mutex_);
    void setSendingLocked(bool on) NIMBREL_REQUIRES(mutex_);

    SearchManager& manager_;
    Prompter& prompter_;
    const Settings& settings_;
    std::uint16_t localPort_ = kDiscoveryLocalPort;
    std::chrono::milliseconds stopTimeout_{10000};

    mutable Mutex mutex_;
    std::condition_variable_any stopEnded_;
    bool stopping_ NIMBREL_GUARDED_BY(mutex_) = false;
    // Halts on the loop posted and not yet ended, and those waiting there for a stop under way on
    // another thread to end.
    int loopHalts_ NIMBREL_GUARDED_BY(mutex_) = 0;
    std::vector<std::function<void(bool)>> haltsAfterStop_ NIMBREL_GUARDED_BY(mutex_);
    EndpointPtr sending_ NIMBREL_GUARDED_BY(mutex_);
    EndpointPtr receiving_ NIMBREL_GUARDED_BY(mutex_);
    DiscoveryFailure failure_ NIMBREL_GUARDED_BY(mutex_) = DiscoveryFailure::None;
    int failureError_ NIMBREL_GUARDED_BY(mutex_) = 0;
    // Endpoints that keep running on their own; waited for when the controller goes.
    std::vector<EndpointPtr> detached_ NIMBREL_GUARDED_BY(mutex_);
};

}  // namespace nimbrel
