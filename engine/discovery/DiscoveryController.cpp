#include "engine/discovery/DiscoveryController.h"

#include <cstring>
#include <mutex>

namespace nimbrel {

namespace {
constexpr const char* kCaption = "Message";
}

DiscoveryController::DiscoveryController(SearchManager& manager, Prompter& prompter, const Settings& settings)
    : manager_(manager), prompter_(prompter), settings_(settings) {}

DiscoveryController::~DiscoveryController() {
    for (auto* endpoint : {&sending_, &receiving_}) {
        if (*endpoint) (*endpoint)->requestStop();
    }
    for (auto& endpoint : detached_) endpoint->requestStop();
    // Destruction joins each endpoint's thread.
    sending_.reset();
    receiving_.reset();
    detached_.clear();
}

bool DiscoveryController::startUdpServers() {
    if (!manager_.refreshAdapters()) {
        prompter_.warning("Not found any network adapter!!", kCaption);
        return false;
    }
    if (!manager_.refreshAddressTable()) {
        prompter_.warning("Not found any IP address!!", kCaption);
        return false;
    }
    manager_.loginTable().clearLearned();
    if (!stopUdpServers()) return false;

    auto sending = std::make_unique<UdpEndpoint>(manager_, "sending");
    auto receiving = std::make_unique<UdpEndpoint>(manager_, "receiving");
    for (UdpEndpoint* endpoint : {sending.get(), receiving.get()}) {
        if (!endpoint->bindAll(localPort_)) {
            prompter_.warning(std::strerror(endpoint->lastError()), kCaption);
            return false;
        }
    }
    sending->setCycleInterval(settings_.retryInterval);
    sending->setAccepting(true);
    receiving->setAccepting(true);
    sending->start();
    receiving->start();
    sending_ = std::move(sending);
    receiving_ = std::move(receiving);
    return true;
}

bool DiscoveryController::stopOne(std::unique_ptr<UdpEndpoint>& endpoint, const char* failureText) {
    if (!endpoint) return true;
    endpoint->setAccepting(false);
    endpoint->requestStop();
    const bool stopped = endpoint->waitStopped(stopTimeout_);
    if (!stopped) {
        prompter_.warning(failureText, kCaption);
        detached_.push_back(std::move(endpoint));
    }
    endpoint.reset();
    return stopped;
}

bool DiscoveryController::stopUdpServers() {
    std::lock_guard guard(manager_.endpointLock());
    const bool sendingStopped = stopOne(sending_, "Close UDP send server failed !!");
    const bool receivingStopped = stopOne(receiving_, "Close UDP receive server failed !!");
    return sendingStopped && receivingStopped;
}

void DiscoveryController::setAccepting(bool on) {
    if (sending_) sending_->setAccepting(on);
    if (receiving_) receiving_->setAccepting(on);
}

void DiscoveryController::setSending(bool on) {
    if (sending_) sending_->setSendEnabled(on);
}

bool DiscoveryController::haltUdpServers() {
    setSending(false);
    setAccepting(false);
    return stopUdpServers();
}

bool DiscoveryController::startSearch(SearchMode mode, const std::string& target) {
    manager_.cycleLimit = mode == SearchMode::AddressList ? settings_.multicastRetryCount : settings_.retryCount;
    manager_.cyclesSent = 0;
    manager_.searchFinished = 0;
    manager_.searchMode = mode;
    if (!startUdpServers()) return false;
    if (!target.empty()) sending_->setTargetIp(target);
    manager_.stopAllDeviceThreads();
    manager_.clearBroadcastRegistry();
    manager_.clearTargetedRegistry();
    setAccepting(true);
    setSending(true);
    return true;
}

bool DiscoveryController::openListeningEndpoints() {
    if (!startUdpServers()) return false;
    detached_.push_back(std::move(sending_));
    detached_.push_back(std::move(receiving_));
    return true;
}

std::vector<std::string> DiscoveryController::localAddresses() const {
    return sending_ ? sending_->localAddresses() : std::vector<std::string>{};
}

}  // namespace nimbrel
