#include "platform/NetlinkRoutes.h"
#include "platform/UniqueFd.h"

#include <arpa/inet.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>

namespace nimbrel {
namespace {

constexpr int kReplyTimeoutMs = 2000;
// Replies that are not our acknowledgement are skipped; there should be none, so a handful is plenty.
constexpr int kMaxReplies = 16;

std::atomic<std::uint32_t> nextSequence{1};

// One request: header, family header, attributes. Every append checks the room left.
class Request {
  public:
    Request(std::uint16_t type, std::uint16_t flags) {
        header()->nlmsg_len = NLMSG_LENGTH(0);
        header()->nlmsg_type = type;
        header()->nlmsg_flags = static_cast<std::uint16_t>(NLM_F_REQUEST | NLM_F_ACK | flags);
        header()->nlmsg_seq = nextSequence.fetch_add(1, std::memory_order_relaxed);
    }

    template <typename Body>
    bool appendBody(const Body& body) {
        return append(&body, sizeof body);
    }

    bool appendAttribute(std::uint16_t type, const void* data, std::size_t size) {
        if (RTA_SPACE(size) > room()) return false;
        rtattr attribute{};
        attribute.rta_len = static_cast<unsigned short>(RTA_LENGTH(size));
        attribute.rta_type = type;
        return append(&attribute, sizeof attribute) && append(data, size);
    }

    template <typename Value>
    bool appendAttribute(std::uint16_t type, const Value& value) {
        return appendAttribute(type, &value, sizeof value);
    }

    nlmsghdr* header() { return reinterpret_cast<nlmsghdr*>(buffer_); }

  private:
    std::size_t room() { return sizeof buffer_ - header()->nlmsg_len; }

    // The length stays aligned; the buffer starts zeroed, so the padding is zero.
    bool append(const void* data, std::size_t size) {
        if (NLMSG_ALIGN(size) > room()) return false;
        std::memcpy(buffer_ + header()->nlmsg_len, data, size);
        header()->nlmsg_len += static_cast<std::uint32_t>(NLMSG_ALIGN(size));
        return true;
    }

    alignas(nlmsghdr) unsigned char buffer_[256] = {};
};

// One socket per thread, kept: opening one per request cost more than the request itself when a
// whole fleet is contacted. It is opened again when the thread is no longer in the namespace it
// was opened in, or in the process (a fork's child inherits the variable): a request must never
// reach the routing tables of another namespace.
class CachedSocket {
  public:
    int get() {
        struct stat ns {};
        if (::stat("/proc/thread-self/ns/net", &ns) != 0) return -1;
        const pid_t pid = ::getpid();
        if (fd_ && pid == pid_ && ns.st_ino == nsInode_ && ns.st_dev == nsDevice_) return fd_.get();
        fd_.reset(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
        if (!fd_) return -1;
        timeval timeout{};
        timeout.tv_sec = kReplyTimeoutMs / 1000;
        timeout.tv_usec = (kReplyTimeoutMs % 1000) * 1000;
        if (::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0) {
            fd_.reset();
            return -1;
        }
        pid_ = pid;
        nsInode_ = ns.st_ino;
        nsDevice_ = ns.st_dev;
        return fd_.get();
    }
    /// After a failed exchange: a late reply must not meet the next request.
    void drop() { fd_.reset(); }

  private:
    UniqueFd fd_;
    pid_t pid_ = 0;
    ino_t nsInode_ = 0;
    dev_t nsDevice_ = 0;
};

thread_local CachedSocket cachedSocket;

bool sendRequest(int fd, Request& request) {
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    const nlmsghdr* header = request.header();
    ssize_t sent;
    do {
        sent = ::sendto(fd, header, header->nlmsg_len, 0, reinterpret_cast<const sockaddr*>(&kernel),
                        sizeof kernel);
    } while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(header->nlmsg_len);
}

enum class AckResult { Done, Refused, NoAnswer };

// The kernel's acknowledgement of `sequence`: an NLMSG_ERROR whose code is 0 on success.
AckResult awaitAck(int fd, std::uint32_t sequence) {
    alignas(nlmsghdr) unsigned char reply[8192];
    for (int attempt = 0; attempt < kMaxReplies; ++attempt) {
        sockaddr_nl from{};
        socklen_t fromLength = sizeof from;
        const ssize_t received =
            ::recvfrom(fd, reply, sizeof reply, MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (received < 0) {
            if (errno == EINTR) continue;
            return AckResult::NoAnswer;  // includes the receive time-out
        }
        if (static_cast<std::size_t>(received) > sizeof reply) return AckResult::NoAnswer;
        if (from.nl_pid != 0) continue;  // not from the kernel

        auto remaining = static_cast<unsigned>(received);  // the macros compare it with unsigned lengths
        for (auto* message = reinterpret_cast<const nlmsghdr*>(reply); NLMSG_OK(message, remaining);
             message = NLMSG_NEXT(message, remaining)) {
            if (message->nlmsg_seq != sequence || message->nlmsg_type != NLMSG_ERROR) continue;
            if (message->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return AckResult::NoAnswer;
            nlmsgerr error{};
            std::memcpy(&error, NLMSG_DATA(message), sizeof error);
            return error.error == 0 ? AckResult::Done : AckResult::Refused;
        }
    }
    return AckResult::NoAnswer;
}

int transact(Request& request) {
    const int fd = cachedSocket.get();
    if (fd < 0) return -1;
    if (!sendRequest(fd, request)) {
        cachedSocket.drop();
        return -1;
    }
    const AckResult ack = awaitAck(fd, request.header()->nlmsg_seq);
    if (ack == AckResult::NoAnswer) cachedSocket.drop();
    return ack == AckResult::Done ? 0 : -1;
}

int neighbourRequest(std::uint16_t type, std::uint16_t flags, int ifindex, std::uint32_t ip,
                     const MacAddress* mac) {
    if (ifindex <= 0) return -1;
    Request request(type, flags);
    ndmsg body{};
    body.ndm_family = AF_INET;
    body.ndm_ifindex = ifindex;
    body.ndm_state = mac ? NUD_PERMANENT : 0;
    body.ndm_type = RTN_UNICAST;
    const std::uint32_t destination = htonl(ip);
    bool built = request.appendBody(body) && request.appendAttribute(NDA_DST, destination);
    if (mac) built = built && request.appendAttribute(NDA_LLADDR, mac->data(), mac->size());
    return built ? transact(request) : -1;
}

int routeRequest(std::uint16_t type, std::uint16_t flags, std::uint32_t destination,
                 const std::uint32_t* preferredSource, int ifindex, std::uint32_t metric) {
    if (ifindex <= 0) return -1;
    Request request(type, flags);
    rtmsg body{};
    body.rtm_family = AF_INET;
    body.rtm_dst_len = 32;
    body.rtm_table = RT_TABLE_MAIN;
    body.rtm_type = RTN_UNICAST;
    if (type == RTM_NEWROUTE) {
        body.rtm_protocol = RTPROT_STATIC;
        body.rtm_scope = RT_SCOPE_LINK;
    } else {
        body.rtm_scope = RT_SCOPE_NOWHERE;  // deletion matches any scope and origin
    }
    const std::uint32_t destinationNet = htonl(destination);
    const std::uint32_t oif = static_cast<std::uint32_t>(ifindex);
    bool built = request.appendBody(body) && request.appendAttribute(RTA_DST, destinationNet) &&
                 request.appendAttribute(RTA_OIF, oif) && request.appendAttribute(RTA_PRIORITY, metric);
    if (preferredSource) {
        const std::uint32_t sourceNet = htonl(*preferredSource);
        built = built && request.appendAttribute(RTA_PREFSRC, sourceNet);
    }
    return built ? transact(request) : -1;
}

}  // namespace

int addNeighbour(int ifindex, std::uint32_t ip, const MacAddress& mac) {
    return neighbourRequest(RTM_NEWNEIGH, NLM_F_CREATE | NLM_F_REPLACE, ifindex, ip, &mac);
}

int deleteNeighbour(int ifindex, std::uint32_t ip) {
    return neighbourRequest(RTM_DELNEIGH, 0, ifindex, ip, nullptr);
}

int replaceHostRoute(std::uint32_t destination, std::uint32_t preferredSource, int ifindex,
                     std::uint32_t metric) {
    return routeRequest(RTM_NEWROUTE, NLM_F_CREATE | NLM_F_REPLACE, destination, &preferredSource, ifindex,
                        metric);
}

int deleteHostRoute(std::uint32_t destination, int ifindex, std::uint32_t metric) {
    return routeRequest(RTM_DELROUTE, 0, destination, nullptr, ifindex, metric);
}

}  // namespace nimbrel
