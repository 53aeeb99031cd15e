#include "engine/device/TcpClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "engine/device/CommandHandlers.h"
#include "engine/EventLog.h"
#include "engine/discovery/SearchManager.h"
#include "engine/device/ZrnDevice.h"
#include "protocol/ByteOrder.h"
#include "protocol/CommandMessages.h"

namespace nimbrel {

namespace {

using Clock = std::chrono::steady_clock;

bool frameAcceptable(const FrameHeader& h, std::size_t received) {
    if (h.tailLength > received - kClearHeaderSize) return false;
    return h.command == command::kInterfaceInfoAnswer || h.sectionCount != 1 ||
           (h.sectionLength == received - kSectionStart && h.payloadLength == received - kFrameHeaderSize);
}

int millisecondsUntil(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left + 1, 0, 24 * 3600 * 1000));
}

ssize_t systemSend(int fd, const void* data, std::size_t size) { return ::send(fd, data, size, MSG_NOSIGNAL); }

}  // namespace

std::uint16_t TcpCommand::command() const {
    return frame.size() >= kFrameHeaderSize ? readBe16(frame.data() + wire::kCommand) : 0;
}

std::uint16_t TcpCommand::group() const {
    return frame.size() >= kFrameHeaderSize ? readBe16(frame.data() + wire::kGroup) : 0;
}

TcpClient::TcpClient(ZrnDevice& device, std::string ip, std::uint16_t port)
    : device_(device), port_(port), address_(std::move(ip)), send_(systemSend) {}

TcpClient::~TcpClient() {
    // The record stops and joins its worker before the client goes; should one still be inside,
    // it ends first.
    stopRequested_ = true;
    interrupt();
    claimConnection({});
}

bool TcpClient::claimConnection(const std::stop_token& stop) {
    MutexLock guard(connectionMutex_);
    if (!connectionReleased_.wait(guard, stop,
                                  [this]() NIMBREL_NO_THREAD_SAFETY_ANALYSIS { return !connectionClaimed_; })) {
        return false;
    }
    connectionClaimed_ = true;
    return true;
}

void TcpClient::releaseConnection() {
    {
        MutexLock guard(connectionMutex_);
        connectionClaimed_ = false;
    }
    connectionReleased_.notify_all();
}

int TcpClient::socketFd() const {
    MutexLock guard(connectionMutex_);
    return socket_.get();
}

std::string TcpClient::address() const {
    MutexLock guard(addressMutex_);
    return address_;
}

void TcpClient::setStop(bool on) {
    stopRequested_ = on;
    if (on) interrupt();
}

void TcpClient::setKeepOpen(bool on) {
    keepOpen_ = on;
    if (!on) interrupt();
}

void TcpClient::setSendFunction(SendFunction send) {
    MutexLock guard(sendFunctionMutex_);
    send_ = std::move(send);
}

void TcpClient::changeAddress(const std::string& ip) {
    {
        MutexLock guard(addressMutex_);
        address_ = ip;
    }
    reconnectRequested_ = true;
    setStop(true);
}

bool TcpClient::connect(int seconds, const std::stop_token& stop) {
    // Stopped while an older connection still ends: the record's state stays that connection's.
    if (!claimConnection(stop)) return false;
    const bool connected = openConnection(seconds, stop);
    releaseConnection();
    return connected;
}

bool TcpClient::openConnection(int seconds, const std::stop_token& stop) {
    {
        MutexLock guard(connectionMutex_);
        connectTimeout_ = seconds;
        socket_.reset();
        received_.clear();
    }
    device_.connState = ConnState::Connecting;
    if (SearchManager* manager = device_.manager()) manager->pinDevicePath(device_);
    const std::string ip = device_.currentIp();
    {
        MutexLock guard(addressMutex_);
        address_ = ip;
    }
    UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    const int on = 1;
    if (!socket || ::setsockopt(socket.get(), SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0) {
        device_.connState = ConnState::None;
        device_.changes().notify(&device_);
        return false;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port_);
    bool ok = ::inet_pton(AF_INET, ip.c_str(), &to.sin_addr) == 1;
    if (ok && ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        ok = false;
        if (errno == EINPROGRESS) {
            const auto deadline = Clock::now() + std::chrono::seconds(std::max(0, seconds));
            while (!stop.stop_requested()) {
                pollfd fds[2] = {{socket.get(), POLLIN | POLLOUT, 0}, {wake_.fd(), POLLIN, 0}};
                const int ready = ::poll(fds, 2, millisecondsUntil(deadline));
                if (ready < 0 && errno == EINTR) continue;
                if (ready <= 0) break;
                if (fds[1].revents != 0) wake_.drain();
                if (fds[0].revents != 0) {
                    int error = 0;
                    socklen_t size = sizeof error;
                    ok = ::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
                    break;
                }
                if (Clock::now() >= deadline) break;
            }
        }
    }
    if (!ok) {
        device_.connState = ConnState::ConnectFailed;
        device_.connResult = 2;
        device_.changes().notify(&device_);
        return false;
    }
    {
        MutexLock guard(connectionMutex_);
        socket_ = std::move(socket);
    }
    device_.connState = ConnState::Connected;
    device_.connResult = 1;
    closed_ = false;
    reconnectRequested_ = false;
    device_.changes().notify(&device_);
    return true;
}

std::uint32_t TcpClient::pushCommand(TcpCommand command, bool withHello) {
    std::uint32_t sequence;
    {
        MutexLock guard(queueLock_);
        if (command.group() == command_group::kLogin) {
            command.sequence = nextSequence_++;
            pending_.push_back(command.sequence);
            sequence = command.sequence;
            readyQueue_.push_back(std::move(command));
        } else {
            if (withHello) {
                TcpCommand hello = device_.buildHello();
                hello.sequence = nextSequence_++;
                pending_.push_back(hello.sequence);
                readyQueue_.push_back(std::move(hello));
            }
            command.sequence = nextSequence_++;
            pending_.push_back(command.sequence);
            sequence = command.sequence;
            loginQueue_.push_back(std::move(command));
        }
    }
    interrupt();
    return sequence;
}

std::optional<CommandResult> TcpClient::getResult(std::uint32_t sequence) const {
    MutexLock guard(resultLock_);
    const auto it = results_.find(sequence);
    if (it == results_.end()) return std::nullopt;
    return it->second;
}

void TcpClient::eraseResult(std::uint32_t sequence) {
    MutexLock guard(resultLock_);
    results_.erase(sequence);
}

void TcpClient::storeResult(std::uint32_t sequence, CommandResult result) {
    {
        MutexLock guard(resultLock_);
        results_[sequence] = std::move(result);
    }
    device_.changes().notify(&device_);
}

void TcpClient::failPending() {
    MutexLock guard(queueLock_);
    for (const TcpCommand& waiting : loginQueue_) {
        storeResult(waiting.sequence, {255, 0, {}});
        pending_.remove(waiting.sequence);
    }
    loginQueue_.clear();
    for (const TcpCommand& ready : readyQueue_) {
        if (std::find(pending_.begin(), pending_.end(), ready.sequence) == pending_.end()) continue;
        storeResult(ready.sequence, {255, 0, {}});
        pending_.remove(ready.sequence);
    }
    readyQueue_.clear();
}

bool TcpClient::queuesNonEmpty() const {
    MutexLock guard(queueLock_);
    return !readyQueue_.empty() || !loginQueue_.empty();
}

bool TcpClient::idleAndDone() const {
    MutexLock guard(queueLock_);
    return pending_.empty() && readyQueue_.empty() && loginQueue_.empty() && !keepOpen_;
}

bool TcpClient::issued(std::uint32_t sequence) const {
    MutexLock guard(queueLock_);
    return sequence < nextSequence_;
}

std::size_t TcpClient::readyCount() const {
    MutexLock guard(queueLock_);
    return readyQueue_.size();
}

std::size_t TcpClient::waitingCount() const {
    MutexLock guard(queueLock_);
    return loginQueue_.size();
}

std::vector<std::uint32_t> TcpClient::pendingSequences() const {
    MutexLock guard(queueLock_);
    return {pending_.begin(), pending_.end()};
}

std::vector<std::uint16_t> TcpClient::readyCommandsInSendOrder() const {
    MutexLock guard(queueLock_);
    std::deque<TcpCommand const*> order;
    for (const auto& c : readyQueue_) order.push_back(&c);
    std::vector<std::uint16_t> out;
    while (!order.empty()) {
        if (order.back()->urgent) {
            out.push_back(order.back()->command());
            order.pop_back();
        } else {
            out.push_back(order.front()->command());
            order.pop_front();
        }
    }
    return out;
}

std::optional<TcpCommand> TcpClient::takeNextReady() {
    if (readyQueue_.empty()) return std::nullopt;
    std::optional<TcpCommand> next;
    if (readyQueue_.back().urgent) {
        next = std::move(readyQueue_.back());
        readyQueue_.pop_back();
    } else {
        next = std::move(readyQueue_.front());
        readyQueue_.pop_front();
    }
    sendReady_ = false;
    return next;
}

void TcpClient::treatLoginQueue() {
    // The oldest waiting command lost its hello; the caller's own time-out reports it.
    if (!loginQueue_.empty()) loginQueue_.pop_front();
}

void TcpClient::sendUrgentNow(TcpCommand command) {
    command.urgent = true;
    device_.sendFrame(std::move(command), false);
    std::optional<TcpCommand> next;
    {
        MutexLock guard(queueLock_);
        next = takeNextReady();
    }
    if (next) sendByCommand(*next);
}

void TcpClient::afterLogin() {
    TcpCommand first;
    {
        MutexLock guard(queueLock_);
        if (loginQueue_.empty()) {
            sendReady_ = true;
            return;
        }
        first = std::move(loginQueue_.front());
        loginQueue_.pop_front();
    }
    const bool commitFirmware = first.command() == command::kCommitFirmware;
    sendByCommand(first);
    // The commit's answer comes only when the device has written the image.
    sendReady_ = commitFirmware;
}

void TcpClient::sendByCommand(TcpCommand& command) {
    switch (command.command()) {
        case command::kHello:
        case command::kGetInterfaceInfo:
        case command::kStartUpgrade:
        case command::kCommitFirmware:
        case command::kQueryUpgradeProgress:
            loginStage_ = login_stage::kHelloSent;
            sendFrame(command);
            break;
        case command::kLogin:
            loginStage_ = login_stage::kLoginSent;
            sendFrame(command);
            break;
        case command::kLocate:
        case command::kQueryReceivedSize:
        case command::kReboot:
            sendFrame(command);
            break;
        case command::kGetValues:
        case command::kSetValues:
            if (command.frame.size() <= kMaxValuesFrame) sendFrame(command);
            break;
        default:
            break;
    }
}

bool TcpClient::sendFrame(TcpCommand& command) {
    std::vector<std::uint8_t>& frame = command.frame;
    if (frame.size() < kFrameHeaderSize) return true;
    writeBe32(frame.data() + wire::kSequence, command.sequence);
    const FrameHeader header = headerToHost(std::span(frame).first<kFrameHeaderSize>());
    if (!frameAcceptable(header, frame.size())) return true;
    const int fd = socketFd();
    if (fd < 0) return true;
    std::optional<std::vector<std::uint8_t>> sealed;
    if (device_.hasCapability(capability::kCipher)) {
        sealed = device_.cipher().encipherFrame(frame);
        if (!sealed) return true;
    }
    const std::vector<std::uint8_t>& bytes = sealed ? *sealed : frame;
    ssize_t sent;
    {
        MutexLock guard(sendFunctionMutex_);
        do {
            sent = send_(fd, bytes.data(), bytes.size());
        } while (sent < 0 && errno == EINTR);
    }
    if (sent == static_cast<ssize_t>(bytes.size())) return true;
    // Half a frame leaves the stream unframed for the device, and a failed send will not succeed
    // later: the command ends now with the reason, and so does the connection.
    const std::string reason = sent < 0 ? std::strerror(errno)
                                        : "only " + std::to_string(sent) + " of " + std::to_string(bytes.size()) +
                                              " bytes could be sent";
    removePending(command.sequence);
    storeResult(command.sequence, {255, header.command, reason});
    sendFailed_ = true;
    stopRequested_ = true;
    return false;
}

bool TcpClient::removePending(std::uint32_t sequence) {
    MutexLock guard(queueLock_);
    const auto it = std::find(pending_.begin(), pending_.end(), sequence);
    if (it == pending_.end()) return false;
    pending_.erase(it);
    return true;
}

void TcpClient::processReceived(std::span<const std::uint8_t> bytes) {
    {
        MutexLock guard(connectionMutex_);
        received_.insert(received_.end(), bytes.begin(), bytes.end());
    }
    // Frames may arrive split over receives or several in one; each is cut out by its own length.
    while (true) {
        std::optional<std::vector<std::uint8_t>> frame;
        {
            MutexLock guard(connectionMutex_);
            frame = takeFrame();
        }
        if (!frame) return;
        handleFrame(*frame);
    }
}

std::optional<std::vector<std::uint8_t>> TcpClient::takeFrame() {
    if (received_.size() < kFrameHeaderSize) return std::nullopt;
    const std::size_t length = kClearHeaderSize + readBe32(received_.data() + wire::kTailLength);
    if (length < kFrameHeaderSize || length > kReceiveChunk) {
        // A frame this long could not be taken in; nothing after it can be framed either.
        received_.clear();
        return std::nullopt;
    }
    if (received_.size() < length) return std::nullopt;
    const auto end = received_.begin() + static_cast<std::ptrdiff_t>(length);
    std::vector<std::uint8_t> frame(received_.begin(), end);
    received_.erase(received_.begin(), end);
    return frame;
}

void TcpClient::handleFrame(std::span<const std::uint8_t> bytes) {
    std::vector<std::uint8_t> plain;
    if (device_.hasCapability(capability::kCipher)) {
        auto opened = device_.cipher().decipherReceive(bytes);
        if (!opened) return;
        plain = std::move(*opened);
        bytes = plain;
    }
    const FrameHeader header = headerToHost(bytes.first<kFrameHeaderSize>());
    if (!frameAcceptable(header, bytes.size())) return;
    dispatch(header, bytes);
    // Handlers move the login and the device's fields along; waiters look again.
    device_.changes().notify(&device_);
}

void TcpClient::dispatch(const FrameHeader& header, std::span<const std::uint8_t> frame) {
    if (header.kind == frame_kind::kAnswer || header.kind == frame_kind::kTableAnswer) {
        if (!removePending(header.sequence)) {
            defaultHandler(header, false);
            return;
        }
        const AnswerHandler handler = findAnswerHandler(header.group, header.command);
        if (handler == nullptr) {
            defaultHandler(header, true);
            return;
        }
        if (stopRequested_) return;
        handler(AnswerContext{device_, *this, header, frame});
        if (header.group != command_group::kLogin) sendReady_ = true;
        return;
    }
    const bool waitedFor = removePending(header.sequence);
    defaultHandler(header, waitedFor);
    if (header.kind != frame_kind::kHoldingNotice) sendReady_ = true;
}

void TcpClient::defaultHandler(const FrameHeader& header, bool waitedFor) {
    // A result is kept only for a command this client sent and has no outcome for yet: answers
    // to numbers never sent would otherwise fill the table without bound.
    if (waitedFor || (issued(header.sequence) && !getResult(header.sequence))) {
        storeResult(header.sequence, {255, header.command, {}});
    } else {
        ++strayAnswers_;
    }
    const std::int16_t stage = loginStage_;
    if (stage >= login_stage::kHelloSent && stage <= login_stage::kLoginSent) {
        // A stray answer in the middle of a login counts as a refused login; the stage closes
        // first, so a second stray answer cannot start the ladder over on this connection.
        loginStage_ = login_stage::kLoginAnswered;
        loginRefused(device_, *this);
    }
}

void TcpClient::run(const std::stop_token& stop) {
    if (!claimConnection(stop)) return;
    stopRequested_ = false;
    sendReady_ = true;
    sendFailed_ = false;
    const std::uint64_t straysBefore = strayAnswers_;
    std::vector<std::uint8_t> buffer(kReceiveChunk);
    const SearchManager* manager = device_.manager();
    const auto answerLimit = std::chrono::milliseconds(10 * (manager ? manager->protocolTimeout() : 200));

    auto failLoginIfFirst = [this] {
        LoginState expected = LoginState::NotYet;
        device_.loginState.compare_exchange_strong(expected, LoginState::Failed);
    };

    // Set while a sent command awaits its answer and further commands wait behind it.
    constexpr Clock::time_point kNotWaiting = Clock::time_point::max();
    Clock::time_point waitingSince = kNotWaiting;
    while (true) {
        if (stopRequested_ || stop.stop_requested()) break;
        loopIdle_ = false;
        const int fd = socketFd();
        if (fd < 0) break;

        const bool busy = queuesNonEmpty();
        if (!sendReady_ && busy) {
            if (waitingSince == kNotWaiting) waitingSince = Clock::now();
            if (Clock::now() - waitingSince > answerLimit) {
                sendReady_ = true;
                waitingSince = kNotWaiting;
                LoginState expected = LoginState::NotYet;
                if (device_.loginState.compare_exchange_strong(expected, LoginState::AnswerTimeout)) {
                    stopRequested_ = true;
                    break;
                }
            }
        } else {
            waitingSince = kNotWaiting;
        }
        const bool wantWrite = sendReady_ && busy;
        pollfd fds[2] = {{fd, static_cast<short>(POLLIN | (wantWrite ? POLLOUT : 0)), 0},
                         {wake_.fd(), POLLIN, 0}};
        const int timeout = waitingSince == kNotWaiting ? -1 : millisecondsUntil(waitingSince + answerLimit);
        const int ready = ::poll(fds, 2, timeout);
        if (ready < 0) {
            if (errno == EINTR) continue;
            failLoginIfFirst();
            break;
        }
        if (fds[1].revents != 0) wake_.drain();
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (n <= 0) {
                if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
                failLoginIfFirst();
                break;
            }
            processReceived(std::span(buffer.data(), static_cast<std::size_t>(n)));
            waitingSince = kNotWaiting;
        }
        if (sendReady_ && (fds[0].revents & POLLOUT)) {
            std::optional<TcpCommand> next;
            {
                MutexLock queueGuard(queueLock_);
                next = takeNextReady();
                if (!next) treatLoginQueue();
            }
            if (next) sendByCommand(*next);
        }
        if (sendFailed_) {
            failLoginIfFirst();
            break;
        }
        if (idleAndDone()) break;
    }
    if (const std::uint64_t strays = strayAnswers_ - straysBefore; strays > 0 && manager != nullptr) {
        device_.manager()->eventLog().writeLogRecord(composeLogRecord(
            "310", device_.currentIp() + ": " + std::to_string(strays) + " answer(s) to no pending command dropped"));
    }
    endConnection(stop);
    releaseConnection();
}

void TcpClient::endConnection(const std::stop_token& stop) {
    stopRequested_ = true;
    closed_ = true;
    {
        MutexLock guard(queueLock_);
        loginQueue_.clear();
        pending_.clear();
        readyQueue_.clear();
    }
    UniqueFd closing;
    int reconnectTimeout;
    {
        MutexLock guard(connectionMutex_);
        closing = std::move(socket_);
        received_.clear();
        reconnectTimeout = connectTimeout_;
    }
    if (closing) {
        linger off{};  // no lingering: a closed connection is done with
        ::setsockopt(closing.get(), SOL_SOCKET, SO_LINGER, &off, sizeof off);
        closing.reset();
    }
    if (SearchManager* manager = device_.manager()) manager->setDevicePath(device_, PathAction::Remove);
    device_.connState = ConnState::None;
    ++connectionsEnded_;
    if (reconnectRequested_) {
        openConnection(reconnectTimeout, stop);
        reconnectRequested_ = false;
    }
    loopIdle_ = true;
    device_.changes().notify(&device_);
}

}  // namespace nimbrel
