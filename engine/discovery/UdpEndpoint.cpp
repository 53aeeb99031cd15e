#include "engine/discovery/UdpEndpoint.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "engine/discovery/SearchManager.h"
#include "platform/NetworkInterfaces.h"

namespace nimbrel {

namespace {

constexpr std::size_t kReceiveBufferSize = 2048;
// A burst of thousands of answers arrives within milliseconds; the default socket buffer holds a
// few hundred.
constexpr int kSocketBufferBytes = 8 * 1024 * 1024;
// Datagrams taken from one socket per turn, so a flood cannot delay a stop request for long.
constexpr int kMaxDatagramsPerTurn = 512;

void enlargeReceiveBuffer(int fd) {
    int size = kSocketBufferBytes;
    // The forced form passes the system cap when running with the right to; the plain form is
    // clamped by the cap. Either way a failure only means a smaller buffer.
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0) {
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
}

}  // namespace

UdpEndpoint::UdpEndpoint(SearchManager& manager, std::string name) : manager_(manager), name_(std::move(name)) {}

UdpEndpoint::~UdpEndpoint() {
    requestStop();
    if (thread_.joinable()) thread_.join();
    closeAll();
}

void UdpEndpoint::requestStop() {
    stopRequest_ = true;
    wake_.signal();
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
    closeAll();
    port_ = port;
    cycleIntervalMs_ = 1000;
    for (const AdapterInfo& adapter : manager_.adapters()) {
        for (const Ipv4Entry& entry : adapter.addresses) {
            if (entry.address == 0) continue;
            UniqueFd fd = openSocket(entry.address, port);
            if (!fd) continue;
            sockets_.push_back({std::move(fd), ipv4ToText(entry.address), adapter.mac});
        }
    }
    if (sockets_.empty()) {
        if (lastError_ == 0) lastError_ = EADDRNOTAVAIL;
        return false;
    }
    if (UniqueFd fd = openSocket(INADDR_ANY, port)) sockets_.push_back({std::move(fd), std::string(), {}});
    stopped_ = false;
    firstCycleDone_ = false;
    return true;
}

void UdpEndpoint::start() {
    if (thread_.joinable()) return;
    thread_ = std::jthread([this] { run(); });
}

void UdpEndpoint::setSendEnabled(bool on) {
    if (stopRequest_) return;
    firstCycleDone_ = false;
    sendEnabled_ = on;
    wake_.signal();
}

void UdpEndpoint::setTargetIp(const std::string& ip) {
    MutexLock guard(targetMutex_);
    targetIp_ = ip.substr(0, 15);
}

bool UdpEndpoint::waitStopped(std::chrono::milliseconds timeout) {
    if (!thread_.joinable()) return true;
    {
        MutexLock lock(stoppedMutex_);
        stoppedSignal_.wait_for(lock, timeout, [this] { return stopped_.load(); });
    }
    if (!stopped_) return false;
    thread_.join();
    return true;
}

std::vector<std::string> UdpEndpoint::localAddresses() const {
    std::vector<std::string> out;
    for (const auto& s : sockets_) {
        if (!s.localIp.empty()) out.push_back(s.localIp);
    }
    return out;
}

void UdpEndpoint::closeAll() { sockets_.clear(); }

void UdpEndpoint::run() {
    lastSendTime_ = std::chrono::steady_clock::now();
    firstCycleDone_ = false;
    manager_.searchFinished = 0;

    std::vector<pollfd> fds;
    fds.reserve(sockets_.size() + 1);
    for (const auto& s : sockets_) fds.push_back({s.fd.get(), POLLIN, 0});
    fds.push_back({wake_.fd(), POLLIN, 0});  // last: stop requests and sending changes
    std::vector<std::uint8_t> buffer(kReceiveBufferSize);

    while (!stopRequest_) {
        stopped_ = false;
        if (sockets_.empty()) break;
        if (shouldSend()) {
            sendCycle();
            ++manager_.cyclesSent;
        }
        // Asleep until a datagram, a stop request, a change of sending, or the next cycle is due.
        int wait = -1;
        if (sendEnabled_) {
            wait = 0;
            if (firstCycleDone_) {
                const auto seconds = std::max(1, cycleIntervalMs_.load() / 1000);
                const auto due = lastSendTime_ + std::chrono::seconds(seconds);
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
                wait = static_cast<int>(std::clamp<long long>(left.count() + 1, 0, 24 * 3600 * 1000));
            }
        }
        for (auto& p : fds) p.revents = 0;
        const int ready = ::poll(fds.data(), fds.size(), wait);
        if (ready <= 0) continue;  // a failed wait never leads to a blocking receive: sockets are non-blocking
        if (fds.back().revents != 0) wake_.drain();
        for (std::size_t i = 0; i < sockets_.size(); ++i) {
            if (stopRequest_) break;
            if (fds[i].revents & POLLIN) drain(sockets_[i], buffer);
        }
    }
    {
        MutexLock lock(stoppedMutex_);
        stopped_ = true;
    }
    stopRequest_ = true;
    stoppedSignal_.notify_all();
}

void UdpEndpoint::drain(const SocketEntry& entry, std::vector<std::uint8_t>& buffer) {
    for (int i = 0; i < kMaxDatagramsPerTurn; ++i) {
        const ssize_t n = ::recv(entry.fd.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n < 0) return;  // EAGAIN or a receive error: both end this socket's turn
        if (n == 0 || !accepting_) continue;
        if (const auto answer = acceptAnswer(std::span(buffer.data(), static_cast<std::size_t>(n)))) {
            manager_.onDiscoveryAnswer(answer->payload, answer->header);
        }
    }
}

bool UdpEndpoint::shouldSend() {
    if (!sendEnabled_) return false;
    if (manager_.cycleLimit.load() < manager_.cyclesSent.load()) {
        sendEnabled_ = false;
        manager_.searchFinished = 1;
        return false;
    }
    manager_.searchFinished = 0;
    const auto now = std::chrono::steady_clock::now();
    const auto interval = std::chrono::seconds(std::max(1, cycleIntervalMs_.load() / 1000));
    if (!firstCycleDone_ || now - lastSendTime_ >= interval) {
        lastSendTime_ = now;
        firstCycleDone_ = true;
        return true;
    }
    return false;
}

void UdpEndpoint::sendCycle() {
    DiscoveryRequest request = buildRequestTemplate();
    switch (manager_.searchMode.load()) {
        case SearchMode::Broadcast:
            sendToAll(INADDR_BROADCAST, request);
            break;
        case SearchMode::SingleAddress: {
            std::string target;
            {
                MutexLock guard(targetMutex_);
                target = targetIp_;
            }
            if (const auto ip = parseDottedIpv4(target)) sendToAll(*ip, request);
            break;
        }
        case SearchMode::AddressList:
            for (const std::string& target : manager_.targetList()) {
                if (stopRequest_) break;
                if (const auto ip = parseDottedIpv4(target)) sendToAll(*ip, request);
            }
            break;
    }
}

void UdpEndpoint::sendToAll(std::uint32_t destination, DiscoveryRequest& request) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kDiscoveryDevicePort);
    to.sin_addr.s_addr = htonl(destination);
    for (const auto& s : sockets_) {
        if (s.localIp.empty()) continue;
        stampRequest(request, s.localIp, s.localMac);
        // A failed send is repeated by the next cycle.
        (void)::sendto(s.fd.get(), request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
}

}  // namespace nimbrel
