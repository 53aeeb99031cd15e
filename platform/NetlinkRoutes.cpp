#include "platform/NetlinkRoutes.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/UniqueFd.h"

namespace nimbrel {
namespace {

constexpr int kReplyTimeoutMs = 2000;
constexpr std::size_t kMaxReplies = 16;
constexpr std::size_t kMaxBatch = 16;  // requests per exchange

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
    const nlmsghdr* header() const { return reinterpret_cast<const nlmsghdr*>(buffer_); }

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
// reach the routing tables of another namespace. The thread's namespace folder stays open, and
// the check per exchange reads the namespace's link there ("net:[inode]"): a third of the cost of
// a stat, which would follow the link into nsfs.
class CachedSocket {
    using NamespaceLink = std::array<char, 64>;  // the link's text, zero-padded

  public:
    int get() {
        const pid_t pid = ::getpid();
        if (pid != pid_) {
            fd_.reset();
            nsFolder_.reset();  // names the parent's thread in a fork's child
            pid_ = pid;
        }
        if (!nsFolder_) nsFolder_.reset(::open("/proc/thread-self/ns", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!nsFolder_) return -1;
        NamespaceLink current{};
        const ssize_t length = ::readlinkat(nsFolder_.get(), "net", current.data(), current.size());
        if (length <= 0 || static_cast<std::size_t>(length) >= current.size()) return -1;
        if (fd_ && current == namespace_) return fd_.get();
        fd_.reset(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
        if (!fd_) return -1;
        timeval timeout{};
        timeout.tv_sec = kReplyTimeoutMs / 1000;
        timeout.tv_usec = (kReplyTimeoutMs % 1000) * 1000;
        if (::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0) {
            fd_.reset();
            return -1;
        }
        namespace_ = current;
        return fd_.get();
    }
    /// After a failed exchange: a late reply must not meet the next request.
    void drop() { fd_.reset(); }

  private:
    UniqueFd fd_;
    UniqueFd nsFolder_;
    pid_t pid_ = 0;
    NamespaceLink namespace_{};
};

thread_local CachedSocket cachedSocket;

enum class AckResult { Done, Refused, NoAnswer };

// One datagram: the kernel handles its messages in order and acknowledges each.
bool sendBatch(int fd, const std::vector<Request>& requests) {
    std::vector<unsigned char> datagram;
    for (const Request& request : requests) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(request.header());
        datagram.insert(datagram.end(), bytes, bytes + request.header()->nlmsg_len);  // lengths stay aligned
    }
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    ssize_t sent;
    do {
        sent = ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&kernel),
                        sizeof kernel);
    } while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(datagram.size());
}

// Records in `acks` the acknowledgements (an NLMSG_ERROR whose code is 0 on success) that one
// reply from the kernel carries for `requests`; how many were new, or nothing for a reply that
// makes no sense.
std::optional<std::size_t> takeAcks(const unsigned char* reply, unsigned length,
                                    const std::vector<Request>& requests, std::vector<AckResult>& acks) {
    std::size_t taken = 0;
    for (auto* message = reinterpret_cast<const nlmsghdr*>(reply); NLMSG_OK(message, length);
         message = NLMSG_NEXT(message, length)) {
        if (message->nlmsg_type != NLMSG_ERROR) continue;
        const auto it = std::find_if(requests.begin(), requests.end(), [message](const Request& request) {
            return request.header()->nlmsg_seq == message->nlmsg_seq;
        });
        if (it == requests.end()) continue;
        AckResult& ack = acks[static_cast<std::size_t>(it - requests.begin())];
        if (ack != AckResult::NoAnswer) continue;
        if (message->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return std::nullopt;
        nlmsgerr error{};
        std::memcpy(&error, NLMSG_DATA(message), sizeof error);
        ack = error.error == 0 ? AckResult::Done : AckResult::Refused;
        ++taken;
    }
    return taken;
}

// A device's changes cost one send and, mostly, one receive.
std::vector<AckResult> exchange(const std::vector<Request>& requests) {
    std::vector<AckResult> acks(requests.size(), AckResult::NoAnswer);
    const int fd = cachedSocket.get();
    if (fd < 0) return acks;
    if (!sendBatch(fd, requests)) {
        cachedSocket.drop();
        return acks;
    }

    constexpr std::size_t kReplySize = 1024;  // an error reply quotes the request: well under this
    alignas(nlmsghdr) unsigned char replies[kMaxBatch][kReplySize];
    sockaddr_nl senders[kMaxBatch];
    iovec vectors[kMaxBatch];
    mmsghdr messages[kMaxBatch];
    std::size_t missing = requests.size();
    // Replies that are not our acknowledgements are skipped; there should be none, so a handful is plenty.
    std::size_t allowed = requests.size() + kMaxReplies;
    bool understood = true;
    while (understood && missing > 0 && allowed > 0) {
        const std::size_t wanted = std::min({missing, kMaxBatch, allowed});
        for (std::size_t i = 0; i < wanted; ++i) {
            vectors[i] = iovec{replies[i], kReplySize};
            messages[i] = mmsghdr{};
            messages[i].msg_hdr.msg_name = &senders[i];
            messages[i].msg_hdr.msg_namelen = sizeof senders[i];
            messages[i].msg_hdr.msg_iov = &vectors[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        const int received =
            ::recvmmsg(fd, messages, static_cast<unsigned>(wanted), MSG_WAITFORONE | MSG_TRUNC, nullptr);
        if (received < 0) {
            if (errno == EINTR) {
                --allowed;
                continue;
            }
            break;  // includes the receive time-out
        }
        for (int i = 0; i < received && understood; ++i) {
            --allowed;
            if (messages[i].msg_len > kReplySize) {
                understood = false;
            } else if (senders[i].nl_pid == 0) {  // else not from the kernel
                const auto taken = takeAcks(replies[i], messages[i].msg_len, requests, acks);
                understood = taken.has_value();
                if (taken) missing -= *taken;
            }
        }
    }
    if (missing > 0) cachedSocket.drop();
    return acks;
}

std::optional<Request> neighbourRequest(const PathChange& change) {
    if (change.ifindex <= 0) return std::nullopt;
    const bool add = change.kind == PathChange::Kind::AddNeighbour;
    Request request(add ? RTM_NEWNEIGH : RTM_DELNEIGH, add ? NLM_F_CREATE | NLM_F_REPLACE : 0);
    ndmsg body{};
    body.ndm_family = AF_INET;
    body.ndm_ifindex = change.ifindex;
    body.ndm_state = add ? NUD_PERMANENT : 0;
    body.ndm_type = RTN_UNICAST;
    const std::uint32_t destination = htonl(change.ip);
    bool built = request.appendBody(body) && request.appendAttribute(NDA_DST, destination);
    if (add) built = built && request.appendAttribute(NDA_LLADDR, change.mac.data(), change.mac.size());
    return built ? std::optional<Request>(request) : std::nullopt;
}

std::optional<Request> routeRequest(const PathChange& change) {
    if (change.ifindex <= 0) return std::nullopt;
    const bool add = change.kind == PathChange::Kind::ReplaceRoute;
    Request request(add ? RTM_NEWROUTE : RTM_DELROUTE, add ? NLM_F_CREATE | NLM_F_REPLACE : 0);
    rtmsg body{};
    body.rtm_family = AF_INET;
    body.rtm_dst_len = 32;
    body.rtm_table = RT_TABLE_MAIN;
    body.rtm_type = RTN_UNICAST;
    if (add) {
        body.rtm_protocol = RTPROT_STATIC;
        body.rtm_scope = RT_SCOPE_LINK;
    } else {
        body.rtm_scope = RT_SCOPE_NOWHERE;  // deletion matches any scope and origin
    }
    const std::uint32_t destinationNet = htonl(change.ip);
    const std::uint32_t oif = static_cast<std::uint32_t>(change.ifindex);
    bool built = request.appendBody(body) && request.appendAttribute(RTA_DST, destinationNet) &&
                 request.appendAttribute(RTA_OIF, oif) &&
                 request.appendAttribute(RTA_PRIORITY, change.metric);
    if (add) {
        const std::uint32_t sourceNet = htonl(change.preferredSource);
        built = built && request.appendAttribute(RTA_PREFSRC, sourceNet);
    }
    return built ? std::optional<Request>(request) : std::nullopt;
}

std::optional<Request> requestFor(const PathChange& change) {
    switch (change.kind) {
        case PathChange::Kind::AddNeighbour:
        case PathChange::Kind::DeleteNeighbour:
            return neighbourRequest(change);
        case PathChange::Kind::ReplaceRoute:
        case PathChange::Kind::DeleteRoute:
            return routeRequest(change);
    }
    return std::nullopt;
}

int applyOne(const PathChange& change) {
    return applyPathChanges({change}).front();
}

}  // namespace

std::vector<int> applyPathChanges(const std::vector<PathChange>& changes) {
    std::vector<int> results(changes.size(), -1);
    for (std::size_t start = 0; start < changes.size(); start += kMaxBatch) {
        const std::size_t end = std::min(changes.size(), start + kMaxBatch);
        std::vector<Request> requests;
        std::vector<std::size_t> positions;
        for (std::size_t i = start; i < end; ++i) {
            if (auto request = requestFor(changes[i])) {
                requests.push_back(*request);
                positions.push_back(i);
            }
        }
        if (requests.empty()) continue;
        const std::vector<AckResult> acks = exchange(requests);
        for (std::size_t k = 0; k < acks.size(); ++k)
            results[positions[k]] = acks[k] == AckResult::Done ? 0 : -1;
    }
    return results;
}

int addNeighbour(int ifindex, std::uint32_t ip, const MacAddress& mac) {
    return applyOne(PathChange{PathChange::Kind::AddNeighbour, ifindex, ip, mac});
}

int deleteNeighbour(int ifindex, std::uint32_t ip) {
    return applyOne(PathChange{PathChange::Kind::DeleteNeighbour, ifindex, ip});
}

int replaceHostRoute(std::uint32_t destination, std::uint32_t preferredSource, int ifindex,
                     std::uint32_t metric) {
    return applyOne(
        PathChange{PathChange::Kind::ReplaceRoute, ifindex, destination, {}, preferredSource, metric});
}

int deleteHostRoute(std::uint32_t destination, int ifindex, std::uint32_t metric) {
    return applyOne(PathChange{PathChange::Kind::DeleteRoute, ifindex, destination, {}, 0, metric});
}

}  // namespace nimbrel
