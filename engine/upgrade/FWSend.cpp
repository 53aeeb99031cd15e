#include "engine/upgrade/FWSend.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <vector>

#include "engine/device/ZrnDevice.h"
#include "engine/upgrade/DeviceUpgrade.h"
#include "platform/UniqueFd.h"
#include "platform/WakeFd.h"

namespace nimbrel {

namespace {

using Clock = std::chrono::steady_clock;

int pollMs(std::chrono::milliseconds ms) {
    return static_cast<int>(std::max<std::int64_t>(0, ms.count()));
}

/// Polls `fd` for `events` beside the wake descriptor; the socket's revents, or 0 on time-out,
/// stop or error.
short pollWithWake(int fd, short events, const WakeFd& wake, std::chrono::milliseconds limit) {
    std::array<pollfd, 2> fds{pollfd{wake.fd(), POLLIN, 0}, pollfd{fd, events, 0}};
    const nfds_t count = fd >= 0 ? 2 : 1;
    for (;;) {
        const int ready = ::poll(fds.data(), count, pollMs(limit));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || (fds[0].revents & POLLIN) != 0) return 0;
        return fds[1].revents;
    }
}

/// Sets the upgrade's state to `to` unless something else (a cancel, a time-out, a lost command
/// connection) has already ended its transfer.
void endTransfer(DeviceUpgrade& upgrade, UpgradeState to) {
    upgrade.moveStateWithin(UpgradeState::TransferStarted, UpgradeState::Transferring, to);
}

/// Waits, round by round, until the device's side has acknowledged every byte handed to the
/// socket: bytes still queued when the device closes or resets were never received.
bool deliveredAll(int fd, const WakeFd& wake, std::chrono::milliseconds round, const std::stop_token& stop) {
    const auto until = Clock::now() + FWSend::kSendTimeout;
    auto wait = std::chrono::milliseconds(0);  // a reset already in is seen before the queue
    short events = POLLIN;
    for (;;) {
        const short ready = pollWithWake(fd, events, wake, wait);
        // A reset empties the send queue: it must count before an empty queue does.
        int error = 0;
        socklen_t size = sizeof error;
        if ((ready & POLLERR) != 0 ||
            (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error != 0)) {
            return false;
        }
        if ((ready & POLLIN) != 0) {
            std::array<std::uint8_t, 512> discard{};
            const ssize_t got = ::recv(fd, discard.data(), discard.size(), MSG_DONTWAIT);
            if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
            if (got == 0) events = 0;  // the device's close stays readable: stop watching it
        }
        int queued = 0;
        if (::ioctl(fd, SIOCOUTQ, &queued) != 0 || queued == 0) return true;
        if (Clock::now() > until || stop.stop_requested()) return false;
        wait = round;
    }
}

}  // namespace

FWSend::FWSend(std::string filePath, std::string ip, std::uint16_t port, std::chrono::milliseconds pause)
    : filePath_(std::move(filePath)),
      ip_(std::move(ip)),
      port_(port),
      pause_(std::max(pause, kMinimumPause)) {}

int FWSend::run(ZrnDevice& device, DeviceUpgrade& upgrade, const std::stop_token& stop) const {
    WakeFd wake;
    const std::stop_callback onStop(stop, [&wake] { wake.signal(); });

    UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket || !wake.valid()) {
        const int error = errno;
        endTransfer(upgrade, UpgradeState::TransferSocketFailed);
        return error != 0 ? error : -1;
    }
    // Room for a whole chunk, so one round's send seldom comes back short.
    const int sendBuffer = static_cast<int>(2 * kChunkSize);
    ::setsockopt(socket.get(), SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port_);
    if (::inet_pton(AF_INET, ip_.c_str(), &to.sin_addr) != 1) {
        endTransfer(upgrade, UpgradeState::TransferSocketFailed);
        return EINVAL;
    }
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        int error = errno;
        if (error == EINPROGRESS) {
            const short ready = pollWithWake(socket.get(), POLLOUT, wake, kSendTimeout);
            socklen_t size = sizeof error;
            if (ready == 0) {
                error = stop.stop_requested() ? ECANCELED : ETIMEDOUT;
            } else if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
                error = errno;
            }
        }
        if (error != 0) {
            endTransfer(upgrade, UpgradeState::TransferSocketFailed);
            return error;
        }
    }

    const UniqueFd file(::open(filePath_.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat status {};
    if (!file || ::fstat(file.get(), &status) != 0 ||
        static_cast<std::uint64_t>(status.st_size) > 0xFFFFFFFFULL) {
        endTransfer(upgrade, UpgradeState::FileNotFound);
        return -1;
    }
    const auto fileSize = static_cast<std::int64_t>(status.st_size);
    if (!upgrade.moveState(UpgradeState::TransferStarted, UpgradeState::Transferring)) return -1;

    std::vector<std::uint8_t> chunk(kChunkSize);
    std::size_t chunkLength = 0;  // bytes of `chunk` read from the file
    std::size_t chunkSent = 0;    // of those, already sent
    std::int64_t readTotal = 0;
    std::int64_t sentTotal = 0;
    bool lost = false;  // a receive error: the device's side is gone
    std::array<std::uint8_t, 512> discard{};
    auto lastProgress = Clock::now();

    while (readTotal < fileSize || chunkSent < chunkLength) {
        const short ready = pollWithWake(socket.get(), POLLIN | POLLOUT, wake, std::chrono::seconds(1));
        if (stop.stop_requested()) break;
        if ((ready & POLLIN) != 0) {
            const ssize_t got = ::recv(socket.get(), discard.data(), discard.size(), MSG_DONTWAIT);
            if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                // A reset is the device closing the transfer; other errors lose the connection.
                lost = errno != ECONNRESET && errno != EPIPE;
                break;
            }
            if (got == 0) break;  // the device closed the transfer: incomplete
        }
        if ((ready & (POLLERR | POLLHUP)) != 0) break;
        if ((ready & POLLOUT) != 0) {
            if (chunkSent == chunkLength) {
                const ssize_t got = ::read(file.get(), chunk.data(), chunk.size());
                if (got <= 0) break;  // the file shrank or failed: incomplete
                chunkLength = static_cast<std::size_t>(got);
                chunkSent = 0;
                readTotal += got;
            }
            const ssize_t sent = ::send(socket.get(), chunk.data() + chunkSent, chunkLength - chunkSent,
                                        MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) break;
            if (sent > 0) {
                // A short send keeps its rest for the next round.
                chunkSent += static_cast<std::size_t>(sent);
                sentTotal += sent;
                upgrade.setBytesSent(sentTotal);
                device.changes().notify(&device);
                lastProgress = Clock::now();
            }
            // The pause the device needs between chunks, after every round that sent; a round that
            // only drained the device's bytes sent nothing to pause after. A stop ends it.
            pollWithWake(-1, 0, wake, pause_);
            if (stop.stop_requested()) break;
        }
        if (upgrade.state() != UpgradeState::Transferring) break;  // cancelled or timed out
        if (Clock::now() - lastProgress > kSendTimeout) break;
    }

    const bool whole = !lost && sentTotal == fileSize && deliveredAll(socket.get(), wake, pause_, stop);
    endTransfer(upgrade, whole  ? UpgradeState::FileSent
                         : lost ? UpgradeState::ConnectionLost
                                : UpgradeState::TransferIncomplete);
    device.changes().notify(&device);
    return whole && upgrade.state() == UpgradeState::FileSent ? 0 : -1;
}

}  // namespace nimbrel
