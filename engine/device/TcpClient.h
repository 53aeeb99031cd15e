#pragma once
// One device's command connection: two queues of outgoing commands numbered by sequence, one
// command in flight at a time, answers dispatched by group and command, and a table of results by
// sequence number. Driven by the device's worker thread, which blocks in poll(2) on the socket and
// a wake descriptor: it wakes for traffic, for new commands, for a stop, and for the answer
// time-out, and never otherwise.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <sys/types.h>
#include <vector>

#include "platform/ThreadAnnotations.h"
#include "platform/UniqueFd.h"
#include "platform/WakeFd.h"
#include "protocol/CommandMessages.h"
#include "protocol/FrameHeader.h"

namespace nimbrel {

class ZrnDevice;

/// One queued outgoing command (the frame in network order, sequence written when sent).
struct TcpCommand {
    std::vector<std::uint8_t> frame;
    std::uint32_t sequence = 0;
    bool urgent = false;

    std::uint16_t command() const;
    std::uint16_t group() const;
};

/// The outcome of one command: status 0 success, 255 failure or a device code.
struct CommandResult {
    std::uint8_t status = 0;
    std::uint16_t command = 0;
    std::string text;
    bool operator==(const CommandResult&) const = default;
};

inline constexpr std::size_t kReceiveChunk = 3072;

/// Login progress of the connection.
namespace login_stage {
inline constexpr std::int16_t kHelloSent = 10;
inline constexpr std::int16_t kHelloAnswered = 11;
inline constexpr std::int16_t kLoginSent = 12;
inline constexpr std::int16_t kLoginAnswered = 13;
}  // namespace login_stage

class TcpClient {
public:
    /// Writes bytes to a socket; send(2) unless a test stands in.
    using SendFunction = std::function<ssize_t(int fd, const void* data, std::size_t size)>;

    TcpClient(ZrnDevice& device, std::string ip, std::uint16_t port = kCommandPort);
    ~TcpClient();

    TcpClient(const TcpClient&) = delete;
    TcpClient& operator=(const TcpClient&) = delete;

    /// Connects to the device's current address within `seconds`; a stop request or interrupt()
    /// ends the wait at once.
    bool connect(int seconds, const std::stop_token& stop = {});
    /// The I/O loop; returns when the connection ends or `stop` is requested.
    void run(const std::stop_token& stop = {});
    /// Wakes a connect or loop blocked in its wait, so it looks at its stop requests.
    void interrupt() { wake_.signal(); }

    /// Queues a command and returns its sequence number. Commands of groups 2..4 wait for a login;
    /// with `withHello` a fresh hello is queued ahead of them.
    std::uint32_t pushCommand(TcpCommand command, bool withHello);

    std::optional<CommandResult> getResult(std::uint32_t sequence) const;
    void eraseResult(std::uint32_t sequence);
    void storeResult(std::uint32_t sequence, CommandResult result);
    /// Gives every waiting command a failure result (a login was given up).
    void failPending();

    void setStop(bool on);
    void setKeepOpen(bool on);
    bool keepOpen() const { return keepOpen_; }
    /// The device moved: end this connection and connect to `ip`.
    void changeAddress(const std::string& ip);
    std::string address() const;
    void setPort(std::uint16_t port) { port_ = port; }
    std::uint16_t port() const { return port_; }
    void setSendFunction(SendFunction send);

    std::int16_t loginStage() const { return loginStage_; }
    void setLoginStage(std::int16_t stage) { loginStage_ = stage; }
    void setSendReady(bool on) { sendReady_ = on; }
    bool sendReady() const { return sendReady_; }
    bool closed() const { return closed_; }
    bool idle() const { return loopIdle_; }
    /// Connections that have ended since the client was made.
    std::uint32_t connectionsEnded() const { return connectionsEnded_; }
    /// Answers that matched no command this connection was waiting for (dropped, not stored).
    std::uint64_t strayAnswers() const { return strayAnswers_; }

    // Used by the answer handlers on the worker thread.
    /// Queues an urgent command and sends it at once, before anything else waiting.
    void sendUrgentNow(TcpCommand command);
    /// After an accepted login: sends the first command that waited for it.
    void afterLogin();

    // Inspection for tests and tools.
    std::size_t readyCount() const;
    std::size_t waitingCount() const;
    std::vector<std::uint32_t> pendingSequences() const;
    /// The commands of the ready queue in the order they will be sent.
    std::vector<std::uint16_t> readyCommandsInSendOrder() const;

    /// Feeds received bytes as the loop does (for tests of framing and dispatch without a socket).
    /// Frames are cut out under the lock and handled after it is let go.
    void processReceived(std::span<const std::uint8_t> bytes) NIMBREL_EXCLUDES(connectionMutex_);

private:
    /// Waits until no other thread works the connection and takes it; false when `stop` came
    /// first.
    bool claimConnection(const std::stop_token& stop) NIMBREL_EXCLUDES(connectionMutex_);
    void releaseConnection() NIMBREL_EXCLUDES(connectionMutex_);
    /// The socket's descriptor, -1 without one. Only the thread that has claimed the connection
    /// replaces or closes the socket, so it may use the descriptor after the lock is let go.
    int socketFd() const NIMBREL_EXCLUDES(connectionMutex_);
    /// The next whole frame of the bytes received so far, taken out of the buffer.
    std::optional<std::vector<std::uint8_t>> takeFrame() NIMBREL_REQUIRES(connectionMutex_);
    // Both run on the thread that has claimed the connection, without connectionMutex_.
    bool openConnection(int seconds, const std::stop_token& stop) NIMBREL_EXCLUDES(connectionMutex_);
    void endConnection(const std::stop_token& stop) NIMBREL_EXCLUDES(connectionMutex_);
    bool queuesNonEmpty() const;
    bool idleAndDone() const;
    std::optional<TcpCommand> takeNextReady() NIMBREL_REQUIRES(queueLock_);
    void treatLoginQueue() NIMBREL_REQUIRES(queueLock_);
    void sendByCommand(TcpCommand& command);
    /// False when the frame could not be sent whole; the command then has its failure result.
    bool sendFrame(TcpCommand& command);
    void handleFrame(std::span<const std::uint8_t> frame);
    void dispatch(const FrameHeader& header, std::span<const std::uint8_t> frame);
    void defaultHandler(const FrameHeader& header, bool waitedFor);
    bool removePending(std::uint32_t sequence);
    bool issued(std::uint32_t sequence) const;

    ZrnDevice& device_;
    std::atomic<std::uint16_t> port_;

    mutable Mutex connectionMutex_;
    mutable Mutex queueLock_ NIMBREL_ACQUIRED_BEFORE(resultLock_);
    mutable Mutex resultLock_;
    mutable Mutex addressMutex_;
    Mutex sendFunctionMutex_;

    std::map<std::uint32_t, CommandResult> results_ NIMBREL_GUARDED_BY(resultLock_);
    std::deque<TcpCommand> readyQueue_ NIMBREL_GUARDED_BY(queueLock_);
    std::deque<TcpCommand> loginQueue_ NIMBREL_GUARDED_BY(queueLock_);
    std::list<std::uint32_t> pending_ NIMBREL_GUARDED_BY(queueLock_);
    std::uint32_t nextSequence_ NIMBREL_GUARDED_BY(queueLock_) = 0;

    std::string address_ NIMBREL_GUARDED_BY(addressMutex_);
    SendFunction send_ NIMBREL_GUARDED_BY(sendFunctionMutex_);
    // One thread at a time works the connection: the worker inside connect() or run(), which does
    // its I/O and runs the answer handlers, the event-log write and the path removal without a
    // lock held. A newer worker's connect waits until an older one has let go, so the older
    // connection's path is removed before the newer one pins its own.
    std::condition_variable_any connectionReleased_;
    bool connectionClaimed_ NIMBREL_GUARDED_BY(connectionMutex_) = false;
    UniqueFd socket_ NIMBREL_GUARDED_BY(connectionMutex_);
    int connectTimeout_ NIMBREL_GUARDED_BY(connectionMutex_) = 5;
    std::vector<std::uint8_t> received_ NIMBREL_GUARDED_BY(connectionMutex_);  // bytes of a frame not yet complete
    WakeFd wake_;

    std::atomic<bool> sendReady_{true};
    std::atomic<bool> closed_{true};
    std::atomic<bool> loopIdle_{true};
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> keepOpen_{false};
    std::atomic<bool> reconnectRequested_{false};
    std::atomic<bool> sendFailed_{false};
    std::atomic<std::int16_t> loginStage_{0};
    std::atomic<std::uint32_t> connectionsEnded_{0};
    std::atomic<std::uint64_t> strayAnswers_{0};
};

}  // namespace nimbrel
