/*
 * Answers discovery requests for a whole fleet of simulated devices through one UDP socket driven
 * by the event loop. A readable socket leads to a bounded batch of reads; each datagram is
 * recorded, checked and matched to the devices its destination address selects, and their answers
 * go into a queue shared by every sending path. Flushing works from the front of that queue and
 * either empties it or arranges its own next call, through POLLOUT or a short timer. Nothing is
 * received until the socket has been opened and watched.
 */
#include "devsim/DiscoveryResponder.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <string_view>
#include <system_error>

#include "devsim/RequestRecorder.h"
#include "devsim/SimDevice.h"
#include "protocol/ByteOrder.h"
#include "protocol/Discovery.h"

namespace nimbrel::devsim {

namespace {

constexpr std::size_t kReceiveBufferSize = 2048;
// Datagrams read per wake-up before the queued answers get their turn.
constexpr int kReceiveBatch = 64;
// A burst of 2000 answers per request must fit; the kernel caps these unless forced.
constexpr int kSocketBufferBytes = 4 * 1024 * 1024;
// An answer that cannot leave for this long is given up, so a stuck interface cannot grow the
// queue without end.
constexpr auto kGiveUpAfter = std::chrono::seconds(2);
// At this length a new answer is counted as lost and the ones already waiting are kept.
constexpr std::size_t kMaxQueued = 200'000;
constexpr std::chrono::milliseconds kNoBufferRetry{1};
// The tenth report adds that further errors are not shown; after it, failures only raise the lost
// count.
constexpr unsigned kMaxErrorReports = 10;

// The address text of a request takes bytes 46 to 61.
constexpr std::size_t kRequestIpOffset = 46;
constexpr std::size_t kRequestIpSize = 16;

// Call it straight after the failing call, because any call in between may overwrite errno.
[[noreturn]] void throwErrno(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

void setOption(int fd, int level, int name, int value, const char* what) {
    if (::setsockopt(fd, level, name, &value, sizeof value) != 0) throwErrno(what);
}

// Neither failure is reported: the socket works with smaller buffers, it only absorbs shorter
// bursts.
void growBuffer(int fd, int forceName, int name) {
    const int size = kSocketBufferBytes;
    // The forced form needs CAP_NET_ADMIN; without it the capped form still helps.
    if (::setsockopt(fd, SOL_SOCKET, forceName, &size, sizeof size) != 0) {
        ::setsockopt(fd, SOL_SOCKET, name, &size, sizeof size);
    }
}

std::string addressText(in_addr a) {
    char buf[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a, buf, sizeof buf);
    return buf;
}

/// True when `to` is the directed broadcast address of an IPv4 subnet on interface `ifindex`.
bool isDirectedBroadcast(in_addr to, int ifindex) {
    char name[IF_NAMESIZE] = {};
    if (::if_indextoname(static_cast<unsigned>(ifindex), name) == nullptr) return false;
    ifaddrs* list = nullptr;
    // From here on the list has to be freed, so the loop ends through `found` and not through a
    // return.
    if (::getifaddrs(&list) != 0) return false;
    bool found = false;
    for (const ifaddrs* a = list; a != nullptr && !found; a = a->ifa_next) {
        if (a->ifa_addr == nullptr || a->ifa_netmask == nullptr || a->ifa_addr->sa_family != AF_INET)
            continue;
        // Address labels ("veth1:2") belong to the interface before the colon.
        const std::string_view label(a->ifa_name);
        // The whole name is compared, so eth1 does not match eth10. Without a colon, find gives
        // npos and substr keeps the full label.
        if (label.substr(0, label.find(':')) != name) continue;
        sockaddr_in addr{};
        sockaddr_in mask{};
        std::memcpy(&addr, a->ifa_addr, sizeof addr);
        std::memcpy(&mask, a->ifa_netmask, sizeof mask);
        if (mask.sin_addr.s_addr == INADDR_BROADCAST) continue;  // a /32 has no broadcast address
        found = (addr.sin_addr.s_addr | ~mask.sin_addr.s_addr) == to.s_addr;
    }
    ::freeifaddrs(list);
    return found;
}

}  // namespace

DiscoveryResponder::DiscoveryResponder(EventLoop& loop, std::vector<SimDevice*> devices,
                                       RequestRecorder* recorder)
    : loop_(loop), devices_(std::move(devices)), recorder_(recorder) {
    // Built from the member, since the parameter has already been moved from.
    byAddress_ = std::make_unique<AddressIndex>(devices_);
}

DiscoveryResponder::~DiscoveryResponder() {
    if (fd_) loop_.unwatch(fd_.get());
}

// The options are set before bind, so the first datagram that can arrive already carries its
// packet info. SO_BROADCAST is required too: without it the kernel refuses to send to
// 255.255.255.255.
void DiscoveryResponder::open(std::uint16_t port) {
    fd_.reset(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP));
    if (!fd_) throwErrno("socket");
    setOption(fd_.get(), SOL_SOCKET, SO_REUSEADDR, 1, "SO_REUSEADDR");
    setOption(fd_.get(), SOL_SOCKET, SO_BROADCAST, 1, "SO_BROADCAST");
    setOption(fd_.get(), IPPROTO_IP, IP_PKTINFO, 1, "IP_PKTINFO");
    growBuffer(fd_.get(), SO_SNDBUFFORCE, SO_SNDBUF);
    growBuffer(fd_.get(), SO_RCVBUFFORCE, SO_RCVBUF);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(port);
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(fd_.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) throwErrno("bind");
    loop_.watch(fd_.get(), POLLIN, [this](short revents) { onEvents(revents); });
}

void DiscoveryResponder::onEvents(short revents) {
    // Waiting answers go first, which frees queue space before new requests add to it.
    if (revents & POLLOUT) flush();
    // poll reports POLLERR without being asked. The pending error is cleared by a read; left
    // alone, it would wake the loop again at once.
    if (revents & (POLLIN | POLLERR)) receiveBatch();
}

void DiscoveryResponder::receiveBatch() {
    std::uint8_t buffer[kReceiveBufferSize];
    alignas(cmsghdr) std::uint8_t control[CMSG_SPACE(sizeof(in_pktinfo)) + 64];
    for (int i = 0; i < kReceiveBatch; ++i) {
        sockaddr_in from{};
        iovec iov{buffer, sizeof buffer};
        // Rebuilt for each datagram, because recvmsg overwrites the name and control lengths with
        // what it received.
        msghdr msg{};
        msg.msg_name = &from;
        msg.msg_namelen = sizeof from;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        // MSG_TRUNC makes the result the real datagram length even when the buffer is smaller. A
        // datagram of 3000 bytes gives a length of 3000 and a view of 2048 bytes.
        const ssize_t n = ::recvmsg(fd_.get(), &msg, MSG_TRUNC);
        if (n < 0) {
            if (errno == EINTR) continue;
            // EAGAIN ends the batch; other errors (an ICMP error queued on the socket) are
            // consumed by this read and need nothing more.
            if (errno == EAGAIN || errno == EWOULDBLOCK) return;
            continue;
        }
        ReceivedDatagram d;
        d.length = static_cast<std::size_t>(n);
        d.bytes = std::span<const std::uint8_t>(buffer, std::min(d.length, sizeof buffer));
        d.from = from;
        // If no packet info is found, `ifindex` stays 0 and handle() ignores the datagram.
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                in_pktinfo info{};
                std::memcpy(&info, CMSG_DATA(c), sizeof info);
                d.to = info.ipi_addr;
                d.ifindex = info.ipi_ifindex;
            }
        }
        // Recorded before any check, so datagrams that get no answer appear in the record as well.
        if (recorder_ != nullptr) recorder_->record(d);
        handle(d);
    }
}

void DiscoveryResponder::handle(const ReceivedDatagram& d) {
    // The length is tested first because the reads below use fixed offsets.
    if (d.length != kDiscoveryRequestSize) return;
    if (readBe16(d.bytes.data() + wire::kCommand) != kCommandSearchRequest) return;
    if (d.ifindex == 0) return;  // no packet info: the answer could not be routed like the request

    MacAddress requesterMac{};
    std::copy_n(d.bytes.begin() + wire::kSenderMac, requesterMac.size(), requesterMac.begin());
    // This view points into the receive buffer, which the next read overwrites. It is used only
    // while the answers are built; a delayed answer carries its finished bytes.
    const std::string_view requestIp = slotText(d.bytes, kRequestIpOffset, kRequestIpSize);

    for (SimDevice* device : addressees(d.to, d.ifindex)) {
        if (!device->takeRequest()) continue;
        Outgoing out;
        out.bytes = device->answerFor(requesterMac, requestIp);
        out.to.sin_family = AF_INET;
        // The answer goes to the fixed discovery port, whatever source port the request came from.
        out.to.sin_port = htons(kDiscoveryLocalPort);
        out.to.sin_addr = d.from.sin_addr;
        if (device->profile().answerTo == AnswerTo::Broadcast)
            out.to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
        out.from.s_addr = device->ip();
        out.ifindex = d.ifindex;
        // A delayed answer flushes for itself, as the flush at the end of this method has long run
        // by then. Its give-up time also starts only when it is queued.
        if (const unsigned delay = device->profile().delayMs; delay > 0) {
            loop_.after(std::chrono::milliseconds(delay), [this, o = std::move(out)]() mutable {
                enqueue(std::move(o));
                flush();
            });
        } else {
            enqueue(std::move(out));
        }
    }
    // One flush after the loop serves the answers of all devices without a delay.
    flush();
}

// The exact address is looked up before the interface list is read, so requests to a known device
// avoid that cost. An address that is neither a device nor a broadcast yields an empty list and
// hence no answer.
std::vector<SimDevice*> DiscoveryResponder::addressees(in_addr to, int ifindex) const {
    if (to.s_addr == htonl(INADDR_BROADCAST)) return devices_;
    std::vector<SimDevice*> matching = byAddress_->at(to.s_addr);
    if (matching.empty() && isDirectedBroadcast(to, ifindex)) return devices_;
    return matching;
}

void DiscoveryResponder::enqueue(Outgoing outgoing) {
    if (queue_.size() >= kMaxQueued) {
        ++lost_;
        return;
    }
    outgoing.firstTry = Clock::now();
    queue_.push_back(std::move(outgoing));
}

// Sends in queue order until the queue is empty or the kernel takes no more. The front entry is
// also the oldest, so checking its age alone is enough for the give-up rule.
void DiscoveryResponder::flush() {
    alignas(cmsghdr) std::uint8_t control[CMSG_SPACE(sizeof(in_pktinfo))];
    while (!queue_.empty()) {
        Outgoing& o = queue_.front();
        std::memset(control, 0, sizeof control);
        iovec iov{o.bytes.data(), o.bytes.size()};
        msghdr msg{};
        msg.msg_name = &o.to;
        msg.msg_namelen = sizeof o.to;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        // The device's address as source and the request's interface as exit: one wildcard
        // socket then looks like many devices on the wire.
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = IPPROTO_IP;
        c->cmsg_type = IP_PKTINFO;
        c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
        in_pktinfo info{};
        info.ipi_ifindex = o.ifindex;
        // On sending, `ipi_spec_dst` sets the source address of the packet.
        info.ipi_spec_dst = o.from;
        std::memcpy(CMSG_DATA(c), &info, sizeof info);

        if (::sendmsg(fd_.get(), &msg, MSG_NOSIGNAL) >= 0) {
            ++sent_;
            queue_.pop_front();
            continue;
        }
        const int error = errno;
        if (error == EINTR) continue;
        if (error == EAGAIN || error == EWOULDBLOCK || error == ENOBUFS) {
            if (Clock::now() - o.firstTry > kGiveUpAfter) {
                // `o` refers into the queue, so the report has to come before the pop.
                reportSendError(error, o);
                ++lost_;
                queue_.pop_front();
                continue;
            }
            if (error == ENOBUFS) {
                // A full device queue does not make the socket unwritable, so poll would not
                // wait; retry after a short pause instead.
                loop_.setEvents(fd_.get(), POLLIN);
                // Flushes from new requests can hit the same full queue; the flag keeps them from
                // stacking up timers.
                if (!retryScheduled_) {
                    retryScheduled_ = true;
                    loop_.after(kNoBufferRetry, [this] {
                        retryScheduled_ = false;
                        flush();
                    });
                }
            } else {
                loop_.setEvents(fd_.get(), POLLIN | POLLOUT);
            }
            return;
        }
        // Any other error is taken as belonging to this answer alone. Dropping it lets the ones
        // behind it go out.
        reportSendError(error, o);
        ++lost_;
        queue_.pop_front();
    }
    // With nothing left to send, POLLOUT must go: an idle UDP socket is nearly always writable and
    // would keep the loop spinning.
    loop_.setEvents(fd_.get(), POLLIN);
}

void DiscoveryResponder::reportSendError(int error, const Outgoing& o) {
    if (errorsReported_ >= kMaxErrorReports) return;
    ++errorsReported_;
    std::cerr << "nimbrel-devsim: answer from " << addressText(o.from) << " to " << addressText(o.to.sin_addr)
              << " not sent: " << std::generic_category().message(error)
              << (errorsReported_ == kMaxErrorReports ? " (further errors not shown)" : "") << '\n';
}

}  // namespace nimbrel::devsim
