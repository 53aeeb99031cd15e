/*
 * Accepts TCP connections for a set of simulated devices and plays each device's answers back with
 * its chosen timing. The local address a peer connected to picks the device, and each connection
 * gets its own session. Received bytes collect until whole frames can be cut out; the session
 * turns each frame into writes, which are queued as timed chunks and sent once due. Everything
 * runs from event loop callbacks, which look connections up by id because one may have closed
 * since the callback was registered. Functions returning false have closed the connection, so its
 * reference must not be used afterwards.
 */
#include "devsim/CommandServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include "devsim/CommandSession.h"
#include "devsim/SimDevice.h"
#include "devsim/TcpListener.h"
#include "protocol/ByteOrder.h"

namespace nimbrel::devsim {

namespace {

// Frames beyond a device's receive buffer are refused by closing the connection.
constexpr std::size_t kMaxFrame = 3072;
// Bytes needed before a frame's size can be read: everything up to the length field plus its four
// bytes.
constexpr std::size_t kLengthKnownAt = wire::kTailLength + 4;
constexpr int kListenBacklog = 4096;
constexpr int kAcceptsPerWake = 64;
// With the chunk size below, one wake takes at most 16 * 4096 = 65536 bytes from a connection, so
// a busy peer cannot hold up the others.
constexpr int kReadsPerWake = 16;
constexpr std::size_t kReadChunk = 4096;
// A peer that sends without reading cannot make the simulator buffer without end.
constexpr std::size_t kMaxOutboundBytes = 1 << 20;
constexpr auto kSplitGap = std::chrono::milliseconds(50);
// A held write goes out alone after this, so a client that waits for it before its next request
// still gets it.
constexpr auto kJoinHold = std::chrono::milliseconds(300);
constexpr auto kAcceptPause = std::chrono::milliseconds(100);

}  // namespace

CommandServer::CommandServer(EventLoop& loop, std::vector<SimDevice*> devices, const CipherKey& keySeed,
                             RequestRecorder* recorder)
    : loop_(loop), keySeed_(keySeed), recorder_(recorder), random_(std::random_device{}()) {
    // Devices sharing an address: the first one configured takes that address's connections.
    byAddress_ = std::make_unique<AddressIndex>(devices);
}

CommandServer::~CommandServer() {
    // The loop never closes what it watches; the descriptors' owners close them after this.
    for (auto& [id, c] : connections_) loop_.unwatch(c->fd.get());
    if (listener_) loop_.unwatch(listener_.get());
}

void CommandServer::open(std::uint16_t port) {
    listener_ = openTcpListener(port, kListenBacklog);
    loop_.watch(listener_.get(), POLLIN, [this](short) { onListenerReady(); });
}

void CommandServer::onListenerReady() {
    for (int i = 0; i < kAcceptsPerWake; ++i) {
        const int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            accept(UniqueFd(fd));
            continue;
        }
        if (errno == EINTR || errno == ECONNABORTED) continue;
        // Out of descriptors the pending connection stays queued and the listener stays readable;
        // pausing keeps the loop from spinning on it.
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) pauseListener();
        return;
    }
}

void CommandServer::pauseListener() {
    loop_.setEvents(listener_.get(), 0);
    loop_.after(kAcceptPause, [this] { loop_.setEvents(listener_.get(), POLLIN); });
}

void CommandServer::accept(UniqueFd connection) {
    const int fd = connection.get();
    sockaddr_in local{};
    socklen_t length = sizeof local;
    SimDevice* device = ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0
                            ? byAddress_->first(local.sin_addr.s_addr)
                            : nullptr;
    if (device == nullptr) {
        return;  // not one of the simulated devices' addresses: the connection closes here
    }
    // Each answer leaves as written, so split and joined writes reach the peer as the device meant.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

    auto c = std::make_unique<Connection>();
    c->id = nextId_++;
    // The raw descriptor number was copied first because this move empties the parameter; the id
    // is likewise copied before the connection moves into the map.
    c->fd = std::move(connection);
    c->device = device;
    c->session = std::make_unique<CommandSession>(*device, keySeed_, random_, recorder_);
    const std::uint64_t id = c->id;
    connections_.emplace(id, std::move(c));
    ++served_;
    loop_.watch(fd, POLLIN, [this, id](short revents) { onConnectionEvents(id, revents); });
}

CommandServer::Connection* CommandServer::find(std::uint64_t id) {
    const auto it = connections_.find(id);
    return it == connections_.end() ? nullptr : it->second.get();
}

void CommandServer::onConnectionEvents(std::uint64_t id, short revents) {
    Connection* c = find(id);
    if (c == nullptr) return;
    // A false result means the connection object is gone, so the read below must not touch it.
    if ((revents & POLLOUT) && !flush(*c)) return;
    // Hang-ups and errors go through the read path too: recv then reports the end or the error,
    // and the connection is closed there.
    if (revents & (POLLIN | POLLHUP | POLLERR)) {
        if (!readFrom(*c)) return;
        flush(*c);
    }
}

bool CommandServer::readFrom(Connection& c) {
    std::uint8_t buffer[kReadChunk];
    for (int i = 0; i < kReadsPerWake; ++i) {
        const ssize_t n = ::recv(c.fd.get(), buffer, sizeof buffer, 0);
        // A peer that ends its sending side ends the whole connection; answers still queued are
        // dropped.
        if (n == 0) {
            close(c.id);
            return false;
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
            close(c.id);
            return false;
        }
        // Bytes are still drained and thrown away here, which lets the end of the stream be
        // noticed.
        if (c.closing) continue;  // the device has stopped listening
        c.inbound.insert(c.inbound.end(), buffer, buffer + n);
        if (!takeFrames(c)) return false;
    }
    return true;
}

bool CommandServer::takeFrames(Connection& c) {
    std::size_t at = 0;
    while (!c.closing && c.inbound.size() - at >= kLengthKnownAt) {
        // The length field does not count the clear header, so that is added. The sum is 64 bits
        // wide, so a huge field value cannot wrap round and pass the range check.
        const std::uint64_t length =
            kClearHeaderSize + std::uint64_t{readBe32(c.inbound.data() + at + wire::kTailLength)};
        if (length < kFrameHeaderSize || length > kMaxFrame) {
            close(c.id);
            return false;
        }
        // An incomplete frame waits for more bytes. Since its length has passed the check, fewer
        // than 3072 bytes are ever carried over to the next read.
        if (c.inbound.size() - at < length) break;
        // The session sees a view into the inbound buffer, so nothing may be erased from it until
        // the loop ends.
        deliver(c, c.session->onFrame(std::span(c.inbound).subspan(at, static_cast<std::size_t>(length))));
        at += static_cast<std::size_t>(length);
    }
    // Consumed frames are removed in one go: with 100 bytes buffered and two frames of 40, the
    // last 20 stay as the start of the next.
    c.inbound.erase(c.inbound.begin(), c.inbound.begin() + static_cast<std::ptrdiff_t>(at));
    if (c.closing) c.inbound.clear();
    if (c.outboundBytes > kMaxOutboundBytes) {
        close(c.id);
        return false;
    }
    return true;
}

void CommandServer::deliver(Connection& c, SessionReply reply) {
    for (SessionWrite& write : reply.writes) {
        if (write.delay.count() > 0) {
            const std::uint64_t id = c.id;
            loop_.after(write.delay, [this, id, bytes = std::move(write.bytes)]() mutable {
                Connection* later = find(id);
                // A delayed write that comes due after the close was queued is dropped, as nothing
                // may follow the close marker.
                if (later == nullptr || later->closing) return;
                enqueue(*later, std::move(bytes));
                flush(*later);
            });
        } else if (!c.held.empty()) {
            // The held bytes and this write go into the queue as a single buffer: 20 held and 30
            // new become one write of 50. Raising the generation makes the hold's timer stale.
            c.held.insert(c.held.end(), write.bytes.begin(), write.bytes.end());
            enqueue(c, std::exchange(c.held, {}));
            ++c.holdGeneration;
        } else if (write.holdForNext) {
            c.held = std::move(write.bytes);
            const std::uint64_t id = c.id;
            // The timer acts only on the hold it was started for. If hold 1 is joined (generation
            // 2) and another begins (generation 3), the first timer still carries 1 and does
            // nothing.
            const std::uint64_t generation = ++c.holdGeneration;
            loop_.after(kJoinHold, [this, id, generation] {
                Connection* held = find(id);
                if (held == nullptr || held->holdGeneration != generation || held->held.empty()) return;
                enqueue(*held, std::exchange(held->held, {}));
                flush(*held);
            });
        } else {
            enqueue(c, std::move(write.bytes));
        }
    }
    if (reply.close) {
        // A write still waiting for a partner goes out before the connection closes.
        if (!c.held.empty()) enqueue(c, std::exchange(c.held, {}));
        // An empty chunk marks the close. It takes the due time of the last queued chunk, so the
        // connection stays open until everything ahead of it has been sent.
        c.outbound.push_back(
            Chunk{{}, c.outbound.empty() ? Clock::now() : c.outbound.back().notBefore, true});
        c.closing = true;
    }
}

void CommandServer::enqueue(Connection& c, std::vector<std::uint8_t> bytes) {
    // Later writes never overtake earlier ones, and the gap of a split counts from when its first
    // half is due.
    const Clock::time_point due =
        std::max(Clock::now(), c.outbound.empty() ? Clock::time_point{} : c.outbound.back().notBefore);
    c.outboundBytes += bytes.size();
    // For a 10-byte write due at 0 ms, 5 bytes are due at 0 and 5 at 50; a write queued right
    // after is due at 50 at the earliest. A single byte cannot be split.
    if (c.device->profile().misbehaves(Misbehaviour::SplitFrames) && bytes.size() > 1) {
        const auto half = static_cast<std::ptrdiff_t>(bytes.size() / 2);
        c.outbound.push_back(Chunk{std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + half), due});
        c.outbound.push_back(
            Chunk{std::vector<std::uint8_t>(bytes.begin() + half, bytes.end()), due + kSplitGap});
        return;
    }
    c.outbound.push_back(Chunk{std::move(bytes), due});
}

// Sends every chunk that is due, in order, and sets which events to watch for next. Returns false
// once the connection has been closed.
bool CommandServer::flush(Connection& c) {
    while (!c.outbound.empty()) {
        Chunk& front = c.outbound.front();
        // Waiting for the due time is left to a timer; watching for writability meanwhile would
        // wake the loop constantly, as an idle socket is nearly always writable.
        if (front.notBefore > Clock::now()) {
            flushLater(c.id);
            break;
        }
        while (c.frontSent < front.bytes.size()) {
            const ssize_t n = ::send(c.fd.get(), front.bytes.data() + c.frontSent,
                                     front.bytes.size() - c.frontSent, MSG_NOSIGNAL);
            if (n >= 0) {
                c.frontSent += static_cast<std::size_t>(n);
                continue;
            }
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // The socket buffer is full: frontSent keeps the position within the chunk, and
                // sending resumes there when the socket is writable.
                loop_.setEvents(c.fd.get(), c.closing ? POLLOUT : POLLIN | POLLOUT);
                return true;
            }
            close(c.id);
            return false;
        }
        // Copied out because removing the chunk below invalidates the reference to it.
        const bool closeNow = front.closeAfter;
        c.outboundBytes -= front.bytes.size();
        c.frontSent = 0;
        c.outbound.pop_front();
        if (closeNow) {
            close(c.id);
            return false;
        }
    }
    // A closing connection only waits for its timer; poll still reports a peer that goes away.
    loop_.setEvents(c.fd.get(), c.closing ? 0 : POLLIN);
    return true;
}

void CommandServer::flushLater(std::uint64_t id) {
    Connection* c = find(id);
    // One timer per connection is enough, since due times never decrease along the queue.
    if (c == nullptr || c->timerPending || c->outbound.empty()) return;
    c->timerPending = true;
    // Rounded up so the timer does not fire early: 12.3 ms left becomes 13. A chunk already
    // overdue gives a negative wait, raised to 0 below.
    const auto wait =
        std::chrono::ceil<std::chrono::milliseconds>(c->outbound.front().notBefore - Clock::now());
    loop_.after(std::max(wait, std::chrono::milliseconds(0)), [this, id] {
        Connection* due = find(id);
        if (due == nullptr) return;
        // Cleared before flushing, so that the flush can start a timer for the next chunk that is
        // not yet due.
        due->timerPending = false;
        flush(*due);
    });
}

void CommandServer::close(std::uint64_t id) {
    const auto it = connections_.find(id);
    if (it == connections_.end()) return;
    // The loop must let go of the descriptor before the erase destroys its owner and closes it.
    loop_.unwatch(it->second->fd.get());
    connections_.erase(it);
}

}  // namespace nimbrel::devsim
