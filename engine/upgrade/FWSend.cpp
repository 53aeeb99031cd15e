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
#include <system_error>

#include "engine/device/ConnectionLoop.h"
#include "engine/device/ZrnDevice.h"
#include "engine/upgrade/DeviceUpgrade.h"

namespace nimbrel {

namespace {

using SteadyClock = std::chrono::steady_clock;

/// Sets the upgrade's state to `to` unless something else (a cancel, a time-out, a lost command
/// connection) has already ended its transfer.
void endTransfer(DeviceUpgrade& upgrade, UpgradeState to) {
    upgrade.moveStateWithin(UpgradeState::TransferStarted, UpgradeState::Transferring, to);
}

// An interrupted call counts as well: callers treat it as a round without progress and try again
// later.
bool wouldBlock(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

}  // namespace

std::shared_ptr<FWSend> FWSend::start(ConnectionLoop& loop, ZrnDevice& device, DeviceUpgrade& upgrade,
                                      Target target, Finished finished) {
    // `begin` is posted rather than called, as it belongs to the loop's thread and needs
    // `shared_from_this`, which works only once a shared pointer owns the object.
    std::shared_ptr<FWSend> send(new FWSend(loop, device, upgrade, std::move(target), std::move(finished)));
    loop.post([send] { send->begin(); });
    return send;
}

FWSend::FWSend(ConnectionLoop& loop, ZrnDevice& device, DeviceUpgrade& upgrade, Target target,
               Finished finished)
    : connectionLoop_(loop),
      device_(device),
      upgrade_(upgrade),
      target_(std::move(target)),
      finished_(std::move(finished)) {}

// Every watch and timer holds the transfer, so it goes only once it has ended or its loop has.
FWSend::~FWSend() = default;

EventLoop& FWSend::loop() {
    return connectionLoop_.loop();
}

void FWSend::stop() {
    // The flag is set before the post, so a `begin` or delivery check that runs ahead of `onStop`
    // already sees the request.
    stopRequested_ = true;
    connectionLoop_.post([self = shared_from_this()] { self->onStop(); });
}

void FWSend::stopAndWait() {
    stopRequested_ = true;
    // Plain `this` is enough because the caller waits here. Each branch of `onStop` reaches
    // `finish` before it returns: with the flag set, `checkDelivered` arms no further timer.
    connectionLoop_.runAndWait([this] { onStop(); });
}

void FWSend::onStop() {
    switch (phase_) {
        case Phase::Waiting:
        case Phase::Connecting:
            failConnect(ECANCELED);
            break;
        case Phase::Sending:
        case Phase::Pausing:
            // If the last chunk is already out and only its pause remains, this still makes one
            // delivery check and can report the file as sent.
            endSending();
            break;
        case Phase::Draining:
            // `checkDelivered` clears `timer_` without cancelling it, so a check still pending has
            // to be cancelled here or it would run after the end.
            loop().cancel(std::exchange(timer_, 0));
            checkDelivered();  // a stop request makes this the last check
            break;
        case Phase::Ended:
            break;
    }
}

// The first call registers the socket and later ones only change its events. The handler holds a
// shared pointer to this object, a cycle that lasts until `endSending` or `finish` unwatches the
// socket. An exception from the loop becomes false, so the caller can end the transfer in the
// normal way.
bool FWSend::watchSocket(short events) {
    try {
        if (watching_) {
            loop().setEvents(socket_.get(), events);
        } else {
            loop().watch(socket_.get(), events,
                         [self = shared_from_this()](short revents) { self->onSocketEvents(revents); });
            watching_ = true;
        }
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

void FWSend::begin() {
    if (phase_ != Phase::Waiting) return;  // stopped before it began
    // The request is set but `onStop` has not had its turn; when it comes, it finds the phase
    // `Ended` and does nothing.
    if (stopRequested_) {
        failConnect(ECANCELED);
        return;
    }
    phase_ = Phase::Connecting;
    socket_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket_) {
        // Never 0 here, since the callback reads 0 as success.
        failConnect(errno != 0 ? errno : -1);
        return;
    }
    // Room for a whole chunk, so one round's send seldom comes back short.
    const int sendBuffer = static_cast<int>(2 * kChunkSize);
    ::setsockopt(socket_.get(), SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(target_.port);
    // `inet_pton` takes a dotted IPv4 address only; a host name ends here with EINVAL.
    if (::inet_pton(AF_INET, target_.ip.c_str(), &to.sin_addr) != 1) {
        failConnect(EINVAL);
        return;
    }
    if (::connect(socket_.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
        connected();
        return;
    }
    if (errno != EINPROGRESS) {
        failConnect(errno);
        return;
    }
    // The socket turns writable when the connect ends, well or badly; `onSocketEvents` tells which
    // from SO_ERROR.
    if (!watchSocket(POLLOUT)) {
        failConnect(ENOMEM);
        return;
    }
    timer_ = loop().after(target_.sendTimeout, [self = shared_from_this()] {
        // A timer that has fired is forgotten first, so `finish` does not cancel an id that is
        // spent.
        self->timer_ = 0;
        self->failConnect(ETIMEDOUT);
    });
}

void FWSend::failConnect(int error) {
    endTransfer(upgrade_, UpgradeState::TransferSocketFailed);
    finish(error);
}

void FWSend::connected() {
    loop().cancel(std::exchange(timer_, 0));
    file_.reset(::open(target_.filePath.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat status {};
    if (!file_ || ::fstat(file_.get(), &status) != 0 ||
        static_cast<std::uint64_t>(status.st_size) > 0xFFFFFFFFULL) {
        endTransfer(upgrade_, UpgradeState::FileNotFound);
        finish(-1);
        return;
    }
    fileSize_ = static_cast<std::int64_t>(status.st_size);
    if (!upgrade_.moveState(UpgradeState::TransferStarted, UpgradeState::Transferring)) {
        finish(-1);
        return;
    }
    if (fileSize_ == 0) {
        endSending();
        return;
    }
    chunk_.resize(kChunkSize);
    phase_ = Phase::Sending;
    lastProgress_ = SteadyClock::now();
    idleTimer_ = loop().after(target_.sendTimeout, [self = shared_from_this()] { self->onIdleCheck(); });
    if (!watchSocket(POLLIN | POLLOUT)) endSending();
}

void FWSend::onSocketEvents(short revents) {
    if (phase_ == Phase::Connecting) {
        int error = 0;
        socklen_t size = sizeof error;
        // The error is asked for whatever the events were, as a failed connect can be reported as
        // writable too.
        if (::getsockopt(socket_.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
        if (error != 0) {
            failConnect(error);
        } else {
            connected();
        }
        return;
    }
    if (phase_ != Phase::Sending && phase_ != Phase::Pausing) return;
    // Input is read before the error flags are looked at, because the error from `recv` decides
    // between `ConnectionLost` and `TransferIncomplete`.
    if ((revents & POLLIN) != 0) {
        std::array<std::uint8_t, 512> discard{};
        const ssize_t got = ::recv(socket_.get(), discard.data(), discard.size(), MSG_DONTWAIT);
        if (got < 0 && !wouldBlock(errno)) {
            // A reset is the device closing the transfer; other errors lose the connection.
            lost_ = errno != ECONNRESET && errno != EPIPE;
            endSending();
            return;
        }
        if (got == 0) {
            endSending();  // the device closed the transfer: incomplete
            return;
        }
    }
    if ((revents & (POLLERR | POLLHUP)) != 0) {
        endSending();
        return;
    }
    if ((revents & POLLOUT) != 0 && phase_ == Phase::Sending) sendRound();
}

void FWSend::sendRound() {
    if (chunkSent_ == chunkLength_) {
        const ssize_t got = ::read(file_.get(), chunk_.data(), chunk_.size());
        if (got <= 0) {
            endSending();  // the file shrank or failed: incomplete
            return;
        }
        chunkLength_ = static_cast<std::size_t>(got);
        chunkSent_ = 0;
        readTotal_ += got;
    }
    const ssize_t sent = ::send(socket_.get(), chunk_.data() + chunkSent_, chunkLength_ - chunkSent_,
                                MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0 && !wouldBlock(errno)) {
        endSending();
        return;
    }
    if (sent > 0) {
        // A short send keeps its rest for the next round.
        chunkSent_ += static_cast<std::size_t>(sent);
        sentTotal_ += sent;
        upgrade_.setBytesSent(sentTotal_);
        device_.changes().notify(&device_);
        lastProgress_ = SteadyClock::now();
    }
    // The pause the device needs between chunks; the device's bytes and its close are still
    // watched through it.
    phase_ = Phase::Pausing;
    if (!watchSocket(POLLIN)) {
        endSending();
        return;
    }
    timer_ = loop().after(std::max(target_.pause, kMinimumPause), [self = shared_from_this()] {
        self->timer_ = 0;
        self->afterPause();
    });
}

// The end is noticed only here, after the pause of the last chunk. A file that grew from 100000 to
// 120000 bytes also stops here, but `endSending` then finds the read total unequal to the size and
// reports it incomplete.
void FWSend::afterPause() {
    if (upgrade_.state() != UpgradeState::Transferring ||  // cancelled or timed out
        (readTotal_ >= fileSize_ && chunkSent_ == chunkLength_)) {
        endSending();
        return;
    }
    phase_ = Phase::Sending;
    if (!watchSocket(POLLIN | POLLOUT)) endSending();
}

void FWSend::onIdleCheck() {
    idleTimer_ = 0;
    if (phase_ != Phase::Sending && phase_ != Phase::Pausing) return;
    const auto idle = SteadyClock::now() - lastProgress_;
    if (idle >= target_.sendTimeout) {
        endSending();
        return;
    }
    // Progress came since: look again when the limit runs out from the last of it.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(target_.sendTimeout - idle);
    idleTimer_ = loop().after(left, [self = shared_from_this()] { self->onIdleCheck(); });
}

void FWSend::endSending() {
    loop().cancel(std::exchange(timer_, 0));
    loop().cancel(std::exchange(idleTimer_, 0));
    if (watching_) {
        loop().unwatch(socket_.get());
        watching_ = false;
    }
    chunk_ = {};
    const bool whole = !lost_ && readTotal_ == fileSize_ && sentTotal_ == fileSize_ && socket_;
    if (!whole) {
        conclude(false);
        return;
    }
    // Bytes still queued when the device closes or resets were never received: the transfer is
    // whole once the device's side has acknowledged every byte handed to the socket.
    phase_ = Phase::Draining;
    drainUntil_ = SteadyClock::now() + target_.sendTimeout;
    checkDelivered();
}

void FWSend::checkDelivered() {
    timer_ = 0;
    const int fd = socket_.get();
    if (readingInput_) {
        std::array<std::uint8_t, 512> discard{};
        const ssize_t got = ::recv(fd, discard.data(), discard.size(), MSG_DONTWAIT);
        if (got < 0 && !wouldBlock(errno)) {
            conclude(false);
            return;
        }
        if (got == 0) readingInput_ = false;  // the device's close: nothing more to read
    }
    // A reset empties the send queue: an error after the queue ran empty outweighs it.
    int queued = 0;
    const bool empty = ::ioctl(fd, SIOCOUTQ, &queued) != 0 || queued == 0;
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
        conclude(false);
        return;
    }
    if (empty) {
        conclude(true);
        return;
    }
    if (SteadyClock::now() > drainUntil_ || stopRequested_) {
        conclude(false);
        return;
    }
    timer_ = loop().after(std::max(target_.pause, kMinimumPause),
                          [self = shared_from_this()] { self->checkDelivered(); });
}

void FWSend::conclude(bool whole) {
    endTransfer(upgrade_, whole   ? UpgradeState::FileSent
                          : lost_ ? UpgradeState::ConnectionLost
                                  : UpgradeState::TransferIncomplete);
    device_.changes().notify(&device_);
    // A cancel that came after the last byte keeps its own state, and the result is then -1
    // although the file went out whole.
    finish(whole && upgrade_.state() == UpgradeState::FileSent ? 0 : -1);
}

// The socket is unwatched before it is closed, since the system may give its number to another
// descriptor. The callback is taken out before it is called, so it runs once, and it comes last
// because `device_` and `upgrade_` may be gone after it.
void FWSend::finish(int result) {
    phase_ = Phase::Ended;
    loop().cancel(std::exchange(timer_, 0));
    loop().cancel(std::exchange(idleTimer_, 0));
    if (watching_) {
        loop().unwatch(socket_.get());
        watching_ = false;
    }
    socket_.reset();
    file_.reset();
    chunk_ = {};
    if (Finished finished = std::exchange(finished_, nullptr)) finished(result);
}

}  // namespace nimbrel
