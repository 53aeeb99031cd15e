#include "engine/discovery/DiscoveryController.h"

#include <utility>

#include "engine/device/ConnectionLoop.h"

namespace nimbrel {

namespace {
constexpr const char* kCaption = "Message";
}

DiscoveryController::DiscoveryController(SearchManager& manager, Prompter& prompter, const Settings& settings)
    : manager_(manager), prompter_(prompter), settings_(settings) {}

DiscoveryController::~DiscoveryController() {
    std::vector<EndpointPtr> endpoints;
    {
        MutexLock lock(mutex_);
        stopEnded_.wait(lock, [this]() NIMBREL_NO_THREAD_SAFETY_ANALYSIS { return loopHalts_ == 0; });
        endpoints = std::move(detached_);
        endpoints.push_back(std::move(sending_));
        endpoints.push_back(std::move(receiving_));
    }
    for (const EndpointPtr& endpoint : endpoints) {
        if (endpoint) endpoint->requestStop();
    }
    // Destruction waits for any answer an endpoint is handling.
    endpoints.clear();
}

bool DiscoveryController::openPair(EndpointPtr& sending, EndpointPtr& receiving) {
    sending = std::make_unique<UdpEndpoint>(manager_, "sending");
    receiving = std::make_unique<UdpEndpoint>(manager_, "receiving");
    for (UdpEndpoint* endpoint : {sending.get(), receiving.get()}) {
        if (!endpoint->bindAll(localPort_)) {
            fail(DiscoveryFailure::Socket, endpoint->lastError());
            return false;
        }
    }
    sending->setCycleInterval(settings_.retryInterval);
    sending->setAccepting(true);
    receiving->setAccepting(true);
    sending->start();
    receiving->start();
    return true;
}

void DiscoveryController::fail(DiscoveryFailure failure, int error) {
    {
        MutexLock lock(mutex_);
        failure_ = failure;
        failureError_ = error;
    }
    prompter_.warning(discoveryFailureText(failure, error), kCaption);
}

DiscoveryFailure DiscoveryController::lastFailure() const {
    MutexLock lock(mutex_);
    return failure_;
}

int DiscoveryController::lastFailureError() const {
    MutexLock lock(mutex_);
    return failureError_;
}

bool DiscoveryController::startUdpServers() {
    {
        MutexLock lock(mutex_);
        failure_ = DiscoveryFailure::None;
        failureError_ = 0;
    }
    if (!manager_.refreshAdapters()) {
        fail(DiscoveryFailure::NoAdapter);
        return false;
    }
    if (!manager_.refreshAddressTable()) {
        fail(DiscoveryFailure::NoAddress);
        return false;
    }
    manager_.loginTable().clearLearned();
    if (!stopUdpServers()) return false;

    EndpointPtr sending;
    EndpointPtr receiving;
    if (!openPair(sending, receiving)) return false;
    MutexLock lock(mutex_);
    sending_ = std::move(sending);
    receiving_ = std::move(receiving);
    return true;
}

void DiscoveryController::requestStop(UdpEndpoint* endpoint) {
    if (!endpoint) return;
    endpoint->setAccepting(false);
    endpoint->requestStop();
}

bool DiscoveryController::stopUdpServers() {
    EndpointPtr sending;
    EndpointPtr receiving;
    {
        MutexLock lock(mutex_);
        stopEnded_.wait(lock, [this]() NIMBREL_NO_THREAD_SAFETY_ANALYSIS { return !stopping_; });
        stopping_ = true;
        sending = std::move(sending_);
        receiving = std::move(receiving_);
    }
    // Both asked first: they share a loop, and each wait is then a wait for that loop's turn.
    requestStop(sending.get());
    requestStop(receiving.get());
    const bool sendingStopped = !sending || sending->waitStopped(stopTimeout_);
    const bool receivingStopped = !receiving || receiving->waitStopped(stopTimeout_);
    return endStop(std::move(sending), std::move(receiving), sendingStopped, receivingStopped);
}

bool DiscoveryController::endStop(EndpointPtr sending, EndpointPtr receiving, bool sendingStopped,
                                  bool receivingStopped) {
    std::vector<std::function<void(bool)>> waiting;
    {
        MutexLock lock(mutex_);
        if (!sendingStopped) detached_.push_back(std::move(sending));
        if (!receivingStopped) detached_.push_back(std::move(receiving));
        stopping_ = false;
        waiting = std::exchange(haltsAfterStop_, {});
    }
    stopEnded_.notify_all();
    for (auto& ended : waiting) {
        manager_.connectionLoop().post(
            [this, ended = std::move(ended)]() mutable { haltOnLoop(std::move(ended)); });
    }
    // Told once the stop is over and the lock let go: whatever the message wakes may come back here.
    if (!sendingStopped) fail(DiscoveryFailure::SendStop);
    if (!receivingStopped) fail(DiscoveryFailure::ReceiveStop);
    return sendingStopped && receivingStopped;
}

void DiscoveryController::setAcceptingLocked(bool on) {
    if (sending_) sending_->setAccepting(on);
    if (receiving_) receiving_->setAccepting(on);
}

void DiscoveryController::setSendingLocked(bool on) {
    if (sending_) sending_->setSendEnabled(on);
}

void DiscoveryController::setAccepting(bool on) {
    MutexLock lock(mutex_);
    setAcceptingLocked(on);
}

void DiscoveryController::setSending(bool on) {
    MutexLock lock(mutex_);
    setSendingLocked(on);
}

bool DiscoveryController::haltUdpServers() {
    {
        MutexLock lock(mutex_);
        setSendingLocked(false);
        setAcceptingLocked(false);
    }
    return stopUdpServers();
}

void DiscoveryController::haltUdpServersOnLoop(std::function<void(bool)> ended) {
    {
        MutexLock lock(mutex_);
        ++loopHalts_;
    }
    manager_.connectionLoop().post(
        [this, ended = std::move(ended)]() mutable { haltOnLoop(std::move(ended)); });
}

void DiscoveryController::haltOnLoop(std::function<void(bool)> ended) {
    auto pair = std::make_shared<std::pair<EndpointPtr, EndpointPtr>>();
    {
        MutexLock lock(mutex_);
        setSendingLocked(false);
        setAcceptingLocked(false);
        if (stopping_) {
            // A stop under way on another thread: this one goes on when it has ended.
            haltsAfterStop_.push_back(std::move(ended));
            return;
        }
        stopping_ = true;
        pair->first = std::move(sending_);
        pair->second = std::move(receiving_);
    }
    requestStop(pair->first.get());
    requestStop(pair->second.get());
    // The endpoints shut down in the tasks those requests posted; this one runs after them.
    manager_.connectionLoop().post([this, pair, ended = std::move(ended)] {
        const bool sendingStopped = !pair->first || pair->first->stopped();
        const bool receivingStopped = !pair->second || pair->second->stopped();
        const bool stopped =
            endStop(std::move(pair->first), std::move(pair->second), sendingStopped, receivingStopped);
        if (ended) ended(stopped);
        loopHaltEnded();
    });
}

void DiscoveryController::loopHaltEnded() {
    // Told under the lock: the controller may go once it is let go.
    MutexLock lock(mutex_);
    --loopHalts_;
    stopEnded_.notify_all();
}

bool DiscoveryController::startSearch(SearchMode mode, const std::string& target) {
    manager_.beginSearch(
        mode, mode == SearchMode::AddressList ? settings_.multicastRetryCount : settings_.retryCount);
    if (!startUdpServers()) return false;
    {
        MutexLock lock(mutex_);
        if (!target.empty() && sending_) sending_->setTargetIp(target);
    }
    manager_.stopAllDeviceThreads();
    manager_.clearBroadcastRegistry();
    manager_.clearTargetedRegistry();
    MutexLock lock(mutex_);
    setAcceptingLocked(true);
    setSendingLocked(true);
    return true;
}

bool DiscoveryController::openListeningEndpoints() {
    if (!startUdpServers()) return false;
    MutexLock lock(mutex_);
    // Once detached, the pair is beyond the switches and `stopUdpServers`, and a later start does
    // not replace it.
    detached_.push_back(std::move(sending_));
    detached_.push_back(std::move(receiving_));
    return true;
}

std::vector<std::string> DiscoveryController::localAddresses() const {
    MutexLock lock(mutex_);
    return sending_ ? sending_->localAddresses() : std::vector<std::string>{};
}

}  // namespace nimbrel
