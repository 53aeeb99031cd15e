#include "engine/device/TcpClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <set>

#include "engine/EventLog.h"
#include "engine/device/CommandHandlers.h"
#include "engine/device/ConnectionLoop.h"
#include "engine/device/DeviceHost.h"
#include "engine/device/ZrnDevice.h"
#include "protocol/ByteOrder.h"
#include "protocol/CommandMessages.h"

namespace nimbrel {

namespace {

// The device needs a moment after accepting before it takes the first frame.
constexpr std::chrono::milliseconds kSettle{1000};

// Compares the lengths in the header with the bytes at hand. The subtraction is unsigned, so
// received must be at least kClearHeaderSize. The exact match of section and payload length
// applies to frames with one section; interface information answers are exempt from it.
bool frameAcceptable(const FrameHeader& h, std::size_t received) {
    if (h.tailLength > received - kClearHeaderSize) return false;
    return h.command == command::kInterfaceInfoAnswer || h.sectionCount != 1 ||
           (h.sectionLength == received - kSectionStart && h.payloadLength == received - kFrameHeaderSize);
}

ssize_t systemSend(int fd, const void* data, std::size_t size) {
    return ::send(fd, data, size, MSG_NOSIGNAL);
}

}  // namespace

// A frame too short for a header gives 0 rather than a read past its end.
std::uint16_t TcpCommand::command() const {
    return frame.size() >= kFrameHeaderSize ? readBe16(frame.data() + wire::kCommand) : 0;
}

std::uint16_t TcpCommand::group() const {
    return frame.size() >= kFrameHeaderSize ? readBe16(frame.data() + wire::kGroup) : 0;
}

TcpClient::TcpClient(ZrnDevice& device, std::string ip, std::uint16_t port)
    : device_(device), send_(systemSend), address_(std::move(ip)), port_(port) {}

TcpClient::~TcpClient() = default;

EventLoop& TcpClient::loop() {
    return device_.connectionLoop().loop();
}

// The task holds its own reference to the alive flag, so it can check the flag even after the
// client is gone. detach() clears it on the loop's thread, where the tasks run too, so a task
// never starts halfway through that.
void TcpClient::postToLoop(std::function<void()> task) {
    device_.connectionLoop().post([alive = alive_, task = std::move(task)] {
        if (*alive) task();
    });
}

void TcpClient::assertOnLoop() const {
    // Always on: the state this guards has no lock, and a caller off the loop would race silently.
    if (!device_.connectionLoop().isInLoopThread()) std::terminate();
}

// Many calls before the loop gets to it are merged into one service() run. The flag is cleared
// before service(), so a kick that comes during the run posts another one and no new command is
// missed.
void TcpClient::kick() {
    if (kickPosted_.exchange(true)) return;
    postToLoop([this] {
        kickPosted_ = false;
        service();
    });
}

std::string TcpClient::address() const {
    assertOnLoop();
    return address_;
}

void TcpClient::setStop(bool on) {
    if (!on) return;
    if (device_.existingConnectionLoop() == nullptr) return;  // never connected
    // A stop reaches a connection at work only; one still connecting or pausing goes on.
    postToLoop([this] {
        if (phase_ != Phase::Running) return;
        stopRequested_ = true;
        endConnection(Leftovers::Drop, CommandOutcome::Cancelled);
    });
}

void TcpClient::setKeepOpen(bool on) {
    keepOpen_ = on;
    // An idle connection let go of ends now; without a loop there is no connection.
    if (!on && device_.existingConnectionLoop() != nullptr) kick();
}

std::uint64_t TcpClient::strayAnswers() const {
    assertOnLoop();
    return strayAnswers_;
}

void TcpClient::setPort(std::uint16_t port) {
    postToLoop([this, port] { port_ = port; });
}

std::int16_t TcpClient::loginStage() const {
    assertOnLoop();
    return loginStage_;
}

void TcpClient::setLoginStage(std::int16_t stage) {
    assertOnLoop();
    loginStage_ = stage;
}

void TcpClient::setSendReady(bool on) {
    assertOnLoop();
    sendReady_ = on;
}

bool TcpClient::sendReady() const {
    assertOnLoop();
    return sendReady_;
}

void TcpClient::setSendFunction(SendFunction send) {
    postToLoop([this, send = std::move(send)]() mutable { send_ = std::move(send); });
}

void TcpClient::startAttempt(bool keepOpen, std::function<void(bool connected)> settled) {
    const std::uint64_t attempt = ++attemptSerial_;
    attemptActive_ = true;
    postToLoop([this, attempt, keepOpen, settled = std::move(settled)]() mutable {
        beginAttempt(attempt, keepOpen, std::move(settled));
    });
}

void TcpClient::cancelAttempt() {
    keepOpen_ = false;
    ++attemptSerial_;
    attemptActive_ = false;
    device_.changes().notify(&device_);
    if (device_.existingConnectionLoop() == nullptr) return;  // never connected
    postToLoop([this] {
        stopRequested_ = true;
        loopAttempt_ = 0;
        settled_ = nullptr;
        endConnection(Leftovers::Drop, CommandOutcome::Cancelled);
        cancelTimers();
    });
}

void TcpClient::cancelAndWait() {
    cancelAttempt();
    // The cancel was posted first: when the loop gets here, the connection is closed.
    if (ConnectionLoop* connections = device_.existingConnectionLoop()) connections->runAndWait([] {});
}

bool TcpClient::attemptDone() const {
    return attemptDoneSerial_ == attemptSerial_;
}

// After a cancel attemptActive_ is false, so an attempt that was called off does not read as a
// failed one.
bool TcpClient::connectFailed() const {
    return attemptActive_ && connectFailedSerial_ == attemptSerial_;
}

void TcpClient::detach() {
    if (detached_) return;
    ConnectionLoop* connections = device_.existingConnectionLoop();
    if (connections == nullptr) return;  // never connected: nothing on a loop
    connections->runAndWait([this] { detachOnLoop(); });
}

void TcpClient::detachOnLoop() {
    keepOpen_ = false;
    stopRequested_ = true;
    endConnection(Leftovers::Drop, CommandOutcome::Cancelled);
    cancelTimers();  // the pause after a failed connect runs while idle
    // Commands queued with no connection to take them.
    completeAllBut({}, CommandOutcome::Cancelled);
    *alive_ = false;
    detached_ = true;
}

bool TcpClient::connect(int seconds, const std::stop_token& stop) {
    auto outcome = std::make_shared<std::optional<bool>>();
    auto outcomeMutex = std::make_shared<Mutex>();
    postToLoop([this, seconds, outcome, outcomeMutex] {
        endConnection(Leftovers::Carry, CommandOutcome::ConnectionLost, true);
        cancelTimers();
        loopAttempt_ = 0;
        connectIsBare_ = true;
        // Connected, it stays so until the next attempt or the record's end, as a worker's
        // connect once did.
        openConnection(seconds, [this, outcome, outcomeMutex](bool connected) {
            {
                MutexLock lock(*outcomeMutex);
                *outcome = connected;
            }
            device_.changes().notify(&device_);
        });
    });
    const auto known = [&] {
        MutexLock lock(*outcomeMutex);
        return outcome->has_value();
    };
    // The connect has its own time-out; this wait only has to outlast it.
    device_.changes().waitUntil(known, ChangeSignal::Clock::now() + std::chrono::hours(24), stop);
    MutexLock lock(*outcomeMutex);
    return outcome->value_or(false);
}

void TcpClient::beginAttempt(std::uint64_t attempt, bool keepOpen, std::function<void(bool)> settled) {
    if (attempt != attemptSerial_) return;  // a newer start or a cancel came after this one
    settled_ = std::move(settled);
    // The connection there is ends; what its callers queued and it did not send goes on the new one.
    endConnection(Leftovers::Carry, CommandOutcome::ConnectionLost, true);
    cancelTimers();
    connectIsBare_ = false;
    keepOpen_ = keepOpen;
    loopAttempt_ = attempt;
    DeviceHost* manager = device_.manager();
    const int seconds = manager ? manager->connectTimeout() : 10;
    openConnection(seconds, [this](bool connected) { connectFinished(connected); });
}

void TcpClient::connectFinished(bool connected) {
    if (!connected) {
        {
            // The commands of a failed connect are not carried to a later one.
            MutexLock guard(queueLock_);
            dropQueues();
        }
        completeAllBut({}, CommandOutcome::ConnectionLost);
    }
    const std::uint64_t attempt = loopAttempt_;
    // The pause after connecting is kept after a failure too: callers' deadlines count it.
    settleTimer_ = loop().after(kSettle, [this, attempt, connected] {
        settleTimer_ = 0;
        afterSettle(attempt, connected);
    });
}

void TcpClient::afterSettle(std::uint64_t attempt, bool connected) {
    if (attempt != loopAttempt_) return;
    DeviceHost* manager = device_.manager();
    if (connected && phase_ == Phase::Settling && device_.connState == ConnState::Connected) {
        const bool searchOnly = manager && manager->searchOnly;
        if (device_.locked && manager && manager->defaultLoginEnabled && !searchOnly) {
            device_.queryBasicInfo(true);
            device_.queryInterfaceInfo();
        }
        if (searchOnly) device_.loginState = LoginState::Failed;
        attemptDoneSerial_ = attempt;
        device_.changes().notify(&device_);
        if (auto settled = std::exchange(settled_, nullptr)) settled(true);
        startRunning();
    } else {
        if (phase_ == Phase::Settling) endConnection(Leftovers::Carry, CommandOutcome::ConnectionLost);
        connectFailedSerial_ = attempt;
        attemptDoneSerial_ = attempt;
        device_.loginState = LoginState::Failed;
        device_.changes().notify(&device_);
        if (auto settled = std::exchange(settled_, nullptr)) settled(false);
    }
}

void TcpClient::openConnection(int seconds, std::function<void(bool)> done) {
    received_.clear();
    stopRequested_ = false;
    device_.connState = ConnState::Connecting;
    connectDone_ = std::move(done);
    phase_ = Phase::Connecting;
    ConnectionLoop& connections = device_.connectionLoop();
    const std::uint64_t wait = ++socketWait_;
    waitingForSocket_ = true;
    // The wait for the loop's turn is not timed: it only lasts while the loop works through
    // other connects, and counting it would fail a fleet's last devices on a busy machine.
    connections.whenTurnAllows([this, seconds, alive = alive_, wait] {
        if (*alive && waitingForSocket_ && wait == socketWait_) takeSocketAndConnect(seconds);
    });
}

void TcpClient::takeSocketAndConnect(int seconds) {
    // Counted from here, so a connect still waiting for a socket fails in time too.
    connectTimer_ = loop().after(std::chrono::seconds(std::max(0, seconds)), [this] {
        connectTimer_ = 0;
        connectCompleted(false);
    });
    ConnectionLoop& connections = device_.connectionLoop();
    if (connections.takeSocket()) {
        waitingForSocket_ = false;
        startConnect();
        return;
    }
    const std::uint64_t wait = ++socketWait_;
    connections.waitForSocket([this, &connections, alive = alive_, wait] {
        if (!*alive || !waitingForSocket_ || wait != socketWait_) {
            connections.giveSocket();  // the connect it was for has ended
            return;
        }
        waitingForSocket_ = false;
        startConnect();
    });
}

void TcpClient::startConnect() {
    if (DeviceHost* manager = device_.manager()) manager->pinDevicePath(device_);
    const std::string ip = device_.currentIp();
    address_ = ip;
    UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    const int on = 1;
    if (!socket || ::setsockopt(socket.get(), SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0) {
        device_.connectionLoop().giveSocket();
        cancelTimer(connectTimer_);
        phase_ = Phase::Idle;
        std::function<void(bool)> done = std::exchange(connectDone_, nullptr);
        if (const auto running = device_.upgradeAnswers()) running->commandConnectionFailed();
        device_.connState = ConnState::None;
        device_.changes().notify(&device_);
        if (done) done(false);
        return;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port_);
    bool ok = ::inet_pton(AF_INET, ip.c_str(), &to.sin_addr) == 1;
    bool inProgress = false;
    if (ok && ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        ok = false;
        inProgress = errno == EINPROGRESS;
    }
    socket_ = std::move(socket);
    if (ok || !inProgress) {
        connectCompleted(ok);
        return;
    }
    const int fd = socket_.get();
    loop().watchOnce(fd, POLLOUT, [this, fd](short) {
        int error = 0;
        socklen_t size = sizeof error;
        connectCompleted(::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0);
    });
}

void TcpClient::closeSocket() {
    if (!socket_) return;
    loop().forgetBeforeClose(socket_.get());
    socket_.reset();
    device_.connectionLoop().giveSocket();
}

void TcpClient::connectCompleted(bool ok) {
    cancelTimer(connectTimer_);
    waitingForSocket_ = false;
    std::function<void(bool)> done = std::exchange(connectDone_, nullptr);
    if (!ok) {
        closeSocket();
        phase_ = Phase::Idle;
        if (const auto running = device_.upgradeAnswers()) running->commandConnectionFailed();
        device_.connState = ConnState::ConnectFailed;
        device_.connResult = 2;
        device_.changes().notify(&device_);
        if (done) done(false);
        return;
    }
    // The connect's one-time watch has fired and stays quiet while the device settles.
    phase_ = Phase::Settling;
    device_.connState = ConnState::Connected;
    device_.connResult = 1;
    closed_ = false;
    device_.changes().notify(&device_);
    if (done) done(true);
}

std::uint32_t TcpClient::pushCommand(TcpCommand command, bool withHello, CommandWatch watch) {
    if (watch.done) assertOnLoop();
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
    if (watch.done) {
        Waiter& waiter = waiters_[sequence];
        waiter.done = std::move(watch.done);
        if (watch.limit.count() > 0) {
            waiter.limit = loop().after(watch.limit, [this, sequence] {
                if (const auto it = waiters_.find(sequence); it != waiters_.end()) it->second.limit = 0;
                complete(sequence, CommandOutcome::TimedOut);
            });
        }
    }
    // A running connection sends it; the loop looks, as a caller off it cannot.
    if (device_.existingConnectionLoop() != nullptr) kick();
    return sequence;
}

void TcpClient::cancelCommand(std::uint32_t sequence) {
    assertOnLoop();
    complete(sequence, CommandOutcome::Cancelled);
}

void TcpClient::complete(std::uint32_t sequence, CommandOutcome outcome, CommandResult result) {
    const auto it = waiters_.find(sequence);
    if (it == waiters_.end()) return;
    assertOnLoop();
    Waiter waiter = std::move(it->second);
    waiters_.erase(it);
    cancelTimer(waiter.limit);
    waiter.done(CommandCompletion{outcome, std::move(result)});
    // What the completion holds may be the last share of this record: it goes on a later turn,
    // outside every frame of this client.
    loop().post([gone = std::move(waiter.done)] {});
}

void TcpClient::completeAllBut(const std::vector<std::uint32_t>& keep, CommandOutcome outcome) {
    std::vector<std::uint32_t> told;
    for (const auto& [sequence, waiter] : waiters_) {
        if (!std::binary_search(keep.begin(), keep.end(), sequence)) told.push_back(sequence);
    }
    // One at a time: a completion may queue or cancel others.
    for (const std::uint32_t sequence : told) complete(sequence, outcome);
}

std::vector<std::uint32_t> TcpClient::queuedSequences() const {
    std::vector<std::uint32_t> out;
    for (const TcpCommand& c : readyQueue_) out.push_back(c.sequence);
    for (const TcpCommand& c : loginQueue_) out.push_back(c.sequence);
    std::sort(out.begin(), out.end());
    return out;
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
    storeResultAs(sequence, std::move(result), CommandOutcome::Answered);
}

void TcpClient::storeResultAs(std::uint32_t sequence, CommandResult result, CommandOutcome outcome) {
    {
        MutexLock guard(resultLock_);
        results_[sequence] = result;
    }
    device_.changes().notify(&device_);
    complete(sequence, outcome, std::move(result));
}

void TcpClient::failPending() {
    std::vector<std::uint32_t> failed;
    {
        MutexLock guard(queueLock_);
        for (const TcpCommand& waiting : loginQueue_) {
            failed.push_back(waiting.sequence);
            pending_.remove(waiting.sequence);
        }
        loginQueue_.clear();
        for (const TcpCommand& ready : readyQueue_) {
            if (std::find(pending_.begin(), pending_.end(), ready.sequence) == pending_.end()) continue;
            failed.push_back(ready.sequence);
            pending_.remove(ready.sequence);
        }
        readyQueue_.clear();
    }
    // Outside the lock: a completion may queue a command.
    for (const std::uint32_t sequence : failed)
        storeResultAs(sequence, {255, 0, {}}, CommandOutcome::LoginRefused);
}

bool TcpClient::queuesNonEmpty() const {
    MutexLock guard(queueLock_);
    return !readyQueue_.empty() || !loginQueue_.empty();
}

// Pending numbers include commands that were sent and are still waiting for an answer, so the
// connection stays until the last answer is in.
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

// Plays takeNextReady() through on pointers and leaves the queue as it is. With A, B and an urgent
// C queued in that order the result is C, A, B; if D follows C, the back is not urgent and it is
// A, B, C, D.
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

// The caller holds queueLock_. An urgent frame at the back goes first, otherwise the oldest one.
// Taking a frame clears sendReady_, which holds the next one back until an answer or a time-out
// sets it again.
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

std::optional<std::uint32_t> TcpClient::treatLoginQueue() {
    // The oldest waiting command lost its hello: it is never sent and has no result. A poller's
    // own time-out reports it; a completion hears it now.
    if (loginQueue_.empty()) return std::nullopt;
    const std::uint32_t sequence = loginQueue_.front().sequence;
    loginQueue_.pop_front();
    return sequence;
}

// Sends without waiting for the socket to be reported writable, since the device is in the middle
// of a login.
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

// Each login releases one waiting command, the oldest. With none waiting, sending is opened again
// for the frames in the ready queue.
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

// The stage set here decides how defaultHandler() reads an unexpected answer: between kHelloSent
// and kLoginSent it counts as a refused login. Commands in the other cases leave the stage alone.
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
    if (!socket_) return true;
    const int fd = socket_.get();
    std::optional<std::vector<std::uint8_t>> sealed;
    if (device_.hasCapability(capability::kCipher)) {
        sealed = device_.cipher().encipherFrame(frame);
        if (!sealed) return true;
    }
    const std::vector<std::uint8_t>& bytes = sealed ? *sealed : frame;
    ssize_t sent;
    do {
        sent = send_(fd, bytes.data(), bytes.size());
    } while (sent < 0 && errno == EINTR);
    if (sent == static_cast<ssize_t>(bytes.size())) return true;
    // Half a frame leaves the stream unframed for the device, and a failed send will not succeed
    // later: the command ends now with the reason, and so does the connection.
    const std::string reason = sent < 0 ? std::strerror(errno)
                                        : "only " + std::to_string(sent) + " of " +
                                              std::to_string(bytes.size()) + " bytes could be sent";
    removePending(command.sequence);
    sendFailed_ = true;
    stopRequested_ = true;
    storeResultAs(command.sequence, {255, header.command, reason}, CommandOutcome::SendFailed);
    return false;
}

// The return value tells whether the number was still waited for, which is how dispatch()
// separates expected answers from stray ones.
bool TcpClient::removePending(std::uint32_t sequence) {
    MutexLock guard(queueLock_);
    const auto it = std::find(pending_.begin(), pending_.end(), sequence);
    if (it == pending_.end()) return false;
    pending_.erase(it);
    return true;
}

void TcpClient::processReceived(std::span<const std::uint8_t> bytes) {
    device_.connectionLoop().runAndWait([this, bytes] { receiveOnLoop(bytes); });
}

void TcpClient::receiveOnLoop(std::span<const std::uint8_t> bytes) {
    received_.insert(received_.end(), bytes.begin(), bytes.end());
    // Frames may arrive split over receives or several in one; each is cut out by its own length.
    while (std::optional<std::vector<std::uint8_t>> frame = takeFrame()) handleFrame(*frame);
}

// The caller holds receiveMutex_. The total length is kClearHeaderSize plus the tail length in the
// header. With a tail length of 100 and one byte still to come, nothing is cut out and the bytes
// stay for the next receive; bytes after a whole frame stay as well.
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
        // bytes now points into plain, which therefore has to live until the end of the function.
        bytes = plain;
    }
    const FrameHeader header = headerToHost(bytes.first<kFrameHeaderSize>());
    if (!frameAcceptable(header, bytes.size())) return;
    dispatch(header, bytes);
    // Handlers move the login and the device's fields along; waiters look again.
    device_.changes().notify(&device_);
}

// An answer reaches its handler only if its number was pending and the table has an entry for it;
// the rest goes to defaultHandler(). The number is removed first, so a repeated answer is treated
// as stray.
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
        // Login answers leave the flag to their handlers: after a hello answer the login is on its
        // way, and afterLogin() or loginRefused() decides after a login answer.
        if (header.group != command_group::kLogin) sendReady_ = true;
        return;
    }
    const bool waitedFor = removePending(header.sequence);
    defaultHandler(header, waitedFor);
    // A holding notice does not open sending for the next frame.
    if (header.kind != frame_kind::kHoldingNotice) sendReady_ = true;
}

// With nextSequence_ at 20, an answer to 25 only raises the stray count, while one to 12 is stored
// as 255 if 12 has no result yet. An existing result is not overwritten by a late answer.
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

// Changes the state from NotYet only, so losing the connection after a successful login does not
// mark the device as failed.
void TcpClient::failLoginIfFirst() {
    LoginState expected = LoginState::NotYet;
    device_.loginState.compare_exchange_strong(expected, LoginState::Failed);
}

void TcpClient::cancelTimer(EventLoop::TimerId& timer) {
    // Zero stands for no timer. The field is cleared along with the cancel, so an old number can't
    // be cancelled twice.
    if (timer != 0) loop().cancel(std::exchange(timer, 0));
}

void TcpClient::cancelTimers() {
    cancelTimer(connectTimer_);
    cancelTimer(settleTimer_);
    cancelTimer(answerTimer_);
}

void TcpClient::startRunning() {
    stopRequested_ = false;
    phase_ = Phase::Running;
    sendReady_ = true;
    sendFailed_ = false;
    straysBefore_ = strayAnswers_;
    loop().watch(socket_.get(), POLLIN, [this](short revents) { onSocketEvents(revents); });
    // A socket just connected has room for a frame: the first goes now rather than after a turn
    // spent watching for room, as it would once service() asked for it.
    if (sendReady_ && queuesNonEmpty()) {
        onSocketEvents(POLLOUT);
        return;
    }
    service();
}

void TcpClient::onSocketEvents(short revents) {
    if (revents & (POLLIN | POLLHUP | POLLERR)) {
        std::array<std::uint8_t, kReceiveChunk> buffer;
        const ssize_t n = ::recv(socket_.get(), buffer.data(), buffer.size(), 0);
        if (n <= 0) {
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
            failLoginIfFirst();
            endConnection(Leftovers::Carry, CommandOutcome::ConnectionLost);
            return;
        }
        // Traffic restarts the answer time-out.
        cancelTimer(answerTimer_);
        receiveOnLoop(std::span(buffer.data(), static_cast<std::size_t>(n)));
    }
    if (phase_ != Phase::Running) return;
    if (sendReady_ && (revents & POLLOUT) && !stopRequested_) {
        std::optional<TcpCommand> next;
        std::optional<std::uint32_t> letGo;
        {
            MutexLock queueGuard(queueLock_);
            next = takeNextReady();
            if (!next) letGo = treatLoginQueue();
        }
        if (next) sendByCommand(*next);
        if (letGo) complete(*letGo, CommandOutcome::TimedOut);
        if (phase_ != Phase::Running) return;
    }
    service();
}

void TcpClient::service() {
    if (phase_ != Phase::Running) return;
    // A failed send stops the connection too, but keeps what was not sent.
    if (sendFailed_) {
        failLoginIfFirst();
        endConnection(Leftovers::Carry, CommandOutcome::ConnectionLost);
        return;
    }
    if (stopRequested_) {
        endConnection(Leftovers::Drop, CommandOutcome::Cancelled);
        return;
    }
    if (idleAndDone()) {
        endConnection(Leftovers::Carry, CommandOutcome::ConnectionLost);
        return;
    }
    const bool busy = queuesNonEmpty();
    if (!sendReady_ && busy) {
        if (answerTimer_ == 0) {
            const DeviceHost* manager = device_.manager();
            const auto limit = std::chrono::milliseconds(10 * (manager ? manager->protocolTimeout() : 200));
            answerTimer_ = loop().after(limit, [this] {
                answerTimer_ = 0;
                onAnswerTimeout();
            });
        }
    } else {
        cancelTimer(answerTimer_);
    }
    const bool wantWrite = sendReady_ && busy;
    loop().setEvents(socket_.get(), static_cast<short>(POLLIN | (wantWrite ? POLLOUT : 0)));
}

void TcpClient::onAnswerTimeout() {
    sendReady_ = true;
    LoginState expected = LoginState::NotYet;
    if (device_.loginState.compare_exchange_strong(expected, LoginState::AnswerTimeout)) {
        endConnection(Leftovers::Carry, CommandOutcome::TimedOut);
        return;
    }
    service();
}

void TcpClient::dropQueues() {
    loginQueue_.clear();
    pending_.clear();
    readyQueue_.clear();
}

// Runs under queueLock_ and prepares the queues for the next connection. Numbers stay the same for
// carried commands, so callers waiting for a result keep waiting for the right one.
void TcpClient::carryUnsent() {
    // An urgent frame answers this connection's challenge: it means nothing to the next one.
    std::erase_if(readyQueue_, [](const TcpCommand& c) { return c.urgent; });
    std::set<std::uint32_t> unsent;
    std::size_t hellos = 0;
    for (const TcpCommand& c : readyQueue_) {
        unsent.insert(c.sequence);
        if (c.command() == command::kHello) ++hellos;
    }
    for (const TcpCommand& c : loginQueue_) unsent.insert(c.sequence);
    // What went out and waits for its answer is lost with the connection.
    pending_.remove_if([&](std::uint32_t sequence) { return unsent.count(sequence) == 0; });
    // Each waiting command goes out after a login of its own; those whose hello went out on this
    // connection get a fresh one, ahead of the hellos still queued.
    for (std::size_t i = hellos; i < loginQueue_.size(); ++i) {
        // With three waiting commands and one hello still queued, two hellos are added, so that
        // three logins release three commands.
        TcpCommand hello = device_.buildHello();
        hello.sequence = nextSequence_++;
        pending_.push_back(hello.sequence);
        readyQueue_.push_front(std::move(hello));
    }
}

void TcpClient::endConnection(Leftovers leftovers, CommandOutcome lostAs, bool replaced) {
    const Phase was = phase_;
    if (was == Phase::Idle) return;
    cancelTimers();
    // A bare connect's caller waits for an outcome; an attempt's outcome goes with it.
    if (auto done = std::exchange(connectDone_, nullptr); done && connectIsBare_) done(false);
    if (const std::uint64_t strays = strayAnswers_ - straysBefore_; was == Phase::Running && strays > 0) {
        if (DeviceHost* manager = device_.manager()) {
            manager->eventLog().writeLogRecord(
                composeLogRecord("310", device_.currentIp() + ": " + std::to_string(strays) +
                                            " answer(s) to no pending command dropped"));
        }
    }
    phase_ = Phase::Idle;
    closed_ = true;
    std::vector<std::uint32_t> carried;
    {
        MutexLock guard(queueLock_);
        if (leftovers == Leftovers::Carry) {
            carryUnsent();
            if (replaced) carried = queuedSequences();
        } else {
            dropQueues();
        }
    }
    waitingForSocket_ = false;
    closeSocket();
    // Its room goes too: a fleet's clients mostly sit between connections.
    std::vector<std::uint8_t>().swap(received_);
    if (DeviceHost* manager = device_.manager()) manager->setDevicePath(device_, PathAction::Remove);
    device_.connState = ConnState::None;
    if (was != Phase::Connecting) ++connectionsEnded_;
    device_.changes().notify(&device_);
    // Last: a completion may start the next attempt. What is carried to no connection has lost
    // the one it was queued for.
    completeAllBut(carried, lostAs);
}

}  // namespace nimbrel
