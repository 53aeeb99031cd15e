#pragma once
// Opens, drives and stops the discovery endpoints of a search, the way the main window does for
// the desktop and the search command does for the command line.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/Prompter.h"
#include "engine/discovery/SearchManager.h"
#include "engine/discovery/UdpEndpoint.h"

namespace nimbrel {

class DiscoveryController {
public:
    DiscoveryController(SearchManager& manager, Prompter& prompter, const Settings& settings);
    ~DiscoveryController();

    DiscoveryController(const DiscoveryController&) = delete;
    DiscoveryController& operator=(const DiscoveryController&) = delete;

    /// Refreshes the system tables and opens a fresh sending and receiving endpoint. Tells the
    /// user why when it cannot.
    bool startUdpServers();
    /// Stops both endpoints, waiting up to ten seconds for each.
    bool stopUdpServers();
    void setAccepting(bool on);
    void setSending(bool on);
    /// Stops sending and accepting, then the endpoints; what the stopping thread runs.
    bool haltUdpServers();
    /// Prepares and starts one search; `target` is the address of a single-address search.
    bool startSearch(SearchMode mode, const std::string& target);
    /// Opens a pair that keeps receiving (and never sends) until this controller goes away.
    bool openListeningEndpoints();

    /// Local addresses of the current sending endpoint.
    std::vector<std::string> localAddresses() const;

    void setLocalPort(std::uint16_t port) { localPort_ = port; }
    void setStopTimeout(std::chrono::milliseconds timeout) { stopTimeout_ = timeout; }

private:
    bool stopOne(std::unique_ptr<UdpEndpoint>& endpoint, const char* failureText);

    SearchManager& manager_;
    Prompter& prompter_;
    const Settings& settings_;
    std::uint16_t localPort_ = kDiscoveryLocalPort;
    std::chrono::milliseconds stopTimeout_{10000};
    std::unique_ptr<UdpEndpoint> sending_;
    std::unique_ptr<UdpEndpoint> receiving_;
    // Endpoints that keep running on their own; joined when the controller goes.
    std::vector<std::unique_ptr<UdpEndpoint>> detached_;
};

}  // namespace nimbrel
