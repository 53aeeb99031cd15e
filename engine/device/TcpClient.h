#pragma once
// One device's command connection: two queues of outgoing commands numbered by sequence, one
// command in flight at a time, answers dispatched by group and command, and a table of results by
// sequence number. A state machine on the search manager's connection loop: the connect, the pause
// after it and every answer time-out are timers there, and a connection kept open costs a watched
// descriptor and nothing else. Other threads queue commands and start or stop attempts; the loop
// does the work. Work on the loop sends its commands with a completion and hears each outcome once,
// there; the table of results stays for the callers that still look a result up.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/EventLoop.h"
#include "platform/ThreadAnnotations.h"
#include "platform/UniqueFd.h"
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

/// How a command sent with a completion ended.
enum class CommandOutcome : std::uint8_t {
    Answered,        // the device answered: the result is its answer (status 0 success, else its code)
    LoginRefused,    // every login was refused and given up; the device never saw the command
    SendFailed,      // its frame could not be sent whole; the result's text says why
    TimedOut,        // no answer within the requester's limit, or the connection's answer time-out
    ConnectionLost,  // the connect failed, or the connection ended before the answer
    Cancelled,       // the requester, a stop or a cancel of the attempt ended it, or the record went
};

struct CommandCompletion {
    CommandOutcome outcome = CommandOutcome::Cancelled;
    CommandResult result;  // what the result table holds for it; empty when it holds nothing
};

/// Who hears a command's outcome: `done` runs once, on the connection loop. With a `limit` above
/// zero, counted on the loop's clock from the queueing, the outcome is TimedOut when nothing else
/// came first. The command itself goes on as it would without a completion: a late answer still
/// reaches the result table, and an unsent command a connection's end carries over still goes out
/// on the next attempt.
struct CommandWatch {
    std::function<void(const CommandCompletion&)> done;
    std::chrono::milliseconds limit{0};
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
    /// The record detaches the client from its loop first.
    ~TcpClient();

    TcpClient(const TcpClient&) = delete;
    TcpClient& operator=(const TcpClient&) = delete;

    // Attempts, from any thread. An attempt connects to the device's current address, pauses, and
    // works the queues until the connection ends; it then stays current (for attemptDone() and
    // connectFailed()) until the next start or a cancel.
    /// Ends the connection there is, if any: its commands not yet sent carry over to the new one.
    /// `settled` runs on the loop's thread once this attempt is past its connect and the pause
    /// after it (false: the connect failed); never when a later start or a cancel replaced it.
    void startAttempt(bool keepOpen, std::function<void(bool connected)> settled = {});
    /// Ends the attempt and its connection; every queued command is dropped.
    void cancelAttempt();
    bool attemptActive() const { return attemptActive_; }
    /// The current attempt is past its connect and the pause after it.
    bool attemptDone() const;
    /// The current attempt could not connect.
    bool connectFailed() const;
    /// Cancels the attempt and returns once the connection is closed. Not on the loop's thread
    /// while it is needed elsewhere: it waits for the loop.
    void cancelAndWait();
    /// Connects within `seconds` outside any attempt and returns the outcome; a stop request ends
    /// the wait (the connect goes on until its time-out or the next attempt).
    bool connect(int seconds, const std::stop_token& stop = {});
    /// Closes everything on the loop and forgets it; the record calls it before it goes.
    void detach();
    /// What detach() does, run on the loop's thread itself: for many records about to go, closed
    /// in one turn instead of one wait for the loop each. detach() then has nothing left to do.
    void detachOnLoop();

    /// Queues a command and returns its sequence number. Commands of groups 2..4 wait for a login;
    /// with `withHello` a fresh hello is queued ahead of them. A `watch` with a completion is taken
    /// on the loop's thread only.
    std::uint32_t pushCommand(TcpCommand command, bool withHello, CommandWatch watch = {});
    /// On the loop's thread: the completion of `sequence`, if it has not run, runs now as Cancelled.
    /// The command stays queued; cancelling the attempt drops it.
    void cancelCommand(std::uint32_t sequence);

    std::optional<CommandResult> getResult(std::uint32_t sequence) const;
    void eraseResult(std::uint32_t sequence);
    void storeResult(std::uint32_t sequence, CommandResult result);
    /// Gives every waiting command a failure result (a login was given up).
    void failPending();

    /// Ends the connection, dropping every queued command; `false` is no request.
    void setStop(bool on);
    void setKeepOpen(bool on);
    bool keepOpen() const { return keepOpen_; }
    /// The address of the last connect; on the loop's thread.
    std::string address() const;
    /// Taken on the loop's thread, after the work posted before it; the next connect uses it.
    void setPort(std::uint16_t port);
    /// Taken on the loop's thread, after the work posted before it.
    void setSendFunction(SendFunction send);

    // The login's progress and the send gate are the loop's: on its thread only.
    std::int16_t loginStage() const;
    void setLoginStage(std::int16_t stage);
    void setSendReady(bool on);
    bool sendReady() const;
    bool closed() const { return closed_; }
    /// Connections that have ended since the client was made.
    std::uint32_t connectionsEnded() const { return connectionsEnded_; }
    /// Answers that matched no command this connection was waiting for (dropped, not stored).
    std::uint64_t strayAnswers() const;

    // Used by the answer handlers on the loop's thread.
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

    /// Feeds received bytes as the loop does (for tests of framing and dispatch without a socket):
    /// on the loop's thread, and from any other by a wait for the loop.
    void processReceived(std::span<const std::uint8_t> bytes);

  private:
    enum class Phase : std::uint8_t { Idle, Connecting, Settling, Running };
    /// What becomes of the queued commands when a connection ends.
    enum class Leftovers : std::uint8_t {
        Carry,  // unsent commands wait for the next connection; only those in flight are dropped
        Drop,   // everything goes (a cancel, a stop, a failed connect)
    };

    // On the loop's thread.
    EventLoop& loop();
    /// Posts `task` to run on the loop unless the client has been detached by then.
    void postToLoop(std::function<void()> task);
    void beginAttempt(std::uint64_t attempt, bool keepOpen, std::function<void(bool)> settled);
    /// Opens a socket, once the loop's turn allows and its budget has one, and starts a
    /// non-blocking connect; `done` runs on the loop with the outcome.
    void openConnection(int seconds, std::function<void(bool)> done);
    /// The time-out starts here: the connect fails if no socket comes in time.
    void takeSocketAndConnect(int seconds);
    void startConnect();
    /// Closes the socket there is and gives it back to the loop's budget.
    void closeSocket();
    /// The connect's outcome: the socket is connected, or gone.
    void connectCompleted(bool ok);
    void connectFinished(bool connected);
    void afterSettle(std::uint64_t attempt, bool connected);
    void startRunning();
    void onSocketEvents(short revents);
    /// Looks at the queues and the stop requests: sends, arms the answer time-out, or ends.
    void service();
    void onAnswerTimeout();
    void cancelTimer(EventLoop::TimerId& timer);
    void cancelTimers();
    /// `lostAs`: what a command whose completion waits is told when this end loses it. With
    /// `replaced`, a new connection follows at once and takes the commands carried over, so their
    /// completions wait on; otherwise every completion still waiting is told.
    void endConnection(Leftovers leftovers, CommandOutcome lostAs, bool replaced = false);
    void carryUnsent() NIMBREL_REQUIRES(queueLock_);
    void dropQueues() NIMBREL_REQUIRES(queueLock_);
    /// The sequences still in either queue.
    std::vector<std::uint32_t> queuedSequences() const NIMBREL_REQUIRES(queueLock_);
    /// Runs the completion of `sequence`, if one waits; with no lock held.
    void complete(std::uint32_t sequence, CommandOutcome outcome, CommandResult result = {});
    /// Tells every waiting completion but those of `keep` (sorted).
    void completeAllBut(const std::vector<std::uint32_t>& keep, CommandOutcome outcome);
    void storeResultAs(std::uint32_t sequence, CommandResult result, CommandOutcome outcome);
    void receiveOnLoop(std::span<const std::uint8_t> bytes);
    void failLoginIfFirst();
    /// Asks the loop to service the connection soon; one request at a time.
    void kick();
    /// What is the loop's alone checks that it runs there.
    void assertOnLoop() const;

    /// The next whole frame of the bytes received so far, taken out of the buffer.
    std::optional<std::vector<std::uint8_t>> takeFrame();
    bool queuesNonEmpty() const;
    bool idleAndDone() const;
    std::optional<TcpCommand> takeNextReady() NIMBREL_REQUIRES(queueLock_);
    /// The sequence of the waiting command it let go, if any.
    std::optional<std::uint32_t> treatLoginQueue() NIMBREL_REQUIRES(queueLock_);
    void sendByCommand(TcpCommand& command);
    /// False when the frame could not be sent whole; the command then has its failure result.
    bool sendFrame(TcpCommand& command);
    void handleFrame(std::span<const std::uint8_t> frame);
    void dispatch(const FrameHeader& header, std::span<const std::uint8_t> frame);
    void defaultHandler(const FrameHeader& header, bool waitedFor);
    bool removePending(std::uint32_t sequence);
    bool issued(std::uint32_t sequence) const;

    ZrnDevice& device_;

    mutable Mutex queueLock_ NIMBREL_ACQUIRED_BEFORE(resultLock_);
    mutable Mutex resultLock_;

    std::map<std::uint32_t, CommandResult> results_ NIMBREL_GUARDED_BY(resultLock_);
    // Lists, not deques: the queues hold a command or two, and an empty deque already holds a
    // 512-byte block, in every client of a fleet.
    std::list<TcpCommand> readyQueue_ NIMBREL_GUARDED_BY(queueLock_);
    std::list<TcpCommand> loginQueue_ NIMBREL_GUARDED_BY(queueLock_);
    std::list<std::uint32_t> pending_ NIMBREL_GUARDED_BY(queueLock_);
    std::uint32_t nextSequence_ NIMBREL_GUARDED_BY(queueLock_) = 0;

    // The loop's own: touched on its thread only.
    struct Waiter {
        std::function<void(const CommandCompletion&)> done;
        EventLoop::TimerId limit = 0;
    };
    std::map<std::uint32_t, Waiter> waiters_;  // completions by sequence
    SendFunction send_;
    std::vector<std::uint8_t> received_;  // bytes of a frame not yet complete
    UniqueFd socket_;
    EventLoop::TimerId connectTimer_ = 0;
    EventLoop::TimerId settleTimer_ = 0;
    EventLoop::TimerId answerTimer_ = 0;
    std::function<void(bool)> connectDone_;
    std::function<void(bool)> settled_;  // of the attempt the loop works on
    std::uint64_t loopAttempt_ = 0;      // the attempt the loop works on; 0 for none
    bool connectIsBare_ = false;         // the connect under way came from connect(), not an attempt
    bool waitingForSocket_ = false;      // the connect under way waits for the loop's turn or socket budget
    std::uint64_t socketWait_ = 0;       // which wait a turn or socket granted later is for
    std::uint64_t straysBefore_ = 0;
    // Tasks posted to the loop hold this and do nothing once detach() has cleared it.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    std::string address_;
    std::uint16_t port_;
    std::uint64_t strayAnswers_ = 0;
    Phase phase_ = Phase::Idle;
    bool stopRequested_ = false;
    bool sendFailed_ = false;
    bool sendReady_ = true;
    std::int16_t loginStage_ = 0;

    // Read or written off the loop too: by the record's last holder, by callers that queue
    // commands, start, cancel or wait for attempts, and by a sweep closing its connections.
    std::atomic<bool> detached_{false};
    std::atomic<bool> kickPosted_{false};
    std::atomic<std::uint64_t> attemptSerial_{0};
    std::atomic<std::uint64_t> attemptDoneSerial_{0};
    std::atomic<std::uint64_t> connectFailedSerial_{0};
    std::atomic<bool> attemptActive_{false};

    std::atomic<bool> closed_{true};
    std::atomic<bool> keepOpen_{false};
    std::atomic<std::uint32_t> connectionsEnded_{0};  // tests watch it from their threads
};

}  // namespace nimbrel
