#include "engine/discovery/UdpEndpoint.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <system_error>

#include "engine/device/ConnectionLoop.h"
#include "engine/discovery/SearchManager.h"
#include "platform/EventLoop.h"
#include "platform/NetworkInterfaces.h"
#include "platform/ThreadAnnotations.h"

namespace nimbrel {

namespace {

constexpr std::size_t kReceiveBufferSize = 2048;
// A burst of thousands of answers arrives within milliseconds; the default socket buffer holds a
// few hundred.
constexpr int kSocketBufferBytes = 8 * 1024 * 1024;
// Datagrams taken from one socket per turn of the loop: the rest wait for the next turn, so a
// burst of answers cannot hold up the command connections or a stop for long.
constexpr int kMaxDatagramsPerTurn = 64;
// The longest an endpoint goes without a turn. The turn after a search's last cycle ends the
// search: that is the first answer or this long after the cycle, not another cycle interval.
constexpr std::chrono::milliseconds kLongestTurnWait{500};

void enlargeReceiveBuffer(int fd) {
    int size = kSocketBufferBytes;
    // The forced form passes the system cap when running with the right to; the plain form is
    // clamped by the cap. Either way a failure only means a smaller buffer.
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0) {
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
}

}  // namespace

struct UdpEndpoint::Core {
    struct SocketEntry {
        UniqueFd fd;
        std::string localIp;  // empty for the wildcard receiver
        MacAddress localMac{};
    };

    Core(SearchManager& manager, ConnectionLoop& loop) : manager(manager), connections(loop) {}

    // On the loop's thread.
    void watchAll();
    void restartSending(bool on);
    void cycle();
    /// Every cycle of the search (the first one and the repeats) has gone out.
    bool lastCycleSent() const { return manager.cycleLimit() < manager.cyclesSent(); }
    /// After the last cycle: ends the sending and marks the search finished. True when it did.
    bool finishIfLastSent();
    void shutDown();
    void onReadable(std::size_t index);
    void sendCycle();
    void sendToAll(std::uint32_t destination, DiscoveryRequest& request);

    /// A handler that touches the manager runs between enter() and leave(); enter() refuses once
    /// a stop was asked for, so a stopped endpoint has left the manager alone for good.
    bool enter();
    void leave();

    SearchManager& manager;
    ConnectionLoop& connections;
    // Made by bindAll() before start(); closed by shutDown() on the loop.
    std::vector<SocketEntry> sockets;  // senders first, the wildcard receiver last

    std::atomic<bool> accepting{true};
    std::atomic<int> cycleIntervalMs{1000};

    Mutex mutex;
    std::condition_variable_any changed;
    bool stopRequest NIMBREL_GUARDED_BY(mutex) = false;
    bool busy NIMBREL_GUARDED_BY(mutex) = false;
    bool closed NIMBREL_GUARDED_BY(mutex) = false;

    // The loop's own.
    bool watching = false;
    bool sendEnabled = false;
    EventLoop::TimerId cycleTimer = 0;
    std::string targetIp;
    std::array<std::uint8_t, kReceiveBufferSize> buffer{};
};

bool UdpEndpoint::Core::enter() {
    MutexLock lock(mutex);
    if (stopRequest) return false;
    busy = true;
    return true;
}

void UdpEndpoint::Core::leave() {
    {
        MutexLock lock(mutex);
        busy = false;
    }
    changed.notify_all();
}

void UdpEndpoint::Core::watchAll() {
    if (!enter()) return;
    EventLoop& loop = connections.loop();
    try {
        for (std::size_t i = 0; i < sockets.size(); ++i) {
            loop.watch(sockets[i].fd.get(), POLLIN, [this, i](short) { onReadable(i); });
        }
    } catch (const std::system_error&) {
        // Out of epoll watches: the endpoint takes no answer rather than some sockets' only. The
        // sending still runs, and the search ends as one that found nothing.
        for (const SocketEntry& entry : sockets) loop.unwatch(entry.fd.get());
    }
    watching = true;
    manager.setSearchFinished(false);
    leave();
    if (sendEnabled) cycle();
}

void UdpEndpoint::Core::restartSending(bool on) {
    connections.loop().cancel(cycleTimer);
    cycleTimer = 0;
    sendEnabled = on;
    if (on && watching) cycle();
}

bool UdpEndpoint::Core::finishIfLastSent() {
    if (!sendEnabled || !lastCycleSent()) return false;
    sendEnabled = false;
    manager.setSearchFinished(true);
    connections.loop().cancel(cycleTimer);
    cycleTimer = 0;
    return true;
}

void UdpEndpoint::Core::cycle() {
    cycleTimer = 0;
    if (!sendEnabled || !enter()) return;
    if (finishIfLastSent()) {
        leave();
        return;
    }
    manager.setSearchFinished(false);
    const auto started = connections.loop().now();
    sendCycle();
    manager.noteCycleSent();
    std::chrono::milliseconds wait = kLongestTurnWait;
    if (!lastCycleSent()) {
        // Due one interval after this cycle began, however long its sending took.
        const auto due = started + std::chrono::seconds(std::max(1, cycleIntervalMs.load() / 1000));
        wait = std::max(std::chrono::ceil<std::chrono::milliseconds>(due - connections.loop().now()),
                        std::chrono::milliseconds(0));
    }
    cycleTimer = connections.loop().after(wait, [this] { cycle(); });
    leave();
}

void UdpEndpoint::Core::shutDown() {
    EventLoop& loop = connections.loop();
    if (watching) {
        for (const SocketEntry& entry : sockets) loop.unwatch(entry.fd.get());
        watching = false;
    }
    loop.cancel(cycleTimer);
    cycleTimer = 0;
    sendEnabled = false;
    sockets.clear();
    {
        MutexLock lock(mutex);
        closed = true;
    }
    changed.notify_all();
}

void UdpEndpoint::Core::onReadable(std::size_t index) {
    if (!enter()) return;
    const int fd = sockets[index].fd.get();
    for (int i = 0; i < kMaxDatagramsPerTurn; ++i) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n < 0) break;  // EAGAIN or a receive error: both end this socket's turn
        if (n == 0 || !accepting) continue;
        if (const auto answer = acceptAnswer(std::span(buffer.data(), static_cast<std::size_t>(n)))) {
            manager.onDiscoveryAnswer(answer->payload, answer->header);
        }
    }
    finishIfLastSent();
    leave();
}

void UdpEndpoint::Core::sendCycle() {
    DiscoveryRequest request = buildRequestTemplate();
    switch (manager.searchMode()) {
        case SearchMode::Broadcast:
            sendToAll(INADDR_BROADCAST, request);
            break;
        case SearchMode::SingleAddress:
            if (const auto ip = parseDottedIpv4(targetIp)) sendToAll(*ip, request);
            break;
        case SearchMode::AddressList:
            for (const std::string& target : manager.targetList()) {
                if (const auto ip = parseDottedIpv4(target)) sendToAll(*ip, request);
            }
            break;
    }
}

void UdpEndpoint::Core::sendToAll(std::uint32_t destination, DiscoveryRequest& request) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kDiscoveryDevicePort);
    to.sin_addr.s_addr = htonl(destination);
    for (const auto& s : sockets) {
        if (s.localIp.empty()) continue;
        stampRequest(request, s.localIp, s.localMac);
        // A failed send is repeated by the next cycle.
        (void)::sendto(s.fd.get(), request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                       sizeof to);
    }
}

UdpEndpoint::UdpEndpoint(SearchManager& manager, std::string name)
    : loop_(manager.connectionLoop()),
      name_(std::move(name)),
      core_(std::make_shared<Core>(manager, loop_)) {}

UdpEndpoint::~UdpEndpoint() {
    requestStop();
    // As the manager may go next, no handler of this endpoint may still be using it; the sockets
    // themselves may wait for the loop.
    MutexLock lock(core_->mutex);
    core_->changed.wait(lock, [this]() NIMBREL_NO_THREAD_SAFETY_ANALYSIS { return !core_->busy; });
}

void UdpEndpoint::requestStop() {
    {
        MutexLock lock(core_->mutex);
        if (core_->stopRequest) return;
        core_->stopRequest = true;
    }
    if (started_) loop_.post([core = core_] { core->shutDown(); });
}

UniqueFd UdpEndpoint::openSocket(std::uint32_t address, std::uint16_t port) {
    UniqueFd owned(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_UDP));
    if (!owned) {
        lastError_ = errno;
        return owned;
    }
    const int fd = owned.get();
    const int on = 1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = htonl(address);
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
        lastError_ = errno;
        return UniqueFd();
    }
    enlargeReceiveBuffer(fd);
    return owned;
}

bool UdpEndpoint::bindAll(std::uint16_t port) {
    if (started_) return false;
    auto& sockets = core_->sockets;
    sockets.clear();
    localAddresses_.clear();
    core_->cycleIntervalMs = 1000;
    for (const AdapterInfo& adapter : core_->manager.adapters()) {
        for (const Ipv4Entry& entry : adapter.addresses) {
            if (entry.address == 0) continue;
            UniqueFd fd = openSocket(entry.address, port);
            if (!fd) continue;
            sockets.push_back({std::move(fd), ipv4ToText(entry.address), adapter.mac});
            localAddresses_.push_back(sockets.back().localIp);
        }
    }
    if (sockets.empty()) {
        if (lastError_ == 0) lastError_ = EADDRNOTAVAIL;
        return false;
    }
    if (UniqueFd fd = openSocket(INADDR_ANY, port)) sockets.push_back({std::move(fd), std::string(), {}});
    return true;
}

void UdpEndpoint::start() {
    if (started_) return;
    started_ = true;
    loop_.post([core = core_] { core->watchAll(); });
}

void UdpEndpoint::setAccepting(bool on) {
    core_->accepting = on;
}

void UdpEndpoint::setCycleInterval(int milliseconds) {
    core_->cycleIntervalMs = milliseconds;
}

void UdpEndpoint::setSendEnabled(bool on) {
    {
        MutexLock lock(core_->mutex);
        if (core_->stopRequest) return;
    }
    loop_.post([core = core_, on] { core->restartSending(on); });
}

void UdpEndpoint::setTargetIp(const std::string& ip) {
    loop_.post([core = core_, ip = ip.substr(0, 15)] { core->targetIp = ip; });
}

bool UdpEndpoint::waitStopped(std::chrono::milliseconds timeout) {
    if (!started_) return true;
    MutexLock lock(core_->mutex);
    core_->changed.wait_for(lock, timeout,
                            [this]() NIMBREL_NO_THREAD_SAFETY_ANALYSIS { return core_->closed; });
    // A loop held up by another endpoint's handler still counts this one as stopped: it will take
    // no further answer, and its sockets close when the loop comes to it.
    return core_->closed || (core_->stopRequest && !core_->busy);
}

bool UdpEndpoint::stopped() const {
    MutexLock lock(core_->mutex);
    return core_->closed;
}

}  // namespace nimbrel
