/*
 * Carries commands to one device over TCP and matches its answers to them by sequence number.
 * pushCommand numbers a command and queues it: group 0 goes to the ready queue, other groups wait
 * in the login queue until afterLogin sends them. connect must succeed before run, whose loop
 * sends a ready command, holds the next back until sendReady_ is set again, and cuts received
 * bytes into frames for the answer handlers. getResult hands out stored outcomes, where 255 marks
 * a failure. At the end, endConnection empties the queues, closes the socket and reconnects if
 * changeAddress asked for it.
 */
#include "engine/TcpClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "engine/CommandHandlers.h"
#include "engine/SearchManager.h"
#include "engine/ZrnDevice.h"
#include "protocol/ByteOrder.h"
#include "protocol/CommandMessages.h"

namespace nimbrel {

namespace {

// Serves as the poll time-out and as the amount run adds to its wait counter per pass, so that the
// counter stands for milliseconds.
constexpr int kPollMs = 200;
constexpr std::uint16_t kGetValues = 20;
constexpr std::uint16_t kSetValues = 30;

// Compares a header's lengths with the bytes at hand. received must be at least kClearHeaderSize,
// or the unsigned subtraction wraps. Exact section and payload lengths are demanded only of
// single-section frames whose command is not 25.
bool frameAcceptable(const FrameHeader& h, std::size_t received) {
    if (h.tailLength > received - kClearHeaderSize) return false;
    return h.command == 25 || h.sectionCount != 1 ||
           (h.sectionLength == received - kSectionStart && h.payloadLength == received - kFrameHeaderSize);
}

}  // namespace

// A frame too short for a header gives 0 instead of a read past its end.
std::uint16_t TcpCommand::command() const {
    return frame.size() >= kFrameHeaderSize ? readBe16(frame.data() + wire::kCommand) : 0;
}

std::uint16_t TcpCommand::group() const {
    return frame.size() >= kFrameHeaderSize ? readBe16(frame.data() + wire::kGroup) : 0;
}

TcpClient::TcpClient(ZrnDevice& device, std::string ip, std::uint16_t port)
    : device_(device), port_(port), address_(std::move(ip)) {}

TcpClient::~TcpClient() {
    {
        std::lock_guard guard(resultLock_);
        results_.clear();
    }
    // The loop sees this flag on its next pass; the wait below lasts until endConnection has set
    // loopIdle_.
    stopRequested_ = true;
    while (!loopIdle_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The loop has ended; nothing else uses the socket.
    closeSocket();
}

std::string TcpClient::address() const {
    std::lock_guard guard(addressMutex_);
    return address_;
}

// Only leaves a request: the loop stops and endConnection reconnects. connectLocked reads the
// address from the device record again, so the record must hold the new one by then.
void TcpClient::changeAddress(const std::string& ip) {
    {
        std::lock_guard guard(addressMutex_);
        address_ = ip;
    }
    stopRequested_ = true;
    reconnectRequested_ = true;
}

// run keeps connectionLock_ for its whole length, so a call from another thread waits until the
// loop has ended.
bool TcpClient::connect(int seconds) {
    std::lock_guard guard(connectionLock_);
    return connectLocked(seconds);
}

void TcpClient::closeSocket() {
    if (socket_ >= 0) {
        linger off{};  // no lingering: a closed connection is done with
        ::setsockopt(socket_, SOL_SOCKET, SO_LINGER, &off, sizeof off);
        ::close(socket_);
        // Makes a repeated call do nothing; otherwise it could close a descriptor number the
        // system has since given to something else.
        socket_ = -1;
    }
}

// Needs connectionLock_ held. Success sets Connected and result 1, a failed connection
// ConnectFailed and result 2; if the socket cannot be set up, the state is None and the result
// stays as it was.
bool TcpClient::connectLocked(int seconds) {
    connectTimeout_ = seconds;
    device_.connState = ConnState::Connecting;
    if (SearchManager* manager = device_.manager()) {
        manager->setDevicePath(device_, PathAction::Remove);
        manager->setDevicePath(device_, PathAction::Add);
    }
    const std::string ip = device_.currentIp();
    {
        std::lock_guard guard(addressMutex_);
        address_ = ip;
    }
    closeSocket();
    // Bytes left over from an earlier connection would shift the frame boundaries of this one.
    received_.clear();

    socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int on = 1;
    if (socket_ < 0 || ::setsockopt(socket_, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0) {
        closeSocket();
        device_.connState = ConnState::None;
        return false;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port_);
    bool ok = ::inet_pton(AF_INET, ip.c_str(), &to.sin_addr) == 1;
    if (ok && ::connect(socket_, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        ok = false;
        if (errno == EINPROGRESS) {
            pollfd p{socket_, POLLIN | POLLOUT, 0};
            int ready;
            do {
                // Seconds become milliseconds, 3 giving 3000. A negative value is raised to 0
                // because poll would take it as waiting without end. An interrupted wait starts
                // again with the full time.
                ready = ::poll(&p, 1, std::max(0, seconds) * 1000);
            } while (ready < 0 && errno == EINTR);
            int error = 0;
            socklen_t size = sizeof error;
            // A refused connection wakes poll too, so SO_ERROR decides whether the connection
            // stands.
            ok = ready > 0 && ::getsockopt(socket_, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
        }
    }
    if (!ok) {
        closeSocket();
        device_.connState = ConnState::ConnectFailed;
        device_.connResult = 2;
        return false;
    }
    device_.connState = ConnState::Connected;
    device_.connResult = 1;
    closed_ = false;
    reconnectRequested_ = false;
    return true;
}

// Returns the number of the command itself, not of its hello: with the next number at 7, the hello
// takes 7, the command 8, and 8 is returned. Both are pending, but only the hello can be sent at
// once.
std::uint32_t TcpClient::pushCommand(TcpCommand command, bool withHello) {
    std::lock_guard guard(queueLock_);
    if (command.group() == 0) {
        command.sequence = nextSequence_++;
        pending_.push_back(command.sequence);
        const std::uint32_t sequence = command.sequence;
        readyQueue_.push_back(std::move(command));
        return sequence;
    }
    if (withHello) {
        TcpCommand hello = device_.buildHello();
        hello.sequence = nextSequence_++;
        pending_.push_back(hello.sequence);
        readyQueue_.push_back(std::move(hello));
    }
    command.sequence = nextSequence_++;
    pending_.push_back(command.sequence);
    const std::uint32_t sequence = command.sequence;
    loginQueue_.push_back(std::move(command));
    return sequence;
}

// Empty means no outcome yet. A stored result stays until eraseResult or the destructor removes
// it.
std::optional<CommandResult> TcpClient::getResult(std::uint32_t sequence) const {
    std::lock_guard guard(resultLock_);
    const auto it = results_.find(sequence);
    if (it == results_.end()) return std::nullopt;
    return it->second;
}

void TcpClient::eraseResult(std::uint32_t sequence) {
    std::lock_guard guard(resultLock_);
    results_.erase(sequence);
}

void TcpClient::storeResult(std::uint32_t sequence, CommandResult result) {
    std::lock_guard guard(resultLock_);
    results_[sequence] = std::move(result);
}

// Gives the queued commands result 255 so that callers waiting on them get an outcome. storeResult
// takes resultLock_ while queueLock_ is held, so the two must never be taken in the opposite
// order.
void TcpClient::failPending() {
    std::lock_guard guard(queueLock_);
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
    std::lock_guard guard(queueLock_);
    return !readyQueue_.empty() || !loginQueue_.empty();
}

std::size_t TcpClient::readyCount() const {
    std::lock_guard guard(queueLock_);
    return readyQueue_.size();
}

std::size_t TcpClient::waitingCount() const {
    std::lock_guard guard(queueLock_);
    return loginQueue_.size();
}

std::vector<std::uint32_t> TcpClient::pendingSequences() const {
    std::lock_guard guard(queueLock_);
    return {pending_.begin(), pending_.end()};
}

// Replays the choice made by takeNextReady on pointers, leaving the queue as it is: 10, 24 and an
// urgent 50 come out as 50, 10, 24.
std::vector<std::uint16_t> TcpClient::readyCommandsInSendOrder() const {
    std::lock_guard guard(queueLock_);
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

// Needs queueLock_ held. Urgency counts only at the back of the queue; an urgent command with a
// normal one behind it waits its turn. Taking a command clears sendReady_, which holds back the
// next.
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

// Sends on the caller's thread without waiting for sendReady_. The command must be of group 0,
// since pushCommand would put another in the login queue and the ready queue's next command would
// go out instead. pushCommand takes queueLock_ itself, so the lock here comes after it.
void TcpClient::sendUrgentNow(TcpCommand command) {
    command.urgent = true;
    std::lock_guard sendGuard(device_.sendLock);
    pushCommand(std::move(command), false);
    std::lock_guard guard(queueLock_);
    if (auto next = takeNextReady()) sendByCommand(*next);
}

// Sends the oldest waiting command directly, past the ready queue. With none waiting it only opens
// sending again.
void TcpClient::afterLogin() {
    std::lock_guard guard(queueLock_);
    if (loginQueue_.empty()) {
        sendReady_ = true;
        return;
    }
    TcpCommand first = std::move(loginQueue_.front());
    loginQueue_.pop_front();
    const bool commitFirmware = first.command() == 54;
    sendByCommand(first);
    // The commit's answer comes only when the device has written the image.
    sendReady_ = commitFirmware;
}

// Notes the login stage before sending, since defaultHandler uses it to tell whether a failed
// answer belongs to a login. A command number without a case sends nothing.
void TcpClient::sendByCommand(TcpCommand& command) {
    switch (command.command()) {
        case 10:
        case 24:
        case 50:
        case 54:
        case 56:
            loginStage_ = login_stage::kHelloSent;
            sendFrame(command);
            break;
        case 12:
            loginStage_ = login_stage::kLoginSent;
            sendFrame(command);
            break;
        case 40:
        case 52:
        case 100:
            sendFrame(command);
            break;
        case kGetValues:
        case kSetValues:
            if (command.frame.size() <= kMaxValuesFrame) sendFrame(command);
            break;
        default:
            break;
    }
}

void TcpClient::sendFrame(TcpCommand& command) {
    std::vector<std::uint8_t>& frame = command.frame;
    if (frame.size() < kFrameHeaderSize) return;
    // The number is known only once the command is queued, after its frame was built. It must be
    // in place before enciphering, which works on the finished frame.
    writeBe32(frame.data() + wire::kSequence, command.sequence);
    const FrameHeader header = headerToHost(std::span(frame).first<kFrameHeaderSize>());
    if (!frameAcceptable(header, frame.size())) return;
    if (socket_ < 0) return;
    if (device_.hasCapability(capability::kCipher)) {
        const auto sealed = device_.cipher->encipherFrame(frame);
        if (!sealed) return;
        (void)::send(socket_, sealed->data(), sealed->size(), MSG_NOSIGNAL);
    } else {
        (void)::send(socket_, frame.data(), frame.size(), MSG_NOSIGNAL);
    }
}

// True only the first time for a sequence, so a repeated answer is no longer taken as expected.
bool TcpClient::removePending(std::uint32_t sequence) {
    std::lock_guard guard(queueLock_);
    const auto it = std::find(pending_.begin(), pending_.end(), sequence);
    if (it == pending_.end()) return false;
    pending_.erase(it);
    return true;
}

void TcpClient::processReceived(std::span<const std::uint8_t> bytes) {
    received_.insert(received_.end(), bytes.begin(), bytes.end());
    // Frames may arrive split over receives or several in one; each is cut out by its own length.
    while (received_.size() >= kFrameHeaderSize) {
        const std::size_t length = kClearHeaderSize + readBe32(received_.data() + wire::kTailLength);
        if (length < kFrameHeaderSize || length > kReceiveChunk) {
            // A frame this long could not be taken in; nothing after it can be framed either.
            received_.clear();
            return;
        }
        // An incomplete frame stays in received_ until later bytes complete it.
        if (received_.size() < length) return;
        std::vector<std::uint8_t> frame(received_.begin(), received_.begin() + static_cast<std::ptrdiff_t>(length));
        received_.erase(received_.begin(), received_.begin() + static_cast<std::ptrdiff_t>(length));
        handleFrame(frame);
    }
}

void TcpClient::handleFrame(std::span<const std::uint8_t> bytes) {
    // Declared outside the branch because bytes points into it until dispatch returns.
    std::vector<std::uint8_t> plain;
    if (device_.hasCapability(capability::kCipher)) {
        auto opened = device_.cipher->decipherReceive(bytes);
        if (!opened) return;
        plain = std::move(*opened);
        bytes = plain;
    }
    const FrameHeader header = headerToHost(bytes.first<kFrameHeaderSize>());
    if (!frameAcceptable(header, bytes.size())) return;
    dispatch(header, bytes);
}

// Kinds 3 and 8 reach a handler if their sequence is pending and a handler exists for the group
// and command. All other frames end in defaultHandler.
void TcpClient::dispatch(const FrameHeader& header, std::span<const std::uint8_t> frame) {
    if (header.kind == 3 || header.kind == 8) {
        if (!removePending(header.sequence)) {
            defaultHandler(header);
            return;
        }
        const AnswerHandler handler = findAnswerHandler(header.group, header.command);
        if (handler == nullptr) {
            defaultHandler(header);
            return;
        }
        if (stopRequested_) return;
        handler(AnswerContext{device_, *this, header, frame});
        // After a group 0 answer sendReady_ stays as the handler left it, so a command that
        // afterLogin has just sent can still hold back the next.
        if (header.group != 0) sendReady_ = true;
        return;
    }
    removePending(header.sequence);
    defaultHandler(header);
    if (header.kind != 4) sendReady_ = true;
}

// Stores 255 even for a sequence that was not pending.
void TcpClient::defaultHandler(const FrameHeader& header) {
    storeResult(header.sequence, {255, header.command, {}});
    const std::int16_t stage = loginStage_;
    if (stage >= login_stage::kHelloSent && stage <= login_stage::kLoginSent) {
        // A stray answer in the middle of a login counts as a refused login.
        loginRefused(device_, *this);
    }
}

// Holds connectionLock_ until endConnection has finished, which is why that calls connectLocked
// and not connect.
void TcpClient::run() {
    std::lock_guard guard(connectionLock_);
    int waitCounter = 0;
    stopRequested_ = false;
    sendReady_ = true;
    std::vector<std::uint8_t> buffer(kReceiveChunk);
    // With a protocol time-out of 200 the limit is 2000 ms; at 200 per pass, the eleventh pass
    // without progress exceeds it.
    const int limit = 10 * (device_.manager() ? device_.manager()->protocolTimeout() : 200);

    // Changes the state only if no login outcome was recorded yet, so a lost connection does not
    // overwrite an earlier one.
    auto failLoginIfFirst = [this] {
        LoginState expected = LoginState::NotYet;
        device_.loginState.compare_exchange_strong(expected, LoginState::Failed);
    };

    while (true) {
        if (stopRequested_) break;
        loopIdle_ = false;
        if (socket_ < 0) break;

        const bool busy = queuesNonEmpty();
        if (!sendReady_ && busy) {
            waitCounter += kPollMs;
            if (waitCounter > limit) {
                // An overdue answer no longer blocks the queue. Before the first login outcome it
                // ends the connection instead; after it, the loop goes on with the next command.
                sendReady_ = true;
                waitCounter = 0;
                LoginState expected = LoginState::NotYet;
                if (device_.loginState.compare_exchange_strong(expected, LoginState::AnswerTimeout)) {
                    stopRequested_ = true;
                    break;
                }
            }
        }
        pollfd p{socket_, POLLIN, 0};
        // Writability is asked for only when there is something to send; an idle socket is usually
        // writable, and poll would return at once on each pass.
        const bool wantWrite = sendReady_ && busy;
        if (wantWrite) {
            p.events |= POLLOUT;
            waitCounter = 0;
        }
        const int ready = ::poll(&p, 1, kPollMs);
        if (ready < 0 && errno != EINTR) {
            failLoginIfFirst();
            break;
        }
        if (ready > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR))) {
            const ssize_t n = ::recv(socket_, buffer.data(), buffer.size(), 0);
            // 0 means the device closed the connection. An interrupted or empty receive is simply
            // tried again.
            if (n <= 0) {
                if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
                failLoginIfFirst();
                break;
            }
            processReceived(std::span(buffer.data(), static_cast<std::size_t>(n)));
            waitCounter = 0;
        }
        // sendReady_ is read again because the frames just processed may have changed it.
        if (sendReady_ && ready > 0 && (p.revents & POLLOUT)) {
            std::lock_guard queueGuard(queueLock_);
            if (auto next = takeNextReady()) {
                sendByCommand(*next);
            } else {
                treatLoginQueue();
            }
        }
        {
            std::lock_guard queueGuard(queueLock_);
            // Without keepOpen_ the connection ends once nothing is queued and no answer is
            // outstanding.
            if (pending_.empty() && readyQueue_.empty() && loginQueue_.empty() && !keepOpen_) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    endConnection();
}

// Runs on the loop's thread with connectionLock_ held. Commands still queued are dropped here
// without a result; failPending is what gives them one.
void TcpClient::endConnection() {
    stopRequested_ = true;
    closed_ = true;
    {
        std::lock_guard guard(queueLock_);
        loginQueue_.clear();
        pending_.clear();
        readyQueue_.clear();
    }
    closeSocket();
    received_.clear();
    // Takes back the path that connectLocked pinned; a reconnect below pins it anew.
    if (SearchManager* manager = device_.manager()) manager->setDevicePath(device_, PathAction::Remove);
    device_.connState = ConnState::None;
    if (reconnectRequested_) {
        closeSocket();
        connectLocked(connectTimeout_);
        reconnectRequested_ = false;
    }
    // Must stay last: the destructor waits for it and then lets the object go.
    loopIdle_ = true;
}

}  // namespace nimbrel
