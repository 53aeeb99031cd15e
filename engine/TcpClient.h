#pragma once
// One device's command connection: two queues of outgoing commands numbered by sequence, one
// command in flight at a time, answers dispatched by group and command, and a table of results by
// sequence number that callers poll. Driven by the device's worker thread.

#include <atomic>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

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
    TcpClient(ZrnDevice& device, std::string ip, std::uint16_t port = kCommandPort);
    virtual ~TcpClient();

    TcpClient(const TcpClient&) = delete;
    TcpClient& operator=(const TcpClient&) = delete;

    /// Connects to the device's current address within `seconds`.
    bool connect(int seconds);
    /// The I/O loop; returns when the connection ends.
    void run();

    /// Queues a command and returns its sequence number. Commands of groups 2..4 wait for a login;
    /// with `withHello` a fresh hello is queued ahead of them.
    std::uint32_t pushCommand(TcpCommand command, bool withHello);

    std::optional<CommandResult> getResult(std::uint32_t sequence) const;
    void eraseResult(std::uint32_t sequence);
    void storeResult(std::uint32_t sequence, CommandResult result);
    /// Gives every waiting command a failure result (a login was given up).
    void failPending();

    void setStop(bool on) { stopRequested_ = on; }
    void setKeepOpen(bool on) { keepOpen_ = on; }
    bool keepOpen() const { return keepOpen_; }
    /// The device moved: end this connection and connect to `ip`.
    void changeAddress(const std::string& ip);
    std::string address() const;
    std::uint16_t port() const { return port_; }

    std::int16_t loginStage() const { return loginStage_; }
    void setLoginStage(std::int16_t stage) { loginStage_ = stage; }
    void setSendReady(bool on) { sendReady_ = on; }
    bool sendReady() const { return sendReady_; }
    bool closed() const { return closed_; }
    bool idle() const { return loopIdle_; }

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
    void processReceived(std::span<const std::uint8_t> bytes);

private:
    bool connectLocked(int seconds);
    void endConnection();
    void closeSocket();
    bool queuesNonEmpty() const;
    std::optional<TcpCommand> takeNextReady();
    void treatLoginQueue();
    void sendByCommand(TcpCommand& command);
    void sendFrame(TcpCommand& command);
    void handleFrame(std::span<const std::uint8_t> frame);
    void dispatch(const FrameHeader& header, std::span<const std::uint8_t> frame);
    void defaultHandler(const FrameHeader& header);
    bool removePending(std::uint32_t sequence);

    ZrnDevice& device_;
    const std::uint16_t port_;

    std::mutex connectionLock_;
    mutable std::mutex queueLock_;
    mutable std::mutex resultLock_;
    mutable std::mutex addressMutex_;

    std::map<std::uint32_t, CommandResult> results_;
    std::deque<TcpCommand> readyQueue_;
    std::deque<TcpCommand> loginQueue_;
    std::list<std::uint32_t> pending_;
    std::uint32_t nextSequence_ = 0;

    std::string address_;
    int socket_ = -1;
    int connectTimeout_ = 5;
    std::vector<std::uint8_t> received_;  // bytes of a frame not yet complete

    std::atomic<bool> sendReady_{true};
    std::atomic<bool> closed_{true};
    std::atomic<bool> loopIdle_{true};
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> keepOpen_{false};
    std::atomic<bool> reconnectRequested_{false};
    std::atomic<std::int16_t> loginStage_{0};
};

}  // namespace nimbrel
